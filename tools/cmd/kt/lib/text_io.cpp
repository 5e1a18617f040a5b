// Quoting, JSON literals, texts shown safely, colour and width. Covered by
// tools/cmd/test/text_io_test.cpp.
#include "tools/cmd/kt/lib/text_io.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include "base/arena.h"
#include "base/json.h"
#include "base/utf8.h"
#include "tools/cmd/kt/lib/common.h"
#include "tools/cmd/kt/lib/out.h"

namespace kt {

namespace {

// Turns raw names and strings into forms fit for messages and terminals, and settles whether
// output is coloured and how wide it is. Both quoting functions first scan the text, then pick the
// lightest form that fits: quotes around it, or shell $'...' pieces for bytes that need escapes.
// They build the result in a local string and return a copy from the scratch arena, so it outlives
// the call but not the arena's contents. The colour and width decisions read the environment
// through the tool's context and ask the terminal through its output descriptor.
constexpr char esc_letters[] = "abtnvfr"; // bytes 7 to 13

// Takes an unsigned char because a plain char above 127 may be negative and would then pass for a
// control byte.
bool is_control(unsigned char c) { return c < 32 || c == 127; }

// Writes three digits even for small values, so a digit following in the text cannot join the
// escape: byte 27 gives \033.
void add_octal(std::string& out, unsigned char c) {
    out.push_back('\\');
    out.push_back(char('0' + (c >> 6)));
    out.push_back(char('0' + ((c >> 3) & 7)));
    out.push_back(char('0' + (c & 7)));
}

std::string_view keep(const std::string& s) { return base::arena_copy(base::scratch(), s); }

// Whether a text holding a single quote may stand in double quotes when pasted back into a
// shell: not when it holds a byte that means something there ($ ` \ " and history's !).
bool double_quote_safe(std::string_view t) {
    return t.find_first_of("$`\\\"!") == std::string_view::npos;
}

} // namespace

std::string_view quote(std::string_view t) {
    bool ctrl = false, squote = false;
    for (unsigned char c : t) {
        if (is_control(c)) ctrl = true;
        if (c == '\'') squote = true;
    }
    std::string out;
    if (!ctrl && !squote) {
        out.append("'").append(t).append("'");
        return keep(out);
    }
    if (!ctrl) {
        out.append("\"").append(t).append("\"");
        return keep(out);
    }
    // Each control byte closes the quotes, stands in its own $'...' and reopens them: a, newline,
    // b becomes 'a'$'\n''b'.
    out.push_back('\'');
    for (unsigned char c : t) {
        if (c == '\'') {
            out.append("'\\''");
        } else if (c >= 7 && c <= 13) {
            out.append("'$'\\").push_back(esc_letters[c - 7]);
            out.append("''");
        } else if (is_control(c)) {
            out.append("'$'");
            add_octal(out, c);
            out.append("''");
        } else {
            out.push_back(char(c));
        }
    }
    out.push_back('\'');
    return keep(out);
}

std::string_view quotef(Tool_Ctx& cx, std::string_view t) {
    if (t.empty()) return keep("''");
    bool utf8 = locale_is_utf8(cx);
    const auto* p = reinterpret_cast<const uint8_t*>(t.data());
    size_t n = t.size();
    // Per byte: 0 safe, 1 needs quoting, 2 needs escaping; well-formed UTF-8 runs are safe.
    std::string cls(n, 0);
    bool need_quote = false, need_escape = false, squote = false;
    for (size_t i = 0; i < n;) {
        unsigned char c = p[i];
        if (c >= 128) {
            if (utf8) {
                base::Utf8_Decoded d = base::utf8_decode(p + i, n - i);
                if (d.valid) {
                    i += d.len;
                    continue;
                }
            }
            // Marks a single byte, so decoding resumes at the very next one. Outside a UTF-8
            // locale both bytes of é land here and the name shows as ''$'\303\251'.
            cls[i++] = 2;
            need_escape = true;
            continue;
        }
        if (is_control(c)) {
            cls[i++] = 2;
            need_escape = true;
            continue;
        }
        switch (c) {
        case ' ':
        case '!':
        case '"':
        case '$':
        case '&':
        case '(':
        case ')':
        case '*':
        case ':':
        case ';':
        case '<':
        case '=':
        case '>':
        case '?':
        case '[':
        case '\\':
        case '^':
        case '`':
        case '|': need_quote = true; break;
        case '#':
        case '~':
            // These two matter to a shell only at the start of a word, so a#b stays bare.
            if (i == 0) need_quote = true;
            break;
        case '\'':
            need_quote = true;
            squote = true;
            break;
        default: break;
        }
        i++;
    }
    if (!need_quote && !need_escape) return base::arena_copy(base::scratch(), t);
    // it's becomes "it's", while it's $5 falls through to 'it'\''s $5', since $ would expand in
    // double quotes.
    if (!need_escape && squote && double_quote_safe(t)) {
        std::string out = "\"";
        out.append(t).push_back('"');
        return keep(out);
    }
    std::string out = "'";
    bool escaping = false;
    for (size_t i = 0; i < n;) {
        unsigned char c = p[i];
        if (cls[i] == 2) {
            // Neighbouring escaped bytes share one $'...' run, unlike in quote: two newlines
            // between a and b give 'a'$'\n\n''b'.
            if (!escaping) {
                out.append("'$'");
                escaping = true;
            }
            if (c >= 7 && c <= 13) {
                out.push_back('\\');
                out.push_back(esc_letters[c - 7]);
            } else {
                add_octal(out, c);
            }
            i++;
            continue;
        }
        if (escaping) {
            out.append("''");
            escaping = false;
        }
        size_t len = 1;
        // A high byte not marked 2 began a valid sequence in the first pass, so decoding it again
        // gives the same length and the whole character is copied at once.
        if (c >= 128) len = base::utf8_decode(p + i, n - i).len;
        if (c == '\'') out.append("'\\''");
        else out.append(t.substr(i, len));
        i += len;
    }
    // Closes whichever quote is open, plain or $'...', so a text ending in an escape needs no
    // reopening.
    out.push_back('\'');
    return keep(out);
}

std::string shown_text(std::string_view text) {
    std::string s(text);
    for (char& c : s)
        if ((unsigned char)c < 32 || c == 127) c = '?';
    return s;
}

void json_put_string(Tool_Ctx& cx, std::string_view t) {
    std::string text;
    base::json_quote(text, t, base::Json_Bytes_As_Is | base::Json_Cr_As_Code);
    out_bytes(cx, text);
}

bool stdout_is_tty(Tool_Ctx& cx) { return cx.out.fd >= 0 && isatty(cx.out.fd); }
bool stdin_is_tty(Tool_Ctx& cx) { return cx.in.fd >= 0 && isatty(cx.in.fd); }

bool colour_enabled(Tool_Ctx& cx, Colour_When when) {
    switch (when) {
    case Colour_When::Never: return false;
    case Colour_When::Always: return true;
    case Colour_When::Auto: {
        if (!stdout_is_tty(cx)) return false;
        auto no_colour = run_lookup_env(cx, "NO_COLOR");
        if (no_colour && !no_colour->empty()) return false;
        auto term = run_lookup_env(cx, "TERM");
        // An unset TERM still allows colour; only the exact value "dumb" turns it off.
        return !(term && *term == "dumb");
    }
    }
    return false;
}

int term_columns(Tool_Ctx& cx) {
    // COLUMNS wins over the terminal's own size, even when output is not a terminal. An empty
    // value, 0 or 80x is passed over and the terminal is asked instead.
    if (auto cols = run_lookup_env(cx, "COLUMNS"); cols && !cols->empty()) {
        long v = 0;
        bool ok = true;
        for (char c : *cols) {
            if (c < '0' || c > '9' || v > 1000000000) { // too long to be a width: ignored
                ok = false;
                break;
            }
            v = v * 10 + (c - '0');
        }
        if (ok && v >= 1) return int(v);
    }
    if (cx.out.fd >= 0) {
        winsize ws{};
        // A terminal may report zero columns when its size was never set, which counts as 80.
        if (ioctl(cx.out.fd, TIOCGWINSZ, &ws) == 0) return ws.ws_col ? ws.ws_col : 80;
    }
    return 80;
}

} // namespace kt
