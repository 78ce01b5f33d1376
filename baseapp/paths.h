// The application directories beside the executable.
#pragma once

#include <string>

#include "baseapp/error.h"

namespace baseapp {

// Set once by InitPath, read-only afterwards.
extern std::string AppDir;     // directory of the executable, absolute
extern std::string AppName;    // file name of the executable
extern std::string ConfigDir;  // AppDir/config
extern std::string LogDir;     // AppDir/log
extern std::string StatusDir;  // AppDir/status
extern std::string VarDir;     // AppDir/var
extern std::string CamImgDir;  // AppDir/cam_img

// Finds the executable from argv0, sets the names and creates the five directories.
// On failure prints the reason on standard output and ends the process with status 1.
void InitPath(const std::string& argv0);

// Succeeds when `path` exists (following links, whatever its type); a missing path
// is created with its parents (mode 0777 before the umask) when `create` is set.
Status ExistsDir(const std::string& path, bool create);

// Lexical clean-up of a path: "." dropped, ".." applied, "/" collapsed.
std::string CleanPath(const std::string& path);
// `dir` and `name` joined with one "/" and cleaned.
std::string JoinPath(const std::string& dir, const std::string& name);

}  // namespace baseapp
