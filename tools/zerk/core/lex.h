// The lexer: script bytes to a flat list of tokens in one pass. Line ends make no tokens; each
// token says whether it is the first on its line. Texts and command lines are kept as written
// (escapes and {...} are taken apart by the compiler). Covered by
// tools/zerk/core/test/lex_test.cpp.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zerk_core {

// The numeric values matter: the keywords are 45 to 62, the opening brackets 5, 7 and 9.
enum class Tok : uint8_t {
    Eof = 0,
    Ident,
    Int,
    Float,
    Str,
    LParen,
    RParen,
    LBrace,
    RBrace,
    LBrack,
    RBrack,
    Comma,
    Colon,
    Semi,
    Dot,
    DotDot,
    Assign,
    PlusEq,
    MinusEq,
    StarEq,
    SlashEq,
    PercentEq,
    Plus,
    Minus,
    Star,
    Slash,
    SlashSlash,
    Percent,
    StarStar,
    Eq,
    Ne,
    Lt,
    Le,
    Gt,
    Ge,
    AndAnd,
    OrOr,
    Bang,
    Tilde,
    Amp,
    Pipe,
    Caret,
    Shl,
    Shr,
    PipeGt,
    KVar,
    KLet,
    KFn,
    KIf,
    KElse,
    KWhile,
    KFor,
    KIn,
    KReturn,
    KBreak,
    KContinue,
    KTrue,
    KFalse,
    KNil,
    KTry,
    KCatch,
    KFail,
    KDefer,
    QQ,
    Cmd,
    Duration,
    Arrow,
    Question,
    RawStr,
    SqStr,
};

inline bool is_keyword(Tok t) { return t >= Tok::KVar && t <= Tok::KDefer; }

struct Token {
    Tok kind;
    uint8_t line_start;    // 1 for the first token on its line (or of the input)
    int32_t line;          // low 24 bits the line; a used file's number in the top 8
    std::string_view text; // a slice of the input; the part between quotes for texts
};

struct Lex_Error {
    int32_t line = 0;
    std::string message; // empty when lexing succeeded
};

// Lexes the whole input, starting at start_line. On success the list ends with one Eof token;
// on an error it holds the tokens made so far (no Eof) and err says where and why.
std::vector<Token> lex(std::string_view src, int32_t start_line, Lex_Error& err);

// The keyword spelled by text, or Tok::Ident.
Tok keyword_kind(std::string_view text);
// How a token kind is written, for messages and dumps ("(", "let", "a name").
const char* tok_name(Tok t);

} // namespace zerk_core
