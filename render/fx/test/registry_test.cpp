// The effect registry: each registration rule with its message, the parameters' normalised
// copies, values and their defaults per theme, switching, lookups by key and alias, the five
// built-in effects, and the limits (65535 effects, 32 Pixel programs).
#include <cmath>
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>

#include "render/fx/frame_band.h"
#include "render/fx/registry.h"
#include "render/fx/settings.h"

using namespace fx;

namespace {

// Registration turns down a Mesh effect whose draw is null, so these effects need a procedure to
// point at. It can be empty because the tests here register and look up effects without drawing
// them.
void no_draw(const Fx_Draw_Ctx&) {}

// The smallest effect that registers: a valid key, a draw procedure, no program and no parameters.
// A test then changes just what it is about, so a refusal can come from that change alone.
Effect mesh(const char* key) {
    Effect e;
    e.key = key;
    e.name = key;
    e.draw = no_draw;
    return e;
}

// Sets the fields that parameters of each kind share. Options, palette_slot, the fixed colour and
// theme_defaults stay as Effect_Param starts them, and a test fills them in where the kind needs
// them. For a Choice, def is an index into the options.
Effect_Param param(const char* key, Param_Kind kind, float min, float max, float step, float def) {
    Effect_Param p;
    p.key = key, p.kind = kind, p.min = min, p.max = max, p.step = step, p.default_value = def;
    return p;
}

// One word is enough here: registration asks for SPIR-V that is not empty, and these tests do not
// run it.
const uint32_t test_spirv[1] = {0x07230203};
// Not const, because registering an effect writes the program's slot into it; full_slot_table
// reads that slot back.
Pixel_Program test_program{
    "registry_test_program", test_spirv, "vec4 fx_x(Fx_In i);", nullptr, nullptr, 0};

bool full_slot_table();

} // namespace

