// Differential test against PCRE2 (the reference Perl-style engine, linked into this test
// only): generated patterns with classes (octal escapes included), alternation, lazy and
// possessive repeats, anchors, \b, look-around, atomic groups, back-references, \K and inline
// flags inside groups must give the same spans and captures on ASCII texts. Deliberate
// differences are listed in `known_difference` and shown, with their reasons, in
// PcreDiff.DeliberateDifferences.
#include <gtest/gtest.h>

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "regex/regex.h"
#include "regex/test/gen.h"
#include "regex/test/helpers.h"

using namespace regex;
using regex_test::Compiled_Rx;

namespace {

struct Pcre {
    pcre2_code* code = nullptr;
    pcre2_match_data* md = nullptr;
    std::string error;
    Pcre(const std::string& pattern, uint32_t options) {
        int err;
        PCRE2_SIZE off;
        // Without its optimisations, two of which give wrong answers in Debian's 10.42: the
        // automatic possessive repeats (b*(?>(?:a+?)?)\b misses the empty match at 0 of "baa")
        // and the start-up checks ((?=b)a?b misses "b" at 7 of "xx b aab1").
        options |= PCRE2_NO_AUTO_POSSESS | PCRE2_NO_START_OPTIMIZE;
        code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), options,
                             &err, &off, nullptr);
        if (code) {
            md = pcre2_match_data_create_from_pattern(code, nullptr);
        } else {
            PCRE2_UCHAR buf[256];
            pcre2_get_error_message(err, buf, sizeof buf);
            error = reinterpret_cast<const char*>(buf);
        }
    }
    ~Pcre() {
        pcre2_match_data_free(md);
        pcre2_code_free(code);
    }
    // The same text form as regex_test::slots_text; "error" when the match failed oddly.
    std::string all(const std::string& text, int groups) {
        std::string out;
        size_t pos = 0;
        while (pos <= text.size()) {
            int rc = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), pos,
                                 0, md, nullptr);
            if (rc == PCRE2_ERROR_NOMATCH) break;
            if (rc < 0) return "error " + std::to_string(rc);
            PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md);
            std::vector<int64_t> s(size_t(2 * (groups + 1)), -1);
            for (int g = 0; g <= groups && g < rc; g++) {
                if (ov[2 * g] == PCRE2_UNSET) continue;
                s[size_t(2 * g)] = int64_t(ov[2 * g]);
                s[size_t(2 * g + 1)] = int64_t(ov[2 * g + 1]);
            }
            out += regex_test::slots_text(s.data(), int64_t(s.size())) + ";";
            size_t end = ov[1], start = ov[0];
            pos = end > start ? end : end + 1;
        }
        return out;
    }
};

std::string ours_all(Compiled_Rx& rx, const std::string& text) {
    std::string out;
    size_t pos = 0;
    std::vector<int64_t> s(size_t(rx.nslots()), -1);
    while (pos <= text.size()) {
        Find f = find_at(rx.m, text, int64_t(pos), s);
        if (rx.m.stopped) return "stopped";
        if (!f.found) break;
        out += regex_test::slots_text(s.data(), rx.nslots()) + ";";
        size_t end = size_t(f.end), start = size_t(f.start);
        pos = end > start ? end : end + 1;
    }
    return out;
}

// Every match of a plain pattern in each text by both engines, which must be the same; false
// at the first failure (the caller traces the pattern).
bool same_as_pcre(const std::string& pattern, const std::vector<std::string>& texts) {
    Compiled_Rx ours(pattern);
    Pcre ref(pattern, 0);
    if (!ours.ok() || !ref.code) {
        ADD_FAILURE() << "ours: " << ours.error() << "; PCRE2: " << ref.error;
        return false;
    }
    for (const std::string& text : texts) {
        std::string got = ours_all(ours, text), want = ref.all(text, int(ours.c.regex->ngroups));
        if (got != want) {
            ADD_FAILURE() << "text " << text << "\nours:  " << got << "\nPCRE2: " << want;
            return false;
        }
    }
    return true;
}

