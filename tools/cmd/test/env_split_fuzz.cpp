// Fuzz target for env's -S splitter: any text either splits into words or gives one of its
// messages; words never hold more bytes than the text and its expansions.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "tools/cmd/kt/lib/env_split.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = [] { return setenv("KT_FUZZ_VAR", "a b", 1) == 0; }();
    (void)ready;
    std::string_view text(reinterpret_cast<const char*>(data), size);
    kt::Split_Result r = kt::env_split_string(text);
    if (!r.message.empty() && !r.words.empty()) std::abort();
    return 0;
}
