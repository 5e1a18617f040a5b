// The emoji face's glyph substitutions: the lookups of the "ccmp" feature collected when the
// face opens, and their application to one cluster's glyph string (single, multiple,
// alternate, ligature, context, chained context, extension and reverse chaining lookups).
// Zero-width-joiner sequences, skin tones, flags and keycaps are whatever the font makes of them.
// Entry points: gsub_open, gsub_apply, apply_sub. Covered by kivopdf/emoji/test/cluster_test.cpp.
#include <algorithm>

#include "kivopdf/emoji/emoji.h"

namespace emoji {

namespace {

constexpr uint32_t tag_ccmp = 0x63636D70, tag_dflt = 0x44464C54;

// How match_seq reads a rule element: as a glyph number, as a class number, or as the offset of a
// coverage table from cov_base.
enum class Match : uint8_t { Glyph = 0, Class = 1, Coverage = 2 };

// Appends the lookup indices of one feature, or nothing when its tag is not "ccmp". Repeats are
// left in, since gsub_open sorts and removes them at the end.
void add_feature(const Emoji_Face& f, int64_t flist, int64_t count, uint16_t index,
                 std::vector<uint16_t>& out) {
    if (index >= count) return;
    int64_t rec = flist + 2 + 6 * int64_t(index);
    if (!inside(f.gsub, rec, 6) || rd32(f, rec) != tag_ccmp) return;
    // The feature offset counts from the start of the feature list, not from the record.
    int64_t feat = flist + rd16(f, rec + 4);
    if (!inside(f.gsub, feat, 4)) return;
    int64_t n = rd16(f, feat + 2);
    for (int64_t i = 0; i < n; ++i) {
        int64_t at = feat + 4 + 2 * i;
        if (!inside(f.gsub, at, 2)) break;
        out.push_back(rd16(f, at));
    }
}

// Whether `count` glyphs after (or before) `start`, passing over skipped ones, match the
// elements at `elems`; matched positions are appended to `matched` when given.
bool match_seq(Emoji_Gsub& g, const Emoji_Lookup& l, int64_t start, int dir, int64_t count,
               Match kind, int64_t elems, int64_t classdef, int64_t cov_base,
               std::vector<int64_t>* matched) {
    const Emoji_Face& f = *g.face;
    const std::vector<uint16_t>& s = *g.glyphs;
    int64_t pos = start;
    for (int64_t k = 0; k < count; ++k) {
        // The position moves before it is tested, so `start` itself is not compared. Going
        // backwards, element 0 is the glyph nearest to `start`, which is the order in which
        // backtrack arrays are stored.
        do {
            pos += dir > 0 ? 1 : -1;
            if (pos < 0 || pos >= int64_t(s.size())) return false;
        } while (glyph_skipped(g, l, s[size_t(pos)]));
        int64_t at = elems + 2 * k;
        if (!inside(f.gsub, at, 2)) return false;
        uint16_t e = rd16(f, at);
        uint16_t gl = s[size_t(pos)];
        bool ok = kind == Match::Glyph   ? gl == e
                  : kind == Match::Class ? class_of(f, f.gsub, classdef, gl) == e
                                         : coverage_index(f, f.gsub, cov_base + e, gl) >= 0;
        if (!ok) return false;
        // A failed match can leave positions behind here, so callers clear the vector before each
        // attempt.
        if (matched) matched->push_back(pos);
    }
    return true;
}

// Runs the substitution records of a matched rule.
int64_t run_records(Emoji_Gsub& g, std::vector<int64_t>& positions, int64_t records, int64_t n,
                    int depth) {
    const Emoji_Face& f = *g.face;
    int64_t first = positions[0];
    int64_t last = positions.back();
    for (int64_t i = 0; i < n; ++i) {
        int64_t rec = records + 4 * i;
        if (!inside(f.gsub, rec, 4)) break;
        uint16_t seq = rd16(f, rec), li = rd16(f, rec + 2);
        // Sequence indices count matched input glyphs, so skipped glyphs in between have no index.
        if (seq >= positions.size()) continue;
        Emoji_Lookup nested = lookup_at(g, li);
        if (nested.off == 0) continue;
        int64_t before = int64_t(g.glyphs->size());
        // The added depth ends lookups that refer back to themselves: apply_sub does nothing
        // beyond gsub_max_depth.
        apply_sub(g, nested, positions[seq], depth + 1);
        int64_t d = int64_t(g.glyphs->size()) - before;
        if (d != 0) {
            // Later positions move with the string. With positions 2, 3, 4, a record that turns
            // glyph 2 into three glyphs gives 2, 5, 6 and a last position of 6, so the returned
            // span is 5.
            for (size_t k = size_t(seq) + 1; k < positions.size(); ++k) positions[k] += d;
            last += d;
        }
    }
    // The result is the span the match now covers, which the caller steps over. It is at least 1
    // because 0 means "no match".
    return std::max<int64_t>(last - first + 1, 1);
}

// Returns 0 when no rule fits, otherwise the span from run_records. The caller has already checked
// that pos is in range and not a skipped glyph.
int64_t apply_context(Emoji_Gsub& g, const Emoji_Lookup& l, int64_t st, uint16_t type, int64_t pos,
                      int depth) {
    const Emoji_Face& f = *g.face;
    const Table& t = f.gsub;
    uint16_t format = rd16(f, st);
    uint16_t gl = (*g.glyphs)[size_t(pos)];
    std::vector<int64_t> matched;
    // Matches one rule of format 1 or 2 at pos and runs its records. Nothing is substituted until
    // input, backtrack and lookahead have all matched.
    auto try_rule = [&](int64_t rule, Match kind, int64_t in_cd, int64_t bt_cd, int64_t la_cd,
                        int64_t cov_base) -> int64_t {
        // Reads one rule (type 5: input then records; type 6: backtrack, input, lookahead).
        int64_t p = rule;
        int64_t bt_n = 0, bt_at = 0;
        if (type == 6) {
            bt_n = rd16(f, p);
            bt_at = p + 2;
            p = bt_at + 2 * bt_n;
        }
        int64_t in_n = rd16(f, p);
        int64_t rec_n = 0;
        int64_t in_at = p + 2;
        if (type == 5) {
            rec_n = rd16(f, p + 2);
            in_at = p + 4;
        }
        if (in_n == 0) return 0;
        // The input count includes the glyph at pos, which the rule does not store again. A count
        // of 3 is followed by two elements, so p moves on by 4 bytes.
        p = in_at + 2 * (in_n - 1);
        int64_t la_n = 0, la_at = 0;
        if (type == 6) {
            la_n = rd16(f, p);
            la_at = p + 2;
            p = la_at + 2 * la_n;
            // A chained rule has its record count after the lookahead, while a type 5 rule has it
            // right after the input count.
            rec_n = rd16(f, p);
            p += 2;
        }
        int64_t rec_at = p;
        if (!inside(t, rec_at, 4 * rec_n)) return 0;
        matched.clear();
        // Position 0 of the match is the current glyph, so sequence index 0 in a record refers to
        // it.
        matched.push_back(pos);
        if (!match_seq(g, l, pos, 1, in_n - 1, kind, in_at, in_cd, cov_base, &matched)) return 0;
        if (type == 6) {
            if (!match_seq(g, l, pos, -1, bt_n, kind, bt_at, bt_cd, cov_base, nullptr)) return 0;
            // Lookahead starts after the last matched input glyph, not after pos.
            if (!match_seq(g, l, matched.back(), 1, la_n, kind, la_at, la_cd, cov_base, nullptr))
                return 0;
        }
        return run_records(g, matched, rec_at, rec_n, depth);
    };
    if (format == 1 || format == 2) {
        int64_t cov = st + rd16(f, st + 2);
        int64_t ci = coverage_index(f, t, cov, gl);
        // Coverage must hold in both formats. Its index selects the rule set in format 1, but in
        // format 2 it is only a gate and the glyph's class selects the set.
        if (ci < 0) return 0;
        int64_t sets_at = st + 4, in_cd = 0, bt_cd = 0, la_cd = 0;
        int64_t set_index = ci;
        if (format == 2) {
            if (type == 5) {
                in_cd = st + rd16(f, st + 4);
                sets_at = st + 6;
            } else {
                bt_cd = st + rd16(f, st + 4);
                in_cd = st + rd16(f, st + 6);
                la_cd = st + rd16(f, st + 8);
                sets_at = st + 10;
            }
            set_index = class_of(f, t, in_cd, gl);
        }
        int64_t nsets = rd16(f, sets_at);
        if (set_index >= nsets) return 0;
        uint16_t set_off = rd16(f, sets_at + 2 + 2 * set_index);
        // An offset of 0 is an empty rule set, for a glyph or class that starts no rule.
        if (set_off == 0) return 0;
        int64_t set = st + set_off;
        int64_t nrules = rd16(f, set);
        // Rules are tried in font order and the first that matches wins, so a longer rule takes
        // effect only when it is stored before a shorter one.
        for (int64_t r = 0; r < nrules; ++r) {
            int64_t rule = set + rd16(f, set + 2 + 2 * r);
            if (!inside(t, rule, 4)) continue;
            int64_t res =
                try_rule(rule, format == 1 ? Match::Glyph : Match::Class, in_cd, bt_cd, la_cd, 0);
            if (res) return res;
        }
        return 0;
    }
    if (format == 3) {
        // One rule of coverage offsets, relative to the subtable.
        if (type == 5) {
            int64_t in_n = rd16(f, st + 2), rec_n = rd16(f, st + 4);
            if (in_n == 0) return 0;
            int64_t in_at = st + 6;
            // Format 3 also stores an element for the first glyph. It is tested here, and
            // match_seq then starts one element later, at in_at + 2.
            if (coverage_index(f, t, st + rd16(f, in_at), gl) < 0) return 0;
            matched.clear();
            matched.push_back(pos);
            if (!match_seq(g, l, pos, 1, in_n - 1, Match::Coverage, in_at + 2, 0, st, &matched))
                return 0;
            int64_t rec_at = in_at + 2 * in_n;
            if (!inside(t, rec_at, 4 * rec_n)) return 0;
            return run_records(g, matched, rec_at, rec_n, depth);
        }
        // The chained form is backtrack, input, lookahead and records, each with its count in
        // front, so each start depends on the counts before it.
        int64_t bt_n = rd16(f, st + 2), bt_at = st + 4;
        int64_t p = bt_at + 2 * bt_n;
        int64_t in_n = rd16(f, p), in_at = p + 2;
        if (in_n == 0) return 0;
        p = in_at + 2 * in_n;
        int64_t la_n = rd16(f, p), la_at = p + 2;
        p = la_at + 2 * la_n;
        int64_t rec_n = rd16(f, p), rec_at = p + 2;
        if (!inside(t, rec_at, 4 * rec_n)) return 0;
        if (coverage_index(f, t, st + rd16(f, in_at), gl) < 0) return 0;
        matched.clear();
        matched.push_back(pos);
        if (!match_seq(g, l, pos, 1, in_n - 1, Match::Coverage, in_at + 2, 0, st, &matched))
            return 0;
        if (!match_seq(g, l, pos, -1, bt_n, Match::Coverage, bt_at, 0, st, nullptr)) return 0;
        if (!match_seq(g, l, matched.back(), 1, la_n, Match::Coverage, la_at, 0, st, nullptr))
            return 0;
        return run_records(g, matched, rec_at, rec_n, depth);
    }
    return 0;
}

} // namespace

void gsub_open(Emoji_Face& f) {
    const Table& t = f.gsub;
    // Cleared first, so an early return below leaves a face without substitutions, and
    // cluster_glyphs then skips the engine.
    f.gsub_lookups.clear();
    if (t.len < 10 || rd16(f, t.off) != 1) return;
    int64_t slist = t.off + rd16(f, t.off + 4), flist = t.off + rd16(f, t.off + 6),
            llist = t.off + rd16(f, t.off + 8);
    if (!inside(t, slist, 2) || !inside(t, flist, 2) || !inside(t, llist, 2)) return;
    f.lookup_list = llist;
    int64_t nscripts = rd16(f, slist);
    if (nscripts == 0) return;
    int64_t script = 0;
    // The DFLT script is used when present, otherwise the first one listed.
    for (int64_t i = 0; i < nscripts; ++i) {
        int64_t rec = slist + 2 + 6 * i;
        if (!inside(t, rec, 6)) break;
        if (i == 0) script = slist + rd16(f, rec + 4);
        if (rd32(f, rec) == tag_dflt) {
            script = slist + rd16(f, rec + 4);
            break;
        }
    }
    if (script == 0 || !inside(t, script, 2)) return;
    // Only the script's default language system is read. A script without one gives no
    // substitutions.
    uint16_t ls_off = rd16(f, script);
    if (ls_off == 0) return;
    int64_t ls = script + ls_off;
    if (!inside(t, ls, 6)) return;
    int64_t fcount = rd16(f, flist);
    std::vector<uint16_t> out;
    // 0xFFFF means there is no required feature. A required feature is still taken only when its
    // tag is "ccmp".
    uint16_t req = rd16(f, ls + 2);
    if (req != 0xFFFF) add_feature(f, flist, fcount, req, out);
    int64_t n = rd16(f, ls + 4);
    for (int64_t i = 0; i < n; ++i) {
        int64_t at = ls + 6 + 2 * i;
        if (!inside(t, at, 2)) break;
        add_feature(f, flist, fcount, rd16(f, at), out);
    }
    // Lookups run in ascending index order whatever order the features list them in, and one
    // shared by several features must run only once.
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    f.gsub_lookups = std::move(out);
}

// Applies the first subtable of l that fits at pos. Returns 0 when none does, -1 when the glyph
// was deleted, and otherwise how many glyphs the caller should step over.
int64_t apply_sub(Emoji_Gsub& g, const Emoji_Lookup& l, int64_t pos, int depth) {
    std::vector<uint16_t>& s = *g.glyphs;
    const Emoji_Face& f = *g.face;
    const Table& t = f.gsub;
    // Nested calls pass positions computed before earlier records changed the string, so the range
    // has to be checked here.
    if (pos < 0 || pos >= int64_t(s.size()) || depth > gsub_max_depth) return 0;
    if (glyph_skipped(g, l, s[size_t(pos)]) || l.sub_count == 0) return 0;
    for (int64_t i = 0; i < l.sub_count; ++i) {
        // Each subtable tried costs one operation, nested ones included. This bounds rules that
        // keep invoking one another.
        if (++g.ops > gsub_max_ops) return 0;
        int64_t st = l.off + rd16(f, l.off + 6 + 2 * i);
        uint16_t type = l.type;
        // An extension subtable holds the real type and a 32-bit offset from its own start. One
        // that points to another extension is passed over.
        if (type == 7) {
            if (rd16(f, st) != 1) continue;
            type = rd16(f, st + 2);
            st = st + rd32(f, st + 4);
            if (type == 7) continue;
        }
        if (!inside(t, st, 4)) continue;
        uint16_t format = rd16(f, st);
        uint16_t gl = s[size_t(pos)];
        // A break inside a case means this subtable did not apply, and the loop goes on to the
        // next one.
        switch (type) {
        case 1: {
            int64_t ci = coverage_index(f, t, st + rd16(f, st + 2), gl);
            if (ci < 0) break;
            if (format == 1) {
                // The delta is added modulo 65536, so glyph 10 with 0xFFFE becomes glyph 8.
                s[size_t(pos)] = uint16_t(gl + rd16(f, st + 4));
                return 1;
            }
            if (format == 2 && ci < rd16(f, st + 4) && inside(t, st + 6 + 2 * ci, 2)) {
                s[size_t(pos)] = rd16(f, st + 6 + 2 * ci);
                return 1;
            }
            break;
        }
        case 2:
        // Alternate lookups have the same layout as multiple ones. They always take the first
        // alternate and keep the length.
        case 3: {
            int64_t ci = coverage_index(f, t, st + rd16(f, st + 2), gl);
            if (ci < 0 || format != 1 || ci >= rd16(f, st + 4)) break;
            int64_t seq = st + rd16(f, st + 6 + 2 * ci);
            int64_t n = rd16(f, seq);
            if (!inside(t, seq + 2, 2 * n)) break;
            if (type == 3) {
                if (n == 0) break;
                s[size_t(pos)] = rd16(f, seq + 2);
                return 1;
            }
            // A replacement that would pass the limit is not made: 63 glyphs with one becoming
            // three would be 65.
            if (int64_t(s.size()) - 1 + n > gsub_max_glyphs) break;
            if (n == 0) {
                s.erase(s.begin() + pos);
                return -1;
            }
            s[size_t(pos)] = rd16(f, seq + 2);
            for (int64_t k = 1; k < n; ++k) s.insert(s.begin() + pos + k, rd16(f, seq + 2 + 2 * k));
            return n;
        }
        case 4: {
            int64_t ci = coverage_index(f, t, st + rd16(f, st + 2), gl);
            if (ci < 0 || format != 1 || ci >= rd16(f, st + 4)) break;
            int64_t set = st + rd16(f, st + 6 + 2 * ci);
            int64_t nlig = rd16(f, set);
            for (int64_t k = 0; k < nlig; ++k) {
                int64_t lig = set + rd16(f, set + 2 + 2 * k);
                if (!inside(t, lig, 4)) continue;
                // Ligatures are tried in stored order and the first full match wins. The component
                // count includes the glyph at pos, so only comps - 1 glyphs are listed.
                uint16_t out = rd16(f, lig);
                int64_t comps = rd16(f, lig + 2);
                if (comps == 0 || !inside(t, lig + 4, 2 * (comps - 1))) continue;
                std::vector<int64_t> at;
                int64_t p = pos;
                bool ok = true;
                for (int64_t c = 1; c < comps && ok; ++c) {
                    // Glyphs the lookup skips may stand between components. They stay in the
                    // string, after the ligature glyph.
                    do { ++p; } while (p < int64_t(s.size()) && glyph_skipped(g, l, s[size_t(p)]));
                    ok = p < int64_t(s.size()) && s[size_t(p)] == rd16(f, lig + 4 + 2 * (c - 1));
                    at.push_back(p);
                }
                if (!ok) continue;
                s[size_t(pos)] = out;
                // Erased from the back so the remaining indices stay valid: for 3 and 5, position
                // 5 goes first and 3 is still right.
                for (size_t c = at.size(); c-- > 0;) s.erase(s.begin() + at[c]);
                return 1;
            }
            break;
        }
        case 5:
        case 6: {
            int64_t r = apply_context(g, l, st, type, pos, depth);
            if (r) return r;
            break;
        }
        // Reverse chaining replaces one glyph directly from an array by coverage index. It has no
        // input sequence and no nested records.
        case 8: {
            if (format != 1) break;
            int64_t ci = coverage_index(f, t, st + rd16(f, st + 2), gl);
            if (ci < 0) break;
            int64_t bt_n = rd16(f, st + 4), bt_at = st + 6;
            int64_t p = bt_at + 2 * bt_n;
            int64_t la_n = rd16(f, p), la_at = p + 2;
            p = la_at + 2 * la_n;
            int64_t sub_n = rd16(f, p), sub_at = p + 2;
            if (ci >= sub_n || !inside(t, sub_at + 2 * ci, 2)) break;
            if (!match_seq(g, l, pos, -1, bt_n, Match::Coverage, bt_at, 0, st, nullptr)) break;
            if (!match_seq(g, l, pos, 1, la_n, Match::Coverage, la_at, 0, st, nullptr)) break;
            s[size_t(pos)] = rd16(f, sub_at + 2 * ci);
            return 1;
        }
        default: break;
        }
    }
    return 0;
}

void gsub_apply(Emoji_Gsub& g) {
    const Emoji_Face& f = *g.face;
    int64_t count = rd16(f, g.lookup_list);
    // Each lookup passes over the whole string before the next begins, so later ones see the
    // glyphs earlier ones produced.
    for (uint16_t index : f.gsub_lookups) {
        if (g.ops > gsub_max_ops) return;
        if (index >= count) continue;
        Emoji_Lookup l = lookup_at(g, index);
        if (l.off == 0) continue;
        if (l.type == 8) {
            // Runs from the end to the start, so the lookahead sees glyphs this lookup has already
            // replaced.
            for (int64_t p = int64_t(g.glyphs->size()) - 1; p >= 0; --p) apply_sub(g, l, p, 0);
            continue;
        }
        for (int64_t p = 0; p < int64_t(g.glyphs->size());) {
            // Once the budget is spent, the string stays as substituted so far.
            if (g.ops > gsub_max_ops) return;
            int64_t r = apply_sub(g, l, p, 0);
            // After a deletion the next glyph has moved into position p, so p stays. The string is
            // shorter, so the loop still ends.
            if (r == -1) continue;
            // Steps over everything just produced, so a lookup is not applied again to its own
            // output.
            p += r > 1 ? r : 1;
        }
    }
}

} // namespace emoji
