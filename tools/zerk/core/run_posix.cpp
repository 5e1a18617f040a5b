// The command runner on Linux: posix_spawnp for every stage (no shell), pipes between stages and
// to capture, redirections, a process group of the pipeline's own, a wait in poll on pidfds and
// the wake pipe, the time limit (TERM, then KILL two seconds later), Ctrl+C and the runtime's
// TERM passed on, and every child reaped. Entry point run_command in run.h; covered by
// tools/zerk/core/test/run_test.cpp.
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tools/zerk/core/run.h"
#include "tools/zerk/core/sys.h"

extern char** environ;

namespace zerk_core {

std::atomic<int64_t> g_spawn_running{0};

namespace {

// Captured pipes are read this much at a time.
constexpr size_t k_read_piece = 65536;
// A program that ignores TERM gets KILL this long after it.
constexpr double k_kill_after = 2.0;
// Grandchildren that keep the capture pipes open hold the command at most this long after the
// last stage ended.
constexpr double k_drain_seconds = 0.1;
constexpr int k_drain_poll_ms = 20;
constexpr int k_after_kill_poll_ms = 100;
// Waits are cut to this when no pidfd can be polled and another thread runs commands too (its
// children's SIGCHLD may wake that thread instead), and always for a spawned command.
constexpr int k_shared_poll_ms = 50;
// Exit codes of stages that never ran.
constexpr int64_t k_not_found = 127;
constexpr int64_t k_cannot_start = 126;
constexpr int64_t k_cannot_open = 1;
constexpr int64_t k_by_signal = 128;

void close_fd(int& fd) {
    if (fd >= 0) close(fd);
    fd = -1;
}

bool is_dir(const std::string& p) {
    struct stat st;
    return stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Null-terminated arrays of pointers into the strings, which must outlive them.
std::vector<char*> cstrs(std::vector<std::string>& items) {
    std::vector<char*> v;
    v.reserve(items.size() + 1);
    for (std::string& s : items) v.push_back(s.data());
    v.push_back(nullptr);
    return v;
}

int open_file(const std::string& path, bool write, bool append, const std::string& cwd) {
    std::string full = !cwd.empty() && !path.empty() && path[0] != '/' ? cwd + "/" + path : path;
    int flags = O_CLOEXEC | (write ? O_WRONLY | O_CREAT | (append ? O_APPEND : O_TRUNC) : O_RDONLY);
    return open(full.c_str(), flags, 0666);
}

// The program from the PATH of the command's own environment, when it names one that has it;
// else the name as it is, for posix_spawnp to look up in ours.
std::string program_path(const std::string& name, const std::vector<std::string>& env) {
    if (env.empty() || name.find('/') != std::string::npos) return name;
    for (const std::string& e : env) {
        if (e.compare(0, 5, "PATH=") != 0) continue;
        std::string_view path(e);
        path.remove_prefix(5);
        for (;;) {
            size_t colon = path.find(':');
            std::string piece(path.substr(0, colon));
            if (piece.empty()) piece.push_back('.'); // an empty entry is the working folder
            std::string candidate = piece + "/" + name;
            if (access(candidate.c_str(), X_OK) == 0 && !is_dir(candidate)) return candidate;
            if (colon == std::string_view::npos) break;
            path.remove_prefix(colon + 1);
        }
        break; // only the first PATH entry counts
    }
    return name;
}

struct Stage_Run {
    pid_t pid = 0;
    bool done = false;
    int pidfd = -1;
    int64_t code = 0;
};

// Appends what one read gives; closes the pipe at its end or on an error.
void read_some(int& fd, std::string& buf, char* scratch, std::mutex* lock) {
    ssize_t n = read(fd, scratch, k_read_piece);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
    if (n <= 0) {
        close_fd(fd);
        return;
    }
    if (lock) {
        std::lock_guard<std::mutex> hold(*lock);
        buf.append(scratch, static_cast<size_t>(n));
    } else {
        buf.append(scratch, static_cast<size_t>(n));
    }
}

} // namespace

// One pipeline from start to its last reaped child, in two phases, kept in one function because
// both share the descriptors, the pids and the group. The start: the stages are spawned left to
// right, each with its own redirections, the pipe from the stage before and the pipe to the
// next; the first stage's pid becomes the group of all when the pipeline has a group of its own,
// and every pid (or the group) goes into the child table, so a signal to the runtime reaches
// them. The descriptors a stage got are closed in the parent as soon as it started, else a
// reader would never see its end of file; a stage that cannot start ends the start there, the
// stages after it marked done. The wait: one poll over the wake pipe, the capture pipes, the
// input pipe while text is left to feed and each stage's pidfd (on kernels without pidfds, or
// with other threads spawning too, a short poll instead, as their SIGCHLD may wake another
// thread), reaping with WNOHANG after every wake-up. The time limit sends TERM, then KILL
// k_kill_after later; Ctrl+C is passed on to a group of its own, which the terminal's does not
// reach; the runtime's TERM and a spawned command's kill request end it as a time limit would.
// Once every stage ended, the capture pipes drain for k_drain_seconds at most, since a
// grandchild in the background may hold them open for ever. The code is the last failing
// stage's, as a shell's pipefail gives it.
void run_command(Cmd_Spec& spec, Cmd_Result& result) {
    signals_install();
    std::vector<char*> envp = spec.env.empty() ? std::vector<char*>() : cstrs(spec.env);
    char** env = spec.env.empty() ? environ : envp.data();
    // A pipeline that reads the terminal stays in our process group, so the terminal's Ctrl+C
    // reaches it; any other gets a group of its own, which our signals reach as a whole.
    bool own_group = spec.has_stdin || !spec.stages[0].in_path.empty() || !isatty(0);

    int cap_out[2] = {-1, -1}, cap_err[2] = {-1, -1}, in_pipe[2] = {-1, -1};
    if (spec.capture) {
        if (pipe2(cap_out, O_CLOEXEC) == 0) fcntl(cap_out[0], F_SETFL, O_NONBLOCK);
        else cap_out[0] = cap_out[1] = -1;
        if (pipe2(cap_err, O_CLOEXEC) == 0) fcntl(cap_err[0], F_SETFL, O_NONBLOCK);
        else cap_err[0] = cap_err[1] = -1;
    }
    if (spec.has_stdin) {
        if (pipe2(in_pipe, O_CLOEXEC) == 0) fcntl(in_pipe[1], F_SETFL, O_NONBLOCK);
        else in_pipe[0] = in_pipe[1] = -1;
    }

    std::vector<Stage_Run> runs(spec.stages.size());
    std::vector<int> slots;
    pid_t group = 0;
    int next_in = -1; // the read end of the pipe from the stage before
    size_t started = 0;
    for (size_t i = 0; i < spec.stages.size(); ++i) {
        Cmd_Stage& st = spec.stages[i];
        bool last = i + 1 == spec.stages.size();
        std::vector<int> mine; // descriptors opened for this stage, closed after its start
        int in = i == 0 ? (spec.has_stdin ? in_pipe[0] : -1) : next_in;
        if (i > 0) mine.push_back(next_in);
        next_in = -1;
        int out = last ? (spec.capture ? cap_out[1] : -1) : -1;
        int link[2] = {-1, -1};
        if (!last && pipe2(link, O_CLOEXEC) == 0) {
            out = link[1];
            mine.push_back(link[1]);
            next_in = link[0];
        }
        int err = spec.capture ? cap_err[1] : -1;
        bool opened = true;
        std::string failed_path;
        if (!st.in_path.empty()) {
            in = open_file(st.in_path, false, false, spec.cwd);
            if (in < 0) failed_path = st.in_path;
            else mine.push_back(in);
        }
        if (failed_path.empty() && !st.out_path.empty()) {
            out = open_file(st.out_path, true, st.out_append, spec.cwd);
            if (out < 0) failed_path = st.out_path;
            else mine.push_back(out);
        }
        if (failed_path.empty() && !st.err_path.empty()) {
            err = open_file(st.err_path, true, st.err_append, spec.cwd);
            if (err < 0) failed_path = st.err_path;
            else mine.push_back(err);
        }
        if (failed_path.empty() && st.err_to_out) err = out >= 0 ? out : 1;
        if (!failed_path.empty()) {
            opened = false;
            result.start_error = "can't open " + failed_path;
            result.code = k_cannot_open;
        }
        bool ok = false;
        if (opened && !spec.cwd.empty() && !is_dir(spec.cwd)) {
            result.start_error =
                "could not start " + st.args[0] + ": there is no folder " + spec.cwd;
            result.code = k_cannot_start;
        } else if (opened) {
            posix_spawn_file_actions_t fa;
            posix_spawnattr_t attr;
            posix_spawn_file_actions_init(&fa);
            posix_spawnattr_init(&attr);
            const int fds[3] = {in, out, err};
            for (int k = 0; k < 3; ++k)
                if (fds[k] >= 0) posix_spawn_file_actions_adddup2(&fa, fds[k], k);
            if (!spec.cwd.empty()) posix_spawn_file_actions_addchdir_np(&fa, spec.cwd.c_str());
            // A clean start: no blocked signals, every disposition back to its default (what we
            // ignore or handle is ours, not the program's).
            sigset_t none, all;
            sigemptyset(&none);
            sigfillset(&all);
            posix_spawnattr_setsigmask(&attr, &none);
            posix_spawnattr_setsigdefault(&attr, &all);
            short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
            if (own_group) {
                flags |= POSIX_SPAWN_SETPGROUP;
                posix_spawnattr_setpgroup(&attr, group);
            }
            posix_spawnattr_setflags(&attr, flags);
            std::string program = program_path(st.args[0], spec.env);
            std::vector<char*> argv = cstrs(st.args);
            pid_t pid = 0;
            int rc = posix_spawnp(&pid, program.c_str(), &fa, &attr, argv.data(), env);
            posix_spawnattr_destroy(&attr);
            posix_spawn_file_actions_destroy(&fa);
            if (rc == 0) {
                ok = true;
                runs[i].pid = pid;
                ++started;
                if (i == 0) {
                    group = pid;
                    if (spec.spawn) spec.spawn->pid.store(pid);
                    if (own_group) slots.push_back(child_table_add(-pid));
                }
                if (!own_group) slots.push_back(child_table_add(pid));
            } else if (rc == ENOENT) {
                result.start_error = "no program called " + st.args[0] + " was found";
                result.code = k_not_found;
            } else {
                result.start_error = "could not start " + st.args[0];
                result.code = k_cannot_start;
            }
        }
        for (int& fd : mine) close_fd(fd);
        if (!ok) {
            runs[i].done = true;
            close_fd(next_in);
            for (size_t k = i + 1; k < runs.size(); ++k) runs[k].done = true;
            break;
        }
    }
    close_fd(next_in);
    close_fd(cap_out[1]);
    close_fd(cap_err[1]);
    close_fd(in_pipe[0]);
    if (spec.stdin_text.empty() || started == 0) close_fd(in_pipe[1]);

    double start = monotonic_seconds();
    g_ctrl_c_seen.store(0);
    bool pidfds = true;
    for (Stage_Run& r : runs)
        if (r.pid > 0 && !r.done) {
            r.pidfd = static_cast<int>(syscall(SYS_pidfd_open, r.pid, 0));
            if (r.pidfd < 0) pidfds = false;
        }
    std::mutex* lock = spec.spawn ? &spec.spawn->output_lock : nullptr;
    size_t fed = 0;
    double term_sent = -1, kill_sent = -1, drain_start = -1;
    char scratch[k_read_piece];
    auto signal_all = [&](int sig) {
        if (own_group && group > 0) kill(-group, sig);
        else
            for (Stage_Run& r : runs)
                if (r.pid > 0 && !r.done) kill(r.pid, sig);
    };
    for (;;) {
        bool all_done = true;
        for (Stage_Run& r : runs) {
            if (r.done) continue;
            int status = 0;
            pid_t w = waitpid(r.pid, &status, WNOHANG);
            if (w == r.pid) {
                r.done = true;
                r.code = WIFEXITED(status)     ? WEXITSTATUS(status)
                         : WIFSIGNALED(status) ? k_by_signal + WTERMSIG(status)
                                               : 1;
                if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
                close_fd(r.pidfd);
            } else if (w < 0 && errno == ECHILD) {
                r.done = true; // reaped elsewhere: nothing more to learn
            } else {
                all_done = false;
            }
        }
        if (all_done) close_fd(in_pipe[1]);
        if (all_done && cap_out[0] < 0 && cap_err[0] < 0) break;
        double t = monotonic_seconds() - start;
        int wait_ms;
        if (all_done) {
            if (drain_start < 0) drain_start = t;
            if (t - drain_start > k_drain_seconds) {
                close_fd(cap_out[0]);
                close_fd(cap_err[0]);
                break;
            }
            wait_ms = k_drain_poll_ms;
        } else if (kill_sent >= 0) {
            wait_ms = k_after_kill_poll_ms;
        } else if (spec.timeout <= 0) {
            wait_ms = -1;
        } else {
            double until = term_sent >= 0 ? spec.timeout + k_kill_after : spec.timeout;
            wait_ms = std::max(1, static_cast<int>((until - t) * 1000) + 1);
        }
        if ((!pidfds && (g_spawn_running.load() > 0)) || spec.spawn)
            wait_ms = wait_ms < 0 ? k_shared_poll_ms : std::min(wait_ms, k_shared_poll_ms);

        std::vector<pollfd> pfds;
        if (wake_fd() >= 0) pfds.push_back({wake_fd(), POLLIN, 0});
        if (cap_out[0] >= 0) pfds.push_back({cap_out[0], POLLIN, 0});
        if (cap_err[0] >= 0) pfds.push_back({cap_err[0], POLLIN, 0});
        if (in_pipe[1] >= 0) pfds.push_back({in_pipe[1], POLLOUT, 0});
        if (pidfds)
            for (Stage_Run& r : runs)
                if (!r.done && r.pidfd >= 0) pfds.push_back({r.pidfd, POLLIN, 0});
        int pr = poll(pfds.data(), pfds.size(), wait_ms);
        if (pr > 0) {
            for (const pollfd& p : pfds) {
                if (!p.revents) continue;
                if (p.fd == wake_fd()) drain_wake();
                else if (p.fd == cap_out[0]) read_some(cap_out[0], result.out, scratch, lock);
                else if (p.fd == cap_err[0]) read_some(cap_err[0], result.err, scratch, lock);
                else if (p.fd == in_pipe[1]) {
                    ssize_t w = write(in_pipe[1], spec.stdin_text.data() + fed,
                                      spec.stdin_text.size() - fed);
                    if (w > 0) fed += static_cast<size_t>(w);
                    if ((w < 0 && errno != EAGAIN && errno != EINTR) ||
                        fed == spec.stdin_text.size())
                        close_fd(in_pipe[1]);
                }
            }
        }
        t = monotonic_seconds() - start;
        if (g_ctrl_c_seen.load() && !result.interrupted) {
            result.interrupted = true;
            // A group of its own does not get the terminal's Ctrl+C: pass it on.
            if (own_group && group > 0) kill(-group, SIGINT);
        }
        if (g_term_seen.load() && term_sent < 0 && !result.interrupted) {
            result.interrupted = result.killed = true;
            spec.timeout = std::max(t, 0.001);
        }
        if (spec.spawn && spec.spawn->kill_requested.load() && !result.killed && term_sent < 0) {
            result.killed = true;
            spec.timeout = std::max(t, 0.001);
        }
        if (spec.timeout > 0 && drain_start < 0 && kill_sent < 0 && started > 0) {
            if (term_sent < 0 && t >= spec.timeout) {
                if (!result.killed) result.timed_out = true;
                signal_all(SIGTERM);
                term_sent = t;
            } else if (term_sent >= 0 && t >= spec.timeout + k_kill_after) {
                signal_all(SIGKILL);
                kill_sent = t;
            }
        }
    }
    close_fd(in_pipe[1]);
    for (Stage_Run& r : runs) close_fd(r.pidfd);
    // A pipeline fails when any part fails: the last stage's code that is not 0.
    if (result.start_error.empty() && started > 0) {
        result.code = 0;
        for (const Stage_Run& r : runs)
            if (r.code != 0) result.code = r.code;
    }
    for (int slot : slots) child_table_remove(slot);
}

} // namespace zerk_core
