// chmod, chown and chgrp against GNU coreutils 9.1 under LC_ALL=C: scenarios in fresh folders with
// kivotool's command and GNU's, comparing output, messages, status and the modes and owners left
// behind. The options GNU 9.1's chmod lacks (-h, --dereference, -H/-L/-P) and the texts where we
// differ on purpose are rows of our own. Owner changes need root; as nobody, the refusals.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "tools/cmd/test/hosted_harness.h"
#include "tools/cmd/test/run_program.h"
#include "tools/cmd/test/scenario.h"

namespace {

std::string listed(const std::string& cmd) {
    return cmd + "; find . -mindepth 1 | LC_ALL=C sort | xargs -r stat -c '%n %a %u:%g'";
}

const char* Tree = "mkdir -p d/e; touch f d/e/f; ln -s d dl; ln -s e d/el; ln -s nowhere d/dang; "
                   "ln -s nowhere dang";

TEST(Chmod, SameAsGnu) {
    kt_test::scenarios_against_gnu(
        "chmod",
        {
            {"touch f; mkdir d; chmod 2755 d",
             "umask 022; for m in go=u a+X =rw -022 g-022 7777 17777 00755 u+s,g-x o=t a-rwx "
             "u=rwx,go=rx; do touch g; $T $m g; $T -v $m d; stat -c %a g d; done",
             ""},
            {"touch f",
             listed("$T -w f; $T -w; $T 644; $T -v 644 f; $T -c 644 f; $T -c 600 f; $T -v 600 f "
                    "missing; $T -f 600 missing; $T --reference=f; $T --reference=missing f; $T "
                    "-x f; $T -- -x f; $T -x -- f; $T abc f; $T f; $T -r -- f"),
             ""},
            {"touch f r; chmod 741 r", listed("$T --reference=r f; $T -v --reference=r f"), ""},
            {Tree, listed("$T -Rv o-r dl; $T -Rc o+r d dang; $T -v o-w dang dl"), ""},
            // Octal and reference modes change the files a folder lists without a look at each;
            // links inside stay links and what they lead to keeps its mode.
            {std::string(Tree) + "; mkfifo d/p; touch out; ln -s ../out d/e/lo; chmod 700 f",
             listed("for m in 640 1755 751; do $T -R $m d; find . | LC_ALL=C sort | xargs stat "
                    "-c '%n %a'; done; $T -R --reference=f d"),
             ""},
            // As nobody, so that a refusal that failed could change nothing.
            {"",
             "N='setpriv --reuid=65534 --regid=65534 --clear-groups'; "
             "$N $T -R --preserve-root u+w / /tmp/..; $N $T -R --preserve-root -f u+w /; "
             "$N $T --preserve-root u+w /tmp/../nonexist; "
             "$N $T -Rv --no-preserve-root --preserve-root a+r /usr/..",
             ""},
            {"mkdir -p a/b/c; touch a/b/c/f; chmod 0 a/b",
             listed("$T -R u+w a; chmod 700 a/b; $T -Rv g+w a"), ""},
        });
}

TEST(Chmod, LinksAndTraversal) {
    // With -R only links named on the command line are followed (-H, the default); -L follows
    // every link to a folder and reports a folder met again below itself; -P none; -h leaves
    // every link alone; --dereference changes what a link found inside leads to.
    struct Row {
        std::string opts, out;
    };
    const std::string tool = kt_test::tool_path();
    const Row rows[] = {
        {"-Rv o-r", "mode of 'dl' changed from 0755 (rwxr-xr-x) to 0751 (rwxr-x--x)\n"
                    "neither symbolic link 'dl/dang' nor referent has been changed\n"
                    "neither symbolic link 'dl/el' nor referent has been changed\n"
                    "mode of 'dl/e' changed from 0755 (rwxr-xr-x) to 0751 (rwxr-x--x)\n"
                    "mode of 'dl/e/f' changed from 0644 (rw-r--r--) to 0640 (rw-r-----)\n"},
        {"-RvP o-r", "neither symbolic link 'dl' nor referent has been changed\n"},
        {"-hv o-r", "neither symbolic link 'dl' nor referent has been changed\n"},
        {"-RvL o-r", "mode of 'dl' changed from 0755 (rwxr-xr-x) to 0751 (rwxr-x--x)\n"
                     "chmod: cannot operate on dangling symlink 'dl/dang'\n"
                     "mode of 'dl/el' changed from 0755 (rwxr-xr-x) to 0751 (rwxr-x--x)\n"
                     "mode of 'dl/el/f' changed from 0644 (rw-r--r--) to 0640 (rw-r-----)\n"
                     "mode of 'dl/e' retained as 0751 (rwxr-x--x)\n"
                     "mode of 'dl/e/f' retained as 0640 (rw-r-----)\n"},
        {"-Rv --dereference o-r",
         "mode of 'dl' changed from 0755 (rwxr-xr-x) to 0751 (rwxr-x--x)\n"
         "chmod: cannot dereference 'dl/dang': No such file or directory\n"
         "'dl/dang' could not be accessed\n"
         "mode of 'dl/el' changed from 0755 (rwxr-xr-x) to 0751 (rwxr-x--x)\n"
         "mode of 'dl/el/f' changed from 0644 (rw-r--r--) to 0640 (rw-r-----)\n"
         "mode of 'dl/e' retained as 0751 (rwxr-x--x)\n"
         "mode of 'dl/e/f' retained as 0640 (rw-r-----)\n"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.opts);
        std::string dir = kt_test::scratch_root() + "/links" + std::to_string(&r - rows);
        kt_test::run_program({"/bin/sh", "-c", "mkdir -p " + dir + " && cd " + dir + " && " + Tree},
                             "");
        auto out = kt_test::run_program(
            {"/bin/sh", "-c", tool + " chmod " + r.opts + " dl 2>&1 | LC_ALL=C sort"}, "", {}, dir);
        auto want = kt_test::run_program({"/bin/sh", "-c", "LC_ALL=C sort"}, r.out);
        EXPECT_EQ(out.out, want.out);
    }
    // A link back to an ancestor is walked into once.
    std::string dir = kt_test::scratch_root() + "/loop";
    kt_test::run_program(
        {"/bin/sh", "-c", "mkdir -p " + dir + "/a/b && cd " + dir + " && ln -s .. a/b/up"}, "");
    auto out = kt_test::run_program({tool, "chmod", "-RL", "u+r", "a"}, "", {}, dir);
    EXPECT_EQ(out.err,
              "chmod: cannot read directory 'a/b/up': Too many levels of symbolic links\n");
    EXPECT_EQ(out.status, 1);
}

TEST(Chown, SameAsGnu) {
    if (geteuid() != 0) GTEST_SKIP() << "changing owners needs root";
    kt_test::scenarios_against_gnu(
        "chown",
        {
            {"touch f",
             "for spec in daemon daemon:bin daemon.bin 1: 1 :2 : +2 daemon: nosuch :nosuch "
             "1:nosuch nosuch.bin 4294967294 '' daemon.bin.x root.root; do $T -v \"$spec\" "
             "f; echo \"$spec $? $(stat -c %u:%g f)\"; done",
             ""},
            // No dangling link inside: GNU's message for one shows an owner it never read.
            {"mkdir -p d/e; touch f d/e/f; ln -s d dl; ln -s e d/el; ln -s nowhere dang",
             listed("$T -v 1:1 dl dang; $T -hv 2:2 dl dang; $T -Rv 3 dl d; $T -RvH 4 dl; "
                    "$T -RvL 5 d dl; $T -R --dereference 6 d; $T -RcL --dereference 7 dl"),
             ""},
            {"touch f; chown 1:2 f",
             listed("$T -v --from=1 3 f; $T -v --from=:2 4 f; $T -v --from=3:9 5 f; "
                    "$T -c --from=nosuch 5 f; $T --reference=f; $T --reference=missing f; $T; "
                    "$T 1; $T -v 1:2 f; $T -v : f; $T -v '' f; $T -c 8 f; $T -v 8 f"),
             ""},
            // --from matches no file, so that a refusal that failed could change nothing.
            {"",
             "$T -R --preserve-root --from=54321 0 / /tmp/..; "
             "$T -hR --preserve-root --from=54321 0 /usr/..",
             ""},
        });
    kt_test::scenarios_against_gnu(
        "chgrp",
        {
            {"touch f; mkdir -p d/e; touch d/e/x",
             listed("$T nosuch f; $T -v bin f; $T -c bin f; $T -Rv daemon d; $T -v '' f; $T; "
                    "$T bin; $T -fv nosuch/x f 2>&1; $T -v bin missing"),
             ""},
        });
}

TEST(Chown, OursWhereGnuDiffers) {
    if (geteuid() != 0) GTEST_SKIP() << "changing owners needs root";
    // A reference's ids and a "+12" are shown as the numbers; "bin." is no user (GNU takes the
    // login group); 4294967295 is the system's "unchanged", no id; ".bin" changes the group,
    // and says so.
    std::string dir = kt_test::scratch_root() + "/ours";
    // One file per row: the rows run at once.
    kt_test::run_program({"/bin/sh", "-c",
                          "mkdir -p " + dir + " && cd " + dir +
                              " && touch f1 f2 f3 f4 f5 f6 g && chown 7:8 g && chown 0:2 f4 f5"},
                         "");
    static const kt_test::Diff_Row chown_rows[] = {
        {{"-v", "--reference=g", "f1"},
         "",
         "changed ownership of 'f1' from root:root to 7:8\n",
         "",
         0,
         true},
        {{"bin.", "f2"}, "", "", "chown: invalid user: 'bin.'\n", 1, true},
        {{"4294967295", "f2"}, "", "", "chown: invalid user: '4294967295'\n", 1, true},
        {{"-v", ".bin", "f3"},
         "",
         "changed group of 'f3' from root to bin\n",
         "chown: warning: '.' should be ':': '.bin'\n",
         0,
         true},
    };
    kt_test::check_rows("chown", chown_rows, dir);
    static const kt_test::Diff_Row chgrp_rows[] = {
        {{"-v", "+12", "f4"}, "", "changed group of 'f4' from bin to 12\n", "", 0, true},
        {{"-v", "--reference=g", "f5"}, "", "changed group of 'f5' from bin to 8\n", "", 0, true},
    };
    kt_test::check_rows("chgrp", chgrp_rows, dir);
}

TEST(Chown, AsNobodyTheRefusalsMatchGnu) {
    if (geteuid() != 0) GTEST_SKIP() << "switching to nobody needs root";
    std::string nobody = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
    kt_test::scenarios_against_gnu(
        "chown",
        {
            {"touch f; mkdir d; chmod 777 . d",
             nobody + "$T -v 1 f; " + nobody + "$T -c :1 f; " + nobody + "$T -Rf 1 d; echo $?", ""},
        });
    kt_test::scenarios_against_gnu(
        "chmod",
        {
            {"touch f; chmod 777 .", nobody + "$T -v 600 f; " + nobody + "$T -c 600 f", ""},
        });
}

// Files a walk meets already owned as asked are left alone, not changed again: a user who may
// not change them gets no refusal, and their change times stay (GNU changes them anyway).
TEST(Chown, RecursiveWalkLeavesWhatIsAlreadyOwnedAsAsked) {
    if (geteuid() != 0) GTEST_SKIP() << "switching to nobody needs root";
    std::string dir = kt_test::scratch_root() + "/owned";
    kt_test::run_program({"/bin/sh", "-c",
                          "mkdir -p " + dir + "/d/e && cd " + dir +
                              " && touch d/x d/e/y && chown -R 0:1 d && chmod 777 ."},
                         "");
    struct stat before {};
    ASSERT_EQ(stat((dir + "/d/e/y").c_str(), &before), 0);
    const std::string tool = kt_test::tool_path();
    auto out = kt_test::run_program({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534",
                                     "--clear-groups", tool, "chgrp", "-R", "1", "d"},
                                    "", {}, dir);
    EXPECT_EQ(out.err, "");
    EXPECT_EQ(out.status, 0);
    out = kt_test::run_program({tool, "chown", "-R", "0:1", "d"}, "", {}, dir);
    EXPECT_EQ(out.status, 0);
    struct stat after {};
    ASSERT_EQ(stat((dir + "/d/e/y").c_str(), &after), 0);
    EXPECT_EQ(after.st_ctim.tv_sec, before.st_ctim.tv_sec);
    EXPECT_EQ(after.st_ctim.tv_nsec, before.st_ctim.tv_nsec);
}

TEST(Hosted, ChmodAndMkdirJobsAtOnce) {
    // Two jobs of each at once, each in its own folder: every one works relative to its own, and
    // chmod -R goes 2,000 levels deep without a deep call stack.
    // On a memory file system when there is one: deep trees on a disk take seconds to remove.
    std::string base = access("/dev/shm", W_OK) == 0
                           ? "/dev/shm/kt-owner-" + std::to_string(getpid())
                           : kt_test::scratch_root() + "/hosted";
    std::string dirs[2] = {base + "/one", base + "/two"};
    for (const std::string& d : dirs) {
        kt_test::run_program({"/bin/mkdir", "-p", d + "/t"}, "");
        int fd = kt_test::make_chain(d + "/t", "d", 2000);
        ASSERT_GE(fd, 0);
        close(fd);
    }
    kt_test::Hosted_Result results[4];
    std::thread jobs[4];
    for (int i = 0; i < 4; i++)
        jobs[i] = std::thread([&, i] {
            kt_test::Hosted_Options opt;
            opt.folder = dirs[i % 2];
            results[i] = i < 2 ? kt_test::run_hosted("chmod", {"-R", "g+w", "t"}, opt)
                               : kt_test::run_hosted("mkdir", {"-p", "-m", "700", "a/b/c"}, opt);
        });
    for (std::thread& j : jobs) j.join();
    for (const kt_test::Hosted_Result& r : results) EXPECT_EQ(r.status, 0) << r.err.substr(0, 300);
    for (const std::string& d : dirs) {
        struct stat st {};
        ASSERT_EQ(stat((d + "/a/b/c").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0700u);
        auto deepest = kt_test::run_program(
            {"/bin/sh", "-c", "find t -mindepth 2000 -type d -perm -g+w | wc -l"}, "", {}, d);
        EXPECT_EQ(deepest.out, "1\n");
    }
    kt_test::run_program({"/bin/rm", "-rf", base}, "");
}

} // namespace
