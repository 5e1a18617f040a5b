// What callers do to a session: typed input, pastes, focus and mouse reports; selection,
// scrolling and size requests queued for the next view; scroll-back limits, colours and the
// capture switch changed at once; per-frame takers that never wait for the terminal lock.
// Covered by term/session/test/ops_test.cpp and term/session/test/session_test.cpp.
#include <algorithm>

#include "term/session/session.h"

namespace term {

// ---- input ----

void session_send(Session& s, std::string_view bytes, int64_t time_ns) {
    if (time_ns == 0) time_ns = monotonic_ns();
    // The stamp goes in before the bytes leave, so whoever handles the program's answer finds the
    // time of this input or of a later one.
    s.input_time.exchange(time_ns);
    if (s.remote_ops) { // the host returns its view to the live screen
        s.remote_ops->input(s, bytes, true, time_ns);
        return;
    }
    {
        // The return to the live screen is only queued here; view_apply carries it out. It is
        // queued ahead of the bytes, so a view taken after the program has answered them already
        // includes it.
        std::lock_guard<std::mutex> hold(s.view_lock);
        s.pending_bottom = true;
    }
    write_bytes(s, bytes);
}

bool session_key(Session& s, Key_Event ev, Key_Mods mods) {
    std::string out;
    // A key with no encoding under the current modes goes no further: no stamp, no view change,
    // and the caller gets false.
    if (!encode_key_ex(input_modes_load(s.input_modes), ev, mods, out)) return false;
    session_send(s, out, 0);
    return true;
}

void session_text(Session& s, std::string_view text) {
    // Empty text must stop here, since session_send would still stamp the time and return the view
    // to the live screen.
    if (text.empty()) return;
    uint8_t flags = s.input_modes.kitty_flags.load(std::memory_order_relaxed);
    if (!(flags & kitty_all_as_escapes)) {
        session_send(s, text, 0);
        return;
    }
    std::string out;
    encode_text_kitty(flags, text, out);
    session_send(s, out, 0);
}

void session_paste(Session& s, std::string_view text) {
    std::string out;
    encode_paste(s.input_modes.modes.load(std::memory_order_relaxed), text, out);
    session_send(s, out, 0);
}

// Bytes the program asked for that are not typed (focus and mouse reports): the view stays
// where it is. A hosted session sends them to the host.
static void send_untyped(Session& s, std::string_view bytes) {
    if (s.remote_ops) s.remote_ops->input(s, bytes, false, monotonic_ns());
    else write_bytes(s, bytes);
}

void session_focus(Session& s, bool focused) {
    // Focus changes are sent only while the program has Mode_Focus on; otherwise it would receive
    // bytes it never asked for.
    if (!(s.input_modes.modes.load(std::memory_order_relaxed) & Mode_Focus)) return;
    std::string out;
    encode_focus(focused, out);
    send_untyped(s, out);
}

bool session_mouse(Session& s, const Mouse_Event& ev) {
    std::string out;
    if (!encode_mouse(input_modes_load(s.input_modes), ev, out)) return false;
    send_untyped(s, out);
    return true;
}

bool session_mouse_events(Session& s, std::span<const Mouse_Event> events) {
    // One snapshot of the modes serves the whole batch, so a press and its release cannot be
    // encoded in different forms when the program switches modes in between.
    Input_Modes modes = input_modes_load(s.input_modes);
    std::string out;
    bool any = false;
    // encode_mouse stands left of the || so that it runs for every event. The other way round, the
    // first reported event would make `any` true and the rest would be skipped.
    for (const Mouse_Event& ev : events) any = encode_mouse(modes, ev, out) || any;
    if (!out.empty()) send_untyped(s, out);
    return any;
}

// ---- view and size ----

void session_select(Session& s, const Select_Op& op) {
    if (s.remote_ops) return s.remote_ops->select(s, op);
    {
        std::lock_guard<std::mutex> hold(s.view_lock);
        // When the queue is full, the newest operation replaces the last slot. A Start followed by
        // 40 Extends keeps the Start in slot 0 and the latest Extend in slot 31, which gives the
        // same selection, as only the last head position counts.
        if (s.pending_count >= pending_select_max) s.pending_select[pending_select_max - 1] = op;
        else s.pending_select[s.pending_count++] = op;
    }
    // Called after view_lock is released: a wake can run the window's callback, which would
    // deadlock if it queued another view operation while this thread held the lock.
    wake(s);
}

void session_scroll_lines(Session& s, int64_t lines) {
    if (s.remote_ops) return s.remote_ops->scroll(s, 0, lines);
    {
        std::lock_guard<std::mutex> hold(s.view_lock);
        // Requests add up until the next view: 5 and then -2 leave 3. Positive counts move back
        // into the scroll-back.
        s.pending_scroll += lines;
    }
    wake(s);
}

void session_scroll_bottom(Session& s) {
    if (s.remote_ops) return s.remote_ops->scroll(s, 1, 0);
    {
        std::lock_guard<std::mutex> hold(s.view_lock);
        s.pending_bottom = true;
        // view_apply adds line scrolls after the jump, so earlier ones are dropped here and later
        // ones still count: 10 lines, bottom, then 3 lines ends 3 lines back.
        s.pending_scroll = 0;
    }
    wake(s);
}

void session_scroll_to(Session& s, int64_t lines_back) {
    if (s.remote_ops) return s.remote_ops->scroll(s, 2, std::max<int64_t>(lines_back, 0));
    {
        std::lock_guard<std::mutex> hold(s.view_lock);
        s.pending_scroll_to = std::max<int64_t>(lines_back, 0);
        s.pending_scroll_to_set = true;
        // As with the jump to the bottom, only line scrolls made after this request are added to
        // it.
        s.pending_scroll = 0;
    }
    wake(s);
}

void session_resize(Session& s, int64_t cols, int64_t rows, int64_t cell_w, int64_t cell_h) {
    if (s.remote_ops)
        return s.remote_ops->resize(s, std::max<int64_t>(cols, 1), std::max<int64_t>(rows, 1),
                                    cell_w, cell_h);
    {
        std::lock_guard<std::mutex> hold(s.view_lock);
        // The latest size replaces one not yet applied. Raising the columns to at least 1 also
        // keeps the request visible, since 0 columns means that none is pending.
        s.pending_resize = {std::max<int64_t>(cols, 1), std::max<int64_t>(rows, 1), cell_w, cell_h};
    }
    if (s.config.bare) wake(s);
    else writer_post(s); // the writer reflows
}

void session_wheel(Session& s, int64_t lines, int64_t column, int64_t row, Key_Mods mods) {
    Input_Modes m = input_modes_load(s.input_modes);
    int64_t steps = lines < 0 ? -lines : lines;
    // Shift withholds the wheel from mouse reporting only; on the alternate screen with
    // Mode_Alt_Scroll set it still turns into arrow keys below.
    if (!(mods.bits & Mod_Shift) && m.mouse_mode != Mouse_Mode::Off) {
        Mouse_Event ev;
        ev.button = lines > 0 ? Mouse_Button::Wheel_Up : Mouse_Button::Wheel_Down;
        ev.action = Mouse_Action::Press;
        ev.column = column;
        ev.row = row;
        ev.mods = mods.bits & (Mod_Shift | Mod_Alt | Mod_Ctrl);
        // One report for each line: -3 sends three Wheel_Down presses.
        for (int64_t i = 0; i < steps; i++) session_mouse(s, ev);
        return;
    }
    if ((m.modes & Mode_Alt_Screen) && (m.modes & Mode_Alt_Scroll)) {
        // Alternate scroll: arrows in the mode word's form alone, not typed input.
        Input_Modes plain;
        // Only the mode word is copied; the other input modes keep their defaults, so they cannot
        // change how the arrows are encoded.
        plain.modes = m.modes;
        Key_Event ev{lines > 0 ? Key::Up : Key::Down, 0};
        std::string out;
        for (int64_t i = 0; i < steps; i++) encode_key_ex(plain, ev, Key_Mods{}, out);
        send_untyped(s, out);
        return;
    }
    session_scroll_lines(s, lines);
}

void view_apply(Session& s) {
    // The requests are copied out and reset under a single hold of view_lock, so one arriving
    // meanwhile lands wholly in this pass or the next, and the lock is free again while they are
    // applied.
    Select_Op ops[pending_select_max];
    int64_t count;
    int64_t scroll, scroll_to;
    bool bottom, scroll_to_set, resize_pending = false;
    {
        std::lock_guard<std::mutex> hold(s.view_lock);
        count = s.pending_count;
        std::copy(s.pending_select, s.pending_select + count, ops);
        scroll = s.pending_scroll;
        bottom = s.pending_bottom;
        scroll_to = s.pending_scroll_to;
        scroll_to_set = s.pending_scroll_to_set;
        s.pending_count = 0;
        s.pending_scroll = 0;
        s.pending_bottom = false;
        s.pending_scroll_to_set = false;
        // The size is only looked at here and stays pending, because reflow_main takes it itself.
        if (s.config.bare) resize_pending = s.pending_resize.cols > 0;
    }
    if (resize_pending) {
        // A bare session has no writer: its size is applied here, outside the terminal lock
        // as the writer would.
        s.terminal_lock.unlock();
        // reflow_main takes terminal_lock itself, and the mutex is not recursive, hence the
        // release around it. Other threads can change the terminal in that gap, so a caller must
        // not rely on anything it read from the terminal before view_apply.
        reflow_main(s);
        s.terminal_lock.lock();
    }
    Terminal& t = s.terminal;
    bool main_screen = t.screen == &t.main;
    // Read after the possible reflow, which can change how many lines are held.
    int64_t kept = sb_held(t.scrollback);
    if (bottom) t.view.offset = 0;
    if (scroll_to_set && main_screen) {
        // The absolute position is set first and the relative scroll is added to it, each clamped
        // to the lines held. With 50 held, a request for 80 gives 50, and a scroll of -10 then
        // gives 40. On the alternate screen both are dropped, not kept for later.
        t.view.offset = std::clamp<int64_t>(scroll_to, 0, kept);
        t.changes.dirty = true;
    }
    if (scroll != 0 && main_screen) {
        t.view.offset = std::clamp<int64_t>(t.view.offset + scroll, 0, kept);
        t.changes.dirty = true;
    }
    Selection& sel = s.selection;
    // Selection rows are absolute line numbers: the live screen's first row has the number the
    // next scroll-back line will get.
    int64_t top_line = t.scrollback.next_line;
    for (int64_t i = 0; i < count; i++) {
        const Select_Op& op = ops[i];
        switch (op.kind) {
        case Select_Op::Start:
            sel.active = true;
            sel.mode = op.mode;
            sel.anchor_row = sel.head_row = op.row;
            sel.anchor_col = sel.head_col = op.col;
            break;
        case Select_Op::Extend:
            // An Extend without an active selection is ignored, for example when a reflow cleared
            // it in the middle of a drag.
            if (sel.active) {
                sel.head_row = op.row;
                sel.head_col = op.col;
            }
            break;
        case Select_Op::Clear: sel = Selection{}; break;
        case Select_Op::All:
            sel.active = true;
            sel.mode = Select_Mode::Cell;
            sel.anchor_row = main_screen ? t.scrollback.first_line : top_line;
            sel.anchor_col = 0;
            sel.head_row = top_line + t.rows - 1;
            sel.head_col = t.cols - 1;
            break;
        default: break;
        }
    }
    // The selection is kept outside the terminal, so the terminal has to be marked by hand for the
    // change to be drawn.
    if (count > 0) t.changes.dirty = true;
}

// ---- terminal changes ----

void session_scrollback_limit(Session& s, int64_t lines, int64_t bytes) {
    if (s.remote_ops) return s.remote_ops->scrollback_limit(s, lines, bytes);
    {
        std::lock_guard<std::mutex> hold(s.terminal_lock);
        scrollback_limit(s.terminal, std::max<int64_t>(lines, 0), bytes);
        s.terminal.changes.dirty = true;
    }
    wake(s);
}

void session_flag_set(Session& s, uint8_t on) {
    if (s.remote_ops) return s.remote_ops->flag(s, on);
    std::lock_guard<std::mutex> hold(s.terminal_lock);
    s.terminal.shell.capture_output = on != 0;
    // Switching capture off also withdraws output that was waiting to be taken.
    if (!on) s.terminal.shell.output_pending = false;
}

void session_mark_words_set(Session& s, std::shared_ptr<const Mark_Words> words) {
    mark_words_index(); // built here, not on the reader's first line
    std::lock_guard<std::mutex> hold(s.terminal_lock);
    s.terminal.mark_words.swap(words);
    // The replaced set is released outside the lock, when `words` goes.
}

void session_colors_set(Session& s, uint32_t fg, uint32_t bg, uint32_t cursor,
                        const uint32_t palette[256]) {
    if (s.remote_ops) return s.remote_ops->colors(s, fg, bg, cursor, palette);
    std::lock_guard<std::mutex> hold(s.terminal_lock);
    Terminal& t = s.terminal;
    // `palette` must point to at least 256 entries; the size in the parameter is not checked by
    // the language. The three further colours have their own places in the same table.
    std::copy(palette, palette + 256, t.colors.default_palette);
    t.colors.default_palette[palette_fg] = fg;
    t.colors.default_palette[palette_bg] = bg;
    t.colors.default_palette[palette_cursor] = cursor;
}

bool session_selection_active(Session& s) {
    if (s.remote_ops) return s.remote_ops->selection_active(s);
    std::lock_guard<std::mutex> hold(s.terminal_lock);
    // Shows the selection as view_apply last left it; operations still queued are not counted.
    return s.selection.active;
}

std::string session_clipboard_take(Session& s) {
    if (s.remote_ops) return s.remote_ops->clipboard_take(s);
    std::unique_lock<std::mutex> hold(s.terminal_lock, std::try_to_lock);
    // When the lock is busy the pending flag stays set, so a later call delivers the text.
    // Clearing it below hands each text out once.
    if (!hold.owns_lock() || !s.terminal.outbox.clipboard_pending) return {};
    s.terminal.outbox.clipboard_pending = false;
    return s.terminal.outbox.clipboard;
}

std::string session_link(Session& s, uint16_t id) {
    if (id == 0) return {};
    if (s.remote_ops) return s.remote_ops->link(s, id);
    std::unique_lock<std::mutex> hold(s.terminal_lock, std::try_to_lock);
    // Ids count from 1, with 0 meaning no link: with three targets, id 3 is the last and id 4
    // gives an empty string.
    if (!hold.owns_lock() || id > s.terminal.links.targets.size()) return {};
    return s.terminal.links.targets[id - 1];
}

std::vector<Cmd_Event> session_commands_take(Session& s, bool wait) {
    if (s.remote_ops) return s.remote_ops->commands_take(s);
    std::unique_lock<std::mutex> hold(s.terminal_lock, std::defer_lock);
    if (wait) hold.lock();
    else hold.try_lock();
    std::vector<Cmd_Event> out;
    if (!hold.owns_lock() || s.terminal.shell.cmd_events.empty()) return out;
    // Swapping with an empty list takes the events and clears the terminal's list in one step,
    // without copying them under the lock.
    out.swap(s.terminal.shell.cmd_events);
    return out;
}

std::string session_folder(Session& s) {
    if (s.remote_ops) return s.remote_ops->folder(s);
    std::unique_lock<std::mutex> hold(s.terminal_lock, std::try_to_lock);
    // The copy is made before `hold` releases the lock, so the reader cannot change the string
    // halfway through.
    return hold.owns_lock() ? s.terminal.text.cwd : std::string();
}

std::string remote_selection_text(Session& s) {
    if (s.remote_ops) return s.remote_ops->selection_text(s);
    std::lock_guard<std::mutex> hold(s.terminal_lock);
    // Applies what is still queued, so a copy made right after a drag includes its last Extend.
    // The caller must not already hold terminal_lock.
    view_apply(s);
    return selection_text(s.terminal, s.selection);
}

std::string remote_tail_text(Session& s, int64_t lines) {
    if (s.remote_ops) return s.remote_ops->tail_text(s, lines);
    std::lock_guard<std::mutex> hold(s.terminal_lock);
    return tail_text(s.terminal, lines);
}

} // namespace term
