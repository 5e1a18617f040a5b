// The window's link to the session host and its remote sessions: a remote session, reached
// through a pair of sockets standing in for a network and a host served in this process,
// behaves as a local one (keys, text, pastes, mouse reports, sizes, titles), and the reports a
// loop's pass holds arrive whole and in order; a fake host shows the
// link's own rules: the re-attach after a hand-over (Hello, then each session's Attach and
// Want_Frame, then the messages held meanwhile, in order), sessions a new host does not take back,
// and the end of every session when no host comes back within 10 s.
#include "term/host/link.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <functional>
#include <mutex>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "base/bytes.h"
#include "localchan/localchan.h"
#include "term/host/host.h"
#include "test/support/scratch.h"

namespace {

using namespace std::chrono_literals;

// Waits up to ms for the predicate.
template <class F>
bool wait_for(F&& ok, int ms = 10000) {
    for (int i = 0; i < ms / 10; ++i) {
        if (ok()) return true;
        std::this_thread::sleep_for(10ms);
    }
    return ok();
}

// The text of a snapshot's rows, one line each, trailing blanks trimmed.
std::string text_of(const term::Snapshot& s) {
    std::string out;
    for (int64_t y = 0; y < s.rows; ++y) {
        std::string line;
        for (int64_t x = 0; x < s.cols; ++x) {
            int32_t cp = s.cells[y * s.cols + x].cp;
            line.push_back(cp > 0 && cp < 0x80 ? (char)cp : ' ');
        }
        while (!line.empty() && line.back() == ' ') line.pop_back();
        out += line + "\n";
    }
    return out;
}

// A session and the snapshot the window draws it from.
struct Seen {
    term::Session* s = nullptr;
    term::Snapshot snap;
    ~Seen() {
        term::snapshot_free(snap);
        term::session_close(s, true);
    }
    // Takes snapshots until `want` shows (in the text, or as the title).
    bool shows(const std::string& want, bool title = false) {
        return wait_for([&] {
            term::session_snapshot(*s, snap);
            return title ? snap.title == want : text_of(snap).find(want) != std::string::npos;
        });
    }
};

// The session host, served by this process on a private socket.
struct In_Process_Host {
    kivo_test::Temp_Dir dir;
    std::string socket = dir.path + "/host.sock";
    std::atomic<int> stop{0};
    std::thread thread;
    In_Process_Host() {
        term::Host_Options o;
        o.endpoint_override = socket;
        o.test_mode = true;
        o.stop_signal = &stop;
        thread = std::thread([o] { term::host_run(o); });
        wait_for([&] {
            localchan::Conn* c = localchan::connect(socket);
            localchan::free(c);
            return c != nullptr;
        });
    }
    ~In_Process_Host() {
        stop.store(SIGTERM);
        thread.join();
    }
};

// Carries bytes both ways between one end of a socket pair and the host's socket, as a
// network would: the link at the other end knows nothing of the host's address. With `piece`
// the host's bytes reach the window in writes of at most that many bytes (a message cut at
// any byte); with `gather_ms` the relay waits that long before each read of the host, so that
// many messages reach the window in one read.
struct Relay {
    int ends[2] = {-1, -1};
    localchan::Conn* host = nullptr;
    std::thread thread;
    std::atomic<bool> stop{false};
    explicit Relay(const std::string& socket, ssize_t piece = 65536, int gather_ms = 0) {
        socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends);
        host = localchan::connect(socket);
        thread = std::thread([this, piece, gather_ms] {
            char buf[65536];
            pollfd p[2] = {{ends[1], POLLIN, 0}, {host->sock, POLLIN, 0}};
            while (!stop.load()) {
                if (poll(p, 2, 50) <= 0) continue;
                for (int i = 0; i < 2; ++i) {
                    if (!(p[i].revents & (POLLIN | POLLHUP))) continue;
                    if (i == 1 && gather_ms > 0)
                        std::this_thread::sleep_for(std::chrono::milliseconds(gather_ms));
                    ssize_t n = read(p[i].fd, buf, sizeof buf);
                    if (n <= 0) return;
                    int to = i == 0 ? host->sock : ends[1];
                    ssize_t most = i == 0 ? n : piece;
                    for (ssize_t at = 0; at < n;) {
                        ssize_t w = write(to, buf + at, (size_t)std::min(n - at, most));
                        if (w <= 0) return;
                        at += w;
                    }
                }
            }
        });
    }
    // The window's end, as a connection of its own.
    localchan::Conn* window_end() {
        auto* c = new localchan::Conn;
        c->sock = ends[0];
        return c;
    }
    ~Relay() {
        stop.store(true);
        thread.join();
        close(ends[1]);
        localchan::free(host);
    }
};

