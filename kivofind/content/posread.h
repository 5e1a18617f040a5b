// Readers of the positions' Rice codes for phrase matching: a block's earlier documents passed
// over and a document's positions decoded as running sums, four or two codes taken from each
// eight-byte load where they are short enough to fit it (topping up a bit buffer was a third of
// the loop's work, with codes of six or seven bits). The results are exactly those of rice_get code
// by code. Entry points: pos_skip_runs, pos_sums. Covered by kivofind/content/test/posread_test.cpp
// and codec_test.cpp.
#pragma once

#include <cstdint>

#include "kivofind/content/bitpack.h"

namespace content {

// Passes over runs of codes, run i being ns[i] codes of parameter ks[i], as rice_skip on each
// run in turn would (a block's positions, document after document).
void pos_skip_runs(Bit_Reader& r, const uint8_t* ks, const uint32_t* ns, uint32_t runs);
// Decodes up to n codes as running sums into out (positions from their steps), the first
// code added to start; stops at an error. Returns how many were written.
uint32_t pos_sums(Bit_Reader& r, int k, uint32_t n, uint32_t* out, uint32_t start = 0);

} // namespace content
