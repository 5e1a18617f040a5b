// find against GNU findutils under LC_ALL=C and TZ=UTC: each row runs `find ARGS` in a fixture
// tree once with kivotool and once with GNU find, and standard output, standard error and the
// status must agree (rows where we differ on purpose carry their own expectation instead). Then
// what a row cannot show: -readable and friends as another user, -xdev across a mount, the
// batches of -exec +, -delete and -ok, the read-ahead's output against the serial walk, and
// hosted runs.
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <unistd.h>

#include "tools/cmd/test/hosted_harness.h"
#include "tools/cmd/test/run_program.h"

namespace {

const std::vector<std::string> Env = {"LC_ALL=C", "TZ=UTC", "ASAN_OPTIONS=detect_leaks=0"};

// a/b/c with a link back up, a/one (5 bytes, 1700000000.5), a/empty (a folder), d, a dangling
// link, files of several sizes, modes and times, a hard link, a FIFO and a name with a space.
const char* Fixture_Setup =
    "mkdir -p a/b/c d a/empty sizes perms times 'sp ace'; printf hello > a/one; "
    "ln -s nowhere dang; ln -s .. a/b/c/back; ln -s ../a/one d/toone; ln -s ../d d/up; "
    "head -c 1023 /dev/zero > sizes/k1; head -c 1024 /dev/zero > sizes/k1b; "
    "head -c 1025 /dev/zero > sizes/k2; head -c 10241 /dev/zero > sizes/big; : > sizes/zero; "
    "head -c 1048577 /dev/zero > sizes/mb; truncate -s 3000000 sizes/sparse; "
    "for m in 644 755 600 4755 2755 1777 700 000; do : > perms/m$m; chmod $m perms/m$m; done; "
    "ln sizes/k1 sizes/hard; mkfifo d/fifo; touch 'sp ace/x y'; "
    "touch -d @1700000000.5 a/one; touch -d @1000000000 times/old; touch times/new; "
    "touch -d @1600000000 times/mid; touch -a -d @1500000000 times/mid; "
    "chmod 755 a a/b a/b/c d sizes times";

struct Fixture {
    std::string dir;
    Fixture() {
        char tmpl[] = "/tmp/kt-find-XXXXXX";
        if (!mkdtemp(tmpl)) std::abort();
        dir = tmpl;
        auto r = kt_test::run_program({"/bin/bash", "-c", Fixture_Setup}, "", {}, dir);
        if (r.status != 0) std::abort();
    }
    ~Fixture() {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
};

const std::string& fixture() {
    static Fixture f;
    return f.dir;
}

kt_test::Run_Output ours(const std::vector<std::string>& args, const std::string& dir,
                         const std::string& in = "", const std::vector<std::string>& env = {}) {
    std::vector<std::string> argv = {kt_test::tool_path(), "find"};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<std::string> e = Env;
    e.insert(e.end(), env.begin(), env.end());
    return kt_test::run_program(argv, in, e, dir, 4 << 20);
}

kt_test::Run_Output gnu(const std::vector<std::string>& args, const std::string& dir,
                        const std::string& in = "") {
    std::vector<std::string> argv = {"find"};
    argv.insert(argv.end(), args.begin(), args.end());
    return kt_test::run_program(argv, in, Env, dir, 4 << 20, "/usr/bin/find");
}

void same_as_gnu(const std::vector<std::vector<std::string>>& rows, const std::string& dir,
                 const std::string& in = "") {
    for (const auto& args : rows) {
        SCOPED_TRACE("find " + testing::PrintToString(args));
        auto a = ours(args, dir, in), b = gnu(args, dir, in);
        EXPECT_EQ(a.out, b.out);
        EXPECT_EQ(a.err, b.err);
        EXPECT_EQ(a.status, b.status);
    }
}

TEST(Find, ReportRowsSameAsGnu) {
    same_as_gnu({{},
                 {"a", "-depth"},
                 {".", "-type", "f,d"},
                 {".", "-size", "-1k"},
                 {".", "-empty"},
                 {"-L", ".", "-type", "l"},
                 {"-H", "d", "-mindepth", "1", "-printf", "%p %y [%l]\\n"},
                 {".", "-xtype", "l"},
                 {".", "-name", "b", "-prune", "-o", "-print"},
                 {".", "-false", "-o", "-quit", "-o", "-print"},
                 {"a", "-printf", "%TY_%T+_%T@|%5s|%-5s|%+d|%#m\\n"}},
                fixture());
}

TEST(Find, PrimariesSameAsGnu) {
    same_as_gnu(
        {
            // Names, paths and patterns.
            {".", "-iname", "A*"},
            {".", "-name", "*one", "-o", "-name", "x*"},
            {".", "-path", "./a/*"},
            {".", "-ipath", "./A/B*"},
            {".", "-wholename", "./sizes/k?"},
            {".", "-regex", ".*/k[0-9]"},
            {".", "-iregex", ".*/K[0-9]b"},
            {".", "-regextype", "posix-extended", "-regex", ".*(k1|k2)$"},
            {".", "-regextype", "posix-basic", "-regex", ".*k\\(1\\|2\\)"},
            {".", "-regextype", "egrep", "-regex", ".*/m[0-9]+"},
            {".", "-regex", ".*/m[0-9]+"},
            {".", "-regextype", "foo"},
            {".", "-lname", "*where"},
            {".", "-ilname", "*WHERE"},
            // Types.
            {".", "-type", "l"},
            {".", "-type", "p,l"},
            {".", "-xtype", "d"},
            {".", "-xtype", "f"},
            {".", "-type", "x"},
            {".", "-type", "f,"},
            {".", "-type", "fd"},
            {".", "-type", "f,f"},
            {".", "-type", ""},
            // Sizes.
            {"sizes", "-size", "1k"},
            {"sizes", "-size", "+1k"},
            {"sizes", "-size", "-2k"},
            {"sizes", "-size", "2"},
            {"sizes", "-size", "1024c"},
            {"sizes", "-size", "512w"},
            {"sizes", "-size", "+1M"},
            {"sizes", "-size", "-1G"},
            {"sizes", "-size", "0"},
            {"sizes", "-size", "+0"},
            {"sizes", "-size", "10q"},
            // Modes, links, ids, owners.
            {"perms", "-perm", "644"},
            {"perms", "-perm", "-644"},
            {"perms", "-perm", "/011"},
            {"perms", "-perm", "-u+x"},
            {"perms", "-perm", "/u+s,g+s"},
            {"perms", "-perm", "-1000"},
            {"perms", "-perm", "+644"},
            {"perms", "-perm", "/000"},
            {"perms", "-perm", "u=x,q"},
            {".", "-links", "2", "-type", "f"},
            {".", "-links", "+2"},
            {".", "-uid", "0", "-name", "one"},
            {".", "-gid", "-1", "-name", "one"},
            {".", "-user", "root", "-name", "one"},
            {".", "-user", "0", "-name", "one"},
            {".", "-group", "root", "-name", "one"},
            {".", "-user", "nobody_here"},
            {".", "-group", "nobody_here"},
            {".", "-nouser"},
            {".", "-nogroup"},
            {".", "-samefile", "sizes/k1"},
            {".", "-samefile", "nofile"},
            // Times.
            {".", "-newer", "times/mid"},
            {".", "-anewer", "times/mid"},
            {".", "-cnewer", "times/new", "-name", "mid"},
            {".", "-newer", "nofile"},
            {"times", "-newermt", "2020-01-01"},
            {"times", "-newermt", "2020-09-13T12:26:40Z"},
            {"times", "-newermt", "@1600000000"},
            {"times", "-newermt", "2020-09-13 12:26:40.5 +0000"},
            {"times", "-newerat", "times/mid"},
            {"times", "-neweram", "times/mid"},
            {".", "-newermt", "2024-13-01"},
            {".", "-newertm", "x"},
            {".", "-newermtx", "x"},
            {"times", "-mtime", "+1000"},
            {"times", "-mtime", "-1"},
            {"times", "-mtime", "0"},
            {"times", "-mmin", "-5"},
            {"times", "-mmin", "+5"},
            {"times", "-daystart", "-mtime", "0"},
            {"times", "-atime", "+1"},
            {"times", "-ctime", "-1"},
            {"times", "-cmin", "-60"},
            {".", "-mtime", "1x"},
            {".", "-mmin", "-.5", "-o", "-true"},
            // Depths.
            {".", "-mindepth", "2", "-maxdepth", "3"},
            {".", "-maxdepth", "0"},
            {".", "-mindepth", "1", "-maxdepth", "1"},
            {".", "-maxdepth", "+1"},
            {".", "-maxdepth", "x"},
            // File systems.
            {".", "-fstype", "ext4", "-name", "one"},
            {"/proc/self", "-maxdepth", "0", "-fstype", "proc"},
            {"/proc/self", "-maxdepth", "0", "-printf", "%F\\n"},
            // Actions and output.
            {".", "-print0"},
            {".", "-ls"},
            {"a", "-fprint", "/dev/stderr", "-name", "one"},
            {"a", "-print", "-fprint0", "/dev/stdout", "-name", "one"},
            {".", "-printf", "%p %s %m %y %Y %l %h %f %P %H %d|\\n"},
            {".", "-printf", "%M %n %U %G %u %g %k %b|%5s|%-5s|%.2f|%+d|% d|%#m|%010s|\\n"},
            {"a/one", "-printf", "%a|%c|%t\\n"},
            {"a/one", "-printf", "%A@ %C+ %TS %TX|"},
            {"a/one", "-printf",
             "%Ta %Tb %Tc %TD %Te %TF %TH %TI %Tj %Tk %Tl %Tm %TM %Tp %Tr %TT %TU %TV %Tw %TW %Ty %TY %TZ %Tz|\\n"},
            {".", "-printf", "a\\cb"},
            {".", "-printf", "\\101\\q%Q\\n"},
            {".", "-exec", "echo", "x{}y", ";"},
            {".", "-exec", "echo", "{}", "+"},
            {"a", "-execdir", "echo", "{}", ";"},
            {".", "-mindepth", "1", "-execdir", "echo", "{}", "+"},
            {"a/", "-mindepth", "1", "-execdir", "echo", "{}", "+"},
            {"/", "-maxdepth", "0", "-execdir", "echo", "{}", ";"},
            {".", "-exec", "false", ";"},
            {".", "-exec", "false", "{}", "+"},
            {".", "-exec", "nonexistent-program-kt", "{}", ";"},
            // Operators and the expression.
            {".", "-name", "one", "-print", "-o", "-name", "two"},
            {".", "!", "-name", "one", "-type", "f"},
            {".", "-not", "-type", "d", "-a", "-name", "k*"},
            {".", "(", "-name", "one", "-or", "-name", "k1", ")", "-print"},
            {".", "-name", "one", ",", "-name", "k1"},
            {"a", "-name", "c", "-prune"},
            {"a", "-depth", "-name", "b", "-prune"},
            {".", "-name", "x", "-quit"},
            {"-H", "d/up", "-maxdepth", "1"},
            {"nowhere-at-all", "a/one"},
        },
        fixture());
}

TEST(Find, MessagesSameAsGnu) {
    same_as_gnu(
        {
            {".", "-o", "-print"},
            {".", "-a"},
            {".", "-name", "a", "-o"},
            {".", "!"},
            {".", "(", ")"},
            {".", "(", "-name", "a"},
            {".", "-name", "a", ")"},
            {".", "-name"},
            {".", "-name", "one", "a/one"},
            {".", "-name", "*", "a"},
            {".", "-bogus"},
            {".", "-exec", "echo", "{}", "{}", "+"},
            {".", "-exec", "echo"},
            {".", "-ok", "echo", "{}", "+"},
            {"-warn", ".", "-name", "a/b"},
            {"-warn", ".", "-name", "one", "-maxdepth", "1"},
            {"-nowarn", ".", "-name", "one", "-maxdepth", "1"},
            {".", "-fprint", "/nonexistent/out"},
            {".", "-printf", "%Q\\q\\n", "-name", "one"},
            {".", "-size"},
            {".", "-mindepth", "-1"},
        },
        fixture());
}

// Where our find differs on purpose: the -L loop link is printed before its message; underscores
// separate digits in counts; -size k is an empty count; depths stop growing at 2^30; -L -lname
// matches a followed link's own text.
TEST(Find, OwnBehaviour) {
    struct Row {
        std::vector<std::string> args;
        std::string out, err;
        int status;
    };
    // 40,000 "{}" made 200,000 bytes by the path a/one: past what exec takes for one argument.
    std::string long_word;
    for (int i = 0; i < 40000; i++) long_word += "{}";
    const Row rows[] = {
        {{"-L", "a", "-name", "back"},
         "a/b/c/back\n",
         "find: File system loop detected; 'a/b/c/back' is part of the same file system loop as "
         "'a/b'.\n",
         1},
        {{"sizes", "-size", "1_1k"}, "sizes/big\n", "", 0},
        {{".", "-size", "k"}, "", "find: invalid argument `' to `-size'\n", 1},
        {{"a", "-maxdepth", "99999999999", "-name", "one"}, "a/one\n", "", 0},
        // %T with an unknown selector prints nothing, and a "%" that ends the format itself.
        {{"a/one", "-printf", "%Tq|%T!|%"}, "||%", "", 0},
        // A width is filled whatever its size, as far as memory goes.
        {{"a/one", "-printf", "%2000000f|"}, std::string(1999997, ' ') + "one|", "", 0},
        {{"a/one", "-printf", "%9223372036854775807f"}, "", "find: memory exhausted\n", 1},
        // Leading words of H, L and P letters set the link mode, the last letter winning.
        {{"-HL", "d/up", "-maxdepth", "0", "-printf", "%Y\n"}, "d\n", "", 0},
        {{"-LH", "d/up", "-maxdepth", "0", "-printf", "%Y\n"}, "d\n", "", 0},
        // Debug and optimisation options are read and ignored.
        {{"-O3", "-D", "tree", "a", "-name", "one"}, "a/one\n", "", 0},
        // "," starts the expression; an empty command template is a missing argument.
        {{".", ",", "-print"},
         "",
         "find: invalid expression; you have used a binary operator ',' with nothing before it.\n",
         1},
        {{".", "-exec", ";"}, "", "find: missing argument to `-exec'\n", 1},
        // -lname reads the link itself also when -L follows it (GNU matches dangling links
        // only), and a lone -D is a plain message with no usage hint.
        {{"-L", "d/toone", "dang", "a/one", "-maxdepth", "0", "-lname", "*"},
         "d/toone\ndang\n",
         "",
         0},
        {{"-L", "d/toone", "a/one", "-maxdepth", "0", "-ilname", "*ONE", "-printf", "%p\n"},
         "d/toone\n",
         "",
         0},
        {{"-D"}, "", "find: Missing argument after the -D option.\n", 1},
        // A command killed by a signal is a false action with no message of its own (GNU
        // names the signal); -execdir's argument for a starting point is its base name.
        {{".", "-name", "one", "-exec", "sh", "-c", "kill -9 $$", ";", "-print"}, "", "", 0},
        {{".", "-name", "one", "-exec", "sh", "-c", "kill -9 $$", "{}", "+"}, "", "", 1},
        {{"a/", "-maxdepth", "0", "-execdir", "echo", "{}", ";"}, "./a\n", "", 0},
        // A command exec refuses for its length says so, not that the program is missing.
        {{"a/one", "-exec", "echo", long_word, ";", "-o", "-print"},
         "a/one\n",
         "find: 'echo': Argument list too long\n",
         0},
        // Time amounts and "@" dates are decimal numbers only: not hexadecimal, not nan.
        {{"a", "-maxdepth", "0", "-mmin", "-0x10"},
         "",
         "find: invalid argument `-0x10' to `-mmin'\n",
         1},
        {{"a", "-maxdepth", "0", "-newermt", "@0x10"},
         "",
         "find: I cannot figure out how to interpret '@0x10' as a date or time\n",
         1},
        {{"a", "-maxdepth", "0", "-newermt", "@-1.5e1", "-mmin", "-1e9"}, "a\n", "", 0},
        // A file's birth time is never later than its own (GNU here has no -newerB at all).
        {{"a", "-maxdepth", "0", "-newerBB", "a"}, "", "", 0},
        // %y and %l show a link as a link also when -L or -H follows it (GNU shows the file it
        // points to); %Y shows what it points to.
        {{"-L", "d/toone", "dang", "a/one", "-printf", "%p %y %Y [%l]\n"},
         "d/toone l f [../a/one]\ndang l N [nowhere]\na/one f f []\n",
         "",
         0},
        {{"-H", "d/toone", "-printf", "%p %y %Y [%l]\n"}, "d/toone l f [../a/one]\n", "", 0},
        // Starting points in one folder share an -execdir batch like any other entries there
        // (GNU find gives each starting point a run of its own).
        {{"a", "d", "-maxdepth", "0", "-execdir", "echo", "{}", "+"}, "./a ./d\n", "", 0},
        {{"a", "d", "a/one", "-maxdepth", "0", "-execdir", "echo", "{}", "+"},
         "./a ./d\n./one\n",
         "",
         0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::PrintToString(r.args));
        auto a = ours(r.args, fixture());
        EXPECT_EQ(a.out, r.out);
        EXPECT_EQ(a.err, r.err);
        EXPECT_EQ(a.status, r.status);
    }
}

// -readable, -writable and -executable as an ordinary user, and a folder it cannot read.
TEST(Find, AccessTestsAsAnotherUser) {
    if (geteuid() != 0) GTEST_SKIP() << "needs to run the command as nobody";
    std::string dir = fixture() + ".nobody";
    std::filesystem::create_directories(dir + "/locked");
    auto setup = kt_test::run_program(
        {"/bin/bash", "-c",
         "touch r w x none; chmod 444 r; chmod 222 w; chmod 111 x; chmod 000 none; chmod 000 "
         "locked; chmod 755 .; chmod 755 ..; chown -R nobody: r"},
        "", {}, dir);
    ASSERT_EQ(setup.status, 0);
    const std::string su = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
    for (const char* expr :
         {"-readable", "-writable", "-executable", "-readable -o -print", "-type d"}) {
        SCOPED_TRACE(expr);
        std::string line = "{ " + su + kt_test::tool_path() + " find . " + expr +
                           "; echo $?; } 2>&1 | LC_ALL=C sort; echo ---; { " + su + "find . " +
                           expr + "; echo $?; } 2>&1 | LC_ALL=C sort";
        auto r = kt_test::run_program({"/bin/bash", "-c", line}, "", Env, dir);
        size_t cut = r.out.find("---\n");
        ASSERT_NE(cut, std::string::npos);
        std::string a = r.out.substr(0, cut), b = r.out.substr(cut + 4);
        EXPECT_EQ(a, b);
    }
    std::filesystem::remove_all(dir);
}

// -xdev does not enter a tmpfs mounted below the starting point, but tests the mount point.
TEST(Find, XdevStopsAtAMount) {
    if (geteuid() != 0) GTEST_SKIP() << "needs a mount namespace";
    std::string line = "mkdir -p top/m top/n; touch top/n/f; unshare -m sh -c 'mount -t tmpfs t "
                       "top/m && touch top/m/inside && " +
                       kt_test::tool_path() +
                       " find top -xdev | sort; echo ---; find top -xdev | "
                       "sort; echo ---; " +
                       kt_test::tool_path() + " find top -mount -fstype tmpfs'";
    // In a folder of its own: two runs at once must not share (or remove) each other's "top".
    char tmpl[] = "/tmp/kt-find-xdev-XXXXXX";
    ASSERT_TRUE(mkdtemp(tmpl));
    auto r = kt_test::run_program({"/bin/bash", "-c", line}, "", Env, tmpl);
    EXPECT_EQ(r.out, "top\ntop/m\ntop/n\ntop/n/f\n---\ntop\ntop/m\ntop/n\ntop/n/f\n---\ntop/m\n")
        << r.err;
    std::filesystem::remove_all(tmpl);
}

// 20,000 files in one folder: -exec ... {} + runs its command several times, each with at most
// 9,831 names, and every name once.
TEST(Find, ExecPlusBatches) {
    std::string dir = fixture() + ".many";
    std::filesystem::create_directories(dir);
    for (int i = 1; i <= 20000; i++) {
        char name[32];
        snprintf(name, sizeof name, "/f%06d", i);
        std::ofstream(dir + name);
    }
    auto r = ours({".", "-type", "f", "-exec", "sh", "-c", "echo $#", "sh", "{}", "+"}, dir);
    std::istringstream in(r.out);
    int n, total = 0, runs = 0;
    while (in >> n) {
        EXPECT_LE(n, 9831);
        total += n;
        runs++;
    }
    EXPECT_EQ(total, 20000);
    EXPECT_GT(runs, 1);
    std::filesystem::remove_all(dir);
}

TEST(Find, DeleteAndOk) {
    std::string dir = fixture() + ".del";
    std::filesystem::create_directories(dir + "/x/y");
    std::ofstream(dir + "/x/y/f");
    std::ofstream(dir + "/keep");
    std::filesystem::create_symlink(dir + "/keep", dir + "/x/link");
    // -delete takes the link, never its target; "." stays.
    auto d = ours({"x", "-delete"}, dir);
    EXPECT_EQ(d.status, 0) << d.err;
    EXPECT_FALSE(std::filesystem::exists(dir + "/x"));
    EXPECT_TRUE(std::filesystem::exists(dir + "/keep"));
    auto ok = ours({".", "-name", "keep", "-ok", "echo", "run", "{}", ";"}, dir, "y\n");
    EXPECT_EQ(ok.out, "run ./keep\n");
    EXPECT_EQ(ok.err, "< echo ... ./keep > ? ");
    auto no =
        ours({".", "-name", "keep", "-ok", "echo", "run", "{}", ";", "-o", "-print"}, dir, "n\n");
    EXPECT_EQ(no.out, ".\n./keep\n");
    auto dot = ours({".", "-delete"}, dir);
    EXPECT_TRUE(std::filesystem::exists(dir));
    EXPECT_TRUE(std::filesystem::is_empty(dir));
    std::filesystem::remove_all(dir);
}

// The read-ahead changes nothing: the same bytes with it (the default) and with
// KIVOTOOL_FIND_SERIAL, over a large tree, and with an unreadable folder in it as an ordinary
// user.
TEST(Find, ReadAheadGivesTheSerialOutput) {
    for (const std::vector<std::string>& args : {std::vector<std::string>{"/usr/share"},
                                                 {"/usr/share", "-printf", "%p %s %m\\n"},
                                                 {"/usr/lib", "-name", "*.so*"}}) {
        SCOPED_TRACE(testing::PrintToString(args));
        auto par = ours(args, "/", "");
        auto ser = ours(args, "/", "", {"KIVOTOOL_FIND_SERIAL=1"});
        EXPECT_EQ(par.status, ser.status);
        EXPECT_TRUE(par.out == ser.out) << par.out.size() << " vs " << ser.out.size();
        EXPECT_EQ(par.err, ser.err);
    }
    if (geteuid() != 0) return;
    std::string dir = fixture() + ".locked";
    std::filesystem::create_directories(dir + "/a/locked/in");
    std::filesystem::create_directories(dir + "/b/c");
    chmod((dir + "/a/locked").c_str(), 0);
    std::string su = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
    std::string line = "chmod -R a+rx " + dir + "/b " + dir + "/a; chmod 0 " + dir + "/a/locked; " +
                       su + kt_test::tool_path() + " find " + dir +
                       " 2>&1; echo ---; KIVOTOOL_FIND_SERIAL=1 " + su + kt_test::tool_path() +
                       " find " + dir + " 2>&1";
    auto r = kt_test::run_program({"/bin/bash", "-c", line}, "", Env);
    size_t cut = r.out.find("---\n");
    ASSERT_NE(cut, std::string::npos);
    EXPECT_EQ(r.out.substr(0, cut), r.out.substr(cut + 4));
    EXPECT_NE(r.out.find("Permission denied"), std::string::npos);
    chmod((dir + "/a/locked").c_str(), 0755);
    std::filesystem::remove_all(dir);
}

// The workers start at the first folder with sub-folders, however fast the reads are: as many
// as the processors less one, at least one and at most six; none when nothing is queued (with
// -maxdepth 1 no child is entered).
TEST(Find, ReadAheadStartsAtTheFirstFolder) {
    const std::string tree = fixture();
    const int cpus = int(sysconf(_SC_NPROCESSORS_ONLN));
    struct Row {
        std::string cpus;
        std::vector<std::string> args;
        int threads;
    };
    std::vector<Row> rows = {{"0", {"find", tree, "-name", "zz"}, 1},
                             {"0", {"find", tree, "-maxdepth", "1", "-name", "zz"}, 0}};
    if (cpus >= 3) rows.push_back({"0-2", {"find", tree, "-name", "zz"}, 2});
    if (cpus >= 8) rows.push_back({"0-7", {"find", tree, "-name", "zz"}, 6});
    for (const Row& r : rows) {
        SCOPED_TRACE(r.cpus + " " + testing::PrintToString(r.args));
        int n = kt_test::tool_threads(r.cpus, r.args);
        if (n < 0) GTEST_SKIP() << "needs strace and taskset";
        EXPECT_EQ(n, r.threads);
    }
}

// Hosted in the shell: the same bytes and statuses, paths relative to the job's folder, and
// -exec children given the job's environment.
TEST(Hosted, FindInTheShell) {
    kt_test::Hosted_Options opt;
    opt.folder = fixture();
    opt.env_set = true;
    opt.env = {"LC_ALL=C", "TZ=UTC", "PATH=/usr/bin:/bin", "KT_JOB_VAR=from-the-job"};
    for (const std::vector<std::string>& args : {std::vector<std::string>{},
                                                 {".", "-type", "f,d"},
                                                 {"a", "-printf", "%TY_%T+_%T@|%5s|%+d|%#m\\n"},
                                                 {".", "-ls"},
                                                 {".", "-name", "b", "-prune", "-o", "-print"},
                                                 {".", "-name", "a", "b"}}) {
        SCOPED_TRACE(testing::PrintToString(args));
        auto h = kt_test::run_hosted("find", args, opt);
        auto p = ours(args, fixture());
        EXPECT_EQ(h.out, p.out);
        EXPECT_EQ(h.err, p.err);
        EXPECT_EQ(h.status, p.status);
    }
    auto e =
        kt_test::run_hosted("find", {"a/one", "-exec", "sh", "-c", "echo $KT_JOB_VAR", ";"}, opt);
    EXPECT_EQ(e.out, "from-the-job\n");
    // Ten back-to-back runs on one thread, with the read-ahead's workers.
    for (int i = 0; i < 10; i++) {
        auto r = kt_test::run_hosted("find", {"/usr/share/doc", "-name", "*.gz"}, opt);
        EXPECT_EQ(r.status, 0);
    }
}

} // namespace
