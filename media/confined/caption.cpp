// The caption encoding both ways. The writer puts every field byte by byte; the reader checks
// the head's counts against the bytes left before it allocates, then every run and line
// against the text and runs, then each picture against the bytes left, and needs the data to
// end exactly after the last picture. Entry points in media/confined/caption.h; covered by
// media/confined/test/answers_test.cpp and media/confined/test/answer_fuzz.cpp.
#include "media/confined/caption.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "base/bytes.h"
#include "base/reader.h"

namespace confined {

namespace {

using video::Caption;
using video::Caption_Line;
using video::Caption_Picture;
using video::Look;
using video::Text_Run;

// Appends, so the order of the calls is the layout: caption_encode's head is eight of these
// fields, 8 × 8 = 64 bytes, which is caption_head_bytes.
void put64(std::vector<uint8_t>& out, uint64_t v) {
    uint8_t b[8];
    base::store_le64(b, v);
    out.insert(out.end(), b, b + 8);
}
// Widens the float's 32 bits to a 64-bit field to keep the head uniform. Being little-endian, the
// bits land in the first four bytes, where caption_decode reads them with get_float; the upper
// four are zero and ignored.
void put_float64(std::vector<uint8_t>& out, float f) {
    uint32_t bits;
    std::memcpy(&bits, &f, 4);
    put64(out, bits);
}
void put_float(uint8_t* p, float f) {
    uint32_t bits;
    std::memcpy(&bits, &f, 4);
    base::store_le32(p, bits);
}
float get_float(const uint8_t* p) {
    const uint32_t bits = base::load_le32(p);
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}
// NaN needs its own test because it compares false with everything; the infinities fall to the
// magnitude test.
float sane(float f) { return std::isnan(f) || std::fabs(f) >= 1e7f ? 0.0f : f; }

// Where each float of a line record lies, in the order of the Look's fields.
constexpr int kLook_Floats[8] = {20, 24, 28, 32, 36, 40, 56, 60};
// Gives put_line and get_line one shared mapping, so entry i here must stay paired with
// kLook_Floats[i]: i = 6 is the outline, at byte 56. The offsets jump from 40 to 56 because the
// three colours fill 44 to 55. i must be 0 to 7.
float* look_float(Look& l, int i) {
    float* fields[8] = {&l.pos_x,    &l.pos_y,     &l.margin_l, &l.margin_r,
                        &l.margin_v, &l.font_size, &l.outline,  &l.shadow};
    return fields[i];
}

void put_line(std::vector<uint8_t>& out, const Caption_Line& line) {
    // Zeroed because the fields leave gaps: byte 19 and bytes 67 to 71 are never written, and
    // would otherwise carry stray stack contents into the output.
    uint8_t r[line_record_bytes] = {};
    // A copy, since look_float hands out a mutable reference and the line is const.
    Look l = line.look;
    base::store_le64(r, uint64_t(line.first_run));
    base::store_le64(r + 8, uint64_t(line.run_count));
    r[16] = l.styled;
    r[17] = l.alignment;
    r[18] = l.has_position;
    for (int i = 0; i < 8; ++i) put_float(r + kLook_Floats[i], *look_float(l, i));
    std::memcpy(r + 44, l.primary, 4);
    std::memcpy(r + 48, l.outline_colour, 4);
    std::memcpy(r + 52, l.back_colour, 4);
    r[64] = l.opaque_box;
    r[65] = l.bold;
    r[66] = l.italic;
    out.insert(out.end(), r, r + line_record_bytes);
}

// Needs a full line record at r. The run range is passed on as read; caption_decode checks it,
// since only it knows how many runs there are.
Caption_Line get_line(const uint8_t* r) {
    Caption_Line line;
    line.first_run = int64_t(base::load_le64(r));
    line.run_count = int64_t(base::load_le64(r + 8));
    Look& l = line.look;
    l.styled = r[16] != 0;
    l.alignment = r[17] >= 10 ? 2 : r[17];
    l.has_position = r[18] != 0;
    for (int i = 0; i < 8; ++i) *look_float(l, i) = sane(get_float(r + kLook_Floats[i]));
    std::memcpy(l.primary, r + 44, 4);
    std::memcpy(l.outline_colour, r + 48, 4);
    std::memcpy(l.back_colour, r + 52, 4);
    l.opaque_box = r[64] != 0;
    l.bold = r[65] != 0;
    l.italic = r[66] != 0;
    return line;
}

// Bytes of the data at the reader's cursor, advancing it; null when there are not n left.
const uint8_t* take(base::Byte_Reader& r, uint64_t n) {
    // The pointer returned looks into the caller's bytes without copying, and the cursor stays put
    // on failure.
    if (!base::reader_has(r, size_t(n))) return nullptr;
    const uint8_t* p = r.data + r.pos;
    r.pos += size_t(n);
    return p;
}

} // namespace

std::vector<uint8_t> caption_encode(const Caption& c) {
    std::vector<uint8_t> out;
    put64(out, uint64_t(c.text.len));
    put64(out, uint64_t(c.runs.len));
    put64(out, uint64_t(c.lines.len));
    put64(out, uint64_t(c.pictures.len));
    put64(out, uint64_t(c.picture_width));
    put64(out, uint64_t(c.picture_height));
    put_float64(out, c.play_res_x);
    put_float64(out, c.play_res_y);
    out.insert(out.end(), c.text.begin(), c.text.end());
    for (const Text_Run& run : c.runs) {
        // Needs no zeroing: two 8-byte numbers, four flags and a 4-byte colour fill all 24 bytes.
        uint8_t r[run_record_bytes];
        base::store_le64(r, uint64_t(run.text_offset));
        base::store_le64(r + 8, uint64_t(run.text_len));
        r[16] = run.bold;
        r[17] = run.italic;
        r[18] = run.underline;
        r[19] = run.has_colour;
        std::memcpy(r + 20, run.colour, 4);
        out.insert(out.end(), r, r + run_record_bytes);
    }
    for (const Caption_Line& line : c.lines) put_line(out, line);
    for (const Caption_Picture& p : c.pictures) {
        put64(out, uint64_t(p.x));
        put64(out, uint64_t(p.y));
        put64(out, uint64_t(p.width));
        put64(out, uint64_t(p.height));
        // Rows are packed with no padding, four bytes a pixel: a 3 by 2 picture adds 24 bytes.
        if (p.pixels) out.insert(out.end(), p.pixels, p.pixels + p.width * p.height * 4);
    }
    return out;
}

// Builds into a local caption and hands it to *out only once everything has passed. After the
// head, each failure clears ok, which stops the later loops and leads to the one cleanup at the
// end.
bool caption_decode(std::span<const uint8_t> bytes, Caption* out) {
    video::caption_free(*out);
    base::Byte_Reader r = base::byte_reader(bytes);
    const uint8_t* head = take(r, caption_head_bytes);
    if (!head) return false;
    const int64_t text_len = int64_t(base::load_le64(head));
    const int64_t run_count = int64_t(base::load_le64(head + 8));
    const int64_t line_count = int64_t(base::load_le64(head + 16));
    const int64_t picture_count = int64_t(base::load_le64(head + 24));
    // What follows the head. Each count is held to this before it is multiplied, so the products
    // cannot overflow. With 200 left, 10 of text, 2 runs and 1 line: 48 fits in 190, 72 fits in
    // 142, and 70 remain for pictures.
    const int64_t left = int64_t(base::reader_left(r));
    // Counts first, against the bytes there, before anything is allocated for them.
    if (text_len < 0 || run_count < 0 || line_count < 0 || picture_count < 0 ||
        picture_count > max_caption_pictures || text_len > left || run_count > left ||
        line_count > left || run_count * run_record_bytes > left - text_len ||
        line_count * line_record_bytes > left - text_len - run_count * run_record_bytes)
        return false;
    Caption c;
    // A stored value with its top bit set turns negative in the cast and so clamps to 0.
    c.picture_width = std::clamp<int64_t>(int64_t(base::load_le64(head + 32)), 0, max_caption_area);
    c.picture_height =
        std::clamp<int64_t>(int64_t(base::load_le64(head + 40)), 0, max_caption_area);
    c.play_res_x = sane(get_float(head + 48));
    c.play_res_y = sane(get_float(head + 56));
    const base::Allocator heap = base::heap_allocator();
    c.text.alloc = heap;
    c.runs.alloc = heap;
    c.lines.alloc = heap;
    c.pictures.alloc = heap;
    // The head check already proved the text is there, so this take cannot return null.
    bool ok = base::array_append(c.text, take(r, uint64_t(text_len)), text_len) &&
              base::array_reserve(c.runs, run_count) && base::array_reserve(c.lines, line_count);
    for (int64_t i = 0; ok && i < run_count; ++i) {
        // No null test is needed: the head check covered all the run records, and the line records
        // below likewise.
        const uint8_t* p = take(r, run_record_bytes);
        Text_Run run;
        run.text_offset = int64_t(base::load_le64(p));
        run.text_len = int64_t(base::load_le64(p + 8));
        run.bold = p[16] != 0;
        run.italic = p[17] != 0;
        run.underline = p[18] != 0;
        run.has_colour = p[19] != 0;
        std::memcpy(run.colour, p + 20, 4);
        // Compares by subtraction because offset plus length could overflow. With 10 bytes of
        // text, offset 8 and length 3 fails (3 > 2), while offset 10 and length 0 passes.
        ok = run.text_offset >= 0 && run.text_len >= 0 && run.text_offset <= text_len &&
             run.text_len <= text_len - run.text_offset && base::array_push(c.runs, run);
    }
    for (int64_t i = 0; ok && i < line_count; ++i) {
        const Caption_Line line = get_line(take(r, line_record_bytes));
        ok = line.first_run >= 0 && line.run_count >= 0 && line.first_run <= run_count &&
             line.run_count <= run_count - line.first_run && base::array_push(c.lines, line);
    }
    for (int64_t i = 0; ok && i < picture_count; ++i) {
        // Tested here because the head check bounds only the number of pictures, not their bytes.
        const uint8_t* p = take(r, 32);
        if (!p) {
            ok = false;
            break;
        }
        Caption_Picture pic;
        pic.x = int64_t(base::load_le64(p));
        pic.y = int64_t(base::load_le64(p + 8));
        pic.width = int64_t(base::load_le64(p + 16));
        pic.height = int64_t(base::load_le64(p + 24));
        // Must precede the size below: at the largest sides, 16384 × 16384 × 4 is 2^30, well
        // inside 64 bits.
        ok = pic.x >= -max_caption_picture_offset && pic.x <= max_caption_picture_offset &&
             pic.y >= -max_caption_picture_offset && pic.y <= max_caption_picture_offset &&
             pic.width >= 1 && pic.width <= max_caption_picture_side && pic.height >= 1 &&
             pic.height <= max_caption_picture_side;
        const uint64_t n = ok ? uint64_t(pic.width * pic.height * 4) : 0;
        // Taken before allocating, so a picture claiming more pixels than the data holds costs no
        // memory.
        const uint8_t* px = ok ? take(r, n) : nullptr;
        ok = px && (pic.pixels = static_cast<uint8_t*>(base::mem_alloc(heap, size_t(n))));
        if (!ok) break;
        std::memcpy(pic.pixels, px, size_t(n));
        // The list owns the pixels only once the push succeeds; until then the caption_free below
        // would not reach them, so a failed push frees them here.
        if (!(ok = base::array_push(c.pictures, pic))) base::mem_free(heap, pic.pixels, size_t(n));
    }
    // Leftover bytes are refused too, even when every record was valid.
    if (!ok || !base::reader_done(r)) {
        video::caption_free(c);
        return false;
    }
    *out = c;
    return true;
}

} // namespace confined
