// The text model as one line for the subtitle tests: "START-END runs" a cue (milliseconds),
// cues joined by " | ", each run "[attrs]text" with b, i, u and "#RRGGBBAA" for its own colour.
#pragma once

#include <cstdio>
#include <string>

#include "media/subtitle/subtitle.h"

namespace subtitle_test {

inline std::string run_text(const subtitle::Subtitle& s, const subtitle::Text_Run& r) {
    return std::string(reinterpret_cast<const char*>(s.text.data) + r.text_offset,
                       size_t(r.text_len));
}

inline std::string dump_run(const subtitle::Subtitle& s, const subtitle::Text_Run& r) {
    std::string out = "[";
    if (r.bold) out += "b";
    if (r.italic) out += "i";
    if (r.underline) out += "u";
    if (r.has_colour) {
        char hex[16];
        std::snprintf(hex, sizeof hex, "#%02X%02X%02X%02X", r.colour[0], r.colour[1], r.colour[2],
                      r.colour[3]);
        out += hex;
    }
    return out + "]" + run_text(s, r);
}

inline std::string dump_cue(const subtitle::Subtitle& s, const subtitle::Cue& c) {
    std::string out = std::to_string(c.start / 1000000) + "-" + std::to_string(c.end / 1000000);
    for (int64_t i = 0; i < c.run_count; ++i) out += " " + dump_run(s, s.runs[c.first_run + i]);
    return out;
}

inline std::string dump(const subtitle::Subtitle& s) {
    std::string out;
    for (const subtitle::Cue& c : s.cues) out += (out.empty() ? "" : " | ") + dump_cue(s, c);
    return out;
}

// A model that frees itself.
struct Model {
    subtitle::Subtitle s;
    Model() { subtitle::init(s, base::heap_allocator()); }
    ~Model() { subtitle::destroy(s); }
    Model(const Model&) = delete;
    Model& operator=(const Model&) = delete;
};

inline constexpr int64_t ms = 1000000;

} // namespace subtitle_test
