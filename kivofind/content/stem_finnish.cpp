// Finnish stemmer: Snowball Finnish, choosing the longest case ending whose condition holds and
// handling the apostrophe between a foreign word and its ending.
// Covered by kivofind/content/test/stem_test.cpp.
#include "kivofind/content/stem_util.h"

namespace content {

namespace {

constexpr Latin_Set v1_set(U"aeiouyäö"), v2_set(U"aeiouäö"), cons_set(U"bcdfghjklmnpqrstvwxz");
bool v1(char32_t c) { return v1_set.has(c); }
// Unlike v1 this leaves out y, so a final "yy" is not shortened by the long-vowel step near the
// end.
bool v2(char32_t c) { return v2_set.has(c); }
bool cons(char32_t c) { return cons_set.has(c); }

// The number beside each group is the code that comes back as the match's index; the tests in
// stem_finnish and case_condition compare against these numbers.
struct Tables {
    Sfx_Table particles = sfx_table({{"kin kaan kään ko kö han hän pa pä", 1}, {"sti", 2}});
    Sfx_Table cases = sfx_table({{"hän", 1},
                                 {"hön", 2},
                                 {"han", 3},
                                 {"hen", 4},
                                 {"hin", 5},
                                 {"hon", 6},
                                 {"hun", 7},
                                 {"siin den tten", 8},
                                 {"seen", 9},
                                 {"n", 10},
                                 {"a ä", 11},
                                 {"tta ttä", 12},
                                 {"ta tä ssa ssä sta stä lla llä lta ltä lle na nä ksi ine", 13}});
    Sfx_Table others =
        sfx_table({{"mpi mpa mpä mmi mma mmä", 1}, {"impi impa impä immi imma immä eja ejä", 2}});
};

const Tables& tables() {
    static const Tables t;
    return t;
}

// The case-ending condition of `code`, looking only at code points in R1 before `s`.
bool case_condition(const Word& w, int s, int code, int p1) {
    // Positions before R1 read as 0, which is in none of the letter sets, so a condition that
    // needs a letter there fails.
    auto at = [&](int i) -> char32_t { return i >= p1 && i >= 0 ? w[size_t(i)] : 0; };
    const char32_t b = at(s - 1);
    if (code >= 1 && code <= 7) {
        // Indexed by code - 1, so the order must follow codes 1 to 7: "han" needs an a before it,
        // "hin" an i.
        static const char32_t own[] = {U'ä', U'ö', 'a', 'e', 'i', 'o', 'u'};
        return b == '\'' || b == own[code - 1] || (code == 2 && b == U'ø');
    }
    // In "taloiden" p1 is 3 and s is 5: the i at 4 follows the o at 3, so "den" counts.
    if (code == 8) return b == '\'' || (b == 'i' && v2(at(s - 2)));
    if (code == 9) return b && v2(b) && at(s - 2) == b;
    return true;
}

} // namespace

void stem_finnish(Word& w) {
    const Tables& t = tables();
    const int p1 = region_after(w, 0, v1), p2 = region_after(w, p1, v1);

    if (Match m = match_table(w, t.particles, p1); m.index >= 0) {
        const char32_t b = m.start > 0 ? w[m.start - 1] : 0;
        // "sti" has to start in R2; the other particles need a vowel, n or t before them, as in
        // "talokin", which gives "talo".
        if (m.index == 2 ? m.start >= p2 : (v1(b) || b == 'n' || b == 't')) cut(w, m.start);
    }

    if (Match m = match_longest(
            w, {U"si", U"ni", U"nsa", U"nsä", U"mme", U"nne", U"an", U"än", U"en"}, p1);
        m.index >= 0) {
        const int s = m.start;
        switch (m.index) {
        case 0:
            if (!(s > 0 && w[s - 1] == 'k')) cut(w, s);
            break;
        case 1:
            cut(w, s);
            // The case table knows "ksi" but not "kse": "talokseni" loses "ni", turns into
            // "taloksi" and can then lose "ksi" as well.
            if (ends_with(w, U"kse")) replace_tail(w, len(w) - 3, U"ksi");
            break;
        case 6:
            // Cut only behind one of these case endings: "talossaan" leaves "talossa", whose "ssa"
            // the case step then finds.
            if (match_first(w.substr(0, size_t(s)), {U"ta", U"ssa", U"sta", U"lla", U"lta", U"na"})
                    .index >= 0)
                cut(w, s);
            break;
        case 7:
            if (match_first(w.substr(0, size_t(s)), {U"tä", U"ssä", U"stä", U"llä", U"ltä", U"nä"})
                    .index >= 0)
                cut(w, s);
            break;
        case 8:
            if (match_first(w.substr(0, size_t(s)), {U"lle", U"ine"}).index >= 0) cut(w, s);
            break;
        default: cut(w, s); break;
        }
    }

    bool ending_removed = false;
    {
        Match best;
        int best_len = -1;
        for (const Sfx_Entry& e : t.cases) {
            const int s = len(w) - int(e.suffix.size());
            if (int(e.suffix.size()) > best_len && s >= p1 && ends_with(w, e.suffix) &&
                case_condition(w, s, e.code, p1)) {
                best = {e.code, s};
                best_len = int(e.suffix.size());
            }
        }
        if (best.index >= 0) {
            int s = best.start;
            // These tests come after the choice: if the chosen ending fails here, no shorter one
            // is tried and ending_removed stays false.
            bool ok = true;
            if (best.index == 12) ok = s > 0 && w[s - 1] == 'e';
            else if (best.index == 11) ok = s > 1 && v1(w[s - 1]) && cons(w[s - 2]);
            else if (best.index == 10) {
                // The n takes one letter of the lengthened vowel with it: "taloon" has s = 5,
                // moves to 4 and gives "talo".
                if (s > 1 && v2(w[s - 1]) && w[s - 1] == w[s - 2]) --s;
                else if (ends_at(w, s, U"ie")) --s;
            }
            if (ok) {
                cut(w, s);
                ending_removed = true;
            }
        }
    }

    if (Match m = match_table(w, t.others, p2); m.index >= 0) {
        if (m.index == 2 || !ends_at(w, m.start, U"po")) cut(w, m.start);
    }

    // After a case ending a plural i or j goes, "taloissa" to "taloi" to "talo"; otherwise a
    // plural t is looked for, "talot" to "talo".
    if (ending_removed) {
        if (int n = len(w); n > 0 && n - 1 >= p1 && (w[n - 1] == 'i' || w[n - 1] == 'j'))
            cut(w, n - 1);
    } else if (int n = len(w); n >= 2 && w[n - 1] == 't' && n - 1 >= p1 && v1(w[n - 2])) {
        cut(w, n - 1);
        if (Match m = match_longest(w, {U"mma", U"imma"}, p2); m.index >= 0) {
            if (m.index == 1 || !ends_at(w, m.start, U"po")) cut(w, m.start);
        }
    }

    // This step and the next ones take the length anew, since the one before may have cut a
    // letter.
    if (int n = len(w); n >= 2 && n - 2 >= p1 && v2(w[n - 1]) && w[n - 1] == w[n - 2])
        cut(w, n - 1);
    if (int n = len(w); n >= 2 && n - 2 >= p1 && in_set(w[n - 1], U"aäei") && cons(w[n - 2]))
        cut(w, n - 1);
    if (int n = len(w); n >= 2 && n - 2 >= p1 && (ends_with(w, U"oj") || ends_with(w, U"uj")))
        cut(w, n - 1);
    if (int n = len(w); n >= 2 && n - 2 >= p1 && ends_with(w, U"jo")) cut(w, n - 1);
    {
        int i = len(w) - 1;
        while (i >= 0 && v1(w[i])) --i;
        // In "tyttö" i stops at the second t, index 3, and one t goes: "tytö". This erases inside
        // the word, which is fine only because p1 and p2 are not read after it.
        if (i >= 1 && cons(w[i]) && w[i - 1] == w[i]) w.erase(size_t(i), 1);
    }
    if (!w.empty() && w.back() == '\'') w.pop_back();
}

} // namespace content
