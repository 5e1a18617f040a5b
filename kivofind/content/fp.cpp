// The name registry. Covered by kivofind/content/test/index_test.cpp.
#include "kivofind/content/fp.h"

#include <algorithm>

#include "base/bytes.h"

namespace content {

namespace {

inline constexpr int64_t rebuild_min_dropped = 1025;

bool has_id(const std::vector<Segment*>& segs, int32_t id) {
    for (const Segment* s : segs)
        if (s->id == id) return true;
    return false;
}

// Takes out the nodes of segments no longer open. An unlinked node keeps its slot in r.nodes,
// since links are 1-based positions there and removing one would shift the rest; r.dropped counts
// these dead slots.
void reg_drop(Registry& r, const std::vector<Segment*>& segs) {
    std::vector<int32_t> gone;
    for (int32_t id : r.registered)
        if (!has_id(segs, id)) gone.push_back(id);
    if (!gone.empty()) {
        for (auto it = r.heads.begin(); it != r.heads.end();) {
            // link addresses either the head or the next field of the last kept node, so unlinking
            // is the same single store in both cases.
            uint32_t* link = &it->second;
            while (*link) {
                Reg_Node& n = r.nodes[*link - 1];
                if (std::find(gone.begin(), gone.end(), int32_t(n.seg_id)) != gone.end()) {
                    ++r.dropped;
                    if (n.doc < 0) --r.aliases;
                    *link = n.next;
                } else {
                    link = &n.next;
                }
            }
            it = it->second ? std::next(it) : r.heads.erase(it);
        }
        std::erase_if(r.registered, [&](int32_t id) {
            return std::find(gone.begin(), gone.end(), id) != gone.end();
        });
    }
    // With 1025 dropped, 2049 nodes trigger the reset (2050 > 2049) but 2050 do not. Emptying
    // registered makes reg_sync enter every open segment again.
    if (r.dropped >= rebuild_min_dropped && r.dropped * 2 > int64_t(r.nodes.size())) {
        r.nodes.clear();
        r.heads.clear();
        r.registered.clear();
        r.dropped = r.aliases = 0;
    }
}

void reg_add_segment(Registry& r, Segment& s) {
    r.registered.push_back(s.id);
    if (s.sec_len[Sec_Keys] == 0) return;
    const uint8_t* keys = s.data + s.sec_off[Sec_Keys];
    for (uint32_t d = 0; d < s.docs; ++d) {
        Name_Key k{base::load_le64(keys + 16 * size_t(d)),
                   base::load_le64(keys + 16 * size_t(d) + 8)};
        if (k.w0 == 0 && k.w1 == 0) continue;
        const bool alias = k.w0 & 1;
        if (!alias && !r.all_documents) continue;
        // With the alias bit cleared, a primary and its aliases share one chain.
        k.w0 &= ~uint64_t(1);
        uint32_t& head = r.heads[k];
        // Document 5 as an alias is stored as 0x80000005, negative as int32_t, which the doc < 0
        // tests rely on. A new key's head is 0, so its first node ends the chain.
        r.nodes.push_back({uint32_t(s.id), int32_t(d | (alias ? 0x80000000u : 0)), head});
        head = uint32_t(r.nodes.size());
        r.aliases += alias;
    }
}

} // namespace

// Dropping comes first because it may clear registered, which the loop then fills again.
void reg_sync(Registry& r, const std::vector<Segment*>& segs) {
    if (!r.registered.empty()) reg_drop(r, segs);
    for (Segment* s : segs)
        if (std::find(r.registered.begin(), r.registered.end(), s->id) == r.registered.end())
            reg_add_segment(r, *s);
}

Reg_Iter reg_walk(const Registry& r, Name_Key key) {
    Reg_Iter it;
    auto h = r.heads.find(key);
    if (h != r.heads.end()) it.next = h->second;
    return it;
}

bool reg_next_live(const Registry& r, const std::vector<Segment*>& segs, Reg_Iter& it,
                   Segment** seg, uint32_t* doc, bool* alias) {
    while (it.next) {
        const Reg_Node& n = r.nodes[it.next - 1];
        // Advanced before the checks, so a skipped node cannot stall the walk and the next call
        // resumes after a returned one.
        it.next = n.next;
        if (it.cached_id != int32_t(n.seg_id)) {
            it.cached = nullptr;
            for (Segment* s : segs)
                if (s->id == int32_t(n.seg_id)) it.cached = s;
            it.cached_id = int32_t(n.seg_id);
        }
        const uint32_t d = uint32_t(n.doc) & 0x7FFFFFFFu;
        // Deleting a document leaves its node in the chain, so liveness is tested on each visit.
        if (!it.cached || d >= it.cached->docs || !seg_is_live(*it.cached, d)) continue;
        *seg = it.cached;
        *doc = d;
        *alias = n.doc < 0;
        return true;
    }
    return false;
}

void reg_free(Registry& r) { r = Registry{}; }

} // namespace content
