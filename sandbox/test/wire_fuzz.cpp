// Fuzz target: a helper's messages as the parent reads them (answers and fetch requests, served
// by the media pools' fetch procedure over two source slots), and a request as a helper reads
// it. No crash, no read past the input, no allocation a short input cannot back.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "sandbox/media.h"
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

uint64_t slot_read(void*, uint64_t at, uint8_t* buf, uint64_t n) {
    if (at >= sizeof slot_bytes) return 0;
    n = n < sizeof slot_bytes - at ? n : sizeof slot_bytes - at;
    std::memcpy(buf, slot_bytes + at, size_t(n));
    return n;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Input in{data, size};
    sandbox::Channel ch{&in, read_input, discard};
    sandbox::Job_Spec spec;
    spec.max_answer = 1 << 20;
    // Slot 0 is what the job names; slot 3 claims more than its stream gives.
    confined::Media_Sources sources;
    sources.slots[0] = {true, sizeof slot_bytes, nullptr, slot_read};
    sources.slots[3] = {true, uint64_t(1) << 40, nullptr, slot_read};
    spec.source = size ? data[0] % 5 : 0;
    sandbox::Fetcher fetcher{&sources, confined::media_fetch, 16, 1 << 16};
    sandbox::Answer a;
    sandbox::read_message(ch, spec, fetcher, &a);
    sandbox::Request r;
    sandbox::parse_request(std::span(data, size), sandbox::media_caps, &r);
    return 0;
}
