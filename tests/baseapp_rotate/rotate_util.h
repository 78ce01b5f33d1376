// Helpers of the rotating writer tests: a scratch directory, file contents (plain and
// gzip), backup names and waiting for the cleaner.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "baseapp/rotating_writer.h"

namespace rotate_test {

namespace fs = std::filesystem;

inline std::string ReadFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void WriteFile(const fs::path& p, const std::string& data) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << data;
}

// The whole decompressed content, or "<bad gzip>" when the stream is not complete.
inline std::string ReadGz(const fs::path& p) {
    gzFile gz = gzopen(p.c_str(), "rb");
    if (gz == nullptr) return "<bad gzip>";
    std::string out;
    char buf[65536];
    int n;
    while ((n = gzread(gz, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    int err = 0;
    gzerror(gz, &err);
    bool ok = n == 0 && err == Z_OK;
    gzclose(gz);
    return ok ? out : "<bad gzip>";
}

// Names in `dir`, sorted.
inline std::vector<std::string> List(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

// app-2006-01-02T15-04-05.000.log, with ".gz" when `gz`: digits where the layout has them.
inline bool IsBackupName(const std::string& n, bool gz) {
    const std::string layout = "app-dddd-dd-ddTdd-dd-dd.ddd.log";
    if (n.size() != layout.size() + (gz ? 3 : 0) || (gz && !n.ends_with(".gz"))) return false;
    for (size_t i = 0; i < layout.size(); ++i) {
        if (layout[i] == 'd' ? (n[i] < '0' || n[i] > '9') : n[i] != layout[i]) return false;
    }
    return true;
}

// Backup names (plain and .gz) in `dir`, oldest first (the layout sorts by time).
inline std::vector<std::string> Backups(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& n : List(dir))
        if (IsBackupName(n, false) || IsBackupName(n, true)) out.push_back(n);
    return out;
}

// Everything the writer kept, in order: each backup (plain, or decompressed) and then
// the current file.
inline std::string AllContent(const fs::path& dir) {
    std::string out;
    for (const auto& n : Backups(dir)) {
        out += n.ends_with(".gz") ? ReadGz(dir / n) : ReadFile(dir / n);
    }
    if (fs::exists(dir / "app.log")) out += ReadFile(dir / "app.log");
    return out;
}

inline std::string FormatUtc(int64_t ms) {
    time_t secs = ms / 1000;
    struct tm tm {};
    gmtime_r(&secs, &tm);
    char buf[64];
    snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d-%02d-%02d.%03d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
             tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms % 1000));
    return buf;
}

inline int64_t NowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

inline std::string BackupAt(int64_t ms, const char* suffix = "") {
    return "app-" + FormatUtc(ms) + ".log" + suffix;
}

// Polls `done` every 5 ms for at most `limit`.
inline bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

inline bool HasTemp(const fs::path& dir) {
    for (const auto& n : List(dir))
        if (n.find(".tmp-") != std::string::npos) return true;
    return false;
}

// A fresh directory per test, removed afterwards.
class ScratchDir : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/rtu-rotate.XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    baseapp::RotatingFileWriter::Options Opts(int64_t maxSize, bool compress = false, int maxBackups = 0,
                                              int maxAge = 0) const {
        return {(dir_ / "app.log").string(), maxSize, maxAge, maxBackups, compress};
    }
    fs::path dir_;
};

}  // namespace rotate_test
