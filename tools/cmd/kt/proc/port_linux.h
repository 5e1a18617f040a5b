// The system's TCP and UDP sockets from /proc/net with the process holding each, for port.
// Entry points port_plat_sockets, read_net, net_addr_parse; covered by
// tools/cmd/test/port_locks_test.cpp.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kt {

struct Net_Socket {
    std::string_view protocol; // "tcp" or "udp"
    bool ipv6 = false;
    uint8_t local_addr[16] = {};
    uint8_t remote_addr[16] = {};
    uint16_t local_port = 0;
    uint16_t remote_port = 0;
    std::string_view state; // a constant name
    int32_t pid = 0;        // 0: no holder found
    uint64_t inode = 0;     // 0: no descriptor holds it (TIME_WAIT)
    bool listening = false;
};

// Appends one row per usable line of one table; an unreadable table adds nothing.
void read_net(std::vector<Net_Socket>& rows, std::string_view path, std::string_view protocol);
// The rows of one table's text (its heading line first).
void parse_net(std::vector<Net_Socket>& rows, std::string_view text, std::string_view protocol);
// One "ADDRESS:PORT" field as the kernel prints it.
bool net_addr_parse(std::string_view field, uint8_t addr[16], uint16_t* port, bool* ipv6);
// An address as text: dotted IPv4, "::ffff:a.b.c.d" for a mapped IPv4, else the short IPv6 form;
// and "addr:port" ("[addr]:port" for IPv6).
std::string ip_text(const uint8_t addr[16], bool ipv6);
std::string endpoint_text(const uint8_t addr[16], bool ipv6, int port);
// The four tables of "/proc/net" with their holders.
std::vector<Net_Socket> port_plat_sockets();
// As port_plat_sockets with the tables and processes under another root (a canned tree).
std::vector<Net_Socket> port_plat_sockets_at(std::string_view proc_root);

} // namespace kt
