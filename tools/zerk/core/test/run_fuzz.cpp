// Fuzz target: any bytes as a script, compiled and run on a fresh machine with a watchdog that
// interrupts a run after a short time. Scripts that would read standard input or change the
// environment are passed over.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <thread>

#include "tools/zerk/core/compile.h"
#include "tools/zerk/core/sys.h"
#include "tools/zerk/core/vm.h"

namespace {

std::atomic<int64_t> g_run_started{0}; // steady-clock milliseconds; 0 while no run is going

int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void watchdog() {
    for (;;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        int64_t started = g_run_started.load();
        if (started && now_ms() - started > 200) zerk_core::g_interrupted.store(1);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace zerk_core;
    static bool ready = [] {
        int null = open("/dev/null", O_WRONLY);
        if (null >= 0) dup2(null, 1);
        std::thread(watchdog).detach();
        return true;
    }();
    (void)ready;
    std::string_view src(reinterpret_cast<const char*>(data), size);
    for (std::string_view banned : {"stdin_text", "set_env", "unset_env", "use"})
        if (src.find(banned) != std::string_view::npos) return 0;
    Vm vm;
    if (!vm_init(&vm)) return 0;
    vm.script_name = "fuzz.zk";
    Proto* top = nullptr;
    if (compile(&vm, src, "fuzz.zk", &top).empty()) {
        g_interrupted.store(0);
        g_run_started.store(now_ms());
        run_script(&vm, top);
        g_run_started.store(0);
        g_interrupted.store(0);
    }
    vm_free(&vm);
    return 0;
}
