// What the session host does with each request of a window: the handshake, creating, taking
// over, listing and ending sessions, and the session operations on the sessions it holds.
// Covered by term/host/test/host_program_test.cpp.
#include <algorithm>
#include <unistd.h>

#include "term/host/host.h"

namespace term {

namespace {

// attach sends this with session id 0. It also covers a session whose program is still being
// started and one the asking window already holds, since attach takes only started sessions with
// no owner.
constexpr char not_there[] = "that session is not there, or another window has it";

// Builds the message in the client's answer_buf, which belongs to the reader thread, so only code
// running a request may call this. The request number goes back unchanged for the window to match
// the answer by.
void answer_text(Host_Client& c, uint32_t request, std::string_view text) {
    wire_begin(c.answer_buf, Wire_Kind::Text_Answer);
    wire_u32(c.answer_buf, request);
    wire_bytes(c.answer_buf, text);
    client_send(c, c.answer_buf);
}

// An id of 0 means failure, with the reason in error; next_id starts at 1. On success error is
// empty.
void answer_session(Host_Client& c, uint32_t request, uint32_t id, std::string_view error) {
    wire_begin(c.answer_buf, Wire_Kind::Session_Answer);
    wire_u32(c.answer_buf, request);
    wire_u32(c.answer_buf, id);
    wire_bytes(c.answer_buf, error);
    client_send(c, c.answer_buf);
}

// The window has its answer: the session's frames may go out from now on. (Its requests are
// run on this thread, so the session is still the window's.)
void answered(Session_Host& h, Host_Session* hs) {
    std::lock_guard<std::mutex> hold(h.lock);
    hs->answered = true;
}

// False ends the connection, but the answer goes out first even when the versions differ, so the
// window still learns which version this host speaks.
bool hello(Session_Host& h, Host_Client& c, Wire_Reader& r) {
    c.greeted.store(1);
    uint32_t version = wire_read_u32(r);
    wire_read_u32(r); // the window's process id
    // The features byte is optional: a Hello that stops after the process id counts as asking for
    // no features.
    uint8_t features = base::reader_left(r) > 0 ? wire_read_u8(r) : 0;
    bool ok = wire_ok(r) && version == wire_version;
    c.want_marks = features & Feature_Marks ? 1 : 0;
    c.want_pictures = features & Feature_Pictures ? 1 : 0;
    c.want_blocks = features & Feature_Blocks ? 1 : 0;
    wire_begin(c.answer_buf, Wire_Kind::Hello_Answer);
    wire_u32(c.answer_buf, wire_version);
    wire_u32(c.answer_buf, (uint32_t)getpid());
    client_send(c, c.answer_buf);
    // This second message goes only to a window that set the feature bit, so others never get a
    // kind they did not ask for.
    if (ok && (features & Feature_Host_Program)) {
        wire_begin(c.answer_buf, Wire_Kind::Host_Program);
        wire_bytes(c.answer_buf, h.program_path);
        client_send(c, c.answer_buf);
    }
    return ok;
}

// The record enters the map with a null session before the program starts, because the hooks need
// it and its id has to be reserved. Until session is set, list and attach pass over it.
bool create(Session_Host& h, Host_Client& c, Wire_Reader& r) {
    uint32_t request = 0;
    Session_Config cfg;
    if (!host_create_read(r, &request, &cfg)) return false;
    bool keep = cfg.keep;

    Host_Session* hs = new Host_Session;
    hs->host = &h;
    hs->keep = keep;
    hs->full = true;
    {
        std::lock_guard<std::mutex> hold(h.lock);
        hs->id = h.next_id++;
        host_owner_set(hs, &c);
        h.sessions[hs->id] = hs;
        // Must come before session_start, which gets this cfg, and under the lock because the word
        // set is read here. cfg.mark_words then remembers which set the session started with, for
        // the comparison below.
        host_session_hooks(cfg, hs, h);
    }
    // Runs without the host lock, so a slow start does not hold up the other windows. A Close from
    // this window cannot come in between, as its requests run one after another on this thread.
    Start_Result started = session_start(cfg);
    if (started.session) {
        {
            std::lock_guard<std::mutex> hold(h.lock);
            // Compares the shared pointers, not the words: a new set with equal content is still
            // handed over.
            hs->session = started.session;
            // Words that changed while it started passed it by (it had no session yet).
            if (h.mark_words != cfg.mark_words)
                session_mark_words_set(*started.session, h.mark_words);
        }
        answer_session(c, request, hs->id, {});
        answered(h, hs);
    } else {
        {
            std::lock_guard<std::mutex> hold(h.lock);
            // Out of the map before the record is freed, so no lookup can find a dangling pointer.
            h.sessions.erase(hs->id);
        }
        host_session_free(hs, true);
        answer_session(c, request, 0, started.error);
    }
    // News that arrived before answered was set could not go out as a frame; this makes the sender
    // look again.
    client_wake(c);
    return true;
}

bool attach(Session_Host& h, Host_Client& c, Wire_Reader& r) {
    uint32_t request = wire_read_u32(r);
    uint32_t id = wire_read_u32(r);
    // Each declarator is finished before the next begins, so cols is read before rows, as on the
    // wire. As two arguments of one call, the reads would have no fixed order.
    int64_t cols = wire_read_u16(r), rows = wire_read_u16(r);
    if (!wire_ok(r)) return false;
    host_size_cap(&cols, &rows);
    Session* s = nullptr;
    Host_Session* taken = nullptr;
    {
        std::lock_guard<std::mutex> hold(h.lock);
        auto it = h.sessions.find(id);
        // A window takes a session no window holds.
        if (it != h.sessions.end() && !it->second->owner && it->second->session) {
            Host_Session* hs = it->second;
            host_owner_set(hs, &c);
            // Clears what the previous holder left behind: no frame goes out until this window
            // asks for one, and a program that already ended is reported to this window too.
            hs->frame_wanted = false;
            hs->full = true;
            hs->more = false;
            hs->ended_told = false;
            hs->answered = false;
            taken = hs;
            wire_sent_free(hs->sent);
            s = hs->session;
            session_resize(*s, cols, rows, 0, 0);
        }
    }
    // Sent after the lock is released, so a window slow to read does not block the whole host.
    answer_session(c, request, s ? id : 0, s ? std::string_view{} : not_there);
    if (taken) answered(h, taken);
    if (s && !s->quiet.load()) wake(*s);
    client_wake(c);
    return true;
}

// Lists just the sessions attach would accept at this moment. Another window may take one before
// this window's Attach arrives; that Attach is then refused with not_there.
bool list(Session_Host& h, Host_Client& c, Wire_Reader& r) {
    uint32_t request = wire_read_u32(r);
    if (!wire_ok(r)) return false;
    Wire_Buf& b = c.answer_buf;
    {
        // One hold covers both loops, so the count matches the entries written. With three
        // sessions, one held and one still starting, count is 1 and one entry follows.
        std::lock_guard<std::mutex> hold(h.lock);
        uint32_t count = 0;
        for (auto& [id, hs] : h.sessions) count += !hs->owner && hs->session;
        wire_begin(b, Wire_Kind::List_Answer);
        wire_u32(b, request);
        wire_u32(b, count);
        for (auto& [id, hs] : h.sessions) {
            // Has to stay the exact opposite of the condition counted above, or the window would
            // read the entries wrongly.
            if (hs->owner || !hs->session) continue;
            wire_u32(b, id);
            wire_u8(b, hs->keep);
            wire_u8(b, hs->program_ended.load());
            wire_bytes(b, hs->snapshot.title);
            wire_bytes(b, hs->snapshot.folder);
        }
    }
    client_send(c, b);
    return true;
}

// Close and Let_Go.
void end_session(Session_Host& h, Host_Client& c, uint32_t id, bool close) {
    std::lock_guard<std::mutex> hold(h.lock);
    auto it = h.sessions.find(id);
    // An unknown id or another window's session is ignored without an answer, and the connection
    // goes on.
    if (it == h.sessions.end() || it->second->owner != &c) return;
    Host_Session* hs = it->second;
    host_owner_set(hs, nullptr);
    hs->frame_wanted = false;
    // Close ends the session whatever its flags. Let_Go leaves it in the map without an owner only
    // if keep is set and its program still runs; a kept session whose program has ended goes too.
    if (close || !hs->keep || hs->program_ended.load()) {
        h.sessions.erase(it);
        // The host lock is held here, so the ending is left to another thread instead of being
        // waited for.
        host_session_free(hs, false);
    }
}

} // namespace

bool host_create_read(Wire_Reader& r, uint32_t* request, Session_Config* cfg) {
    *request = wire_read_u32(r);
    cfg->cols = wire_read_u16(r);
    cfg->rows = wire_read_u16(r);
    cfg->cell_w = wire_read_u16(r);
    cfg->cell_h = wire_read_u16(r);
    cfg->scrollback_lines = (int64_t)wire_read_u64(r);
    cfg->scrollback_bytes = (int64_t)wire_read_u64(r);
    cfg->keep = wire_read_u8(r) != 0;
    cfg->program = wire_read_bytes(r);
    uint32_t n = wire_read_u32(r);
    // The count is checked before anything is appended, and the loop also stops once the reader
    // fails: a count of 4000 with two strings behind it does not add thousands of empty entries.
    if (n > wire_list_max) return false;
    for (uint32_t i = 0; i < n && wire_ok(r); i++) cfg->args.emplace_back(wire_read_bytes(r));
    cfg->dir = wire_read_bytes(r);
    n = wire_read_u32(r);
    if (n > wire_list_max) return false;
    for (uint32_t i = 0; i < n && wire_ok(r); i++) cfg->env.emplace_back(wire_read_bytes(r));
    uint8_t console = wire_read_u8(r);
    // Checked before the cast, so only 0, 1 and 2 become a Console_Choice.
    if (!wire_ok(r) || console > 2) return false;
    cfg->console = (Console_Choice)console;
    uint8_t colors = wire_read_u8(r);
    if (colors > 1) return false;
    cfg->colors_given = colors == 1;
    if (cfg->colors_given)
        for (uint32_t& v : cfg->colors) v = wire_read_u32(r);
    if (!wire_ok(r)) return false;
    host_size_cap(&cfg->cols, &cfg->rows);
    return true;
}

bool host_handle(Session_Host& h, Host_Client& c, uint8_t kind, const uint8_t* payload,
                 size_t size) {
    Wire_Reader r = wire_reader(payload, size);
    if (kind == (uint8_t)Wire_Kind::Hello) return hello(h, c, r);
    if (kind == (uint8_t)Wire_Kind::Create) return create(h, c, r);
    if (kind == (uint8_t)Wire_Kind::Attach) return attach(h, c, r);
    if (kind == (uint8_t)Wire_Kind::List) return list(h, c, r);
    // Keeps the cast below to the range 1 to 20; kind 0 or 21 ends the connection.
    if (kind < 1 || kind > 20) return false;

    // Requests with a request id first, the session id after it.
    uint32_t request = 0;
    Wire_Kind k = (Wire_Kind)kind;
    if (k == Wire_Kind::Selection_Text || k == Wire_Kind::Tail_Text || k == Wire_Kind::Upgrade)
        request = wire_read_u32(r);
    // Upgrade concerns every session and carries no session id, so it has to leave before the id
    // is read.
    if (k == Wire_Kind::Upgrade) {
        std::string_view path = wire_read_bytes(r);
        if (!wire_ok(r)) return false;
        host_hand_over(h, c, request, path);
        return true;
    }
    uint32_t id = wire_read_u32(r);
    if (!wire_ok(r)) return false;
    Host_Session* hs = host_session_lookup(h, c, id);
    // With no such session s is null, yet the cases still read their fields: a stale id is
    // harmless to the connection, while a payload cut short ends it.
    Session* s = hs ? hs->session : nullptr;

    switch (k) {
    case Wire_Kind::Input: {
        uint8_t typed = wire_read_u8(r);
        int64_t time = (int64_t)wire_read_u64(r);
        std::string_view bytes = wire_read_bytes(r);
        if (wire_ok(r) && s) {
            // The time is used for typed input alone, but it is on the wire either way and must be
            // read to reach the bytes.
            if (typed) session_send(*s, bytes, time);
            else write_bytes(*s, bytes);
        }
        break;
    }
    case Wire_Kind::Resize: {
        int64_t cols = wire_read_u16(r), rows = wire_read_u16(r);
        int64_t cw = wire_read_u16(r), ch = wire_read_u16(r);
        host_size_cap(&cols, &rows);
        if (wire_ok(r) && s) session_resize(*s, cols, rows, cw, ch);
        break;
    }
    case Wire_Kind::Scroll: {
        uint8_t mode = wire_read_u8(r);
        int32_t lines = wire_read_i32(r);
        if (!wire_ok(r) || !s) break;
        // lines is a distance in mode 0, a target in mode 2 and unused in mode 1. Other modes do
        // nothing.
        if (mode == 0) session_scroll_lines(*s, lines);
        else if (mode == 1) session_scroll_bottom(*s);
        else if (mode == 2) session_scroll_to(*s, lines);
        break;
    }
    case Wire_Kind::Select: {
        Select_Op op;
        // Out-of-range bytes are clamped, not refused: 9 becomes 3.
        op.kind = std::min<uint8_t>(wire_read_u8(r), 3);
        op.row = (int64_t)wire_read_u64(r);
        op.col = wire_read_i32(r);
        op.mode = (Select_Mode)std::min<uint8_t>(wire_read_u8(r), 3);
        if (wire_ok(r) && s) session_select(*s, op);
        break;
    }
    case Wire_Kind::Want_Frame:
        if (hs) {
            std::lock_guard<std::mutex> hold(h.lock);
            hs->frame_wanted = true;
        }
        // Woken after the flag is set and the lock released, so the sender's next round finds the
        // request.
        client_wake(c);
        break;
    case Wire_Kind::Colors: {
        uint32_t fg = wire_read_u32(r), bg = wire_read_u32(r), cursor = wire_read_u32(r);
        uint32_t palette[256];
        // All 256 entries are read before the check, so a short payload never applies part of a
        // palette.
        for (uint32_t& p : palette) p = wire_read_u32(r);
        if (wire_ok(r) && s) {
            session_colors_set(*s, fg, bg, cursor, palette);
            wake(*s); // the window draws from frames: the next one carries the colours
        }
        break;
    }
    case Wire_Kind::Scrollback_Limit: {
        int64_t lines = (int64_t)wire_read_u64(r);
        int64_t bytes = (int64_t)wire_read_u64(r);
        if (wire_ok(r) && s) session_scrollback_limit(*s, lines, bytes);
        break;
    }
    case Wire_Kind::Selection_Text:
        // Without a session the answer is empty text, so the request is still answered.
        answer_text(c, request, s ? remote_selection_text(*s) : "");
        break;
    case Wire_Kind::Tail_Text: {
        // A request for 5000000 lines is cut to 100000.
        uint32_t lines = std::min(wire_read_u32(r), tail_lines_max);
        if (wire_ok(r)) answer_text(c, request, s ? remote_tail_text(*s, lines) : "");
        break;
    }
    case Wire_Kind::Keep: {
        uint8_t keep = wire_read_u8(r);
        if (wire_ok(r) && hs) {
            // end_session reads this flag under the same lock when the window lets go.
            std::lock_guard<std::mutex> hold(h.lock);
            hs->keep = keep != 0;
        }
        break;
    }
    // end_session finds the record again by id and may free it, so hs and s must not be used after
    // this call.
    case Wire_Kind::Close: end_session(h, c, id, true); break;
    case Wire_Kind::Let_Go: end_session(h, c, id, false); break;
    case Wire_Kind::Switch: {
        uint8_t v = wire_read_u8(r);
        if (wire_ok(r) && s) session_flag_set(*s, v != 0);
        break;
    }
    case Wire_Kind::Find: {
        uint8_t slot = wire_read_u8(r);
        // The cast keeps the bits: -1 on the wire becomes 4294967295.
        uint32_t generation = (uint32_t)wire_read_i32(r);
        uint8_t options = wire_read_u8(r);
        std::string_view pattern = wire_read_bytes(r);
        // Refused even when the session is gone, and before the cast to Find_Slot.
        if (!wire_ok(r) || slot >= find_slots) return false;
        if (s) {
            // Under the host lock: the frame sender looks at the session's finders.
            std::lock_guard<std::mutex> hold(h.lock);
            session_find_as(*s, pattern, options, (Find_Slot)slot, generation);
        }
        break;
    }
    case Wire_Kind::Find_Stop: {
        uint8_t slot = wire_read_u8(r);
        if (!wire_ok(r) || slot >= find_slots) return false;
        if (s) {
            std::lock_guard<std::mutex> hold(h.lock);
            session_find_stop(*s, (Find_Slot)slot);
        }
        break;
    }
    // A kind within 1 to 20 that has no case is ignored after its id is read.
    default: break;
    }
    return wire_ok(r);
}

} // namespace term
