// CPU renderer: textures and their jobs, window targets, the raster pool with its task groups, and
// the drawing thread that takes flushed batches of frames.
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <sched.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/arena.h"
#include "base/clock.h"
#include "base/cpu.h"
#include "base/number.h"
#include "kivopdf/present/present.h"
#include "kivopdf/spawn/spawn.h"
#include "render/soft/page_prep.h"
#include "render/soft/page_tiles.h"
#include "render/soft/soft_internal.h"
#include "render/soft/soft_pixels.h"
#include "render/soft/soft_ui.h"

namespace render {

// ---- textures ----

static std::atomic<int64_t> g_texture_ids{0};

Soft_Texture* soft_texture_new(int64_t width, int64_t height, int64_t levels) {
    auto* t = new (std::nothrow) Soft_Texture;
    if (!t) return nullptr;
    if (levels < 1) levels = 1;
    t->width = width;
    t->height = height;
    t->id = g_texture_ids.fetch_add(1) + 1;
    int64_t w = width, h = height;
    for (int64_t i = 0; i < levels; ++i) {
        Soft_Level l{std::max<int64_t>(w, 1), std::max<int64_t>(h, 1), nullptr, 0};
        // A level that cannot be had stays empty (count 0).
        if (w >= 1 && h >= 1 && l.width <= pixel_limit && l.height <= pixel_limit) {
            l.pixels = static_cast<uint32_t*>(std::calloc((size_t)(l.width * l.height), 4));
            if (l.pixels) l.count = l.width * l.height;
        }
        if (!base::array_push(t->levels, l)) std::free(l.pixels);
        w = std::max<int64_t>(w / 2, 1);
        h = std::max<int64_t>(h / 2, 1);
    }
    return t;
}

void soft_texture_free(Soft_Texture* t) {
    if (!t) return;
    if (Renderer* r = t->renderer; r && r->cpu) {
        if (Soft_Backend* b = r->cpu->backend) b->texture_dead(b->data, t->id);
        std::lock_guard hold(r->cpu->writes_lock);
        auto& list = r->cpu->written;
        for (int64_t i = 0; i < list.len; ++i)
            if (list[i] == t) list[i--] = list[--list.len];
    }
    for (Soft_Level& l : t->levels) std::free(l.pixels);
    std::free(t->spare);
    base::array_free(t->levels);
    for (Soft_Write& w : t->writes) std::free(w.pixels);
    base::array_free(t->writes);
    delete t;
}

void soft_texture_mips(Soft_Texture* t) {
    for (int64_t i = 1; i < t->levels.len; ++i) {
        const Soft_Level& a = t->levels[i - 1];
        Soft_Level& b = t->levels[i];
        if (!a.count || !b.count) continue;
        for (int64_t y = 0; y < b.height; ++y) {
            int64_t y0 = std::min(2 * y, a.height - 1), y1 = std::min(2 * y + 1, a.height - 1);
            for (int64_t x = 0; x < b.width; ++x) {
                int64_t x0 = std::min(2 * x, a.width - 1), x1 = std::min(2 * x + 1, a.width - 1);
                uint32_t p[4] = {a.pixels[y0 * a.width + x0], a.pixels[y0 * a.width + x1],
                                 a.pixels[y1 * a.width + x0], a.pixels[y1 * a.width + x1]};
                uint32_t rb = 0x00020002, ag = 0x00020002; // rounding: + 2 before / 4
                for (uint32_t v : p) rb += v & 0x00FF00FF, ag += (v >> 8) & 0x00FF00FF;
                b.pixels[y * b.width + x] =
                    ((rb >> 2) & 0x00FF00FF) | (((ag >> 2) & 0x00FF00FF) << 8);
            }
        }
    }
}

void soft_texture_dirty(Soft_Texture* t, int64_t x0, int64_t y0, int64_t x1, int64_t y1) {
    std::lock_guard hold(t->lock);
    x0 = std::clamp<int64_t>(x0, 0, t->width), x1 = std::clamp<int64_t>(x1, 0, t->width);
    y0 = std::clamp<int64_t>(y0, 0, t->height), y1 = std::clamp<int64_t>(y1, 0, t->height);
    int32_t* d = t->dirty;
    if (d[0] < d[2] && d[1] < d[3]) {
        x0 = std::min<int64_t>(x0, d[0]), y0 = std::min<int64_t>(y0, d[1]);
        x1 = std::max<int64_t>(x1, d[2]), y1 = std::max<int64_t>(y1, d[3]);
    }
    d[0] = (int32_t)x0, d[1] = (int32_t)y0, d[2] = (int32_t)x1, d[3] = (int32_t)y1;
    t->version.fetch_add(1);
}

void soft_pixels_copy(uint32_t* dst, int64_t count, const uint8_t* src, int64_t length, bool swap) {
    int64_t n = std::min(count, length / 4);
    if (n <= 0) return;
    if (!swap) {
        std::memcpy(dst, src, (size_t)n * 4);
        return;
    }
    // R and B trade places, G and A stay, on whole words: four pixels a step in SSE2 (which
    // every x86-64 has), where a byte at a time took a third of the window's main thread
    // during a film (a picture's upload each frame).
    int64_t i = 0;
#if defined(__SSE2__)
    const __m128i keep = _mm_set1_epi32(int(0xff00ff00u)), low = _mm_set1_epi32(0xff);
    for (; i + 4 <= n; i += 4) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 4 * i));
        const __m128i rb = _mm_or_si128(_mm_slli_epi32(_mm_and_si128(v, low), 16),
                                        _mm_and_si128(_mm_srli_epi32(v, 16), low));
        const __m128i swapped = _mm_or_si128(_mm_and_si128(v, keep), rb);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), swapped);
    }
