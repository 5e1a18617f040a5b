// Captions: at each picture handed over (or dropped), the cues shown at its time; only when
// that set changed is a new caption built, a self-contained copy of the cues' text, runs and
// looks, or of the PGS cue's pictures scaled down to the width the video is shown at.
// Entry points: publish_caption, shrink_picture (media/video/playback.h); set_subtitle_ops,
// subtitle_ops (media/video/subtitles.h). Covered by media/video/test/captions_test.cpp.
#include <algorithm>
#include <atomic>
#include <cstring>

#include "media/video/playback.h"

namespace video {

namespace {

const base::Allocator heap = base::heap_allocator();

std::atomic<const Subtitle_Ops*> installed{&library_subtitle_ops()};

bool same_as_published(const Published& p, const int64_t* cues, int64_t n) {
    return p.count == n && std::equal(cues, cues + n, p.cues);
}

void remember(Published& p, const int64_t* cues, int64_t n) {
    p.count = n;
    std::copy(cues, cues + n, p.cues);
}

Caption empty_caption() {
    Caption c;
    c.text.alloc = c.runs.alloc = c.lines.alloc = c.pictures.alloc = heap;
    return c;
}

// The PGS cue shown at t: the last starting at or before t, while t is before its end.
int64_t pgs_cue_at(const Subtitle_Ops& ops, const void* pgs, int64_t t) {
    int64_t lo = 0, hi = ops.pgs_cue_count(pgs); // the first cue starting after t is at hi
    while (lo < hi) {
        const int64_t mid = lo + (hi - lo) / 2;
        int64_t start = 0, end = 0;
        ops.pgs_cue_time(pgs, mid, &start, &end);
        if (start <= t) lo = mid + 1;
        else hi = mid;
    }
    if (lo == 0) return -1;
    int64_t start = 0, end = 0;
    ops.pgs_cue_time(pgs, lo - 1, &start, &end);
    return t < end ? lo - 1 : -1;
}

bool pgs_caption(Video_Worker& w, const Subtitle_Ops& ops, const void* pgs, int64_t cue,
                 Caption* c) {
    if (cue >= 0 && !ops.pgs_render(pgs, cue, &c->pictures)) return false;
    int64_t sw = 0, sh = 0;
    ops.pgs_screen(pgs, &sw, &sh);
    c->picture_width = sw;
    c->picture_height = sh;
    const int64_t shown = w.shown_width.load();
    if (shown > 0 && shown < sw) {
        const double r = double(shown) / double(sw);
        for (Caption_Picture& p : c->pictures)
            if (!shrink_picture(p, r)) return false;
        c->picture_width = shown;
        c->picture_height = std::max<int64_t>(1, int64_t(double(sh) * r + 0.5));
    }
    if (w.bgra)
        for (Caption_Picture& p : c->pictures)
            for (int64_t i = 0; i < p.width * p.height; ++i)
                std::swap(p.pixels[i * 4], p.pixels[i * 4 + 2]);
    return true;
}

bool text_caption(const Subtitle_Ops& ops, const void* model, const int64_t* cues, int64_t n,
                  Caption* c) {
    for (int64_t k = 0; k < n; ++k) {
        const Text_Cue cue = ops.text_cue(model, cues[k]);
        if (k > 0 && !cue.look.styled && !base::array_push(c->text, uint8_t('\n'))) return false;
        const Caption_Line line{c->runs.len, cue.run_count, cue.look};
        if (!base::array_push(c->lines, line)) return false;
        for (int64_t i = 0; i < cue.run_count; ++i) {
            Text_Run r = cue.runs[i];
            // A run outside the model's text would be read past its end: it is kept empty.
            if (r.text_offset < 0 || r.text_len < 0 || r.text_offset > int64_t(cue.text.size()) ||
                r.text_len > int64_t(cue.text.size()) - r.text_offset)
                r.text_offset = r.text_len = 0;
            const uint8_t* bytes = cue.text.data() + r.text_offset;
            r.text_offset = c->text.len;
            if (!base::array_append(c->text, bytes, r.text_len) || !base::array_push(c->runs, r))
                return false;
        }
    }
    ops.text_play_area(model, &c->play_res_x, &c->play_res_y);
    return true;
}

} // namespace

void set_subtitle_ops(const Subtitle_Ops* ops) { installed.store(ops); }
const Subtitle_Ops* subtitle_ops() { return installed.load(); }

void publish_caption(Video_Worker& w, Video_Source& vs, int64_t t) {
    const Subtitle_Ops* ops = subtitle_ops();
    if (!ops) return;
    Caption c = empty_caption();
    if (vs.pgs_track && vs.pgs) {
        const int64_t cue = pgs_cue_at(*ops, vs.pgs, t);
        if (same_as_published(vs.published, &cue, 1)) return;
        if (!pgs_caption(w, *ops, vs.pgs, cue, &c)) {
            caption_free(c);
            return;
        }
        remember(vs.published, &cue, 1);
    } else {
        if (!vs.has_subtitles || !vs.subtitles) return;
        int64_t cues[max_active_cues];
        const int64_t n =
            std::clamp<int64_t>(ops->text_active(vs.subtitles, t, cues), 0, max_active_cues);
        if (same_as_published(vs.published, cues, n)) return;
        if (!text_caption(*ops, vs.subtitles, cues, n, &c)) {
            caption_free(c);
            return;
        }
        remember(vs.published, cues, n);
    }
    caption_put(w, &c);
}

bool shrink_picture(Caption_Picture& p, double r) {
    if (p.width < 1 || p.height < 1 || !p.pixels || !(r > 0)) return true;
    const int64_t x0 = int64_t(r * double(p.x)), y0 = int64_t(r * double(p.y));
    const int64_t x1 = std::max(int64_t(r * double(p.x + p.width) + 0.999), x0 + 1);
    const int64_t y1 = std::max(int64_t(r * double(p.y + p.height) + 0.999), y0 + 1);
    const int64_t ow = x1 - x0, oh = y1 - y0;
    auto* out = static_cast<uint8_t*>(base::mem_alloc(heap, size_t(ow * oh * 4)));
    if (!out) return false;
    // The source span of output step i along one axis starting at o with origin at and size n.
    auto span = [r](int64_t o, int64_t i, int64_t at, int64_t n, int64_t* from, int64_t* to) {
        *from = std::min(std::max(int64_t(double(o + i) / r) - at, int64_t(0)), n - 1);
        *to = std::min(std::max(*from + 1, int64_t(double(o + i + 1) / r) - at), n);
    };
    for (int64_t j = 0; j < oh; ++j) {
        int64_t a = 0, b = 0;
        span(y0, j, p.y, p.height, &a, &b);
        for (int64_t i = 0; i < ow; ++i) {
            int64_t c = 0, d = 0;
            span(x0, i, p.x, p.width, &c, &d);
            uint64_t sa = 0, sr = 0, sg = 0, sb = 0;
            for (int64_t y = a; y < b; ++y)
                for (int64_t x = c; x < d; ++x) {
                    const uint8_t* s = p.pixels + (y * p.width + x) * 4;
                    sa += s[3];
                    sr += uint64_t(s[3]) * s[0];
                    sg += uint64_t(s[3]) * s[1];
                    sb += uint64_t(s[3]) * s[2];
                }
            uint8_t* o = out + (j * ow + i) * 4;
            const uint64_t count = uint64_t(std::max<int64_t>((b - a) * (d - c), 1));
            o[0] = uint8_t(sa >= 1 ? sr / sa : 0);
            o[1] = uint8_t(sa >= 1 ? sg / sa : 0);
            o[2] = uint8_t(sa >= 1 ? sb / sa : 0);
            o[3] = uint8_t(sa / count);
        }
    }
    base::mem_free(heap, p.pixels, size_t(p.width * p.height * 4));
    p = Caption_Picture{x0, y0, ow, oh, out};
    return true;
}

} // namespace video
