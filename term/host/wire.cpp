// Building, finishing and reading session-host messages, the socket path, and the window's
// request writers. Covered by term/host/test/wire_test.cpp.
#include "term/host/wire.h"

#include <algorithm>
#include <cassert>
#include <cstring>

#include "base/bytes.h"
#include "localchan/localchan.h"

namespace term {

// Packs messages into a reusable buffer and takes received payloads apart. A message is begun with
// room for its length, fields are appended one after another, and finishing fills the length in.
// Appending returns nothing: running out of memory sets a flag in the buffer that stays set until
// the next message begins, so one check before sending covers all fields. The request writers
// begin and fill a message but do not finish it, which is left to their caller. Fields carry no
// names or tags, so their order is the format, and changing it in a writer means changing the
// reader as well.
void wire_raw(Wire_Buf& b, const void* p, size_t n) {
    uint8_t* dst = base::array_extend(b.data, (int64_t)n);
    if (!dst) {
        // Extending by 0 bytes may give null without being a failure. An earlier failure is kept.
        b.failed = b.failed || n > 0;
        return;
    }
    // An empty string_view may hold a null pointer, which memcpy must not be given even for 0
    // bytes.
    if (n) std::memcpy(dst, p, n);
}

// Sets the length back but keeps the memory, so a reused buffer need not grow again. The four
// zeros hold the place of LENGTH until wire_finish knows it.
void wire_begin(Wire_Buf& b, Wire_Kind kind) {
    b.data.len = 0;
    b.failed = false;
    uint8_t head[5] = {0, 0, 0, 0, (uint8_t)kind};
    wire_raw(b, head, 5);
}

void wire_u8(Wire_Buf& b, uint8_t v) { wire_raw(b, &v, 1); }

void wire_u16(Wire_Buf& b, uint16_t v) {
    uint8_t x[2];
    // Stored low byte first whatever the machine's own byte order is.
    base::store_le16(x, v);
    wire_raw(b, x, 2);
}

void wire_u32(Wire_Buf& b, uint32_t v) {
    uint8_t x[4];
    base::store_le32(x, v);
    wire_raw(b, x, 4);
}

void wire_u64(Wire_Buf& b, uint64_t v) {
    uint8_t x[8];
    base::store_le64(x, v);
    wire_raw(b, x, 8);
}

// The count goes in front of the bytes: "ab" becomes 02 00 00 00 61 62.
void wire_bytes(Wire_Buf& b, std::string_view bytes) {
    wire_u32(b, (uint32_t)bytes.size());
    wire_raw(b, bytes.data(), bytes.size());
}

std::span<const uint8_t> wire_finish(Wire_Buf& b) {
    assert(b.data.len >= 5 && "a message is begun before it is finished");
    // LENGTH leaves out its own four bytes: a message of 9 bytes in all says 5.
    base::store_le32(b.data.data, (uint32_t)(b.data.len - 4));
    // Points into the buffer, so it is valid only until the buffer is appended to, begun again or
    // freed. The failed flag is not looked at here; the caller has to check it.
    return {b.data.data, (size_t)b.data.len};
}

void wire_buf_free(Wire_Buf& b) {
    base::array_free(b.data);
    b.failed = false;
}

// A 0 may be a real value or a failed read. Callers can read a whole message first and then ask
// wire_ok once.
uint8_t wire_read_u8(Wire_Reader& r) { return base::read_u8(r).value_or(0); }
uint16_t wire_read_u16(Wire_Reader& r) { return base::read_le16(r).value_or(0); }
uint32_t wire_read_u32(Wire_Reader& r) { return base::read_le32(r).value_or(0); }
int32_t wire_read_i32(Wire_Reader& r) { return (int32_t)wire_read_u32(r); }
uint64_t wire_read_u64(Wire_Reader& r) { return base::read_le64(r).value_or(0); }

const uint8_t* wire_read_raw(Wire_Reader& r, size_t n) {
    auto bytes = base::read_bytes(r, n);
    return bytes ? bytes->data() : nullptr;
}

std::string_view wire_read_bytes(Wire_Reader& r) {
    // When the length itself does not fit, n is 0 and the reader has already failed, so the result
    // is an empty string.
    uint32_t n = wire_read_u32(r);
    return base::read_text(r, n).value_or(std::string_view{});
}

std::string host_endpoint(const std::string& override_path) {
    if (!override_path.empty()) return override_path;
    // With the version in the name, hosts that speak different wire versions listen on different
    // sockets.
    return localchan::user_dir(localchan::word_terminal) + "/host-w" +
           std::to_string(wire_version) + ".sock";
}

// ---- writers ----

namespace {

// Clamps before narrowing: a plain cast would turn 70000 into 4464. The lower bound is 1, so a
// terminal size of 0 is never sent.
uint16_t size16(int64_t v) { return (uint16_t)std::clamp<int64_t>(v, 1, 65535); }
// Here 0 is allowed, as it means that the cell size is not known yet.
uint16_t pixels16(int64_t v) { return (uint16_t)std::clamp<int64_t>(v, 0, 65535); }

} // namespace

void put_hello(Wire_Buf& b, uint32_t version, uint32_t pid, uint8_t features) {
    wire_begin(b, Wire_Kind::Hello);
    wire_u32(b, version);
    wire_u32(b, pid);
    wire_u8(b, features);
}

void put_create(Wire_Buf& b, uint32_t request, const Create_Request& c) {
    wire_begin(b, Wire_Kind::Create);
    wire_u32(b, request);
    wire_u16(b, size16(c.cols));
    wire_u16(b, size16(c.rows));
    wire_u16(b, pixels16(c.cell_w));
    wire_u16(b, pixels16(c.cell_h));
    wire_u64(b, (uint64_t)c.scrollback_lines);
    wire_u64(b, (uint64_t)c.scrollback_bytes);
    wire_u8(b, c.keep ? 1 : 0);
    wire_bytes(b, c.program);
    // The count comes first, because the reader has no other way to tell where the arguments end
    // and the folder begins.
    wire_u32(b, (uint32_t)c.args.size());
    for (const std::string& a : c.args) wire_bytes(b, a);
    wire_bytes(b, c.dir);
    wire_u32(b, (uint32_t)c.env.size());
    for (const std::string& e : c.env) wire_bytes(b, e);
    wire_u8(b, c.console);
    // The flag tells the reader whether colours follow. With 0 the message ends here; with 1 it
    // goes on with palette_size numbers of four bytes.
    wire_u8(b, c.colors_given ? 1 : 0);
    if (c.colors_given)
        for (uint32_t v : c.colors) wire_u32(b, v);
}

void put_attach(Wire_Buf& b, uint32_t request, uint32_t session, int64_t cols, int64_t rows) {
    wire_begin(b, Wire_Kind::Attach);
    wire_u32(b, request);
    wire_u32(b, session);
    wire_u16(b, size16(cols));
    wire_u16(b, size16(rows));
}

void put_input(Wire_Buf& b, uint32_t session, bool typed, int64_t time_ns, std::string_view bytes) {
    wire_begin(b, Wire_Kind::Input);
    wire_u32(b, session);
    wire_u8(b, typed ? 1 : 0);
    // The signed time travels as its 64-bit pattern, so a reader casts it back to int64_t.
    wire_u64(b, (uint64_t)time_ns);
    wire_bytes(b, bytes);
}

void put_resize(Wire_Buf& b, uint32_t session, int64_t cols, int64_t rows, int64_t cell_w,
                int64_t cell_h) {
    wire_begin(b, Wire_Kind::Resize);
    wire_u32(b, session);
    wire_u16(b, size16(cols));
    wire_u16(b, size16(rows));
    wire_u16(b, pixels16(cell_w));
    wire_u16(b, pixels16(cell_h));
}

void put_scroll(Wire_Buf& b, uint32_t session, uint8_t mode, int64_t lines) {
    wire_begin(b, Wire_Kind::Scroll);
    wire_u32(b, session);
    wire_u8(b, mode);
    // Counts outside 32 bits stop at the limits instead of wrapping to the other direction. The
    // cast to unsigned keeps the pattern, so -3 is sent as fd ff ff ff and wire_read_i32 gives -3
    // again.
    wire_u32(b, (uint32_t)(int32_t)std::clamp<int64_t>(lines, INT32_MIN, INT32_MAX));
}

void put_scrollback_limit(Wire_Buf& b, uint32_t session, int64_t lines, uint64_t bytes) {
    wire_begin(b, Wire_Kind::Scrollback_Limit);
    wire_u32(b, session);
    wire_u64(b, (uint64_t)lines);
    wire_u64(b, bytes);
}

// One layout serves several kinds, so the caller has to pass a kind whose payload is a session and
// one byte.
void put_session_flag(Wire_Buf& b, Wire_Kind kind, uint32_t session, uint8_t value) {
    wire_begin(b, kind);
    wire_u32(b, session);
    wire_u8(b, value);
}

void put_session_end(Wire_Buf& b, Wire_Kind kind, uint32_t session) {
    wire_begin(b, kind);
    wire_u32(b, session);
}

void put_frame_wanted(Wire_Buf& b, uint32_t session) {
    wire_begin(b, Wire_Kind::Want_Frame);
    wire_u32(b, session);
}

void put_select(Wire_Buf& b, uint32_t session, uint8_t action, uint64_t line, int32_t col,
                uint8_t mode) {
    wire_begin(b, Wire_Kind::Select);
    wire_u32(b, session);
    wire_u8(b, action);
    wire_u64(b, line);
    // Sent as a bit pattern, so a negative column survives when it is read with wire_read_i32.
    wire_u32(b, (uint32_t)col);
    wire_u8(b, mode);
}

void put_colors(Wire_Buf& b, uint32_t session, uint32_t fg, uint32_t bg, uint32_t cursor,
                const uint32_t palette[256]) {
    wire_begin(b, Wire_Kind::Colors);
    wire_u32(b, session);
    wire_u32(b, fg);
    wire_u32(b, bg);
    wire_u32(b, cursor);
    // All 256 entries are sent each time, changed or not, which makes the payload 1040 bytes: 4
    // for the session, 12 for the three colours and 1024 here.
    for (int i = 0; i < 256; i++) wire_u32(b, palette[i]);
}

void put_selection_ask(Wire_Buf& b, uint32_t request, uint32_t session) {
    wire_begin(b, Wire_Kind::Selection_Text);
    // The request number goes before the session, as in put_attach and put_tail_text_ask.
    wire_u32(b, request);
    wire_u32(b, session);
}

void put_tail_text_ask(Wire_Buf& b, uint32_t request, uint32_t session, uint32_t lines) {
    wire_begin(b, Wire_Kind::Tail_Text);
    wire_u32(b, request);
    wire_u32(b, session);
    wire_u32(b, lines);
}

void put_find(Wire_Buf& b, uint32_t session, uint8_t slot, int32_t generation, uint8_t options,
              std::string_view pattern) {
    wire_begin(b, Wire_Kind::Find);
    wire_u32(b, session);
    wire_u8(b, slot);
    wire_u32(b, (uint32_t)generation);
    wire_u8(b, options);
    // The pattern carries its own length, so it may hold any bytes, zeros included.
    wire_bytes(b, pattern);
}

void put_find_stop(Wire_Buf& b, uint32_t session, uint8_t slot) {
    wire_begin(b, Wire_Kind::Find_Stop);
    wire_u32(b, session);
    wire_u8(b, slot);
}

// Carries no session number, only the request number and the path.
void put_upgrade_request(Wire_Buf& b, uint32_t request, std::string_view path) {
    wire_begin(b, Wire_Kind::Upgrade);
    wire_u32(b, request);
    wire_bytes(b, path);
}

} // namespace term
