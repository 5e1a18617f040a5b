// Sharing and watching splits on the program's side: the share's start, step and end, the
// watching split, invitations and `ctl watch`. Covered by
// src/app/program/test/watch_window_test.py.
#include "src/app/watch/watch.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include "base/clock.h"
#include "base/text.h"
#include "base/utf8.h"
#include "kivocloud/crypto.h"
#include "kivocloud/people.h"
#include "src/app/account/account.h"
#include "src/app/cards/toasts.h"
#include "src/app/core/app.h"
#include "src/app/history/recorder.h"
#include "src/app/platform/platform.h"
#include "src/app/watch/ask.h"
#include "src/app/windows/manage.h"
#include "src/app/windows/stamps.h"
#include "src/app/windows/status_line.h"
#include "src/arrange/layout.h"
#include "src/watch/hub.h"
#include "src/watch/net.h"
#include "src/watch/screen.h"
#include "src/watch/share.h"
#include "term/host/snapshot.h"
#include "term/session/session.h"
#include "uikit/toasts.h"

namespace app {

// Runs both ends of watching a split: it sends a split's screen to a friend, and shows a friend's
// screen in a split that has no program. A start call opens or joins a room, lists its share or
// view in the hub for the worker and keeps it here. Each frame then steps it: share_tick turns the
// session into messages, view_tick applies pauses, the end and the font fit. Hub lists hold raw
// pointers to objects owned here, so an object leaves its list under list_lock before it is freed.
// Invitations are touched under send_lock.
struct Watch_State {
    watch::Hub hub;
    bool inited = false;
    bool probe_seen = false; // the service's answer to the probe was taken in a frame
    // Held by unique_ptr, because the hub keeps the address of share and growing the vector must
    // not move it. Watching is held the same way for its view.
    struct Shared {
        int64_t pane = 0;
        watch::Watch_Share share;
        term::Snapshot snap;
        std::vector<uint8_t> masked;
        ~Shared() { term::snapshot_free(snap); }
    };
    struct Watching {
        int64_t pane = 0;
        watch::Watch_View view;
        // Set once the split's session has been given to the view, so that view_tick does it a
        // single time.
        bool handed = false;
        uint8_t held_told = 0; // the pause last told over the split
        bool over_told = false;
        // The font scale that fits the friend's whole screen in the split (0: not yet
        // computed) and the inputs it was computed from.
        float fit = 0;
        float fit_in[6] = {};
    };
    std::vector<std::unique_ptr<Shared>> shares;
    std::vector<std::unique_ptr<Watching>> views;
    Watch_Ask ask;
    // Written by watch_bar_press and taken by watch_closes_tick; 0 means nothing is to be closed.
    int64_t view_to_end = 0; // a watching split whose bar's Stop or Close was pressed
    // This body runs before the members are destroyed, so the worker is told to stop while the
    // shares and views that the hub points to still exist.
    ~Watch_State() { watch::worker_stop(hub); }
};

namespace {

Watch_State& state(App& app) {
    // The first use sets everything up. Functions that must not cause that, such as share_end and
    // watch_font_fit, test app.watch_state.p themselves and do nothing or give a default when it
    // is null.
    Watch_State& st = held_get(app.watch_state);
    if (!st.inited) watch_init(app);
    return st;
}

Watch_State::Shared* shared_of(Watch_State& st, int64_t pane) {
    for (auto& s : st.shares)
        if (s->pane == pane) return s.get();
    return nullptr;
}

Watch_State::Watching* watching_of(Watch_State& st, int64_t pane) {
    for (auto& v : st.views)
        if (v->pane == pane) return v.get();
    return nullptr;
}

// The cloud client while the account is signed in; the service then carries the messages
// when no relay folder is in use.
kivocloud::Client* cloud_client(App& app) {
    Cloud_State& c = cloud_state(app);
    return c.started && kivocloud::signed_in(&c.account) ? &c.client : nullptr;
}

// The contact a share goes to: a friend or contact by the name the sheet shows, with a key.
// A contact by the name shown for it, else by its kivo name (the handle); null when none.
const kivocloud::Person* contact_named(App& app, std::string_view name) {
    const auto& persons = cloud_state(app).people.persons;
    // The whole list is searched by shown name before any handle is tried, so a contact shown as
    // "bob" wins over another whose handle is "bob". A contact without a key is returned too;
    // watch_share_start tells that case apart with has_pub. An empty name matches nobody.
    for (bool by_handle : {false, true})
        for (const kivocloud::Person& p : persons)
            if (p.state == kivocloud::Person_State::Contact && !name.empty() &&
                (by_handle ? p.kivo_name : kivocloud::person_name(p)) == name)
                return &p;
    return nullptr;
}

// Goes into the relay's invitation line. Over the service the receiving side looks the sharer up
// among its own contacts instead, through the hub's name_of.
std::string watch_name() {
    std::string n = env_text("KIVOTERM_WATCH_NAME");
    return n.empty() ? "A friend" : n;
}

// The numbers are those view_tick turns into notices: 1 for a password, 2 for looking back,
// anything else for no pause.
const char* held_word(uint8_t r) { return r == 1 ? "password" : r == 2 ? "scrolled" : "none"; }

// Why a view ended, as its split says it and `watch SPLIT status` names it.
const char* over_word(const watch::Watch_View& v) {
    // The reason counts only once over is set; before that the answer is "no", whatever why holds.
    if (!v.over.load()) return "no";
    switch ((watch::Over_Why)v.why.load()) {
    case watch::Over_Why::Gone: return "gone";
    case watch::Over_Why::Lost: return "offline";
    case watch::Over_Why::Stopped: break;
    }
    return "stopped";
}

// Does not look at over itself, so it is to be called only for a view that has ended, as view_tick
// does.
std::string over_text(const watch::Watch_View& v) {
    switch ((watch::Over_Why)v.why.load()) {
    case watch::Over_Why::Gone:
        return v.from + "'s terminal went away (its computer left the service): the view ended";
    case watch::Over_Why::Lost:
        return "The cloud service can't be reached: watching " + v.from + " ended";
    case watch::Over_Why::Stopped: break;
    }
    return v.from + " stopped sharing";
}

// The cursor row's text left of the cursor.
std::string left_of_cursor(const term::Snapshot& snap) {
    std::string out;
    int64_t row = snap.cursor_row;
    // A cursor outside the grid, or a snapshot with fewer cells than its size says, gives an empty
    // text instead of a read past the cells.
    if (row < 0 || row >= snap.rows || snap.cells.len < snap.rows * snap.cols || !snap.graphemes)
        return out;
    char buf[8];
    // The smaller of the two bounds keeps a cursor column beyond the last one from running into
    // the next row.
    for (int64_t c = 0; c < std::min(snap.cursor_col, snap.cols); c++) {
        const term::Cell& cell = snap.cells[row * snap.cols + c];
        // A wide character takes two cells and its text comes from the first, so the tail would
        // add a stray space.
        if (cell.attrs & term::Wide_Tail) continue;
        std::string_view t = term::cell_text_utf8(cell.cp, *snap.graphemes, buf, sizeof buf);
        // An empty cell counts as a space, which keeps the words apart: "ab", an empty cell and
        // "c" give "ab c".
        out += t.empty() ? std::string_view(" ") : t;
    }
    return out;
}

void share_tick(App& app, Watch_State& st, Watch_State::Shared& sh) {
    Pane* p = pane_by_id(app, sh.pane);
    term::Session* s = p ? p->session.load() : nullptr;
    if (!p || !s) {
        // share_end destroys sh, so the function must return at once. The pane id is passed by
        // value and outlives it.
        share_end(app, sh.pane, true); // the split closed
        return;
    }
    // The same snapshot is filled again at each tick and freed by the destructor of Shared; the
    // screen, the masked rows and the prompt text below all come from this one copy, so they agree
    // with each other.
    view_copy(*s, sh.snap);
    watch::Screen screen = watch::screen_of(sh.snap);
    // With masking off nothing fills masked, so it stays empty. The patterns are read from the
    // settings at each tick, so a changed setting takes effect in a running share.
    if (sh.share.mask)
        secret_rows_of(sh.snap, patterns_of(app.settings.vars.hist_patterns), sh.masked);
    std::string left = left_of_cursor(sh.snap);
    watch::Step_In in;
    // The input points at locals of this function, which therefore have to live until share_step
    // has returned.
    in.screen = &screen;
    in.masked = sh.masked;
    // An offset above 0 means the sharer has scrolled up into earlier output.
    in.scrolled_back = sh.snap.scroll_offset > 0;
    in.left_of_cursor = left;
    in.session = s;
    in.now = base::monotonic_ns();
    watch::Step step = watch::share_step(st.hub, sh.share, in);
    Window* w = window_of(p);
    switch (step) {
    // The two endings differ in whether the friend is sent an end message. Both destroy sh, so
    // nothing after the switch may use it.
    case watch::Step::End: share_end(app, sh.pane, true); break;
    case watch::Step::End_Quiet: share_end(app, sh.pane, false); break;
    case watch::Step::Again:
    case watch::Step::Sent:
        // Another frame is asked for, which brings the share back here for its next step; an idle
        // share leaves the window alone.
        if (w) w->redraw_again = true;
        break;
    case watch::Step::Idle: break;
    }
}

// The watched friend's whole screen in the split: the largest font scale from 1 down to 0.4,
// in steps of 0.01, at which the friend's columns and rows fit the split's text area. True when
// the scale changed.
bool fit_step(App& app, Pane& p, Watch_State::Watching& v) {
    Window* w = window_of(&p);
    const int64_t cols = v.view.shared_cols.load(), rows = v.view.shared_rows.load();
    // Without a known size for the friend's screen or a laid out split there is nothing to fit,
    // and the scale found earlier stays.
    if (!w || p.rect.empty() || cols <= 0 || rows <= 0 || !app.wins.view.cell_size_at) return false;
    const Setting_Vars& vars = app.settings.vars;
    const float s = w->ui_scale, base = s * vars.font_px;
    int cw = 0, ch = 0;
    app.wins.view.cell_size_at(app, base, &cw, &ch);
    const float pad = std::round((float)vars.padding * s);
    const float width = p.rect.x1 - p.rect.x0 - stamp_column_width(app, p, (float)ch, s) - 2 * pad;
    const float height = p.rect.y1 - p.rect.y0 -
                         (vars.status_line ? std::round(status_line_height * s) : 0.0f) - 2 * pad;
    // Everything the result depends on. When all six are as they were, the search below is
    // skipped, since it can ask for the cell size some sixty times and this runs at every tick.
    const float in[6] = {(float)cols, (float)rows, width, height, base, vars.line_height};
    if (v.fit != 0 && std::equal(in, in + 6, v.fit_in)) return false;
    std::copy(in, in + 6, v.fit_in);
    // Cell sizes are whole pixels, so each scale is tried instead of computed by a division. For
    // 120 columns in 960 pixels, a 10 pixel cell needs 1200 and fails; the search goes on until
    // the cell is at most 8 wide and the rows fit too.
    float fit = 1.0f;
    for (; fit > 0.4f; fit -= 0.01f) {
        app.wins.view.cell_size_at(app, base * fit, &cw, &ch);
        if ((float)cw * (float)cols <= width && (float)ch * (float)rows <= height) break;
    }
    // The last subtraction can leave the value a little under the limit. At 0.4 the screen may
    // still be larger than the split; the scale goes no lower.
    fit = std::max(fit, 0.4f);
    const bool changed = fit != v.fit;
    v.fit = fit;
    return changed;
}

void view_tick(App& app, Watch_State::Watching& v) {
    Pane* p = pane_by_id(app, v.pane);
    if (!p) {
        // Destroys v, hence the return right after it.
        view_end(app, v.pane);
        return;
    }
    // The friend's pauses and the end, told over the watching split.
    uint8_t held = v.view.held.load();
    // Told only on a change, so the notice is not written again at each tick. When the pause is
    // over, held is 0 and the empty string clears the notice.
    if (held != v.held_told) {
        v.held_told = held;
        p->notice = held == 1   ? v.view.from + " is typing a password: the view waits"
                    : held == 2 ? v.view.from + " is looking back: the view waits"
                                : std::string();
        if (Window* w = window_of(p)) w->dirty = true;
    }
    // Comes after the pause so that the text about the end is the one that stays when both change
    // in the same tick. over_told keeps it to one time.
    if (v.view.over.load() && !v.over_told) {
        v.over_told = true;
        p->notice = over_text(v.view);
        if (Window* w = window_of(p)) w->dirty = true;
    }
    // The fit is settled before the grid size is read below, so the wanted columns and rows
    // already count cells of the new size.
    if (fit_step(app, *p, v)) {
        if (Window* w = window_of(p)) {
            layout_refresh(app, *w); // the split's grid at the new cell size
            w->redraw_again = true;
        }
    }
    Grid_Size g = split_grid_size(app, *p);
    // Stored at every tick, so a resized split reaches the view without a separate notice.
    v.view.want_cols.store(g.columns);
    v.view.want_rows.store(g.rows);
    // view_start lists the view without a session and the first tick that finds one hands it over,
    // under the view's lock because the view is shared with the worker. A split with no session
    // yet is tried again at the next tick.
    if (!v.handed) {
        if (term::Session* s = p->session.load()) {
            std::lock_guard<std::mutex> hold(v.view.lock);
            v.view.session = s;
            v.handed = true;
        }
    }
}

// New invitations as toasts while a terminal window has the focus (or a test says it has),
// and the toasts of invitations that are gone taken away.
void invites_tick(App& app, Watch_State& st) {
    Window* w = app.wins.focused;
    bool may_toast =
        w && w->panel == Panel_Kind::None && (w->has_focus || env_set("KIVOTERM_WATCH_FOCUSED"));
    uikit::Toast_Stack& ts = toasts(app);
    std::vector<int64_t> gone;
    bool changed = false;
    {
        std::lock_guard<std::mutex> hold(st.hub.send_lock);
        for (watch::Watch_Invite& i : st.hub.invites) {
            // The flag marks an invitation that already had its toast. While toasts are not
            // allowed it stays 0, so the invitation is shown later, when a terminal window has the
            // focus.
            if (i.flag || !may_toast) continue;
            i.flag = 1;
            const uikit::Toast_Action actions[2] = {{"Watch", 1, true}, {"Decline", 2, false}};
            uikit::toast_push(ts, "watch:" + i.room, i.from, actions,
                              "wants to show you a terminal. Look only.", i.from);
            changed = true;
        }
        for (const uikit::Toast& t : ts.toasts) {
            // The colon matters: the answer's toast made by watch_invite_answer has a key
            // beginning with "watchnote:", which does not match, so it is not taken away as an
            // invitation that is gone.
            if (!t.key.starts_with("watch:")) continue;
            std::string_view room = std::string_view(t.key).substr(6);
            if (std::none_of(st.hub.invites.begin(), st.hub.invites.end(),
                             [&](const watch::Watch_Invite& i) { return i.room == room; }))
                gone.push_back(t.id);
        }
    }
    // The ids were gathered first, so the list of toasts is not changed while it is being walked,
    // and the send lock is already released.
    for (int64_t id : gone) uikit::toast_dismiss(ts, id);
    if ((changed || !gone.empty()) && w) w->dirty = w->redraw_again = true;
}

bool write_invite(const std::string& path, std::string_view line) {
    // The text goes to a temporary name and is then renamed, so someone polling the folder sees
    // either no file or a complete line. The mode 0600 keeps the key in an invitation readable by
    // its owner alone.
    std::string tmp = path + ".tmp";
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    // A short write counts as a failure, since half a line would be no invitation.
    bool ok = ::write(fd, line.data(), line.size()) == (ssize_t)line.size();
    // The close stands first in the condition so that it also runs after a failed write.
    ok = ::close(fd) == 0 && ok;
    if (ok && ::rename(tmp.c_str(), path.c_str()) == 0) return true;
    ::unlink(tmp.c_str());
    return false;
}

// Declines the invitation of that room (the oldest when empty): the sharer learns it from the
// relay folder's "declined" file, or from the service.
bool decline(App& app, Watch_State& st, std::string_view room) {
    // Filled when there is no relay path for the answer, and copied because the invitation is
    // erased before the service is told.
    std::string told;
    {
        std::lock_guard<std::mutex> hold(st.hub.send_lock);
        auto it = std::find_if(
            st.hub.invites.begin(), st.hub.invites.end(),
            [&](const watch::Watch_Invite& i) { return room.empty() || i.room == room; });
        if (it == st.hub.invites.end()) return false;
        std::string declined = watch::link_path(st.hub, it->room, "declined");
        if (!declined.empty()) write_invite(declined, "declined\n");
        else told = it->room;
        // The key is overwritten while the entry still exists; erasing alone would leave its bytes
        // in freed memory.
        watch::key_wipe(it->key);
        st.hub.invites.erase(it);
    }
    // The service tells the sharer (outside the send lock, which the answers take).
    if (!told.empty()) watch::net_decline(st.hub, cloud_client(app), told);
    return true;
}

} // namespace

void watch_init(App& app) {
    Watch_State& st = held_get(app.watch_state);
    if (st.inited) return;
    // Set before the rest, so a call of state reached during the setup does not start it again.
    st.inited = true;
    std::string relay = env_text("KIVOTERM_WATCH_RELAY");
    // The relay folder counts only when KIVO_TEST is set; otherwise the variable is ignored and
    // messages go through the cloud service.
    if (!env_set("KIVO_TEST")) relay.clear();
    watch::hub_init(st.hub, relay);
    st.hub.wake = [](void*) { main_wake(); };
    // An invitation through the service names the sharer as the contact it is.
    st.hub.name_user = &app;
    // An account that is not among the contacts gives an empty name.
    st.hub.name_of = [](void* a, std::string_view account_id) {
        for (const kivocloud::Person& p : cloud_state(*static_cast<App*>(a)).people.persons)
            if (p.account_id == account_id) return kivocloud::person_name(p);
        return std::string();
    };
    if (!relay.empty()) watch::worker_start(st.hub);
    // The service's watch events (invitations, joins, messages, closed rooms).
    cloud_state(app).watch_event = [](App& a, std::string_view name, std::string_view data) {
        Cloud_State& c = cloud_state(a);
        const kivocloud::Account_Keys& k = c.account.keys;
        watch::Hub& hub = state(a).hub;
        auto invites = [&] {
            std::lock_guard<std::mutex> hold(hub.send_lock);
            return hub.invites.size();
        };
        // Counted before and after the event to learn whether an invitation was really added. Each
        // count takes the send lock briefly, and it is not held while net_event runs.
        const size_t before = invites();
        watch::net_event(hub, name, data, k.has_account ? &k.account : nullptr);
        // The windows show what came; an invitation that did not open shows nothing.
        if (name != "watch.invited" || invites() != before) mark_all_dirty(a);
    };
}

bool watch_available(App& app) {
    Watch_State& st = state(app);
    return !st.hub.relay.empty() || (st.hub.supported && cloud_client(app));
}

bool watch_split_busy(App& app, const Pane& p) {
    Watch_State& st = state(app);
    return shared_of(st, p.id) || watching_of(st, p.id);
}

// Unlike watch_split_busy, this leaves the watch state as it is: with none made yet, no split is
// watching.
bool watch_split_watching(App& app, const Pane& p) {
    return app.watch_state.p && watching_of(*app.watch_state.p, p.id);
}

Watch_Ask& watch_ask_of(App& app) { return state(app).ask; }

// Ends what the split takes part in but leaves closing the split to the caller; watch_stop closes
// a watching split as well. At most one of the two calls finds something, because a watching split
// cannot be shared.
void watch_close(App& app, Pane& p) {
    if (!app.watch_state.p) return;
    share_end(app, p.id, true);
    view_end(app, p.id);
}

void watch_stop(App& app, Pane& p) {
    Watch_State& st = state(app);
    if (shared_of(st, p.id)) {
        share_end(app, p.id, true);
    } else if (watching_of(st, p.id)) {
        // The view leaves the hub before the split and its session go away, so the worker is not
        // left with a session that is being closed. The pane must not be used after split_close.
        view_end(app, p.id);
        split_close(app, &p);
    }
}

bool watch_can_share(App& app, const Pane* focused) {
    return focused && watch_available(app) && !watch_split_busy(app, *focused);
}

bool watch_any_busy(App& app) {
    return std::any_of(app.wins.panes.begin(), app.wins.panes.end(),
                       [&](const Pane* p) { return watch_split_busy(app, *p); });
}

bool watch_invite_waiting(App& app) {
    Watch_State& st = state(app);
    std::lock_guard<std::mutex> hold(st.hub.send_lock);
    return !st.hub.invites.empty();
}

void watch_stop_first(App& app, Pane* focused) {
    if (focused && watch_split_busy(app, *focused)) return watch_stop(app, *focused);
    // Returns with the first busy split, also because stopping a watching split closes it and may
    // change the list this loop walks.
    for (Pane* p : app.wins.panes)
        if (watch_split_busy(app, *p)) return watch_stop(app, *p);
}

std::string watch_answer(App& app, Pane& next_to, bool accept) {
    Watch_State& st = state(app);
    // Invitations lying in the relay folder are read first, so one that has just come can be
    // answered. The empty room below means the first invitation in the list.
    watch::invites_scan(st.hub);
    if (accept) {
        bool ok;
        return view_start(app, next_to, "", &ok);
    }
    return decline(app, st, "") ? "Declined" : "No invitation to watch";
}

// An empty text means that no invitation was waiting, which lets the caller tell that from an
// answer given.
std::string watch_answer_first(App& app, Pane& next_to, bool accept) {
    Watch_State& st = state(app);
    watch::invites_scan(st.hub);
    if (!watch_invite_waiting(app)) return {};
    return watch_answer(app, next_to, accept);
}

std::string watch_invite_answer(App& app, std::string_view room, bool accept) {
    Watch_State& st = state(app);
    watch::invites_scan(st.hub);
    if (!accept) return decline(app, st, room) ? "Declined" : "No invitation to watch";
    // The name is read before view_start, which removes the invitation from the list.
    std::string from;
    {
        std::lock_guard<std::mutex> hold(st.hub.send_lock);
        for (const watch::Watch_Invite& i : st.hub.invites)
            if (i.room == room) from = i.from;
    }
    // The answer is told on a toast of its own, under the inviter's name.
    auto note = [&](const std::string& message) {
        const uikit::Toast_Action none[2] = {};
        uikit::toast_push(toasts(app), "watchnote:" + std::string(room), from, none, message, from);
        if (Window* w = app.wins.focused) w->dirty = true;
        return message;
    };
    Window* w = app.wins.focused;
    Pane* next_to = w ? w->focused : nullptr;
    if (!next_to) return note("Click a split first");
    bool ok;
    return note(view_start(app, *next_to, room, &ok));
}

void watch_split_tick(App& app, Pane& p) {
    Watch_State& st = state(app);
    // share_tick may destroy the share; the lookup of a view after it is made afresh by the
    // split's id.
    if (Watch_State::Shared* sh = shared_of(st, p.id)) share_tick(app, st, *sh);
    if (Watch_State::Watching* v = watching_of(st, p.id)) view_tick(app, *v);
}

void watch_closes_tick(App& app) {
    Watch_State& st = state(app); // the relay's worker starts with the first frame
    // The request is cleared as it is read, so it is acted on once. The view is looked up again
    // because it may have ended since the press.
    if (int64_t id = std::exchange(st.view_to_end, 0))
        if (Pane* p = pane_by_id(app, id); p && watching_of(st, id)) watch_stop(app, *p);
    // A share or a view whose split went without ending it ends now.
    std::vector<int64_t> shared, watching;
    // Ids are collected first, since share_end and view_end erase from the very vectors walked
    // here.
    for (auto& s : st.shares)
        if (!pane_by_id(app, s->pane)) shared.push_back(s->pane);
    for (auto& v : st.views)
        if (!pane_by_id(app, v->pane)) watching.push_back(v->pane);
    for (int64_t id : shared) share_end(app, id, true);
    for (int64_t id : watching) view_end(app, id);
}

void watch_splits_tick(App& app) {
    // Walks a copy of the list, so panes added or removed during a tick do not disturb the loop.
    // Closing is left to watch_closes_tick, after all splits have had their step.
    for (Pane* p : std::vector<Pane*>(app.wins.panes)) watch_split_tick(app, *p);
    watch_closes_tick(app);
}

void watch_net_tick(App& app) {
    Watch_State& st = state(app);
    if (st.hub.relay.empty()) watch::net_tick(st.hub, cloud_client(app));
    // Whether the service carries watching changes what every window and panel offers.
    const bool answered = st.hub.probe_answered;
    // Drawn again only in the frame where the answer appears. If the hub later drops its answer,
    // probe_seen follows it, and the next answer causes a new drawing.
    if (answered && !st.probe_seen) windows_and_panels_dirty(app);
    st.probe_seen = answered;
    if (st.hub.running.load()) invites_tick(app, st);
}

void watch_tick(App& app) {
    watch_splits_tick(app);
    watch_net_tick(app);
}

void watch_end(App& app) {
    if (!app.watch_state.p) return;
    // Each call below erases the entry at the front, so the loops take the new front each time
    // until the lists are empty.
    Watch_State& st = *app.watch_state.p;
    while (!st.shares.empty()) share_end(app, st.shares.front()->pane, true);
    while (!st.views.empty()) view_end(app, st.views.front()->pane);
    // Last, after the end messages of the shares were queued.
    watch::worker_stop(st.hub);
}

// Every refusal comes before the share is put into any list, so a failed start leaves nothing to
// undo but the key. The returned text is for the user in both cases; ok tells which it is.
std::string watch_share_start(App& app, Pane& p, const Share_Choices& c, bool* ok) {
    *ok = false;
    Watch_State& st = state(app);
    if (!watch_available(app))
        return "Watching a friend's terminal is not available yet. It needs our server first.";
    if (Watch_State::Shared* sh = shared_of(st, p.id))
        return base::str_printf("You are already sharing this split with %s.",
                                sh->share.friend_name.c_str());
    if (watching_of(st, p.id))
        return "This split shows a friend's terminal, so it can't be shared.";
    term::Session* s = p.session.load();
    if (!s || p.stay_open) return "That split has no terminal to share";
    // Over the service the invitation is sealed to the contact's key.
    const kivocloud::Person* to = nullptr;
    // Through a relay folder any name will do, since nothing is looked up by it. Over the service
    // it has to be a contact whose public key is known.
    if (st.hub.relay.empty()) {
        const char* who = c.friend_name.empty() ? "Nobody" : c.friend_name.c_str();
        if (!(to = contact_named(app, c.friend_name)))
            return base::str_printf("%s isn't among your friends.", who);
        if (!to->has_pub)
            return base::str_printf("Can't reach %s securely yet. Try again in a moment.", who);
    }

    auto sh = std::make_unique<Watch_State::Shared>();
    sh->pane = p.id;
    watch::Watch_Share& w = sh->share;
    // Sixteen random bytes, which become a room id of 32 hex digits.
    uint8_t room[16];
    if (!kivocloud::random_bytes(room, sizeof room) ||
        !kivocloud::random_bytes(w.key, watch::key_len))
        return "Could not send the invitation. Try again.";
    w.room = watch::hex_of(room, sizeof room);
    // The name shown for the contact replaces what was typed: asked for by the handle "bob", a
    // contact nicknamed "Bobby" is told as "Bobby" from here on.
    w.friend_name = to ? kivocloud::person_name(*to) : c.friend_name;
    if (w.friend_name.empty()) w.friend_name = "a friend";
    w.mask = c.mask;
    w.hold = c.hold;
    w.earlier = c.earlier;
    w.mask_words = app.settings.vars.hist_patterns;
    // Without earlier output, the encoder hides lines before the cursor's present one: with the
    // top line at 200 and the cursor on row 5, lines before 205. On the very first line the sum is
    // 0 and 1 is used.
    if (!c.earlier) {
        view_copy(*s, sh->snap);
        int64_t line = (int64_t)sh->snap.top_line + sh->snap.cursor_row;
        w.encoder.hide_before = std::max<int64_t>(line, 1);
    }
    // Counted on the monotonic clock, the same one share_tick passes as now, so setting the
    // computer's clock does not move the end. With 0 minutes ends_at is left alone.
    if (c.minutes > 0) w.ends_at = base::monotonic_ns() + (int64_t)(c.minutes * 60e9);

    if (to) {
        std::string error;
        if (!watch::net_open(st.hub, cloud_client(app), w, to->account_id,
                             std::string_view(reinterpret_cast<const char*>(to->pub), 32),
                             &error)) {
            // The share was never listed, so wiping the key is all that is needed before it is
            // dropped.
            watch::key_wipe(w.key);
            return error;
        }
    } else {
        std::string line =
            w.room + " " + watch::hex_of(w.key, watch::key_len) + " " + watch_name() + "\n";
        bool sent = write_invite(watch::link_path(st.hub, w.room, "invite"), line);
        // The line holds the key in hex, so it is overwritten as soon as it is written out,
        // whether or not that worked.
        std::fill(line.begin(), line.end(), 0);
        if (!sent) {
            watch::key_wipe(w.key);
            return "Could not send the invitation. Try again.";
        }
    }
    watch::worker_start(st.hub);
    {
        std::lock_guard<std::mutex> hold(st.hub.list_lock);
        // Listed only after the invitation went out. The address stays good when the unique_ptr is
        // moved into st.shares below, because the object itself does not move.
        st.hub.shares.push_back(&w);
    }
    std::string msg = base::str_printf("Invitation sent to %s. Waiting for them to accept.",
                                       w.friend_name.c_str());
    st.shares.push_back(std::move(sh));
    if (Window* win = window_of(&p)) win->dirty = true;
    *ok = true;
    return msg;
}

// A pane that is not shared is no error, so callers need not check first. The id must come by
// value: share_tick passes the field of the share that is destroyed here.
void share_end(App& app, int64_t pane, bool send_end) {
    if (!app.watch_state.p) return;
    Watch_State& st = *app.watch_state.p;
    auto it = std::find_if(st.shares.begin(), st.shares.end(),
                           [&](const auto& s) { return s->pane == pane; });
    if (it == st.shares.end()) return;
    watch::Watch_Share& w = (*it)->share;
    if (send_end) {
        // The end message is queued first, while the key and the encoder are still there.
        watch::encode_end(w.out);
        watch::out_add(st.hub, w, w.out);
    }
    {
        std::lock_guard<std::mutex> hold(st.hub.list_lock);
        // From here the worker can no longer find the share through the list, which has to be so
        // before its encoder, key and memory go.
        std::erase(st.hub.shares, &w);
    }
    // A share nobody joined takes its invitation file back, so it cannot be accepted any more; a
    // joined one leaves its room instead.
    if (!w.joined_seen && !w.joined.load())
        ::unlink(watch::link_path(st.hub, w.room, "invite").c_str());
    else watch::out_leave(st.hub, w.room);
    // The catch-up the worker may still run has left the list with the share.
    watch::encoder_free(w.encoder);
    watch::key_wipe(w.key);
    st.shares.erase(it);
    // Looked up by id after the erase, since the split may already be gone when the share ends
    // because of that.
    if (Pane* p = pane_by_id(app, pane))
        if (Window* win = window_of(p)) win->dirty = true;
}

// The sides are 0 right, 1 left, 2 above and 3 below: 2 and up split downwards, the others across.
// False means the leaf could not be split.
bool watch_split_beside(arrange::Layout_Node* leaf, uint8_t side, void* pane) {
    if (!arrange::split_leaf(leaf, side >= 2 ? arrange::Split::Down : arrange::Split::Right, pane))
        return false;
    // split_leaf puts the new pane second, which is right for right and below. For left and above
    // the halves change places, so side 1 gives the watching split first and the old one second.
    if (side == 1 || side == 2) std::swap(leaf->first, leaf->second);
    return true;
}

std::string view_start(App& app, Pane& next_to, std::string_view room, bool* ok, int side) {
    *ok = false;
    Watch_State& st = state(app);
    Window* w = window_of(&next_to);
    if (!w) return "Click a split first";
    // A window holds one view at a time; another window may watch someone else.
    for (auto& v : st.views)
        if (Pane* p = pane_by_id(app, v->pane); p && window_of(p) == w)
            return base::str_printf("You are already watching %s. Stop that first.",
                                    v->view.from.c_str());
    watch::Watch_Invite inv;
    {
        std::lock_guard<std::mutex> hold(st.hub.send_lock);
        auto it = std::find_if(
            st.hub.invites.begin(), st.hub.invites.end(),
            [&](const watch::Watch_Invite& i) { return room.empty() || i.room == room; });
        if (it == st.hub.invites.end()) return "No invitation to watch";
        // Taken out of the list under the lock, so the same invitation cannot be accepted twice.
        // Its key now lives in the copy, which each way out below has to wipe.
        inv = *it;
        watch::key_wipe(it->key);
        st.hub.invites.erase(it);
    }
    if (!st.hub.relay.empty()) {
        // O_EXCL makes the creation fail when the file exists, so of several who accept the same
        // room just one gets in.
        int fd = ::open(watch::link_path(st.hub, inv.room, "joined").c_str(),
                        O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0) {
            watch::key_wipe(inv.key);
            return "Someone is already watching that terminal";
        }
        ::close(fd);
        ::unlink(inv.path.c_str());
    } else {
        watch::net_join(st.hub, cloud_client(app), inv.room);
    }

    // The watching split: a terminal with no program, fed by the friend's messages, on the
    // side asked for, or the one watch_side names (right, left, above or below).
    arrange::Layout_Node* leaf = arrange::find_leaf(w->root, &next_to);
    // When the leaf is not found no pane is made, and the check below covers that case as well as
    // a split that is refused.
    Pane* p = leaf ? pane_new(app, w->current_tab) : nullptr;
    if (side < 0) side = app.settings.vars.watch_side;
    if (!p || !watch_split_beside(leaf, uint8_t(side), p)) {
        if (p) pane_free(app, p);
        watch::key_wipe(inv.key);
        return "There is no room for another split here";
    }
    w->focused = p;
    // The layout comes first, because the grid size is computed from the place the new pane gets
    // in it.
    layout_apply(app, *w);
    Grid_Size g = split_grid_size(app, *p);
    term::Session_Config c;
    c.bare = true;
    c.cols = g.columns;
    c.rows = g.rows;
    c.on_wake = [](void*) { main_wake(); };
    term::Start_Result r = term::session_start(c);
    p->program_name = "watching";
    p->session.store(r.session);
    layout_refresh(app, *w);
    w->dirty = w->state_dirty = true;

    auto v = std::make_unique<Watch_State::Watching>();
    v->pane = p->id;
    v->view.room = inv.room;
    // The view gets its own copy of the key and the temporary one is wiped at once.
    std::copy(inv.key, inv.key + watch::key_len, v->view.key);
    watch::key_wipe(inv.key);
    v->view.from = inv.from;
    v->view.want_cols = g.columns;
    v->view.want_rows = g.rows;
    watch::worker_start(st.hub);
    {
        std::lock_guard<std::mutex> hold(st.hub.list_lock);
        // Listed with its room, key and wanted size already set, since the worker may take it up
        // as soon as the lock is released.
        st.hub.views.push_back(&v->view);
    }
    std::string msg = "Watching " + v->view.from;
    st.views.push_back(std::move(v));
    *ok = true;
    return msg;
}

float watch_font_fit(App& app, const Pane& p) {
    if (!app.watch_state.p) return 1.0f;
    Watch_State::Watching* v = watching_of(*app.watch_state.p, p.id);
    // Other splits, and a view whose fit is not computed yet, keep the normal font size.
    return v && v->fit > 0 ? v->fit : 1.0f;
}

// Ends the view but leaves its split open; watch_stop closes the split after this. A pane without
// a view is ignored.
void view_end(App& app, int64_t pane) {
    if (!app.watch_state.p) return;
    Watch_State& st = *app.watch_state.p;
    auto it = std::find_if(st.views.begin(), st.views.end(),
                           [&](const auto& v) { return v->pane == pane; });
    if (it == st.views.end()) return;
    watch::Watch_View& v = (*it)->view;
    {
        std::lock_guard<std::mutex> hold(st.hub.list_lock);
        // Out of the hub's list before the decoder and the key are freed, as with a share.
        std::erase(st.hub.views, &v);
    }
    if (!st.hub.relay.empty()) ::unlink(watch::link_path(st.hub, v.room, "joined").c_str());
    else {
        std::lock_guard<std::mutex> hold(st.hub.send_lock);
        // Without a relay file to remove, an entry with just the room and no more is queued for
        // the service.
        st.hub.net.push_back({v.room, {}});
    }
    watch::decoder_free(v.decoder);
    watch::key_wipe(v.key);
    st.views.erase(it);
}

// Fills only what applies and leaves the other fields as the caller set them, so the caller passes
// a fresh value. A waiting invitation is told for whichever split is asked about.
void watch_bar_facts(App& app, const Pane& p, Status_Watch* out) {
    if (!app.watch_state.p) return;
    Watch_State& st = *app.watch_state.p;
    if (Watch_State::Shared* sh = shared_of(st, p.id)) {
        out->shared = true;
        out->friend_name = sh->share.friend_name;
        out->joined = sh->share.joined_seen || sh->share.joined.load();
        out->held = (uint8_t)sh->share.pause;
    } else if (Watch_State::Watching* v = watching_of(st, p.id)) {
        out->watching = true;
        out->friend_name = v->view.from;
        out->held = v->view.held.load();
        out->ended = v->view.over.load();
        out->first_screen = v->view.has_frame.load();
    }
    std::lock_guard<std::mutex> hold(st.hub.send_lock);
    // The first in the list, which is also the one view_start takes when no room is given, so the
    // name on the bar is that of the friend who gets watched.
    if (!st.hub.invites.empty()) out->invite_from = st.hub.invites.front().from;
}

// Button 2 always declines. The meaning of the others follows from the split: a shared one ends
// its share, a watching one is marked to close, and on any other split the press accepts the
// invitation.
void watch_bar_press(App& app, Pane& p, int button) {
    Watch_State& st = state(app);
    if (button == 2) decline(app, st, "");
    else if (shared_of(st, p.id)) share_end(app, p.id, true);
    else if (watching_of(st, p.id)) st.view_to_end = p.id; // the split closes outside the press
    else (void)watch_answer(app, p, true);
}

namespace {

// The side a word names ("right", "left", "above", "below", as watch_side has them), or -1.
int watch_side_of(std::string_view word) {
    // The order is the side number used by watch_split_beside: "below" is 3, a downward split with
    // the new pane second.
    static constexpr std::string_view sides[] = {"right", "left", "above", "below"};
    for (int i = 0; i < 4; i++)
        if (word == sides[i]) return i;
    return -1;
}

} // namespace

ctl::Answer ctl_watch(App& app, Pane& p, const ctl::Words& words) {
    Watch_State& st = state(app);
    // The words are the command, the split, the form and its arguments; a missing form means
    // status.
    std::string form = words.size() > 2 ? words[2] : "status";
    if (form == "share") {
        Share_Choices c;
        for (size_t i = 3; i < words.size(); i++) {
            const std::string& o = words[i];
            // An option without its value does not match here and ends in the usage text.
            if (o == "--to" && i + 1 < words.size()) c.friend_name = words[++i];
            else if (o == "--earlier") c.earlier = true;
            else if (o == "--no-mask") c.mask = false;
            else if (o == "--no-hold") c.hold = false;
            else if (o == "--minutes" && i + 1 < words.size()) {
                // A share ends after this many minutes, one at least; none given, it does not.
                const std::string& m = words[++i];
                char* end = nullptr;
                c.minutes = std::strtod(m.c_str(), &end);
                // An empty text has a check of its own, because strtod then stops at its end just
                // as after a full number. "ten" leaves text over, "1e400" is infinite, "nan" is
                // not finite and "0.5" is too small; "1.5" passes.
                if (m.empty() || *end || !std::isfinite(c.minutes) || c.minutes < 1)
                    return ctl::failed("--minutes takes a number of minutes, 1 or more: " +
                                       ctl::quoted(m));
            } else
                return ctl::failed(
                    "watch SPLIT share [--to NAME] [--earlier] [--no-mask] [--no-hold] [--minutes N]");
        }
        bool ok;
        std::string msg = watch_share_start(app, p, c, &ok);
        return ok ? ctl::done(msg) : ctl::failed(msg);
    }
    if (form == "stop") {
        // Worked out before the stop, after which neither lookup would find the split.
        const char* what = shared_of(st, p.id)     ? "stopped sharing"
                           : watching_of(st, p.id) ? "stopped watching"
                                                   : nullptr;
        if (!what) return ctl::failed("this split is neither shared nor watching");
        watch_stop(app, p);
        return ctl::done(what);
    }
    if (form == "invites") {
        watch::invites_scan(st.hub);
        std::string out;
        std::lock_guard<std::mutex> hold(st.hub.send_lock);
        for (const watch::Watch_Invite& i : st.hub.invites)
            out += kivocloud::shown(i.room) + "\t" + kivocloud::shown(i.from) + "\n";
        return ctl::done(out);
    }
    if (form == "accept") {
        watch::invites_scan(st.hub);
        bool ok;
        // The word after accept is the side the watching split opens on, or a room id.
        std::string_view word = words.size() > 3 ? std::string_view(words[3]) : "";
        // "left" gives side 1 and an empty room, so the first invitation opens on the left.
        // Another word gives -1 and is taken as a room id, with the side from the settings. No
        // word means the first invitation and the side from the settings.
        int side = watch_side_of(word);
        std::string msg = view_start(app, p, side < 0 ? word : "", &ok, side);
        return ok ? ctl::done(msg) : ctl::failed(msg);
    }
    if (form == "ask") {
        if (Window* w = window_of(&p)) {
            // The sheet is opened for the window's focused split, so this split has to get the
            // focus first.
            split_focus(app, &p);
            watch_ask_open(app, *w);
        }
        // Opening returns nothing, so the sheet's own state tells whether it worked.
        return watch_ask_of(app).open ? ctl::done("asking") : ctl::failed("the sheet did not open");
    }
    if (form == "decline") {
        watch::invites_scan(st.hub);
        if (decline(app, st, words.size() > 3 ? words[3] : "")) return ctl::done("declined");
        return ctl::failed("No invitation to watch");
    }
    if (form == "status") {
        if (Watch_State::Shared* sh = shared_of(st, p.id)) {
            const watch::Watch_Share& w = sh->share;
            std::lock_guard<std::mutex> hold(st.hub.send_lock);
            // The last figure adds 40 for each message to the plain bytes: 10 messages with 1000
            // bytes together are told as 1400.
            return ctl::done(base::str_printf(
                "sharing with %s\nroom %s\njoined %s\nheld %s\nmessages %lld\nbytes %lld\nsealed_bytes %lld",
                kivocloud::shown(w.friend_name).c_str(), w.room.c_str(),
                w.joined.load() ? "yes" : "no", held_word((uint8_t)w.pause), (long long)w.frames,
                (long long)w.bytes, (long long)(w.bytes + w.frames * 40)));
        }
        if (Watch_State::Watching* v = watching_of(st, p.id)) {
            const watch::Watch_View& w = v->view;
            // The fit is told as 1.00 until fit_step has computed one.
            return ctl::done(base::str_printf(
                "watching %s\nroom %s\nframe %s\nheld %s\nover %s\napplied %lld\nshared %lldx%lld\n"
                "fit %.2f\nended %s",
                kivocloud::shown(w.from).c_str(), w.room.c_str(), w.has_frame.load() ? "yes" : "no",
                held_word(w.held.load()), w.over.load() ? "yes" : "no", (long long)w.applied.load(),
                (long long)w.shared_cols.load(), (long long)w.shared_rows.load(),
                (double)(v->fit > 0 ? v->fit : 1.0f), over_word(w)));
        }
        return ctl::done("not shared");
    }
    return ctl::failed("watch SPLIT share|stop|ask|invites|accept|decline|status");
}

} // namespace app
