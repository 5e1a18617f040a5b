// The terminal's control port as the program runs it: the socket's path, the client's one
// call, and the server of ctl/ started with the program's files (the keys "ai-keys" and the
// audit log "ai-audit.log" in the configuration folder, the send token in the data folder),
// its settings (AI control, AI reading history) and its texts. Requests that touch the
// program's state are served on the main thread (ctl/exec.h). Entry points: ctl_socket_path,
// port_call, ctl_start, ctl_tick, ctl_stop, version_text (the usage text and
// each word's help are the executor's: src/app/ctl/verbs.h).
// Covered by src/app/port/test/port_test.cpp.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ctl/client.h"
#include "ctl/keys.h"
#include "ctl/server.h"
#include "src/app/port/split_state.h"

namespace app {

using ctl::Port_Answer;
using ctl::port_call_at;
using Ctl_Request = ctl::Ctl_Request;

// "<socket folder>/<name>[-<hash of KIVOTERM_HOME>].sock"; the folder is made ready (0700).
std::string ctl_socket_path(std::string_view name);

// One request to the terminal at the path of the port named "ctl".
Port_Answer port_call(std::string_view first_line, const std::vector<std::string>& words,
                      int64_t timeout_ms = -1);

// A `find` request whose search runs in its split's session: what it gathered so far.
struct Port_Find {
    ctl::Ctl_Request* request = nullptr;
    int64_t split = 0;
    const void* session = nullptr; // the session it searches, to notice a split that went
    uint32_t generation = 0;
    bool json = false;
    int64_t started_ns = 0, first_report_ns = 0;
    int64_t first_line = 0, total = 0;
    bool more = false;
    std::string error;
    struct Match {
        int64_t line = 0, col = 0;
        std::string text;
    };
    std::vector<Match> matches;
};

// A `last` or `errors` request held until its split's last command can be reported.
struct Port_Report {
    ctl::Ctl_Request* request = nullptr;
    int64_t split = 0;
};

struct Ctl_Port {
    ctl::Event_Hub hub; // the program's event stream, served by `events` and `wait`
    ctl::Server server;
    ctl::Send_Token token;
    std::string data_dir, config_dir;
    std::vector<Port_Find> finds;     // main thread only
    std::vector<Port_Report> reports; // main thread only
    Ctl_Splits splits;                // main thread only
};

// What the port reads of the program: its folders and the two settings, which the main thread
// writes and the connection threads read at every request.
struct Ctl_Start {
    std::string config_dir, data_dir;
    const bool* ai_control = nullptr;
    const bool* hist_ai = nullptr;
    void (*wake)() = nullptr;
    // The `history` request, answered on its connection's thread with `history_user`; none:
    // not served.
    ctl::Answer (*history)(void* user, const ctl::Words& words) = nullptr;
    void* history_user = nullptr;
    // The program's table of words, as the port reads it.
    std::span<const ctl::Word_Row> words;
    // The answer to "help" and to a request without words (the executor's usage text).
    std::string usage_text;
};

// Listens on path; on failure prints "kivoterm: the control port is in use (another KivoTerm
// window has it)" and the path on standard error and returns false (the program goes on).
bool ctl_start(Ctl_Port& port, const std::string& path, const Ctl_Start& how);
// Serves every waiting request on the calling (main) thread.
void ctl_tick(Ctl_Port& port, ctl::Serve_Proc serve, void* user);
void ctl_stop(Ctl_Port& port);
// `history`, on its connection's thread: the command history searched for the key (the port's
// word table serves it with this).
ctl::Answer port_history(ctl::Port_Call& call);
// The installation's send token (made on first use).
std::string ctl_send_token(Ctl_Port& port);

// The version text the port answers: "KivoTerm 1.0.1 (<revision>, kivolib <revision>)"; in a
// test run KIVOTERM_VERSION_AS replaces it.
std::string version_text();

// At the end: requests still waiting for the person are answered.
void ctl_splits_end(Ctl_Port& port);

} // namespace app
