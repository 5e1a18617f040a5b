// Parse throughput of the terminal core beside libvterm, fed the same generated streams in the
// same process: plain ASCII, CJK, emoji, true-colour SGR, scroll-region and full-screen
// redraws. Both sides keep the lines that scroll off (ours in the scroll-back store, libvterm's
// through its push-line callback into a ring of copies) and both drop the answers they queue.
// Prints MB/s of each and the ratio (ours / libvterm; above 1 means faster). Then the ASCII
// stream into the scroll-back a split gets by default (a million lines in 32 MiB), while it
// fills with fresh blocks, beside the short one that reuses its blocks.
//   term_parse_bench [STREAM...]   (all streams when none is named; "ascii-default" for the
//                                   last row)
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

extern "C" {
#include <vterm.h>
}

#include "base/utf8.h"
#include "term/terminal.h"

namespace {

constexpr int cols = 80, rows = 24;
constexpr size_t stream_bytes = 4 << 20;
constexpr size_t slice = 16384; // what a session hands the parser at a time
constexpr int history = 10000;

std::string words(std::mt19937& rng, size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        size_t len = 1 + rng() % 9;
        for (size_t k = 0; k < len; ++k) s.push_back((char)('a' + rng() % 26));
        s.push_back(' ');
    }
    return s;
}

std::string gen_ascii(std::mt19937& rng) {
    std::string s;
    while (s.size() < stream_bytes) {
        std::string line = words(rng, 3 + rng() % 16);
        s += line + "\r\n";
    }
    return s;
}

std::string gen_cjk(std::mt19937& rng) {
    std::string s;
    while (s.size() < stream_bytes) {
        size_t n = 5 + rng() % 40;
        for (size_t i = 0; i < n; ++i) {
            if (rng() % 8 == 0) s.push_back(' ');
            else base::utf8_append(s, 0x4E00 + rng() % 0x5000);
        }
        s += "\r\n";
    }
    return s;
}

std::string gen_emoji(std::mt19937& rng) {
    static const std::vector<std::vector<uint32_t>> seqs = {
        {0x1F600},
        {0x1F680},
        {0x2764, 0xFE0F},
        {0x1F44D, 0x1F3FD},
        {0x1F1E9, 0x1F1EA},
        {0x1F468, 0x200D, 0x1F469, 0x200D, 0x1F467},
        {0x1F3F3, 0xFE0F, 0x200D, 0x1F308},
        {0x2705},
        {0x1F525},
        {0x1F389}};
    std::string s;
    while (s.size() < stream_bytes) {
        size_t n = 3 + rng() % 20;
        for (size_t i = 0; i < n; ++i) {
            for (uint32_t cp : seqs[rng() % seqs.size()]) base::utf8_append(s, cp);
            if (rng() % 3 == 0) s += words(rng, 1);
        }
        s += "\r\n";
    }
    return s;
}

std::string gen_sgr(std::mt19937& rng) {
    std::string s;
    char buf[64];
    while (s.size() < stream_bytes) {
        size_t n = 3 + rng() % 10;
        for (size_t i = 0; i < n; ++i) {
            std::snprintf(buf, sizeof buf, "\033[38;2;%u;%u;%um", (unsigned)(rng() % 256),
                          (unsigned)(rng() % 256), (unsigned)(rng() % 256));
            s += buf;
            if (rng() % 2) {
                std::snprintf(buf, sizeof buf, "\033[48;2;%u;%u;%u;1m", (unsigned)(rng() % 256),
                              (unsigned)(rng() % 256), (unsigned)(rng() % 256));
                s += buf;
            }
            s += words(rng, 1);
            s += "\033[0m";
        }
        s += "\r\n";
    }
    return s;
}

// A pager or multiplexer: a scroll region with a status line below it.
std::string gen_region(std::mt19937& rng) {
    std::string s = "\033[1;22r";
    char buf[64];
    int status = 0;
    while (s.size() < stream_bytes) {
        s += "\033[22;1H\033[K" + words(rng, 2 + rng() % 10) + "\n";
        if (rng() % 4 == 0) {
            std::snprintf(buf, sizeof buf, "\0337\033[24;1H\033[7m status %d \033[0m\033[K\0338",
                          status++);
            s += buf;
        }
        if (rng() % 16 == 0) s += "\033[5;1H\033[3L\033[10;1H\033[2M";
    }
    return s;
}

// An editor or monitor repainting the whole screen in colour.
std::string gen_full(std::mt19937& rng) {
    std::string s = "\033[?1049h";
    char buf[64];
    while (s.size() < stream_bytes) {
        s += "\033[H";
        for (int r = 0; r < rows; ++r) {
            std::snprintf(buf, sizeof buf, "\033[%d;1H\033[3%um%4d \033[0m", r + 1,
                          (unsigned)(rng() % 8), r);
            s += buf;
            std::string line = words(rng, 4 + rng() % 8);
            if (line.size() > 70) line.resize(70);
            s += line + "\033[K";
        }
    }
    return s;
}

