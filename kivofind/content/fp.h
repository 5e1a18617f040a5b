// The name registry of an open index: every document's 128-bit name key mapped to the
// documents that carry it, across all open segments, as chains threaded through one node
// array, so that the live aliases of a name are found without scanning.
// Entry points: reg_sync, reg_walk, reg_next_live, reg_free.
// Covered by kivofind/content/test/index_test.cpp.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "kivofind/content/segment.h"

namespace content {

struct Name_Key {
    uint64_t w0 = 0, w1 = 0;
    bool operator==(const Name_Key&) const = default;
};
struct Name_Key_Hash {
    size_t operator()(const Name_Key& k) const {
        uint64_t h = (k.w0 ^ (k.w1 * 0x9e3779b97f4a7c15ull)) * 0xff51afd7ed558ccdull;
        return size_t(h ^ (h >> 32));
    }
};

struct Reg_Node {
    uint32_t seg_id;
    int32_t doc;   // low 31 bits; bit 31 set for an alias
    uint32_t next; // next older node of the key, from 1; 0 ends the chain
};

struct Registry {
    std::unordered_map<Name_Key, uint32_t, Name_Key_Hash> heads; // newest node, from 1
    std::vector<Reg_Node> nodes;
    std::vector<int32_t> registered;
    int64_t dropped = 0;
    bool all_documents = false; // writers register primaries too
    int64_t aliases = 0;
};

struct Reg_Iter {
    uint32_t next = 0;
    int32_t cached_id = -1;
    Segment* cached = nullptr;
};

void reg_sync(Registry& r, const std::vector<Segment*>& segs);
// A walk over the chain of a key (alias bit cleared by the caller), newest first.
Reg_Iter reg_walk(const Registry& r, Name_Key key);
bool reg_next_live(const Registry& r, const std::vector<Segment*>& segs, Reg_Iter& it,
                   Segment** seg, uint32_t* doc, bool* alias);
void reg_free(Registry& r);

} // namespace content
