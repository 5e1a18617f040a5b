// Serve workers: srv.serve(f) and srv.serve_http(handle) run the handler on worker threads, each
// with a whole machine of its own sharing the script's compiled program, until the count is
// used up, the listener fails or a handler asks the program to exit. Entry points b_serve and
// b_serve_http (handlers.h); covered by tools/zerk/test/http_test.cpp.
#include <pthread.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "tools/zerk/core/builtins.h"
#include "tools/zerk/core/handlers.h"
#include "tools/zerk/core/heap.h"
#include "tools/zerk/core/http.h"
#include "tools/zerk/core/net.h"
#include "tools/zerk/core/par.h"
#include "tools/zerk/core/sys.h"
#include "tools/zerk/core/write.h"

namespace zerk_core {

namespace {

// A serve run takes 1 to this many workers.
constexpr int64_t k_max_serve_workers = 256;
constexpr int64_t k_default_serve_workers = 8;
// A waiting worker looks at the stop flag this often (seconds).
constexpr double k_accept_turn = 0.05;

struct Serve_State {
    Vm* parent = nullptr;
    Net_Listener* listener = nullptr;
    Value handler = k_nil;
    int64_t count = -1;
    std::atomic<int64_t> counter{0};
    std::atomic<bool> stop{false};
    std::vector<Vm*> workers;
    std::mutex reason_lock;
    std::string reason;
    bool http = false;
};

struct Worker_Arg {
    Serve_State* state;
    size_t index;
};

void serve_stop(Serve_State& s, const std::string& reason) {
    {
        std::lock_guard<std::mutex> hold(s.reason_lock);
        if (s.reason.empty()) s.reason = reason;
    }
    s.stop.exchange(true);
}

void* serve_worker_main(void* p) {
    auto* arg = static_cast<Worker_Arg*>(p);
    Serve_State& s = *arg->state;
    Vm* m = s.workers[arg->index];
    // Ctrl+C or TERM ends the run too; the script then stops with the interrupt's code.
    while (!s.stop.load() && !g_interrupted.load(std::memory_order_relaxed)) {
        Accepted a = accept_within(s.listener, &s.stop, k_accept_turn);
        if (!a.ok) {
            serve_stop(s, "the listener failed");
            break;
        }
        if (!a.error.empty()) {
            error_line("serve: " + a.error);
            continue;
        }
        if (!a.conn) continue;
        if (!s.http) {
            int64_t before = s.counter.fetch_add(1);
            if (s.count >= 0 && before >= s.count) {
                close_conn(a.conn);
                s.stop.exchange(true);
                break;
            }
            if (s.count >= 0 && before == s.count - 1) s.stop.exchange(true);
        }
        Value handle = conn_value(m, a.conn, a.peer);
        m->kept.push_back(handle);
        bool ok;
        if (s.http) {
            ok = http_conn(m, a.conn, s.handler, &s.counter, s.count, &s.stop, a.peer);
        } else {
            Value out;
            ok = call_value(m, m->regs, s.handler, &handle, 1, &out);
        }
        m->kept.pop_back();
        if (m->exiting) {
            m->exiting = false;
            m->message.clear();
            serve_stop(s, "exit can't be used inside a serve handler: return, or fail");
        } else if (!ok) {
            (void)flush_output(m);
            if (!m->message.empty()) error_line("serve: a connection failed: " + m->message);
            m->message.clear();
            m->err_value = k_nil;
            m->trace.clear();
        }
        close_conn(a.conn);
        (void)flush_output(m);
    }
    (void)flush_output(m);
    return nullptr;
}

Value serve_run(Vm* vm, Value* args, int n, const char* name, bool http) {
    if (!check_count(vm, name, n, 2, 4)) return k_nil;
    Net_Listener* l = listener_of(vm, name, args[0]);
    if (!l) return k_nil;
    if (!is_function(args[1])) {
        set_err(vm, "%s needs a function to give each %s to, not %s",
                {name, http ? "request" : "connection", a_type(args[1])});
        return k_nil;
    }
    int64_t workers = k_default_serve_workers;
    if (n >= 3 && args[2] != k_nil) {
        if (!need_whole(vm, name, args[2])) return k_nil;
        workers = int_of(args[2]);
        if (workers < 1 || workers > k_max_serve_workers) {
            set_err(vm, "%s's workers are 1 to 256, not %d", {name, workers});
            return k_nil;
        }
    }
    int64_t count = -1;
    if (n >= 4 && args[3] != k_nil) {
        if (!need_whole(vm, name, args[3])) return k_nil;
        count = int_of(args[3]) < 0 ? -1 : int_of(args[3]);
    }
    if (vm->owner != 0) {
        set_err(vm, "%s can't be used inside par or serve", {name});
        return k_nil;
    }
    if (!flush_output(vm)) return k_nil;
    Serve_State s;
    s.parent = vm;
    s.listener = l;
    s.handler = args[1];
    s.count = count;
    s.http = http;
    g_worker_groups.fetch_add(1);
    std::vector<Worker_Arg> args_of(static_cast<size_t>(workers));
    s.workers.reserve(size_t(workers)); // running workers read it while later ones are added
    std::vector<pthread_t> threads;
    for (int64_t i = 0; i < workers; ++i) {
        Vm* w = new_worker_vm(vm, i + 1);
        if (!w) {
            serve_stop(s, "the system refused the memory of a worker");
            break;
        }
        s.workers.push_back(w);
        args_of[size_t(i)] = {&s, size_t(i)};
        pthread_t t;
        if (pthread_create(&t, nullptr, serve_worker_main, &args_of[size_t(i)]) != 0) {
            serve_stop(s, "the system refused a worker thread");
            break;
        }
        threads.push_back(t);
    }
    for (pthread_t t : threads) pthread_join(t, nullptr);
    g_worker_groups.fetch_sub(1);
    for (Vm* w : s.workers) worker_vm_destroy(w);
    if (check_interrupt(vm)) return k_nil;
    if (!s.reason.empty()) {
        set_err(vm, "serve: %s", {s.reason});
        return k_nil;
    }
    return make_int(vm, count);
}

} // namespace

Value b_serve(Vm* vm, Value* args, int n) { return serve_run(vm, args, n, "serve", false); }

Value b_serve_http(Vm* vm, Value* args, int n) {
    return serve_run(vm, args, n, "serve_http", true);
}

} // namespace zerk_core
