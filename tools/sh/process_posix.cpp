// External programs: the PATH search, everything the child needs prepared in the parent (the
// child of a threaded process may only make system calls), the start with the descriptor slots
// mapped onto 0 to 9, the fixed error texts and exit codes, and waiting.
// Entry points: command_path, run_program, exec_in_place, self_path.
// Covered by tools/sh/test/exec_test.cpp and the differential table.
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <limits.h>
#include <mutex>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tools/sh/exec.h"
#include "tools/sh/expand.h"
#include "tools/sh/jobs.h"

namespace kivosh {

namespace {

// What the child does with a signal: the shell's trapped signals go back to their default, the
// ignored ones stay ignored.
enum class Disposition : uint8_t { Inherit, Default, Ignore };

// Everything the child needs, made before the fork.
struct Exec_Rec {
    std::string path;
    std::vector<std::string> arg_text;
    std::vector<char*> argv;
    std::vector<std::string> env_text;
    std::vector<char*> envp;
    std::vector<char*> script_argv;
    std::string script_arg0;
    int folder_fd = -1;
    int slot_fds[kSlot_Table] = {};
    // Whether setting up the slots writes descriptor fd: 0 to 9 always (closed ones are
    // closed), a named slot's number when it is open.
    bool touches(int fd) const { return fd < kSlots || (fd < kSlot_Table && slot_fds[fd] >= 0); }
    Disposition dispositions[kMax_Signal + 1] = {};
    std::vector<Copy_Limit> limits; // ulimit settings of a shell copy
    std::string prefix;             // "name: line: argv0"
};

void raw_write(int fd, const char* s, size_t n) {
    while (n > 0) {
        ssize_t w = write(fd, s, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return;
        s += w;
        n -= size_t(w);
    }
}

// Child side only: system calls, no allocation.
[[noreturn]] void child_fail(const Exec_Rec& r, const char* msg, int code) {
    raw_write(2, r.prefix.data(), r.prefix.size());
    raw_write(2, msg, strlen(msg));
    _exit(code);
}

[[noreturn]] void child_exec(const Exec_Rec& r, bool job_control) {
    for (const Copy_Limit& c : r.limits) {
        rlimit lim{rlim_t(c.soft), rlim_t(c.hard)};
        setrlimit(c.resource, &lim);
    }
    if (job_control) {
        for (int s : {SIGINT, SIGQUIT, SIGTSTP, SIGTTIN, SIGTTOU}) signal(s, SIG_DFL);
    }
    signal(SIGPIPE, SIG_DFL);
    for (int s = 1; s <= kMax_Signal; ++s) {
        if (r.dispositions[s] == Disposition::Default) signal(s, SIG_DFL);
        else if (r.dispositions[s] == Disposition::Ignore) signal(s, SIG_IGN);
    }
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);

    int src[kSlot_Table];
    for (int k = 0; k < kSlot_Table; ++k) src[k] = r.slot_fds[k];
    int folder = r.folder_fd;
    // Sources that sit on a slot's number move past the table first, so no later step
    // overwrites them. Slots 0 to 9 that are closed are closed in the program; the named
    // slots past them exist only while open.
    for (int k = 0; k < kSlot_Table; ++k)
        if (src[k] >= 0 && src[k] != k && r.touches(src[k]))
            src[k] = fcntl(src[k], F_DUPFD_CLOEXEC, kSlot_Table);
    if (folder >= 0 && r.touches(folder)) folder = fcntl(folder, F_DUPFD_CLOEXEC, kSlot_Table);
    for (int k = 0; k < kSlot_Table; ++k) {
        if (src[k] < 0) {
            if (k < kSlots) close(k);
        } else if (src[k] == k) {
            fcntl(k, F_SETFD, 0);
        } else {
            dup2(src[k], k);
        }
    }
    if (folder >= 0 && fchdir(folder) != 0)
        child_fail(r, ": cannot change to the shell's folder\n", kStatus_Cannot_Run);
    execve(r.path.c_str(), r.argv.data(), const_cast<char* const*>(r.envp.data()));
    int err = errno;
    if (err == ENOEXEC && !r.script_argv.empty()) {
        execve(self_path().c_str(), r.script_argv.data(), const_cast<char* const*>(r.envp.data()));
        child_fail(r, ": Exec format error\n", kStatus_Cannot_Run);
    }
    switch (err) {
    case ENOENT: child_fail(r, ": not found\n", kStatus_Not_Found);
    case EACCES: child_fail(r, ": Permission denied\n", kStatus_Cannot_Run);
    case ENOEXEC: child_fail(r, ": Exec format error\n", kStatus_Cannot_Run);
    default: {
        // The fixed table of error texts: no locale, no allocation after the fork.
        const char* text = strerrordesc_np(err);
        if (!text) text = "cannot run";
        raw_write(2, r.prefix.data(), r.prefix.size());
        raw_write(2, ": ", 2);
        raw_write(2, text, strlen(text));
        raw_write(2, "\n", 1);
        _exit(kStatus_Cannot_Run);
    }
    }
}

void build_env(Shell& sh, std::span<const std::string> extra, Exec_Rec& r) {
    r.env_text.reserve(extra.size() + sh.vars.size());
    for (const std::string& e : extra) r.env_text.push_back(e);
    for (const auto& e : sh.vars) {
        const Var& v = e.value;
        if (!v.exported || !v.set || v.kind != Var_Kind::Scalar || v.nameref) continue;
        std::string_view k = e.key.view();
        bool hidden = false;
        for (const std::string& x : extra) {
            size_t eq = x.find('=');
            if (std::string_view(x).substr(0, eq) == k) {
                hidden = true;
                break;
            }
        }
        if (hidden) continue;
        std::string entry;
        entry.reserve(k.size() + 1 + v.value.size());
        entry.append(k);
        entry += '=';
        entry.append(v.value.view());
        r.env_text.push_back(std::move(entry));
    }
    for (const auto& e : sh.functions) {
        std::string value = exported_function_value(e.value);
        if (!value.empty())
            r.env_text.push_back("BASH_FUNC_" + std::string(e.key.view()) + "%%=" + value);
    }
    for (std::string& e : r.env_text) r.envp.push_back(e.data());
    r.envp.push_back(nullptr);
}

void prep_exec(Shell& sh, const std::string& path, std::vector<std::string>& args,
               std::span<const std::string> extra, Exec_Rec& r) {
    r.path = path;
    r.arg_text = args;
    for (std::string& a : r.arg_text) r.argv.push_back(a.data());
    r.argv.push_back(nullptr);
    build_env(sh, extra, r);
    if (!self_path().empty()) {
        r.script_arg0 = sh.dollar0.empty() ? std::string("sh") : std::string(sh.dollar0.view());
        r.script_argv.push_back(r.script_arg0.data());
        r.script_argv.push_back(r.path.data());
        for (size_t i = 1; i < r.arg_text.size(); ++i)
            r.script_argv.push_back(r.arg_text[i].data());
        r.script_argv.push_back(nullptr);
    }
    r.folder_fd = sh.copy.is_copy && sh.dir.cwd.open ? sh.dir.cwd.fd : -1;
    r.limits = sh.copy.limits;
    for (int k = 0; k < kSlot_Table; ++k) r.slot_fds[k] = sh.slots.fd[k] - 1;
    for (int s = 1; s <= kMax_Signal; ++s)
        if (sh.trap.set[s])
            r.dispositions[s] =
                sh.trap.text[s].empty() ? Disposition::Ignore : Disposition::Default;
    // The shell that took the terminal ignores the keyboard's signals; its programs do not.
    if (jc_taken())
        for (int s : {SIGINT, SIGQUIT, SIGTSTP, SIGTTIN, SIGTTOU})
            if (r.dispositions[s] == Disposition::Inherit) r.dispositions[s] = Disposition::Default;
    // Programs of an `&` job started without job control ignore the keyboard's interrupt and
    // quit, so Ctrl+C on a script leaves its background jobs running.
    if (sh.copy.background && !sh.opt.monitor)
        for (int s : {SIGINT, SIGQUIT})
            if (!sh.trap.set[s]) r.dispositions[s] = Disposition::Ignore;
    r.prefix = std::string(sh.err_name.view()) + ": " + int_text(sh.lineno) + ": " +
               (args.empty() ? std::string() : args[0]);
}

int64_t status_of(int st) {
    if (WIFEXITED(st)) return WEXITSTATUS(st);
    if (WIFSIGNALED(st)) return kStatus_Signal_Base + WTERMSIG(st);
    return 1;
}

// Reports a failed start the way the child's own messages read, on the command's slot 2.
void start_failed(Shell& sh, const Exec_Rec& r, int err) {
    std::string msg = r.prefix;
    switch (err) {
    case ENOENT: msg += ": not found\n"; break;
    case EACCES: msg += ": Permission denied\n"; break;
    case ENOEXEC: msg += ": Exec format error\n"; break;
    default: msg += std::string(": ") + strerror(err) + "\n"; break;
    }
    fd_write(sh, 2, msg);
}

// The child must ignore a signal that this process does not ignore.
bool must_ignore_more(const Exec_Rec& r) {
    for (int s = 1; s <= kMax_Signal; ++s) {
        if (r.dispositions[s] != Disposition::Ignore) continue;
        struct sigaction cur;
        if (sigaction(s, nullptr, &cur) == 0 && cur.sa_handler != SIG_IGN) return true;
    }
    return false;
}

// Starts the child in the group g with posix_spawn (the child borrows the parent's memory until
// it runs the program, which keeps starts cheap in a large, threaded process). The pid, or 0
// with the status to give in *fail_status after reporting why.
pid_t spawn(Shell& sh, Pgroup* g, const Exec_Rec& r, int64_t* fail_status) {
    posix_spawn_file_actions_t fa;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&fa);
    posix_spawnattr_init(&attr);

