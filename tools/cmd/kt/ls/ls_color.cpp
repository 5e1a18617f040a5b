// Colours and hyperlinks of ls. Covered by tools/cmd/test/ls_test.cpp.
#include "tools/cmd/kt/ls/ls_color.h"

#include <cstring>
#include <optional>

#include "base/text_rows.h"
#include "base/utf8.h"
#include "regex/unicode.h"
#include "tools/cmd/kt/lib/out.h"
#include "tools/cmd/kt/lib/text_io.h"

namespace kt {

// Fields not set here stay empty, and colour_is_set counts an empty one as unset. With mh empty,
// for example, entry_colour passes over the test for several links. Joined in the order lc,
// colour, rc, the texts make a terminal escape: ESC, then [01;34m for a directory.
Ls_Colours default_colours() {
    Ls_Colours t;
    t.lc = "\x1b[";
    t.rc = "m";
    t.rs = "0";
    t.di = "01;34";
    t.ln = "01;36";
    t.pi = "33";
    t.so = "01;35";
    t.bd = "01;33";
    t.cd = "01;33";
    t.ex = "01;32";
    t.do_ = "01;35";
    t.su = "37;41";
    t.sg = "30;43";
    t.st = "37;44";
    t.ow = "34;42";
    t.tw = "30;42";
    return t;
}

// Stops at the first terminator that is not escaped and leaves it unread, with its index in next,
// so the caller decides what must follow. A backslash or caret at the end of the value clears ok;
// the text decoded up to there stays in the result.
Funky funky(std::string_view v, size_t i, bool equals_ends) {
    Funky r{{}, true, i};
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    while (i < v.size()) {
        char c = v[i];
        // With equals_ends off, '=' is ordinary text, so a colour may contain one while a pattern
        // has to write it as \=.
        if (c == ':' || (equals_ends && c == '=')) break;
        if (c == '\\') {
            if (++i == v.size()) {
                r.ok = false;
                break;
            }
            char e = v[i++];
            switch (e) {
            case 'a': r.text.push_back(7); break;
            case 'b': r.text.push_back(8); break;
            case 'e':
            case 'E': r.text.push_back(27); break;
            case 'f': r.text.push_back(12); break;
            case 'n': r.text.push_back(10); break;
            case 'r': r.text.push_back(13); break;
            case 't': r.text.push_back(9); break;
            case 'v': r.text.push_back(11); break;
            case '?': r.text.push_back(127); break;
            case '_': r.text.push_back(' '); break;
            case 'x':
            case 'X': {
                // Takes at most two hex digits, so \x414 gives 'A' followed by a plain '4'. With
                // no digit at all the result is a zero byte.
                int v2 = 0;
                for (int k = 0; k < 2 && i < v.size() && hex(v[i]) >= 0; k++)
                    v2 = v2 * 16 + hex(v[i++]);
                r.text.push_back(char(v2));
                break;
            }
            default:
                if (e >= '0' && e <= '7') {
                    // The first digit is already consumed, so two more make the usual three: \033
                    // gives 27. The mask matters for values over 255, as \777 would be 511 and
                    // becomes 255.
                    int v8 = e - '0';
                    for (int k = 0; k < 2 && i < v.size() && v[i] >= '0' && v[i] <= '7'; k++)
                        v8 = v8 * 8 + (v[i++] - '0');
                    r.text.push_back(char(v8 & 255));
                } else {
                    r.text.push_back(e);
                }
            }
            continue;
        }
        if (c == '^') {
            if (++i == v.size()) {
                r.ok = false;
                break;
            }
            char e = v[i++];
            // Caret notation keeps the low five bits: ^[ is 0x5B and gives 27, and both ^A and ^a
            // give 1. Since 127 does not fit that scheme, ^? has its own case.
            if (e == '?') r.text.push_back(127);
            else if ((e >= 0x40 && e <= 0x5F) || (e >= 'a' && e <= 'z'))
                r.text.push_back(char(e & 31));
            else {
                r.ok = false;
                break;
            }
            continue;
        }
        r.text.push_back(c);
        i++;
    }
    r.next = i;
    return r;
}

// The codes 0 and 00 only reset the terminal, so they count as no colour. This is how a user
// switches off one test in entry_colour, such as su=0, and lets the next one decide.
bool colour_is_set(std::string_view c) { return !(c.empty() || c == "0" || c == "00"); }

// Each entry is read as a key of two characters or a pattern after '*', then '=', then a colour
// decoded by funky. Entries are stored as they are read, so after a false return t holds the ones
// before the error, and ext may have patterns whose folds were not made.
bool parse_ls_colors(Tool_Ctx& cx, std::string_view v, Ls_Colours& t) {
    struct Key {
        const char* name;
        std::string Ls_Colours::*field;
    };
    // Maps a key to the field it fills. The keys ec and ln are handled apart from this table
    // because they also set a flag.
    static constexpr Key keys_source[] = {
        {"lc", &Ls_Colours::lc}, {"rc", &Ls_Colours::rc},  {"rs", &Ls_Colours::rs},
        {"no", &Ls_Colours::no}, {"fi", &Ls_Colours::fi},  {"di", &Ls_Colours::di},
        {"pi", &Ls_Colours::pi}, {"so", &Ls_Colours::so},  {"bd", &Ls_Colours::bd},
        {"cd", &Ls_Colours::cd}, {"mi", &Ls_Colours::mi},  {"or", &Ls_Colours::or_},
        {"ex", &Ls_Colours::ex}, {"do", &Ls_Colours::do_}, {"su", &Ls_Colours::su},
        {"sg", &Ls_Colours::sg}, {"st", &Ls_Colours::st},  {"ow", &Ls_Colours::ow},
        {"tw", &Ls_Colours::tw}, {"ca", &Ls_Colours::ca},  {"mh", &Ls_Colours::mh},
        {"cl", &Ls_Colours::cl},
    };
    static constexpr auto keys = base::text_rows<keys_source, &Key::name>();
    // Returns false so that a failing branch can report and leave in one statement.
    auto unknown = [&](std::string_view key) {
        err_write(cx, std::string(cx.prog) + ": unrecognized prefix: " + std::string(quote(key)) +
                          "\n");
        return false;
    };
    size_t i = 0;
    for (;;) {
        // Skips one separator, either the ':' where the previous colour stopped or one that opens
        // the value. A value that ends in ':' therefore finishes the loop without an error.
        if (i < v.size() && v[i] == ':') i++;
        if (i >= v.size()) break;
        std::string key, pattern;
        bool is_pattern = v[i] == '*';
        size_t at;
        if (is_pattern) {
            // Decoding starts after the '*', so the stored pattern is the bare suffix: *.jpg is
            // kept as .jpg, which entry_colour compares with the end of the name.
            Funky f = funky(v, i + 1, true);
            if (!f.ok) return false;
            pattern = f.text;
            at = f.next;
        } else {
            if (i + 1 >= v.size()) return false;
            key = std::string(v.substr(i, 2));
            at = i + 2;
        }
        if (at >= v.size() || v[at] != '=') return false;
        Funky colour = funky(v, at + 1, false);
        // A wrongly escaped colour is reported under its key, in the same words as an unknown key;
        // a pattern's colour fails without a message.
        if (!colour.ok) return is_pattern ? false : unknown(key);
        if (is_pattern) {
            t.ext.emplace_back(pattern, colour.text);
        } else if (key == "ec") {
            t.ec = colour.text;
            t.ec_set = true;
        } else if (key == "ln") {
            // The word target is a request, not a colour code, so it sets the flag and empties ln.
            // A later ln entry with a real colour clears the flag again.
            t.ln_target = colour.text == "target";
            t.ln = t.ln_target ? std::string() : colour.text;
        } else {
            std::optional<Key> k;
            for (const Key& c : keys)
                if (key == c.name) k = c;
            if (!k) return unknown(key);
            t.*(k->field) = colour.text;
        }
        i = colour.next;
        if (i >= v.size()) break;
    }
    // Has to come after the last pattern is stored, because each fold is compared with all the
    // others.
    fold_patterns(t);
    return true;
}

// Tries the cheap tests in turn: a telling substring, a full name, a known prefix, then the
// console form with its size. Thus xterm-256color passes on the substring, screen.linux on the
// prefix, and dumb passes none.
bool term_has_colours(std::string_view term) {
    if (term.empty()) return false;
    if (term.find("color") != std::string_view::npos ||
        term.find("direct") != std::string_view::npos)
        return true;
    static constexpr std::string_view names_source[] = {
        "Eterm",   "ansi",  "cons25", "console", "cygwin", "dtterm", "hurd",       "jfbterm",
        "konsole", "kterm", "linux",  "linux-c", "mlterm", "st",     "terminator", "vt100"};
    static constexpr auto names = base::text_rows<names_source, base::whole_row>();
    for (std::string_view n : names)
        if (term == n) return true;
    for (std::string_view p : {"gnome", "putty", "rxvt", "screen", "tmux", "xterm"})
        if (term.substr(0, p.size()) == p) return true;
    // con<digits>x<digits>
    if (term.substr(0, 3) == "con") {
        // Both numbers need at least one digit and the name must end after the second, so con80x25
        // is accepted while con80 and con80x25-m are not.
        size_t i = 3, d1 = 0, d2 = 0;
        while (i < term.size() && term[i] >= '0' && term[i] <= '9') i++, d1++;
        if (d1 && i < term.size() && term[i] == 'x') {
            i++;
            while (i < term.size() && term[i] >= '0' && term[i] <= '9') i++, d2++;
            if (d2 && i == term.size()) return true;
        }
    }
    return false;
}

namespace {

// Extension patterns also compare without case: each character is taken by its simple case
// fold (so *.jpg colours A.JPG, and *.ÄRZ colours x.ärz); a byte that starts no valid UTF-8
// character stands for itself and equals no character.
std::u32string folded(std::string_view s) {
    // One past the last code point, so a stray byte 0xFF becomes 0x1100FF, a value that no decoded
    // character can have.
    constexpr char32_t Lone_Byte = 0x110000;
    std::u32string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        base::Utf8_Decoded d = base::utf8_decode(s, i);
        if (!d.valid) {
            out.push_back(Lone_Byte + (unsigned char)s[i++]);
            continue;
        }
        out.push_back(char32_t(regex::fold(int32_t(d.cp))));
        i += d.len;
    }
    return out;
}

template <class Text>
bool ends_with(const Text& s, const Text& suffix) {
    // The length test comes first because the subtraction is unsigned and would wrap for a suffix
    // longer than the text.
    return s.size() >= suffix.size() &&
           s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

} // namespace

// Rebuilds both lists from nothing, so it can run again after ext changes. With .jpg and .JPG both
// given, neither is alone: each colours its own spelling, and a.Jpg matches neither of them. Two
// entries with the same text do not disturb each other.
void fold_patterns(Ls_Colours& t) {
    const size_t n = t.ext.size();
    t.ext_fold.resize(n);
    for (size_t k = 0; k < n; k++) t.ext_fold[k] = folded(t.ext[k].first);
    t.ext_fold_alone.assign(n, true);
    for (size_t k = 0; k < n; k++)
        for (size_t j = 0; j < n && t.ext_fold_alone[k]; j++)
            if (t.ext_fold[j] == t.ext_fold[k] && t.ext[j].first != t.ext[k].first)
                t.ext_fold_alone[k] = false;
}

// The result is a view into t and lasts only as long as that table and its strings. Within a kind,
// the first test that applies and has a colour set wins.
std::string_view entry_colour(const Ls_Colours& t, std::string_view name, File_Kind kind,
                              uint32_t mode, int64_t links, bool target_ok) {
    switch (kind) {
    case File_Kind::Regular: {
        if ((mode & 04000) && colour_is_set(t.su)) return t.su;
        if ((mode & 02000) && colour_is_set(t.sg)) return t.sg;
        if ((mode & 0111) && colour_is_set(t.ex)) return t.ex;
        if (links > 1 && colour_is_set(t.mh)) return t.mh;
        // Runs backwards so that the later of two matching patterns wins. An exact match anywhere
        // in the list beats a match that ignores case, which is why the folded comparison waits
        // for a loop of its own.
        for (size_t k = t.ext.size(); k-- > 0;)
            if (ends_with(name, std::string_view(t.ext[k].first))) return t.ext[k].second;
        // Spares the decoding and folding of the name when there is no pattern to compare it with.
        if (t.ext.empty()) return t.fi;
        const std::u32string fname = folded(name);
        for (size_t k = t.ext.size(); k-- > 0;)
            if (t.ext_fold_alone[k] && ends_with(fname, t.ext_fold[k])) return t.ext[k].second;
        return t.fi;
    }
    case File_Kind::Directory:
        // The combined case of sticky and writable by others goes first, since the two tests below
        // would each accept it. If tw is unset, such a directory falls through to ow and then to
        // st.
        if ((mode & 01000) && (mode & 02) && colour_is_set(t.tw)) return t.tw;
        if ((mode & 02) && colour_is_set(t.ow)) return t.ow;
        if ((mode & 01000) && colour_is_set(t.st)) return t.st;
        return t.di;
    case File_Kind::Symlink:
        // With ln=target a broken link gets or_ even when that is empty or 0; otherwise an unset
        // or_ leaves the link with ln.
        if (!target_ok && (t.ln_target || colour_is_set(t.or_))) return t.or_;
        return t.ln;
    case File_Kind::Fifo: return t.pi;
    case File_Kind::Socket: return t.so;
    case File_Kind::Char_Device: return t.cd;
    case File_Kind::Block_Device: return t.bd;
    default: return t.or_;
    }
}

// Works on bytes, so each byte of a multi-byte character is encoded by itself: a space becomes %20
// and ä becomes %c3%a4. The slash stays as it is, which keeps the path's structure.
void pct_path(std::string& out, std::string_view path) {
    static constexpr char hex[] = "0123456789abcdef";
    // The byte must be unsigned, or c >> 4 would give a negative index for values from 0x80 up.
    for (unsigned char c : path) {
        bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                     c == '-' || c == '.' || c == '/' || c == '_' || c == '~';
        if (plain) out.push_back(char(c));
        else {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
        }
    }
}

std::string hyper_url(std::string_view host, std::string_view folder, std::string_view name) {
    std::string u = "file://";
    u.append(host);
    pct_path(u, folder);
    if (!name.empty()) {
        // Adds the separator unless the folder already ends in one: folder / and name a give /a,
        // and folder /x y gives /x%20y/a.
        if (folder.empty() || folder.back() != '/') u.push_back('/');
        pct_path(u, name);
    }
    return u;
}

} // namespace kt
