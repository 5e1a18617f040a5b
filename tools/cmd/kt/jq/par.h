// jq's chunked input: the reader that cuts the sources into chunks ending at a line feed between
// top-level values (rd_next), and the pipe that runs chunks on worker threads and hands their
// results back in reading order (pipe_start, pipe_result, pipe_done_job, pipe_release).
// Covered by tools/cmd/test/jq_test.cpp (the parallel-input rows).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tools/cmd/kt/lib/fs.h"

namespace kt {

struct Tool_Ctx;
struct Run_Task;
} // namespace kt

namespace kt::jq {

// Read size and chunk threshold.
constexpr int64_t Chunk_Size = 262144;
// Without a line feed between values this far in, the rest of the source is one chunk.
constexpr int64_t Boundary_Limit = 16777216;
// The first buffer of a regular file holds it whole up to this size.
constexpr int64_t File_Buffer_Limit = 1073741824;
constexpr int64_t Max_Workers = 64;
// Buffers of consumed chunks kept for the next reads, at most this many.
constexpr size_t Spare_Buffers = 8;

// One piece of input; `buf` is owned by whoever holds the chunk.
struct Jq_Chunk {
    char* buf = nullptr;
    size_t cap = 0;
    std::string_view text;
    int64_t line_base = 0, col_base = 0;
    std::string file_name;
    int64_t file_index = 0;
    bool first = false, last = false;
    std::string error_text; // not empty: the chunk is only this "Could not open" message
};
void chunk_free(Jq_Chunk& c);

struct Jq_Reader {
    std::vector<std::string> files;
    size_t next_index = 0;
    bool stdin_used = false;
    std::unique_ptr<File_Handle> file;
    Stream* stream = nullptr;
    Stream* stdin = nullptr;
    std::string name;
    int64_t file_index = -1;
    int64_t chunk_size = Chunk_Size;
    char* buf = nullptr;
    size_t cap = 0;
    int64_t fill = 0, scan_pos = 0, nl_pos = 0, boundary = 0;
    int64_t size_hint = 0, total_read = 0;
    int64_t depth = 0;
    bool in_string = false, escaped = false;
    int64_t line_base = 0, col_base = 0;
    bool first_chunk = true, exhausted = false;
    bool open = false;
    // --unbuffered: a short read cuts the first chunk of a source too, so the values a pipe
    // gave are run before more arrive.
    bool prompt = false;
    // Raw lines (-R): every line feed ends a value, whatever brackets and quotes come before.
    bool lines = false;
    // Buffers of consumed chunks: the next reads take them instead of fresh memory, so the
    // pages in use stay those of the chunks in flight.
    std::mutex spare_lock;
    std::vector<std::pair<char*, size_t>> spare;
    ~Jq_Reader();
};
// The next chunk; false when every source is read.
bool rd_next(Tool_Ctx& cx, Jq_Reader& r, Jq_Chunk* out);
// Hands a consumed chunk's buffer back for the reader's next reads (or frees it).
void rd_give(Jq_Reader& r, Jq_Chunk& c);

// One chunk in flight and what running the program on it gave.
struct Jq_Job {
    int64_t seq = 0;
    Jq_Chunk chunk;
    std::string out;                              // outputs and error texts, in order
    std::vector<std::pair<size_t, size_t>> spans; // the parts of `out` for the error stream
    int64_t exit_code = -1;
    bool had_output = false, last_truthy = false;
    bool skip_rest = false;
};

struct Jq_Pipe {
    Jq_Reader reader;
    std::mutex lock;
    std::condition_variable queue_cond, results_cond, space_cond;
    std::deque<Jq_Job*> queue;
    std::vector<Jq_Job*> ring;
    std::vector<Jq_Job*> spare_jobs; // consumed jobs, their result buffers kept for reuse
    int64_t capacity = 2;
    int64_t produced = 0, consumed = 0;
    bool done = false, abort = false;
    bool stopped = false; // the reader was stopped by the hosting shell
    bool hosted = false;  // the run is hosted: the reader waits on standard input as it does
    std::atomic<int64_t> skip_file{-1};
    Run_Task* reader_thread = nullptr;
    std::vector<Run_Task*> workers;
    // A worker's own state from `templ`, one job on it, and its end, each on the worker's thread
    // with the worker's context.
    void* (*job_init)(Tool_Ctx& cx, void* templ) = nullptr;
    void (*job_run)(Tool_Ctx& cx, void* worker, Jq_Job& job) = nullptr;
    void (*job_fini)(Tool_Ctx& cx, void* worker) = nullptr;
    void* templ = nullptr;
    ~Jq_Pipe();
};

// Processors this thread may run on (0 when unknown).
int64_t usable_processors();
// Starts the reader thread with `first` as job 0 and `n` workers. False when no worker could
// be started: `first` is left in place when the reader did not start either, else the chunks
// read so far (the first among them) wait in `queue`.
bool pipe_start(Tool_Ctx& cx, Jq_Pipe& p, Jq_Chunk& first, int64_t n);
// Job `seq` once a worker finished it; false when the input ended before it.
bool pipe_result(Jq_Pipe& p, int64_t seq, Jq_Job** out);
// Frees a consumed job and lets the reader go on.
void pipe_done_job(Jq_Pipe& p, Jq_Job* job);
// Stops the threads (`early`: without waiting for the input's end) and joins them.
void pipe_release(Tool_Ctx& cx, Jq_Pipe& p, bool early);

} // namespace kt::jq
