// The published position's texts: a number written as "%.6f" writes it, without the C
// library's printf, whose exact decimal arithmetic was most of a publishing line's cost.
#pragma once

#include <cstddef>

namespace air530z {

// Writes `value` into `out` exactly as snprintf(out, size, "%.6f", value) does, and
// returns what snprintf returns.
int FormatFixed6(char* out, std::size_t size, double value);

}  // namespace air530z
