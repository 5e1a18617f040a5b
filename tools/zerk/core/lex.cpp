// The lexer: one left-to-right pass over the bytes, with short look-aheads only for raw texts
// and durations. Entry point lex() in lex.h; covered by tools/zerk/core/test/lex_test.cpp.
#include "tools/zerk/core/lex.h"

#include <cstring>
#include <sys/mman.h>

namespace zerk_core {

namespace {

bool is_letter(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }
bool is_name_byte(unsigned char c) { return is_letter(c) || is_digit(c) || c == '_' || c >= 128; }

struct Two_Op {
    char a, b;
    Tok kind;
};

constexpr Two_Op k_two_ops[] = {
    {'.', '.', Tok::DotDot},     {'+', '=', Tok::PlusEq},   {'-', '=', Tok::MinusEq},
    {'*', '=', Tok::StarEq},     {'/', '=', Tok::SlashEq},  {'%', '=', Tok::PercentEq},
    {'/', '/', Tok::SlashSlash}, {'*', '*', Tok::StarStar}, {'=', '=', Tok::Eq},
    {'!', '=', Tok::Ne},         {'<', '=', Tok::Le},       {'>', '=', Tok::Ge},
    {'&', '&', Tok::AndAnd},     {'|', '|', Tok::OrOr},     {'<', '<', Tok::Shl},
    {'>', '>', Tok::Shr},        {'|', '>', Tok::PipeGt},   {'?', '?', Tok::QQ},
    {'=', '>', Tok::Arrow},
};

Tok one_op(unsigned char c) {
    switch (c) {
    case '!': return Tok::Bang;
    case '%': return Tok::Percent;
    case '&': return Tok::Amp;
    case '(': return Tok::LParen;
    case ')': return Tok::RParen;
    case '*': return Tok::Star;
    case '+': return Tok::Plus;
    case ',': return Tok::Comma;
    case '-': return Tok::Minus;
    case '.': return Tok::Dot;
    case '/': return Tok::Slash;
    case ':': return Tok::Colon;
    case ';': return Tok::Semi;
    case '<': return Tok::Lt;
    case '=': return Tok::Assign;
    case '>': return Tok::Gt;
    case '?': return Tok::Question;
    case '[': return Tok::LBrack;
    case ']': return Tok::RBrack;
    case '^': return Tok::Caret;
    case '{': return Tok::LBrace;
    case '|': return Tok::Pipe;
    case '}': return Tok::RBrace;
    case '~': return Tok::Tilde;
    default: return Tok::Eof; // not an operator
    }
}

int count_newlines(std::string_view s) {
    int n = 0;
    const char* p = s.data();
    const char* end = p + s.size();
    while ((p = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p))))) {
        ++n;
        ++p;
    }
    return n;
}

struct Lexer {
    std::string_view src;
    size_t i = 0;
    int32_t line;
    uint8_t line_start = 1;
    std::vector<Token>& out;
    Lex_Error& err;

    void push(Tok kind, int32_t at_line, size_t start, size_t len) {
        out.push_back({kind, line_start, at_line, src.substr(start, len)});
        line_start = 0;
    }
    bool fail(int32_t at_line, const char* msg) {
        err.line = at_line;
        err.message = msg;
        return false;
    }
    unsigned char at(size_t k) const {
        return k < src.size() ? static_cast<unsigned char>(src[k]) : 0;
    }

    bool raw_text();
    bool quoted(unsigned char quote);
    void number();
    bool command();
    bool run();
};

bool Lexer::raw_text() {
    size_t h = 0;
    while (i + 1 + h < src.size() && src[i + 1 + h] == '#') ++h;
    size_t content = i + 2 + h;
    int32_t start_line = line;
    for (size_t k = content; k < src.size(); ++k) {
        if (src[k] != '"') continue;
        bool closes = true;
        for (size_t j = 1; j <= h; ++j)
            if (k + j >= src.size() || src[k + j] != '#') {
                closes = false;
                break;
            }
        if (!closes) continue;
        push(Tok::RawStr, start_line, content, k - content);
        line += count_newlines(src.substr(content, k - content));
        i = k + 1 + h;
        return true;
    }
    return fail(start_line, h == 0 ? "this raw text has no closing quote"
                                   : "this raw text has no closing quote and #");
}

bool Lexer::quoted(unsigned char quote) {
    int32_t start_line = line;
    size_t start = i + 1;
    int depth = 0;
    for (size_t k = start; k < src.size(); ++k) {
        unsigned char c = static_cast<unsigned char>(src[k]);
        if (c == '\n') {
            ++line;
        } else if (c == '\\') {
            if (k + 1 < src.size() && src[k + 1] == '\n') ++line;
            ++k;
        } else if (quote == '"' && c == '{') {
            ++depth;
        } else if (quote == '"' && c == '}') {
            if (depth > 0) --depth;
        } else if (c == quote && depth == 0) {
            push(quote == '"' ? Tok::Str : Tok::SqStr, start_line, start, k - start);
            i = k + 1;
            return true;
        }
    }
    line = start_line;
    return fail(start_line, "this text has no closing quote");
}

