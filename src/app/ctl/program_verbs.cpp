// The control words on the program and its windows, one procedure a word. Covered by
// src/app/ctl/test/exec_test.cpp.
#include "src/app/ctl/program_verbs.h"

#include <algorithm>
#include <initializer_list>
#include <string>
#include <string_view>

#include "base/text.h"
#include "render/vk/vk.h"
#include "src/app/account/account.h"
#include "src/app/cards/notice_post.h"
#include "src/app/cards/notifications.h"
#include "src/app/cards/toasts.h"
#include "src/app/core/app.h"
#include "src/app/ctl/command_verb.h"
#include "src/app/ctl/desk_verbs.h"
#include "src/app/ctl/exec.h"
#include "src/app/ctl/window_verbs.h"
#include "src/app/effects/background.h"
#include "src/app/history/icon_menu.h"
#include "src/app/history/recorder.h"
#include "src/app/input/input.h"
#include "src/app/notepanel/notepanel.h"
#include "src/app/people/people.h"
#include "src/app/platform/platform.h"
#include "src/app/port/port.h"
#include "src/app/prefs/window.h"
#include "src/app/scenes/scenes.h"
#include "src/app/strip/report.h"
#include "src/app/strip/window_menu.h"
#include "src/app/watchdog/watchdog.h"
#include "src/app/windows/font_glide.h"
#include "src/app/windows/host_restart.h"
#include "src/app/windows/manage.h"
#include "src/app/windows/pointer_text.h"

