// Remote sessions: the window's record of a session that runs in the session host, its view
// kept up to date by the link reader, every session operation sent as one request; and the
// starts that make or attach such sessions (falling back to a local session when the host
// cannot be had). Covered by term/host/test/link_test.cpp.
#include <algorithm>
#include <cstdio>
#include <shared_mutex>

#include "term/host/link.h"

namespace term {

struct Remote_Part {
    std::shared_ptr<Remote_Link> link;
    uint32_t id = 0;
    bool keep = false;
    std::mutex lock; // the view and everything the host sent; taken after the link's lock
    Remote_View rv;
    // Frames applied so far, and how many there were when the next one was last asked for:
    // the host sends one frame for each ask, whoever reads it.
    uint64_t frames = 0, asked_at = 0;
};

namespace {

Remote_Link& link_of(Session& s) { return *s.remote->link; }

template <class Put>
void put(Session& s, Put p) {
    link_put(link_of(s), p);
}

void r_input(Session& s, std::string_view bytes, bool typed, int64_t time_ns) {
    uint32_t id = s.remote->id;
    put(s, [&](Wire_Buf& b) { put_input(b, id, typed, time_ns, bytes); });
}

void r_resize(Session& s, int64_t cols, int64_t rows, int64_t cell_w, int64_t cell_h) {
    uint32_t id = s.remote->id;
    put(s, [&](Wire_Buf& b) { put_resize(b, id, cols, rows, cell_w, cell_h); });
}

void r_scroll(Session& s, uint8_t mode, int64_t lines) {
    uint32_t id = s.remote->id;
    put(s, [&](Wire_Buf& b) { put_scroll(b, id, mode, lines); });
}

void r_select(Session& s, const Select_Op& op) {
    uint32_t id = s.remote->id;
    put(s, [&](Wire_Buf& b) {
        put_select(b, id, op.kind, (uint64_t)op.row, (int32_t)op.col, (uint8_t)op.mode);
    });
}

void r_colors(Session& s, uint32_t fg, uint32_t bg, uint32_t cursor, const uint32_t palette[256]) {
    uint32_t id = s.remote->id;
    put(s, [&](Wire_Buf& b) { put_colors(b, id, fg, bg, cursor, palette); });
}

void r_scrollback_limit(Session& s, int64_t lines, int64_t bytes) {
    uint32_t id = s.remote->id;
    put(s, [&](Wire_Buf& b) { put_scrollback_limit(b, id, lines, (uint64_t)bytes); });
}

void r_flag(Session& s, uint8_t on) {
    uint32_t id = s.remote->id;
    put(s, [&](Wire_Buf& b) { put_session_flag(b, Wire_Kind::Switch, id, on); });
}

template <class Put>
std::string ask_text(Session& s, Put p) {
    Reply* r = link_ask(link_of(s), p, ask_text_ns);
    std::string out = r ? std::move(r->text) : std::string();
    reply_free(r);
    return out;
}

std::string r_selection_text(Session& s) {
    uint32_t id = s.remote->id;
    return ask_text(s, [&](Wire_Buf& b, uint32_t req) { put_selection_ask(b, req, id); });
}

std::string r_tail_text(Session& s, int64_t lines) {
    uint32_t id = s.remote->id;
    uint32_t n = (uint32_t)std::clamp<int64_t>(lines, 0, UINT32_MAX);
    return ask_text(s, [&](Wire_Buf& b, uint32_t req) { put_tail_text_ask(b, req, id, n); });
}

bool r_selection_active(Session& s) {
    std::lock_guard<std::mutex> hold(s.remote->lock);
    const Snapshot& v = s.remote->rv.view;
    for (int64_t i = 0; i < v.row_select.len; i++)
        if (v.row_select[i].first >= 0) return true;
    return false;
}

// News taken from the view waits for the reader's lock: the reader wakes the window while it
// still holds it, so a take that gave up when the lock was busy left the news of the last frame
// waiting for a frame that may never come (the last command's end, and with it its status and
// duration, missed the history when nothing changed on screen afterwards). The reader holds
// the lock only to apply one message.
std::string r_clipboard_take(Session& s) {
    std::lock_guard<std::mutex> hold(s.remote->lock);
    return std::exchange(s.remote->rv.clipboard, std::string());
}

std::vector<Cmd_Event> r_commands_take(Session& s) {
    std::lock_guard<std::mutex> hold(s.remote->lock);
    return std::exchange(s.remote->rv.cmd_events, std::vector<Cmd_Event>());
}

std::string r_folder(Session& s) {
    std::lock_guard<std::mutex> hold(s.remote->lock);
    return s.remote->rv.view.folder;
}

std::string r_link(Session& s, uint16_t id) {
    std::unique_lock<std::mutex> hold(s.remote->lock, std::try_to_lock);
    if (!hold.owns_lock()) return {};
    auto it = s.remote->rv.link_targets.find(id);
    return it == s.remote->rv.link_targets.end() ? std::string() : it->second;
}

void r_find(Session& s, std::string_view pattern, uint8_t flags, Find_Slot slot,
            uint32_t generation) {
    {
        std::lock_guard<std::mutex> hold(s.remote->lock);
        remote_find_begin(s.remote->rv, slot, generation);
    }
    uint32_t id = s.remote->id;
    put(s,
        [&](Wire_Buf& b) { put_find(b, id, (uint8_t)slot, (int32_t)generation, flags, pattern); });
}

void r_find_stop(Session& s, Find_Slot slot) {
    {
        std::lock_guard<std::mutex> hold(s.remote->lock);
        remote_find_begin(s.remote->rv, slot, 0);
    }
    uint32_t id = s.remote->id;
    put(s, [&](Wire_Buf& b) { put_find_stop(b, id, (uint8_t)slot); });
}

Find_Out r_find_take(Session& s, Find_Slot slot) {
    Find_Out got;
    std::unique_lock<std::mutex> hold(s.remote->lock, std::try_to_lock);
    if (!hold.owns_lock()) return got;
    Find_Out& o = s.remote->rv.remote_find[(int)slot];
    if (!o.ready || o.generation == 0 || o.generation != s.find_generation[(int)slot].load())
        return got;
    got.generation = o.generation;
    got.matches = std::move(o.matches);
    o.matches.clear();
    got.message = o.message;
    got.total = o.total;
    got.first_line = o.first_line;
    got.done = o.done;
    got.limited = o.limited;
    got.ready = true;
    o.ready = false;
    return got;
}

void r_end(Session* s, bool close) {
    Remote_Part* rp = s->remote;
    {
        std::lock_guard<std::recursive_mutex> hold(s->call_lock);
        s->quiet.store(1);
    }
    Remote_Link& l = *rp->link;
    if (l.alive.load()) {
        uint32_t id = rp->id;
        link_put(l, [&](Wire_Buf& b) {
            put_session_end(b, close ? Wire_Kind::Close : Wire_Kind::Let_Go, id);
        });
    }
    {
        std::lock_guard<std::mutex> hold(l.lock);
        auto it = l.sessions.find(rp->id);
        if (it != l.sessions.end() && it->second == s) l.sessions.erase(it);
    }
    { // a reader applying a message to it has finished
        std::lock_guard<std::mutex> hold(rp->lock);
    }
    remote_view_free(rp->rv);
    s->remote = nullptr;
    s->remote_ops = nullptr;
    delete rp;
    session_free(s);
}

const Remote_Ops remote_ops = {
    r_input,          r_resize,
    r_scroll,         r_select,
    r_colors,         r_scrollback_limit,
    r_flag,           r_selection_text,
    r_tail_text,      r_selection_active,
    r_clipboard_take, r_commands_take,
    r_link,           r_find,
    r_find_stop,      r_find_take,
    r_folder,         r_end,
};

// Ends a remote session's program as the host would; call with its lock held.
void ended_locked(Session& s, int64_t status) {
    if (s.reader_done.exchange(1)) return;
    s.exit_status.store(status);
    s.ended.store(1);
    wake(s);
    std::lock_guard<std::recursive_mutex> hold(s.call_lock);
    if (!s.quiet.load() && s.config.on_exit) s.config.on_exit(s.config.user, status);
}

Session_Config create_config(const Session_Config& c) {
    Session_Config k = cfg_own(c);
    k.cols = std::max<int64_t>(k.cols, 1);
    k.rows = std::max<int64_t>(k.rows, 1);
    return k;
}

} // namespace

Session* remote_session(const std::shared_ptr<Remote_Link>& l, const Session_Config& config) {
    auto* s = new Session;
    s->config = create_config(config);
    auto* rp = new Remote_Part;
    rp->link = l;
    rp->keep = config.keep;
    s->remote = rp;
    s->remote_ops = &remote_ops;
    return s;
}

uint32_t session_remote_id(const Session& s) { return s.remote ? s.remote->id : 0; }

namespace {

void sgr_colour(std::string& out, uint32_t c, int base) {
    char buf[32];
    if (color_kind(c) == Color_Palette) std::snprintf(buf, sizeof buf, ";%d;5;%u", base, c & 0xFF);
    else if (color_kind(c) == Color_Direct)
        std::snprintf(buf, sizeof buf, ";%d;2;%u;%u;%u", base, (c >> 16) & 0xFF, (c >> 8) & 0xFF,
                      c & 0xFF);
    else return;
    out += buf;
}

// The view's rows as output that draws them again on a terminal of the same width: each row's
// text in its colours and attributes, a wrapped row running on into the next.
std::string view_as_output(const Snapshot& v, const Grapheme_Pool& pool) {
    static constexpr struct {
        uint16_t bit;
        const char* sgr;
    } attrs[] = {{Bold, ";1"},  {Faint, ";2"},   {Italic, ";3"}, {Underline, ";4"},
                 {Blink, ";5"}, {Inverse, ";7"}, {Hidden, ";8"}, {Strike, ";9"}};
    std::string out = "\x1b[0m";
    Cell_Style pen{};
    // Blank rows under the text are left out: what follows the text comes right under it.
    int64_t rows = std::min<int64_t>(v.rows, v.cols > 0 ? v.cells.len / v.cols : 0);
    auto blank = [&](int64_t r) {
        for (int64_t c = 0; c < v.cols; c++) {
            const Cell& cell = v.cells[r * v.cols + c];
            if ((cell.cp != 0 && cell.cp != ' ') || cell.bg != 0) return false;
        }
        return true;
    };
    while (rows > 0 && blank(rows - 1)) rows--;
    for (int64_t r = 0; r < rows; r++) {
        const Cell* row = v.cells.data + r * v.cols;
        const bool wrapped = r < v.row_wrapped.len && v.row_wrapped[r];
        int64_t end = v.cols; // blank cells of the default style at the end are left out
        while (!wrapped && end > 0 && (row[end - 1].cp == 0 || row[end - 1].cp == ' ') &&
               row[end - 1].bg == 0 && (row[end - 1].attrs & ~Wide_Tail) == 0)
            end--;
        for (int64_t c = 0; c < end; c++) {
            const Cell& cell = row[c];
            if (cell.attrs & Wide_Tail) continue;
            Cell_Style style = style_of(cell);
            style.link = 0;
            style.attrs &= pen_attr_mask;
            if (!(style == pen)) {
                out += "\x1b[0";
                for (const auto& a : attrs)
                    if (style.attrs & a.bit) out += a.sgr;
                sgr_colour(out, style.fg, 38);
                sgr_colour(out, style.bg, 48);
                out += 'm';
                pen = style;
            }
            char buf[8];
            std::string_view text = cell_text_utf8(cell.cp, pool, buf, sizeof buf);
            out += text.empty() ? std::string_view(" ") : text;
        }
        if (!wrapped && r + 1 < rows) out += "\x1b[0m\r\n", pen = {};
    }
    return out + "\x1b[0m";
}

} // namespace

Session* session_left_behind(Session& gone, std::string_view note) {
    if (!gone.remote) return nullptr;
    Session_Config c = gone.config;
    c.bare = true;
    c.use_host = c.keep = false;
    std::string bytes;
    uint32_t fg, bg, cursor, palette[256];
    {
        std::lock_guard<std::mutex> hold(gone.remote->lock);
        const Snapshot& v = gone.remote->rv.view;
        if (v.cols > 0 && v.rows > 0) c.cols = v.cols, c.rows = v.rows;
        bytes = view_as_output(v, gone.remote->rv.graphemes);
        fg = v.default_fg, bg = v.default_bg, cursor = v.cursor_color;
        std::copy(v.palette, v.palette + 256, palette);
    }
    Start_Result r = session_start(c);
    if (!r.session) return nullptr;
    if (fg || bg) session_colors_set(*r.session, fg, bg, cursor, palette);
    bytes += "\r\n\r\n\x1b[7m";
    bytes += note;
    bytes += "\x1b[0m";
    parse(*r.session, bytes);
    return r.session;
}

bool session_kept(const Session& s) { return s.remote && s.remote->keep; }

bool session_keep_set(Session& s, bool keep) {
    if (!s.remote) return false;
    uint32_t id = s.remote->id;
    s.remote->keep = keep;
    put(s, [&](Wire_Buf& b) { put_session_flag(b, Wire_Kind::Keep, id, keep ? 1 : 0); });
    return link_of(s).alive.load();
}

void remote_size(Session& s, int64_t* cols, int64_t* rows) {
    std::lock_guard<std::mutex> hold(s.remote->lock);
    const Snapshot& v = s.remote->rv.view;
    *cols = v.cols >= 1 ? v.cols : s.config.cols;
    *rows = v.rows >= 1 ? v.rows : s.config.rows;
}

void remote_ended(Session& s, int64_t status) {
    std::lock_guard<std::mutex> hold(s.remote->lock);
    ended_locked(s, status);
}

bool remote_apply(Session& s, Wire_Kind kind, const uint8_t* payload, size_t size,
                  std::unique_lock<std::mutex>& link_lock) {
    std::lock_guard<std::mutex> hold(s.remote->lock);
    link_lock.unlock();
    Remote_View& v = s.remote->rv;
    switch (kind) {
    case Wire_Kind::Frame: {
        bool ok = frame_apply(v, payload, size);
        if (ok) ++s.remote->frames;
        input_modes_store(s.input_modes, v.input_modes);
        s.pid.store(v.view.ended ? 0 : (int32_t)v.pid);
        if (ok) wake(s);
        return ok;
    }
    case Wire_Kind::Ended: {
        Wire_Reader r = wire_reader(payload, size);
        wire_read_u32(r);
        int64_t status = (int32_t)wire_read_u32(r);
        ended_locked(s, status);
        return wire_ok(r);
    }
    case Wire_Kind::Marks:
    case Wire_Kind::Blocks:
    case Wire_Kind::Picture_Placements: {
        bool ok = kind == Wire_Kind::Marks    ? marks_apply(v, payload, size)
                  : kind == Wire_Kind::Blocks ? blocks_apply(v, payload, size)
                                              : pictures_list_apply(v, payload, size);
        if (ok) wake(s);
        return ok;
    }
    case Wire_Kind::Picture_Data: return picture_data_apply(v, payload, size);
    case Wire_Kind::Find_Results: {
        bool wanted = false;
        bool ok = found_apply(v, payload, size, &wanted);
        // Results go past the wake protocol: each batch is news the window polls for.
        std::lock_guard<std::recursive_mutex> call(s.call_lock);
        if (ok && wanted && !s.quiet.load() && s.config.on_wake) s.config.on_wake(s.config.user);
        return ok;
    }
    default: return false;
    }
}

Blocks_Copy remote_blocks(Session& s) {
    Blocks_Copy out;
    std::lock_guard<std::mutex> hold(s.remote->lock);
    const Snapshot& v = s.remote->rv.view;
    out.blocks = v.blocks;
    out.cursor_line = (int64_t)v.top_line + v.cursor_row;
    out.cursor_col = v.cursor_col;
    out.bottom_line = (int64_t)v.top_line + v.scroll_offset + v.rows - 1;
    return out;
}

bool remote_snapshot_copy(Session& s, Snapshot& snap, const base::Allocator& alloc) {
    std::lock_guard<std::mutex> hold(s.remote->lock);
    return remote_view_copy(s.remote->rv, snap, alloc);
}

namespace {

// Asks the host for the session's next frame.
void next_frame_ask(Session& s) {
    uint32_t id = s.remote->id;
    put(s, [&](Wire_Buf& b) { put_frame_wanted(b, id); });
}

} // namespace

bool remote_snapshot(Session& s, Snapshot& snap, const base::Allocator& alloc) {
    bool took, ask = false;
    {
        std::unique_lock<std::mutex> hold(s.remote->lock, std::try_to_lock);
        if (!hold.owns_lock()) {
            // The reader is applying a message and wakes the window while it still holds the
            // view: the window may have taken that wake already, so the news is put back for
            // its next pass rather than lost until some other event draws the split.
            s.wake_pending.store(1);
            return false;
        }
        wake_taken(s);
        took = remote_view_take(s.remote->rv, snap, alloc);
        // The next frame is asked for only once this one is drawn: one frame in flight a
        // session (a reader that keeps a hidden split up to date may have asked already).
        if (took && s.remote->asked_at != s.remote->frames) {
            s.remote->asked_at = s.remote->frames;
            ask = true;
        }
    }
    if (ask) next_frame_ask(s);
    return took;
}

bool remote_keep_up(Session& s) {
    {
        std::lock_guard<std::mutex> hold(s.remote->lock);
        if (s.remote->asked_at == s.remote->frames) return false;
        s.remote->asked_at = s.remote->frames;
    }
    next_frame_ask(s);
    return true;
}

uint64_t remote_frames(Session& s) {
    std::lock_guard<std::mutex> hold(s.remote->lock);
    return s.remote->frames;
}

std::string remote_title(Session& s) {
    std::lock_guard<std::mutex> hold(s.remote->lock);
    return s.remote->rv.view.title;
}

uint8_t remote_progress_state(Session& s) {
    std::lock_guard<std::mutex> hold(s.remote->lock);
    return s.remote->rv.view.progress_state;
}

Sb_Stats session_scrollback_stats(Session& s) {
    if (s.remote) {
        std::lock_guard<std::mutex> hold(s.remote->lock);
        const Remote_View& v = s.remote->rv;
        return Sb_Stats{v.sb_spill_bytes, v.sb_bytes, v.sb_lines};
    }
    std::lock_guard<std::mutex> hold(s.terminal_lock);
    return sb_stats(s.terminal.scrollback);
}

namespace {

// A session made for an answer that did not come or refused it: the reader may have filed it
// (under an id other than the one asked for), and it is taken out before it goes.
void made_free(Remote_Link& l, Session* s) {
    {
        std::lock_guard<std::mutex> hold(l.lock);
        for (auto it = l.sessions.begin(); it != l.sessions.end(); ++it) {
            if (it->second != s) continue;
            l.sessions.erase(it);
            break;
        }
    }
    Remote_Part* rp = s->remote;
    { // a reader applying a message to it has finished
        std::lock_guard<std::mutex> hold(rp->lock);
    }
    remote_view_free(rp->rv);
    s->remote = nullptr;
    s->remote_ops = nullptr;
    delete rp;
    session_free(s);
}

// The session `made` for a request the host answered; none (the reason recorded) when it
// refused or was silent.
Start_Result answered(Host_Links& h, const std::shared_ptr<Remote_Link>& l, Reply* r, Session* made,
                      uint32_t want_id) {
    Start_Result out;
    if (!r) {
        made_free(*l, made);
        host_reason_set(h, host_silent);
        out.error = host_silent;
        return out;
    }
    if (r->value == 0 || (want_id && r->value != want_id)) {
        made_free(*l, made);
        out.error = r->text; // empty when the host gave no reason: the old one is cleared
        host_reason_set(h, out.error);
        reply_free(r);
        return out;
    }
    uint32_t id = r->value;
    reply_free(r);
    made->remote->id = id;
    {
        std::lock_guard<std::mutex> hold(l->lock);
        l->sessions[id] = made; // filed by the reader already, unless the id was taken
    }
    link_put(*l, [&](Wire_Buf& b) { put_frame_wanted(b, id); });
    out.session = made;
    host_reason_set(h, "");
    return out;
}

} // namespace

Start_Result session_start_hosted(Host_Links& h, const Session_Config& config) {
    if (config.use_host && !config.bare) {
        std::shared_ptr<Remote_Link> l = remote_link(h);
        if (l) {
            std::shared_lock<std::shared_mutex> asking(l->asks_lock);
            Create_Request c;
            c.cols = config.cols;
            c.rows = config.rows;
            c.cell_w = config.cell_w;
            c.cell_h = config.cell_h;
            c.colors_given = config.colors_given;
            std::copy(config.colors, config.colors + palette_size, c.colors);
            c.scrollback_lines = config.scrollback_lines;
            c.scrollback_bytes = config.scrollback_bytes;
            c.keep = config.keep;
            c.program = config.program;
            c.args = config.args;
            c.dir = config.dir;
            c.env = config.env;
            c.console = (uint8_t)config.console;
            Session* made = remote_session(l, config);
            Reply* r = link_ask(
                *l, [&](Wire_Buf& b, uint32_t req) { put_create(b, req, c); }, ask_session_ns,
                false, made, true);
            Start_Result got = answered(h, l, r, made, 0);
            if (!r && l->alive.load()) host_reason_set(h, host_silent);
            if (got.session) return got;
        }
        // A session that cannot live in the host still starts, in this process.
    }
    return session_start(config);
}

Start_Result session_attach_hosted(Host_Links& h, uint32_t id, const Session_Config& config) {
    std::shared_ptr<Remote_Link> l = remote_link(h);
    if (!l) return {nullptr, host_unavailable_reason(h)};
    std::shared_lock<std::shared_mutex> asking(l->asks_lock);
    Session* made = remote_session(l, config);
    Reply* r = link_ask(
        *l, [&](Wire_Buf& b, uint32_t req) { put_attach(b, req, id, config.cols, config.rows); },
        ask_session_ns, false, made);
    return answered(h, l, r, made, id);
}

} // namespace term
