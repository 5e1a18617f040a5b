// The substring finder beside the C library's memmem and std::boyer_moore_horspool_searcher on
// real text (Debian's licences and the plain-text documents under /usr/share/doc, about 8 MiB),
// counting every occurrence of needles from 1 to 32 bytes: words of the text and, for a scan
// that never stops, the same words with a letter changed. Google Benchmark, bytes per second;
// the three searchers of a needle stand on adjacent rows.
#include <algorithm>
#include <benchmark/benchmark.h>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "tools/cmd/kt/lib/finder.h"

namespace {

void add_file(std::string& out, const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    std::string t = ss.str();
    // Plain text only: no NUL in the first kilobyte.
    if (t.find('\0') < std::min<size_t>(t.size(), 1024)) return;
    out += t;
}

const std::string& corpus() {
    static std::string text = [] {
        std::string t;
        std::vector<std::string> names;
        for (const char* dir : {"/usr/share/common-licenses", "/usr/share/doc"}) {
            std::vector<std::string> todo = {dir};
            while (!todo.empty() && t.size() < (8u << 20)) {
                std::string d = todo.back();
                todo.pop_back();
                DIR* dp = opendir(d.c_str());
                if (!dp) continue;
                std::vector<std::string> entries;
                while (dirent* e = readdir(dp))
                    if (e->d_name[0] != '.') entries.push_back(e->d_name);
                closedir(dp);
                std::sort(entries.begin(), entries.end());
                for (const std::string& n : entries) {
                    std::string p = d + "/" + n;
                    DIR* sub = opendir(p.c_str());
                    if (sub) {
                        closedir(sub);
                        todo.push_back(p);
                    } else if (n.find(".gz") == std::string::npos && t.size() < (8u << 20)) {
                        add_file(t, p);
                    }
                }
            }
        }
        return t;
    }();
    return text;
}

// Needles by length: words of the text, or (absent) the same with a byte changed.
std::string needle(size_t len, bool present) {
    static const char* words[] = {"e",
                                  "th",
                                  "that",
                                  "software",
                                  "copyright ",
                                  "distributed in the hope that",
                                  "the implied warranty of merchantab"};
    std::string n;
    for (const char* w : words)
        if (std::strlen(w) >= len) {
            n.assign(w, len);
            break;
        }
    if (n.size() < len) n.resize(len, 'x');
    if (!present) n[len / 2] = '~';
    return n;
}

void run(benchmark::State& state, size_t len, bool present, int method) {
    const std::string& text = corpus();
    std::string n = needle(len, present);
    kt::Finder f = kt::finder_make(n, false);
    std::boyer_moore_horspool_searcher bmh(n.begin(), n.end());
    int64_t count = 0;
    for (auto _ : state) {
        count = 0;
        size_t at = 0;
        for (;;) {
            size_t hit;
            if (method == 0) {
                int64_t h = kt::finder_find(f, text, int64_t(at));
                if (h < 0) break;
                hit = size_t(h);
            } else if (method == 1) {
                const void* h = memmem(text.data() + at, text.size() - at, n.data(), n.size());
                if (!h) break;
                hit = size_t(static_cast<const char*>(h) - text.data());
            } else {
                auto it = std::search(text.begin() + long(at), text.end(), bmh);
                if (it == text.end()) break;
                hit = size_t(it - text.begin());
            }
            count++;
            at = hit + 1;
        }
        benchmark::DoNotOptimize(count);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
    state.counters["hits"] = double(count);
}

void register_all() {
    const char* methods[] = {"finder", "memmem", "bmh"};
    for (size_t len : {1, 2, 4, 8, 16, 32})
        for (bool present : {true, false})
            for (int m = 0; m < 3; m++) {
                std::string name = std::string(present ? "present/" : "absent/") +
                                   std::to_string(len) + "B/" + methods[m];
                benchmark::RegisterBenchmark(name.c_str(),
                                             [=](benchmark::State& s) { run(s, len, present, m); });
            }
}

} // namespace

int main(int argc, char** argv) {
    std::printf("corpus: %zu bytes of real text\n", corpus().size());
    register_all();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
