// The headless bench: /bin/cat of a file through a pseudo-terminal and the parser, timed from
// the start to the program's end. Covered by src/app/program/test/kivoterm_test.cpp.
#include "src/app/program/bench_headless.h"

#include <atomic>
#include <cstdio>
#include <ctime>

#include "base/clock.h"
#include "term/session/session.h"

namespace app {

namespace {

// The bench gives up on a program that has not ended by then.
constexpr int64_t headless_limit_ns = 30'000'000'000;

void flag_raise(void* user, int64_t) { static_cast<std::atomic<uint8_t>*>(user)->exchange(1); }

} // namespace

int bench_headless_run(const std::string& file) {
    std::atomic<uint8_t> ended{0};
    term::Session_Config c;
    c.program = "/bin/cat";
    c.args = {file};
    c.on_exit = flag_raise;
    c.user = &ended;
    const int64_t start = base::monotonic_ns();
    term::Start_Result r = term::session_start(c);
    if (!r.session) {
        std::fprintf(stderr, "kivoterm: %s\n", r.error.c_str());
        return 0;
    }
    const timespec ms = {0, 1'000'000};
    while (!ended.load() && base::monotonic_ns() - start < headless_limit_ns)
        nanosleep(&ms, nullptr);
    const double seconds = (double)(base::monotonic_ns() - start) / 1e9;
    if (ended.load())
        std::printf("headless: %.2f s, %lld reads, %.1f MB\n", seconds,
                    (long long)r.session->stats.chunks.load(),
                    (double)r.session->stats.bytes.load() / 1e6);
    else std::printf("headless: > 30 s\n");
    std::fflush(stdout);
    term::session_close(r.session, true);
    return 0;
}

} // namespace app
