// The photo lock file. flock locks belong to the open file, so a second photo in the
// same process is refused like one in another process. The file is removed after each
// photo; the removal happens while the lock is still held, and a new holder checks
// that the path still names the file it locked, so two photos never both hold it.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "swapi/swfile.h"
#include "takephoto/photo_core.h"

namespace takephoto {

namespace {

constexpr const char* kStatusDirName = "status/";
constexpr mode_t kLockFileMode = 0666;
// A fresh file can be removed by its previous holder again between our open and our
// lock only while photos follow each other closely; a few tries settle it.
constexpr int kLockAttempts = 3;

// Whether `path` still names the file open on `fd` (not removed or replaced meanwhile).
bool namesLockedFile(int fd, const char* path) {
    struct stat held {};
    struct stat named {};
    if (fstat(fd, &held) != 0 || stat(path, &named) != 0) return false;
    return held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

}  // namespace

void LockDirectory(char* dir, size_t size) {
    char exeDir[320] = {};
    (void)xGetSelfRunningInfo(exeDir, nullptr);  // unnamed: the empty text, so "/status/"
    const size_t n = std::strlen(exeDir);
    const char* separator = n > 0 && exeDir[n - 1] == '/' ? "" : "/";
    std::snprintf(dir, size, "%s%s%s", exeDir, separator, kStatusDirName);
}

int PhotoLock::Acquire(const char* fileName) {
    Release();
    char dir[sizeof path_] = {};
    LockDirectory(dir, sizeof dir);
    if (sw_dir_exists(dir) == 0) (void)sw_dir_create(dir);
    std::snprintf(path_, sizeof path_, "%s%s", dir, fileName);
    for (int attempt = 0; attempt < kLockAttempts; ++attempt) {
        const int fd = open(path_, O_RDWR | O_CREAT | O_CLOEXEC, kLockFileMode);
        if (fd < 0) return kLockFileUnavailable;
        if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
            close(fd);  // the holder's file stays
            return kLockHeld;
        }
        if (namesLockedFile(fd, path_)) {
            fd_ = fd;
            return 0;
        }
        close(fd);  // we locked a file its holder has just removed
    }
    return kLockHeld;
}

void PhotoLock::Release() {
    if (fd_ < 0) return;
    (void)sw_file_delete(path_);
    flock(fd_, LOCK_UN);
    close(fd_);
    fd_ = -1;
}

}  // namespace takephoto
