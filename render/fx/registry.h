// The effect registry: the process-wide table of the animated effects drawn around and over the
// splits, each described once at start-up by an Effect (its key, its tunable parameters, its draw
// procedure and, for a Pixel effect, its Pixel program) and known from then on by its id, the
// position in the table from 1. Registration checks the description, keeps its own normalised
// copy of the parameters, reserves the program's slot and sets every value to its default; the
// settings code switches effects and sets values by id and index. Main thread only, no lock.
// Entry points: register_effect, lookup, set_on, set_value, effect_at, effect_count, registry,
// builtin_effects (the five the terminal registers). Covered by render/fx/test/registry_test.cpp.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "render/ui/pixel_fx.h"
#include "render/ui/ui_draw.h"

namespace fx {

using Effect_Id = uint16_t; // 0: no effect
inline constexpr int effects_max = 65535;

enum class Param_Kind : uint8_t {
    Range = 0,
    Colour = 1,
    Seconds = 2,
    Curve = 3,
    Choice = 4,
    Toggle = 5
};
enum class Param_Unit : uint8_t { None = 0, Px = 1, Percent = 2, Seconds = 3 };

struct Theme_Default {
    std::string theme;
    float value = 0;
};

// One tunable parameter. Values are single floats; a Colour value of 0 or more is a theme
// palette slot (1 to 10), a negative one the fixed colour −(0xRRGGBB + 1).
struct Effect_Param {
    std::string key; // letters, digits and _, not "on"
    std::vector<std::string> aliases;
    std::string name, description;
    Param_Kind kind = Param_Kind::Range;
    Param_Unit unit = Param_Unit::None; // values in Px are scaled by the effect's draw procedure
    float min = 0, max = 0, step = 0, default_value = 0;
    std::vector<Theme_Default> theme_defaults;
    std::vector<std::string> options; // a Choice's labels, option i has value i
    uint8_t palette_slot = 0;         // Colour: the default as a slot, 0 for a fixed colour
    float colour[3] = {0, 0, 0};      // Colour: the fixed default; a NaN red is no colour
};

struct Fx_Draw_Ctx;
struct Fx_Placement;
struct Fx_Frame_Ctx;

// A Pixel effect's program, owned by the effect's author; registration writes its slot.
struct Pixel_Program {
    std::string_view name; // the body's entry point is fx_<name>
    std::span<const uint32_t> spirv;
    std::string_view glsl;
    render::Pixel_Soft soft = nullptr;
    void (*draw_still)(const Fx_Draw_Ctx& ctx) = nullptr;
    uint16_t slot = 0;
};

struct Effect {
    std::string key; // letters, digits and _
    std::vector<std::string> aliases;
    std::string name, description;
    bool default_on = false;
    bool motionless = false; // its clock always reads 0 and it never asks for frames
    float length = 0, length_reduced = 0, rest_at = 0; // seconds
    std::vector<Effect_Param> params;
    void (*draw)(const Fx_Draw_Ctx& ctx) = nullptr;
    // Seconds that may pass before the next frame is needed; null: every frame.
    float (*frame_wait)(std::span<const float> values, float clock, void* user) = nullptr;
    Pixel_Program* program = nullptr; // null: a Mesh effect
    // The drawing cost of one placement; null: its area in whole pixels.
    int64_t (*cost)(std::span<const float> values, const Fx_Placement& at, void* user) = nullptr;
};

// A registered effect with its state.
struct Effect_Entry {
    Effect effect; // its params the registry's normalised copy
    std::vector<float> values;
    std::vector<uint8_t> changed; // the value differs from the default for the theme
    bool on = false, on_changed = false;
    // The clock (render/fx/run.h).
    double started_at = 0;
    bool ran = false, ran_before = false, drew_moving = false;
    int length_param = -1; // the Seconds parameter keyed "length"
};

// What the frame loop told the registry about this frame (render/fx/run.h).
struct Frame_State {
    float scale = 1;
    render::UI_Color (*colour_of)(uint8_t slot) = nullptr; // null: the fixed table
    bool reduced_motion = false;
    bool on_cpu_renderer = false;
    bool fx_held_set = false;
    int64_t budget = 3000, spent = 0;
    double earliest_wake = 0;
    void* user = nullptr; // the frame's context, handed to frame_wait and cost
};

struct Registry {
    std::vector<Effect_Entry> effects;               // in id order
    std::unordered_map<std::string, Effect_Id> keys; // each key and alias: its first effect
    std::string theme_key;
    std::string last_error;
    Frame_State frame;
};

// The process's registry.
Registry& registry();

// Checks and stores an effect: its id, or 0 with last_error set.
Effect_Id register_effect(const Effect& e, Registry& r = registry());
// The first effect whose key or an alias is `key`, byte for byte; 0 for none.
Effect_Id lookup(std::string_view key, const Registry& r = registry());
void set_on(Effect_Id id, bool on, Registry& r = registry());
void set_value(Effect_Id id, int64_t index, float value, Registry& r = registry());
// Null for 0 and ids above the count.
Effect_Entry* effect_at(Effect_Id id, Registry& r = registry());
int64_t effect_count(const Registry& r = registry());

// The five effects the terminal registers at start-up, in order ("beacon_light", "sweep",
// "split_dim", "aurora", "waiting"), with the draw procedures the settings code gives; the
// sweep's program is the frame band (render/fx/frame_band.h).
struct Builtin_Draws {
    void (*beacon_light)(const Fx_Draw_Ctx&) = nullptr;
    void (*sweep)(const Fx_Draw_Ctx&) = nullptr;
    int64_t (*sweep_cost)(std::span<const float>, const Fx_Placement&, void*) = nullptr;
    void (*split_dim)(const Fx_Draw_Ctx&) = nullptr;
    void (*aurora)(const Fx_Draw_Ctx&) = nullptr;
    void (*waiting)(const Fx_Draw_Ctx&) = nullptr;
};
std::vector<Effect> builtin_effects(const Builtin_Draws& draws);

} // namespace fx