#endif
    for (; i < n; ++i) {
        uint32_t v;
        std::memcpy(&v, src + 4 * i, 4); // little-endian: R, G, B, A from the low byte up
        dst[i] = (v & 0xff00ff00u) | (v << 16 & 0x00ff0000u) | (v >> 16 & 0x000000ffu);
    }
}

// Level 0 takes the rows; levels above are rebuilt; the rectangle is marked changed.
static void apply_write(Soft_Texture* t, const Soft_Write& w) {
    if (t->levels.empty() || !t->levels[0].count) return;
    Soft_Level& l = t->levels[0];
    if (w.x >= 0 && w.x < l.width) {
        int64_t n = std::min(w.width, l.width - w.x);
        // Pixels the source did not hold are left as they are.
        for (int64_t i = 0; i < w.height && i * w.width < w.given; ++i) {
            int64_t y = w.y + i;
            if (y < 0 || y >= l.height) continue;
            const int64_t row = std::min(n, w.given - i * w.width);
            std::memcpy(l.pixels + y * l.width + w.x, w.pixels + i * w.width, (size_t)row * 4);
        }
    }
}

void soft_texture_write_rows(Soft_Texture* t, int64_t x, int64_t y, int64_t width, int64_t height,
                             bool swap, const uint8_t* bytes, int64_t length) {
    if (!t || width < 1 || height < 1 || width > pixel_limit || height > pixel_limit) return;
    const int64_t given = std::min(width * height, std::max<int64_t>(length, 0) / 4);
    Soft_Write w{x, y, width, height, nullptr, given};
    w.pixels = static_cast<uint32_t*>(std::calloc((size_t)(width * height), 4));
    if (!w.pixels) return;
    // Bytes beyond the source length are never read.
    for (int64_t i = 0; i < height; ++i) {
        int64_t from = i * width * 4;
        if (from >= length) break;
        soft_pixels_copy(w.pixels + i * width, width, bytes + from, length - from, swap);
    }
    Renderer* r = t->renderer;
    if (!r || !r->cpu) {
        apply_write(t, w);
        std::free(w.pixels);
        if (t->levels.len > 1) soft_texture_mips(t);
        soft_texture_dirty(t, x, y, x + width, y + height);
        return;
    }
    // The list lock first, as soft_apply_writes takes them: a texture with writes waiting is
    // always on the list, so room on the list is made before the write is queued.
    std::lock_guard hold_list(r->cpu->writes_lock);
    std::lock_guard hold(t->lock);
    bool first = t->writes.empty();
    if ((first && !base::array_reserve(r->cpu->written, r->cpu->written.len + 1)) ||
        !base::array_push(t->writes, w)) {
        std::free(w.pixels);
        return;
    }
    if (first) r->cpu->written.data[r->cpu->written.len++] = t;
}