// Prints what it reads as hex, one read a line, with bracketed paste and SGR mouse reports on;
// asks for the cell size and the background colour first; "t" sets the title; a size change is
// printed.
constexpr const char* echo_program = R"(
import fcntl, os, signal, struct, sys, termios, tty
tty.setraw(0)
def size(*a):
    r, c = struct.unpack('hh', fcntl.ioctl(0, termios.TIOCGWINSZ, b'0000'))
    os.write(1, ('size %d %d\r\n' % (r, c)).encode())
signal.signal(signal.SIGWINCH, size)
os.write(1, b'\x1b[?2004h\x1b[?1000h\x1b[?1006hready\r\n\x1b[16t\x1b]11;?\x07')
while True:
    b = os.read(0, 1024)
    if not b:
        break
    if b == b't':
        os.write(1, b'\x1b]2;a title\x07')
        continue
    os.write(1, (b.hex() + '\r\n').encode())
)";

term::Session_Config echo_config() {
    term::Session_Config c;
    c.program = "/usr/bin/python3";
    c.args = {"-c", echo_program};
    c.cols = 80;
    c.rows = 24;
    c.cell_w = 9;
    c.cell_h = 18;
    c.colors_given = true;
    c.colors[term::palette_bg] = 0x112233;
    c.use_host = true;
    return c;
}

// The window's drawing as far as the link goes: a thread that runs `pass` over and over, while
// the link's own thread reads what the host sends.
struct Drawer {
    std::function<void()> pass;
    std::atomic<bool> stop{false};
    std::thread thread;
    explicit Drawer(std::function<void()> p) : pass(std::move(p)) {
        thread = std::thread([this] {
            while (!stop.load()) {
                pass();
                std::this_thread::sleep_for(1ms);
            }
        });
    }
    ~Drawer() { end(); }
    void end() {
        stop.store(true);
        if (thread.joinable()) thread.join();
    }
};

std::string hex_of(std::string_view s) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : s) out += {digits[c >> 4], digits[c & 15]};
    return out;
}

} // namespace

