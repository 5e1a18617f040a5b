// Norwegian and Danish stemmers: Snowball's, with R1 starting after an apostrophe, the
// Norwegian "ers" and extra s rules and a narrower Danish undoubling.
// Covered by kivofind/content/test/stem_test.cpp.
#include "kivofind/content/stem_util.h"

namespace content {

namespace {

constexpr Latin_Set vowels_no(U"aeêioòóôuyæåø"), vowels_da(U"aeiouyæåø");
bool v_no(char32_t c) { return vowels_no.has(c); }
bool v_da(char32_t c) { return vowels_da.has(c); }

// The start of the region in which suffixes may be cut. In a word of three or more letters it is
// at least 3, even after an early apostrophe, so a suffix can't leave fewer than three letters;
// shorter words keep the computed value.
template <class V>
int nordic_p1(const Word& w, V v) {
    size_t apos = w.find(U'\'');
    int p1 = apos != Word::npos ? int(apos) + 1 : region_after(w, 0, v);
    if (w.size() > 2 && p1 < 3) p1 = 3;
    return p1;
}

// Cutting an ending can leave the apostrophe bare: "tv'en" has p1 = 3, loses "en" and is "tv'"
// until this runs.
void drop_final_apostrophe(Word& w) {
    if (!w.empty() && w.back() == '\'') w.pop_back();
}

} // namespace

void stem_norwegian(Word& w) {
    const int p1 = nordic_p1(w, v_no);
    if (Match m = match_longest(w, {U"a",       U"e",      U"ede",    U"ande",  U"ende",  U"ane",
                                    U"ene",     U"hetene", U"en",     U"heten", U"ar",    U"er",
                                    U"heter",   U"as",     U"es",     U"edes",  U"endes", U"enes",
                                    U"hetenes", U"ens",    U"hetens", U"ets",   U"et",    U"het",
                                    U"ast",     U"erte",   U"ert",    U"ers",   U"s"},
                                p1);
        m.index >= 0) {
        // These numbers are places in the list above: 25 and 26 are "erte" and "ert", 27 is "ers",
        // 28 is "s". Inserting or moving an entry means renumbering them.
        if (m.index == 25 || m.index == 26) {
            replace_tail(w, m.start, U"er");
        } else if (m.index == 27) {
            Word before = w.substr(0, size_t(m.start));
            Match keep =
                match_longest(before, {U"amm", U"ast", U"ind", U"kap", U"kk", U"lt", U"nk", U"omm",
                                       U"pp", U"v", U"øst", U"giv", U"hav", U"skap"});
            // The first eleven endings protect "ers"; the last three are longer forms that win
            // over "v" or "kap" and allow the cut again. So "kapers" stays and "skapers" becomes
            // "skap".
            if (keep.index < 0 || keep.index >= 11) cut(w, m.start);
        } else if (m.index == 28) {
            // Zero stands for a missing letter and is in no set. In "vers", "ers" starts before p1
            // = 3, so the plain s is matched, and the e before the r keeps it.
            const char32_t b = m.start > 0 ? w[m.start - 1] : 0;
            const char32_t bb = m.start > 1 ? w[m.start - 2] : 0;
            if (in_set(b, U"bcdfghjlmnoptvyz") || (b == 'k' && m.start > 1 && !v_no(bb)) ||
                (b == 'r' && m.start > 1 && bb != 'e'))
                cut(w, m.start);
        } else {
            cut(w, m.start);
        }
    }
    if ((ends_with(w, U"dt") || ends_with(w, U"vt")) && len(w) - 2 >= p1) cut(w, len(w) - 1);
    if (Match m = match_longest(w,
                                {U"leg", U"eleg", U"ig", U"eig", U"lig", U"elig", U"els", U"lov",
                                 U"elov", U"slov", U"hetslov"},
                                p1);
        m.index >= 0)
        cut(w, m.start);
    drop_final_apostrophe(w);
}

void stem_danish(Word& w) {
    const int p1 = nordic_p1(w, v_da);
    if (Match m = match_longest(
            w, {U"hed",    U"ethed", U"ered",  U"e",       U"erede", U"ende",  U"erende", U"ene",
                U"erne",   U"ere",   U"en",    U"heden",   U"eren",  U"er",    U"heder",  U"erer",
                U"heds",   U"es",    U"endes", U"erendes", U"enes",  U"ernes", U"eres",   U"ens",
                U"hedens", U"erens", U"ers",   U"ets",     U"erets", U"et",    U"eret",   U"s"},
            p1);
        m.index >= 0) {
        // 31 is the plain "s", which needs one of these letters before it; the other endings are
        // cut wherever they match.
        if (m.index != 31 || (m.start > 0 && in_set(w[m.start - 1], U"abcdfghjklmnoprtvyzå'")))
            cut(w, m.start);
    }
    // Shortens the pair by its last letter if the whole pair lies in the region. It runs twice
    // because cutting an ending such as "lig" can bring a new pair to the end.
    auto consonant_pair = [&] {
        if (len(w) - 2 < p1) return;
        for (W pair : {W(U"gd"), W(U"dt"), W(U"gt"), W(U"kt")})
            if (ends_with(w, pair)) {
                cut(w, len(w) - 1);
                return;
            }
    };
    consonant_pair();
    // Done before the next match so that what is left ends in "ig" and can be taken there. The
    // check is on length, not on p1.
    if (w.size() > 3 && ends_with(w, U"igst")) cut(w, len(w) - 2);
    if (Match m = match_longest(w, {U"ig", U"lig", U"elig", U"els", U"løst"}, p1); m.index >= 0) {
        if (m.index == 4) {
            cut(w, len(w) - 1);
        } else {
            cut(w, m.start);
            consonant_pair();
        }
    }
    // Only the second of the two letters has to lie in the region: "hoppe" with p1 = 3 is "hopp"
    // after the first step and becomes "hop".
    if (int n = len(w);
        n >= 2 && n - 1 >= p1 && in_set(w[n - 1], U"bdfgklmnprst") && w[n - 1] == w[n - 2])
        cut(w, n - 1);
    drop_final_apostrophe(w);
}

} // namespace content
