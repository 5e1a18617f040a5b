// The CSS engine: a sheet's tokens into style rules (selector lists and declarations) with
// @media conditions applied while reading, and the matching of a selector against an element
// through the adaptor, right to left with bounded backtracking. Entry points sheet_parse,
// parse_selector_list, match_selector. Covered by svg/test/css_test.cpp.
#include "svg/css.h"

#include "svg/css_tokens.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>

namespace css {
namespace {

// Limits for hostile sheets: nesting of blocks and selector lists, and the work one match may
// take (descendant combinators backtrack).
constexpr int k_max_nesting = 32;
constexpr int k_max_match_depth = 200;
// Counts compound attempts and sibling steps over one whole match_selector call. Once exceeded,
// the attempts still to come fail at once.
constexpr int k_max_match_steps = 100000;

bool ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// Returns a slice of the argument, so the text behind it must outlive the result.
std::string_view trim(std::string_view s) {
    while (!s.empty() && ws(s.front())) s.remove_prefix(1);
    while (!s.empty() && ws(s.back())) s.remove_suffix(1);
    return s;
}

// Folds ASCII letters only and ignores the locale; bytes of UTF-8 sequences pass through
// unchanged.
char lower(char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : c; }

bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

// Bytes from 0x80 up count as name characters, which keeps UTF-8 names in one piece, and the
// backslash counts because it starts an escape. There is no separate rule for the first character.
bool name_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_' || uint8_t(c) >= 0x80 || c == '\\';
}

// Reads an identifier with escapes resolved (a backslash takes the next byte as it is, or a
// hexadecimal code point up to six digits).
std::string read_ident(std::string_view t, size_t* p) {
    // An empty result means that no name starts at this position; the selector parser treats that
    // as a syntax error.
    std::string out;
    while (*p < t.size() && name_char(t[*p])) {
        if (t[*p] == '\\' && *p + 1 < t.size()) {
            ++*p;
            size_t s = *p;
            while (*p < t.size() && *p - s < 6 && std::isxdigit(uint8_t(t[*p]))) ++*p;
            if (*p > s) {
                unsigned long cp =
                    std::strtoul(std::string(t.substr(s, *p - s)).c_str(), nullptr, 16);
                if (cp < 0x80) out += char(cp);
                // One whitespace character after a hexadecimal escape belongs to the escape. It
                // lets "\31 23" read as "123" instead of running the digits together.
                if (*p < t.size() && ws(t[*p])) ++*p;
            } else {
                // Any other escaped byte loses its special meaning, so "a\:b" names "a:b".
                out += t[(*p)++];
            }
            continue;
        }
        out += t[(*p)++];
    }
    return out;
}

// The position of the next top-level byte of `stops` outside strings, brackets and
// parentheses, or t.size().
size_t find_top(std::string_view t, size_t p, std::string_view stops) {
    // For "a(b,c),d" and a comma the result is 6, as the comma at 3 sits at depth 1. A closing
    // bracket at depth 0 reaches the stop test, so a caller that starts just past an opener can
    // search for its closer.
    int depth = 0;
    char quote = 0;
    for (; p < t.size(); ++p) {
        char c = t[p];
        if (quote) {
            // Skips the escaped byte, so that an escaped quote does not end the string.
            if (c == '\\') ++p;
            else if (c == quote) quote = 0;
            continue;
        }
        if (c == '"' || c == '\'') quote = c;
        else if (c == '(' || c == '[') ++depth;
        else if ((c == ')' || c == ']') && depth > 0) --depth;
        else if (depth == 0 && stops.find(c) != std::string_view::npos) return p;
    }
    return t.size();
}

// Reads the an+b notation of :nth-child into a and b: "2n+1" gives 2 and 1, "-n+3" gives -1 and 3,
// and a plain "5" gives 0 and 5. Returns false on malformed text.
bool parse_nth(std::string_view t, int* a, int* b) {
    std::string s;
    for (char c : t)
        if (!ws(c)) s += lower(c);
    if (s == "odd") return *a = 2, *b = 1, true;
    if (s == "even") return *a = 2, *b = 0, true;
    size_t n = s.find('n');
    char* end;
    if (n == std::string::npos) {
        long v = std::strtol(s.c_str(), &end, 10);
        // Empty text would leave strtol with 0 and no leftover characters, so it needs its own
        // test.
        if (s.empty() || *end) return false;
        *a = 0, *b = int(std::clamp(v, -1000000L, 1000000L));
        return true;
    }
    std::string as = s.substr(0, n), bs = s.substr(n + 1);
    if (as.empty() || as == "+") *a = 1;
    else if (as == "-") *a = -1;
    else {
        long v = std::strtol(as.c_str(), &end, 10);
        if (*end) return false;
        *a = int(std::clamp(v, -1000000L, 1000000L));
    }
    if (bs.empty()) return *b = 0, true;
    long v = std::strtol(bs.c_str(), &end, 10);
    // The offset must carry a sign, so "2n1" is refused. A lone sign fails too, because strtol
    // consumes nothing and leaves it at end.
    if (*end || (bs[0] != '+' && bs[0] != '-')) return false;
    *b = int(std::clamp(v, -1000000L, 1000000L));
    return true;
}

// Declared early because :not and :is take selector lists as arguments, which makes the two
// parsers call each other.
bool parse_list(std::string_view t, std::vector<Selector>& out, int nesting);

// Splits one selector into compounds from left to right and adds up its specificity. "g > rect.a"
// becomes g and rect.a, the second holding '>', with two types and one class. On false, sel may be
// partly filled and must be dropped.
bool parse_selector(std::string_view t, Selector& sel, int nesting) {
    t = trim(t);
    if (t.empty()) return false;
    size_t p = 0;
    Compound cur;
    char pending = 0;
    uint32_t ids = 0, classes = 0, types = 0;
    // Closes the current compound and stores the combinator that links it to the one on its left;
    // the first gets 0. An empty compound fails, which is how leading and trailing combinators are
    // refused.
    auto flush = [&] {
        if (cur.simples.empty()) return false;
        cur.combinator = sel.compounds.empty() ? 0 : pending;
        sel.compounds.push_back(std::move(cur));
        cur = Compound{};
        pending = 0;
        return true;
    };
    while (p < t.size()) {
        char c = t[p];
        if (ws(c) || c == '>' || c == '+' || c == '~') {
            char comb = ' ';
            while (p < t.size() && (ws(t[p]) || t[p] == '>' || t[p] == '+' || t[p] == '~')) {
                if (!ws(t[p])) {
                    // A run may hold one real combinator with blanks around it. Blanks alone mean
                    // descendant, and a second symbol as in "> >" is an error.
                    if (comb != ' ') return false;
                    comb = t[p];
                }
                ++p;
            }
            if (!flush()) return false;
            pending = comb;
            continue;
        }
        Simple s;
        if (c == '*') {
            s.kind = Simple_Kind::Universal;
            ++p;
        } else if (c == '#') {
            ++p;
            s.kind = Simple_Kind::Id;
            s.name = read_ident(t, &p);
            if (s.name.empty()) return false;
            ++ids;
        } else if (c == '.') {
            ++p;
            s.kind = Simple_Kind::Class;
            s.name = read_ident(t, &p);
            if (s.name.empty()) return false;
            ++classes;
        } else if (c == '[') {
            // The search respects quotes, so a bracket inside a quoted value does not end the
            // attribute test. From here on p is already past the bracket and q walks the inner
            // text.
            size_t close = find_top(t, p + 1, "]");
            if (close >= t.size()) return false;
            std::string_view in = trim(t.substr(p + 1, close - p - 1));
            p = close + 1;
            size_t q = 0;
            s.kind = Simple_Kind::Attr;
            s.name = read_ident(in, &q);
            if (s.name.empty()) return false;
            while (q < in.size() && ws(in[q])) ++q;
            if (q < in.size()) {
                static const struct {
                    const char* text;
                    Attr_Op op;
                } ops[] = {{"~=", Attr_Op::Includes},  {"|=", Attr_Op::Dash},
                           {"^=", Attr_Op::Prefix},    {"$=", Attr_Op::Suffix},
                           {"*=", Attr_Op::Substring}, {"=", Attr_Op::Equals}};
                bool found = false;
                for (const auto& o : ops)
                    if (in.substr(q, std::char_traits<char>::length(o.text)) == o.text) {
                        s.op = o.op;
                        q += std::char_traits<char>::length(o.text);
                        found = true;
                        break;
                    }
                if (!found) return false;
                while (q < in.size() && ws(in[q])) ++q;
                if (q < in.size() && (in[q] == '"' || in[q] == '\'')) {
                    size_t e = in.find(in[q], q + 1);
                    if (e == std::string_view::npos) return false;
                    s.value = std::string(in.substr(q + 1, e - q - 1));
                    q = e + 1;
                } else {
                    s.value = read_ident(in, &q);
                }
                while (q < in.size() && ws(in[q])) ++q;
                // The letter i after the value asks for a comparison without case. The letter s is
                // accepted and changes nothing.
                if (q < in.size() && (in[q] == 'i' || in[q] == 'I')) {
                    s.ignore_case = true;
                    ++q;
                } else if (q < in.size() && (in[q] == 's' || in[q] == 'S')) {
                    ++q;
                }
                while (q < in.size() && ws(in[q])) ++q;
                if (q != in.size()) return false;
            }
            ++classes;
        } else if (c == ':') {
            ++p;
            if (p < t.size() && t[p] == ':') {
                // The selector still parses, so its neighbours in the list survive, but
                // match_selector refuses any selector with this flag.
                sel.pseudo_element = true;
                ++p;
                read_ident(t, &p);
                continue;
            }
            std::string name = read_ident(t, &p);
            for (char& ch : name) ch = lower(ch);
            std::string_view arg;
            bool has_arg = p < t.size() && t[p] == '(';
            if (has_arg) {
                size_t close = find_top(t, p + 1, ")");
                if (close >= t.size()) return false;
                arg = t.substr(p + 1, close - p - 1);
                p = close + 1;
            }
            // These four names are also accepted with a single colon. They add no simple selector
            // and no specificity.
            if (!has_arg && (name == "before" || name == "after" || name == "first-line" ||
                             name == "first-letter")) {
                sel.pseudo_element = true;
                continue;
            }
            ++classes;
            if (!has_arg && name == "first-child") s.kind = Simple_Kind::First_Child;
            else if (!has_arg && name == "last-child") s.kind = Simple_Kind::Last_Child;
            else if (!has_arg && name == "only-child") s.kind = Simple_Kind::Only_Child;
            else if (!has_arg && name == "first-of-type") s.kind = Simple_Kind::First_Of_Type;
            else if (!has_arg && name == "last-of-type") s.kind = Simple_Kind::Last_Of_Type;
            else if (!has_arg && name == "root") s.kind = Simple_Kind::Root;
            else if (!has_arg && name == "empty") s.kind = Simple_Kind::Empty;
            else if (has_arg && (name == "nth-child" || name == "nth-last-child")) {
                s.kind = name == "nth-child" ? Simple_Kind::Nth_Child : Simple_Kind::Nth_Last_Child;
                if (!parse_nth(arg, &s.a, &s.b)) return false;
            } else if (has_arg &&
                       (name == "not" || name == "is" || name == "where" || name == "matches")) {
                s.kind = name == "not" ? Simple_Kind::Not : Simple_Kind::Is;
                // A bad argument fails the whole selector, and so does nesting past the limit,
                // which bounds the recursion between the two parsers.
                if (nesting >= k_max_nesting || !parse_list(arg, s.list, nesting + 1)) return false;
                uint32_t most = 0;
                for (const Selector& inner : s.list) most = std::max(most, inner.specificity);
                // Takes back the class counted above, as these pseudo-classes weigh nothing
                // themselves. :not and :is take the weight of their heaviest argument instead, so
                // :is(#a, .b) counts as one id, while :where stays at zero.
                --classes;
                if (name != "where") {
                    ids += most >> 20;
                    classes += (most >> 10) & 1023;
                    types += most & 1023;
                }
            } else {
                // States a drawing never has (hover, focus, visited, ...) match nothing.
                s.kind = Simple_Kind::Never;
            }
        } else if (name_char(c)) {
            s.kind = Simple_Kind::Type;
            s.name = read_ident(t, &p);
            if (size_t bar = s.name.find('|'); bar != std::string::npos)
                s.name = s.name.substr(bar + 1);
            ++types;
        } else {
            return false;
        }
        cur.simples.push_back(std::move(s));
    }
    if (!flush()) return false;
    // Packs the three counts into ten bits each so that a plain integer comparison ranks
    // selectors. One id and two classes give 1048576 + 2048 = 1050624. The cap at 1023 keeps a
    // large count from carrying into the next field.
    sel.specificity =
        std::min(ids, 1023u) << 20 | std::min(classes, 1023u) << 10 | std::min(types, 1023u);
    return true;
}

// All or nothing: one bad selector clears the list and fails it. Allowing p to equal the length
// makes a trailing comma yield an empty last selector, which is then refused.
bool parse_list(std::string_view t, std::vector<Selector>& out, int nesting) {
    size_t p = 0;
    while (p <= t.size()) {
        size_t comma = find_top(t, p, ",");
        Selector s;
        if (!parse_selector(t.substr(p, comma - p), s, nesting)) {
            out.clear();
            return false;
        }
        out.push_back(std::move(s));
        p = comma + 1;
    }
    return !out.empty();
}

// One media query: [not|only] [type] [and (feature)]... or (feature) [and ...].
int eval_query(std::string_view q, const Media_Env& env) {
    // Returns 1 when the query holds, -1 when it does not and 0 when it is malformed. The third
    // value keeps "not" from turning a syntax error into a match.
    q = trim(q);
    bool negate = false;
    size_t p = 0;
    // Returns an empty word at an opening parenthesis or at the end. It moves p past blanks and
    // the word, so callers that only look ahead put p back from save.
    auto word = [&]() {
        while (p < q.size() && ws(q[p])) ++p;
        size_t s = p;
        while (p < q.size() && name_char(q[p])) ++p;
        return q.substr(s, p - s);
    };
    bool result = true;
    size_t save = p;
    std::string_view w = word();
    if (iequals(w, "not")) {
        negate = true;
        save = p;
        w = word();
    } else if (iequals(w, "only")) {
        save = p;
        w = word();
    }
    if (!w.empty()) {
        if (iequals(w, "print") || iequals(w, "speech")) result = false;
        else if (!iequals(w, "all") && !iequals(w, "screen")) result = false;
        save = p;
        w = word();
        if (!w.empty() && !iequals(w, "and")) return 0;
        if (w.empty()) p = save;
    } else {
        p = save;
    }
    for (;;) {
        while (p < q.size() && ws(q[p])) ++p;
        if (p >= q.size()) break;
        if (q[p] != '(') return 0;
        size_t close = find_top(q, p + 1, ")");
        if (close >= q.size()) return 0;
        std::string_view f = trim(q.substr(p + 1, close - p - 1));
        p = close + 1;
        size_t colon = f.find(':');
        std::string_view name = trim(f.substr(0, colon)),
                         value = colon == std::string_view::npos ? "" : trim(f.substr(colon + 1));
        // Converts to pixels, with 16 to the em and 96 to the inch: "40em" gives 640. A number
        // without a unit is taken as pixels. The value is copied first because strtod needs a
        // terminated string.
        auto length = [&](double* v) {
            char* end;
            std::string s(value);
            *v = std::strtod(s.c_str(), &end);
            std::string_view unit = trim(std::string_view(end));
            if (unit.empty() || iequals(unit, "px")) return true;
            if (iequals(unit, "em") || iequals(unit, "rem")) return *v *= 16, true;
            if (iequals(unit, "in")) return *v *= 96, true;
            return false;
        };
        double v = 0;
        bool ok;
        if (iequals(name, "min-width")) ok = length(&v) && env.width >= v;
        else if (iequals(name, "max-width")) ok = length(&v) && env.width <= v;
        else if (iequals(name, "min-height")) ok = length(&v) && env.height >= v;
        else if (iequals(name, "max-height")) ok = length(&v) && env.height <= v;
        else if (iequals(name, "prefers-color-scheme"))
            ok = iequals(value, env.dark ? "dark" : "light");
        else if (iequals(name, "orientation"))
            ok = iequals(value, env.height >= env.width ? "portrait" : "landscape");
        else if (iequals(name, "color")) ok = true;
        else return 0;
        // Evaluation goes on after a feature fails, because a later syntax error must still make
        // the whole query malformed.
        result = result && ok;
        std::string_view and_word = word();
        if (and_word.empty()) break;
        if (!iequals(and_word, "and")) return 0;
    }
    return (result != negate) ? 1 : -1;
}

// The commas act as "or": one query that holds is enough, and a malformed one counts as not
// holding without spoiling the others. An empty list applies.
bool media_applies(std::string_view list, const Media_Env& env) {
    list = trim(list);
    if (list.empty()) return true;
    size_t p = 0;
    while (p <= list.size()) {
        size_t comma = find_top(list, p, ",");
        if (eval_query(list.substr(p, comma - p), env) == 1) return true;
        p = comma + 1;
    }
    return false;
}

// For tokens of these kinds, extra holds the index of the matching closer, and the parsers below
// use it to jump over a whole group.
bool is_opener(Token_Kind k) {
    return k == Token_Kind::Function || k == Token_Kind::Open_Paren ||
           k == Token_Kind::Open_Square || k == Token_Kind::Open_Curly;
}

// The text of tokens [b, e) without the whitespace tokens at either end.
std::string_view token_span(std::string_view t, const Tokens& tk, size_t b, size_t e) {
    while (b < e && tk.kinds[b] == Token_Kind::Whitespace) ++b;
    while (e > b && tk.kinds[e - 1] == Token_Kind::Whitespace) --e;
    // Also guards the line below, where e - 1 would otherwise name a token outside the span.
    if (b >= e) return {};
    return t.substr(tk.starts[b], tk.ends[e - 1] - tk.starts[b]);
}

// The declarations of a style rule's block, tokens [b, e). Nested rules are skipped whole.
void parse_declarations(std::string_view t, const Tokens& tk, size_t b, size_t e, Rule& rule) {
    // Each pass finds the end m of one item first and judges it afterwards. A rejected item
    // therefore costs only itself, and reading resumes behind it.
    size_t d = b;
    while (d < e) {
        Token_Kind k = tk.kinds[d];
        if (k == Token_Kind::Whitespace || k == Token_Kind::Semicolon) {
            ++d;
            continue;
        }
        size_t m = d;
        bool nested = false, broken = false;
        while (m < e && tk.kinds[m] != Token_Kind::Semicolon) {
            Token_Kind mk = tk.kinds[m];
            if (mk == Token_Kind::Bad_String || mk == Token_Kind::Bad_Url) broken = true;
            // A curly block marks a nested rule, which ends at its closing brace without needing a
            // semicolon.
            if (mk == Token_Kind::Open_Curly) {
                nested = true;
                m = std::min<size_t>(tk.extra[m], e);
                break;
            }
            // Jumps to the closer, so a semicolon inside parentheses does not end the declaration.
            if (is_opener(mk)) m = std::min<size_t>(tk.extra[m], e);
            ++m;
        }
        size_t from = d;
        // Moves on before the checks below, as their continue statements would otherwise revisit
        // the same tokens forever.
        d = m + 1;
        if (nested || broken || tk.kinds[from] != Token_Kind::Ident) continue;
        size_t colon = from + 1;
        while (colon < m && tk.kinds[colon] == Token_Kind::Whitespace) ++colon;
        if (colon >= m || tk.kinds[colon] != Token_Kind::Colon) continue;
        Declaration dc;
        dc.name = t.substr(tk.starts[from], tk.ends[from] - tk.starts[from]);
        size_t ve = m;
        while (ve > colon + 1 && tk.kinds[ve - 1] == Token_Kind::Whitespace) --ve;
        size_t bang = ve;
        // Looks for "!important" from the end, with blanks allowed between the mark and the word.
        // "red ! important" gives the value "red" and sets the flag; without the mark, the word
        // stays part of the value.
        if (ve > colon + 1 && token_is(t, tk, ve - 1, "important")) {
            bang = ve - 1;
            while (bang > colon + 1 && tk.kinds[bang - 1] == Token_Kind::Whitespace) --bang;
            if (bang > colon + 1 && tk.kinds[bang - 1] == Token_Kind::Delim &&
                tk.extra[bang - 1] == '!') {
                dc.important = true;
                ve = bang - 1;
            }
        }
        dc.value = token_span(t, tk, colon + 1, ve);
        // Appending keeps the declarations in source order, repeated properties included.
        rule.decls.push_back(dc);
    }
}

// The rules of tokens [b, e): style rules, and the blocks of @media (when it applies),
// @supports, @layer and the like as if they stood outside; other at-rules are skipped.
void parse_block(std::string_view t, const Tokens& tk, size_t b, size_t e, const Media_Env& env,
                 Sheet& out, int nesting) {
    size_t i = b;
    while (i < e) {
        Token_Kind k = tk.kinds[i];
        if (k == Token_Kind::Whitespace || k == Token_Kind::Semicolon || k == Token_Kind::Cdo ||
            k == Token_Kind::Cdc) {
            ++i;
            continue;
        }
        // Finds the end of the prelude: the first curly brace or semicolon outside any group.
        size_t j = i;
        while (j < e && tk.kinds[j] != Token_Kind::Open_Curly &&
               tk.kinds[j] != Token_Kind::Semicolon) {
            if (is_opener(tk.kinds[j])) j = std::min<size_t>(tk.extra[j], e);
            ++j;
        }
        if (j >= e || tk.kinds[j] == Token_Kind::Semicolon) {
            i = j + 1; // a statement: @import, @charset or a stray declaration
            continue;
        }
        // Clamped to e, so a closer index beyond this range cannot carry the parser out of the
        // enclosing block.
        size_t close = std::min<size_t>(tk.extra[j], e);
        if (k == Token_Kind::At_Keyword) {
            if (nesting < k_max_nesting) {
                if (token_is(t, tk, i, "media")) {
                    // Blocks whose condition fails leave no trace in the sheet. The result
                    // therefore fits one environment only, and a change of size or color scheme
                    // calls for parsing again.
                    if (media_applies(token_span(t, tk, i + 1, j), env))
                        parse_block(t, tk, j + 1, close, env, out, nesting + 1);
                } else if (token_is(t, tk, i, "supports") || token_is(t, tk, i, "layer") ||
                           token_is(t, tk, i, "container") || token_is(t, tk, i, "scope") ||
                           token_is(t, tk, i, "document")) {
                    // The conditions of these rules are not evaluated; their contents are taken as
                    // they are.
                    parse_block(t, tk, j + 1, close, env, out, nesting + 1);
                }
            }
        } else {
            Rule rule;
            // A selector list that does not parse takes its declarations with it. The block is
            // still skipped through close, so the next rule is read normally.
            if (parse_list(token_span(t, tk, i, j), rule.selectors, 0)) {
                parse_declarations(t, tk, j + 1, close, rule);
                out.rules.push_back(std::move(rule));
            }
        }
        i = close + 1;
    }
}

// ---- matching ----

struct Matcher {
    const Element_Adaptor& a;
    // Runs on through the whole match, including the arguments of :not and :is, and is not reduced
    // when a branch fails. The depth, in contrast, falls again as calls return.
    int steps = 0;
    int depth = 0;
};

bool match_complex(Matcher& m, const Selector& s, size_t index, int32_t e);

// Tests one simple selector against element e, asking the adaptor for everything about the
// document. Negative element numbers from the adaptor mean that there is no such element.
bool match_simple(Matcher& m, const Simple& s, int32_t e) {
    const Element_Adaptor& a = m.a;
    switch (s.kind) {
    case Simple_Kind::Universal: return true;
    case Simple_Kind::Never: return false;
    case Simple_Kind::Type: return a.is_type(a.user, e, s.name);
    case Simple_Kind::Id: return a.has_id(a.user, e, s.name);
    case Simple_Kind::Class: return a.has_class(a.user, e, s.name);
    case Simple_Kind::Attr: {
        std::string_view v;
        if (!a.get_attr(a.user, e, s.name, &v)) return false;
        // Works on copies, since folding case must not touch the document's attribute or the
        // parsed selector.
        std::string have(v), want = s.value;
        if (s.ignore_case) {
            for (char& c : have) c = lower(c);
            for (char& c : want) c = lower(c);
        }
        switch (s.op) {
        case Attr_Op::Exists: return true;
        case Attr_Op::Equals: return have == want;
        case Attr_Op::Includes: {
            if (want.empty()) return false;
            size_t p = 0;
            while (p < have.size()) {
                while (p < have.size() && ws(have[p])) ++p;
                size_t st = p;
                while (p < have.size() && !ws(have[p])) ++p;
                // The value must equal a whole blank-separated word: in "a bc", "bc" matches and
                // "b" does not.
                if (p > st && have.compare(st, p - st, want) == 0 && p - st == want.size())
                    return true;
            }
            return false;
        }
        // Matches the value itself or the value followed by a hyphen: "en" accepts "en" and
        // "en-US" but not "english".
        case Attr_Op::Dash:
            return have == want ||
                   (have.size() > want.size() && have.compare(0, want.size(), want) == 0 &&
                    have[want.size()] == '-');
        // An empty text is a prefix of every string, so it is ruled out explicitly; the suffix and
        // substring tests do the same.
        case Attr_Op::Prefix: return !want.empty() && have.compare(0, want.size(), want) == 0;
        case Attr_Op::Suffix:
            return !want.empty() && have.size() >= want.size() &&
                   have.compare(have.size() - want.size(), want.size(), want) == 0;
        case Attr_Op::Substring: return !want.empty() && have.find(want) != std::string::npos;
        }
        return false;
    }
    case Simple_Kind::First_Child: return a.prev_sibling(a.user, e) < 0;
    case Simple_Kind::Last_Child: return a.next_sibling(a.user, e) < 0;
    case Simple_Kind::Only_Child:
        return a.prev_sibling(a.user, e) < 0 && a.next_sibling(a.user, e) < 0;
    case Simple_Kind::First_Of_Type:
    case Simple_Kind::Last_Of_Type: {
        // Walks the siblings on one side only; meeting one of the same type means that e is not
        // the first or last of it.
        bool first = s.kind == Simple_Kind::First_Of_Type;
        for (int32_t o = first ? a.prev_sibling(a.user, e) : a.next_sibling(a.user, e); o >= 0;
             o = first ? a.prev_sibling(a.user, o) : a.next_sibling(a.user, o)) {
            if (++m.steps > k_max_match_steps) return false;
            if (a.same_type(a.user, o, e)) return false;
        }
        return true;
    }
    case Simple_Kind::Root: return a.is_root(a.user, e);
    case Simple_Kind::Empty: return a.is_empty(a.user, e);
    case Simple_Kind::Nth_Child:
    case Simple_Kind::Nth_Last_Child: {
        // The position counts from 1, starting at the near end for nth-child and at the far end
        // for nth-last-child.
        long pos = 1;
        bool fwd = s.kind == Simple_Kind::Nth_Child;
        for (int32_t o = fwd ? a.prev_sibling(a.user, e) : a.next_sibling(a.user, e); o >= 0;
             o = fwd ? a.prev_sibling(a.user, o) : a.next_sibling(a.user, o)) {
            if (++m.steps > k_max_match_steps) return false;
            ++pos;
        }
        // A zero step would divide by zero below, and it simply means one fixed position.
        if (s.a == 0) return pos == s.b;
        long n = pos - s.b;
        // The distance from b must be a whole number of steps, zero or more. For 2n+1, position 5
        // gives 4 / 2 = 2 and matches. For -n+3, position 2 gives -1 / -1 = 1 and matches, while
        // position 4 gives 1 / -1 = -1 and fails.
        return n % s.a == 0 && n / s.a >= 0;
    }
    case Simple_Kind::Not:
    case Simple_Kind::Is: {
        bool any = false;
        // Each argument is matched with its last compound on e itself. The index cannot wrap,
        // because parse_selector succeeds only with at least one compound.
        for (const Selector& inner : s.list)
            if (match_complex(m, inner, inner.compounds.size() - 1, e)) {
                any = true;
                break;
            }
        return s.kind == Simple_Kind::Not ? !any : any;
    }
    }
    return false;
}

bool match_compound(Matcher& m, const Compound& c, int32_t e) {
    for (const Simple& s : c.simples)
        if (!match_simple(m, s, e)) return false;
    return true;
}

// Matches compound index on e, then looks for an element that satisfies the compounds to its left.
// The combinator stored on this compound says where to look.
bool match_complex(Matcher& m, const Selector& s, size_t index, int32_t e) {
    if (++m.steps > k_max_match_steps || m.depth >= k_max_match_depth) return false;
    ++m.depth;
    // Lowers the depth on every return below, so that siblings tried one after another do not add
    // up as if they were nested.
    struct Leave {
        Matcher& m;
        ~Leave() { --m.depth; }
    } leave{m};
    const Compound& c = s.compounds[index];
    if (!match_compound(m, c, e)) return false;
    if (index == 0) return true;
    const Element_Adaptor& a = m.a;
    switch (c.combinator) {
    case '>': {
        int32_t p = a.parent(a.user, e);
        return p >= 0 && match_complex(m, s, index - 1, p);
    }
    case '+': {
        int32_t p = a.prev_sibling(a.user, e);
        return p >= 0 && match_complex(m, s, index - 1, p);
    }
    case '~':
        // Several elements can qualify here, so each earlier sibling is tried with the whole
        // remaining selector until one fits.
        for (int32_t p = a.prev_sibling(a.user, e); p >= 0; p = a.prev_sibling(a.user, p)) {
            if (match_complex(m, s, index - 1, p)) return true;
            if (m.steps > k_max_match_steps) return false;
        }
        return false;
    default:
        // The descendant case, nearest ancestor first. For "a b c", a b without an a above it does
        // not settle the matter, since a b further up may have one.
        for (int32_t p = a.parent(a.user, e); p >= 0; p = a.parent(a.user, p)) {
            if (match_complex(m, s, index - 1, p)) return true;
            // Tells a spent budget from an ordinary mismatch; without it the loop would climb on
            // through candidates that can no longer match.
            if (m.steps > k_max_match_steps) return false;
        }
        return false;
    }
}

} // namespace

