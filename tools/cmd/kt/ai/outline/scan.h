// The outline scanner: a line-oriented matcher that turns one source file into a flat list of
// declarations and headings (line, depth, kind, name, signature). scan.cpp holds the languages,
// the line loop and the indentation languages; brace.cpp the brace tracker and the matchers of
// the brace languages. Entry points lang_of and ai_scan. Covered by
// tools/cmd/test/ai_outline_test.cpp.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace kt {

enum class Outline_Lang : uint8_t {
    Generic = 0,
    Odin = 1,
    C = 2,
    Cpp = 3,
    Rust = 4,
    Go = 5,
    Zig = 6,
    Python = 7,
    Javascript = 8,
    Shell = 9,
    Markdown = 10,
    Toml = 11,
};

// The name outline prints for a language ("generic" for any value out of the table).
std::string_view lang_name(Outline_Lang lang);

struct Outline_Item {
    int64_t line = 0;
    int64_t depth = 0;
    std::string_view kind; // a literal
    std::string name;
    std::string sig;
};

// The lower-cased extension of the path's last component, without the dot; empty for none
// (".bashrc" has none).
std::string ext_lower(std::string_view path);
Outline_Lang lang_of(std::string_view path, std::string_view text);
// Whether a file of this path is scanned as a C or C++ header.
bool is_header_path(std::string_view path);

// Appends the items of text, in line order. At most Outline_Items_Max items are recorded, so a
// huge generated file cannot make the list outgrow its text many times over.
inline constexpr size_t Outline_Items_Max = 200000;
void ai_scan(std::string_view text, Outline_Lang lang, bool header,
             std::vector<Outline_Item>& items);

// The rest of a declaration line shortened to a one-line signature.
std::string sig_of(std::string_view text);
// text cut to at most max bytes at a character boundary, with "..." after a cut.
std::string ai_short(std::string_view text, size_t max);

// ---- Shared by the matchers (scan.cpp, brace.cpp) ----

struct Scan_State {
    Outline_Lang lang = Outline_Lang::Generic;
    bool header = false;
    std::vector<Outline_Item>* items = nullptr;
    int64_t line = 0;
    int64_t braces = 0;
    int64_t parens = 0;
    int64_t comment = 0;
    char quote = 0;
    char py_quote = 0;
    bool fence = false;
    std::vector<int64_t> container_depth;
    std::vector<uint8_t> container_kind;
    std::vector<int64_t> levels;
    int64_t pending_typedef = -1;
    int64_t setext_line = 0;
    std::string setext_text;
    bool front_matter = false;
    int64_t line_braces = 0;
    // C and C++: a function head whose statement goes on past its line (its item, and whether
    // it stays as a declaration when a ";" rather than a "{" ends it), and a preprocessor line
    // continued by a backslash.
    int64_t pending_fn = -1;
    bool pending_decl = false;
    bool pp_continued = false;
    int64_t type_line = 0; // a line holding only a type, as "int" above "main(void)"
};

bool is_ident_byte(unsigned char c);
size_t ident_len(std::string_view s);
std::string_view trim_blank_left(std::string_view s);
std::string_view trim_blank_right(std::string_view s);
bool eat_word(std::string_view& s, std::string_view word);
std::string_view skip_words(std::string_view s, std::initializer_list<std::string_view> words);

void add(Scan_State& st, std::string_view kind, std::string name, int64_t indent, std::string sig);
// Appends an item with a depth of the matcher's own.
void add_at(Scan_State& st, int64_t line, int64_t depth, std::string_view kind, std::string name);
void open_container(Scan_State& st, uint8_t flag);
bool depth_gate(const Scan_State& st);
bool in_type_container(const Scan_State& st);

void track_braces(Scan_State& st, std::string_view line);
void match_c(Scan_State& st, std::string_view content, int64_t indent);
// A line while a C or C++ function head waits for its end: true when the line belongs to the
// head (it is not matched itself).
bool c_head_goes_on(Scan_State& st, std::string_view content);
void match_rust(Scan_State& st, std::string_view content, int64_t indent);
void match_go(Scan_State& st, std::string_view content, int64_t indent);
void match_zig(Scan_State& st, std::string_view content, int64_t indent);
void match_js(Scan_State& st, std::string_view content, int64_t indent);
void match_odin(Scan_State& st, std::string_view content, int64_t indent);

} // namespace kt
