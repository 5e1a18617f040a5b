// The setting descriptor table: each record's texts, default, choices or range, and the
// get/set/apply procedures over its variable (Setting_Vars in the settings context).
// Entry points: setting_table. Covered by src/app/test/settings_table_test.cpp.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iterator>

#include "base/text.h"
#include "base/utf8.h"
#include "src/app/platform.h"
#include "src/app/settings_desc.h"
#include "src/app/themes.h"

namespace app {

namespace {

using Values = std::span<const std::string_view>;

// ---- get/set families ----

std::string on_off(bool flag) { return flag ? "on" : "off"; }

bool set_flag(std::string_view text, bool* flag) { return is_on(text, flag); }

// Index family: exactly one of the values, whole text, case-sensitive; stores the position as
// the variable's own kind.
template <class Index>
bool set_index(std::string_view text, Values values, Index* index) {
    for (size_t i = 0; i < values.size(); ++i) {
        if (values[i] == text) {
            *index = (Index)i;
            return true;
        }
    }
    return false;
}

// A stored index outside its list is a broken invariant.
template <class Index>
std::string index_value(Values values, Index stored) {
    size_t index = (size_t)stored;
    if (index >= values.size()) std::abort();
    return std::string(values[index]);
}

// Held text choice: one of the values, stored as a copy.
bool set_held(std::string_view text, Values values, std::string* held) {
    for (std::string_view v : values) {
        if (v == text) {
            held->assign(text);
            return true;
        }
    }
    return false;
}

// Whole number family: the whole text, within min to max inclusive.
bool set_whole(std::string_view text, int64_t lo, int64_t hi, int64_t* out) {
    int64_t v;
    if (!parse_whole(text, &v) || v < lo || v > hi) return false;
    *out = v;
    return true;
}

bool set_fraction(std::string_view text, double lo, double hi, double* out) {
    double v;
    if (!parse_fraction(text, &v) || v < lo || v > hi) return false;
    *out = v;
    return true;
}

// Two-value flag family: the flag is set for values[on] and clear for the other value.
bool set_two(std::string_view text, Values values, bool* flag, size_t on = 0) {
    if (text != values[0] && text != values[1]) return false;
    *flag = text == values[on];
    return true;
}

std::string two_value(Values values, bool flag, size_t on = 0) {
    return std::string(values[flag ? on : 1 - on]);
}

// Held text choice: the text, or the default while it is empty.
std::string held_get(const std::string& held, std::string_view default_value) {
    return held.empty() ? std::string(default_value) : held;
}

// Removes the given bytes from both ends.
std::string_view trim_bytes(std::string_view text, std::string_view bytes) {
    size_t first = text.find_first_not_of(bytes);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(bytes) - first + 1);
}

std::string whole_text(int64_t v) { return base::str_printf("%lld", (long long)v); }

// ---- apply procedures ----

void call(Settings_Ctx& s, void (*hook)(Settings_Ctx&)) {
    if (hook) hook(s);
}

void redraw(Settings_Ctx& s) { call(s, s.host.redraw); }
void relayout_all(Settings_Ctx& s) { call(s, s.host.relayout_all); }
void layout_refresh(Settings_Ctx& s) { call(s, s.host.layout_refresh); }
void view_fonts_reset(Settings_Ctx& s) { call(s, s.host.view_fonts_reset); }
void shell_ini_keys(Settings_Ctx& s) { call(s, s.host.shell_ini_keys); }
void effect_uniforms_push(Settings_Ctx& s) { call(s, s.host.effect_uniforms_push); }

void title_bars_apply(Settings_Ctx& s) { call(s, s.host.title_bars_apply); }
void notices_apply(Settings_Ctx& s) { call(s, s.host.notices_changed); }

void activity_apply(Settings_Ctx& s) {
    redraw(s);
    call(s, s.host.activity_rebuild);
}

void scene_apply(Settings_Ctx& s) {
    call(s, s.host.scene_apply);
    redraw(s);
}

void capture_apply(Settings_Ctx& s) {
    if (s.host.sessions_capture)
        s.host.sessions_capture(s, s.vars.hist_keep && s.vars.hist_capture);
}

// ---- theme ----

constexpr std::string_view default_theme = "voidlight";

// The built-in themes unless the program offers a list of its own.
std::vector<Theme_Entry> theme_list(const Settings_Ctx& s) {
    if (s.host.theme_entries) return s.host.theme_entries(const_cast<Settings_Ctx&>(s));
    std::vector<Theme_Entry> out;
    for (const Theme_Choice& t : theme_entries()) out.push_back({t.id, t.name});
    return out;
}

std::string theme_get(const Settings_Ctx& s) {
    std::vector<Theme_Entry> list = theme_list(s);
    // Until the program hands over its theme list, the default stands for the theme in use.
    if (list.empty()) return std::string(default_theme);
    return list.at(s.vars.theme).id;
}

bool theme_set(Settings_Ctx& s, std::string_view text) {
    std::vector<Theme_Entry> list = theme_list(s);
    for (size_t i = 0; i < list.size(); ++i) {
        if (list[i].id == text) {
            s.vars.theme = (uint32_t)i;
            return true;
        }
    }
    return false;
}

// Copied on first use and kept for the life of the context.
std::vector<std::string> theme_choices(Settings_Ctx& s, std::vector<std::string>* values) {
    if (s.theme_ids.empty()) {
        for (const Theme_Entry& t : theme_list(s)) {
            s.theme_ids.push_back(t.id);
            s.theme_names.push_back(t.name);
        }
    }
    *values = s.theme_ids;
    return s.theme_names;
}

Swatch theme_swatch_of(Settings_Ctx& s, int index) {
    if (s.host.theme_swatch) return s.host.theme_swatch(s, index);
    Theme_Swatch t = theme_swatch(index);
    return Swatch{
        {t.background, t.foreground, t.colours[0], t.colours[1], t.colours[2], t.colours[3]}, 6};
}

// ---- shell ----

std::vector<std::string> shell_list(Settings_Ctx& s) {
    return s.host.shells ? s.host.shells(s) : std::vector<std::string>();
}

bool shell_set(Settings_Ctx& s, std::string_view text) {
    std::vector<std::string> list = shell_list(s);
    bool ok = text.empty() || list.empty();
    for (const std::string& path : list) ok = ok || path == text;
    if (ok) s.vars.shell.assign(text);
    return ok;
}

std::vector<std::string> shell_choices(Settings_Ctx& s, std::vector<std::string>* values) {
    std::vector<std::string> labels{"Default"};
    *values = {""};
    for (const std::string& path : shell_list(s)) {
        values->push_back(path);
        labels.push_back(path);
    }
    return labels;
}

void shell_apply(Settings_Ctx& s) {
    if (s.change_origin == Change_By::Preferences || s.change_origin == Change_By::Menu)
        call(s, s.host.shell_choice_apply);
}

// ---- choice lists ----

constexpr std::string_view window_frames[] = {"themed", "system", "none"};
constexpr std::string_view window_frame_labels[] = {"In the theme's colours",
                                                    "As the system draws them", "Without"};
constexpr std::string_view key_styles[] = {"standard", "vim", "emacs"};
constexpr std::string_view key_style_labels[] = {"Standard", "Vim", "Emacs"};
constexpr std::string_view editing_styles[] = {"custom", "standard", "vim", "emacs"};
constexpr std::string_view editing_style_labels[] = {"Custom", "Standard", "Vim", "Emacs"};
constexpr std::string_view prompt_keys_values[] = {"own", "emacs", "vi"};
constexpr std::string_view prompt_keys_labels[] = {"Your own", "Emacs", "Vi"};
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
constexpr Choice_Section camera_sections[] = {
    {"Through the system", 6}, {"Along with", 3}, {"Stay with", 9}};
// The drop-down order of the waiting effects; the variable uses Waiting_Style's own order.
constexpr std::string_view waiting_choices[] = {
    "auto",   "none",  "aurora",     "breath", "sunlight", "fireflies", "constellation",
    "embers", "sweep", "lighthouse", "tide",   "rainbow",  "ripples",   "sparks"};
constexpr std::string_view waiting_labels[] = {
    "Automatic", "None",  "Aurora",     "Breath", "Sunlight", "Fireflies", "Constellation",
    "Embers",    "Sweep", "Lighthouse", "Tide",   "Rainbow",  "Ripples",   "Sparks"};
constexpr Choice_Section waiting_sections[] = {
    {"", 2}, {"Calm, can stay on", 6}, {"Round the frame", 4}, {"Lively", 2}};
constexpr std::string_view waiting_style_names[] = {
    "none",      "sweep",         "aurora",  "lighthouse", "breath", "tide",    "sunlight",
    "fireflies", "constellation", "ripples", "sparks",     "embers", "rainbow", "auto"};
constexpr std::string_view ui_sizes[] = {"90", "100", "110", "125", "150"};
constexpr std::string_view ui_size_labels[] = {"90 %", "100 %", "110 %", "125 %", "150 %"};
constexpr std::string_view right_alt_values[] = {"altgr", "meta"};
constexpr std::string_view right_alt_labels[] = {"Special letters (AltGr)", "Meta"};
constexpr std::string_view ctrl_c_values[] = {"copy", "program"};
constexpr std::string_view ctrl_c_labels[] = {"Copies a selection", "Send to the program"};
constexpr std::string_view ctrl_v_values[] = {"paste", "program"};
constexpr std::string_view ctrl_v_labels[] = {"Pastes", "Send to the program"};
constexpr std::string_view scrollback_values[] = {"10000", "100000", "1000000", "unlimited"};
constexpr std::string_view scrollback_labels[] = {"10 000", "100 000", "1 000 000", "Unlimited"};

// The three scene switches are views of the one `scene` variable.
template <Scene Which>
std::string scene_get(const Settings_Ctx& s) {
    return on_off(s.vars.scene == Which);
}

template <Scene Which>
bool scene_set(Settings_Ctx& s, std::string_view text) {
    bool on;
    if (!is_on(text, &on)) return false;
    if (on) s.vars.scene = Which;
    else if (s.vars.scene == Which) s.vars.scene = Scene::None;
    return true;
}

bool scene_is_on(const Settings_Ctx& s, Scene which) { return s.vars.scene == which; }

template <Scene Which>
bool scene_is(const Settings_Ctx& s) {
    return scene_is_on(s, Which);
}

bool any_scene(const Settings_Ctx& s) { return s.vars.scene != Scene::None; }

// The stored style with Automatic resolved through the theme.
Waiting_Style resolved_style(const Settings_Ctx& s) {
    return waiting_style_resolve(s.vars.waiting_effect, theme_get(s));
}

template <Waiting_Style Which>
bool shown_style(const Settings_Ctx& s) {
    return resolved_style(s) == Which;
}

// The strength and speed rows belong to every style drawn by the shared waiting effect.
bool shown_waiting(const Settings_Ctx& s) {
    Waiting_Style w = resolved_style(s);
    return w >= Waiting_Style::Lighthouse && w <= Waiting_Style::Rainbow;
}

// The calm styles, as stored: never under Automatic.
bool shown_waiting_always(const Settings_Ctx& s) {
    switch (s.vars.waiting_effect) {
    case Waiting_Style::Aurora:
    case Waiting_Style::Breath:
    case Waiting_Style::Sunlight:
    case Waiting_Style::Fireflies:
    case Waiting_Style::Constellation:
    case Waiting_Style::Embers: return true;
    default: return false;
    }
}

bool signed_in(const Settings_Ctx& s) { return s.host.signed_in && s.host.signed_in(s); }
bool never_shown(const Settings_Ctx&) { return false; }

bool watch_shown(const Settings_Ctx& s) {
    return s.host.watch_available && s.host.watch_available(s);
}

std::string key_style_get(const Settings_Ctx& s) {
    return s.vars.key_style.empty() ? std::string("vim") : s.vars.key_style;
}

std::string prompt_keys_get(const Settings_Ctx& s) {
    return s.vars.prompt_keys.empty() ? std::string("own") : s.vars.prompt_keys;
}

std::string editing_style_get(const Settings_Ctx& s) {
    std::string ks = key_style_get(s);
    const std::string& pk = s.vars.prompt_keys;
    if (ks == "vim" && pk == "vi") return "vim";
    if (ks == "emacs" && pk == "emacs") return "emacs";
    if (ks == "standard" && (pk == "own" || pk.empty())) return "standard";
    return "custom";
}

bool editing_style_set(Settings_Ctx& s, std::string_view text) {
    if (text == "vim") pair(s, "vim", "vi");
    else if (text == "emacs") pair(s, "emacs", "emacs");
    else if (text == "standard") pair(s, "standard", "own");
    else if (text != "custom") return false;
    return true;
}

// Every name the renderer choice takes; the setting lists the first of each spelling.
constexpr std::string_view renderer_names[] = {"auto", "automatic", "vulkan", "opengl", "gl",
                                               "gles", "software",  "soft",   "metal"};

void camera_apply(Settings_Ctx& s) {
    call(s, s.host.scene_view_changed);
    redraw(s);
}

// Right click: two flags, paste and program; neither opens the menu.
std::string right_click_get(const Settings_Ctx& s) {
    if (s.vars.right_click_program) return "program";
    return s.vars.right_click_paste ? "paste" : "menu";
}

bool right_click_set(Settings_Ctx& s, std::string_view text) {
    if (text != "menu" && text != "paste" && text != "program") return false;
    s.vars.right_click_paste = text == "paste";
    s.vars.right_click_program = text == "program";
    return true;
}

// The crash reporter sends without asking for "always"; a test run that set its own mode
// through the environment keeps it.
void problem_reports_apply(Settings_Ctx& s) {
    if (dev_or_test_run() && env_set("KIVOTERM_CRASH_AUTO")) return;
    if (s.host.crash_send_mode)
        s.host.crash_send_mode(s, s.vars.problem_reports_always ? "send" : "");
}

constexpr std::string_view cursor_values[] = {"program", "block", "bar", "underline", "hollow"};
constexpr std::string_view cursor_labels[] = {"As the program asks", "Block", "Bar", "Underline",
                                              "Hollow"};
constexpr std::string_view scrollbar_values[] = {"hidden", "auto", "always"};
constexpr std::string_view scrollbar_labels[] = {"Hidden", "When near or scrolled", "Always"};
constexpr std::string_view window_outline_values[] = {"off", "subtle", "clear"};
constexpr std::string_view window_outline_labels[] = {"Without", "Subtle line",
                                                      "Clear, light line"};
constexpr std::string_view background_values[] = {
    "none",        "forest-night",     "sea-night",   "swamp-night", "alpine-night",
    "hills-night", "water-city-night", "tundra-dawn", "swamp-dawn",  "custom"};
constexpr std::string_view background_labels[] = {
    "None",         "Forest, night",     "Sea, night",   "Swamp, night", "Mountains, night",
    "Hills, night", "Water city, night", "Tundra, dawn", "Swamp, dawn",  "My own picture"};
constexpr std::string_view mark_shadow_values[] = {"off", "faint", "soft", "lifted"};
constexpr std::string_view mark_shadow_labels[] = {"Off", "Faint", "Soft", "Lifted"};
constexpr std::string_view media_layout_values[] = {"auto", "right", "left", "above", "below"};
constexpr std::string_view media_layout_labels[] = {"Automatic", "Right", "Left", "Above", "Below"};
constexpr std::string_view share_minutes_values[] = {"0", "15", "60", "240", "480"};
constexpr std::string_view share_minutes_labels[] = {"Never", "15 minutes", "1 hour", "4 hours",
                                                     "8 hours"};
constexpr std::string_view watch_side_values[] = {"right", "left", "above", "below"};
constexpr std::string_view watch_side_labels[] = {"Right", "Left", "Above", "Below"};
constexpr std::string_view calendar_date_order_values[] = {"auto", "dmy", "mdy", "ymd"};
constexpr std::string_view calendar_date_order_labels[] = {"Automatic", "Day/month/year",
                                                           "Month/day/year", "Year/month/day"};
constexpr std::string_view activity_sort_values[] = {"cpu", "memory",  "gpu",     "name",
                                                     "pid", "threads", "priority"};
constexpr std::string_view activity_sort_labels[] = {"CPU", "Memory",  "GPU",     "Name",
                                                     "PID", "Threads", "Priority"};
constexpr std::string_view timestamps_values[] = {"off", "agents", "always"};
constexpr std::string_view timestamps_labels[] = {"Off", "In AI agents' splits", "In every split"};
constexpr std::string_view multi_click_select_values[] = {"main", "always", "never"};
constexpr std::string_view multi_click_select_labels[] = {
    "In Claude Code and other main-screen programs", "In every program",
    "Never: the program gets them"};
constexpr std::string_view open_files_in_values[] = {"auto", "vscode", "zed",   "sublime",
                                                     "nvim", "editor", "system"};
constexpr std::string_view open_files_in_labels[] = {"Automatic",
                                                     "VS Code",
                                                     "Zed",
                                                     "Sublime Text",
                                                     "Neovim in a new split",
                                                     "$EDITOR in a new split",
                                                     "The system's default"};
constexpr std::string_view split_outline_values[] = {"off", "subtle", "clear"};
constexpr std::string_view split_outline_labels[] = {"Without", "Subtle line", "Clear, light line"};
constexpr std::string_view tab_strip_values[] = {"automatic", "always", "never"};
constexpr std::string_view tab_strip_labels[] = {"Automatic", "Always", "Never"};
constexpr std::string_view tab_double_click_values[] = {"automatic", "new_tab", "maximise",
                                                        "nothing"};
constexpr std::string_view tab_double_click_labels[] = {"Automatic", "Open a new tab",
                                                        "Maximise the window", "Do nothing"};
constexpr std::string_view ssh_marks_values[] = {"ask", "always", "never"};
constexpr std::string_view ssh_marks_labels[] = {"Ask each time", "Always", "Never"};
constexpr std::string_view prompt_values[] = {"informative", "classic", "minimal", "own"};
constexpr std::string_view prompt_labels[] = {"Informative", "Classic", "Minimal",
                                              "The shell's own"};
constexpr std::string_view deep_sea_lamps_values[] = {"off", "soft", "on", "strong"};
constexpr std::string_view deep_sea_lamps_labels[] = {"Off", "Soft", "On", "Strong"};
constexpr std::string_view deep_sea_porthole_values[] = {"none", "round", "wide"};
constexpr std::string_view deep_sea_porthole_labels[] = {"None", "Round", "Wide"};
constexpr std::string_view deep_sea_travel_values[] = {"hover", "slow", "faster"};
constexpr std::string_view deep_sea_travel_labels[] = {"Hover", "Slow", "Faster"};
constexpr std::string_view scene_style_values[] = {"realistic", "illustrated"};
constexpr std::string_view scene_style_labels[] = {"Realistic", "Illustrated"};
constexpr std::string_view scene_time_values[] = {"now", "hour", "day"};
constexpr std::string_view scene_time_labels[] = {"As it is now", "An hour a second",
                                                  "A day a second"};
constexpr std::string_view sweep_strength_values[] = {"faint", "soft", "clear"};
constexpr std::string_view sweep_strength_labels[] = {"Faint", "Soft", "Clear"};
constexpr std::string_view sweep_colour_values[] = {"accent", "warm", "cool"};
constexpr std::string_view sweep_colour_labels[] = {"Theme accent", "Warm", "Cool"};
constexpr std::string_view right_click_values[] = {"menu", "paste", "program"};
constexpr std::string_view right_click_labels[] = {"Opens the menu", "Pastes",
                                                   "Send to the program"};
constexpr std::string_view middle_click_values[] = {"paste", "program"};
constexpr std::string_view middle_click_labels[] = {"Pastes", "Send to the program"};
constexpr std::string_view watchdog_values[] = {"report", "off"};
constexpr std::string_view watchdog_labels[] = {"Report it", "Off"};
constexpr std::string_view host_update_values[] = {"auto", "off"};
constexpr std::string_view host_update_labels[] = {"Automatically", "Off"};
constexpr std::string_view colors_values[] = {"auto", "always"};
constexpr std::string_view colors_labels[] = {"Automatic", "Always"};
constexpr std::string_view hist_size_values[] = {"100000", "500000", "1000000", "2000000",
                                                 "5000000"};
constexpr std::string_view hist_size_labels[] = {"100 000 runs", "500 000 runs", "1 000 000 runs",
                                                 "2 000 000 runs", "5 000 000 runs"};
constexpr std::string_view hist_cap_mb_values[] = {"100", "250", "500", "1000", "2000"};
constexpr std::string_view hist_cap_mb_labels[] = {"100 MB", "250 MB", "500 MB", "1 GB", "2 GB"};
constexpr std::string_view hist_rows_values[] = {"8", "10"};
constexpr std::string_view hist_rows_labels[] = {"8", "10"};
constexpr std::string_view problem_reports_values[] = {"ask", "always"};
constexpr std::string_view problem_reports_labels[] = {"Ask each time", "Always"};
constexpr std::string_view program_clipboard_values[] = {"ask", "allow", "deny"};
constexpr std::string_view program_clipboard_labels[] = {"Ask", "Allow", "Never"};
constexpr std::string_view renderer_values[] = {"auto", "vulkan", "opengl", "software"};
constexpr std::string_view renderer_labels[] = {"Automatic", "Vulkan", "OpenGL", "Software"};

constexpr Setting_Desc table[] = {
    {.key = "theme",
     .page = Pref_Page::Appearance,
     .group = "Theme",
     .title = "Colour theme",
     .description = "Picks one of 35 themes for the whole window, the terminal colours included.",
     .kind = Desc_Kind::Choice,
     .default_ = "voidlight",
     .get = theme_get,
     .set = theme_set,
     .apply = [](Settings_Ctx& s) { call(s, s.host.theme_apply); },
     .choices_of = theme_choices,
     .swatch = theme_swatch_of},
    {.key = "cursor",
     .page = Pref_Page::Appearance,
     .group = "Cursor",
     .title = "Cursor shape",
     .description = "Programs may ask for a shape of their own",
     .kind = Desc_Kind::Choice,
     .choices = cursor_values,
     .labels = cursor_labels,
     .default_ = "program",
     .get = [](const Settings_Ctx& s) { return index_value(cursor_values, s.vars.cursor); },
     .set = [](Settings_Ctx& s,
               std::string_view t) { return set_index(t, cursor_values, &s.vars.cursor); }},
    {.key = "blink_ms",
     .page = Pref_Page::Appearance,
     .group = "Cursor",
     .title = "Cursor blink",
     .description = "How often the cursor blinks; 0 keeps it steady.",
     .kind = Desc_Kind::Number,
     .min = 0,
     .max = 2000,
     .step = 50,
     .unit = "ms",
     .default_ = "system",
     .get = [](const Settings_Ctx& s) { return whole_text(s.vars.blink_ms); },
     .set =
         [](Settings_Ctx& s, std::string_view t) {
             if (t == "system") {
                 s.vars.blink_ms = system_blink_ms(s);
                 return true;
             }
             return set_whole(t, 0, 2000, &s.vars.blink_ms);
         },
     .apply = [](Settings_Ctx& s) { call(s, s.host.blink_restart); }},
    {.key = "padding",
     .page = Pref_Page::Appearance,
     .group = "Layout",
     .title = "Space around the text",
     .description = "The gap between a split's edge and its text, from 0 to 32 px.",
     .kind = Desc_Kind::Number,
     .min = 0,
     .max = 32,
     .step = 2,
     .unit = "px",
     .default_ = "8",
     .get = [](const Settings_Ctx& s) { return whole_text(s.vars.padding); },
     .set = [](Settings_Ctx& s,
               std::string_view t) { return set_whole(t, 0, 32, &s.vars.padding); },
     .apply = layout_refresh},
    {.key = "scrollbar",
     .page = Pref_Page::Appearance,
     .group = "Layout",
     .title = "Scroll bar",
     .description =
         "Sets when the bar appears: never, when the pointer is near it or the view is scrolled, or always.",
     .kind = Desc_Kind::Choice,
     .choices = scrollbar_values,
     .labels = scrollbar_labels,
     .default_ = "auto",
     .get = [](const Settings_Ctx& s) { return index_value(scrollbar_values, s.vars.scrollbar); },
     .set = [](Settings_Ctx& s,
               std::string_view t) { return set_index(t, scrollbar_values, &s.vars.scrollbar); },
     .apply = layout_refresh},
    {.key = "ui_size",
     .page = Pref_Page::Appearance,
     .group = "Layout",
     .title = "Interface size",
     .description = "Scales the text, splits and menus together.",
     .kind = Desc_Kind::Choice,
     .choices = ui_sizes,
     .labels = ui_size_labels,
     .default_ = "100",
     .get = [](const Settings_Ctx& s) { return whole_text(s.vars.ui_size); },
     .set = [](Settings_Ctx& s,
               std::string_view t) { return set_whole(t, 50, 300, &s.vars.ui_size); },
     .apply =
         [](Settings_Ctx& s) {
             call(s, s.host.ui_size_apply);
             view_fonts_reset(s);
         }},
    {.key = "window_frame",
     .page = Pref_Page::Appearance,
     .group = "Window",
     .title = "Title bar and border",
     .description = "The bar and border in the theme's colours, or none: then the middle button "
                    "drags the window, and Alt or right-drag resizes it.",
     .kind = Desc_Kind::Choice,
     .choices = window_frames,
     .labels = window_frame_labels,
     .default_ = "themed",
     .get = [](const Settings_Ctx& s) { return index_value(window_frames, s.vars.window_frame); },
     .set = [](Settings_Ctx& s,
               std::string_view t) { return set_index(t, window_frames, &s.vars.window_frame); },
     .apply = relayout_all},
    {.key = "window_outline",
     .page = Pref_Page::Appearance,
     .group = "Window",
     .title = "Window outline",
     .description = "Keeps a dark window easy to see against a dark desktop.",
     .kind = Desc_Kind::Choice,
     .choices = window_outline_values,
     .labels = window_outline_labels,
     .default_ = "subtle",
     .get =
         [](const Settings_Ctx& s) {
             return index_value(window_outline_values, s.vars.window_outline);
         },
     .set =
         [](Settings_Ctx& s, std::string_view t) {
             return set_index(t, window_outline_values, &s.vars.window_outline);
         },
     .apply = relayout_all},
    {.key = "border_width",
     .page = Pref_Page::Appearance,
     .group = "Window",
     .title = "Border width",
     .description = "Sets how thick the window outline and the lines round each split are, from "
                    "1 to 8 px; the focus ring of the focused split is drawn over them.",
     .kind = Desc_Kind::Number,
     .min = 1,
     .max = 8,
     .step = 1,
     .unit = "px",
     .default_ = "1",
     .get = [](const Settings_Ctx& s) { return whole_text(s.vars.border_width); },
     .set = [](Settings_Ctx& s,
               std::string_view t) { return set_whole(t, 1, 8, &s.vars.border_width); },
     .apply = relayout_all},
    // Shows the value in force (the outline can run round the title bar only without a drawn
    // frame) while the file keeps the person's own choice.
    {.key = "window_outline_title_bar",
     .page = Pref_Page::Appearance,
     .group = "Window",
     .title = "Outline the title bar",
     .description = "On draws the outline round the whole window, title bar included; off draws "
                    "it only round the content below the title bar.",
     .kind = Desc_Kind::On_Off,
     .default_ = "on",
     .get =
         [](const Settings_Ctx& s) {
             return on_off(s.vars.window_outline_title_bar &&
                           s.vars.window_frame == Window_Frame::None);
         },
     .set = [](Settings_Ctx& s,
               std::string_view t) { return set_flag(t, &s.vars.window_outline_title_bar); },
     .apply = relayout_all,
     .note =
         [](const Settings_Ctx& s) {
             if (s.vars.window_frame == Window_Frame::None) return std::string();
             return std::string(
                 "On Linux, when the window manager draws the title bar, the outline can only run "
                 "round the content below it, so this switch shows off. To have the outline round "
                 "the whole window, set Title bar and border to None.");
         },
     .saved = [](const Settings_Ctx& s) { return on_off(s.vars.window_outline_title_bar); }},
    {.key = "title_mark",
     .page = Pref_Page::Appearance,
     .group = "Title bar",
     .title = "Show what needs you",
     .description =
         "Shows Alarm, Working or Running after the window's name when an alarm goes off, an agent is at work or a command is running.",
     .kind = Desc_Kind::On_Off,
     .default_ = "on",
     .get = [](const Settings_Ctx& s) { return on_off(s.vars.title_mark); },
     .set = [](Settings_Ctx& s, std::string_view t) { return set_flag(t, &s.vars.title_mark); },
     .apply = title_bars_apply},
    {.key = "title_program",
     .page = Pref_Page::Appearance,
     .group = "Title bar",
     .title = "Show the program",
     .description = "Shows the focused split's program, or its agent and model, in the title bar.",
     .kind = Desc_Kind::On_Off,
     .default_ = "on",
     .get = [](const Settings_Ctx& s) { return on_off(s.vars.title_program); },
     .set = [](Settings_Ctx& s, std::string_view t) { return set_flag(t, &s.vars.title_program); },
     .apply = title_bars_apply},
    {.key = "title_folder",
     .page = Pref_Page::Appearance,
     .group = "Title bar",
     .title = "Show the folder",
     .description = "Shows the focused split's folder in the title bar.",
     .kind = Desc_Kind::On_Off,
     .default_ = "on",
     .get = [](const Settings_Ctx& s) { return on_off(s.vars.title_folder); },
     .set = [](Settings_Ctx& s, std::string_view t) { return set_flag(t, &s.vars.title_folder); },
     .apply = title_bars_apply},
    {.key = "title_git",
     .page = Pref_Page::Appearance,
     .group = "Title bar",
     .title = "Show the repository",
     .description = "Shows the branch or jj change, with changes, in the title bar.",
     .kind = Desc_Kind::On_Off,
     .default_ = "on",
     .get = [](const Settings_Ctx& s) { return on_off(s.vars.title_git); },
     .set = [](Settings_Ctx& s, std::string_view t) { return set_flag(t, &s.vars.title_git); },
     .apply = title_bars_apply},
    {.key = "title_counts",
     .page = Pref_Page::Appearance,
     .group = "Title bar",
     .title = "Show split counts",
     .description =
         "Shows how many splits the window has, and how many keep running, in the title bar.",
     .kind = Desc_Kind::On_Off,
     .default_ = "on",
     .get = [](const Settings_Ctx& s) { return on_off(s.vars.title_counts); },
     .set = [](Settings_Ctx& s, std::string_view t) { return set_flag(t, &s.vars.title_counts); },
     .apply = title_bars_apply},
    {.key = "background",
     .page = Pref_Page::Appearance,
     .group = "Background",
     .title = "Picture",
     .description = "A picture behind the splits: one of the photographs, or your own.",
     .kind = Desc_Kind::Choice,
     .choices = background_values,
     .labels = background_labels,
     .default_ = "none",
     .get = [](const Settings_Ctx& s) { return held_get(s.vars.background, "none"); },
     .set = [](Settings_Ctx& s,
               std::string_view t) { return set_held(t, background_values, &s.vars.background); },
     .apply = redraw,
     .dropdown = true},
    {.key = "background_file",
     .page = Pref_Page::Appearance,
     .group = "Background",
     .title = "Your picture",
     .description =
         "The path of a PNG, JPEG, WebP, GIF or BMP file, shown when the picture is your own.",
     .kind = Desc_Kind::Text,
     .default_ = "",
     .get = [](const Settings_Ctx& s) { return s.vars.background_file; },
     // A path pasted in quotes is taken as the bare path.
     .set =
         [](Settings_Ctx& s, std::string_view t) {
             s.vars.background_file.assign(trim_bytes(t, " \"'"));
             return true;
         },
     .apply = redraw},
    {.key = "background_blur",
     .page = Pref_Page::Appearance,
     .group = "Background",
     .title = "Blur",
     .description = "How soft the picture is behind the text.",
     .kind = Desc_Kind::Number,
     .min = 0,
     .max = 40,
     .step = 2,
     .unit = "px",
     .default_ = "12",
     .get = [](const Settings_Ctx& s) { return whole_text(s.vars.background_blur); },
     .set = [](Settings_Ctx& s,
               std::string_view t) { return set_whole(t, 0, 40, &s.vars.background_blur); },
     .apply = redraw},
    {.key = "background_fade",
     .page = Pref_Page::Appearance,
     .group = "Background",
     .title = "Fade",
     .description =
         "How much of the theme's colour lies over the picture; more keeps the text easier to read.",
     .kind = Desc_Kind::Number,
     .min = 20,
     .max = 95,
     .step = 5,
     .unit = "%",
     .default_ = "80",
     .get = [](const Settings_Ctx& s) { return whole_text(s.vars.background_fade); },
     .set = [](Settings_Ctx& s,
               std::string_view t) { return set_whole(t, 20, 95, &s.vars.background_fade); },
     .apply = redraw},
    {.key = "background_colour",
     .page = Pref_Page::Appearance,
     .group = "Background",
     .title = "Colour",
     .description = "How much of the picture's own colour is kept; less is calmer.",
     .kind = Desc_Kind::Number,
     .min = 0,
     .max = 100,
     .step = 10,
     .unit = "%",
     .default_ = "70",
     .get = [](const Settings_Ctx& s) { return whole_text(s.vars.background_colour); },
     .set = [](Settings_Ctx& s,
               std::string_view t) { return set_whole(t, 0, 100, &s.vars.background_colour); },
     .apply = redraw},
    {.key = "mark_shadow",
     .page = Pref_Page::Appearance,
     .group = "Selection",
     .title = "Shadow under what is selected",
     .description =
         "How much selected tabs, rows and menu items lift off the page, from off to lifted.",
     .kind = Desc_Kind::Choice,
     .choices = mark_shadow_values,
     .labels = mark_shadow_labels,
     .default_ = "soft",
     .get =
         [](const Settings_Ctx& s) { return index_value(mark_shadow_values, s.vars.mark_shadow); },
     .set =
         [](Settings_Ctx& s, std::string_view t) {
             return set_index(t, mark_shadow_values, &s.vars.mark_shadow);
         }},
    {.key = "font_px",
     .page = Pref_Page::Text,
     .group = "Size",
     .title = "Text size",
     .description = "Size of the text. Ctrl with + or - changes it too.",
     .kind = Desc_Kind::Number,
     .min = 8,
     .max = 48,
     .step = 1,
     .unit = "px",
     .default_ = "16",
     .get = [](const Settings_Ctx& s) { return base::str_printf("%.0f", (double)s.vars.font_px); },
     .set =
         [](Settings_Ctx& s, std::string_view t) {
             double v;
             if (!set_fraction(t, 8, 48, &v)) return false;
             s.vars.font_px = (float)std::round(v);
             return true;
         },
     .apply = view_fonts_reset},
    {.key = "line_height",
     .page = Pref_Page::Text,
     .group = "Size",
     .title = "Line height",
     .description = "The space between lines; 1 is the font's own.",
     .kind = Desc_Kind::Number,
     .min = 0.8,
     .max = 2,
     .step = 0.05,
     .unit = "x",
     .default_ = "1",
     .get =
         [](const Settings_Ctx& s) { return base::str_printf("%.2f", (double)s.vars.line_height); },
     .set =
         [](Settings_Ctx& s, std::string_view t) {
             double v;
             if (!set_fraction(t, 0.8, 2, &v)) return false;
             s.vars.line_height = (float)(std::round(v / 0.05) * 0.05);
             return true;
         },
     .apply = view_fonts_reset},
    {.key = "bold_bright",
     .page = Pref_Page::Text,
     .group = "Colour",
     .title = "Bold text in bright colours",
     .description = "Bold text uses the bright colours, as most terminals do.",
     .kind = Desc_Kind::On_Off,
     .default_ = "on",
     .get = [](const Settings_Ctx& s) { return on_off(s.vars.bold_bright); },
     .set = [](Settings_Ctx& s, std::string_view t) { return set_flag(t, &s.vars.bold_bright); },
     .apply = [](Settings_Ctx& s) { call(s, s.host.theme_apply); }},
    {.key = "status_line",
     .page = Pref_Page::Splits,
     .group = "Each split",
     .title = "Status line",
     .description = "Shows the shell, the folder and whether it keeps running, under each split.",
     .kind = Desc_Kind::On_Off,
     .default_ = "on",
     .get = [](const Settings_Ctx& s) { return on_off(s.vars.status_line); },
     .set = [](Settings_Ctx& s, std::string_view t) { return set_flag(t, &s.vars.status_line); },
     .apply = layout_refresh},
    {.key = "split_memory",
     .page = Pref_Page::Splits,
     .group = "Each split",
     .title = "Memory of the split's programs",
     .description =
         "Shows how much memory the programs in the focused split hold, with its last minute.",
     .kind = Desc_Kind::On_Off,
     .default_ = "off",
     .get = [](const Settings_Ctx& s) { return on_off(s.vars.split_memory); },
     .set = [](Settings_Ctx& s, std::string_view t) { return set_flag(t, &s.vars.split_memory); },
     .apply = redraw},
    {.key = "media_split",
     .page = Pref_Page::Splits,
     .group = "Player",
     .title = "Player's share",
     .description = "How much of a split the player takes when a film opens beside the terminal.",
     .kind = Desc_Kind::Number,
     .min = 20,
     .max = 80,
     .step = 5,
     .unit = "%",
     .default_ = "50",
     .get = [](const Settings_Ctx& s) { return whole_text(s.vars.media_split); },
     .set = [](Settings_Ctx& s,
               std::string_view t) { return set_whole(t, 20, 80, &s.vars.media_split); },
     .apply = redraw},
    {.key = "media_layout",
     .page = Pref_Page::Splits,
     .group = "Player",
     .title = "Where the player opens",
     .description =
         "Which side a film opens on. Automatic: beside a wide terminal, on top of a tall one.",
     .kind = Desc_Kind::Choice,
     .choices = media_layout_values,
     .labels = media_layout_labels,
     .default_ = "auto",
     .get =
         [](const Settings_Ctx& s) {
             return index_value(media_layout_values, s.vars.media_layout);
         },
     .set =
         [](Settings_Ctx& s, std::string_view t) {
             return set_index(t, media_layout_values, &s.vars.media_layout);
         },
     .apply = redraw},
    {.key = "media_brightness",
     .page = Pref_Page::Splits,
     .group = "Player",
     .title = "Brightness",
     .description = "How light a film is shown; 0 leaves it as it is.",
     .kind = Desc_Kind::Number,
     .min = -50,
     .max = 50,
     .step = 5,
     .default_ = "0",
     .get = [](const Settings_Ctx& s) { return whole_text(s.vars.media_brightness); },
     .set = [](Settings_Ctx& s,
               std::string_view t) { return set_whole(t, -50, 50, &s.vars.media_brightness); },
     .apply = redraw},
    {.key = "media_contrast",
     .page = Pref_Page::Splits,
     .group = "Player",
     .title = "Contrast",
     .description = "How far a film's lights and darks are pushed apart; 0 leaves it as it is.",
     .kind = Desc_Kind::Number,
     .min = -50,
     .max = 50,
     .step = 5,
     .default_ = "0",
     .get = [](const Settings_Ctx& s) { return whole_text(s.vars.media_contrast); },
     .set = [](Settings_Ctx& s,
               std::string_view t) { return set_whole(t, -50, 50, &s.vars.media_contrast); },
     .apply = redraw},
    {.key = "media_gamma",
     .page = Pref_Page::Splits,
     .group = "Player",
     .title = "Gamma",
     .description = "How light a film's middle tones are; 100 leaves it as it is.",
     .kind = Desc_Kind::Number,
     .min = 50,
     .max = 200,
     .step = 5,
     .unit = "%",
     .default_ = "100",
     .get = [](const Settings_Ctx& s) { return whole_text(s.vars.media_gamma); },
     .set = [](Settings_Ctx& s,
               std::string_view t) { return set_whole(t, 50, 200, &s.vars.media_gamma); },
     .apply = redraw},
    {.key = "media_saturation",
     .page = Pref_Page::Splits,
     .group = "Player",
     .title = "Saturation",
     .description =
         "How strong a film's colours are; 100 leaves it as it is, 0 is black and white.",
     .kind = Desc_Kind::Number,
     .min = 0,
     .max = 200,
     .step = 10,
     .unit = "%",
     .default_ = "100",
     .get = [](const Settings_Ctx& s) { return whole_text(s.vars.media_saturation); },
     .set = [](Settings_Ctx& s,
               std::string_view t) { return set_whole(t, 0, 200, &s.vars.media_saturation); },
     .apply = redraw},
    {.key = "media_vignette",
     .page = Pref_Page::Splits,
     .group = "Player",
     .title = "Vignette",
     .description = "Darkens a film towards its corners.",
     .kind = Desc_Kind::Number,
     .min = 0,
     .max = 100,
     .step = 10,
     .unit = "%",
     .default_ = "0",
     .get = [](const Settings_Ctx& s) { return whole_text(s.vars.media_vignette); },
     .set = [](Settings_Ctx& s,
               std::string_view t) { return set_whole(t, 0, 100, &s.vars.media_vignette); },
     .apply = redraw},
    {.key = "media_grain",
     .page = Pref_Page::Splits,
     .group = "Player",
     .title = "Film grain",
     .description = "Lays a moving grain over a film.",
     .kind = Desc_Kind::Number,
     .min = 0,
     .max = 100,
     .step = 10,
     .unit = "%",
     .default_ = "0",
     .get = [](const Settings_Ctx& s) { return whole_text(s.vars.media_grain); },
     .set = [](Settings_Ctx& s,
               std::string_view t) { return set_whole(t, 0, 100, &s.vars.media_grain); },
     .apply = redraw},
    {.key = "media_ambient",
     .page = Pref_Page::Splits,
     .group = "Player",
     .title = "Ambient light",
     .description = "Lets a film's colours glow into the bars beside it.",
     .kind = Desc_Kind::Number,
     .min = 0,
     .max = 100,
     .step = 10,
     .unit = "%",
     .default_ = "0",
     .get = [](const Settings_Ctx& s) { return whole_text(s.vars.media_ambient); },
     .set = [](Settings_Ctx& s,
               std::string_view t) { return set_whole(t, 0, 100, &s.vars.media_ambient); },
     .apply = redraw},
    {.key = "job_close_done",
     .page = Pref_Page::Splits,
     .group = "Jobs",
     .title = "Close finished job tabs",
     .description =
         "When a job is done, its tab in the Jobs window closes on its own after a few seconds.",
     .kind = Desc_Kind::On_Off,
     .default_ = "off",
     .get = [](const Settings_Ctx& s) { return on_off(s.vars.job_close_done); },
     .set = [](Settings_Ctx& s,
               std::string_view t) { return set_flag(t, &s.vars.job_close_done); }},
    {.key = "share_mask",
     .page = Pref_Page::Splits,
     .group = "Watching",
     .title = "Hide secrets when sharing",
     .description = "A share starts with lines that look like keys or passwords masked on this "
                    "computer.",
     .kind = Desc_Kind::On_Off,
     .default_ = "on",
     .get = [](const Settings_Ctx& s) { return on_off(s.vars.share_mask); },
     .set = [](Settings_Ctx& s, std::string_view t) { return set_flag(t, &s.vars.share_mask); },
     .needs_consent = true,
     .consent_free = "on",
     .shown = watch_shown},
    {.key = "share_hold",
     .page = Pref_Page::Splits,
     .group = "Watching",
     .title = "Pause at password prompts",
     .description = "A share starts with the screen held while a program asks for a password.",
     .kind = Desc_Kind::On_Off,
     .default_ = "on",
     .get = [](const Settings_Ctx& s) { return on_off(s.vars.share_hold); },
     .set = [](Settings_Ctx& s, std::string_view t) { return set_flag(t, &s.vars.share_hold); },
     .needs_consent = true,
     .consent_free = "on",
     .shown = watch_shown},
    {.key = "share_earlier",
     .page = Pref_Page::Splits,
     .group = "Watching",
     .title = "Include what is on screen",
     .description = "A share also shows what was already on the screen, not only what comes after.",
     .kind = Desc_Kind::On_Off,
     .default_ = "off",
     .get = [](const Settings_Ctx& s) { return on_off(s.vars.share_earlier); },
     .set = [](Settings_Ctx& s, std::string_view t) { return set_flag(t, &s.vars.share_earlier); },
     .shown = watch_shown},
    {.key = "share_minutes",
     .page = Pref_Page::Splits,
     .group = "Watching",
     .title = "Stop a share after",
     .description = "A share ends by itself after this long.",
     .kind = Desc_Kind::Choice,
     .choices = share_minutes_values,
     .labels = share_minutes_labels,
     .default_ = "60",
     .get = [](const Settings_Ctx& s) { return whole_text(s.vars.share_minutes); },
     .set = [](Settings_Ctx& s,
               std::string_view t) { return set_whole(t, 0, 480, &s.vars.share_minutes); },
     .shown = watch_shown},
    {.key = "watch_side",
     .page = Pref_Page::Splits,
     .group = "Watching",
     .title = "A friend's terminal opens",
     .description = "Which side of your split it opens on.",
     .kind = Desc_Kind::Choice,
     .choices = watch_side_values,
     .labels = watch_side_labels,
     .default_ = "right",
     .get = [](const Settings_Ctx& s) { return index_value(watch_side_values, s.vars.watch_side); },
     .set = [](Settings_Ctx& s,
               std::string_view t) { return set_index(t, watch_side_values, &s.vars.watch_side); },
     .shown = watch_shown},
    {.key = "media_dim",
     .page = Pref_Page::Splits,
     .group = "Player",
     .title = "Dimming",
     .description = "How much a film steps back while you work in another split.",
     .kind = Desc_Kind::Number,
     .min = 0,
     .max = 100,
     .step = 10,
     .unit = "%",
     .default_ = "0",
     .get = [](const Settings_Ctx& s) { return whole_text(s.vars.media_dim); },
     .set = [](Settings_Ctx& s,
               std::string_view t) { return set_whole(t, 0, 100, &s.vars.media_dim); },
     .apply = redraw},
    {.key = "key_style",
     .page = Pref_Page::Splits,
     .group = "Each split",
     .title = "Key style for scrolling",
     .description = "The keys of Scroll with the keyboard (Ctrl+Shift+Space): plain arrows, or "
                    "Vim's or Emacs's.",
     .kind = Desc_Kind::Choice,
     .choices = key_styles,
     .labels = key_style_labels,
     .default_ = "vim",
     .get = key_style_get,
     .set = [](Settings_Ctx& s,
               std::string_view t) { return set_held(t, key_styles, &s.vars.key_style); },
     .apply = redraw,
     .dropdown = true},
    {.key = "quick_key",
     .page = Pref_Page::Splits,
     .group = "Each split",
     .title = "Quick terminal key",
     .description =
         "A key that works from any program, like Ctrl+Alt+T: it drops KivoTerm down from the top of the screen and hides it again.",
     .kind = Desc_Kind::Text,
     .default_ = "",
     .get = [](const Settings_Ctx& s) { return s.vars.quick_key; },
     .set =
         [](Settings_Ctx& s, std::string_view t) {
             s.vars.quick_key.assign(base::utf8_trim_white_space(t));
             return true;
         },
     .apply = redraw},
    {.key = "notes_sync",
     .page = Pref_Page::Splits,
     .group = "Each split",
     .title = "Sync notes between my computers",
     .description =
         "Sends each change to your other computers through your account, encrypted here first, so only they can read it.",
     .kind = Desc_Kind::On_Off,
     .default_ = "off",
     .get = [](const Settings_Ctx& s) { return on_off(s.vars.notes_sync); },
     .set = [](Settings_Ctx& s, std::string_view t) { return set_flag(t, &s.vars.notes_sync); },
     .apply = redraw},
    {.key = "messages_kivomail",
     .page = Pref_Page::Splits,
     .group = "Each split",
     .title = "Messages from KivoMail's jobs",
     .description =
         "KivoTerm asks KivoMail every few seconds for the notes its jobs send you, and shows them in the notepad's Messages. Connect once with kivoterm messages connect.",
     .kind = Desc_Kind::On_Off,
     .default_ = "on",
     .get = [](const Settings_Ctx& s) { return on_off(s.vars.messages_kivomail); },
     .set = [](Settings_Ctx& s,
               std::string_view t) { return set_flag(t, &s.vars.messages_kivomail); },
     .apply =
         [](Settings_Ctx& s) {
             call(s, s.host.messages_poll_now);
             redraw(s);
         }},
    {.key = "messages_keep_deleted",
     .page = Pref_Page::Splits,
     .group = "Each split",
     .title = "Keep deleted messages",
     .description = "How many days a deleted message can still be brought back before it is gone.",
     .kind = Desc_Kind::Number,
     .min = 1,
     .max = 365,
     .step = 1,
     .unit = "days",
     .default_ = "30",
     .get = [](const Settings_Ctx& s) { return whole_text(s.vars.messages_keep_deleted); },
     .set = [](Settings_Ctx& s,
               std::string_view t) { return set_whole(t, 1, 365, &s.vars.messages_keep_deleted); },
     .apply = [](Settings_Ctx& s) { call(s, s.host.messages_bin_trim); }},
    {.key = "notepad_cloud",
     .page = Pref_Page::Splits,
     .group = "Each split",
     .title = "Keep notes and messages on\" and the host name of the maker's cloud servic",
     .description =
         "Keeps your notes and messages the same on all your computers, encrypted here with your account's key so only you can read them. Off keeps them on this computer only.",
     .kind = Desc_Kind::On_Off,
     .default_ = "on",
     .get = [](const Settings_Ctx& s) { return on_off(s.vars.notepad_cloud); },
     .set = [](Settings_Ctx& s, std::string_view t) { return set_flag(t, &s.vars.notepad_cloud); },
     .apply = redraw,
     .shown = signed_in},
    {.key = "calendar_date_order",
     .page = Pref_Page::Splits,
     .group = "Each split",
     .title = "Dates are written",
     .description = "The order of day and month in dates you type; automatic follows your country.",
     .kind = Desc_Kind::Choice,
     .choices = calendar_date_order_values,
     .labels = calendar_date_order_labels,
     .default_ = "auto",
     .get = [](const Settings_Ctx& s) { return held_get(s.vars.calendar_date_order, "auto"); },
     .set =
         [](Settings_Ctx& s, std::string_view t) {
             return set_held(t, calendar_date_order_values, &s.vars.calendar_date_order);
         },
     .apply = redraw,
     .dropdown = true},
    {.key = "calendar_chip",
     .page = Pref_Page::Splits,
     .group = "Each split",
     .title = "Show what's next",
     .description =
         "Shows the next thing in your calendar in the status line, within the hour before it starts.",
     .kind = Desc_Kind::On_Off,
     .default_ = "on",
     .get = [](const Settings_Ctx& s) { return on_off(s.vars.calendar_chip); },
     .set = [](Settings_Ctx& s, std::string_view t) { return set_flag(t, &s.vars.calendar_chip); },
     .apply = redraw},
    {.key = "activity_sort",
     .page = Pref_Page::Splits,
     .group = "Each split",
     .title = "Activity sorted by",
     .description = "The column the Activity card's table is sorted by.",
     .kind = Desc_Kind::Choice,
     .choices = activity_sort_values,
     .labels = activity_sort_labels,
     .default_ = "cpu",
     .get = [](const Settings_Ctx& s) { return held_get(s.vars.activity_sort, "cpu"); },
     .set =
         [](Settings_Ctx& s, std::string_view t) {
             return set_held(t, activity_sort_values, &s.vars.activity_sort);
         },
     .apply = activity_apply,
     .dropdown = true},
    {.key = "activity_group",
     .page = Pref_Page::Splits,
     .group = "Each split",
     .title = "One row per program in Activity",
     .description = "Folds a program's processes into one row in the Activity card's table.",
     .kind = Desc_Kind::On_Off,
     .default_ = "on",
     .get = [](const Settings_Ctx& s) { return on_off(s.vars.activity_group); },
     .set = [](Settings_Ctx& s, std::string_view t) { return set_flag(t, &s.vars.activity_group); },
     .apply = activity_apply},
    {.key = "system_meters",
     .page = Pref_Page::Splits,
     .group = "Each split",
     .title = "Computer load",
     .description =
         "Shows CPU, memory, GPU and disk I/O in the focused split's status line; a click shows the busiest programs.",
     .kind = Desc_Kind::On_Off,
     .default_ = "on",
     .get = [](const Settings_Ctx& s) { return on_off(s.vars.system_meters); },
     .set = [](Settings_Ctx& s, std::string_view t) { return set_flag(t, &s.vars.system_meters); },
     .apply = redraw},
    {.key = "meters_colour",
     .page = Pref_Page::Splits,
     .group = "Each split",
     .title = "Colour the load",
     .description =
         "Shows the CPU, memory, GPU and I/O numbers in green, amber or red by how busy they are.",
     .kind = Desc_Kind::On_Off,
     .default_ = "on",
     .get = [](const Settings_Ctx& s) { return on_off(s.vars.meters_colour); },
     .set = [](Settings_Ctx& s, std::string_view t) { return set_flag(t, &s.vars.meters_colour); },
     .apply = redraw},
    {.key = "meters_io",
     .page = Pref_Page::Splits,
     .group = "Each split",
     .title = "Disk I/O",
     .description =
         "Adds the disks' reads and writes a second beside the load; its bar and colour show how busy the disks are.",
     .kind = Desc_Kind::On_Off,
     .default_ = "on",
     .get = [](const Settings_Ctx& s) { return on_off(s.vars.meters_io); },
     .set = [](Settings_Ctx& s, std::string_view t) { return set_flag(t, &s.vars.meters_io); },
     .apply = redraw},
    {.key = "timestamps",
     .page = Pref_Page::Splits,
     .group = "Each split",
     .title = "Timestamps",
     .description =
         "Shows when each line came, in a narrow column at the left. Nothing is added to what the program prints or reads.",
     .kind = Desc_Kind::Choice,
     .choices = timestamps_values,
     .labels = timestamps_labels,
     .default_ = "off",
     .get = [](const Settings_Ctx& s) { return index_value(timestamps_values, s.vars.timestamps); },
     .set = [](Settings_Ctx& s,
               std::string_view t) { return set_index(t, timestamps_values, &s.vars.timestamps); },
     .apply = redraw},
    {.key = "command_marks",
     .page = Pref_Page::Splits,
     .group = "Each split",
     .title = "Command marks",
     .description = "Shows each command's exit status and how long it took beside its prompt.",
     .kind = Desc_Kind::On_Off,
     .default_ = "on",
     .get = [](const Settings_Ctx& s) { return on_off(s.vars.command_marks); },
     .set = [](Settings_Ctx& s, std::string_view t) { return set_flag(t, &s.vars.command_marks); },
     .apply = redraw},
    {.key = "multi_click_select",
     .page = Pref_Page::Mouse,
     .group = "Selection",
     .title = "Double and triple clicks select",
     .description =
         "While a program takes the mouse, a double click selects the word or path and a triple click the whole line, as in the shell. Shift+click always selects.",
     .kind = Desc_Kind::Choice,
     .choices = multi_click_select_values,
     .labels = multi_click_select_labels,
     .default_ = "main",
     .get =
         [](const Settings_Ctx& s) {
             return index_value(multi_click_select_values, s.vars.multi_click_select);
         },
     .set =
         [](Settings_Ctx& s, std::string_view t) {
             return set_index(t, multi_click_select_values, &s.vars.multi_click_select);
         }},
    {.key = "drag_selects",
     .page = Pref_Page::Mouse,
     .group = "Selection",
     .title = "Dragging always selects",
     .description =
         "A drag selects text even while a program takes the mouse (vim, htop, tmux); a click still goes to the program. When off, the program gets drags too, and Shift+drag selects.",
     .kind = Desc_Kind::On_Off,
     .default_ = "on",
     .get = [](const Settings_Ctx& s) { return on_off(s.vars.drag_selects); },
     .set = [](Settings_Ctx& s, std::string_view t) { return set_flag(t, &s.vars.drag_selects); }},
    {.key = "open_files_in",
     .page = Pref_Page::Mouse,
     .group = "Links",
     .title = "Open files in",
     .description = "Where a path or a compiler's file and line opens when you Ctrl+click it.",
     .kind = Desc_Kind::Choice,
     .choices = open_files_in_values,
     .labels = open_files_in_labels,
     .default_ = "auto",
     .get =
         [](const Settings_Ctx& s) {
             return index_value(open_files_in_values, s.vars.open_files_in);
         },
     .set =
         [](Settings_Ctx& s, std::string_view t) {
             return set_index(t, open_files_in_values, &s.vars.open_files_in);
         },
     .dropdown = true},
    {.key = "split_outline",
     .page = Pref_Page::Splits,
     .group = "Split borders",
     .title = "Split outline",
     .description = "Draws a line around each split so they are easy to tell apart.",
     .kind = Desc_Kind::Choice,
     .choices = split_outline_values,
     .labels = split_outline_labels,
     .default_ = "off",
     .get =
         [](const Settings_Ctx& s) {
             return index_value(split_outline_values, s.vars.split_outline);
         },
     .set =
         [](Settings_Ctx& s, std::string_view t) {
             return set_index(t, split_outline_values, &s.vars.split_outline);
         },
     .apply = layout_refresh},
    {.key = "split_focus_ring",
     .page = Pref_Page::Splits,
     .group = "Split borders",
     .title = "Stronger focus ring",
     .description = "Draws a stronger ring around the split that has the keyboard focus.",
     .kind = Desc_Kind::On_Off,
     .default_ = "off",
     .get = [](const Settings_Ctx& s) { return on_off(s.vars.split_focus_ring); },
     .set = [](Settings_Ctx& s,
               std::string_view t) { return set_flag(t, &s.vars.split_focus_ring); },
     .apply = layout_refresh},
    {.key = "tab_strip",
     .page = Pref_Page::Splits,
     .group = "Tabs",
     .title = "Show the tab strip",
     .description = "Automatic shows the strip when there are two or more tabs.",
     .kind = Desc_Kind::Choice,
     .choices = tab_strip_values,
     .labels = tab_strip_labels,
     .default_ = "automatic",
     .get = [](const Settings_Ctx& s) { return index_value(tab_strip_values, s.vars.tab_strip); },
     .set = [](Settings_Ctx& s,
               std::string_view t) { return set_index(t, tab_strip_values, &s.vars.tab_strip); },
     .apply = redraw},
    {.key = "tab_double_click",
     .page = Pref_Page::Splits,
     .group = "Tabs",
     .title = "Double-click on the empty strip",
     .description = "Automatic opens a tab, or maximises when the title bar is off.",
     .kind = Desc_Kind::Choice,
     .choices = tab_double_click_values,
     .labels = tab_double_click_labels,
     .default_ = "automatic",
     .get =
         [](const Settings_Ctx& s) {
             return index_value(tab_double_click_values, s.vars.tab_double_click);
         },
     .set =
         [](Settings_Ctx& s, std::string_view t) {
             return set_index(t, tab_double_click_values, &s.vars.tab_double_click);
         }},
    {.key = "shell",
     .page = Pref_Page::Shells,
     .group = "New splits",
     .title = "Shell",
     .description = "New splits start with it. Running splits keep theirs; choosing one here "
                    "opens a window with it, in this split's folder.",
     .kind = Desc_Kind::Choice,
     .default_ = "",
     .get = [](const Settings_Ctx& s) { return s.vars.shell; },
     .set = shell_set,
     .apply = shell_apply,
     .choices_of = shell_choices},
    {.key = "coach",
     .page = Pref_Page::AI,
     .group = "Coach",
     .title = "Agent coach",
     .description =
         "Shows how full an agent's context is. The reminder and the compact request are the first two triggers in the list.",
     .kind = Desc_Kind::On_Off,
     .default_ = "on",
     .get = [](const Settings_Ctx& s) { return on_off(s.vars.coach); },
     .set = [](Settings_Ctx& s, std::string_view t) { return set_flag(t, &s.vars.coach); }},
    {.key = "triggers_paused",
     .page = Pref_Page::AI,
     .group = "Coach",
     .title = "Pause all triggers",
     .description = "While paused, no trigger fires. The rules stay in the list.",
     .kind = Desc_Kind::On_Off,
     .default_ = "off",
     .get = [](const Settings_Ctx& s) { return on_off(s.vars.triggers_paused); },
     .set = [](Settings_Ctx& s,
               std::string_view t) { return set_flag(t, &s.vars.triggers_paused); },
     .shown = never_shown},
    {.key = "ssh_marks",
     .page = Pref_Page::Shells,
     .group = "SSH",
     .title = "Prompt marks over ssh",
     .description =
         "Adds KivoTerm's prompt marks to a remote bash or zsh for that session only, so jumping between commands, the folder and links work there too.",
     .kind = Desc_Kind::Choice,
     .choices = ssh_marks_values,
     .labels = ssh_marks_labels,
     .default_ = "ask",
     .get = [](const Settings_Ctx& s) { return index_value(ssh_marks_values, s.vars.ssh_marks); },
     .set = [](Settings_Ctx& s,
               std::string_view t) { return set_index(t, ssh_marks_values, &s.vars.ssh_marks); }},
    {.key = "prompt",
     .page = Pref_Page::Shells,
     .group = "Prompt",
     .title = "Prompt",
     .description =
         "For bash: shows the user, the folder, the git branch, a failed command's status, a long command's time, jobs and the Python environment, each only when there is something to say.",
     .kind = Desc_Kind::Choice,
     .choices = prompt_values,
     .labels = prompt_labels,
     .default_ = "informative",
     .get = [](const Settings_Ctx& s) { return index_value(prompt_values, s.vars.prompt); },
     .set = [](Settings_Ctx& s,
               std::string_view t) { return set_index(t, prompt_values, &s.vars.prompt); },
     .apply = [](Settings_Ctx& s) { call(s, s.host.prompt_files_write); }},
    {.key = "editing_style",
     .page = Pref_Page::Keyboard,
     .group = "Keys",
     .title = "Editing style",
     .description = "Vim or Emacs keys at the prompt and when scrolling with the keyboard, set "
                    "together. Custom means the two are set on their own.",
     .kind = Desc_Kind::Choice,
     .choices = editing_styles,
     .labels = editing_style_labels,
     .default_ = "custom",
     .get = editing_style_get,
     .set = editing_style_set,
     .apply = shell_ini_keys,
     .saved = [](const Settings_Ctx& s) { return std::string("custom"); }},
    {.key = "prompt_keys",
     .page = Pref_Page::Shells,
     .group = "Typing at the prompt",
     .title = "Keys at the prompt",
     .description = "How kivosh edits the line you type, from the next prompt. Your own means "
                    "~/.inputrc or set -o decides.",
     .kind = Desc_Kind::Choice,
     .choices = prompt_keys_values,
     .labels = prompt_keys_labels,
     .default_ = "own",
     .get = prompt_keys_get,
     .set = [](Settings_Ctx& s,
               std::string_view t) { return set_held(t, prompt_keys_values, &s.vars.prompt_keys); },
     .apply = shell_ini_keys},
    {.key = "tmux_keys",
     .page = Pref_Page::Keyboard,
     .group = "Keys",
     .title = "tmux keys",
     .description = "Ctrl+B followed by a key works as it does in tmux.",
     .kind = Desc_Kind::On_Off,
     .default_ = "off",
     .get = [](const Settings_Ctx& s) { return on_off(s.vars.tmux_keys); },
     .set = [](Settings_Ctx& s, std::string_view t) { return set_flag(t, &s.vars.tmux_keys); },
     .apply = [](Settings_Ctx& s) { call(s, s.host.tmux_keys_apply); }},
    {.key = "right_alt",
     .page = Pref_Page::Keyboard,
     .group = "Keys",
     .title = "Right Alt",
     .description = "Right Alt types the special letters of the keyboard layout, or acts as Meta "
                    "for programs.",
     .kind = Desc_Kind::Choice,
     .choices = right_alt_values,
     .labels = right_alt_labels,
     .default_ = "altgr",
     .get =
         [](const Settings_Ctx& s) {
             return std::string(s.vars.right_alt_altgr ? "altgr" : "meta");
         },
     .set =
         [](Settings_Ctx& s, std::string_view t) {
             return set_two(t, right_alt_values, &s.vars.right_alt_altgr);
         },
     .apply = [](Settings_Ctx&) {}},
    {.key = "planetarium",
     .page = Pref_Page::Effects,
     .group = "Behind the splits",
     .title = "Planetarium",
     .description = "A view across every window and monitor, behind the splits. The planetarium "
                    "shows the solar system as it is now.",
     .kind = Desc_Kind::On_Off,
     .default_ = "off",
     .get = scene_get<Scene::Planetarium>,
     .set = scene_set<Scene::Planetarium>,
     .apply = scene_apply},
    {.key = "deep_sea",
     .page = Pref_Page::Effects,
     .group = "Behind the splits",
     .title = "Deep sea",
     .description = "A dark sea floor across every window and monitor, behind the splits, where "
                    "strange creatures drift past and glow now and then.",
     .kind = Desc_Kind::On_Off,
     .default_ = "off",
     .get = scene_get<Scene::Deep_Sea>,
     .set = scene_set<Scene::Deep_Sea>,
     .apply = scene_apply},
    {.key = "black_hole",
     .page = Pref_Page::Effects,
     .group = "Behind the splits",
     .title = "Black hole",
     .description = "A black hole across every window and monitor, behind the splits: its "
                    "glowing disk bent over and under it, a small world in front for scale.",
     .kind = Desc_Kind::On_Off,
     .default_ = "off",
     .get = scene_get<Scene::Black_Hole>,
     .set = scene_set<Scene::Black_Hole>,
     .apply = scene_apply},
    {.key = "black_hole_veil",
     .page = Pref_Page::Effects,
     .group = "Behind the splits",
     .title = "Text ground",
     .description =
         "How solid each split's ground is over the black hole. Space is black round it, so a thin ground keeps text easy to read.",
     .kind = Desc_Kind::Number,
     .min = 0,
     .max = 95,
     .step = 5,
     .unit = "%",
     .default_ = "45",
     .get = [](const Settings_Ctx& s) { return whole_text(s.vars.black_hole_veil); },
     .set = [](Settings_Ctx& s,
               std::string_view t) { return set_whole(t, 0, 95, &s.vars.black_hole_veil); },
     .apply = redraw,
     .shown = scene_is<Scene::Black_Hole>},
    {.key = "black_hole_darkness",
     .page = Pref_Page::Effects,
     .group = "Behind the splits",
     .title = "Darkness",
     .description = "How dark and menacing the scene is.",
     .kind = Desc_Kind::Number,
     .min = 0,
     .max = 80,
     .step = 5,
     .unit = "%",
     .default_ = "0",
     .get = [](const Settings_Ctx& s) { return whole_text(s.vars.black_hole_darkness); },
     .set = [](Settings_Ctx& s,
               std::string_view t) { return set_whole(t, 0, 80, &s.vars.black_hole_darkness); },
     .apply = redraw,
     .shown = scene_is<Scene::Black_Hole>},
    {.key = "black_hole_planet",
     .page = Pref_Page::Effects,
     .group = "Behind the splits",
     .title = "Planet",
     .description = "A small world between you and the black hole, for a sense of its size.",
     .kind = Desc_Kind::On_Off,
     .default_ = "on",
     .get = [](const Settings_Ctx& s) { return on_off(s.vars.black_hole_planet); },
     .set = [](Settings_Ctx& s,
               std::string_view t) { return set_flag(t, &s.vars.black_hole_planet); },
     .apply = redraw,
     .shown = scene_is<Scene::Black_Hole>},
    {.key = "black_hole_galaxy",
     .page = Pref_Page::Effects,
     .group = "Behind the splits",
     .title = "Galaxy",
     .description =
         "A great spiral galaxy in the dark beside it, which the black hole bends into a second image.",
     .kind = Desc_Kind::On_Off,
     .default_ = "on",
     .get = [](const Settings_Ctx& s) { return on_off(s.vars.black_hole_galaxy); },
     .set = [](Settings_Ctx& s,
               std::string_view t) { return set_flag(t, &s.vars.black_hole_galaxy); },
     .apply = redraw,
     .shown = scene_is<Scene::Black_Hole>},
    {.key = "deep_sea_darkness",
     .page = Pref_Page::Effects,
     .group = "Behind the splits",
     .title = "Darkness",
     .description = "How dark the water is, from a dim dusk to nearly black.",
     .kind = Desc_Kind::Number,
     .min = 0,
     .max = 100,
     .step = 5,
     .unit = "%",
     .default_ = "75",
     .get = [](const Settings_Ctx& s) { return whole_text(s.vars.deep_sea_darkness); },
     .set = [](Settings_Ctx& s,
               std::string_view t) { return set_whole(t, 0, 100, &s.vars.deep_sea_darkness); },
     .apply = redraw,
     .shown = scene_is<Scene::Deep_Sea>},
    {.key = "deep_sea_veil",
     .page = Pref_Page::Effects,
     .group = "Behind the splits",
     .title = "Text ground",
     .description =
         "How solid each split's ground is over the deep sea. The sea is dark itself, so a thin ground keeps text easy to read.",
     .kind = Desc_Kind::Number,
     .min = 0,
     .max = 95,
     .step = 5,
     .unit = "%",
     .default_ = "35",
     .get = [](const Settings_Ctx& s) { return whole_text(s.vars.deep_sea_veil); },
     .set = [](Settings_Ctx& s,
               std::string_view t) { return set_whole(t, 0, 95, &s.vars.deep_sea_veil); },
     .apply = redraw,
     .shown = scene_is<Scene::Deep_Sea>},
    {.key = "deep_sea_lamps",
     .page = Pref_Page::Effects,
     .group = "Behind the splits",
     .title = "Lamps",
     .description =
         "The submersible's lamps reaching into the dark ahead. Their strength still rises and falls with the water's moods.",
     .kind = Desc_Kind::Choice,
     .choices = deep_sea_lamps_values,
     .labels = deep_sea_lamps_labels,
     .default_ = "on",
     .get =
         [](const Settings_Ctx& s) {
             return index_value(deep_sea_lamps_values, s.vars.deep_sea_lamps);
         },
     .set =
         [](Settings_Ctx& s, std::string_view t) {
             return set_index(t, deep_sea_lamps_values, &s.vars.deep_sea_lamps);
         },
     .apply = redraw,
     .shown = scene_is<Scene::Deep_Sea>},
    {.key = "deep_sea_porthole",
     .page = Pref_Page::Effects,
     .group = "Behind the splits",
     .title = "Porthole",
     .description =
         "Look out through a submersible's window: a round porthole, or a wide one filling the window.",
     .kind = Desc_Kind::Choice,
     .choices = deep_sea_porthole_values,
     .labels = deep_sea_porthole_labels,
     .default_ = "none",
     .get =
         [](const Settings_Ctx& s) {
             return index_value(deep_sea_porthole_values, s.vars.deep_sea_porthole);
         },
     .set =
         [](Settings_Ctx& s, std::string_view t) {
             return set_index(t, deep_sea_porthole_values, &s.vars.deep_sea_porthole);
         },
     .apply = redraw,
     .shown = scene_is<Scene::Deep_Sea>},
    {.key = "deep_sea_travel",
     .page = Pref_Page::Effects,
     .group = "Behind the splits",
     .title = "Travel",
     .description =
         "Explore the sea floor slowly or a little faster, or hover in one place while the life goes by.",
     .kind = Desc_Kind::Choice,
     .choices = deep_sea_travel_values,
     .labels = deep_sea_travel_labels,
     .default_ = "slow",
     .get =
         [](const Settings_Ctx& s) {
             return index_value(deep_sea_travel_values, s.vars.deep_sea_travel);
         },
     .set =
         [](Settings_Ctx& s, std::string_view t) {
             return set_index(t, deep_sea_travel_values, &s.vars.deep_sea_travel);
         },
     .apply =
         [](Settings_Ctx& s) {
             static constexpr float speeds[] = {0, 0.3f, 0.7f};
             if (s.host.deep_sea_travel && s.vars.scene == Scene::Deep_Sea)
                 s.host.deep_sea_travel(s, speeds[s.vars.deep_sea_travel % 3]);
             redraw(s);
         },
     .shown = scene_is<Scene::Deep_Sea>},
    {.key = "scene_style",
     .page = Pref_Page::Effects,
     .group = "Behind the splits",
     .title = "Look",
     .description =
         "Realistic: every planet at its true size, as a spacecraft would see them. Illustrated: larger planets that share the view, under a warm, glowing Milky Way.",
     .kind = Desc_Kind::Choice,
     .choices = scene_style_values,
     .labels = scene_style_labels,
     .default_ = "realistic",
     .get =
         [](const Settings_Ctx& s) { return index_value(scene_style_values, s.vars.scene_style); },
     .set =
         [](Settings_Ctx& s, std::string_view t) {
             return set_index(t, scene_style_values, &s.vars.scene_style);
         },
     .apply = camera_apply,
     .shown = scene_is<Scene::Planetarium>},
    {.key = "scene_camera",
     .page = Pref_Page::Effects,
     .group = "Behind the splits",
     .title = "Camera",
     .description = "Where the camera goes: cruising round the sun, flying past the planets, "
                    "circling the inner or outer planets, touring each one, drifting high over "
                    "the whole system, riding with the Earth or a comet, flying close to the "
                    "sun, or staying with one planet.",
     .kind = Desc_Kind::Choice,
     .choices = cameras,
     .labels = camera_labels,
     .default_ = "cruise",
     .get = [](const Settings_Ctx& s) { return index_value(cameras, s.vars.scene_camera); },
     .set = [](Settings_Ctx& s,
               std::string_view t) { return set_index(t, cameras, &s.vars.scene_camera); },
     .apply =
         [](Settings_Ctx& s) {
             call(s, s.host.scene_view_changed);
             redraw(s);
         },
     .dropdown = true,
     .shown = scene_is<Scene::Planetarium>,
     .sections = camera_sections},
    {.key = "scene_time",
     .page = Pref_Page::Effects,
     .group = "Behind the splits",
     .title = "Time",
     .description =
         "The planets as they are now, or time sped up so you can watch them move and turn.",
     .kind = Desc_Kind::Choice,
     .choices = scene_time_values,
     .labels = scene_time_labels,
     .default_ = "now",
     .get = [](const Settings_Ctx& s) { return index_value(scene_time_values, s.vars.scene_time); },
     .set = [](Settings_Ctx& s,
               std::string_view t) { return set_index(t, scene_time_values, &s.vars.scene_time); },
     .apply = redraw,
     .shown = scene_is<Scene::Planetarium>},
    {.key = "scene_veil",
     .page = Pref_Page::Effects,
     .group = "Behind the splits",
     .title = "Text ground",
     .description =
         "How solid each split's ground is over the scene, so its text stays easy to read.",
     .kind = Desc_Kind::Number,
     .min = 30,
     .max = 95,
     .step = 5,
     .unit = "%",
     .default_ = "75",
     .get = [](const Settings_Ctx& s) { return whole_text(s.vars.scene_veil); },
     .set = [](Settings_Ctx& s,
               std::string_view t) { return set_whole(t, 30, 95, &s.vars.scene_veil); },
     .apply = scene_apply,
     .shown = scene_is<Scene::Planetarium>},
    {.key = "scene_exposure",
     .page = Pref_Page::Effects,
     .group = "Behind the splits",
     .title = "Exposure",
     .description = "How bright the scene looks, as the camera takes it.",
     .kind = Desc_Kind::Number,
     .min = 25,
     .max = 300,
     .step = 5,
     .unit = "%",
     .default_ = "100",
     .get = [](const Settings_Ctx& s) { return whole_text(s.vars.scene_exposure); },
     .set = [](Settings_Ctx& s,
               std::string_view t) { return set_whole(t, 25, 300, &s.vars.scene_exposure); },
     .apply = redraw,
     .shown = any_scene},
    {.key = "scene_flare",
     .page = Pref_Page::Effects,
     .group = "Behind the splits",
     .title = "Lens flare",
     .description = "The sun's long streak and glare across the view, as a camera sees it.",
     .kind = Desc_Kind::On_Off,
     .default_ = "on",
     .get = [](const Settings_Ctx& s) { return on_off(s.vars.scene_flare); },
     .set = [](Settings_Ctx& s, std::string_view t) { return set_flag(t, &s.vars.scene_flare); },
     .apply = redraw,
     .shown = scene_is<Scene::Planetarium>},
    {.key = "scene_comets",
     .page = Pref_Page::Effects,
     .group = "Behind the splits",
     .title = "Comets",
     .description =
         "Real comets where they are now, with their glowing heads and long tails pointing away from the sun.",
     .kind = Desc_Kind::On_Off,
     .default_ = "on",
     .get = [](const Settings_Ctx& s) { return on_off(s.vars.scene_comets); },
     .set = [](Settings_Ctx& s, std::string_view t) { return set_flag(t, &s.vars.scene_comets); },
     .apply = redraw,
     .shown = scene_is<Scene::Planetarium>},
    {.key = "scene_instruments",
     .page = Pref_Page::Effects,
     .group = "Behind the splits",
     .title = "Instruments",
     .description =
         "Draws the orbits, the planets' names and distances, a reticle on the planet in focus and a readout over the scene.",
     .kind = Desc_Kind::On_Off,
     .default_ = "on",
     .get = [](const Settings_Ctx& s) { return on_off(s.vars.scene_instruments); },
     .set = [](Settings_Ctx& s,
               std::string_view t) { return set_flag(t, &s.vars.scene_instruments); },
     .apply = redraw,
     .shown = scene_is<Scene::Planetarium>},
    {.key = "scene_stay",
     .page = Pref_Page::Effects,
     .group = "Behind the splits",
     .title = "Time at each planet",
     .description = "How long the camera stays at a planet before it travels on.",
     .kind = Desc_Kind::Number,
     .min = 30,
     .max = 900,
     .step = 30,
     .unit = "s",
     .default_ = "150",
     .get = [](const Settings_Ctx& s) { return whole_text(s.vars.scene_stay); },
     .set = [](Settings_Ctx& s,
               std::string_view t) { return set_whole(t, 30, 900, &s.vars.scene_stay); },
     .apply = redraw,
     .shown = scene_is<Scene::Planetarium>},
    {.key = "waiting_effect",
     .page = Pref_Page::Effects,
     .group = "While a split works",
     .title = "Effect",
     .description = "What a working split shows round its frame. None shows only the status "
                    "line's Working.",
     .kind = Desc_Kind::Choice,
     .choices = waiting_choices,
     .labels = waiting_labels,
     .default_ = "auto",
     .get =
         [](const Settings_Ctx& s) {
             return index_value(waiting_style_names, s.vars.waiting_effect);
         },
     .set =
         [](Settings_Ctx& s, std::string_view t) {
             return set_index(t, waiting_style_names, &s.vars.waiting_effect);
         },
     .apply = effect_uniforms_push,
     .dropdown = true,
     .sections = waiting_sections},
    {.key = "sweep_strength",
     .page = Pref_Page::Effects,
     .group = "While a split works",
     .title = "Strength",
     .description = "How bright the band of light is.",
     .kind = Desc_Kind::Choice,
     .choices = sweep_strength_values,
     .labels = sweep_strength_labels,
     .default_ = "soft",
     .get =
         [](const Settings_Ctx& s) {
             return index_value(sweep_strength_values, s.vars.sweep_strength);
         },
     .set =
         [](Settings_Ctx& s, std::string_view t) {
             return set_index(t, sweep_strength_values, &s.vars.sweep_strength);
         },
     .apply = effect_uniforms_push,
     .shown = shown_style<Waiting_Style::Sweep>},
    {.key = "sweep_round",
     .page = Pref_Page::Effects,
     .group = "While a split works",
     .title = "Speed",
     .description = "Seconds for one round of the frame, at the same speed all the way round.",
     .kind = Desc_Kind::Number,
     .min = 1.5,
     .max = 8,
     .step = 0.5,
     .unit = "s",
     .default_ = "3",
     .get = [](const Settings_Ctx& s) { return base::str_printf("%g", s.vars.sweep_round); },
     .set = [](Settings_Ctx& s,
               std::string_view t) { return set_fraction(t, 1.5, 8, &s.vars.sweep_round); },
     .apply = effect_uniforms_push,
     .shown = shown_style<Waiting_Style::Sweep>},
    {.key = "sweep_tail",
     .page = Pref_Page::Effects,
     .group = "While a split works",
     .title = "Tail",
     .description = "How much of the frame the light covers.",
     .kind = Desc_Kind::Number,
     .min = 10,
     .max = 50,
     .step = 1,
     .unit = "%",
     .default_ = "26",
     .get = [](const Settings_Ctx& s) { return whole_text(s.vars.sweep_tail); },
     .set = [](Settings_Ctx& s,
               std::string_view t) { return set_whole(t, 10, 50, &s.vars.sweep_tail); },
     .apply = effect_uniforms_push,
     .shown = shown_style<Waiting_Style::Sweep>},
    {.key = "sweep_glow",
     .page = Pref_Page::Effects,
     .group = "While a split works",
     .title = "Glow",
     .description = "How far the light's glow reaches.",
     .kind = Desc_Kind::Number,
     .min = 0,
     .max = 12,
     .step = 1,
     .unit = "px",
     .default_ = "6",
     .get = [](const Settings_Ctx& s) { return whole_text(s.vars.sweep_glow); },
     .set = [](Settings_Ctx& s,
               std::string_view t) { return set_whole(t, 0, 12, &s.vars.sweep_glow); },
     .apply = effect_uniforms_push,
     .shown = shown_style<Waiting_Style::Sweep>},
    {.key = "sweep_colour",
     .page = Pref_Page::Effects,
     .group = "While a split works",
     .title = "Colour",
     .description = "The theme's accent, or a warm or cool light.",
     .kind = Desc_Kind::Choice,
     .choices = sweep_colour_values,
     .labels = sweep_colour_labels,
     .default_ = "accent",
     .get =
         [](const Settings_Ctx& s) {
             return index_value(sweep_colour_values, s.vars.sweep_colour);
         },
     .set =
         [](Settings_Ctx& s, std::string_view t) {
             return set_index(t, sweep_colour_values, &s.vars.sweep_colour);
         },
     .apply = effect_uniforms_push,
     .shown = shown_style<Waiting_Style::Sweep>},
    {.key = "aurora_strength",
     .page = Pref_Page::Effects,
     .group = "While a split works",
     .title = "Strength",
     .description = "How bright the curtains are.",
     .kind = Desc_Kind::Number,
     .min = 2,
     .max = 7,
     .step = 1,
     .unit = "%",
     .default_ = "6",
     .get = [](const Settings_Ctx& s) { return whole_text(s.vars.aurora_strength); },
     .set = [](Settings_Ctx& s,
               std::string_view t) { return set_whole(t, 2, 7, &s.vars.aurora_strength); },
     .apply = effect_uniforms_push,
     .shown = shown_style<Waiting_Style::Aurora>},
    {.key = "aurora_height",
     .page = Pref_Page::Effects,
     .group = "While a split works",
     .title = "Height",
     .description = "How far down the split the curtains reach.",
     .kind = Desc_Kind::Number,
     .min = 15,
     .max = 60,
     .step = 1,
     .unit = "%",
     .default_ = "33",
     .get = [](const Settings_Ctx& s) { return whole_text(s.vars.aurora_height); },
     .set = [](Settings_Ctx& s,
               std::string_view t) { return set_whole(t, 15, 60, &s.vars.aurora_height); },
     .apply = effect_uniforms_push,
     .shown = shown_style<Waiting_Style::Aurora>},
    {.key = "aurora_period",
     .page = Pref_Page::Effects,
     .group = "While a split works",
     .title = "Sway",
     .description = "Seconds for one slow sway of the curtains.",
     .kind = Desc_Kind::Number,
     .min = 3,
     .max = 50,
     .step = 1,
     .unit = "s",
     .default_ = "16",
     .get = [](const Settings_Ctx& s) { return whole_text(s.vars.aurora_period); },
     .set = [](Settings_Ctx& s,
               std::string_view t) { return set_whole(t, 3, 50, &s.vars.aurora_period); },
     .apply = effect_uniforms_push,
     .shown = shown_style<Waiting_Style::Aurora>},
    {.key = "waiting_strength",
     .page = Pref_Page::Effects,
     .group = "While a split works",
     .title = "Strength",
     .description = "How bright the effect is.",
     .kind = Desc_Kind::Number,
     .min = 20,
     .max = 150,
     .step = 5,
     .unit = "%",
     .default_ = "100",
     .get = [](const Settings_Ctx& s) { return whole_text(s.vars.waiting_strength); },
     .set = [](Settings_Ctx& s,
               std::string_view t) { return set_whole(t, 20, 150, &s.vars.waiting_strength); },
     .apply = redraw,
     .shown = shown_waiting},
    {.key = "waiting_speed",
     .page = Pref_Page::Effects,
     .group = "While a split works",
     .title = "Speed",
     .description = "How fast it moves.",
     .kind = Desc_Kind::Number,
     .min = 25,
     .max = 300,
     .step = 5,
     .unit = "%",
     .default_ = "100",
     .get = [](const Settings_Ctx& s) { return whole_text(s.vars.waiting_speed); },
     .set = [](Settings_Ctx& s,
               std::string_view t) { return set_whole(t, 25, 300, &s.vars.waiting_speed); },
     .apply = redraw,
     .shown = shown_waiting},
    {.key = "lighthouse_beam",
     .page = Pref_Page::Effects,
     .group = "While a split works",
     .title = "Beam",
     .description = "How much of the edge the beam covers.",
     .kind = Desc_Kind::Number,
     .min = 5,
     .max = 60,
     .step = 1,
     .unit = "%",
     .default_ = "32",
     .get = [](const Settings_Ctx& s) { return whole_text(s.vars.lighthouse_beam); },
     .set = [](Settings_Ctx& s,
               std::string_view t) { return set_whole(t, 5, 60, &s.vars.lighthouse_beam); },
     .apply = redraw,
     .shown = shown_style<Waiting_Style::Lighthouse>},
    {.key = "lighthouse_width",
     .page = Pref_Page::Effects,
     .group = "While a split works",
     .title = "Width",
     .description = "How thick the beam is.",
     .kind = Desc_Kind::Number,
     .min = 1,
     .max = 6,
     .step = 1,
     .unit = "px",
     .default_ = "3",
     .get = [](const Settings_Ctx& s) { return whole_text(s.vars.lighthouse_width); },
     .set = [](Settings_Ctx& s,
               std::string_view t) { return set_whole(t, 1, 6, &s.vars.lighthouse_width); },
     .apply = redraw,
     .shown = shown_style<Waiting_Style::Lighthouse>},
    {.key = "breath_width",
     .page = Pref_Page::Effects,
     .group = "While a split works",
     .title = "Reach",
     .description = "How far in from the edge the glow comes.",
     .kind = Desc_Kind::Number,
     .min = 4,
     .max = 40,
     .step = 2,
     .unit = "px",
     .default_ = "16",
     .get = [](const Settings_Ctx& s) { return whole_text(s.vars.breath_width); },
     .set = [](Settings_Ctx& s,
               std::string_view t) { return set_whole(t, 4, 40, &s.vars.breath_width); },
     .apply = redraw,
     .shown = shown_style<Waiting_Style::Breath>},
    {.key = "breath_low",
     .page = Pref_Page::Effects,
     .group = "While a split works",
     .title = "Lowest",
     .description = "How much glow is left when it has breathed out.",
     .kind = Desc_Kind::Number,
     .min = 0,
     .max = 50,
     .step = 5,
     .unit = "%",
     .default_ = "10",
     .get = [](const Settings_Ctx& s) { return whole_text(s.vars.breath_low); },
     .set = [](Settings_Ctx& s,
               std::string_view t) { return set_whole(t, 0, 50, &s.vars.breath_low); },
     .apply = redraw,
     .shown = shown_style<Waiting_Style::Breath>},
    {.key = "tide_body",
     .page = Pref_Page::Effects,
     .group = "While a split works",
     .title = "Body",
     .description =
         "How long the snake is, as the time its tail takes to reach where its head was.",
     .kind = Desc_Kind::Number,
     .min = 300,
     .max = 2000,
     .step = 100,
     .unit = "ms",
     .default_ = "900",
     .get = [](const Settings_Ctx& s) { return whole_text(s.vars.tide_body); },
     .set = [](Settings_Ctx& s,
               std::string_view t) { return set_whole(t, 300, 2000, &s.vars.tide_body); },
     .apply = redraw,
     .shown = shown_style<Waiting_Style::Tide>},
    {.key = "tide_width",
     .page = Pref_Page::Effects,
     .group = "While a split works",
     .title = "Width",
     .description = "How thick the snake is at its head.",
     .kind = Desc_Kind::Number,
     .min = 1,
     .max = 8,
     .step = 1,
     .unit = "px",
     .default_ = "4",
     .get = [](const Settings_Ctx& s) { return whole_text(s.vars.tide_width); },
     .set = [](Settings_Ctx& s,
               std::string_view t) { return set_whole(t, 1, 8, &s.vars.tide_width); },
     .apply = redraw,
     .shown = shown_style<Waiting_Style::Tide>},
    {.key = "sunlight_scale",
     .page = Pref_Page::Effects,
     .group = "While a split works",
     .title = "Size",
     .description = "How large the patches of light are.",
     .kind = Desc_Kind::Number,
     .min = 50,
     .max = 250,
     .step = 10,
     .unit = "%",
     .default_ = "100",
     .get = [](const Settings_Ctx& s) { return whole_text(s.vars.sunlight_scale); },
     .set = [](Settings_Ctx& s,
               std::string_view t) { return set_whole(t, 50, 250, &s.vars.sunlight_scale); },
     .apply = redraw,
     .shown = shown_style<Waiting_Style::Sunlight>},
    {.key = "sunlight_sharp",
     .page = Pref_Page::Effects,
     .group = "While a split works",
     .title = "Sharpness",
     .description = "How thin and clear the lines of light are.",
     .kind = Desc_Kind::Number,
     .min = 50,
     .max = 200,
     .step = 10,
     .unit = "%",
     .default_ = "100",
     .get = [](const Settings_Ctx& s) { return whole_text(s.vars.sunlight_sharp); },
     .set = [](Settings_Ctx& s,
               std::string_view t) { return set_whole(t, 50, 200, &s.vars.sunlight_sharp); },
     .apply = redraw,
     .shown = shown_style<Waiting_Style::Sunlight>},
    {.key = "fireflies_count",
     .page = Pref_Page::Effects,
     .group = "While a split works",
     .title = "Count",
     .description = "How many fireflies.",
     .kind = Desc_Kind::Number,
     .min = 3,
     .max = 32,
     .step = 1,
     .default_ = "9",
     .get = [](const Settings_Ctx& s) { return whole_text(s.vars.fireflies_count); },
     .set = [](Settings_Ctx& s,
               std::string_view t) { return set_whole(t, 3, 32, &s.vars.fireflies_count); },
     .apply = redraw,
     .shown = shown_style<Waiting_Style::Fireflies>},
    {.key = "fireflies_glow",
     .page = Pref_Page::Effects,
     .group = "While a split works",
     .title = "Glow",
     .description = "How far each one's light reaches.",
     .kind = Desc_Kind::Number,
     .min = 6,
     .max = 32,
     .step = 2,
     .unit = "px",
     .default_ = "16",
     .get = [](const Settings_Ctx& s) { return whole_text(s.vars.fireflies_glow); },
     .set = [](Settings_Ctx& s,
               std::string_view t) { return set_whole(t, 6, 32, &s.vars.fireflies_glow); },
     .apply = redraw,
     .shown = shown_style<Waiting_Style::Fireflies>},
    {.key = "constellation_stars",
     .page = Pref_Page::Effects,
     .group = "While a split works",
     .title = "Stars",
     .description = "How many stars.",
     .kind = Desc_Kind::Number,
     .min = 8,
     .max = 40,
     .step = 2,
     .default_ = "24",
     .get = [](const Settings_Ctx& s) { return whole_text(s.vars.constellation_stars); },
     .set = [](Settings_Ctx& s,
               std::string_view t) { return set_whole(t, 8, 40, &s.vars.constellation_stars); },
     .apply = redraw,
     .shown = shown_style<Waiting_Style::Constellation>},
    {.key = "constellation_link",
     .page = Pref_Page::Effects,
     .group = "While a split works",
     .title = "Reach",
     .description =
         "How close two stars come before a line joins them, as a part of the split's width.",
     .kind = Desc_Kind::Number,
     .min = 5,
     .max = 35,
     .step = 1,
     .unit = "%",
     .default_ = "20",
     .get = [](const Settings_Ctx& s) { return whole_text(s.vars.constellation_link); },
     .set = [](Settings_Ctx& s,
               std::string_view t) { return set_whole(t, 5, 35, &s.vars.constellation_link); },
     .apply = redraw,
     .shown = shown_style<Waiting_Style::Constellation>},
    {.key = "ripples_every",
     .page = Pref_Page::Effects,
     .group = "While a split works",
     .title = "Every",
     .description = "The time between one ring and the next.",
     .kind = Desc_Kind::Number,
     .min = 800,
     .max = 4000,
     .step = 100,
     .unit = "ms",
     .default_ = "1300",
     .get = [](const Settings_Ctx& s) { return whole_text(s.vars.ripples_every); },
     .set = [](Settings_Ctx& s,
               std::string_view t) { return set_whole(t, 800, 4000, &s.vars.ripples_every); },
     .apply = redraw,
     .shown = shown_style<Waiting_Style::Ripples>},
    {.key = "ripples_bounces",
     .page = Pref_Page::Effects,
     .group = "While a split works",
     .title = "Bounces",
     .description = "How many times a ring comes back off the edges.",
     .kind = Desc_Kind::Number,
     .min = 0,
     .max = 4,
     .step = 1,
     .default_ = "2",
     .get = [](const Settings_Ctx& s) { return whole_text(s.vars.ripples_bounces); },
     .set = [](Settings_Ctx& s,
               std::string_view t) { return set_whole(t, 0, 4, &s.vars.ripples_bounces); },
     .apply = redraw,
     .shown = shown_style<Waiting_Style::Ripples>},
    {.key = "sparks_every",
     .page = Pref_Page::Effects,
     .group = "While a split works",
     .title = "Every",
     .description = "The time between one crackle and the next.",
     .kind = Desc_Kind::Number,
     .min = 100,
     .max = 2000,
     .step = 50,
     .unit = "ms",
     .default_ = "300",
     .get = [](const Settings_Ctx& s) { return whole_text(s.vars.sparks_every); },
     .set = [](Settings_Ctx& s,
               std::string_view t) { return set_whole(t, 100, 2000, &s.vars.sparks_every); },
     .apply = redraw,
     .shown = shown_style<Waiting_Style::Sparks>},
    {.key = "sparks_reach",
     .page = Pref_Page::Effects,
     .group = "While a split works",
     .title = "Reach",
     .description = "How far a crackle goes.",
     .kind = Desc_Kind::Number,
     .min = 30,
     .max = 300,
     .step = 10,
     .unit = "%",
     .default_ = "100",
     .get = [](const Settings_Ctx& s) { return whole_text(s.vars.sparks_reach); },
     .set = [](Settings_Ctx& s,
               std::string_view t) { return set_whole(t, 30, 300, &s.vars.sparks_reach); },
     .apply = redraw,
     .shown = shown_style<Waiting_Style::Sparks>},
    {.key = "embers_count",
     .page = Pref_Page::Effects,
     .group = "While a split works",
     .title = "Embers",
     .description = "How many embers ride the hot air.",
     .kind = Desc_Kind::Number,
     .min = 10,
     .max = 120,
     .step = 2,
     .default_ = "36",
     .get = [](const Settings_Ctx& s) { return whole_text(s.vars.embers_count); },
     .set = [](Settings_Ctx& s,
               std::string_view t) { return set_whole(t, 10, 120, &s.vars.embers_count); },
     .apply = redraw,
     .shown = shown_style<Waiting_Style::Embers>},
    {.key = "embers_height",
     .page = Pref_Page::Effects,
     .group = "While a split works",
     .title = "Fire light",
     .description = "How far up the split the fire's light reaches.",
     .kind = Desc_Kind::Number,
     .min = 10,
     .max = 50,
     .step = 2,
     .unit = "%",
     .default_ = "26",
     .get = [](const Settings_Ctx& s) { return whole_text(s.vars.embers_height); },
     .set = [](Settings_Ctx& s,
               std::string_view t) { return set_whole(t, 10, 50, &s.vars.embers_height); },
     .apply = redraw,
     .shown = shown_style<Waiting_Style::Embers>},
    {.key = "rainbow_crossing",
     .page = Pref_Page::Effects,
     .group = "While a split works",
     .title = "Crossing",
     .description = "How long the unicorn takes to cross the split.",
     .kind = Desc_Kind::Number,
     .min = 3,
     .max = 15,
     .step = 1,
     .unit = "s",
     .default_ = "6",
     .get = [](const Settings_Ctx& s) { return whole_text(s.vars.rainbow_crossing); },
     .set = [](Settings_Ctx& s,
               std::string_view t) { return set_whole(t, 3, 15, &s.vars.rainbow_crossing); },
     .apply = redraw,
     .shown = shown_style<Waiting_Style::Rainbow>},
    {.key = "rainbow_ribbon",
     .page = Pref_Page::Effects,
     .group = "While a split works",
     .title = "Ribbon",
     .description = "How wide the rainbow behind it is.",
     .kind = Desc_Kind::Number,
     .min = 50,
     .max = 250,
     .step = 10,
     .unit = "%",
     .default_ = "100",
     .get = [](const Settings_Ctx& s) { return whole_text(s.vars.rainbow_ribbon); },
     .set = [](Settings_Ctx& s,
               std::string_view t) { return set_whole(t, 50, 250, &s.vars.rainbow_ribbon); },
     .apply = redraw,
     .shown = shown_style<Waiting_Style::Rainbow>},
    {.key = "rainbow_emoji",
     .page = Pref_Page::Effects,
     .group = "While a split works",
     .title = "Emoji",
     .description = "Hearts, diamonds and stars as emoji as well as drawn ones.",
     .kind = Desc_Kind::On_Off,
     .default_ = "on",
     .get = [](const Settings_Ctx& s) { return on_off(s.vars.rainbow_emoji); },
     .set = [](Settings_Ctx& s, std::string_view t) { return set_flag(t, &s.vars.rainbow_emoji); },
     .apply = redraw,
     .shown = shown_style<Waiting_Style::Rainbow>},
    {.key = "icon_recent_folders",
     .page = Pref_Page::Privacy,
     .group = "The icon's menu",
     .title = "Recent folders on KivoTerm's icon",
     .description =
         "Right-clicking the icon in the taskbar offers the folders you use most. Off: only the commands.",
     .kind = Desc_Kind::On_Off,
     .default_ = "on",
     .get = [](const Settings_Ctx& s) { return on_off(s.vars.icon_recent_folders); },
     .set = [](Settings_Ctx& s,
               std::string_view t) { return set_flag(t, &s.vars.icon_recent_folders); },
     .apply =
         [](Settings_Ctx& s) {
             if (!test_run()) call(s, s.host.icon_menu_rebuild);
         }},
    {.key = "notify_all",
     .page = Pref_Page::Notifications,
     .group = "Notifications",
     .title = "System notifications",
     .description =
         "Notices from your system when something happens in a split you cannot see. Off: none at all.",
     .kind = Desc_Kind::On_Off,
     .default_ = "on",
     .get = [](const Settings_Ctx& s) { return on_off(s.vars.notify_all); },
     .set = [](Settings_Ctx& s, std::string_view t) { return set_flag(t, &s.vars.notify_all); },
     .apply = notices_apply},
    {.key = "notify_commands",
     .page = Pref_Page::Notifications,
     .group = "Tell me when",
     .title = "A long command ends",
     .description = "With how it ended, when its split is out of sight.",
     .kind = Desc_Kind::On_Off,
     .default_ = "on",
     .get = [](const Settings_Ctx& s) { return on_off(s.vars.notify_commands); },
     .set = [](Settings_Ctx& s,
               std::string_view t) { return set_flag(t, &s.vars.notify_commands); },
     .apply = notices_apply},
    {.key = "notify_long_secs",
     .page = Pref_Page::Notifications,
     .group = "Tell me when",
     .title = "Long means",
     .description = "How long a command has to run before its end is worth a notice.",
     .kind = Desc_Kind::Number,
     .min = 1,
     .max = 600,
     .step = 1,
     .unit = "s",
     .default_ = "10",
     .get = [](const Settings_Ctx& s) { return whole_text(s.vars.notify_long_secs); },
     .set = [](Settings_Ctx& s,
               std::string_view t) { return set_whole(t, 1, 600, &s.vars.notify_long_secs); }},
    {.key = "notify_agents",
     .page = Pref_Page::Notifications,
     .group = "Tell me when",
     .title = "An agent finishes or waits",
     .description = "An AI agent in a split you cannot see has stopped working.",
     .kind = Desc_Kind::On_Off,
     .default_ = "on",
     .get = [](const Settings_Ctx& s) { return on_off(s.vars.notify_agents); },
     .set = [](Settings_Ctx& s, std::string_view t) { return set_flag(t, &s.vars.notify_agents); },
     .apply = notices_apply},
    {.key = "notify_rules",
     .page = Pref_Page::Notifications,
     .group = "Tell me when",
     .title = "A rule tells me",
     .description = "A rule set to notify has matched.",
     .kind = Desc_Kind::On_Off,
     .default_ = "on",
     .get = [](const Settings_Ctx& s) { return on_off(s.vars.notify_rules); },
     .set = [](Settings_Ctx& s, std::string_view t) { return set_flag(t, &s.vars.notify_rules); },
     .apply = notices_apply},
    {.key = "notify_account",
     .page = Pref_Page::Notifications,
     .group = "Tell me when",
     .title = "Something happens on my account",
     .description =
         "A new computer signed in, or someone asks to be your contact. Only if you have an account.",
     .kind = Desc_Kind::On_Off,
     .default_ = "on",
     .get = [](const Settings_Ctx& s) { return on_off(s.vars.notify_account); },
     .set = [](Settings_Ctx& s, std::string_view t) { return set_flag(t, &s.vars.notify_account); },
     .apply = notices_apply},
    {.key = "beacon",
     .page = Pref_Page::Notifications,
     .group = "Beacon",
     .title = "Beacon",
     .description =
         "When something needs you, the split's edge flashes like a warning light and a lamp turns in its status line.",
     .kind = Desc_Kind::On_Off,
     .default_ = "on",
     .get = [](const Settings_Ctx& s) { return on_off(s.vars.beacon); },
     .set = [](Settings_Ctx& s, std::string_view t) { return set_flag(t, &s.vars.beacon); },
     .apply = redraw},
    {.key = "beacon_sound",
     .page = Pref_Page::Notifications,
     .group = "Beacon",
     .title = "Strobe sound",
     .description = "Plays a short strobe sound with the beacon.",
     .kind = Desc_Kind::On_Off,
     .default_ = "on",
     .get = [](const Settings_Ctx& s) { return on_off(s.vars.beacon_sound); },
     .set = [](Settings_Ctx& s, std::string_view t) { return set_flag(t, &s.vars.beacon_sound); },
     .apply = redraw},
    {.key = "beacon_volume",
     .page = Pref_Page::Notifications,
     .group = "Beacon",
     .title = "Volume",
     .description = "How loud the strobe sound is.",
     .kind = Desc_Kind::Number,
     .min = 0,
     .max = 100,
     .step = 10,
     .unit = "%",
     .default_ = "50",
     .get = [](const Settings_Ctx& s) { return whole_text(s.vars.beacon_volume); },
     .set = [](Settings_Ctx& s,
               std::string_view t) { return set_whole(t, 0, 100, &s.vars.beacon_volume); },
     .apply = redraw},
    {.key = "notify_alarms",
     .page = Pref_Page::Notifications,
     .group = "Tell me when",
     .title = "An alarm goes off",
     .description = "An alarm on a split you cannot see.",
     .kind = Desc_Kind::On_Off,
     .default_ = "on",
     .get = [](const Settings_Ctx& s) { return on_off(s.vars.notify_alarms); },
     .set = [](Settings_Ctx& s, std::string_view t) { return set_flag(t, &s.vars.notify_alarms); },
     .apply = notices_apply},
    {.key = "waiting_always",
     .page = Pref_Page::Effects,
     .group = "While a split works",
     .title = "Always on",
     .description =
         "Keep the effect on for as long as the split works, not only when the work begins.",
     .kind = Desc_Kind::On_Off,
     .default_ = "off",
     .get = [](const Settings_Ctx& s) { return on_off(s.vars.waiting_always); },
     .set = [](Settings_Ctx& s, std::string_view t) { return set_flag(t, &s.vars.waiting_always); },
     .apply = redraw,
     .shown = shown_waiting_always},
    {.key = "waiting_long_command",
     .page = Pref_Page::Effects,
     .group = "While a split works",
     .title = "A long command counts as working",
     .description = "Also light the frame while a command runs longer than 2 seconds.",
     .kind = Desc_Kind::On_Off,
     .default_ = "off",
     .get = [](const Settings_Ctx& s) { return on_off(s.vars.waiting_long_command); },
     .set = [](Settings_Ctx& s,
               std::string_view t) { return set_flag(t, &s.vars.waiting_long_command); }},
    {.key = "split_dim",
     .page = Pref_Page::Effects,
     .group = "Splits",
     .title = "Dim the other splits",
     .description = "Splits without the keyboard fade back a little.",
     .kind = Desc_Kind::On_Off,
     .default_ = "off",
     .get = [](const Settings_Ctx& s) { return on_off(s.vars.split_dim); },
     .set = [](Settings_Ctx& s, std::string_view t) { return set_flag(t, &s.vars.split_dim); },
     .apply = effect_uniforms_push},
    {.key = "split_dim_amount",
     .page = Pref_Page::Effects,
     .group = "Splits",
     .title = "Amount",
     .description = "How far they fade back.",
     .kind = Desc_Kind::Number,
     .min = 5,
     .max = 30,
     .step = 1,
     .unit = "%",
     .default_ = "12",
     .get = [](const Settings_Ctx& s) { return whole_text(s.vars.split_dim_amount); },
     .set = [](Settings_Ctx& s,
               std::string_view t) { return set_whole(t, 5, 30, &s.vars.split_dim_amount); },
     .apply = effect_uniforms_push},
    {.key = "scrollback_tint",
     .page = Pref_Page::Effects,
     .group = "Errors and warnings",
     .title = "Tint error and warning lines",
     .description =
         "A faint band behind them, in the theme's red and yellow. Applies to lines that arrive after it is on.",
     .kind = Desc_Kind::On_Off,
     .default_ = "on",
     .get = [](const Settings_Ctx& s) { return on_off(s.vars.scrollback_tint); },
     .set = [](Settings_Ctx& s,
               std::string_view t) { return set_flag(t, &s.vars.scrollback_tint); },
     .apply = effect_uniforms_push},
    {.key = "tint_warnings",
     .page = Pref_Page::Effects,
     .group = "Errors and warnings",
     .title = "Tint warnings too",
     .description = "Off: only errors get a band.",
     .kind = Desc_Kind::On_Off,
     .default_ = "on",
     .get = [](const Settings_Ctx& s) { return on_off(s.vars.tint_warnings); },
     .set = [](Settings_Ctx& s, std::string_view t) { return set_flag(t, &s.vars.tint_warnings); },
     .apply = redraw},
    {.key = "tint_fade_in",
     .page = Pref_Page::Effects,
     .group = "Errors and warnings",
     .title = "Fade in",
     .description = "How quickly a new band appears.",
     .kind = Desc_Kind::Number,
     .min = 0,
     .max = 1,
     .step = 0.05,
     .unit = "s",
     .default_ = "0.2",
     .get = [](const Settings_Ctx& s) { return base::str_printf("%.2f", s.vars.tint_fade_in); },
     .set = [](Settings_Ctx& s,
               std::string_view t) { return set_fraction(t, 0, 1, &s.vars.tint_fade_in); },
     .apply = redraw},
    {.key = "tint_ticks",
     .page = Pref_Page::Effects,
     .group = "Errors and warnings",
     .title = "Ticks on the scroll bar",
     .description = "Errors and warnings far back show on the scroll bar; a click goes to them.",
     .kind = Desc_Kind::On_Off,
     .default_ = "on",
     .get = [](const Settings_Ctx& s) { return on_off(s.vars.tint_ticks); },
     .set = [](Settings_Ctx& s, std::string_view t) { return set_flag(t, &s.vars.tint_ticks); },
     .apply = redraw},
    {.key = "tint_error_amount",
     .page = Pref_Page::Effects,
     .group = "Errors and warnings",
     .title = "Error strength",
     .description = "How strong the band behind an error is.",
     .kind = Desc_Kind::Number,
     .min = 3,
     .max = 25,
     .step = 1,
     .unit = "%",
     .default_ = "10",
     .get = [](const Settings_Ctx& s) { return whole_text(s.vars.tint_error_amount); },
     .set = [](Settings_Ctx& s,
               std::string_view t) { return set_whole(t, 3, 25, &s.vars.tint_error_amount); },
     .apply = redraw},
    {.key = "tint_warning_amount",
     .page = Pref_Page::Effects,
     .group = "Errors and warnings",
     .title = "Warning strength",
     .description = "How strong the band behind a warning is.",
     .kind = Desc_Kind::Number,
     .min = 3,
     .max = 25,
     .step = 1,
     .unit = "%",
     .default_ = "8",
     .get = [](const Settings_Ctx& s) { return whole_text(s.vars.tint_warning_amount); },
     .set = [](Settings_Ctx& s,
               std::string_view t) { return set_whole(t, 3, 25, &s.vars.tint_warning_amount); },
     .apply = redraw},
    {.key = "tint_builtin",
     .page = Pref_Page::Effects,
     .group = "Errors and warnings",
     .title = "Recognise the usual words",
     .description =
         "error:, warning:, FAILED, panic: and the like from compilers, test runners and loggers.",
     .kind = Desc_Kind::On_Off,
     .default_ = "on",
     .get = [](const Settings_Ctx& s) { return on_off(s.vars.tint_builtin); },
     .set = [](Settings_Ctx& s, std::string_view t) { return set_flag(t, &s.vars.tint_builtin); },
     .apply = effect_uniforms_push},
    {.key = "tint_error_words",
     .page = Pref_Page::Effects,
     .group = "Errors and warnings",
     .title = "Your own error words",
     .description =
         "Separated by commas. A word with no capitals matches any case; ^ at the start means at the line's start.",
     .kind = Desc_Kind::Text,
     .default_ = "",
     .get = [](const Settings_Ctx& s) { return s.vars.tint_error_words; },
     .set =
         [](Settings_Ctx& s, std::string_view t) {
             s.vars.tint_error_words.assign(t);
             return true;
         },
     .apply = effect_uniforms_push},
    {.key = "tint_warning_words",
     .page = Pref_Page::Effects,
     .group = "Errors and warnings",
     .title = "Your own warning words",
     .description = "Separated by commas, the same way.",
     .kind = Desc_Kind::Text,
     .default_ = "",
     .get = [](const Settings_Ctx& s) { return s.vars.tint_warning_words; },
     .set =
         [](Settings_Ctx& s, std::string_view t) {
             s.vars.tint_warning_words.assign(t);
             return true;
         },
     .apply = effect_uniforms_push},
    {.key = "copy_on_select",
     .page = Pref_Page::Mouse,
     .group = "Selection",
     .title = "Copy what is selected",
     .description = "Puts the selection on the clipboard as soon as the mouse button is let go.",
     .kind = Desc_Kind::On_Off,
     .default_ = "off",
     .get = [](const Settings_Ctx& s) { return on_off(s.vars.copy_on_select); },
     .set = [](Settings_Ctx& s,
               std::string_view t) { return set_flag(t, &s.vars.copy_on_select); }},
    {.key = "ctrl_c",
     .page = Pref_Page::Mouse,
     .group = "Buttons",
     .title = "Ctrl+C",
     .description = "Copies the selection when text is selected, as most Windows programs do; "
                    "with nothing selected the program gets Ctrl+C and stops what it is doing. "
                    "Send to the program always gives Ctrl+C to the program. Ctrl+Shift+C "
                    "always copies.",
     .kind = Desc_Kind::Choice,
     .choices = ctrl_c_values,
     .labels = ctrl_c_labels,
     .default_ = "copy",
     .get =
         [](const Settings_Ctx& s) { return std::string(s.vars.ctrl_c_copy ? "copy" : "program"); },
     .set = [](Settings_Ctx& s,
               std::string_view t) { return set_two(t, ctrl_c_values, &s.vars.ctrl_c_copy); },
     .apply = [](Settings_Ctx&) {}},
    {.key = "ctrl_v",
     .page = Pref_Page::Mouse,
     .group = "Buttons",
     .title = "Ctrl+V",
     .description = "Pastes text, as most Windows programs do; when the clipboard holds a "
                    "picture and no text, the program gets Ctrl+V and can take the picture "
                    "itself. Send to the program keeps Ctrl+V for programs such as Vim. "
                    "Ctrl+Shift+V and Shift+Insert always paste.",
     .kind = Desc_Kind::Choice,
     .choices = ctrl_v_values,
     .labels = ctrl_v_labels,
     .default_ = "paste",
     .get =
         [](const Settings_Ctx& s) {
             return std::string(s.vars.ctrl_v_paste ? "paste" : "program");
         },
     .set = [](Settings_Ctx& s,
               std::string_view t) { return set_two(t, ctrl_v_values, &s.vars.ctrl_v_paste); },
     .apply = [](Settings_Ctx&) {}},
    {.key = "right_click",
     .page = Pref_Page::Mouse,
     .group = "Buttons",
     .title = "Right click",
     .description =
         "Opens KivoTerm's menu or pastes, in every program. Send to the program gives it to programs that take the mouse, such as Vim or tmux; Shift and right click then opens the menu.",
     .kind = Desc_Kind::Choice,
     .choices = right_click_values,
     .labels = right_click_labels,
     .default_ = "menu",
     .get = right_click_get,
     .set = right_click_set},
    {.key = "middle_click",
     .page = Pref_Page::Mouse,
     .group = "Buttons",
     .title = "Middle click",
     .description =
         "Pastes, in every program. Send to the program gives it to programs that take the mouse.",
     .kind = Desc_Kind::Choice,
     .choices = middle_click_values,
     .labels = middle_click_labels,
     .default_ = "paste",
     .get =
         [](const Settings_Ctx& s) {
             return two_value(middle_click_values, s.vars.middle_click_program, 1);
         },
     .set =
         [](Settings_Ctx& s, std::string_view t) {
             return set_two(t, middle_click_values, &s.vars.middle_click_program, 1);
         }},
    {.key = "scrollback",
     .page = Pref_Page::Scrollback,
     .group = "Kept lines",
     .title = "Lines kept",
     .description = "How many lines to keep for scrolling back; Unlimited keeps older lines "
                    "compressed on disk.",
     .kind = Desc_Kind::Choice,
     .choices = scrollback_values,
     .labels = scrollback_labels,
     .default_ = "unlimited",
     .get =
         [](const Settings_Ctx& s) {
             return s.vars.scrollback == INT64_MAX ? std::string("unlimited")
                                                   : whole_text(s.vars.scrollback);
         },
     .set =
         [](Settings_Ctx& s, std::string_view t) {
             if (t == "unlimited") {
                 s.vars.scrollback = INT64_MAX;
                 return true;
             }
             return set_whole(t, 100, INT64_MAX, &s.vars.scrollback);
         },
     .apply =
         [](Settings_Ctx& s) {
             if (s.host.sessions_scrollback)
                 s.host.sessions_scrollback(s, s.vars.scrollback, s.vars.scrollback == INT64_MAX);
         }},
    {.key = "smooth_scroll",
     .page = Pref_Page::Scrollback,
     .group = "Scrolling",
     .title = "Smooth scrolling",
     .description = "Mouse wheel steps glide; touchpads follow your fingers.",
     .kind = Desc_Kind::On_Off,
     .default_ = "on",
     .get = [](const Settings_Ctx& s) { return on_off(s.vars.smooth_scroll); },
     .set = [](Settings_Ctx& s, std::string_view t) { return set_flag(t, &s.vars.smooth_scroll); }},
    {.key = "scroll_snap",
     .page = Pref_Page::Scrollback,
     .group = "Scrolling",
     .title = "Snap to whole lines",
     .description = "A scroll ends on a whole line instead of where it stopped.",
     .kind = Desc_Kind::On_Off,
     .default_ = "off",
     .get = [](const Settings_Ctx& s) { return on_off(s.vars.scroll_snap); },
     .set = [](Settings_Ctx& s, std::string_view t) { return set_flag(t, &s.vars.scroll_snap); }},
    {.key = "wheel_lines",
     .page = Pref_Page::Scrollback,
     .group = "Scrolling",
     .title = "Lines per wheel step",
     .description = "How far one notch of the mouse wheel scrolls, from 1 to 20 lines.",
     .kind = Desc_Kind::Number,
     .min = 1,
     .max = 20,
     .step = 1,
     .default_ = "3",
     .get = [](const Settings_Ctx& s) { return whole_text(s.vars.wheel_lines); },
     .set = [](Settings_Ctx& s,
               std::string_view t) { return set_whole(t, 1, 20, &s.vars.wheel_lines); }},
    {.key = "watchdog",
     .page = Pref_Page::Performance,
     .group = "Watchdog",
     .title = "Watch for stuck work",
     .description =
         "When a part of KivoTerm keeps a processor core busy for a long time, it is written up as a report you can send at the next start.",
     .kind = Desc_Kind::Choice,
     .choices = watchdog_values,
     .labels = watchdog_labels,
     .default_ = "report",
     .get =
         [](const Settings_Ctx& s) { return two_value(watchdog_values, s.vars.watchdog_report); },
     .set =
         [](Settings_Ctx& s, std::string_view t) {
             return set_two(t, watchdog_values, &s.vars.watchdog_report);
         }},
    {.key = "watchdog_seconds",
     .page = Pref_Page::Performance,
     .group = "Watchdog",
     .title = "Busy for",
     .description =
         "How long a part of KivoTerm may keep a core busy before the watchdog writes it up, from 30 s to an hour.",
     .kind = Desc_Kind::Number,
     .min = 30,
     .max = 3600,
     .step = 30,
     .unit = "s",
     .default_ = "120",
     .get = [](const Settings_Ctx& s) { return whole_text(s.vars.watchdog_seconds); },
     .set = [](Settings_Ctx& s,
               std::string_view t) { return set_whole(t, 30, 3600, &s.vars.watchdog_seconds); }},
    {.key = "sessions_host",
     .page = Pref_Page::Sessions,
     .group = "Keeping sessions",
     .title = "Sessions can outlive the window",
     .description =
         "New splits run in the session host, so they can keep running after the window closes.",
     .kind = Desc_Kind::On_Off,
     .default_ = "on",
     .get = [](const Settings_Ctx& s) { return on_off(s.vars.sessions_host); },
     .set = [](Settings_Ctx& s, std::string_view t) { return set_flag(t, &s.vars.sessions_host); }},
    {.key = "host_update",
     .page = Pref_Page::Sessions,
     .group = "Keeping sessions",
     .title = "Move running sessions to a new version",
     .description =
         "After an update, the session host moves to the new KivoTerm and takes every running split with it, without stopping them.",
     .kind = Desc_Kind::Choice,
     .choices = host_update_values,
     .labels = host_update_labels,
     .default_ = "auto",
     .get =
         [](const Settings_Ctx& s) {
             return two_value(host_update_values, s.vars.host_update_auto);
         },
     .set =
         [](Settings_Ctx& s, std::string_view t) {
             return set_two(t, host_update_values, &s.vars.host_update_auto);
         }},
    {.key = "our_commands",
     .page = Pref_Page::Commands,
     .group = "In new splits",
     .title = "Our own commands first",
     .description = "Uses our ls, cat, grep, top and the others before the system's own commands.",
     .kind = Desc_Kind::On_Off,
     .default_ = "on",
     .get = [](const Settings_Ctx& s) { return on_off(s.vars.our_commands); },
     .set = [](Settings_Ctx& s, std::string_view t) { return set_flag(t, &s.vars.our_commands); }},
    {.key = "colors",
     .page = Pref_Page::Commands,
     .group = "In new splits",
     .title = "Colour output",
     .description = "Lets programs in the terminal draw in colour, even when NO_COLOR is set.",
     .kind = Desc_Kind::Choice,
     .choices = colors_values,
     .labels = colors_labels,
     .default_ = "always",
     .get = [](const Settings_Ctx& s) { return two_value(colors_values, s.vars.colors_always, 1); },
     .set = [](Settings_Ctx& s,
               std::string_view t) { return set_two(t, colors_values, &s.vars.colors_always, 1); },
     .apply = [](Settings_Ctx& s) { s.vars.colors_changed = true; },
     .note =
         [](const Settings_Ctx& s) {
             return std::string(
                 s.vars.colors_changed
                     ? "New splits and tabs use it now; running shells need a restart."
                     : "");
         }},
    {.key = "jump_list",
     .page = Pref_Page::Commands,
     .group = "Jumping to folders",
     .title = "Folders under the cursor",
     .description =
         "While you type j and part of a folder's name, the best folders show under the cursor; Up, Down or Tab chooses, Enter goes, Esc closes.",
     .kind = Desc_Kind::On_Off,
     .default_ = "on",
     .get = [](const Settings_Ctx& s) { return on_off(s.vars.jump_list); },
     .set = [](Settings_Ctx& s, std::string_view t) { return set_flag(t, &s.vars.jump_list); }},
    {.key = "hist_share",
     .page = Pref_Page::History,
     .group = "History",
     .title = "On all my computers",
     .description =
         "Commands you run here also show up in the history on your other computers, encrypted first. Anything that looks like a secret stays on this computer.",
     .kind = Desc_Kind::On_Off,
     .default_ = "off",
     .get = [](const Settings_Ctx& s) { return on_off(s.vars.hist_share); },
     .set = [](Settings_Ctx& s, std::string_view t) { return set_flag(t, &s.vars.hist_share); },
     .apply = redraw,
     .shown = signed_in},
    {.key = "hist_keep",
     .page = Pref_Page::History,
     .group = "History",
     .title = "Keep history",
     .description = "Save the commands you run in terminals.",
     .kind = Desc_Kind::On_Off,
     .default_ = "on",
     .get = [](const Settings_Ctx& s) { return on_off(s.vars.hist_keep); },
     .set = [](Settings_Ctx& s, std::string_view t) { return set_flag(t, &s.vars.hist_keep); },
     .apply = capture_apply,
     .note =
         [](const Settings_Ctx& s) {
             return std::string("Commands that start with a space are never kept.");
         }},
    {.key = "hist_size",
     .page = Pref_Page::History,
     .group = "History",
     .title = "Size limit",
     .description = "Oldest runs are removed past this many.",
     .kind = Desc_Kind::Choice,
     .choices = hist_size_values,
     .labels = hist_size_labels,
     .default_ = "1000000",
     .get = [](const Settings_Ctx& s) { return whole_text(s.vars.hist_size); },
     .set = [](Settings_Ctx& s,
               std::string_view t) { return set_whole(t, 1000, 100000000, &s.vars.hist_size); },
     .dropdown = true},
    {.key = "hist_capture",
     .page = Pref_Page::History,
     .group = "History",
     .title = "Capture output",
     .description = "Keep the text each command prints.",
     .kind = Desc_Kind::On_Off,
     .default_ = "off",
     .get = [](const Settings_Ctx& s) { return on_off(s.vars.hist_capture); },
     .set = [](Settings_Ctx& s, std::string_view t) { return set_flag(t, &s.vars.hist_capture); },
     .apply = capture_apply},
    {.key = "hist_cap_mb",
     .page = Pref_Page::History,
     .group = "History",
     .title = "Output cap",
     .description = "Most output kept per command.",
     .kind = Desc_Kind::Choice,
     .choices = hist_cap_mb_values,
     .labels = hist_cap_mb_labels,
     .default_ = "500",
     .get = [](const Settings_Ctx& s) { return whole_text(s.vars.hist_cap_mb); },
     .set = [](Settings_Ctx& s,
               std::string_view t) { return set_whole(t, 10, 100000, &s.vars.hist_cap_mb); },
     .dropdown = true},
    {.key = "hist_patterns",
     .page = Pref_Page::History,
     .group = "History",
     .title = "Secret patterns",
     .description = "Extra patterns that mark a command as secret.",
     .kind = Desc_Kind::Text,
     .default_ = "",
     .get = [](const Settings_Ctx& s) { return s.vars.hist_patterns; },
     .set =
         [](Settings_Ctx& s, std::string_view t) {
             s.vars.hist_patterns.assign(t);
             return true;
         },
     .apply = [](Settings_Ctx& s) { call(s, s.host.history_patterns_apply); },
     .note =
         [](const Settings_Ctx&) {
             return std::string("Likely secrets are removed before saving.");
         }},
    {.key = "hist_ai",
     .page = Pref_Page::History,
     .group = "History",
     .title = "AI splits may read history",
     .description = "Let AI tools in a split read its history. Off by default.",
     .kind = Desc_Kind::On_Off,
     .default_ = "off",
     .get = [](const Settings_Ctx& s) { return on_off(s.vars.hist_ai); },
     .set = [](Settings_Ctx& s, std::string_view t) { return set_flag(t, &s.vars.hist_ai); },
     .needs_consent = true,
     .consent_free = "off"},
    {.key = "hist_rows",
     .page = Pref_Page::History,
     .group = "History",
     .title = "Panel rows",
     .description = "Rows shown in the history panel.",
     .kind = Desc_Kind::Choice,
     .choices = hist_rows_values,
     .labels = hist_rows_labels,
     .default_ = "10",
     .get = [](const Settings_Ctx& s) { return whole_text(s.vars.hist_rows); },
     .set = [](Settings_Ctx& s,
               std::string_view t) { return set_whole(t, 8, 10, &s.vars.hist_rows); },
     .dropdown = true},
    {.key = "hist_ctrl_r",
     .page = Pref_Page::History,
     .group = "History",
     .title = "Ctrl+R opens the panel",
     .description = "Off leaves Ctrl+R to the shell.",
     .kind = Desc_Kind::On_Off,
     .default_ = "on",
     .get = [](const Settings_Ctx& s) { return on_off(s.vars.hist_ctrl_r); },
     .set = [](Settings_Ctx& s, std::string_view t) { return set_flag(t, &s.vars.hist_ctrl_r); }},
    // The control server and the menu read the flag themselves: nothing to put into effect.
    {.key = "ai_control",
     .page = Pref_Page::AI,
     .group = "Control",
     .title = "AI control",
     .description = "Lets kivoterm ctl and AI agents control KivoTerm, each with a key you made.",
     .kind = Desc_Kind::On_Off,
     .default_ = "off",
     .get = [](const Settings_Ctx& s) { return on_off(s.vars.ai_control); },
     .set = [](Settings_Ctx& s, std::string_view t) { return set_flag(t, &s.vars.ai_control); },
     .apply = [](Settings_Ctx& s) {},
     .needs_consent = true,
     .consent_free = "off"},
    {.key = "continue_message",
     .page = Pref_Page::AI,
     .group = "Keep going until done",
     .title = "Message when the agent stops",
     .description =
         "Sent to Claude, Codex or Gemini each time it stops before it is done in a split that keeps going.",
     .kind = Desc_Kind::Text,
     .default_ =
         "Continue until the whole task is done. When everything is done and checked, say DONE on a line of its own.",
     .get = [](const Settings_Ctx& s) { return s.vars.continue_message; },
     .set =
         [](Settings_Ctx& s, std::string_view t) {
             s.vars.continue_message.assign(t);
             return true;
         }},
    {.key = "continue_done",
     .page = Pref_Page::AI,
     .group = "Keep going until done",
     .title = "Done when a line matches",
     .description = "A pattern that marks the agent as done when it shows on its screen.",
     .kind = Desc_Kind::Text,
     .default_ = "^\\s*DONE\\s*$",
     .get = [](const Settings_Ctx& s) { return s.vars.continue_done; },
     .set =
         [](Settings_Ctx& s, std::string_view t) {
             s.vars.continue_done.assign(t);
             return true;
         }},
    {.key = "continue_idle",
     .page = Pref_Page::AI,
     .group = "Keep going until done",
     .title = "Quiet for",
     .description = "How long the agent must show nothing new before the message is sent.",
     .kind = Desc_Kind::Number,
     .min = 5,
     .max = 600,
     .step = 5,
     .unit = "s",
     .default_ = "30",
     .get = [](const Settings_Ctx& s) { return whole_text(s.vars.continue_idle); },
     .set = [](Settings_Ctx& s,
               std::string_view t) { return set_whole(t, 5, 600, &s.vars.continue_idle); }},
    {.key = "continue_rounds",
     .page = Pref_Page::AI,
     .group = "Keep going until done",
     .title = "At most",
     .description = "How many messages are sent before it stops by itself; 0 means no limit.",
     .kind = Desc_Kind::Number,
     .min = 0,
     .max = 200,
     .step = 1,
     .unit = "times",
     .default_ = "20",
     .get = [](const Settings_Ctx& s) { return whole_text(s.vars.continue_rounds); },
     .set = [](Settings_Ctx& s,
               std::string_view t) { return set_whole(t, 0, 200, &s.vars.continue_rounds); }},
    {.key = "problem_reports",
     .page = Pref_Page::Privacy,
     .group = "Problem reports",
     .title = "Send problem reports",
     .description =
         "When KivoTerm crashes, hangs or finds a part of itself stuck, it offers a report the next time it starts. With Always, reports are sent without asking, with nothing personal in them.",
     .kind = Desc_Kind::Choice,
     .choices = problem_reports_values,
     .labels = problem_reports_labels,
     .default_ = "ask",
     .get =
         [](const Settings_Ctx& s) {
             return two_value(problem_reports_values, s.vars.problem_reports_always, 1);
         },
     .set =
         [](Settings_Ctx& s, std::string_view t) {
             return set_two(t, problem_reports_values, &s.vars.problem_reports_always, 1);
         },
     .apply = problem_reports_apply},
    {.key = "hide_secrets",
     .page = Pref_Page::Privacy,
     .group = "Secrets",
     .title = "Hide secrets on the screen",
     .description =
         "Masks lines that look like a key, a token or a password. Click one to see it for a moment.",
     .kind = Desc_Kind::On_Off,
     .default_ = "off",
     .get = [](const Settings_Ctx& s) { return on_off(s.vars.hide_secrets); },
     .set = [](Settings_Ctx& s, std::string_view t) { return set_flag(t, &s.vars.hide_secrets); },
     .apply = redraw},
    {.key = "program_clipboard",
     .page = Pref_Page::Privacy,
     .group = "Clipboard",
     .title = "Programs and the clipboard",
     .description = "What happens when a program asks to set the clipboard.",
     .kind = Desc_Kind::Choice,
     .choices = program_clipboard_values,
     .labels = program_clipboard_labels,
     .default_ = "ask",
     .get =
         [](const Settings_Ctx& s) {
             return index_value(program_clipboard_values, s.vars.program_clipboard);
         },
     .set =
         [](Settings_Ctx& s, std::string_view t) {
             return set_index(t, program_clipboard_values, &s.vars.program_clipboard);
         }},
    {.key = "renderer",
     .page = Pref_Page::Performance,
     .group = "Drawing",
     .title = "Renderer",
     .description =
         "Applies at once. Automatic tries Vulkan, then OpenGL, then the software renderer.",
     .kind = Desc_Kind::Choice,
     .choices = renderer_values,
     .labels = renderer_labels,
     .default_ = "auto",
     .get = [](const Settings_Ctx& s) { return held_get(s.vars.renderer, "auto"); },
     .set = [](Settings_Ctx& s,
               std::string_view t) { return set_held(t, renderer_names, &s.vars.renderer); },
     .apply = [](Settings_Ctx& s) { call(s, s.host.renderer_apply); },
     .note =
         [](const Settings_Ctx& s) {
             return s.host.renderer_status ? s.host.renderer_status(s) : std::string();
         }},
    {.key = "frame_times",
     .page = Pref_Page::Performance,
     .group = "Measuring",
     .title = "Frame times",
     .description = "Shows a card with the frame and key-to-screen times.",
     .kind = Desc_Kind::On_Off,
     .default_ = "off",
     .get = [](const Settings_Ctx& s) { return on_off(s.vars.frame_times); },
     .set = [](Settings_Ctx& s, std::string_view t) { return set_flag(t, &s.vars.frame_times); }},
};

} // namespace

std::span<const Setting_Desc> setting_table() { return table; }

} // namespace app
