// The chat panel and command on a signed-in home against the loopback service: the command
// answers once the account is ready, `chat name` goes to the service and its answer reaches the
// status, and the offline line shows above the composer when the connection goes.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "base/clock.h"
#include "base/utf8.h"
#include "kivocloud/people.h"
#include "kivocloud/testserver/server.h"
#include "render/ui/text/ui_text.h"
#include "src/app/account/account.h"
#include "src/app/ctl/exec.h"
#include "src/app/people/people.h"
#include "src/app/windows/test/windows_fixture.h"
#include "test/support/scratch.h"

namespace {

using namespace app;

std::vector<std::string> hooked;

float fake_label(App&, render::UI_Batch&, float, float, float px, std::string_view text,
                 render::UI_Color) {
    return 0.5f * px * float(base::utf8_count(text));
}
void record_hook(void*, render::UI_Batch&, std::string_view text, float, float, float, float,
                 render::UI_Color) {
    hooked.emplace_back(text);
}

struct Home {
    kivo_test::Temp_Dir dir;
    kivo_test::One_Window o;
    std::string text(ctl::Words words) {
        ctl::Ctl_Request r;
        r.caller = "test";
        r.words = std::move(words);
        Window* w = request_window(o.app, r.words);
        return w ? ctl_do(o.app, *w, r).text : std::string("no window");
    }
    kivocloud::Account& account() { return cloud_state(o.app).account; }
    template <class Pred>
    bool pump(Pred pred, int ms = 20000) {
        int64_t end = base::monotonic_ns() + int64_t(ms) * base::ns_per_ms;
        for (;;) {
            account_poll(o.app);
            if (pred()) return true;
            if (base::monotonic_ns() > end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
};

// Signs a home up as a new account with easy recovery.
void sign_up(Home& h, kivocloud::testserver::Server& server, const std::string& email) {
    setenv("KIVOTERM_HOME", h.dir.path.c_str(), 1);
    std::string asked = h.text({"account", "email", email});
    ASSERT_TRUE(asked == "asked" || asked == "goes out when this computer's keys are read")
        << asked;
    ASSERT_TRUE(h.pump(
        [&] { return h.account().note == kivocloud::Note::Code_Sent && !h.account().busy; }));
    std::string code;
    {
        std::lock_guard<std::mutex> g(server.lock);
        code = server.mail[email];
    }
    ASSERT_EQ(h.text({"account", "code", code}), "asked");
    ASSERT_TRUE(
        h.pump([&] { return h.account().step == kivocloud::Step::Choose && !h.account().busy; }));
    ASSERT_EQ(h.text({"account", "choose", "easy"}), "asked");
    ASSERT_TRUE(
        h.pump([&] { return h.account().note == kivocloud::Note::Made && !h.account().busy; }));
}

// Both homes' frames until pred holds.
template <class Pred>
bool both(Home& a, Home& b, Pred pred, int ms = 20000) {
    int64_t end = base::monotonic_ns() + int64_t(ms) * base::ns_per_ms;
    for (;;) {
        account_poll(a.o.app);
        account_poll(b.o.app);
        people_frame(a.o.app);
        people_frame(b.o.app);
        if (pred()) return true;
        if (base::monotonic_ns() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

struct Service_Env {
    kivo_test::Env_Scope test{"KIVO_TEST", "1"};
    kivo_test::Env_Scope fake{"KIVOTERM_PEOPLE_FAKE", nullptr};
    kivo_test::Env_Scope home{"KIVOTERM_HOME", nullptr};
    kivo_test::Env_Scope addr{"KIVOTERM_CLOUD_ADDR", nullptr};
    kivo_test::Env_Scope key{"KIVOTERM_CLOUD_KEY", nullptr};
    kivo_test::Env_Scope host{"HOSTNAME", ""};
};

// Two homes that became contacts: a message typed in A's chat panel reaches B's, and B's panel
// marks it read when B opens the conversation.
TEST(PeopleLive, TwoHomesTalk) {
    Service_Env env;
    kivocloud::testserver::Server server;
    ASSERT_TRUE(kivocloud::testserver::server_start(&server));
    setenv("KIVOTERM_CLOUD_ADDR", kivocloud::testserver::server_address(&server).c_str(), 1);
    setenv("KIVOTERM_CLOUD_KEY", server.public_key_b64.c_str(), 1);
    Home a, b;
    sign_up(a, server, "ann@example.org");
    sign_up(b, server, "bob@example.org");
    std::string aid = a.account().keys.account_id, bid = b.account().keys.account_id;
    ASSERT_FALSE(aid.empty());
    ASSERT_FALSE(bid.empty());

    // A asks, B accepts through the chat command; both then hold the other's key.
    kivocloud::people_request(&cloud_state(a.o.app).people, bid, "");
    ASSERT_TRUE(both(a, b, [&] {
        return peopleview::find_person(&people_state(b.o.app).store, aid) != nullptr;
    }));
    EXPECT_EQ(b.text({"chat", "accept", aid}), "asked");
    auto contact = [](Home& h, const std::string& id) {
        const peopleview::Person* p = peopleview::find_person(&people_state(h.o.app).store, id);
        return p && p->state == peopleview::Person_State::Contact && p->has_pub;
    };
    ASSERT_TRUE(both(a, b, [&] { return contact(a, bid) && contact(b, aid); }));

    // Typed in A's chat panel and sent with Enter.
    chat_panel_open(a.o.app);
    select(a.o.app, bid);
    for (char c : std::string("Kites on Friday?")) chat_panel_char(a.o.app, (uint32_t)c);
    chat_panel_key(a.o.app, 257, 0);
    EXPECT_TRUE(people_state(a.o.app).chat.typed.empty());
    auto arrived = [&] {
        for (const peopleview::Conversation& c : people_state(b.o.app).convs.list)
            for (const peopleview::Message& m : c.messages)
                if (m.readable && m.text == "Kites on Friday?" && !m.mine) return true;
        return false;
    };
    // (How long it takes is app_people_chat_bench's figure, beside the 1 s goal.)
    ASSERT_TRUE(both(a, b, arrived));

    // B opens the conversation: it is read there, and "chat read" lists it.
    std::string conv_id;
    for (const peopleview::Conversation& c : people_state(b.o.app).convs.list)
        if (c.direct && c.peer == aid) conv_id = c.id;
    ASSERT_FALSE(conv_id.empty());
    chat_panel_open(b.o.app);
    select(b.o.app, aid);
    const peopleview::Conversation* seen =
        peopleview::find_conv(&people_state(b.o.app).convs, conv_id);
    ASSERT_NE(seen, nullptr);
    EXPECT_EQ(seen->read_seq, seen->last_seq);
    EXPECT_NE(b.text({"chat", "read", conv_id}).find("\tthem\t\tKites on Friday?\n"),
              std::string::npos);
    EXPECT_NE(a.text({"chat", "read", conv_id}).find("\tme\t\tKites on Friday?\n"),
              std::string::npos);
}

TEST(PeopleLive, ChatOnASignedInHome) {
    kivo_test::Env_Scope test{"KIVO_TEST", "1"};
    kivo_test::Env_Scope fake{"KIVOTERM_PEOPLE_FAKE", nullptr};
    kivo_test::Env_Scope home{"KIVOTERM_HOME", nullptr};
    kivo_test::Env_Scope addr{"KIVOTERM_CLOUD_ADDR", nullptr};
    kivo_test::Env_Scope key{"KIVOTERM_CLOUD_KEY", nullptr};
    kivo_test::Env_Scope host{"HOSTNAME", ""};
    kivocloud::testserver::Server server;
    ASSERT_TRUE(kivocloud::testserver::server_start(&server));
    setenv("KIVOTERM_CLOUD_ADDR", kivocloud::testserver::server_address(&server).c_str(), 1);
    setenv("KIVOTERM_CLOUD_KEY", server.public_key_b64.c_str(), 1);
    Home h;
    setenv("KIVOTERM_HOME", h.dir.path.c_str(), 1);
    EXPECT_EQ(h.text({"chat", "status"}), "not signed in");
    EXPECT_FALSE(people_available(h.o.app));

    std::string asked = h.text({"account", "email", "ann@example.org"});
    ASSERT_TRUE(asked == "asked" || asked == "goes out when this computer's keys are read")
        << asked;
    ASSERT_TRUE(h.pump(
        [&] { return h.account().note == kivocloud::Note::Code_Sent && !h.account().busy; }));
    std::string code;
    {
        std::lock_guard<std::mutex> g(server.lock);
        code = server.mail["ann@example.org"];
    }
    ASSERT_EQ(h.text({"account", "code", code}), "asked");
    ASSERT_TRUE(
        h.pump([&] { return h.account().step == kivocloud::Step::Choose && !h.account().busy; }));
    ASSERT_EQ(h.text({"account", "choose", "easy"}), "asked");
    ASSERT_TRUE(
        h.pump([&] { return h.account().note == kivocloud::Note::Made && !h.account().busy; }));
    EXPECT_TRUE(people_available(h.o.app));

    EXPECT_EQ(h.text({"chat", "status"}), "said \nerror \nname \nconversations 0\ncontacts 0");
    EXPECT_EQ(h.text({"chat", "list"}), "");
    EXPECT_EQ(h.text({"chat", "name", "ann"}), "asked");
    // The service answers: with the handle it took, or with why not.
    People_State& ps = people_state(h.o.app);
    ASSERT_TRUE(h.pump([&] { return !ps.chat.said.empty(); }));
    if (ps.chat.said == "named") EXPECT_EQ(ps.own_handle, "ann");
    else EXPECT_EQ(ps.chat.said, "unknown_op");

    // Look-ups of a handle: the service's refusal reaches the notice, nothing is sent after it.
    ps.chat.said.clear();
    EXPECT_EQ(h.text({"chat", "request", "bob"}), "asked");
    ASSERT_TRUE(h.pump([&] { return !ps.chat.said.empty(); }));
    EXPECT_TRUE(ps.chat.said == "unknown_op" || ps.chat.said == "asked" ||
                ps.chat.said == "not_found")
        << ps.chat.said;
    ps.chat.said.clear();
    EXPECT_EQ(h.text({"chat", "send", "bob", "hello"}), "asked");
    ASSERT_TRUE(h.pump([&] { return !ps.chat.said.empty(); }));

    // A contact chosen in the chat panel while the connection is down: the offline line.
    peopleview::Person p;
    p.account_id = "b" + std::string(31, '0');
    p.name = "Bo";
    ps.store.people.push_back(p);
    h.o.app.wins.view.label = fake_label;
    h.o.app.wins.view.label_width = [](App&, float px, std::string_view t) {
        return 0.5f * px * float(base::utf8_count(t));
    };
    render::Label_Host lh;
    lh.hook = record_hook;
    render::ui_label_host_set(lh);
    render::UI_Batch b;
    auto drawn = [&] {
        hooked.clear();
        render::ui_batch_reset(b, 900, 600);
        chat_panel_draw(h.o.app, *h.o.w, b, 900, 600);
        return std::find(hooked.begin(), hooked.end(),
                         "You're offline. Messages go when you're back.") != hooked.end();
    };
    EXPECT_FALSE(drawn());
    kivocloud::testserver::server_stop(&server);
    EXPECT_TRUE(h.pump([&] { return !kivocloud::connected(&h.account()); }));
    EXPECT_TRUE(drawn());
    render::ui_label_host_set({});
    render::ui_batch_free(b);
}

} // namespace
