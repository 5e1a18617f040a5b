// The literal-set searcher against a plain search that tries every literal at every place, on
// generated sets and texts (leftmost-first and leftmost-longest, with and without case
// folding, the one-table and the trie forms), and alternations of literals through the regex
// interface against the same pattern run by the general engines.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "regex/litset.h"
#include "regex/regex.h"
#include "regex/test/helpers.h"

using namespace regex;

namespace {

const uint8_t* bytes(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

char lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c | 0x20) : c; }

bool matches_at(const std::string& text, size_t at, const std::string& lit, bool fold) {
    if (at + lit.size() > text.size()) return false;
    for (size_t k = 0; k < lit.size(); k++) {
        char a = text[at + k], b = lit[k];
        if (fold ? lower(a) != lower(b) : a != b) return false;
    }
    return true;
}

// The leftmost match: of those beginning there, the first listed or the longest (the first
// listed of equal ones).
Lit_Match reference(const std::vector<std::string>& lits, const std::string& text, int64_t from,
                    Lit_Set_Options o) {
    for (size_t at = size_t(from); at < text.size(); at++) {
        Lit_Match best;
        for (size_t i = 0; i < lits.size(); i++) {
            if (!matches_at(text, at, lits[i], o.fold)) continue;
            int64_t len = int64_t(lits[i].size());
            if (!best.found || (o.longest && len > best.end - best.start))
                best = Lit_Match{true, int64_t(at), int64_t(at) + len, int64_t(i)};
            if (!o.longest) break;
        }
        if (best.found) return best;
    }
    return Lit_Match{};
}

std::string text_of(const Lit_Match& m) {
    if (!m.found) return "none";
    return std::to_string(m.start) + "-" + std::to_string(m.end) + " #" + std::to_string(m.index);
}

struct Set {
    Lit_Set* s = nullptr;
    Set(const std::vector<std::string>& lits, Lit_Set_Options o) {
        std::vector<std::string_view> v(lits.begin(), lits.end());
        s = lit_set_new(v.data(), int64_t(v.size()), o);
    }
    ~Set() { lit_set_free(s); }
};

std::string random_word(std::mt19937& rng, const char* alphabet, int max_len) {
    std::string w;
    int len = 1 + int(rng() % unsigned(max_len));
    size_t k = strlen(alphabet);
    for (int i = 0; i < len; i++) w += alphabet[rng() % k];
    return w;
}

} // namespace

TEST(LitSet, AgreesWithPlainSearch) {
    std::mt19937 rng(54);
    for (int round = 0; round < 3000; round++) {
        Lit_Set_Options o;
        o.fold = round % 3 == 1;
        o.longest = round % 2 == 1;
        const char* alphabet = o.fold ? "abcAB" : "abc";
        std::vector<std::string> lits;
        int count = 1 + int(rng() % 8);
        for (int i = 0; i < count; i++) lits.push_back(random_word(rng, alphabet, 4));
        Set set(lits, o);
        ASSERT_NE(set.s, nullptr);
        std::string text = random_word(rng, "abcABx", 40);
        for (int64_t from = 0; from <= int64_t(text.size()); from++) {
            Lit_Match got = lit_set_find(*set.s, bytes(text), int64_t(text.size()), from);
            Lit_Match want = reference(lits, text, from, o);
            if (text_of(got) != text_of(want)) {
                std::string all;
                for (auto& l : lits) all += l + "|";
                FAIL() << "literals " << all << " text " << text << " from " << from
                       << (o.fold ? " fold" : "") << (o.longest ? " longest" : "") << ": got "
                       << text_of(got) << ", want " << text_of(want);
            }
        }
    }
}

// A word list too large for one table keeps the trie with its failure links.
TEST(LitSet, LargeListsUseTheTrie) {
    std::mt19937 rng(7);
    std::vector<std::string> words;
    std::unordered_map<std::string, int64_t> index;
    while (words.size() < 60000) {
        std::string w;
        for (int i = 0; i < 8; i++) w += char('a' + rng() % 26);
        if (index.emplace(w, int64_t(words.size())).second) words.push_back(w);
    }
    Set set(words, Lit_Set_Options{});
    ASSERT_NE(set.s, nullptr);
    EXPECT_FALSE(lit_set_is_table(*set.s));
    std::string text;
    while (text.size() < 20000) {
        text += rng() % 4 ? random_word(rng, "abcdefghijklmnopqrstuvwxyz", 6)
                          : words[rng() % words.size()];
        text += ' ';
    }
    // Leftmost-first over a list where no two words share a start is the earliest word.
    int64_t from = 0, found = 0;
    while (true) {
        Lit_Match got = lit_set_find(*set.s, bytes(text), int64_t(text.size()), from);
        Lit_Match want;
        for (size_t at = size_t(from); at < text.size() && !want.found; at++)
            for (size_t len = 1; len <= 9 && at + len <= text.size(); len++) {
                auto it = index.find(text.substr(at, len));
                if (it != index.end() && (!want.found || it->second < want.index))
                    want = Lit_Match{true, int64_t(at), int64_t(at + len), it->second};
            }
        ASSERT_EQ(text_of(got), text_of(want)) << "from " << from;
        if (!got.found) break;
        found++;
        from = got.end;
    }
    EXPECT_GT(found, 500);
}

