// Reads /proc/net/{tcp,tcp6,udp,udp6} and maps each socket's inode to the first process (in the
// /proc listing) with a descriptor on it. Entry point port_plat_sockets; covered by
// tools/cmd/test/port_locks_test.cpp.
#include "tools/cmd/kt/proc/port_linux.h"

#include <string>
#include <unordered_map>

#include "base/text_rows.h"
#include "tools/cmd/kt/lib/fs.h"
#include "tools/cmd/kt/proc/procinfo.h"

namespace kt {

namespace {

// A socket table far past any real one is cut here rather than read without end.
constexpr size_t Net_Table_Limit = 16u << 20;

// The position is the kernel's state number, so the order must not change: state 0A is index 10,
// LISTEN. Index 0 only fills the gap, as numbering starts at 1.
constexpr std::string_view tcp_states_source[] = {
    "?",         "ESTABLISHED", "SYN_SENT",   "SYN_RECV", "FIN_WAIT1", "FIN_WAIT2",
    "TIME_WAIT", "CLOSE",       "CLOSE_WAIT", "LAST_ACK", "LISTEN",    "CLOSING",
};
constexpr auto tcp_states = base::text_rows<tcp_states_source, base::whole_row>();

// Returns -1 for a character that is no digit. The callers differ on it: a port is refused, while
// an address digit counts as 0.
int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

// The port's hexadecimal text: an optional "+", digits with "_" passed over, the whole text.
bool parse_hex_port(std::string_view t, uint16_t* port) {
    if (!t.empty() && t[0] == '+') t.remove_prefix(1);
    uint64_t v = 0;
    bool digit = false;
    for (char c : t) {
        if (c == '_') continue;
        int d = hex_digit(c);
        // A value above UINT64_MAX >> 4 would lose its top bits when multiplied by 16, so it is
        // refused first.
        if (d < 0 || v > (UINT64_MAX >> 4)) return false;
        v = v * 16 + uint64_t(d);
        digit = true;
    }
    // Empty text, or text of only "+" or "_", has no digit and is no port.
    if (!digit) return false;
    *port = uint16_t(v & 0xFFFF);
    return true;
}

// Leading decimal digits; a stray byte ends the number.
uint64_t leading_decimal(std::string_view t) {
    // Text without a leading digit gives 0, which port_plat_sockets_at takes as a socket without
    // an owner to look up.
    uint64_t v = 0;
    for (char c : t) {
        if (c < '0' || c > '9') break;
        v = v * 10 + uint64_t(c - '0');
    }
    return v;
}

} // namespace

// Splits "0100007F:1F90" into the bytes 127, 0, 0, 1 and port 8080. The length of the address part
// decides the family: 8 digits for IPv4, 32 for IPv6. On false the port is 0, but addr and ipv6
// may already have been set.
bool net_addr_parse(std::string_view field, uint8_t addr[16], uint16_t* port, bool* ipv6) {
    *port = 0;
    size_t colon = field.find(':');
    if (colon == std::string_view::npos) return false;
    std::string_view hex = field.substr(0, colon);
    if (hex.size() != 8 && hex.size() != 32) return false;
    *ipv6 = hex.size() == 32;
    // IPv4 fills just the first four bytes, so the other twelve are cleared here.
    for (int i = 0; i < 16; i++) addr[i] = 0;
    // Each group of 8 digits is one 32-bit word printed in the machine's (little-endian) order.
    for (size_t g = 0; g < hex.size() / 8; g++) {
        for (size_t b = 0; b < 4; b++) {
            // Reads the digit pairs of a word from last to first: in "0100007F", b = 0 takes
            // offset 6 ("7F") and b = 3 takes offset 0 ("01").
            size_t at = g * 8 + (3 - b) * 2;
            int hi = hex_digit(hex[at]), lo = hex_digit(hex[at + 1]);
            addr[g * 4 + b] = uint8_t((hi < 0 ? 0 : hi) * 16 + (lo < 0 ? 0 : lo));
        }
    }
    if (!parse_hex_port(field.substr(colon + 1), port)) {
        *port = 0;
        return false;
    }
    return true;
}

// Appends to rows, so several tables can be gathered in one list. The first line is dropped as the
// heading, and a line that does not parse is skipped without ending the read.
void parse_net(std::vector<Net_Socket>& rows, std::string_view text, std::string_view protocol) {
    bool heading = true;
    std::string_view fields[12];
    while (!text.empty()) {
        size_t nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
        if (heading) {
            heading = false;
            continue;
        }
        size_t n = 0;
        for (size_t i = 0; i < line.size() && n < 12;) {
            while (i < line.size() && is_blank(line[i])) i++;
            size_t start = i;
            while (i < line.size() && !is_blank(line[i])) i++;
            if (i > start) fields[n++] = line.substr(start, i - start);
        }
        // Index 9, the inode, is the highest one used. The array is kept between lines, so a
        // shorter line would otherwise be read with fields left from an earlier one.
        if (n < 10) continue;
        Net_Socket s;
        s.protocol = protocol == "tcp" ? "tcp" : "udp";
        bool remote_v6 = false;
        if (!net_addr_parse(fields[1], s.local_addr, &s.local_port, &s.ipv6)) continue;
        if (!net_addr_parse(fields[2], s.remote_addr, &s.remote_port, &remote_v6)) continue;
        s.inode = leading_decimal(fields[9]);
        std::string_view st = fields[3];
        if (s.protocol == "tcp") {
            s.state = "?";
            if (st.size() == 2 && hex_digit(st[0]) >= 0 && hex_digit(st[1]) >= 0) {
                int v = hex_digit(st[0]) * 16 + hex_digit(st[1]);
                // The kernel prints upper-case digits; only those name a state.
                bool upper = st.find_first_of("abcdef") == std::string_view::npos;
                // The range check keeps the index inside the table; other numbers leave the state
                // as "?".
                if (upper && v >= 1 && v <= 11) s.state = tcp_states[v];
                s.listening = st == "0A";
            }
        } else {
            // UDP has no listening state of its own: 01 means the socket is connected to a peer,
            // and any other value counts as waiting for others.
            s.state = st == "01" ? "ESTABLISHED" : "-";
            s.listening = st != "01";
        }
        rows.push_back(s);
    }
}

void read_net(std::vector<Net_Socket>& rows, std::string_view path, std::string_view protocol) {
    parse_net(rows, proc_read_text(path, Net_Table_Limit), protocol);
}

// Reads the four tables first, then walks the descriptors of each process to learn who holds which
// inode, and joins the two by inode at the end.
std::vector<Net_Socket> port_plat_sockets_at(std::string_view proc_root) {
    std::string root(proc_root);
    std::vector<Net_Socket> rows;
    read_net(rows, root + "/net/tcp", "tcp");
    read_net(rows, root + "/net/tcp6", "tcp");
    read_net(rows, root + "/net/udp", "udp");
    read_net(rows, root + "/net/udp6", "udp");

    std::unordered_map<uint64_t, int32_t> owner;
    owner.reserve(256);
    for (int32_t pid : proc_pids_at(proc_root)) {
        std::string fd_dir = root + "/" + std::to_string(pid) + "/fd";
        for (const std::string& name : proc_list_dir(fd_dir)) {
            std::string target = proc_readlink(fd_dir + "/" + name);
            if (target.size() < 8 || !target.starts_with("socket:[") || !target.ends_with("]"))
                continue;
            // The prefix is 8 characters and the closing bracket 1, so "socket:[12345]" of 14
            // characters leaves 5 digits. The prefix and suffix checks guarantee at least 9
            // characters, so the subtraction cannot wrap.
            std::string_view digits = std::string_view(target).substr(8, target.size() - 9);
            uint64_t v = 0;
            bool ok = false;
            for (char c : digits) {
                if (c == '_') continue;
                // The bound leaves room for the multiplication by 10 and a final digit of 9.
                if (c < '0' || c > '9' || v > (UINT64_MAX - 9) / 10) {
                    ok = false;
                    break;
                }
                v = v * 10 + uint64_t(c - '0');
                ok = true;
            }
            if (ok) owner.emplace(v, pid); // the first holder keeps a shared socket
        }
    }
    for (Net_Socket& s : rows) {
        // Inode 0 marks a row with no socket file behind it, as in TIME_WAIT, so no process can be
        // found for it.
        if (s.inode == 0) continue;
        auto it = owner.find(s.inode);
        if (it != owner.end()) s.pid = it->second;
    }
    return rows;
}

std::vector<Net_Socket> port_plat_sockets() { return port_plat_sockets_at("/proc"); }

} // namespace kt
