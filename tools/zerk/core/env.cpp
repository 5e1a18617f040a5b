// The script's link to its process: environment variables, arguments and paths, standard
// input, exit, sleep and wait_until, and the run-time side of the fail statement.
// Handlers declared in handlers.h; covered by the script files under tools/zerk/test/ and
// tools/zerk/core/test/builtins_test.cpp.
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

#include "tools/zerk/core/builtins.h"
#include "tools/zerk/core/bus.h"
#include "tools/zerk/core/handlers.h"
#include "tools/zerk/core/heap.h"
#include "tools/zerk/core/sys.h"
#include "tools/zerk/core/write.h"

extern char** environ;

namespace zerk_core {

namespace {

// Waits sleep in slices of at most this long, so an interrupt is noticed quickly.
constexpr int64_t k_wait_slice_ns = 50'000'000;
constexpr int64_t k_ns_per_second = 1'000'000'000;
constexpr int64_t k_max_exit_code = 255;
// A sleep with on blocks looks at the bus this often.
constexpr int64_t k_pump_round_ns = 20'000'000;
// Standard input is read in pieces this large: one system call per piece, few copies.
constexpr size_t k_stdin_piece = 65536;
// wait_until looks for 30 s, every 0.05 s, unless told otherwise.
constexpr double k_wait_until_secs = 30.0;
constexpr double k_wait_until_every = 0.05;
// A step of wait_until sleeps at most this long before the loop comes round again; it keeps the
// deadline sum in range for huge waits.
constexpr double k_wait_until_max_step = 3600;

bool env_name_ok(Vm* vm, const char* name, std::string_view s) {
    if (s.empty() || s.find('=') != std::string_view::npos ||
        s.find('\0') != std::string_view::npos) {
        set_err(vm, "%s: %q is not a name an environment variable can have", {name, s});
        return false;
    }
    return true;
}

// Sleeps until the deadline or an interrupt, in slices; true when it was interrupted.
bool sleep_until(int64_t deadline) {
    for (;;) {
        if (g_interrupted.load(std::memory_order_relaxed)) return true;
        int64_t left = deadline - monotonic_ns();
        if (left <= 0) return false;
        if (left > k_wait_slice_ns) left = k_wait_slice_ns;
        timespec ts{static_cast<time_t>(left / k_ns_per_second),
                    static_cast<long>(left % k_ns_per_second)};
        nanosleep(&ts, nullptr); // a signal cuts it short; the loop looks at the flag and goes on
    }
}

double number_of(Value v) { return is_float(v) ? as_float(v) : static_cast<double>(int_of(v)); }

std::string path_of_fd(int fd) {
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char buf[PATH_MAX];
    ssize_t n = readlink(link, buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

} // namespace

Value b_env(Vm* vm, Value* args, int n) {
    if (!check_count(vm, "env", n, 1, 2) || !need_text(vm, "env", args[0])) return k_nil;
    std::string name(text_view(args[0]));
    if (const char* v = std::getenv(name.c_str())) return text_new(vm, v, std::strlen(v));
    if (n == 2) return args[1];
    set_err(vm, "the environment has no %s: give env a default if it may be missing", {name});
    return k_nil;
}

Value b_set_env(Vm* vm, Value* args, int n) {
    if (!check_count(vm, "set_env", n, 2, 2) || !need_text(vm, "set_env", args[0])) return k_nil;
    std::string_view name = text_view(args[0]);
    if (!env_name_ok(vm, "set_env", name)) return k_nil;
    std::string key(name);
    if (args[1] == k_nil) {
        unsetenv(key.c_str());
        return k_nil;
    }
    if (!need_text(vm, "set_env", args[1])) return k_nil;
    std::string_view value = text_view(args[1]);
    if (value.find('\0') != std::string_view::npos) {
        set_err(vm, "set_env: a value can't hold a zero byte");
        return k_nil;
    }
    if (setenv(key.c_str(), std::string(value).c_str(), 1) != 0) set_err(vm, "can't set %s", {key});
    return k_nil;
}

Value b_unset_env(Vm* vm, Value* args, int n) {
    if (!check_count(vm, "unset_env", n, 1, 1) || !need_text(vm, "unset_env", args[0]))
        return k_nil;
    std::string_view name = text_view(args[0]);
    if (!env_name_ok(vm, "unset_env", name)) return k_nil;
    unsetenv(std::string(name).c_str());
    return k_nil;
}

Value b_env_all(Vm* vm, Value*, int n) {
    if (!check_count(vm, "env_all", n, 0, 0)) return k_nil;
    Map_Obj* m = map_new(vm);
    for (char** e = environ; e && *e; ++e) {
        std::string_view entry(*e);
        size_t eq = entry.find('=');
        if (eq == std::string_view::npos || eq == 0) continue;
        // A name held twice keeps its first place and takes the later value.
        Value key = text_new(vm, entry.substr(0, eq));
        map_set(vm, m, key, text_new(vm, entry.substr(eq + 1)));
    }
    return obj_value(m);
}

Value b_env_list(Vm* vm, Value* args, int n) {
    if (!check_count(vm, "env_list", n, 1, 1) || !need_text(vm, "env_list", args[0])) return k_nil;
    List_Obj* l = list_new(vm, 8);
    const char* v = std::getenv(std::string(text_view(args[0])).c_str());
    if (!v) return obj_value(l);
    std::string_view s(v);
    size_t b = 0;
    while (b <= s.size()) {
        size_t colon = s.find(':', b);
        if (colon == std::string_view::npos) colon = s.size();
        if (colon > b) list_append(vm, l, text_new(vm, s.substr(b, colon - b)));
        b = colon + 1;
    }
    return obj_value(l);
}

Value b_set_env_list(Vm* vm, Value* args, int n) {
    if (!check_count(vm, "set_env_list", n, 2, 2) || !need_text(vm, "set_env_list", args[0]))
        return k_nil;
    std::string_view name = text_view(args[0]);
    if (!env_name_ok(vm, "set_env_list", name) || !need_list(vm, "set_env_list", args[1]))
        return k_nil;
    List_Obj* l = as_list(args[1]);
    std::string joined;
    for (int64_t i = 0; i < l->len; ++i) {
        Value item = l->items[i];
        if (!is_text(item)) {
            set_err(vm, "set_env_list needs a list of texts, not one with %s", {a_type(item)});
            return k_nil;
        }
        std::string_view s = text_view(item);
        if (s.find(':') != std::string_view::npos) {
            set_err(vm, "set_env_list: %q holds %q, the separator of this system's lists",
                    {s, ":"});
            return k_nil;
        }
        if (s.find('\0') != std::string_view::npos) {
            set_err(vm, "set_env_list: a value can't hold a zero byte");
            return k_nil;
        }
        if (i) joined += ':';
        joined += s;
    }
    std::string key(name);
    if (setenv(key.c_str(), joined.c_str(), 1) != 0) set_err(vm, "can't set %s", {key});
    return k_nil;
}

Value b_args(Vm* vm, Value*, int n) {
    if (!check_count(vm, "args", n, 0, 0)) return k_nil;
    List_Obj* l = list_new(vm, static_cast<int64_t>(vm->script_args.size()));
    for (const std::string& a : vm->script_args) list_append(vm, l, text_new(vm, a));
    return obj_value(l);
}

Value b_script_path(Vm* vm, Value*, int n) {
    if (!check_count(vm, "script_path", n, 0, 0)) return k_nil;
    if (vm->script_name == "-e") {
        set_err(vm, "script_path: the code was given with -e, not in a file");
        return k_nil;
    }
    std::string path;
    int fd = open(vm->script_name.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        path = path_of_fd(fd);
        close(fd);
    }
    if (path.empty()) path = vm->script_name;
    return text_new(vm, path);
}

Value b_zerk_path(Vm* vm, Value*, int n) {
    if (!check_count(vm, "zerk_path", n, 0, 0)) return k_nil;
    char buf[PATH_MAX];
    ssize_t len = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (len <= 0) {
        set_err(vm, "zerk_path: the system didn't say where Zerk is");
        return k_nil;
    }
    return text_new(vm, buf, static_cast<size_t>(len));
}

Value b_stdin_text(Vm* vm, Value*, int n) {
    if (!check_count(vm, "stdin_text", n, 0, 0)) return k_nil;
    std::string buf;
    buf.reserve(k_stdin_piece);
    char piece[k_stdin_piece];
    for (;;) {
        ssize_t got = read(0, piece, sizeof piece);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        buf.append(piece, static_cast<size_t>(got));
    }
    return text_new(vm, buf);
}

Value b_exit(Vm* vm, Value* args, int n) {
    if (!check_count(vm, "exit", n, 0, 1)) return k_nil;
    if (n == 1) {
        if (!need_whole(vm, "exit", args[0])) return k_nil;
        // The system keeps only the low 8 bits of an exit status: 256 would read as success.
        int64_t code = int_of(args[0]);
        if (code < 0 || code > k_max_exit_code) {
            set_err(vm, "exit's code is 0 to %d, not %d", {k_max_exit_code, code});
            return k_nil;
        }
        vm->exit_code = code;
    }
    start_exit(vm);
    return k_nil;
}

Value b_sleep(Vm* vm, Value* args, int n) {
    if (!check_count(vm, "sleep", n, 1, 1) || !need_number(vm, "sleep", args[0])) return k_nil;
    if (!flush_output(vm)) return k_nil;
    double secs = number_of(args[0]);
    int64_t start = monotonic_ns();
    double span = secs * 1e9;
    if (!(span > 0)) return k_nil; // 0, negative and NaN end the wait at once
    int64_t deadline = span >= 9e18 ? INT64_MAX : start + static_cast<int64_t>(span);
    if (on_handler_count(vm) == 0 || vm->owner != 0) {
        if (sleep_until(deadline)) check_interrupt(vm);
        return k_nil;
    }
    // With on blocks, the events they wait for are handled during the sleep, in rounds.
    Value* slot = args + n;
    if (!bus_pump(vm, slot)) return k_nil;
    while (monotonic_ns() < deadline) {
        int64_t round = std::min(deadline, monotonic_ns() + k_pump_round_ns);
        if (sleep_until(round)) {
            check_interrupt(vm);
            return k_nil;
        }
        if (!bus_pump(vm, slot)) return k_nil;
    }
    return k_nil;
}

Value b_wait_until(Vm* vm, Value* args, int n) {
    if (!check_count(vm, "wait_until", n, 1, 3) || !need_function(vm, "wait_until", args[0]))
        return k_nil;
    double secs = k_wait_until_secs, every = k_wait_until_every;
    if (n >= 2 && args[1] != k_nil) {
        if (!need_number(vm, "wait_until", args[1])) return k_nil;
        secs = number_of(args[1]);
    }
    if (n >= 3 && args[2] != k_nil) {
        if (!need_number(vm, "wait_until", args[2])) return k_nil;
        every = number_of(args[2]);
    }
    if (every <= 0 || secs < 0) {
        set_err(vm, "wait_until: the seconds must be 0 or more and the step more than 0");
        return k_nil;
    }
    if (!flush_output(vm)) return k_nil;
    int64_t start = monotonic_ns();
    Value* scratch = args + n;
    if (!bus_pump(vm, scratch)) return k_nil;
    for (;;) {
        Value answer;
        if (!call_value(vm, scratch, args[0], nullptr, 0, &answer)) return k_nil;
        if (answer != k_nil && answer != k_false) return answer;
        double left = secs - static_cast<double>(monotonic_ns() - start) / 1e9;
        if (left <= 0) {
            set_err(vm, "wait_until: still not true after %vs", {secs});
            return k_nil;
        }
        if (g_interrupted.load(std::memory_order_relaxed)) {
            check_interrupt(vm);
            return k_nil;
        }
        double step = every < left ? every : left; // a NaN step waits for the time left
        if (step > k_wait_until_max_step) step = k_wait_until_max_step;
        if (sleep_until(monotonic_ns() + static_cast<int64_t>(step * 1e9))) {
            check_interrupt(vm);
            return k_nil;
        }
        if (!bus_pump(vm, scratch)) return k_nil;
    }
}

Value b_fail(Vm* vm, Value* args, int n) {
    if (!check_count(vm, "$fail", n, 1, 1)) return k_nil;
    Value v = args[0];
    if (is_map(v)) {
        Map_Obj* m = as_map(v);
        for (int64_t i = 0; i < m->used; ++i) {
            const Map_Entry& e = m->entries[i];
            if (is_text(e.key) && text_view(e.key) == "msg" && is_text(e.val)) {
                std::string_view msg = text_view(e.val);
                vm->message = msg.empty() ? std::string("error") : std::string(msg);
                vm->err_value = v;
                return k_nil;
            }
        }
    }
    std::string text;
    write_value(text, v, false, 0);
    vm->message = text.empty() ? std::string("error") : text;
    return k_nil;
}

} // namespace zerk_core