TEST(Link, RemoteSessionBehavesAsALocalOne) {
    In_Process_Host host;
    Relay relay(host.socket);
    term::Host_Links links;
    ASSERT_TRUE(term::link_over(links, relay.window_end()));
    term::Start_Result remote = term::session_start_hosted(links, echo_config());
    ASSERT_TRUE(remote.session) << remote.error;
    ASSERT_NE(term::session_remote_id(*remote.session), 0u);
    term::Session_Config local_config = echo_config();
    local_config.use_host = false;
    term::Start_Result local = term::session_start(local_config);
    ASSERT_TRUE(local.session) << local.error;
    Seen sides[2];
    sides[0].s = local.session;
    sides[1].s = remote.session;
    // What the program asks for as it starts: the cell size ("\e[6;18;9t") and the background
    // the window gave, not the terminal's own ("\e]11;rgb:1111/2222/3333\a").
    for (Seen& side : sides) {
        ASSERT_TRUE(side.shows("1b5b363b31383b3974")) << text_of(side.snap);
        ASSERT_TRUE(side.shows("1b5d31313b7267623a313131312f323232322f3333333307"))
            << text_of(side.snap);
    }

    static const struct {
        const char* name;
        void (*act)(term::Session&);
        const char* shows;
        bool title;
    } cases[] = {
        {"key",
         [](term::Session& s) {
             term::session_key(s, {term::Key::Up, 0}, {});
         },
         "1b5b41"},
        {"text", [](term::Session& s) { term::session_text(s, "h\xc3\xa9"); }, "68c3a9"},
        {"paste", [](term::Session& s) { term::session_paste(s, "a\nb"); },
         "1b5b3230307e610d621b5b3230317e"},
        {"mouse",
         [](term::Session& s) {
             term::Mouse_Event ev;
             ev.column = 4;
             ev.row = 2;
             term::session_mouse(s, ev);
         },
         "1b5b3c303b353b334d"},
        {"size", [](term::Session& s) { term::session_resize(s, 60, 20, 8, 16); }, "size 20 60"},
        {"title", [](term::Session& s) { term::session_text(s, "t"); }, "a title", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (Seen& side : sides) {
            c.act(*side.s);
            EXPECT_TRUE(side.shows(c.shows, c.title))
                << (side.s == remote.session ? "remote" : "local") << ":\n"
                << text_of(side.snap);
        }
        EXPECT_EQ(text_of(sides[0].snap), text_of(sides[1].snap));
    }
    // The host's text of the session, asked over the link.
    EXPECT_NE(term::remote_tail_text(*remote.session, 30).find("size 20 60"), std::string::npos);
    term::link_shutdown(links);
}

// The link's reader takes the host's messages whole however they arrive: cut at every byte or
// in pieces that end inside a message's length, and many in one read. Every key's echo shows,
// in order, with the size change between them.
TEST(Link, HostMessagesCutAnywhereOrTogetherArriveWhole) {
    In_Process_Host host;
    static const struct {
        const char* name;
        ssize_t piece;
        int gather_ms;
    } cases[] = {
        {"a byte a write", 1, 0},
        {"three bytes a write", 3, 0},
        {"many messages a read", 65536, 30},
        {"cut and gathered", 5, 15},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Relay relay(host.socket, c.piece, c.gather_ms);
        term::Host_Links links;
        ASSERT_TRUE(term::link_over(links, relay.window_end()));
        term::Start_Result remote = term::session_start_hosted(links, echo_config());
        ASSERT_TRUE(remote.session) << remote.error;
        Seen side;
        side.s = remote.session;
        ASSERT_TRUE(side.shows("ready")) << text_of(side.snap);
        term::session_text(*side.s, "q");
        ASSERT_TRUE(side.shows("71")) << text_of(side.snap);
        term::session_resize(*side.s, 70, 20, 8, 16);
        ASSERT_TRUE(side.shows("size 20 70")) << text_of(side.snap);
        term::session_text(*side.s, "w");
        term::session_text(*side.s, "e");
        ASSERT_TRUE(side.shows("65")) << text_of(side.snap);
        std::string text = text_of(side.snap);
        size_t w = text.find("77");
        ASSERT_NE(w, std::string::npos) << text;
        EXPECT_LT(text.find("71"), text.find("size 20 70")) << text;
        EXPECT_LT(text.find("size 20 70"), w) << text;
        EXPECT_LT(w, text.find("65")) << text;
        term::link_shutdown(links);
    }
}

// The frames the link's reader applies while keys are sent in a burst show every key, in order,
// with the size change between them, however the host's bytes are cut or gathered; and an ask
// made on the drawing thread is answered.
TEST(Link, FramesKeepTheKeysInOrder) {
    In_Process_Host host;
    static const struct {
        const char* name;
        ssize_t piece;
        int gather_ms;
    } cases[] = {
        {"whole", 65536, 0},
        {"a byte a write", 1, 0},
        {"many messages a read", 65536, 30},
        {"cut and gathered", 5, 15},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Relay relay(host.socket, c.piece, c.gather_ms);
        term::Host_Links links;
        ASSERT_TRUE(term::link_over(links, relay.window_end()));
        std::mutex lock;
        std::string shown, tail;
        std::atomic<bool> ask_tail{false};
        std::atomic<term::Session*> drawn{nullptr};
        term::Snapshot snap;
        Drawer loop([&] {
            term::Session* s = drawn.load();
            if (!s) return;
            if (term::session_snapshot(*s, snap)) {
                std::lock_guard<std::mutex> hold(lock);
                shown = text_of(snap);
            }
            if (ask_tail.exchange(false)) {
                std::string t = term::remote_tail_text(*s, 30);
                std::lock_guard<std::mutex> hold(lock);
                tail = t.empty() ? "(no answer)" : t;
            }
        });
        term::Start_Result remote = term::session_start_hosted(links, echo_config());
        ASSERT_TRUE(remote.session) << remote.error;
        term::Session* s = remote.session;
        ASSERT_NE(term::session_remote_id(*s), 0u);
        drawn.store(s);
        auto shows = [&](const std::string& want) {
            return wait_for([&] {
                std::lock_guard<std::mutex> hold(lock);
                return shown.find(want) != std::string::npos;
            });
        };
        ASSERT_TRUE(shows("1b5b363b31383b3974")) << shown; // the cell size, asked at start
        // The echo program prints each read as hex; keys read together share a line.
        auto keys_seen = [&](std::string* first, std::string* second) {
            std::lock_guard<std::mutex> hold(lock);
            first->clear();
            second->clear();
            std::string* into = first;
            size_t at = shown.find("ready\n");
            if (at == std::string::npos) return;
            at = shown.find('\n', shown.find('\n', at) + 1) + 1; // past the cell-size answer
            while (at < shown.size()) {
                size_t end = shown.find('\n', at);
                std::string line = shown.substr(at, end - at);
                at = end + 1;
                if (line.starts_with("size ")) into = second;
                else *into += line;
            }
        };
        std::string first, second;
        const std::string before = "abcdef", after = "ghijkl";
        for (char k : before) term::session_text(*s, std::string(1, k));
        // The program prints the size from its signal handler, which may run before it reads
        // keys already sent: the change is made once the keys before it are shown, and the keys
        // after it are sent once it is shown, so the order on screen is the order sent.
        EXPECT_TRUE(wait_for([&] {
            keys_seen(&first, &second);
            return first == hex_of(before);
        })) << shown;
        term::session_resize(*s, 70, 20, 8, 16);
        ASSERT_TRUE(shows("size 20 70")) << shown;
        for (char k : after) term::session_text(*s, std::string(1, k));
        EXPECT_TRUE(wait_for([&] {
            keys_seen(&first, &second);
            return second == hex_of(after);
        })) << shown;
        EXPECT_EQ(first, hex_of(before)) << shown;
        EXPECT_EQ(second, hex_of(after)) << shown;
        ask_tail.store(true);
        EXPECT_TRUE(wait_for([&] {
            std::lock_guard<std::mutex> hold(lock);
            return !tail.empty();
        }));
        {
            std::lock_guard<std::mutex> hold(lock);
            EXPECT_NE(tail.find("size 20 70"), std::string::npos) << tail;
        }
        loop.end();
        term::snapshot_free(snap);
        term::session_close(s, true);
        term::link_shutdown(links);
    }
}

// Mouse reports in a burst reach their program whole and in the order put, around the typed
// keys between them, across two sessions in turn and past 64 KiB.
TEST(Link, ReportsArriveWholeAndInOrder) {
    In_Process_Host host;
    // Appends what it reads to the file it is given, with SGR button reports on.
    static const char* logger = R"(
import os, sys, tty
tty.setraw(0)
out = os.open(sys.argv[1], os.O_WRONLY | os.O_CREAT | os.O_APPEND, 0o600)
os.write(1, b'\x1b[?1000h\x1b[?1006hready\r\n')
while True:
    b = os.read(0, 65536)
    if not b:
        break
    os.write(out, b)
)";
    static const struct {
        const char* name;
        int clicks;    // press and release pairs in the pass
        int key_every; // a typed key after every that many clicks (0: none)
        bool two;      // the clicks go to two sessions in turn
    } cases[] = {
        {"a few reports", 3, 0, false},          {"keys between them", 40, 7, false},
        {"more than 64 KiB", 3000, 500, false},  {"two sessions in turn", 30, 0, true},
        {"two sessions with keys", 30, 4, true},
    };
    Relay relay(host.socket, 65536, 0);
    term::Host_Links links;
    ASSERT_TRUE(term::link_over(links, relay.window_end()));
    term::Session* sessions[2] = {};
    std::string files[2], expected[2];
    kivo_test::Temp_Dir dir;
    auto put_burst = [&](const auto& c) {
        term::Input_Modes modes = term::input_modes_load(sessions[0]->input_modes);
        for (int i = 0; i < c.clicks; ++i) {
            int to = c.two ? i % 2 : 0;
            for (term::Mouse_Action a : {term::Mouse_Action::Press, term::Mouse_Action::Release}) {
                term::Mouse_Event ev;
                ev.action = a;
                ev.column = i % 80;
                ev.row = i % 24;
                term::encode_mouse(modes, ev, expected[to]);
                term::session_mouse(*sessions[to], ev);
            }
            if (c.key_every > 0 && i % c.key_every == c.key_every - 1) {
                std::string key(1, (char)('a' + i % 26));
                expected[to] += key;
                term::session_text(*sessions[to], key);
            }
        }
    };
    for (int i = 0; i < 2; ++i) {
        files[i] = dir.path + "/got" + std::to_string(i);
        term::Session_Config cfg = echo_config();
        cfg.args = {"-c", logger, files[i]};
        term::Start_Result r = term::session_start_hosted(links, cfg);
        ASSERT_TRUE(r.session) << r.error;
        sessions[i] = r.session;
    }
    // The modes reach the window with the frame that shows "ready".
    for (term::Session* s : sessions) {
        term::Snapshot snap;
        EXPECT_TRUE(wait_for([&] {
            term::session_snapshot(*s, snap);
            return text_of(snap).find("ready") != std::string::npos;
        }));
        term::snapshot_free(snap);
    }
    auto read_file = [](const std::string& path) {
        std::string out;
        FILE* f = std::fopen(path.c_str(), "rb");
        if (!f) return out;
        char buf[65536];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
        std::fclose(f);
        return out;
    };
    for (size_t k = 0; k < std::size(cases); ++k) {
        SCOPED_TRACE(cases[k].name);
        for (int i = 0; i < 2; ++i) {
            expected[i].clear();
            ASSERT_EQ(truncate(files[i].c_str(), 0), 0);
        }
        put_burst(cases[k]);
        for (int i = 0; i < 2; ++i) {
            std::string got;
            wait_for([&] {
                got = read_file(files[i]);
                return got.size() >= expected[i].size();
            });
            EXPECT_EQ(hex_of(got), hex_of(expected[i])) << "session " << i;
        }
    }
    for (term::Session* s : sessions) term::session_close(s, true);
    term::link_shutdown(links);
}

