// The session host's frames: a host runs in this process on a private socket, a window asks it
// for a session scrolling `seq 1 1000000` and takes every frame it is sent (asking for the next
// after applying each), beside the same output parsed in-process with no host, no frames and no
// pseudo-terminal. Prints frames per second, bytes per frame and the two times. Then a typed
// key's echo: a key sent to a session host's cat as the window sends it, to the frame that shows
// its echo (the host a process started from this build's kivoterm and, with
// KIVO_BENCH_BASELINE naming another build's kivoterm, one from that), beside the same key
// written to a pseudo-terminal running cat and its echo read back there, all taking the keys in
// turn with a pause between, as typing does; with each host's processor time per key. Then the
// time of a snapshot of a full 200x60 screen whose every row changed, beside copying those
// cells.
//   term_host_bench [COUNT]
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "base/bytes.h"
#include "localchan/localchan.h"
#include "term/host/frame.h"
#include "term/host/host.h"

namespace {

double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

std::string seq_output(long count) {
    std::string out;
    char line[32];
    for (long i = 1; i <= count; i++) {
        int n = std::snprintf(line, sizeof line, "%ld\n", i);
        out.append(line, (size_t)n);
    }
    return out;
}

struct Window {
    localchan::Conn* conn = nullptr;
    term::Wire_Buf buf;
    std::string body;
    bool send() {
        std::span<const uint8_t> m = term::wire_finish(buf);
        return localchan::send(*conn, m.data(), m.size());
    }
    bool read(uint8_t* kind) {
        uint8_t head[4];
        if (!localchan::recv_exact(*conn, head, 4, 30000)) return false;
        uint32_t len = base::load_le32(head);
        body.resize(len);
        if (len == 0 || !localchan::recv_exact(*conn, body.data(), len, 30000)) return false;
        *kind = (uint8_t)body[0];
        return true;
    }
    // Says hello as a window of this build does and takes the host's two answers.
    void hello() {
        uint8_t kind = 0;
        term::put_hello(buf, term::wire_version, (uint32_t)getpid(), 15);
        send();
        read(&kind);
        read(&kind);
    }
};

int frames_bench(long count) {
    char tmpl[] = "/tmp/host-bench-XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    std::string dir = tmpl;
    term::Host_Options o;
    o.endpoint_override = dir + "/host.sock";
    std::thread host([&] { term::host_run(o); });
    Window w;
    for (int i = 0; i < 500 && !w.conn; i++) {
        w.conn = localchan::connect(o.endpoint_override);
        if (!w.conn) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!w.conn) {
        std::fprintf(stderr, "host_bench: the host did not start\n");
        std::exit(1);
    }
    uint8_t kind = 0;
    w.hello();
    term::Create_Request c;
    c.program = "/usr/bin/seq";
    c.args = {"1", std::to_string(count)};
    auto t0 = std::chrono::steady_clock::now();
    term::put_create(w.buf, 1, c);
    w.send();
    w.read(&kind); // the answer
    uint32_t id = base::load_le32((const uint8_t*)w.body.data() + 5);
    term::Remote_View view;
    term::put_frame_wanted(w.buf, id);
    w.send();
    long frames = 0;
    double bytes = 0;
    while (w.read(&kind)) {
        if (kind == (uint8_t)term::Wire_Kind::Frame) {
            frames++;
            bytes += (double)w.body.size() + 4;
            term::frame_apply(view, (const uint8_t*)w.body.data() + 1, w.body.size() - 1);
            term::put_frame_wanted(w.buf, id);
            w.send();
        } else if (kind == (uint8_t)term::Wire_Kind::Ended) {
            break;
        }
    }
    double hosted = seconds_since(t0);
    localchan::free(w.conn);
    term::wire_buf_free(w.buf);
    term::remote_view_free(view);
    host.join(); // it ends a few seconds after its last window
    rmdir(dir.c_str());

    std::string out = seq_output(count);
    term::Terminal t;
    term::terminal_init(t, 80, 24, 0);
    auto t1 = std::chrono::steady_clock::now();
    term::parse_bytes(t, out);
    double local = seconds_since(t1);

    std::printf("seq 1 %ld (%.1f MB) through the session host, 80x24:\n", count, out.size() / 1e6);
    std::printf(
        "  hosted, to the last frame:   %8.3f s  %6ld frames  %7.0f frames/s  %8.0f bytes/frame\n",
        hosted, frames, frames / hosted, frames ? bytes / frames : 0.0);
    std::printf("  parsed in-process (no host): %8.3f s\n", local);
    std::printf("  hosted / in-process:         %8.1f x\n", hosted / local);
    return 0;
}

// Processor time of every thread of a process so far, in seconds (0 for none).
double process_cpu_s(pid_t pid) {
    double total = 0;
    std::string dir = "/proc/" + std::to_string(pid) + "/task";
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            if (e->d_name[0] == '.') continue;
            std::string path = dir + "/" + e->d_name + "/schedstat";
            if (FILE* f = fopen(path.c_str(), "r")) {
                unsigned long long ns = 0;
                if (fscanf(f, "%llu", &ns) == 1) total += (double)ns / 1e9;
                fclose(f);
            }
        }
        closedir(d);
    }
    return total;
}

