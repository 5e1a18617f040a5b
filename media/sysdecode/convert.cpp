// Picture conversion of system-decoded frames: one column map per picture, rows sampled or
// averaged 2 x 2, bands of at least 32 rows on a pool of up to three threads while the caller
// converts the first band. Bands write disjoint rows and only read the frame, so the result
// does not depend on how many threads ran. Entry points in media/sysdecode/convert.h; covered
// by media/sysdecode/test/convert_test.cpp.
#include "media/sysdecode/convert.h"

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <sched.h>
#include <thread>
#include <vector>

#include "base/bytes.h"
#include "base/cpu.h"

namespace sysdecode {

namespace {

struct Params {
    const Sys_Frame* in;
    uint8_t* out;
    int64_t w, h;         // output
    int64_t src_w, src_h; // input
    int64_t s;            // sampling factor, 1 or 2
    int red, blue;        // byte positions of red and blue in an output pixel
    const int64_t* cols;  // w x s input columns
};

// A pixel as the little-endian word of its bytes B, G, R, x, and the output word with alpha
// 255 and red and blue where the caller wants them. Whole words, no byte stores: the
// per-channel loop was a fifth of a playing film's processor time.
inline uint32_t out_word(uint32_t rb, uint32_t g, bool swap) {
    return 0xFF000000u | g << 8 | (swap ? (rb & 0xFF) << 16 | rb >> 16 : rb);
}

void convert_rows(const Params& p, int64_t y0, int64_t y1) {
    const uint8_t* base = p.in->pixels;
    const int64_t stride = p.in->stride;
    const bool swap = p.red == 0; // R, G, B, A out of B, G, R, x
    constexpr uint32_t rb_mask = 0x00FF00FF;
    for (int64_t y = y0; y < y1; ++y) {
        uint8_t* o = p.out + y * p.w * 4;
        if (p.s == 1) {
            const uint8_t* row = base + (p.src_h * y / p.h) * stride;
            for (int64_t x = 0; x < p.w; ++x, o += 4) {
                const uint32_t px = base::load_le32(row + p.cols[x] * 4);
                base::store_le32(o, out_word(px & rb_mask, px >> 8 & 0xFF, swap));
            }
            continue;
        }
        const uint8_t* rows[2];
        for (int j = 0; j < 2; ++j)
            rows[j] = base + std::min(p.src_h * (2 * y + j) / (2 * p.h), p.src_h - 1) * stride;
        for (int64_t x = 0; x < p.w; ++x, o += 4) {
            const int64_t c0 = std::min(p.cols[2 * x], p.src_w - 1) * 4;
            const int64_t c1 = std::min(p.cols[2 * x + 1], p.src_w - 1) * 4;
            const uint32_t a = base::load_le32(rows[0] + c0), b = base::load_le32(rows[0] + c1);
            const uint32_t c = base::load_le32(rows[1] + c0), d = base::load_le32(rows[1] + c1);
            // Blue and red side by side in one word (four bytes sum to ten bits, no carry
            // reaches the other), green alone; each sum divided by 4.
            const uint32_t rb =
                ((a & rb_mask) + (b & rb_mask) + (c & rb_mask) + (d & rb_mask)) >> 2 & rb_mask;
            const uint32_t g =
                ((a >> 8 & 0xFF) + (b >> 8 & 0xFF) + (c >> 8 & 0xFF) + (d >> 8 & 0xFF)) >> 2;
            base::store_le32(o, out_word(rb, g, swap));
        }
    }
}

// Waits until every queued band of one picture is done.
struct Wait_Group {
    std::mutex m;
    std::condition_variable cv;
    int64_t left = 0;
};

struct Band {
    const Params* p;
    int64_t y0, y1;
    Wait_Group* done;
};

struct Pool {
    std::mutex m;
    std::condition_variable cv;
    std::deque<Band> jobs;
    int threads = 0;
};

void worker(Pool* pool) {
    for (;;) {
        Band b;
        {
            std::unique_lock<std::mutex> lock(pool->m);
            pool->cv.wait(lock, [&] { return !pool->jobs.empty(); });
            b = pool->jobs.front();
            pool->jobs.pop_front();
        }
        convert_rows(*b.p, b.y0, b.y1);
        std::lock_guard<std::mutex> lock(b.done->m);
        if (--b.done->left == 0) b.done->cv.notify_one();
    }
}

// Made once and kept for the process: its threads wait for bands until the process ends.
Pool& pool() {
    static Pool* p = [] {
        auto* made = new Pool;
        const int allowed = base::cpus_allowed();
        const int cores = allowed ? allowed : 1;
        const int want = std::clamp(cores - 1, 0, 3);
        for (int i = 0; i < want; ++i) {
            std::thread(worker, made).detach();
            made->threads++;
        }
        return made;
    }();
    return *p;
}

} // namespace

int pool_threads() { return pool().threads; }

void output_size(int64_t w, int64_t h, int64_t max_w, int64_t* out_w, int64_t* out_h) {
    *out_w = w;
    *out_h = h;
    if (max_w > 0 && max_w < w) {
        *out_w = max_w;
        *out_h = std::max<int64_t>(1, h * max_w / w);
    }
}

Converted convert(const Sys_Frame& f, int64_t max_w, bool bgra, const base::Allocator& a) {
    Converted r;
    if (f.format != Format_Bgrx) return r; // planes go through the hand-over's conversion
    const int64_t W = f.width, H = f.height;
    output_size(W, H, max_w, &r.width, &r.height);
    const int64_t w = r.width, h = r.height;
    if (w <= 0 || h <= 0 || w > (int64_t(1) << 20) || h > (int64_t(1) << 20)) {
        r.width = r.height = 0;
        return r;
    }
    r.bytes = w * h * 4;
    r.pixels = static_cast<uint8_t*>(base::mem_alloc(a, size_t(r.bytes)));
    if (!r.pixels) {
        r.bytes = 0;
        return r;
    }
    // The frame's rows must all be there; a stride that does not step forward is not read.
    // (The picture is blank then; otherwise every pixel is written below.)
    if (W <= 0 || H <= 0 || !f.pixels || f.stride < W * 4 || f.size < W * 4 ||
        (f.size - W * 4) / f.stride < H - 1) {
        std::memset(r.pixels, 0, size_t(r.bytes));
        return r;
    }
    const int64_t s = W / w >= 2 && H / h >= 2 ? 2 : 1;
    int64_t* cols = base::mem_alloc_array<int64_t>(a, size_t(w * s));
    if (!cols) {
        std::memset(r.pixels, 0, size_t(r.bytes));
        return r;
    }
    for (int64_t k = 0; k < w * s; ++k) cols[k] = W * k / (w * s);
    const Params p{&f, r.pixels, w, h, W, H, s, bgra ? 2 : 0, bgra ? 0 : 2, cols};

    Pool& pl = pool();
    const int64_t n = std::min<int64_t>(pl.threads + 1, h / band_min_rows);
    if (pl.threads > 0 && w * h * s * s >= band_min_pixels && n > 1) {
        Wait_Group done;
        done.left = n - 1;
        std::vector<Band> bands;
        for (int64_t i = 1; i < n; ++i) bands.push_back({&p, i * h / n, (i + 1) * h / n, &done});
        {
            std::lock_guard<std::mutex> lock(pl.m);
            for (const Band& b : bands) pl.jobs.push_back(b);
        }
        pl.cv.notify_all();
        convert_rows(p, 0, h / n);
        std::unique_lock<std::mutex> lock(done.m);
        done.cv.wait(lock, [&] { return done.left == 0; });
    } else {
        convert_rows(p, 0, h);
    }
    base::mem_free_array(a, cols, size_t(w * s));
    return r;
}

} // namespace sysdecode
