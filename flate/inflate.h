// DEFLATE (RFC 1951) and zlib (RFC 1950) decoding of one whole input held in memory, appending
// to one growing output array; back references reach into the output itself.
// Entry points: inflate_raw_into, inflate_zlib. Covered by flate/test/inflate_test.cpp.
#pragma once

#include <cstdint>
#include <span>

#include "base/decode_error.h"
#include "base/mem.h"

namespace flate {

using Inflate_Status = base::Result<void, base::Decode_Error>;

// Decodes one raw DEFLATE stream from the start of data, appending to out (whose allocator it
// grows with). Succeeds once a block with BFINAL set has been decoded; bytes behind it are
// ignored. Fails with Bad_Data (reserved block type, bad stored length, bits that are no code,
// a distance before the start of out), Truncated (the same faults found only after reading past
// the end of data, or more than 4 bytes read past it), Too_Large (more than max_out bytes in
// out, counting what it held before) or No_Memory. out then keeps what was appended and still
// belongs to the caller.
Inflate_Status inflate_raw_into(std::span<const uint8_t> data, base::Array<uint8_t>& out,
                                int64_t max_out);

// Skips a zlib header when one is present (else decodes data as raw DEFLATE) and inflates into
// out; an out without room is first given four times the input length (at least 1,024 bytes,
// at most what max_out needs). The Adler-32 trailer is not checked.
Inflate_Status inflate_zlib(std::span<const uint8_t> data, base::Array<uint8_t>& out,
                            int64_t max_out);

} // namespace flate
