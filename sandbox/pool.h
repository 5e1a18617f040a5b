// The sandbox pool: one helper process at a time, started on the first job and kept for the
// next, serving jobs over the wire protocol; a helper that crashes, hangs, grows past its
// memory ceiling or breaks the protocol is stopped and the next job starts a fresh one.
// Entry points: pool_make, job_make, pool_free; helper_read, helper_stop.
// Covered by sandbox/test/sandbox_test.cpp.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

#include "sandbox/wire.h"

namespace sandbox {

// A started helper process and its two pipes.
struct Helper {
    pid_t pid = 0;
    int requests = -1; // our end of its standard input
    int answers = -1;  // our end of its standard output
    Level level = Level::None;
    bool running = false;
    int64_t mem_limit_mib = 0;
};

// What helper_read gives.
enum class Read_Code { Done = 0, Deadline = 1, Broken = 2, Over_Memory = 3, Cancelled = 4 };

// Reads exactly n bytes of the helper's answers by the deadline (monotonic ns), polling without
// blocking; kills the helper when the deadline passes or its resident memory passes its ceiling.
Read_Code helper_read(Helper& h, uint8_t* buf, size_t n, int64_t deadline,
                      const std::atomic<bool>* cancel);
// Closes both pipes, gives the helper 300 ms to leave, then kills it.
void helper_stop(Helper& h);

struct Pool_Options {
    int64_t mem_limit_mib = 0; // 0 or less: 1024
};
struct Pool_Config {
    std::vector<std::string> env; // the helper's whole environment (empty: none)
    Fetcher fetcher;              // max_fetches 0 or less: 1024
    int64_t max_fetch_mib = 0;    // 0 or less: 512
};

// Time a new helper has for each handshake message.
inline constexpr int64_t handshake_ns = int64_t(5) * 1000000000;
// After a failed start no helper is started again for this long.
inline constexpr int64_t restart_pause_ns = int64_t(10) * 1000000000;
// How often the watch thread looks at a write under way.
inline constexpr int64_t watch_period_ms = 20;

struct Pool_State;
struct Pool {
    Pool_State* state = nullptr; // null: never made, or freed
};

// Starts the pool's worker and watch threads; false (the pool left empty) for an empty argv.
// No helper starts before the first job.
bool pool_make(Pool& pool, const std::vector<std::string>& argv, int32_t version,
               const Pool_Options& options, const Pool_Config& config);
// Runs one job, blocking until it is finished; the answer is the caller's. The status is the
// helper's (Ok to Encrypted) or the pool's failure. The memory of out->data on entry is used
// for the answer's data where it is large enough (a caller taking answers of one size again
// and again hands back the last one's, which then takes the bytes without a fresh allocation).
Status job_make(Pool& pool, std::string_view path, const Job_Spec& spec, int64_t deadline_ns,
                Answer* out);
// Stops everything; jobs still waiting end Closing. Nothing happens for a pool never made.
void pool_free(Pool& pool);
// The process id of the pool's live helper, 0 when there is none.
pid_t pool_helper_pid(Pool& pool);

} // namespace sandbox
