// Lexer: token kinds and texts by mode, word boundaries around quotes and `$` constructs,
// comments, line counting, and the scans the expander uses (dollar_end, arith_close_find).
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "tools/sh/parse.h"
#include "tools/sh/test/dump.h"

namespace kivosh {
namespace {

using test::kBash;
using test::kKsh;
using test::kPosix;

// Checks the lexer by turning its token stream into one flat string and comparing that with a
// table row. tokens() sets up a context, arena and lexer for each text, calls next_token up to Eof
// and spells each kind through kind_name. The error test drives the lexer itself, because it needs
// the state left in err and missing_closer. The remaining tests call the scan functions with
// offsets into a text, or send deeply nested input through dump_text. No lexer state passes from
// one case to the next.
const char* kind_name(Token_Kind k) {
    // Indexed by the numeric value of the kind, so the entries must stay in the order of
    // Token_Kind. A kind added in the middle of the enum needs its name at the same place here, or
    // every later token prints under a wrong name.
    static const char* names[] = {"eof", "word", "io", "ioname", "nl",  ";",  "&",   "|",
                                  "&&",  "||",   "<#", ">#",     ";;",  ";&", ";;&", "(",
                                  ")",   "<",    ">",  "<<",     ">>",  "<&", ">&",  "<>",
                                  "<<-", ">|",   "&>", "&>>",    "<<<", "|&"};
    return names[size_t(k)];
}

// Tokens as "kind:text" (text only for words, numbers and seeks), with @line when asked.
std::string tokens(std::string_view text, Dialect mode, bool lines = false) {
    Parse_Ctx ctx;
    Node_Arena arena;
    // The context only points at the arena, so both must live until the last token is read. The
    // result holds copies of the token texts and outlives them.
    ctx.arena = &arena;
    Lexer lx;
    lexer_init(lx, ctx, text, 1, mode);
    std::string out;
    // The bound turns a lexer that never reaches Eof into a failed comparison, with no "eof" at
    // the end, instead of a test that hangs.
    for (int guard = 0; guard < 1000; ++guard) {
        Token t = next_token(lx);
        if (!out.empty()) out += " ";
        out += kind_name(t.kind);
        if (t.kind == Token_Kind::Word || t.kind == Token_Kind::Io_Number ||
            t.kind == Token_Kind::Io_Name || t.kind == Token_Kind::Seek_In ||
            t.kind == Token_Kind::Seek_Out)
            out += ":" + std::string(t.text);
        if (lines) out += "@" + std::to_string(t.line);
        if (t.kind == Token_Kind::Eof) break;
    }
    // An error goes after the last token as " !" and its message. A row without that mark
    // therefore also checks that the lexer reported no error.
    if (!lx.err.empty()) out += " !" + lx.err;
    return out;
}

struct Lex_Case {
    const char* text;
    Dialect mode;
    // Written in the format of tokens(): "word:a" where the test asks for no lines, "word:a@1"
    // where it does.
    const char* want;
};

// Many rows differ in one detail that decides the token. Digits count as a descriptor only when
// they stand alone and touch the operator: "2>&1" starts with io:2, while "a2>f" and "12 <x" give
// plain words. Other texts are repeated under several modes to show where the dialects part, so a
// change to one mode should leave its sibling rows alone.
TEST(Lexer, TokensByMode) {
    static const Lex_Case cases[] = {
        {"echo a#b #c", kPosix, "word:echo word:a#b eof"},
        {"2>&1", kPosix, "io:2 >& word:1 eof"},
        {"a2>f", kPosix, "word:a2 > word:f eof"},
        {"12 <x", kPosix, "word:12 < word:x eof"},
        {"a&&b||c|d&e;f", kPosix, "word:a && word:b || word:c | word:d & word:e ; word:f eof"},
        {"<a >b >>c >|d <&e >&f <>g <<h <<-i", kPosix,
         "< word:a > word:b >> word:c >| word:d <& word:e >& word:f <> word:g << word:h <<- word:i eof"},
        {"a &>b &>>c |& d", kPosix, "word:a &> word:b &>> word:c |& word:d eof"},
        // Here-strings and the case fall-throughs exist only in the modes that have them.
        {"cat <<<w", kPosix, "word:cat << < word:w eof"},
        {"cat <<<w", kBash, "word:cat <<< word:w eof"},
        {";; ;& ;;&", kPosix, ";; ; & ;; & eof"},
        {";; ;& ;;&", kBash, ";; ;& ;;& eof"},
        {";; ;& ;;&", kKsh, ";; ;& ;; & eof"},
        // ksh seek operators carry the expression; without `))` they are plain operators.
        {"<#((x+1)) >#((2))", kKsh, "<#:x+1 >#:2 eof"},
        {"<#((x+1))", kBash, "< eof"},
        {"3<#((0))", kKsh, "io:3 <#:0 eof"},
        // bash's `{name}` before an operator names the descriptor; elsewhere it is a word.
        {"exec {fd}>f {fd}>&- {a_1}<x", kBash,
         "word:exec ioname:{fd} > word:f ioname:{fd} >& word:- ioname:{a_1} < word:x eof"},
        {"exec {fd}>f", kPosix, "word:exec word:{fd} > word:f eof"},
        {"echo {1x}>f {fd} >f", kBash, "word:echo word:{1x} > word:f word:{fd} > word:f eof"},
        // Quotes and `$` constructs stay inside the word.
        {"echo \"a b\"'c d'e", kPosix, "word:echo word:\"a b\"'c d'e eof"},
        {"echo $(case x in x) echo y;; esac)", kPosix,
         "word:echo word:$(case x in x) echo y;; esac) eof"},
        {"echo \"$(echo \")\")\"", kPosix, "word:echo word:\"$(echo \")\")\" eof"},
        {"echo ${a:-b c}d", kPosix, "word:echo word:${a:-b c}d eof"},
        {"echo ${a:-'}'}", kPosix, "word:echo word:${a:-'}'} eof"},
        {"echo `a | b` c", kPosix, "word:echo word:`a | b` word:c eof"},
        {"echo $((1 + (2 * 3)))", kPosix, "word:echo word:$((1 + (2 * 3))) eof"},
        {"echo $((cd /tmp; ls) )", kPosix, "word:echo word:$((cd /tmp; ls) ) eof"},
        {"echo a\\ b\\;c", kPosix, "word:echo word:a\\ b\\;c eof"},
        {"echo $'a\\'b'", kBash, "word:echo word:$'a\\'b' eof"},
        {"echo $'a b'", kPosix, "word:echo word:$'a b' eof"},
        {"echo $", kPosix, "word:echo word:$ eof"},
        // Array values and pattern groups are one word in bash and ksh only.
        {"a=(1 2) b+=([k]=v) c[1]=(x)", kBash, "word:a=(1 2) word:b+=([k]=v) word:c[1]=(x) eof"},
        {"a=(1 2)", kPosix, "word:a= ( word:1 word:2 ) eof"},
        {"x=y=(1)", kBash, "word:x=y= ( word:1 ) eof"},
        {"echo @(a|b) !(c) *(d) +(e) ?(f)", kBash,
         "word:echo word:@(a|b) word:!(c) word:*(d) word:+(e) word:?(f) eof"},
        {"echo @(a|b)", kPosix, "word:echo word:@ ( word:a | word:b ) eof"},
        {"echo {2,3}(ab) {x}(y)", kKsh, "word:echo word:{2,3}(ab) word:{x} ( word:y ) eof"},
        {"echo {2,3}(ab)", kBash, "word:echo word:{2,3} ( word:ab ) eof"},
        {"a=(x # c)\n)", kBash, "word:a=(x # c)\n) eof"},
        // Reserved words are words; a backslash-newline between words is skipped.
        {"if then { [[ ]]", kPosix, "word:if word:then word:{ word:[[ word:]] eof"},
        {"a \\\nb", kPosix, "word:a word:b eof"},
    };
    for (const Lex_Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(tokens(c.text, c.mode), c.want);
    }
}

// A token carries the line on which it starts, even if it spans several: the quoted word in
// "'a\nb' c" is at 1 and c is at 2. A newline token belongs to the line it ends. A newline after a
// backslash yields no token but is still counted, and a comment yields nothing while its newline
// does.
TEST(Lexer, LineNumbers) {
    static const Lex_Case cases[] = {
        {"a\nb", kPosix, "word:a@1 nl@1 word:b@2 eof@2"},
        {"'a\nb' c", kPosix, "word:'a\nb'@1 word:c@2 eof@2"},
        {"a \\\n b", kPosix, "word:a@1 word:b@2 eof@2"},
        {"$(a\nb) c", kPosix, "word:$(a\nb)@1 word:c@2 eof@2"},
        {"# c\n\nx", kPosix, "nl@1 nl@2 word:x@3 eof@3"},
    };
    for (const Lex_Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(tokens(c.text, c.mode, true), c.want);
    }
}

// The innermost open construct decides the message: "$(a; 'b)" reports the quote, not the
// parenthesis. In "$(fi)" the parenthesis is present, but fi cannot start a command, so the
// substitution is still reported as lacking its closer.
TEST(Lexer, ErrorsAndMissingClosers) {
    struct Case {
        const char* text;
        Dialect mode;
        const char* err;
        // Empty where the lexer records no closer, as for an open double quote, backquote or "$(".
        const char* closer;
    };
    static const Case cases[] = {
        {"echo 'a", kPosix, "Unterminated quoted string", "'"},
        {"echo $'a", kBash, "Unterminated quoted string", "'"},
        {"echo \"a", kPosix, "Unterminated quoted string", ""},
        {"echo ${a", kPosix, "Missing '}'", "}"},
        {"echo `a", kPosix, "EOF in backquote substitution", ""},
        {"echo $(a", kPosix, "Missing ')'", ""},
        {"echo $(fi)", kPosix, "Missing ')'", ""},
        {"echo $(a; 'b)", kPosix, "Unterminated quoted string", "'"},
        {"a=(1 2", kBash, "Missing ')'", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Parse_Ctx ctx;
        Node_Arena arena;
        ctx.arena = &arena;
        Lexer lx;
        lexer_init(lx, ctx, c.text, 1, c.mode);
        // The tokens are dropped, since only the state left in the lexer is compared. The count
        // keeps a lexer that never returns Eof from looping forever.
        for (int i = 0; i < 100 && next_token(lx).kind != Token_Kind::Eof; ++i) {}
        EXPECT_EQ(lx.err, c.err);
        EXPECT_EQ(lx.missing_closer, c.closer);
    }
}

TEST(Lexer, ScansForTheExpander) {
    struct Case {
        const char* text;
        size_t at;
        size_t end;
    };
    // The result is the offset just past the construct: "${a}b" gives 4, the place of b. A lone
    // "$" is one character long, and an unclosed construct runs to the end of the text, so "$(a"
    // gives 3.
    static const Case dollar[] = {
        {"$a", 0, 2},
        {"x$", 1, 2},
        {"${a}b", 0, 4},
        {"${a:-\"}\"}z", 0, 9},
        {"${a:-'}'}z", 0, 9},
        {"$(echo ')')z", 0, 11},
        {"$(case x in x) y;; esac)z", 0, 24},
        {"$((1+(2)))z", 0, 10},
        {"$(a", 0, 3},
        {"${a", 0, 3},
    };
    for (const Case& c : dollar) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(dollar_end(c.text, c.at, {}), c.end);
    }
    // Here the start is just after the opening quote and the result is the place of the closing
    // quote itself, not the one after it. For "abc" in quotes that is 4. Without a closing quote
    // the result is the length of the text, which is also 4 for the last row.
    static const Case dquote[] = {
        {"\"abc\"", 1, 4},  {"\"a\\\"b\"", 1, 5}, {"\"$(echo \")\")\"", 1, 12},
        {"\"`\"`\"", 1, 4}, {"\"abc", 1, 4},
    };
    for (const Case& c : dquote) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(dquote_end(c.text, c.at, {}), c.end);
    }
    // The start is just after "$((" and the result is the first of the two closing parentheses, 6
    // for "$((1+2))". Zero means that no adjacent pair closes it, as in "$((a) )"; a real result
    // cannot be zero because it never lies before the start. A quoted parenthesis does not count.
    static const Case arith[] = {
        {"$((1+2))", 3, 6},   {"$((a*(b+c)))", 3, 10}, {"$((a) )", 3, 0},
        {"$((\")\"))", 3, 6}, {"$((1", 3, 0},
    };
    for (const Case& c : arith) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(arith_close_find(c.text, c.at, {}), c.end);
    }
}

