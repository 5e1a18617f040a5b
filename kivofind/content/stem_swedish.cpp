// Swedish stemmer: Snowball Swedish with the "et" and "ets" rules and the wider "öst" rule.
// Covered by kivofind/content/test/stem_test.cpp.
#include "kivofind/content/stem_util.h"

namespace content {

namespace {

constexpr Latin_Set vowels(U"aeiouyäåö");
bool v(char32_t c) { return vowels.has(c); }

// Tells whether "et" may be cut after the first n letters: they must number at least three and end
// in a vowel and a consonant, but in none of the listed endings. "huset" passes with "hus";
// "alfabet" is refused because "alfab" ends in "fab".
bool et_condition(const Word& w, int n) {
    if (n <= 2 || v(w[n - 1]) || !v(w[n - 2])) return false;
    for (W e : {W(U"h"),    W(U"iet"),  W(U"uit"), W(U"fab"), W(U"cit"), W(U"dit"), W(U"alit"),
                W(U"ilit"), W(U"mit"),  W(U"nit"), W(U"pit"), W(U"rit"), W(U"sit"), W(U"tit"),
                W(U"ivit"), W(U"kvit"), W(U"xit"), W(U"kom"), W(U"rak"), W(U"pak"), W(U"stak")})
        if (ends_at(w, n, e)) return false;
    return true;
}

} // namespace

void stem_swedish(Word& w) {
    int p1 = region_after(w, 0, v);
    // Keeps at least three letters before a suffix; words of one or two letters are left as
    // computed.
    if (w.size() > 2 && p1 < 3) p1 = 3;
    if (Match m = match_longest(
            w, {U"a",     U"arna",  U"erna", U"heterna", U"orna", U"ad",    U"e",      U"ade",
                U"ande",  U"arne",  U"are",  U"aste",    U"en",   U"anden", U"aren",   U"heten",
                U"ern",   U"ar",    U"er",   U"heter",   U"or",   U"as",    U"arnas",  U"ernas",
                U"ornas", U"es",    U"ades", U"andes",   U"ens",  U"arens", U"hetens", U"erns",
                U"at",    U"andet", U"het",  U"ast",     U"s",    U"et"},
            p1);
        m.index >= 0) {
        // 36 and 37 are the places of "s" and "et" in the list, so they must follow any change to
        // it.
        if (m.index == 36) {
            // "husets" loses "ets" in one go and becomes "hus". "alfabets" fails the condition,
            // but t is among the letters below, so the s alone goes and "alfabet" remains.
            if (ends_at(w, m.start, U"et") && m.start - 2 >= p1 && et_condition(w, m.start - 2))
                cut(w, m.start - 2);
            else if (m.start > 0 && in_set(w[m.start - 1], U"bcdfghjklmnoprtvy")) cut(w, m.start);
        } else if (m.index == 37) {
            if (et_condition(w, m.start)) cut(w, m.start);
        } else {
            cut(w, m.start);
        }
    }
    // Both letters of the pair must lie in the region, and at most one letter is dropped.
    if (int n = len(w); n >= 2 && n - 2 >= p1) {
        for (W pair : {W(U"dd"), W(U"gd"), W(U"nn"), W(U"dt"), W(U"gt"), W(U"kt"), W(U"tt")})
            if (ends_with(w, pair)) {
                cut(w, n - 1);
                break;
            }
    }
    // "fullt" and "öst" lose just their t, the latter only after one of the listed letters; the
    // other three are cut whole.
    if (Match m = match_longest(w, {U"lig", U"ig", U"els", U"öst", U"fullt"}, p1); m.index >= 0) {
        if (m.index == 4) cut(w, len(w) - 1);
        else if (m.index == 3) {
            if (m.start > 0 && in_set(w[m.start - 1], U"iklnprtuv")) cut(w, len(w) - 1);
        } else cut(w, m.start);
    }
}

} // namespace content
