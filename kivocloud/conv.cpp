// The conversation store: its records and requests, the paged "conv.list" with gone
// conversations, the conversation events, messages and their opening, the sync messages of the
// self conversation, the outbox and sending, keys per generation (asking, taking with the pinning
// checks, the direct re-key) and new direct and self conversations. See conv.h for how to use it.
// Covered by kivocloud/test/conv_test.cpp.
#include "kivocloud/conv.h"

#include <algorithm>
#include <cstring>

#include "base/base64.h"
#include "base/text.h"
#include "kivocloud/accountfile.h"
#include "kivocloud/conv_files.h"
#include "kivocloud/seal.h"

namespace kivocloud {

namespace {

const std::string empty_text;
// How many of a conversation's newest messages a new connection looks at again.
constexpr int64_t verify_window = 32;

std::string b64(std::string_view bytes) { return base::base64_encode(bytes); }

std::string quoted(std::string_view text) { return "\"" + json_escape(text) + "\""; }

void trampoline(Request* r, void*) {
    Ask* a = static_cast<Ask*>(r->user_data);
    if (a->store && a->epoch == a->store->epoch && a->answer) a->answer(a->store, a, r);
    ask_free(a);
}

bool flag(const Json* v, std::string_view key) {
    const Json* m = v && v->kind == Json::Kind::Object ? v->member(key) : nullptr;
    return m && m->kind == Json::Kind::Bool && m->flag;
}

uint32_t gen_of(const Json* v) {
    int64_t g = json_int(v, "gen");
    return g < 0 || g > int64_t(no_gen) ? no_gen : uint32_t(g);
}

bool is_hex32(std::string_view s) {
    if (s.size() != 32) return false;
    for (char ch : s)
        if (!std::isxdigit(static_cast<unsigned char>(ch))) return false;
    return true;
}

int hexval(char ch) {
    if (ch >= '0' && ch <= '9') return ch - '0';
    return (ch | 0x20) - 'a' + 10;
}

Conversation* conv_of(Convs* c, const Ask* a) { return conv_find(c, a->data); }

// A member copy or self copy of the given key, sealed for one generation; the text of the keys
// array of a direct conversation.
bool direct_keys(Convs* c, const uint8_t id[16], uint32_t gen, const uint8_t key[32],
                 std::string_view peer, const uint8_t peer_pub[32], std::string* out) {
    std::vector<Member_Key> members(1);
    members[0].account_id.assign(peer);
    std::memcpy(members[0].pub, peer_pub, 32);
    return keys_json(c, id, gen, key, members, out);
}

} // namespace

// The "data" object of an error reply (null when none).
bool error_data(const Request* r, Json* out) {
    Json v;
    *out = Json{};
    if (!json_parse(r->answer, &v)) return false;
    const Json* e = v.member("error");
    const Json* d = e && e->kind == Json::Kind::Object ? e->member("data") : nullptr;
    if (!d || d->kind != Json::Kind::Object) return false;
    *out = *d;
    return true;
}

Convs::~Convs() { convs_reset(this); }

Ask* ask_new(Convs* c, std::string_view data, std::string_view extra) {
    auto* a = new Ask;
    a->store = c;
    a->epoch = c->epoch;
    a->data.assign(data);
    a->extra.assign(extra);
    return a;
}

void ask_free(Ask* a) {
    if (!a) return;
    wipe(a->key, 32);
    wipe(a->extra);
    delete a;
}

bool conv_call(Convs* c, std::string_view op, std::string_view args, Ask* ask, Ask_Answer answer,
               bool with_op_id) {
    Client* cl = c->account ? c->account->client : nullptr;
    if (!cl || !ask) {
        ask_free(ask);
        return false;
    }
    ask->answer = answer;
    call(cl, op, args, trampoline, ask, false, with_op_id);
    return true;
}

bool conv_submit(Convs* c, Request* r, Ask* ask, Ask_Answer answer) {
    Client* cl = c->account ? c->account->client : nullptr;
    if (!cl || !ask) {
        ask_free(ask);
        req_free(r);
        return false;
    }
    ask->answer = answer;
    r->handler = trampoline;
    r->user_data = ask;
    submit(cl, r);
    return true;
}

void say_error(Convs* c, std::string_view code) {
    c->error.assign(code);
    c->changed = true;
}

bool has_key_pair(const Convs* c) { return c->account && c->account->keys.has_account; }

const std::string& own_id(const Convs* c) {
    return c->account ? c->account->keys.account_id : empty_text;
}

Conversation* conv_find(Convs* c, std::string_view conv_id) {
    for (Conversation* conv : c->convs)
        if (conv->conv_id == conv_id) return conv;
    return nullptr;
}

Conversation* conv_add(Convs* c, std::string_view conv_id) {
    if (Conversation* conv = conv_find(c, conv_id)) return conv;
    if (!is_hex32(conv_id)) return nullptr;
    auto* conv = new Conversation;
    conv->conv_id.assign(conv_id);
    for (int i = 0; i < 16; ++i)
        conv->id[i] = uint8_t(hexval(conv_id[2 * i]) << 4 | hexval(conv_id[2 * i + 1]));
    c->convs.push_back(conv);
    c->changed = true;
    return conv;
}

std::string hex_lower(const uint8_t* bytes, size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += digits[bytes[i] >> 4];
        s += digits[bytes[i] & 15];
    }
    return s;
}

void held_clear(Conversation* conv) {
    for (Out_Text& t : conv->held) wipe(t.text);
    conv->held.clear();
    for (Lost_Text& t : conv->lost_own) wipe(t.text);
    conv->lost_own.clear();
    for (Out_Text& t : conv->posts) wipe(t.text);
    conv->posts.clear();
    conv->posting = false;
}

namespace {

void keys_wipe(Conversation* conv) {
    wipe(conv->key, 32);
    conv->has_key = false;
    for (Gen_Key& g : conv->gen_keys) wipe(g.key, 32);
    conv->gen_keys.clear();
}

void message_free(Message& m) {
    wipe(m.text);
    wipe(m.payload);
    m.files.clear();
}

} // namespace

