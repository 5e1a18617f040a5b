// Fuzz target: what the main process reads of a media helper's answers. The first byte picks
// the reader (a caption, a poll answer, a sound open, samples), the rest is the answer. No
// crash, no read past the input, nothing allocated that the bytes do not back.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "media/confined/caption.h"
#include "media/confined/requests.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const std::span<const uint8_t> body(data + 1, size - 1);
    const std::string_view text(reinterpret_cast<const char*>(body.data()), body.size());
    switch (data[0] % 4) {
    case 0: {
        video::Caption c;
        if (confined::caption_decode(body, &c)) {
            // What was read, written again, reads again.
            video::Caption again;
            if (!confined::caption_decode(confined::caption_encode(c), &again)) __builtin_trap();
            video::caption_free(again);
        }
        video::caption_free(c);
        break;
    }
    case 1: (void)confined::read_video_poll(text, int64_t(size) * 4, size & 1); break;
    case 2: (void)confined::read_sound_open(sandbox::Status::Ok, text); break;
    case 3: {
        sandbox::Answer a;
        a.data.assign(body.begin(), body.end());
        a.text = "err=12\n";
        std::vector<float> out(body.size() / 4 + 1);
        const int64_t channels = 1 + data[0] / 4 % 8;
        (void)confined::read_sound_samples(sandbox::Status::Ok, a, int64_t(out.size()), channels,
                                           out.data());
        break;
    }
    }
    return 0;
}
