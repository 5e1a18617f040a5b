// Fuzzes the subtitle file parser (WebVTT, ASS/SSA, SRT): any bytes, then the model's
// invariants (runs inside the text pool, cues in start order with at least one run, no cue
// ending before it starts) and the cues shown at a few times. Seeds: the hand-made samples
// (media/subtitle/test/fuzz/subtitle_text_fuzz/).
#include <cstdint>

#include "media/subtitle/subtitle.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t n) {
    subtitle::Subtitle s;
    subtitle::init(s, base::heap_allocator());
    subtitle::parse(s, {reinterpret_cast<const char*>(data), n});
    for (int64_t i = 0; i < s.cues.len; ++i) {
        const subtitle::Cue& c = s.cues[i];
        if (c.run_count < 1 || c.first_run < 0 || c.first_run + c.run_count > s.runs.len ||
            c.end < c.start || (i > 0 && s.cues[i - 1].start > c.start))
            __builtin_trap();
    }
    for (const subtitle::Text_Run& r : s.runs)
        if (r.text_len < 1 || r.text_offset < 0 || r.text_offset + r.text_len > s.text.len)
            __builtin_trap();
    int64_t shown[subtitle::max_active];
    for (int64_t i = 0; i < s.cues.len && i < 16; ++i) {
        const int64_t count = subtitle::active(s, s.cues[i].start, shown);
        for (int64_t k = 0; k < count; ++k)
            if (shown[k] < 0 || shown[k] >= s.cues.len || (k > 0 && shown[k - 1] >= shown[k]))
                __builtin_trap();
    }
    subtitle::destroy(s);
    return 0;
}
