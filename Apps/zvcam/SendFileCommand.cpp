// zvcam send-file: hands a host file to the camera's file transfer, with a progress bar on standard error.
#include "CameraSession.h"
#include "StateFolder.h"

#include <unistd.h>

#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

using namespace zvcam;

namespace {

// The 16-character limit is enforced by the camera side; this command passes NAME through
// unchanged.
const char* kUsage = "usage: zvcam send-file LOCAL --device D [--as NAME]\n"
                     "Sends the host file LOCAL to the camera, which stores it as NAME (default: LOCAL's file name,\n"
                     "at most 16 characters reach the camera).\n"
                     "options: --device SERIAL|IP|INDEX  --as NAME  --json  --timeout MS (discovery, default 500)\n";

constexpr int kBarWidth = 40;

// Shared with onProgress through the callback's user pointer. Whether standard error is a terminal
// is decided once, when the Bar is created.
struct Bar {
    bool tty = isatty(STDERR_FILENO) != 0;
    int64_t lastShown = -1;
    int64_t total = 0;
};

// One line redrawn in place on a terminal; elsewhere a line per tenth of the file, so logs stay short.
void onProgress(ZV_FILE_ACCESS_PROGRESS* progress, void* user)
{
    auto* bar = static_cast<Bar*>(user);
    const int64_t total = progress->nTotal;
    bar->total = total;
    const int64_t done = progress->nCompleted;
    // Progress is kept in thousandths, and an unknown total of 0 counts as complete. For example,
    // 512 of 2048 bytes gives 250, printed as 25% with 10 of 40 bar cells filled.
    const int64_t permille = total > 0 ? done * 1000 / total : 1000;
    // Off a terminal, a line is printed only when the tenth changes or at completion. After 250, a
    // value of 290 is skipped and 300 is printed. The first call always prints, because lastShown
    // starts at -1.
    if (!bar->tty && bar->lastShown >= 0 && permille / 100 == bar->lastShown / 100 && permille != 1000)
        return;
    if (permille == bar->lastShown)
        return;
    bar->lastShown = permille;
    const int filled = static_cast<int>(permille * kBarWidth / 1000);
    std::fprintf(stderr, "%s[%s%s] %3lld%% %lld/%lld bytes%s", bar->tty ? "\r" : "", std::string(filled, '#').c_str(),
                 std::string(kBarWidth - filled, '.').c_str(), static_cast<long long>(permille / 10),
                 static_cast<long long>(done), static_cast<long long>(total), bar->tty ? "" : "\n");
    std::fflush(stderr);
}

} // namespace

int runSendFileCommand(int argc, char** argv)
{
    return runCommand("send-file", [&] {
        // --as is this command's own option; the rest are the common ones.
        std::string name;
        // Collects the arguments with the --as pair removed, so the common parser never sees an
        // option it does not know.
        std::vector<char*> rest;
        for (int i = 0; i < argc; ++i) {
            if (std::string(argv[i]) == "--as") {
                if (i + 1 >= argc)
                    throw CommandError(kExitUsage, "--as needs a value");
                name = argv[++i];
            } else {
                rest.push_back(argv[i]);
            }
        }
        const CameraOptions options = parseOptions(static_cast<int>(rest.size()), rest.data(), 1, 1, kUsage);
        const std::string local = userPath(options.args[0]); // zvcam runs in its state folder
        if (access(local.c_str(), R_OK) != 0)
            throw CommandError(kExitUsage, "cannot read " + local);
        // Uses the argument as typed, not the resolved path. With no '/', find_last_of gives npos
        // and npos + 1 wraps to 0, so the whole argument is the name.
        if (name.empty())
            name = options.args[0].substr(options.args[0].find_last_of('/') + 1);
        CameraHandle camera(selectCamera(options), ZV_ACCESS_CONTROL);
        Bar bar;
        // The bar must outlive ZV_FileAccessWrite, because the callback writes through this
        // pointer during the transfer.
        check(ZV_RegisterFileAccessProgress(camera.get(), &onProgress, &bar), "progress");
        ZV_FILE_ACCESS request{local.c_str(), name.c_str()};
        const uint32_t status = ZV_FileAccessWrite(camera.get(), &request);
        // Ends the in-place terminal line before any error or result is printed, so they do not
        // land on the bar's line.
        if (bar.tty && bar.lastShown >= 0)
            std::fputc('\n', stderr);
        check(status, "send " + local);
        if (options.json)
            std::printf("%s\n", nlohmann::json{{"file", local}, {"name", name}, {"bytes", bar.total}}.dump(2).c_str());
        else
            std::printf("sent %s to %s as %s\n", local.c_str(), camera.info().chSerialNumber, name.c_str());
        return kExitOk;
    });
}
