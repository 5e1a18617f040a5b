// Fuzzes the Matroska side of the text model: the first byte picks a codec, an ASS script
// header runs up to the first 0 byte, then blocks follow, each a time byte, a duration byte
// (100 ms steps; 0 gives none) and its bytes up to the next 0 byte. After every block the cues
// must be in start order with their runs inside the model. Seeds:
// media/subtitle/test/fuzz/subtitle_blocks_fuzz/.
#include <cstdint>
#include <cstring>
#include <string_view>

#include "media/subtitle/subtitle.h"

namespace {

constexpr std::string_view codecs[] = {
    "S_TEXT/UTF8",        "S_TEXT/ASS", "S_TEXT/SSA", "S_TEXT/WEBVTT",
    "D_WEBVTT/SUBTITLES", "S_ASS",      "S_SSA",      "S_VOBSUB"};

void check(const subtitle::Subtitle& s) {
    int64_t runs = 0;
    for (int64_t i = 0; i < s.cues.len; ++i) {
        const subtitle::Cue& c = s.cues[i];
        runs += c.run_count;
        if (c.run_count < 1 || c.first_run + c.run_count > s.runs.len ||
            (i > 0 && s.cues[i - 1].start > c.start))
            __builtin_trap();
    }
    // A dropped repeat leaves no runs or text behind.
    if (runs != s.runs.len) __builtin_trap();
    const subtitle::Text_Run* last = s.runs.len ? &s.runs[s.runs.len - 1] : nullptr;
    if (last && last->text_offset + last->text_len != s.text.len) __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t n) {
    if (n < 1) return 0;
    std::string_view in(reinterpret_cast<const char*>(data) + 1, n - 1);
    const std::string_view codec = codecs[data[0] % std::size(codecs)];
    subtitle::Subtitle s;
    subtitle::init(s, base::heap_allocator());
    const size_t head = in.find('\0');
    if (codec.find("ASS") != std::string_view::npos || codec.find("SSA") != std::string_view::npos)
        subtitle::parse_ass(s, in.substr(0, head));
    in = head == std::string_view::npos ? std::string_view{} : in.substr(head + 1);
    while (in.size() >= 2) {
        const int64_t time = int64_t(uint8_t(in[0])) * 100000000;
        const int64_t duration = int64_t(uint8_t(in[1])) * 100000000;
        in.remove_prefix(2);
        const size_t end = in.find('\0');
        subtitle::add_block(s, codec, in.substr(0, end), time, duration);
        check(s);
        in = end == std::string_view::npos ? std::string_view{} : in.substr(end + 1);
    }
    subtitle::destroy(s);
    return 0;
}
