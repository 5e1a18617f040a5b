// Dutch stemmer: inflectional and derivational suffixes in five steps, long vowels restored
// after a removal, the participle prefix and infix "ge", and final undoubling.
// Covered by kivofind/content/test/stem_test.cpp.
#include "kivofind/content/stem_util.h"

namespace content {

namespace {

constexpr W vowels = U"aäáàâeëéèêiïíìîoöóòôuüúùûy";
constexpr Latin_Set vowel_set(vowels);
bool in_v(char32_t c) { return vowel_set.has(c); }

// The code point at i is a vowel, counting the j of an ij pair.
bool vowel_at(const Word& w, int i) {
    if (i < 0 || i >= len(w)) return false;
    return in_v(w[i]) || (w[i] == 'j' && i > 0 && w[i - 1] == 'i');
}
bool is_c(const Word& w, int n) { return n > 0 && !vowel_at(w, n - 1); }
bool is_v(const Word& w, int n) { return vowel_at(w, n - 1); }
bool is_vx(const Word& w, int n) { return vowel_at(w, n - 2); }

int region_after_nl(const Word& w, int s) {
    int n = len(w), i = s;
    while (i < n && !in_v(w[i])) ++i;
    if (i >= n) return n;
    while (i < n) {
        if (w[i] == 'i' && i + 1 < n && w[i + 1] == 'j') i += 2;
        else if (in_v(w[i])) ++i;
        else break;
    }
    return i >= n ? n : i + 1;
}

struct Regions {
    int p1, p2;
};
Regions regions(const Word& w) {
    int p1 = region_after_nl(w, 0);
    return {p1, region_after_nl(w, p1)};
}

void lengthen_v(Word& w) {
    const int n = len(w);
    if (n < 2) return;
    const char32_t last = w[n - 1];
    if (in_v(last) || last == 'w' || last == 'x' || last == 'y') return;
    if (ends_at(w, n - 1, U"eë")) {
        w.insert(size_t(n - 1), U"e");
        return;
    }
    if (ends_at(w, n - 1, U"ië")) {
        w.replace(size_t(n - 3), 2, U"iee");
        return;
    }
    const char32_t d = w[n - 2];
    const bool before_d_vowel = n > 2 && in_v(w[n - 3]);
    if (in_set(d, U"aäáàâoöóòôuüúùû")) {
        if (!before_d_vowel) w.insert(size_t(n - 1), 1, d);
        return;
    }
    if (in_set(d, U"eéèê")) {
        constexpr W long_set = U"aäáàâiïíìîoöóòôuüúùû";
        if (before_d_vowel) return;
        if (n >= 4 && in_set(w[n - 4], long_set)) return;
        if (n == 4 && in_set(w[0], U"eëéèê")) return;
        if (n >= 6 && in_set(w[n - 5], long_set) && !in_v(w[n - 6])) return;
        w.insert(size_t(n - 1), 1, d);
    }
}

// After a "ge" removal: a final d or t in R1 after a consonant.
void final_dt(Word& w, const Regions& r) {
    const int n = len(w);
    if (n < 1 || n - 1 < r.p1 || !is_c(w, n - 1)) return;
    if (w[n - 1] == 't') {
        if (n >= 2 && w[n - 2] == 'h' && n - 2 >= r.p1) return;
        if (W(w) == U"ent") return;
        cut(w, n - 1);
    } else if (w[n - 1] == 'd') {
        // In "ind" the n never lies in R1, so the word needs its own case.
        if (W(w) == U"ind") w = U"inn";
        else if (n < 2 || w[n - 2] != 'n' || n - 2 < r.p1) cut(w, n - 1);
    }
}

// At least three code points follow position at, and among them a vowel is later followed by
// a non-vowel.
bool ge_ok(const Word& w, int at) {
    const int n = len(w);
    if (n - at < 3) return false;
    int i = at;
    while (i < n && !vowel_at(w, i)) ++i;
    while (i < n && vowel_at(w, i)) ++i;
    return i < n;
}

void drop_diaeresis(Word& w, int at) {
    if (at < len(w)) {
        if (w[at] == U'ë') w[at] = 'e';
        else if (w[at] == U'ï') w[at] = 'i';
    }
}

} // namespace

// The Dutch stemmer's steps in order, one function because each reads the regions and the
// changed flag the earlier ones left. Each step takes the longest ending of its table and the
// table index chooses the rule; a rule fires only where its ending starts in R1 (R2 for fie and
// gie) and, for most, after a consonant, and a removal that leaves a short open syllable
// restores its long vowel (lengthen_v: "bomen" to "boom"). The regions are measured once, on the
// whole word, and measured again only after a "ge" is cut from the front or the middle, the one
// change that is not at the end. changed records whether any step touched the word: a word no
// step changed is left as it came unless it ends in kt, ft or pt.
void stem_dutch(Word& w) {
    Regions r = regions(w);
    bool changed = false;
    auto in_r1 = [&](int at) { return at >= r.p1; };

    // Step 1: inflectional endings (plural and genitive s, en, es, nde).

    if (Match m = match_longest(w, {U"'s", U"s", U"ies", U"es", U"és", U"aus", U"en", U"nde"});
        m.index >= 0) {
        const int s = m.start;
        switch (m.index) {
        case 0: cut(w, s), changed = true; break;
        case 1:
            if (in_r1(s) && !(s > 0 && w[s - 1] == 't' && in_r1(s - 1)) && is_c(w, s))
                cut(w, s), changed = true;
            break;
        case 2:
            if (in_r1(s)) replace_tail(w, s, U"ie"), changed = true;
            break;
        case 3:
            if (ends_at(w, s, U"ar") && in_r1(s - 2) && is_c(w, s - 2)) {
                cut(w, s);
                lengthen_v(w);
                changed = true;
            } else if (ends_at(w, s, U"er") && in_r1(s - 2) && is_c(w, s - 2)) {
                cut(w, s), changed = true;
            } else if (in_r1(s) && is_c(w, s)) {
                replace_tail(w, s, U"e"), changed = true;
            }
            break;
        case 4:
            if (in_r1(s)) replace_tail(w, s, U"é"), changed = true;
            break;
        case 5:
            if (in_r1(s) && is_v(w, s)) replace_tail(w, s, U"au"), changed = true;
            break;
        case 6:
            if (ends_at(w, s, U"hed") && in_r1(s - 3)) {
                replace_tail(w, s - 3, U"heid"), changed = true;
            } else if (ends_at(w, s, U"nd")) {
                cut(w, s), changed = true;
            } else if (s > 0 && w[s - 1] == 'd' && in_r1(s - 1) && is_c(w, s - 1)) {
                cut(w, s - 1), changed = true;
            } else if (s > 0 && (w[s - 1] == 'i' || w[s - 1] == 'j') && is_v(w, s - 1)) {
                cut(w, s), changed = true;
            } else if (in_r1(s) && is_c(w, s)) {
                cut(w, s);
                lengthen_v(w);
                changed = true;
            }
            break;
        case 7: replace_tail(w, s, U"nd"), changed = true; break;
        }
    }

    // Step 2: the diminutive je and the inflected endings of adjectives (lijke, ische, de, te ...).
    if (Match m = match_longest(w, {U"je", U"ge", U"lijke", U"ische", U"de", U"te", U"se", U"re",
                                    U"le", U"ene", U"ieve"});
        m.index >= 0) {
        const int s = m.start;
        const bool c = is_c(w, s);
        switch (m.index) {
        case 0:
            if (ends_at(w, s, U"'t")) cut(w, s - 2), changed = true;
            else if (ends_at(w, s, U"et") && in_r1(s - 2) && is_c(w, s - 2))
                cut(w, s - 2), changed = true;
            else if (ends_at(w, s, U"rnt")) replace_tail(w, s - 3, U"rn"), changed = true;
            else if (s > 0 && w[s - 1] == 't' && in_r1(s - 1) && is_vx(w, s - 1))
                cut(w, s - 1), changed = true;
            else if (ends_at(w, s, U"ink")) replace_tail(w, s - 3, U"ing"), changed = true;
            else if (ends_at(w, s, U"mp")) replace_tail(w, s - 2, U"m"), changed = true;
            else if (s > 0 && w[s - 1] == '\'' && in_r1(s - 1)) cut(w, s - 1), changed = true;
            else if (in_r1(s) && c) cut(w, s), changed = true;
            break;
        case 1:
            if (in_r1(s)) replace_tail(w, s, U"g"), changed = true;
            break;
        case 2:
            if (in_r1(s)) replace_tail(w, s, U"lijk"), changed = true;
            break;
        case 3:
            if (in_r1(s)) replace_tail(w, s, U"isch"), changed = true;
            break;
        case 4:
            if (in_r1(s) && c) cut(w, s), changed = true;
            break;
        case 5:
            if (in_r1(s)) replace_tail(w, s, U"t"), changed = true;
            break;
        case 6:
            if (in_r1(s)) replace_tail(w, s, U"s"), changed = true;
            break;
        case 7:
            if (in_r1(s)) replace_tail(w, s, U"r"), changed = true;
            break;
        case 8:
            if (in_r1(s)) {
                replace_tail(w, s, U"l");
                lengthen_v(w);
                changed = true;
            }
            break;
        case 9:
            if (in_r1(s) && c) {
                replace_tail(w, s, U"en");
                lengthen_v(w);
                changed = true;
            }
            break;
        case 10:
            if (in_r1(s) && c) replace_tail(w, s, U"ief"), changed = true;
            break;
        }
    }

    // Step 3: derivational endings of nouns (atie, iteit, heid, ing, isme ...).
    if (Match m = match_longest(w, {U"atie", U"iteit", U"heid", U"sel", U"ster", U"rder", U"ing",
                                    U"isme", U"erij", U"arij", U"fie", U"gie", U"tst", U"dst"});
        m.index >= 0) {
        const int s = m.start;
        const bool c = is_c(w, s);
        switch (m.index) {
        case 0:
            if (in_r1(s)) replace_tail(w, s, U"eer"), changed = true;
            break;
        case 1:
            if (in_r1(s)) {
                cut(w, s);
                lengthen_v(w);
                changed = true;
            }
            break;
        case 2:
        case 3:
        case 4:
            if (in_r1(s)) cut(w, s), changed = true;
            break;
        case 5: replace_tail(w, s, U"r"), changed = true; break;
        case 6:
        case 7:
        case 8:
            if (ends_at(w, s, U"ild")) {
                replace_tail(w, s, U"er"), changed = true;
            } else if (in_r1(s)) {
                cut(w, s);
                lengthen_v(w);
                changed = true;
            }
            break;
        case 9:
            if (in_r1(s) && c) replace_tail(w, s, U"aar"), changed = true;
            break;
        case 10:
        case 11:
            if (s >= r.p2) {
                replace_tail(w, s, m.index == 10 ? U"f" : U"g");
                lengthen_v(w);
                changed = true;
            }
            break;
        case 12:
            if (in_r1(s) && c) replace_tail(w, s, U"t"), changed = true;
            break;
        case 13:
            if (in_r1(s) && c) replace_tail(w, s, U"d"), changed = true;
            break;
        }
    }

    // Step 4: adjectival endings (baar, achtig, erig, end ...); only where none fired, ig and
    // its comparative and superlative.
    bool step4 = false;
    if (Match m = match_longest(w, {U"ioneel", U"atief", U"baar", U"naar", U"laar", U"raar",
                                    U"tant", U"lijker", U"lijkst", U"achtig", U"achtiger",
                                    U"achtigst", U"eriger", U"erigst", U"erig", U"end"});
        m.index >= 0 && in_r1(m.start)) {
        const int s = m.start;
        switch (m.index) {
        case 0: replace_tail(w, s, U"ie"), step4 = true; break;
        case 1: replace_tail(w, s, U"eer"), step4 = true; break;
        case 2:
        case 9:
        case 10:
        case 11: cut(w, s), step4 = true; break;
        case 3:
        case 4:
        case 5:
            // naar, laar, raar keep their first letter.
            if (is_v(w, s)) cut(w, s + 1), step4 = true;
            break;
        case 6: replace_tail(w, s, U"teer"), step4 = true; break;
        case 7:
        case 8: replace_tail(w, s, U"lijk"), step4 = true; break;
        default:
            if (is_c(w, s)) {
                cut(w, s);
                lengthen_v(w);
                step4 = true;
            }
            break;
        }
    }
    changed |= step4;
    if (!step4) {
        if (Match m = match_longest(w, {U"iger", U"igst", U"ig"}); m.index >= 0 && in_r1(m.start)) {
            if (m.start == 3 && starts_with(w, U"inn")) {
            } else if (is_c(w, m.start)) {
                cut(w, m.start);
                lengthen_v(w);
                changed = true;
            }
        }
    }

    // Step 5: the participle's ge, as a prefix, then as an infix (after a separable particle).
    if (w.size() > 1 && starts_with(w, U"ge") && ge_ok(w, 2)) {
        W rest = W(w).substr(2);
        const bool keep = rest.starts_with(U"eft") || rest.starts_with(U"vaa") ||
                          rest.starts_with(U"vare") ||
                          (rest.starts_with(U"val") && !rest.starts_with(U"vali"));
        if (!keep) {
            w.erase(0, 2);
            drop_diaeresis(w, 0);
            r = regions(w);
            final_dt(w, r);
            changed = true;
        }
    }
    if (w.size() > 2) {
        size_t at = w.find(U"ge", 1);
        if (at != Word::npos && ge_ok(w, int(at) + 2)) {
            w.erase(at, 2);
            drop_diaeresis(w, int(at));
            r = regions(w);
            final_dt(w, r);
            changed = true;
        }
    }

    // Step 6: undoubling, a final kt, ft or pt losing its t, and a final v or z made f or s.
    if (ends_with(w, U"kt") || ends_with(w, U"ft") || ends_with(w, U"pt")) {
        cut(w, len(w) - 1);
    } else if (!changed) {
        return;
    }
    if (W(w) == U"inn") return;
    if (Match m = match_longest(w, {U"bb", U"cc", U"dd", U"ff", U"gg", U"hh", U"jj", U"kk",
                                    U"ll", U"mm", U"nn", U"pp", U"qq", U"rr", U"ss", U"tt",
                                    U"vv", U"ww", U"xx", U"zz", U"v",  U"z"});
        m.index >= 0) {
        if (m.index < 20) cut(w, len(w) - 1);
        else w.back() = m.index == 20 ? 'f' : 's';
    }
}

} // namespace content
