// The AVX2 build of the 4:2:0 loop filter's row pass: the body shared with the baseline build
// (loopfilter_fast.cpp) compiled with AVX2 code generation for its own functions only. The
// headers it uses come first, without that target, so no inline procedure of theirs is ever
// emitted here with AVX2 instructions. Covered by test/loopfilter_test.cpp.
#include <cstring>

#include "media/vp9/internal.h"

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2,bmi,bmi2,fma"))), apply_to = function)
#else
#pragma GCC target("avx2,bmi,bmi2,fma")
#endif

#define LF_ROW_NAME loop_filter_row_fast_avx2
#include "media/vp9/loopfilter_fast_body.h"

#if defined(__clang__)
#pragma clang attribute pop
#endif