    // Slot sources that sit on a slot's number move past the table first, so no dup2 of the
    // list overwrites a source that a later one still needs. Closed slots 0 to 9 are closed in
    // the program; the named slots past them exist only while open.
    int src[kSlot_Table];
    std::vector<int> temps;
    for (int k = 0; k < kSlot_Table; ++k) {
        src[k] = r.slot_fds[k];
        if (src[k] >= 0 && src[k] != k && r.touches(src[k])) {
            int d = fcntl(src[k], F_DUPFD_CLOEXEC, kSlot_Table);
            if (d >= 0) {
                temps.push_back(d);
                src[k] = d;
            }
        }
    }
    for (int k = 0; k < kSlot_Table; ++k) {
        if (src[k] >= 0) posix_spawn_file_actions_adddup2(&fa, src[k], k);
        else if (k < kSlots) posix_spawn_file_actions_addclose(&fa, k);
    }
    int folder = r.folder_fd;
    if (folder >= 0 && r.touches(folder)) {
        // The descriptor list would close or replace it before the change of folder.
        int d = fcntl(folder, F_DUPFD_CLOEXEC, kSlot_Table);
        if (d >= 0) {
            temps.push_back(d);
            folder = d;
        }
    }
    if (folder >= 0) posix_spawn_file_actions_addfchdir_np(&fa, folder);