uint64_t message_body(std::string_view from, std::string_view payload_ct) {
    std::string both(from);
    both += '\0';
    both.append(payload_ct);
    return fnv1a64(both) | 1; // never 0, which stands for "not known"
}

void message_wipe(Message& m) { message_free(m); }

void conv_free(Conversation* conv) {
    for (Message& m : conv->messages) message_free(m);
    held_clear(conv);
    keys_wipe(conv);
    wipe(conv->title);
    wipe(conv->pending_title);
    delete conv;
}

void out_free(Outbox_Item* item) {
    wipe(item->text);
    item->conv_id.clear();
    item->error.clear();
}

void convs_reset(Convs* c) {
    for (Transfer_Job* j : c->jobs) {
        spool_remove(job_spool(j));
        job_free(j);
    }
    c->jobs.clear();
    for (Outbox_Item& it : c->outbox) out_free(&it);
    c->outbox.clear();
    for (Conversation* conv : c->convs) conv_free(conv);
    c->convs.clear();
    c->list_in_flight = c->list_again = c->list_done = false;
    c->online = false;
    c->outbox_loaded = false;
    c->pubs.clear();
    c->lookups.clear();
    c->starting.clear();
    ++c->epoch;
    c->changed = true;
}

void pub_keep(Convs* c, const std::string& account_id, const uint8_t pub[32]) {
    Pub_Key k;
    std::memcpy(k.data(), pub, 32);
    c->pubs[account_id] = k;
}

void conv_is_gone(Convs* c, Conversation* conv) {
    conv->gone = true;
    conv->needs_rekey = false;
    conv->retitle = false;
    keys_wipe(conv);
    held_clear(conv);
    // Texts that were still sending can no longer go out: they fail, so the views offer to drop
    // them instead of showing them as sending for ever.
    bool any = false;
    for (Outbox_Item& it : c->outbox)
        if (it.conv_id == conv->conv_id && !it.failed) {
            it.failed = true;
            it.error = "gone";
            any = true;
        }
    if (any) outbox_save(c);
    c->changed = true;
}

// ---- The list ----

namespace {

void take_list(Convs* c, Ask* a, Request* r);

void send_list(Convs* c, std::string_view after) {
    std::string args = after.empty() ? "{}" : "{\"after\":" + quoted(after) + "}";
    if (!conv_call(c, "conv.list", args, ask_new(c, {}, {}), take_list, false))
        c->list_in_flight = false;
}

void members_take(Convs* c, Conversation* conv, const Json& members) {
    conv->members.clear();
    for (const Json& m : members.items) {
        if (m.kind != Json::Kind::Object) continue;
        Member mem{json_str(&m, "account_id"), json_str(&m, "kivo_name"), json_str(&m, "name"),
                   flag(&m, "admin"), json_int(&m, "read_seq")};
        std::string pub = json_bytes(&m, "pub");
        if (pub.size() == 32 && !mem.account_id.empty() && mem.account_id != own_id(c)) {
            auto it = c->pubs.find(mem.account_id);
            if (it != c->pubs.end() && std::memcmp(it->second.data(), pub.data(), 32) != 0)
                say_error(c, "key_changed");
            else if (it == c->pubs.end()) pub_keep(c, mem.account_id, bytes_of(pub));
        }
        conv->members.push_back(std::move(mem));
    }
    if (!conv->is_direct) return;
    for (const Member& m : conv->members) {
        if (m.account_id == own_id(c)) continue;
        conv->peer = m.account_id;
        conv->peer_name = m.kivo_name.empty() ? m.name : m.kivo_name;
    }
}

void take_title(Conversation* conv, const Json& v) {
    std::string ct = json_str(&v, "title_ct");
    int64_t tg = json_int(&v, "title_gen");
    conv->title_gen = tg < 1 || tg > int64_t(no_gen) ? 0 : uint32_t(tg);
    if (ct != conv->title_ct) {
        conv->title_ct = ct;
        if (ct.empty()) wipe(conv->title);
    }
    conv_open_title(conv);
}

void take_list_element(Convs* c, const Json& v) {
    Conversation* conv = conv_add(c, json_str(&v, "conv_id"));
    if (!conv) return;
    bool object = v.kind == Json::Kind::Object;
    conv->listed = true;
    conv->list_pass = c->list_pass;
    conv->gone = false;
    conv->is_direct = json_str(&v, "kind") == "direct";
    conv->is_self = json_str(&v, "kind") == "self";
    conv->is_request = json_str(&v, "state") == "request";
    conv->last_seq = object ? json_int(&v, "last_seq") : -1;
    conv->read_seq = object ? json_int(&v, "read_seq") : -1;
    // The service lists fewer messages than we have taken: it may have lost its newest ones.
    if (conv->last_seq >= 0 && conv->fetched_seq > conv->last_seq)
        conv_history_check(c, conv, conv->last_seq + 1);
    uint32_t gen = object ? gen_of(&v) : no_gen;
    if (gen != conv->gen) {
        conv->gen = gen;
        conv->has_key = false;
    }
    if (const Json* m = v.member("members"); m && m->kind == Json::Kind::Array)
        members_take(c, conv, *m);
    conv->admins_only = flag(&v, "admins_only");
    take_title(conv, v);
    if (!conv->title_ct.empty() && conv->title_gen != 0 && conv->has_key &&
        conv->title_gen < conv->gen && !conv_key_for_gen(conv, conv->title_gen))
        conv_fetch_gen(c, conv, conv->title_gen);
    if (!conv->is_direct && conv->needs_rekey) conv_group_rekey(c, conv);
    // Texts held here wait for the current key, also beside a key that may be an older one.
    else if (!conv->has_key || !conv->held.empty()) conv_ask_key(c, conv);
    else if (conv->fetched_seq < conv->last_seq || conv->verify_seq) conv_msgs_fetch(c, conv);
}

void take_list(Convs* c, Ask*, Request* r) {
    if (!r->ok) {
        c->list_in_flight = c->list_again = false;
        say_error(c, r->error);
        return;
    }
    Json reply, res;
    json_parse(r->answer, &reply);
    if (result(r, &res) && res.kind == Json::Kind::Array)
        for (const Json& v : res.items) take_list_element(c, v);
    c->changed = true;
    std::string next = json_str(&reply, "next");
    if (!next.empty()) {
        send_list(c, next);
        return;
    }
    c->list_in_flight = false;
    c->list_done = true;
    for (Conversation* conv : c->convs)
        if (conv->listed && !conv->gone && conv->list_pass != c->list_pass) {
            conv_is_gone(c, conv);
            if (!conv->leaving && c->on_gone) c->on_gone(c, conv, c->hook_data);
        }
    if (c->list_again) {
        c->list_again = false;
        convs_refresh(c);
    }
}

} // namespace