// Command marks of a program in the host reach the window as command events, every one and
// in order, while the window takes them whenever it looks (the last end comes with nothing
// drawn after it).
TEST(Link, EveryCommandEventOfAHostedSessionArrives) {
    In_Process_Host host;
    Relay relay(host.socket);
    term::Host_Links links;
    ASSERT_TRUE(term::link_over(links, relay.window_end()));
    term::Session_Config c = echo_config();
    c.args = {"-c", R"(
import os, time
w = lambda s: os.write(1, s.encode())
w('ready\r\n')
for i in range(100):
    w('\x1b]133;C\x07out %d\r\n\x1b]133;D;%d\x07' % (i, i % 3))
    if i % 10 == 0:
        time.sleep(0.01)
w('\x1b]133;C\x07')
time.sleep(0.3)
w('\x1b]133;D;7\x07')
time.sleep(30)
)"};
    // The window's loop: asleep until the session wakes it, then it clears the wake, takes the
    // events and draws; a take that finds nothing waits for the next wake. Like the window's
    // loop it does not sleep while the wake is set: a look that found the view held puts the
    // wake back, and no other wake comes for it.
    struct Waker {
        std::mutex lock;
        std::condition_variable cv;
        bool woke = false;
    } waker;
    c.user = &waker;
    c.on_wake = [](void* user) {
        auto* w = static_cast<Waker*>(user);
        {
            std::lock_guard<std::mutex> hold(w->lock);
            w->woke = true;
        }
        w->cv.notify_one();
    };
    term::Start_Result r = term::session_start_hosted(links, c);
    ASSERT_TRUE(r.session) << r.error;
    Seen seen;
    seen.s = r.session;
    std::vector<term::Cmd_Event> events;
    for (;;) {
        {
            std::unique_lock<std::mutex> hold(waker.lock);
            if (!waker.cv.wait_for(hold, 3s,
                                   [&] { return waker.woke || seen.s->wake_pending.load(); }))
                break;
            waker.woke = false;
        }
        seen.s->wake_pending.store(0);
        for (term::Cmd_Event& ev : term::session_commands_take(*seen.s))
            events.push_back(std::move(ev));
        term::session_snapshot(*seen.s, seen.snap);
        if (events.size() >= 202) break;
    }
    ASSERT_EQ(events.size(), 202u);
    for (size_t i = 0; i < events.size(); i++) {
        EXPECT_EQ(events[i].finished, i % 2 == 1) << i;
        if (i % 2 && i < 200) { EXPECT_EQ(events[i].exit_code, int64_t(i / 2 % 3)) << i; }
    }
    EXPECT_EQ(events.back().exit_code, 7);
    term::link_shutdown(links);
}

