// The Effects page of the setting descriptor table, each page one array in its own order.
// Covered by src/app/settings/test/table_test.cpp.
#include "src/app/settings/rows.h"

namespace app::rows {

namespace {

// Builds, at compile time, the rows of one Preferences page; a row joins a key and its wording to
// functions that read and write one variable as text. Shared builders make most rows, while
// scene_switch, fraction and the lambda for the waiting effect cover shapes that need their own
// conversion. Callers get the table through effects_rows and pass a Registry to a row's get or
// set, which reach the shared variables through vars(r). The word lists come first because the
// rows refer to them, and lists that belong together must agree position by position.
constexpr std::string_view effects_page = page_name(Pref_Page::Effects);

// The words the lamps setting takes, matched by position with the labels in the next array:
// "soft", second here, is shown as "Soft". The row gives its default as the text "on", so the
// default need not come first, but that word has to stay in this list.
constexpr std::string_view deep_sea_lamps_values[] = {"off", "soft", "on", "strong"};
constexpr std::string_view deep_sea_lamps_labels[] = {"Off", "Soft", "On", "Strong"};

// "none" is an ordinary value here and the row's default, so the porthole needs no separate
// switch.
constexpr std::string_view deep_sea_porthole_values[] = {"none", "round", "wide"};
constexpr std::string_view deep_sea_porthole_labels[] = {"None", "Round", "Wide"};

// Runs from still to fastest, with the default "slow" in the middle. Its row applies
// Effect::Deep_Sea_Travel, whereas the darkness, ground, lamps and porthole rows of the same scene
// apply Effect::Redraw.
constexpr std::string_view deep_sea_travel_values[] = {"hover", "slow", "faster"};
constexpr std::string_view deep_sea_travel_labels[] = {"Hover", "Slow", "Faster"};

// Used by a row that is tied to the planetarium scene. That row and the camera row share
// Effect::Scene_View, so a change of look and a change of camera are applied the same way.
constexpr std::string_view scene_style_values[] = {"realistic", "illustrated"};
constexpr std::string_view scene_style_labels[] = {"Realistic", "Illustrated"};

// The order serves two other arrays: camera_labels names these entries one for one, and
// camera_sections cuts the list into runs by count. A new camera therefore goes inside the run it
// belongs to, with its label at the same position and that run's count raised by one. "earth_ride"
// and "earth" are different cameras, the first riding along with the Earth and the second staying
// with it.
constexpr std::string_view cameras[] = {
    "cruise",  "flyby", "inner", "outer", "tour", "drift",   "earth_ride", "comet_ride", "sun",
    "mercury", "venus", "earth", "moon",  "mars", "jupiter", "saturn",     "uranus",     "neptune"};
constexpr std::string_view camera_labels[] = {"Cruise round the sun",
                                              "Fly past the planets",
                                              "Circle the inner planets",
                                              "Circle the outer planets",
                                              "Tour every planet",
                                              "Drift over the system",
                                              "Ride with the Earth",
                                              "Ride with a comet",
                                              "Close to the sun",
                                              "Mercury",
                                              "Venus",
                                              "Earth",
                                              "The Moon",
                                              "Mars",
                                              "Jupiter",
                                              "Saturn",
                                              "Uranus",
                                              "Neptune"};

// Neither this array nor its labels state a length, so both have to be extended together. "hour"
// and "day" are speeds, an hour or a day of scene time in one second, not spans of time to show.
constexpr std::string_view scene_time_values[] = {"now", "hour", "day"};
constexpr std::string_view scene_time_labels[] = {"As it is now", "An hour a second",
                                                  "A day a second"};

// The order of the drop-down, which is not the order of the stored value. "auto" and "none" come
// first here, while waiting_style_names has "none" first and "auto" last. Both arrays hold the
// same fourteen words; a word found here but not there would be offered and then refused by the
// row's set.
constexpr std::string_view waiting_choices[] = {
    "auto",   "none",  "aurora",     "breath", "sunlight", "fireflies", "constellation",
    "embers", "sweep", "lighthouse", "tide",   "rainbow",  "ripples",   "sparks"};
constexpr std::string_view waiting_labels[] = {
    "Automatic", "None",  "Aurora",     "Breath", "Sunlight", "Fireflies", "Constellation",
    "Embers",    "Sweep", "Lighthouse", "Tide",   "Rainbow",  "Ripples",   "Sparks"};

// Each number is how many entries the section takes from where the last one ended: cameras 0 to 5,
// then 6 to 8 (the two rides and the sun), then 9 to 17 (Mercury to Neptune). The counts must add
// up to the length of cameras, 6 + 3 + 9 = 18.
constexpr settings::Choice_Section camera_sections[] = {
    {"Through the system", 6}, {"Along with", 3}, {"Stay with", 9}};

// Counts over waiting_choices, 2 + 6 + 4 + 2 = 14. The first section has no heading and holds
// "auto" and "none"; the next run goes from "aurora" to "embers", then "sweep" to "rainbow", then
// "ripples" and "sparks". Moving a word across one of these borders in waiting_choices changes its
// heading.
constexpr settings::Choice_Section waiting_sections[] = {
    {"", 2}, {"Calm, can stay on", 6}, {"Round the frame", 4}, {"Lively", 2}};
// Indexed by the numeric value of Waiting_Style, so the order must follow that enum and not the
// drop-down. The row's get turns the value into a word here and its set turns a word back into the
// value. A new style needs its word at its enum position here, and a choice, a label and a section
// count in the arrays above.
constexpr std::string_view waiting_style_names[] = {
    "none",      "sweep",         "aurora",  "lighthouse", "breath", "tide",    "sunlight",
    "fireflies", "constellation", "ripples", "sparks",     "embers", "rainbow", "auto"};

// The default is "soft", the middle word. The row is tied to the sweep style, as are the speed,
// tail, glow and colour rows beside it.
constexpr std::string_view sweep_strength_values[] = {"faint", "soft", "clear"};
constexpr std::string_view sweep_strength_labels[] = {"Faint", "Soft", "Clear"};

// "accent" names the theme's colour and not a fixed one; "warm" and "cool" are lights of their
// own.
constexpr std::string_view sweep_colour_values[] = {"accent", "warm", "cool"};
constexpr std::string_view sweep_colour_labels[] = {"Theme accent", "Warm", "Cool"};

// The three scene switches are views of the one `scene` variable: turning one on selects its
// scene, turning it off clears the scene only when it is the one selected.
template <Scene Which>
constexpr Setting_Desc scene_switch(const Row& row) {
    // All three switches default to off, so the default state is no scene at all. They share
    // Effect::Scene because a change to one of them may also change what the other two read.
    Setting_Desc d = record(row, Kind::Bool, Control::On_Off, "off", effect<Effect::Scene>);
    // The switch has no variable of its own, it compares the shared one with its scene. At most
    // one of the three can therefore read on. Which is a template argument, so the lambda can use
    // it without capturing anything.
    d.get = [](const Registry& r, const Setting_Desc&) { return on_off(vars(r).scene == Which); };
    d.set = [](Registry& r, const Setting_Desc&, std::string_view t) {
        bool on;
        // on has no value until is_on has accepted the text. Text it does not accept leaves the
        // scene as it was and is reported by returning false.
        if (!is_on(t, &on)) return false;
        // With the deep sea selected, setting planetarium on replaces it, and deep_sea then reads
        // off without being set. Setting deep_sea off after that changes nothing, because the
        // scene is no longer its own. Without the test, reading "planetarium" on followed by
        // "black_hole" off would clear the planetarium again.
        if (on) vars(r).scene = Which;
        else if (vars(r).scene == Which) vars(r).scene = Scene::None;
        // Turning off a scene that was not selected also counts as success: the text was valid,
        // there was just nothing to change.
        return true;
    };
    return d;
}

// A number with a fraction, in min to max inclusive, written as `Format` gives it.
template <double V::*Var, const char* Format>
constexpr Setting_Desc fraction(const Row& row, double min, double max, double step,
                                std::string_view unit, std::string_view default_, Apply apply) {
    Setting_Desc d = record(row, Kind::Float, Control::Number, default_, apply);
    // The limits are kept in the record, where set reads them back. The unit is kept apart from
    // the value: for the sweep's speed get writes "3", not "3s".
    d.min = min, d.max = max, d.step = step, d.unit = unit;
    d.get = [](const Registry& r, const Setting_Desc&) {
        return base::str_printf(Format, vars(r).*Var);
    };
    // The lambda captures nothing, so it cannot see the min and max given to fraction; it takes
    // them from self, the row it is called for. The step is not passed on, so this check knows the
    // range and not the grid: for the sweep's speed, 1.5 to 8 in steps of 0.5, the step plays no
    // part in judging a typed 3.2.
    d.set = [](Registry& r, const Setting_Desc& self, std::string_view t) {
        return fraction_in(t, self.min, self.max, &(vars(r).*Var));
    };
    return d;
}
// Named arrays because a string literal cannot be a template argument, while the address of a
// static array can. "%g" drops needless zeros, so the sweep's speed reads "3" or "1.5". "%.2f"
// keeps two decimals, which suits the fade-in time with its step of 0.05. Both are given one
// double, so a new format must take exactly that.
constexpr char shortest[] = "%g", two_places[] = "%.2f";

// The order here is the page's order, and a row's second text is its section, so rows of one
// section stand together and spell it alike. For a number the arguments after the wording are
// minimum, maximum, step, unit and default, the default as text. Each default lies in its range
// and on a step: ripples_every runs from 800 in steps of 100 and starts at 1300, five steps up.
// shown_when ties a row to a condition such as the selected scene; rows without it, like the scene
// switches and the waiting effect, carry no such condition.
constexpr Setting_Desc effects_table[] = {
    scene_switch<Scene::Planetarium>(
        {effects_page, "Behind the splits", "planetarium", "Planetarium",
         "A view across every window and monitor, behind the splits. The planetarium shows the "
         "solar system as it is now."}),
    scene_switch<Scene::Deep_Sea>(
        {effects_page, "Behind the splits", "deep_sea", "Deep sea",
         "A dark sea floor across every window and monitor, behind the splits, where strange "
         "creatures drift past and glow now and then."}),
    scene_switch<Scene::Black_Hole>(
        {effects_page, "Behind the splits", "black_hole", "Black hole",
         "A black hole across every window and monitor, behind the splits: its glowing disk "
         "bent over and under it, a small world in front for scale."}),
    shown_when(
        whole<&V::black_hole_veil>(
            {effects_page, "Behind the splits", "black_hole_veil", "Text ground",
             "How solid each split's ground is over the black hole. Space is black round it, so a thin ground keeps text easy to read."},
            0, 95, 5, "%", "45", effect<Effect::Redraw>),
        scene_is<Scene::Black_Hole>),
    shown_when(
        whole<&V::black_hole_darkness>({effects_page, "Behind the splits", "black_hole_darkness",
                                        "Darkness", "How dark and menacing the scene is."},
                                       0, 80, 5, "%", "0", effect<Effect::Redraw>),
        scene_is<Scene::Black_Hole>),
    shown_when(flag<&V::black_hole_planet>(
                   {effects_page, "Behind the splits", "black_hole_planet", "Planet",
                    "A small world between you and the black hole, for a sense of its size."},
                   "on", effect<Effect::Redraw>),
               scene_is<Scene::Black_Hole>),
    shown_when(
        flag<&V::black_hole_galaxy>(
            {effects_page, "Behind the splits", "black_hole_galaxy", "Galaxy",
             "A great spiral galaxy in the dark beside it, which the black hole bends into a second image."},
            "on", effect<Effect::Redraw>),
        scene_is<Scene::Black_Hole>),
    shown_when(whole<&V::deep_sea_darkness>(
                   {effects_page, "Behind the splits", "deep_sea_darkness", "Darkness",
                    "How dark the water is, from a dim dusk to nearly black."},
                   0, 100, 5, "%", "75", effect<Effect::Redraw>),
               scene_is<Scene::Deep_Sea>),
    shown_when(
        whole<&V::deep_sea_veil>(
            {effects_page, "Behind the splits", "deep_sea_veil", "Text ground",
             "How solid each split's ground is over the deep sea. The sea is dark itself, so a thin ground keeps text easy to read."},
            0, 95, 5, "%", "35", effect<Effect::Redraw>),
        scene_is<Scene::Deep_Sea>),
    shown_when(
        index<&V::deep_sea_lamps>(
            {effects_page, "Behind the splits", "deep_sea_lamps", "Lamps",
             "The submersible's lamps reaching into the dark ahead. Their strength still rises and falls with the water's moods."},
            deep_sea_lamps_values, deep_sea_lamps_labels, "on", effect<Effect::Redraw>),
        scene_is<Scene::Deep_Sea>),
    shown_when(
        index<&V::deep_sea_porthole>(
            {effects_page, "Behind the splits", "deep_sea_porthole", "Porthole",
             "Look out through a submersible's window: a round porthole, or a wide one filling the window."},
            deep_sea_porthole_values, deep_sea_porthole_labels, "none", effect<Effect::Redraw>),
        scene_is<Scene::Deep_Sea>),
    shown_when(
        index<&V::deep_sea_travel>(
            {effects_page, "Behind the splits", "deep_sea_travel", "Travel",
             "Explore the sea floor slowly or a little faster, or hover in one place while the life goes by."},
            deep_sea_travel_values, deep_sea_travel_labels, "slow",
            effect<Effect::Deep_Sea_Travel>),
        scene_is<Scene::Deep_Sea>),
    shown_when(
        index<&V::scene_style>(
            {effects_page, "Behind the splits", "scene_style", "Look",
             "Realistic: every planet at its true size, as a spacecraft would see them. Illustrated: larger planets that share the view, under a warm, glowing Milky Way."},
            scene_style_values, scene_style_labels, "realistic", effect<Effect::Scene_View>),
        scene_is<Scene::Planetarium>),
    sectioned(
        shown_when(index<&V::scene_camera>(
                       {effects_page, "Behind the splits", "scene_camera", "Camera",
                        "Where the camera goes: cruising round the sun, flying past the planets, "
                        "circling the inner or outer planets, touring each one, drifting high over "
                        "the whole system, riding with the Earth or a comet, flying close to the "
                        "sun, or staying with one planet."},
                       cameras, camera_labels, "cruise", effect<Effect::Scene_View>),
                   scene_is<Scene::Planetarium>),
        camera_sections),
    shown_when(
        index<&V::scene_time>(
            {effects_page, "Behind the splits", "scene_time", "Time",
             "The planets as they are now, or time sped up so you can watch them move and turn."},
            scene_time_values, scene_time_labels, "now", effect<Effect::Redraw>),
        scene_is<Scene::Planetarium>),
    shown_when(
        whole<&V::scene_veil>(
            {effects_page, "Behind the splits", "scene_veil", "Text ground",
             "How solid each split's ground is over the scene, so its text stays easy to read."},
            30, 95, 5, "%", "75", effect<Effect::Scene>),
        scene_is<Scene::Planetarium>),
    shown_when(
        whole<&V::scene_exposure>({effects_page, "Behind the splits", "scene_exposure", "Exposure",
                                   "How bright the scene looks, as the camera takes it."},
                                  25, 300, 5, "%", "100", effect<Effect::Redraw>),
        any_scene),
    shown_when(flag<&V::scene_flare>(
                   {effects_page, "Behind the splits", "scene_flare", "Lens flare",
                    "The sun's long streak and glare across the view, as a camera sees it."},
                   "on", effect<Effect::Redraw>),
               scene_is<Scene::Planetarium>),
    shown_when(
        flag<&V::scene_comets>(
            {effects_page, "Behind the splits", "scene_comets", "Comets",
             "Real comets where they are now, with their glowing heads and long tails pointing away from the sun."},
            "on", effect<Effect::Redraw>),
        scene_is<Scene::Planetarium>),
    shown_when(
        flag<&V::scene_instruments>(
            {effects_page, "Behind the splits", "scene_instruments", "Instruments",
             "Draws the orbits, the planets' names and distances, a reticle on the planet in focus and a readout over the scene."},
            "on", effect<Effect::Redraw>),
        scene_is<Scene::Planetarium>),
    shown_when(whole<&V::scene_stay>(
                   {effects_page, "Behind the splits", "scene_stay", "Time at each planet",
                    "How long the camera stays at a planet before it travels on."},
                   30, 900, 30, "s", "150", effect<Effect::Redraw>),
               scene_is<Scene::Planetarium>),
    // Listed in the drop-down's order; the variable keeps Waiting_Style's own order.
    [] {
        // Built by a lambda that is called on the spot, because the drop-down and the variable use
        // different orders and this row needs its own get and set. choice_record receives the
        // drop-down's words and labels; the two functions below translate through
        // waiting_style_names.
        Setting_Desc d = dropdown(choice_record(
            {effects_page, "While a split works", "waiting_effect", "Effect",
             "What a working split shows round its frame. None shows only the status line's "
             "Working."},
            waiting_choices, waiting_labels, "auto", effect<Effect::Effect_Params>));
        // The headings count along waiting_choices, so they belong with the list given above and
        // not with waiting_style_names.
        d.sections = waiting_sections;
        d.get = [](const Registry& r, const Setting_Desc&) {
            size_t at = (size_t)vars(r).waiting_effect;
            // The cast to size_t turns a negative value into a huge one, so one comparison catches
            // both ends. A value without a word stops the program here instead of reading past the
            // array. A style added to the enum after the last one, but not to waiting_style_names,
            // would end up here as soon as it was selected and read.
            if (at >= std::size(waiting_style_names)) std::abort();
            return std::string(waiting_style_names[at]);
        };
        d.set = [](Registry& r, const Setting_Desc&, std::string_view t) {
            // Looks in the enum's order, not the drop-down's. "sweep" is at 8 in waiting_choices
            // but at 1 here, so 1 is stored and get finds "sweep" again. Storing the drop-down's 8
            // would select "constellation".
            int64_t at = position_of(waiting_style_names, t);
            // The position is signed so that a negative result can mean an unknown word. The test
            // comes before the assignment, so such a word leaves the chosen effect as it was.
            if (at < 0) return false;
            vars(r).waiting_effect = (Waiting_Style)at;
            return true;
        };
        return d;
    }(),
    shown_when(index<&V::sweep_strength>({effects_page, "While a split works", "sweep_strength",
                                          "Strength", "How bright the band of light is."},
                                         sweep_strength_values, sweep_strength_labels, "soft",
                                         effect<Effect::Effect_Params>),
               shown_style<Waiting_Style::Sweep>),
    shown_when(fraction<&V::sweep_round, shortest>(
                   {effects_page, "While a split works", "sweep_round", "Speed",
                    "Seconds for one round of the frame, at the same speed all the way round."},
                   1.5, 8, 0.5, "s", "3", effect<Effect::Effect_Params>),
               shown_style<Waiting_Style::Sweep>),
    shown_when(whole<&V::sweep_tail>({effects_page, "While a split works", "sweep_tail", "Tail",
                                      "How much of the frame the light covers."},
                                     10, 50, 1, "%", "26", effect<Effect::Effect_Params>),
               shown_style<Waiting_Style::Sweep>),
    shown_when(whole<&V::sweep_glow>({effects_page, "While a split works", "sweep_glow", "Glow",
                                      "How far the light's glow reaches."},
                                     0, 12, 1, "px", "6", effect<Effect::Effect_Params>),
               shown_style<Waiting_Style::Sweep>),
    shown_when(index<&V::sweep_colour>({effects_page, "While a split works", "sweep_colour",
                                        "Colour", "The theme's accent, or a warm or cool light."},
                                       sweep_colour_values, sweep_colour_labels, "accent",
                                       effect<Effect::Effect_Params>),
               shown_style<Waiting_Style::Sweep>),
    shown_when(whole<&V::aurora_strength>({effects_page, "While a split works", "aurora_strength",
                                           "Strength", "How bright the curtains are."},
                                          2, 7, 1, "%", "6", effect<Effect::Effect_Params>),
               shown_style<Waiting_Style::Aurora>),
    shown_when(whole<&V::aurora_height>({effects_page, "While a split works", "aurora_height",
                                         "Height", "How far down the split the curtains reach."},
                                        15, 60, 1, "%", "33", effect<Effect::Effect_Params>),
               shown_style<Waiting_Style::Aurora>),
    shown_when(whole<&V::aurora_period>({effects_page, "While a split works", "aurora_period",
                                         "Sway", "Seconds for one slow sway of the curtains."},
                                        3, 50, 1, "s", "16", effect<Effect::Effect_Params>),
               shown_style<Waiting_Style::Aurora>),
    shown_when(whole<&V::waiting_strength>({effects_page, "While a split works", "waiting_strength",
                                            "Strength", "How bright the effect is."},
                                           20, 150, 5, "%", "100", effect<Effect::Redraw>),
               shown_waiting),
    shown_when(whole<&V::waiting_speed>({effects_page, "While a split works", "waiting_speed",
                                         "Speed", "How fast it moves."},
                                        25, 300, 5, "%", "100", effect<Effect::Redraw>),
               shown_waiting),
    shown_when(whole<&V::lighthouse_beam>({effects_page, "While a split works", "lighthouse_beam",
                                           "Beam", "How much of the edge the beam covers."},
                                          5, 60, 1, "%", "32", effect<Effect::Redraw>),
               shown_style<Waiting_Style::Lighthouse>),
    shown_when(whole<&V::lighthouse_width>({effects_page, "While a split works", "lighthouse_width",
                                            "Width", "How thick the beam is."},
                                           1, 6, 1, "px", "3", effect<Effect::Redraw>),
               shown_style<Waiting_Style::Lighthouse>),
    shown_when(whole<&V::breath_width>({effects_page, "While a split works", "breath_width",
                                        "Reach", "How far in from the edge the glow comes."},
                                       4, 40, 2, "px", "16", effect<Effect::Redraw>),
               shown_style<Waiting_Style::Breath>),
    shown_when(whole<&V::breath_low>({effects_page, "While a split works", "breath_low", "Lowest",
                                      "How much glow is left when it has breathed out."},
                                     0, 50, 5, "%", "10", effect<Effect::Redraw>),
               shown_style<Waiting_Style::Breath>),
    shown_when(
        whole<&V::tide_body>(
            {effects_page, "While a split works", "tide_body", "Body",
             "How long the snake is, as the time its tail takes to reach where its head was."},
            300, 2000, 100, "ms", "900", effect<Effect::Redraw>),
        shown_style<Waiting_Style::Tide>),
    shown_when(whole<&V::tide_width>({effects_page, "While a split works", "tide_width", "Width",
                                      "How thick the snake is at its head."},
                                     1, 8, 1, "px", "4", effect<Effect::Redraw>),
               shown_style<Waiting_Style::Tide>),
    shown_when(whole<&V::sunlight_scale>({effects_page, "While a split works", "sunlight_scale",
                                          "Size", "How large the patches of light are."},
                                         50, 250, 10, "%", "100", effect<Effect::Redraw>),
               shown_style<Waiting_Style::Sunlight>),
    shown_when(
        whole<&V::sunlight_sharp>({effects_page, "While a split works", "sunlight_sharp",
                                   "Sharpness", "How thin and clear the lines of light are."},
                                  50, 200, 10, "%", "100", effect<Effect::Redraw>),
        shown_style<Waiting_Style::Sunlight>),
    shown_when(whole<&V::fireflies_count>({effects_page, "While a split works", "fireflies_count",
                                           "Count", "How many fireflies."},
                                          3, 32, 1, "", "9", effect<Effect::Redraw>),
               shown_style<Waiting_Style::Fireflies>),
    shown_when(whole<&V::fireflies_glow>({effects_page, "While a split works", "fireflies_glow",
                                          "Glow", "How far each one's light reaches."},
                                         6, 32, 2, "px", "16", effect<Effect::Redraw>),
               shown_style<Waiting_Style::Fireflies>),
    shown_when(whole<&V::constellation_stars>({effects_page, "While a split works",
                                               "constellation_stars", "Stars", "How many stars."},
                                              8, 40, 2, "", "24", effect<Effect::Redraw>),
               shown_style<Waiting_Style::Constellation>),
    shown_when(
        whole<&V::constellation_link>(
            {effects_page, "While a split works", "constellation_link", "Reach",
             "How close two stars come before a line joins them, as a part of the split's width."},
            5, 35, 1, "%", "20", effect<Effect::Redraw>),
        shown_style<Waiting_Style::Constellation>),
    shown_when(whole<&V::ripples_every>({effects_page, "While a split works", "ripples_every",
                                         "Every", "The time between one ring and the next."},
                                        800, 4000, 100, "ms", "1300", effect<Effect::Redraw>),
               shown_style<Waiting_Style::Ripples>),
    shown_when(
        whole<&V::ripples_bounces>({effects_page, "While a split works", "ripples_bounces",
                                    "Bounces", "How many times a ring comes back off the edges."},
                                   0, 4, 1, "", "2", effect<Effect::Redraw>),
        shown_style<Waiting_Style::Ripples>),
    shown_when(whole<&V::sparks_every>({effects_page, "While a split works", "sparks_every",
                                        "Every", "The time between one crackle and the next."},
                                       100, 2000, 50, "ms", "300", effect<Effect::Redraw>),
               shown_style<Waiting_Style::Sparks>),
    shown_when(whole<&V::sparks_reach>({effects_page, "While a split works", "sparks_reach",
                                        "Reach", "How far a crackle goes."},
                                       30, 300, 10, "%", "100", effect<Effect::Redraw>),
               shown_style<Waiting_Style::Sparks>),
    shown_when(whole<&V::embers_count>({effects_page, "While a split works", "embers_count",
                                        "Embers", "How many embers ride the hot air."},
                                       10, 120, 2, "", "36", effect<Effect::Redraw>),
               shown_style<Waiting_Style::Embers>),
    shown_when(
        whole<&V::embers_height>({effects_page, "While a split works", "embers_height",
                                  "Fire light", "How far up the split the fire's light reaches."},
                                 10, 50, 2, "%", "26", effect<Effect::Redraw>),
        shown_style<Waiting_Style::Embers>),
    shown_when(
        whole<&V::rainbow_crossing>({effects_page, "While a split works", "rainbow_crossing",
                                     "Crossing", "How long the unicorn takes to cross the split."},
                                    3, 15, 1, "s", "6", effect<Effect::Redraw>),
        shown_style<Waiting_Style::Rainbow>),
    shown_when(whole<&V::rainbow_ribbon>({effects_page, "While a split works", "rainbow_ribbon",
                                          "Ribbon", "How wide the rainbow behind it is."},
                                         50, 250, 10, "%", "100", effect<Effect::Redraw>),
               shown_style<Waiting_Style::Rainbow>),
    shown_when(
        flag<&V::rainbow_emoji>({effects_page, "While a split works", "rainbow_emoji", "Emoji",
                                 "Hearts, diamonds and stars as emoji as well as drawn ones."},
                                "on", effect<Effect::Redraw>),
        shown_style<Waiting_Style::Rainbow>),
    shown_when(
        flag<&V::waiting_always>(
            {effects_page, "While a split works", "waiting_always", "Always on",
             "Keep the effect on for as long as the split works, not only when the work begins."},
            "off", effect<Effect::Redraw>),
        shown_waiting_always),
    flag<&V::waiting_long_command>(
        {effects_page, "While a split works", "waiting_long_command",
         "A long command counts as working",
         "Also light the frame while a command runs longer than 2 seconds."},
        "off"),
    flag<&V::split_dim>({effects_page, "Splits", "split_dim", "Dim the other splits",
                         "Splits without the keyboard fade back a little."},
                        "off", effect<Effect::Effect_Params>),
    whole<&V::split_dim_amount>(
        {effects_page, "Splits", "split_dim_amount", "Amount", "How far they fade back."}, 5, 30, 1,
        "%", "12", effect<Effect::Effect_Params>),
    flag<&V::scrollback_tint>(
        {effects_page, "Errors and warnings", "scrollback_tint", "Tint error and warning lines",
         "A faint band behind them, in the theme's red and yellow. Applies to lines that arrive after it is on."},
        "on", effect<Effect::Effect_Params>),
    flag<&V::tint_warnings>({effects_page, "Errors and warnings", "tint_warnings",
                             "Tint warnings too", "Off: only errors get a band."},
                            "on", effect<Effect::Redraw>),
    fraction<&V::tint_fade_in, two_places>({effects_page, "Errors and warnings", "tint_fade_in",
                                            "Fade in", "How quickly a new band appears."},
                                           0, 1, 0.05, "s", "0.2", effect<Effect::Redraw>),
    flag<&V::tint_ticks>(
        {effects_page, "Errors and warnings", "tint_ticks", "Ticks on the scroll bar",
         "Errors and warnings far back show on the scroll bar; a click goes to them."},
        "on", effect<Effect::Redraw>),
    whole<&V::tint_error_amount>({effects_page, "Errors and warnings", "tint_error_amount",
                                  "Error strength", "How strong the band behind an error is."},
                                 3, 25, 1, "%", "10", effect<Effect::Redraw>),
    whole<&V::tint_warning_amount>({effects_page, "Errors and warnings", "tint_warning_amount",
                                    "Warning strength", "How strong the band behind a warning is."},
                                   3, 25, 1, "%", "8", effect<Effect::Redraw>),
    flag<&V::tint_builtin>(
        {effects_page, "Errors and warnings", "tint_builtin", "Recognise the usual words",
         "error:, warning:, FAILED, panic: and the like from compilers, test runners and loggers."},
        "on", effect<Effect::Effect_Params>),
    text<&V::tint_error_words>(
        {effects_page, "Errors and warnings", "tint_error_words", "Your own error words",
         "Separated by commas. A word with no capitals matches any case; ^ at the start means at the line's start."},
        "", effect<Effect::Effect_Params>),
    text<&V::tint_warning_words>({effects_page, "Errors and warnings", "tint_warning_words",
                                  "Your own warning words", "Separated by commas, the same way."},
                                 "", effect<Effect::Effect_Params>),
};

} // namespace

// The one way to the table from outside, as the table itself is in the unnamed namespace. The span
// copies nothing and stays valid for the whole run, since the array is static. Its length comes
// from the array's type, so a row added to the table is included without a count to update.
std::span<const Setting_Desc> effects_rows() { return effects_table; }

} // namespace app::rows
