// Literal needles: a literal prepared for fast search, found by scanning for its rarest bytes
// (byte_rank) with vector compares and verifying candidates. Covered by
// regex/test/needle_test.cpp.
#pragma once

#include <cstdint>

#include "regex/types.h"

namespace regex {

// Rank of each byte in ordinary text; higher is more common.
extern const uint8_t byte_rank[256];

// A byte of rank below this is rare enough to search for alone.
inline constexpr int rare_rank = 60;

Needle needle_make(const uint8_t* bytes, int64_t len, const base::Allocator& a);
void needle_free(Needle& n, const base::Allocator& a);

// Index of the first occurrence in hay, or -1; an empty needle is found at 0.
int64_t needle_find(const uint8_t* hay, int64_t n, const Needle& needle);
// The same ignoring ASCII case; the needle is lower case.
int64_t needle_find_fold(const uint8_t* hay, int64_t n, const Needle& needle);

// Every occurrence in hay[0:n] at once, overlapping ones too, in order (ignoring ASCII case with
// `fold`, the needle then lower case): their starts go to starts[0:cap]; gives how many, with
// *resume where to go on from (n when none is left). One pass of the candidate filter serves
// them all, where one needle_find call per occurrence would start it again each time.
int64_t needle_find_all(const uint8_t* hay, int64_t n, const Needle& needle, bool fold,
                        int64_t* starts, int64_t cap, int64_t* resume);

// First byte of hay[0:n] that is one of set[0:k] (k from 1 to 8), or -1.
int64_t find_byte_set(const uint8_t* hay, int64_t n, const uint8_t* set, int k);

// First byte of hay[0:n] inside one of the ranges lo[j]..hi[j] (k from 1 to 4), or -1.
int64_t find_byte_ranges(const uint8_t* hay, int64_t n, const uint8_t* lo, const uint8_t* hi,
                         int k);

// First byte of hay[0:n] at 0x80 or above, or -1.
int64_t find_high_byte(const uint8_t* hay, int64_t n);

// First byte equal to c in hay[0:n], or -1; last such byte, or -1.
int64_t find_byte(const uint8_t* hay, int64_t n, uint8_t c);
int64_t find_byte_last(const uint8_t* hay, int64_t n, uint8_t c);

} // namespace regex
