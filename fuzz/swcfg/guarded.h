// Helpers of the key=value fuzz targets: memory with poisoned guard bytes on both
// sides, and C strings cut from the input.
#pragma once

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

namespace fuzzguard {

constexpr size_t kGuard = 32;
constexpr unsigned char kGuardByte = 0xa5;

// A region with poisoned guard bytes on both sides.
class Guarded {
public:
    Guarded(const uint8_t* data, size_t size) : bytes_(size + 2 * kGuard, kGuardByte), size_(size) {
        if (data != nullptr && size > 0) memcpy(bytes_.data() + kGuard, data, size);
        POISON(bytes_.data(), kGuard);
        POISON(bytes_.data() + kGuard + size_, kGuard);
    }
    ~Guarded() { Unpoison(); }
    char* data() { return reinterpret_cast<char*>(bytes_.data() + kGuard); }
    void Unpoison() {
        UNPOISON(bytes_.data(), kGuard);
        UNPOISON(bytes_.data() + kGuard + size_, kGuard);
    }
    void CheckGuards() {
        Unpoison();
        for (size_t i = 0; i < kGuard; ++i)
            if (bytes_[i] != kGuardByte || bytes_[kGuard + size_ + i] != kGuardByte) abort();
    }

private:
    std::vector<unsigned char> bytes_;
    size_t size_;
};

// A C string from the input: stops at the first NUL.
inline std::string Take(const uint8_t*& p, size_t& left, size_t want) {
    const size_t n = want < left ? want : left;
    std::string s(reinterpret_cast<const char*>(p), n);
    p += n;
    left -= n;
    return s.substr(0, strnlen(s.c_str(), s.size()));
}

}  // namespace fuzzguard
