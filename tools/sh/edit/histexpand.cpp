// `!` history expansion: event designators pick an entry, word designators some of its words,
// modifiers change them; "^old^new" is a substitution on the previous command. Also the
// splitter of command lines into history words. Covered by tools/sh/edit/test/lineedit_test.cpp.
#include <cstring>

#include "tools/sh/edit/editor.h"

namespace kivosh {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The test for 0 is needed because strchr also finds the terminating NUL of its list. Without it a
// NUL byte in the text would end a word that no branch of hist_words then consumes.
bool word_end(char c) { return strchr(" \t\n&();<>|", c) != nullptr && c != 0; }

// A single quote can't be escaped inside single quotes, so each one closes the string, adds an
// escaped quote and opens it again: it's becomes 'it'\''s'. Empty text gives ''.
std::string quote_it(std::string_view t) {
    std::string out = "'";
    for (char c : t) {
        if (c == '\'') out += "'\\''";
        else out += c;
    }
    return out + "'";
}

// Changes t in place at the leftmost match and leaves it alone when it returns false. An empty
// `old` would match at offset 0, so substitute() turns that case away first.
bool replace_first(std::string& t, const std::string& old, const std::string& repl) {
    size_t at = t.find(old);
    if (at == std::string::npos) return false;
    t.replace(at, old.size(), repl);
    return true;
}

// Filled through fail(). hist_expand quotes the line from the `!` up to `end` in its error
// message, so `end` is an offset into Expander::line, not into the expanded text.
struct Failure {
    size_t end = 0; // offset just past the failing part
    std::string what;
};

// Expands one line for hist_expand, which calls get_event, get_words and modifiers in that order
// for each `!`. They share one `pos`, each starting where the one before stopped. `rem` refers to
// state that outlives the call, which is how a later line can reuse the last search, matched word
// or substitution. The first three members are set by position, so their order matters.
struct Expander {
    std::string_view line;
    const std::vector<std::string>& h;
    Hist_Remembered& rem;
    std::string out; // the text expanded so far
    bool in_dq = false;
    bool print_only = false;

