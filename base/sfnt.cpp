// The sfnt table directory. Covered by base/test/sfnt_test.cpp.
#include "base/sfnt.h"

namespace base {

Result<Sfnt_Header, Decode_Error> sfnt_header(Font_Bytes d, int64_t at) {
    if (!font_has(d, at, 12)) return decode_fail(Decode_Error::Truncated);
    Sfnt_Header h;
    h.at = at;
    h.version = font_u32(d, at);
    h.count = font_u16(d, at + 4);
    const int64_t room = (int64_t(d.size()) - at - 12) / 16;
    h.records = h.count < room ? h.count : room;
    return h;
}

Sfnt_Record sfnt_find(Font_Bytes d, const Sfnt_Header& h, uint32_t tag) {
    for (int64_t i = 0; i < h.records; ++i) {
        const Sfnt_Record r = sfnt_record(d, h, i);
        if (r.tag != tag) continue;
        if (r.off <= int64_t(d.size()) && int64_t(d.size()) - r.off >= r.len) return r;
        return {};
    }
    return {};
}

} // namespace base
