// cp and mv against GNU coreutils under LC_ALL=C: each scenario is a setup, a command line and
// the answers on standard input, run in a fresh folder once with kivotool's command and once
// with GNU's; their output, messages, status and the tree left behind (kinds, modes, link
// counts, sizes, years of the modification times, link texts) must agree. Then what a
// comparison cannot show, because we differ on purpose: failed copies and moves leave the
// destination as it was, a move's removal takes only what was copied, a read that fails
// midway leaves no partial file, and trees deeper than PATH_MAX.
#include <atomic>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <sys/inotify.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "base/arena.h"
#include "tools/cmd/kt/cp/copy.h"
#include "tools/cmd/kt/lib/out.h"
#include "tools/cmd/test/hosted_harness.h"
#include "tools/cmd/test/run_program.h"
#include "tools/cmd/test/scenario.h"

namespace {

using kt_test::Scenario;
using kt_test::scratch_root;

// The tree with what the plain listing leaves out (and the lines of its text files); the status
// stays the command's.
std::string show(const std::string& cmd) {
    return "{ " + cmd +
           "; }; s=$?; find . -mindepth 1 ! -name shm -printf '%y %m %n %s %TY %p %l\\n' | "
           "LC_ALL=C sort; grep -rI '' . | LC_ALL=C sort; (exit $s)";
}

const char* Tree = "mkdir -p a/b/c a/e; echo f > a/f; echo g > a/b/g; echo h > a/b/c/h; "
                   "ln -s ../f a/e/l; touch -d 2001-01-01 a/f a/b";
// One entry in each folder, for verbose runs: the walk takes entries in inode order, which
// differs between two runs when a folder holds several.
const char* Chain = "mkdir -p a/b/c; echo h > a/b/c/h; touch -d 2001-01-01 a/b";
const char* Two = "echo one > f; echo two > g";

// A folder on another file system (tmpfs), reached through the link "shm" so that both runs
// show the same names; removed again by the command line itself.
const char* Shm = "s=$(mktemp -d /dev/shm/kt-cp-XXXXXX); ln -s $s shm";
std::string on_shm(const std::string& cmd) {
    return show(cmd + "; s=$?; (cd shm && find . -mindepth 1 -printf '%y %m %s %TY shm/%p %l\\n' "
                      "| LC_ALL=C sort); rm -rf \"$(readlink shm)\"; (exit $s)");
}

TEST(Cp, SameAsGnu) {
    std::vector<Scenario> rows = {
        {Two, show("$T f h"), ""},
        {"", show("$T"), ""},
        {"touch f", show("$T f"), ""},
        {"touch f", show("$T -t nod f"), ""},
        {"touch f g", show("$T -t g f"), ""},
        {"touch a b c", show("$T a b c"), ""},
        {"touch a b c", show("$T -T a b c"), ""},
        {"mkdir d; touch f", show("$T -t d -T f"), ""},
        {"touch f", show("$T f nod/"), ""},
        {"", show("$T missing x"), ""},
        {"mkdir d", show("$T d e"), ""},
        {"mkdir d; touch f", show("$T -r d f; $T f d; $T -T f d"), ""},
        {Two, show("$T f f; $T -fb f f"), ""},
        {Tree, show("$T -r a b"), ""},
        {Chain, show("$T -rv a b; $T -rv a b"), ""},
        {"mkdir a", show("$T -r a a"), ""},
        {"mkdir -p a/b", show("$T -r a/ a/b"), ""},
        {Tree, show("mkdir D; $T -rv a/b/c a/f D"), ""},
        {Tree, show("$T -a a b"), ""},
        {Tree, show("$T -rL a b"), ""},
        {Chain, show("$T -rs a b"), ""},
        {"mkdir -p L/d; ln -s .. L/d/up", show("$T -rL L M"), ""},
        // Links: followed without -r, kept with -r, -P and -d, followed on the command line
        // with -H.
        {"echo x > f; ln -s f l; mkdir d; ln -s ../f d/l; ln -s d dl",
         show("$T l c; $T -r d e; $T -P l p; $T -d l q; $T -rH dl h; $T -r dl r"), ""},
        {"echo x > f; ln -s f l", show("$T f l; $T -P l l2; $T --remove-destination f l"), ""},
        {"echo x > f; ln -s f l", show("$T -P f l"), ""},
        {"echo x > f; ln f g; ln -s nowhere dang", show("$T f g; $T f dang"), ""},
        // Attributes.
        {"echo x > f; chmod 640 f; touch -d 2001-01-01 f",
         show("$T f a; $T -p f b; $T --preserve=all f c; $T --preserve=mode f d; "
              "$T --preserve=timestamps f e; $T -a --no-preserve=mode f g"),
         ""},
        {"touch f; chmod 4755 f", show("$T f a; $T -p f b"), ""},
        {"touch f; chmod 000 f", show("$T f a; chmod 600 a"), ""},
        {"touch f", show("$T --preserve=bogus f a; $T --no-preserve=mode,bogus f a"), ""},
        {"touch f", show("$T --preserve=xattr f a; $T --preserve=all f b"), ""},
        {"mkdir d; chmod 705 d; touch -d 2001-01-01 d", show("$T -r d a; $T -a d b"), ""},
        // Hard links inside a tree: kept with -a and --preserve=links, not without.
        {"mkdir a; echo x > a/f; ln a/f a/g; mkdir a/s; ln a/f a/s/h",
         show("$T -a a b; $T -r a c; $T -r --preserve=links a d"), ""},
        {"echo x > f; ln f g; mkdir D", show("$T -d f g D"), ""},
        // Replacing: -n, -i (answers through a pipe), -u, -f, --remove-destination.
        {Two, show("$T -i f g; cat g"), "n\n"},
        {Two, show("$T -i f g; cat g"), "y\n"},
        {Two, show("$T -iv f g; cat g"), "Yes\n"},
        // End of input is a "no", which fails here (status 1) and not in GNU's cp 9.1.
        {Two, show("$T -i f g"), "", false},
        {Two,
         show("touch -d 2000-01-01 f; $T -u f g; cat g; touch -d 2000-01-01 g; "
              "touch -d 2001-01-01 f; $T -uv f g; cat g"),
         ""},
        {Two, show("touch -d 2001-01-01 f g; $T -u f g"), ""},
        {Two, show("chmod 444 g; $T -f f g; cat g"), ""},
        {Two, show("$T -v --remove-destination f g"), ""},
        {"mkdir d; touch d/x; touch f", show("$T --remove-destination f d"), ""},
        // Links instead of copies.
        {"echo x > f", show("$T -l f g; $T -l f g; $T -lf f g"), ""},
        {"echo x > f; mkdir d", show("$T -s f g; $T -sv f h; $T -s f d/x"), ""},
        {"echo x > f", show("$T -ls f g"), ""},
        {Tree, show("$T -rlP a b"), ""},
        // -t, -T and --parents.
        {"mkdir D; touch a b", show("$T -t D a b; $T -vt D a")},
        {"mkdir -p a/b D; echo c > a/b/c; chmod 750 a/b", show("$T --parents -v a/b/c D"), ""},
        {"mkdir -p a/b D; touch a/b/c; touch D/a", show("$T --parents a/b/c D"), ""},
        {"touch f", show("$T --parents f g"), ""},
        {"mkdir D", show("$T --parents /etc/debian_version D; find D | sort; stat -c %a D/etc"),
         ""},
        // Backups of every kind, suffixes, and VERSION_CONTROL.
        {Two, show("$T -b f g; $T -b -S .old f g; $T --backup=simple -v f g"), ""},
        {Two, show("$T --backup=numbered -v f g; $T --backup=t -v f g; $T --backup=nil -v f g"),
         ""},
        {Two, show("touch g.~3~ g.~x~; $T --backup=existing -v f g"), ""},
        {Two, show("$T --backup=existing -v f g; $T --backup=never -v f g"), ""},
        {Two, show("$T --backup=none -v f g; $T --backup=off f g"), ""},
        {Two, show("VERSION_CONTROL=numbered $T -bv f g"), ""},
        {Two, show("VERSION_CONTROL=bogus $T -b f g"), ""},
        {Two, show("$T --backup=n f g; $T --backup=x f g"), ""},
        {Two, show("SIMPLE_BACKUP_SUFFIX=.s $T -bv f g; SIMPLE_BACKUP_SUFFIX=x/y $T -bv f g"), ""},
        {"mkdir d; echo 1 > f; echo 2 > d/f", show("$T -bv f d; $T -rb d e; $T -rb d e"), ""},
        // The --sparse and --reflink words change nothing of what the copies hold.
        {"truncate -s 4M sp; echo x >> sp; truncate -s 8M sp; head -c 100000 /dev/zero > z",
         show("$T sp a; $T --sparse=always sp b; $T --sparse=never sp c; "
              "$T --sparse=always z d; $T --reflink=auto sp e; cmp sp b; cmp sp e; cmp z d"),
         ""},
        {"touch f", show("$T --sparse f a; $T --sparse=x f a; $T --reflink=x f a"), ""},
        // Special files.
        {"mkfifo p; mkdir d; mkfifo d/q", show("$T -r p q; $T -a d e; $T -r d f"), ""},
        {"mkdir d; python3 -c \"import socket; socket.socket(socket.AF_UNIX).bind('d/s')\"",
         show("$T -r d e"), ""},
        // Names with awkward characters are quoted in messages.
        {"touch \"a'b\" 'c d'", show("$T -v \"a'b\" 'c d' nod"), ""},
        {"touch f", show("$T -x -Z --strip-trailing-slashes f g"), ""},
        {"touch f", show("$T --bogus f g"), ""},
        {"touch f; mkdir d", show("$T -i f d < /dev/null; $T --attributes-only f d/f"), ""},
        {"echo data > f; chmod 600 f; echo old > g",
         show("$T --attributes-only -p f g; cat g; $T --attributes-only f n"), ""},
        // An existing FIFO, or a pipe behind /dev/stdout, is written into, never replaced.
        {"echo hi > f; mkfifo p",
         show("timeout 10 cat p > got & $T f p; wait; $T f /dev/stdout | cat"), ""},
        // Access control lists go with a kept mode (a folder's default list too).
        {"echo x > f; setfacl -m g::-,u:nobody:r f; mkdir d; setfacl -m u:nobody:rwx d; "
         "setfacl -d -m u:nobody:rx d",
         show("$T -p f g; $T --preserve=mode f h; $T -rp d e; $T -a f i; $T f plain; $T -r d "
              "plaind; getfacl -cp g h e i plain plaind"),
         ""},
    };
    if (geteuid() == 0)
        rows.push_back({"mknod c c 1 3; mknod b b 7 0; mkdir d; mknod d/c c 1 5",
                        show("$T -a c c2; $T -rp b b2; $T -a d e; $T c c3; head -c 4 c3 | "
                             "od -An -tx1"),
                        ""});
    if (geteuid() == 0) {
        // A device at the destination is written into; it is never replaced by a file.
        rows.push_back({"echo hi > f; mknod n c 1 3; mkdir d; mknod d/f c 1 3",
                        show("$T f n; $T f d; $T -r f d/"), ""});
        // A file system without access control lists: the lists a kept mode needs are lost,
        // said, and the run fails.
        rows.push_back({"echo hi > f; setfacl -m u:nobody:r f; mkdir m",
                        show("unshare -m sh -c \"mount -t ramfs r m; $T -p f m/g; echo \\$?; "
                             "$T --preserve=mode f m/h; $T -a f m/i; echo \\$?; ls m\""),
                        ""});
    }
    kt_test::scenarios_against_gnu("cp", rows);
}

TEST(Mv, SameAsGnu) {
    std::string tree = std::string(Tree) + "; " + Shm;
    std::string chain = std::string(Chain) + "; " + Shm;
    std::vector<Scenario> rows = {
        {Two, show("$T f h"), ""},
        {"", show("$T"), ""},
        {"touch f", show("$T f"), ""},
        {"", show("$T missing x"), ""},
        {"touch a b c", show("$T a b c; $T -T a b c"), ""},
        {"mkdir D; touch a b", show("$T -v a b D; touch a; $T -t D a; $T -t nod a")},
        {Tree, show("$T a a/sub"), ""},
        {Tree, show("$T a a/b/x"), ""},
        {Tree, show("ln -s a/b lb; $T a lb/x"), ""},
        {Tree, show("$T a/ a/b/"), ""},
        {"touch f; ln f g", show("$T f g"), ""},
        {"touch f", show("$T f f"), ""},
        {"mkdir d; touch f", show("$T f d/; $T d f"), ""},
        {"mkdir -p d e/d; touch d/y", show("$T -v d e"), ""},
        {"mkdir d; touch f; mkdir e; touch e/f/ 2>/dev/null; mkdir e/d2", show("$T -T f e"), ""},
        {Two, show("$T -i f g; cat g"), "n\n"},
        {Two, show("$T -iv f g; cat g"), "y\n"},
        {Two, show("touch -d 2000-01-01 f; $T -u f g; touch -d 2002-01-01 f; $T -uv f g"), ""},
        {Two, show("chmod 444 g; $T f g < /dev/null"), ""},
        {Two, show("$T -bv f g"), ""},
        {Two, show("$T --backup=numbered -v f g; echo 3 > f; $T --backup=numbered -v f g"), ""},
        {Two, show("$T -S .old -v f g"), ""},
        {Two, show("$T --backup=bogus f g"), ""},
        {"touch \"a'b\"", show("$T -v \"a'b\" 'c d'"), ""},
        // Across file systems: /dev/shm is tmpfs, the scratch folder is not.
        {chain, on_shm("$T -v a shm/"), ""},
        {tree, on_shm("$T a shm/x; $T shm/x a2"), ""},
        {tree, on_shm("$T -v a/f shm/; $T -v a/e/l shm/"), ""},
        {tree, on_shm("echo old > shm/f; chmod 600 a/f; $T -v a/f shm/f"), ""},
        {tree, on_shm("echo old > shm/f; $T -bv a/f shm/"), ""},
        {tree + "; mkfifo p; ln a/f a/hard", on_shm("$T p a shm/"), ""},
    };
    kt_test::scenarios_against_gnu("mv", rows);
}

// Where the commands follow the newer behaviour on purpose, or answer through a terminal.
TEST(CpMv, OwnBehaviour) {
    std::string dir = scratch_root() + "/own";
    std::filesystem::create_directories(dir);
    auto run = [&](const std::string& line, const std::string& in = "") {
        return kt_test::run_program(
            {"/bin/bash", "-c", "T='" + kt_test::tool_path() + "'; " + line}, in,
            {"ASAN_OPTIONS=detect_leaks=0"}, dir);
    };
    struct Row {
        std::string line, in, out, err;
    };
    const Row rows[] = {
        {"echo 1 > f; echo 2 > g; $T cp -n f g; cat g; echo $?", "", "2\n0\n",
         "cp: warning: behavior of -n is non-portable and may change in future; use "
         "--update=none instead\n"},
        {"echo 1 > f; echo 2 > g; $T cp --update=none f g; echo $?; $T cp -n -i f g; cat g", "y\n",
         "0\n1\n",
         "cp: warning: behavior of -n is non-portable and may change in future; use "
         "--update=none instead\ncp: overwrite 'g'? "},
        {"echo 1 > f; echo 2 > g; $T cp --update=x f g", "", "",
         "cp: invalid argument 'x' for '--update'\nValid arguments are:\n  - 'all'\n  - "
         "'none'\n  - 'older'\nTry 'cp --help' for more information.\n"},
        {"echo 1 > f; echo 2 > g; $T mv --update=none f g; echo $?; cat g", "", "0\n2\n", ""},
        {"echo 1 > f; echo 2 > g; $T mv -n f g; echo $?; cat g", "", "1\n2\n",
         "mv: not replacing 'g'\n"},
        {"rm -rf d e; mkdir -p d e/d; touch e/d/x; $T mv d e", "", "",
         "mv: cannot overwrite 'e/d': Directory not empty\n"},
        // Across file systems an existing folder is never merged into or replaced.
        {"rm -rf d; mkdir -p d/x; s=$(mktemp -d /dev/shm/kt-cp-XXXXXX); mkdir $s/d; $T mv d $s/ "
         "2>&1 | sed \"s|$s|SHM|\"; rm -rf $s; ls d",
         "", "mv: cannot create directory 'SHM/d': File exists\nx\n", ""},
        {"echo 1 > f; $T cp -v --debug f h", "",
         "'f' -> 'h'\ncopy offload: yes, reflink: unsupported, sparse detection: no\n", ""},
        // No clone is tried: --reflink=always copies where GNU's cp fails with "failed to clone".
        {"echo 1 > f; $T cp --reflink=always f g && $T cp --reflink f h && cat g h", "", "1\n1\n",
         ""},
        // The question through a terminal, for cp -i and for mv without -i on a destination
        // that cannot be written (asked only on a terminal).
        {"echo 1 > f; echo 2 > g; printf 'y\\n' | script -qec \"$T cp -i f g\" /dev/null "
         ">/dev/null; cat g",
         "", "1\n", ""},
        {"echo 1 > f; echo 2 > g; printf 'n\\n' | script -qec \"$T cp -i f g\" /dev/null "
         ">/dev/null; cat g",
         "", "2\n", ""},
        // Extended attributes are never copied: not by --preserve=xattr or -a, not by a move
        // across file systems.
        {"rm -f xa xb xc; echo q > xa; /usr/bin/python3 -c \"import os; "
         "os.setxattr('xa','user.k',b'v')\"; $T cp --preserve=xattr xa xb; $T cp -a xa xc; "
         "s=$(mktemp -d /dev/shm/kt-cp-XXXXXX); $T mv xa $s/xd; /usr/bin/python3 -c \"import "
         "os,sys; print([os.listxattr(p) for p in sys.argv[1:]])\" xb xc $s/xd; rm -rf $s",
         "", "[[], [], []]\n", ""},
        // Option words are taken only as written: a beginning of one (GNU's cp takes "x" for
        // xattr, "o" for older, "a" for always) is refused with the list of the words.
        {"echo 1 > f; $T cp --no-preserve=mode,x f g; $T cp --preserve=m f g; test -e g; echo $?",
         "", "1\n",
         "cp: invalid argument 'x' for '--no-preserve'\nValid arguments are:\n  - 'mode'\n  - "
         "'timestamps'\n  - 'ownership'\n  - 'links'\n  - 'context'\n  - 'xattr'\n  - "
         "'all'\nTry 'cp --help' for more information.\ncp: invalid argument 'm' for "
         "'--preserve'\nValid arguments are:\n  - 'mode'\n  - 'timestamps'\n  - 'ownership'\n "
         " - 'links'\n  - 'context'\n  - 'xattr'\n  - 'all'\nTry 'cp --help' for more "
         "information.\n"},
        {"echo 1 > f; $T cp --sparse=a f g; $T cp --reflink=n f g; echo $?", "", "1\n",
         "cp: invalid argument 'a' for '--sparse'\nValid arguments are:\n  - 'never'\n  - "
         "'auto'\n  - 'always'\nTry 'cp --help' for more information.\ncp: invalid argument "
         "'n' for '--reflink'\nValid arguments are:\n  - 'auto'\n  - 'always'\n  - "
         "'never'\nTry 'cp --help' for more information.\n"},
        {"echo 1 > f; echo 2 > g; $T cp --update=o f g; $T mv --update=n f g; echo $?; cat g", "",
         "1\n2\n",
         "cp: invalid argument 'o' for '--update'\nValid arguments are:\n  - 'all'\n  - "
         "'none'\n  - 'older'\nTry 'cp --help' for more information.\nmv: invalid argument 'n' "
         "for '--update'\nValid arguments are:\n  - 'all'\n  - 'none'\n  - 'older'\nTry 'mv "
         "--help' for more information.\n"},
        // One-file-system copies leave a folder of another file system out altogether.
        {"rm -rf a b; mkdir a; touch a/f; ln -s /dev/shm a/shm; $T cp -rLx a b; find b | sort", "",
         "b\nb/f\n", ""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.line);
        auto got = run("rm -f f g h g~; " + r.line, r.in);
        EXPECT_EQ(got.out, r.out);
        EXPECT_EQ(got.err, r.err);
    }
}

// A read that fails midway leaves no partial copy: an existing destination keeps its bytes and
// a new one is not made. (/proc/self/mem opens, and its first read fails.)
TEST(Cp, FailedReadLeavesNoPartialFile) {
    std::string dir = scratch_root() + "/partial";
    std::filesystem::create_directories(dir);
    std::ofstream(dir + "/old") << "keep me\n";
    for (const char* dest : {"old", "new"}) {
        SCOPED_TRACE(dest);
        auto r = kt_test::run_program({kt_test::tool_path(), "cp", "/proc/self/mem", dest}, "",
                                      {"ASAN_OPTIONS=detect_leaks=0"}, dir);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("cp: error reading '/proc/self/mem'"), std::string::npos) << r.err;
    }
    EXPECT_EQ(kt_test::read_file(dir + "/old"), "keep me\n");
    EXPECT_FALSE(std::filesystem::exists(dir + "/new"));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 1); // no temporary
}

