// Fuzzes the PGS model with a .sup stream: each "PG" head's segment joins the block of the
// segments before it that share its time, as a Matroska block holds a display set. Then every
// cue is rendered, its pictures checked against the model's pools, and the cue of a few times
// asked for. Seeds: streams written by media/subtitle/test/make_sup.py
// (media/subtitle/test/fuzz/subtitle_pgs_fuzz/).
#include <cstdint>
#include <vector>

#include "media/subtitle/pgs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t n) {
    subtitle::Pgs p;
    if (!subtitle::pgs_init(p, base::heap_allocator())) return 0;
    std::vector<uint8_t> block;
    int64_t block_time = -1;
    for (size_t at = 0; at + 13 <= n;) {
        const int64_t time =
            (int64_t(data[at + 2]) << 24 | data[at + 3] << 16 | data[at + 4] << 8 | data[at + 5]) *
            100000 / 9;
        const size_t size = size_t(data[at + 11]) << 8 | data[at + 12];
        const size_t take = at + 13 + size <= n ? 3 + size : n - at - 10;
        if (time != block_time && !block.empty()) {
            subtitle::pgs_segment(p, block, block_time);
            block.clear();
        }
        block_time = time;
        block.insert(block.end(), data + at + 10, data + at + 10 + take);
        at += 10 + take;
    }
    if (!block.empty()) subtitle::pgs_segment(p, block, block_time);
    for (int64_t i = 0; i < p.pgs_cues.len; ++i) {
        const subtitle::Pgs_Cue& c = p.pgs_cues[i];
        if (c.end < c.start || c.picture_count < 1 ||
            c.first_picture + c.picture_count > p.pgs_pictures.len ||
            (i > 0 && p.pgs_cues[i - 1].end > c.start))
            __builtin_trap();
        for (int64_t k = 0; k < c.picture_count; ++k) {
            const subtitle::Pgs_Picture& q = p.pgs_pictures[c.first_picture + k];
            if (q.data_offset + q.data_length > p.object_data.len ||
                q.src_x + q.pic_w > q.object_w || q.src_y + q.pic_h > q.object_h ||
                q.palette_index >= p.palette_copies.len)
                __builtin_trap();
        }
        base::Array<subtitle::Caption_Picture> pictures;
        pictures.alloc = base::heap_allocator();
        if (subtitle::render_pictures(p, i, &pictures) && pictures.len > c.picture_count)
            __builtin_trap();
        subtitle::pictures_free(pictures);
        const int64_t shown = subtitle::pgs_active(p, c.start);
        if ((shown < 0 && c.end > c.start) ||
            (shown >= 0 && (p.pgs_cues[shown].start > c.start || p.pgs_cues[shown].end <= c.start)))
            __builtin_trap();
    }
    subtitle::pgs_destroy(p);
    return 0;
}
