// The program's setting descriptor table: one settings::Setting_Desc per setting (the one
// record the registry registers as it stands), joining its key to where Preferences shows it,
// its default and the procedures that read, write and apply the variable holding its live
// value. Also the settings context that every procedure of the program's settings reaches
// through the registry's `user` (registry, variables, the program's hooks, consent asks,
// watcher texts), the table's helper procedures and the kinds its small indexes stand for.
// Records: settings_page_*.cpp, one array per Preferences page; helpers: desc.cpp.
// Covered by src/app/settings/test/table_test.cpp.
#pragma once

#include <cstdint>
#include <deque>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "settings/settings.h"
#include "src/planetarium/tour.h"

namespace app {

using settings::Setting_Desc;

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

// The page's display name: "Appearance", "Text", ... "Account".
constexpr std::string_view page_name(Pref_Page page) {
    constexpr std::string_view names[pref_page_count] = {"Appearance",
                                                         "Text",
                                                         "Splits",
                                                         "Effects",
                                                         "Shells",
                                                         "Keyboard",
                                                         "Mouse and selection",
                                                         "Scroll-back",
                                                         "Sessions",
                                                         "Our commands",
                                                         "History",
                                                         "AI",
                                                         "Privacy",
                                                         "Performance",
                                                         "Notifications",
                                                         "Account"};
    return names[(int)page];
}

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
inline Change_By change_by_of(settings::Origin o) { return (Change_By)o; }

struct Settings_Ctx;

// What became of a question handed to a running terminal's consent card.
enum class Ask_Elsewhere : uint8_t { Not_Running, Asked, Refused };

// The whole table in its fixed order, which interleaves some pages' records: pointers into the
// pages' own arrays (a copy of the records was 56 KB more of every window's memory).
struct Setting_Table {
    static constexpr size_t capacity = 185;
    const Setting_Desc* rows[capacity] = {};
    size_t count = 0;