// A window that draws none of a session's frames (its tab is in the background) asks for no
// more after the first, yet learns of every command that starts and ends there: output with
// no command events in between does not hide the events that come after it, and an end
// that changes no row goes out too.
TEST(Link, CommandEventsReachAWindowThatTakesNoFrames) {
    In_Process_Host host;
    Relay relay(host.socket);
    term::Host_Links links;
    ASSERT_TRUE(term::link_over(links, relay.window_end()));
    term::Session_Config c = echo_config();
    c.args = {"-c", R"(
import os, time
w = lambda s: os.write(1, s.encode())
w('ready\r\n')
time.sleep(0.3)
w('no command here\r\n')
time.sleep(0.3)
w('\x1b]133;C\x07out\r\n')
time.sleep(0.3)
w('\x1b]133;D;4\x07')
time.sleep(30)
)"};
    term::Start_Result r = term::session_start_hosted(links, c);
    ASSERT_TRUE(r.session) << r.error;
    Seen seen;
    seen.s = r.session;
    std::vector<term::Cmd_Event> events;
    wait_for([&] {
        for (term::Cmd_Event& ev : term::session_commands_take(*seen.s))
            events.push_back(std::move(ev));
        return events.size() >= 2;
    });
    ASSERT_EQ(events.size(), 2u);
    EXPECT_FALSE(events[0].finished);
    EXPECT_TRUE(events[1].finished);
    EXPECT_EQ(events[1].exit_code, 4);
    term::link_shutdown(links);
}

namespace {

// A window whose main loop runs at the very moment the reader wakes it: from inside the wake,
// another thread takes the news and looks at the view, as the window's loop may do while the
// reader still holds the view it has just changed.
struct Eager_Window {
    std::atomic<term::Session*> s{nullptr};
    std::atomic<bool> armed{false};
    std::atomic<int> looked{0};
    bool took_inside = true;
    term::Snapshot inside;
    ~Eager_Window() { term::snapshot_free(inside); }
    static void on_wake(void* user) {
        auto* w = static_cast<Eager_Window*>(user);
        term::Session* s = w->s.load();
        if (!s || !w->armed.exchange(false)) return;
        std::thread loop([&] {
            s->wake_pending.exchange(0);
            w->took_inside = term::session_snapshot(*s, w->inside);
        });
        loop.join();
        w->looked.fetch_add(1);
    }
};

} // namespace

