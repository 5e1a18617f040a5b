// Task threads: shell code of pipeline stages, `&` jobs and command substitutions runs on a
// thread over its own copy of the shell, never in a forked process. Also the process groups
// and pipeline jobs that tie tasks and programs together, and the process-wide parse cache of
// the texts tasks run.
// Entry points: run_pipeline, run_background, command_subst, task_thread_start, task_finish.
// Covered by tools/sh/test/tasks_test.cpp and the differential table.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <new>
#include <sched.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>

#include "base/arena.h"
#include "base/file.h"
#include "base/text_rows.h"
#include "tools/sh/exec.h"
#include "tools/sh/expand.h"
#include "tools/sh/hosted.h"
#include "tools/sh/jobs.h"
#include "tools/sh/parse.h"
#include "tools/sh/run.h"

namespace kivosh {

namespace {

// Each task thread gets an alternate signal stack of this size so the crash handler can run
// after a stack overflow; it is released when the thread ends.
constexpr size_t kAlt_Stack_Size = 64 * 1024;
// Stack of a task thread: shell functions recurse on it as on the main thread.
constexpr size_t kTask_Stack_Size = 8 * 1024 * 1024;
// The parse cache keeps texts run by tasks for the life of the process; past these limits new
// texts are parsed for each run instead, so texts made at run time (eval in a loop) cannot
// grow memory without bound.
constexpr size_t kMax_Cache_Entries = 4096;
constexpr size_t kMax_Cache_Bytes = size_t(16) << 20;
// How often a wait that a trapped signal may interrupt looks at the caught flags.
constexpr int kTrap_Poll_Ms = 10;
// `$!` of jobs that never start a process: above the usual process-id range.
std::atomic<int64_t> g_job_counter{5000000};

struct Cache_Entry {
    Tree_Ref tree;
    std::vector<const Syntax_Node*> nodes;
};

struct Parse_Cache {
    std::mutex lock;
    std::unordered_map<std::string, Cache_Entry> map;
    size_t bytes = 0;
};

Parse_Cache& parse_cache() {
    static Parse_Cache* c = new Parse_Cache(); // lives for the process, as its trees do
    return *c;
}

// Parses a whole text into a tree; false when it has a syntax error.
bool parse_all(const Shell& sh, Tree_Ref& tree, int64_t line,
               std::vector<const Syntax_Node*>& nodes) {
    auto session = std::make_unique<Parse_Session>();
    Parse_Session& s = *session;
    parse_start(s, tree->arena, tree->text, line, sh.dialect, &sh);
    for (;;) {
        bool at_end = false;
        Syntax_Node* n = parse_and_or_list(s.p, &at_end);
        if (!s.lx.err.empty()) return false;
        if (at_end || !n) return true;
        nodes.push_back(n);
    }
}

void close_owned_slots(Shell& sh) {
    for (int i = 0; i < kSlot_Table; ++i) {
        if (sh.slots.owned[i] && sh.slots.fd[i] > 0) close(sh.slots.fd[i] - 1);
        if (sh.slots.owned[i]) sh.slots.fd[i] = 0;
        sh.slots.owned[i] = false;
    }
}

void task_done_notify(Task* t) {
    Pgroup* g = t->group;
    t->done.store(true, std::memory_order_release);
    if (!g) return;
    {
        std::lock_guard<std::mutex> lock(g->lock);
        ++g->tasks_done;
    }
    g->wake.notify_all();
}

// The parsed form of a text a task runs, from the cache when the shell has no aliases (which
// would change the parse); false on a syntax error.
bool task_parse(const Shell& sh, std::string_view text, Cache_Entry* out) {
    Cache_Entry& entry = *out;
    bool use_cache = sh.aliases.empty();
    std::string key;
    if (use_cache) {
        // The rules the text is read with are part of the key.
        key = (ksh_rules(sh) ? "k" : bash_rules(sh) ? "b" : "") + int_text(sh.lineno) + ":";
        key += text;
        Parse_Cache& c = parse_cache();
        std::lock_guard<std::mutex> lock(c.lock);
        auto it = c.map.find(key);
        if (it != c.map.end()) {
            entry = it->second;
            return true;
        }
    }
    entry.tree = tree_new(std::string(text));
    if (!parse_all(sh, entry.tree, sh.lineno, entry.nodes)) return false;
    if (use_cache) {
        Parse_Cache& c = parse_cache();
        std::lock_guard<std::mutex> lock(c.lock);
        auto it = c.map.find(key);
        if (it != c.map.end()) {
            entry = it->second;
        } else if (c.map.size() < kMax_Cache_Entries && c.bytes + key.size() <= kMax_Cache_Bytes) {
            c.bytes += key.size();
            c.map.emplace(key, entry);
        }
    }
    return true;
}

int64_t run_task_text(Shell& sh, Task* t) {
    if (sh.opt.noexec || sh.opt.verbose) return run_text(sh, t->text, sh.lineno, "");
    Cache_Entry entry;
    if (!task_parse(sh, t->text, &entry)) return run_text(sh, t->text, sh.lineno, "");
    Tree_Ref outer = sh.running_tree;
    sh.running_tree = entry.tree;
    for (const Syntax_Node* n : entry.nodes) {
        if (sh.flow.ctl != Ctl_None) break;
        sh.status = exec_node(sh, n);
    }
    sh.running_tree = outer;
    return sh.status;
}

void* task_main(void* arg) {
    Task* t = static_cast<Task*>(arg);
    void* alt =
        mmap(nullptr, kAlt_Stack_Size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (alt != MAP_FAILED) {
        stack_t ss{};
        ss.ss_sp = alt;
        ss.ss_size = kAlt_Stack_Size;
        sigaltstack(&ss, nullptr);
    }
    Shell& sh = *t->shell;
    current_shell() = &sh;
    int64_t st;
    try {
        if (t->node) {
            Tree_Ref outer = sh.running_tree;
            if (t->tree) sh.running_tree = t->tree;
            st = exec_node(sh, t->node);
            sh.running_tree = outer;
        } else {
            st = run_task_text(sh, t);
        }
    } catch (const std::bad_alloc&) {
        out_of_memory(sh);
        st = sh.status;
    }
    if (sh.flow.ctl != Ctl_Exit) sh.status = st;
    t->status = shell_end_status(sh);
    t->runaway = sh.flow.runaway;
    close_owned_slots(sh);
    current_shell() = nullptr;
    base::arena_release(base::scratch());
    if (alt != MAP_FAILED) {
        stack_t off{};
        off.ss_flags = SS_DISABLE;
        sigaltstack(&off, nullptr);
        munmap(alt, kAlt_Stack_Size);
    }
    task_done_notify(t);
    return nullptr;
}

bool first_word_plain(std::string_view w) {
    for (char c : w)
        if (c == '$' || c == '`' || c == '"' || c == '\'' || c == '\\') return false;
    return true;
}

// The command a job starts with: the first simple command down the first children.
const Syntax_Node* first_command(const Syntax_Node* n) {
    while (n &&
           (n->kind == Node_Kind::List || n->kind == Node_Kind::And_Or ||
            n->kind == Node_Kind::Pipeline) &&
           !n->children.empty())
        n = n->children[0];
    return n;
}

} // namespace

Umask_Keeper::Umask_Keeper() {
    mode_t m = umask(0);
    umask(m);
    mask = unsigned(m);
}

Umask_Keeper::~Umask_Keeper() { umask(mode_t(mask)); }

// ---- process groups and jobs ----

Pgroup* pgroup_new() { return new Pgroup(); }

void pgroup_free(Pgroup* g) { delete g; }

bool pgroup_wait(Pgroup* g) {
    std::unique_lock<std::mutex> lock(g->lock);
    while (g->tasks_done < g->task_count) {
        if (g->stopped == 0) {
            g->wake.wait(lock);
            continue;
        }
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
        while (g->tasks_done < g->task_count && g->stopped < g->running) {
            if (g->wake.wait_until(lock, deadline) == std::cv_status::timeout) break;
        }
        break;
    }
    return g->tasks_done < g->task_count && g->stopped > 0;
}

bool tasks_idle(const Pjob* job) {
    Pgroup* g = job->group;
    std::lock_guard<std::mutex> lock(g->lock);
    return g->tasks_done >= g->task_count;
}

int64_t pjob_collect(Pjob* job, std::vector<int64_t>* statuses) {
    if (statuses) statuses->clear();
    int64_t last = 0, rightmost_fail = 0;
    for (Task* t : job->tasks) {
        int64_t st = task_finish(t);
        if (statuses) statuses->push_back(st);
        last = st;
        if (st != 0) rightmost_fail = st;
    }
    if (job->pipefail && last == 0) last = rightmost_fail;
    pgroup_free(job->group);
    delete job;
    return last;
}

// ---- tasks ----

namespace {

// The live copies' ids, made on the first `$BASHPID` of a copy (nothing to build at start).
std::mutex g_copy_ids_lock;
std::unordered_map<int64_t, Copy_Signals*>& copy_ids() {
    static auto* table = new std::unordered_map<int64_t, Copy_Signals*>();
    return *table;
}

} // namespace

void routes_drop(Copy_Signals* to);

Copy_Signals::~Copy_Signals() {
    routes_drop(this);
    std::lock_guard<std::mutex> lock(g_copy_ids_lock);
    copy_ids().erase(id);
}

int64_t copy_pid(Shell& sh) {
    if (!sh.copy.is_copy) return sh.pid;
    if (!sh.copy.own) {
        auto own = std::make_shared<Copy_Signals>();
        own->id = ++g_job_counter;
        std::lock_guard<std::mutex> lock(g_copy_ids_lock);
        copy_ids()[own->id] = own.get();
        sh.copy.own = std::move(own);
    }
    return sh.copy.own->id;
}

// ---- signals from a copy's programs ----
//
// A copy runs in the shell's own process, so a program it starts sees the shell's process id
// as its parent's, and `sh -c 'kill $PPID'` run by a subshell would end the whole shell. While
// a copy waits for a program, a signal that program (or one of its descendants) sends to the
// shell is left with the copy, as one sent to its `$BASHPID` is; a signal from anyone else is
// the shell's own, default action or trap. Only a non-interactive shell's default and trapped
// dispositions are taken over, and only once a copy has waited for a program. A program that
// signals and exits at once can be reaped before the signal is taken (on a busy machine the
// thread that takes it may not run for a while), so the copy's last program stays in the
// table until the next one ends or the copy does.

namespace {

constexpr int kRoute_Slots = 256;    // programs copies wait for at once, and their last ones
constexpr int kRoute_Max_Depth = 16; // generations between a sender and the copy's program
constexpr int kRouted_Signals[] = {SIGHUP, SIGTERM, SIGUSR1, SIGUSR2, SIGALRM};
// A slot whose program is being started: its id is not known yet, and the program may signal
// before it is (a program that is not in the table then belongs to such a slot).
constexpr int64_t kRoute_Starting = -2;
constexpr int64_t kRoute_Claimed = -1;

struct Route {
    std::atomic<int64_t> pid{0};
    std::atomic<Copy_Signals*> to{nullptr};
    std::atomic<bool> ended{false}; // reaped, kept for a late signal
};
Route g_routes[kRoute_Slots];
std::atomic<int> g_route_readers{0}; // handlers looking in the table now
std::atomic<bool> g_routing{false};
std::atomic<uint8_t> g_route_trapped[kMax_Signal + 1]; // the shell's own trap catches it

bool routed_signal(int sig) {
    for (int s : kRouted_Signals)
        if (s == sig) return true;
    return false;
}

// A program being waited for before one kept after its end (its id may have been given again).
Copy_Signals* route_of(int64_t pid) {
    Copy_Signals* kept = nullptr;
    for (Route& r : g_routes)
        if (r.pid.load() == pid) {
            Copy_Signals* to = r.to.load(std::memory_order_acquire);
            if (!r.ended.load(std::memory_order_acquire)) return to;
            if (!kept) kept = to;
        }
    return kept;
}

// The parent of a process, from /proc (all of it safe in a signal handler); 0 when unknown.
int64_t parent_of(int64_t pid) {
    char path[40] = "/proc/";
    size_t n = 6;
    char digits[24];
    size_t d = 0;
    for (int64_t v = pid; v > 0 && d < sizeof digits; v /= 10) digits[d++] = char('0' + v % 10);
    while (d > 0) path[n++] = digits[--d];
    const char tail[] = "/stat";
    for (char c : tail) path[n++] = c;
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    char buf[512];
    ssize_t got = read(fd, buf, sizeof buf - 1);
    close(fd);
    if (got <= 0) return 0;
    // "pid (name) state ppid ...": the name may hold anything, so the last ')' ends it.
    ssize_t close_at = got - 1;
    while (close_at > 0 && buf[close_at] != ')') --close_at;
    ssize_t i = close_at + 2;
    while (i < got && buf[i] != ' ') ++i; // the state letter
    int64_t ppid = 0;
    for (++i; i < got && buf[i] >= '0' && buf[i] <= '9'; ++i) ppid = ppid * 10 + (buf[i] - '0');
    return ppid;
}

// The copy a sender's signal belongs to: the copy waiting for the sender or an ancestor of
// it, or one still starting its program when the sender's line meets the shell elsewhere.
Copy_Signals* copy_of_sender(int64_t pid) {
    int64_t self = getpid();
    for (int depth = 0; depth < kRoute_Max_Depth && pid > 1 && pid != self; ++depth) {
        if (Copy_Signals* to = route_of(pid)) return to;
        int64_t parent = parent_of(pid);
        if (parent == self) return route_of(kRoute_Starting);
        pid = parent;
    }
    return nullptr;
}

void route_free(Route& r) {
    r.pid.store(kRoute_Claimed);
    r.to.store(nullptr, std::memory_order_release);
    r.ended.store(false, std::memory_order_release);
    r.pid.store(0, std::memory_order_release);
}

void on_routed_signal(int sig, siginfo_t* si, void*) {
    int saved_errno = errno;
    if (si && si->si_pid > 0) {
        g_route_readers.fetch_add(1);
        Copy_Signals* to = copy_of_sender(si->si_pid);
        if (to) to->pending.fetch_or(uint64_t(1) << (sig - 1));
        g_route_readers.fetch_sub(1);
        if (to) {
            errno = saved_errno;
            return;
        }
    }
    if (g_route_trapped[sig].load(std::memory_order_relaxed)) {
        on_trapped_signal(sig);
        errno = saved_errno;
        return;
    }
    // The shell's own default action (the handler runs with the signal unblocked).
    signal(sig, SIG_DFL);
    raise(sig);
    errno = saved_errno;
}

void route_handler_install(int sig, bool trapped) {
    g_route_trapped[sig].store(trapped, std::memory_order_relaxed);
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sigemptyset(&sa.sa_mask);
    sa.sa_sigaction = on_routed_signal;
    sa.sa_flags = SA_SIGINFO | SA_NODEFER;
    sigaction(sig, &sa, nullptr);
}

} // namespace

// A copy that ends takes its kept programs out, and waits for a handler that may have found
// one to be done with it.
void routes_drop(Copy_Signals* to) {
    if (!g_routing.load(std::memory_order_acquire)) return;
    for (Route& r : g_routes)
        if (r.to.load(std::memory_order_acquire) == to) route_free(r);
    while (g_route_readers.load() != 0) sched_yield();
}

bool signal_route_install(int sig, bool trapped) {
    if (!g_routing.load(std::memory_order_acquire) || !routed_signal(sig)) return false;
    route_handler_install(sig, trapped);
    return true;
}

int child_route_begin(Shell& sh) {
    if (!sh.copy.is_copy || sh.interactive) return -1;
    copy_pid(sh);
    static std::once_flag once;
    std::call_once(once, [] {
        g_routing.store(true, std::memory_order_release);
        for (int sig : kRouted_Signals) {
            struct sigaction cur;
            if (sigaction(sig, nullptr, &cur) != 0 || (cur.sa_flags & SA_SIGINFO)) continue;
            if (cur.sa_handler == SIG_DFL) route_handler_install(sig, false);
            else if (cur.sa_handler == on_trapped_signal) route_handler_install(sig, true);
        }
    });
    for (int i = 0; i < kRoute_Slots; ++i) {
        int64_t free_slot = 0;
        if (!g_routes[i].pid.compare_exchange_strong(free_slot, kRoute_Claimed)) continue;
        g_routes[i].to.store(sh.copy.own.get(), std::memory_order_release);
        g_routes[i].pid.store(kRoute_Starting, std::memory_order_release);
        return i;
    }
    return -1;
}

void child_route_started(int slot, int64_t pid) {
    if (slot < 0) return;
    g_routes[slot].pid.store(pid > 0 ? pid : kRoute_Starting, std::memory_order_release);
}

void child_route_end(int slot) {
    if (slot < 0) return;
    // A signal the program sent before it ended may wait in the process's queue for a thread
    // that is not running yet: changing this thread's mask makes it take the signal itself,
    // now, and one that another thread took is awaited, so the copy meets it at once.
    sigset_t routed, old;
    sigemptyset(&routed);
    for (int sig : kRouted_Signals) sigaddset(&routed, sig);
    pthread_sigmask(SIG_BLOCK, &routed, &old);
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    while (g_route_readers.load() != 0) sched_yield();
    Route& done = g_routes[slot];
    Copy_Signals* to = done.to.load(std::memory_order_acquire);
    for (Route& r : g_routes)
        if (&r != &done && r.ended.load(std::memory_order_acquire) &&
            r.to.load(std::memory_order_acquire) == to)
            route_free(r);
    if (done.pid.load(std::memory_order_acquire) > 0)
        done.ended.store(true, std::memory_order_release);
    else route_free(done);
}

bool copy_signal(int64_t id, int sig) {
    std::lock_guard<std::mutex> lock(g_copy_ids_lock);
    auto it = copy_ids().find(id);
    if (it == copy_ids().end()) return false;
    if (sig >= 1 && sig <= kMax_Signal) it->second->pending.fetch_or(uint64_t(1) << (sig - 1));
    return true;
}

void copy_traps_reset(Shell& c) {
    for (int i = 0; i < kTrap_Slots; ++i) {
        if (c.trap.set[i] && !c.trap.text[i].empty()) {
            c.trap.set[i] = false;
            c.trap.text[i] = Str();
        }
    }
}

Shell* task_copy(Shell& sh, Pgroup* group, bool background) {
    Shell* c = shell_clone(sh);
    copy_traps_reset(*c);
    c->copy.in_task = true;
    if (background) c->copy.background = true;
    if (group) c->copy.pgroup = group;
    // The copy runs inside the functions its shell is in: `local` works there, though the
    // outer values it saves are never put back (the copy ends with its task).
    bool in_function = !c->scopes.empty();
    c->scopes.clear();
    if (in_function) c->scopes.emplace_back();
    return c;
}

void task_thread_start(Task* t) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, kTask_Stack_Size);
    int rc = pthread_create(&t->thread, &attr, task_main, t);
    pthread_attr_destroy(&attr);
    if (rc == 0) {
        t->has_thread = true;
        return;
    }
    t->status = 1;
    close_owned_slots(*t->shell);
    task_done_notify(t);
}

