// WOFF 2.0: the table directory, the one Brotli stream, the glyf/loca and hmtx transforms undone,
// and the tables written as an sfnt (or collection) with sorted records and fresh checksums.
// Every read goes through the byte reader, whose failure turns any overrun into a refusal.
// Covered by kivopdf/pdf/test/woff_test.cpp.
#include <algorithm>
#include <cstring>

#include "base/arena.h"
#include "base/bytes.h"
#include "base/reader.h"
#include "brotli/brotli.h"
#include "kivopdf/pdf/bytes.h"
#include "kivopdf/pdf/woff.h"

namespace pdf {

using base::Decode_Error;

namespace {

// The known-table tags of the WOFF 2.0 table directory, by index.
constexpr char known_tags[63][5] = {
    "cmap", "head", "hhea", "hmtx", "maxp", "name", "OS/2", "post", "cvt ", "fpgm", "glyf",
    "loca", "prep", "CFF ", "VORG", "EBDT", "EBLC", "gasp", "hdmx", "kern", "LTSH", "PCLT",
    "VDMX", "vhea", "vmtx", "BASE", "GDEF", "GPOS", "GSUB", "EBSC", "JSTF", "MATH", "CBDT",
    "CBLC", "COLR", "CPAL", "SVG ", "sbix", "acnt", "avar", "bdat", "bloc", "bsln", "cvar",
    "fdsc", "feat", "fmtx", "fvar", "gvar", "hsty", "just", "lcar", "mort", "morx", "opbd",
    "prop", "trak", "Zapf", "Silf", "Glat", "Gloc", "Feat", "Sill"};

constexpr uint32_t tag_glyf = 0x676C7966, tag_loca = 0x6C6F6361, tag_hmtx = 0x686D7478;
constexpr uint32_t tag_head = 0x68656164, tag_hhea = 0x68686561, tag_maxp = 0x6D617870;
constexpr uint32_t tag_ttcf = 0x74746366;

constexpr int64_t w2_header = 48;
// A simple glyph of more points than a 16-bit end-point list can address is not a glyph.
constexpr int64_t max_glyph_points = 65536;
// Short loca offsets are halved into 16 bits.
constexpr int64_t short_loca_limit = 131071;
constexpr int64_t glyf_initial_cap = 1 << 20;

// Reads of the directory and the glyph streams: past the end they give 0 and leave the reader
// failed, which each structure checks once.
uint8_t u8(base::Byte_Reader& r) { return base::read_u8(r).value_or(0); }
uint16_t u16(base::Byte_Reader& r) { return base::read_be16(r).value_or(0); }
int16_t i16(base::Byte_Reader& r) { return int16_t(u16(r)); }
uint32_t u32(base::Byte_Reader& r) { return base::read_be32(r).value_or(0); }
Bytes take(base::Byte_Reader& r, int64_t n) {
    if (n < 0) {
        (void)base::reader_fail(r, Decode_Error::Bad_Data);
        return {};
    }
    return base::read_bytes(r, size_t(n)).value_or(Bytes{});
}

// UIntBase128: at most five bytes, no leading zero byte, no value past 32 bits.
uint32_t base128(base::Byte_Reader& r) {
    uint32_t v = 0;
    for (int i = 0; i < 5; ++i) {
        uint8_t b = u8(r);
        if (r.failed) return 0;
        if ((i == 0 && b == 0x80) || (v & 0xFE000000u)) {
            (void)base::reader_fail(r, Decode_Error::Bad_Data);
            return 0;
        }
        v = v << 7 | (b & 0x7F);
        if (!(b & 0x80)) return v;
    }
    (void)base::reader_fail(r, Decode_Error::Bad_Data);
    return 0;
}

// 255UInt16: one byte, or a marker byte and one or two more.
uint16_t u255(base::Byte_Reader& r) {
    uint8_t code = u8(r);
    if (code == 253) return u16(r);
    if (code == 254) return uint16_t(506 + u8(r));
    if (code == 255) return uint16_t(253 + u8(r));
    return code;
}

struct W2_Table {
    uint32_t tag = 0;
    int64_t orig_length = 0;
    bool transformed = false;
    int64_t stream_length = 0;
    int64_t stream_offset = 0;
    Bytes data;
};

struct W2_Font {
    uint32_t flavor = 0;
    base::Array<int64_t> tables;
};

// A growing big-endian byte writer over an arena.
struct Writer {
    base::Array<uint8_t> b;
    bool failed = false;

