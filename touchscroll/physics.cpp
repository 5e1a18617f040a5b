// The scroll physics: the glide's four regimes (wheel spring at a fixed 120 Hz, ease, momentum
// coast, idle), wheel notches, finger input with the rubber band, the platform's momentum
// events, settling on a snap point, and the per-frame tick that releases gestures and runs the
// bounce. Entry points: step, notch, touch_begin, feed, settle, velocity, tick, glide_reset.
// Covered by touchscroll/test/physics_test.cpp.
#include "touchscroll/touchscroll.h"

#include <algorithm>
#include <cmath>

namespace touchscroll {

namespace {

// Turns scroll input into one shown position: the low end, plus a glide position held within the
// extent, plus a rubber-band offset for any pull past an end. feed takes the events and chooses
// the State; tick, run each frame, ends states on timeouts, advances the glide through step and
// tells whether more frames are needed. Input handlers call step before they stop or redirect a
// motion, or its travel up to that moment would be lost. Gestures that end within the range leave
// through settle, those held past an end through bounce_start. Event times and the now arguments
// must share one clock, in seconds.
constexpr double h = 1.0 / 120;                 // the wheel spring's fixed step
constexpr double step_cap = 0.25;               // a stalled frame advances at most this much
constexpr double spring_k = 0.7918895663367816; // e^(-28/120): ω = 28/s over one step
constexpr double coast_tau = 0.4995;            // the coast's time constant (s)
constexpr double coast_stop = 50;               // px/s: a coast slower than this ends
constexpr double fling_min = 120;               // px/s: a slower release does not coast
constexpr double notch_isolated = 0.35;         // s: a notch later than this stands alone
constexpr double bounce_omega = 20;             // /s: the rubber band's spring

// A clamp that takes a value that is not a number to the lower bound.
double clamp(double v, double lo, double hi) {
    if (!(v >= lo)) return lo;
    return v > hi ? hi : v;
}

double sign(double v) { return v > 0 ? 1 : v < 0 ? -1 : 0; }

double extent_of(const Glide& g) { return std::max(g.extent, 0.0); }

// Leaves pos, target and velocity alone; feed relies on that, since finger_velocity still blends
// the old velocity after this call.
void stop_motion(Glide& g) {
    g.ease_time = 0;
    g.momentum = false;
    g.spring = false;
    g.pending = 0;
}

// The coast from `from` with position p and velocity v.
bool coast(Glide& g, double now, double from, double p, double v) {
    double E = extent_of(g);
    double x = std::max(now - from, 0.0);
    g.momentum_time = now;
    // Total travel is coast_tau times the speed: 1000 px/s would go 499.5 px, of which 474.5 are
    // covered when coast_stop ends it. Exponentials compose, so going on from the last frame's
    // position and speed gives the same path at any frame rate.
    double k = std::exp(-x / coast_tau);
    g.pos = p + coast_tau * v * (1 - k);
    g.velocity = v * k;
    bool stop = false;
    // The negated test also catches a position that is not a number. A nonzero edge_speed tells
    // tick that the coast reached an end still at coast_stop or faster.
    if (!(g.pos > 0) || g.pos >= E) {
        if (std::fabs(v * k) >= coast_stop) g.edge_speed = v * k;
        stop = true;
    } else if (std::fabs(v * k) < coast_stop) {
        stop = true;
    }
    if (!stop) {
        g.target = g.pos;
        return true;
    }
    g.pos = clamp(g.pos, 0, E);
    g.momentum = false;
    g.velocity = 0;
    g.target = g.pos;
    return false;
}

// Records the finger velocity for a move of x pixels at t.
void finger_velocity(Glide& g, double x, double t) {
    // Callers set touch_time to t only after this call; set earlier, the gap would be 0.
    double gap = t - g.touch_time;
    if (g.touch_time > 0 && gap > 0.001 && gap < 0.1) {
        double v = x / gap;
        // 400 px/s followed by a move at 600 gives 520. A change of sign drops the old speed, so a
        // reversal shows at once.
        g.velocity = sign(v) == sign(g.velocity) ? 0.4 * g.velocity + 0.6 * v : v;
    } else if (!(g.touch_time != 0 && gap < 0.1)) {
        // A first move or a pause of 0.1 s or more clears the speed. A gap of 1 ms or less passes
        // both tests and keeps the old one, as dividing by it would give a wild value.
        g.velocity = 0;
    }
}

void bounce_start(Scroller& s, double u, double now) {
    s.state = State::Spring;
    s.bounce_from = s.band;
    s.bounce_time = now;
    // The inward speed at which the band decays as a plain exponential without crossing zero. It
    // limits how fast a pulled band may start back: 2000 px/s for a band of 100 px.
    double back = -bounce_omega * s.bounce_from;
    if (std::isnan(u)) s.bounce_vel = back;
    else s.bounce_vel = s.bounce_from > 0 ? std::max(back, u) : std::min(back, u);
    if (!(s.reach != 0 && sign(s.reach) == sign(s.over))) s.reach = s.over;
    s.g.momentum = false;
    s.g.ease_time = 0;
    s.g.velocity = 0;
}

// sample_count counts every push since touch_begin, not the stored samples; the modulo makes a new
// sample overwrite the oldest once the ring is full.
void push_sample(Scroller& s, double t, double d) {
    s.samples[s.sample_count % sample_ring] = {t, d};
    ++s.sample_count;
}

bool moving(const Glide& g) { return g.spring || g.ease_time > 0 || g.momentum; }

// A band goes back from a standing start. It cannot go to settle, which looks for a snap point and
// leaves the band as it is.
void release(Scroller& s, void* context, double now) {
    s.release_time = 0;
    if (s.over == 0 && s.band == 0) settle(s, context, now);
    else bounce_start(s, 0, now);
}

} // namespace

const char* state_name(State s) {
    // Indexed by the numeric value of State, so the order here must follow the enum; values from 9
    // up read as rest.
    static const char* names[] = {"rest",   "fingers", "lifted", "momentum", "coast",
                                  "spring", "settle",  "wheel",  "ease"};
    return (int)s < 9 ? names[(int)s] : "rest";
}

// Starts with a slope of 0.55 and flattens toward limit without reaching it: with a limit of 300,
// a pull of 300 shows as about 106 px.
double rubber(double x, double limit) {
    if (limit <= 0 || !std::isfinite(x)) return 0;
    return sign(x) * (1 - 1 / (1 + 0.55 * std::fabs(x) / limit)) * limit;
}

double rubber_inverse(double y, double limit) {
    if (y == 0 || limit <= 0 || !std::isfinite(y)) return 0;
    // Held below limit because the formula divides by 1 - a / limit, which is 0 at the limit
    // itself.
    double a = std::min(std::fabs(y), 0.999 * limit);
    return sign(y) * (limit / 0.55) * (1 / (1 - a / limit) - 1);
}

// The derivative of rubber: it turns a speed of the raw pull into the speed at which the shown
// band moves.
double rubber_slope(double x, double limit) {
    if (limit <= 0) return 0;
    double q = 1 + 0.55 * std::fabs(x) / limit;
    return 0.55 / (q * q);
}

// Advances whichever motion is active, in the order spring, ease, momentum, waiting fling, and
// returns true while it needs more frames. A false means the motion has ended, which tick uses to
// leave the current state.
bool step(Glide& g, double now) {
    double E = extent_of(g);
    if (g.spring) {
        double dt = clamp(now - g.spring_time, 0, step_cap);
        g.spring_acc += dt;
        g.spring_time = now;
        while (g.spring_acc >= h) {
            double p = g.spring_pos;
            g.spring_acc -= h;
            if (g.pending != 0) {
                // Notch travel enters the spring's target a little each step rather than as a
                // jump; the minimum keeps the last portion from exceeding what is pending.
                double amount = std::min(g.feed_speed * h, std::fabs(g.pending)) * sign(g.pending);
                g.pending -= amount;
                if (std::fabs(g.pending) < 1e-9) g.pending = 0;
                g.spring_target += amount;
            }
            // With nothing left to feed, the spring follows target directly. This is how tick can
            // redirect a running wheel motion to a snap point by changing target alone.
            if (g.pending == 0) g.spring_target = g.target;
            // Reaching an end discards the unfed travel, so surplus notches do not have to be
            // undone before the view turns back.
            if (g.spring_target <= 0 || g.spring_target >= E) {
                g.spring_target = clamp(g.spring_target, 0, E);
                g.pending = 0;
                g.target = g.spring_target;
            }
            double e = g.spring_pos - g.spring_target;
            double m = (g.spring_vel + 28 * e) * h;
            // The exact solution of a critically damped spring over one step, which is why
            // spring_k is valid only for this h and 28/s.
            g.spring_pos = g.spring_target + (e + m) * spring_k;
            g.spring_vel = (g.spring_vel - 28 * m) * spring_k;
            g.spring_prev = p;
            if (g.pending == 0 && std::fabs(g.spring_pos - g.spring_target) < 0.2 &&
                std::fabs(g.spring_vel) < 4) {
                g.pos = g.target = g.spring_pos = g.spring_target;
                g.spring_vel = 0;
                g.spring = false;
                return false;
            }
        }
        // Shows a point between the last two steps by the time left over, so frames that do not
        // line up with 120 Hz still move evenly.
        g.pos = clamp(g.spring_prev + (g.spring_acc / h) * (g.spring_pos - g.spring_prev), 0, E);
        return true;
    }
    if (g.ease_time > 0) {
        double u = (now - g.ease_start) / g.ease_time;
        if (!(u < 1) || g.instant) {
            g.ease_time = 0;
            g.pos = clamp(g.target, 0, E);
            return false;
        }
        if (u > 0) {
            double u2 = u * u, u3 = u2 * u;
            // A cubic that starts at ease_speed and ends at speed 0. The callers' start speed of 3
            // x distance / duration makes it 1 - (1 - u)^3, so half the time covers 87.5% of the
            // way.
            g.pos = (2 * u3 - 3 * u2 + 1) * g.ease_from +
                    (u3 - 2 * u2 + u) * g.ease_speed * g.ease_time + (3 * u2 - 2 * u3) * g.target;
        }
        g.pos = clamp(g.pos, 0, E);
        if (g.target > E) g.target = E;
        return true;
    }
    if (g.momentum) return coast(g, now, g.momentum_time, g.pos, g.velocity);
    g.pos = g.target = clamp(g.pos, 0, E);
    if (!g.fling || g.instant || g.touch_time <= 0 || g.velocity == 0) return false;
    double w = now - g.touch_time;
    // For 45 ms after the last move the position holds, and true keeps the frames coming. Until
    // 0.2 s a speed of fling_min or more then coasts, dated from the end of that wait so a late
    // frame loses no travel; otherwise the speed is dropped.
    if (w < 0.045) return true;
    if (w < 0.2 && std::fabs(g.velocity) >= fling_min) {
        g.momentum = true;
        return coast(g, now, g.touch_time + 0.045, g.pos, g.velocity);
    }
    g.velocity = 0;
    return false;
}

void notch(Glide& g, double delta, double now) {
    if (delta == 0 || !std::isfinite(delta)) return;
    double E = extent_of(g);
    if (g.instant) {
        // Within [0, extent] like every other move (an extent of 0 holds the start).
        g.pos = g.target = clamp(g.target + delta, 0, E);
        stop_motion(g);
        g.velocity = 0;
        return;
    }
    step(g, now);
    // A first notch has no earlier time and so counts as isolated. Gaps of 0.1 s and then 0.05 s
    // give a smoothed notch_gap of 0.08 s.
    double gap = g.notch_time > 0 ? now - g.notch_time : notch_isolated;
    if (gap < notch_isolated) {
        gap = std::max(gap, h);
        g.notch_gap = g.notch_gap == 0 ? gap : 0.4 * gap + 0.6 * g.notch_gap;
    } else {
        g.notch_gap = 0;
    }
    g.notch_time = now;
    double p0 = 0;
    if (!g.spring) {
        g.spring = true;
        g.momentum = false;
        g.ease_time = g.velocity = 0;
        g.spring_pos = g.spring_prev = g.spring_target = g.target = g.pos;
        g.spring_vel = 0;
        g.spring_time = now;
        g.spring_acc = 0;
    } else {
        p0 = g.pending;
    }
    // A notch against the unfed travel replaces it, starting from what the spring was already
    // given. With target 200, spring_target 150 and 50 pending, a notch of -30 aims at 120, while
    // +30 aims at 230.
    if (delta * p0 < 0) {
        g.pending = delta;
        g.target = clamp(g.spring_target + delta, 0, E);
    } else {
        g.pending = p0 + delta;
        g.target = clamp(g.target + delta, 0, E);
    }
    // Spreads the pending travel over about one notch gap so that steady notches join into even
    // motion: 48 px at a gap of 0.08 s feeds 600 px/s, or 5 px a step.
    double span = g.notch_gap > 0 ? clamp(g.notch_gap, h, notch_isolated) : 0.05;
    g.feed_speed = std::fabs(g.pending) / span;
}

void touch_begin(Scroller& s, double now) {
    Glide& g = s.g;
    // Brings the glide up to now first, so the fingers catch the content where it is and not where
    // the last frame left it.
    if (moving(g) || (g.fling && g.velocity != 0)) step(g, now);
    g.momentum = false;
    g.edge_speed = 0;
    g.ease_time = g.velocity = 0;
    g.target = g.pos;
    // Recovers the raw pull from the band still showing, so catching a bounce midway goes on from
    // the same place without a jump.
    s.over = rubber_inverse(s.band, s.band_limit);
    s.state = State::Fingers;
    s.swallow = false;
    s.reach = 0;
    s.sample_count = 0;
    s.release_vel = s.release_time = 0;
}

double velocity(const Scroller& s) {
    int64_t n = s.sample_count;
    if (n <= 0) return 0;
    auto back = [&](int64_t k) { return s.samples[(n - 1 - k) % sample_ring]; };
    Sample last = back(0);
    if (n == 1) return last.d * 120;
    // Goes back over samples within 60 ms of the newest, but at least one, and never past what the
    // ring holds.
    int64_t most = std::min<int64_t>(n, sample_ring) - 1, k = 0;
    while (k < most && last.t - back(k + 1).t <= 0.06) ++k;
    k = std::max<int64_t>(k, 1);
    double span = last.t - back(k).t;
    if (span < 0.002) return last.d * 120;
    // The oldest sample gives only the start time; its distance was covered before the span. Three
    // moves of 4 px, 8 ms apart, give 8 px over 16 ms, or 500 px/s.
    double sum = 0;
    for (int64_t i = 0; i < k; ++i) sum += back(i).d;
    return sum / span;
}

void settle(Scroller& s, void* context, double now) {
    Glide& g = s.g;
    s.swallow = false;
    if (!s.snap || s.reduced) {
        s.state = State::Rest;
        return;
    }
    double E = extent_of(g);
    double a = s.lo + g.pos;
    double c = clamp(s.snap(s.snap_data, context, a, s.dir), s.lo, s.hi);
    // A snap point behind the direction of travel is refused, so the view does not move back after
    // a gesture.
    if (s.dir * (c - a) < 0 || std::fabs(c - a) < 0.01) {
        s.state = State::Rest;
        return;
    }
    double r = clamp(c - s.lo, 0, E);
    // Chosen so that the ease starts at the release speed: 10 px at 300 px/s takes 0.1 s. Outside
    // 0.06 to 0.15 s the limits win and the start speed differs.
    double duration =
        clamp(3 * std::fabs(c - a) / std::max(std::fabs(s.release_vel), 1.0), 0.06, 0.15);
    step(g, now);
    g.momentum = g.spring = false;
    g.pending = 0;
    if (std::fabs(r - g.pos) < 0.01) {
        g.pos = g.target = r;
        g.ease_time = 0;
        s.state = g.fling && g.velocity != 0 ? State::Settle : State::Rest;
        return;
    }
    g.ease_from = g.pos;
    g.ease_speed = 3 * (r - g.pos) / duration;
    g.target = r;
    g.ease_start = now;
    g.ease_time = duration;
    s.state = State::Settle;
}

void feed(Scroller& s, const Scroll_Event& e, void* context) {
    Glide& g = s.g;
    double d = s.horizontal ? e.dx : e.dy;
    if (!std::isfinite(d) || !std::isfinite(e.t)) return;
    double sd = s.invert ? -d : d;
    double t = e.t;
    bool momentum_event = false;
    if (!e.precise && e.phase == 0 && e.momentum == 0) {
        if (d == 0) return;
        s.swallow = false;
        s.over = s.band = s.reach = 0;
        if (s.state != State::Wheel) {
            if (s.state == State::Spring) s.state = State::Rest;
            touch_begin(s, t);
        }
        notch(g, sd, t);
        s.snapped = false;
        s.dir = sign(sd);
        s.state = State::Wheel;
        s.input_time = t;
        // An instant glide has already landed in notch, so it settles here without waiting for a
        // tick.
        if (!moving(g)) settle(s, context, t);
        return;
    }
    if (e.phase == 5) {
        // Stops these motions where they are at t, without looking for a snap point; fingers,
        // platform momentum and a bounce go on.
        if (s.state == State::Coast || s.state == State::Settle || s.state == State::Wheel ||
            s.state == State::Ease) {
            if (moving(g)) step(g, t);
            g.momentum = false;
            g.ease_time = g.velocity = 0;
            g.spring = false;
            g.pending = 0;
            s.state = State::Rest;
        }
        return;
    }
    if (e.momentum != 0) {
        // Once a bounce has taken over, the remaining momentum events only extend reach, the
        // bounce's cap. They are absorbed even after the bounce ends, until the closing event, so
        // they cannot push the view again.
        if (e.phase == 0 && s.swallow) {
            s.reach += sd;
            s.input_time = t;
            if (e.momentum == 3 || e.momentum == 4) s.swallow = false;
            return;
        }
        // Momentum that belongs to no gesture under way is dropped; for example, it cannot disturb
        // an ease begun by glide_reset.
        if (e.phase == 0 && s.state != State::Fingers && s.state != State::Lifted &&
            s.state != State::Momentum && s.state != State::Spring)
            return;
        momentum_event = true;
    }
    if (e.phase != 0 || momentum_event) {
        bool continuing =
            (s.state == State::Fingers || s.state == State::Lifted || s.state == State::Momentum) &&
            e.phase != 1;
        if (!continuing) touch_begin(s, t);
        s.phased = true;
        if (momentum_event && s.state != State::Spring) s.state = State::Momentum;
    } else {
        if (s.state != State::Fingers || t - s.input_time > 0.25) touch_begin(s, t);
        s.phased = false;
    }
    if (d != 0) {
        push_sample(s, t, sd);
        s.dir = sign(sd);
        g.extent = std::max(s.hi - s.lo, 0.0);
        double E = extent_of(g);
        bool skip = false;
        if (s.over != 0) {
            if ((sd > 0) == (s.over > 0)) {
                s.over += sd;
                skip = true;
            } else {
                // Moving back first undoes the pull, and only the rest moves the content: with
                // over at 30, a move of -50 clears over and moves pos by -20.
                double take = std::min(std::fabs(d), std::fabs(s.over));
                s.over -= sign(s.over) * take;
                sd -= take * s.dir;
                if (sd == 0) skip = true;
            }
        }
        if (!skip) {
            double np = g.pos + sd;
            // The move is split at the end: at 990 of 1000, a move of 25 puts pos at 1000 and 15
            // into over. Only the part within the range counts toward the finger velocity.
            if (np > E) {
                if (g.pos < E) {
                    step(g, t);
                    stop_motion(g);
                    finger_velocity(g, E - g.pos, t);
                    g.touch_time = t;
                }
                g.pos = g.target = E;
                s.over += np - E;
            } else if (np < 0) {
                if (g.pos > 0) {
                    step(g, t);
                    stop_motion(g);
                    finger_velocity(g, -g.pos, t);
                    g.touch_time = t;
                }
                g.pos = g.target = 0;
                s.over += np;
            } else {
                // step must come before stop_motion, which would otherwise clear the motion before
                // its travel up to t was added.
                step(g, t);
                stop_motion(g);
                g.pos = g.target = clamp(g.pos + sd, 0, E);
                finger_velocity(g, sd, t);
                g.touch_time = t;
            }
        }
    }
    if (s.reduced) {
        s.over = s.band = 0;
    } else {
        s.band = rubber(s.over, s.band_limit);
        if (momentum_event && s.over != 0 && s.state != State::Spring) {
            s.reach = s.over;
            double v = velocity(s);
            // Platform momentum does not pull the band on directly; its speed, scaled to the
            // band's own, starts a bounce. At over 100 and limit 300, 1000 px/s becomes about 393.
            bounce_start(s, v * rubber_slope(s.over, s.band_limit), t);
            s.swallow = e.momentum != 3 && e.momentum != 4;
        }
    }
    s.input_time = t;
    if (!momentum_event && e.phase == 3 && s.state == State::Fingers) {
        if (s.over != 0) {
            s.swallow = true;
            bounce_start(s, 0, t);
        } else {
            // Momentum events may still follow the lift, so tick waits 50 ms in this state before
            // it settles.
            s.state = State::Lifted;
            s.release_time = t;
            s.release_vel = velocity(s);
        }
    }
    if (e.phase == 4 || e.momentum == 3 || e.momentum == 4) {
        if (momentum_event) s.release_vel = velocity(s);
        s.release_time = 0;
        // A bounce already under way is left alone; starting it again would reset its clock and
        // speed.
        if (s.state != State::Spring) {
            if (s.over == 0 && s.band == 0) settle(s, context, t);
            else bounce_start(s, 0, t);
        }
    }
}

bool tick(Scroller& s, double* out, void* context, double now) {
    Glide& g = s.g;
    double E = extent_of(g);
    switch (s.state) {
    case State::Spring: {
        double x = std::max(now - s.bounce_time, 0.0);
        // Critically damped motion from bounce_from at bounce_vel. A band of 100 px let go at rest
        // is back within half a pixel after about 0.37 s.
        double a = s.bounce_from, b = bounce_omega * s.bounce_from + s.bounce_vel;
        double k = std::exp(-bounce_omega * x);
        double y = (a + b * x) * k;
        double dy = (b - bounce_omega * (a + b * x)) * k;
        bool crossed = s.bounce_from * y < 0 || (s.bounce_from == 0 && s.bounce_vel * y < 0);
        if ((std::fabs(y) < 0.5 && std::fabs(dy) < 30) || crossed || !std::isfinite(y)) {
            s.state = State::Rest;
            s.over = s.band = 0;
        } else {
            // Keeps an outward start speed from stretching the band past what the raw travel in
            // reach would show; a reach of 0 sets no cap.
            double cap = rubber(s.reach, s.band_limit);
            if (cap > 0) y = std::min(y, cap);
            else if (cap < 0) y = std::max(y, cap);
            s.band = y;
            s.over = rubber_inverse(y, s.band_limit);
        }
        break;
    }
    case State::Fingers:
        // Phased fingers may rest for 3 s, as their lift is reported. Without phases, silence of
        // 45 ms is the only sign of a lift, so only those gestures can pass the 0.2 s test and
        // coast.
        if (now - s.input_time > (s.phased ? 3.0 : 0.045)) {
            if (!s.reduced && s.over == 0 && std::fabs(g.velocity) >= fling_min &&
                now - s.input_time < 0.2) {
                g.momentum = true;
                // Dated back to the last move, so the first step also covers the time spent
                // waiting for the lift.
                g.momentum_time = s.input_time;
                s.state = State::Coast;
            } else {
                release(s, context, now);
            }
        }
        break;
    case State::Lifted:
        if (now - s.release_time > 0.05) release(s, context, now);
        break;
    case State::Momentum:
        if (now - s.input_time > 0.3) release(s, context, now);
        break;
    default: break;
    }
    if (s.state == State::Coast && !step(g, now)) {
        if (g.edge_speed != 0) {
            double edge = g.edge_speed;
            g.edge_speed = 0;
            s.band = s.over = 0;
            s.reach = coast_tau * edge;
            bounce_start(s, 0.55 * edge, now);
            // Set again because bounce_start, finding over at 0, replaced the value with 0.
            s.reach = coast_tau * edge;
        } else {
            // Passes on the speed at which the coast stopped, so settle can carry on from it: a
            // snap point 2 px ahead gets an ease of 0.12 s starting at 50 px/s.
            s.release_vel = s.dir * coast_stop;
            release(s, context, now);
        }
    } else if (s.state == State::Wheel) {
        // Once every notch is fed, the target moves on to the snap point early.
        if (g.spring && g.pending == 0 && s.snap && !s.reduced && !s.snapped &&
            now - g.notch_time > std::max(1.5 * g.notch_gap, 0.12)) {
            s.snapped = true;
            // Looks from where the notches will end, not from the current position, and once per
            // notch, since feed clears snapped.
            double a = s.lo + g.target;
            double c = s.snap(s.snap_data, context, a, s.dir);
            if (!(s.dir * (c - a) < 0)) g.target = clamp(c - s.lo, 0, E);
        }
        if (!step(g, now)) {
            // No speed is carried over from the spring, so a settle still needed takes its longest
            // time of 0.15 s.
            s.release_vel = 0;
            settle(s, context, now);
        }
    } else if (s.state == State::Settle || s.state == State::Ease) {
        if (!step(g, now)) s.state = State::Rest;
    } else if (moving(g)) {
        step(g, now);
    }
    if (!std::isfinite(g.pos)) g.pos = g.target = 0;
    if (out) *out = s.lo + g.pos + s.band;
    // A false tells the caller it may stop drawing frames until new input.
    return s.state != State::Rest || s.band != 0 || moving(g);
}

// Moves to an absolute target, clamped to the range, at once for an instant glide or an ms not
// above 0, else by an ease. A move of 100 px over 200 ms starts at 1500 px/s.
void glide_reset(Scroller& s, double target, double now, double ms) {
    Glide& g = s.g;
    // Fingers and a bounce let go: nothing of a pull past an end stays shown.
    s.swallow = false;
    s.over = s.band = s.reach = 0;
    if (s.state == State::Spring) s.state = State::Rest;
    double E = extent_of(g);
    double r = clamp(target - s.lo, 0, E);
    if (g.instant || !(ms > 0)) {
        g.pos = g.target = r;
        stop_motion(g);
        g.velocity = 0;
        s.state = State::Rest;
        return;
    }
    // Where the motion under way has come to by now decides whether there is still a way to go.
    step(g, now);
    g.momentum = g.spring = false;
    g.pending = 0;
    if (std::fabs(r - g.pos) < 0.01) {
        g.pos = g.target = r;
        g.ease_time = 0;
        s.state = State::Rest;
        return;
    }
    double duration = ms / 1000;
    g.ease_from = g.pos;
    g.ease_speed = 3 * (r - g.pos) / duration;
    g.target = r;
    g.ease_start = now;
    g.ease_time = duration;
    s.state = State::Ease;
}

} // namespace touchscroll
