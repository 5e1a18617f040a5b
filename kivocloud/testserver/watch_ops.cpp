// The service's side of watching a friend's terminal: rooms that carry sealed watch messages
// from a sharer's session to the one watcher that joined, and tell each side of the other's
// coming and going. An account is named by its device's fingerprint here, or by its account
// once signed in.
//   "watch.open"     {"room_id", "peer_account_id", "invite"}: the room, and "watch.invited" to
//                    the peer's live session ("not_found" when it has none)
//   "watch.join"     the watcher of the room; "watch.joined" to the sharer
//   "watch.send"     {"room_id", "payload"} from the sharer: "watch.msg" to the watcher
//   "watch.decline", "watch.leave"
//                    the room ends: "watch.closed" to the other side ("probe" only answers)
// A session that ends (the program killed, the connection lost, or silent past the service's
// limit) closes its rooms: the other side hears "watch.closed" with the reason "gone".
// Covered by src/watch/test/cloud_test.cpp and src/app/watch/test/watch_cloud_test.cpp.
#include "kivocloud/json.h"
#include "kivocloud/testserver/server.h"

namespace kivocloud::testserver {

namespace {

Watch_Rooms& rooms_of(Op_Call& c) { return *c.server->rooms; }

std::string arg(Op_Call& c, const char* key) { return json_str(c.args, key); }

// A frame on the wire: two bytes of length, the sealed frame and its 16-byte tag.
constexpr int64_t frame_overhead = 2 + 16;

void event_to(Session* ss, std::string_view name, const std::string& data,
              int64_t* wire_bytes = nullptr) {
    if (!ss || ss->done.load()) return;
    Op_Call tmp;
    emit_event(tmp, name, data);
    if (wire_bytes) *wire_bytes += (int64_t)tmp.out[0].size() + frame_overhead;
    std::lock_guard<std::mutex> hold(ss->lock);
    ss->out_frames.push_back(tmp.out[0]);
    session_wake(ss);
}

std::string room_data(const std::string& room) { return "{\"room_id\":\"" + room + "\"}"; }

void op_open(Op_Call& c) {
    std::string room = arg(c, "room_id"), peer = arg(c, "peer_account_id");
    Session* to = nullptr;
    std::string from;
    {
        std::lock_guard<std::mutex> hold(c.server->lock);
        for (auto& ss : c.server->sessions) {
            if (ss->done.load()) continue;
            std::string fp = session_fingerprint(ss.get());
            // A signed-in peer is named by its account, as the program names it; so is the
            // sharer, so that the watcher can show its contact's name.
            const Cloud_Account* acc = account_of(c.server, ss.get());
            if (ss.get() == c.session) from = acc ? acc->id : fp;
            else if (fp == peer || (acc && acc->id == peer)) to = ss.get();
        }
    }
    if (!to) return reply_error(c, "not_found");
    {
        std::lock_guard<std::mutex> hold(rooms_of(c).lock);
        rooms_of(c).rooms[room].sharer = c.session;
    }
    reply_ok(c, "{}");
    event_to(to, "watch.invited",
             "{\"room_id\":\"" + room + "\",\"invite\":\"" + arg(c, "invite") +
                 "\",\"from_account_id\":\"" + from + "\"}");
}

void op_join(Op_Call& c) {
    std::string room = arg(c, "room_id");
    Session* sharer = nullptr;
    {
        std::lock_guard<std::mutex> hold(rooms_of(c).lock);
        auto it = rooms_of(c).rooms.find(room);
        if (it != rooms_of(c).rooms.end() && !it->second.watcher) {
            it->second.watcher = c.session;
            sharer = it->second.sharer;
        }
    }
    if (!sharer) return reply_error(c, "not_found");
    reply_ok(c, "{}");
    event_to(sharer, "watch.joined", room_data(room));
}

// The room ends for both; the other side hears it closed.
void close_room(Op_Call& c, const std::string& room) {
    Watch_Room r;
    {
        std::lock_guard<std::mutex> hold(rooms_of(c).lock);
        auto it = rooms_of(c).rooms.find(room);
        if (it == rooms_of(c).rooms.end()) return;
        r = it->second;
        rooms_of(c).rooms.erase(it);
    }
    Session* other = r.sharer == c.session ? r.watcher : r.sharer;
    event_to(other, "watch.closed", "{\"room_id\":\"" + room + "\",\"reason\":\"left\"}");
}

void op_decline(Op_Call& c) {
    close_room(c, arg(c, "room_id"));
    reply_ok(c, "{}");
}

void op_leave(Op_Call& c) {
    std::string room = arg(c, "room_id");
    if (room != "probe") close_room(c, room);
    reply_ok(c, "{}");
}

void op_send(Op_Call& c) {
    std::string room = arg(c, "room_id");
    Session* to = nullptr;
    bool known = false;
    {
        std::lock_guard<std::mutex> hold(rooms_of(c).lock);
        auto it = rooms_of(c).rooms.find(room);
        if (it != rooms_of(c).rooms.end() && it->second.sharer == c.session) {
            known = true;
            to = it->second.watcher;
        }
        rooms_of(c).sends++;
        rooms_of(c).send_bytes += (int64_t)arg(c, "payload").size();
    }
    if (!known) return reply_error(c, "not_found");
    reply_ok(c, "{}");
    int64_t wire = 0;
    event_to(to, "watch.msg",
             "{\"room_id\":\"" + room + "\",\"payload\":\"" + arg(c, "payload") + "\"}", &wire);
    std::lock_guard<std::mutex> hold(rooms_of(c).lock);
    rooms_of(c).msg_wire_bytes += wire;
}

} // namespace

void watch_session_gone(Server* s, Session* ss) {
    std::vector<std::pair<std::string, Session*>> told;
    {
        std::lock_guard<std::mutex> hold(s->rooms->lock);
        for (auto it = s->rooms->rooms.begin(); it != s->rooms->rooms.end();) {
            Watch_Room& r = it->second;
            if (r.sharer != ss && r.watcher != ss) {
                ++it;
                continue;
            }
            told.emplace_back(it->first, r.sharer == ss ? r.watcher : r.sharer);
            it = s->rooms->rooms.erase(it);
        }
    }
    // The other side hears that this side is gone, not that it left.
    for (auto& [room, other] : told)
        event_to(other, "watch.closed", "{\"room_id\":\"" + room + "\",\"reason\":\"gone\"}");
}

const Op watch_ops[] = {{"watch.open", op_open},
                        {"watch.join", op_join},
                        {"watch.decline", op_decline},
                        {"watch.leave", op_leave},
                        {"watch.send", op_send}};
const size_t watch_ops_count = sizeof watch_ops / sizeof watch_ops[0];

} // namespace kivocloud::testserver