void convs_refresh(Convs* c) {
    if (c->list_in_flight) {
        c->list_again = true;
        return;
    }
    c->list_in_flight = true;
    ++c->list_pass;
    send_list(c, {});
}

void convs_event(Convs* c, std::string_view name, std::string_view data) {
    if (!c->account) return;
    conv_files_progress(c, name, data);
    if (name == "conv") {
        convs_refresh(c);
        return;
    }
    if (name != "conv.msg") return;
    Json v;
    if (!json_parse(data, &v) || v.kind != Json::Kind::Object) return;
    Conversation* conv = conv_find(c, json_str(&v, "conv_id"));
    // A conversation we do not know, or one we left: the list tells what it is now.
    if (!conv || conv->gone) {
        convs_refresh(c);
        return;
    }
    int64_t g = json_int(&v, "gen");
    uint32_t gen = g < 1 || g > int64_t(no_gen) ? 0 : uint32_t(g);
    if (conv_key_for_gen(conv, gen)) {
        conv_take_message(c, conv, v);
        return;
    }
    int64_t seq = json_int(&v, "seq");
    if (seq > conv->last_seq) conv->last_seq = seq;
    conv->has_key = false;
    conv_ask_key(c, conv);
}

void convs_tick(Convs* c) {
    Account* a = c->account;
    bool ready = a && signed_in(a) && connected(a) && !own_id(c).empty();
    // Events may have been missed while the connection was down, however short the gap.
    uint32_t conn = ready ? a->client->connections.load(std::memory_order_acquire) : 0;
    if (ready && (!c->online || conn != c->listed_connection) && !c->list_in_flight) {
        c->listed_connection = conn;
        c->list_done = false;
        // The newest messages each conversation took are asked for again with the next page: a
        // service started on an older copy may hold others under their numbers, though its list
        // is as long as ours (others posted since). Answers taken before this tick may have
        // brought a few more already: the window reaches back past them.
        for (Conversation* conv : c->convs)
            conv->verify_seq = conv->fetched_seq > 0
                                   ? std::max<int64_t>(1, conv->fetched_seq - verify_window + 1)
                                   : 0;
        convs_refresh(c);
    }
    c->online = ready;
    if (a && signed_in(a) && !own_id(c).empty() && !c->outbox_loaded) outbox_load(c);
    // What waits in the outbox goes once this connection's list says which conversations exist.
    if (ready && c->list_done && !c->list_in_flight) outbox_drive(c);
    conv_files_poll(c);
}

// ---- Messages ----

namespace {

void take_msgs(Convs* c, Ask* a, Request* r) {
    Conversation* conv = conv_of(c, a);
    if (!conv) return;
    conv->msgs_asked = false;
    if (!r->ok) {
        say_error(c, r->error);
        return;
    }
    Json res;
    int64_t before = conv->fetched_seq, page_end = 0;
    // A page from before the newest messages a new connection looks at again compares them; a
    // page that stops short of them (pages are bounded by bytes) is followed by the next.
    const bool verifying = conv->verify_seq && a->attempt < conv->verify_seq;
    conv->taking_page = true;
    if (result(r, &res) && res.kind == Json::Kind::Array)
        for (const Json& m : res.items) {
            conv_take_message(c, conv, m);
            // The page showed the service lost messages: the comparison takes the rest.
            if (conv->checking_from) {
                conv->taking_page = false;
                return;
            }
            page_end = std::max(page_end, json_int(&m, "seq"));
        }
    conv->taking_page = false;
    if (verifying) conv->verify_seq = page_end > 0 && page_end < before ? page_end + 1 : 0;
    // A page tells of the numbers after the one it was asked from: one asked from past where the
    // history was cut back since says nothing of those in between, which are asked for again.
    const bool past_cut = a->attempt > before;
    if (!past_cut) conv_page_taken(conv, page_end);
    // A page that moved nothing on would be asked for again without end. Our own texts that the
    // service lost wait for a page asked from the newest number taken that brings nothing after
    // it: only then has it shown all it holds (one from before it, as a new connection asks for
    // to compare, does not tell).
    if (past_cut || (conv->fetched_seq < conv->last_seq && conv->fetched_seq > before) ||
        conv->verify_seq || (!conv->lost_own.empty() && (page_end > before || a->attempt < before)))
        conv_msgs_fetch(c, conv);
    else conv_lost_resend(c, conv);
    conv_sync_take_held(c, conv); // what waited behind the page, unless another page comes
}

} // namespace

void conv_msgs_fetch(Convs* c, Conversation* conv) {
    if (conv->msgs_asked) return;
    conv->msgs_asked = true;
    const int64_t after =
        conv->verify_seq ? std::min(conv->fetched_seq, conv->verify_seq - 1) : conv->fetched_seq;
    std::string args = base::str_printf("{\"conv_id\":\"%s\",\"after\":%lld}",
                                        conv->conv_id.c_str(), (long long)after);
    Ask* ask = ask_new(c, conv->conv_id, {});
    ask->attempt = after;
    if (!conv_call(c, "conv.msgs", args, ask, take_msgs, false)) conv->msgs_asked = false;
}

