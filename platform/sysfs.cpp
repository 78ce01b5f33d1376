/*
 * Reads and writes small kernel text files with plain open, read and write, and reports each
 * failure as the operation, the path and the strerror text. ReadText stops at 64 KiB. WriteText
 * makes a single write call, so the kernel receives the whole value at once. Trim strips ASCII
 * white space from both ends.
 */
#include "platform/sysfs.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace platform {

namespace {

constexpr size_t kMaxRead = 64 * 1024;

baseapp::Error sysError(const char* op, const std::string& path, int err) {
    return baseapp::Error(std::string(op) + " " + path + ": " + std::strerror(err));
}

}  // namespace

baseapp::Result<std::string> ReadText(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(sysError("open", path, errno));
    std::string text;
    char buf[4096];
    while (text.size() < kMaxRead) {
        // Each request is limited to the room left, so text never exceeds kMaxRead; a file that
        // reaches the cap is cut off there without an error.
        ssize_t n = ::read(fd, buf, std::min(sizeof buf, kMaxRead - text.size()));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            // errno is saved first because close may change it.
            int err = errno;
            ::close(fd);
            return std::unexpected(sysError("read", path, err));
        }
        if (n == 0) break;
        text.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    return text;
}

baseapp::Status WriteText(const std::string& path, std::string_view text, WriteMode mode) {
    int flags = O_WRONLY | O_CLOEXEC;
    // Without O_CREAT, a missing file fails at open; the mode argument matters only when the file
    // is created.
    if (mode == WriteMode::CreateTruncate) flags |= O_CREAT | O_TRUNC;
    int fd = ::open(path.c_str(), flags, 0644);
    if (fd < 0) return std::unexpected(sysError("open", path, errno));
    ssize_t n;
    do {
        n = ::write(fd, text.data(), text.size());
    } while (n < 0 && errno == EINTR);
    int err = n < 0 ? errno : 0;
    // A close error counts only when the write itself succeeded, so the first failure is the one
    // reported.
    if (::close(fd) != 0 && err == 0 && n >= 0) err = errno;
    if (err != 0) return std::unexpected(sysError("write", path, err));
    // A short write has no errno of its own, so it is reported as EIO.
    if (static_cast<size_t>(n) != text.size()) return std::unexpected(sysError("write", path, EIO));
    return {};
}

std::string Trim(std::string_view text) {
    auto space = [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
    };
    while (!text.empty() && space(text.front())) text.remove_prefix(1);
    while (!text.empty() && space(text.back())) text.remove_suffix(1);
    return std::string(text);
}

}  // namespace platform
