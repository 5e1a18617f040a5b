// The control port's path, its client call and the listener of this build: frames are a
// 32-bit little-endian length and that many bytes; a request is the first line (who asks), a
// line feed and the words; the answer is "error: " and a message, or the success text.
// Covered by src/app/test/ctl_port_test.cpp.
#include "src/app/ctl_port.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <pthread.h>

#include "base/bytes.h"
#include "base/text.h"
#include "src/app/build_info.h"

namespace app {

namespace {

// FNV-1a over the home folder's name, folded to 32 bits: terminals with different homes have
// different ports, and a client with the same home finds its terminal's.
uint32_t home_hash(std::string_view home) {
    uint64_t h = 0xcbf29ce484222325ull;
    for (unsigned char c : home) {
        h ^= c;
        h *= 0x100000001b3ull;
    }
    return (uint32_t)((h >> 32) ^ h);
}

bool needs_quotes(std::string_view w) {
    if (w.empty()) return true;
    for (char c : w)
        if (c == ' ' || c == '\t' || c == '"' || c == '\r' || c == '\n' || c == '\v' || c == '\f')
            return true;
    return false;
}

bool send_frame(localchan::Conn& c, std::string_view body) {
    uint8_t len[4];
    base::store_le32(len, (uint32_t)body.size());
    if (!localchan::send(c, len, 4)) return false;
    return body.empty() || localchan::send(c, body);
}

// Reads one frame; false on a closed or cut-short connection or a frame past the limit.
bool read_frame(localchan::Conn& c, std::string* out, int64_t timeout_ms) {
    uint8_t len[4];
    if (!localchan::recv_exact(c, len, 4, timeout_ms)) return false;
    uint32_t n = base::load_le32(len);
    if (n > ctl_frame_max) return false;
    out->resize(n);
    return n == 0 || localchan::recv_exact(c, out->data(), n, timeout_ms);
}

std::string_view trim(std::string_view t) {
    while (!t.empty() && (t.front() == ' ' || t.front() == '\t' || t.front() == '\r'))
        t.remove_prefix(1);
    while (!t.empty() && (t.back() == ' ' || t.back() == '\t' || t.back() == '\r'))
        t.remove_suffix(1);
    return t;
}

constexpr char not_yet[] =
    "error: this KivoTerm's control port does not serve that request yet; it answers version "
    "and consent questions";

} // namespace

std::string ctl_socket_path(std::string_view name) {
    std::string dir = localchan::user_dir(localchan::word_terminal);
    (void)localchan::dir_ready(dir);
    std::string suffix;
    const char* home = std::getenv("KIVOTERM_HOME");
    if (home && *home) suffix = base::str_printf("-%08x", home_hash(home));
    return dir + "/" + std::string(name) + suffix + ".sock";
}

std::vector<std::string> quote_all(const std::vector<std::string>& words) {
    std::vector<std::string> out;
    for (const std::string& w : words) {
        if (!needs_quotes(w)) {
            out.push_back(w);
            continue;
        }
        std::string q = "\"";
        for (char c : w) {
            if (c == '\\' || c == '"') q += '\\';
            q += c;
        }
        q += '"';
        out.push_back(std::move(q));
    }
    return out;
}

std::vector<std::string> split_words(std::string_view line) {
    std::vector<std::string> out;
    size_t i = 0;
    while (i < line.size()) {
        char c = line[i];
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f') {
            ++i;
            continue;
        }
        std::string w;
        if (c == '"') {
            for (++i; i < line.size() && line[i] != '"'; ++i) {
                if (line[i] == '\\' && i + 1 < line.size()) ++i;
                w += line[i];
            }
            ++i; // the closing quote
        } else {
            while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\n')
                w += line[i++];
        }
        out.push_back(std::move(w));
    }
    return out;
}

Port_Answer port_call_at(const std::string& path, std::string_view first_line,
                         const std::vector<std::string>& words) {
    Port_Answer a;
    localchan::Conn* c = localchan::connect(path);
    if (!c) return a;
    a.connected = true;
    std::string body(first_line);
    body += '\n';
    std::vector<std::string> quoted = quote_all(words);
    for (size_t i = 0; i < quoted.size(); ++i) {
        if (i) body += ' ';
        body += quoted[i];
    }
    std::string answer;
    if (!send_frame(*c, body)) {
        a.text = "the control port closed";
    } else {
        uint8_t len[4];
        if (!localchan::recv_exact(*c, len, 4)) {
            a.text = "the control port closed";
        } else {
            answer.resize(base::load_le32(len));
            if (!answer.empty() && !localchan::recv_exact(*c, answer.data(), answer.size())) {
                a.text = "the answer was cut short";
            } else if (answer.size() >= 7 && answer.compare(0, 7, "error: ") == 0) {
                a.text = answer.substr(7);
            } else {
                a.ok = true;
                a.text = answer.size() >= 4 && answer.compare(0, 4, "ok: ") == 0 ? answer.substr(4)
                                                                                 : answer;
                while (!a.text.empty() && a.text.back() == '\n') a.text.pop_back();
            }
        }
    }
    localchan::free(c);
    return a;
}

