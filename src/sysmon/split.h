// White-space splitting and number reading over kernel text lines, without copies: what the
// sampler's readers share. Covered through src/sysmon/test/sysmon_test.cpp.
#pragma once

#include <charconv>
#include <cstdint>
#include <string_view>

namespace sysmon {

inline bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The pieces of a text between runs of white space, one at a time.
struct Pieces {
    std::string_view rest;
    explicit Pieces(std::string_view t) : rest(t) {}
    bool next(std::string_view& out) {
        size_t i = 0;
        while (i < rest.size() && is_blank(rest[i])) ++i;
        if (i == rest.size()) return false;
        size_t j = i;
        while (j < rest.size() && !is_blank(rest[j])) ++j;
        out = rest.substr(i, j - i);
        rest = rest.substr(j);
        return true;
    }
};

// A whole unsigned decimal piece; false (v unchanged) when it is not one.
inline bool to_u64(std::string_view s, uint64_t& v) {
    auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    return r.ec == std::errc() && r.ptr == s.data() + s.size() && !s.empty();
}
inline bool to_i64(std::string_view s, int64_t& v) {
    auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    return r.ec == std::errc() && r.ptr == s.data() + s.size() && !s.empty();
}
// A signed decimal piece, 0 when it does not parse.
inline int64_t to_i64(std::string_view s) {
    int64_t v = 0;
    return to_i64(s, v) ? v : 0;
}

} // namespace sysmon
