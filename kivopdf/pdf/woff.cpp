// WOFF 1.0: the tables inflated (or copied) back into an sfnt laid out in directory order.
// Covered by kivopdf/pdf/test/woff_test.cpp.
#include "kivopdf/pdf/woff.h"

#include <cstring>

#include "base/bytes.h"
#include "base/reader.h"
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
    base::Byte_Reader r = base::byte_reader(data);
    uint32_t magic = base::read_be32(r).value_or(0);
    uint32_t flavor = base::read_be32(r).value_or(0);
    (void)base::read_skip(r, 4); // length
    int64_t n = base::read_be16(r).value_or(0);
    if (!base::read_seek(r, woff_header)) return base::decode_fail(Decode_Error::Truncated);
    if (magic != tag("wOFF") || n < 1) return base::decode_fail(Decode_Error::Bad_Data);
    if (n > woff_max_tables) return base::decode_fail(Decode_Error::Too_Large);
    auto dir = base::read_bytes(r, size_t(woff_entry * n));
    if (!dir) return base::decode_fail(dir.error());
    struct Entry {
        uint32_t tag, off, comp, orig, checksum;
    };
    Entry entries[woff_max_tables];
    base::Byte_Reader er = base::byte_reader(*dir);
    int64_t total = 12 + 16 * n;
    for (int64_t i = 0; i < n; ++i) {
        Entry& e = entries[i];
        e.tag = *base::read_be32(er), e.off = *base::read_be32(er), e.comp = *base::read_be32(er);
        e.orig = *base::read_be32(er), e.checksum = *base::read_be32(er);
        if (e.orig > woff_max_sfnt) return base::decode_fail(Decode_Error::Too_Large);
        total += pad4(e.orig);
    }
    if (total > woff_max_sfnt) return base::decode_fail(Decode_Error::Too_Large);
    base::Array<uint8_t> out;
    out.alloc = a;
    if (!base::array_resize(out, total)) return base::decode_fail(Decode_Error::No_Memory);
    uint8_t* o = out.data;
    base::store_be32(o, flavor);
    int64_t pow2 = 1, log2 = 0;
    while (pow2 * 2 <= n) pow2 *= 2, ++log2;
    base::store_be16(o + 4, uint16_t(n));
    base::store_be16(o + 6, uint16_t(16 * pow2));
    base::store_be16(o + 8, uint16_t(log2));
    base::store_be16(o + 10, uint16_t(16 * n - 16 * pow2));
    int64_t pos = 12 + 16 * n;
    for (int64_t i = 0; i < n; ++i) {
        const Entry& e = entries[i];
        base::Byte_Reader tr = base::byte_reader(data);
        (void)base::read_seek(tr, e.off);
        auto src = base::read_bytes(tr, e.comp); // a failed seek fails this too
        if (!src) {
            base::array_free(out);
            return base::decode_fail(src.error());
        }
        if (e.comp < e.orig) {
            if (!inflate_table(*src, o + pos, e.orig)) {
                base::array_free(out);
                return base::decode_fail(Decode_Error::Bad_Data);
            }
        } else if (e.orig > 0) {
            std::memcpy(o + pos, src->data(), size_t(e.orig));
        }
        uint8_t* rec = o + 12 + 16 * i;
        base::store_be32(rec, e.tag);
        base::store_be32(rec + 4, e.checksum);
        base::store_be32(rec + 8, uint32_t(pos));
        base::store_be32(rec + 12, e.orig);
        pos += pad4(e.orig);
    }
    return out;
}

} // namespace pdf
