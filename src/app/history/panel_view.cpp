// The history panel on screen: opening with Ctrl+R, its keys, typed text, pointer and wheel,
// the frame step that takes the worker's answers, its drawing from the layout, and the actions
// that type or run the chosen command in the split.
// Covered by src/histpanel/test/histpanel_test.cpp and
// src/app/program/test/kivoterm_window_test.cpp.
#include "src/app/history/panel_view.h"

#include <algorithm>
#include <cmath>
#include <ctime>

#include "base/clock.h"
#include "base/utf8.h"
#include "history/jump.h"
#include "src/app/core/app.h"
#include "src/app/history/panel_worker.h"
#include "src/app/history/recorder.h"
#include "src/app/settings/key_bindings.h"
#include "src/app/settings/themes.h"
#include "src/app/windows/manage.h"
#include "src/app/windows/pointer_text.h"
#include "src/histpanel/layout.h"
#include "src/histpanel/state.h"
#include "src/histpanel/tip.h"
#include "term/host/snapshot.h"
#include "term/session/session.h"

namespace app {

// The history panel's view, held by the App: its model, layout, presses and tooltips.
struct History_View {
    histpanel::Panel_State st;
    histpanel::Panel_Layout layout;
    bool have_layout = false;
    int64_t chip_press = -1, tab_press = -1;
    int64_t last_clicked = -1, last_click_ns = 0;
    bool scroll_drag = false;
    float scroll_grab = 0;
    // Tooltips: where the pointer is, whether the left button is held and when a key was
    // last pressed.
    histpanel::Tip_State tip;
    bool pointer_in = false, button_held = false;
    float pointer_x = 0, pointer_y = 0;
    double last_key = -1e9;
};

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

struct Action {
    Act kind = Act::None;
    std::string command, folder;
    bool pin = false;
    uint64_t run_id = 0;
};

constexpr int64_t panel_double_click_ns = 400'000'000;
constexpr int64_t menu_button_press = 100;

History_View& view(App& app) { return held_get(app.history_view); }

float rnd(float v) { return std::round(v); }
render::UI_Color ui(Colour c, float alpha = 1) { return {c.r, c.g, c.b, c.a * alpha}; }

double clock_s(App& app) {
    if (app.wins.sys.time) return app.wins.sys.time();
    return double(base::monotonic_ns()) / 1e9;
}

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
    v.st.split = 0;
    v.chip_press = v.tab_press = -1;
    v.scroll_drag = false;
    v.tip = {};
    v.button_held = false;
}

// Every character typed after the prompt goes: End, then Backspace once for each.
void erase_typed(term::Session& s, const Typed_Line& typed) {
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
        Pane* p = view(app).st.demo ? nullptr : panel_pane(app);
        close_panel(app);
        term::Session* s = p ? p->session.load() : nullptr;
        if (!s) break;
        erase_typed(*s, typed_of(app, *p));
        if (a.kind == Act::Run_In_Folder && !a.folder.empty()) {
            term::session_text(*s, (program_is_cmd(*p) ? "cd /d " : "cd ") +
                                       shell_quote_for(p->program_name, a.folder));
            term::session_key(*s, {term::Key::Enter, 0}, {0, 0});
        }
        if (a.command.find('\n') != std::string::npos) term::session_paste(*s, a.command);
        else term::session_text(*s, a.command);
        if (a.kind != Act::Type) term::session_key(*s, {term::Key::Enter, 0}, {0, 0});
        if (w) w->last_activity = base::monotonic_ns();
        break;
    }
    case Act::Pin: {
        if (view(app).st.demo) break;
        Hpn_Job j;
        j.kind = Job_Kind::Pin;
        j.text = a.command;
        j.pin = a.pin;
        hpn_push(std::move(j));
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
    st.reveal_chosen = true;
    if (n == 0) {
        st.chosen = 0;
        return;
    }
    if (wrap) st.chosen = ((st.chosen + delta) % n + n) % n;
    else st.chosen = std::clamp<int64_t>(st.chosen + delta, 0, n - 1);
}

Action query_changed(const histpanel::Panel_Action& pa) {
    Action a;
    a.kind = pa.kind == histpanel::Act_Query ? Act::Ask : Act::Redraw;
    return a;
}

