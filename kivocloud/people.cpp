// The people store: contact changes sent as they are made, the list fetched again after each
// answer, presence queries and events, nicknames, and invitations made, listed, revoked and
// used. See people.h. Covered by kivocloud/test/people_test.cpp.
#include "kivocloud/people.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <map>

#include "base/text.h"
#include "base/unicode.h"
#include "base/utf8.h"
#include "kivocloud/crypto.h"
#include "regex/unicode.h"

namespace kivocloud {

namespace {

// Allocated by p_send for one request and freed by trampoline. It holds the store's generation at
// the time of sending, which is how a late answer is recognised.
struct P_Ask {
    People* store;
    uint64_t generation;
    std::string data;
    void (*answer)(People* p, P_Ask* ask, Request* r);
};

void trampoline(Request* r, void*) {
    auto* a = static_cast<P_Ask*>(r->user_data);
    // people_reset raises the generation, so an answer to a question asked before it is dropped,
    // though its P_Ask is still freed. The store is read here, so it must outlive its unanswered
    // requests.
    if (a->generation == a->store->generation && a->answer) a->answer(a->store, a, r);
    delete a;
}

// Signed in and online: a change asked for while offline is not made.
bool usable(const People* p) {
    return p->account && signed_in(p->account) && connected(p->account);
}

std::string quoted(std::string_view text) { return "\"" + json_escape(text) + "\""; }

void touched(People* p) {
    p->changed = true;
    if (p->on_change) p->on_change(p, p->hook_data);
}

void p_say(People* p, std::string_view code) {
    p->say.assign(code);
    touched(p);
}

void p_send(People* p, std::string_view op, std::string args, std::string_view data,
            void (*answer)(People*, P_Ask*, Request*), bool fail_fast, bool with_op_id) {
    call(p->account->client, op, args, trampoline,
         new P_Ask{p, p->generation, std::string(data), answer}, fail_fast, with_op_id);
}

void change_answer(People* p, P_Ask*, Request* r) {
    --p->pending;
    // Marked stale on success and failure alike: the next fetched list confirms the local change
    // or undoes a refused one.
    p->stale = true;
    if (!r->ok) p_say(p, r->error);
}

// A change request: "account_id" and the extra members, with both call flags.
void people_call(People* p, std::string_view op, std::string_view account_id,
                 std::string_view extra = {}) {
    // Counted before sending and taken back in change_answer. While it is above zero, list_answer
    // will not replace the list.
    ++p->pending;
    std::string args = "{\"account_id\":" + quoted(account_id);
    // The extra text must be empty or begin with a comma. With ",\"friend\":true" and account a1
    // the result is {"account_id":"a1","friend":true}.
    args += extra;
    args += '}';
    p_send(p, op, std::move(args), account_id, change_answer, true, true);
}

int64_t positive(const Json* v, std::string_view key) {
    int64_t n = json_int(v, key);
    // Negative numbers become 0 as well, so the time fields filled from here are either positive
    // or 0.
    return n < 1 ? 0 : n;
}

void presence_answer(People* p, P_Ask*, Request* r) {
    Json res;
    // A failed presence query is passed over silently, and the presences already in the list stay.
    if (!r->ok || !result(r, &res)) return;
    if (res.kind == Json::Kind::Array)
        for (const Json& v : res.items) presence_apply(p, v);
    touched(p);
}

void list_answer(People* p, P_Ask*, Request* r) {
    // Cleared before the early returns; left set, it would stop people_fetch from ever asking
    // again.
    p->fetching = false;
    if (!r->ok) {
        p_say(p, r->error);
        return;
    }
    // This list may have been made before a pending change took effect. Using it could bring back
    // a person just dropped here or reset a new nickname.
    if (p->pending > 0) { // changes still unanswered: their answers ask again
        p->stale = true;
        return;
    }
    std::map<std::string, Presence> known;
    // The list is rebuilt from nothing, so presences learned from events are saved by account id
    // first.
    for (const Person& old : p->persons)
        if (!old.account_id.empty()) known[old.account_id] = old.presence;
    std::vector<Person> next;
    Json res;
    if (result(r, &res) && res.kind == Json::Kind::Array)
        for (const Json& v : res.items) {
            if (v.kind != Json::Kind::Object) continue;
            std::string state = json_str(&v, "state");
            Person n;
            if (state == "contact") n.state = Person_State::Contact;
            else if (state == "asked_you") n.state = Person_State::Asked_You;
            else if (state == "asked") n.state = Person_State::Asked;
            else continue;
            n.account_id = json_str(&v, "account_id");
            n.email = json_str(&v, "email");
            n.kivo_name = json_str(&v, "kivo_name");
            n.name = json_str(&v, "name");
            n.nickname = json_str(&v, "nickname");
            const Json* f = v.member("friend");
            n.friend_ = f && f->kind == Json::Kind::Bool && f->flag;
            n.since = positive(&v, "since");
            n.last_seen = positive(&v, "last_seen");
            const Json* mu = v.member("muted_until");
            // Three cases: no member means not muted, a number is the end time, and a member of
            // another kind, such as null, means muted for ever.
            n.muted_until = !mu                              ? 0
                            : mu->kind == Json::Kind::Number ? json_int(&v, "muted_until")
                                                             : -1;
            const Json* on = v.member("online");
            n.presence = on && on->kind == Json::Kind::Bool && on->flag ? Presence::Online
                                                                        : Presence::Offline;
            auto old = known.find(n.account_id);
            // The list says only online or not, while events also tell Away and Busy. A presence
            // already known and not Offline is therefore kept: Busy stays Busy although the list
            // says just online. The query sent below then corrects it.
            if (old != known.end() && old->second != Presence::Offline) n.presence = old->second;
            std::string pub = json_bytes(&v, "pub");
            // A key of another length is ignored; pub stays all zeros and has_pub false, so
            // has_pub must be tested before pub is used.
            if (pub.size() == 32) {
                std::memcpy(n.pub, pub.data(), 32);
                n.has_pub = true;
            }
            next.push_back(std::move(n));
        }
    p->persons = std::move(next);
    p->loaded = true;
    p->presence_asked = 0;
    std::string ids;
    int64_t count = 0;
    for (const Person& n : p->persons) {
        if (n.state != Person_State::Contact || n.account_id.empty()) continue;
        // Tested before the entry is added, so a query names at most max_presence_accounts
        // contacts; those further down the list are not asked about.
        if (count == int64_t(max_presence_accounts)) break;
        // The old count is tested, so the first id gets no comma before it.
        if (count++) ids += ',';
        ids += quoted(n.account_id);
    }
    if (count > 0 && usable(p)) {
        p->presence_asked = count;
        p_send(p, "presence.query", "{\"accounts\":[" + ids + "]}", {}, presence_answer, false,
               false);
    }
    touched(p);
}

void invite_made(People* p, P_Ask*, Request* r) {
    if (!r->ok) {
        p_say(p, r->error);
        return;
    }
    Json res;
    result(r, &res);
    // The token enters the list only here. invites_listed reads none from its answer and has to
    // carry this one over.
    Invite inv{json_str(&res, "id"), json_str(&res, "kind"), json_str(&res, "token"),
               positive(&res, "created"), positive(&res, "expires")};
    p->invites.push_back(std::move(inv));
    // The hook gets a reference into p->invites, which holds only until that vector changes; a
    // hook that wants the invitation later must copy it.
    if (p->on_invite_made) p->on_invite_made(p, p->invites.back(), p->hook_data);
    touched(p);
}

void invites_listed(People* p, P_Ask*, Request* r) {
    if (!r->ok) return;
    // Tokens are set aside by invitation id, because the rebuilt entries start without one.
    std::map<std::string, std::string> tokens;
    for (Invite& inv : p->invites)
        if (!inv.token.empty()) tokens[inv.id] = inv.token;
    // clear frees the strings without erasing their bytes, so the tokens are wiped first.
    for (Invite& inv : p->invites) wipe(inv.token);
    p->invites.clear();
    Json res;
    if (result(r, &res) && res.kind == Json::Kind::Array)
        for (const Json& v : res.items) {
            Invite inv{json_str(&v, "id"),
                       json_str(&v, "kind"),
                       {},
                       positive(&v, "created"),
                       positive(&v, "expires")};
            if (auto t = tokens.find(inv.id); t != tokens.end()) inv.token = t->second;
            p->invites.push_back(std::move(inv));
        }
    // These copies have served their purpose and are wiped too, including those of invitations
    // that are no longer listed.
    for (auto& [id, t] : tokens) wipe(t);
    touched(p);
}

void revoke_answer(People* p, P_Ask*, Request* r) {
    // "not_found" means the invitation is already gone, which is what was wanted, so it is not
    // reported.
    if (!r->ok && r->error != "not_found") p_say(p, r->error);
}

void use_answer(People* p, P_Ask*, Request* r) {
    if (!r->ok) {
        p_say(p, r->error);
        return;
    }
    Json res;
    result(r, &res);
    std::string name = json_str(&res, "name");
    if (name.empty()) name = json_str(&res, "kivo_name");
    if (p->on_invite_used) p->on_invite_used(p, json_str(&res, "account_id"), name, p->hook_data);
    // The answer is not turned into a Person here; the next people_fetch brings the new entry with
    // the list.
    p->stale = true;
}

std::string lower(std::string_view s) {
    std::string out;
    for (size_t at = 0; at < s.size();) {
        base::Utf8_Decoded d = base::utf8_decode(s, at);
        at += d.len;
        base::utf8_append(out, uint32_t(regex::simple_lower(int32_t(d.cp))));
    }
    return out;
}

} // namespace

const std::string& person_name(const Person& p) {
    if (!p.nickname.empty()) return p.nickname;
    if (!p.name.empty()) return p.name;
    if (!p.kivo_name.empty()) return p.kivo_name;
    return p.email;
}

// The pointer goes into p->persons and is void once that vector grows, loses an entry or is
// replaced by list_answer. Entries may have an empty account id, so callers sort out an empty one
// before asking.
Person* person_find(People* p, std::string_view account_id) {
    for (Person& n : p->persons)
        if (n.account_id == account_id) return &n;
    return nullptr;
}

void people_fetch(People* p) {
    bool connected_now = usable(p);
    // A reconnection between two frames counts too: events may have been missed in the gap.
    uint32_t conn = connected_now ? p->account->client->connections.load() : 0;
    // was_connected starts false, so the first usable frame also marks the list stale and causes
    // the first fetch.
    if (connected_now && (!p->was_connected || conn != p->connection)) p->stale = true;
    p->was_connected = connected_now;
    p->connection = conn;
    if (!connected_now || !p->stale || p->fetching) return;
    // Cleared before sending, not when the answer comes: a change or event during the fetch sets
    // it again and so leads to another fetch.
    p->stale = false;
    p->fetching = true;
    p_send(p, "contact.list", "{}", {}, list_answer, false, false);
}

void people_event(People* p, std::string_view name, std::string_view data) {
    if (name == "contacts") {
        p->stale = true;
    } else if (name == "presence") {
        Json v;
        // A presence event is applied in place and needs no new list. One about somebody not in
        // the list changes nothing and calls no hook.
        if (json_parse(data, &v) && presence_apply(p, v)) touched(p);
    } else if (name == "notify" && data.find("contact_") != std::string_view::npos) {
        p->stale = true;
    }
}

void people_reset(People* p) {
    p->persons.clear();
    for (Invite& inv : p->invites) wipe(inv.token);
    p->invites.clear();
    // From here on trampoline drops the answers still under way. That is why fetching and pending
    // can be set back below: no old answer will count pending down under zero.
    ++p->generation;
    p->loaded = p->stale = p->fetching = false;
    p->presence_asked = p->pending = 0;
    touched(p);
}

void people_request(People* p, std::string_view account_id, std::string_view kivo_name) {
    if (!usable(p) || account_id.empty()) return;
    // Somebody already listed keeps their entry and state; the request is sent all the same.
    if (!person_find(p, account_id)) {
        Person n;
        n.account_id.assign(account_id);
        n.kivo_name.assign(kivo_name);
        n.state = Person_State::Asked;
        n.since = int64_t(::time(nullptr));
        p->persons.push_back(std::move(n));
        touched(p);
    }
    people_call(p, "contact.request", account_id);
}

void contact_accept(People* p, std::string_view account_id) {
    Person* n = account_id.empty() ? nullptr : person_find(p, account_id);
    if (!n || !usable(p)) return;
    n->state = Person_State::Contact;
    touched(p);
    people_call(p, "contact.accept", account_id);
}

void contact_drop(People* p, std::string_view account_id) {
    auto it = std::find_if(p->persons.begin(), p->persons.end(),
                           [&](const Person& n) { return n.account_id == account_id; });
    if (it == p->persons.end()) return;
    // Read before the entry is erased, since it decides between declining a request and removing a
    // contact or an own request.
    bool asked_you = it->state == Person_State::Asked_You;
    // The caller's view may point into the very entry that erase destroys, so the id is copied
    // first.
    std::string id(account_id);
    p->persons.erase(it);
    touched(p);
    if (usable(p)) people_call(p, asked_you ? "contact.decline" : "contact.remove", id);
}

void block_set(People* p, std::string_view account_id, bool block) {
    if (!usable(p) || account_id.empty()) return;
    std::string id(account_id);
    if (block) {
        auto it = std::find_if(p->persons.begin(), p->persons.end(),
                               [&](const Person& n) { return n.account_id == id; });
        if (it != p->persons.end()) {
            p->persons.erase(it);
            touched(p);
        }
    }
    // Lifting a block changes nothing locally; the answer marks the list stale, and the fetched
    // list shows the result.
    people_call(p, block ? "block.add" : "block.remove", id);
}

void contact_friend_set(People* p, std::string_view account_id, bool friend_) {
    Person* n = account_id.empty() ? nullptr : person_find(p, account_id);
    if (!n || !usable(p)) return;
    n->friend_ = friend_;
    touched(p);
    people_call(p, "contacts.set", account_id, friend_ ? ",\"friend\":true" : ",\"friend\":false");
}

void contact_mute(People* p, std::string_view account_id, int64_t until) {
    Person* n = account_id.empty() ? nullptr : person_find(p, account_id);
    if (!n || !usable(p)) return;
    n->muted_until = until;
    touched(p);
    people_call(p, "contact.note", account_id,
                base::str_printf(",\"muted_until\":%lld", (long long)until));
}

void people_nickname(People* p, std::string_view account_id, std::string_view nickname) {
    Person* n = account_id.empty() ? nullptr : person_find(p, account_id);
    if (!n || !usable(p)) return;
    std::string_view t = base::utf8_trim_white_space(nickname);
    // The limit counts characters, not bytes, so 64 two-byte letters still fit. Line breaks and
    // tabs inside the name are refused with the same code. An empty nickname passes and clears the
    // old one, after which person_name falls back to the next name.
    if (base::utf8_count(t) > max_nickname_chars || t.find_first_of("\r\n\t") != t.npos) {
        p_say(p, "too_long");
        return;
    }
    n->nickname.assign(t);
    touched(p);
    people_call(p, "contact.note", account_id, ",\"nickname\":" + quoted(t));
}

void people_invites_fetch(People* p) {
    // Reading changes nothing at the service, so the request is not fail-fast: after a lost
    // connection it may go back into the queue and be sent again.
    if (usable(p)) p_send(p, "contact.invites", "{}", {}, invites_listed, false, false);
}

void invite_new(People* p, std::string_view kind) {
    if (!usable(p) || (kind != "link" && kind != "code")) return;
    // Fail-fast and without an op id: if the connection is lost before the answer, lost ends the
    // request with "offline" and does not risk making two invitations.
    p_send(p, "contact.invite", "{\"kind\":" + quoted(kind) + "}", {}, invite_made, true, false);
}

void invite_revoke(People* p, std::string_view id) {
    auto it = std::find_if(p->invites.begin(), p->invites.end(),
                           [&](const Invite& inv) { return inv.id == id; });
    if (it != p->invites.end()) {
        // Wiped before erase, which would free the token with its bytes intact.
        wipe(it->token);
        p->invites.erase(it);
        touched(p);
    }
    if (usable(p))
        p_send(p, "contact.invite_revoke", "{\"id\":" + quoted(id) + "}", id, revoke_answer, false,
               true);
}

void invite_use(People* p, std::string_view text) {
    if (!usable(p)) return;
    std::string_view t = base::utf8_trim_white_space(text);
    // "a/b#XYZ" gives "XYZ", and a bare "XYZ" stays whole. Text that ends in "/" or "#" leaves
    // nothing, and the next line then sends nothing.
    if (size_t cut = t.find_last_of("#/"); cut != std::string_view::npos) t.remove_prefix(cut + 1);
    if (t.empty()) return;
    p_send(p, "contact.invite_use", "{\"token\":" + quoted(t) + "}", {}, use_answer, true, false);
}

bool people_match(const Person& person, std::string_view search) {
    std::string_view s = base::utf8_trim_white_space(search);
    if (s.empty()) return true;
    std::string hay =
        lower(person.nickname + " " + person.name + " " + person.kivo_name + " " + person.email);
    std::string words = lower(s);
    size_t at = 0;
    while (at < words.size()) {
        size_t end = at;
        while (end < words.size()) {
            base::Utf8_Decoded d = base::utf8_decode(words, end);
            if (base::is_white_space(d.cp)) break;
            end += d.len;
        }
        // Words match anywhere and in any order: "sm ann" finds "Ann Smith", because "sm" and
        // "ann" are each looked up on their own.
        if (end > at && hay.find(words.substr(at, end - at)) == std::string::npos) return false;
        while (end < words.size()) {
            base::Utf8_Decoded d = base::utf8_decode(words, end);
            if (!base::is_white_space(d.cp)) break;
            end += d.len;
        }
        at = end;
    }
    return true;
}

bool presence_apply(People* p, const Json& v) {
    if (v.kind != Json::Kind::Object) return false;
    std::string id = json_str(&v, "account_id");
    Person* n = id.empty() ? nullptr : person_find(p, id);
    if (!n) return false;
    // Offline unless proved otherwise: only a JSON true in "online" lifts it, and an unknown or
    // missing status then counts as plain Online.
    n->presence = Presence::Offline;
    const Json* on = v.member("online");
    if (on && on->kind == Json::Kind::Bool && on->flag) {
        const Json* st = v.member("status");
        n->presence = Presence::Online;
        if (st && st->kind == Json::Kind::String) {
            if (st->text == "dnd") n->presence = Presence::Busy;
            else if (st->text == "away") n->presence = Presence::Away;
        }
    }
    // A message without a usable time keeps the last one known.
    if (int64_t seen = json_int(&v, "last_seen"); seen > 0) n->last_seen = seen;
    return true;
}

} // namespace kivocloud
