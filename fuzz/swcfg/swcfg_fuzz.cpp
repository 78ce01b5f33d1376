// Input: op, separator, flags, name length, value length, name, value, then the
// buffer (its trailing NUL bytes are its spare room). Checks that no call touches a
// byte outside the buffer or past a destination's capacity, that a failed call leaves
// the buffer as it was, and that a successful one moves the text end by its delta.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "guarded.h"
#include "swapi/swcfg.h"

namespace {

using fuzzguard::Guarded;
using fuzzguard::Take;

int TextEnd(const char* b, int n)
{
    while (n > 0 && b[n - 1] == '\0')
        --n;
    return n;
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
