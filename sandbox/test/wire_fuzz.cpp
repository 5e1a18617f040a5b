// Fuzz target: a helper's messages as the parent reads them (answers and fetch requests), and a
// request as a helper reads it. No crash, no read past the input, no allocation a short input
// cannot back.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "sandbox/wire.h"

namespace {

struct Input {
    const uint8_t* data;
    size_t size;
    size_t at = 0;
};

sandbox::Status read_input(void* ctx, uint8_t* buf, size_t n) {
    auto* in = static_cast<Input*>(ctx);
    if (in->size - in->at < n) return sandbox::Status::Crashed;
    std::memcpy(buf, in->data + in->at, n);
    in->at += n;
    return sandbox::Status::Ok;
}

bool discard(void*, const uint8_t*, size_t) { return true; }

sandbox::Fetch_Result some_bytes(void*, uint16_t, uint16_t, std::string_view off,
                                 std::string_view) {
    return {!off.empty(), std::vector<uint8_t>(off.size(), 'b')};
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Input in{data, size};
    sandbox::Channel ch{&in, read_input, discard};
    sandbox::Job_Spec spec;
    spec.max_answer = 1 << 20;
    sandbox::Fetcher fetcher{nullptr, some_bytes, 16, 1 << 16};
    sandbox::Answer a;
    sandbox::read_message(ch, spec, fetcher, &a);
    sandbox::Request r;
    sandbox::parse_request(std::span(data, size), sandbox::media_caps, &r);
    return 0;
}
