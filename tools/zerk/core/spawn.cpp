// Spawned commands and their handles: spawn_start, the worker thread, the run's registry (held
// by its machines, Vm::spawns), alive, output, expect, wait and kill, and spawn_stop_all at the
// end of a run. Entry points in spawn.h, sys.h and handlers.h; covered by
// tools/zerk/core/test/run_test.cpp.
#include "tools/zerk/core/spawn.h"

#include <ctime>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <vector>

#include "tools/zerk/core/builtins.h"
#include "tools/zerk/core/handlers.h"
#include "tools/zerk/core/heap.h"
#include "tools/zerk/core/regex.h"
#include "tools/zerk/core/sys.h"
#include "tools/zerk/core/write.h"

namespace zerk_core {

namespace {

// spawn_start waits this long at most for the first program's pid.
constexpr double k_pid_wait = 5.0;
constexpr int64_t k_pid_poll_ns = 1'000'000;
// wait and kill look whether the command ended this often.
constexpr int64_t k_join_poll_ns = 2'000'000;
// expect looks at the output this often.
constexpr int64_t k_expect_poll_ns = 5'000'000;
// Used when expect gets no third argument, or gets nil for it.
constexpr double k_expect_default = 30.0;
// spawn_stop_all waits at most this long for each command.
constexpr double k_stop_wait = 10.0;
// expect's failures end with at most this many lines of what the command printed.
constexpr int k_tail_lines = 10;

// The count goes into the nanoseconds field alone, so it must stay below one second. A signal can
// end the sleep early, which does no harm because each caller loops and tests its condition again.
void nap(int64_t ns) {
    timespec ts{0, static_cast<long>(ns)};
    nanosleep(&ts, nullptr);
}

// The order matters: the result is complete before done is stored, so a thread that has seen done
// as true can read rec->result without a lock.
void* spawn_worker(void* arg) {
    Spawn_Rec* rec = static_cast<Spawn_Rec*>(arg);
    run_command(rec->spec, rec->result);
    rec->done.store(true);
    g_spawn_running.fetch_sub(1);
    return nullptr;
}

// Turns a handle into its record. The handle is a map whose "$spawn" entry is an index into the
// registry. The pointer stays good after the lock is released, because the vector holds owning
// pointers and its growth moves those, not the records. On null the error is already set.
Spawn_Rec* spawn_of(Vm* vm, const char* name, Value h) {
    if (is_map(h)) {
        Value key = text_new(vm, "$spawn");
        if (Map_Entry* e = map_find(as_map(h), key); e && is_int(e->val) && vm->spawns) {
            int64_t i = int_of(e->val);
            Spawn_Registry& reg = *vm->spawns;
            std::lock_guard<std::mutex> hold(reg.lock);
            // The index comes out of a map value, so both ends are checked before the cast; -1
            // would otherwise become a huge size_t.
            if (i >= 0 && i < static_cast<int64_t>(reg.recs.size()))
                return reg.recs[static_cast<size_t>(i)].get();
        }
    }
    set_err(vm, "%s needs what spawn $ ... gave, not %s", {name, a_type(h)});
    return nullptr;
}

// Returns a copy, so callers can search it without holding output_lock. With "a" in out and "b" in
// err the text is "a\nb"; if one is empty, the other comes back alone.
std::string printed(Spawn_Rec* rec) {
    std::lock_guard<std::mutex> hold(rec->output_lock);
    const std::string& out = rec->result.out;
    const std::string& err = rec->result.err;
    if (!out.empty() && !err.empty()) return out + "\n" + err;
    return out.empty() ? err : out;
}

// A thread may be joined only once, and wait, kill, expect and stop_all can all reach the same
// record, so joined remembers it.
void join_thread(Spawn_Rec* rec) {
    if (rec->joined) return;
    pthread_join(rec->thread, nullptr);
    rec->joined = true;
}

// Waits for the command to end; seconds below 0 wait without a limit.
bool spawn_join(Spawn_Rec* rec, double seconds) {
    double start = monotonic_seconds();
    while (!rec->done.load()) {
        // With 0 seconds this gives up at the first look if the command still runs. The thread is
        // then left unjoined, so a later call can wait for it again.
        if (seconds >= 0 && monotonic_seconds() - start >= seconds) return false;
        nap(k_join_poll_ns);
    }
    // The worker has little left to do once done is set, so this join is short.
    join_thread(rec);
    return true;
}

// Call it only once spawn_join has returned true: it reads the result without a lock.
Value spawn_result(Vm* vm, Spawn_Rec* rec) {
    const Cmd_Result& r = rec->result;
    // Exit code 0 is not enough: a command that hit its time limit or was killed is not ok,
    // whatever its code.
    bool ok = r.code == 0 && !r.timed_out && !r.interrupted && !r.killed && r.start_error.empty();
    Map_Obj* m = map_new(vm);
    map_set_text_key(vm, m, "ok", ok ? k_true : k_false);
    map_set_text_key(vm, m, "code", make_int(vm, r.code));
    map_set_text_key(vm, m, "out", text_new(vm, r.out));
    map_set_text_key(vm, m, "err", text_new(vm, r.start_error.empty() ? r.err : r.start_error));
    map_set_text_key(vm, m, "timed_out", r.timed_out ? k_true : k_false);
    map_set_text_key(vm, m, "killed", r.killed ? k_true : k_false);
    map_set_text_key(vm, m, "why",
                     text_new(vm, r.killed ? "ended by kill()" : signal_why(r.signal)));
    map_set_text_key(vm, m, "cmd", text_new(vm, rec->cmd));
    return obj_value(m);
}

std::string output_tail(std::string s) {
    while (!s.empty() &&
           (s.back() == ' ' || s.back() == '\n' || s.back() == '\t' || s.back() == '\r'))
        s.pop_back();
    int found = 0;
    for (size_t i = s.size(); i-- > 0;)
        if (s[i] == '\n' && ++found == k_tail_lines) return s.substr(i + 1);
    return s;
}

// Whole numbers lose their fraction: 30.0 gives 30, while 2.5 goes through write_float.
std::string seconds_text(double s) {
    std::string out;
    if (s == static_cast<double>(static_cast<int64_t>(s))) write_int(out, static_cast<int64_t>(s));
    else write_float(out, s);
    return out;
}

// Reads the optional argument at index at. A missing one and nil both give dflt; false means the
// argument was no number.
bool seconds_of(Vm* vm, const char* name, Value* args, int n, int at, double dflt, double* out) {
    *out = dflt;
    if (n <= at || args[at] == k_nil) return true;
    if (!need_number(vm, name, args[at])) return false;
    *out = is_float(args[at]) ? as_float(args[at]) : static_cast<double>(int_of(args[at]));
    return true;
}

} // namespace

// Gives back a handle even if the command could not be started; that failure shows in the result
// wait returns.
Value spawn_start(Vm* vm, const Cmd_Spec& spec, const std::string& cmd) {
    auto owned = std::make_unique<Spawn_Rec>();
    Spawn_Rec* rec = owned.get();
    rec->spec = spec;
    rec->spec.capture = true; // never shown
    if (!rec->spec.has_stdin) {
        // Its standard input is an empty pipe: it reads end of file at once, and its pipeline
        // gets a process group of its own that kill and the time limit reach.
        rec->spec.stdin_text.clear();
        rec->spec.has_stdin = true;
    }
    // run_command is handed only the spec and the result, so this pointer is its way back to the
    // record.
    rec->spec.spawn = rec;
    rec->cmd = cmd;
    int64_t index;
    {
        if (!vm->spawns) vm->spawns = spawn_registry_new();
        Spawn_Registry& reg = *vm->spawns;
        std::lock_guard<std::mutex> hold(reg.lock);
        // The index is taken and the record added under one lock, so two spawns can't get the same
        // number.
        index = static_cast<int64_t>(reg.recs.size());
        reg.recs.push_back(std::move(owned));
    }
    // Counted before the thread exists, since a quick worker could otherwise lower the count
    // first.
    g_spawn_running.fetch_add(1);
    if (pthread_create(&rec->thread, nullptr, spawn_worker, rec) != 0) {
        // No thread was created, so there is nothing to join; done lets wait and the loop below
        // finish at once.
        rec->joined = true;
        rec->result.start_error = "could not start " + rec->spec.stages[0].args[0];
        rec->result.code = 126;
        rec->done.store(true);
        g_spawn_running.fetch_sub(1);
    }
    double start = monotonic_seconds();
    while (rec->pid.load() == 0 && !rec->done.load() && monotonic_seconds() - start < k_pid_wait)
        nap(k_pid_poll_ns);
    Map_Obj* m = map_new(vm);
    map_set_text_key(vm, m, "$spawn", make_int(vm, index));
    // Still 0 if the command ended or the wait ran out before a pid was stored.
    map_set_text_key(vm, m, "pid", make_int(vm, rec->pid.load()));
    map_set_text_key(vm, m, "cmd", text_new(vm, cmd));
    return obj_value(m);
}

namespace {

void stop_all(Spawn_Registry& reg) {
    // The pointers are copied so that the lock is not held through the waits below.
    std::vector<Spawn_Rec*> all;
    {
        std::lock_guard<std::mutex> hold(reg.lock);
        for (auto& r : reg.recs) all.push_back(r.get());
    }
    // Every command is asked to stop before the first wait, so they wind down side by side.
    for (Spawn_Rec* r : all)
        if (!r->done.load()) r->kill_requested.store(true);
    for (Spawn_Rec* r : all) spawn_join(r, k_stop_wait);
}

} // namespace

// The body runs before the members are destroyed, so the records still exist while it waits.
// Commands already joined cost nothing here.
Spawn_Registry::~Spawn_Registry() { stop_all(*this); }

std::shared_ptr<Spawn_Registry> spawn_registry_new() { return std::make_shared<Spawn_Registry>(); }

void spawn_stop_all(Vm* vm) {
    if (vm->spawns) stop_all(*vm->spawns);
}

Value b_alive(Vm* vm, Value* args, int n) {
    if (!check_count(vm, "alive", n, 1, 1)) return k_nil;
    Spawn_Rec* rec = spawn_of(vm, "alive", args[0]);
    if (!rec) return k_nil;
    return rec->done.load() ? k_false : k_true;
}

Value b_output(Vm* vm, Value* args, int n) {
    if (!check_count(vm, "output", n, 1, 1)) return k_nil;
    Spawn_Rec* rec = spawn_of(vm, "output", args[0]);
    if (!rec) return k_nil;
    return text_new(vm, printed(rec));
}

Value b_wait(Vm* vm, Value* args, int n) {
    if (!check_count(vm, "wait", n, 1, 2)) return k_nil;
    Spawn_Rec* rec = spawn_of(vm, "wait", args[0]);
    double secs;
    // The default of -1 means no limit.
    if (!rec || !seconds_of(vm, "wait", args, n, 1, -1, &secs)) return k_nil;
    if (!flush_output(vm)) return k_nil;
    // Running out of time does not stop the command; the script can wait again or kill it.
    if (!spawn_join(rec, secs)) {
        set_err(vm, "still running after %ss: %s", {seconds_text(secs), rec->cmd});
        return k_nil;
    }
    return spawn_result(vm, rec);
}

Value b_kill(Vm* vm, Value* args, int n) {
    if (!check_count(vm, "kill", n, 1, 1)) return k_nil;
    Spawn_Rec* rec = spawn_of(vm, "kill", args[0]);
    if (!rec) return k_nil;
    // A command that has already ended is not marked, and its result is returned as it stands.
    if (!rec->done.load()) rec->kill_requested.store(true);
    spawn_join(rec, -1);
    return spawn_result(vm, rec);
}

// Returns a list for the first line that matches: the whole match, then each group. Every call
// scans from the start of the output, so the same pattern can find the same line again.
Value b_expect(Vm* vm, Value* args, int n) {
    if (!check_count(vm, "expect", n, 2, 3)) return k_nil;
    Spawn_Rec* rec = spawn_of(vm, "expect", args[0]);
    if (!rec) return k_nil;
    if (!need_text(vm, "expect", args[1])) return k_nil;
    double secs;
    if (!seconds_of(vm, "expect", args, n, 2, k_expect_default, &secs)) return k_nil;
    Compiled_Pattern p;
    if (!re_compile(vm, "expect", text_view(args[1]), "", &p)) return k_nil;
    // A start and an end for the whole match and for each group: two groups need 6 slots.
    std::vector<int64_t> slots(static_cast<size_t>(2 * (p.groups + 1)));
    if (!flush_output(vm)) return k_nil;
    double start = monotonic_seconds();
    size_t scan = 0;
    for (;;) {
        // Read before the copy is taken. The other way round, text printed between the two steps
        // would be missed and the command reported as ended without it.
        bool done = rec->done.load();
        std::string copy = printed(rec);
        while (scan < copy.size()) {
            size_t nl = copy.find('\n', scan);
            std::string_view line(copy.data() + scan,
                                  (nl == std::string::npos ? copy.size() : nl) - scan);
            bool found = false;
            vm->message.clear();
            if (!re_search(vm, "expect", p, line, 0, slots.data(), &found)) {
                set_err(vm, "expect: the pattern %q is too costly for this text; make it plainer",
                        {text_view(args[1])});
                return k_nil;
            }
            if (found) {
                List_Obj* l = list_new(vm, p.groups + 1);
                for (int64_t k = 0; k <= p.groups; ++k) {
                    // A group that took no part in the match gives nil, while one that matched
                    // nothing, such as 3 to 3, gives empty text.
                    int64_t s = slots[2 * k], e = slots[2 * k + 1];
                    list_append(vm, l,
                                s >= 0 && e >= s
                                    ? text_new(vm, line.data() + s, static_cast<size_t>(e - s))
                                    : k_nil);
                }
                return obj_value(l);
            }
            if (nl == std::string::npos) break; // an unfinished line: looked at again
            // Finished lines are not searched again: after "ready\nli" scan is 6, and only "li" is
            // looked at next time, with whatever has joined it.
            scan = nl + 1;
        }
        if (done) {
            join_thread(rec);
            set_err(vm, "expect: %s ended with code %d without printing %s; its last lines:\n%s",
                    {rec->cmd, rec->result.code, text_view(args[1]), output_tail(copy)});
            return k_nil;
        }
        // Tested after the scan, so even a limit of 0 looks at the output once.
        if (monotonic_seconds() - start >= secs) {
            set_err(vm, "expect: %s printed no %s in %ss; its last lines:\n%s",
                    {rec->cmd, text_view(args[1]), seconds_text(secs), output_tail(copy)});
            return k_nil;
        }
        if (g_interrupted.load(std::memory_order_relaxed) && check_interrupt(vm)) return k_nil;
        nap(k_expect_poll_ns);
        // Asked again after the sleep, so an interrupt that came during it is handled before
        // another scan.
        if (g_interrupted.load(std::memory_order_relaxed) && check_interrupt(vm)) return k_nil;
    }
}

} // namespace zerk_core