void soft_apply_writes(Soft_Renderer* s) {
    // Held throughout, so no texture of the list is freed while its rows are applied.
    std::lock_guard hold_list(s->writes_lock);
    for (Soft_Texture* t : s->written) {
        base::Array<Soft_Write> writes;
        {
            std::lock_guard hold(t->lock);
            writes = t->writes;
            t->writes = base::Array<Soft_Write>{};
        }
        for (const Soft_Write& w : writes) {
            apply_write(t, w);
            soft_texture_dirty(t, w.x, w.y, w.x + w.width, w.y + w.height);
            std::free(w.pixels);
        }
        if (!writes.empty() && t->levels.len > 1) soft_texture_mips(t);
        base::array_free(writes);
    }
    s->written.len = 0;
}

// Whether a job's pixels may stand in for a texture level's, which are the C library's (as the
// heap allocator's are, and those of an allocator left empty, which is the heap).
static bool swappable(const Soft_Job& job) {
    const base::Allocator heap = base::heap_allocator();
    return !job.allocator.resize ||
           (job.allocator.resize == heap.resize && job.allocator.state == heap.state);
}

void soft_job_upload(Renderer& r, Soft_Texture* t, const uint8_t* bytes, int64_t length,
                     bool swap) {
    if (!r.cpu || !t || t->levels.empty()) return;
    const Soft_Level& l = t->levels[0];
    if (t->width < 1 || t->height < 1 || length < t->width * t->height * 4) return;
    Soft_Job job{t, nullptr, l.count, r.cpu->allocator};
    if (swappable(job)) {
        std::lock_guard hold(t->lock);
        std::swap(job.pixels, t->spare);
    }
    if (!job.pixels) job.pixels = base::mem_alloc_array<uint32_t>(job.allocator, (size_t)l.count);
    if (!job.pixels) return;
    soft_pixels_copy(job.pixels, l.count, bytes, length, swap);
    if (!base::array_push(r.cpu->jobs, job)) soft_job_free(job);
}

bool soft_job_retire(Renderer& r, Texture* t) {
    if (!r.cpu || !t) return false;
    Soft_Job job{t->cpu, nullptr, 0, r.cpu->allocator};
    job.retired = t;
    return base::array_push(r.cpu->jobs, job);
}

bool soft_job_retire_page(Renderer& r, Page_GPU* page) {
    if (!r.cpu || !page) return false;
    Soft_Job job{nullptr, nullptr, 0, r.cpu->allocator};
    job.retired_page = page;
    job.owner = &r;
    return base::array_push(r.cpu->jobs, job);
}

void soft_job_run(Soft_Job& job) {
    if (job.retired || job.retired_page) return soft_job_free(job);
    Soft_Texture* t = job.texture;
    if (t->levels.len == 1 && t->levels[0].count == job.count && swappable(job)) {
        // The job's pixels become the level's, and the level's the next upload's room.
        Soft_Level& l = t->levels[0];
        std::swap(l.pixels, job.pixels);
        {
            std::lock_guard hold(t->lock);
            std::swap(job.pixels, t->spare);
        }
        soft_texture_dirty(t, 0, 0, t->width, t->height);
    } else if (!t->levels.empty() && t->levels[0].count) {
        std::memcpy(t->levels[0].pixels, job.pixels,
                    (size_t)std::min(job.count, t->levels[0].count) * 4);
        if (t->levels.len > 1) soft_texture_mips(t);
        soft_texture_dirty(t, 0, 0, t->width, t->height);
    }
    soft_job_free(job);
}

