/*
 * Formats printf-style into a std::string: Vsprintf tries a 512-byte stack buffer, and only longer
 * output is formatted again into an exactly sized string; Sprintf wraps it for variadic callers.
 */
#include "baseapp/strfmt.h"

#include <cstdio>

namespace baseapp {

std::string Vsprintf(const char* fmt, va_list ap) {
    char small[512];
    va_list again;
    // The first vsnprintf consumes ap, so the second pass needs this copy.
    va_copy(again, ap);
    int n = std::vsnprintf(small, sizeof small, fmt, ap);
    if (n < 0) {
        va_end(again);
        // A formatting error returns the format text itself, unformatted.
        return fmt;
    }
    if (static_cast<size_t>(n) < sizeof small) {
        va_end(again);
        return std::string(small, static_cast<size_t>(n));
    }
    std::string big(static_cast<size_t>(n) + 1, '\0');
    std::vsnprintf(big.data(), big.size(), fmt, again);
    va_end(again);
    big.resize(static_cast<size_t>(n));
    return big;
}

std::string Sprintf(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::string s = Vsprintf(fmt, ap);
    va_end(ap);
    return s;
}

}  // namespace baseapp
