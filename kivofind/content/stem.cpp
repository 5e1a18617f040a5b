// The stemming entry point and the shared matching routines.
// Covered by kivofind/content/test/stem_test.cpp.
#include "kivofind/content/stem.h"

#include "kivofind/content/stem_util.h"
#include "kivofind/content/text.h"

namespace content {

// The names stand in the order of Lang's values, which index them; a value past the last gives
// "none".
const char* lang_name(Lang l) {
    static const char* const names[lang_count] = {
        "none",       "english", "swedish",   "german", "french",  "spanish", "italian",
        "portuguese", "dutch",   "norwegian", "danish", "finnish", "russian"};
    return uint8_t(l) < lang_count ? names[uint8_t(l)] : "none";
}

// List order decides, not length: for "boxes", the list s, es gives index 0 and start 4. Callers
// test the index for 0 or more to see whether anything matched.
Match match_first(const Word& w, std::span<const W> list) {
    int i = 0;
    for (W s : list) {
        if (ends_with(w, s)) return {i, len(w) - int(s.size())};
        ++i;
    }
    return {};
}

// The longest suffix that starts at limit or later wins, and the earlier of two equal ones. For
// "boxes", the list s, es gives index 1 and start 3; with limit 4 only s qualifies.
Match match_longest(const Word& w, std::span<const W> list, int limit) {
    Match best;
    int best_len = -1, i = 0;
    const char32_t last = w.empty() ? 0 : w.back();
    for (W s : list) {
        int start = len(w) - int(s.size());
        // A cheap test on the last letter before the full comparison. The index still advances,
        // because callers choose their rule by position in the list.
        if (!s.empty() && s.back() != last) {
            ++i;
            continue;
        }
        if (int(s.size()) > best_len && start >= limit && ends_with(w, s)) {
            best = {i, start};
            best_len = int(s.size());
        }
        ++i;
    }
    return best;
}

// Groups the list's positions by last letter, so a lookup tries only suffixes that can match. A
// list that is too long, or holds an empty suffix or one ending outside ASCII, is marked whole and
// scanned in full. The index keeps a view of the list, whose storage must outlive it.
Suffix_Index suffix_index(std::span<const W> list) {
    Suffix_Index ix;
    ix.list = list;
    if (list.size() > sizeof ix.order) {
        ix.whole = true;
        return ix;
    }
    int count[128] = {};
    for (W s : list) {
        if (s.empty() || s.back() >= 128) {
            ix.whole = true;
            return ix;
        }
        ++count[s.back()];
    }
    // The suffixes ending in c occupy order[first[c]] up to, but not including, order[first[c +
    // 1]]. For s, en, es the order is 1, 0, 2: n owns the first slot and s the next two.
    for (int c = 0; c < 128; ++c) ix.first[c + 1] = uint8_t(ix.first[c] + count[c]);
    uint8_t at[128];
    for (int c = 0; c < 128; ++c) at[c] = ix.first[c];
    // Filling in list order keeps each group in that order, which match_first needs to give the
    // same answer as a full scan.
    for (size_t i = 0; i < list.size(); ++i) ix.order[at[list[i].back()]++] = uint8_t(i);
    return ix;
}

Match match_longest(const Word& w, const Suffix_Index& ix, int limit) {
    if (ix.whole) return match_longest(w, ix.list, limit);
    // No suffix is empty, so a word must end in a suffix's last letter, which is ASCII.
    if (w.empty() || w.back() >= 128) return {};
    const char32_t last = w.back();
    Match best;
    int best_len = -1;
    for (int k = ix.first[last]; k < ix.first[last + 1]; ++k) {
        const int i = ix.order[k];
        const W s = ix.list[size_t(i)];
        const int start = len(w) - int(s.size());
        if (int(s.size()) > best_len && start >= limit && ends_with(w, s)) {
            best = {i, start};
            best_len = int(s.size());
        }
    }
    return best;
}

Match match_first(const Word& w, const Suffix_Index& ix) {
    if (ix.whole) return match_first(w, ix.list);
    if (w.empty() || w.back() >= 128) return {};
    const char32_t last = w.back();
    for (int k = ix.first[last]; k < ix.first[last + 1]; ++k) {
        const int i = ix.order[k];
        const W s = ix.list[size_t(i)];
        if (ends_with(w, s)) return {i, len(w) - int(s.size())};
    }
    return {};
}

// Splits each group's text at spaces, and every suffix in it takes the group's code. Runs of
// spaces yield no empty entries.
Sfx_Table sfx_table(std::initializer_list<Sfx_Group> groups) {
    Sfx_Table t;
    for (const Sfx_Group& g : groups) {
        std::string_view text = g.text;
        size_t i = 0;
        while (i < text.size()) {
            while (i < text.size() && text[i] == ' ') ++i;
            size_t j = i;
            while (j < text.size() && text[j] != ' ') ++j;
            if (j > i) {
                Word sfx = u32(text.substr(i, j - i));
                // Read before the move below, which may leave sfx empty.
                const char32_t last = sfx.back();
                t.push_back({std::move(sfx), g.code, last});
            }
            i = j;
        }
    }
    return t;
}

// Like match_longest, but the result's index is the entry's group code, so several suffixes can
// share one rule.
Match match_table(const Word& w, const Sfx_Table& t, int limit) {
    Match best;
    int best_len = -1;
    const char32_t last = w.empty() ? 0 : w.back();
    for (const Sfx_Entry& e : t) {
        if (e.last != last) continue;
        int start = len(w) - int(e.suffix.size());
        if (int(e.suffix.size()) > best_len && start >= limit && ends_with(w, e.suffix)) {
            best = {e.code, start};
            best_len = int(e.suffix.size());
        }
    }
    return best;
}

Word u32(std::string_view s) {
    Word w;
    for (size_t i = 0; i < s.size();) {
        Decoded d = decode_utf8(s, i);
        w.push_back(d.ok ? d.cp : 0xFFFD);
        i += d.len;
    }
    return w;
}

void stem(Lang lang, std::string_view word, std::string& out, std::u32string& points) {
    // Decoded and encoded through raw room, a plain copy for ASCII bytes: the stemmers' own
    // work on a short word costs little more than growing strings one letter at a time.
    points.resize(word.size());
    // A code point takes at least one byte, so the word's byte count is room enough: "één" has 5
    // bytes and fills 3 places.
    size_t n = 0;
    for (size_t i = 0; i < word.size();) {
        const uint8_t b = uint8_t(word[i]);
        if (b < 0x80) {
            points[n++] = b;
            ++i;
            continue;
        }
        Decoded d = decode_utf8(word, i);
        points[n++] = d.ok ? d.cp : 0xFFFD;
        i += d.len;
    }
    points.resize(n);
    switch (lang) {
    case Lang::English: stem_english(points); break;
    case Lang::Swedish: stem_swedish(points); break;
    case Lang::German: stem_german(points); break;
    case Lang::French: stem_french(points); break;
    case Lang::Spanish: stem_spanish(points); break;
    case Lang::Italian: stem_italian(points); break;
    case Lang::Portuguese: stem_portuguese(points); break;
    case Lang::Dutch: stem_dutch(points); break;
    case Lang::Norwegian: stem_norwegian(points); break;
    case Lang::Danish: stem_danish(points); break;
    case Lang::Finnish: stem_finnish(points); break;
    case Lang::Russian: stem_russian(points); break;
    default: break;
    }
    // The stem goes after whatever out already holds.
    const size_t at = out.size();
    out.resize(at + points.size());
    size_t k = at;
    // Copy the leading ASCII letters directly, trim the unused room, then encode the rest from the
    // first other letter on. For "café", three letters are copied and é is appended as two bytes.
    for (char32_t c : points) {
        if (c >= 0x80) break;
        out[k++] = char(c);
    }
    out.resize(k);
    for (size_t j = k - at; j < points.size(); ++j) append_utf8(out, uint32_t(points[j]));
}

} // namespace content