    // Event designator at pos (just after "!"); the entry, or a failure.
    bool get_event(size_t& pos, std::string* entry, Failure* f) {
        size_t n = line.size();
        char c = pos < n ? line[pos] : 0;
        // Fails on an empty list, which keeps back() from being called on an empty vector.
        auto last = [&]() {
            if (h.empty()) return false;
            *entry = h.back();
            return true;
        };
        if (c == '!') {
            ++pos;
            if (!last()) return fail(pos, "event not found", f);
            return true;
        }
        // `!#` stands for the line typed so far, already expanded: in `echo a !#` the entry is
        // `echo a ` with its trailing blank.
        if (c == '#') {
            ++pos;
            *entry = out;
            return true;
        }
        // The event is left out, as in `!$` or `!:2`, and means the previous command. pos stays on
        // this character because get_words has to read it as the start of the word designator.
        if (c == '$' || c == '%' || c == '*' || c == ':' || c == '^') {
            if (!last()) return fail(pos, "event not found", f);
            return true;
        }
        // A minus counts as a number only with a digit after it; otherwise it falls through to the
        // string search below.
        if (is_digit(c) || (c == '-' && pos + 1 < n && is_digit(line[pos + 1]))) {
            bool back = c == '-';
            if (back) ++pos;
            int64_t v = 0;
            // The cap keeps a long run of digits from overflowing: INT64_MAX / 20 times ten plus
            // nine still fits. A capped value is far beyond any list size, so it ends as "event
            // not found".
            while (pos < n && is_digit(line[pos]))
                v = std::min<int64_t>(v * 10 + (line[pos++] - '0'), INT64_MAX / 20);
            // Event numbers are 1-based positions in the list. With 5 entries `!-1` gives 5 + 1 -
            // 1 = 5, the newest, stored at h[4], while `!-0` gives 6 and is refused by the range
            // check.
            int64_t idx = back ? int64_t(h.size()) + 1 - v : v;
            if (idx < 1 || idx > int64_t(h.size())) return fail(pos, "event not found", f);
            *entry = h[size_t(idx - 1)];
            return true;
        }
        std::string str;
        bool contains = c == '?';
        if (contains) {
            ++pos;
            size_t e = pos;
            while (e < n && line[e] != '?' && line[e] != '\n') ++e;
            str = std::string(line.substr(pos, e - pos));
            // The closing `?` is optional: when there is one it is consumed, but a newline is left
            // in place for the caller to copy.
            pos = e < n && line[e] == '?' ? e + 1 : e;
        } else {
            size_t e = pos;
            // The prefix form stops at blanks, operators and the characters that start a word
            // designator or modifier, so `!ma:h` searches for `ma`. Inside double quotes the
            // closing quote ends it too, or it would be taken as part of the text.
            while (e < n && !strchr(" \t\n$%&()*-:;<>^|", line[e]) && !(in_dq && line[e] == '"'))
                ++e;
            str = std::string(line.substr(pos, e - pos));
            pos = e;
        }
        // An empty text reuses the last one. A new text is stored before the search runs, so it is
        // remembered even when no entry matches.
        if (str.empty()) str = rem.last_search;
        else rem.last_search = str;
        if (str.empty()) return fail(pos, "event not found", f);
        // Runs from newest to oldest. The decrement sits in the condition because i is unsigned:
        // the loop body sees size-1 down to 0 and an empty list is never indexed.
        for (size_t i = h.size(); i-- > 0;) {
            const std::string& ent = h[i];
            // rfind with position 0 can only match at the very start, so it is a prefix test that
            // doesn't scan the rest of the entry.
            bool hit = contains ? ent.find(str) != std::string::npos : ent.rfind(str, 0) == 0;
            if (!hit) continue;
            *entry = ent;
            // Only the `?text?` form records a word, the first in the entry that holds the text.
            // The `%` designator returns it later, possibly on another line.
            if (contains)
                for (std::string_view w : hist_words(ent))
                    if (w.find(str) != std::string_view::npos) {
                        rem.last_match = std::string(w);
                        break;
                    }
            return true;
        }
        return fail(pos, "event not found", f);
    }

    // Returns false so that callers can record the failure and leave in one statement. `what`
    // becomes the part of the message after the colon.
    static bool fail(size_t end, const char* what, Failure* f) {
        f->end = end;
        f->what = what;
        return false;
    }