int64_t task_finish(Task* t) {
    if (t->has_thread) pthread_join(t->thread, nullptr);
    int64_t st = t->status;
    jobs_orphan(*t->shell);
    shell_free(t->shell);
    delete t;
    return st;
}

// ---- pipelines ----

namespace {

// The last stage runs in the current shell in ksh's rules, and in bash's with shopt lastpipe
// while job control is off; in both only shell code that could change the shell does (a
// program's stage would run the same as a task).
bool last_stage_in_shell(Shell& sh, const Syntax_Node* n) {
    bool lastpipe = bash_rules(sh) && shopt_on(sh, Shopt::Lastpipe) && !sh.opt.monitor;
    if (!ksh_rules(sh) && !lastpipe) return false;
    switch (n->kind) {
    case Node_Kind::Subshell: return false;
    case Node_Kind::Simple: {
        if (n->words.empty()) return true;
        std::string_view w = n->words[0];
        if (!first_word_plain(w)) return false;
        return sh.functions.find(w) || ksh_builtin_find(w) || builtin_find(sh, w).handler ||
               bash_builtin_find(sh, w);
    }
    default: return true;
    }
}

} // namespace

namespace {

struct Hosted_Notice {
    bool on;
    explicit Hosted_Notice(bool use) : on(use) {
        if (on)
            hosted_name_set(
                "kivosh: pipeline can't be paused and keeps running; Ctrl+C stops it.\n");
    }
    ~Hosted_Notice() {
        if (on) hosted_name_release();
    }
};

} // namespace

