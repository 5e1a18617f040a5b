// The effect clock and drawing: once per frame the frame loop tells the registry what the frame
// looks like (fx::frame_begin), asks it to draw effects into placements (fx::effect_draw) and at
// the end whether any effect needs another frame soon (fx::frame_end). For each draw the
// registry keeps the effect's clock (running from the first frame it is drawn after a frame
// without it), decides whether it moves or shows its still picture (reduced motion, the CPU
// renderer's per-frame cost budget), and hands the draw procedure a draw context. KL_FX_AT
// ("key:seconds") holds one effect's clock at a fixed time for pictures and comparisons.
// Entry points: frame_begin, effect_draw, frame_end, held, held_parse, fixed_palette.
// Covered by render/fx/test/run_test.cpp and render/fx/test/env_test.cpp.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "render/choice/choice.h"
#include "render/fx/registry.h"
#include "render/ui/ui_draw.h"

namespace fx {

// What the frame loop knows of its frame.
struct Fx_Frame_Ctx {
    float scale = 1;                                       // the window's interface scale
    render::UI_Color (*colour_of)(uint8_t slot) = nullptr; // the theme's palette
    renderchoice::Backend backend = renderchoice::Backend::Software;
    bool (*reduced_motion)() = nullptr; // null: the desktop's wish (reducemotion)
    void* user = nullptr;               // handed to effects' frame_wait and cost
};

// One place to draw an effect; apart from rect and still its fields are agreed between the
// caller and the effect's draw procedure.
struct Fx_Placement {
    float rect[4] = {0, 0, 0, 0}; // left, top, right, bottom in framebuffer pixels
    float radius = 0;
    float anchor[2] = {0, 0};
    float amount = 1; // the caller's fade, 0 to 1
    float phase = 0, clock = 0, extra = 0;
    uint8_t still = 0; // the caller wants the still picture here
};

struct Fx_Draw_Ctx {
    render::UI_Batch* batch = nullptr;
    float rect[4] = {0, 0, 0, 0};
    float radius = 0;
    float anchor[2] = {0, 0};
    float amount = 1, phase = 0, clock = 0, extra = 0;
    uint8_t still_requested = 0; // by the placement, or the frame's budget was spent
    float time = 0;              // the effect's clock, seconds
    uint8_t still = 0;           // draw the still picture: still_requested or reduced motion
    float scale = 1;
    std::span<const float> values;
    render::UI_Color (*colour_of)(uint8_t slot) = nullptr; // never null in a draw
    const Pixel_Program* program = nullptr;
};

// The colours of palette slots 0 to 10 when no theme is installed.
render::UI_Color fixed_palette(uint8_t slot);

// Before the frame is drawn.
void frame_begin(const Fx_Frame_Ctx& frame, Registry& r = registry());
// Draws one placement of an effect at frame-clock time `now` (seconds).
void effect_draw(render::UI_Batch* batch, Effect_Id id, const Fx_Placement& at, double now,
                 Registry& r = registry());
// After all drawing of the frame: the earliest frame-clock time at which an effect needs
// another frame (+infinity when none does).
double frame_end(double now, Registry& r = registry());

// A KL_FX_AT value as it holds a clock: the key (trimmed of white space) and the seconds
// (trimmed, parsed as a number) around the first colon; nothing for a value without a colon,
// one that begins with it or one whose number does not parse.
struct Held {
    std::string key;
    double seconds = 0;
};
std::optional<Held> held_parse(std::string_view text);
// Whether KL_FX_AT (read at the first call in the process) holds this effect's clock, and at
// what time; aliases do not count.
std::optional<double> held(const Effect& e);

} // namespace fx
