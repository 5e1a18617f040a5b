// Carrying out the commands that key bindings, the palette and the control port run, in a
// window, whether each can run now, and the program's live keymaps (settings/key_bindings.cpp
// names the commands, gives their built-in chords and says which this build carries out).
// Covered by src/app/input/test/input_test.cpp.
#include <cstdio>
#include <ctime>

#include "base/clock.h"

#include "src/app/activity/activity.h"
#include "src/app/cards/alarms.h"
#include "src/app/cards/calendar_card.h"
#include "src/app/cards/notifications.h"
#include "src/app/core/app.h"
#include "src/app/effects/effects.h"
#include "src/app/find/find_bar.h"
#include "src/app/history/recorder.h"
#include "src/app/input/input.h"
#include "src/app/input/mouse.h"
#include "src/app/jobs/agents.h"
#include "src/app/jobs/coach.h"
#include "src/app/jobs/job_card.h"
#include "src/app/jobs/jobs.h"
#include "src/app/jobs/keep_going.h"
#include "src/app/jobs/ssh.h"
#include "src/app/jobs/triggers.h"
#include "src/app/links/hints.h"
#include "src/app/media/view.h"
#include "src/app/notepanel/notepanel.h"
#include "src/app/people/people.h"
#include "src/app/platform/platform.h"
#include "src/app/prefs/window.h"
#include "src/app/settings/change.h"
#include "src/app/settings/themes.h"
#include "src/app/strip/palette.h"
#include "src/app/strip/report.h"
#include "src/app/strip/strip.h"
#include "src/app/strip/tab_items.h"
#include "src/app/strip/window_menu.h"
#include "src/app/watch/ask.h"
#include "src/app/watch/watch.h"
#include "src/app/windows/arrange.h"
#include "src/app/windows/command_blocks.h"
#include "src/app/windows/font_glide.h"
#include "src/app/windows/host_restart.h"
#include "src/app/windows/manage.h"
#include "src/app/windows/pointer_text.h"
#include "src/app/windows/quick.h"
#include "src/app/windows/session_file.h"
#include "src/app/windows/status_line.h"
#include "src/app/windows/workspace.h"
#include "term/host/link.h"
#include "term/host/snapshot.h"
#include "term/session/session.h"

