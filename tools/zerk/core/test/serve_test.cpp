// The serve_http worker's time limits, with the clock moved on instead of waited for: a worker
// turned by hand (serve_harness_*) over TLS connections from python3's ssl, whose clients hold
// their last flight while the test moves the clock.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "tls/identity.h"
#include "tools/zerk/core/compile.h"
#include "tools/zerk/core/http.h"
#include "tools/zerk/core/sys.h"
#include "tools/zerk/core/vm.h"

namespace {

using namespace zerk_core;

const std::string k_hostile = std::string(KIVO_SOURCE_DIR) + "/tools/zerk/test/http/hostile.py";

// A python3 helper with its standard input and output on pipes of ours.
struct Helper {
    pid_t pid = -1;
    int in = -1, out = -1;
    std::string pending;
    explicit Helper(const std::vector<std::string>& args) {
        int to[2], from[2];
        if (pipe(to) != 0 || pipe(from) != 0) return;
        pid = fork();
        if (pid == 0) {
            dup2(to[0], 0);
            dup2(from[1], 1);
            std::vector<char*> argv;
            for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
        close(to[0]);
        close(from[1]);
        in = to[1];
        out = from[0];
    }
    ~Helper() {
        if (in >= 0) close(in);
        if (out >= 0) close(out);
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    }
    // A whole line when one has come, without waiting more than ms for it.
    bool line(std::string* got, int ms) {
        for (;;) {
            size_t nl = pending.find('\n');
            if (nl != std::string::npos) {
                *got = pending.substr(0, nl);
                pending.erase(0, nl + 1);
                return true;
            }
            pollfd p{out, POLLIN, 0};
            if (poll(&p, 1, ms) <= 0) return false;
            char buf[256];
            ssize_t n = read(out, buf, sizeof buf);
            if (n <= 0) {
                *got = "(ended)";
                return true;
            }
            pending.append(buf, size_t(n));
        }
    }
    void say(const std::string& text) { (void)!write(in, text.data(), text.size()); }
};

struct Listener {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    int port = 0;
    Listener() {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        listen(fd, 128);
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
    }
    ~Listener() { close(fd); }
};

// The handler `r => r.path` of a script run in vm; nil when it did not compile or run.
Value path_handler(Vm& vm) {
    vm.script_name = "t.zk";
    Proto* top = nullptr;
    if (!compile(&vm, "var h = r => r.path\n", "t.zk", &top).empty() || !run_script(&vm, top))
        return k_nil;
    Value handler = k_nil;
    for (int64_t k = 0; k < top->reg_count; ++k)
        if (is_function(vm.regs[k])) handler = vm.regs[k];
    return handler;
}

// Turns the worker (and takes the helper's new connections) until the helper says a line.
std::string turn_until_line(Serve_Harness* h, Listener& l, Helper& helper) {
    std::string got;
    for (int i = 0; i < 6000; ++i) {
        for (int fd; (fd = accept4(l.fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK)) >= 0;)
            serve_harness_add(h, fd);
        serve_harness_turn(h);
        if (helper.line(&got, 5)) return got;
    }
    return "(nothing in 30 s)";
}

// A TLS handshake may take 60 s in all, however long its client takes between its flights: a
// client that handshakes with thousands of connections at once gets to each one's Finished
// only after the others. Clients that hold their Finished while the clock moves 50 s on are
// served; ones that hold it past 60 s are closed, and the closings are said in one line.
TEST(ServeHttp, HandshakesHaveSixtySecondsInAll) {
    Vm vm;
    ASSERT_TRUE(vm_init(&vm));
    const Value handler = path_handler(vm);
    ASSERT_NE(handler, k_nil);
    tls::Identity id;
    ASSERT_TRUE(tls::make_test_identity({}, int64_t(time(nullptr)), &id));
    int64_t identity = tls::identity_add(id);

    std::atomic<int64_t> counter{0};
    std::atomic<bool> stop{false};
    Failure_Lines lines("serve_http", "request");
    Http_Run run{handler, &counter, -1, &stop, &lines};
    t_clock_ahead = 0;
    Serve_Harness* h = serve_harness_new(&vm, run, identity);
    Listener l;
    const struct {
        double held; // how long the clients hold their Finished, by the moved clock
        const char* outcome;
        const char* said; // on standard error
    } rounds[] = {
        {50, "20 answered, 0 closed", ""},
        {61, "0 answered, 20 closed",
         "serve_http: 20 TLS handshakes were closed unfinished after 60 s\n"},
    };
    for (const auto& r : rounds) {
        SCOPED_TRACE(r.held);
        Helper slow({"/usr/bin/python3", k_hostile, std::to_string(l.port), "slow", "20"});
        ASSERT_EQ(turn_until_line(h, l, slow), "flights");
        EXPECT_EQ(serve_harness_count(h), 20);
        testing::internal::CaptureStderr();
        t_clock_ahead += r.held;
        serve_harness_turn(h);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), r.said);
        slow.say("go\n");
        EXPECT_EQ(turn_until_line(h, l, slow), r.outcome);
    }
    serve_harness_free(h);
    t_clock_ahead = 0;
    vm_free(&vm);
}

// A connection the worker closes while another descriptor of its socket lives (a child forked
// meanwhile holds copies until its exec; here a dup of ours) gives the worker no more events:
// the client's close that comes after is an event of an entry the worker has freed.
TEST(ServeHttp, DroppedConnectionsLeaveTheEpollSet) {
    Vm vm;
    ASSERT_TRUE(vm_init(&vm));
    const Value handler = path_handler(vm);
    ASSERT_NE(handler, k_nil);
    std::atomic<int64_t> counter{0};
    std::atomic<bool> stop{false};
    Failure_Lines lines("serve_http", "request");
    Http_Run run{handler, &counter, -1, &stop, &lines};
    const struct {
        const char* how;
        const char* sent;   // by the client before the worker closes
        bool then_shuts;    // the client's side is shut down after it (a refusal waits for it)
        double clock_ahead; // moved on before the worker's turn
    } cases[] = {
        {"the answer ends it", "GET /a HTTP/1.1\r\nConnection: close\r\n\r\n", false, 0},
        {"a refusal's lingering close ends it", "NONSENSE\r\n\r\n", true, 0},
        {"its request time ran out", "", false, k_http_request_seconds + 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        t_clock_ahead = 0;
        Serve_Harness* h = serve_harness_new(&vm, run);
        int pair[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, pair), 0);
        int copy = dup(pair[0]);
        ASSERT_GE(copy, 0);
        serve_harness_add(h, pair[0]);
        serve_harness_turn(h); // it waits in the epoll set
        (void)!write(pair[1], c.sent, strlen(c.sent));
        if (c.then_shuts) shutdown(pair[1], SHUT_WR);
        t_clock_ahead = c.clock_ahead;
        for (int i = 0; i < 200 && serve_harness_count(h) > 0; ++i) {
            pollfd p{copy, POLLIN, 0};
            (void)poll(&p, 1, 10);
            serve_harness_turn(h);
        }
        EXPECT_EQ(serve_harness_count(h), 0);
        shutdown(pair[1], SHUT_RDWR); // the client goes: the socket is readable for good
        for (int i = 0; i < 3; ++i) serve_harness_turn(h);
        close(pair[1]);
        close(copy);
        serve_harness_free(h);
    }
    t_clock_ahead = 0;
    vm_free(&vm);
}

} // namespace
