// The session host's frames: a host runs in this process on a private socket, a window asks it
// for a session scrolling `seq 1 1000000` and takes every frame it is sent (asking for the next
// after applying each), beside the same output parsed in-process with no host, no frames and no
// pseudo-terminal. Prints frames per second, bytes per frame and the two times. Then a typed
// key's echo: a hosted cat's key sent as the window sends it to the frame that shows its echo,
// beside the same key written to a pseudo-terminal running cat and its echo read back there,
// the two taking the keys in turn with a pause between, as typing does; with the processor time
// of this process per key for each. Then the time of a snapshot of a full 200x60 screen whose
// every row changed, beside copying those cells.
//   term_host_bench [COUNT]
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <time.h>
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
    term::put_hello(w.buf, term::wire_version, (uint32_t)getpid(), 15);
    w.send();
    w.read(&kind);
    w.read(&kind);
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

double process_cpu_s() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return (double)ts.tv_sec + (double)ts.tv_nsec / 1e9;
}

double median_of(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// A pseudo-terminal running cat in its own session, as the host would start it: its master, or
// -1.
int cat_on_pty(pid_t* pid) {
    int m = posix_openpt(O_RDWR | O_NOCTTY);
    if (m < 0 || grantpt(m) != 0 || unlockpt(m) != 0) return -1;
    const char* name = ptsname(m);
    if (!name) return -1;
    std::string slave = name;
    *pid = fork();
    if (*pid == 0) {
        setsid();
        int sfd = open(slave.c_str(), O_RDWR);
        if (sfd < 0) _exit(127);
        dup2(sfd, 0);
        dup2(sfd, 1);
        dup2(sfd, 2);
        execl("/bin/cat", "cat", (char*)nullptr);
        _exit(127);
    }
    return m;
}

int echo_bench() {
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
    term::put_hello(w.buf, term::wire_version, (uint32_t)getpid(), 15);
    w.send();
    w.read(&kind);
    w.read(&kind);
    term::Create_Request c;
    c.program = "/bin/cat";
    term::put_create(w.buf, 1, c);
    w.send();
    w.read(&kind);
    uint32_t id = base::load_le32((const uint8_t*)w.body.data() + 5);
    term::Remote_View view;
    // The frames until the one whose cursor stands at col (every frame asked for again).
    auto frames_until = [&](int64_t col) {
        for (;;) {
            term::put_frame_wanted(w.buf, id);
            w.send();
            do {
                if (!w.read(&kind)) return;
            } while (kind != (uint8_t)term::Wire_Kind::Frame);
            term::frame_apply(view, (const uint8_t*)w.body.data() + 1, w.body.size() - 1);
            if (view.view.cursor_col == col) return;
        }
    };
    frames_until(0);

    pid_t cat = 0;
    int m = cat_on_pty(&cat);
    if (m < 0) {
        std::fprintf(stderr, "host_bench: no pseudo-terminal for the direct cat\n");
        std::exit(1);
    }
    const int keys = 400, turn = 20;
    const auto pause = std::chrono::milliseconds(5); // a fast typist's gap is 50-150 ms
    std::vector<double> hosted, direct;
    double hosted_cpu = 0, direct_cpu = 0;
    char got[256];
    for (int k = 0; k < keys; k += turn) {
        double cpu0 = process_cpu_s();
        for (int i = 0; i < turn; i++) {
            std::this_thread::sleep_for(pause);
            // A line at a time, so that neither line grows past the screen or the line buffer;
            // the line's Enter is not timed (cat writes the line after its echo).
            bool enter = (k + i) % 40 == 39;
            auto t0 = std::chrono::steady_clock::now();
            term::put_input(w.buf, id, true, 0, enter ? "\r" : "a");
            w.send();
            frames_until(enter ? 0 : (k + i) % 40 + 1);
            if (!enter) hosted.push_back(seconds_since(t0) * 1e6);
            else std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        double cpu1 = process_cpu_s();
        for (int i = 0; i < turn; i++) {
            std::this_thread::sleep_for(pause);
            std::string key = (k + i) % 40 == 39 ? "\r" : "a";
            auto t0 = std::chrono::steady_clock::now();
            if (write(m, key.data(), key.size()) != (ssize_t)key.size()) break;
            pollfd p{m, POLLIN, 0};
            if (poll(&p, 1, 5000) <= 0 || read(m, got, sizeof got) <= 0) break;
            direct.push_back(seconds_since(t0) * 1e6);
        }
        hosted_cpu += cpu1 - cpu0;
        direct_cpu += process_cpu_s() - cpu1;
    }
    kill(cat, SIGKILL);
    waitpid(cat, nullptr, 0);
    close(m);
    localchan::free(w.conn);
    term::wire_buf_free(w.buf);
    term::remote_view_free(view);
    host.join();
    rmdir(dir.c_str());
    std::printf("a typed key to its echo, cat, %d keys each, 5 ms apart (median, processor/key):\n",
                keys);
    std::printf("  through the session host, to its frame: %8.1f us %8.1f us\n", median_of(hosted),
                hosted_cpu / keys * 1e6);
    std::printf("  a pseudo-terminal read directly:        %8.1f us %8.1f us\n", median_of(direct),
                direct_cpu / keys * 1e6);
    std::printf("  hosted / direct:                        %8.2f x\n",
                median_of(hosted) / std::max(1e-9, median_of(direct)));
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