// A frame whose wake the window takes while the reader still holds the view is not lost: the
// news stays for the window's next pass, which draws it.
TEST(Link, FrameWakeTakenEarlyIsKept) {
    In_Process_Host host;
    Relay relay(host.socket);
    term::Host_Links links;
    ASSERT_TRUE(term::link_over(links, relay.window_end()));
    Eager_Window w;
    term::Session_Config config = echo_config();
    config.on_wake = Eager_Window::on_wake;
    config.user = &w;
    term::Start_Result remote = term::session_start_hosted(links, config);
    ASSERT_TRUE(remote.session) << remote.error;
    Seen seen;
    seen.s = remote.session;
    w.s.store(remote.session);
    ASSERT_TRUE(seen.shows("ready"));
    // Whatever came meanwhile is taken, so a frame is wanted and the wake is clear: a look
    // that found the view held puts the wake back, and the next frame would then wake nobody.
    ASSERT_TRUE(wait_for([&] {
        term::session_snapshot(*seen.s, seen.snap);
        return seen.s->wake_pending.load() == 0;
    }));
    w.armed.store(true);
    term::session_text(*seen.s, "x");
    ASSERT_TRUE(wait_for([&] { return w.looked.load() > 0; }));
    EXPECT_FALSE(w.took_inside);
    EXPECT_EQ(seen.s->wake_pending.load(), 1);
    EXPECT_TRUE(seen.shows("78")) << text_of(seen.snap);
    w.s.store(nullptr);
    term::link_shutdown(links);
}

namespace {

// A host played by the test: it answers the handshake, Create, Attach (for the ids it takes
// back) and Upgrade (accepting, then hanging up), and notes every message it gets.
struct Fake_Host {
    std::string socket;
    localchan::Listener listener;
    std::thread thread;
    std::mutex lock;
    std::vector<std::string> got; // "kind" or "kind:session"
    std::vector<uint32_t> takes_back = {1, 2, 3};
    // A made session's end follows its answer at once, as a program that ends at once.
    std::atomic<bool> ends_at_once{false};
    // An older host tells no program file after its handshake.
    std::atomic<bool> tells_program{true};
    // While set, the answer to a Create waits (a host busy or stopped).
    std::atomic<bool> answers_held{false};
    // A host that takes the connection and never answers its handshake (stopped, hung).
    std::atomic<bool> silent{false};
    std::atomic<bool> done{false};
    uint32_t next_id = 1;

    explicit Fake_Host(std::string path) : socket(std::move(path)) {
        if (!localchan::listen(listener, socket)) return;
        thread = std::thread([this] { serve(); });
    }
    ~Fake_Host() { end(); }
    void end() {
        if (done.exchange(true)) return;
        localchan::listen_stop(listener);
        if (thread.joinable()) thread.join();
        localchan::listen_free(listener);
    }
    std::vector<std::string> seen() {
        std::lock_guard<std::mutex> hold(lock);
        return got;
    }
    void send(localchan::Conn& c, term::Wire_Buf& b) {
        std::span<const uint8_t> m = term::wire_finish(b);
        localchan::send(c, m.data(), m.size());
    }
    void serve() {
        localchan::Conn* c = localchan::accept(listener);
        if (!c) return;
        term::Wire_Buf b;
        for (;;) {
            uint8_t head[4];
            if (!localchan::recv_exact(*c, head, 4)) break;
            std::string body(base::load_le32(head), '\0');
            if (body.empty() || !localchan::recv_exact(*c, body.data(), body.size())) break;
            auto kind = (term::Wire_Kind)body[0];
            term::Wire_Reader r =
                term::wire_reader((const uint8_t*)body.data() + 1, body.size() - 1);
            uint32_t first = term::wire_read_u32(r);
            {
                std::lock_guard<std::mutex> hold(lock);
                bool names_session = kind != term::Wire_Kind::Hello &&
                                     kind != term::Wire_Kind::Create &&
                                     kind != term::Wire_Kind::Upgrade;
                uint32_t session = first;
                if (kind == term::Wire_Kind::Attach) session = term::wire_read_u32(r);
                got.push_back(std::to_string((int)kind) +
                              (names_session ? ":" + std::to_string(session) : ""));
            }
            if (kind == term::Wire_Kind::Hello && silent.load()) continue;
            if (kind == term::Wire_Kind::Hello) {
                term::wire_begin(b, term::Wire_Kind::Hello_Answer);
                term::wire_u32(b, term::wire_version);
                term::wire_u32(b, (uint32_t)getpid());
                send(*c, b);
                if (tells_program.load()) {
                    term::wire_begin(b, term::Wire_Kind::Host_Program);
                    term::wire_bytes(b, "/a/kivoterm");
                    send(*c, b);
                }
            } else if (kind == term::Wire_Kind::Create || kind == term::Wire_Kind::Attach) {
                uint32_t id = next_id++;
                if (kind == term::Wire_Kind::Attach) {
                    std::lock_guard<std::mutex> hold(lock);
                    std::string_view last = got.back();
                    id = (uint32_t)std::stoul(std::string(last.substr(last.find(':') + 1)));
                    if (std::find(takes_back.begin(), takes_back.end(), id) == takes_back.end())
                        id = 0;
                }
                while (kind == term::Wire_Kind::Create && answers_held.load() && !done.load())
                    std::this_thread::sleep_for(1ms);
                term::wire_begin(b, term::Wire_Kind::Session_Answer);
                term::wire_u32(b, first);
                term::wire_u32(b, id);
                term::wire_bytes(b, id ? "" : "no");
                send(*c, b);
                if (id && kind == term::Wire_Kind::Create && ends_at_once.load()) {
                    term::wire_begin(b, term::Wire_Kind::Ended);
                    term::wire_u32(b, id);
                    term::wire_u32(b, 5);
                    send(*c, b);
                }
            } else if (kind == term::Wire_Kind::Upgrade) {
                // Nobody listens here any more, as after the old program's image has gone.
                close(listener.sock);
                listener.sock = -1;
                unlink(socket.c_str());
                term::wire_begin(b, term::Wire_Kind::Upgrade_Answer);
                term::wire_u32(b, first);
                term::wire_bytes(b, "");
                send(*c, b);
                break; // as the old program's image goes
            }
        }
        term::wire_buf_free(b);
        localchan::free(c);
    }
};

struct Ended_Count {
    std::atomic<int> calls{0};
    std::atomic<int64_t> status{0};
    static void on_exit(void* user, int64_t status) {
        auto* e = static_cast<Ended_Count*>(user);
        e->status.store(status);
        e->calls.fetch_add(1);
    }
};

} // namespace

