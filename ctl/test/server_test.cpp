// The server against raw frames: who may ask what, the refusals with their pauses and audit
// lines, frame limits, payloads, keys changed by another process, the hand-off to a stand-in
// main thread (order, time-outs, abandonment) and event streams.
#include "ctl/server.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>

#include "base/bytes.h"
#include "base/clock.h"
#include "base/file.h"
#include "ctl/client.h"
#include "ctl/wait.h"
#include "test/support/scratch.h"

namespace {

using ctl::Words;

// `history` answered on its connection's thread, as the program's would be.
ctl::Answer history_here(ctl::Port_Call& call) {
    return ctl::done("history for " + call.key.name + " on its own thread");
}

// The words these tests ask, as the program's table of words gives them to the port: what a
// key needs, and the doors without a key that let them in.
bool second_new(const Words& w) { return ctl::second_is(w, {"new"}); }
const ctl::Word_Row test_words[] = {
    {.word = "status", .scope = ctl::needs(ctl::Scope::Read)},
    {.word = "screen", .scope = ctl::needs(ctl::Scope::Read)},
    {.word = "type",
     .scope = ctl::needs(ctl::Scope::Type),
     .port = {.audit = ctl::Audit_Form::Text}},
    {.word = "tab",
     .scope =
         [](const Words& w) { return ctl::read_or(ctl::second_is(w, {"list"}), ctl::Scope::Run); },
     .doors = {.send_token = ctl::more_words, .open = second_new}},
    {.word = "window", .scope = ctl::needs(ctl::Scope::Run)},
    {.word = "action", .scope = ctl::needs(ctl::Scope::Run), .doors = {.open = ctl::more_words}},
    {.word = "agents",
     .scope = ctl::needs(ctl::Scope::Read),
     .doors = {.send_token = ctl::any_words}},
    {.word = "arrange",
     .scope = ctl::needs(ctl::Scope::Run),
     .doors = {.send_token = ctl::any_words}},
    {.word = "command",
     .scope = ctl::needs(ctl::Scope::Run),
     .doors = {.send_token = ctl::more_words}},
    {.word = "play",
     .scope = ctl::needs(ctl::Scope::Run),
     .doors = {.send_token = ctl::more_words}},
    {.word = "last",
     .scope = ctl::needs(ctl::Scope::Read),
     .doors = {.split_token = ctl::more_words}},
    {.word = "errors",
     .scope = ctl::needs(ctl::Scope::Read),
     .doors = {.split_token = ctl::more_words}},
    {.word = "version",
     .scope = ctl::needs(ctl::Scope::Read),
     .doors = {.send_token = ctl::alone, .ask = ctl::alone},
     .port = {.at_door = ctl::version_serve}},
    {.word = "consent", .doors = {.ask = ctl::any_words}},
    {.word = "help", .scope = ctl::any_key, .port = {.on_port = ctl::usage_serve}},
    {.word = "history",
     .scope = ctl::needs(ctl::Scope::History),
     .port = {.on_port = history_here}},
    {.word = "feed",
     .scope = ctl::needs(ctl::Scope::Type),
     .port = {.payload = ctl::Payload::File_Or_Text, .audit = ctl::Audit_Form::Text}},
    {.word = "paste",
     .scope = ctl::needs(ctl::Scope::Type),
     .port = {.payload = ctl::Payload::File, .audit = ctl::Audit_Form::Text}},
    {.word = "send",
     .scope = ctl::needs(ctl::Scope::Type),
     .doors = {.send_token = ctl::any_words, .ask = ctl::any_words},
     .port = {.payload = ctl::Payload::Send, .audit = ctl::Audit_Form::Text, .asks_person = true}},
    {.word = "send-tail",
     .scope = ctl::needs(ctl::Scope::Read),
     .doors = {.send_token = ctl::any_words, .ask = ctl::any_words},
     .port = {.asks_person = true}},
    {.word = "events", .scope = ctl::any_key, .port = {.on_port = ctl::events_serve}},
    {.word = "wait", .scope = ctl::needs(ctl::Scope::Read), .port = {.on_port = ctl::wait_serve}},
};

// A server with its own files, a stand-in main thread that answers every request with its
// caller and words, and switches for the settings the server reads.
struct Port {
    kivo_test::Temp_Dir dir;
    std::string path = dir.path + "/ctl.sock";
    ctl::Server s;
    ctl::Event_Hub hub;
    std::atomic<bool> ai_control{true}, hist_ai{false}, serving{true}, hold{false};
    std::string token = "ks_" + std::string(48, 'a');
    std::string read_key = "kc_" + std::string(48, '1'), all_key = "kc_" + std::string(48, '2');
    std::thread main;
    std::atomic<bool> quit{false};
    std::vector<ctl::Ctl_Request*> held;
    std::mutex seen_lock;
    std::vector<std::string> seen; // the first word of each served request, in order
    std::string screen = "$ make\r\nbuilding\n";

