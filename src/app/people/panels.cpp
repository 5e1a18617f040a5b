// The people and chat panels' windows: made at the first opening, placed on the monitors' work
// areas over the main window, shown and hidden, drawn in the frame's pass, and their events
// routed to the panel they hold. Covered by src/app/people/test/people_test.cpp.
#include <cmath>
#include <cstdio>

#include "base/json.h"
#include "base/text.h"
#include "base/utf8.h"
#include "src/app/account/account.h"
#include "src/app/core/app.h"
#include "src/app/core/window_kind.h"
#include "src/app/people/people.h"
#include "src/app/people/people_internal.h"
#include "src/app/platform/platform.h"
#include "src/app/settings/desc.h"
#include "src/app/settings/themes.h"
#include "src/app/windows/manage.h"

namespace app {

namespace {

// The panels' windows in logical pixels: their size at the first opening, and their smallest.
constexpr int people_w = 980, people_h = 700, people_min_w = 640, people_min_h = 500;
constexpr int chat_w = 820, chat_h = 600, chat_min_w = 520, chat_min_h = 380;

// Returns the pointer by reference, so callers can fill the slot or set it to null.
Window*& slot(App& app, bool chat) {
    People_State& ps = people_state(app);
    return chat ? ps.chat_win : ps.people_win;
}

Window* owner_of(App& app, bool chat) {
    People_State& ps = people_state(app);
    return panel_owner(app, chat ? ps.chat_owner : ps.people_owner);
}

// Tells whether the panel is meant to be open, which is separate from having a window:
// people_windows_release takes the window away and leaves this as it is.
bool is_open(App& app, bool chat) {
    People_State& ps = people_state(app);
    return chat ? ps.chat.open : ps.view.open;
}

// Works in two steps, the Window object and then the system's window behind its handle. A panel
// that already has a handle is left as it is, so a repeated call makes no second window.
void window_make(App& app, bool chat) {
    Wins& ws = app.wins;
    Window*& w = slot(app, chat);
    Window* from = owner_of(app, chat);
    // Without an owner the first window stands in, to give the scale and the place.
    if (!from && !ws.windows.empty()) from = ws.windows.front();
    if (!w) {
        w = new Window;
        w->panel = chat ? Panel_Kind::Chat : Panel_Kind::People;
        w->id = chat ? -3 : -4;
        // Borrowed until the new window exists and its own scale can be read further down.
        if (from) w->content_scale = from->content_scale, w->ui_scale = from->ui_scale;
    }
    // Without a create hook the Window stays in its slot with no handle, and people_panel_show
    // does not count that as a failure.
    if (w->handle || !ws.sys.create) return;
    // Runs for screenshots and tests must not take the keyboard focus. people_draw uses the same
    // condition when it shows the window.
    bool focus = !(ws.shot.wanted || test_home_set());
    const int want_w = panel_scaled(app, from, chat ? chat_w : people_w),
              want_h = panel_scaled(app, from, chat ? chat_h : people_h),
              min_w = panel_scaled(app, from, chat ? chat_min_w : people_min_w),
              min_h = panel_scaled(app, from, chat ? chat_min_h : people_min_h);
    w->handle = ws.sys.create(want_w, want_h, chat ? "KivoTerm Chat" : "KivoTerm People", focus);
    // The Window keeps a null handle, by which people_panel_show sees the failure and closes the
    // panel.
    if (!w->handle) return;
    if (ws.sys.size_limits) ws.sys.size_limits(w->handle, min_w, min_h);
    // Where it stood the last time, else over the main window, inside the monitor's work area.
    panel_window_place(app, *w, from, want_w, want_h, min_w, min_h);
    (void)panel_own(app, *w, from);
    // A window without a drawing target is of no use, so a failure here destroys it again. The
    // handle must become null, or people_panel_show would take the window as made.
    if (ws.gfx.target_new) {
        std::string why = ws.gfx.target_new(app, *w);
        if (!why.empty()) {
            std::fprintf(stderr, "kivoterm: %s\n", why.c_str());
            ws.sys.destroy(w->handle);
            w->handle = nullptr;
            return;
        }
    }
    // Read only after the window has been placed, as the scale can differ between monitors.
    w->content_scale = panel_content_scale(app, w->handle);
    w->ui_scale = ui_scale_for(app, w->content_scale);
    w->created_at = monotonic_ns();
    // The window is not shown yet: people_draw does that after the first frame has been drawn, so
    // it does not come up empty.
    w->first_show = true;
    window_icon_set(app, w->handle);
    if (ws.sys.callbacks_set) ws.sys.callbacks_set(w->handle, &app);
    if (ws.sys.theme_variant)
        ws.sys.theme_variant(w->handle, theme_ui_colours_kept(app.settings.vars.theme).dark);
}

// Finds the panel that holds this handle. chat is written only on a match, so callers must test
// the result before they read it. A null handle is turned away first, since it would equal that of
// a panel with no system window.
Window* of_handle(App& app, void* handle, bool* chat) {
    People_State& ps = people_state(app);
    if (!handle) return nullptr;
    if (ps.people_win && ps.people_win->handle == handle) return *chat = false, ps.people_win;
    if (ps.chat_win && ps.chat_win->handle == handle) return *chat = true, ps.chat_win;
    return nullptr;
}

// A closed panel keeps no window: the next opening makes one anew.
void release(App& app, bool chat) {
    Window*& w = slot(app, chat);
    if (!w) return;
    // Only a window that was shown reports "closed", so each such event follows an "open" from
    // people_draw.
    if (w->shown) panel_event(app, chat ? Panel_Kind::Chat : Panel_Kind::People, "closed");
    panel_release(app, w);
}

} // namespace

// Ends the open state only. The window itself goes in people_frame, which releases what is no
// longer open.
void panel_closed(App& app, bool chat) {
    if (chat) chat_panel_close(app);
    else people_close(app);
    if (Window* w = slot(app, chat)) w->dirty = true;
    main_wake();
}

// Makes the window if needed and marks it for drawing. The panel must already count as open, since
// people_window and people_frame pass over or release a closed one.
void people_panel_show(App& app, bool chat) {
    window_make(app, chat);
    // A panel whose window could not be made closes: it is not left open with nothing shown.
    if (app.wins.sys.create && !(slot(app, chat) && slot(app, chat)->handle)) {
        panel_closed(app, chat);
        return;
    }
    if (Window* w = slot(app, chat)) w->dirty = true;
    main_wake();
}

void chat_panel_open(App& app) {
    People_State& ps = people_state(app);
    ps.chat.open = true;
    // Only an ordinary window becomes the owner. When the chat is opened from another panel, the
    // earlier owner stays.
    if (app.wins.focused && app.wins.focused->panel == Panel_Kind::None)
        ps.chat_owner = app.wins.focused;
    people_panel_show(app, true);
}

void chat_panel_close(App& app) {
    People_State& ps = people_state(app);
    ps.chat.open = false;
    // The text is overwritten before it is cleared, because clear() only sets the length to zero
    // and leaves the bytes in memory. In the other order fill would have nothing to write over.
    std::fill(ps.chat.typed.begin(), ps.chat.typed.end(), '\0');
    ps.chat.typed.clear();
    main_wake();
}

// Gives the window only while the panel is open and has a handle, so one that waits for its
// release is no longer drawn.
Window* people_window(App& app, bool chat) {
    Window* w = slot(app, chat);
    return w && w->handle && is_open(app, chat) ? w : nullptr;
}

bool people_owns(App& app, void* handle) {
    bool chat;
    return of_handle(app, handle, &chat) != nullptr;
}

// Hands the panels of a closing window to another. Both panels may have had the same owner, so the
// loop goes on after a match; gone is only compared by its address.
void people_owner_gone(App& app, const Window& gone, Window* to) {
    People_State& ps = people_state(app);
    for (bool chat : {false, true}) {
        Window*& owner = chat ? ps.chat_owner : ps.people_owner;
        if (owner != &gone) continue;
        owner = to;
        if (Window* w = slot(app, chat)) (void)panel_own(app, *w, to);
    }
}

// Takes both windows away without touching the open state, so people_windows_back can make them
// again for the panels that were open.
void people_windows_release(App& app) {
    for (bool chat : {false, true}) {
        Window*& w = slot(app, chat);
        if (!w) continue;
        // A window that still has a drawing target is put on the dying list instead of being
        // deleted here; only one without a target is freed at once.
        if (w->target) app.wins.dying.push_back(w);
        else {
            render::ui_batch_free(w->batch);
            delete w;
        }
        w = nullptr;
    }
}

void people_windows_back(App& app) {
    for (bool chat : {false, true})
        if (is_open(app, chat) && !slot(app, chat)) people_panel_show(app, chat);
}

// The step before drawing: brings the people's data up to date, marks the panels when the account
// has changed, then handles close requests and releases closed windows.
void people_frame(App& app) {
    Wins& ws = app.wins;
    people_hooks_install(app);
    people_live_sync(app);
    people_notice_tick(app);
    // The panels are windows of their own, which the account's changes do not mark.
    if (app.cloud.p) {
        const uint64_t v = cloud_state(app).version;
        People_State& ps = people_state(app);
        // The version last seen is kept, so an unchanged account does not cause a redraw in every
        // frame.
        if (v != ps.drawn_version) {
            ps.drawn_version = v;
            for (bool chat : {false, true})
                if (Window* w = slot(app, chat)) w->dirty = true;
        }
    }
    for (bool chat : {false, true}) {
        Window* w = slot(app, chat);
        if (!w) continue;
        // The request is cleared once it is taken. panel_closed then ends the open state, and the
        // test below releases the window in the same pass.
        if (w->handle && ws.sys.should_close && ws.sys.should_close(w->handle)) {
            if (ws.sys.clear_should_close) ws.sys.clear_should_close(w->handle);
            panel_closed(app, chat);
        }
        // Also catches panels closed in other ways, such as by Escape or the control command.
        if (!is_open(app, chat)) release(app, chat);
    }
}

bool people_dirty(App& app) {
    for (bool chat : {false, true}) {
        Window* w = people_window(app, chat);
        if (w && w->dirty) return true;
    }
    return false;
}

// Draws each open panel that is marked dirty. Windows passed over by the tests below stay marked
// and are tried again later.
void people_draw(App& app) {
    Wins& ws = app.wins;
    for (bool chat : {false, true}) {
        Window* w = people_window(app, chat);
        if (!w || !w->dirty) continue;
        // With a renderer in place, a window with no target has nothing to draw into.
        if (ws.gfx.frame && !w->target) continue;
        int fw = 0, fh = 0;
        if (ws.sys.framebuffer_size) ws.sys.framebuffer_size(w->handle, &fw, &fh);
        // A minimised window can have a size of zero; it is drawn once it has an area again.
        if (fw <= 0 || fh <= 0) continue;
        // Cleared before the drawing, so a mark set while drawing survives and brings another
        // frame.
        w->dirty = false;
        render::ui_batch_reset(w->batch, (float)fw, (float)fh);
        if (chat) chat_panel_draw(app, *w, w->batch, (float)fw, (float)fh);
        else people_panel_draw(app, *w, w->batch, (float)fw, (float)fh);
        w->text_waiting = text_waits(w->batch);
        if (ws.view.glyphs_upload) ws.view.glyphs_upload(app);
        // The frame is still shown, but another follows, as fonts were not ready or the drawing
        // asked for one more.
        if (w->batch.fonts_pending || w->redraw_again) {
            w->redraw_again = false;
            w->dirty = true;
        }
        bool ok = ws.gfx.frame ? ws.gfx.frame(app, *w, fw, fh) : true;
        if (!ok) {
            // The failed frame is tried again. Going on to the next panel here also keeps a new
            // window hidden until a frame succeeds.
            w->dirty = true;
            continue;
        }
        w->frames++;
        // Runs once for each window, after its first good frame: it is given its owner, shown,
        // focused unless in a test or a screenshot run, and then reported as open.
        if (w->first_show) {
            w->first_show = false;
            w->shown = true;
            // It belongs to the window it was opened from, or to the focused one once that is gone.
            (void)panel_own(app, *w, owner_of(app, chat));
            if (ws.sys.show) ws.sys.show(w->handle);
            if (!test_home_set() && !ws.shot.wanted && ws.sys.focus) ws.sys.focus(w->handle);
            w->shown_at = monotonic_ns();
            panel_event(app, chat ? Panel_Kind::Chat : Panel_Kind::People, "open");
        }
    }
}

void people_on_key(App& app, void* handle, int key, int action, int mods) {
    bool chat;
    // Action 0 is the release of a key, which the panels do not use; presses and repeats go
    // through.
    if (!of_handle(app, handle, &chat) || action == 0) return;
    if (chat) chat_panel_key(app, key, mods);
    else people_panel_key(app, key, mods);
}

void people_on_char(App& app, void* handle, uint32_t cp) {
    bool chat;
    if (!of_handle(app, handle, &chat)) return;
    if (chat) chat_panel_char(app, cp);
    else people_menu_char(app, cp);
}

void people_on_cursor(App& app, void* handle, float x, float y) {
    bool chat;
    // A coordinate that is not a finite number is dropped before it can reach the hit tests.
    if (!of_handle(app, handle, &chat) || !std::isfinite(x) || !std::isfinite(y)) return;
    if (chat) chat_pointer(app, x, y);
    else people_pointer(app, x, y);
}

void people_on_button(App& app, void* handle, int button, int action, int mods) {
    bool chat;
    Window* w = of_handle(app, handle, &chat);
    if (!w) return;
    // Kept on the window before the click is passed on, because neither click function takes the
    // modifiers as an argument.
    w->pointer_mods = (uint8_t)mods;
    if (chat) chat_panel_click(app, button, action);
    else people_click(app, button, action);
}

void people_on_scroll(App& app, void* handle, float dy) {
    bool chat;
    Window* w = of_handle(app, handle, &chat);
    if (!w || !std::isfinite(dy)) return;
    People_State& ps = people_state(app);
    if (chat) {
        // Over the list the wheel walks the conversations, a row an event, never above the
        // first; over the conversation it scrolls it, three lines a notch.
        if (w->pointer_x >= ps.chat.list_w && ps.chat.list_w > 0) {
            // One notch gives three lines. A small step such as 0.1 rounds to 0 and then counts as
            // one line in its direction, so slow scrolling still moves. The sign is turned round
            // for chat_scroll.
            const int64_t lines = (int64_t)std::lround(dy * 3);
            chat_scroll(app, -(lines != 0 ? lines : dy > 0 ? 1 : -1));
        } else if (dy != 0) {
            chat_select_step(app, dy > 0 ? 1 : -1);
        }
    } else {
        // While the row menu is open the list stays where it is.
        if (ps.view.menu_open) return;
        // A notch is 48 logical pixels, 96 at a scale of 2; the list does not go above its top.
        ps.view.scroll = std::max(0.0f, ps.view.scroll - dy * 48 * w->ui_scale);
        if (app.wins.focused) app.wins.focused->dirty = true;
        main_wake();
    }
    w->dirty = true;
}

void people_on_focus(App& app, void* handle, bool focused) {
    bool chat;
    if (Window* w = of_handle(app, handle, &chat)) w->has_focus = focused, w->dirty = true;
}

// Serves both resizing and refreshing. The renderer is told first, then the window is marked so
// that the next pass draws it.
void people_on_redraw(App& app, void* handle) {
    bool chat;
    if (Window* w = of_handle(app, handle, &chat)) {
        if (app.wins.gfx.lost) app.wins.gfx.lost(app, *w);
        w->dirty = true;
    }
}

namespace {

// A panel's window moved or sized: an open panel keeps its place for the saved session.
void placed(App& app, Window& w) {
    for (bool chat : {false, true})
        if (people_window(app, chat) == &w) return win_attrs_sync(app, w);
}

} // namespace

// Connects the panels to the general window events. The of entry finds the panel by its handle;
// the input entries pass the handle to the functions above, which look up again whether it is the
// chat or the people panel.
constexpr Window_Kind people_window_kind = {
    .name = "people",
    .of =
        [](App& app, void* handle) {
            bool chat;
            return of_handle(app, handle, &chat);
        },
    .key = [](App& app, Window& w, int key, int, int action,
              int mods) { people_on_key(app, w.handle, key, action, mods); },
    .character = [](App& app, Window& w, uint32_t cp) { people_on_char(app, w.handle, cp); },
    .resized = [](App& app, Window& w) { people_on_redraw(app, w.handle); },
    .refresh = [](App& app, Window& w) { people_on_redraw(app, w.handle); },
    .focus = [](App& app, Window& w, bool focused) { people_on_focus(app, w.handle, focused); },
    .moved = placed,
    .sized = placed,
    .cursor = [](App& app, Window& w, float x, float y) { people_on_cursor(app, w.handle, x, y); },
    .button = [](App& app, Window& w, int button, int action,
                 int mods) { people_on_button(app, w.handle, button, action, mods); },
    .scroll = [](App& app, Window& w, float dy) { people_on_scroll(app, w.handle, dy); },
};

} // namespace app

