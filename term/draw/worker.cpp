// The view worker: one thread per view that makes the glyphs its rows asked for and loads fonts
// for further scripts, so drawing never waits for either; and the view's life (init, metrics,
// destruction). Covered by term/draw/test/worker_test.cpp.
#include <algorithm>
#include <cmath>
#include <pthread.h>
#include <shared_mutex>

#include "term/draw/view.h"

namespace termdraw {

uint64_t request_key(const render::Glyph_Job& j) {
    uint64_t k = j.key ^ (uint64_t(j.tier) << 29);
    if (j.tier == render::glyph_cover_tier)
        k ^= uint64_t(render::cover_key(j.key, j.px).px64) * 0x9E3779B97F4A7C15ull;
    return k;
}

// Text glyphs the cache lacks are taken from the prebuilt bundle first; they are then in the
// cache, so the cache's own cycle neither makes nor writes them.
static void from_bundle(Glyph_Host* host, std::span<render::Glyph_Job> reqs) {
    render::Glyph_Cache& c = host->cache;
    for (render::Glyph_Job& j : reqs) {
        if (j.tier != 0 || (j.key & 0x80000000u)) continue;
        {
            std::shared_lock<std::shared_mutex> read(c.lock);
            if (c.entries.count(j.key)) continue;
        }
        if (!host->bundle.opened) prebuilt_load(host->bundle);
        if (host->bundle.blocks.empty()) return;
        uint64_t identity = j.glyph_face ? uint64_t(j.glyph_face->identity)
                            : j.font     ? render::face_identity(j.font)
                                         : 0;
        msdf::Glyph_Bitmap bitmap;
        if (!prebuilt_find(host->bundle, identity, uint32_t(j.key), &bitmap)) continue;
        render::Glyph_Job placed = j;
        placed.bitmap = bitmap;
        std::unique_lock<std::shared_mutex> write(c.lock);
        render::glyph_cache_insert(&c, placed);
    }
}

static bool is_cover(const render::Glyph_Job& j) { return j.tier == render::glyph_cover_tier; }

void glyph_cycle(Glyph_Host* host, std::span<render::Glyph_Job> reqs) {
    if (!host || reqs.empty()) return;
    auto covers = std::stable_partition(reqs.begin(), reqs.end(),
                                        [](const render::Glyph_Job& j) { return !is_cover(j); });
    std::span<render::Glyph_Job> fields(reqs.begin(), covers), rest(covers, reqs.end());
    std::lock_guard<std::mutex> generation(host->cache.disk.lock);
    from_bundle(host, fields);
    render::glyph_cache_generate_locked(&host->cache, fields);
    render::glyph_cache_generate_locked(&host->cache, rest);
    host->cycles.fetch_add(1);
}

// The requests are no longer in flight; the rows are told.
static void publish(Term_View* v, std::span<const render::Glyph_Job> served) {
    worker_served(*v, served);
    v->worker_done.store(true);
    if (v->wake) v->wake(v->wake_data);
}

// Each cycle serves everything handed over since the last: fonts for new scripts, then one
// glyph cycle over all the requests taken, so the glyphs one pass missed are made together.
// Rows are told after each of the two. Posts that piled up during a cycle find nothing to take
// and do nothing.
static void worker_main(Term_View* v) {
    pthread_setname_np(pthread_self(), "view worker");
    base::Array<render::Glyph_Job> local;
    for (v->worker_sema.acquire(); !v->worker_quit.load(); v->worker_sema.acquire()) {
        uint32_t bits;
        {
            std::lock_guard<std::mutex> hold(v->worker_lock);
            // Without memory for the copy the jobs stay queued for the next cycle.
            if (base::array_append(local, v->worker_queue.data, v->worker_queue.len))
                v->worker_queue.len = 0;
            bits = v->script_bits;
            v->script_bits = 0;
        }
        if (bits) {
            script_fonts_load(*v, bits);
            publish(v, {});
        }
        if (local.len) {
            std::span<render::Glyph_Job> took(local.data, size_t(local.len));
            glyph_cycle(v->glyphs, took);
            publish(v, took);
            local.len = 0;
        }
    }
    base::array_free(local);
}

void worker_start(Term_View& v) {
    if (v.worker.joinable()) return;
    try {
        v.worker = std::thread(worker_main, &v);
    } catch (...) {
        // No worker: requests queue up to their limit and rows draw without the glyphs.
    }
}

void worker_stop(Term_View& v) {
    if (!v.worker.joinable()) return;
    v.worker_quit.store(true);
    v.worker_sema.release();
    v.worker.join();
    std::lock_guard<std::mutex> hold(v.worker_lock);
    base::array_free(v.worker_queue);
    base::array_free(v.served);
}

int64_t worker_ask(Term_View& v, std::span<const render::Glyph_Job> reqs) {
    int64_t queued = 0;
    {
        std::lock_guard<std::mutex> hold(v.worker_lock);
        for (const render::Glyph_Job& j : reqs) {
            uint64_t k = request_key(j);
            auto a = v.asked.find(k);
            if (a != v.asked.end() && a->second) continue;
            uint8_t& count = v.ask_counts[k];
            if (count >= 2) continue;
            if (!base::array_push(v.worker_queue, j)) continue;
            v.asked[k] = true;
            ++count;
            ++queued;
        }
    }
    if (queued) v.worker_sema.release();
    return queued;
}

bool worker_may_bring(const Term_View& v, const render::Glyph_Job& req) {
    uint64_t k = request_key(req);
    auto a = v.asked.find(k);
    if (a != v.asked.end() && a->second) return true;
    auto c = v.ask_counts.find(k);
    return c == v.ask_counts.end() || c->second < 2;
}

void worker_served(Term_View& v, std::span<const render::Glyph_Job> reqs) {
    std::lock_guard<std::mutex> hold(v.worker_lock);
    for (const render::Glyph_Job& j : reqs)
        if (!base::array_push(v.served, request_key(j))) {
            // No memory to say which: every request counts as served, so none waits for ever.
            v.served.len = 0;
            v.asked_all_served = true;
            break;
        }
}

void worker_news(Term_View& v) {
    if (!v.worker_done.exchange(false)) return;
    std::lock_guard<std::mutex> hold(v.worker_lock);
    if (v.asked_all_served) v.asked.clear();
    else
        for (int64_t i = 0; i < v.served.len; ++i) v.asked.erase(v.served[i]);
    v.asked_all_served = false;
    v.served.len = 0;
    for (auto& [key, rb] : v.cache)
        if (rb->provisional) rb->ready = false;
}

bool row_stale(const Term_View& v, const Row_Batch& rb) {
    if (!rb.ready) return true;
    return rb.missing_cycles >= 0 && v.glyphs && v.glyphs->cycles.load() != rb.missing_cycles;
}

// ---- the view's life ----------------------------------------------------------------------------

void cache_clear(Term_View& v) { cache_free_rows(v); }

bool view_size_set(Term_View& v, float px, float line_factor) {
    if (!(line_factor > 0)) line_factor = 1;
    // Every frame asks; the face's advance is looked up only when the size changed.
    if (px == v.asked_px && line_factor == v.line_factor) return false;
    v.asked_px = px;
    pdf::Font_Metrics m = pdf::font_metrics(v.font, px, line_factor);
    // Rows are geometry at the old cell size: any change of the size frees them.
    bool same = v.line_factor == line_factor && m.px == v.metrics.px &&
                m.cell_w == v.metrics.cell_w && m.cell_h == v.metrics.cell_h &&
                m.baseline == v.metrics.baseline;
    v.line_factor = line_factor;
    v.metrics = m;
    if (!same) cache_free_rows(v);
    return !same;
}

void view_init(Term_View& v, Glyph_Host* glyphs, pdf::Font* font, const Theme_Colours& colours,
               float px, float line_factor) {
    v.glyphs = glyphs;
    v.font = font;
    std::fill(std::begin(v.advances), std::end(v.advances), Advance_Slot{});
    v.colours = colours;
    v.line_factor = 0; // no size yet
    (void)view_size_set(v, px, line_factor);
    worker_start(v);
}

Term_View::~Term_View() { view_destroy(*this); }

void view_destroy(Term_View& v) {
    worker_stop(v);
    base::array_free(v.worker_queue); // asked for while no worker ran
    cache_free_rows(v);
    v.asked.clear();
    v.ask_counts.clear();
    base::array_free(v.served);
    base::array_free(v.rows_drawn);
    base::array_free(v.rows_blank);
    base::array_free(v.rows_look);
    base::array_free(v.spare_rows);
    base::array_free(v.rows_y);
    base::array_free(v.spans);
    base::array_free(v.match_rects);
    base::array_free(v.colour_scratch);
    render::ui_batch_free(v.cursor_batch);
    render::ui_batch_free(v.memo.batch);
    base::array_free(v.memo.runs);
    v.memo.valid = false;
}

} // namespace termdraw
