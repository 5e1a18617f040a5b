// Lossy (VP8 key frame) images: the frame tag, start code and size checked with the picture
// decoders' errors, then the frame decoded by the VP8 decoder's own steps (media/vp8) into one
// picture slot, loop-filtered a macroblock row behind, its rows handed over as soon as they are
// final and its planes handed over at the end. Entry points: decode_lossy, lossy_image_destroy.
// Covered by image/webp/test/webp_test.cpp.
#include "base/bytes.h"
#include "image/webp/webp.h"
#include "media/vp8/steps.h"

namespace image {
namespace {

using base::Decode_Error;

struct Lossy_Decode {
    vp8::Decoder d;
    const Lossy_Rows* out = nullptr;
    Lossy_Image view; // the planes as decoding goes, owning nothing
    int64_t handed = 0;
    bool filtered = false;

    void hand_over(int64_t upto) {
        if (upto > view.height) upto = view.height;
        if (!out->rows || upto <= handed) return;
        out->rows(out->ctx, view, handed, upto);
        handed = upto;
    }
};

// Row `row` is reconstructed. Filtering macroblock row k changes the bottom three luma and chroma
// lines of row k - 1, and the luma lines' upsampling reads the chroma line below theirs: so once
// row k is filtered, the luma lines above 16 k + 8 are final.
void row_done(void* ctx, int64_t row) {
    Lossy_Decode& s = *static_cast<Lossy_Decode*>(ctx);
    if (!s.filtered) {
        s.hand_over(16 * row + 8);
    } else if (row > 0) {
        // Row k - 1 is filtered once row k is decoded: prediction reads only unfiltered pixels.
        vp8::filter_row(s.d, s.d.pictures[s.d.current], row - 1);
        s.hand_over(16 * (row - 1) + 8);
    }
}

} // namespace

base::Result<Lossy_Image, base::Decode_Error> decode_lossy(std::span<const uint8_t> payload,
                                                           const base::Allocator& alloc) {
    return decode_lossy(payload, alloc, Lossy_Rows());
}

base::Result<Lossy_Image, base::Decode_Error> decode_lossy(std::span<const uint8_t> payload,
                                                           const base::Allocator& alloc,
                                                           const Lossy_Rows& out) {
    const uint8_t* data = payload.data();
    const int64_t n = int64_t(payload.size());
    if (n < 10) return base::decode_fail(Decode_Error::Truncated);
    const uint32_t tag = base::load_le24(data);
    if (tag & 1) return base::decode_fail(Decode_Error::Unsupported); // not a key frame
    const int64_t first_size = (tag >> 5) & 0x7FFFF;
    if (data[3] != 0x9D || data[4] != 0x01 || data[5] != 0x2A)
        return base::decode_fail(Decode_Error::Bad_Data);
    // The top two bits of each side are a scale for display, not part of the size.
    const int64_t width = base::load_le16(data + 6) & 0x3FFF;
    const int64_t height = base::load_le16(data + 8) & 0x3FFF;
    if (!picture_size_ok(width, height))
        return base::decode_fail(picture_size_error(width, height));
    if (first_size == 0) return base::decode_fail(Decode_Error::Bad_Data);
    if (first_size > n - 10) return base::decode_fail(Decode_Error::Truncated);

    Lossy_Decode s;
    vp8::Decoder& d = s.d;
    vp8::init(d, alloc);
    d.worker_allowed = false;
    d.watch_encoders = true;
    auto fail = [&](Decode_Error e) {
        vp8::destroy(d);
        return base::decode_fail(e);
    };
    if (!vp8::resize_frame(d, width, height)) return fail(Decode_Error::No_Memory);
    d.key_frame = true;
    d.current = vp8::picture_acquire(d);
    if (d.current < 0) return fail(Decode_Error::No_Memory);
    vp8::key_frame_reset(d);
    vp8::bool_init(d.first_partition, data + 10, first_size);
    vp8::Refresh refresh;
    if (!vp8::parse_header(d, data + 10, n - 10, first_size, refresh))
        return fail(Decode_Error::Truncated);

    const vp8::Picture& pic = d.pictures[d.current];
    s.out = &out;
    s.view.width = width;
    s.view.height = height;
    s.view.y_stride = pic.y.stride;
    s.view.uv_stride = pic.u.stride;
    s.view.y = pic.y.at(0, 0);
    s.view.u = pic.u.at(0, 0);
    s.view.v = pic.v.at(0, 0);
    // A frame whose filter level is 0 is not filtered at all, whatever its segments and deltas
    // would make of the level of a macroblock.
    s.filtered = d.filter_level != 0;
    if (s.filtered) vp8::filter_levels_compute(d);
    d.row_hook = {row_done, &s};
    vp8::decode_mb_rows(d);
    if (s.filtered) vp8::filter_row(d, pic, d.mb_rows - 1);
    s.hand_over(height);

    // The planes are handed over where they lie, past their borders.
    Lossy_Image img = s.view;
    img.beyond_encoders =
        (d.segmentation_enabled && !d.segment_data_sent) || d.first_partition.beyond;
    for (int64_t i = 0; i < d.partition_count; ++i)
        img.beyond_encoders |= d.token_partitions[i].beyond;
    vp8::Picture& owned = d.pictures[d.current];
    vp8::Plane* planes[3] = {&owned.y, &owned.u, &owned.v};
    for (int i = 0; i < 3; ++i) {
        base::Array<uint8_t>& a = img.owned[i];
        a.data = planes[i]->bytes;
        a.len = a.cap = planes[i]->size;
        a.alloc = alloc;
        *planes[i] = vp8::Plane();
    }
    vp8::destroy(d);
    return img;
}

void lossy_image_destroy(Lossy_Image& img) {
    for (base::Array<uint8_t>& a : img.owned) base::array_free(a);
    img = Lossy_Image();
}

} // namespace image