    // Word designator; `words` becomes the chosen text.
    bool get_words(size_t& pos, const std::string& entry, std::string* words, Failure* f) {
        size_t n = line.size();
        char c = pos < n ? line[pos] : 0;
        auto spec = [](char k) { return k == '$' || k == '%' || k == '*' || k == '-' || k == '^'; };
        // The colon is consumed only if a word designator follows. In `!!:h` it stays at pos, the
        // whole entry is taken and modifiers() finds the colon where it expects it.
        if (c == ':' && pos + 1 < n && (is_digit(line[pos + 1]) || spec(line[pos + 1]))) {
            ++pos;
        } else if (!spec(c)) {
            *words = entry;
            return true;
        }
        // The words are views into `entry`, which must outlive them. Word 0 is the command and
        // `last` is -1 for a blank entry, which the checks below rely on.
        std::vector<std::string_view> w = hist_words(entry);
        int64_t last = int64_t(w.size()) - 1;
        auto join = [&](int64_t a, int64_t b) {
            std::string r;
            for (int64_t i = a; i <= b; ++i) r += (i > a ? " " : "") + std::string(w[size_t(i)]);
            return r;
        };
        // Reads a word index, where `^` is another way to write 1. False means pos has not moved,
        // and the range code below uses that to recognise an open `x-`. The cap stops overflow and
        // is still larger than any realistic word count.
        auto number = [&](int64_t* v) {
            if (pos < n && line[pos] == '^') {
                ++pos;
                *v = 1;
                return true;
            }
            if (pos >= n || !is_digit(line[pos])) return false;
            *v = 0;
            while (pos < n && is_digit(line[pos]))
                *v = std::min<int64_t>(*v * 10 + (line[pos++] - '0'), 1 << 30);
            return true;
        };
        c = line[pos];
        if (c == '$') {
            ++pos;
            if (last < 0) return fail(pos, "bad word specifier", f);
            *words = std::string(w[size_t(last)]);
            return true;
        }
        if (c == '%') {
            ++pos;
            *words = rem.last_match;
            return true;
        }
        if (c == '*') {
            // An entry with a command but no arguments gives empty text here, not an error.
            ++pos;
            *words = last >= 1 ? join(1, last) : "";
            return true;
        }
        int64_t x = 0;
        // A missing start means word 0. pos stays on the minus so that the range branch below
        // handles it: `!!:-2` gives words 0 to 2.
        if (c == '-') {
            x = 0;
        } else if (!number(&x)) {
            return fail(pos, "bad word specifier", f);
        }
        // From word x to the end. Past the end this is empty, not an error: for `ls a b`, `2*` is
        // `b` and `3*` is empty, whereas a plain `3` fails.
        if (pos < n && line[pos] == '*') {
            ++pos;
            if (x > last) *words = "";
            else *words = join(x, last);
            return true;
        }
        if (pos < n && line[pos] == '-') {
            ++pos;
            int64_t y;
            if (pos < n && line[pos] == '$') {
                ++pos;
                y = last;
            } else if (!number(&y)) {
                // "x-": up to the word before the last.
                if (x > last) return fail(pos, "bad word specifier", f);
                *words = x <= last - 1 ? join(x, last - 1) : "";
                return true;
            }
            // join() indexes without checking, so both ends must be inside the list and in order
            // before it is called.
            if (x > last || y > last || y < x) return fail(pos, "bad word specifier", f);
            *words = join(x, y);
            return true;
        }
        if (x > last) return fail(pos, "bad word specifier", f);
        *words = std::string(w[size_t(x)]);
        return true;
    }

    // Reads one half of a substitution and steps over its closing delimiter, so a second call with
    // the same pos reads the other half. The closing delimiter may be missing at the end of the
    // line; a newline also ends the text but is not consumed. Only a backslash before the
    // delimiter is dropped, which leaves `\&` intact for substitute().
    std::string delimited(size_t& pos, char d) {
        std::string r;
        size_t n = line.size();
        while (pos < n) {
            char c = line[pos];
            if (c == d) {
                ++pos;
                break;
            }
            if (c == '\n') break;
            if (c == '\\' && pos + 1 < n && line[pos + 1] == d) {
                r += d;
                pos += 2;
                continue;
            }
            r += c;
            ++pos;
        }
        return r;
    }

