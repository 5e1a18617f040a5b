// What the TLS fuzz targets share: a transport that reads the fuzzer's bytes (in chunks whose
// sizes the input may choose) and drops what is written.
#pragma once

#include <cstdint>
#include <cstring>

#include "tls/tls.h"

namespace tls_fuzz {

struct Input {
    const uint8_t* p;
    size_t n;
    size_t at = 0;
    size_t chunk = SIZE_MAX;
};

inline tls::Transport input_transport(Input* in) {
    tls::Transport t;
    t.data = in;
    t.read = [](void* d, uint8_t* buf, size_t cap, size_t* count) {
        Input* in = static_cast<Input*>(d);
        size_t n = in->n - in->at;
        if (n > cap) n = cap;
        if (n > in->chunk) n = in->chunk;
        *count = n;
        if (n == 0) return false;
        std::memcpy(buf, in->p + in->at, n);
        in->at += n;
        return true;
    };
    t.write = [](void*, const uint8_t*, size_t) { return true; };
    t.timed_out = [](void*) { return false; };
    return t;
}

} // namespace tls_fuzz
