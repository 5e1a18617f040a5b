// Portuguese stemmer: Snowball Portuguese. Covered by kivofind/content/test/stem_test.cpp.
#include "kivofind/content/stem_util.h"

namespace content {

namespace {

// ã and õ are not listed since they are split into a vowel and "~" before any test; the "~" then
// counts as a consonant.
constexpr Latin_Set vowels(U"aeiouáéíóúâêô");
bool v(char32_t c) { return vowels.has(c); }

struct Tables {
    // Suffixes with a nasal vowel are spelled with "a~" or "o~" here, as the word is while it is
    // matched. An entry typed with ã or õ would never match.
    Sfx_Table standard = sfx_table(
        {{"eza ezas ico ica icos icas ismo ismos ável ível ista istas oso osa osos osas amento "
          "amentos imento imentos adora ador aça~o adoras adores aço~es ante antes ância",
          1},
         {"logia logias", 2},
         {"uça~o uço~es", 3},
         {"ência ências", 4},
         {"amente", 5},
         {"mente", 6},
         {"idade idades", 7},
         {"iva ivo ivas ivos", 8},
         {"ira iras", 9}});
    Sfx_Table verbs = sfx_table(
        {{"ada ida ia aria eria iria ara era ira ava asse esse isse aste este iste ei arei erei irei am iam ariam eriam iriam aram eram iram avam em arem erem irem assem essem issem ado ido ando endo indo ara~o era~o ira~o ar er ir as adas idas ias arias erias irias aras eras iras avas es ardes erdes irdes ares eres ires asses esses isses astes estes istes is ais eis areis ereis ireis áreis éreis íreis ásseis ésseis ísseis áveis íeis aríeis eríeis iríeis ados idos amos áramos éramos íramos ávamos íamos aríamos eríamos iríamos emos aremos eremos iremos ássemos êssemos íssemos imos armos ermos irmos ámos arás erás irás eu iu ou ará erá irá",
          1}});
};

const Tables& tables() {
    static const Tables t;
    return t;
}

} // namespace

void stem_portuguese(Word& w) {
    const Tables& t = tables();
    Word x;
    x.reserve(w.size() + 2);
    // Must come before the regions are measured, as it makes the word longer: "nação" becomes the
    // six letters of "naça~o", and the positions below count those.
    for (char32_t c : w) {
        if (c == U'ã') x += U"a~";
        else if (c == U'õ') x += U"o~";
        else x += c;
    }
    w.swap(x);
    const int pv = romance_rv(w, v), p1 = region_after(w, 0, v), p2 = region_after(w, p1, v);

    bool changed = false;
    // One suffix, the longest, chooses the case. When its region test fails, changed stays false
    // and the verb endings get their turn.
    if (Match m = match_table(w, t.standard); m.index >= 0) {
        const int s = m.start;
        switch (m.index) {
        case 1:
            if (s >= p2) cut(w, s), changed = true;
            break;
        case 2:
            if (s >= p2) replace_tail(w, s, U"log"), changed = true;
            break;
        case 3:
            if (s >= p2) replace_tail(w, s, U"u"), changed = true;
            break;
        case 4:
            if (s >= p2) replace_tail(w, s, U"ente"), changed = true;
            break;
        case 5:
            // Tested against p1, while the shorter "mente" needs p2. A word in "amente" that fails
            // here doesn't fall back to "mente", because the longer match has already been chosen.
            if (s >= p1) {
                cut(w, s);
                if (Match k = match_longest(w, {U"iv", U"os", U"ic", U"ad"});
                    k.index >= 0 && k.start >= p2) {
                    cut(w, k.start);
                    // Index 0 is "iv", the first in the list; "at" is looked for after that one
                    // alone.
                    if (k.index == 0 && ends_with(w, U"at") && len(w) - 2 >= p2) cut(w, len(w) - 2);
                }
                changed = true;
            }
            break;
        case 6:
            if (s >= p2) {
                cut(w, s);
                if (Match k = match_longest(w, {U"ante", U"avel", U"ível"});
                    k.index >= 0 && k.start >= p2)
                    cut(w, k.start);
                changed = true;
            }
            break;
        case 7:
            if (s >= p2) {
                cut(w, s);
                if (Match k = match_longest(w, {U"abil", U"ic", U"iv"});
                    k.index >= 0 && k.start >= p2)
                    cut(w, k.start);
                changed = true;
            }
            break;
        case 8:
            if (s >= p2) {
                cut(w, s);
                if (ends_with(w, U"at") && len(w) - 2 >= p2) cut(w, len(w) - 2);
                changed = true;
            }
            break;
        case 9:
            // Needs an e before it, which may lie outside the region. "bandeira" has "ira" at 5,
            // past pv = 3, and becomes "bandeir"; setting changed keeps the verb step from cutting
            // further.
            if (s >= pv && s > 0 && w[s - 1] == 'e') replace_tail(w, s, U"ir"), changed = true;
            break;
        }
    }
    if (!changed) {
        if (Match m = match_table(w, t.verbs, pv); m.index >= 0) cut(w, m.start), changed = true;
    }
    // Either an earlier suffix was removed or a single leftover ending is tried, never both.
    // "financiar" loses "ar" as a verb, and then the i after c, giving "financ".
    if (changed) {
        if (ends_with(w, U"ci") && len(w) - 1 >= pv) cut(w, len(w) - 1);
    } else if (Match m = match_longest(w, {U"os", U"a", U"i", U"o", U"á", U"í", U"ó"});
               m.index >= 0 && m.start >= pv) {
        cut(w, m.start);
    }
    // Runs whatever happened above. ç becomes c without a region test, as no letter is lost. For
    // "segue" the e goes and then the u after g, leaving "seg".
    if (Match m = match_longest(w, {U"e", U"é", U"ê", U"ç"}); m.index >= 0) {
        if (m.index == 3) {
            w.back() = 'c';
        } else if (m.start >= pv) {
            cut(w, m.start);
            const int n = len(w);
            if (n >= 2 && n - 1 >= pv &&
                ((w[n - 1] == 'u' && w[n - 2] == 'g') || (w[n - 1] == 'i' && w[n - 2] == 'c')))
                cut(w, n - 1);
        }
    }
    // Joins the split vowels again. "naça~o" lost its final o above, since "aça~o" at 1 lies
    // before p2 = 5, so "naça~" comes out as "naçã". The extra step of i skips the "~" already
    // used.
    Word out;
    out.reserve(w.size());
    for (size_t i = 0; i < w.size(); ++i) {
        if (i + 1 < w.size() && w[i + 1] == '~' && (w[i] == 'a' || w[i] == 'o')) {
            out += w[i] == 'a' ? U'ã' : U'õ';
            ++i;
        } else {
            out += w[i];
        }
    }
    w.swap(out);
}

} // namespace content
