// WOFF 1.0: the tables inflated (or copied) back into an sfnt laid out in directory order.
// Covered by kivopdf/pdf/test/woff_test.cpp.
#include "kivopdf/pdf/woff.h"

#include <cstring>

#include "base/bytes.h"
#include "flate/inflate.h"
#include "kivopdf/pdf/bytes.h"

namespace pdf {

static constexpr int64_t woff_header = 44;
static constexpr int64_t woff_entry = 20;

static int64_t pad4(int64_t n) { return (n + 3) & ~int64_t(3); }

// Inflates a zlib table into `dst`, which must receive exactly `want` bytes.
static bool inflate_table(std::span<const uint8_t> src, uint8_t* dst, int64_t want) {
    base::Array<uint8_t> out;
    bool ok = flate::inflate_zlib(src, out, want + 1) && out.len == want;
    if (ok) std::memcpy(dst, out.data, size_t(want));
    base::array_free(out);
    return ok;
}

Sfnt_Result woff_to_sfnt(std::span<const uint8_t> data, const base::Allocator& a) {
    using base::Decode_Error;
    Bytes d = data;
    if ((int64_t)d.size() < woff_header || rd32(d, 0) != tag("wOFF"))
        return base::decode_fail(Decode_Error::Bad_Data);
    int64_t n = rd16(d, 12);
    if (n < 1 || n > woff_max_tables) return base::decode_fail(Decode_Error::Bad_Data);
    if ((int64_t)d.size() < woff_header + woff_entry * n)
        return base::decode_fail(Decode_Error::Truncated);
    int64_t total = 12 + 16 * n;
    for (int64_t i = 0; i < n; ++i) {
        int64_t orig = rd32(d, woff_header + woff_entry * i + 12);
        if (orig > woff_max_sfnt) return base::decode_fail(Decode_Error::Too_Large);
        total += pad4(orig);
    }
    if (total > woff_max_sfnt) return base::decode_fail(Decode_Error::Too_Large);
    base::Array<uint8_t> out;
    out.alloc = a;
    if (!base::array_resize(out, total)) return base::decode_fail(Decode_Error::No_Memory);
    uint8_t* o = out.data;
    base::store_be32(o, rd32(d, 4));
    int64_t pow2 = 1, log2 = 0;
    while (pow2 * 2 <= n) pow2 *= 2, ++log2;
    base::store_be16(o + 4, uint16_t(n));
    base::store_be16(o + 6, uint16_t(16 * pow2));
    base::store_be16(o + 8, uint16_t(log2));
    base::store_be16(o + 10, uint16_t(16 * n - 16 * pow2));
    int64_t pos = 12 + 16 * n;
    for (int64_t i = 0; i < n; ++i) {
        int64_t e = woff_header + woff_entry * i;
        int64_t off = rd32(d, e + 4), comp = rd32(d, e + 8), orig = rd32(d, e + 12);
        if (!has(d, off, comp)) {
            base::array_free(out);
            return base::decode_fail(Decode_Error::Truncated);
        }
        if (comp < orig) {
            if (!inflate_table(d.subspan(size_t(off), size_t(comp)), o + pos, orig)) {
                base::array_free(out);
                return base::decode_fail(Decode_Error::Bad_Data);
            }
        } else if (orig > 0) {
            std::memcpy(o + pos, d.data() + off, size_t(orig));
        }
        uint8_t* rec = o + 12 + 16 * i;
        base::store_be32(rec, rd32(d, e));
        base::store_be32(rec + 4, rd32(d, e + 16));
        base::store_be32(rec + 8, uint32_t(pos));
        base::store_be32(rec + 12, uint32_t(orig));
        pos += pad4(orig);
    }
    return out;
}

} // namespace pdf
