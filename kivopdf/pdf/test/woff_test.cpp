// Web-font containers: fonts converted by other encoders (fontTools and woff2_compress, via
// make_woff.py) come back with their tables intact, their outlines unchanged and a right
// checksum adjustment; the layout rules on hand-made containers; damaged files are refused.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "kivopdf/pdf/truetype.h"
#include "kivopdf/pdf/woff.h"
#include "test/support/scratch.h"

#include <brotli/encode.h>

namespace {

using Buf = std::vector<uint8_t>;

Buf read(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return Buf(std::istreambuf_iterator<char>(f), {});
}

Buf convert(const Buf& in) {
    pdf::Sfnt_Result r = pdf::woff2_to_sfnt(in, {});
    if (!r) return {};
    Buf out(r->data, r->data + r->len);
    base::array_free(*r);
    return out;
}

std::string tag_text(uint32_t t) {
    char s[5] = {char(t >> 24), char(t >> 16), char(t >> 8), char(t), 0};
    return s;
}

// Tables of the font whose directory starts at `dir`: tag -> bytes.
std::map<std::string, Buf> tables(const Buf& f, size_t dir) {
    std::map<std::string, Buf> out;
    int n = base::load_be16(&f[dir + 4]);
    for (int i = 0; i < n; ++i) {
        const uint8_t* r = &f[dir + 12 + 16 * i];
        uint32_t off = base::load_be32(r + 8), len = base::load_be32(r + 12);
        out[tag_text(base::load_be32(r))] = Buf(f.begin() + off, f.begin() + off + len);
    }
    return out;
}

std::vector<size_t> directories(const Buf& f) {
    if (base::load_be32(f.data()) != 0x74746366) return {0};
    std::vector<size_t> dirs;
    for (uint32_t i = 0; i < base::load_be32(&f[8]); ++i)
        dirs.push_back(base::load_be32(&f[12 + 4 * i]));
    return dirs;
}

uint32_t whole_checksum(const Buf& f) {
    uint32_t sum = 0;
    for (size_t i = 0; i < f.size(); i += 4) {
        uint8_t w[4] = {0, 0, 0, 0};
        for (size_t k = 0; k < 4 && i + k < f.size(); ++k) w[k] = f[i + k];
        sum += base::load_be32(w);
    }
    return sum;
}

// Every glyph's outline, as the table reader draws it.
std::vector<std::vector<float>> outlines(const Buf& f, size_t dir) {
    std::vector<std::vector<float>> all;
    pdf::TT_Font* tt = pdf::tt_parse_at(f, int64_t(dir)).value_or(nullptr);
    EXPECT_NE(tt, nullptr);
    if (!tt) return all;
    for (int64_t g = 0; g < tt->num_glyphs; ++g) {
        pdf::Path p;
        pdf::tt_glyph(tt, uint32_t(g), p, pdf::Matrix{1, 0, 0, 1, 0, 0}, 0);
        std::vector<float> v;
        for (const pdf::Point& pt : p.points) v.push_back(pt.x), v.push_back(pt.y);
        all.push_back(v);
        pdf::path_free(p);
    }
    pdf::tt_free(tt);
    return all;
}

struct Fixtures {
    std::string dir;
    Fixtures() {
        static kivo_test::Temp_Dir scratch;
        dir = scratch.path;
        std::string cmd =
            "/usr/bin/python3 " KIVO_SOURCE_DIR "/kivopdf/pdf/test/make_woff.py " + dir;
        if (std::system(cmd.c_str()) != 0) dir.clear();
    }
};

const Fixtures& fixtures() {
    static Fixtures f;
    return f;
}

TEST(Woff, FontsFromOtherEncodersComeBackIntact) {
    const std::string& d = fixtures().dir;
    ASSERT_FALSE(d.empty()) << "make_woff.py failed";
    struct Case {
        const char* file;
        const char* source;
        bool woff2;
    } cases[] = {
        {"dejavu.fonttools.woff", "dejavu.src", false},
        {"gyre.fonttools.woff", "gyre.src", false},
        {"dejavu.fonttools.woff2", "dejavu.src", true},
        {"dejavu.hmtx.woff2", "dejavu.src", true},
        {"dejavu.wc.woff2", "dejavu.src", true},
        {"dejavubold.wc.woff2", "dejavubold.src", true},
        {"gyre.fonttools.woff2", "gyre.src", true},
        {"pair.wc.woff2", "pair.src", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        Buf src = read(d + "/" + c.source), out = convert(read(d + "/" + c.file));
        ASSERT_FALSE(out.empty());
        std::vector<size_t> sd = directories(src), od = directories(out);
        ASSERT_EQ(sd.size(), od.size());
        for (size_t i = 0; i < sd.size(); ++i) {
            std::map<std::string, Buf> st = tables(src, sd[i]), ot = tables(out, od[i]);
            ASSERT_EQ(st.size(), ot.size());
            for (auto& [tag, bytes] : st) {
                SCOPED_TRACE(tag);
                ASSERT_TRUE(ot.count(tag));
                // WOFF2 encoders re-encode glyf and loca and mark head's flags.
                if (c.woff2 && (tag == "glyf" || tag == "loca" || tag == "head")) continue;
                Buf a = bytes, b = ot[tag];
                if (tag == "head" && a.size() >= 12 && b.size() >= 12)
                    std::memset(&a[8], 0, 4), std::memset(&b[8], 0, 4);
                EXPECT_TRUE(a == b);
            }
        }
        if (c.woff2 && sd.size() == 1) { EXPECT_EQ(whole_checksum(out), 0xB1B0AFBAu); }
        for (size_t i = 0; i < sd.size(); ++i) {
            std::vector<std::vector<float>> a = outlines(src, sd[i]), b = outlines(out, od[i]);
            EXPECT_GT(a.size(), 100u);
            EXPECT_TRUE(a == b) << "font " << i;
        }
    }
}

TEST(Woff, DamagedFilesAreRefusedOrStillParse) {
    const std::string& d = fixtures().dir;
    ASSERT_FALSE(d.empty());
    for (const char* name : {"dejavu.wc.woff2", "gyre.fonttools.woff"}) {
        SCOPED_TRACE(name);
        Buf good = read(d + "/" + name);
        uint32_t seed = 12345;
        auto next = [&] { return seed = seed * 1103515245 + 12345; };
        auto exercise = [](const Buf& b) {
            pdf::TT_Font* tt = pdf::tt_parse(b).value_or(nullptr);
            if (!tt) return;
            for (int64_t g = 0; g < std::min<int64_t>(tt->num_glyphs, 60); ++g) {
                pdf::Path p;
                pdf::tt_glyph(tt, uint32_t(g), p, pdf::Matrix{1, 0, 0, 1, 0, 0}, 0);
                pdf::path_free(p);
            }
            pdf::tt_free(tt);
        };
        for (int i = 0; i < 200; ++i) {
            Buf b = good;
            b[next() % b.size()] ^= uint8_t(1 + next() % 255);
            exercise(b);
        }
        for (int i = 0; i < 50; ++i)
            exercise(Buf(good.begin(), good.begin() + next() % good.size()));
    }
}

// A WOFF 1.0 file by hand: one stored table of origLength 5, padded in the output.
Buf woff1(int tables, uint32_t orig, uint32_t comp, const Buf& payload) {
    Buf f(44 + 20 * tables, 0);
    std::memcpy(f.data(), "wOFF", 4);
    base::store_be32(&f[4], 0x00010000);
    base::store_be16(&f[12], uint16_t(tables));
    for (int i = 0; i < tables; ++i) {
        uint8_t* e = &f[44 + 20 * i];
        base::store_be32(e, 0x61616100 + uint32_t(i));
        base::store_be32(e + 4, uint32_t(f.size()));
        base::store_be32(e + 8, comp);
        base::store_be32(e + 12, orig);
        base::store_be32(e + 16, 0xDEADBEEF);
    }
    f.insert(f.end(), payload.begin(), payload.end());
    return f;
}

TEST(Woff, Woff1Layout) {
    Buf out = convert(woff1(1, 5, 5, {1, 2, 3, 4, 5}));
    ASSERT_EQ(out.size(), 12u + 16 + 8);
    EXPECT_EQ(base::load_be16(&out[6]), 16); // searchRange
    EXPECT_EQ(base::load_be16(&out[8]), 0);
    EXPECT_EQ(base::load_be16(&out[10]), 0);
    EXPECT_EQ(base::load_be32(&out[16]), 0xDEADBEEFu); // checksum copied
    EXPECT_EQ(Buf(out.begin() + 28, out.end()), (Buf{1, 2, 3, 4, 5, 0, 0, 0}));
    // compLength above origLength: stored, the first origLength bytes taken.
    out = convert(woff1(1, 3, 5, {9, 8, 7, 6, 5}));
    ASSERT_EQ(out.size(), 12u + 16 + 4);
    EXPECT_EQ(Buf(out.begin() + 28, out.end()), (Buf{9, 8, 7, 0}));
    // 200 tables of nothing: searchRange 2048, entrySelector 7, rangeShift 1152.
    out = convert(woff1(200, 0, 0, {}));
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(base::load_be16(&out[6]), 2048);
    EXPECT_EQ(base::load_be16(&out[8]), 7);
    EXPECT_EQ(base::load_be16(&out[10]), 1152);
    // Refusals: 0 or 201 tables, a directory or table past the end, a short file, bad inflation.
    EXPECT_TRUE(convert(woff1(0, 0, 0, {})).empty());
    EXPECT_TRUE(convert(woff1(201, 0, 0, {})).empty());
    Buf cut = woff1(2, 0, 0, {});
    cut.resize(44 + 30);
    EXPECT_TRUE(convert(cut).empty());
    EXPECT_TRUE(convert(woff1(1, 8, 8, {1, 2, 3})).empty());
    EXPECT_TRUE(convert(Buf(43, 0)).empty());
    EXPECT_TRUE(convert(woff1(1, 10, 4, {0x78, 0x9C, 0x03, 0x00})).empty()); // inflates to 0
}

// ---- WOFF 2.0 built by hand ---------------------------------------------------------------

struct W2_Entry {
    uint32_t tag;
    Buf bytes;         // as stored in the stream
    int version = 0;   // transformation version bits
    uint32_t orig = 0; // origLength when transformed (else the byte count)
    bool transformed = false;
};

void base128(Buf& b, uint32_t v) {
    uint8_t tmp[5];
    int n = 0;
    do tmp[n++] = v & 0x7F, v >>= 7;
    while (v);
    for (int i = n - 1; i >= 0; --i) b.push_back(uint8_t(tmp[i] | (i ? 0x80 : 0)));
}

void be16(Buf& b, int v) { b.push_back(uint8_t(v >> 8)), b.push_back(uint8_t(v)); }
void be32(Buf& b, uint32_t v) { be16(b, int(v >> 16)), be16(b, int(v & 0xFFFF)); }

// `collection`: bytes of the collection directory (empty for a single font).
Buf woff2_file(const std::vector<W2_Entry>& tables, uint32_t flavor, const Buf& collection = {}) {
    Buf dir, stream;
    for (const W2_Entry& e : tables) {
        dir.push_back(uint8_t(63 | e.version << 6));
        be32(dir, e.tag);
        base128(dir, e.transformed ? e.orig : uint32_t(e.bytes.size()));
        if (e.transformed) base128(dir, uint32_t(e.bytes.size()));
        stream.insert(stream.end(), e.bytes.begin(), e.bytes.end());
    }
    Buf packed(BrotliEncoderMaxCompressedSize(stream.size() + 1) + 16);
    size_t packed_len = packed.size();
    EXPECT_TRUE(BrotliEncoderCompress(1, 22, BROTLI_MODE_GENERIC, stream.size(), stream.data(),
                                      &packed_len, packed.data()));
    Buf f;
    f.insert(f.end(), {'w', 'O', 'F', '2'});
    be32(f, flavor);
    be32(f, 0); // length, set below
    be16(f, int(tables.size()));
    be16(f, 0);
    be32(f, 1 << 20);
    be32(f, uint32_t(packed_len));
    f.resize(48, 0);
    f.insert(f.end(), dir.begin(), dir.end());
    f.insert(f.end(), collection.begin(), collection.end());
    f.insert(f.end(), packed.begin(), packed.begin() + packed_len);
    base::store_be32(&f[8], uint32_t(f.size()));
    return f;
}

constexpr uint32_t t_glyf = 0x676C7966, t_loca = 0x6C6F6361, t_head = 0x68656164;

// A transformed glyf table from its seven streams (numGlyphs glyphs, index format).
Buf glyf_transform(int glyphs, int index_format, const std::vector<Buf>& streams,
                   const Buf& bbox_bitmap) {
    Buf t;
    be16(t, 0);
    be16(t, 0);
    be16(t, glyphs);
    be16(t, index_format);
    Buf bbox = bbox_bitmap;
    bbox.resize(4 * ((glyphs + 31) / 32), 0);
    bbox.insert(bbox.end(), streams[5].begin(), streams[5].end());
    for (int i = 0; i < 7; ++i) be32(t, uint32_t(i == 5 ? bbox.size() : streams[i].size()));
    for (int i = 0; i < 7; ++i) {
        const Buf& s = i == 5 ? bbox : streams[i];
        t.insert(t.end(), s.begin(), s.end());
    }
    return t;
}

Buf head_table() {
    Buf h(54, 0);
    base::store_be32(&h[12], 0x5F0F3CF5);
    base::store_be16(&h[18], 1000);
    return h;
}

// Glyphs of one contour each, `points[i]` points; every point one x step from the last: the
// first half +step, the rest -step when `zigzag` (so long glyphs stay inside 16-bit range).
Buf glyph_font(const std::vector<int>& points, int step_x, int index_format, bool zigzag = false) {
    Buf ncont, npts, flags, glyph, comp, bbox, instr;
    for (int n : points) {
        be16(ncont, 1);
        if (n < 253) npts.push_back(uint8_t(n));
        else npts.push_back(253), be16(npts, n);
        for (int i = 0; i < n; ++i) {
            // Flags 10..19 code a pure x step: high bits in the flag, the low byte follows,
            // the sign in bit 0 (set: positive).
            bool up = !zigzag || i < (n + 1) / 2;
            flags.push_back(uint8_t(10 + ((step_x >> 8) << 1) + (up ? 1 : 0)));
            glyph.push_back(uint8_t(step_x & 0xFF));
        }
        glyph.push_back(0); // no instructions
    }
    Buf t = glyf_transform(int(points.size()), index_format,
                           {ncont, npts, flags, glyph, comp, bbox, instr}, {});
    return woff2_file({{t_head, head_table()}, {t_glyf, t, 0, 0, true}, {t_loca, {}, 0, 0, true}},
                      0x00010000);
}

Buf single_glyph_font(int points, int step_x, int index_format) {
    return glyph_font({points}, step_x, index_format);
}

std::map<std::string, Buf> single_tables(const Buf& woff2) {
    Buf sfnt = convert(woff2);
    if (sfnt.empty()) return {};
    return tables(sfnt, 0);
}

TEST(Woff2, GlyfTransformLimits) {
    // 300 points with one flag: a run of 256 then a run of 44.
    std::map<std::string, Buf> t = single_tables(single_glyph_font(300, 1, 1));
    ASSERT_TRUE(t.count("glyf"));
    const Buf& g = t["glyf"];
    size_t flags_at = 10 + 2 + 2; // header, one end point, instruction length
    EXPECT_EQ(g[flags_at + 1], 255);
    EXPECT_EQ(g[flags_at + 3], 43);
    EXPECT_EQ(g[flags_at] & 0x08, 0x08);
    // x reaching 32,768 is refused; 32,767 is not.
    EXPECT_TRUE(convert(single_glyph_font(128, 256, 1)).empty()); // 128 * 256 = 32,768
    EXPECT_FALSE(convert(single_glyph_font(127, 256, 1)).empty());
    // Short loca: a glyf of 131,072 bytes is refused, 131,068 converts; long loca takes both.
    // Two long glyphs and a third whose size is tuned: each of its points costs one x byte and
    // its flags about two bytes per 256 points, so only a few counts around the estimate are tried.
    auto glyf_size = [](int third) {
        std::map<std::string, Buf> t = single_tables(glyph_font({60000, 60000, third}, 1, 1, true));
        return t.count("glyf") ? int64_t(t["glyf"].size()) : int64_t(-1);
    };
    int64_t base = glyf_size(2);
    ASSERT_GT(base, 0);
    int estimate = int((131068 - base) * 256 / 258);
    int fits = -1, too_big = -1;
    for (int n = estimate - 8; n < estimate + 16; ++n) {
        int64_t size = glyf_size(n);
        if (size == 131068 && fits < 0) fits = n;
        if (size == 131072 && too_big < 0) too_big = n;
    }
    ASSERT_GT(fits, 0);
    ASSERT_GT(too_big, 0);
    EXPECT_FALSE(convert(glyph_font({60000, 60000, fits}, 1, 0, true)).empty());
    EXPECT_TRUE(convert(glyph_font({60000, 60000, too_big}, 1, 0, true)).empty());
    EXPECT_FALSE(convert(glyph_font({60000, 60000, too_big}, 1, 1, true)).empty());
    // head.indexToLocFormat follows the transform's index format.
    EXPECT_EQ(base::load_be16(&single_tables(single_glyph_font(3, 1, 0))["head"][50]), 0);
    EXPECT_EQ(base::load_be16(&single_tables(single_glyph_font(3, 1, 1))["head"][50]), 1);
}

TEST(Woff2, GlyfTransformRefusals) {
    auto font = [](int16_t contours, bool bbox_bit) {
        Buf ncont, empty, comp, bbox;
        be16(ncont, contours);
        if (contours == -1) {
            for (int v : {0, 0, 10, 10}) be16(bbox, v);
            be16(comp, 0), be16(comp, 0), comp.push_back(0), comp.push_back(0);
        }
        Buf t = glyf_transform(1, 1, {ncont, empty, empty, empty, comp, bbox, empty},
                               {uint8_t(bbox_bit ? 0x80 : 0)});
        return woff2_file(
            {{t_head, head_table()}, {t_glyf, t, 0, 0, true}, {t_loca, {}, 0, 0, true}},
            0x00010000);
    };
    EXPECT_FALSE(convert(font(-1, true)).empty());
    EXPECT_TRUE(convert(font(-1, false)).empty()); // composite without its bbox
    EXPECT_FALSE(convert(font(0, false)).empty());
    EXPECT_TRUE(convert(font(0, true)).empty()); // empty glyph with a bbox
    EXPECT_TRUE(convert(font(-2, true)).empty());
}

TEST(Woff2, HmtxTransformRules) {
    constexpr uint32_t t_hmtx = 0x686D7478, t_hhea = 0x68686561, t_maxp = 0x6D617870;
    auto font = [&](uint8_t flags, int extra) {
        Buf ncont, empty;
        be16(ncont, 0);
        be16(ncont, 0);
        Buf t = glyf_transform(2, 1, {ncont, empty, empty, empty, empty, empty, empty}, {});
        Buf hhea(36, 0), maxp(6, 0);
        base::store_be16(&hhea[34], 1);
        base::store_be16(&maxp[4], 2);
        Buf hmtx{flags};
        be16(hmtx, 500); // one advance
        if (!(flags & 1)) be16(hmtx, 7);
        if (!(flags & 2)) be16(hmtx, 9);
        hmtx.resize(hmtx.size() + extra, 0);
        return woff2_file({{t_head, head_table()},
                           {t_hhea, hhea},
                           {t_maxp, maxp},
                           {t_glyf, t, 0, 0, true},
                           {t_loca, {}, 0, 0, true},
                           {t_hmtx, hmtx, 1, 8, true}},
                          0x00010000);
    };
    std::map<std::string, Buf> t = single_tables(font(1, 0));
    ASSERT_TRUE(t.count("hmtx"));
    EXPECT_EQ(t["hmtx"], (Buf{0x01, 0xF4, 0, 0, 0, 9})); // lsb from x-min (0), then the array
    EXPECT_EQ(single_tables(font(3, 0))["hmtx"], (Buf{0x01, 0xF4, 0, 0, 0, 0}));
    EXPECT_TRUE(convert(font(0, 0)).empty());
    EXPECT_TRUE(convert(font(4, 0)).empty());
    EXPECT_TRUE(convert(font(1, 1)).empty()); // one byte too long
}

TEST(Woff2, CollectionAndDirectoryEncodings) {
    // Version 2 collection of two fonts sharing one table: a 24 + 4 * 2 byte header whose last
    // three fields are zero, the shared table stored once.
    Buf coll;
    be32(coll, 0x00020000);
    coll.push_back(2); // numFonts
    coll.push_back(2), be32(coll, 0x00010000), coll.push_back(0), coll.push_back(1);
    coll.push_back(2), be32(coll, 0x00010000), coll.push_back(0), coll.push_back(2);
    Buf f = woff2_file({{0x61616161, {1, 2, 3, 4}}, {0x62626262, {5, 6}}, {0x63636363, {7}}},
                       0x74746366, coll);
    Buf out = convert(f);
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(base::load_be32(&out[4]), 0x00020000u);
    uint32_t d0 = base::load_be32(&out[12]), d1 = base::load_be32(&out[16]);
    EXPECT_EQ(d0, 24u + 8);
    for (int i = 20; i < 32; ++i) EXPECT_EQ(out[i], 0) << i;
    EXPECT_EQ(base::load_be32(&out[d0 + 12 + 8]), base::load_be32(&out[d1 + 12 + 8]));
    EXPECT_EQ(out.size(), 32u + 2 * (12 + 32) + 4 + 4 + 4);
    // UIntBase128 with a leading zero byte, or five bytes past 32 bits: refused.
    Buf bad = woff2_file({{0x61616161, {1}}}, 0x00010000);
    Buf lead = bad, wide = bad;
    lead.erase(lead.begin() + 53);
    lead.insert(lead.begin() + 53, {0x80, 0x01});
    base::store_be32(&lead[8], uint32_t(lead.size()));
    EXPECT_TRUE(convert(lead).empty());
    wide.erase(wide.begin() + 53);
    wide.insert(wide.begin() + 53, {0x90, 0x80, 0x80, 0x80, 0x01});
    base::store_be32(&wide[8], uint32_t(wide.size()));
    EXPECT_TRUE(convert(wide).empty());
    EXPECT_FALSE(convert(bad).empty());
    // Other signatures fail; "wOFF" goes to the WOFF 1.0 converter.
    EXPECT_TRUE(convert(Buf{'O', 'T', 'T', 'O', 0, 0, 0, 0}).empty());
}

} // namespace

namespace {

TEST(Woff, RefusalsSayWhy) {
    using base::Decode_Error;
    Buf dir_cut = woff1(2, 0, 0, {});
    dir_cut.resize(44 + 30);
    Buf header_cut = woff1(1, 5, 5, {1, 2, 3, 4, 5});
    header_cut.resize(20);
    // A composite glyph without its bounding box; a simple glyph whose points are missing.
    Buf ncont_composite, ncont_simple, npts, empty, comp;
    be16(ncont_composite, -1);
    be16(comp, 0), be16(comp, 0), comp.push_back(0), comp.push_back(0);
    be16(ncont_simple, 1);
    npts.push_back(5);
    auto glyf_font = [](const Buf& t, int version) {
        return woff2_file(
            {{t_head, head_table()}, {t_glyf, t, version, 0, true}, {t_loca, {}, version, 0, true}},
            0x00010000);
    };
    Buf no_bbox = glyf_font(
        glyf_transform(1, 1, {ncont_composite, empty, empty, empty, comp, empty, empty}, {}), 0);
    Buf no_points = glyf_font(
        glyf_transform(1, 1, {ncont_simple, npts, empty, empty, empty, empty, empty}, {}), 0);
    Buf glyf_v1 =
        glyf_font(glyf_transform(1, 1, {empty, empty, empty, empty, empty, empty, empty}, {}), 1);
    Buf long_claim = woff2_file({{0x61616161, {1, 2, 3, 4}}}, 0x00010000);
    base::store_be32(&long_claim[8], uint32_t(long_claim.size() + 1));
    const struct {
        const char* what;
        Buf data;
        Decode_Error why;
    } cases[] = {
        {"WOFF, no tables", woff1(0, 0, 0, {}), Decode_Error::Bad_Data},
        {"WOFF, 201 tables", woff1(201, 0, 0, {}), Decode_Error::Too_Large},
        {"WOFF, directory cut", dir_cut, Decode_Error::Truncated},
        {"WOFF, header cut", header_cut, Decode_Error::Truncated},
        {"WOFF, table past the end", woff1(1, 8, 8, {1, 2, 3}), Decode_Error::Truncated},
        {"WOFF, table inflates short", woff1(1, 10, 4, {0x78, 0x9C, 0x03, 0x00}),
         Decode_Error::Bad_Data},
        {"neither container", Buf(43, 0), Decode_Error::Bad_Data},
        {"WOFF2, longer than the file", long_claim, Decode_Error::Truncated},
        {"WOFF2, glyf transform version 1", glyf_v1, Decode_Error::Unsupported},
        {"WOFF2, composite without a box", no_bbox, Decode_Error::Bad_Data},
        {"WOFF2, points missing", no_points, Decode_Error::Truncated},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        pdf::Sfnt_Result r = pdf::woff2_to_sfnt(c.data, {});
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), c.why);
        // The font reader passes the container's reason on.
        pdf::Font_Result f = pdf::tt_parse(c.data);
        ASSERT_FALSE(f);
        EXPECT_EQ(f.error(), c.why);
    }
}

} // namespace