// A move across file systems whose copy fails keeps both the source and the existing
// destination; run as an ordinary user (nobody) so that an unreadable file stops the copy.
TEST(Mv, FailedCopyAcrossFileSystemsLosesNothing) {
    if (geteuid() != 0) GTEST_SKIP() << "needs to run the move as another user";
    char src_t[] = "/tmp/kt-mv-XXXXXX", dst_t[] = "/dev/shm/kt-mv-XXXXXX";
    ASSERT_TRUE(mkdtemp(src_t) && mkdtemp(dst_t));
    std::string src = src_t, dst = dst_t;
    std::string line =
        "chmod 777 " + src + " " + dst + "; cd " + src +
        "; mkdir -p tree/sub; echo a > tree/a; echo s > tree/sub/s; echo secret > f; chmod 000 "
        "f tree/sub/s; echo old > " +
        dst + "/f; mkdir " + dst + "/tree2; echo old2 > " + dst +
        "/tree2/keep; chown -R nobody: . " + dst +
        "; setpriv --reuid=nobody --regid=nogroup "
        "--clear-groups " +
        kt_test::tool_path() + " mv f " + dst +
        "/f; echo $?; setpriv "
        "--reuid=nobody --regid=nogroup --clear-groups " +
        kt_test::tool_path() + " mv tree " + dst + "/; echo $?";
    auto r = kt_test::run_program({"/bin/bash", "-c", line}, "", {"ASAN_OPTIONS=detect_leaks=0"});
    EXPECT_EQ(r.out, "1\n1\n");
    EXPECT_NE(r.err.find("cannot open 'f' for reading: Permission denied"), std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("cannot open 'tree/sub/s' for reading"), std::string::npos) << r.err;
    EXPECT_EQ(kt_test::read_file(dst + "/f"), "old\n");
    EXPECT_TRUE(std::filesystem::exists(src + "/f"));
    EXPECT_EQ(kt_test::read_file(src + "/tree/a"), "a\n");
    EXPECT_TRUE(std::filesystem::exists(src + "/tree/sub/s"));
    EXPECT_FALSE(std::filesystem::exists(dst + "/tree"));
    // Nothing half-made is left beside the destination.
    std::vector<std::string> left;
    for (auto& e : std::filesystem::directory_iterator(dst)) left.push_back(e.path().filename());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"f", "tree2"}));
    std::filesystem::remove_all(src);
    std::filesystem::remove_all(dst);
}

