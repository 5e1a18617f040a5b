// Italian stemmer: Snowball Italian with elided articles cut off the front and "divan" kept
// whole. Covered by kivofind/content/test/stem_test.cpp.
#include "kivofind/content/stem_util.h"

namespace content {

namespace {

constexpr Latin_Set vowels(U"aeiouàèìòù");
bool v(char32_t c) { return vowels.has(c); }

// The codes select the rule: those of verb_forms choose between dropping and replacing a pronoun,
// and those of standard are the case labels in stem_italian. Code 0 for pronouns still counts as a
// match, since only an index below 0 means none.
struct Tables {
    Sfx_Table pronouns = sfx_table(
        {{"ci gli la le li lo mi ne si ti vi sene gliela gliele glieli glielo gliene mela mele "
          "meli melo mene tela tele teli telo tene cela cele celi celo cene vela vele veli velo "
          "vene",
          0}});
    Sfx_Table verb_forms = sfx_table({{"ando endo", 1}, {"ar er ir", 2}});
    Sfx_Table standard = sfx_table(
        {{"anza anze ico ici ica ice iche ichi ismo ismi abile abili ibile ibili ista iste isti "
          "istà istè istì oso osi osa ose mente atrice atrici ante anti",
          1},
         {"azione azioni atore atori", 2},
         {"logia logie", 3},
         {"uzione uzioni usione usioni", 4},
         {"enza enze", 5},
         {"amento amenti imento imenti", 6},
         {"amente", 7},
         {"ità", 8},
         {"ivo ivi iva ive", 9}});
    Sfx_Table verbs = sfx_table(
        {{"isca enda ata ita uta ava eva iva erebbe irebbe isce ende are ere ire asse ate avate evate ivate ete erete irete ite ereste ireste ute erai irai isci endi erei irei assi ati iti eresti iresti uti avi evi ivi isco ando endo Yamo iamo avamo evamo ivamo eremo iremo assimo ammo emmo eremmo iremmo immo ano iscano avano evano ivano eranno iranno ono iscono arono erono irono erebbero irebbero assero essero issero ato ito uto avo evo ivo ar ir erà irà erò irò",
          1}});
};

// Built on the first call and shared by later ones; C++ makes the initialisation of a local static
// thread-safe, and nothing writes to the tables afterwards.
const Tables& tables() {
    static const Tables t;
    return t;
}

} // namespace

// Changes the word in place. The front is cut and letters are marked first, because pv, p1 and p2
// are positions measured once; later steps change the tail alone, so the positions stay valid.
void stem_italian(Word& w) {
    const Tables& t = tables();
    {
        // Each prefix ends at an apostrophe and must be shorter than the word, so "dell'arte"
        // loses 5 letters and becomes "arte", while a bare "l'" stays and the word is never
        // emptied.
        int best = 0;
        for (W pre : {W(U"d'"), W(U"l'"), W(U"m'"), W(U"s'"), W(U"t'"), W(U"v'"), W(U"all'"),
                      W(U"dall'"), W(U"dell'"), W(U"gl'"), W(U"nell'"), W(U"quell'"), W(U"quest'"),
                      W(U"sull'"), W(U"tutt'"), W(U"un'")})
            if (int(pre.size()) > best && pre.size() < w.size() && starts_with(w, pre))
                best = int(pre.size());
        if (best) w.erase(0, size_t(best));
    }
    for (size_t i = 0; i < w.size(); ++i) {
        switch (w[i]) {
        case U'á': w[i] = U'à'; break;
        case U'é': w[i] = U'è'; break;
        case U'í': w[i] = U'ì'; break;
        case U'ó': w[i] = U'ò'; break;
        case U'ú': w[i] = U'ù'; break;
        case 'u':
            if (i > 0 && w[i - 1] == 'q') w[i] = 'U';
            break;
        }
    }
    // The bounds guarantee a neighbour on both sides. Marking runs left to right and a marked
    // letter is no longer a vowel: in "aiuo" the i becomes I, after which the u has no vowel
    // before it and stays.
    for (size_t i = 1; i + 1 < w.size(); ++i)
        if ((w[i] == 'i' || w[i] == 'u') && v(w[i - 1]) && v(w[i + 1]))
            w[i] = w[i] == 'i' ? 'I' : 'U';

    int pv = romance_rv(w, v);
    // romance_rv gives 3 for "divano", which would let the verb suffix "ano" leave "div". With 5
    // that suffix starts too early, and the final vowel step gives "divan".
    if (w.size() > 4 && starts_with(w, U"divan")) pv = 5;
    const int p1 = region_after(w, 0, v), p2 = region_after(w, p1, v);

    if (Match p = match_table(w, t.pronouns); p.index >= 0) {
        Word before = w.substr(0, size_t(p.start));
        // The verb form must stand directly before the pronoun. In "parlarlo", "lo" starts at 6
        // and "ar" at 4, past pv = 3, so the tail becomes "e" and the infinitive "parlare" goes on
        // to the later steps; after "ando" or "endo" the pronoun is just cut.
        if (Match f = match_table(before, t.verb_forms); f.index >= 0 && f.start >= pv) {
            if (f.index == 1) cut(w, p.start);
            else replace_tail(w, p.start, U"e");
        }
    }

    bool to_vowel = false;
    // Matched without a limit: the longest suffix alone decides the rule, and if it starts before
    // its region no shorter one is tried. The verb table below is instead searched for the longest
    // suffix inside the region.
    if (Match m = match_table(w, t.standard); m.index >= 0) {
        const int s = m.start;
        switch (m.index) {
        case 1:
            if (s >= p2) cut(w, s), to_vowel = true;
            break;
        case 2:
            if (s >= p2) {
                cut(w, s);
                // "comunicazione" has p2 = 5: "azione" at 7 goes, then "ic" at 5, leaving "comun".
                if (ends_with(w, U"ic") && len(w) - 2 >= p2) cut(w, len(w) - 2);
                to_vowel = true;
            }
            break;
        case 3:
            if (s >= p2) replace_tail(w, s, U"log"), to_vowel = true;
            break;
        case 4:
            if (s >= p2) replace_tail(w, s, U"u"), to_vowel = true;
            break;
        case 5:
            if (s >= p2) replace_tail(w, s, U"ente"), to_vowel = true;
            break;
        case 6:
            if (s >= pv) cut(w, s), to_vowel = true;
            break;
        case 7:
            if (s >= p1) {
                cut(w, s);
                // k.index is the place in this list, so "iv" has to stay first for the "at" test
                // below.
                if (Match k = match_longest(w, {U"iv", U"os", U"ic", U"abil"});
                    k.index >= 0 && k.start >= p2) {
                    cut(w, k.start);
                    if (k.index == 0 && ends_with(w, U"at") && len(w) - 2 >= p2) cut(w, len(w) - 2);
                }
                to_vowel = true;
            }
            break;
        case 8:
            if (s >= p2) {
                cut(w, s);
                if (Match k = match_longest(w, {U"abil", U"ic", U"iv"});
                    k.index >= 0 && k.start >= p2)
                    cut(w, k.start);
                to_vowel = true;
            }
            break;
        case 9:
            if (s >= p2) {
                cut(w, s);
                if (ends_with(w, U"at") && len(w) - 2 >= p2) {
                    cut(w, len(w) - 2);
                    if (ends_with(w, U"ic") && len(w) - 2 >= p2) cut(w, len(w) - 2);
                }
                to_vowel = true;
            }
            break;
        }
    }
    if (!to_vowel) {
        if (Match m = match_table(w, t.verbs, pv); m.index >= 0) cut(w, m.start);
    }

    // The vowel u is not in this set, so a stem that case 4 ended in "u" keeps it. A second i goes
    // as well: "bacio" becomes "baci", then "bac".
    if (int n = len(w); n > 0 && n - 1 >= pv && in_set(w[n - 1], U"aeioàèìò")) {
        cut(w, n - 1);
        if (ends_with(w, U"i") && len(w) - 1 >= pv) cut(w, len(w) - 1);
    }
    // Needs the vowel cut first: "banche" is "banch" by now and becomes "banc", the same stem as
    // "banca".
    if (int n = len(w);
        n >= 2 && w[n - 1] == 'h' && (w[n - 2] == 'c' || w[n - 2] == 'g') && n - 2 >= pv)
        cut(w, n - 1);
    for (char32_t& c : w) {
        if (c == 'I') c = 'i';
        else if (c == 'U') c = 'u';
    }
}

} // namespace content
