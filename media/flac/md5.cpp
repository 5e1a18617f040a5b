// The decoded samples' MD5 through libcrypto, fed a frame at a time through a small buffer on
// the stack so that a verified read allocates nothing per frame.
// Entry points in media/flac/md5.h; covered by media/flac/test/flac_test.cpp.
#include "media/flac/md5.h"

#include <openssl/evp.h>

#include "media/flac/flac.h"

namespace flac {

bool md5_restart(Flac_Decoder& d) {
    auto* ctx = static_cast<EVP_MD_CTX*>(d.md5_state);
    if (!ctx) ctx = EVP_MD_CTX_new();
    d.md5_state = ctx;
    return ctx && EVP_DigestInit_ex(ctx, EVP_md5(), nullptr) == 1;
}

void md5_feed(Flac_Decoder& d) {
    auto* ctx = static_cast<EVP_MD_CTX*>(d.md5_state);
    const int width = int(d.bits_per_sample + 7) / 8;
    uint8_t buf[4096];
    int64_t used = 0;
    for (int64_t i = 0; i < d.frame_samples; ++i)
        for (int64_t c = 0; c < d.channels; ++c) {
            uint32_t v = uint32_t(d.planes[c][i]);
            for (int k = 0; k < width; ++k) buf[used++] = uint8_t(v >> (8 * k));
            if (used > int64_t(sizeof buf) - 4) {
                EVP_DigestUpdate(ctx, buf, size_t(used));
                used = 0;
            }
        }
    EVP_DigestUpdate(ctx, buf, size_t(used));
}

void md5_finish(Flac_Decoder& d, uint8_t out[16]) {
    unsigned n = 0;
    EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(d.md5_state), out, &n);
}

void md5_free(Flac_Decoder& d) {
    EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(d.md5_state));
    d.md5_state = nullptr;
}

} // namespace flac
