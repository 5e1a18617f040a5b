// Fuzzes the QR encoder with texts at every level (the first byte chooses it): a code comes
// exactly when the text fits version 40, with a square of the version's size and its three
// finder patterns in place.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "qr/qr.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    qr::Ecc level = (qr::Ecc)(data[0] & 3);
    std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
    qr::Code c = qr::encode(text, level);
    bool fits = (int64_t)text.size() <= qr::byte_capacity(40, level);
    if (fits != (c.version > 0)) std::abort();
    if (!fits) return 0;
    if (c.size != 4 * c.version + 17 || c.modules.size() != (size_t)(c.size * c.size)) std::abort();
    if ((int64_t)text.size() > qr::byte_capacity(c.version, level)) std::abort();
    if (c.version > 1 && (int64_t)text.size() <= qr::byte_capacity(c.version - 1, level))
        std::abort();
    // Each finder's centre and outer ring are dark, the ring between them light.
    const int64_t corners[3][2] = {{3, 3}, {3, c.size - 4}, {c.size - 4, 3}};
    for (const auto& k : corners)
        if (!c.dark(k[0], k[1]) || c.dark(k[0] + 2, k[1]) || !c.dark(k[0] + 3, k[1])) std::abort();
    return 0;
}
