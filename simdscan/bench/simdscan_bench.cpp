// The byte scanner beside the calls zerk's text built-ins made before it (glibc's memmem for
// find, contains and split, std::string_view::find for lines), on the same generated texts in
// the same run: a word near the end of 1 MB of prose, a word that isn't there, the pieces of a
// CSV text split at ", ", 1 MB of lines, and many searches in texts of 60 bytes, as scripts
// make them. Each row: the median of five alternating runs, in GB/s, and the ratio.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "simdscan/simdscan.h"

namespace {

// Words of prose from a fixed seed: every build and run searches the same text.
std::string prose(size_t bytes, uint32_t seed) {
    static const char* const words[] = {"the",   "of",     "and",   "text",  "line",  "a",
                                        "scan",  "bytes",  "to",    "in",    "quick", "brown",
                                        "fox",   "jumps",  "over",  "lazy",  "dog",   "script",
                                        "value", "server", "found", "never", "which", "there"};
    std::string s;
    s.reserve(bytes + 16);
    uint32_t x = seed;
    while (s.size() < bytes) {
        x = x * 1664525u + 1013904223u;
        s += words[(x >> 16) % (sizeof words / sizeof *words)];
        s += (x >> 8) % 11 == 0 ? ". " : " ";
    }
    s.resize(bytes);
    return s;
}

double seconds_now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

volatile int64_t g_sink;

// Runs f (which scans `bytes` bytes a call) for about a fifth of a second; GB/s.
template <class F>
double rate(size_t bytes, F f) {
    int64_t calls = 0, sum = 0;
    double start = seconds_now(), now = start;
    while (now - start < 0.2) {
        for (int i = 0; i < 16; ++i) sum += f();
        calls += 16;
        now = seconds_now();
    }
    g_sink = sum;
    return double(bytes) * double(calls) / (now - start) / 1e9;
}

// memmem's answer as the built-ins took it: the offset, or -1.
int64_t by_memmem(std::string_view hay, std::string_view needle, size_t from) {
    const void* p = memmem(hay.data() + from, hay.size() - from, needle.data(), needle.size());
    return p ? static_cast<const char*>(p) - hay.data() : -1;
}

// Pieces of a split, counted.
template <class Find>
int64_t pieces(std::string_view s, std::string_view sep, Find find) {
    int64_t n = 1;
    for (int64_t at = find(s, sep, 0); at >= 0; at = find(s, sep, size_t(at) + sep.size())) ++n;
    return n;
}

struct Row {
    const char* what;
    size_t bytes;
    int64_t (*ours)(const std::vector<std::string>&);
    int64_t (*before)(const std::vector<std::string>&);
    std::vector<std::string> texts;
};

void print_row(const Row& r) {
    double ours[5], before[5];
    for (int i = 0; i < 5; ++i) {
        ours[i] = rate(r.bytes, [&] { return r.ours(r.texts); });
        before[i] = rate(r.bytes, [&] { return r.before(r.texts); });
    }
    std::sort(ours, ours + 5);
    std::sort(before, before + 5);
    std::printf("%-46s %9.2f %9.2f %7.2f\n", r.what, ours[2], before[2], ours[2] / before[2]);
}

const char* variant_name(simdscan::Variant v) {
    switch (v) {
    case simdscan::Variant::Avx512: return "AVX-512";
    case simdscan::Variant::Avx2: return "AVX2";
    case simdscan::Variant::Sse2: return "SSE2";
    default: return "portable";
    }
}

} // namespace

int main() {
    simdscan::choose();
    std::printf("byte scanner (%s) beside memmem and string_view::find, GB/s\n",
                variant_name(simdscan::chosen()));
    std::printf("%-46s %9s %9s %7s\n", "search", "scanner", "before", "ratio");
    const std::string mb = prose(1 << 20, 7);
    std::string near_end = mb;
    near_end.replace(near_end.size() - 100, 9, "quixotism");
    std::string csv;
    for (uint32_t i = 0; csv.size() < (1 << 20); ++i)
        csv += std::to_string(i * 7919u % 100000) + ", " + prose(12, i) + ", ";
    std::string lined = mb;
    for (size_t i = 0, step = 23; i < lined.size(); i += step, step = 23 + (i * 31) % 50)
        lined[i] = '\n';
    std::vector<std::string> short_texts;
    for (uint32_t i = 0; i < 4096; ++i) short_texts.push_back(prose(60, i + 1));

    std::vector<Row> rows = {
        {"find a word 100 bytes before the end of 1 MB",
         near_end.size(),
         [](const std::vector<std::string>& t) { return simdscan::index(t[0], "quixotism", 0); },
         [](const std::vector<std::string>& t) { return by_memmem(t[0], "quixotism", 0); },
         {near_end}},
        {"contains: a word that isn't there, 1 MB",
         mb.size(),
         [](const std::vector<std::string>& t) { return simdscan::index(t[0], "zebra", 0); },
         [](const std::vector<std::string>& t) { return by_memmem(t[0], "zebra", 0); },
         {mb}},
        {"split a CSV text of 1 MB at \", \"",
         csv.size(),
         [](const std::vector<std::string>& t) {
             return pieces(t[0], ", ", [](std::string_view h, std::string_view n, size_t f) {
                 return simdscan::index(h, n, int64_t(f));
             });
         },
         [](const std::vector<std::string>& t) { return pieces(t[0], ", ", by_memmem); },
         {csv}},
        {"lines of 1 MB (23 to 72 bytes a line)",
         lined.size(),
         [](const std::vector<std::string>& t) {
             int64_t n = 0;
             std::string_view s = t[0];
             for (int64_t b = 0; b < int64_t(s.size()); ++n)
                 b = simdscan::index_any3(s, b, '\n', '\n', '\n') + 1;
             return n;
         },
         [](const std::vector<std::string>& t) {
             int64_t n = 0;
             std::string_view s = t[0];
             for (size_t b = 0; b < s.size(); ++n) {
                 size_t e = s.find('\n', b);
                 b = e == std::string_view::npos ? s.size() : e + 1;
             }
             return n;
         },
         {lined}},
        {"find \"fox\" in 4,096 texts of 60 bytes", 4096 * 60,
         [](const std::vector<std::string>& t) {
             int64_t n = 0;
             for (const std::string& s : t) n += simdscan::index(s, "fox", 0);
             return n;
         },
         [](const std::vector<std::string>& t) {
             int64_t n = 0;
             for (const std::string& s : t) n += by_memmem(s, "fox", 0);
             return n;
         },
         short_texts},
    };
    for (const Row& r : rows) {
        if (r.ours(r.texts) != r.before(r.texts)) {
            std::printf("%s: the searches disagree\n", r.what);
            return 1;
        }
        print_row(r);
    }
    return 0;
}
