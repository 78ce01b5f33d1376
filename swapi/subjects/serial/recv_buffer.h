// The receive buffer's rules, in one place for the port and the in-memory ports of
// the driver tests and benchmarks. Bytes are only ever appended behind the received
// ones, so every byte after them is zero and they read as a terminated text.
#pragma once

#include <cstdint>
#include <cstring>

namespace serialbuf {

// Empties the buffer. Only the received bytes need zeroing: the rest is zero already,
// and a line every 100 ms would otherwise zero 64 KiB each time.
inline void Clear(uint8_t* bytes, int32_t* count) {
    if (*count > 0) std::memset(bytes, 0, static_cast<size_t>(*count));
    *count = 0;
}

// Makes room in a full buffer of `size` bytes for one more: the oldest byte goes and the
// freed last slot is zero again, like every byte after the received ones.
inline void DropOldest(uint8_t* bytes, int32_t size, int32_t* count) {
    std::memmove(bytes, bytes + 1, static_cast<size_t>(size - 1));
    bytes[size - 1] = 0;
    *count = size - 1;
}

}  // namespace serialbuf
