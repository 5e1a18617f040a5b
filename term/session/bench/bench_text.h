// What the scroll-back search benchmarks share: a session whose scroll-back holds a text as a
// split's would (its budget, lines ended by CR LF), a text repeated in whole lines to a count,
// and the count `grep -c` gives over the same text in a file. Used by
// term/session/bench/find_bench.cpp and src/app/find/bench/find_bar_bench.cpp.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "term/session/session.h"

namespace term_bench {

// A bare 120 x 40 session holding the text (lines ended by LF) in its scroll-back, with the
// split's budget; *line_count the text's lines. Freed with term::session_free.
inline term::Session* session_holding(const std::string& text, int64_t* line_count) {
    int64_t count = 0;
    for (char ch : text) count += ch == '\n';
    term::Session_Config c;
    c.bare = true;
    c.cols = 120;
    c.rows = 40;
    c.scrollback_lines = count + 100;
    term::Session* s = term::session_start(c).session;
    term::sb_set_limits(s->terminal.scrollback, count + 100, 32 << 20); // the split's budget
    std::string crlf;
    crlf.reserve(text.size() + (size_t)count);
    for (char ch : text) {
        if (ch == '\n') crlf += "\r\n";
        else crlf.push_back(ch);
    }
    term::parse(*s, crlf);
    *line_count = count;
    return s;
}

// The text's whole lines over and over until there are `lines` of them.
inline std::string repeat_lines(const std::string& all, int64_t lines) {
    std::string text;
    int64_t n = 0;
    while (n < lines && !all.empty()) {
        for (size_t at = 0; at < all.size() && n < lines; ++n) {
            size_t nl = all.find('\n', at);
            if (nl == std::string::npos) break;
            text.append(all, at, nl + 1 - at);
            at = nl + 1;
        }
    }
    return text;
}

// What `grep -c ARGS PATH` prints, or -1.
inline long long grep_count(const std::string& path, const std::string& args) {
    std::string cmd = "grep -c " + args + " " + path;
    FILE* p = popen(cmd.c_str(), "r");
    long long n = -1;
    if (p && std::fscanf(p, "%lld", &n) != 1) n = -1;
    if (p) pclose(p);
    return n;
}

} // namespace term_bench