void conv_seq_taken(Conversation* conv, int64_t seq) {
    if (seq == conv->fetched_seq + 1) conv->fetched_seq = seq;
    else if (seq > conv->fetched_seq + 1) {
        auto at = std::lower_bound(conv->ahead.begin(), conv->ahead.end(), seq);
        if (at == conv->ahead.end() || *at != seq) conv->ahead.insert(at, seq);
    }
    conv_page_taken(conv, 0);
}

void conv_page_taken(Conversation* conv, int64_t page_end) {
    conv->fetched_seq = std::max(conv->fetched_seq, page_end);
    auto& a = conv->ahead;
    size_t n = 0;
    while (n < a.size() && a[n] <= conv->fetched_seq + 1) {
        conv->fetched_seq = std::max(conv->fetched_seq, a[n]);
        ++n;
    }
    a.erase(a.begin(), a.begin() + long(n));
}

bool conv_plain_text(std::string_view plain, std::string* text) {
    Json v;
    text->clear();
    if (!json_parse(plain, &v) || v.kind != Json::Kind::Object) return false;
    *text = json_str(&v, "text");
    return true;
}

bool conv_open_message(Convs*, Conversation* conv, Message* m, const uint8_t key[32]) {
    std::string plain;
    Json v;
    bool ok =
        conv_msg_open(key, conv->id, m->gen, conv_body_name(m->seq, m->from), m->payload, &plain) &&
        json_parse(plain, &v) && v.kind == Json::Kind::Object;
    if (ok) {
        m->text = json_str(&v, "text");
        m->files = conv_plain_files(plain);
        m->again = flag(&v, "again");
        m->opened = true;
    }
    wipe(plain);
    wipe(m->payload);
    return ok;
}

void conv_take_message(Convs* c, Conversation* conv, const Json& v) {
    int64_t seq = json_int(&v, "seq");
    if (seq < 1) return;
    bool deleted = flag(&v, "deleted");
    std::string from = json_str(&v, "from");
    std::string payload_ct = json_str(&v, "payload_ct");
    const uint64_t body = deleted ? 0 : message_body(from, payload_ct);
    // Messages are kept in number order, whatever order they come in.
    auto at = std::lower_bound(conv->messages.begin(), conv->messages.end(), seq,
                               [](const Message& m, int64_t s) { return m.seq < s; });
    if (at != conv->messages.end() && at->seq == seq) {
        Message& old = *at;
        if (deleted && !old.deleted) {
            old.deleted = true;
            message_free(old);
            old.opened = false;
            c->changed = true;
        } else if (body && old.body && body != old.body) {
            // A kept message is never replaced; another message under its number means the
            // service lost what it held from there on: its history is compared with ours.
            conv_history_check(c, conv, seq);
        }
        return;
    }
    // Taken before and no longer kept (a sync message handed on): not taken twice, unless the
    // service now holds another message under the newest number we took.
    if (seq <= conv->fetched_seq ||
        std::binary_search(conv->ahead.begin(), conv->ahead.end(), seq)) {
        if (seq == conv->body_seq && body && conv->body_hash && body != conv->body_hash)
            conv_history_check(c, conv, seq);
        return;
    }
    Message m;
    m.seq = seq;
    m.deleted = deleted;
    m.from = std::move(from);
    m.body = body;
    m.created = json_int(&v, "created");
    m.mine = !m.from.empty() && m.from == own_id(c);
    int64_t g = json_int(&v, "gen");
    m.gen = g < 1 || g > int64_t(no_gen) ? 0 : uint32_t(g);
    const uint8_t* key = conv_key_for_gen(conv, m.gen);
    if (!deleted) {
        m.payload = json_bytes(&v, "payload_ct");
        if (key) {
            conv_open_message(c, conv, &m, key);
        } else if (c->account && c->account->client) {
            if (conv->has_key && m.gen < conv->gen) conv_fetch_gen(c, conv, m.gen);
            else conv_ask_key(c, conv);
        }
    }
    wipe(payload_ct);
    // One of ours the service still has, after all: it is not sent again.
    if (m.mine && body)
        std::erase_if(conv->lost_own, [&](Lost_Text& t) {
            if (t.body != body) return false;
            wipe(t.text);
            return true;
        });
    at = conv->messages.insert(at, std::move(m));
    const size_t index = size_t(at - conv->messages.begin());
    conv->max_seq = std::max(conv->max_seq, seq);
    if (seq >= conv->body_seq) {
        conv->body_seq = seq;
        conv->body_hash = body;
    }
    conv_seq_taken(conv, seq);
    conv->last_seq = std::max(conv->last_seq, seq);
    c->changed = true;
    // Sync messages are handed on in number order, once every one before them is in: a message
    // taken past a gap waits for it.
    const Message& added = conv->messages[index];
    bool sync = conv->is_self && added.opened && added.mine &&
                std::string_view(added.text).substr(0, sync_prefix.size()) == sync_prefix;
    if (conv->is_self) {
        // One past a gap (messages missed while the connection was down): the gap is fetched,
        // and what is past it waits for that page.
        if (seq > conv->fetched_seq && c->account && c->account->client) conv_msgs_fetch(c, conv);
        conv_sync_take_held(c, conv); // may take messages before this one out
    }
    if (sync || !c->on_message) return;
    at = std::lower_bound(conv->messages.begin(), conv->messages.end(), seq,
                          [](const Message& x, int64_t s) { return x.seq < s; });
    if (at != conv->messages.end() && at->seq == seq) c->on_message(c, conv, *at, c->hook_data);
}