namespace app {

using ctl::Answer;
using ctl::done;
using ctl::failed;
using ctl::Words;

namespace {

bool among(std::string_view w, std::initializer_list<std::string_view> list) {
    return std::find(list.begin(), list.end(), w) != list.end();
}

// The note the window shows: the open note of its panel's Notes tab; empty when none shows.
std::string shown_note_text(App& app, const Window& w) {
    if (!notepad_shown(app, w) || !app.notepanel.p) return {};
    const Notes_Panel& np = *app.notepanel.p;
    if (np.msgs.tab_messages || np.pad.open < 0) return {};
    return textedit::contents(np.pad.buf);
}

} // namespace

Answer do_menu(const Verb_Call& c) {
    App& app = c.app;
    Window& w = c.w;
    const Words& words = c.words;
    if (words.size() >= 2 && words[1] == "--focus") return done(menu_focus_text(app, w));
    if (words.size() >= 2 && words[1] == "--entries") return done(menu_entries_text(app, w));
    return done(w.ui.menu_open ? "open" : "closed");
}

Answer do_palette_state(const Verb_Call& c) {
    const Window& w = c.w;
    return done(base::str_printf("open %s\nsel %lld\nquery %s",
                                 w.ui.palette_open ? "true" : "false",
                                 (long long)w.ui.palette_selected, w.ui.palette_query.c_str()));
}

Answer do_gpu(const Verb_Call&) {
    const render::vk::GPU_Counts& c = render::vk::gpu_counts;
    return done(base::str_printf(
        "swapchains rebuilt %lld; buffers %lld, textures %lld, swapchains %lld, surfaces %lld, "
        "image views %lld, semaphores %lld, fences %lld, command buffers %lld, descriptor sets "
        "%lld",
        (long long)c.swapchain_rebuilds.load(), (long long)c.buffers.load(),
        (long long)c.textures.load(), (long long)c.swapchains.load(), (long long)c.surfaces.load(),
        (long long)c.image_views.load(), (long long)c.semaphores.load(), (long long)c.fences.load(),
        (long long)c.command_buffers.load(), (long long)c.descriptor_sets.load()));
}

Answer do_panel(const Verb_Call& c) {
    const Words& words = c.words;
    App& app = c.app;
    if (words.size() < 2 || words[1] == "list") {
        std::string out = prefs_panel_line(app);
        out += app.hooks.question_panel_ctl
                   ? app.hooks.question_panel_ctl(app, {"panel", "list"}).first
                   : "question\tclosed\n";
        return done(out + people_panel_line(app, true) + people_panel_line(app, false));
    }
    if (words.size() >= 3 && among(words[2], {"chat", "people"}) &&
        among(words[1], {"open", "close", "type", "shot", "click", "move", "focus"}))
        return ctl_panel_people(app, words);
    return ctl_panel(app, words);
}

Answer do_account(const Verb_Call& c) { return ctl_account(c.app, c.words); }

Answer do_chat(const Verb_Call& c) { return ctl_chat(c.app, c.words); }

Answer do_people(const Verb_Call& c) { return ctl_people(c.app, c.words); }

Answer do_notepad_cloud(const Verb_Call& c) { return ctl_notepad_cloud(c.app, c.words); }

Answer do_action(const Verb_Call& call) {
    App& app = call.app;
    Window& w = call.w;
    const Words& words = call.words;
    if (words.size() != 2) return failed("action NAME");
    const std::string& name = words[1];
    Command c = name == "new_window"        ? Command::New_Window
                : name == "new_tab"         ? Command::New_Tab
                : name == "arrange_windows" ? Command::Arrange_Windows
                : name == "preferences"     ? Command::Preferences
                                            : Command::None;
    if (c == Command::None) return failed("no action " + ctl::quoted(name));
    if (!command_can_run(app, w, c)) return failed(name + " cannot run now");
    command_run(app, w, c);
    return done("done");
}

Answer do_icon(const Verb_Call& c) { return done(ctl_icon(c.app)); }

Answer do_notices(const Verb_Call& c) { return ctl_notices(c.app, c.words); }

Answer do_notifications(const Verb_Call& c) { return ctl_notifications(c.app, c.w, c.words); }

Answer do_report(const Verb_Call& c) { return ctl_report(c.app, c.w, c.words); }

Answer do_note(const Verb_Call& c) { return done(ctl_redact(c.app, shown_note_text(c.app, c.w))); }

Answer do_notes(const Verb_Call& c) { return ctl_notes(c.app, c.words); }

Answer do_toast(const Verb_Call& c) { return ctl_toast(c.app, c.w, c.words); }

Answer do_workspace(const Verb_Call& c) { return ctl_workspace(c.app, c.w, c.words); }

Answer do_quick(const Verb_Call& c) { return ctl_quick(c.app, c.words); }

Answer do_calendar(const Verb_Call& c) { return ctl_calendar(c.app, c.words); }

Answer do_background(const Verb_Call& c) { return done(background_text(c.app)); }

Answer do_scene(const Verb_Call& c) {
    if (c.words.size() >= 3 && c.words[1] == "at") {
        std::string answer;
        const bool ok = scene_at(c.app, c.words[2], answer);
        return ok ? done(std::move(answer)) : failed(std::move(answer));
    }
    return done(sea_text(c.app));
}

Answer do_activity(const Verb_Call& c) { return ctl_activity(c.app, c.words); }

Answer do_watchdog(const Verb_Call& c) { return done(watchdog_text(c.app)); }

Answer do_display(const Verb_Call& c) {
    App& app = c.app;
    Window& w = c.w;
    const Words& words = c.words;
    if (words.size() >= 2) {
        if (!test_run())
            return failed("display: off, on, lock and unlock are for test runs only (KIVO_TEST "
                          "with KIVOTERM_HOME)");
        const std::string& what = words[1];
        if (what == "off" || what == "on") display_rest_set(app, what == "off", -1);
        else if (what == "lock" || what == "unlock") display_rest_set(app, -1, what == "lock");
        else return failed("usage: display [off | on | lock | unlock]");
    }
    const Display_Rest& r = app.wins.rest;
    double resting_for = r.since_ns ? (double)(monotonic_ns() - r.since_ns) / 1e9 : 0;
    return done(base::str_printf(
        "display: %s\nsession: %s\nresting: %s\nresting_for: %.1f s\nheld: %lld\nrests: "
        "%lld\nframes: %lld",
        r.displays_off ? "off" : "on", r.locked ? "locked" : "unlocked",
        display_resting(app) ? "yes" : "no", resting_for, (long long)r.held, (long long)r.rests,
        (long long)w.frames));
}

Answer do_restart(const Verb_Call& c) {
    App& app = c.app;
    const Words& words = c.words;
    std::string message;
    bool ok = restart_keeping(app, words.size() >= 2 && words[1] == "--even-unkept", &message);
    return {message, ok};
}

Answer do_host(const Verb_Call& c) { return ctl_host(c.app, c.words); }

Answer do_title_bar(const Verb_Call& c) { return done(title_bar_text(c.app, c.w)); }

Answer do_zoom_glide(const Verb_Call& c) { return done(zoom_glide_text(c.app)); }

Answer do_chord(const Verb_Call& c) { return ctl_chord(c.app, c.w, c.words); }

Answer do_clipboard(const Verb_Call& c) { return ctl_clipboard(c.app, c.words); }

Answer do_shot(const Verb_Call& c) {
    App& app = c.app;
    Window& w = c.w;
    const Words& words = c.words;
    if (words.size() < 2 || words[1].starts_with("--")) return failed("shot FILE [--window W]");
    if (!app.wins.gfx.shot) return failed("shots are taken of the CPU renderer's frames");
    auto [text, ok] = app.wins.gfx.shot(app, w, words[1]);
    return {text, ok};
}

Answer do_run(const Verb_Call& c) { return ctl_run(c.app, c.w, c.words); }

Answer do_tab(const Verb_Call& c) { return ctl_tab(c.app, c.w, c.r); }

Answer do_command(const Verb_Call& c) { return ctl_command(c.app, c.w, c.r); }

Answer do_arrange(const Verb_Call& c) { return ctl_arrange(c.app, c.words); }

Answer do_window(const Verb_Call& c) { return ctl_window(c.app, c.w, c.words); }

Answer do_messages(const Verb_Call& c) { return ctl_messages(c.app, c.words); }

Answer do_version(const Verb_Call&) { return done(version_text()); }

} // namespace app