// The removal after a move across file systems takes only what was copied: a file that appears
// in the source folder while the copy runs stays, with its folder.
TEST(Mv, RemovalTakesOnlyWhatWasCopied) {
    std::string src = scratch_root() + "/only";
    std::filesystem::create_directories(src + "/tree");
    for (int i = 0; i < 400; i++) std::ofstream(src + "/tree/f" + std::to_string(i)) << i;
    char dst_t[] = "/dev/shm/kt-only-XXXXXX";
    ASSERT_TRUE(mkdtemp(dst_t));
    std::string dst = dst_t;
    int in = inotify_init1(IN_CLOEXEC);
    ASSERT_GE(in, 0);
    inotify_add_watch(in, (src + "/tree").c_str(), IN_OPEN);
    std::thread late([&] {
        // The first file opened (not the folder itself, which the walk opens before reading it).
        alignas(inotify_event) char buf[4096];
        for (;;) {
            ssize_t n = ::read(in, buf, sizeof buf);
            if (n <= 0) return;
            for (char* p = buf; p < buf + n;) {
                auto* e = reinterpret_cast<inotify_event*>(p);
                if (e->len > 0) {
                    std::ofstream(src + "/tree/late") << "late";
                    return;
                }
                p += sizeof(inotify_event) + e->len;
            }
        }
    });
    kt_test::Hosted_Options opt;
    opt.folder = src;
    auto r = kt_test::run_hosted("mv", {"tree", dst + "/"}, opt);
    late.join();
    close(in);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "mv: cannot remove 'tree': Directory not empty\n");
    EXPECT_EQ(kt_test::read_file(src + "/tree/late"), "late");
    EXPECT_FALSE(std::filesystem::exists(src + "/tree/f0"));
    EXPECT_EQ(kt_test::read_file(dst + "/tree/f399"), "399");
    std::filesystem::remove_all(dst);
}

