// How long a chat message takes from one home's chat panel to the other home's store, through
// the loopback service (two accounts that are contacts, each home a program context of its
// own), beside the 1 s the panel promises: 200 messages typed and sent with Enter one after
// another, each waited for on the other side. Prints the median, the 95th percentile and the
// slowest, and the same for the conversation layer alone (kivocloud::conv_send) as the floor.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "kivocloud/conv.h"
#include "kivocloud/people.h"
#include "kivocloud/testserver/server.h"
#include "src/app/account/account.h"
#include "src/app/ctl/exec.h"
#include "src/app/people/people.h"
#include "src/app/windows/manage.h"

namespace {

using namespace app;

// Runs two homes in one process against the loopback server and times messages from the first to
// the second. main signs both up, makes them contacts, then measures two rounds: text entered
// through the chat panel, and conv_send called directly. Nothing moves unless both() polls the two
// homes, so each wait goes through it, and a wait that times out ends the run with status 1. The
// contact must stand on both sides before timing starts.
constexpr int messages = 200;
constexpr double goal_ms = 1000;
// Its address alone is used, as the non-null window handle the stubbed create returns.
int handle_token;

// One user's program: an App with a single stubbed window, and a temporary folder that goes away
// with it.
struct Home {
    std::string dir;
    App app;
    Window* w = nullptr;
    Home() {
        // A writable array, because mkdtemp puts the made name in place of the X characters.
        char tmpl[] = "/tmp/kivo-chat-bench-XXXXXX";
        dir = mkdtemp(tmpl);
        // The stubs have to be in place before win_new below, so that the bench opens no real
        // window.
        app.wins.sys.create = [](int, int, const char*, bool) -> void* { return &handle_token; };
        app.wins.sys.framebuffer_size = [](void*, int* fw, int* fh) { *fw = 1002, *fh = 800; };
        app.wins.start_sessions = false;
        Win_New a;
        a.folder = "/tmp";
        (void)win_new(app, a, &w);
        app.wins.focused = w;
    }
    ~Home() {
        // The windows are freed while the App is still whole and before its folder is removed.
        windows_free_all(app);
        std::system(("rm -rf '" + dir + "'").c_str());
    }
    // Runs one control command on this home's window and hands back the text of the answer,
    // without telling success from failure.
    std::string ask(std::vector<std::string> words) {
        ctl::Ctl_Request r;
        r.caller = "bench";
        r.words = std::move(words);
        return ctl_do(app, *w, r).text;
    }
    kivocloud::Account& account() { return cloud_state(app).account; }
};

// Drives both homes on the calling thread until pred holds or ms have passed. The deadline is
// tested after pred, so pred is tried at least once. The 200 microsecond sleep between rounds is
// part of the measured times.
template <class Pred>
bool both(Home& a, Home& b, Pred pred, int ms = 20000) {
    int64_t end = base::monotonic_ns() + int64_t(ms) * base::ns_per_ms;
    for (;;) {
        account_poll(a.app);
        account_poll(b.app);
        people_frame(a.app);
        people_frame(b.app);
        if (pred()) return true;
        if (base::monotonic_ns() > end) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
}

// Takes h through email, code and choice. Each stage waits for its note or step and for the
// account to be no longer busy before the next command is given.
bool sign_up(Home& h, Home& other, kivocloud::testserver::Server& server,
             const std::string& email) {
    // The environment belongs to the whole process, so it is pointed at this home's folder before
    // its first account command.
    setenv("KIVOTERM_HOME", h.dir.c_str(), 1);
    (void)h.ask({"account", "email", email});
    if (!both(h, other,
              [&] { return h.account().note == kivocloud::Note::Code_Sent && !h.account().busy; }))
        return false;
    std::string code;
    {
        // The lock covers just the copying of the code out of the server's mail, and is released
        // before the next command runs.
        std::lock_guard<std::mutex> g(server.lock);
        code = server.mail[email];
    }
    (void)h.ask({"account", "code", code});
    if (!both(h, other,
              [&] { return h.account().step == kivocloud::Step::Choose && !h.account().busy; }))
        return false;
    (void)h.ask({"account", "choose", "easy"});
    return both(h, other,
                [&] { return h.account().note == kivocloud::Note::Made && !h.account().busy; });
}

// Counts what the home can read and did not write itself, so a message that arrived but is still
// unreadable does not end a wait.
size_t received(Home& h) {
    size_t n = 0;
    for (const peopleview::Conversation& c : people_state(h.app).convs.list)
        for (const peopleview::Message& m : c.messages) n += m.readable && !m.mine;
    return n;
}

// Takes the times by value because it sorts them, and needs at least one. Of 200 sorted times it
// prints those at index 100 and 190 and the last. The goal is judged on the slowest.
void report(const char* what, std::vector<double> ms) {
    std::sort(ms.begin(), ms.end());
    std::printf("%-34s median %7.2f ms   p95 %7.2f ms   slowest %7.2f ms   goal %.0f ms (%s)\n",
                what, ms[ms.size() / 2], ms[ms.size() * 95 / 100], ms.back(), goal_ms,
                ms.back() < goal_ms ? "met" : "missed");
}

} // namespace

int main() {
    setenv("KIVO_TEST", "1", 1);
    unsetenv("KIVOTERM_PEOPLE_FAKE");
    setenv("HOSTNAME", "", 1);
    kivocloud::testserver::Server server;
    // The server is started before its address and key are put in the environment, and both homes
    // are made after that.
    if (!kivocloud::testserver::server_start(&server)) return 1;
    setenv("KIVOTERM_CLOUD_ADDR", kivocloud::testserver::server_address(&server).c_str(), 1);
    setenv("KIVOTERM_CLOUD_KEY", server.public_key_b64.c_str(), 1);
    Home a, b;
    if (!sign_up(a, b, server, "ann@example.org") || !sign_up(b, a, server, "bob@example.org"))
        return 1;
    std::string aid = a.account().keys.account_id, bid = b.account().keys.account_id;
    // The request has to show up in b's store before b can accept it, hence the wait in between.
    kivocloud::people_request(&cloud_state(a.app).people, bid, "");
    if (!both(a, b, [&] { return peopleview::find_person(&people_state(b.app).store, aid); }))
        return 1;
    (void)b.ask({"chat", "accept", aid});
    auto contact = [](Home& h, const std::string& id) {
        const peopleview::Person* p = peopleview::find_person(&people_state(h.app).store, id);
        return p && p->state == peopleview::Person_State::Contact && p->has_pub;
    };
    if (!both(a, b, [&] { return contact(a, bid) && contact(b, aid); })) return 1;

    chat_panel_open(a.app);
    select(a.app, bid);
    std::vector<double> panel, layer;
    for (int i = 0; i < messages; i++) {
        // Counted before the send, so that one more message on b's side marks the arrival.
        size_t before = received(b);
        for (char c : "message " + std::to_string(i)) chat_panel_char(a.app, (uint32_t)c);
        // The clock starts after the typing: Enter and the delivery are timed, the characters are
        // not.
        int64_t t0 = base::monotonic_ns();
        chat_panel_key(a.app, 257, 0); // Enter
        if (!both(a, b, [&] { return received(b) > before; })) return 1;
        panel.push_back((double)(base::monotonic_ns() - t0) / 1e6);
    }
    // The conversation layer alone, from the first conversation on.
    kivocloud::Convs& convs = cloud_state(a.app).convs;
    // Stays null when no direct conversation with b exists, and the second round is then not run.
    kivocloud::Conversation* conv = nullptr;
    for (kivocloud::Conversation* c : convs.convs)
        if (c->is_direct && c->peer == bid) conv = c;
    if (!conv) return 1;
    for (int i = 0; i < messages; i++) {
        size_t before = received(b);
        int64_t t0 = base::monotonic_ns();
        kivocloud::conv_send(&convs, conv, "layer " + std::to_string(i));
        if (!both(a, b, [&] { return received(b) > before; })) return 1;
        layer.push_back((double)(base::monotonic_ns() - t0) / 1e6);
    }
    report("chat panel to the other store", panel);
    report("conversation layer (floor)", layer);
    return 0;
}
