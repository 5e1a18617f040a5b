// The outline scanner's frame: languages by extension and first line, the line loop with its
// indentation measure, how an item gets its depth, the signature shortener, and the matchers of
// the indentation languages (generic text, Python, shell, Markdown, TOML and INI). The brace
// languages are in brace.cpp. Covered by tools/cmd/test/ai_outline_test.cpp.
#include "tools/cmd/kt/ai/outline/scan.h"

namespace kt {

namespace {

// ext is written without its dot and in lower case, the form in which ext_lower gives it.
struct Ext_Row {
    std::string_view ext;
    Outline_Lang lang;
};

constexpr Ext_Row ext_rows[] = {
    {"odin", Outline_Lang::Odin},
    {"c", Outline_Lang::C},
    {"h", Outline_Lang::C},
    {"cc", Outline_Lang::Cpp},
    {"cpp", Outline_Lang::Cpp},
    {"cxx", Outline_Lang::Cpp},
    {"hpp", Outline_Lang::Cpp},
    {"hh", Outline_Lang::Cpp},
    {"hxx", Outline_Lang::Cpp},
    {"inl", Outline_Lang::Cpp},
    {"ipp", Outline_Lang::Cpp},
    {"cu", Outline_Lang::Cpp},
    {"mm", Outline_Lang::Cpp},
    {"m", Outline_Lang::Cpp},
    {"rs", Outline_Lang::Rust},
    {"go", Outline_Lang::Go},
    {"zig", Outline_Lang::Zig},
    {"py", Outline_Lang::Python},
    {"pyw", Outline_Lang::Python},
    {"pyi", Outline_Lang::Python},
    {"js", Outline_Lang::Javascript},
    {"mjs", Outline_Lang::Javascript},
    {"cjs", Outline_Lang::Javascript},
    {"jsx", Outline_Lang::Javascript},
    {"ts", Outline_Lang::Javascript},
    {"tsx", Outline_Lang::Javascript},
    {"mts", Outline_Lang::Javascript},
    {"cts", Outline_Lang::Javascript},
    {"sh", Outline_Lang::Shell},
    {"bash", Outline_Lang::Shell},
    {"zsh", Outline_Lang::Shell},
    {"ksh", Outline_Lang::Shell},
    {"fish", Outline_Lang::Shell},
    {"md", Outline_Lang::Markdown},
    {"markdown", Outline_Lang::Markdown},
    {"mdx", Outline_Lang::Markdown},
    {"toml", Outline_Lang::Toml},
    {"ini", Outline_Lang::Toml},
    {"cfg", Outline_Lang::Toml},
    {"conf", Outline_Lang::Toml},
};

// Indexed by the number of the enumerator, so a new language needs its name here at the same place
// it has in Outline_Lang.
constexpr std::string_view lang_names[] = {"generic",    "odin",  "c",        "c++",
                                           "rust",       "go",    "zig",      "python",
                                           "javascript", "shell", "markdown", "toml"};

// Relies on the order of the enumerators: what lies from Odin to Zig is taken for a brace
// language. A language added in between gets brace tracking in ai_scan, and its depths come from
// the container stack.
bool is_brace_lang(Outline_Lang l) {
    return (l >= Outline_Lang::Odin && l <= Outline_Lang::Zig) || l == Outline_Lang::Javascript;
}

bool starts_any(std::string_view s, std::string_view chars) {
    return !s.empty() && chars.find(s[0]) != std::string_view::npos;
}

// levels holds the indentation of the blocks still open. A line ending in "{" or ":" first drops
// those indented as deep or deeper, and the number left is its depth. No more than three levels
// are listed: nested lines at indents 0, 2, 4 and 6 get depths 0, 1 and 2, and the last is left
// out.
void match_generic(Scan_State& st, std::string_view content, int64_t indent) {
    if (starts_any(content, "#*/;}")) return;
    std::string_view t = trim_blank_right(content);
    if (t.empty() || (t.back() != '{' && t.back() != ':')) return;
    while (!st.levels.empty() && st.levels.back() >= indent) st.levels.pop_back();
    if (st.levels.size() > 2) return;
    t.remove_suffix(1);
    t = trim_blank_right(t);
    // A brace alone on its line has no text to list.
    if (t.empty()) return;
    add_at(st, st.line, int64_t(st.levels.size()), "block", ai_short(t, 100));
    st.levels.push_back(indent);
}

// The signature of a Python def or class: what follows the name without the trailing ":".
std::string py_sig(std::string_view rest) {
    while (!rest.empty() && (rest.back() == ':' || rest.back() == ' ' || rest.back() == '\t'))
        rest.remove_suffix(1);
    return sig_of(rest);
}

// Walks a line of Python with the strings as the tokenizer sees them: a comment ends the line,
// an ordinary string ends at its own quote (a backslash escapes the next byte, a line feed too),
// and a triple-quoted one may run on past the line (its quote left in py_quote). Brackets
// outside strings and comments are counted in parens; an ordinary string still open at the
// end of the line keeps its quote in `quote`, a line joined to the next by a backslash "\\".
// (A triple quote inside '"""' opens nothing.)
void py_walk(Scan_State& st, std::string_view s) {
    // ai_scan strips the carriage return only from lines that end in a line feed. Left on the last
    // line, it would hide a backslash at the end.
    if (!s.empty() && s.back() == '\r') s.remove_suffix(1);
    auto triple = [&](size_t i, char q) {
        return i + 3 <= s.size() && s[i] == q && s[i + 1] == q && s[i + 2] == q;
    };
    // The state of the line before is taken into locals and cleared, and only what is still open
    // is written back. The backslash mark just says that the line was joined, so it opens no
    // string.
    char open = st.py_quote, single = st.quote == '\\' ? 0 : st.quote;
    st.py_quote = st.quote = 0;
    for (size_t i = 0; i < s.size();) {
        if (open || single) {
            if (s[i] == '\\') {
                // The string goes on only if the backslash is the last byte. An ordinary string
                // left open without one is forgotten at the end of the line, since single is a
                // local.
                if (i + 1 == s.size() && single) st.quote = single;
                i += 2;
            } else if (open && triple(i, open)) {
                i += 3;
                open = 0;
            } else {
                if (s[i] == single) single = 0;
                ++i;
            }
            continue;
        }
        char c = s[i];
        // No string is open at this point, so leaving py_quote at zero is right.
        if (c == '#') return;
        if (c == '(' || c == '[' || c == '{') ++st.parens;
        else if ((c == ')' || c == ']' || c == '}') && st.parens > 0) --st.parens;
        else if (c == '\\' && i + 1 == s.size()) st.quote = '\\';
        if (c == '"' || c == '\'') {
            if (triple(i, c)) {
                open = c;
                // Two of the three quotes are passed here and the third by the step at the end of
                // the loop.
                i += 2;
            } else {
                single = c;
            }
        }
        ++i;
    }
    st.py_quote = open;
}

void match_python(Scan_State& st, std::string_view content, int64_t indent) {
    // A line that goes on from the one above (inside brackets or a string, or after a
    // backslash) starts nothing.
    if (st.py_quote || st.quote || st.parens > 0) {
        // The line is still walked, because it may close the bracket or string that held it back
        // from matching.
        py_walk(st, content);
        return;
    }
    // Comes before the levels are popped, so a comment at the left margin does not end the class
    // around it.
    if (content[0] == '#') return;
    py_walk(st, content);
    // Any statement ends the blocks indented as deep as it or deeper (an "if" at the top level
    // ends the class above it), so what it holds is not taken for their members.
    while (!st.levels.empty() && st.levels.back() >= indent) st.levels.pop_back();
    std::string_view s = content;
    while (eat_word(s, "async")) {}
    std::string_view rest = s;
    if (eat_word(rest, "def")) {
        size_t n = ident_len(rest);
        if (n == 0) return;
        while (!st.levels.empty() && st.levels.back() >= indent) st.levels.pop_back();
        std::string_view kind = "def";
        if (!st.levels.empty()) {
            // The nearest earlier item one level up is the parent. With "class A" at indent 0 and
            // "def f" at 4, want is 0 and finds the class, so f is a "method". A def inside f at
            // indent 8 looks for depth 1, finds f and stays a "def".
            int64_t want = int64_t(st.levels.size()) - 1;
            for (size_t i = st.items->size(); i-- > 0;)
                if ((*st.items)[i].depth == want) {
                    if ((*st.items)[i].kind == "class") kind = "method";
                    break;
                }
        }
        add(st, kind, std::string(rest.substr(0, n)), indent, py_sig(rest.substr(n)));
        return;
    }
    rest = s;
    if (eat_word(rest, "class")) {
        size_t n = ident_len(rest);
        if (n == 0) return;
        add(st, "class", std::string(rest.substr(0, n)), indent, py_sig(rest.substr(n)));
        return;
    }
    if (indent != 0) return;
    size_t n = ident_len(content);
    if (n == 0) return;
    std::string_view name = content.substr(0, n);
    std::string_view after = trim_blank_left(content.substr(n));
    // An assignment has a single "=" right after the name; "X == 1" is a comparison. Names with a
    // small ASCII letter are left out below, so MAX_LEN is listed and max_len is not.
    if (after.empty() || after[0] != '=' || (after.size() > 1 && after[1] == '=')) return;
    for (char c : name)
        if (c >= 'a' && c <= 'z') return;
    // A constant holds nothing: it is no block, so a def below it (in an if block, say) stays
    // at the top level.
    add_at(st, st.line, 0, "const", std::string(name));
}

// Shell names may hold more than identifiers do: "my-func" and "git::log" are taken whole.
size_t shell_name_len(std::string_view s) {
    size_t i = 0;
    while (i < s.size()) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (!(is_ident_byte(c) || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == ':'))
            break;
        ++i;
    }
    return i;
}

void match_shell(Scan_State& st, std::string_view content, int64_t indent) {
    if (content[0] == '#' || indent > 8) return;
    std::string_view rest = content;
    // After this keyword the parentheses are optional, so the name alone is enough.
    if (eat_word(rest, "function")) {
        size_t n = shell_name_len(rest);
        if (n > 0) add(st, "function", std::string(rest.substr(0, n)), indent, {});
        return;
    }
    size_t n = shell_name_len(content);
    if (n == 0) return;
    std::string_view after = trim_blank_left(content.substr(n));
    if (!after.starts_with("()")) return;
    // After the parentheses may come nothing, when the body starts on the next line, a "{", or a
    // "(" for a body run in a subshell. Other text means that this is not listed as a definition.
    after = trim_blank_left(trim_blank_right(after.substr(2)));
    if (after.empty() || after[0] == '{' || after[0] == '(')
        add(st, "function", std::string(content.substr(0, n)), indent, {});
}

bool only_of(std::string_view s, char c) {
    for (char x : s)
        if (x != c) return false;
    return true;
}

// The level must be from 1 to 6, as it indexes kinds. The depth is the number of headings still
// open above it and not the level itself: "# A" followed by "### B" gives B depth 1, and a "## C"
// after that closes B and gets depth 1 too.
void md_heading(Scan_State& st, int64_t line, int64_t level, std::string name) {
    while (!st.levels.empty() && st.levels.back() >= level) st.levels.pop_back();
    std::string_view kinds[] = {"h1", "h2", "h3", "h4", "h5", "h6"};
    add_at(st, line, int64_t(st.levels.size()), kinds[level - 1], std::move(name));
    st.levels.push_back(level);
    // The line above has been used, so a further line of dashes does not make a second heading of
    // it.
    st.setext_line = 0;
}

void match_markdown(Scan_State& st, std::string_view line, std::string_view content) {
    // Such a marker opens front matter on the very first line only; its lines are passed over up
    // to the next marker, so a "#" comment in it does not become a heading.
    if (st.line == 1 && (content == "---" || content == "+++")) {
        st.front_matter = true;
        return;
    }
    if (st.front_matter) {
        if (content == "---" || content == "+++") st.front_matter = false;
        return;
    }
    if (content.size() >= 3 && (content.starts_with("```") || content.starts_with("~~~"))) {
        // The same test opens and closes a code block. While it is open, a line such as "#
        // install" is code and is skipped below.
        st.fence = !st.fence;
        st.setext_line = 0;
        return;
    }
    if (st.fence) return;
    size_t indent_bytes = line.size() - content.size();
    if (line[0] != '\t' && indent_bytes <= 3 && content[0] == '#') {
        size_t n = 0;
        while (n < content.size() && content[n] == '#') ++n;
        // One to six signs and then a blank or the end of the line: "#tag" is no heading.
        if (n <= 6 && (n == content.size() || content[n] == ' ' || content[n] == '\t')) {
            std::string_view t = trim_blank_right(trim_blank_left(content.substr(n)));
            while (!t.empty() && t.back() == '#') t = trim_blank_right(t.substr(0, t.size() - 1));
            md_heading(st, st.line, int64_t(n), std::string(t));
            return;
        }
    }
    // The underline must come directly after its text. Blank lines do not reach this function but
    // are counted in st.line, so one in between breaks the pair. A single "-" is too short and may
    // be a list item. The heading is listed at the line of the text.
    if (st.setext_line != 0 && st.setext_line == st.line - 1 && content.size() > 1 &&
        (only_of(content, '=') || only_of(content, '-'))) {
        md_heading(st, st.setext_line, content[0] == '=' ? 1 : 2, st.setext_text);
        return;
    }
    if (starts_any(content, "*+-<>|0123456789")) {
        st.setext_line = 0;
    } else {
        // Each line of text replaces the one before as the candidate, so an underline below a
        // longer paragraph takes its last line as the name.
        st.setext_line = st.line;
        st.setext_text = ai_short(content, 100);
    }
}

void match_toml(Scan_State& st, std::string_view content) {
    if (content[0] != '[') return;
    std::string_view t = trim_blank_right(content);
    size_t close = t.rfind(']');
    if (close == std::string_view::npos) return;
    bool table = content.starts_with("[[");
    // The brackets and blanks are stripped from both ends: "[[bin]]" is the table "bin", "[a]" the
    // section "a". Depth is 0 or 1, so "[a.b]" and "[a.b.c]" both get 1, and a double-bracketed
    // table gets 0 even with a dot.
    std::string_view name = content.substr(0, close + 1);
    auto edge = [](char c) { return c == '[' || c == ']' || c == ' ' || c == '\t'; };
    while (!name.empty() && edge(name.front())) name.remove_prefix(1);
    while (!name.empty() && edge(name.back())) name.remove_suffix(1);
    int64_t depth = !table && name.find('.') != std::string_view::npos ? 1 : 0;
    add_at(st, st.line, depth, table ? "table" : "section", std::string(name));
}

} // namespace

