// du and df. du: rows against kivotool and, to check each row itself, against GNU du 9.1 over a
// fixture tree (hard links, links, empty and nested folders, a sparse file), a 5,000-level tree
// hosted, /usr/include and a folder of 300 entries (also with a folder mounted inside, as root)
// against GNU after sorting. df: inside a private mount namespace
// (CI runs as root) with tmpfs mounts and a canned mount table bound over the process's own, the
// same command lines through kivotool and GNU df 9.1; and the error texts as rows.
#include <algorithm>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "tools/cmd/test/hosted_harness.h"
#include "tools/cmd/test/run_program.h"

namespace {

using kt_test::Diff_Row;

struct Du_Fixture {
    std::string dir;
    Du_Fixture() {
        char tmpl[] = "/tmp/kt-du-XXXXXX";
        if (!mkdtemp(tmpl)) std::abort();
        dir = tmpl;
        namespace fs = std::filesystem;
        for (const char* d : {"t/a/b", "t/empty", "t/nest/n1/n2", "dz/sub"})
            fs::create_directories(dir + "/" + d);
        auto put = [&](const std::string& name, const std::string& bytes) {
            std::ofstream(dir + "/" + name, std::ios::binary) << bytes;
        };
        put("t/f1", "hi\n");
        fs::create_hard_link(dir + "/t/f1", dir + "/t/hard");
        fs::create_symlink("../f1", dir + "/t/a/link");
        fs::create_directory_symlink("a", dir + "/t/dlink");
        std::string big(100000, 'x');
        for (size_t i = 0; i < big.size(); i += 7) big[i] = char('a' + i % 26);
        put("t/a/big", big);
        put("t/a/b/c", "x\n");
        int fd = open((dir + "/t/sparse").c_str(), O_CREAT | O_WRONLY, 0644);
        if (fd < 0 || ftruncate(fd, 10 << 20) != 0) std::abort();
        close(fd);
        put("names0", std::string("t\0\0t/a\0", 7));
        put("exclude", "big\r\nc  \n\n");
        for (auto& e : fs::recursive_directory_iterator(dir)) {
            timespec t[2] = {{1700000000, 0}, {1700000000, 500000000}};
            utimensat(AT_FDCWD, e.path().c_str(), t, AT_SYMLINK_NOFOLLOW);
        }
    }
    ~Du_Fixture() {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
};

const std::string& du_fixture() {
    static Du_Fixture f;
    return f.dir;
}

// The listing order of a folder is the system's, so rows are run through sort where it matters.
const std::vector<Diff_Row>& du_rows() {
    static const std::vector<Diff_Row> r = {
        {{"-s", "t"}, "", "136\tt\n", "", 0},
        {{"-s", "-k", "t/f1", "t/hard"}, "", "4\tt/f1\n", "", 0},
        {{"-s", "-l", "t/f1", "t/hard"}, "", "4\tt/f1\n4\tt/hard\n", "", 0},
        {{"-s", "t/a", "t/a"}, "", "112\tt/a\n", "", 0},
        {{"-s", "t/", "t//"}, "", "136\tt/\n", "", 0},
        {{"-sc", "t/a/b", "t/empty"}, "", "8\tt/a/b\n4\tt/empty\n12\ttotal\n", "", 0},
        {{"-s", "-m", "t"}, "", "1\tt\n", "", 0},
        {{"-s", "-h", "t"}, "", "136K\tt\n", "", 0},
        {{"-s", "--si", "t"}, "", "140k\tt\n", "", 0},
        {{"-s", "-B", "1000", "t/a"}, "", "115\tt/a\n", "", 0},
        {{"-s", "-BK", "t/a"}, "", "112K\tt/a\n", "", 0},
        {{"-s", "--inodes", "t"}, "", "13\tt\n", "", 0},
        {{"-s", "-b", "t/a/big"}, "", "100000\tt/a/big\n", "", 0},
        {{"-s", "--apparent-size", "-B1", "t/sparse"}, "", "10485760\tt/sparse\n", "", 0},
        {{"-s", "t/sparse"}, "", "0\tt/sparse\n", "", 0},
        {{"t/a/b"}, "", "8\tt/a/b\n", "", 0},
        {{"-a", "t/a/b"}, "", "4\tt/a/b/c\n8\tt/a/b\n", "", 0},
        {{"-d", "0", "t/a"}, "", "112\tt/a\n", "", 0},
        {{"-S", "-s", "t/a"}, "", "104\tt/a\n", "", 0},
        {{"-s", "t/dlink"}, "", "0\tt/dlink\n", "", 0},
        {{"-s", "-D", "t/dlink"}, "", "112\tt/dlink\n", "", 0},
        {{"-s", "-H", "t/dlink"}, "", "112\tt/dlink\n", "", 0},
        {{"-s", "-L", "t/a"}, "", "116\tt/a\n", "", 0},
        {{"-s", "-x", "t"}, "", "136\tt\n", "", 0},
        {{"-s", "-0", "t/a"}, "", std::string("112\tt/a\0", 8), "", 0},
        {{"-s", "--exclude=big", "t/a"}, "", "12\tt/a\n", "", 0},
        {{"-s", "-X", "exclude", "t/a"}, "", "8\tt/a\n", "", 0},
        {{"-s", "-t", "10K", "t/a", "t/empty"}, "", "112\tt/a\n", "", 0},
        {{"-s", "-t", "-10K", "t/a", "t/empty"}, "", "4\tt/empty\n", "", 0},
        {{"-s", "-t", "0x10", "t/a/b"}, "", "8\tt/a/b\n", "", 0},
        {{"-s", "-t", "K", "t/a/b"}, "", "8\tt/a/b\n", "", 0},
        {{"-s", "--time", "t/a/b"}, "", "8\t2023-11-14 22:13\tt/a/b\n", "", 0, false, {"TZ=UTC"}},
        {{"-s", "--time", "--time-style=full-iso", "t/a/b"},
         "",
         "8\t2023-11-14 22:13:20.500000000 +0000\tt/a/b\n",
         "",
         0,
         false,
         {"TZ=UTC"}},
        {{"-s", "--time", "--time-style=+%Y", "t/a/b"},
         "",
         "8\t2023\tt/a/b\n",
         "",
         0,
         false,
         {"TZ=UTC"}},
        {{"-s", "--time", "t/a/b"},
         "",
         "8\t2023-11-15 07:13\tt/a/b\n",
         "",
         0,
         false,
         {"TZ=Asia/Tokyo"}},
        {{"-s", "--time-style=bad", "t/a/b"}, "", "8\tt/a/b\n", "", 0},
        {{"-s", "--files0-from=names0"},
         "",
         "136\tt\n",
         "du: names0:2: invalid zero-length file name\n",
         1},
        {{"--files0-from=-"},
         std::string("t/a/b\0-\0", 8),
         "8\tt/a/b\n",
         "du: when reading file names from standard input, no file name of '-' allowed\n",
         1,
         true},
        // Messages and statuses.
        {{"-s", "missing"}, "", "", "du: cannot access 'missing': No such file or directory\n", 1},
        {{"-s", "-a"},
         "",
         "",
         "du: cannot both summarize and show all entries\nTry 'du --help' "
         "for more information.\n",
         1},
        {{"-s", "-d", "1"},
         "",
         "",
         "du: warning: summarizing conflicts with --max-depth=1\nTry "
         "'du --help' for more information.\n",
         1},
        {{"-s", "-d", "0", "t/a/b"},
         "",
         "8\tt/a/b\n",
         "du: warning: summarizing is the same as using --max-depth=0\n",
         0},
        {{"-d", "x"},
         "",
         "",
         "du: invalid maximum depth 'x'\nTry 'du --help' for more "
         "information.\n",
         1},
        {{"-t", "-0"}, "", "", "du: invalid --threshold argument '-0'\n", 1},
        {{"-t", "1Z"}, "", "", "du: -t argument '1Z' too large\n", 1, true},
        {{"-t", "x"}, "", "", "du: invalid -t argument 'x'\n", 1},
        {{"-B", "0"}, "", "", "du: invalid -B argument '0'\n", 1},
        {{"--time=mtime"},
         "",
         "",
         "du: invalid argument 'mtime' for '--time'\nValid arguments are:\n  - 'atime', 'access', "
         "'use'\n  - 'ctime', 'status'\nTry 'du --help' for more information.\n",
         1},
        {{"--time", "--time-style=bad"},
         "",
         "",
         "du: invalid argument 'bad' for 'time style'\nValid arguments are:\n  - full-iso\n  - "
         "long-iso\n  - iso\n  - +FORMAT (e.g., +%H:%M) for a 'date'-style format\nTry 'du "
         "--help' for more information.\n",
         1,
         true},
        {{"--files0-from=names0", "t"},
         "",
         "",
         "du: extra operand 't'\nfile operands cannot be combined with --files0-from\nTry 'du "
         "--help' for more information.\n",
         1},
        {{"--files0-from=missing"},
         "",
         "",
         "du: cannot open 'missing' for reading: No such file or directory\n",
         1},
        {{""}, "", "", "du: invalid zero-length file name\n", 1, true},
        // With -b or -A only files and links have a size; a folder counts 0 (GNU counts a
        // folder's own length: 108199, 4096 and 8192 here).
        {{"-s", "-b", "t/a"}, "", "100007\tt/a\n", "", 0, true},
        {{"-b", "dz"}, "", "0\tdz/sub\n0\tdz\n", "", 0, true},
        {{"-s", "--apparent-size", "-B1", "dz"}, "", "0\tdz\n", "", 0, true},
    };
    return r;
}

TEST(Du, Rows) { kt_test::check_rows("du", du_rows(), du_fixture()); }

TEST(Reference, DuRows) { kt_test::check_rows_reference("/usr/bin/du", du_rows(), du_fixture()); }

std::string sorted_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string l;
    while (std::getline(in, l)) lines.push_back(l);
    std::sort(lines.begin(), lines.end());
    std::string out;
    for (const std::string& x : lines) out += x + "\n";
    return out;
}

// The whole fixture and /usr/include: the same lines as GNU, in whatever order the folders list
// them.
TEST(Du, WholeTreesAgreeWithCoreutils) {
    for (std::vector<std::string> args : {std::vector<std::string>{"-a", "t"},
                                          {"-a", "-l", "--inodes", "t/nest", "t/f1"},
                                          {"-a", "/usr/include"}}) {
        SCOPED_TRACE(args.back());
        std::vector<std::string> ours = {kt_test::tool_path(), "du"}, gnu = {"du"};
        ours.insert(ours.end(), args.begin(), args.end());
        gnu.insert(gnu.end(), args.begin(), args.end());
        auto a = kt_test::run_program(ours, "", {}, du_fixture(), 1 << 26);
        auto b = kt_test::run_program(gnu, "", {}, du_fixture(), 1 << 26, "/usr/bin/du");
        EXPECT_EQ(a.status, b.status) << a.err;
        EXPECT_TRUE(sorted_lines(a.out) == sorted_lines(b.out)) << "outputs differ";
    }
}

// A folder of 300 entries (files of several sizes, hard links among them, links to a file, to a
// folder and to nothing, subfolders, a fifo): a big folder's names are looked up on task threads
// and a listed folder is opened before it is looked at, and the lines and messages must still be
// GNU's. As root, also with a folder mounted over another inside the tree, where the listing's
// inode is not the mounted folder's.
TEST(Du, BigFolderAgreesWithCoreutils) {
    namespace fs = std::filesystem;
    char tmpl[] = "/tmp/kt-du-wide-XXXXXX";
    ASSERT_TRUE(mkdtemp(tmpl));
    std::string top = tmpl, w = top + "/w";
    fs::create_directories(w);
    for (int i = 0; i < 300; i++) {
        std::string name = w + "/" + std::to_string(i);
        switch (i % 10) {
        case 0: fs::create_directories(name + "/inner"); break;
        case 4: fs::create_hard_link(w + "/" + std::to_string(i - 2), name); break;
        case 3: fs::create_symlink(std::to_string(i - 1), name); break;
        case 5: fs::create_symlink("missing", name); break;
        case 7: fs::create_directory_symlink(std::to_string(i - 7), name); break;
        case 9: mkfifo(name.c_str(), 0644); break;
        default: std::ofstream(name) << std::string(size_t(i) * 97, 'x'); break;
        }
    }
    std::ofstream(w + "/0/inner/deep") << std::string(5000, 'y');
    const std::vector<std::string> rows[] = {
        {"-a", "w"},       {"-aL", "w"},        {"-a", "--inodes", "w"},
        {"-al", "w"},      {"-aS", "w"},        {"-a", "--exclude=*7", "w"},
        {"-x", "-a", "w"}, {"-a", "w", "w/10"}, {"-d1", "--time", "w"},
    };
    bool can_mount = geteuid() == 0 && access("/usr/bin/unshare", X_OK) == 0;
    for (bool mounted : {false, true}) {
        if (mounted && !can_mount) continue;
        for (const auto& args : rows) {
            std::string line;
            for (const std::string& a : args) line += " '" + a + "'";
            SCOPED_TRACE((mounted ? "mounted: du" : "du") + line);
            auto run = [&](const std::string& program) {
                if (!mounted)
                    return kt_test::run_program({"/bin/bash", "-c", "exec " + program + line}, "",
                                                {"LC_ALL=C", "TZ=UTC"}, top, 1 << 24);
                return kt_test::run_program(
                    {"/usr/bin/unshare", "-m", "--propagation", "private", "/bin/bash", "-c",
                     "set -e; mount --bind w/20 w/40; exec " + program + line},
                    "", {"LC_ALL=C", "TZ=UTC"}, top, 1 << 24);
            };
            auto ours = run(kt_test::tool_path() + " du");
            auto gnu = run("-a du /usr/bin/du");
            EXPECT_TRUE(sorted_lines(ours.out) == sorted_lines(gnu.out)) << "outputs differ";
            EXPECT_EQ(sorted_lines(ours.err), sorted_lines(gnu.err));
            EXPECT_EQ(ours.status, gnu.status);
            if (!mounted && args == rows[0]) {
                // Hosted, the look-up threads are the job's task threads.
                kt_test::Hosted_Options opt;
                opt.folder = top;
                auto hosted = kt_test::run_hosted("du", args, opt);
                EXPECT_TRUE(sorted_lines(hosted.out) == sorted_lines(gnu.out)) << "hosted differs";
                EXPECT_EQ(hosted.status, gnu.status);
            }
        }
    }
    fs::remove_all(top);
}

// A tree 5,000 folders deep, hosted: no deep call stack, no thousands of descriptors.
TEST(Hosted, DuDeepTree) {
    // On a memory file system when there is one: removing thousands of nested folders from a
    // disk takes seconds.
    std::string base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : du_fixture();
    char tmpl[64];
    snprintf(tmpl, sizeof tmpl, "%s/kt-deep-XXXXXX", base.c_str());
    if (!mkdtemp(tmpl)) GTEST_SKIP() << "no temporary folder";
    std::string top = tmpl, root = top + "/deep";
    mkdir(root.c_str(), 0755);
    int fd = open(root.c_str(), O_RDONLY | O_DIRECTORY);
    for (int i = 0; i < 5000 && fd >= 0; i++) {
        mkdirat(fd, "d", 0755);
        int next = openat(fd, "d", O_RDONLY | O_DIRECTORY);
        close(fd);
        fd = next;
    }
    ASSERT_GE(fd, 0);
    close(fd);
    kt_test::Hosted_Options opt;
    opt.folder = top;
    auto r = kt_test::run_hosted("du", {"--inodes", "-d", "2", "deep"}, opt);
    EXPECT_EQ(r.status, 0) << r.err.substr(0, 300);
    EXPECT_EQ(r.out, "4999\tdeep/d/d\n5000\tdeep/d\n5001\tdeep\n");
    kt_test::run_program({"/bin/rm", "-rf", top}, "");
}

// df in a private mount namespace: tmpfs mounts at a path with a space, a bind mount of it and
// one with few inodes, and a canned mount table (optional fields, a proc line, an nfs line whose
// mount point is missing, short and malformed lines) bound over the process's own.
TEST(Df, CannedMountTable) {
    if (geteuid() != 0 || access("/usr/bin/unshare", X_OK) != 0)
        GTEST_SKIP() << "needs root and unshare";
    char tmpl[] = "/tmp/kt-df-XXXXXX";
    ASSERT_TRUE(mkdtemp(tmpl));
    std::string d = tmpl;
    // The table uses the real device numbers of the mounts made below.
    std::string table =
        "40 1 $A / $D/with\\040space rw,relatime shared:1 master:2 - tmpfs kt\\040one "
        "rw,size=1024k\n"
        "41 1 $A / $D/bind rw,relatime - tmpfs kt\\040one rw,size=1024k\n"
        "42 1 $B / $D/small rw - tmpfs kt-two rw,size=2048k,nr_inodes=100\n"
        "43 1 0:22 / /proc rw - proc proc rw\n"
        "44 1 0:903 / $D/nfs rw - nfs host:/x rw\n"
        "45 1 0:904 / $D/short rw - tmpfs\n"
        "not a mount line at all\n"
        "46 1 0:0 / $D/zero rw - tmpfs kt-zero rw\n"
        "47 1 $C / $D/with\\040space rw - tmpfs kt-top rw\n";
    std::string setup = "set -e; D=" + d +
                        "; cd $D; mkdir -p 'with space' bind small; "
                        "mount -t tmpfs -o size=1m 'kt one' 'with space'; "
                        "mount --bind 'with space' bind; "
                        "mount -t tmpfs -o size=2m,nr_inodes=100 kt-two small; "
                        "A=$(mountpoint -d 'with space'); B=$(mountpoint -d small); "
                        "mount -t tmpfs -o size=3m kt-top 'with space'; "
                        "C=$(mountpoint -d 'with space'); "
                        "echo x > small/file; cat > table <<EOF\n" +
                        table +
                        "EOF\n"
                        "mount --bind table /proc/$$/mountinfo; exec ";
    const std::vector<std::string> rows[] = {
        {},
        {"-a"},
        {"-l"},
        {"-t", "tmpfs"},
        {"-x", "tmpfs"},
        {"-T", "-i"},
        {"-h"},
        {"-H"},
        {"--total"},
        {"-P"},
        {"-B", "4096"},
        {"--output=source,target,itotal,iused,pcent,size"},
        {"small/file", "with space"},
        {"small/nothing", "small"},
        {"--output=Size"},
        {"--output=source,source"},
        {"-T", "--output"},
        {"-t", "ext4", "-x", "ext4"},
        {"-t", "nosuch"},
        {"-B", "x"},
    };
    for (const auto& args : rows) {
        std::string line;
        for (const std::string& a : args) line += " '" + a + "'";
        SCOPED_TRACE("df" + line);
        auto ours =
            kt_test::run_program({"/usr/bin/unshare", "-m", "--propagation", "private", "/bin/bash",
                                  "-c", setup + kt_test::tool_path() + " df" + line},
                                 "");
        auto gnu = kt_test::run_program({"/usr/bin/unshare", "-m", "--propagation", "private",
                                         "/bin/bash", "-c", setup + "-a df /usr/bin/df" + line},
                                        "");
        EXPECT_EQ(ours.out, gnu.out);
        EXPECT_EQ(ours.err, gnu.err);
        EXPECT_EQ(ours.status, gnu.status);
    }
    std::filesystem::remove_all(d);
}

} // namespace
