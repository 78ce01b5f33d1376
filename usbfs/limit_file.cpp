// The parameter file of the USB memory limit, as the photo modules' driver functions
// read and write it.
#include <climits>
#include <cstdio>
#include <cstdlib>

#include "swapi/swfile.h"
#include "usbfs/usbfs.h"

namespace usbfs {

namespace {

constexpr int kNotRead = -1;
constexpr int kWriteFailed = -1;

// As "%d" takes it: leading blanks, a sign, digits. The kernel keeps the limit
// unsigned, so a value beyond int is taken at the nearest end of the range instead
// of wrapping to a negative number (which would pass for "too low").
int LeadingInt(const char* line) {
    char* end = nullptr;
    const long long v = std::strtoll(line, &end, 10);
    if (end == line) return kNotRead;
    if (v > INT_MAX) return INT_MAX;
    if (v < INT_MIN) return INT_MIN;
    return static_cast<int>(v);
}

}  // namespace

int ReadLimitMb(const char* path, int lineChars) {
    if (lineChars < 1 || lineChars > kMaxLineChars) return kNotRead;
    FILE* f = std::fopen(path, "re");
    if (f == nullptr) return kNotRead;
    int value = kNotRead;
    char line[kMaxLineChars + 1];
    if (std::fgets(line, lineChars + 1, f) != nullptr) value = LeadingInt(line);
    std::fclose(f);
    return value;
}

int WriteLimitMb(const char* path, int mb) {
    char text[16];
    const int length = std::snprintf(text, sizeof text, "%d\n", mb);
    if (mb < 0) return kWriteFailed;
    return sw_file_update(path, "w", text, length) == length ? 0 : kWriteFailed;
}

}  // namespace usbfs
