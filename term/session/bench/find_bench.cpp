// Search throughput over a session whose scroll-back holds one million lines (most of them
// spilled to the file), beside `grep -c` over the same text in a file, in the same run: log-like
// lines made here, and this repository's own source files (real text with tabs, which leave
// empty cells) repeated to a million lines. Each search is timed from the request to the last
// batch (the best of three); the text size is what both read.
//   term_find_bench [TEXT]   (only the cases whose name holds TEXT, for profiling one)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>

#include "term/session/bench/bench_text.h"
#include "term/session/session.h"

namespace {

constexpr int64_t lines = 1000000;
const char* only = nullptr; // cases whose name holds this; null: all

double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

struct Result {
    double seconds = 0;
    int64_t total = 0;
};

Result ours(term::Session& s, const std::string& pattern, uint8_t flags) {
    Result best{1e9, 0};
    for (int run = 0; run < 3; ++run) {
        auto t0 = std::chrono::steady_clock::now();
        uint32_t g = term::session_find(s, pattern, flags, term::Find_Slot::View);
        for (;;) {
            term::Find_Out o = term::session_find_take(s, term::Find_Slot::View);
            if (o.ready && o.generation == g && o.done) {
                best.total = o.total;
                break;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
        best.seconds = std::min(best.seconds, seconds_since(t0));
    }
    return best;
}

Result grep_count(const std::string& path, const std::string& args) {
    Result best{1e9, 0};
    for (int run = 0; run < 3; ++run) {
        auto t0 = std::chrono::steady_clock::now();
        long long n = term_bench::grep_count(path, args);
        best.seconds = std::min(best.seconds, seconds_since(t0));
        best.total = n;
    }
    return best;
}

struct Case {
    const char* name;
    std::string pattern;
    uint8_t flags;
    std::string grep_args;
};

// Feeds the text (lines ended by LF) to a session with the split's scroll-back budget, then
// runs every case beside grep over the same text.
bool corpus(const char* title, const std::string& text, std::initializer_list<Case> cases) {
    std::string path = "/tmp/kivo_find_bench.txt";
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f || std::fwrite(text.data(), 1, text.size(), f) != text.size()) {
        std::fprintf(stderr, "find_bench: cannot write %s\n", path.c_str());
        return false;
    }
    std::fclose(f);
    int64_t count = 0;
    term::Session* s = term_bench::session_holding(text, &count);
    double mb = (double)text.size() / 1e6;
    std::printf("search over %lld scroll-back lines of %s (%.1f MB of text, %.1f MB spilled to "
                "the file)\n",
                (long long)count, title, mb,
                (double)term::sb_stats(s->terminal.scrollback).bytes_on_disk / 1e6);
    for (const Case& k : cases) {
        if (only && !std::strstr(k.name, only)) continue;
        Result a = ours(*s, k.pattern, k.flags);
        Result b = grep_count(path, k.grep_args);
        std::printf(
            "  %-40s ours %8.1f MB/s (%lld matches)   grep -c %8.1f MB/s (%lld lines)   ratio %.2f\n",
            k.name, mb / a.seconds, (long long)a.total, mb / b.seconds, (long long)b.total,
            b.seconds / a.seconds);
    }
    term::session_free(s);
    std::remove(path.c_str());
    return true;
}

// The repository's C++ sources, in a fixed order, repeated to `lines` lines.
std::string source_text(int64_t lines) {
    std::vector<std::string> files;
    for (const auto& e : std::filesystem::recursive_directory_iterator(KIVO_SOURCE_DIR)) {
        std::string p = e.path().string();
        if (p.find("/build/") != std::string::npos || p.find("/.git/") != std::string::npos)
            continue;
        if (e.is_regular_file() && (p.ends_with(".cpp") || p.ends_with(".h"))) files.push_back(p);
    }
    std::sort(files.begin(), files.end());
    std::string all;
    for (const std::string& p : files) {
        std::ifstream in(p, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        all += ss.str();
        if (!all.empty() && all.back() != '\n') all += '\n';
    }
    return term_bench::repeat_lines(all, lines);
}

} // namespace

int main(int argc, char** argv) {
    if (argc > 1) only = argv[1];
    // Log-like lines of words, numbers and paths; about one in 50 holds "error".
    std::mt19937 rng(7);
    static const char* words[] = {"build",   "src/main.cpp", "ok",   "linking", "0x7ffd", "test",
                                  "warning", "cache",        "done", "module",  "file",   "value"};
    std::string text;
    text.reserve((size_t)lines * 64);
    for (int64_t i = 0; i < lines; ++i) {
        text += std::to_string(i);
        int n = 4 + (int)(rng() % 8);
        for (int k = 0; k < n; ++k) {
            text += ' ';
            text += rng() % 50 == 0 && k == 2 ? "error" : words[rng() % 12];
        }
        text += '\n';
    }
    bool ok = corpus("log lines", text,
                     {{"literal \"error\", case ignored", "error", 0, "-i -F error"},
                      {"literal \"src/main.cpp\", exact case", "src/main.cpp",
                       term::Find_Match_Case, "-F src/main.cpp"},
                      {"regex \"0x[0-9a-f]+ test\"", "0x[0-9a-f]+ test",
                       term::Find_Use_Regex | term::Find_Match_Case, "-E '0x[0-9a-f]+ test'"}});
    // Patterns without spaces: a tab in the file is blank cells on the screen.
    ok = ok &&
         corpus("this repository's sources", source_text(lines),
                {{"literal \"return\", exact case", "return", term::Find_Match_Case, "-F return"},
                 {"literal \"Session\", case ignored", "Session", 0, "-i -F Session"},
                 {"regex \"[a-z_]+_free\\(\"", "[a-z_]+_free\\(",
                  term::Find_Use_Regex | term::Find_Match_Case, "-E '[a-z_]+_free\\('"}});
    return ok ? 0 : 1;
}