// Whether a (?flags) group (option letters and a closing parenthesis) is followed, in the same
// group, by a bar.
bool flags_before_bar(const std::string& pattern) {
    std::vector<bool> flagged = {false}; // per open group: a (?flags) stood in it
    for (size_t i = 0; i < pattern.size(); i++) {
        char c = pattern[i];
        if (c == '\\') {
            i++;
        } else if (c == '[') {
            // A class to its closing bracket (a first ] is a member).
            size_t j = i + 1;
            if (j < pattern.size() && pattern[j] == '^') j++;
            if (j < pattern.size() && pattern[j] == ']') j++;
            for (; j < pattern.size() && pattern[j] != ']'; j++)
                if (pattern[j] == '\\') j++;
            i = j;
        } else if (c == '(') {
            size_t j = i + 1;
            if (j < pattern.size() && pattern[j] == '?') {
                size_t k = j + 1;
                while (k < pattern.size() && std::strchr("imsx-", pattern[k])) k++;
                if (k > j + 1 && k < pattern.size() && pattern[k] == ')') {
                    flagged.back() = true;
                    i = k;
                    continue;
                }
            }
            flagged.push_back(false);
        } else if (c == ')') {
            if (flagged.size() > 1) flagged.pop_back();
        } else if (c == '|' && flagged.back()) {
            return true;
        }
    }
    return false;
}

// Patterns where the two engines differ on purpose (see DeliberateDifferences).
const char* known_difference(const std::string& pattern, const std::string& ours_error,
                             const std::string& pcre_error) {
    // A lazy or possessive mark stands right after its operator here: with free-spacing, a
    // blank between them makes the mark the next repeat (PCRE2 skips the blank), and a counted
    // repeat takes no possessive mark at all (a{2}+ is (?:a{2})+).
    for (size_t i = pattern.find_first_of("*+?}"); i != std::string::npos;
         i = pattern.find_first_of("*+?}", i + 1)) {
        size_t j = pattern.find_first_not_of(' ', i + 1);
        if (j != i + 1 && j != std::string::npos && (pattern[j] == '+' || pattern[j] == '?'))
            return "a mark after a blank";
    }
    // (?flags) takes the rest of its group here, so the alternatives after it belong to the
    // sequence it stands in (a(?i)b|c is a followed by b or c); in PCRE2 they stay alternatives
    // of the group. Only a pattern with such a bar after a (?flags) reads otherwise.
    if (flags_before_bar(pattern)) return "(?flags) takes the later alternatives";
    // PCRE2 lets the alternatives of a look-behind have different fixed widths; here every
    // alternative must have the width of the first (and unbounded widths are accepted).
    if (ours_error == "invalid pattern in look-behind") return "look-behind widths";
    // Repeat operators stack here (a** is (?:a*)*, a{2}{3} is (?:a{2}){3}); PCRE2 refuses a
    // quantifier after a quantifier other than its lazy or possessive mark.
    if (ours_error.empty() && pcre_error == "quantifier does not follow a repeatable item")
        return "stacked repeat operators";
    return nullptr;
}

uint32_t pcre_options(uint16_t flags) {
    uint32_t o = 0;
    if (flags & Icase) o |= PCRE2_CASELESS;
    if (flags & Multiline) o |= PCRE2_MULTILINE;
    if (flags & Dotall) o |= PCRE2_DOTALL;
    if (flags & Extended) o |= PCRE2_EXTENDED;
    return o;
}

TEST(PcreDiff, GeneratedPatterns) {
    regex_test::Gen_Features f;
    f.lazy = true;
    f.possessive = true;
    f.look = true;
    f.backref = true;
    f.keep = true;
    f.perl_anchors = true;
    f.inline_flags = true;
    f.octal = true;
    regex_test::Pattern_Gen gen(41, regex_test::Gen_Syntax::Perl, f);
    std::mt19937 rng(42);
    const uint16_t flag_sets[] = {0, Icase, Multiline, Dotall, Extended, Icase | Multiline};
    int compared = 0;
    for (int i = 0; i < 1500; i++) {
        regex_test::Gen_Pattern p = gen.make(6);
        uint16_t flags = flag_sets[i % 6];
        Regex_Options o;
        o.flags = flags;
        Compiled_Rx ours(p.text, o);
        Pcre ref(p.text, pcre_options(flags));
        SCOPED_TRACE("pattern " + p.text + " flags " + std::to_string(flags));
        if (!ours.ok() || !ref.code) {
            if (!ours.ok() && !ref.code) continue; // both refuse it
            if (known_difference(p.text, ours.ok() ? "" : ours.error(), ref.error)) continue;
            ADD_FAILURE() << "compiles here: " << ours.ok() << " (" << ours.error()
                          << "), in PCRE2: " << (ref.code != nullptr) << " (" << ref.error << ")";
            continue;
        }
        if (known_difference(p.text, "", "")) continue;
        for (int k = 0; k < 4; k++) {
            std::string text = regex_test::gen_text(rng, false, true);
            SCOPED_TRACE("text \"" + text + "\"");
            std::string got = ours_all(ours, text);
            if (got == "stopped") continue; // a budget ran out: no answer to compare
            EXPECT_EQ(got, ref.all(text, p.groups));
            compared++;
        }
        if (HasFailure()) return;
    }
    EXPECT_GT(compared, 4000);
}

