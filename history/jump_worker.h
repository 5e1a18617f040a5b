// The jump worker: one background thread that owns the terminal's folder table, records the
// folder changes the splits report, saves "jump.db" at most once every 2 seconds (and at once
// when it stops), and takes up the file again when another program (the tool's `jump`) rewrote
// it while the table had nothing unsaved. Entry points: jump_worker_start, jump_visit,
// jump_worker_stop. Covered by history/test/jump_test.cpp.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace jump {

// Saves are this far apart at least.
inline constexpr int64_t save_gap_ns = 2000000000;

struct Jump_Worker;

// Starts the worker on the table of data_dir ("": kept in memory only), saving at most once a
// gap; null when no thread can be had.
Jump_Worker* jump_worker_start(const std::string& data_dir, int64_t gap_ns = save_gap_ns);
// Queues a visit of a folder (an empty path is ignored).
void jump_visit(Jump_Worker* w, std::string_view path);
// Records what is queued, saves what is unsaved, and ends the worker.
void jump_worker_stop(Jump_Worker* w);
// Saves made so far (for tests).
int64_t jump_worker_saves(Jump_Worker* w);

} // namespace jump
