// The tile-column thread pool's record, shared by the pool (threads.cpp) and the tile-column
// job (modes.cpp), which publishes per-superblock-row progress through it. Covered by
// test/vp9_test.cpp.
#pragma once

#include <cstdint>
#include <pthread.h>

#include "base/mem.h"

namespace vp9 {

struct Vp9_Decoder;

// Counters and flags shared between threads are plain words touched only through
// std::atomic_ref, so the record stays a plain allocation and the futex calls see the words.
struct Tile_Pool {
    base::Array<pthread_t> threads;
    uint32_t work_sema; // counting semaphore the pool threads sleep on
    uint32_t done_sema; // counting semaphore the decoding thread waits on
    uint8_t stop;
    Vp9_Decoder* decoder;
    int64_t next_job;
    int64_t job_count;
    uint8_t lf_job;
    int64_t tile_cols, tile_rows;
    uint32_t* row_progress; // per superblock row: tile columns that have finished it
    int64_t row_progress_len;
    int64_t woken; // threads woken by the last run
};

// The tile-column job's report: superblock row `row` is decoded in one more tile column.
void pool_row_done(Tile_Pool& pool, int64_t row);

} // namespace vp9
