// Shell patterns and pathname expansion: the iterative matcher of the POSIX forms, the bracket
// expressions both matchers share, the recursive matcher of the extended forms with its step
// cap, and the folder walk that turns a field into the sorted paths it matches. Patterns match
// byte by byte, and the classes are ASCII's; only the extended matcher's `?` takes a whole
// UTF-8 character.
// Entry points: glob_match, ext_match, has_extglob, glob_expand, sh_path, char_len.
// Covered by tools/sh/test/glob_test.cpp.
#include <algorithm>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tools/sh/expand.h"

namespace kivosh {

namespace {

// Calls of the extended matcher for one top-level match; past it the answer is "no match",
// which bounds the worst case of nested stars and groups.
constexpr int64_t kMax_Ext_Steps = 1000000;
// Nesting of the extended matcher's calls (repeated groups recurse once per occurrence):
// deeper matches answer "no match" like the step cap, instead of overflowing the stack.
constexpr int kMax_Ext_Depth = 2000;

bool quoted_at(std::string_view mask, size_t i) {
    return !mask.empty() && (static_cast<unsigned char>(mask[i]) & Exp_Quoted);
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

// A backslash the expander left unquoted (it came from an expansion, or the pattern has no
// mask) quotes the next byte when that byte is not quoted itself; before a quoted byte, and as
// the last byte, it is an ordinary byte.
bool escapes_next(std::string_view pat, std::string_view mask, size_t i, size_t end) {
    return pat[i] == '\\' && !quoted_at(mask, i) && i + 1 < end && !quoted_at(mask, i + 1);
}

// Bytes from 128 up belong to no class.
bool class_match(std::string_view name, unsigned char c) {
    bool upper = c >= 'A' && c <= 'Z', low = c >= 'a' && c <= 'z', digit = c >= '0' && c <= '9';
    if (name == "alpha") return upper || low;
    if (name == "digit") return digit;
    if (name == "alnum") return upper || low || digit;
    if (name == "upper") return upper;
    if (name == "lower") return low;
    if (name == "space") return (c >= 9 && c <= 13) || c == 32;
    if (name == "blank") return c == ' ' || c == '\t';
    if (name == "punct") return c >= 33 && c <= 126 && !upper && !low && !digit;
    if (name == "print") return c >= 32 && c <= 126;
    if (name == "graph") return c >= 33 && c <= 126;
    if (name == "cntrl") return c <= 31 || c == 127;
    if (name == "xdigit") return digit || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    return false;
}

} // namespace

size_t char_len(std::string_view text, size_t pos) {
    unsigned char c = static_cast<unsigned char>(text[pos]);
    size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
    if (pos + len > text.size()) return 1;
    for (size_t k = 1; k < len; ++k)
        if ((static_cast<unsigned char>(text[pos + k]) & 0xC0) != 0x80) return 1;
    return len;
}

Bracket_Result glob_bracket(std::string_view pat, std::string_view mask, size_t open,
                            unsigned char c) {
    Bracket_Result r;
    size_t i = open + 1;
    size_t n = pat.size();
    // Quoted bytes are members like any other: a quoted `!` does not negate, a quoted `-` makes
    // no range, a quoted `]` does not close and a quoted `[` opens no class.
    bool negate = false;
    if (i < n && (pat[i] == '!' || pat[i] == '^') && !quoted_at(mask, i)) {
        negate = true;
        ++i;
    }
    if (i >= n) return r;
    bool matched = false;
    bool first = true;
    while (true) {
        if (i >= n) return r; // no closing bracket
        char p = pat[i];
        if (p == ']' && !first && !quoted_at(mask, i)) break;
        first = false;
        unsigned char member;
        if (escapes_next(pat, mask, i, n)) {
            member = static_cast<unsigned char>(pat[i + 1]);
            i += 2;
        } else if (p == '[' && i + 1 < n && pat[i + 1] == ':' && !quoted_at(mask, i)) {
            size_t close = pat.find(":]", i + 2);
            if (close != std::string_view::npos) {
                if (class_match(pat.substr(i + 2, close - i - 2), c)) matched = true;
                i = close + 2;
                continue;
            }
            member = '[';
            ++i;
        } else {
            member = static_cast<unsigned char>(p);
            ++i;
        }
        if (i + 1 < n && pat[i] == '-' && !quoted_at(mask, i) &&
            (pat[i + 1] != ']' || quoted_at(mask, i + 1))) {
            if (member <= c && c <= static_cast<unsigned char>(pat[i + 1])) matched = true;
            i += 2;
            continue;
        }
        if (member == c) matched = true;
    }
    r.valid = true;
    r.matched = matched != negate;
    r.end = i + 1;
    return r;
}

bool glob_match(std::string_view pat, std::string_view mask, std::string_view text) {
    size_t p = 0, t = 0;
    size_t star_p = std::string_view::npos, star_t = 0;
    size_t np = pat.size(), nt = text.size();
    for (;;) {
        bool fail = false;
        if (p < np) {
            char c = pat[p];
            if (quoted_at(mask, p)) {
                if (t < nt && text[t] == c) {
                    ++p;
                    ++t;
                    continue;
                }
                fail = true;
            } else if (c == '*') {
                while (p < np && pat[p] == '*' && !quoted_at(mask, p)) ++p;
                star_p = p;
                star_t = t;
                continue;
            } else if (c == '?') {
                if (t < nt) {
                    ++p;
                    ++t;
                    continue;
                }
                fail = true;
            } else if (c == '[') {
                if (t >= nt) {
                    fail = true;
                } else {
                    Bracket_Result b =
                        glob_bracket(pat, mask, p, static_cast<unsigned char>(text[t]));
                    if (b.valid) {
                        if (b.matched) {
                            p = b.end;
                            ++t;
                            continue;
                        }
                        fail = true;
                    } else if (text[t] == '[') {
                        ++p;
                        ++t;
                        continue;
                    } else {
                        fail = true;
                    }
                }
            } else if (escapes_next(pat, mask, p, np)) {
                if (t < nt && text[t] == pat[p + 1]) {
                    p += 2;
                    ++t;
                    continue;
                }
                fail = true;
            } else {
                if (t < nt && text[t] == c) {
                    ++p;
                    ++t;
                    continue;
                }
                fail = true;
            }
        } else {
            if (t == nt) return true;
            fail = true;
        }
        if (fail) {
            // The last star takes one more byte.
            if (star_p == std::string_view::npos || star_t >= nt) return false;
            t = ++star_t;
            p = star_p;
        }
    }
}

// ---- the extended matcher ----

namespace {

struct Ext_Matcher {
    std::string_view pattern;
    std::string_view mask;
    bool nocase = false;
    bool ksh = false;
    int64_t steps = 0;
    int depth = 0;
};

struct Depth_Guard {
    Ext_Matcher& m;
    explicit Depth_Guard(Ext_Matcher& x) : m(x) { ++m.depth; }
    ~Depth_Guard() { --m.depth; }
    bool too_deep() {
        if (m.depth <= kMax_Ext_Depth) return false;
        m.steps = kMax_Ext_Steps + 1; // the whole match gives up
        return true;
    }
};

bool ext_run(Ext_Matcher& m, size_t from, size_t to, std::string_view text, size_t pos);

// The `)` matching the `(` at open, or npos.
size_t group_end(const Ext_Matcher& m, size_t open, size_t to) {
    int depth = 0;
    for (size_t i = open; i < to; ++i) {
        if (quoted_at(m.mask, i)) continue;
        char c = m.pattern[i];
        if (escapes_next(m.pattern, m.mask, i, to)) {
            ++i;
            continue;
        }
        if (c == '(') ++depth;
        else if (c == ')' && --depth == 0) return i;
    }
    return std::string_view::npos;
}

std::vector<std::pair<size_t, size_t>> alternatives(const Ext_Matcher& m, size_t open,
                                                    size_t close) {
    std::vector<std::pair<size_t, size_t>> out;
    int depth = 0;
    size_t start = open + 1;
    for (size_t i = open + 1; i < close; ++i) {
        if (quoted_at(m.mask, i)) continue;
        char c = m.pattern[i];
        if (escapes_next(m.pattern, m.mask, i, close)) {
            ++i;
            continue;
        }
        if (c == '(') ++depth;
        else if (c == ')') --depth;
        else if (c == '|' && depth == 0) {
            out.emplace_back(start, i);
            start = i + 1;
        }
    }
    out.emplace_back(start, close);
    return out;
}

// Some alternative matches exactly text[a..b).
bool some_alt(Ext_Matcher& m, const std::vector<std::pair<size_t, size_t>>& alts,
              std::string_view text, size_t a, size_t b) {
    std::string_view span = text.substr(0, b);
    for (auto& [s, e] : alts)
        if (ext_run(m, s, e, span, a)) return true;
    return false;
}

bool op_match(Ext_Matcher& m, char op, size_t open, size_t close, size_t to, std::string_view text,
              size_t pos) {
    Depth_Guard guard(m);
    if (guard.too_deep() || m.steps > kMax_Ext_Steps) return false;
    auto alts = alternatives(m, open, close);
    size_t rest = close + 1;
    size_t end = text.size();
    switch (op) {
    case '@':
    case '?':
        if (op == '?' && ext_run(m, rest, to, text, pos)) return true;
        for (size_t e = pos; e <= end && m.steps <= kMax_Ext_Steps; ++e)
            if (some_alt(m, alts, text, pos, e) && ext_run(m, rest, to, text, e)) return true;
        return false;
    case '+':
    case '*':
        if (op == '*' && ext_run(m, rest, to, text, pos)) return true;
        for (size_t e = pos + 1; e <= end && m.steps <= kMax_Ext_Steps; ++e) {
            if (!some_alt(m, alts, text, pos, e)) continue;
            if (ext_run(m, rest, to, text, e)) return true;
            // More occurrences: the same group again from e.
            if (op_match(m, '*', open, close, to, text, e)) return true;
        }
        return false;
    case '!':
        for (size_t e = end + 1; e-- > pos && m.steps <= kMax_Ext_Steps;)
            if (!some_alt(m, alts, text, pos, e) && ext_run(m, rest, to, text, e)) return true;
        return false;
    }
    return false;
}

bool repeat_match(Ext_Matcher& m, int64_t min, int64_t max, int64_t count, size_t open,
                  size_t close, size_t to, std::string_view text, size_t pos) {
    Depth_Guard guard(m);
    if (guard.too_deep() || m.steps > kMax_Ext_Steps) return false;
    if (count >= min && ext_run(m, close + 1, to, text, pos)) return true;
    if (max >= 0 && count >= max) return false;
    auto alts = alternatives(m, open, close);
    for (size_t e = pos + 1; e <= text.size() && m.steps <= kMax_Ext_Steps; ++e)
        if (some_alt(m, alts, text, pos, e) &&
            repeat_match(m, min, max, count + 1, open, close, to, text, e))
            return true;
    return false;
}

// ksh {n,m}(...) at from: the counts and the index of its `(`.
bool count_form(const Ext_Matcher& m, size_t from, size_t to, int64_t* min, int64_t* max,
                size_t* open) {
    size_t i = from + 1;
    size_t start = i;
    while (i < to && ((m.pattern[i] >= '0' && m.pattern[i] <= '9') || m.pattern[i] == ',')) ++i;
    if (i == start || i + 1 >= to || m.pattern[i] != '}' || m.pattern[i + 1] != '(') return false;
    std::string_view counts = m.pattern.substr(start, i - start);
    auto num = [](std::string_view s) {
        int64_t v = 0;
        for (char c : s) v = std::min<int64_t>(v * 10 + (c - '0'), 1 << 30);
        return v;
    };
    size_t comma = counts.find(',');
    if (comma == std::string_view::npos) {
        *min = *max = num(counts);
    } else {
        std::string_view a = counts.substr(0, comma), b = counts.substr(comma + 1);
        *min = a.empty() ? 0 : num(a);
        *max = b.empty() ? -1 : num(b);
    }
    *open = i + 1;
    return true;
}

bool ext_run(Ext_Matcher& m, size_t from, size_t to, std::string_view text, size_t pos) {
    if (++m.steps > kMax_Ext_Steps) return false;
    Depth_Guard guard(m);
    if (guard.too_deep()) return false;
    std::string_view pat = m.pattern;
    while (from < to) {
        char c = pat[from];
        bool q = quoted_at(m.mask, from);
        if (!q && (c == '!' || c == '*' || c == '+' || c == '?' || c == '@') && from + 1 < to &&
            pat[from + 1] == '(') {
            size_t close = group_end(m, from + 1, to);
            if (close != std::string_view::npos)
                return op_match(m, c, from + 1, close, to, text, pos);
        }
        if (!q && c == '{' && m.ksh) {
            int64_t min = 0, max = 0;
            size_t open = 0;
            if (count_form(m, from, to, &min, &max, &open)) {
                size_t close = group_end(m, open, to);
                if (close != std::string_view::npos)
                    return repeat_match(m, min, max, 0, open, close, to, text, pos);
            }
        }
        if (!q && c == '*') {
            // This star is plain (a group after it would have been taken above); so are the
            // stars after it, up to one that opens a group.
            ++from;
            while (from < to && pat[from] == '*' && !quoted_at(m.mask, from) &&
                   !(from + 1 < to && pat[from + 1] == '('))
                ++from;
            if (from >= to) return true;
            for (size_t k = pos; k <= text.size() && m.steps <= kMax_Ext_Steps; ++k)
                if (ext_run(m, from, to, text, k)) return true;
            return false;
        }
        if (pos >= text.size()) return false;
        if (!q && c == '?') {
            pos += char_len(text, pos);
            ++from;
            continue;
        }
        if (!q && c == '[') {
            unsigned char tc = static_cast<unsigned char>(text[pos]);
            std::string_view pat_to = pat.substr(0, to);
            std::string_view mask_to = m.mask.substr(0, std::min(to, m.mask.size()));
            Bracket_Result b = glob_bracket(pat_to, mask_to, from, tc);
            // Without case, a letter's other case is tried too.
            bool letter = (tc | 0x20) >= 'a' && (tc | 0x20) <= 'z';
            if (b.valid && !b.matched && m.nocase && letter)
                b = glob_bracket(pat_to, mask_to, from, static_cast<unsigned char>(tc ^ 0x20));
            if (b.valid) {
                if (!b.matched) return false;
                from = b.end;
                ++pos;
                continue;
            }
        }
        size_t at = from;
        if (escapes_next(pat, m.mask, from, to)) ++at;
        char pc = pat[at], tc = text[pos];
        if (m.nocase ? lower(pc) != lower(tc) : pc != tc) return false;
        from = at + 1;
        ++pos;
    }
    return pos == text.size();
}

} // namespace

bool ext_match(std::string_view pat, std::string_view mask, std::string_view text,
               const Match_Rules& rules) {
    Ext_Matcher m;
    m.pattern = pat;
    m.mask = mask;
    m.nocase = rules.nocase;
    m.ksh = rules.ksh;
    return ext_run(m, 0, pat.size(), text, 0);
}

bool has_extglob(std::string_view pat, std::string_view mask, bool ksh) {
    for (size_t i = 0; i + 1 < pat.size(); ++i) {
        if (quoted_at(mask, i)) continue;
        char c = pat[i];
        if ((c == '!' || c == '*' || c == '+' || c == '?' || c == '@') && pat[i + 1] == '(')
            return true;
        if (ksh && c == '}' && pat[i + 1] == '(') {
            size_t open = pat.rfind('{', i);
            if (open == std::string_view::npos || open + 1 == i) continue;
            bool ok = true;
            for (size_t k = open + 1; k < i && ok; ++k)
                ok = (pat[k] >= '0' && pat[k] <= '9') || pat[k] == ',';
            if (ok) return true;
        }
    }
    return false;
}

bool pattern_match(Shell& sh, std::string_view pat, std::string_view mask, std::string_view text,
                   bool nocase) {
    if (bash_rules(sh) && (nocase || has_extglob(pat, mask, ksh_rules(sh))))
        return ext_match(pat, mask, text, Match_Rules{true, ksh_rules(sh), nocase});
    return glob_match(pat, mask, text);
}

// ---- pathname expansion ----

std::string sh_path(const Shell& sh, std::string_view path) {
    if (!sh.copy.is_copy || path.empty() || path[0] == '/' || sh.dir.pwd.empty())
        return std::string(path);
    std::string out(sh.dir.pwd.view());
    if (out.back() != '/') out += '/';
    out.append(path);
    return out;
}

namespace {

std::vector<std::string> list_dir(const std::string& path) {
    std::vector<std::string> names;
    DIR* d = opendir(path.c_str());
    if (!d) return names;
    while (struct dirent* e = readdir(d)) names.emplace_back(e->d_name);
    closedir(d);
    return names;
}

bool is_dir(const std::string& p) {
    struct stat st;
    return stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

struct Segment {
    std::string text, flags;
};

struct Walk {
    Shell& sh;
    std::vector<Segment> segs;
    std::vector<std::string>& out;
};

bool segment_is_pattern(const Shell& sh, const Segment& s) {
    if (has_glob_chars(s.text, s.flags)) return true;
    return bash_rules(sh) && shopt_on(sh, Shopt::Extglob) &&
           has_extglob(s.text, s.flags, ksh_rules(sh));
}

std::string join(const std::string& folder, std::string_view name) {
    if (folder.empty()) return std::string(name);
    if (folder.back() == '/') return folder + std::string(name);
    return folder + "/" + std::string(name);
}

bool name_matches(Shell& sh, const Segment& s, const std::string& name) {
    if (bash_rules(sh)) {
        bool nocase = shopt_on(sh, Shopt::Nocaseglob);
        if (nocase || has_extglob(s.text, s.flags, ksh_rules(sh)))
            return ext_match(s.text, s.flags, name, Match_Rules{true, ksh_rules(sh), nocase});
    }
    return glob_match(s.text, s.flags, name);
}

void glob_walk(Walk& w, const std::string& folder, size_t seg);

void globstar_walk(Walk& w, const std::string& folder, size_t seg) {
    Shell& sh = w.sh;
    bool dotglob = shopt_on(sh, Shopt::Dotglob);
    bool last = seg + 1 == w.segs.size();
    std::vector<std::string> folders{folder};
    for (size_t k = 0; k < folders.size(); ++k) {
        std::string f = folders[k];
        for (const std::string& name : list_dir(sh_path(sh, f.empty() ? "." : f))) {
            if (name == "." || name == "..") continue;
            if (name[0] == '.' && !dotglob) continue;
            std::string path = join(f, name);
            if (last) w.out.push_back(path);
            struct stat st;
            std::string real = sh_path(sh, path);
            if (lstat(real.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) folders.push_back(path);
        }
    }
    if (!last) {
        for (const std::string& f : folders) glob_walk(w, f, seg + 1);
    } else if (!folder.empty()) {
        w.out.push_back(folder.back() == '/' ? folder : folder + "/");
    }
}

void glob_walk(Walk& w, const std::string& folder, size_t seg) {
    Shell& sh = w.sh;
    if (seg == w.segs.size()) {
        w.out.push_back(folder);
        return;
    }
    const Segment& s = w.segs[seg];
    bool last = seg + 1 == w.segs.size();
    if (bash_rules(sh) && shopt_on(sh, Shopt::Globstar) && s.text == "**" &&
        !(static_cast<unsigned char>(s.flags[0]) & Exp_Quoted)) {
        globstar_walk(w, folder, seg);
        return;
    }
    if (segment_is_pattern(sh, s)) {
        bool dot_ok = s.text[0] == '.' || (bash_rules(sh) && shopt_on(sh, Shopt::Dotglob));
        for (const std::string& name : list_dir(sh_path(sh, folder.empty() ? "." : folder))) {
            if (name == "." || name == "..") continue;
            if (name[0] == '.' && !dot_ok) continue;
            if (!name_matches(sh, s, name)) continue;
            std::string path = join(folder, name);
            if (last) w.out.push_back(path);
            else if (is_dir(sh_path(sh, path))) glob_walk(w, path, seg + 1);
        }
        return;
    }
    std::string path = join(folder, s.text);
    std::string real = sh_path(sh, path);
    if (!last) {
        if (is_dir(real)) glob_walk(w, path, seg + 1);
        return;
    }
    struct stat st;
    if (access(real.c_str(), F_OK) == 0 || (lstat(real.c_str(), &st) == 0 && S_ISLNK(st.st_mode)))
        w.out.push_back(path);
}

} // namespace

namespace {

bool is_pattern(const Shell& sh, std::string_view text, std::string_view flags) {
    return !sh.opt.noglob &&
           (has_glob_chars(text, flags) || (bash_rules(sh) && shopt_on(sh, Shopt::Extglob) &&
                                            has_extglob(text, flags, ksh_rules(sh))));
}

} // namespace

bool glob_expand_field(Shell& sh, std::string&& text, std::string_view flags,
                       std::vector<std::string>& out) {
    if (is_pattern(sh, text, flags)) return glob_expand(sh, text, flags, out);
    out.push_back(std::move(text));
    return true;
}

bool glob_expand(Shell& sh, std::string_view text, std::string_view flags,
                 std::vector<std::string>& out) {
    if (!is_pattern(sh, text, flags)) {
        out.emplace_back(text);
        return true;
    }
    std::vector<std::string> found;
    Walk w{sh, {}, found};
    size_t i = 0;
    std::string start;
    if (!text.empty() && text[0] == '/') start = "/";
    while (i < text.size()) {
        while (i < text.size() && text[i] == '/') ++i;
        size_t e = i;
        while (e < text.size() && text[e] != '/') ++e;
        if (e > i)
            w.segs.push_back(
                Segment{std::string(text.substr(i, e - i)), std::string(flags.substr(i, e - i))});
        i = e;
    }
    if (!w.segs.empty()) glob_walk(w, start, 0);
    if (text.back() == '/' && !w.segs.empty()) {
        // A pattern ending in a slash names folders: keep those, with the slash.
        std::vector<std::string> folders;
        for (std::string& f : found)
            if (is_dir(sh_path(sh, f))) folders.push_back(f.back() == '/' ? f : f + "/");
        found.swap(folders);
    }
    if (!found.empty()) {
        std::sort(found.begin(), found.end(), [](const std::string& a, const std::string& b) {
            return std::string_view(a) < std::string_view(b); // unsigned byte order
        });
        for (std::string& f : found) out.push_back(std::move(f));
        return true;
    }
    if (bash_rules(sh) && shopt_on(sh, Shopt::Nullglob)) return true;
    if (bash_rules(sh) && shopt_on(sh, Shopt::Failglob)) {
        shell_error(sh, "no match: %.*s", int(text.size()), text.data());
        sh.flow.expand_error = true;
        sh.status = 1;
        sh.flow.ctl = Ctl_Abandon;
        return false;
    }
    out.emplace_back(text);
    return true;
}

} // namespace kivosh