Port_Answer port_call(std::string_view first_line, const std::vector<std::string>& words) {
    return port_call_at(ctl_socket_path("ctl"), first_line, words);
}

std::string version_text() {
    return base::str_printf("KivoTerm %s (%s, kivolib %s)", build_version, build_revision,
                            build_lib_revision);
}

// ---- the listener ----

namespace {

// Answers a request that needs the main thread once it has been served, or after the limit.
std::string ask_main(Ctl_Port& port, std::string caller, std::vector<std::string> words) {
    auto r = std::make_shared<Ctl_Request>();
    r->caller = std::move(caller);
    r->words = std::move(words);
    {
        std::lock_guard<std::mutex> held(port.queue_lock);
        port.queue.push_back(r);
    }
    if (port.wake) port.wake();
    std::unique_lock<std::mutex> held(r->lock);
    if (!r->done_cv.wait_for(held, std::chrono::milliseconds(ctl_main_wait_ms),
                             [&] { return r->done; }))
        return "error: the window did not answer in time";
    return r->ok ? r->answer : "error: " + r->answer;
}

void serve(void* user, localchan::Conn* c) {
    Ctl_Port& port = *static_cast<Ctl_Port*>(user);
    std::string body;
    if (read_frame(*c, &body, ctl_main_wait_ms)) {
        std::string answer;
        size_t nl = body.find('\n');
        if (nl == std::string::npos) {
            answer = "error: start with the line \"key <your key>\"";
        } else {
            std::string_view first(body.data(), nl);
            std::string_view rest(body.data() + nl + 1, body.size() - nl - 1);
            rest = rest.substr(0, rest.find('\0'));
            std::vector<std::string> words = split_words(rest);
            bool asks = first.starts_with("ask ") || first.starts_with("token ");
            if (asks && words.size() == 1 && words[0] == "version") {
                answer = version_text();
            } else if (first.starts_with("ask ") && !words.empty() && words[0] == "consent") {
                answer =
                    ask_main(port, "ask:" + std::string(trim(first.substr(4))), std::move(words));
            } else {
                answer = not_yet;
            }
        }
        (void)send_frame(*c, answer);
    }
    localchan::free(c);
}

} // namespace

bool ctl_start(Ctl_Port& port, const std::string& path, void (*wake)()) {
    if (port.started.load()) return true;
    if (!localchan::listen(port.listener, path)) {
        std::fprintf(stderr,
                     "kivoterm: the control port is in use (another KivoTerm window has it) %s\n",
                     path.c_str());
        return false;
    }
    port.wake = wake;
    port.loop.listener = &port.listener;
    port.loop.handler = serve;
    port.loop.user = &port;
    port.accept_thread = std::thread([&port] {
        pthread_setname_np(pthread_self(), "ctl accept"); // the loop sets its own signal stack
        localchan::accept_main(port.loop);
    });
    port.started.store(true);
    return true;
}

void ctl_tick(Ctl_Port& port, Ctl_Service service, void* user) {
    for (;;) {
        std::shared_ptr<Ctl_Request> r;
        {
            std::lock_guard<std::mutex> held(port.queue_lock);
            if (port.queue.empty()) return;
            r = port.queue.front();
            port.queue.pop_front();
        }
        std::lock_guard<std::mutex> held(r->lock);
        service(user, *r);
        r->done = true;
        r->done_cv.notify_all();
    }
}

void ctl_stop(Ctl_Port& port) {
    if (!port.started.exchange(false)) return;
    localchan::listen_stop(port.listener);
    if (port.accept_thread.joinable()) port.accept_thread.join();
    // Connection threads still waiting for the main thread get their answer now.
    {
        std::lock_guard<std::mutex> held(port.queue_lock);
        for (auto& r : port.queue) {
            std::lock_guard<std::mutex> rheld(r->lock);
            r->answer = "KivoTerm is closing";
            r->done = true;
            r->done_cv.notify_all();
        }
        port.queue.clear();
    }
    for (int i = 0; i < 300 && port.loop.running.load() > 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    localchan::listen_free(port.listener);
}

} // namespace app
