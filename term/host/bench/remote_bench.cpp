// Sessions through the session host beside sessions in the window's own process, in the same
// run: the wall time of `seq 1 1000000` until its end is known, with a drawing loop taking
// snapshots as a window does; the time from a typed key to its echo on the screen the window
// draws; 1,000 mouse reports until the program has counted them (put one by one from a thread,
// and put during the pass of a loop that reads its link, which holds them to the pass's end);
// and the memory of a host holding 50 sessions of 10,000 lines each, beside the text
// they hold. The host is a process of its own (forked, not the program file), as it is for a
// window. Each timing alternates the two sides round by round; best and median are printed
// with the ratio hosted / in-process.
//   term_remote_bench [ROUNDS]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <semaphore>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "localchan/localchan.h"
#include "term/host/host.h"
#include "term/host/link.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t0) {
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n == 0 ? 0 : n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The session host in a child process, on a private socket.
struct Host_Process {
    std::string dir, socket;
    pid_t pid = -1;
    Host_Process() {
        char tmpl[] = "/tmp/remote-bench-XXXXXX";
        if (!mkdtemp(tmpl)) std::exit(1);
        dir = tmpl;
        socket = dir + "/host.sock";
        pid = fork();
        if (pid == 0) {
            term::Host_Options o;
            o.endpoint_override = socket;
            _exit(term::host_run(o).status);
        }
        for (int i = 0; i < 500; i++) {
            if (localchan::Conn* c = localchan::connect(socket)) {
                localchan::free(c);
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        std::fprintf(stderr, "term_remote_bench: the host did not listen\n");
        std::exit(1);
    }
    ~Host_Process() {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        std::system(("rm -rf '" + dir + "'").c_str());
    }
    int64_t rss_kib() const {
        char path[64];
        std::snprintf(path, sizeof path, "/proc/%d/status", (int)pid);
        FILE* f = std::fopen(path, "r");
        if (!f) return 0;
        char line[256];
        int64_t kib = 0;
        while (std::fgets(line, sizeof line, f))
            if (std::sscanf(line, "VmRSS: %ld kB", &kib) == 1) break;
        std::fclose(f);
        return kib;
    }
};

struct Done {
    std::binary_semaphore ended{0};
    static void on_exit(void* user, int64_t) { static_cast<Done*>(user)->ended.release(); }
};

// Starts a session of `program args` (in the host when links are given).
term::Session* start(term::Host_Links* links, const std::string& program,
                     std::vector<std::string> args, Done* done) {
    term::Session_Config c;
    c.program = program;
    c.args = std::move(args);
    c.cols = 80;
    c.rows = 24;
    c.scrollback_lines = 10000;
    c.use_host = links != nullptr;
    c.on_exit = done ? Done::on_exit : nullptr;
    c.user = done;
    term::Start_Result r = links ? term::session_start_hosted(*links, c) : term::session_start(c);
    if (!r.session || (links && !term::session_remote_id(*r.session))) {
        std::fprintf(stderr, "term_remote_bench: no session: %s\n", r.error.c_str());
        std::exit(1);
    }
    return r.session;
}

// `seq 1 1000000` until its end is known, while a drawing loop takes snapshots.
double seq_seconds(term::Host_Links* links) {
    Done done;
    auto t0 = Clock::now();
    term::Session* s = start(links, "/usr/bin/seq", {"1", "1000000"}, &done);
    std::atomic<bool> stop{false};
    std::thread drawer([&] {
        term::Snapshot snap;
        while (!stop.load()) {
            term::session_snapshot(*s, snap);
            std::this_thread::sleep_for(std::chrono::milliseconds(4)); // a 240 Hz window
        }
        term::snapshot_free(snap);
    });
    done.ended.acquire();
    double secs = seconds_since(t0);
    stop.store(true);
    drawer.join();
    term::session_close(s, true);
    return secs;
}

// The time from typing a key to seeing it in a snapshot, for each of `keys` keys.
std::vector<double> key_latencies(term::Host_Links* links, int keys) {
    term::Session* s = start(links, "/bin/cat", {}, nullptr);
    term::Snapshot snap;
    std::vector<double> out;
    auto shows = [&](char ch, int64_t col) {
        term::session_snapshot(*s, snap);
        return snap.rows > 0 && snap.cursor_col == col + 1 &&
               snap.cells[snap.cursor_row * snap.cols + col].cp == ch;
    };
    // The first key also waits for cat to start.
    for (int i = 0; i < keys; i++) {
        char ch = (char)('a' + i % 26);
        int64_t col = i % 60;
        if (col == 0) {
            term::session_text(*s, "\r");
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            term::session_snapshot(*s, snap);
        }
        auto t0 = Clock::now();
        term::session_text(*s, std::string(1, ch));
        while (!shows(ch, col)) {
            if (seconds_since(t0) > 5) break;
            std::this_thread::yield();
        }
        if (i > 0) out.push_back(seconds_since(t0) * 1e6);
    }
    term::snapshot_free(snap);
    term::session_close(s, true);
    return out;
}

// Counts the SGR reports it reads ("M" ends each) and prints the count at every thousand.
constexpr const char* report_counter = R"(
import os, tty
tty.setraw(0)
os.write(1, b'\x1b[?1003h\x1b[?1006hready\r\n')
n = 0
while True:
    b = os.read(0, 65536)
    if not b:
        break
    before = n
    n += b.count(b'M')
    if n // 1000 != before // 1000:
        os.write(1, b'got %d\r\n' % (n // 1000 * 1000))
)";

bool screen_has(term::Session* s, term::Snapshot& snap, const std::string& want) {
    term::session_snapshot(*s, snap);
    for (int64_t y = 0; y < snap.rows; y++) {
        std::string line;
        for (int64_t x = 0; x < snap.cols; x++) {
            int32_t cp = snap.cells[y * snap.cols + x].cp;
            line.push_back(cp > 0 && cp < 0x80 ? (char)cp : ' ');
        }
        if (line.find(want) != std::string::npos) return true;
    }
    return false;
}

// 1,000 motion reports put at once, as a window's pass puts them for a burst of pointer motion.
void reports_put(term::Session* s) {
    for (int i = 0; i < 1000; i++) {
        term::Mouse_Event ev{term::Mouse_Button::None, term::Mouse_Action::Motion, 3 + i % 2, 2, 0};
        term::session_mouse(*s, ev);
    }
}

struct Report_Sides {
    std::vector<double> local, hosted; // microseconds, burst to count shown
};

// Time from the first of 1,000 reports until the program's count of them is on the screen: in
// this process, and through the host (each report sent as it is put).
Report_Sides report_bursts(Host_Process& host, int rounds) {
    Report_Sides out;
    term::Host_Links links;
    links.endpoint_override = host.socket;
    term::Session* sessions[2] = {};
    for (int k = 0; k < 2; k++) {
        term::Session_Config c;
        c.program = "/usr/bin/python3";
        c.args = {"-c", report_counter};
        c.use_host = k == 1;
        term::Start_Result r = k ? term::session_start_hosted(links, c) : term::session_start(c);
        if (!r.session || (k && !term::session_remote_id(*r.session))) {
            std::fprintf(stderr, "term_remote_bench: no session: %s\n", r.error.c_str());
            std::exit(1);
        }
        sessions[k] = r.session;
    }
    term::Snapshot snap;
    for (term::Session* s : sessions) {
        bool ready = false;
        for (int i = 0; i < 500 && !ready; i++) {
            ready = screen_has(s, snap, "ready");
            if (!ready) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    for (int round = 1; round <= rounds; round++) {
        std::string got = "got " + std::to_string(round * 1000);
        for (int k = 0; k < 2; k++) {
            auto t0 = Clock::now();
            reports_put(sessions[k]);
            while (!screen_has(sessions[k], snap, got) && seconds_since(t0) < 5)
                std::this_thread::yield();
            (k == 0 ? out.local : out.hosted).push_back(seconds_since(t0) * 1e6);
        }
    }
    term::snapshot_free(snap);
    for (term::Session* s : sessions) term::session_close(s, true);
    term::link_shutdown(links);
    return out;
}

} // namespace

int main(int argc, char** argv) {
    int rounds = argc > 1 ? std::atoi(argv[1]) : 5;
    if (rounds < 1) rounds = 5;
    Host_Process host;
    term::Host_Links links;
    links.endpoint_override = host.socket;
    if (!term::remote_link(links)) {
        std::fprintf(stderr, "term_remote_bench: no link to the host\n");
        return 1;
    }

    std::vector<double> local_seq, hosted_seq, local_keys, hosted_keys;
    for (int round = 0; round < rounds; round++) {
        bool hosted_first = round % 2;
        for (int side = 0; side < 2; side++) {
            bool hosted = (side == 0) == hosted_first;
            (hosted ? hosted_seq : local_seq).push_back(seq_seconds(hosted ? &links : nullptr));
            std::vector<double> k = key_latencies(hosted ? &links : nullptr, 61);
            std::vector<double>& into = hosted ? hosted_keys : local_keys;
            into.insert(into.end(), k.begin(), k.end());
        }
    }
    auto best = [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); };
    std::printf("sessions through the session host beside sessions in this process, %d rounds\n",
                rounds);
    std::printf("  seq 1 1000000, wall s:   in-process best %.3f median %.3f   hosted best %.3f "
                "median %.3f   ratio hosted / in-process %.2f best, %.2f median\n",
                best(local_seq), median(local_seq), best(hosted_seq), median(hosted_seq),
                best(hosted_seq) / best(local_seq), median(hosted_seq) / median(local_seq));
    std::printf("  key to screen, us:       in-process median %.0f   hosted median %.0f   ratio "
                "hosted / in-process %.2f (%zu keys each)\n",
                median(local_keys), median(hosted_keys), median(hosted_keys) / median(local_keys),
                hosted_keys.size());

    Report_Sides rep = report_bursts(host, rounds * 4);
    std::printf("  1,000 motion reports to the program's count on screen, us: in-process median "
                "%.0f   hosted %.0f   ratio hosted / in-process %.2f (%zu bursts)\n",
                median(rep.local), median(rep.hosted), median(rep.hosted) / median(rep.local),
                rep.hosted.size());

    // Memory: 50 sessions, each ending with 10,000 lines of 60 characters in its scroll-back.
    int64_t empty_kib = host.rss_kib();
    std::vector<term::Session*> sessions;
    std::vector<Done> done(50);
    const char* lines = "for i in $(seq 1 10000); do printf '%060d\\n' $i; done";
    for (Done& d : done) sessions.push_back(start(&links, "/bin/sh", {"-c", lines}, &d));
    for (Done& d : done) d.ended.acquire();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    // Kept while the window holds them: the host's memory now holds every scroll-back.
    int64_t full_kib = host.rss_kib();
    double text_mib = 50.0 * 10000 * 61 / 1048576;
    std::printf("  host memory, 50 sessions of 10,000 lines: %.1f MiB (%.1f MiB with none); the "
                "text they hold: %.1f MiB; ratio %.2f\n",
                (double)full_kib / 1024, (double)empty_kib / 1024, text_mib,
                (double)(full_kib - empty_kib) / 1024 / text_mib);
    for (term::Session* s : sessions) term::session_close(s, true);
    term::link_shutdown(links);
    return 0;
}
