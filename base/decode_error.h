// Why a decoder or codec refused its input. Every codec and picture decoder returns
// base::Result<T, Decode_Error>, and makes each error through decode_fail, so one breakpoint
// there stops at every refusal. Covered by base/test/mem_test.cpp.
#pragma once

#include <cstdint>

#include "base/result.h"

namespace base {

enum class Decode_Error : uint8_t {
    Bad_Data,    // the input breaks the format's rules
    Truncated,   // the input ends before the format says it does
    Too_Large,   // a size in the input passes a limit of ours
    No_Memory,   // the allocator refused
    Unsupported, // valid, but a feature we do not decode
};

// "the data is corrupt", "the data ends too soon", ... (lower case, for "<file>: <text>").
const char* decode_error_text(Decode_Error e);

[[gnu::cold, gnu::noinline]] Err<Decode_Error> decode_fail(Decode_Error e);

} // namespace base
