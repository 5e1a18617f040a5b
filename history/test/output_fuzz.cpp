// Fuzz target over the reader of captured-output segments: the input is a piece of a segment,
// walked as a refresh walks it (not final, then final from where it stopped), every record
// found decompressed.
#include <cstdint>
#include <string>

#include "history/output.h"

namespace {

void unpack_sink(void*, const history::Out_Record& r) {
    std::string text;
    history::out_unpack(r, text);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    int64_t used = history::segment_walk(data, int64_t(size), 0, false, unpack_sink, nullptr);
    if (used >= 0 && used < int64_t(size))
        history::segment_walk(data + used, int64_t(size) - used, used, true, unpack_sink, nullptr);
    return 0;
}