bool conv_sync_take_held(Convs* c, Conversation* conv) {
    if (!conv->is_self) return false;
    bool took = false;
    for (size_t i = 0; i < conv->messages.size();) {
        Message& m = conv->messages[i];
        // Past a gap that a page on its way may fill: it waits, with all after it, so another
        // computer's messages are taken in the order it sent them.
        if (m.seq > conv->fetched_seq && (conv->msgs_asked || conv->taking_page)) break;
        // Only the account's own computers write its notes and history: a message in the self
        // conversation from anyone else is never taken as one of theirs.
        if (!m.opened || !m.mine || m.text.size() < sync_prefix.size() ||
            std::string_view(m.text).substr(0, sync_prefix.size()) != sync_prefix) {
            ++i;
            continue;
        }
        if (c->on_sync)
            c->on_sync(c, m.seq, std::string_view(m.text).substr(sync_prefix.size()), c->hook_data);
        if (conv->read_seq == m.seq - 1) conv->read_seq = m.seq;
        message_free(m);
        conv->messages.erase(conv->messages.begin() + long(i));
        took = true;
    }
    if (took) c->changed = true;
    return took;
}

// ---- The outbox and sending ----

namespace {

void post_send(Convs* c, Conversation* conv, const Out_Text& t, int64_t attempt);

// The error codes a later post that went out makes stale ("history_lost" stays: it tells why
// texts came again).
bool send_error(std::string_view code) {
    return code == "too_long" || code == "conflict" || code == "rate_limited" ||
           code == "dropped" || code == "offline";
}

void post_answer(Convs* c, Ask* a, Request* r) {
    Conversation* conv = conv_of(c, a);
    if (!conv) return;
    // The program is ending: nothing more is sealed or sent, and the item stays for the next
    // start.
    if (!r->ok && r->error == "stopped") return;
    const Out_Text t{a->item, a->extra};
    Json data;
    int64_t next = 0;
    if (!r->ok && r->error == "conflict" && error_data(r, &data) &&
        (next = json_int(&data, "seq")) > 0) {
        if (next <= std::max(conv->max_seq, conv->fetched_seq)) {
            // The service's next number is one we hold a message under: it may have lost its
            // newest messages. The post waits while that is looked into.
            conv->posts.insert(conv->posts.begin(), t);
            conv->posting = false;
            conv_history_check(c, conv, next);
            return;
        }
        if (a->resealed + 1 < post_attempts) {
            // Another message took the number first: sealed again under the next one.
            conv_seq_taken_first(conv, next);
            post_send(c, conv, t, a->resealed + 1);
            return;
        }
    }
    if (r->ok || r->error != "conflict") conv_post_next(c, conv);
    if (r->ok) {
        if (t.item) out_settle(c, t.item, true, {});
        else out_answer(c, conv->conv_id, t.text, true, {});
        if (send_error(c->error)) say_error(c, "");
        Json res;
        if (result(r, &res)) conv->last_seq = std::max(conv->last_seq, json_int(&res, "seq"));
        conv_msgs_fetch(c, conv);
        return;
    }
    say_error(c, r->error);
    if (r->error != "conflict") {
        if (t.item) out_settle(c, t.item, false, r->error);
        else out_answer(c, conv->conv_id, t.text, false, r->error);
        return;
    }
    // The generation moved on: the text waits for the next key and goes out under it, and the
    // texts queued behind it, written after it, wait behind it.
    std::vector<Out_Text> wait{t};
    for (auto* list : {&conv->posts, &conv->held})
        wait.insert(wait.end(), std::make_move_iterator(list->begin()),
                    std::make_move_iterator(list->end()));
    conv->posts.clear();
    conv->held.swap(wait);
    conv->posting = false;
    conv->has_key = false;
    if (error_data(r, &data) && flag(&data, "ended")) {
        if (!conv->is_direct) {
            conv->needs_rekey = true;
            convs_refresh(c);
        } else if (conv->peer_pub_known) {
            conv_rekey_direct(c, conv);
        }
        return;
    }
    conv_ask_key(c, conv);
}

} // namespace

// The post out has its answer: the next waiting one goes.
void conv_post_next(Convs* c, Conversation* conv) {
    conv->posting = false;
    // Our texts the service lost go again before those written after them.
    if (conv->posts.empty() || conv->checking_from || !conv->lost_own.empty()) return;
    Out_Text t = std::move(conv->posts.front());
    conv->posts.erase(conv->posts.begin());
    conv_plain(c, conv, t.text, t.item);
    wipe(t.text);
}

Outbox_Item* out_add(Convs* c, Conversation* conv, std::string_view text) {
    return out_add_for(c, {}, nullptr, {}, text, conv->conv_id);
}

int64_t conv_next_seq(Conversation* conv) {
    conv->asked_seq =
        std::max({conv->last_seq, conv->fetched_seq, conv->max_seq, conv->asked_seq}) + 1;
    return conv->asked_seq;
}

void conv_seq_taken_first(Conversation* conv, int64_t next) {
    conv->last_seq = std::max(conv->last_seq, next - 1);
    conv->asked_seq = next - 1;
}

namespace {

void post_send(Convs* c, Conversation* conv, const Out_Text& t, int64_t attempt) {
    const Outbox_Item* item = out_find(c, t.item);
    std::string plain = "{\"text\":" + quoted(t.text);
    if (item && item->again) plain += again_member;
    plain += "}";
    const int64_t seq = conv_next_seq(conv);
    std::string sealed =
        conv_msg_seal(conv->key, conv->id, conv->gen, conv_body_name(seq, own_id(c)), plain);
    wipe(plain);
    if (sealed.empty()) {
        if (t.item) out_settle(c, t.item, false, "crypto_failed");
        else out_answer(c, conv->conv_id, t.text, false, "crypto_failed");
        conv_post_next(c, conv);
        return;
    }
    auto* r = new Request;
    r->op = "conv.post";
    r->args =
        base::str_printf("{\"conv_id\":\"%s\",\"gen\":%u,\"seq\":%lld,\"payload_ct\":\"%s\"}",
                         conv->conv_id.c_str(), conv->gen, (long long)seq, b64(sealed).c_str());
    // The item's own op id: a post sent again after a restart or a lost answer is stored once.
    if (item) {
        std::memcpy(r->op_id, item->op_id, 16);
        r->has_op_id = true;
    } else {
        r->has_op_id = random_bytes(r->op_id, sizeof r->op_id);
    }
    Ask* ask = ask_new(c, conv->conv_id, t.text);
    ask->resealed = attempt;
    ask->item = t.item;
    conv->posting = true;
    if (!conv_submit(c, r, ask, post_answer)) conv->posting = false;
}

} // namespace

