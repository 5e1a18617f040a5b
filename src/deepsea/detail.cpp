// The scene's detail by frame cost (see detail.h).
#include "src/deepsea/detail.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

namespace deepsea {

namespace {
constexpr int64_t second = 1'000'000'000;
constexpr float lowest = 0.2f; // the adaptive detail never falls below this
} // namespace

std::optional<double> parse_number(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    if (text.empty()) return std::nullopt;
    // strtod needs a terminated string, which a view does not promise.
    const std::string s(text);
    char* end = nullptr;
    const double v = std::strtod(s.c_str(), &end);
    // Requiring the end to be reached rejects "0.5x"; the finite test rejects "nan" and overflow
    // to infinity.
    if (end != s.c_str() + s.size() || !std::isfinite(v)) return std::nullopt;
    return v;
}

float detail_step(Detail_State& s, const Detail_Inputs& in) {
    // A pinned detail returns before the state is touched, so the adaptive run is left as it was.
    if (in.pinned) return std::clamp((float)*in.pinned, 0.05f, 1.0f);
    if (s.detail == 0) {
        s.detail = 1;
        s.measured_at = in.now;
    }
    if (in.now - s.measured_at < second) return s.detail;
    const double elapsed = (double)(in.now - s.measured_at) / (double)second;
    s.measured_at = in.now;
    double rate = in.rate_hz ? in.rate_hz(in.ctx) : 60;
    // Written as a negation so that NaN falls back to 60 as well.
    if (!(rate > 0)) rate = 60;
    // Rates under 24 Hz count as 24: 20 Hz gives 41.67 ms, not 50.
    s.budget = (float)(1000.0 / std::max(rate, 24.0));
    float cost;
    if (in.cost_ms) {
        cost = (float)*in.cost_ms;
    } else {
        if (in.frame_times.empty()) {
            s.cost = 0;
            return s.detail;
        }
        // The copy is sorted because the caller's frame times are read-only; {10, 30} gives 30.
        std::vector<float> v(in.frame_times.begin(), in.frame_times.end());
        std::sort(v.begin(), v.end());
        cost = v[v.size() / 2];
    }
    s.cost = cost;
    if (!(cost > 0)) return s.detail;
    if (cost > 1.15f * s.budget && s.detail > lowest) {
        // Whole elapsed seconds count, at most four: 3.9 s lowers by 0.6, 7 s by 0.8.
        s.detail = std::max(s.detail - 0.2f * (float)std::min(std::floor(elapsed), 4.0), lowest);
        s.lowered_at = in.now;
    } else if (cost < 0.7f * s.budget && s.detail < 1 && in.now - s.lowered_at > 8 * second) {
        s.detail = std::min(s.detail + 0.05f, 1.0f);
    }
    return s.detail;
}

} // namespace deepsea