TEST(Link, HandOverReattachesThenSendsWhatWasHeld) {
    kivo_test::Temp_Dir dir;
    term::Host_Links links;
    links.endpoint_override = dir.path + "/host.sock";
    auto old_host = std::make_unique<Fake_Host>(links.endpoint_override);
    term::Session_Config c;
    c.use_host = true;
    Ended_Count kept, refused;
    c.on_exit = Ended_Count::on_exit;
    c.user = &kept;
    term::Start_Result a = term::session_start_hosted(links, c);
    c.user = &refused;
    term::Start_Result b = term::session_start_hosted(links, c);
    ASSERT_TRUE(a.session && b.session);
    ASSERT_EQ(term::session_remote_id(*b.session), 2u);
    std::shared_ptr<term::Remote_Link> link = links.current;
    ASSERT_TRUE(wait_for([&] { return link->host_program_known.load(); }));

    EXPECT_EQ(term::link_upgrade(*link, "/a/kivoterm2"), "");
    // Typed while the new host is not there yet: held, in order.
    term::session_text(*a.session, "one");
    term::session_text(*b.session, "two");
    old_host->end();
    {
        // The old program's socket takes one more connection and drops it, as before its
        // listener goes with the old image: the link tries again.
        localchan::Listener dropping;
        ASSERT_TRUE(localchan::listen(dropping, links.endpoint_override));
        localchan::Conn* c = localchan::accept(dropping);
        localchan::free(c);
        localchan::listen_stop(dropping);
        localchan::listen_free(dropping);
    }
    Fake_Host new_host(links.endpoint_override);
    new_host.takes_back = {1}; // the second session is not taken back
    std::vector<std::string> want = {"1", "3:1", "9:1", "3:2", "5:1", "5:2"};
    ASSERT_TRUE(wait_for([&] { return new_host.seen().size() >= want.size(); }));
    EXPECT_EQ(new_host.seen(), want);
    // The session not taken back ends as if its program had, once.
    EXPECT_TRUE(wait_for([&] { return refused.calls.load() == 1; }));
    EXPECT_EQ(refused.status.load(), -1);
    EXPECT_EQ(kept.calls.load(), 0);
    EXPECT_TRUE(link->alive.load());
    term::session_close(a.session, true);
    term::session_close(b.session, true);
    term::link_shutdown(links);
}

