// The lexer over a table of edge cases: kinds, texts, lines and line starts, and its errors.
#include <gtest/gtest.h>

#include <string>

#include "tools/zerk/core/lex.h"

namespace zerk_core {
namespace {

// Tokens as "Kind:text" joined by spaces; a token first on its line is marked "^", and the line
// is written "@n" when it is not 1.
std::string show(const std::vector<Token>& toks) {
    static const char* const kinds[] = {
        "Eof",   "Ident",    "Int",      "Float", "Str",  "(",      ")",     "{",    "}",
        "[",     "]",        ",",        ":",     ";",    ".",      "..",    "=",    "+=",
        "-=",    "*=",       "/=",       "%=",    "+",    "-",      "*",     "/",    "//",
        "%",     "**",       "==",       "!=",    "<",    "<=",     ">",     ">=",   "&&",
        "||",    "!",        "~",        "&",     "|",    "^",      "<<",    ">>",   "|>",
        "var",   "let",      "fn",       "if",    "else", "while",  "for",   "in",   "return",
        "break", "continue", "true",     "false", "nil",  "try",    "catch", "fail", "defer",
        "??",    "Cmd",      "Duration", "=>",    "?",    "RawStr", "SqStr",
    };
    std::string out;
    for (const Token& t : toks) {
        if (!out.empty()) out += ' ';
        if (t.line_start) out += '^';
        out += kinds[static_cast<int>(t.kind)];
        bool text_kind = t.kind == Tok::Ident || t.kind == Tok::Int || t.kind == Tok::Float ||
                         t.kind == Tok::Str || t.kind == Tok::Cmd || t.kind == Tok::Duration ||
                         t.kind == Tok::RawStr || t.kind == Tok::SqStr;
        if (text_kind) out += ":" + std::string(t.text);
        if (t.line != 1) out += "@" + std::to_string(t.line);
    }
    return out;
}

struct Lex_Case {
    const char* src;
    const char* tokens;
};

TEST(Lex, TokensOfEdgeCases) {
    static const Lex_Case cases[] = {
        {"", "^Eof"},
        {"let x = 1", "^let Ident:x = Int:1 ^Eof"},
        {"a\nb", "^Ident:a ^Ident:b@2 ^Eof@2"},
        {"r\"a\\d\"", "^RawStr:a\\d ^Eof"},
        {"r#\"say \"hi\"\"#", "^RawStr:say \"hi\" ^Eof"},
        {"1r\"x\"", "^Int:1 Ident:r Str:x ^Eof"},
        {"ar\"x\"", "^Ident:ar Str:x ^Eof"},
        {"\"{m[\"k\"]}\"", "^Str:{m[\"k\"]} ^Eof"},
        {"\"a\\{b\"", "^Str:a\\{b ^Eof"},
        {"\"a\nb\nc\" x", "^Str:a\nb\nc Ident:x@3 ^Eof@3"},
        {"\"a\\\nb\" x", "^Str:a\\\nb Ident:x@2 ^Eof@2"},
        {"'it\\'s' 'b'", "^SqStr:it\\'s SqStr:b ^Eof"},
        {"30s 250ms 2h 1.5d 1_000ms",
         "^Duration:30s Duration:250ms Duration:2h Duration:1.5d Duration:1_000ms ^Eof"},
        {"30S 3sec 3s_ 12k 5sx",
         "^Int:30 Ident:S Int:3 Ident:sec Int:3 Ident:s_ Int:12 Ident:k Int:5 Ident:sx ^Eof"},
        {"0x1F 0xZZ 0b101 0o17", "^Int:0x1F Int:0xZZ Int:0b101 Int:0o17 ^Eof"},
        {"1..3 1.x 1.5 2e10 1e 3E-2",
         "^Int:1 .. Int:3 Int:1 . Ident:x Float:1.5 Float:2e10 Int:1 Ident:e Float:3E-2 ^Eof"},
        {"1_000 1__0", "^Int:1_000 Int:1__0 ^Eof"},
        {"$ a b; c", "^Cmd: a b ; Ident:c ^Eof"},
        {"(x $ ls -l) y", "^( Ident:x Cmd: ls -l ) Ident:y ^Eof"},
        {"$ echo {a; b}", "^Cmd: echo {a; b} ^Eof"},
        {"$ echo a #note\nx", "^Cmd: echo a  ^Ident:x@2 ^Eof@2"},
        {"$ echo a#b", "^Cmd: echo a#b ^Eof"},
        {"$ echo \"a;b\" 'c)d'", "^Cmd: echo \"a;b\" 'c)d' ^Eof"},
        {"$ a \\\n  b\nc", "^Cmd: a \\\n  b ^Ident:c@3 ^Eof@3"},
        {"$ a \\; b", "^Cmd: a \\; b ^Eof"},
        {"{$ ls}", "^{ Cmd: ls } ^Eof"},
        {"a\t\r\nb", "^Ident:a ^Ident:b@2 ^Eof@2"},
        {"x # comment\ny", "^Ident:x ^Ident:y@2 ^Eof@2"},
        {"... **= //", "^.. . ** = // ^Eof"},
        {"a ?? b => c |> d ? e", "^Ident:a ?? Ident:b => Ident:c |> Ident:d ? Ident:e ^Eof"},
        {"== != <= >= && || << >> += -= *= /= %=", "^== != <= >= && || << >> += -= *= /= %= ^Eof"},
        {"wait on use spawn with as where within",
         "^Ident:wait Ident:on Ident:use Ident:spawn Ident:with Ident:as Ident:where Ident:within ^Eof"},
        {"var let fn if else while for in return break continue true false nil try catch fail defer",
         "^var let fn if else while for in return break continue true false nil try catch fail defer ^Eof"},
        {"\xc3\xa9t\xc3\xa9 x_1", "^Ident:\xc3\xa9t\xc3\xa9 Ident:x_1 ^Eof"},
        {"\xef\xbb\xbfx", "^Ident:\xef\xbb\xbfx ^Eof"},
    };
    for (const Lex_Case& c : cases) {
        SCOPED_TRACE(c.src);
        Lex_Error err;
        std::vector<Token> toks = lex(c.src, 1, err);
        EXPECT_EQ(err.message, "");
        EXPECT_EQ(show(toks), c.tokens);
    }
}

TEST(Lex, StartLineIsUsed) {
    Lex_Error err;
    std::vector<Token> toks = lex("", 7, err);
    ASSERT_EQ(toks.size(), 1u);
    EXPECT_EQ(toks[0].kind, Tok::Eof);
    EXPECT_EQ(toks[0].line, 7);
    EXPECT_EQ(toks[0].line_start, 1);
}

struct Lex_Error_Case {
    const char* src;
    int line;
    const char* message;
};

TEST(Lex, ErrorsStopAtOnce) {
    static const Lex_Error_Case cases[] = {
        {"x\nr\"abc", 2, "this raw text has no closing quote"},
        {"r#\"a\"b\"", 1, "this raw text has no closing quote and #"},
        {"a\n\"abc", 2, "this text has no closing quote"},
        {"'abc", 1, "this text has no closing quote"},
        {"'", 1, "this text has no closing quote"},
        {"\"{\"", 1, "this text has no closing quote"},
        {"$ echo \"abc", 1, "this command has a quote with no end"},
        {"$ echo 'a\nb", 1, "this command has a quote with no end"},
        {"a\n\fb", 2, "this character means nothing here"},
        {"x @ y", 1, "this character means nothing here"},
        {"`x`", 1, "this character means nothing here"},
        {"a \\ b", 1, "this character means nothing here"},
        {"\x7f", 1, "this character means nothing here"},
    };
    for (const Lex_Error_Case& c : cases) {
        SCOPED_TRACE(c.src);
        Lex_Error err;
        std::vector<Token> toks = lex(c.src, 1, err);
        EXPECT_EQ(err.message, c.message);
        EXPECT_EQ(err.line, c.line);
        EXPECT_TRUE(toks.empty() || toks.back().kind != Tok::Eof);
    }
}

} // namespace
} // namespace zerk_core