// Repeats of repeats of one character, which the compiler rewrites into single repeats: every
// shape of outer and inner repeat, captured or not, before continuations that make the
// backtracker give back characters, on every short text of a and b.
TEST(PcreDiff, NestedRepeats) {
    const char* atoms[] = {"a", "[ab]", "."};
    const char* inner[] = {"*", "+", "{2,}", "*?", "+x*"};
    const char* outer[] = {"*", "+", "?", "{2,}", "{1,3}", "{0,2}", "+?"};
    const char* groups[][2] = {{"(", ")"}, {"(?:", ")"}};
    const char* after[] = {"", "b", "a", "ab", "\\1", "$"};
    std::vector<std::string> texts;
    for (int len = 0; len <= 6; len++)
        for (int bits = 0; bits < (1 << len); bits++) {
            std::string t;
            for (int k = 0; k < len; k++) t += (bits >> k) & 1 ? 'b' : 'a';
            texts.push_back(t);
        }
    int compared = 0;
    for (const char* atom : atoms)
        for (const char* in : inner)
            for (const char* out : outer)
                for (const auto& g : groups)
                    for (const char* tail : after) {
                        std::string body = std::string(atom) + in;
                        if (std::string(in) == "+x*") body = std::string(atom) + "+" + atom + "*";
                        std::string pattern = g[0] + body + g[1] + out + tail;
                        if (std::string(g[0]) == "(?:" && std::string(tail) == "\\1") continue;
                        SCOPED_TRACE(pattern);
                        if (!same_as_pcre(pattern, texts)) return;
                        compared += int(texts.size());
                    }
    EXPECT_GT(compared, 100000);
}

// Repeats of a one-byte character with large bounds, which the backtracker counts instead of
// writing out, on texts of runs around those bounds.
TEST(PcreDiff, CountedRepeats) {
    const char* patterns[] = {
        "a{16}",         "a{16,20}b",     "[ab]{16,}a",      "(a{16,})(a*)b",
        "(?i)A{16,18}",  "x?a{0,20}a{3}", "(a{2,40})\\1",    "[^b]{16}",
        "a{16,}?b",      "(?:a{16}|b)+c", "a{1000,}",        "(a|b{20,25})+$",
        "\\d{16,17}\\b", "(?:a{16})+b",   "(?=a{16})a{10,}", "(?:a{20,30})+",
    };
    std::mt19937 rng(16);
    // (PCRE2 without its start-up checks takes seconds over (a{16,})(a*)b on a thousand a's.)
    std::vector<std::string> texts = {"", std::string(1100, 'b'), std::string(300, 'a') + "b"};
    for (int i = 0; i < 60; i++) {
        std::string t;
        while (t.size() < 60) {
            int r = int(rng() % 10);
            t += std::string(size_t(r < 7 ? 1 + rng() % 30 : 1), "aab1c x"[rng() % 7]);
        }
        texts.push_back(t);
    }
    for (const char* pattern : patterns) {
        SCOPED_TRACE(pattern);
        if (!same_as_pcre(pattern, texts)) return;
    }
    Compiled_Rx thousand("a{1000,}");
    EXPECT_EQ(ours_all(thousand, std::string(1100, 'a') + "b" + std::string(999, 'a')), "0-1100;");
}

