/*
 * Picks and enters the per-user state folder, and turns the user's relative paths into absolute
 * ones based on the directory zvcam started in. enterStateFolder sets two file-level strings: the
 * folder it started in and the folder it entered. userPath and the log and config paths read them.
 * Before enterStateFolder succeeds, userPath returns paths unchanged and the derived paths lack
 * their folder.
 */
#include "StateFolder.h"

#include "CameraSession.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace zvcam {

namespace fs = std::filesystem;

namespace {

std::string g_startFolder; // absolute; empty until the state folder was entered
std::string g_stateFolder;

std::string homeFolder()
{
    // HOME is used only when it is absolute; otherwise the password database entry for the real
    // user id is used.
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] == '/')
        return home;
    const passwd* entry = getpwuid(getuid());
    return entry != nullptr && entry->pw_dir != nullptr ? entry->pw_dir : "";
}

// mkdir -p with mode 0700 for what it creates; errno tells why it failed.
bool makeFolders(const std::string& folder)
{
    std::string path;
    // Walks each prefix ending before a '/'. For "/a/b/c", the search starting at at + 1 skips the
    // leading slash and gives "/a", "/a/b", then "/a/b/c", after which at becomes npos and the
    // loop ends.
    for (size_t at = 0; at != std::string::npos;) {
        const size_t slash = folder.find('/', at + 1);
        path = folder.substr(0, slash);
        at = slash;
        if (path.empty() || path == "/")
            continue;
        // EEXIST is tolerated for existing parts, but it is also returned for a file of that name,
        // hence the stat check below.
        if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
            return false;
    }
    struct stat info {};
    if (stat(folder.c_str(), &info) != 0)
        return false;
    if (!S_ISDIR(info.st_mode)) {
        errno = ENOTDIR;
        return false;
    }
    return true;
}

} // namespace

std::string defaultStateFolder()
{
    // A relative XDG_STATE_HOME is invalid and ignored, as the base directory convention asks.
    const char* xdg = std::getenv("XDG_STATE_HOME");
    if (xdg != nullptr && xdg[0] == '/')
        return std::string(xdg) + "/zvcam";
    const std::string home = homeFolder();
    return home.empty() ? std::string() : home + "/.local/state/zvcam";
}

void enterStateFolder(const std::string& folder)
{
    std::error_code error;
    // Read before chdir, because afterwards the current directory is the state folder.
    const fs::path start = fs::current_path(error);
    if (error)
        throw CommandError(kExitFailed, "cannot read the working directory: " + error.message());
    if (folder.empty())
        throw CommandError(kExitFailed, "no home folder for the log: give one with --log-dir DIR");
    const std::string absolute = fs::absolute(fs::path(folder), error).lexically_normal().string();
    if (error || !makeFolders(absolute) || chdir(absolute.c_str()) != 0)
        throw CommandError(kExitFailed, "cannot use " + absolute + " for the log: " + std::strerror(errno) +
                                            " (choose another with --log-dir DIR)");
    // Set only after the chdir succeeded, so a failed attempt leaves userPath returning paths
    // unchanged.
    g_startFolder = start.string();
    g_stateFolder = absolute;
    // A trailing slash from lexically_normal ("/tmp/x/") reads badly in messages.
    while (g_stateFolder.size() > 1 && g_stateFolder.back() == '/')
        g_stateFolder.pop_back();
}

const std::string& stateFolder()
{
    return g_stateFolder;
}

std::string userPath(const std::string& path)
{
    if (path.empty() || path[0] == '/' || g_startFolder.empty())
        return path;
    // Started in /srv/work, "../clips/a.avi" becomes "/srv/clips/a.avi".
    return (fs::path(g_startFolder) / path).lexically_normal().string();
}

std::string logFilePath()
{
    return g_stateFolder + "/ZvCamSdk-Log/rotating_log.txt";
}

std::string configFilePath()
{
    return g_stateFolder + "/ZvSdkConfig.json";
}

} // namespace zvcam
