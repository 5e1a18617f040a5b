// The shell state record: shared strings and name tables, copies for task threads, the
// environment block, `$-`, slot writes and the error line.
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <random>
#include <string>
#include <sys/mman.h>
#include <thread>
#include <unistd.h>

#include "base/arena.h"
#include "tools/sh/shell.h"

namespace kivosh {
namespace {

TEST(Str, SharesAndCompares) {
    Str a("hello");
    Str b = a;
    EXPECT_TRUE(a.same_buffer(b));
    EXPECT_EQ(b.view(), "hello");
    EXPECT_STREQ(b.c_str(), "hello");
    Str empty;
    EXPECT_TRUE(empty.empty());
    EXPECT_STREQ(empty.c_str(), "");
    b = Str("other");
    EXPECT_EQ(a.view(), "hello");
    Str moved = std::move(a);
    EXPECT_EQ(moved.view(), "hello");
    EXPECT_EQ(Str(std::string_view("a\0b", 3)).size(), 3u);
}

// Appending in place: never into bytes a copy shares, and the text stays whole as the buffer
// grows.
TEST(Str, AppendsOnlyWhenNotShared) {
    Str a("ab");
    Str b = a;
    EXPECT_FALSE(a.try_append("c"));
    EXPECT_EQ(b.view(), "ab");
    b = Str();
    std::string want = "ab";
    for (int i = 0; i < 1000; ++i) {
        std::string piece = std::to_string(i);
        ASSERT_TRUE(a.try_append(piece));
        want += piece;
    }
    EXPECT_EQ(a.view(), want);
    EXPECT_EQ(std::strlen(a.c_str()), want.size());
    EXPECT_FALSE(Str().try_append("x"));
}

// Strings from one block (the imported environment): neighbours in the block never see each
// other's appends, dropping every copy frees nothing (the sanitizer would see a bad free), and
// a block that runs out hands out ordinary strings.
TEST(Str, PoolStringsStayPut) {
    Str::Pool pool(Str::pool_bytes(2) + Str::pool_bytes(2) + Str::pool_bytes(1));
    Str a = pool.make("ab"), b = pool.make("cd");
    EXPECT_EQ(pool.make("").view(), "");
    EXPECT_FALSE(a.try_append("xyz"));
    EXPECT_EQ(std::strlen(a.c_str()), 2u);
    EXPECT_EQ(b.view(), "cd");
    {
        Str copy = b;
        EXPECT_TRUE(copy.same_buffer(b));
        b = Str();
    }
    Str c = pool.make("e"), d = pool.make("fg"); // the block holds "e"; "fg" is allocated
    EXPECT_EQ(c.view(), "e");
    EXPECT_TRUE(d.try_append("h"));
    EXPECT_EQ(d.view(), "fgh");
    EXPECT_EQ(a.view(), "ab");
    Str::Pool none(0);
    EXPECT_EQ(none.make("z").view(), "z");
}

// The table against std::map under random puts and erases: backward-shift removal must keep
// every remaining key findable, also after the table was made larger in one step.
TEST(NameMap, MatchesAReferenceMap) {
    std::mt19937 rng(7);
    Name_Map<int> m;
    std::map<std::string, int> ref;
    for (int step = 0; step < 20000; ++step) {
        // Room made for a few (the entries then outgrow it before the buckets fill) and for
        // many at once.
        if (step == 0) m.reserve(5);
        if (step == 10000) m.reserve(m.size() + 400);
        std::string key = "k" + std::to_string(rng() % 300);
        if (rng() % 3 == 0) {
            EXPECT_EQ(m.erase(key), ref.erase(key) == 1);
        } else {
            int v = int(rng() % 1000);
            m.put(key, v);
            ref[key] = v;
        }
    }
    EXPECT_EQ(m.size(), ref.size());
    for (auto& [k, v] : ref) {
        const int* got = m.find(k);
        ASSERT_NE(got, nullptr) << k;
        EXPECT_EQ(*got, v);
    }
    size_t seen = 0;
    for (const auto& e : m) {
        ++seen;
        EXPECT_EQ(ref.at(std::string(e.key.view())), e.value);
    }
    EXPECT_EQ(seen, ref.size());
    Name_Map<int> copy = m;
    copy.reserve(copy.size() + 3);
    // The copy grows and shrinks on its own; the original keeps every entry it had.
    std::map<std::string, int> copy_ref = ref;
    for (int step = 0; step < 4000; ++step) {
        std::string key = "c" + std::to_string(rng() % 200);
        if (step % 4 == 3) key = "k" + std::to_string(rng() % 300);
        if (rng() % 3 == 0) {
            EXPECT_EQ(copy.erase(key), copy_ref.erase(key) == 1);
        } else {
            copy.put(key, step);
            copy_ref[key] = step;
        }
    }
    EXPECT_EQ(copy.size(), copy_ref.size());
    for (auto& [k, v] : copy_ref) {
        const int* got = copy.find(k);
        ASSERT_NE(got, nullptr) << k;
        EXPECT_EQ(*got, v);
    }
    EXPECT_EQ(m.size(), ref.size());
    for (auto& [k, v] : ref) {
        const int* got = m.find(k);
        ASSERT_NE(got, nullptr) << k;
        EXPECT_EQ(*got, v);
    }
    m.clear();
    EXPECT_EQ(copy.size(), copy_ref.size());
    EXPECT_TRUE(m.empty());
}

Var scalar(const char* v, bool exported = false) {
    Var x;
    x.value = Str(v);
    x.set = true;
    x.exported = exported;
    return x;
}

TEST(ShellClone, CopiesAreIndependent) {
    Shell* main = shell_new();
    var_put(main->vars, "A", scalar("1"));
    main->aliases.put("ll", Str("ls -l"));
    main->params = {Str("p1")};
    main->trap.text[kTrap_Exit] = Str("echo bye");
    main->trap.set[kTrap_Exit] = true;
    main->pid = 42;

    Shell* c1 = shell_clone(*main);
    Shell* c2 = shell_clone(*c1);
    EXPECT_EQ(c1->copy.depth, 1);
    EXPECT_EQ(c2->copy.depth, 2);
    EXPECT_EQ(c2->pid, 42);
    EXPECT_TRUE(c1->copy.is_copy && !main->copy.is_copy);

    var_set(*c1, "A", "changed", false);
    c1->aliases.put("ll", Str("ls"));
    c1->params.push_back(Str("p2"));
    c1->opt.xtrace = true;
    c1->trap.text[kTrap_Exit] = Str("echo child");
    EXPECT_EQ(main->vars.find("A")->value.view(), "1");
    EXPECT_EQ(c2->vars.find("A")->value.view(), "1");
    EXPECT_EQ(main->aliases.find("ll")->view(), "ls -l");
    EXPECT_EQ(main->params.size(), 1u);
    EXPECT_FALSE(main->opt.xtrace);
    shell_free(c1);
    shell_free(c2);
    EXPECT_EQ(main->trap.text[kTrap_Exit].view(), "echo bye");
    delete main;
}

TEST(ShellClone, ArraysAreDeepCopied) {
    Shell* main = shell_new();
    Var a;
    a.kind = Var_Kind::Indexed;
    a.set = true;
    a.arr = std::make_unique<Arr>();
    arr_index_put(*a.arr, 2, "two");
    var_put(main->vars, "a", std::move(a));
    Shell* c = shell_clone(*main);
    arr_index_put(*c->vars.find("a")->arr, 2, "changed");
    EXPECT_EQ(main->vars.find("a")->arr->values[2].view(), "two");
    shell_free(c);
    delete main;
}

TEST(ShellClone, DescriptorsAndFolders) {
    Shell* main = shell_new();
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    main->slots.fd[3] = p[1] + 1; // not owned by the copy
    Shell* c = shell_clone(*main);
    EXPECT_FALSE(c->dir.cwd.open); // the main shell has no folder handle: neither has the copy
    int own = dup(p[0]);
    c->slots.fd[4] = own + 1;
    c->slots.owned[4] = true;
    c->dir.cwd.open = true;
    c->dir.cwd.fd = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    c->dir.cwd.path = "/x";
    Shell* cc = shell_clone(*c);
    EXPECT_TRUE(cc->dir.cwd.open);
    EXPECT_GE(cc->dir.cwd.fd, 3);
    EXPECT_NE(cc->dir.cwd.fd, c->dir.cwd.fd);
    EXPECT_EQ(cc->dir.cwd.path, "/x");
    EXPECT_FALSE(cc->slots.owned[4]);
    shell_free(cc);
    int cfd = c->dir.cwd.fd;
    shell_free(c);
    EXPECT_EQ(fcntl(p[1], F_GETFD), 0) << "an inherited slot stays open";
    EXPECT_EQ(fcntl(own, F_GETFD), -1) << "an owned slot is closed";
    EXPECT_EQ(fcntl(cfd, F_GETFD), -1) << "the folder handle is closed";
    close(p[0]);
    close(p[1]);
    delete main;
}

// Copies on other threads share string buffers with the parent; releasing them there must be
// safe while the parent keeps using its own.
TEST(ShellClone, CopiesLiveOnOtherThreads) {
    Shell* main = shell_new();
    for (int i = 0; i < 200; ++i)
        var_put(main->vars, "V" + std::to_string(i), scalar("some value text that is long"));
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        Shell* c = shell_clone(*main);
        threads.emplace_back([c] {
            for (int i = 0; i < 200; i += 2) var_set(*c, "V" + std::to_string(i), "x", false);
            shell_free(c);
        });
    }
    for (int i = 1; i < 200; i += 2) var_set(*main, "V" + std::to_string(i), "y", false);
    for (auto& th : threads) th.join();
    EXPECT_EQ(main->vars.find("V0")->value.view(), "some value text that is long");
    EXPECT_EQ(main->vars.find("V1")->value.view(), "y");
    delete main;
}

std::vector<std::string> env_of(const Var_Table& t, std::vector<std::string_view> extra) {
    Env_List e = env_block(t, extra.data(), extra.size());
    std::vector<std::string> out(e.items, e.items + e.count);
    EXPECT_EQ(e.items[e.count], nullptr);
    base::arena_reset(base::scratch());
    return out;
}

TEST(EnvBlock, ExportedSetScalarsAfterTheExtras) {
    Var_Table t;
    var_put(t, "PATH", scalar("/bin", true));
    var_put(t, "HOME", scalar("/h", true));
    var_put(t, "LOCAL", scalar("x", false));
    Var declared;
    declared.exported = true; // exported but never assigned
    var_put(t, "A", declared);
    Var arr = scalar("", true);
    arr.kind = Var_Kind::Indexed;
    var_put(t, "ARR", arr);

    auto env = env_of(t, {"PATH=/x"});
    ASSERT_EQ(env.size(), 2u);
    EXPECT_EQ(env[0], "PATH=/x");
    EXPECT_EQ(env[1], "HOME=/h");

    t.find("A")->value = Str("1");
    t.find("A")->set = true;
    env = env_of(t, {});
    std::sort(env.begin(), env.end());
    EXPECT_EQ(env, (std::vector<std::string>{"A=1", "HOME=/h", "PATH=/bin"}));
}

TEST(OptFlags, LettersInFixedOrder) {
    Shell sh;
    EXPECT_EQ(opt_flags(sh), "");
    sh.opt.xtrace = true;
    sh.opt.errexit = true;
    sh.interactive = true;
    EXPECT_EQ(opt_flags(sh), "eix");
    sh.opt.noclobber = true;
    sh.opt.allexport = true;
    sh.opt.notify = true; // no letter in $-
    sh.opt.pipefail = true;
    EXPECT_EQ(opt_flags(sh), "eixaC");
}

TEST(Word, ReplacesEveryCmd) {
    EXPECT_EQ(word("{cmd} is a built-in of kivosh, from KivoTerm's commands.\n", "sed"),
              "sed is a built-in of kivosh, from KivoTerm's commands.\n");
    EXPECT_EQ(word("{cmd}{cmd}x", "a"), "aax");
    EXPECT_EQ(word("none", "a"), "none");
}

TEST(OptionTables, LettersAndNames) {
    Shell sh;
    for (char c : std::string("abCefHmnuvx")) EXPECT_NE(opt_flag_ptr(sh, c), nullptr) << c;
    for (char c : std::string("cisloBq")) EXPECT_EQ(opt_flag_ptr(sh, c), nullptr) << c;
    EXPECT_EQ(set_option_flag(sh, "pipefail").flag, &sh.opt.pipefail);
    Option_Flag emacs = set_option_flag(sh, "emacs");
    EXPECT_EQ(emacs.flag, &sh.opt.vi);
    EXPECT_TRUE(emacs.negated);
    EXPECT_NE(set_option_flag(sh, "ignoreeof").flag, nullptr);
    EXPECT_EQ(set_option_flag(sh, "ksh").flag, nullptr);
    EXPECT_EQ(set_option_flag(sh, "nonsense").flag, nullptr);
}

TEST(SlotWrite, ErrorsAndBrokenPipes) {
    signal(SIGPIPE, SIG_IGN); // as the shell does at start
    Shell sh;
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    sh.slots.fd[5] = p[1] + 1;
    EXPECT_TRUE(fd_write(sh, 5, "abc"));
    EXPECT_TRUE(fd_write(sh, 5, ""));
    EXPECT_FALSE(fd_write(sh, 6, "x"));  // closed slot
    EXPECT_FALSE(fd_write(sh, 10, "x")); // no such slot
    close(p[0]);
    EXPECT_FALSE(fd_write(sh, 5, "x"));
    EXPECT_TRUE(sh.flow.sigpipe);
    EXPECT_EQ(sh.status, 141);
    EXPECT_EQ(sh.flow.ctl, Ctl_Exit);
    Shell term;
    term.interactive = true;
    term.slots.fd[5] = p[1] + 1;
    EXPECT_FALSE(fd_write(term, 5, "x"));
    EXPECT_FALSE(term.flow.sigpipe); // an interactive main shell only sees the failure
    close(p[1]);
}

TEST(ShellError, LineFormByMode) {
    Shell sh;
    int fd = memfd_create("err", 0);
    sh.slots.fd[2] = fd + 1;
    sh.err_name = Str("x.sh");
    sh.lineno = 3;
    shell_error(sh, "%s: bad", "thing");
    sh.dialect = Dialect::Bash;
    shell_error(sh, "again");
    lseek(fd, 0, SEEK_SET);
    char buf[200] = {};
    ASSERT_GT(read(fd, buf, sizeof buf - 1), 0);
    EXPECT_STREQ(buf, "x.sh: 3: thing: bad\nx.sh: line 3: again\n");
    close(fd);
}

} // namespace
} // namespace kivosh
