// Russian stemmer: Snowball Russian, with ё read as е.
// Covered by kivofind/content/test/stem_test.cpp.
#include "kivofind/content/stem_util.h"

namespace content {

namespace {

// а е и о у ы э ю я as bits of U+0430 onwards.
bool v(char32_t c) {
    // й has no bit and so counts as a consonant. ё lies at offset 33, outside the 32 bits, which
    // is why stem_russian replaces it before the first vowel test.
    constexpr uint32_t vowels = 1u << 0 | 1u << 5 | 1u << 8 | 1u << 14 | 1u << 19 | 1u << 27 |
                                1u << 29 | 1u << 30 | 1u << 31;
    // The subtraction is unsigned: a letter below а wraps to a huge number and fails the first
    // test, so the shift stays under 32.
    return c - U'а' < 32 && (vowels >> (c - U'а') & 1);
}

// In gerund, participle and verb, code 1 marks suffixes that count only after а or я, and code 2
// those that need no such letter. In tidy the codes choose the clean-up step instead.
struct Tables {
    Sfx_Table gerund = sfx_table({{"в вши вшись", 1}, {"ив ивши ившись ыв ывши ывшись", 2}});
    Sfx_Table adjective = sfx_table(
        {{"ее ие ое ые ими ыми ей ий ой ый ем им ом ым его ого ему ому их ых ую юю ая яя ою ею",
          1}});
    Sfx_Table participle = sfx_table({{"ем нн вш ющ щ", 1}, {"ивш ывш ующ", 2}});
    Sfx_Table reflexive = sfx_table({{"ся сь", 1}});
    Sfx_Table verb = sfx_table(
        {{"ла на ете йте ли й л ем н ло но ет ют ны ть ешь нно", 1},
         {"ила ыла ена ейте уйте ите или ыли ей уй ил ыл им ым ен ило ыло ено ят ует уют ит ыт "
          "ены ить ыть ишь ую ю",
          2}});
    Sfx_Table noun = sfx_table(
        {{"а ев ов ие ье е иями ями ами еи ии и ией ей ой ий й иям ям ием ем ам ом о у ах иях ях "
          "ы ь ию ью ю ия ья я",
          1}});
    Sfx_Table derivational = sfx_table({{"ост ость", 1}});
    Sfx_Table tidy = sfx_table({{"ейш ейше", 1}, {"н", 2}, {"ь", 3}});
};

const Tables& tables() {
    static const Tables t;
    return t;
}

} // namespace

void stem_russian(Word& w) {
    const Tables& t = tables();
    for (char32_t& c : w)
        if (c == U'ё') c = U'е';
    // Both start at the word length, so a word without a vowel passes every step unchanged. pv
    // begins right after the first vowel, unlike in the Romance stemmers.
    int pv = len(w), p2 = len(w);
    for (int i = 0; i < len(w); ++i)
        if (v(w[i])) {
            pv = i + 1;
            break;
        }
    if (pv < len(w)) {
        int i = pv;
        while (i < len(w) && v(w[i])) ++i;
        const int p1 = i < len(w) ? i + 1 : len(w);
        p2 = region_after(w, p1, v);
    }
    // The а or я must itself lie in the region; it is tested but stays in the word, as the cut
    // begins after it.
    auto after_a = [&](int s) { return s - 1 >= pv && (w[s - 1] == U'а' || w[s - 1] == U'я'); };

    bool gerund = false;
    if (Match m = match_table(w, t.gerund, pv); m.index >= 0) {
        if (m.index == 2 || after_a(m.start)) {
            cut(w, m.start);
            gerund = true;
        }
    }
    if (!gerund) {
        // The reflexive ending comes off first because it hides the others. Then one class is
        // taken: adjective, with a participle suffix perhaps under it, else verb, else noun.
        if (Match m = match_table(w, t.reflexive, pv); m.index >= 0) cut(w, m.start);
        if (Match m = match_table(w, t.adjective, pv); m.index >= 0) {
            cut(w, m.start);
            if (Match p = match_table(w, t.participle, pv); p.index >= 0)
                if (p.index == 2 || after_a(p.start)) cut(w, p.start);
        } else {
            Match vb = match_table(w, t.verb, pv);
            if (vb.index >= 0 && (vb.index == 2 || after_a(vb.start))) {
                cut(w, vb.start);
            } else if (Match n = match_table(w, t.noun, pv); n.index >= 0) {
                cut(w, n.start);
            }
        }
    }
    if (int n = len(w); n > 0 && n - 1 >= pv && w[n - 1] == U'и') cut(w, n - 1);
    if (Match m = match_table(w, t.derivational, pv); m.index >= 0 && m.start >= p2)
        cut(w, m.start);
    if (Match m = match_table(w, t.tidy, pv); m.index >= 0) {
        if (m.index == 1) {
            cut(w, m.start);
            if (ends_with(w, U"нн") && len(w) - 1 >= pv) cut(w, len(w) - 1);
        } else if (m.index == 2) {
            // A single н stays; one of two goes. "длинный" loses "ый" as an adjective, and "длинн"
            // then becomes "длин".
            if (m.start - 1 >= pv && w[m.start - 1] == U'н') cut(w, m.start);
        } else {
            cut(w, m.start);
        }
    }
}

} // namespace content