// The walk keeps nothing per entry in the thread's scratch arena, which is reset only when the
// command ends: a copy's memory must not grow with the size of the tree, also when -v quotes
// every name it copies.
TEST(Cp, WalkMemoryDoesNotGrowWithTheTree) {
    kt::Tool_Ctx cx;
    std::string dir = scratch_root() + "/arena";
    for (int d = 0; d < 20; d++) {
        std::string sub = dir + "/tree/folder" + std::to_string(d);
        std::filesystem::create_directories(sub);
        for (int i = 0; i < 200; i++) std::ofstream(sub + "/file" + std::to_string(i)) << i;
    }
    base::Arena& a = base::scratch();
    base::arena_reset(a);
    size_t before = a.reserved;
    kt::Cp_Options o;
    o.recursive = true;
    o.umask = kt::current_umask(cx);
    std::string from = dir + "/tree";
    for (bool verbose : {false, true}) {
        SCOPED_TRACE(verbose ? "verbose" : "quiet");
        std::string to = dir + (verbose ? "/copy-v" : "/copy");
        std::string_view ops[] = {from, to};
        o.verbose = verbose;
        // The 4,000 lines of -v go nowhere.
        fflush(stdout);
        int saved = dup(1), null = open("/dev/null", O_WRONLY | O_CLOEXEC);
        dup2(null, 1);
        EXPECT_EQ(kt::copy_operands(cx, o, ops, kt::Place_Opts{}, false), 0);
        kt::out_flush(cx);
        dup2(saved, 1);
        close(saved);
        close(null);
        EXPECT_EQ(kt_test::read_file(to + "/folder19/file199"), "199");
        EXPECT_LT(a.reserved - before, a.keep) << "4,000 entries";
        base::arena_reset(a);
    }
}

