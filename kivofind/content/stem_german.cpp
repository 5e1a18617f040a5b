// German stemmer: Snowball German with umlauts from ae, oe and ue, and the endings "erin",
// "erinnen", "ln" and "et". Covered by kivofind/content/test/stem_test.cpp.
#include "kivofind/content/stem_util.h"

namespace content {

namespace {
constexpr Latin_Set vowels(U"aeiouyäöü");
bool v(char32_t c) { return vowels.has(c); }
} // namespace

void stem_german(Word& w) {
    // Has to run before ae, oe and ue are folded: in "bauen" the u becomes U, so its "ue" is not
    // turned into ü.
    for (size_t i = 1; i + 1 < w.size(); ++i)
        if (v(w[i - 1]) && (w[i] == 'u' || w[i] == 'y') && v(w[i + 1]))
            w[i] = w[i] == 'u' ? 'U' : 'Y';
    thread_local Word x; // swapped with w below, so both keep their room from word to word
    // x still holds the letters swapped out of the last word.
    x.clear();
    for (size_t i = 0; i < w.size(); ++i) {
        char32_t c = w[i], next = i + 1 < w.size() ? w[i + 1] : 0;
        if (c == U'ß') {
            x += U"ss";
        } else if (c == 'q' && next == 'u') {
            // The pair is copied whole, or the "ue" in "quelle" would become ü.
            x += U"qu";
            ++i;
        } else if (next == 'e' && (c == 'a' || c == 'o' || c == 'u')) {
            x += c == 'a' ? U'ä' : c == 'o' ? U'ö' : U'ü';
            ++i;
        } else {
            x += c;
        }
    }
    w.swap(x);

    int p1 = region_after(w, 0, v);
    const int p2 = region_after(w, p1, v);
    // Comes after p2, which is measured from the unraised p1. "oder" has p1 = 2; raised to 3, it
    // keeps its "er" at 2.
    if (w.size() > 2 && p1 < 3) p1 = 3;

    static constexpr W step1[] = {U"em", U"ern", U"er", U"erin", U"erinnen", U"e",
                                  U"en", U"es",  U"s",  U"ln",   U"lns"};
    if (Match m = match_longest(w, step1); m.index >= 0 && m.start >= p1) {
        switch (m.index) {
        case 0:
            if (!ends_at(w, m.start, U"syst")) cut(w, m.start);
            break;
        case 1:
        case 2:
        case 3:
        case 4: cut(w, m.start); break;
        case 5:
        case 6:
        case 7:
            cut(w, m.start);
            // "ergebnisse" loses its e and then one s: "ergebnis".
            if (w.size() > 3 && ends_with(w, U"niss")) cut(w, len(w) - 1);
            break;
        case 8:
            if (m.start > 0 && in_set(w[m.start - 1], U"bdfghklmnrt")) cut(w, m.start);
            break;
        default: replace_tail(w, m.start, U"l"); break;
        }
    }

    // Works on what step 1 left: "kleinsten" is "kleinst" by now and loses "st" at 5, giving
    // "klein".
    static constexpr W step2[] = {U"en", U"er", U"est", U"st", U"et"};
    if (Match m = match_longest(w, step2); m.index >= 0 && m.start >= p1) {
        if (m.index <= 2) {
            cut(w, m.start);
        } else if (m.index == 3) {
            if (m.start >= 4 && in_set(w[m.start - 1], U"bdfghklmnt")) cut(w, m.start);
        } else if (m.start > 0 && in_set(w[m.start - 1], U"dfgklmnrstUzä")) {
            Match e = Match{};
            Word before = w.substr(0, size_t(m.start));
            // Stems that end like this keep their "et": "geordnet" is left whole.
            e = match_first(before, {U"geordn", U"intern", U"plan", U"tick", U"tr"});
            if (e.index < 0) cut(w, m.start);
        }
    }

    static constexpr W step3[] = {U"end", U"ung", U"ig", U"ik", U"isch", U"lich", U"heit", U"keit"};
    if (Match m = match_longest(w, step3); m.index >= 0 && m.start >= p2) {
        const char32_t before = m.start > 0 ? w[m.start - 1] : 0;
        switch (m.index) {
        case 0:
        case 1:
            cut(w, m.start);
            // "beschäftigung" has p2 = 7: "ung" goes at 10, then "ig" at 8, which follows a t and
            // not an e.
            if (ends_with(w, U"ig") && len(w) - 2 >= p2 && !(len(w) > 2 && w[len(w) - 3] == 'e'))
                cut(w, len(w) - 2);
            break;
        case 2:
        case 3:
        case 4:
            if (before != 'e') cut(w, m.start);
            break;
        case 5:
        case 6:
            cut(w, m.start);
            // The inner "er" or "en" need only lie in R1, while the outer ending had to lie in R2.
            if ((ends_with(w, U"er") || ends_with(w, U"en")) && len(w) - 2 >= p1)
                cut(w, len(w) - 2);
            break;
        default:
            cut(w, m.start);
            // "gerechtigkeit" has p2 = 5 and loses "keit" at 9, then "ig" at 7, giving "gerecht".
            if (Match k = match_longest(w, {U"lich", U"ig"}); k.index >= 0 && k.start >= p2)
                cut(w, k.start);
            break;
        }
    }

    static constexpr W apostrophes[] = {U"'s", U"'sch", U"'", U"’s", U"’sch", U"’"};
    if (Match m = match_longest(w, apostrophes); m.index >= 0 && m.start >= 2) cut(w, m.start);

    // Comes last because the steps above tell ä and U from the plain letters. "für" and "fuer"
    // both end as "fur".
    for (char32_t& c : w) {
        if (c == 'U' || c == U'ü') c = 'u';
        else if (c == 'Y') c = 'y';
        else if (c == U'ä') c = 'a';
        else if (c == U'ö') c = 'o';
    }
}

} // namespace content
