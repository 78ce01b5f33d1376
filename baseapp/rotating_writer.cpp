#include "baseapp/rotating_writer.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <optional>
#include <system_error>
#include <vector>

#include "baseapp/wallclock.h"

namespace baseapp {
namespace {

constexpr int64_t kDefaultMaxSize = 100LL * 1024 * 1024;
constexpr int64_t kMillisPerDay = 24LL * 60 * 60 * 1000;
constexpr std::string_view kGz = ".gz";
// A compression in progress writes "<backup>.gz.tmp-XXXXXX" and holds an flock on it,
// so a temporary nobody holds is the leftover of a crash or power loss.
constexpr std::string_view kTmpMark = ".tmp-";
constexpr size_t kTmpRandom = 6;
constexpr size_t kTimeLen = 23;  // 2006-01-02T15-04-05.000
constexpr size_t kChunk = 64 * 1024;

Error SysError(const char* op, const std::string& path, int err) {
    return Error(std::string(op) + " " + path + ": " + std::strerror(err));
}

int64_t NowMillis() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(WallNow().time_since_epoch()).count();
}

std::string FormatUtcMillis(int64_t ms) {
    time_t secs = static_cast<time_t>(ms / 1000);
    int64_t milli = ms % 1000;
    if (milli < 0) {
        milli += 1000;
        --secs;
    }
    struct tm tm {};
    gmtime_r(&secs, &tm);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d-%02d-%02d.%03d", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(milli));
    return buf;
}

// Only the exact layout FormatUtcMillis writes is a backup time: a name that merely
// looks similar (a day 32, a missing digit) belongs to somebody else.
std::optional<int64_t> ParseUtcMillis(std::string_view s) {
    if (s.size() != kTimeLen) return std::nullopt;
    int v[7] = {};
    const size_t pos[7] = {0, 5, 8, 11, 14, 17, 20};
    const size_t len[7] = {4, 2, 2, 2, 2, 2, 3};
    for (int i = 0; i < 7; ++i) {
        for (size_t k = 0; k < len[i]; ++k) {
            char c = s[pos[i] + k];
            if (c < '0' || c > '9') return std::nullopt;
            v[i] = v[i] * 10 + (c - '0');
        }
    }
    struct tm tm {};
    tm.tm_year = v[0] - 1900;
    tm.tm_mon = v[1] - 1;
    tm.tm_mday = v[2];
    tm.tm_hour = v[3];
    tm.tm_min = v[4];
    tm.tm_sec = v[5];
    int64_t ms = static_cast<int64_t>(timegm(&tm)) * 1000 + v[6];
    if (FormatUtcMillis(ms) != s) return std::nullopt;
    return ms;
}

bool Exists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

Status MakeDirs(const std::string& dir) {
    struct stat st;
    if (dir.empty() || stat(dir.c_str(), &st) == 0) return {};
    size_t slash = dir.find_last_of('/');
    if (slash != std::string::npos && slash > 0) {
        if (auto s = MakeDirs(dir.substr(0, slash)); !s) return s;
    }
    if (mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) return std::unexpected(SysError("mkdir", dir, errno));
    return {};
}

void SyncDir(const std::string& dir) {
    int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    fsync(fd);
    close(fd);
}

// Rename that fails with EEXIST instead of replacing, so a backup is never overwritten.
int RenameNoReplace(const std::string& from, const std::string& to) {
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return -1;
    // A file system without the flag: check, then rename (one writer per file).
    if (Exists(to)) {
        errno = EEXIST;
        return -1;
    }
    return rename(from.c_str(), to.c_str());
}

bool WriteAll(int fd, const char* p, size_t n, int64_t* written) {
    while (n > 0) {
        ssize_t r = write(fd, p, n);
        if (r < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += r;
        n -= static_cast<size_t>(r);
        *written += r;
    }
    return true;
}

// Compresses `src` into `src`.gz. The plain file is removed only once the compressed
// copy is complete, on disk and under its final name; on any failure (or `stop`) the
// temporary is removed and the plain file stays for the next pass.
bool CompressBackup(const std::string& dir, const std::string& src, const std::atomic<bool>& stop) {
    int in = open(src.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (in < 0) return false;
    struct stat st;
    if (fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(in);
        return false;
    }
    std::string dst = src + std::string(kGz);
    std::string tmp = dst + std::string(kTmpMark) + std::string(kTmpRandom, 'X');
    int out = mkostemp(tmp.data(), O_CLOEXEC);
    if (out < 0) {
        close(in);
        return false;
    }
    flock(out, LOCK_EX | LOCK_NB);
    fchmod(out, st.st_mode & 07777);

    bool ok = false;
    int gzfd = dup(out);
    gzFile gz = gzfd >= 0 ? gzdopen(gzfd, "wb") : nullptr;
    if (gz == nullptr && gzfd >= 0) close(gzfd);
    if (gz != nullptr) {
        std::vector<char> buf(kChunk);
        ok = true;
        for (;;) {
            if (stop.load(std::memory_order_relaxed)) {
                ok = false;
                break;
            }
            ssize_t r = read(in, buf.data(), buf.size());
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) {
                ok = r == 0;
                break;
            }
            if (gzwrite(gz, buf.data(), static_cast<unsigned>(r)) != static_cast<int>(r)) {
                ok = false;
                break;
            }
        }
        if (gzclose(gz) != Z_OK) ok = false;
    }
    close(in);
    ok = ok && fsync(out) == 0 && rename(tmp.c_str(), dst.c_str()) == 0;
    if (ok) {
        SyncDir(dir);
        unlink(src.c_str());
    } else {
        unlink(tmp.c_str());
    }
    close(out);
    return ok;
}

// Removes a temporary left by a compression that no process is running any more.
void RemoveIfStale(const std::string& path) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return;
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) unlink(path.c_str());
    close(fd);
}

