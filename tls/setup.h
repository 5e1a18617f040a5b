// What a program needs around the handshakes to give its users TLS connections: pins read from
// their text form, CA files loaded once per path, the process's default trust (the file named
// by KM_CA_FILE, else the system roots), the registry of server identities made at run time,
// and the set-up of a client or server connection over a connected socket (handshake time-outs,
// server name, trust). Entry points pin_bytes, ca_load, default_roots, identity_add, identity_at,
// client_conn, serve_conn, fingerprint_text, pem_text. Covered by tls/test/setup_test.cpp.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "tls/identity.h"
#include "tls/tcp.h"
#include "tls/tls.h"

namespace tls {

// A certificate's SHA-256 as "AB:CD:..." (colons optional, any letter case) into 32 bytes;
// false unless exactly 64 hexadecimal digits remain after removing the colons.
bool pin_bytes(std::string_view text, uint8_t* out);
// Upper-case hexadecimal pairs joined by ":" (95 characters for 32 bytes).
std::string fingerprint_text(const uint8_t* hash);
// The certificate as PEM: Base64 in lines of 64 between the BEGIN and END lines.
std::string pem_text(std::string_view der);

// The roots of a CA file, read on the path's first use and kept for the life of the process
// (a file that gave nothing keeps giving nothing); empty when it has no parsable certificate.
std::span<const Cert* const> ca_load(const std::string& path);
// The default trust of clients, chosen on first use: the certificates of the file that
// KM_CA_FILE names when it is set and not empty (none when it gives none), else the system roots.
std::span<const Cert* const> default_roots();

// Server identities: appended, never removed. identity_add gives the new index; identity_at
// gives null for an index outside the registry.
int64_t identity_add(const Identity& id);
const Identity* identity_at(int64_t index);

struct Client_Options {
    std::string name;                   // empty: the caller's default name
    const uint8_t* pin = nullptr;       // 32 bytes; takes precedence over roots
    std::span<const Cert* const> roots; // empty and no pin: the default trust
};

// A connected socket becomes a TLS connection: the transport record is filled for the socket,
// which carries 10-second receive and send time-outs during the handshake and none after a
// successful one. The empty text and *out on success; else the failure reason, and the socket
// is left as it was (the caller closes it). *err, when asked, is the handshake's failure, and
// stays None when none ran (no such identity, no memory).
std::string client_conn(int fd, Tcp* transport, std::string_view default_name,
                        const Client_Options& opts, Conn** out, Error* err = nullptr);
std::string serve_conn(int fd, Tcp* transport, int64_t identity, Conn** out, Error* err = nullptr);

// The server side for an event loop: serve_begin sets the handshake up without reading (the
// transport's reads then never wait), serve_continue runs it as far as the client's bytes
// allow each time the socket has some (Again: wait for more; Done: *out is the connection,
// with the socket's time-outs cleared; Failed: the reason, and in *err the failure, Io for a
// client that went away), and serve_abandon gives up one that took too long. The socket stays
// the caller's throughout.
struct Pending_Serve {
    Conn* conn = nullptr;
    Server_Handshake* hs = nullptr;
};
std::string serve_begin(int fd, Tcp* transport, int64_t identity, Pending_Serve* out);
Step serve_continue(Pending_Serve* p, Tcp* transport, Conn** out, std::string* reason,
                    Error* err = nullptr);
void serve_abandon(Pending_Serve* p);

} // namespace tls