// Deep trees: the walks keep one shown path for where they are, not one per level, and close
// the folders far up their stack (opening them again through ".." on the way back), so 2,000
// levels of 200-byte names (400 KB of path at the bottom) copy and move within a few dozen
// descriptors and without memory growing with the square of the depth.
TEST(CpMv, DeepTreesStayWithinDescriptorsAndMemory) {
    std::string dir = scratch_root() + "/chain";
    std::filesystem::create_directories(dir);
    std::string name(200, 'n');
    int fd = kt_test::make_chain(dir, name, 2000);
    ASSERT_GE(fd, 0);
    close(openat(fd, "leaf", O_CREAT | O_WRONLY | O_CLOEXEC, 0644));
    close(fd);
    char shm_t[] = "/dev/shm/kt-chain-XXXXXX";
    ASSERT_TRUE(mkdtemp(shm_t));
    std::string t = kt_test::tool_path();
    for (const std::string& line : {"ulimit -n 64 && " + t + " cp -a " + name + " copy",
                                    t + " mv copy " + shm_t + "/moved"}) {
        SCOPED_TRACE(line);
        long kib = kt_test::peak_kib("cd " + dir + " && " + line);
        EXPECT_GT(kib, 0);
        EXPECT_LT(kib, 250 * 1024);
    }
    auto c = kt_test::run_program(
        {"/bin/bash", "-c", "find " + std::string(shm_t) + "/moved -name leaf | wc -l; ls " + dir},
        "");
    EXPECT_EQ(c.out, "1\n" + name + "\n");
    std::filesystem::remove_all(shm_t);
}

