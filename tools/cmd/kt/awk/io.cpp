// awk streams and built-ins: the table of files and commands a program opens (print and printf
// redirections, getline sources), the record reader behind RS and RT, and the built-in
// functions on texts, numbers, bits, arrays, commands and time. Covered by
// tools/cmd/test/awk_test.cpp.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/civil.h"
#include "base/number.h"
#include "base/utf8.h"
#include "regex/unicode.h"
#include "tools/cmd/kt/awk/awk.h"
#include "tools/cmd/kt/lib/common.h"
#include "tools/cmd/kt/lib/float_text.h"
#include "tools/cmd/kt/lib/out.h"

namespace kt::awk {

namespace {

// Output to files and commands leaves the stream's buffer in blocks of this size.
constexpr size_t Stream_Flush_Size = 65536;
// Input is read in pieces of this size.
constexpr size_t Read_Size = 262144;
// A record longer than this stops the run with a message rather than exhausting memory.
constexpr size_t Max_Record_Bytes = size_t(512) << 20;

// Returns the child's exit code, or 128 plus the signal number when a signal ended it, so a
// command killed by signal 9 gives 137. A wait broken off by a signal handler is started again;
// any other failure gives -1.
int wait_status(pid_t pid) {
    int ws = 0;
    for (;;) {
        pid_t r = waitpid(pid, &ws, 0);
        if (r == pid) break;
        if (r < 0 && errno == EINTR) continue;
        return -1;
    }
    if (WIFEXITED(ws)) return WEXITSTATUS(ws);
    if (WIFSIGNALED(ws)) return 128 + WTERMSIG(ws);
    return -1;
}

// write may take only part of the bytes, to a pipe above all, so the view is shortened by what
// went out and the rest is offered again. An interrupted call is simply repeated.
void write_fd(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        bytes.remove_prefix(size_t(n));
    }
}

// Only streams with modes 'w', 'a' and 'p' collect output here. The buffer is emptied once its
// bytes have been handed over, so a second flush in a row writes nothing.
void flush_stream(Out_Stream* s) {
    if (s->mode == 'c' || s->mode == 'r' || s->buf.empty()) return;
    if (s->fd >= 0) write_fd(s->fd, s->buf);
    s->buf.clear();
}

// The command gets the job's environment, as ENVIRON shows it: hosted, the shell process's own
// would lack what the job exported and keep what it unset.
bool start_shell(Tool_Ctx& cx, const std::string& cmd, int in_fd, int out_fd, pid_t* pid) {
    Process_Desc d;
    d.command = {"/bin/sh", "-c", cmd};
    d.env = run_environ(cx);
    d.stdin_fd = in_fd;
    d.stdout_fd = out_fd;
    d.stderr_fd = cx.err.fd;
    auto r = fs_process_start(cx, d);
    if (!r) {
        // Callers that report the failure read errno, so the error is put there. One that is not a
        // system error has no number of its own and shows as EINVAL.
        errno = r.error().kind == Err_Kind::Sys ? r.error().code : EINVAL;
        return false;
    }
    *pid = *r;
    return true;
}

// The name alone identifies a stream; its mode is not compared. Returns null when nothing is open
// under that name.
Out_Stream* find_stream(Tool_Ctx& cx, std::string_view name) {
    for (auto& s : st(cx).streams)
        if (s->name == name) return s.get();
    return nullptr;
}

} // namespace

State::~State() {
    // Streams still open are closed (written out, waited for) whoever ends the run.
    if (!cx) return;
    // close_all finds its streams through the context, so this State is made the current one while
    // they are closed, and whatever was current before is put back.
    void* saved = cx->cmd_run;
    cx->cmd_run = this;
    close_all(*cx);
    cx->cmd_run = saved;
}

// Finds the stream open under this name or opens it, so the mode counts only at the first use: a
// second print > "f" goes on writing where the first stopped and does not truncate again. A
// failure to open output ends the run, while modes 'c' and 'r' return null for getline to report.
// The State owns the stream, and the pointer is good until close_stream removes it.
Out_Stream* get_stream(Tool_Ctx& cx, std::string_view name, char mode) {
    State& s = st(cx);
    if (Out_Stream* o = find_stream(cx, name)) return o;
    auto o = std::make_unique<Out_Stream>();
    o->name.assign(name);
    o->mode = mode;
    std::string nm(name);
    if (mode == 'w' || mode == 'a') {
        // These names open nothing: stream_write looks at std and passes the bytes to the run's
        // own output or error stream.
        if (name == "-" || name == "/dev/stdout") o->std = 1;
        else if (name == "/dev/stderr") o->std = 2;
        else {
            auto f = fs_open(cx, nm,
                             Open_Write | Open_Create | (mode == 'w' ? Open_Truncate : Open_Append),
                             0666);
            if (!f)
                fatal(cx, "cannot redirect to `%s' (%s)", nm.c_str(),
                      std::string(err_text(f.error())).c_str());
            // The descriptor is taken out of its owner, which would otherwise close it at the end
            // of this block. From here close_stream is what closes it.
            o->fd = f->release();
        }
    } else if (mode == 'p') {
        // The command writes to the same standard output, so text printed before it starts has to
        // leave the buffer first or it would appear after the command's own.
        out_flush(cx);
        int p[2];
        // Close-on-exec keeps both pipe ends out of commands started later. One that inherited the
        // write end would hold the pipe open, and this command would not see the end of its input.
        if (pipe2(p, O_CLOEXEC) != 0) fatal(cx, "cannot open pipe `%s'", nm.c_str());
        pid_t pid;
        if (!start_shell(cx, nm, p[0], cx.out.fd, &pid)) {
            // Saved at once, because the two close calls may overwrite errno before the message is
            // made.
            int e = errno;
            close(p[0]);
            close(p[1]);
            fatal(cx, "cannot open pipe `%s' (%s)", nm.c_str(), strerror(e));
        }
        // The read end belongs to the command alone. With a copy kept here, writing after the
        // command has gone could fill the pipe and block instead of failing.
        close(p[0]);
        o->fd = p[1];
        o->pid = pid;
    } else if (mode == 'c') {
        // The command may read a file this program has been writing or print to the same output,
        // so everything buffered goes out before it starts.
        out_flush(cx);
        flush_all(cx);
        int p[2];
        if (pipe2(p, O_CLOEXEC) != 0) return nullptr;
        pid_t pid;
        if (!start_shell(cx, nm, cx.in.fd, p[1], &pid)) {
            close(p[0]);
            close(p[1]);
            return nullptr;
        }
        // While this process held the write end, reading would wait forever after the command
        // finished instead of reaching the end of input.
        close(p[1]);
        o->fd = p[0];
        o->pid = pid;
        o->stream = fd_stream(o->fd);
        // The reader points into the same heap object. Moving the unique_ptr into the table leaves
        // that object where it is, so the pointer stays right even when the table grows.
        o->in.stream = &o->stream;
    } else {
        if (name == "-" || name == "/dev/stdin") {
            // Standard input is read through the stream the run already has, so no descriptor is
            // opened here.
            o->stdin_reader = true;
            o->in.stream = &cx.in;
        } else {
            auto f = fs_open(cx, nm, Open_Read, 0);
            // A file that cannot be opened is no fatal error for reading: getline turns the null
            // into -1 and the program can test for it.
            if (!f) return nullptr;
            o->fd = f->release();
            o->stream = fd_stream(o->fd);
            o->in.stream = &o->stream;
        }
    }
    s.streams.push_back(std::move(o));
    return s.streams.back().get();
}

