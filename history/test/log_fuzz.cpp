// Fuzz target over the reader of "history.log": the input is a piece of a log, parsed into an
// index as the store parses what it reads, then read again from where the parse stopped.
#include <cstdint>

#include "history/store.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    history::History h;
    int64_t used = history::parse_chunk(h, data, (int64_t)size);
    if (used > 0 && used < (int64_t)size)
        history::parse_chunk(h, data + used, (int64_t)size - used);
    for (uint32_t row = 0; row < h.index.rows.size(); row++) history::run_row(h.index, row);
    history::index_trim_set(h.index, 1);
    return 0;
}
