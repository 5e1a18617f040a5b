// Control port figures, each beside its reference in the same run:
// - requests per second for `version` and for `screen` (a real screen: the output of `ls -l
//   /usr/bin` fed through the terminal model, dumped for every request on the main thread's
//   stand-in), with 1 and 16 clients, beside a bare socket round trip of the same framing
//   (connect, one frame each way, close) that does no work;
// - the time one frame's event costs while a client streams events, beside the same frame with
//   nobody listening, and as a share of a 60 Hz frame.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "ctl/client.h"
#include "ctl/server.h"
#include "term/terminal.h"

namespace {

constexpr int requests_per_client = 2000;

std::string program_output(const char* command) {
    std::string out;
    FILE* p = popen(command, "r");
    if (!p) return out;
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
    return out;
}

// The main thread's stand-in: woken by the port, serves every queued request.
struct Main {
    ctl::Server* s = nullptr;
    term::Terminal* screen = nullptr;
    std::mutex lock;
    std::condition_variable woken;
    bool pending = false, quit = false;
    std::thread thread;
};
Main* the_main = nullptr;

bool serve(void* u, ctl::Ctl_Request* r) {
    auto* m = static_cast<Main*>(u);
    if (r->words[0] == "screen") r->answer = term::dump_screen(*m->screen);
    else r->answer = "KivoTerm 1.0.1 (bench, kivolib bench)";
    r->ok = true;
    return true;
}

void main_run(Main& m) {
    std::unique_lock<std::mutex> held(m.lock);
    while (!m.quit) {
        m.woken.wait(held, [&] { return m.pending || m.quit; });
        m.pending = false;
        held.unlock();
        ctl::server_tick(*m.s, serve, &m);
        held.lock();
    }
}

double rate(const std::string& path, const std::string& first, const ctl::Words& words,
            int clients) {
    std::atomic<int> failures{0};
    int64_t t0 = base::monotonic_ns();
    std::vector<std::thread> ts;
    for (int c = 0; c < clients; ++c)
        ts.emplace_back([&] {
            for (int i = 0; i < requests_per_client / clients; ++i)
                if (!ctl::port_call_at(path, first, words).ok) failures++;
        });
    for (auto& t : ts) t.join();
    double s = (double)(base::monotonic_ns() - t0) / 1e9;
    // A connection past the port's sixteen is closed unanswered: those count as not done.
    return (double)(requests_per_client / clients * clients - failures.load()) / s;
}

// The bare round trip: the same framing against a server that only answers.
void bare_handler(void*, localchan::Conn* c) {
    std::string body;
    if (ctl::read_frame(*c, &body)) (void)ctl::write_frame(*c, "KivoTerm 1.0.1");
    localchan::free(c);
}

} // namespace

int main() {
    char tmpl[] = "/tmp/kivo-ctl-bench-XXXXXX";
    std::string dir = mkdtemp(tmpl);
    term::Terminal screen;
    term::terminal_init(screen, 120, 40, 1000);
    term::parse_bytes(screen, program_output("ls -l /usr/bin 2>/dev/null | sed 's/$/\\r/'"));

    ctl::Server s;
    ctl::Event_Hub hub;
    s.hub = &hub;
    Main m;
    m.s = &s;
    m.screen = &screen;
    the_main = &m;
    s.hooks.ai_control = [](void*) { return true; };
    s.hooks.wake = [] {
        {
            std::lock_guard<std::mutex> g(the_main->lock);
            the_main->pending = true;
        }
        the_main->woken.notify_one();
    };
    s.hooks.keys_path = dir + "/ai-keys";
    s.hooks.audit_path = dir + "/ai-audit.log";
    s.hooks.version_text = "KivoTerm 1.0.1 (bench, kivolib bench)";
    std::string key = "kc_" + std::string(48, '7');
    (void)ctl::keys_save(s.hooks.keys_path, {{"bench", 0x3f, ctl::sha256_hex(key), ""}});
    std::string path = dir + "/ctl.sock";
    if (!ctl::server_start(s, path)) return 1;
    m.thread = std::thread([&] { main_run(m); });

    localchan::Listener bare;
    localchan::Accept_Loop bare_loop;
    std::string bare_path = dir + "/bare.sock";
    if (!localchan::listen(bare, bare_path)) return 1;
    bare_loop.listener = &bare;
    bare_loop.handler = bare_handler;
    bare_loop.max_running = 16;
    std::thread bare_thread([&] { localchan::accept_main(bare_loop); });

    std::printf("requests per second (%d requests; reference: a bare socket round trip)\n",
                requests_per_client);
    // Best of three rounds, each round running every kind in turn: the machine is shared.
    for (int clients : {1, 16}) {
        double ref = 0, version = 0, scr = 0, keyless = 0;
        for (int round = 0; round < 3; ++round) {
            ref = std::max(ref, rate(bare_path, "x", {"version"}, clients));
            version = std::max(version, rate(path, "key " + key, {"version"}, clients));
            scr = std::max(scr, rate(path, "key " + key, {"screen", "1"}, clients));
            keyless = std::max(keyless, rate(path, "ask bench", {"version"}, clients));
        }
        std::printf("  %2d client%s  bare %8.0f/s | key version %8.0f/s (%.2fx) | key screen "
                    "%8.0f/s (%.2fx) | ask version %8.0f/s (%.2fx)\n",
                    clients, clients == 1 ? " " : "s", ref, version, version / ref, scr, scr / ref,
                    keyless, keyless / ref);
    }

    // Frames: the event a frame reports, with nobody listening and with a streaming client.
    constexpr int frames = 200000;
    auto frame_loop = [&] {
        int64_t t0 = base::monotonic_ns();
        for (int i = 0; i < frames; ++i)
            if (ctl::events_listened(hub))
                ctl::event(hub, ctl::Event_Kind::Frame, 0, "\"n\":" + std::to_string(i));
        return (double)(base::monotonic_ns() - t0) / frames;
    };
    double idle_ns = frame_loop();
    localchan::Conn* c = localchan::connect(path);
    (void)ctl::write_frame(*c, "key " + key + "\nevents frame");
    std::string f;
    (void)ctl::read_frame(*c, &f);
    std::atomic<bool> reading{true};
    std::atomic<int64_t> received{0};
    std::thread reader([&] {
        std::string g;
        while (reading && ctl::read_frame(*c, &g)) received++;
    });
    double stream_ns = frame_loop();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    std::printf("event per frame: nobody listening %.1f ns | a client streaming %.1f ns "
                "(+%.1f ns, %.5f%% of a 60 Hz frame; %lld lines reached the client)\n",
                idle_ns, stream_ns, stream_ns - idle_ns, (stream_ns - idle_ns) / 16.67e6 * 100,
                (long long)received.load());
    reading = false;
    localchan::hangup(*c);
    reader.join();
    localchan::free(c);

    {
        std::lock_guard<std::mutex> g(m.lock);
        m.quit = true;
    }
    m.woken.notify_one();
    m.thread.join();
    ctl::server_stop(s);
    localchan::listen_stop(bare);
    bare_thread.join();
    for (int i = 0; i < 300 && bare_loop.running.load() > 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    localchan::listen_free(bare);
    term::terminal_destroy(screen);
    std::system(("rm -rf '" + dir + "'").c_str());
    return 0;
}