void soft_job_free(Soft_Job& job) {
    base::mem_free_array(job.allocator, job.pixels, (size_t)job.count);
    job.pixels = nullptr;
    job.count = 0;
    if (Texture* t = job.retired) {
        job.retired = nullptr;
        soft_texture_free(t->cpu);
        delete t;
    }
    if (Page_GPU* page = job.retired_page) {
        job.retired_page = nullptr;
        page_gpu_destroy(*job.owner, page);
    }
}

// ---- targets ----

std::string soft_target_make(Renderer& r, Render_Target** out, bool wayland, void* display,
                             uintptr_t surface, void (*wake)()) {
    auto* t = new (std::nothrow) Render_Target;
    *out = t;
    if (!t) return reason_soft_window;
    t->wayland = wayland ? 1 : 0;
    t->display = display;
    t->surface = surface;
    t->wake = wake;
    // The GPU back end makes the window's surface on the drawing thread; no presenter.
    if (Soft_Backend* b = r.cpu ? r.cpu->backend : nullptr) {
        if (!wayland && b->visual_of) t->visual_id = b->visual_of(b->data, display, surface);
        return {};
    }
    t->presenter = present::open(wayland ? present::Kind::Wayland : present::Kind::X11, display,
                                 surface, wake);
    return t->presenter ? std::string() : std::string(reason_soft_window);
}

Render_Target* soft_target_offscreen() {
    auto* t = new (std::nothrow) Render_Target;
    if (t) t->is_offscreen = true;
    return t;
}

bool soft_frame_lost(Render_Target* t) {
    return t && t->frame_lost.load(std::memory_order_relaxed) && t->frame_lost.exchange(false);
}

void soft_target_free(Render_Target* t) {
    if (!t) return;
    if (Soft_Backend* b = t->gpu_backend; t->gpu_surface && b) {
        b->surface_dead(b->data, t->gpu_surface);
        // The drawing thread destroys it as its next batch begins: one without a window is sent
        // and waited for, so the surface is gone before the window it draws into.
        if (Renderer* r = b->renderer; r && r->cpu && r->cpu->thread) {
            UI_Batch none;
            if (Soft_Frame* f = soft_frame_make(*r, nullptr, none, 0, 0, 0))
                soft_frame_submit(*r, f);
            ui_batch_free(none);
            soft_flush(*r);
            soft_wait_idle(*r);
        }
    }
    present::close(t->presenter);
    t->presenter = nullptr;
    t->draw_pixels = nullptr;
    base::array_free(t->tile_hashes);
    base::array_free(t->offscreen);
    kept_items_free(t->kept);
    base::array_free(t->held_serials);
    delete t;
}

// ---- the raster pool ----

struct Soft_Task_Group {
    int64_t count = 0;
    std::atomic<int64_t> next{0};
    std::atomic<int64_t> remaining{0};
    std::atomic<int64_t> active{0};
    void (*task)(void*, int64_t) = nullptr;
    void* data = nullptr;
    sem_t finished;
};

int64_t soft_thread_count() {
    int64_t n;
    const char* given = std::getenv("KA_SOFT_THREADS");
    if (given && base::parse_int(given, &n)) return std::clamp<int64_t>(n, 0, soft_max_threads);
    const int cpus = base::cpus_allowed();
    if (cpus == 0) return 1;
    return std::clamp<int64_t>(cpus - 1, 1, soft_default_max_threads);
}

static void soft_tasks_run(void* data) {
    auto* pool = static_cast<Soft_Pool*>(data);
    for (;;) {
        Soft_Task_Group* g = nullptr;
        {
            std::unique_lock hold(pool->lock);
            for (;;) {
                if (pool->quit) {
                    hold.unlock();
                    soft_scratch_release();
                    return;
                }
                for (Soft_Task_Group* c : pool->groups)
                    if (c->next.load() < c->count) {
                        g = c;
                        break;
                    }
                if (g) break;
                pool->wake.wait(hold);
            }
            g->active.fetch_add(1);
        }
        for (int64_t i; (i = g->next.fetch_add(1)) < g->count;) {
            g->task(g->data, i);
            base::arena_reset(base::scratch());
            if (g->remaining.fetch_sub(1) == 1) sem_post(&g->finished);
        }
        g->active.fetch_sub(1);
    }
}

