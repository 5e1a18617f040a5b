// Fuzz target: any bytes as what a client sent on one connection to the HTTP server, read by
// the server's request reader (request line, headers, lengths, chunked bodies, keep-alive and
// pipelined requests, paths and queries decoded) and answered by a small handler. The
// connection has no socket: its buffer holds the bytes and its end is already seen, so the
// answers go nowhere.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "tools/zerk/core/compile.h"
#include "tools/zerk/core/http.h"
#include "tools/zerk/core/sys.h"
#include "tools/zerk/core/vm.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace zerk_core;
    Vm vm;
    if (!vm_init(&vm)) return 0;
    vm.script_name = "fuzz.zk";
    Proto* top = nullptr;
    // The handler answers with what the reader made of the request.
    auto errors = compile(&vm, "var h = r => {status: 200, body: r.method + r.path + r.body}",
                          "fuzz.zk", &top);
    if (!errors.empty()) {
        std::fprintf(stderr, "%s\n", errors[0].message.c_str());
        __builtin_trap();
    }
    if (!run_script(&vm, top)) {
        std::fprintf(stderr, "%s\n", vm.message.c_str());
        __builtin_trap();
    }
    // The script's one top-level variable, in the registers the run leaves behind.
    Value handler = k_nil;
    bool found = false;
    for (int64_t k = 0; k < top->reg_count; ++k)
        if (is_function(vm.regs[k])) handler = vm.regs[k], found = true;
    if (!found) __builtin_trap();
    Net_Conn c;
    if (!base::array_append(c.buf, data, int64_t(size))) return 0;
    c.at_end = true;
    std::atomic<int64_t> counter{0};
    std::atomic<bool> stop{false};
    Failure_Lines lines("serve_http", "request");
    Http_Run run{handler, &counter, -1, &stop, &lines};
    double t0 = monotonic_seconds();
    (void)http_conn(&vm, &c, run, "127.0.0.1", &t0);
    http_conn_end(&c);
    base::array_free(c.buf);
    vm_free(&vm);
    return 0;
}