// Each case starts from a fresh registry that already holds one effect, then registers a valid
// effect with one change, so the message can be tied to that change.
TEST(Registry, RegistrationRules) {
    struct Case {
        const char* what;
        // The lambdas capture nothing and so convert to a plain function pointer. A program they
        // hand to the effect must therefore be static or global.
        void (*change)(Effect& e);
        const char* error; // "" when it registers
    };
    // The NaN cases fix the direction of the comparisons. A NaN length or Range default registers,
    // while a NaN minimum or a NaN in a fixed colour is refused. Turning a check such as "a < b"
    // into "not a >= b" would flip these results.
    const Case cases[] = {
        {"a plain Mesh effect", [](Effect&) {}, ""},
        {"a key already registered", [](Effect& e) { e.key = "taken"; },
         "an effect with this key is already registered"},
        {"a key that is another's alias", [](Effect& e) { e.key = "old_name"; },
         "an effect with this key is already registered"},
        {"an empty key", [](Effect& e) { e.key = ""; },
         "an effect's key must be letters, digits and _"},
        {"a hyphen", [](Effect& e) { e.key = "my-effect"; },
         "an effect's key must be letters, digits and _"},
        {"a letter beyond ASCII",
         [](Effect& e) {
             // The literal is in two pieces because a hex escape takes in every hex digit that
             // follows: the c of "ck" would otherwise join \xbc. The two bytes are the UTF-8 form
             // of one letter.
             e.key = "gl\xc3\xbc"
                     "ck";
         },
         "an effect's key must be letters, digits and _"},
        {"no draw procedure, with a program",
         [](Effect& e) {
             // Having a program does not excuse a missing draw procedure: the effect is still
             // refused under the Mesh rule.
             e.draw = nullptr;
             e.program = &test_program;
         },
         "a Mesh effect needs a draw proc"},
        {"a program without SPIR-V",
         [](Effect& e) {
             // Static, since the effect keeps the program's address after the lambda has returned
             // and registration reads through it.
             static Pixel_Program p{"no_spirv", {}, "body", nullptr, nullptr, 0};
             e.program = &p;
         },
         "a Pixel effect needs a program with a name, its fragment shader and its GLSL body"},
        {"a negative rest time", [](Effect& e) { e.rest_at = -1; },
         "an effect's lengths cannot be negative"},
        {"a negative length", [](Effect& e) { e.length_reduced = -0.5f; },
         "an effect's lengths cannot be negative"},
        {"a NaN length passes", [](Effect& e) { e.length = NAN; }, ""},
        {"a parameter keyed on",
         [](Effect& e) { e.params = {param("on", Param_Kind::Toggle, 0, 1, 1, 0)}; },
         "a parameter's key must be letters, digits and _, and not \"on\""},
        {"a parameter keyed On passes",
         [](Effect& e) { e.params = {param("On", Param_Kind::Toggle, 0, 1, 1, 0)}; }, ""},
        {"an empty range",
         [](Effect& e) { e.params = {param("a", Param_Kind::Range, 5, 4, 1, 5)}; },
         "a parameter's range is empty or its step is negative"},
        {"a NaN minimum",
         [](Effect& e) { e.params = {param("a", Param_Kind::Seconds, NAN, 4, 1, 2)}; },
         "a parameter's range is empty or its step is negative"},
        {"a negative step",
         [](Effect& e) { e.params = {param("a", Param_Kind::Range, 0, 4, -1, 2)}; },
         "a parameter's range is empty or its step is negative"},
        {"a default outside",
         [](Effect& e) { e.params = {param("a", Param_Kind::Range, 0, 4, 1, 5)}; },
         "a parameter's default is outside its range"},
        {"a NaN default passes",
         [](Effect& e) { e.params = {param("a", Param_Kind::Range, 0, 4, 1, NAN)}; }, ""},
        {"a colour without one",
         [](Effect& e) {
             // With no palette_slot set, the parameter's default is its fixed colour, so a NaN
             // channel means there is no default to use.
             Effect_Param p = param("c", Param_Kind::Colour, 0, 0, 0, 0);
             p.colour[0] = NAN;
             e.params = {p};
         },
         "a fixed colour parameter has no colour"},
        {"a curve of 4 passes",
         [](Effect& e) { e.params = {param("c", Param_Kind::Curve, 9, 9, 9, 4)}; }, ""},
        {"a curve of -0.5",
         [](Effect& e) { e.params = {param("c", Param_Kind::Curve, 0, 4, 1, -0.5f)}; },
         "a curve parameter's default is not a curve"},
        {"a choice of 1.5 among three passes",
         [](Effect& e) {
             // Three options have the indexes 0 to 2, and 1.5 lies between them, so it passes
             // without being whole. The 0 to 0 range given here plays no part, as a Choice gets
             // its range from its options.
             Effect_Param p = param("c", Param_Kind::Choice, 0, 0, 0, 1.5f);
             p.options = {"a", "b", "c"};
             e.params = {p};
         },
         ""},
        {"a choice of 3 among three",
         [](Effect& e) {
             // One past the last index, which is 2.
             Effect_Param p = param("c", Param_Kind::Choice, 0, 0, 0, 3);
             p.options = {"a", "b", "c"};
             e.params = {p};
         },
         "a choice parameter's default is not one of its options"},
        {"a choice without options",
         [](Effect& e) { e.params = {param("c", Param_Kind::Choice, 0, 0, 0, 0)}; },
         "a choice parameter has no options"},
        {"a choice's theme default outside",
         [](Effect& e) {
             Effect_Param p = param("c", Param_Kind::Choice, 0, 0, 0, 0);
             p.options = {"a", "b"};
             // Two options allow 0 and 1. The parameter's own default and the dark theme's both
             // fit, so it is the light theme's 2 that fails: each theme's default is checked, not
             // just the first.
             p.theme_defaults = {{"dark", 1}, {"light", 2}};
             e.params = {p};
         },
         "a choice parameter's theme default is not one of its options"},
        {"a toggle of 0.5",
         [](Effect& e) { e.params = {param("t", Param_Kind::Toggle, 0, 1, 1, 0.5f)}; },
         "a toggle parameter's default is not 0 or 1"},
        {"two parameters of one key",
         [](Effect& e) {
             // Either parameter would pass alone, and their kinds differ; the shared key is enough
             // to refuse the effect.
             e.params = {param("t", Param_Kind::Toggle, 0, 1, 1, 0),
                         param("t", Param_Kind::Range, 0, 1, 0, 0)};
         },
         "two parameters of an effect have the same key"},
        {"the first failing parameter decides",
         [](Effect& e) {
             // The first parameter breaks the default rule and the second the key rule. Parameters
             // are checked one after another, each against the rules in turn; checking all keys
             // first would report the second one instead.
             e.params = {param("a", Param_Kind::Range, 0, 4, 1, 9),
                         param("on", Param_Kind::Toggle, 0, 1, 1, 0)};
         },
         "a parameter's default is outside its range"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Registry r;
        Effect taken = mesh("taken");
        // Two cases depend on this effect: one reuses its key, the other takes its alias as a key.
        taken.aliases = {"old_name"};
        ASSERT_EQ(register_effect(taken, r), 1);
        Effect e = mesh("fresh");
        c.change(e);
        const Effect_Id id = register_effect(e, r);
        // Read before the next registration, which would replace the message.
        EXPECT_EQ(r.last_error, c.error);
        // Ids count from 1 and "taken" holds 1, so a success gives 2; 0 means failure. *c.error is
        // the message's first character, which is zero for an empty string.
        EXPECT_EQ(id, *c.error ? 0 : 2);
        EXPECT_EQ(effect_count(r), *c.error ? 1 : 2) << "a failure stores nothing";
        // A success clears the message of an earlier failure.
        register_effect(mesh("afterwards"), r);
        EXPECT_EQ(r.last_error, "");
    }
}

TEST(Registry, ParametersAreCopiedNormalised) {
    Registry r;
    Effect e = mesh("copies");
    // The 7 to 9 range given to the choice, and the odd ranges of the curve and toggle below, are
    // there to be replaced. Their defaults lie outside those ranges and still register, since
    // these kinds have ranges of their own.
    Effect_Param choice = param("choice", Param_Kind::Choice, 7, 9, 0, 1);
    choice.options = {"a", "b", "c"};
    Effect_Param length = param("length", Param_Kind::Seconds, 0, 10, 0, 2);
    e.params = {param("curve", Param_Kind::Curve, 7, 9, 0.5f, 2), choice,
                param("toggle", Param_Kind::Toggle, 3, 5, 0, 1),  length,
                param("other", Param_Kind::Range, 0, 1, 0, 0),    length};
    // The same parameter went into the list twice, and keys within an effect must differ.
    e.params[5].key = "length2";
    ASSERT_EQ(register_effect(e, r), 1) << r.last_error;
    const std::vector<Effect_Param>& p = effect_at(1, r)->effect.params;
    struct Want {
        float min, max, step;
    };
    // Curve, choice and toggle in list order. The choice's maximum is its last index: three
    // options give 2.
    const Want want[] = {{0, 4, 1}, {0, 2, 1}, {0, 1, 1}};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(p[i].min, want[i].min) << i;
        EXPECT_EQ(p[i].max, want[i].max) << i;
        EXPECT_EQ(p[i].step, want[i].step) << i;
    }
    EXPECT_EQ(p[3].unit, Param_Unit::Seconds) << "a Seconds parameter's unit";
    EXPECT_EQ(e.params[0].max, 9) << "the caller's list is left alone";
    // Index 3, although index 5 is a Seconds parameter too: a later one does not take the place of
    // the first.
    EXPECT_EQ(effect_at(1, r)->length_param, 3);
    // One value per parameter in list order, each starting at its default.
    EXPECT_EQ(effect_at(1, r)->values, (std::vector<float>{2, 1, 1, 2, 0, 2}));
    EXPECT_EQ(effect_at(1, r)->on, false);
}

