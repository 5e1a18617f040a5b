// Fuzz target over the window's readers of what the host sends for one session: the input is a
// run of messages for one view, each a u32 length, a byte choosing the reader (frame, marks,
// blocks, picture data, placement list, search results) and the payload; a malformed message
// ends the run, as it ends the link. After every applied message the view is taken into a
// drawing snapshot. Screens and pictures are kept small.
#include <cstdint>
#include <cstring>

#include "base/bytes.h"
#include "term/host/frame.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    term::Remote_View view;
    term::Snapshot drawn;
    term::remote_find_begin(view, term::Find_Slot::View, 1);
    size_t at = 0;
    while (size - at >= 5) {
        uint32_t n = base::load_le32(data + at);
        uint8_t which = data[at + 4] % 6;
        at += 5;
        if (n > size - at) n = (uint32_t)(size - at);
        const uint8_t* p = data + at;
        // Screens up to the reader's limit of 16M cells and pictures up to 40M pixels are
        // allowed, but making that much for every input would leave no time for the rest.
        if (which == 0 && n >= 8 &&
            (int64_t)base::load_le16(p + 4) * base::load_le16(p + 6) > 65536)
            break;
        if (which == 3 && n >= 28 &&
            (uint64_t)base::load_le32(p + 20) * base::load_le32(p + 24) > 65536)
            break;
        bool ok = which == 0   ? term::frame_apply(view, p, n)
                  : which == 1 ? term::marks_apply(view, p, n)
                  : which == 2 ? term::blocks_apply(view, p, n)
                  : which == 3 ? term::picture_data_apply(view, p, n)
                  : which == 4 ? term::pictures_list_apply(view, p, n)
                               : term::found_apply(view, p, n);
        if (!ok) break;
        term::remote_view_take(view, drawn);
        at += n;
    }
    term::snapshot_free(drawn);
    term::remote_view_free(view);
    return 0;
}
