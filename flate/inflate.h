// DEFLATE (RFC 1951) and zlib (RFC 1950) decoding of one whole input held in memory, appending
// to one growing output array; back references reach into the output itself.
// Entry points: inflate_raw_into, inflate_zlib. Covered by flate/test/inflate_test.cpp.
#pragma once

#include <cstdint>
#include <span>

#include "flate/alloc.h"

namespace flate {

// Decodes one raw DEFLATE stream from the start of data, appending to out. True once a block
// with BFINAL set has been decoded; bytes behind it are ignored. False on any fault (reserved
// block type, bad stored length, bad code, distance before the start of out, more than max_out
// bytes in out counting what it held before, more than 4 bytes read past the end of data,
// failed growth); out then keeps what was appended and still belongs to the caller.
bool inflate_raw_into(std::span<const uint8_t> data, Byte_Buf& out, int64_t max_out);

struct Inflate_Result {
    Byte_Buf bytes; // the output, partial on failure; the caller frees it
    bool ok = false;
};

// Skips a zlib header when one is present (else decodes data as raw DEFLATE) and inflates into a
// new array made with alloc. The Adler-32 trailer is not checked.
Inflate_Result inflate_zlib(std::span<const uint8_t> data, int64_t max_out, const Allocator& alloc);

} // namespace flate
