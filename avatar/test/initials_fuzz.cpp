// Fuzzes the initials of names from other people: whatever the bytes, the initials are 1 to 16
// bytes of well-formed UTF-8 and never run past the buffer.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "avatar/avatar.h"
#include "base/utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    for (size_t capacity : {size_t(1), size_t(3), avatar::initials_capacity}) {
        char buf[avatar::initials_capacity + 1];
        buf[capacity] = '\x7f'; // the byte past the capacity stays untouched
        size_t n = avatar::initials_of(text, buf, capacity);
        if (n > capacity || buf[capacity] != '\x7f') std::abort();
        if (capacity >= 4 && (n == 0 || !base::utf8_valid(std::string_view(buf, n)))) std::abort();
    }
    return 0;
}
