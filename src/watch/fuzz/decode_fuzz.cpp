// Watch messages from a friend, as the watching side's decoder takes them: the input is the
// watcher's split size (two bytes) and then a run of messages, each a 2-byte little-endian
// length and its bytes. Whatever comes, the decoder's output to the watcher's terminal holds
// only the control sequences it writes itself (ESC is always followed by "[", and no other C0
// control than CR and LF), and a resize in between repaints within bounds. Seeds in
// src/watch/test/fuzz/watch_decode_fuzz/.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "src/watch/decode.h"

namespace {

void check_output(const std::string& out) {
    for (size_t i = 0; i < out.size(); i++) {
        uint8_t b = (uint8_t)out[i];
        if (b == 0x1b) {
            if (i + 1 >= out.size() || out[i + 1] != '[') std::abort();
        } else if (b < 0x20 && b != '\r' && b != '\n') {
            std::abort();
        } else if (b == 0xC2 && i + 1 < out.size() && (uint8_t)out[i + 1] >= 0x80 &&
                   (uint8_t)out[i + 1] <= 0x9F) {
            std::abort(); // a C1 control in UTF-8
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    watch::Decoder d;
    std::string out;
    watch::decoder_resize(d, 1 + data[0] % 200, 1 + data[1] % 80, out);
    size_t at = 2;
    int n = 0;
    while (at + 2 <= size) {
        size_t len = data[at] | (size_t)data[at + 1] << 8;
        at += 2;
        if (len > size - at) len = size - at;
        watch::decode(d, std::string_view(reinterpret_cast<const char*>(data) + at, len), out);
        at += len;
        if (++n % 3 == 0) watch::decoder_resize(d, 1 + (n * 7) % 120, 1 + (n * 5) % 50, out);
        check_output(out);
        out.clear();
    }
    watch::decoder_free(d);
    return 0;
}
