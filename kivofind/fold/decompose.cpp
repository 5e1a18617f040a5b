// Compatibility decompositions by halving over the generated table.
// Covered by kivofind/content/test/text_test.cpp.
#include "kivofind/fold/decompose.h"

#include "kivofind/fold/decompose_table.h"

namespace fold {

std::span<const uint32_t> decompose(uint32_t cp) {
    size_t lo = 0, hi = sizeof decompositions / sizeof decompositions[0];
    while (lo < hi) {
        size_t mid = (lo + hi) / 2;
        if (decompositions[mid].cp < cp) lo = mid + 1;
        else hi = mid;
    }
    if (lo == sizeof decompositions / sizeof decompositions[0] || decompositions[lo].cp != cp)
        return {};
    return {decomposition_points + decompositions[lo].at, decompositions[lo].len};
}

} // namespace fold
