// Effect registration and the settings' view of the registry (see registry.h).
#include "render/fx/registry.h"

#include <cmath>

#include "render/fx/frame_band.h"
#include "render/fx/settings.h"

namespace fx {

namespace {

// The ranges are compared as ASCII, so the result does not depend on the locale and an accented
// letter is refused.
bool key_text(std::string_view key) {
    if (key.empty()) return false;
    for (char c : key)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '_'))
            return false;
    return true;
}

// A NaN fails both comparisons and so counts as outside, which is how a NaN default of a Curve or
// Choice is refused.
bool within(float v, float lo, float hi) { return v >= lo && v <= hi; }

// The checks and normalisations of one parameter, in its copy; the message of the first that
// fails, else empty.
const char* param_check(Effect_Param& p) {
    // Both effects and parameters use the same key rule; "on" is refused for parameters alone.
    if (!key_text(p.key) || p.key == "on")
        return "a parameter's key must be letters, digits and _, and not \"on\"";
    switch (p.kind) {
    case Param_Kind::Range:
    case Param_Kind::Seconds:
        // Lets a description leave the unit out: the built-in "round" and "period" are given with
        // None and are stored as Seconds.
        if (p.kind == Param_Kind::Seconds && p.unit == Param_Unit::None)
            p.unit = Param_Unit::Seconds;
        // The self-comparisons catch NaN ends, which would slip through max < min. Equal ends
        // pass, giving a parameter with a single value.
        if (p.max < p.min || p.min != p.min || p.max != p.max || p.step < 0)
            return "a parameter's range is empty or its step is negative";
        if (p.default_value < p.min || p.default_value > p.max)
            return "a parameter's default is outside its range";
        return "";
    case Param_Kind::Colour:
        // Red alone is tested because a NaN there is the mark for "no colour". With a palette slot
        // set, the fixed colour is never looked at.
        if (p.palette_slot == 0 && p.colour[0] != p.colour[0])
            return "a fixed colour parameter has no colour";
        return "";
    case Param_Kind::Curve:
        // Whatever range the description gave is overwritten, so param_normalise later snaps
        // values to the whole numbers 0 to 4.
        p.min = 0, p.max = 4, p.step = 1;
        if (!within(p.default_value, 0, 4)) return "a curve parameter's default is not a curve";
        return "";
    case Param_Kind::Choice:
        if (p.options.empty()) return "a choice parameter has no options";
        // Must follow the empty test, since size() - 1 would wrap round at zero. Three options
        // give 0 to 2 in steps of 1.
        p.min = 0, p.max = (float)(p.options.size() - 1), p.step = 1;
        if (!within(p.default_value, p.min, p.max))
            return "a choice parameter's default is not one of its options";
        // Theme defaults are checked for this kind only; for the other numeric kinds
        // param_normalise brings them into range when they are used.
        for (const Theme_Default& t : p.theme_defaults)
            if (!within(t.value, p.min, p.max))
                return "a choice parameter's theme default is not one of its options";
        return "";
    case Param_Kind::Toggle:
        p.min = 0, p.max = 1, p.step = 1;
        if (p.default_value != 0 && p.default_value != 1)
            return "a toggle parameter's default is not 0 or 1";
        return "";
    }
    return ""; // another kind value is kept unchecked
}

} // namespace

Registry& registry() {
    // Built at the first call, so code that registers during static initialisation still finds a
    // constructed registry.
    static Registry r;
    return r;
}

Effect_Id lookup(std::string_view key, const Registry& r) {
    auto it = r.keys.find(std::string(key));
    return it == r.keys.end() ? 0 : it->second;
}

// Everything that can be refused is refused before the table or the key map is touched, so a
// failed call leaves only last_error behind. The program's slot is reserved as the last step that
// can fail, so a bad description does not use one up.
Effect_Id register_effect(const Effect& e, Registry& r) {
    r.last_error.clear();
    auto fail = [&](const char* why) {
        r.last_error = why;
        return (Effect_Id)0;
    };
    if (!key_text(e.key)) return fail("an effect's key must be letters, digits and _");
    // The map holds aliases too, so a key equal to an earlier effect's alias is also refused.
    if (lookup(e.key, r) != 0) return fail("an effect with this key is already registered");
    // Ids are 16-bit and start at 1: the 65535th effect gets id 65535, and one more would wrap to
    // 0, the value for no effect.
    if (r.effects.size() >= (size_t)effects_max) return fail("too many effects");
    if (e.program &&
        (e.program->name.empty() || e.program->spirv.empty() || e.program->glsl.empty()))
        return fail("a Pixel effect needs a program with a name, its fragment shader and its GLSL "
                    "body");
    // Required with a program as well, because effect_draw calls the procedure without testing it.
    if (!e.draw) return fail("a Mesh effect needs a draw proc");
    if (e.length < 0 || e.length_reduced < 0 || e.rest_at < 0)
        return fail("an effect's lengths cannot be negative");
    Effect_Entry entry;
    entry.effect = e;
    // Refers to the entry's copy, so the changes param_check makes never reach the caller's
    // description.
    std::vector<Effect_Param>& params = entry.effect.params;
    for (size_t i = 0; i < params.size(); ++i) {
        // Success is an empty string, not null, hence the test of the first character.
        if (const char* why = param_check(params[i]); *why) return fail(why);
        for (size_t j = 0; j < i; ++j)
            if (params[j].key == params[i].key)
                return fail("two parameters of an effect have the same key");
    }
    // The entry copies only the pointer, so the slot is written into the author's own object, and
    // the draw context later hands out that same object.
    if (Pixel_Program* p = e.program) {
        uint16_t slot = render::fx_make_start({p->name, p->spirv, p->glsl, p->soft});
        if (slot == 0) return fail("too many Pixel programs");
        p->slot = slot;
    }
    // Duplicate keys were refused above, so at most one parameter matches; without one the index
    // stays -1.
    for (size_t i = 0; i < params.size(); ++i)
        if (params[i].kind == Param_Kind::Seconds && params[i].key == "length")
            entry.length_param = (int)i;
    // values and changed grow in step with params. set_value checks its index against params alone
    // and relies on the three having equal length. The defaults are those of the theme set at this
    // moment.
    for (const Effect_Param& p : params) {
        entry.values.push_back(param_default(p, r.theme_key));
        entry.changed.push_back(0);
    }
    entry.on = e.default_on;
    r.effects.push_back(std::move(entry));
    const Effect_Id id = (Effect_Id)r.effects.size();
    // An earlier effect's key or alias keeps finding that effect.
    r.keys.emplace(e.key, id);
    // Only an alias can collide here, as the key was looked up above. emplace then keeps the older
    // entry without an error, and the new effect stays reachable by its key.
    for (const std::string& a : e.aliases) r.keys.emplace(a, id);
    return id;
}

