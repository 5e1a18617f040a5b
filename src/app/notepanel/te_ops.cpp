// Line lookup and range delete on the text buffer (te_ops.h).
// Covered by src/app/notepanel/test/notepanel_test.cpp.
#include "src/app/notepanel/te_ops.h"

#include <algorithm>

namespace app {

namespace {

// The tables hold sorted offsets into the piece's source. A feed at the start counts and one at
// the end does not: with feeds at 3, 9, 12, a start of 4 and a length of 8, only 9 counts.
int64_t feeds_in(const textedit::Buffer& b, const textedit::Piece& p, int64_t length) {
    const std::vector<int64_t>& lf =
        p.source == textedit::Source::Loaded ? b.loaded_lf : b.added_lf;
    return std::lower_bound(lf.begin(), lf.end(), p.start + length) -
           std::lower_bound(lf.begin(), lf.end(), p.start);
}

} // namespace

int64_t te_line_of(const textedit::Buffer& b, int64_t offset) {
    if (b.pieces.empty()) return 0;
    offset = std::clamp<int64_t>(offset, 0, b.length);
    int64_t pos = 0, lines = 0;
    for (const textedit::Piece& p : b.pieces) {
        // An offset on a border belongs to the next piece; one at the buffer's end leaves the loop
        // with the full count.
        if (pos + p.length > offset) return lines + feeds_in(b, p, offset - pos);
        lines += feeds_in(b, p, p.length);
        pos += p.length;
    }
    return lines;
}

bool te_delete(textedit::Buffer& b, int64_t start, int64_t count) {
    const int64_t s = std::clamp<int64_t>(start, 0, b.length);
    const int64_t e = std::min(std::max(start + count, s), b.length);
    if (s == e) return false;
    // The text is copied before it is removed, because the undo record needs it.
    std::string removed = textedit::text(b, s, e - s);
    textedit::raw_remove(b, s, e - s);
    textedit::record(b, {s, std::move(removed), {}});
    return true;
}

} // namespace app