// Starts the raster threads; with fewer than asked (no thread to spare) the pool works with
// those it has, and with none the callers draw alone.
static void soft_pool_start(Soft_Pool& pool) {
    const int64_t count = soft_thread_count();
    if (!base::array_reserve(pool.threads, count)) return;
    for (int64_t i = 0; i < count; ++i) {
        spawn::Thread* t = spawn::rec_new(&pool, soft_tasks_run);
        if (!t) break;
        (void)base::array_push(pool.threads, t); // reserved above
        pool.live.fetch_add(1, std::memory_order_release);
    }
}

static void soft_group_run(Soft_Pool& pool, int64_t count, void* data,
                           void (*task)(void*, int64_t)) {
    if (count == 1 || pool.live.load(std::memory_order_acquire) == 0) {
        for (int64_t i = 0; i < count; ++i) task(data, i);
        return;
    }
    Soft_Task_Group g;
    g.count = count;
    g.remaining = count;
    g.task = task;
    g.data = data;
    sem_init(&g.finished, 0, 0);
    bool queued;
    {
        std::lock_guard hold(pool.lock);
        queued = base::array_push(pool.groups, &g);
    }
    if (queued) pool.wake.notify_all();
    {
        // What the caller's own tasks put in its scratch arena goes when its share is done.
        base::Arena_Scope keep(base::scratch());
        for (int64_t i; (i = g.next.fetch_add(1)) < count;) {
            task(data, i);
            if (g.remaining.fetch_sub(1) == 1) sem_post(&g.finished);
        }
    }
    while (sem_wait(&g.finished) != 0 && errno == EINTR) {}
    if (queued) {
        std::lock_guard hold(pool.lock);
        auto& groups = pool.groups;
        for (int64_t i = 0; i < groups.len; ++i)
            if (groups[i] == &g) {
                std::memmove(groups.data + i, groups.data + i + 1,
                             (size_t)(groups.len - i - 1) * sizeof(void*));
                --groups.len;
                break;
            }
    }
    // No raster thread may still read the group when this frame goes away.
    while (g.active.load() > 0) sched_yield();
    sem_destroy(&g.finished);
}

void soft_parallel(Renderer& r, int64_t count, void* data, void (*task)(void*, int64_t)) {
    if (count <= 0) return;
    soft_group_run(r.cpu->pool, count, data, task);
}

// ---- frame times ----

static std::atomic<uint32_t> g_frame_times[frame_time_ring];
static std::atomic<int64_t> g_frame_counter{0};

int64_t soft_frame_times(float* out, int64_t max) {
    int64_t end = g_frame_counter.load();
    int64_t start = std::max<int64_t>(end - frame_time_ring, 0);
    int64_t n = 0;
    for (int64_t i = start; i < end && n < max; ++i) {
        uint32_t bits = g_frame_times[i % frame_time_ring].load(std::memory_order_relaxed);
        std::memcpy(&out[n++], &bits, 4);
    }
    return n;
}

static void record_frame_time(float ms) {
    uint32_t bits;
    std::memcpy(&bits, &ms, 4);
    int64_t at = g_frame_counter.load();
    g_frame_times[at % frame_time_ring].store(bits, std::memory_order_relaxed);
    g_frame_counter.store(at + 1);
}

// ---- the drawing thread ----

// A window frame that could not be drawn: its next hand-over goes whole (no bare runs, every
// tile drawn), and the window is told to make it, unless the frame before was lost too.
static void frame_lost(Render_Target* t, bool& lost) {
    t->held_missed.store(true);
    if (!t->lost_last) {
        t->frame_lost.store(true);
        lost = true;
    }
    t->lost_last = true;
}

