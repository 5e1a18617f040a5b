// The tile-column pool: up to thread_count threads per decoder, started on the first frame that
// uses them and asleep on a futex semaphore between frames. A run hands out one job per tile
// column, plus a loop-filter job (job 0) that trails the columns one superblock row behind,
// waiting on per-row progress counters. The calling thread takes jobs too. Entry points:
// run_tile_columns, pool_stop, pool_row_done. Covered by test/vp9_test.cpp (and under
// ThreadSanitizer by `make threads`).
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "media/vp9/internal.h"
#include "media/vp9/pool.h"

namespace vp9 {

namespace {

// The kernel compares the word with value and sleeps in one atomic step, so a wake between the
// caller's load and this call isn't lost. EAGAIN means the word had already changed and EINTR a
// signal; both return normally, so callers must reload and test again.
void futex_wait(uint32_t* word, uint32_t value) {
    long rc = syscall(SYS_futex, word, FUTEX_WAIT_PRIVATE, value, nullptr, nullptr, 0);
    check(rc == 0 || errno == EAGAIN || errno == EINTR, "futex wait failed");
}

void futex_wake(uint32_t* word, int count) {
    long rc = syscall(SYS_futex, word, FUTEX_WAKE_PRIVATE, count, nullptr, nullptr, 0);
    check(rc >= 0, "futex wake failed");
}

void sema_post(uint32_t* sema) {
    std::atomic_ref<uint32_t>(*sema).fetch_add(1, std::memory_order_release);
    futex_wake(sema, 1);
}

// Takes one count, sleeping only while the count is 0. A failed exchange, lost to another thread
// or spurious, goes round again without sleeping.
void sema_wait(uint32_t* sema) {
    std::atomic_ref<uint32_t> count(*sema);
    for (;;) {
        uint32_t v = count.load(std::memory_order_acquire);
        if (v > 0) {
            if (count.compare_exchange_weak(v, v - 1, std::memory_order_acquire)) return;
            continue;
        }
        futex_wait(sema, 0);
    }
}

// Row s may be filtered only once all columns have finished row s + 1, because prediction in that
// row reads unfiltered samples of row s. The last row has none below and waits for itself: with 3
// rows, the waits are on rows 1, 2 and 2.
void loop_filter_job(Tile_Pool& pool) {
    Vp9_Decoder& d = *pool.decoder;
    bool fast = d.header.subsampling_x == 1 && d.header.subsampling_y == 1;
    Lf_Limits limits;
    if (fast) build_lf_limits(d.header.sharpness, limits);
    int64_t last = d.sb64_rows - 1;
    for (int64_t s = 0; s <= last; ++s) {
        int64_t t = s + 1 < last ? s + 1 : last;
        uint32_t* word = &pool.row_progress[t];
        std::atomic_ref<uint32_t> done(*word);
        for (;;) {
            uint32_t v = done.load(std::memory_order_acquire);
            if (int64_t(v) >= pool.tile_cols) break;
            futex_wait(word, v);
        }
        if (fast) loop_filter_row_fast(d, 8 * s, limits);
        else loop_filter_row(d, 8 * s);
    }
}

void run_jobs(Tile_Pool& pool) {
    std::atomic_ref<int64_t> next(pool.next_job);
    for (;;) {
        // Relaxed order is enough, as it only has to hand out distinct numbers; the semaphores
        // publish the job fields and the results.
        int64_t j = next.fetch_add(1, std::memory_order_relaxed);
        if (j >= pool.job_count) return;
        if (pool.lf_job) {
            // With 4 columns and the filter, job 0 filters and jobs 1 to 4 decode columns 0 to 3.
            if (j == 0) loop_filter_job(pool);
            else decode_tile_column(*pool.decoder, j - 1, pool.tile_cols, pool.tile_rows);
        } else {
            decode_tile_column(*pool.decoder, j, pool.tile_cols, pool.tile_rows);
        }
    }
}

void* pool_worker(void* arg) {
    auto& pool = *static_cast<Tile_Pool*>(arg);
    for (;;) {
        sema_wait(&pool.work_sema);
        if (std::atomic_ref<uint8_t>(pool.stop).load(std::memory_order_acquire)) return nullptr;
        run_jobs(pool);
        sema_post(&pool.done_sema);
    }
}

Tile_Pool* pool_start(Vp9_Decoder& d) {
    auto* pool = static_cast<Tile_Pool*>(base::mem_alloc(d.allocator, sizeof(Tile_Pool)));
    if (!pool) return nullptr;
    std::memset(static_cast<void*>(pool), 0, sizeof *pool);
    pool->decoder = &d;
    pool->threads.alloc = d.allocator;
    // Set before any thread starts, so that pool_stop can tear down a pool that got none.
    d.pool = pool;
    for (int64_t i = 0; i < d.thread_count; ++i) {
        // Reserving first guarantees room for the id of a started thread, which pool_stop must
        // join. A failure here or in pthread_create leaves a smaller pool.
        if (!base::array_reserve(pool->threads, pool->threads.len + 1)) break;
        pthread_t id;
        if (pthread_create(&id, nullptr, pool_worker, pool) != 0) break;
        pool->threads.data[pool->threads.len++] = id;
    }
    if (pool->threads.len == 0) {
        pool_stop(d);
        return nullptr;
    }
    return pool;
}

} // namespace

void pool_row_done(Tile_Pool& pool, int64_t row) {
    uint32_t* word = &pool.row_progress[row];
    uint32_t now = std::atomic_ref<uint32_t>(*word).fetch_add(1, std::memory_order_acq_rel) + 1;
    // Only the last column to finish a row wakes the sleepers: with 4 columns, the call that
    // brings the counter to 4.
    if (int64_t(now) == pool.tile_cols) futex_wake(word, INT_MAX);
}

bool run_tile_columns(Vp9_Decoder& d) {
    Tile_Pool* pool = d.pool ? d.pool : pool_start(d);
    if (!pool) return false;
    if (pool->row_progress_len < d.sb64_rows) {
        if (pool->row_progress)
            base::mem_free_array(d.allocator, pool->row_progress, size_t(pool->row_progress_len));
        // Zeroed before allocating, so a failure leaves a null pointer with length 0 and a later
        // run tries again.
        pool->row_progress_len = 0;
        pool->row_progress = base::mem_alloc_array<uint32_t>(d.allocator, size_t(d.sb64_rows));
        if (!pool->row_progress) return false;
        pool->row_progress_len = d.sb64_rows;
    }
    std::memset(pool->row_progress, 0, size_t(d.sb64_rows) * sizeof(uint32_t));
    pool->lf_job = d.header.filter_level != 0;
    pool->tile_cols = int64_t(1) << d.header.tile_cols_log2;
    pool->tile_rows = int64_t(1) << d.header.tile_rows_log2;
    pool->job_count = pool->tile_cols + (pool->lf_job ? 1 : 0);
    pool->next_job = 0;
    d.rows_counted = 1;
    // The caller takes jobs too, so one fewer helper is needed: 5 jobs and 3 threads wake 3, while
    // 2 jobs wake 1. A filter job always has at least one helper beside it, so its waiting can't
    // stall the columns.
    int64_t woken =
        pool->job_count - 1 < pool->threads.len ? pool->job_count - 1 : pool->threads.len;
    pool->woken = woken;
    for (int64_t i = 0; i < woken; ++i) sema_post(&pool->work_sema);
    run_jobs(*pool);
    // Counts finished wake-ups, not threads, since one worker may consume two posts. After this no
    // worker touches the job fields, and the next run may reset them.
    for (int64_t i = 0; i < woken; ++i) sema_wait(&pool->done_sema);
    d.rows_counted = 0;
    d.filtered_in_pool = pool->lf_job;
    return true;
}

void pool_stop(Vp9_Decoder& d) {
    Tile_Pool* pool = d.pool;
    if (!pool) return;
    // Stored before the posts, so each worker sees it on waking and leaves after consuming exactly
    // one. Must not overlap a run.
    std::atomic_ref<uint8_t>(pool->stop).store(1, std::memory_order_release);
    for (int64_t i = 0; i < pool->threads.len; ++i) sema_post(&pool->work_sema);
    for (pthread_t id : pool->threads) pthread_join(id, nullptr);
    base::array_free(pool->threads);
    if (pool->row_progress)
        base::mem_free_array(d.allocator, pool->row_progress, size_t(pool->row_progress_len));
    base::mem_free(d.allocator, pool, sizeof(Tile_Pool));
    d.pool = nullptr;
}

Pool_Stats pool_stats(const Vp9_Decoder& d) {
    if (!d.pool) return {};
    return {d.pool->threads.len, d.pool->job_count, d.pool->woken, d.pool->lf_job};
}

} // namespace vp9
