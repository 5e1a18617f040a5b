// Sharing and watching over the loopback cloud service between two clients (two homes): the
// probe, the invitation sealed to the watcher's account key, the join, frames and lines as
// "watch.send" and "watch.msg", and the watcher's grid equal to the sharer's; each pause sends
// one Held, no lines are caught up after a pause, back-pressure keeps the pipeline below 33,
// frames stay at least 66 ms apart, and a dropped connection closes the rooms.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "base/clock.h"
#include "kivocloud/client.h"
#include "src/watch/net.h"
#include "src/watch/share.h"
#include "src/watch/test/rooms.h"
#include "src/watch/test/screens.h"

namespace {

using kivocloud::testserver::Server;
using watch_test::Term;

struct Side {
    kivocloud::Client client;
    watch::Hub hub;
    Side(Server& s) {
        client.address = kivocloud::testserver::server_address(&s);
        client.server_key = s.public_key_b64;
        client.build = "kivoterm-test-Linux";
        client.want.store(1);
        watch::hub_init(hub, "");
    }
};

struct Cloud_Pair {
    Server server;
    bool started = kivocloud::testserver::server_start(&server); // before the sides read it
    watch_test::Rooms rooms;
    Side a{server}, b{server};
    kivocloud::X25519_Key b_account;
    Term sharer{80, 24}, watcher{80, 24};
    watch::Watch_Share share;
    watch::Watch_View view;
    bool viewing = false;
    std::string a_device, b_device;
    // What the share's steps did.
    std::vector<int64_t> sent_at;
    int64_t pipeline_max_seen = 0, in_flight_max_seen = 0;
    std::string left; // the text left of the sharer's cursor
    bool sharing = false;