int64_t run_pipeline(Shell& sh, const Syntax_Node* n) {
    if (sh.copy.depth >= kMax_Copy_Depth) {
        nesting_error(sh, true);
        return sh.status;
    }
    Umask_Keeper keep_umask;
    bool top = sh.copy.pgroup == nullptr;
    Pgroup* group = top ? pgroup_new() : sh.copy.pgroup;
    if (top) {
        group->foreground = !sh.copy.background;
        group->job_control = jc_taken() && !sh.copy.is_copy;
    }
    size_t count = n->children.size();
    bool last_here = last_stage_in_shell(sh, n->children[count - 1]);
    size_t task_stages = last_here ? count - 1 : count;

    // Shell code and in-process commands of the job run in the shell process, which the
    // terminal's Ctrl+Z and Ctrl+C reach while the job is in the foreground.
    Hosted_Notice notice(top && group->job_control);
    std::vector<Task*> tasks;
    tasks.reserve(task_stages);
    int pending_read = -1;
    for (size_t i = 0; i < task_stages; ++i) {
        Shell* c = task_copy(sh, group, false);
        Task* t = new Task();
        t->shell = c;
        t->node = n->children[i];
        t->tree = sh.running_tree;
        if (top) {
            t->group = group;
            std::lock_guard<std::mutex> lock(group->lock);
            ++group->task_count;
        }
        if (pending_read >= 0) {
            c->slots.fd[0] = pending_read + 1;
            c->slots.owned[0] = true;
            pending_read = -1;
        }
        if (i + 1 < count) {
            int p[2];
            if (pipe2(p, O_CLOEXEC) == 0) {
                c->slots.fd[1] = p[1] + 1;
                c->slots.owned[1] = true;
                pending_read = p[0];
            } else {
                shell_error(sh, "cannot make a pipe");
                c->slots.fd[1] = 0;
                c->slots.owned[1] = false;
            }
        }
        tasks.push_back(t);
        task_thread_start(t);
    }

    int64_t last_status = 0;
    bool have_last = false;
    if (last_here) {
        int saved_value = sh.slots.fd[0];
        bool saved_owned = sh.slots.owned[0];
        if (pending_read >= 0) {
            sh.slots.fd[0] = pending_read + 1;
            sh.slots.owned[0] = true;
            pending_read = -1;
        }
        last_status = exec_node(sh, n->children[count - 1]);
        have_last = true;
        if (sh.slots.owned[0] && sh.slots.fd[0] > 0) close(sh.slots.fd[0] - 1);
        sh.slots.fd[0] = saved_value;
        sh.slots.owned[0] = saved_owned;
    } else if (pending_read >= 0) {
        close(pending_read);
    }

    std::vector<int64_t> statuses;
    if (!top) {
        for (Task* t : tasks) statuses.push_back(task_finish(t));
    } else {
        bool stopped = pgroup_wait(group);
        bool group_jc = group->job_control;
        if (group_jc) jc_take_back();
        auto* job = new Pjob();
        job->group = group;
        job->tasks = std::move(tasks);
        job->pipefail = sh.opt.pipefail;
        if (stopped) return job_keep_stopped(sh, job);
        pjob_collect(job, &statuses);
        if (group_jc && !statuses.empty()) interrupt_newline(sh, statuses.back());
    }
    if (have_last) statuses.push_back(last_status);
    int64_t status = statuses.empty() ? 0 : statuses.back();
    if (sh.opt.pipefail && status == 0)
        for (int64_t s : statuses)
            if (s != 0) status = s;
    if (bash_rules(sh)) sh.pipestatus = statuses;
    return status;
}

