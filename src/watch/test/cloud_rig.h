// Two clients of the loopback cloud service (two homes) with a watch hub each, a share on the
// first and the view of it on the second, accepted as soon as its invitation arrives; and the
// main threads' passes that poll the clients, run the network steps and the share's step.
// Used by src/watch/test/cloud_test.cpp and src/watch/bench/watch_bench.cpp.
#pragma once

#include <string>
#include <vector>

#include "kivocloud/client.h"
#include "src/watch/net.h"
#include "src/watch/share.h"
#include "src/watch/test/rooms.h"
#include "src/watch/test/screens.h"

namespace watch_test {

using kivocloud::testserver::Server;

// The constructor copies the server's address and public key into the client, so the server has to
// be running by then. Nothing connects here: start_share calls client_start later, one side at a
// time.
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
    bool account_made = false;
    Term sharer, watcher{80, 24};
    watch::Watch_Share share;
    watch::Watch_View view;
    bool viewing = false;
    std::string a_device, b_device;
    // What the share's steps did.
    std::vector<int64_t> sent_at;
    // The pipeline figure is the count taken just before a step that sent a frame, which is the
    // count that step compared with its limit.
    int64_t pipeline_max_seen = 0, in_flight_max_seen = 0;
    std::string left; // the text left of the sharer's cursor
    bool sharing = false;
    std::string invited_from; // the sharer's name on the watcher's invitation

    // The sharer's terminal runs `program` when one is given.
    explicit Cloud_Pair(const char* program = nullptr) : sharer(80, 24, program) {
        watch_test::rooms_install(server, rooms);
        account_made = kivocloud::x25519_make(&b_account);
        // The bytes run 5, 8, 11 and so on up to 98, all different, so a key that arrives shifted
        // or cut short would not match.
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
        // The workers stop first: the hubs' lists hold plain pointers to `share` and `view`, which
        // are declared after the hubs and so destroyed before them.
        watch::worker_stop(a.hub);
        watch::worker_stop(b.hub);
        kivocloud::client_stop(&a.client, nullptr);
        kivocloud::client_stop(&b.client, nullptr);
        kivocloud::testserver::server_stop(&server);
        kivocloud::x25519_free(&b_account);
    }
    // Returns the device of the first logged "watch.leave" that is not `not_this`, or an empty
    // string when there is none. The lock is needed because the server adds to its log while the
    // test runs.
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
        // net_event has already put the opened invitation on the hub's list by now. `viewing`
        // keeps a second invitation from adding the same view again.
        if (name != "watch.invited" || p->viewing) return;
        // The watcher accepts the invitation at once.
        std::lock_guard<std::mutex> hold(p->b.hub.send_lock);
        if (p->b.hub.invites.empty()) return;
        // A copy, not a reference, because the list is cleared on the next line while `inv` is
        // still read below.
        watch::Watch_Invite inv = p->b.hub.invites.front();
        p->b.hub.invites.clear();
        p->invited_from = inv.from;
        p->view.room = inv.room;
        std::copy(inv.key, inv.key + watch::key_len, p->view.key);
        {
            std::lock_guard<std::mutex> lists(p->b.hub.list_lock);
            // The view goes on the list with its room and key already set, and before net_join, so
            // the first message of the room finds a view that can take it.
            p->b.hub.views.push_back(&p->view);
        }
        p->viewing = true;
        watch::net_join(p->b.hub, &p->b.client, inv.room);
    }
    // One pass of both main threads.
    void pass() {
        kivocloud::poll(&a.client, on_a, this);
        kivocloud::poll(&b.client, on_b, this);
        // Events are polled before the network steps, and the share steps last, so a frame queued
        // in this pass waits for the net_tick of a later one.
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
        // The ll suffix makes the product 64-bit: 5000 ms is 5,000,000,000 ns, more than a 32-bit
        // int holds.
        int64_t end = base::monotonic_ns() + ms * 1'000'000ll;
        for (;;) {
            pass();
            // Tested after the pass and before the deadline, so there is at least one pass and a
            // success in the last one still counts.
            if (pred()) return true;
            if (base::monotonic_ns() > end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    void run_for(int ms) {
        pump([] { return false; }, ms);
    }
    bool start_share() {
        if (!started || !account_made) return false;
        if (!kivocloud::client_start(&a.client)) return false;
        if (!pump([&] { return a.hub.supported; })) return false;
        // Side b has not been started yet, so the first probe in the log is a's. Starting both
        // together would leave the two devices impossible to tell apart.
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
        // The key is 32 raw bytes that may include zeros, hence the explicit length.
        std::string_view pub(reinterpret_cast<const char*>(kivocloud::x25519_public(b_account)),
                             32);
        if (!watch::net_open(a.hub, &a.client, share, b_device, pub, &err)) return false;
        // The invitation being sent proves little; waiting for the join and a first frame means
        // the whole path has worked once.
        return pump([&] { return share.joined.load() && view.has_frame.load(); });
    }
    std::string dump(Term& t, bool scrollback) {
        std::lock_guard<std::mutex> hold(t.s->terminal_lock);
        return scrollback ? term::dump_scrollback(t.s->terminal) : term::dump_screen(t.s->terminal);
    }
};

} // namespace watch_test