// Hand-picked cases around the constructs the generator reaches rarely.
TEST(PcreDiff, Cases) {
    const std::pair<const char*, const char*> cases[] = {
        {"(a|ab)(c|bcd)(d*)", "abcd"},
        {"(?:(a)|b)*", "ab"},
        {"(a|(b))+", "ba"},
        {"(a*)*b", "aab"},
        {"(a*)+b", "aab"},
        {"(?:a|())*b", "ab"},
        {"(?=(a))a", "a"},
        {"(?!(a))b", "b"},
        {"(?<=(a))b", "ab"},
        {"(a)?\\1", "aa"},
        {"(?>(a+))a", "aaa"},
        {"a*+b|a", "aaa"},
        {"(?i)(a)\\1", "aA"},
        {"\\Ga|b", "aab"},
        {"ab\\Kc|b", "abc"},
        {"a\\Z", "a\n"},
        {"(?m)^$", "a\n\nb"},
        {"(a)|(b)|(c)", "c"},
        {"(?:(a)|(b))+", "ab"},
        {"x(?:y|())+z", "xyyz"},
        // Inline flags hold to the end of their group, and end with it.
        {"(a(?i)bc)Bx", "aBCBx abcbx"},
        {"(?:(?i)a)B", "AB ab aB"},
        {"((?s).)(.)", "\n\n\n"},
        // Octal escapes in brackets, also as range ends.
        {"[\\000-\\037]+", "0 7\t\x01x"},
        {"[\\001-\\037]", "7\x05"},
        {"[\\0123]+", "\n3x"},
        {"[\\8\\9]", "89"},
    };
    for (const auto& [pattern, text] : cases) {
        SCOPED_TRACE(pattern);
        same_as_pcre(pattern, {text});
    }
}

// Where this engine reads a Perl-style pattern differently from PCRE2 (and Perl) on purpose: each
// row holds our answer, and PCRE2 is checked to answer otherwise, so that a row whose difference
// went away is noticed.
TEST(PcreDiff, DeliberateDifferences) {
    const struct {
        const char* pattern;
        const char* text;
        const char* ours;
        const char* reason;
    } rows[] = {
        {"^a{1}+b", "aab", "0-3;",
         "a counted repeat followed by + is repeated again, not made possessive"},
        {"a**", "aa", "0-2;2-2;", "repeat operators stack; PCRE2 refuses a** outright"},
        {"(?<=a|bc)x", "bcx", "error",
         "look-behind alternatives must all have the width of the first"},
        {"\\v", "\n\x0b", "1-2;", "\\v is the vertical tab alone, not a class of line breaks"},
        {"\\h", "h\t", "0-1;", "\\h is a plain letter (so are \\H, \\N, \\o and \\c), not a class"},
        {"\\cA", "cA\x01", "0-2;", "\\c names no control character: \\cA is the text cA"},
        {"(?<n>a)(?<n>b)", "ab", "0-2 0-1 1-2;", "two groups may bear one name without (?J)"},
        {"^a(?#xxx){3}c", "aaac", "error",
         "a comment group leaves no atom for the repeat after it"},
        {"(?x)a (?#x) {2} b", "aab", "error", "so does one between blanks under x"},
        {"(?x)a+ ?", "aaa", "0-3;3-3;",
         "under x a lazy mark stands right after its operator: a blank makes ? a second repeat"},
        {"(a(?i)bc|BB)x", "BBx aBbx", "4-8 4-7;",
         "(?flags) takes the rest of its group, later alternatives included: a(?i)b|c is a followed "
         "by b or c"},
        {"[\\1\\141]+",
         "14\x01"
         "a",
         "0-2;", "in brackets only \\0 starts an octal escape: \\1 is 1"},
        {"(?:(c*)|b)+?x", "bx", "0-2 0-0;",
         "only the optional passes of a repeat end it when they match nothing; the required pass "
         "that matched the empty text keeps its group"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.pattern) + ": " + r.reason);
        Compiled_Rx ours(r.pattern);
        Pcre ref(r.pattern, 0);
        std::string got = ours.ok() ? ours_all(ours, r.text) : "error";
        std::string theirs =
            ref.code ? ref.all(r.text, ours.ok() ? int(ours.c.regex->ngroups) : 0) : "error";
        EXPECT_EQ(got, r.ours);
        EXPECT_NE(theirs, got);
    }
}

} // namespace
