// Sharing and watching over the loopback cloud service between two clients (two homes): the
// probe, the invitation sealed to the watcher's account key, the join, frames and lines as
// "watch.send" and "watch.msg", and the watcher's grid equal to the sharer's; each pause sends
// one Held, no lines are caught up after a pause, back-pressure keeps the pipeline below 33,
// frames stay at least 66 ms apart, and a dropped connection closes the rooms.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "base/clock.h"
#include "src/watch/test/cloud_rig.h"

using Cloud_Pair = watch_test::Cloud_Pair;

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

// The watcher's connection dropped, or the sharer's alone (its program killed: the service
// closes its rooms): the view is over, saying which; the invitation named the sharer as the
// watcher's contact.
TEST(WatchCloud, ConnectionsThatEndCloseTheRooms) {
    for (bool sharer_only : {false, true}) {
        SCOPED_TRACE(sharer_only ? "the sharer's connection" : "every connection");
        Cloud_Pair p;
        p.b.hub.name_user = &p;
        p.b.hub.name_of = [](void* u, std::string_view id) {
            return id == static_cast<Cloud_Pair*>(u)->a_device ? std::string("Ann") : "";
        };
        ASSERT_TRUE(p.start_share());
        EXPECT_EQ(p.invited_from, "Ann");
        if (sharer_only) kivocloud::client_stop(&p.a.client, nullptr);
        else kivocloud::testserver::server_drop(&p.server);
        EXPECT_TRUE(p.pump([&] { return p.view.over.load(); }));
        EXPECT_EQ(p.view.why.load(),
                  uint8_t(sharer_only ? watch::Over_Why::Gone : watch::Over_Why::Lost));
        if (!sharer_only) {
            EXPECT_TRUE(p.pump([&] { return !p.share.joined.load() || p.share.declined.load(); }));
        }
    }
}