// The pointer goes into the vector, so a later register_effect may invalidate it; keep the id
// instead.
Effect_Entry* effect_at(Effect_Id id, Registry& r) {
    if (id == 0 || id > r.effects.size()) return nullptr;
    return &r.effects[id - 1];
}

int64_t effect_count(const Registry& r) { return (int64_t)r.effects.size(); }

void set_on(Effect_Id id, bool on, Registry& r) {
    Effect_Entry* e = effect_at(id, r);
    if (!e) return;
    e->on = on;
    // Compares with the effect's default, not with its previous state: switching back to the
    // default clears the mark.
    e->on_changed = on != e->effect.default_on;
    // Off and on again starts the clock from 0 at the next draw.
    if (!on) e->ran = e->ran_before = false;
}

void set_value(Effect_Id id, int64_t index, float value, Registry& r) {
    Effect_Entry* e = effect_at(id, r);
    if (!e || index < 0 || index >= (int64_t)e->effect.params.size()) return;
    const Effect_Param& p = e->effect.params[(size_t)index];
    // For "round" (1.5 to 8, step 0.5, default 3), 3.1 is stored as 3 and counts as unchanged. The
    // exact comparison below works because the default has gone through the same rounding.
    float stored = param_normalise(p, value);
    e->values[(size_t)index] = stored;
    e->changed[(size_t)index] = stored != param_default(p, r.theme_key);
}

std::vector<Effect> builtin_effects(const Builtin_Draws& d) {
    auto range = [](const char* key, const char* name, Param_Kind kind, Param_Unit unit, float min,
                    float max, float step, float def) {
        Effect_Param p;
        p.key = key, p.name = name, p.kind = kind, p.unit = unit;
        p.min = min, p.max = max, p.step = step, p.default_value = def;
        return p;
    };
    // Sized in full first, because the references below would dangle if the vector grew.
    std::vector<Effect> out(5);
    Effect& beacon = out[0];
    beacon.key = "beacon_light", beacon.name = "Beacon";
    beacon.description = "A warning light round a split that has something to tell.";
    beacon.default_on = true, beacon.draw = d.beacon_light;

    Effect& sweep = out[1];
    sweep.key = "sweep", sweep.name = "Sweep";
    sweep.description = "A band of light runs round a working split's frame.";
    sweep.default_on = true, sweep.draw = d.sweep, sweep.cost = d.sweep_cost;
    // The only built-in with a program, hence the only one the CPU renderer's budget applies to.
    sweep.program = &frame_band_program();
    // The zero range is a placeholder that param_check replaces from the options; default 1 is
    // "Soft".
    Effect_Param strength =
        range("strength", "Strength", Param_Kind::Choice, Param_Unit::None, 0, 0, 0, 1);
    strength.options = {"Faint", "Soft", "Clear"};
    Effect_Param colour =
        range("colour", "Colour", Param_Kind::Colour, Param_Unit::None, 0, 0, 0, 0);
    colour.palette_slot = 1;
    // The order is a contract: draw and cost procedures receive the values by position, so
    // strength is 0, round 1, tail 2, glow_px 3 and colour 4.
    sweep.params = {
        strength, range("round", "Speed", Param_Kind::Seconds, Param_Unit::None, 1.5f, 8, 0.5f, 3),
        range("tail", "Tail", Param_Kind::Range, Param_Unit::Percent, 10, 50, 1, 26),
        range("glow_px", "Glow", Param_Kind::Range, Param_Unit::Px, 0, 12, 1, 6), colour};

    Effect& dim = out[2];
    dim.key = "split_dim", dim.name = "Dim the other splits";
    dim.motionless = true, dim.draw = d.split_dim;
    dim.params = {range("amount", "Amount", Param_Kind::Range, Param_Unit::Percent, 5, 30, 1, 12)};

    Effect& aurora = out[3];
    aurora.key = "aurora", aurora.name = "Aurora";
    aurora.description = "Curtains of light in the top of a working split.";
    aurora.draw = d.aurora;
    aurora.params = {
        range("strength", "Strength", Param_Kind::Range, Param_Unit::Percent, 2, 7, 1, 6),
        range("height", "Height", Param_Kind::Range, Param_Unit::Percent, 15, 60, 1, 33),
        range("period", "Sway", Param_Kind::Seconds, Param_Unit::None, 3, 50, 1, 16)};

    Effect& waiting = out[4];
    waiting.key = "waiting", waiting.name = "Waiting", waiting.draw = d.waiting;
    return out;
}

} // namespace fx
