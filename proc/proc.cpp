// Process spawning: posix_spawnp where the C library can do everything asked, fork and execve
// otherwise, and the double fork of a detached start. Covered by proc/test/proc_test.cpp.
#include "proc/proc.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace proc {

Cstrings cstrings(std::span<const std::string> items, base::Arena& arena) {
    Cstrings out;
    out.count = (int64_t)items.size();
    out.v = base::arena_array<char*>(arena, items.size() + 1);
    for (size_t i = 0; i < items.size(); i++)
        out.v[i] = const_cast<char*>(base::arena_copy(arena, items[i]).data());
    out.v[items.size()] = nullptr;
    return out;
}

namespace {

// The kernel's own record for rt_sigaction; the C library's sigaction refuses its two
// internal real-time signals, so they are reset through the system call itself.
struct Kernel_Sigaction {
    void (*handler)(int);
    unsigned long flags;
    void (*restorer)();
    uint64_t mask;
};
constexpr int libc_signal_first = 32, libc_signal_last = 33;

} // namespace

void child_signals_default() {
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = SIG_DFL;
    // SIGKILL and SIGSTOP refuse the change; that is fine.
    for (int sig = 1; sig < NSIG; sig++) sigaction(sig, &sa, nullptr);
    // A parent started by a C-library spawn may have left these two ignored, and an ignored
    // signal stays ignored across exec.
    Kernel_Sigaction dfl{SIG_DFL, 0, nullptr, 0};
    for (int sig = libc_signal_first; sig <= libc_signal_last; sig++)
        syscall(SYS_rt_sigaction, sig, &dfl, nullptr, sizeof dfl.mask);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
}

std::string find_program(std::string_view name, const std::vector<std::string>* env) {
    if (name.find('/') != std::string_view::npos) return std::string(name);
    std::string search;
    bool found_entry = false;
    if (env) {
        for (const std::string& e : *env)
            if (e.compare(0, 5, "PATH=") == 0) {
                search = e.substr(5);
                found_entry = true;
            }
    } else if (const char* p = std::getenv("PATH")) {
        search = p;
        found_entry = true;
    }
    if (!found_entry || search.empty()) search = std::string(default_search_path);

    // An empty element stands for the current folder, as in every shell; an element that is
    // not absolute is taken from the current folder too. Such candidates are made absolute
    // here, so a child that changes its folder before it starts still runs the file found.
    std::string here;
    auto current_folder = [&]() -> const std::string& {
        if (here.empty()) {
            char buf[4096];
            here = getcwd(buf, sizeof buf) ? std::string(buf) : std::string(".");
        }
        return here;
    };
    size_t at = 0;
    while (at < search.size()) {
        size_t colon = search.find(':', at);
        size_t end = colon == std::string::npos ? search.size() : colon;
        std::string element = search.substr(at, end - at);
        if (element.empty()) element = current_folder();
        else if (element[0] != '/') element = current_folder() + "/" + element;
        std::string candidate = element + "/" + std::string(name);
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
        if (colon == std::string::npos) break;
        at = colon + 1; // a trailing ":" ends the loop here: it adds no element
    }
    return {};
}

namespace {

using Addchdir_Fn = int (*)(posix_spawn_file_actions_t*, const char*);

// The C library's change-of-folder spawn action, looked up once.
Addchdir_Fn addchdir_fn() {
    static std::atomic<Addchdir_Fn> fn{nullptr};
    static std::atomic<bool> looked{false};
    if (!looked.load(std::memory_order_acquire)) {
        fn.store(reinterpret_cast<Addchdir_Fn>(
            dlsym(RTLD_DEFAULT, "posix_spawn_file_actions_addchdir_np")));
        looked.store(true, std::memory_order_release);
    }
    return fn.load();
}

// In the child: fd onto target; an fd already in place loses its close-on-exec flag.
void place_fd(int fd, int target) {
    if (fd < 0) return;
    if (fd == target) {
        int fl = fcntl(fd, F_GETFD);
        if (fl >= 0) fcntl(fd, F_SETFD, fl & ~FD_CLOEXEC);
        return;
    }
    dup2(fd, target);
}

// A set holding every signal. sigfillset leaves out the C library's own real-time signals (32
// and 33) and sigaddset refuses them, so a spawn given that set as its defaults leaves those two
// ignored in the child; a set with every bit on resets them too.
void every_signal(sigset_t* set) { std::memset(set, 0xff, sizeof *set); }

bool spawn_posix(const char* path, char** argv, char** envp, const char* dir, Addchdir_Fn addchdir,
                 int fd_in, int fd_out, int fd_err, pid_t* pid) {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    if (posix_spawn_file_actions_init(&actions) != 0) return false;
    if (posix_spawnattr_init(&attr) != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return false;
    }
    bool ok = true;
    const int fds[3] = {fd_in, fd_out, fd_err};
    for (int i = 0; i < 3 && ok; i++)
        if (fds[i] != -1) ok = posix_spawn_file_actions_adddup2(&actions, fds[i], i) == 0;
    if (ok && dir) ok = addchdir(&actions, dir) == 0;
    if (ok) {
        sigset_t none, all;
        sigemptyset(&none);
        every_signal(&all);
        ok = posix_spawnattr_setsigmask(&attr, &none) == 0 &&
             posix_spawnattr_setsigdefault(&attr, &all) == 0 &&
             posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF) == 0;
    }
    pid_t child = 0;
    if (ok) ok = posix_spawn(&child, path, &actions, &attr, argv, envp) == 0;
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    *pid = ok ? child : 0;
    return ok;
}

} // namespace

