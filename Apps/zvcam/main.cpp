// zvcam: command-line access to cameras and camera descriptions. This file only dispatches subcommands.
#include "CameraCommands.h"
#include "GrabCommand.h"
#include "RecordCommand.h"
#include "Subcommands.h"

#include <cstdio>
#include <cstring>

namespace {

struct Subcommand {
    const char* name;
    int (*run)(int argc, char** argv);
    const char* summary;
};

const Subcommand kSubcommands[] = {
    {"xml", runXmlCommand, "inspect a GenICam description without a camera"},
    {"list", runListCommand, "list the cameras with model, serial, IP, adapter and access status"},
    {"info", runInfoCommand, "show the record of one camera"},
    {"features", runFeaturesCommand, "show the feature tree of a camera with values"},
    {"get", runGetCommand, "print one feature of a camera"},
    {"set", runSetCommand, "set one feature of a camera"},
    {"exec", runExecCommand, "execute a command feature of a camera"},
    {"ip", runIpCommand, "force or store a camera's IP configuration"},
    {"grab", runGrabCommand, "grab frames, optionally saving each as an image file"},
    {"record", runRecordCommand, "record grabbed frames into an AVI file or a raw stream"},
};

void printUsage(FILE* out)
{
    std::fprintf(out, "usage: zvcam SUBCOMMAND [ARGS...]\n\nsubcommands:\n");
    for (const Subcommand& s : kSubcommands) {
        std::fprintf(out, "  %-8s %s\n", s.name, s.summary);
    }
    std::fprintf(out, "\nzvcam SUBCOMMAND --help shows the arguments of a subcommand.\n");
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        printUsage(stderr);
        return 2;
    }
    if (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "help") == 0) {
        printUsage(stdout);
        return 0;
    }
    for (const Subcommand& s : kSubcommands) {
        if (std::strcmp(argv[1], s.name) == 0) {
            return s.run(argc - 2, argv + 2);
        }
    }
    std::fprintf(stderr, "zvcam: unknown subcommand '%s'\n", argv[1]);
    printUsage(stderr);
    return 2;
}