// A colour is stored as one float: a positive value is a palette slot, a negative one is minus
// (0xRRGGBB + 1). The 1 keeps black, at -1, apart from 0. Slots are held to 1 to 10: 4.5 rounds to
// 5, while 10.6 would round to 11 and is held at 10. Likewise -0.2 would round to 0, which is no
// colour, and becomes -1.
TEST(Registry, Normalisation) {
    struct Case {
        const char* what;
        Effect_Param p;
        float value, stored;
    };
    Effect_Param amount = param("amount", Param_Kind::Range, 5, 30, 1, 12);
    Effect_Param colour = param("colour", Param_Kind::Colour, 0, 0, 0, 0);
    colour.palette_slot = 3;
    Effect_Param fixed = param("fixed", Param_Kind::Colour, 0, 0, 0, 0);
    // Half of 255 is 127.5, which rounds to 128 or 0x80, hence the 0xFF8000 expected for NaN
    // below.
    fixed.colour[0] = 1, fixed.colour[1] = 0.5f, fixed.colour[2] = 0;
    // With a step of 0.5, 2.74 is 5.48 steps and goes down to 2.5, while 2.75 is 5.5 steps and
    // goes up to 3.
    Effect_Param seconds = param("s", Param_Kind::Seconds, 1.5f, 8, 0.5f, 3);
    Effect_Param any = param("any", Param_Kind::Range, 0, 1, 0, 0);
    const Case cases[] = {
        {"12.4 on a step of 1", amount, 12.4f, 12},
        {"12.5 rounds away from zero", amount, 12.5f, 13},
        {"above the range", amount, 40, 30},
        {"below the range", amount, -3, 5},
        {"NaN is the minimum", amount, NAN, 5},
        {"half steps", seconds, 2.74f, 2.5f},
        {"half steps up", seconds, 2.75f, 3},
        {"no step: six decimals", any, 0.12345678f, 0.123457f},
        {"a colour beyond white", colour, -16777217.0f, -16777216},
        {"black", colour, -1, -1},
        {"a fixed colour rounds", colour, -2.5f, -3},
        {"a fixed colour of magnitude below 1", colour, -0.2f, -1},
        {"0 is palette slot 1", colour, 0, 1},
        {"10.6 is slot 10", colour, 10.6f, 10},
        {"4.5 is slot 5", colour, 4.5f, 5},
        {"NaN is the palette default", colour, NAN, 3},
        {"NaN is the fixed default", fixed, NAN, -(float)(0xFF8000 + 1)},
    };
    for (const Case& c : cases) EXPECT_EQ(param_normalise(c.p, c.value), c.stored) << c.what;
}

