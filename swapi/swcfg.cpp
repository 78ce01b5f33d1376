// Key=value records in a caller's buffer and in configuration files. Every position is
// bounded by the buffer's length and its spare room: the text may hold NUL bytes
// anywhere, so nothing here relies on a terminator inside the buffer.
#include "swapi/swcfg.h"

#include "swapi/swfile.h"
#include "swapi/xutil.h"

#include <cerrno>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int kFileSpare = 384;      // room a file set may grow into
constexpr size_t kMaxNameValue = 192;
constexpr size_t kMaxSection = 188;  // "\r\n" + section + "\r\n" stays within 192 bytes

inline bool IsBlank(unsigned char c) { return c <= 0x20 || c == 0x7f; }

inline bool IsPunct(unsigned char c)
{
    return (c >= 0x21 && c <= 0x2f) || (c >= 0x3a && c <= 0x40) || (c >= 0x5b && c <= 0x60) || (c >= 0x7b && c <= 0x7e);
}

// The separator in use ('\n' for 0), or 0 when it is not accepted.
char Separator(char s)
{
    if (s == 0 || s == '\n')
        return '\n';
    return (s != '=' && IsPunct(static_cast<unsigned char>(s))) ? s : 0;
}

// A name or value must not hold the separator or '='; NULL passes (not given).
bool Clean(const char* text, char sep)
{
    return text == nullptr || (strchr(text, sep) == nullptr && strchr(text, '=') == nullptr);
}

// The len bytes of s equal b[pos, pos + len), ignoring case, all before limit.
bool MatchAt(const char* b, int pos, int limit, const char* s, size_t len)
{
    if (static_cast<int64_t>(pos) + static_cast<int64_t>(len) > limit)
        return false;
    // s holds no NUL, so a NUL in the buffer ends the comparison as a mismatch.
    return xstrncasecmp(b + pos, s, static_cast<int>(len)) == 0;
}

// Offset just past the last non-NUL byte; 0 for a buffer of NULs.
int TextEnd(const char* b, int n)
{
    while (n > 0 && b[n - 1] == '\0')
        --n;
    return n;
}

int SpareRoom(const char* b, int n)
{
    const int end = TextEnd(b, n);
    return end == 0 ? n - 1 : n - end;
}

struct Field {
    int start;   // first byte of the record, leading blanks included
    int equal;   // its '='
    int end;     // its separator, or just past the text's last non-NUL byte
    bool bySeparator;
};

int SkipBlanks(const char* b, int i, int limit)
{
    while (i < limit && IsBlank(static_cast<unsigned char>(b[i])))
        ++i;
    return i;
}

bool IsComment(const char* b, int i, int limit)
{
    return (i < limit && b[i] == '#') || (i + 1 < limit && b[i] == '/' && b[i + 1] == '/');
}

// The record search; arguments already checked.
bool Find(const char* b, int n, char sep, const char* name, const char* value, Field* out)
{
    const size_t nameLen = name ? strlen(name) : 0;
    const size_t valueLen = value ? strlen(value) : 0;
    int pos = 0;
    while (pos < n) {
        const int start = pos;
        const void* s = memchr(b + pos, sep, static_cast<size_t>(n - pos));
        const int limit = s ? static_cast<int>(static_cast<const char*>(s) - b) : n;
        pos = s ? limit + 1 : n;

        const int first = SkipBlanks(b, start, limit);
        if (IsComment(b, first, limit))
            continue;
        int equal;
        if (name != nullptr) {
            if (!MatchAt(b, first, limit, name, nameLen))
                continue;
            equal = SkipBlanks(b, first + static_cast<int>(nameLen), limit);
            if (equal >= limit || b[equal] != '=')
                continue;
        } else {
            const void* e = memchr(b + first, '=', static_cast<size_t>(limit - first));
            if (e == nullptr)
                continue;
            equal = static_cast<int>(static_cast<const char*>(e) - b);
        }
        if (value != nullptr) {
            const int v = SkipBlanks(b, equal + 1, limit);
            if (!MatchAt(b, v, limit, value, valueLen))
                continue;
            if (SkipBlanks(b, v + static_cast<int>(valueLen), limit) != limit)
                continue;
        }
        out->start = start;
        out->equal = equal;
        out->bySeparator = s != nullptr;
        if (s != nullptr) {
            out->end = limit;
        } else {
            const int textEnd = TextEnd(b, n);
            out->end = textEnd > equal ? textEnd : equal + 1;
        }
        return true;
    }
    return false;
}