std::string_view lang_name(Outline_Lang lang) {
    size_t i = size_t(lang);
    return i < std::size(lang_names) ? lang_names[i] : lang_names[0];
}

// Digits are left out because this also tests the first byte of a name; callers add them for the
// later ones. From 0x80 up lie the bytes of UTF-8 characters beyond ASCII.
bool is_ident_byte(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c >= 0x80;
}

size_t ident_len(std::string_view s) {
    if (s.empty() || !is_ident_byte(static_cast<unsigned char>(s[0]))) return 0;
    size_t i = 1;
    while (i < s.size()) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (!is_ident_byte(c) && !(c >= '0' && c <= '9')) break;
        ++i;
    }
    return i;
}

std::string_view trim_blank_left(std::string_view s) {
    size_t i = 0;
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    return s.substr(i);
}

std::string_view trim_blank_right(std::string_view s) {
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

// Matches whole words: "const" is not eaten from "constexpr", but "pub" is from "pub(crate)". On
// success s moves past the word and its blanks, and on failure it is unchanged, so callers that
// try several words on one text work on a copy.
bool eat_word(std::string_view& s, std::string_view word) {
    if (!s.starts_with(word)) return false;
    if (s.size() > word.size()) {
        unsigned char c = static_cast<unsigned char>(s[word.size()]);
        if (c >= 0x80 || is_ident_byte(c) || (c >= '0' && c <= '9')) return false;
    }
    s = trim_blank_left(s.substr(word.size()));
    return true;
}

std::string_view skip_words(std::string_view s, std::initializer_list<std::string_view> words) {
    // Goes round until a pass eats nothing, so the words may come in any order and number. Each
    // word eaten shortens s, which is why the loop ends.
    for (bool again = true; again;) {
        again = false;
        for (std::string_view w : words)
            if (eat_word(s, w)) again = true;
    }
    return s;
}

std::string ext_lower(std::string_view path) {
    size_t slash = path.find_last_of("/\\");
    std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
    size_t dot = last.rfind('.');
    // A dot at the start of the file's name marks a hidden file and no extension, so ".profile"
    // gives an empty string. The directories were cut off before, so a dot in one of them does not
    // count.
    if (dot == std::string_view::npos || dot == 0) return {};
    std::string e(last.substr(dot + 1));
    for (char& c : e)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return e;
}

Outline_Lang lang_of(std::string_view path, std::string_view text) {
    std::string ext = ext_lower(path);
    if (!ext.empty()) {
        for (const Ext_Row& r : ext_rows)
            if (r.ext == ext) return r.lang;
        // An extension that is not in the table settles the matter; the first line is looked at
        // only for paths without one.
        return Outline_Lang::Generic;
    }
    if (text.size() >= 3 && text.starts_with("#!")) {
        std::string_view first = text.substr(0, text.find('\n'));
        if (!first.empty() && first.back() == '\r') first.remove_suffix(1);
        auto has = [&](std::string_view w) { return first.find(w) != std::string_view::npos; };
        // These are substring tests, so "python3" is recognized. "sh" comes last because it is the
        // shortest and could turn up inside a path to another interpreter.
        if (has("python")) return Outline_Lang::Python;
        if (has("node") || has("deno") || has("bun")) return Outline_Lang::Javascript;
        if (has("sh") || has("bash") || has("zsh")) return Outline_Lang::Shell;
    }
    return Outline_Lang::Generic;
}

bool is_header_path(std::string_view path) {
    std::string e = ext_lower(path);
    // Narrower than the C and C++ rows of ext_rows: "inl" and "ipp" are scanned as C++ but are not
    // headers here.
    return e == "h" || e == "hh" || e == "hpp" || e == "hxx";
}

std::string ai_short(std::string_view text, size_t max) {
    if (text.size() <= max) return std::string(text);
    // The limit is in bytes, without the three dots. The cut moves back to the start of a UTF-8
    // character: for "abé", four bytes, with a limit of 3 it would fall inside the last letter, so
    // it goes to 2 and gives "ab...".
    size_t cut = max;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    return std::string(text.substr(0, cut)) + "...";
}

// Gives the text on one line up to the body's brace or a "//" comment, with runs of blanks outside
// strings made into one, and marks a list that goes on past this line.
std::string sig_of(std::string_view text) {
    text = trim_blank_left(text);
    std::string out;
    char quote = 0;
    int64_t depth = 0;
    bool blank = false, brace_end = false;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (quote) {
            out += c;
            if (c == '\\' && i + 1 < text.size()) out += text[++i];
            else if (c == quote) quote = 0;
        } else if (c == '\t' || c == '\r' || c == ' ') {
            // The blank is only noted and is written when something follows, so none is left at
            // the end.
            blank = true;
            continue;
        } else if (c == '/' && i + 1 < text.size() && text[i + 1] == '/') {
            // A brace inside parentheses or brackets is part of the signature, and so is one that
            // is the very first byte, which lets a value such as "{ a: 1 }" be shown.
            break;
        } else if (c == '{' && depth == 0 && i != 0) {
            brace_end = true;
            break;
        } else {
            if (blank && !out.empty()) out += ' ';
            if (c == '(' || c == '[') ++depth;
            else if (c == ')' || c == ']') --depth;
            else if (c == '"' || c == '`') quote = c;
            out += c;
            blank = false;
        }
        // Stops the copying early on very long lines; the result is cut to 100 below anyway.
        if (out.size() > 400) break;
    }
    if (!brace_end && depth > 0 && !out.empty()) {
        // The brackets are still open, so the parameters go on below: "(" becomes "(...)" and
        // "(int a," becomes "(int a, ...)".
        if (out.back() == '(') out += "...)";
        else {
            if (out.back() == ',') out.pop_back();
            out += ", ...)";
        }
    }
    while (!out.empty() && (out.back() == ';' || out.back() == ' ')) out.pop_back();
    if (out.size() > 100) out = ai_short(out, 100);
    return out;
}

