// The loopback service's contact, presence and invitation operations, one row each:
//   "contact.request"   both sides see the request ("asked", "asked_you"; both asked: contacts),
//                       the other is told by a "contact_request" notification
//   "contact.accept"    a request to the caller becomes a contact ("contact_accepted")
//   "contact.decline", "contact.remove", "block.add", "block.remove"
//   "contacts.set"      the friend flag; "contact.note" a nickname or "muted_until"
//   "contact.list"      the caller's people with their keys and whether they are online
//   "presence.query"    {"account_id", "online", "status"} for each account asked about
//   "contact.invite"    a one-time token ("link" or "code"); "contact.invites" lists them
//                       without tokens; "contact.invite_revoke"; "contact.invite_use" makes the
//                       two contacts at once
// Every change sends "contacts" to both accounts.
// Covered by kivocloud/test/people_test.cpp.
#include <algorithm>
#include <ctime>

#include "base/base64.h"
#include "base/text.h"
#include "kivocloud/crypto.h"
#include "kivocloud/testserver/server.h"

namespace kivocloud::testserver {

namespace {

// Each handler here holds the server's lock from start to end, checks the caller, changes the
// shared relations, blocks or invites, and appends its answer to the call. A relation is stored
// twice, once under each account, so the code that creates or ends one must touch both halves.
// Presence joins two sources: statuses in the presence table and the accounts that live sessions
// carry. The session loop drives it, calling presence_seen_locked after each request and
// session_gone_locked when a connection ends. Functions with the _locked suffix, and the helpers
// the handlers use, expect the lock to be held already.
std::string quoted(std::string_view text) { return "\"" + json_escape(text) + "\""; }

// The caller and the account named by "account_id" (lock held); replies itself when one is
// missing.
bool pair_of(Op_Call& call, Cloud_Account** me, Cloud_Account** other) {
    *me = account_of(call.server, call.session);
    *other = account_by_id(call.server, json_str(call.args, "account_id"));
    // Checked first, so a session without an account gets "unauthorized" even when the other id is
    // unknown too.
    if (!*me) reply_error(call, "unauthorized");
    else if (!*other || *other == *me) reply_error(call, "not_found");
    // Naming oneself counts as not found, which keeps an account from having a relation to itself.
    // On false the reply is already in the call, so the handler must only return.
    return *me && *other && *other != *me;
}

// The public part of an account, for notifications and for op_use's answer; unlike op_list it
// leaves the e-mail out.
std::string who_json(const Cloud_Account& a) {
    return "{\"account_id\":" + quoted(a.id) + ",\"kivo_name\":" + quoted(a.kivo_name) +
           ",\"name\":" + quoted(a.name) + "}";
}

// The event carries an empty object: it says that the list changed, not how. The notify at the end
// wakes threads that wait for a change of the server's state.
void both_told(Server* s, Cloud_Account& a, Cloud_Account& b) {
    tell(s, a, nullptr, "contacts", "{}");
    tell(s, b, nullptr, "contacts", "{}");
    s->changed.notify_all();
}

// Both halves are replaced whole, so a nickname, friend flag or mute set earlier goes back to its
// default and "since" starts again at the present time.
void befriend(Server* s, Cloud_Account& a, Cloud_Account& b) {
    int64_t now = int64_t(::time(nullptr));
    s->relations[a.id][b.id] = Relation{"contact", false, {}, 0, now};
    s->relations[b.id][a.id] = Relation{"contact", false, {}, 0, now};
}

void op_request(Op_Call& call) {
    Server* s = call.server;
    std::lock_guard<std::mutex> g(s->lock);
    Cloud_Account *me, *other;
    if (!pair_of(call, &me, &other)) return;
    // Pairs are stored as blocker, then blocked. The answer is the one an unknown account gives,
    // so the caller can't tell the two cases apart.
    for (auto& [who, whom] : s->blocks)
        if (who == other->id && whom == me->id) return reply_error(call, "not_found");
    auto& mine = s->relations[me->id];
    // If A asks B, A's half is "asked" and B's is "asked_you"; when B then asks A, this branch
    // finds "asked_you" and both become contacts. A repeated request, or one to a contact, matches
    // neither branch: nothing changes and the reply is still ok. The count comes first because
    // indexing would insert an empty relation.
    if (mine.count(other->id) && mine[other->id].state == "asked_you") {
        befriend(s, *me, *other);
        notify_locked(s, *other, nullptr, "contact_accepted", who_json(*me));
    } else if (!mine.count(other->id)) {
        // One time for both halves, so the two sides report the same "since".
        int64_t now = int64_t(::time(nullptr));
        mine[other->id] = Relation{"asked", false, {}, 0, now};
        s->relations[other->id][me->id] = Relation{"asked_you", false, {}, 0, now};
        notify_locked(s, *other, nullptr, "contact_request", who_json(*me));
    }
    both_told(s, *me, *other);
    reply_ok(call, "{}");
}

void op_accept(Op_Call& call) {
    Server* s = call.server;
    std::lock_guard<std::mutex> g(s->lock);
    Cloud_Account *me, *other;
    if (!pair_of(call, &me, &other)) return;
    auto& mine = s->relations[me->id];
    // Only the side that was asked can accept: the asker's own half says "asked" and gets
    // "not_found" here.
    if (!mine.count(other->id) || mine[other->id].state != "asked_you")
        return reply_error(call, "not_found");
    befriend(s, *me, *other);
    notify_locked(s, *other, nullptr, "contact_accepted", who_json(*me));
    both_told(s, *me, *other);
    reply_ok(call, "{}");
}

// Serves decline, remove and block alike, since each ends the relation on both sides whatever its
// state. It also lets an asker withdraw a pending request. Erasing an absent key does nothing, so
// the reply is ok even when there was no relation.
void op_remove(Op_Call& call) {
    Server* s = call.server;
    std::lock_guard<std::mutex> g(s->lock);
    Cloud_Account *me, *other;
    if (!pair_of(call, &me, &other)) return;
    s->relations[me->id].erase(other->id);
    s->relations[other->id].erase(me->id);
    // Blocks live apart from relations, so they outlast the erase above. Blocking twice stores the
    // pair twice.
    if (call.op == "block.add") s->blocks.emplace_back(me->id, other->id);
    both_told(s, *me, *other);
    reply_ok(call, "{}");
}

void op_unblock(Op_Call& call) {
    Server* s = call.server;
    std::lock_guard<std::mutex> g(s->lock);
    Cloud_Account *me, *other;
    if (!pair_of(call, &me, &other)) return;
    auto& b = s->blocks;
    // Takes out every copy of the pair, so one unblock undoes repeated blocks. A block in the
    // other direction is a different pair and stays, and the erased relation does not come back.
    b.erase(std::remove(b.begin(), b.end(), std::make_pair(me->id, other->id)), b.end());
    reply_ok(call, "{}");
}

void op_set(Op_Call& call) {
    Server* s = call.server;
    std::lock_guard<std::mutex> g(s->lock);
    Cloud_Account *me, *other;
    if (!pair_of(call, &me, &other)) return;
    auto it = s->relations[me->id].find(other->id);
    // Only an existing relation can be annotated; find is used so that a miss doesn't create one.
    if (it == s->relations[me->id].end()) return reply_error(call, "not_found");
    Relation& r = it->second;
    // Each field changes only when its member is present, so a call may set one and keep the
    // others. A "friend" that is not a boolean counts as false.
    if (const Json* f = call.args->member("friend"))
        r.friend_ = f->kind == Json::Kind::Bool && f->flag;
    if (call.args->member("muted_until")) r.muted_until = json_int(call.args, "muted_until");
    if (call.args->member("nickname")) r.nickname = json_str(call.args, "nickname");
    // These fields belong to the caller's half alone, so the other account is not told.
    tell(s, *me, nullptr, "contacts", "{}");
    reply_ok(call, "{}");
}

void op_list(Op_Call& call) {
    Server* s = call.server;
    std::lock_guard<std::mutex> g(s->lock);
    Cloud_Account* me = account_of(s, call.session);
    if (!me) return reply_error(call, "unauthorized");
    std::string items;
    // Pending requests are listed too; "state" tells them from contacts.
    for (auto& [id, r] : s->relations[me->id]) {
        Cloud_Account* o = account_by_id(s, id);
        // A relation may name an account that can't be found; it is left out rather than failing
        // the whole list.
        if (!o) continue;
        if (!items.empty()) items += ',';
        // The strings behind the c_str pointers are temporaries that live until this whole
        // statement ends, so the call must stay one expression. The key needs no escaping because
        // base64 has no quotes or backslashes.
        items += base::str_printf(
            "{\"account_id\":%s,\"email\":%s,\"kivo_name\":%s,\"name\":%s,\"nickname\":%s,"
            "\"state\":%s,\"friend\":%s,\"since\":%lld,\"muted_until\":%lld,\"online\":%s,"
            "\"pub\":\"%s\"}",
            quoted(o->id).c_str(), quoted(o->email).c_str(), quoted(o->kivo_name).c_str(),
            quoted(o->name).c_str(), quoted(r.nickname).c_str(), quoted(r.state).c_str(),
            r.friend_ ? "true" : "false", (long long)r.since, (long long)r.muted_until,
            account_online_locked(s, id, nullptr) ? "true" : "false",
            base::base64_encode(o->public_key).c_str());
    }
    reply_ok(call, "[" + items + "]");
}

void op_presence(Op_Call& call) {
    Server* s = call.server;
    std::lock_guard<std::mutex> g(s->lock);
    std::string items;
    // Missing arguments, or an "accounts" that is not an array, give an empty list and not an
    // error.
    if (const Json* a = call.args ? call.args->member("accounts") : nullptr;
        a && a->kind == Json::Kind::Array)
        for (const Json& id : a->items) {
            if (id.kind != Json::Kind::String) continue;
            std::string status;
            // Ids are not looked up among the accounts: one with neither a status nor a live
            // session is simply reported offline. An id given twice is answered twice, in the
            // order asked.
            const bool on = account_online_locked(s, id.text, &status);
            if (!items.empty()) items += ',';
            // The "status" member appears only for an account that is online.
            items += "{\"account_id\":" + quoted(id.text) +
                     ",\"online\":" + (on ? "true,\"status\":" + quoted(status) : "false") + "}";
        }
    reply_ok(call, "[" + items + "]");
}

std::string invite_json(const Cloud_Invite& inv, bool with_token) {
    // The leading comma is part of the optional piece, so the object stays valid JSON when the
    // token is left out.
    std::string token = with_token ? ",\"token\":" + quoted(inv.token) : std::string();
    return base::str_printf("{\"id\":%s,\"kind\":%s%s,\"created\":%lld,\"expires\":%lld}",
                            quoted(inv.id).c_str(), quoted(inv.kind).c_str(), token.c_str(),
                            (long long)inv.created, (long long)inv.expires);
}

void op_invite(Op_Call& call) {
    Server* s = call.server;
    std::lock_guard<std::mutex> g(s->lock);
    Cloud_Account* me = account_of(s, call.session);
    if (!me) return reply_error(call, "unauthorized");
    std::string kind = json_str(call.args, "kind");
    if (kind != "link" && kind != "code") return reply_error(call, "bad_request");
    uint8_t r[12];
    random_bytes(r, sizeof r);
    Cloud_Invite inv;
    // The counter only goes up here, so a revoked invitation's id is not given out again by this
    // line.
    inv.id = base::str_printf("inv-%d", s->next_invite++);
    inv.kind = kind;
    inv.owner = me->id;
    // A link encodes all 12 bytes as 16 characters. A code uses the first four, two for each half:
    // bytes 0x30 0x39 make 12345, and modulo 10000 that gives 2345. The %04u keeps leading zeros,
    // so a code is 4 digits, a dash and 4 digits.
    inv.token =
        kind == "link"
            ? base::base64_encode(std::string_view((char*)r, 12), base::Base64_Alphabet::Url)
            : base::str_printf("%04u-%04u", (r[0] << 8 | r[1]) % 10000, (r[2] << 8 | r[3]) % 10000);
    inv.created = int64_t(::time(nullptr));
    // Seven days in seconds, 604800 after creation.
    inv.expires = inv.created + 7 * 86400;
    s->invites.push_back(inv);
    reply_ok(call, invite_json(inv, true));
}

void op_invites(Op_Call& call) {
    Server* s = call.server;
    std::lock_guard<std::mutex> g(s->lock);
    Cloud_Account* me = account_of(s, call.session);
    if (!me) return reply_error(call, "unauthorized");
    std::string items;
    for (const Cloud_Invite& inv : s->invites) {
        // The list holds the invitations of all accounts together, so each is matched against its
        // owner.
        if (inv.owner != me->id) continue;
        if (!items.empty()) items += ',';
        items += invite_json(inv, false);
    }
    reply_ok(call, "[" + items + "]");
}

void op_revoke(Op_Call& call) {
    Server* s = call.server;
    std::lock_guard<std::mutex> g(s->lock);
    Cloud_Account* me = account_of(s, call.session);
    std::string id = json_str(call.args, "id");
    // The test for a null account sits inside the match, so a caller without one, a wrong id and
    // another account's invitation all end in the same "not_found".
    auto it = std::find_if(s->invites.begin(), s->invites.end(), [&](const Cloud_Invite& inv) {
        return me && inv.owner == me->id && inv.id == id;
    });
    if (it == s->invites.end()) return reply_error(call, "not_found");
    s->invites.erase(it);
    reply_ok(call, "{}");
}

void op_use(Op_Call& call) {
    Server* s = call.server;
    std::lock_guard<std::mutex> g(s->lock);
    Cloud_Account* me = account_of(s, call.session);
    if (!me) return reply_error(call, "unauthorized");
    std::string token = json_str(call.args, "token");
    // An absent token reads as empty and must match nothing; the caller's own invitation is passed
    // over too, so nobody becomes their own contact.
    auto it = std::find_if(s->invites.begin(), s->invites.end(), [&](const Cloud_Invite& inv) {
        return !token.empty() && inv.token == token && inv.owner != me->id;
    });
    Cloud_Account* owner = it == s->invites.end() ? nullptr : account_by_id(s, it->owner);
    if (!owner) return reply_error(call, "not_found");
    // Erasing is what makes the token work once. It comes after the owner was looked up, because
    // the iterator is invalid from here on.
    s->invites.erase(it);
    befriend(s, *me, *owner);
    notify_locked(s, *owner, nullptr, "contact_accepted", who_json(*me));
    both_told(s, *me, *owner);
    reply_ok(call, who_json(*owner));
}

// Tells the account's contacts whether it is online (lock held).
void tell_presence(Server* s, const std::string& account_id, bool online) {
    std::string status;
    // Going offline leaves the status empty.
    if (online) account_online_locked(s, account_id, &status);
    const std::string data = "{\"account_id\":" + quoted(account_id) +
                             ",\"online\":" + (online ? "true" : "false") +
                             ",\"status\":" + quoted(status) +
                             ",\"last_seen\":" + std::to_string((long long)::time(nullptr)) + "}";
    // Accounts with a request still pending hear nothing about presence.
    for (auto& [other, r] : s->relations[account_id])
        if (r.state == "contact")
            if (Cloud_Account* o = account_by_id(s, other)) tell(s, *o, nullptr, "presence", data);
}

// Another live session besides `except` made the account present.
bool present_elsewhere(const Server* s, const Session* except, const std::string& account_id) {
    // Finished sessions can still be in the list, so the done flag is checked. A null exception
    // leaves no session out, which is how account_online_locked calls this.
    for (auto& ss : s->sessions)
        if (ss.get() != except && !ss->done.load() && ss->present == account_id) return true;
    return false;
}

} // namespace

// An entry in the presence table makes the account online even with no session. A non-null status
// is always written, and is empty when there is no entry.
bool account_online_locked(const Server* s, const std::string& account_id, std::string* status) {
    auto p = s->presence.find(account_id); // a status a test gave
    if (status) *status = p != s->presence.end() ? p->second : std::string();
    return p != s->presence.end() || present_elsewhere(s, nullptr, account_id);
}

// Runs after each request but acts once per session: while the session has no account it tries
// again on the next request, and once present is set it returns at once. Contacts hear only of the
// first session; a second one for the same account is marked quietly.
void presence_seen_locked(Server* s, Session* ss) {
    if (!ss->present.empty()) return;
    Cloud_Account* acc = account_of(s, ss);
    if (!acc) return;
    const bool first = !present_elsewhere(s, ss, acc->id);
    ss->present = acc->id;
    if (first) tell_presence(s, acc->id, true);
}

void session_gone_locked(Server* s, Session* ss) {
    // A session that never became present has nothing to take back, and contacts are told only
    // when the last present session of the account goes.
    if (ss->present.empty() || present_elsewhere(s, ss, ss->present)) return;
    tell_presence(s, ss->present, false);
}

// Rows may share a handler: op_remove tells its three apart by the operation's name, and op_set by
// which members were sent.
const Op people_ops[] = {
    {"contact.request", op_request},
    {"contact.accept", op_accept},
    {"contact.decline", op_remove},
    {"contact.remove", op_remove},
    {"block.add", op_remove},
    {"block.remove", op_unblock},
    {"contacts.set", op_set},
    {"contact.note", op_set},
    {"contact.list", op_list},
    {"presence.query", op_presence},
    {"contact.invite", op_invite},
    {"contact.invites", op_invites},
    {"contact.invite_revoke", op_revoke},
    {"contact.invite_use", op_use},
};
const size_t people_ops_count = sizeof people_ops / sizeof people_ops[0];

} // namespace kivocloud::testserver