    struct Iter {
        const Setting_Desc* const* at;
        const Setting_Desc& operator*() const { return **at; }
        const Setting_Desc* operator->() const { return *at; }
        Iter& operator++() {
            ++at;
            return *this;
        }
        bool operator==(const Iter& o) const { return at == o.at; }
    };
    Iter begin() const { return Iter{rows}; }
    Iter end() const { return Iter{rows + count}; }
    size_t size() const { return count; }
    // The i-th record in table order; i < size().
    const Setting_Desc& operator[](size_t i) const { return *rows[i]; }
};
const Setting_Table& setting_table();
// The records of one page.
std::span<const Setting_Desc> page_table(Pref_Page page);
// Exact, case-sensitive key; first match in table order.
const Setting_Desc* setting_find(std::string_view key);
// The record's default, with blink_ms's "system" given as the desktop's blink time.
std::string setting_default_text(Settings_Ctx& s, const Setting_Desc& d);
// The value that needs nobody's consent ("off" unless the record names another).
std::string_view consent_free_value(const Setting_Desc& d);
// The current value as Preferences shows it.
std::string value_label(Settings_Ctx& s, const Setting_Desc& d);
// A number for a Number setting's control: whole when step >= 1, else two decimals.
std::string number_text(const Setting_Desc& d, double value);
// The eight on/off words, exact and case-sensitive; false leaves *flag alone.
bool is_on(std::string_view text, bool* flag);
// Empty when accepted, else "on or off".
std::string parse_on_off(std::string_view text, bool* flag);
// Replaces the texts of key_style and prompt_keys (used by editing_style).
void pair(Settings_Ctx& s, std::string_view key_style, std::string_view prompt_keys);
// One line on a setting for the control port's `config describe KEY`: "key (Page > Group): ",
// its values or range, "; default ...", and "; from the next start" / "; yours to allow".
std::string setting_describe(Settings_Ctx& s, const Setting_Desc& d);
// A record's procedures, with the program's context.
std::string setting_get(const Settings_Ctx& s, const Setting_Desc& d);
bool setting_set(Settings_Ctx& s, const Setting_Desc& d, std::string_view text);

// A finite decimal number with optional exponent; the whole text must be used.
bool parse_fraction(std::string_view text, double* out);

// What a change of a setting does in the program: each record's apply names one of these, and
// the program's one `apply` hook puts it into effect with the change (old and new value, who).
enum class Effect : uint8_t {
    Redraw,           // the current window is drawn again
    Layout,           // the current window is laid out again
    Relayout_All,     // every window's frame, then every window laid out again
    Title_Bars,       // every terminal window's title bar
    Fonts,            // the views take the new text size or line height, windows laid out
    Interface_Size,   // the current window's interface scale, then as Fonts
    Theme,            // the views and sessions take the theme's colours
    Blink,            // the cursor blink starts again
    Effect_Params,    // the waiting effect, sweep, aurora, dimming and tint rules
    Scene,            // the scene behind the splits starts or stops
    Scene_View,       // the planetarium's camera
    Deep_Sea_Travel,  // the deep sea's travel speed
    Notices,          // the notification switches
    Activity,         // the Activity card's table
    Scrollback,       // every session's scroll-back limit
    Capture,          // every session keeps or stops capturing command output
    Tmux_Keys,        // the tmux prefix's chords
    Shell_Choice,     // a window with the chosen shell (a person's choice only)
    Shell_Ini_Keys,   // the "keys" line of the shell's shell.ini
    Prompt_Files,     // the shell-integration files
    History_Patterns, // the history's secret patterns
    Icon_Menu,        // the icon's menu of recent folders
    Messages_Poll,    // the messages list asked for at once
    Messages_Trim,    // the bin of deleted messages trimmed
    Problem_Reports,  // how the crash reporter offers a report
    Renderer,         // the renderer switch
};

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

// Automatic stands for Rainbow under the theme "ponies" and for Sweep under any other theme;
// every other style stands for itself.
Waiting_Style waiting_style_resolve(Waiting_Style stored, std::string_view theme_id);

// The cursor's shape; Program lets the program in the split choose.
enum class Cursor_Shape : uint8_t { Program, Block, Bar, Underline, Hollow };
// Who draws the title bar and border.
enum class Window_Frame : uint8_t { Themed, System, None };
// What is drawn behind the splits; three on/off settings select one.
enum class Scene : uint8_t { None, Planetarium, Deep_Sea, Black_Hole };
// Where the planetarium's camera goes (the planetarium's own list of choices).
using Scene_Camera = planetarium::Camera_Choice;

// The variables behind the table's records. Other parts of the program read them directly;
// they are written only through the records' set procedures.
struct Setting_Vars {
    uint32_t theme = 0; // index into the theme list
    Cursor_Shape cursor = Cursor_Shape::Program;
    int64_t blink_ms = 530;
    int64_t padding = 8;
    Window_Frame window_frame = Window_Frame::Themed;
    int64_t border_width = 1;
    bool window_outline_title_bar = true;
    float font_px = 16;
    float line_height = 1;
    std::string key_style; // empty reads as "vim"
    bool share_mask = true;
    bool share_hold = true;
    std::string shell;       // empty: the default shell
    std::string prompt_keys; // empty reads as "own"
    Scene scene = Scene::None;
    Scene_Camera scene_camera = Scene_Camera::Cruise;
    Waiting_Style waiting_effect = Waiting_Style::Automatic;
    double sweep_round = 3;
    double tint_fade_in = 0.2;
    int64_t scrollback = INT64_MAX; // INT64_MAX: unlimited
    bool hist_keep = true;
    bool hist_capture = false;
    bool hist_ai = false;
    bool ai_control = false;
    int64_t ui_size = 100; // per cent
    bool tmux_keys = false;
    bool right_alt_altgr = true; // right Alt types special letters; else it is Meta
    bool ctrl_c_copy = true;     // Ctrl+C copies a selection; else it always goes to the program
    bool ctrl_v_paste = true;    // Ctrl+V pastes text; else it always goes to the program
    bool middle_click_program = false; // the middle button goes to the program; else it pastes
    bool right_click_paste = false;    // with neither flag the right button opens the menu
    bool right_click_program = false;
    bool watchdog_report = true;
    bool host_update_auto = true;
    bool colors_always = true;
    bool colors_changed = false; // colors changed in this run: its row says what it reaches
    bool problem_reports_always = false;
    // The rest, in table order.
    uint8_t scrollbar = 1;      // auto
    uint8_t window_outline = 1; // subtle
    bool title_mark = true;
    bool title_program = true;
    bool title_folder = true;
    bool title_git = true;
    bool title_counts = true;
    std::string background; // empty reads as "none"
    std::string background_file;
    int64_t background_blur = 12;
    int64_t background_fade = 80;
    int64_t background_colour = 70;
    uint8_t mark_shadow = 2; // soft
    bool bold_bright = true;
    bool status_line = true;
    bool split_memory = false;
    int64_t media_split = 50;
    uint8_t media_layout = 0; // auto
    int64_t media_brightness = 0;
    int64_t media_contrast = 0;
    int64_t media_gamma = 100;
    int64_t media_saturation = 100;
    int64_t media_vignette = 0;
    int64_t media_grain = 0;
    int64_t media_ambient = 0;
    bool job_close_done = false;
    bool share_earlier = false;
    int64_t share_minutes = 60;
    uint8_t watch_side = 0; // right
    int64_t media_dim = 0;
    std::string quick_key;
    bool notes_sync = false;
    bool messages_kivomail = true;
    int64_t messages_keep_deleted = 30;
    bool notepad_cloud = true;
    std::string calendar_date_order; // empty reads as "auto"
    bool calendar_chip = true;
    std::string activity_sort; // empty reads as "cpu"
    bool activity_group = true;
    bool system_meters = true;
    bool meters_colour = true;
    bool meters_io = true;
    uint8_t timestamps = 0; // off
    bool command_marks = true;
    uint8_t multi_click_select = 0; // main
    bool drag_selects = true;
    uint8_t open_files_in = 0; // auto
    uint8_t split_outline = 0; // off
    bool split_focus_ring = false;
    uint8_t tab_strip = 0;        // automatic
    uint8_t tab_double_click = 0; // automatic
    bool coach = true;
    bool triggers_paused = false;
    uint8_t ssh_marks = 0; // ask
    uint8_t prompt = 0;    // informative
    int64_t black_hole_veil = 45;
    int64_t black_hole_darkness = 0;
    bool black_hole_planet = true;
    bool black_hole_galaxy = true;
    int64_t deep_sea_darkness = 75;
    int64_t deep_sea_veil = 35;
    uint8_t deep_sea_lamps = 2;    // on
    uint8_t deep_sea_porthole = 0; // none
    uint8_t deep_sea_travel = 1;   // slow
    uint8_t scene_style = 0;       // realistic
    uint8_t scene_time = 0;        // now
    int64_t scene_veil = 75;
    int64_t scene_exposure = 100;
    bool scene_flare = true;
    bool scene_comets = true;
    bool scene_instruments = true;
    int64_t scene_stay = 150;
    uint8_t sweep_strength = 1; // soft
    int64_t sweep_tail = 26;
    int64_t sweep_glow = 6;
    uint8_t sweep_colour = 0; // accent
    int64_t aurora_strength = 6;
    int64_t aurora_height = 33;
    int64_t aurora_period = 16;
    int64_t waiting_strength = 100;
    int64_t waiting_speed = 100;
    int64_t lighthouse_beam = 32;
    int64_t lighthouse_width = 3;
    int64_t breath_width = 16;
    int64_t breath_low = 10;
    int64_t tide_body = 900;
    int64_t tide_width = 4;
    int64_t sunlight_scale = 100;
    int64_t sunlight_sharp = 100;
    int64_t fireflies_count = 9;
    int64_t fireflies_glow = 16;
    int64_t constellation_stars = 24;
    int64_t constellation_link = 20;
    int64_t ripples_every = 1300;
    int64_t ripples_bounces = 2;
    int64_t sparks_every = 300;
    int64_t sparks_reach = 100;
    int64_t embers_count = 36;
    int64_t embers_height = 26;
    int64_t rainbow_crossing = 6;
    int64_t rainbow_ribbon = 100;
    bool rainbow_emoji = true;
    bool icon_recent_folders = true;
    bool notify_all = true;
    bool notify_commands = true;
    int64_t notify_long_secs = 10;
    bool notify_agents = true;
    bool notify_rules = true;
    bool notify_account = true;
    bool beacon = true;
    bool beacon_sound = true;
    int64_t beacon_volume = 50;
    bool notify_alarms = true;
    bool waiting_always = false;
    bool waiting_long_command = false;
    bool split_dim = false;
    int64_t split_dim_amount = 12;
    bool scrollback_tint = true;
    bool tint_warnings = true;
    bool tint_ticks = true;
    int64_t tint_error_amount = 10;
    int64_t tint_warning_amount = 8;
    bool tint_builtin = true;
    std::string tint_error_words;
    std::string tint_warning_words;
    bool copy_on_select = false;
    bool smooth_scroll = true;
    bool scroll_snap = false;
    int64_t wheel_lines = 3;
    int64_t watchdog_seconds = 120;
    bool sessions_host = true;
    bool our_commands = true;
    bool jump_list = true;
    bool hist_share = false;
    int64_t hist_size = 1000000;
    int64_t hist_cap_mb = 500;
    std::string hist_patterns;
    int64_t hist_rows = 10;
    bool hist_ctrl_r = true;
    std::string continue_message =
        "Continue until the whole task is done. When everything is done and checked, say DONE on a line of its own.";
    std::string continue_done = "^\\s*DONE\\s*$";
    int64_t continue_idle = 30;
    int64_t continue_rounds = 20;
    bool hide_secrets = false;
    uint8_t program_clipboard = 0; // ask
    std::string renderer;          // as written; empty reads as "auto"
    bool frame_times = false;
};

// A theme of the theme list: its id (the setting's value) and its name (its label).
struct Theme_Entry {
    std::string id, name;
};

// What the settings need of the program around them. Every member may be left empty; the
// settings then do without it (no redraw, no event, an empty theme or shell list, ...).
// `user` is the program's own record, for the hooks to find their way back.
struct Settings_Host {
    void* user = nullptr;
    // Folder of "kivorc" and "settings.log"; empty when it cannot be determined.
    std::string (*config_dir)(Settings_Ctx&) = nullptr;
    // Marks the current window for redrawing.
    void (*redraw)(Settings_Ctx&) = nullptr;
    // Emits an event on the control port's event stream (kind 1 is "setting"); does nothing
    // when nobody listens.
    void (*event)(Settings_Ctx&, int kind, uint64_t split, std::string_view extra) = nullptr;
    // Queues a whole file for the state writer; without it the file is written at once.
    void (*write_later)(Settings_Ctx&, const std::string& path, const std::string& text) = nullptr;
    // Draws the person's attention to the window that shows the consent card.
    void (*attention)(Settings_Ctx&) = nullptr;
    // Monotonic nanoseconds; without it CLOCK_MONOTONIC.
    int64_t (*now_ns)(Settings_Ctx&) = nullptr;
    // A line for the person on the command line; without it standard error after "kivoterm: ".
    void (*note)(Settings_Ctx&, const std::string& line) = nullptr;
    // The settings file's key lines for the bindings in force; without it the key lines of
    // the file as last read are carried over.
    std::string (*key_lines)(Settings_Ctx&) = nullptr;
    // Asks the person at the terminal the config command runs in for a consent setting's
    // change; true when they typed yes.
    bool (*ask_yes)(Settings_Ctx&, std::string_view key, std::string_view value) = nullptr;