struct Backup {
    bool plain = false;
    bool gz = false;
};

struct BackupDir {
    std::map<int64_t, Backup> byTime;  // rotation time in ms -> files present
    std::vector<std::string> temps;
};

// Regular files named prefix-<time>ext[.gz] (and our temporaries); nothing else is touched.
BackupDir ListBackups(const std::string& dir, const std::string& prefix, const std::string& ext) {
    BackupDir out;
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) return out;
    const std::string head = prefix + "-";
    while (struct dirent* e = readdir(d)) {
        std::string_view name(e->d_name);
        if (!name.starts_with(head) || name.size() < head.size() + kTimeLen + ext.size()) continue;
        auto ms = ParseUtcMillis(name.substr(head.size(), kTimeLen));
        std::string_view rest = name.substr(head.size() + kTimeLen);
        if (!ms || !rest.starts_with(ext)) continue;
        rest.remove_prefix(ext.size());
        std::string path = dir + "/" + std::string(name);
        struct stat st;
        if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        if (rest.empty()) {
            out.byTime[*ms].plain = true;
        } else if (rest == kGz) {
            out.byTime[*ms].gz = true;
        } else if (rest.size() == kGz.size() + kTmpMark.size() + kTmpRandom && rest.starts_with(kGz) &&
                   rest.substr(kGz.size(), kTmpMark.size()) == kTmpMark) {
            out.temps.push_back(std::move(path));
        }
    }
    closedir(d);
    return out;
}

}  // namespace

RotatingFileWriter::RotatingFileWriter(Options options)
    : options_(std::move(options)), maxSize_(options_.maxSizeBytes > 0 ? options_.maxSizeBytes : kDefaultMaxSize) {
    const std::string& f = options_.filename;
    size_t slash = f.find_last_of('/');
    std::string base = slash == std::string::npos ? f : f.substr(slash + 1);
    dir_ = slash == std::string::npos ? "." : (slash == 0 ? "/" : f.substr(0, slash));
    size_t dot = base.find_last_of('.');
    if (dot == std::string::npos || dot == 0) {
        prefix_ = base;
    } else {
        prefix_ = base.substr(0, dot);
        ext_ = base.substr(dot);
    }
}

RotatingFileWriter::~RotatingFileWriter() { Close(); }

std::string RotatingFileWriter::BackupName(int64_t unixMillis) const {
    return (dir_ == "/" ? "" : dir_) + "/" + prefix_ + "-" + FormatUtcMillis(unixMillis) + ext_;
}

Status RotatingFileWriter::Write(std::string_view bytes) {
    std::lock_guard lock(mu_);
    if (closed_) return Fail("write " + options_.filename + ": log file is closed");
    if (fd_ < 0) {
        if (auto s = OpenLocked(); !s) return s;
    }
    // A record larger than the limit still goes out whole, alone in a fresh file.
    if (size_ > 0 && size_ + static_cast<int64_t>(bytes.size()) > maxSize_) {
        if (auto s = RotateLocked(); !s) return s;
    }
    const int64_t before = size_;
    if (!WriteAll(fd_, bytes.data(), bytes.size(), &size_)) {
        int err = errno;
        // A record that cannot be written whole leaves the file as it was: a fragment
        // would glue the next record onto a torn line.
        if (size_ > before) (void)ftruncate(fd_, before);
        // Reopened at the next write: the file may have gone, the disk may be back.
        CloseFileLocked();
        return std::unexpected(SysError("write", options_.filename, err));
    }
    return {};
}