// A null stream stands for standard output, which is what dest returns for a print with no
// redirection.
void stream_write(Tool_Ctx& cx, Out_Stream* s, std::string_view bytes) {
    if (!s || s->std == 1) {
        out_bytes(cx, bytes);
        return;
    }
    if (s->std == 2) {
        // Ordinary output goes first, so that the two kinds of text appear in the order the
        // program wrote them when both lead to the same terminal.
        out_flush(cx);
        err_write(cx, bytes);
        return;
    }
    if (s->mode == 'c' || s->mode == 'r') return;
    s->buf.append(bytes);
    if (s->buf.size() >= Stream_Flush_Size) flush_stream(s);
}

// Gives the command's status as wait_status makes it, 0 for a stream without a process, and -1
// when nothing is open under the name.
int64_t close_stream(Tool_Ctx& cx, std::string_view name) {
    State& s = st(cx);
    for (size_t i = 0; i < s.streams.size(); i++) {
        Out_Stream* o = s.streams[i].get();
        if (o->name != name) continue;
        out_flush(cx);
        // The order matters: the last buffered bytes are written, then the descriptor is closed,
        // and only then is the process waited for. A command such as sort ends when its input
        // does, so waiting with the pipe still open would hang.
        flush_stream(o);
        if (o->fd >= 0) close(o->fd);
        int64_t r = o->pid > 0 ? wait_status(o->pid) : 0;
        // This destroys the stream, and pointers to it that get_stream returned earlier are dead
        // from here on.
        s.streams.erase(s.streams.begin() + int64_t(i));
        return r;
    }
    return -1;
}

void flush_all(Tool_Ctx& cx) {
    for (auto& s : st(cx).streams) flush_stream(s.get());
}

void close_all(Tool_Ctx& cx) {
    State& s = st(cx);
    while (!s.streams.empty()) {
        // Copied, because close_stream takes a view and destroys the stream that owns the text.
        // Each pass finds and removes at least the first stream, so the loop ends.
        std::string name = s.streams.front()->name;
        close_stream(cx, name);
    }
}

// ---- Records ---------------------------------------------------------------------------------

bool read_record(Tool_Ctx& cx, Reader& r, std::string& out) {
    // Each pass of the loop tries to cut one record from the bytes already buffered and reads more
    // only when that fails. One byte in RS is a plain separator, an empty RS means paragraphs
    // parted by blank lines, and anything longer is a regular expression. False means the input is
    // used up.
    State& s = st(cx);
    const Value& rsv = s.globals[V_RS].value;
    std::string rs_text;
    std::string_view rs =
        rsv.flags & F_Str ? std::string_view(rsv.str) : (rs_text = to_str(cx, rsv));
    // Only an RS of two or more bytes is compiled, so a single "." or "|" separates records as
    // itself and not as a pattern.
    Regex* re = rs.size() >= 2 ? dyn_regex(cx, rs) : nullptr;
    size_t scanned = 0; // bytes of data known to hold no one-byte separator
    for (;;) {
        // Taken anew on every pass, because dropping used bytes and reading more both change the
        // buffer under the view.
        std::string_view data(r.buf.data() + r.pos, r.buf.size() - r.pos);
        if (rs.size() == 1) {
            // The search resumes behind the bytes already looked at. A record that arrives over
            // many reads is thus scanned once, not from its start after each read.
            const void* hit = memchr(data.data() + scanned, rs[0], data.size() - scanned);
            if (hit) {
                size_t q = size_t(static_cast<const char*>(hit) - data.data());
                set_text(out, data.substr(0, q));
                // RT in place: its text keeps its buffer from record to record.
                Value& rt = s.globals[V_RT].value;
                // With an unchanged one-byte RS this test is true for the first record only, and
                // later ones leave RT alone.
                if (rt.flags != F_Str || rt.str != rs) {
                    rt.flags = F_Str;
                    rt.num = 0;
                    rt.str.assign(rs);
                }
                r.pos += q + 1;
                return true;
            }
            // Counted from the start of the record and not of the buffer, so the number still
            // holds after used bytes are erased below.
            scanned = data.size();
        } else if (rs.empty()) {
            size_t k = 0;
            while (k < data.size() && data[k] == '\n') k++;
            // Newlines ahead of a paragraph are no empty record and are skipped. If the buffer
            // holds nothing else, they are kept until more input shows where the run ends.
            if (k && (k < data.size() || r.eof)) {
                r.pos += k;
                data.remove_prefix(k);
            }
            if (!data.empty() && data[0] != '\n') {
                size_t q = data.find("\n\n");
                if (q != std::string_view::npos) {
                    size_t e = q;
                    while (e < data.size() && data[e] == '\n') e++;
                    // The whole run of newlines is one separator, so it must be seen to end: a run
                    // touching the end of the buffer may go on in the next read. For "a\n\n\nb" q
                    // is 1 and e is 4, so the record is "a", RT holds three newlines and the next
                    // record starts at "b".
                    if (e < data.size() || r.eof) {
                        out.assign(data.substr(0, q));
                        s.globals[V_RT].value = str_value(data.substr(q, e - q));
                        r.pos += e;
                        return true;
                    }
                }
                if (r.eof) {
                    // The last paragraph may end in fewer than two newlines, or none. They are
                    // taken off the record and put in RT, so "a\n" gives "a" with RT "\n".
                    size_t e = data.size();
                    while (e > 0 && data[e - 1] == '\n') e--;
                    out.assign(data.substr(0, e));
                    s.globals[V_RT].value = str_value(data.substr(e));
                    r.pos += data.size();
                    return true;
                }
            } else if (r.eof) {
                r.pos = r.buf.size();
                return false;
            }
        } else {
            size_t ms, me;
            // An empty match would separate nothing and is passed over. A match that reaches the
            // end of the buffer could grow with more input, so it waits: with RS "ab+" and "xab"
            // buffered, the next byte may be another b. At the end of input it is taken as it
            // stands.
            if (re_find(re, data, 0, &ms, &me) && me > ms && (me < data.size() || r.eof)) {
                out.assign(data.substr(0, ms));
                s.globals[V_RT].value = str_value(data.substr(ms, me - ms));
                r.pos += me;
                return true;
            }
        }
        // What is left after the last separator is a record too, with an empty RT. When the input
        // ended exactly on a separator nothing is left, and no extra empty record is made.
        if (r.eof) {
            if (data.empty()) return false;
            out.assign(data);
            s.globals[V_RT].value = str_value("");
            r.pos = r.buf.size();
            return true;
        }
        // A reader without a stream has only what its buffer holds. Marking the end and going
        // round again lets the separator tests accept what they held back.
        if (!r.stream) {
            r.eof = true;
            continue;
        }
        // Used bytes are dropped only when more input is needed. While whole records remain in the
        // buffer, taking one just moves pos and copies nothing down.
        if (r.pos) {
            r.buf.erase(0, r.pos);
            r.pos = 0;
        }
        if (r.buf.size() > Max_Record_Bytes)
            fatal(cx, "record too long: more than %zu bytes", Max_Record_Bytes);
        // Read straight into the buffer's tail, with no filling of it first.
        size_t have = r.buf.size();
        Io_Result got{};
        // The first have bytes are kept and the callback returns the final size, so the string
        // ends right behind the bytes that arrived. A failed read adds none.
        r.buf.resize_and_overwrite(have + Read_Size, [&](char* p, size_t) {
            got = in_read(cx, r.stream, p + have, Read_Size);
            return have + size_t(got.count > 0 ? got.count : 0);
        });
        // An error ends the input just as its real end does. The loop runs once more, so bytes
        // still waiting come out as a last record.
        if (got.count <= 0) r.eof = true;
    }
}

