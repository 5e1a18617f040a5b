// French stemmer: Snowball French with elisions cut off the front, "ni" before a vowel as an
// RV start, "oux" to "ou" after certain letters, and "ais", "aise", "aises", "eais" as verb
// endings. Covered by kivofind/content/test/stem_test.cpp.
#include "kivofind/content/stem_util.h"

namespace content {

namespace {

constexpr Latin_Set vowels(U"aeiouyâàëéêèïîôûù");
bool v(char32_t c) { return vowels.has(c); }

struct Regions {
    int pv, p1, p2;
};

Regions regions(const Word& w) {
    Regions r;
    const int n = len(w);
    if ((n > 2 && v(w[0]) && v(w[1])) || starts_with(w, U"par") || starts_with(w, U"col") ||
        starts_with(w, U"tap") || (n > 2 && w[0] == 'n' && w[1] == 'i' && v(w[2]))) {
        r.pv = n >= 3 ? 3 : n;
    } else {
        r.pv = n;
        for (int i = 1; i < n; ++i)
            if (v(w[i])) {
                r.pv = i + 1;
                break;
            }
    }
    r.p1 = region_after(w, 0, v);
    r.p2 = region_after(w, r.p1, v);
    return r;
}

// A final "ic": removed in R2, else "iqU".
void fr_ic(Word& w, const Regions& r) {
    if (!ends_with(w, U"ic")) return;
    if (len(w) - 2 >= r.p2) cut(w, len(w) - 2);
    else replace_tail(w, len(w) - 2, U"iqU");
}

} // namespace

// The Snowball French algorithm in its steps, in one function because every step reads the
// regions and the changed flags the earlier ones left. Before the steps: elisions cut, then
// the letters that act as consonants marked in upper case (U, I, Y; H before a diaeresis
// letter's plain form), so the vowel tests and the suffix tables see them apart; the regions
// RV, R1 and R2 are measured once on that form and stay valid while the word only shrinks at
// its end. Step 1 takes the longest standard suffix (its table index chooses the rule); steps
// 2a and 2b the verb endings, only where step 1 removed nothing or met one of the "ment" forms;
// step 3 (after a change) or step 4 (otherwise) the ending left; steps 5 and 6 undouble and
// unaccent; the postlude turns the marks back into lower-case letters.
void stem_french(Word& w) {
    // Elisions: l', qu' and the like are no part of the word.
    if (w.size() > 2 && w[1] == '\'' && in_set(w[0], U"cdjlmnstz")) w.erase(0, 2);
    else if (w.size() > 3 && starts_with(w, U"qu'")) w.erase(0, 3);

    // Prelude: the marks. Left to right; after a rule fires the same position is looked at
    // again, so that the vowel before a marked letter is tried before the letter itself.
    for (size_t i = 0; i < w.size();) {
        const size_t n = w.size();
        if (v(w[i]) && i + 1 < n) {
            char32_t& x = w[i + 1];
            if ((x == 'u' || x == 'i') && i + 2 < n && v(w[i + 2])) {
                x = x == 'u' ? 'U' : 'I';
                continue;
            }
            if (x == 'y') {
                x = 'Y';
                continue;
            }
        }
        if (w[i] == U'ë' || w[i] == U'ï') {
            w[i] = w[i] == U'ë' ? U'e' : U'i';
            w.insert(i, 1, 'H');
            continue;
        }
        if (w[i] == 'y' && i + 1 < n && v(w[i + 1])) {
            w[i] = 'Y';
            continue;
        }
        if (w[i] == 'q' && i + 1 < n && w[i + 1] == 'u') {
            w[i + 1] = 'U';
            continue;
        }
        ++i;
    }

    Regions r = regions(w);
    // Step 1: standard suffixes. go_2a: nothing was removed, or the rule sends the verb steps on.
    bool step1_changed = false, go_2a = false;
    Match m = match_longest(
        w,
        {U"ance",   U"iqUe",  U"isme",   U"able",   U"iste",  U"eux",      U"ances",     U"iqUes",
         U"ismes",  U"ables", U"istes",  U"atrice", U"ateur", U"ation",    U"atrices",   U"ateurs",
         U"ations", U"logie", U"logies", U"usion",  U"ution", U"usions",   U"utions",    U"ence",
         U"ences",  U"ement", U"ements", U"ité",    U"ités",  U"if",       U"ive",       U"ifs",
         U"ives",   U"eaux",  U"aux",    U"euse",   U"euses", U"issement", U"issements", U"amment",
         U"emment", U"ment",  U"ments",  U"oux"});
    const int s = m.start;
    auto in_r2 = [&](int at) { return at >= r.p2; };
    auto in_r1 = [&](int at) { return at >= r.p1; };
    auto in_rv = [&](int at) { return at >= r.pv; };
    switch (m.index) {
    case -1: go_2a = true; break;
    case 0:
    case 1:
    case 2:
    case 3:
    case 4:
    case 5:
    case 6:
    case 7:
    case 8:
    case 9:
    case 10:
        if (in_r2(s)) cut(w, s), step1_changed = true;
        else go_2a = true;
        break;
    case 11:
    case 12:
    case 13:
    case 14:
    case 15:
    case 16:
        if (in_r2(s)) {
            cut(w, s);
            fr_ic(w, r);
            step1_changed = true;
        } else {
            go_2a = true;
        }
        break;
    case 17:
    case 18:
        if (in_r2(s)) replace_tail(w, s, U"log"), step1_changed = true;
        else go_2a = true;
        break;
    case 19:
    case 20:
    case 21:
    case 22:
        if (in_r2(s)) replace_tail(w, s, U"u"), step1_changed = true;
        else go_2a = true;
        break;
    case 23:
    case 24:
        if (in_r2(s)) replace_tail(w, s, U"ent"), step1_changed = true;
        else go_2a = true;
        break;
    case 25:
    case 26:
        if (!in_rv(s)) {
            go_2a = true;
            break;
        }
        cut(w, s);
        step1_changed = true;
        if (Match k = match_longest(w, {U"iv", U"eus", U"abl", U"iqU", U"ièr", U"Ièr"});
            k.index >= 0) {
            switch (k.index) {
            case 0:
                if (in_r2(k.start)) {
                    cut(w, k.start);
                    if (ends_with(w, U"at") && in_r2(len(w) - 2)) cut(w, len(w) - 2);
                }
                break;
            case 1:
                if (in_r2(k.start)) cut(w, k.start);
                else if (in_r1(k.start)) replace_tail(w, k.start, U"eux");
                break;
            case 2:
            case 3:
                if (in_r2(k.start)) cut(w, k.start);
                break;
            default:
                if (in_rv(k.start)) replace_tail(w, k.start, U"i");
                break;
            }
        }
        break;
    case 27:
    case 28:
        if (!in_r2(s)) {
            go_2a = true;
            break;
        }
        cut(w, s);
        step1_changed = true;
        if (Match k = match_longest(w, {U"abil", U"ic", U"iv"}); k.index >= 0) {
            if (k.index == 0) {
                if (in_r2(k.start)) cut(w, k.start);
                else replace_tail(w, k.start, U"abl");
            } else if (k.index == 1) {
                if (in_r2(k.start)) cut(w, k.start);
                else replace_tail(w, k.start, U"iqU");
            } else if (in_r2(k.start)) {
                cut(w, k.start);
            }
        }
        break;
    case 29:
    case 30:
    case 31:
    case 32:
        if (!in_r2(s)) {
            go_2a = true;
            break;
        }
        cut(w, s);
        step1_changed = true;
        if (ends_with(w, U"at") && in_r2(len(w) - 2)) {
            cut(w, len(w) - 2);
            fr_ic(w, r);
        }
        break;
    case 33: replace_tail(w, s, U"eau"), step1_changed = true; break;
    case 34:
        if (in_r1(s)) replace_tail(w, s, U"al"), step1_changed = true;
        else go_2a = true;
        break;
    case 35:
    case 36:
        if (in_r2(s)) cut(w, s), step1_changed = true;
        else if (in_r1(s)) replace_tail(w, s, U"eux"), step1_changed = true;
        else go_2a = true;
        break;
    case 37:
    case 38:
        if (in_r1(s) && s > 0 && !v(w[s - 1])) cut(w, s), step1_changed = true;
        else go_2a = true;
        break;
    case 39:
        if (in_rv(s)) replace_tail(w, s, U"ant");
        go_2a = true;
        break;
    case 40:
        if (in_rv(s)) replace_tail(w, s, U"ent");
        go_2a = true;
        break;
    case 41:
    case 42:
        if (s > 0 && v(w[s - 1]) && in_rv(s - 1)) cut(w, s);
        go_2a = true;
        break;
    case 43:
        if (s > 0 && in_set(w[s - 1], U"bhjlnp")) replace_tail(w, s, U"ou"), step1_changed = true;
        else go_2a = true;
        break;
    }

    // Step 2a: verb endings beginning with i, after a consonant in RV; step 2b when 2a removed
    // none: the other verb endings, each group with its own rule.
    bool verb_changed = false;
    if (go_2a) {
        Match k = match_longest(
            w, {U"îmes",   U"ît",     U"îtes",    U"i",       U"ie",       U"ies",     U"ir",
                U"ira",    U"irai",   U"iraIent", U"irais",   U"irait",    U"iras",    U"irent",
                U"irez",   U"iriez",  U"irions",  U"irons",   U"iront",    U"is",      U"issaIent",
                U"issais", U"issait", U"issant",  U"issante", U"issantes", U"issants", U"isse",
                U"issent", U"isses",  U"issez",   U"issiez",  U"issions",  U"issons",  U"it"},
            r.pv);
        if (k.index >= 0 && k.start - 1 >= r.pv && w[k.start - 1] != 'H' && !v(w[k.start - 1])) {
            cut(w, k.start);
            verb_changed = true;
        } else {
            Match b = match_longest(
                w, {U"ions",   U"é",       U"ée",      U"ées",   U"és",    U"èrent",  U"er",
                    U"era",    U"erai",    U"eraIent", U"erais", U"erait", U"eras",   U"erez",
                    U"eriez",  U"erions",  U"erons",   U"eront", U"ez",    U"iez",    U"âmes",
                    U"ât",     U"âtes",    U"a",       U"ai",    U"aIent", U"ait",    U"ant",
                    U"ante",   U"antes",   U"ants",    U"as",    U"asse",  U"assent", U"asses",
                    U"assiez", U"assions", U"ais",     U"aise",  U"aises", U"eais"},
                r.pv);
            if (b.index < 0) {
                // no verb ending: the residual step follows
            } else if (b.index == 0) {
                if (b.start >= r.p2) cut(w, b.start), verb_changed = true;
            } else if (b.index <= 19) {
                cut(w, b.start), verb_changed = true;
            } else if (b.index <= 36) {
                cut(w, b.start);
                if (ends_with(w, U"e") && len(w) - 1 >= r.pv) cut(w, len(w) - 1);
                verb_changed = true;
            } else if (b.index <= 39) {
                if (!ends_at(w, b.start, U"auv") && !ends_at(w, b.start, U"épl") &&
                    !(b.start == 3 && ends_at(w, b.start, U"al")))
                    cut(w, b.start), verb_changed = true;
            } else {
                cut(w, b.start), verb_changed = true;
            }
        }
    }

    // Step 3 after a change (a final Y or ç made plain), else step 4: the residual suffix.
    if (step1_changed || verb_changed) {
        if (!w.empty() && w.back() == U'ç') w.back() = 'c';
        else if (!w.empty() && w.back() == 'Y') w.back() = 'i';
    } else {
        const int n = len(w);
        if (n > 0 && w.back() == 's') {
            if (n >= 3 && w[n - 3] == 'H' && w[n - 2] == 'i') cut(w, n - 1);
            else if (n >= 2 && !in_set(w[n - 2], U"aiouès")) cut(w, n - 1);
        }
        if (Match k = match_longest(w, {U"ion", U"ier", U"ière", U"Ier", U"Ière", U"e"}, r.pv);
            k.index >= 0) {
            if (k.index == 0) {
                if (k.start >= r.p2 && k.start > 0 &&
                    (w[k.start - 1] == 's' || w[k.start - 1] == 't') && k.start - 1 >= r.pv)
                    cut(w, k.start);
            } else if (k.index == 5) {
                cut(w, k.start);
            } else {
                replace_tail(w, k.start, U"i");
            }
        }
    }

    // Step 5: undoubling.
    if (w.size() > 2) {
        for (W e : {W(U"enn"), W(U"onn"), W(U"ett"), W(U"ell"), W(U"eill")})
            if (ends_with(w, e)) {
                cut(w, len(w) - 1);
                break;
            }
    }
    // Step 6: an é or è before the final consonants loses its accent.
    {
        int i = len(w) - 1, passed = 0;
        while (i >= 0 && !v(w[i])) --i, ++passed;
        if (passed > 0 && i >= 0 && (w[i] == U'é' || w[i] == U'è')) w[i] = 'e';
    }

    // Postlude: the marks back to letters (H with its letter to the diaeresis, a lone H dropped).
    Word out;
    out.reserve(w.size());
    for (size_t i = 0; i < w.size(); ++i) {
        char32_t c = w[i];
        if (c == 'H') {
            if (i + 1 < w.size() && w[i + 1] == 'e') {
                out += U'ë';
                ++i;
            } else if (i + 1 < w.size() && w[i + 1] == 'i') {
                out += U'ï';
                ++i;
            }
            continue;
        }
        out += c == 'I' ? U'i' : c == 'U' ? U'u' : c == 'Y' ? U'y' : c;
    }
    w.swap(out);
}

} // namespace content