void Lexer::number() {
    size_t start = i;
    Tok kind = Tok::Int;
    if (src[i] == '0' && (at(i + 1) == 'b' || at(i + 1) == 'o' || at(i + 1) == 'x')) {
        i += 2;
        while (i < src.size() && is_name_byte(at(i))) ++i;
        push(Tok::Int, line, start, i - start);
        return;
    }
    while (i < src.size() && (is_digit(at(i)) || at(i) == '_')) ++i;
    if (at(i) == '.' && is_digit(at(i + 1))) {
        kind = Tok::Float;
        ++i;
        while (i < src.size() && (is_digit(at(i)) || at(i) == '_')) ++i;
    }
    if (at(i) == 'e' || at(i) == 'E') {
        size_t k = i + 1;
        if (at(k) == '+' || at(k) == '-') ++k;
        if (is_digit(at(k))) {
            kind = Tok::Float;
            i = k;
            while (i < src.size() && is_digit(at(i))) ++i;
        }
    }
    size_t u = i;
    while (u < src.size() && at(u) >= 'a' && at(u) <= 'z') ++u;
    if (u > i) {
        unsigned char after = at(u);
        bool blocked = u < src.size() && (is_digit(after) || after == '_' ||
                                          (after >= 'A' && after <= 'Z') || after >= 128);
        std::string_view unit = src.substr(i, u - i);
        if (!blocked &&
            (unit == "ms" || unit == "s" || unit == "m" || unit == "h" || unit == "d")) {
            i = u;
            push(Tok::Duration, line, start, i - start);
            return;
        }
    }
    push(kind, line, start, i - start);
}

bool Lexer::command() {
    int32_t start_line = line;
    size_t start = i + 1;
    size_t k = start;
    int braces = 0, parens = 0;
    int lines = 0;
    while (k < src.size()) {
        unsigned char c = static_cast<unsigned char>(src[k]);
        if (c == '\'' || c == '"') {
            size_t q = k + 1;
            bool closed = false;
            for (; q < src.size(); ++q) {
                unsigned char d = static_cast<unsigned char>(src[q]);
                if (d == '\n') ++lines;
                if (c == '"' && d == '\\') {
                    if (q + 1 < src.size() && src[q + 1] == '\n') ++lines;
                    ++q;
                    continue;
                }
                if (d == c) {
                    closed = true;
                    break;
                }
            }
            if (!closed) return fail(start_line, "this command has a quote with no end");
            k = q + 1;
            continue;
        }
        if (c == '{') {
            ++braces;
        } else if (c == '}') {
            if (braces == 0) break;
            --braces;
        } else if (c == '\\') {
            if (k + 1 < src.size() && src[k + 1] == '\n') {
                ++lines;
                k += 2;
                continue;
            }
            if (k + 1 < src.size() && src[k + 1] == '\r') {
                ++lines;
                k += 3;
                continue;
            }
            k += 2; // the next byte loses its meaning
            continue;
        } else if (c == '\n') {
            if (braces == 0) break;
            ++lines;
        } else if (braces == 0) {
            if (c == '(') {
                ++parens;
            } else if (c == ')') {
                if (parens == 0) break;
                --parens;
            } else if (c == ';') {
                break;
            } else if (c == '#') {
                if (k == start || src[k - 1] == ' ' || src[k - 1] == '\t') break;
            }
        }
        ++k;
    }
    if (k > src.size()) k = src.size();
    push(Tok::Cmd, start_line, start, k - start);
    line += lines;
    i = k;
    // A comment that ended the command is skipped by the main loop's comment rule.
    return true;
}

