// File and directory helpers of the driver layer: the photo modules write images and
// find their status directory with them, the configuration records load and rewrite
// whole files through them.
#include "swapi/swfile.h"

#include "swapi/xutil.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr size_t kPathMax = 259;  // characters of a working copy, terminator not counted

// Working copy of a directory path: at most kPathMax characters, '\' read as '/'.
std::string WorkingPath(const char* path)
{
    std::string copy(path, strnlen(path, kPathMax));
    for (char& c : copy)
        if (c == '\\')
            c = '/';
    return copy;
}

bool Exists(const char* path) { return access(path, F_OK) == 0; }

// The open(2) flags of an fopen mode, as the C library reads it: the first letter
// chooses reading, writing (created, truncated) or appending, '+' adds the other way,
// 'x' refuses an existing file; other letters ('b', 'e', ...) change nothing here. The
// descriptor is always closed on exec: a program that another thread starts while the
// file is open (a write that hangs on a stuck file system may keep it open for long)
// must not inherit it. -1 for a mode fopen refuses.
int OpenFlags(const char* mode)
{
    int flags = O_CLOEXEC;
    switch (mode[0]) {
    case 'r': break;
    case 'w': flags |= O_WRONLY | O_CREAT | O_TRUNC; break;
    case 'a': flags |= O_WRONLY | O_CREAT | O_APPEND; break;
    default: return -1;
    }
    for (const char* c = mode + 1; *c != '\0'; ++c) {
        if (*c == '+')
            flags = (flags & ~O_ACCMODE) | O_RDWR;
        else if (*c == 'x')
            flags |= O_EXCL;
    }
    return flags;
}

// A whole-file stream of sw_file_update and sw_file_load. The open may be cancelled: a
// thread object ended by force while its open waits (a FIFO nobody reads, a hung network
// or FUSE mount) ends there, and as no descriptor exists before the open returns,
// nothing is left behind. From the open's return to the close the thread is not
// cancelled: one ended by force in the middle of a read or write ends at its next
// cancellation point after the close, with the stream closed, instead of leaving it
// open for good.
class WholeFile final {
public:
    WholeFile(const char* path, const char* mode)
    {
        const int flags = OpenFlags(mode);
        if (flags < 0) {
            errno = EINVAL;
            return;
        }
        const int fd = open(path, flags, 0666);  // a cancellation point
        if (fd < 0)
            return;
        // Nothing between the open's return and here acts on a cancellation.
        (void)pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &cancelState_);
        file_ = fdopen(fd, mode);
        if (file_ == nullptr) {
            close(fd);
            Restore();
        }
    }
    ~WholeFile()
    {
        if (file_ != nullptr)
            (void)Close();
    }
    WholeFile(const WholeFile&) = delete;
    WholeFile& operator=(const WholeFile&) = delete;

    FILE* Get() const { return file_; }
    // fclose's result: non-zero when buffered bytes could not be written.
    int Close()
    {
        const int rc = fclose(file_);
        file_ = nullptr;
        Restore();
        return rc;
    }

private:
    void Restore() { (void)pthread_setcancelstate(cancelState_, nullptr); }

    FILE* file_ = nullptr;
    int cancelState_ = PTHREAD_CANCEL_ENABLE;
};

