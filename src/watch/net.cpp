// Watch messages over the cloud service, on the main thread. Covered by
// src/watch/test/cloud_test.cpp.
#include "src/watch/net.h"

#include <algorithm>

#include "base/base64.h"
#include "kivocloud/client.h"
#include "kivocloud/json.h"
#include "kivocloud/seal.h"

namespace watch {

namespace {

// Turns the hub's network list into service calls, and the service's answers and events into
// changes of shares, views and invitations. net_tick is the regular step: it notices a lost
// connection, probes whether the service knows the watch calls, and sends what waits up to a limit
// of unanswered messages. Calls whose answer matters to a room carry a heap Room_Ask, which the
// answer's callback deletes. net_event takes what the service pushes and hands it to the hub's
// functions.
struct Room_Ask {
    Hub* hub;
    std::string room;
};

std::string room_args(std::string_view room) {
    return "{\"room_id\":\"" + kivocloud::json_escape(room) + "\"}";
}

// The answer of "watch.send": one fewer unanswered; a room the service does not know closed.
void sent(kivocloud::Request* r, void*) {
    auto* ask = static_cast<Room_Ask*>(r->user_data);
    {
        std::lock_guard<std::mutex> hold(ask->hub->send_lock);
        // rooms_lost sets the count to 0 while answers may still be on their way; the floor keeps
        // a late one from taking it below 0.
        ask->hub->sends_in_flight = std::max<int64_t>(0, ask->hub->sends_in_flight - 1);
    }
    // Called after the block has ended, since room_closed takes the send lock itself.
    if (!r->ok && r->error == "not_found") room_closed(*ask->hub, ask->room);
    delete ask;
}

// The answer of "watch.open" or "watch.join": an error closes the room.
void opened(kivocloud::Request* r, void*) {
    auto* ask = static_cast<Room_Ask*>(r->user_data);
    if (!r->ok) room_closed(*ask->hub, ask->room);
    delete ask;
}

void probed(kivocloud::Request* r, void*) {
    Hub* h = static_cast<Hub*>(r->user_data);
    h->probe_answered = true;
    // Any answer but unknown_op, even an error about the probe room, shows that the service has
    // the watch calls.
    h->supported = r->ok || r->error != "unknown_op";
    if (h->supported) worker_start(*h);
    if (h->wake) h->wake(h->wake_user);
}

// The connection dropped: every room is gone with it.
void rooms_lost(Hub& h) {
    // The names are copied because room_closed takes the watch lock, which the block below holds.
    std::vector<std::string> rooms;
    {
        std::lock_guard<std::mutex> hold(h.list_lock);
        for (Watch_Share* s : h.shares) rooms.push_back(s->room);
        for (Watch_View* v : h.views)
            if (!v->over.load()) {
                v->why.exchange((uint8_t)Over_Why::Lost);
                v->over.exchange(true);
            }
    }
    for (const std::string& r : rooms) room_closed(h, r, Over_Why::Lost);
    std::lock_guard<std::mutex> hold(h.send_lock);
    for (Watch_Invite& i : h.invites) key_wipe(i.key);
    h.invites.clear();
    // A count left at 16 from the dropped connection would keep net_tick from sending anything
    // after the next one.
    h.sends_in_flight = 0;
}

} // namespace

void net_tick(Hub& h, kivocloud::Client* c) {
    if (!c || !h.relay.empty()) {
        // With the flags cleared, a client that appears later is probed afresh.
        h.probe_sent = h.probe_answered = h.supported = h.connected_seen = false;
        return;
    }
    bool ready = c->state.load() == (uint8_t)kivocloud::Client_State::Online;
    // Only the change from connected to not connected runs rooms_lost; further ticks while offline
    // return below.
    if (!ready && h.connected_seen) {
        h.connected_seen = false;
        rooms_lost(h);
        return;
    }
    h.connected_seen = ready;
    if (!ready) return;
    if (!h.probe_sent) {
        h.probe_sent = true;
        kivocloud::call(c, "watch.leave", "{\"room_id\":\"probe\"}", probed, &h, false, false);
    }
    for (;;) {
        Net_Item item;
        {
            std::lock_guard<std::mutex> hold(h.send_lock);
            // The limit is tested before the item is looked at, so a leave also waits here and
            // keeps its place behind earlier messages.
            if (h.net.empty() || h.sends_in_flight >= sends_in_flight_max) break;
            item = std::move(h.net.front());
            h.net.pop_front();
            // Counted in the same hold that takes it off the list, so pipeline_count sees it
            // throughout. A leave is not counted, as its call has no callback to count it down.
            if (!item.payload.empty()) h.sends_in_flight++;
        }
        if (item.payload.empty()) {
            kivocloud::call(c, "watch.leave", room_args(item.room), nullptr, nullptr, false, false);
            continue;
        }
        // Room ids are hexadecimal and payloads Base64: neither needs escaping.
        std::string args =
            "{\"room_id\":\"" + item.room + "\",\"payload\":\"" + item.payload + "\"}";
        kivocloud::call(c, "watch.send", args, sent, new Room_Ask{&h, item.room}, false, false);
    }
}

// Seals the share's key to the friend's public key and sends it as the invitation. True means only
// that the call was made: a refusal comes later to opened, which closes the room. error must not
// be null.
bool net_open(Hub& h, kivocloud::Client* c, const Watch_Share& s, std::string_view peer_account_id,
              std::string_view peer_public_key, std::string* error) {
    std::string box;
    std::string_view key(reinterpret_cast<const char*>(s.key), key_len);
    if (!c || !kivocloud::seal_to(peer_public_key, key, &box)) {
        *error = "Could not send the invitation. Try again.";
        return false;
    }
    std::string args = "{\"room_id\":\"" + s.room + "\",\"peer_account_id\":\"" +
                       kivocloud::json_escape(peer_account_id) + "\",\"invite\":\"" +
                       base::base64_encode(box) + "\"}";
    kivocloud::call(c, "watch.open", args, opened, new Room_Ask{&h, s.room}, false, false);
    return true;
}

// Does nothing without a client. An error answer reaches opened, and room_closed then marks the
// view over.
void net_join(Hub& h, kivocloud::Client* c, std::string_view room) {
    if (c)
        kivocloud::call(c, "watch.join", room_args(room), opened,
                        new Room_Ask{&h, std::string(room)}, false, false);
}

void net_decline(Hub&, kivocloud::Client* c, std::string_view room) {
    if (c) kivocloud::call(c, "watch.decline", room_args(room), nullptr, nullptr, false, false);
}

// False means the event is not a watch event. One that does not parse or names no room is still
// reported as handled, but changes nothing.
bool net_event(Hub& h, std::string_view name, std::string_view data,
               const kivocloud::X25519_Key* account) {
    if (!name.starts_with("watch.")) return false;
    kivocloud::Json j;
    if (!kivocloud::json_parse(data, &j)) return true;
    std::string room = kivocloud::json_str(&j, "room_id");
    if (room.empty()) return true;
    if (name == "watch.invited") {
        std::string box = kivocloud::json_bytes(&j, "invite"), key;
        // An invitation that this account cannot open, or that does not hold a 32-byte key, adds
        // nothing to the list.
        if (account && kivocloud::open_sealed(*account, box, &key) && key.size() == key_len) {
            // The sharer as this account knows it: its contact's name.
            const std::string from = kivocloud::json_str(&j, "from_account_id");
            std::string name = h.name_of && !from.empty() ? h.name_of(h.name_user, from) : "";
            invite_add(h, room, name.empty() ? "A friend" : name, key);
        }
        // Outside the condition, so whatever a refused invitation left in key is overwritten too.
        std::fill(key.begin(), key.end(), 0);
    } else if (name == "watch.joined") {
        std::lock_guard<std::mutex> hold(h.list_lock);
        for (Watch_Share* s : h.shares)
            if (s->room == room) s->joined.exchange(true);
    } else if (name == "watch.msg") {
        std::string payload = kivocloud::json_bytes(&j, "payload");
        if (!payload.empty()) view_take(h, room, std::move(payload));
    } else if (name == "watch.closed") {
        // "gone": the service closed the room as the sharer's connection ended.
        room_closed(h, room,
                    kivocloud::json_str(&j, "reason") == "gone" ? Over_Why::Gone
                                                                : Over_Why::Stopped);
    }
    if (h.wake) h.wake(h.wake_user);
    return true;
}

} // namespace watch