// ---- print, printf, getline ------------------------------------------------------------------

namespace {

// Evaluates the redirection's target, which can run program code such as a function call, and
// returns the stream for it. Null means there is no redirection.
Out_Stream* dest(Tool_Ctx& cx, Node* n) {
    if (!n->op) return nullptr;
    std::string name = to_str(cx, eval(cx, n->b));
    char mode = n->op == T_Gt ? 'w' : n->op == T_Append ? 'a' : 'p';
    return get_stream(cx, name, mode);
}

} // namespace

namespace {

// The line of the outermost print in progress, kept for the run; a print inside a function an
// argument calls makes its own.
thread_local std::string t_print_line;
// Counts the calls of do_print under way on this thread; only at 1 may the shared line be used.
thread_local int t_print_depth = 0;

// The values of a print's or printf's arguments, a short list's on the stack (a print per
// record allocated for them otherwise).
struct List_Values {
    // Up to eight values live in the object itself, and a longer list moves to the vector. As v
    // may point into the object, a copy would still refer to the first one's values.
    static constexpr size_t few_max = 8;
    Value few[few_max];
    std::vector<Value> many;
    Value* v = few;
    size_t count;
    List_Values(Tool_Ctx& cx, const std::vector<Node*>& list) : count(list.size()) {
        if (count > few_max) {
            many.resize(count);
            v = many.data();
        }
        // Evaluated from left to right, so side effects such as i++ in the arguments happen in the
        // order they are written.
        for (size_t k = 0; k < count; k++) v[k] = eval(cx, list[k]);
    }
};

} // namespace

void do_print(Tool_Ctx& cx, Node* n) {
    State& s = st(cx);
    struct Depth {
        // The destructor lowers the count on every way out of do_print, also when an exception
        // passes through.
        Depth() { t_print_depth++; }
        ~Depth() { t_print_depth--; }
    } depth;
    std::string own;
    // The redirection's target is evaluated when the line is already filled. A print run from
    // there must not overwrite it, so a nested one builds its text in a string of its own.
    std::string& line = t_print_depth == 1 ? t_print_line : own;
    line.clear();
    if (n->list.empty()) {
        line = record_text(cx);
    } else {
        // Every argument first, then the line with the OFS of that moment: an argument may
        // assign OFS, as in print "a", (OFS = "-"), "b", which gives a---b.
        List_Values list(cx, n->list);
        const Value* vals = list.v;
        const size_t count = list.count;
        const Value& ofs = s.globals[V_OFS].value;
        // An OFS that is a number is turned into text once, before the loop, and not again for
        // every gap. The view below refers to whichever string holds the text, and both outlive
        // the loop.
        std::string ofs_text = ofs.flags & F_Str ? std::string() : to_str(cx, ofs);
        std::string_view sep = ofs.flags & F_Str ? std::string_view(ofs.str) : ofs_text;
        for (size_t k = 0; k < count; k++) {
            if (k) line += sep;
            const Value& v = vals[k];
            if (v.flags & F_Str) line += v.str;
            else line += out_str(cx, v);
        }
    }
    const Value& ors = s.globals[V_ORS].value;
    if (ors.flags & F_Str) line += ors.str;
    else line += to_str(cx, ors);
    stream_write(cx, dest(cx, n), line);
    if (line.capacity() > (size_t(1) << 20)) std::string().swap(line); // one huge line
}

void do_printf(Tool_Ctx& cx, Node* n) {
    // The output of a printf to standard output goes through one buffer kept for the run: a
    // printf per record allocated three times.
    List_Values list(cx, n->list);
    // The first value is the format and the other count - 1 are its arguments, which takes for
    // granted that the list is not empty.
    const Value* args = list.v;
    const size_t count = list.count;
    std::string fmt_text;
    std::string_view fmt;
    if (args[0].flags & F_Str) fmt = args[0].str;
    else fmt = fmt_text = to_str(cx, args[0]);
    if (!n->op) {
        // Nothing runs between the formatting and the write, so the buffer is not re-entered.
        static thread_local std::string text;
        text.clear();
        aw_sprintf(cx, text, fmt, args + 1, count - 1);
        stream_write(cx, nullptr, text);
        if (text.capacity() > (size_t(1) << 20)) std::string().swap(text); // one huge line
        return;
    }
    // Here dest evaluates the target after the text is made, and that may run another printf. A
    // buffer shared between calls could be overwritten, so this one is local.
    std::string text;
    aw_sprintf(cx, text, fmt, args + 1, count - 1);
    stream_write(cx, dest(cx, n), text);
}