// ---- background jobs ----

int64_t run_background(Shell& sh, const Syntax_Node* node, int in_fd, int out_fd) {
    if (sh.copy.depth >= kMax_Copy_Depth) {
        nesting_error(sh, true);
        return 0;
    }
    jobs_reap_finished(sh);
    Shell* c = task_copy(sh, nullptr, true);
    if (in_fd >= 0) {
        c->slots.fd[0] = in_fd + 1;
        c->slots.owned[0] = true;
    }
    if (out_fd >= 0) {
        c->slots.fd[1] = out_fd + 1;
        c->slots.owned[1] = true;
    }
    if (!c->dir.cwd.open) {
        int fd = open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (fd >= 0) {
            c->dir.cwd.open = true;
            c->dir.cwd.fd = fd;
            c->dir.cwd.path = std::string(sh.dir.pwd.view());
        }
    }
    Pgroup* group = pgroup_new();
    group->task_count = 1;
    group->job_control = jc_taken() && !sh.copy.is_copy;
    c->copy.pgroup = group;
    for (int k = 0; k < kSlot_Table; ++k) {
        if (c->slots.fd[k] > 0 && !c->slots.owned[k]) {
            int fd = fcntl(c->slots.fd[k] - 1, F_DUPFD_CLOEXEC, 10);
            c->slots.fd[k] = fd >= 0 ? fd + 1 : 0;
            c->slots.owned[k] = fd >= 0;
        }
    }
    if (!sh.opt.monitor && in_fd < 0) {
        int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (fd >= 0) slot_store(*c, 0, fd);
        else slot_close(*c, 0);
    }

    // How long to wait for the job's first process id.
    int wait_ms = 30;
    const Syntax_Node* first = first_command(node);
    if (first && first->kind == Node_Kind::Simple) {
        if (first->words.empty()) {
            wait_ms = 0;
        } else {
            std::string_view w = first->words[0];
            bool plain = first_word_plain(w) && w.find_first_of("*?[~{(") == std::string_view::npos;
            if (plain) {
                if (w == "command" || w == "exec") wait_ms = 500;
                else if (builtin_find(sh, w).handler || bash_builtin_find(sh, w) ||
                         sh.functions.find(w) || tool_command_lookup(sh, w))
                    wait_ms = 0;
                else wait_ms = 500;
            }
        }
    }

    Task* t = new Task();
    t->shell = c;
    t->node = node;
    t->tree = sh.running_tree;
    t->group = group;
    task_thread_start(t);
    if (wait_ms > 0) {
        std::unique_lock<std::mutex> lock(group->lock);
        group->wake.wait_for(lock, std::chrono::milliseconds(wait_ms), [&] {
            return group->first_pid != 0 || group->tasks_done >= group->task_count;
        });
    }
    int64_t id;
    int32_t pgid;
    {
        std::lock_guard<std::mutex> lock(group->lock);
        id = group->first_pid;
        pgid = group->pgid;
    }
    if (id == 0) id = ++g_job_counter;
    Shell_Job job;
    job.pids.push_back(id);
    job.pgid = pgid;
    job.text = Str(node_text(node));
    auto* pj = new Pjob();
    pj->group = group;
    pj->tasks.push_back(t);
    pj->pipefail = sh.opt.pipefail;
    job.pjob = pj;
    sh.jobs.push_back(std::move(job));
    // A job started at the terminal says its number and id on the terminal itself.
    if (jc_taken() && !sh.copy.is_copy)
        (void)base::write_all(1,
                              "[" + int_text(int64_t(sh.jobs.size())) + "] " + int_text(id) + "\n");
    return id;
}

