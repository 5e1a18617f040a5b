// printf into a std::string, for messages built outside a scratch arena.
#pragma once

#include <cstdarg>
#include <string>

namespace base {

std::string str_printf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string str_vprintf(const char* fmt, va_list ap);

} // namespace base