bool Lexer::run() {
    out.reserve(src.size() / 4 + 8);
    while (i < src.size()) {
        unsigned char c = static_cast<unsigned char>(src[i]);
        if (c == 'r') {
            size_t k = i + 1;
            while (k < src.size() && src[k] == '#') ++k;
            bool opener = k < src.size() && src[k] == '"';
            bool after_name = i > 0 && is_name_byte(static_cast<unsigned char>(src[i - 1]));
            if (opener && !after_name) {
                if (!raw_text()) return false;
                continue;
            }
        }
        if (c == ' ' || c == '\t' || c == '\r') {
            ++i;
            continue;
        }
        if (c == '\n') {
            ++line;
            line_start = 1;
            ++i;
            continue;
        }
        if (c == '#') {
            const void* nl = std::memchr(src.data() + i, '\n', src.size() - i);
            i = nl ? static_cast<size_t>(static_cast<const char*>(nl) - src.data()) : src.size();
            continue;
        }
        if (c == '\'' || c == '"') {
            if (!quoted(c)) return false;
            continue;
        }
        if (is_letter(c) || c == '_' || c >= 128) {
            size_t start = i;
            while (i < src.size() && is_name_byte(at(i))) ++i;
            std::string_view name = src.substr(start, i - start);
            push(keyword_kind(name), line, start, i - start);
            continue;
        }
        if (is_digit(c)) {
            number();
            continue;
        }
        if (c == '$') {
            if (!command()) return false;
            continue;
        }
        if (i + 1 < src.size()) {
            Tok two = Tok::Eof;
            for (const Two_Op& op : k_two_ops)
                if (op.a == src[i] && op.b == src[i + 1]) {
                    two = op.kind;
                    break;
                }
            if (two != Tok::Eof) {
                push(two, line, i, 2);
                i += 2;
                continue;
            }
        }
        Tok one = one_op(c);
        if (one != Tok::Eof) {
            push(one, line, i, 1);
            ++i;
            continue;
        }
        return fail(line, "this character means nothing here");
    }
    out.push_back({Tok::Eof, 1, line, std::string_view{}});
    return true;
}

} // namespace

Tok keyword_kind(std::string_view t) {
    switch (t.size()) {
    case 2:
        if (t == "fn") return Tok::KFn;
        if (t == "if") return Tok::KIf;
        if (t == "in") return Tok::KIn;
        break;
    case 3:
        if (t == "var") return Tok::KVar;
        if (t == "let") return Tok::KLet;
        if (t == "for") return Tok::KFor;
        if (t == "nil") return Tok::KNil;
        if (t == "try") return Tok::KTry;
        break;
    case 4:
        if (t == "else") return Tok::KElse;
        if (t == "true") return Tok::KTrue;
        if (t == "fail") return Tok::KFail;
        break;
    case 5:
        if (t == "while") return Tok::KWhile;
        if (t == "break") return Tok::KBreak;
        if (t == "false") return Tok::KFalse;
        if (t == "catch") return Tok::KCatch;
        if (t == "defer") return Tok::KDefer;
        break;
    case 6:
        if (t == "return") return Tok::KReturn;
        break;
    case 8:
        if (t == "continue") return Tok::KContinue;
        break;
    }
    return Tok::Ident;
}

const char* tok_name(Tok t) {
    static const char* const names[] = {
        "end of file", "a name",    "a whole number",
        "a number",    "a text",    "(",
        ")",           "{",         "}",
        "[",           "]",         ",",
        ":",           ";",         ".",
        "..",          "=",         "+=",
        "-=",          "*=",        "/=",
        "%=",          "+",         "-",
        "*",           "/",         "//",
        "%",           "**",        "==",
        "!=",          "<",         "<=",
        ">",           ">=",        "&&",
        "||",          "!",         "~",
        "&",           "|",         "^",
        "<<",          ">>",        "|>",
        "var",         "let",       "fn",
        "if",          "else",      "while",
        "for",         "in",        "return",
        "break",       "continue",  "true",
        "false",       "nil",       "try",
        "catch",       "fail",      "defer",
        "??",          "a command", "a duration",
        "=>",          "?",         "a raw text",
        "a text",
    };
    static_assert(sizeof(names) / sizeof(names[0]) == 70, "one name per token kind");
    return names[static_cast<int>(t)];
}

std::vector<Token> lex(std::string_view src, int32_t start_line, Lex_Error& err) {
    err = Lex_Error{};
    std::vector<Token> out;
    // Scripts run to about one token in four bytes: room for that spares the copies of a
    // growing list (a script of 40,000 lines copied 4 MB of tokens three times over). Pages
    // of the room never used are never touched.
    out.reserve(src.size() / 3 + 16);
    // A list of 4 MB or more is asked for in 2 MB pages: each small page costs a fault when the
    // list first reaches it (40,000 top-level names: 2,980 → 2,373 faults, a tenth less time).
    size_t bytes = out.capacity() * sizeof(Token);
    if (bytes >= (size_t(4) << 20)) {
        constexpr uintptr_t k_huge = uintptr_t(2) << 20;
        uintptr_t b = (reinterpret_cast<uintptr_t>(out.data()) + k_huge - 1) & ~(k_huge - 1);
        uintptr_t e = (reinterpret_cast<uintptr_t>(out.data()) + bytes) & ~(k_huge - 1);
        if (e > b) madvise(reinterpret_cast<void*>(b), e - b, MADV_HUGEPAGE);
    }
    Lexer lx{src, 0, start_line, 1, out, err};
    lx.run();
    return out;
}

} // namespace zerk_core
