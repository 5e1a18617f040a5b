// The lights of the splits: the five split effects registered with the effect registry and fed
// from the settings, the per-frame effect pass of a window (dimming the splits without the
// keyboard, deciding which splits work and lighting them), the rule set error and warning lines
// are marked by with the fade-in of new bands, and the texts the control port's `fx` and
// `marks` answer with. Main thread only.
// Entry points: effects_start, effect_uniforms_push, waiting_style_effective, effects_due,
// effects_pass, agent_busy_line, split_busy_update, agent_stopped_check, progress_light_state,
// status_line_counts, beacon_fire, beacon_stop, ctl_beacon_text, strobe_wav, tint_rules_set,
// split_tint_fade, theme_role_colour, effects_list_text, effects_frame_stats_text,
// effects_ticks_text, effects_marks_text. The drawing of the lights is effects/styles.h. Covered by
// src/app/effects/test/effects_test.cpp and src/app/program/test/fx_window_test.py
// (agent_stopped_check by src/app/program/test/agent_splits_test.py).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "render/fx/registry.h"
#include "src/app/core/app.h"
#include "src/app/effects/background.h"
#include "term/host/snapshot.h"

namespace term {
struct Mark_Words;
struct Mark_Words_Feed;
} // namespace term

namespace app {

struct Theme;

inline constexpr int64_t fx_samples_kept = 240;

// The theme's colour for a role of the effects' palette (the fixed palette's slots): 2 the
// foreground, 3 a muted foreground readable on the background, 4 the background, 5 the border,
// every other role the accent.
render::UI_Color theme_role_colour(const Theme& t, uint8_t role);

// The timing of the last effect passes, in milliseconds.
struct Fx_Timing {
    float samples[fx_samples_kept] = {};
    int64_t write = 0, count = 0;
};

struct Effects_State {
    fx::Effect_Id beacon = 0, sweep = 0, dim = 0, aurora = 0, waiting = 0;
    Waiting_Style in_force = Waiting_Style::None;
    Fx_Timing timing;
    int64_t started_ns = 0;                // the effects' clocks' base (CLOCK_MONOTONIC_RAW)
    int64_t last_sound_ns = 0, sounds = 0; // the beacon's strobe sounds
    Bg_State background;
    std::vector<int64_t> agents_busy; // splits whose AI agent was busy at the last check
};

// Registers the five effects (once) and pushes the settings into them; installs the tint rules.
void effects_start(App& app);
// The settings of the effects into the registry's parameters, the style in force, the tint
// rules; asks for a redraw. Does nothing until every effect is registered.
void effect_uniforms_push(App& app);
// Publishes the style in force (Automatic resolved by the theme) and switches sweep, aurora
// and waiting on or off by it.
void waiting_style_effective(App& app);
// Whether a split's working state may have changed since its last effect pass without
// anything else drawing its window (a long command past 2 s, a play deadline passed).
bool effects_due(App& app, const Pane& p);
// The effect pass of one window, after its splits are drawn.
void effects_pass(App& app, Window& w, render::UI_Batch& b);

// Over the splits of the window's current tab: the pulse inside each split whose alarm rings,
// then (unless a split is zoomed) the splits' outlines and the focused split's ring, by the
// settings `split_outline` and `split_focus_ring`.
void split_rings_draw(App& app, Window& w, render::UI_Batch& b, const Theme& t);
// The pulse's strength `seconds` after the alarm went off (1 when it stands still).
float alarm_pulse_alpha(double seconds, bool still);

// What decides whether a split works this frame.
struct Busy_In {
    int64_t now = 0;                        // monotonic ns
    bool agent_split = false;               // opened for an AI agent
    double command_age = -1;                // seconds the running command has run; < 0: none runs
    bool media_shown = false;               // the split shows the media player
    bool long_command = false;              // waiting_long_command
    bool focused = false;                   // the split has the keyboard
    int64_t last_key_ns = 0;                // the last key pressed in the window
    uint64_t screen_gen = 0;                // the screen's change counter
    std::span<const std::string> last_rows; // the screen's last rows (at most 12), any case
    std::span<const std::string> markers;   // agent status markers, lower case
    bool* ask_frame = nullptr;              // set when the answer may change by the next frame
};
bool agent_busy_line(Split_Fx& f, const Busy_In& in);
// A split's busy state judged from its screen and settings at `now` (monotonic ns), kept in
// its lights' record.
bool split_busy_update(App& app, const Window& w, Pane& p, const term::Snapshot* snap, int64_t now,
                       int64_t wall, bool* ask_frame);
// Once a frame for every split: true when the split's AI agent was busy at the last check and
// is not now (finished, or waiting for the person). Splits out of sight are judged here.
bool agent_stopped_check(App& app, Pane& p, int64_t now);

struct Light_In {
    int64_t now = 0;
    bool agent_split = false;
    double command_age = -1;
    bool waiting_always = false;
    Waiting_Style stored = Waiting_Style::Automatic; // waiting_effect as set
    int64_t agent_light_ns = 15'000'000'000;         // how long an agent's report lights
};
// What the light of a split depends on now, from the settings and its view.
Light_In light_in_of(App& app, const Pane& p, int64_t now);
// Whether the light is lit (*lit) and whether it is held still (the answer).
bool progress_light_state(const Split_Fx& f, bool busy, const Light_In& in, bool* lit);
// The agent light's length: 15 s, or KIVOTERM_PROGRESS_LIGHT_MS in a test run.
int64_t agent_light_ns();

// Whether a row (ASCII lowered) holds the marker as an agent's working status line.
bool status_line_counts(std::string_view row, std::string_view marker);

// The words new output lines are marked by: none when `on` is false. Every split takes them.
std::shared_ptr<const term::Mark_Words> mark_words_make(bool on, bool builtin,
                                                        std::string_view error_words,
                                                        std::string_view warning_words);
void tint_rules_set(App& app, bool on, bool builtin, std::string_view error_words,
                    std::string_view warning_words);
// The session host's follower of the settings file's four tint settings: a pass answers new
// words when the file was read (the first pass, or a changed modification time); an unreadable
// file changes nothing. tint_host_follow makes a pass every 2 s into the feed, for ever.
struct Tint_Follow {
    bool passed = false;
    int64_t mtime_ns = 0;
};
std::optional<std::shared_ptr<const term::Mark_Words>> tint_follow_pass(Tint_Follow& f,
                                                                        const std::string& path);
[[noreturn]] void tint_host_follow(term::Mark_Words_Feed& feed, const std::string& path);
// Whether the newest bands of a split fade in: *level 0..1 and the first absolute line that
// fades. `row_marks` are the visible rows' marks, `top_line` the first row's line number.
bool split_tint_fade(Split_Fx& f, std::span<const uint8_t> row_marks, int64_t top_line,
                     double fade_s, bool reduced, int64_t now, float* level, int64_t* first);

// The beacon: fired (when the setting allows) with a reason, stopped; `beacon SPLIT
// [fire|stop]` answers "on %v\nwhy %s\nsounds %d\n". The strobe sound's WAV file image.
void beacon_fire(App& app, Pane* p, std::string_view why);
void beacon_stop(App& app, Pane* p);
// The person turned to the split: its beacon stopped and its ringing alarm quieted.
void split_quiet(App& app, Pane* p);
// After a key, a typed character, a picked folder or a run history entry: the focused split's
// kinetic scrolling stopped, the time of the input kept, the split quieted.
void split_input_seen(App& app, Window& w);
std::string ctl_beacon_text(App& app, Pane* p, const std::vector<std::string>& words);
std::string strobe_wav(int64_t volume);

// Texts of the control port.
std::string effects_list_text(App& app);
void effects_timing_note(Fx_Timing& t, float ms);
std::string effects_frame_stats_text(const Fx_Timing& t);
std::string effects_ticks_text(std::span<const term::Mark_Run> runs);
std::string effects_marks_text(const term::Snapshot& snap);

} // namespace app
