// The subtitle library (media/subtitle) behind the video worker's subtitle procedures: a text
// model is a subtitle::Subtitle, a picture model a subtitle::Pgs, both from the heap. They are
// the procedures a worker uses unless a test puts its own in. Entry point: library_subtitle_ops
// (media/video/subtitles.h). Covered by media/video/test/captions_test.cpp.
#include <new>

#include "media/subtitle/pgs.h"
#include "media/subtitle/subtitle.h"
#include "media/video/subtitles.h"

namespace video {

namespace {

// The worker holds its models as plain void pointers, and these overloads turn one back into the
// type its make procedure created. Nothing checks the type, so a text model must never reach a pgs
// procedure or the reverse. The const overloads keep the queries from changing a model.
subtitle::Subtitle& text(void* m) { return *static_cast<subtitle::Subtitle*>(m); }
const subtitle::Subtitle& text(const void* m) { return *static_cast<const subtitle::Subtitle*>(m); }
subtitle::Pgs& pgs(void* m) { return *static_cast<subtitle::Pgs*>(m); }
const subtitle::Pgs& pgs(const void* m) { return *static_cast<const subtitle::Pgs*>(m); }

// A view, not a copy: it is valid only while the bytes behind the span are.
std::string_view chars(std::span<const uint8_t> b) {
    return {reinterpret_cast<const char*>(b.data()), b.size()};
}

// The entries are matched to Subtitle_Ops by position alone, text procedures first, then pictures.
// Some share a signature, such as the two cue counts, so swapping those would still compile.
const Subtitle_Ops library = {
    []() -> void* {
        auto* s = new (std::nothrow) subtitle::Subtitle;
        if (s) subtitle::init(*s, base::heap_allocator());
        return s;
    },
    [](void* m) {
        // Must come before the delete, since it works on the object itself.
        subtitle::destroy(text(m));
        delete static_cast<subtitle::Subtitle*>(m);
    },
    [](void* m, std::span<const uint8_t> file) { return subtitle::parse(text(m), chars(file)); },
    [](void* m, std::span<const uint8_t> header) { subtitle::parse_ass(text(m), chars(header)); },
    [](void* m, std::string_view codec, std::span<const uint8_t> block, int64_t time,
       int64_t duration) { subtitle::add_block(text(m), codec, chars(block), time, duration); },
    [](const void* m) { return text(m).cues.len; },
    [](const void* m, int64_t t, int64_t* cues) { return subtitle::active(text(m), t, cues); },
    [](const void* m, int64_t i) {
        const subtitle::Subtitle& s = text(m);
        // The index is not checked: i must lie from 0 to text_cue_count less one.
        const subtitle::Cue& c = s.cues.data[i];
        // Nothing is copied out of the arrays: runs and text point into the model and must not
        // outlive it. With first_run 3 and run_count 2 the cue has runs 3 and 4.
        return Text_Cue{
            s.runs.data + c.first_run, c.run_count, {s.text.data, size_t(s.text.len)}, c.look};
    },
    [](const void* m, float* x, float* y) {
        *x = text(m).play_res_x;
        *y = text(m).play_res_y;
    },
    []() -> void* {
        auto* p = new (std::nothrow) subtitle::Pgs;
        // Either failure, of the allocation or of pgs_init, reaches the caller as null.
        if (p && !subtitle::pgs_init(*p, base::heap_allocator())) {
            delete p;
            return nullptr;
        }
        return p;
    },
    [](void* m) {
        subtitle::pgs_destroy(pgs(m));
        delete static_cast<subtitle::Pgs*>(m);
    },
    [](void* m, std::span<const uint8_t> block, int64_t time) {
        subtitle::pgs_segment(pgs(m), block, time);
    },
    [](const void* m) { return pgs(m).pgs_cues.len; },
    [](const void* m, int64_t i, int64_t* start, int64_t* end) {
        *start = pgs(m).pgs_cues.data[i].start;
        *end = pgs(m).pgs_cues.data[i].end;
    },
    [](const void* m, int64_t* w, int64_t* h) {
        *w = pgs(m).screen_width;
        *h = pgs(m).screen_height;
    },
    [](const void* m, int64_t cue, base::Array<Caption_Picture>* out) {
        return subtitle::render_pictures(pgs(m), cue, out);
    },
};

} // namespace

const Subtitle_Ops& library_subtitle_ops() { return library; }

} // namespace video