    Port() {
        s.hub = &hub;
        s.hooks.user = this;
        s.hooks.ai_control = [](void* u) { return static_cast<Port*>(u)->ai_control.load(); };
        s.hooks.hist_ai = [](void* u) { return static_cast<Port*>(u)->hist_ai.load(); };
        s.hooks.send_token = [](void* u) { return static_cast<Port*>(u)->token; };
        s.hooks.words = test_words;
        s.hooks.keys_path = dir.path + "/ai-keys";
        s.hooks.audit_path = dir.path + "/ai-audit.log";
        s.hooks.version_text = "KivoTerm 1.0.1 (test, kivolib test)";
        s.hooks.usage_text = "kivoterm ctl: usage";
        keys_write({{"reader", ctl::scope_bit(ctl::Scope::Read), ctl::sha256_hex(read_key), ""},
                    {"all", 0x3f, ctl::sha256_hex(all_key), ""}});
        EXPECT_TRUE(ctl::server_start(s, path));
        main = std::thread([this] {
            while (!quit) {
                if (serving) ctl::server_tick(s, serve, this);
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
    }
    ~Port() {
        quit = true;
        main.join();
        for (ctl::Ctl_Request* r : held) ctl::request_finish(s, r);
        ctl::server_stop(s);
    }
    std::string reader_line() { return "key " + read_key + "\n"; }
    size_t held_count() {
        std::lock_guard<std::mutex> g(seen_lock);
        return held.size();
    }
    size_t seen_count() {
        std::lock_guard<std::mutex> g(seen_lock);
        return seen.size();
    }
    void keys_write(const std::vector<ctl::Ctl_Key>& keys) {
        ASSERT_TRUE(ctl::keys_save(s.hooks.keys_path, keys));
    }
    static bool serve(void* u, ctl::Ctl_Request* r) {
        Port& p = *static_cast<Port*>(u);
        {
            std::lock_guard<std::mutex> g(p.seen_lock);
            p.seen.push_back(r->words.empty() ? "" : r->words[0]);
        }
        if (p.hold) {
            std::lock_guard<std::mutex> g(p.seen_lock);
            p.held.push_back(r);
            return false;
        }
        if (r->words[0] == "screen") {
            std::lock_guard<std::mutex> g(p.seen_lock);
            r->ok = r->words[1] != "9";
            r->answer = r->ok ? p.screen : "no split 9";
            return true;
        }
        // Every request reaches the main thread with the row the port found it by.
        std::string text = r->row && r->row->word == r->words[0] ? r->caller : "(no row)";
        for (const std::string& w : r->words) text += "|" + w;
        if (!r->note.empty()) text += "|note=" + r->note;
        if (r->carried) text += "|payload=" + r->payload;
        r->answer = r->words[0] == "fail" ? "it failed" : text;
        r->ok = r->words[0] != "fail";
        if (r->words[0] == "echo-error") r->answer = "error: not really";
        return true;
    }
    std::string raw(const std::string& body) {
        localchan::Conn* c = localchan::connect(path);
        EXPECT_NE(c, nullptr);
        std::string out;
        EXPECT_TRUE(ctl::write_frame(*c, body));
        if (!ctl::read_frame(*c, &out, UINT32_MAX)) out = "(closed)";
        localchan::free(c);
        return out;
    }
    std::string audit() {
        auto t = base::read_file(s.hooks.audit_path, 1 << 20);
        return t ? *t : std::string();
    }
};

struct Timed {
    std::string answer;
    int64_t ms;
};
Timed timed(Port& p, const std::string& body) {
    int64_t t0 = base::monotonic_ns();
    std::string a = p.raw(body);
    return {a, (base::monotonic_ns() - t0) / 1'000'000};
}

TEST(Server, WhoMayAskWhat) {
    Port p;
    const std::string tok = "token " + p.token + "\n";
    static const char* const keyless =
        "error: without a key, only send, send-tail, find-bar, tab, command, arrange, play and "
        "media are allowed (kivoterm send --help, kivoterm find --help, kivoterm tab --help, "
        "kivoterm command --help, kivoterm arrange --help)";
    static const char* const open_only =
        "error: without a key, a program may only open a tab (kivoterm --tab) or ask for an "
        "action of the icon's menu (kivoterm --action)";
    const struct {
        std::string body, answer;
    } cases[] = {
        {"ask x\nversion", "KivoTerm 1.0.1 (test, kivolib test)"},
        {"token bogus\nversion", "KivoTerm 1.0.1 (test, kivolib test)"},
        {"ask x\n  version  ", "KivoTerm 1.0.1 (test, kivolib test)"},
        {tok + "tab", keyless},
        {tok + "tab new", "(split)|tab|new"},
        {tok + "agents", "(split)|agents"},
        {tok + "arrange --cols 2", "(split)|arrange|--cols|2"},
        {tok + "play", keyless},
        {tok + "screen 2", keyless},
        {tok, keyless},
        {"ask a script\nagents", keyless},
        // Each door lets in only the words whose rows name it.
        {tok + "consent ai_control on", keyless},
        {"ask a script\nlast 3", keyless},
        {"ask a script\nversion 2", keyless},
        {"ask a script\nsend-tail 3", "a script|send-tail|3"},
        {"open\naction new_tab", "(open)|action|new_tab"},
        {"open  bash \ntab new", "(open)|tab|new|note=bash"},
        {"open kivoterm\nwindow new --dir /tmp", open_only},
        {"open\nwindow list", open_only},
        {"open\ntab list", open_only},
        {"open\naction", open_only},
        {"no line feed", "error: start with the line \"key <your key>\""},
        {"hello\nversion", "error: start with the line \"key <your key>\""},
        {tok + "echo-error", keyless},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        EXPECT_EQ(p.raw(c.body), c.answer);
    }
    // A door for each row whose doors differ: the send token at the split's door (which every
    // split holds, so it would read every split's history), a split's token at the send
    // token's, and each row at the doors it does not name.
    const std::string split3 = "token " + ctl::split_token(p.token, "3") + "\n";
    const char* const not_this_split = "error: that token is not this split's";
    const char* const not_this_kivoterm = "error: that send token is not this KivoTerm's";
    const struct {
        std::string body, answer;
    } doors[] = {
        {tok + "last 3", not_this_split},
        {tok + "errors 3", not_this_split},
        {split3 + "agents", not_this_kivoterm},
        {split3 + "tab new", not_this_kivoterm},
        {split3 + "arrange", not_this_kivoterm},
        {split3 + "play 3 film.webm", not_this_kivoterm},
        {tok + "play 3 film.webm", "(split)|play|3|film.webm"},
        {tok + "command run new_tab", "(split)|command|run|new_tab"},
        {tok + "command", keyless},
        {tok + "send-tail --cwd /tmp", "(split)|send-tail|--cwd|/tmp"},
        {tok + "version 2", keyless},
        {"ask x\nconsent ai_control on", "ask:x|consent|ai_control|on"},
        {"ask x\ntab new", keyless},
        {"ask x\nerrors 3", keyless},
        {"open\nlast 3", open_only},
        {"open\nagents", open_only},
        {"open\nsend-tail 3", open_only},
    };
    for (const auto& c : doors) {
        SCOPED_TRACE(c.body);
        EXPECT_EQ(p.raw(c.body), c.answer);
    }
    // Requests that reached a command are audited with their callers.
    std::string log = p.audit();
    EXPECT_NE(log.find("\t(split)\ttab new\tok\n"), std::string::npos);
    EXPECT_NE(log.find("\task:a script\tsend-tail 3\tok\n"), std::string::npos);
    EXPECT_NE(log.find("\topen:?\taction new_tab\tok\n"), std::string::npos);
    EXPECT_NE(log.find("\topen:bash\ttab new\tok\n"), std::string::npos);
    EXPECT_EQ(log.find("version"), std::string::npos);
}

TEST(Server, WrongSecretsAreSlowedAndKeptOutOfTheLog) {
    Port p;
    Timed a = timed(p, "token bogus\nagents");
    EXPECT_EQ(a.answer, "error: that send token is not this KivoTerm's");
    EXPECT_GE(a.ms, 200);
    a = timed(p, "token bogus\nsend 3 hi");
    EXPECT_EQ(a.answer, "error: that send token is not this KivoTerm's");
    EXPECT_GE(a.ms, 200);
    // A split's token: its own split only, and only while history may be read.
    std::string three = ctl::split_token(p.token, "3");
    a = timed(p, "token " + three + "\nlast 03");
    EXPECT_EQ(a.answer, "error: that token is not this split's");
    EXPECT_GE(a.ms, 200);
    EXPECT_EQ(p.raw("token " + three + "\nlast 3"),
              "error: AI cannot read this split's commands yet. Turn on Preferences > History > "
              "AI splits may read history.");
    p.hist_ai = true;
    EXPECT_EQ(p.raw("token " + three + "\nerrors 3 --max 2"), "(split)|errors|3|--max|2");
    EXPECT_EQ(p.raw("token " + three + "\nscreen 3").substr(0, 26), "error: without a key, only");
    EXPECT_EQ(p.audit().find("bogus"), std::string::npos);

    // A key while AI control is off: refused at once, no line.
    p.ai_control = false;
    a = timed(p, "key " + p.all_key + "\nscreen 2");
    EXPECT_EQ(a.answer, "error: AI control is off. Turn it on in the menu, in Preferences > AI, or "
                        "with kivoterm ctl on in a terminal.");
    EXPECT_LT(a.ms, 200);
    p.ai_control = true;
    std::string before = p.audit();
    a = timed(p, "key kc_unknown\nscreen 2");
    EXPECT_EQ(a.answer, "error: that key is not known (kivoterm ctl key-list shows the keys; a "
                        "person makes one with key-create)");
    EXPECT_GE(a.ms, 200);
    std::string added = p.audit().substr(before.size());
    EXPECT_TRUE(added.ends_with(" +0000 UTC\t?\t(refused)\tunknown key\n")) << added;
    struct stat st;
    ASSERT_EQ(::stat(p.s.hooks.audit_path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(Server, RefusalsDoNotHoldUpOthers) {
    Port p;
    std::thread slow([&] { (void)p.raw("token bogus\nagents"); });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    Timed a = timed(p, "ask x\nversion");
    EXPECT_LT(a.ms, 150);
    slow.join();
}

TEST(Server, KeysAndScopes) {
    Port p;
    const std::string reader = "key " + p.read_key + "\n", all = "key " + p.all_key + "\n";
    const struct {
        std::string body, answer;
    } cases[] = {
        {reader + "status 2", "reader|status|2"},
        {reader + "type 2 x", "error: this key has no \"type\" scope"},
        {reader + "tab list", "reader|tab|list"},
        {reader + "tab new", "error: this key has no \"run\" scope"},
        {reader + "bogus 2", "error: no command \"bogus\" (kivoterm ctl help lists them)"},
        {reader + "", "kivoterm ctl: usage"},
        {reader + "help", "kivoterm ctl: usage"},
        {reader + "history search x", "error: this key has no \"history\" scope"},
        {all + "fail", "error: no command \"fail\" (kivoterm ctl help lists them)"},
        {all + "status 2", "all|status|2"},
        {all + "feed 2", "error: feed needs --file PATH or --text TEXT"},
        {all + "feed 2 --text a\\x41\\n", "all|feed|2|--text|a\\x41\\n|payload=aA\n"},
        {all + "paste 2 --file /nonexistent/x", "error: could not read /nonexistent/x"},
        {all + "history search x", "history for all on its own thread"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        EXPECT_EQ(p.raw(c.body), c.answer);
    }
    // A payload after the NUL goes on byte for byte.
    std::string body = all + "send 3";
    body += '\0';
    body += std::string("a\nb\0c", 5);
    EXPECT_EQ(p.raw(body), "all|send|3|payload=" + std::string("a\nb\0c", 5));
    // So does a paste's: it is the text, also when empty, and no file is read in its place.
    for (const std::string& text : {std::string("x\ny"), std::string()}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(p.raw(all + "paste 2 --file /nonexistent/x" + '\0' + text),
                  "all|paste|2|--file|/nonexistent/x|payload=" + text);
    }
    std::string log = p.audit();
    EXPECT_NE(log.find("\treader\tstatus 2\tok\n"), std::string::npos);
    EXPECT_NE(log.find("\treader\ttype 2 (1 bytes)\trefused or failed\n"), std::string::npos);
    EXPECT_NE(log.find("\tall\tsend 3 (0 bytes)\tok\n"), std::string::npos);
    EXPECT_EQ(log.find("usage"), std::string::npos);

    // Another process revokes the reader's key: the next request meets the change.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    p.keys_write({{"all", 0x3f, ctl::sha256_hex(p.all_key), ""}});
    EXPECT_EQ(p.raw(reader + "screen 2").substr(0, 27), "error: that key is not know");
    EXPECT_EQ(p.raw(all + "status 2"), "all|status|2");
}

TEST(Server, FrameLimit) {
    Port p;
    std::string body = "ask x\nversion";
    std::string at_limit = body + std::string(ctl::frame_max - body.size(), ' ');
    EXPECT_EQ(p.raw(at_limit), "KivoTerm 1.0.1 (test, kivolib test)");
    // One byte more: closed without an answer, before the body is read.
    localchan::Conn* c = localchan::connect(p.path);
    ASSERT_NE(c, nullptr);
    uint8_t len[4];
    base::store_le32(len, ctl::frame_max + 1);
    ASSERT_TRUE(localchan::send(*c, len, 4));
    char got[4];
    EXPECT_FALSE(localchan::recv_exact(*c, got, 1, 5000));
    localchan::free(c);
    // A frame cut short is closed too.
    c = localchan::connect(p.path);
    base::store_le32(len, 100);
    ASSERT_TRUE(localchan::send(*c, len, 4));
    ASSERT_TRUE(localchan::send(*c, "ask x\n"));
    localchan::hangup(*c);
    localchan::free(c);
}

TEST(Server, HandOffOrderTimeOutsAndAbandonment) {
    Port p;
    const std::string all = "key " + p.all_key + "\n";
    EXPECT_EQ(p.raw(all + "echo-error"), "error: no command \"echo-error\" (kivoterm ctl help "
                                         "lists them)");
    EXPECT_EQ(p.raw("ask x\nconsent ai_control on"), "ask:x|consent|ai_control|on");
    EXPECT_EQ(p.raw("token " + p.token + "\ncommand echo-error"), "(split)|command|echo-error");

    // Requests queued in one pass are served in their order of arrival.
    p.serving = false;
    std::vector<std::thread> clients;
    std::vector<std::string> answers(3);
    for (int i = 0; i < 3; ++i) {
        clients.emplace_back([&, i] { answers[i] = p.raw(all + "status " + std::to_string(i)); });
        for (int spin = 0; spin < 500; ++spin) {
            std::lock_guard<std::mutex> g(p.s.queue_lock);
            if ((int)p.s.queue.size() == i + 1) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    p.serving = true;
    for (auto& t : clients) t.join();
    for (int i = 0; i < 3; ++i) EXPECT_EQ(answers[i], "all|status|" + std::to_string(i));

    // A main thread that took a request but holds it: the client is told, and the request is
    // freed when the main thread finishes it. One that never takes the request: the client is
    // told and the request leaves the queue unserved.
    p.hold = true;
    std::thread taken([&] { answers[1] = p.raw(all + "status 8"); });
    for (int spin = 0; spin < 2000 && p.held_count() == 0; ++spin)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(p.held_count(), 1u);
    p.serving = false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    size_t served = p.seen_count();
    std::thread untaken([&] { answers[0] = p.raw(all + "status 7"); });
    untaken.join();
    taken.join();
    EXPECT_EQ(answers[0], "error: the window did not answer in time");
    EXPECT_EQ(answers[1], "error: the window did not answer in time");
    {
        std::lock_guard<std::mutex> g(p.s.queue_lock);
        EXPECT_TRUE(p.s.queue.empty());
    }
    p.serving = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(p.seen_count(), served); // status 7 was never carried out

    // A client that goes away while its request waits: the request is still served, its answer
    // goes nowhere, and the port carries on.
    p.hold = false;
    p.serving = false;
    localchan::Conn* gone = localchan::connect(p.path);
    ASSERT_NE(gone, nullptr);
    ASSERT_TRUE(ctl::write_frame(*gone, all + "status 5"));
    for (int spin = 0; spin < 2000; ++spin) {
        std::lock_guard<std::mutex> g(p.s.queue_lock);
        if (!p.s.queue.empty()) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    localchan::free(gone);
    p.serving = true;
    EXPECT_EQ(p.raw(all + "status 6"), "all|status|6");
    // Status 5's connection writes its audit line on its own thread once its answer is made,
    // which on a loaded machine may come after status 6's answer has reached the client.
    for (int spin = 0; spin < 2000 && p.audit().find("\tall\tstatus 5\t") == std::string::npos;
         ++spin)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_NE(p.audit().find("\tall\tstatus 5\tok\n"), std::string::npos);
    EXPECT_NE(p.audit().find("\tall\tstatus 7\trefused or failed\n"), std::string::npos);
}

// Reads frames from an events stream until `until` is seen (or the stream ends).
std::vector<std::string> frames_until(localchan::Conn* c, std::string_view until) {
    std::vector<std::string> out;
    std::string f;
    while (ctl::read_frame(*c, &f, UINT32_MAX)) {
        out.push_back(f);
        if (f.find(until) != std::string::npos) break;
    }
    return out;
}

TEST(Server, EventStreams) {
    Port p;
    auto open_stream = [&](const std::string& key, const std::string& words) {
        localchan::Conn* c = localchan::connect(p.path);
        EXPECT_TRUE(ctl::write_frame(*c, "key " + key + "\n" + words));
        return c;
    };
    // Unknown kinds and keys without Read are refused on the stream.
    localchan::Conn* c = open_stream(p.all_key, "events tabs");
    EXPECT_EQ(frames_until(c, "error"),
              std::vector<std::string>{"error: no event kind \"tabs\" (frame, setting, panel, "
                                       "split, screen, shot, fx, tab, notice)"});
    localchan::free(c);

    c = open_stream(p.read_key, "events split --split 3");
    EXPECT_EQ(frames_until(c, "ready"), std::vector<std::string>{"{\"kind\":\"ready\"}"});
    ctl::event(p.hub, ctl::Event_Kind::Split, 4, "\"state\":\"opened\"");
    ctl::event(p.hub, ctl::Event_Kind::Tab, 0, "\"tab\":\"t1\"");
    ctl::event(p.hub, ctl::Event_Kind::Split, 3, "\"state\":\"opened\"");
    std::vector<std::string> got = frames_until(c, "\"split\":3");
    ASSERT_FALSE(got.empty());
    for (const std::string& f : got) EXPECT_EQ(f.find("\"split\":4"), std::string::npos) << f;
    EXPECT_NE(got.back().find("\"kind\":\"split\",\"split\":3,\"state\":\"opened\""),
              std::string::npos);
    // An idle stream ticks.
    EXPECT_EQ(frames_until(c, "tick").back(), "{\"kind\":\"tick\"}");
    localchan::free(c);
    EXPECT_NE(p.audit().find("\treader\tevents\tok\n"), std::string::npos);

    // A client that does not read: past 4,096 lines the oldest go, and the loss is told first.
    c = open_stream(p.read_key, "events frame");
    frames_until(c, "ready");
    // The stream thread may take a few lines before the pile-up; hold it off with a big burst.
    for (int i = 0; i < 10000; ++i)
        ctl::event(p.hub, ctl::Event_Kind::Frame, 0, "\"n\":" + std::to_string(i));
    std::string f;
    int64_t dropped = 0, lines = 0;
    bool saw_last = false;
    while (!saw_last && ctl::read_frame(*c, &f, UINT32_MAX)) {
        if (f.starts_with("{\"kind\":\"dropped\",\"n\":")) dropped += std::stoll(f.substr(22));
        else if (f.find("\"kind\":\"frame\"") != std::string::npos) ++lines;
        saw_last = f.find("\"n\":9999}") != std::string::npos;
    }
    EXPECT_TRUE(saw_last);
    EXPECT_EQ(dropped + lines, 10000);
    EXPECT_GT(dropped, 0);
    localchan::free(c);
    // The stream notices its client went away and lets go of its listener.
    for (int i = 0; i < 300 && p.hub.count.load() > 0; ++i) {
        ctl::event(p.hub, ctl::Event_Kind::Frame, 0, "");
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(p.hub.count.load(), 0);
}

TEST(Server, WaitForALine) {
    Port p;
    const std::string all = "key " + p.all_key + "\n";
    EXPECT_EQ(p.raw(all + "wait 2 --pattern \"^\\$ make$\""), "$ make");
    EXPECT_EQ(p.raw(all + "wait 2 --timeout 5 --pattern buil."), "building");
    EXPECT_TRUE(
        p.raw(all + "wait 2 --pattern (x").starts_with("error: the pattern does not parse: "));
    EXPECT_EQ(p.raw(all + "wait 2"), "error: wait needs --pattern REGEX");
    EXPECT_EQ(p.raw(all + "wait"), "error: wait <split> --pattern REGEX [--timeout SECONDS]");
    EXPECT_EQ(p.raw(all + "wait 9 --pattern x"), "error: no split 9");
    EXPECT_EQ(p.raw(p.reader_line() + "wait 2 --pattern x --timeout 0.2"),
              "error: no line matched within 0 s");
    // A line that shows later is answered once it shows.
    std::thread later([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        std::lock_guard<std::mutex> g(p.seen_lock);
        p.screen += "done: 3 files\n";
    });
    Timed t = timed(p, all + "wait 2 --pattern ^done --timeout 10");
    later.join();
    EXPECT_EQ(t.answer, "done: 3 files");
    EXPECT_GE(t.ms, 300);
    EXPECT_EQ(p.hub.count.load(), 0);
}

TEST(Server, SilentConnectionsNeverLockThePortOut) {
    Port p;
    // Any process of the user may open connections and say nothing: each new one takes the
    // place of the oldest silent one, so a request is answered at once.
    std::vector<localchan::Conn*> silent;
    for (int i = 0; i < 300; ++i) {
        silent.push_back(localchan::connect(p.path));
        ASSERT_NE(silent.back(), nullptr);
    }
    int64_t t0 = base::monotonic_ns();
    ctl::Port_Answer a = ctl::port_call_at(p.path, "ask x", {"version"});
    EXPECT_TRUE(a.ok) << a.text;
    // Answered before any silent one's wait was over (which would also have made room).
    EXPECT_LT(base::monotonic_ns() - t0, ctl::first_request_wait_ms * 1'000'000);
    // And one that stays silent is hung up once the first request's wait is over: the read
    // ends with the hang-up, before its own time runs out.
    localchan::Conn* last = silent.back();
    uint8_t byte;
    t0 = base::monotonic_ns();
    EXPECT_FALSE(localchan::recv_exact(*last, &byte, 1, 3 * ctl::first_request_wait_ms));
    EXPECT_LT(base::monotonic_ns() - t0, 3 * ctl::first_request_wait_ms * 1'000'000);
    for (localchan::Conn* c : silent) localchan::free(c);
}

TEST(Server, TheSeventeenthRequestUnderWayIsRefused) {
    Port p;
    // Sixteen requests that reached the main thread keep their connections; the next is
    // closed unanswered (it takes no place of theirs).
    p.hold = true;
    std::vector<std::thread> waiting;
    for (int i = 0; i < 16; ++i)
        waiting.emplace_back([&p] {
            (void)ctl::port_call_at(p.path, "ask x", {"send", "--text", "hi"});
        });
    for (int i = 0; i < 1000 && p.held_count() < 16; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_EQ(p.held_count(), 16u);
    ctl::Port_Answer a = ctl::port_call_at(p.path, "ask x", {"version"});
    EXPECT_TRUE(a.connected);
    EXPECT_FALSE(a.ok);
    {
        std::lock_guard<std::mutex> g(p.seen_lock);
        for (ctl::Ctl_Request* r : p.held) ctl::request_finish(p.s, r);
        p.held.clear();
    }
    for (std::thread& t : waiting) t.join();
    for (int i = 0; i < 500 && p.s.loop.running.load() > 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_TRUE(ctl::port_call_at(p.path, "ask x", {"version"}).ok);
}

} // namespace