TEST(Registry, DefaultsAndTheirThemes) {
    // White is 0xFFFFFF + 1, or 2 to the 24th. A float holds whole numbers exactly up to there, so
    // no two colours share a stored value.
    EXPECT_EQ(fixed_colour(1, 1, 1), -16777216);
    EXPECT_EQ(fixed_colour(0, 0, 0), -1);
    EXPECT_EQ(fixed_colour(NAN, 2, -1), -(float)(0x00FF00 + 1)) << "clamped, NaN as 0";
    EXPECT_EQ(fixed_colour(0.5f, 0, 0), -(float)(0x800000 + 1)) << "127.5 rounds up";
    Effect_Param p = param("p", Param_Kind::Range, 0, 10, 1, 4);
    // Two entries for one theme are allowed, and the earlier wins: 7.4 becomes 7 on the step of 1,
    // and the 9 is not reached.
    p.theme_defaults = {{"dark", 7.4f}, {"dark", 9}, {"light", 2}};
    EXPECT_EQ(param_default(p, "dark"), 7) << "the first for the theme, normalised";
    EXPECT_EQ(param_default(p, "light"), 2);
    EXPECT_EQ(param_default(p, "Dark"), 4) << "byte for byte";
    EXPECT_EQ(param_default(p, ""), 4);
    Effect_Param c = param("c", Param_Kind::Colour, 0, 0, 0, 0);
    c.colour[0] = 0, c.colour[1] = 0, c.colour[2] = 1;
    c.theme_defaults = {{"dark", 4}};
    EXPECT_EQ(param_default(c, "dark"), -(float)(0x0000FF + 1)) << "colours ignore the theme";
    // Beyond the slot 10 at which param_normalise stops, so the 12 that comes back shows that
    // param_default hands the slot on unchanged.
    c.palette_slot = 12;
    EXPECT_EQ(param_default(c, "dark"), 12) << "not normalised";
}

