// `last` and `errors` on a split whose last command printed 100,000 lines, beside `tail -n`
// of the same text in the same run: the output of a real program (`seq 1 100000`, and a
// compiler-like log of errors and warnings) is fed through the terminal model with a
// scroll-back that holds it all, then the report's work is timed (reading the block's rows,
// cutting the output to its line limit, finding the problems) against `tail -n 400` of the
// same text in a file. Peak memory is the process's growth while the reports are made.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/resource.h>
#include <unistd.h>

#include "base/clock.h"
#include "src/app/ctl/blocks.h"
#include "term/linemark.h"
#include "term/select.h"
#include "term/terminal.h"

namespace {

constexpr int64_t rows = 100'000;
constexpr int rounds = 5;

std::string program_output(const std::string& command) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (!p) return out;
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
    return out;
}

long peak_kb() {
    struct rusage u {};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

double tail_ms(const std::string& file) {
    double best = 1e18;
    for (int i = 0; i < rounds; ++i) {
        int64_t t0 = base::monotonic_ns();
        std::string out = program_output("tail -n 400 " + file);
        best = std::min(best, (double)(base::monotonic_ns() - t0) / 1e6);
        if (out.empty()) std::printf("  (tail gave nothing)\n");
    }
    return best;
}

void run(const char* what, const std::string& text, const std::string& dir) {
    std::string file = dir + "/out.txt";
    FILE* f = std::fopen(file.c_str(), "wb");
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
    term::Terminal t;
    term::terminal_init(t, 120, 40, rows + 100);
    std::string crlf;
    for (char c : text) {
        if (c == '\n') crlf += '\r';
        crlf += c;
    }
    term::parse_bytes(t, crlf);
    long before = peak_kb();
    double last_best = 1e18, errors_best = 1e18;
    size_t problems = 0;
    for (int i = 0; i < rounds; ++i) {
        int64_t t0 = base::monotonic_ns();
        // `last`: the block's rows (at most 20,000 are read), cut to 400 lines.
        std::string block = term::tail_text(t, 20'000);
        int64_t lines = 0;
        bool cut = false;
        std::string shown = app::output_trim(block, 400, &lines, &cut);
        last_best = std::min(last_best, (double)(base::monotonic_ns() - t0) / 1e6);
        // `errors`: every line classified, places looked for on the marked ones.
        t0 = base::monotonic_ns();
        static const term::Mark_Words builtin;
        problems = 0;
        size_t at = 0;
        while (at < block.size()) {
            size_t nl = block.find('\n', at);
            if (nl == std::string::npos) nl = block.size();
            std::string_view line(block.data() + at, nl - at);
            if (term::mark_classify_line(line, builtin) != term::Mark_None) {
                (void)app::problem_place(line);
                ++problems;
            }
            at = nl + 1;
        }
        errors_best = std::min(errors_best, (double)(base::monotonic_ns() - t0) / 1e6);
    }
    double ref = tail_ms(file);
    std::printf("%-22s last %7.2f ms (%.2fx tail -n 400's %.2f ms) | errors %7.2f ms (%.2fx; %zu "
                "marked lines) | memory +%ld KiB\n",
                what, last_best, last_best / ref, ref, errors_best, errors_best / ref, problems,
                peak_kb() - before);
    term::terminal_destroy(t);
}

} // namespace

int main() {
    char tmpl[] = "/tmp/kivo-last-bench-XXXXXX";
    std::string dir = mkdtemp(tmpl);
    std::printf("last and errors on %lld lines of output, best of %d (reference: tail -n 400 of "
                "the same text, a process started each time)\n",
                (long long)rows, rounds);
    run("seq 1 100000", program_output("seq 1 100000"), dir);
    run("compiler log",
        program_output("for i in $(seq 1 25000); do echo \"src/m$i.c:$i:5: error: "
                       "bad thing\"; echo \"  note: here\"; echo \"src/w$i.c:3:1: "
                       "warning: unused\"; echo ok; done"),
        dir);
    std::system(("rm -rf '" + dir + "'").c_str());
    return 0;
}
