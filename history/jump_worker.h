// The jump worker: one background thread that owns the terminal's folder table, records the
// folder changes the splits report, saves "jump.db" at most once every 2 seconds (and at once
// when it stops), and takes up the file again when another program (the tool's `jump`) rewrote
// it while the table had nothing unsaved, and answers the jump list's asks: at once from the
// table, then once more completed by the file-search service when the table gave too few.
// Entry points: jump_worker_start, jump_visit, jump_ask, jump_answer_take, jump_worker_stop.
// Covered by history/test/jump_test.cpp.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "history/jump.h"

namespace jump {

// Saves are this far apart at least.
inline constexpr int64_t save_gap_ns = 2000000000;

struct Jump_Worker;

// Folders an answer holds at most.
inline constexpr size_t answer_max = 6;

// Starts the worker on the table of data_dir ("": kept in memory only), saving at most once a
// gap; null when no thread can be had. `index` completes short answers (null: never);
// `answered` (may be null) is called on the worker's thread after each answer.
Jump_Worker* jump_worker_start(const std::string& data_dir, int64_t gap_ns = save_gap_ns,
                               Index_Ask index = nullptr, void (*answered)() = nullptr);
// Queues a visit of a folder (an empty path is ignored).
void jump_visit(Jump_Worker* w, std::string_view path);
// Asks for the folders of the words typed after `j` (`jc`: child, only folders below
// `folder`); the ask's number, 0 without a worker. A later ask replaces one not yet taken.
uint64_t jump_ask(Jump_Worker* w, std::vector<std::string> words, std::string folder, bool child);
// A new answer to ask `number` since the last take, with the time the worker spent on it from
// taking the ask; false when there is none (an answer to an older ask is dropped).
bool jump_answer_take(Jump_Worker* w, uint64_t number, std::vector<std::string>* folders,
                      int64_t* elapsed_ns = nullptr);
// Records what is queued, saves what is unsaved, and ends the worker.
void jump_worker_stop(Jump_Worker* w);
// Saves made so far (for tests).
int64_t jump_worker_saves(Jump_Worker* w);

} // namespace jump
