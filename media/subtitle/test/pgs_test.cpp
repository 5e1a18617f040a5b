// PGS over media/subtitle/pgs.cpp with hand-made segment tables: epochs and composition states,
// objects split over segments, palette updates, crop windows and the composition flags, cue
// timing, the limits, and the run-length codes decoded through a palette.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "media/subtitle/pgs.h"
#include "media/test/media_test.h"

namespace {

using media_test::Bytes_Out;
// Times are in nanoseconds, so 2000 * ms is two seconds.
constexpr int64_t ms = 1000000;

// Builds a segment as a Matroska block holds it: type, two-byte big-endian length, payload, with
// no "PG" head or time. The length field limits a payload to 65,535 bytes, so longer object data
// must be split over several segments.
std::string seg(uint8_t type, const std::string& payload) {
    Bytes_Out o;
    o.u8(type).be16(unsigned(payload.size())).str(payload);
    return o.b;
}

// One entry of a composition's object list. Flag 0x80 adds a crop window and 0x40 marks a forced
// object, which adds no bytes. crop holds x, y, width and height within the object: {1, 1, 2, 1}
// on a 3 x 3 object shows 2 x 1 pixels from column 1, row 1.
struct Comp {
    uint16_t id;
    uint8_t flags = 0;
    uint16_t x = 0, y = 0;
    uint16_t crop[4] = {}; // written when flags has 0x80
};

std::string pcs(uint16_t w, uint16_t h, uint8_t state, uint8_t palette,
                const std::vector<Comp>& objects, int count = -1) {
    // The fixed part is 11 bytes, which is why a payload of 10 serves as a composition that is too
    // short. In the tables below, state 0x80 starts an epoch, 0x40 is an acquisition point and
    // 0x00 a normal set.
    Bytes_Out o;
    o.be16(w).be16(h).u8(0x10).be16(1).u8(state).u8(0).u8(palette);
    // A count of zero or more overrides the real number of entries, so that a header can promise
    // more than follow, such as 3 with only two written.
    o.u8(count < 0 ? unsigned(objects.size()) : unsigned(count));
    for (const Comp& c : objects) {
        // An entry takes 8 bytes and a crop window 8 more. Cutting 8 bytes off a list that ends in
        // a cropped entry therefore removes just its window.
        o.be16(c.id).u8(0).u8(c.flags).be16(c.x).be16(c.y);
        if (c.flags & 0x80) o.be16(c.crop[0]).be16(c.crop[1]).be16(c.crop[2]).be16(c.crop[3]);
    }
    return seg(0x16, o.b);
}

// The fields stand in the order of the segment's bytes, with Cr before Cb. Table rows must keep to
// it, or red and blue differences trade places.
struct Entry {
    uint8_t id, y, cr, cb, a;
};
std::string pds(uint8_t palette, const std::vector<Entry>& entries) {
    // Two bytes of head, then five for each entry. Entries not listed are not written, so a
    // palette segment can change one colour and leave the others of that palette alone.
    Bytes_Out o;
    o.u8(palette).u8(0);
    for (const Entry& e : entries) o.u8(e.id).u8(e.y).u8(e.cr).u8(e.cb).u8(e.a);
    return seg(0x14, o.b);
}

// An object segment: the first carries the size, the others only data.
std::string ods(uint16_t id, uint8_t seq, uint16_t w, uint16_t h, const std::string& rle) {
    // seq 0x80 marks the first segment of an object, 0x40 the last, 0xC0 both at once and 0x00 one
    // in between. Only a first segment has the length and size fields, so w and h are ignored for
    // the others.
    Bytes_Out o;
    o.be16(id).u8(0).u8(seq);
    if (seq & 0x80) {
        // The length counts the data of this segment and the 4 bytes of width and height. For a
        // split object it leaves out what follows: the first of three rows of 6 bytes says 10, and
        // the object is still expected whole.
        const uint32_t len = uint32_t(rle.size() + 4);
        o.u8(len >> 16 & 0xFF).be16(len & 0xFFFF).be16(w).be16(h);
    }
    return seg(0x15, o.str(rle).b);
}
std::string whole(uint16_t id, uint16_t w, uint16_t h, const std::string& rle) {
    return ods(id, 0xC0, w, h, rle);
}
// The end segment is what turns the composition collected so far into a cue; without it no cue
// appears. It has no payload, so it is 3 bytes long and its first 2 make a cut-off header.
std::string end_seg() { return seg(0x80, ""); }
// A segment with the last n bytes of its payload cut off.
std::string without_last(const std::string& segment, size_t n) {
    // The payload starts after the 3 bytes of type and length. seg writes a new length, so the
    // segment itself stays well formed and only its content is short. n may not exceed the
    // payload's size.
    return seg(uint8_t(segment[0]), segment.substr(3, segment.size() - 3 - n));
}

// Palette 0: entry k has its own grey (Y = 16 + 20 k), all opaque.
std::string greys() {
    std::vector<Entry> e;
    // Cr and Cb of 128 are neutral, and the Y values run from 16 to 196 in steps of 20. No two
    // entries share a colour, so pixels() can tell from a rendered colour which entry it came
    // from.
    for (uint8_t k = 0; k < 10; ++k) e.push_back({k, uint8_t(16 + 20 * k), 128, 128, 255});
    return pds(0, e);
}

// A row of one colour, w pixels, then the end of the line.
std::string row(uint8_t colour, unsigned w) {
    // A long run of a colour: 0, then 0xC0 with the upper six bits of the length, the lower eight
    // bits and the colour. Two zeros end the line. row(4, 3) gives 00 C0 03 04 00 00. The length
    // has 14 bits, so w must stay below 16,384.
    Bytes_Out o;
    o.u8(0).u8(0xC0 | (w >> 8)).u8(w & 0xFF).u8(colour).u8(0).u8(0);
    return o.b;
}
std::string fill(uint8_t colour, unsigned w, unsigned h) {
    std::string s;
    for (unsigned i = 0; i < h; ++i) s += row(colour, w);
    return s;
}

struct Model {
    subtitle::Pgs p;
    // A constructor cannot use ASSERT_TRUE, which returns from the function it is in, so a failed
    // init is only reported here.
    Model() { EXPECT_TRUE(subtitle::pgs_init(p, base::heap_allocator())); }
    ~Model() { subtitle::pgs_destroy(p); }
    // State stays in p between calls, so a composition or a half-sent object may continue in the
    // next block. Callers pass temporary strings, whose bytes are gone once the call is over.
    void feed(const std::string& block, int64_t t) {
        subtitle::pgs_segment(p, {reinterpret_cast<const uint8_t*>(block.data()), block.size()}, t);
    }
};

std::string cues(const subtitle::Pgs& p) {
    std::string out;
    // A cue reads START-END in ms, then WxH@X,Y for each picture. The offset into the object
    // follows as +SX,SY only if it is not 0,0, so "2x1@50,60+1,1" is a 2 x 1 window taken from 1,1
    // and shown at 50,60.
    for (const subtitle::Pgs_Cue& c : p.pgs_cues) {
        out += (out.empty() ? "" : " | ") + std::to_string(c.start / ms) + "-" +
               (c.end == subtitle::open_end ? std::string("open") : std::to_string(c.end / ms));
        for (int64_t i = 0; i < c.picture_count; ++i) {
            const subtitle::Pgs_Picture& q = p.pgs_pictures[c.first_picture + i];
            // Four numbers of up to 20 characters, four separators and the final zero make 85
            // bytes at most, so 96 are enough.
            char buf[96];
            std::snprintf(buf, sizeof buf, " %lldx%lld@%lld,%lld", (long long)q.pic_w,
                          (long long)q.pic_h, (long long)q.pic_x, (long long)q.pic_y);
            out += buf;
            if (q.src_x || q.src_y)
                out += "+" + std::to_string(q.src_x) + "," + std::to_string(q.src_y);
        }
    }
    return out;
}

// The pixels of a cue's pictures as palette-0 entry digits ("." untouched), rows joined by "/".
std::string pixels(const subtitle::Pgs& p, int64_t cue) {
    base::Array<subtitle::Caption_Picture> pics;
    // The allocator must be set before render_pictures fills the array; pictures_free gives the
    // pictures back at the end.
    pics.alloc = base::heap_allocator();
    EXPECT_TRUE(subtitle::render_pictures(p, cue, &pics));
    std::string out;
    for (const subtitle::Caption_Picture& q : pics) {
        // Colours are looked up in the copy the cue's first picture refers to, not in the live
        // palette_table, which later segments may have changed. That one copy is used for all
        // pictures of the cue.
        const uint8_t* palette =
            p.palette_copies[p.pgs_pictures[p.pgs_cues[cue].first_picture].palette_index].rgba;
        out += out.empty() ? "" : " ";
        for (int64_t y = 0; y < q.height; ++y) {
            if (y) out += "/";
            for (int64_t x = 0; x < q.width; ++x) {
                const uint8_t* px = q.pixels + (y * q.width + x) * 4;
                // "?" remains when a visible pixel has none of the colours of entries 0 to 9.
                char c = px[3] == 0 ? '.' : '?';
                // The loop does not stop at a match, so the highest entry with the colour wins.
                // Once entry 3 has been given entry 5's grey, pixels coded as 3 match both and
                // print as 5.
                for (int k = 0; k < 10; ++k)
                    if (px[3] && !std::memcmp(px, palette + k * 4, 4)) c = char('0' + k);
                out += c;
            }
        }
    }
    subtitle::pictures_free(pics);
    return out;
}

TEST(SubtitlePgs, PaletteColours) {
    struct Case {
        Entry e;
        uint8_t r, g, b;
    };
    // Worked for the red row: luma 63 gives (63 - 16) * 255 / 219, about 54.7. Cr is 112 above
    // neutral and adds about 200.8 to red, making 255.5. Cb is 26 below and takes blue to just
    // under 0, which is limited to 0.
    static const Case cases[] = {
        {{1, 235, 128, 128, 255}, 255, 255, 255}, // limited-range white
        {{1, 16, 128, 128, 255}, 0, 0, 0},
        {{1, 63, 240, 102, 255}, 255, 1, 0}, // BT.709 red
        {{1, 0, 0, 0, 7}, 0, 77, 0},         // each channel limited to 0..255
        {{1, 255, 255, 255, 7}, 255, 183, 255},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.e.y));
        Model m;
        // A palette segment alone is enough: the table changes at once, with no composition or end
        // segment.
        m.feed(pds(3, {c.e}), 0);
        // A palette takes 1024 bytes, 256 entries of 4. Entry 1 of palette 3 therefore starts at
        // byte 3 * 1024 + 4 = 3076.
        const uint8_t* e = m.p.palette_table + 3 * 1024 + c.e.id * 4;
        EXPECT_EQ(e[0], c.r);
        EXPECT_EQ(e[1], c.g);
        EXPECT_EQ(e[2], c.b);
        EXPECT_EQ(e[3], c.e.a);
        EXPECT_EQ(m.p.palette_table[3 * 1024 + 2 * 4 + 3], 0); // entries not named stay
    }
}

