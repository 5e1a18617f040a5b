// par and the worker machines under it: making and tearing down a worker, the worker loop, and
// the deep copy of results into the script's heap. Entry points in par.h and handlers.h;
// covered by tools/zerk/core/test/par_test.cpp.
#include "tools/zerk/core/par.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <pthread.h>
#include <sched.h>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/cpu.h"
#include "tools/zerk/core/builtins.h"
#include "tools/zerk/core/handlers.h"
#include "tools/zerk/core/heap.h"
#include "tools/zerk/core/regex.h"
#include "tools/zerk/core/spawn.h"
#include "tools/zerk/core/sys.h"
#include "tools/zerk/core/write.h"

namespace zerk_core {

// b_par raises this before its first thread starts and lowers it after the last is joined, so it
// is above zero while any par worker runs. Lists run in order don't touch it.
std::atomic<int64_t> g_worker_groups{0};

namespace {

using Copy_Memo = std::unordered_map<const Obj*, Value>;

// The first failure of a par call: its item, message and where it happened in the worker.
struct Failure {
    // -1 until an item fails; b_par tests this to tell whether there was a failure.
    int64_t item = -1;
    std::string message;
    uint32_t line = 0;
    std::vector<std::pair<int64_t, int32_t>> trace; // function index and packed line
};

// Lives on b_par's stack, which joins every started thread before leaving, so the workers'
// pointers to it hold. The lock guards the failure alone; results has its full size before the
// first thread starts, and each worker writes only the slots of items it took.
struct Shared {
    Vm* script;
    List_Obj* list;
    Value f;
    std::atomic<int64_t> next{0};
    std::atomic<bool> stop{false};
    std::vector<Value> results;
    std::mutex lock;
    Failure failure;
};

// started tells b_par which threads to join. A machine may exist without a thread, when
// pthread_create failed, and is still destroyed.
struct Worker {
    Shared* shared = nullptr;
    Vm* vm = nullptr;
    pthread_t thread{};
    bool started = false;
};

// The index of the worker's function record that a trace frame names.
int64_t function_index(const Vm* vm, std::string_view name) {
    // Compares the address of the characters, not the text, so two functions of the same name are
    // told apart. A frame whose name isn't one of this machine's records gives -1.
    for (const Proto* p : vm->functions)
        if (p->name.data() == name.data()) return p->index;
    return -1;
}

// Keeps the lowest failing item whatever order they fail in: if 7 is stored and 3 fails, 3
// replaces it; if 3 is stored, 7 is ignored. The trace is kept as function indexes because the
// names belong to the worker's machine, which is destroyed before the script sees the error.
void record_failure(Shared& s, Vm* vm, int64_t item) {
    std::lock_guard<std::mutex> hold(s.lock);
    if (s.failure.item >= 0 && s.failure.item < item) return;
    s.failure.item = item;
    s.failure.message = vm->message;
    s.failure.line = vm->err_line;
    s.failure.trace.clear();
    for (const Trace_Frame& t : vm->trace)
        s.failure.trace.push_back({function_index(vm, t.fn), t.line});
}

// Each worker takes the next untaken item when it finishes one, so a slow item holds up only its
// own worker. An item already begun runs to its end even after another has failed.
void* par_worker_main(void* arg) {
    Worker* w = static_cast<Worker*>(arg);
    Shared& s = *w->shared;
    Vm* vm = w->vm;
    // No new item after a failure, nor after Ctrl+C: the script acts on that once par is done.
    while (!s.stop.load(std::memory_order_relaxed) &&
           !g_interrupted.load(std::memory_order_relaxed)) {
        // Hands each index to one worker. The counter may pass the list's length, as each worker
        // can take one index too many before it stops.
        int64_t i = s.next.fetch_add(1, std::memory_order_relaxed);
        if (i >= s.list->len) break;
        // The item is the script's own value, not a copy; so is the function called on it.
        Value item = s.list->items[i];
        Value out;
        bool ok = call_value(vm, vm->regs, s.f, &item, 1, &out);
        // An exit counts as a failure whatever call_value returned, and the flag is cleared so the
        // worker's machine doesn't stay in its exiting state.
        if (vm->exiting) {
            vm->exiting = false;
            set_err(vm, "exit can't be used inside par: return a value, or fail");
            ok = false;
        }
        if (!ok) {
            record_failure(s, vm, i);
            s.stop.store(true, std::memory_order_relaxed);
            break;
        }
        s.results[static_cast<size_t>(i)] = out;
        vm->kept.push_back(out); // the worker's collector keeps it until it is copied back
    }
    (void)flush_output(vm);
    return nullptr;
}

// Processors this process may run on; 0 when the system doesn't say.
int64_t processors() { return base::cpus_allowed(); }

// The failure of a worker's item as the script's own error: the message names the item, and
// the trace goes from the failing place inside the function out through the par call.
void raise_failure(Vm* vm, const Failure& f) {
    std::string message = format_message("par: item %d failed: %s", {f.item, f.message});
    vm->trace.clear();
    int64_t d = vm->builtin_depth;
    // Records the frame that called par, which the worker's frames are then put in front of.
    if (d > 0) fail_at(vm, vm->frames[d - 1].fn, vm->frames[d - 1].pc, d - 1);
    std::vector<Trace_Frame> inner;
    // The name is taken from the script's own record at the same index, so the trace doesn't point
    // into the worker's machine.
    for (auto [index, line] : f.trace)
        if (index >= 0 && index < static_cast<int64_t>(vm->functions.size()))
            inner.push_back({vm->functions[static_cast<size_t>(index)]->name, line});
    // Without a usable inner frame the error keeps the place of the par call.
    if (!inner.empty()) {
        vm->trace.insert(vm->trace.begin(), inner.begin(), inner.end());
        vm->err_line = f.line;
        vm->err_fn = inner.front().fn;
    }
    vm->message = message;
}

Value run_in_order(Vm* vm, Value* args, int n, List_Obj* list) {
    List_Obj* out = list_new(vm, list->len);
    // The result list sits in the register after the arguments, where the collector can find it;
    // calls get the registers from args + n + 1 so they don't overwrite it.
    args[n] = obj_value(out);
    for (int64_t i = 0; i < list->len; ++i) {
        Value r;
        if (!call_value(vm, args + n + 1, args[1], &list->items[i], 1, &r)) return k_nil;
        list_append(vm, out, r);
    }
    return args[n];
}

} // namespace

// Returns null when the machine can't be set up. The caller ends it with worker_vm_destroy.
Vm* new_worker_vm(Vm* script, int64_t number) {
    Vm* w = new Vm;
    if (!vm_init(w)) {
        delete w;
        return nullptr;
    }
    // Each machine needs its own records, since the interpreter writes guesses into the running
    // code. The order is kept, so a function index means the same function in both.
    for (const Proto* p : script->functions) w->functions.push_back(new Proto(*p));
    w->constants = script->constants;
    w->globals = script->globals;
    w->script_name = script->script_name;
    w->script_args = script->script_args;
    w->cmd_timeout = script->cmd_timeout;
    w->bus = script->bus;
    // Made before it is handed on, so the script and its workers share one registry.
    if (!script->spawns) script->spawns = spawn_registry_new();
    w->spawns = script->spawns;
    // Numbers above k_max_owner share that owner. par numbers its workers from 1, which keeps them
    // apart from the script's 0.
    w->owner = static_cast<uint8_t>(std::min<int64_t>(number, k_max_owner));
    if (script->heap.collect_always) {
        w->heap.collect_always = true;
        w->heap.threshold = -1;
    }
    return w;
}

void worker_vm_destroy(Vm* worker) {
    vm_free(worker);
    delete worker;
}

// Copies what belongs to another machine and leaves the target's own objects in place. The memo
// maps each source object to its copy, so a list that appears twice is copied once and stays
// shared.
Value copy_into(Vm* target, Value v, Copy_Memo& memo) {
    struct Pending {
        const Obj* from;
        Obj* to;
    };
    std::vector<Pending> work;
    // Makes the copy's shell (whole, for objects that hold no values) and queues its insides.
    auto shell = [&](Value x) -> Value {
        if (!is_obj(x) || as_obj(x)->owner == target->owner) return x;
        const Obj* o = as_obj(x);
        if (auto it = memo.find(o); it != memo.end()) return it->second;
        Value copy;
        switch (o->kind) {
        case Obj_Kind::Text:
        case Obj_Kind::Secret: {
            const Text_Obj* t = static_cast<const Text_Obj*>(o);
            copy = text_new(target, t->bytes(), static_cast<size_t>(t->len));
            if (uint32_t c = cached_count1(t)) cache_count1(as_text(copy), c);
            // A secret is copied as a text, so its kind has to be put back or it would turn into
            // plain text.
            as_obj(copy)->kind = o->kind;
            break;
        }
        case Obj_Kind::Int: copy = make_int(target, static_cast<const Int_Obj*>(o)->value); break;
        case Obj_Kind::List:
            copy = obj_value(list_new(target, static_cast<const List_Obj*>(o)->len));
            work.push_back({o, as_obj(copy)});
            break;
        case Obj_Kind::Map:
            copy = obj_value(map_new(target));
            work.push_back({o, as_obj(copy)});
            break;
        case Obj_Kind::Function: {
            const Fn_Obj* f = static_cast<const Fn_Obj*>(o);
            // The copy points at the target's own record of the function; a built-in has none.
            Proto* p = f->proto ? target->functions[static_cast<size_t>(f->proto->index)] : nullptr;
            Fn_Obj* g = fn_new(target, p, f->builtin, f->ncap);
            // The captures hold nil until the queue fills them, so the object has valid values
            // meanwhile.
            for (int64_t i = 0; i < f->ncap; ++i) g->caps()[i] = k_nil;
            copy = obj_value(g);
            work.push_back({o, g});
            break;
        }
        default: return k_nil;
        }
        // Remembered before its insides are filled, so a list that contains itself finds its own
        // copy instead of being copied without end.
        memo.emplace(o, copy);
        return copy;
    };
    Value root = shell(v);
    // The insides are filled from a list of pending copies rather than by recursion, so a deep
    // structure can't run the thread out of stack.
    while (!work.empty()) {
        // Taken out by value first, because shell pushes onto the same vector and may move its
        // elements.
        Pending p = work.back();
        work.pop_back();
        switch (p.from->kind) {
        case Obj_Kind::List: {
            const List_Obj* from = static_cast<const List_Obj*>(p.from);
            List_Obj* to = static_cast<List_Obj*>(p.to);
            for (int64_t i = 0; i < from->len; ++i) list_append(target, to, shell(from->items[i]));
            break;
        }
        case Obj_Kind::Map: {
            const Map_Obj* from = static_cast<const Map_Obj*>(p.from);
            Map_Obj* to = static_cast<Map_Obj*>(p.to);
            for (int64_t i = 0; i < from->used; ++i) {
                const Map_Entry& e = from->entries[i];
                // Removed entries still count in used; the copy leaves them out and keeps the
                // order of the rest.
                if (e.key == k_removed) continue;
                Value key = shell(e.key);
                map_set(target, to, key, shell(e.val));
            }
            break;
        }
        case Obj_Kind::Function: {
            const Fn_Obj* from = static_cast<const Fn_Obj*>(p.from);
            Fn_Obj* to = static_cast<Fn_Obj*>(p.to);
            Value* from_caps = const_cast<Fn_Obj*>(from)->caps();
            for (int64_t i = 0; i < from->ncap; ++i) to->caps()[i] = shell(from_caps[i]);
            break;
        }
        default: break;
        }
    }
    return root;
}

Value copy_into(Vm* target, Value v) {
    Copy_Memo memo;
    return copy_into(target, v, memo);
}

// Results come back in the order of the list, whichever worker finishes first.
Value b_par(Vm* vm, Value* args, int n) {
    if (!check_count(vm, "par", n, 2, 3) || !need_list(vm, "par", args[0])) return k_nil;
    if (!is_function(args[1])) {
        set_err(vm, "par needs a function to run on each item, not %s", {a_type(args[1])});
        return k_nil;
    }
    int64_t wanted = processors();
    if (n == 3) {
        if (!need_whole(vm, "par", args[2])) return k_nil;
        wanted = int_of(args[2]);
        if (wanted < 1 || wanted > k_max_workers) {
            set_err(vm, "par's workers are 1 to 1024, not %d", {wanted});
            return k_nil;
        }
    }
    List_Obj* list = as_list(args[0]);
    int64_t count = list->len;
    // At least one worker and no more than there are items: 8 wanted for 3 items gives 3, and an
    // unknown processor count of 0 gives 1.
    int64_t workers = std::min(std::max<int64_t>(wanted, 1), std::max<int64_t>(count, 1));
    // A par inside a worker (owner not 0) runs in order in that worker, so nested calls don't
    // multiply threads.
    if (vm->owner != 0 || count < 2) return run_in_order(vm, args, n, list);

    // The script's earlier output goes out before any worker can write its own.
    if (!flush_output(vm)) return k_nil;
    Shared s;
    s.script = vm;
    s.list = list;
    s.f = args[1];
    s.results.assign(static_cast<size_t>(count), k_nil);
    // Sized once, since each thread holds a pointer to its element.
    std::vector<Worker> pool(static_cast<size_t>(workers));
    g_worker_groups.fetch_add(1);
    bool refused = false;
    for (int64_t k = 0; k < workers && !refused; ++k) {
        Worker& w = pool[static_cast<size_t>(k)];
        w.shared = &s;
        w.vm = new_worker_vm(vm, k + 1);
        if (w.vm && pthread_create(&w.thread, nullptr, par_worker_main, &w) == 0) w.started = true;
        else refused = true;
    }
    if (refused) s.stop.store(true);
    // Results and failure are read only after these joins, which also make the workers' writes
    // visible here.
    for (Worker& w : pool)
        if (w.started) pthread_join(w.thread, nullptr);
    g_worker_groups.fetch_sub(1);

    Value result = k_nil;
    // A failed item is reported ahead of a refused thread, and both ahead of Ctrl+C.
    if (s.failure.item >= 0) {
        raise_failure(vm, s.failure);
    } else if (refused) {
        set_err(vm, "par: the system would not start %d workers; ask for fewer", {workers});
    } else if (!g_interrupted.load(std::memory_order_relaxed) || s.next.load() >= count) {
        // Also reached when Ctrl+C came after the last item was taken: with no failure, every item
        // has then finished and its result is kept.
        List_Obj* out = list_new(vm, count);
        args[n] = obj_value(out);
        // One memo for all the results, so an object returned for two items is still one object in
        // the script.
        Copy_Memo memo;
        for (int64_t i = 0; i < count; ++i)
            out->items[out->len++] = copy_into(vm, s.results[static_cast<size_t>(i)], memo);
        result = args[n];
    } else {
        check_interrupt(vm); // stopped before every item ran: the script stops here
    }
    // Done last, because the results lie in the workers' heaps until they are copied.
    for (Worker& w : pool)
        if (w.vm) worker_vm_destroy(w.vm);
    return result;
}

} // namespace zerk_core