// Returns 1 for a record, 0 at the end of input and -1 when the source cannot be read from. Plain
// getline takes from the main input and moves both NR and FNR. With a file or command the stream
// stays open between calls, so each call gets the next record.
Value do_getline(Tool_Ctx& cx, Node* n) {
    State& s = st(cx);
    std::string rec;
    if (n->kind == Kind::Getline && !n->b) {
        if (!main_record(cx, rec, false)) return num_value(0);
        // The counters move before the assignment, so they already count this record when the
        // target's subscript is evaluated, as in getline a[NR].
        s.nr++;
        s.fnr++;
        s.globals[V_NR].value = num_value(s.nr);
        s.globals[V_FNR].value = num_value(s.fnr);
        if (n->a) assign(cx, n->a, input_value(rec));
        else set_record(cx, rec);
        return num_value(1);
    }
    std::string name = to_str(cx, eval(cx, n->b));
    Out_Stream* o = get_stream(cx, name, n->kind == Kind::Getline ? 'r' : 'c');
    if (!o || !o->in.stream) return num_value(-1);
    if (!read_record(cx, o->in, rec)) return num_value(0);
    // A command's record always counts in NR, a file's only when it becomes the current record.
    // FNR is left alone for both, because it belongs to the main input.
    if (n->kind == Kind::Getline_Cmd || !n->a) {
        s.nr++;
        s.globals[V_NR].value = num_value(s.nr);
    }
    if (n->a) assign(cx, n->a, input_value(rec));
    else set_record(cx, rec);
    return num_value(1);
}

// ---- Built-ins -------------------------------------------------------------------------------

