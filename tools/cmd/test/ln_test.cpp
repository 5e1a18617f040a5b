// ln and link, and the backups and questions they share with cp and mv, against GNU coreutils
// under LC_ALL=C: scenarios run in fresh folders with kivotool's command and GNU's, comparing
// output, messages, status and the tree left behind (link texts included).
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <string>

#include "tools/cmd/test/run_program.h"
#include "tools/cmd/test/scenario.h"

namespace {

// Lists link texts too, since the tree listing shows only names and kinds.
std::string texts(const std::string& cmd) {
    // The loop follows a semicolon, so it runs even when the command before it fails. The sort in
    // the C locale fixes the order, because find lists a folder in no set order. After "$T -s x y"
    // the added line is "./y: x". The shell splits the found paths at blanks, so link names in
    // these scenarios must not contain any.
    return cmd +
           "; for l in $(find . -type l | LC_ALL=C sort); do echo \"$l: $(readlink $l)\"; done";
}

// Each row gives the shell setup, the command with $T in place of the program, and the text for
// its standard input. Rows that replace a file or make a backup print the contents with cat where
// it matters which file ended up under which name.
TEST(Ln, SameAsGnu) {
    // Backup rows turn on how the type is chosen. With b.~3~ present, "existing" means numbered,
    // so the old b becomes b.~4~, and b.~x~ does not count as a number. "n" could be none, never,
    // nil or numbered and is ambiguous, while "ne" can only be never.
    kt_test::scenarios_against_gnu(
        "ln", {
                  {"touch a", "$T a b", ""},
                  {"touch a b", "$T a b", ""},
                  {"echo 1 > a; echo 2 > b", "$T -f a b; cat b", ""},
                  {"echo 1 > a; echo 2 > b", "$T -bv a b; cat b b~", ""},
                  {"touch a b b.~3~ b.~x~", "$T --backup=existing -v a b", ""},
                  {"touch a b", "VERSION_CONTROL=numbered $T -bv a b", ""},
                  {"touch a b", "VERSION_CONTROL=bad $T -b a b", ""},
                  {"touch a b", "$T --backup=n a b", ""},
                  {"touch a b", "$T --backup=ne -v a b", ""},
                  {"touch a b", "$T -S .old -v a b", ""},
                  {"touch a b", "SIMPLE_BACKUP_SUFFIX=x/y $T -b -v a b", ""},
                  // A declined replacement is a failure here (status 1), not for GNU's ln.
                  {"touch a b", "$T -i a b", "n\n", false},
                  {"touch a b", "$T -iv a b", "y\n"},
                  {"", texts("$T -s x y"), ""},
                  {"mkdir -p dir sub; touch dir/x", texts("$T -sr ../dir/x sub/y"), ""},
                  {"mkdir -p a/b c", texts("$T -srv a/b c/l; $T -sr . c/dot"), ""},
                  {"touch x", "$T -r x y", ""},
                  {"touch a", "$T -f a a", ""},
                  {"touch a", "$T -sf a a", ""},
                  {"mkdir d; ln -s d dl; touch t", texts("$T -sf ../t dl"), ""},
                  {"mkdir d; ln -s d dl; touch t", texts("$T -sfn t dl"), ""},
                  {"mkdir d", "$T d d2", ""},
                  {"mkdir d; touch f", "$T -f f d/", ""},
                  {"mkdir d e", "$T -sf x d; ls d", ""},
                  {"mkdir d; touch d/x; ln -s x y", "$T -sf d/x d", ""},
                  {"mkdir D; touch a b", "$T -t D a b; $T -v a b D", ""},
                  {"touch a b", "$T -t a b", ""},
                  {"touch a", "$T -t missing a", ""},
                  {"mkdir D; touch a", "$T -t D -T a", ""},
                  {"touch a", "$T -T a", ""},
                  {"touch a b c", "$T -T a b c", ""},
                  {"touch a b c", "$T a b c", ""},
                  {"mkdir s; touch s/x", "$T s/x; ls", ""},
                  {"", "$T", ""},
                  {"", "$T missing l", ""},
                  {"", texts("$T -s '' l"), ""},
                  {"touch f; ln -s f l", "$T l h; test -L h && echo link", ""},
                  {"touch f; ln -s f l", "$T -L l h; test -L h || echo file", ""},
                  {"touch f; ln -s f l", "$T -vL l h", ""},
              });
}

// A declined replacement leaves the name and ends with status 1.
TEST(Ln, DeclinedReplacementIsAFailure) {
    std::string dir = kt_test::scratch_root() + "/declined";
    std::filesystem::create_directories(dir);
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // program starts. The two files differ so that the last check can tell them apart.
    std::ofstream(dir + "/a") << "a";
    std::ofstream(dir + "/b") << "b";
    // Leak detection is off so that a sanitizer build adds no report to the error text, which is
    // compared whole below.
    auto r = kt_test::run_program({kt_test::tool_path(), "ln", "-i", "a", "b"}, "n\n",
                                  {"ASAN_OPTIONS=detect_leaks=0"}, dir);
    EXPECT_EQ(r.status, 1);
    // The question ends without a newline, and the exact match also proves that no further message
    // follows the refusal.
    EXPECT_EQ(r.err, "ln: replace 'b'? ");
    std::ifstream b(dir + "/b");
    // Had the link been made, b would read "a".
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(b), {}), "b");
}

// Covers zero, one and three operands, then a missing source, a taken destination name and a
// folder as source.
TEST(Link, SameAsGnu) {
    kt_test::scenarios_against_gnu("link", {
                                               {"touch a", "$T a b", ""},
                                               {"", "$T", ""},
                                               {"touch a", "$T a", ""},
                                               {"touch a", "$T a b c", ""},
                                               {"", "$T missing b", ""},
                                               {"touch a b", "$T a b", ""},
                                               {"mkdir d", "$T d e", ""},
                                           });
}

} // namespace