// For matchers that work out the line or depth themselves, as an underlined Markdown heading does,
// being listed at the line above. At the limit the item is dropped without a sign, so code that
// wants to change its item later has to check that it is there.
void add_at(Scan_State& st, int64_t line, int64_t depth, std::string_view kind, std::string name) {
    if (!st.items || st.items->size() >= Outline_Items_Max) return;
    st.items->push_back({line, depth, kind, std::move(name), {}});
}

void add(Scan_State& st, std::string_view kind, std::string name, int64_t indent, std::string sig) {
    int64_t depth = 0;
    if (is_brace_lang(st.lang)) {
        // In the brace languages the indentation plays no part. Containers of flag 0 are not
        // counted: a method in a class in a namespace in an extern "C" block has depth 2, from the
        // flags 0, 1 and 2.
        for (uint8_t k : st.container_kind) depth += k != 0;
    } else {
        while (!st.levels.empty() && st.levels.back() >= indent) st.levels.pop_back();
        // Levels as deep or deeper were dropped first, so neighbours with the same indentation get
        // the same depth, and a deeper item becomes the child of the last shallower one.
        depth = int64_t(st.levels.size());
        st.levels.push_back(indent);
    }
    if (!st.items || st.items->size() >= Outline_Items_Max) return;
    st.items->push_back({st.line, depth, kind, std::move(name), std::move(sig)});
}

