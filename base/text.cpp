// printf into a std::string (see text.h): one vsnprintf into a stack buffer, which holds most
// messages, and only for a longer text a second one, from a copy of the arguments, into a
// string of the exact size. Covered by base/test/text_test.cpp.
#include "base/text.h"

#include <cstdio>

namespace base {

std::string str_vprintf(const char* fmt, va_list ap) {
    va_list again;
    va_copy(again, ap);
    char small[256];
    int n = std::vsnprintf(small, sizeof small, fmt, ap);
    std::string out;
    if (n >= 0 && (size_t)n < sizeof small) {
        out.assign(small, (size_t)n);
    } else if (n >= 0) {
        out.resize((size_t)n);
        std::vsnprintf(out.data(), (size_t)n + 1, fmt, again);
    }
    va_end(again);
    return out;
}

std::string str_printf(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::string s = str_vprintf(fmt, ap);
    va_end(ap);
    return s;
}

} // namespace base
