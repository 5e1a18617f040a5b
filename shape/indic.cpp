// Thai and Indic preparation: Thai and Lao SARA AM split with the NIKHAHIT moved before the tone
// marks; Indic two-part vowel signs decomposed, syllables found, reph and base chosen by asking
// the font's own lookups, the syllable reordered and its feature masks set, and after GSUB
// stage 11 the final reordering of pre-base matras and the reph.
// Covered by shape/test/shape_test.cpp.
#include <algorithm>

#include "shape/char_tables.h"
#include "shape/otl.h"
#include "shape/read.h"
#include "shape/shape.h"

namespace shape {

namespace {

bool is_consonant(Indic_Cat c) { return c == Indic_Cat::Consonant || c == Indic_Cat::Ra; }
// A placeholder (no-break space or dotted circle) counts as a starter, so signs typed after it
// form a syllable instead of being left outside one.
bool starts_syllable(Indic_Cat c) {
    return is_consonant(c) || c == Indic_Cat::Vowel || c == Indic_Cat::Placeholder;
}
bool is_joiner(Indic_Cat c) { return c == Indic_Cat::ZWJ || c == Indic_Cat::ZWNJ; }

Indic_Cat cat_of(const Buf_Glyph& g) { return Indic_Cat(g.indic_cat); }
// The field has two meanings: indic_prepare fills it with the positional category from the
// character table, and syllable_prepare overwrites it with an Indic_Pos. This reading holds only
// after the second step.
Indic_Pos pos_of(const Buf_Glyph& g) { return Indic_Pos(g.indic_pos); }

// A feature the plan does not have gives 0, so OR-ing its mask into a glyph changes nothing and
// would_apply answers no.
int32_t mask_of(const Plan& plan, uint32_t tag) {
    auto it = plan.masks.find(tag);
    return it == plan.masks.end() ? 0 : it->second;
}

// Positional categories that put a matra before the base: Left, Visual_Order_Left,
// Left_And_Right, Top_And_Left, Bottom_And_Left.
bool matra_goes_left(uint8_t positional) {
    return positional == 2 || positional == 3 || positional == 4 || positional == 9 ||
           positional == 12;
}

// Moves the record at `from` to `to`, shifting those between by one.
void move_glyph(std::vector<Buf_Glyph>& buf, size_t from, size_t to) {
    // With from = 1 and to = 3, a b c d becomes a c d b; with from = 3 and to = 1 it becomes a d b
    // c. Equal indices leave the buffer alone.
    if (from < to) std::rotate(buf.begin() + from, buf.begin() + from + 1, buf.begin() + to + 1);
    else if (to < from) std::rotate(buf.begin() + to, buf.begin() + from, buf.begin() + from + 1);
}

// The reph, the base and the initial order of one syllable [s, s + len), then its masks.
void syllable_prepare(Face& face, const Plan& plan, std::vector<Buf_Glyph>& buf, size_t s,
                      size_t len, int64_t& ops) {
    auto cat = [&](size_t i) { return cat_of(buf[i]); };
    const size_t end = s + len;
    size_t reph = 0;
    // A reph needs Ra and a halant at the very start with something after them; a joiner right
    // after the halant rules it out.
    if (cat(s) == Indic_Cat::Ra && len >= 3 && cat(s + 1) == Indic_Cat::Halant &&
        !is_joiner(cat(s + 2))) {
        bool consonant_after = false;
        for (size_t k = s + 2; k < end; ++k) consonant_after |= is_consonant(cat(k));
        const uint16_t pair[2] = {buf[s].glyph, buf[s + 1].glyph};
        // The font has the last word: Ra and halant become a reph only if its rphf lookups change
        // the pair. The stage numbers given to would_apply here and below must be those where the
        // plan keeps these features, or the answer is always no.
        if (consonant_after && would_apply(face, plan, 3, tag_of("rphf"), pair, ops)) reph = 2;
    }
    size_t base = s + reph;
    // The base starts as the last consonant, vowel or placeholder after the reph.
    for (size_t k = end; k-- > s + reph;)
        if (starts_syllable(cat(k))) {
            base = k;
            break;
        }
    // Script tags ending in 2, such as dev2, expect the halant before the consonant in below-base
    // and post-base lookups; the older tags expect the consonant first.
    const bool new_style = (plan.script_tag[0] & 0xFF) == '2';
    // Walks the base back while the font can draw the present one as a below-base or post-base
    // form. For Ka, halant, Ra the base starts at Ra (index 2); if blwf changes the pair, the base
    // becomes Ka (index 0) and Ra will count as post-base. Nuktas between consonant and halant are
    // stepped over, while a joiner right before the base ends the walk.
    while (base >= s + reph + 1 && cat(base - 1) == Indic_Cat::Halant) {
        size_t c = base - 1;
        while (c > s + reph && cat(c - 1) == Indic_Cat::Nukta) --c;
        if (c == s + reph || !is_consonant(cat(c - 1))) break;
        --c;
        const uint16_t halant = buf[base - 1].glyph, g = buf[base].glyph;
        const uint16_t pair[2] = {new_style ? halant : g, new_style ? g : halant};
        if (!would_apply(face, plan, 6, tag_of("blwf"), pair, ops) &&
            !would_apply(face, plan, 9, tag_of("pstf"), pair, ops))
            break;
        base = c;
    }
    std::vector<Indic_Pos> pos(len);
    for (size_t k = s; k < end; ++k) {
        Indic_Pos p;
        const Indic_Cat c = cat(k);
        if (k < s + reph) p = Indic_Pos::Reph;
        else if (starts_syllable(c))
            p = k < base ? Indic_Pos::Pre_Base : k == base ? Indic_Pos::Base : Indic_Pos::Post_Base;
        else if (c == Indic_Cat::Matra)
            p = matra_goes_left(buf[k].indic_pos) ? Indic_Pos::Pre_Matra : Indic_Pos::Post_Matra;
        else if (c == Indic_Cat::Modifier) p = Indic_Pos::End;
        else {
            // Nuktas, halants and joiners take the position of the record before them, so that the
            // sort below keeps them with their consonant.
            p = k == s ? Indic_Pos::Base : pos[k - 1 - s];
            // A halant between the base and a later consonant belongs to that consonant: in Ka,
            // halant, Ra with base Ka, it gets Post_Base like Ra, so both receive the masks the
            // below-base lookup needs to match the pair.
            if (c == Indic_Cat::Halant && p == Indic_Pos::Base) {
                size_t n = k + 1;
                while (n < end && is_joiner(cat(n))) ++n;
                if (n < end && is_consonant(cat(n))) p = Indic_Pos::Post_Base;
            }
        }
        pos[k - s] = p;
    }
    for (size_t k = s; k < end; ++k) buf[k].indic_pos = uint8_t(pos[k - s]);
    // An insertion sort by the numeric order of Indic_Pos. It must stay stable, hence the strict
    // comparison: records of equal position, such as a consonant and its nukta, keep their typed
    // order.
    for (size_t k = s + 1; k < end; ++k) {
        const Buf_Glyph g = buf[k];
        size_t j = k;
        for (; j > s && buf[j - 1].indic_pos > g.indic_pos; --j) buf[j] = buf[j - 1];
        buf[j] = g;
    }
    const uint32_t rphf = uint32_t(mask_of(plan, tag_of("rphf"))),
                   half = uint32_t(mask_of(plan, tag_of("half"))),
                   post = uint32_t(mask_of(plan, tag_of("blwf")) | mask_of(plan, tag_of("abvf")) |
                                   mask_of(plan, tag_of("pstf")) | mask_of(plan, tag_of("pref")));
    // apply_stage tries a lookup only at glyphs sharing a bit with its mask, so these bits confine
    // each feature to its part of the syllable. The base gets none of them and so is not offered
    // to the half-form lookups.
    for (size_t k = s; k < end; ++k) {
        switch (pos_of(buf[k])) {
        case Indic_Pos::Reph: buf[k].mask |= rphf; break;
        case Indic_Pos::Pre_Base: buf[k].mask |= half; break;
        case Indic_Pos::Post_Base: buf[k].mask |= post; break;
        default: break;
        }
    }
    if (len >= 3) {
        // A ZWNJ after a halant keeps the consonant before it in its full form.
        if (cat(s + 1) == Indic_Cat::ZWNJ && cat(s) == Indic_Cat::Halant) buf[s].mask &= ~half;
        // In Ka, halant, ZWNJ, Ta the match is at i = 1: the halant and Ka both lose the half bit,
        // and the visible halant remains.
        for (size_t i = 1; i + 3 <= len; ++i)
            if (cat(s + i + 1) == Indic_Cat::ZWNJ && cat(s + i) == Indic_Cat::Halant)
                buf[s + i].mask &= ~half, buf[s + i - 1].mask &= ~half;
    }
}

// Where the reph settles: after the last glyph whose position is at most this.
uint8_t reph_threshold(Script script) {
    // The numbers are compared with the raw indic_pos, so a larger one lets the reph pass more of
    // the syllable.
    switch (script) {
    case Script::Bengali: return 9;
    case Script::Oriya:
    case Script::Malayalam: return 5;
    case Script::Tamil:
    case Script::Telugu:
    case Script::Kannada: return 12;
    default: return 10;
    }
}

// Unused parts are zero, and indic_split passes over them.
struct Split {
    uint16_t cp, parts[3];
};
// Canonical decompositions of two-part vowel signs (applied recursively).
constexpr Split splits[] = {
    {0x09CB, {0x09C7, 0x09BE}}, {0x09CC, {0x09C7, 0x09D7}}, {0x0B48, {0x0B47, 0x0B56}},
    {0x0B4B, {0x0B47, 0x0B3E}}, {0x0B4C, {0x0B47, 0x0B57}}, {0x0BCA, {0x0BC6, 0x0BBE}},
    {0x0BCB, {0x0BC7, 0x0BBE}}, {0x0BCC, {0x0BC6, 0x0BD7}}, {0x0C48, {0x0C46, 0x0C56}},
    {0x0CC0, {0x0CBF, 0x0CD5}}, {0x0CC7, {0x0CC6, 0x0CD5}}, {0x0CC8, {0x0CC6, 0x0CD6}},
    {0x0CCA, {0x0CC6, 0x0CC2}}, {0x0CCB, {0x0CCA, 0x0CD5}}, {0x0D4A, {0x0D46, 0x0D3E}},
    {0x0D4B, {0x0D47, 0x0D3E}}, {0x0D4C, {0x0D46, 0x0D57}}, {0x0DDA, {0x0DD9, 0x0DCA}},
    {0x0DDC, {0x0DD9, 0x0DCF}}, {0x0DDD, {0x0DDC, 0x0DCA}}, {0x0DDE, {0x0DD9, 0x0DDF}},
};

} // namespace

// Appends one record per code point, or two for a split SARA AM; `clusters` must be at least as
// long as `cps`.
void thai_prepare(const Face& face, std::span<const uint32_t> cps,
                  std::span<const int32_t> clusters, std::vector<Buf_Glyph>& buf) {
    auto has = [&](uint32_t cp) { return face.glyph && face.glyph(face.user, cp, nullptr); };
    for (size_t i = 0; i < cps.size(); ++i) {
        const uint32_t cp = cps[i];
        if (cp == 0x0E33 || cp == 0x0EB3) {
            const bool lao = cp == 0x0EB3;
            const uint32_t nikhahit = lao ? 0x0ECD : 0x0E4D, sara_aa = lao ? 0x0EB2 : 0x0E32;
            const uint32_t tone_lo = lao ? 0x0EC8 : 0x0E48, tone_hi = lao ? 0x0ECB : 0x0E4B;
            // The sign is split only when the font has glyphs for both parts; otherwise it is kept
            // whole.
            if (has(nikhahit) && has(sara_aa)) {
                size_t at = buf.size();
                // The NIKHAHIT goes in front of the tone marks already in the buffer: 0E01 0E49
                // 0E33 gives 0E01 0E4D 0E49 0E32.
                while (at > 0 && uint32_t(buf[at - 1].codepoint) >= tone_lo &&
                       uint32_t(buf[at - 1].codepoint) <= tone_hi)
                    --at;
                buf.insert(buf.begin() + at, make_glyph(face, nikhahit, clusters[i], 1));
                buf.push_back(make_glyph(face, sara_aa, clusters[i], 1));
                continue;
            }
        }
        buf.push_back(make_glyph(face, cp, clusters[i], 1));
    }
}

Indic_Cat indic_category(uint32_t cp, Script script) {
    // Joiners and placeholders lie outside the range of the category table, so they are recognised
    // before the range check.
    if (cp == 0x200D) return Indic_Cat::ZWJ;
    if (cp == 0x200C) return Indic_Cat::ZWNJ;
    if (cp == 0xA0 || cp == 0x25CC) return Indic_Cat::Placeholder;
    if (cp < indic_first || cp > indic_last) return Indic_Cat::Other;
    const Indic_Cat c = Indic_Cat(indic_categories[cp - indic_first]);
    // The scripts' blocks are 128 code points apart, so Ra is found by offset: k = 1 gives 0x09B0.
    // This relies on Script listing the scripts from Devanagari to Malayalam in block order. Only
    // the Ra of the script being shaped is singled out; another script's stays a plain consonant.
    const int k = int(script) - int(Script::Devanagari);
    if (c == Indic_Cat::Consonant && k >= 0 &&
        k <= int(Script::Malayalam) - int(Script::Devanagari) && cp == 0x0930 + 128 * uint32_t(k))
        return Indic_Cat::Ra;
    return c;
}

// Appends to `out` without clearing it. A part may itself split: 0CCB gives 0CCA and 0CD5, and
// 0CCA in turn 0CC6 and 0CC2, so the result is 0CC6 0CC2 0CD5. A code point not in the table is
// appended as it is.
void indic_split(uint32_t cp, std::vector<uint32_t>& out) {
    for (const Split& s : splits) {
        if (s.cp != cp) continue;
        for (uint16_t part : s.parts)
            if (part) indic_split(part, out);
        return;
    }
    out.push_back(cp);
}

// Runs the feature's lookups of one stage over a scratch buffer holding just these glyphs and
// tells whether the sequence changed. The real buffer is untouched, but the attempts count in
// `ops`; once the budget is spent nothing is applied and the answer is no.
bool would_apply(Face& face, const Plan& plan, int stage, uint32_t feature,
                 std::span<const uint16_t> glyphs, int64_t& ops) {
    if (stage < 0 || size_t(stage) >= plan.gsub.size()) return false;
    const uint32_t mask = uint32_t(mask_of(plan, feature));
    auto has = plan.has.find(feature);
    if (!mask || has == plan.has.end() || !has->second) return false;
    const Table gdef = face.gdef;
    const bool classes = gdef.len >= 12 && u16_at(face.data, gdef.off + 4);
    std::vector<Buf_Glyph> scratch;
    for (uint16_t g : glyphs) {
        Buf_Glyph b;
        b.glyph = g;
        b.mask = mask | 1;
        const uint16_t c =
            classes ? glyph_class_of(face.data, gdef, gdef.off + u16_at(face.data, gdef.off + 4), g)
                    : 0;
        // A glyph without a GDEF class is treated as a base, so that lookup flags which ignore
        // bases or marks act on it accordingly.
        b.glyph_class = c >= 2 ? uint8_t(c) : 1;
        scratch.push_back(b);
    }
    std::vector<Stage_Lookup> lookups;
    // Lookups sharing no bit with the feature are left out, since a change they made would be
    // taken for the feature's.
    for (const Stage_Lookup& l : plan.gsub[(size_t)stage])
        if (uint32_t(l.mask) & mask) lookups.push_back(l);
    apply_stage(face, scratch, lookups, false, false, ops);
    // A ligature shortens the buffer and a multiple substitution may lengthen it. The size is
    // compared first because the loop below indexes both sequences alike.
    if (scratch.size() != glyphs.size()) return true;
    for (size_t i = 0; i < glyphs.size(); ++i)
        if (scratch[i].glyph != glyphs[i]) return true;
    return false;
}

// Appends the records of the run, then cuts them into syllables and prepares each as soon as its
// end is known. Preparation reorders only within the syllable, so the scan can go on from its end.
void indic_prepare(Face& face, const Plan& plan, Script script, std::span<const uint32_t> cps,
                   std::span<const int32_t> clusters, std::vector<Buf_Glyph>& buf, int64_t& ops) {
    const size_t first = buf.size();
    std::vector<uint32_t> parts;
    for (size_t i = 0; i < cps.size(); ++i) {
        parts.clear();
        indic_split(cps[i], parts);
        // A vowel sign is split only if the font maps every part; otherwise the original code
        // point is restored as the single part.
        bool whole = parts.size() > 1;
        for (uint32_t p : parts)
            whole = whole && face.glyph && face.glyph(face.user, p, nullptr) != 0;
        if (!whole) parts.assign(1, cps[i]);
        for (uint32_t p : parts) {
            Buf_Glyph g = make_glyph(face, p, clusters[i], 1);
            g.indic_cat = uint8_t(indic_category(p, script));
            g.indic_pos =
                p >= indic_first && p <= indic_last ? indic_positions[p - indic_first] : 0;
            buf.push_back(g);
        }
    }
    uint16_t syllable = 0;
    for (size_t i = first; i < buf.size();) {
        // A sign with no starter before it gets syllable 0, which indic_final_reorder passes over.
        if (!starts_syllable(cat_of(buf[i]))) {
            buf[i++].syllable = 0;
            continue;
        }
        ++syllable;
        const size_t n = buf.size(), start = i;
        auto cat = [&](size_t k) { return cat_of(buf[k]); };
        size_t j = i + 1;
        while (j < n && cat(j) == Indic_Cat::Nukta) ++j;
        // An independent vowel does not join following consonants through a halant; it only takes
        // the trailing signs below.
        if (cat(start) != Indic_Cat::Vowel) {
            // Each halant, with optional joiners and then a consonant, extends the cluster. In Ka,
            // halant, ZWJ, Ta, matra, j goes from 1 to 4, and the loop below takes the matra. With
            // no consonant to follow, the halant and its joiners are taken and the cluster ends.
            while (j < n && cat(j) == Indic_Cat::Halant) {
                size_t k = j + 1;
                while (k < n && is_joiner(cat(k))) ++k;
                if (k < n && is_consonant(cat(k))) {
                    j = k + 1;
                    while (j < n && cat(j) == Indic_Cat::Nukta) ++j;
                    continue;
                }
                j = k;
                break;
            }
        }
        // Takes the trailing signs. A consonant stops the loop even after a halant, so one that
        // follows a matra and a halant opens a new syllable.
        while (j < n) {
            const Indic_Cat c = cat(j);
            if (c != Indic_Cat::Nukta && c != Indic_Cat::Halant && c != Indic_Cat::Matra &&
                c != Indic_Cat::Modifier && !is_joiner(c))
                break;
            ++j;
        }
        for (size_t k = start; k < j; ++k) buf[k].syllable = syllable;
        syllable_prepare(face, plan, buf, start, j - start, ops);
        i = j;
    }
}

// Substitution may have merged or multiplied records, so syllables are found again by their
// number, which the records keep through GSUB.
void indic_final_reorder(Script script, std::vector<Buf_Glyph>& buf) {
    for (size_t s = 0; s < buf.size();) {
        if (!buf[s].syllable) {
            ++s;
            continue;
        }
        size_t end = s + 1;
        while (end < buf.size() && buf[end].syllable == buf[s].syllable) ++end;
        const size_t len = end - s;
        int64_t base = -1;
        for (size_t k = s; k < end && base < 0; ++k)
            if (pos_of(buf[k]) == Indic_Pos::Base) base = int64_t(k);
        // A ligature keeps the fields of its first component, so when a pre-base consonant merged
        // with the base no record is marked Base any more. The last consonant positioned before
        // Base then stands in for it.
        if (base < 0)
            for (size_t k = end; k-- > s;)
                if (is_consonant(cat_of(buf[k])) && buf[k].indic_pos < uint8_t(Indic_Pos::Base)) {
                    base = int64_t(k);
                    break;
                }
        if (base >= 0) {
            size_t moves = 0;
            // A left matra moves right past the last halant that still stands before the base;
            // where half forms absorbed their halants it stays in front of them. Matra, Ka,
            // halant, Ta (base 3) finds l = 2 and becomes Ka, halant, matra, Ta. After a move k
            // stays, because another record has slid into its place; the base index does not
            // change.
            for (size_t k = s; int64_t(k) < base && moves < len;) {
                if (pos_of(buf[k]) != Indic_Pos::Pre_Matra || cat_of(buf[k]) != Indic_Cat::Matra) {
                    ++k;
                    continue;
                }
                int64_t l = -1;
                for (int64_t m = base - 1; m > int64_t(k); --m)
                    if (cat_of(buf[(size_t)m]) == Indic_Cat::Halant &&
                        !(buf[(size_t)m].flags & glyph_ligature)) {
                        l = m;
                        break;
                    }
                if (l < 0) {
                    ++k;
                    continue;
                }
                while (l + 1 < base && is_joiner(cat_of(buf[size_t(l + 1)]))) ++l;
                move_glyph(buf, k, size_t(l));
                buf[(size_t)l].indic_cat = uint8_t(Indic_Cat::Matra);
                buf[(size_t)l].indic_pos = uint8_t(Indic_Pos::Pre_Matra);
                ++moves;
            }
        }
        // Ra moves only if the font really replaced it; an unformed reph stays at the start of the
        // syllable.
        if (len >= 2 && pos_of(buf[s]) == Indic_Pos::Reph &&
            (buf[s].flags & (glyph_substituted | glyph_ligature))) {
            const uint8_t threshold = reph_threshold(script);
            // Stops at the first record beyond the threshold: with threshold 10 and positions 4,
            // 10, 12 after the reph, k ends at 3 and the reph lands at s + 2.
            size_t k = 1;
            while (k < len && buf[s + k].indic_pos <= threshold) ++k;
            move_glyph(buf, s, s + k - 1);
        }
        // Reordering has mixed the clusters within the syllable, so all its records take the
        // smallest and the syllable maps to the text as one unit.
        int32_t cluster = buf[s].cluster;
        for (size_t k = s; k < end; ++k) cluster = std::min(cluster, buf[k].cluster);
        for (size_t k = s; k < end; ++k) buf[k].cluster = cluster;
        s = end;
    }
}

} // namespace shape
