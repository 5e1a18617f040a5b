// The cloud transport: one TCP connection secured by the Noise IK handshake, and the frames on
// it. A frame is a 2-byte big-endian length N, then N bytes: the sealed plaintext (a type byte
// and the payload) under the sending cipher state, with its 16-byte tag. Handshake messages
// travel with the same length prefix, unsealed and without a type byte. Only the network thread
// that owns a connection touches it. Entry points: connect, send, send_chunk, send_all,
// read_frame_or_timeout, take, open_frame, conn_close.
// Covered by kivocloud/test/conn_test.cpp and kivocloud/test/noise_test.cpp.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "kivocloud/noise.h"

namespace kivocloud {

// The result of transport operations.
enum class Error : uint64_t {
    None = 0,
    Dial = 1,      // the address cannot be resolved, or the TCP connection fails
    Handshake = 2, // the Noise handshake failed
    Closed = 3,    // not connected, or the socket write failed
    Protocol = 4,  // sealing failed
    Too_Large = 5, // payload over the limit
    // The service took the connection but said nothing within the handshake's time-out: a
    // stalled service, not a wrong key.
    Silent = 6,
    Cancelled = 7, // the owner's cancel descriptor became readable while the call waited
};

enum class Cloud_Frame_Type : uint8_t {
    Message = 1,    // one JSON text
    Chunk = 2,      // 16-byte transfer id, 64-bit big-endian offset, file data
    Keepalive = 3,  // empty
    Reserved_4 = 4, // from the service: ignored, counts only as traffic
};

// The same 9 bytes on both ends of the handshake.
inline constexpr std::string_view cloud_prologue = "kivopdf/1";
static_assert(cloud_prologue.size() == 9);

inline constexpr size_t max_frame = 65535;
// Type byte and tag come on top, so the largest payload makes the largest frame.
inline constexpr size_t max_payload = max_frame - 1 - tag_len;
static_assert(max_payload == 65518);
inline constexpr size_t max_chunk_data = 60000;
inline constexpr size_t chunk_header = 16 + 8;
inline constexpr size_t read_block = 16384;
// The handshake's socket time-outs; the send time-out stays for the life of the connection.
inline constexpr int handshake_timeout_ms = 10000;

struct Cloud_Conn;
// Closes the socket, zeroes both cipher states and empties the receive buffer.
void conn_close(Cloud_Conn* c);

// Closed when it goes out of scope.
struct Cloud_Conn {
    int socket = -1;
    Cipher_State first;     // initiator to responder
    Cipher_State second;    // responder to initiator
    bool initiator = false; // seals with first and opens with second; the responder the reverse
    bool connected = false;
    std::string receive; // bytes read that do not yet make a whole frame
    // Length slot and sealed message of the frame being written: the largest frame needs no
    // allocation.
    uint8_t send_buffer[2 + max_frame];
    int receive_timeout_ms = 0;
    int send_timeout_ms = 0; // a write that finds no room this long fails; 0: no limit
    // Readable once the owner wants every wait of the connection to end (the client stopping):
    // the dial, the handshake's reply and a write waiting for room then end with Cancelled.
    // The owner's; -1 for none.
    int cancel_fd = -1;

    Cloud_Conn() = default;
    Cloud_Conn(const Cloud_Conn&) = delete;
    Cloud_Conn& operator=(const Cloud_Conn&) = delete;
    ~Cloud_Conn() { conn_close(this); }
};

// Dials "host:port" (a literal IPv4 or bracketed IPv6 address, or a name: its first IPv4 address,
// else its first IPv6 one) and runs the handshake as initiator with the device's static key,
// the service's static public key and the hello payload. Dial: the address does not split or
// resolve, or the TCP connection fails; Silent: the handshake's write or reply ran out of time;
// Handshake: any other failure after that (a reply that does not authenticate, a close);
// Cancelled: the connection's cancel descriptor became readable while it waited (a name's
// lookup is not waited on that way).
// `test_ephemeral` is null outside known-answer tests; `timeout_ms` shortens the handshake's
// time-outs for tests. On failure the socket is closed and no key is left behind.
Error connect(Cloud_Conn* c, std::string_view address, const uint8_t device_key[32],
              const uint8_t server_key[32], std::string_view hello,
              const uint8_t* test_ephemeral = nullptr, int timeout_ms = handshake_timeout_ms);

// Seals type and payload into one frame and writes it. Closed when not connected or the write
// fails (no room for the send time-out, or cancelled); Too_Large past max_payload (nothing is
// written); Protocol when sealing fails.
Error send(Cloud_Conn* c, uint8_t type, std::string_view payload);
// A Chunk frame: transfer id, offset, data (at most max_chunk_data bytes).
Error send_chunk(Cloud_Conn* c, const uint8_t transfer_id[16], int64_t offset,
                 std::string_view data);
// Writes every byte (writes of at most 2^31 - 1 bytes, no SIGPIPE); false on the first error.
bool send_all(int socket, const uint8_t* p, size_t n);

// One whole frame's N bytes out of the receive buffer, reading the socket in 16 KiB blocks
// while none is buffered. Returns whether the socket's receive time-out ran out (*ok false);
// *ok is false too, without a time-out, for a read error, the peer closing, or N = 0.
bool read_frame_or_timeout(Cloud_Conn* c, std::string* frame, bool* ok);
// Takes a buffered whole frame (N may be 0); false, with nothing changed, when none is.
bool take(Cloud_Conn* c, std::string* frame);
// Opens a sealed message with the receiving cipher state: false (the connection must end) when
// it is shorter than 16 bytes, does not authenticate, is empty, or has a type outside 1 to 4.
bool open_frame(Cloud_Conn* c, std::string_view sealed, uint8_t* type, std::string* payload);

bool set_receive_timeout(Cloud_Conn* c, int ms);

} // namespace kivocloud
