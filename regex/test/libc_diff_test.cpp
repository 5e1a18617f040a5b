// POSIX syntax against the C library's regcomp and regexec (an oracle of this test only):
// generated extended and basic patterns must find the same leftmost-longest overall span.
// The C library matches a newline with . and bracket lists unless told otherwise, so the
// patterns compile here with Dotall.
//
// Deliberate difference: the C library lets ^ and $ inside a pattern match next to a newline
// that the pattern itself matched (".^b" finds "\nb" in "a\nb"); here they are the start and
// the end of the text, as POSIX has them without REG_NEWLINE. Anchors are therefore generated
// only at the two ends of a pattern.
#include <gtest/gtest.h>
#include <regex.h>

#include <random>
#include <string>

#include "regex/regex.h"
#include "regex/test/gen.h"
#include "regex/test/helpers.h"

using regex_test::Compiled_Rx;

namespace {

struct Libc_Regex {
    regex_t re;
    bool ok;
    Libc_Regex(const std::string& pattern, int cflags) {
        ok = regcomp(&re, pattern.c_str(), cflags) == 0;
    }
    ~Libc_Regex() {
        if (ok) regfree(&re);
    }
    std::string first(const std::string& text) {
        regmatch_t m[1];
        if (regexec(&re, text.c_str(), 1, m, 0) != 0) return "none";
        return std::to_string(m[0].rm_so) + "-" + std::to_string(m[0].rm_eo);
    }
};

std::string ours_first(Compiled_Rx& rx, const std::string& text) {
    regex::Find f = regex::find_at(rx.m, text, 0);
    if (rx.m.stopped) return "stopped";
    if (!f.found) return "none";
    return std::to_string(f.start) + "-" + std::to_string(f.end);
}

void run(regex_test::Gen_Syntax syntax, uint32_t seed, int count) {
    regex_test::Gen_Features f;
    f.anchors = false;
    regex_test::Pattern_Gen gen(seed, syntax, f);
    std::mt19937 rng(seed + 1);
    bool ere = syntax == regex_test::Gen_Syntax::Ere;
    int compared = 0;
    for (int i = 0; i < count; i++) {
        regex_test::Gen_Pattern p = gen.make(6);
        if (i % 5 == 2) p.text = "^" + p.text;
        if (i % 7 == 3) p.text += "$";
        bool icase = i % 4 == 1;
        regex::Regex_Options o;
        o.syntax = ere ? regex::Syntax::Extended : regex::Syntax::Basic;
        o.flags = regex::Longest | regex::Dotall | (icase ? regex::Icase : 0);
        o.max_steps = 200000; // exponential cases then go to the Pike VM quickly
        Compiled_Rx ours(p.text, o);
        Libc_Regex ref(p.text, (ere ? REG_EXTENDED : 0) | (icase ? REG_ICASE : 0));
        SCOPED_TRACE("pattern " + p.text + (icase ? " (icase)" : ""));
        ASSERT_EQ(ours.ok(), ref.ok) << ours.error();
        if (!ref.ok) continue;
        for (int k = 0; k < 4; k++) {
            std::string text = regex_test::gen_text(rng, false, true);
            SCOPED_TRACE("text \"" + text + "\"");
            std::string got = ours_first(ours, text);
            if (got == "stopped") continue;
            EXPECT_EQ(got, ref.first(text));
            compared++;
        }
        if (::testing::Test::HasFailure()) return;
    }
    EXPECT_GT(compared, count * 3);
}

TEST(LibcDiff, Extended) { run(regex_test::Gen_Syntax::Ere, 51, 700); }
TEST(LibcDiff, Basic) { run(regex_test::Gen_Syntax::Bre, 61, 700); }

} // namespace