    // Applies the remembered pair to text. `how` is 's' for the first match, 'g' for every match
    // and 'G' for the first match in each word. `at` is the offset reported when there is no
    // earlier pair or nothing matched.
    bool substitute(std::string& text, char how, Failure* f, size_t at) {
        Hist_Remembered& r = rem;
        if (r.subst_old.empty()) return fail(at, "no previous substitution", f);
        std::string repl;
        // `&` stands for the old text and `\&` for a plain ampersand: with old `foo`, new `&bar`
        // gives `foobar`. The stored new text stays unexpanded, so a later `:&` works from the
        // pattern as typed.
        for (size_t i = 0; i < r.subst_new.size(); ++i) {
            char c = r.subst_new[i];
            if (c == '\\' && i + 1 < r.subst_new.size() && r.subst_new[i + 1] == '&') {
                repl += '&';
                ++i;
            } else if (c == '&') {
                repl += r.subst_old;
            } else {
                repl += c;
            }
        }
        bool any = false;
        if (how == 's') {
            any = replace_first(text, r.subst_old, repl);
        } else if (how == 'g') {
            std::string res;
            size_t p = 0;
            for (;;) {
                size_t q = text.find(r.subst_old, p);
                if (q == std::string::npos) break;
                res += text.substr(p, q - p) + repl;
                // Goes on after the match, so inserted text is never searched again and replacing
                // `a` with `aa` ends. The loop advances because an empty subst_old was refused
                // above.
                p = q + r.subst_old.size();
                any = true;
            }
            res += text.substr(p);
            text = res;
        } else {
            std::string res;
            // The views point into text, so text may only be assigned after the loop. Joining with
            // single blanks also changes spacing: `a;b` splits into three words and comes back as
            // `a ; b`.
            std::vector<std::string_view> w = hist_words(text);
            for (size_t i = 0; i < w.size(); ++i) {
                std::string one(w[i]);
                // The call must stand before `|| any`; the other way round, the first hit would
                // short-circuit it for all later words.
                any = replace_first(one, r.subst_old, repl) || any;
                res += (i ? " " : "") + one;
            }
            text = res;
        }
        if (!any) return fail(at, "substitution failed", f);
        return true;
    }

    // Applies a chain such as `:h:t` from left to right, each to the result of the one before. A
    // colon at the very end of the line is not a modifier and stays in the line as text.
    bool modifiers(size_t& pos, std::string& text, Failure* f) {
        size_t n = line.size();
        while (pos + 1 < n && line[pos] == ':') {
            char m = line[pos + 1];
            size_t fail_at = pos + 2;
            pos += 2;
            switch (m) {
            case 'h': {
                size_t s = text.rfind('/');
                // A slash at offset 0 is the root, so `/usr` becomes `/` and not empty text.
                // `/usr/bin` becomes `/usr`, and text without a slash is kept.
                if (s == 0) text = "/";
                else if (s != std::string::npos) text.resize(s);
                break;
            }
            case 't': {
                size_t s = text.rfind('/');
                if (s != std::string::npos) text = text.substr(s + 1);
                break;
            }
            case 'r':
            case 'e': {
                size_t dot = text.rfind('.');
                // A dot counts only if no slash follows it: in `conf.d/run` the dot belongs to the
                // directory, so `:r` changes nothing and `:e` gives empty text. For `a.tar.gz`
                // they give `a.tar` and `.gz`.
                bool ok = dot != std::string::npos && text.find('/', dot) == std::string::npos;
                if (m == 'r') {
                    if (ok) text.resize(dot);
                } else {
                    text = ok ? text.substr(dot) : "";
                }
                break;
            }
            case 'p': print_only = true; break;
            case 'q': text = quote_it(text); break;
            // Splits at blanks only, unlike hist_words, so quotes in the text don't hold a word
            // together: `ls "a b"` becomes `'ls' '"a' 'b"'`.
            case 'x': {
                std::string res;
                size_t i = 0;
                bool first = true;
                while (i < text.size()) {
                    while (i < text.size() && strchr(" \t\n", text[i])) ++i;
                    size_t j = i;
                    while (j < text.size() && !strchr(" \t\n", text[j])) ++j;
                    if (j > i) {
                        res +=
                            (first ? "" : " ") + quote_it(std::string_view(text).substr(i, j - i));
                        first = false;
                    }
                    i = j;
                }
                text = res;
                break;
            }
            case 's':
            case '&':
            case 'g':
            case 'a':
            case 'G': {
                char how = 's';
                char op = m;
                // These letters are prefixes and need `s` or `&` right after them. In `:gs/a/b/`,
                // `how` becomes 'g' and `op` becomes 's', with pos left on the delimiter.
                if (m == 'g' || m == 'a' || m == 'G') {
                    if (pos >= n || (line[pos] != 's' && line[pos] != '&'))
                        return fail(fail_at, "unrecognized history modifier", f);
                    how = m == 'G' ? 'G' : 'g';
                    op = line[pos++];
                }
                if (op == 's') {
                    if (pos >= n) return fail(fail_at, "substitution failed", f);
                    char d = line[pos++];
                    std::string old = delimited(pos, d);
                    std::string neu = delimited(pos, d);
                    Hist_Remembered& r = rem;
                    // An empty old text, as in `:s//new/`, keeps the previous one or, if there was
                    // none, takes the last event search. The new text is replaced even when it is
                    // empty, which deletes the match.
                    if (!old.empty()) r.subst_old = old;
                    else if (r.subst_old.empty() && !r.last_search.empty())
                        r.subst_old = r.last_search;
                    r.subst_new = neu;
                }
                if (!substitute(text, how, f, fail_at)) return false;
                break;
            }
            default: return fail(fail_at, "unrecognized history modifier", f);
            }
        }
        return true;
    }
};

} // namespace

