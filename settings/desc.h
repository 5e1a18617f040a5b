// The program's setting descriptor table: one Setting_Desc per setting, joining its key to
// where Preferences shows it, its default and the procedures that read, write and apply the
// program-wide variable holding its live value. Also the table's helper procedures and the
// callbacks through which a change reaches the rest of the program.
// Records: table.cpp; helpers: desc.cpp. Covered by settings/test/table_test.cpp.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace app {

enum class Desc_Kind : uint8_t { On_Off, Choice, Number, Text };

enum class Pref_Page : uint8_t {
    Appearance,
    Text,
    Splits,
    Effects,
    Shells,
    Keyboard,
    Mouse,
    Scrollback,
    Sessions,
    Commands,
    History,
    AI,
    Privacy,
    Performance,
    Notifications,
    Account
};
inline constexpr int pref_page_count = 16;

// Who asks for a change; maps value for value to settings::Origin (Load to Code).
enum class Change_By : uint8_t {
    Load,
    Preferences,
    Menu,
    Config_Command,
    Control_Port,
    Keys,
    File
};

const char* change_by_name(Change_By by); // "Load", "Preferences", ... "File"

// A heading over the next `count` choices of a drop-down list (empty title: no heading).
struct Choice_Section {
    std::string_view title;
    int count = 0;
};

// Colours that preview one choice (packed 0xRRGGBB).
struct Swatch {
    uint32_t colours[6] = {};
    int count = 0;
};

struct Setting_Desc {
    std::string_view key;
    Pref_Page page = Pref_Page::Appearance;
    std::string_view group;
    std::string_view title;
    std::string_view description;
    Desc_Kind kind = Desc_Kind::On_Off;
    std::span<const std::string_view> choices; // empty when choices_of supplies them
    std::span<const std::string_view> labels;  // one per choice
    double min = 0, max = 0, step = 0;
    std::string_view unit;
    std::string_view default_;                    // in the settings file's text form
    std::string (*get)() = nullptr;               // required
    bool (*set)(std::string_view text) = nullptr; // required; false leaves the variable as it was
    void (*apply)() = nullptr;
    bool needs_consent = false;
    std::string_view consent_free; // empty means "off"
    bool next_start = false;
    // Writes the values and answers the labels of a run-time choice list.
    std::vector<std::string> (*choices_of)(std::vector<std::string>* values) = nullptr;
    Swatch (*swatch)(int index) = nullptr;
    bool dropdown = false;
    std::string (*note)() = nullptr;
    std::string (*saved)() = nullptr; // what the file keeps when get shows another value
    bool (*shown)() = nullptr;
    std::span<const Choice_Section> sections;
};

// The whole table, in its fixed order.
std::span<const Setting_Desc> setting_table();
// Exact, case-sensitive key; first match in table order.
const Setting_Desc* setting_find(std::string_view key);
// The record's default, with blink_ms's "system" given as the desktop's blink time.
std::string setting_default_text(const Setting_Desc& d);
// The current value as Preferences shows it.
std::string value_label(const Setting_Desc& d);
// A number for a Number setting's control: whole when step >= 1, else two decimals.
std::string number_text(const Setting_Desc& d, double value);
// The eight on/off words, exact and case-sensitive; false leaves *flag alone.
bool is_on(std::string_view text, bool* flag);
// Empty when accepted, else "on or off".
std::string parse_on_off(std::string_view text, bool* flag);
// Replaces the texts of key_style and prompt_keys (used by editing_style).
void pair(std::string_view key_style, std::string_view prompt_keys);

// Whole numbers as the table's set procedures read them: sign, optional 0b/0o/0d/0z/0x
// prefix, digits of the base, "_" skipped; the whole text must be used.
bool parse_whole(std::string_view text, int64_t* out);
// A finite decimal number with optional exponent; the whole text must be used.
bool parse_fraction(std::string_view text, double* out);

// The style a working split shows round its frame.
enum class Waiting_Style : uint8_t {
    None,
    Sweep,
    Aurora,
    Lighthouse,
    Breath,
    Tide,
    Sunlight,
    Fireflies,
    Constellation,
    Ripples,
    Sparks,
    Embers,
    Rainbow,
    Automatic
};

