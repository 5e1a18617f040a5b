// Base64 encoder and the one decoding loop behind every mode.
#include "base/base64.h"

#include <algorithm>

namespace base {

namespace {

constexpr char standard_symbols[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char url_symbols[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// The value of a symbol, -1 outside the alphabets asked for.
int symbol_value(unsigned char c, bool url_too) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+' || (url_too && c == '-')) return 62;
    if (c == '/' || (url_too && c == '_')) return 63;
    return -1;
}

bool space(unsigned char c) { return c == '\t' || c == '\n' || c == '\r' || c == ' '; }

Err<Base64_Error> fail(Decode_Error why, size_t at) { return Err<Base64_Error>{{why, at}}; }

} // namespace

void base64_encode(std::string& out, std::string_view bytes, Base64_Alphabet alphabet) {
    const bool url = alphabet == Base64_Alphabet::Url;
    const char* sym = url ? url_symbols : standard_symbols;
    const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
    size_t n = bytes.size(), i = 0;
    out.reserve(out.size() + (n + 2) / 3 * 4);
    for (; i + 3 <= n; i += 3) {
        uint32_t w = uint32_t(p[i]) << 16 | uint32_t(p[i + 1]) << 8 | p[i + 2];
        char q[4] = {sym[w >> 18], sym[(w >> 12) & 63], sym[(w >> 6) & 63], sym[w & 63]};
        out.append(q, 4);
    }
    if (size_t rest = n - i) {
        uint32_t w = uint32_t(p[i]) << 16 | (rest == 2 ? uint32_t(p[i + 1]) << 8 : 0);
        out += sym[w >> 18];
        out += sym[(w >> 12) & 63];
        if (rest == 2) out += sym[(w >> 6) & 63];
        if (!url) out.append(3 - rest, '=');
    }
}

std::string base64_encode(std::string_view bytes, Base64_Alphabet alphabet) {
    std::string out;
    base64_encode(out, bytes, alphabet);
    return out;
}

Result<size_t, Base64_Error> base64_decode(std::string_view text, Base64_Mode mode, uint8_t* out,
                                           size_t cap) {
    const bool strict = mode == Base64_Mode::Strict;
    const bool pad_anywhere = mode == Base64_Mode::Padding_Anywhere;
    size_t end = text.size();
    if (strict) {
        // Padding: at most two "=" at the very end, completing the last group of four.
        size_t pad = 0;
        while (end > 0 && text[end - 1] == '=') --end, ++pad;
        if (pad > 2 || (pad > 0 && (end + pad) % 4 != 0)) return fail(Decode_Error::Bad_Data, end);
    }
    uint32_t acc = 0;
    int symbols = 0; // in the current group of four
    size_t n = 0;
    for (size_t i = 0; i < end; ++i) {
        auto c = (unsigned char)text[i];
        int v = symbol_value(c, !strict && !pad_anywhere);
        if (v < 0) {
            if (mode == Base64_Mode::Skip_Junk || (pad_anywhere && c == '=') ||
                (!strict && !pad_anywhere && (space(c) || c == '=')))
                continue;
            return fail(Decode_Error::Bad_Data, i);
        }
        acc = acc << 6 | uint32_t(v);
        if (++symbols < 2) continue;
        // Every symbol after the first of a group completes one more byte.
        if (n == cap) {
            if (mode == Base64_Mode::Skip_Junk) return n;
            return fail(Decode_Error::Too_Large, i);
        }
        out[n++] = uint8_t(acc >> (2 * (4 - symbols)));
        if (symbols == 4) symbols = 0, acc = 0;
    }
    if (symbols == 1 && (strict || mode == Base64_Mode::Loose))
        return fail(Decode_Error::Truncated, end);
    return n;
}

Result<void, Base64_Error> base64_decode(std::string& out, std::string_view text, Base64_Mode mode,
                                         size_t max_out) {
    size_t old = out.size();
    size_t cap = std::min(base64_decoded_max(text.size()), max_out);
    out.resize(old + cap);
    auto n = base64_decode(text, mode, reinterpret_cast<uint8_t*>(out.data() + old), cap);
    if (!n) {
        out.resize(old);
        return Err<Base64_Error>{n.error()};
    }
    out.resize(old + *n);
    return {};
}

} // namespace base
