// An application that uses spdlog itself: the library's own logging must not replace this application's default
// logger, take over its registry or change its level. Runs in an empty working directory; exits non-zero on failure.

#include <cstdio>
#include <filesystem>

#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include "ZvCamApi.h"

static int failures = 0;
static void check(bool ok, const char* what)
{
    if (!ok) {
        fprintf(stderr, "FAILED: %s\n", what);
        ++failures;
    }
}

int main()
{
    auto mine = spdlog::stdout_logger_mt("application");
    spdlog::set_default_logger(mine);
    spdlog::set_level(spdlog::level::warn);

    check(ZV_GetSdkVersion() == 0x02010100u, "library version");
    ZV_DEVICE_INFO info{};
    info.nTLayerType = ZV_TLAYER_USB3;
    void* handle = nullptr;
    check(ZV_CreateDevice(&handle, &info) == ZV_OK, "create a handle");
    check(ZV_DeleteDevice(handle) == ZV_OK, "delete the handle");

    check(spdlog::default_logger() == mine, "the application's default logger is still its own");
    check(spdlog::get("application") == mine, "the application's registry still holds its logger");
    check(spdlog::get("ZvCamSdk-Log") == nullptr, "the library's logger is not in the application's registry");
    check(mine->level() == spdlog::level::warn, "the application's level is unchanged");
    check(std::filesystem::exists("ZvCamSdk-Log/rotating_log.txt"), "the library still writes its own log file");
    if (failures == 0)
        printf("spdlog isolation: ok\n");
    return failures == 0 ? 0 : 1;
}
