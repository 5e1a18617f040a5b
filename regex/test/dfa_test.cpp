// The lazy DFA and its scans: start states, lazily resolved assertions, line mode, the fast
// walk and its hand-over on badly shaped UTF-8, and a full cache being emptied mid-walk.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "regex/dfa.h"
#include "regex/exec.h"
#include "regex/regex.h"
#include "regex/test/helpers.h"

using namespace regex;
using regex_test::Compiled_Rx;
using regex_test::opts;

namespace {

const uint8_t* u8(std::string_view s) { return reinterpret_cast<const uint8_t*>(s.data()); }

TEST(Dfa, EmptyMatchStartStates) {
    Compiled_Rx rx("a*");
    Dfa* scan = dfa_new(rx.c.regex, Dfa_Mode::Scan, base::heap_allocator());
    Dfa* anchored = dfa_new(rx.c.regex, Dfa_Mode::Anchored, base::heap_allocator());
    EXPECT_EQ(dfa_start(scan, CK::Edge), scan->always);
    Dfa_State* s = dfa_start(anchored, CK::Edge);
    ASSERT_NE(s, anchored->always);
    EXPECT_TRUE(s->accept);
    dfa_destroy(scan);
    dfa_destroy(anchored);
    Scan_Result r = dfa_scan(rx.m, u8("bbb"), 3, 1);
    EXPECT_TRUE(r.found);
    EXPECT_EQ(r.pos, 1);
}

TEST(Dfa, AssertionResolvedAtTheEnd) {
    Compiled_Rx rx("a$");
    Dfa* d = dfa_new(rx.c.regex, Dfa_Mode::Scan, base::heap_allocator());
    Dfa_State* s = dfa_step(d, dfa_start(d, CK::Edge), 'a');
    ASSERT_NE(s, d->always);
    EXPECT_FALSE(s->accept);
    EXPECT_TRUE(dfa_state_accepts(d, s));
    dfa_destroy(d);
}

TEST(Dfa, WordBoundaryDecidedByTheNextCharacter) {
    Compiled_Rx rx("\\bfoo\\b");
    Dfa* d = dfa_new(rx.c.regex, Dfa_Mode::Scan, base::heap_allocator());
    Dfa_State* s = dfa_start(d, CK::Edge);
    for (char c : std::string("foo")) s = dfa_step(d, s, c);
    EXPECT_NE(s, d->always);
    EXPECT_EQ(dfa_step(d, s, ' '), d->always);
    dfa_destroy(d);
    Longest_Result r = dfa_longest(rx.m, u8("foo bar"), 7, 0);
    EXPECT_TRUE(r.found);
    EXPECT_EQ(r.end, 3);
}

TEST(Dfa, AnchoredLongest) {
    const std::tuple<const char*, const char*, int64_t> cases[] = {
        {"a|ab", "abc", 2},      {"a*", "bbb", 0}, {"b", "abc", -1},
        {"(?:ab)+", "ababa", 4}, {"x$", "x", 1},
    };
    for (const auto& [pattern, text, end] : cases) {
        SCOPED_TRACE(pattern);
        Compiled_Rx rx(pattern, opts(0, Longest));
        Longest_Result r = dfa_longest(rx.m, u8(text), int64_t(strlen(text)), 0);
        EXPECT_EQ(r.found ? r.end : -1, end);
    }
}

TEST(Dfa, LineStartKinds) {
    // Perl ^ with m does not hold at the very end after a newline; POSIX ^ with m does.
    Compiled_Rx perl("^", opts(0, Multiline));
    Compiled_Rx posix("^", opts(2, Multiline));
    Scan_Result a = dfa_scan(perl.m, u8("a\n"), 2, 2);
    Scan_Result b = dfa_scan(posix.m, u8("a\n"), 2, 2);
    EXPECT_FALSE(a.found);
    EXPECT_TRUE(b.found);
    Compiled_Rx mid("^b", opts(0, Multiline));
    EXPECT_TRUE(is_match(mid.m, "a\nb"));
}

TEST(Dfa, LineMode) {
    Compiled_Rx rx("[xy]$");
    Line l = find_line(rx.m, "ax\nb", 0);
    EXPECT_TRUE(l.found);
    EXPECT_EQ(l.start, 0);
    EXPECT_EQ(l.end, 2);
    ASSERT_NE(rx.m.line_dfa, nullptr);
    Dfa* d = rx.m.line_dfa;
    Dfa_State* s = dfa_step(d, dfa_start(d, CK::Edge), 'x');
    EXPECT_EQ(dfa_step(d, s, '\n'), d->always);
}

// ASCII-only programs share one transition for every non-ASCII character; others decode.
TEST(Dfa, NonAsciiTransitions) {
    Compiled_Rx ascii("a.b");
    ASSERT_TRUE(ascii.c.regex->auto_ascii);
    EXPECT_TRUE(is_match(ascii.m, std::string(200, 'z') + "a\xC3\xA9"
                                                          "b"));
    Dfa* d = ascii.m.scan_dfa;
    ASSERT_NE(d, nullptr);
    Dfa_State* s = dfa_step(d, dfa_start(d, CK::Edge), 'a');
    Dfa_Move m1 = dfa_move(d, s, u8("\xC3\xA9"), 2, 0);
    EXPECT_EQ(m1.width, 2);
    EXPECT_EQ(s->next[0xC3], m1.state);
    EXPECT_EQ(m1.state->next[0xA9], m1.state); // continuation bytes stay in place

    Compiled_Rx wide("a[\xC3\xA9]b");
    ASSERT_FALSE(wide.c.regex->auto_ascii);
    EXPECT_TRUE(is_match(wide.m, std::string(200, 'z') + "a\xC3\xA9"
                                                         "b"));
    EXPECT_FALSE(is_match(wide.m, std::string(200, 'z') + "a\xC3\xA8"
                                                          "b"));

    Compiled_Rx bytes("\\xE9", opts(0, Bytes));
    EXPECT_TRUE(is_match(bytes.m, std::string(200, 'z') + "\xE9"));
}

// Text that is not UTF-8: the fast walk hands over to the general walk, and every engine
// reads one invalid byte as one character (overlong forms and surrogates included).
TEST(Dfa, InvalidUtf8HandOver) {
    const std::tuple<const char*, std::string, bool> cases[] = {
        {"a.b",
         "a\x80"
         "b",
         true},
        {"a.b",
         "a\xC0\x80"
         "b",
         false},
        {"a..b",
         "a\xC0\x80"
         "b",
         true},
        {"a..b",
         "a\xED\xA0\x80"
         "b",
         false},
        {"a...b",
         "a\xED\xA0\x80"
         "b",
         true},
        {"ab.", "ab\xE2\x82", true},
        {"ab..", "ab\xE2\x82", true},
        {"ab...", "ab\xE2\x82", false},
        {"a.b",
         "a\xE2\x82\xAC"
         "b",
         true},
        {"a..b",
         "a\xE2\x82\xAC"
         "b",
         false},
    };
    for (const auto& [pattern, text, want] : cases) {
        SCOPED_TRACE(pattern);
        Compiled_Rx rx(pattern);
        ASSERT_TRUE(rx.c.regex->auto_ascii);
        EXPECT_EQ(is_match(rx.m, text), want);
        EXPECT_EQ(is_match(rx.m, std::string(600, 'z') + text), want);
        EXPECT_EQ(rx.find(text) != "none", want);
    }
}

// (a|b)*a(a|b){14}c needs far more states than the cache holds on random text: the cache is
// emptied again and again, each time at its state limit (a step adds one state, the start states
// come without a check), while the walk goes on with the right answer.
TEST(Dfa, FullCacheIsEmptied) {
    std::mt19937 rng(7);
    std::string text;
    for (int i = 0; i < 40000; i++) text += (rng() & 1) ? 'a' : 'b';
    Compiled_Rx rx("(a|b)*a(a|b){14}c");
    for (int trial = 0; trial < 2; trial++) {
        std::string t = text;
        size_t c_at = t.size() - 100 - size_t(trial);
        t[c_at] = 'c';
        bool want = t[c_at - 15] == 'a';
        Scan_Result r = dfa_scan(rx.m, u8(t), int64_t(t.size()), 0);
        EXPECT_EQ(r.found, want);
        if (want) { EXPECT_EQ(r.pos, int64_t(c_at + 1)); }
        EXPECT_LE(rx.m.scan_dfa->bytes_used, dfa_max_bytes + (int64_t(64) << 10));
        EXPECT_LE(rx.m.scan_dfa->states.len, dfa_max_states + 5);
        EXPECT_GT(rx.m.scan_dfa->trims, 0);
    }
}

// States of a big program hold hundreds of instructions each: the cache is emptied by its
// byte budget after a few of them, so memory stays bounded.
TEST(Dfa, CacheBytesAreBounded) {
    Compiled_Rx rx("a[ab]{999}c");
    ASSERT_NE(rx.c.regex->auto_prog, nullptr);
    std::mt19937 rng(3);
    std::string text;
    for (int i = 0; i < 12000; i++) text += (rng() & 1) ? 'a' : 'b';
    Scan_Result r = dfa_scan(rx.m, u8(text), int64_t(text.size()), 0);
    EXPECT_FALSE(r.found);
    Dfa* d = rx.m.scan_dfa;
    EXPECT_GT(d->trims, 0);
    EXPECT_LE(d->bytes_used, dfa_max_bytes + (int64_t(64) << 10));
}

// The same kind of pattern with no group to fill: the leftmost-match automaton keeps lists in
// order of preference, which multiply its states further; when its cache is emptied too often
// the search goes back to trying starts one by one, and the answer stays the same.
TEST(Dfa, LeftmostHandsOverWhenItsCacheThrashes) {
    std::mt19937 rng(5);
    std::string text;
    for (int i = 0; i < 60000; i++) text += (rng() & 1) ? 'a' : 'b';
    text[50000] = 'c';
    Compiled_Rx def("(?:a|b)*a(?:a|b){14}");
    Compiled_Rx bt("(?:a|b)*a(?:a|b){14}", opts(0, No_Automaton));
    for (int64_t start : {0, 50001}) {
        EXPECT_EQ(def.find(text, start), bt.find(text, start)) << start;
        ASSERT_NE(def.m.left_dfa, nullptr);
        EXPECT_TRUE(def.m.left_dfa->thrashing);
    }
}

TEST(Dfa, LeadPrefilterSkipsText) {
    Compiled_Rx rx("needle\\d");
    std::string big(1 << 20, 'x');
    Scan_Result r = dfa_scan(rx.m, u8(big), int64_t(big.size()), 0);
    EXPECT_FALSE(r.found);
    EXPECT_EQ(dfa_state_count(rx.m.scan_dfa), 1); // only the start state was made
    big.replace(700000, 7, "needle7");
    r = dfa_scan(rx.m, u8(big), int64_t(big.size()), 0);
    EXPECT_TRUE(r.found);
    EXPECT_EQ(r.pos, 700007);
}

} // namespace