namespace {

// Jobs of copies that ended while the jobs still ran (`( cmd & )`): kept here until their
// threads have finished, then joined and freed.
std::mutex g_orphan_lock;
std::vector<Pjob*> g_orphans;

} // namespace

void jobs_orphan(Shell& sh) {
    for (Shell_Job& j : sh.jobs) {
        if (!j.pjob) continue;
        std::lock_guard<std::mutex> lock(g_orphan_lock);
        g_orphans.push_back(j.pjob);
        j.pjob = nullptr;
    }
    sh.jobs.clear();
}

void orphans_reap(bool wait) {
    std::vector<Pjob*> all;
    {
        std::lock_guard<std::mutex> lock(g_orphan_lock);
        all.swap(g_orphans);
    }
    std::vector<Pjob*> keep;
    for (Pjob* p : all) {
        if (wait) pgroup_wait(p->group);
        if (wait || tasks_idle(p)) pjob_collect(p, nullptr);
        else keep.push_back(p);
    }
    if (keep.empty()) return;
    std::lock_guard<std::mutex> lock(g_orphan_lock);
    g_orphans.insert(g_orphans.end(), keep.begin(), keep.end());
}

void jobs_reap_finished(Shell& sh) {
    orphans_reap(false);
    for (Shell_Job& j : sh.jobs) {
        if (!j.pjob || !tasks_idle(j.pjob)) continue;
        j.status = pjob_collect(j.pjob, nullptr);
        j.pjob = nullptr;
    }
}

