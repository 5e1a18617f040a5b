// env's -S splitter. See env_split.h.
#include "tools/cmd/kt/lib/env_split.h"

#include <cstdlib>

namespace kt {

namespace {

// Splits a string into words in one left-to-right pass, keeping an open mark apart from the text
// of the word being built, so that an empty quoted word still counts. Quotes, escapes and variable
// values add to the open word; an unquoted blank, \_ or \c, or the end of the string, closes it
// through flush. A malformed string ends the pass with a message and no words.
struct Splitter {
    std::vector<std::string> words;
    std::string current;
    bool open = false;
    void flush() {
        if (open) words.push_back(current);
        current.clear();
        open = false;
    }
    void add(char c) {
        current.push_back(c);
        open = true;
    }
};

bool is_blank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool name_char(char c, bool first) {
    return c == '_' || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') || (!first && c >= '0' && c <= '9');
}

Split_Result failed(std::string message) {
    Split_Result r;
    r.message = std::move(message);
    return r;
}

} // namespace

Split_Result env_split_string(std::string_view t) {
    Splitter s;
    bool single = false, dbl = false;
    for (size_t i = 0; i < t.size(); i++) {
        char c = t[i];
        if (single) {
            // Inside single quotes a backslash escapes just itself and the single quote; before
            // other characters it stays in the word, and $ and # are plain text.
            if (c == '\\' && i + 1 < t.size() && (t[i + 1] == '\\' || t[i + 1] == '\'')) {
                s.add(t[++i]);
            } else if (c == '\'') {
                single = false;
            } else {
                s.add(c);
            }
            continue;
        }
        if (c == '\'' && !dbl) {
            single = true;
            // Opens the word even if nothing follows, so '' yields an empty word instead of being
            // dropped.
            s.open = true;
            continue;
        }
        if (c == '"') {
            dbl = !dbl;
            s.open = true;
            continue;
        }
        if (!dbl && is_blank(c)) {
            s.flush();
            continue;
        }
        // A # starts a comment only where no word is open: a #b keeps just a, while a#b is one
        // word.
        if (!dbl && c == '#' && !s.open) break;
        if (c == '$') {
            size_t close = t.find('}', i);
            bool good = i + 1 < t.size() && t[i + 1] == '{' && close != std::string_view::npos &&
                        close > i + 2;
            for (size_t k = i + 2; good && k < close; k++) good = name_char(t[k], k == i + 2);
            if (!good)
                return failed("only ${VARNAME} expansion is supported, error at: " +
                              std::string(t.substr(i)));
            std::string name(t.substr(i + 2, close - i - 2));
            // An unset or empty variable still opens a word. A value is appended whole, so blanks
            // or quotes in it are not split or read again.
            if (const char* v = std::getenv(name.c_str())) s.current += v;
            s.open = true;
            i = close;
            continue;
        }
        if (c == '\\') {
            if (i + 1 >= t.size()) return failed("invalid backslash at end of string in -S");
            char n = t[++i];
            switch (n) {
            case '"':
            case '#':
            case '$':
            case '\'':
            case '\\': s.add(n); break;
            case 'f': s.add('\f'); break;
            case 'n': s.add('\n'); break;
            case 'r': s.add('\r'); break;
            case 't': s.add('\t'); break;
            case 'v': s.add('\v'); break;
            case '_':
                // Outside double quotes \_ separates words as a blank does; inside them it is a
                // literal space.
                if (dbl) s.add(' ');
                else s.flush();
                break;
            case 'c':
                if (dbl) return failed("'\\c' must not appear in double-quoted -S string");
                s.flush();
                return Split_Result{std::move(s.words), {}};
            default: return failed(std::string("invalid sequence '\\") + n + "' in -S");
            }
            continue;
        }
        s.add(c);
    }
    if (single || dbl) return failed("no terminating quote in -S string");
    s.flush();
    return Split_Result{std::move(s.words), {}};
}

} // namespace kt
