// The file-search service's client: frames (a u32 little-endian length, a type byte, the body)
// written with Proto_Writer and read with Proto_Reader, and one conversation over the service's
// Unix socket: greeting, one query with its answer frames, close. Every failure ends the
// conversation with no results. Entry points: client::connect_once, client::query,
// client::close. Covered by kivofind/client/test/client_test.cpp.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace proto {

// A frame under construction: four length bytes, the type byte, the body.
struct Proto_Writer {
    std::string buf;
};
void w_init(Proto_Writer& w, uint8_t type);
void w_u8(Proto_Writer& w, uint8_t v);
void w_u16(Proto_Writer& w, uint16_t v);
void w_u32(Proto_Writer& w, uint32_t v);
void w_bytes(Proto_Writer& w, std::string_view bytes);
// Fills in the length and hands the frame out (the writer is left empty).
std::string w_finish(Proto_Writer& w);

// Reads a body's fields in order; a read past the end clears ok and yields 0 or an empty view,
// and every later read does the same.
struct Proto_Reader {
    std::string_view body;
    size_t at = 0;
    bool ok = true;
    uint8_t r_u8();
    void r_skip_u8() { r_u8(); }
    uint16_t r_u16();
    uint32_t r_u32();
    uint64_t r_u64(); // two u32, the low half first
    std::string_view r_str8();
    std::string_view r_str16();
    bool at_end() const { return at == body.size(); }
};

} // namespace proto

namespace client {

inline constexpr std::string_view service_socket = "/run/kivofind/kivofind.sock";
inline constexpr uint32_t frame_max = 1048576;
inline constexpr size_t query_max = 4096;

enum Msg : uint8_t {
    Msg_Hello = 1,
    Msg_Query = 2,
    Msg_Welcome = 101,
    Msg_Results = 102,
    Msg_Done = 103,
    Msg_Error = 104,
    Msg_Extra = 109,
    Msg_Owners = 117,
};

struct Service_Client {
    int fd = -1;
    uint64_t welcome_value = 0; // kept from the Welcome frame for the caller
    uint32_t welcome_number = 0;
    uint8_t welcome_flag = 0;
    std::string buf; // the body of the last frame read
    std::unordered_map<uint64_t, std::string> owners;
};

// One attempt to connect and greet; false (the client closed, error holding the service's
// message when it sent one) on any failure.
bool connect_once(Service_Client& c, std::string& error,
                  std::string_view socket_path = service_socket);
// Reads one whole frame; on failure type is 0 and the body empty.
bool read_frame(Service_Client& c, uint8_t& type, std::string_view& body);
// Sends one query and collects the paths of its answer; false when it fails anywhere.
bool query(Service_Client& c, std::string_view text, std::vector<std::string>& paths);
// An owner-names body into the client's table; false unless it is used up exactly.
bool read_owners(Service_Client& c, proto::Proto_Reader& r);
void close(Service_Client& c);

} // namespace client