// A move across file systems stopped by a signal takes its half-built tree back before the
// process ends; one killed outright leaves it under a hidden temporary name, which the next move
// into that folder removes once its process is gone.
TEST(Mv, InterruptedMoveLeavesNothingBehind) {
    std::string dir = scratch_root() + "/interrupted";
    char shm_t[] = "/dev/shm/kt-int-XXXXXX";
    ASSERT_TRUE(mkdtemp(shm_t));
    std::string shm = shm_t, t = kt_test::tool_path();
    // A finished process's id stands for the killed run.
    auto dead = kt_test::run_program({"/bin/bash", "-c", "true & wait; printf %x $!"}, "");
    // The signal comes once the move's temporary folder shows; on a busy machine the move may
    // have finished by then, so it is tried again until one is stopped midway.
    bool stopped_midway = false;
    for (int attempt = 0; attempt < 5 && !stopped_midway; attempt++) {
        SCOPED_TRACE(attempt);
        std::filesystem::remove_all(dir);
        std::filesystem::remove_all(shm + "/tree");
        for (int d = 0; d < 20; d++) {
            std::string sub = dir + "/tree/d" + std::to_string(d);
            std::filesystem::create_directories(sub);
            for (int i = 0; i < 100; i++) std::ofstream(sub + "/f" + std::to_string(i)) << i;
        }
        std::string stale = shm + "/.kt-" + dead.out + "-0123456789ab";
        std::filesystem::create_directories(stale + "/sub");
        std::ofstream(stale + "/sub/half") << "half";
        std::string line = "cd " + dir + "; " + t + " mv tree " + shm +
                           "/ & p=$!; while kill -0 $p 2>/dev/null; do ls -A " + shm +
                           " | grep -v " + dead.out +
                           " | grep -q '^.kt-' && break; done; kill -TERM $p; wait $p; "
                           "echo status $?; ls -A " +
                           shm + "; find tree -type f 2>/dev/null | wc -l";
        auto r =
            kt_test::run_program({"/bin/bash", "-c", line}, "", {"ASAN_OPTIONS=detect_leaks=0"});
        if (r.out == "status 143\n2000\n") stopped_midway = true;
        else
            EXPECT_TRUE(r.out == "status 143\ntree\n0\n" || r.out == "status 0\ntree\n0\n")
                << "finished before the signal: " << r.out << r.err;
    }
    EXPECT_TRUE(stopped_midway);
    std::filesystem::remove_all(shm);
}

