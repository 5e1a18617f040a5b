// The in-memory segment. Covered by kivofind/content/test/index_test.cpp.
#include "kivofind/content/memseg.h"

#include <algorithm>
#include <cstring>

#include "kivofind/content/seg_write.h"

namespace content {

namespace {

inline constexpr size_t first_slots = 4096;
inline constexpr size_t postings_keep = 4194304; // capacity kept across commits (48 MiB)

void grow_table(Mem_Seg& m) {
    const size_t n = std::max(first_slots, 2 * m.slots.size());
    m.slots.assign(n, 0);
    for (uint32_t t = 0; t < m.terms.size(); ++t) {
        size_t at = m.terms[t].hash & (n - 1);
        while (m.slots[at]) at = (at + 1) & (n - 1);
        m.slots[at] = t + 1;
    }
}

} // namespace

void ms_emit(Mem_Seg& m, std::string_view term, uint32_t pos) {
    if (m.slots.empty() || 2 * m.terms.size() >= m.slots.size()) grow_table(m);
    const uint32_t h = term_hash(term);
    const size_t mask = m.slots.size() - 1;
    size_t at = h & mask;
    uint32_t t;
    for (;;) {
        const uint32_t v = m.slots[at];
        if (v == 0) {
            t = uint32_t(m.terms.size());
            m.terms.push_back({uint32_t(m.pool.size()), uint32_t(term.size()), h, 0, 0});
            m.pool.append(term);
            m.slots[at] = t + 1;
            m.bytes += int64_t(term.size()) + 32;
            break;
        }
        const Term_Entry& e = m.terms[v - 1];
        if (e.hash == h && e.length == term.size() &&
            std::memcmp(m.pool.data() + e.offset, term.data(), term.size()) == 0) {
            t = v - 1;
            break;
        }
        at = (at + 1) & mask;
    }
    Term_Entry& e = m.terms[t];
    if (e.last_doc == m.current_doc + 1 && e.last_pos == pos) return;
    e.last_doc = m.current_doc + 1;
    e.last_pos = pos;
    m.postings.push_back({t, m.current_doc, pos});
    m.bytes += 12;
}

void ms_begin_doc(Mem_Seg& m) {
    m.current_doc = uint32_t(m.docs.size());
    m.positions = 0;
}

void ms_add(Mem_Seg& m, std::string_view name, uint64_t value, uint64_t time, uint16_t flags,
            Lang lang) {
    Mem_Doc d;
    d.name.assign(name);
    d.value = value;
    d.time = time;
    d.length = m.positions;
    d.flags = flags;
    d.lang = lang;
    m.names[d.name] = uint32_t(m.docs.size());
    m.docs.push_back(std::move(d));
    m.bytes += int64_t(name.size()) + 64;
    ++m.live_docs;
}

void ms_delete_doc(Mem_Seg& m, uint32_t d) {
    if (d >= m.docs.size() || m.docs[d].deleted) return;
    m.docs[d].deleted = true;
    auto it = m.names.find(m.docs[d].name);
    if (it != m.names.end() && it->second == d) m.names.erase(it);
    --m.live_docs;
}

int64_t ms_find_name(const Mem_Seg& m, std::string_view name) {
    auto it = m.names.find(std::string(name));
    return it == m.names.end() ? -1 : int64_t(it->second);
}

void ms_clear(Mem_Seg& m) {
    m.terms.clear();
    m.pool.clear();
    m.postings.clear();
    std::fill(m.slots.begin(), m.slots.end(), 0);
    m.docs.clear();
    m.names.clear();
    m.bytes = 0;
    m.live_docs = 0;
    if (m.postings.capacity() > postings_keep) m.postings = std::vector<Posting>();
}

void ms_free(Mem_Seg& m) {
    ms_clear(m);
    m.slots = {};
    m.terms = {};
    m.pool = {};
    m.postings = {};
    m.docs = {};
    m.names = {};
    analyzer_free(m.analyzer);
}

bool ms_write(Mem_Seg& m, const std::string& path, uint32_t* written) {
    *written = 0;
    Seg_Writer* w = sw_open(path, 3);
    if (!w) return false;
    // Documents in insertion order; deleted ones map to no number.
    std::vector<uint32_t> map(m.docs.size(), UINT32_MAX);
    sw_begin_docs(*w);
    for (size_t d = 0; d < m.docs.size(); ++d) {
        const Mem_Doc& doc = m.docs[d];
        if (doc.deleted) continue;
        map[d] = sw_doc(*w, doc.name, doc.value, doc.time, doc.length, doc.flags, uint8_t(doc.lang),
                        doc.key[0], doc.key[1]);
    }
    *written = w->docs;
    // (document, position) pairs grouped by term, arrival order kept within a term: one pass
    // of scattered writes, then every term's pairs are read in one piece.
    std::vector<uint32_t> start(m.terms.size() + 1, 0);
    for (const Posting& p : m.postings) ++start[p.term + 1];
    for (size_t t = 0; t < m.terms.size(); ++t) start[t + 1] += start[t];
    std::vector<uint32_t> fill(start.begin(), start.end() - 1);
    std::vector<std::pair<uint32_t, uint32_t>> by_term(m.postings.size());
    for (const Posting& p : m.postings) by_term[fill[p.term]++] = {p.doc, p.pos};
    fill = {};
    auto text = [&](uint32_t t) {
        return std::string_view(m.pool.data() + m.terms[t].offset, m.terms[t].length);
    };
    std::vector<uint32_t> order(m.terms.size());
    for (uint32_t t = 0; t < order.size(); ++t) order[t] = t;
    std::sort(order.begin(), order.end(),
              [&](uint32_t a, uint32_t b) { return term_sort_less(text(a), text(b)); });
    sw_begin_terms(*w);
    Posting_Encoder pe;
    pe_bind(pe, *w);
    std::vector<uint32_t> pos;
    for (uint32_t t : order) {
        pe_reset(pe);
        for (uint32_t i = start[t]; i < start[t + 1];) {
            const uint32_t doc = by_term[i].first;
            pos.clear();
            while (i < start[t + 1] && by_term[i].first == doc) pos.push_back(by_term[i++].second);
            if (map[doc] != UINT32_MAX) pe_add(pe, map[doc], pos);
        }
        pe_flush_block(pe);
        if (pe.df) sw_term(*w, text(t), pe);
    }
    const bool ok = sw_finish(w);
    pe_free(pe);
    return ok;
}

void sink_term_at(void* user, std::string_view term, const Token& t, Term_Role role) {
    auto& m = *static_cast<Mem_Seg*>(user);
    ms_emit(m, term, t.pos);
    if (role == Term_Role::Main && t.pos + 1 > m.positions) m.positions = t.pos + 1;
}

void sink_term(void* user, std::string_view term, const Token&, Term_Role) {
    ms_emit(*static_cast<Mem_Seg*>(user), term, 0);
}

} // namespace content
