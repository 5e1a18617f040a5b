// An HTTP client over the system's libcurl, loaded at run time on first use (never linked), so
// the programs start and run on a system without it. One blocking request gives the status,
// the body and, when asked for, a response header. Entry points: Result, request, result_free,
// last_error. Covered by http/test/client_test.cpp, tools/zerk/test/http_test.cpp (the
// runtime's http built-in) and crash/test/send_test.cpp.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace http {

// What a request gave; a failed request gives every field empty (status 0).
struct Result {
    int64_t status = 0; // the final answer's status; 0 when the request failed
    std::string body;
    // The header asked for by want_header: one header's value (its last line wins), or with
    // "*" every header line of the final answer, each ending in "\r\n"; empty when none was
    // asked for or found.
    std::string header;
};

// One request: only http:// and https:// addresses, at most 10 redirects (from https only to
// https), the connection phase within the smaller of the time limit and 30 s, answers up to
// 512 MiB. want_header: empty for none, a header's name (any case), or "*". headers: request
// header lines separated by "\n" (a trailing "\r" and outer blanks are dropped, empty lines
// skipped); a body without a Content-Type line is sent as "application/octet-stream". The body
// is not copied. Safe on any thread.
Result request(std::string_view method, std::string_view url, std::string_view body,
               int64_t timeout_ms, std::string_view want_header, std::string_view headers);

// Frees the result's texts and zeroes it.
void result_free(Result& r);

// Why this thread's last request failed (at most 256 bytes); empty after a success.
const std::string& last_error();

} // namespace http