// Trees far deeper than PATH_MAX are copied and moved, hosted on a thread.
TEST(CpMv, TreesDeeperThanPathMax) {
    std::string dir = scratch_root() + "/deepcp";
    std::filesystem::create_directories(dir);
    int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
    std::string name(200, 'd');
    for (int i = 0; i < 30 && fd >= 0; i++) { // 6,000 bytes of path
        mkdirat(fd, name.c_str(), 0755);
        int next = openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY);
        close(fd);
        fd = next;
    }
    ASSERT_GE(fd, 0);
    int f = openat(fd, "file", O_CREAT | O_WRONLY, 0644);
    ASSERT_EQ(write(f, "deep", 4), 4);
    close(f);
    close(fd);
    kt_test::Hosted_Options opt;
    opt.folder = dir;
    auto r = kt_test::run_hosted("cp", {"-a", name, "copy"}, opt);
    EXPECT_EQ(r.status, 0) << r.err;
    char shm_t[] = "/dev/shm/kt-deep-XXXXXX";
    ASSERT_TRUE(mkdtemp(shm_t));
    auto m = kt_test::run_hosted("mv", {"copy", std::string(shm_t) + "/moved"}, opt);
    EXPECT_EQ(m.status, 0) << m.err;
    EXPECT_FALSE(std::filesystem::exists(dir + "/copy"));
    std::string cmd = "find " + std::string(shm_t) + " -name file -execdir cat {} +";
    auto c = kt_test::run_program({"/bin/bash", "-c", cmd}, "");
    EXPECT_EQ(c.out, "deep");
    std::filesystem::remove_all(shm_t);
}

} // namespace