TEST(LitSet, Cases) {
    struct Case {
        std::vector<std::string> lits;
        bool fold, longest;
        const char* text;
        const char* want;
    } cases[] = {
        {{"a", "ab"}, false, false, "xab", "1-2 #0"},
        {{"ab", "a"}, false, false, "xab", "1-3 #0"},
        {{"a", "ab"}, false, true, "xab", "1-3 #1"},
        {{"abcd", "bc"}, false, false, "abcx", "1-3 #1"}, // the longer one fails late
        {{"abcde", "bc", "cd"}, false, false, "abcdx", "1-3 #1"},
        {{"abcd", "cd"}, false, false, "abcdx", "0-4 #0"},
        {{"Foo", "foo"}, true, false, "xFOO", "1-4 #0"},
        {{"b\xC3\xA9", "\xC3\xA9t"}, false, false, "\xC3\xA9t\xC3\xA9", "0-3 #1"},
        {{"x", "y", "z"}, false, false, "abc", "none"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Lit_Set_Options o;
        o.fold = c.fold;
        o.longest = c.longest;
        Set set(c.lits, o);
        ASSERT_NE(set.s, nullptr);
        std::string text = c.text;
        EXPECT_EQ(text_of(lit_set_find(*set.s, bytes(text), int64_t(text.size()), 0)), c.want);
    }
    // An empty literal matches everywhere, which the callers handle themselves.
    EXPECT_EQ(Set({"a", ""}, Lit_Set_Options{}).s, nullptr);
    Set folded({"Ab", "c\n"}, Lit_Set_Options{true, false});
    EXPECT_TRUE(lit_set_has_byte(*folded.s, 'a'));
    EXPECT_TRUE(lit_set_has_byte(*folded.s, 'B'));
    EXPECT_TRUE(lit_set_has_byte(*folded.s, '\n'));
    EXPECT_FALSE(lit_set_has_byte(*folded.s, 'd'));
}

// Alternations of literals go to the set; the same pattern behind an empty group, which the
// set does not take, goes to the general engines: both must find the same matches and groups,
// lines and yes-or-no answers.
TEST(LitSet, AlternationsAgreeWithTheGeneralEngines) {
    struct Case {
        const char* pattern;
        uint8_t syntax;
        uint16_t flags;
    } cases[] = {
        {"an|and|a|the|then|he", 0, 0},
        {"(an|and|a|the|then|he)", 0, 0},
        {"(?:an|and|a|the|then|he)", 0, 0},
        {"(?i)AN|and|A|the|then|he", 0, 0},
        {"an|and|a|the|then|he", 2, Longest},
        {"an\\|and\\|a\\|the\\|then\\|he", 1, Gnu_Ops},
        {"caf\xC3\xA9|\xC3\xA9t\xC3\xA9|t\xC3\xA9", 0, 0},
        {"x\n|y|z", 0, 0},
    };
    const std::string texts[] = {
        "",
        "the end",
        "Then he and AN and a thenhe",
        "and\nthe\nx\ny\n",
        "caf\xC3\xA9t\xC3\xA9\n",
        "no match here?",
        "\xFF\xC3th\xC3\xA9",
        "AND THE THEN",
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pattern);
        regex_test::Compiled_Rx set(c.pattern, regex_test::opts(c.syntax, c.flags));
        std::string plain_pattern = std::string(c.pattern) + (c.syntax == 1 ? "\\(\\)" : "()");
        regex_test::Compiled_Rx plain(plain_pattern, regex_test::opts(c.syntax, c.flags));
        ASSERT_TRUE(set.ok() && plain.ok());
        EXPECT_NE(set.c.regex->pure_set, nullptr);
        EXPECT_EQ(plain.c.regex->pure_set, nullptr);
        for (const std::string& text : texts) {
            SCOPED_TRACE(text);
            std::string got, want;
            for (int64_t at = 0; at <= int64_t(text.size()); at++) {
                got += set.find(text, at) + ";";
                std::string p = plain.find(text, at);
                // The empty group adds a slot of its own: drop it.
                want += p.substr(0, p.rfind(' ')) + ";";
            }
            EXPECT_EQ(got, want);
            EXPECT_EQ(is_match(set.m, text), is_match(plain.m, text));
            for (int64_t at = 0; at < int64_t(text.size()); at++) {
                Line a = find_line(set.m, text, at), b = find_line(plain.m, text, at);
                EXPECT_EQ(a.found, b.found);
                if (a.found && b.found) {
                    EXPECT_EQ(a.start, b.start);
                    EXPECT_EQ(a.end, b.end);
                }
            }
        }
    }
}
