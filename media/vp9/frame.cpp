// Picture buffers and references: ten buffers named by eight slots, acquiring one for a frame
// (reusing its planes when the superblock grid and subsampling match), counting the slots that
// name each buffer, checking and scaling the three references of an inter frame, and describing
// a buffer to the caller. Covered by test/vp9_test.cpp.
#include <cstring>

#include "media/vp9/internal.h"

namespace vp9 {

namespace {

// Every plane keeps a 32-sample border around its superblock-aligned picture area.
constexpr int64_t border = 32;

} // namespace

// Drops whatever p held without freeing it, so picture_free has to come first. On failure p stays
// empty, which lets picture_free skip it. A 64 by 64 area gets a stride of 128, a size of 16384
// bytes and an origin of 32 * 128 + 32 = 4128, the offset of the first picture sample.
bool plane_make(Vp9_Decoder& d, Plane& p, int64_t alloc_width, int64_t alloc_height) {
    p = Plane{};
    int64_t stride = alloc_width + 2 * border;
    int64_t size = stride * (alloc_height + 2 * border);
    auto* data = static_cast<uint8_t*>(base::mem_alloc(d.allocator, size_t(size), 64));
    if (!data) return false;
    std::memset(data, 0, size_t(size));
    p.data = data;
    p.size = size;
    p.stride = stride;
    p.origin = border * stride + border;
    p.alloc_width = alloc_width;
    p.alloc_height = alloc_height;
    return true;
}

// Resets the whole buffer, slot_count and frame size included, so a second call finds no planes
// and frees nothing.
void picture_free(Vp9_Decoder& d, Picture_Buffer& b) {
    for (Plane& p : b.planes)
        if (p.data) base::mem_free(d.allocator, p.data, size_t(p.size));
    b = Picture_Buffer{};
}

// Picks the first buffer that no slot names, so slot_count must be up to date (see
// recount_references). The last shown buffer is passed over to keep its samples from being
// overwritten. Eight slots and that one occupy at most nine of the ten buffers.
Acquired acquire_frame_buffer(Vp9_Decoder& d) {
    int64_t index = -1;
    for (int64_t i = 0; i < buffer_count; ++i) {
        if (d.buffers[i].slot_count <= 0 && i != d.last_shown) {
            index = i;
            break;
        }
    }
    if (index < 0) return {Vp9_Result::Out_Of_Memory, -1};
    Picture_Buffer& b = d.buffers[index];
    const Vp9_Header& h = d.header;
    int64_t w = d.sb64_cols * 64, ht = d.sb64_rows * 64;
    const Plane& y = b.planes[0];
    // Sizes are compared after rounding to superblocks: 30 by 17 of them give 1920 by 1088,
    // whatever the exact frame size within that grid. Reused planes keep their old samples; only
    // new ones are zeroed.
    if (y.data && y.alloc_width == w && y.alloc_height == ht &&
        b.subsampling_x == h.subsampling_x && b.subsampling_y == h.subsampling_y)
        return {Vp9_Result::Ok, index};
    // Freed before the new planes are made, so the old and new sets never take up memory together.
    picture_free(d, b);
    bool ok = plane_make(d, b.planes[0], w, ht) &&
              plane_make(d, b.planes[1], w >> h.subsampling_x, ht >> h.subsampling_y) &&
              plane_make(d, b.planes[2], w >> h.subsampling_x, ht >> h.subsampling_y);
    // The && chain stops at the first failure; picture_free then releases the planes already made
    // and leaves the buffer empty for a later attempt.
    if (!ok) {
        picture_free(d, b);
        return {Vp9_Result::Out_Of_Memory, -1};
    }
    b.subsampling_x = h.subsampling_x;
    b.subsampling_y = h.subsampling_y;
    return {Vp9_Result::Ok, index};
}

// Counts afresh from the slots instead of adjusting, so it must run after the slots change and
// before the next acquire. An empty slot is -1, and a buffer named by two slots counts 2.
void recount_references(Vp9_Decoder& d) {
    for (Picture_Buffer& b : d.buffers) b.slot_count = 0;
    for (int64_t slot : d.slots) {
        check(slot >= -1 && slot < buffer_count, "reference slot out of range");
        if (slot >= 0) ++d.buffers[slot].slot_count;
    }
}

Vp9_Result setup_reference_scaling(Vp9_Decoder& d) {
    const Vp9_Header& h = d.header;
    bool any = false;
    for (int i = Last_Frame; i <= Altref_Frame; ++i) {
        Ref_Scale& s = d.ref_scale[i];
        s = Ref_Scale{};
        s.buffer = d.slots[h.ref_frame_idx[i - 1]];
        check(s.buffer >= 0 && s.buffer < buffer_count, "reference buffer out of range");
        const Picture_Buffer& b = d.buffers[s.buffer];
        // A subsampling mismatch refuses the whole frame, while an unusable size below only
        // disables that one reference.
        if (b.subsampling_x != h.subsampling_x || b.subsampling_y != h.subsampling_y)
            return Vp9_Result::Bad_Reference;
        // A reference may be at most twice the frame's size and at least a sixteenth of it in each
        // direction: a frame 640 wide takes widths from 40 to 1280. The -1 makes predict_inter
        // mark the tile corrupt if a block uses this reference.
        if (2 * h.width < b.width || 2 * h.height < b.height || h.width > 16 * b.width ||
            h.height > 16 * b.height) {
            s.buffer = -1;
            continue;
        }
        // Scales have 14 fraction bits and steps count sixteenths of a sample. A reference 1280
        // wide for a frame of 640 gives x_scale 32768 and x_step 32, two reference samples per
        // predicted one; equal sizes give 16384 and 16.
        s.x_scale = (b.width << 14) / h.width;
        s.y_scale = (b.height << 14) / h.height;
        s.x_step = (s.x_scale * 16) >> 14;
        s.y_step = (s.y_scale * 16) >> 14;
        s.scaled = b.width != h.width || b.height != h.height;
        any = true;
    }
    return any ? Vp9_Result::Ok : Vp9_Result::Bad_Reference;
}

// The returned pointers point into the buffer's own planes, so they last only until those planes
// are freed or decoded into again.
Vp9_Picture picture_of(const Vp9_Decoder& d, int64_t index) {
    check(index >= 0 && index < buffer_count, "picture index out of range");
    const Picture_Buffer& b = d.buffers[index];
    Vp9_Picture pic{};
    pic.width = b.width;
    pic.height = b.height;
    // Rounds up, so an odd size keeps its last chroma sample: 35 wide with subsampling 1 gives 18.
    pic.chroma_width = (b.width + b.subsampling_x) >> b.subsampling_x;
    pic.chroma_height = (b.height + b.subsampling_y) >> b.subsampling_y;
    auto visible = [](const Plane& p, int64_t w, int64_t h, int64_t& length) {
        // The span ends at the last visible sample of the last row, not at a full stride: 64 by 64
        // with stride 128 gives 64 + 63 * 128 = 8128.
        length = w + (h - 1) * p.stride;
        check(p.data && w <= p.alloc_width && h <= p.alloc_height && p.origin + length <= p.size,
              "visible area outside its plane");
        return p.data + p.origin;
    };
    pic.y = visible(b.planes[0], pic.width, pic.height, pic.y_length);
    pic.u = visible(b.planes[1], pic.chroma_width, pic.chroma_height, pic.u_length);
    pic.v = visible(b.planes[2], pic.chroma_width, pic.chroma_height, pic.v_length);
    pic.y_stride = b.planes[0].stride;
    pic.uv_stride = b.planes[1].stride;
    pic.subsampling_x = b.subsampling_x;
    pic.subsampling_y = b.subsampling_y;
    pic.key_frame = b.key_frame;
    pic.intra_only = b.intra && !b.key_frame;
    pic.color_space = b.color_space;
    pic.color_range = b.color_range;
    pic.render_width = b.render_width;
    pic.render_height = b.render_height;
    return pic;
}

} // namespace vp9
