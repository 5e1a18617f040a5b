// Spanish stemmer: Snowball Spanish, with "acion" and "ucion" typed without accents.
// Covered by kivofind/content/test/stem_test.cpp.
#include "kivofind/content/stem_util.h"

namespace content {

namespace {

// ü is a vowel here, and ñ, not being listed, counts as a consonant.
constexpr Latin_Set vowels(U"aeiouáéíóúü");
bool v(char32_t c) { return vowels.has(c); }

struct Tables {
    Sfx_Table pronouns = sfx_table({{"me se sela selo selas selos la le lo las les los nos", 0}});
    // Codes 1 to 5 are the accented forms and index the endings array in stem_spanish, so the two
    // orders must agree. Code 6 is for forms that need no respelling, and 7 has a condition of its
    // own.
    Sfx_Table verb_forms = sfx_table({{"iéndo", 1},
                                      {"ándo", 2},
                                      {"ár", 3},
                                      {"ér", 4},
                                      {"ír", 5},
                                      {"ando iendo ar er ir", 6},
                                      {"yendo", 7}});
    Sfx_Table standard = sfx_table(
        {{"anza anzas ico ica icos icas ismo ismos able ables ible ibles ista istas oso osa osos "
          "osas amiento amientos imiento imientos",
          1},
         {"adora ador ación adoras adores aciones ante antes ancia ancias acion", 2},
         {"logía logías", 3},
         {"ución uciones ucion", 4},
         {"encia encias", 5},
         {"amente", 6},
         {"mente", 7},
         {"idad idades", 8},
         {"iva ivo ivas ivos", 9}});
    Sfx_Table y_verbs = sfx_table({{"ya ye yan yen yeron yendo yo yó yas yes yais yamos", 1}});
    // Code 1 sets apart the endings after which a silent u may be left behind a g; code 2 endings
    // are cut with nothing more.
    Sfx_Table verbs = sfx_table(
        {{"en es éis emos", 1},
         {"arían arías arán arás aríais aría aréis aríamos aremos ará aré erían erías erán erás "
          "eríais ería eréis eríamos eremos erá eré irían irías irán irás iríais iría iréis "
          "iríamos iremos irá iré aba ada ida ía ara iera ad ed id ase iese aste iste an aban ían "
          "aran ieran asen iesen aron ieron ado ido ando iendo ió ar er ir as abas adas idas ías "
          "aras ieras ases ieses ís áis abais íais arais ierais aseis ieseis asteis isteis ados "
          "idos amos ábamos íamos imos áramos iéramos iésemos ásemos",
          2}});
    Sfx_Table residual = sfx_table({{"os a o á í ó", 1}, {"e é", 2}});
};

const Tables& tables() {
    static const Tables t;
    return t;
}

} // namespace

// Takes an attached pronoun off first, then a standard suffix or, failing that, a verb ending,
// then a leftover vowel, and last the accents. The regions are measured once; this holds because
// the steps change letters from the tail only, or one for one at the end.
void stem_spanish(Word& w) {
    const Tables& t = tables();
    const int pv = romance_rv(w, v), p1 = region_after(w, 0, v), p2 = region_after(w, p1, v);

    if (Match p = match_table(w, t.pronouns); p.index >= 0) {
        Word before = w.substr(0, size_t(p.start));
        // Positions in before are also positions in w, since it is a copy of the front of the
        // word.
        if (Match f = match_table(before, t.verb_forms); f.index >= 0 && f.start >= pv) {
            static const W endings[] = {U"iendo", U"ando", U"ar", U"er", U"ir"};
            if (f.index >= 1 && f.index <= 5) {
                // Replacing from the verb form on drops accent and pronoun together: in
                // "comprándolo", "ándo" starts at 5, past pv = 3, and the word becomes
                // "comprando".
                replace_tail(w, f.start, endings[f.index - 1]);
            } else if (f.index == 6) {
                cut(w, p.start);
            } else if (f.start > 0 && w[f.start - 1] == 'u') {
                cut(w, p.start);
            }
        }
    }

    bool to_residual = false;
    // No limit is passed, so a longest suffix outside its region ends this step without a shorter
    // one being tried. The word is then unchanged and goes to the verb endings.
    if (Match m = match_table(w, t.standard); m.index >= 0) {
        const int s = m.start;
        switch (m.index) {
        case 1:
            if (s >= p2) cut(w, s), to_residual = true;
            break;
        case 2:
            if (s >= p2) {
                cut(w, s);
                // "comunicación" has p2 = 5: "ación" at 7 is cut, then "ic" at 5, which leaves
                // "comun".
                if (ends_with(w, U"ic") && len(w) - 2 >= p2) cut(w, len(w) - 2);
                to_residual = true;
            }
            break;
        case 3:
            if (s >= p2) replace_tail(w, s, U"log"), to_residual = true;
            break;
        case 4:
            if (s >= p2) replace_tail(w, s, U"u"), to_residual = true;
            break;
        case 5:
            if (s >= p2) replace_tail(w, s, U"ente"), to_residual = true;
            break;
        case 6:
            // This longer suffix is allowed from p1 on, but whatever is cut under it must again
            // start at p2 or later.
            if (s >= p1) {
                cut(w, s);
                if (Match k = match_longest(w, {U"iv", U"os", U"ic", U"ad"});
                    k.index >= 0 && k.start >= p2) {
                    cut(w, k.start);
                    // Tied to "iv" being first in the list, index 0.
                    if (k.index == 0 && ends_with(w, U"at") && len(w) - 2 >= p2) cut(w, len(w) - 2);
                }
                to_residual = true;
            }
            break;
        case 7:
            if (s >= p2) {
                cut(w, s);
                if (Match k = match_longest(w, {U"ante", U"able", U"ible"});
                    k.index >= 0 && k.start >= p2)
                    cut(w, k.start);
                to_residual = true;
            }
            break;
        case 8:
            if (s >= p2) {
                cut(w, s);
                if (Match k = match_longest(w, {U"abil", U"ic", U"iv"});
                    k.index >= 0 && k.start >= p2)
                    cut(w, k.start);
                to_residual = true;
            }
            break;
        case 9:
            if (s >= p2) {
                cut(w, s);
                if (ends_with(w, U"at") && len(w) - 2 >= p2) cut(w, len(w) - 2);
                to_residual = true;
            }
            break;
        }
    }
    if (!to_residual) {
        Match y = match_table(w, t.y_verbs, pv);
        // Without a u before it the y ending is left alone and the general verb table is tried.
        // "contribuyeron" has "yeron" at 8 after a u and becomes "contribu".
        if (y.index >= 0 && y.start > 0 && w[y.start - 1] == 'u') {
            cut(w, y.start);
        } else if (Match m = match_table(w, t.verbs, pv); m.index >= 0) {
            cut(w, m.start);
            // "paguen" loses "en" and then the u, giving "pag", the stem that "pagar" reaches by
            // losing "ar".
            if (m.index == 1 && ends_with(w, U"gu")) cut(w, len(w) - 1);
        }
    }

    // Runs after either branch above. For "pague" no verb ending matches; the e is cut here and
    // the u after g follows, so it too ends as "pag".
    if (Match m = match_table(w, t.residual); m.index >= 0 && m.start >= pv) {
        cut(w, m.start);
        if (m.index == 2 && ends_with(w, U"gu") && len(w) - 1 >= pv) cut(w, len(w) - 1);
    }
    // Kept for last because the tables tell accented suffixes from plain ones. ü and ñ pass
    // through unchanged.
    for (char32_t& c : w) {
        switch (c) {
        case U'á': c = 'a'; break;
        case U'é': c = 'e'; break;
        case U'í': c = 'i'; break;
        case U'ó': c = 'o'; break;
        case U'ú': c = 'u'; break;
        }
    }
}

} // namespace content
