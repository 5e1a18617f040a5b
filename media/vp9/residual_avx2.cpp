// The AVX2 build of the block reconstruction and token reader: residual_body.h compiled with
// AVX2, BMI and LZCNT code generation for its own functions only (the boolean decoder inlined
// into them normalises with one leading-zero count). The headers it uses come first, without
// that target, so no inline procedure of theirs is ever emitted here with those instructions.
// Covered by test/stream_test.cpp (pictures with and without it).
#include <cstring>

#include "media/vp9/blocks.h"
#include "media/vp9/internal.h"
#include "media/vp9/tables.h"

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2,bmi,bmi2,fma,lzcnt"))),                   \
                             apply_to = function)
#else
#pragma GCC target("avx2,bmi,bmi2,fma,lzcnt")
#endif

#define RESIDUAL_NAME reconstruct_block_avx2
#define RESIDUAL_LZCNT true
#include "media/vp9/residual_body.h"

#if defined(__clang__)
#pragma clang attribute pop
#endif
