// Fuzz target: a helper's messages as the parent reads them (answers and fetch requests, served
// from two sources, one of which claims more bytes than it holds), and a request as a helper
// reads it. No crash, no read past the input, no allocation a short input cannot back.
#include <algorithm>
#include <charconv>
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

uint8_t slot_bytes[4096];

// Sources 0 and 3 (3 claims a terabyte); the range texts as decimal numbers, the count at most
// 16 MiB, as the media pools take them.
sandbox::Fetch_Result fetch(void*, uint16_t source, uint16_t, std::string_view offset,
                            std::string_view count) {
    sandbox::Fetch_Result r;
    uint64_t at = 0, n = 0;
    const uint64_t length = source == 0 ? sizeof slot_bytes : source == 3 ? uint64_t(1) << 40 : 0;
    const auto whole = [](std::string_view t, uint64_t* v) {
        const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), *v);
        return ec == std::errc() && end == t.data() + t.size() && !t.empty();
    };
    if (!whole(offset, &at) || !whole(count, &n) || n < 1 || n > (uint64_t(16) << 20) ||
        at >= length)
        return r;
    // Source 3's bytes past the first 4096 are not there: the fetch gives fewer.
    const uint64_t from = std::min<uint64_t>(at, sizeof slot_bytes);
    r.bytes.assign(slot_bytes + from, slot_bytes + from + std::min(n, sizeof slot_bytes - from));
    r.ok = true;
    return r;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Input in{data, size};
    sandbox::Channel ch{&in, read_input, discard};
    sandbox::Job_Spec spec;
    spec.max_answer = 1 << 20;
    spec.source = size ? data[0] % 5 : 0;
    sandbox::Fetcher fetcher{nullptr, fetch, 16, 1 << 16};
    sandbox::Answer a;
    sandbox::read_message(ch, spec, fetcher, &a);
    sandbox::Request r;
    sandbox::parse_request(std::span(data, size), sandbox::media_caps, &r);
    return 0;
}
