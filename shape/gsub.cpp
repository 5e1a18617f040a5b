// The lookup engine: GSUB and GPOS stages over a glyph buffer (eligibility by mask and digest,
// forward and reverse passes), the skip rule, the lookups resolved once per face, the dispatch
// of a lookup's subtables by their digests, and the substitution subtables. Every structure is
// checked against its table before it is used; the budget and the nesting limit bound the work.
// Covered by shape/test/face_test.cpp and shape/test/lookup_test.cpp.
#include "shape/gsub.h"

#include <algorithm>
#include <memory>
#include <new>

#include "shape/chars.h"
#include "shape/lookup_ctx.h"
#include "shape/read.h"

namespace shape {

namespace {

// The per-thread answer tables below are made on a thread's first use. As thread-locals of
// static size they sat in every thread's stack, where the C library clears them at the
// thread's start: about 90 KB made resident in each of the program's threads, shaping or not.
// Null when there is no memory: the caller then looks every answer up. Tables of one type are
// told apart by `Tag`.
template <typename T, size_t N, int Tag = 0>
T* thread_table() {
    thread_local std::unique_ptr<T[]> table;
    if (!table) table.reset(new (std::nothrow) T[N]());
    return table.get();
}

// GDEF class definitions of a glyph, when the face has them.
void gdef_classes(const Face& face, Buf_Glyph& g) {
    const Table gdef = face.gdef;
    if (gdef.len < 12 || !u16_at(face.data, gdef.off + 4)) return;
    // Two binary searches per glyph made up a tenth of shaping plain text: the answers are kept
    // per thread in a small direct-mapped table.
    struct Entry {
        uint64_t face;
        uint16_t glyph;
        uint8_t glyph_class, mark_class;
    };
    Entry* cache = thread_table<Entry, 512>();
    Entry spare{};
    Entry& e = cache ? cache[g.glyph & 511] : spare;
    if (e.face != face.serial || e.glyph != g.glyph) {
        const uint32_t marks = u16_at(face.data, gdef.off + 10);
        e = {face.serial, g.glyph,
             uint8_t(glyph_class_of(face.data, gdef, gdef.off + u16_at(face.data, gdef.off + 4),
                                    g.glyph)),
             marks ? uint8_t(glyph_class_of(face.data, gdef, gdef.off + marks, g.glyph))
                   : uint8_t(0)};
    }
    g.glyph_class = e.glyph_class;
    g.mark_class = e.mark_class;
}

} // namespace

void set_glyph(Apply_Ctx& c, Buf_Glyph& g, uint16_t glyph) {
    g.glyph = glyph;
    g.x_advance = c.face.advance ? c.face.advance(c.face.user, glyph, nullptr) : 0;
    g.y_advance = 0;
    g.flags |= glyph_substituted;
    gdef_classes(c.face, g);
}

namespace {

// The same glyphs meet the same coverages and class definitions over and over, and the binary
// searches in them were a seventh of shaping Arabic text and a ninth of Devanagari: the
// answers are kept per thread in small direct-mapped tables, one per kind, keyed by face, table
// and offset (faces have serials from 1, so an empty entry never matches).
struct Answer {
    uint64_t face;
    uint32_t at; // the offset, its low bit whether the table is GPOS
    uint16_t glyph;
    int32_t value;
};

template <bool coverage>
int32_t answer(const Apply_Ctx& c, int64_t at, uint16_t glyph) {
    auto look = [&] {
        return coverage ? coverage_index(c.data, c.t, at, glyph)
                        : int32_t(glyph_class_of(c.data, c.t, at, glyph));
    };
    if (at < 0 || at >= int64_t(1) << 31) return look();
    constexpr int tag = coverage ? 1 : 0;
    Answer* cache = thread_table<Answer, 1024, tag>();
    Answer spare{};
    const uint32_t key = uint32_t(at) << 1 | (c.is_gpos ? 1 : 0);
    Answer& e =
        cache ? cache[((key * 0x9E3779B1u) ^ (uint32_t(glyph) * 0x85EBCA6Bu)) >> 22] : spare;
    if (e.face == c.face.serial && e.at == key && e.glyph == glyph) return e.value;
    const int32_t value = look();
    e = {c.face.serial, key, glyph, value};
    return value;
}

} // namespace

int32_t coverage_of(const Apply_Ctx& c, int64_t at, uint16_t glyph) {
    return answer<true>(c, at, glyph);
}

uint16_t class_of(const Apply_Ctx& c, int64_t at, uint16_t glyph) {
    return uint16_t(answer<false>(c, at, glyph));
}

bool flags_ignore(const Apply_Ctx& c, const Lookup& l, const Buf_Glyph& g) {
    if (!(l.flags & 0xFF1E)) return false;
    if (g.glyph_class == 1) return l.flags & 0x0002;
    if (g.glyph_class == 2) return l.flags & 0x0004;
    if (g.glyph_class != 3) return false;
    if (l.flags & 0x0008) return true;
    if (l.flags & 0x0010) {
        const Table gdef = c.face.gdef;
        if (gdef.len < 14 || u16_at(c.face.data, gdef.off + 2) < 2) return false;
        const uint32_t sets_off = u16_at(c.face.data, gdef.off + 12);
        if (!sets_off) return false;
        const int64_t sets = gdef.off + sets_off;
        if (!inside(gdef, sets, 4) || l.mark_filtering_set >= u16_at(c.face.data, sets + 2))
            return true;
        const int64_t cov = sets + u32_at(c.face.data, sets + 4 + 4 * l.mark_filtering_set);
        return coverage_index(c.face.data, gdef, cov, g.glyph) < 0;
    }
    const uint32_t type = l.flags >> 8;
    return type && type != g.mark_class;
}

bool skipped(const Apply_Ctx& c, const Lookup& l, const Buf_Glyph& g) {
    return ((g.flags & glyph_ignorable) && g.codepoint != 0x200C) || flags_ignore(c, l, g);
}

int64_t skip_forward(const Apply_Ctx& c, const Lookup& l, int64_t from) {
    const int64_t n = (int64_t)c.glyphs.size();
    while (from < n && skipped(c, l, c.glyphs[(size_t)from])) ++from;
    return from;
}
int64_t skip_backward(const Apply_Ctx& c, const Lookup& l, int64_t from) {
    while (from >= 0 && skipped(c, l, c.glyphs[(size_t)from])) --from;
    return from;
}

namespace {

void form_ligature(Apply_Ctx& c, std::span<const int64_t> pos, uint16_t lig) {
    c.next_lig_id = c.next_lig_id == 0 || c.next_lig_id == 255 ? 1 : uint8_t(c.next_lig_id + 1);
    const uint8_t id = c.next_lig_id;
    uint8_t comp = 1;
    size_t next = 1;
    for (int64_t i = pos.front() + 1; i < pos.back(); ++i) {
        if (next < pos.size() && i == pos[next]) {
            ++comp, ++next;
            continue;
        }
        Buf_Glyph& g = c.glyphs[(size_t)i];
        if (g.glyph_class == 3) g.lig_id = id, g.lig_comp = comp;
    }
    bool all_marks = true;
    int32_t cluster = c.glyphs[(size_t)pos[0]].cluster;
    for (int64_t p : pos) {
        all_marks &= c.glyphs[(size_t)p].glyph_class == 3;
        cluster = std::min(cluster, c.glyphs[(size_t)p].cluster);
    }
    for (size_t k = pos.size(); k-- > 1;) c.glyphs.erase(c.glyphs.begin() + pos[k]);
    Buf_Glyph& g = c.glyphs[(size_t)pos[0]];
    set_glyph(c, g, lig);
    g.cluster = cluster;
    g.flags |= glyph_ligature;
    const Table gdef = c.face.gdef;
    if (!(gdef.len >= 12 && u16_at(c.face.data, gdef.off + 4))) g.glyph_class = all_marks ? 3 : 2;
    g.lig_id = id;
    g.lig_comp = uint8_t(std::min<size_t>(pos.size(), 255));
}

// One GSUB subtable of `type` at `sub` over the glyph at `pos`: 0 nothing, n > 0 the glyphs
// produced, -1 the glyph deleted.
int64_t apply_substitution(Apply_Ctx& c, const Lookup& l, uint16_t type, int64_t sub, int64_t pos) {
    const std::span<const uint8_t> d = c.data;
    const uint32_t format = u16_at(d, sub);
    Buf_Glyph& g = c.glyphs[(size_t)pos];
    const int32_t cov = coverage_of(c, sub + u16_at(d, sub + 2), g.glyph);
    if (cov < 0) return 0;
    switch (type) {
    case 1:
        if (format == 1 && inside(c.t, sub, 6)) {
            set_glyph(c, g, uint16_t(g.glyph + u16_at(d, sub + 4)));
            return 1;
        }
        if (format == 2 && inside(c.t, sub, 6)) {
            const uint32_t count = u16_at(d, sub + 4);
            if (uint32_t(cov) >= count || !inside(c.t, sub + 6, 2 * int64_t(count))) return 0;
            set_glyph(c, g, uint16_t(u16_at(d, sub + 6 + 2 * cov)));
            return 1;
        }
        return 0;
    case 2: {
        if (format != 1 || !inside(c.t, sub, 6) || uint32_t(cov) >= u16_at(d, sub + 4) ||
            !inside(c.t, sub + 6 + 2 * cov, 2))
            return 0;
        const int64_t seq = sub + u16_at(d, sub + 6 + 2 * cov);
        if (!inside(c.t, seq, 2)) return 0;
        const int64_t n = u16_at(d, seq);
        if (n == 0) {
            c.glyphs.erase(c.glyphs.begin() + pos);
            return -1;
        }
        if ((int64_t)c.glyphs.size() + n - 1 > buffer_max) return 0;
        const Buf_Glyph copy = g;
        c.glyphs.insert(c.glyphs.begin() + pos + 1, size_t(n - 1), copy);
        for (int64_t k = 0; k < n; ++k) {
            Buf_Glyph& out = c.glyphs[size_t(pos + k)];
            set_glyph(c, out, uint16_t(u16_at(d, seq + 2 + 2 * k)));
            out.flags |= glyph_multiplied;
        }
        return n;
    }
    case 3: {
        if (format != 1 || !inside(c.t, sub, 6) || uint32_t(cov) >= u16_at(d, sub + 4) ||
            !inside(c.t, sub + 6 + 2 * cov, 2))
            return 0;
        const int64_t set = sub + u16_at(d, sub + 6 + 2 * cov);
        if (!inside(c.t, set, 4) || u16_at(d, set) == 0) return 0;
        set_glyph(c, g, uint16_t(u16_at(d, set + 2)));
        return 1;
    }
    case 4: {
        if (format != 1 || !inside(c.t, sub, 6) || uint32_t(cov) >= u16_at(d, sub + 4) ||
            !inside(c.t, sub + 6 + 2 * cov, 2))
            return 0;
        const int64_t set = sub + u16_at(d, sub + 6 + 2 * cov);
        if (!inside(c.t, set, 2)) return 0;
        const int64_t count = u16_at(d, set);
        for (int64_t k = 0; k < count && inside(c.t, set + 2 + 2 * k, 2); ++k) {
            const int64_t lig = set + u16_at(d, set + 2 + 2 * k);
            if (!inside(c.t, lig, 4)) continue;
            const int64_t comps = u16_at(d, lig + 2);
            if (comps < 1 || comps > 64 || !inside(c.t, lig + 4, 2 * (comps - 1))) continue;
            int64_t positions[64];
            positions[0] = pos;
            bool match = true;
            for (int64_t m = 1; m < comps && match; ++m) {
                const uint16_t want = uint16_t(u16_at(d, lig + 4 + 2 * (m - 1)));
                const int64_t next = next_entry(
                    c, l, positions[m - 1], 1, [&](const Buf_Glyph& g) { return g.glyph == want; });
                match = next >= 0;
                positions[m] = next;
            }
            if (!match) continue;
            form_ligature(c, {positions, size_t(comps)}, uint16_t(u16_at(d, lig)));
            return 1;
        }
        return 0;
    }
    case 8: {
        if (format != 1 || !inside(c.t, sub, 6)) return 0;
        const int64_t back = u16_at(d, sub + 4);
        if (!inside(c.t, sub + 6, 2 * back + 2)) return 0;
        int64_t at = pos;
        for (int64_t k = 0; k < back; ++k) {
            at = skip_backward(c, l, at - 1);
            if (at < 0 ||
                coverage_of(c, sub + u16_at(d, sub + 6 + 2 * k), c.glyphs[(size_t)at].glyph) < 0)
                return 0;
        }
        const int64_t ahead_at = sub + 6 + 2 * back;
        const int64_t ahead = u16_at(d, ahead_at);
        if (!inside(c.t, ahead_at + 2, 2 * ahead + 2)) return 0;
        at = pos;
        for (int64_t k = 0; k < ahead; ++k) {
            at = skip_forward(c, l, at + 1);
            if (at >= (int64_t)c.glyphs.size() ||
                coverage_of(c, sub + u16_at(d, ahead_at + 2 + 2 * k), c.glyphs[(size_t)at].glyph) <
                    0)
                return 0;
        }
        const int64_t subs_at = ahead_at + 2 + 2 * ahead;
        if (uint32_t(cov) >= u16_at(d, subs_at) || !inside(c.t, subs_at + 2 + 2 * cov, 2)) return 0;
        set_glyph(c, g, uint16_t(u16_at(d, subs_at + 2 + 2 * cov)));
        return 1;
    }
    default: return 0;
    }
}

} // namespace

const Resolved_Lookup& lookup_of(Apply_Ctx& c, int64_t index) {
    static const Resolved_Lookup none;
    if (index < 0 || index > 0xFFFF) return none;
    const uint32_t key = (c.is_gpos ? uint32_t(1) << 31 : 0) | uint32_t(index);
    // Every glyph of a stage and every nested lookup of a matched rule asks for its lookup; the
    // answers of the face's table, which needs its lock, are kept per thread in a small
    // direct-mapped table (faces have serials from 1, so an empty entry never matches).
    struct Entry {
        uint64_t face;
        uint32_t key;
        const Resolved_Lookup* lookup;
    };
    Entry* cache = thread_table<Entry, 512>();
    Entry spare{};
    Entry& e = cache ? cache[(uint32_t(index) << 1 | (c.is_gpos ? 1 : 0)) & 511] : spare;
    if (e.face == c.face.serial && e.key == key) return *e.lookup;
    const Resolved_Lookup* found = nullptr;
    bool with_filter = false;
    {
        std::lock_guard hold(c.face.lock);
        auto it = c.face.lookups.find(key);
        if (it != c.face.lookups.end()) found = it->second.get();
        with_filter = c.face.filter_bytes < Face::filter_bytes_max;
    }
    if (!found) {
        // Resolved without the lock; one another thread put in meanwhile wins.
        auto made = std::make_unique<const Resolved_Lookup>(
            lookup_resolve(c.data, c.t, c.is_gpos, c.lookup_list, index, with_filter));
        const int64_t bytes = int64_t(made->filter.size() * sizeof(uint64_t));
        std::lock_guard hold(c.face.lock);
        auto [it, inserted] = c.face.lookups.emplace(key, std::move(made));
        if (inserted) c.face.filter_bytes += bytes;
        found = it->second.get();
    }
    e = {c.face.serial, key, found};
    return *found;
}

int64_t apply_sub(Apply_Ctx& c, const Resolved_Lookup& l, int64_t pos, int64_t depth) {
    if (pos < 0 || pos >= (int64_t)c.glyphs.size() || depth >= nesting_max || l.subtables.empty() ||
        flags_ignore(c, l, c.glyphs[(size_t)pos]))
        return 0;
    const uint16_t context = c.is_gpos ? 7 : 5, chained = c.is_gpos ? 8 : 6;
    const uint16_t glyph = c.glyphs[(size_t)pos].glyph;
    for (const Subtable& st : l.subtables) {
        if (++c.ops > shaping_budget) return 0;
        // Every attempt is counted, as before the subtables were resolved, whether or not the
        // subtable's digest lets it be passed over.
        if (!st.type || !st.digest.may_match(glyph)) continue;
        int64_t r;
        if (st.type == context || st.type == chained)
            r = apply_context(c, l, st.type, st.offset, pos, depth);
        else if (c.is_gpos) r = apply_position(c, l, st.type, st.offset, pos);
        else r = apply_substitution(c, l, st.type, st.offset, pos);
        if (r) return r;
    }
    return 0;
}

Buf_Glyph make_glyph(const Face& face, uint32_t cp, int32_t cluster, uint32_t mask) {
    // A code point's glyph, advance and classes depend on the face alone, and asking the font's
    // character map and metrics for every character was a sixth of shaping plain text: the
    // answers are kept per thread in a small direct-mapped table (faces have serials from 1,
    // so an empty entry never matches).
    struct Entry {
        uint64_t face;
        uint32_t cp;
        int32_t x_advance;
        uint16_t glyph;
        uint8_t flags, glyph_class, mark_class;
    };
    Entry* cache = thread_table<Entry, 1024>();
    Entry spare{};
    Entry& e = cache ? cache[(cp ^ (cp >> 10)) & 1023] : spare;
    Buf_Glyph g;
    g.codepoint = int32_t(cp);
    g.cluster = cluster;
    g.mask = mask;
    if (e.face == face.serial && e.cp == cp) {
        g.glyph = e.glyph;
        g.x_advance = e.x_advance;
        g.flags = e.flags;
        g.glyph_class = e.glyph_class;
        g.mark_class = e.mark_class;
        return g;
    }
    g.glyph = face.glyph ? face.glyph(face.user, cp, nullptr) : 0;
    g.x_advance = face.advance ? face.advance(face.user, g.glyph, nullptr) : 0;
    if (is_default_ignorable(cp)) g.flags |= glyph_ignorable;
    gdef_classes(face, g);
    if (g.glyph_class == 0) {
        // Without a class from GDEF, nonspacing and enclosing marks are marks; spacing marks
        // are bases.
        const uint8_t m = mark_category(cp);
        g.glyph_class = m == 1 || m == 3 ? 3 : 1;
    }
    e = {face.serial, cp, g.x_advance, g.glyph, g.flags, g.glyph_class, g.mark_class};
    return g;
}

int64_t apply_stage(Face& face, std::vector<Buf_Glyph>& glyphs,
                    std::span<const Stage_Lookup> lookups, bool is_gpos, bool rtl, int64_t& ops) {
    const Table t = is_gpos ? face.gpos : face.gsub;
    if (t.len < 10 || lookups.empty()) return ops;
    Apply_Ctx c{face, face.data, t, is_gpos, glyphs, t.off + u16_at(face.data, t.off + 8), ops};
    c.rtl = rtl;
    for (const Stage_Lookup& sl : lookups) {
        const Resolved_Lookup& l = lookup_of(c, sl.index);
        if (!l.offset) continue;
        const uint32_t mask = uint32_t(sl.mask);
        auto eligible = [&](const Buf_Glyph& g) { return (g.mask & mask) && l.may_start(g.glyph); };
        if (l.reverse) {
            for (int64_t i = (int64_t)glyphs.size() - 1; i >= 0; --i) {
                if (!eligible(glyphs[(size_t)i])) continue;
                if (ops > shaping_budget) return ops;
                apply_sub(c, l, i, 0);
            }
            continue;
        }
        // The glyphs a lookup passes over cost no attempts, so the budget is asked only before
        // one is made; the run of them is walked without reloading the buffer.
        for (size_t i = 0;;) {
            const Buf_Glyph* b = glyphs.data();
            const size_t n = glyphs.size();
            while (i < n && !eligible(b[i])) ++i;
            if (i >= n) break;
            if (ops > shaping_budget) return ops;
            const int64_t r = apply_sub(c, l, (int64_t)i, 0);
            i += r >= 1 ? size_t(r) : r == 0 ? 1 : 0;
        }
    }
    return ops;
}

} // namespace shape
