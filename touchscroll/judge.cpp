// The gesture judge: gestures_of cuts replayed events into gestures; judge measures each
// gesture's drawn frames against the ideal position its events give (rubber-banded past the
// ends) and prints one line a gesture. Covered by touchscroll/test/judge_test.cpp.
#include "touchscroll/judge.h"

#include <algorithm>
#include <cmath>

#include "base/text.h"

namespace touchscroll {

namespace {

bool is_wheel(const Scroll_Event& e) { return !e.precise && e.phase == 0 && e.momentum == 0; }

bool following(State s) {
    return s == State::Fingers || s == State::Lifted || s == State::Momentum;
}

bool moving_by_input(State s) { return following(s) || s == State::Coast || s == State::Wheel; }

// Direction turns of a sequence with a hysteresis: a move of more than `h` against the current
// direction from its extreme.
int64_t turns(const std::vector<double>& v, double h) {
    int64_t n = 0;
    int dir = 0;
    double extreme = v.empty() ? 0 : v[0];
    for (double x : v) {
        if (dir >= 0 && x > extreme) extreme = x;
        if (dir <= 0 && x < extreme) extreme = x;
        if (dir >= 0 && x < extreme - h) {
            if (dir > 0) ++n;
            dir = -1;
            extreme = x;
        } else if (dir <= 0 && x > extreme + h) {
            if (dir < 0) ++n;
            dir = 1;
            extreme = x;
        }
    }
    return n;
}

} // namespace

std::vector<Gesture> gestures_of(const std::vector<Scroll_Event>& events) {
    std::vector<Gesture> out;
    for (size_t i = 0; i < events.size(); ++i) {
        const Scroll_Event& e = events[i];
        if (e.phase == 5) continue;
        Gesture* cur = out.empty() ? nullptr : &out.back();
        auto begin = [&](bool wheel) {
            out.push_back(Gesture{(int64_t)i, (int64_t)i + 1, e.t, e.t, wheel, false});
            return &out.back();
        };
        auto join = [&] {
            cur->end = (int64_t)i + 1;
            cur->end_t = e.t;
            return cur;
        };
        Gesture* g = nullptr;
        if (e.phase == 1) {
            g = begin(false);
        } else if (is_wheel(e)) {
            g = cur && cur->wheel && e.t - cur->end_t <= 0.3 ? join() : begin(true);
        } else if (e.phase == 0 && e.momentum == 0) {
            g = cur && !cur->wheel && !cur->phased && e.t - cur->end_t <= 0.25 ? join()
                                                                               : begin(false);
        } else {
            const Scroll_Event* prev = i > 0 ? &events[i - 1] : nullptr;
            bool prev_momentum = prev && (prev->momentum == 1 || prev->momentum == 2);
            if (e.momentum != 0 && cur && !cur->phased && !prev_momentum) g = begin(false);
            else g = cur && !cur->wheel ? join() : begin(false);
        }
        if (e.phase != 0 || e.momentum != 0) g->phased = true;
    }
    return out;
}

// Each gesture's frames (those drawn from its start to the next gesture's) held to where its
// events say the view should be: the base it started from (the frame before, or where the first
// frame under the fingers shows the events began), plus the events' sum up to each frame's
// time, rubber-banded past either end. While the fingers move, a frame more than an eighth of a
// line from that ideal is off; during a flick (where the ideal itself moves more than three
// lines in 30 ms) only two lines count, since a frame's time and the event's differ by up to
// a frame there. Then one of two endings is judged: without overscroll, the turns of direction
// the events did not ask for, the settle after the gesture (on a whole line, without coming
// back), and for the wheel its notches ending where their sum says; with overscroll (or a
// release fast enough to coast past an end), the band: its peak within the rubber bound, back
// at the end within band_back_ms, and no turn or undershoot on the way. One line a gesture goes
// to r.text, for the test's log; all_good only when nothing failed and frames were seen.
Judge_Result judge(const std::vector<Scroll_Event>& events, const std::vector<Gesture>& gestures,
                   const std::vector<Trace_Frame>& frames, const Judge_Setup& setup) {
    Judge_Result r;
    const double c = std::max(setup.cell_h, 1.0);
    const double extent = (double)std::max<int64_t>(setup.sb_lines, 0) * c;
    const double L = std::max(setup.band_limit, 1.0);
    r.gestures = (int64_t)gestures.size();
    for (size_t k = 0; k < gestures.size(); ++k) {
        const Gesture& g = gestures[k];
        const double next_start = k + 1 < gestures.size() ? gestures[k + 1].start : 1e300;
        // The frames from the gesture's start to the next gesture's.
        size_t f0 = 0;
        while (f0 < frames.size() && frames[f0].t < g.start) ++f0;
        size_t f1 = f0;
        while (f1 < frames.size() && frames[f1].t < next_start) ++f1;
        auto sum_to = [&](double t) {
            double s = 0;
            for (int64_t i = g.first; i < g.end && events[(size_t)i].t <= t; ++i)
                s += events[(size_t)i].dy;
            return s;
        };
        double base = f0 > 0 ? frames[f0 - 1].shown : setup.start_pos;
        base = std::clamp(base, 0.0, extent);
        if (f0 < f1 && frames[f0].state_known && frames[f0].state == State::Fingers &&
            frames[f0].shown >= 0 && frames[f0].shown <= extent) {
            double b = frames[f0].shown - sum_to(frames[f0].t);
            if (b >= 0 && b <= extent) base = b;
        }
        double overscroll = 0;
        auto ideal_at = [&](double t, bool note) {
            double y = base + sum_to(t);
            if (note) overscroll = std::max({overscroll, y - extent, -y});
            if (y > extent) return extent + rubber(y - extent, L);
            if (y < 0) return -rubber(-y, L);
            return y;
        };
        std::vector<double> ideal(f1 - f0), shown(f1 - f0);
        for (size_t i = f0; i < f1; ++i) {
            ideal[i - f0] = ideal_at(frames[i].t, true);
            shown[i - f0] = frames[i].shown;
        }
        double travel = sum_to(1e300);
        if (!g.wheel && !g.phased) {
            // A release fast enough to coast counts where the coast would reach: the speed is
            // the one the scroller itself takes from its last 16 moves.
            Scroller scratch;
            for (int64_t i = g.first; i < g.end; ++i) {
                const Scroll_Event& e = events[(size_t)i];
                if (e.dy == 0) continue;
                scratch.samples[scratch.sample_count % sample_ring] = {e.t, e.dy};
                ++scratch.sample_count;
            }
            const double v = velocity(scratch);
            if (std::fabs(v) >= 120) {
                double y = base + travel + 0.4995 * v;
                overscroll = std::max({overscroll, y - extent, -y});
            }
        }
        double worst = 0;
        int64_t off = 0;
        for (size_t i = f0; i < f1; ++i) {
            const Trace_Frame& f = frames[i];
            if (!f.state_known || !following(f.state) || g.wheel) continue;
            double err = std::fabs(f.shown - ideal[i - f0]);
            if (std::fabs(ideal[i - f0] - ideal_at(f.t - 0.03, false)) > 3 * c) {
                r.flick_frames++;
                r.flick_worst = std::max(r.flick_worst, err / c);
                if (err > 2 * c) ++off;
            } else {
                worst = std::max(worst, err / c);
                if (err > c / 8) ++off;
            }
        }
        r.frames += (int64_t)(f1 - f0);
        r.frames_off += off;
        r.worst = std::max(r.worst, worst);
        std::string line =
            base::str_printf("gesture %d at %.2f s (%d events, %s): %d frames, worst %.3f unit",
                             (int)k + 1, g.start, (int)(g.end - g.first),
                             g.wheel    ? "wheel"
                             : g.phased ? "phases"
                                        : "no phases",
                             (int)(f1 - f0), worst);
        bool failed = off > 0;
        if (overscroll <= 0) {
            int64_t t_shown = turns(shown, 1.5), t_ideal = turns(ideal, 1.5);
            line += base::str_printf(", turns %d (the events' %d)", (int)t_shown, (int)t_ideal);
            r.extra_turns += std::max<int64_t>(0, t_shown - t_ideal);
            double final_shown = f1 > f0 ? shown.back() : base;
            // The settle, for every kind of gesture that the next one does not cut short: the
            // frames no longer driven by input (the wheel's spring and the fingers).
            if (next_start - g.end_t > 0.4) {
                double first_t = -1, last_t = -1, moved = 0, back = 0;
                double dir = travel >= 0 ? 1 : -1;
                for (size_t i = f0 + 1; i < f1; ++i) {
                    if (frames[i].state_known && moving_by_input(frames[i].state)) continue;
                    double d = frames[i].shown - frames[i - 1].shown;
                    if (std::fabs(d) <= 0.01) continue;
                    if (first_t < 0) first_t = frames[i].t;
                    last_t = frames[i].t;
                    moved += std::fabs(d);
                    back = std::max(back, -d * dir);
                }
                double settle_ms =
                    first_t < 0 ? 0 : std::round((last_t - first_t + 1.0 / 60) * 1000);
                double lines = final_shown / c;
                bool whole = setup.whole_lines_free || std::fabs(lines - std::round(lines)) <= 0.03;
                line += base::str_printf(
                    ", settle %.0f ms moved %.2f unit, back %.2f px, ends on a whole unit: %s",
                    settle_ms, moved / c, back, whole ? "true" : "false");
                if (back > 0.25 || settle_ms > settle_max_ms || !whole) failed = true;
            }
            if (g.wheel) {
                double end_ideal = std::clamp(base + travel, 0.0, extent);
                line += base::str_printf(", the notches end at %.2f unit (their sum %.2f)",
                                         final_shown / c, end_ideal / c);
                double dir = travel >= 0 ? 1 : -1, past = (final_shown - end_ideal) * dir;
                if (past > c + 0.5 || past < -0.5) failed = true;
            }
        } else {
            bool high = base + travel > extent / 2;
            auto band_of = [&](double y) { return high ? y - extent : -y; };
            double peak = 0, bound = rubber(overscroll, L), max_raw = 0;
            size_t peak_at = f0;
            int64_t over = 0, turns_out = 0, under = 0;
            bool returning = false, banded = false;
            double low_since_peak = 1e300;
            for (size_t i = f0; i < f1; ++i) {
                double b = band_of(frames[i].shown);
                double y = base + sum_to(frames[i].t);
                max_raw = std::max(max_raw, high ? y - extent : -y);
                double allowed = rubber(std::max(max_raw, 0.0), L);
                if (frames[i].state_known &&
                    (frames[i].state == State::Coast || frames[i].state == State::Spring))
                    allowed = bound;
                if (b > allowed + 1) ++over;
                if (b > peak) {
                    peak = b;
                    peak_at = i;
                    returning = false;
                    low_since_peak = b;
                } else if (b < peak - 0.5) {
                    returning = true;
                }
                if (returning) {
                    if (b > low_since_peak + 0.5) {
                        ++turns_out;
                        low_since_peak = b;
                    }
                    low_since_peak = std::min(low_since_peak, b);
                }
                if (b > 0.5) banded = true;
                if (banded && b < -0.5) ++under;
            }
            double back_ms = -1;
            for (size_t i = peak_at; i < f1; ++i)
                if (band_of(frames[i].shown) <= 0.5) {
                    back_ms = std::round((frames[i].t - frames[peak_at].t) * 1000);
                    break;
                }
            double ends = f1 > f0 ? std::max(0.0, band_of(frames[f1 - 1].shown)) : 0;
            line += base::str_printf(
                ", band at the %s: peak %.1f px (bound %.1f), back in %.0f ms, %d over the bound, "
                "%d turns out on the way back, %d undershoots, ends %.1f px out",
                high ? "high end" : "low end", peak, bound, back_ms, (int)over, (int)turns_out,
                (int)under, ends);
            if (over || turns_out || under || ends > 0.5 || back_ms > band_back_ms ||
                (peak > 0.5 && back_ms < 0))
                failed = true;
        }
        if (failed) r.failed++;
        r.text += "  " + line + "\n";
    }
    r.all_good = r.extra_turns == 0 && r.frames_off == 0 && r.failed == 0 && r.frames > 0;
    return r;
}

} // namespace touchscroll
