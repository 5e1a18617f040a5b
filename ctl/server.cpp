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
    "error: without a key, a program may only open a tab (kivoterm --tab) or ask for an action of "
    "the icon's menu (kivoterm --action)";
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

// The key of a request let in at a door without one: no name, no scope.
const Ctl_Key no_key{};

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

// A command's answer, with its audit line in its row's form.
Outcome reached(const Answer& a, std::string caller, const Words& words, const Word_Row* row) {
    Outcome o;
    o.text = answer_text(a.text, a.ok);
    o.audit = true;
    o.caller = std::move(caller);
    o.request = audit_line(row ? row->port.audit : Audit_Form::Words, words);
    o.ok = a.ok;
    return o;
}

bool token_is_send_token(Server& s, std::string_view presented) {
    std::string token = s.hooks.send_token ? s.hooks.send_token(s.hooks.user) : std::string();
    return !token.empty() && same_bytes(presented, token);
}

// The text a request carries, as its row says: read here, on the connection's thread. False,
// with the failure, when it cannot be had.
bool payload_read(Server& s, const Word_Row& row, const Words& words, const std::string* given,
                  Ctl_Request& r, Answer* refused) {
    const std::string& first = words[0];
    switch (row.port.payload) {
    case Payload::None: return true;
    case Payload::Send:
        if (given) {
            r.payload = *given;
        } else if (s.hooks.send_text_of && !s.hooks.send_text_of(s.hooks.user, words, &r.payload)) {
            *refused = failed(r.payload);
            return false;
        }
        r.carried = true;
        return true;
    case Payload::File:
    case Payload::File_Or_Text: {
        auto file = arg_value(words, "--file");
        auto text = arg_value(words, "--text");
        if (given && row.port.payload == Payload::File) {
            r.payload = *given; // the client's text, as it stands
        } else if (file) {
            auto bytes = base::read_file(*file, request_file_max);
            if (!bytes) {
                *refused = failed("could not read " + *file);
                return false;
            }
            r.payload = std::move(*bytes);
        } else if (row.port.payload == Payload::File_Or_Text && text) {
            r.payload = unescape(*text);
        } else if (row.port.payload == Payload::File_Or_Text) {
            *refused = failed(first + " needs --file PATH or --text TEXT");
            return false;
        } else {
            return true;
        }
        r.carried = true;
        return true;
    }
    }
    return true;
}

