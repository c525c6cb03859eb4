// zvcam: command-line access to cameras and camera descriptions. This file only dispatches subcommands and handles
// the options that apply to all of them.
#include "CameraCommands.h"
#include "CameraSession.h"
#include "GrabCommand.h"
#include "RecordCommand.h"
#include "StateFolder.h"
#include "Subcommands.h"

#include "zvcam/ZvCamApi.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

// One row of the dispatch table. main calls run with only the arguments after the subcommand name,
// so argv[0] is the first of those arguments, and argv[argc] is a null pointer as in a C main.
struct Subcommand {
    const char* name;
    int (*run)(int argc, char** argv);
    const char* summary;
    bool withoutLibrary = false; // true: never calls the library, so it runs where it was started
};

// Rows print in this order in the usage text. The lookup in main does not stop at the first match,
// so with a duplicate name the later row would be chosen.
const Subcommand kSubcommands[] = {
    {"xml", runXmlCommand, "inspect a GenICam description without a camera", true},
    {"list", runListCommand, "list the cameras with transport, model, serial, IP, adapter and access status"},
    {"info", runInfoCommand, "show the record of one camera"},
    {"features", runFeaturesCommand, "show the feature tree of a camera with values"},
    {"get", runGetCommand, "print one feature of a camera"},
    {"set", runSetCommand, "set features of a camera (NAME VALUE, or NAME=VALUE...)"},
    {"exec", runExecCommand, "execute a command feature of a camera"},
    {"ip", runIpCommand, "force or store a camera's IP configuration"},
    {"grab", runGrabCommand, "grab frames, optionally saving each as an image file"},
    {"record", runRecordCommand, "record grabbed frames into an AVI file or a raw stream"},
    {"send-file", runSendFileCommand, "send a file to the camera's file transfer, with a progress bar"},
};

void printUsage(FILE* out)
{
    std::fprintf(out, "usage: zvcam [--log-dir DIR] SUBCOMMAND [ARGS...]\n"
                      "       zvcam --version | --help\n\nsubcommands:\n");
    for (const Subcommand& s : kSubcommands) {
        // The name is padded to nine columns so the summaries line up; "send-file" fills exactly
        // those nine.
        std::fprintf(out, "  %-9s %s\n", s.name, s.summary);
    }
    std::fprintf(out,
                 "\noptions:\n"
                 "  --log-dir DIR  run the library in DIR: its log goes to DIR/ZvCamSdk-Log and its configuration\n"
                 "                 is read from DIR/ZvSdkConfig.json (default: $XDG_STATE_HOME/zvcam, else\n"
                 "                 ~/.local/state/zvcam); relative FILE and DIR arguments stay relative to the\n"
                 "                 directory zvcam was started in\n"
                 "  --version      print the versions of zvcam and the library and where the log goes\n"
                 "  --help         print this help\n"
                 "\nzvcam SUBCOMMAND --help shows the arguments of a subcommand.\n");
}

std::string versionText(uint32_t v)
{
    return std::to_string(v >> 24) + "." + std::to_string((v >> 16) & 0xFF) + "." + std::to_string((v >> 8) & 0xFF) +
           "." + std::to_string(v & 0xFF);
}

bool isFile(const std::string& path)
{
    struct stat info {};
    // False when stat fails as well as when the path names a directory or another non-regular
    // file.
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

int printVersion()
{
    // Runs only after enterStateFolder, so the log and configuration paths it prints belong to the
    // chosen state folder.
    std::printf("zvcam %s\n", ZVCAM_VERSION);
    std::printf("libZvCamApi %s\n", versionText(ZV_GetSdkVersion()).c_str());
    std::printf("log: %s\n", zvcam::logFilePath().c_str());
    const std::string config = zvcam::configFilePath();
    std::printf("configuration: %s%s\n", config.c_str(), isFile(config) ? "" : " (absent)");
    return 0;
}

// A configuration file where the user stands is no longer read once zvcam has moved; say so rather than ignore it.
void noteConfigurationLeftBehind()
{
    const std::string here = zvcam::userPath("ZvSdkConfig.json");
    // Nothing is printed when both paths are equal or no regular file exists in the starting
    // directory.
    if (here != zvcam::configFilePath() && isFile(here))
        std::fprintf(stderr, "zvcam: note: %s is not read; zvcam reads %s (or run it with --log-dir .)\n", here.c_str(),
                     zvcam::configFilePath().c_str());
}

} // namespace

int main(int argc, char** argv)
{
    // --log-dir DIR is taken wherever it stands, so that it can follow a subcommand's arguments too.
    std::vector<char*> args;
    std::string logDir;
    bool logDirGiven = false;
    // Removes every --log-dir option from the arguments wherever it stands; when it is given
    // twice, the later directory wins.
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--log-dir") {
            // Both a missing directory (the option is last) and an empty one are usage errors with
            // status 2.
            if (i + 1 >= argc || argv[i + 1][0] == '\0') {
                std::fprintf(stderr, "zvcam: --log-dir needs a directory\n");
                return 2;
            }
            logDir = argv[++i];
            logDirGiven = true;
        } else if (arg.rfind("--log-dir=", 0) == 0) {
            // Skips the ten characters of "--log-dir=".
            logDir = arg.substr(10);
            logDirGiven = true;
            if (logDir.empty()) {
                std::fprintf(stderr, "zvcam: --log-dir needs a directory\n");
                return 2;
            }
        } else {
            args.push_back(argv[i]);
        }
    }
    // The null terminator lets subcommands see argv[argc] == nullptr, and count leaves it out.
    args.push_back(nullptr);
    const int count = static_cast<int>(args.size()) - 1;
    if (count < 1) {
        printUsage(stderr);
        return 2;
    }
    // Because options were removed first, "zvcam --log-dir X help" still reaches the help branch.
    const std::string first = args[0];
    if (first == "--help" || first == "-h" || first == "help") {
        printUsage(stdout);
        return 0;
    }
    const Subcommand* chosen = nullptr;
    for (const Subcommand& s : kSubcommands) {
        if (first == s.name)
            chosen = &s;
    }
    // --version has no table row, so it passes here with chosen null and is handled only after the
    // state folder is entered.
    if (chosen == nullptr && first != "--version") {
        std::fprintf(stderr, "zvcam: unknown subcommand '%s'\n", first.c_str());
        printUsage(stderr);
        return 2;
    }
    // Subcommands without the library, and help texts, run where zvcam was started and leave no folder behind
    // (the man page is built from the help texts).
    if (chosen != nullptr) {
        // A --help or -h anywhere among the subcommand's arguments also keeps zvcam in place; for
        // example "zvcam grab 0 --help" never enters the state folder.
        bool stayHere = chosen->withoutLibrary;
        for (int i = 1; i < count; ++i)
            stayHere = stayHere || std::strcmp(args[i], "--help") == 0 || std::strcmp(args[i], "-h") == 0;
        if (stayHere)
            return chosen->run(count - 1, args.data() + 1);
    }
    try {
        zvcam::enterStateFolder(logDirGiven ? logDir : zvcam::defaultStateFolder());
    } catch (const zvcam::CommandError& e) {
        std::fprintf(stderr, "zvcam: %s\n", e.what());
        // The exit status comes from the error itself rather than a fixed usage code.
        return e.exitStatus();
    }
    if (chosen == nullptr)
        return printVersion();
    // Only subcommands that use the library get this note; help and --version returned earlier.
    noteConfigurationLeftBehind();
    return chosen->run(count - 1, args.data() + 1);
}