Action toggle_filter(histpanel::Panel_State& st, int bit) {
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
    if (alt && !ctrl) {
        bool output = st.output_mode == 1;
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
    facts.output_exists = history_output_kept();
    if (mode >= 0) v.st.output_mode = uint8_t(mode);
    bool ask = histpanel::state_open(v.st, p.id, query, 0, integration_off, facts);
    v.have_layout = false;
    if (ask) ask_search(app, false);
    w.dirty = true;
}

bool open_panel(App& app, Window& w) {
    Pane* p = w.focused;
    if (!p || !app.settings.vars.hist_ctrl_r) return false;
    Typed_Line typed = typed_of(app, *p);
    if (typed.known)
        open_on(app, w, *p, text_before_columns(typed.text, typed.cursor_columns), false, -1);
    else if (program_is_cmd(*p)) open_on(app, w, *p, "", true, -1);
    else return false; // the shell's own history search gets the key
    return true;
}

bool panel_here(App& app, const Window& w) {
    if (!view(app).st.open) return false;
    return window_of(panel_pane(app)) == &w;
}

float text_px(const histpanel::Panel_Layout& l, uint8_t role) {
    using namespace histpanel;
    float k = 12;
    switch (role) {
    case Role_Query:
    case Role_Command:
    case Role_Empty:
    case Role_Menu_Label:
    case Role_Snippet: k = 13; break;
    case Role_Chip_Key:
    case Role_Key_Cap:
    case Role_Menu_Key: k = 11; break;
    default: break;
    }
    return rnd(k * l.scale);
}

histpanel::Text_Size measure(float size, void* user, std::string_view text, bool mono, bool) {
    App& app = *static_cast<App*>(user);
    if (mono) return {float(histpanel::columns(text)) * rnd(size * 0.6f), rnd(size * 1.3f)};
    float wd = app.wins.view.label_width ? app.wins.view.label_width(app, size, text)
                                         : 0.6f * size * float(base::utf8_count(text));
    return {wd, rnd(size * 1.3f)};
}

float draw_text(App& app, render::UI_Batch& b, float x, float y0, float y1, float px,
                std::string_view text, Colour c) {
    if (text.empty() || !app.wins.view.label) return 0;
    return app.wins.view.label(app, b, x, rnd((y0 + y1) / 2 + 0.36f * px), px, text, ui(c));
}

struct Colours {
    Colour panel, edge, ink, muted, accent, chosen, hover, good, bad;
};

Colours colours_of(const Theme& t) {
    Colours c;
    c.panel = colour_mix(t.background, t.foreground, t.dark ? 0.07f : 0.03f);
    c.edge = colour_mix(t.faint, t.background, 0.2f);
    c.ink = t.foreground;
    c.muted = colour_mix(t.foreground, t.background, 0.45f);
    c.accent = t.accent;
    c.chosen = colour_mix(c.panel, t.accent, 0.22f);
    c.hover = colour_mix(c.panel, t.foreground, 0.06f);
    c.good = t.palette[2];
    c.bad = t.palette[1];
    return c;
}

// A command with the characters the query matched in the accent colour.
void command_draw(App& app, render::UI_Batch& b, float x, float y0, float y1, float px,
                  std::string_view text, size_t offset, const std::vector<uint16_t>& marks,
                  const Colours& c) {
    size_t i = 0;
    while (i < text.size()) {
        auto marked = [&](size_t at) {
            return std::find(marks.begin(), marks.end(), uint16_t(offset + at)) != marks.end();
        };
        bool on = marked(i);
        size_t j = i;
        while (j < text.size() && marked(j) == on)
            j += std::max<uint32_t>(1, base::utf8_decode(text, j).len);
        j = std::min(j, text.size());
        x += draw_text(app, b, x, y0, y1, px, text.substr(i, j - i), on ? c.accent : c.ink);
        i = j;
    }
}

void texts_draw(App& app, render::UI_Batch& b, const histpanel::Panel_Layout& l,
                const std::vector<histpanel::Panel_Text>& texts, float dx, float dy,
                const Colours& c) {
    using namespace histpanel;
    for (const Panel_Text& t : texts) {
        float px = text_px(l, t.role);
        Colour ink = c.muted;
        if (t.role == Role_Title || t.role == Role_Query || t.role == Role_Chip ||
            t.role == Role_Menu_Label || t.role == Role_Undo || t.role == Role_Tab)
            ink = c.ink;
        if (t.role == Role_Key_Cap) {
            render::ui_round_rect(b, t.cap.x0 + dx, t.cap.y0 + dy, t.cap.x1 + dx, t.cap.y1 + dy,
                                  rnd(3 * l.scale), ui(c.edge));
            ink = c.ink;
        }
        draw_text(app, b, t.rect.x0 + dx, t.rect.y0 + dy, t.rect.y1 + dy, px, t.text, ink);
    }
}

void rows_draw(App& app, render::UI_Batch& b, const histpanel::Panel_State& st,
               const histpanel::Panel_Layout& l, const Colours& c) {
    using namespace histpanel;
    const Rect& rr = l.rows_rect;
    float kept[4] = {b.clip[0], b.clip[1], b.clip[2], b.clip[3]};
    b.clip[0] = std::max(kept[0], rr.x0 - l.row_margin);
    b.clip[1] = std::max(kept[1], rr.y0);
    b.clip[2] = std::min(kept[2], rr.x1 + l.row_margin);
    b.clip[3] = std::min(kept[3], rr.y1);
    for (size_t i = 0; i < l.rows.size() && i < st.results.size(); ++i) {
        const Row_Box& row = l.rows[i];
        const Result_Row& r = st.results[i];
        float top = rr.y0 + row.top - st.scroll;
        if (top > rr.y1 || top + row.height < rr.y0) continue;
        if (int64_t(i) == st.chosen || int64_t(i) == st.hovered)
            render::ui_round_rect(b, rr.x0, top, rr.x1, top + row.height, rnd(6 * l.scale),
                                  ui(int64_t(i) == st.chosen ? c.chosen : c.hover));
        size_t offset = 0;
        for (const Panel_Text& t : row.texts) {
            float x = rr.x0 + t.rect.x0, y0 = top + t.rect.y0, y1 = top + t.rect.y1;
            float px = text_px(l, t.role);
            switch (t.role) {
            case Role_Command: {
                size_t at = r.command.find(t.text, offset);
                if (at == std::string::npos) at = offset;
                command_draw(app, b, x, y0, y1, px, t.text, at, r.positions, c);
                offset = at + t.text.size();
                break;
            }
            case Role_Pin:
                render::ui_circle(b, {(t.rect.x0 + t.rect.x1) / 2 + rr.x0, (y0 + y1) / 2},
                                  (t.rect.x1 - t.rect.x0) / 3, ui(c.accent));
                break;
            case Role_Success:
                render::ui_circle(b, {(t.rect.x0 + t.rect.x1) / 2 + rr.x0, (y0 + y1) / 2},
                                  rnd(3 * l.scale), ui(c.good));
                break;
            case Role_Status: draw_text(app, b, x, y0, y1, px, t.text, c.bad); break;
            case Role_Snippet: draw_text(app, b, x, y0, y1, px, t.text, c.muted); break;
            default: draw_text(app, b, x, y0, y1, px, t.text, c.muted); break;
            }
        }
    }
    std::copy(kept, kept + 4, b.clip);
}

// The tooltip of the element under the pointer, drawn once it has rested there long enough.
void tip_draw(App& app, render::UI_Batch& b, const Theme& t, const Colours& c) {
    History_View& v = view(app);
    const histpanel::Panel_Layout& l = v.layout;
    histpanel::Tip_Pick pick;
    if (v.pointer_in) pick = histpanel::tip_pick(v.st, l, v.pointer_x, v.pointer_y, "Alt+O");
    const float s = l.scale;
    histpanel::Tip_Inputs in;
    in.now = clock_s(app);
    in.last_key = v.last_key;
    in.button_held = v.button_held;
    in.menu_open = v.st.menu_open;
    in.scroll_drag = v.scroll_drag;
    histpanel::Rect box;
    float px = rnd(12 * s);
    if (pick.id != 0) {
        float tw = measure(px, &app, pick.text, false, false).w;
        histpanel::Rect bounds{l.panel.x0, l.inner.y0, l.panel.x1, l.inner.y1};
        box = histpanel::tip_place(pick.anchor, tw + 2 * rnd(12 * s), rnd(32.8f * s), bounds,
                                   histpanel::tip_obstacles(v.st, l), rnd(4 * s), &in.placed_free);
    }
    if (!histpanel::tip_step(v.tip, pick, in)) return;
    float radius = rnd(6 * s);
    render::ui_elevation_shadow(b, 1, t.dark, {box.x0, box.y0}, {box.x1, box.y1}, radius, s);
    render::ui_round_rect(b, box.x0, box.y0, box.x1, box.y1, radius, ui(c.edge));
    float in2 = rnd(2 * s);
    render::ui_round_rect(b, box.x0 + in2, box.y0 + in2, box.x1 - in2, box.y1 - in2,
                          std::max(0.0f, radius - in2), ui(c.panel));
    draw_text(app, b, box.x0 + rnd(12 * s), box.y0, box.y1, px, pick.text,
              colour_mix(c.ink, c.panel, 0.06f));
}

void panel_draw(App& app, Window& w, render::UI_Batch& b, const Theme& t, Pane& p) {
    History_View& v = view(app);
    histpanel::Panel_State& st = v.st;
    const float s = w.ui_scale;
    histpanel::Panel_Metrics m;
    m.scale = s;
    m.measure = measure;
    m.user = &app;
    if (const char* home = getenv("HOME")) m.home = home;
    m.now = base::wall_ns();
    time_t now_s = time_t(m.now / 1000000000);
    struct tm local {};
    if (localtime_r(&now_s, &local))
        m.utc_offset = std::clamp<int64_t>(int64_t(local.tm_gmtoff), -10 * 3600, 14 * 3600) *
                       1000000000;
    if (st.demo) {
        m.now = histpanel::demo_clock_ns;
        m.utc_offset = 0;
        if (!st.demo_made) {
            st.demo_made = true;
            bool output = st.output_mode == 1;
            std::vector<histpanel::Result_Row> rows =
                output ? histpanel::demo_output_rows(m.home) : histpanel::demo_rows(m.home);
            int64_t total = output ? int64_t(rows.size()) : histpanel::demo_total;
            histpanel::set_results(st, st.generation, std::move(rows), total);
        }
    }
    m.rows_hint = app.settings.vars.hist_rows;
    // The anchor: the cursor's row in the split.
    int cw = 0, ch = 0;
    if (app.wins.view.cell_size) app.wins.view.cell_size(app, w, p, &cw, &ch);
    const term::Snapshot* snap = app.wins.view.snapshot ? app.wins.view.snapshot(app, p) : nullptr;
    float anchor = p.rect.y1 - float(ch);
    if (snap && ch > 0) anchor = p.rect.y0 + float(snap->cursor_row * ch);
    v.layout = histpanel::layout_make(st, m, p.rect.x0, p.rect.y0, p.rect.x1, p.rect.y1, anchor,
                                      anchor + float(ch));
    v.have_layout = true;
    const histpanel::Panel_Layout& l = v.layout;
    Colours c = colours_of(t);
    float radius = rnd(10 * s);
    render::ui_elevation_shadow(b, 3, t.dark, {l.panel.x0, l.inner.y0}, {l.panel.x1, l.inner.y1},
                                radius, s);
    render::ui_round_rect(b, l.panel.x0, l.inner.y0 - rnd(2 * s), l.panel.x1,
                          l.inner.y1 + rnd(2 * s), radius, ui(c.edge));
    render::ui_round_rect(b, l.inner.x0, l.inner.y0, l.inner.x1, l.inner.y1, radius - 2,
                          ui(c.panel));
    texts_draw(app, b, l, {l.title}, 0, 0, c);
    // The query, or its caret alone.
    if (!l.query.text.empty()) texts_draw(app, b, l, {l.query}, 0, 0, c);
    float cwid = std::max(1.0f, rnd(1.5f * s));
    render::ui_rect(b, l.caret_x, l.query.rect.y0, l.caret_x + cwid, l.query.rect.y1, ui(c.ink));
    for (const histpanel::Mode_Tab& tab : l.tabs) {
        if (tab.on)
            render::ui_round_rect(b, tab.rect.x0, tab.rect.y0, tab.rect.x1, tab.rect.y1, rnd(6 * s),
                                  ui(c.chosen));
        texts_draw(app, b, l, {tab.label}, 0, 0, c);
    }
    auto chip_draw = [&](const histpanel::Chip& ch) {
        render::ui_round_rect(b, ch.rect.x0, ch.rect.y0, ch.rect.x1, ch.rect.y1,
                              (ch.rect.y1 - ch.rect.y0) / 2, ui(ch.on ? c.chosen : c.hover));
        texts_draw(app, b, l, {ch.label}, 0, 0, c);
        if (!ch.hint.text.empty()) texts_draw(app, b, l, {ch.hint}, 0, 0, c);
    };
    if (l.chips_hidden) chip_draw(l.filters);
    else
        for (const histpanel::Chip& ch : l.chips) chip_draw(ch);
    rows_draw(app, b, st, l, c);
    if (l.scrollbar && st.content_height > 0) {
        const histpanel::Rect& r = l.scrollbar_rect;
        float track = r.y1 - r.y0;
        float thumb = std::clamp(st.viewport_height * track / std::max(1.0f, st.content_height),
                                 28 * s, track);
        float range = std::max(0.0f, st.content_height - st.viewport_height);
        float at = range > 0 ? std::clamp(st.scroll / range, 0.0f, 1.0f) : 0;
        float y = r.y0 + at * (track - thumb);
        render::ui_round_rect(b, r.x0, y, r.x1, y + thumb, (r.x1 - r.x0) / 2, ui(c.muted, 0.6f));
    }
    texts_draw(app, b, l, l.empty, 0, 0, c);
    texts_draw(app, b, l, l.foot_texts, 0, 0, c);
    if (l.menu_shown) {
        render::ui_round_rect(b, l.menu.x0, l.menu.y0, l.menu.x1, l.menu.y1, rnd(8 * s),
                              ui(c.edge));
        for (const histpanel::Menu_Row& r : l.menu_rows) {
            if (r.kind == histpanel::Menu_Heading)
                draw_text(app, b, r.rect.x0 + rnd(12 * s), r.rect.y0, r.rect.y1, rnd(11 * s),
                          r.label, c.muted);
            if (r.kind == histpanel::Menu_Entry && r.checked)
                render::ui_circle(b, {r.rect.x0 + rnd(20 * s), (r.rect.y0 + r.rect.y1) / 2},
                                  rnd(3 * s), ui(c.accent));
        }
        texts_draw(app, b, l, l.menu_texts, 0, 0, c);
    }
    tip_draw(app, b, t, c);
}

bool inside(const histpanel::Rect& r, float x, float y) {
    return x >= r.x0 && x < r.x1 && y >= r.y0 && y < r.y1;
}

} // namespace

