// The glyph cache. Drawing only reads entries (under the reader lock) and queues what is
// missing; once a frame the queued jobs are generated on workers, the disk files are consulted
// and appended to, and the finished bitmaps are placed into pages under the writer lock. Pages
// reach the renderer's textures as rectangles, outside the lock.
// Covered by render/glyph/test/glyph_cache_test.cpp.
#include "render/glyph/glyph_cache.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <sched.h>
#include <thread>
#include <vector>

#include "base/arena.h"
#include "base/clock.h"
#include "base/cpu.h"
#include "kivopdf/emoji/emoji.h"
#include "kivopdf/pdf/font.h"

namespace render {

// ---- generation ---------------------------------------------------------------------------------

bool glyph_job_shape(const Glyph_Job& job, msdf::Shape* shape) {
    // A face given by code wins over a font when a job has both. False means there is no outline;
    // the caller then keeps an empty bitmap, which is cached like any blank glyph.
    if (job.glyph_face) {
        Glyph_Face* f = job.glyph_face;
        return f->outline && f->outline(f->user, job.glyph, shape);
    }
    if (!job.font) return false;
    // Only the low byte of the code goes to the font: 0x141 arrives as 0x41.
    const pdf::Glyph* g = pdf::font_glyph(job.font, job.glyph, uint8_t(job.code));
    if (!g || g->empty) return false;
    // The path's points are handed on as bare float pairs, so any padding or extra member in
    // pdf::Point would shift every coordinate after the first.
    static_assert(sizeof(pdf::Point) == 2 * sizeof(float));
    msdf::shape_from_path(shape, reinterpret_cast<const uint8_t*>(g->path.verbs.data),
                          g->path.verbs.len, reinterpret_cast<const float*>(g->path.points.data),
                          g->path.points.len);
    return true;
}

namespace {

// Curves become chords no farther than this (pixels) from them.
constexpr double cover_flatness = 0.1;
// Bounds the work on one curve. The step count below reaches 32 when the bend is 819.2 pixels,
// since 819.2 / 0.8 is 1024, and a stronger bend gets no more chords.
constexpr int cover_max_segments = 32;
constexpr int64_t cover_max_side = 256;

} // namespace

// Draws the outline at exactly px pixels per em: bounds from the control points, curves cut into
// chords, the chords filled into a coverage mask, the mask copied to four equal channels. Every
// early return hands back the untouched bitmap; on success the caller owns the pixels, which come
// from the given allocator.
msdf::Glyph_Bitmap glyph_cover(msdf::Shape* s, const base::Allocator& pixels, double px) {
    msdf::Glyph_Bitmap out;
    // Written as a negated range so that a NaN size is refused too.
    if (s->failed || !(px > 0 && px <= 4096)) return out;
    // The box is taken over control points, not the curve itself. A Bezier curve stays within the
    // hull of its control points, so nothing can fall outside, though the box may be larger than
    // the ink.
    double lx = 1e300, ly = 1e300, hx = -1e300, hy = -1e300;
    int64_t edges = 0;
    for (const msdf::Contour& c : s->contours)
        for (const msdf::Edge& e : c.edges) {
            int n = e.kind == msdf::Edge_Kind::Linear      ? 2
                    : e.kind == msdf::Edge_Kind::Quadratic ? 3
                                                           : 4;
            for (int i = 0; i < n; ++i) {
                // One infinite or NaN coordinate would spoil the box and the conversions to
                // integers further down.
                if (!std::isfinite(e.p[i].x) || !std::isfinite(e.p[i].y)) return out;
                lx = std::min(lx, e.p[i].x), hx = std::max(hx, e.p[i].x);
                ly = std::min(ly, e.p[i].y), hy = std::max(hy, e.p[i].y);
            }
            ++edges;
        }
    // A shape flat in one direction passes, as only one of the two extents has to be positive; a
    // single point does not.
    if (edges == 0 || edges > msdf::max_edges || !(hx > lx || hy > ly)) return out;
    // Rounded outward to whole pixels. At 16 px an outline from 0.05 to 0.6 em spans 0.8 to 9.6
    // pixels, so the box runs from 0 to 10.
    double x0 = std::floor(lx * px), y0 = std::floor(ly * px);
    double x1 = std::ceil(hx * px), y1 = std::ceil(hy * px);
    // Compared as doubles, before the casts below, so that a huge outline cannot overflow an
    // integer.
    if (!(x1 - x0 <= double(cover_max_side) && y1 - y0 <= double(cover_max_side))) return out;
    // A flat shape lying exactly on a pixel line has a box of zero size there; it still gets one
    // row or column.
    int64_t w = std::max<int64_t>(int64_t(x1 - x0), 1), h = std::max<int64_t>(int64_t(y1 - y0), 1);
    // The pen's whole-pixel grid: row 0 is the bottom row, as field bitmaps are stored.
    // Made at a thread's first glyph: in the thread's static storage the scratch was 1.2 KB
    // of every thread's start, most of which never draw a glyph.
    thread_local std::unique_ptr<emoji::Emoji_Scratch> kept;
    // Keeps its capacity between the glyphs of a thread; its size and contents are set anew for
    // each glyph.
    thread_local std::vector<float> mask;
    if (!kept) kept.reset(new (std::nothrow) emoji::Emoji_Scratch);
    if (!kept) return out;
    emoji::Emoji_Scratch& scratch = *kept;
    emoji::scratch_begin(scratch, w, h);
    // The scratch outlives the call, so edges of the thread's previous glyph must not be left in
    // it.
    scratch.edges.clear();
    // From em units to pixels counted from the lower left corner of the box.
    auto at = [&](msdf::Vec2 p) {
        return std::array<float, 2>{float(p.x * px - x0), float(p.y * px - y0)};
    };
    auto line = [&](std::array<float, 2> a, std::array<float, 2> b) {
        scratch.edges.push_back({a[0], a[1], b[0], b[1]});
    };
    for (const msdf::Contour& c : s->contours)
        for (const msdf::Edge& e : c.edges) {
            if (e.kind == msdf::Edge_Kind::Linear) {
                line(at(e.p[0]), at(e.p[1]));
                continue;
            }
            bool cubic = e.kind == msdf::Edge_Kind::Cubic;
            // Chords of n equal steps stray at most (second difference) / (8 n^2) from the curve.
            auto bend = [&](msdf::Vec2 a, msdf::Vec2 b, msdf::Vec2 c) {
                return std::hypot(a.x - 2 * b.x + c.x, a.y - 2 * b.y + c.y) * px;
            };
            double dd = bend(e.p[0], e.p[1], e.p[2]);
            if (cubic) dd = std::max(dd, bend(e.p[1], e.p[2], e.p[3])) * 1.5;
            // A bend of 20 pixels gives sqrt(20 / 0.8) = 5 chords. A curve with no bend gives 0,
            // which the clamp raises to 1 so that the contour keeps its edge.
            int n = int(std::ceil(std::sqrt(dd / (8 * cover_flatness))));
            n = std::clamp(n, 1, cover_max_segments);
            std::array<float, 2> prev = at(e.p[0]);
            for (int k = 1; k <= n; ++k) {
                // Each chord starts where the last one ended, and the last step is exactly t = 1,
                // so the chords leave no gap within the curve.
                std::array<float, 2> next = at(msdf::edge_point(e, double(k) / n));
                line(prev, next);
                prev = next;
            }
        }
    mask.assign(size_t(w * h), 0.0f);
    emoji::raster_fill(scratch, mask.data());
    size_t bytes = size_t(w * h * 4);
    auto* p = static_cast<uint8_t*>(base::mem_alloc(pixels, bytes));
    if (!p) return out;
    for (int64_t i = 0; i < w * h; ++i) {
        // Half coverage gives 127.5, which lround takes up to 128.
        auto v = uint8_t(std::lround(mask[size_t(i)] * 255.0f));
        // Four equal channels give coverage the same four bytes per pixel as field bitmaps, which
        // the insertion, upload and freeing code all count on.
        p[4 * i] = p[4 * i + 1] = p[4 * i + 2] = p[4 * i + 3] = v;
    }
    out.width = w, out.height = h, out.pixels = p;
    // Back to em units, from the rounded box and not the outline. Drawn at the same px, the quad
    // is then w by h pixels, one texel to a pixel: the box from 0 to 10 at 16 px becomes 0 to
    // 0.625 em.
    out.left = x0 / px, out.bottom = y0 / px;
    out.right = (x0 + double(w)) / px, out.top = (y0 + double(h)) / px;
    out.range = 0;
    out.empty = false;
    return out;
}

namespace {

// Shared by all the threads of one glyph_jobs_make call and living on its stack. Each job belongs
// to the thread that drew its index from next, so the jobs need no lock; the pixel allocator is
// called from several threads at once.
struct Make_State {
    std::span<Glyph_Job> jobs;
    std::atomic<int64_t> next{0};
    base::Allocator pixels;
};

void make_glyphs(Make_State* st) {
    base::Arena arena;
    for (;;) {
        // Relaxed order is enough: the counter only has to give out each index once, and the
        // results reach the caller through the joins.
        int64_t i = st->next.fetch_add(1, std::memory_order_relaxed);
        if (i >= int64_t(st->jobs.size())) break;
        Glyph_Job& job = st->jobs[size_t(i)];
        // A done job may hold pixels borrowed from a glyph file, which must not be replaced here.
        if (job.done) continue;
        msdf::Shape s = msdf::shape_init(base::arena_allocator(arena));
        job.bitmap = msdf::Glyph_Bitmap{};
        if (glyph_job_shape(job, &s)) {
            if (job.tier == glyph_cover_tier) {
                job.bitmap = glyph_cover(&s, st->pixels, job.px);
            } else {
                msdf::Tier_Params t = msdf::tier_params(job.tier);
                job.bitmap = msdf::generate_glyph(&s, st->pixels, t.ppem, t.range, t.max_size);
            }
        }
        // Frees the outline only; the bitmap came from the other allocator. The job's done flag
        // stays false, which is how glyph_cache_generate_locked later tells new glyphs from those
        // read from disk.
        base::arena_reset(arena);
    }
}

int processors() { return base::cpus_allowed(); }

} // namespace

// Returns how many jobs were not done at the start, whether or not they gave a visible bitmap. It
// blocks until all of them have been worked through.
int64_t glyph_jobs_make(std::span<Glyph_Job> jobs, int workers, bool plain_threads,
                        const base::Allocator& pixels) {
    int64_t pending = 0;
    for (const Glyph_Job& j : jobs) pending += !j.done;
    if (pending == 0) return 0;
    if (workers < 1) {
        int n = processors();
        // One processor is left free where there are several: 4 allowed processors give 3 workers,
        // if glyph_max_workers permits that many.
        workers = n > 0 ? std::clamp(n - 1, 1, glyph_max_workers) : 1;
    }
    // The count includes the calling thread, so 2 pending jobs start one extra thread and 1
    // pending job starts none.
    workers = int(std::min<int64_t>(workers, pending));
    Make_State st;
    st.jobs = jobs;
    st.pixels = pixels;
    // Threads that cannot start leave their share to the others: the calling thread always runs.
    std::vector<std::thread> threads;
    for (int i = 1; i < workers; ++i) {
        // An exception escaping here would destroy threads that are still joinable, which ends the
        // program.
        try {
            threads.emplace_back(make_glyphs, &st);
        } catch (...) { break; }
    }
    (void)plain_threads; // every worker here is a plain thread carrying nothing of the caller
    make_glyphs(&st);
    // The threads hold a pointer to st, so none may outlive this frame.
    for (std::thread& t : threads) t.join();
    return pending;
}

// ---- insertion ----------------------------------------------------------------------------------

static std::unordered_map<uint64_t, Glyph_Entry>& tier_map(Glyph_Cache* c, int tier) {
    return tier == 0 ? c->entries : c->tier_entries;
}

// Tiers 1 and 2 share one map, and the tier bits keep their keys apart. For tier 0 the key is
// unchanged.
static uint64_t stored_key(uint64_t key, int tier) {
    return key ^ (uint64_t(tier) * glyph_tier_bit);
}

// Tiers 0 to 2 and the coverage glyphs; any other tier byte counts as 2.
static int tier_of(const Glyph_Job& j) {
    return j.tier == glyph_cover_tier ? int(glyph_cover_tier) : std::min<int>(j.tier, 2);
}

// Whether the job's glyph is in the cache. A coverage glyph is not wanted once the field is.
static bool has_entry(Glyph_Cache* c, const Glyph_Job& j) {
    int tier = tier_of(j);
    if (tier == glyph_cover_tier)
        return c->entries.count(j.key) || c->cover_entries.count(cover_key(j.key, j.px));
    return tier_map(c, tier).count(stored_key(j.key, tier)) != 0;
}

static void put_entry(Glyph_Cache* c, const Glyph_Job& j, const Glyph_Entry& e) {
    int tier = tier_of(j);
    if (tier == glyph_cover_tier) c->cover_entries[cover_key(j.key, j.px)] = e;
    else tier_map(c, tier)[stored_key(j.key, tier)] = e;
}

static Glyph_Page* new_page(Glyph_Cache* c, int tier) {
    // Room for every page is taken at the first one, so later pushes never have to grow the array.
    if (c->pages.cap == 0 && !base::array_reserve(c->pages, glyph_max_pages)) return nullptr;
    Glyph_Page* p = new (std::nothrow) Glyph_Page;
    if (!p) return nullptr;
    p->atlas = msdf::atlas_init(glyph_page_size, glyph_page_size, c->allocator);
    p->regions.alloc = c->allocator;
    p->tier = uint8_t(tier);
    // Coverage pages are shared by glyphs of different pixel sizes, so no single ppem describes
    // them.
    p->ppem = tier == glyph_cover_tier ? 0 : float(msdf::tier_params(tier).ppem);
    if (!base::array_push(c->pages, p)) {
        msdf::atlas_destroy(&p->atlas);
        delete p;
        return nullptr;
    }
    // These counts are what glyph_cache_insert holds against the limits for each sort of page.
    if (tier == glyph_cover_tier) ++c->cover_pages;
    else if (tier != 0) ++c->high_pages;
    return p;
}

// Places one finished bitmap into a page and records where it is. The caller holds the writer
// lock. The pixels are copied, so the job's own bitmap, generated or borrowed, remains the
// caller's concern.
void glyph_cache_insert(Glyph_Cache* c, Glyph_Job& job) {
    int tier = tier_of(job);
    const msdf::Glyph_Bitmap& b = job.bitmap;
    // Blank and failed glyphs are recorded too: the next draw finds an entry and does not ask for
    // the glyph again.
    if (b.empty) {
        put_entry(c, job, Glyph_Entry{});
        return;
    }
    int64_t page = -1;
    msdf::Atlas_Place at;
    for (int64_t i = 0; i < c->pages.len && page < 0; ++i) {
        // A page holds one tier only, because its texture is created either for fields or for
        // coverage.
        if (c->pages[i]->tier != tier) continue;
        at = msdf::atlas_alloc(&c->pages[i]->atlas, b.width, b.height);
        if (at.ok) page = i;
    }
    if (page < 0) {
        bool full =
            c->pages.len >= glyph_max_pages ||
            (tier == glyph_cover_tier && c->cover_pages >= glyph_max_cover_pages) ||
            (tier != 0 && tier != glyph_cover_tier && c->high_pages >= glyph_max_high_pages);
        if (full) {
            // Tier 0 and coverage glyphs stay missing (the field is asked again later); a
            // sharper tier falls back to tier 0.
            if (tier != 0 && tier != glyph_cover_tier) put_entry(c, job, Glyph_Entry{});
            return;
        }
        Glyph_Page* p = new_page(c, tier);
        if (p) at = msdf::atlas_alloc(&p->atlas, b.width, b.height);
        if (!p || !at.ok) {
            // Recorded as blank rather than left missing: a bitmap too large for a fresh page
            // would otherwise take another page each time it was asked for.
            put_entry(c, job, Glyph_Entry{});
            return;
        }
        page = c->pages.len - 1;
    }
    // The region waits on the page, with its own copy of the pixels, until glyph_cache_upload
    // takes it.
    Upload_Region r{at.x, at.y, b.width, b.height, nullptr};
    size_t bytes = size_t(b.width * b.height * 4);
    r.pixels = static_cast<uint8_t*>(base::mem_alloc(c->allocator, bytes));
    if (!r.pixels || !base::array_push(c->pages[page]->regions, r)) {
        base::mem_free(c->allocator, r.pixels, bytes);
        return; // no memory: the glyph stays missing and is asked for again
    }
    std::memcpy(r.pixels, b.pixels, bytes);
    const double n = double(glyph_page_size);
    Glyph_Entry e;
    e.page = int32_t(page);
    // Texture coordinates are fractions of the page: a glyph a quarter of the page wide at x 0
    // runs from 0 to 0.25. Bitmaps store the bottom row first, so v0 belongs to the glyph's bottom
    // edge and v1 to its top.
    e.u0 = float(at.x / n);
    e.v0 = float(at.y / n);
    e.u1 = float((at.x + b.width) / n);
    e.v1 = float((at.y + b.height) / n);
    e.left = float(b.left);
    e.bottom = float(b.bottom);
    e.right = float(b.right);
    e.top = float(b.top);
    e.range = float(b.range);
    put_entry(c, job, e);
}

static Face job_face(const Glyph_Job& j) {
    return j.glyph_face ? Face::of(j.glyph_face) : Face::of(j.font);
}

// Writes a face's pending entries. Drawing never waits for another process's lock: it keeps
// the entries for a later frame, and drops them once too many pile up. A file that cannot be
// opened for writing gets none of them.
static void flush_disk(Disk_Font* df) {
    // Faces with nothing new never touch the file or its lock.
    if (df->pending.empty()) return;
    if (!disk_writable(df)) {
        df->pending.clear();
        return;
    }
    if (!disk_try_lock(df)) {
        if (int64_t(df->pending.size()) > disk_max_pending) df->pending.clear();
        return;
    }
    Disk_Write w = disk_cover_tail(df);
    disk_unlock(df);
    if (w.broken) disk_reset(df);
}

// Step one of a batch: which jobs the cache has, and the glyph files' tier-0 glyphs (their
// pixels borrowed from the file).
static void disk_lookup(Glyph_Cache* c, std::span<Glyph_Job> jobs) {
    for (Glyph_Job& j : jobs) {
        int tier = tier_of(j);
        {
            // Held for the test alone, so looking into the glyph files does not hold up a writer.
            std::shared_lock<std::shared_mutex> read(c->lock);
            j.cached = has_entry(c, j);
        }
        j.done = j.cached;
        j.borrowed = false;
        // Only tier 0 is read from the files, and likewise only tier 0 is added to them.
        if (j.cached || tier != 0) continue;
        Disk_Font* df = disk_font(&c->disk, job_face(j));
        if (!df) continue;
        // The high half of a key is the face's id, and the file belongs to one face, so the low
        // half is enough.
        auto hit = df->index.find(uint32_t(j.key));
        if (hit == df->index.end()) continue;
        const Disk_Entry& e = hit->second;
        msdf::Glyph_Bitmap b;
        if (!e.empty) {
            const uint8_t* px = disk_pixels(df, e);
            // Without pixels the job stays undone and is generated like a glyph the file does not
            // have.
            if (!px) continue;
            b.width = e.width, b.height = e.height;
            b.pixels = const_cast<uint8_t*>(px);
            b.left = e.left, b.bottom = e.bottom, b.right = e.right, b.top = e.top;
            b.range = e.range;
            b.empty = false;
        }
        j.bitmap = b;
        // A glyph stored as empty arrives here with a default bitmap, and so is cached as blank
        // without being generated.
        j.done = j.borrowed = true;
    }
}

// Places only what the glyph files already have; other jobs are left as they are for
// glyph_cache_generate_locked. Takes c->lock itself, so the caller must not hold it.
void glyph_cache_disk_locked(Glyph_Cache* c, std::span<Glyph_Job> jobs) {
    disk_lookup(c, jobs);
    std::unique_lock<std::shared_mutex> write(c->lock);
    for (Glyph_Job& j : jobs) {
        if (j.cached || !j.borrowed) continue;
        glyph_cache_insert(c, j);
        // Lets go of the pointer into the file now that the page has its own copy.
        j.bitmap = msdf::Glyph_Bitmap{};
        j.cached = true;
    }
}

// Runs a batch through all its steps: files, workers, pages, then new glyphs to disk. Takes
// c->lock itself, shared and then exclusive, so a caller holding it would deadlock.
void glyph_cache_generate_locked(Glyph_Cache* c, std::span<Glyph_Job> jobs) {
    disk_lookup(c, jobs);
    // The slow step runs without c->lock, so drawing can go on reading entries meanwhile.
    c->generated.fetch_add(glyph_jobs_make(jobs, 0, false, c->allocator));
    {
        std::unique_lock<std::shared_mutex> write(c->lock);
        std::vector<int64_t> order;
        for (int64_t i = 0; i < int64_t(jobs.size()); ++i) order.push_back(i);
        // Placement follows key and tier instead of the order in which the glyphs were asked for.
        std::sort(order.begin(), order.end(), [&](int64_t a, int64_t b) {
            return jobs[a].key != jobs[b].key ? jobs[a].key < jobs[b].key
                                              : jobs[a].tier < jobs[b].tier;
        });
        for (int64_t i : order)
            if (!jobs[i].cached) glyph_cache_insert(c, jobs[i]);
    }
    std::vector<Disk_Font*> touched;
    for (Glyph_Job& j : jobs) {
        if (j.cached) continue;
        // Not done means generated in this batch, so a glyph that came from the file is not
        // written back to it.
        if (!j.done && j.tier == 0) {
            if (Disk_Font* df = disk_font(&c->disk, job_face(j))) {
                // Has to come before the pixels are freed below.
                disk_add(df, uint32_t(j.key), j.bitmap);
                if (std::find(touched.begin(), touched.end(), df) == touched.end())
                    touched.push_back(df);
            }
        }
        // Borrowed pixels belong to the glyph file and must never reach the allocator.
        if (!j.bitmap.empty && !j.borrowed)
            base::mem_free(c->allocator, j.bitmap.pixels,
                           size_t(j.bitmap.width * j.bitmap.height * 4));
        j.bitmap = msdf::Glyph_Bitmap{};
    }
    // Once per face after the whole batch, not once per glyph.
    for (Disk_Font* df : touched) flush_disk(df);
}

// ---- upload and teardown ------------------------------------------------------------------------

void glyph_cache_upload(Glyph_Cache* c, const Glyph_Texture_Ops& ops) {
    // A page's waiting regions, moved out under the lock so that the slow texture calls can run
    // without it.
    struct Taken {
        Glyph_Page* page;
        base::Array<Upload_Region> regions;
    };
    std::vector<Taken> taken;
    {
        std::unique_lock<std::shared_mutex> write(c->lock);
        for (Glyph_Page* p : c->pages) {
            // A page without regions has nothing to show (one let go keeps no texture).
            if (p->regions.len == 0) continue;
            taken.push_back({p, p->regions});
            // The page starts again with an empty list; the taken array and its pixels now have
            // one owner, the upload below.
            p->regions = base::Array<Upload_Region>{};
            p->regions.alloc = c->allocator;
        }
    }
    for (Taken& t : taken) {
        Glyph_Page* p = t.page;
        if (!p->has_texture.load()) {
            uint8_t kind = p->tier == glyph_cover_tier ? glyph_page_coverage : glyph_page_field;
            p->texture = ops.create ? ops.create(ops.renderer, p->size, p->size, kind) : nullptr;
            if (!p->texture) {
                // Try again next frame, the regions kept (without memory to keep them, their
                // glyphs stay blank until the cache is reset).
                std::unique_lock<std::shared_mutex> write(c->lock);
                // The lock was released in between, so the page may have gained regions; appending
                // keeps both. After success the page owns the pixel pointers again, and only the
                // emptied array is freed.
                if (!base::array_append(p->regions, t.regions.data, t.regions.len)) {
                    for (const Upload_Region& r : t.regions)
                        base::mem_free(c->allocator, r.pixels, size_t(r.width * r.height * 4));
                }
                base::array_free(t.regions);
                continue;
            }
            // Set after the texture pointer, so a thread that sees the flag also sees the texture.
            p->has_texture.store(true);
        }
        for (const Upload_Region& r : t.regions) {
            if (ops.write) ops.write(ops.renderer, p->texture, r);
            // Freed right after the call, so ops.write must have finished with the pixels when it
            // returns.
            base::mem_free(c->allocator, r.pixels, size_t(r.width * r.height * 4));
        }
        base::array_free(t.regions);
    }
}

// Empties the cache for reuse. The pages are deleted, so page numbers already put into a batch are
// void afterwards.
void glyph_cache_reset(Glyph_Cache* c, const Glyph_Texture_Ops& ops) {
    std::unique_lock<std::shared_mutex> write(c->lock);
    for (Glyph_Page* p : c->pages) {
        if (p->texture && ops.destroy) ops.destroy(ops.renderer, p->texture);
        for (const Upload_Region& r : p->regions)
            base::mem_free(c->allocator, r.pixels, size_t(r.width * r.height * 4));
        base::array_free(p->regions);
        msdf::atlas_destroy(&p->atlas);
        delete p;
    }
    // Only the length goes to zero; the array's storage is kept for new pages and freed in
    // glyph_cache_destroy.
    c->pages.len = 0;
    c->entries.clear();
    c->tier_entries.clear();
    c->high_pages = 0;
    c->cover_entries.clear();
    c->cover_pages = 0;
}

bool glyph_cache_covers_trim(Glyph_Cache* c, const Glyph_Texture_Ops& ops, int64_t now_ns) {
    if (now_ns - c->stand_in_ns.load(std::memory_order_relaxed) < glyph_cover_keep_ns) return false;
    std::unique_lock<std::shared_mutex> write(c->lock);
    if (c->cover_entries.empty()) return false;
    for (Glyph_Page* p : c->pages) {
        // Coverage pages are emptied in place, not removed: entries hold page indices, and removal
        // would shift those of the field pages behind them.
        if (p->tier != glyph_cover_tier) continue;
        if (p->texture && ops.destroy) ops.destroy(ops.renderer, p->texture);
        p->texture = nullptr;
        // Makes the next upload to this page create a new texture.
        p->has_texture.store(false);
        for (const Upload_Region& r : p->regions)
            base::mem_free(c->allocator, r.pixels, size_t(r.width * r.height * 4));
        p->regions.len = 0;
        msdf::atlas_destroy(&p->atlas);
        // A fresh atlas makes the whole page free again, so cover_pages rightly stays as it was.
        p->atlas = msdf::atlas_init(glyph_page_size, glyph_page_size, c->allocator);
    }
    c->cover_entries.clear();
    return true;
}

void glyph_cache_destroy(Glyph_Cache* c, const Glyph_Texture_Ops& ops) {
    glyph_cache_reset(c, ops);
    base::array_free(c->pages);
    std::lock_guard<std::mutex> g(c->disk.lock);
    disk_store_close(&c->disk);
}

// ---- drawing ------------------------------------------------------------------------------------

static void request(UI_Batch& b, uint64_t key, Face face, uint32_t glyph, uint32_t code,
                    uint8_t tier, float px = 0) {
    // A letter drawn many times in a frame yields one job. The size is part of the test because
    // each coverage size is a bitmap of its own.
    for (const Glyph_Job& j : b.glyph_reqs)
        if (j.key == key && j.tier == tier && j.px == px) return;
    Glyph_Job j{};
    j.key = key;
    j.font = face.tag == Face_Tag::Font ? face.font : nullptr;
    j.glyph_face = face.tag == Face_Tag::Glyph_Face ? face.glyph_face : nullptr;
    j.glyph = glyph;
    j.code = code;
    j.tier = tier;
    j.px = px;
    // Without memory the glyph is asked for again when the next frame draws it.
    (void)base::array_push(b.glyph_reqs, j);
}

static bool lookup(Glyph_Cache* c, const std::unordered_map<uint64_t, Glyph_Entry>& map,
                   uint64_t key, Glyph_Entry* out) {
    // The entry is copied out while the lock is held; a pointer into the map could be void as soon
    // as a writer gets in.
    std::shared_lock<std::shared_mutex> read(c->lock);
    auto it = map.find(key);
    if (it == map.end()) return false;
    *out = it->second;
    return true;
}

// Whether a sharper tier is worth asking for at this size; draws from it when it exists.
static void ui_tier(UI_Batch& b, Glyph_Cache* c, Face face, uint64_t key, uint32_t glyph,
                    uint32_t code, float size, Glyph_Entry* e) {
    float px = std::fabs(size);
    // Texels per em of the entry in hand: 32 texels across 0.8 em make S = 40.
    double S = (e->u1 - e->u0) * double(glyph_page_size) / (e->right - e->left);
    // With S = 40 the tier-0 field serves any size below 24 pixels.
    if (0.6 * S > px) return;
    // The glyph's larger side in em without the field's margin, which is range texels on either
    // side.
    double extent = std::max(e->top - e->bottom, e->right - e->left) - 2 * e->range / S;
    if (extent <= 0) return;
    msdf::Tier_Params row = msdf::tier_params(px >= 124.8f ? 2 : 1);
    // Density a sharper bitmap could reach, held down by its largest allowed side once both
    // margins are taken off.
    double N = std::min(row.ppem, (row.max_size - 2 * row.range) / extent);
    // The gain must be worth the space: from S = 40, a result of 46 or less is not asked for.
    if (S * 1.15 > N) return;
    Glyph_Entry sharp;
    if (lookup(c, c->tier_entries, key ^ glyph_tier_bit, &sharp)) {
        // A negative page records that no sharper bitmap could be had; the tier-0 entry stays in
        // use and nothing is asked for.
        if (sharp.page >= 0) *e = sharp;
        return;
    }
    // This frame still draws from tier 0; the sharper one is used once it is in the cache.
    request(b, key, face, glyph, code, 1);
}

static uint32_t face_id_of(Face face) {
    if (face.tag == Face_Tag::Font) return face.font->id;
    if (face.tag == Face_Tag::Glyph_Face) return uint32_t(face.glyph_face->id);
    return 0;
}

// The entry's rectangle with the pen at (x, y).
static void put_quad(UI_Batch& b, const Glyph_Entry& e, float x, float y, float size,
                     const float fade_out[2], const float fade_in[2], UI_Rgba8 color) {
    float x0 = x + e.left * size, x1 = x + e.right * size;
    // Entries measure up from the baseline while the screen's y grows downward. With y 100 and
    // size 20, a top of 0.75 em lands at 85 and a bottom of -0.25 em at 105.
    float top = y - e.top * size, bottom = y - e.bottom * size;
    int64_t before = b.glyph_verts.len;
    ui_glyph_quad(b, uint32_t(e.page), x0, top, x1, bottom, Vec2{e.u0, e.v1}, Vec2{e.u1, e.v0},
                  UI_Color{1, 1, 1, 1});
    // The quad may not have been added; colouring six vertices anyway would run past the end.
    if (b.glyph_verts.len != before + 6) return;
    for (int64_t i = before; i < before + 6; ++i) {
        UI_Glyph_Vertex& v = b.glyph_verts[i];
        float a = color.a;
        // A pair whose ends are equal switches its fade off. With fade_out {100, 120}, a vertex at
        // x 110 keeps half its alpha: 255 becomes 127.5, stored as 128.
        if (fade_out[0] < fade_out[1])
            a *= 1 - std::clamp((v.pos.x - fade_out[0]) / (fade_out[1] - fade_out[0]), 0.f, 1.f);
        if (fade_in[0] < fade_in[1])
            a *= std::clamp((v.pos.x - fade_in[0]) / (fade_in[1] - fade_in[0]), 0.f, 1.f);
        v.color = UI_Rgba8{color.r, color.g, color.b, uint8_t(std::trunc(a + 0.5f))};
    }
}

// Draws the glyph from the cache, or draws nothing and queues it, so text appears in a later frame
// without drawing ever waiting for generation.
void ui_put_glyph(UI_Batch& b, Glyph_Cache* c, Face face, uint32_t glyph, uint32_t code, float x,
                  float y, float size, const float fade_out[2], const float fade_in[2],
                  UI_Rgba8 color) {
    if (face.tag == Face_Tag::None) return;
    uint64_t key = glyph_key(face_id_of(face), glyph);
    Glyph_Entry e;
    if (!lookup(c, c->entries, key, &e)) {
        request(b, key, face, glyph, code, 0);
        return;
    }
    // Known to be blank, such as a space: nothing to draw and nothing to ask for.
    if (e.page < 0) return;
    if (c->sharp_off != 1) ui_tier(b, c, face, key, glyph, code, size, &e);
    put_quad(b, e, x, y, size, fade_out, fade_in, color);
}

Cell_Glyph ui_put_cell_glyph(UI_Batch& b, Glyph_Cache* c, Face face, uint32_t glyph, uint32_t code,
                             float x, float y, float size, UI_Rgba8 color) {
    const float none[2] = {0, 0};
    if (face.tag == Face_Tag::None) return Cell_Glyph::Drawn;
    uint64_t key = glyph_key(face_id_of(face), glyph);
    Glyph_Entry e;
    bool found = lookup(c, c->entries, key, &e);
    // Sizes that coverage does not serve, NaN included, take the ordinary path, which queues the
    // field itself.
    if (found || !(size > 0 && size <= glyph_cover_max_px)) {
        ui_put_glyph(b, c, face, glyph, code, x, y, size, none, none, color);
        return found ? Cell_Glyph::Drawn : Cell_Glyph::Missing;
    }
    request(b, key, face, glyph, code, 0);
    c->stand_in_ns.store(base::monotonic_ns(), std::memory_order_relaxed);
    Cover_Key ck = cover_key(key, size);
    // The size as the key holds it, in 64ths of a pixel: 864 is 13.5. Both the request and the
    // quad use this value, so the stored key matches and the texels fall one to a pixel.
    float px = float(ck.px64) / 64;
    {
        std::shared_lock<std::shared_mutex> read(c->lock);
        auto it = c->cover_entries.find(ck);
        found = it != c->cover_entries.end();
        if (found) e = it->second;
    }
    if (!found) {
        request(b, key, face, glyph, code, glyph_cover_tier, px);
        return Cell_Glyph::Missing;
    }
    if (e.page >= 0) put_quad(b, e, x, y, px, none, none, color);
    return Cell_Glyph::Stand_In;
}

} // namespace render