// Draws and presents a batch's frames, frees the batch and its list; the last
// target drawn, for pacing. `lost` is set when a window is to draw again.
static Render_Target* batch_draw(Renderer& r, Soft_Batch batch, bool& lost) {
    Soft_Renderer* s = r.cpu;
    Soft_Backend* gpu = s->backend;
    Render_Target* paced = nullptr;
    int64_t last_window = -1;
    if (gpu) {
        gpu->begin(gpu->data);
        for (int64_t i = 0; i < batch.count; ++i)
            if (batch.frames[i]->target && batch.frames[i]->target->surface) last_window = i;
    }
    for (int64_t i = 0; i < batch.count; ++i) {
        Soft_Frame* f = batch.frames[i];
        int64_t start = base::monotonic_ns();
        for (Soft_Job& job : f->jobs) soft_job_run(job);
        f->jobs.len = 0;
        soft_apply_writes(s);
        if (gpu) {
            // Paced by the back end's swaps.
            if (f->target) {
                gpu->draw(gpu->data, f, i == last_window);
                record_frame_time((float)((double)(base::monotonic_ns() - start) / 1e6));
            }
        } else if (f->target) {
            if (soft_frame_draw(r, f)) {
                record_frame_time((float)((double)(base::monotonic_ns() - start) / 1e6));
                paced = f->target;
                f->target->lost_last = false;
            } else {
                frame_lost(f->target, lost);
            }
            // After the present: which runs the next frames may name bare.
            kept_held_publish(f->target);
        }
        soft_frame_retire(r, f);
    }
    base::mem_free_array(s->allocator, batch.frames, (size_t)batch.count);
    return paced;
}

static void soft_thread(void* data) {
    if (thread_namer) thread_namer("present");
    auto& r = *static_cast<Renderer*>(data);
    Soft_Renderer* s = r.cpu;
    Soft_Backend* gpu = s->backend;
    if (gpu) gpu->start(gpu->data);
    for (;;) {
        while (sem_wait(&s->queue_sema) != 0 && errno == EINTR) {}
        Soft_Batch batch;
        {
            std::lock_guard hold(s->queue_lock);
            if (s->batches.empty()) {
                if (s->quit) break;
                continue;
            }
            batch = s->batches[0];
            std::memmove(s->batches.data, s->batches.data + 1,
                         (size_t)(s->batches.len - 1) * sizeof batch);
            --s->batches.len;
        }
        bool lost = false;
        Render_Target* paced = batch_draw(r, batch, lost);
        base::arena_reset(base::scratch());
        if (paced) soft_pace(paced);
        s->done.fetch_add(1);
        s->done.notify_all();
        if (r.wake) r.wake();
    }
    if (gpu) gpu->end(gpu->data);
    soft_scratch_release();
}

void soft_frame_submit(Renderer& r, Soft_Frame* f) {
    Soft_Renderer* s = r.cpu;
    if (!f || !s) return;
    if (base::array_append(f->jobs, s->jobs.data, s->jobs.len)) s->jobs.len = 0;
    {
        std::shared_lock hold(r.atlas_lock);
        if (base::array_resize(f->atlases, r.atlases.len))
            for (int64_t i = 0; i < r.atlases.len; ++i) {
                const Glyph_Atlas* a = r.atlases[i];
                if (a && a->ready && a->texture)
                    f->atlases[i] = Atlas_Entry{a->texture->cpu, a->distance_range, a->kind};
            }
    }
    if (!base::array_push(s->frames, f)) soft_frame_free(f);
}

