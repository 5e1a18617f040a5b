// Homes of the program for tests against the loopback cloud service: a window with its App,
// the control port's words, pumping its account; signing a home up; ticking two homes' frames
// together; the environment such tests set. Test code only; used by
// src/app/people/test/people_live_test.cpp and src/app/watch/test/watch_cloud_test.cpp.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>

#include "base/clock.h"
#include "kivocloud/people.h"
#include "kivocloud/testserver/server.h"
#include "peopleview/stores.h"
#include "src/app/account/account.h"
#include "src/app/ctl/exec.h"
#include "src/app/people/people.h"
#include "src/app/windows/test/windows_fixture.h"
#include "test/support/scratch.h"

namespace kivo_test {

struct Home {
    Temp_Dir dir;
    One_Window o;
    std::string text(ctl::Words words) {
        ctl::Ctl_Request r;
        r.caller = "test";
        r.words = std::move(words);
        app::Window* w = app::request_window(o.app, r.words);
        return w ? app::ctl_do(o.app, *w, r).text : std::string("no window");
    }
    kivocloud::Account& account() { return app::cloud_state(o.app).account; }
    template <class Pred>
    bool pump(Pred pred, int ms = 20000) {
        int64_t end = base::monotonic_ns() + int64_t(ms) * base::ns_per_ms;
        for (;;) {
            app::account_poll(o.app);
            if (pred()) return true;
            if (base::monotonic_ns() > end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
};

// Signs a home up as a new account with easy recovery.
inline void sign_up(Home& h, kivocloud::testserver::Server& server, const std::string& email) {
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
        app::account_poll(a.o.app);
        app::account_poll(b.o.app);
        app::people_frame(a.o.app);
        app::people_frame(b.o.app);
        if (pred()) return true;
        if (base::monotonic_ns() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// A asks B to be a contact and B accepts through the chat command; both then hold the
// other's key.
inline void befriend(Home& a, Home& b) {
    std::string aid = a.account().keys.account_id, bid = b.account().keys.account_id;
    ASSERT_FALSE(aid.empty());
    ASSERT_FALSE(bid.empty());
    kivocloud::people_request(&app::cloud_state(a.o.app).people, bid, "");
    ASSERT_TRUE(both(a, b, [&] {
        return peopleview::find_person(&app::people_state(b.o.app).store, aid) != nullptr;
    }));
    EXPECT_EQ(b.text({"chat", "accept", aid}), "asked");
    auto contact = [](Home& h, const std::string& id) {
        const peopleview::Person* p =
            peopleview::find_person(&app::people_state(h.o.app).store, id);
        return p && p->state == peopleview::Person_State::Contact && p->has_pub;
    };
    ASSERT_TRUE(both(a, b, [&] { return contact(a, bid) && contact(b, aid); }));
}

struct Service_Env {
    kivo_test::Env_Scope test{"KIVO_TEST", "1"};
    kivo_test::Env_Scope fake{"KIVOTERM_PEOPLE_FAKE", nullptr};
    kivo_test::Env_Scope home{"KIVOTERM_HOME", nullptr};
    kivo_test::Env_Scope addr{"KIVOTERM_CLOUD_ADDR", nullptr};
    kivo_test::Env_Scope key{"KIVOTERM_CLOUD_KEY", nullptr};
    kivo_test::Env_Scope host{"HOSTNAME", ""};
};

} // namespace kivo_test
