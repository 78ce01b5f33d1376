/*
 * Sends standard output into an anonymous in-memory file for the object's life and reads the
 * logger's records back from it. The constructor configures the logger once per process, flushes,
 * and points descriptor 1 at the memory file with dup2. Lines rereads that file from offset zero
 * each time, Errors keeps only the messages that ErrorMessage extracts, and the destructor puts
 * the saved descriptor back before replaying the captured lines.
 */
#include "camera/app_records.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "baseapp/logger.h"
#include "common/child.h"

namespace camtest {

namespace {

// The logger at the error level, records without the caller's position.
void LoggerAtErrorLevel() {
    // The static initializer runs once per process, so any number of AppRecords objects configure
    // the logger only once.
    static const bool done = [] {
        testutil::TempDir dir;
        testutil::WriteFile(dir / "config.ini", "[Log]\nLevel=error\nTarget=console\n");
        baseapp::InitLogger(dir / "config.ini");
        return true;
    }();
    (void)done;
}

}  // namespace

AppRecords::AppRecords() {
    LoggerAtErrorLevel();
    // Flushing before dup2 sends output still buffered to the real standard output instead of into
    // the capture.
    std::fflush(stdout);
    file_ = memfd_create("app-records", MFD_CLOEXEC);
    savedStdout_ = dup(STDOUT_FILENO);
    if (file_ < 0 || savedStdout_ < 0 || dup2(file_, STDOUT_FILENO) < 0) std::abort();
}

AppRecords::~AppRecords() {
    // The lines are read while descriptor 1 still points at the capture, because Lines flushes
    // stdout into it.
    const std::vector<std::string> lines = Lines();
    dup2(savedStdout_, STDOUT_FILENO);
    // What was written meanwhile (the test's own failure messages too) is shown after all.
    for (const std::string& line : lines) std::printf("%s\n", line.c_str());
    std::fflush(stdout);
    close(savedStdout_);
    close(file_);
}

std::vector<std::string> AppRecords::Lines() const {
    std::fflush(stdout);
    std::string text;
    char buf[4096];
    for (off_t at = 0;;) {
        // pread at an explicit offset leaves the file position shared with the redirected stdout
        // untouched, so later writes still append at the end.
        const ssize_t n = pread(file_, buf, sizeof buf, at);
        if (n <= 0) break;
        text.append(buf, static_cast<size_t>(n));
        at += n;
    }
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::vector<std::string> AppRecords::Errors() const {
    std::vector<std::string> errors;
    for (const std::string& line : Lines()) {
        std::string m = ErrorMessage(line);
        if (!m.empty()) errors.push_back(m);
    }
    return errors;
}

std::string ErrorMessage(const std::string& line) {
    const std::string marker = "] [error]: ";
    const size_t at = line.find(marker);
    // A record must start with "[" and contain the marker: "[t, PID: 7] [error]: disk full" gives
    // "disk full".
    if (line.rfind("[", 0) != 0 || at == std::string::npos) return "";
    return line.substr(at + marker.size());
}

}  // namespace camtest