    sigset_t defaults, none;
    sigemptyset(&defaults);
    sigemptyset(&none);
    if (r.dispositions[SIGPIPE] != Disposition::Ignore) sigaddset(&defaults, SIGPIPE);
    for (int s = 1; s <= kMax_Signal; ++s)
        if (r.dispositions[s] == Disposition::Default) sigaddset(&defaults, s);
    // The C library's spawn ignores its own signals (those below SIGRTMIN) in the child unless
    // they are in the default set, where sigaddset refuses them: they are set bit by bit (bit
    // s-1 of an array of words, in glibc and musl alike), so a program execs with them at
    // their default, as after a plain exec.
    for (int s = 32; s < SIGRTMIN && s <= kMax_Signal; ++s) {
        if (r.dispositions[s] == Disposition::Ignore) continue;
        auto* words = reinterpret_cast<unsigned long*>(&defaults);
        constexpr int bits = 8 * sizeof(unsigned long);
        words[(s - 1) / bits] |= 1UL << ((s - 1) % bits);
    }
    short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setsigmask(&attr, &none);

    std::unique_lock<std::mutex> lock(g->lock);
    // A job killed while this program was on its way starts nothing more.
    const int killed = g->cancel_signal.load(std::memory_order_relaxed);
    // The first process of a foreground group takes the terminal itself, before it runs, so it
    // never reads the terminal as a background process; the parent does the same below.
    bool take_tty = !killed && g->job_control && g->foreground && !g->keep_terminal &&
                    g->pgid == 0 && jc_taken();
    if (take_tty) posix_spawn_file_actions_addtcsetpgrp_np(&fa, jc_tty_fd());
    if (g->job_control) {
        flags |= POSIX_SPAWN_SETPGROUP;
        posix_spawnattr_setpgroup(&attr, g->pgid);
    }
    posix_spawnattr_setflags(&attr, flags);
    pid_t pid = 0;
    int err = 0;
    if (killed) {
        err = -1;
    } else if (must_ignore_more(r) || !r.limits.empty()) {
        // posix_spawn can reset signals to their default but not ignore one the shell catches
        // or leaves at its default, nor set resource limits: the child sets those up itself.
        pid = fork();
        if (pid == 0) {
            if (g->job_control) setpgid(0, g->pgid);
            if (take_tty) tcsetpgrp(jc_tty_fd(), getpgrp());
            child_exec(r, g->job_control);
        }
        if (pid < 0) err = errno;
    } else {
        err = posix_spawn(&pid, r.path.c_str(), &fa, &attr, r.argv.data(),
                          const_cast<char* const*>(r.envp.data()));
        if (err == EPERM && g->job_control && g->pgid != 0) {
            // Every earlier process of the group has ended and been collected, so the group
            // is gone (a pipeline's first program can end before the next one starts): this
            // process starts it again, and takes the terminal when the job has it.
            take_tty = g->foreground && !g->keep_terminal && jc_taken();
            if (take_tty) posix_spawn_file_actions_addtcsetpgrp_np(&fa, jc_tty_fd());
            posix_spawnattr_setpgroup(&attr, 0);
            g->pgid = 0;
            err = posix_spawn(&pid, r.path.c_str(), &fa, &attr, r.argv.data(),
                              const_cast<char* const*>(r.envp.data()));
        }
        if (err == ENOEXEC && !r.script_argv.empty())
            err = posix_spawn(&pid, self_path().c_str(), &fa, &attr, r.script_argv.data(),
                              const_cast<char* const*>(r.envp.data()));
    }
    if (err == 0) {
        if (g->job_control && g->pgid == 0) g->pgid = pid;
        if (take_tty) jc_give_terminal(pid);
        g->members.push_back(Pgroup::Member{pid, false});
        ++g->running;
        if (g->first_pid == 0) g->first_pid = pid;
    }
    lock.unlock();
    for (int d : temps) close(d);
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    if (killed) {
        *fail_status = kStatus_Signal_Base + killed;
        return 0;
    }
    if (err == EAGAIN || err == ENOMEM) {
        shell_error(sh, "cannot fork");
        *fail_status = 2;
        return 0;
    }
    if (err != 0) {
        // The child took the terminal before its exec failed: its group is gone, and the shell
        // would read the terminal as a background process from now on.
        if (take_tty) jc_take_back();
        start_failed(sh, r, err);
        *fail_status = err == ENOENT ? kStatus_Not_Found : kStatus_Cannot_Run;
        return 0;
    }
    g->wake.notify_all();
    return pid;
}

// Waits for a member of g. Under job control stops are reported too: the member is marked
// stopped, and a `single` program (a group of its own) returns at once with *stopped set; a
// stage of a pipeline waits on, since the job is resumed by the whole group.
int64_t wait_member(Pgroup* g, pid_t pid, bool single, bool* stopped) {
    int st = 0;
    *stopped = false;
    int flags = g->job_control ? WUNTRACED : 0;
    for (;;) {
        pid_t w = waitpid(pid, &st, flags);
        if (w < 0 && errno == EINTR) continue;
        if (w != pid) return kStatus_Not_Found;
        if (!WIFSTOPPED(st)) return status_of(st);
        {
            std::lock_guard<std::mutex> lock(g->lock);
            for (Pgroup::Member& m : g->members) {
                if (m.pid != pid || m.stopped) continue;
                m.stopped = true;
                ++g->stopped;
            }
        }
        g->wake.notify_all();
        if (single) {
            *stopped = true;
            return kStatus_Signal_Base + WSTOPSIG(st);
        }
    }
}

void member_done(Pgroup* g, pid_t pid) {
    bool give_back = false;
    {
        std::lock_guard<std::mutex> lock(g->lock);
        --g->running;
        for (size_t i = 0; i < g->members.size(); ++i) {
            if (g->members[i].pid != pid) continue;
            if (g->members[i].stopped) --g->stopped;
            g->members.erase(g->members.begin() + std::ptrdiff_t(i));
            break;
        }
        // The group is gone with its last process: a later process of the job starts a new
        // one (and takes the terminal again when in the foreground).
        if (g->job_control && g->running == 0) {
            give_back = g->foreground;
            g->pgid = 0;
        }
    }
    if (give_back) jc_take_back();
    g->wake.notify_all();
}

} // namespace