namespace {

// A missing argument counts as 0, and arg_str likewise gives an empty string, so most built-ins
// need no check of their own for short argument lists.
double arg_num(Tool_Ctx& cx, Node* n, size_t i) {
    return i < n->list.size() ? to_num(eval(cx, n->list[i])) : 0;
}
std::string arg_str(Tool_Ctx& cx, Node* n, size_t i) {
    return i < n->list.size() ? to_str(cx, eval(cx, n->list[i])) : std::string();
}

// True for a bare name, global or local. Only such an argument can stand for a whole array, so
// callers ask this before looking for one in var_slot.
bool plain_var(Node* a) { return a->kind == Kind::Var || a->kind == Kind::Local; }

// Drops the fraction and wraps negative numbers as two's complement, so -1 becomes all 64 bits
// set. NaN and values that do not fit give just the top bit. The tests come before the casts
// because converting a double that is out of range is undefined in C++, and a negative one goes
// through int64_t for the same reason.
uint64_t u64(double d) {
    if (std::isnan(d)) return uint64_t(1) << 63;
    d = std::trunc(d);
    if (d >= 18446744073709551616.0 || d <= -9223372036854775808.0) return uint64_t(1) << 63;
    if (d >= 0) return uint64_t(d);
    return uint64_t(int64_t(d));
}

// ASCII letters are mapped by hand. Other characters are mapped one to one when the run uses
// UTF-8, and otherwise bytes from 128 up pass through unchanged. The result may differ in byte
// length from the input.
std::string case_map(Tool_Ctx& cx, std::string_view s, bool upper) {
    std::string out;
    out.reserve(s.size());
    bool utf8 = st(cx).utf8;
    for (size_t i = 0; i < s.size();) {
        unsigned char c = uint8_t(s[i]);
        if (c < 128 || !utf8) {
            if (upper && c >= 'a' && c <= 'z') c = uint8_t(c - 32);
            else if (!upper && c >= 'A' && c <= 'Z') c = uint8_t(c + 32);
            out.push_back(char(c));
            i++;
            continue;
        }
        base::Utf8_Decoded d = base::utf8_decode(s, i);
        if (!d.valid) {
            // A byte that is not valid UTF-8 becomes U+FFFD, and only that byte is skipped, so
            // decoding picks up again at the next one.
            out += "\xEF\xBF\xBD";
            i++;
            continue;
        }
        int32_t cp = int32_t(d.cp);
        base::utf8_append(out, uint32_t(upper ? regex::simple_upper(cp) : regex::simple_lower(cp)));
        i += d.len;
    }
    return out;
}

// Keys are the decimal texts of 1, 2, 3 and so on, as awk subscripts are strings. The array is not
// cleared here, so callers do that first.
void fill_pieces(Array* a, const std::vector<Value>& pieces) {
    for (size_t i = 0; i < pieces.size(); i++) a->map[std::to_string(i + 1)] = pieces[i];
}

Value do_split(Tool_Ctx& cx, Node* n) {
    if (n->list.size() < 2) fatal(cx, "split: requires at least two arguments");
    // A copy of the text, and the separator is worked out before the array is cleared as well.
    // This is what lets split(a[1], a) read from the array it then replaces.
    std::string text = to_str(cx, eval(cx, n->list[0]));
    Array* a = array_of(cx, n->list[1]);
    std::vector<Value> pieces;
    std::vector<std::string> seps;
    bool collect = false;
    if (n->list.size() < 3) {
        split_into(cx, text, global_str(cx, V_FS), pieces, false);
    } else if (n->list[2]->kind == Kind::Regex) {
        split_regex(text, node_regex(cx, n->list[2]), pieces, &seps);
        collect = true;
    } else {
        std::string fs = to_str(cx, eval(cx, n->list[2]));
        // A space, an empty text and a single character other than a backslash are left to
        // split_into, so split(s, a, "|") needs no escaping. Everything else is a regular
        // expression, and only then are the separators collected.
        if (fs == " " || fs.empty() || (fs.size() == 1 && fs[0] != '\\')) {
            split_into(cx, text, fs, pieces, false);
        } else {
            split_regex(text, dyn_regex(cx, fs), pieces, &seps);
            collect = true;
        }
    }
    clear_array(a);
    fill_pieces(a, pieces);
    if (n->list.size() >= 4) {
        Array* sa = array_of(cx, n->list[3]);
        // The fourth argument is emptied even when no separators were collected, so nothing from
        // an earlier call stays in it.
        clear_array(sa);
        if (collect)
            for (size_t i = 0; i < seps.size(); i++)
                sa->map[std::to_string(i + 1)] = str_value(seps[i]);
    }
    return num_value(double(pieces.size()));
}

// Copies the target to out piece by piece, putting the replacement where matches were, and returns
// how many were replaced. With global false it stops after the first.
Value do_sub(Tool_Ctx& cx, Node* n, bool global) {
    if (n->list.size() < 2) fatal(cx, "sub: requires at least two arguments"); // gsub's words too
    Regex* re = node_regex(cx, n->list[0]);
    std::string repl = to_str(cx, eval(cx, n->list[1]));
    std::string target = n->list.size() >= 3 ? to_str(cx, eval(cx, n->list[2])) : record_text(cx);
    std::string out;
    size_t pos = 0;
    // End of the previous match, -1 before there is one. It tells an empty match that merely
    // touches that end from one of its own.
    int64_t last = -1;
    int64_t count = 0;
    while (pos <= target.size()) {
        size_t ms, me;
        if (!re_find(re, target, pos, &ms, &me)) break;
        if (ms == me && int64_t(ms) == last) {
            if (ms >= target.size()) break;
            out.push_back(target[ms]);
            pos = ms + 1;
            continue;
        }
        out.append(target, pos, ms - pos);
        for (size_t i = 0; i < repl.size(); i++) {
            char c = repl[i];
            // In the replacement & stands for the matched text, \& for a plain &, and \\& for a
            // backslash followed by the matched text. Any other backslash is copied as it is.
            if (c == '\\' && i + 1 < repl.size() && repl[i + 1] == '&') {
                out.push_back('&');
                i++;
            } else if (c == '\\' && i + 2 < repl.size() && repl[i + 1] == '\\' &&
                       repl[i + 2] == '&') {
                out.push_back('\\');
                out.append(target, ms, me - ms);
                i += 2;
            } else if (c == '&') {
                out.append(target, ms, me - ms);
            } else {
                out.push_back(c);
            }
        }
        pos = me;
        last = int64_t(me);
        // After an empty match a search from the same place would find it again, so one character
        // is copied and stepped over. At the end of the target there is none to copy, and pos goes
        // one past the size, which ends the loop.
        if (ms == me) {
            if (me < target.size()) out.push_back(target[me]);
            pos = me + 1;
        }
        count++;
        if (!global) break;
    }
    // Without a match nothing is assigned, so the target keeps its value and type, and the record
    // is not set again.
    if (count) {
        if (pos < target.size()) out.append(target, pos, std::string::npos);
        if (n->list.size() >= 3) assign(cx, n->list[2], str_value(out));
        else set_field(cx, 0, str_value(out));
    }
    return num_value(double(count));
}

// Works like do_sub but returns the new text and leaves the target unchanged. It can replace one
// chosen match and insert captured groups.
Value do_gensub(Tool_Ctx& cx, Node* n) {
    if (n->list.size() < 3) fatal(cx, "gensub: requires at least three arguments");
    Regex* re = node_regex(cx, n->list[0]);
    std::string repl = to_str(cx, eval(cx, n->list[1]));
    Value how = eval(cx, n->list[2]);
    bool global = false;
    int64_t which = 1;
    if ((how.flags & F_Str) && !how.str.empty() && (how.str[0] == 'g' || how.str[0] == 'G')) {
        global = true;
    } else {
        double d = to_num(how);
        // The limits come first because converting a double outside the range of int64_t is
        // undefined. NaN becomes 0 and so falls under the warning below.
        which = std::isnan(d) ? 0 : d >= 9e18 ? INT64_MAX : d <= -9e18 ? INT64_MIN : int64_t(d);
        if (which < 1) {
            warn(cx, "gensub: third argument `%s' treated as 1", to_str(cx, how).c_str());
            which = 1;
        }
    }
    std::string target = n->list.size() >= 4 ? to_str(cx, eval(cx, n->list[3])) : record_text(cx);
    std::string out;
    size_t pos = 0;
    int64_t last = -1, k = 0;
    // Ten pairs of start and end: the whole match in the first and up to nine groups, which is all
    // that \0 to \9 can name.
    int64_t slots[20];
    int64_t ngroups = std::min<int64_t>(re->re->groups + 1, 10);
    if (ngroups < 1) ngroups = 1;
    while (pos <= target.size()) {
        if (!rx::find_caps(*re->re, target, int64_t(pos),
                           std::span<int64_t>(slots, size_t(ngroups * 2))))
            break;
        size_t ms = size_t(slots[0]), me = size_t(slots[1]);
        if (ms == me && int64_t(ms) == last) {
            if (ms >= target.size()) break;
            out.push_back(target[ms]);
            pos = ms + 1;
            continue;
        }
        out.append(target, pos, ms - pos);
        k++;
        // Matches before the wanted one are counted and copied unchanged. With "x" and 2 on "aaa",
        // the first a is copied, the second becomes x, the loop stops and the tail is added,
        // giving "axa".
        if (global || k == which) {
            for (size_t i = 0; i < repl.size(); i++) {
                char c = repl[i];
                if (c == '&') {
                    out.append(target, ms, me - ms);
                } else if (c == '\\' && i + 1 < repl.size()) {
                    char d = repl[i + 1];
                    if (d >= '0' && d <= '9') {
                        int g = d - '0';
                        // A group the pattern lacks, or one that took no part in this match, adds
                        // nothing, but its digit is still consumed.
                        if (g < ngroups && slots[2 * g] >= 0)
                            out.append(target, size_t(slots[2 * g]),
                                       size_t(slots[2 * g + 1] - slots[2 * g]));
                        i++;
                    } else if (d == '\\' || d == '&') {
                        out.push_back(d);
                        i++;
                    } else {
                        // Before any other character the backslash is kept, and the next pass
                        // copies the character itself.
                        out.push_back('\\');
                    }
                } else {
                    out.push_back(c);
                }
            }
        } else {
            out.append(target, ms, me - ms);
        }
        pos = me;
        last = int64_t(me);
        if (ms == me) {
            if (me < target.size()) out.push_back(target[me]);
            pos = me + 1;
        }
        if (!global && k >= which) break;
    }
    if (pos < target.size()) out.append(target, pos, std::string::npos);
    return str_value(out);
}

Value do_match(Tool_Ctx& cx, Node* n) {
    State& s = st(cx);
    if (n->list.size() < 2) {
        store_global(cx, V_RSTART, num_value(0));
        store_global(cx, V_RLENGTH, num_value(-1));
        return num_value(0);
    }
    std::string text = to_str(cx, eval(cx, n->list[0]));
    Regex* re = node_regex(cx, n->list[1]);
    Array* arr = n->list.size() >= 3 ? array_of(cx, n->list[2]) : nullptr;
    int64_t slots[20];
    int64_t ngroups = std::min<int64_t>(re->re->groups + 1, 10);
    bool found = rx::find_caps(*re->re, text, 0, std::span<int64_t>(slots, size_t(ngroups * 2)));
    // Cleared even when there is no match, so the program cannot take groups from an earlier call
    // for new ones. The text is already a copy, so it may come from this very array.
    if (arr) clear_array(arr);
    if (!found) {
        store_global(cx, V_RSTART, num_value(0));
        store_global(cx, V_RLENGTH, num_value(-1));
        return num_value(0);
    }
    // Matches are found in bytes, but the program sees characters counted from 1. In UTF-8 text
    // "éa" the a is at byte 2 with one character before it, so its position is 2.
    auto pos_of = [&](int64_t b) {
        return double(char_count(cx, std::string_view(text).substr(0, size_t(b)))) + 1;
    };
    auto len_of = [&](int64_t b, int64_t e) {
        return double(char_count(cx, std::string_view(text).substr(size_t(b), size_t(e - b))));
    };
    if (arr) {
        std::string sep = global_str(cx, V_SUBSEP);
        for (int64_t g = 0; g < ngroups; g++) {
            // A group that took no part in the match gets no elements, so the program can tell it
            // from one that matched an empty text.
            if (slots[2 * g] < 0) continue;
            std::string key = std::to_string(g);
            int64_t b = slots[2 * g], e = slots[2 * g + 1];
            arr->map[key] = input_value(std::string_view(text).substr(size_t(b), size_t(e - b)));
            // The key is the one a program writes as arr[1, "start"], with the SUBSEP in force
            // now.
            arr->map[key + sep + "start"] = num_value(pos_of(b));
            arr->map[key + sep + "length"] = num_value(len_of(b, e));
        }
    }
    double rstart = pos_of(slots[0]);
    store_global(cx, V_RSTART, num_value(rstart));
    store_global(cx, V_RLENGTH, num_value(len_of(slots[0], slots[1])));
    (void)s;
    return num_value(rstart);
}

Value do_substr(Tool_Ctx& cx, Node* n) {
    std::string s = arg_str(cx, n, 0);
    double L = double(char_count(cx, s));
    double m = n->list.size() >= 2 ? to_num(eval(cx, n->list[1])) : 0;
    if (std::isnan(m)) m = 0;
    m = std::trunc(m);
    double start = std::max(m, 1.0);
    double len;
    if (n->list.size() >= 3) {
        double x = to_num(eval(cx, n->list[2]));
        len = std::isnan(x) ? 0 : std::trunc(x);
    } else {
        len = L - start + 1;
    }
    double end = start + len;
    // An infinite length means the rest of the text, and the line below limits finite ones to the
    // same end. For substr("hello", 2, 3) start is 2 and end is 5, which gives "ell".
    if (std::isinf(end) && end > 0) end = L + 1;
    end = std::min(end, L + 1);
    // Catches a start behind the text as well as a length that is zero, negative or not a number.
    // Past this point 1 <= start < end <= L + 1, so both casts below fit.
    if (start >= end) return str_value("");
    size_t b = char_offset(cx, s, int64_t(start) - 1);
    size_t e = char_offset(cx, s, int64_t(end) - 1);
    return str_value(std::string_view(s).substr(b, e - b));
}

Value do_strtonum(Tool_Ctx& cx, Node* n) {
    if (n->list.empty()) return num_value(0);
    Value v = eval(cx, n->list[0]);
    // A value that is only a number is returned untouched. Going through its text could lose
    // digits.
    if ((v.flags & F_Num) && !(v.flags & F_Str)) return num_value(v.num);
    std::string t = to_str(cx, v);
    std::string_view s = base::utf8_trim_white_space(t);
    bool neg = false;
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        neg = s[0] == '-';
        s.remove_prefix(1);
    }
    double r = 0;
    // Hexadecimal digits are read up to the first character that is not one, so "0x1Fg" gives 31.
    // The sum is a double, so a very long number loses precision but does not wrap around.
    if (s.size() >= 3 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        for (size_t i = 2; i < s.size(); i++) {
            char c = s[i];
            int d = c >= '0' && c <= '9'   ? c - '0'
                    : c >= 'a' && c <= 'f' ? c - 'a' + 10
                    : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                           : -1;
            if (d < 0) break;
            r = r * 16 + d;
        }
    } else if (s.size() >= 2 && s[0] == '0' && s[1] >= '0' && s[1] <= '7') {
        for (size_t i = 1; i < s.size() && s[i] >= '0' && s[i] <= '7'; i++)
            r = r * 8 + (s[i] - '0');
    } else {
        r = aw_parse_num(s).value;
    }
    return num_value(neg ? -r : r);
}

