// sfnt table directory, character maps and advances. The table directory is read through the
// byte reader, and its faults refuse the font with their reason; past it the reader is lenient
// by design: fields outside the data read as 0 and a damaged table yields fewer features.
#include "kivopdf/pdf/truetype.h"

#include <new>

#include "base/reader.h"
#include "kivopdf/pdf/woff.h"

#include "kivopdf/pdf/bytes.h"
#include "kivopdf/pdf/cff.h"

namespace pdf {

// Preferred subtables, best first: full Unicode, BMP Unicode, then the Unicode platform's
// encodings, then the symbol encoding.
static constexpr uint16_t preferred_pairs[6][2] = {{3, 10}, {3, 1}, {0, 4}, {0, 3}, {0, 1}, {3, 0}};

// The encoding records of a cmap table at `pos` in the font, and the preferred ones among them.
static void read_cmaps(TT_Font* tt, Bytes table, int64_t pos) {
    base::Byte_Reader r = base::byte_reader(table);
    (void)base::read_skip(r, 2); // version
    uint16_t n = base::read_be16(r).value_or(0);
    if (n > tt_max_cmaps) n = tt_max_cmaps;
    for (int i = 0; i < n; ++i) {
        TT_Cmap c;
        c.platform = base::read_be16(r).value_or(0);
        c.encoding = base::read_be16(r).value_or(0);
        c.offset = pos + (int64_t)base::read_be32(r).value_or(0);
        if (r.failed) break; // the records end with the table
        if (c.offset < (int64_t)tt->data.size()) tt->cmaps[tt->cmap_count++] = c;
    }
    for (int p = 0; p < 6; ++p) {
        for (int i = 0; i < tt->cmap_count; ++i) {
            if (tt->cmaps[i].platform == preferred_pairs[p][0] &&
                tt->cmaps[i].encoding == preferred_pairs[p][1]) {
                tt->preferred[p] = i;
                break;
            }
        }
    }
}

Font_Result tt_parse_at(std::span<const uint8_t> data, int64_t at) {
    using base::Decode_Error;
    Bytes d = data;
    auto dir = base::sfnt_header(data, at);
    if (!dir) return base::decode_fail(dir.error());
    // The sfnt version is not looked at: a font with neither glyf nor CFF outlines (a Type 1
    // sfnt, an unknown kind) still reads, and its glyphs come out empty.
    const int64_t num_tables = dir->count;
    if (num_tables < 1) return base::decode_fail(Decode_Error::Bad_Data);
    if (num_tables > tt_max_tables) return base::decode_fail(Decode_Error::Too_Large);
    if (dir->records < num_tables) return base::decode_fail(Decode_Error::Truncated);

    auto* tt = new (std::nothrow) TT_Font;
    if (!tt) return base::decode_fail(Decode_Error::No_Memory);
    tt->data = data;
    tt->base = at;
    int64_t head = -1, hhea = -1, maxp = -1, cmap = -1, cmap_len = 0, cff = -1, cff_len = 0;
    for (int64_t i = 0; i < num_tables; ++i) {
        const base::Sfnt_Record rec = base::sfnt_record(data, *dir, i);
        const uint32_t t = rec.tag;
        const int64_t off = rec.off;
        int64_t len = rec.len;
        // A table outside the data is left out, one running past its end is cut there: the
        // features it carries are lost, the font still reads.
        if (off > (int64_t)d.size()) continue;
        if (len > (int64_t)d.size() - off) len = (int64_t)d.size() - off;
        if (t == tag("head")) head = off;
        else if (t == tag("hhea")) hhea = off;
        else if (t == tag("maxp")) maxp = off;
        else if (t == tag("cmap")) cmap = off, cmap_len = len;
        else if (t == tag("glyf")) tt->glyf = off, tt->glyf_len = len;
        else if (t == tag("loca")) tt->loca = off, tt->loca_len = len;
        else if (t == tag("hmtx")) tt->hmtx = off, tt->hmtx_len = len;
        else if (t == tag("post")) tt->post = off, tt->post_len = len;
        else if (t == tag("CFF ")) cff = off, cff_len = len;
        else if (t == tag("OS/2")) {
            if (len >= 10) tt->fs_type = rd16(d, off + 8);
        }
    }

    if (head >= 0 && has(d, head, 20)) {
        uint16_t upem = rd16(d, head + 18);
        if (upem >= 16 && upem <= 16384) tt->units_per_em = upem;
        tt->loca_long = has(d, head + 51, 1) && (d[head + 50] != 0 || d[head + 51] != 0);
    }
    if (maxp >= 0) tt->num_glyphs = rd16(d, maxp + 4);
    if (hhea >= 0) {
        tt->num_hmetrics = rd16(d, hhea + 34);
        tt->ascent = rdi16(d, hhea + 4);
        tt->descent = rdi16(d, hhea + 6);
    }
    if (cmap >= 0) read_cmaps(tt, data.subspan(size_t(cmap), size_t(cmap_len)), cmap);
    // An unreadable CFF table leaves the font without CFF outlines.
    if (cff >= 0) tt->cff = cff_parse(data.subspan((size_t)cff, (size_t)cff_len)).value_or(nullptr);
    if (tt->num_glyphs == 0 && tt->loca_len > 0)
        tt->num_glyphs = tt->loca_long ? tt->loca_len / 4 - 1 : tt->loca_len / 2 - 1;
    return tt;
}

// An sfnt font or the first font of a collection; containers are not looked into here.
static Font_Result parse_plain(std::span<const uint8_t> data) {
    using base::Decode_Error;
    base::Byte_Reader r = base::byte_reader(data);
    if (base::read_be32(r).value_or(0) != tag("ttcf")) return tt_parse_at(data, 0);
    (void)base::read_skip(r, 8); // version, font count
    auto first = base::read_be32(r);
    if (!first) return base::decode_fail(first.error());
    if (*first == 0) return base::decode_fail(Decode_Error::Bad_Data);
    return tt_parse_at(data, *first);
}

Font_Result tt_parse(std::span<const uint8_t> data) {
    using base::Decode_Error;
    if (data.size() < 12) return base::decode_fail(Decode_Error::Truncated);
    uint32_t magic = rd32(data, 0);
    if (magic != tag("wOFF") && magic != tag("wOF2")) return parse_plain(data);
    // A web font becomes a plain sfnt image that the font keeps as its own data.
    Sfnt_Result image = woff2_to_sfnt(data, base::heap_allocator());
    if (!image) return base::decode_fail(image.error());
    Font_Result tt = parse_plain({image->data, size_t(image->len)});
    if (!tt) {
        base::array_free(*image);
        return tt;
    }
    (*tt)->owned = *image; // the block `data` points into
    (*tt)->owns_data = true;
    return tt;
}

void tt_free(TT_Font* tt) {
    if (!tt) return;
    cff_free(tt->cff);
    base::array_free(tt->owned);
    delete tt;
}

uint16_t tt_advance(const TT_Font* tt, uint32_t gid) {
    if (!tt || tt->num_hmetrics < 1 || tt->hmtx_len <= 0) return 0;
    int64_t index = gid < (uint64_t)tt->num_hmetrics ? (int64_t)gid : tt->num_hmetrics - 1;
    return rd16(tt->data, tt->hmtx + 4 * index);
}

static uint32_t cmap_format4(Bytes d, int64_t p, uint32_t cp) {
    if (cp > 0xFFFF) return 0;
    int64_t seg_x2 = rd16(d, p + 6);
    int64_t segs = seg_x2 / 2;
    int64_t lo = 0, hi = segs;
    while (lo < hi) {
        int64_t mid = (lo + hi - 1) / 2;
        uint16_t end = rd16(d, p + 14 + 2 * mid);
        if (end < cp) {
            if (mid == segs - 1) return 0;
            lo = mid + 1;
            continue;
        }
        uint16_t start = rd16(d, p + 16 + seg_x2 + 2 * mid);
        if (cp < start) {
            hi = mid;
            continue;
        }
        uint16_t delta = rd16(d, p + 16 + 2 * seg_x2 + 2 * mid);
        int64_t range_pos = p + 16 + 3 * seg_x2 + 2 * mid;
        uint16_t range = rd16(d, range_pos);
        if (range == 0) return (uint16_t)(delta + cp);
        uint16_t g = rd16(d, range_pos + range + 2 * (int64_t)(cp - start));
        return g == 0 ? 0 : (uint16_t)(g + delta);
    }
    return 0;
}

static uint32_t cmap_format12(Bytes d, int64_t p, uint32_t cp) {
    if (!has(d, p, 16)) return 0;
    int64_t groups = rd32(d, p + 12);
    int64_t lo = 0, hi = groups - 1;
    while (lo <= hi) {
        int64_t mid = lo + (hi - lo) / 2;
        int64_t g = p + 16 + 12 * mid;
        uint32_t start = rd32(d, g), end = rd32(d, g + 4);
        if (cp < start) hi = mid - 1;
        else if (cp <= end) return rd32(d, g + 8) + (cp - start);
        else lo = mid + 1;
    }
    return 0;
}

uint32_t tt_cmap_lookup(const TT_Font* tt, const TT_Cmap& rec, uint32_t cp) {
    Bytes d = tt->data;
    int64_t p = rec.offset;
    switch (rd16(d, p)) {
    case 0: return cp < 256 ? rd8(d, p + 6 + cp) : 0;
    case 4: return cmap_format4(d, p, cp);
    case 6: {
        uint32_t first = rd16(d, p + 6), count = rd16(d, p + 8);
        if (cp < first || cp >= first + count) return 0;
        return rd16(d, p + 10 + 2 * (int64_t)(cp - first));
    }
    case 12: return cmap_format12(d, p, cp);
    default: return 0;
    }
}

uint32_t tt_glyph_index(const TT_Font* tt, uint32_t cp) {
    if (!tt || cp == 0) return 0;
    for (int p = 0; p < 6; ++p) {
        int i = tt->preferred[p];
        if (i < 0) continue;
        const TT_Cmap& rec = tt->cmaps[i];
        uint32_t g = tt_cmap_lookup(tt, rec, cp);
        if (g != 0) return g;
        // Symbol fonts map their characters into the private area at U+F000.
        if (p == 5) {
            g = tt_cmap_lookup(tt, rec, 0xF000 + (cp & 0xFF));
            if (g != 0) return g;
        }
    }
    return 0;
}

} // namespace pdf
