// The history panel on screen: opening with Ctrl+R, its keys, typed text, pointer and wheel,
// the frame step that takes the worker's answers, and the actions that type or run the chosen
// command in the split (the drawing is panel_draw.cpp's). Covered by
// src/app/history/test/panel_view_test.cpp, src/app/history/test/panel_worker_test.cpp and
// src/app/program/test/kivoterm_window_input_test.cpp.
#include "src/app/history/panel_view.h"

#include <algorithm>
#include <cmath>

#include "base/clock.h"
#include "base/utf8.h"
#include "history/jump.h"
#include "src/app/core/app.h"
#include "src/app/core/layer.h"
#include "src/app/core/panel_scroll.h"
#include "src/app/history/panel_internal.h"
#include "src/app/history/panel_text.h"
#include "src/app/history/panel_worker.h"
#include "src/app/history/recorder.h"
#include "src/app/settings/key_bindings.h"
#include "src/app/windows/manage.h"
#include "src/app/windows/pointer_text.h"
#include "src/histpanel/layout.h"
#include "src/histpanel/state.h"
#include "src/histpanel/tip.h"
#include "term/host/snapshot.h"
#include "term/session/session.h"

namespace app {

// Turns window events into changes of one History_View and talks to a worker through queued jobs.
// Key, character and pointer handlers change the Panel_State and mostly yield an Action, which
// hpn_do carries out by queueing a job, closing the panel or typing into the split's session.
// history_panel_tick picks up the answers and closes the panel when its split loses the focus. A
// change of filter or mode raises a generation number, by which rows are matched to the search
// they answer. The layer table at the end binds these functions to the window's input and drawing.
History_View& history_view(App& app) { return held_get(app.history_view); }

double panel_clock_s(App& app) {
    // The callback is optional; without it the monotonic clock is scaled from nanoseconds, so
    // 1'500'000'000 reads as 1.5. Times kept in the view are compared with this value, so they
    // must come from this same function.
    if (app.wins.sys.time) return app.wins.sys.time();
    return double(base::monotonic_ns()) / 1e9;
}

namespace {

// What a key or a press asks of the panel.
enum class Act : uint8_t {
    None = 0,
    Redraw = 1,
    Ask = 2,
    Close = 3,
    Run = 4,
    Type = 5,
    Run_In_Folder = 6,
    Forgotten = 7,
    Pin = 8,
    Copy_Output = 10,
};

// Carries its own strings for the command and folder, so it stays usable after close_panel or
// after the results are replaced. A default Action does nothing beyond the redraw that hpn_do
// requests.
struct Action {
    Act kind = Act::None;
    std::string command, folder;
    bool pin = false;
    uint64_t run_id = 0;
};

constexpr int64_t panel_double_click_ns = 400'000'000;
constexpr int64_t menu_button_press = 100;

History_View& view(App& app) { return history_view(app); }
double clock_s(App& app) { return panel_clock_s(app); }

// Looks the split up by id on each call instead of keeping a pointer, so a split that has gone
// gives null. Id 0 means that no split is set.
Pane* panel_pane(App& app) {
    if (view(app).st.split == 0) return nullptr;
    for (Pane* p : app.wins.panes)
        if (p->id == view(app).st.split) return p;
    return nullptr;
}

bool program_is_cmd(const Pane& p) {
    std::string name = p.program_name;
    for (char& c : name) c = char(std::tolower((unsigned char)c));
    return name.find("cmd") != std::string::npos;
}

// A command started from the shell's prompt marks has not ended yet.
bool command_running(App& app, const Pane& p) {
    // Only the last block is looked at: it is running when its output has begun and no end line is
    // set. Without a snapshot the answer is false.
    const term::Snapshot* snap = app.wins.view.snapshot ? app.wins.view.snapshot(app, p) : nullptr;
    return snap && !snap->blocks.empty() && snap->blocks.back().output_line >= 0 &&
           snap->blocks.back().end_line < 0;
}

Typed_Line typed_of(App& app, const Pane& p) {
    const term::Snapshot* snap = app.wins.view.snapshot ? app.wins.view.snapshot(app, p) : nullptr;
    return snap ? typed_line(*snap) : Typed_Line{};
}

std::string split_folder(const Pane& p) {
    term::Session* s = p.session.load();
    std::string f = s ? folder_path(term::session_folder(*s)) : std::string();
    return f.empty() ? p.folder : f;
}

// Asks the worker for the rows of the panel's query; keep_chosen keeps the chosen command
// chosen when the rows come back in a new order.
void ask_search(App& app, bool keep_chosen) {
    History_View& v = view(app);
    Pane* p = panel_pane(app);
    if (!p) return;
    Hpn_Job j;
    j.kind = Job_Kind::Search;
    // The generation comes back with the rows, and history_panel_tick uses it to tell an answer to
    // the present query from an older one.
    j.generation = v.st.generation;
    j.keep_chosen = keep_chosen;
    j.query = v.st.query;
    j.filters = v.st.filters;
    j.output_mode = v.st.output_mode == 1;
    j.folder = split_folder(*p);
    j.split_id = int32_t(p->id);
    j.now = base::wall_ns();
    hpn_push(std::move(j));
}

void push_forget(const std::string& command) {
    if (command.empty()) return;
    Hpn_Job j;
    j.kind = Job_Kind::Forget;
    j.text = command;
    hpn_push(std::move(j));
}

void close_panel(App& app) {
    History_View& v = view(app);
    v.st.open = false;
    v.st.menu_open = false;
    // Zero makes panel_pane return null, so a caller that still needs the split must fetch it
    // before closing. The query, filters and mode stay as they are.
    v.st.split = 0;
    v.chip_press = v.tab_press = -1;
    v.grip = {};
    v.tip = {};
    v.button_held = false;
}

// Every character typed after the prompt goes: End, then Backspace once for each.
void erase_typed(term::Session& s, const Typed_Line& typed) {
    // Without a known line there is nothing to count, so no key is sent. End comes first because
    // Backspace removes only what is before the cursor.
    if (!typed.known) return;
    term::session_key(s, {term::Key::End, 0}, {0, 0});
    for (int64_t i = 0; i < typed.count; ++i)
        term::session_key(s, {term::Key::Backspace, 0}, {0, 0});
}

void hpn_do(App& app, Window* w, const Action& a) {
    if (w) w->dirty = true;
    switch (a.kind) {
    case Act::Ask:
        if (!view(app).st.demo) ask_search(app, false);
        break;
    case Act::Close: close_panel(app); break;
    case Act::Run:
    case Act::Type:
    case Act::Run_In_Folder: {
        // Looked up before close_panel, which clears the split id. In a demonstration it stays
        // null, so the panel closes and nothing is typed.
        Pane* p = view(app).st.demo ? nullptr : panel_pane(app);
        close_panel(app);
        term::Session* s = p ? p->session.load() : nullptr;
        if (!s) break;
        std::optional<std::string> folder;
        if (a.kind == Act::Run_In_Folder && !a.folder.empty()) {
            // Quoted before anything is erased, so a refused folder leaves the typed line as it
            // was.
            folder = shell_quote_for(p->program_name, a.folder);
            if (!folder) break; // a folder that cannot be typed: nothing runs anywhere else
        }
        // What is already typed has to go first, or the cd or the command would be added to it.
        erase_typed(*s, typed_of(app, *p));
        if (folder) {
            // cmd needs /d to change the drive along with the folder.
            term::session_text(*s, (program_is_cmd(*p) ? "cd /d " : "cd ") + *folder);
            term::session_key(*s, {term::Key::Enter, 0}, {0, 0});
        }
        if (a.command.find('\n') != std::string::npos) term::session_paste(*s, a.command);
        else term::session_text(*s, a.command);
        if (a.kind != Act::Type) term::session_key(*s, {term::Key::Enter, 0}, {0, 0});
        if (w) w->last_activity = base::monotonic_ns();
        if (w && app.hooks.input_seen) app.hooks.input_seen(app, *w);
        break;
    }
    case Act::Pin: {
        if (view(app).st.demo) break;
        Hpn_Job j;
        j.kind = Job_Kind::Pin;
        j.text = a.command;
        j.pin = a.pin;
        hpn_push(std::move(j));
        // The generation is not raised here, so the answer still matches in history_panel_tick and
        // takes the refresh path that keeps the chosen command. The pin is queued ahead of the
        // search whose order it affects.
        ask_search(app, true);
        break;
    }
    case Act::Copy_Output: {
        if (view(app).st.demo) break;
        Hpn_Job j;
        j.kind = Job_Kind::Fetch_Output;
        j.run_id = a.run_id;
        if (j.run_id != 0) hpn_push(std::move(j));
        break;
    }
    default: break;
    }
}

bool chosen_valid(const histpanel::Panel_State& st) {
    return st.chosen >= 0 && st.chosen < int64_t(st.results.size());
}

// With no valid row the result is Act::None, so Enter on an empty list neither runs anything nor
// closes the panel.
Action row_action(const histpanel::Panel_State& st, Act kind) {
    Action a;
    if (!chosen_valid(st)) return a;
    const histpanel::Result_Row& r = st.results[size_t(st.chosen)];
    a.kind = kind;
    a.command = r.command;
    a.folder = r.folder;
    a.run_id = r.run_id;
    return a;
}

void step(histpanel::Panel_State& st, int64_t delta, bool wrap) {
    int64_t n = int64_t(st.results.size());
    st.touched = true;
    st.chosen_by_keys = true;
    st.reveal_chosen = true;
    if (n == 0) {
        st.chosen = 0;
        return;
    }
    // The added n keeps the remainder from going negative: with 5 rows, row 0 and delta -1, (-1 %
    // 5 + 5) % 5 gives 4. Without wrap the move stops at the ends: row 3 and delta 10 give 4.
    if (wrap) st.chosen = ((st.chosen + delta) % n + n) % n;
    else st.chosen = std::clamp<int64_t>(st.chosen + delta, 0, n - 1);
}

Action query_changed(const histpanel::Panel_Action& pa) {
    Action a;
    a.kind = pa.kind == histpanel::Act_Query ? Act::Ask : Act::Redraw;
    return a;
}

Action toggle_filter(histpanel::Panel_State& st, int bit) {
    // XOR flips the one bit: filters 0b00101 with bit 2 becomes 0b00001. The raised generation
    // sets answers for the old filters apart, and stale marks the rows still shown as out of date.
    st.filters ^= uint8_t(1u << bit);
    st.generation++;
    st.stale = true;
    return {Act::Ask};
}

Action switch_mode(histpanel::Panel_State& st) {
    st.output_mode = st.output_mode ? 0 : 1;
    st.demo_made = false; // the demonstration shows the other mode's rows
    st.menu_open = false;
    st.generation++;
    st.stale = true;
    return {Act::Ask};
}

// The keys of the open panel; the translated key of the key style comes in with its mods.
Action panel_key(App& app, histpanel::Panel_State& st, int key, int mods) {
    bool ctrl = mods & glfw_mod_control, alt = mods & glfw_mod_alt;
    bool shift = mods & glfw_mod_shift;
    const std::string& style = app.settings.vars.key_style;
    // The mask keeps Shift, Ctrl, Alt and Super, so Caps Lock and Num Lock do not matter. A
    // translated key drops its modifier flags and goes on below as a plain key: Ctrl+K becomes Up
    // in the default and vim styles.
    if ((mods & 0xF) == glfw_mod_control) {
        if (style.empty() || style == "vim") {
            if (key == 'K') key = keymap::key_up, ctrl = false;
            else if (key == 'J') key = keymap::key_down, ctrl = false;
        } else if (style == "emacs") {
            if (key == 'P') key = keymap::key_up, ctrl = false;
            else if (key == 'N') key = keymap::key_down, ctrl = false;
        }
    } else if ((mods & 0xF) == (glfw_mod_shift | glfw_mod_alt) && style == "emacs") {
        if (key == ',') key = keymap::key_home, alt = shift = false;
        else if (key == '.') key = keymap::key_end, alt = shift = false;
    }
    if (key == keymap::key_escape) {
        if (st.menu_open) {
            st.menu_open = false;
            return {Act::Redraw};
        }
        return {Act::Close};
    }
    // Ctrl and Alt held together pass by this block and the next, so such a key is read by the
    // plain switch at the end.
    if (alt && !ctrl) {
        bool output = st.output_mode == 1;
        // Tested before the modes part, so Alt+O leaves output mode as well as entering it. In
        // output mode Alt+Enter is the only other Alt key with an effect.
        if (key == 'O' && st.output_available) return switch_mode(st);
        if (output) {
            if (key == keymap::key_enter || key == keymap::key_kp_enter)
                return row_action(st, Act::Run_In_Folder);
            return {};
        }
        switch (key) {
        case '0':
            st.menu_open = false;
            if (st.filters == 0) return {Act::Redraw};
            st.filters = 0;
            st.generation++;
            st.stale = true;
            return {Act::Ask};
        case 'F': return toggle_filter(st, 0);
        case 'R': return toggle_filter(st, 1);
        case 'S': return toggle_filter(st, 2);
        case 'T': return toggle_filter(st, 4);
        // Filter bit 3 sits on Alt+U while output search is available, because Alt+O then switches
        // the mode; otherwise Alt+O toggles it.
        case 'U':
            if (st.output_available) return toggle_filter(st, 3);
            return {};
        case 'O': return toggle_filter(st, 3); // output search is not available
        case keymap::key_enter:
        case keymap::key_kp_enter: return row_action(st, Act::Run_In_Folder);
        default: return {};
        }
    }
    if (ctrl && !alt) {
        switch (key) {
        case 'G': return {Act::Close};
        case 'C':
            if (shift && st.output_mode == 1) {
                Action a = row_action(st, Act::Copy_Output);
                if (a.run_id == 0) return {};
                return a;
            }
            return {};
        case 'P': {
            if (style == "emacs" || !chosen_valid(st)) return {};
            histpanel::Result_Row& r = st.results[size_t(st.chosen)];
            // Flipped in the shown row at once, so the mark changes before the worker answers. The
            // action then carries the new state, not a request to toggle.
            r.pinned = !r.pinned;
            Action a = row_action(st, Act::Pin);
            a.pin = r.pinned;
            return a;
        }
        case 'R': step(st, 1, true); return {Act::Redraw};
        case 'S': step(st, -1, true); return {Act::Redraw};
        case 'A': st.caret = 0; return {Act::Redraw};
        case 'E': st.caret = int64_t(st.query.size()); return {Act::Redraw};
        case 'U': return query_changed(histpanel::query_delete(st, 0, st.caret));
        case 'W':
        case keymap::key_backspace:
            return query_changed(histpanel::query_delete(
                st, histpanel::word_start_before(st.query, st.caret), st.caret));
        case 'Z': histpanel::undo_forget(st, clock_s(app)); return {Act::Redraw};
        default: return {};
        }
    }
    int64_t n = int64_t(st.results.size());
    switch (key) {
    case keymap::key_enter:
    case keymap::key_kp_enter: return row_action(st, Act::Run);
    case keymap::key_tab: return row_action(st, Act::Type);
    case keymap::key_backspace:
        return query_changed(
            histpanel::query_delete(st, histpanel::prev_char_at(st.query, st.caret), st.caret));
    case keymap::key_delete: {
        // No job is queued here: history_panel_tick queues the commands that state_tick hands out,
        // and Ctrl+Z can undo a forget before that.
        histpanel::Panel_Action pa = histpanel::forget_chosen(st, clock_s(app));
        return {pa.kind == histpanel::Act_Forgotten ? Act::Forgotten : Act::None};
    }
    case keymap::key_right: st.caret = histpanel::next_char_at(st.query, st.caret); break;
    case keymap::key_left: st.caret = histpanel::prev_char_at(st.query, st.caret); break;
    case keymap::key_down: step(st, 1, true); break;
    case keymap::key_up: step(st, -1, true); break;
    case keymap::key_page_down:
    case keymap::key_page_up:
        if (n > 0) {
            int64_t page = std::max<int64_t>(1, st.rows_per_page);
            step(st, key == keymap::key_page_down ? page : -page, false);
        }
        break;
    case keymap::key_home: st.caret = 0; break;
    case keymap::key_end: st.caret = int64_t(st.query.size()); break;
    default: return {};
    }
    return {Act::Redraw};
}

// Opens the panel on the split; a mode of -1 keeps the mode it had.
void open_on(App& app, Window& w, Pane& p, std::string_view query, bool integration_off, int mode,
             bool demo = false) {
    History_View& v = view(app);
    histpanel::Open_Facts facts;
    facts.demo = demo;
    facts.keep_and_capture = app.settings.vars.hist_keep && app.settings.vars.hist_capture;
    facts.output_exists = history_output_kept(app);
    if (mode >= 0) v.st.output_mode = uint8_t(mode);
    bool ask = histpanel::state_open(v.st, p.id, query, 0, integration_off, facts);
    // The old layout may belong to another split, so the pointer handlers ignore events until this
    // is set again.
    v.have_layout = false;
    if (ask) ask_search(app, false);
    w.dirty = true;
}

bool open_panel(App& app, Window& w) {
    Pane* p = w.focused;
    if (!p || !app.settings.vars.hist_ctrl_r) return false;
    Typed_Line typed = typed_of(app, *p);
    // Only the text before the cursor becomes the query: with "git status" typed and the cursor 3
    // columns in, the panel opens on "git".
    if (typed.known)
        open_on(app, w, *p, text_before_columns(typed.text, typed.cursor_columns), false, -1);
    else if (program_is_cmd(*p) && !command_running(app, *p)) open_on(app, w, *p, "", true, -1);
    else return false; // the shell's own history search gets the key
    return true;
}

// One panel serves the whole App. It belongs to the window that holds its split, and the handlers
// of other windows back out here.
bool panel_here(App& app, const Window& w) {
    if (!view(app).st.open) return false;
    return window_of(panel_pane(app)) == &w;
}

bool inside(const histpanel::Rect& r, float x, float y) {
    return x >= r.x0 && x < r.x1 && y >= r.y0 && y < r.y1;
}

} // namespace

Typed_Line typed_line(const term::Snapshot& snap) {
    Typed_Line out;
    // A scrolled view, the alternate screen or a missing input start leaves known false, and then
    // erase_typed sends no keys.
    if (!snap.typing || snap.alt_screen || snap.scroll_offset > 0 || snap.input_line < 0)
        return out;
    int64_t row = snap.input_line - int64_t(snap.top_line);
    // The input must start on the cursor's row: input_line 120 with top_line 100 is row 20, so a
    // cursor on row 21, as after input that wrapped, is refused.
    if (row < 0 || row >= snap.rows || row != snap.cursor_row || snap.input_col > snap.cols)
        return out;
    if (snap.cells.len < snap.rows * snap.cols) return out;
    const term::Cell* cells = &snap.cells[row * snap.cols];
    // Clearing bit 0x20 gives 0 only for an empty cell or a space, so the loop trims trailing
    // blanks. Blanks before the cursor are then won back: with input_col 2, "ls " typed and
    // cursor_col 5, end drops to 4 and max(4, 5) keeps 3 characters.
    int64_t end = snap.cols;
    while (end > snap.input_col && (uint32_t(cells[end - 1].cp) & ~0x20u) == 0) --end;
    int64_t limit = std::min(std::max(end, snap.cursor_col), snap.cols);
    out.known = true;
    out.cursor_columns = std::max<int64_t>(0, snap.cursor_col - snap.input_col);
    std::vector<Row_Cell> text = snapshot_row_cells(snap, row);
    for (int64_t c = snap.input_col; c < limit && c < int64_t(text.size()); ++c) {
        // A spacer cell adds no character, so count goes up once for a wide character and
        // erase_typed sends one Backspace for it.
        if (text[size_t(c)].spacer) continue;
        out.text += text[size_t(c)].text.empty() ? std::string(" ") : text[size_t(c)].text;
        out.count++;
    }
    return out;
}

std::string text_before_columns(std::string_view text, int64_t columns) {
    int64_t seen = 0;
    size_t i = 0;
    // Takes whole code points until the columns are filled: for a wide character followed by "ab"
    // and columns 3, seen goes 2, 3 and the result ends after the "a".
    while (i < text.size() && seen < columns) {
        base::Utf8_Decoded d = base::utf8_decode(text, i);
        size_t len = std::max<uint32_t>(1, d.len);
        seen += panel_cells(text.substr(i, len));
        i += len;
    }
    return std::string(text.substr(0, i));
}

std::optional<std::string> shell_quote_for(std::string_view shell, std::string_view path) {
    // Control characters would act as keys once typed, a carriage return as Enter, so such a path
    // gives nullopt and not a quoted form.
    for (char c : path)
        if ((unsigned char)c < 0x20 || c == 0x7f) return std::nullopt;
    std::string name(shell);
    for (char& c : name) c = char(std::tolower((unsigned char)c));
    if (name.find("cmd") != std::string::npos) return "\"" + std::string(path) + "\"";
    // A path with none of these characters is typed bare, as /home/me/src would be, while "/tmp/a
    // b" goes on to the quoting of the named shell. sh quoting is the fallback for names not
    // recognised. cmd has returned already and gets quotes in either case.
    if (path.find_first_of(" '\"$`\\!&|;<>()*?[]{}#~") == std::string_view::npos)
        return std::string(path);
    if (name.find("pwsh") != std::string::npos || name.find("powershell") != std::string::npos)
        return jump::ps_quote(path);
    if (name.find("fish") != std::string::npos) return jump::fish_quote(path);
    return jump::sh_quote(path);
}

bool history_panel_key(App& app, Window& w, int key, int mods) {
    History_View& v = view(app);
    Wins& ws = app.wins;
    if (!v.st.open) {
        if (key != 'R' || (mods & 0xF) != glfw_mod_control) return false;
        if (!open_panel(app, w)) return false;
        ws.suppress_char = true;
        return true;
    }
    if (!panel_here(app, w)) return false;
    // Modifier keys are taken before last_key is touched, so pressing Shift alone does not count
    // as a key press there.
    if (key >= keymap::key_left_shift && key <= keymap::key_right_super) return true;
    v.last_key = clock_s(app);
    // With right Alt serving as AltGr the key is taken unread and its character is let through, so
    // that history_panel_char can insert it.
    if (ws.right_alt_held && app.settings.vars.right_alt_altgr) {
        ws.suppress_char = false;
        return true;
    }
    // Assigned anew for each key that gets this far, so a suppression left by an earlier shortcut
    // does not swallow the next plain letter.
    ws.suppress_char =
        (mods & (glfw_mod_control | glfw_mod_alt | glfw_mod_super)) || (key >= 256 && key <= 314);
    hpn_do(app, &w, panel_key(app, v.st, key, mods));
    return true;
}

bool history_panel_char(App& app, Window& w, uint32_t cp) {
    History_View& v = view(app);
    if (!panel_here(app, w)) return false;
    histpanel::Panel_Action pa;
    if (!histpanel::insert_text(v.st, cp, w.has_focus || app.wins.focused == &w, &pa)) return false;
    v.last_key = clock_s(app);
    hpn_do(app, &w, query_changed(pa));
    return true;
}

// The scroll bar under the pointer: a press on it (grab), a release or a move.
void hpn_scroll_update(History_View& v, float x, float y, bool grab) {
    const histpanel::Panel_Layout& l = v.layout;
    histpanel::Panel_State& st = v.st;
    if (!l.scrollbar) return;
    // button_held must be up to date before this call. history_panel_click sets it first, so a
    // release reaches the grip as no longer held.
    st.scroll = histpanel::scroll_update(
        v.grip, l.scrollbar_rect, st.viewport_height, st.content_height, st.scroll, y,
        inside(l.scrollbar_rect, x, y), grab, v.button_held, l.scale);
}

bool history_panel_click(App& app, Window& w, int button, bool press, float x, float y) {
    History_View& v = view(app);
    histpanel::Panel_State& st = v.st;
    if (!panel_here(app, w) || !v.have_layout) return false;
    if (button != button_left) return true;
    w.dirty = true;
    v.button_held = press;
    const histpanel::Panel_Layout& l = v.layout;
    if (!press) {
        hpn_scroll_update(v, x, y, false);
        // A release acts only on the tab or chip that took the press, so moving off before letting
        // go cancels it. The exchange clears both marks whatever the outcome.
        int64_t tab = std::exchange(v.tab_press, -1), chip = std::exchange(v.chip_press, -1);
        if (tab >= 0 && tab < int64_t(l.tabs.size()) && inside(l.tabs[size_t(tab)].rect, x, y)) {
            if (l.tabs[size_t(tab)].mode != st.output_mode) hpn_do(app, &w, switch_mode(st));
            return true;
        }
        if (chip == menu_button_press && l.chips_hidden && inside(l.filters.rect, x, y)) {
            st.menu_open = !st.menu_open;
        } else if (chip >= 0 && chip < int64_t(l.chips.size()) && !l.chips_hidden &&
                   inside(l.chips[size_t(chip)].rect, x, y)) {
            int64_t bit = l.chips[size_t(chip)].bit;
            if (bit >= 0 && bit < 8) hpn_do(app, &w, toggle_filter(st, int(bit)));
        }
        return true;
    }
    if (l.menu_shown) {
        if (inside(l.menu, x, y)) {
            for (const histpanel::Menu_Row& r : l.menu_rows)
                if (r.kind == histpanel::Menu_Entry && r.filter >= 0 && inside(r.rect, x, y))
                    hpn_do(app, &w, toggle_filter(st, int(r.filter)));
            return true;
        }
        // On the filters button the menu stays open here because the release toggles it; closing
        // it now would make that release open it again. Elsewhere the menu closes and the press
        // goes on to what lies under it.
        if (!inside(l.filters.rect, x, y)) st.menu_open = false;
    }
    histpanel::Rect whole{l.panel.x0, l.inner.y0, l.panel.x1, l.inner.y1};
    if (!inside(whole, x, y)) {
        hpn_do(app, &w, {Act::Close});
        return true;
    }
    if (l.scrollbar && inside(l.scrollbar_rect, x, y)) {
        hpn_scroll_update(v, x, y, true);
        return true;
    }
    if (l.chips_hidden && inside(l.filters.rect, x, y)) {
        v.chip_press = menu_button_press;
        return true;
    }
    for (size_t i = 0; i < l.chips.size(); ++i)
        if (!l.chips_hidden && inside(l.chips[i].rect, x, y)) {
            v.chip_press = int64_t(i);
            return true;
        }
    for (size_t i = 0; i < l.tabs.size(); ++i)
        if (inside(l.tabs[i].rect, x, y)) {
            v.tab_press = int64_t(i);
            return true;
        }
    int64_t row = histpanel::row_at(st, l, x, y);
    if (row >= 0 && row < int64_t(st.results.size())) {
        st.chosen = row;
        st.touched = true;
        st.chosen_by_keys = false; // the view does not scroll to it
        int64_t now = base::monotonic_ns();
        // Both presses must hit the same row index less than 400 ms apart: presses at 0 and 350 ms
        // run the command, while 0 and 450 ms only choose the row.
        bool twice = row == v.last_clicked && now - v.last_click_ns < panel_double_click_ns;
        v.last_clicked = row;
        v.last_click_ns = now;
        if (twice) hpn_do(app, &w, row_action(st, Act::Run));
    }
    return true;
}

void history_panel_move(App& app, Window& w, float x, float y) {
    History_View& v = view(app);
    if (!panel_here(app, w) || !v.have_layout) return;
    histpanel::Panel_State& st = v.st;
    // Compared with the state after the update, so entering or leaving the bar redraws the window.
    // A drag redraws on each move and leaves the hovered row as it was.
    bool was_hot = v.grip.hover || v.grip.drag;
    hpn_scroll_update(v, x, y, false);
    if (v.grip.drag || was_hot != v.grip.hover) w.dirty = true;
    if (v.grip.drag) return;
    int64_t row = histpanel::row_at(st, v.layout, x, y);
    if (row != st.hovered) {
        st.hovered = row;
        w.dirty = true;
    }
    v.pointer_in = true;
    v.pointer_x = x;
    v.pointer_y = y;
    // A new element under the pointer starts (or ends) a tooltip's wait.
    if (histpanel::tip_pick(st, v.layout, x, y, "Alt+O").id != v.tip.hovered) w.dirty = true;
}

bool history_panel_wheel(App& app, Window& w, float x, float y,
                         const touchscroll::Scroll_Event& e) {
    History_View& v = view(app);
    if (!panel_here(app, w) || !v.have_layout) return false;
    const histpanel::Panel_Layout& l = v.layout;
    histpanel::Rect whole{l.panel.x0, l.inner.y0, l.panel.x1, l.inner.y1};
    if (!inside(whole, x, y)) return false;
    histpanel::Panel_State& st = v.st;
    v.gliding = false; // the wheel takes over from a glide to the chosen row
    // The furthest offset is the part that does not fit: content 900 in a view of 500 allows 400,
    // and content 300 allows 0, not -200.
    panel_scroll(app, w, &st.scroll, e, 48 * l.scale,
                 std::max(0.0f, st.content_height - st.viewport_height), st.viewport_height);
    return true;
}

void history_panel_rect(App& app, const Window& w, float out[4]) {
    const History_View& v = view(app);
    std::fill(out, out + 4, 0.0f);
    if (!panel_here(app, w) || !v.have_layout) return;
    const histpanel::Panel_Layout& l = v.layout;
    out[0] = l.panel.x0, out[1] = l.inner.y0, out[2] = l.panel.x1, out[3] = l.inner.y1;
}

void history_panel_tick(App& app) {
    History_View& v = view(app);
    histpanel::Panel_State& st = v.st;
    Pane* p = panel_pane(app);
    Window* w = window_of(p);
    bool changed = hpn_wake_take();
    std::vector<std::string> forgets;
    // Runs while the panel is closed too, so a forget still pending when the panel closes can
    // reach the worker later.
    changed |= histpanel::state_tick(st, clock_s(app), &forgets);
    for (const std::string& c : forgets) push_forget(c);
    if (st.open && (!p || !w || w->focused != p)) {
        // The focus went to another split: what was typed for the old one goes with the panel.
        close_panel(app);
        st.query.clear();
        st.caret = 0;
        if (w) w->dirty = true;
        return;
    }
    if (!st.open) return; // published rows wait in the worker's slot
    // Output search comes and goes with the settings and the captured output; the panel shows
    // its tab only while it is there.
    const bool searchable = st.demo ||
                            (app.settings.vars.hist_keep && app.settings.vars.hist_capture) ||
                            history_output_kept(app);
    changed |= searchable != st.output_available;
    st.output_available = searchable;
    // Output mode cannot stay on without its tab, so the panel falls back to the other mode and
    // asks again under a new generation.
    if (!st.output_available && st.output_mode == 1) {
        st.output_mode = 0;
        st.menu_open = false;
        st.generation++;
        st.stale = true;
        hpn_do(app, w, {Act::Ask});
    }
    if (v.tip.redraw_at > 0 && clock_s(app) >= v.tip.redraw_at) changed = true; // a tooltip is due
    std::string output;
    if (hpn_take_output(&output) && !output.empty()) clip_set(app, output);
    Hpn_Results r;
    // An answer is taken out of the slot even in a demonstration, where it is dropped so that it
    // does not replace the sample rows.
    if (hpn_take_results(&r) && !st.demo) {
        changed = true;
        if (r.keep_chosen && r.generation == st.generation)
            histpanel::refresh_results(st, std::move(r.rows), r.total);
        else histpanel::set_results(st, r.generation, std::move(r.rows), r.total);
    }
    if (changed && w) w->dirty = true;
}

void history_panel_draw(App& app, Window& w, render::UI_Batch& b, const Theme& t) {
    if (!panel_here(app, w)) return;
    if (Pane* p = panel_pane(app)) panel_draw(app, w, b, t, *p);
}

histpanel::Panel_State& history_panel_state(App& app) { return view(app).st; }

bool history_panel_open_with(App& app, Window& w, std::string_view value) {
    if (!w.focused || value.empty()) return false;
    // "output:make" opens output mode with the query "make", and a plain "make" opens the other
    // mode. "-" or "output:-" shows the demonstration with a fixed query.
    bool output = value.starts_with("output:");
    std::string query(output ? value.substr(7) : value);
    bool demo = query == "-";
    if (demo) query = output ? "undefined reference" : "gco mn";
    open_on(app, w, *w.focused, query, false, output ? 1 : 0, demo);
    return true;
}

void history_panel_finish(App& app) {
    histpanel::Panel_State& st = view(app).st;
    // Queues the forgets that take_ready hands out now, without waiting for another tick.
    histpanel::release_undo(st, 0);
    for (const std::string& c : histpanel::take_ready(st)) push_forget(c);
}

namespace {

// The history panel, while open, takes every key (Ctrl+R at a prompt opens it: input/keys.cpp).
bool history_layer_open(App& app, Window&) { return history_panel_state(app).open; }
void history_layer_draw(App& app, Window& w, const Theme& t, float, float) {
    history_panel_draw(app, w, w.batch, t);
}
Take history_layer_key(App& app, Window& w, int key, int mods) {
    return history_panel_key(app, w, key, mods) ? Take::Typed : Take::Pass;
}
bool history_layer_char(App& app, Window& w, uint32_t cp) {
    return w.focused && history_panel_char(app, w, cp);
}
bool history_layer_pointer(App& app, Window& w, int button, int action, int, float x, float y) {
    return history_panel_click(app, w, button, action == action_press, x, y);
}
bool history_layer_motion(App& app, Window& w, float x, float y) {
    history_panel_move(app, w, x, y);
    // Motion is reported as taken even when history_panel_move returned early.
    return true;
}
bool history_layer_wheel(App& app, Window& w, float x, float y, double, double) {
    return history_panel_wheel(app, w, x, y, w.mouse.wheel_event);
}
Layer_Box history_layer_covers(App& app, Window& w) {
    float b[4];
    history_panel_rect(app, w, b);
    return layer_box(b);
}
// The layer counts as open for the whole App, but its box is all zeros in a window that does not
// hold the panel or before there is a layout, so modality is decided by the box for each window.
bool history_layer_modal(App& app, Window& w) { return !history_layer_covers(app, w).empty(); }

} // namespace

constexpr Layer history_panel_layer = {.name = "history panel",
                                       .open = history_layer_open,
                                       .draw = history_layer_draw,
                                       .key = history_layer_key,
                                       .character = history_layer_char,
                                       .pointer = history_layer_pointer,
                                       .motion = history_layer_motion,
                                       .wheel = history_layer_wheel,
                                       .covers = history_layer_covers,
                                       .modal = history_layer_modal};

} // namespace app
