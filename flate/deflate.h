// DEFLATE encoding with the fixed Huffman codes and greedy hash-chain matching, and zlib
// compression that cuts large inputs into chunks compressed on worker threads.
// Entry points: zlib_compress, deflate_raw, adler32. Covered by flate/test/deflate_test.cpp.
#pragma once

#include <cstdint>
#include <span>

#include "base/decode_error.h"
#include "base/mem.h"

namespace flate {

// Compressed bytes in the caller's allocator, or No_Memory (the only way encoding fails).
using Deflated = base::Result<base::Array<uint8_t>, base::Decode_Error>;

// One fixed-Huffman block holding all of data with BFINAL = final; a non-final block is followed
// by an empty stored block so that the output ends byte-aligned and another stream may follow.
Deflated deflate_raw(std::span<const uint8_t> data, bool final, const base::Allocator& alloc);

// Adler-32 of data continuing from adler (start with 1).
uint32_t adler32(uint32_t adler, std::span<const uint8_t> data);
// Adler-32 of A followed by B, from the two values and B's length.
uint32_t adler32_combine(uint32_t a, uint32_t b, int64_t len_b);

// The complete zlib stream (78 01, raw DEFLATE, big-endian Adler-32) of data, in alloc.
// Intermediate buffers come from the calling thread's scratch arena and stay there until its
// owner resets it. Inputs of 2 MiB and more are compressed on up to one worker per CPU and MiB.
Deflated zlib_compress(std::span<const uint8_t> data, const base::Allocator& alloc);

// Number of CPUs in the calling thread's affinity mask (1 when unknown).
int usable_cpus();

} // namespace flate
