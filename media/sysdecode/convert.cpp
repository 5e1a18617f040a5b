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

void convert_rows(const Params& p, int64_t y0, int64_t y1) {
    const uint8_t* base = p.in->pixels;
    const int64_t stride = p.in->stride;
    for (int64_t y = y0; y < y1; ++y) {
        uint8_t* o = p.out + y * p.w * 4;
        if (p.s == 1) {
            const uint8_t* row = base + (p.src_h * y / p.h) * stride;
            for (int64_t x = 0; x < p.w; ++x, o += 4) {
                const uint8_t* px = row + p.cols[x] * 4;
                o[p.blue] = px[0];
                o[1] = px[1];
                o[p.red] = px[2];
                o[3] = 255;
            }
            continue;
        }
        const uint8_t* rows[2];
        for (int j = 0; j < 2; ++j)
            rows[j] = base + std::min(p.src_h * (2 * y + j) / (2 * p.h), p.src_h - 1) * stride;
        for (int64_t x = 0; x < p.w; ++x, o += 4) {
            const int64_t c0 = std::min(p.cols[2 * x], p.src_w - 1) * 4;
            const int64_t c1 = std::min(p.cols[2 * x + 1], p.src_w - 1) * 4;
            for (int c = 0; c < 3; ++c) {
                const unsigned sum =
                    rows[0][c0 + c] + rows[0][c1 + c] + rows[1][c0 + c] + rows[1][c1 + c];
                o[c == 0 ? p.blue : c == 2 ? p.red : 1] = uint8_t(sum / 4);
            }
            o[3] = 255;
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
        cpu_set_t set;
        int cores = 1;
        if (sched_getaffinity(0, sizeof set, &set) == 0) cores = CPU_COUNT(&set);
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
    std::memset(r.pixels, 0, size_t(r.bytes));
    // The frame's rows must all be there; a stride that does not step forward is not read.
    if (W <= 0 || H <= 0 || !f.pixels || f.stride < W * 4 || f.size < W * 4 ||
        (f.size - W * 4) / f.stride < H - 1)
        return r;
    const int64_t s = W / w >= 2 && H / h >= 2 ? 2 : 1;
    int64_t* cols = base::mem_alloc_array<int64_t>(a, size_t(w * s));
    if (!cols) return r;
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