TEST(Registry, ValuesSwitchesAndLookups) {
    Registry r;
    // Set before registering, because an effect's values are filled from the theme's defaults at
    // that time.
    r.theme_key = "dark";
    Effect a = mesh("first");
    a.aliases = {"older", "shared"};
    Effect_Param p = param("amount", Param_Kind::Range, 5, 30, 1, 12);
    p.theme_defaults = {{"dark", 20}};
    a.params = {p};
    a.default_on = true;
    Effect b = mesh("second");
    // Sharing an alias with an earlier effect is no error, unlike a key that equals one. The
    // lookup of "shared" then gives the effect registered first, and the empty alias makes "" find
    // this one.
    b.aliases = {"shared", ""};
    ASSERT_EQ(register_effect(a, r), 1);
    ASSERT_EQ(register_effect(b, r), 2);
    struct Look {
        const char* key;
        Effect_Id id;
    };
    const Look looks[] = {{"first", 1}, {"older", 1}, {"shared", 1}, {"second", 2},
                          {"", 2},      {"First", 0}, {"third", 0}};
    for (const Look& l : looks) EXPECT_EQ(lookup(l.key, r), l.id) << l.key;

    Effect_Entry& e = *effect_at(1, r);
    EXPECT_EQ(e.values[0], 20) << "the theme's default";
    // 20.2 is stored as 20 on the step of 1. The changed flag compares that stored value with the
    // default, not the number passed in.
    set_value(1, 0, 20.2f, r);
    EXPECT_EQ(e.values[0], 20);
    EXPECT_FALSE(e.changed[0]) << "the stored value is the default";
    // 12 is the parameter's own default, but under the dark theme the default is 20, so this
    // counts as a change.
    set_value(1, 0, 12, r);
    EXPECT_TRUE(e.changed[0]);
    // The effect has one parameter, so 0 is its sole valid index; 1 is just past the end.
    for (int64_t bad : {-1, 1, 5}) set_value(1, bad, 7, r);
    set_value(0, 0, 7, r);
    set_value(3, 0, 7, r);
    EXPECT_EQ(e.values[0], 12) << "other ids and indexes are ignored";

    // Set by hand, as nothing is drawn here that would start the clock.
    e.ran = e.ran_before = true;
    // The effect is on by default, so this leaves it as it was and on_changed stays false.
    set_on(1, true, r);
    EXPECT_FALSE(e.on_changed);
    EXPECT_TRUE(e.ran) << "switching on keeps the clock";
    set_on(1, false, r);
    EXPECT_FALSE(e.on);
    EXPECT_TRUE(e.on_changed);
    EXPECT_FALSE(e.ran || e.ran_before) << "off stops the clock";
    set_on(0, true, r);
    set_on(9, true, r);
    EXPECT_FALSE(e.on);
    EXPECT_EQ(effect_at(0, r), nullptr);
    EXPECT_EQ(effect_at(3, r), nullptr);
}

