// Shared by the index tests: the names of the live documents of an index folder, as a
// reader sees them.
#pragma once

#include <set>
#include <string>

#include "kivofind/content/index.h"

namespace content {

inline std::multiset<std::string> live_names(const std::string& dir) {
    auto opened = index_open(dir);
    Index* ix = opened.value_or(nullptr);
    std::multiset<std::string> out;
    if (!ix) return out;
    for (const Segment* s : ix->segs)
        for (uint32_t d = 0; d < s->docs; ++d) {
            Doc_Record r;
            if (seg_is_live(*s, d) && seg_doc(*s, d, &r)) out.emplace(r.name);
        }
    index_close(ix);
    return out;
}

} // namespace content