    void put(const void* p, int64_t n) {
        if (!base::array_append(b, static_cast<const uint8_t*>(p), n)) failed = true;
    }
    void u8(uint8_t v) { put(&v, 1); }
    void w16(int v) {
        uint8_t x[2] = {uint8_t(v >> 8), uint8_t(v)};
        put(x, 2);
    }
};

int64_t pad4(int64_t n) { return (n + 3) & ~int64_t(3); }

struct Glyf_Result {
    Bytes glyf, loca;
    base::Array<int16_t> x_min;
    int index_format = 0;
};

// A point's (dx, dy) from its flag and the bytes the flag says follow.
bool read_triplet(base::Byte_Reader& g, uint8_t flag, int* dx, int* dy) {
    auto sign = [](int f, int v) { return (f & 1) ? v : -v; };
    flag &= 0x7F;
    if (flag < 10) {
        *dx = 0;
        *dy = sign(flag, ((flag & 14) << 7) + u8(g));
    } else if (flag < 20) {
        *dx = sign(flag, (((flag - 10) & 14) << 7) + u8(g));
        *dy = 0;
    } else if (flag < 84) {
        int b0 = flag - 20, b1 = u8(g);
        *dx = sign(flag, 1 + (b0 & 0x30) + (b1 >> 4));
        *dy = sign(flag >> 1, 1 + ((b0 & 0x0C) << 2) + (b1 & 0x0F));
    } else if (flag < 120) {
        int b0 = flag - 84, b1 = u8(g), b2 = u8(g);
        *dx = sign(flag, 1 + ((b0 / 12) << 8) + b1);
        *dy = sign(flag >> 1, 1 + (((b0 % 12) >> 2) << 8) + b2);
    } else if (flag < 124) {
        int b1 = u8(g), b2 = u8(g), b3 = u8(g);
        *dx = sign(flag, (b1 << 4) + (b2 >> 4));
        *dy = sign(flag >> 1, ((b2 & 0x0F) << 8) + b3);
    } else {
        int b1 = u8(g), b2 = u8(g), b3 = u8(g), b4 = u8(g);
        *dx = sign(flag, (b1 << 8) + b2);
        *dy = sign(flag >> 1, (b3 << 8) + b4);
    }
    return !g.failed;
}

struct Point {
    int x, y;
    bool on;
};

// Writes one simple glyph in our own encoding: short vectors as bytes, repeated flags as runs.
void write_simple(Writer& w, int contours, const int bbox[4], const uint16_t* ends,
                  Bytes instructions, const Point* pts, int64_t n, bool overlap,
                  base::Arena& scratch) {
    w.w16(contours);
    for (int i = 0; i < 4; ++i) w.w16(bbox[i]);
    for (int c = 0; c < contours; ++c) w.w16(ends[c]);
    w.w16(int(instructions.size()));
    w.put(instructions.data(), (int64_t)instructions.size());
    uint8_t* flags = base::arena_array<uint8_t>(scratch, size_t(n));
    base::Array<uint8_t> xs, ys;
    xs.alloc = ys.alloc = base::arena_allocator(scratch);
    if (!flags) {
        w.failed = true;
        return;
    }
    int px = 0, py = 0;
    for (int64_t i = 0; i < n; ++i) {
        int dx = pts[i].x - px, dy = pts[i].y - py;
        px = pts[i].x, py = pts[i].y;
        uint8_t f = pts[i].on ? 0x01 : 0;
        if (i == 0 && overlap) f |= 0x40;
        auto coord = [&](int d, uint8_t short_bit, uint8_t same_bit, base::Array<uint8_t>& out) {
            if (d == 0) {
                f |= same_bit;
            } else if (d >= -255 && d <= 255) {
                f |= short_bit;
                if (d > 0) f |= same_bit;
                uint8_t b = uint8_t(d < 0 ? -d : d);
                if (!base::array_push(out, b)) w.failed = true;
            } else {
                uint8_t b[2] = {uint8_t(d >> 8), uint8_t(d)};
                if (!base::array_append(out, b, 2)) w.failed = true;
            }
        };
        coord(dx, 0x02, 0x10, xs);
        coord(dy, 0x04, 0x20, ys);
        flags[i] = f;
    }
    for (int64_t i = 0; i < n;) {
        int64_t run = 1;
        while (i + run < n && run < 256 && flags[i + run] == flags[i]) ++run;
        if (run >= 2) {
            w.u8(flags[i] | 0x08);
            w.u8(uint8_t(run - 1));
        } else {
            w.u8(flags[i]);
        }
        i += run;
    }
    w.put(xs.data, xs.len);
    w.put(ys.data, ys.len);
}

// The glyf and loca tables rebuilt from the transformed glyf table, or why they cannot be:
// a stream that ends early is Truncated, rules broken are Bad_Data.
base::Result<void, Decode_Error> w2_glyf(Bytes table, base::Arena& arena, Glyf_Result* out) {
    const auto bad = [] { return base::decode_fail(Decode_Error::Bad_Data); };
    const auto ended = [](const base::Byte_Reader& r) { return base::reader_status(r); };
    base::Byte_Reader h = base::byte_reader(table);
    u16(h);
    uint16_t options = u16(h);
    int64_t num_glyphs = u16(h);
    int index_format = u16(h);
    int64_t sizes[7];
    for (int64_t& s : sizes) s = u32(h);
    if (h.failed) return ended(h);
    if (index_format > 1) return bad();
    Bytes streams[7];
    for (int i = 0; i < 7; ++i) streams[i] = take(h, sizes[i]);
    Bytes overlap;
    if (options & 1) overlap = take(h, (num_glyphs + 7) / 8);
    if (h.failed) return ended(h);
    base::Byte_Reader ncont = base::byte_reader(streams[0]), npts = base::byte_reader(streams[1]),
                      flag = base::byte_reader(streams[2]), glyph = base::byte_reader(streams[3]),
                      comp = base::byte_reader(streams[4]), bbox = base::byte_reader(streams[5]),
                      instr = base::byte_reader(streams[6]);
    int64_t bbox_bitmap_len = 4 * ((num_glyphs + 31) / 32);
    Bytes bbox_bits = take(bbox, bbox_bitmap_len);
    if (bbox.failed) return ended(bbox);

    base::Allocator a = base::arena_allocator(arena);
    Writer w;
    w.b.alloc = a;
    // A first guess of the size; the writer grows (or fails) as it goes.
    (void)base::array_reserve(w.b, std::min<int64_t>(2 * (int64_t)table.size(), glyf_initial_cap));
    base::Array<int64_t> loca;
    loca.alloc = a;
    out->x_min.alloc = a;
    if (!base::array_resize(loca, num_glyphs + 1) || !base::array_resize(out->x_min, num_glyphs))
        return base::decode_fail(Decode_Error::No_Memory);
    base::Arena scratch; // one glyph's temporaries, emptied after each glyph
    for (int64_t i = 0; i < num_glyphs; ++i) {
        loca[i] = w.b.len;
        int contours = i16(ncont);
        bool has_bbox = (bbox_bits[size_t(i / 8)] >> (7 - i % 8)) & 1;
        if (ncont.failed) return ended(ncont);
        if (contours == 0) {
            if (has_bbox) return bad();
        } else if (contours == -1) {
            if (!has_bbox) return bad();
            int box[4];
            for (int& v : box) v = i16(bbox);
            out->x_min[i] = int16_t(box[0]);
            w.w16(-1);
            for (int v : box) w.w16(v);
            bool instructions = false;
            for (;;) {
                uint16_t f = u16(comp);
                uint16_t gid = u16(comp);
                w.w16(f);
                w.w16(gid);
                int64_t n = (f & 0x0001) ? 4 : 2;
                if (f & 0x0008) n += 2;
                else if (f & 0x0040) n += 4;
                else if (f & 0x0080) n += 8;
                Bytes args = take(comp, n);
                if (comp.failed) return ended(comp);
                w.put(args.data(), n);
                if (f & 0x0100) instructions = true;
                if (!(f & 0x0020)) break;
            }
            if (instructions) {
                int64_t len = u255(glyph);
                Bytes code = take(instr, len);
                if (glyph.failed) return ended(glyph);
                if (instr.failed) return ended(instr);
                w.w16(int(len));
                w.put(code.data(), len);
            }
            if (bbox.failed) return ended(bbox);
        } else if (contours < 0) {
            return bad();
        } else {
            uint16_t* ends = base::arena_array<uint16_t>(scratch, size_t(contours));
            if (!ends) return base::decode_fail(Decode_Error::No_Memory);
            int64_t total = 0;
            for (int c = 0; c < contours; ++c) {
                total += u255(npts);
                if (npts.failed) return ended(npts);
                if (total > max_glyph_points) return bad();
                ends[c] = uint16_t(total - 1);
            }
            Point* pts = base::arena_array<Point>(scratch, size_t(total ? total : 1));
            if (!pts) return base::decode_fail(Decode_Error::No_Memory);
            Bytes flags = take(flag, total);
            if (flag.failed) return ended(flag);
            int x = 0, y = 0;
            for (int64_t p = 0; p < total; ++p) {
                int dx, dy;
                if (!read_triplet(glyph, flags[size_t(p)], &dx, &dy)) return ended(glyph);
                x += dx, y += dy;
                if (x < -32768 || x > 32767 || y < -32768 || y > 32767) return bad();
                pts[p] = {x, y, !(flags[size_t(p)] & 0x80)};
            }
            int64_t ilen = u255(glyph);
            Bytes code = take(instr, ilen);
            if (glyph.failed) return ended(glyph);
            if (instr.failed) return ended(instr);
            int box[4] = {0, 0, 0, 0};
            if (has_bbox) {
                for (int& v : box) v = i16(bbox);
                if (bbox.failed) return ended(bbox);
            } else if (total > 0) {
                box[0] = box[2] = pts[0].x;
                box[1] = box[3] = pts[0].y;
                for (int64_t p = 1; p < total; ++p) {
                    box[0] = std::min(box[0], pts[p].x), box[2] = std::max(box[2], pts[p].x);
                    box[1] = std::min(box[1], pts[p].y), box[3] = std::max(box[3], pts[p].y);
                }
            }
            out->x_min[i] = int16_t(box[0]);
            bool ov = !overlap.empty() && ((overlap[size_t(i / 8)] >> (7 - i % 8)) & 1);
            write_simple(w, contours, box, ends, code, pts, total, ov, scratch);
            base::arena_reset(scratch);
        }
        static const uint8_t zeros[3] = {0, 0, 0};
        w.put(zeros, pad4(w.b.len) - w.b.len);
        if (w.failed) return base::decode_fail(Decode_Error::No_Memory);
        if (w.b.len > woff2_max_sfnt) return base::decode_fail(Decode_Error::Too_Large);
    }
    loca[num_glyphs] = w.b.len;
    Writer l;
    l.b.alloc = a;
    for (int64_t i = 0; i <= num_glyphs; ++i) {
        if (index_format == 1) {
            l.w16(int(loca[i] >> 16));
            l.w16(int(loca[i] & 0xFFFF));
        } else {
            if (loca[i] >= short_loca_limit) return bad();
            l.w16(int(loca[i] / 2));
        }
    }
    if (l.failed) return base::decode_fail(Decode_Error::No_Memory);
    out->glyf = Bytes(w.b.data, size_t(w.b.len));
    out->loca = Bytes(l.b.data, size_t(l.b.len));
    out->index_format = index_format;
    return {};
}

bool w2_hmtx(Bytes table, int64_t num_hmetrics, int64_t num_glyphs,
             const base::Array<int16_t>& x_min, base::Arena& arena, Bytes* out) {
    if (table.empty() || num_hmetrics < 1) return false;
    int flags = table[0];
    if (flags < 1 || flags > 3 || num_glyphs < num_hmetrics || num_glyphs != x_min.len)
        return false;
    int64_t want = 1 + 2 * num_hmetrics + (flags & 1 ? 0 : 2 * num_hmetrics) +
                   (flags & 2 ? 0 : 2 * (num_glyphs - num_hmetrics));
    if ((int64_t)table.size() != want) return false;
    int64_t len = 2 * num_hmetrics + 2 * num_glyphs;
    uint8_t* o = base::arena_array<uint8_t>(arena, size_t(len));
    if (!o) return false;
    const uint8_t* adv = table.data() + 1;
    const uint8_t* lsb = adv + 2 * num_hmetrics;
    const uint8_t* rest = lsb + (flags & 1 ? 0 : 2 * num_hmetrics);
    for (int64_t i = 0; i < num_hmetrics; ++i) {
        std::memcpy(o + 4 * i, adv + 2 * i, 2);
        if (flags & 1) base::store_be16(o + 4 * i + 2, uint16_t(x_min[i]));
        else std::memcpy(o + 4 * i + 2, lsb + 2 * i, 2);
    }
    uint8_t* tail = o + 4 * num_hmetrics;
    for (int64_t i = num_hmetrics; i < num_glyphs; ++i) {
        uint8_t* dst = tail + 2 * (i - num_hmetrics);
        if (flags & 2) base::store_be16(dst, uint16_t(x_min[i]));
        else std::memcpy(dst, rest + 2 * (i - num_hmetrics), 2);
    }
    *out = Bytes(o, size_t(len));
    return true;
}

uint32_t checksum(const uint8_t* p, int64_t n, int64_t zero_from = -1) {
    uint32_t sum = 0;
    for (int64_t i = 0; i < n; i += 4) {
        uint8_t w[4] = {0, 0, 0, 0};
        for (int k = 0; k < 4 && i + k < n; ++k)
            w[k] = (zero_from >= 0 && i + k >= zero_from && i + k < zero_from + 4) ? 0 : p[i + k];
        sum += base::load_be32(w);
    }
    return sum;
}

Sfnt_Result w2_write(const W2_Table* tables, int64_t table_count, W2_Font* fonts,
                     int64_t font_count, bool collection, uint32_t version,
                     const base::Allocator& a, base::Arena& arena) {
    for (int64_t f = 0; f < font_count; ++f) {
        base::Array<int64_t>& ix = fonts[f].tables;
        std::sort(ix.begin(), ix.end(), [&](int64_t x, int64_t y) {
            return tables[x].tag != tables[y].tag ? tables[x].tag < tables[y].tag : x < y;
        });
        for (int64_t i = 1; i < ix.len; ++i)
            if (tables[ix[i]].tag == tables[ix[i - 1]].tag)
                return base::decode_fail(Decode_Error::Bad_Data);
    }
    int64_t header = !collection            ? 0
                     : version < 0x00020000 ? 12 + 4 * font_count
                                            : 24 + 4 * font_count;
    base::Array<int64_t> dir_at, placed;
    dir_at.alloc = placed.alloc = base::arena_allocator(arena);
    if (!base::array_resize(dir_at, font_count) || !base::array_resize(placed, table_count))
        return base::decode_fail(Decode_Error::No_Memory);
    int64_t pos = header;
    for (int64_t f = 0; f < font_count; ++f) {
        dir_at[f] = pos;
        pos += 12 + 16 * fonts[f].tables.len;
    }
    for (int64_t& p : placed) p = -1;
    for (int64_t f = 0; f < font_count; ++f) {
        for (int64_t t : fonts[f].tables) {
            if (placed[t] >= 0) continue;
            placed[t] = pos;
            pos += pad4((int64_t)tables[t].data.size());
            if (pos > woff2_max_sfnt) return base::decode_fail(Decode_Error::Too_Large);
        }
    }
    base::Array<uint8_t> out;
    out.alloc = a;
    if (!base::array_resize(out, pos)) return base::decode_fail(Decode_Error::No_Memory);
    uint8_t* o = out.data;
    if (collection) {
        base::store_be32(o, tag_ttcf);
        base::store_be32(o + 4, version);
        base::store_be32(o + 8, uint32_t(font_count));
        for (int64_t f = 0; f < font_count; ++f)
            base::store_be32(o + 12 + 4 * f, uint32_t(dir_at[f]));
    }
    int64_t head = -1;
    for (int64_t t = 0; t < table_count; ++t) {
        if (placed[t] < 0) continue;
        if (!tables[t].data.empty())
            std::memcpy(o + placed[t], tables[t].data.data(), tables[t].data.size());
        if (tables[t].tag == tag_head && tables[t].data.size() >= 12) head = t;
    }
    if (!collection && head >= 0) std::memset(o + placed[head] + 8, 0, 4);
    for (int64_t f = 0; f < font_count; ++f) {
        uint8_t* d = o + dir_at[f];
        int64_t n = fonts[f].tables.len;
        int64_t pow2 = 1, log2 = 0;
        while (pow2 * 2 <= n) pow2 *= 2, ++log2;
        base::store_be32(d, fonts[f].flavor);
        base::store_be16(d + 4, uint16_t(n));
        base::store_be16(d + 6, uint16_t(16 * pow2));
        base::store_be16(d + 8, uint16_t(log2));
        base::store_be16(d + 10, uint16_t(16 * n - 16 * pow2));
        for (int64_t i = 0; i < n; ++i) {
            const W2_Table& t = tables[fonts[f].tables[i]];
            int64_t len = (int64_t)t.data.size();
            bool zero_adjust = t.tag == tag_head && len >= 12;
            uint8_t* rec = d + 12 + 16 * i;
            base::store_be32(rec, t.tag);
            base::store_be32(rec + 4,
                             checksum(o + placed[fonts[f].tables[i]], len, zero_adjust ? 8 : -1));
            base::store_be32(rec + 8, uint32_t(placed[fonts[f].tables[i]]));
            base::store_be32(rec + 12, uint32_t(len));
        }
    }
    if (!collection && head >= 0)
        base::store_be32(o + placed[head] + 8, 0xB1B0AFBAu - checksum(o, out.len));
    return out;
}

// Brotli's output lands in the conversion's arena; one place to adapt the decoder's interface.
base::Result<Bytes, Decode_Error> decompress(Bytes stream, int64_t expect, base::Arena& arena) {
    brotli::Decoded d = brotli::decode(stream, expect, base::arena_allocator(arena));
    if (!d) return base::decode_fail(d.error());
    if (d->len != expect) return base::decode_fail(Decode_Error::Bad_Data);
    return Bytes(d->data, size_t(d->len));
}

// A WOFF 2 file into an sfnt (or a collection), in the order the format forces. The header and
// the table directory come first: each table's tag, its length and, for a transformed glyf,
// loca or hmtx, the length of its stream, which lays the tables out one after another in the
// single Brotli stream; the sums are capped (woff2_max_sfnt, woff2_max_tables) before anything
// the sizes scale is allocated. A collection's directory then says which tables each font uses.
// The stream is decompressed once, to exactly the length the directory announced. The
// transforms are then undone per font: glyf and loca rebuilt together (once, when fonts share
// them), hmtx rebuilt from the glyphs' left edges, and the head table's index format set to the
// loca just made; a transformed loca without its glyf is refused. w2_write lays the result out
// with sorted records and fresh checksums, in the caller's allocator; everything before it
// lives in the arena.
Sfnt_Result convert(Bytes data, const base::Allocator& a, base::Arena& arena) {
    base::Byte_Reader head = base::byte_reader(data);
    (void)base::read_skip(head, 4); // signature
    uint32_t flavor = u32(head);
    int64_t length = u32(head);
    int64_t n = u16(head);
    (void)base::read_skip(head, 2); // reserved
    int64_t sfnt_size = u32(head);
    int64_t compressed = u32(head);
    if (head.failed || length > (int64_t)data.size())
        return base::decode_fail(Decode_Error::Truncated);
    if (n < 1) return base::decode_fail(Decode_Error::Bad_Data);
    if (n > woff2_max_tables || sfnt_size > woff2_max_sfnt)
        return base::decode_fail(Decode_Error::Too_Large);
    base::Byte_Reader r = base::byte_reader(data.first(size_t(length)));
    (void)base::read_seek(r, w2_header); // fails the reader when `length` ends the header
    W2_Table* tables = base::arena_array<W2_Table>(arena, size_t(n));
    if (!tables) return base::decode_fail(Decode_Error::No_Memory);
    int64_t expect = 0;
    for (int64_t i = 0; i < n; ++i) {
        W2_Table& t = tables[i] = W2_Table{};
        uint8_t flags = u8(r);
        int index = flags & 0x3F, version = flags >> 6;
        t.tag = index == 63 ? u32(r) : tag(known_tags[index]);
        t.orig_length = base128(r);
        if (r.failed) return base::decode_fail(r.error);
        if (t.orig_length > woff2_max_sfnt) return base::decode_fail(Decode_Error::Too_Large);
        if (t.tag == tag_glyf || t.tag == tag_loca) {
            if (version == 0) t.transformed = true;
            else if (version != 3) return base::decode_fail(Decode_Error::Unsupported);
        } else if (t.tag == tag_hmtx) {
            if (version == 1) t.transformed = true;
            else if (version != 0) return base::decode_fail(Decode_Error::Unsupported);
        } else if (version != 0) {
            return base::decode_fail(Decode_Error::Unsupported);
        }
        t.stream_length = t.orig_length;
        if (t.transformed) {
            t.stream_length = base128(r);
            if (r.failed) return base::decode_fail(r.error);
            if (t.stream_length > woff2_max_sfnt) return base::decode_fail(Decode_Error::Too_Large);
            if (t.tag == tag_loca && t.stream_length != 0)
                return base::decode_fail(Decode_Error::Bad_Data);
        }
        t.stream_offset = expect;
        expect += t.stream_length;
        if (expect > woff2_max_sfnt) return base::decode_fail(Decode_Error::Too_Large);
    }
    base::Allocator aa = base::arena_allocator(arena);
    base::Array<W2_Font> fonts;
    fonts.alloc = aa;
    bool is_collection = false;
    uint32_t version = 0;
    if (flavor == tag_ttcf) {
        version = u32(r);
        int64_t count = u255(r);
        if (r.failed) return base::decode_fail(r.error);
        if (count < 1) return base::decode_fail(Decode_Error::Bad_Data);
        if (count > woff2_max_fonts) return base::decode_fail(Decode_Error::Too_Large);
        for (int64_t f = 0; f < count; ++f) {
            W2_Font font;
            font.tables.alloc = aa;
            int64_t k = u255(r);
            font.flavor = u32(r);
            if (r.failed) return base::decode_fail(r.error);
            if (k < 1 || k > n) return base::decode_fail(Decode_Error::Bad_Data);
            for (int64_t i = 0; i < k; ++i) {
                int64_t ix = u255(r);
                if (r.failed) return base::decode_fail(r.error);
                if (ix >= n) return base::decode_fail(Decode_Error::Bad_Data);
                if (!base::array_push(font.tables, ix))
                    return base::decode_fail(Decode_Error::No_Memory);
            }
            if (!base::array_push(fonts, font)) return base::decode_fail(Decode_Error::No_Memory);
        }
        is_collection = version != 0;
    } else {
        W2_Font font;
        font.flavor = flavor;
        font.tables.alloc = aa;
        for (int64_t i = 0; i < n; ++i)
            if (!base::array_push(font.tables, i))
                return base::decode_fail(Decode_Error::No_Memory);
        if (!base::array_push(fonts, font)) return base::decode_fail(Decode_Error::No_Memory);
    }
    Bytes stream = take(r, compressed);
    if (r.failed) return base::decode_fail(r.error);
    auto unpacked = decompress(stream, expect, arena);
    if (!unpacked) return base::decode_fail(unpacked.error());
    Bytes plain = *unpacked;
    for (int64_t i = 0; i < n; ++i)
        tables[i].data =
            plain.subspan(size_t(tables[i].stream_offset), size_t(tables[i].stream_length));
    // Each font's transformed tables are rebuilt (a table shared by several fonts once); within
    // a font the last table of a tag in its list is the one used.
    base::Array<Glyf_Result> rebuilt;
    base::Array<int64_t> rebuilt_of;
    rebuilt.alloc = rebuilt_of.alloc = aa;
    if (!base::array_resize(rebuilt_of, n)) return base::decode_fail(Decode_Error::No_Memory);
    for (int64_t& r : rebuilt_of) r = -1;
    for (const W2_Font& font : fonts) {
        auto last = [&](uint32_t t) {
            int64_t found = -1;
            for (int64_t i : font.tables)
                if (tables[i].tag == t) found = i;
            return found;
        };
        int64_t glyf = last(tag_glyf), loca = last(tag_loca), hmtx = last(tag_hmtx);
        int64_t g = -1;
        if (glyf >= 0 && rebuilt_of[glyf] >= 0) {
            g = rebuilt_of[glyf];
        } else if (glyf >= 0 && tables[glyf].transformed) {
            if (loca < 0 || !tables[loca].transformed)
                return base::decode_fail(Decode_Error::Bad_Data);
            Glyf_Result r;
            if (auto made = w2_glyf(tables[glyf].data, arena, &r); !made)
                return base::decode_fail(made.error());
            if (!base::array_push(rebuilt, r)) return base::decode_fail(Decode_Error::No_Memory);
            g = rebuilt_of[glyf] = rebuilt_of[loca] = rebuilt.len - 1;
            tables[glyf].data = r.glyf;
            tables[loca].data = r.loca;
            tables[glyf].transformed = tables[loca].transformed = false;
        } else if (loca >= 0 && tables[loca].transformed) {
            return base::decode_fail(Decode_Error::Bad_Data);
        }
        if (hmtx >= 0 && tables[hmtx].transformed) {
            int64_t hhea = last(tag_hhea), maxp = last(tag_maxp);
            if (hhea < 0 || maxp < 0 || tables[hhea].data.size() < 36 ||
                tables[maxp].data.size() < 6)
                return base::decode_fail(Decode_Error::Bad_Data);
            base::Array<int16_t> none;
            Bytes h;
            if (!w2_hmtx(tables[hmtx].data, rd16(tables[hhea].data, 34), rd16(tables[maxp].data, 4),
                         g >= 0 ? rebuilt[g].x_min : none, arena, &h))
                return base::decode_fail(Decode_Error::Bad_Data);
            tables[hmtx].data = h;
            tables[hmtx].transformed = false;
        }
        if (g < 0) continue;
        for (int64_t i : font.tables) {
            if (tables[i].tag != tag_head || tables[i].data.size() < 54) continue;
            uint8_t* copy = base::arena_array<uint8_t>(arena, tables[i].data.size());
            if (!copy) return base::decode_fail(Decode_Error::No_Memory);
            std::memcpy(copy, tables[i].data.data(), tables[i].data.size());
            base::store_be16(copy + 50, uint16_t(rebuilt[g].index_format));
            tables[i].data = Bytes(copy, tables[i].data.size());
        }
    }
    return w2_write(tables, n, fonts.data, fonts.len, is_collection, version, a, arena);
}

} // namespace

Sfnt_Result woff2_to_sfnt(std::span<const uint8_t> data, const base::Allocator& a) {
    if (data.size() < 4) return base::decode_fail(Decode_Error::Truncated);
    uint32_t magic = rd32(data, 0);
    if (magic == tag("wOFF")) return woff_to_sfnt(data, a);
    if (magic != tag("wOF2")) return base::decode_fail(Decode_Error::Bad_Data);
    base::Arena arena;
    return convert(data, a, arena);
}

} // namespace pdf