int64_t job_wait(Shell& sh, Shell_Job& j, bool interruptible) {
    if (!j.pjob) return proc_job_wait(j);
    Pgroup* g = j.pjob->group;
    if (interruptible) {
        std::unique_lock<std::mutex> lock(g->lock);
        while (g->tasks_done < g->task_count) {
            if (int64_t sig = trapped_signal_pending()) return kStatus_Signal_Base + sig;
            // A signal handler cannot wake the group, so look at the caught flags now and then.
            g->wake.wait_for(lock, std::chrono::milliseconds(kTrap_Poll_Ms));
        }
    } else {
        pgroup_wait(g);
    }
    j.status = pjob_collect(j.pjob, nullptr);
    j.pjob = nullptr;
    return j.status;
}

int64_t job_find(const Shell& sh, std::string_view spec) {
    int64_t count = int64_t(sh.jobs.size());
    if (count == 0) return -1;
    if (spec.empty() || spec == "%" || spec == "%%" || spec == "%+") return count - 1;
    if (spec == "%-") return count >= 2 ? count - 2 : 0;
    if (spec[0] == '%') spec.remove_prefix(1);
    int64_t n = 0;
    if (parse_int_in_range(spec, &n)) return n >= 1 && n <= count ? n - 1 : -1;
    for (int64_t i = 0; i < count; ++i)
        if (sh.jobs[size_t(i)].text.view().starts_with(spec)) return i;
    return -1;
}