// The host may be asked to start over only while it runs, has told its program file and no
// hand-over request waits for its answer.
TEST(Link, HostCanBeAskedToStartOverOnlyWhenItToldItsProgram) {
    struct Case {
        bool tells_program, asking, want;
    };
    static const Case cases[] = {
        {true, false, true},
        {true, true, false},
        {false, false, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(::testing::Message() << k.tells_program << k.asking);
        kivo_test::Temp_Dir dir;
        term::Host_Links links;
        links.endpoint_override = dir.path + "/host.sock";
        EXPECT_FALSE(term::remote_program_known(links, false)); // no link yet
        Fake_Host host(links.endpoint_override);
        host.tells_program.store(k.tells_program);
        term::Session_Config c;
        c.use_host = true;
        // The session's answer comes after the program file, when the host tells it.
        term::Start_Result a = term::session_start_hosted(links, c);
        ASSERT_TRUE(a.session);
        EXPECT_NE(term::link_host_pid(links), 0);
        EXPECT_EQ(term::remote_program_known(links, k.asking), k.want);
        term::session_close(a.session, true);
        term::link_shutdown(links);
    }
}

TEST(Link, NoHostForTenSecondsEndsEverySession) {
    kivo_test::Temp_Dir dir;
    term::Host_Links links;
    links.endpoint_override = dir.path + "/host.sock";
    Fake_Host host(links.endpoint_override);
    term::Session_Config c;
    c.use_host = true;
    Ended_Count ended;
    c.on_exit = Ended_Count::on_exit;
    c.user = &ended;
    term::Start_Result a = term::session_start_hosted(links, c);
    ASSERT_TRUE(a.session);
    std::shared_ptr<term::Remote_Link> link = links.current;
    ASSERT_TRUE(wait_for([&] { return link->host_program_known.load(); }));
    auto asked = std::chrono::steady_clock::now();
    EXPECT_EQ(term::link_upgrade(*link, "/a/kivoterm2"), "");
    host.end(); // and nobody listens again
    ASSERT_TRUE(wait_for([&] { return ended.calls.load() == 1; }, 20000));
    EXPECT_GE(std::chrono::steady_clock::now() - asked, 9s);
    EXPECT_EQ(ended.status.load(), -1);
    EXPECT_FALSE(link->alive.load());
    term::session_close(a.session, true);
    term::link_shutdown(links);
}

// What the host sends for a new session right behind its answer (the end of a program that
// ended at once, the first command events) reaches the session: the window does not drop it
// as news of a session it does not know.
TEST(Link, WhatFollowsTheAnswerAtOnceReachesTheNewSession) {
    kivo_test::Temp_Dir dir;
    term::Host_Links links;
    links.endpoint_override = dir.path + "/host.sock";
    Fake_Host host(links.endpoint_override);
    host.ends_at_once.store(true);
    term::Session_Config c;
    c.use_host = true;
    for (int i = 0; i < 5; ++i) {
        Ended_Count ended;
        c.on_exit = Ended_Count::on_exit;
        c.user = &ended;
        term::Start_Result a = term::session_start_hosted(links, c);
        ASSERT_TRUE(a.session);
        EXPECT_NE(term::session_remote_id(*a.session), 0u);
        EXPECT_TRUE(wait_for([&] { return ended.calls.load() == 1; }, 3000)) << i;
        EXPECT_EQ(ended.status.load(), 5);
        EXPECT_TRUE(a.session->ended.load());
        term::session_close(a.session, true);
    }
    term::link_shutdown(links);
}

// A host that does not answer a Create in 3 s: the split starts here; the session the host
// makes when it answers at last is closed, as no window shows it, even one asked to be kept.
TEST(Link, ASessionCreatedTooLateIsClosed) {
    kivo_test::Temp_Dir dir;
    term::Host_Links links;
    links.endpoint_override = dir.path + "/host.sock";
    Fake_Host host(links.endpoint_override);
    host.answers_held.store(true);
    term::Session_Config c;
    c.use_host = true;
    c.program = "/bin/true";
    c.keep = true;
    term::Start_Result r = term::session_start_hosted(links, c);
    ASSERT_TRUE(r.session);
    EXPECT_EQ(term::session_remote_id(*r.session), 0u);
    EXPECT_EQ(term::host_unavailable_reason(links), "the session host did not answer");
    host.answers_held.store(false);
    EXPECT_TRUE(wait_for([&] {
        std::vector<std::string> seen = host.seen();
        return std::find(seen.begin(), seen.end(), "14:1") != seen.end();
    }));
    term::session_close(r.session, true);
    term::link_shutdown(links);
}

// A host that takes the connection and then says nothing: the handshake gives up after its
// 5 s and the split starts here, where waiting for the answer without end held the window.
TEST(Link, AHostThatNeverAnswersTheHandshakeStartsLocally) {
    kivo_test::Temp_Dir dir;
    term::Host_Links links;
    links.endpoint_override = dir.path + "/host.sock";
    Fake_Host host(links.endpoint_override);
    host.silent.store(true);
    term::Session_Config c;
    c.use_host = true;
    c.bare = false;
    c.program = "/bin/true";
    term::Start_Result r = term::session_start_hosted(links, c);
    ASSERT_TRUE(r.session);
    EXPECT_EQ(term::session_remote_id(*r.session), 0u);
    EXPECT_EQ(term::host_unavailable_reason(links),
              "the session host did not answer, or answered with another version");
    std::vector<std::string> seen = host.seen();
    EXPECT_NE(std::find(seen.begin(), seen.end(), "1"), seen.end()) << "the Hello was sent";
    term::session_close(r.session, true);
}

TEST(Link, NoHostToBeHadStartsLocally) {
    kivo_test::Temp_Dir dir;
    term::Host_Links links;
    links.endpoint_override = dir.path + "/nobody.sock";
    term::Session_Config c;
    c.use_host = true;
    c.bare = false;
    c.program = "/bin/true";
    term::Start_Result r = term::session_start_hosted(links, c);
    ASSERT_TRUE(r.session);
    EXPECT_EQ(term::session_remote_id(*r.session), 0u);
    EXPECT_EQ(term::host_unavailable_reason(links), "the session host did not listen at " +
                                                        links.endpoint_override +
                                                        " within 3 seconds");
    term::session_close(r.session, true);
}
