/*
 * File system, clock and pixel-format helpers; isDirWriteable relies on mkDir to create the
 * directory before probing it.
 */
#include "Tools/CommonFunc.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Probe file of isDirWriteable; a file of this name already in the directory is truncated and then
// removed.
const char* const kProbeFileName = "zv_cam_sdk_tmp_test_231124.txt";

bool isSeparator(char c) { return c == '/' || c == '\\'; }

} // namespace

bool CommonFunc::mkDir(const std::string& path)
{
    if (path.empty()) {
        return false;
    }
    // A trailing separator is added so the last component is created too: "a/b" becomes "a/b/",
    // creating "a", then "a/b".
    std::string work = path;
    if (!isSeparator(work.back())) {
        work.push_back('/');
    }
    // Start at 1 so that an absolute path does not try to create "" (the root).
    for (size_t i = 1; i < work.size(); ++i) {
        if (!isSeparator(work[i])) {
            continue;
        }
        // Cuts the string at this separator so c_str() yields just the prefix; the separator is
        // put back as '/'.
        work[i] = '\0';
        const char* prefix = work.c_str();
        if (::access(prefix, F_OK) != 0 && ::mkdir(prefix, 0755) != 0) {
            return false;
        }
        work[i] = '/';
    }
    return true;
}

bool CommonFunc::isDirWriteable(const std::string& path)
{
    if (!mkDir(path)) {
        return false;
    }
    const std::string probe = path + "/" + kProbeFileName;
    const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        return false;
    }
    ::close(fd);
    // Writeable means the probe could be both created and removed.
    return std::remove(probe.c_str()) == 0;
}

std::string CommonFunc::curTimeStr()
{
    using namespace std::chrono;
    const auto now = system_clock::now();
    const std::time_t secs = system_clock::to_time_t(now);
    // Milliseconds within the second, 0..999, e.g. 1234 ms since the epoch gives 234.
    const auto millis = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm local{};
    ::localtime_r(&secs, &local);
    char text[40];
    // The date and time with the trailing dot take 20 characters for a four-digit year; the buffer
    // leaves room for the three digits.
    const size_t len = std::strftime(text, sizeof(text), "%Y-%m-%d %H:%M:%S.", &local);
    std::snprintf(text + len, sizeof(text) - len, "%03d", static_cast<int>(millis));
    return text;
}

int32_t CommonFunc::getPixelSize(uint32_t pixelFormat)
{
    // Bits 16..23 rounded up to bytes: 8 gives 1, 12 gives 2, 24 gives 3.
    const uint32_t bits = (pixelFormat >> 16) & 0xFFu;
    return static_cast<int32_t>((bits + 7u) / 8u);
}
