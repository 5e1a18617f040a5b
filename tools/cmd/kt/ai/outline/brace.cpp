// The brace languages of the outline scanner: the tracker that follows braces, parentheses,
// block comments and strings across lines, and the matchers of C and C++, Rust, Go, Zig,
// JavaScript and TypeScript, and Odin, each looking only at lines the container stack lets
// through. Entry points track_braces and match_*. Covered by tools/cmd/test/ai_outline_test.cpp.
#include "tools/cmd/kt/ai/outline/scan.h"

#include <algorithm>
#include <cstddef>

namespace kt {

namespace {

bool starts_any(std::string_view s, std::string_view chars) {
    return !s.empty() && chars.find(s[0]) != std::string_view::npos;
}

bool has(std::string_view s, std::string_view what) {
    return s.find(what) != std::string_view::npos;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The cast matters: is_ident_byte accepts bytes from 0x80 up, which a signed char would hold as
// negative numbers, so the bytes of a UTF-8 name count as part of the name.
bool is_name_byte(char c) { return is_ident_byte(static_cast<unsigned char>(c)) || is_digit(c); }

// " = " and the value shortened, for constants and variables of Go and Zig.
std::string value_sig(std::string_view value) { return " = " + ai_short(sig_of(value), 40); }

// An identifier at the start of s (after eat_word's blanks); empty when there is none.
std::string_view ident_at(std::string_view s) { return s.substr(0, ident_len(s)); }

} // namespace

// ai_scan calls this last for each line of a brace language, after the matcher, so what it leaves
// in st is the state in which the next line starts. Braces and parentheses count only outside
// comments, strings and character literals.
void track_braces(Scan_State& st, std::string_view line) {
    // In Zig such a line is a piece of a multi-line string, so its braces and quotes are text and
    // must not be counted.
    if (st.lang == Outline_Lang::Zig && trim_blank_left(line).starts_with("\\\\")) return;
    bool nesting = st.lang == Outline_Lang::Rust || st.lang == Outline_Lang::Odin;
    bool raw = st.lang == Outline_Lang::Odin || st.lang == Outline_Lang::Go ||
               st.lang == Outline_Lang::Javascript;
    size_t n = line.size();
    for (size_t i = 0; i < n;) {
        char c = line[i];
        if (st.comment > 0) {
            if (c == '*' && i + 1 < n && line[i + 1] == '/') {
                --st.comment;
                i += 2;
            } else if (nesting && c == '/' && i + 1 < n && line[i + 1] == '*') {
                ++st.comment;
                i += 2;
            } else {
                ++i;
            }
            continue;
        }
        // st.quote is the quote byte of a string that is still open. On a backslash both steps of
        // i are taken, so an escaped quote does not close the string; when the backslash is the
        // last byte, i passes the end and the string stays open for another line.
        if (st.quote) {
            if (c == '\\' && st.quote != '`') ++i; // an escape inside a continued string
            else if (c == st.quote) st.quote = 0;
            ++i;
            continue;
        }
        // A string that closes puts j on its quote, and i goes on behind it. One that ends with
        // the line leaves j at n. Only an unescaped backslash as the last byte takes j to n + 1:
        // for "\"ab\\" with four bytes j runs 1, 2, 3, 5, while with a second backslash it stops
        // at 5, which is then n.
        if (c == '"' || (c == '\'' && st.lang == Outline_Lang::Javascript)) {
            size_t j = i + 1;
            while (j < n && line[j] != c) j += line[j] == '\\' ? 2 : 1;
            // A backslash at the end of the line continues the string on the next one.
            if (j == n + 1 && line[n - 1] == '\\') st.quote = c;
            i = j + 1;
        } else if (c == '\'') {
            size_t s = i + 1 < n && line[i + 1] == '\\' ? i + 2 : i + 1;
            size_t k = s + 1;
            while (k <= i + 7 && k < n && line[k] != '\'') ++k;
            // With a closing quote found, the whole literal is stepped over, so '{' does not count
            // as a brace. Without one, as in "<'a, T>", only the quote is passed and the rest of
            // the line is read as code.
            i = k <= i + 7 && k < n ? k + 1 : i + 1;
        } else if (c == '(') {
            ++st.parens;
            ++i;
        } else if (c == ')') {
            // Held at zero, as for braces below: a negative count would make the tests for zero in
            // ai_scan and depth_gate fail for the lines that follow.
            if (st.parens > 0) --st.parens;
            ++i;
        } else if (c == '{') {
            ++st.braces;
            ++i;
        } else if (c == '}') {
            if (st.braces > 0) --st.braces;
            ++i;
        } else if (c == '/' && i + 1 < n && line[i + 1] == '*') {
            ++st.comment;
            i += 2;
        } else if (c == '/' && i + 1 < n && line[i + 1] == '/') {
            // Strings are handled above, so a "//" inside one does not get here and the braces
            // after it still count.
            return;
        } else if (c == '`' && raw) {
            // Only the opening is noted; the branch for st.quote finds the end, on this line or a
            // later one.
            st.quote = '`';
            ++i;
        } else {
            ++i;
        }
    }
}

// ---- C and C++ ----

namespace {

// The line without the comments that end it ("int f(void); // why" is a prototype).
std::string_view without_end_comments(std::string_view s) {
    for (;;) {
        s = trim_blank_right(s);
        size_t cut = std::string_view::npos;
        for (size_t i = 0; i + 1 < s.size() && cut == std::string_view::npos; ++i) {
            // A string is stepped over, with the byte after a backslash, so that "//" inside it is
            // not taken for a comment.
            if (s[i] == '"') {
                while (++i < s.size() && s[i] != '"') i += s[i] == '\\';
            } else if (s[i] == '/' && s[i + 1] == '/') {
                cut = i;
            } else if (s[i] == '/' && s[i + 1] == '*' && s.ends_with("*/") && i + 3 < s.size() &&
                       s.find("*/", i + 2) == s.size() - 2) {
                cut = i;
            }
        }
        if (cut == std::string_view::npos) return s;
        s = s.substr(0, cut);
    }
}

// The work is to find p, the parenthesis that opens the parameters: attributes and macros before
// the name move it to the right, and pointers to functions end the search. The name is then read
// backwards from p, and what stands before the name decides whether this is a declaration or just
// a call. A head that does not end on this line is left in pending_fn for c_head_goes_on. The
// content must not be empty.
void c_function(Scan_State& st, std::string_view content) {
    // "~" starts a destructor and ":" a name such as "::f"; a line starting with other punctuation
    // is no function head.
    unsigned char first = static_cast<unsigned char>(content[0]);
    if (!is_ident_byte(first) && first != '~' && first != ':') return;
    size_t p = content.find('(');
    // Attributes before the name ("void __attribute__((cold)) f(void)"): the parameters are
    // the next parentheses after them.
    for (std::string_view attr : {"__attribute__", "__declspec"}) {
        // The attribute counts only when it stands directly before the first parenthesis; one
        // after the parameters leaves p where it is.
        size_t at = content.find(attr);
        if (at == std::string_view::npos || at + attr.size() > p ||
            trim_blank_right(content.substr(0, p)).size() != at + attr.size())
            continue;
        // The parentheses are counted because those of an attribute are nested. In "void
        // __attribute__((cold)) f(void)" p starts at 18, the match ends at 25, and the next
        // parenthesis, at 28, is the one that opens the parameters.
        int64_t depth = 0;
        size_t i = p;
        for (; i < content.size(); ++i) {
            if (content[i] == '(') ++depth;
            else if (content[i] == ')' && --depth == 0) break;
        }
        p = i < content.size() ? content.find('(', i + 1) : std::string_view::npos;
        // The name on the next line is left out, as a head whose type stands alone is.
        if (p == std::string_view::npos) return;
        break;
    }
    if (p == std::string_view::npos || p < 1) return;
    // A return type a macro makes ("PyAPI_FUNC(int) Py_AtExit(void);", "extern
    // NCURSES_EXPORT(int) tputs (...)"): the name follows the macro's parentheses.
    if (std::string_view before = trim_blank_right(content.substr(0, p)); !before.empty()) {
        // Walks back over the word that touches the parenthesis, which is either the function's
        // name or a macro around its return type; what follows the closing parenthesis tells them
        // apart.
        size_t b = before.size();
        while (b > 0 && is_name_byte(before[b - 1])) --b;
        std::string_view macro = before.substr(b);
        // Only words before it ("extern"), and no statement's keyword ("if (x) f(y);").
        bool upper = !macro.empty() && std::all_of(before.begin(), before.end(), [](char c) {
            // Despite the flag's name the case of the letters is not looked at: it holds when
            // there is nothing but words and blanks before the parenthesis, so "*", "=" or "::"
            // there rules out the macro reading.
            return is_name_byte(c) || c == ' ' || c == '\t';
        });
        for (std::string_view k : {"if", "while", "for", "switch", "return", "sizeof", "do", "case",
                                   "defined", "alignof", "typeof", "decltype"})
            if (macro == k) upper = false;
        int64_t depth = 0;
        size_t close = p;
        for (; upper && close < content.size(); ++close) {
            if (content[close] == '(') ++depth;
            else if (content[close] == ')' && --depth == 0) break;
        }
        if (upper && close < content.size()) {
            std::string_view after = trim_blank_left(content.substr(close + 1));
            // The second word must itself be followed by "(". "PyAPI_FUNC(int) Py_AtExit(void);"
            // moves p from 10 to 25, but in "int f(void) const {" the word "const" has no
            // parenthesis after it and p stays at the one of f. The offset can be computed from
            // the pointers because word is a view into content.
            std::string_view word = ident_at(after);
            if (!word.empty() && trim_blank_left(after.substr(word.size())).starts_with("("))
                p = content.find('(', size_t(word.data() - content.data()) + word.size());
        }
    }
    // A pointer to a function ("int (*cb)(void);", "void (SDLCALL *Update)(void *);") is a
    // variable or a member, not a function; a function taking one ("int h(int (*cmp)(int))")
    // is a function: there the first parentheses hold others.
    if (size_t close = content.find(')', p);
        close != std::string_view::npos && has(content.substr(p, close - p), "*") &&
        !has(content.substr(p + 1, close - p - 1), "(") &&
        trim_blank_left(content.substr(close + 1)).starts_with("("))
        return;
    std::string_view head = trim_blank_right(content.substr(0, p));
    // Text like this before the parentheses means an expression or a finished statement: "int x =
    // f(1);", "p->f(x);" or "a << f(x);".
    if (head.empty() || has(head, "=") || has(head, ";") || has(head, "->") || has(head, "<<"))
        return;
    // Colons and the tilde belong to the name, so "A::~A" is taken whole, while in "char *f" the
    // star stops the walk and stays with the type.
    size_t start = head.size();
    while (start > 0 &&
           (is_name_byte(head[start - 1]) || head[start - 1] == ':' || head[start - 1] == '~'))
        --start;
    // "operator+" and the like, the word itself (not "cairo_set_operator").
    for (size_t op = head.find("operator"); op != std::string_view::npos;
         op = head.find("operator", op + 1))
        if ((op == 0 || !is_name_byte(head[op - 1])) &&
            (op + 8 == head.size() || !is_name_byte(head[op + 8]))) {
            // Taken from the word up to the parenthesis. In "T operator+(T b)" the walk back stops
            // at once on the plus sign and would leave an empty name.
            start = op;
            break;
        }
    std::string_view name = head.substr(start);
    if (name.empty()) return;
    // Parameters wrapped in a macro of old headers ("zlibVersion OF((void));"): the name is the
    // word before the macro.
    if (p + 1 < content.size() && content[p + 1] == '(' && start > 0 &&
        std::all_of(name.begin(), name.end(),
                    [](char c) { return (c >= 'A' && c <= 'Z') || c == '_' || is_digit(c); })) {
        std::string_view before = trim_blank_right(head.substr(0, start));
        size_t b = before.size();
        while (b > 0 && is_name_byte(before[b - 1])) --b;
        // head and start have to move along with name, because the test for a type below reads
        // what stands before start in head. "const char *zlibVersion OF((void));" gives the name
        // "zlibVersion" with "const char *" before it.
        if (b < before.size()) {
            name = before.substr(b);
            start = b;
            head = before;
        }
    }
    // The comparison is with the whole name, so "if (x)" is dropped but a function called "iffy"
    // is kept.
    for (std::string_view k :
         {"if", "while", "for", "switch", "return", "sizeof", "else", "do", "catch", "defined",
          "case", "alignof", "static_assert", "using", "typeof"})
        if (name == k) return;
    // A return type may stand before the name or alone on the line above, where match_c noted it
    // in type_line. Without one the line may be a constructor, a macro's use or a call.
    bool typed = !trim_blank_right(head.substr(0, start)).empty() || st.type_line == st.line - 1;
    bool in_class = st.line_braces > 0 && in_type_container(st);
    std::string_view trimmed = without_end_comments(content);
    bool proto = !trimmed.empty() && trimmed.back() == ';';
    if (!typed) {
        // Of the untyped heads, "A::A(int x)" passes by its qualified name and "A(int x)" by
        // standing directly in a class. A bare "FOO(x)" at the top level is dropped.
        if (!has(name, "::") && !in_class) return;
        // In a source file an untyped line that ends in ";" inside a class is not listed, since a
        // macro's use looks the same as a constructor's declaration there; a header lists it.
        if (in_class && proto && !st.header) return;
    }
    std::string_view kind;
    if (proto) {
        // Prototypes at the top level are listed for headers only, while member declarations are
        // listed in both.
        if (!st.header && !in_class) return;
        kind = "decl";
    } else {
        kind = in_class ? "method" : "func";
    }
    // The text without its end comments is used as long as p lies inside it; otherwise substr
    // would be given a position past the end and throw.
    add(st, kind, std::string(name), 0, sig_of((p < trimmed.size() ? trimmed : content).substr(p)));
    // A head whose ";" or "{" comes on a later line (parameters over several lines, or
    // attributes such as __THROW after them) is settled by that line.
    if (!proto && !has(content, "{") && !st.items->empty() && st.items->back().line == st.line) {
        // The head is kept as an index because items may move when the vector grows. The test of
        // the line before it matters when add has dropped the item at the limit: the last item
        // then belongs to an earlier line and must not be changed.
        st.pending_fn = int64_t(st.items->size()) - 1;
        // Tells c_head_goes_on what a later ";" means: turn the item into a "decl", or take it out
        // of the list.
        st.pending_decl = st.header || in_class;
    }
}

// Handles typedefs other than those of a struct, class, union or enum, and only when they end on
// this line. With parentheses the name is inside the first pair, as "cb" in "typedef int
// (*cb)(int);"; without them it is the last word, as "u8" in "typedef unsigned char u8;".
void c_typedef(Scan_State& st, std::string_view content) {
    std::string_view t = trim_blank_right(content);
    if (t.empty() || t.back() != ';') return;
    t = trim_blank_right(t.substr(0, t.size() - 1));
    std::string_view name;
    if (size_t open = t.find('('); open != std::string_view::npos) {
        size_t close = t.find(')', open + 1);
        if (close == std::string_view::npos) return;
        std::string_view inner = t.substr(open + 1, close - open - 1);
        while (!inner.empty() && (inner[0] == '*' || inner[0] == ' ')) inner.remove_prefix(1);
        name = ident_at(inner);
    } else {
        size_t start = t.size();
        while (start > 0 && is_name_byte(t[start - 1])) --start;
        name = t.substr(start);
    }
    if (!name.empty()) add(st, "typedef", std::string(name), 0, {});
}

// Takes the line when its first word after the specifiers is class, struct, union or enum;
// after_kw is what follows that word. Such a line can still be a function's head, a variable or a
// forward declaration, and these are sorted out before anything is added.
void c_aggregate(Scan_State& st, std::string_view content, std::string_view kind,
                 std::string_view after_kw, bool typedef_line) {
    std::string_view s = after_kw;
    // "enum class E" and "enum struct E" name E, so the second keyword goes too; eat_word leaves s
    // alone when the word is not there.
    if (kind == "enum" && !eat_word(s, "class")) eat_word(s, "struct");
    s = skip_words(s, {"alignas", "__attribute__"});
    std::string_view name = ident_at(s);
    std::string_view after = trim_blank_left(s.substr(name.size()));
    size_t paren = content.find('('), brace = content.find('{');
    // A function returning the aggregate ("struct node *make_node(int v) {"); an aggregate whose
    // name the skipped attribute words hide ("struct alignas(16) V {") stays an aggregate.
    if (paren != std::string_view::npos && !typedef_line && !name.empty() &&
        (brace == std::string_view::npos || paren < brace)) {
        // The order of the two signs decides. In "struct S { int f(); };" the brace comes first
        // and the line stays an aggregate. The whole content is passed on, as c_function needs the
        // return type before the name.
        c_function(st, content);
        return;
    }
    std::string_view trimmed = trim_blank_right(content);
    // "struct S;" and "struct S x;" both end here: something follows the name, the line ends in
    // ";" and no body opens. "struct S { int a; };" passes because of its brace.
    if (!after.empty() && !trimmed.empty() && trimmed.back() == ';' && !has(after, "{")) return;
    std::string item(name);
    if (item.empty()) {
        // A nameless aggregate is listed when it opens its body here or belongs to a typedef,
        // whose name is still to come.
        if (!typedef_line && brace == std::string_view::npos) return;
        item = "(anonymous)";
    }
    add(st, kind, std::move(item), 0, {});
    // Remembers the "(anonymous)" item so that match_c can give it the name from the closing line,
    // as in "} Point;". The line is compared because add may have dropped the item at the limit.
    if (typedef_line && name.empty() && !st.items->empty() && st.items->back().line == st.line)
        st.pending_typedef = int64_t(st.items->size()) - 1;
    // Flag 2 marks a type, which makes the functions directly inside it methods. An enum with its
    // brace on the next line opens no container, so depth_gate keeps its enumerators out.
    if (kind != "enum" || brace != std::string_view::npos) open_container(st, 2);
}

// A line that holds only a type ("int", "static const char *"), which GNU style puts above
// the line with the function's name.
bool c_type_alone(std::string_view content) {
    // A colon at the end means a label or an access line such as "public:", not a type.
    std::string_view t = trim_blank_right(content);
    if (t.empty() || t.back() == ':' || !is_ident_byte(static_cast<unsigned char>(t[0])))
        return false;
    for (std::string_view k : {"return", "else", "do", "case", "goto", "break", "continue"}) {
        std::string_view w = t;
        if (eat_word(w, k)) return false;
    }
    // Parentheses, semicolons, operators and the like are outside this set, so calls and finished
    // statements fail here.
    for (char c : t)
        if (!is_name_byte(c) && std::string_view(" \t*&:<>,").find(c) == std::string_view::npos)
            return false;
    return true;
}

} // namespace

// Reads the lines after a head that c_function left open, until one settles it. True tells ai_scan
// to hold the line back from match_c, false to match it as usual. The parentheses are counted in a
// copy, because track_braces counts the same line again afterwards.
bool c_head_goes_on(Scan_State& st, std::string_view content) {
    // A preprocessor line between the parameters, such as an #ifdef, leaves the head open. Inside
    // a continued string a "#" is plain text and is not treated so.
    if (content.empty() || (content[0] == '#' && st.quote == 0)) return true;
    int64_t parens = st.parens;
    // What a string holds is no part of the head: one the line before continued, or one that
    // closes on this line or goes on to the next (a lone quote is taken as it stands).
    auto string_end = [&](size_t from) {
        size_t j = from;
        while (j < content.size() && content[j] != '"') j += content[j] == '\\' ? 2 : 1;
        return j;
    };
    size_t i = 0;
    // Begins behind the quote that closes the continued string. If the string does not close here,
    // i is past the end, the loop does not run and the head stays open.
    if (st.quote == '"') i = string_end(0) + 1;
    for (; i < content.size(); ++i) {
        char c = content[i];
        if (c == '"') {
            size_t j = string_end(i + 1);
            // With the closing quote found the loop resumes after it. Without one, a backslash at
            // the end means the rest of the line is string, so nothing in it can settle the head.
            if (j < content.size()) i = j;
            else if (content.back() == '\\') return true;
        } else if (c == '/' && i + 1 < content.size() && content[i + 1] == '/') {
            break;
        } else if (c == '(') {
            ++parens;
        } else if (c == ')' && parens > 0) {
            --parens;
        } else if (parens == 0 && (c == '{' || c == ';' || c == '}' || c == '=')) {
            // "{": the head of a definition. ";": a prototype, listed as a declaration where
            // those are listed and dropped elsewhere. "=" or "}": no function after all (a
            // variable whose initializer calls one, a macro's use), so the head is dropped.
            size_t at = size_t(st.pending_fn);
            // Lines held back add no items, so the index still points at this head when the
            // settling sign comes.
            if (at < st.items->size()) {
                // A header's "int f(int a," is first listed as "func"; the ";" in the next line's
                // "int b);" turns it into "decl". In a source file's top level the same ";" erases
                // it. A "{" leaves the item as it is.
                if (c == ';' && st.pending_decl) (*st.items)[at].kind = "decl";
                else if (c != '{') st.items->erase(st.items->begin() + ptrdiff_t(at));
            }
            st.pending_fn = -1;
            // A "}" may close a container or a typedef, so that line still has to go through
            // match_c; the other signs belong to the head and are used up.
            return c != '}';
        }
    }
    return true;
}

// The order of the tests matters: macros and closing braces come before the general depth gate,
// namespaces and linkage blocks before aggregates, and the function test is the last resort. The
// content must not be empty, which ai_scan sees to.
void match_c(Scan_State& st, std::string_view content, int64_t) {
    char first = content[0];
    if (first == '#') {
        // A macro defined inside a function body is that function's business; one directly in
        // a block such as a header's extern "C" is listed like a top-level one.
        if (!depth_gate(st)) return;
        std::string_view s = trim_blank_left(content.substr(1));
        if (!eat_word(s, "define")) return;
        std::string_view name = ident_at(s);
        if (name.empty()) return;
        std::string sig;
        // Not trimmed on purpose of the test below: parameters must touch the name. "#define SQ(x)
        // ((x)*(x))" gets the signature "(x)", and "#define A (1)" gets none.
        std::string_view after = s.substr(name.size());
        if (after.starts_with("(")) {
            size_t close = after.find(')');
            if (close != std::string_view::npos) sig = std::string(after.substr(0, close + 1));
        }
        add(st, "macro", std::string(name), 0, std::move(sig));
        return;
    }
    if (first == '*' || first == '/') return;
    if (first == '}') {
        // line_braces is the count before this line, so 1 means that this brace closes a block of
        // the outermost level.
        if (st.pending_typedef != -1 && st.line_braces == 1) {
            std::string_view t = trim_blank_right(trim_blank_left(content.substr(1)));
            if (t.size() >= 2 && t.back() == ';') {
                // The name is taken only if it is one plain identifier: "} Point;" renames the
                // item, while "} A, *B;" leaves it "(anonymous)".
                std::string_view name = trim_blank_right(t.substr(0, t.size() - 1));
                if (!name.empty() && ident_len(name) == name.size() &&
                    size_t(st.pending_typedef) < st.items->size())
                    (*st.items)[size_t(st.pending_typedef)].name = std::string(name);
            }
        }
        st.pending_typedef = -1;
        return;
    }
    if (!depth_gate(st)) return;
    std::string_view probe = content;
    // A line beginning with "template" lists nothing itself; a class or function head on the next
    // line is matched there as any other.
    if (eat_word(probe, "template")) return;
    // rest is used to find the keyword behind the specifiers. content stays whole, because
    // c_function judges a head by what stands before its name.
    std::string_view rest =
        skip_words(content, {"static", "inline", "extern", "constexpr", "virtual", "explicit",
                             "friend", "typedef", "const", "volatile", "__inline", "__forceinline",
                             "__declspec", "[[nodiscard]]", "export"});
    probe = content;
    bool typedef_line = eat_word(probe, "typedef");
    probe = rest;
    if (eat_word(probe, "namespace")) {
        std::string_view name = ident_at(probe);
        add(st, "namespace", name.empty() ? "(anonymous)" : std::string(name), 0, {});
        // Flag 1 makes the contents one level deeper in the outline without making the functions
        // in it methods.
        open_container(st, 1);
        return;
    }
    // Only a block, its brace on this line or the next: `extern "C" int f(void) {` is a
    // function like any other.
    if (content.size() > 9 && content.starts_with("extern \"C\"") &&
        (trim_blank_left(trim_blank_right(content.substr(10))) == "{" ||
         trim_blank_left(trim_blank_right(content.substr(10))).empty())) {
        // Flag 0 lets the lines of the block through depth_gate but adds no level, so its
        // functions are listed as if they stood outside.
        open_container(st, 0);
        return;
    }
    // Attributes such as [[nodiscard]] or [[gnu::cold]] before a declaration.
    while (content.starts_with("[[")) {
        size_t close = content.find("]]");
        if (close == std::string_view::npos) return;
        content = trim_blank_left(content.substr(close + 2));
        if (content.empty()) return;
        // If rest had stopped at the attribute, the specifiers after it are still to be skipped:
        // "[[gnu::cold]] static int f(void);" leaves "int f(void);". If rest had already got past
        // the attribute it is kept.
        rest = skip_words(rest.starts_with("[[") ? content : rest,
                          {"static", "inline", "extern", "constexpr", "virtual", "explicit",
                           "friend", "typedef", "const", "volatile", "__inline", "__forceinline",
                           "__declspec", "export"});
    }
    for (std::string_view kw : {"class", "struct", "union", "enum"}) {
        probe = rest;
        if (eat_word(probe, kw)) {
            c_aggregate(st, content, kw, probe, typedef_line);
            return;
        }
    }
    if (typedef_line) c_typedef(st, content);
    else c_function(st, content);
    // Read by c_function on the next line, where the name of a GNU style definition stands without
    // its type.
    if (c_type_alone(content)) st.type_line = st.line;
}

// ---- Rust, Go, Zig ----

void match_rust(Scan_State& st, std::string_view content, int64_t indent) {
    if (starts_any(content, "#*/}") || !depth_gate(st)) return;
    std::string_view s = content;
    // eat_word accepts "pub" before a parenthesis, so "pub(crate) fn f()" comes here with "(crate)
    // fn f()" and goes on with "fn f()".
    if (eat_word(s, "pub") && s.starts_with("(")) {
        size_t close = s.find(')');
        if (close != std::string_view::npos) s = trim_blank_left(s.substr(close + 1));
    }
    s = skip_words(s, {"async", "unsafe", "default", "extern"});
    // The name of the ABI after "extern", as in `extern "C" fn f()`, stands between the qualifiers
    // and the item.
    if (s.starts_with("\"")) {
        size_t close = s.find('"', 1);
        if (close != std::string_view::npos) s = trim_blank_left(s.substr(close + 1));
    }
    // The functions of an `extern "C" {` block are listed as if it were not there.
    if (s != content && trim_blank_right(s) == "{") {
        open_container(st, 0);
        return;
    }
    std::string_view w = s;
    if (eat_word(w, "fn")) {
        std::string_view name = ident_at(w);
        if (!name.empty()) {
            add(st, in_type_container(st) ? "method" : "fn", std::string(name), indent,
                sig_of(w.substr(name.size())));
        }
        return;
    }
    w = s;
    if (eat_word(w, "const")) {
        std::string_view f = w;
        // "const" begins both "const fn f()" and "const MAX: u32 = 4;", so the function is tried
        // first. The second kind is listed at brace depth zero only.
        if (eat_word(f, "fn")) {
            std::string_view name = ident_at(f);
            if (!name.empty()) {
                add(st, "fn", std::string(name), indent, sig_of(f.substr(name.size())));
            }
        } else if (std::string_view name = ident_at(w); !name.empty() && st.line_braces == 0) {
            add(st, "const", std::string(name), indent, {});
        }
        return;
    }
    for (std::string_view kw : {"struct", "enum", "union", "trait", "mod", "type", "static"}) {
        w = s;
        if (!eat_word(w, kw)) continue;
        if (kw == "static") w = skip_words(w, {"mut"});
        std::string_view name = ident_at(w);
        if (name.empty()) return;
        bool brace = has(content, "{");
        // "mod scan;" has no body here and is not listed; "mod tests {" is.
        if (kw == "mod" && !brace) return;
        add(st, kw, std::string(name), indent, {});
        // A trait is a type container, which makes its functions methods; those of a module stay
        // "fn".
        if (brace && kw == "trait") open_container(st, 2);
        if (brace && kw == "mod") open_container(st, 1);
        return;
    }
    w = s;
    if (eat_word(w, "impl")) {
        // The name is the rest of the head up to its brace, cut before the bounds: "impl<T> Foo<T>
        // for Bar where T: X {" gives "<T> Foo<T> for Bar".
        std::string name = sig_of(w);
        if (size_t where = name.find(" where"); where != std::string::npos && where > 0)
            name.resize(where);
        add(st, "impl", std::move(name), indent, {});
        open_container(st, 2);
        return;
    }
    w = s;
    if (eat_word(w, "macro_rules") && w.starts_with("!")) {
        std::string_view name = ident_at(trim_blank_left(w.substr(1)));
        if (!name.empty()) add(st, "macro", std::string(name), indent, {});
    }
}

void match_go(Scan_State& st, std::string_view content, int64_t indent) {
    // Go needs no containers: methods are written at the top level, so any line inside braces can
    // be passed over.
    if (st.line_braces > 0 || content[0] == '/') return;
    if (content.starts_with("package ") || content.starts_with("package\t")) {
        add(st, "package", std::string(trim_blank_left(content.substr(7))), indent, {});
        return;
    }
    std::string_view w = content;
    if ((content.starts_with("func ") || content.starts_with("func\t")) && eat_word(w, "func")) {
        std::string receiver;
        if (w.starts_with("(")) {
            size_t close = w.find(')');
            if (close == std::string_view::npos) return;
            size_t start = close;
            // Walks back from the closing parenthesis over the type's name and its brackets until
            // a blank or star. "func (s *Server) Run(ctx C) error {" gives the receiver "Server",
            // the item "Server.Run" and the signature "(ctx C) error". The bound of 1 keeps the
            // opening parenthesis out.
            while (start > 1) {
                char c = w[start - 1];
                if (!is_name_byte(c) && c != ',' && c != '[' && c != ']') break;
                --start;
            }
            receiver = std::string(w.substr(start, close - start));
            w = trim_blank_left(w.substr(close + 1));
        }
        std::string_view name = ident_at(w);
        if (name.empty()) return;
        std::string sig = sig_of(w.substr(name.size()));
        if (receiver.empty()) add(st, "func", std::string(name), indent, std::move(sig));
        else add(st, "method", receiver + "." + std::string(name), indent, std::move(sig));
        return;
    }
    w = content;
    if (eat_word(w, "type")) {
        std::string_view name = ident_at(w);
        if (name.empty()) return;
        std::string_view r = trim_blank_left(w.substr(name.size()));
        std::string_view kind = "type";
        if (std::string_view t = r; eat_word(t, "struct")) kind = "struct";
        else if (t = r; eat_word(t, "interface")) kind = "interface";
        add(st, kind, std::string(name), indent, {});
        return;
    }
    for (std::string_view kw : {"const", "var"}) {
        w = content;
        if (!eat_word(w, kw)) continue;
        std::string_view name = ident_at(w);
        // "const (" and "var (" have no name after the word and end here; ai_scan then skips the
        // lines of the group, as they start inside parentheses.
        if (name.empty()) return;
        std::string_view after = trim_blank_left(w.substr(name.size()));
        // A type may stand between the name and the sign: "var n int = 5" gets " = 5", and "var n
        // int" gets no signature.
        size_t eq = after.find('=');
        add(st, kw, std::string(name), indent,
            eq == std::string_view::npos ? std::string() : value_sig(after.substr(eq + 1)));
        return;
    }
}

void match_zig(Scan_State& st, std::string_view content, int64_t indent) {
    // A backslash starts a line of a multi-line string, which is text and not code.
    if (starts_any(content, "/\\}") || !depth_gate(st)) return;
    std::string_view s = skip_words(
        content, {"pub", "export", "extern", "inline", "noinline", "comptime", "threadlocal"});
    std::string_view w = s;
    if (eat_word(w, "fn")) {
        std::string_view name = ident_at(w);
        if (!name.empty())
            add(st, st.line_braces == 0 ? "fn" : "method", std::string(name), indent,
                sig_of(w.substr(name.size())));
        return;
    }
    w = s;
    if (eat_word(w, "test")) {
        add(st, "test", sig_of(w), indent, {});
        return;
    }
    for (std::string_view kw : {"const", "var"}) {
        w = s;
        if (!eat_word(w, kw)) continue;
        std::string_view name = ident_at(w);
        if (name.empty()) return;
        std::string_view after = trim_blank_left(w.substr(name.size()));
        if (after.starts_with("=")) {
            std::string_view v = trim_blank_left(after.substr(1));
            // "const std = @import(...)" binds a module and would fill the outline with imports.
            if (v.starts_with("@import")) return;
            // In Zig a type gets its name by assignment, so "const P = struct {" is listed as the
            // struct P and not as a constant. The prefix test takes "union(enum) {" and "enum(u8)
            // {" as well.
            for (std::string_view agg : {"struct", "enum", "union", "opaque"})
                if (v.starts_with(agg)) {
                    add(st, agg, std::string(name), indent, {});
                    if (has(content, "{")) open_container(st, 2);
                    return;
                }
            // The brace separates a set of errors, "error{A, B}", from a single value such as
            // "error.A".
            if (v.starts_with("error") && has(v, "{")) {
                add(st, "error", std::string(name), indent, {});
                return;
            }
            // Plain values are listed at brace depth zero only; the ones inside a type are left
            // out.
            if (st.line_braces == 0) add(st, kw, std::string(name), indent, value_sig(v));
        } else if (after.starts_with(":") && st.line_braces == 0) {
            add(st, kw, std::string(name), indent, {});
        }
        return;
    }
}

// ---- JavaScript and TypeScript, Odin ----

void match_js(Scan_State& st, std::string_view content, int64_t indent) {
    // "@" starts a decorator line; the class or method it belongs to is matched on its own line.
    if (starts_any(content, "*/@}") || !depth_gate(st)) return;
    std::string_view rest =
        skip_words(content, {"export", "default", "declare", "abstract", "static", "public",
                             "private", "protected", "readonly", "override", "async"});
    std::string_view w = rest;
    if (eat_word(w, "function")) {
        if (w.starts_with("*")) w = trim_blank_left(w.substr(1));
        std::string_view name = ident_at(w);
        add(st, "function", name.empty() ? "(anonymous)" : std::string(name), indent,
            sig_of(w.substr(name.size())));
        return;
    }
    for (std::string_view kw : {"class", "interface", "enum", "namespace", "module"}) {
        w = rest;
        if (!eat_word(w, kw)) continue;
        std::string_view name = ident_at(w);
        if (name.empty()) return;
        add(st, kw, std::string(name), indent, {});
        // An enum opens no container, so depth_gate holds its members back. The others need their
        // brace on this line.
        if (kw != "enum" && has(content, "{"))
            open_container(st, kw == "namespace" || kw == "module" ? 1 : 2);
        return;
    }
    if (st.line_braces == 0) {
        w = rest;
        if (eat_word(w, "type")) {
            std::string_view name = ident_at(w);
            if (!name.empty() && has(w.substr(name.size()), "="))
                add(st, "type", std::string(name), indent, {});
            return;
        }
        for (std::string_view kw : {"const", "let", "var"}) {
            w = rest;
            if (!eat_word(w, kw)) continue;
            std::string_view name = ident_at(w);
            if (name.empty()) return;
            std::string_view after = w.substr(name.size());
            size_t eq = after.find('=');
            if (eq == std::string_view::npos) return;
            std::string_view v = trim_blank_left(after.substr(eq + 1));
            // An arrow counts only if the value starts like a parameter list or a name: "(a, b) =>
            // a" and "x => x + 1" are functions, while "{ run: () => 1 }" is a constant holding an
            // object.
            bool fn = v.starts_with("function") || v.starts_with("async") ||
                      (has(v, "=>") && (v.starts_with("(") || (!v.empty() && is_name_byte(v[0]))));
            if (fn) add(st, "function", std::string(name), indent, sig_of(v));
            else add(st, "const", std::string(name), indent, {});
            return;
        }
        // At the top level nothing is left but statements and calls; the method forms below are
        // for lines inside a container.
        return;
    }
    std::string_view m = rest;
    for (std::string_view acc : {"get", "set"}) {
        std::string_view t = m;
        // The word is an accessor only if a name follows: "get size()" becomes "size()", but
        // "get(k)" is a method called "get" and stays.
        if (eat_word(t, acc) && ident_len(t) > 0) {
            m = t;
            break;
        }
    }
    if (m.starts_with("*")) m = trim_blank_left(m.substr(1));
    std::string_view name = ident_at(m);
    if (name.empty()) return;
    // Without this, "if (x)" or "super(x)" directly in a body would have the form of a method.
    for (std::string_view k : {"if", "for", "while", "switch", "return", "catch", "function",
                               "else", "new", "throw", "await", "super", "this"})
        if (name == k) return;
    std::string_view after = m.substr(name.size());
    std::string_view next = after;
    if (next.starts_with("?") || next.starts_with("<")) next.remove_prefix(1);
    if (next.starts_with("(")) {
        add(st, "method", std::string(name), indent, sig_of(next));
        return;
    }
    // A field that holds an arrow function, "onClick = (e) => {", is listed as a method without a
    // signature.
    if (trim_blank_left(after).starts_with("=") && has(after, "=>"))
        add(st, "method", std::string(name), indent, {});
}

void match_odin(Scan_State& st, std::string_view content, int64_t indent) {
    if (starts_any(content, "/}")) return;
    std::string_view s = content;
    // Each round removes one attribute with its nested parentheses, so in "@(private) f :: proc()
    // {" matching goes on at "f". An attribute alone on its line lists nothing.
    while (s.starts_with("@")) {
        if (s.size() == 1 || s[1] != '(') return;
        int64_t depth = 0;
        size_t i = 1;
        for (; i < s.size(); ++i) {
            if (s[i] == '(') ++depth;
            else if (s[i] == ')' && --depth == 0) break;
        }
        if (i >= s.size()) return;
        s = trim_blank_left(s.substr(i + 1));
        if (s.empty()) return;
    }
    if (!depth_gate(st)) return;
    // Inside a "when" or "foreign" block the brace count is already 1, so procedures and types are
    // listed there but constants and variables are not.
    bool top = st.line_braces == 0;
    std::string_view w = s;
    if (top && eat_word(w, "package")) {
        add(st, "package", std::string(w), indent, {});
        return;
    }
    std::string_view t = trim_blank_right(s);
    w = s;
    if (top && (eat_word(w, "when") || (w = s, eat_word(w, "foreign"))) && !t.empty() &&
        t.back() == '{') {
        open_container(st, 0);
        return;
    }
    size_t end = ident_len(s);
    if (end == 0) return;
    // Extends end over a list of names: "x, y: int" is one item named "x, y". A comma without a
    // name after it ends the loop and leaves end before the comma.
    for (;;) {
        size_t j = end;
        while (j < s.size() && s[j] == ' ') ++j;
        if (j >= s.size() || s[j] != ',') break;
        ++j;
        while (j < s.size() && s[j] == ' ') ++j;
        size_t n = ident_len(s.substr(j));
        if (n == 0) break;
        end = j + n;
    }
    std::string name(s.substr(0, end));
    std::string_view after = s.substr(end);
    while (after.starts_with(" ")) after.remove_prefix(1);
    if (after.starts_with("::")) {
        // These words stand between "::" and what is being declared: "f :: #force_inline proc(x:
        // int) -> int {" is still a procedure, with the signature "(x: int) -> int".
        std::string_view r = skip_words(trim_blank_left(after.substr(2)),
                                        {"#force_inline", "#force_no_inline", "#no_inline",
                                         "distinct", "#type", "#optional_ok"});
        std::string_view k = r;
        if (eat_word(k, "proc")) {
            add(st, "proc", std::move(name), indent, sig_of(k));
            return;
        }
        for (std::string_view kw : {"struct", "enum", "union", "bit_set", "bit_field"}) {
            k = r;
            if (eat_word(k, kw)) {
                add(st, kw, std::move(name), indent, {});
                return;
            }
        }
        if (top && !r.empty()) add(st, "const", std::move(name), indent, value_sig(r));
        return;
    }
    // Covers "x: int" and "x := 5". It has to come after the test for "::", which begins with the
    // same sign.
    if (after.starts_with(":") && top) add(st, "var", std::move(name), indent, {});
}

} // namespace kt