// Texts of many nested `$((` without closers each fall back to `$(`; the scan must stay
// linear, and nesting past the limit must be refused instead of overflowing the stack.
TEST(Lexer, NestedConstructsStayCheap) {
    for (const char* unit : {"$((", "$(", "\"$(", "${", "a=(", "$(( $("}) {
        SCOPED_TRACE(unit);
        std::string text = "echo ";
        // None of the 5000 openers is closed, so each text must end in an error. Time is not
        // measured: a scan that is not linear shows up as a test that takes far too long.
        for (int i = 0; i < 5000; ++i) text += unit;
        Dialect mode = kBash;
        std::string d = test::dump_text(text, mode);
        EXPECT_TRUE(d.starts_with("error:")) << d.substr(0, 200);
    }
    // The other side of the limit: 60 levels, each one closed, must still be accepted. Two levels
    // would read "$(($((1))1))". The comparison stops after ten characters, enough to tell a
    // parsed command from an error without spelling out the whole tree.
    std::string deep = "echo ";
    for (int i = 0; i < 60; ++i) deep += "$((";
    for (int i = 0; i < 60; ++i) deep += "1))";
    EXPECT_EQ(test::dump_text(deep, kPosix).substr(0, 10), "(cmd echo ");
}

} // namespace
} // namespace kivosh
