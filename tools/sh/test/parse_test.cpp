// Parser: golden tree dumps (notation in dump.cpp) by mode. Every text is parsed whole and fed
// line by line as standard input is read; both must give the same trees, except where a
// here-document body arrives in a later chunk.
#include <gtest/gtest.h>

#include <string>

#include "tools/sh/test/dump.h"

namespace kivosh {
namespace {

using test::dump_text;
using test::dump_text_by_lines;
using test::kBash;
using test::kKsh;
using test::kPosix;

// Compares the parser's trees, written out as text, with expected dumps. Most tests are a table of
// rows handed to check, which parses each text whole and, unless the row is marked heredoc, a
// second time fed by lines, and expects the same dump from both. The line number test uses the
// same path with an option that adds positions to the dump. The last test drives the parser
// directly and inspects the nodes themselves.
struct Tree_Case {
    const char* text;
    Dialect mode;
    // Lists from separate calls are parted by a newline, and items within one list by "; ". « »
    // surrounds a word that holds a blank or newline, and ⏎ stands for a newline in the text.
    const char* want;
    bool heredoc = false; // a body read later than its line: fed by lines it differs
};

// The array arrives as a pointer, so its length has to come along; callers take std::size while
// they still hold the array itself.
void check(const Tree_Case* cases, size_t n, test::Dump_Options o = {}) {
    for (size_t i = 0; i < n; ++i) {
        const Tree_Case& c = cases[i];
        SCOPED_TRACE(c.text);
        EXPECT_EQ(dump_text(c.text, c.mode, o), c.want);
        // Fed by lines, a list can be complete and dumped before the body of its here-document has
        // been read, so want would not match.
        if (!c.heredoc) {
            // Both comparisons share one want and one trace, so the label tells which way of
            // feeding failed.
            EXPECT_EQ(dump_text_by_lines(c.text, c.mode, o), c.want) << "fed by lines";
        }
    }
}

// A newline ends a list, but after &&, || or | it is skipped and the list goes on. The ! belongs
// to the whole pipeline, so "! a" becomes a pipeline of one command. In "a 2>x |& b" the added
// 2>&1 has to come after the command's own 2>x: redirections apply from left to right, and the
// last one decides where standard error goes.
TEST(Parse, ListsAndOrPipelines) {
    static const Tree_Case cases[] = {
        {"a; b & c", kPosix, "(cmd a); (cmd b) &; (cmd c)"},
        {"a;", kPosix, "(cmd a)"},
        {"a & b &", kPosix, "(cmd a) &; (cmd b) &"},
        {"a && b || c", kPosix, "(and-or (cmd a) && (cmd b) || (cmd c))"},
        {"a &&\n\n b ||\n c", kPosix, "(and-or (cmd a) && (cmd b) || (cmd c))"},
        {"a | b | c", kPosix, "(pipe (cmd a) (cmd b) (cmd c))"},
        {"a |\n b", kPosix, "(pipe (cmd a) (cmd b))"},
        {"! a | b", kPosix, "(pipe! (cmd a) (cmd b))"},
        {"! a", kPosix, "(pipe! (cmd a))"},
        {"! a && b", kPosix, "(and-or (pipe! (cmd a)) && (cmd b))"},
        {"a\n\nb\n", kPosix, "(cmd a)\n(cmd b)"},
        {"# only a comment\n", kPosix, ""},
        {"echo a#b #c\nd", kPosix, "(cmd echo a#b)\n(cmd d)"},
        {"a \\\nb", kPosix, "(cmd a b)"},
        // At the top level a command needs no separator before the next one.
        {"{ a; } b", kPosix, "(group [(cmd a)]); (cmd b)"},
        {"if x; then y; fi z", kPosix, "(if [(cmd x)] [(cmd y)]); (cmd z)"},
        {"echo a (echo b)", kPosix, "(cmd echo a); (subshell [(cmd echo b)])"},
        {"while :; do :; done | cat", kPosix, "(pipe (while [(cmd :)] [(cmd :)]) (cmd cat))"},
        // bash `|&` sends standard error down the pipe; in ksh it ends a co-process item.
        {"a |& b", kBash, "(pipe (cmd a 2>&1) (cmd b))"},
        {"a 2>x |& b", kPosix, "(pipe (cmd a 2>x 2>&1) (cmd b))"},
        {"a |& b", kKsh, "(cmd a) |&; (cmd b)"},
        {"time a | b", kBash, "(time (pipe (cmd a) (cmd b)))"},
        {"time -p a", kBash, "(time (cmd a))"},
        {"time\nx", kBash, "(time)\n(cmd x)"},
        {"time ! a", kKsh, "(time (pipe! (cmd a)))"},
        {"time a", kPosix, "(cmd time a)"},
    };
    check(cases, std::size(cases));
}

// An assignment counts as one only before the first command word, so c=3 after cmd stays an
// argument, while a redirection in front, as in ">out a=1 cmd", changes nothing. What may stand
// left of the = depends on the mode: the a[1]= and += rows are assignments in bash but words in
// POSIX, and a.b= is one in ksh but not in bash.
TEST(Parse, SimpleCommands) {
    // Digits are a descriptor only when they form the whole word before the operator: "3>out"
    // redirects 3, but "a2>f" is the word a2 and a plain >. A descriptor too large is held at
    // 1048576, the upper bound the fuzz target checks as well. &> is stored as two redirections,
    // the file first and then 2>&1.
    static const Tree_Case cases[] = {
        {"a=1 b=2 cmd c=3", kPosix, "(cmd (= a=1 b=2) cmd c=3)"},
        {">out a=1 cmd", kPosix, "(cmd (= a=1) cmd >out)"},
        {"a=1", kPosix, "(cmd (= a=1))"},
        {"=a b", kPosix, "(cmd =a b)"},
        {"a[1]=x", kPosix, "(cmd a[1]=x)"},
        {"a[1]=x b+=2 c", kBash, "(cmd (= a[1]=x b+=2) c)"},
        {"x+=1", kPosix, "(cmd x+=1)"},
        {"a.b=1", kBash, "(cmd a.b=1)"},
        {"a.b=1", kKsh, "(cmd (= a.b=1))"},
        {"a=(1 2 3) b+=([k]=v)", kBash, "(cmd (= «a=(1 2 3)» b+=([k]=v)))"},
        {"a=(1 2)", kPosix, "(cmd (= a=)); (subshell [(cmd 1 2)])"},
        {"echo \"a b\" 'c d' e\\ f", kPosix, "(cmd echo «\"a b\"» «'c d'» «e\\ f»)"},
        {"echo $(case x in x) echo y;; esac) ${a:-b c} `d e` $((1 + 2))", kPosix,
         "(cmd echo «$(case x in x) echo y;; esac)» «${a:-b c}» «`d e`» «$((1 + 2))»)"},
        {"echo $'a\\'b' c", kBash, "(cmd echo $'a\\'b' c)"},
        {"echo @(a|b) !(x)", kBash, "(cmd echo @(a|b) !(x))"},
        {"echo {2,3}(ab)", kKsh, "(cmd echo {2,3}(ab))"},
        // Redirections: descriptors, every operator, the &> pair.
        {"c <a >b >>c >|d <&3 >&4 <>e", kPosix, "(cmd c <a >b >>c >|d <&3 >&4 <>e)"},
        {"cat 3>out", kPosix, "(cmd cat 3>out)"},
        {"cat 99999999999>out", kPosix, "(cmd cat 1048576>out)"},
        {"2>&1", kPosix, "(cmd 2>&1)"},
        {"a2>f", kPosix, "(cmd a2 >f)"},
        {"cmd &> f", kPosix, "(cmd cmd &>f 2>&1)"},
        {"cmd &>> f", kBash, "(cmd cmd &>>f 2>&1)"},
        {"cmd >f 2>&1", kPosix, "(cmd cmd >f 2>&1)"},
        {"cat <<< \"$x y\"", kBash, "(cmd cat <<<«\"$x y\"»)"},
        {"cat <#((0)) >#((x + 1)) 3<#((9))", kKsh, "(cmd cat 0#0 1#«x + 1» 3#9)"},
    };
    check(cases, std::size(cases));
}

// Quoting any part of the delimiter marks the body as literal, shown as q, and the quotes are
// removed before lines are compared with it: E\OF ends at EOF. The operator <<- strips leading
// tabs but not spaces, from body lines and from the closing one. A line " EOF" does not match and
// stays in the body, which then runs to the end of the text. Several bodies are read in the order
// of their operators.
TEST(Parse, HereDocuments) {
    // The heredoc flag depends on where the list ends. In "if a; then cat <<E" the body arrives
    // before the fi that completes the list, so both ways of feeding agree and no flag is needed.
    // In "f() { cat <<E; }" the list is complete on the first line and the body follows, so the
    // row is marked.
    static const Tree_Case cases[] = {
        {"cat <<EOF\nhello $x\nEOF\necho", kPosix, "(cmd cat <<EOF[EOF «hello $x⏎»])\n(cmd echo)",
         true},
        {"cat <<'E O'\nx\nE O\n", kPosix, "(cmd cat <<«'E O'»[«E O» q «x⏎»])", true},
        {"cat <<E\\OF\nx\nEOF\n", kPosix, "(cmd cat <<E\\OF[EOF q «x⏎»])", true},
        {"cat <<\"$x\"\nbody\n$x\n", kPosix, "(cmd cat <<\"$x\"[$x q «body⏎»])", true},
        {"cat <<-EOF\n\tab\n  c\n\t\tEOF\n", kPosix, "(cmd cat <<-EOF[EOF «ab⏎  c⏎»])", true},
        {"cat <<A; cat <<B\na\nA\nb\nB\n", kPosix, "(cmd cat <<A[A «a⏎»]); (cmd cat <<B[B «b⏎»])",
         true},
        {"cat <<EOF\nx\nEOF", kPosix, "(cmd cat <<EOF[EOF «x⏎»])", true},
        {"cat <<EOF\nx\n EOF\nx", kPosix, "(cmd cat <<EOF[EOF «x⏎ EOF⏎x⏎»])", true},
        {"cat <<EOF\n", kPosix, "(cmd cat <<EOF[EOF «»])"},
        {"cat <<EOF", kPosix, "(cmd cat <<EOF[EOF unread])"},
        {"if a; then cat <<E\nbody\nE\nfi >x", kPosix,
         "(if [(cmd a)] [(cmd cat <<E[E «body⏎»])] >x)"},
        {"f() { cat <<E; }\nin f\nE\n", kPosix, "(function f (group [(cmd cat <<E[E «in f⏎»])]))",
         true},
        {"echo $(cat <<E\nx\nE\n) y", kPosix, "(cmd echo «$(cat <<E⏎x⏎E⏎)» y)"},
    };
    check(cases, std::size(cases));
}

// "for i do" and "for x in; do" must stay distinct: without in the loop runs over the positional
// parameters, while in:[] is an empty list and runs no times. An elif is a nested if in the else
// slot, and a redirection after fi belongs to the outer one. A last case item without a terminator
// gets ;;, and esac is taken as a pattern when a ( stands before it.
TEST(Parse, CompoundCommands) {
    // The header of an arithmetic for is split at semicolons outside parentheses, and after two
    // splits the rest stays together: "i=(1;2); f(a;b); x;y" gives i=(1;2), then f(a;b), then x;y,
    // each with its leading blank kept.
    static const Tree_Case cases[] = {
        {"(a; b) >out", kPosix, "(subshell [(cmd a); (cmd b)] >out)"},
        {"{ echo; } 2>/dev/null >out", kPosix, "(group [(cmd echo)] 2>/dev/null >out)"},
        {"{ a &\n b\n}", kPosix, "(group [(cmd a) &; (cmd b)])"},
        {"if a; then b; elif c; then d; else e; fi >out", kPosix,
         "(if [(cmd a)] [(cmd b)] (if [(cmd c)] [(cmd d)] [(cmd e)]) >out)"},
        {"if a\nthen\n b\nfi", kPosix, "(if [(cmd a)] [(cmd b)])"},
        {"while a; do b; done", kPosix, "(while [(cmd a)] [(cmd b)])"},
        {"until a\ndo b\ndone 2>e", kPosix, "(until [(cmd a)] [(cmd b)] 2>e)"},
        {"for i in a b c; do echo $i; done", kPosix, "(for i in:[a b c] [(cmd echo $i)])"},
        {"for i in a b c\ndo echo $i; done", kPosix, "(for i in:[a b c] [(cmd echo $i)])"},
        {"for i do echo $i; done", kPosix, "(for i [(cmd echo $i)])"},
        {"for i; do :; done", kPosix, "(for i [(cmd :)])"},
        {"for x in; do :; done", kPosix, "(for x in:[] [(cmd :)])"},
        {"for a.b in x; do :; done", kKsh, "(for a.b in:[x] [(cmd :)])"},
        {"for ((i=0; i<3; i++)) { echo $i; }", kBash,
         "(arith-for «i=0» « i<3» « i++» (group [(cmd echo $i)]))"},
        {"for ((;;)); do :; done >f", kBash, "(arith-for «» «» «» [(cmd :)] >f)"},
        {"for ((i=(1;2); f(a;b); x;y))\ndo :\ndone", kBash,
         "(arith-for «i=(1;2)» « f(a;b)» « x;y» [(cmd :)])"},
        {"select x in a b; do :; done", kBash, "(select x in:[a b] [(cmd :)])"},
        {"select x in a", kPosix, "(cmd select x in a)"},
        {"case x in esac", kPosix, "(case x)"},
        {"case $x in\n a|b) echo 1;;\n *) ;;\nesac", kPosix,
         "(case $x (a|b: [(cmd echo 1)] ;;) (*: - ;;))"},
        {"case x in (a|b) echo 1;& c) echo 2;; esac", kBash,
         "(case x (a|b: [(cmd echo 1)] ;&) (c: [(cmd echo 2)] ;;))"},
        {"case x in a) ;;& b) ;; esac", kBash, "(case x (a: - ;;&) (b: - ;;))"},
        {"case x in a) b\nesac >f", kPosix, "(case x (a: [(cmd b)] ;;) >f)"},
        {"case x in\n(esac) y;;\nesac", kPosix, "(case x (esac: [(cmd y)] ;;))"},
        {"case x in @(a|b)) y;; esac", kBash, "(case x (@(a|b): [(cmd y)] ;;))"},
    };
    check(cases, std::size(cases));
}

// In ksh the spelling matters: "function f {" is marked ksh-scope, while the same function with ()
// is not, and bash marks neither. A redirection after the body is stored on the body and not on
// the definition, as "f() (a) >x" shows.
TEST(Parse, Functions) {
    static const Tree_Case cases[] = {
        {"f () echo hi", kPosix, "(function f (cmd echo hi))"},
        {"f() { :; }", kPosix, "(function f (group [(cmd :)]))"},
        {"f()\n{\n:\n}", kPosix, "(function f (group [(cmd :)]))"},
        {"f() (a) >x", kPosix, "(function f (subshell [(cmd a)] >x))"},
        {"function f { :; }", kBash, "(function f (group [(cmd :)]))"},
        {"function f () { :; }", kBash, "(function f (group [(cmd :)]))"},
        {"function f { :; }", kKsh, "(function f ksh-scope (group [(cmd :)]))"},
        {"function f () { :; }", kKsh, "(function f (group [(cmd :)]))"},
        {"function a.b { :; }", kKsh, "(function a.b ksh-scope (group [(cmd :)]))"},
        {"a.b() { :; }", kKsh, "(function a.b (group [(cmd :)]))"},
        {"f() { g() { :; }; }", kPosix, "(function f (group [(function g (group [(cmd :)]))]))"},
    };
    check(cases, std::size(cases));
}

// In [[ ]] the ! binds tighter than &&, and && tighter than ||; parentheses shape the tree but
// leave no node of their own. An operator without an operand, as in "[[ -f ]]", is a plain word.
// After =~ the characters | and ( ) belong to the pattern, and a blank inside parentheses does not
// end it, so (a b) is one word.
TEST(Parse, ConditionalsAndArithmetic) {
    // "((" opens arithmetic only if the matching "))" is written together. "((a) )" has a blank
    // between them, so bash reads two nested subshells, which is how POSIX mode reads even
    // "((a))".
    static const Tree_Case cases[] = {
        {"[[ -f x ]]", kBash, "(cond (-f x))"},
        {"[[ -f ]]", kBash, "(cond -f)"},
        {"[[ a ]] >f", kBash, "(cond a >f)"},
        {"[[ a == b || c && d ]]", kBash, "(cond (|| (== a b) (&& c d)))"},
        {"[[ ! a && b ]]", kBash, "(cond (&& (! a) b))"},
        {"[[ ( a || b ) && ! ( c ) ]]", kKsh, "(cond (&& (|| a b) (! c)))"},
        {"[[ a < b && c > d ]]", kBash, "(cond (&& (< a b) (> c d)))"},
        {"[[ a -nt b || 1 -eq 2 ]]", kBash, "(cond (|| (-nt a b) (-eq 1 2)))"},
        {"[[ a &&\n b ]]", kBash, "(cond (&& a b))"},
        {"[[ $a == @(x|y) ]]", kBash, "(cond (== $a @(x|y)))"},
        {"[[ x =~ (a b) ]]", kBash, "(cond (=~ x «(a b)»))"},
        {"[[ $x =~ ^(a|b)$ && y ]]", kBash, "(cond (&& (=~ $x ^(a|b)$) y))"},
        {"[[ $x =~ a|b ]]", kBash, "(cond (=~ $x a|b))"},
        {"[[ $x =~ \"a b\"$'\\t'[[:space:]] ]]", kBash,
         "(cond (=~ $x «\"a b\"$'\\t'[[:space:]]»))"},
        {"[[ a = b ]] && c", kBash, "(and-or (cond (= a b)) && (cmd c))"},
        {"[[ -f x ]]", kPosix, "(cmd [[ -f x ]])"},
        {"((x = 1 + 2))", kBash, "(arith «x = 1 + 2»)"},
        {"(( (a) )) >f", kKsh, "(arith « (a) » >f)"},
        {"((a) )", kBash, "(subshell [(subshell [(cmd a)])])"},
        {"((a))", kPosix, "(subshell [(subshell [(cmd a)])])"},
        {"((\na\n)); b", kBash, "(arith «⏎a⏎»); (cmd b)"},
    };
    check(cases, std::size(cases));
}

TEST(Parse, LineNumbers) {
    static const Tree_Case cases[] = {
        {"a\n\nb", kPosix, "(cmd@1 a)\n(cmd@3 b)"},
        {"echo 'a\nb'\nc", kPosix, "(cmd@1 echo «'a⏎b'»)\n(cmd@3 c)"},
        {"a \\\nb\nc", kPosix, "(cmd@1 a b)\n(cmd@3 c)"},
        {"if a\nthen\n b\nfi >x", kPosix, "(if@1 [(cmd@1 a)] [(cmd@3 b)] >x@4)"},
        {"cat <<E\na\nb\nE\necho", kPosix, "(cmd@1 cat <<E[E «a⏎b⏎»]@1)\n(cmd@5 echo)", true},
        {"f() {\n a\n}\ng", kPosix, "(function@1 f (group@1 [(cmd@2 a)]))\n(cmd@4 g)"},
        {"x=$(\n\n)\ny", kPosix, "(cmd@1 (= «x=$(⏎⏎)»))\n(cmd@4 y)"},
        {"((\n1\n))\nz", kBash, "(arith@1 «⏎1⏎»)\n(cmd@4 z)"},
        {"a &&\nb", kPosix, "(and-or@1 (cmd@1 a) && (cmd@2 b))"},
    };
    test::Dump_Options o;
    // The @ marks are absent by default, which keeps the other tables free of line numbers.
    o.lines = true;
    check(cases, std::size(cases), o);
}

// The text of a ksh function is kept on its body node and starts at the keyword function, not at
// the brace. It has to leave out the "x; " before it and the newline after it.
TEST(Parse, KshFunctionSourceText) {
    // Declared before the session, so the arena that holds the nodes is destroyed after it.
    Node_Arena arena;
    Parse_Session s;
    std::string_view text = "x; function f { echo a; }\ny";
    parse_start(s, arena, text, 1, kKsh, nullptr);
    bool at_end = false;
    Syntax_Node* line = parse_and_or_list(s.p, &at_end);
    // These checks use ASSERT because the lines below dereference what they confirm.
    ASSERT_TRUE(line && s.lx.err.empty());
    // One call returns one line, so the list holds x and the function, while y would come from the
    // next call.
    ASSERT_EQ(line->children.size(), 2u);
    const Syntax_Node* def = line->children[1];
    ASSERT_EQ(def->kind, Node_Kind::Function_Def);
    EXPECT_EQ(def->body->source_text, "function f { echo a; }");
}

} // namespace
} // namespace kivosh
