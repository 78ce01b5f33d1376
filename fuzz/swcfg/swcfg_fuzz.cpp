// Input: op, separator, flags, name length, value length, name, value, then the
// buffer (its trailing NUL bytes are its spare room). Checks that no call touches a
// byte outside the buffer or past a destination's capacity, that a failed call leaves
// the buffer as it was, and that a successful one moves the text end by its delta.
#include "swapi/swcfg.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#include <sanitizer/asan_interface.h>
#define POISON(p, n) ASAN_POISON_MEMORY_REGION(p, n)
#define UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION(p, n)
#endif
#endif
#ifndef POISON
#define POISON(p, n) ((void)(p), (void)(n))
#define UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace {

constexpr size_t kGuard = 32;
constexpr unsigned char kGuardByte = 0xa5;

// A region with poisoned guard bytes on both sides.
class Guarded {
public:
    Guarded(const uint8_t* data, size_t size) : bytes_(size + 2 * kGuard, kGuardByte), size_(size)
    {
        if (data != nullptr && size > 0)
            memcpy(bytes_.data() + kGuard, data, size);
        POISON(bytes_.data(), kGuard);
        POISON(bytes_.data() + kGuard + size_, kGuard);
    }
    ~Guarded() { Unpoison(); }
    char* data() { return reinterpret_cast<char*>(bytes_.data() + kGuard); }
    void Unpoison()
    {
        UNPOISON(bytes_.data(), kGuard);
        UNPOISON(bytes_.data() + kGuard + size_, kGuard);
    }
    void CheckGuards()
    {
        Unpoison();
        for (size_t i = 0; i < kGuard; ++i)
            if (bytes_[i] != kGuardByte || bytes_[kGuard + size_ + i] != kGuardByte)
                abort();
    }

private:
    std::vector<unsigned char> bytes_;
    size_t size_;
};

int TextEnd(const char* b, int n)
{
    while (n > 0 && b[n - 1] == '\0')
        --n;
    return n;
}

// A C string from the input: stops at the first NUL.
std::string Take(const uint8_t*& p, size_t& left, size_t want)
{
    const size_t n = want < left ? want : left;
    std::string s(reinterpret_cast<const char*>(p), n);
    p += n;
    left -= n;
    return s.substr(0, strnlen(s.c_str(), s.size()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 5)
        return 0;
    const uint8_t op = data[0] % 9;
    const char sep = static_cast<char>(data[1]);
    const uint8_t flags = data[2];
    const uint8_t p3 = data[3], p4 = data[4];
    const uint8_t* p = data + 5;
    size_t left = size - 5;
    const std::string nameText = Take(p, left, p3 % 32);
    const std::string valueText = Take(p, left, p4 % 32);
    const char* name = (flags & 0x10) ? nullptr : nameText.c_str();
    const char* value = (flags & 0x20) ? nullptr : valueText.c_str();
    const int append = (flags & 0x01) ? 1 : ((flags & 0x02) ? 2 : 0);
    const int capacity = flags >> 6 == 3 ? 64 : (flags >> 6) * 3;  // 0, 3, 6 or 64

    const int length = static_cast<int>(left);
    Guarded buf(p, left);
    const std::vector<char> before(buf.data(), buf.data() + length);
    const int endBefore = TextEnd(before.data(), length);
    Guarded dest(nullptr, static_cast<size_t>(capacity));

    int delta = 0x7eadbeef;
    int result = 0;
    bool mutating = true;
    switch (op) {
    case 0: {
        int s = 0, e = 0, q = 0;
        result = sw_str_findField(buf.data(), length, sep, name, value, &s, &q, &e);
        if (result == 1 && !(0 <= s && s <= q && q < e && e <= length))
            abort();
        mutating = false;
        break;
    }
    case 1:
        result = sw_str_getFieldValue(buf.data(), length, sep, name, dest.data(), capacity) != nullptr;
        mutating = false;
        break;
    case 2:
        result = sw_str_getFieldName(buf.data(), length, sep, dest.data(), capacity, value) != nullptr;
        mutating = false;
        break;
    case 3: result = sw_str_setFieldValue(buf.data(), length, sep, name, value, append, &delta); break;
    case 4: result = sw_str_setFieldName(buf.data(), length, sep, name, value, append, &delta); break;
    case 5: result = sw_str_setField(buf.data(), length, sep, name, value, flags & 0x03, append, &delta); break;
    case 6: result = sw_str_delFieldByName(buf.data(), length, sep, name, &delta); break;
    case 7: result = sw_str_delFieldByValue(buf.data(), length, sep, value, &delta); break;
    default: result = sw_str_delField(buf.data(), length, sep, name, value, &delta); break;
    }
    buf.CheckGuards();
    dest.CheckGuards();

    const bool changed = length > 0 && memcmp(before.data(), buf.data(), static_cast<size_t>(length)) != 0;
    if (!mutating || result == 0) {
        if (changed)
            abort();  // a reader or a failed call changed the buffer
        return 0;
    }
    if (delta == 0x7eadbeef) {
        if (changed)
            abort();  // a delete that found nothing must not change anything
        return 0;
    }
    if (TextEnd(buf.data(), length) != endBefore + delta)
        abort();
    return 0;
}
