// Fuzz target over the byte parser and everything it drives. The input is cut into chunks;
// each chunk is fed (or, when its header asks, the terminal is resized first) and the model's
// invariants are checked after every chunk.
//   byte 0, 1: columns and rows (1..64 and 1..32)
//   then chunks: header byte h, then (h & 0x3F) + 1 bytes of program output;
//   h & 0x80: resize first to (next byte % 70 + 1) x (next byte % 34 + 1)
//   h & 0x40: take the answers, as the session does after each slice
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "term/terminal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    auto t = std::make_unique<term::Terminal>();
    term::terminal_init(*t, 1 + data[0] % 64, 1 + data[1] % 32, 200);
    // A small budget so spilling and reading back are exercised too.
    term::sb_set_limits(t->scrollback, 200, 4096);
    size_t i = 2;
    while (i < size) {
        uint8_t h = data[i++];
        if ((h & 0x80) && i + 2 <= size) {
            term::terminal_resize(*t, data[i] % 70 + 1, data[i + 1] % 34 + 1, 8, 16);
            i += 2;
        }
        size_t n = (size_t)(h & 0x3F) + 1;
        if (n > size - i) n = size - i;
        term::parse_bytes(*t, data + i, n);
        i += n;
        if (h & 0x40) t->outbox.replies.clear();
        std::string bad = term::check_invariants(*t);
        if (!bad.empty()) {
            std::fprintf(stderr, "invariant broken: %s\n", bad.c_str());
            std::abort();
        }
    }
    term::dump_screen(*t);
    term::dump_scrollback(*t);
    term::terminal_destroy(*t);
    return 0;
}
