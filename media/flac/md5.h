// The MD5 of the decoded samples, checked against STREAMINFO's signature when a stream is read
// from a seek to 0 with verify_md5 on: samples interleaved, each as little-endian bytes of the
// stream's width rounded up to whole bytes. OpenSSL's libcrypto computes it.
// Entry points below (used by media/flac/flac.cpp and media/flac/stream.cpp); covered by
// media/flac/test/flac_test.cpp.
#pragma once

#include <cstdint>

namespace flac {

struct Flac_Decoder;

// Starts a new sum (making its state on first use); false when that cannot be had.
bool md5_restart(Flac_Decoder& d);
// Adds the current frame's readable samples.
void md5_feed(Flac_Decoder& d);
// The sum of what was fed.
void md5_finish(Flac_Decoder& d, uint8_t out[16]);
void md5_free(Flac_Decoder& d);

} // namespace flac
