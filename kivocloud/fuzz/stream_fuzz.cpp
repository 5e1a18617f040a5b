// The account file's sealed stream under a fixed key: the first byte picks what the rest is.
// 0: a stream from the service, opened (and its content inflated as the merge worker does);
// 1: content sealed and opened again, which must give it back; 2: content sealed, one byte of
// the stream changed (at the offset the next two bytes give), which must then not open.
// Seeds in kivocloud/test/fuzz/kivocloud_stream_fuzz/.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "flate/inflate.h"
#include "kivocloud/accountfile.h"
#include "kivocloud/crypto.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace kivocloud;
    if (size < 1) return 0;
    static const uint8_t key[32] = {7, 1, 2, 3};
    std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
    std::string plain;
    switch (data[0] % 3) {
    case 0:
        if (open_stream(key, rest, &plain)) {
            base::Array<uint8_t> out;
            out.alloc = base::heap_allocator();
            (void)flate::inflate_zlib({bytes_of(plain), plain.size()}, out, 1 << 20);
            base::array_free(out);
        }
        break;
    case 1: {
        std::string s = seal_stream(key, rest);
        if (!open_stream(key, s, &plain) || plain != rest) std::abort();
        break;
    }
    default: {
        if (rest.size() < 2) return 0;
        size_t at = size_t(uint8_t(rest[0])) << 8 | uint8_t(rest[1]);
        std::string s = seal_stream(key, rest.substr(2));
        s[at % s.size()] ^= 1;
        if (open_stream(key, s, &plain)) std::abort();
        break;
    }
    }
    return 0;
}