struct Ours {
    std::unique_ptr<term::Terminal> t;
    Ours() : t(std::make_unique<term::Terminal>()) { term::terminal_init(*t, cols, rows, history); }
    Ours(int64_t lines, int64_t budget) : t(std::make_unique<term::Terminal>()) {
        term::terminal_init(*t, cols, rows, lines);
        term::sb_set_limits(t->scrollback, lines, budget);
    }
    ~Ours() { term::terminal_destroy(*t); }
    void feed(const std::string& s) {
        const uint8_t* p = reinterpret_cast<const uint8_t*>(s.data());
        for (size_t at = 0; at < s.size(); at += slice) {
            term::parse_bytes(*t, p + at, std::min(slice, s.size() - at));
            t->outbox.replies.clear();
        }
    }
};

// The scroll-back a split has by default: unlimited lines (a million) in 32 MiB of memory,
// older blocks spilled to a file. Every pass adds fresh blocks until the budget is full.
struct Ours_Default : Ours {
    Ours_Default() : Ours(1000000, 32 << 20) {}
};

struct Theirs {
    VTerm* vt;
    VTermScreen* screen;
    std::vector<VTermScreenCell> ring;
    size_t next = 0;

    static int push(int n, const VTermScreenCell* cells, void* user) {
        auto* self = static_cast<Theirs*>(user);
        size_t m = (size_t)std::min(n, cols);
        std::memcpy(&self->ring[(self->next % history) * cols], cells, m * sizeof(VTermScreenCell));
        self->next++;
        return 1;
    }
    static void output(const char*, size_t, void*) {}

    Theirs() : ring((size_t)history * cols) {
        vt = vterm_new(rows, cols);
        vterm_set_utf8(vt, 1);
        vterm_output_set_callback(vt, output, this);
        screen = vterm_obtain_screen(vt);
        static VTermScreenCallbacks cb = {};
        cb.sb_pushline = push;
        vterm_screen_set_callbacks(screen, &cb, this);
        vterm_screen_enable_altscreen(screen, 1);
        vterm_screen_reset(screen, 1);
    }
    ~Theirs() { vterm_free(vt); }
    void feed(const std::string& s) {
        for (size_t at = 0; at < s.size(); at += slice)
            vterm_input_write(vt, s.data() + at, std::min(slice, s.size() - at));
    }
};

template <class T>
double best_mbps(const std::string& s) {
    T side;
    side.feed(s); // warm up: caches, tables, the scroll-back at its steady size
    double best = 0;
    for (int pass = 0; pass < 5; ++pass) {
        auto t0 = std::chrono::steady_clock::now();
        side.feed(s);
        double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        best = std::max(best, (double)s.size() / secs / 1e6);
    }
    return best;
}

} // namespace

int main(int argc, char** argv) {
    std::mt19937 rng(1);
    struct Stream {
        const char* name;
        std::string bytes;
    } streams[] = {
        {"ascii", gen_ascii(rng)},          {"cjk", gen_cjk(rng)},
        {"emoji", gen_emoji(rng)},          {"sgr-truecolor", gen_sgr(rng)},
        {"scroll-region", gen_region(rng)}, {"full-redraw", gen_full(rng)},
    };
    std::printf("terminal parse throughput, %dx%d, %zu-byte slices, best of 5 passes over ~4 MB\n",
                cols, rows, slice);
    std::printf("%-16s %12s %12s %8s\n", "stream", "kivo MB/s", "libvterm MB/s", "ratio");
    int slower = 0;
    for (auto& st : streams) {
        // Names on the command line pick streams (for profiling one of them).
        bool picked = argc < 2;
        for (int a = 1; a < argc; ++a) picked |= std::strcmp(argv[a], st.name) == 0;
        if (!picked) continue;
        double ours = best_mbps<Ours>(st.bytes);
        double theirs = best_mbps<Theirs>(st.bytes);
        std::printf("%-16s %12.1f %12.1f %7.2fx\n", st.name, ours, theirs, ours / theirs);
        if (ours < theirs) ++slower;
    }
    // The same ASCII stream into the default scroll-back, while it fills, beside the short one.
    for (auto& st : streams) {
        if (std::strcmp(st.name, "ascii") != 0) continue;
        bool picked = argc < 2;
        for (int a = 1; a < argc; ++a) picked |= std::strcmp(argv[a], "ascii-default") == 0;
        if (!picked) continue;
        double filling = best_mbps<Ours_Default>(st.bytes);
        double short_sb = best_mbps<Ours>(st.bytes);
        std::printf("ascii into the default scroll-back (a million lines, 32 MiB) while it fills: "
                    "%.1f MB/s, with %d lines: %.1f MB/s, ratio %.2f\n",
                    filling, history, short_sb, filling / short_sb);
    }
    if (slower) std::printf("slower than libvterm on %d stream(s)\n", slower);
    return 0;
}
