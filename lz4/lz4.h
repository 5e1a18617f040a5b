// LZ4 block decoding (the published block format) into a buffer of a size known in advance.
// Entry point: decompress_alloc. Covered by lz4/test/lz4_test.cpp.
#pragma once

#include <cstdint>
#include <span>

#include "flate/alloc.h"

namespace lz4 {

// Largest decoded size accepted; larger requests fail before anything is allocated.
constexpr int64_t max_block = int64_t(1) << 30;

struct Decoded {
    uint8_t* data = nullptr; // dst_len bytes in the caller's allocator, or nullptr
    int64_t len = 0;
    bool ok = false;
};

// Decodes one whole block that must produce exactly dst_len bytes. On failure nothing stays
// allocated.
Decoded decompress_alloc(std::span<const uint8_t> src, int64_t dst_len,
                         const flate::Allocator& alloc);

} // namespace lz4