// Removes everything inside the open directory dfd, then closes it. Works relative to
// descriptors and opens sub-directories with O_NOFOLLOW, so a link (or a directory
// swapped for a link meanwhile) is unlinked, never entered.
bool EmptyDirectory(int dfd)
{
    DIR* d = fdopendir(dfd);
    if (d == nullptr) {
        close(dfd);
        return false;
    }
    bool ok = true;
    while (ok) {
        errno = 0;
        const dirent* e = readdir(d);
        if (e == nullptr)
            break;
        if (xstrcasecmp(e->d_name, ".") == 0 || xstrcasecmp(e->d_name, "..") == 0)
            continue;
        struct stat st {};
        if (fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;  // gone meanwhile, or unreadable: passed over
        if (S_ISDIR(st.st_mode)) {
            const int sub = openat(dfd, e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            ok = sub >= 0 && EmptyDirectory(sub) && unlinkat(dfd, e->d_name, AT_REMOVEDIR) == 0;
        } else {
            ok = unlinkat(dfd, e->d_name, 0) == 0;
        }
    }
    closedir(d);
    return ok;
}

}  // namespace

extern "C" {

int sw_file_update(const char* path, const char* mode, const void* data, int length)
{
    if (path == nullptr || mode == nullptr || data == nullptr || length < 0)
        return -1;
    WholeFile f(path, mode);
    if (f.Get() == nullptr)
        return -1;
    const size_t written = length > 0 ? fwrite(data, 1, static_cast<size_t>(length), f.Get()) : 0;
    // A write refused only at the flush (a sysfs value the kernel rejects, a full disk)
    // did not happen: report it as a failure rather than as bytes written.
    if (f.Close() != 0)
        return -1;
    return static_cast<int>(written);
}

int sw_file_getSize(const char* path)
{
    struct stat st {};
    if (path == nullptr || stat(path, &st) != 0)
        return -1;
    if (st.st_size > INT_MAX) {
        errno = EOVERFLOW;
        return -1;
    }
    return static_cast<int>(st.st_size);
}

int sw_file_load(const char* path, const char* mode, void* buffer, int capacity)
{
    if (path == nullptr || mode == nullptr || buffer == nullptr || capacity < 0)
        return -1;
    const int size = sw_file_getSize(path);
    if (size <= 0)
        return size;
    if (capacity < size)
        return -1;
    WholeFile f(path, mode);
    if (f.Get() == nullptr)
        return -1;
    const size_t got = fread(buffer, 1, static_cast<size_t>(size), f.Get());
    return static_cast<int>(got);
}

int sw_file_rename(const char* from, const char* to)
{
    if (from == nullptr || to == nullptr) {
        errno = EFAULT;
        return -1;
    }
    return rename(from, to);
}

int sw_file_delete(const char* path)
{
    if (path == nullptr) {
        errno = EFAULT;
        return -1;
    }
    return remove(path);
}

int sw_file_exists(const char* path) { return (path != nullptr && Exists(path)) ? 1 : 0; }

int sw_file_copy(const char* from, const char* to, int failIfExists)
{
    if (from == nullptr || to == nullptr)
        return -1;
    if (failIfExists != 0 && Exists(to))
        return -1;
    const int size = sw_file_getSize(from);
    if (size < 0)
        return -1;
    void* bytes = malloc(size > 0 ? static_cast<size_t>(size) : 1);
    if (bytes == nullptr)
        return -1;
    int result = -1;
    if (sw_file_load(from, "rb", bytes, size) == size && sw_file_update(to, "wb", bytes, size) == size)
        result = size;
    free(bytes);
    return result;
}

int sw_dir_exists(const char* path) { return sw_file_exists(path); }

int sw_dir_create(const char* path)
{
    if (path == nullptr)
        return -1;
    const std::string copy = WorkingPath(path);
    int created = 0;
    size_t pos = 0;
    while (pos < copy.size()) {
        const size_t slash = copy.find('/', pos);
        std::string level;
        if (slash != std::string::npos) {
            level = copy.substr(0, slash == 0 ? 1 : slash);
            pos = slash + 1;
        } else {
            level = copy;
            pos = copy.size();
        }
        if (Exists(level.c_str()))
            continue;
        if (mkdir(level.c_str(), 0755) != 0)
            break;
        ++created;
    }
    return created;
}

DIR* sw_dir_open(const char* path) { return path != nullptr ? opendir(path) : nullptr; }

struct dirent* sw_dir_read(DIR* dir) { return dir != nullptr ? readdir(dir) : nullptr; }

int sw_dir_close(DIR* dir)
{
    if (dir == nullptr) {
        errno = EBADF;
        return -1;
    }
    return closedir(dir);
}

int sw_dir_delete(const char* path)
{
    if (path == nullptr || strnlen(path, kPathMax + 1) > kPathMax)
        return 0;
    std::string copy = WorkingPath(path);
    // A trailing '/' would make the kernel resolve a final link after all.
    while (copy.size() > 1 && copy.back() == '/')
        copy.pop_back();
    const int dfd = open(copy.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dfd < 0)
        return 0;
    if (!EmptyDirectory(dfd))
        return 0;
    return rmdir(copy.c_str()) == 0 ? 1 : 0;
}

char* xGetPathFileName(const char* path)
{
    if (path == nullptr)
        return nullptr;
    const char* slash = xstrcasechr(path, "right", '/');
    const char* back = xstrcasechr(path, "right", '\\');
    const char* last = (slash == nullptr) ? back : (back == nullptr || slash > back ? slash : back);
    return const_cast<char*>(last != nullptr ? last + 1 : path);
}

int xGetSelfRunningInfo(char* dir, char* name)
{
    char exe[PATH_MAX + 1] = {};
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n < 0)
        return -1;
    // The callers' buffers hold 260 bytes: a longer path is refused, not cut.
    if (static_cast<size_t>(n) > kPathMax) {
        errno = ENAMETOOLONG;
        return -1;
    }
    const char* file = xGetPathFileName(exe);
    if (dir != nullptr) {
        const size_t len = static_cast<size_t>(file - exe);
        memcpy(dir, exe, len);
        dir[len] = '\0';
    }
    if (name != nullptr)
        strcpy(name, file);
    return 0;
}

}  // extern "C"