Value do_typeof(Tool_Ctx& cx, Node* n) {
    if (n->list.empty()) return str_value("untyped");
    Node* a = n->list[0];
    // Arrays and regular expressions are settled before eval, which deals in single values; a
    // regular expression on its own would be matched against the record.
    if (plain_var(a) && var_slot(cx, a).array) return str_value("array");
    if (a->kind == Kind::Regex) return str_value("regexp");
    Value v = eval(cx, a);
    classify(v);
    // Tested before the number and string cases, because input that looks like a number can carry
    // their flags too.
    if (v.flags & F_Strnum) return str_value("strnum");
    if (is_uninit(v)) return str_value(plain_var(a) ? "untyped" : "unassigned");
    if ((v.flags & F_Num) && !(v.flags & F_Str)) return str_value("number");
    return str_value("string");
}

Value do_asort(Tool_Ctx& cx, Node* n, bool by_index) {
    if (n->list.empty()) fatal(cx, "asort: requires at least one argument"); // asorti's words too
    Array* src = array_of(cx, n->list[0]);
    std::vector<Value> items;
    items.reserve(src->map.size());
    for (auto& [k, v] : src->map) {
        if (by_index) {
            items.push_back(str_value(k));
        } else {
            // A copy is classified, so input text that looks like a number sorts by its value and
            // the source array's own elements stay as they were.
            Value x = v;
            classify(x);
            items.push_back(std::move(x));
        }
    }
    auto numeric = [](const Value& v) {
        return (v.flags & F_Num) && (!(v.flags & F_Str) || (v.flags & F_Strnum));
    };
    // Numbers come before texts, numbers by value and texts byte by byte. Subscripts are texts, so
    // asorti puts "10" before "9".
    std::sort(items.begin(), items.end(), [&](const Value& a, const Value& b) {
        bool an = numeric(a), bn = numeric(b);
        if (an != bn) return an;
        if (an) return a.num < b.num;
        return a.str < b.str;
    });
    // Without a second argument the source itself is overwritten. That works because items holds
    // copies, and the clearing comes after they are made and sorted.
    Array* dst = n->list.size() >= 2 ? array_of(cx, n->list[1]) : src;
    clear_array(dst);
    for (size_t i = 0; i < items.size(); i++) dst->map[std::to_string(i + 1)] = items[i];
    return num_value(double(items.size()));
}

// ---- Time ------------------------------------------------------------------------------------

