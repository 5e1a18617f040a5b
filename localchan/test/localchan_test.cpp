// Per-user socket folder rules, the same-user peer check, listen/accept/connect, whole-run send
// and receive, stopping a listener and the accept loop's cap on running handlers.
#include "localchan/localchan.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "test/support/scratch.h"

namespace {

using kivo_test::Env_Scope;
using kivo_test::Temp_Dir;

mode_t mode_of(const std::string& p) {
    struct stat st {};
    if (stat(p.c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
}

std::string uid_text() { return std::to_string((unsigned long)getuid()); }

TEST(UserDir, FollowsTheEnvironment) {
    Temp_Dir runtime;
    std::string file = runtime.path + "/plain-file";
    close(open(file.c_str(), O_CREAT | O_WRONLY, 0600));
    std::string uid = uid_text();
    // TMPDIR values whose folder text comes to exactly 60 and to 61 bytes.
    std::string tail = "/kivoterm-" + uid;
    std::string tmp60 = "/" + std::string(60 - tail.size() - 1, 'd');
    std::string tmp61 = "/" + std::string(61 - tail.size() - 1, 'd');
    std::string runtime_slashes = runtime.path + "///";

    struct Case {
        const char* what;
        const char* xdg;
        const char* tmpdir;
        std::string want;
    } cases[] = {
        {"nothing set", nullptr, nullptr, "/tmp/kivoterm-" + uid},
        {"empty runtime folder", "", nullptr, "/tmp/kivoterm-" + uid},
        {"runtime folder is a file", file.c_str(), nullptr, "/tmp/kivoterm-" + uid},
        {"runtime folder missing", "/no/such/folder", nullptr, "/tmp/kivoterm-" + uid},
        {"runtime folder", runtime.path.c_str(), "/var/tmp", runtime.path + "/kivoterm"},
        {"runtime folder with slashes", runtime_slashes.c_str(), nullptr,
         runtime.path + "/kivoterm"},
        {"root as runtime folder", "/", nullptr, "/kivoterm"},
        {"TMPDIR with slashes", nullptr, "/var/tmp///", "/var/tmp/kivoterm-" + uid},
        {"empty TMPDIR", nullptr, "", "/tmp/kivoterm-" + uid},
        {"60 bytes kept", nullptr, tmp60.c_str(), tmp60 + tail},
        {"61 bytes fall back", nullptr, tmp61.c_str(), "/tmp/kivoterm-" + uid},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Env_Scope x("XDG_RUNTIME_DIR", c.xdg);
        Env_Scope t("TMPDIR", c.tmpdir);
        EXPECT_EQ(localchan::user_dir(), c.want);
    }
    Env_Scope x("XDG_RUNTIME_DIR", nullptr);
    Env_Scope t("TMPDIR", nullptr);
    EXPECT_EQ(localchan::user_dir(localchan::word_script), "/tmp/zerk-" + uid);
    EXPECT_EQ((tmp60 + tail).size(), 60u);
}

TEST(DirReady, MakesPrivateFoldersAndRefusesOthers) {
    Temp_Dir t;
    std::string fresh = t.path + "/fresh";
    EXPECT_TRUE(localchan::dir_ready(fresh));
    EXPECT_EQ(mode_of(fresh), 0700u);

    std::string open_dir = t.path + "/open";
    mkdir(open_dir.c_str(), 0755);
    chmod(open_dir.c_str(), 0755);
    EXPECT_TRUE(localchan::dir_ready(open_dir));
    EXPECT_EQ(mode_of(open_dir), 0700u);

    std::string link = t.path + "/link";
    ASSERT_EQ(symlink(fresh.c_str(), link.c_str()), 0);
    EXPECT_FALSE(localchan::dir_ready(link));

    std::string file = t.path + "/file";
    close(open(file.c_str(), O_CREAT | O_WRONLY, 0600));
    EXPECT_FALSE(localchan::dir_ready(file));
    EXPECT_FALSE(localchan::dir_ready(""));

    if (getuid() == 0) {
        std::string foreign = t.path + "/foreign";
        mkdir(foreign.c_str(), 0700);
        ASSERT_EQ(chown(foreign.c_str(), 65534, 65534), 0);
        EXPECT_FALSE(localchan::dir_ready(foreign));
    }
}

TEST(Endpoint, NamesASocketInTheUserFolder) {
    Temp_Dir runtime;
    Env_Scope x("XDG_RUNTIME_DIR", runtime.path.c_str());
    EXPECT_EQ(localchan::endpoint("bus"), runtime.path + "/zerk/bus.sock");
    EXPECT_EQ(mode_of(runtime.path + "/zerk"), 0700u);
}

// A listener on "<temp>/s/<name>" with its accept done on demand.
struct Served {
    Temp_Dir dir;
    localchan::Listener l;
    std::string path;
    explicit Served(const std::string& name = "x.sock") : path(dir.path + "/s/" + name) {}
    ~Served() {
        if (l.sock >= 0) localchan::listen_free(l);
    }
};

TEST(Listen, RoundTripBothWays) {
    Served s;
    ASSERT_TRUE(localchan::listen(s.l, s.path));
    EXPECT_EQ(mode_of(s.path) & 0777, 0600u);
    EXPECT_EQ(mode_of(s.dir.path + "/s"), 0700u);
    localchan::Conn* client = localchan::connect(s.path);
    ASSERT_NE(client, nullptr);
    localchan::Conn* server = localchan::accept(s.l);
    ASSERT_NE(server, nullptr);
    EXPECT_TRUE(fcntl(client->sock, F_GETFD) & FD_CLOEXEC);
    EXPECT_TRUE(fcntl(server->sock, F_GETFD) & FD_CLOEXEC);

    std::string big(300000, 'q'); // more than a socket buffer: send must loop
    std::thread writer([&] { EXPECT_TRUE(localchan::send(*client, big)); });
    std::string got(big.size(), '\0');
    EXPECT_TRUE(localchan::recv_exact(*server, got.data(), got.size()));
    writer.join();
    EXPECT_EQ(got, big);

    EXPECT_TRUE(localchan::send(*server, "pong"));
    char reply[4];
    EXPECT_TRUE(localchan::recv_exact(*client, reply, 4, 5000));
    EXPECT_EQ(std::string(reply, 4), "pong");
    localchan::free(client);
    localchan::free(server);
    localchan::listen_free(s.l);
    EXPECT_NE(access(s.path.c_str(), F_OK), 0) << "the socket file is removed";
    EXPECT_EQ(s.l.sock, -1);
    EXPECT_TRUE(s.l.path.empty());
}

TEST(Listen, InUseAndStalePaths) {
    Served s;
    ASSERT_TRUE(localchan::listen(s.l, s.path));
    localchan::Listener second;
    EXPECT_FALSE(localchan::listen(second, s.path)) << "a live listener keeps its path";
    localchan::Conn* c = localchan::connect(s.path);
    ASSERT_NE(c, nullptr);
    localchan::Conn* a = localchan::accept(s.l);
    ASSERT_NE(a, nullptr) << "the first listener still works";
    localchan::free(c);
    localchan::free(a);

    // A socket file nobody answers on is stale and taken over.
    close(s.l.sock);
    s.l.sock = -1;
    ASSERT_EQ(access(s.path.c_str(), F_OK), 0);
    EXPECT_TRUE(localchan::listen(second, s.path));
    c = localchan::connect(s.path);
    EXPECT_NE(c, nullptr);
    localchan::free(c);
    localchan::listen_free(second);

    localchan::Listener bare;
    EXPECT_FALSE(localchan::listen(bare, "no-folder.sock"));
}

TEST(Listen, PathLengthLimit) {
    Temp_Dir t;
    std::string folder = t.path + "/s/";
    std::string at107 = folder + std::string(107 - folder.size(), 'p');
    std::string at108 = folder + std::string(108 - folder.size(), 'p');
    ASSERT_EQ(at107.size(), 107u);
    localchan::Listener l;
    ASSERT_TRUE(localchan::listen(l, at107));
    localchan::Conn* c = localchan::connect(at107);
    EXPECT_NE(c, nullptr);
    localchan::free(c);
    localchan::listen_free(l);
    EXPECT_FALSE(localchan::listen(l, at108));
    EXPECT_EQ(localchan::connect(at108), nullptr);
    EXPECT_EQ(localchan::connect(t.path + "/nobody-here.sock"), nullptr);
}

TEST(Send, EmptyClosedAndVanishedPeers) {
    Served s;
    ASSERT_TRUE(localchan::listen(s.l, s.path));
    localchan::Conn* c = localchan::connect(s.path);
    localchan::Conn* a = localchan::accept(s.l);
    ASSERT_TRUE(c && a);
    EXPECT_TRUE(localchan::send(*c, ""));
    localchan::hangup(*c);
    localchan::hangup(*c); // only the first does anything
    EXPECT_FALSE(localchan::send(*c, "x"));
    char b;
    EXPECT_FALSE(localchan::recv_exact(*c, &b, 1));
    localchan::free(c);

    // The peer is gone: an error, never SIGPIPE (which would end this test program).
    bool ok = true;
    for (int i = 0; i < 20 && ok; i++) ok = localchan::send(*a, std::string(65536, 'z'));
    EXPECT_FALSE(ok);
    localchan::free(a);
}

TEST(RecvExact, ShortStreamsAndTimeOuts) {
    Served s;
    ASSERT_TRUE(localchan::listen(s.l, s.path));
    localchan::Conn* c = localchan::connect(s.path);
    localchan::Conn* a = localchan::accept(s.l);
    ASSERT_TRUE(c && a);
    char buf[8];
    EXPECT_TRUE(localchan::recv_exact(*a, buf, 0, 0)) << "an empty buffer is full already";
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(localchan::recv_exact(*a, buf, 1, 0)) << "nothing waiting, no wait";
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));

    // Data that comes in pieces within the time allowed.
    std::thread later([&] {
        localchan::send(*c, "abc");
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        localchan::send(*c, "def");
    });
    EXPECT_TRUE(localchan::recv_exact(*a, buf, 6, 60000));
    later.join();
    EXPECT_EQ(std::string(buf, 6), "abcdef");

    // The peer closes after part of the buffer.
    localchan::send(*c, "gh");
    localchan::free(c);
    EXPECT_FALSE(localchan::recv_exact(*a, buf, 4));
    localchan::free(a);
}

TEST(Hangup, WakesABlockedReceive) {
    Served s;
    ASSERT_TRUE(localchan::listen(s.l, s.path));
    localchan::Conn* c = localchan::connect(s.path);
    localchan::Conn* a = localchan::accept(s.l);
    ASSERT_TRUE(c && a);
    bool got = true;
    std::thread reader([&] {
        char b[4];
        got = localchan::recv_exact(*a, b, 4);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    localchan::hangup(*a);
    reader.join();
    EXPECT_FALSE(got);
    localchan::free(a);
    localchan::free(c);
}

TEST(ListenStop, WakesABlockedAccept) {
    Served s;
    ASSERT_TRUE(localchan::listen(s.l, s.path));
    localchan::Conn* got = reinterpret_cast<localchan::Conn*>(1);
    std::thread acceptor([&] { got = localchan::accept(s.l); });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    localchan::listen_stop(s.l);
    acceptor.join();
    EXPECT_EQ(got, nullptr);
    EXPECT_EQ(localchan::accept(s.l), nullptr) << "a stopped listener accepts nothing";
}

// Runs fn in a child process as the user "nobody"; the child's exit status is returned.
template <class Fn>
int as_other_user(Fn fn) {
    pid_t pid = fork();
    if (pid == 0) {
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(99);
        _exit(fn());
    }
    int st = 0;
    waitpid(pid, &st, 0);
    return WIFEXITED(st) ? WEXITSTATUS(st) : 100;
}

TEST(PeerCheck, OtherUsersAreNeverSeen) {
    if (getuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    Served s;
    ASSERT_TRUE(localchan::listen(s.l, s.path));
    // Let the other user reach the socket, so only the peer check keeps it out.
    chmod(s.dir.path.c_str(), 0711);
    chmod((s.dir.path + "/s").c_str(), 0711);
    chmod(s.path.c_str(), 0666);
    std::string path = s.path;
    int status = as_other_user([&] {
        // The foreign side sees no same-user peer either.
        localchan::Conn* c = localchan::connect(path);
        return c == nullptr ? 0 : 1;
    });
    EXPECT_EQ(status, 0);
    localchan::Conn* mine = localchan::connect(s.path);
    ASSERT_NE(mine, nullptr);
    localchan::Conn* a = localchan::accept(s.l); // skips the foreign connection
    ASSERT_NE(a, nullptr);
    ASSERT_TRUE(localchan::send(*mine, "me"));
    char b[2];
    EXPECT_TRUE(localchan::recv_exact(*a, b, 2, 5000));
    localchan::free(a);
    localchan::free(mine);

    // A listener of another user: connecting gives nothing.
    chmod(s.dir.path.c_str(), 0777);
    std::string foreign = s.dir.path + "/f/x.sock";
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t pid = fork();
    if (pid == 0) {
        close(ready[0]);
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(99);
        localchan::Listener fl;
        if (!localchan::listen(fl, foreign)) _exit(98);
        chmod((s.dir.path + "/f").c_str(), 0711);
        chmod(foreign.c_str(), 0666);
        if (write(ready[1], "r", 1) != 1) _exit(97);
        pause();
        _exit(0);
    }
    close(ready[1]);
    char r = 0;
    ASSERT_EQ(read(ready[0], &r, 1), 1);
    close(ready[0]);
    EXPECT_EQ(localchan::connect(foreign), nullptr);
    if (pid > 0) kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

struct Gate {
    std::atomic<int> entered{0};
};

// Handler: counts itself in, then serves one byte: waits for it and answers it.
void echo_handler(void* user, localchan::Conn* c) {
    static_cast<Gate*>(user)->entered.fetch_add(1);
    char b;
    if (localchan::recv_exact(*c, &b, 1)) localchan::send(*c, &b, 1);
    localchan::free(c);
}

TEST(AcceptMain, ASeventeenthClientIsClosedAtOnce) {
    Served s;
    ASSERT_TRUE(localchan::listen(s.l, s.path));
    Gate gate;
    localchan::Accept_Loop loop;
    loop.listener = &s.l;
    loop.handler = echo_handler;
    loop.user = &gate;
    std::thread acceptor([&] { localchan::accept_main(loop); });

    std::vector<localchan::Conn*> clients;
    for (int i = 0; i < 16; i++) {
        clients.push_back(localchan::connect(s.path));
        ASSERT_NE(clients.back(), nullptr);
    }
    for (int i = 0; i < 30000 && gate.entered.load() < 16; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(gate.entered.load(), 16);
    EXPECT_EQ(loop.running.load(), 16);

    localchan::Conn* extra = localchan::connect(s.path);
    ASSERT_NE(extra, nullptr);
    char b;
    EXPECT_FALSE(localchan::recv_exact(*extra, &b, 1, 60000)) << "closed without being served";
    localchan::free(extra);

    for (localchan::Conn* c : clients) {
        ASSERT_TRUE(localchan::send(*c, "k"));
        EXPECT_TRUE(localchan::recv_exact(*c, &b, 1, 60000));
        EXPECT_EQ(b, 'k');
        localchan::free(c);
    }
    localchan::listen_stop(s.l);
    acceptor.join();
    for (int i = 0; i < 30000 && loop.running.load() > 0; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(loop.running.load(), 0);
}

} // namespace