const std::string& self_path() {
    static std::once_flag once;
    static std::string path;
    std::call_once(once, [] {
        char buf[PATH_MAX];
        ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
        if (n > 0) path.assign(buf, size_t(n));
    });
    return path;
}

bool is_executable(const char* path) {
    struct stat st;
    return stat(path, &st) == 0 && S_ISREG(st.st_mode) && access(path, X_OK) == 0;
}

std::vector<std::string> command_paths(Shell& sh, std::string_view name, bool all) {
    if (name.find('/') != std::string_view::npos) return {std::string(name)};
    std::vector<std::string> found;
    std::string path;
    if (!var_lookup(sh, "PATH", &path)) path.clear();
    std::string cand;
    size_t i = 0;
    for (;;) {
        size_t e = path.find(':', i);
        std::string_view dir =
            std::string_view(path).substr(i, e == std::string::npos ? std::string::npos : e - i);
        cand.assign(dir.empty() ? std::string_view(".") : dir);
        cand += '/';
        cand.append(name);
        if (is_executable(cand.c_str())) {
            found.push_back(cand);
            if (!all) break;
        }
        if (e == std::string::npos) break;
        i = e + 1;
    }
    return found;
}

std::string command_path(Shell& sh, std::string_view name) {
    std::vector<std::string> found = command_paths(sh, name, false);
    return found.empty() ? std::string() : std::move(found[0]);
}