TEST(Registry, TheFiveBuiltInEffects) {
    Registry r;
    // One of the six procedures is null, and all five effects must register even so.
    Builtin_Draws draws{no_draw, no_draw, nullptr, no_draw, no_draw, no_draw};
    std::vector<Effect> five = builtin_effects(draws);
    const char* keys[] = {"beacon_light", "sweep", "split_dim", "aurora", "waiting"};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(register_effect(five[i], r), i + 1) << keys[i] << ": " << r.last_error;
        EXPECT_EQ(five[i].key, keys[i]);
    }
    const Effect_Entry& sweep = *effect_at(2, r);
    EXPECT_EQ(sweep.values, (std::vector<float>{1, 3, 26, 6, 1}));
    EXPECT_EQ(sweep.effect.params[1].unit, Param_Unit::Seconds);
    EXPECT_EQ(sweep.effect.params[0].max, 2) << "Faint, Soft, Clear";
    EXPECT_EQ(sweep.effect.program, &frame_band_program());
    // Read after sweep has been registered, since that is what gives the program its slot; slots
    // count from 1.
    EXPECT_GE(frame_band_program().slot, 1) << "the frame band's slot";
    EXPECT_TRUE(sweep.on && effect_at(1, r)->on);
    EXPECT_FALSE(effect_at(3, r)->on || effect_at(4, r)->on || effect_at(5, r)->on);
    EXPECT_TRUE(effect_at(3, r)->effect.motionless);
    EXPECT_EQ(effect_at(4, r)->values, (std::vector<float>{6, 33, 16}));
    EXPECT_EQ(register_effect(five[1], r), 0);
    EXPECT_EQ(r.last_error, "an effect with this key is already registered");
}

// Ids stay within 16 bits: 65535 effects are the most.
TEST(Registry, AtMost65535Effects) {
    Registry r;
    // One Effect is reused with a new key each time, which works because the registry keeps its
    // own copy.
    Effect e = mesh("e");
    for (int i = 0; i < effects_max; ++i) {
        e.key = "e" + std::to_string(i);
        ASSERT_EQ(register_effect(e, r), i + 1);
    }
    // A key not used before, so that the limit and not a duplicate key is what refuses it.
    e.key = "one_more";
    EXPECT_EQ(register_effect(e, r), 0);
    EXPECT_EQ(r.last_error, "too many effects");
    // Ids run one ahead of the number in the key, so e65534 holds 65535, the largest 16-bit value.
    // The refused registration leaves it in place.
    EXPECT_EQ(lookup("e65534", r), 65535);
}

namespace {

// With all 32 program slots taken a 33rd program name fails, while a program of a name in the
// table shares its slot.
bool full_slot_table() {
    // Gives its result as a bool, not through EXPECT, because it runs in a child process that
    // reports back by exit code. Each step is joined into ok, so one failure is enough to make it
    // false.
    Registry r;
    Effect e = mesh("first_pixel");
    e.program = &test_program;
    bool ok = register_effect(e, r) == 1;
    const uint16_t slot = test_program.slot;
    // Counts by the table's own size, not to a fixed number, since other programs may already hold
    // slots. i serves just to make the names differ.
    for (int i = 0; render::program_count() < render::program_slots; ++i) {
        const std::string name = "filler_" + std::to_string(i);
        ok &= render::fx_make_start({name, test_spirv, "x"}) > 0;
    }
    static Pixel_Program another{"another_program", test_spirv, "x", nullptr, nullptr, 0};
    e.key = "second_pixel", e.program = &another;
    ok &= register_effect(e, r) == 0 && r.last_error == "too many Pixel programs";
    // The body differs from test_program's, but slots are shared by name, so this one fits into
    // the full table.
    static Pixel_Program same{"registry_test_program", test_spirv, "x", nullptr, nullptr, 0};
    e.key = "third_pixel", e.program = &same;
    // The id is 2, not 3: the refused second_pixel used up no id.
    ok &= register_effect(e, r) == 2 && same.slot == slot;
    return ok;
}

} // namespace

// In a child process, as the program slot table cannot be emptied.
TEST(Registry, TooManyPixelPrograms) {
    // The filled table goes away with the child, so later tests in this process can still register
    // programs. The empty pattern accepts whatever the child writes to stderr.
    EXPECT_EXIT(std::exit(full_slot_table() ? 0 : 1), ::testing::ExitedWithCode(0), "");
}
