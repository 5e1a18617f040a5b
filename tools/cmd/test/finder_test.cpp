// The substring finder against a naive scan (needles of 0 to 40 bytes with equal rare bytes,
// haystacks around the 16- and 32-byte block edges, every start, with and without folding,
// bytes past 0x7f), its table of cases, and the job environment a hosted command sees.
#include <gtest/gtest.h>
#include <random>
#include <string>

#include "tools/cmd/kt/lib/finder.h"
#include "tools/cmd/kt/lib/out.h"
#include "tools/cmd/kt/lib/run.h"
#include "tools/cmd/kt/table.h"
#include "tools/cmd/test/hosted_harness.h"

namespace {

// Only the haystack byte goes through the fold, so with fold on the needle has to arrive in upper
// case: a lower-case letter in it would never match. An empty needle matches at start itself, as
// long as start is not past the end.
int64_t naive(std::string_view needle, std::string_view hay, int64_t start, bool fold) {
    auto up = [&](char c) { return fold && c >= 'a' && c <= 'z' ? char(c - 32) : c; };
    // The lengths are compared as signed sums, so a needle longer than the haystack ends the loop
    // at once and gives -1.
    for (int64_t p = start; p + int64_t(needle.size()) <= int64_t(hay.size()); p++) {
        bool ok = true;
        for (size_t i = 0; i < needle.size() && ok; i++) ok = up(hay[size_t(p) + i]) == needle[i];
        if (ok) return p;
    }
    return -1;
}

TEST(Finder, AgreesWithANaiveScan) {
    // The seed is fixed, so a failing round comes back on the next run.
    std::mt19937_64 rng(3);
    const std::string alphabet = "abzZ \n\x80\xff";
    for (int round = 0; round < 3000; round++) {
        bool fold = round % 2;
        // The modulus has to equal the number of lengths in the list, 11 now.
        size_t hay_len = std::vector<size_t>{0, 1, 15, 16, 17, 31, 32, 33, 47, 48, 70}[rng() % 11];
        std::string hay;
        for (size_t i = 0; i < hay_len; i++) hay += alphabet[rng() % alphabet.size()];
        std::string needle;
        size_t n = rng() % 41;
        // The fit is tested first because hay_len - n is unsigned and would wrap. The + 1 lets the
        // slice end on the last byte: 16 bytes and n = 16 leave the single offset 0.
        if (n <= hay_len && rng() % 2) needle = hay.substr(rng() % (hay_len - n + 1), n);
        else
            for (size_t i = 0; i < n; i++) needle += alphabet[rng() % alphabet.size()];
        if (fold)
            for (char& c : needle)
                if (c >= 'a' && c <= 'z') c = char(c - 32);
        kt::Finder f = kt::finder_make(needle, fold);
        // The end position is a valid start too: there the empty needle matches and any other
        // gives -1.
        for (int64_t start = 0; start <= int64_t(hay.size()); start++) {
            ASSERT_EQ(kt::finder_find(f, hay, start), naive(needle, hay, start, fold))
                << "needle '" << needle << "' in '" << hay << "' from " << start << " fold "
                << fold;
        }
    }
}

TEST(Finder, Cases) {
    struct Case {
        const char* needle;
        std::string hay;
        int64_t start;
        bool fold;
        int64_t want;
    };
    std::string forty(40, 'a');
    forty[39] = 'q';
    // In the last row the haystack has 30 bytes and its second "zq" stands at 20 with eight spaces
    // after it, so from start 1 no full match is left.
    const Case cases[] = {
        {"", "abc", 3, false, 3},
        {"abcd", "abc", 0, false, -1},
        {"x", "aaxbx", 0, false, 2},
        {"x", "aaxbx", 3, false, 4},
        {"x", "aaxbx", 5, false, -1},
        {"A", "xa", 0, true, 1},
        {"A1", "xa!a1", 0, true, 3},
        {"A1", "A1", 0, true, 0},
        {"[", "{[", 0, true, 1},
        {"zz", "zaz", 0, false, -1},
        {"zz", "zazz", 0, false, 2},
        {"ab", "abab", 1, false, 2},
        {"zq                  ", "zq" + std::string(18, ' ') + "zq" + std::string(8, ' '), 1, false,
         -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.needle);
        EXPECT_EQ(kt::finder_find(kt::finder_make(c.needle, c.fold), c.hay, c.start), c.want);
    }
    std::string hay = std::string(10, 'b') + forty;
    kt::Finder f = kt::finder_make(forty, false);
    // The q at index 39 is the one byte that differs from the a's, and its offset has to be picked
    // up even as the needle's last byte.
    EXPECT_EQ(f.rare2, 39);
    EXPECT_EQ(kt::finder_find(f, hay, 0), 10);
    // With two equal bytes the offsets still have to differ, 0 and 1.
    kt::Finder zz = kt::finder_make("zz", false);
    EXPECT_EQ(zz.rare1, 0);
    EXPECT_EQ(zz.rare2, 1);
    EXPECT_GT(kt::finder_rank(' '), kt::finder_rank('e'));
    EXPECT_EQ(kt::finder_rank('E'), kt::finder_rank('e'));
    EXPECT_EQ(kt::finder_rank('~'), 40);
}

// A command that prints what the job environment gives it.
int env_probe(kt::Tool_Ctx& cx, std::span<const std::string_view> args) {
    for (std::string_view name : args) {
        auto v = kt::run_lookup_env(cx, name);
        // The equals sign tells a name set to an empty value, printed as "=", from an absent one,
        // printed as "-".
        kt::out_bytes(cx, v ? "=" + *v : "-");
        kt::out_byte(cx, '\n');
    }
    for (const std::string& e : kt::run_environ(cx)) {
        kt::out_bytes(cx, e);
        kt::out_byte(cx, '|');
    }
    return 0;
}
constexpr kt::Tool_Cmd probe_row = {"probe", env_probe, "", false, ""};

TEST(JobEnvironment, HostedCommandsSeeTheJobsList) {
    // Set in the process but left out of the job's list, so the lookup below must answer "-" and
    // not fall back to the process.
    setenv("KT_PROBE_HOME_SET", "process", 1);
    kt_test::Hosted_Options opt;
    opt.env_set = true;
    opt.env = {"PATH=/job/bin", "A=1", "A=2", "X=", "=v", "bare", "Case=c"};
    auto r = kt_test::run_hosted_row(
        probe_row, {"PATH", "KT_PROBE_HOME_SET", "A", "X", "", "bare", "v", "case"}, opt);
    // A is listed twice: the lookup gives the first value, while the listing keeps both entries in
    // order. The entries "=v" and "bare" are listed as they stand but answer no lookup, and "case"
    // does not find "Case".
    EXPECT_EQ(r.out, "=/job/bin\n-\n=1\n=\n-\n-\n-\n-\nPATH=/job/bin|A=1|A=2|X=|=v|bare|Case=c|");
    // Its own process, or a job without a list of its own: the process's environment.
    kt_test::Hosted_Options none;
    auto p = kt_test::run_hosted_row(probe_row, {"KT_PROBE_HOME_SET", ""}, none);
    // Eleven characters cover both lookup lines; what follows depends on the environment the test
    // was started in, so it is searched rather than compared.
    EXPECT_EQ(p.out.substr(0, 11), "=process\n-\n");
    EXPECT_NE(p.out.find("KT_PROBE_HOME_SET=process|"), std::string::npos);
    unsetenv("KT_PROBE_HOME_SET");
}

} // namespace
