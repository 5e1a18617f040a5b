// Fuzz target: the HTTP server's serve loop over one connection (one end of a socket pair with
// small buffers), with the client's side driven by the input: its bytes sent in pieces of the
// sizes it says, read back slowly or not at all, its side closed, and the clock moved on past
// the time limits (a request's 30 s, the send limit, a lingering close, the grace of the caps).
// The handler answers small texts, large ones that the client can't take at once, a file and
// failures. At the end every connection is closed and no memory is left counted against the
// cap.
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tools/zerk/core/compile.h"
#include "tools/zerk/core/http.h"
#include "tools/zerk/core/sys.h"
#include "tools/zerk/core/vm.h"

namespace {

// A file of 100,000 bytes for the handler's file answers, made once.
const std::string& answer_file() {
    static const std::string path = [] {
        char name[] = "/tmp/zerk-http-serve-fuzz-XXXXXX";
        int fd = mkstemp(name);
        if (fd < 0) __builtin_trap();
        std::string bytes(100000, 'f');
        if (write(fd, bytes.data(), bytes.size()) != ssize_t(bytes.size())) __builtin_trap();
        close(fd);
        return std::string(name);
    }();
    return path;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace zerk_core;
    Vm vm;
    if (!vm_init(&vm)) return 0;
    vm.script_name = "fuzz.zk";
    Proto* top = nullptr;
    std::string code = "var f = \"" + answer_file() +
                       "\"\nvar h = r => {\n"
                       "  if r.path == \"/file\" { return {file: f} }\n"
                       "  if r.path == \"/big\" { return repeat(\"b\", 300000) }\n"
                       "  if r.path == \"/fail\" { fail(\"no\") }\n"
                       "  return {status: 200, body: r.method + r.path + r.body}\n}\n";
    auto errors = compile(&vm, code, "fuzz.zk", &top);
    if (!errors.empty()) {
        std::fprintf(stderr, "%s\n", errors[0].message.c_str());
        __builtin_trap();
    }
    if (!run_script(&vm, top)) {
        std::fprintf(stderr, "%s\n", vm.message.c_str());
        __builtin_trap();
    }
    Value handler = k_nil;
    for (int64_t k = 0; k < top->reg_count; ++k)
        if (is_function(vm.regs[k])) handler = vm.regs[k];
    if (handler == k_nil) __builtin_trap();

    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, pair) != 0) return 0;
    int small = 4096;
    for (int fd : pair) {
        setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    }
    std::atomic<int64_t> counter{0};
    std::atomic<bool> stop{false};
    Failure_Lines lines("serve_http", "request");
    Http_Run run{handler, &counter, -1, &stop, &lines};
    t_clock_ahead = 0;
    Serve_Harness* h = serve_harness_new(&vm, run);
    serve_harness_add(h, pair[0]);
    const int client = pair[1];

    // Each step is one byte saying what the client does, then what it sends.
    std::string pending; // what the client sent that its socket didn't take yet
    size_t at = 0;
    char sink[65536];
    while (at < size && serve_harness_count(h) > 0) {
        uint8_t op = data[at++];
        if (op < 128) { // sends the next piece, of 1 to 128 bytes
            size_t n = std::min<size_t>(size - at, size_t(op) + 1);
            pending.append(reinterpret_cast<const char*>(data + at), n);
            at += n;
        } else if (op < 192) { // reads up to 64 bytes times what it says
            (void)!recv(client, sink, std::min<size_t>(sizeof sink, size_t(op - 127) * 64),
                        MSG_DONTWAIT);
        } else if (op < 224) { // time goes on by 0 to 31 seconds
            t_clock_ahead += double(op - 192);
        } else if (op < 232) { // ends its side
            shutdown(client, SHUT_WR);
        }
        if (!pending.empty()) {
            ssize_t w = send(client, pending.data(), pending.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
            if (w > 0) pending.erase(0, size_t(w));
        }
        serve_harness_turn(h);
    }
    // The client takes everything from now on, and time goes on whenever nothing came: every
    // connection ends, once its answers are out or its time limit is past.
    shutdown(client, SHUT_WR);
    for (int turn = 0; turn < 100000 && serve_harness_count(h) > 0; ++turn) {
        bool took = false;
        while (recv(client, sink, sizeof sink, MSG_DONTWAIT) > 0) took = true;
        if (!took) t_clock_ahead += 31;
        serve_harness_turn(h);
    }
    if (serve_harness_count(h) > 0) __builtin_trap(); // a connection outlived every limit
    serve_harness_free(h);
    close(client);
    t_clock_ahead = 0;
    lines.flush(true);
    vm_free(&vm);
    // What the connections held against the memory cap was all given back.
    if (http_memory_held() != 0) __builtin_trap();
    return 0;
}
