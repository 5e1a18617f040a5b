// Merging segments: the policy that picks a few segments, writing their live documents and
// terms as one new segment without holding the index's lock, and swapping it in with the
// deletions and moves made meanwhile carried over. Covered by
// kivofind/content/test/index_test.cpp.
#include <unistd.h>

#include <algorithm>

#include "kivofind/content/cursor.h"
#include "kivofind/content/index.h"
#include "kivofind/content/seg_write.h"
#include "kivofind/content/segment.h"

namespace content {

namespace {

inline constexpr int64_t small_max = 2147483648LL; // 2 GiB
inline constexpr int64_t large_end = 8589934592LL; // 8 GiB: never merged from here on
inline constexpr uint32_t dead_min_docs = 100;     // a small segment rewritten for its dead
inline constexpr size_t window_min = 6, window_max = 10;
inline constexpr int64_t window_floor = 1048576; // sizes within 4x, or 1 MiB when tiny
inline constexpr uint64_t window_live_max = 4000000;
inline constexpr size_t crowded = 24;
inline constexpr size_t large_min = 7, large_max = 4;
inline constexpr uint64_t large_live_max = 134217728;
inline constexpr int64_t merge_drop_bytes = 2097152; // inputs' pages let go per 2 MiB written

bool mostly_dead(const Merge_Info& m) { return uint32_t(m.live * 10) < uint32_t(m.docs * 6); }

struct Picked {
    Segment* seg;
    std::vector<uint64_t> live; // the bitmap at pick time (empty: all live)
    std::vector<int64_t> map;   // old document number to new, -1 when not copied
};

bool was_live(const Picked& p, uint32_t d) {
    return p.live.empty() || (p.live[d >> 6] >> (d & 63) & 1);
}

// Writes the picked segments' live documents and their terms as one segment at path; the
// hashes of the names written go to *names.
bool write_merged(std::vector<Picked>& picked, const std::string& path,
                  std::vector<uint64_t>* names) {
    Seg_Writer* w = sw_open(path, seg_write_version);
    if (!w) return false;
    sw_begin_docs(*w);
    for (Picked& p : picked) {
        p.map.assign(p.seg->docs, -1);
        for (uint32_t d = 0; d < p.seg->docs; ++d) {
            Doc_Record r;
            if (!was_live(p, d) || !seg_doc(*p.seg, d, &r)) continue;
            names->push_back(name_hash(r.name));
            p.map[d] = sw_doc(*w, r.name, r.value, r.time, r.length,
                              uint16_t(r.flags & ~doc_flag_alias), r.tag, r.key[0], r.key[1]);
        }
    }
    sw_begin_terms(*w);
    Posting_Encoder pe;
    pe_bind(pe, *w);
    std::vector<Term_Iter> its(picked.size());
    // The inputs still holding terms, and those whose current term is the smallest, in input
    // order: found in one pass of one comparison each, where a second pass compared every
    // input's term again.
    std::vector<size_t> live, least;
    std::vector<uint8_t> done(picked.size());
    for (size_t i = 0; i < picked.size(); ++i)
        if (ti_seek(*picked[i].seg, its[i], "")) live.push_back(i);
    std::vector<uint32_t> pos;
    std::string term;
    int64_t next_drop = merge_drop_bytes;
    while (!live.empty()) {
        least.assign(1, live[0]);
        for (size_t k = 1; k < live.size(); ++k) {
            const int c = term_cmp(its[live[k]].term, its[least[0]].term);
            if (c < 0) least.assign(1, live[k]);
            else if (c == 0) least.push_back(live[k]);
        }
        term = its[least[0]].term;
        pe_reset(pe);
        bool ended = false;
        for (size_t i : least) {
            Posting_Cursor c;
            pc_open(c, its[i].info);
            while (pc_next(c)) {
                if (c.doc >= picked[i].map.size() || picked[i].map[c.doc] < 0) continue;
                pc_positions(c, &pos);
                pe_add(pe, uint32_t(picked[i].map[c.doc]), pos);
            }
            if (!ti_next(its[i])) done[i] = 1, ended = true;
        }
        if (ended) std::erase_if(live, [&](size_t i) { return done[i] != 0; });
        pe_flush_block(pe);
        if (pe.df) sw_term(*w, term, pe);
        // The inputs are read front to back once: what was read need not stay resident.
        if (w->written >= next_drop) {
            for (const Picked& p : picked) seg_drop_pages(*p.seg);
            next_drop = w->written + merge_drop_bytes;
        }
    }
    const bool ok = sw_finish(w);
    pe_free(pe);
    return ok;
}

} // namespace

std::vector<size_t> pick_merge(const std::vector<Merge_Info>& segs) {
    if (segs.empty()) return {};
    auto by_size = [&](std::vector<size_t> v) {
        std::sort(v.begin(), v.end(),
                  [&](size_t a, size_t b) { return segs[a].size < segs[b].size; });
        return v;
    };
    std::vector<size_t> small, large;
    for (size_t i = 0; i < segs.size(); ++i) {
        if (segs[i].size <= small_max) small.push_back(i);
        else if (segs[i].size < large_end) large.push_back(i);
    }
    small = by_size(small);
    large = by_size(large);
    for (size_t k = 0; k < small.size(); ++k) {
        const Merge_Info& m = segs[small[k]];
        if (m.docs < dead_min_docs || !mostly_dead(m)) continue;
        for (size_t j = 0; j < small.size(); ++j)
            if (j != k) return {small[k], small[j]};
        return {small[k]};
    }
    if (small.size() >= window_min) {
        for (size_t m = 0; m < small.size(); ++m) {
            const int64_t limit = std::max(4 * segs[small[m]].size, window_floor);
            size_t end = m + 1;
            while (end < small.size() && end - m < window_max && segs[small[end]].size <= limit)
                ++end;
            if (end - m < window_min) continue;
            uint64_t live = 0;
            for (size_t k = m; k < end; ++k) live += segs[small[k]].live;
            if (live <= window_live_max)
                return std::vector<size_t>(small.begin() + int64_t(m),
                                           small.begin() + int64_t(end));
        }
    }
    if (segs.size() > crowded && small.size() >= 2)
        return std::vector<size_t>(small.begin(),
                                   small.begin() + int64_t(std::min<size_t>(small.size(), 10)));
    for (size_t i : large)
        if (mostly_dead(segs[i])) return {i};
    if (large.size() >= large_min) {
        std::vector<size_t> take;
        int64_t size = 0;
        uint64_t live = 0;
        for (size_t i : large) {
            if (take.size() >= large_max || size + segs[i].size > large_end ||
                live + segs[i].live > large_live_max)
                break;
            take.push_back(i);
            size += segs[i].size;
            live += segs[i].live;
        }
        if (take.size() >= 2) return take;
    }
    return {};
}

void index_merge_once(Index& ix) {
    std::vector<Picked> picked;
    int32_t id;
    {
        std::lock_guard<std::mutex> g(ix.mutex);
        if (ix.merging) return;
        std::vector<Merge_Info> info;
        for (const Segment* s : ix.segs) info.push_back({s->size, s->docs, s->live_count});
        std::vector<size_t> pick = pick_merge(info);
        if (pick.empty()) return;
        ix.merging = true;
        id = ix.next++;
        for (size_t i : pick) {
            Segment* s = ix.segs[i];
            seg_pin(s); // a commit meanwhile may drop it from the list, never unmap it
            picked.push_back({s, s->live, {}});
        }
    }
    const std::string name = seg_file_name(id);
    const std::string tmp = join_path(ix.dir, name + ".tmp");
    std::vector<uint64_t> names;
    const bool written = write_merged(picked, tmp, &names);

    std::lock_guard<std::mutex> g(ix.mutex);
    auto finish = [&] {
        for (Picked& p : picked) seg_close(p.seg);
        ix.merging = false;
    };
    if (!written) {
        unlink(tmp.c_str());
        ix.last_error = "cannot write the merged segment " + tmp;
        return finish();
    }
    const std::string final_path = join_path(ix.dir, name);
    if (rename(tmp.c_str(), final_path.c_str()) != 0) {
        ix.last_error = "cannot rename the merged segment " + tmp;
        return finish();
    }
    auto opened = seg_open(final_path);
    if (!opened) {
        unlink(final_path.c_str());
        ix.last_error = "cannot open the merged segment " + final_path;
        return finish();
    }
    Segment* ns = *opened;
    ns->id = id;
    ns->file_name = name;
    for (uint64_t h : names) name_filter_add(ix.names, h); // moved names among them
    // What happened while the file was written: moves and deletions carried over.
    std::vector<Doc_Move> moves;
    for (Picked& p : picked) {
        for (const Doc_Move& m : seg_moves_list(*p.seg)) {
            if (m.doc >= p.map.size() || p.map[m.doc] < 0) continue;
            const uint32_t nd = uint32_t(p.map[m.doc]);
            Doc_Record r;
            if (seg_doc(*ns, nd, &r) && r.name == m.name &&
                (!m.has_values || (r.value == m.value && r.time == m.time)))
                continue;
            moves.push_back({nd, m.name, m.value, m.time, m.has_values});
        }
    }
    if (!moves.empty()) seg_move_docs(*ns, moves.data(), moves.size());
    for (Picked& p : picked)
        for (uint32_t d = 0; d < p.seg->docs; ++d)
            if (p.map[d] >= 0 && !seg_is_live(*p.seg, d)) seg_delete_doc(*ns, uint32_t(p.map[d]));
    // The new segment takes the place of the first picked one still listed.
    std::vector<Segment*> list;
    bool placed = false;
    for (Segment* s : ix.segs) {
        const bool was_picked =
            std::any_of(picked.begin(), picked.end(), [&](const Picked& p) { return p.seg == s; });
        if (!was_picked) {
            list.push_back(s);
            continue;
        }
        if (!placed) list.push_back(ns), placed = true;
        ix.obsolete.push_back(s->file_name);
        if (s->del_gen) ix.obsolete.push_back(del_file_name(s->id, s->del_gen));
        if (s->mov_gen) ix.obsolete.push_back(mov_file_name(s->id, s->mov_gen));
        seg_close(s);
    }
    if (!placed) list.push_back(ns); // every picked segment emptied meanwhile: dropped below
    ix.segs = std::move(list);
    reg_sync(ix.registry, ix.segs);
    commit_locked(ix, true);
    finish();
}

} // namespace content
