// The frame: one pass over every window per pass of the main loop (window upkeep, the per-split
// steps, the session save, then the drawing and presenting of every marked window), the
// content of a window's frame, the window-system callbacks that bring input and changes in,
// the scripted steps of test runs, and the hooks through which start-up and shutdown reach the
// windows. Files: frame.cpp (frame, drawing), callbacks.cpp (callbacks), scripted.cpp
// (scripted runs), window_hooks.cpp (start-up and shutdown hooks), gfx.cpp (the CPU renderer's
// targets and frames), view_term.cpp (the split views: the terminal view of each split).
// Covered by src/app/windows/test/windows_test.cpp and
// src/app/program/test/kivoterm_window_pictures_test.cpp.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "src/app/core/app.h"
#include "src/app/core/loop.h"

namespace render {
struct Renderer;
}

struct _XDisplay; // X's Display

namespace app {

struct Subsystems;
struct Theme;

// The cursor blink phase of a window at `now`: on for the first period after it was shown, off
// for the next, and so on; always on without blinking (period below 1 ms).
bool blink_phase_on(const Window& w, int64_t blink_ms, int64_t now);

// One pass of every window; runs on the main thread, from the main loop and (guarded) from
// the framebuffer-size and refresh callbacks.
void frame(App& app);
// What the windows publish for the main loop's wait: something to draw or a split's news.
bool frames_wanted(App& app);

// The content of the window's frame into its batch.
void overlay_draw(App& app, Window& w, float width, float height);
void split_borders_draw(App& app, Window& w, render::UI_Batch& b, arrange::Layout_Node* node);
// The split whose view worker makes the glyphs of interface text drawn into a batch: the
// focused split of the window drawing it (of the focused window for a batch no window draws,
// such as a panel's), else the first split made that has a view; none when no split has one.
Pane* text_glyph_split(const App& app, const render::UI_Batch& b,
                       const std::function<bool(const Pane*)>& has_view);

// The hooks the frame fills for the parts below it: panels' windows and the key and character
// callbacks given to a window by its record.
void frame_hooks_fill(Hooks& h);
// The window-system callbacks, by the event's window handle (the GLFW callbacks call these).
Window* window_for_handle(App& app, void* handle);
void on_key(App& app, void* handle, int key, int scancode, int action, int mods);
void on_char(App& app, void* handle, uint32_t code_point);
void on_framebuffer_size(App& app, void* handle);
void on_refresh(App& app, void* handle);
void on_focus(App& app, void* handle, bool focused);
void on_content_scale(App& app, void* handle, float x_scale);
void on_pos(App& app, void* handle);
void on_size(App& app, void* handle);
void on_cursor(App& app, void* handle, float x, float y);
void on_cursor_enter(App& app, void* handle, bool entered);
void on_drop(App& app, void* handle, const std::vector<std::string>& paths);
void on_mouse_button(App& app, void* handle, int button, int action, int mods);
// Notches of the wheel (or a touchpad's fractions), up positive.
void on_scroll(App& app, void* handle, float dy);

// Scripted runs: the --type text with its escapes replaced, and the steps of one pass.
std::string type_escapes(std::string_view text);
// The text the command palette opens with for --palette: trimmed, and one space for a value
// that is empty (or blank) or "-"; none when the option was not given.
std::optional<std::string> scripted_palette_text(const Test_Options& t);
void scripted_tick(App& app);
// A wheel offset taken by the scroll self-test (--scroll-selftest) while its notches come
// back: compared with the one sent; the run ends once all have come. False: not the test's.
bool scroll_selftest_take(App& app, float dy);
// Whether the frame just drawn for the window may be the shot: with KIVOTERM_SHOT_FIRST (the
// tests of first frames, with --shot-at 0) only the first frame drawn from the focused split's
// screen (the value 1) or the first whose focused split shows the value's text (a hosted
// split's terminal has it before its screen reaches the window); any frame otherwise.
bool scripted_shot_ready(App& app, Window& w);
// KIVOTERM_SHOT_WHEEL's "MS:STEPS" (a whole number of milliseconds, a number of notches);
// false for any other form, which is ignored.
bool shot_wheel_parse(const char* text, int64_t* ms, double* steps);
// KIVOTERM_WHEEL_SHOTS' "FOLDER|T1,T2,...": the folder and the seconds into a trace replay at
// which the window is shot; false (nothing taken) for any other form.
bool wheel_shots_parse(const char* text, std::string* folder, std::vector<double>* times);
// Asks for the window's next frame that lacks no glyph as a PNG file; the answer text and
// whether it was taken.
std::pair<std::string, bool> shot_request(App& app, Window& w, const std::string& file);
// A shot waits this long at most for a frame with no glyph drawn missing or as a stand-in.
inline constexpr int64_t shot_glyphs_wait_ns = 15'000'000'000;
// Whether the wanted shot passes over the window's frame (the one being drawn, else its last)
// for glyphs still being made, and may wait longer for them.
bool shot_waits_for_glyphs(const App& app, const Window& w);
// Hands a captured screenshot to its writer thread; true once it is written (or failed).
bool shot_poll(App& app);
// Starts the writer of the shot's pixels (taken from it); false when no thread could start.
bool shot_write_start(App& app, Shot& shot);
// Waits up to ms for the writers still running (at exit: their files are finished).
void shot_writers_wait(int64_t ms);

// The renderer: started for the first window (the choice of back end and its log line),
// stopped at shutdown; its state for the main loop's wait; the record the views draw with.
bool gfx_start(App& app, Window& first, std::string* log_line);
void gfx_stop(App& app);
render::Renderer* gfx_renderer(App& app);
// The frames are drawn by the CPU renderer (the only ones a screenshot can be taken of).
bool gfx_cpu_drawn(App& app);
Loop_Renderer gfx_loop_state(App& app);
// The renderer setting changed: the windows move to the back end it names at the head of a
// later pass (the crash guard's markers are removed, forgiving crashed starts). The note its
// Preferences row shows ("Switching…" until a switch is done, else how the window is drawn);
// whether a switch is waiting or has not shown its first frame yet.
void gfx_switch_request(App& app);
std::string gfx_switch_note(App& app);
bool gfx_switching(App& app);
// Once a pass before the panels' own upkeep: while a switch is asked for or under way the
// Preferences, chat and people windows go (the switch moves one window), and those still open
// come back once it is done. The question panel lets its window go by itself.
void gfx_switch_panels(App& app);

// The split views: what they draw with is made once the renderer runs (views_start, which
// also lays every window out again for the views' cell size) and released before it stops
// (views_stop); split_views() gives the procedures the windows call (View_Api in core/app.h). The
// views keep their own record in Wins::view_state; view_term.cpp puts the terminal view of
// each split behind them.
void views_start(App& app);
// The terminal font family loaded ahead of the views (by the start-up worker); the cells of
// the splits are measured with it until the views start, which take it over.
void views_fonts_load(App& app);
void views_stop(App& app);
// With KIVOTERM_MEMTRACE: the glyph statistics line of the run on standard error.
void views_glyph_trace(App& app);
View_Api split_views();
// The current theme and bold_bright setting handed to every view (its rows drawn again) and to
// every split's session (default colours and palette); the windows are drawn again.
void views_theme_apply(App& app);
// The text size and line height handed to every view (metrics made again, rows drawn again).
void views_fonts_apply(App& app);
// The colour emoji font the views draw with: the first of its four usual places under the
// system's font folder (fonts_root, "/usr/share/fonts"); "" when there is none.
std::string emoji_font_in(const std::string& fonts_root);

// The window system and the CPU renderer of the program: the loop's and the windows' GLFW.
Window_System glfw_window_system();
Win_Sys glfw_win_sys();
// Whether the windows stacked above the X window's top-level window (its frame under a
// reparenting window manager) leave none of it on the screen.
bool x_window_covered(::_XDisplay* display, unsigned long window);
Gfx_Api soft_gfx();
// After a focus change or a move (the check's done mark cleared): the focused window's monitor,
// whose refresh rate, when it is another monitor, paces the GPU back end's presents.
void monitor_check(App& app);

// Fills the windows' part of start-up and shutdown.
void windows_hooks_fill(Subsystems& s);

// What every frame does for start-up's own parts: SIGTERM into a quit, control requests
// served, settings-file edits applied, the first frame noted.
void frame_duties(App& app);

// A changed setting put into effect (settings_apply.cpp); the key line of "shell.ini" written
// from prompt_keys; the window a chosen shell opens, when its time has come; the splits'
// names following a shell that exec'd another.
void settings_apply(App& app, Effect e, const settings::Change& c);
void shell_ini_keys(App& app);
void shell_window_tick(App& app);
void shell_names_tick(App& app);
// The same one at a time, at their places in the window program's frame.
void frame_sigterm(App& app);
void frame_settings(App& app);
void frame_control(App& app);

} // namespace app
