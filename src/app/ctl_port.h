// The terminal's control port as far as start-up needs it: the socket's path, the client's one
// call (a length-prefixed request, one answer), and a listener that takes the requests this
// build serves (the version, and consent questions handed to the person's card) and refuses
// every other request plainly until the full control server exists. Requests that touch the
// program's state are served on the main thread. Entry points: ctl_socket_path, port_call,
// quote_all, split_words, ctl_start, ctl_tick, ctl_stop. Covered by
// src/app/test/ctl_port_test.cpp.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "localchan/localchan.h"

namespace app {

// A request frame longer than this is refused by closing the connection.
inline constexpr uint32_t ctl_frame_max = 4u << 20;
// How long a connection waits for the main thread before answering that it did not.
inline constexpr int64_t ctl_main_wait_ms = 5000;

// "<socket folder>/<name>[-<hash of KIVOTERM_HOME>].sock"; the folder is made ready (0700).
std::string ctl_socket_path(std::string_view name);

// Words as the port's words line carries them: a word without blanks, tabs, quotes or line
// breaks as it stands, any other (and the empty word) in double quotes with backslashes and
// quotes escaped.
std::vector<std::string> quote_all(const std::vector<std::string>& words);
// The words line split back into words (the inverse of quote_all joined with blanks).
std::vector<std::string> split_words(std::string_view line);

struct Port_Answer {
    bool connected = false; // false: no terminal answered at the path
    bool ok = false;
    std::string text; // the success text (trailing line feeds removed) or the failure message
};
// One request to the terminal listening at path: the first line, the quoted words, one answer.
Port_Answer port_call_at(const std::string& path, std::string_view first_line,
                         const std::vector<std::string>& words);
// The same at the path of the port named "ctl".
Port_Answer port_call(std::string_view first_line, const std::vector<std::string>& words);

// One request waiting for the main thread.
struct Ctl_Request {
    std::string caller; // "ask:" and the asker's own description
    std::vector<std::string> words;
    std::mutex lock;
    std::condition_variable done_cv;
    bool done = false;
    bool ok = false;
    std::string answer;
};

// Serves one request on the main thread: fills answer and ok.
using Ctl_Service = void (*)(void* user, Ctl_Request& r);

struct Ctl_Port {
    localchan::Listener listener;
    localchan::Accept_Loop loop;
    std::thread accept_thread;
    std::atomic<bool> started{false};
    void (*wake)() = nullptr; // wakes the main loop when a request waits
    std::mutex queue_lock;
    std::deque<std::shared_ptr<Ctl_Request>> queue;
};

// Listens on path; on failure prints "kivoterm: the control port is in use (another KivoTerm
// window has it)" and the path on standard error and returns false (the program goes on).
bool ctl_start(Ctl_Port& port, const std::string& path, void (*wake)());
// Serves every waiting request on the calling (main) thread.
void ctl_tick(Ctl_Port& port, Ctl_Service service, void* user);
// Stops listening, joins the accept thread and waits (at most a few seconds) for the
// connection threads; requests still waiting are answered as refused.
void ctl_stop(Ctl_Port& port);

// The version text the port answers: "KivoTerm 1.0.1 (<revision>, kivolib <revision>)".
std::string version_text();

} // namespace app
