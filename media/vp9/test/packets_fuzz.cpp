// libFuzzer target over packet sequences: the input is split into packets, each preceded by
// two length bytes (little-endian), and fed to one decoder with its pool, then to one without.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "media/vp9/vp9.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    for (int64_t threads : {0, 2}) {
        auto d = std::make_unique<vp9::Vp9_Decoder>();
        vp9::init(*d, base::heap_allocator());
        d->thread_count = threads;
        size_t at = 0;
        while (size - at >= 2) {
            size_t len = size_t(data[at]) | size_t(data[at + 1]) << 8;
            at += 2;
            if (len > size - at) len = size - at;
            vp9::Vp9_Picture pic;
            vp9::decode_frame(*d, data + at, int64_t(len), pic);
            if (pic.width > 0) {
                // Touch the corners of the visible area: they must lie inside the planes.
                volatile uint8_t sink =
                    pic.y[0] ^ pic.y[pic.y_length - 1] ^ pic.u[0] ^ pic.v[pic.v_length - 1];
                (void)sink;
            }
            at += len;
        }
        vp9::destroy(*d);
    }
    return 0;
}