double median_of(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Runs argv with its standard streams on /dev/null (or on the pseudo-terminal `slave`, in a
// session of its own) and the environment given on top of this one's; its pid, or -1.
pid_t start(const std::vector<std::string>& argv, const std::vector<std::string>& env,
            const std::string& slave = {}) {
    pid_t pid = fork();
    if (pid != 0) return pid;
    setsid();
    int fd = open(slave.empty() ? "/dev/null" : slave.c_str(), O_RDWR);
    if (fd < 0) _exit(127);
    dup2(fd, 0);
    dup2(fd, 1);
    dup2(fd, 2);
    for (const std::string& e : env) putenv(const_cast<char*>(e.c_str()));
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
}

// One session host started from a kivoterm program, with a home of its own, and a window's
// connection to it holding a session of cat.
struct Hosted {
    std::string label;
    std::string home;
    pid_t pid = -1;
    Window w;
    uint32_t id = 0;
    term::Remote_View view;
    std::vector<double> times;
    double cpu = 0;

    bool open(const std::string& program) {
        char tmpl[] = "/tmp/host-bench-XXXXXX";
        if (!mkdtemp(tmpl)) return false;
        home = tmpl;
        std::string run = home + "/run";
        mkdir(run.c_str(), 0700);
        pid = start({program, "--host"}, {"KIVOTERM_HOME=" + home, "XDG_RUNTIME_DIR=" + run});
        for (int i = 0; i < 500 && !w.conn; i++) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            if (DIR* d = opendir((run + "/kivoterm").c_str())) {
                while (dirent* e = readdir(d)) {
                    std::string name = e->d_name;
                    if (name.starts_with("host-") && name.ends_with(".sock"))
                        w.conn = localchan::connect(run + "/kivoterm/" + name);
                }
                closedir(d);
            }
        }
        if (!w.conn) return false;
        uint8_t kind = 0;
        w.hello();
        term::Create_Request c;
        c.program = "/bin/cat";
        term::put_create(w.buf, 1, c);
        w.send();
        do {
            if (!w.read(&kind)) return false;
        } while (kind != (uint8_t)term::Wire_Kind::Session_Answer);
        id = base::load_le32((const uint8_t*)w.body.data() + 5);
        return id != 0 && frames_until(0);
    }
    // The frames until the one whose cursor stands at col (every frame asked for again).
    bool frames_until(int64_t col) {
        uint8_t kind = 0;
        for (;;) {
            term::put_frame_wanted(w.buf, id);
            w.send();
            do {
                if (!w.read(&kind)) return false;
            } while (kind != (uint8_t)term::Wire_Kind::Frame);
            term::frame_apply(view, (const uint8_t*)w.body.data() + 1, w.body.size() - 1);
            if (view.view.cursor_col == col) return true;
        }
    }
    // One key, timed to the frame that shows its echo unless it is the line's Enter.
    void key(bool enter, int64_t col) {
        double cpu0 = process_cpu_s(pid);
        auto t0 = std::chrono::steady_clock::now();
        term::put_input(w.buf, id, true, 0, enter ? "\r" : "a");
        w.send();
        frames_until(enter ? 0 : col);
        if (!enter) times.push_back(seconds_since(t0) * 1e6);
        cpu += process_cpu_s(pid) - cpu0;
    }
    ~Hosted() {
        localchan::free(w.conn);
        term::wire_buf_free(w.buf);
        term::remote_view_free(view);
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
        if (!home.empty()) std::system(("rm -rf '" + home + "'").c_str());
    }
};

// Typed keys to their echo: through this build's session host and, with KIVO_BENCH_BASELINE
// naming another build's kivoterm, through that one's, beside a pseudo-terminal running cat
// read directly; the subjects take the keys in turn, so a change in the machine's load meets
// them alike.
int echo_bench() {
    std::vector<std::unique_ptr<Hosted>> hosts;
    const char* base_env = std::getenv("KIVO_BENCH_BASELINE");
    std::vector<std::pair<std::string, std::string>> programs = {
        {"this build", KIVO_BIN_DIR "/kivoterm"}};
    if (base_env && *base_env) programs.push_back({"baseline", base_env});
    for (auto& [label, program] : programs) {
        auto h = std::make_unique<Hosted>();
        h->label = label;
        if (!h->open(program)) {
            std::fprintf(stderr, "host_bench: no session host from %s\n", program.c_str());
            return 1;
        }
        hosts.push_back(std::move(h));
    }
    int m = posix_openpt(O_RDWR | O_NOCTTY);
    const char* slave = m >= 0 && grantpt(m) == 0 && unlockpt(m) == 0 ? ptsname(m) : nullptr;
    if (!slave) {
        std::fprintf(stderr, "host_bench: no pseudo-terminal for the direct cat\n");
        return 1;
    }
    pid_t cat = start({"/bin/cat"}, {}, slave);
    fcntl(m, F_SETFL, fcntl(m, F_GETFL) | O_NONBLOCK);
    const int keys = 400;
    const auto pause = std::chrono::milliseconds(5); // a fast typist's gap is 50-150 ms
    std::vector<double> direct;
    char got[256];
    for (int k = 0; k < keys; k++) {
        // A line at a time, so that no line grows past the screen or the line buffer; the
        // line's Enter is not timed (cat writes the line after its echo).
        bool enter = k % 40 == 39;
        for (auto& h : hosts) {
            std::this_thread::sleep_for(pause);
            h->key(enter, k % 40 + 1);
        }
        std::this_thread::sleep_for(pause);
        auto t0 = std::chrono::steady_clock::now();
        if (write(m, enter ? "\r" : "a", 1) != 1) break;
        pollfd p{m, POLLIN, 0};
        if (poll(&p, 1, 5000) <= 0) break;
        if (!enter) direct.push_back(seconds_since(t0) * 1e6);
        std::this_thread::sleep_for(std::chrono::milliseconds(enter ? 20 : 0));
        while (read(m, got, sizeof got) > 0) {}
    }
    kill(cat, SIGKILL);
    waitpid(cat, nullptr, 0);
    close(m);
    std::printf("a typed key to its echo, cat, %d keys each in turn, 5 ms apart:\n", keys);
    std::printf("  %-40s %9s %9s %9s\n", "", "median", "/ direct", "host cpu");
    double d = median_of(direct);
    for (auto& h : hosts) {
        double t = median_of(h->times);
        std::printf("  %-40s %6.1f us %8.2fx %6.1f us/key\n",
                    ("through the session host (" + h->label + ")").c_str(), t,
                    t / std::max(1e-9, d), h->cpu / keys * 1e6);
    }
    std::printf("  %-40s %6.1f us\n", "a pseudo-terminal read directly", d);
    return 0;
}

void snapshot_bench() {
    term::Session_Config cfg;
    cfg.bare = true;
    cfg.cols = 200;
    cfg.rows = 60;
    term::Session* s = term::session_start(cfg).session;
    std::string text;
    for (int r = 0; r < 60; r++) {
        text += "\033[" + std::to_string(r + 1) + ";1H\033[3" + std::to_string(r % 8) + "m";
        for (int x = 0; x < 200; x++) text.push_back((char)('a' + (r + x) % 26));
    }
    term::parse(*s, text);
    term::Snapshot snap;
    term::session_snapshot(*s, snap);
    const int rounds = 2000;
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < rounds; i++) {
        for (uint64_t& st : snap.row_stamps) st = 1; // every row differs from what is held
        term::session_snapshot(*s, snap);
    }
    double took = seconds_since(t0) / rounds;
    std::vector<term::Cell> copy((size_t)(200 * 60));
    auto t1 = std::chrono::steady_clock::now();
    for (int i = 0; i < rounds; i++) {
        std::memcpy((void*)copy.data(), snap.cells.data, copy.size() * sizeof(term::Cell));
        __asm__ volatile("" ::"r"(copy.data()) : "memory");
    }
    double raw = seconds_since(t1) / rounds;
    std::printf("snapshot of a full 200x60 screen, every row changed:\n");
    std::printf("  snapshot:                    %8.2f us\n", took * 1e6);
    std::printf("  copying its 192 KB of cells: %8.2f us\n", raw * 1e6);
    std::printf("  snapshot / copy:             %8.1f x\n", took / raw);
    term::snapshot_free(snap);
    term::session_free(s);
}

} // namespace

int main(int argc, char** argv) {
    long count = argc > 1 ? std::atol(argv[1]) : 1000000;
    if (count < 1) count = 1000000;
    int status = frames_bench(count);
    if (status == 0) status = echo_bench();
    snapshot_bench();
    return status;
}
