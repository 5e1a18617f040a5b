// term_feed: feeds bytes (a file, or standard input) to a terminal of a given size and prints
// the answers the terminal queued, as hexadecimal on the first line, then the screen as UTF-8,
// one row per line with trailing blanks trimmed. --scrollback prints the kept lines first.
// A test tool for the terminal core; used by tests, the fuzz corpus and benchmarks.
//   term_feed [--cols N] [--rows N] [--scrollback] [FILE]
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "term/terminal.h"

static int usage() {
    std::fprintf(stderr, "usage: term_feed [--cols N] [--rows N] [--scrollback] [FILE]\n");
    return 2;
}

static bool parse_size(const char* s, long long* out) {
    char* end;
    errno = 0;
    long long v = std::strtoll(s, &end, 10);
    if (errno || *end || v < 1 || v > 10000) return false;
    *out = v;
    return true;
}

int main(int argc, char** argv) {
    long long cols = 80, rows = 24;
    bool scrollback = false;
    const char* path = nullptr;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if ((a == "--cols" || a == "--rows") && i + 1 < argc) {
            if (!parse_size(argv[++i], a == "--cols" ? &cols : &rows)) {
                std::fprintf(stderr, "term_feed: %s wants a number from 1 to 10000\n", a.c_str());
                return 2;
            }
        } else if (a == "--scrollback") {
            scrollback = true;
        } else if (!a.empty() && a[0] == '-' && a != "-") {
            return usage();
        } else if (!path) {
            path = argv[i];
        } else {
            return usage();
        }
    }
    FILE* in = stdin;
    if (path && std::strcmp(path, "-") != 0) {
        in = std::fopen(path, "rb");
        if (!in) {
            std::fprintf(stderr, "term_feed: %s: %s\n", path, std::strerror(errno));
            return 1;
        }
    }
    auto t = std::make_unique<term::Terminal>();
    term::terminal_init(*t, cols, rows, 1000000);
    std::string replies;
    // Slices as the session feeds them; answers are collected after each.
    static uint8_t buf[16384];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, in)) > 0) {
        term::parse_bytes(*t, buf, n);
        replies += t->outbox.replies;
        t->outbox.replies.clear();
    }
    bool read_failed = std::ferror(in);
    if (in != stdin) std::fclose(in);
    if (read_failed) {
        std::fprintf(stderr, "term_feed: read error\n");
        return 1;
    }
    std::string out;
    static const char hex[] = "0123456789abcdef";
    for (unsigned char c : replies) {
        out.push_back(hex[c >> 4]);
        out.push_back(hex[c & 15]);
    }
    out.push_back('\n');
    if (scrollback) out += term::dump_scrollback(*t);
    out += term::dump_screen(*t);
    std::fwrite(out.data(), 1, out.size(), stdout);
    term::terminal_destroy(*t);
    return std::fflush(stdout) == 0 ? 0 : 1;
}