    Cloud_Pair() {
        EXPECT_TRUE(started);
        watch_test::rooms_install(server, rooms);
        EXPECT_TRUE(kivocloud::x25519_make(&b_account));
        for (int i = 0; i < 32; i++) share.key[i] = (uint8_t)(3 * i + 5);
        share.room = "00112233445566778899aabbccddeeff";
        share.mask = true;
        watch::worker_start(a.hub);
        watch::worker_start(b.hub);
        view.session = watcher.s;
        view.want_cols = 80;
        view.want_rows = 24;
    }
    ~Cloud_Pair() {
        watch::worker_stop(a.hub);
        watch::worker_stop(b.hub);
        kivocloud::client_stop(&a.client, nullptr);
        kivocloud::client_stop(&b.client, nullptr);
        kivocloud::testserver::server_stop(&server);
        kivocloud::x25519_free(&b_account);
    }
    std::string device_of_probe(const std::string& not_this) {
        std::lock_guard<std::mutex> g(server.lock);
        for (const auto& r : server.requests)
            if (r.op == "watch.leave" && r.device != not_this) return r.device;
        return {};
    }
    static void on_a(std::string_view name, std::string_view data, void* ctx) {
        auto* p = static_cast<Cloud_Pair*>(ctx);
        watch::net_event(p->a.hub, name, data, nullptr);
    }
    static void on_b(std::string_view name, std::string_view data, void* ctx) {
        auto* p = static_cast<Cloud_Pair*>(ctx);
        watch::net_event(p->b.hub, name, data, &p->b_account);
        if (name != "watch.invited" || p->viewing) return;
        // The watcher accepts the invitation at once.
        std::lock_guard<std::mutex> hold(p->b.hub.send_lock);
        if (p->b.hub.invites.empty()) return;
        watch::Watch_Invite inv = p->b.hub.invites.front();
        p->b.hub.invites.clear();
        p->view.room = inv.room;
        std::copy(inv.key, inv.key + watch::key_len, p->view.key);
        {
            std::lock_guard<std::mutex> lists(p->b.hub.list_lock);
            p->b.hub.views.push_back(&p->view);
        }
        p->viewing = true;
        watch::net_join(p->b.hub, &p->b.client, inv.room);
    }
    // One pass of both main threads.
    void pass() {
        kivocloud::poll(&a.client, on_a, this);
        kivocloud::poll(&b.client, on_b, this);
        watch::net_tick(a.hub, &a.client);
        watch::net_tick(b.hub, &b.client);
        in_flight_max_seen = std::max(in_flight_max_seen, a.hub.sends_in_flight);
        if (sharing) {
            watch::Screen s = sharer.screen();
            watch::Step_In in{&s, {}, false, left, sharer.s, base::monotonic_ns()};
            int64_t before = watch::pipeline_count(a.hub);
            if (watch::share_step(a.hub, share, in) == watch::Step::Sent) {
                sent_at.push_back(in.now);
                pipeline_max_seen = std::max(pipeline_max_seen, before);
            }
        }
    }
    template <class Pred>
    bool pump(Pred pred, int ms = 5000) {
        int64_t end = base::monotonic_ns() + ms * 1'000'000ll;
        for (;;) {
            pass();
            if (pred()) return true;
            if (base::monotonic_ns() > end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    void run_for(int ms) {
        pump([] { return false; }, ms);
    }
    bool start_share() {
        if (!kivocloud::client_start(&a.client)) return false;
        if (!pump([&] { return a.hub.supported; })) return false;
        a_device = device_of_probe("");
        if (!kivocloud::client_start(&b.client)) return false;
        if (!pump([&] { return b.hub.supported; })) return false;
        b_device = device_of_probe(a_device);
        {
            std::lock_guard<std::mutex> lists(a.hub.list_lock);
            a.hub.shares.push_back(&share);
        }
        sharing = true;
        std::string err;
        std::string_view pub(reinterpret_cast<const char*>(kivocloud::x25519_public(b_account)),
                             32);
        if (!watch::net_open(a.hub, &a.client, share, b_device, pub, &err)) return false;
        return pump([&] { return share.joined.load() && view.has_frame.load(); });
    }
    std::string dump(Term& t, bool scrollback) {
        std::lock_guard<std::mutex> hold(t.s->terminal_lock);
        return scrollback ? term::dump_scrollback(t.s->terminal) : term::dump_screen(t.s->terminal);
    }
};

} // namespace

TEST(WatchCloud, WatcherFollowsTheSharer) {
    Cloud_Pair p;
    ASSERT_TRUE(p.start_share());
    EXPECT_TRUE(p.viewing);
    p.sharer.feed("\x1b[38;5;33mpalette\x1b[0m \x1b[38;2;9;8;7;48;2;200;100;50mdirect\x1b[0m "
                  "\x1b[1;3;9;53mstyled\x1b[0m \xe4\xb8\xad\xe6\x96\x87 e\xcc\x81\r\n");
    for (int i = 2; i <= 23; i++) p.sharer.feed("fill " + std::to_string(i) + "\r\n");
    ASSERT_TRUE(p.pump([&] { return p.dump(p.watcher, false) == p.dump(p.sharer, false); }));
    for (int i = 1; i <= 30; i++) p.sharer.feed("line " + std::to_string(i) + "\r\n");
    EXPECT_TRUE(p.pump([&] {
        return p.dump(p.watcher, false) == p.dump(p.sharer, false) &&
               p.dump(p.watcher, true) == p.dump(p.sharer, true);
    }));
    EXPECT_EQ(p.dump(p.watcher, true), p.dump(p.sharer, true));
    EXPECT_TRUE(p.dump(p.sharer, true)
                    .ends_with("fill 23\nline 1\nline 2\nline 3\nline 4\n"
                               "line 5\nline 6\nline 7\n"));

    // A stream of output: frames stay 66 ms apart and the pipeline below 33.
    p.sent_at.clear();
    int64_t end = base::monotonic_ns() + 1'500'000'000;
    int n = 0;
    while (base::monotonic_ns() < end) {
        for (int k = 0; k < 50; k++) p.sharer.feed("burst " + std::to_string(n++) + "\r\n");
        p.pass();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_GE(p.sent_at.size(), 5u);
    for (size_t i = 1; i < p.sent_at.size(); i++)
        EXPECT_GE(p.sent_at[i] - p.sent_at[i - 1], watch::frame_spacing_ns);
    EXPECT_LT(p.pipeline_max_seen, watch::pipeline_max);
    EXPECT_LE(p.in_flight_max_seen, watch::sends_in_flight_max);
    EXPECT_TRUE(p.pump([&] { return p.dump(p.watcher, false) == p.dump(p.sharer, false); }));
}

TEST(WatchCloud, PausesAndNoCatchUpAfterThem) {
    Cloud_Pair p;
    ASSERT_TRUE(p.start_share());
    p.sharer.feed("Password: ");
    p.left = "Password:";
    uint64_t before = p.share.sent;
    ASSERT_TRUE(
        p.pump([&] { return p.view.held.load() == (uint8_t)watch::Held_Reason::Password; }));
    p.run_for(300);
    EXPECT_EQ(p.share.sent, before + 1); // one Held, then nothing while it lasts

    // Output that goes by during the pause is not caught up once it ends.
    for (int i = 0; i < 60; i++) p.sharer.feed("during " + std::to_string(i) + "\r\n");
    p.left.clear();
    uint64_t at_end = p.share.sent;
    ASSERT_TRUE(p.pump([&] { return p.view.held.load() == (uint8_t)watch::Held_Reason::None; }));
    EXPECT_EQ(p.share.sent, at_end + 1); // the forced frame alone
    EXPECT_FALSE(p.share.tail_busy);
    EXPECT_TRUE(p.pump([&] { return p.dump(p.watcher, false) == p.dump(p.sharer, false); }));
}

TEST(WatchCloud, DroppedConnectionClosesTheRooms) {
    Cloud_Pair p;
    ASSERT_TRUE(p.start_share());
    kivocloud::testserver::server_drop(&p.server);
    EXPECT_TRUE(p.pump([&] { return p.view.over.load(); }));
    EXPECT_TRUE(p.pump([&] { return !p.share.joined.load() || p.share.declined.load(); }));
}
