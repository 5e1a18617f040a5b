// One person of a conversation test: a home signed in to an account of its own, its
// conversation store fed by the account's events, and a pump that runs both ticks. Test code
// only; used by kivocloud/test/conv_test.cpp, conv_files_test.cpp and people_test.cpp.
#pragma once

#include <cstring>
#include <string>

#include "kivocloud/conv.h"
#include "kivocloud/people.h"
#include "kivocloud/test/home.h"

namespace kivocloud::test_home {

struct Side {
    // The store outlives the home: stopping the client runs the answers still owed, which
    // reach the store.
    Convs convs;
    People people;
    Home home;
    std::string email;
    std::vector<std::pair<std::string, std::string>> events;

    Side(Service& svc, std::string mail) : home(svc.server, &svc.clock, mail), email(mail) {
        convs.account = &home.account;
        people.account = &home.account;
        convs.spool_dir = home.dir.path + "/spool";
        home.account.hook_data = this;
        home.account.event_hook = [](Account*, std::string_view name, std::string_view data,
                                     void* d) {
            auto* self = static_cast<Side*>(d);
            self->events.emplace_back(name, data);
            convs_event(&self->convs, name, data);
            people_event(&self->people, name, data);
        };
    }
    template <class Pred>
    bool pump(Pred pred, int ms = 120000) {
        return home.pump(
            [&] {
                convs_tick(&convs);
                people_fetch(&people);
                return pred();
            },
            ms);
    }
    const std::string& id() const { return home.account.keys.account_id; }
    const uint8_t* pub() const { return home.account.keys.account_pub; }
    Member_Key member() const {
        Member_Key m;
        m.account_id = id();
        std::memcpy(m.pub, pub(), 32);
        return m;
    }
    // Signed up and the first list taken.
    void join(Service& svc) {
        sign_up(svc, home, email);
        ASSERT_TRUE(pump([&] { return convs.online && !convs.list_in_flight; }));
    }
    Conversation* find(const std::string& conv_id) { return conv_find(&convs, conv_id); }
    // The opened texts of a conversation, in order.
    std::vector<std::string> texts(const std::string& conv_id) {
        std::vector<std::string> out;
        if (Conversation* c = find(conv_id))
            for (const Message& m : c->messages)
                if (m.opened) out.push_back(m.text);
        return out;
    }
};

// Both sides ticked until pred holds.
template <class Pred>
bool both(Side& a, Side& b, Pred pred, int ms = 20000) {
    return a.pump(
        [&] {
            b.home.account_tick_once();
            convs_tick(&b.convs);
            people_fetch(&b.people);
            return pred();
        },
        ms);
}

} // namespace kivocloud::test_home
