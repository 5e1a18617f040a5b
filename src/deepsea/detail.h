// The scene's detail chosen by frame cost: once a second the median of the recent frame times is
// set against the frame budget of the monitor's refresh rate; the detail falls by 0.2 a second
// while frames take more than 115 % of it (never below 0.2) and climbs by 0.05 a second once they
// take less than 70 %, but only 8 s after the last fall. KIVOTERM_SCENE_DETAIL pins the detail;
// KIVOTERM_SCENE_COST_MS (in test runs only) stands in for the measured cost.
// Entry points: detail_step, parse_number. Covered by src/deepsea/test/detail_test.cpp.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace deepsea {

// One per process; zero at start and when the scenes are switched off.
struct Detail_State {
    float detail = 0; // 0: not started
    int64_t measured_at = 0;
    int64_t lowered_at = 0;
    float cost = 0; // ms; 0 when nothing was measured
    float budget = 0;
};

struct Detail_Inputs {
    int64_t now = 0;                        // monotonic ns
    std::optional<double> pinned;           // KIVOTERM_SCENE_DETAIL, when it is a number
    std::optional<double> cost_ms;          // KIVOTERM_SCENE_COST_MS, when honoured
    double (*rate_hz)(void* ctx) = nullptr; // the monitor's refresh rate (asked when due)
    void* ctx = nullptr;
    std::span<const float> frame_times; // the recent frame times in ms
};

// The detail to use this frame, 0.05..1.
float detail_step(Detail_State& s, const Detail_Inputs& in);
// A whole text that reads as a number (surrounding blanks allowed); none otherwise.
std::optional<double> parse_number(std::string_view text);

} // namespace deepsea
