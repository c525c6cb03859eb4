#pragma once
// Where zvcam runs the library. The library keeps its log folder "ZvCamSdk-Log" and reads "ZvSdkConfig.json" in
// the working directory, so zvcam moves into a per-user state folder before its first library call (a tool run
// from anywhere would otherwise leave log folders behind) and takes the user's relative paths from the directory
// it was started in.
#include <string>

namespace zvcam {

// $XDG_STATE_HOME/zvcam when XDG_STATE_HOME is an absolute path, else ~/.local/state/zvcam ($HOME, or the home
// folder of the password database); empty when no home folder is known.
std::string defaultStateFolder();

// Creates folder (missing parts with mode 0700) and makes it the working directory, remembering the previous one.
// Throws CommandError(kExitFailed) naming the folder and the reason when it cannot.
void enterStateFolder(const std::string& folder);

// The absolute path of the folder entered; empty before.
const std::string& stateFolder();

// A path as the user meant it: absolute paths unchanged, relative ones taken from the directory zvcam was started
// in (empty stays empty).
std::string userPath(const std::string& path);

// Where the library's log file and configuration file are, below the state folder.
std::string logFilePath();
std::string configFilePath();

} // namespace zvcam
