// The bus client of a script run (one per process): joining with a job id and the job's
// description, the reader thread that connects (starting a broker when none answers) and routes
// what arrives, sending, waiting for answers, leaving with the run's end event; and the
// built-ins on it: emit, subscribe, next_event, unsubscribe, wait_event, on and wait for, jobs,
// job_id, job_summary, job_issue, lock and unlock. Entry points in bus.h and handlers.h; covered
// by tools/zerk/core/test/bus_test.cpp and the end-to-end tests in tools/zerk/test/bus_test.cpp.
#include "tools/zerk/core/bus.h"

#include <sys/random.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "base/clock.h"
#include "base/json_read.h"
#include "localchan/localchan.h"
#include "tools/zerk/core/builtins.h"
#include "tools/zerk/core/bus_broker.h"
#include "tools/zerk/core/handlers.h"
#include "tools/zerk/core/heap.h"
#include "tools/zerk/core/json.h"
#include "tools/zerk/core/sys.h"
#include "tools/zerk/core/write.h"

namespace zerk_core {

struct Bus_Sub {
    int64_t id;
    std::string pattern;
    std::deque<std::string> queue;
    std::condition_variable signal;
};

struct On_Handler {
    Bus_Sub* sub;
    size_t slot; // the function's place among the machine's kept values
};

// The run's connection to the bus, its subscriptions and on-handlers (see bus_join).
struct Bus_Client {
    bool wanted = false;
    std::string job_id;
    int64_t start_ns = 0;
    std::string version;

    std::mutex send_lock;
    localchan::Conn* conn = nullptr;
    bool connected = false;
    std::atomic<bool> join_over{false};
    std::vector<std::string> pending;

    std::mutex sub_lock;
    std::vector<Bus_Sub*> subs;
    int64_t sub_counter = 0;
    std::deque<std::string> answers;
    std::condition_variable answer_signal;
    std::map<std::string, int> locking; // lock calls under way, by quoted lock name
    std::atomic<uint64_t> since{0};
    std::atomic<bool> welcomed{false};

    std::mutex summary_lock;
    std::string summary;

