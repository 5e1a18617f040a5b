// Lexer and parser: shell text to the syntax tree of syntax.h, one top-level command line at a
// time, in POSIX, bash and ksh rules.
// words.cpp: tokens, word scanning, `$` constructs, here-document bodies.
// parse.cpp: lists, pipelines, simple commands, redirections, error messages.
// parse_compound.cpp: compound commands, functions and `[[ ]]`.
// Covered by tools/sh/test/lex_test.cpp, parse_test.cpp and parse_error_test.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "tools/sh/syntax.h"

namespace kivosh {

struct Shell;

enum class Token_Kind : uint8_t {
    Eof,
    Word,
    Io_Number,
    Io_Name, // bash `{name}` before a redirection operator
    Newline,
    Semi,
    Amp,
    Pipe,
    And_If,
    Or_If,
    Seek_In,
    Seek_Out,
    Dsemi,
    Semi_Amp,
    Dsemi_Amp,
    Lparen,
    Rparen,
    Less,
    Great,
    Dless,
    Dgreat,
    Less_Amp,
    Great_Amp,
    Less_Great,
    Dless_Dash,
    Great_Pipe,
    Amp_Great,
    Amp_Dgreat,
    Tless,
    Pipe_Amp,
};

struct Token {
    Token_Kind kind = Token_Kind::Eof;
    std::string_view text; // source bytes; for a seek the expression inside
    int64_t line = 0;
};

// Deepest nesting of commands, `[[ ]]` terms and quoted or `$` constructs the parser follows;
// deeper text is a syntax error instead of a stack overflow on hostile input. The stack check
// (stack.h, every kNest_Stack_Check levels) usually ends it first: a level of commands takes
// about 570 bytes of stack in a release build (7.4 KB under the address sanitizer), so 8 MB
// hold some 12,000 nested `if`s or subshells (bash: 2,498 and 4,998).
constexpr int kMax_Nesting = 100000;
constexpr int kNest_Stack_Check = 8;
// Whether a parser or lexer may go `depth` levels deep.
bool nesting_allowed(int depth);

// Descriptor numbers stop growing here: a larger written number means this one, which no
// process can have open, so it fails as a bad descriptor instead of wrapping.
constexpr int64_t kMax_Fd_Number = int64_t(1) << 20;

// Where a `$(` or `$((` that starts at one offset ends; kept so that texts of many nested
// constructs are scanned in linear time.
struct Dollar_End {
    size_t end = 0;
    int64_t line = 0;
    bool failed = false;
    bool too_deep = false;
    std::string err;
    int64_t err_line = 0;
    std::string_view missing_closer;
};

// State shared by one parse and the sub-parses it makes for `$( )`.
struct Parse_Ctx {
    Node_Arena* arena = nullptr;  // nodes of the tree being built
    const Shell* shell = nullptr; // whose aliases are substituted; none for plain scans
    Node_Arena discard;           // trees of `$( )` scanned inside words: not kept
    int discard_depth = 0;
    int depth = 0;
    Dialect memo_mode = Dialect::Posix;
    std::unordered_map<size_t, Dollar_End> memo;
    // Growing sequences are built on these stacks and copied to the arena when complete.
    std::vector<Syntax_Node*> node_stack;
    std::vector<uint8_t> flag_stack;
    std::vector<std::string_view> text_stack;
    std::vector<Redir> redir_stack;
    std::vector<Case_Item> item_stack;
};

struct Lexer {
    std::string_view src;
    size_t pos = 0;
    int64_t line = 1;
    std::vector<Heredoc*> pending; // announced on this line, body not read yet
    std::string err;               // first error; never replaced once set
    int64_t err_line = 0;
    std::string_view missing_closer; // "}" or "'" with the errors that lack a closer
    bool too_deep = false;           // the error is the nesting limit
    bool continued_at_end = false;   // the text ends in a backslash-newline
    bool heredoc_open = false;       // a here-document body ran to the end without its delimiter
    Dialect dialect = Dialect::Posix;
    Parse_Ctx* ctx = nullptr;
    // Alias substitution: the texts being read in place of alias words, innermost last.
    struct Alias_Frame {
        std::string_view src; // the text to go back to
        size_t pos = 0;
        std::string_view name;
        bool trailing_blank = false; // the value ends in a blank: the next word is checked too
    };
    std::vector<Alias_Frame> alias_stack;
    bool alias_next = false; // an alias value ending in a blank was just used up
};

struct Parser {
    Lexer* lx = nullptr;
    Token tok;
    size_t after_pos = 0; // lexer position just after the current token
    size_t prev_end = 0;  // and just after the token before it
};

// Sets up a lexer over text starting at line, in the given rules.
void lexer_init(Lexer& lx, Parse_Ctx& ctx, std::string_view text, int64_t line, Dialect mode);
Token next_token(Lexer& lx);
char peek_char(const Lexer& lx, size_t n);
void advance(Parser& p);
void lex_error(Lexer& lx, std::string_view message, std::string_view missing_closer = {});

// For the expander: the index just past the `$` construct at text[i], read in the given rules.
size_t dollar_end(std::string_view text, size_t i, Dialect mode);
// Index of the double quote closing a quoted part opened just before start, or text.size().
size_t dquote_end(std::string_view text, size_t start, Dialect mode);
// Index of the first `)` of the `))` closing an arithmetic text that starts at start, or 0.
size_t arith_close_find(std::string_view text, size_t start, Dialect mode);

// The `))` closing an arithmetic text that starts at start (as `$((` finds it): index of its
// first `)`, or npos. Leaves the lexer where it was.
size_t lexer_arith_close(Lexer& lx, size_t start);
// The raw right side of `=~` in `[[ ]]`, scanned from the lexer's position, which moves past it.
std::string_view lex_cond_regex(Lexer& lx);

// Alias substitution of the current word in command position: when it names an alias (and is
// not being substituted already), the lexer reads the alias value in its place. True when it
// substituted; the current token is then the first token of the value.
bool alias_substitute(Parser& p);

// Reads the bodies of the pending here-documents; called at each newline token.
void read_heredocs(Lexer& lx);

// One top-level command line, up to a newline or the end; `at_end` when the text is used up.
Syntax_Node* parse_and_or_list(Parser& p, bool* at_end);
Syntax_Node* parse_list(Parser& p, std::initializer_list<Token_Kind> terminators = {});
Syntax_Node* parse_and_or(Parser& p);
Syntax_Node* parse_pipeline(Parser& p);
Syntax_Node* parse_command(Parser& p);
Syntax_Node* parse_simple(Parser& p);
Syntax_Node* parse_body(Parser& p, std::string_view expected);
Syntax_Node* parse_if(Parser& p);
Syntax_Node* parse_while(Parser& p);
Syntax_Node* parse_for(Parser& p, std::string_view keyword);
Syntax_Node* parse_case(Parser& p);
Syntax_Node* parse_function(Parser& p);
Syntax_Node* parse_cond(Parser& p);
Cond_Expr* cond_or(Parser& p);
Cond_Expr* cond_and(Parser& p);
Cond_Expr* cond_primary(Parser& p);
bool parse_redir(Parser& p, Redir* out);
void parse_redirs_after(Parser& p, Syntax_Node* node);
// `{ list; }`, and `( list )` or `(( expr ))` at a `(`.
Syntax_Node* parse_group(Parser& p);
Syntax_Node* parse_paren(Parser& p);

// Records "<token> unexpected[ (expecting "<word>")]" unless an error is already held.
void unexpected(Parser& p, std::string_view expected = {});
std::string tok_name(const Token& t);
void skip_newlines(Parser& p);
bool word_is(const Parser& p, std::string_view text);
bool expect_word(Parser& p, std::string_view text);
bool has_error(const Parser& p);

// Names: letters, digits and `_`, no digit first; `.` too when dots is set.
bool is_name(std::string_view s, bool dots);
bool is_function_name(std::string_view s, bool ksh);
// NAME=... (POSIX form of an assignment word).
bool is_posix_assignment(std::string_view word, bool ksh);
// bash form: NAME[+]=..., NAME[sub][+]=...
bool is_assignment(std::string_view word, bool ksh);

struct Assign_Parts {
    std::string_view name;
    std::string_view subscript;
    bool has_subscript = false;
    bool append = false;
    std::string_view value;
};
Assign_Parts assign_split(std::string_view word);

// Quote removal of a here-document delimiter word; `quoted` when it held a quote or backslash.
std::string_view heredoc_delim(Node_Arena& arena, std::string_view word, bool* quoted);

// A parse of one whole text into a tree: the lexer, parser and their shared state.
struct Parse_Session {
    Parse_Ctx ctx;
    Lexer lx;
    Parser p;
};
// `shell` is the one whose aliases apply (none: no alias substitution).
void parse_start(Parse_Session& s, Node_Arena& arena, std::string_view text, int64_t line,
                 Dialect mode, const Shell* shell);
// Sets new modes before the next command line (a command may have switched them).
void parse_set_mode(Parse_Session& s, Dialect mode);

} // namespace kivosh
