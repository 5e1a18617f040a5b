// Contextual and chained contextual lookups of both tables (GSUB 5 and 6, GPOS 7 and 8): rules
// selected by glyph, class or coverage, matched over the glyphs the skip rule leaves, and the
// nested lookups of a matched rule applied at the recorded positions.
// Covered by shape/test/lookup_test.cpp.
#include <vector>

#include "shape/lookup_ctx.h"
#include "shape/read.h"

namespace shape {

namespace {

// Tries the rules of one subtable at one glyph: apply_context finds the candidate rules, match_seq
// tests their glyph runs, and apply_records runs the lookups that a matched rule names. The first
// input glyph is settled by coverage or class beforehand, so match_seq is given one entry fewer
// than the input count. Matched indices travel in the positions array, whose entry 0 is the
// current glyph; nested lookups may change the buffer's length, so later entries are moved with
// it. A result of 0 means not applied, otherwise it is the number of glyphs to advance by.
enum class Match { Glyph, Class, Coverage };

// Matches `count` 16-bit entries at `array` against the glyphs after (dir >= 1) or before
// `start`, appending the matched indices to `positions` when given.
bool match_seq(const Apply_Ctx& c, const Lookup& l, int64_t start, int dir, int64_t count,
               Match kind, int64_t array, int64_t class_def, int64_t base,
               std::vector<int64_t>* positions) {
    // Each search resumes from the last match, so with dir 0 entry 0 is compared with the nearest
    // preceding glyph and entry 1 with one further back. A count of 0 succeeds at once. The caller
    // must have bounds-checked the array, and on failure the indices found so far stay in
    // positions.
    int64_t i = start;
    for (int64_t j = 0; j < count; ++j) {
        const uint32_t v = u16_at(c.data, array + 2 * j);
        i = next_entry(c, l, i, dir, [&](const Buf_Glyph& b) {
            switch (kind) {
            case Match::Glyph: return b.glyph == v;
            case Match::Class: return class_of(c, class_def, b.glyph) == v;
            case Match::Coverage: return coverage_of(c, base + v, b.glyph) >= 0;
            }
            return false;
        });
        if (i < 0) return false;
        if (positions) positions->push_back(i);
    }
    return true;
}

// Applies the lookup records of a matched rule at the recorded positions; the span the
// forward pass advances by, or 0 when the records do not fit the table.
int64_t apply_records(Apply_Ctx& c, int64_t records, int64_t count, std::vector<int64_t>& positions,
                      int64_t pos, int64_t depth) {
    if (!inside(c.t, records, 4 * count)) return 0;
    int64_t last = positions.back();
    for (int64_t r = 0; r < count; ++r) {
        // A record is 4 bytes: an index into the matched input sequence, then the index of the
        // lookup to run there.
        const uint32_t seq = u16_at(c.data, records + 4 * r);
        if (seq >= positions.size()) continue;
        const Resolved_Lookup& nested = lookup_of(c, u16_at(c.data, records + 4 * r + 2));
        if (!nested.offset) continue;
        const int64_t before = (int64_t)c.glyphs.size();
        apply_sub(c, nested, positions[seq], depth + 1);
        const int64_t d = (int64_t)c.glyphs.size() - before;
        // A nested lookup that changes the buffer's length shifts what follows it: with positions
        // {3, 4, 6} and one glyph added at entry 0 they become {3, 5, 7}, last goes from 6 to 7,
        // and for pos 3 the result is 5.
        if (d) {
            for (size_t k = seq + 1; k < positions.size(); ++k) positions[k] += d;
            last += d;
        }
    }
    // At least 1, because 0 would read as no match, even when removed glyphs pulled last back to
    // pos or before it.
    return last > pos ? last - pos + 1 : 1;
}

} // namespace

int64_t apply_context(Apply_Ctx& c, const Lookup& l, uint16_t type, int64_t s, int64_t pos,
                      int64_t depth) {
    const std::span<const uint8_t> d = c.data;
    const bool chained = type == 6 || type == 8;
    const uint32_t format = u16_at(d, s);
    const uint16_t glyph = c.glyphs[(size_t)pos].glyph;
    // One array of match positions per nesting depth, kept by the thread: a nested lookup
    // never overwrites the positions of the rule that called it.
    thread_local std::vector<int64_t> positions_at[nesting_max];
    // depth indexes the array directly, so it must be below nesting_max.
    std::vector<int64_t>& positions = positions_at[depth];
    positions.clear();
    if (format == 3) {
        positions.push_back(pos);
        if (!chained) {
            const int64_t g = u16_at(d, s + 2), lookups = u16_at(d, s + 4);
            if (!g || !inside(c.t, s + 6, 2 * g)) return 0;
            if (coverage_of(c, s + u16_at(d, s + 6), glyph) < 0) return 0;
            // The first coverage was tested on the current glyph above, so matching starts with
            // the second, at s + 8. With g = 3 the coverages end at s + 12, where the records
            // begin.
            if (!match_seq(c, l, pos, 1, g - 1, Match::Coverage, s + 8, 0, s, &positions)) return 0;
            return apply_records(c, s + 6 + 2 * g, lookups, positions, pos, depth);
        }
        const int64_t b = u16_at(d, s + 2);
        // The extra 2 bytes take in the count stored right after the array, which is read next;
        // the input and lookahead checks below do the same.
        if (!inside(c.t, s + 4, 2 * b + 2)) return 0;
        const int64_t input = s + 4 + 2 * b, g = u16_at(d, input);
        if (!g || !inside(c.t, input + 2, 2 * g + 2)) return 0;
        if (coverage_of(c, s + u16_at(d, input + 2), glyph) < 0) return 0;
        const int64_t ahead = input + 2 + 2 * g, a = u16_at(d, ahead);
        if (!inside(c.t, ahead + 2, 2 * a + 2)) return 0;
        const int64_t records = ahead + 2 + 2 * a;
        // Input has to match before lookahead, which continues from the last input glyph,
        // positions.back(), and not from pos.
        if (!match_seq(c, l, pos, 0, b, Match::Coverage, s + 4, 0, s, nullptr) ||
            !match_seq(c, l, pos, 1, g - 1, Match::Coverage, input + 4, 0, s, &positions) ||
            !match_seq(c, l, positions.back(), 1, a, Match::Coverage, ahead + 2, 0, s, nullptr))
            return 0;
        return apply_records(c, records + 2, u16_at(d, records), positions, pos, depth);
    }
    if (format != 1 && format != 2) return 0;
    const int32_t cov = coverage_of(c, s + u16_at(d, s + 2), glyph);
    if (cov < 0) return 0;
    int64_t back_classes = 0, input_classes = 0, ahead_classes = 0, count_at = s + 4;
    // Format 1 picks its rule set by coverage index. Format 2 replaces this with the glyph's
    // class, though the glyph must still be covered.
    uint32_t selector = uint32_t(cov);
    Match kind = Match::Glyph;
    if (format == 2) {
        kind = Match::Class;
        if (chained) {
            back_classes = s + u16_at(d, s + 4);
            input_classes = s + u16_at(d, s + 6);
            ahead_classes = s + u16_at(d, s + 8);
            count_at = s + 10;
        } else {
            input_classes = s + u16_at(d, s + 4);
            count_at = s + 6;
        }
        selector = class_of(c, input_classes, glyph);
    }
    // In an unchained format 2 subtable, class 3 finds its set offset at s + 6 + 2 + 6 = s + 14.
    if (!inside(c.t, count_at, 2) || selector >= u16_at(d, count_at) ||
        !inside(c.t, count_at + 2 + 2 * selector, 2))
        return 0;
    const uint32_t set_off = u16_at(d, count_at + 2 + 2 * selector);
    if (!set_off) return 0;
    const int64_t set = s + set_off;
    if (!inside(c.t, set, 2)) return 0;
    const int64_t rules = u16_at(d, set);
    if (!rules || !inside(c.t, set + 2, 2 * rules)) return 0;
    // Rules are tried in font order and the first match ends the search, even if its records then
    // do not fit the table. Each try costs one unit of c.ops.
    for (int64_t r = 0; r < rules; ++r) {
        if (c.ops >= shaping_budget) return 0;
        ++c.ops;
        const int64_t rule = set + u16_at(d, set + 2 + 2 * r);
        // An earlier rule that failed midway may have left partial matches here.
        positions.assign(1, pos);
        if (!chained) {
            if (!inside(c.t, rule, 4)) continue;
            const int64_t g = u16_at(d, rule), lookups = u16_at(d, rule + 2);
            if (!g || !inside(c.t, rule + 4, 2 * (g - 1))) continue;
            if (!match_seq(c, l, pos, 1, g - 1, kind, rule + 4, input_classes, 0, &positions))
                continue;
            return apply_records(c, rule + 4 + 2 * (g - 1), lookups, positions, pos, depth);
        }
        if (!inside(c.t, rule, 2)) continue;
        const int64_t b = u16_at(d, rule);
        if (!inside(c.t, rule + 2, 2 * b + 2)) continue;
        if (!match_seq(c, l, pos, 0, b, kind, rule + 2, back_classes, 0, nullptr)) continue;
        // The parts have variable length, so each count locates the next part: with b = 1, g = 2
        // and a = 1, the input count is at rule + 4, the lookahead count at rule + 8 and the
        // record count at rule + 12.
        const int64_t input = rule + 2 + 2 * b, g = u16_at(d, input);
        if (!g || !inside(c.t, input + 2, 2 * (g - 1) + 2)) continue;
        if (!match_seq(c, l, pos, 1, g - 1, kind, input + 2, input_classes, 0, &positions))
            continue;
        const int64_t ahead = input + 2 + 2 * (g - 1), a = u16_at(d, ahead);
        if (!inside(c.t, ahead + 2, 2 * a + 2)) continue;
        if (!match_seq(c, l, positions.back(), 1, a, kind, ahead + 2, ahead_classes, 0, nullptr))
            continue;
        const int64_t records = ahead + 2 + 2 * a;
        return apply_records(c, records + 2, u16_at(d, records), positions, pos, depth);
    }
    return 0;
}

} // namespace shape
