// rm, rmdir and unlink against GNU coreutils under LC_ALL=C: each scenario is a setup, a command
// line and the answers on standard input, run in a fresh folder once with kivotool's command and
// once with GNU's; their output, messages, status and the tree left behind must agree. Then what
// a comparison cannot show: the root guard on a stand-in root (never the real one), a link to
// the root named with a slash, and a tree deeper than PATH_MAX removed in a hosted run.
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "tools/cmd/kt/rm.h"
#include "tools/cmd/test/hosted_harness.h"
#include "tools/cmd/test/run_program.h"
#include "tools/cmd/test/scenario.h"

namespace {

using kt_test::Scenario;
using kt_test::scratch_root;

const char* Tree = "mkdir -p a/b/c a/e; touch a/f a/b/g a/b/c/h; ln -s ../f a/e/l";

TEST(Rm, SameAsGnu) {
    std::string ro = "mkdir -p r/s; touch r/s/x; chmod 555 r/s";
    kt_test::scenarios_against_gnu("rm",
                                   {
                                       {"touch f", "$T f", ""},
                                       {"", "$T missing", ""},
                                       {"", "$T -f missing", ""},
                                       {"", "$T -f", ""},
                                       {"", "$T -f -i", ""},
                                       {"", "$T", ""},
                                       {"mkdir d", "$T d", ""},
                                       {"mkdir d", "$T -d d", ""},
                                       {"mkdir -p d/e", "$T -d d", ""},
                                       {"mkdir -p d/e", "$T -dv d/e d", ""},
                                       {Tree, "$T -r a", ""},
                                       {Tree, "$T -rv a", ""},
                                       {Tree, "$T -rv a/", ""},
                                       {Tree, "$T -r a/b/..", ""},
                                       {Tree, "$T -r .", ""},
                                       {Tree, "$T -r ..", ""},
                                       {Tree, "$T -r a/.", ""},
                                       {Tree, "$T -r ./", ""},
                                       {"touch f; ln -s f l", "$T -v l", ""},
                                       {"mkdir t; touch t/x; ln -s t l", "$T -r l/", ""},
                                       {"touch f; ln -s f l", "$T l/", ""},
                                       {"touch f", "$T f/", ""},
                                       {"touch f; chmod 444 f", "$T f", ""},
                                       {"touch 'a b' c", "$T -v 'a b' c", ""},
                                       {"touch f g", "$T -i f g", "y\nn\n"},
                                       {"touch f g", "$T --interactive=always f g", "yes\nno\n"},
                                       {"touch f g", "$T --interactive=never f g", ""},
                                       {"touch f", "$T --interactive=sometimes f", ""},
                                       {"touch f", "$T --preserve-root=x f", ""},
                                       {"touch 1 2 3", "$T -I 1 2 3", ""},
                                       {"touch 1 2 3 4", "$T -I 1 2 3 4", "n\n"},
                                       {"touch 1 2 3 4", "$T -I -v 1 2 3 4", "y\n"},
                                       {Tree, "$T -I -r a", "y\n"},
                                       {Tree, "$T -ri a", "y\ny\ny\ny\ny\ny\ny\ny\ny\ny\ny\ny\n"},
                                       {Tree, "$T -ri a", "y\ny\nn\ny\ny\ny\ny\ny\ny\ny\n"},
                                       {"mkdir e", "$T -ri e", "y\n"},
                                       {ro, "$T -r r; chmod -R u+w r", ""},
                                       {ro, "$T -rf r; chmod -R u+w r", ""},
                                       {Tree, "$T -r --one-file-system a", ""},
                                       {Tree, "$T -r --preserve-root=all a", ""},
                                       {"mkfifo p", "$T -v p", ""},
                                       {"touch ./-x", "$T -- -x", ""},
                                   });
}

TEST(Rmdir, SameAsGnu) {
    kt_test::scenarios_against_gnu(
        "rmdir", {
                     {"mkdir d", "$T d", ""},
                     {"", "$T", ""},
                     {"", "$T missing", ""},
                     {"mkdir -p a/b/c", "$T -p a/b/c", ""},
                     {"mkdir -p a/b/c", "$T -pv a/b/c/", ""},
                     {"mkdir -p a/b/c; touch a/x", "$T -p a/b/c", ""},
                     {"mkdir -p a/b/c; touch a/x", "$T -p --ignore-fail-on-non-empty a/b/c", ""},
                     {"mkdir -p d/e", "$T d", ""},
                     {"mkdir -p d/e", "$T --ignore-fail-on-non-empty d", ""},
                     {"touch f", "$T f", ""},
                     {"mkdir d; ln -s d l", "$T l/", ""},
                     {"mkdir d; ln -s d l", "$T l", ""},
                 });
}

TEST(Unlink, SameAsGnu) {
    kt_test::scenarios_against_gnu("unlink", {
                                                 {"touch f", "$T f", ""},
                                                 {"", "$T", ""},
                                                 {"touch a b", "$T a b", ""},
                                                 {"mkdir d", "$T d", ""},
                                                 {"", "$T missing", ""},
                                                 {"touch f; ln -s f l", "$T l", ""},
                                             });
}

// The guard compares (device, inode) with the root: a stand-in root and a link to it named with
// a slash are refused, and the tree stays whole.
TEST(Rm, RootGuardOnAStandInRoot) {
    std::string dir = scratch_root() + "/guard";
    std::filesystem::create_directories(dir + "/root/keep");
    std::ofstream(dir + "/root/keep/file") << "x";
    symlink("root", (dir + "/link").c_str());
    std::string root = dir + "/root"; // outlives the runs that use it
    kt::rm_set_root(root.c_str());
    kt_test::Hosted_Options opt;
    opt.folder = dir;
    for (const char* operand : {"link/", "root", "./root/", "root/keep/.."}) {
        SCOPED_TRACE(operand);
        auto r = kt_test::run_hosted("rm", {"-rf", operand}, opt);
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(std::filesystem::exists(dir + "/root/keep/file"));
        if (std::string(operand) == "link/") {
            EXPECT_EQ(r.err, "rm: it is dangerous to operate recursively on 'link/' (same as "
                             "'/')\nrm: use --no-preserve-root to override this failsafe\n");
        }
    }
    auto gone = kt_test::run_hosted("rm", {"-r", "--no-preserve-root", "root"}, opt);
    kt::rm_set_root(nullptr);
    EXPECT_EQ(gone.status, 0);
    EXPECT_FALSE(std::filesystem::exists(dir + "/root"));
}

// A tree far deeper than PATH_MAX, removed hosted on a thread with a small stack.
// The walk keeps one shown path for the folder it is in, not one per level: 2,000 levels of
// 200-byte names (400 KB of path at the bottom) took 760 MB when each level kept its own.
TEST(Rm, MemoryGrowsWithTheDepthNotItsSquare) {
    std::string dir = scratch_root() + "/chain";
    std::filesystem::create_directories(dir);
    std::string name(200, 'n');
    close(kt_test::make_chain(dir, name, 2000));
    long kib = kt_test::peak_kib("cd " + dir + " && " + kt_test::tool_path() + " rm -r " + name);
    EXPECT_GT(kib, 0);
    EXPECT_LT(kib, 250 * 1024);
    EXPECT_TRUE(std::filesystem::is_empty(dir));
}

TEST(Rm, TreesDeeperThanPathMax) {
    std::string dir = scratch_root() + "/deep";
    std::filesystem::create_directories(dir);
    int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
    std::string name(200, 'd');
    for (int i = 0; i < 100 && fd >= 0; i++) { // 20,000 bytes of path
        mkdirat(fd, name.c_str(), 0755);
        int next = openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY);
        close(fd);
        fd = next;
    }
    ASSERT_GE(fd, 0);
    close(openat(fd, "file", O_CREAT | O_WRONLY, 0644));
    close(fd);
    kt_test::Hosted_Options opt;
    opt.folder = dir;
    auto r = kt_test::run_hosted("rm", {"-r", name}, opt);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(std::filesystem::is_empty(dir));
}

} // namespace