    std::vector<On_Handler> handlers;
    bool pumping = false;
};

namespace {

// Frames sent before the connection exists wait here, at most this many.
constexpr size_t k_max_pending = 256;
// A subscription holds at most this many events; the oldest go first.
constexpr size_t k_max_sub_queue = 4096;
// bus_ready waits for the connection attempt this many times, this long each (about 3 s).
constexpr int k_ready_tries = 300;
constexpr int64_t k_ready_try_ms = 10;
// Waits for answers and events are cut into slices of these lengths.
constexpr int64_t k_answer_slice_ms = 100;
constexpr int64_t k_event_slice_ms = 200;
constexpr int64_t k_wait_for_slice_ms = 100;
constexpr int64_t k_lock_slice_ms = 200;
// wait for waits for the welcome at most this many times 5 ms.
constexpr int k_welcome_tries = 200;
constexpr int64_t k_welcome_try_ms = 5;
constexpr double k_default_wait = 30.0;
constexpr double k_jobs_wait = 5.0;
// emit's data is at most this long as JSON.
constexpr size_t k_max_emit_data = 524288;

std::string fixed(const char* fmt, double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, fmt, v);
    return buf;
}

std::string env_text(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

bool bus_off() { return env_text("ZERK_BUS") == "off"; }

std::string new_job_id() {
    uint8_t r[4] = {0, 0, 0, 0};
    if (getrandom(r, sizeof r, 0) != sizeof r) {
        uint64_t t = static_cast<uint64_t>(monotonic_ns()) ^ static_cast<uint64_t>(getpid());
        std::memcpy(r, &t, 4);
    }
    auto ms = static_cast<unsigned long long>(base::wall_ns() / base::ns_per_ms);
    char buf[40];
    std::snprintf(buf, sizeof buf, "%012llx-%02x%02x%02x%02x", ms, r[0], r[1], r[2], r[3]);
    return buf;
}

// Sends one frame, keeps it while the connection attempt goes on, or drops it.
void bus_send(Bus_Client& b, const std::string& frame) {
    if (!b.wanted) return;
    std::lock_guard<std::mutex> hold(b.send_lock);
    if (b.connected) (void)bus_frame_send(*b.conn, frame);
    else if (!b.join_over.load() && b.pending.size() < k_max_pending) b.pending.push_back(frame);
}

void bus_publish(Bus_Client& b, std::string_view name, std::string_view data) {
    if (!b.wanted) return;
    bus_send(b, "{\"op\":\"pub\",\"name\":" + json_str(name) +
                    ",\"data\":" + (data.empty() ? std::string("null") : std::string(data)) + "}");
}

bool bus_ready(Bus_Client& b) {
    for (int i = 0; i < k_ready_tries && !b.join_over.load(); ++i) sleep_ms(k_ready_try_ms);
    std::lock_guard<std::mutex> hold(b.send_lock);
    return b.connected;
}

// The oldest answer that begins with the prefix, waiting for it up to the time given.
bool await_reply(Bus_Client& b, std::string_view prefix, int64_t timeout_ns, std::string* out) {
    int64_t deadline = monotonic_ns() + timeout_ns;
    std::unique_lock<std::mutex> hold(b.sub_lock);
    for (;;) {
        for (auto it = b.answers.begin(); it != b.answers.end(); ++it)
            if (it->compare(0, prefix.size(), prefix) == 0) {
                *out = std::move(*it);
                b.answers.erase(it);
                return true;
            }
        int64_t left = deadline - monotonic_ns();
        if (left <= 0) return false;
        int64_t slice = std::min<int64_t>(left, k_answer_slice_ms * 1'000'000);
        b.answer_signal.wait_for(hold, std::chrono::nanoseconds(slice));
    }
}

// The ids of an event frame's "subs" member.
std::vector<int64_t> sub_ids(std::string_view frame) {
    std::vector<int64_t> ids;
    std::vector<Frame_Member> ms;
    if (!read_frame_object(frame, &ms)) return ids;
    for (const Frame_Member& m : ms) {
        if (m.key != "subs") continue;
        base::Json subs;
        if (base::json_read(m.raw, &subs))
            for (const base::Json& e : subs.items) {
                if (e.kind != base::Json::Kind::Number) continue;
                double d = std::strtod(e.text.c_str(), nullptr);
                if (d > -9.2e18 && d < 9.2e18) ids.push_back(static_cast<int64_t>(d));
            }
        break;
    }
    return ids;
}

void deliver(Bus_Client& b, const std::string& frame) {
    if (frame.size() >= 13 && frame.compare(0, 13, "{\"op\":\"event\"") == 0) {
        std::vector<int64_t> ids = sub_ids(frame);
        std::lock_guard<std::mutex> hold(b.sub_lock);
        for (Bus_Sub* s : b.subs) {
            if (std::find(ids.begin(), ids.end(), s->id) == ids.end()) continue;
            if (s->queue.size() >= k_max_sub_queue) s->queue.pop_front();
            s->queue.push_back(frame);
            s->signal.notify_one();
        }
    } else if (frame.size() >= 15 && frame.compare(0, 15, "{\"op\":\"welcome\"") == 0) {
        std::vector<Frame_Member> ms;
        if (read_frame_object(frame, &ms))
            for (const Frame_Member& m : ms)
                if (m.key == "seq" && m.is_number && m.number > 0 && m.number < 1.8e19)
                    b.since.store(static_cast<uint64_t>(m.number));
        b.welcomed.store(true);
    } else {
        {
            std::lock_guard<std::mutex> hold(b.sub_lock);
            b.answers.push_back(frame);
        }
        b.answer_signal.notify_one();
    }
}

void bus_reader(Bus_Client* client) {
    Bus_Client& b = *client;
    localchan::Conn* c = bus_connect_or_start();
    {
        std::lock_guard<std::mutex> hold(b.send_lock);
        if (c) {
            b.conn = c;
            for (const std::string& f : b.pending) (void)bus_frame_send(*c, f);
            b.connected = true;
        }
        b.pending.clear();
        b.join_over.store(true);
    }
    if (!c) return; // unreachable for the rest of the run
    std::string frame;
    while (bus_frame_read(*c, -1, &frame)) deliver(b, frame);
}

Bus_Sub* make_sub(Bus_Client& b, std::string_view pattern, bool with_since) {
    auto* s = new Bus_Sub;
    s->pattern = std::string(pattern);
    {
        std::lock_guard<std::mutex> hold(b.sub_lock);
        s->id = ++b.sub_counter;
        b.subs.push_back(s);
    }
    std::string f =
        "{\"op\":\"sub\",\"id\":" + std::to_string(s->id) + ",\"pattern\":" + json_str(pattern);
    if (with_since) f += ",\"since\":" + std::to_string(b.since.load());
    bus_send(b, f + "}");
    return s;
}

void sub_drop(Bus_Client& b, Bus_Sub* s) {
    {
        std::lock_guard<std::mutex> hold(b.sub_lock);
        std::erase(b.subs, s);
    }
    bus_send(b, "{\"op\":\"unsub\",\"id\":" + std::to_string(s->id) + "}");
    delete s;
}

// The bus checks of the built-ins that need the broker; false with the error pending.
bool bus_usable(Vm* vm, const char* name) {
    if (!vm->bus || !vm->bus->wanted) {
        set_err(vm, "%s: the bus is off here (ZERK_BUS=off)", {name});
        return false;
    }
    if (!bus_ready(*vm->bus)) {
        set_err(vm, "%s: the bus could not be reached", {name});
        return false;
    }
    return true;
}

// The event as a script value: the frame read as JSON, without its "op" and "subs".
Value event_value(Vm* vm, const std::string& frame, bool* parsed) {
    Json_Reader r{vm, frame};
    Value v;
    *parsed = json_parse(r, &v);
    if (!*parsed) return k_nil;
    if (is_map(v)) {
        map_remove(as_map(v), text_new(vm, "op"));
        map_remove(as_map(v), text_new(vm, "subs"));
    }
    return v;
}

bool take_frame(Bus_Client& b, Bus_Sub* s, std::string* frame) {
    std::lock_guard<std::mutex> hold(b.sub_lock);
    if (s->queue.empty()) return false;
    *frame = std::move(s->queue.front());
    s->queue.pop_front();
    return true;
}

void wait_sub(Bus_Client& b, Bus_Sub* s, int64_t ns) {
    std::unique_lock<std::mutex> hold(b.sub_lock);
    if (s->queue.empty()) s->signal.wait_for(hold, std::chrono::nanoseconds(ns));
}

std::string g3(double v) { return fixed("%.3g", v); }

bool seconds_arg(Vm* vm, const char* name, Value* args, int n, int at, double* out) {
    *out = k_default_wait;
    if (n <= at) return true;
    if (!need_number(vm, name, args[at])) return false;
    *out = is_float(args[at]) ? as_float(args[at]) : static_cast<double>(int_of(args[at]));
    return true;
}

// `s` is one of the machine's bus's subscriptions.
Value sub_next(Vm* vm, Bus_Sub* s, double secs) {
    if (!flush_output(vm)) return k_nil;
    Bus_Client& b = *vm->bus;
    int64_t deadline = monotonic_ns() + static_cast<int64_t>(secs * 1e9);
    for (;;) {
        std::string frame;
        if (take_frame(b, s, &frame)) {
            bool parsed;
            return event_value(vm, frame, &parsed);
        }
        int64_t left = deadline - monotonic_ns();
        if (left <= 0 || secs != secs) {
            set_err(vm, "no event for %q within %s s", {s->pattern, g3(secs)});
            return k_nil;
        }
        if (g_interrupted.load(std::memory_order_relaxed) && check_interrupt(vm)) return k_nil;
        wait_sub(b, s, std::min<int64_t>(left, k_event_slice_ms * 1'000'000));
    }
}

Bus_Sub* sub_of(Vm* vm, const char* name, Value h) {
    if (is_map(h) && vm->bus) {
        Map_Entry* e = map_find(as_map(h), text_new(vm, "sub"));
        if (e && is_int(e->val)) {
            int64_t id = int_of(e->val);
            Bus_Client& b = *vm->bus;
            std::lock_guard<std::mutex> hold(b.sub_lock);
            for (Bus_Sub* s : b.subs)
                if (s->id == id) return s;
        }
    }
    set_err(vm, "%s takes what subscribe gave", {name});
    return nullptr;
}

} // namespace

int64_t on_handler_count(const Vm* vm) {
    return vm->bus ? static_cast<int64_t>(vm->bus->handlers.size()) : 0;
}

Bus_Client* bus_join(std::string_view version, std::string_view script_name,
                     const std::vector<std::string>& args) {
    if (bus_off()) return nullptr;
    // Never destroyed: the detached reader thread may still deliver while the process exits.
    auto* client = new Bus_Client;
    Bus_Client& b = *client;
    b.version = std::string(version);
    b.wanted = true;
    b.start_ns = monotonic_ns();
    b.job_id = new_job_id();
    std::string parent = env_text("ZERK_JOB");
    setenv("ZERK_JOB", b.job_id.c_str(), 1); // the scripts we start name us as their parent
    char cwd[PATH_MAX];
    std::string info =
        "{\"script\":" + json_str(script_name) + ",\"args\":" + std::to_string(args.size()) +
        ",\"cwd\":" + json_str(getcwd(cwd, sizeof cwd) ? cwd : "") +
        ",\"pid\":" + std::to_string(getpid()) + ",\"parent\":" + json_str(parent) +
        ",\"user\":" + json_str(env_text("USER")) + ",\"host\":" + json_str(env_text("HOSTNAME")) +
        ",\"zerk\":" + json_str(b.version) + ",\"started\":" + fixed("%.3f", wall_seconds()) + "}";
    {
        std::lock_guard<std::mutex> hold(b.send_lock);
        b.pending.push_back("{\"op\":\"hello\",\"job\":" + json_str(b.job_id) +
                            ",\"data\":" + info + "}");
        b.pending.push_back("{\"op\":\"pub\",\"name\":\"zerk.started\",\"data\":" + info + "}");
    }
    std::thread(bus_reader, client).detach();
    return client;
}

void bus_leave(Bus_Client* client, std::string_view event, int64_t code, std::string_view error,
               int32_t line, std::string_view file, std::string_view command,
               std::string_view reason) {
    if (!client || !client->wanted) return;
    Bus_Client& b = *client;
    (void)bus_ready(b);
    double cpu = 0, peak = 0;
    struct rusage ru;
    if (getrusage(RUSAGE_SELF, &ru) == 0) {
        cpu = static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
              static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
        peak = static_cast<double>(ru.ru_maxrss) / 1024.0;
    }
    double secs = static_cast<double>(monotonic_ns() - b.start_ns) / 1e9;
    std::string data = "{\"code\":" + std::to_string(code) + ",\"secs\":" + fixed("%.3f", secs) +
                       ",\"cpu_secs\":" + fixed("%.3f", cpu) +
                       ",\"peak_mb\":" + fixed("%.1f", peak);
    {
        std::lock_guard<std::mutex> hold(b.summary_lock);
        if (!b.summary.empty()) data += ",\"summary\":" + json_str(b.summary);
    }
    if (!error.empty())
        data += ",\"error\":" + json_str(error) + ",\"file\":" + json_str(file) +
                ",\"line\":" + std::to_string(line);
    if (!command.empty()) data += ",\"cmd\":" + json_str(command);
    if (!reason.empty()) data += ",\"why\":" + json_str(reason);
    bus_publish(b, event, data + "}");
    bus_send(b, "{\"op\":\"bye\"}");
}

bool bus_pump(Vm* vm, Value* slot) {
    if (vm->owner != 0 || !vm->bus || vm->bus->handlers.empty() || vm->bus->pumping) return true;
    Bus_Client& b = *vm->bus;
    b.pumping = true;
    for (size_t i = 0; i < b.handlers.size(); ++i) {
        On_Handler h = b.handlers[i];
        std::string frame;
        while (take_frame(b, h.sub, &frame)) {
            bool parsed;
            Value ev = event_value(vm, frame, &parsed);
            if (!parsed) {
                b.pumping = false;
                return false;
            }
            *slot = ev;
            Value ignored;
            if (!call_value(vm, slot + 1, vm->kept[h.slot], slot, 1, &ignored)) {
                b.pumping = false;
                return false;
            }
        }
    }
    b.pumping = false;
    return true;
}

Value b_emit(Vm* vm, Value* args, int n) {
    if (!check_count(vm, "emit", n, 1, 2) || !need_text(vm, "emit", args[0])) return k_nil;
    std::string_view name = text_view(args[0]);
    if (name.empty() || name.substr(0, 5) == "zerk.") {
        set_err(vm,
                "emit: a name of the script's own, not %q (names starting zerk. are Zerk's own)",
                {name});
        return k_nil;
    }
    std::string data;
    if (n == 2 && !json_write(vm, data, args[1], 0, 0)) return k_nil;
    if (data.size() > k_max_emit_data) {
        set_err(vm, "emit: the data is %d bytes, at most %d",
                {static_cast<int64_t>(data.size()), static_cast<int64_t>(k_max_emit_data)});
        return k_nil;
    }
    if (vm->bus) bus_publish(*vm->bus, name, data);
    return k_nil;
}

Value b_subscribe(Vm* vm, Value* args, int n) {
    if (!check_count(vm, "subscribe", n, 1, 1) || !need_text(vm, "subscribe", args[0]) ||
        !bus_usable(vm, "subscribe"))
        return k_nil;
    Bus_Client& b = *vm->bus;
    Bus_Sub* s = make_sub(b, text_view(args[0]), false);
    Map_Obj* m = map_new(vm);
    map_set_text_key(vm, m, "sub", make_int(vm, s->id));
    map_set_text_key(vm, m, "pattern", args[0]);
    return obj_value(m);
}

Value b_next_event(Vm* vm, Value* args, int n) {
    if (!check_count(vm, "next_event", n, 1, 2)) return k_nil;
    Bus_Sub* s = sub_of(vm, "next_event", args[0]);
    double secs;
    if (!s || !seconds_arg(vm, "next_event", args, n, 1, &secs)) return k_nil;
    return sub_next(vm, s, secs);
}

Value b_unsubscribe(Vm* vm, Value* args, int n) {
    if (!check_count(vm, "unsubscribe", n, 1, 1)) return k_nil;
    if (Bus_Sub* s = sub_of(vm, "unsubscribe", args[0])) sub_drop(*vm->bus, s);
    return k_nil;
}

Value b_wait_event(Vm* vm, Value* args, int n) {
    if (!check_count(vm, "wait_event", n, 1, 2) || !need_text(vm, "wait_event", args[0]))
        return k_nil;
    double secs;
    if (!seconds_arg(vm, "wait_event", args, n, 1, &secs) || !bus_usable(vm, "wait_event"))
        return k_nil;
    Bus_Client& b = *vm->bus;
    Bus_Sub* s = make_sub(b, text_view(args[0]), false);
    Value v = sub_next(vm, s, secs);
    sub_drop(b, s);
    return v;
}

Value b_on(Vm* vm, Value* args, int n) {
    if (!check_count(vm, "on", n, 2, 2) || !need_text(vm, "on", args[0]) || !bus_usable(vm, "on"))
        return k_nil;
    Bus_Client& b = *vm->bus;
    if (!is_function(args[1])) {
        set_err(vm, "on: the block is missing");
        return k_nil;
    }
    // on blocks run on the script's own machine only: a worker's function could never run.
    if (vm->owner != 0) {
        set_err(vm, "on: a par worker can't wait for events: put the on block in the script");
        return k_nil;
    }
    Bus_Sub* s = make_sub(b, text_view(args[0]), false);
    vm->kept.push_back(args[1]);
    b.handlers.push_back({s, vm->kept.size() - 1});
    return k_nil;
}

Value b_wait_for(Vm* vm, Value* args, int n) {
    if (!check_count(vm, "wait for", n, 3, 3) || !need_text(vm, "wait for", args[0])) return k_nil;
    double secs = k_default_wait;
    if (args[2] != k_nil) {
        if (!need_number(vm, "wait for", args[2])) return k_nil;
        secs = is_float(args[2]) ? as_float(args[2]) : static_cast<double>(int_of(args[2]));
    }
    if (!bus_usable(vm, "wait for")) return k_nil;
    Bus_Client& b = *vm->bus;
    for (int i = 0; i < k_welcome_tries && !b.welcomed.load(); ++i) sleep_ms(k_welcome_try_ms);
    if (!flush_output(vm)) return k_nil;
    Bus_Sub* s = make_sub(b, text_view(args[0]), true);
    Value* slot = args + n; // the event being judged, seen by the collector
    int64_t deadline = monotonic_ns() + static_cast<int64_t>(secs * 1e9);
    Value result = k_nil;
    bool pumped = bus_pump(vm, slot);
    while (pumped) {
        std::string frame;
        if (!take_frame(b, s, &frame)) {
            int64_t left = deadline - monotonic_ns();
            if (left <= 0 || secs != secs) {
                set_err(vm, "wait for %q: nothing that fits came within %s s",
                        {s->pattern, g3(secs)});
                break;
            }
            if (g_interrupted.load(std::memory_order_relaxed) && check_interrupt(vm)) break;
            wait_sub(b, s, std::min<int64_t>(left, k_wait_for_slice_ms * 1'000'000));
            pumped = bus_pump(vm, slot);
            continue;
        }
        bool parsed;
        Value ev = event_value(vm, frame, &parsed);
        if (!parsed) break;
        *slot = ev;
        uint64_t seq = 0;
        if (is_map(ev))
            if (Map_Entry* e = map_find(as_map(ev), text_new(vm, "seq")); e && is_int(e->val))
                seq = static_cast<uint64_t>(int_of(e->val));
        bool accepted = args[1] == k_nil;
        if (!accepted) {
            Value answer;
            if (!call_value(vm, slot + 1, args[1], slot, 1, &answer)) break;
            accepted = answer != k_nil && answer != k_false;
        }
        if (accepted) {
            uint64_t old = b.since.load();
            while (seq > old && !b.since.compare_exchange_weak(old, seq)) {}
            result = *slot;
            break;
        }
        pumped = bus_pump(vm, slot);
    }
    sub_drop(b, s);
    return result;
}

Value b_jobs(Vm* vm, Value*, int n) {
    if (!check_count(vm, "jobs", n, 0, 0) || !bus_usable(vm, "jobs")) return k_nil;
    Bus_Client& b = *vm->bus;
    bus_send(b, "{\"op\":\"jobs\"}");
    std::string frame;
    if (!await_reply(b, "{\"op\":\"jobs\"", static_cast<int64_t>(k_jobs_wait * 1e9), &frame)) {
        set_err(vm, "jobs: the bus didn't answer");
        return k_nil;
    }
    Json_Reader r{vm, frame};
    Value v;
    if (!json_parse(r, &v) || !is_map(v)) return k_nil;
    Map_Entry* e = map_find(as_map(v), text_new(vm, "jobs"));
    return e ? e->val : k_nil;
}

Value b_job_id(Vm* vm, Value*, int n) {
    if (!check_count(vm, "job_id", n, 0, 0)) return k_nil;
    return text_new(vm, vm->bus ? vm->bus->job_id : std::string());
}

Value b_job_summary(Vm* vm, Value* args, int n) {
    if (!check_count(vm, "job_summary", n, 1, 1) || !need_text(vm, "job_summary", args[0]))
        return k_nil;
    if (Bus_Client* b = vm->bus) {
        std::lock_guard<std::mutex> hold(b->summary_lock);
        b->summary.assign(text_view(args[0]));
    }
    return k_nil;
}

Value b_job_issue(Vm* vm, Value* args, int n) {
    if (!check_count(vm, "job_issue", n, 1, 1) || !need_text(vm, "job_issue", args[0]))
        return k_nil;
    if (vm->bus)
        bus_publish(*vm->bus, "zerk.issue", "{\"text\":" + json_str(text_view(args[0])) + "}");
    return k_nil;
}

Value b_lock(Vm* vm, Value* args, int n) {
    if (!check_count(vm, "lock", n, 1, 2) || !need_text(vm, "lock", args[0])) return k_nil;
    double secs;
    if (!seconds_arg(vm, "lock", args, n, 1, &secs) || !bus_usable(vm, "lock")) return k_nil;
    Bus_Client& b = *vm->bus;
    if (!flush_output(vm)) return k_nil;
    std::string_view name = text_view(args[0]);
    std::string q = json_str(name);
    std::string label = json_str("lock " + std::string(name));
    std::string locked_prefix = "{\"op\":\"locked\",\"name\":" + q,
                waiting_prefix = "{\"op\":\"waiting\",\"name\":" + q;
    {
        // Answers about this lock that came after an earlier call gave up (a hand-over sent
        // just before its "unlock" reached the broker) belong to no call: taken as this call's
        // answer, a "locked" would make this job a second holder. They are cleared before
        // asking, unless another call of this job waits for the same lock.
        std::lock_guard<std::mutex> hold(b.sub_lock);
        if (b.locking[q]++ == 0)
            std::erase_if(b.answers, [&](const std::string& a) {
                return a.starts_with(locked_prefix) || a.starts_with(waiting_prefix);
            });
    }
    struct Call_End {
        Bus_Client& b;
        const std::string& q;
        ~Call_End() {
            std::lock_guard<std::mutex> hold(b.sub_lock);
            if (--b.locking[q] == 0) b.locking.erase(q);
        }
    } call_end{b, q};
    bus_send(b, "{\"op\":\"lock\",\"name\":" + q + "}");
    int64_t start = monotonic_ns();
    bool blocked = false;
    bool stopped = false;
    // The broker answers every request at once with "locked" or "waiting": a free lock is taken
    // even with no time to wait, so the limit only starts to count once one of them came.
    bool answered = false;
    for (;;) {
        int64_t waited = monotonic_ns() - start;
        int64_t left = static_cast<int64_t>(secs * 1e9) - waited;
        if (!answered && waited < static_cast<int64_t>(k_jobs_wait * 1e9))
            left = std::max<int64_t>(left, k_answer_slice_ms * 1'000'000);
        std::string answer;
        if (await_reply(b, locked_prefix,
                        std::min<int64_t>(std::max<int64_t>(left, 0), k_lock_slice_ms * 1'000'000),
                        &answer)) {
            if (blocked) {
                bus_send(b, "{\"op\":\"state\",\"state\":\"running\"}");
                bus_publish(b, "zerk.unblocked",
                            "{\"on\":" + label + ",\"waited_secs\":" +
                                fixed("%.3f", static_cast<double>(monotonic_ns() - start) / 1e9) +
                                "}");
            }
            return k_nil;
        }
        if (await_reply(b, waiting_prefix, 0, &answer) && !blocked) {
            answered = true;
            bus_send(b, "{\"op\":\"state\",\"state\":" +
                            json_str("waiting for lock " + std::string(name)) + "}");
            bus_publish(b, "zerk.blocked",
                        "{\"on\":" + label + ",\"since\":" + fixed("%.3f", wall_seconds()) + "}");
            blocked = true;
        }
        if (left <= 0) break;
        if (g_interrupted.load(std::memory_order_relaxed) && check_interrupt(vm)) {
            stopped = true;
            break;
        }
    }
    // Giving up: out of the waiting line (or the lock let go again if it came meanwhile).
    bus_send(b, "{\"op\":\"unlock\",\"name\":" + q + "}");
    if (blocked) bus_send(b, "{\"op\":\"state\",\"state\":\"running\"}");
    if (!stopped) set_err(vm, "lock %q: still held by another job after %s s", {name, g3(secs)});
    return k_nil;
}

Value b_unlock(Vm* vm, Value* args, int n) {
    if (!check_count(vm, "unlock", n, 1, 1) || !need_text(vm, "unlock", args[0]) ||
        !bus_usable(vm, "unlock"))
        return k_nil;
    Bus_Client& b = *vm->bus;
    bus_send(b, "{\"op\":\"unlock\",\"name\":" + json_str(text_view(args[0])) + "}");
    return k_nil;
}

} // namespace zerk_core
