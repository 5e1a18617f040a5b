// OpenType layout structures read in place from a face's bytes: Coverage and ClassDef look-ups,
// one lookup of a GSUB or GPOS LookupList, and a lookup's digest (three 64-bit sets over glyph
// ids) that lets whole lookups be passed over for glyphs they cannot match. Every structure
// must lie inside its table; one that does not is not used.
// Entry points: coverage_index, glyph_class_of, lookup_get, lookup_digest, lookup_resolve.
// Covered by shape/test/face_test.cpp.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "shape/face.h"

namespace shape {

// The coverage index of a glyph in the Coverage table at `at` (absolute); -1 when the glyph is
// not covered or the table is unreadable, of another format or not inside `table`.
int32_t coverage_index(std::span<const uint8_t> data, Table table, int64_t at, uint16_t glyph);
// The class of a glyph in the ClassDef table at `at`; 0 outside it or when it is unreadable.
uint16_t glyph_class_of(std::span<const uint8_t> data, Table table, int64_t at, uint16_t glyph);

// One lookup; offset 0 when there is no such lookup.
struct Lookup {
    int64_t offset = 0; // absolute
    uint16_t type = 0;
    uint16_t flags = 0;
    int64_t subtable_count = 0;
    uint16_t mark_filtering_set = 0;
};
// Lookup `index` of the LookupList at `lookup_list` (absolute).
Lookup lookup_get(std::span<const uint8_t> data, Table table, int64_t lookup_list, int64_t index);

// The digest of lookup `index`: the union of its subtables' first coverages (followed through
// the extensions that can be read); nothing for a missing lookup or one without subtables;
// everything when a coverage cannot be read.
Digest lookup_digest(std::span<const uint8_t> data, Table table, bool is_gpos, int64_t lookup_list,
                     int64_t index);

// One subtable of a lookup with its extension followed: its type (0 when it applies nothing: an
// extension that cannot be read, or one lying outside the table), where it lies (absolute) and
// the digest of the glyphs it can start on.
struct Subtable {
    int64_t offset = 0;
    uint16_t type = 0;
    Digest digest;
};
// A lookup with every subtable slot resolved, in order, the union of their digests, whether it
// runs as a reverse pass, and when asked for and its coverages span at most `filter_span`
// glyph ids, the exact set of glyphs it can start on (bit g - filter_first of filter).
struct Resolved_Lookup : Lookup {
    Digest digest;
    bool reverse = false;
    std::vector<Subtable> subtables;
    uint32_t filter_first = 0, filter_bits = 0;
    std::vector<uint64_t> filter;
    bool may_start(uint16_t g) const {
        if (filter.empty()) return digest.may_match(g);
        const uint32_t k = uint32_t(g) - filter_first;
        return k < filter_bits && (filter[k >> 6] >> (k & 63) & 1);
    }
};
inline constexpr uint32_t filter_span = 8192;
Resolved_Lookup lookup_resolve(std::span<const uint8_t> data, Table table, bool is_gpos,
                               int64_t lookup_list, int64_t index, bool with_filter = false);

} // namespace shape