Status RotatingFileWriter::OpenLocked() {
    if (auto s = MakeDirs(dir_); !s) return s;
    int fd = open(options_.filename.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return std::unexpected(SysError("open", options_.filename, errno));
    struct stat st;
    if (fstat(fd, &st) != 0) {
        int err = errno;
        close(fd);
        return std::unexpected(SysError("stat", options_.filename, err));
    }
    fd_ = fd;
    size_ = st.st_size;
    WakeCleaner();
    return {};
}

Status RotatingFileWriter::RotateLocked() {
    CloseFileLocked();
    // Two rotations within one millisecond (or a clock set back) would meet an existing
    // name: the next free millisecond is taken instead.
    int64_t ms = NowMillis();
    for (int tries = 0;; ++tries, ++ms) {
        if (tries >= 1000) return std::unexpected(SysError("rename", options_.filename, EEXIST));
        std::string name = BackupName(ms);
        if (Exists(name + std::string(kGz))) continue;
        if (RenameNoReplace(options_.filename, name) == 0) break;
        if (errno == ENOENT) break;  // the file went away under us: just start a new one
        if (errno != EEXIST) return std::unexpected(SysError("rename", options_.filename, errno));
    }
    if (auto s = OpenLocked(); !s) return s;
    return {};
}

void RotatingFileWriter::CloseFileLocked() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    size_ = 0;
}

void RotatingFileWriter::Close() {
    {
        std::lock_guard lock(mu_);
        closed_ = true;
        CloseFileLocked();
    }
    {
        std::lock_guard lock(cleanMu_);
        stop_ = true;
    }
    cleanCv_.notify_all();
    if (cleaner_.joinable()) cleaner_.join();
}

void RotatingFileWriter::WakeCleaner() {
    {
        std::lock_guard lock(cleanMu_);
        if (stop_) return;
        cleanPending_ = true;
        if (!cleaner_.joinable()) {
            try {
                cleaner_ = std::thread([this] { CleanerLoop(); });
            } catch (const std::system_error&) {
                return;  // no thread now; the next open or rotation tries again
            }
        }
    }
    cleanCv_.notify_one();
}

void RotatingFileWriter::CleanerLoop() {
    // This thread may start before the frame takes the exit signals; it must never be
    // the one they are delivered to.
    sigset_t async;
    sigfillset(&async);
    for (int sync : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGABRT}) sigdelset(&async, sync);
    pthread_sigmask(SIG_BLOCK, &async, nullptr);

    std::unique_lock lock(cleanMu_);
    for (;;) {
        cleanCv_.wait(lock, [this] { return cleanPending_ || stop_; });
        if (stop_) return;
        cleanPending_ = false;
        lock.unlock();
        CleanOnce();
        lock.lock();
    }
}

void RotatingFileWriter::CleanOnce() {
    BackupDir found = ListBackups(dir_, prefix_, ext_);
    for (const auto& t : found.temps) RemoveIfStale(t);

    // Pruning first, so no time goes into compressing a backup that is about to go.
    const int64_t oldest = options_.maxAgeDays > 0 ? NowMillis() - options_.maxAgeDays * kMillisPerDay : INT64_MIN;
    int kept = 0;
    for (auto it = found.byTime.rbegin(); it != found.byTime.rend();) {
        bool tooMany = options_.maxBackups > 0 && kept >= options_.maxBackups;
        if (tooMany || it->first < oldest) {
            std::string name = BackupName(it->first);
            if (it->second.plain) unlink(name.c_str());
            if (it->second.gz) unlink((name + std::string(kGz)).c_str());
            it = decltype(it)(found.byTime.erase(std::next(it).base()));
        } else {
            ++kept;
            ++it;
        }
    }

    if (!options_.compress) return;
    for (const auto& [ms, b] : found.byTime) {
        if (stop_.load(std::memory_order_relaxed)) return;
        // A plain file beside a .gz is a compression cut short after its rename: the
        // plain copy is still the authority, so it is compressed again.
        if (b.plain) CompressBackup(dir_, BackupName(ms), stop_);
    }
}

}  // namespace baseapp