// Adds to out on success without clearing it first, and empties it on failure, so callers should
// pass an empty vector.
bool parse_selector_list(std::string_view text, std::vector<Selector>& out) {
    return parse_list(text, out, 0);
}

void sheet_parse(std::string_view text, const Media_Env& env, Sheet& out) {
    out.rules.clear();
    // The sheet keeps its own copy because the declarations are slices of it. That text must stay
    // unchanged for as long as the rules are in use.
    out.text.assign(text);
    // A text of 4 GiB or more gives a sheet without rules.
    if (text.size() >= (uint64_t(1) << 32)) return;
    Tokens tk = tokenize(out.text);
    // The bytes no token covers (comments, a byte-order mark) and the "<!--" and "-->" that may
    // wrap a sheet inside a style element become blanks, so declarations stay slices of one
    // text without them.
    std::string& t = out.text;
    size_t covered = 0;
    for (size_t i = 0; i < tk.size(); ++i) {
        // Blanks are written in place and the length stays the same, so the token positions found
        // above remain valid.
        for (size_t k = covered; k < tk.starts[i]; ++k) t[k] = ' ';
        if (tk.kinds[i] == Token_Kind::Cdo || tk.kinds[i] == Token_Kind::Cdc)
            for (size_t k = tk.starts[i]; k < tk.ends[i]; ++k) t[k] = ' ';
        covered = tk.ends[i];
    }
    // The last token stays outside the range to parse, which requires that tokenize returns at
    // least one.
    parse_block(t, tk, 0, tk.size() - 1, env, out, 0);
}

// Starts at the rightmost compound, the one that describes the element itself. Every call gets a
// new Matcher and so a full budget of steps.
bool match_selector(const Selector& s, const Element_Adaptor& a, int32_t element) {
    if (s.compounds.empty() || s.pseudo_element) return false;
    Matcher m{a};
    return match_complex(m, s, s.compounds.size() - 1, element);
}

} // namespace css
