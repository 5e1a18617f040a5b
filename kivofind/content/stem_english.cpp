// English stemmer: Porter2 with its exceptional forms and R1 exceptions, plus "ogist", the
// "past" short syllable and the rules that keep dying/lying, inning and exceed in shape.
// Covered by kivofind/content/test/stem_test.cpp.
#include "kivofind/content/stem_util.h"

namespace content {

namespace {

// a, e, i, o, u and y as bits from a: asked for at almost every letter of a word.
inline constexpr uint32_t vowel_bits = 1u << 0 | 1u << 4 | 1u << 8 | 1u << 14 | 1u << 20 | 1u << 24;
// The subtraction is unsigned, so anything below 'a' wraps to a huge value and fails the range
// test. Upper-case 'Y', the mark for a consonant y, is therefore no vowel.
bool v(char32_t c) { return c - U'a' < 26 && (vowel_bits >> (c - U'a') & 1); }

// Ends in a short syllable within the first n code points.
bool short_syllable(const Word& w, int n) {
    if (n > 2 && !v(w[n - 3]) && v(w[n - 2]) && !v(w[n - 1]) && !in_set(w[n - 1], U"wxY"))
        return true;
    if (n == 2 && v(w[0]) && !v(w[1])) return true;
    // Lets "pasted", cut to "past", get its e back as "paste". The first test cannot do that,
    // because it wants a consonant where "past" has its a.
    return n > 3 && ends_at(w, n, U"past");
}

bool has_vowel(const Word& w, int end) {
    for (int i = 0; i < end; ++i)
        if (v(w[i])) return true;
    return false;
}

} // namespace

void stem_english(Word& w) {
    // The longest keys have six letters, so longer words skip the scan. Entries that map to
    // themselves return before the steps can touch them: "news" would lose its s in step 1a.
    if (w.size() <= 6) {
        static const struct {
            W from, to;
        } special[] = {
            {U"skis", U"ski"},      {U"skies", U"sky"},    {U"idly", U"idl"},
            {U"gently", U"gentl"},  {U"ugly", U"ugli"},    {U"early", U"earli"},
            {U"only", U"onli"},     {U"singly", U"singl"}, {U"sky", U"sky"},
            {U"news", U"news"},     {U"howe", U"howe"},    {U"atlas", U"atlas"},
            {U"cosmos", U"cosmos"}, {U"bias", U"bias"},    {U"andes", U"andes"},
        };
        for (const auto& s : special)
            if (W(w) == s.from) {
                w = s.to;
                return;
            }
    }
    if (w.size() < 3) return;
    if (w[0] == '\'' || w[0] == 0x2019) w.erase(0, 1);
    // A y at the start or after a vowel becomes Y, which v() takes as a consonant: "say" turns
    // into "saY". The last loop undoes it.
    for (size_t i = 0; i < w.size(); ++i)
        if (w[i] == 'y' && (i == 0 || v(w[i - 1]))) w[i] = 'Y';

    int p1 = -1;
    static constexpr W exceptions[] = {U"gener", U"commun", U"arsen", U"past", U"univers",
                                       U"later", U"emerg",  U"organ", U"inter"};
    // A listed prefix fixes where R1 starts. "general" gets p1 = 5 and so p2 = 7, which leaves its
    // "al" at 5 in place; measured from the front, p2 would be 5 and the ending would go.
    for (W pre : exceptions)
        if (starts_with(w, pre)) {
            p1 = int(pre.size());
            break;
        }
    if (p1 < 0) p1 = region_after(w, 0, v);
    // Both limits are measured once and stay good because the steps below edit only the tail.
    // After cuts they can lie past the end of the word, which means that the region is empty.
    const int p2 = region_after(w, p1, v);

    // Step 0
    static constexpr W step0[] = {U"'s'", U"'s", U"'"};
    static const Suffix_Index step0_ix = suffix_index(step0);
    if (Match m = match_first(w, step0_ix); m.index >= 0) cut(w, m.start);

    // Step 1a
    static constexpr W step1a[] = {U"sses", U"ied", U"ies", U"us", U"ss", U"s"};
    static const Suffix_Index step1a_ix = suffix_index(step1a);
    if (Match m = match_first(w, step1a_ix); m.index >= 0) {
        // A match on "us" or "ss" has no case and changes nothing, which shields "bus" and "glass"
        // from the plain "s" rule.
        switch (m.index) {
        case 0: replace_tail(w, m.start, U"ss"); break;
        case 1:
        // "ties" has start 1 and gives "tie"; "cries" has start 2 and gives "cri".
        case 2: replace_tail(w, m.start, m.start <= 1 ? U"ie" : U"i"); break;
        case 5:
            if (has_vowel(w, m.start - 1)) cut(w, m.start);
            break;
        }
    }

    // Step 1b
    static constexpr W step1b[] = {U"eedly", U"ingly", U"edly", U"eed", U"ing", U"ed"};
    static const Suffix_Index step1b_ix = suffix_index(step1b);
    if (Match m = match_first(w, step1b_ix); m.index >= 0) {
        bool removal = true;
        if (m.index == 0 || m.index == 3) {
            removal = false;
            const bool kept =
                (m.start == 3 && starts_with(w, U"exc")) ||
                (m.start == 4 && (starts_with(w, U"proc") || starts_with(w, U"succ")));
            if (m.start >= p1 && !kept) replace_tail(w, m.start, U"ee");
        } else if (m.index == 4) {
            if (m.start == 2 && w[1] == 'y' && !v(w[0]) && w[0] != 'y') {
                replace_tail(w, 1, U"ie");
                removal = false;
            } else {
                // The whole remainder has to be equal, so "inning" is kept while "beginning" goes
                // on to lose "ing" and one n.
                W before = W(w).substr(0, size_t(m.start));
                if (before == U"inn" || before == U"out" || before == U"cann" ||
                    before == U"herr" || before == U"earr" || before == U"even")
                    removal = false;
            }
        }
        if (removal && has_vowel(w, m.start)) {
            cut(w, m.start);
            const int n = len(w);
            if (ends_with(w, U"at") || ends_with(w, U"bl") || ends_with(w, U"iz")) {
                w += U'e';
            } else if (n >= 2 && w[n - 1] == w[n - 2] && in_set(w[n - 1], U"bdfgmnprt")) {
                // Three-letter stems that start with a, e or o keep the double: "added" gives
                // "add", but "hopped" gives "hop".
                if (!(n == 3 && in_set(w[0], U"aeo"))) cut(w, n - 1);
            } else if (p1 >= n && short_syllable(w, n)) {
                // R1 is empty and the stem is short: "hoping" has p1 = 3 and leaves "hop" with n =
                // 3, so the e comes back.
                w += U'e';
            }
        }
    }

    // Step 1c
    if (int n = len(w); n > 2 && (w[n - 1] == 'y' || w[n - 1] == 'Y') && !v(w[n - 2]))
        w[n - 1] = 'i';

    // Step 2
    static constexpr W step2[] = {U"tional",  U"enci",    U"anci",    U"abli",    U"entli",
                                  U"izer",    U"ization", U"ational", U"ation",   U"ator",
                                  U"alism",   U"aliti",   U"alli",    U"fulness", U"ousli",
                                  U"ousness", U"iveness", U"iviti",   U"biliti",  U"bli",
                                  U"ogi",     U"fulli",   U"lessli",  U"li",      U"ogist"};
    static const Suffix_Index step2_ix = suffix_index(step2);
    if (Match m = match_longest(w, step2_ix); m.index >= 0 && m.start >= p1) {
        // Runs parallel to step2 by index, so a change to one list must be made in the other, and
        // the numbers 20 ("ogi") and 23 ("li") below have to follow.
        static const W to[] = {U"tion", U"ence", U"ance", U"able", U"ent", U"ize", U"ize",
                               U"ate",  U"ate",  U"ate",  U"al",   U"al",  U"al",  U"ful",
                               U"ous",  U"ous",  U"ive",  U"ive",  U"ble", U"ble", U"og",
                               U"ful",  U"less", U"",     U"og"};
        if (m.index == 20) {
            if (m.start > 0 && w[m.start - 1] == 'l') replace_tail(w, m.start, U"og");
        } else if (m.index == 23) {
            if (m.start > 0 && in_set(w[m.start - 1], U"cdeghkmnrt")) cut(w, m.start);
        } else {
            replace_tail(w, m.start, to[m.index]);
        }
    }

    // Step 3
    static constexpr W step3[] = {U"tional", U"ational", U"alize", U"icate", U"iciti",
                                  U"ative",  U"ical",    U"ness",  U"ful"};
    static const Suffix_Index step3_ix = suffix_index(step3);
    if (Match m = match_longest(w, step3_ix); m.index >= 0 && m.start >= p1) {
        static const W to[] = {U"tion", U"ate", U"al", U"ic", U"ic", U"", U"ic", U"", U""};
        if (m.index != 5 || m.start >= p2) replace_tail(w, m.start, to[m.index]);
    }

    // Step 4
    static constexpr W step4[] = {U"al",   U"ance", U"ence",  U"er",   U"ic",  U"able",
                                  U"ible", U"ant",  U"ement", U"ment", U"ent", U"ism",
                                  U"ate",  U"iti",  U"ous",   U"ive",  U"ize", U"ion"};
    static const Suffix_Index step4_ix = suffix_index(step4);
    // The region is tested after the longest ending is chosen, and no shorter one is tried.
    // "element" has p2 = 4 and matches "ement" at 2, so it stays whole although "ent" starts at 4.
    if (Match m = match_longest(w, step4_ix); m.index >= 0 && m.start >= p2) {
        if (m.index != 17 || (m.start > 0 && (w[m.start - 1] == 's' || w[m.start - 1] == 't')))
            cut(w, m.start);
    }

    // Step 5
    if (int n = len(w); n > 0) {
        if (w[n - 1] == 'e') {
            // In R2 the e goes; in R1 alone it stays after a short syllable, which is how "hope"
            // keeps the e that step 1b gave back.
            if (n - 1 >= p2 || (n - 1 >= p1 && !short_syllable(w, n - 1))) cut(w, n - 1);
        } else if (w[n - 1] == 'l' && n - 1 >= p2 && n >= 2 && w[n - 2] == 'l') {
            cut(w, n - 1);
        }
    }
    for (char32_t& c : w)
        if (c == 'Y') c = 'y';
}

} // namespace content
