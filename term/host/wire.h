// The session host's wire: where its socket lives, length-prefixed messages with a kind byte,
// little-endian integers and byte strings, the buffer messages are built in, the reader that
// takes a received payload apart without copying, and the window's writers, one per request.
// Entry points: host_endpoint, wire_begin, wire_finish, wire_read_*, put_*.
// Covered by term/host/test/wire_test.cpp.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/mem.h"
#include "base/reader.h"
#include "term/terminal.h"

namespace term {

inline constexpr uint32_t wire_version = 12;
// LENGTH counts the kind byte and the payload: 1 to 64 MiB.
inline constexpr uint32_t wire_length_max = 67108864;
inline constexpr uint32_t wire_list_max = 4096; // arguments and environment entries of Create

enum class Wire_Kind : uint8_t {
    Hello = 1,
    Create = 2,
    Attach = 3,
    List = 4,
    Input = 5,
    Resize = 6,
    Scroll = 7,
    Select = 8,
    Want_Frame = 9,
    Colors = 10,
    Scrollback_Limit = 11,
    Selection_Text = 12,
    Keep = 13,
    Close = 14,
    Let_Go = 15,
    Tail_Text = 16,
    Switch = 17,
    Find = 18,
    Find_Stop = 19,
    Upgrade = 20,
    Hello_Answer = 64,
    Session_Answer = 65,
    List_Answer = 66,
    Frame = 67,
    Text_Answer = 68,
    Ended = 69,
    Marks = 70,
    Find_Results = 71,
    Picture_Data = 72,
    Picture_Placements = 73,
    Blocks = 74,
    Upgrade_Answer = 75,
    Host_Program = 76,
};

// Feature bits of Hello.
enum Wire_Feature : uint8_t {
    Feature_Marks = 1,
    Feature_Pictures = 2,
    Feature_Blocks = 4,
    Feature_Host_Program = 8,
};

// One message being built; reused message after message by its owner.
struct Wire_Buf {
    base::Array<uint8_t> data;
    bool failed = false; // memory ran out while appending: the message must not be sent
};

void wire_begin(Wire_Buf& b, Wire_Kind kind);
void wire_u8(Wire_Buf& b, uint8_t v);
void wire_u16(Wire_Buf& b, uint16_t v);
void wire_u32(Wire_Buf& b, uint32_t v);
void wire_u64(Wire_Buf& b, uint64_t v);
void wire_raw(Wire_Buf& b, const void* p, size_t n);
void wire_bytes(Wire_Buf& b, std::string_view bytes);
// Writes LENGTH into the placeholder and gives the whole message.
std::span<const uint8_t> wire_finish(Wire_Buf& b);
void wire_buf_free(Wire_Buf& b);

// A view of one received payload, read through the bounded byte reader: a read that does not
// fit gives 0 (or an empty string) and every later read fails too; byte strings point into it.
using Wire_Reader = base::Byte_Reader;
inline Wire_Reader wire_reader(const uint8_t* p, size_t n) { return base::byte_reader({p, n}); }
// Every read so far fitted.
inline bool wire_ok(const Wire_Reader& r) { return !r.failed; }

uint8_t wire_read_u8(Wire_Reader& r);
uint16_t wire_read_u16(Wire_Reader& r);
uint32_t wire_read_u32(Wire_Reader& r);
int32_t wire_read_i32(Wire_Reader& r);
uint64_t wire_read_u64(Wire_Reader& r);
std::string_view wire_read_bytes(Wire_Reader& r);
// n raw bytes, or null (ok cleared) when they are not all there.
const uint8_t* wire_read_raw(Wire_Reader& r, size_t n);

// The host's socket: the override when given, else "<per-user folder>/host-w9.sock".
std::string host_endpoint(const std::string& override_path = {});

// ---- the window's writers: each begins one whole message in b ----
struct Create_Request {
    int64_t cols = 80, rows = 24;
    int64_t cell_w = 0, cell_h = 0; // pixels; 0: not known yet
    bool colors_given = false;      // the window's default colours, as Session_Config holds them
    uint32_t colors[palette_size] = {};
    int64_t scrollback_lines = 0;
    int64_t scrollback_bytes = 0;
    bool keep = false;
    std::string program;
    std::vector<std::string> args;
    std::string dir;
    std::vector<std::string> env;
    uint8_t console = 0;
};
void put_hello(Wire_Buf& b, uint32_t version, uint32_t pid, uint8_t features);
void put_create(Wire_Buf& b, uint32_t request, const Create_Request& c);
void put_attach(Wire_Buf& b, uint32_t request, uint32_t session, int64_t cols, int64_t rows);
void put_input(Wire_Buf& b, uint32_t session, bool typed, int64_t time_ns, std::string_view bytes);
// Sizes are clamped to 1..65535 and cell pixel sizes to 0..65535.
void put_resize(Wire_Buf& b, uint32_t session, int64_t cols, int64_t rows, int64_t cell_w,
                int64_t cell_h);
void put_scroll(Wire_Buf& b, uint32_t session, uint8_t mode, int64_t lines);
void put_scrollback_limit(Wire_Buf& b, uint32_t session, int64_t lines, uint64_t bytes);
void put_session_flag(Wire_Buf& b, Wire_Kind kind, uint32_t session, uint8_t value); // Keep, Switch
void put_session_end(Wire_Buf& b, Wire_Kind kind, uint32_t session); // Close, Let_Go
void put_frame_wanted(Wire_Buf& b, uint32_t session);
void put_select(Wire_Buf& b, uint32_t session, uint8_t action, uint64_t line, int32_t col,
                uint8_t mode);
void put_colors(Wire_Buf& b, uint32_t session, uint32_t fg, uint32_t bg, uint32_t cursor,
                const uint32_t palette[256]);
void put_selection_ask(Wire_Buf& b, uint32_t request, uint32_t session);
void put_tail_text_ask(Wire_Buf& b, uint32_t request, uint32_t session, uint32_t lines);
void put_find(Wire_Buf& b, uint32_t session, uint8_t slot, int32_t generation, uint8_t options,
              std::string_view pattern);
void put_find_stop(Wire_Buf& b, uint32_t session, uint8_t slot);
void put_upgrade_request(Wire_Buf& b, uint32_t request, std::string_view path);

} // namespace term
