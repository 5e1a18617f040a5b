// LZ4 block decoding (the published block format) into a buffer of a size known in advance.
// Entry point: decompress_alloc. Covered by lz4/test/lz4_test.cpp.
#pragma once

#include <cstdint>
#include <span>

#include "base/decode_error.h"
#include "base/mem.h"

namespace lz4 {

// Largest decoded size accepted; larger requests fail (Too_Large) before anything is allocated.
constexpr int64_t max_block = int64_t(1) << 30;

// dst_len bytes in the caller's allocator.
using Decoded = base::Result<base::Array<uint8_t>, base::Decode_Error>;

// Decodes one whole block that must produce exactly dst_len bytes: Truncated when the block
// ends before that, Bad_Data for a reference before the start or past the end, a block that
// ends in a match, or a negative dst_len. On failure nothing stays allocated.
Decoded decompress_alloc(std::span<const uint8_t> src, int64_t dst_len,
                         const base::Allocator& alloc);

} // namespace lz4
