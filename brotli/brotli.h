// Brotli (RFC 7932) decoding of one whole stream held in memory into one new buffer, with a hard
// output limit and a budget on table work. Entry point: decode.
// Covered by brotli/test/brotli_test.cpp.
#pragma once

#include <cstdint>
#include <span>

#include "base/decode_error.h"
#include "base/mem.h"

namespace brotli {

// The decoded bytes in the caller's allocator, or why not: Truncated (a fault found after more
// bits were consumed than the input holds), Bad_Data (a fault while the input was not
// exhausted), Too_Large (the output limit or the table budget), No_Memory.
using Decoded = base::Result<base::Array<uint8_t>, base::Decode_Error>;

// Decodes the whole stream; max_out bounds the decoded size (negative counts as 0). On any error
// nothing stays allocated.
Decoded decode(std::span<const uint8_t> data, int64_t max_out, const base::Allocator& alloc);

// The format's static dictionary (122,784 bytes).
std::span<const uint8_t> static_dictionary();

} // namespace brotli
