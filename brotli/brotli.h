// Brotli (RFC 7932) decoding of one whole stream held in memory into one new buffer, with a hard
// output limit and a budget on table work. Entry point: decode.
// Covered by brotli/test/brotli_test.cpp.
#pragma once

#include <cstdint>
#include <span>

#include "flate/alloc.h"

namespace brotli {

enum class Brotli_Error : uint8_t {
    None = 0,
    Truncated = 1, // a fault found after more bits were consumed than the input holds
    Corrupt = 2,   // a fault while the input was not exhausted
    Too_Large = 3, // the output limit or the table budget
};

struct Decoded {
    uint8_t* data = nullptr; // in the caller's allocator; nullptr when empty or on error
    int64_t len = 0;
    Brotli_Error error = Brotli_Error::None;
};

// Decodes the whole stream; max_out bounds the decoded size (negative counts as 0). On any error
// nothing stays allocated.
Decoded decode(std::span<const uint8_t> data, int64_t max_out, const flate::Allocator& alloc);

// The format's static dictionary (122,784 bytes).
std::span<const uint8_t> static_dictionary();

} // namespace brotli