// Checks the arguments of a search; the separator in use, or 0 when they are bad.
char CheckSearch(const char* b, int n, char separator, const char* name, const char* value)
{
    const char sep = Separator(separator);
    if (b == nullptr || n <= 0 || (name == nullptr && value == nullptr) || sep == 0)
        return 0;
    return (Clean(name, sep) && Clean(value, sep)) ? sep : 0;
}

// Copies b[from, to) with blanks trimmed into dest, terminated, when it fits.
char* CopyTrimmed(const char* b, int from, int to, char* dest, int capacity)
{
    if (dest == nullptr || capacity <= 0)
        return nullptr;
    from = SkipBlanks(b, from, to);
    while (to > from && IsBlank(static_cast<unsigned char>(b[to - 1])))
        --to;
    const int len = to - from;
    if (len + 1 > capacity)
        return nullptr;
    memcpy(dest, b + from, static_cast<size_t>(len));
    dest[len] = '\0';
    return dest;
}

// Whole-file buffer from one allocation, released on every path.
struct FileBuffer {
    char* data = nullptr;
    int size = 0;
    ~FileBuffer() { free(data); }
};

// Loads the file into size + extra bytes, the extra ones NUL. A missing file is empty
// when missingIsEmpty, else a failure.
bool LoadFile(const char* path, int extra, bool missingIsEmpty, FileBuffer* fb)
{
    errno = 0;
    int size = sw_file_getSize(path);
    if (size < 0) {
        if (!(missingIsEmpty && errno == ENOENT))
            return false;
        size = 0;
    }
    if (static_cast<int64_t>(size) + extra > INT32_MAX)
        return false;
    fb->data = static_cast<char*>(calloc(static_cast<size_t>(size) + static_cast<size_t>(extra), 1));
    if (fb->data == nullptr)
        return false;
    fb->size = size;
    return size == 0 || sw_file_load(path, "rb", fb->data, size) == size;
}

// Offset of the section's first occurrence in the loaded text, 0 without a section,
// -1 when it does not occur.
int SectionOffset(const FileBuffer& fb, const char* section)
{
    if (section == nullptr)
        return 0;
    const char* at = xstrcasestr(fb.data, "left", section);
    return at ? static_cast<int>(at - fb.data) : -1;
}

int WriteFile(const char* path, const char* data, int64_t length)
{
    return sw_file_update(path, "wb", data, static_cast<int>(length)) == length ? 1 : 0;
}

}  // namespace