    // Lists the program offers.
    std::vector<Theme_Entry> (*theme_entries)(Settings_Ctx&) = nullptr;
    settings::Swatch (*theme_swatch)(Settings_Ctx&, int index) = nullptr;
    std::vector<std::string> (*shells)(Settings_Ctx&) = nullptr;      // names of the shells found
    std::vector<std::string> (*shell_paths)(Settings_Ctx&) = nullptr; // their programs' paths
    int (*system_blink_ms)(Settings_Ctx&) = nullptr; // without it: the desktop's setting
    bool (*watch_available)(const Settings_Ctx&) = nullptr;
    std::string (*renderer_status)(const Settings_Ctx&) = nullptr; // the renderer row's note
    bool (*signed_in)(const Settings_Ctx&) = nullptr; // the cloud client runs, with an account

    // Puts a change into effect in the program; a program without it only stores values.
    void (*apply)(Settings_Ctx&, Effect, const settings::Change&) = nullptr;
};

// One change that waits for the person's own answer.
struct Consent_Ask {
    std::string key;
    std::string value;
    std::string who; // as shown: a program's own words quoted and escaped
};

// The consent card: the asks in the order they came, the first one on screen. A newer ask
// never takes the place of the one the person is looking at. Changes of the card (another ask
// on screen) are stamped so that clicks aimed at the previous one are not taken.
struct Consent_Card {
    std::deque<Consent_Ask> asks;
    bool focus_yes = false; // the focused button; a stray Enter refuses
    int64_t shown_ns = 0;   // when that card was first drawn (0: not yet)
    // The person turned to the card (moved its focus, pressed on it); the last key typed while
    // it was up that went on to the split (0: none).
    bool attended = false;
    int64_t typed_ns = 0;
};

// Texts the settings file watcher compares with.
struct Settings_Watch {
    std::string previous_text;          // the settings file as last read or written
    std::deque<std::string> own_writes; // the last texts this program wrote, at most 8
    // The file as this program's last write left it (inode and modification time; 0: not
    // known): while it stands, what the watcher hands over is this program's own.
    uint64_t own_inode = 0;
    int64_t own_mtime_ns = 0;
};

// Everything of the program's settings, handed to every procedure that reads or changes them;
// the table's procedures reach it through the registry's `user`.
struct Settings_Ctx {
    settings::Registry registry;
    bool bridge_ready = false; // the registry was filled from the table
    Setting_Vars vars;
    Settings_Host host;
    Consent_Card consent;
    Settings_Watch watch;
    // The theme list as the theme setting offers it, copied on first use.
    std::vector<std::string> theme_ids, theme_names;
};

// The desktop's cursor blink phase in milliseconds (the GTK 3 settings file, else 530), read
// once per run; host.system_blink_ms overrides it.
int system_blink_ms(Settings_Ctx& s);

} // namespace app
