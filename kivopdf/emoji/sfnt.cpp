// Opening a colour-emoji font: the table directory, the checks every later step relies on, the
// Unicode character map, glyf/loca outlines (simple and composite), name strings and the
// OpenType layout helpers (Coverage, ClassDef, Lookup records, the GDEF skip test).
// Entry points: face_open, face_close, cmap_lookup, simple_glyph, name_string, lookup_at.
// Covered by kivopdf/emoji/test/sfnt_test.cpp.
#include <cmath>
#include <cstring>

#include "base/bytes.h"
#include "base/utf8.h"
#include "kivopdf/emoji/emoji.h"

namespace emoji {

namespace {

using base::font_tag;

// Collections and composites: the limits the format allows, and the depth of nested parts.
constexpr uint32_t max_collection_fonts = 4096;
// Also stops a composite glyph that contains itself, directly or through another, from recursing
// without end.
constexpr int max_composite_depth = 8;
constexpr int max_components = 255;
constexpr size_t max_outline_points = 1048577;

void append_utf8(std::string& s, uint32_t cp) {
    char buf[4];
    size_t n = base::utf8_encode(cp, buf);
    s.append(buf, n);
}

} // namespace

const char* open_error_text(Open_Error e) {
    switch (e) {
    case Open_Error::Not_Opentype:
        return "The emoji font file is not an OpenType font, or it is damaged.";
    case Open_Error::Woff:
        return "The emoji font is packed as WOFF or WOFF2, which KivoPDF does not read for emoji.";
    case Open_Error::Damaged:
        return "The emoji font is damaged: a table it needs is missing or cut short.";
    case Open_Error::No_Colour: return "The font has no colour emoji tables (COLR, CBDT or sbix).";
    case Open_Error::Cff:
        return "The emoji font draws its shapes with CFF outlines, which KivoPDF does not read "
               "for colour emoji.";
    }
    return "";
}

// Parses the directory, checks the required tables, then records which colour formats are usable.
// The face keeps the data pointer and makes no copy, so the bytes must outlive it. On success the
// caller owns the face and releases it with face_close.
base::Result<Emoji_Face*, Open_Error> face_open(const uint8_t* data, int64_t len) {
    if (!data || len < 12) return base::err(Open_Error::Not_Opentype);
    uint32_t first = base::load_be32(data);
    if (first == font_tag("wOFF") || first == font_tag("wOF2")) return base::err(Open_Error::Woff);
    Emoji_Face* f = new Emoji_Face;
    f->data = data;
    f->len = len;
    // Once the face is allocated, every error return goes through here so that it is freed.
    auto fail = [&](Open_Error e) {
        face_close(f);
        return base::err(e);
    };
    if (first == font_tag("ttcf")) {
        uint32_t n = rd32(*f, 8);
        uint32_t at = rd32(*f, 12);
        // A collection lists its fonts' offsets from byte 12, and only the first font is opened.
        // The offset must leave room for a 12-byte table directory header.
        if (n < 1 || n > max_collection_fonts || len < 16 || at == 0 || len < int64_t(at) + 12)
            return fail(Open_Error::Not_Opentype);
        f->font_offset = at;
    }
    auto dir = base::sfnt_header(font_bytes(*f), f->font_offset);
    if (!dir) return fail(Open_Error::Not_Opentype);
    const uint32_t version = dir->version;
    if (version != 0x00010000 && version != font_tag("OTTO") && version != font_tag("true"))
        return fail(Open_Error::Not_Opentype);
    // Fewer readable records than the header promises means that the directory is cut short.
    if (dir->count == 0 || dir->records < dir->count) return fail(Open_Error::Not_Opentype);
    for (int64_t i = 0; i < dir->records; ++i) {
        const base::Sfnt_Record rec = base::sfnt_record(font_bytes(*f), *dir, i);
        const uint32_t t = rec.tag;
        const int64_t off = rec.off, tlen = rec.len;
        // Noted before the bounds test, because only the presence of CFF outlines matters here: it
        // picks the error text further down.
        if (t == font_tag("CFF ") || t == font_tag("CFF2")) {
            f->has_cff = true;
            continue;
        }
        // A table reaching past the end of the file is treated as absent and is not an error yet;
        // the checks below decide whether the font can do without it. If a tag occurs twice, the
        // later valid record wins.
        if (off > len || off + tlen > len) continue;
        Table tb{off, tlen};
        switch (t) {
        case font_tag("cmap"): f->cmap = tb; break;
        case font_tag("head"): f->head = tb; break;
        case font_tag("hhea"): f->hhea = tb; break;
        case font_tag("hmtx"): f->hmtx = tb; break;
        case font_tag("maxp"): f->maxp = tb; break;
        case font_tag("name"): f->name = tb; break;
        case font_tag("loca"): f->loca = tb; break;
        case font_tag("glyf"): f->glyf = tb; break;
        case font_tag("COLR"): f->colr = tb; break;
        case font_tag("CPAL"): f->cpal = tb; break;
        case font_tag("GSUB"): f->gsub = tb; break;
        case font_tag("GDEF"): f->gdef = tb; break;
        case font_tag("CBLC"): f->cblc = tb; break;
        case font_tag("CBDT"): f->cbdt = tb; break;
        case font_tag("sbix"): f->sbix = tb; break;
        default: break;
        }
    }
    // These minimum lengths cover the fixed fields read below, such as the loca format at head +
    // 50 and the metric count at hhea + 34.
    if (f->cmap.len < 4 || f->hhea.len < 36 || f->maxp.len < 6 || f->head.len < 54 ||
        len < f->head.off + 20)
        return fail(Open_Error::Damaged);
    int upem = rds16(*f, f->head.off + 18);
    // Also rules out zero, which the ascent and descent divisions below could not take.
    if (upem < 16 || upem > 16384) return fail(Open_Error::Damaged);
    f->units_per_em = float(upem);
    f->long_loca = f->head.off + 52 <= len && rd16(*f, f->head.off + 50) != 0;
    f->glyph_count = rd16(*f, f->maxp.off + 4);
    // Ascent and descent are stored as fractions of the em, while glyph_advance returns raw font
    // units.
    f->ascent = float(rds16(*f, f->hhea.off + 4)) / f->units_per_em;
    f->descent = float(rds16(*f, f->hhea.off + 6)) / f->units_per_em;
    f->h_metric_count = rd16(*f, f->hhea.off + 34);
    // glyph_advance reads entry h_metric_count - 1 for high glyph ids, so at least one metric must
    // exist and all of them must fit in hmtx.
    if (f->glyph_count == 0 || f->h_metric_count == 0 || f->hmtx.len < 4 * f->h_metric_count ||
        !cmap_pick(*f, f->cmap.off, f->cmap.len))
        return fail(Open_Error::Damaged);
    if (f->name.len > 0) {
        f->family = name_string(data, len, f->name.off, f->name.len, 1);
        f->version = name_string(data, len, f->name.off, f->name.len, 5);
    }
    // Both tables are needed, since COLR layers take their colours from CPAL. The fields tested
    // inside are read only after cpal_open has succeeded, and a font can end up with both COLR
    // versions set.
    if (f->colr.len > 0 && f->cpal.len > 0 && cpal_open(*f)) {
        if (f->base_count > 0) f->formats |= colr_v0;
        if (f->colr_version != 0 && f->base_list != 0) f->formats |= colr_v1;
    }
    if (f->cblc.len > 0 && f->cbdt.len > 0 && cblc_sizes(*f)) f->formats |= cbdt;
    if (f->sbix.len >= 8 && rd16(*f, f->sbix.off) == 1) f->formats |= sbix;
    // COLR layers are filled glyph shapes, so without glyf and loca both COLR bits are withdrawn.
    // The font still opens if it has bitmaps; otherwise the error is Cff when CFF outlines were
    // seen and No_Colour when not.
    if ((f->formats & (colr_v0 | colr_v1)) && (f->glyf.len == 0 || f->loca.len == 0)) {
        f->formats &= uint8_t(~(colr_v0 | colr_v1));
        if (f->has_cff && !(f->formats & (cbdt | sbix))) return fail(Open_Error::Cff);
    }
    if (f->formats == 0) return fail(Open_Error::No_Colour);
    gsub_open(*f);
    return f;
}

void face_close(Emoji_Face* face) { delete face; }

// Chooses the character map that cmap_lookup will use and stores it in cmap_sub and cmap_format.
// Full-range format 12 scores 4 and beats format 4, which scores 2 and reaches only U+FFFF. On a
// tie the first record stays.
bool cmap_pick(Emoji_Face& f, int64_t coff, int64_t clen) {
    Table cm{coff, clen};
    if (clen < 4) return false;
    int64_t n = rd16(f, coff + 2);
    if (n == 0) return false;
    if (n > 256) n = 256;
    int best = 0;
    for (int64_t i = 0; i < n; ++i) {
        int64_t rec = coff + 4 + 8 * i;
        // A record list that is cut short fails the whole table, whereas a single subtable out of
        // range is merely passed over.
        if (!inside(cm, rec, 8)) return false;
        uint16_t platform = rd16(f, rec), encoding = rd16(f, rec + 2);
        int64_t sub = coff + int64_t(rd32(f, rec + 4));
        if (!inside(cm, sub, 4)) continue;
        uint16_t format = rd16(f, sub);
        int score = 0;
        int64_t slen = 0;
        // Format 14 holds variation sequences and maps no characters by itself, so it is stored
        // separately and never competes for best.
        if (format == 14) {
            if (platform == 0 && encoding == 5) {
                int64_t l14 = rd32(f, sub + 2);
                if (inside(cm, sub, l14)) f.var_sub = {sub, l14};
            }
            continue;
        }
        if (format == 4) {
            slen = rd16(f, sub + 2);
            score = platform == 0 || (platform == 3 && encoding == 1) ? 2 : 0;
        } else if (format == 12) {
            slen = rd32(f, sub + 4);
            score = (platform == 0 && (encoding == 4 || encoding == 6)) ||
                            (platform == 3 && encoding == 10)
                        ? 4
                        : 0;
        }
        // Unsupported formats keep a score of 0 and so can never be chosen. The declared length
        // must lie inside cmap, because cmap_lookup relies on cmap_sub.len.
        if (score > best && inside(cm, sub, slen)) {
            best = score;
            f.cmap_sub = {sub, slen};
            f.cmap_format = format;
        }
    }
    return best > 0;
}

// Maps a code point to a glyph id, with 0 for anything unmapped. It expects cmap_pick to have
// succeeded on this face.
uint16_t cmap_lookup(const Emoji_Face& f, uint32_t c) {
    int64_t s = f.cmap_sub.off, slen = f.cmap_sub.len;
    uint32_t g = 0;
    if (f.cmap_format == 4) {
        if (c > 0xFFFF) return 0;
        int64_t seg2 = rd16(f, s + 6);
        // Format 4 has 16 fixed bytes (14 of header and 2 of padding) and four parallel arrays of
        // seg2 bytes each, so this one test covers all the array reads below.
        if (seg2 < 2 || slen < 16 + 4 * seg2) return 0;
        int64_t segs = seg2 / 2, lo = 0, hi = segs;
        int64_t ends = s + 14, starts = s + 16 + seg2, deltas = starts + seg2,
                ranges = deltas + seg2;
        while (lo < hi) { // first segment whose endCode >= c
            int64_t mid = (lo + hi) / 2;
            if (rd16(f, ends + 2 * mid) < c) lo = mid + 1;
            else hi = mid;
        }
        if (lo >= segs) return 0;
        uint32_t start = rd16(f, starts + 2 * lo);
        // The search guarantees only that the segment ends at or after c; c may still fall in the
        // gap before it.
        if (start > c) return 0;
        uint16_t delta = rd16(f, deltas + 2 * lo);
        int64_t ro_at = ranges + 2 * lo;
        uint16_t ro = rd16(f, ro_at);
        if (ro == 0) {
            // The addition is modulo 65536, which is how negative deltas work: 0x41 + 0xFFC3 =
            // 0x10004, which becomes glyph 4.
            g = uint16_t(c + delta);
        } else {
            // The range offset counts from its own position in the file, not from the start of the
            // subtable. The result is computed from font data, so it is checked against the
            // subtable before reading.
            int64_t at = ro_at + ro + 2 * int64_t(c - start);
            if (at < s || at + 2 > s + slen) return 0;
            uint16_t w = rd16(f, at);
            if (w == 0) return 0;
            g = uint16_t(w + delta);
        }
    } else if (f.cmap_format == 12) {
        int64_t n = rd32(f, s + 12);
        // A group count larger than the subtable is cut to the whole 12-byte groups that fit.
        if (16 + 12 * n > slen) n = (slen - 16) / 12;
        if (n <= 0) return 0;
        int64_t lo = 0, hi = n;
        while (lo < hi) {
            int64_t mid = (lo + hi) / 2;
            int64_t rec = s + 16 + 12 * mid;
            uint32_t a = rd32(f, rec), b = rd32(f, rec + 4);
            if (c < a) hi = mid;
            else if (c > b) lo = mid + 1;
            else {
                // Glyph ids run on through a group: with a = 0x1F600 and first glyph 100, 0x1F603
                // maps to 103.
                g = rd32(f, rec + 8) + (c - a);
                break;
            }
        }
    }
    // Later code can take the result as an existing glyph, since ids past the glyph count become
    // 0.
    return g < uint32_t(f.glyph_count) ? uint16_t(g) : 0;
}

// Returns the glyph's byte range as file offsets. Its length is the distance to the next loca
// entry, so loca must hold entries glyph and glyph + 1, which is why 8 or 4 bytes are checked.
Glyph_Range glyph_range(const Emoji_Face& f, uint32_t glyph) {
    if (glyph >= uint64_t(f.glyph_count)) return {false, 0, 0};
    int64_t a, b;
    if (f.long_loca) {
        int64_t at = f.loca.off + 4 * int64_t(glyph);
        if (!inside(f.loca, at, 8)) return {false, 0, 0};
        a = rd32(f, at), b = rd32(f, at + 4);
    } else {
        int64_t at = f.loca.off + 2 * int64_t(glyph);
        if (!inside(f.loca, at, 4)) return {false, 0, 0};
        // Short loca entries store half the offset, so a stored 50 means byte 100 of glyf.
        a = 2 * int64_t(rd16(f, at)), b = 2 * int64_t(rd16(f, at + 2));
    }
    // Equal offsets pass: they mark a glyph with no outline, such as a space.
    if (b < a || b > f.glyf.len) return {false, 0, 0};
    return {true, f.glyf.off + a, f.glyf.off + b};
}

namespace {

// Reads a glyph with n >= 1 contours and appends it, transformed by t, to o. The data is four runs
// in fixed order (contour ends and instructions, flags, x deltas, y deltas), and p walks through
// them once, so no run can be skipped or reordered.
bool simple_contours(const Emoji_Face& f, int64_t s, int64_t e, int64_t n, const Emoji_Affine& t,
                     Emoji_Outline& o) {
    int64_t ends_at = s + 10;
    if (ends_at + 2 * n + 2 > e) return false;
    int64_t ins_len = rd16(f, ends_at + 2 * n);
    int64_t p = ends_at + 2 * n + 2 + ins_len;
    if (p > e) return false;
    // The point count is not stored; it is the last contour's end index plus one.
    int64_t count = int64_t(rd16(f, ends_at + 2 * (n - 1))) + 1;
    size_t base_pts = o.points.size();
    size_t base_ends = o.ends.size();
    // Used once points have been appended. Earlier failures return false directly because o is
    // still untouched then.
    auto restore = [&] {
        o.points.resize(base_pts);
        o.on_curve.resize(base_pts);
        o.ends.resize(base_ends);
        return false;
    };
    if (base_pts + size_t(count) > max_outline_points) return false;
    std::vector<uint8_t> flags(static_cast<size_t>(count));
    for (int64_t i = 0; i < count;) {
        if (p >= e) return false;
        uint8_t fl = f.data[p++];
        flags[size_t(i++)] = fl;
        // Bit 0x08 means that the next byte says how many more points share this flag. A repeat
        // running past the last point is cut off, so it cannot write beyond the vector.
        if (fl & 0x08) {
            if (p >= e) return false;
            int64_t rep = f.data[p++];
            for (; rep > 0 && i < count; --rep) flags[size_t(i++)] = fl;
        }
    }
    std::vector<int32_t> xs(static_cast<size_t>(count)), ys(static_cast<size_t>(count));
    for (int axis = 0; axis < 2; ++axis) {
        // The same_bit has two meanings. With a one-byte delta it gives the sign, set for
        // positive; without one, set means that the coordinate is unchanged and no bytes are
        // stored, and clear means that a signed 16-bit delta follows.
        uint8_t short_bit = axis == 0 ? 0x02 : 0x04, same_bit = axis == 0 ? 0x10 : 0x20;
        std::vector<int32_t>& v = axis == 0 ? xs : ys;
        int32_t at = 0;
        for (int64_t i = 0; i < count; ++i) {
            uint8_t fl = flags[size_t(i)];
            if (fl & short_bit) {
                if (p >= e) return false;
                int32_t d = f.data[p++];
                at += (fl & same_bit) ? d : -d;
            } else if (!(fl & same_bit)) {
                if (p + 2 > e) return false;
                at += int16_t(base::load_be16(f.data + p));
                p += 2;
            }
            v[size_t(i)] = at;
        }
    }
    for (int64_t i = 0; i < count; ++i) {
        float x = float(xs[size_t(i)]), y = float(ys[size_t(i)]);
        o.points.push_back({t.xx * x + t.xy * y + t.dx, t.yx * x + t.yy * y + t.dy});
        o.on_curve.push_back(flags[size_t(i)] & 1);
    }
    int64_t prev = -1;
    for (int64_t k = 0; k < n; ++k) {
        int64_t ep = rd16(f, ends_at + 2 * k);
        // End indices must rise strictly, so each contour has at least one point and none overlap;
        // flatten_contour indexes the points on that basis.
        if (ep <= prev || ep > count - 1) return restore();
        prev = ep;
        // Made exclusive and shifted past the points already in o: with 10 points present, an end
        // index of 3 is stored as 14.
        o.ends.push_back(int64_t(base_pts) + ep + 1);
    }
    return true;
}

} // namespace

// Appends the glyph's outline to o, calling itself for each part of a composite. An empty glyph
// returns true and adds nothing; false means broken data or a limit reached.
bool simple_glyph(const Emoji_Face& f, uint32_t glyph, const Emoji_Affine& t, Emoji_Outline& o,
                  int depth) {
    if (depth > max_composite_depth || o.points.size() >= max_outline_points) return false;
    Glyph_Range r = glyph_range(f, glyph);
    if (!r.found) return false;
    if (r.end - r.start < 10) return true;
    int16_t n = rds16(f, r.start);
    if (n == 0) return true;
    if (n > 0) return simple_contours(f, r.start, r.end, n, t, o);
    // A negative contour count marks a composite: a list of child glyphs, each with its own offset
    // and optional scale. Field sizes depend on the flags, so p must advance by exactly what each
    // branch reads.
    int64_t p = r.start + 10;
    for (int comp = 0; comp < max_components; ++comp) {
        if (p + 4 > r.end) return false;
        uint16_t flags = rd16(f, p) & 0xFF;
        uint16_t child = rd16(f, p + 2);
        p += 4;
        float ox, oy;
        if (flags & 0x01) {
            if (p + 4 > r.end) return false;
            ox = rds16(f, p), oy = rds16(f, p + 2);
            p += 4;
        } else {
            if (p + 2 > r.end) return false;
            ox = int8_t(f.data[p]), oy = int8_t(f.data[p + 1]);
            p += 2;
        }
        // With bit 0x02 clear the two arguments are point numbers to align, not distances, so they
        // must not be used as an offset.
        if (!(flags & 0x02)) ox = oy = 0;
        float a = 1, b = 0, c = 0, d = 1; // xx, yx, xy, yy
        // Scales are signed fixed-point numbers with 14 fraction bits: 0x2000 is 8192 / 16384 =
        // 0.5.
        auto f2 = [&](int64_t at) { return float(rds16(f, at)) / 16384.0f; };
        if (flags & 0x08) {
            if (p + 2 > r.end) return false;
            a = d = f2(p);
            p += 2;
        } else if (flags & 0x40) {
            if (p + 4 > r.end) return false;
            a = f2(p), d = f2(p + 2);
            p += 4;
        } else if (flags & 0x80) {
            if (p + 8 > r.end) return false;
            a = f2(p), b = f2(p + 2), c = f2(p + 4), d = f2(p + 6);
            p += 8;
        }
        // Combines the matrices so that the component's own scale applies first and the parent's t
        // second. The offset goes through t alone: if t doubles and shifts x by 10, an ox of 5
        // lands at 20.
        Emoji_Affine m;
        m.xx = t.xx * a + t.xy * b;
        m.yx = t.yx * a + t.yy * b;
        m.xy = t.xx * c + t.xy * d;
        m.yy = t.yx * c + t.yy * d;
        m.dx = t.xx * ox + t.xy * oy + t.dx;
        m.dy = t.yx * ox + t.yy * oy + t.dy;
        if (!simple_glyph(f, child, m, o, depth + 1)) return false;
        // Bit 0x20 says that another component follows. A list longer than max_components is cut
        // there and still counts as success.
        if (!(flags & 0x20)) return true;
    }
    return true;
}

// Returns a name as UTF-8, or an empty string if there is none. Only Windows Unicode records
// (platform 3, encoding 1) are considered; US English (0x0409) ends the search, and without it the
// last matching record is used.
std::string name_string(const uint8_t* data, int64_t len, int64_t off, int64_t nlen, int id) {
    // A temporary face carrying just the bytes, so that the ordinary read helpers work before or
    // without a fully opened font.
    Emoji_Face f;
    f.data = data;
    f.len = len;
    Table t{off, nlen};
    int64_t count = rd16(f, off + 2);
    if (count == 0) return {};
    int64_t strings = off + rd16(f, off + 4);
    int64_t pick = -1;
    for (int64_t i = 0; i < count && i < 2048; ++i) {
        int64_t rec = off + 6 + 12 * i;
        if (!inside(t, rec, 12)) break;
        if (rd16(f, rec) != 3 || rd16(f, rec + 2) != 1 || rd16(f, rec + 6) != id) continue;
        pick = rec;
        if (rd16(f, rec + 4) == 0x0409) break;
    }
    if (pick < 0) return {};
    int64_t slen = rd16(f, pick + 8), sat = strings + rd16(f, pick + 10);
    if (!inside(t, sat, slen)) return {};
    std::string out;
    // Text is stored as big-endian 16-bit units; an odd last byte is ignored.
    for (int64_t i = 0; i + 2 <= slen; i += 2) {
        uint16_t u = rd16(f, sat + i);
        // Units from the surrogate range are not joined into pairs, so a character beyond U+FFFF
        // comes out as two question marks.
        if ((u >> 8) >= 0xD8 && (u >> 8) <= 0xDF) out += '?';
        else append_utf8(out, u);
    }
    return out;
}

// Accepts major version 3 with at least one size, and checks that all the 48-byte size records fit
// after the 8-byte header.
bool cblc_sizes(const Emoji_Face& f) {
    if (f.cblc.len < 8 || rd16(f, f.cblc.off) != 3) return false;
    int64_t n = rd32(f, f.cblc.off + 4);
    return n != 0 && 8 + 48 * n <= f.cblc.len;
}

// Glyphs past the last full metric share its advance, which is how hmtx shortens runs of equal
// widths. The result is in font units.
float glyph_advance(const Emoji_Face& f, uint32_t glyph) {
    int64_t i = int64_t(glyph) < f.h_metric_count ? int64_t(glyph) : f.h_metric_count - 1;
    return float(rd16(f, f.hmtx.off + 4 * i));
}

// ---- OpenType layout helpers ----

Emoji_Lookup lookup_at(const Emoji_Gsub& g, int64_t index) {
    const Emoji_Face& f = *g.face;
    Emoji_Lookup l;
    int64_t entry = g.lookup_list + 2 + 2 * index;
    if (g.lookup_list == 0 || !inside(f.gsub, entry, 2)) return l;
    int64_t off = g.lookup_list + rd16(f, entry);
    if (!inside(f.gsub, off, 6)) return l;
    uint16_t n = rd16(f, off + 4);
    if (!inside(f.gsub, off + 6, 2 * int64_t(n))) return l;
    uint16_t flag = rd16(f, off + 2);
    // The mark set index is present only with flag 0x10, directly after the subtable offsets, so
    // its position depends on n.
    if ((flag & 0x10) && !inside(f.gsub, off + 6 + 2 * int64_t(n), 2)) return l;
    l.off = off;
    l.type = rd16(f, off);
    l.flag = flag;
    l.sub_count = n;
    if (flag & 0x10) l.mark_set = rd16(f, off + 6 + 2 * int64_t(n));
    return l;
}

// Returns the glyph's position in a Coverage table, or -1 if it is not covered. Both formats are
// searched by halving, which relies on the entries being sorted by glyph id.
int64_t coverage_index(const Emoji_Face& f, const Table& t, int64_t cov, uint32_t glyph) {
    if (!inside(t, cov, 4)) return -1;
    uint16_t format = rd16(f, cov);
    int64_t n = rd16(f, cov + 2);
    int64_t lo = 0, hi = n;
    if (format == 1) {
        while (lo < hi) {
            int64_t mid = (lo + hi) / 2, at = cov + 4 + 2 * mid;
            if (!inside(t, at, 2)) return -1;
            uint16_t g = rd16(f, at);
            if (glyph < g) hi = mid;
            else if (glyph > g) lo = mid + 1;
            else return mid;
        }
    } else if (format == 2) {
        while (lo < hi) {
            int64_t mid = (lo + hi) / 2, at = cov + 4 + 6 * mid;
            if (!inside(t, at, 6)) return -1;
            uint16_t a = rd16(f, at), b = rd16(f, at + 2);
            if (glyph < a) hi = mid;
            else if (glyph > b) lo = mid + 1;
            else return int64_t(rd16(f, at + 4)) + (glyph - a);
        }
    }
    return -1;
}

// Returns the glyph's class from a ClassDef table. Class 0 is the format's value for glyphs not
// listed, and it is also the answer when the table cannot be read.
uint16_t class_of(const Emoji_Face& f, const Table& t, int64_t cd, uint32_t glyph) {
    if (!inside(t, cd, 4)) return 0;
    uint16_t format = rd16(f, cd);
    if (format == 1) {
        if (!inside(t, cd, 6)) return 0;
        uint32_t start = rd16(f, cd + 2), n = rd16(f, cd + 4);
        // Format 1 is a plain array from a first glyph: with start = 40 and n = 3 it covers glyphs
        // 40 to 42.
        if (glyph < start || glyph >= start + n) return 0;
        int64_t at = cd + 6 + 2 * int64_t(glyph - start);
        return inside(t, at, 2) ? rd16(f, at) : 0;
    }
    if (format == 2) {
        int64_t lo = 0, hi = rd16(f, cd + 2);
        while (lo < hi) {
            int64_t mid = (lo + hi) / 2, at = cd + 4 + 6 * mid;
            if (!inside(t, at, 6)) return 0;
            uint16_t a = rd16(f, at), b = rd16(f, at + 2);
            if (glyph < a) hi = mid;
            else if (glyph > b) lo = mid + 1;
            else return rd16(f, at + 4);
        }
    }
    return 0;
}

// Tells whether a lookup must pass over this glyph, by its GDEF class: 1 is a base, 2 a ligature
// and 3 a mark. Without a usable GDEF no glyph is skipped.
bool glyph_skipped(const Emoji_Gsub& g, const Emoji_Lookup& l, uint32_t glyph) {
    const Emoji_Face& f = *g.face;
    const Table& gd = f.gdef;
    if (gd.len < 12) return false;
    // Leaves early when the lookup filters nothing, which saves the class search.
    if (!(l.flag & (0x0002 | 0x0004 | 0x0008 | 0x0010 | 0xFF00))) return false;
    uint16_t gcd = rd16(f, gd.off + 4);
    if (gcd == 0) return false;
    uint16_t cls = class_of(f, gd, gd.off + gcd, glyph);
    if (cls == 1) return l.flag & 0x0002;
    if (cls == 2) return l.flag & 0x0004;
    if (cls != 3) return false;
    // The mark tests run in order of strength: ignoring all marks comes first, then the mark
    // filtering set, and the attachment class in the high byte is used only when neither of those
    // flags is set.
    if (l.flag & 0x0008) return true;
    if (l.flag & 0x0010) {
        // The mark set offset exists from GDEF minor version 2 on and sits at bytes 12 and 13,
        // hence the longer length test.
        if (rd16(f, gd.off + 2) < 2 || gd.len < 14) return false;
        uint16_t sets = rd16(f, gd.off + 12);
        if (sets == 0) return false;
        int64_t msd = gd.off + sets;
        uint16_t count = rd16(f, msd + 2);
        // An index beyond the last set names an empty one, so no mark belongs to it and all are
        // skipped.
        if (l.mark_set >= count) return true;
        int64_t cov = msd + rd32(f, msd + 4 + 4 * int64_t(l.mark_set));
        return coverage_index(f, gd, cov, glyph) < 0;
    }
    if (l.flag < 0x0100) return false;
    uint16_t macd = rd16(f, gd.off + 10);
    if (macd == 0) return false;
    // Only marks of the wanted attachment class are kept: flag 0x0200 keeps class 2 and skips the
    // rest.
    return class_of(f, gd, gd.off + macd, glyph) != (l.flag >> 8);
}

} // namespace emoji
