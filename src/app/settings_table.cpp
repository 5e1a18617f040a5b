// The setting descriptor table: each record's texts, default, choices or range, and the
// get/set/apply procedures over its variable (Setting_Vars in the settings context).
// Entry points: setting_table. Covered by src/app/test/settings_table_test.cpp.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iterator>

#include "base/text.h"
#include "src/app/settings_desc.h"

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

// Two-value flag family: set for the first value, clear for the second.
bool set_two(std::string_view text, Values values, bool* flag) {
    if (text != values[0] && text != values[1]) return false;
    *flag = text == values[0];
    return true;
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

std::vector<Theme_Entry> theme_list(const Settings_Ctx& s) {
    return s.host.theme_entries ? s.host.theme_entries(const_cast<Settings_Ctx&>(s))
                                : std::vector<Theme_Entry>();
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

Swatch theme_swatch(Settings_Ctx& s, int index) {
    return s.host.theme_swatch ? s.host.theme_swatch(s, index) : Swatch{};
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

const Setting_Desc table[] = {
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
     .swatch = theme_swatch},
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
     .shown = [](const Settings_Ctx& s) { return s.vars.scene == Scene::Planetarium; },
     .sections = camera_sections},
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
     .shown =
         [](const Settings_Ctx& s) {
             Waiting_Style w = s.vars.waiting_effect;
             return w == Waiting_Style::Sweep ||
                    (w == Waiting_Style::Automatic && theme_get(s) != "ponies");
         }},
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
};

} // namespace

std::span<const Setting_Desc> setting_table() { return table; }

} // namespace app
