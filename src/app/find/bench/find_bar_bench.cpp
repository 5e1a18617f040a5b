// The find bar over a split whose scroll-back holds one million lines, beside `grep -c` over the
// same text in a file, in the same run. The text is what other programs made: a long listing of
// this machine's files (`ls -lR /usr`) and the system's C headers, each repeated to a million
// lines. The bar's own work is timed as a frame would do it: the search is asked for, then each
// batch is merged into the bar's state and its status line made; figures are the time to the
// first status with matches in it and to the final "N of M" (the median of three), beside
// grep's time for the same pattern.
//   app_find_bar_bench [TEXT]   (only the cases whose name holds TEXT)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "src/app/find/find_bar.h"
#include "term/session/bench/bench_text.h"
#include "term/session/session.h"
#include "test/support/run.h"

namespace {

constexpr int64_t lines = 1000000;
constexpr double frame_ms = 1000.0 / 60;
const char* only = nullptr;

using Clock = std::chrono::steady_clock;
double ms_since(Clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

std::string program_output(const std::string& command) {
    return kivo_test::run_command(command).out;
}

// The text repeated (whole lines) until it has `lines` lines.
std::string to_lines(const std::string& all) { return term_bench::repeat_lines(all, lines); }

struct Bar_Figures {
    double first_ms = 0, whole_ms = 0;
    std::string status;
};

// One search as the window runs it: asked for, then polled and merged once a "frame" (here as
// often as the finder has news, so the figures are the search's and the merge's, not a frame
// clock's).
Bar_Figures bar_search(term::Session& s, const std::string& pattern, uint8_t options) {
    std::vector<Bar_Figures> runs;
    for (int run = 0; run < 3; ++run) {
        app::Find_State f;
        f.text = pattern;
        f.options = options;
        uint8_t flags = 0;
        if (options & app::Find_Case) flags |= term::Find_Match_Case;
        if (options & app::Find_Regex) flags |= term::Find_Use_Regex;
        Bar_Figures r;
        auto t0 = Clock::now();
        f.search_id = term::session_find(s, f.text, flags, term::Find_Slot::View);
        bool first = false;
        for (;;) {
            term::Find_Out got = term::session_find_take(s, term::Find_Slot::View);
            if (got.ready && app::find_merge_results(f, std::move(got))) {
                app::find_current_pick(f);
                r.status = app::find_status_text(f);
                if (!first && (f.total > 0 || f.done)) {
                    r.first_ms = ms_since(t0);
                    first = true;
                }
                if (f.done) break;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
        r.whole_ms = ms_since(t0);
        runs.push_back(r);
    }
    std::sort(runs.begin(), runs.end(),
              [](const Bar_Figures& a, const Bar_Figures& b) { return a.whole_ms < b.whole_ms; });
    return runs[1];
}

double grep_ms(const std::string& path, const std::string& args, long long* count) {
    std::vector<double> runs;
    for (int run = 0; run < 3; ++run) {
        auto t0 = Clock::now();
        *count = term_bench::grep_count(path, args);
        runs.push_back(ms_since(t0));
    }
    std::sort(runs.begin(), runs.end());
    return runs[1];
}

struct Case {
    const char* name;
    std::string pattern;
    uint8_t options;
    std::string grep_args;
};

bool corpus(const char* title, const std::string& text, std::initializer_list<Case> cases) {
    char dir[] = "/tmp/kivo_find_bar_XXXXXX";
    if (!mkdtemp(dir)) return false;
    std::string path = std::string(dir) + "/text";
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f || std::fwrite(text.data(), 1, text.size(), f) != text.size()) {
        std::fprintf(stderr, "find_bar_bench: cannot write %s\n", path.c_str());
        return false;
    }
    std::fclose(f);
    int64_t count = 0;
    term::Session* s = term_bench::session_holding(text, &count);
    std::printf("find bar over %lld scroll-back lines of %s (%.1f MB)\n", (long long)count, title,
                (double)text.size() / 1e6);
    std::printf("  %-34s %12s %12s %12s %10s %s\n", "pattern", "first (ms)", "whole (ms)",
                "grep -c (ms)", "grep/bar", "status / grep's count");
    for (const Case& k : cases) {
        if (only && !std::strstr(k.name, only)) continue;
        Bar_Figures a = bar_search(*s, k.pattern, k.options);
        long long n = 0;
        double g = grep_ms(path, k.grep_args, &n);
        std::printf("  %-34s %12.2f %12.1f %12.1f %10.2f %s / %lld lines\n", k.name, a.first_ms,
                    a.whole_ms, g, g / a.whole_ms, a.status.c_str(), n);
        std::printf("  %-34s first status within one frame (%.1f ms): %s\n", "", frame_ms,
                    a.first_ms <= frame_ms ? "yes" : "no");
    }
    term::session_free(s);
    std::remove(path.c_str());
    rmdir(dir);
    return true;
}

} // namespace

int main(int argc, char** argv) {
    if (argc > 1) only = argv[1];
    std::string listing = program_output("ls -lR /usr 2>/dev/null");
    std::string headers =
        program_output("find /usr/include -name '*.h' -type f 2>/dev/null | sort | head -4000 | "
                       "xargs cat 2>/dev/null | tr '\\t' ' '");
    if (listing.empty() || headers.empty()) {
        std::fprintf(stderr, "find_bar_bench: no text from ls or find\n");
        return 1;
    }
    bool ok = corpus("`ls -lR /usr`", to_lines(listing),
                     {{"literal \"python\", case ignored", "python", 0, "-i -F python"},
                      {"literal \"Jan  1\", exact case", "Jan  1", app::Find_Case, "-F 'Jan  1'"},
                      {"regex \"lib[a-z]+\\.so\\.[0-9]+\"", "lib[a-z]+\\.so\\.[0-9]+",
                       app::Find_Regex | app::Find_Case, "-E 'lib[a-z]+\\.so\\.[0-9]+'"}});
    // Tabs are blank cells on the screen, so they are spaces in both texts.
    ok = ok && corpus("the system's C headers", to_lines(headers),
                      {{"literal \"define\", exact case", "define", app::Find_Case, "-F define"},
                       {"literal \"xyzzy\" (no match)", "xyzzy", 0, "-i -F xyzzy"},
                       {"regex \"[a-z_]+_t \\*\"", "[a-z_]+_t \\*",
                        app::Find_Regex | app::Find_Case, "-E '[a-z_]+_t \\*'"}});
    return ok ? 0 : 1;
}