// Whether a signal's default action ends a process (the others stop, continue or do nothing).
bool signal_terminates(int sig) {
    switch (sig) {
    case 0:
    case SIGCHLD:
    case SIGCONT:
    case SIGSTOP:
    case SIGTSTP:
    case SIGTTIN:
    case SIGTTOU:
    case SIGURG:
    case SIGWINCH: return false;
    default: return true;
    }
}

namespace {} // namespace

bool job_signal(Shell& sh, Shell_Job& j, int sig) {
    if (!j.pjob) return proc_job_signal(j, sig);
    Pgroup* g = j.pjob->group;
    const bool trapped =
        sig >= 1 && sig <= kMax_Signal && (g->trapped.load() & (uint64_t(1) << (sig - 1)));
    // A job started without job control ignores SIGINT and SIGQUIT, as its programs do; so
    // does one whose shell ignores the signal.
    const bool ignored = (!sh.opt.monitor && (sig == SIGINT || sig == SIGQUIT)) ||
                         (sig <= kMax_Signal && sh.trap.set[sig] && sh.trap.text[sig].empty());
    std::vector<pid_t> pids;
    bool stopped;
    {
        // The job is marked killed under the lock its programs start under: a program on its
        // way either is among the members signalled here or sees the mark and does not start.
        std::lock_guard<std::mutex> lock(g->lock);
        for (const Pgroup::Member& m : g->members) pids.push_back(m.pid);
        if (g->tasks_done >= g->task_count && pids.empty()) return false;
        stopped = g->stopped > 0;
        if (!trapped && signal_terminates(sig) && !ignored)
            g->cancel_signal.store(sig, std::memory_order_relaxed);
    }
    if (trapped) {
        g->pending.fetch_or(uint64_t(1) << (sig - 1));
        return true;
    }
    for (pid_t pid : pids) kill(pid, sig);
    // A stopped job cannot act on a signal that should end it until it runs again.
    if (stopped && signal_terminates(sig) && sig != SIGKILL) {
        pgroup_continue(g, false);
        j.stopped = false;
    }
    return true;
}