// A key request past the key check: its word's row gives the scope, the thread that serves
// it and the text it carries.
Answer key_call(Server& s, Port_Call& call, const Word_Row* row, const std::string* payload) {
    const Words& words = call.words;
    const std::string& first = words[0];
    Command_Scope cs = row ? row->scope.of(words) : Command_Scope{};
    if (cs.need == Scope_Need::Unknown)
        return {"no command " + quoted(first) + " (kivoterm ctl help lists them)", false};
    if (cs.need == Scope_Need::Needs && !(call.key.scopes & scope_bit(cs.scope)))
        return {"this key has no " + quoted(scope_name(cs.scope)) + " scope", false};
    if (row->port.on_port) return row->port.on_port(call);
    Ctl_Request* r = request_make(row, call.key.name, call.key.scopes, words);
    Answer refused;
    if (!payload_read(s, *row, words, payload, *r, &refused)) {
        delete r;
        return refused;
    }
    return on_window(s, r, row->port.long_wait ? wait_find_ms : wait_ordinary_ms);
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

// Whether the door of the request's word lets it in with these words.
bool admits(const Word_Row* row, Door Word_Doors::*door, const Words& words) {
    return row && row->doors.*door && (row->doors.*door)(words);
}

// A request let in without a key, handed to the main thread with the text its row says it
// carries (a failure to read it is answered without an audit line); `logged` is the caller
// as the audit log names it.
Outcome to_the_window(Server& s, const Word_Row& row, const Words& words, std::string caller,
                      std::string logged, bool person, const std::string* given) {
    Ctl_Request* r = request_make(&row, std::move(caller), 0, words);
    r->ask = person;
    Answer refused;
    if (!payload_read(s, row, words, given, *r, &refused)) {
        delete r;
        return reply(answer_text(refused.text, false));
    }
    Answer a = on_window(s, r, person ? wait_person_ms : wait_ordinary_ms);
    return reached(a, std::move(logged), words, &row);
}

// What a launcher or a second start of the program asks: its word's open door lets it in.
Outcome serve_open(Server& s, std::string_view first, const Words& words) {
    const Word_Row* row = words.empty() ? nullptr : row_of(s, words[0]);
    if (!admits(row, &Word_Doors::open, words)) return reply(open_refused);
    std::string note(trim_space(first.substr(4)));
    Ctl_Request* r = request_make(row, "(open)", 0, words);
    r->note = note;
    Answer a = on_window(s, r, wait_ordinary_ms);
    return reached(a, "open:" + (note.empty() ? std::string("?") : note), words, row);
}

// A "token" or "ask" request: its word's row names the doors that let it in; a token is
// checked at the door it comes through, a wrong one answered after the pause.
Outcome serve_keyless(Server& s, localchan::Conn& c, std::string_view first, const Words& words,
                      const std::string* given) {
    const bool token = first.starts_with("token ");
    const std::string presented(trim_space(first.substr(token ? 6 : 4)));
    const Word_Row* row = words.empty() ? nullptr : row_of(s, words[0]);
    if (admits(row, token ? &Word_Doors::send_token : &Word_Doors::ask, words) &&
        row->port.at_door) {
        Port_Call call{s, c, no_key, words};
        Answer a = row->port.at_door(call);
        return reply(answer_text(a.text, a.ok));
    }
    if (token) {
        // The split's door names its split by the second word.
        const bool split_door = words.size() >= 2 && admits(row, &Word_Doors::split_token, words);
        const bool send_door = admits(row, &Word_Doors::send_token, words);
        if (split_door) {
            std::string want =
                s.hooks.send_token ? s.hooks.send_token(s.hooks.user) : std::string();
            if (!want.empty() && same_bytes(presented, split_token(want, words[1]))) {
                if (!s.hooks.hist_ai || !s.hooks.hist_ai(s.hooks.user))
                    return reply(answer_text(history_off, false));
                return to_the_window(s, *row, words, "(split)", "(split)", false, given);
            }
        }
        if (send_door && token_is_send_token(s, presented))
            return to_the_window(s, *row, words, "(split)", "(split)", false, given);
        if (split_door || send_door) {
            pause_ms(refusal_pause_ms);
            return reply(send_door ? wrong_send_token : wrong_split_token);
        }
    }
    if (!token && admits(row, &Word_Doors::ask, words)) {
        const bool person = row->port.asks_person;
        return to_the_window(s, *row, words, person ? presented : "ask:" + presented,
                             "ask:" + presented, person, given);
    }
    return reply(keyless_refused);
}

Outcome serve_key(Server& s, localchan::Conn& c, std::string_view first, const Words& words,
                  const std::string* given) {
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
    const Word_Row* row = row_of(s, words[0]);
    Port_Call call{s, c, key, words};
    Answer a = key_call(s, call, row, given);
    if (!call.answered) { // a stream wrote its own frames and its own audit line
        Outcome o;
        o.reply = false;
        return o;
    }
    return reached(a, key.name, words, row);
}

Outcome serve_body(Server& s, localchan::Conn& c, const std::string& body) {
    size_t nl = body.find('\n');
    if (nl == std::string::npos) return reply(start_with_key);
    std::string_view first(body.data(), nl);
    std::string_view rest = std::string_view(body).substr(nl + 1);
    size_t nul = rest.find('\0');
    const std::string payload =
        nul != std::string_view::npos ? std::string(rest.substr(nul + 1)) : std::string();
    const std::string* given = nul != std::string_view::npos ? &payload : nullptr;
    const Words words = split_args(trim_space(rest.substr(0, nul)));
    if (first == "open" || first.starts_with("open ")) return serve_open(s, first, words);
    if (first.starts_with("token ") || first.starts_with("ask "))
        return serve_keyless(s, c, first, words, given);
    if (first.starts_with("key ")) return serve_key(s, c, first, words, given);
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

// A new connection is silent from its acceptance on, before its thread starts, so the next
// connection's room can be made by hanging it up.
void silent_add(void* user, localchan::Conn* c) {
    Server& s = *static_cast<Server*>(user);
    std::lock_guard<std::mutex> held(s.silent_lock);
    s.silent.push_back(c);
}

void serve_connection(void* user, localchan::Conn* c) {
    Server& s = *static_cast<Server*>(user);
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

Answer version_serve(Port_Call& call) { return done(call.s.hooks.version_text); }

const Word_Row* row_of(const Server& s, std::string_view word) {
    if (word.empty()) return nullptr;
    for (const Word_Row& r : s.hooks.words)
        if (r.word == word) return &r;
    return nullptr;
}

Ctl_Request* request_make(const Word_Row* row, std::string caller, uint8_t scopes, Words words) {
    auto* r = new Ctl_Request;
    r->row = row;
    r->caller = std::move(caller);
    r->scopes = scopes;
    r->words = std::move(words);
    return r;
}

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
    s.loop.admitted = silent_add;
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
