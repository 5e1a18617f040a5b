// The outbox kept on disk and what waits in it, and the service's history checked against ours.
// Every change of the outbox is written at once to one file, sealed at rest (0600): so a text
// `chat send` took is on disk before it answers, and a start after a crash or a kill sends it
// again, with the op id of its first post, so the service stores it once. Items wait in the
// outbox for their conversation (known after the list), their contact (a handle the people model
// turns into one) or a conversation still to be made. A service that lost its newest messages
// (its list or its next number below ours, or another message under a number we hold) is
// compared with what we took: ours from the first difference on are dropped and our own sent
// again, unless the pages after it still hold them. Entry points: out_add_for, out_find,
// out_resolve, outbox_load, outbox_save, outbox_drive, post_fits, conv_history_check,
// conv_history_cut, conv_lost_resend.
// Covered by kivocloud/test/conv_test.cpp and kivocloud/test/two_homes_window_test.py.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>

#include "base/base64.h"
#include "base/file.h"
#include "base/json.h"
#include "base/text.h"
#include "kivocloud/conv.h"
#include "kivocloud/rest.h"

namespace kivocloud {

namespace {

// The largest sealed payload a post may carry in Base64: the post and the page that brings it
// back must each fit one frame with their other members.
constexpr size_t max_post_ct = 60000;
// How far before the first number in doubt the service's history is compared with ours.
constexpr int64_t history_window = 100;
// What the outbox file may hold: its items' texts and their members.
constexpr size_t max_outbox_file = size_t(64) << 20;

std::string item_line(const Convs* c, const Outbox_Item& it) {
    std::string out = "{\"a\":";
    base::json_quote(out, own_id(c));
    out += ",\"c\":";
    base::json_quote(out, it.conv_id);
    out += ",\"p\":";
    base::json_quote(out, it.peer);
    out += ",\"k\":\"" + base::base64_encode(std::string_view((const char*)it.peer_pub, 32));
    out += "\",\"to\":";
    base::json_quote(out, it.to);
    out += ",\"o\":\"" + base::base64_encode(std::string_view((const char*)it.op_id, 16));
    out += "\",\"t\":";
    base::json_quote(out, it.text);
    out += it.failed ? ",\"f\":true,\"e\":" : ",\"f\":false,\"e\":";
    base::json_quote(out, it.error);
    if (it.again) out += ",\"g\":true";
    out += "}\n";
    return out;
}

bool flag_of(const Json& v, std::string_view key) {
    const Json* m = v.member(key);
    return m && m->kind == Json::Kind::Bool && m->flag;
}

Conversation* direct_with(Convs* c, std::string_view peer) {
    for (Conversation* conv : c->convs)
        if (conv->is_direct && conv->peer == peer && !conv->gone) return conv;
    return nullptr;
}

Conversation* self_of(Convs* c) {
    for (Conversation* conv : c->convs)
        if (conv->is_self && !conv->gone) return conv;
    return nullptr;
}

// The item goes on in its conversation: posted, or held for the key.
void item_into(Convs* c, Conversation* conv, Outbox_Item& it) {
    it.conv_id = conv->conv_id;
    it.queued = false;
    conv_post_in_turn(c, conv, it.text, it.id);
}

} // namespace

bool post_fits(std::string_view text) {
    // {"text":"..."}, with the mark of a text sent again
    const size_t plain = json_escape(text).size() + 11 + again_member.size();
    const size_t sealed = plain + 24 + 16; // nonce and tag
    return (sealed + 2) / 3 * 4 <= max_post_ct;
}

bool out_waits_for(const Convs* c, std::string_view peer, int64_t before) {
    if (c->starting.find(peer) != c->starting.end()) return true;
    for (const Outbox_Item& it : c->outbox)
        if (it.id < before && it.queued && !it.failed && it.conv_id.empty() && it.peer == peer)
            return true;
    return false;
}

Outbox_Item* out_find(Convs* c, int64_t id) {
    if (id == 0) return nullptr;
    for (Outbox_Item& it : c->outbox)
        if (it.id == id) return &it;
    return nullptr;
}

Outbox_Item* out_add_for(Convs* c, std::string_view peer, const uint8_t peer_pub[32],
                         std::string_view to, std::string_view text, std::string_view conv_id) {
    if (text.empty()) return nullptr;
    if (text.size() > max_text_bytes || !post_fits(text)) {
        say_error(c, "too_long");
        return nullptr;
    }
    if (c->outbox.size() >= outbox_soft_limit) {
        auto it = std::find_if(c->outbox.begin(), c->outbox.end(),
                               [](const Outbox_Item& x) { return x.failed; });
        if (it != c->outbox.end()) {
            out_free(&*it);
            c->outbox.erase(it);
        }
    }
    Outbox_Item item;
    item.id = ++c->out_next_id;
    item.text.assign(text);
    item.conv_id.assign(conv_id);
    item.peer.assign(peer);
    item.to.assign(to);
    if (peer_pub) std::memcpy(item.peer_pub, peer_pub, 32);
    // Without an op id of its own a post sent again could be stored twice: such an item is not
    // queued at all.
    if (!random_bytes(item.op_id, sizeof item.op_id)) return nullptr;
    item.queued = conv_id.empty();
    c->outbox.push_back(std::move(item));
    c->changed = true;
    outbox_save(c, true);
    return &c->outbox.back();
}

void out_resolve(Convs* c, int64_t id, std::string_view peer, const uint8_t peer_pub[32]) {
    Outbox_Item* it = out_find(c, id);
    if (!it || it->failed || peer.empty()) return;
    it->peer.assign(peer);
    std::memcpy(it->peer_pub, peer_pub, 32);
    it->to.clear();
    c->changed = true;
    outbox_save(c);
}

bool outbox_save(Convs* c, bool durable) {
    if (c->outbox_path.empty()) return true;
    std::string plain;
    for (const Outbox_Item& it : c->outbox) plain += item_line(c, it);
    if (plain.empty()) {
        // Nothing waits: no file is left behind.
        if (::unlink(c->outbox_path.c_str()) != 0 && errno != ENOENT) {
            c->outbox_error = "the outbox file could not be removed";
            return false;
        }
        c->outbox_error.clear();
        return true;
    }
    std::string sealed;
    const bool ok = rest_seal(c->outbox_folder, plain, &sealed);
    wipe(plain);
    if (!ok) {
        c->outbox_error = "the outbox could not be sealed (" + c->outbox_folder + "/secret.key)";
        return false;
    }
    base::Atomic_Write how;
    how.lock = false; // one program writes it, from its main thread
    how.sync = durable;
    auto w = base::write_file_atomic(c->outbox_path, sealed, how);
    if (!w) {
        c->outbox_error = c->outbox_path + ": " + base::sys_error_text(w.error());
        return false;
    }
    c->outbox_error.clear();
    return true;
}

void outbox_load(Convs* c) {
    c->outbox_loaded = true;
    if (c->outbox_path.empty()) return;
    auto raw = base::read_file(c->outbox_path, max_outbox_file);
    if (!raw) return;
    std::string plain;
    const bool ok = rest_open(c->outbox_folder, *raw, &plain);
    wipe(*raw);
    if (!ok) {
        c->outbox_error = c->outbox_path + " does not open";
        return;
    }
    std::string_view rest = plain;
    while (!rest.empty()) {
        size_t nl = rest.find('\n');
        std::string_view line = rest.substr(0, nl);
        rest.remove_prefix(nl == std::string_view::npos ? rest.size() : nl + 1);
        Json v;
        if (!json_parse(line, &v) || v.kind != Json::Kind::Object || json_str(&v, "a") != own_id(c))
            continue;
        Outbox_Item it;
        it.id = ++c->out_next_id;
        it.conv_id = json_str(&v, "c");
        it.peer = json_str(&v, "p");
        it.to = json_str(&v, "to");
        it.text = json_str(&v, "t");
        std::string pub = json_bytes(&v, "k"), op = json_bytes(&v, "o");
        if (it.text.empty() || op.size() != 16) continue;
        if (pub.size() == 32) std::memcpy(it.peer_pub, pub.data(), 32);
        std::memcpy(it.op_id, op.data(), 16);
        it.failed = flag_of(v, "f");
        it.error = json_str(&v, "e");
        it.again = flag_of(v, "g");
        it.queued = !it.failed;
        c->outbox.push_back(std::move(it));
        c->changed = true;
    }
    wipe(plain);
}

void outbox_drive(Convs* c) {
    bool failed_any = false;
    // Indexes: handing an item on may add items (a conversation's first text).
    for (size_t i = 0; i < c->outbox.size(); ++i) {
        Outbox_Item& it = c->outbox[i];
        if (!it.queued || it.failed) continue;
        if (!it.conv_id.empty()) {
            Conversation* conv = conv_find(c, it.conv_id);
            if (!conv || conv->gone) {
                // The list has no such conversation for us: the text cannot go there.
                it.failed = true;
                it.queued = false;
                it.error = conv ? "gone" : "not_found";
                failed_any = true;
                continue;
            }
            item_into(c, conv, c->outbox[i]);
        } else if (!it.peer.empty() && it.peer == own_id(c)) {
            if (Conversation* self = self_of(c)) item_into(c, self, c->outbox[i]);
        } else if (!it.peer.empty()) {
            if (out_waits_for(c, it.peer, it.id)) continue; // behind the person's earlier texts
            if (Conversation* conv = direct_with(c, it.peer)) {
                item_into(c, conv, c->outbox[i]);
            } else {
                const std::string peer = it.peer;
                uint8_t pub[32];
                std::memcpy(pub, it.peer_pub, 32);
                conv_start_try(c, peer, pub, {}, it.id);
            }
        }
        // An item for a handle waits for out_resolve.
    }
    if (failed_any) {
        c->changed = true;
        outbox_save(c);
    }
}

// ---- The service's history against ours ----

namespace {

void check_from(Convs* c, Conversation* conv, int64_t from);

void check_answer(Convs* c, Ask* a, Request* r) {
    Conversation* conv = conv_find(c, a->data);
    if (!conv) return;
    if (!r->ok && r->error == "stopped") return;
    const int64_t from = a->attempt;
    conv->checking_from = 0;
    if (!r->ok) {
        say_error(c, r->error);
        conv_post_next(c, conv);
        return;
    }
    Json res;
    result(r, &res);
    int64_t cut = 0, last = from - 1;
    std::vector<const Json*> page;
    if (res.kind == Json::Kind::Array)
        for (const Json& m : res.items) {
            const int64_t seq = json_int(&m, "seq");
            if (seq < from) continue;
            page.push_back(&m);
            last = std::max(last, seq);
            if (cut) continue;
            auto at = std::lower_bound(conv->messages.begin(), conv->messages.end(), seq,
                                       [](const Message& x, int64_t s) { return x.seq < s; });
            // What we took under this number: a kept message, or the newest one handed on.
            uint64_t ours = at != conv->messages.end() && at->seq == seq ? at->body
                            : seq == conv->body_seq                      ? conv->body_hash
                                                                         : 0;
            if (!ours) continue;
            if (!flag_of(m, "deleted") &&
                message_body(json_str(&m, "from"), json_str(&m, "payload_ct")) != ours)
                cut = seq; // the service holds another message under our number
        }
    const int64_t ours = std::max(conv->max_seq, conv->fetched_seq);
    if (!cut && page.empty() && ours >= from) cut = from; // it has nothing from there on
    if (!cut && !page.empty() && last < ours) {
        // The same so far: the rest is looked at from the page's end.
        for (const Json* m : page) conv_take_message(c, conv, *m);
        check_from(c, conv, last + 1);
        return;
    }
    if (cut) conv_history_cut(c, conv, cut);
    for (const Json* m : page) conv_take_message(c, conv, *m);
    conv_post_next(c, conv);
    // Our own texts from the cut on are sent again once the pages after it have come to the
    // service's end without them.
    if (conv->fetched_seq < conv->last_seq || !conv->lost_own.empty()) conv_msgs_fetch(c, conv);
}

} // namespace

void conv_history_check(Convs* c, Conversation* conv, int64_t from) {
    if (conv->gone) return;
    // Others may already have posted under the numbers the service lost: the comparison starts
    // a page before the first number in doubt.
    from = std::max<int64_t>(1, from - history_window);
    if (conv->checking_from) {
        conv->checking_from = std::min(conv->checking_from, from);
        return;
    }
    check_from(c, conv, from);
}

namespace {

void check_from(Convs* c, Conversation* conv, int64_t from) {
    conv->checking_from = from;
    Ask* ask = ask_new(c, conv->conv_id, {});
    ask->attempt = from;
    std::string args = base::str_printf("{\"conv_id\":\"%s\",\"after\":%lld}",
                                        conv->conv_id.c_str(), (long long)(from - 1));
    if (!conv_call(c, "conv.msgs", args, ask, check_answer, false)) conv->checking_from = 0;
}

} // namespace

void conv_history_cut(Convs* c, Conversation* conv, int64_t seq) {
    auto at = std::lower_bound(conv->messages.begin(), conv->messages.end(), seq,
                               [](const Message& m, int64_t s) { return m.seq < s; });
    // Our own texts from there on go out again, in their order, unless the service still holds
    // them further on (the pages fetched from here tell).
    for (auto m = at; m != conv->messages.end(); ++m) {
        if (!m->mine || !m->opened || m->deleted || m->text.empty() ||
            std::string_view(m->text).starts_with(sync_prefix))
            continue;
        conv->lost_own.push_back({m->body, m->text});
    }
    for (auto m = at; m != conv->messages.end(); ++m) message_wipe(*m);
    conv->messages.erase(at, conv->messages.end());
    const int64_t before = seq - 1;
    conv->max_seq = conv->messages.empty() ? 0 : std::min(conv->max_seq, before);
    conv->fetched_seq = std::min(conv->fetched_seq, before);
    conv->ahead.erase(std::lower_bound(conv->ahead.begin(), conv->ahead.end(), seq),
                      conv->ahead.end());
    conv->asked_seq = std::min(conv->asked_seq, before);
    if (conv->verify_seq >= seq) conv->verify_seq = 0;
    if (conv->body_seq >= seq) {
        conv->body_seq = conv->messages.empty() ? 0 : conv->messages.back().seq;
        conv->body_hash = conv->messages.empty() ? 0 : conv->messages.back().body;
    }
    conv->last_seq = before;
    conv->read_seq = std::min(conv->read_seq, before);
    say_error(c, "history_lost");
}

void conv_lost_resend(Convs* c, Conversation* conv) {
    if (conv->lost_own.empty() || conv->checking_from || conv->msgs_asked) return;
    std::vector<Lost_Text> lost;
    lost.swap(conv->lost_own);
    // They were written before the texts waiting behind them, which they go ahead of, each
    // marked as sent again: the others may have written since.
    std::vector<Out_Text> again;
    for (Lost_Text& t : lost) {
        if (Outbox_Item* it = out_add(c, conv, t.text)) {
            it->again = true;
            again.push_back({it->id, t.text});
        }
        wipe(t.text);
    }
    outbox_save(c, true);
    auto& wait = conv->has_key ? conv->posts : conv->held;
    wait.insert(wait.begin(), std::make_move_iterator(again.begin()),
                std::make_move_iterator(again.end()));
    if (!conv->has_key) conv_ask_key(c, conv);
    else if (!conv->posting) conv_post_next(c, conv);
}

} // namespace kivocloud
