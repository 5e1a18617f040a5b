// The stand-in subtitle library; see media/video/test/fake_subtitles.h.
#include "media/video/test/fake_subtitles.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace video_test {

namespace {

// Times are in ns, the end not included. first_run is an index into the model's runs, and a cue
// has exactly one run.
struct Cue {
    int64_t start, end;
    int64_t first_run;
    video::Look look;
};
// Cues are kept sorted by start, while runs and pool only grow at their ends. Inserting a cue in
// the middle therefore leaves every first_run and text offset right.
struct Text_Model {
    std::vector<Cue> cues;
    std::vector<video::Text_Run> runs;
    std::string pool;
};
struct Pgs_Cue {
    int64_t start, end;
    int64_t x, y, w, h;
    uint8_t rgba[4];
};
// The screen size is copied from the log when the model is made, so a test must set it before
// that; later changes do not reach this model.
struct Pgs_Model {
    std::vector<Pgs_Cue> cues;
    int64_t screen_w, screen_h;
};

// live_models counts text and picture models together, and each free procedure takes one off, so
// it returns to its earlier value once all new models are freed.
void* text_make() {
    std::lock_guard<std::mutex> l(fake_log().lock);
    ++fake_log().live_models;
    return new Text_Model;
}
void text_free(void* m) {
    {
        std::lock_guard<std::mutex> l(fake_log().lock);
        --fake_log().live_models;
    }
    delete static_cast<Text_Model*>(m);
}

// Each line is a start and an end in ms, then the text, with "|" for a line break. "200 600
// first|line" becomes a cue from 200000000 to 600000000 ns with two lines. An empty file gives
// false.
bool text_parse(void* m, std::span<const uint8_t> file) {
    std::istringstream in(std::string(file.begin(), file.end()));
    std::string line;
    bool any = false;
    while (std::getline(in, line)) {
        std::istringstream l(line);
        int64_t a = 0, b = 0;
        std::string text;
        // The first line that does not begin with two numbers ends the reading; cues already added
        // stay, and the result tells whether there were any.
        if (!(l >> a >> b)) return any;
        // std::ws skips the blank after the second number, which would otherwise begin the text.
        std::getline(l >> std::ws, text);
        std::replace(text.begin(), text.end(), '|', '\n');
        fake_add_cue(m, a * 1000000, b * 1000000, text);
        any = true;
    }
    std::lock_guard<std::mutex> l(fake_log().lock);
    ++fake_log().files_parsed;
    return any;
}

void text_parse_ass(void*, std::span<const uint8_t> header) {
    std::lock_guard<std::mutex> l(fake_log().lock);
    fake_log().ass_headers.emplace_back(header.begin(), header.end());
}

void text_add_block(void* m, std::string_view codec, std::span<const uint8_t> block, int64_t time,
                    int64_t duration) {
    {
        // Logged before the check for repeats below, so a test sees each delivery, even one the
        // model ignores.
        std::lock_guard<std::mutex> l(fake_log().lock);
        fake_log().blocks.push_back(
            {std::string(codec), time, duration, std::string(block.begin(), block.end())});
    }
    auto* t = static_cast<Text_Model*>(m);
    // The start time alone identifies a block: a second one at the same time is dropped even if
    // its text differs.
    for (const Cue& c : t->cues)
        if (c.start == time) return; // a block read again after a seek back
    // A duration of zero or less becomes 5 s, so such a block at 1 s shows until 6 s.
    fake_add_cue(m, time, time + (duration > 0 ? duration : 5000000000),
                 {block.begin(), block.end()});
}

int64_t text_cue_count(const void* m) {
    return int64_t(static_cast<const Text_Model*>(m)->cues.size());
}

// Since cues are sorted by start, the indexes come out ascending. A cue ending at 400 ms and one
// starting there never show together: at 400 ms only the second counts. out needs room for
// max_active_cues entries.
int64_t text_active(const void* m, int64_t t, int64_t* out) {
    const auto* tm = static_cast<const Text_Model*>(m);
    int64_t n = 0;
    for (size_t i = 0; i < tm->cues.size() && n < video::max_active_cues; ++i)
        if (tm->cues[i].start <= t && t < tm->cues[i].end) out[n++] = int64_t(i);
    return n;
}

// The whole pool is handed over because the run's offset counts from its beginning. The pointers
// hold only until the next fake_add_cue, which may move both runs and pool.
video::Text_Cue text_cue(const void* m, int64_t i) {
    const auto* tm = static_cast<const Text_Model*>(m);
    const Cue& c = tm->cues[size_t(i)];
    video::Text_Cue v;
    v.runs = tm->runs.data() + c.first_run;
    v.run_count = 1;
    v.text = {reinterpret_cast<const uint8_t*>(tm->pool.data()), tm->pool.size()};
    v.look = c.look;
    return v;
}

void text_play_area(const void*, float* x, float* y) {
    *x = 384;
    *y = 288;
}

void* pgs_make() {
    std::lock_guard<std::mutex> l(fake_log().lock);
    ++fake_log().live_models;
    return new Pgs_Model{{}, fake_log().pgs_screen_w, fake_log().pgs_screen_h};
}
void pgs_free(void* p) {
    {
        std::lock_guard<std::mutex> l(fake_log().lock);
        --fake_log().live_models;
    }
    delete static_cast<Pgs_Model*>(p);
}

void pgs_segment(void* p, std::span<const uint8_t> block, int64_t time) {
    const std::string text(block.begin(), block.end());
    {
        std::lock_guard<std::mutex> l(fake_log().lock);
        fake_log().blocks.push_back({"pgs", time, 0, text});
    }
    std::istringstream in(text);
    int64_t end = 0, x = 0, y = 0, w = 0, h = 0;
    // Read as int because a stream would take a uint8_t as a single character, not a number.
    int r = 0, g = 0, b = 0, a = 0;
    // All nine numbers are needed; a shorter block is logged but adds no cue.
    if (!(in >> end >> x >> y >> w >> h >> r >> g >> b >> a)) return;
    auto* pm = static_cast<Pgs_Model*>(p);
    // The block's time is the start and its first number the end in ms. "2000 100 50 300 100 10 20
    // 30 255" at 1 s shows from 1 s to 2 s, a 300 x 100 picture at (100, 50). Cues stay in arrival
    // order, so blocks must come in start order.
    pm->cues.push_back(
        {time, end * 1000000, x, y, w, h, {uint8_t(r), uint8_t(g), uint8_t(b), uint8_t(a)}});
}

int64_t pgs_cue_count(const void* p) {
    return int64_t(static_cast<const Pgs_Model*>(p)->cues.size());
}

void pgs_cue_time(const void* p, int64_t i, int64_t* start, int64_t* end) {
    const Pgs_Cue& c = static_cast<const Pgs_Model*>(p)->cues[size_t(i)];
    *start = c.start;
    *end = c.end;
}

void pgs_screen(const void* p, int64_t* w, int64_t* h) {
    *w = static_cast<const Pgs_Model*>(p)->screen_w;
    *h = static_cast<const Pgs_Model*>(p)->screen_h;
}

bool pgs_render(const void* p, int64_t i, base::Array<video::Caption_Picture>* out) {
    const Pgs_Cue& c = static_cast<const Pgs_Model*>(p)->cues[size_t(i)];
    video::Caption_Picture pic{c.x, c.y, c.w, c.h, nullptr};
    pic.pixels =
        static_cast<uint8_t*>(base::mem_alloc(base::heap_allocator(), size_t(c.w * c.h * 4)));
    for (int64_t k = 0; k < c.w * c.h; ++k) std::memcpy(pic.pixels + k * 4, c.rgba, 4);
    // Once pushed, the pixels belong to the holder of *out; if the push fails nobody else has
    // them, so they are freed here with the size they were allocated with.
    if (base::array_push(*out, pic)) return true;
    base::mem_free(base::heap_allocator(), pic.pixels, size_t(c.w * c.h * 4));
    return false;
}

// Filled by position, so the order must follow the members of Subtitle_Ops.
const video::Subtitle_Ops ops = {
    text_make,     text_free,    text_parse,     text_parse_ass, text_add_block, text_cue_count,
    text_active,   text_cue,     text_play_area, pgs_make,       pgs_free,       pgs_segment,
    pgs_cue_count, pgs_cue_time, pgs_screen,     pgs_render,
};

} // namespace

