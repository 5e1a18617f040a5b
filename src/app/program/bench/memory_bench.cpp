// The memory kivoterm holds beside xterm's, under one private Xvfb in the same run: the resident
// set and the proportional set (shared pages split among the processes that map them) of the
// window and of its session host right after a start with one split, after `cat` of 50 MB and
// after `seq 1 3000000` in the split (their lines kept in the scroll-back), after `clear`, after
// a screen of text shown at six text sizes up and back down, and after Preferences, the history
// panel and a film were opened and closed again. xterm runs the
// same `cat` and `seq` in the same server. With KIVO_BEFORE naming another kivoterm build,
// that one is measured in the same run, in a home of its own.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "ctl/client.h"
#include "src/app/port/port.h"
#include "src/app/program/bench/bench_proc.h"
#include "src/app/program/test/xvfb.h"

namespace {

using kivo_bench::Clock;
using kivo_bench::file_text;
using kivo_bench::ms_since;

constexpr const char* cat_mb = "50";
const std::string key = "kc_" + std::string(48, '8');

struct Mem {
    double rss = -1, pss = -1, anon = -1; // MB
    Mem& operator+=(const Mem& o) {
        if (o.rss < 0) return *this;
        rss = std::max(0.0, rss) + o.rss;
        pss = std::max(0.0, pss) + o.pss;
        anon = std::max(0.0, anon) + o.anon;
        return *this;
    }
};

// From the kernel's sums over a process's mappings; all -1 when it is gone.
Mem mem_of(pid_t pid) {
    Mem m;
    std::string t = file_text("/proc/" + std::to_string(pid) + "/smaps_rollup");
    auto field = [&](const char* name) {
        size_t at = t.find(std::string("\n") + name);
        return at == std::string::npos ? -1.0
                                       : std::atof(t.c_str() + at + 1 + std::strlen(name)) / 1024;
    };
    if (t.empty()) return m;
    m.rss = field("Rss:");
    m.pss = field("Pss:");
    m.anon = field("Anonymous:");
    return m;
}

bool wait_file(const std::string& path, int seconds) {
    for (Clock::time_point t0 = Clock::now(); ms_since(t0) < seconds * 1000.0;) {
        if (access(path.c_str(), F_OK) == 0) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

// Settles: a second for the frame and the threads to go quiet.
void settle() { std::this_thread::sleep_for(std::chrono::milliseconds(1500)); }

struct Row {
    Mem window, host;
};

struct Run {
    bool ok = false;
    // After the `cat` and after `seq` with their lines still in the scroll-back (the session
    // host holds them, up to the in-memory budget, the rest spilled to disk), then after `clear`.
    Row start, after_cat, after_seq, after_clear, after_sizes, after_features;
    std::string missed; // the steps that did not answer as they should
};

struct Kivoterm {
    std::string home, sock;
    pid_t pid = -1;
    ctl::Port_Answer call(const ctl::Words& words) const {
        ctl::Exchange_Result r = ctl::port_exchange(sock, "key " + key, words);
        if (r.stage != ctl::Exchange::Answered) return {};
        return ctl::port_answer(r.raw);
    }
    std::string ask(const ctl::Words& words) const { return call(words).text; }
    // A step that failed is noted with the port's answer.
    void step(const ctl::Words& words, std::string& missed) const {
        ctl::Port_Answer a = call(words);
        if (!a.ok) std::fprintf(stderr, "memory_bench: %s: %s\n", words[0].c_str(), a.text.c_str());
        if (!a.ok) missed += " [" + words[0] + ": " + (a.connected ? a.text : "no answer") + "]";
    }
    Row measure() const {
        Row r;
        r.window = mem_of(pid);
        for (pid_t h : kivo_bench::hosts_of(home)) r.host += mem_of(h);
        return r;
    }
};

Run run_kivoterm(const std::string& program, const std::string& root, const std::string& tag,
                 const std::string& data, const std::string& film) {
    Run out;
    Kivoterm k;
    k.home = root + "/home-" + tag;
    const std::string run_dir = root + "/run-" + tag;
    mkdir(k.home.c_str(), 0700);
    mkdir((k.home + "/config").c_str(), 0700);
    mkdir(run_dir.c_str(), 0700);
    setenv("KIVOTERM_HOME", k.home.c_str(), 1);
    setenv("XDG_RUNTIME_DIR", run_dir.c_str(), 1);
    setenv("HOME", k.home.c_str(), 1);
    {
        // The port answers a key of the bench's, with the scopes the steps need.
        std::ofstream rc(k.home + "/config/kivorc");
        rc << "ai_control = on\n";
        std::string hash = kivo_bench::shell_out("printf %s '" + key + "' | sha256sum");
        std::ofstream keys(k.home + "/config/ai-keys");
        keys << "bench\tread,type,run\t" << hash.substr(0, 64) << "\t\n";
        // The person allowed AI control before: the start asks nothing.
        std::ofstream(k.home + "/config/settings.log")
            << "2026-01-01T00:00:00Z ai_control: off -> on (by Preferences)\n";
    }
    k.sock = app::ctl_socket_path("ctl");
    k.pid = kivo_bench::spawn({program, "--fresh"});
    std::string splits;
    for (Clock::time_point t0 = Clock::now(); ms_since(t0) < 60000;) {
        splits = k.ask({"splits"});
        if (splits.find('\t') != std::string::npos) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    const std::string id = splits.substr(0, splits.find_first_of("\t*"));
    if (splits.find('\t') == std::string::npos) {
        kill(k.pid, SIGTERM);
        waitpid(k.pid, nullptr, 0);
        kivo_bench::stop_hosts_of(k.home);
        return out;
    }
    // The shell draws its prompt; then nothing moves.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    out.start = k.measure();

    const std::string done = root + "/cat-done-" + tag, seq_done = root + "/seq-done-" + tag;
    k.step({"type", id, "cat '" + data + "'; : > '" + done + "'\r"}, out.missed);
    if (out.missed.empty() && !wait_file(done, 120)) out.missed += " [cat: not done in 120 s]";
    settle();
    out.after_cat = k.measure();
    k.step({"type", id, "seq 1 3000000; : > '" + seq_done + "'\r"}, out.missed);
    if (out.missed.empty() && !wait_file(seq_done, 120)) out.missed += " [seq: not done in 120 s]";
    settle();
    out.after_seq = k.measure();
    k.step({"type", id, "clear\r"}, out.missed);
    settle();
    out.after_clear = k.measure();
    // A screen of varied text at six text sizes up and six back down: the caches of the sizes no
    // longer shown go.
    k.step({"type", id, "ls -la /usr/bin | head -60\r"}, out.missed);
    settle();
    for (const char* way : {"larger", "smaller"})
        for (int i = 0; i < 6; ++i) {
            k.step({"command", "run", way}, out.missed);
            settle();
        }
    settle();
    out.after_sizes = k.measure();

    k.step({"panel", "open", "prefs"}, out.missed);
    settle();
    k.step({"panel", "close", "prefs"}, out.missed);
    k.step({"keys", id, "ctrl+r"}, out.missed);
    settle();
    k.step({"keys", id, "escape"}, out.missed);
    std::string played;
    for (int i = 0; i < 50 && played.rfind("Playing", 0) != 0; ++i) {
        played = k.ask({"play", id, film});
        if (played.rfind("Playing", 0) != 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (played.rfind("Playing", 0) != 0) out.missed += " [play: " + played + "]";
    settle();
    k.step({"media", id, "close"}, out.missed);
    settle();
    out.after_features = k.measure();
    out.ok = true;
    kill(k.pid, SIGTERM);
    waitpid(k.pid, nullptr, 0);
    kivo_bench::stop_hosts_of(k.home);
    return out;
}

struct Xterm_Run {
    Mem start, after_cat, after_seq;
};

Xterm_Run run_xterm(const std::string& root, const std::string& data) {
    Xterm_Run out;
    const std::string go = root + "/xterm-go", done = root + "/xterm-done",
                      go_seq = root + "/xterm-go-seq", seq_done = root + "/xterm-seq-done";
    // The shell waits for the bench's word before each output, so that each step is measured
    // once the one before it is done.
    auto wait_for_word = [](const std::string& f) {
        return "while [ ! -e '" + f + "' ]; do sleep 0.1; done; ";
    };
    const std::string script = wait_for_word(go) + "cat '" + data + "'; : > '" + done + "'; " +
                               wait_for_word(go_seq) + "seq 1 3000000; : > '" + seq_done +
                               "'; exec sleep 600";
    pid_t pid = kivo_bench::spawn({"xterm", "-e", "sh", "-c", script});
    std::this_thread::sleep_for(std::chrono::seconds(3));
    out.start = mem_of(pid);
    if (FILE* f = std::fopen(go.c_str(), "w")) std::fclose(f);
    wait_file(done, 120);
    settle();
    out.after_cat = mem_of(pid);
    if (FILE* f = std::fopen(go_seq.c_str(), "w")) std::fclose(f);
    wait_file(seq_done, 120);
    settle();
    out.after_seq = mem_of(pid);
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    return out;
}

void print_mem(const char* what, const Mem& m) {
    std::printf("  %-34s RSS %7.1f MB  PSS %7.1f MB  anonymous %7.1f MB\n", what, m.rss, m.pss,
                m.anon);
}

void print_run(const char* name, const Run& r, const Xterm_Run& xt) {
    std::printf("%s%s\n", name, r.ok ? "" : ": the window did not answer");
    if (!r.ok) return;
    if (!r.missed.empty()) std::printf("  (did not answer as expected:%s)\n", r.missed.c_str());
    struct Step {
        const char* name;
        const Row& row;
        const Mem* xterm;
    } steps[] = {{"after start, one split", r.start, &xt.start},
                 {"after cat of 50 MB", r.after_cat, &xt.after_cat},
                 {"after seq 1 3000000", r.after_seq, &xt.after_seq},
                 {"after clear", r.after_clear, nullptr},
                 {"after six text sizes and back", r.after_sizes, nullptr},
                 {"after the features closed", r.after_features, nullptr}};
    for (const Step& s : steps) {
        std::printf(" %s\n", s.name);
        print_mem("window", s.row.window);
        print_mem("session host", s.row.host);
        Mem both = s.row.window;
        both += s.row.host;
        print_mem("window + host", both);
        if (s.xterm) {
            print_mem("xterm (same step)", *s.xterm);
            std::printf("  %-34s RSS %7.2fx      PSS %7.2fx\n", "window + host / xterm",
                        s.xterm->rss > 0 ? both.rss / s.xterm->rss : 0,
                        s.xterm->pss > 0 ? both.pss / s.xterm->pss : 0);
        }
    }
    const double a = r.start.window.rss + std::max(0.0, r.start.host.rss),
                 b = r.after_features.window.rss + std::max(0.0, r.after_features.host.rss);
    std::printf("  window + host RSS after the features against after start: %+.1f%% (goal: "
                "within 10%%; after start, goal: within 20 MB)\n",
                a > 0 ? (b / a - 1) * 100 : 0);
    Mem most = r.after_cat.window;
    most += r.after_cat.host;
    Mem seq = r.after_seq.window;
    seq += r.after_seq.host;
    std::printf("  window + host RSS with the outputs in the scroll-back: %.1f MB after cat, "
                "%.1f MB after seq (goal: under 45 MB; the in-memory scroll-back's budget is "
                "32 MiB)\n",
                most.rss, seq.rss);
}

} // namespace

int main() {
    char tmpl[] = "/tmp/kivo-memory-bench-XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    const std::string root = tmpl;
    // The text: 50 MB of lines of words and numbers, as a log is.
    const std::string data = root + "/text";
    (void)std::system(("seq -f 'line %g of the text, with some words after the number' 1 900000 "
                       "| head -c " +
                       std::string(cat_mb) + "M > '" + data + "'")
                          .c_str());
    const std::string film = root + "/film.mp4";
    (void)std::system(("ffmpeg -loglevel error -f lavfi -i testsrc=size=640x360:rate=30 -f lavfi "
                       "-i sine=frequency=440 -t 3 -c:v libx264 -pix_fmt yuv420p -c:a aac '" +
                       film + "'")
                          .c_str());
    kivo_test::Xvfb x;
    if (x.display.empty()) {
        std::printf("memory_bench: Xvfb did not start\n");
        return 1;
    }
    setenv("DISPLAY", x.display.c_str(), 1);
    setenv("KIVO_TEST", "1", 1);
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", "/dev/null", 1);
    Run now = run_kivoterm(KIVO_BIN_DIR "/kivoterm", root, "now", data, film), before;
    const char* before_bin = std::getenv("KIVO_BEFORE");
    const bool have_before = before_bin && *before_bin && access(before_bin, X_OK) == 0;
    if (have_before) before = run_kivoterm(before_bin, root, "before", data, film);
    setenv("HOME", root.c_str(), 1);
    Xterm_Run xt = run_xterm(root, data);
    std::printf("memory of kivoterm (window and session host) beside xterm, one Xvfb; load %.40s",
                kivo_bench::shell_out("cut -d' ' -f1-3 /proc/loadavg").c_str());
    print_run("kivoterm", now, xt);
    if (have_before) print_run(before_bin, before, xt);
    (void)std::system(("rm -rf '" + root + "'").c_str());
    return 0;
}