TEST(SubtitlePgs, RunLengthCodes) {
    struct Case {
        const char* what;
        uint16_t w, h;
        std::string rle;
        const char* grid;
    };
    // The strings are built with an explicit length, because the codes contain zero bytes that
    // would otherwise end them. After a zero, the top two bits of the next byte choose the form:
    // 0x83 is 10 in binary and then a length of 3, so 00 83 07 01 gives three pixels of 7 and a
    // single 1. Pixels beyond the width are dropped: a run of 5 in a row of 2 fills it and the 9
    // after it is lost.
    static const Case cases[] = {
        {"single pixels", 3, 1, std::string("\x01\x02\x03\0\0", 5), "123"},
        {"colour 0 counts as a colour", 3, 1, std::string("\0\x03\0\0", 4), "000"},
        {"a long run of colour 0", 5, 1, std::string("\0\x40\x05\0\0", 5), "00000"},
        {"a short run of a colour", 4, 1, std::string("\0\x83\x07\x01\0\0", 6), "7771"},
        {"a long run of a colour", 4, 1, std::string("\0\xC0\x04\x02\0\0", 6), "2222"},
        {"rows", 2, 2, std::string("\x01\x02\0\0\x03\x04\0\0", 8), "12/34"},
        {"a line longer than the object", 2, 2, std::string("\0\x85\x01\x09\0\0\x03\0\0", 9),
         "11/3."},
        {"data that ends early", 3, 2, std::string("\x01", 1), "1../..."},
        {"data that ends inside a code", 3, 1, std::string("\x05\0\xC0", 3), "5.."},
        {"rows past the object's height", 1, 1, std::string("\x01\0\0\x02\0\0", 6), "1"},
        {"a short row leaves the rest", 3, 2, std::string("\x01\0\0\x02\x02\x02\0\0", 8),
         "1../222"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Model m;
        // The composition comes first because its state 0x80 starts an epoch and forgets all
        // objects; an object sent ahead of it would be gone at the end segment.
        m.feed(pcs(100, 100, 0x80, 0, {{7, 0, 10, 20}}) + greys() + whole(7, c.w, c.h, c.rle) +
                   end_seg(),
               1000 * ms);
        // pixels() indexes the cue, so the test must stop here if there is none.
        ASSERT_EQ(m.p.pgs_cues.len, 1);
        EXPECT_EQ(pixels(m.p, 0), c.grid);
    }
}

// Display sets one after another: each row feeds its blocks at their times (ms) and expects
// the cues with their pictures.
TEST(SubtitlePgs, DisplaySets) {
    // Blocks are fed in the order listed, and their times may step backwards, as they do after a
    // seek.
    struct Block {
        std::string bytes;
        int64_t t_ms;
    };
    struct Case {
        const char* what;
        std::vector<Block> blocks;
        const char* cues;
    };
    const std::string obj1 = whole(1, 4, 2, fill(1, 4, 2));
    const std::string obj2 = whole(2, 3, 3, fill(2, 3, 3));
    // A cue stays open until a set with a later time ends it, even if that set shows nothing. A
    // set repeated at a time that already has a cue adds none. Crop windows are cut to the object:
    // {2, 1, 100, 100} on 3 x 3 leaves 1 x 2 from 2,1, and an origin of 10,10 becomes 3,3 with no
    // pixels left.
    static const Case cases[] = {
        {"one object",
         {{pcs(1920, 1080, 0x80, 0, {{1, 0, 100, 200}}) + greys() + obj1 + end_seg(), 2000}},
         "2000-open 4x2@100,200"},
        {"the second object was never defined",
         {{pcs(640, 480, 0x80, 0, {{1, 0, 1, 2}, {9, 0, 3, 4}}) + obj1 + end_seg(), 2000}},
         "2000-open 4x2@1,2"},
        {"a set with no objects ends the cue before and leaves none",
         {{pcs(640, 480, 0x80, 0, {{1, 0, 0, 0}}) + obj1 + end_seg(), 2000},
          {pcs(640, 480, 0x00, 0, {}) + end_seg(), 5000}},
         "2000-5000 4x2@0,0"},
        {"a set whose objects are all missing also only ends",
         {{pcs(640, 480, 0x80, 0, {{1, 0, 0, 0}}) + obj1 + end_seg(), 2000},
          {pcs(640, 480, 0x80, 0, {{1, 0, 0, 0}}) + end_seg(), 4000}},
         "2000-4000 4x2@0,0"},
        {"the same block read again after a seek",
         {{pcs(640, 480, 0x80, 0, {{1, 0, 0, 0}}) + obj1 + end_seg(), 2000},
          {pcs(640, 480, 0x00, 0, {{1, 0, 5, 5}}) + end_seg(), 3000},
          {pcs(640, 480, 0x80, 0, {{1, 0, 0, 0}}) + obj1 + end_seg(), 2000}},
         "2000-3000 4x2@0,0 | 3000-open 4x2@5,5"},
        {"a set arriving before the others is ended by the next",
         {{pcs(640, 480, 0x80, 0, {{1, 0, 0, 0}}) + obj1 + end_seg(), 5000},
          {pcs(640, 480, 0x80, 0, {{1, 0, 9, 9}}) + obj1 + end_seg(), 1000}},
         "1000-5000 4x2@9,9 | 5000-open 4x2@0,0"},
        {"normal and acquisition-point sets keep the epoch's objects",
         {{pcs(640, 480, 0x80, 0, {{1, 0, 0, 0}}) + obj1 + end_seg(), 1000},
          {pcs(640, 480, 0x00, 0, {{1, 0, 1, 1}}) + end_seg(), 2000},
          {pcs(640, 480, 0x40, 0, {{1, 0, 2, 2}}) + end_seg(), 3000}},
         "1000-2000 4x2@0,0 | 2000-3000 4x2@1,1 | 3000-open 4x2@2,2"},
        {"an epoch start forgets every object",
         {{pcs(640, 480, 0x80, 0, {{1, 0, 0, 0}, {2, 0, 10, 0}}) + obj1 + obj2 + end_seg(), 1000},
          {pcs(640, 480, 0x80, 0, {{1, 0, 0, 0}, {2, 0, 10, 0}}) + obj2 + end_seg(), 2000}},
         "1000-2000 4x2@0,0 3x3@10,0 | 2000-open 3x3@10,0"},
        {"an object redefined keeps its id",
         {{pcs(640, 480, 0x80, 0, {{1, 0, 0, 0}}) + obj1 + whole(1, 2, 2, fill(3, 2, 2)) +
               end_seg(),
           1000}},
         "1000-open 2x2@0,0"},
        {"an object split over three segments",
         {{pcs(640, 480, 0x80, 0, {{5, 0, 0, 0}}) + ods(5, 0x80, 3, 3, row(4, 3)) +
               ods(5, 0x00, 0, 0, row(4, 3)) + ods(6, 0x00, 0, 0, row(9, 3)) +
               ods(5, 0x40, 0, 0, row(4, 3)) + end_seg(),
           1000}},
         "1000-open 3x3@0,0"},
        {"segments of an object across blocks",
         {{pcs(640, 480, 0x80, 0, {{5, 0, 0, 0}}) + ods(5, 0x80, 3, 2, row(4, 3)), 1000},
          {ods(5, 0x40, 0, 0, row(4, 3)) + end_seg(), 1000}},
         "1000-open 3x2@0,0"},
        {"a continuation without its first segment is passed over",
         {{pcs(640, 480, 0x80, 0, {{5, 0, 0, 0}}) + ods(5, 0x40, 0, 0, row(4, 3)) + end_seg(),
           1000}},
         ""},
        {"a crop window (0x80)",
         {{pcs(640, 480, 0x80, 0, {{2, 0x80, 50, 60, {1, 1, 2, 1}}}) + obj2 + end_seg(), 1000}},
         "1000-open 2x1@50,60+1,1"},
        {"a crop window larger than the object is cut to it",
         {{pcs(640, 480, 0x80, 0, {{2, 0x80, 0, 0, {2, 1, 100, 100}}}) + obj2 + end_seg(), 1000}},
         "1000-open 1x2@0,0+2,1"},
        {"a crop origin outside the object shows nothing of it",
         {{pcs(640, 480, 0x80, 0, {{2, 0x80, 0, 0, {10, 10, 5, 5}}}) + obj2 + end_seg(), 1000}},
         "1000-open 0x0@0,0+3,3"},
        {"a forced object (0x40) carries no crop window",
         {{pcs(640, 480, 0x80, 0, {{1, 0x40, 7, 8}, {2, 0, 30, 40}}) + obj1 + obj2 + end_seg(),
           1000}},
         "1000-open 4x2@7,8 3x3@30,40"},
        {"forced and cropped",
         {{pcs(640, 480, 0x80, 0, {{2, 0xC0, 7, 8, {0, 1, 3, 2}}, {1, 0, 30, 40}}) + obj1 + obj2 +
               end_seg(),
           1000}},
         "1000-open 3x2@7,8+0,1 4x2@30,40"},
        {"a composition entry that does not fit ends the list",
         {{pcs(640, 480, 0x80, 0, {{1, 0, 0, 0}, {2, 0, 1, 1}}, 3) + obj1 + obj2 + end_seg(),
           1000}},
         "1000-open 4x2@0,0 3x3@1,1"},
        {"a cropped entry without its window ends the list",
         {{without_last(pcs(640, 480, 0x80, 0, {{1, 0, 0, 0}, {2, 0x80, 1, 1, {0, 0, 1, 1}}}), 8) +
               obj1 + obj2 + end_seg(),
           1000}},
         "1000-open 4x2@0,0"},
        {"no end segment, no cue", {{pcs(640, 480, 0x80, 0, {{1, 0, 0, 0}}) + obj1, 1000}}, ""},
        {"an end without a composition", {{end_seg() + obj1 + end_seg(), 1000}}, ""},
        {"a truncated segment ends the block",
         {{pcs(640, 480, 0x80, 0, {{1, 0, 0, 0}}) + obj1 + end_seg().substr(0, 2), 1000}},
         ""},
        {"short payloads are passed over",
         {{seg(0x16, std::string(10, '\0')) + seg(0x14, std::string(6, '\0')) +
               seg(0x15, std::string(3, '\0')) + seg(0x15, std::string("\0\x01\0\x80xxxxxx", 10)) +
               pcs(640, 480, 0x80, 0, {{1, 0, 0, 0}}) + obj1 + end_seg(),
           1000}},
         "1000-open 4x2@0,0"},
        {"windows and unknown segments are passed over",
         {{pcs(640, 480, 0x80, 0, {{1, 0, 0, 0}}) + seg(0x17, "window") + seg(0x42, "x") + obj1 +
               end_seg(),
           1000}},
         "1000-open 4x2@0,0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Model m;
        for (const Block& b : c.blocks) m.feed(b.bytes, b.t_ms * ms);
        // Compared after the last block, because a later block can still change the end of an
        // earlier cue.
        EXPECT_EQ(cues(m.p), c.cues);
    }
}

TEST(SubtitlePgs, CroppedPixels) {
    Model m;
    // 4 x 3: rows 1234 / 5678 / 902 and one untouched pixel
    std::string rle = std::string("\x01\x02\x03\x04\0\0\x05\x06\x07\x08\0\0\x09", 13) +
                      std::string("\0\x01\x02\0\0", 5);
    // The window starts at column 1, row 1 and is 2 x 2. It takes 6 and 7 from the row 5678, then
    // 0 and 2 from the row 902, so the untouched fourth pixel of that row stays outside.
    m.feed(pcs(640, 480, 0x80, 0, {{3, 0x80, 0, 0, {1, 1, 2, 2}}}) + greys() + whole(3, 4, 3, rle) +
               end_seg(),
           0);
    ASSERT_EQ(m.p.pgs_cues.len, 1);
    EXPECT_EQ(pixels(m.p, 0), "67/02");
}

TEST(SubtitlePgs, PaletteUpdatesKeepEarlierCues) {
    Model m;
    m.feed(pcs(640, 480, 0x80, 0, {{1, 0, 0, 0}}) + greys() + whole(1, 2, 1, "\x03\x03\0\0") +
               end_seg(),
           1000 * ms);
    // A palette update only: entry 3 becomes entry 5's grey.
    m.feed(pcs(640, 480, 0x00, 0, {{1, 0, 0, 0}}) + pds(0, {{3, 16 + 100, 128, 128, 255}}) +
               end_seg(),
           2000 * ms);
    ASSERT_EQ(m.p.pgs_cues.len, 2);
    // The object is the same for both cues and its pixels are coded as 3. Cue 0 keeps the palette
    // it was shown with, while cue 1 gets the changed one, which pixels() reads as 5.
    EXPECT_EQ(pixels(m.p, 0), "33");
    EXPECT_EQ(pixels(m.p, 1), "55");
    // Another palette id for the second object's set.
    m.feed(pcs(640, 480, 0x00, 1, {{1, 0, 0, 0}}) + pds(1, {{3, 16, 128, 128, 255}}) + end_seg(),
           3000 * ms);
    ASSERT_EQ(m.p.pgs_cues.len, 3);
    base::Array<subtitle::Caption_Picture> pics;
    pics.alloc = base::heap_allocator();
    ASSERT_TRUE(subtitle::render_pictures(m.p, 2, &pics));
    ASSERT_EQ(pics.len, 1);
    // Palette 1 defines entry 3 as Y 16 with neutral Cr and Cb, which is opaque black: two pixels
    // of 0, 0, 0, 255.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(pics[0].pixels), 8),
              std::string("\0\0\0\xFF\0\0\0\xFF", 8));
    subtitle::pictures_free(pics);
    EXPECT_EQ(m.p.screen_width, 640);
    EXPECT_EQ(m.p.screen_height, 480);
}

// How many palette copies the display sets keep: one per set that shows something with a
// palette unlike the set before's; none for sets that show nothing.
TEST(SubtitlePgs, PaletteCopies) {
    const std::string obj = whole(1, 2, 1, "\x03\x03\0\0");
    const std::string first = pcs(640, 480, 0x80, 0, {{1, 0, 0, 0}}) + greys() + obj + end_seg();
    const std::string again = pcs(640, 480, 0x00, 0, {{1, 0, 0, 0}}) + end_seg();
    const std::string missing = pcs(640, 480, 0x00, 0, {{9, 0, 0, 0}}) + end_seg();
    const std::string clear = pcs(640, 480, 0x00, 0, {}) + end_seg();
    // Only entry 3 is sent; the other greys of palette 0 stay from the first set. Its new Y of 116
    // is the grey of entry 5, so a set shown with it reads "55".
    const std::string recolour =
        pcs(640, 480, 0x00, 0, {{1, 0, 0, 0}}) + pds(0, {{3, 16 + 100, 128, 128, 255}}) + end_seg();
    // Palette 1 gets a single visible entry, so only entry 3 can match there and the cue reads
    // "33" although its pixels are black.
    const std::string other_id =
        pcs(640, 480, 0x00, 1, {{1, 0, 0, 0}}) + pds(1, {{3, 16, 128, 128, 255}}) + end_seg();
    struct Case {
        const char* what;
        std::vector<std::string> sets; // one a second
        // The two numbers differ because neighbouring cues with equal palettes share a copy:
        // first, again, recolour, again makes 4 cues but 2 copies.
        int64_t cues, copies;
        const char* last_pixels;
    };
    // In the row that returns to the old colours, Y 76 is 16 + 20 * 3, the first grey of entry 3.
    // The palette then equals the first copy but not the latest one, so a third copy is made.
    const Case cases[] = {
        {"the same palette shown again", {first, again, again, again}, 4, 1, "33"},
        {"sets that show nothing keep none", {first, missing, clear, missing}, 1, 1, "33"},
        {"a palette update", {first, again, recolour, again}, 4, 2, "55"},
        {"an update then the old colours again (only the last copy is shared)",
         {first, recolour,
          pcs(640, 480, 0x00, 0, {{1, 0, 0, 0}}) + pds(0, {{3, 76, 128, 128, 255}}) + end_seg()},
         3,
         3,
         "33"},
        {"another palette id", {first, other_id}, 2, 2, "33"},
        {"a set that shows nothing between equal palettes", {first, missing, again}, 2, 1, "33"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Model m;
        for (size_t i = 0; i < c.sets.size(); ++i) m.feed(c.sets[i], int64_t(i + 1) * 1000 * ms);
        ASSERT_EQ(m.p.pgs_cues.len, c.cues);
        EXPECT_EQ(m.p.palette_copies.len, c.copies);
        // The first cue must read the same in each row, whatever the later sets did to the live
        // palette.
        EXPECT_EQ(pixels(m.p, 0), "33");
        EXPECT_EQ(pixels(m.p, c.cues - 1), c.last_pixels);
    }
}

TEST(SubtitlePgs, ActiveCue) {
    Model m;
    const std::string obj = whole(1, 1, 1, "\x01\0\0");
    // Gives cue 0 at 2000-5000 ms. The empty set at 5000 ends it without adding a cue, so the set
    // at 7000 is cue 1 and stays open.
    m.feed(pcs(640, 480, 0x80, 0, {{1, 0, 0, 0}}) + obj + end_seg(), 2000 * ms);
    m.feed(pcs(640, 480, 0x00, 0, {}) + end_seg(), 5000 * ms);
    // State 0x80 begins a new epoch, so the object has to be sent again.
    m.feed(pcs(640, 480, 0x80, 0, {{1, 0, 0, 0}}) + obj + end_seg(), 7000 * ms);
    struct Case {
        int64_t t_ms, cue;
    };
    // -1 means that nothing is shown. The start belongs to the cue and the end does not: 2000
    // gives cue 0 and 5000 gives none.
    static const Case cases[] = {{0, -1},    {1999, -1}, {2000, 0}, {4999, 0},
                                 {5000, -1}, {6000, -1}, {7000, 1}, {100000000, 1}};
    for (const Case& c : cases) EXPECT_EQ(subtitle::pgs_active(m.p, c.t_ms * ms), c.cue) << c.t_ms;
}

TEST(SubtitlePgs, Limits) {
    struct Case {
        const char* what;
        uint16_t w, h;
        size_t data;
        bool kept;
    };
    // 4096 x 4096 from 1024 bytes is 16,384 pixels a byte and is kept; 200 x 100 from 1 byte is
    // 20,000 and is not, but from 2 bytes it is. The 5000 x 5000 object needs only 12,500 a byte,
    // so it is refused for its size alone.
    static const Case cases[] = {
        {"5000 x 5000 pixels", 5000, 5000, 2000, false},
        {"4096 x 4096 pixels", 4096, 4096, 1024, true},
        {"more pixels than the data could cover", 200, 100, 1, false},
        {"as many as it could cover", 200, 100, 2, true},
        {"no width", 0, 10, 100, false},
        {"no height", 10, 0, 100, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Model m;
        m.feed(pcs(640, 480, 0x80, 0, {{1, 0, 0, 0}}) +
                   whole(1, c.w, c.h, std::string(c.data, '\x01')) + end_seg(),
               0);
        // A refused object counts as missing, and a set without any object to show makes no cue.
        EXPECT_EQ(m.p.pgs_cues.len, c.kept ? 1 : 0);
    }
}

// Two objects of 4096 x 4096 pixels: a display set shows 16,777,216 pixels at most.
TEST(SubtitlePgs, PixelsShownPerDisplaySet) {
    Model m;
    m.feed(pcs(640, 480, 0x80, 0, {{1, 0, 0, 0}, {2, 0, 0, 0}, {3, 0, 0, 0}}) +
               whole(1, 4096, 4096, std::string(1024, '\x01')) +
               whole(2, 4096, 4096, std::string(1024, '\x01')) + whole(3, 1, 1, "\x01") + end_seg(),
           0);
    ASSERT_EQ(m.p.pgs_cues.len, 1);
    // The first object already uses up the whole allowance, 4096 * 4096 = 16,777,216, so neither
    // the second nor the single pixel of the third is added.
    EXPECT_EQ(m.p.pgs_cues[0].picture_count, 1);
}

// An object coming in segments past 64 MiB is dropped; one just within is kept.
TEST(SubtitlePgs, ObjectInTransitLimit) {
    for (bool over : {false, true}) {
        SCOPED_TRACE(over);
        Model m;
        m.feed(pcs(640, 480, 0x80, 0, {{1, 0, 0, 0}}), 0);
        // The limit itself must pass and one byte more must fail.
        const int64_t total = subtitle::max_object_transit + (over ? 1 : 0);
        // 60,000 bytes fit the two-byte length of a segment with room for the object's head.
        const std::string chunk(60000, '\x01');
        // Carries only the size, no data, so sent starts at 0 and the chunks alone make up the
        // total.
        m.feed(ods(1, 0x80, 100, 100, ""), 0);
        int64_t sent = 0;
        // Stops while 1 to 60,000 bytes remain, so the last segment is never empty. For 67,108,864
        // bytes that is 1,118 chunks and a rest of 28,864.
        while (total - sent > int64_t(chunk.size())) {
            m.feed(ods(1, 0x00, 0, 0, chunk), 0);
            sent += int64_t(chunk.size());
        }
        m.feed(ods(1, 0x40, 0, 0, chunk.substr(0, size_t(total - sent))) + end_seg(), 0);
        EXPECT_EQ(m.p.pgs_cues.len, over ? 0 : 1);
        // Nothing may stay in transit either way: a finished object has left the buffer, and a
        // dropped one must not keep its memory.
        EXPECT_EQ(m.p.pending_data.len, 0);
    }
}

TEST(SubtitlePgs, SixtyFourCompositionObjects) {
    Model m;
    std::vector<Comp> objects;
    // 70 entries switch between two objects of one pixel, so neither missing objects nor the pixel
    // allowance can lower the count; only the limit of 64 entries does.
    for (uint16_t i = 0; i < 70; ++i) objects.push_back({uint16_t(i % 2), 0, i, 0});
    m.feed(pcs(640, 480, 0x80, 0, objects) + whole(0, 1, 1, "\x01") + whole(1, 1, 1, "\x02") +
               end_seg(),
           0);
    ASSERT_EQ(m.p.pgs_cues.len, 1);
    EXPECT_EQ(m.p.pgs_cues[0].picture_count, 64);
}

} // namespace
