/*
 * Finds where the program lives and derives its working directories. InitPath finds the executable
 * from argv0, directly when it has a '/', otherwise through PATH. It makes the path absolute and
 * clean and splits it into AppDir and AppName. It then sets config, log, status, var and cam_img
 * under AppDir and creates them. Any failure there prints a message on stdout and exits with
 * status 1. CleanPath normalises a path by its text alone, and JoinPath builds on it. Code that
 * reads the globals must run after InitPath.
 */
#include "baseapp/paths.h"

#include "baseapp/strfmt.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace baseapp {

// Empty until InitPath fills them.
std::string AppDir, AppName, ConfigDir, LogDir, StatusDir, VarDir, CamImgDir;

namespace {

std::string errnoText(int err) { return std::strerror(err); }

bool isExecutableFile(const std::string& p, int* err) {
    struct stat st {};
    if (stat(p.c_str(), &st) != 0) {
        *err = errno;
        return false;
    }
    // stat follows links. A directory, or a file without execute permission, reports EACCES.
    if (S_ISDIR(st.st_mode) || access(p.c_str(), X_OK) != 0) {
        *err = EACCES;
        return false;
    }
    return true;
}

// The executable named by argv0: a path with "/" as it stands, else searched on PATH.
Result<std::string> lookPath(const std::string& file) {
    int err = 0;
    // A name with '/' is taken as it stands, relative to the working directory when not rooted.
    if (file.find('/') != std::string::npos) {
        if (isExecutableFile(file, &err)) return file;
        return Fail("exec: \"" + file + "\": " + errnoText(err));
    }
    const char* pathEnv = std::getenv("PATH");
    std::string path = pathEnv ? pathEnv : "";
    size_t start = 0;
    // "<=" lets a trailing ':' give a last empty entry, read as "."; PATH "/bin:" tries "/bin/x"
    // and then "./x", and an unset or empty PATH tries only "./x".
    while (start <= path.size()) {
        size_t end = path.find(':', start);
        if (end == std::string::npos) end = path.size();
        std::string dir = path.substr(start, end - start);
        if (dir.empty()) dir = ".";
        std::string cand = dir + "/" + file;
        if (isExecutableFile(cand, &err)) return cand;
        start = end + 1;
    }
    return Fail("exec: \"" + file + "\": executable file not found in $PATH");
}

Result<std::string> absPath(const std::string& p) {
    if (!p.empty() && p[0] == '/') return CleanPath(p);
    // getcwd fails when the working directory does not fit in 4096 bytes, and that ends InitPath.
    std::vector<char> buf(4096);
    if (getcwd(buf.data(), buf.size()) == nullptr) return Fail("getwd: " + errnoText(errno));
    return JoinPath(buf.data(), p);
}

Status mkdirAll(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return {};
        return Fail("mkdir " + path + ": not a directory");
    }
    size_t slash = path.find_last_of('/');
    // Parents are created first, from the top: "/a/b/c" recurses to "/a/b" and then "/a". slash >
    // 0 keeps the root from becoming an empty parent.
    if (slash != std::string::npos && slash > 0) {
        auto parent = mkdirAll(path.substr(0, slash));
        if (!parent) return parent;
    }
    if (mkdir(path.c_str(), 0777) != 0) {
        int err = errno;
        // Another process may have made the directory between the stat and the mkdir; an existing
        // directory then counts as success.
        if (err == EEXIST && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
        return Fail("mkdir " + path + ": " + errnoText(err));
    }
    return {};
}

[[noreturn]] void failStart(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
    // std::exit, unlike _exit, flushes stdio and runs atexit handlers.
    std::exit(1);
}

}  // namespace

std::string CleanPath(const std::string& path) {
    if (path.empty()) return ".";
    const bool rooted = path[0] == '/';
    std::vector<std::string> parts;
    size_t i = 0;
    while (i < path.size()) {
        size_t j = path.find('/', i);
        if (j == std::string::npos) j = path.size();
        std::string el = path.substr(i, j - i);
        // Empty elements (from "//" or a trailing '/') and "." are dropped.
        if (el.empty() || el == ".") {
        } else if (el == "..") {
            // ".." removes a real element before it. At the root it is dropped, so "/../x" gives
            // "/x". In a relative path it is kept, so "a/../../b" gives "../b".
            if (!parts.empty() && parts.back() != "..") {
                parts.pop_back();
            } else if (!rooted) {
                parts.push_back(el);
            }
        } else {
            parts.push_back(el);
        }
        i = j + 1;
    }
    std::string out = rooted ? "/" : "";
    for (size_t k = 0; k < parts.size(); ++k) {
        if (k) out += '/';
        out += parts[k];
    }
    // "a/.." leaves no parts and becomes "."; a rooted path with no parts is "/".
    return out.empty() ? "." : out;
}

std::string JoinPath(const std::string& dir, const std::string& name) {
    if (dir.empty()) return CleanPath(name);
    if (name.empty()) return CleanPath(dir);
    return CleanPath(dir + "/" + name);
}

Status ExistsDir(const std::string& path, bool create) {
    struct stat st {};
    // Anything that exists passes, whatever its type; only a missing path reaches mkdirAll, which
    // checks for directories.
    if (stat(path.c_str(), &st) == 0) return {};
    int err = errno;
    if (err != ENOENT) return Fail("stat " + path + ": " + errnoText(err));
    if (!create) return Fail("stat " + path + ": " + errnoText(err));
    return mkdirAll(path);
}

void InitPath(const std::string& argv0) {
    auto found = lookPath(argv0);
    if (!found) failStart(Sprintf("An error occurred while calling the lookPath() function: %s\n", found.error().Message().c_str()));
    auto abs = absPath(*found);
    if (!abs) failStart(Sprintf("An error occurred while calling the absPath() function: %s\n", abs.error().Message().c_str()));
    const std::string& exe = *abs;
    size_t slash = exe.find_last_of('/');
    // exe is absolute, so a '/' is always found; slash 0 means the executable is in the root, and
    // AppDir is "/".
    AppDir = slash == 0 ? "/" : exe.substr(0, slash);
    AppName = exe.substr(slash + 1);
    ConfigDir = JoinPath(AppDir, "config");
    LogDir = JoinPath(AppDir, "log");
    StatusDir = JoinPath(AppDir, "status");
    VarDir = JoinPath(AppDir, "var");
    CamImgDir = JoinPath(AppDir, "cam_img");
    for (const std::string* dir : {&ConfigDir, &LogDir, &StatusDir, &VarDir, &CamImgDir}) {
        auto st = ExistsDir(*dir, true);
        if (!st) failStart(Sprintf("Failed to create the %s directory: %s\n", dir->c_str(), st.error().Message().c_str()));
    }
}

}  // namespace baseapp