namespace {

size_t open_descriptors() {
    return size_t(std::distance(std::filesystem::directory_iterator("/proc/self/fd"), {}));
}

// A hosted copy or move stopped midway closes every descriptor it opened and leaves no
// temporary file or folder behind.
TEST(CpMv, StoppedMidwayLeavesNothingHalfMade) {
    std::string dir = scratch_root() + "/stopped";
    std::filesystem::create_directories(dir + "/tree");
    for (int d = 0; d < 20; d++) {
        std::string sub = dir + "/tree/d" + std::to_string(d);
        std::filesystem::create_directories(sub);
        for (int i = 0; i < 100; i++) std::ofstream(sub + "/f" + std::to_string(i)) << i;
    }
    char shm_t[] = "/dev/shm/kt-stop-XXXXXX";
    ASSERT_TRUE(mkdtemp(shm_t));
    size_t before = open_descriptors();
    kt_test::Hosted_Options opt;
    opt.folder = dir;
    opt.cancel_after_ms = 30;
    for (const char* cmd : {"cp", "mv"}) {
        SCOPED_TRACE(cmd);
        std::vector<std::string> args = {"tree", std::string(shm_t) + "/" + cmd};
        if (std::string(cmd) == "cp") args.insert(args.begin(), "-r");
        auto r = kt_test::run_hosted(cmd, args, opt);
        EXPECT_TRUE(r.status == 0 || r.status == 130) << r.status << r.err;
        EXPECT_EQ(open_descriptors(), before);
        auto c = kt_test::run_program(
            {"/bin/bash", "-c", std::string("find ") + shm_t + " -name '.kt-*' | wc -l"}, "");
        EXPECT_EQ(c.out, "0\n");
        if (std::string(cmd) == "mv" && r.status == 130) { // the source is whole
            EXPECT_EQ(
                std::distance(std::filesystem::recursive_directory_iterator(dir + "/tree"), {}),
                2020);
        }
    }
    std::filesystem::remove_all(shm_t);
}

} // namespace