double aw_mktime(std::string_view text) {
    // Expects year, month, day, hour, minute and second, parted by white space. Fewer than six
    // fields or one that is not an integer gives -1, and fields after the sixth are ignored. The
    // result is counted as UTC.
    std::vector<std::string_view> parts;
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && isspace(uint8_t(text[i]))) i++;
        size_t b = i;
        while (i < text.size() && !isspace(uint8_t(text[i]))) i++;
        if (i > b) parts.push_back(text.substr(b, i - b));
    }
    if (parts.size() < 6) return -1;
    int64_t v[6];
    for (int k = 0; k < 6; k++)
        if (!base::parse_int(parts[size_t(k)], &v[k])) return -1;
    // Worked out in 128 bits, whole 400-year cycles apart, so that no field overflows: the
    // calendar repeats every 146097 days.
    using Wide = __int128;
    Wide y = v[0], m = Wide(v[1]) - 1;
    // Division is rounded down, so months outside 1 to 12 carry into the year: month 14 of 2023
    // gives m = 13 and becomes February 2024, and month 0 becomes December of the year before.
    y += m >= 0 ? m / 12 : -((11 - m) / 12);
    m = ((m % 12) + 12) % 12;
    Wide cycles = y >= 0 ? y / 400 : -((399 - y) / 400);
    // The year passed on lies between 0 and 399, so it fits whatever was given. The day is added
    // to the first of the month instead of being passed along, so day 0 or day 32 runs over into
    // the neighbouring month.
    Wide days = cycles * 146097 +
                base::days_from_civil(int64_t(y - cycles * 400), int64_t(m) + 1, 1) + Wide(v[2]) -
                1;
    return double(days * 86400 + Wide(v[3]) * 3600 + Wide(v[4]) * 60 + Wide(v[5]));
}

const char* const day_names[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                 "Thursday", "Friday", "Saturday"};
const char* const month_names[] = {"January",   "February", "March",    "April",
                                   "May",       "June",     "July",     "August",
                                   "September", "October",  "November", "December"};

void format_time(std::string& out, std::string_view fmt, int64_t t, const std::string& zone) {
    // Rounded down so that times before 1970 work too: for t = -1 days is -1 and sod is 86399, the
    // last second of 1969-12-31.
    int64_t days = t >= 0 ? t / 86400 : -((-t + 86399) / 86400);
    int64_t sod = t - days * 86400;
    const base::Civil_Date c = base::civil_from_days(days);
    // Inside the loop c is the conversion letter, so the date is used through these copies.
    const int64_t y = c.year, mo = c.month, d = c.day;
    int64_t H = sod / 3600, M = sod / 60 % 60, S = sod % 60;
    // The remainder can be as low as -6, and adding 11 keeps the sum positive as well as setting
    // the starting day. Day 0 gives 4 and day -1 gives 3, a Wednesday.
    int64_t wday = ((days % 7) + 11) % 7; // 1970-01-01 was a Thursday
    int64_t yday = days - base::days_from_civil(y, 1, 1) + 1;
    auto two = [&](int64_t v, char pad) {
        if (v <= 9) out.push_back(pad);
        out += std::to_string(v);
    };
    for (size_t i = 0; i < fmt.size(); i++) {
        // A lone percent sign at the very end has no letter after it and is copied as it is.
        if (fmt[i] != '%' || i + 1 >= fmt.size()) {
            out.push_back(fmt[i]);
            continue;
        }
        char c = fmt[++i];
        switch (c) {
        case 'a': out.append(day_names[wday], 3); break;
        case 'A': out += day_names[wday]; break;
        case 'b':
        case 'h': out.append(month_names[mo - 1], 3); break;
        case 'B': out += month_names[mo - 1]; break;
        // Combined forms call this function again with a longer format. It only ever appends, so
        // text already in out is kept.
        case 'c': format_time(out, "%a %b %e %H:%M:%S %Y", t, zone); break;
        case 'C': two(y / 100, '0'); break;
        case 'd': two(d, '0'); break;
        case 'D':
        case 'x': format_time(out, "%m/%d/%y", t, zone); break;
        case 'e': two(d, ' '); break;
        case 'F': format_time(out, "%Y-%m-%d", t, zone); break;
        case 'H': two(H, '0'); break;
        case 'I': two(H % 12 == 0 ? 12 : H % 12, '0'); break;
        case 'j': {
            char b[24];
            snprintf(b, sizeof b, "%03lld", (long long)yday);
            out += b;
            break;
        }
        case 'm': two(mo, '0'); break;
        case 'M': two(M, '0'); break;
        case 'n': out.push_back('\n'); break;
        case 'p': out += sod < 43200 ? "AM" : "PM"; break;
        case 'R': format_time(out, "%H:%M", t, zone); break;
        case 's': out += std::to_string(t); break;
        case 'S': two(S, '0'); break;
        case 't': out.push_back('\t'); break;
        case 'T':
        case 'X': format_time(out, "%H:%M:%S", t, zone); break;
        case 'u': out += std::to_string(wday == 0 ? 7 : wday); break;
        case 'w': out += std::to_string(wday); break;
        case 'y': two(((y % 100) + 100) % 100, '0'); break;
        case 'Y': out += std::to_string(y); break;
        case 'z': out += "+0000"; break;
        case 'Z': out += zone; break;
        case '%': out.push_back('%'); break;
        // An unknown letter is copied together with its percent sign, so a mistyped format shows
        // in the output.
        default: out.push_back('%'); out.push_back(c);
        }
    }
}

Value do_strftime(Tool_Ctx& cx, Node* n) {
    std::string fmt =
        n->list.empty() ? "%a %b %e %H:%M:%S %Z %Y" : to_str(cx, eval(cx, n->list[0]));
    double t = n->list.size() >= 2 ? to_num(eval(cx, n->list[1])) : double(time(nullptr));
    bool utc = n->list.size() >= 3 && truth(eval(cx, n->list[2]));
    std::string zone = "UTC";
    if (!utc) {
        auto tz = run_lookup_env(cx, "TZ");
        if (tz && !tz->empty() && *tz != "UTC0" && *tz != "UTC" && *tz != "GMT") zone = *tz;
    }
    if (std::isnan(t) || std::fabs(t) > 9.2e9) t = 0;
    std::string out;
    format_time(out, fmt, int64_t(std::trunc(t)), zone);
    return str_value(out);
}

Value do_system(Tool_Ctx& cx, Node* n) {
    std::string cmd = arg_str(cx, n, 0);
    // The command shares standard output and may read files this program writes, so all pending
    // output leaves first. A command that cannot be started gives -1.
    out_flush(cx);
    flush_all(cx);
    pid_t pid;
    if (!start_shell(cx, cmd, cx.in.fd, cx.out.fd, &pid)) return num_value(-1);
    return num_value(double(wait_status(pid)));
}

// Standard output is flushed whatever the arguments. With a name only that stream follows, and a
// name that is not open gives -1 without opening it.
Value do_fflush(Tool_Ctx& cx, Node* n) {
    out_flush(cx);
    if (n->list.empty()) {
        flush_all(cx);
        return num_value(0);
    }
    std::string name = to_str(cx, eval(cx, n->list[0]));
    Out_Stream* o = find_stream(cx, name);
    if (!o) return num_value(-1);
    flush_stream(o);
    return num_value(0);
}

} // namespace