void conv_plain(Convs* c, Conversation* conv, std::string_view text, int64_t item) {
    if (conv->posting || conv->checking_from || !conv->lost_own.empty()) {
        conv->posts.push_back({item, std::string(text)});
        return;
    }
    post_send(c, conv, {item, std::string(text)}, 0);
}

int64_t conv_send(Convs* c, Conversation* conv, std::string_view text) {
    if (text.empty()) return 0;
    if (conv->gone) {
        say_error(c, "gone");
        return 0;
    }
    if (text.size() > max_text_bytes || !post_fits(text)) {
        say_error(c, "too_long");
        return 0;
    }
    // Behind the texts for this person that wait for their conversation's answer: it waits in
    // the outbox with them and is handed on after them.
    if (conv->is_direct && out_waits_for(c, conv->peer)) {
        Outbox_Item* it = out_add_for(c, conv->peer, conv->peer_pub, {}, text);
        return it ? it->id : 0;
    }
    Outbox_Item* it = out_add(c, conv, text);
    if (!it) return 0;
    const int64_t id = it->id;
    conv_post_in_turn(c, conv, text, id);
    return id;
}

void conv_post_in_turn(Convs* c, Conversation* conv, std::string_view text, int64_t item) {
    // Posted now, it would be read before the texts still waiting for the key.
    if (conv->has_key && conv->held.empty()) return conv_plain(c, conv, text, item);
    conv->held.push_back({item, std::string(text)});
    conv_ask_key(c, conv);
}

void out_answer(Convs* c, std::string_view conv_id, std::string_view text, bool ok,
                std::string_view code) {
    for (const Outbox_Item& it : c->outbox)
        if (!it.failed && it.conv_id == conv_id && it.text == text)
            return out_settle(c, it.id, ok, code);
}

void out_settle(Convs* c, int64_t id, bool ok, std::string_view code) {
    for (auto it = c->outbox.begin(); it != c->outbox.end(); ++it) {
        if (it->id != id || it->failed) continue;
        if (ok) {
            out_free(&*it);
            c->outbox.erase(it);
        } else {
            it->failed = true;
            it->queued = false;
            it->error.assign(code);
        }
        c->changed = true;
        outbox_save(c);
        return;
    }
}

bool conv_out_retry(Convs* c, int64_t id) {
    auto it = std::find_if(c->outbox.begin(), c->outbox.end(),
                           [&](const Outbox_Item& x) { return x.id == id && x.failed; });
    if (it == c->outbox.end()) return false;
    if (it->conv_id.empty()) {
        // Its conversation is still to be made: it waits again for its contact.
        it->failed = false;
        it->error.clear();
        it->queued = true;
        c->changed = true;
        outbox_save(c);
        return true;
    }
    Conversation* conv = conv_find(c, it->conv_id);
    if (!conv || conv->gone) return false;
    std::string text = it->text;
    out_free(&*it);
    c->outbox.erase(it);
    conv_send(c, conv, text);
    wipe(text);
    outbox_save(c);
    return true;
}

void out_drop(Convs* c, int64_t id) {
    auto it = std::find_if(c->outbox.begin(), c->outbox.end(),
                           [&](const Outbox_Item& x) { return x.id == id; });
    if (it == c->outbox.end()) return;
    // A dropped text does not go out later either.
    for (Conversation* conv : c->convs)
        for (auto* list : {&conv->held, &conv->posts})
            for (size_t i = list->size(); i-- > 0;)
                if ((*list)[i].item == id) {
                    wipe((*list)[i].text);
                    list->erase(list->begin() + long(i));
                }
    out_free(&*it);
    c->outbox.erase(it);
    c->changed = true;
    outbox_save(c);
}

// ---- Keys ----

const uint8_t* conv_key_for_gen(const Conversation* conv, uint32_t gen) {
    if (conv->has_key && gen == conv->gen) return conv->key;
    for (const Gen_Key& g : conv->gen_keys)
        if (g.gen == gen) return g.key;
    return nullptr;
}

void conv_adopt_key(Conversation* conv, uint32_t gen, const uint8_t key[32]) {
    std::memcpy(conv->key, key, 32);
    conv->gen = gen;
    conv->has_key = true;
    conv_hold_key(conv, gen, key);
}

void conv_hold_key(Conversation* conv, uint32_t gen, const uint8_t key[32]) {
    for (Gen_Key& g : conv->gen_keys)
        if (g.gen == gen) {
            std::memcpy(g.key, key, 32);
            return;
        }
    Gen_Key g;
    g.gen = gen;
    std::memcpy(g.key, key, 32);
    conv->gen_keys.push_back(g);
}

namespace {

void key_answer(Convs* c, Ask* a, Request* r) {
    Conversation* conv = conv_of(c, a);
    if (!conv) return;
    conv->key_asked = false;
    Json res;
    if (r->ok && result(r, &res)) conv_take_key(c, conv, &res);
    else if (!r->ok) say_error(c, r->error);
}

void gen_answer(Convs* c, Ask* a, Request* r) {
    Conversation* conv = conv_of(c, a);
    if (!conv) return;
    Json res;
    if (r->ok && result(r, &res)) conv_take_key(c, conv, &res);
    else if (!r->ok && r->error != "not_found") say_error(c, r->error);
}

void rekey_direct_answer(Convs* c, Ask* a, Request* r) {
    Conversation* conv = conv_of(c, a);
    if (!conv) return;
    conv->key_asked = false;
    if (r->ok || r->error == "conflict") conv_ask_key(c, conv);
    else say_error(c, r->error);
}

// Opens the waiting messages of one generation; their kept payloads go either way.
void conv_reopen(Convs* c, Conversation* conv, uint32_t gen, const uint8_t key[32]) {
    for (Message& m : conv->messages) {
        if (m.opened || m.deleted || m.gen != gen || m.payload.empty()) continue;
        if (conv_open_message(c, conv, &m, key)) c->changed = true;
    }
}

} // namespace

