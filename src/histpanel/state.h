// The history panel's model: the query and its caret, the filters, the result rows with their
// generation, the chosen row, a forgotten row that can still be brought back, the commands
// hidden while their forgetting is carried out, and the queue of forgets for the history.
// Main thread only. Entry points: state_open, insert_text,
// query_delete, set_results, refresh_results, forget_chosen, undo_forget, release_undo,
// state_tick, take_ready, fill, demo_rows. Covered by src/histpanel/test/histpanel_test.cpp.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "history/search.h"

namespace histpanel {

using Result_Row = history::Result_Row;

// Seconds a forgotten row can be brought back, and a released one stays hidden.
inline constexpr double undo_seconds = 8.0;
inline constexpr double hide_after_release_seconds = 3.0;

enum class Mode : uint8_t { Normal = 0, No_Marks = 1 };

enum : uint8_t { Act_None = 0, Act_Query = 2, Act_Forgotten = 7, Act_Undone = 9 };

struct Panel_Action {
    uint8_t kind = Act_None;
    std::string text;
};

struct Pending_Undo {
    bool present = false;
    Result_Row row;
    int64_t index = 0;
    double deadline = 0;
};

struct Hidden_Entry {
    std::string command;
    double until = 0; // 0: until removed
};

struct Panel_State {
    bool open = false;
    bool integration_off = false;
    std::string query;
    int64_t caret = 0;
    std::string initial_text;
    uint8_t filters = 0;
    std::vector<Result_Row> results;
    int64_t total = 0;
    bool results_ready = false;
    int64_t chosen = 0;
    bool touched = false;
    bool chosen_by_keys = false; // else by the mouse
    int64_t hovered = -1;
    // Written by the layout.
    float content_height = 0, viewport_height = 0, scroll = 0;
    int64_t rows_per_page = 1;
    float overscroll = 0, glide_target = 0;
    bool glide = false;
    bool key_hints = false;
    Pending_Undo undo;
    std::vector<Hidden_Entry> hidden;
    std::vector<std::string> forget_queue;
    bool menu_open = false;
    uint64_t generation = 0;
    bool stale = false;
    bool reveal_chosen = false;
    uint8_t output_mode = 0;
    bool output_available = false;
    int64_t split = 0; // 0: none
    // Shown for a demonstration: fixed rows at a fixed clock, and no action reaches a split
    // or the history; demo_made once the rows for the mode shown were made.
    bool demo = false, demo_made = false;
};

// What opening needs to know of the program.
struct Open_Facts {
    bool demo = false;             // the panel is shown for a demonstration
    bool keep_and_capture = false; // "Keep history" and "Capture output" are both on
    bool output_exists = false;    // captured output is stored
};

// Opens the panel for a split; true when a search should be asked for at once.
bool state_open(Panel_State& st, int64_t split, std::string_view text, uint8_t filters,
                bool integration_off, const Open_Facts& facts);
// A typed character; taken (true) when the panel is open and its split's window has the
// keyboard focus. The outcome goes to *out.
bool insert_text(Panel_State& st, uint32_t code_point, bool focused, Panel_Action* out);
Panel_Action query_delete(Panel_State& st, int64_t from, int64_t to);

int64_t prev_char_at(std::string_view text, int64_t n);
int64_t next_char_at(std::string_view text, int64_t n);
int64_t word_start_before(std::string_view text, int64_t n);

void set_results(Panel_State& st, uint64_t generation, std::vector<Result_Row> rows, int64_t total);
void refresh_results(Panel_State& st, std::vector<Result_Row> rows, int64_t total);

Panel_Action forget_chosen(Panel_State& st, double now);
Panel_Action undo_forget(Panel_State& st, double now);
void release_undo(Panel_State& st, double now);
void hide(Panel_State& st, std::string_view command, double until);
// Moves the forget queue out: each command is to be forgotten by the history.
std::vector<std::string> take_ready(Panel_State& st);
// Once per frame: a pending undo past its deadline is released (true: redraw), hidden
// commands past their time are dropped; then the ready forgets are returned.
bool state_tick(Panel_State& st, double now, std::vector<std::string>* forgets);

// Replaces every "{name}" of each (placeholder, value) pair in order; an odd last entry is
// ignored.
std::string fill(std::string_view templ, const std::vector<std::string_view>& pairs);

// The demonstration's rows for the query "gco mn" (44 matches in all) and its six output
// rows for "undefined reference", with times before the demo clock (2026-10-29 12:00 UTC).
inline constexpr int64_t demo_total = 44;
inline constexpr int64_t demo_clock_ns = 1793275200LL * 1000000000LL;
std::vector<Result_Row> demo_rows(std::string_view home);
std::vector<Result_Row> demo_output_rows(std::string_view home);
std::vector<uint16_t> demo_positions(std::string_view command);

} // namespace histpanel