namespace app {

namespace {

constexpr std::string_view people_usage = "people [state] [--json]";

// The names must stand in the order of the enum, as its value is the index. A value past the end
// reads as "none".
const char* sheet_name(peopleview::Sheet s) {
    static const char* const names[] = {"none",   "add",       "remove", "leave",     "nickname",
                                        "verify", "new_group", "rename", "add_people"};
    size_t i = (size_t)s;
    return i < std::size(names) ? names[i] : "none";
}

// Follows the enum's order in the same way, with "search" for a value past the end.
const char* field_name(peopleview::Field f) {
    static const char* const names[] = {"search", "kivo_name", "use_invite", "nickname",
                                        "group_title"};
    size_t i = (size_t)f;
    return i < std::size(names) ? names[i] : "search";
}

} // namespace

ctl::Answer ctl_people(App& app, const ctl::Words& words) {
    // Only a last word after the command counts as the flag. It is taken off the count, so "people
    // state --json" has n = 2 and "people --json" has n = 1.
    bool json = words.size() >= 2 && words.back() == "--json";
    size_t n = words.size() - (json ? 1 : 0);
    if (n > 2 || (n == 2 && words[1] != "state")) return ctl::failed(std::string(people_usage));
    People_State& ps = people_state(app);
    const peopleview::People_View& v = ps.view;
    const char* open = v.open ? "true" : "false";
    // Tied to the open state, since the view can keep its focus flag after the panel has closed.
    const char* editing = v.open && v.focused ? "true" : "false";
    const char* menu = v.open && v.menu_open ? "true" : "false";
    // The field's text stays out: it may hold an invitation's code.
    const int64_t waiting = v.open ? peopleview::waiting_count(v) : 0;
    if (json) {
        std::string out = base::str_printf("{\"open\":%s,\"person\":", open);
        // The ids and the notice pass through shown_json, which also writes their quotes; the
        // names from the tables and the numbers are put in directly.
        out += kivocloud::shown_json(v.person) + ",\"group\":" + kivocloud::shown_json(v.group);
        out += base::str_printf(",\"sheet\":\"%s\",\"field\":\"%s\",\"editing\":%s,"
                                "\"menu\":%s,\"notice\":",
                                sheet_name(v.sheet), field_name(v.field), editing, menu);
        out += kivocloud::shown_json(ps.notice);
        out += base::str_printf(",\"people\":%zu,\"waiting\":%lld}", ps.store.people.size(),
                                (long long)waiting);
        return ctl::done(out);
    }
    // The plain answer has the same ten values in the same order as the JSON, one on a line. A
    // value added to one belongs in the other too.
    return ctl::done(base::str_printf(
        "open %s\nperson %s\ngroup %s\nsheet %s\nfield %s\nediting %s\nmenu %s\nnotice %s\n"
        "people %zu\nwaiting %lld",
        open, kivocloud::shown(v.person).c_str(), kivocloud::shown(v.group).c_str(),
        sheet_name(v.sheet), field_name(v.field), editing, menu,
        kivocloud::shown(ps.notice).c_str(), ps.store.people.size(), (long long)waiting));
}

namespace {

// The chat's selection for `panel focus chat`: its name and standing, and the bytes written
// and not sent.
std::string chat_focus_text(App& app) {
    People_State& ps = people_state(app);
    std::string selected = "-", state = "-";
    for (const Chat_Row& r : chat_rows(app)) {
        // With nothing chosen no row may match, not even one with an empty id, so both values stay
        // "-".
        if (r.id != ps.chat.chosen || ps.chat.chosen.empty()) continue;
        selected = group_name(app, r);
        // A row without a person is a group; the others are named by the person's state, with
        // "contact" for any state not listed.
        state = !r.person                                                ? "group"
                : r.person->state == peopleview::Person_State::Asked_You ? "asked_you"
                : r.person->state == peopleview::Person_State::Asked     ? "asked"
                                                                         : "contact";
        break;
    }
    return base::str_printf("selected %s\nstate %s\nwritten %zu",
                            kivocloud::shown(selected).c_str(), state.c_str(),
                            ps.chat.typed.size());
}

} // namespace

// Gives the panel's line in the list of panels. It counts as visible only once its first frame has
// been shown, so a window still being prepared is listed but not as visible.
std::string people_panel_line(App& app, bool chat) {
    const char* name = chat ? "chat" : "people";
    Window* w = slot(app, chat);
    if (!w || !w->handle) return std::string(name) + "\tclosed\n";
    return panel_list_line(app, name, *w, owner_of(app, chat),
                           is_open(app, chat) && w->shown && !w->first_show, "Appearance");
}

// Reads words[1] and words[2] without a check, so the caller must pass at least three words. Any
// name other than "chat" means the people panel.
ctl::Answer ctl_panel_people(App& app, const ctl::Words& words) {
    using ctl::done;
    using ctl::failed;
    const std::string& verb = words[1];
    bool chat = words[2] == "chat";
    // Opening and closing come before the window is looked up, as they must also work on a closed
    // panel.
    if (verb == "open") {
        if (!people_available(app))
            return failed(chat ? "chat isn't available to this account" : "not signed in");
        if (chat) {
            // The demo people are added only to an empty list, because fake_seed appends and a
            // second run would double them.
            if (people_state(app).store.people.empty() && demo_allowed()) fake_seed(app);
            chat_panel_open(app);
        } else {
            people_open(app);
        }
        return done("ok");
    }
    if (verb == "close") {
        if (chat) chat_panel_close(app);
        else people_close(app);
        return done("ok");
    }
    // Every verb from here on needs an open panel with a window.
    Window* w = people_window(app, chat);
    if (!w) return failed("that panel is not open");
    if (verb == "focus")
        return chat ? done(chat_focus_text(app)) : ctl_people(app, {"people", "state"});
    if (verb == "move" && words.size() == 4) {
        auto [answer, ok] = panel_move(app, *w, words[3]);
        return ok ? done(answer) : failed(answer);
    }
    if (verb == "type" && words.size() == 4) {
        const std::string& t = words[3];
        // Feeds the text one character at a time along the same way as the keyboard. A decoded
        // length of 0 still moves on by one byte, so the loop ends.
        for (size_t i = 0; i < t.size();) {
            base::Utf8_Decoded d = base::utf8_decode(t, i);
            if (chat) chat_panel_char(app, d.cp);
            else people_menu_char(app, d.cp);
            i += d.len ? d.len : 1;
        }
        return done("ok");
    }
    if (verb == "shot" && words.size() == 4) {
        auto [answer, ok] = app.wins.gfx.shot
                                ? app.wins.gfx.shot(app, *w, words[3])
                                : std::pair<std::string, bool>{
                                      "shots are taken of the CPU renderer's frames", false};
        return ok ? done(answer) : failed(answer);
    }
    if (verb == "click" && (words.size() == 5 || words.size() == 6)) {
        double x, y;
        if (!parse_fraction(words[3], &x) || !parse_fraction(words[4], &y))
            return failed("panel click NAME X Y");
        // With --owner the click goes to the window the panel belongs to, and the panel gets no
        // event.
        if (words.size() == 6 && words[5] == "--owner") {
            auto [answer, ok] = panel_owner_click(app, owner_of(app, chat), (float)x, (float)y);
            return ok ? done(answer) : failed(answer);
        }
        int button = words.size() == 6 && words[5] == "--right" ? 1 : 0;
        // The pointer is moved first, since the click functions get no position. The press, action
        // 1, and the release, action 0, then follow as from a real mouse.
        people_on_cursor(app, w->handle, (float)x, (float)y);
        people_on_button(app, w->handle, button, 1, 0);
        people_on_button(app, w->handle, button, 0, 0);
        return done("ok");
    }
    // Reached by an unknown verb and also by a known one with the wrong number of words.
    return failed(
        "panel open|close chat|people | panel type chat|people TEXT | panel shot chat|people FILE | panel "
        "click chat|people X Y [--right|--owner] | panel move chat|people X,Y,W,H | panel focus "
        "chat|people");
}

} // namespace app
