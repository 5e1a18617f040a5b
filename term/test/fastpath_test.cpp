// The fast paths of the parser (plain-text runs, whole UTF-8 sequences, string data) must leave
// exactly the terminal that feeding every byte through the state machine leaves, over random
// streams cut at random places, and after a reflow of the result.
#include <gtest/gtest.h>

#include <random>

#include "term/test/helpers.h"

using namespace term;
using namespace term_test;

static std::string random_stream(std::mt19937& rng, size_t parts) {
    static const char* seqs[] = {
        "\r\n",      "\n",       "\r",         "\t",          "\b",          "\033[4h",
        "\033[4l",   "\033[?7l", "\033[?7h",   "\033[1;31m",  "\033[0m",     "\033[44m",
        "\033[K",    "\033[2J",  "\033[H",     "\033[5;5H",   "\033[2@",     "\033[P",
        "\033(0",    "\033(B",   "\033N",      "\033)0\x0e",  "\x0f",        "\033[3b",
        "\033[2;6r", "\033[r",   "\033M",      "\033D",       "\033[?1049h", "\033[?1049l",
        "\0337",     "\0338",    "\033]0;t\a", "\033]8;;x\a", "\033]8;;\a",  "\033[1\"q",
        "\033[?2J",  "\033[3S",  "\033[2T",    "\033#8",      "\xe2\x82",    "\xc3",
        "\x9b",      "\033[",    "\033]2;",    "\a",          "\033\\",      "\033P$qm\033\\",
    };
    static const uint32_t cps[] = {0x4E00,  0x301,  0x200D,  0x1F468, 0x1F1E9, 0x1F1EA, 0xE9,
                                   0x1F600, 0xFE0F, 0x1F3FB, 0x2500,  0xAD,    0x1160};
    std::string s;
    for (size_t i = 0; i < parts; ++i) {
        switch (rng() % 6) {
        case 0:
        case 1: {
            size_t n = 1 + rng() % 30;
            for (size_t k = 0; k < n; ++k) s.push_back((char)(0x20 + rng() % 95));
            break;
        }
        case 2: s += u8({cps[rng() % (sizeof cps / sizeof *cps)]}); break;
        case 3: s += seqs[rng() % (sizeof seqs / sizeof *seqs)]; break;
        case 4: s.push_back((char)(rng() % 256)); break;
        default: s += std::string(1 + rng() % 12, (char)('a' + rng() % 26)); break;
        }
    }
    return s;
}

TEST(FastPath, SameAsByteByByte) {
    std::mt19937 rng(2024);
    for (int run = 0; run < 300; ++run) {
        int cols = 1 + (int)(rng() % 40), rows = 1 + (int)(rng() % 8);
        std::string s = random_stream(rng, 20 + rng() % 200);
        auto fast = make_term(cols, rows, 50);
        auto slow = make_term(cols, rows, 50);
        // The fast terminal gets the stream in random slices, as reads would cut it.
        for (size_t at = 0; at < s.size();) {
            size_t n = std::min(s.size() - at, (size_t)(1 + rng() % 64));
            feed(*fast, std::string_view(s).substr(at, n));
            at += n;
        }
        feed_bytewise(*slow, s);
        ASSERT_EQ(state_of(*fast), state_of(*slow)) << "run " << run << " input " << hex(s);
        ASSERT_EQ(check_invariants(*fast), "") << hex(s);
        int nc = 1 + (int)(rng() % 40), nr = 1 + (int)(rng() % 8);
        terminal_resize(*fast, nc, nr, 0, 0);
        terminal_resize(*slow, nc, nr, 0, 0);
        ASSERT_EQ(state_of(*fast), state_of(*slow))
            << "after resize, run " << run << " input " << hex(s);
        ASSERT_EQ(check_invariants(*fast), "");
    }
}
