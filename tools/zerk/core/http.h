// The HTTP/1.1 server's side of one connection (http_conn), the URL decoding it and url_decode
// share, the header check that the server and the http built-in share, and the HTTP client the
// http built-in calls. Defined in http_serve.cpp (unescape in builtins_encode.cpp) and
// http/client.cpp; covered by tools/zerk/test/http_test.cpp.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "http/client.h"
#include "tools/zerk/core/net.h"
#include "tools/zerk/core/value.h"
#include "tools/zerk/core/vm.h"

namespace zerk_core {

// "+" a space, "%" and two hexadecimal digits that byte, anything else as it is (a "%" without
// two digits after it too).
std::string unescape(std::string_view s);

// A script's header name and value as the two texts of a header line, or false with the error
// pending (name begins the message): the name a text without CR, LF, ":", space or tab, the
// value a text or secret (as they are) or any other value's text form, without CR or LF.
bool header_pair(Vm* vm, const char* name, Value key, Value value, std::string* key_text,
                 std::string* value_text);

// What became of a connection when http_conn gave it back.
enum class Http_Turn {
    Done,    // it is to be closed
    Failed,  // it is to be closed; a handler call failed (reported, answered 500)
    Refused, // it is to be closed once the client stops sending: a request was refused (400
             // or 413) and the client may still be sending it, so closing at once could
             // destroy the refusal before the client reads it
    Waiting, // kept open: the client's next bytes haven't come yet
    Sending, // kept open: the client hasn't taken all of an answer yet (the transport's unsent
             // bytes); once it has, the connection goes on with the next request
    Reset,   // to be reset at once: its unsent answer held the most memory past the cap
};

// Lines about a serve_http run's refusals for room (a body past the memory cap) on standard
// error: in each second the first of each kind is written whole, up to k_kinds_a_second kinds,
// and the others are counted in a line of their own, so a crowd of uploads past the cap writes
// a line or a few a second, not one a request.
class Failure_Lines {
public:
    // what: "serve_http" or "serve"; thing: "request" or "connection".
    Failure_Lines(const char* what, const char* thing) : what_(what), thing_(thing) {}
    // The line, and its kind (empty: the line is its own kind).
    void report(const std::string& line, std::string_view kind = {});
    // The count of failures held back, once a second has passed since the last line (or at
    // once at the end of the run).
    void flush(bool at_end = false);
    static constexpr size_t k_kinds_a_second = 8;

private:
    std::string held_text() const;
    std::mutex lock_;
    const char* what_;
    const char* thing_;
    double window_ = -1e300; // when the second of the lines written whole began
    std::vector<std::string> kinds_;
    int64_t held_ = 0;
    std::atomic<bool> holding_{false};
};

// What the connections of one serve_http run share: the handler, the count of requests (with
// count not negative, the request that reaches it is the last; its answer closes the connection
// and sets stop, and a later one gets no answer) and the lines of refusals for room.
struct Http_Run {
    Value handler = k_nil;
    std::atomic<int64_t>* counter = nullptr;
    int64_t count = -1;
    std::atomic<bool>* stop = nullptr;
    Failure_Lines* lines = nullptr;
    // Told around each handler call, with the machine that makes it: begins, then ends.
    void (*calling)(void* data, Vm* vm, bool begins) = nullptr;
    void* calling_data = nullptr;
};

// Serves the connection's requests one after another with the handler: 400 for a request past
// the limits, the handler's result as the answer, keep-alive when both sides allow it. Gives
// the connection back when it is to end, or when nothing of the next request (or of the rest of
// one begun) is there yet: then nothing of it is held here, and the caller calls again once the
// client sent more, with the same *t0 (when the current request's time began; set it to the
// time of accepting before the first call). Never waits for a client that is slow to take an
// answer (the connection's transport queues its writes): an answer the client hasn't taken all
// of gives Sending, or Done/Failed with the rest still to go
// before the close (conn_sending). Never closes the connection.
Http_Turn http_conn(Vm* vm, Net_Conn* c, const Http_Run& run, const std::string& peer, double* t0);
// The answer to a kept connection whose time ran out: 400 when part of a request came (then
// true), else nothing.
bool http_expired(Net_Conn* c);
// Gives back the memory a connection's unfinished request and unsent answer held (before it is
// closed).
void http_conn_end(Net_Conn* c);
// Frees the buffers of a connection that waits for its client with nothing unread: an idle one
// keeps a few hundred bytes, not tens of kilobytes.
void http_conn_trim(Net_Conn* c);
// Counts the connection's unsent bytes again after more of its answer went out (or was
// queued): they share the memory cap (ZERK_HTTP_BODY_MEMORY). Past the cap, of the clients that
// took nothing of their answers for a second, the one holding the most is to be reset: true
// when that is this one; another is marked doomed for its worker to reset.
bool http_queued(Net_Conn* c);
// The room hook of a serve_http worker's machine (Heap::room): its large blocks, the answers
// being made, share the memory cap; one past the room left waits for it (a client that stopped
// taking its answer losing it meanwhile). Whether any block waits for room now.
void http_room(Heap& h, int64_t delta);
bool http_room_wanted();
// The body and answer bytes that all serve_http connections of the process hold against the
// memory cap, and the cap (ZERK_HTTP_BODY_MEMORY).
int64_t http_memory_held();
int64_t http_memory_cap();

// A serve_http worker over connections its caller made, turned by hand: for the serve loop's
// fuzz target, which cuts a client's bytes into pieces and reads the answers slowly, and for
// tests that move the clock on (t_clock_ahead). With a TLS identity, each connection begins
// with its handshake. Defined in serve.cpp.
struct Serve_Harness;
Serve_Harness* serve_harness_new(Vm* vm, const Http_Run& run, int64_t identity = -1);
// The socket (the caller's, the harness's from here) joins the worker as a new connection.
void serve_harness_add(Serve_Harness* h, int fd);
// One turn of the worker: what its connections sent or took, then its sweep (time limits,
// caps, the failure lines).
void serve_harness_turn(Serve_Harness* h);
// How many connections it still holds.
int64_t serve_harness_count(const Serve_Harness* h);
// Closes them all.
void serve_harness_free(Serve_Harness* h);

// A whole request (head and body) must come within this many seconds of the previous answer.
constexpr double k_http_request_seconds = 30;

// The shared HTTP client (libcurl, loaded at first use), under the names the runtime uses: every
// header line of the answer is kept, and why a request failed is http::last_error().
using Http_Answer = http::Result;
inline Http_Answer http_request(std::string_view method, std::string_view url,
                                std::string_view body, int64_t timeout_ms,
                                std::string_view header_lines) {
    return http::request(method, url, body, timeout_ms, "*", header_lines);
}

} // namespace zerk_core
