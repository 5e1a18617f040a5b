// An HTTP client over the system's libcurl, loaded at run time on first use (never linked), so
// the programs start and run on a system without it. One blocking request gives the status,
// body and header lines. Entry points: Answer, request. Covered by tools/zerk/test/http_test.cpp
// (the runtime's http built-in) and crash/test/send_test.cpp.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace http {

struct Answer {
    int64_t status = 0; // 0: no answer came
    std::string body;
    std::string headers; // every header line of the final answer, each ending in "\r\n"
    std::string error;   // why no answer came
};
// One request: only http:// and https:// addresses, at most 10 redirects (from https only to
// https), the connection phase within the smaller of the time limit and 30 s, answers up to
// 512 MiB. header_block: request header lines, each ending in "\r\n"; a body without a
// Content-Type line is sent as "application/octet-stream". Safe on any thread.
Answer request(std::string_view method, std::string_view url, std::string_view body,
               int64_t timeout_ms, std::string_view header_block);

} // namespace http
