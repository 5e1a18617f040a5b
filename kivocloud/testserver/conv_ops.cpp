// The loopback service's conversation operations, one row each, over the sealed records of
// server.h (the service holds no key and no plain text):
//   "conv.list"       the caller's conversations by id, `list_page` a page (and what fits a
//                     frame), "next" a cursor
//   "conv.create"     a new conversation with its key set for generation 1 ("conflict" when the
//                     id is taken; a direct one, or an account's self one, that exists
//                     already is answered with its id)
//   "conv.key"        the caller's box of the current or a given generation, with its sealer
//   "conv.msgs"       messages after "after", `msgs_page` at most and no more than fit a frame
//   "conv.post"       appends a message and sends "conv.msg" to every member; a generation
//                     that is not current, or one that ended, is "conflict" (data "ended"); a
//                     "seq" asked for that is not the next number is "conflict" (data "seq":
//                     the next)
//   "conv.read"       raises the caller's read mark (never past the last message) and sends
//                     "conv" to the members, whose next list shows every member's mark
//   "conv.rekey"      the next generation, a box for every member; "conv.add", "conv.remove",
//                     "conv.leave", "conv.set"; "account.find" by kivo name
//   "conv.attach"     opens an attachment upload ("att_id"); "conv.attach_get" sends one back
// Operations carrying an op id are carried out once; a repeat gets the first reply.
// Covered by kivocloud/test/conv_test.cpp and kivocloud/test/conv_files_test.cpp.
#include <algorithm>
#include <ctime>

#include "base/base64.h"
#include "base/text.h"
#include "kivocloud/crypto.h"
#include "kivocloud/testserver/server.h"

