// Group conversations: creating a group (tried again on "conflict"), the re-key of a group with
// its look-ups of missing member keys, adding, removing and leaving, sealed titles, and the
// title work once a new key is current.
// Covered by kivocloud/test/conv_test.cpp.
#include <cstring>

#include "base/base64.h"
#include "base/text.h"
#include "kivocloud/conv.h"
#include "kivocloud/seal.h"

namespace kivocloud {

namespace {

std::string b64(std::string_view bytes) { return base::base64_encode(bytes); }
std::string quoted(std::string_view text) { return "\"" + json_escape(text) + "\""; }

// Null when the conversation is no longer held by the time the answer comes. The ask carries its
// id rather than a pointer for that reason, and the answers below stop on null.
Conversation* conv_of(Convs* c, const Ask* a) { return conv_find(c, a->data); }

// The ask's extra of a group creation: conv_id, first text, then account id and Base64 key
// pairs, each after a zero byte.
std::vector<std::string> split_zero(const std::string& s) {
    // Empty parts are kept, so positions stay fixed: id, zero, empty text, zero, account, zero,
    // key gives four parts with the second empty. The string after the last zero is a part too,
    // even an empty one.
    std::vector<std::string> parts;
    size_t at = 0;
    for (;;) {
        size_t z = s.find('\0', at);
        parts.push_back(s.substr(at, z == std::string::npos ? std::string::npos : z - at));
        if (z == std::string::npos) break;
        at = z + 1;
    }
    return parts;
}

// Here the ask's data is the group's title, not a conversation id as in the answers below. It
// waits in pending_title until a key is there to seal it with.
void group_made(Convs* c, Ask* a, Request* r) {
    std::vector<std::string> parts = split_zero(a->extra);
    std::string sent = parts.size() > 0 ? parts[0] : std::string();
    std::string first = parts.size() > 1 ? parts[1] : std::string();
    if (!r->ok) {
        // Asks with attempt 0 or 1 are tried again, each time with a new id and key drawn by
        // group_try. From attempt 2 on a conflict is reported like other errors.
        if (r->error == "conflict" && a->attempt <= 1) {
            std::vector<Member_Key> members;
            for (size_t i = 2; i + 1 < parts.size(); i += 2) {
                Member_Key m;
                m.account_id = parts[i];
                std::string pub;
                if (base::base64_decode(pub, parts[i + 1], base::Base64_Mode::Strict) &&
                    pub.size() == 32)
                    std::memcpy(m.pub, pub.data(), 32);
                members.push_back(std::move(m));
            }
            group_try(c, a->data, members, a->attempt + 1, first);
        } else {
            say_error(c, r->error);
        }
        wipe(first);
        for (std::string& p : parts) wipe(p);
        return;
    }
    Json res;
    result(r, &res);
    if (Conversation* conv = conv_add(c, json_str(&res, "conv_id"))) {
        conv->made_here = true;
        conv->gen = 1;
        // Set before conv_group_key_came below, which takes the title from here. In the other
        // branch it stays until a key comes.
        conv->pending_title = a->data;
        c->changed = true;
        // The member keys were sealed for the id we sent. Under another id our key is not adopted:
        // the first text is held in the outbox and a re-key is marked as needed.
        if (conv->conv_id == sent) {
            conv_adopt_key(conv, 1, a->key);
            conv_group_key_came(c, conv);
            if (!first.empty()) conv_send(c, conv, first);
        } else {
            if (!first.empty())
                if (Outbox_Item* it = out_add(c, conv, first))
                    conv->held.push_back({it->id, first});
            conv->needs_rekey = true;
        }
        convs_refresh(c);
    }
    wipe(first);
    for (std::string& p : parts) wipe(p);
}

void rekey_answer(Convs* c, Ask* a, Request* r) {
    Conversation* conv = conv_of(c, a);
    if (!conv) return;
    conv->key_asked = false;
    if (r->ok) {
        // The title is still sealed under the old generation; this mark has conv_group_key_came
        // seal it again. The new key itself was wiped after sending, so it is asked for like any
        // other.
        conv->retitle = true;
        conv->rekey_tries = 0;
        conv_ask_key(c, conv);
    } else if (r->error == "bad_request" && conv->rekey_tries <= 2) {
        ++conv->rekey_tries;
        conv->needs_rekey = true;
        convs_refresh(c);
    } else if (r->error == "conflict") {
        conv->rekey_tries = 0;
        conv_ask_key(c, conv);
    } else {
        conv->rekey_tries = 0;
        say_error(c, r->error);
    }
}

void pub_find(Convs* c, Ask* a, Request* r) {
    Json res;
    std::string pub;
    if (r->ok && result(r, &res)) pub = json_bytes(&res, "pub");
    // The look-up went by kivo_name, so the answer must name the very account we asked about.
    // Otherwise the group key would be sealed to somebody else's key.
    if (r->ok && pub.size() == 32 && json_str(&res, "account_id") == a->data) {
        pub_keep(c, a->data, bytes_of(pub));
        c->lookups.erase(a->data);
    } else {
        // False means answered without a usable key, true means still under way. conv_group_rekey
        // gives up on a member marked false, unless a key has since come into pubs, which it looks
        // at first.
        c->lookups[a->data] = false;
    }
    // One key may serve several groups, so each one waiting is run again. They are gathered first
    // so that c->convs is not walked while the re-keys run.
    std::vector<Conversation*> waiting;
    for (Conversation* conv : c->convs)
        if (conv->needs_rekey) waiting.push_back(conv);
    for (Conversation* conv : waiting) conv_group_rekey(c, conv);
}

void add_answer(Convs* c, Ask* a, Request* r) {
    Conversation* conv = conv_of(c, a);
    if (!conv) return;
    if (r->ok) {
        convs_refresh(c);
        return;
    }
    say_error(c, r->error);
    if (r->error == "conflict") {
        // Our key is treated as out of date and fetched anew. The add itself is not repeated.
        conv->has_key = false;
        conv_ask_key(c, conv);
    }
}

void remove_answer(Convs* c, Ask* a, Request* r) {
    Conversation* conv = conv_of(c, a);
    if (!conv) return;
    if (!r->ok) {
        say_error(c, r->error);
        return;
    }
    // The removed member still has the current key, so a new one must follow. conv->members may
    // still list them, hence the refresh.
    conv->needs_rekey = true;
    convs_refresh(c);
}

void leave_answer(Convs* c, Ask* a, Request* r) {
    Conversation* conv = conv_of(c, a);
    if (!conv) return;
    if (r->ok) conv_is_gone(c, conv);
    else say_error(c, r->error);
}

void set_answer(Convs* c, Ask*, Request* r) {
    if (!r->ok) say_error(c, r->error);
    // Also after a failure: conv_set_title has already put the new title in place locally, and the
    // list brings what the service holds.
    convs_refresh(c);
}

} // namespace

// Starts a group at generation 1 with a random id and key. The title is not part of the call; it
// stays in the ask and is sent sealed by conv_set_title once the group exists.
void group_try(Convs* c, std::string_view title, const std::vector<Member_Key>& members,
               int64_t attempt, std::string_view first_text) {
    if (!has_key_pair(c)) return;
    uint8_t id[16], key[32];
    std::string keys;
    if (!random_bytes(id, 16) || !random_bytes(key, 32) ||
        !keys_json(c, id, 1, key, members, &keys)) {
        wipe(key, 32);
        return;
    }
    std::string conv_id = hex_lower(id, 16);
    std::string args = "{\"conv_id\":\"" + conv_id + "\",\"kind\":\"group\",\"members\":[";
    std::string extra = conv_id;
    extra += '\0';
    extra.append(first_text);
    for (size_t i = 0; i < members.size(); ++i) {
        if (i) args += ',';
        args += quoted(members[i].account_id);
        // Kept so that a later re-key finds these members' keys without a look-up.
        pub_keep(c, members[i].account_id, members[i].pub);
        extra += '\0';
        extra += members[i].account_id;
        extra += '\0';
        extra += b64(view_of(members[i].pub, 32));
    }
    args += "],\"gen\":1,\"keys\":" + keys + "}";
    Ask* a = ask_new(c, title, extra);
    wipe(extra);
    // The key travels in the ask because only the answer tells whether the service took our id and
    // the key may be adopted.
    std::memcpy(a->key, key, 32);
    wipe(key, 32);
    a->attempt = attempt;
    conv_call(c, "conv.create", args, a, group_made, true);
}

// Runs as often as needed: a pass that lacks member keys starts look-ups and returns, and pub_find
// calls again after each answer. needs_rekey stays true in between, which is how pub_find finds
// the group.
void conv_group_rekey(Convs* c, Conversation* conv) {
    if (conv->gone) {
        conv->needs_rekey = false;
        return;
    }
    conv->needs_rekey = true;
    std::vector<Member_Key> recipients;
    bool waiting = false;
    for (const Member& m : conv->members) {
        if (m.account_id == own_id(c)) continue;
        auto pub = c->pubs.find(m.account_id);
        if (pub != c->pubs.end()) {
            Member_Key k;
            k.account_id = m.account_id;
            std::memcpy(k.pub, pub->second.data(), 32);
            recipients.push_back(std::move(k));
            continue;
        }
        auto look = c->lookups.find(m.account_id);
        if (look != c->lookups.end() && look->second) {
            waiting = true;
            continue;
        }
        // The look-up has failed already, or there is no name to look up. The mark is cleared so
        // that later look-up answers do not run into the same error again.
        if (look != c->lookups.end() || m.kivo_name.empty()) {
            conv->needs_rekey = false;
            say_error(c, "no_member_key");
            return;
        }
        // Marked before the call, so another group with the same member waits for this answer
        // instead of asking twice.
        c->lookups[m.account_id] = true;
        conv_call(c, "account.find", "{\"kivo_name\":" + quoted(m.kivo_name) + "}",
                  ask_new(c, m.account_id, {}), pub_find, false);
        waiting = true;
    }
    // The loop goes through all members first, so missing keys are asked for together. With two
    // missing, the first answer ends here again and the second goes on.
    if (waiting) return;
    // An unset generation counts as 1, the one groups are created with, so the re-key makes 2; a
    // group at 5 goes to 6.
    uint32_t gen = conv->gen == 0 || conv->gen == no_gen ? 2 : conv->gen + 1;
    uint8_t key[32];
    std::string keys;
    bool ok = random_bytes(key, 32) && keys_json(c, conv->id, gen, key, recipients, &keys);
    wipe(key, 32);
    if (!ok) return;
    conv->needs_rekey = false;
    conv->key_asked = true;
    std::string args = base::str_printf("{\"conv_id\":\"%s\",\"gen\":%u,\"keys\":%s}",
                                        conv->conv_id.c_str(), gen, keys.c_str());
    // With no call under way no answer would clear the mark.
    if (!conv_call(c, "conv.rekey", args, ask_new(c, conv->conv_id, {}), rekey_answer, false))
        conv->key_asked = false;
}

// The new member gets the current key and the generation stays the same, unlike a removal, which
// leads to a new key.
void conv_member_add(Convs* c, Conversation* conv, std::string_view account_id,
                     const uint8_t pub[32]) {
    if (conv->is_direct || conv->gone) return;
    std::string id(account_id);
    pub_keep(c, id, pub);
    // Without the key there is nothing to seal for the new member. The add ends here and has to be
    // asked for again, though the member's public key is already kept.
    if (!conv->has_key) {
        say_error(c, "conflict");
        conv_ask_key(c, conv);
        return;
    }
    if (!has_key_pair(c)) return;
    const Account_Keys& k = c->account->keys;
    std::string box;
    uint8_t tag[32];
    if (!conv_seal_to(pub, k.account_pub, conv->id, conv->gen, conv->key, &box) ||
        !conv_tag(k.account, conv->id, conv->gen, pub, tag))
        return;
    std::string args = base::str_printf(
        "{\"conv_id\":\"%s\",\"gen\":%u,\"members\":[%s],\"keys\":[{\"account_id\":%s,\"key\":"
        "\"%s\",\"tag\":\"%s\"}]}",
        conv->conv_id.c_str(), conv->gen, quoted(id).c_str(), quoted(id).c_str(), b64(box).c_str(),
        b64(view_of(tag, 32)).c_str());
    conv_call(c, "conv.add", args, ask_new(c, conv->conv_id, {}), add_answer, true);
}

void conv_member_remove(Convs* c, Conversation* conv, std::string_view account_id) {
    if (conv->is_direct || conv->gone) return;
    if (account_id == own_id(c)) {
        conv_leave(c, conv);
        return;
    }
    std::string args =
        "{\"conv_id\":\"" + conv->conv_id + "\",\"account_id\":" + quoted(account_id) + "}";
    conv_call(c, "conv.remove", args, ask_new(c, conv->conv_id, {}), remove_answer, false);
}

void conv_leave(Convs* c, Conversation* conv) {
    conv->leaving = true;
    std::string args = "{\"conv_id\":\"" + conv->conv_id + "\"}";
    conv_call(c, "conv.leave", args, ask_new(c, conv->conv_id, {}), leave_answer, false);
}

void conv_set_title(Convs* c, Conversation* conv, std::string_view title) {
    if (conv->is_direct || conv->gone) return;
    if (!conv->has_key) {
        say_error(c, "no_key");
        conv_ask_key(c, conv);
        return;
    }
    if (title.size() > max_title_bytes) {
        say_error(c, "too_long");
        return;
    }
    std::string ct;
    // An empty title is sent as an empty title_ct, without sealing, and clears the title.
    if (!title.empty()) {
        std::string sealed = conv_msg_seal(conv->key, conv->id, conv->gen, "title", title);
        if (sealed.empty()) return;
        ct = b64(sealed);
    }
    conv->title.assign(title);
    conv->title_ct = ct;
    conv->title_gen = conv->gen;
    c->changed = true;
    std::string args = base::str_printf("{\"conv_id\":\"%s\",\"title_ct\":\"%s\",\"title_gen\":%u}",
                                        conv->conv_id.c_str(), ct.c_str(), conv->gen);
    conv_call(c, "conv.set", args, ask_new(c, conv->conv_id, {}), set_answer, false);
}

// A title that does not decode or open leaves the one shown as it was.
void conv_open_title(Conversation* conv) {
    if (conv->title_ct.empty()) return;
    std::string sealed, plain;
    if (!base::base64_decode(sealed, conv->title_ct, base::Base64_Mode::Strict)) return;
    if (conv->title_gen != 0) {
        const uint8_t* key = conv_key_for_gen(conv, conv->title_gen);
        if (key && conv_msg_open(key, conv->id, conv->title_gen, "title", sealed, &plain)) {
            wipe(conv->title);
            conv->title = std::move(plain);
        }
        return;
    }
    // No generation is known for this title, so each key we hold is tried until one opens it.
    for (const Gen_Key& g : conv->gen_keys)
        if (conv_msg_open(g.key, conv->id, g.gen, "title", sealed, &plain)) {
            wipe(conv->title);
            conv->title = std::move(plain);
            return;
        }
}

void conv_group_key_came(Convs* c, Conversation* conv) {
    // Opened first, as the re-sealing below needs the plain title, which may still be under an
    // older generation.
    conv_open_title(conv);
    if (!conv->pending_title.empty()) {
        std::string t = std::move(conv->pending_title);
        conv->pending_title.clear();
        conv_set_title(c, conv, t);
        // The pending title was just sealed under the current key, so sealing again would only
        // repeat it.
        conv->retitle = false;
        wipe(t);
    } else if (conv->retitle) {
        conv->retitle = false;
        // A title that could not be opened is empty here; sending it would clear the one the
        // service holds.
        if (!conv->title.empty()) {
            // A copy, because conv_set_title assigns to conv->title from the view it is given, and
            // the wipe after it must not touch the title shown.
            std::string t = conv->title;
            conv_set_title(c, conv, t);
            wipe(t);
        }
    }
}

} // namespace kivocloud