// The depth stored is the one outside the container's brace, so its direct contents begin at that
// number plus one. Flag 0 is a block that adds no level, 1 a namespace or module, 2 a type. Both
// stacks are pushed and popped together and must stay the same length.
void open_container(Scan_State& st, uint8_t flag) {
    st.container_depth.push_back(st.line_braces);
    st.container_kind.push_back(flag);
}

bool depth_gate(const Scan_State& st) {
    // Lets a line through at the outermost level or directly inside the innermost container. With
    // a class opened at 0 its members start at 1 and pass, while the body of a method starts at 2
    // and is stopped.
    return st.line_braces == 0 ||
           (!st.container_depth.empty() && st.line_braces == st.container_depth.back() + 1);
}

bool in_type_container(const Scan_State& st) {
    return !st.container_kind.empty() && st.container_kind.back() == 2;
}

// Goes through the text once, line by line, and appends to items without clearing them.
// Indentation languages go straight to their matcher. For a brace language the steps have an
// order: note the depth, see whether an earlier head or macro holds the line, drop closed
// containers, match, and track the braces last.
void ai_scan(std::string_view text, Outline_Lang lang, bool header,
             std::vector<Outline_Item>& items) {
    Scan_State st;
    st.lang = lang;
    st.header = header;
    st.items = &items;
    st.container_depth.reserve(16);
    st.container_kind.reserve(16);
    st.levels.reserve(16);
    bool brace = is_brace_lang(lang);
    size_t pos = 0;
    while (pos < text.size()) {
        size_t nl = text.find('\n', pos);
        std::string_view line =
            text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
        pos = nl == std::string_view::npos ? text.size() : nl + 1;
        if (!line.empty() && line.back() == '\r' && nl != std::string_view::npos)
            line.remove_suffix(1);
        // Lines are counted from 1, blank ones included, before any of them is skipped.
        ++st.line;
        size_t ib = 0;
        int64_t indent = 0;
        // A tab counts as four columns, a blank as one.
        while (ib < line.size() && (line[ib] == ' ' || line[ib] == '\t'))
            indent += line[ib++] == '\t' ? 4 : 1;
        std::string_view content = line.substr(ib);
        if (!brace) {
            // The matchers read content[0] without a test, so empty lines must not reach them.
            if (content.empty()) continue;
            switch (lang) {
            case Outline_Lang::Python: match_python(st, content, indent); break;
            case Outline_Lang::Shell: match_shell(st, content, indent); break;
            case Outline_Lang::Markdown: match_markdown(st, line, content); break;
            case Outline_Lang::Toml: match_toml(st, content); break;
            default: match_generic(st, content, indent); break;
            }
            continue;
        }
        // The count before the line is what the matchers see: for "class A {" it is the depth
        // outside the class, and for the closing "}" the depth inside it.
        st.line_braces = st.braces;
        const bool c_like = lang == Outline_Lang::C || lang == Outline_Lang::Cpp;
        bool held = false; // the line belongs to what an earlier line began
        // A head's line may begin inside a string that the line before continued.
        if (c_like && !content.empty() && st.comment == 0 &&
            (st.quote == 0 || st.pending_fn >= 0)) {
            // The macro test comes first, so a "{" or ";" in the continued lines of a macro does
            // not settle a function's head that is still open.
            held = st.pp_continued || (st.pending_fn >= 0 && c_head_goes_on(st, content));
            if (st.quote == 0 && (content[0] == '#' || st.pp_continued)) {
                std::string_view t = trim_blank_right(content);
                // A backslash at the end makes the next line part of the same directive, which is
                // then held back from match_c.
                st.pp_continued = !t.empty() && t.back() == '\\';
            }
        }
        if (!held && !content.empty() && st.comment == 0 && st.quote == 0 && st.parens == 0) {
            // A container is over once a line starts at its own depth or above. A line starting
            // with "{" is the exception: it opens the body of the head on the line before, as in
            // "class A" with its brace below. The closing "}" line still starts inside and is
            // matched with the container open.
            while (!st.container_depth.empty() && st.container_depth.back() >= st.line_braces &&
                   content[0] != '{') {
                st.container_depth.pop_back();
                st.container_kind.pop_back();
            }
            switch (lang) {
            case Outline_Lang::C:
            case Outline_Lang::Cpp: match_c(st, content, indent); break;
            case Outline_Lang::Rust: match_rust(st, content, indent); break;
            case Outline_Lang::Go: match_go(st, content, indent); break;
            case Outline_Lang::Zig: match_zig(st, content, indent); break;
            case Outline_Lang::Javascript: match_js(st, content, indent); break;
            default: match_odin(st, content, indent); break;
            }
        }
        // Runs for every line of a brace language, whether it was matched, held or blank, since
        // the counts for the lines after it depend on it.
        track_braces(st, line);
    }
}

} // namespace kt
