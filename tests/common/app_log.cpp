/*
 * Starts the frame's logger once per process on a file inside a temporary application directory,
 * then reads its records back by parsing that file. Start sets up the directory, configuration and
 * logger; Clear stores the file's current size as an offset; Records reads from that offset and
 * turns lines into records by their head. Find, WaitFor and Dump all build on Records. One mutex
 * guards the directory, file name and offset, and before Start the empty file name makes Records
 * return nothing and Clear store 0.
 */
#include "common/app_log.h"

#include <sys/stat.h>

#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>

#include "baseapp/logger.h"
#include "baseapp/paths.h"
#include "common/child.h"

namespace applog {
namespace {

std::mutex g_mu;
std::unique_ptr<testutil::TempDir> g_dir;
std::string g_logFile;
std::streamoff g_offset = 0;  // where the records after the last Clear begin

// "[2026-01-02 03:04:05, PID: 12] [info] (file.cpp:7): message" (caller shown at trace).
bool ParseHead(const std::string& line, Record& r) {
    if (line.rfind("[", 0) != 0) return false;
    const size_t pid = line.find(", PID: ");
    // The search starts after ", PID: " so that it finds the "] [" closing the time and PID part,
    // not an earlier bracket.
    const size_t levelOpen = line.find("] [", pid == std::string::npos ? 0 : pid);
    if (pid == std::string::npos || levelOpen == std::string::npos) return false;
    const size_t levelClose = line.find(']', levelOpen + 3);
    if (levelClose == std::string::npos) return false;
    // The level lies between "] [" and the next "]", e.g. "] [info] (" gives "info".
    r.level = line.substr(levelOpen + 3, levelClose - levelOpen - 3);
    size_t msg = levelClose + 1;
    if (line.compare(msg, 2, " (") == 0) {
        // The first "): " after the caller ends it, e.g. " (file.cpp:7): ok" leaves "ok", even
        // when the message itself holds "): ".
        const size_t end = line.find("): ", msg);
        if (end == std::string::npos) return false;
        msg = end + 3;
    } else if (line.compare(msg, 2, ": ") == 0) {
        msg += 2;
    } else {
        // Any other text after the level means this line is not a head; Records then treats it as
        // more of the previous message.
        return false;
    }
    r.message = line.substr(msg);
    return true;
}

}  // namespace

void Start() {
    std::lock_guard lk(g_mu);
    // Later calls return here, so every test in the process shares one directory, one logger and
    // one file.
    if (g_dir) return;
    g_dir = std::make_unique<testutil::TempDir>();
    baseapp::AppDir = g_dir->Path();
    baseapp::AppName = "rtutest";
    baseapp::ConfigDir = *g_dir / "config";
    baseapp::LogDir = *g_dir / "log";
    baseapp::StatusDir = *g_dir / "status";
    baseapp::VarDir = *g_dir / "var";
    baseapp::CamImgDir = *g_dir / "cam_img";
    // CamImgDir is pointed into the directory but, unlike these four, is not created here.
    for (const std::string* d :
         {&baseapp::ConfigDir, &baseapp::LogDir, &baseapp::StatusDir, &baseapp::VarDir}) {
        mkdir(d->c_str(), 0755);
    }
    // The configuration must exist before InitLogger so the logger starts at level trace and
    // writes to the file.
    testutil::WriteFile(baseapp::ConfigDir + "/config.ini", "[Log]\nLevel=trace\nTarget=file\n");
    baseapp::InitLogger("");
    g_logFile = baseapp::LogDir + "/rtutest.log";
}

std::vector<Record> Records() {
    std::lock_guard lk(g_mu);
    std::vector<Record> out;
    std::ifstream in(g_logFile);
    if (!in) return out;
    // Skips everything written before the last Clear.
    in.seekg(g_offset);
    std::string line;
    while (std::getline(in, line)) {
        Record r;
        if (ParseHead(line, r)) {
            out.push_back(std::move(r));
        } else if (!out.empty()) {
            // Lines before the first head have no record to join and are dropped.
            out.back().message += "\n" + line;  // a message with its own line ends
        }
    }
    return out;
}

void Clear() {
    std::lock_guard lk(g_mu);
    struct stat st {};
    // A missing file gives 0, so once it appears all of its records count.
    g_offset = stat(g_logFile.c_str(), &st) == 0 ? st.st_size : 0;
}

std::vector<Record> Find(const std::string& needle, const std::string& level) {
    std::vector<Record> out;
    for (Record& r : Records()) {
        if (r.message.find(needle) != std::string::npos && (level.empty() || r.level == level)) {
            out.push_back(std::move(r));
        }
    }
    return out;
}

bool WaitFor(const std::string& needle, const std::string& level, std::chrono::milliseconds timeout,
             size_t count) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    // Find runs before the deadline is checked, so even a zero timeout looks once; between looks
    // it sleeps 10 ms.
    while (Find(needle, level).size() < count) {
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

std::string Dump() {
    std::ostringstream out;
    for (const Record& r : Records()) out << r.level << ": " << r.message << "\n";
    return out.str();
}

}  // namespace applog
