// What a changed setting does in the running program: each apply effect of the settings table
// carried out (a switch with no default, so an effect without its handler does not build), the
// shell's key line in "shell.ini", the window a shell chosen by the person opens, and the
// splits' program names following a shell that exec'd another.
// Entry points: settings_apply, shell_ini_keys, shell_window_tick, shell_names_tick.
// Covered by src/app/program/test/startup_window_test.py (through the control port).
#include <cstdio>
#include <unistd.h>

#include "base/file.h"
#include "src/app/activity/activity.h"
#include "src/app/cards/crash.h"
#include "src/app/cards/notice_post.h"
#include "src/app/core/app.h"
#include "src/app/effects/effects.h"
#include "src/app/frame/frame.h"
#include "src/app/frame/question_panel.h"
#include "src/app/history/icon_menu.h"
#include "src/app/history/recorder.h"
#include "src/app/input/input.h"
#include "src/app/notepanel/notepanel.h"
#include "src/app/people/people.h"
#include "src/app/platform/folders.h"
#include "src/app/platform/platform.h"
#include "src/app/prefs/window.h"
#include "src/app/prompt/prompt.h"
#include "src/app/prompt/repo.h"
#include "src/app/scenes/scenes.h"
#include "src/app/settings/file.h"
#include "src/app/windows/manage.h"
#include "src/app/windows/session_file.h"
#include "src/app/windows/status_line.h"
#include "term/session/session.h"

namespace app {

namespace {

// A shell chosen by the person opens its window this long after the choice, so a menu or a
// Preferences row that is still being clicked through is not covered by it at once.
constexpr int64_t shell_window_delay_ns = 800'000'000;
// How often a split's program is looked at again for a shell that exec'd another.
constexpr int64_t shell_names_every_ns = 1'000'000'000;

// The frames of the terminal windows and of the panel windows that stand.
void frames_apply(App& app) {
    Window* const panels[] = {prefs_window_record(app), question_panel_record(app),
                              people_state(app).people_win, people_state(app).chat_win};
    windows_frame_apply(app, panels);
}

// Every window laid out again, after the frames of all of them took the settings.
void relayout_all(App& app) {
    frames_apply(app);
    for (Window* w : app.wins.windows) layout_refresh(app, *w);
}

Window* current_window(App& app) {
    return app.wins.focused           ? app.wins.focused
           : app.wins.windows.empty() ? nullptr
                                      : app.wins.windows.front();
}

// The shell chosen in Preferences or a menu opens a window in the focused split's folder; a
// program's change (the control port, the settings file) only sets what new splits start.
void shell_choice_apply(App& app, Change_By by) {
    if (by != Change_By::Preferences && by != Change_By::Menu) return;
    Window* w = current_window(app);
    Pane* p = w ? w->focused : nullptr;
    if (p) osc7_split(app, p);
    app.wins.shell_window_folder = p ? pane_folder(app, p) : std::string();
    app.wins.shell_window_ns = monotonic_ns() + shell_window_delay_ns;
}

} // namespace

void settings_apply(App& app, Effect e, const settings::Change& c) {
    switch (e) {
    case Effect::Redraw: break; // every window is marked below
    case Effect::Layout:
        for (Window* w : app.wins.windows) layout_refresh(app, *w);
        break;
    case Effect::Relayout_All: relayout_all(app); break;
    case Effect::Title_Bars:
        for (Window* w : app.wins.windows)
            if (w->panel == Panel_Kind::None) title_update(app, *w);
        break;
    case Effect::Interface_Size:
        for (Window* w : app.wins.windows) w->ui_scale = ui_scale_for(app, w->content_scale);
        views_fonts_apply(app);
        relayout_all(app);
        break;
    case Effect::Fonts:
        views_fonts_apply(app);
        relayout_all(app);
        break;
    case Effect::Theme:
        views_theme_apply(app);
        frames_apply(app);
        break;
    case Effect::Blink:
        if (Window* w = current_window(app)) w->blink_start = monotonic_ns();
        break;
    case Effect::Effect_Params: effect_uniforms_push(app); break;
    case Effect::Scene: scene_switched(app); break;
    case Effect::Scene_View: planetarium_view_changed(app); break;
    case Effect::Deep_Sea_Travel: sea_travel_apply(app); break;
    case Effect::Notices: notices_settings_changed(app); break;
    case Effect::Activity: activity_state(app).view_stale = true; break;
    case Effect::Scrollback: sessions_scrollback_apply(app); break;
    case Effect::Capture: sessions_capture_apply(app); break;
    case Effect::Tmux_Keys: tmux_keys_apply(app); break;
    case Effect::Shell_Choice: shell_choice_apply(app, change_by_of(c.by)); break;
    case Effect::Shell_Ini_Keys: shell_ini_keys(app); break;
    case Effect::Prompt_Files: prompt_files_write(app); break;
    case Effect::History_Patterns: history_patterns_apply(app); break;
    case Effect::Icon_Menu: icon_menu_update(app); break;
    case Effect::Messages_Poll: notepanel_state(app).msgs.last_fetch_ns = 0; break;
    case Effect::Messages_Trim:
        msgs_bin_trim(notepanel_state(app).msgs, app.settings.vars.messages_keep_deleted);
        break;
    case Effect::Problem_Reports: crash_reports_mode_apply(app); break;
    case Effect::Renderer: gfx_switch_request(app); break;
    }
    mark_all_dirty(app);
}

void shell_ini_keys(App& app) {
    std::string dir = app_dir_parts(App_Dir_Kind::Config);
    if (dir.empty()) return;
    const std::string path = dir + "/shell.ini";
    std::string old = base::read_file(path, 1 << 20).value_or("");
    const std::string& keys = app.settings.vars.prompt_keys;
    write_later(app, path, shell_ini_keys_text(old, keys.empty() ? "own" : keys),
                "The keys at the prompt are saved again at their next change.");
}

void shell_window_tick(App& app) {
    Wins& ws = app.wins;
    if (ws.shell_window_ns == 0 || monotonic_ns() < ws.shell_window_ns) return;
    ws.shell_window_ns = 0;
    Win_New a;
    a.folder = std::move(ws.shell_window_folder);
    ws.shell_window_folder.clear();
    Window* made = nullptr;
    std::string why = win_new(app, a, &made);
    if (!made && !why.empty())
        if (Window* w = current_window(app); w && w->focused) flash(app, *w->focused, why);
    mark_all_dirty(app);
}

void shell_names_tick(App& app) {
    Wins& ws = app.wins;
    const int64_t now = monotonic_ns();
    if (now - ws.shell_names_ns < shell_names_every_ns) return;
    ws.shell_names_ns = now;
    for (Pane* p : ws.panes) {
        term::Session* s = p->session.load();
        if (!s || p->runs_command || p->starting.load()) continue;
        int32_t pid = s->pid.load();
        if (pid <= 0) continue;
        char path[48];
        std::snprintf(path, sizeof path, "/proc/%d/comm", (int)pid);
        std::string comm = base::read_file(path, 64).value_or("");
        while (!comm.empty() && (comm.back() == '\n' || comm.back() == ' ')) comm.pop_back();
        if (comm.empty() || comm == p->program_name) continue;
        // Only a shell of the list takes the split's name: a program it runs in the foreground
        // is another process.
        for (const Shell_Entry& e : ws.shells)
            if (e.name == comm) {
                p->program_name = comm;
                if (Window* w = window_of(p)) w->dirty = true;
                break;
            }
    }
}

} // namespace app
