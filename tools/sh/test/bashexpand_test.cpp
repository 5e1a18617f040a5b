// Expansions of the bash and ksh rules where kivosh's answer is its own rather than bash's:
// the bounds on brace expansion, letter sequences through the bytes between Z and a, ANSI-C
// escapes beyond what bash decodes, the ambiguous redirection of an empty descriptor word,
// and ksh's ${ cmd;} and \N group references. What bash and kivosh share is in the bash case
// table (cases/bash-*.cases).
#include <gtest/gtest.h>

#include "tools/sh/test/dump.h"
#include "tools/sh/test/harness.h"

namespace kivosh {
namespace {

using test::kBash;
using test::kKsh;
using test::kPosix;

TEST(BashExpand, BraceExpansionIsBounded) {
    test::check_scripts({
        // A product of two sequences that would make 16 million million words is refused.
        {kBash, "echo {1..4000000}{1..4000000}; echo same line\necho $?\n", "1\n",
         "sh: line 1: {1..4000000}{1..4000000}: brace expansion makes more than 4194304 words\n"},
        // One sequence that is too long stays text.
        {kBash, "echo {1..5000000} {1..1234567890123456789}\n",
         "{1..5000000} {1..1234567890123456789}\n"},
        {kBash, "echo {Y..b} {b..Y..2}\n", "Y Z [ \\ ] ^ _ ` a b b ` ^ \\ Z\n"},
        {kBash, "echo {1..3..0} {1..3..-1} {1..003} {a}{b,c} {x..} {1..2..x} x{a,b\n",
         "1 2 3 1 2 3 001 002 003 {a}b {a}c {x..} {1..2..x} x{a,b\n"},
        {kPosix, "echo {a,b} {1..3}\n", "{a,b} {1..3}\n"},
        // An empty alternative is an empty word without quotes: no field, in every caller.
        {kBash,
         "printf '[%s]' {,} a{,} {,,}\"\" {'',}; echo\nfor i in {,}; do echo no; done\n"
         "a=({,} x{,}); echo ${#a[@]}\n",
         "[a][a][][][][]\n2\n"},
    });
}

TEST(BashExpand, AnsiCQuoting) {
    test::check_scripts({
        // Code points past U+10FFFF and surrogates become U+FFFD; \c at the end is nothing.
        {kBash, "printf '%s|' $'\\U00110000' $'\\ud800' $'x\\c' $'\\x4g' $'\\xg' $'\\101\\1012'\n",
         "\xEF\xBF\xBD|\xEF\xBF\xBD|x|\x04g|\\xg|AA2|"},
        {kBash, "x='a\\'; printf '%s\\n' \"${x@E}\" \"${x@Q}\"\n", "a\\\n'a\\'\n"},
    });
}

TEST(BashExpand, EmptyDescriptorWordIsAnError) {
    test::check_scripts({
        {kBash, "echo x >&$unset; echo st=$?\n", "st=1\n",
         "sh: line 1: $unset: ambiguous redirect\n"},
        {kKsh, "echo x >&$unset; echo st=$?\n", "st=1\n",
         "sh: line 1: $unset: ambiguous redirect\n"},
        {kPosix, "echo x >&$unset; echo st=$?\n", "st=2\n", "sh: 1: Syntax error: Bad fd number\n"},
    });
}

TEST(BashExpand, KshCurrentShellSubstitutionAndGroups) {
    test::check_scripts({
        // ${ cmd;} runs in this shell: the assignment stays. Its output goes through memory,
        // so it works without any writable temporary folder.
        {kKsh, "TMPDIR=/nonexistent; y=${ x=5; echo hi; echo there;}; echo \"$y\" $x\n",
         "hi\nthere 5\n"},
        {kKsh, "x=abc; echo \"${x/(a)(b)/\\2\\1}\" \"${x/(b)/<\\0\\7>}\" \"${x//(?)/[\\1]}\"\n",
         "bac a<b>c [a][b][c]\n"},
        // A pattern the regular-expression form cannot take falls back to plain matching;
        // the group reference then stands for nothing and its marker never reaches the output.
        {kKsh, "x=abc; echo \"${x/!(z)b/\\1}\" | od -An -c\n", "   c  \\n\n"},
        {kKsh, "x=abab; echo \"${x/(a)b/&}\"\n", "abab\n"},
        // Anchored patterns, and characters that must match only themselves, keep their
        // groups: the value is changed, not left as it was.
        {kKsh,
         "y=aXbXc; echo \"${y/#(a)/<\\1>}\" \"${y/%(c)/<\\1>}\" \"${y/#(X)/<\\1>}\" "
         "\"${y/%(b)|(c)/<\\1\\2>}\"\n",
         "<a>XbXc aXbX<c> aXbXc aXbX<c>\n"},
        {kKsh,
         "z='a.b+c$d'; echo \"${z/(.)/\\1\\1}\" \"${z//(\\.|+)/[\\1]}\" \"${z/(c)\\$/\\1}\" "
         "\"${z/(\"b\")/<\\1>}\" \"${z/#(a)./\\1}\"\n",
         "a..b+c$d a[.]b[+]c$d a.b+cd a.<b>+c$d ab+c$d\n"},
        {kBash, "y=${ echo hi;}\n", "", "sh: line 1: ${ echo hi;}: bad substitution\n", 1},
    });
}

} // namespace
} // namespace kivosh
