// Internal agreement over generated patterns and texts: the default route, the backtracker
// alone and the Pike VM (forced by a one-step budget) find the same matches; is_match agrees
// with search; find_line agrees with matching each line on its own. Texts include bytes that
// are not UTF-8: every engine reads each invalid byte as one character.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "regex/regex.h"
#include "regex/test/gen.h"
#include "regex/test/helpers.h"

using namespace regex;
using regex_test::Compiled_Rx;

namespace {

// Every match from the start with its groups; "stopped" when a search gave up.
std::string all_matches(Compiled_Rx& rx, const std::string& text, bool with_groups) {
    std::string out;
    int64_t pos = 0;
    std::vector<int64_t> s(size_t(rx.nslots()), -1);
    while (pos <= int64_t(text.size())) {
        Find f = find_at(rx.m, text, pos, s);
        if (rx.m.stopped) return "stopped";
        if (!f.found) break;
        out += regex_test::slots_text(s.data(), with_groups ? rx.nslots() : 2) + ";";
        pos = f.end;
        if (f.end == f.start) { // one character on, as the tools do
            pos++;
            while (pos < int64_t(text.size()) && (uint8_t(text[size_t(pos)]) & 0xC0) == 0x80) pos++;
        }
    }
    return out;
}

Regex_Options with(uint8_t syntax, uint16_t flags, int64_t max_steps = 0) {
    Regex_Options o;
    o.syntax = Syntax(syntax);
    o.flags = flags;
    o.max_steps = max_steps;
    return o;
}

void check_engines(const std::string& pattern, uint8_t syntax, uint16_t flags,
                   const std::vector<std::string>& texts) {
    // A smaller step budget than the default keeps exponential cases quick; the default route
    // then falls back to the Pike VM, which must agree too.
    const int64_t steps = 200000;
    Compiled_Rx def(pattern, with(syntax, flags, steps));
    ASSERT_TRUE(def.ok()) << pattern << ": " << def.error();
    Compiled_Rx bt(pattern, with(syntax, flags | No_Automaton, steps));
    Compiled_Rx pike(pattern, with(syntax, flags, 1));
    bool has_pike = pike.c.regex->pike_prog != nullptr;
    const bool groups = true;
    for (const std::string& text : texts) {
        SCOPED_TRACE("pattern " + pattern + " text \"" + text + "\"");
        std::string want = all_matches(def, text, groups);
        ASSERT_NE(want, "stopped");
        std::string b = all_matches(bt, text, groups);
        if (b != "stopped") { EXPECT_EQ(b, want) << "backtracker alone"; }
        if (has_pike) { EXPECT_EQ(all_matches(pike, text, groups), want) << "Pike VM"; }
        EXPECT_EQ(is_match(def.m, text), !want.empty()) << "is_match";
        EXPECT_EQ(rx_is_match(def.m, text), !want.empty()) << "rx_is_match";
    }
}

TEST(Agree, PerlPatterns) {
    regex_test::Gen_Features f;
    f.lazy = true;
    f.unicode = true;
    f.inline_flags = true;
    f.octal = true;
    regex_test::Pattern_Gen gen(11, regex_test::Gen_Syntax::Perl, f);
    std::mt19937 rng(12);
    const uint16_t flag_sets[] = {0, Icase, Multiline, Dotall, Longest, Icase | Longest};
    for (int i = 0; i < 700; i++) {
        regex_test::Gen_Pattern p = gen.make(6);
        std::vector<std::string> texts;
        for (int k = 0; k < 4; k++) texts.push_back(regex_test::gen_text(rng, true, true, k == 3));
        check_engines(p.text, 0, flag_sets[i % 6], texts);
        if (HasFatalFailure()) return;
    }
}

TEST(Agree, PosixPatterns) {
    regex_test::Gen_Features f;
    regex_test::Pattern_Gen ere(21, regex_test::Gen_Syntax::Ere, f);
    regex_test::Pattern_Gen bre(22, regex_test::Gen_Syntax::Bre, f);
    std::mt19937 rng(23);
    for (int i = 0; i < 300; i++) {
        std::vector<std::string> texts;
        for (int k = 0; k < 3; k++) texts.push_back(regex_test::gen_text(rng, false, true));
        regex_test::Gen_Pattern e = ere.make(6);
        check_engines(e.text, 2, Longest | (i % 3 == 0 ? Multiline : 0), texts);
        regex_test::Gen_Pattern b = bre.make(6);
        check_engines(b.text, 1, Longest | (i % 4 == 0 ? Icase : 0), texts);
        if (HasFatalFailure()) return;
    }
}

// find_line gives the lines, in order, that hold a match when each is searched on its own.
TEST(Agree, FindLineMatchesEachLine) {
    regex_test::Gen_Features f;
    f.unicode = true;
    regex_test::Pattern_Gen gen(31, regex_test::Gen_Syntax::Perl, f);
    std::mt19937 rng(32);
    for (int i = 0; i < 500; i++) {
        regex_test::Gen_Pattern p = gen.make(5);
        Compiled_Rx rx(p.text, with(0, i % 5 == 0 ? Icase : 0));
        ASSERT_TRUE(rx.ok()) << p.text;
        Compiled_Rx per_line(p.text, with(0, i % 5 == 0 ? Icase : 0));
        std::string text;
        int lines = 1 + int(rng() % 6);
        for (int k = 0; k < lines; k++) {
            if (k) text += '\n';
            text += regex_test::gen_text(rng, true, false, k == 1);
        }
        if (rng() % 2) text += '\n';
        std::string want, got;
        size_t at = 0;
        while (at < text.size()) {
            size_t nl = text.find('\n', at);
            size_t end = nl == std::string::npos ? text.size() : nl;
            if (is_match(per_line.m, std::string_view(text).substr(at, end - at)))
                want += std::to_string(at) + ".." + std::to_string(end) + ";";
            if (nl == std::string::npos) break;
            at = nl + 1;
        }
        for (int64_t from = 0;;) {
            Line l = find_line(rx.m, text, from);
            if (!l.found) break;
            got += std::to_string(l.start) + ".." + std::to_string(l.end) + ";";
            from = l.end + 1;
            if (from >= int64_t(text.size())) break;
        }
        SCOPED_TRACE("pattern " + p.text + " text \"" + text + "\"");
        EXPECT_EQ(got, want);
        if (HasFailure()) return;
    }
}

} // namespace
