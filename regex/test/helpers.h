// Small helpers shared by the regex tests: an owning compiled pattern with its matcher, and
// text forms of matches that failures print readably.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "regex/regex.h"

namespace regex_test {

inline regex::Regex_Options opts(uint8_t syntax = 0, uint16_t flags = 0) {
    regex::Regex_Options o;
    o.syntax = regex::Syntax(syntax);
    o.flags = flags;
    return o;
}

// Slots as text: "0-3 1-2 -" (match, then each group; "-" for an unset group).
inline std::string slots_text(const int64_t* s, int64_t n) {
    std::string out;
    char buf[48];
    for (int64_t i = 0; i + 1 < n; i += 2) {
        if (i) out += ' ';
        if (s[i] < 0 || s[i + 1] < 0) {
            out += '-';
        } else {
            snprintf(buf, sizeof buf, "%lld-%lld", (long long)s[i], (long long)s[i + 1]);
            out += buf;
        }
    }
    return out;
}

struct Compiled_Rx {
    regex::Compiled c;
    regex::Matcher m;

    explicit Compiled_Rx(std::string_view pattern, const regex::Regex_Options& o = {}) {
        c = regex::compile(pattern, o);
        if (c.regex) regex::matcher_init(m, c.regex);
    }
    ~Compiled_Rx() {
        regex::matcher_destroy(m);
        regex::destroy(c.regex);
    }
    Compiled_Rx(const Compiled_Rx&) = delete;
    Compiled_Rx& operator=(const Compiled_Rx&) = delete;

    bool ok() const { return c.regex != nullptr; }
    std::string error() const { return std::string(regex::fixed_text(c.error)); }
    int64_t nslots() const { return 2 * (c.regex->ngroups + 1); }

    // The leftmost match at or after start with its groups, or "none".
    std::string find(std::string_view text, int64_t start = 0) {
        std::vector<int64_t> s(size_t(nslots()), -1);
        regex::Find f = regex::find_at(m, text, start, s);
        if (!f.found) return "none";
        return slots_text(s.data(), nslots());
    }
    // Every match from the start, as the tools iterate: after an empty match, one byte on.
    std::string find_all(std::string_view text) {
        std::string out;
        int64_t pos = 0;
        std::vector<int64_t> s(size_t(nslots()), -1);
        while (pos <= int64_t(text.size())) {
            regex::Find f = regex::find_at(m, text, pos, s);
            if (!f.found) break;
            if (!out.empty()) out += ',';
            out += slots_text(s.data(), 2);
            pos = f.end > f.start ? f.end : f.end + 1;
        }
        return out.empty() ? "none" : out;
    }
};

} // namespace regex_test