Value call_builtin(Tool_Ctx& cx, Node* n) {
    State& s = st(cx);
    switch (n->builtin) {
    case Builtin::Length: {
        if (n->list.empty()) return num_value(double(char_count(cx, record_text(cx))));
        Node* a = n->list[0];
        // An array gives the number of its elements. It has to be recognised before eval, which
        // would treat the name as a single value.
        if (plain_var(a) && var_slot(cx, a).array)
            return num_value(double(var_slot(cx, a).array->map.size()));
        return num_value(double(char_count(cx, to_str(cx, eval(cx, a)))));
    }
    case Builtin::Substr: return do_substr(cx, n);
    case Builtin::Index: {
        std::string a = arg_str(cx, n, 0), b = arg_str(cx, n, 1);
        size_t at = a.find(b);
        if (at == std::string::npos) return num_value(0);
        // The search is in bytes and the answer in characters: in UTF-8 "héllo" the first l is at
        // byte 3 with two characters before it, giving 3. An empty second argument is found at
        // once and gives 1.
        return num_value(double(char_count(cx, std::string_view(a).substr(0, at)) + 1));
    }
    case Builtin::Split: return do_split(cx, n);
    case Builtin::Patsplit: return num_value(0);
    case Builtin::Sub: return do_sub(cx, n, false);
    case Builtin::Gsub: return do_sub(cx, n, true);
    case Builtin::Gensub: return do_gensub(cx, n);
    case Builtin::Match: return do_match(cx, n);
    case Builtin::Sprintf: {
        if (n->list.empty()) return str_value("");
        std::vector<Value> args;
        for (Node* a : n->list) args.push_back(eval(cx, a));
        std::string fmt = to_str(cx, args[0]);
        Value v;
        v.flags = F_Str;
        aw_sprintf(cx, v.str, fmt, args.data() + 1, args.size() - 1);
        return v;
    }
    case Builtin::Sin: return num_value(std::sin(arg_num(cx, n, 0)));
    case Builtin::Cos: return num_value(std::cos(arg_num(cx, n, 0)));
    case Builtin::Atan2: {
        // Evaluated in separate steps, as C++ leaves the order of function arguments open and the
        // program's arguments may have side effects.
        double y = arg_num(cx, n, 0), x = arg_num(cx, n, 1);
        return num_value(std::atan2(y, x));
    }
    case Builtin::Exp: return num_value(std::exp(arg_num(cx, n, 0)));
    case Builtin::Log:
    case Builtin::Sqrt: {
        double x = arg_num(cx, n, 0);
        bool lg = n->builtin == Builtin::Log;
        if (x < 0) {
            warn(cx, "%s: received negative argument %s", lg ? "log" : "sqrt",
                 num_str(cx, "%.6g", x).c_str());
            return num_value(-std::nan(""));
        }
        return num_value(lg ? std::log(x) : std::sqrt(x));
    }
    case Builtin::Int: return num_value(std::trunc(arg_num(cx, n, 0)));
    case Builtin::Rand: {
        // An xorshift generator with a final multiplication. The top 53 bits of the product are
        // scaled by 2 to the power -53, so the result is at least 0 and less than 1, and each
        // value fits a double exactly.
        uint64_t x = s.rand_state;
        x ^= x >> 12;
        x ^= x << 25;
        x ^= x >> 27;
        s.rand_state = x;
        return num_value(double((x * 0x2545F4914F6CDD1Dull) >> 11) * 0x1p-53);
    }
    case Builtin::Srand: {
        // srand returns the seed that was in force before the call, so it is read before the new
        // one replaces it.
        double prev = s.rand_seed;
        s.rand_seed = n->list.empty() ? double(time(nullptr)) : arg_num(cx, n, 0);
        double t = std::trunc(s.rand_seed);
        // The fraction is dropped, and a seed too large for int64_t or not finite counts as 0.
        // Equal seeds lead to the same state and so to the same sequence.
        int64_t seed = std::isfinite(t) && std::fabs(t) < 9.2e18 ? int64_t(t) : 0;
        s.rand_state = uint64_t(seed) ^ 0x9E3779B97F4A7C15ull;
        // Shifts and exclusive-ors can never leave a state of zero, so rand would return 0
        // forever.
        if (!s.rand_state) s.rand_state = 1;
        return num_value(prev);
    }
    case Builtin::Tolower: return str_value(case_map(cx, arg_str(cx, n, 0), false));
    case Builtin::Toupper: return str_value(case_map(cx, arg_str(cx, n, 0), true));
    case Builtin::System: return do_system(cx, n);
    case Builtin::Close: return num_value(double(close_stream(cx, arg_str(cx, n, 0))));
    case Builtin::Fflush: return do_fflush(cx, n);
    case Builtin::Strftime: return do_strftime(cx, n);
    case Builtin::Systime: return num_value(double(time(nullptr)));
    case Builtin::Mktime: return num_value(aw_mktime(arg_str(cx, n, 0)));
    case Builtin::Asort: return do_asort(cx, n, false);
    case Builtin::Asorti: return do_asort(cx, n, true);
    case Builtin::And:
    case Builtin::Or:
    case Builtin::Xor: {
        const char* nm = n->builtin == Builtin::And  ? "and"
                         : n->builtin == Builtin::Or ? "or"
                                                     : "xor";
        if (n->list.size() < 2) fatal(cx, "%s: called with less than two arguments", nm);
        uint64_t r = u64(arg_num(cx, n, 0));
        for (size_t i = 1; i < n->list.size(); i++) {
            uint64_t v = u64(arg_num(cx, n, i));
            r = n->builtin == Builtin::And ? r & v : n->builtin == Builtin::Or ? r | v : r ^ v;
        }
        return num_value(double(r));
    }
    case Builtin::Lshift:
    case Builtin::Rshift: {
        if (n->list.empty()) return num_value(0);
        uint64_t x = u64(arg_num(cx, n, 0));
        if (n->list.size() < 2) return num_value(double(x));
        uint64_t k = u64(arg_num(cx, n, 1));
        // Shifting a 64-bit value by 64 or more is undefined in C++, so the answer is given
        // directly. A negative count comes out of u64 as a huge number and ends here too.
        if (k >= 64) return num_value(0);
        return num_value(double(n->builtin == Builtin::Lshift ? x << k : x >> k));
    }
    case Builtin::Compl:
        // Only the low 53 bits are kept, so the result is a whole number that a double holds
        // exactly: compl(0) gives 9007199254740991.
        return num_value(double(~u64(arg_num(cx, n, 0)) & ((uint64_t(1) << 53) - 1)));
    case Builtin::Strtonum: return do_strtonum(cx, n);
    case Builtin::Isarray:
        return num_value(
            !n->list.empty() && plain_var(n->list[0]) && var_slot(cx, n->list[0]).array ? 1 : 0);
    case Builtin::Typeof: return do_typeof(cx, n);
    case Builtin::None: break;
    }
    return Value{};
}

} // namespace kt::awk