Typed_Line typed_line(const term::Snapshot& snap) {
    Typed_Line out;
    if (!snap.typing || snap.alt_screen || snap.scroll_offset > 0 || snap.input_line < 0)
        return out;
    int64_t row = snap.input_line - int64_t(snap.top_line);
    if (row < 0 || row >= snap.rows || row != snap.cursor_row || snap.input_col > snap.cols)
        return out;
    if (snap.cells.len < snap.rows * snap.cols) return out;
    const term::Cell* cells = &snap.cells[row * snap.cols];
    int64_t end = snap.cols;
    while (end > snap.input_col && (uint32_t(cells[end - 1].cp) & ~0x20u) == 0) --end;
    int64_t limit = std::min(std::max(end, snap.cursor_col), snap.cols);
    out.known = true;
    out.cursor_columns = std::max<int64_t>(0, snap.cursor_col - snap.input_col);
    std::vector<Row_Cell> text = snapshot_row_cells(snap, row);
    for (int64_t c = snap.input_col; c < limit && c < int64_t(text.size()); ++c) {
        if (text[size_t(c)].spacer) continue;
        out.text += text[size_t(c)].text.empty() ? std::string(" ") : text[size_t(c)].text;
        out.count++;
    }
    return out;
}

std::string text_before_columns(std::string_view text, int64_t columns) {
    int64_t seen = 0;
    size_t i = 0;
    while (i < text.size() && seen < columns) {
        base::Utf8_Decoded d = base::utf8_decode(text, i);
        size_t len = std::max<uint32_t>(1, d.len);
        seen += histpanel::columns(text.substr(i, len));
        i += len;
    }
    return std::string(text.substr(0, i));
}

