// [[ ]], case and for (( )) where kivosh's answer is its own: a regular expression that does
// not compile, the regex cache past its size, -t on the shell's own descriptor slots, the
// messages of arithmetic errors in for (( )), and the report of `time`. What bash and kivosh
// share is in the bash case table (cases/bash-*.cases).
#include <gtest/gtest.h>

#include "tools/sh/test/dump.h"
#include "tools/sh/test/harness.h"

namespace kivosh {
namespace {

using test::kBash;

TEST(Cond, RegexErrorsAndCache) {
    test::check_scripts({
        // A pattern that does not compile: status 2, BASH_REMATCH left as it was.
        {kBash, "[[ abc =~ (b) ]]; [[ x =~ [ ]]; echo $? ${BASH_REMATCH[@]}\n", "2 b b\n"},
        {kBash, "[[ abc =~ \"a.c\" ]]; echo $?; [[ a.c =~ \"a.c\" ]]; echo $?\n", "1\n0\n"},
        // More patterns than the cache holds: each still matches what it says.
        {kBash,
         "n=0; for i in $(seq 600); do [[ x${i}y =~ ^x${i}y$ ]] && n=$((n+1)); done\n"
         "[[ x5y =~ ^x5y$ ]]; echo $n $?\n",
         "600 0\n"},
    });
}

TEST(Cond, ArithmeticForErrors) {
    test::check_scripts({
        {kBash, "for ((i=0; i<3; i++)); do continue; done; echo $? $i\n", "0 3\n"},
        {kBash, "for ((i=0; i<1/0; i++)); do :; done; echo $?\n", "1\n",
         "sh: line 1: ((: i<1/0: division by 0 (error token is \"0\")\n"},
        {kBash, "[[ -t 1 ]]; echo $?; [[ -o errexit ]]; echo $?; [[ -o nosuch ]]; echo $?\n",
         "1\n1\n1\n"},
    });
}

TEST(Cond, TimeReport) {
    test::check_scripts({
        {kBash, "{ time false; } 2>&1 | tr 0-9 N; echo ${PIPESTATUS[0]}",
         "\nreal\tNmN.NNNs\nuser\tNmN.NNNs\nsys\tNmN.NNNs\n1\n"},
        {test::kKsh, "{ time true; } 2>&1 | tr 0-9 N",
         "\nreal\tNmN.NNs\nuser\tNmN.NNs\nsys\tNmN.NNs\n"},
        {kBash, "{ time false; } 2>/dev/null; echo $?", "1\n"},
    });
}

} // namespace
} // namespace kivosh
