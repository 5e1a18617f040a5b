// port: the TCP and UDP sockets using given ports, with the program holding each, its folder and
// start time, as a table or JSON; --kill offers to end those programs.
// Entry point port_main; rows in tools/cmd/test/port_locks_test.cpp.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "base/number.h"
#include "tools/cmd/kt/lib/opt.h"
#include "tools/cmd/kt/lib/out.h"
#include "tools/cmd/kt/lib/text_io.h"
#include "tools/cmd/kt/proc/port_linux.h"
#include "tools/cmd/kt/proc/procinfo.h"
#include "tools/cmd/kt/table.h"

namespace kt {

// Turns 16 address bytes in network order into text. IPv4 uses the first four bytes; IPv6 is
// printed as eight hexadecimal groups with one run of zeros shortened, or with a dotted tail when
// it carries a mapped IPv4 address.
std::string ip_text(const uint8_t a[16], bool ipv6) {
    char buf[64];
    if (!ipv6) {
        snprintf(buf, sizeof buf, "%d.%d.%d.%d", a[0], a[1], a[2], a[3]);
        return buf;
    }
    // A mapped address is ten zero bytes, two 0xFF bytes and then the IPv4 address, so the tail is
    // printed in decimal, as in ::ffff:127.0.0.1. The loop stops at the first nonzero byte.
    bool mapped = a[10] == 0xFF && a[11] == 0xFF;
    for (int i = 0; i < 10 && mapped; i++) mapped = a[i] == 0;
    if (mapped) {
        snprintf(buf, sizeof buf, "::ffff:%d.%d.%d.%d", a[12], a[13], a[14], a[15]);
        return buf;
    }
    unsigned g[8];
    for (int i = 0; i < 8; i++) g[i] = unsigned(a[2 * i]) << 8 | a[2 * i + 1];
    // The longest run of two or more zero groups (the first of equal ones) becomes "::".
    int best = -1, best_len = 1;
    for (int i = 0; i < 8;) {
        if (g[i] != 0) {
            i++;
            continue;
        }
        int j = i;
        while (j < 8 && g[j] == 0) j++;
        // Since best_len starts at 1, a lone zero group never qualifies and is printed as 0. The
        // strict comparison keeps the earlier of two equal runs.
        if (j - i > best_len) best = i, best_len = j - i;
        i = j;
    }
    std::string out;
    for (int i = 0; i < 8; i++) {
        // For fe80:0:0:0:0:0:0:1 the run is best = 1, best_len = 6: group 0 gives "fe80", "::"
        // follows, i moves to 6, and the loop's own step goes on to group 7, giving "fe80::1".
        // With no run, best stays -1 and never matches.
        if (i == best) {
            out += "::";
            i += best_len - 1;
            continue;
        }
        // After "::" the text already ends in a colon, so adding another would give three.
        if (!out.empty() && out.back() != ':') out += ':';
        snprintf(buf, sizeof buf, "%x", g[i]);
        out += buf;
    }
    return out;
}

std::string endpoint_text(const uint8_t a[16], bool ipv6, int port) {
    std::string ip = ip_text(a, ipv6);
    return ipv6 ? "[" + ip + "]:" + std::to_string(port) : ip + ":" + std::to_string(port);
}

namespace {

constexpr char port_help[] =
    "Usage: port [OPTION]... [PORT[-PORT]]...\n"
    "Show who listens on a port or is connected to it: the program, its PID, its folder\n"
    "and when it started. A socket matches when either of its ends uses the port.\n"
    "Without a PORT every socket is shown.\n"
    "\n"
    "  -t, --tcp          TCP sockets only\n"
    "  -u, --udp          UDP sockets only\n"
    "  -4                 IPv4 only\n"
    "  -6                 IPv6 only\n"
    "  -l, --listening    only the sockets that wait for others (TCP LISTEN, bound UDP)\n"
    "  -H, --no-header    no column heading\n"
    "      --json         one JSON array, an object per socket\n"
    "      --kill         end the processes found, after showing them and asking once\n"
    "  -y, --yes          with --kill: do not ask\n"
    "      --force        with --kill: end them without asking them to stop first\n"
    "      --help         show this help and exit\n"
    "      --version      show the version and exit\n"
    "\n"
    "The system's own processes are never ended. A process of another account is\n"
    "not shown by Linux unless port runs as root; its sockets are listed without\n"
    "a PID. Exit status: 0 when a socket matched, 1 when none did, 2 on an error.\n";

// These ids share one switch in port_main with Opt_Help and Opt_Version, so their values must stay
// distinct from those two.
enum Port_Opt : int {
    P_Tcp = 1,
    P_Udp,
    P_V4,
    P_V6,
    P_Listen,
    P_No_Header,
    P_Json,
    P_Kill,
    P_Yes,
    P_Force
};

// An option added here also needs its case in port_main and its line in port_help; nothing ties
// the three together.
constexpr Opt_Spec port_opts[] = {
    {'t', "tcp", Opt_Arg::None, P_Tcp},
    {'u', "udp", Opt_Arg::None, P_Udp},
    {'4', {}, Opt_Arg::None, P_V4},
    {'6', {}, Opt_Arg::None, P_V6},
    {'l', "listening", Opt_Arg::None, P_Listen},
    {'H', "no-header", Opt_Arg::None, P_No_Header},
    {0, "json", Opt_Arg::None, P_Json},
    {0, "kill", Opt_Arg::None, P_Kill},
    {'y', "yes", Opt_Arg::None, P_Yes},
    {0, "force", Opt_Arg::None, P_Force},
    {0, "help", Opt_Arg::None, Opt_Help},
    {0, "version", Opt_Arg::None, Opt_Version},
};

// Both ends are inclusive. The 64-bit fields let a number such as 70000 be read whole and then
// refused, where a 16-bit field would wrap it to a valid port.
struct Port_Range {
    int64_t low = 0, high = 0;
};

// A single port fills both ends, so "80" becomes 80 to 80, while "8000-8010" is split at its first
// dash. A reversed range such as "90-80" is refused. r may be partly written when the result is
// false.
bool parse_range(std::string_view operand, Port_Range& r) {
    size_t dash = operand.find('-');
    std::string_view lo = operand, hi = operand;
    // A dash in first place is not a separator; the text stays whole, and the check for low below
    // zero refuses a negative number.
    if (dash != std::string_view::npos && dash != 0) {
        lo = operand.substr(0, dash);
        hi = operand.substr(dash + 1);
    }
    return base::parse_int(lo, &r.low) && base::parse_int(hi, &r.high) && r.low >= 0 &&
           r.high <= 65535 && r.high >= r.low;
}

// An empty list matches nothing here, so the caller must test for "no ports given" before asking.
bool in_ranges(const std::vector<Port_Range>& ranges, int port) {
    for (const Port_Range& r : ranges)
        if (port >= r.low && port <= r.high) return true;
    return false;
}

// Rows equal in all four keys compare as neither less, and the stable sort then leaves them in the
// order the tables were read.
bool port_less(const Net_Socket& a, const Net_Socket& b) {
    if (a.local_port != b.local_port) return a.local_port < b.local_port;
    if (a.protocol != b.protocol) return a.protocol < b.protocol;
    if (a.state != b.state) return a.state < b.state;
    return a.remote_port < b.remote_port;
}

std::string proto_word(const Net_Socket& s) {
    return std::string(s.protocol) + (s.ipv6 ? "6" : "");
}

int port_main(Tool_Ctx& cx, std::span<const std::string_view> args) {
    Opt_Result parsed = opts_parse(cx, args, Opt_Set{port_opts, 0, false});
    if (!parsed.ok) return 2;
    bool tcp = false, udp = false, v4 = false, v6 = false, listen = false, no_header = false,
         json = false, kill = false, yes = false, force = false;
    // Options are handled in the order found, so --help or --version returns before the port
    // operands are checked.
    for (const Opt_Found& f : parsed.found) {
        switch (f.id) {
        case Opt_Help: print_help(cx, port_help); return 0;
        case Opt_Version: print_version(cx); return 0;
        case P_Tcp: tcp = true; break;
        case P_Udp: udp = true; break;
        case P_V4: v4 = true; break;
        case P_V6: v6 = true; break;
        case P_Listen: listen = true; break;
        case P_No_Header: no_header = true; break;
        case P_Json: json = true; break;
        case P_Kill: kill = true; break;
        case P_Yes: yes = true; break;
        case P_Force: force = true; break;
        }
    }
    std::vector<Port_Range> ranges;
    for (std::string_view operand : parsed.operands) {
        Port_Range r;
        if (!parse_range(operand, r)) {
            fail(cx, "invalid port: %s", quote(operand).data());
            return 2;
        }
        ranges.push_back(r);
    }

    std::vector<Net_Socket> rows;
    for (const Net_Socket& s : port_plat_sockets()) {
        bool is_tcp = s.protocol == "tcp";
        // Giving both -t and -u is the same as giving neither: a row is dropped only when the
        // other protocol alone was asked for.
        if (is_tcp ? (!tcp && udp) : (!udp && tcp)) continue;
        if ((v4 && s.ipv6) || (v6 && !s.ipv6)) continue;
        if (listen && !s.listening) continue;
        // A remote port of 0 means there is no peer. Without that test, a range starting at 0
        // would match each unconnected socket through its empty remote end.
        if (!ranges.empty() && !in_ranges(ranges, s.local_port) &&
            !(s.remote_port != 0 && in_ranges(ranges, s.remote_port)))
            continue;
        rows.push_back(s);
    }
    if (rows.size() >= 2) std::stable_sort(rows.begin(), rows.end(), port_less);

    // Collects each known PID once, in row order, so a program with many sockets is looked up once
    // and later offered for ending once.
    std::vector<int32_t> pids;
    for (const Net_Socket& s : rows)
        if (s.pid != 0 && std::find(pids.begin(), pids.end(), s.pid) == pids.end())
            pids.push_back(s.pid);
    Proc_Table procs = proc_infos(pids);

    std::string out;
    // JSON output stays valid when nothing matched: it prints "[]". The table prints nothing in
    // that case, not even its heading.
    if (json) {
        out += '[';
        for (size_t i = 0; i < rows.size(); i++) {
            const Net_Socket& s = rows[i];
            if (i) out += ',';
            out += '{';
            json_field_str(out, "protocol", proto_word(s), true);
            json_field_str(out, "local_address", ip_text(s.local_addr, s.ipv6), false);
            json_field_int(out, "local_port", s.local_port, false);
            json_field_str(out, "remote_address", ip_text(s.remote_addr, s.ipv6), false);
            json_field_int(out, "remote_port", s.remote_port, false);
            json_field_str(out, "state", s.state, false);
            json_field_bool(out, "listening", s.listening);
            out += ",\"process\":";
            if (s.pid == 0) out += "null";
            else {
                out += '{';
                proc_info_json(out, procs[s.pid]);
                out += '}';
            }
            out += '}';
        }
        out += "]\n";
    } else if (!rows.empty()) {
        std::vector<std::vector<std::string>> table;
        if (!no_header)
            table.push_back(
                {"PROTO", "LOCAL", "REMOTE", "STATE", "PID", "PROGRAM", "STARTED", "FOLDER"});
        for (const Net_Socket& s : rows) {
            std::vector<std::string> cells;
            cells.push_back(proto_word(s));
            cells.push_back(endpoint_text(s.local_addr, s.ipv6, s.local_port));
            // A listening TCP socket or an unconnected UDP one has no peer, so its empty address
            // is shown as "*:*".
            if (s.remote_port == 0 && (s.protocol == "udp" || s.listening)) cells.push_back("*:*");
            else cells.push_back(endpoint_text(s.remote_addr, s.ipv6, s.remote_port));
            cells.push_back(std::string(s.state));
            if (s.pid == 0) {
                // Four dashes stand for PID, PROGRAM, STARTED and FOLDER, keeping the row at the
                // eight cells of the heading.
                for (int k = 0; k < 4; k++) cells.push_back("-");
            } else {
                const Proc_Info& p = procs[s.pid];
                cells.push_back(std::to_string(s.pid));
                cells.push_back(p.program);
                cells.push_back(started_text(cx, p.started));
                cells.push_back(!p.folder.empty() ? p.folder : p.exe);
            }
            table.push_back(std::move(cells));
        }
        append_columns(out, table);
    }
    // The listing goes out before kill_offer runs, so the user sees which sockets are concerned
    // before being asked.
    out_bytes(cx, out);
    if (rows.empty()) return 1;
    if (!kill) return 0;
    std::vector<Proc_Info> list;
    // Sockets without a known PID never reach this list. From here on the exit status is the one
    // kill_offer returns.
    for (int32_t pid : pids) list.push_back(procs[pid]);
    return kill_offer(cx, list, yes, force);
}

} // namespace

// port_main has internal linkage, so other source files reach it through the entry returned here.
Tool_Cmd port_cmd() {
    return {"port", port_main, "show who listens on a port or is connected to it", false,
            port_help};
}

} // namespace kt
