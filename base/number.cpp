// Whole numbers with base prefixes and separators, and plain decimal ones.
#include "base/number.h"

namespace base {

namespace {

// `spelled`: the base prefixes and "_" of parse_int; without it decimal digits only.
Result<int64_t, Number_Error> read_whole(std::string_view t, bool spelled) {
    size_t i = 0;
    bool neg = false;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) neg = t[i++] == '-';
    unsigned radix = 10;
    // A prefix counts only with more text after it; "0x" alone is refused either way, as
    // neither "x" nor an empty digit run is a number.
    if (spelled && t.size() - i > 2 && t[i] == '0') {
        switch (t[i + 1]) {
        case 'b': radix = 2; break;
        case 'o': radix = 8; break;
        case 'd': radix = 10; break;
        case 'z': radix = 12; break;
        case 'x': radix = 16; break;
        default: radix = 0;
        }
        if (radix) i += 2;
        else radix = 10;
    }
    // The largest magnitude of the sign: 2^63 for a negative number, 2^63 - 1 otherwise.
    const uint64_t limit = neg ? uint64_t(1) << 63 : (uint64_t(1) << 63) - 1;
    uint64_t v = 0;
    bool digits = false, too_large = false;
    for (; i < t.size(); ++i) {
        char c = t[i];
        if (c == '_' && spelled) continue;
        unsigned d;
        if (c >= '0' && c <= '9') d = unsigned(c - '0');
        else if (c >= 'a' && c <= 'z') d = unsigned(c - 'a' + 10);
        else if (c >= 'A' && c <= 'Z') d = unsigned(c - 'A' + 10);
        else return err(Number_Error::Not_A_Number);
        if (d >= radix) return err(Number_Error::Not_A_Number);
        digits = true;
        // Keep reading past an overflow: "1e99" must still be refused as not a number.
        if (too_large || v > (limit - d) / radix) too_large = true;
        else v = v * radix + d;
    }
    if (!digits) return err(Number_Error::Not_A_Number);
    if (too_large) return err(Number_Error::Out_Of_Range);
    return neg ? int64_t(0 - v) : int64_t(v);
}

} // namespace

Result<int64_t, Number_Error> parse_int(std::string_view t) { return read_whole(t, true); }
Result<int64_t, Number_Error> parse_decimal(std::string_view t) { return read_whole(t, false); }

} // namespace base
