// The effect clock, the still pictures and the CPU renderer's budget (see run.h).
#include "render/fx/run.h"

#include <cmath>
#include <cstdlib>
#include <limits>

#include "base/utf8.h"
#include "reducemotion/reducemotion.h"

namespace fx {

namespace {

constexpr int64_t cpu_budget = 3000; // cost units (whole pixels) of moving Pixel effects a frame
// Infinity lets std::min pick the earliest wake without a special case for effects that need none.
constexpr double never = std::numeric_limits<double>::infinity();

// Any non-empty text counts, even one held_parse rejects. Unlike held, this reads the variable
// each time it is called.
bool held_set_now() {
    const char* v = std::getenv("KL_FX_AT");
    return v && *v;
}

} // namespace

render::UI_Color fixed_palette(uint8_t slot) {
    switch (slot) {
    case 0:
    case 2: return {0.92f, 0.92f, 0.90f, 1};
    case 1: return {1.0f, 0.55f, 0.30f, 1};
    case 3: return {0.70f, 0.70f, 0.68f, 1};
    case 4: return {0.12f, 0.12f, 0.14f, 1};
    case 5: return {0.30f, 0.30f, 0.33f, 1};
    case 6: return {0.96f, 0.70f, 0.20f, 1};
    case 7: return {0.35f, 0.75f, 0.60f, 1};
    case 8: return {0.55f, 0.60f, 0.95f, 1};
    case 9: return {0.95f, 0.70f, 0.20f, 1};
    case 10: return {0.90f, 0.30f, 0.30f, 1};
    default: return {1, 1, 1, 1};
    }
}

std::optional<Held> held_parse(std::string_view text) {
    size_t colon = text.find(':');
    if (colon == std::string_view::npos || colon == 0) return std::nullopt;
    std::string number(base::utf8_trim_white_space(text.substr(colon + 1)));
    // Needed because strtod consumes nothing from an empty string, and the end test below would
    // then accept it as 0.
    if (number.empty()) return std::nullopt;
    char* end = nullptr;
    double seconds = std::strtod(number.c_str(), &end);
    // The whole text must be consumed, so "sweep:2s" and "sweep:1:2" are refused.
    if (end != number.c_str() + number.size()) return std::nullopt;
    return Held{std::string(base::utf8_trim_white_space(text.substr(0, colon))), seconds};
}

std::optional<double> held(const Effect& e) {
    static const std::optional<Held> at = [] {
        const char* v = std::getenv("KL_FX_AT");
        return v ? held_parse(v) : std::nullopt;
    }();
    if (at && at->key == e.key) return at->seconds;
    return std::nullopt;
}

void frame_begin(const Fx_Frame_Ctx& frame, Registry& r) {
    Frame_State& f = r.frame;
    // Zero, negative and NaN scales all fail the comparison and become 1.
    f.scale = frame.scale > 0 ? frame.scale : 1.0f;
    f.colour_of = frame.colour_of;
    f.reduced_motion =
        frame.reduced_motion ? frame.reduced_motion() : reducemotion::platform_reduced();
    f.fx_held_set = held_set_now();
    // A budget of 0 switches the cost test in effect_draw off rather than making every placement
    // still, so held pictures do not depend on cost.
    f.budget = f.fx_held_set ? 0 : cpu_budget;
    f.on_cpu_renderer = frame.backend == renderchoice::Backend::Software;
    f.user = frame.user;
}

void effect_draw(render::UI_Batch* batch, Effect_Id id, const Fx_Placement& at, double now,
                 Registry& r) {
    Effect_Entry* e = effect_at(id, r);
    if (!e || !e->on || !batch) return;
    Frame_State& f = r.frame;
    const Effect& fx = e->effect;
    // Starts the clock only if the effect was drawn neither earlier in this frame nor in the last
    // one. Several placements in a frame therefore share one clock, and a frame without the effect
    // restarts it.
    if (!e->ran && !e->ran_before) e->started_at = now;
    e->ran = true;
    double t = now - e->started_at;
    if (std::optional<double> h = held(fx)) t = *h;

    Fx_Draw_Ctx c;
    c.still_requested = at.still;
    if (fx.motionless) {
        c.time = 0;
    } else if (f.reduced_motion) {
        // With rest_at 2, a clock of 0.5 shows 0.5 and a clock of 5 shows 2. A NaN, which a held
        // time can be, gives rest_at.
        c.time = t == t ? (float)std::min(t, (double)fx.rest_at) : fx.rest_at;
        c.still = 1;
    } else {
        c.time = (float)t;
    }
    // Only placements that would otherwise move are charged.
    if (!at.still && !f.reduced_motion && fx.program && f.on_cpu_renderer && f.budget > 0) {
        int64_t cost;
        if (fx.cost) {
            cost = fx.cost(e->values, at, f.user);
        } else {
            double w = std::max((double)at.rect[2] - at.rect[0], 0.0);
            double h = std::max((double)at.rect[3] - at.rect[1], 0.0);
            double area = w * h; // NaN sizes count as nothing
            // The cap keeps the conversion within int64_t, with room left for adding what was
            // already spent.
            cost = area == area ? (int64_t)std::min(area, 9e18) : 0;
        }
        // A placement that does not fit is not charged, so a smaller one after it may still move:
        // with 2000 spent, 1500 is made still, then 800 fits and brings the total to 2800.
        if (f.spent + cost > f.budget) c.still_requested = 1;
        else f.spent += cost;
    }
    c.still |= c.still_requested;
    c.batch = batch;
    std::copy(at.rect, at.rect + 4, c.rect);
    c.radius = at.radius;
    c.anchor[0] = at.anchor[0], c.anchor[1] = at.anchor[1];
    c.amount = at.amount, c.phase = at.phase, c.clock = at.clock, c.extra = at.extra;
    c.scale = f.scale;
    c.values = e->values;
    c.colour_of = f.colour_of ? f.colour_of : fixed_palette;
    c.program = fx.program;
    // The batch's previous id is put back afterwards, so a draw nested in another leaves the outer
    // id in place.
    const uint16_t before = batch->effect;
    batch->effect = id;
    fx.draw(c);
    batch->effect = before;
    // Tests still_requested, not still: under reduced motion the effect must count as moving so
    // that frame_end keeps asking for frames until rest_at.
    if (!c.still_requested) e->drew_moving = true;
}

double frame_end(double now, Registry& r) {
    Frame_State& f = r.frame;
    // The spending is reset here and not in frame_begin, so the frame loop must call this once per
    // frame.
    f.spent = 0;
    f.earliest_wake = never;
    for (Effect_Entry& e : r.effects) {
        if (!e.on) {
            e.ran = e.ran_before = e.drew_moving = false;
            continue;
        }
        if (e.ran && e.drew_moving) {
            const Effect& fx = e.effect;
            const double t = now - e.started_at;
            double wake = now;
            // A fixed clock cannot change the picture, so no further frame is requested.
            if (fx.motionless || held(fx)) {
                wake = never;
            } else if (f.reduced_motion) {
                wake = t < fx.rest_at ? now : never;
            } else if (fx.frame_wait) {
                float d = fx.frame_wait(e.values, (float)t, f.user);
                // At now 10, a wait of 0.25 gives 10.25. Without frame_wait, wake keeps its
                // initial value, now.
                wake = d <= 0 ? now : d == std::numeric_limits<float>::infinity() ? never : now + d;
            }
            f.earliest_wake = std::min(f.earliest_wake, wake);
        }
        // Has to come after the wake is worked out, which reads ran. The shift is what lets
        // effect_draw recognise a frame without the effect.
        e.ran_before = e.ran;
        e.ran = e.drew_moving = false;
    }
    return f.earliest_wake;
}

} // namespace fx
