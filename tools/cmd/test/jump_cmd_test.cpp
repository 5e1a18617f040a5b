// kivotool jump over a jump.db fixture: the ranking (exact name before prefix, the current
// folder never offered, --child), the path shortcut for relative names, the statistics and
// purge texts, visits and their refusals, the option errors, the shell functions' texts and
// quoting, the top-up from a stand-in file-search service, and runs hosted as the shell runs
// them.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "test/support/scratch.h"
#include "tools/cmd/test/hosted_harness.h"
#include "tools/cmd/test/run_program.h"
#include "tools/cmd/test/scenario.h"

namespace {

struct Fixture {
    std::string dir, db;
    std::vector<std::string> env;
    explicit Fixture(const std::string& name) {
        dir = kt_test::scratch_root() + "/jump_" + name;
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir + "/kh/data");
        std::filesystem::create_directories(dir + "/home");
        db = dir + "/kh/data/jump.db";
        env = {"KIVOTERM_HOME=" + dir + "/kh", "HOME=" + dir + "/home"};
    }
    std::string mk(const std::string& rel) const {
        std::filesystem::create_directories(dir + "/" + rel);
        return dir + "/" + rel;
    }
    // Lines of "score<TAB>seconds ago<TAB>folder below dir".
    void table(const std::vector<std::tuple<double, int64_t, std::string>>& rows) const {
        int64_t now = time(nullptr);
        std::ofstream f(db);
        f << "kivoterm-jump 1\n";
        for (const auto& [score, ago, rel] : rows)
            f << score << '\t' << now - ago << '\t' << dir << "/" << rel << '\n';
    }
    kt_test::Run_Output run(const std::vector<std::string>& args, const std::string& in_dir = {},
                            std::vector<std::string> extra = {}) const {
        std::vector<std::string> argv = {kt_test::tool_path(), "jump"};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<std::string> e = extra; // the first of a name wins
        e.insert(e.end(), env.begin(), env.end());
        return kt_test::run_program(argv, "", e, in_dir.empty() ? dir : in_dir);
    }
};