void soft_flush(Renderer& r) {
    Soft_Renderer* s = r.cpu;
    if (!s || s->frames.empty()) return;
    int64_t serial = s->submitted.load() + 1;
    Soft_Batch batch{base::mem_alloc_array<Soft_Frame*>(s->allocator, (size_t)s->frames.len),
                     s->frames.len};
    if (batch.frames) {
        std::memcpy(batch.frames, s->frames.data, (size_t)batch.count * sizeof(Soft_Frame*));
        for (Soft_Frame* f : s->frames)
            if (f->target) f->target->last_serial.store(serial);
    } else {
        // An empty batch still moves the serial on; the frames of this pass are dropped.
        for (Soft_Frame* f : s->frames) soft_frame_free(f);
        batch.count = 0;
    }
    s->frames.len = 0;
    bool queued;
    {
        std::lock_guard hold(s->queue_lock);
        queued = base::array_push(s->batches, batch);
    }
    if (!queued) {
        for (int64_t i = 0; i < batch.count; ++i) soft_frame_free(batch.frames[i]);
        base::mem_free_array(s->allocator, batch.frames, (size_t)batch.count);
        return;
    }
    s->submitted.fetch_add(1);
    sem_post(&s->queue_sema);
}

void soft_wait_idle(Renderer& r) {
    Soft_Renderer* s = r.cpu;
    if (!s) return;
    // Blocked until the drawing thread counts the last batch done: polling with short sleeps
    // cost the waiting thread a wake-up every few hundred microseconds of every frame.
    for (int64_t d; (d = s->done.load()) < s->submitted.load();) s->done.wait(d);
}

bool soft_init(Renderer& r, Soft_Backend* backend) {
    auto* s = new (std::nothrow) Soft_Renderer;
    if (!s) {
        if (backend) backend->destroy(backend->data);
        return false;
    }
    s->renderer = &r;
    s->backend = backend;
    if (backend) backend->renderer = &r;
    sem_init(&s->queue_sema, 0, 0);
    s->work = frame_work_new();
    s->page_cache = page_cache_new();
    // A record reused for a new renderer takes borrowers again.
    r.closing.store(0);
    r.cpu = s;
    r.device_name = "the processor";
    glyph_cache_user_add();
    soft_pool_start(s->pool);
    r.white = texture_create(r, 1, 1, 1, format_r8g8b8a8_unorm);
    if (r.white && r.white->cpu && r.white->cpu->levels[0].count)
        r.white->cpu->levels[0].pixels[0] = 0xFFFFFFFF;
    s->thread = s->work && s->page_cache ? spawn::rec_new(&r, soft_thread) : nullptr;
    if (!s->thread || !r.white) {
        soft_stop(r);
        return false;
    }
    return true;
}

void soft_stop(Renderer& r) {
    Soft_Renderer* s = r.cpu;
    if (!s) return;
    if (s->thread) {
        soft_flush(r);
        soft_wait_idle(r);
        {
            std::lock_guard hold(s->queue_lock);
            s->quit = true;
        }
        sem_post(&s->queue_sema);
        spawn::thread_join(s->thread);
        s->thread = nullptr;
    }
    for (Soft_Frame* f : s->frames) soft_frame_free(f);
    base::array_free(s->frames);
    for (Soft_Batch& b : s->batches) {
        for (int64_t i = 0; i < b.count; ++i) soft_frame_free(b.frames[i]);
        base::mem_free_array(s->allocator, b.frames, (size_t)b.count);
    }
    base::array_free(s->batches);
    // Jobs no frame took yet are run here: an upload is kept (another back end may draw the
    // texture next) and a retired texture is freed.
    for (Soft_Job& j : s->jobs) soft_job_run(j);
    base::array_free(s->jobs);
    texture_destroy(r, r.white);
    r.white = nullptr;
    {
        std::lock_guard hold(s->pool.lock);
        s->pool.quit = true;
    }
    s->pool.wake.notify_all();
    for (spawn::Thread* t : s->pool.threads) spawn::thread_join(t);
    base::array_free(s->pool.threads);
    base::array_free(s->pool.groups);
    base::array_free(s->written);
    soft_frame_spares_free(s);
    frame_work_free(s->work);
    page_cache_destroy(s->page_cache);
    if (s->backend) s->backend->destroy(s->backend->data);
    sem_destroy(&s->queue_sema);
    delete s;
    r.cpu = nullptr;
    soft_scratch_release();
    glyph_cache_user_remove();
}

} // namespace render
