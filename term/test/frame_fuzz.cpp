// Fuzz target over the window's frame reader: the input is a run of frames for one view, each
// a u32 length and that many payload bytes; a malformed frame ends the run, as it ends the link.
// After every applied frame the view is taken into a drawing snapshot. Screens are kept small.
#include <cstdint>
#include <cstring>

#include "term/frame.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    term::Remote_View view;
    term::Snapshot drawn;
    size_t at = 0;
    while (size - at >= 4) {
        uint32_t n;
        std::memcpy(&n, data + at, 4);
        at += 4;
        if (n > size - at) n = (uint32_t)(size - at);
        // Screens up to the reader's limit of 16M cells are allowed, but zeroing that much for
        // every input would leave no time for the rest: the fuzzer keeps to small screens.
        if (n >= 8 && (int64_t)(data[at + 4] | data[at + 5] << 8) *
                              (int64_t)(data[at + 6] | data[at + 7] << 8) >
                          65536)
            break;
        if (!term::frame_apply(view, data + at, n)) break;
        term::remote_view_take(view, drawn);
        at += n;
    }
    term::snapshot_free(drawn);
    term::remote_view_free(view);
    return 0;
}
