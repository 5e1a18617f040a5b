// The control port's server. Covered by ctl/test/server_test.cpp.
#include "ctl/server.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <ctime>

#include "base/bytes.h"
#include "base/clock.h"
#include "base/file.h"
#include "base/text.h"
#include "ctl/audit.h"
#include "ctl/scope.h"

namespace ctl {

namespace {

// A request file read for `paste --file` and `feed --file` is held whole in memory.
constexpr size_t request_file_max = 16u << 20;
// How long server_stop gives connection threads to end.
constexpr int stop_wait_steps = 300;
constexpr int64_t stop_wait_step_ms = 10;
// Event streams wake this often to show they live and to notice a gone client.
constexpr int64_t stream_tick_ms = 1000;

constexpr char start_with_key[] = "error: start with the line \"key <your key>\"";
constexpr char open_refused[] =
    "error: without a key, a program may only open a tab or a window (kivoterm --tab, kivoterm "
    "started beside a running one) or ask for an action of the icon's menu (kivoterm --action)";
constexpr char keyless_refused[] =
    "error: without a key, only send, send-tail, find-bar, tab, command, arrange, play and media "
    "are allowed (kivoterm send --help, kivoterm find --help, kivoterm tab --help, kivoterm "
    "command --help, kivoterm arrange --help)";
constexpr char wrong_send_token[] = "error: that send token is not this KivoTerm's";
constexpr char wrong_split_token[] = "error: that token is not this split's";
constexpr char history_off[] = "AI cannot read this split's commands yet. Turn on Preferences > "
                               "History > AI splits may read history.";
constexpr char ai_control_off[] = "error: AI control is off. Turn it on in the menu, in "
                                  "Preferences > AI, or with kivoterm ctl on in a terminal.";
constexpr char unknown_key[] = "error: that key is not known (kivoterm ctl key-list shows the "
                               "keys; a person makes one with key-create)";
constexpr char not_in_time[] = "the window did not answer in time";

bool any_of(std::string_view w, std::initializer_list<std::string_view> list) {
    return std::find(list.begin(), list.end(), w) != list.end();
}

// What one connection ends with: an answer frame (or none), and the audit line when the
// request reached a command.
struct Outcome {
    bool reply = true;
    std::string text; // framed already
    bool audit = false;
    std::string caller, request;
    bool ok = false;
};

Outcome reply(std::string text) {
    Outcome o;
    o.text = std::move(text);
    return o;
}

// The row of the request's first word; false (with a row of defaults) for a word the port
// does not know.
bool rule_of(Server& s, const Words& words, Word_Rule* out) {
    *out = Word_Rule{};
    return !words.empty() && s.hooks.word && s.hooks.word(s.hooks.user, words[0], out);
}

// A command's answer, with its audit line.
Outcome reached(Server& s, const Answer& a, std::string caller, const Words& words) {
    Word_Rule rule;
    (void)rule_of(s, words, &rule);
    Outcome o;
    o.text = answer_text(a.text, a.ok);
    o.audit = true;
    o.caller = std::move(caller);
    o.request = audit_line(rule.port.audit, words);
    o.ok = a.ok;
    return o;
}

Ctl_Request* request_new(std::string caller, uint8_t scopes, Words words) {
    auto* r = new Ctl_Request;
    r->caller = std::move(caller);
    r->scopes = scopes;
    r->words = std::move(words);
    return r;
}

bool token_is_send_token(Server& s, std::string_view presented) {
    std::string token = s.hooks.send_token ? s.hooks.send_token(s.hooks.user) : std::string();
    return !token.empty() && same_bytes(presented, token);
}

// The text a request carries, as its row says: read here, on the connection's thread. False,
// with the failure, when it cannot be had.
bool payload_read(Server& s, const Word_Rule& rule, const Words& words, const std::string* given,
                  std::string* out, Answer* refused) {
    const std::string& first = words[0];
    switch (rule.port.payload) {
    case Payload::None: return true;
    case Payload::Send:
        if (given) {
            *out = *given;
        } else if (s.hooks.send_text_of && !s.hooks.send_text_of(s.hooks.user, words, out)) {
            *refused = failed(*out);
            return false;
        }
        return true;
    case Payload::File:
    case Payload::File_Or_Text: {
        auto file = arg_value(words, "--file");
        auto text = arg_value(words, "--text");
        if (file) {
            auto bytes = base::read_file(*file, request_file_max);
            if (!bytes) {
                *refused = failed("could not read " + *file);
                return false;
            }
            *out = std::move(*bytes);
        } else if (rule.port.payload == Payload::File_Or_Text && text) {
            *out = unescape(*text);
        } else if (rule.port.payload == Payload::File_Or_Text) {
            *refused = failed(first + " needs --file PATH or --text TEXT");
            return false;
        }
        return true;
    }
    }
    return true;
}

// A key request past the key check: its word's row gives the scope, the thread that serves
// it and the text it carries.
Answer key_call(Server& s, Port_Call& call, const std::string* payload) {
    const Words& words = call.words;
    const std::string& first = words[0];
    Word_Rule rule;
    Command_Scope cs = rule_of(s, words, &rule) ? rule.scope.of(words) : Command_Scope{};
    if (cs.need == Scope_Need::Unknown)
        return {"no command " + quoted(first) + " (kivoterm ctl help lists them)", false};
    if (cs.need == Scope_Need::Needs && !(call.key.scopes & scope_bit(cs.scope)))
        return {"this key has no " + quoted(scope_name(cs.scope)) + " scope", false};
    if (rule.port.on_port) return rule.port.on_port(call);
    Ctl_Request* r = request_new(call.key.name, call.key.scopes, words);
    Answer refused;
    if (!payload_read(s, rule, words, payload, &r->payload, &refused)) {
        delete r;
        return refused;
    }
    return on_window(s, r, rule.port.long_wait ? wait_find_ms : wait_ordinary_ms);
}

// Streams events to the connection until the client goes or the port stops.
void events_stream(Server& s, localchan::Conn& c, const Ctl_Key& key, const Words& words) {
    if (!(key.scopes & scope_bit(Scope::Read))) {
        (void)write_frame(c, "error: events needs a key with the read scope");
        return;
    }
    uint16_t kinds = 0;
    int64_t split = 0;
    for (size_t i = 1; i < words.size(); ++i) {
        if (words[i] == "--split" && i + 1 < words.size()) {
            split = whole_number(words[++i]).value_or(0);
            continue;
        }
        int k = event_kind_by_name(words[i]);
        if (k < 0) {
            (void)write_frame(c, "error: no event kind " + quoted(words[i]) +
                                     " (frame, setting, panel, split, screen, shot, fx, tab, "
                                     "notice)");
            return;
        }
        kinds |= (uint16_t)(1u << k);
    }
    if (kinds == 0) kinds = event_kinds_all;
    if (!s.hub) {
        (void)write_frame(c, "error: this port serves no events");
        return;
    }
    audit_write(s.hooks.audit_path, key.name, "events", "ok");
    Event_Hub& hub = *s.hub;
    Event_Listener* l = events_listen(hub, kinds, split);
    bool alive = write_frame(c, "{\"kind\":\"ready\"}");
    while (alive && s.started.load()) {
        Events_Taken t = events_take(*l, stream_tick_ms);
        if (t.dropped > 0)
            alive = write_frame(
                c, base::str_printf("{\"kind\":\"dropped\",\"n\":%lld}", (long long)t.dropped));
        for (size_t i = 0; alive && i < t.lines.size(); ++i) alive = write_frame(c, t.lines[i]);
        if (alive && t.dropped == 0 && t.lines.empty())
            alive = write_frame(c, "{\"kind\":\"tick\"}");
    }
    events_stop(hub, l);
}

Outcome serve_open(Server& s, std::string_view first, Words words) {
    size_t n = words.size();
    // What a launcher or a second start of the program asks: a new tab or window, an action.
    if (!(n >= 2 && ((words[0] == "tab" && words[1] == "new") ||
                     (words[0] == "window" && words[1] == "new") || words[0] == "action")))
        return reply(open_refused);
    std::string note(trim_space(first.substr(4)));
    Ctl_Request* r = request_new("(open)", 0, words);
    r->note = note;
    Answer a = on_window(s, r, wait_ordinary_ms);
    return reached(s, a, "open:" + (note.empty() ? std::string("?") : note), words);
}

Outcome serve_keyless(Server& s, std::string_view first, Words words, bool has_payload,
                      std::string payload) {
    bool token = first.starts_with("token ");
    std::string_view presented = trim_space(first.substr(token ? 6 : 4));
    size_t n = words.size();
    const std::string none;
    const std::string& w0 = n ? words[0] : none;
    if (n == 1 && w0 == "version") return reply(answer_text(s.hooks.version_text, true));
    if (token && n >= 2 && (w0 == "last" || w0 == "errors")) {
        std::string want = s.hooks.send_token ? s.hooks.send_token(s.hooks.user) : std::string();
        if (want.empty() || !same_bytes(presented, split_token(want, words[1]))) {
            pause_ms(refusal_pause_ms);
            return reply(wrong_split_token);
        }
        if (!s.hooks.hist_ai || !s.hooks.hist_ai(s.hooks.user))
            return reply(answer_text(history_off, false));
        Answer a = on_window(s, request_new("(split)", 0, words), wait_ordinary_ms);
        return reached(s, a, "(split)", words);
    }
    bool split_word = w0 == "agents" || w0 == "arrange" ||
                      (n >= 2 && any_of(w0, {"find-bar", "tab", "command", "play", "media"}));
    if (split_word && token) {
        if (!token_is_send_token(s, presented)) {
            pause_ms(refusal_pause_ms);
            return reply(wrong_send_token);
        }
        Answer a = on_window(s, request_new("(split)", 0, words), wait_ordinary_ms);
        return reached(s, a, "(split)", words);
    }
    if (w0 == "send" || w0 == "send-tail") {
        if (token && !token_is_send_token(s, presented)) {
            pause_ms(refusal_pause_ms);
            return reply(wrong_send_token);
        }
        std::string caller = token ? "(split)" : std::string(presented);
        Ctl_Request* r = request_new(caller, 0, words);
        r->ask = !token;
        if (has_payload) {
            r->payload = std::move(payload);
        } else if (w0 == "send" && s.hooks.send_text_of) {
            std::string text;
            if (!s.hooks.send_text_of(s.hooks.user, words, &text)) {
                delete r;
                return reply(answer_text(text, false));
            }
            r->payload = std::move(text);
        }
        Answer a = on_window(s, r, r->ask ? wait_person_ms : wait_ordinary_ms);
        return reached(s, a, token ? "(split)" : "ask:" + caller, words);
    }
    // The config command run in any shell asks the person's card for a setting that needs
    // consent; only the person at the window can answer it there.
    // It also tells the window that it wrote the settings file, which the window then reads:
    // its own writes look the same, and the watcher would pass such a text over as its own.
    if (!token && (w0 == "consent" || (n == 1 && w0 == "settings-written"))) {
        std::string caller = "ask:" + std::string(presented);
        Answer a = on_window(s, request_new(caller, 0, words), wait_ordinary_ms);
        return reached(s, a, caller, words);
    }
    return reply(keyless_refused);
}

Outcome serve_key(Server& s, localchan::Conn& c, std::string_view first, Words words,
                  bool has_payload, const std::string& payload) {
    if (!s.hooks.ai_control || !s.hooks.ai_control(s.hooks.user)) return reply(ai_control_off);
    std::string_view presented = trim_space(first.substr(4));
    Ctl_Key key;
    bool found = false;
    {
        std::lock_guard<std::mutex> held(s.keys_lock);
        int64_t stamp = keys_stamp(s.hooks.keys_path);
        if (stamp != s.keys_stamp_seen) {
            s.keys_stamp_seen = stamp;
            s.keys = keys_load(s.hooks.keys_path);
        }
        if (const Ctl_Key* k = key_find(s.keys, presented)) {
            key = *k;
            found = true;
        }
    }
    if (!found) {
        pause_ms(refusal_pause_ms);
        audit_write(s.hooks.audit_path, "?", "(refused)", "unknown key");
        return reply(unknown_key);
    }
    if (words.empty()) return reply(s.hooks.usage_text);
    Port_Call call{s, c, key, words};
    Answer a = key_call(s, call, has_payload ? &payload : nullptr);
    if (!call.answered) { // a stream wrote its own frames and its own audit line
        Outcome o;
        o.reply = false;
        return o;
    }
    return reached(s, a, key.name, words);
}

Outcome serve_body(Server& s, localchan::Conn& c, const std::string& body) {
    size_t nl = body.find('\n');
    if (nl == std::string::npos) return reply(start_with_key);
    std::string_view first(body.data(), nl);
    std::string_view rest = std::string_view(body).substr(nl + 1);
    size_t nul = rest.find('\0');
    bool has_payload = nul != std::string_view::npos;
    std::string payload = has_payload ? std::string(rest.substr(nul + 1)) : std::string();
    Words words = split_args(trim_space(rest.substr(0, nul)));
    if (first == "open" || first.starts_with("open ")) return serve_open(s, first, words);
    if (first.starts_with("token ") || first.starts_with("ask "))
        return serve_keyless(s, first, std::move(words), has_payload, std::move(payload));
    if (first.starts_with("key "))
        return serve_key(s, c, first, std::move(words), has_payload, payload);
    return reply(start_with_key);
}

// Hangs up the oldest connection that has not sent its request; false when there is none.
bool silent_drop(void* user) {
    Server& s = *static_cast<Server*>(user);
    std::lock_guard<std::mutex> held(s.silent_lock);
    if (s.silent.empty()) return false;
    localchan::hangup(*s.silent.front());
    s.silent.erase(s.silent.begin());
    return true;
}

void serve_connection(void* user, localchan::Conn* c) {
    Server& s = *static_cast<Server*>(user);
    {
        std::lock_guard<std::mutex> held(s.silent_lock);
        s.silent.push_back(c);
    }
    std::string body;
    bool heard = read_frame(*c, &body, frame_max, first_request_wait_ms);
    {
        std::lock_guard<std::mutex> held(s.silent_lock);
        s.silent.erase(std::remove(s.silent.begin(), s.silent.end(), c), s.silent.end());
    }
    if (heard) {
        Outcome o = serve_body(s, *c, body);
        if (o.audit)
            audit_write(s.hooks.audit_path, o.caller, o.request, o.ok ? "ok" : "refused or failed");
        if (o.reply) (void)write_frame(*c, o.text);
    }
    localchan::free(c);
}

} // namespace

void pause_ms(int64_t ms) {
    struct timespec left = {(time_t)(ms / 1000), (long)(ms % 1000) * 1'000'000};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {}
}

std::string answer_text(std::string_view text, bool ok) {
    if (!ok) return "error: " + std::string(text);
    if (text.starts_with("error: ") || text.starts_with("ok: ")) return "ok: " + std::string(text);
    return std::string(text);
}

bool read_frame(localchan::Conn& c, std::string* out, uint32_t max, int64_t timeout_ms) {
    const int64_t until = timeout_ms >= 0 ? base::monotonic_ns() / 1'000'000 + timeout_ms : 0;
    auto left = [&]() -> int64_t {
        return timeout_ms < 0 ? -1 : std::max<int64_t>(0, until - base::monotonic_ns() / 1'000'000);
    };
    uint8_t len[4];
    if (!localchan::recv_exact(c, len, 4, left())) return false;
    uint32_t n = base::load_le32(len);
    if (n > max) return false;
    out->assign(n, '\0');
    return n == 0 || localchan::recv_exact(c, out->data(), n, left());
}

bool write_frame(localchan::Conn& c, std::string_view body) {
    uint8_t len[4];
    base::store_le32(len, (uint32_t)body.size());
    if (!localchan::send(c, len, 4)) return false;
    return body.empty() || localchan::send(c, body);
}

Answer on_window(Server& s, Ctl_Request* r, int64_t limit_ms) {
    {
        std::lock_guard<std::mutex> held(s.queue_lock);
        s.queue.push_back(r);
    }
    if (s.hooks.wake) s.hooks.wake();
    bool done;
    {
        std::unique_lock<std::mutex> held(r->done_lock);
        done =
            r->done_cv.wait_for(held, std::chrono::milliseconds(limit_ms), [&] { return r->done; });
    }
    if (!done) {
        std::unique_lock<std::mutex> held(s.queue_lock);
        if (r->finished) {
            held.unlock();
            std::unique_lock<std::mutex> dheld(r->done_lock);
            r->done_cv.wait(dheld, [&] { return r->done; });
            done = true;
        } else {
            auto it = std::find(s.queue.begin(), s.queue.end(), r);
            if (it != s.queue.end()) {
                s.queue.erase(it);
                held.unlock();
                delete r;
            } else {
                // The main thread has it: it frees the request when it finishes.
                r->abandoned = true;
            }
            return {not_in_time, false};
        }
    }
    Answer a{std::move(r->answer), r->ok};
    delete r;
    return a;
}

void request_finish(Server& s, Ctl_Request* r) {
    bool abandoned;
    {
        std::lock_guard<std::mutex> held(s.queue_lock);
        r->finished = true;
        abandoned = r->abandoned;
    }
    if (abandoned) {
        delete r;
        return;
    }
    std::lock_guard<std::mutex> held(r->done_lock);
    r->done = true;
    r->done_cv.notify_one();
}

void server_tick(Server& s, Serve_Proc serve, void* user) {
    if (!s.started.load()) return;
    std::vector<Ctl_Request*> taken;
    {
        std::lock_guard<std::mutex> held(s.queue_lock);
        taken.swap(s.queue);
    }
    for (Ctl_Request* r : taken)
        if (serve(user, r)) request_finish(s, r);
}

Answer events_serve(Port_Call& call) {
    events_stream(call.s, call.c, call.key, call.words);
    call.answered = false;
    return {};
}

Answer usage_serve(Port_Call& call) { return done(call.s.hooks.usage_text); }

bool server_start(Server& s, const std::string& path) {
    if (s.started.load()) return true;
    {
        std::lock_guard<std::mutex> held(s.keys_lock);
        s.keys_stamp_seen = keys_stamp(s.hooks.keys_path);
        s.keys = keys_load(s.hooks.keys_path);
    }
    if (!localchan::listen(s.listener, path)) return false;
    s.loop.listener = &s.listener;
    s.loop.handler = serve_connection;
    s.loop.make_room = silent_drop;
    s.loop.user = &s;
    s.loop.max_running = connections_max;
    s.started.store(true);
    s.accept_thread = std::thread([&s] { localchan::accept_main(s.loop); });
    return true;
}

void server_stop(Server& s) {
    if (!s.started.exchange(false)) return;
    localchan::listen_stop(s.listener);
    if (s.accept_thread.joinable()) s.accept_thread.join();
    // Requests nobody will serve now are answered at once.
    std::vector<Ctl_Request*> left;
    {
        std::lock_guard<std::mutex> held(s.queue_lock);
        left.swap(s.queue);
    }
    for (Ctl_Request* r : left) {
        r->answer = "KivoTerm is closing";
        r->ok = false;
        request_finish(s, r);
    }
    for (int i = 0; i < stop_wait_steps && s.loop.running.load() > 0; ++i)
        pause_ms(stop_wait_step_ms);
    localchan::listen_free(s.listener);
}

} // namespace ctl
