// Watching a friend's terminal over the loopback cloud service, inside the program: two signed-in
// homes that are contacts, the share sheet's friends from the contact list, a share sealed to
// the friend's key, the invitation accepted into a watching split that shows the sharer's
// text, and one Held per pause with nothing caught up after it; what the status lines' watch
// bars tell on both sides all along, and their Stop buttons ending the view and the share.
#include <gtest/gtest.h>

#include "base/base64.h"
#include "kivocloud/seal.h"
#include "src/app/cards/toasts.h"
#include "src/app/people/test/homes.h"
#include "src/app/watch/ask.h"
#include "src/app/watch/watch.h"
#include "src/app/windows/manage.h"
#include "src/app/windows/status_line.h"
#include "src/arrange/layout.h"
#include "src/watch/test/rooms.h"
#include "term/host/snapshot.h"
#include "term/session/session.h"
#include "uikit/toasts.h"

namespace {

using namespace app;
using kivo_test::Home;

// The ASCII text of a split's screen row.
std::string row_text(const Pane& p, int64_t row) {
    term::Session* s = p.session.load();
    if (!s) return {};
    term::Snapshot snap;
    term::session_snapshot(*s, snap);
    std::string out;
    if (row < snap.rows && snap.cells.len >= snap.rows * snap.cols)
        for (int64_t c = 0; c < snap.cols; c++) {
            uint32_t cp = snap.cells[row * snap.cols + c].cp;
            out += cp >= 32 && cp < 127 ? char(cp) : ' ';
        }
    term::snapshot_free(snap);
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

// The value of one line of `watch SPLIT status`.
Status_Watch bar_of(Home& h, const Pane& p) {
    Status_Watch w;
    watch_bar_facts(h.o.app, p, &w);
    return w;
}

std::string status_of(Home& h, const Pane& p, std::string_view key) {
    std::string text = h.text({"watch", std::to_string(p.id), "status"});
    std::string want = std::string(key) + " ";
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        if (text.compare(at, want.size(), want) == 0)
            return text.substr(at + want.size(), end - at - want.size());
        at = end + 1;
    }
    return {};
}

TEST(WatchCloud, ShareWithAContactOverTheService) {
    // The variables the cases change later are put in the environment now, empty (as if unset),
    // while no thread runs: changing a variable that is there replaces its entry in place,
    // where adding one can move the environment that a thread starting a program reads.
    setenv("KIVOTERM_WATCH_FRIENDS", "", 1);
    setenv("KIVOTERM_WATCH_FOCUSED", "", 1);
    kivo_test::Service_Env env;
    kivocloud::testserver::Server server;
    ASSERT_TRUE(kivocloud::testserver::server_start(&server));
    watch_test::Rooms rooms;
    watch_test::rooms_install(server, rooms);
    setenv("KIVOTERM_CLOUD_ADDR", kivocloud::testserver::server_address(&server).c_str(), 1);
    setenv("KIVOTERM_CLOUD_KEY", server.public_key_b64.c_str(), 1);
    {
        Home a, b;
        kivo_test::sign_up(a, server, "ann@example.org");
        kivo_test::sign_up(b, server, "bob@example.org");
        kivo_test::befriend(a, b);
        if (HasFatalFailure()) return;
        auto frames = [&](auto pred, int ms = 20000) {
            return kivo_test::both(
                a, b,
                [&] {
                    watch_tick(a.o.app);
                    watch_tick(b.o.app);
                    return pred();
                },
                ms);
        };
        // The service answers the probe: sharing is offered, to the contact by name, and the
        // window is drawn again in the frame that takes the answer.
        ASSERT_TRUE(kivo_test::both(a, b, [&] {
            a.o.w->dirty = false;
            watch_tick(a.o.app);
            watch_tick(b.o.app);
            return watch_available(a.o.app);
        }));
        EXPECT_TRUE(a.o.w->dirty);
        Pane& shared = *a.o.w->focused;
        term::Session_Config sc;
        sc.bare = true;
        sc.cols = 80;
        sc.rows = 24;
        shared.session.store(term::session_start(sc).session);
        term::parse(*shared.session.load(), "hello over the cloud\r\n");
        // Ann calls Bob "Bobby"; his handle stays "bob".
        ASSERT_EQ(cloud_state(a.o.app).people.persons.size(), 1u);
        kivocloud::Person& contact = cloud_state(a.o.app).people.persons[0];
        contact.nickname = "Bobby";
        const std::string bob = "Bobby";
        ASSERT_EQ(contact.kivo_name, "bob");

        // The share sheet offers the contacts, also one whose key has not come yet; a test's
        // list of friends stands for them when it is set.
        struct Offer {
            const char* list;
            bool has_pub;
            std::vector<std::string> want;
        } offers[] = {
            {"", true, {bob}},
            {"", false, {bob}},
            {"carl,dora", true, {"carl", "dora"}},
        };
        for (const Offer& o : offers) {
            SCOPED_TRACE(*o.list ? o.list : "-");
            kivo_test::Env_Scope list{"KIVOTERM_WATCH_FRIENDS", o.list};
            contact.has_pub = o.has_pub;
            watch_ask_open(a.o.app, *a.o.w);
            EXPECT_TRUE(watch_ask_of(a.o.app).open);
            EXPECT_EQ(watch_ask_of(a.o.app).friends, o.want);
            watch_ask_of(a.o.app).open = false;
        }

        // A name nobody has; a contact whose key has not come yet; then Bob by his handle.
        Share_Choices c;
        c.friend_name = "nobody";
        bool ok = false;
        EXPECT_EQ(watch_share_start(a.o.app, shared, c, &ok), "nobody isn't among your friends.");
        EXPECT_FALSE(ok);
        contact.has_pub = false;
        c.friend_name = "bob";
        EXPECT_EQ(watch_share_start(a.o.app, shared, c, &ok),
                  "Can't reach bob securely yet. Try again in a moment.");
        EXPECT_FALSE(ok);
        contact.has_pub = true;
        c.earlier = true;
        EXPECT_FALSE(bar_of(a, shared).shared);
        watch_share_start(a.o.app, shared, c, &ok);
        ASSERT_TRUE(ok);
        EXPECT_TRUE(bar_of(a, shared).shared);
        EXPECT_FALSE(bar_of(a, shared).joined); // "Waiting for ... to accept"
        EXPECT_EQ(bar_of(a, shared).friend_name, bob);

        // B's invitation comes from the service as a toast; accepting opens the watching split.
        b.o.app.wins.focused = b.o.w;
        kivo_test::Env_Scope focused{"KIVOTERM_WATCH_FOCUSED", "1"};
        auto toasted = [&] {
            for (const uikit::Toast& t : toasts(b.o.app).toasts)
                if (t.key.starts_with("watch:")) return true;
            return false;
        };
        ASSERT_TRUE(frames(toasted));
        EXPECT_FALSE(bar_of(b, *b.o.w->focused).invite_from.empty()); // "... invites you ..."
        std::string said;
        ASSERT_TRUE(frames([&] {
            said = watch_answer(b.o.app, *b.o.w->focused, true);
            return said != "No invitation to watch";
        }));
        EXPECT_TRUE(said.starts_with("Watching ")) << said;
        Pane& view = *b.o.w->focused;
        ASSERT_TRUE(frames([&] { return row_text(view, 0) == "hello over the cloud"; }))
            << row_text(view, 0);
        EXPECT_EQ(status_of(a, shared, "joined"), "yes");
        EXPECT_TRUE(bar_of(a, shared).joined);
        EXPECT_TRUE(bar_of(b, view).watching);
        EXPECT_TRUE(bar_of(b, view).first_screen);
        EXPECT_TRUE(bar_of(b, view).invite_from.empty());

        // A password prompt: one Held, nothing more while it lasts; after it, no catch-up of
        // what went by, only the screen as it is.
        term::parse(*shared.session.load(), "Password: ");
        ASSERT_TRUE(frames([&] { return status_of(b, view, "held") == "password"; }));
        EXPECT_EQ(bar_of(a, shared).held, 1);
        EXPECT_EQ(bar_of(b, view).held, 1);
        int64_t during = std::stoll(status_of(a, shared, "messages"));
        frames([] { return false; }, 400); // several frames' worth of ticks
        EXPECT_EQ(std::stoll(status_of(a, shared, "messages")), during);
        for (int i = 0; i < 40; i++)
            term::parse(*shared.session.load(), "\r\nduring " + std::to_string(i));
        term::parse(*shared.session.load(), "\r\nback\r\n");
        ASSERT_TRUE(frames([&] { return status_of(b, view, "held") == "none"; }));
        EXPECT_TRUE(frames([&] {
            return row_text(view, 23).empty() && row_text(view, 22) == "back";
        })) << row_text(view, 22);
        EXPECT_EQ(std::stoll(status_of(a, shared, "messages")), during + 1);
        // The watching split's Stop closes it at the next tick, outside the press; the sharer's
        // Stop ends the share.
        const int64_t view_id = view.id;
        watch_bar_press(b.o.app, view, 1);
        EXPECT_TRUE(pane_by_id(b.o.app, view_id));
        watch_tick(b.o.app);
        EXPECT_FALSE(pane_by_id(b.o.app, view_id));
        watch_bar_press(a.o.app, shared, 1);
        EXPECT_FALSE(bar_of(a, shared).shared);

        // An invitation for a room id that is not a room's is none; one names Ann by her own
        // name, taken without its controls (the answer and the status carry what remains of it).
        // A room the service does not know ends the view as stopped.
        ASSERT_EQ(cloud_state(b.o.app).people.persons.size(), 1u);
        kivocloud::Person& ann = cloud_state(b.o.app).people.persons[0];
        ann.nickname.clear();
        ann.name = "\x1b[31mAnn";
        std::string box;
        const auto& keys = cloud_state(b.o.app).account.keys;
        ASSERT_TRUE(kivocloud::seal_to(
            std::string_view(reinterpret_cast<const char*>(keys.account_pub), 32),
            std::string(32, 'k'), &box));
        auto invited = [&](std::string_view room) {
            cloud_state(b.o.app).watch_event(b.o.app, "watch.invited",
                                             "{\"room_id\":\"" + std::string(room) +
                                                 "\",\"invite\":\"" + base::base64_encode(box) +
                                                 "\",\"from_account_id\":\"" + ann.account_id +
                                                 "\"}");
        };
        Pane& here = *b.o.w->focused;
        invited("\\u001b[2J0123456789abcdef0123456789ab");
        EXPECT_EQ(b.text({"watch", std::to_string(here.id), "invites"}), "");
        invited("0123456789abcdef0123456789abcdef");
        EXPECT_EQ(b.text({"watch", std::to_string(here.id), "accept"}), "Watching [31mAnn");
        Pane& odd = *b.o.w->focused;
        ASSERT_NE(&odd, &here);
        EXPECT_EQ(status_of(b, odd, "watching"), "[31mAnn");
        ASSERT_TRUE(frames([&] { return status_of(b, odd, "over") == "yes"; }));
        EXPECT_EQ(status_of(b, odd, "ended"), "stopped");
        EXPECT_TRUE(bar_of(b, odd).ended);

        // The word after accept is the side the watching split opens on (or a room id): left
        // and above put it first in its split, right and below second, across or down.
        const std::string odd_id = std::to_string(odd.id);
        EXPECT_EQ(b.text({"watch", odd_id, "stop"}), "stopped watching");
        struct Side_Case {
            const char* word;
            arrange::Split kind;
            bool first;
        } sides[] = {{"left", arrange::Split::Right, true}, {"below", arrange::Split::Down, false}};
        const char* rooms[] = {"00112233445566778899aabbccddeeff",
                               "ffeeddccbbaa99887766554433221100"};
        for (size_t i = 0; i < std::size(sides); i++) {
            SCOPED_TRACE(sides[i].word);
            Pane& from = *b.o.w->focused;
            invited(rooms[i]);
            EXPECT_EQ(b.text({"watch", std::to_string(from.id), "accept", sides[i].word}),
                      "Watching [31mAnn");
            Pane& seen = *b.o.w->focused;
            ASSERT_NE(&seen, &from);
            arrange::Layout_Node* leaf = arrange::find_leaf(b.o.w->root, &seen);
            ASSERT_TRUE(leaf && leaf->parent);
            EXPECT_EQ(leaf->parent->kind, sides[i].kind);
            EXPECT_EQ(leaf->parent->first == leaf, sides[i].first);
            EXPECT_EQ(b.text({"watch", std::to_string(seen.id), "stop"}), "stopped watching");
        }
        watch_end(a.o.app);
        watch_end(b.o.app);
    }
    kivocloud::testserver::server_stop(&server);
}

} // namespace
