// The positioning subtables (GPOS 1 to 6): single and pair adjustment, cursive attachment, and
// mark-to-base, mark-to-ligature and mark-to-mark attachment. They write advances, offsets and
// attachment links into the glyph records; the shaping driver turns links into offsets.
// Covered by shape/test/lookup_test.cpp.
#include <bit>

#include "shape/lookup_ctx.h"
#include "shape/read.h"

namespace shape {

namespace {

// Applies one positioning subtable at one glyph. apply_position tests coverage, handles single
// adjustment itself and passes the rest to pair, cursive or mark_attach, which look for a second
// glyph before or after the current one. Adjustments are added to the records directly, while
// cursive and mark attachment also leave a link to the other glyph with the distance between their
// anchors. A result of 0 means nothing was applied; otherwise it is the number of glyphs to
// advance by.
int32_t s16_at(std::span<const uint8_t> d, int64_t at) { return int16_t(u16_at(d, at)); }

// Bytes of a value record of this format (device offsets included, never applied).
int64_t value_size(uint32_t format) { return 2 * std::popcount(format & 0xFF); }

// Fields are packed, so the read position moves only past those present: format 5 holds an x
// offset at `at` and an x advance at at + 2. Values are added, letting several lookups adjust one
// glyph. The caller checks the bounds using value_size.
void apply_value(const Apply_Ctx& c, uint32_t format, int64_t at, Buf_Glyph& g) {
    const std::span<const uint8_t> d = c.data;
    if (format & 1) g.x_offset += s16_at(d, at), at += 2;
    if (format & 2) g.y_offset += s16_at(d, at), at += 2;
    if (format & 4) g.x_advance += s16_at(d, at), at += 2;
    if (format & 8) g.y_advance += s16_at(d, at);
}

// ok tells a missing anchor from one that really lies at (0, 0).
struct Anchor {
    bool ok = false;
    int32_t x = 0, y = 0;
};
Anchor anchor_at(const Apply_Ctx& c, int64_t base, uint32_t off) {
    const int64_t at = base + off;
    // A zero offset is how a table says that this glyph has no such anchor.
    if (!off || !inside(c.t, at, 6)) return {};
    const uint32_t format = u16_at(c.data, at);
    // The three formats share their first 6 bytes. The contour point of format 2 and the device
    // offsets of format 3 are not used.
    if (format < 1 || format > 3) return {};
    return {true, s16_at(c.data, at + 2), s16_at(c.data, at + 4)};
}

int64_t pair(Apply_Ctx& c, const Lookup& l, int64_t s, int64_t pos, int32_t cov) {
    const std::span<const uint8_t> d = c.data;
    const int64_t partner = skip_forward(c, l, pos + 1);
    if (partner >= (int64_t)c.glyphs.size() || !inside(c.t, s, 8)) return 0;
    const uint32_t f1 = u16_at(d, s + 4), f2 = u16_at(d, s + 6);
    const int64_t size1 = value_size(f1), size2 = value_size(f2);
    const uint16_t second = c.glyphs[(size_t)partner].glyph;
    const uint32_t format = u16_at(d, s);
    int64_t rec = -1;
    if (format == 1) {
        if (!inside(c.t, s + 8, 2) || uint32_t(cov) >= u16_at(d, s + 8) ||
            !inside(c.t, s + 10 + 2 * cov, 2))
            return 0;
        const int64_t set = s + u16_at(d, s + 10 + 2 * cov);
        // A pair record is the second glyph's id followed by both value records.
        const int64_t size = 2 + size1 + size2;
        if (!inside(c.t, set, 2)) return 0;
        const int64_t count = u16_at(d, set);
        // Checking the whole set once spares the search below a check per record. The search
        // relies on the records being sorted by second glyph.
        if (!inside(c.t, set + 2, count * size)) return 0;
        int64_t lo = 0, hi = count;
        while (lo < hi) {
            const int64_t mid = (lo + hi) / 2, at = set + 2 + mid * size;
            const uint32_t g = u16_at(d, at);
            if (second < g) hi = mid;
            else if (second > g) lo = mid + 1;
            else {
                rec = at + 2;
                break;
            }
        }
    } else if (format == 2) {
        if (!inside(c.t, s + 8, 8)) return 0;
        const uint32_t class1 = class_of(c, s + u16_at(d, s + 8), c.glyphs[(size_t)pos].glyph);
        const uint32_t class2 = class_of(c, s + u16_at(d, s + 10), second);
        const uint32_t count1 = u16_at(d, s + 12), count2 = u16_at(d, s + 14);
        if (class1 >= count1 || class2 >= count2) return 0;
        // The records form a matrix with a row per first class and a column per second class. With
        // class1 = 2, class2 = 1, count2 = 4 and 2 bytes per cell, the cell is number 9, at s + 16
        // + 18 = s + 34.
        const int64_t at = s + 16 + (int64_t(class1) * count2 + class2) * (size1 + size2);
        if (!inside(c.t, at, size1 + size2)) return 0;
        rec = at;
    }
    if (rec < 0) return 0;
    apply_value(c, f1, rec, c.glyphs[(size_t)pos]);
    apply_value(c, f2, rec + size1, c.glyphs[(size_t)partner]);
    // When the second glyph has a value format it is consumed with the pair; otherwise it may
    // start the next one. With pos 4 and partner 6 the result is 3 or 1.
    return f2 ? partner - pos + 1 : 1;
}

int64_t cursive(Apply_Ctx& c, const Lookup& l, int64_t s, int64_t pos, int32_t cov) {
    const std::span<const uint8_t> d = c.data;
    if (!inside(c.t, s, 6)) return 0;
    const uint32_t count = u16_at(d, s + 4);
    if (uint32_t(cov) >= count || !inside(c.t, s + 6 + 4 * int64_t(cov), 4)) return 0;
    // Each 4-byte record holds the entry anchor's offset, then the exit anchor's. This glyph gives
    // its exit, the partner its entry.
    const Anchor exit = anchor_at(c, s, u16_at(d, s + 6 + 4 * cov + 2));
    if (!exit.ok) return 0;
    const int64_t partner = skip_forward(c, l, pos + 1);
    if (partner >= (int64_t)c.glyphs.size()) return 0;
    const int32_t pcov = coverage_of(c, s + u16_at(d, s + 2), c.glyphs[(size_t)partner].glyph);
    if (pcov < 0 || uint32_t(pcov) >= count || !inside(c.t, s + 6 + 4 * int64_t(pcov), 4)) return 0;
    const Anchor entry = anchor_at(c, s, u16_at(d, s + 6 + 4 * pcov));
    if (!entry.ok) return 0;
    Buf_Glyph& g = c.glyphs[(size_t)pos];
    Buf_Glyph& p = c.glyphs[(size_t)partner];
    // The partner lies to the left here, so its advance ends at its entry point and this glyph is
    // pulled back by exit.x. With entry.x = 480 and exit.x = 20, this glyph is drawn at 460 and
    // its exit falls on 480.
    if (c.rtl) {
        p.x_advance = entry.x;
        g.x_advance -= exit.x;
        g.x_offset -= exit.x;
    } else {
        // Ends this glyph's advance at its exit point, including any shift from an earlier join.
        // With exit.x = 500, entry.x = 20 and no shift, the partner is drawn at 480, so its entry
        // falls on 500.
        g.x_advance = exit.x + g.x_offset;
        p.x_advance -= entry.x;
        p.x_offset -= entry.x;
    }
    // The lookup's right-to-left flag keeps the last glyph of a joined run on the baseline, so the
    // earlier glyph hangs from the later one; without it the later hangs from the earlier.
    // attach_dx is 0 because the advances and offsets above already joined them horizontally.
    if (l.flags & 0x0001) {
        g.attach_to = int32_t(partner), g.attach_kind = 2;
        g.attach_dx = 0, g.attach_dy = entry.y - exit.y;
    } else {
        p.attach_to = int32_t(pos), p.attach_kind = 2;
        p.attach_dx = 0, p.attach_dy = exit.y - entry.y;
    }
    // Advances by one so that the partner is visited next and can join its own successor.
    return 1;
}

// Where the mark at `pos` sits: the glyph it follows (past marks and ignorables; -1 when none)
// and, on a ligature, the component: the one the mark was tagged with, else the last.
struct Mark_Seat {
    int64_t owner = -1;
    uint32_t component = 0;
};

Mark_Seat mark_seat(const Apply_Ctx& c, int64_t pos) {
    int64_t b = pos - 1;
    while (b >= 0 &&
           (c.glyphs[(size_t)b].glyph_class == 3 || (c.glyphs[(size_t)b].flags & glyph_ignorable)))
        --b;
    if (b < 0) return {};
    const Buf_Glyph& mark = c.glyphs[(size_t)pos];
    const Buf_Glyph& owner = c.glyphs[(size_t)b];
    // An owner that is no ligature counts as having one component. On a ligature of three, a mark
    // tagged 2 with the same lig_id gets 2, and an untagged mark gets 3.
    uint32_t k = owner.lig_id ? owner.lig_comp : 1;
    if (mark.lig_id && mark.lig_id == owner.lig_id && mark.lig_comp)
        k = std::min<uint32_t>(mark.lig_comp, k);
    return {b, k};
}

int64_t mark_attach(Apply_Ctx& c, const Lookup& l, uint16_t type, int64_t s, int64_t pos,
                    int32_t mark_index) {
    const std::span<const uint8_t> d = c.data;
    Buf_Glyph& mark = c.glyphs[(size_t)pos];
    if (mark.glyph_class != 3 || !inside(c.t, s, 12)) return 0;
    const uint32_t class_count = u16_at(d, s + 6);
    const int64_t marks = s + u16_at(d, s + 8), bases = s + u16_at(d, s + 10);
    if (!inside(c.t, marks, 2) || uint32_t(mark_index) >= u16_at(d, marks) ||
        !inside(c.t, marks + 2 + 4 * int64_t(mark_index), 4))
        return 0;
    const uint32_t mark_class = u16_at(d, marks + 2 + 4 * mark_index);
    const Anchor mark_anchor = anchor_at(c, marks, u16_at(d, marks + 4 + 4 * mark_index));
    // The class is a column in the anchor matrix below; one past class_count would read from the
    // next row.
    if (!mark_anchor.ok || mark_class >= class_count) return 0;
    int64_t base;
    if (type == 6) {
        // Unlike the base search further down, this one follows the lookup's skip rule, and the
        // glyph it stops on must itself be a mark.
        base = skip_backward(c, l, pos - 1);
        if (base < 0 || c.glyphs[(size_t)base].glyph_class != 3) return 0;
        // Marks on two components of one ligature do not stack: the later one keeps its place
        // on its own component (the kasra under the heh of a lam-lam-heh ligature).
        const Mark_Seat seat = mark_seat(c, pos), other = mark_seat(c, base);
        // Two marks without an owner, both with -1, may still stack.
        if (seat.owner >= 0 && seat.owner == other.owner && seat.component != other.component)
            return 0;
    } else {
        // Mark-to-base and mark-to-ligature pass over every mark and ignorable, whatever the
        // lookup's flags say.
        base = mark_seat(c, pos).owner;
        if (base < 0) return 0;
    }
    const Buf_Glyph& b = c.glyphs[(size_t)base];
    const int32_t bi = coverage_of(c, s + u16_at(d, s + 4), b.glyph);
    if (bi < 0 || !inside(c.t, bases, 2) || uint32_t(bi) >= u16_at(d, bases)) return 0;
    Anchor base_anchor;
    if (type == 5) {
        if (!inside(c.t, bases + 2 + 2 * int64_t(bi), 2)) return 0;
        const int64_t attach = bases + u16_at(d, bases + 2 + 2 * bi);
        if (!inside(c.t, attach, 2)) return 0;
        const uint32_t n = u16_at(d, attach);
        if (!n) return 0;
        // The same choice as in mark_seat, but limited by the component count in the font's table
        // instead of the one in the buffer.
        uint32_t k = n;
        if (mark.lig_id && mark.lig_id == b.lig_id && mark.lig_comp)
            k = std::min<uint32_t>(mark.lig_comp, n);
        // One row per component, counted from 1, and one column per mark class: with k = 2,
        // class_count = 2 and mark_class = 1 the offset is at attach + 2 + 6 = attach + 8. Anchor
        // offsets here count from attach, while those of the other types count from bases.
        const int64_t at = attach + 2 + ((int64_t(k) - 1) * class_count + mark_class) * 2;
        if (!inside(c.t, at, 2)) return 0;
        base_anchor = anchor_at(c, attach, u16_at(d, at));
    } else {
        const int64_t at = bases + 2 + (int64_t(bi) * class_count + mark_class) * 2;
        if (!inside(c.t, at, 2)) return 0;
        base_anchor = anchor_at(c, bases, u16_at(d, at));
    }
    // Nothing has been written so far, so a missing anchor leaves an earlier attachment in place.
    if (!base_anchor.ok) return 0;
    mark.attach_to = int32_t(base);
    mark.attach_kind = 1;
    // The shift that lays the mark's anchor on the base's: anchors (250, 700) on the base and
    // (100, 500) on the mark give (150, 200). A later lookup that also attaches this mark replaces
    // the link.
    mark.attach_dx = base_anchor.x - mark_anchor.x;
    mark.attach_dy = base_anchor.y - mark_anchor.y;
    return 1;
}

} // namespace

int64_t apply_position(Apply_Ctx& c, const Lookup& l, uint16_t type, int64_t s, int64_t pos) {
    const std::span<const uint8_t> d = c.data;
    const uint32_t format = u16_at(d, s);
    // Types 1 to 6 all start with a format and a coverage offset, so one test serves them all. The
    // coverage index then selects the glyph's record or rule set.
    const int32_t cov = coverage_of(c, s + u16_at(d, s + 2), c.glyphs[(size_t)pos].glyph);
    if (cov < 0) return 0;
    switch (type) {
    case 1: {
        if (!inside(c.t, s, 6)) return 0;
        const uint32_t vf = u16_at(d, s + 4);
        const int64_t size = value_size(vf);
        if (format == 1) {
            if (!inside(c.t, s + 6, size)) return 0;
            apply_value(c, vf, s + 6, c.glyphs[(size_t)pos]);
            return 1;
        }
        // Format 1 shares one value among all covered glyphs; format 2 has one per coverage index.
        // With 2-byte values, index 3 reads at s + 8 + 6 = s + 14.
        if (format == 2) {
            if (!inside(c.t, s + 6, 2) || uint32_t(cov) >= u16_at(d, s + 6) ||
                !inside(c.t, s + 8 + cov * size, size))
                return 0;
            apply_value(c, vf, s + 8 + cov * size, c.glyphs[(size_t)pos]);
            return 1;
        }
        return 0;
    }
    case 2: return format == 1 || format == 2 ? pair(c, l, s, pos, cov) : 0;
    case 3: return format == 1 ? cursive(c, l, s, pos, cov) : 0;
    case 4:
    case 5:
    case 6: return format == 1 ? mark_attach(c, l, type, s, pos, cov) : 0;
    default: return 0;
    }
}

} // namespace shape
