// jq: process JSON with filters. The command line (options, named and positional arguments),
// the inputs (files, raw lines, slurp), the compile with its messages, the run loop with the
// output of results, and the exit status. The run goes on a thread with a large stack so that
// deep programs and deep input end in messages. Rows in tools/cmd/test/jq_test.cpp.
#include <cmath>
#include <cstring>
#include <functional>
#include <new>
#include <optional>
#include <pthread.h>
#include <unistd.h>
#include <unordered_set>

#include "base/number.h"
#include "tools/cmd/kt/jq/eval.h"
#include "tools/cmd/kt/jq/par.h"
#include "tools/cmd/kt/lib/common.h"
#include "tools/cmd/kt/lib/fs.h"
#include "tools/cmd/kt/lib/host.h"
#include "tools/cmd/kt/lib/out.h"
#include "tools/cmd/kt/lib/run.h"
#include "tools/cmd/kt/table.h"

namespace kt {

namespace jq {

namespace {

// The run's thread: deep programs and 10,000 levels of input fit in it.
constexpr size_t Run_Stack = size_t(512) << 20;
// Room kept below the deepest recursion for the frames of a message and its unwinding.
constexpr uintptr_t Stack_Reserve = 1 << 20;

constexpr std::string_view help_text =
    "Usage: jq [OPTION]... FILTER [FILE]...\n"
    "   or: jq [OPTION]... --args FILTER [STRING]...\n"
    "   or: jq [OPTION]... --jsonargs FILTER [JSON]...\n"
    "\n"
    "Run FILTER on JSON texts from FILEs or standard input, print the results.\n"
    "With the filter ., each input is passed through, pretty-printed.\n"
    "Example: echo '{\"a\":1}' | jq .a    prints 1\n"
    "\n"
    "Options:\n"
    "  -n, --null-input          Run FILTER once, with null as its input.\n"
    "  -R, --raw-input           Read each input line as a string, not JSON.\n"
    "  -s, --slurp               Read all inputs into one array; run once.\n"
    "  -c, --compact-output      Write each result on one line.\n"
    "  -r, --raw-output          Write strings without quotes or escapes.\n"
    "      --raw-output0         Like -r, but put a NUL byte after each result.\n"
    "  -j, --join-output         Like -r, but write no newline after results.\n"
    "  -a, --ascii-output        Escape every non-ASCII character.\n"
    "  -S, --sort-keys           Write object keys in sorted order.\n"
    "  -C, --color-output        Force color on.\n"
    "  -M, --monochrome-output   Force color off.\n"
    "      --tab                 Indent with tabs.\n"
    "      --indent N            Indent with N spaces, from 0 to 7.\n"
    "      --unbuffered          Write each result as soon as it is made.\n"
    "      --stream              Read the input as a stream of [path, leaf]\n"
    "                            events.\n"
    "      --stream-errors       Like --stream, but when the input is cut off\n"
    "                            or wrong, give the fault as one more event\n"
    "                            [message, path] instead of an error.\n"
    "      --seq                 Read and write the application/json-seq format.\n"
    "  -f, --from-file FILE      Read the filter from FILE.\n"
    "  -L DIR                    Look for modules (import, include) in DIR;\n"
    "                            may be given several times. Without it, the\n"
    "                            search list is ~/.jq, $ORIGIN/../lib/jq,\n"
    "                            $ORIGIN/../lib.\n"
    "  -b                        Accepted for compatibility with Windows jq;\n"
    "                            does nothing.\n"
    "      --arg NAME VALUE      $NAME is the string VALUE.\n"
    "      --argjson NAME JSON   $NAME is the value of the JSON text.\n"
    "      --slurpfile NAME FILE $NAME is an array of the JSON texts in FILE.\n"
    "      --rawfile NAME FILE   $NAME is the text of FILE.\n"
    "      --args                The remaining arguments are strings in\n"
    "                            $ARGS.positional.\n"
    "      --jsonargs            The remaining arguments are JSON texts in\n"
    "                            $ARGS.positional.\n"
    "  -e, --exit-status         Exit 1 if the last result is false or null,\n"
    "                            4 if there was no result.\n"
    "  -V, --version             Show the version and exit.\n"
    "  -h, --help                Show this help and exit.\n"
    "      --                    End of options; the rest are arguments.\n"
    "\n"
    "Named arguments (--arg, --argjson, --slurpfile, --rawfile) are also\n"
    "listed in $ARGS.named.\n"
    "\n"
    "Exit status: 0 on success; 2 for a usage or file error; 3 if FILTER\n"
    "does not compile; 5 for an error while running.\n";

struct Settings {
    bool null_input = false, raw_input = false, slurp = false, raw_output = false;
    bool join = false, nul = false, seq = false, exit_status = false, from_file = false;
    bool unbuffered = false, stream = false, stream_errors = false;
    Write_Opts w{2, false, false, false, false};
};

// An input text as the reader returned it, used in place rather than copied.
struct Whole_Text {
    std::string_view view;
    Whole_Text() = default;
    Whole_Text(const Whole_Text&) = delete;
    Whole_Text& operator=(const Whole_Text&) = delete;
    ~Whole_Text() { reset(); }
    void reset() {
        if (view.data())
            base::mem_free(base::Allocator{}, const_cast<char*>(view.data()), view.size());
        view = {};
    }
    void take(std::string_view v) {
        reset();
        view = v;
    }
};

struct Input_File {
    std::string name;
    std::string text;
};

// The whole state of one run, on the run's thread.
struct Run {
    Settings set;
    std::vector<std::string> files;
    size_t next_file = 0;
    bool files_done = false;
    std::string cur_name;
    Whole_Text cur_text;
    Reader reader;
    // Where in the reader's text the last input handed out ends (its last byte); -1 before
    // the text gave one. Its line, through the line feed that ends it, is the input's line.
    int64_t counted_at = -1;
    bool have_text = false;
    // --seq: the values of the current record not handed out, and where the record ends (the
    // next record separator, or the text's end); -1 before the text is scanned.
    std::vector<Jv> seq_values;
    size_t seq_next = 0;
    int64_t seq_end = -1;
    bool slurped = false;
    int64_t pending_status = 0;
    bool sticky_error = false; // a fault in streamed input: the status stays 5
    std::vector<Jv> events;    // --stream: events of the current value not yet handed out
    size_t next_event = 0;
    int64_t open_errors = 0;
    bool any_output = false, last_truthy = false;
    Program prog;
    Node* main = nullptr;
    Env env;
    Run_State state;
    // Chunked input (plain JSON without --seq, --raw-input or --stream): the reader and its
    // threads, the chunk being read, the first chunk kept by the probe, the file dropped after
    // a parse error. A worker's own run collects its results in `job`.
    std::unique_ptr<Jq_Pipe> pipe;
    bool chunk_given = false;
    std::optional<Jq_Chunk> pending_chunk;
    Jq_Chunk cur_chunk;
    int64_t cur_file_index = -1;
    int64_t skipped_file = -1;
    bool skip_requested = false;
    Jq_Job* job = nullptr;
    bool identity = false; // the program is `.` over chunked input
    ~Run() { chunk_free(cur_chunk); }
};

// The command's run, reached through the context (set for as long as jq_run runs, and by each
// worker thread for its own run).
Run* run_of(Tool_Ctx& cx) {
    return cx.cmd_run ? static_cast<Run*>(static_cast<Run_State*>(cx.cmd_run)->cmd) : nullptr;
}

// The lowest address this thread's stack may reach, keeping room for a message and its
// unwinding; 0 when it cannot be found.
uintptr_t stack_floor_here() {
    uintptr_t floor = 0;
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
        void* addr = nullptr;
        size_t size = 0;
        if (pthread_attr_getstack(&attr, &addr, &size) == 0 && size > Stack_Reserve * 2)
            floor = uintptr_t(addr) + Stack_Reserve;
        pthread_attr_destroy(&attr);
    }
    return floor;
}

// The run's state reached through the context from here on, until the scope ends.
struct Run_Scope {
    Tool_Ctx& cx;
    void* before;
    Stack_Guard guard_before = jq_stack_guard;
    Run_Scope(Tool_Ctx& cx, Run& r) : cx(cx), before(cx.cmd_run) {
        r.state.cmd = &r;
        cx.cmd_run = &r.state;
        jq_stack_guard = {stack_floor_here(), &r.state};
    }
    ~Run_Scope() {
        cx.cmd_run = before;
        jq_stack_guard = guard_before;
    }
};

void write_err_text(Tool_Ctx& cx, const std::string& text) {
    if (Run* r = run_of(cx); r && r->job) {
        Jq_Job& j = *r->job;
        j.spans.emplace_back(j.out.size(), j.out.size() + text.size());
        j.out += text;
        return;
    }
    out_flush(cx);
    err_write(cx, text);
}

int usage_error(Tool_Ctx& cx, const std::string& msg) {
    fail(cx, "%s", msg.c_str());
    err_write(cx,
              "jq: see 'jq --help' for the list of options.\n" + std::string(Product_Url) + "\n");
    return 2;
}

// A regular file read whole into a buffer of its size, so large inputs are neither copied
// nor grown step by step; other files through read_whole.
base::Result<std::string_view, Error> read_sized(Tool_Ctx& cx, Stream* s) {
    auto st = stream_stat(s);
    if (!st || st->kind != File_Kind::Regular || st->size <= 0)
        return read_whole(cx, s, base::Allocator{});
    size_t cap = size_t(st->size) + 1; // one byte more to see the end in a single read
    char* buf = static_cast<char*>(base::mem_alloc(base::Allocator{}, cap));
    if (!buf) return read_whole(cx, s, base::Allocator{});
    size_t len = 0;
    for (;;) {
        if (len == cap) {
            // The file grew while it was read: the rest through the general reader.
            auto rest = read_whole(cx, s, base::Allocator{});
            if (!rest) {
                base::mem_free(base::Allocator{}, buf, cap);
                return rest;
            }
            char* all = static_cast<char*>(base::mem_alloc(base::Allocator{}, len + rest->size()));
            if (all) {
                memcpy(all, buf, len);
                memcpy(all + len, rest->data(), rest->size());
            }
            base::mem_free(base::Allocator{}, buf, cap);
            base::mem_free(base::Allocator{}, const_cast<char*>(rest->data()), rest->size());
            if (!all) return read_whole(cx, s, base::Allocator{});
            return std::string_view(all, len + rest->size());
        }
        Io_Result r = in_read(cx, s, buf + len, cap - len);
        if (r.err) {
            base::mem_free(base::Allocator{}, buf, cap);
            return base::err(r.err);
        }
        if (r.count <= 0) break;
        len += size_t(r.count);
    }
    return std::string_view(buf, len);
}

// The line of the last input handed out: the line feeds from the start of its file through
// the end of the line it ends on, that line's own line feed included (input_line_number, and
// the messages' "(at FILE:LINE)").
int64_t line_of(const Run& r) {
    int64_t line = r.reader.line_base;
    if (r.counted_at < 0) return line;
    std::string_view t = r.reader.text;
    const size_t nl = t.find('\n', size_t(std::min<int64_t>(r.counted_at, int64_t(t.size()))));
    const size_t end = nl == std::string_view::npos ? t.size() : nl + 1;
    for (size_t i = 0; i < end; i++)
        if (t[i] == '\n') line++;
    return line;
}

// Counts the input just read, which ends before the reader's position.
void count_to_reader(Run& r) { r.counted_at = r.reader.pos < 2 ? 0 : r.reader.pos - 1; }

// Before the installed text is freed: the reader keeps the text's line for later messages
// (an `input` that finds nothing more is reported at it), over no text.
void retire_text(Run& r) {
    int64_t line = line_of(r);
    r.reader = Reader{};
    r.reader.line_base = line;
    r.counted_at = -1;
}

// The next chunk for the main thread: the probe's, those a failed start left queued, then
// the reader's.
bool fetch_chunk(Tool_Ctx& cx, Run& r, Jq_Chunk* out) {
    if (r.pending_chunk) {
        *out = std::move(*r.pending_chunk);
        r.pending_chunk.reset();
        return true;
    }
    if (!r.pipe->queue.empty()) {
        Jq_Job* j = r.pipe->queue.front();
        r.pipe->queue.pop_front();
        *out = std::move(j->chunk);
        delete j;
        return true;
    }
    return rd_next(cx, r.pipe->reader, out);
}

// Installs the next chunk; false when the input is used up.
bool open_next_chunk(Tool_Ctx& cx, Run& r) {
    retire_text(r);
    for (;;) {
        rd_give(r.pipe->reader, r.cur_chunk);
        Jq_Chunk c;
        if (!fetch_chunk(cx, r, &c)) return false;
        if (!c.error_text.empty()) {
            write_err_text(cx, c.error_text);
            r.open_errors++;
            continue;
        }
        if (c.file_index == r.skipped_file) {
            chunk_free(c);
            continue;
        }
        r.cur_chunk = std::move(c);
        break;
    }
    r.cur_name = r.cur_chunk.file_name;
    r.cur_file_index = r.cur_chunk.file_index;
    r.reader = Reader{};
    r.reader.text = r.cur_chunk.text;
    r.reader.line_base = r.cur_chunk.line_base;
    r.reader.col_base = r.cur_chunk.col_base;
    r.have_text = true;
    return true;
}

// Installs the next input text; false when none is left.
bool open_next(Tool_Ctx& cx, Run& r) {
    if (r.pipe) return open_next_chunk(cx, r);
    retire_text(r);
    for (;;) {
        r.cur_text.reset();
        if (r.files.empty()) {
            if (r.files_done) return false;
            r.files_done = true;
            auto whole = read_whole(cx, &cx.in, base::Allocator{});
            r.cur_name = "<stdin>";
            if (whole) r.cur_text.take(*whole);
            break;
        }
        if (r.next_file >= r.files.size()) return false;
        const std::string& name = r.files[r.next_file++];
        if (name == "-") {
            r.cur_name = "<stdin>";
            auto whole = read_whole(cx, &cx.in, base::Allocator{});
            if (!whole) continue;
            r.cur_text.take(*whole);
            break;
        }
        auto f = fs_open(cx, name, Open_Read, 0);
        Error e = f ? Error{} : f.error();
        if (f) {
            auto whole = read_sized(cx, f->stream());
            if (whole) r.cur_text.take(*whole);
            else e = whole.error();
        }
        if (e) {
            write_err_text(cx, "jq: error: Could not open file " + name + ": " +
                                   std::string(err_text(e)) + "\n");
            r.open_errors++;
            continue;
        }
        r.cur_name = name;
        break;
    }
    r.reader = Reader{};
    r.reader.text = r.cur_text.view;
    r.have_text = true;
    r.seq_values.clear();
    r.seq_next = 0;
    r.seq_end = -1;
    return true;
}

// "at line L, column C" of a byte offset; `one_based` gives the column of the byte at it.
std::string seq_where(std::string_view t, int64_t p, bool one_based) {
    int64_t line = 1, last_nl = -1;
    for (int64_t i = 0; i < p && i < int64_t(t.size()); i++)
        if (t[size_t(i)] == '\n') {
            line++;
            last_nl = i;
        }
    return "at line " + std::to_string(line) + ", column " +
           std::to_string(p - last_nl - 1 + (one_based ? 1 : 0));
}

void seq_msg(Tool_Ctx& cx, const std::string& report) {
    write_err_text(cx, "jq: ignoring parse error: " + report + "\n");
}

// The next value of an application/json-seq text: records introduced by RS (0x1E). Damaged
// records are reported and passed over; the exit status stays as it is.
bool seq_fill(Tool_Ctx& cx, Run& r, Jv& out) {
    std::string_view t = r.reader.text;
    const int64_t n = int64_t(t.size());
    for (;;) {
        if (r.seq_next < r.seq_values.size()) {
            out = std::move(r.seq_values[r.seq_next++]);
            r.reader.pos = std::max<int64_t>(std::min(r.seq_end, n) - 1, 0);
            r.counted_at = r.reader.pos;
            return true;
        }
        r.seq_values.clear();
        r.seq_next = 0;
        if (r.seq_end < 0) {
            size_t rs = t.find('\x1e');
            if (rs == std::string_view::npos) {
                if (t.find_first_not_of(" \t\n\r") != std::string_view::npos)
                    seq_msg(cx, "Unfinished abandoned text at EOF " + seq_where(t, n, false));
                r.seq_end = n;
                return false;
            }
            r.seq_end = int64_t(rs);
        }
        if (r.seq_end >= n) return false;
        int64_t start = r.seq_end + 1;
        size_t next = t.find('\x1e', size_t(start));
        bool more = next != std::string_view::npos;
        r.seq_end = more ? int64_t(next) : n;
        std::string_view rec = t.substr(size_t(start), size_t(r.seq_end - start));
        std::string where =
            more ? seq_where(t, r.seq_end, true) : "at EOF " + seq_where(t, n, false);
        Reader rd;
        rd.text = rec;
        std::vector<Jv> vals;
        bool failed = false;
        int64_t last_end = 0; // where the last value read ends
        for (;;) {
            Jv v;
            bool end = false;
            if (jv_parse_next(rd, v, &end)) {
                vals.push_back(std::move(v));
                last_end = rd.pos;
                continue;
            }
            failed = !end;
            break;
        }
        if (failed) {
            bool in_string = false;
            for (size_t i = 0; i < rec.size(); i++) {
                if (rec[i] == '"') in_string = !in_string;
                else if (rec[i] == '\\' && in_string) i++;
            }
            const std::string& msg = rd.err;
            bool unfinished = msg.starts_with("Unfinished");
            if (!unfinished && !in_string) {
                seq_msg(
                    cx,
                    msg + " " +
                        seq_where(t, start + std::min<int64_t>(rd.err_pos + 1, int64_t(rec.size())),
                                  false) +
                        " (need RS to resync)");
            } else {
                bool u = unfinished ? in_string || msg.starts_with("Unfinished string") : true;
                if (!more) seq_msg(cx, (u ? std::string("Unfinished string") : msg) + " " + where);
                else if (u || rec.empty() || !strchr("\t\n \r", rec.back()))
                    seq_msg(cx, "Truncated value " + where);
            }
        } else if (!vals.empty() && last_end == int64_t(rec.size())) {
            Kind k = vals.back().kind;
            if (k == Kind::Number) {
                vals.pop_back();
                seq_msg(cx, "Potentially truncated top-level numeric value " + where);
            } else if ((k == Kind::True || k == Kind::False || k == Kind::Null) && more) {
                vals.pop_back();
                seq_msg(cx, "Truncated value " + where);
            }
        }
        r.seq_values = std::move(vals);
    }
}

// The next input value of the files: JSON values, or raw lines.
bool next_plain(Tool_Ctx& cx, Run& r, Jv& out) {
    for (;;) {
        // A worker's run has only its job's chunk.
        if (!r.have_text && (r.job || !open_next(cx, r))) return false;
        if (r.set.raw_input) {
            std::string_view t = r.reader.text;
            if (r.reader.pos >= int64_t(t.size())) {
                r.have_text = false;
                continue;
            }
            size_t nl = t.find('\n', size_t(r.reader.pos));
            size_t end = nl == std::string_view::npos ? t.size() : nl;
            out = jv_str(jv_valid_utf8(t.substr(size_t(r.reader.pos), end - size_t(r.reader.pos))));
            r.reader.pos = int64_t(nl == std::string_view::npos ? t.size() : nl + 1);
            r.counted_at = int64_t(end);
            return true;
        }
        if (r.set.seq) {
            if (seq_fill(cx, r, out)) return true;
            r.have_text = false;
            continue;
        }
        bool at_end = false;
        if (jv_parse_next(r.reader, out, &at_end)) {
            count_to_reader(r);
            std::string_view t = r.reader.text;
            while (r.reader.pos < int64_t(t.size()) && strchr(" \t\r\n", t[size_t(r.reader.pos)]))
                r.reader.pos++;
            return true;
        }
        if (at_end) {
            r.have_text = false;
            continue;
        }
        write_err_text(cx, "jq: parse error: " + jv_parse_error_text(r.reader) + "\n");
        r.pending_status = 5;
        r.have_text = false;
        // The rest of the file is dropped, also the chunks read ahead of it.
        r.skip_requested = true;
        if (r.pipe) {
            r.skipped_file = r.cur_file_index;
            r.pipe->skip_file.store(r.cur_file_index, std::memory_order_release);
        }
        if (r.job) return false;
    }
}

void stream_fault(Tool_Ctx& cx, Run& r, const std::string& msg) {
    write_err_text(cx, "jq: parse error: " + msg + "\n");
    r.pending_status = 5;
    r.sticky_error = true;
}

// The events of the next value, read straight from the text so that the events before a
// fault still arrive. False when the input is used up.
bool next_events(Tool_Ctx& cx, Run& r) {
    r.events.clear();
    r.next_event = 0;
    for (;;) {
        if (r.set.raw_input || r.set.seq) {
            Jv v;
            if (!next_plain(cx, r, v)) return false;
            std::vector<Jv> p;
            jq_tostream_walk(v, p, [&](const Jv& ev) {
                r.events.push_back(ev);
                return true;
            });
            return true;
        }
        if (!r.have_text && !open_next(cx, r)) return false;
        std::string msg;
        if (!jq_stream_next(cx, r.reader, r.set.stream_errors, r.events, &msg)) {
            r.have_text = false;
            continue;
        }
        if (!msg.empty()) stream_fault(cx, r, msg);
        count_to_reader(r);
        if (!r.events.empty()) return true;
    }
}

// The next input: a value, or under --stream the next event.
bool next_value(Tool_Ctx& cx, Run& r, Jv& out) {
    if (!r.set.stream) return next_plain(cx, r, out);
    if (r.next_event >= r.events.size() && !next_events(cx, r)) return false;
    out = std::move(r.events[r.next_event++]);
    return true;
}

// --slurp: all inputs as one value, an array of the values (of the events under --stream,
// whose closing event of the last value goes to `held_close`), or under -R one string of all
// the text.
Jv slurp_all(Tool_Ctx& cx, Run& r, Jv* held_close) {
    r.slurped = true;
    if (r.set.raw_input) {
        std::string text;
        while (open_next(cx, r)) text += r.cur_text.view;
        r.have_text = false;
        return jv_str(jv_valid_utf8(text));
    }
    std::vector<Jv> vals;
    Jv v;
    while (next_value(cx, r, v)) vals.push_back(v);
    if (r.set.stream && !vals.empty() && vals.back().arr->items.size() == 1) {
        *held_close = std::move(vals.back());
        vals.pop_back();
    }
    return jv_arr(std::move(vals));
}

bool provide_input(Tool_Ctx& cx, Jv& out) {
    Run& r = *run_of(cx);
    if (r.slurped) return false;
    // With -n and --slurp, `input` takes the one slurped value.
    if (r.set.slurp && r.set.null_input && !r.set.stream) {
        Jv unused;
        out = slurp_all(cx, r, &unused);
        return true;
    }
    return next_value(cx, r, out);
}

std::string input_name(Tool_Ctx& cx) { return run_of(cx)->cur_name; }

int64_t input_line(Tool_Ctx& cx) {
    const Run& r = *run_of(cx);
    return line_of(r);
}

// Results leave once this much waits, not when the tool's whole output buffer is full: its
// pages past this are then never touched.
constexpr int64_t Out_Piece = 32768;

void out_settle(Tool_Ctx& cx) {
    if (cx.buf.len >= Out_Piece) out_flush(cx);
}

bool emit(Tool_Ctx& cx, const Jv& v) {
    Run& r = *run_of(cx);
    r.any_output = true;
    r.last_truthy = jv_truthy(v);
    std::string own;
    std::string& text = r.job ? r.job->out : own;
    if (r.set.raw_output && v.kind == Kind::String) {
        if (r.set.w.ascii) jv_write_string(text, *v.text, true);
        else text += *v.text;
    } else {
        if (r.set.seq) text.push_back('\x1e');
        jv_write(text, v, r.set.w, 0);
    }
    if (r.set.nul) text.push_back('\0');
    else if (!r.set.join) text.push_back('\n');
    if (r.job) return true;
    out_bytes(cx, text);
    if (r.set.unbuffered) out_flush(cx);
    else out_settle(cx);
    return !cx.write_failed;
}

void flush_piece(void* data, std::string& piece) {
    out_bytes(*static_cast<Tool_Ctx*>(data), piece);
    piece.clear();
}

// The program `.`: arrays and objects go from the input text to the output without being
// built, which for a 200 MB document takes a sixth of the memory and half the time.
bool reformat_next(Tool_Ctx& cx, Run& r) {
    if (!r.identity) return false;
    if (!r.have_text && (r.job || !open_next(cx, r))) return false;
    std::string own;
    std::string& text = r.job ? r.job->out : own;
    if (!jv_reformat_next(r.reader, text, r.set.w, r.job ? nullptr : flush_piece, &cx))
        return false;
    count_to_reader(r);
    std::string_view t = r.reader.text;
    while (r.reader.pos < int64_t(t.size()) && strchr(" \t\r\n", t[size_t(r.reader.pos)]))
        r.reader.pos++;
    r.pending_status = 0;
    r.any_output = r.last_truthy = true;
    if (r.set.nul) text.push_back('\0');
    else if (!r.set.join) text.push_back('\n');
    if (!r.job) {
        out_bytes(cx, own);
        if (r.set.unbuffered) out_flush(cx);
        else out_settle(cx);
    }
    return true;
}

void run_one(Tool_Ctx& cx, Run& r, const Jv& input) {
    Run_State& s = rs(cx);
    r.pending_status = 0;
    s.has_error = false;
    s.error = Jv{};
    s.break_label = 0;
    auto each = [&](const Jv& v, const Path&) { return emit(cx, v); };
    if (jq_eval(cx, r.main, r.env, input, Path{}, out_of(each)) || s.halted) return;
    std::string pos =
        r.cur_name.empty() ? "<unknown>" : r.cur_name + ":" + std::to_string(line_of(r));
    std::string msg;
    if (s.has_error) {
        if (s.error.kind == Kind::String)
            msg = "jq: error (at " + pos + "): " + *s.error.text + "\n";
        else msg = "jq: error (at " + pos + ") (not a string): " + jv_to_json(s.error) + "\n";
    } else if (s.break_label) {
        msg = "jq: error (at " + pos + "): break\n";
    } else {
        return;
    }
    write_err_text(cx, msg);
    r.pending_status = 5;
}

// ---- Parallel input ---------------------------------------------------------------------------

// Calls that need the one input sequence or end the whole run keep the run on one thread.
bool par_walk(Tool_Ctx& cx, Node* n, std::unordered_set<const Node*>& seen) {
    if (!n || !seen.insert(n).second) return true;
    if (n->kind == Node_Kind::Literal) jv_mark_shared(n->value);
    if (n->kind == Node_Kind::Call) {
        static constexpr std::string_view forbidden[] = {
            "halt/0",  "halt_error/0", "halt_error/1",     "modulemeta/0",
            "input/0", "inputs/0",     "get_search_list/0"};
        for (std::string_view k : forbidden)
            if (n->key == k) return false;
        auto it = rs(cx).prelude_defs.find(n->key);
        // Only the definition's body: its `b` is the rest of the built-in chain.
        if (it != rs(cx).prelude_defs.end() && !par_walk(cx, it->second->a, seen)) return false;
    }
    for (Node* c : {n->a, n->b, n->c, n->d, n->target})
        if (!par_walk(cx, c, seen)) return false;
    for (Node* c : n->list)
        if (!par_walk(cx, c, seen)) return false;
    for (Node* c : n->list2)
        if (!par_walk(cx, c, seen)) return false;
    return true;
}

// A worker's own run: the main run's settings, program and bindings, with a built-in table of
// its own.
void* par_init(Tool_Ctx& cx, void* templ) {
    const Run& m = *static_cast<const Run*>(templ);
    auto* w = new Run;
    w->set = m.set;
    w->main = m.main;
    w->identity = m.identity;
    w->env = m.env;
    w->state.global_env = m.state.global_env;
    w->state.lib_dirs = m.state.lib_dirs;
    w->state.lib_dirs_set = m.state.lib_dirs_set;
    w->state.origin = m.state.origin;
    w->state.prog_origin = m.state.prog_origin;
    w->state.input_name = m.state.input_name;
    w->state.input_line = m.state.input_line;
    // The definitions written in jq are the main run's: the walk before the start filled
    // their nodes' caches, so no worker writes to them.
    w->state.prelude = m.state.prelude;
    w->state.prelude_defs = m.state.prelude_defs;
    w->state.prelude_env = m.state.prelude_env;
    w->state.cmd = w;
    cx.cmd_run = &w->state;
    jq_stack_guard = {stack_floor_here(), &w->state};
    return w;
}

void par_job(Tool_Ctx& cx, void* worker, Jq_Job& job) {
    Run& w = *static_cast<Run*>(worker);
    size_t len = job.chunk.text.size();
    job.out.reserve(std::clamp<size_t>(len, 4096, 4194304));
    w.job = &job;
    w.cur_name = job.chunk.file_name;
    w.cur_file_index = job.chunk.file_index;
    w.reader = Reader{};
    w.counted_at = -1;
    w.reader.text = job.chunk.text;
    w.reader.line_base = job.chunk.line_base;
    w.reader.col_base = job.chunk.col_base;
    w.have_text = true;
    w.pending_status = -1;
    w.any_output = w.last_truthy = false;
    w.skip_requested = false;
    Jv v;
    for (;;) {
        if (reformat_next(cx, w)) continue;
        if (!next_plain(cx, w, v)) break;
        run_one(cx, w, v);
        v = Jv{};
    }
    job.exit_code = w.pending_status;
    job.had_output = w.any_output;
    job.last_truthy = w.last_truthy;
    job.skip_rest = w.skip_requested;
    w.job = nullptr;
    w.have_text = false;
    w.reader = Reader{};
    w.counted_at = -1;
}

void par_fini(Tool_Ctx& cx, void* worker) {
    jq_stack_guard = {};
    delete static_cast<Run*>(worker);
    cx.cmd_run = nullptr;
}

// Reads the first chunk and, when the input is larger than it and the program allows, starts
// the workers; true when they run.
bool probe(Tool_Ctx& cx, Run& r, bool allow) {
    Jq_Chunk c;
    for (;;) {
        if (!rd_next(cx, r.pipe->reader, &c)) return false;
        if (c.error_text.empty()) break;
        write_err_text(cx, c.error_text);
        r.open_errors++;
    }
    const Jq_Reader& rd = r.pipe->reader;
    bool more =
        !c.last || rd.open || (rd.files.empty() ? !rd.stdin_used : rd.next_index < rd.files.size());
    if (!more && !r.chunk_given) {
        r.pending_chunk = std::move(c);
        return false;
    }
    int64_t t = usable_processors();
    if (t < 3 && r.chunk_given) t = 2;
    if (auto v = run_lookup_env(cx, "KIVOTOOL_JQ_THREADS")) {
        int64_t n = 0;
        bool ok = !v->empty() && v->size() < 7;
        for (char ch : *v) ok = ok && ch >= '0' && ch <= '9' && ((n = n * 10 + (ch - '0')), true);
        if (ok && n >= 1) t = n;
    }
    int64_t n = std::min(t, Max_Workers);
    std::unordered_set<const Node*> seen;
    if (!allow || t < 2 || !r.prog.imports.empty() || !par_walk(cx, r.main, seen)) {
        r.pending_chunk = std::move(c);
        return false;
    }
    for (const Frame* f = r.env.get(); f; f = f->next.get()) jv_mark_shared(f->value);
    r.pipe->job_init = par_init;
    r.pipe->job_run = par_job;
    r.pipe->job_fini = par_fini;
    r.pipe->templ = &r;
    if (pipe_start(cx, *r.pipe, c, n)) return true;
    if (c.buf || !c.error_text.empty() || !c.text.empty()) r.pending_chunk = std::move(c);
    return false;
}

// Writes the workers' results in reading order.
void par_consume(Tool_Ctx& cx, Run& r) {
    Jq_Pipe& p = *r.pipe;
    bool early = false;
    for (int64_t j = 0;; j++) {
        Jq_Job* job = nullptr;
        if (!pipe_result(p, j, &job)) break;
        if (!job->chunk.error_text.empty()) {
            write_err_text(cx, job->chunk.error_text);
            r.open_errors++;
        } else if (job->chunk.file_index != r.skipped_file) {
            std::string_view out = job->out;
            size_t at = 0;
            for (auto [from, to] : job->spans) {
                if (from > at) out_bytes(cx, out.substr(at, from - at));
                write_err_text(cx, std::string(out.substr(from, to - from)));
                at = to;
            }
            if (at < out.size()) out_bytes(cx, out.substr(at));
            out_settle(cx);
            if (job->exit_code >= 0) r.pending_status = job->exit_code;
            if (job->had_output) {
                r.any_output = true;
                r.last_truthy = job->last_truthy;
            }
            if (job->skip_rest) {
                r.skipped_file = job->chunk.file_index;
                p.skip_file.store(r.skipped_file, std::memory_order_release);
            }
        }
        pipe_done_job(p, job);
        if (cx.write_failed) {
            early = true;
            break;
        }
    }
    pipe_release(cx, p, early);
    if (p.stopped) tool_exit(cx, Exit_Interrupted);
}

std::string error_line(std::string_view src, int64_t off, int64_t* line) {
    if (off < 0) {
        *line = 1;
        return std::string(src);
    }
    int64_t ln = 1;
    size_t start = 0;
    for (size_t i = 0; i < size_t(off) && i < src.size(); i++)
        if (src[i] == '\n') {
            ln++;
            start = i + 1;
        }
    size_t end = src.find('\n', start);
    *line = ln;
    return std::string(
        src.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
}

// What the command line gives beside the settings the run keeps: the filter (or the program
// file's name), the positional values for $ARGS and the named ones, in order.
struct Jq_Args {
    std::string filter;
    bool have_filter = false;
    int positional_mode = 0; // 0 files, 1 strings, 2 JSON
    std::vector<Jv> positional;
    std::vector<std::pair<std::string, Jv>> named;
};

// An operand: the filter first, then a file, or under --args or --jsonargs a value of $ARGS.
int jq_operand(Tool_Ctx& cx, Run& r, Jq_Args& a, std::string_view v) {
    if (!a.have_filter) {
        a.filter = std::string(v);
        a.have_filter = true;
    } else if (a.positional_mode == 2) {
        Reader rd;
        rd.text = v;
        bool end;
        Jv j;
        if (!jv_parse_next(rd, j, &end))
            return usage_error(cx, "invalid JSON text passed to --jsonargs");
        a.positional.push_back(j);
    } else if (a.positional_mode == 1) {
        a.positional.push_back(jv_str(std::string(v)));
    } else {
        r.files.emplace_back(v);
    }
    return 0;
}

// --arg, --argjson, --slurpfile and --rawfile: NAME and VALUE after the option; -1 to go on,
// otherwise the exit status.
int jq_named_option(Tool_Ctx& cx, std::span<const std::string_view> args, size_t& i,
                    std::string_view o, Jq_Args& a) {
    std::string on(o);
    if (i + 2 >= args.size())
        return usage_error(cx,
                           "--" + on + " takes two parameters (e.g. --" + on + " varname value)");
    std::string n(args[i + 1]), v(args[i + 2]);
    i += 2;
    if (o == "arg") {
        a.named.emplace_back(n, jv_str(v));
        return -1;
    }
    if (o == "argjson") {
        Jv j;
        if (!jv_parse_whole(v, j)) return usage_error(cx, "invalid JSON text passed to --argjson");
        a.named.emplace_back(n, j);
        return -1;
    }
    auto read = read_file_all(cx, v);
    if (!read) {
        fail(cx, "Bad JSON in --%s %s %s: Could not open %s: %s", on.c_str(), n.c_str(), v.c_str(),
             v.c_str(), err_text(read.error()).data());
        return 2;
    }
    std::string text = std::move(*read);
    if (o == "rawfile") {
        a.named.emplace_back(n, jv_str(text));
        return -1;
    }
    Reader rd;
    rd.text = text;
    std::vector<Jv> vals;
    for (;;) {
        bool end;
        Jv j;
        if (jv_parse_next(rd, j, &end)) {
            vals.push_back(j);
            continue;
        }
        if (end) break;
        fail(cx, "Bad JSON in --slurpfile %s %s: %s", n.c_str(), v.c_str(),
             jv_parse_error_text(rd).c_str());
        return 2;
    }
    a.named.emplace_back(n, jv_arr(std::move(vals)));
    return -1;
}

// A long option (args[i], "--" and more) into the run's settings or `a`; -1 to go on,
// otherwise the exit status.
int jq_long_option(Tool_Ctx& cx, std::span<const std::string_view> args, size_t& i, Run& r,
                   Jq_Args& a) {
    std::string_view o = args[i].substr(2);
    if (o == "null-input") r.set.null_input = true;
    else if (o == "raw-input") r.set.raw_input = true;
    else if (o == "slurp") r.set.slurp = true;
    else if (o == "compact-output") r.set.w.indent = 0;
    else if (o == "raw-output") r.set.raw_output = true;
    else if (o == "raw-output0") r.set.raw_output = r.set.nul = true;
    else if (o == "join-output") r.set.raw_output = r.set.join = true;
    else if (o == "ascii-output") r.set.w.ascii = true;
    else if (o == "sort-keys") r.set.w.sort_keys = true;
    else if (o == "color-output") r.set.w.color = true;
    else if (o == "monochrome-output") r.set.w.color = false;
    else if (o == "tab") r.set.w.tab = true;
    else if (o == "unbuffered") r.set.unbuffered = true;
    else if (o == "seq") r.set.seq = true;
    else if (o == "stream") r.set.stream = true;
    else if (o == "stream-errors") r.set.stream = r.set.stream_errors = true;
    else if (o == "exit-status") r.set.exit_status = true;
    else if (o == "from-file") r.set.from_file = true;
    else if (o == "args") a.positional_mode = 1;
    else if (o == "jsonargs") a.positional_mode = 2;
    else if (o == "help") {
        print_help(cx, help_text);
        return 0;
    } else if (o == "version") {
        print_version(cx);
        return 0;
    } else if (o == "indent") {
        if (i + 1 >= args.size()) return usage_error(cx, "--indent takes one parameter");
        int64_t v;
        if (!base::parse_int(args[++i], &v) || v < -1 || v > 7)
            return usage_error(cx, "--indent takes a number between -1 and 7");
        if (v == -1) r.set.w.tab = true;
        else r.set.w.indent = int(v);
    } else if (o == "arg" || o == "argjson" || o == "slurpfile" || o == "rawfile") {
        return jq_named_option(cx, args, i, o, a);
    } else {
        return usage_error(cx, "Unknown option " + std::string(args[i]));
    }
    return -1;
}

// A word of short options (args[i]) into the run's settings; a negative number or a word with
// a space is an operand. -1 to go on, otherwise the exit status.
int jq_short_options(Tool_Ctx& cx, std::span<const std::string_view> args, size_t& i, Run& r,
                     Jq_Args& a) {
    std::string_view w = args[i];
    for (size_t k = 1; k < w.size(); k++) {
        char c = w[k];
        switch (c) {
        case 'n': r.set.null_input = true; break;
        case 'R': r.set.raw_input = true; break;
        case 's': r.set.slurp = true; break;
        case 'c': r.set.w.indent = 0; break;
        case 'r': r.set.raw_output = true; break;
        case 'j': r.set.raw_output = r.set.join = true; break;
        case 'a': r.set.w.ascii = true; break;
        case 'S': r.set.w.sort_keys = true; break;
        case 'C': r.set.w.color = true; break;
        case 'M': r.set.w.color = false; break;
        case 'e': r.set.exit_status = true; break;
        case 'f': r.set.from_file = true; break;
        case 'b': break;
        case 'h': print_help(cx, help_text); return 0;
        case 'V': print_version(cx); return 0;
        case 'L':
            if (k + 1 == w.size()) {
                if (i + 1 >= args.size())
                    return usage_error(
                        cx, "-L takes a parameter: (e.g. -L /search/path or -L/search/path)");
                jq_add_lib_dir(cx, std::string(args[++i]));
            } else {
                jq_add_lib_dir(cx, std::string(w.substr(k + 1)));
            }
            return -1;
        default:
            // A word such as -1 is the filter, or else an input file whatever --args or
            // --jsonargs said.
            if ((c >= '0' && c <= '9') || c == ' ') {
                if (a.have_filter) {
                    r.files.emplace_back(w);
                    return -1;
                }
                int e = jq_operand(cx, r, a, w);
                return e ? e : -1;
            }
            return usage_error(cx, "Unknown option " + std::string(w));
        }
    }
    return -1;
}

// The command line into the run's settings and `a`; -1 to go on, otherwise the exit status.
int jq_options(Tool_Ctx& cx, std::span<const std::string_view> args, Run& r, Jq_Args& a) {
    bool opts_done = false;
    for (size_t i = 0; i < args.size(); i++) {
        std::string_view w = args[i];
        int status = -1;
        if (opts_done || w.size() < 2 || w[0] != '-') {
            if (int e = jq_operand(cx, r, a, w)) return e;
        } else if (w == "--") {
            opts_done = true;
        } else if (w[1] == '-') {
            status = jq_long_option(cx, args, i, r, a);
        } else {
            status = jq_short_options(cx, args, i, r, a);
        }
        if (status >= 0) return status;
    }
    return -1;
}

// The program read (from its file under -f), its folders, the top-level bindings, and the
// program parsed, linked to its modules and checked; -1 to go on, otherwise the exit status.
int jq_compile(Tool_Ctx& cx, Run& r, const Jq_Args& a) {
    const std::string& filter = a.filter;
    std::string program = a.have_filter ? filter : ".";
    if (r.set.from_file) {
        if (!a.have_filter) return usage_error(cx, "-f takes a parameter (e.g. -f filename)");
        auto read = read_file_all(cx, filter);
        if (!read) {
            fail(cx, "Could not open %s: %s", filter.c_str(), err_text(read.error()).data());
            return 2;
        }
        program = std::move(*read);
    }
    {
        // get_prog_origin: the program file's folder, else the current folder.
        std::string folder;
        if (r.set.from_file)
            if (auto real = fs_realpath(cx, filter)) folder = real->substr(0, real->rfind('/'));
        if (folder.empty())
            if (auto cwd = fs_getcwd(cx)) folder = *cwd;
        r.state.prog_origin = folder.empty() ? "." : folder;
    }
    // Top-level bindings: the named arguments in order, then $ARGS in front.
    Obj named_obj;
    Env env;
    for (auto& [n, v] : a.named) {
        env = env_push_var(env, n, v);
        obj_put(named_obj, n, v);
    }
    Obj args_obj;
    args_obj.keys = {"positional", "named"};
    args_obj.vals = {jv_arr(a.positional), jv_obj(std::move(named_obj))};
    env = env_push_var(env, "ARGS", jv_obj(std::move(args_obj)));
    r.env = env;
    r.state.global_env = env;

    int64_t err_pos;
    std::string perr = jq_parse(cx, r.prog, program, &err_pos);
    if (!perr.empty()) {
        int64_t line;
        std::string text = error_line(program, err_pos, &line);
        write_err_text(cx, "jq: error: " + perr + " at <top-level>, line " + std::to_string(line) +
                               ":\n" + text + "\njq: 1 compile error\n");
        return 3;
    }
    // Only the definitions written in jq that the program can call are read.
    if (!jq_init_prelude(cx, program, !r.prog.imports.empty())) return 3;
    std::string link_err = jq_link(cx, r.prog.imports, env, &env);
    if (!link_err.empty()) {
        write_err_text(cx, link_err + "jq: 1 compile error\n");
        return 3;
    }
    r.env = env;
    auto bad = jq_check(cx, r.prog.main, env);
    if (!bad.empty()) {
        std::string msg;
        for (const Undefined& u : bad) {
            int64_t line;
            std::string text = error_line(u.text ? *u.text : program, u.pos, &line);
            msg += "jq: error: " + u.name + " is not defined at " +
                   (u.module.empty() ? "<top-level>" : u.module) + ", line " +
                   std::to_string(line) + ":\n" + text + "\n";
        }
        msg += "jq: " + std::to_string(bad.size()) +
               (bad.size() == 1 ? " compile error\n" : " compile errors\n");
        write_err_text(cx, msg);
        return 3;
    }
    r.main = r.prog.main;
    return -1;
}

// The inputs: plain JSON is read in chunks, which workers can take when the input is large;
// under --unbuffered raw lines are too, so that each line of a pipe is run when it arrives
// (otherwise they are read whole).
void jq_inputs(Tool_Ctx& cx, Run& r) {
    bool raw_chunks = r.set.raw_input && r.set.unbuffered;
    if (!r.set.null_input && !r.set.slurp && (!r.set.raw_input || raw_chunks) && !r.set.seq &&
        !r.set.stream) {
        r.pipe = std::make_unique<Jq_Pipe>();
        Jq_Reader& rd = r.pipe->reader;
        rd.files = r.files;
        rd.stdin = &cx.in;
        rd.prompt = r.set.unbuffered;
        rd.lines = r.set.raw_input;
        r.pipe->hosted = cx.hosted;
        r.identity = !r.set.raw_input && r.main && r.main->kind == Node_Kind::Identity;
        if (auto v = run_lookup_env(cx, "KIVOTOOL_JQ_CHUNK")) {
            int64_t n = 0;
            bool ok = !v->empty() && v->size() < 12;
            for (char ch : *v)
                ok = ok && ch >= '0' && ch <= '9' && ((n = n * 10 + (ch - '0')), true);
            if (ok && n >= 1) {
                rd.chunk_size = n;
                r.chunk_given = true;
            }
        }
    }
    r.state.next_input = provide_input;
    r.state.input_name = input_name;
    r.state.input_line = input_line;
}

// The program run on the inputs (one null under -n, all as one under --slurp); the exit status.
int jq_feed(Tool_Ctx& cx, Run& r) {
    if (r.set.null_input) {
        run_one(cx, r, Jv{});
    } else if (r.set.slurp) {
        // The closing event of the last value is run on its own after the rest.
        Jv held_close;
        Jv all = slurp_all(cx, r, &held_close);
        int64_t keep = r.pending_status;
        run_one(cx, r, all);
        if (!r.pending_status) r.pending_status = keep;
        if (held_close.kind == Kind::Array && !r.state.halted) {
            keep = r.pending_status;
            run_one(cx, r, held_close);
            if (!r.pending_status) r.pending_status = keep;
        }
    } else {
        bool workers = r.pipe && probe(cx, r, !r.set.unbuffered);
        if (workers) {
            par_consume(cx, r);
        } else {
            Jv v;
            while (!r.state.halted && !cx.write_failed) {
                if (reformat_next(cx, r)) continue;
                if (!next_value(cx, r, v)) break;
                run_one(cx, r, v);
            }
        }
    }
    if (r.open_errors) return 2;
    if (r.state.halted) return r.state.halt_status;
    if (r.set.exit_status && r.pending_status == 0) {
        if (!r.any_output) return 4;
        if (!r.last_truthy) return 1;
    }
    if (r.pending_status) return int(r.pending_status);
    return r.sticky_error ? 5 : 0;
}

int jq_run(Tool_Ctx& cx, std::span<const std::string_view> args) {
    auto run = std::make_unique<Run>();
    Run& r = *run;
    Run_Scope scope(cx, r);
    {
        // $ORIGIN of module search: the folder of the running program.
        char exe[4096];
        ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
        std::string_view p(exe, n > 0 ? size_t(n) : 0);
        size_t slash = p.rfind('/');
        if (slash != std::string_view::npos)
            r.state.origin = std::string(p.substr(0, slash ? slash : 1));
    }
    Jq_Args a;
    int status = jq_options(cx, args, r, a);
    if (auto v = run_lookup_env(cx, "JQ_COLORS"); status < 0 && v && !v->empty())
        r.set.w.colors = std::make_shared<const Color_Table>(jq_colors(*v));
    if (status < 0) status = jq_compile(cx, r, a);
    if (status >= 0) return status;
    jq_inputs(cx, r);
    return jq_feed(cx, r);
}

// The hand-over of the command to the run's thread and back: that thread works on the command's
// own context, which the thread waiting for it leaves alone meanwhile.
struct Hand_Over {
    Tool_Ctx* cx;
    std::span<const std::string_view> args;
    int status = 0;
    bool unwound = false;
    bool out_of_memory = false; // raised again on the command's own thread
};

void run_body(Tool_Ctx& cx, void* data) {
    auto* h = static_cast<Hand_Over*>(data);
    try {
        h->status = jq_run(cx, h->args);
    } catch (const std::bad_alloc&) {
        // Past the thread's end it would end the whole process.
        h->out_of_memory = true;
    }
}

void thread_body(Tool_Ctx& own, void* data) {
    auto* h = static_cast<Hand_Over*>(data);
    Tool_Ctx& cx = *h->cx;
    Unwind_Point* outer = cx.unwind_point;
    void* outer_stack = cx.alt_stack;
    cx.unwind_point = nullptr;
    cx.alt_stack = own.alt_stack;
    Unwind_Point point;
    h->unwound = try_run(cx, point, run_body, h);
    if (h->unwound) h->status = cx.job ? cx.job->status : cx.exit_status;
    cx.unwind_point = outer;
    cx.alt_stack = outer_stack;
}

int do_jq(Tool_Ctx& cx, std::span<const std::string_view> args) {
    Hand_Over h{&cx, args};
    Run_Task* task = nullptr;
    if (!run_spawn(cx, thread_body, &h, Run_Stack, &task)) return jq_run(cx, args);
    run_join(cx, task);
    if (h.unwound) tool_exit(cx, h.status);
    if (h.out_of_memory) throw std::bad_alloc();
    return h.status;
}

} // namespace

} // namespace jq

void jq::jq_write_err(Tool_Ctx& cx, const std::string& text) { jq::write_err_text(cx, text); }

constexpr Tool_Cmd jq_cmd = {"jq", jq::do_jq, "process JSON with filters", false, jq::help_text, 2};

} // namespace kt