// Splits roughly as the shell does, but keeps quotes and backslashes in the words. The results are
// views into t, so its storage must stay alive and unchanged while they are used. Blank input
// gives an empty list.
std::vector<std::string_view> hist_words(std::string_view t) {
    std::vector<std::string_view> out;
    size_t i = 0, n = t.size();
    auto op_char = [](char c) { return c == '&' || c == ';' || c == '<' || c == '>' || c == '|'; };
    while (i < n) {
        while (i < n && (t[i] == ' ' || t[i] == '\t' || t[i] == '\n')) ++i;
        if (i >= n) break;
        size_t s = i;
        size_t d = i;
        while (d < n && is_digit(t[d])) ++d;
        // Digits directly before `<` or `>` belong to the redirection, so `2>x` gives `2>` and
        // `x`, while `2 >x` gives three words.
        bool redir_digits = d > i && d < n && (t[d] == '<' || t[d] == '>');
        if (op_char(t[i]) || redir_digits) {
            size_t o = redir_digits ? d : i;
            std::string_view rest = t.substr(o);
            size_t len = 1;
            // Three-character operators are tried before two-character ones; otherwise `<<<` would
            // be cut into `<<` and `<`.
            for (const char* three : {"<<<", "<<-", ";;&", "&>>"})
                if (rest.substr(0, 3) == three) len = 3;
            if (len == 1)
                for (const char* two :
                     {"<<", ">>", "||", "&&", ";;", ">&", ">|", "<&", "<>", "&>", "|&", ";&"})
                    if (rest.substr(0, 2) == two) len = 2;
            size_t e = o + len;
            // A descriptor number after `>&` or `<&` joins the operator if a word ends there:
            // `2>&1` is one word, but `>&1a` gives `>&` and `1a`.
            if (rest.substr(0, 2) == ">&" || rest.substr(0, 2) == "<&") {
                size_t k = e;
                while (k < n && is_digit(t[k])) ++k;
                if (k > e && (k == n || strchr(" \t\n&();<>|", t[k]))) e = k;
            }
            out.push_back(t.substr(s, e - s));
            i = e;
            continue;
        }
        if (t[i] == '(' || t[i] == ')') {
            out.push_back(t.substr(i, 1));
            ++i;
            continue;
        }
        // Blanks, operators and parentheses were handled above, so at least one character is taken
        // and the outer loop always advances. Quoted parts don't end the word: `a"b c"d` is one.
        while (i < n && !word_end(t[i])) {
            char c = t[i];
            if (c == '\\') {
                i = std::min(n, i + 2);
            } else if (c == '\'' || c == '"' || c == '`') {
                ++i;
                // An unclosed quote runs to the end of the text. A backslash skips a character
                // only in double quotes, and as that can carry i past n, it is clamped below.
                while (i < n && t[i] != c) {
                    if (c == '"' && t[i] == '\\') ++i;
                    ++i;
                }
                if (i < n) ++i;
                i = std::min(i, n);
            } else {
                ++i;
            }
        }
        out.push_back(t.substr(s, i - s));
    }
    return out;
}