// The program-wide variables behind the table's records. Other parts of the program read them
// directly; they are written only through the records' set procedures.
struct Setting_Vars {
    uint32_t theme = 0; // index into the theme list
    uint8_t cursor = 0;
    int64_t blink_ms = 530;
    int64_t padding = 8;
    uint8_t window_frame = 0; // themed, system, none
    int64_t border_width = 1;
    bool window_outline_title_bar = true;
    float font_px = 16;
    float line_height = 1;
    std::string key_style; // empty reads as "vim"
    bool share_mask = true;
    bool share_hold = true;
    std::string shell;       // empty: the default shell
    std::string prompt_keys; // empty reads as "own"
    uint8_t scene = 0;       // 0 none, 1 planetarium, 2 deep sea, 3 black hole
    uint8_t scene_camera = 0;
    Waiting_Style waiting_effect = Waiting_Style::Automatic;
    double sweep_round = 3;
    double tint_fade_in = 0.2;
    int64_t scrollback = INT64_MAX; // INT64_MAX: unlimited
    bool hist_keep = true;
    bool hist_capture = false;
    bool hist_ai = false;
    bool ai_control = false;
};
extern Setting_Vars setting_vars;

// Set by setting_change for the duration of one change, so apply procedures can tell where it
// came from; Load otherwise.
extern Change_By change_origin;

// A theme of the theme list: its id (the setting's value) and its name (its label).
struct Theme_Entry {
    std::string id, name;
};

struct Consent_Card;

// What the settings need of the program around them. Every member may be left empty; the
// settings then do without it (no redraw, no event, an empty theme or shell list, ...).
struct Settings_Host {
    // Folder of "kivorc" and "settings.log"; empty when it cannot be determined.
    std::string (*config_dir)() = nullptr;
    // Marks the current window for redrawing.
    void (*redraw)() = nullptr;
    // Emits an event on the control port's event stream (kind 1 is "setting"); does nothing
    // when nobody listens.
    void (*event)(int kind, uint64_t split, std::string_view extra) = nullptr;
    // Queues a whole file for the state writer; without it the file is written at once.
    void (*write_later)(const std::string& path, const std::string& text) = nullptr;
    // The settings file's text; without it one "key = value" line per setting.
    std::string (*file_text)() = nullptr;
    // Runs an apply procedure with the terminal window that owns Preferences current.
    void (*apply_in_owner)(void (*apply)()) = nullptr;
    // The consent card of the current window; without it one card for the process.
    Consent_Card* (*card)() = nullptr;
    // Draws the person's attention to the window that shows a consent card.
    void (*attention)() = nullptr;

    // Lists the program offers.
    std::vector<Theme_Entry> (*theme_entries)() = nullptr;
    Swatch (*theme_swatch)(int index) = nullptr;
    std::vector<std::string> (*shells)() = nullptr; // paths of the shells found at start
    int (*system_blink_ms)() = nullptr;             // without it: the desktop's setting
    bool (*watch_available)() = nullptr;

    // What changes do in the program.
    void (*layout_refresh)() = nullptr; // the current window
    void (*relayout_all)() = nullptr;   // other windows' frames, then every window
    void (*view_fonts_reset)() = nullptr;
    void (*theme_apply)() = nullptr;
    void (*blink_restart)() = nullptr;
    void (*effect_uniforms_push)() = nullptr;
    void (*scene_apply)() = nullptr;        // start or stop the scene behind the splits
    void (*scene_view_changed)() = nullptr; // the planetarium's camera or look changed
    void (*shell_ini_keys)() = nullptr;
    void (*shell_choice_apply)() = nullptr; // open a window with the chosen shell
    void (*sessions_scrollback)(int64_t limit, bool unlimited) = nullptr;
    void (*sessions_capture)(bool capture) = nullptr;
};
extern Settings_Host settings_host;

// The desktop's cursor blink phase in milliseconds (the GTK 3 settings file, else 530),
// worked out once per process; settings_host.system_blink_ms overrides it.
int system_blink_ms();
// The blink phase a GTK 3 "settings.ini" text gives (530 when it says nothing).
int blink_ms_from_gtk_settings(std::string_view text);

} // namespace app
