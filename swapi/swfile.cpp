// File and directory helpers of the driver layer: the photo modules write images and
// find their status directory with them, the configuration records load and rewrite
// whole files through them.
#include "swapi/swfile.h"

#include "swapi/swcancel.h"
#include "swapi/xutil.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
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

// fopen with the stream closed on exec: a program that another thread starts while the
// file is open (a write that hangs on a stuck file system may keep it open for long)
// must not inherit it. The flag goes right after the first letter of the mode, where
// the C library reads it whatever follows.
FILE* OpenStream(const char* path, const char* mode)
{
    char withCloseOnExec[16];
    const size_t n = strlen(mode);
    if (n == 0 || n + 2 > sizeof withCloseOnExec)
        return fopen(path, mode);
    withCloseOnExec[0] = mode[0];
    withCloseOnExec[1] = 'e';
    memcpy(withCloseOnExec + 2, mode + 1, n);  // the rest and the terminator
    return fopen(path, withCloseOnExec);
}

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
    // A thread ended by force while the stream is open ends after the close.
    const swapi::NoCancellation noCancellation;
    FILE* f = OpenStream(path, mode);
    if (f == nullptr)
        return -1;
    const size_t written = length > 0 ? fwrite(data, 1, static_cast<size_t>(length), f) : 0;
    // A write refused only at the flush (a sysfs value the kernel rejects, a full disk)
    // did not happen: report it as a failure rather than as bytes written.
    if (fclose(f) != 0)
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
    const swapi::NoCancellation noCancellation;
    FILE* f = OpenStream(path, mode);
    if (f == nullptr)
        return -1;
    if (capacity < size) {
        fclose(f);
        return -1;
    }
    const size_t got = fread(buffer, 1, static_cast<size_t>(size), f);
    fclose(f);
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
