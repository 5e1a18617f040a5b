// Fuzz target over the carry file decoder: whatever decodes is encoded again and must decode to
// the same records. (The state dumps inside have a fuzz target of their own.)
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "term/host/carry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    term::Carry_Decoded d = term::carry_decode(bytes);
    if (!d.error.empty()) return 0;
    term::Carry_Decoded again = term::carry_decode(term::carry_encode(d.carries));
    if (!again.error.empty() || again.carries.size() != d.carries.size()) std::abort();
    for (size_t i = 0; i < d.carries.size(); i++) {
        const term::Carry &a = d.carries[i], &b = again.carries[i];
        if (a.state != b.state || a.pending_input != b.pending_input ||
            a.config.args != b.config.args || a.config.env != b.config.env)
            std::abort();
    }
    return 0;
}