namespace app {

namespace {

using keymap::Chord;
using keymap::Chords;

void prefix_chords_apply(App& app) {
    Chords& live = app.wins.keys.current[(size_t)Command::Tmux_Prefix];
    live = app.settings.vars.tmux_keys ? app.wins.keys.defaults[(size_t)Command::Tmux_Prefix]
                                       : Chords{};
}

term::Session* focused_session(Window& w) {
    return w.focused ? w.focused->session.load() : nullptr;
}

// A scroll by a command: the smooth scroller starts afresh from the new place, and the time
// of the scroll shows the scroll bar (0 lines: back to the live screen).
void scroll(Window& w, int64_t lines) {
    term::Session* s = focused_session(w);
    if (!s) return;
    w.focused->scroller_started = false;
    if (lines) term::session_scroll_lines(*s, lines);
    else term::session_scroll_bottom(*s);
    w.focused->scrolled_ns = monotonic_ns();
    w.dirty = true;
}

termagent::Agent agent_kind_of(App& app, const Pane* p) {
    const Split_Ctl* sc = p ? split_ctl_find(app.ctl.splits, p->id) : nullptr;
    return sc ? sc->agent : termagent::Agent::None;
}

// The agent coach's file in the notepad, its settings read first (which writes the file when
// it is missing); what went wrong shows over the focused split.
void coach_edit(App& app, Window& w) {
    coach_config_tick(app);
    std::string dir =
        app.settings.host.config_dir ? app.settings.host.config_dir(app.settings) : std::string();
    std::string error = notes_open_file_in(app, w, dir.empty() ? dir : dir + "/agent-coach.ini");
    if (!error.empty() && w.focused) w.focused->notice = error;
}

// A page of the focused split: its rows but one.
int64_t page_of(App& app, Window& w) {
    if (!w.focused) return 1;
    int64_t rows = split_grid_size(app, *w.focused).rows;
    return rows < 3 ? 1 : rows - 1;
}

} // namespace

void keys_init(App& app, std::string_view settings_text) {
    Key_Maps m = keymaps_read(settings_text, app.settings.vars.tmux_keys);
    for (const std::string& note : m.notes)
        std::fprintf(stderr, "kivoterm: kivorc: %s\n", note.c_str());
    app.wins.keys = std::move(m.keys);
    app.wins.tmux = std::move(m.tmux);
    app.wins.keys_refused = std::move(m.refused);
}

void tmux_keys_apply(App& app) {
    if (!app.wins.keys.current.empty()) prefix_chords_apply(app);
}

// Every command a key, the palette, a menu or the control port runs ends here, one case a
// command: the callers decide which command and whether it may run now (command_can_run, below,
// greys out what would do nothing), and this decides only what it does. A case stays a line or
// two that hands the work to the feature that owns it, so this is a table to read down rather
// than a procedure; what a case must know of the window (the focused split, its session, the
// current tab) is taken once at the top. A command that cannot act says why in the focused
// split's notice, since a key has no other place to answer; one this build does not carry out
// falls to the default case, which names it. Every command leaves the window to be drawn again.
void command_run(App& app, Window& window, Command c) {
    Wins& ws = app.wins;
    Window* w = &window;
    if ((int)c < 1 || (int)c >= command_count) return;
    Pane* focused = w->focused;
    term::Session* session = focused_session(window);
    switch (c) {
    case Command::Copy: copy_selection(app, window); break;
    case Command::Preferences: prefs_open_page(app, nullptr); break;
    case Command::Hints: hints_open(app, focused); break;
    case Command::Notifications:
        // With nothing to show the list does not open.
        if (notif_state(app).open) notif_close(app);
        else (void)notif_open(app, window, {});
        break;
    case Command::Toggle_Timestamps:
        setting_change(app.settings, "timestamps",
                       app.settings.vars.timestamps == 0 ? "always" : "off", Change_By::Keys);
        mark_all_dirty(app);
        break;
    case Command::Find:
        if (focused) find_open(app, window, *focused);
        break;
    case Command::Paste: {
        std::string text = clip_get(app);
        if (find_paste(window, text, monotonic_ns())) break;
        if (session && !text.empty()) term::session_paste(*session, text);
        break;
    }
    case Command::Larger: text_size_set(app, text_size_now(app) + 1); break;
    case Command::Smaller: text_size_set(app, text_size_now(app) - 1); break;
    case Command::Reset_Size: text_size_set(app, 16); break;
    case Command::Select_All:
        if (session) term::session_select(*session, term::Select_Op{term::Select_Op::All});
        break;
    case Command::Scroll_Page_Up: scroll(window, page_of(app, window)); break;
    case Command::Scroll_Page_Down: scroll(window, -page_of(app, window)); break;
    case Command::Scroll_Top: scroll(window, 1073741824); break;
    case Command::Scroll_Bottom: scroll(window, 0); break;
    case Command::Split_Right: split_focused(app, window, arrange::Split::Right); break;
    case Command::Split_Down: split_focused(app, window, arrange::Split::Down); break;
    case Command::Close_Split: split_close(app, focused); break;
    case Command::Zoom_Split: split_zoom_toggle(app, window); break;
    case Command::Focus_Left: focus_dir(app, window, -1, 0); break;
    case Command::Focus_Right: focus_dir(app, window, 1, 0); break;
    case Command::Focus_Up: focus_dir(app, window, 0, -1); break;
    case Command::Focus_Down: focus_dir(app, window, 0, 1); break;
    case Command::Focus_Next: focus_next(app, window, 1); break;
    case Command::Focus_Previous: focus_next(app, window, -1); break;
    case Command::Swap_Next: swap_next(app, window, 1); break;
    case Command::Swap_Previous: swap_next(app, window, -1); break;
    case Command::Grow_Left: grow(app, window, -1, 0); break;
    case Command::Grow_Right: grow(app, window, 1, 0); break;
    case Command::Grow_Up: grow(app, window, 0, -1); break;
    case Command::Grow_Down: grow(app, window, 0, 1); break;
    case Command::Keep_Running: keep_running_toggle(app, focused); break;
    case Command::Tmux_Prefix: ws.prefix_ns = monotonic_ns(); break;
    case Command::Stop_Rules: stop_all_rules(app); break;
    case Command::Keep_Going: keep_going_toggle(app, focused); break;
    case Command::Send_To_Agent: send_selection_to_agent(app, focused); break;
    case Command::Claude_Split: claude_split_open(app); break;
    case Command::New_Tab: tab_make(app, window, {}, {}, {}, true); break;
    case Command::Close_Tab: tab_close(app, w->current_tab, false); break;
    case Command::Next_Tab: tab_index_step(app, window, 1); break;
    case Command::Prev_Tab: tab_index_step(app, window, -1); break;
    case Command::Tab_Go_1:
    case Command::Tab_Go_2:
    case Command::Tab_Go_3:
    case Command::Tab_Go_4:
    case Command::Tab_Go_5:
    case Command::Tab_Go_6:
    case Command::Tab_Go_7:
    case Command::Tab_Go_8: {
        int64_t k = (int)c - (int)Command::Tab_Go_1;
        if (!w->tabs.empty())
            tab_go(app, window, std::min<int64_t>(k, (int64_t)w->tabs.size() - 1));
        break;
    }
    case Command::Tab_Go_Last: tab_go(app, window, -1); break;
    case Command::Tab_Move_Left:
    case Command::Tab_Move_Right:
        if (w->current_tab)
            tab_move_to(app, w->current_tab,
                        tab_index(*w, w->current_tab) + (c == Command::Tab_Move_Left ? -1 : 1));
        break;
    case Command::Tab_Rename:
        if (w->current_tab) tab_rename_begin(app, *w, tab_index(*w, w->current_tab));
        break;
    case Command::Palette: palette_open(app, window); break;
    case Command::Report: report_open(app, window); break;
    case Command::Menu: menu_open_at_cursor(app, window); break;
    case Command::Frame_Times:
        setting_change(app.settings, "frame_times", app.settings.vars.frame_times ? "off" : "on",
                       Change_By::Keys);
        mark_all_dirty(app);
        break;
    case Command::Planetarium:
    case Command::Deep_Sea:
    case Command::Black_Hole: {
        // The scene's switch: off when it is the scene shown, else on (the others go off).
        const Scene scene = c == Command::Planetarium ? Scene::Planetarium
                            : c == Command::Deep_Sea  ? Scene::Deep_Sea
                                                      : Scene::Black_Hole;
        setting_change(app.settings, command_name((int)c),
                       app.settings.vars.scene == scene ? "off" : "on", Change_By::Keys);
        mark_all_dirty(app);
        break;
    }
    case Command::Tab_To_Window: menu_open_tab_windows(app, window); break;
    case Command::Toggle_Theme: {
        // Through the first four themes of the list; from any later one back to the first.
        const int64_t now = app.settings.vars.theme;
        const int64_t next = now >= 4 ? 0 : (now + 1) % 4;
        std::span<const Theme_Choice> themes = theme_entries();
        if (next < (int64_t)themes.size())
            setting_change(app.settings, "theme", themes[(size_t)next].id, Change_By::Keys);
        mark_all_dirty(app);
        break;
    }
    // Moved at the head of the next pass, not inside the key's handling.
    case Command::Tab_To_New_Window:
        if (w->current_tab) tab_to_window_soon(app, w->current_tab, nullptr);
        break;
    case Command::Tab_List: tab_list_toggle(app, *w); break;
    case Command::Tab_Pin:
        if (w->current_tab) tab_set_pinned(app, w->current_tab, !w->current_tab->pinned);
        break;
    case Command::Tab_Duplicate: tab_duplicate(app, w->current_tab); break;
    case Command::Focus_Strip:
        // Only a strip the setting shows, once it is at least half in: never one going out.
        if (strip_wanted(app, *w) > 0 && strip_fraction(app, *w) >= 0.5f) {
            w->ui.strip_focus = !w->ui.strip_focus;
            w->ui.strip_cursor =
                w->ui.strip_focus ? std::max<int64_t>(tab_index(*w, w->current_tab), 0) : -1;
        }
        break;
    case Command::Split_To_Tab: tab_split_to_new(app, window); break;
    case Command::New_Window:
        ws.new_window_request = true;
        ws.new_window_asker = w;
        main_wake();
        break;
    case Command::Close_Window: session_hold(app, window, false); break;
    case Command::Next_Window: window_cycle(app, 1); break;
    case Command::Prev_Window: window_cycle(app, -1); break;
    case Command::Start_Fresh: session_start_fresh(app, window); break;
    case Command::Close_Other_Tabs:
        if (w->current_tab) tab_close_others(app, w->current_tab);
        break;
    case Command::Close_Tabs_Right:
        if (w->current_tab) tab_close_right(app, w->current_tab);
        break;
    case Command::Restart_Keeping:
    case Command::Restart_Host: {
        std::string message;
        bool ok = c == Command::Restart_Keeping ? restart_keeping(app, false, &message)
                                                : host_restart_ask(app, &message);
        // Said on standard error too: a restart leaves this window no time to show it. The
        // session host's answer is shown whatever it is: this window stays.
        std::fprintf(stderr, "kivoterm: %s\n", message.c_str());
        if ((!ok || c == Command::Restart_Host) && focused && !message.empty())
            flash(app, *focused, message);
        break;
    }
    case Command::Arrange_Tabs: arrange_tabs_as_splits(app, window); break;
    case Command::Arrange_Windows: (void)arrange_app(app, Arrange_Options{}); break;
    case Command::Quick_Terminal: quick_toggle(app); break;
    case Command::Key_Mode:
        if (focused && focused->keys.on) key_mode_leave(app, *focused);
        else if (focused) key_mode_enter(app, window, *focused);
        break;
    case Command::Workspace_Save:
        if (focused) flash(app, *focused, workspace_save(app, window, {}, true));
        break;
    case Command::Workspace_Open: {
        std::string message = workspace_open_project(app, window);
        if (window.focused) flash(app, *window.focused, message);
        break;
    }
    case Command::Account: {
        const Pref_Page account = Pref_Page::Account;
        prefs_open_page(app, &account);
        break;
    }
    case Command::Chat:
        if (people_available(app)) chat_panel_open(app);
        break;
    case Command::People: people_open(app); break;
    case Command::Jobs: jobs_show_newest(app); break;
    case Command::Prompt_Prev:
    case Command::Prompt_Next:
        if (focused) blocks_jump_prompt(app, *focused, c == Command::Prompt_Prev ? -1 : 1);
        break;
    case Command::Select_Output:
    case Command::Copy_Output:
        if (focused) block_output_take(app, *focused, c == Command::Copy_Output);
        break;
    case Command::Copy_Command:
        if (focused) block_command_copy(app, *focused);
        break;
    case Command::Rerun_Command:
        if (focused) block_rerun(app, *focused);
        break;
    case Command::Activity: activity_toggle(app); break;
    case Command::Notepad: notes_open(app, window); break;
    case Command::Calendar: calendar_toggle(app); break;
    case Command::Watch_Share: watch_ask_open(app, *w); break;
    case Command::Watch_Stop: watch_stop_first(app, focused); break;
    case Command::Watch_Accept:
    case Command::Watch_Decline:
        if (!focused) break;
        if (std::string said = watch_answer_first(app, *focused, c == Command::Watch_Accept);
            !said.empty())
            focused->notice = said;
        break;
    case Command::Ssh_Marks:
        if (focused) (void)ssh_marks_command(app, *focused);
        break;
    case Command::Ssh_Terminfo:
        if (focused) (void)ssh_terminfo_command(app, *focused);
        break;
    case Command::Coach_Edit: coach_edit(app, window); break;
    case Command::Compare_Commands:
        if (focused) {
            std::string said = blocks_compare(app, *focused);
            if (said != "Comparing") flash(app, *focused, said);
        }
        break;
    default:
        // A command this build does not carry out (command_built): the palette, the menus and
        // the port never offer or run one; a key bound to one says so where it was pressed.
        if (focused)
            focused->notice =
                "\"" + std::string(command_name((int)c)) + "\" is not in this build yet";
        break;
    }
    window.dirty = true;
}

bool command_can_run(App& app, Window& w, Command c) {
    if (!command_built(c)) return false;
    Pane* f = w.focused;
    term::Session* s = focused_session(w);
    const size_t tabs = w.tabs.size();
    auto selection = [&] { return s && term::session_selection_active(*s); };
    auto blocks = [&] { return f ? block_state(app, *f) : Block_State{}; };
    switch (c) {
    case Command::Copy: return selection();
    case Command::Larger: return text_size_now(app) < 48;
    case Command::Smaller: return text_size_now(app) > 8;
    case Command::Zoom_Split:
    case Command::Split_To_Tab: return w.current_tab && panes_of(app, w.current_tab).size() >= 2;
    case Command::Keep_Running: return s && term::session_remote_id(*s) != 0;
    case Command::Send_To_Agent:
        return selection() && agent_kind_of(app, f) == termagent::Agent::None;
    case Command::Keep_Going: return agent_kind_of(app, f) != termagent::Agent::None;
    case Command::Find:
    case Command::Hints:
    case Command::Key_Mode:
    case Command::Compare_Commands: return f != nullptr;
    case Command::Close_Tab:
    case Command::Tab_Rename:
    case Command::Tab_Pin:
    case Command::Tab_Duplicate: return w.current_tab != nullptr;
    case Command::Arrange_Tabs:
    case Command::Tab_To_New_Window:
    case Command::Close_Other_Tabs:
    case Command::Close_Tabs_Right: return tabs >= 2;
    case Command::Next_Window:
    case Command::Prev_Window:
    case Command::Tab_To_Window: return app.wins.windows.size() >= 2;
    case Command::Chat:
    case Command::People: return people_available(app);
    case Command::Jobs: return !job_list(app).jobs.empty();
    case Command::Notifications: return notif_state(app).open || !notif_items(app).empty();
    case Command::Watch_Share: return watch_can_share(app, f);
    case Command::Watch_Stop: return watch_any_busy(app);
    case Command::Watch_Accept:
    case Command::Watch_Decline: return watch_invite_waiting(app);
    case Command::Prompt_Prev:
    case Command::Prompt_Next: return blocks().blocks;
    case Command::Select_Output:
    case Command::Copy_Output:
    case Command::Copy_Command: return blocks().current;
    case Command::Rerun_Command: return blocks().typing && blocks().current;
    case Command::Restart_Keeping: return !app.wins.panes.empty();
    case Command::Restart_Host:
        return term::remote_program_known(app.links, app.moves.asking.load());
    case Command::Ssh_Marks:
    case Command::Ssh_Terminfo: {
        const Split_Ctl* sc = f ? split_ctl_find(app.ctl.splits, f->id) : nullptr;
        return sc && !sc->ssh.session.empty();
    }
    default:
        if (c >= Command::Next_Tab && c <= Command::Tab_Move_Right) return tabs >= 2;
        return true;
    }
}

namespace {

// What the agents, ssh sessions, notifications, media, the watch and the notepad add to a
// split's status line.
void status_facts(App& app, Pane& p, Status_Facts& f) {
    if (const Split_Ctl* sc = split_ctl_find(app.ctl.splits, p.id)) {
        f.agent = agent_label(*sc);
        if (!f.agent.empty()) {
            f.tokens = sc->coach.tokens;
            f.agent_window = sc->coach.window;
            f.coach_window = app.ctl.splits.coach.window_tokens;
            // The agent's working time, from when its working line first showed.
            if (p.fx.busy && !f.working) {
                f.working = true;
                f.working_text = at_work_text(p.fx.busy_since, base::monotonic_ns());
            }
        }
        if (sc->keep_going) {
            f.keeps_going = true;
            f.sent = sc->keep_going->nudges;
        }
        const Ssh_Split& ssh = sc->ssh;
        if (!ssh.session.empty() || (ssh.live && !ssh.dest.empty())) {
            f.ssh_target = ssh.dest.empty() ? ssh.session : ssh.dest;
            f.ssh_words = ssh.host.empty() ? f.ssh_target : ssh.host;
        }
        // What the session last said: while a copy runs and for some seconds after.
        if (!ssh.said.empty()) {
            f.ssh_message = ssh.said;
            f.ssh_set_ns = ssh.said_ns;
            f.ssh_sticky = ssh.copying;
        }
    }
    f.notifications = (int64_t)notif_items(app).size();
    f.notif_open = app.notif.p && app.notif.p->open;
    if (p.media) f.media_name = p.media->name;
    if (p.alarm_run.ringing) {
        f.alarm_rang = true;
        f.alarm_reason = alarm_reason_text((Alarm_Trigger)p.alarm_run.ringing_kind);
    }
    watch_bar_facts(app, p, &f.watch);
    if (Window* w = window_of(&p)) f.notepad_open = notepad_shown(app, *w);
    f.notes_badge = notepad_badge(app);
}

} // namespace

void hooks_fill(Hooks& h) {
    h.command_run = command_run;
    h.mouse_button = mouse_button;
    h.mouse_motion = mouse_motion;
    h.job_card_height = job_card_height;
    h.panel_reserve = notes_panel_reserve;
    h.folder_visit = folder_visit;
    h.media_close = media_close;
    h.toast_click = chat_toast_click;
    h.avatar_draw = toast_avatar_draw;
    h.job_split = [](App& a, std::string_view id) -> int64_t {
        const std::vector<Job>& list = job_list(a).jobs;
        for (size_t i = list.size(); i-- > 0;)
            if (list[i].id == id) return list[i].split;
        return 0;
    };
    h.rule_fire = [](App& a, Trig& rule, Pane& p) {
        (void)trig_fire(a, rule, p, "fired by hand", "", true);
    };
    h.rules_load = trig_rules_load;
    h.watch_close = watch_close;
    h.split_watching = watch_split_watching;
    h.jobs_save = jobs_save;
    h.status_facts = status_facts;
    h.watch_bar_press = watch_bar_press;
    h.beacon_fire = beacon_fire;
    h.effects_cost = [](App& a) { return effects_frame_stats_text(held_get(a.effects).timing); };
    h.input_seen = split_input_seen;
    h.split_quiet = split_quiet;
    h.panels_owner_gone = [](App& a, const Window& gone, Window* to) {
        prefs_owner_gone(a, gone, to);
        people_owner_gone(a, gone, to);
    };
}

} // namespace app
