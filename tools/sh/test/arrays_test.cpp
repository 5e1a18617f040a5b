// Arrays as kivosh stores them, where they go beyond what bash shows: associative arrays list
// their keys in insertion order and keep it through removals and compaction, indexed arrays
// are bounded, the subscript and read-only errors have kivosh's own words, and the declare
// listing quotes every value in double quotes. What bash and
// kivosh share is in the bash case table (cases/bash-*.cases).
#include <gtest/gtest.h>

#include "tools/sh/test/dump.h"
#include "tools/sh/test/harness.h"

namespace kivosh {
namespace {

using test::kBash;
using test::kKsh;

TEST(Arrays, AssociativeOrderIsInsertionOrder) {
    test::check_scripts({
        {kBash,
         "declare -A A; A[b]=1; A[a]=2; A[c]=3; echo ${!A[@]}\n"
         "unset 'A[a]'; A[a]=4; echo ${!A[@]} ${A[@]}\n",
         "b a c\nb c a 1 3 4\n"},
        // 40 keys, 20 removed: holes only; the 21st removal squeezes them out, order kept.
        {kBash,
         "declare -A B; for i in $(seq 40); do B[k$i]=$i; done\n"
         "for i in $(seq 20); do unset \"B[k$((i*2))]\"; done; echo ${#B[@]} ${!B[@]}\n"
         "unset 'B[k1]'; B[new]=n; echo ${!B[@]}; echo ${B[k39]} ${B[new]}\n",
         "20 k1 k3 k5 k7 k9 k11 k13 k15 k17 k19 k21 k23 k25 k27 k29 k31 k33 k35 k37 k39\n"
         "k3 k5 k7 k9 k11 k13 k15 k17 k19 k21 k23 k25 k27 k29 k31 k33 k35 k37 k39 new\n39 n\n"},
        {kBash, "declare -A m=([z]=1 [y]=2); m+=([x]=3); declare -p m\n",
         "declare -A m=([z]=\"1\" [y]=\"2\" [x]=\"3\" )\n"},
        // A scalar made associative keeps its value under the key 0.
        {kBash, "declare -A y; y=5; declare -p y\n", "declare -A y=([0]=\"5\" )\n"},
    });
}

TEST(Arrays, IndexLimitsAndErrors) {
    test::check_scripts({
        {kBash, "a[5]=x; echo ${#a[@]} ${!a[@]}; a[-1]=y; echo ${a[5]}\na[-7]=z; echo no\n",
         "1 5\ny\n", "sh: line 2: a[-7]: bad array subscript\n", 1},
        // Arrays are dense: the highest index is bounded so a stray subscript cannot take
        // gigabytes.
        {kBash, "a[16777216]=x; echo ${#a[@]} ${!a[@]}\na[16777217]=x; echo no\n", "1 16777216\n",
         "sh: line 2: a[16777217]: array index is too large for kivosh\n", 1},
        {kBash, "a[$((1<<40))]=x\n", "",
         "sh: line 1: a[1099511627776]: array index is too large for kivosh\n", 1},
        {kBash, "readonly r=(1 2); r[0]=5; echo no\n", "", "sh: line 1: r: readonly variable\n", 1},
        {kBash, "declare -A m; m[]=1; echo no\n", "", "sh: line 1: m[]: bad array subscript\n", 1},
        {kKsh, "a[16777217]=x; echo no\n", "",
         "sh: line 1: a[16777217]: array index is too large for kivosh\n", 1},
    });
}

TEST(Arrays, IntegerAttributeAndShrinking) {
    test::check_scripts({
        {kBash, "declare -i n; n[0]=5; n[0]+=2; s[0]=5; s[0]+=2; echo ${n[0]} ${s[0]}\n", "7 52\n"},
        // Removing the last element shrinks the array: -1 then counts from the one before.
        {kBash, "b=(1); b[9]=9; unset 'b[9]'; b[-1]=z; echo ${b[@]} ${!b[@]}\n", "z 0\n"},
        {kBash, "x=hi; x[1]=there; declare -p x\n", "declare -a x=([0]=\"hi\" [1]=\"there\")\n"},
    });
}

// `unset NAME[SUB]`: the name before the bracket must be a name, a read-only array refuses every
// form with the same words, `@` and `*` remove the whole variable, and a scalar has no element
// to remove.
TEST(Arrays, ElementRemoval) {
    test::check_scripts({
        {kBash, "unset '1x[0]' 'a.b[1]'; echo $?\n", "1\n",
         "sh: line 1: unset: `1x[0]': not a valid identifier\n"
         "sh: line 1: unset: `a.b[1]': not a valid identifier\n"},
        {kBash, "readonly -a r=(1 2); unset 'r[@]'; echo $?; unset 'r[0]'; echo $? ${r[@]}\n",
         "1\n1 1 2\n",
         "sh: line 1: r: cannot unset: readonly variable\n"
         "sh: line 1: r: cannot unset: readonly variable\n"},
        {kBash, "x=5; unset 'x[0]' 'x[1]'; echo $? ${x-gone}; unset 'x[-2]'; echo $?\n", "0 5\n1\n",
         "sh: line 1: x[-2]: bad array subscript\n"},
        {kBash,
         "a=(1 2); declare -A h=([k]=v [@]=w); s='*'; unset 'a[*]' 'nosuch[1]' 'h[$s]'\n"
         "echo $?; declare -p a h\n",
         "0\n", "sh: line 2: declare: a: not found\nsh: line 2: declare: h: not found\n", 1},
        {kKsh, "a.b=1; unset 'a.b[0]'; echo $? ${a.b}\n", "0 1\n"},
    });
}

// The declare listing writes every value and every key that needs quoting in double quotes,
// control bytes as they are, and what it writes reads back to the same variables.
TEST(Arrays, DeclareListingReadsBack) {
    test::check_scripts({
        {kBash,
         "declare -A m=(['a b']=1 [$'t\\tk']=$'v\\x01' [p.q]=2); a=($'x\\ny' '$q')\n"
         "l=$(declare -p m a); printf '%s\\n' \"$l\"\n"
         "unset m a; eval \"$l\"; [[ \"$(declare -p m a)\" == \"$l\" ]] && echo same\n",
         "declare -A m=([\"a b\"]=\"1\" [\"t\tk\"]=\"v\x01\" [p.q]=\"2\" )\n"
         "declare -a a=([0]=\"x\ny\" [1]=\"\\$q\")\nsame\n"},
    });
}

} // namespace
} // namespace kivosh
