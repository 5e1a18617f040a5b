// The built program as session host, driven over its socket by a small window written here:
// the handshake, sessions running /bin/sh with the answers programs get, frames and their
// pacing, line marks, command blocks, pictures, selections and searches through the host,
// ownership and kept sessions, bad messages, the idle end, the end in order on a signal, the
// cap on windows and their cost in threads, refusals that say why, taking up handed-over
// sessions and the resume check.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "base/bytes.h"
#include "base/file.h"
#include "localchan/localchan.h"
#include "proc/proc.h"
#include "term/host/carry.h"
#include "term/host/frame.h"
#include "term/host/host.h"
#include "term/host/wire.h"
#include "term/ops.h"
#include "term/state.h"

extern char** environ;

namespace {

const std::string program = KIVO_BIN_DIR "/kivoterm";

struct Temp_Home {
    std::string path;
    Temp_Home() {
        char tmpl[] = "/tmp/host-test-XXXXXX";
        path = mkdtemp(tmpl);
        mkdir((path + "/run").c_str(), 0700);
    }
    ~Temp_Home() { std::system(("rm -rf " + path).c_str()); }
    std::vector<std::string> env() const {
        std::vector<std::string> out;
        for (char** e = environ; *e; e++) {
            std::string_view v(*e);
            if (v.starts_with("KIVOTERM_") || v.starts_with("XDG_RUNTIME_DIR=") ||
                v.starts_with("TMPDIR="))
                continue;
            out.emplace_back(v);
        }
        out.push_back("KIVOTERM_HOME=" + path);
        out.push_back("TMPDIR=" + path);
        out.push_back("XDG_RUNTIME_DIR=" + path + "/run");
        return out;
    }
};

// The program's exit status; its standard output and error (as far as the first fits a pipe)
// when asked for.
int run_status(const Temp_Home& home, std::vector<std::string> args, std::string* out = nullptr,
               std::string* err = nullptr) {
    int pipefd[2];
    if (pipe(pipefd) != 0) return -1;
    args.insert(args.begin(), program);
    std::vector<std::string> env = home.env();
    pid_t pid = 0;
    int devnull = open("/dev/null", O_RDWR);
    std::string err_file = home.path + "/run-stderr";
    int err_fd = err ? open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600) : devnull;
    bool ok = proc::spawn(args, &env, {}, devnull, pipefd[1], err_fd, &pid);
    close(pipefd[1]);
    close(devnull);
    if (err) close(err_fd);
    std::string text;
    char buf[512];
    ssize_t n;
    while ((n = read(pipefd[0], buf, sizeof buf)) > 0) text.append(buf, (size_t)n);
    close(pipefd[0]);
    if (!ok) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    if (out) *out = text;
    if (err) *err = base::read_file(err_file, 1 << 20).value_or("");
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

struct Message {
    uint8_t kind = 0;
    std::string payload;
    bool ok = false; // false: end of stream or time out
};

// One window's connection.
struct Window {
    localchan::Conn* conn = nullptr;
    term::Wire_Buf buf;
    uint32_t next_request = 1;
    ~Window() {
        localchan::free(conn);
        term::wire_buf_free(buf);
    }
    bool send() {
        std::span<const uint8_t> m = term::wire_finish(buf);
        return localchan::send(*conn, m.data(), m.size());
    }
    bool send_raw(std::string_view bytes) { return localchan::send(*conn, bytes); }
    Message read(int64_t timeout_ms = 10000) {
        Message m;
        uint8_t head[4];
        if (!localchan::recv_exact(*conn, head, 4, timeout_ms)) return m;
        uint32_t len = base::load_le32(head);
        std::string body(len, '\0');
        if (len == 0 || !localchan::recv_exact(*conn, body.data(), len, timeout_ms)) return m;
        m.kind = (uint8_t)body[0];
        m.payload = body.substr(1);
        m.ok = true;
        return m;
    }
    // The next message of one kind, skipping others (frames and such). Nothing about a session
    // comes before the answer that gives it to the window, which would drop it.
    Message read_kind(term::Wire_Kind kind, int64_t timeout_ms = 10000) {
        std::vector<uint32_t> told; // sessions the skipped messages were about
        for (;;) {
            Message m = read(timeout_ms);
            if (!m.ok || m.kind == (uint8_t)kind) {
                if (m.ok && kind == term::Wire_Kind::Session_Answer && m.payload.size() >= 8) {
                    const uint32_t id = base::load_le32((const uint8_t*)m.payload.data() + 4);
                    EXPECT_EQ(std::count(told.begin(), told.end(), id), 0) << "session " << id;
                }
                return m;
            }
            const bool about_session = m.kind == (uint8_t)term::Wire_Kind::Frame ||
                                       (m.kind >= (uint8_t)term::Wire_Kind::Ended &&
                                        m.kind <= (uint8_t)term::Wire_Kind::Blocks);
            if (about_session && m.payload.size() >= 4)
                told.push_back(base::load_le32((const uint8_t*)m.payload.data()));
        }
    }
    bool hello() {
        term::put_hello(buf, term::wire_version, (uint32_t)getpid(), 15);
        if (!send()) return false;
        Message a = read();
        Message p = read();
        return a.ok && a.kind == 64 && p.ok && p.kind == 76;
    }
    // A session of /bin/sh running "stty raw -echo; <cmd>"; its id, 0 on failure.
    uint32_t create(const std::string& cmd, bool keep = false, std::vector<std::string> env = {},
                    std::string* error = nullptr) {
        term::Create_Request c;
        c.program = "/bin/sh";
        c.args = {"-c", "stty raw -echo; " + cmd};
        c.keep = keep;
        c.env = std::move(env);
        return create_with(c, error);
    }
    uint32_t create_with(const term::Create_Request& c, std::string* error = nullptr) {
        uint32_t request = next_request++;
        term::put_create(buf, request, c);
        if (!send()) return 0;
        Message m = read_kind(term::Wire_Kind::Session_Answer);
        if (!m.ok) return 0;
        term::Wire_Reader r = term::wire_reader((const uint8_t*)m.payload.data(), m.payload.size());
        EXPECT_EQ(term::wire_read_u32(r), request);
        uint32_t id = term::wire_read_u32(r);
        if (error) *error = term::wire_read_bytes(r);
        return id;
    }
    std::string tail(uint32_t id, uint32_t lines = 30) {
        uint32_t request = next_request++;
        term::put_tail_text_ask(buf, request, id, lines);
        if (!send()) return {};
        Message m = read_kind(term::Wire_Kind::Text_Answer);
        term::Wire_Reader r = term::wire_reader((const uint8_t*)m.payload.data(), m.payload.size());
        EXPECT_EQ(term::wire_read_u32(r), request);
        return std::string(term::wire_read_bytes(r));
    }
    void want(uint32_t id) {
        term::put_frame_wanted(buf, id);
        send();
    }
    // Asks for a hand-over to the program at `path`; the answer's text, or "(none)".
    std::string upgrade(const std::string& path) {
        uint32_t request = next_request++;
        term::put_upgrade_request(buf, request, path);
        if (!send()) return "(none)";
        Message m = read_kind(term::Wire_Kind::Upgrade_Answer, 30000);
        if (!m.ok) return "(none)";
        term::Wire_Reader r = term::wire_reader((const uint8_t*)m.payload.data(), m.payload.size());
        EXPECT_EQ(term::wire_read_u32(r), request);
        return std::string(term::wire_read_bytes(r));
    }
    void type(uint32_t id, std::string_view text) {
        term::put_input(buf, id, true, 0, text);
        send();
    }
    // Frames until the session's text holds `text`, asking for each; the last frame applied.
    bool wait_text(uint32_t id, const std::string& text, term::Remote_View* view = nullptr) {
        for (int i = 0; i < 200; i++) {
            if (tail(id).find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }
};

uint32_t u32_at(const std::string& s, size_t at) {
    return base::load_le32(reinterpret_cast<const uint8_t*>(s.data()) + at);
}

// A running host in a home of its own; its standard error goes to a file there.
struct Host {
    Temp_Home home;
    pid_t pid = 0;
    std::string socket;
    explicit Host(std::vector<std::string> more = {}, const std::string& file = program) {
        std::vector<std::string> args = {file, "--host"};
        args.insert(args.end(), more.begin(), more.end());
        std::vector<std::string> env = home.env();
        int devnull = open("/dev/null", O_RDWR);
        int err = open((home.path + "/stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        proc::spawn(args, &env, {}, devnull, devnull, err, &pid);
        close(devnull);
        close(err);
        for (int i = 0; i < 500 && socket.empty(); i++) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            socket = find_socket();
        }
    }
    ~Host() {
        if (pid > 0) {
            if (pid > 0) kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
    std::string find_socket() const {
        std::string dir = home.path + "/run/kivoterm";
        DIR* d = opendir(dir.c_str());
        if (!d) return {};
        std::string found;
        while (dirent* e = readdir(d)) {
            std::string name = e->d_name;
            if (name.starts_with("host-test") && name.ends_with(".sock")) found = dir + "/" + name;
        }
        closedir(d);
        return found;
    }
    std::unique_ptr<Window> window(bool say_hello = true) {
        auto w = std::make_unique<Window>();
        for (int i = 0; i < 200 && !w->conn; i++) {
            w->conn = localchan::connect(socket);
            if (!w->conn) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (!w->conn) return nullptr;
        if (say_hello && !w->hello()) return nullptr;
        return w;
    }
    std::string err() const {
        std::string text;
        if (FILE* f = fopen((home.path + "/stderr").c_str(), "r")) {
            char buf[512];
            size_t n;
            while ((n = fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
            fclose(f);
        }
        return text;
    }
    // True once `count` of the host's threads have that name (within 10 s).
    bool threads_become(const std::string& name, int count) const {
        const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
        for (int tries = 0; tries < 500; tries++) {
            int n = 0;
            if (DIR* d = opendir(tasks.c_str())) {
                while (dirent* e = readdir(d)) {
                    if (e->d_name[0] == '.') continue;
                    std::string comm =
                        base::read_file(tasks + "/" + e->d_name + "/comm", 64).value_or("");
                    n += comm == name + "\n";
                }
                closedir(d);
            }
            if (n == count) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }
    // The exit status once the host has ended by itself, or -1 after timeout_ms.
    int wait_end(int64_t timeout_ms) {
        for (int64_t t = 0; t < timeout_ms; t += 20) {
            int status = 0;
            if (waitpid(pid, &status, WNOHANG) == pid) {
                pid = 0;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return -1;
    }
};

std::string hex_of(std::string_view s) {
    std::string out;
    char b[4];
    for (unsigned char c : s) {
        snprintf(b, sizeof b, "%02x ", c);
        out += b;
    }
    if (!out.empty()) out.pop_back();
    return out;
}

TEST(HostProgram, WireVersion) {
    Temp_Home home;
    std::string out;
    EXPECT_EQ(run_status(home, {"--wire-version"}, &out), 0);
    EXPECT_EQ(out, "12\n");
}

TEST(HostProgram, Handshake) {
    Host h;
    ASSERT_FALSE(h.socket.empty());
    {
        auto w = h.window(false);
        ASSERT_TRUE(w);
        term::put_hello(w->buf, term::wire_version, 1, 15);
        ASSERT_TRUE(w->send());
        Message a = w->read();
        ASSERT_TRUE(a.ok);
        EXPECT_EQ(a.kind, 64);
        ASSERT_EQ(a.payload.size(), 8u);
        EXPECT_EQ(u32_at(a.payload, 0), term::wire_version);
        EXPECT_EQ(u32_at(a.payload, 4), (uint32_t)h.pid);
        Message p = w->read();
        ASSERT_TRUE(p.ok);
        EXPECT_EQ(p.kind, 76);
        char real[PATH_MAX];
        ASSERT_TRUE(realpath(program.c_str(), real));
        EXPECT_EQ(p.payload.substr(4), std::string(real));
        EXPECT_EQ(u32_at(p.payload, 0), p.payload.size() - 4);
    }
    {
        // Eight bytes: no features, so no program message; the connection stays.
        auto w = h.window(false);
        ASSERT_TRUE(w);
        w->send_raw(std::string("\x09\0\0\0\x01\x0c\0\0\0\0\0\0\0", 13)); // version 12
        EXPECT_EQ(w->read().kind, 64);
        term::put_frame_wanted(w->buf, 99);
        w->send();
        Message none = w->read(300);
        EXPECT_FALSE(none.ok) << (int)none.kind; // nothing more, and not closed
        EXPECT_EQ(w->create("exit 0") != 0, true);
    }
    {
        auto w = h.window(false);
        term::put_hello(w->buf, 8, 1, 15);
        w->send();
        Message a = w->read();
        ASSERT_TRUE(a.ok);
        EXPECT_EQ(a.kind, 64);
        EXPECT_EQ(u32_at(a.payload, 0), term::wire_version);
        EXPECT_FALSE(w->read().ok); // end of stream
    }
    for (std::string bad : {std::string("\0\0\0\0", 4), std::string("\x01\0\0\x04", 4),
                            std::string("\x01\0\0\0\x2a", 5)}) {
        auto w = h.window();
        ASSERT_TRUE(w);
        w->send_raw(bad);
        EXPECT_FALSE(w->read().ok) << hex_of(bad);
    }
}

// Without a runtime folder the socket folder is in the temporary folder: it must be this user's
// and closed to everyone else before the host serves there. (Start-up makes a folder of this
// user private before the host looks at it; one of another user is refused.)
TEST(HostProgram, SocketFolderInTheTemporaryFolder) {
    struct Case {
        const char* name;
        void (*make)(const std::string& dir);
        bool serves;
    };
    const Case cases[] = {
        {"missing", [](const std::string&) {}, true},
        {"private", [](const std::string& d) { mkdir(d.c_str(), 0700); }, true},
        {"open to others",
         [](const std::string& d) {
             mkdir(d.c_str(), 0700);
             chmod(d.c_str(), 0777);
         },
         true},
        {"another user's",
         [](const std::string& d) {
             mkdir(d.c_str(), 0700);
             if (chown(d.c_str(), 65534, 65534) != 0) {}
         },
         false},
        {"a file in its place",
         [](const std::string& d) {
             EXPECT_TRUE(base::write_file_atomic(d, "", 0600));
             if (getuid() == 0 && chown(d.c_str(), 65534, 65534) != 0) {}
         },
         false},
    };
    for (const Case& c : cases) {
        // Only root can give a folder away.
        if (!c.serves && getuid() != 0 && std::string_view(c.name) == "another user's") continue;
        Temp_Home home;
        std::string dir = home.path + "/kivoterm-" + std::to_string(getuid());
        c.make(dir);
        std::vector<std::string> env;
        for (const std::string& e : home.env())
            if (!e.starts_with("XDG_RUNTIME_DIR=")) env.push_back(e);
        pid_t pid = 0;
        int devnull = open("/dev/null", O_RDWR);
        std::string err_file = home.path + "/stderr";
        int err = open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        std::vector<std::string> args = {program, "--host"};
        ASSERT_TRUE(proc::spawn(args, &env, {}, devnull, devnull, err, &pid));
        close(devnull);
        close(err);
        bool serving = false;
        int status = -1;
        for (int i = 0; i < 500 && !serving; i++) {
            if (waitpid(pid, &status, WNOHANG) == pid) break;
            if (DIR* d = opendir(dir.c_str())) {
                while (dirent* e = readdir(d)) serving |= std::string(e->d_name).ends_with(".sock");
                closedir(d);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_EQ(serving, c.serves) << c.name;
        struct stat st {};
        if (serving) {
            ASSERT_EQ(lstat(dir.c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 0777, 0700u) << c.name;
            EXPECT_EQ(st.st_uid, getuid()) << c.name;
            if (pid > 0) kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        } else {
            if (status == -1) waitpid(pid, &status, 0);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << c.name;
            EXPECT_EQ(base::read_file(err_file, 4096).value_or(""),
                      "kivoterm: the session host's socket folder " + dir +
                          " is not safe: it must be a folder of this user that nobody else may "
                          "enter\n")
                << c.name;
            ASSERT_EQ(lstat(dir.c_str(), &st), 0);
            if (getuid() == 0) {
                EXPECT_EQ(st.st_uid, 65534u); // left as it was
            }
        }
    }
}

TEST(HostProgram, SecondHostLeavesTheFirstServing) {
    Host h;
    ASSERT_FALSE(h.socket.empty());
    // A window keeps the first host from its idle end however slowly the second one starts.
    auto w = h.window();
    ASSERT_TRUE(w);
    // It cannot listen, so it ends at once with a failure and says why (a host that had served
    // would end with 0 after its idle time).
    std::string err;
    EXPECT_EQ(run_status(h.home, {"--host"}, nullptr, &err), 1);
    EXPECT_NE(err.find("kivoterm: another session host already serves " + h.socket),
              std::string::npos)
        << err;
    EXPECT_NE(w->create("sleep 1"), 0u);
}

bool process_gone(pid_t pid) { return kill(pid, 0) != 0 && errno == ESRCH; }

// Told to stop, the host ends in order: kept sessions' programs get SIGHUP (one that ignores
// it is killed), nothing is left in the socket folder, and it says why.
TEST(HostProgram, EndsInOrderWhenToldToStop) {
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(strsignal(sig));
        Host h;
        auto w = h.window();
        ASSERT_TRUE(w);
        uint32_t hup = w->create("echo pid=$$; exec sleep 1000", true);
        uint32_t deaf = w->create("trap '' HUP; echo pid=$$; exec sleep 1000", true);
        ASSERT_TRUE(hup && deaf);
        std::vector<pid_t> pids;
        for (uint32_t id : {hup, deaf}) {
            ASSERT_TRUE(w->wait_text(id, "pid="));
            std::string t = w->tail(id);
            pids.push_back((pid_t)std::atoi(t.c_str() + t.find("pid=") + 4));
            ASSERT_GT(pids.back(), 0);
        }
        w.reset(); // no window: the kept sessions stay
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        ASSERT_EQ(h.wait_end(0), -1);
        kill(h.pid, sig);
        EXPECT_EQ(h.wait_end(10000), 0);
        for (pid_t p : pids) EXPECT_TRUE(process_gone(p)) << p;
        EXPECT_NE(h.err().find(std::string("kivoterm: the session host got SIG") +
                               sigabbrev_np(sig) + " and ends its sessions"),
                  std::string::npos)
            << h.err();
        EXPECT_TRUE(h.find_socket().empty());
        for (const std::string& dir : {h.home.path, h.home.path + "/run/kivoterm"}) {
            if (DIR* d = opendir(dir.c_str())) {
                while (dirent* e = readdir(d))
                    EXPECT_FALSE(std::string(e->d_name).starts_with("kivoterm-carry")) << e->d_name;
                closedir(d);
            }
        }
    }
}

// Each window has its reader and its frame sender while it is connected, and they end when it
// goes; at most 256 windows are served at once.
TEST(HostProgram, EachWindowHasItsThreadsAndAtMost256AreServed) {
    Host h;
    auto first = h.window();
    ASSERT_TRUE(first);
    std::vector<std::unique_ptr<Window>> windows;
    for (size_t i = 1; i < term::host_clients_max; i++) {
        windows.push_back(h.window());
        ASSERT_TRUE(windows.back()) << i;
    }
    const int all = (int)term::host_clients_max;
    EXPECT_TRUE(h.threads_become("host reader", all));
    EXPECT_TRUE(h.threads_become("host sender", all));
    // One more is closed at once; the others are still served.
    auto over = h.window(false);
    ASSERT_TRUE(over);
    auto asked = std::chrono::steady_clock::now();
    // Closed: the read ends before its own time runs out.
    EXPECT_FALSE(over->read(20000).ok);
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(20));
    EXPECT_NE(windows.back()->create("exit 0"), 0u);
    // A window that goes frees its place.
    windows.pop_back();
    std::unique_ptr<Window> again;
    for (int i = 0; i < 100 && !again; i++) {
        again = h.window();
        if (!again) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(again);
    // The threads of the windows that went end with them.
    windows.clear();
    again.reset();
    EXPECT_TRUE(h.threads_become("host reader", 1));
    EXPECT_TRUE(h.threads_become("host sender", 1));
    EXPECT_NE(first->create("exit 0"), 0u);
}

TEST(HostProgram, SilentConnectionsKeepNoWindowOut) {
    Host h;
    // Any process of the user may connect and never say Hello: the oldest of those waiting
    // makes room for each new one, so a window still comes in and is served.
    std::vector<std::unique_ptr<Window>> silent;
    for (int i = 0; i < 300; i++) {
        silent.push_back(h.window(false));
        ASSERT_TRUE(silent.back()) << i;
    }
    auto asked = std::chrono::steady_clock::now();
    auto w = h.window();
    ASSERT_TRUE(w);
    EXPECT_NE(w->create("exit 0"), 0u);
    // Served before any silent one's time to say Hello was over (which would also make room).
    EXPECT_LT(std::chrono::steady_clock::now() - asked,
              std::chrono::nanoseconds(term::host_hello_wait_ns));
    // One that stays silent is closed once its time to say Hello is over: the read ends with
    // the close, before its own time runs out.
    asked = std::chrono::steady_clock::now();
    EXPECT_FALSE(silent.back()->read(3 * term::host_hello_wait_ns / 1'000'000).ok);
    EXPECT_LT(std::chrono::steady_clock::now() - asked,
              std::chrono::nanoseconds(3 * term::host_hello_wait_ns));
}

TEST(HostProgram, EndsAboutThreeSecondsAfterTheLastWindow) {
    Host h;
    ASSERT_FALSE(h.socket.empty());
    {
        auto w = h.window();
        ASSERT_TRUE(w);
    }
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(h.wait_end(10000), 0);
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GT(took, std::chrono::milliseconds(2500));
    EXPECT_LT(took, std::chrono::milliseconds(10000));
    EXPECT_TRUE(h.find_socket().empty());
}

TEST(HostProgram, ProgramsGetTheirAnswers) {
    Host h;
    auto w = h.window();
    ASSERT_TRUE(w);
    struct Case {
        const char* name;
        std::string query; // printf format
        std::string answer;
    };
    const Case cases[] = {
        {"primary attributes", "\\033[c", "\033[?62;4;22c"},
        {"cursor position", "\\033[5;10H\\033[6n", "\033[5;10R"},
        {"background colour", "\\033]11;?\\033\\\\", "\033]11;rgb:fafa/f9f9/f5f5\033\\"},
        {"graphic rendition", "\\033[1;31m\\033P$qm\\033\\\\", "\033P1$r0;1;38;5;1m\033\\"},
        {"kitty picture", "\\033_Ga=t,f=24,s=1,v=1,i=7;AAAA\\033\\\\", "\033_Gi=7;OK\033\\"},
    };
    for (const Case& c : cases) {
        std::string cmd =
            "printf '" + c.query + "'; v=$(dd bs=1 count=" + std::to_string(c.answer.size()) +
            " 2>/dev/null | od -An -tx1 | tr -s ' \\n' '  '); printf '\\033[2J\\033[HR:%s:\\r\\n' \"$v\"; sleep 5";
        uint32_t id = w->create(cmd);
        ASSERT_NE(id, 0u) << c.name;
        EXPECT_TRUE(w->wait_text(id, "R:")) << c.name;
        std::string text = w->tail(id);
        EXPECT_NE(text.find("R: " + hex_of(c.answer) + " :"), std::string::npos)
            << c.name << ": " << hex_of(text);
        term::put_session_end(w->buf, term::Wire_Kind::Close, id);
        w->send();
    }
}

TEST(HostProgram, EnvironmentOverridesAndRemovals) {
    Host h;
    auto w = h.window();
    ASSERT_TRUE(w);
    uint32_t id =
        w->create("printf 'A=%s H=%s T=%s\\r\\n' \"$KT_A\" \"${HOME-unset}\" \"$TERM\"; sleep 5",
                  false, {"KT_A=one", "HOME", "KT_A=two"});
    ASSERT_NE(id, 0u);
    EXPECT_TRUE(w->wait_text(id, "A=two H=unset T=xterm-256color"));
}

TEST(HostProgram, ExitStatusComesAfterTheLastFrame) {
    Host h;
    auto w = h.window();
    ASSERT_TRUE(w);
    struct Case {
        std::string cmd;
        uint32_t status;
        bool drawn; // false: a tab in the background, whose window asks for no frames
    };
    for (const Case& c :
         {Case{"printf 'last words'; exit 3", 3, true}, Case{"kill -9 $$", 137, true},
          Case{"sleep 0.3; printf 'last words'; exit 3", 3, false}}) {
        uint32_t id = w->create(c.cmd);
        ASSERT_NE(id, 0u);
        term::Remote_View view;
        bool ended = false;
        if (c.drawn) w->want(id);
        for (int i = 0; i < 100 && !ended; i++) {
            Message m = w->read();
            ASSERT_TRUE(m.ok) << c.cmd;
            if (m.kind == (uint8_t)term::Wire_Kind::Frame) {
                ASSERT_EQ(u32_at(m.payload, 0), id);
                ASSERT_TRUE(
                    term::frame_apply(view, (const uint8_t*)m.payload.data(), m.payload.size()));
                if (c.drawn) w->want(id);
            } else if (m.kind == (uint8_t)term::Wire_Kind::Ended) {
                EXPECT_EQ(u32_at(m.payload, 0), id);
                EXPECT_EQ(u32_at(m.payload, 4), c.status) << c.cmd;
                EXPECT_TRUE(view.view.ended) << c.cmd;
                ended = true;
            }
        }
        EXPECT_TRUE(ended);
        if (c.status == 3) {
            ASSERT_GT(view.view.cells.len, 9);
            EXPECT_EQ(view.view.cells[0].cp, 'l');
        }
        // Nothing follows the end.
        EXPECT_FALSE(w->read(300).ok);
        term::remote_view_free(view);
    }
}

// A program that cannot run gets its session, which ends at once with status 127: nothing is
// left half made, and nothing follows the end.
TEST(HostProgram, AProgramThatCannotRunEndsWith127) {
    Host h;
    auto w = h.window();
    ASSERT_TRUE(w);
    for (const char* program : {"/no/such/program", "kivo-nowhere-at-all", "/etc/passwd"}) {
        term::Create_Request c;
        c.program = program;
        std::string error = "unread";
        uint32_t id = w->create_with(c, &error);
        ASSERT_NE(id, 0u) << program;
        EXPECT_EQ(error, "") << program;
        w->want(id);
        Message m = w->read_kind(term::Wire_Kind::Ended);
        ASSERT_TRUE(m.ok) << program;
        EXPECT_EQ(u32_at(m.payload, 0), id);
        EXPECT_EQ(u32_at(m.payload, 4), 127u) << program;
        EXPECT_FALSE(w->read(300).ok) << program;
    }
}

// Frames of a session running cat: what is typed comes back as output.
struct Typing {
    Window& w;
    uint32_t id;
    term::Remote_View view;
    ~Typing() { term::remote_view_free(view); }
    void type(std::string_view bytes) {
        term::put_input(w.buf, id, true, 0, bytes);
        w.send();
    }
    // The next frame, applied; its number of rows.
    // The next frame, applied; the rows it carried.
    uint32_t frame(Message* out = nullptr, int64_t timeout_ms = 5000) {
        Message m = w.read_kind(term::Wire_Kind::Frame, timeout_ms);
        EXPECT_TRUE(m.ok);
        uint32_t n = m.ok ? rows_in(view, m) : 0;
        if (out) *out = m;
        return n;
    }
    // Applies a frame and counts the rows it carried.
    static uint32_t rows_in(term::Remote_View& v, const Message& m) {
        const uint64_t unseen = 0xdeadbeef;
        for (uint64_t& st : v.view.row_stamps) st = unseen;
        EXPECT_TRUE(term::frame_apply(v, (const uint8_t*)m.payload.data(), m.payload.size()));
        uint32_t n = 0;
        for (uint64_t st : v.view.row_stamps) n += st != unseen;
        return n;
    }
};

TEST(HostProgram, FramesArePacedAndCarryOnlyWhatChanged) {
    Host h;
    auto w = h.window();
    ASSERT_TRUE(w);
    // Typing starts once the terminal is raw, so nothing is echoed twice.
    uint32_t id = w->create("printf 'ready\\r\\n'; cat");
    ASSERT_NE(id, 0u);
    ASSERT_TRUE(w->wait_text(id, "ready"));
    Typing t{*w, id, {}};
    w->want(id);
    EXPECT_EQ(t.frame(), 24u);

    // No frame without asking, however much is printed.
    t.type("abc");
    ASSERT_TRUE(w->wait_text(id, "abc"));
    t.type("def");
    ASSERT_TRUE(w->wait_text(id, "abcdef"));
    EXPECT_FALSE(w->read(300).ok);
    w->want(id);
    EXPECT_EQ(t.frame(), 1u);
    EXPECT_EQ(t.view.view.cells[80 + 5].cp, 'f');

    t.type("\033[5;5H");
    w->tail(id); // the program has had time to answer
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    w->want(id);
    Message cursor;
    EXPECT_EQ(t.frame(&cursor), 0u);
    EXPECT_EQ(cursor.payload.size() + 5, 157u);
    EXPECT_EQ(t.view.view.cursor_row, 4);
}

// Input reaches the program whole and in order: typed keys and program-bound bytes (mouse
// reports) in many small messages with frame asks, scrolls and text asks among them, the
// stream cut at odd offsets and inside messages, while the window's frame sender sends the
// echoes and the window reads them late; and a program that reads nothing for a second (the
// input waits in the host meanwhile).
TEST(HostProgram, InputArrivesWholeAndInOrder) {
    Host h;
    auto w = h.window();
    ASSERT_TRUE(w);
    struct Case {
        const char* name;
        const char* first; // run before the program reads
        bool cut;          // the stream sent in pieces that end anywhere
        int read_nap_ms;   // the window's pause before each read
    };
    const Case cases[] = {
        {"whole messages, read at once", "", false, 0},
        {"cut anywhere", "", true, 0},
        {"a window that reads late", "", true, 20},
        {"a program that waits first", "sleep 1; ", true, 5},
    };
    static const size_t pieces[] = {1, 2, 3, 17, 100, 1000, 5000};
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string file = h.home.path + "/got-" + std::to_string(round++);
        // Input is sent once the terminal is raw: a cooked line holds 4095 bytes at most.
        uint32_t id =
            w->create("printf 'ready\\r\\n'; " + std::string(c.first) + "exec tee " + file);
        ASSERT_NE(id, 0u);
        ASSERT_TRUE(w->wait_text(id, "ready"));
        std::string stream, expected;
        term::Wire_Buf b;
        auto add = [&] {
            std::span<const uint8_t> m = term::wire_finish(b);
            stream.append((const char*)m.data(), m.size());
        };
        for (int k = 0; k < 4000; k++) {
            std::string bytes;
            bool typed = k % 5 != 0;
            if (typed) {
                for (int j = 0; j <= k % 3; j++) bytes.push_back((char)('a' + (k + j) % 26));
            } else {
                bytes = "\033[<0;" + std::to_string(k % 200 + 1) + ";" +
                        std::to_string(k % 50 + 1) + (k % 2 ? "M" : "m");
            }
            term::put_input(b, id, typed, 0, bytes);
            add();
            expected += bytes;
            if (k % 40 == 0) {
                term::put_frame_wanted(b, id);
                add();
            }
            if (k % 97 == 0) {
                term::put_scroll(b, id, 1, 0);
                add();
            }
            if (k % 333 == 0) {
                term::put_selection_ask(b, 1000000 + (uint32_t)k, id);
                add();
            }
        }
        term::wire_buf_free(b);
        std::atomic<bool> done{false};
        std::atomic<int> frames{0};
        std::thread reader([&] {
            while (!done.load()) {
                if (c.read_nap_ms)
                    std::this_thread::sleep_for(std::chrono::milliseconds(c.read_nap_ms));
                Message m = w->read(100);
                if (m.ok && m.kind == (uint8_t)term::Wire_Kind::Frame) frames.fetch_add(1);
            }
        });
        for (size_t at = 0, i = 0; at < stream.size(); i++) {
            size_t n = c.cut ? std::min(pieces[i % std::size(pieces)], stream.size() - at)
                             : stream.size() - at;
            ASSERT_TRUE(w->send_raw(std::string_view(stream).substr(at, n)));
            at += n;
            // Spread over time, the frame asks meet the echoes of what went before them.
            if (c.cut) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        std::string got;
        for (int i = 0; i < 1000 && got.size() < expected.size(); i++) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            got = base::read_file(file, 1 << 20).value_or("");
        }
        done.store(true);
        reader.join();
        EXPECT_GT(frames.load(), 0);
        ASSERT_EQ(got.size(), expected.size());
        EXPECT_TRUE(got == expected)
            << "first difference at byte "
            << std::mismatch(got.begin(), got.end(), expected.begin()).first - got.begin();
        term::put_session_end(w->buf, term::Wire_Kind::Close, id);
        w->send();
    }
}

// The text of one row of a window's view, without its trailing blanks.
std::string row_text(const term::Remote_View& v, int64_t row) {
    std::string out;
    int64_t cols = v.view.cols;
    for (int64_t x = 0; x < cols && (row * cols + x) < v.view.cells.len; x++) {
        uint32_t cp = v.view.cells[row * cols + x].cp;
        out.push_back(cp >= 32 && cp < 127 ? (char)cp : ' ');
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

// The host process's processor time so far, in seconds.
double process_cpu_s(pid_t pid) {
    std::string stat = base::read_file("/proc/" + std::to_string(pid) + "/stat", 4096).value_or("");
    size_t close = stat.rfind(')');
    if (close == std::string::npos) return -1;
    std::vector<std::string> fields;
    size_t at = close + 2;
    while (at < stat.size()) {
        size_t sp = stat.find(' ', at);
        if (sp == std::string::npos) sp = stat.size();
        fields.push_back(stat.substr(at, sp - at));
        at = sp + 1;
    }
    if (fields.size() < 13) return -1;
    // utime and stime, the 14th and 15th fields of the line.
    return (std::stod(fields[11]) + std::stod(fields[12])) / (double)sysconf(_SC_CLK_TCK);
}

// Echoes of keys typed close together and apart, short and as large streams: every byte is
// parsed once and in order, and the host's screen and the window's copy built from the frames
// show the same lines as the program wrote, in the order written.
TEST(HostProgram, EchoesReadByEitherThreadKeepTheirOrder) {
    Host h;
    auto w = h.window();
    ASSERT_TRUE(w);
    uint32_t id = w->create("printf 'ready\\r\\n'; exec cat");
    ASSERT_NE(id, 0u);
    ASSERT_TRUE(w->wait_text(id, "ready"));
    struct Step {
        int gap_ms;    // before each message
        int messages;  // how many
        int big_lines; // lines in each message: 0 a short piece of a line
    };
    static const Step steps[] = {
        {0, 30, 0}, // keys close together
        {3, 30, 0}, // apart
        {3, 4, 40}, // an echo that is a stream
        {1, 30, 0}, {8, 20, 0}, {0, 3, 60}, {5, 30, 0},
    };
    std::string expected = "ready\r\n";
    std::vector<std::string> lines = {"ready"};
    std::string line;
    int n = 0;
    Typing t{*w, id, {}};
    for (const Step& st : steps) {
        for (int i = 0; i < st.messages; i++, n++) {
            std::string bytes;
            if (st.big_lines == 0) {
                bytes = "m" + std::to_string(n) + " ";
                line += bytes;
                if (n % 8 == 7) {
                    bytes += "\r\n";
                    lines.push_back(line.substr(0, line.size() - 1));
                    line.clear();
                }
            } else {
                if (!line.empty()) {
                    bytes = "\r\n";
                    lines.push_back(line.substr(0, line.size() - 1));
                    line.clear();
                }
                for (int j = 0; j < st.big_lines; j++) {
                    std::string l = "big " + std::to_string(n) + "." + std::to_string(j) +
                                    " the quick brown fox jumps over the lazy dog";
                    bytes += l + "\r\n";
                    lines.push_back(l);
                }
            }
            expected += bytes;
            if (st.gap_ms) std::this_thread::sleep_for(std::chrono::milliseconds(st.gap_ms));
            t.type(bytes);
        }
    }
    t.type("end");
    lines.push_back(line + "end");

    // The host's screen: the last lines in order.
    std::string want_tail;
    size_t first = lines.size() > 24 ? lines.size() - 24 : 0;
    for (size_t i = first; i < lines.size(); i++) want_tail += lines[i] + "\n";
    ASSERT_TRUE(w->wait_text(id, lines.back()));
    std::string tail = w->tail(id, 24);
    while (!tail.empty() && tail.back() == '\n') tail.pop_back();
    std::string want = want_tail.substr(0, want_tail.size() - 1);
    EXPECT_EQ(tail.substr(tail.size() > want.size() ? tail.size() - want.size() : 0), want);

    // The window's copy: frames until its last row shows the end, then every row.
    bool shown = false;
    for (int i = 0; i < 500 && !shown; i++) {
        w->want(id);
        Message m = w->read_kind(term::Wire_Kind::Frame, 5000);
        ASSERT_TRUE(m.ok);
        Typing::rows_in(t.view, m);
        shown = row_text(t.view, t.view.view.cursor_row) == lines.back();
    }
    ASSERT_TRUE(shown);
    for (int64_t r = 0; r <= t.view.view.cursor_row; r++) {
        size_t from_end = (size_t)(t.view.view.cursor_row - r);
        ASSERT_LT(from_end, lines.size());
        EXPECT_EQ(row_text(t.view, r), lines[lines.size() - 1 - from_end]) << "row " << r;
    }
}

// The host's wait for an echo after a typed key ends at its bound: keys typed to a program that
// never answers them cost the host a small part of the time they take, and the host serves its
// other windows all along.
TEST(HostProgram, AProgramThatNeverEchoesDoesNotKeepTheHostBusy) {
    Host h;
    auto w = h.window();
    auto other = h.window();
    ASSERT_TRUE(w && other);
    uint32_t silent = w->create("printf 'ready\\r\\n'; exec cat >/dev/null");
    uint32_t echo = other->create("printf 'ready\\r\\n'; exec cat");
    ASSERT_NE(silent, 0u);
    ASSERT_NE(echo, 0u);
    ASSERT_TRUE(w->wait_text(silent, "ready"));
    ASSERT_TRUE(other->wait_text(echo, "ready"));
    double cpu0 = process_cpu_s(h.pid);
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < 100; i++) {
        w->type(silent, "x");
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (i % 20 == 10) {
            std::string word = "k" + std::to_string(i);
            other->type(echo, word);
            EXPECT_TRUE(other->wait_text(echo, word));
        }
    }
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    double cpu = process_cpu_s(h.pid) - cpu0;
    ASSERT_GE(cpu0, 0);
    // A wait that never ended would take a whole processor for the whole time.
    EXPECT_LT(cpu, wall * 0.4) << cpu << " s of processor time in " << wall << " s";
}

// A session that is closed, let go or whose program ends while it echoes, and one whose
// window goes: the other sessions echo on, a kept one's later output reaches the window that
// takes it next.
TEST(HostProgram, AQuietSessionEndsOrMovesWhileTheHostReadsIt) {
    Host h;
    auto a = h.window();
    auto b = h.window();
    ASSERT_TRUE(a && b);
    uint32_t witness = b->create("printf 'ready\\r\\n'; exec cat");
    ASSERT_NE(witness, 0u);
    ASSERT_TRUE(b->wait_text(witness, "ready"));
    enum End { Close_Now, Close_Typed, Program_Ends, Kept_Let_Go, Window_Goes };
    struct Case {
        const char* name;
        End end;
    };
    static const Case cases[] = {
        {"closed while quiet", Close_Now},
        {"closed right behind a key", Close_Typed},
        {"its program ends", Program_Ends},
        {"kept, let go, its output read by the next window", Kept_Let_Go},
        {"its window goes", Window_Goes},
    };
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!a) a = h.window();
        ASSERT_TRUE(a);
        bool keep = c.end == Kept_Let_Go;
        // A key "q" ends the program; "l" makes it print a line a little later.
        uint32_t id = a->create("printf 'ready\\r\\n'; while k=$(dd bs=1 count=1 2>/dev/null); do "
                                "case $k in q) exit 0;; l) (sleep 0.3; printf 'later\\r\\n') & "
                                ";; esac; printf '%s' \"$k\"; done",
                                keep);
        ASSERT_NE(id, 0u);
        ASSERT_TRUE(a->wait_text(id, "ready"));
        a->type(id, "ab");
        ASSERT_TRUE(a->wait_text(id, "ab"));
        std::this_thread::sleep_for(std::chrono::milliseconds(10)); // quiet: the reading moves
        switch (c.end) {
        case Close_Now:
            term::put_session_end(a->buf, term::Wire_Kind::Close, id);
            a->send();
            break;
        case Close_Typed: {
            term::put_input(a->buf, id, true, 0, "cd");
            std::span<const uint8_t> m = term::wire_finish(a->buf);
            std::string both((const char*)m.data(), m.size());
            term::put_session_end(a->buf, term::Wire_Kind::Close, id);
            m = term::wire_finish(a->buf);
            both.append((const char*)m.data(), m.size());
            ASSERT_TRUE(a->send_raw(both));
            break;
        }
        case Program_Ends: {
            a->type(id, "q");
            Message m = a->read_kind(term::Wire_Kind::Ended);
            ASSERT_TRUE(m.ok);
            EXPECT_EQ(u32_at(m.payload, 0), id);
            break;
        }
        case Kept_Let_Go: {
            a->type(id, "l");
            term::put_session_end(a->buf, term::Wire_Kind::Let_Go, id);
            a->send();
            std::this_thread::sleep_for(std::chrono::milliseconds(600)); // "later" comes
            auto next = h.window();
            ASSERT_TRUE(next);
            term::put_attach(next->buf, 9, id, 80, 24);
            next->send();
            EXPECT_EQ(u32_at(next->read_kind(term::Wire_Kind::Session_Answer).payload, 4), id);
            EXPECT_TRUE(next->wait_text(id, "later")) << next->tail(id);
            next->type(id, "z");
            EXPECT_TRUE(next->wait_text(id, "z")) << next->tail(id);
            term::put_session_end(next->buf, term::Wire_Kind::Close, id);
            next->send();
            break;
        }
        case Window_Goes: a.reset(); break;
        }
        std::string word = "w" + std::to_string(round++);
        b->type(witness, word);
        EXPECT_TRUE(b->wait_text(witness, word)) << b->tail(witness);
    }
    EXPECT_EQ(h.wait_end(0), -1); // still serving
}

// A window's copy of one session: every message the host sends for it applied, a frame wanted
// again after each one.
struct Follower {
    Window& w;
    uint32_t id;
    term::Remote_View view;
    std::vector<uint8_t> kinds; // of every message received
    ~Follower() { term::remote_view_free(view); }
    // Reads until done() holds; false when the host goes quiet for 5 s first.
    template <typename Done>
    bool until(Done done) {
        w.want(id);
        while (!done()) {
            Message m = w.read(5000);
            if (!m.ok) return false;
            kinds.push_back(m.kind);
            const uint8_t* p = (const uint8_t*)m.payload.data();
            size_t n = m.payload.size();
            bool ok = true;
            switch ((term::Wire_Kind)m.kind) {
            case term::Wire_Kind::Frame:
                ok = term::frame_apply(view, p, n);
                w.want(id);
                break;
            case term::Wire_Kind::Marks: ok = term::marks_apply(view, p, n); break;
            case term::Wire_Kind::Blocks: ok = term::blocks_apply(view, p, n); break;
            case term::Wire_Kind::Picture_Data: ok = term::picture_data_apply(view, p, n); break;
            case term::Wire_Kind::Picture_Placements:
                ok = term::pictures_list_apply(view, p, n);
                break;
            case term::Wire_Kind::Find_Results: ok = term::found_apply(view, p, n); break;
            default: break;
            }
            EXPECT_TRUE(ok) << (int)m.kind;
        }
        return true;
    }
    bool got(term::Wire_Kind k) const {
        return std::find(kinds.begin(), kinds.end(), (uint8_t)k) != kinds.end();
    }
};

TEST(HostProgram, MarksBlocksCommandsAndPicturesReachTheWindow) {
    Host h;
    auto w = h.window();
    ASSERT_TRUE(w);
    // A shell's marks around one command whose output has an error line, then a picture.
    uint32_t id = w->create(
        "printf '\\033]133;A\\a$ \\033]133;B\\amake\\r\\n\\033]133;C\\aerror: it broke\\r\\n"
        "\\033]133;D;2\\a'; printf '\\033_Ga=T,f=24,s=1,v=1,i=3;/wAA\\033\\\\'; sleep 30");
    ASSERT_NE(id, 0u);
    Follower f{*w, id, {}, {}};
    bool whole = f.until([&] {
        const term::Snapshot& v = f.view.view;
        return !v.blocks.empty() && v.blocks[0].end_line >= 0 && v.marks.len > 0 &&
               !v.pictures.empty() && f.view.cmd_events.size() >= 2;
    });
    ASSERT_TRUE(whole) << f.kinds.size();
    const term::Snapshot& v = f.view.view;
    EXPECT_EQ(v.blocks[0].command, "make");
    EXPECT_EQ(v.blocks[0].exit_code, 2);
    EXPECT_EQ(v.marks[0].kind, term::Mark_Error);
    EXPECT_EQ(v.marks[0].line, 1);
    EXPECT_EQ(f.view.cmd_events[0].command, "make");
    EXPECT_TRUE(f.view.cmd_events[1].finished);
    EXPECT_EQ(f.view.cmd_events[1].exit_code, 2);
    // One red pixel.
    const term::Picture* pic = v.pictures[0].picture;
    ASSERT_EQ(pic->width, 1);
    EXPECT_EQ(std::vector<int>(pic->pixels, pic->pixels + 4), (std::vector<int>{255, 0, 0, 255}));
}

TEST(HostProgram, SelectionAndSearchThroughTheHost) {
    Host h;
    auto w = h.window();
    ASSERT_TRUE(w);
    uint32_t id = w->create("printf 'alpha beta\\r\\ngamma beta\\r\\n'; sleep 30");
    ASSERT_NE(id, 0u);
    ASSERT_TRUE(w->wait_text(id, "gamma"));

    // Double-click on "beta" of the second line: the word is the selection.
    term::put_select(w->buf, id, 0, 1, 7, (uint8_t)term::Select_Mode::Word);
    w->send();
    uint32_t request = w->next_request++;
    term::put_selection_ask(w->buf, request, id);
    w->send();
    Message m = w->read_kind(term::Wire_Kind::Text_Answer);
    ASSERT_TRUE(m.ok);
    EXPECT_EQ(u32_at(m.payload, 0), request);
    EXPECT_EQ(m.payload.substr(8), "beta");

    Follower f{*w, id, {}, {}};
    term::remote_find_begin(f.view, term::Find_Slot::Port, 4);
    term::put_find(w->buf, id, 1, 4, 0, "beta");
    w->send();
    ASSERT_TRUE(f.until([&] { return f.view.remote_find[1].done; }));
    std::vector<term::Find_Match> got = f.view.remote_find[1].matches;
    ASSERT_EQ(got.size(), 2u);
    std::sort(got.begin(), got.end(), [](auto& a, auto& b) { return a.line < b.line; });
    EXPECT_EQ(got[0].line, 0);
    EXPECT_EQ(got[0].start, 6);
    EXPECT_EQ(got[0].end, 10);
    EXPECT_EQ(got[1].line, 1);

    // Another window's session is not searched, and slot 2 ends the connection.
    term::put_find(w->buf, id + 1, 0, 1, 0, "beta");
    w->send();
    EXPECT_NE(w->tail(id).find("gamma"), std::string::npos);
    term::put_find(w->buf, id, 2, 5, 0, "beta");
    w->send();
    EXPECT_FALSE(w->read_kind(term::Wire_Kind::Text_Answer, 2000).ok);
}

TEST(HostProgram, OwnershipAndKeptSessions) {
    Host h;
    auto a = h.window();
    auto b = h.window();
    ASSERT_TRUE(a && b);
    uint32_t unkept = a->create("sleep 30");
    uint32_t kept = a->create("printf kept; sleep 30", true);
    ASSERT_NE(unkept, 0u);
    ASSERT_NE(kept, 0u);
    EXPECT_TRUE(a->wait_text(kept, "kept"));

    // B cannot take or read A's sessions.
    term::put_attach(b->buf, 5, unkept, 80, 24);
    b->send();
    Message no = b->read_kind(term::Wire_Kind::Session_Answer);
    EXPECT_EQ(u32_at(no.payload, 4), 0u);
    EXPECT_NE(no.payload.find("another window has it"), std::string::npos);
    EXPECT_EQ(b->tail(kept), "");

    // A goes: the unkept one ends, the kept one waits for a window.
    a.reset();
    bool listed = false;
    for (int i = 0; i < 100 && !listed; i++) {
        b->send_raw(std::string("\x05\0\0\0\x04\x07\0\0\0", 9));
        Message l = b->read_kind(term::Wire_Kind::List_Answer);
        listed = u32_at(l.payload, 4) == 1 && u32_at(l.payload, 8) == kept;
        if (!listed) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(listed);
    term::put_attach(b->buf, 6, unkept, 80, 24);
    b->send();
    EXPECT_EQ(u32_at(b->read_kind(term::Wire_Kind::Session_Answer).payload, 4), 0u);
    term::put_attach(b->buf, 7, kept, 80, 24);
    b->send();
    Message yes = b->read_kind(term::Wire_Kind::Session_Answer);
    EXPECT_EQ(u32_at(yes.payload, 4), kept);
    b->want(kept);
    Message frame = b->read_kind(term::Wire_Kind::Frame);
    ASSERT_TRUE(frame.ok);
    term::Remote_View view;
    EXPECT_EQ(Typing::rows_in(view, frame), 24u);
    term::remote_view_free(view);
    EXPECT_NE(b->tail(kept).find("kept"), std::string::npos);
}

TEST(HostProgram, ABadMessageClosesOnlyItsWindow) {
    Host h;
    auto good = h.window();
    auto bad = h.window();
    ASSERT_TRUE(good && bad);
    uint32_t id = good->create("printf still; sleep 30");
    ASSERT_NE(id, 0u);
    // A Create with 4097 arguments.
    std::string msg("\0\0\0\0\x02\0\0\0\0\x50\0\x18\0", 13);
    msg += std::string(21, '\0') + std::string("\0\0\0\0\x01\x10\0\0", 8);
    base::store_le32(reinterpret_cast<uint8_t*>(msg.data()), (uint32_t)msg.size() - 4);
    bad->send_raw(msg);
    EXPECT_FALSE(bad->read().ok);
    EXPECT_TRUE(good->wait_text(id, "still"));
}

// The state of a terminal that has shown `text`, as a host hands it over.
std::string state_showing(std::string_view text) {
    term::Terminal t;
    term::terminal_init(t, 80, 24, 1000);
    term::parse_bytes(t, text);
    return term::state_write(t);
}

TEST(HostProgram, ResumeCheck) {
    Temp_Home home;
    std::string path = home.path + "/carry";
    auto check = [&](std::string_view bytes) {
        int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        EXPECT_EQ(write(fd, bytes.data(), bytes.size()), (ssize_t)bytes.size());
        close(fd);
        return run_status(home, {"--host", "--resume-check", path});
    };
    std::string empty = std::string("kivoterm-carry\n") + std::string("\2\0\0\0\0\0\0\0", 8);
    EXPECT_EQ(check(empty), 0);
    EXPECT_EQ(check(empty.substr(0, 14)), 1);
    std::string v3 = empty;
    v3[15] = 3;
    EXPECT_EQ(check(v3), 1);
    std::vector<term::Carry> two(2);
    two[0].id = 1;
    two[0].state = state_showing("one");
    two[1].id = 2;
    two[1].state = state_showing("two");
    EXPECT_EQ(check(term::carry_encode(two)), 0);
    two[1].state = "junk";
    EXPECT_EQ(check(term::carry_encode(two)), 1);
    two[1].state = state_showing("two").substr(0, 200); // cut short
    EXPECT_EQ(check(term::carry_encode(two)), 1);
}

// A program on a pseudo-terminal of our own, as an earlier host would have left it: the master
// inheritable, the child ours.
struct Carried_Pty {
    int master = -1;
    pid_t child = 0;
    explicit Carried_Pty(const char* cmd) {
        master = posix_openpt(O_RDWR | O_NOCTTY);
        grantpt(master);
        unlockpt(master);
        std::string slave = ptsname(master);
        child = fork();
        if (child == 0) {
            setsid();
            int fd = open(slave.c_str(), O_RDWR);
            dup2(fd, 0);
            dup2(fd, 1);
            dup2(fd, 2);
            execl("/bin/sh", "sh", "-c", cmd, (char*)nullptr);
            _exit(127);
        }
    }
    ~Carried_Pty() {
        if (child > 0) kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
        close(master);
    }
};

TEST(HostProgram, TakesUpHandedOverSessions) {
    Carried_Pty a("stty raw -echo; cat"), b("stty raw -echo; printf 'seven'; sleep 30");
    std::this_thread::sleep_for(std::chrono::milliseconds(200)); // stty has run
    std::vector<term::Carry> carries(3);
    int32_t ids[3] = {3, 7, 5};
    int masters[3] = {a.master, b.master, -1}; // the third came without a pseudo-terminal
    for (int i = 0; i < 3; i++) {
        carries[i].id = ids[i];
        carries[i].keep = true;
        carries[i].master = masters[i];
        carries[i].child_exited = true;
        carries[i].exit_status = 5;
        carries[i].state = state_showing("screen of " + std::to_string(ids[i]) + "\r\n");
        carries[i].config.program = "/bin/sh";
    }
    carries[0].pending_input = "typed before";
    Temp_Home files;
    std::string path = files.path + "/kivoterm-carry-1-1";
    ASSERT_TRUE(term::carry_write(path, term::carry_encode(carries)));

    Host h({"--resume", path});
    ASSERT_FALSE(h.socket.empty());
    auto w = h.window();
    ASSERT_TRUE(w);
    EXPECT_NE(access(path.c_str(), F_OK), 0); // read and removed
    term::put_attach(w->buf, 1, 3, 80, 24);
    w->send();
    EXPECT_EQ(u32_at(w->read_kind(term::Wire_Kind::Session_Answer).payload, 4), 3u);
    EXPECT_TRUE(w->wait_text(3, "typed before")) << w->tail(3);
    EXPECT_NE(w->tail(3).find("screen of 3"), std::string::npos); // the screen came back
    term::put_attach(w->buf, 2, 5, 80, 24);
    w->send();
    EXPECT_EQ(u32_at(w->read_kind(term::Wire_Kind::Session_Answer).payload, 4), 0u);
    EXPECT_EQ(w->create("exit 0"), 8u);
}

// A carried session no window holds goes to the window that asks for it first, kept or not,
// whatever the carry's reserved number says; the next window is refused.
TEST(HostProgram, AnyWindowTakesBackACarriedSession) {
    Carried_Pty a("stty raw -echo; cat");
    std::vector<term::Carry> carries(1);
    carries[0].id = 1;
    carries[0].keep = false;
    carries[0].master = a.master;
    carries[0].child_exited = true;
    carries[0].state = state_showing("carried\r\n");
    carries[0].config.program = "/bin/sh";
    carries[0].reserved_number = getpid() + 1; // read and not used
    Temp_Home files;
    std::string path = files.path + "/kivoterm-carry-1-3";
    ASSERT_TRUE(term::carry_write(path, term::carry_encode(carries)));
    Host h({"--resume", path});
    auto w = h.window(), v = h.window();
    ASSERT_TRUE(w && v);
    term::put_attach(w->buf, 1, 1, 80, 24);
    w->send();
    EXPECT_EQ(u32_at(w->read_kind(term::Wire_Kind::Session_Answer).payload, 4), 1u);
    term::put_attach(v->buf, 1, 1, 80, 24);
    v->send();
    EXPECT_EQ(u32_at(v->read_kind(term::Wire_Kind::Session_Answer).payload, 4), 0u);
}

// The host hands its sessions to a new program in its folder, and becomes it: the same
// process, the same sessions, which the window takes back by id; refusals leave it as it was.
TEST(HostProgram, HandsItsSessionsToANewProgram) {
    Temp_Home files;
    std::string folder = files.path + "/bin", other = files.path + "/elsewhere";
    mkdir(folder.c_str(), 0700);
    mkdir(other.c_str(), 0700);
    std::string old_file = folder + "/kivoterm", new_file = folder + "/kivoterm2";
    for (const std::string& to : {old_file, new_file, other + "/kivoterm3"})
        ASSERT_EQ(std::system(("cp '" + program + "' '" + to + "'").c_str()), 0);
    std::string refuser = folder + "/refuser";
    ASSERT_TRUE(base::write_file_atomic(refuser, "#!/bin/sh\nexit 3\n", 0755));

    Host h({}, old_file);
    ASSERT_FALSE(h.socket.empty());
    auto w = h.window();
    ASSERT_TRUE(w);
    uint32_t id = w->create("cat");
    ASSERT_NE(id, 0u);
    w->type(id, "before");
    ASSERT_TRUE(w->wait_text(id, "before"));

    static const struct {
        const char* path;
        const char* reason;
    } refused[] = {
        {"/bin/bin-missing", "there is no program at that path"},
        {"/elsewhere/kivoterm3", "the new program must be in the same folder as this one"},
        {"/bin/refuser", "the new program can't take these sessions (its check said 3)"},
    };
    for (const auto& r : refused) {
        std::string path = files.path + r.path;
        EXPECT_EQ(w->upgrade(path), r.reason) << path;
        std::string typed = std::string("after ") + r.path;
        w->type(id, typed);
        EXPECT_TRUE(w->wait_text(id, typed)) << w->tail(id);
    }
    // A check that leaves a folder where the carry file was: the hand-over is accepted, then
    // the carry cannot be written again for the new program, and the sessions go on here.
    std::string taker = folder + "/taker";
    ASSERT_TRUE(base::write_file_atomic(taker, "#!/bin/sh\nrm -f \"$3\" && mkdir \"$3\"\n", 0755));
    EXPECT_EQ(w->upgrade(taker), "");
    Message second = w->read_kind(term::Wire_Kind::Upgrade_Answer, 30000);
    ASSERT_TRUE(second.ok);
    EXPECT_EQ(second.payload.substr(8), "the carry-over file can't be written");
    w->type(id, "after the taker");
    EXPECT_TRUE(w->wait_text(id, "after the taker")) << w->tail(id);
    if (DIR* d = opendir(h.home.path.c_str())) { // the taker's folder
        while (dirent* e = readdir(d))
            if (std::string(e->d_name).starts_with("kivoterm-carry-"))
                rmdir((h.home.path + "/" + e->d_name).c_str());
        closedir(d);
    }

    EXPECT_EQ(w->upgrade(new_file), "");
    EXPECT_FALSE(w->read(10000).ok); // the old image's connection ends
    std::unique_ptr<Window> again;
    for (int i = 0; i < 500 && !again; i++) {
        if (auto c = localchan::connect(h.socket)) {
            again = std::make_unique<Window>();
            again->conn = c;
            term::put_hello(again->buf, term::wire_version, (uint32_t)getpid(), 15);
            again->send();
            Message hello = again->read();
            Message prog = again->read();
            if (!hello.ok || !prog.ok) {
                again.reset();
            } else {
                EXPECT_EQ(u32_at(hello.payload, 4), (uint32_t)h.pid); // the same process
                EXPECT_EQ(prog.payload.substr(4), new_file);
            }
        }
        if (!again) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(again) << "no new host within 10 s";
    term::put_attach(again->buf, 7, id, 80, 24);
    again->send();
    EXPECT_EQ(u32_at(again->read_kind(term::Wire_Kind::Session_Answer).payload, 4), id);
    again->type(id, "later");
    EXPECT_TRUE(again->wait_text(id, "later")) << again->tail(id);
    EXPECT_NE(again->tail(id).find("before"), std::string::npos); // the screen came along
    // The carry file went with the take-up.
    for (const std::string& dir : {h.home.path, std::string("/tmp")}) {
        if (DIR* d = opendir(dir.c_str())) {
            while (dirent* e = readdir(d))
                EXPECT_FALSE(std::string(e->d_name).starts_with("kivoterm-carry-" +
                                                                std::to_string(h.pid) + "-"))
                    << e->d_name;
            closedir(d);
        }
    }
}

TEST(HostProgram, AnUnreadableResumeFileIsRemovedAndTheHostServes) {
    Temp_Home files;
    std::string path = files.path + "/kivoterm-carry-1-2";
    ASSERT_TRUE(term::carry_write(path, "not a carry file"));
    Host h({"--resume", path});
    ASSERT_FALSE(h.socket.empty());
    auto w = h.window();
    ASSERT_TRUE(w);
    EXPECT_NE(access(path.c_str(), F_OK), 0);
    EXPECT_EQ(w->create("exit 0"), 1u);
}

} // namespace
