// ai run: runs one command for a coding agent and reports its output (each stream cut to a
// line budget: the first and last lines kept, the middle counted in one marker line), how it
// ended, how long it took and its peak memory. Entry point ai_run_main; the line trimmer is
// trim_*. Also ai_capture, a program's whole output under a time limit. Covered by
// tools/cmd/test/ai_test.cpp.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "base/clock.h"
#include "base/json.h"
#include "base/number.h"
#include "tools/cmd/kt/ai/ai.h"
#include "tools/cmd/kt/lib/common.h"
#include "tools/cmd/kt/lib/fs.h"
#include "tools/cmd/kt/lib/host.h"
#include "tools/cmd/kt/lib/out.h"
#include "tools/cmd/kt/lib/run.h"
#include "tools/cmd/kt/lib/text_io.h"

namespace kt {

namespace {

// The record the capture's reader and its watchdog share.
struct Capture_Watch {
    pid_t pid = -1;
    int64_t limit_ms = 0;
    std::mutex lock;
    bool done = false;   // the output reached its end
    bool killed = false; // the watchdog ended the program
};

// Counts the time in steps of 10 ms; at the limit it kills the program unless its output has
// ended. Ends early once the output has ended.
void ai_capture_watch(Tool_Ctx&, void* data) {
    Capture_Watch& w = *static_cast<Capture_Watch*>(data);
    for (int64_t counted = 0;; counted += 10) {
        if (counted >= w.limit_ms) {
            std::lock_guard<std::mutex> g(w.lock);
            if (!w.done) {
                kill(w.pid, SIGKILL);
                w.killed = true;
            }
            return;
        }
        struct timespec t {
            0, 10000000L
        }, rest;
        while (nanosleep(&t, &rest) != 0) t = rest;
        std::lock_guard<std::mutex> g(w.lock);
        if (w.done) return;
    }
}

} // namespace

Capture ai_capture(Tool_Ctx& cx, const std::vector<std::string>& args, int64_t limit_ms,
                   bool merge_stderr) {
    Capture c;
    if (args.empty()) return c;
    std::vector<std::string> argv = args;
    argv[0] = ai_find_program(cx, args[0]);
    if (argv[0].empty()) return c;
    int p[2];
    if (pipe2(p, O_CLOEXEC) != 0) return c;
    Process_Desc desc;
    desc.command = argv;
    desc.stdout_fd = p[1];
    if (merge_stderr) desc.stderr_fd = p[1];
    auto pid = fs_process_start(cx, desc);
    close(p[1]);
    if (!pid) {
        close(p[0]);
        return c;
    }
    Capture_Watch w;
    w.pid = *pid;
    w.limit_ms = limit_ms;
    Run_Task* task = nullptr;
    bool watching = run_spawn(cx, ai_capture_watch, &w, 0, &task);
    std::vector<char> buf(4096);
    c.output.reserve(4096);
    for (;;) {
        ssize_t n = read(p[0], buf.data(), buf.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        c.output.append(buf.data(), size_t(n));
    }
    close(p[0]);
    {
        std::lock_guard<std::mutex> g(w.lock);
        w.done = true;
    }
    if (watching) run_join(cx, task);
    c.in_time = !w.killed;
    int st = 0;
    pid_t r;
    do r = waitpid(*pid, &st, 0);
    while (r < 0 && errno == EINTR);
    if (r != *pid) return c;
    if (WIFEXITED(st)) c.status = WEXITSTATUS(st);
    else if (WIFSIGNALED(st)) c.status = 128 + WTERMSIG(st);
    return c;
}

namespace {

constexpr size_t k_line_max = 4000;    // a longer line keeps this many bytes and "..."
constexpr size_t k_partial_max = 4008; // bytes kept of a line whose line feed is missing
constexpr size_t k_read_chunk = 32768;

// The lines of one stream within the budget: the first head_max, the last tail_max (a ring),
// and the count of all.
struct Trimmer {
    int64_t head_max = 0;
    int64_t tail_max = 0;
    std::vector<std::string> head;
    std::vector<std::string> tail;
    int64_t ring_pos = 0;
    int64_t total = 0;
    std::string partial;
};

Trimmer trim_make(int64_t budget) {
    Trimmer t;
    t.head_max = (budget + 1) / 2;
    t.tail_max = budget - t.head_max;
    t.head.reserve(64);
    t.tail.reserve(64);
    t.partial.reserve(256);
    return t;
}

void push_line(Trimmer& t, std::string_view line) {
    ++t.total;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::string copy = line.size() > k_line_max ? std::string(line.substr(0, k_line_max)) + "..."
                                                : std::string(line);
    if (int64_t(t.head.size()) < t.head_max) t.head.push_back(std::move(copy));
    else if (t.tail_max == 0) return;
    else if (int64_t(t.tail.size()) < t.tail_max) t.tail.push_back(std::move(copy));
    else {
        t.tail[size_t(t.ring_pos)] = std::move(copy);
        t.ring_pos = (t.ring_pos + 1) % t.tail_max;
    }
}

void trim_feed(Trimmer& t, std::string_view chunk) {
    while (!chunk.empty()) {
        const void* nl = std::memchr(chunk.data(), '\n', chunk.size());
        if (!nl) {
            if (t.partial.size() <= k_partial_max - 1)
                t.partial.append(chunk.substr(0, k_partial_max - t.partial.size()));
            return;
        }
        size_t n = size_t(static_cast<const char*>(nl) - chunk.data());
        if (t.partial.empty()) push_line(t, chunk.substr(0, n));
        else {
            if (t.partial.size() <= k_partial_max - 1)
                t.partial.append(chunk.substr(0, std::min(n, k_partial_max - t.partial.size())));
            push_line(t, t.partial);
            t.partial.clear();
        }
        chunk.remove_prefix(n + 1);
    }
}

std::vector<std::string> trim_lines(const Trimmer& t) {
    std::vector<std::string> out(t.head.begin(), t.head.end());
    int64_t kept = int64_t(t.head.size() + t.tail.size());
    if (t.total > kept) out.push_back("[... " + std::to_string(t.total - kept) + " lines ...]");
    for (size_t i = 0; i < t.tail.size(); ++i)
        out.push_back(t.tail[(size_t(t.ring_pos) + i) % t.tail.size()]);
    return out;
}

struct Stream_Reader {
    int fd = -1;
    Trimmer trim;
};

// Most bytes read from one pipe in one go: a writer faster than the reader must not keep the
// loop from looking for the program's end or a stop, nor a child left running keep the last
// read going.
constexpr size_t Read_Turn_Bytes = size_t(1) << 20;

// Reads what the pipe holds now, up to a turn's bytes, without waiting; false once it has
// ended.
bool read_ready(Stream_Reader& r, std::vector<char>& buf) {
    for (size_t got = 0; got < Read_Turn_Bytes;) {
        ssize_t n = read(r.fd, buf.data(), buf.size());
        if (n > 0) {
            trim_feed(r.trim, std::string_view(buf.data(), size_t(n)));
            got += size_t(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
    return true;
}

void end_partial(Trimmer& t) {
    if (t.partial.empty()) return;
    std::string last = std::move(t.partial);
    t.partial.clear();
    push_line(t, last);
}

struct Waited {
    int64_t status = -1;
    int64_t peak_kb = -1;
};

// The status of a waited child as a shell gives it, and the children's peak memory.
void note_end(Waited& w, int st) {
    if (WIFEXITED(st)) w.status = WEXITSTATUS(st);
    else if (WIFSIGNALED(st)) w.status = 128 + WTERMSIG(st);
    struct rusage ru;
    if (getrusage(RUSAGE_CHILDREN, &ru) == 0) w.peak_kb = ru.ru_maxrss;
}

// The program ends with the run however the run ends: a run stopped (Ctrl+C, a hosted job's
// stop) or failed does not leave it running. It stays in the tool's process group, so that it
// reads and writes the terminal as the tool may.
struct Child_Guard {
    pid_t pid;
    bool reaped = false;
    ~Child_Guard() {
        if (reaped) return;
        kill(pid, SIGKILL);
        while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {}
    }
};

// How often the program's end and a stop are looked at while output is awaited.
constexpr int Poll_Ms = 50;

// Once both pipes have ended, how often the program's end is looked for.
constexpr int End_Poll_Ms = 5;

// Reads both pipes until the program has ended and what it left in them is read: a background
// child that keeps a pipe open does not hold the report back, and a program that closed both
// is still waited for.
Waited run_and_read(Tool_Ctx& cx, Child_Guard& child, Stream_Reader* readers[2]) {
    Waited w;
    std::vector<char> buf(k_read_chunk);
    for (int i = 0; i < 2; ++i) fcntl(readers[i]->fd, F_SETFL, O_NONBLOCK);
    bool open[2] = {true, true};
    while (!child.reaped) {
        job_check_cancel(cx);
        struct pollfd fds[2];
        nfds_t n = 0;
        int which[2];
        for (int i = 0; i < 2; ++i)
            if (open[i]) {
                fds[n] = {readers[i]->fd, POLLIN, 0};
                which[n++] = i;
            }
        if (poll(fds, n, n ? Poll_Ms : End_Poll_Ms) < 0 && errno != EINTR) break;
        for (nfds_t k = 0; k < n; ++k)
            if (fds[k].revents) open[which[k]] = read_ready(*readers[which[k]], buf);
        int st = 0;
        if (waitpid(child.pid, &st, WNOHANG) == child.pid) {
            child.reaped = true;
            note_end(w, st);
            // What the program wrote is in the pipes already; whoever else holds them open
            // (a child it left running) is not waited for.
            for (int i = 0; i < 2; ++i)
                if (open[i]) open[i] = false, (void)read_ready(*readers[i], buf);
        }
    }
    if (!child.reaped) {
        int st = 0;
        pid_t r;
        do r = waitpid(child.pid, &st, 0);
        while (r < 0 && errno == EINTR);
        child.reaped = true;
        if (r == child.pid) note_end(w, st);
    }
    for (int i = 0; i < 2; ++i) end_partial(readers[i]->trim);
    return w;
}

// The shell that --shell runs the line with: kivosh beside this program, else kivosh or sh on
// PATH, else /bin/sh.
std::vector<std::string> sh_c(Tool_Ctx& cx, const std::string& line) {
    std::string shell;
    char self[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n > 0) {
        std::string exe(self, size_t(n));
        size_t slash = exe.rfind('/');
        std::string candidate =
            (slash == std::string::npos ? std::string(".") : exe.substr(0, slash)) + "/kivosh";
        auto st = fs_stat_at(fs_dir_fd(cx), candidate, true);
        if (st && st->kind == File_Kind::Regular) shell = candidate;
    }
    if (shell.empty()) shell = ai_find_program(cx, "kivosh");
    if (shell.empty()) shell = ai_find_program(cx, "sh");
    if (shell.empty()) shell = "/bin/sh";
    return {shell, "-c", line};
}

bool budget_ok(std::string_view v, int64_t& out) {
    int64_t n = 0;
    if (!ai_digits(v, n) || n < 2) return false;
    out = n;
    return true;
}

std::string joined(const std::vector<std::string>& lines) {
    std::string s;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i) s += '\n';
        s += lines[i];
    }
    return s;
}

constexpr Opt_Spec run_specs[] = {
    {0, "budget", Opt_Arg::Required, 1},
    {0, "shell", Opt_Arg::None, 2},
};

// The answer's JSON object: texts through the agents' JSON form, a null peak when unknown.
std::string json_answer(std::string_view out, std::string_view err, int64_t status, int64_t time_ms,
                        int64_t peak_kb, int64_t out_lines, int64_t err_lines) {
    std::string b = "{\"stdout\":";
    base::json_quote(b, out, Ai_Json);
    b += ",\"stderr\":";
    base::json_quote(b, err, Ai_Json);
    char num[200];
    std::snprintf(num, sizeof num, ",\"status\":%lld,\"time_ms\":%lld,\"peak_memory_kb\":",
                  static_cast<long long>(status), static_cast<long long>(time_ms));
    b += num;
    b += peak_kb >= 0 ? std::to_string(peak_kb) : "null";
    std::snprintf(num, sizeof num, ",\"stdout_lines\":%lld,\"stderr_lines\":%lld}\n",
                  static_cast<long long>(out_lines), static_cast<long long>(err_lines));
    return b + num;
}

// A run that could not start: the message alone, nothing on standard output.
int run_refused(Tool_Ctx& cx, int status, const std::string& message) {
    fail(cx, "%s", message.c_str());
    return status;
}

} // namespace

int ai_run_main(Tool_Ctx& cx, std::span<const std::string_view> args) {
    Ai_Parsed p;
    if (!ai_parse(cx, "run", args, run_specs, true, p)) return 1;
    if (p.help) return 0;
    int64_t budget = 200;
    bool shell = false;
    for (const Opt_Found& f : p.found) {
        if (f.id == 2) shell = true;
        else if (f.id == 1 && !budget_ok(f.value, budget)) {
            std::string v(quotef(cx, f.value));
            fail(cx, "the budget %s is not a whole number of at least 2.", v.c_str());
            return 1;
        }
    }
    if (p.operands.empty()) {
        fail_usage(cx, "a command is needed after --");
        return 1;
    }
    std::vector<std::string> argv;
    if (shell) {
        std::string line;
        for (size_t i = 0; i < p.operands.size(); ++i) {
            if (i) line += ' ';
            line += p.operands[i];
        }
        argv = sh_c(cx, line);
    } else {
        for (std::string_view a : p.operands) argv.emplace_back(a);
    }
    std::string word = argv[0];
    std::string found = ai_find_program(cx, word);
    if (found.empty())
        return run_refused(
            cx, 127, "cannot run " + std::string(quotef(cx, word)) + ": no such program on PATH.");
    argv[0] = found;
    int out_pipe[2], err_pipe[2];
    std::string no_pipe = "cannot make a pipe for " + std::string(quotef(cx, word)) + ".";
    if (pipe2(out_pipe, O_CLOEXEC) != 0) return run_refused(cx, 1, no_pipe);
    if (pipe2(err_pipe, O_CLOEXEC) != 0) {
        close(out_pipe[0]);
        close(out_pipe[1]);
        return run_refused(cx, 1, no_pipe);
    }
    Process_Desc desc;
    desc.command = argv;
    desc.env = run_environ(cx);
    desc.stdout_fd = out_pipe[1];
    desc.stderr_fd = err_pipe[1];
    Stop_On_Signals stop(cx);
    int64_t start = base::monotonic_raw_ns();
    auto pid = fs_process_start(cx, desc);
    close(out_pipe[1]);
    close(err_pipe[1]);
    if (!pid) {
        close(out_pipe[0]);
        close(err_pipe[0]);
        return run_refused(cx, 127,
                           "cannot run " + std::string(quotef(cx, word)) + ": " +
                               std::string(err_text(pid.error())));
    }
    Child_Guard child{*pid};
    Stream_Reader out_r{out_pipe[0], trim_make(budget)};
    Stream_Reader err_r{err_pipe[0], trim_make(budget)};
    Stream_Reader* readers[2] = {&out_r, &err_r};
    Waited w = run_and_read(cx, child, readers);
    int64_t time_ms = (base::monotonic_raw_ns() - start) / base::ns_per_ms;
    close(out_pipe[0]);
    close(err_pipe[0]);
    std::string out_text = joined(trim_lines(out_r.trim));
    std::string err_text_ = joined(trim_lines(err_r.trim));
    std::string b;
    char num[160];
    if (p.json) {
        b = json_answer(out_text, err_text_, w.status, time_ms, w.peak_kb, out_r.trim.total,
                        err_r.trim.total);
    } else {
        std::snprintf(num, sizeof num, "status %lld  %lld ms", static_cast<long long>(w.status),
                      static_cast<long long>(time_ms));
        b += num;
        if (w.peak_kb >= 0) b += "  peak " + ai_size_text(w.peak_kb * 1024);
        b += "\n";
        auto section = [&](const char* name, const Trimmer& t, const std::string& text) {
            if (t.total == 0) return;
            std::snprintf(num, sizeof num, "--- %s (%lld %s)\n", name,
                          static_cast<long long>(t.total), t.total == 1 ? "line" : "lines");
            b += num;
            b += text;
            b += "\n";
        };
        section("stdout", out_r.trim, out_text);
        section("stderr", err_r.trim, err_text_);
    }
    out_bytes(cx, b);
    return w.status >= 0 && w.status <= 255 ? int(w.status) : 1;
}

} // namespace kt