extern "C" {

int sw_str_findField(const char* buffer, int length, char separator, const char* name, const char* value,
                     int* start, int* equal, int* end)
{
    const char sep = CheckSearch(buffer, length, separator, name, value);
    Field f{};
    if (sep == 0 || !Find(buffer, length, sep, name, value, &f))
        return 0;
    if (start)
        *start = f.start;
    if (equal)
        *equal = f.equal;
    if (end)
        *end = f.end;
    return 1;
}

char* sw_str_getFieldValue(const char* buffer, int length, char separator, const char* name, char* value,
                           int capacity)
{
    const char sep = CheckSearch(buffer, length, separator, name, nullptr);
    Field f{};
    if (sep == 0 || name == nullptr || !Find(buffer, length, sep, name, nullptr, &f))
        return nullptr;
    return CopyTrimmed(buffer, f.equal + 1, f.end, value, capacity);
}

char* sw_str_getFieldName(const char* buffer, int length, char separator, char* name, int capacity,
                          const char* value)
{
    const char sep = CheckSearch(buffer, length, separator, nullptr, value);
    Field f{};
    if (sep == 0 || value == nullptr || !Find(buffer, length, sep, nullptr, value, &f))
        return nullptr;
    return CopyTrimmed(buffer, f.start, f.equal, name, capacity);
}

int sw_str_setField(char* buffer, int length, char separator, const char* name, const char* value, int mode,
                    int append, int* delta)
{
    if (name == nullptr || value == nullptr || (mode != 0 && mode != 1))
        return 0;
    const char sep = CheckSearch(buffer, length, separator, name, value);
    if (sep == 0)
        return 0;
    const int textEnd = TextEnd(buffer, length);
    const int64_t spare = SpareRoom(buffer, length);
    const size_t nameLen = strlen(name);
    const size_t valueLen = strlen(value);
    const int64_t newLen = static_cast<int64_t>(nameLen) + static_cast<int64_t>(valueLen) + 1;

    Field f{};
    int at;
    int64_t grow;
    if (Find(buffer, length, sep, mode == 0 ? name : nullptr, mode == 1 ? value : nullptr, &f)) {
        // The old record keeps its line end: "\r\n" stays when '\n' separates.
        int spanEnd = f.bySeparator ? f.end : textEnd;
        if (f.bySeparator && sep == '\n' && spanEnd > f.start && buffer[spanEnd - 1] == '\r')
            --spanEnd;
        grow = newLen - (spanEnd - f.start);
        if (grow > spare)
            return 0;
        const int shift = static_cast<int>(grow);
        memmove(buffer + spanEnd + shift, buffer + spanEnd, static_cast<size_t>(textEnd - spanEnd));
        if (shift < 0)
            memset(buffer + textEnd + shift, 0, static_cast<size_t>(-shift));
        at = f.start;
    } else {
        if (append != 1 || spare <= 1)
            return 0;
        const char* lineEnd = "";
        if (textEnd > 0 && buffer[textEnd - 1] != sep)
            lineEnd = (sep == '\n') ? "\r\n" : nullptr;
        const size_t lineLen = lineEnd == nullptr ? 1 : strlen(lineEnd);
        grow = static_cast<int64_t>(lineLen) + newLen;
        if (grow > spare)
            return 0;
        at = textEnd;
        if (lineEnd == nullptr)
            buffer[at] = sep;
        else
            memcpy(buffer + at, lineEnd, lineLen);
        at += static_cast<int>(lineLen);
    }
    memcpy(buffer + at, name, nameLen);
    buffer[at + nameLen] = '=';
    memcpy(buffer + at + nameLen + 1, value, valueLen);
    if (delta)
        *delta = static_cast<int>(grow);
    return 1;
}

int sw_str_setFieldValue(char* buffer, int length, char separator, const char* name, const char* value,
                         int append, int* delta)
{
    return sw_str_setField(buffer, length, separator, name, value, 0, append, delta);
}

int sw_str_setFieldName(char* buffer, int length, char separator, const char* name, const char* value,
                        int append, int* delta)
{
    return sw_str_setField(buffer, length, separator, name, value, 1, append, delta);
}

int sw_str_delField(char* buffer, int length, char separator, const char* name, const char* value, int* delta)
{
    const char sep = CheckSearch(buffer, length, separator, name, value);
    if (sep == 0)
        return 0;
    Field f{};
    if (!Find(buffer, length, sep, name, value, &f))
        return 1;
    const int textEnd = TextEnd(buffer, length);
    const int removeEnd = f.bySeparator ? f.end + 1 : f.end;
    const int removed = removeEnd - f.start;
    memmove(buffer + f.start, buffer + removeEnd, static_cast<size_t>(textEnd - removeEnd));
    memset(buffer + textEnd - removed, 0, static_cast<size_t>(removed));
    if (delta)
        *delta = -removed;
    return 1;
}

int sw_str_delFieldByName(char* buffer, int length, char separator, const char* name, int* delta)
{
    if (name == nullptr)
        return 0;
    return sw_str_delField(buffer, length, separator, name, nullptr, delta);
}

int sw_str_delFieldByValue(char* buffer, int length, char separator, const char* value, int* delta)
{
    if (value == nullptr)
        return 0;
    return sw_str_delField(buffer, length, separator, nullptr, value, delta);
}

char* sw_file_getCfgString(const char* path, const char* section, const char* mode, char* name, char* value,
                           int capacity)
{
    if (path == nullptr || mode == nullptr || name == nullptr || value == nullptr || capacity <= 0)
        return nullptr;
    FileBuffer fb;
    if (!LoadFile(path, 1, false, &fb) || fb.size == 0)
        return nullptr;
    const int from = SectionOffset(fb, section);
    if (from < 0)
        return nullptr;
    const char* area = fb.data + from;
    const int areaLen = fb.size - from;
    if (xstrcasecmp(mode, "GetFieldName") == 0)
        return sw_str_getFieldName(area, areaLen, '\n', name, capacity, value);
    if (xstrcasecmp(mode, "GetFieldValue") == 0)
        return sw_str_getFieldValue(area, areaLen, '\n', name, value, capacity);
    return nullptr;
}

int sw_file_setCfgString(const char* path, const char* section, const char* mode, const char* name,
                         const char* value, int append)
{
    if (path == nullptr || mode == nullptr || name == nullptr || value == nullptr)
        return 0;
    const bool byName = xstrcasecmp(mode, "SetFieldValue") == 0;
    if (!byName && xstrcasecmp(mode, "SetFieldName") != 0)
        return 0;
    if (strlen(name) + strlen(value) > kMaxNameValue)
        return 0;
    FileBuffer fb;
    if (!LoadFile(path, kFileSpare, true, &fb))
        return 0;
    const int total = fb.size + kFileSpare;
    int from = SectionOffset(fb, section);
    int header = 0;
    if (from < 0) {
        if (append != 1 || strlen(section) > kMaxSection)
            return 0;
        // Written into the spare room; the records' search starts at the new header.
        // Its terminator lands on a spare byte that is NUL already.
        header = snprintf(fb.data + fb.size, kFileSpare, "\r\n%s\r\n", section);
        from = fb.size;
    }
    int grow = 0;
    const int ok = sw_str_setField(fb.data + from, total - from, '\n', name, value, byName ? 0 : 1, append, &grow);
    const int64_t length = static_cast<int64_t>(fb.size) + header + grow;
    // The set stays within its area, so this holds; checked because the length comes
    // from three separate figures and fwrite would read past the buffer otherwise.
    if (!ok || length > total)
        return 0;
    return WriteFile(path, fb.data, length);
}

int sw_file_delCfgString(const char* path, const char* section, const char* mode, const char* name,
                         const char* value)
{
    if (path == nullptr || mode == nullptr || (name == nullptr && value == nullptr))
        return 0;
    errno = 0;
    const int size = sw_file_getSize(path);
    if (size < 0)
        return 0;
    if (size == 0)
        return 1;
    FileBuffer fb;
    if (!LoadFile(path, 1, false, &fb))
        return 0;
    const int from = SectionOffset(fb, section);
    if (from < 0)
        return 1;
    char* area = fb.data + from;
    const int areaLen = fb.size - from;
    int grow = 0;
    int ok;
    if (xstrcasecmp(mode, "DelFieldByName") == 0)
        ok = sw_str_delFieldByName(area, areaLen, '\n', name, &grow);
    else if (xstrcasecmp(mode, "DelFieldByValue") == 0)
        ok = sw_str_delFieldByValue(area, areaLen, '\n', value, &grow);
    else
        ok = 0;
    if (!ok)
        return 0;
    return WriteFile(path, fb.data, static_cast<int64_t>(fb.size) + grow);
}

}  // extern "C"
