// The macroblock rows of a frame, decoded in raster order on the calling thread (modes, tokens,
// prediction, residual), and the loop-filter worker: one thread per decoder that filters row r
// once rows 0 to r + 1 are reconstructed, so that every row is still predicted from unfiltered
// neighbours, exactly as when the whole frame is filtered afterwards. Entry points:
// decode_mb_rows, worker_begin, worker_wait, worker_stop.
// Covered by media/vp8/test/frame_test.cpp and stream_test.cpp (and under ThreadSanitizer by
// `make threads`).
#include <pthread.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "media/vp8/internal.h"

namespace vp8 {

struct Worker {
    pthread_t thread{};
    std::atomic<uint32_t> go{0};         // frames handed over (and the stop request)
    std::atomic<uint32_t> done{0};       // frames filtered
    std::atomic<uint32_t> rows_ready{0}; // rows of the current frame reconstructed
    std::atomic<bool> quit{false};
    Decoder* decoder = nullptr;
};

namespace {

// Counting semaphores: at most one thread ever waits on each.
void sema_post(std::atomic<uint32_t>& s) {
    s.fetch_add(1, std::memory_order_release);
    s.notify_one();
}
void sema_take(std::atomic<uint32_t>& s) {
    for (;;) {
        uint32_t v = s.load(std::memory_order_acquire);
        while (v > 0)
            if (s.compare_exchange_weak(v, v - 1, std::memory_order_acq_rel)) return;
        s.wait(0, std::memory_order_acquire);
    }
}

void* worker_main(void* arg) {
    Worker& w = *static_cast<Worker*>(arg);
    for (;;) {
        sema_take(w.go);
        if (w.quit.load(std::memory_order_acquire)) return nullptr;
        const Decoder& d = *w.decoder;
        if (d.current < 0 || d.current > 4) std::abort();
        const Picture& pic = d.pictures[d.current];
        const int64_t rows = d.mb_rows;
        for (int64_t r = 0; r < rows; ++r) {
            const uint32_t need = uint32_t(r + 2 < rows ? r + 2 : rows);
            // Woken after every row: the rows counted are written before the count is stored.
            for (uint32_t v; (v = w.rows_ready.load()) < need;) w.rows_ready.wait(v);
            filter_row(d, pic, r);
        }
        sema_post(w.done);
    }
}

// The left frame edge (129) of the lines of macroblock row r, set just before the row.
void left_border_set(const Picture& p, int64_t r) {
    for (int64_t i = 0; i < 16; ++i) p.y.at(-1, 16 * r + i)[0] = 129;
    for (int64_t i = 0; i < 8; ++i) {
        p.u.at(-1, 8 * r + i)[0] = 129;
        p.v.at(-1, 8 * r + i)[0] = 129;
    }
}

template <bool Watch>
void rows(Decoder& d) {
    if (d.current < 0 || d.current > 4) std::abort();
    const Picture& cur = d.pictures[d.current];
    borders_set(cur.y);
    borders_set(cur.u);
    borders_set(cur.v);
    std::memset(d.above_context, 0, size_t(9 * d.mb_cols));
    const int64_t slot_of_ref[4] = {-1, d.last, d.golden, d.altref};
    Bool_Decoder first = d.first_partition; // a copy, kept in registers
    for (int64_t r = 0; r < d.mb_rows; ++r) {
        std::memset(d.left_context, 0, sizeof d.left_context);
        Bool_Decoder& partition = d.token_partitions[r % d.partition_count];
        Bool_Decoder tokens = partition;
        if (r > 0) {
            // The above-right pixels of the last macroblock's 4 × 4 predictions: copies of the
            // last pixel of the line above the row.
            uint8_t* line = cur.y.at(0, 16 * r - 1);
            std::memset(line + cur.y.width, line[cur.y.width - 1], 4);
        }
        left_border_set(cur, r);
        for (int64_t c = 0; c < d.mb_cols; ++c) {
            read_mb_modes(d, first, r, c);
            Mb_Info& m = d.mb_info[r * d.mb_cols + c];
            read_mb_tokens<Watch>(d, m, c, tokens);
            if (m.ref_frame != Intra_Frame) {
                const int64_t slot = slot_of_ref[m.ref_frame & 3];
                if (slot < 0 || slot > 4) std::abort();
                predict_inter_mb(d, m, r, c, d.pictures[slot], cur);
            } else {
                if (m.y_mode == B_Pred) predict_subblocks(d, m, cur.y, c, r);
                else
                    predict_intra(cur.y.at(16 * c, 16 * r), cur.y.stride, 16, m.y_mode, r > 0,
                                  c > 0);
                predict_intra(cur.u.at(8 * c, 8 * r), cur.u.stride, 8, m.uv_mode, r > 0, c > 0);
                predict_intra(cur.v.at(8 * c, 8 * r), cur.v.stride, 8, m.uv_mode, r > 0, c > 0);
            }
            if (!m.skip) {
                residual_add(d, m, c, r, cur, m.y_mode == B_Pred);
                std::memset(d.block_end, 0, sizeof d.block_end);
                d.coded_blocks = 0;
            }
        }
        partition = tokens;
        if (d.worker_active) {
            Worker& w = *d.worker;
            // Sequentially consistent, so the store is seen before notify_one asks for waiters.
            w.rows_ready.store(uint32_t(r + 1));
            w.rows_ready.notify_one();
        }
        if (d.row_hook.done) d.row_hook.done(d.row_hook.ctx, r);
    }
    d.first_partition = first;
}

} // namespace

void decode_mb_rows(Decoder& d) {
    if (d.watch_encoders) rows<true>(d);
    else rows<false>(d);
}

bool worker_begin(Decoder& d) {
    // Frames of at most 48 lines are filtered after decoding, on the calling thread.
    if (!d.worker_allowed || d.mb_rows < 4) return false;
    if (!d.worker) {
        Worker* w = base::mem_alloc_array<Worker>(d.allocator, 1);
        if (!w) return false;
        new (w) Worker();
        w->decoder = &d;
        if (pthread_create(&w->thread, nullptr, worker_main, w) != 0) {
            w->~Worker();
            base::mem_free_array(d.allocator, w, 1);
            return false;
        }
        d.worker = w;
    }
    d.worker->rows_ready.store(0);
    sema_post(d.worker->go);
    return true;
}

void worker_wait(Decoder& d) { sema_take(d.worker->done); }

void worker_stop(Decoder& d) {
    Worker* w = d.worker;
    if (!w) return;
    w->quit.store(true, std::memory_order_release);
    sema_post(w->go);
    pthread_join(w->thread, nullptr);
    w->~Worker();
    base::mem_free_array(d.allocator, w, 1);
    d.worker = nullptr;
}

} // namespace vp8
