// printf-style formatting into a std::string.
#pragma once

#include <cstdarg>
#include <string>

namespace baseapp {

std::string Sprintf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string Vsprintf(const char* fmt, va_list ap);

}  // namespace baseapp
