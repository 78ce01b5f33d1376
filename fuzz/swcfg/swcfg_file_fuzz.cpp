// The configuration-file functions on a real file per input (in a tmpfs when there is
// one): sw_file_getCfgString, sw_file_setCfgString and sw_file_delCfgString. Each call
// is checked against the same operation done by the text-buffer functions on an
// in-memory copy of the file, as the file functions are defined: the result, the
// receiving buffer, and the file afterwards (unchanged on failure).
//
// Input: op, flags, name length, value length, section length, name, value, section,
// then the file's content.
#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "guarded.h"
#include "swapi/swcfg.h"
#include "swapi/xutil.h"

namespace {

using fuzzguard::Guarded;
using fuzzguard::Take;

constexpr size_t kSpare = 384;
constexpr size_t kMaxNameValue = 192;
constexpr size_t kMaxSection = 188;

// Mode words in varying case; the last is no mode at all.
constexpr const char* kModes[] = {"GetFieldValue",  "getfieldname",    "SetFieldValue", "SETFIELDNAME",
                                  "DelFieldByName", "delfieldbyvalue", "Bogus"};
enum Mode { kGetValue, kGetName, kSetValue, kSetName, kDelName, kDelValue, kBogus };

void Check(bool ok) {
    if (!ok) abort();
}

constexpr char kDirPrefix[] = "rtu-swcfg-fuzz-";

// libFuzzer may end the process without running exit handlers: the directories of
// runs that are gone are removed at the next start.
void RemoveStaleDirs(const std::string& base) {
    DIR* d = opendir(base.c_str());
    if (d == nullptr) return;
    while (dirent* e = readdir(d)) {
        if (strncmp(e->d_name, kDirPrefix, sizeof kDirPrefix - 1) != 0) continue;
        const long pid = strtol(e->d_name + sizeof kDirPrefix - 1, nullptr, 10);
        if (pid <= 0 || kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
        const std::string dir = base + "/" + e->d_name;
        unlink((dir + "/config.ini").c_str());
        rmdir(dir.c_str());
    }
    closedir(d);
}

// A directory of this process with one file in it.
const std::string& Path() {
    static const std::string path = [] {
        const std::string base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
        RemoveStaleDirs(base);
        const std::string dir = base + "/" + kDirPrefix + std::to_string(getpid());
        mkdir(dir.c_str(), 0700);
        return dir + "/config.ini";
    }();
    return path;
}

void Put(const std::optional<std::string>& content) {
    unlink(Path().c_str());
    if (!content) return;
    FILE* f = fopen(Path().c_str(), "wb");
    Check(f != nullptr);
    Check(fwrite(content->data(), 1, content->size(), f) == content->size());
    Check(fclose(f) == 0);
}

std::optional<std::string> Get() {
    FILE* f = fopen(Path().c_str(), "rb");
    if (f == nullptr) return std::nullopt;
    std::string s;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
    fclose(f);
    return s;
}

// Where the section's first case-insensitive occurrence starts in the text (which
// ends at its first NUL), or -1; 0 without a section.
int SectionAt(const std::vector<char>& text, const char* section) {
    if (section == nullptr) return 0;
    const char* at = xstrcasestr(text.data(), "left", section);
    return at ? static_cast<int>(at - text.data()) : -1;
}

struct Expected {
    int result = 0;
    std::optional<std::string> file;  // the file afterwards
    std::string received;             // what a successful get gives
};

Expected ModelGet(const std::optional<std::string>& file, Mode mode, const char* section, const char* name,
                  const char* value, int capacity) {
    Expected e{0, file, {}};
    if (name == nullptr || value == nullptr || capacity <= 0 || !file || file->empty() || mode > kGetName)
        return e;
    std::vector<char> text(file->begin(), file->end());
    text.push_back('\0');
    const int from = SectionAt(text, section);
    if (from < 0) return e;
    std::vector<char> out(static_cast<size_t>(capacity));
    char* area = text.data() + from;
    const int areaLen = static_cast<int>(file->size()) - from;
    const char* got = mode == kGetValue
                          ? sw_str_getFieldValue(area, areaLen, '\n', name, out.data(), capacity)
                          : sw_str_getFieldName(area, areaLen, '\n', out.data(), capacity, value);
    if (got != nullptr) {
        e.result = 1;
        e.received = out.data();
    }
    return e;
}

Expected ModelSet(const std::optional<std::string>& file, Mode mode, const char* section, const char* name,
                  const char* value, int append) {
    Expected e{0, file, {}};
    if (name == nullptr || value == nullptr || (mode != kSetValue && mode != kSetName) ||
        strlen(name) + strlen(value) > kMaxNameValue)
        return e;
    const size_t size = file ? file->size() : 0;
    std::vector<char> text(size + kSpare, '\0');
    if (file) memcpy(text.data(), file->data(), size);
    int from = SectionAt(text, section);
    size_t header = 0;
    if (from < 0) {
        if (append != 1 || strlen(section) > kMaxSection) return e;
        const std::string h = std::string("\r\n") + section + "\r\n";
        memcpy(text.data() + size, h.data(), h.size());
        header = h.size();
        from = static_cast<int>(size);
    }
    int delta = 0;
    if (!sw_str_setField(text.data() + from, static_cast<int>(text.size()) - from, '\n', name, value,
                         mode == kSetValue ? 0 : 1, append, &delta))
        return e;
    e.result = 1;
    e.file = std::string(text.data(), size + header + static_cast<size_t>(delta));
    return e;
}

Expected ModelDel(const std::optional<std::string>& file, Mode mode, const char* section, const char* name,
                  const char* value) {
    Expected e{0, file, {}};
    if (!file || (name == nullptr && value == nullptr)) return e;
    if (file->empty()) {
        e.result = 1;
        return e;
    }
    std::vector<char> text(file->begin(), file->end());
    text.push_back('\0');
    const int from = SectionAt(text, section);
    if (from < 0) {
        e.result = 1;
        return e;
    }
    char* area = text.data() + from;
    const int areaLen = static_cast<int>(file->size()) - from;
    int delta = 0;
    int ok = 0;
    if (mode == kDelName)
        ok = sw_str_delFieldByName(area, areaLen, '\n', name, &delta);
    else if (mode == kDelValue)
        ok = sw_str_delFieldByValue(area, areaLen, '\n', value, &delta);
    if (!ok) return e;
    e.result = 1;
    e.file = std::string(text.data(), static_cast<size_t>(static_cast<int>(file->size()) + delta));
    return e;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 5) return 0;
    const uint8_t op = data[0];
    const uint8_t flags = data[1];
    const uint8_t* p = data + 5;
    size_t left = size - 5;
    const std::string nameText = Take(p, left, data[2] % 48);
    const std::string valueText = Take(p, left, data[3] % 48);
    const std::string sectionText = Take(p, left, data[4] % 48);
    const Mode mode = static_cast<Mode>(op % 7);
    const int kind = (op / 7) % 3;  // which function: get, set, delete
    const char* name = (flags & 0x01) ? nullptr : nameText.c_str();
    const char* value = (flags & 0x02) ? nullptr : valueText.c_str();
    const char* section = (flags & 0x04) ? nullptr : sectionText.c_str();
    const int append = (flags & 0x08) ? 1 : ((flags & 0x10) ? 2 : 0);
    const int capacity = (flags >> 6) == 3 ? 64 : (flags >> 6) * 3;  // 0, 3, 6 or 64
    std::optional<std::string> before;
    if (!(flags & 0x20)) before = std::string(reinterpret_cast<const char*>(p), left);
    Put(before);

    Expected want;
    int result = 0;
    std::string received;
    if (kind == 0) {
        // The receiving buffer also holds the other text, as the callers pass it.
        Guarded nameBuf(reinterpret_cast<const uint8_t*>(nameText.c_str()), nameText.size() + 1);
        Guarded valueBuf(reinterpret_cast<const uint8_t*>(valueText.c_str()), valueText.size() + 1);
        Guarded dest(nullptr, static_cast<size_t>(capacity));
        char* n = name ? (mode == kGetName ? dest.data() : nameBuf.data()) : nullptr;
        char* v = value ? (mode == kGetName ? valueBuf.data() : dest.data()) : nullptr;
        want = ModelGet(before, mode, section, name, value, capacity);
        const char* got = sw_file_getCfgString(Path().c_str(), section, kModes[mode], n, v, capacity);
        dest.CheckGuards();
        nameBuf.CheckGuards();
        valueBuf.CheckGuards();
        result = got != nullptr;
        if (got) {
            Check(got == (mode == kGetName ? n : v));
            received = got;
        }
    } else if (kind == 1) {
        want = ModelSet(before, mode, section, name, value, append);
        result = sw_file_setCfgString(Path().c_str(), section, kModes[mode], name, value, append);
    } else {
        want = ModelDel(before, mode, section, name, value);
        result = sw_file_delCfgString(Path().c_str(), section, kModes[mode], name, value);
    }
    Check(result == want.result);
    Check(received == want.received);
    Check(Get() == want.file);
    return 0;
}
