// OpenType layout structures read in place: binary searches in Coverage and ClassDef tables,
// lookups of a LookupList and their digests. Covered by shape/test/face_test.cpp.
#include "shape/otl.h"

#include <algorithm>
#include <vector>

#include "shape/read.h"

namespace shape {

namespace {

constexpr uint64_t all_ones = ~uint64_t(0);

// The glyphs of one coverage added to the digest; false when the coverage cannot be read.
bool digest_add(std::span<const uint8_t> data, Table t, int64_t at, Digest& d) {
    if (!inside(t, at, 4)) return false;
    const uint32_t format = u16_at(data, at), count = u16_at(data, at + 2);
    static constexpr int shifts[3] = {0, 4, 9};
    if (format == 1) {
        if (!inside(t, at + 4, 2 * int64_t(count))) return false;
        for (uint32_t i = 0; i < count; ++i) {
            const uint32_t g = u16_at(data, at + 4 + 2 * i);
            for (int k = 0; k < 3; ++k) d.m[k] |= uint64_t(1) << ((g >> shifts[k]) & 63);
        }
        return true;
    }
    if (format == 2) {
        if (!inside(t, at + 4, 6 * int64_t(count))) return false;
        for (uint32_t i = 0; i < count; ++i) {
            const uint32_t start = u16_at(data, at + 4 + 6 * i), end = u16_at(data, at + 6 + 6 * i);
            if (end < start) continue;
            for (int k = 0; k < 3; ++k) {
                const uint32_t lo = start >> shifts[k], hi = end >> shifts[k];
                if (hi - lo >= 63) {
                    d.m[k] = all_ones;
                    continue;
                }
                for (uint32_t v = lo; v <= hi; ++v) d.m[k] |= uint64_t(1) << (v & 63);
            }
        }
        return true;
    }
    return false;
}

// Marks the glyphs of one readable coverage in the filter; false when a range would take more
// word writes than `budget` has left.
bool filter_add(std::span<const uint8_t> data, int64_t at, uint32_t first, uint32_t bits,
                std::vector<uint64_t>& filter, int64_t& budget) {
    const uint32_t format = u16_at(data, at), count = u16_at(data, at + 2);
    auto mark = [&](uint32_t lo, uint32_t hi) {
        lo = std::max(lo, first);
        hi = std::min(hi, first + bits - 1);
        if (hi < lo) return true;
        budget -= (hi - lo) / 64 + 1;
        if (budget < 0) return false;
        for (uint32_t g = lo - first, end = hi - first; g <= end;) {
            if ((g & 63) == 0 && end - g >= 63) {
                filter[g >> 6] = all_ones;
                g += 64;
            } else {
                filter[g >> 6] |= uint64_t(1) << (g & 63);
                ++g;
            }
        }
        return true;
    };
    for (uint32_t i = 0; i < count; ++i) {
        const bool ok = format == 1
                            ? mark(u16_at(data, at + 4 + 2 * i), u16_at(data, at + 4 + 2 * i))
                            : mark(u16_at(data, at + 4 + 6 * i), u16_at(data, at + 6 + 6 * i));
        if (!ok) return false;
    }
    return true;
}

// The first and last glyph of one readable coverage, widening [lo, hi].
void coverage_span(std::span<const uint8_t> data, int64_t at, uint32_t& lo, uint32_t& hi) {
    const uint32_t format = u16_at(data, at), count = u16_at(data, at + 2);
    if (!count) return;
    const uint32_t first = u16_at(data, at + 4);
    const uint32_t last = format == 1 ? u16_at(data, at + 4 + 2 * (count - 1))
                                      : u16_at(data, at + 6 + 6 * (count - 1));
    lo = std::min(lo, first);
    hi = std::max(hi, last);
}

} // namespace

int32_t coverage_index(std::span<const uint8_t> data, Table t, int64_t at, uint16_t glyph) {
    if (!inside(t, at, 4)) return -1;
    const uint32_t format = u16_at(data, at), count = u16_at(data, at + 2);
    // Past the range checks the arrays are read in place: the table lies inside the data.
    if (format == 1) {
        if (!inside(t, at + 4, 2 * int64_t(count)) || t.off + t.len > (int64_t)data.size())
            return -1;
        const uint8_t* a = data.data() + at + 4;
        // Most glyphs asked about lie outside a lookup's coverage altogether: its first and
        // last glyph answer them without a search.
        if (count == 0 || glyph < be16(a) || glyph > be16(a + 2 * (count - 1))) return -1;
        int64_t lo = 0, hi = count;
        while (lo < hi) {
            const int64_t mid = (lo + hi) / 2;
            const uint32_t g = be16(a + 2 * mid);
            if (glyph < g) hi = mid;
            else if (glyph > g) lo = mid + 1;
            else return int32_t(mid);
        }
        return -1;
    }
    if (format == 2) {
        if (!inside(t, at + 4, 6 * int64_t(count)) || t.off + t.len > (int64_t)data.size())
            return -1;
        const uint8_t* a = data.data() + at + 4;
        if (count == 0 || glyph < be16(a) || glyph > be16(a + 6 * (count - 1) + 2)) return -1;
        int64_t lo = 0, hi = count;
        while (lo < hi) {
            const int64_t mid = (lo + hi) / 2;
            const uint8_t* rec = a + 6 * mid;
            const uint32_t start = be16(rec), end = be16(rec + 2);
            if (glyph < start) hi = mid;
            else if (glyph > end) lo = mid + 1;
            else return int32_t(be16(rec + 4) + (glyph - start));
        }
    }
    return -1;
}

uint16_t glyph_class_of(std::span<const uint8_t> data, Table t, int64_t at, uint16_t glyph) {
    if (!inside(t, at, 4)) return 0;
    const uint32_t format = u16_at(data, at);
    if (format == 1) {
        if (!inside(t, at, 6)) return 0;
        const uint32_t start = u16_at(data, at + 2), count = u16_at(data, at + 4);
        if (glyph < start || glyph - start >= count || !inside(t, at + 6, 2 * int64_t(count)))
            return 0;
        return uint16_t(u16_at(data, at + 6 + 2 * int64_t(glyph - start)));
    }
    if (format == 2) {
        const uint32_t count = u16_at(data, at + 2);
        if (!inside(t, at + 4, 6 * int64_t(count))) return 0;
        int64_t lo = 0, hi = count;
        while (lo < hi) {
            const int64_t mid = (lo + hi) / 2, rec = at + 4 + 6 * mid;
            const uint32_t start = u16_at(data, rec), end = u16_at(data, rec + 2);
            if (glyph < start) hi = mid;
            else if (glyph > end) lo = mid + 1;
            else return uint16_t(u16_at(data, rec + 4));
        }
    }
    return 0;
}

Lookup lookup_get(std::span<const uint8_t> data, Table t, int64_t lookup_list, int64_t index) {
    if (!inside(t, lookup_list, 2) || index < 0 || index >= u16_at(data, lookup_list) ||
        !inside(t, lookup_list + 2 + 2 * index, 2))
        return {};
    const int64_t at = lookup_list + u16_at(data, lookup_list + 2 + 2 * index);
    if (!inside(t, at, 6)) return {};
    const int64_t count = u16_at(data, at + 4);
    if (!inside(t, at + 6, 2 * count)) return {};
    Lookup l;
    l.offset = at;
    l.type = uint16_t(u16_at(data, at));
    l.flags = uint16_t(u16_at(data, at + 2));
    l.subtable_count = count;
    if (l.flags & 0x0010) l.mark_filtering_set = uint16_t(u16_at(data, at + 6 + 2 * count));
    return l;
}

Resolved_Lookup lookup_resolve(std::span<const uint8_t> data, Table t, bool is_gpos,
                               int64_t lookup_list, int64_t index, bool with_filter) {
    Resolved_Lookup r;
    const Lookup l = lookup_get(data, t, lookup_list, index);
    if (!l.offset) return r;
    static_cast<Lookup&>(r) = l;
    const uint16_t extension = is_gpos ? 9 : 7, context = is_gpos ? 7 : 5,
                   chained = is_gpos ? 8 : 6;
    r.reverse = !is_gpos && l.type == 8;
    if (!is_gpos && l.type == 7 && l.subtable_count > 0)
        r.reverse = u16_at(data, l.offset + u16_at(data, l.offset + 6) + 2) == 8;
    r.subtables.resize((size_t)l.subtable_count);
    std::vector<int64_t> coverages; // of the subtables that can start on a glyph
    bool readable = true;
    for (int64_t i = 0; i < l.subtable_count; ++i) {
        Subtable& st = r.subtables[(size_t)i];
        int64_t sub = l.offset + u16_at(data, l.offset + 6 + 2 * i);
        uint16_t type = l.type;
        if (type == extension) {
            if (!inside(t, sub, 8) || u16_at(data, sub) != 1) continue;
            type = uint16_t(u16_at(data, sub + 2));
            if (type == extension) continue;
            sub += u32_at(data, sub + 4);
        }
        if (!inside(t, sub, 4)) continue;
        st.offset = sub;
        st.type = type;
        const uint32_t format = u16_at(data, sub);
        int64_t coverage = sub + u16_at(data, sub + 2);
        if (format == 3 && type == context) {
            coverage = sub + u16_at(data, sub + 6);
        } else if (format == 3 && type == chained) {
            const int64_t backtrack = u16_at(data, sub + 2);
            coverage = sub + u16_at(data, sub + 4 + 2 * backtrack + 2);
        }
        if (!digest_add(data, t, coverage, st.digest)) {
            st.digest.m[0] = st.digest.m[1] = st.digest.m[2] = all_ones;
            readable = false;
        }
        for (int k = 0; k < 3; ++k) r.digest.m[k] |= st.digest.m[k];
        coverages.push_back(coverage);
    }
    if (!with_filter || !readable || coverages.empty()) return r;
    // The digest lets through most glyphs of a lookup whose coverages hold a few hundred glyphs
    // (every bucket is taken), and those glyphs cost a pass over its subtables each: the exact
    // set is kept when it spans few enough glyph ids.
    uint32_t lo = 0xFFFF, hi = 0;
    for (int64_t at : coverages) coverage_span(data, at, lo, hi);
    if (hi < lo || hi - lo >= filter_span) return r;
    std::vector<uint64_t> filter((hi - lo) / 64 + 1, 0);
    // Word writes: a range marks a word at a time, so this bounds a table of many wide ranges
    // and leaves room for every glyph of a large list.
    int64_t budget = int64_t(1) << 16;
    for (int64_t at : coverages)
        if (!filter_add(data, at, lo, hi - lo + 1, filter, budget)) return r;
    r.filter_first = lo;
    r.filter_bits = hi - lo + 1;
    r.filter = std::move(filter);
    return r;
}

Digest lookup_digest(std::span<const uint8_t> data, Table t, bool is_gpos, int64_t lookup_list,
                     int64_t index) {
    return lookup_resolve(data, t, is_gpos, lookup_list, index).digest;
}

} // namespace shape