// Builds the result in Expander::out from left to right. On failure the result holds the line as
// given plus an error, with nothing half expanded in it.
Hist_Expansion hist_expand(Shell& sh, std::string_view given) {
    Hist_Expansion r;
    r.text = std::string(given);
    if (given.empty()) return r;
    std::string quick;
    std::string_view line = given;
    // `^a^b` becomes `!!:s^a^b`, with `^` as the delimiter, and takes the ordinary path. `quick`
    // is declared outside the block because `line` views it until the function returns.
    if (line[0] == '^') {
        quick = "!!:s" + std::string(line);
        line = quick;
    }
    if (line.find('!') == std::string_view::npos) return r;
    Edit_State& st = edit_own(sh);
    Expander x{line, st.hist.list, st.hist_rem};
    size_t n = line.size();
    for (size_t i = 0; i < n;) {
        char c = line[i];
        // Both characters are copied, so `\!` isn't expanded and keeps its backslash in the
        // result.
        if (c == '\\' && i + 1 < n) {
            x.out.append(line.substr(i, 2));
            i += 2;
            continue;
        }
        // Single-quoted text is copied whole, up to the end of the line if unclosed. Inside double
        // quotes an apostrophe is an ordinary character, so `"it's !!"` is still expanded.
        if (c == '\'' && !x.in_dq) {
            size_t q = line.find('\'', i + 1);
            size_t e = q == std::string_view::npos ? n : q + 1;
            x.out.append(line.substr(i, e - i));
            i = e;
            continue;
        }
        if (c == '"') {
            x.in_dq = !x.in_dq;
            x.out += c;
            ++i;
            continue;
        }
        // A `#` at the start of a word opens a comment, and the rest is copied without expansion.
        // In `a#b` it is ordinary text.
        if (c == '#' && !x.in_dq && (i == 0 || strchr("\t\n &();<>|", line[i - 1]))) {
            x.out.append(line.substr(i));
            break;
        }
        if (c == '!') {
            char next = i + 1 < n ? line[i + 1] : 0;
            // Here `!` is left as text: before a blank, `=` or the end of the line, before a
            // closing double quote, in a pattern such as `[!a]`, in `${!name}` and in `$!`.
            bool plain =
                i + 1 >= n || next == 0 || next == ' ' || next == '\t' || next == '\n' ||
                next == '\r' || next == '=' || (x.in_dq && next == '"') ||
                (i > 0 && line[i - 1] == '[' && line.find(']', i + 1) != std::string_view::npos) ||
                (i > 1 && line.substr(i - 2, 2) == "${" &&
                 line.find('}', i + 1) != std::string_view::npos) ||
                (i > 0 && line[i - 1] == '$');
            if (!plain) {
                size_t pos = i + 1;
                std::string entry, words;
                Failure f;
                bool ok = x.get_event(pos, &entry, &f) && x.get_words(pos, entry, &words, &f) &&
                          x.modifiers(pos, words, &f);
                if (!ok) {
                    r.text = std::string(given);
                    // The message repeats the reference up to where it failed: `!nope x` gives
                    // `!nope: event not found`.
                    size_t end = std::min(f.end, n);
                    std::string ref(line.substr(i, end - i));
                    r.error = ref + ": " + f.what;
                    return r;
                }
                // The text goes to the output and i moves on in the input, so a `!` or a quote
                // inside the recalled entry is not interpreted again.
                x.out += words;
                r.changed = true;
                i = pos;
                continue;
            }
        }
        x.out += c;
        ++i;
    }
    r.text = x.out;
    r.print_only = x.print_only;
    return r;
}

} // namespace kivosh