TEST(JumpCmd, Ranking) {
    Fixture f("rank");
    for (const char* d : {"x/Docs", "y/docsets", "src/app", "src/app/src", "w/proj", "w/proj2"})
        f.mk(d);
    f.table({{1, 10, "x/Docs"},
             {1, 10, "y/docsets"},
             {3, 100000, "w/proj"}, // a day old: weight 1.5, name equal: 3
             {1, 10, "w/proj2"},    // an hour: 4, prefix: 6
             {5, 10, "gone/proj"},  // no longer there
             {2, 10, "src/app"},
             {1, 10, "src/app/src"}});
    struct Case {
        std::vector<std::string> args;
        std::string where; // folder below dir to run in ("" the fixture's own)
        int status;
        std::string out;
    } cases[] = {
        {{"--cd", "docs"}, "", 0, "x/Docs"},
        {{"-l", "docs"}, "", 0, "x/Docs,y/docsets"},
        {{"--list", "proj"}, "", 0, "w/proj2,w/proj"},
        {{"proj"}, "", 0, "w/proj2"},
        {{"proj"}, "w/proj2", 0, "w/proj"}, // never the current folder
        {{"--list", "--child", "src"}, "src", 0, "src/app/src"},
        {{"--child", "--list", "src"}, "src", 0, "src/app/src"},
        {{"--list", "nosuchthing"}, "", 1, ""},
        {{"--cd", "DOCS"}, "", 1, ""}, // a capital letter compares exactly
        {{"--cd", "src", "app"}, "", 0, "src/app"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        auto r = f.run(c.args, c.where.empty() ? "" : f.dir + "/" + c.where);
        EXPECT_EQ(r.status, c.status) << r.err;
        std::string got;
        for (size_t at = 0; at < r.out.size();) {
            size_t nl = r.out.find('\n', at);
            std::string line = r.out.substr(at, nl - at);
            got += (got.empty() ? "" : ",") +
                   (line.starts_with(f.dir + "/") ? line.substr(f.dir.size() + 1) : line);
            at = nl + 1;
        }
        EXPECT_EQ(got, c.out);
    }
    auto none = f.run({"--cd", "no", "such", "thing"});
    EXPECT_EQ(none.err, "jump: no folder matches 'no such thing'\n");
}

// --list prints the best 20 of more, and nothing else.
TEST(JumpCmd, ListLimit) {
    Fixture f("limit");
    std::vector<std::tuple<double, int64_t, std::string>> rows;
    for (int i = 0; i < 21; i++) {
        std::string rel = "many/d" + std::to_string(100 + i);
        f.mk(rel);
        rows.emplace_back(100 - i, 10, rel);
    }
    f.table(rows);
    auto r = f.run({"--list", "d1"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 20);
    EXPECT_TRUE(r.out.starts_with(f.dir + "/many/d100\n")) << r.out;
    EXPECT_EQ(r.out.find("d120"), std::string::npos);
    EXPECT_EQ(r.err, "");
}

TEST(JumpCmd, PathsAndHome) {
    Fixture f("paths");
    std::string src = f.mk("u/src"), build = f.mk("u/src/build");
    f.mk("u/src/proj");
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> env;
        int status;
        std::string out;
    } cases[] = {
        {{"--cd", ".."}, {}, 0, f.dir + "/u\n"},
        {{"--cd", "./build/"}, {}, 0, build + "\n"},
        {{"--cd", "../src/build"}, {}, 0, build + "\n"},
        {{"--child", "--cd", "../src"}, {}, 0, src + "\n"},
        {{"--cd", "proj"}, {}, 1, ""}, // no slash: a search, and the table is empty
        {{"--cd"}, {}, 0, f.dir + "/home\n"},
        {{"--cd"}, {"HOME="}, 1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        auto r = f.run(c.args, src, c.env);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_EQ(r.out, c.out);
    }
    EXPECT_FALSE(std::filesystem::exists(f.db)) << "resolving never writes";
}

// --open starts xdg-open from PATH with the folder and prints nothing.
TEST(JumpCmd, OpenInFileManager) {
    Fixture f("open");
    std::string proj = f.mk("w/proj"), bin = f.mk("bin"), empty = f.mk("empty");
    f.table({{1, 1, "w/proj"}});
    std::ofstream(bin + "/xdg-open") << "#!/bin/sh\necho \"$@\" > " << f.dir << "/opened\n";
    std::filesystem::permissions(bin + "/xdg-open", std::filesystem::perms::owner_all);
    auto r = f.run({"--open", "proj"}, "", {"PATH=" + bin + ":/usr/bin:/bin"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    for (int i = 0; i < 100 && kt_test::read_file(f.dir + "/opened").empty(); i++) usleep(20000);
    EXPECT_EQ(kt_test::read_file(f.dir + "/opened"), proj + "\n");
    auto none = f.run({"--open", "proj"}, "", {"PATH=" + empty});
    EXPECT_EQ(none.status, 1);
    EXPECT_EQ(none.err, "jump: cannot open '" + proj + "' in the file manager\n");
}

TEST(JumpCmd, EditingTheTable) {
    Fixture f("edit");
    std::string a = f.mk("a"), b = f.mk("b");
    EXPECT_EQ(f.run({"--stat"}).out, "________________________________________\n\n0:\t total "
                                     "weight\n0:\t number of entries\ndata:\t " +
                                         f.db + "\n");
    EXPECT_EQ(f.run({"--add", a + "//"}).status, 0);
    EXPECT_EQ(f.run({"-a", "."}, b).status, 0);
    EXPECT_EQ(f.run({"--add", f.dir + "/home/"}).status, 0);
    EXPECT_EQ(f.run({"--add", a}).status, 0);
    std::string stat = f.run({"-s"}).out;
    EXPECT_EQ(stat.substr(0, stat.find("____")), "4.0:\t" + b + "\n8.0:\t" + a + "\n");
    EXPECT_NE(stat.find("12:\t total weight\n2:\t number of entries\n"), std::string::npos);
    std::string db = kt_test::read_file(f.db);
    EXPECT_EQ(db.substr(0, 22), "kivoterm-jump 1\n2.000\t");
    EXPECT_EQ(f.run({"--purge"}).out, "Purged 0 entries.\n");
    std::filesystem::remove(b);
    EXPECT_EQ(f.run({"--purge"}).out, "Purged 1 entry.\n");
    EXPECT_EQ(f.run({"--remove", a + "/"}).status, 0);
    EXPECT_EQ(kt_test::read_file(f.db), "kivoterm-jump 1\n");
    // A folder need not exist to be added, and forgetting one never recorded is no error: both
    // quietly, and only a change rewrites the list.
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"--remove", "/never"}, {"--remove", a}}) {
        auto r = f.run(args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out + r.err, "");
    }
    EXPECT_EQ(kt_test::read_file(f.db), "kivoterm-jump 1\n");
    auto gone = f.run({"--add", f.dir + "/gone/"});
    EXPECT_EQ(gone.status, 0);
    EXPECT_EQ(gone.out + gone.err, "");
    EXPECT_NE(kt_test::read_file(f.db).find("\t" + f.dir + "/gone\n"), std::string::npos);
    EXPECT_EQ(f.run({"--remove", f.dir + "/gone"}).status, 0);
    EXPECT_EQ(kt_test::read_file(f.db), "kivoterm-jump 1\n");
    const std::string hint = "Try 'jump --help' for more information.\n";
    struct Error_Case {
        std::vector<std::string> args;
        std::string err;
    } errors[] = {
        {{"--add", "x", "y"}, "jump: --add needs one folder\n" + hint},
        {{"-a"}, "jump: -a needs one folder\n" + hint},
        {{"--init"}, "jump: --init needs a shell's name\n" + hint},
        {{"--init", "Bash"}, "jump: unknown shell 'Bash' (bash, zsh, sh, fish, pwsh, cmd)\n"},
        {{"-weird"}, "jump: unrecognized option '-weird'\n" + hint},
    };
    for (const Error_Case& e : errors) {
        SCOPED_TRACE(testing::PrintToString(e.args));
        auto r = f.run(e.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, e.err);
    }
    // -weird as a word after -- or a mode.
    f.mk("x/-weird");
    f.table({{1, 1, "x/-weird"}});
    EXPECT_EQ(f.run({"--cd", "--", "-weird"}).out, f.dir + "/x/-weird\n");
    EXPECT_EQ(f.run({"--", "-weird"}).out, f.dir + "/x/-weird\n");
    EXPECT_EQ(f.run({}).out.substr(0, 7), "Usage: ");
}

TEST(JumpCmd, ShellTexts) {
    Fixture f("init");
    std::string odd = f.mk("it's");
    std::filesystem::copy_file(kt_test::tool_path(), odd + "/kivotool");
    std::filesystem::permissions(odd + "/kivotool", std::filesystem::perms::owner_all);
    auto init = [&](const std::string& shell) {
        return kt_test::run_program({odd + "/kivotool", "jump", "--init", shell}, "", f.env).out;
    };
    std::string p = odd + "/kivotool";
    std::string sh_q = "'" + f.dir + "/it'\\''s/kivotool'";
    for (const char* posix : {"dash", "ksh", "sh", "kivosh"}) {
        std::string t = init(posix);
        EXPECT_NE(t.find("jo() { " + sh_q + " jump --open \"$@\"; }\n"), std::string::npos) << t;
        EXPECT_EQ(t.find("PROMPT_COMMAND"), std::string::npos);
        EXPECT_EQ(t.find("add-zsh-hook"), std::string::npos);
    }
    std::string bash = init("bash"), zsh = init("zsh"), fish = init("fish"), ps = init("pwsh"),
                cmd = init("cmd");
    EXPECT_TRUE(
        bash.ends_with("PROMPT_COMMAND=\"__kt_jprompt${PROMPT_COMMAND:+;$PROMPT_COMMAND}\"\n\n"));
    EXPECT_TRUE(zsh.ends_with("add-zsh-hook chpwd __kt_jrec\n\n"));
    EXPECT_NE(fish.find("'" + f.dir + "/it\\'s/kivotool' jump --open $argv\n"), std::string::npos);
    EXPECT_TRUE(fish.ends_with("end\n\n"));
    EXPECT_NE(ps.find("& '" + f.dir + "/it''s/kivotool' jump --open @args"), std::string::npos);
    EXPECT_EQ(cmd.substr(0, 7), "@doskey");
    EXPECT_NE(cmd.find("(`\"" + p + "\" jump --cd $*`)"), std::string::npos);
    EXPECT_EQ(bash.find('\r'), std::string::npos);
    EXPECT_NE(cmd.find("\r\n"), std::string::npos);
}

// A stand-in for the file-search service on a Unix socket: greets, then answers the query with
// one frame of hits (each a path, four u32, two bytes and two u32) and the end frame.
struct Fake_Index {
    std::string path, query;
    int listener = -1;
    std::thread thread;
    Fake_Index(const std::string& p, const std::vector<std::string>& hits) : path(p) {
        listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        memcpy(a.sun_path, p.data(), p.size());
        EXPECT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        listen(listener, 4);
        thread = std::thread([this, hits] {
            int c = accept(listener, nullptr, nullptr);
            if (c < 0) return;
            auto le = [](std::string& b, uint64_t v, int n) {
                for (int i = 0; i < n; i++) b += char(v >> (8 * i));
            };
            auto frame = [&](uint8_t type, const std::string& body) {
                std::string b;
                le(b, body.size() + 1, 4);
                b += char(type);
                b += body;
                (void)!send(c, b.data(), b.size(), MSG_NOSIGNAL);
            };
            char buf[8192];
            (void)!read(c, buf, sizeof buf);
            frame(101, std::string(19, '\0'));
            ssize_t n = read(c, buf, sizeof buf);
            if (n > 25) query.assign(buf + 25, size_t(n - 25));
            std::string body;
            le(body, 0, 4);
            le(body, hits.size(), 4);
            for (const std::string& h : hits) {
                le(body, h.size(), 2);
                body += h + std::string(16 + 2 + 8, '\0');
            }
            frame(102, body);
            frame(103, std::string(17, '\0'));
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            close(c);
        });
    }
    ~Fake_Index() {
        shutdown(listener, SHUT_RDWR);
        thread.join();
        close(listener);
    }
};

TEST(JumpCmd, FileSearchTopUp) {
    Fixture f("index");
    std::string known = f.mk("known/app"), fresh = f.mk("never/visited/app"), other = f.mk("o/app");
    f.table({{1, 10, "known/app"}});
    std::string sock = f.dir + "/k.sock";
    std::vector<std::string> env = {"KIVO_TEST=1", "KIVOFIND_SOCKET=" + sock};
    {
        Fake_Index svc(sock, {fresh, f.dir + "/gone/app", other, known});
        auto r = f.run({"--list", "app"}, "", env);
        EXPECT_EQ(r.out, known + "\n" + other + "\n" + fresh + "\n") << r.err;
        EXPECT_EQ(svc.query, "folder: name:\"app\"");
    }
    unlink(sock.c_str());
    // No service: the table alone, at once.
    auto r = f.run({"--list", "app"}, "", env);
    EXPECT_EQ(r.out, known + "\n");
}

TEST(JumpCmd, HostedReadsItsJob) {
    // Hosted in the shell, the data folder and HOME come from the job's environment (the shell
    // process has another), and the shell functions call the tool, not the shell program that
    // hosts it (nothing named kivotool stands beside this test program, so the one on PATH).
    Fixture f("hosted");
    f.mk("w/proj");
    f.table({{2, 10, "w/proj"}});
    kt_test::Hosted_Options opt;
    opt.folder = f.dir;
    opt.env_set = true;
    opt.env = f.env;
    struct Case {
        std::vector<std::string> args;
        std::string line; // a whole line of the output
    };
    const Case cases[] = {
        {{"--stat"}, "data:\t " + f.db},
        {{"--cd", "proj"}, f.dir + "/w/proj"},
        {{"--init", "sh"}, "jo() { 'kivotool' jump --open \"$@\"; }"},
        {{"--init", "fish"}, "\t'kivotool' jump --open $argv"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + (c.args.size() > 1 ? c.args[1] : ""));
        kt_test::Hosted_Result r = kt_test::run_hosted("jump", c.args, opt);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(("\n" + r.out).find("\n" + c.line + "\n"), std::string::npos) << r.out;
    }
    // A visit lands in the job's table; the job's home folder is never recorded.
    for (const std::string& folder : {f.mk("w/new"), f.dir + "/home"}) {
        kt_test::Hosted_Result add = kt_test::run_hosted("jump", {"--add", folder}, opt);
        EXPECT_EQ(add.status, 0) << add.err;
    }
    std::string table = kt_test::read_file(f.db);
    EXPECT_NE(table.find(f.dir + "/w/new\n"), std::string::npos) << table;
    EXPECT_EQ(table.find(f.dir + "/home\n"), std::string::npos) << table;

    // The file-search top-up puts a folder under the job's HOME before a shallower one.
    std::string deep = f.mk("home/x/app"), shallow = f.mk("o/app"), sock = f.dir + "/k.sock";
    kivo_test::Env_Scope hook("KIVO_TEST", "1"), socket("KIVOFIND_SOCKET", sock.c_str()),
        process_home("HOME", (f.dir + "/elsewhere").c_str());
    Fake_Index svc(sock, {shallow, deep});
    kt_test::Hosted_Result list = kt_test::run_hosted("jump", {"--list", "app"}, opt);
    EXPECT_EQ(list.out, deep + "\n" + shallow + "\n") << list.err;

    // The file manager is started on the job's streams and with the job's PATH; the run's
    // output ends when the opener has closed them.
    std::string bin = f.mk("bin");
    std::ofstream(bin + "/xdg-open") << "#!/bin/sh\necho \"opened $1\"; echo note >&2\n";
    std::filesystem::permissions(bin + "/xdg-open", std::filesystem::perms::owner_all);
    kt_test::Hosted_Options with_path = opt;
    with_path.env.push_back("PATH=" + bin + ":/usr/bin:/bin");
    kt_test::Hosted_Result open = kt_test::run_hosted("jump", {"--open", "proj"}, with_path);
    EXPECT_EQ(open.status, 0) << open.err;
    EXPECT_EQ(open.out, "opened " + f.dir + "/w/proj\n");
    EXPECT_EQ(open.err, "note\n");
}

} // namespace