// ---- command substitution ----

namespace {

// Built-ins whose whole effect on the world is what they write to slot 1 (and to slot 2).
bool writes_only(std::string_view word) {
    static constexpr std::string_view kNames_source[] = {"echo", "printf", "pwd",  ":",
                                                         "true", "false",  "test", "["};
    static constexpr auto kNames = base::text_rows<kNames_source, base::whole_row>();
    for (std::string_view n : kNames)
        if (word == n) return true;
    return false;
}

// bash runs a command substitution without `set -e` unless inherit_errexit asks for it;
// dash, ksh93 and the POSIX rules keep it.
void subst_errexit(Shell& c) {
    if (bash_rules(c) && !ksh_rules(c) && !shopt_on(c, Shopt::Inherit_Errexit))
        c.opt.errexit = false;
}

// A substitution of one such built-in (`$(echo ...)`, `$(printf ...)`) needs no thread and no
// pipe: it runs on this thread, on a copy whose slot 1 writes into the result. False (nothing
// done) when the text is anything else: a function, a program, redirections, more commands.
bool subst_on_this_thread(Shell& sh, std::string_view text, std::string* out) {
    if (sh.opt.noexec || sh.opt.verbose) return false;
    Cache_Entry entry;
    if (!task_parse(sh, text, &entry) || entry.nodes.size() != 1) return false;
    const Syntax_Node* n = entry.nodes[0];
    // The line's list of one command, not in the background.
    while (n->kind == Node_Kind::List || n->kind == Node_Kind::And_Or ||
           n->kind == Node_Kind::Pipeline) {
        if (n->children.size() != 1 || n->negated || n->coprocess ||
            (!n->background.empty() && n->background[0]))
            return false;
        n = n->children[0];
    }
    if (n->kind != Node_Kind::Simple || n->coprocess || n->words.empty() || !n->redirs.empty())
        return false;
    std::string_view first = n->words[0];
    if (!writes_only(first) || sh.functions.find(first)) return false;
    Shell* c = task_copy(sh, nullptr, false);
    subst_errexit(*c);
    c->slots.capture = out;
    Shell* outer = current_shell();
    current_shell() = c;
    c->running_tree = entry.tree;
    int64_t st;
    try {
        st = exec_node(*c, n);
    } catch (const std::bad_alloc&) {
        out_of_memory(*c);
        st = c->status;
    }
    if (c->flow.ctl != Ctl_Exit) c->status = st;
    sh.status = shell_end_status(*c);
    current_shell() = outer;
    shell_free(c);
    return true;
}

} // namespace

void subst_drop_nuls(Shell& sh, std::string& out) {
    size_t at = out.find('\0');
    if (at == std::string::npos) return;
    out.erase(std::remove(out.begin() + std::ptrdiff_t(at), out.end(), '\0'), out.end());
    if (bash_rules(sh) && !ksh_rules(sh))
        shell_error(sh, "warning: command substitution: ignored null byte in input");
}

std::string command_subst(Shell& sh, std::string_view text) {
    std::string out;
    if (sh.copy.depth >= kMax_Copy_Depth) {
        nesting_error(sh, true);
        return out;
    }
    ++sh.dyn.subst_count;
    if (subst_on_this_thread(sh, text, &out)) {
        subst_drop_nuls(sh, out);
        while (!out.empty() && out.back() == '\n') out.pop_back();
        return out;
    }
    Umask_Keeper keep_umask;
    int p[2];
    if (pipe2(p, O_CLOEXEC) != 0) return out;
    Shell* c = task_copy(sh, nullptr, false);
    subst_errexit(*c);
    c->slots.fd[1] = p[1] + 1;
    c->slots.owned[1] = true;
    Task* t = new Task();
    t->shell = c;
    t->text.assign(text);
    task_thread_start(t);
    out.reserve(256);
    char chunk[8192];
    for (;;) {
        ssize_t r = read(p[0], chunk, sizeof chunk);
        if (r > 0) {
            out.append(chunk, size_t(r));
            continue;
        }
        if (r < 0 && errno == EINTR) continue;
        break;
    }
    close(p[0]);
    bool runaway = t->runaway;
    sh.status = task_finish(t);
    // A recursion that went too deep unwinds every level, not only the innermost one.
    if (runaway) nesting_error(sh, false);
    subst_drop_nuls(sh, out);
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

} // namespace kivosh