namespace kivocloud::testserver {

Cloud_Account* account_by_id(Server* s, std::string_view id) {
    for (auto& [email, acc] : s->accounts)
        if (acc.id == id) return &acc;
    return nullptr;
}

void tell_members(Server* s, const Conv_Room& room, const Session* except, std::string_view name,
                  std::string_view data) {
    for (const std::string& id : room.members)
        if (Cloud_Account* acc = account_by_id(s, id)) tell(s, *acc, except, name, data);
}

namespace {

std::string b64(std::string_view bytes) { return base::base64_encode(bytes); }
std::string quoted(std::string_view text) { return "\"" + json_escape(text) + "\""; }

bool member_of(const Conv_Room& room, std::string_view id) {
    return std::find(room.members.begin(), room.members.end(), id) != room.members.end();
}

// The caller's account and the named conversation it belongs to (lock held); replies with the
// error itself when either is missing.
Conv_Room* room_of(Op_Call& call, Cloud_Account** caller) {
    *caller = account_of(call.server, call.session);
    if (!*caller) {
        reply_error(call, "unauthorized");
        return nullptr;
    }
    auto it = call.server->convs.find(json_str(call.args, "conv_id"));
    if (it == call.server->convs.end() || !member_of(it->second, (*caller)->id)) {
        reply_error(call, "not_found");
        return nullptr;
    }
    return &it->second;
}

std::string pub_of(Server* s, const Cloud_Account& acc) {
    auto sw = s->swapped_pubs.find(acc.id);
    return sw != s->swapped_pubs.end() ? sw->second : acc.public_key;
}

int64_t read_of(const Conv_Room& room, const std::string& id) {
    auto it = room.read.find(id);
    return it == room.read.end() ? 0 : it->second;
}

std::string room_json(Server* s, const Conv_Room& room, const std::string& me) {
    std::string members;
    for (const std::string& id : room.members) {
        Cloud_Account* acc = account_by_id(s, id);
        if (!acc) continue;
        if (!members.empty()) members += ',';
        members += base::str_printf(
            "{\"account_id\":%s,\"kivo_name\":%s,\"name\":%s,\"admin\":%s,\"pub\":\"%s\","
            "\"read_seq\":%lld}",
            quoted(acc->id).c_str(), quoted(acc->kivo_name).c_str(), quoted(acc->name).c_str(),
            id == room.members[0] ? "true" : "false", b64(pub_of(s, *acc)).c_str(),
            (long long)read_of(room, id));
    }
    std::string title =
        room.title_ct.empty()
            ? std::string()
            : base::str_printf(",\"title_ct\":%s,\"title_gen\":%lld", quoted(room.title_ct).c_str(),
                               (long long)room.title_gen);
    return base::str_printf(
        "{\"conv_id\":%s,\"kind\":%s,\"last_seq\":%lld,\"read_seq\":%lld,\"gen\":%lld,"
        "\"members\":[%s],\"admins_only\":false%s}",
        quoted(room.id).c_str(), quoted(room.kind).c_str(), (long long)room.messages.size(),
        (long long)read_of(room, me), (long long)room.gen, members.c_str(), title.c_str());
}

// Stores a keys array for one generation; false when an entry names no member.
bool take_keys(Conv_Room& room, const Json* keys, int64_t gen, const std::string& by) {
    if (!keys || keys->kind != Json::Kind::Array) return false;
    for (const Json& k : keys->items) {
        std::string id = json_str(&k, "account_id");
        if (!member_of(room, id) || json_str(&k, "key").empty()) return false;
        room.keys[{gen, id}] = json_str(&k, "key");
        room.key_by[{gen, id}] = by;
    }
    return true;
}

// The reply of an earlier request with the same op id, sent again (lock held).
bool replay(Op_Call& call) {
    if (call.op_id.empty()) return false;
    auto it = call.server->replies.find(call.op + ":" + call.op_id);
    if (it == call.server->replies.end()) return false;
    reply_ok(call, it->second);
    return true;
}

void remember(Op_Call& call, const std::string& result_json) {
    if (!call.op_id.empty()) call.server->replies[call.op + ":" + call.op_id] = result_json;
    reply_ok(call, result_json);
}

void op_list(Op_Call& call) {
    Server* s = call.server;
    std::lock_guard<std::mutex> g(s->lock);
    Cloud_Account* me = account_of(s, call.session);
    if (!me) return reply_error(call, "unauthorized");
    std::string after = json_str(call.args, "after"), items, last;
    int n = 0;
    bool more = false;
    for (auto& [id, room] : s->convs) {
        if (id <= after || !member_of(room, me->id)) continue;
        std::string one = room_json(s, room, me->id);
        if (n == s->list_page || (n && items.size() + 1 + one.size() > page_bytes)) {
            more = true;
            break;
        }
        if (n++) items += ',';
        items += one;
        last = id;
    }
    reply_ok(call, "[" + items + "]", more ? ",\"next\":" + quoted(last) : std::string());
}

void op_create(Op_Call& call) {
    Server* s = call.server;
    std::lock_guard<std::mutex> g(s->lock);
    if (replay(call)) return;
    Cloud_Account* me = account_of(s, call.session);
    if (!me) return reply_error(call, "unauthorized");
    Conv_Room room;
    room.id = json_str(call.args, "conv_id");
    room.kind = json_str(call.args, "kind");
    room.members.push_back(me->id);
    if (const Json* m = call.args ? call.args->member("members") : nullptr;
        m && m->kind == Json::Kind::Array)
        for (const Json& id : m->items)
            if (id.kind == Json::Kind::String && account_by_id(s, id.text) && id.text != me->id)
                room.members.push_back(id.text);
    if (room.id.size() != 32 || (room.kind == "direct" && room.members.size() != 2))
        return reply_error(call, "bad_request");
    // Two people have one direct conversation, and an account one with itself: a second asked
    // for is answered with the first.
    for (auto& [id, r] : s->convs)
        if ((room.kind == "direct" && r.kind == "direct" && member_of(r, room.members[0]) &&
             member_of(r, room.members[1])) ||
            (room.kind == "self" && r.kind == "self" && member_of(r, me->id)))
            return remember(call, "{\"conv_id\":" + quoted(id) + "}");
    if (s->convs.count(room.id)) return reply_error(call, "conflict");
    if (!take_keys(room, call.args->member("keys"), 1, me->id))
        return reply_error(call, "bad_request");
    s->convs[room.id] = room;
    tell_members(s, room, call.session, "conv", "{}");
    s->changed.notify_all();
    remember(call, "{\"conv_id\":" + quoted(room.id) + "}");
}

void op_key(Op_Call& call) {
    std::lock_guard<std::mutex> g(call.server->lock);
    Cloud_Account* me;
    Conv_Room* room = room_of(call, &me);
    if (!room) return;
    int64_t gen = json_int(call.args, "gen");
    if (gen < 1) gen = room->gen;
    auto k = room->keys.find({gen, me->id});
    if (k == room->keys.end()) return reply_error(call, "not_found");
    reply_ok(call, base::str_printf("{\"gen\":%lld,\"key\":%s,\"by\":%s}", (long long)gen,
                                    quoted(k->second).c_str(),
                                    quoted(room->key_by[{gen, me->id}]).c_str()));
}

void op_msgs(Op_Call& call) {
    std::lock_guard<std::mutex> g(call.server->lock);
    Cloud_Account* me;
    Conv_Room* room = room_of(call, &me);
    if (!room) return;
    int64_t after = std::max<int64_t>(json_int(call.args, "after"), 0);
    std::string items;
    int n = 0;
    for (size_t i = size_t(after); i < room->messages.size() && n < call.server->msgs_page; ++i) {
        std::string m = conv_message_json(*room, room->messages[i], false);
        // A page is one frame: it ends before the message that would not fit (one alone always
        // fits, since it came in a request of at most a frame).
        if (n && items.size() + 1 + m.size() > page_bytes) break;
        if (n++) items += ',';
        items += m;
    }
    reply_ok(call, "[" + items + "]");
}

void op_post(Op_Call& call) {
    Server* s = call.server;
    std::lock_guard<std::mutex> g(s->lock);
    if (replay(call)) return;
    Cloud_Account* me;
    Conv_Room* room = room_of(call, &me);
    if (!room) return;
    int64_t gen = json_int(call.args, "gen");
    if (gen != room->gen || room->ended)
        return reply_error(call, "conflict",
                           room->ended && gen == room->gen ? "{\"ended\":true}" : "{}");
    Conv_Message m;
    m.seq = int64_t(room->messages.size()) + 1;
    // The sender seals the body under the number it asks for: another one is not its message.
    const Json* asked = call.args ? call.args->member("seq") : nullptr;
    if (asked && json_int(call.args, "seq") != m.seq)
        return reply_error(call, "conflict", base::str_printf("{\"seq\":%lld}", (long long)m.seq));
    m.from = me->id;
    m.created = int64_t(::time(nullptr));
    m.gen = gen;
    m.payload_ct = json_str(call.args, "payload_ct");
    room->messages.push_back(m);
    tell_members(s, *room, nullptr, "conv.msg", conv_message_json(*room, m, true));
    s->changed.notify_all();
    remember(call, base::str_printf("{\"seq\":%lld}", (long long)m.seq));
}

// A mark only rises; one past the last message is taken as the last.
void op_read(Op_Call& call) {
    Server* s = call.server;
    std::lock_guard<std::mutex> g(s->lock);
    Cloud_Account* me;
    Conv_Room* room = room_of(call, &me);
    if (!room) return;
    int64_t seq = std::min(json_int(call.args, "seq"), int64_t(room->messages.size()));
    if (seq < 0) return reply_error(call, "bad_request");
    if (seq > read_of(*room, me->id)) {
        room->read[me->id] = seq;
        tell_members(s, *room, call.session, "conv", "{\"conv_id\":" + quoted(room->id) + "}");
        s->changed.notify_all();
    }
    reply_ok(call, "{}");
}

void op_rekey(Op_Call& call) {
    Server* s = call.server;
    std::lock_guard<std::mutex> g(s->lock);
    Cloud_Account* me;
    Conv_Room* room = room_of(call, &me);
    if (!room) return;
    int64_t gen = json_int(call.args, "gen");
    if (gen != room->gen + 1) return reply_error(call, "conflict");
    Conv_Room next = *room;
    if (!take_keys(next, call.args->member("keys"), gen, me->id))
        return reply_error(call, "bad_request");
    for (const std::string& id : next.members)
        if (!next.keys.count({gen, id})) return reply_error(call, "bad_request");
    next.gen = gen;
    next.ended = false;
    *room = std::move(next);
    tell_members(s, *room, call.session, "conv", "{}");
    s->changed.notify_all();
    reply_ok(call, "{}");
}

void op_add(Op_Call& call) {
    Server* s = call.server;
    std::lock_guard<std::mutex> g(s->lock);
    if (replay(call)) return;
    Cloud_Account* me;
    Conv_Room* room = room_of(call, &me);
    if (!room) return;
    if (json_int(call.args, "gen") != room->gen || room->ended || room->kind == "direct")
        return reply_error(call, "conflict");
    Conv_Room next = *room;
    if (const Json* m = call.args->member("members"); m && m->kind == Json::Kind::Array)
        for (const Json& id : m->items)
            if (id.kind == Json::Kind::String && account_by_id(s, id.text) &&
                !member_of(next, id.text))
                next.members.push_back(id.text);
    if (!take_keys(next, call.args->member("keys"), room->gen, me->id))
        return reply_error(call, "bad_request");
    *room = std::move(next);
    tell_members(s, *room, nullptr, "conv", "{}");
    s->changed.notify_all();
    remember(call, "{}");
}

void drop_member(Op_Call& call, const std::string& id) {
    Server* s = call.server;
    Cloud_Account* me;
    Conv_Room* room = room_of(call, &me);
    if (!room) return;
    if (room->kind == "direct" || !member_of(*room, id)) return reply_error(call, "bad_request");
    tell_members(s, *room, nullptr, "conv", "{}");
    room->members.erase(std::find(room->members.begin(), room->members.end(), id));
    room->ended = true;
    s->changed.notify_all();
    reply_ok(call, "{}");
}

void op_remove(Op_Call& call) {
    std::lock_guard<std::mutex> g(call.server->lock);
    drop_member(call, json_str(call.args, "account_id"));
}

void op_leave(Op_Call& call) {
    std::lock_guard<std::mutex> g(call.server->lock);
    Cloud_Account* me = account_of(call.server, call.session);
    drop_member(call, me ? me->id : std::string());
}

void op_set(Op_Call& call) {
    std::lock_guard<std::mutex> g(call.server->lock);
    Cloud_Account* me;
    Conv_Room* room = room_of(call, &me);
    if (!room) return;
    room->title_ct = json_str(call.args, "title_ct");
    room->title_gen = json_int(call.args, "title_gen");
    tell_members(call.server, *room, call.session, "conv", "{}");
    reply_ok(call, "{}");
}

void op_find(Op_Call& call) {
    Server* s = call.server;
    std::lock_guard<std::mutex> g(s->lock);
    std::string name = json_str(call.args, "kivo_name");
    for (auto& [email, acc] : s->accounts)
        if (!name.empty() && acc.kivo_name == name)
            return reply_ok(call, base::str_printf("{\"account_id\":%s,\"kivo_name\":%s,\"pub\":"
                                                   "\"%s\"}",
                                                   quoted(acc.id).c_str(), quoted(name).c_str(),
                                                   b64(pub_of(s, acc)).c_str()));
    reply_error(call, "not_found");
}

void op_attach(Op_Call& call) {
    Server* s = call.server;
    std::lock_guard<std::mutex> g(s->lock);
    Cloud_Account* me;
    Conv_Room* room = room_of(call, &me);
    if (!room) return;
    int64_t size = json_int(call.args, "size");
    std::string sha = json_bytes(call.args, "sha256");
    if (size < 0 || sha.size() != 32) return reply_error(call, "bad_request");
    uint8_t tid[16];
    random_bytes(tid, sizeof tid);
    Transfer t;
    t.size = size;
    t.sha256 = sha;
    t.conv_id = room->id;
    t.att_id = base::str_printf("att-%d", s->next_attachment++);
    std::string att = t.att_id;
    s->transfers[std::string(view_of(tid, 16))] = std::move(t);
    reply_ok(call, "{\"transfer_id\":\"" + b64(view_of(tid, 16)) +
                       "\",\"received_bytes\":0,\"att_id\":" + quoted(att) + "}");
}

void op_attach_get(Op_Call& call) {
    Server* s = call.server;
    std::string bytes;
    {
        std::lock_guard<std::mutex> g(s->lock);
        Cloud_Account* me;
        Conv_Room* room = room_of(call, &me);
        if (!room) return;
        auto a = s->attachments.find(json_str(call.args, "att_id"));
        if (a == s->attachments.end() || a->second.conv_id != room->id)
            return reply_error(call, "not_found");
        bytes = a->second.bytes;
    }
    uint8_t tid[16], sha[32];
    random_bytes(tid, sizeof tid);
    sha256(bytes, sha);
    reply_ok(call, base::str_printf("{\"transfer_id\":\"%s\",\"sha256\":\"%s\",\"size\":%zu}",
                                    b64(view_of(tid, 16)).c_str(), b64(view_of(sha, 32)).c_str(),
                                    bytes.size()));
    int64_t offset = std::clamp<int64_t>(json_int(call.args, "offset"), 0, int64_t(bytes.size()));
    for (int64_t at = offset; at < int64_t(bytes.size()); at += int64_t(max_chunk_data))
        emit_chunk(call, tid, at, std::string_view(bytes).substr(size_t(at), max_chunk_data));
    emit_event(call, "transfer.done", "{\"transfer_id\":\"" + b64(view_of(tid, 16)) + "\"}");
}

} // namespace

std::string conv_message_json(const Conv_Room& room, const Conv_Message& m, bool with_conv) {
    std::string conv = with_conv ? ",\"conv_id\":" + quoted(room.id) : std::string();
    return base::str_printf(
        "{\"seq\":%lld,\"deleted\":%s,\"from\":%s,\"created\":%lld,\"gen\":%lld,\"payload_ct\":%s"
        "%s}",
        (long long)m.seq, m.deleted ? "true" : "false", quoted(m.from).c_str(),
        (long long)m.created, (long long)m.gen, quoted(m.payload_ct).c_str(), conv.c_str());
}

const Op conv_ops[] = {
    {"conv.list", op_list},     {"conv.create", op_create},
    {"conv.key", op_key},       {"conv.msgs", op_msgs},
    {"conv.post", op_post},     {"conv.read", op_read},
    {"conv.rekey", op_rekey},   {"conv.add", op_add},
    {"conv.remove", op_remove}, {"conv.leave", op_leave},
    {"conv.set", op_set},       {"account.find", op_find},
    {"conv.attach", op_attach}, {"conv.attach_get", op_attach_get},
};
const size_t conv_ops_count = sizeof conv_ops / sizeof conv_ops[0];

} // namespace kivocloud::testserver