int64_t run_program(Shell& sh, std::vector<std::string>& args,
                    std::span<const std::string> env_extra, Seq<Redir> redirs) {
    std::string path = command_path(sh, args[0]);
    if (!path.empty() && args[0].find('/') == std::string::npos && !sh.cmd_hash.find(args[0]))
        sh.cmd_hash.put(args[0], Str(path));
    Save_List saved;
    if (!redirs_apply(sh, redirs, true, &saved)) {
        redirs_restore(sh, saved);
        return 2;
    }
    if (path.empty()) {
        shell_error(sh, bash_rules(sh) ? "%s: command not found" : "%s: not found",
                    args[0].c_str());
        redirs_restore(sh, saved);
        return kStatus_Not_Found;
    }
    Exec_Rec rec;
    prep_exec(sh, path, args, env_extra, rec);
    int64_t status;
    bool stopped = false;
    if (sh.copy.pgroup) {
        Pgroup* g = sh.copy.pgroup;
        int route = child_route_begin(sh);
        pid_t pid = spawn(sh, g, rec, &status);
        child_route_started(route, pid);
        if (pid != 0) {
            status = wait_member(g, pid, false, &stopped);
            member_done(g, pid);
            // Ctrl+C reached the job's processes only: its stages of shell code, which run in
            // the shell's own process, leave as those processes did.
            bool first = false;
            if (status == kStatus_Signal_Base + SIGINT && g->job_control && g->foreground &&
                g->interrupted.compare_exchange_strong(first, true))
                g->cancel_signal.store(SIGINT, std::memory_order_relaxed);
        }
        child_route_end(route);
    } else {
        // A single program of the main shell: a group of its own under job control.
        Pgroup g;
        g.job_control = jc_taken() && !sh.copy.is_copy;
        g.foreground = true;
        int route = child_route_begin(sh);
        pid_t pid = spawn(sh, &g, rec, &status);
        child_route_started(route, pid);
        if (pid != 0) {
            status = wait_member(&g, pid, true, &stopped);
            if (stopped) {
                int32_t pgid = g.pgid;
                jc_take_back();
                status = job_keep_stopped_program(sh, pid, pgid);
            } else {
                member_done(&g, pid);
                if (g.job_control) interrupt_newline(sh, status);
            }
        }
        child_route_end(route);
    }
    redirs_restore(sh, saved);
    return status;
}

void exec_in_place(Shell& sh, std::vector<std::string>& args) {
    std::string path = command_path(sh, args[0]);
    Exec_Rec rec;
    prep_exec(sh, path, args, {}, rec);
    child_exec(rec, jc_taken());
}

} // namespace kivosh