Fake_Log& fake_log() {
    // Built at the first call and shared by all models and tests in the process, hence its lock.
    static Fake_Log log;
    return log;
}

// Leaves live_models alone, because models made before the clear may still be freed after it.
void fake_log_clear() {
    Fake_Log& l = fake_log();
    std::lock_guard<std::mutex> g(l.lock);
    l.blocks.clear();
    l.ass_headers.clear();
    l.files_parsed = 0;
}

const video::Subtitle_Ops& fake_subtitle_ops() { return ops; }

void fake_add_cue(void* model, int64_t start, int64_t end, const std::string& text,
                  const video::Look& look) {
    auto* t = static_cast<Text_Model*>(model);
    video::Text_Run run;
    // Taken before the text is appended, so it marks where this cue's text begins; runs.size()
    // below is likewise read before its push.
    run.text_offset = int64_t(t->pool.size());
    run.text_len = int64_t(text.size());
    t->pool += text;
    const Cue c{start, end, int64_t(t->runs.size()), look};
    t->runs.push_back(run);
    // upper_bound places a cue after those with the same start, so cues that begin together keep
    // the order they were added in.
    auto at = std::upper_bound(t->cues.begin(), t->cues.end(), c,
                               [](const Cue& a, const Cue& b) { return a.start < b.start; });
    t->cues.insert(at, c);
}

} // namespace video_test