void conv_ask_key(Convs* c, Conversation* conv) {
    if (conv->key_asked || conv->gone) return;
    conv->key_asked = true;
    std::string args = "{\"conv_id\":\"" + conv->conv_id + "\"}";
    if (!conv_call(c, "conv.key", args, ask_new(c, conv->conv_id, {}), key_answer, false))
        conv->key_asked = false;
}

void conv_fetch_gen(Convs* c, Conversation* conv, uint32_t gen) {
    if (gen == 0 ||
        std::find(conv->gens_asked.begin(), conv->gens_asked.end(), gen) != conv->gens_asked.end())
        return;
    conv->gens_asked.push_back(gen);
    std::string args =
        base::str_printf("{\"conv_id\":\"%s\",\"gen\":%u}", conv->conv_id.c_str(), gen);
    conv_call(c, "conv.key", args, ask_new(c, conv->conv_id, {}), gen_answer, false);
}

void conv_take_key(Convs* c, Conversation* conv, const Json* res) {
    int64_t g = json_int(res, "gen");
    std::string box = json_bytes(res, "key");
    std::string by = json_str(res, "by");
    if (!has_key_pair(c) || g < 0 || g > int64_t(no_gen)) return;
    uint32_t gen = uint32_t(g);
    const Account_Keys& k = c->account->keys;
    std::string entry;
    uint8_t key[32] = {}, sealer[32] = {};
    bool got = false;
    if (!by.empty() && by == k.account_id) {
        got = conv_self_open(k.account, conv->id, box, &entry) &&
              key_box_read(entry, gen, conv->id, key, sealer) &&
              std::memcmp(sealer, k.account_pub, 32) == 0;
    } else if (!by.empty() && box.size() >= box_overhead && open_sealed(k.account, box, &entry) &&
               key_box_read(entry, gen, conv->id, key, sealer)) {
        // A member copy names its sealer: one that names nobody could not be held to a pinned
        // key.
        auto pinned = c->pubs.find(by);
        bool known = pinned != c->pubs.end();
        bool differs = known && std::memcmp(pinned->second.data(), sealer, 32) != 0;
        if (conv->is_direct) {
            // A direct conversation pins its peer; before the first box, a key already seen for
            // that account in a list stands in for it, so a box sealed by another key is not
            // taken on first use either.
            if (conv->peer_pub_known ? std::memcmp(conv->peer_pub, sealer, 32) != 0 : differs) {
                say_error(c, "key_changed");
                wipe(entry);
                wipe(key, 32);
                return;
            }
            std::memcpy(conv->peer_pub, sealer, 32);
            conv->peer_pub_known = true;
        } else if (differs) {
            say_error(c, "key_changed");
            wipe(entry);
            wipe(key, 32);
            return;
        } else if (!known) {
            pub_keep(c, by, sealer);
        }
        got = true;
    }
    wipe(entry);
    if (!got) {
        wipe(key, 32);
        if (conv->is_direct && conv->made_here && gen == 1 && conv->peer_pub_known)
            conv_rekey_direct(c, conv);
        return;
    }
    conv_hold_key(conv, gen, key);
    conv_reopen(c, conv, gen, key);
    conv_sync_take_held(c, conv);
    // Beside a current key, an older generation only serves old messages and the title.
    if (conv->has_key && gen < conv->gen) {
        wipe(key, 32);
        conv_open_title(conv);
        c->changed = true;
        return;
    }
    std::memcpy(conv->key, key, 32);
    conv->gen = gen;
    conv->has_key = true;
    wipe(key, 32);
    c->changed = true;
    if (!conv->is_direct) conv_group_key_came(c, conv);
    std::vector<Out_Text> held;
    held.swap(conv->held);
    for (Out_Text& t : held) {
        conv_plain(c, conv, t.text, t.item);
        wipe(t.text);
    }
    if (conv->fetched_seq < conv->last_seq || conv->verify_seq) conv_msgs_fetch(c, conv);
}

void conv_rekey_direct(Convs* c, Conversation* conv) {
    if (!has_key_pair(c) || conv->gone || !conv->peer_pub_known) return;
    uint32_t gen = conv->gen == 0 || conv->gen == no_gen ? 2 : conv->gen + 1;
    uint8_t key[32];
    if (!random_bytes(key, 32)) return;
    std::string keys;
    bool ok = direct_keys(c, conv->id, gen, key, conv->peer, conv->peer_pub, &keys);
    wipe(key, 32);
    if (!ok) return;
    std::string args = base::str_printf("{\"conv_id\":\"%s\",\"gen\":%u,\"keys\":%s}",
                                        conv->conv_id.c_str(), gen, keys.c_str());
    conv->key_asked = true;
    if (!conv_call(c, "conv.rekey", args, ask_new(c, conv->conv_id, {}), rekey_direct_answer,
                   false))
        conv->key_asked = false;
}

// ---- New direct and self conversations ----

