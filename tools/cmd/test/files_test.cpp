// mkdir, mktemp, truncate, readlink, realpath and sync against GNU coreutils 9.1 under LC_ALL=C:
// scenarios in fresh folders with kivotool's command and GNU's, comparing output, messages,
// status and the tree left behind (modes and sizes listed by stat); random names are masked.
// Where the two differ on purpose the expected text is ours, in rows of their own. Also the
// relative-path helpers of the canonical names.
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "tools/cmd/kt/lib/canon.h"
#include "tools/cmd/test/run_program.h"
#include "tools/cmd/test/scenario.h"

namespace {

// Modes and sizes of everything left, as the tree listing shows names and kinds only.
std::string with_modes(const std::string& cmd) {
    return cmd + "; find . -mindepth 1 | LC_ALL=C sort | xargs -r stat -c '%A %s %n'";
}

// `show PATTERN-LESS COMMAND...` runs a mktemp line and prints its status, the name it printed
// with each run of letters and digits as N, the name's length and the mode of what it made (then
// removed), so that random names compare equal.
constexpr const char* Show =
    "shopt -s extglob; show() { n=$(\"$@\"); s=$?; m=$([ -e \"$n\" ] && stat -c %A \"$n\"); "
    "echo \"$s ${n//+([[:alnum:]])/N} ${#n} $m\"; [ -n \"$n\" ] && rm -rf \"$n\"; true; }; ";

TEST(Mkdir, SameAsGnu) {
    kt_test::scenarios_against_gnu(
        "mkdir", {
                     {"", with_modes("$T -p a/b/c -v; $T -p a/b/c; $T a"), ""},
                     {"umask 077", with_modes("$T -p -v -m 1777 x/y/z"), ""},
                     {"umask 277", with_modes("$T -p k/l/m; $T -p -m 755 n/o"), ""},
                     {"umask 077", with_modes("$T -m 1777 d; $T -m g+w e; $T -m a=rX f"), ""},
                     {"umask 022", with_modes("$T -m -022 d; $T -m u-w,g=u e"), ""},
                     {"", "$T -m abc q; $T -m 8 q; $T", ""},
                     {"touch f", "$T -p f/x; $T f/y; $T -p f; $T f", ""},
                     {"", with_modes("$T -p a//b/ c/./d e/../g ./h/ -v"), ""},
                     {"ln -s nowhere l; mkdir d; ln -s d dl", "$T -p dl/x l -v; $T l", ""},
                     {"", "$T -Z z; $T --mode; $T -x", ""},
                 });
}

TEST(Mktemp, SameAsGnu) {
    auto show = [](const std::string& lines) { return std::string(Show) + lines; };
    kt_test::scenarios_against_gnu(
        "mktemp",
        {
            {"", show("show $T fooXXXbar; show $T -d dXXX; show $T XXXXXX.c; show $T"), ""},
            {"", "$T XX; $T --suffix=.txt fooXXXbar; $T -t a/XXX; $T -p /var/tmp /abs/XXX", ""},
            {"", "$T a b; $T XXX/XXX; $T --suffix=/a XXX; $T -q nodir/XXX; $T -d nodir/XXX", ""},
            {"", show("show $T --suffix=a XXX; show $T -u fooXXX; show $T -u -p /nonexist"), ""},
            {"mkdir x y",
             show("TMPDIR=$PWD/x show $T -t XXX; TMPDIR=$PWD/x show $T -p $PWD/y XXX; "
                  "TMPDIR=$PWD/x show $T -p $PWD/y -t XXX; TMPDIR= show $T --tmpdir=$PWD/y XXX; "
                  "TMPDIR=$PWD/x show $T --tmpdir= -u XXX; TMPDIR=$PWD/x show $T -d"),
             ""},
            {"", "$T -p /nonexist; $T -p /nonexist -d -q; echo $?", ""},
        });
}

TEST(Truncate, SameAsGnu) {
    kt_test::scenarios_against_gnu(
        "truncate",
        {
            {"printf 0123456789 > f; printf 0123456789 > g; printf abc > ref",
             with_modes("$T -s 10 n; $T -c -s 10 missing; $T -s +5 f; $T -s -20 g"), ""},
            {"",
             "for s in '<4' '>4' /4 %4 /0 %0 3b K 1K ' 5' '' x -3 +3K 2KiB 1kB 1Z "
             "9223372036854775808 9223372036854775807; do printf 0123456789 >h; $T -s \"$s\" h; "
             "echo \"$s $? $(stat -c %s h)\"; done",
             ""},
            {"printf abc > ref; touch f",
             with_modes("$T -r ref f; $T -r ref -s +5 g; $T -r ref -s 5 f; $T -r missing f"), ""},
            {"", with_modes("$T -o -s 2 f; $T -o -s /0 f; $T -o f; $T f; $T -s 1"), ""},
            {"mkdir d", "$T -s 0 d; $T -s 0 nodir/f; $T -c -s 0 nodir/f", ""},
        });
}

TEST(Truncate, OursWhereGnuDiffers) {
    // A blank before a "+" after the op character, or a sign after blanks, is no number here;
    // GNU reads " +5" as +5. A count of blocks too large for bytes is refused before anything is
    // changed.
    static const kt_test::Diff_Row rows[] = {
        {{"-s", " +5", "f"}, "", "", "truncate: Invalid number: ' +5'\n", 1},
        {{"-s", "+ 5", "f"}, "", "", "", 0},
        {{"-o", "-s", "2251799813685248", "f"},
         "",
         "",
         "truncate: Invalid number: '2251799813685248': Value too large for defined data type\n",
         1},
    };
    kt_test::check_rows("truncate", rows, kt_test::scratch_root());
}

const char* Links = "mkdir -p a/b p/q t; touch file a/b/c; ln -s ../t p/q/l; ln -s loop1 loop2; "
                    "ln -s loop2 loop1; ln -s file lf; ln -s dangling dl; ln -s a/b ab";

TEST(Readlink, SameAsGnu) {
    std::string each =
        "for p in /a/./b//c/ file/ p/q/l p/q/l/x missing/x a/missing loop1 lf dl ab/c ab/../b "
        "file /../.. ''; do echo \"$o $p: $($T $o \"$p\" 2>&1 | sed \"s|$PWD|D|\")\"; done";
    kt_test::scenarios_against_gnu(
        "readlink",
        {
            {Links, "for o in '' -f -e -m -v; do " + each + "; done", ""},
            {Links, "$T -n lf dl; $T -n lf; echo; $T -z lf ab | od -c; $T", ""},
            {Links, "$T -v -q file; $T -q -v file; $T -fn file | sed \"s|$PWD|D|\"", ""},
            // From a removed folder: an absolute path needs no current folder.
            {"mkdir g",
             "(cd g && rmdir ../g && for o in -f -e -m; do $T $o /etc/./passwd; $T $o x; "
             "echo $?; done)",
             ""},
        });
}

TEST(Readlink, PosixlyCorrectReports) {
    // Under POSIXLY_CORRECT every failure is reported (GNU 9.1 stays silent).
    static const kt_test::Diff_Row rows[] = {
        {{"/"}, "", "", "readlink: /: Invalid argument\n", 1, true, {"POSIXLY_CORRECT=1"}},
        {{"-q", "/"}, "", "", "readlink: /: Invalid argument\n", 1, true, {"POSIXLY_CORRECT=1"}},
        {{"/"}, "", "", "", 1, true, {"POSIXLY_CORRECT="}},
    };
    kt_test::check_rows("readlink", rows);
}

TEST(Realpath, SameAsGnu) {
    std::string each = "for p in /a/./b//c/ file/ p/q/l p/q/l/x p/q/l/.. missing/x a/missing "
                       "loop1 lf dl ab/c ab/../b /../.. '' missing/./x missing/../x; do echo \"$o "
                       "$p: $($T $o \"$p\" 2>&1 | sed \"s|$PWD|D|\")\"; done";
    std::string rel = "for r in --relative-to=/usr --relative-base=/usr '--relative-to=/usr/bin "
                      "--relative-base=/usr' '--relative-to=/etc --relative-base=/usr'; do for p "
                      "in /usr/bin /usr /etc/passwd /usr/share/doc; do echo \"$r $p: $($T $r $p "
                      "2>&1)\"; done; done";
    kt_test::scenarios_against_gnu(
        "realpath",
        {
            {Links, "for o in '' -e -m -s -L '-L -s' '-m -s' '-e -L'; do " + each + "; done", ""},
            {Links, rel, ""},
            {Links,
             "$T --relative-to=a/b file a/b/c lf; $T --relative-to=missing/x file; "
             "$T -q missing/x; $T -z file lf | "
             "sed \"s|$PWD|D|g\" | od -c; $T",
             ""},
            {"mkdir g",
             "(cd g && rmdir ../g && for o in '' -e -m -s; do $T $o /etc/./passwd; $T $o x; "
             "echo $?; done)",
             ""},
        });
}

TEST(Sync, SameAsGnu) {
    kt_test::scenarios_against_gnu(
        "sync", {
                    {"touch f; mkdir d; mkfifo p",
                     "$T; $T -d; $T -d -f f; $T missing; $T f d; $T -d f; $T -f f; $T --data f d "
                     "missing; $T -f p missing; $T -x",
                     ""},
                });
}

TEST(Realpath, QuietAlsoForTheFolderOptions) {
    // -q hides a failure to resolve --relative-base or --relative-to too (GNU reports it).
    static const kt_test::Diff_Row rows[] = {
        {{"-q", "--relative-base=missing/x", "/"}, "", "", "", 1, true},
        {{"--relative-to=missing/x", "/"},
         "",
         "",
         "realpath: missing/x: No such file or directory\n",
         1,
         true},
    };
    kt_test::check_rows("realpath", rows, kt_test::scratch_root());
}

TEST(Sync, AFifoIsNoError) {
    // fsync and fdatasync cannot flush a fifo; that is no failure here (GNU reports "Invalid
    // argument").
    std::string dir = kt_test::scratch_root() + "/sync-fifo";
    kt_test::run_program({"/bin/sh", "-c", "mkdir -p " + dir + " && mkfifo " + dir + "/p"}, "");
    static const kt_test::Diff_Row rows[] = {
        {{"--data", "p"}, "", "", "", 0, true},
        {{"p", "p"}, "", "", "", 0, true},
    };
    kt_test::check_rows("sync", rows, dir);
}

TEST(Canon, RelativePaths) {
    struct Case {
        const char *path, *base, *relative;
        bool under;
    };
    static const Case cases[] = {
        {"/a/b/c", "/a/d", "../b/c", false},
        {"/a/b", "/a/b", ".", true},
        {"/a/b", "/a", "b", true},
        {"/a", "/a/b", "..", false},
        {"/ab", "/a", "../ab", false},
        {"/x", "/", "x", true},
        {"/", "/", ".", true},
        {"/", "/a/b", "../..", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " from " + c.base);
        EXPECT_EQ(kt::canon_relative(c.path, c.base), c.relative);
        EXPECT_EQ(kt::canon_has_prefix(c.base, c.path), c.under);
    }
}

} // namespace
