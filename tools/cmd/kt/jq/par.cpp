// jq's chunked input and its worker threads: rd_next cuts the sources at line feeds between
// top-level values; the pipe's reader thread queues chunks as jobs, workers run them and the
// consumer takes the results in reading order. Covered by tools/cmd/test/jq_test.cpp.
#include "tools/cmd/kt/jq/par.h"

#include <algorithm>
#include <cstring>
#include <sched.h>

#include "tools/cmd/kt/jq/jq.h"
#include "tools/cmd/kt/lib/common.h"
#include "tools/cmd/kt/lib/host.h"
#include "tools/cmd/kt/lib/out.h"

namespace kt::jq {

namespace {

// The reader thread reads and scans with loops, and rd_scan keeps nesting in a counter instead of
// recursing, so it gets 1 MiB of stack where a worker gets 256.
constexpr size_t Reader_Stack = size_t(1) << 20;
// Workers evaluate programs and 10,000 levels of input as the main run does.
constexpr size_t Worker_Stack = size_t(256) << 20;
// How many processors the affinity mask in usable_processors has room for, one bit each.
constexpr int Max_Processors = 8192;

char* buf_alloc(size_t n) { return static_cast<char*>(base::mem_alloc(base::Allocator{}, n)); }

// The allocator wants the size back, so a buffer's capacity has to travel with its pointer through
// the reader, the chunk and the spare list.
void buf_free(char* p, size_t n) {
    if (p) base::mem_free(base::Allocator{}, p, n);
}

// Leaves `buf` alone. rd_open overwrites that pointer, so whoever closes a source must have freed
// the buffer or moved it into a chunk.
void rd_close(Jq_Reader& r) {
    r.file.reset();
    r.stream = nullptr;
    r.open = false;
}

// Opens the next source: false when none is left; a chunk carrying the open error otherwise
// goes to `err`.
bool rd_open(Tool_Ctx& cx, Jq_Reader& r, Jq_Chunk* err, bool* failed) {
    *failed = false;
    if (!r.files.empty()) {
        if (r.next_index >= r.files.size()) return false;
        const std::string& op = r.files[r.next_index++];
        // Counts operands that fail to open as well: it starts at -1, so the first operand is file
        // 0 either way and a chunk's `file_index` is its place in `files`.
        r.file_index++;
        if (op == "-") {
            r.stream = r.stdin;
            r.name = "<stdin>";
        } else {
            auto f = fs_open(cx, op, Open_Read, 0);
            if (!f) {
                *err = Jq_Chunk{};
                err->file_name = op;
                err->file_index = r.file_index;
                err->error_text = "jq: error: Could not open file " + op + ": " +
                                  std::string(err_text(f.error())) + "\n";
                *failed = true;
                // `open` is still false here, so the next rd_next call goes on to the following
                // operand.
                return true;
            }
            r.file = std::make_unique<File_Handle>(std::move(*f));
            r.stream = r.file->stream();
            r.name = op;
        }
    } else {
        if (r.stdin_used) return false;
        r.stdin_used = true;
        r.stream = r.stdin;
        r.name = "<stdin>";
        r.file_index = 0;
    }
    // Zero means the size is unknown, as for standard input or a pipe; the end is then found by
    // reading until nothing comes.
    r.size_hint = 0;
    if (r.stream != r.stdin)
        if (auto st = stream_stat(r.stream); st && st->kind == File_Kind::Regular)
            r.size_hint = int64_t(st->size);
    // The extra chunk_size lets a full read be asked for even when the file is nearly in. A file
    // of 1,000,000 bytes gets 262144 + 1000000 + 16 = 1262160 bytes, so rd_next does not have to
    // grow the buffer.
    r.cap = size_t(r.chunk_size + std::min(r.size_hint, File_Buffer_Limit) + 16);
    r.buf = buf_alloc(r.cap);
    if (!r.buf) r.cap = 0;
    r.fill = r.scan_pos = r.nl_pos = r.boundary = r.total_read = r.depth = 0;
    r.in_string = r.escaped = false;
    r.line_base = r.col_base = 0;
    r.first_chunk = true;
    r.exhausted = false;
    r.open = true;
    return true;
}

// Scans buf[scan_pos, end) for line feeds at depth 0 outside strings; `end` follows a line feed.
void rd_scan(Jq_Reader& r, int64_t end) {
    // `end` follows a line feed, and for raw lines that alone makes a boundary, so the range is
    // accepted without looking at it.
    if (r.lines) {
        r.boundary = r.scan_pos = end;
        return;
    }
    const char* b = r.buf;
    // The state is carried from call to call, so a string or array split over two reads goes on
    // where it stopped. For {"a":1}, a line feed, then [1, and another line feed, the boundary is
    // 8: the second line feed lies at depth 1.
    int64_t depth = r.depth;
    bool in_string = r.in_string, escaped = r.escaped;
    for (int64_t i = r.scan_pos; i < end; i++) {
        char c = b[i];
        if (in_string) {
            if (escaped) escaped = false;
            else if (c == '\\') escaped = true;
            else if (c == '"') in_string = false;
            continue;
        }
        switch (c) {
        case '[':
        case '{': depth++; break;
        case ']':
        case '}':
            // A stray closing bracket must not take the depth below 0, or no later line feed would
            // count as a boundary.
            if (depth > 0) depth--;
            break;
        case '"': in_string = true; break;
        case '\n':
            if (depth == 0) r.boundary = i + 1;
            break;
        default: break;
        }
    }
    r.scan_pos = end;
    r.depth = depth;
    r.in_string = in_string;
    r.escaped = escaped;
}

// A buffer of at least `need` bytes, a spare one when one is large enough; its size goes to
// `cap`.
char* rd_take(Jq_Reader& r, size_t need, size_t* cap) {
    {
        // The consumer's thread returns buffers through rd_give while the reader's thread takes
        // them here. The allocation below happens after the lock is let go.
        std::lock_guard<std::mutex> g(r.spare_lock);
        for (size_t i = r.spare.size(); i-- > 0;)
            if (r.spare[i].second >= need) {
                // Copies the pair, since the erase on the next line destroys the element.
                auto [b, n] = r.spare[i];
                r.spare.erase(r.spare.begin() + int64_t(i));
                *cap = n;
                return b;
            }
    }
    *cap = need;
    return buf_alloc(need);
}

// Moves the base position past `t`. "ab", a line feed and "cd" add one line and set the column to
// 5 - 2 - 1 = 2; text without a line feed adds its length to the old column.
void count_lines(std::string_view t, int64_t* line_base, int64_t* col_base) {
    int64_t lines = 0;
    size_t last = std::string_view::npos;
    for (const char* p = t.data();
         (p = static_cast<const char*>(memchr(p, '\n', size_t(t.data() + t.size() - p)))); p++) {
        lines++;
        last = size_t(p - t.data());
    }
    *line_base += lines;
    *col_base = last == std::string_view::npos ? *col_base + int64_t(t.size())
                                               : int64_t(t.size() - last - 1);
}

} // namespace

// `text` points into `buf`, so it is emptied with it. A second call finds a null pointer and frees
// nothing.
void chunk_free(Jq_Chunk& c) {
    buf_free(c.buf, c.cap);
    c.buf = nullptr;
    c.cap = 0;
    c.text = {};
}

Jq_Reader::~Jq_Reader() {
    buf_free(buf, cap);
    for (auto [b, n] : spare) buf_free(b, n);
}

// With the default chunk size, buffers up to 4 * 262144 + 64 = 1048640 bytes are kept, until the
// list is full. A kept buffer is cleared from the chunk first, so the chunk_free at the end has
// only the others to free.
void rd_give(Jq_Reader& r, Jq_Chunk& c) {
    // Only buffers of the usual size: the first one of a file is as large as the file.
    if (c.buf && c.cap <= size_t(4 * r.chunk_size + 64)) {
        std::lock_guard<std::mutex> g(r.spare_lock);
        if (r.spare.size() < Spare_Buffers) {
            r.spare.emplace_back(c.buf, c.cap);
            c.buf = nullptr;
            c.cap = 0;
        }
    }
    chunk_free(c);
}

// Each turn of the loop does at most one read, then either hands out a chunk or goes round for
// more. An open error is handed out as a chunk of its own, so it keeps its place among the
// results.
bool rd_next(Tool_Ctx& cx, Jq_Reader& r, Jq_Chunk* out) {
    for (;;) {
        if (!r.open) {
            bool failed = false;
            if (!rd_open(cx, r, out, &failed)) return false;
            if (failed) return true;
        }
        if (!r.buf) {
            // Out of memory for the buffer: the source gives nothing.
            rd_close(r);
            continue;
        }
        int64_t got = 0;
        if (!r.exhausted) {
            // A read asks for a full chunk_size, so that much room must be free behind `fill`.
            // Doubling keeps the number of copies small when values span many reads.
            if (int64_t(r.cap) - r.fill < r.chunk_size) {
                size_t cap = std::max(2 * r.cap, size_t(r.fill + r.chunk_size + 16));
                char* nb = buf_alloc(cap);
                if (!nb) {
                    r.exhausted = true; // cut what is there
                } else {
                    memcpy(nb, r.buf, size_t(r.fill));
                    buf_free(r.buf, r.cap);
                    r.buf = nb;
                    r.cap = cap;
                }
            }
        }
        if (!r.exhausted) {
            // With the whole known size read, the source ends here without one more read just to
            // see its end.
            if (r.size_hint > 0 && r.total_read >= r.size_hint) {
                r.exhausted = true;
            } else {
                Io_Result res = in_read(cx, r.stream, r.buf + r.fill, size_t(r.chunk_size));
                if (res.err && r.total_read == 0 && r.stream != r.stdin) {
                    // A directory operand fails here, at its first read.
                    Jq_Chunk c;
                    c.file_name = r.name;
                    c.file_index = r.file_index;
                    c.error_text = "jq: error: Could not open file " + r.name + ": " +
                                   std::string(err_text(res.err)) + "\n";
                    buf_free(r.buf, r.cap);
                    r.buf = nullptr;
                    r.cap = 0;
                    rd_close(r);
                    *out = std::move(c);
                    return true;
                }
                // An error after some data ends the source like its normal end: what was read
                // still becomes the last chunk.
                if (res.err || res.count <= 0) r.exhausted = true;
                else {
                    got = res.count;
                    r.fill += got;
                    r.total_read += got;
                    if (r.size_hint > 0 && r.total_read >= r.size_hint) r.exhausted = true;
                }
            }
        }
        // Makes everything buffered the last chunk, even when it does not end in a line feed. An
        // empty source gives an empty chunk too, with `last` set. The buffer passes to the chunk,
        // so the reader's pointer is cleared before anyone could free it twice.
        auto whole = [&] {
            Jq_Chunk c;
            c.buf = r.buf;
            c.cap = r.cap;
            c.text = std::string_view(r.buf, size_t(r.fill));
            c.line_base = r.line_base;
            c.col_base = r.col_base;
            c.file_name = r.name;
            c.file_index = r.file_index;
            c.first = r.first_chunk;
            c.last = true;
            r.buf = nullptr;
            r.cap = 0;
            rd_close(r);
            *out = std::move(c);
        };
        if (r.exhausted || (r.boundary == 0 && r.fill > Boundary_Limit)) {
            // Past the limit with no boundary the rest is read whole as the last chunk.
            if (!r.exhausted) {
                // Nothing is scanned for boundaries any more; the buffer just grows until the
                // source ends.
                while (!r.exhausted) {
                    if (int64_t(r.cap) - r.fill < r.chunk_size) {
                        size_t cap = std::max(2 * r.cap, size_t(r.fill + r.chunk_size + 16));
                        char* nb = buf_alloc(cap);
                        if (!nb) break;
                        memcpy(nb, r.buf, size_t(r.fill));
                        buf_free(r.buf, r.cap);
                        r.buf = nb;
                        r.cap = cap;
                    }
                    Io_Result res = in_read(cx, r.stream, r.buf + r.fill, size_t(r.chunk_size));
                    if (res.err || res.count <= 0) break;
                    r.fill += res.count;
                    r.total_read += res.count;
                    if (r.size_hint > 0 && r.total_read >= r.size_hint) break;
                }
            }
            whole();
            return true;
        }
        // Only the bytes after the last line feed can hold a new boundary's end.
        int64_t from = std::max(r.nl_pos, r.scan_pos);
        const char* nl = nullptr;
        for (int64_t i = r.fill; i > from; i--)
            if (r.buf[i - 1] == '\n') {
                nl = r.buf + i - 1;
                break;
            }
        r.nl_pos = r.fill;
        if (nl) rd_scan(r, int64_t(nl - r.buf) + 1);
        // A chunk is cut once chunk_size bytes are buffered. A short read cuts early too, but for
        // a source's first chunk only with `prompt`: 100 bytes from a pipe wait for more at first,
        // while later ones go out at once.
        bool cut = r.boundary > 0 &&
                   (r.fill >= r.chunk_size || ((!r.first_chunk || r.prompt) && got < r.chunk_size));
        if (!cut) continue;
        Jq_Chunk c;
        c.buf = r.buf;
        c.cap = r.cap;
        c.text = std::string_view(r.buf, size_t(r.boundary));
        c.line_base = r.line_base;
        c.col_base = r.col_base;
        c.file_name = r.name;
        c.file_index = r.file_index;
        c.first = r.first_chunk;
        c.last = false;
        r.first_chunk = false;
        // Must follow the copy of the bases into the chunk: from here on they describe the start
        // of the next chunk.
        count_lines(c.text, &r.line_base, &r.col_base);
        int64_t rest = r.fill - r.boundary;
        size_t cap = 0;
        // Sized for the leftover plus further reads: with 1,000 bytes left it asks for 2 * 262144
        // + 16 = 524304, with 200,000 left for 262144 + 400000 + 16 = 662144 + 16.
        char* nb = rd_take(r, size_t(r.chunk_size + std::max(r.chunk_size, 2 * rest) + 16), &cap);
        if (!nb) {
            // No room for a new buffer: the source ends with what is buffered.
            whole();
            return true;
        }
        memcpy(nb, r.buf + r.boundary, size_t(rest));
        r.buf = nb;
        r.cap = cap;
        r.fill = rest;
        // The positions move with the bytes they point at. `depth` and the string flags stay,
        // because they describe the text at `scan_pos`, not at the start of the buffer.
        r.scan_pos = std::max<int64_t>(r.scan_pos - r.boundary, 0);
        r.nl_pos = std::max<int64_t>(r.nl_pos - r.boundary, 0);
        r.boundary = 0;
        *out = std::move(c);
        return true;
    }
}

// Takes no lock, so the threads must have been joined by pipe_release before. A job still in
// `ring` is a result nobody fetched.
Jq_Pipe::~Jq_Pipe() {
    for (Jq_Job* j : queue) {
        chunk_free(j->chunk);
        delete j;
    }
    for (Jq_Job* j : ring)
        if (j) {
            chunk_free(j->chunk);
            delete j;
        }
    for (Jq_Job* j : spare_jobs) delete j;
}

int64_t usable_processors() {
    cpu_set_t* set = CPU_ALLOC(Max_Processors);
    if (!set) return 0;
    size_t size = CPU_ALLOC_SIZE(Max_Processors);
    CPU_ZERO_S(size, set);
    int64_t n = sched_getaffinity(0, size, set) == 0 ? CPU_COUNT_S(size, set) : 0;
    CPU_FREE(set);
    return n;
}

namespace {

struct Reader_Body {
    Jq_Pipe* pipe;
    Jq_Chunk chunk;
    bool have = false;
};

// try_run passes one data pointer, so the pipe, the chunk and the result of rd_next share a
// Reader_Body.
void read_one(Tool_Ctx& cx, void* data) {
    auto* b = static_cast<Reader_Body*>(data);
    b->have = rd_next(cx, b->pipe->reader, &b->chunk);
}

void pipe_reader(Tool_Ctx& cx, void* data) {
    Jq_Pipe& p = *static_cast<Jq_Pipe*>(data);
    // Hosted, reads of the job's standard input wait in slices and notice a stop request.
    if (p.hosted && p.reader.stdin) {
        cx.in = *p.reader.stdin;
        cx.hosted = true;
    }
    for (;;) {
        {
            std::unique_lock<std::mutex> g(p.lock);
            // Bounds the chunks in flight, and so memory. It also keeps the ring slots apart: with
            // a capacity of 6, job 6 would share slot 0 with job 0 and is not read before a job
            // has been consumed.
            p.space_cond.wait(g, [&] { return p.abort || p.produced - p.consumed < p.capacity; });
            if (p.abort) return;
        }
        // A stop asked by the hosting shell unwinds the read; the run then ends with 130.
        Reader_Body b{&p, {}, false};
        Unwind_Point point;
        bool stopped = try_run(cx, point, read_one, &b);
        // Chunks of a file the consumer gave up on are dropped before they get a number, so the
        // sequence has no gaps. Open errors are kept.
        if (!stopped && b.have && b.chunk.error_text.empty() &&
            b.chunk.file_index == p.skip_file.load(std::memory_order_acquire)) {
            chunk_free(b.chunk);
            continue;
        }
        std::unique_lock<std::mutex> g(p.lock);
        if (stopped || !b.have) {
            if (stopped) p.stopped = true;
            p.done = true;
            p.queue_cond.notify_all();
            p.results_cond.notify_all();
            return;
        }
        Jq_Job* job;
        if (!p.spare_jobs.empty()) {
            job = p.spare_jobs.back();
            p.spare_jobs.pop_back();
        } else {
            job = new Jq_Job;
        }
        job->seq = p.produced++;
        job->chunk = std::move(b.chunk);
        p.queue.push_back(job);
        p.queue_cond.notify_one();
    }
}

void pipe_worker(Tool_Ctx& cx, void* data) {
    Jq_Pipe& p = *static_cast<Jq_Pipe*>(data);
    void* w = p.job_init(cx, p.templ);
    for (;;) {
        Jq_Job* job;
        {
            std::unique_lock<std::mutex> g(p.lock);
            p.queue_cond.wait(g, [&] { return p.abort || p.done || !p.queue.empty(); });
            // After `done` the workers still empty the queue; after `abort` they leave what is in
            // it.
            if (p.abort || p.queue.empty()) break;
            job = p.queue.front();
            p.queue.pop_front();
        }
        p.job_run(cx, w, *job);
        std::lock_guard<std::mutex> g(p.lock);
        p.ring[size_t(job->seq % p.capacity)] = job;
        p.results_cond.notify_all();
    }
    p.job_fini(cx, w);
}

} // namespace

bool pipe_start(Tool_Ctx& cx, Jq_Pipe& p, Jq_Chunk& first, int64_t n) {
    auto* job = new Jq_Job;
    job->chunk = std::move(first);
    p.queue.push_back(job);
    // The first chunk is job 0, the default `seq`, so the reader numbers on from 1.
    p.produced = 1;
    p.capacity = n + 2;
    p.ring.assign(size_t(p.capacity), nullptr);
    if (!run_spawn(cx, pipe_reader, &p, Reader_Stack, &p.reader_thread)) {
        first = std::move(job->chunk);
        p.queue.clear();
        delete job;
        p.produced = 0;
        p.capacity = 2;
        p.reader_thread = nullptr;
        return false;
    }
    for (int64_t i = 0; i < n; i++) {
        Run_Task* t = nullptr;
        // Fewer workers than asked for will do; the pipe gives up when there is none at all.
        if (!run_spawn(cx, pipe_worker, &p, Worker_Stack, &t)) break;
        p.workers.push_back(t);
    }
    if (!p.workers.empty()) return true;
    // No worker: the reader stops; the chunks it queued stay in `queue` for the main thread.
    pipe_release(cx, p, true);
    return false;
}

bool pipe_result(Jq_Pipe& p, int64_t seq, Jq_Job** out) {
    std::unique_lock<std::mutex> g(p.lock);
    Jq_Job*& slot = p.ring[size_t(seq % p.capacity)];
    // The second condition ends the wait for a job that will not come: the input is over and `seq`
    // was never handed out.
    p.results_cond.wait(g, [&] { return slot != nullptr || (p.done && seq >= p.produced); });
    if (!slot) return false;
    *out = slot;
    // Frees the slot for job `seq` + `capacity`.
    slot = nullptr;
    return true;
}

void pipe_done_job(Jq_Pipe& p, Jq_Job* job) {
    // The chunk's buffer goes back under the reader's own lock, before the pipe's lock is taken.
    rd_give(p.reader, job->chunk);
    // The job goes back whole but for its results, whose buffer keeps its size for the next.
    job->chunk = Jq_Chunk{};
    job->out.clear();
    job->spans.clear();
    job->exit_code = -1;
    job->had_output = job->last_truthy = job->skip_rest = false;
    std::lock_guard<std::mutex> g(p.lock);
    p.spare_jobs.push_back(job);
    p.consumed++;
    p.space_cond.notify_one();
}

void pipe_release(Tool_Ctx& cx, Jq_Pipe& p, bool early) {
    {
        std::lock_guard<std::mutex> g(p.lock);
        // The flag is set under the lock the waiting threads test it with, so none can miss it
        // between its test and its sleep.
        if (early) p.abort = true;
        p.queue_cond.notify_all();
        p.space_cond.notify_all();
        p.results_cond.notify_all();
    }
    // Joined even after an early stop: in the shell the threads must not outlive the run's
    // memory. A worker leaves after its job, the reader after its read.
    for (Run_Task* t : p.workers) run_join(cx, t);
    p.workers.clear();
    if (p.reader_thread) run_join(cx, p.reader_thread);
    p.reader_thread = nullptr;
}

} // namespace kt::jq