namespace {

// The ask's extra: the sent conv_id, a zero byte, the first text.
void split_extra(const std::string& extra, std::string* sent, std::string* first) {
    size_t z = extra.find('\0');
    *sent = extra.substr(0, z);
    *first = z == std::string::npos ? std::string() : extra.substr(z + 1);
}

// The conversation a creation's answer names, with the sent id and the first text out of the
// ask; null after an error (shown) or for an answer naming no conversation.
Conversation* created(Convs* c, Ask* a, Request* r, std::string* sent, std::string* first) {
    if (!r->ok) {
        say_error(c, r->error);
        return nullptr;
    }
    split_extra(a->extra, sent, first);
    Json res;
    result(r, &res);
    Conversation* conv = conv_add(c, json_str(&res, "conv_id"));
    if (conv) {
        conv->made_here = true;
        conv->gone = false; // the service has just named us in it
        c->changed = true;
    }
    return conv;
}

// The first text of a new conversation goes out as its outbox item once the key is known (with
// `wait`, once the current key has been asked for and has come).
void first_text(Convs* c, Conversation* conv, int64_t item, const std::string& first,
                bool wait = false) {
    if (first.empty()) return;
    if (Outbox_Item* it = out_find(c, item)) {
        it->conv_id = conv->conv_id;
        it->queued = false;
        outbox_save(c);
    } else {
        item = 0;
        if (Outbox_Item* made = out_add(c, conv, first)) item = made->id;
    }
    if (wait) conv->held.push_back({item, first});
    else conv_post_in_turn(c, conv, first, item);
}

// A creation that failed: its item fails with the code (not when the program is ending).
void creation_failed(Convs* c, Ask* a, Request* r) {
    if (!r->ok && a->item && r->error != "stopped") out_settle(c, a->item, false, r->error);
}

void start_answer(Convs* c, Ask* a, Request* r) {
    if (auto s = c->starting.find(a->peer); s != c->starting.end() && --s->second <= 0)
        c->starting.erase(s);
    std::string sent, first;
    if (Conversation* conv = created(c, a, r, &sent, &first)) {
        conv->is_direct = true;
        conv->peer = a->peer;
        std::memcpy(conv->peer_pub, a->peer_pub, 32);
        conv->peer_pub_known = true;
        conv->gen = 1;
        const bool made = conv->conv_id == sent && !conv->has_key;
        if (made) conv_adopt_key(conv, 1, a->key);
        // One that was there already may be past generation 1 whatever key is held here: the
        // text waits for its current key.
        first_text(c, conv, a->item, first, !made);
        if (!made) conv_ask_key(c, conv);
    } else {
        creation_failed(c, a, r);
    }
    wipe(first);
}

void self_answer(Convs* c, Ask* a, Request* r) {
    std::string sent, first;
    if (Conversation* conv = created(c, a, r, &sent, &first)) {
        conv->is_self = true;
        if (conv->conv_id == sent && !conv->has_key) conv_adopt_key(conv, 1, a->key);
        first_text(c, conv, a->item, first);
        if (!conv->has_key) conv_ask_key(c, conv);
        convs_refresh(c);
    } else {
        creation_failed(c, a, r);
    }
    wipe(first);
}

bool new_id_and_key(uint8_t id[16], uint8_t key[32]) {
    return random_bytes(id, 16) && random_bytes(key, 32);
}

} // namespace

int64_t conv_start_try(Convs* c, std::string_view peer, const uint8_t peer_pub[32],
                       std::string_view text, int64_t item) {
    for (Conversation* conv : c->convs)
        if (conv->is_direct && conv->peer == peer && !conv->gone) {
            if (Outbox_Item* it = out_find(c, item)) {
                first_text(c, conv, it->id, it->text);
                return item;
            }
            return text.empty() ? 0 : conv_send(c, conv, text);
        }
    if (!has_key_pair(c) || peer.empty()) return item;
    if (!item && (text.size() > max_text_bytes || !post_fits(text))) {
        say_error(c, "too_long");
        return 0;
    }
    const bool behind = out_waits_for(c, peer, item ? item : INT64_MAX);
    // The text is in the outbox (and on disk) before the conversation is asked for.
    if (!item && !text.empty())
        if (Outbox_Item* it = out_add_for(c, peer, peer_pub, {}, text)) item = it->id;
    // Asked for once at a time: a text behind others for the person waits, queued, and goes
    // into the conversation their answer brings.
    if (behind) return item;
    if (Outbox_Item* it = out_find(c, item)) it->queued = false;
    uint8_t id[16], key[32];
    std::string keys;
    if (!new_id_and_key(id, key) || !direct_keys(c, id, 1, key, peer, peer_pub, &keys)) {
        wipe(key, 32);
        if (Outbox_Item* it = out_find(c, item)) it->queued = true; // tried again later
        return item;
    }
    std::string conv_id = hex_lower(id, 16);
    std::string args = "{\"conv_id\":\"" + conv_id + "\",\"kind\":\"direct\",\"members\":[" +
                       quoted(peer) + "],\"gen\":1,\"keys\":" + keys + "}";
    std::string extra = conv_id;
    extra += '\0';
    extra.append(text);
    Ask* a = ask_new(c, conv_id, extra);
    wipe(extra);
    a->peer.assign(peer);
    std::memcpy(a->peer_pub, peer_pub, 32);
    a->has_peer_pub = true;
    a->item = item;
    std::memcpy(a->key, key, 32);
    wipe(key, 32);
    if (conv_call(c, "conv.create", args, a, start_answer, true)) ++c->starting[std::string(peer)];
    return item;
}

void conv_start_self(Convs* c, std::string_view text) {
    // A self conversation already known is the one to use: a second would split the account's
    // notes to itself in two.
    for (Conversation* conv : c->convs)
        if (conv->is_self && !conv->gone) {
            if (!text.empty()) conv_send(c, conv, text);
            return;
        }
    if (!has_key_pair(c)) return;
    if (text.size() > max_text_bytes || !post_fits(text)) {
        say_error(c, "too_long");
        return;
    }
    uint8_t id[16], key[32];
    std::string keys;
    if (!new_id_and_key(id, key) || !keys_json(c, id, 1, key, {}, &keys)) {
        wipe(key, 32);
        return;
    }
    // The account's own id marks an item of the self conversation still to be made.
    int64_t item = 0;
    if (!text.empty())
        if (Outbox_Item* it = out_add_for(c, own_id(c), nullptr, {}, text)) {
            it->queued = false;
            item = it->id;
        }
    std::string conv_id = hex_lower(id, 16);
    std::string args = "{\"conv_id\":\"" + conv_id +
                       "\",\"kind\":\"self\",\"members\":[],\"gen\":1,\"keys\":" + keys + "}";
    std::string extra = conv_id;
    extra += '\0';
    extra.append(text);
    Ask* a = ask_new(c, conv_id, extra);
    wipe(extra);
    a->item = item;
    std::memcpy(a->key, key, 32);
    wipe(key, 32);
    conv_call(c, "conv.create", args, a, self_answer, true);
}

} // namespace kivocloud