std::string shell_quote_for(std::string_view shell, std::string_view path) {
    std::string name(shell);
    for (char& c : name) c = char(std::tolower((unsigned char)c));
    if (name.find("cmd") != std::string::npos) return "\"" + std::string(path) + "\"";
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
    if (key >= keymap::key_left_shift && key <= keymap::key_right_super) return true;
    v.last_key = clock_s(app);
    if (ws.right_alt_held && app.settings.vars.right_alt_altgr) {
        ws.suppress_char = false;
        return true;
    }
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

bool history_panel_click(App& app, Window& w, int button, bool press, float x, float y) {
    History_View& v = view(app);
    histpanel::Panel_State& st = v.st;
    if (!panel_here(app, w) || !v.have_layout) return false;
    if (button != button_left) return true;
    w.dirty = true;
    v.button_held = press;
    const histpanel::Panel_Layout& l = v.layout;
    if (!press) {
        v.scroll_drag = false;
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
        if (!inside(l.filters.rect, x, y)) st.menu_open = false;
    }
    histpanel::Rect whole{l.panel.x0, l.inner.y0, l.panel.x1, l.inner.y1};
    if (!inside(whole, x, y)) {
        hpn_do(app, &w, {Act::Close});
        return true;
    }
    if (l.scrollbar && inside(l.scrollbar_rect, x, y)) {
        v.scroll_drag = true;
        v.scroll_grab = y;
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
        int64_t now = base::monotonic_ns();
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
    if (v.scroll_drag) {
        const histpanel::Rect& r = v.layout.scrollbar_rect;
        float track = r.y1 - r.y0, range = std::max(0.0f, st.content_height - st.viewport_height);
        if (track > 0 && range > 0)
            st.scroll = std::clamp(st.scroll + (y - v.scroll_grab) * range / track, 0.0f, range);
        v.scroll_grab = y;
        w.dirty = true;
        return;
    }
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

bool history_panel_wheel(App& app, Window& w, float x, float y, double lines) {
    History_View& v = view(app);
    if (!panel_here(app, w) || !v.have_layout) return false;
    const histpanel::Panel_Layout& l = v.layout;
    histpanel::Rect whole{l.panel.x0, l.inner.y0, l.panel.x1, l.inner.y1};
    if (!inside(whole, x, y)) return false;
    histpanel::Panel_State& st = v.st;
    float range = std::max(0.0f, st.content_height - st.viewport_height);
    st.scroll = std::clamp(st.scroll - float(lines) * rnd(20 * l.scale), 0.0f, range);
    w.dirty = true;
    return true;
}

void history_panel_tick(App& app) {
    History_View& v = view(app);
    histpanel::Panel_State& st = v.st;
    Pane* p = panel_pane(app);
    Window* w = window_of(p);
    bool changed = hpn_wake_take();
    std::vector<std::string> forgets;
    changed |= histpanel::state_tick(st, clock_s(app), &forgets);
    for (const std::string& c : forgets) push_forget(c);
    if (st.open && (!p || !w || w->focused != p || !p->session.load())) {
        close_panel(app);
        if (w) w->dirty = true;
        return;
    }
    if (!st.open) return; // published rows wait in the worker's slot
    // Output search comes and goes with the settings and the captured output.
    st.output_available = st.demo || (app.settings.vars.hist_keep && app.settings.vars.hist_capture) ||
                          history_output_kept();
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
    if (hpn_take_results(&r) && !st.demo) {
        changed = true;
        st.results_arrived.store(false);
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
    bool output = value.starts_with("output:");
    std::string query(output ? value.substr(7) : value);
    bool demo = query == "-";
    if (demo) query = output ? "undefined reference" : "gco mn";
    open_on(app, w, *w.focused, query, false, output ? 1 : 0, demo);
    return true;
}

void history_panel_finish(App& app) {
    histpanel::Panel_State& st = view(app).st;
    histpanel::release_undo(st, 0);
    for (const std::string& c : histpanel::take_ready(st)) push_forget(c);
}

} // namespace app