bool spawn_forked(std::span<const std::string> argv, const std::vector<std::string>* env,
                  std::string_view dir, int fd_in, int fd_out, int fd_err, pid_t* pid) {
    *pid = 0;
    if (argv.empty()) return false;
    std::string path = find_program(argv[0], env);
    if (path.empty()) return false;
    base::Arena arena;
    char** args = cstrings(argv, arena).v;
    char** envp = env ? cstrings(*env, arena).v : environ;
    std::string folder(dir);
    pid_t child = fork();
    if (child < 0) return false;
    if (child == 0) {
        // Only async-signal-safe calls from here on: everything was prepared before the fork.
        child_signals_default();
        place_fd(fd_in, 0);
        place_fd(fd_out, 1);
        place_fd(fd_err, 2);
        if (!folder.empty()) (void)chdir(folder.c_str()); // else runs where we are
        execve(path.c_str(), args, envp);
        _exit(127);
    }
    *pid = child;
    return true;
}

bool spawn(std::span<const std::string> argv, const std::vector<std::string>* env,
           std::string_view dir, int fd_in, int fd_out, int fd_err, pid_t* pid) {
    *pid = 0;
    if (argv.empty()) return false;
    Addchdir_Fn addchdir = nullptr;
    if (!dir.empty()) {
        addchdir = addchdir_fn();
        if (!addchdir) return spawn_forked(argv, env, dir, fd_in, fd_out, fd_err, pid);
    }
    // The search is ours rather than the C library's, so both roads follow one rule.
    std::string path = find_program(argv[0], env);
    if (path.empty()) return false;
    base::Arena arena;
    char** args = cstrings(argv, arena).v;
    char** envp = env ? cstrings(*env, arena).v : environ;
    const char* folder = dir.empty() ? nullptr : base::arena_copy(arena, dir).data();
    return spawn_posix(path.c_str(), args, envp, folder, addchdir, fd_in, fd_out, fd_err, pid);
}

bool spawn_detached(std::span<const std::string> argv, std::string_view dir) {
    if (argv.empty()) return false;
    base::Arena arena;
    char** args = cstrings(argv, arena).v;
    const std::string folder(dir);
    long limit = sysconf(_SC_OPEN_MAX);
    if (limit < 1 || limit > detached_fd_limit) limit = detached_fd_limit;

    pid_t first = fork();
    if (first < 0) return false;
    if (first == 0) {
        setsid();
        pid_t second = fork();
        if (second != 0) _exit(0); // a failed second fork silently starts nothing
        child_signals_default();
        int null_fd = open("/dev/null", O_RDWR);
        if (null_fd >= 0) {
            dup2(null_fd, 0);
            dup2(null_fd, 1);
            dup2(null_fd, 2);
            if (null_fd > 2) close(null_fd);
        }
        if (limit > 3 && syscall(SYS_close_range, 3u, (unsigned)(limit - 1), 0u) != 0)
            for (long fd = 3; fd < limit; fd++) close((int)fd);
        if (!folder.empty() && chdir(folder.c_str()) != 0) _exit(127);
        execvp(args[0], args);
        _exit(127);
    }
    int status;
    while (waitpid(first, &status, 0) < 0 && errno == EINTR) {}
    return true;
}

int run_captured(std::span<const std::string> argv, std::string* out, bool errors_too,
                 size_t output_max) {
    int pipe_fd[2];
    if (pipe2(pipe_fd, O_CLOEXEC) != 0) return run_not_started;
    int null_fd = open("/dev/null", O_RDWR | O_CLOEXEC);
    pid_t pid = 0;
    bool started = null_fd >= 0 && spawn(argv, nullptr, {}, null_fd, pipe_fd[1],
                                         errors_too ? pipe_fd[1] : null_fd, &pid);
    close(pipe_fd[1]);
    if (null_fd >= 0) close(null_fd);
    if (!started) {
        close(pipe_fd[0]);
        return run_not_started;
    }
    char buf[65536];
    for (;;) {
        ssize_t n = read(pipe_fd[0], buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        if (out->size() < output_max)
            out->append(buf, std::min((size_t)n, output_max - out->size()));
    }
    close(pipe_fd[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

} // namespace proc
