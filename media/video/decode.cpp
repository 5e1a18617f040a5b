// Decoding one coded picture with the chosen codec into a Video_Picture, and handing a picture
// over: converted at the worker's width limit in its byte order, then put in the picture
// slot. Entry points: decoder_setup, classic_reset, decoders_free, decode_pic, publish
// (media/video/playback.h).
// Covered by media/video/test/loop_test.cpp and media/video/test/worker_test.cpp.
#include <new>

#include "media/video/playback.h"
#include "media/vp8/vp8.h"
#include "media/vp9/vp9.h"

namespace video {

namespace {

const base::Allocator heap = base::heap_allocator();

// VP9 numbers its colour spaces: 2 is BT.709, 7 is RGB, anything else is taken as BT.601.
constexpr int64_t kVp9_Bt709 = 2;
constexpr int64_t kVp9_Rgb = 7;

// The planes are passed on as pointers to memory the decoder gave out, with no copy made here, so
// pic is usable only as long as that memory is.
bool decode_vp9(Video_Source& vs, frame::Video_Picture* pic) {
    vp9::Vp9_Picture v{};
    const vp9::Vp9_Result r = vp9::decode_frame(*vs.dec.vp9, vs.coded.data, vs.coded.len, v);
    // damage_at starts at -1 and is set once, so it keeps the first damage met, not the latest.
    if (r == vp9::Vp9_Result::Damaged && vs.damage_at < 0) vs.damage_at = vs.coded_time;
    // A frame can decode well and still not be meant for display. It then counts as nothing to
    // show, and the loop goes on to the next coded picture.
    if (r != vp9::Vp9_Result::Ok || !v.shown || v.width <= 0) return false;
    pic->y = {v.y, size_t(v.y_length)};
    pic->u = {v.u, size_t(v.u_length)};
    pic->v = {v.v, size_t(v.v_length)};
    pic->y_stride = v.y_stride;
    pic->chroma_stride = v.uv_stride;
    pic->width = v.width;
    pic->height = v.height;
    pic->chroma_x_shift = v.subsampling_x;
    pic->chroma_y_shift = v.subsampling_y;
    frame::set_colour(*pic, v.color_space == kVp9_Bt709, v.color_range != 0);
    pic->planes_gbr = v.color_space == kVp9_Rgb;
    return true;
}

bool decode_vp8(Video_Source& vs, frame::Video_Picture* pic) {
    vp8::Picture_View v;
    const bool shown = vp8::decode(*vs.dec.vp8, {vs.coded.data, size_t(vs.coded.len)}, v);
    // Damage is noted apart from the result: unlike in decode_vp9, a damaged picture still goes
    // out when the decoder reports it as shown.
    if (vs.dec.vp8->outcome == vp8::Outcome::Damaged && vs.damage_at < 0)
        vs.damage_at = vs.coded_time;
    if (!shown || v.width <= 0) return false;
    pic->y = v.y;
    pic->u = v.u;
    pic->v = v.v;
    pic->y_stride = v.y_stride;
    pic->chroma_stride = v.uv_stride;
    pic->width = v.width;
    pic->height = v.height;
    // VP8 chroma is half the luma size in both directions: a shift of 1 takes 640x480 to 320x240.
    pic->chroma_x_shift = pic->chroma_y_shift = 1;
    frame::set_colour(*pic, false, false);
    return true;
}

bool decode_cinepak(Video_Source& vs, frame::Video_Picture* pic) {
    cinepak::Cinepak_State& c = vs.dec.cinepak;
    if (!cinepak::decode(c, {vs.coded.data, size_t(vs.coded.len)}) || !c.frame) return false;
    pic->width = c.width;
    pic->height = c.height;
    // pic borrows the frame held in the Cinepak state, so it must be used before classic_reset or
    // decoders_free destroys that state.
    pic->packed = {c.frame, size_t(c.width * c.height * 4)};
    return true;
}

bool decode_rle(Video_Source& vs, frame::Video_Picture* pic) {
    msrle::Msrle_State& r = vs.dec.rle;
    if (!msrle::decode(r, {vs.coded.data, size_t(vs.coded.len)})) return false;
    auto made = msrle::to_rgba(r, heap);
    if (!made) return false;
    // The old pixels are freed only once the new ones exist. rle_pixels then owns the new array,
    // and pic merely points into it.
    base::array_free(vs.dec.rle_pixels);
    vs.dec.rle_pixels = made.value();
    pic->width = r.width;
    pic->height = r.height;
    pic->packed = {vs.dec.rle_pixels.data, size_t(vs.dec.rle_pixels.len)};
    return true;
}

bool decode_raw(Video_Source& vs, frame::Video_Picture* pic) {
    const avi::Avi_Stream& s = vs.avi.streams[vs.avi_stream];
    const int64_t w = s.width, h = s.height < 0 ? -int64_t(s.height) : s.height;
    // Dividing instead of multiplying bounds w * h at 16777216 pixels without overflow: for h =
    // 4096 the quotient is 4096, so a width of 4096 passes and 4097 is refused.
    if (w <= 0 || h <= 0 || w > 16777216 / h) return false;
    // The buffer is replaced only when the byte count changes, so pictures of a steady size reuse
    // it. At the pixel limit it takes 64 MiB.
    if (vs.dec.raw.len != w * h * 4) {
        base::array_free(vs.dec.raw);
        vs.dec.raw.alloc = heap;
        if (!base::array_resize(vs.dec.raw, w * h * 4)) return false;
    }
    if (frame::convert_raw(s, {vs.coded.data, size_t(vs.coded.len)}, vs.dec.raw.data,
                           vs.dec.raw.len) != audio::Error::None)
        return false;
    pic->width = w;
    pic->height = h;
    pic->packed = {vs.dec.raw.data, size_t(vs.dec.raw.len)};
    return true;
}

} // namespace

bool decoder_setup(Video_Source& vs) {
    if (vs.codec == Video_Codec::Vp8) {
        vs.dec.vp8 = new (std::nothrow) vp8::Decoder;
        if (!vs.dec.vp8) return false;
        vp8::init(*vs.dec.vp8, heap);
    }
    if (vs.codec == Video_Codec::Vp9) {
        vs.dec.vp9 = new (std::nothrow) vp9::Vp9_Decoder;
        if (!vs.dec.vp9) return false;
        vp9::init(*vs.dec.vp9, heap);
    }
    // The stream and avi_codec must be chosen before this call, because for Rle8 the reset reads
    // the stream's entry in vs.avi.
    if (vs.codec == Video_Codec::Avi_Classic) classic_reset(vs);
    return true;
}

void classic_reset(Video_Source& vs) {
    cinepak::destroy(vs.dec.cinepak);
    vs.dec.cinepak = cinepak::Cinepak_State{};
    // Run-length pictures build on the one before, so their state is made anew from the stream's
    // format. Raw pictures carry nothing over and need no reset.
    if (vs.avi_codec == Avi_Codec::Rle8) {
        msrle::destroy(vs.dec.rle);
        vs.dec.rle = msrle::Msrle_State{};
        msrle::init(vs.dec.rle, vs.avi.streams[vs.avi_stream], heap);
    }
}

void decoders_free(Decoders& d) {
    if (d.vp8) {
        vp8::destroy(*d.vp8);
        delete d.vp8;
        // With the pointer cleared, a second call skips this decoder instead of deleting it twice.
        d.vp8 = nullptr;
    }
    if (d.vp9) {
        vp9::destroy(*d.vp9);
        delete d.vp9;
        d.vp9 = nullptr;
    }
    base::array_free(d.raw);
    cinepak::destroy(d.cinepak);
    msrle::destroy(d.rle);
    base::array_free(d.rle_pixels);
}

bool decode_pic(Video_Source& vs, frame::Video_Picture* pic) {
    *pic = frame::Video_Picture{};
    bool got = false;
    switch (vs.codec) {
    case Video_Codec::Vp9: got = decode_vp9(vs, pic); break;
    case Video_Codec::System:
        pic->from_system = true;
        // Nothing is decoded here: source_next has already put the system decoder's finished
        // picture in vs.sample.
        pic->system = vs.sample;
        pic->width = vs.sample.width;
        pic->height = vs.sample.height;
        got = true;
        break;
    case Video_Codec::Avi_Classic:
        switch (vs.avi_codec) {
        case Avi_Codec::Raw: got = decode_raw(vs, pic); break;
        case Avi_Codec::Cinepak: got = decode_cinepak(vs, pic); break;
        case Avi_Codec::Rle8: got = decode_rle(vs, pic); break;
        case Avi_Codec::None: break;
        }
        break;
    case Video_Codec::Vp8: got = decode_vp8(vs, pic); break;
    }
    // Callers pass vs.last_picture, so a failed decode also loses the picture shown before; its
    // planes may no longer hold what they did.
    if (!got) *pic = frame::Video_Picture{};
    return got;
}

void publish(Video_Worker& w, const frame::Video_Picture& p, int64_t time) {
    if (p.from_system) w.kind = Decoder_Kind::System;
    // The width limit is loaded for each picture, so a change takes effect from the next one
    // handed over.
    const sysdecode::Converted c = frame::to_pixels(p, w.max_w.load(), w.bgra, heap);
    // When the conversion yields no pixels, nothing is handed over and no error is raised.
    if (c.pixels) hand_frame(w, c.pixels, c.bytes, c.width, c.height, time);
}

} // namespace video
