// Conversations between homes through the loopback service: a group made, both posting, a
// re-key to generation 2 with the title sealed again; what the service holds (never a plain
// text or title); an adversarial service (a swapped member key, a forged key box, replayed
// messages); direct and self conversations; list pages and gone conversations; re-keys that
// look a member's key up; the outbox across a dropped connection and after a conflict.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>

#include "base/base64.h"
#include "base/file.h"
#include "kivocloud/seal.h"
#include "kivocloud/test/side.h"

namespace kivocloud {
namespace {

using namespace test_home;

testserver::Conv_Room room_copy(Service& svc, const std::string& id) {
    std::lock_guard<std::mutex> g(svc.server.lock);
    return svc.server.convs[id];
}

// Everything the service was sent or keeps, as one text.
std::string service_bytes(Service& svc) {
    std::lock_guard<std::mutex> g(svc.server.lock);
    std::string all;
    for (auto& r : svc.server.requests) all += r.text;
    for (auto& [id, room] : svc.server.convs) {
        all += room.title_ct;
        for (auto& m : room.messages) all += m.payload_ct;
        for (auto& [k, box] : room.keys) all += box;
    }
    for (auto& [id, a] : svc.server.attachments) all += a.bytes;
    return all;
}

// The Base64 decodings of every run of Base64 characters in the text too, so a plain text
// hidden in an encoding would be found.
bool service_holds(Service& svc, const std::string& plain) {
    std::string all = service_bytes(svc);
    if (all.find(plain) != std::string::npos) return true;
    std::string run;
    auto check = [&] {
        std::string out;
        if (run.size() >= 8 && base::base64_decode(out, run, base::Base64_Mode::Strict) &&
            out.find(plain) != std::string::npos)
            return true;
        run.clear();
        return false;
    };
    for (char ch : all) {
        if (std::isalnum(static_cast<unsigned char>(ch)) || ch == '+' || ch == '/' || ch == '=')
            run += ch;
        else if (check()) return true;
    }
    return check();
}

Conversation* only_group(Side& s) {
    for (Conversation* c : s.convs.convs)
        if (!c->is_direct && !c->is_self) return c;
    return nullptr;
}

TEST(ConvTest, GroupPostsRekeyAndAnAdversarialService) {
    Service svc;
    Side a(svc, "ann@example.org"), b(svc, "bob@example.org");
    a.join(svc);
    b.join(svc);

    group_try(&a.convs, "Plans for Friday", {b.member()}, 0, "hello from ann");
    ASSERT_TRUE(a.pump([&] {
        Conversation* g = only_group(a);
        return g && g->has_key && a.texts(g->conv_id).size() == 1;
    }));
    std::string id = only_group(a)->conv_id;
    ASSERT_TRUE(b.pump([&] {
        Conversation* g = b.find(id);
        return g && g->has_key && g->title == "Plans for Friday" && b.texts(id).size() == 1;
    }));
    conv_send(&b.convs, b.find(id), "hi from bob");
    ASSERT_TRUE(a.pump([&] { return a.texts(id).size() == 2 && a.convs.outbox.empty(); }));

    // A re-keys: generation 2, the title sealed again under it, and B reads on.
    Conversation* ga = a.find(id);
    conv_group_rekey(&a.convs, ga);
    ASSERT_TRUE(a.pump([&] { return ga->gen == 2 && ga->has_key && ga->title_gen == 2; }));
    conv_send(&a.convs, ga, "after the new key");
    ASSERT_TRUE(b.pump([&] { return b.texts(id).size() == 3; }));
    Conversation* gb = b.find(id);
    EXPECT_EQ(b.texts(id),
              (std::vector<std::string>{"hello from ann", "hi from bob", "after the new key"}));
    EXPECT_EQ(gb->gen, 2u);
    EXPECT_EQ(gb->messages[0].gen, 1u);
    EXPECT_EQ(gb->messages[2].gen, 2u);
    ASSERT_TRUE(b.pump([&] { return gb->title_gen == 2 && gb->title == "Plans for Friday"; }));
    EXPECT_EQ(room_copy(svc, id).title_gen, 2);
    EXPECT_TRUE(a.convs.error.empty()) << a.convs.error;

    // The service never held a plain text, title or key in any encoding.
    for (const char* plain : {"hello from ann", "hi from bob", "after the new key", "Plans for"})
        EXPECT_FALSE(service_holds(svc, plain)) << plain;
    EXPECT_FALSE(service_holds(svc, std::string(view_of(ga->key, 32))));

    // A key that is not 32 bytes is listed past, without a word.
    {
        std::lock_guard<std::mutex> g(svc.server.lock);
        svc.server.swapped_pubs[b.id()] = std::string(31, 'k');
    }
    convs_refresh(&a.convs);
    ASSERT_TRUE(a.pump([&] { return !a.convs.list_in_flight; }));
    EXPECT_TRUE(a.convs.error.empty()) << a.convs.error;

    // The service hands out another key for B: A says so, keeps the first key and seals nothing
    // to the new one.
    X25519_Key fake;
    ASSERT_TRUE(x25519_make(&fake));
    {
        std::lock_guard<std::mutex> g(svc.server.lock);
        svc.server.swapped_pubs[b.id()] = std::string(view_of(x25519_public(fake), 32));
    }
    convs_refresh(&a.convs);
    ASSERT_TRUE(a.pump([&] { return a.convs.error == "key_changed" && !a.convs.list_in_flight; }));
    EXPECT_EQ(std::memcmp(a.convs.pubs[b.id()].data(), b.pub(), 32), 0);
    conv_group_rekey(&a.convs, ga);
    ASSERT_TRUE(a.pump([&] { return ga->gen == 3 && ga->has_key; }));
    Json rekey;
    ASSERT_TRUE(json_parse(last_op_text(svc, "conv.rekey"), &rekey));
    const Json* keys = rekey.member("args")->member("keys");
    ASSERT_EQ(keys->items.size(), 2u);
    for (const Json& k : keys->items) {
        std::string box = json_bytes(&k, "key"), plain;
        EXPECT_FALSE(open_sealed(fake, box, &plain));
    }
    ASSERT_TRUE(b.pump([&] { return gb->gen == 3 && gb->has_key; }));

    // A forged box for B: sealed to B's key (anyone can), but by a key that is not A's.
    uint8_t evil[32];
    random_bytes(evil, 32);
    std::string forged;
    ASSERT_TRUE(conv_seal_to(b.pub(), x25519_public(fake), gb->id, 4, evil, &forged));
    {
        std::lock_guard<std::mutex> g(svc.server.lock);
        auto& room = svc.server.convs[id];
        room.gen = 4;
        room.keys[{4, b.id()}] = base::base64_encode(forged);
        room.key_by[{4, b.id()}] = a.id();
    }
    b.convs.error.clear();
    convs_refresh(&b.convs);
    ASSERT_TRUE(b.pump([&] { return b.convs.error == "key_changed"; }));
    EXPECT_FALSE(gb->has_key);
    EXPECT_EQ(conv_key_for_gen(gb, 4), nullptr);
    // The same box said to come from nobody is not taken either.
    size_t asked = requests_from(svc.server, "conv.key");
    {
        std::lock_guard<std::mutex> g(svc.server.lock);
        svc.server.convs[id].key_by[{4, b.id()}] = "";
    }
    conv_ask_key(&b.convs, gb);
    ASSERT_TRUE(
        b.pump([&] { return requests_from(svc.server, "conv.key") > asked && !gb->key_asked; }));
    EXPECT_FALSE(gb->has_key);
    EXPECT_EQ(conv_key_for_gen(gb, 4), nullptr);
    x25519_free(&fake);
}

TEST(ConvTest, DirectAndSelfConversationsAndReplayedMessages) {
    Service svc;
    std::vector<std::pair<int64_t, std::string>> synced; // outlives the sides' last answers
    Side a(svc, "cat@example.org"), b(svc, "dan@example.org");
    a.join(svc);
    b.join(svc);

    conv_start_try(&a.convs, b.id(), b.pub(), "hello dan");
    ASSERT_TRUE(both(a, b, [&] {
        return b.convs.convs.size() == 1 && b.texts(b.convs.convs[0]->conv_id).size() == 1;
    }));
    Conversation* db = b.convs.convs[0];
    std::string id = db->conv_id;
    EXPECT_TRUE(db->is_direct);
    EXPECT_EQ(db->peer, a.id());
    EXPECT_EQ(db->peer_name, "cat");
    EXPECT_TRUE(db->peer_pub_known);
    // The second start goes into the same conversation.
    conv_start_try(&a.convs, b.id(), b.pub(), "again");
    ASSERT_TRUE(both(a, b, [&] { return b.texts(id).size() == 2; }));
    EXPECT_EQ(a.convs.convs.size(), 1u);
    Json create;
    ASSERT_TRUE(json_parse(last_op_text(svc, "conv.create"), &create));
    const Json* args = create.member("args");
    EXPECT_EQ(json_text(*args->member("members")), "[\"" + b.id() + "\"]");
    ASSERT_EQ(args->member("keys")->items.size(), 2u);
    EXPECT_EQ(json_str(&args->member("keys")->items[0], "account_id"), a.id());
    EXPECT_EQ(args->member("keys")->items[0].member("tag"), nullptr);
    EXPECT_NE(args->member("keys")->items[1].member("tag"), nullptr);

    // Self: one creation, one post; a sync payload goes to the hook and is never shown.
    a.convs.hook_data = &synced;
    a.convs.on_sync = [](Convs*, int64_t seq, std::string_view payload, void* d) {
        static_cast<std::vector<std::pair<int64_t, std::string>>*>(d)->emplace_back(seq, payload);
    };
    conv_start_self(&a.convs, "note to self");
    ASSERT_TRUE(a.pump([&] { return a.convs.convs.size() == 2 && a.convs.outbox.empty(); }));
    Conversation* self = a.convs.convs[1];
    ASSERT_TRUE(self->is_self);
    ASSERT_TRUE(a.pump([&] { return a.texts(self->conv_id).size() == 1; }));
    conv_start_self(&a.convs, std::string(sync_prefix) + "payload");
    conv_start_self(&a.convs, std::string(sync_prefix));
    ASSERT_TRUE(a.pump([&] { return synced.size() == 2; }));
    EXPECT_EQ(synced[0].second, "payload");
    EXPECT_EQ(synced[1].second, "");
    EXPECT_EQ(a.texts(self->conv_id), std::vector<std::string>{"note to self"});
    EXPECT_EQ(a.convs.convs.size(), 2u); // no second self conversation
    size_t creates = requests_from(svc.server, "conv.create");
    EXPECT_EQ(creates, 2u);

    // Replays: the service hands B a message again under a new number, once from another
    // conversation and once named with another generation, and sends the same number twice.
    testserver::Conv_Message self_msg = room_copy(svc, self->conv_id).messages[0];
    testserver::Conv_Message first = room_copy(svc, id).messages[0];
    struct Replay {
        testserver::Conv_Message m;
        const char* what;
    } replays[] = {{self_msg, "from another conversation"},
                   {first, "under another generation"},
                   {first, "with its own number"}};
    replays[1].m.gen = 2;
    replays[2].m.payload_ct = self_msg.payload_ct; // cannot replace a kept message
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(replays[i].what);
        {
            std::lock_guard<std::mutex> g(svc.server.lock);
            auto& room = svc.server.convs[id];
            testserver::Conv_Message m = replays[i].m;
            if (i < 2) {
                m.seq = int64_t(room.messages.size()) + 1;
                room.messages.push_back(m);
            }
            testserver::tell_members(&svc.server, room, nullptr, "conv.msg",
                                     testserver::conv_message_json(room, m, true));
        }
        ASSERT_TRUE(b.pump([&] { return db->max_seq == 2 + std::min(i + 1, 2); }));
        b.pump([] { return false; }, 200);
        EXPECT_EQ(b.texts(id), (std::vector<std::string>{"hello dan", "again"}));
    }
    EXPECT_FALSE(db->messages.back().opened);

    // A new generation's box for B in the direct conversation, sealed by a key that is not the
    // peer's: refused, and said.
    X25519_Key fake;
    ASSERT_TRUE(x25519_make(&fake));
    uint8_t evil[32];
    random_bytes(evil, 32);
    std::string forged;
    ASSERT_TRUE(conv_seal_to(b.pub(), x25519_public(fake), db->id, 2, evil, &forged));
    x25519_free(&fake);
    {
        std::lock_guard<std::mutex> g(svc.server.lock);
        auto& room = svc.server.convs[id];
        room.gen = 2;
        room.keys[{2, b.id()}] = base::base64_encode(forged);
        room.key_by[{2, b.id()}] = a.id();
    }
    convs_refresh(&b.convs);
    ASSERT_TRUE(b.pump([&] { return b.convs.error == "key_changed"; }));
    EXPECT_EQ(conv_key_for_gen(db, 2), nullptr);
}

// The first key copy of a direct conversation someone else started, sealed by a key that is not
// the one the list gives for its maker: refused and said, as a later one is; the genuine copy is
// taken.
TEST(ConvTest, DirectFirstKeyHeldToTheListedKey) {
    for (bool forged : {true, false}) {
        SCOPED_TRACE(forged ? "forged" : "genuine");
        Service svc;
        Side a(svc, "eve@example.org"), b(svc, "fay@example.org");
        a.join(svc);
        b.join(svc);
        conv_start_try(&a.convs, b.id(), b.pub(), "hello fay");
        ASSERT_TRUE(a.pump([&] { return a.convs.convs.size() == 1 && a.convs.outbox.empty(); }));
        Conversation* da = a.convs.convs[0];
        X25519_Key fake;
        ASSERT_TRUE(x25519_make(&fake));
        uint8_t evil[32];
        random_bytes(evil, 32);
        std::string box;
        ASSERT_TRUE(conv_seal_to(b.pub(), x25519_public(fake), da->id, 1, evil, &box));
        x25519_free(&fake);
        if (forged) {
            std::lock_guard<std::mutex> g(svc.server.lock);
            svc.server.convs[da->conv_id].keys[{1, b.id()}] = base::base64_encode(box);
        }
        ASSERT_TRUE(b.pump([&] {
            return b.convs.convs.size() == 1 && !b.convs.convs[0]->key_asked &&
                   (b.convs.convs[0]->has_key || !b.convs.error.empty());
        }));
        Conversation* db = b.convs.convs[0];
        EXPECT_EQ(b.convs.error, forged ? "key_changed" : "");
        EXPECT_EQ(db->has_key, !forged);
        EXPECT_EQ(conv_key_for_gen(db, 1) != nullptr, !forged);
        if (!forged) { EXPECT_EQ(std::memcmp(db->key, da->key, 32), 0); }
    }
}

// A start answered with a direct conversation this computer still holds (at generation 1, or
// at a later one than the first): the text waits for the current key and goes out under it,
// with no re-key, and texts written while it waits go out behind it in order, also when its
// post is refused or meets a new generation.
TEST(ConvTest, AStartAnsweredWithAConversationHeldHereWaitsForItsKey) {
    struct Row {
        const char* what;
        bool rekeyed;
        bool later;          // "three" and "four" written while the start's text waits
        const char* refusal; // the first post after the start is answered with this
        const char* read;    // what the peer reads, in order
        const char* failed;  // the outbox's one failed text, or none
    } rows[] = {
        {"past generation 1", true, false, nullptr, "one two", nullptr},
        {"later texts", false, true, nullptr, "one two three four", nullptr},
        {"later texts, past generation 1", true, true, nullptr, "one two three four", nullptr},
        {"the first refused", false, true, "rate_limited", "one three four", "two"},
        {"the first meeting a new generation", false, true, "conflict", "one two three four",
         nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Service svc;
        Side a(svc, "eve@example.org"), b(svc, "fay@example.org");
        a.join(svc);
        b.join(svc);
        conv_start_try(&a.convs, b.id(), b.pub(), "one");
        ASSERT_TRUE(both(a, b, [&] {
            return b.convs.convs.size() == 1 && b.texts(b.convs.convs[0]->conv_id).size() == 1;
        }));
        Conversation* da = a.convs.convs[0];
        const std::string id = da->conv_id;
        const uint32_t gen = row.rekeyed ? 2 : 1;
        if (row.rekeyed) {
            conv_rekey_direct(&a.convs, da);
            ASSERT_TRUE(a.pump([&] { return da->gen == 2 && da->has_key && !da->key_asked; }));
        }
        // Taken here as gone, so a start asks for a new one: the service names this one.
        da->gone = true;
        size_t keys = requests_from(svc.server, "conv.key"),
               rekeys = requests_from(svc.server, "conv.rekey");
        size_t seen;
        {
            std::lock_guard<std::mutex> g(svc.server.lock);
            seen = svc.server.requests.size();
        }
        if (row.refusal) testserver::server_fail_next(&svc.server, "conv.post", row.refusal);
        // With later texts the first key asked for is refused, so they are written while the
        // start's text waits; the first of them asks again.
        if (row.later) testserver::server_fail_next(&svc.server, "conv.key", "rate_limited");
        conv_start_try(&a.convs, b.id(), b.pub(), "two");
        if (row.later) {
            ASSERT_TRUE(a.pump(
                [&] { return !da->gone && !da->key_asked && a.convs.error == "rate_limited"; }));
            for (const char* t : {"three", "four"}) conv_send(&a.convs, da, t);
        }
        auto read = [&] {
            std::string all;
            for (const std::string& t : b.texts(id)) all += (all.empty() ? "" : " ") + t;
            return all;
        };
        ASSERT_TRUE(both(a, b, [&] {
            return read() == row.read &&
                   std::none_of(a.convs.outbox.begin(), a.convs.outbox.end(),
                                [](const Outbox_Item& it) { return !it.failed; });
        })) << read();
        EXPECT_EQ(a.convs.convs.size(), 1u);
        EXPECT_EQ(da->gen, gen);
        EXPECT_EQ(room_copy(svc, id).gen, gen);
        EXPECT_GT(requests_from(svc.server, "conv.key"), keys);
        // Every post under the current generation, and no re-key on the way; with no refusal,
        // each text posted once.
        size_t posts = 0;
        {
            std::lock_guard<std::mutex> g(svc.server.lock);
            for (size_t i = seen; i < svc.server.requests.size(); ++i) {
                Json v;
                if (svc.server.requests[i].op != "conv.post") continue;
                ++posts;
                ASSERT_TRUE(json_parse(svc.server.requests[i].text, &v));
                EXPECT_EQ(json_int(v.member("args"), "gen"), gen);
            }
        }
        if (!row.refusal) { EXPECT_EQ(posts, row.later ? 3u : 1u); }
        EXPECT_EQ(requests_from(svc.server, "conv.rekey"), rekeys);
        if (row.failed) {
            ASSERT_EQ(a.convs.outbox.size(), 1u);
            EXPECT_EQ(a.convs.outbox[0].text, row.failed);
            EXPECT_EQ(a.convs.outbox[0].error, row.refusal);
        } else {
            EXPECT_TRUE(a.convs.outbox.empty());
        }
        EXPECT_TRUE(a.convs.error.empty()) << a.convs.error;
    }
}

// Texts to a person whose conversation is still being asked for: the conversation is asked for
// once, and they go behind the first text, also the one written once the conversation has come
// while an earlier text still waits for it.
TEST(ConvTest, TextsToAConversationStillAskedForGoInOrder) {
    Service svc;
    Side a(svc, "gil@example.org"), b(svc, "hana@example.org");
    a.join(svc);
    b.join(svc);
    const size_t creates = requests_from(svc.server, "conv.create");
    // Answers go one at a time until the conversation has come.
    svc.server.hold = true;
    conv_start_try(&a.convs, b.id(), b.pub(), "one");
    conv_start_try(&a.convs, b.id(), b.pub(), "two");
    ASSERT_TRUE(a.pump([&] {
        if (svc.server.release == 0) svc.server.release = 1;
        return a.convs.convs.size() == 1;
    }));
    conv_send(&a.convs, a.convs.convs[0], "three");
    svc.server.hold = false;
    const std::string id = a.convs.convs[0]->conv_id;
    ASSERT_TRUE(both(a, b, [&] { return b.texts(id).size() == 3 && a.convs.outbox.empty(); }))
        << testing::PrintToString(b.texts(id));
    EXPECT_EQ(b.texts(id), (std::vector<std::string>{"one", "two", "three"}));
    EXPECT_EQ(requests_from(svc.server, "conv.create"), creates + 1);
    EXPECT_EQ(a.convs.convs.size(), 1u);
}

// A service that moves a message to another number, copies one over another, changes a byte
// or names another sender: each body is sealed under its conversation, number and sender, so
// every such message reads as unreadable on a computer that fetches them, and the rest open.
TEST(ConvTest, MessagesTheServiceMovesOrCopiesDoNotOpen) {
    Service svc;
    Side a(svc, "kim@example.org"), b(svc, "lee@example.org");
    a.join(svc);
    b.join(svc);
    conv_start_try(&a.convs, b.id(), b.pub(), "m1");
    ASSERT_TRUE(both(a, b, [&] { return b.convs.convs.size() == 1 && a.convs.outbox.empty(); }));
    Conversation* ca = a.convs.convs[0];
    const std::string id = ca->conv_id;
    for (int i = 2; i <= 10; ++i) conv_send(&a.convs, ca, "m" + std::to_string(i));
    ASSERT_TRUE(both(a, b, [&] { return b.texts(id).size() == 10; }));
    conv_send(&b.convs, b.find(id), "from lee");
    ASSERT_TRUE(both(a, b, [&] { return a.texts(id).size() == 11; }));
    // Both post at once: one asks for a number the other took first and goes again under the
    // next one; each is stored once.
    conv_send(&a.convs, ca, "both a");
    conv_send(&b.convs, b.find(id), "both b");
    ASSERT_TRUE(both(a, b, [&] {
        return a.texts(id).size() == 13 && b.texts(id).size() == 13 && a.convs.outbox.empty() &&
               b.convs.outbox.empty();
    }));
    // Both hold the same messages under the same numbers (in the order each fetched them).
    auto numbered = [&](Side& s) {
        std::map<int64_t, std::string> out;
        for (const Message& m : s.find(id)->messages)
            if (m.opened) out[m.seq] = m.text;
        return out;
    };
    EXPECT_EQ(numbered(a), numbered(b));
    EXPECT_EQ(numbered(a)[10], "m10");
    EXPECT_EQ(numbered(a)[11], "from lee");
    {
        std::lock_guard<std::mutex> g(svc.server.lock);
        auto& m = svc.server.convs[id].messages;
        ASSERT_EQ(m.size(), 13u);
        std::swap(m[8].payload_ct, m[9].payload_ct); // 9 and 10 swapped
        m[6].payload_ct = m[2].payload_ct;           // 3 copied over 7
        std::string five;
        ASSERT_TRUE(base::base64_decode(five, m[4].payload_ct, base::Base64_Mode::Strict));
        ASSERT_GT(five.size(), 30u);
        five[20] ^= 1; // one byte of 5 changed
        m[4].payload_ct = base::base64_encode(five);
        m[10].from = a.id(); // lee's message said to be kim's
    }
    // Lee's second computer fetches the conversation afresh.
    Side again(svc, "lee@example.org");
    again.home.start();
    sign_in_to_code(again.home, svc.server, "lee@example.org", "lee@example.org");
    ASSERT_TRUE(again.home.note_is(Note::Signed_In_Open));
    ASSERT_TRUE(again.pump([&] {
        Conversation* c = again.find(id);
        if (c && c->messages.size() < 13) conv_msgs_fetch(&again.convs, c);
        return c && c->messages.size() == 13;
    }));
    std::vector<int64_t> opened;
    for (const Message& m : again.find(id)->messages)
        if (m.opened) opened.push_back(m.seq);
    EXPECT_EQ(opened, (std::vector<int64_t>{1, 2, 3, 4, 6, 8, 12, 13}));
    std::vector<std::string> texts = again.texts(id);
    ASSERT_EQ(texts.size(), 8u);
    EXPECT_EQ(std::vector<std::string>(texts.begin(), texts.begin() + 6),
              (std::vector<std::string>{"m1", "m2", "m3", "m4", "m6", "m8"}));
}

// How far each side has read: the service keeps every member's mark, raises it only, never
// past the last message, and tells the other members, whose next list carries it.
TEST(ConvTest, ReadMarksReachTheOtherMembers) {
    Service svc;
    Side a(svc, "eve@example.org"), b(svc, "fay@example.org");
    a.join(svc);
    b.join(svc);
    conv_start_try(&a.convs, b.id(), b.pub(), "one");
    ASSERT_TRUE(both(a, b, [&] {
        return b.convs.convs.size() == 1 && b.texts(b.convs.convs[0]->conv_id).size() == 1;
    }));
    std::string id = b.convs.convs[0]->conv_id;
    conv_send(&a.convs, a.find(id), "two");
    ASSERT_TRUE(both(a, b, [&] { return b.texts(id).size() == 2; }));
    auto mark_of = [&](Side& s, const std::string& who) {
        for (const Member& m : s.find(id)->members)
            if (m.account_id == who) return m.read_seq;
        return int64_t(-2);
    };
    convs_refresh(&a.convs);
    ASSERT_TRUE(both(a, b, [&] { return mark_of(a, b.id()) == 0; }));

    struct Row {
        const char* args; // after the conversation id
        const char* error;
        int64_t mark; // B's mark as A's list then shows it
    };
    const Row rows[] = {
        {",\"seq\":1", "", 1},
        {",\"seq\":0", "", 1},  // a mark never falls
        {",\"seq\":99", "", 2}, // one past the last message is the last
        {"", "bad_request", 2}, // no number
        {",\"seq\":-5", "bad_request", 2},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.args);
        std::string error = "(none)";
        call(
            b.home.account.client, "conv.read", "{\"conv_id\":\"" + id + "\"" + row.args + "}",
            [](Request* r, void*) {
                *static_cast<std::string*>(r->user_data) = r->ok ? "" : r->error;
            },
            &error, false, false);
        ASSERT_TRUE(both(a, b, [&] { return error != "(none)"; }));
        EXPECT_EQ(error, row.error);
        EXPECT_TRUE(
            both(a, b, [&] { return mark_of(a, b.id()) == row.mark && !a.convs.list_in_flight; }));
        EXPECT_EQ(mark_of(a, b.id()), row.mark);
    }
    // B's own list carries its mark as the account's; A has read nothing of its own.
    convs_refresh(&b.convs);
    ASSERT_TRUE(both(a, b, [&] { return !b.convs.list_in_flight; }));
    EXPECT_EQ(b.find(id)->read_seq, 2);
    EXPECT_EQ(a.find(id)->read_seq, 0);
    EXPECT_EQ(mark_of(b, a.id()), 0);
}

TEST(ConvTest, ListPagesGoneConversationsAndLookups) {
    Service svc;
    svc.server.list_page = 2;
    Side a(svc, "eve@example.org"), b(svc, "fay@example.org");
    a.join(svc);
    b.join(svc);
    for (int i = 0; i < 5; ++i) group_try(&a.convs, "", {}, 0, "");
    ASSERT_TRUE(a.pump([&] {
        int keyed = 0;
        for (Conversation* c : a.convs.convs) keyed += c->has_key;
        return keyed == 5 && !a.convs.list_in_flight;
    }));
    size_t lists = requests_from(svc.server, "conv.list");
    // One made here that no list has named yet is not gone for not being listed.
    Conversation* unlisted = conv_add(&a.convs, std::string(32, 'e'));
    convs_refresh(&a.convs);
    convs_refresh(&a.convs); // folded into one further pass
    convs_refresh(&a.convs);
    int64_t pass = a.convs.list_pass;
    ASSERT_TRUE(a.pump([&] { return !a.convs.list_in_flight; }));
    EXPECT_EQ(requests_from(svc.server, "conv.list"), lists + 6); // two passes of three pages
    EXPECT_EQ(a.convs.list_pass, pass + 1);
    EXPECT_FALSE(unlisted->gone);
    EXPECT_EQ(a.convs.pubs.count(a.id()), 0u); // the account's own key is never pinned
    EXPECT_NE(last_op_text(svc, "conv.list").find("\"after\":"), std::string::npos);

    // The service drops A from one group: the next complete list marks it gone.
    Conversation* gone = a.convs.convs[2];
    conv_send(&a.convs, gone, "still sending");
    ASSERT_TRUE(a.pump([&] { return a.convs.outbox.empty(); }));
    {
        std::lock_guard<std::mutex> g(svc.server.lock);
        svc.server.convs[gone->conv_id].members.clear();
    }
    conv_send(&a.convs, gone, "never to go"); // refused: "not_found"
    ASSERT_TRUE(a.pump([&] { return a.convs.outbox.size() == 1 && a.convs.outbox[0].failed; }));
    // Another one goes while a text waits in it for its key: that text fails as "gone" rather
    // than showing as sending for ever.
    Conversation* waiting = a.convs.convs[3];
    waiting->has_key = false;
    waiting->key_asked = true; // its key is on its way
    conv_send(&a.convs, waiting, "waits for the key");
    ASSERT_EQ(waiting->held.size(), 1u);
    {
        std::lock_guard<std::mutex> g(svc.server.lock);
        svc.server.convs[waiting->conv_id].members.clear();
    }
    convs_refresh(&a.convs);
    ASSERT_TRUE(a.pump([&] { return gone->gone && waiting->gone; }));
    EXPECT_FALSE(gone->has_key);
    EXPECT_TRUE(gone->gen_keys.empty());
    EXPECT_TRUE(waiting->held.empty());
    ASSERT_EQ(a.convs.outbox.size(), 2u);
    EXPECT_EQ(a.convs.outbox[1].error, "gone");
    EXPECT_FALSE(conv_out_retry(&a.convs, a.convs.outbox[0].id));
    conv_send(&a.convs, gone, "nothing");
    EXPECT_EQ(a.convs.error, "gone");
    EXPECT_EQ(a.convs.outbox.size(), 2u);
    for (Conversation* c : a.convs.convs)
        EXPECT_EQ(c->gone, c == gone || c == waiting) << c->conv_id;
    // A new message in a gone conversation asks for the list (it may have been added back), since
    // its wiped key is never asked for; this list keeps it gone.
    size_t before = requests_from(svc.server, "conv.list");
    convs_event(&a.convs, "conv.msg",
                "{\"conv_id\":\"" + gone->conv_id + "\",\"seq\":9,\"gen\":1}");
    ASSERT_TRUE(a.pump([&] { return !a.convs.list_in_flight; }));
    EXPECT_GT(requests_from(svc.server, "conv.list"), before);
    EXPECT_TRUE(gone->gone);

    // A group with B whose key A has not seen: the re-key looks it up once, then goes.
    group_try(&a.convs, "", {b.member()}, 0, "");
    ASSERT_TRUE(both(a, b, [&] { return only_group(b) && only_group(b)->has_key; }));
    Conversation* g = a.find(only_group(b)->conv_id);
    // B can hold the key before A has taken the group's members (with B's handle) in.
    ASSERT_TRUE(a.pump([&] {
        for (const Member& m : g->members)
            if (m.account_id == b.id() && !m.kivo_name.empty()) return true;
        return false;
    }));
    a.convs.pubs.clear();
    size_t finds = requests_from(svc.server, "account.find");
    conv_group_rekey(&a.convs, g);
    ASSERT_TRUE(a.pump([&] { return g->gen == 2 && g->has_key; }));
    EXPECT_EQ(requests_from(svc.server, "account.find"), finds + 1);
    EXPECT_NE(last_op_text(svc, "account.find").find("\"kivo_name\":\"fay\""), std::string::npos);
    ASSERT_TRUE(both(a, b, [&] { return only_group(b)->gen == 2 && only_group(b)->has_key; }));
}

TEST(ConvTest, OutboxAcrossADisconnectAndAfterAConflict) {
    Service svc;
    Side a(svc, "gus@example.org"), b(svc, "hal@example.org");
    a.join(svc);
    b.join(svc);
    group_try(&a.convs, "", {b.member()}, 0, "");
    ASSERT_TRUE(both(a, b, [&] { return only_group(b) && only_group(b)->has_key; }));
    Conversation* g = only_group(a);
    ASSERT_TRUE(a.pump([&] { return g->has_key; }));

    // Posts go one at a time: the first carried out while its answer is held, then the
    // connection drops: it is sent again with its op id and stored once, and the rest follow
    // in order.
    svc.server.hold = true;
    std::vector<std::string> sent;
    for (int i = 0; i < 5; ++i) {
        sent.push_back("message " + std::to_string(i));
        conv_send(&a.convs, g, sent.back());
    }
    ASSERT_TRUE(testserver::server_wait(
        &svc.server, 10000, [&] { return svc.server.convs[g->conv_id].messages.size() == 1; }));
    int accepts = svc.server.accepts;
    testserver::server_drop(&svc.server);
    // Both come back before the answers go, so none slips out on the old connection.
    bool back = false;
    for (int i = 0; i < 100 && !back; ++i) {
        svc.advance(2); // past the back-off
        back = testserver::server_wait(&svc.server, 100,
                                       [&] { return svc.server.accepts >= accepts + 2; });
    }
    ASSERT_TRUE(back);
    svc.server.hold = false;
    ASSERT_TRUE(a.pump([&] { return a.convs.outbox.empty() && a.texts(g->conv_id).size() == 5; }));
    EXPECT_EQ(requests_from(svc.server, "conv.post"), 6u);
    EXPECT_EQ(room_copy(svc, g->conv_id).messages.size(), 5u);
    EXPECT_EQ(a.texts(g->conv_id), sent);

    // B moves the group to generation 2 while A does not listen: A's post meets "conflict",
    // waits for the new key and goes out once under it.
    Conversation* gb = only_group(b);
    ASSERT_TRUE(b.pump([&] { return b.texts(gb->conv_id).size() == 5; }));
    conv_group_rekey(&b.convs, gb);
    ASSERT_TRUE(b.pump([&] { return gb->gen == 2 && gb->has_key; }));
    ASSERT_EQ(g->gen, 1u);
    conv_send(&a.convs, g, "late");
    ASSERT_TRUE(both(a, b, [&] {
        return a.convs.outbox.empty() && g->gen == 2 && b.texts(gb->conv_id).size() == 6;
    }));
    EXPECT_EQ(b.texts(gb->conv_id).back(), "late");
    EXPECT_EQ(gb->messages.back().gen, 2u);
    EXPECT_EQ(a.convs.error, ""); // "Sending again with a new key." no longer stands once it went

    // Limits: 32768 bytes go, one more does not; a failed item is the first to make room.
    a.convs.error.clear();
    conv_send(&a.convs, g, std::string(max_text_bytes + 1, 'x'));
    EXPECT_EQ(a.convs.error, "too_long");
    EXPECT_TRUE(a.convs.outbox.empty());
    conv_send(&a.convs, g, std::string(max_text_bytes, 'x'));
    ASSERT_TRUE(a.pump([&] { return a.convs.outbox.empty(); }));
}

TEST(ConvTest, RemovingLeavingAndAnEndedGeneration) {
    Service svc;
    Side a(svc, "ned@example.org"), b(svc, "oda@example.org"), c(svc, "pip@example.org");
    a.join(svc);
    b.join(svc);
    c.join(svc);
    group_try(&a.convs, "Band", {b.member(), c.member()}, 0, "");
    ASSERT_TRUE(both(a, b, [&] { return only_group(b) && only_group(b)->has_key; }));
    ASSERT_TRUE(c.pump([&] { return only_group(c) && only_group(c)->has_key; }));
    Conversation* g = only_group(a);
    Conversation* gb = only_group(b);
    Conversation* gc = only_group(c);
    // Who is told they are out of a group: C, taken out; not B, who leaves.
    std::vector<std::string> told;
    for (Side* s : {&b, &c}) {
        s->convs.hook_data = &told;
        s->convs.on_gone = [](Convs* cs, Conversation* conv, void* d) {
            static_cast<std::vector<std::string>*>(d)->push_back(own_id(cs) + " " + conv->title);
        };
    }

    // A removes C: the group moves to a generation C has no copy of, and C finds itself gone.
    conv_member_remove(&a.convs, g, c.id());
    ASSERT_TRUE(a.pump([&] { return g->gen == 2 && g->has_key; }));
    ASSERT_TRUE(c.pump([&] { return gc->gone; }));
    EXPECT_FALSE(gc->has_key);
    EXPECT_EQ(told, std::vector<std::string>{c.id() + " Band"});
    ASSERT_TRUE(b.pump([&] { return gb->gen == 2 && gb->has_key; }));
    Json rekey;
    ASSERT_TRUE(json_parse(last_op_text(svc, "conv.rekey"), &rekey));
    EXPECT_EQ(rekey.member("args")->member("keys")->items.size(), 2u); // A and B only

    // B leaves: conv.leave, not conv.remove; gone for B at once.
    size_t removes = requests_from(svc.server, "conv.remove");
    conv_member_remove(&b.convs, gb, b.id());
    ASSERT_TRUE(b.pump([&] { return gb->gone; }));
    EXPECT_EQ(requests_from(svc.server, "conv.remove"), removes);
    EXPECT_EQ(requests_from(svc.server, "conv.leave"), 1u);
    convs_refresh(&b.convs);
    ASSERT_TRUE(b.pump([&] { return !b.convs.list_in_flight; }));
    EXPECT_EQ(told.size(), 1u) << "the one who left is not told";

    // A posts before it heard of it: the generation has ended, so A re-keys for the members
    // left (itself) and the text goes out once under the new key.
    conv_send(&a.convs, g, "anyone?");
    ASSERT_TRUE(a.pump([&] { return a.convs.outbox.empty() && g->gen == 3; }));
    ASSERT_TRUE(a.pump([&] { return a.texts(g->conv_id).size() == 1; }));
    EXPECT_EQ(g->messages.back().gen, 3u);
    EXPECT_EQ(room_copy(svc, g->conv_id).messages.size(), 1u);
    EXPECT_EQ(g->title, "Band");
    ASSERT_TRUE(a.pump([&] { return g->title_gen == 3; })); // sealed again under generation 3

    // Titles: 512 bytes are set, 513 are refused.
    conv_set_title(&a.convs, g, std::string(max_title_bytes, 't'));
    EXPECT_EQ(g->title.size(), max_title_bytes);
    conv_set_title(&a.convs, g, std::string(max_title_bytes + 1, 't'));
    EXPECT_EQ(a.convs.error, "too_long");
    EXPECT_EQ(g->title.size(), max_title_bytes);
}

// Former bug: a message that came by event while pages were still due raised the number the
// pages are asked after, and the messages between were never fetched.
TEST(ConvTest, AMessageByEventDoesNotSkipThePagesBeforeIt) {
    Service svc;
    svc.server.msgs_page = 2;
    Side a(svc, "lou@example.org"), b(svc, "max@example.org");
    a.join(svc);
    b.join(svc);
    group_try(&a.convs, "", {b.member()}, 0, "");
    ASSERT_TRUE(both(a, b, [&] { return only_group(b) && only_group(b)->has_key; }));
    Conversation* g = only_group(a);
    std::vector<std::string> sent;
    for (int i = 1; i <= 5; ++i) {
        sent.push_back("number " + std::to_string(i));
        conv_send(&a.convs, g, sent.back());
    }
    ASSERT_TRUE(both(a, b, [&] {
        // Nobody's page still asked for: the answers held below are all B's.
        return a.convs.outbox.empty() && b.texts(g->conv_id).size() == 5 && !g->msgs_asked &&
               !only_group(b)->msgs_asked;
    }));

    // B starts over; its answers go one at a time: the list, the key, then its first page is
    // asked for, and before that page comes a sixth message arrives by event.
    svc.server.hold = true;
    auto sent_by_b = [&](const std::string& op) {
        std::lock_guard<std::mutex> lk(svc.server.lock);
        size_t n = 0;
        for (auto& r : svc.server.requests) n += r.op == op && r.device == b.home.fingerprint();
        return n;
    };
    size_t lists = sent_by_b("conv.list"), keys = sent_by_b("conv.key"),
           pages = sent_by_b("conv.msgs");
    convs_reset(&b.convs);
    ASSERT_TRUE(b.pump([&] { return sent_by_b("conv.list") > lists; }));
    svc.server.release = 1;
    ASSERT_TRUE(b.pump([&] { return sent_by_b("conv.key") > keys; }));
    svc.server.release = 1;
    ASSERT_TRUE(b.pump([&] { return sent_by_b("conv.msgs") > pages; }));
    sent.push_back("number 6");
    conv_send(&a.convs, g, sent.back());
    Conversation* gb = nullptr;
    ASSERT_TRUE(b.pump([&] {
        gb = b.find(g->conv_id);
        return gb && b.texts(gb->conv_id).size() == 1;
    }));
    EXPECT_EQ(gb->max_seq, 6);
    EXPECT_EQ(gb->fetched_seq, 0);
    svc.server.hold = false;
    ASSERT_TRUE(both(a, b, [&] { return b.texts(gb->conv_id).size() == 6; }));
    std::vector<std::string> got;
    for (int64_t seq = 1; seq <= 6; ++seq)
        for (const Message& m : gb->messages)
            if (m.seq == seq) got.push_back(m.text);
    EXPECT_EQ(got, sent);
    // Kept, and so shown, in number order, though the sixth was taken first.
    EXPECT_EQ(b.texts(gb->conv_id), sent);
    EXPECT_EQ(gb->fetched_seq, 6);
    EXPECT_TRUE(gb->ahead.empty());
}

TEST(ConvTest, CreationRetriesLookupsOldGenerationsAndAReset) {
    Service svc;
    svc.server.msgs_page = 2; // a late member reads the messages in pages
    Side a(svc, "ivy@example.org"), b(svc, "jay@example.org"), c(svc, "kim@example.org");
    a.join(svc);
    b.join(svc);
    c.join(svc);

    // "conflict" twice: a third try with a new id goes through; three times: shown.
    for (int i = 0; i < 2; ++i)
        testserver::server_fail_next(&svc.server, "conv.create", "conflict");
    group_try(&a.convs, "", {b.member()}, 0, "third time");
    ASSERT_TRUE(
        both(a, b, [&] { return only_group(b) && b.texts(only_group(b)->conv_id).size() == 1; }));
    EXPECT_EQ(requests_from(svc.server, "conv.create"), 3u);
    for (int i = 0; i < 3; ++i)
        testserver::server_fail_next(&svc.server, "conv.create", "conflict");
    group_try(&a.convs, "", {b.member()}, 0, "");
    ASSERT_TRUE(a.pump([&] { return a.convs.error == "conflict"; }));
    EXPECT_EQ(requests_from(svc.server, "conv.create"), 6u);
    EXPECT_EQ(a.convs.convs.size(), 1u);

    // Two groups waiting on the same unknown key: one look-up lets both re-key.
    Conversation* g1 = only_group(a);
    group_try(&a.convs, "", {b.member()}, 0, "");
    ASSERT_TRUE(a.pump([&] { return a.convs.convs.size() == 2 && a.convs.convs[1]->has_key; }));
    Conversation* g2 = a.convs.convs[1];
    a.convs.pubs.clear();
    size_t finds = requests_from(svc.server, "account.find");
    conv_group_rekey(&a.convs, g1);
    conv_group_rekey(&a.convs, g2);
    ASSERT_TRUE(a.pump([&] { return g1->gen == 2 && g2->gen == 2 && g1->has_key && g2->has_key; }));
    EXPECT_EQ(requests_from(svc.server, "account.find"), finds + 1);
    // A look-up that fails stops this and every later re-key with that member.
    a.convs.pubs.clear();
    testserver::server_fail_next(&svc.server, "account.find", "not_found");
    conv_group_rekey(&a.convs, g1);
    ASSERT_TRUE(a.pump([&] { return a.convs.error == "no_member_key"; }));
    a.convs.error.clear();
    conv_group_rekey(&a.convs, g2);
    EXPECT_EQ(a.convs.error, "no_member_key");
    EXPECT_EQ(requests_from(svc.server, "account.find"), finds + 2);
    EXPECT_EQ(g1->gen, 2u);
    pub_keep(&a.convs, b.id(), b.pub());

    // C joins g1 at generation 3 after messages of 2 and 3: each older generation is asked for
    // once, its refusal is silent, and those messages stay unread for C.
    conv_send(&a.convs, g1, "at two");
    ASSERT_TRUE(a.pump([&] { return a.convs.outbox.empty(); }));
    conv_group_rekey(&a.convs, g1);
    ASSERT_TRUE(a.pump([&] { return g1->gen == 3 && g1->has_key; }));
    conv_member_add(&a.convs, g1, c.id(), c.pub());
    conv_send(&a.convs, g1, "at three");
    ASSERT_TRUE(both(a, c, [&] {
        Conversation* gc = c.find(g1->conv_id);
        return a.convs.outbox.empty() && gc && c.texts(gc->conv_id).size() == 1;
    }));
    c.pump([] { return false; }, 300);
    Conversation* gc = c.find(g1->conv_id);
    EXPECT_EQ(c.texts(gc->conv_id), std::vector<std::string>{"at three"});
    EXPECT_EQ(gc->messages.size(), 3u);
    EXPECT_EQ(gc->max_seq, 3);
    EXPECT_EQ(gc->gens_asked, (std::vector<uint32_t>{1, 2}));
    EXPECT_TRUE(c.convs.error.empty()) << c.convs.error;
    size_t keys = requests_from(svc.server, "conv.key");
    convs_refresh(&c.convs);
    ASSERT_TRUE(c.pump([&] { return !c.convs.list_in_flight; }));
    c.pump([] { return false; }, 200);
    EXPECT_EQ(requests_from(svc.server, "conv.key"), keys);
    // B, a member all along, reads every generation.
    ASSERT_TRUE(b.pump([&] { return b.texts(g1->conv_id).size() == 3; }));

    // Answers that arrive after a reset change nothing.
    svc.server.hold = true;
    conv_send(&a.convs, g1, "held back");
    ASSERT_TRUE(testserver::server_wait(
        &svc.server, 10000, [&] { return svc.server.requests.back().op == "conv.post"; }));
    convs_reset(&a.convs);
    EXPECT_TRUE(a.convs.convs.empty());
    EXPECT_TRUE(a.convs.outbox.empty());
    svc.server.hold = false;
    ASSERT_TRUE(a.pump([&] { return a.convs.convs.size() == 2 && !a.convs.list_in_flight; }));
    EXPECT_TRUE(a.convs.outbox.empty());
}

// The outbox on disk: texts sent while the service cannot be reached are in the sealed outbox
// file before conv_send returns; a second store started on it (the program started again)
// sends them, and the first store's posts of the same items, carrying the same op ids, are
// stored once. Then the service loses its newest messages: both sides find it out from the
// list, drop what the service no longer has and send their own again, once each.
TEST(ConvTest, OutboxOnDiskAndAServiceThatLostMessages) {
    Service svc;
    Side a(svc, "ida@example.org"), b(svc, "jon@example.org");
    a.convs.outbox_path = a.home.dir.path + "/outbox";
    a.convs.outbox_folder = a.home.dir.path;
    a.join(svc);
    b.join(svc);
    conv_start_try(&a.convs, b.id(), b.pub(), "first");
    ASSERT_TRUE(both(a, b, [&] { return b.convs.convs.size() == 1 && a.convs.outbox.empty(); }));
    const std::string id = b.convs.convs[0]->conv_id;
    ASSERT_TRUE(both(a, b, [&] { return b.texts(id).size() == 1; }));
    EXPECT_FALSE(std::filesystem::exists(a.convs.outbox_path)); // nothing waits: no file

    svc.server.hold = true; // the service takes the posts but answers none
    const std::vector<std::string> later = {"after 1", "after 2", "after 3"};
    for (const std::string& t : later) EXPECT_GT(conv_send(&a.convs, a.find(id), t), 0);
    struct stat st {};
    ASSERT_EQ(::stat(a.convs.outbox_path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    auto raw = base::read_file(a.convs.outbox_path, 1 << 20);
    ASSERT_TRUE(raw);
    EXPECT_EQ(raw->find("after"), std::string::npos); // sealed

    // The program starts again on the same files; the old run's posts go out too.
    Convs again;
    again.account = &a.home.account;
    again.outbox_path = a.convs.outbox_path;
    again.outbox_folder = a.convs.outbox_folder;
    svc.server.hold = false;
    testserver::server_drop(&svc.server);
    auto all = [&](auto pred) {
        return both(a, b, [&] {
            convs_tick(&again);
            svc.advance(1);
            return pred();
        });
    };
    ASSERT_TRUE(
        all([&] { return again.outbox_loaded && again.outbox.empty() && a.convs.outbox.empty(); }));
    ASSERT_TRUE(all([&] { return b.texts(id).size() >= 4; }));
    std::vector<std::string> want = {"first", "after 1", "after 2", "after 3"};
    EXPECT_EQ(b.texts(id), want);
    EXPECT_EQ(room_copy(svc, id).messages.size(), 4u);
    EXPECT_FALSE(std::filesystem::exists(a.convs.outbox_path));

    // The service loses what came after: both find it out and send their own again.
    testserver::Conv_Room kept = room_copy(svc, id);
    conv_send(&a.convs, a.find(id), "ida's lost one");
    conv_send(&b.convs, b.find(id), "jon's lost one");
    ASSERT_TRUE(all([&] { return a.texts(id).size() == 6 && b.texts(id).size() == 6; }));
    {
        std::lock_guard<std::mutex> g(svc.server.lock);
        svc.server.convs[id] = kept;
    }
    testserver::server_drop(&svc.server);
    auto settled = [&](Side& s) {
        std::vector<std::string> t = s.texts(id);
        return t.size() == 6 && s.convs.outbox.empty() && room_copy(svc, id).messages.size() == 6;
    };
    ASSERT_TRUE(all([&] { return settled(a) && settled(b); }));
    const std::vector<std::string> texts = a.texts(id);
    EXPECT_EQ(texts, b.texts(id));
    std::vector<std::string> tail(texts.begin() + 4, texts.end());
    std::sort(tail.begin(), tail.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"ida's lost one", "jon's lost one"}));
    EXPECT_EQ(a.convs.error, "history_lost");
    EXPECT_EQ(b.convs.error, "history_lost");
}

// Whether the side is connected again on a session the service took after it had `before`.
bool back_on(Service& svc, Side& s, size_t before) {
    std::lock_guard<std::mutex> g(svc.server.lock);
    for (size_t i = before; i < svc.server.sessions.size(); ++i) {
        testserver::Session* ss = svc.server.sessions[i].get();
        const testserver::Cloud_Account* acc = testserver::account_of(&svc.server, ss);
        if (!ss->done.load() && acc && acc->id == s.id()) return true;
    }
    return false;
}

// The service started again on an older copy of its state, which lacks one side's newest
// message, after the other side had read it. The sender finds out that the number now holds
// another message, or nothing, and sends its text again, whoever posts first after the copy
// comes back, ahead of what it wrote since and marked as sent again; the reader's copy of the
// lost message gives way. Both end with every text once.
TEST(ConvTest, ACopiedServiceLosesOneSidesNewestMessage) {
    struct Case {
        const char* name;
        bool reader_first, sender_too, sender_first;
        int page = 200; // messages a page of the service holds
        // The sender is connected again before the reader's text comes, and its own is stored
        // after it, before its program has looked at either: that text stands past the number
        // in doubt, where the pages after the comparison still find it.
        bool sender_after = false;
    };
    static const Case cases[] = {
        {"the reader sends at once, the sender is quiet", true, false, false},
        {"both send at once", true, true, false},
        {"the sender sends first", false, true, true},
        {"both at once, pages of one message", true, true, false, 1},
        {"the sender's text stored after the reader's, pages of one message", true, true, false, 1,
         true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Service svc;
        svc.server.msgs_page = k.page;
        Side a(svc, "ann@example.org"), b(svc, "bob@example.org");
        a.join(svc);
        b.join(svc);
        conv_start_try(&a.convs, b.id(), b.pub(), "one");
        ASSERT_TRUE(
            both(a, b, [&] { return b.convs.convs.size() == 1 && a.convs.outbox.empty(); }));
        const std::string id = b.convs.convs[0]->conv_id;
        ASSERT_TRUE(both(a, b, [&] { return b.texts(id).size() == 1; }));
        conv_send(&b.convs, b.find(id), "two");
        ASSERT_TRUE(both(a, b, [&] { return a.texts(id).size() == 2 && b.convs.outbox.empty(); }));
        const testserver::Conv_Room kept = room_copy(svc, id);
        conv_send(&b.convs, b.find(id), "bob-lost");
        ASSERT_TRUE(both(a, b, [&] { return a.texts(id).size() == 3 && b.convs.outbox.empty(); }));
        size_t sessions = 0;
        {
            std::lock_guard<std::mutex> g(svc.server.lock);
            svc.server.convs[id] = kept;
            sessions = svc.server.sessions.size();
        }
        testserver::server_drop(&svc.server);
        std::vector<std::string> want = {"one", "two", "bob-lost", "older-1"};
        if (k.sender_too) want.push_back("bob-2");
        // The clients come back on the service's clock.
        auto alone = [&](Side& s, auto pred) {
            return s.pump([&] {
                svc.advance(1);
                return pred();
            });
        };
        if (k.sender_first) {
            conv_send(&b.convs, b.find(id), "bob-2");
            ASSERT_TRUE(alone(b, [&] { return b.convs.outbox.empty(); }));
        }
        if (k.reader_first) {
            // Ann posts before Bob's program has looked at the service again.
            if (k.sender_after) {
                ASSERT_TRUE(alone(a, [&] { return back_on(svc, b, sessions); }));
            }
            conv_send(&a.convs, a.find(id), "older-1");
            if (k.sender_too && !k.sender_after) conv_send(&b.convs, b.find(id), "bob-2");
            ASSERT_TRUE(alone(a, [&] { return a.convs.outbox.empty(); }));
            if (k.sender_after) {
                conv_send(&b.convs, b.find(id), "bob-2");
                ASSERT_TRUE(testserver::server_wait(
                    &svc.server, 20000, [&] { return svc.server.convs[id].messages.size() == 4; }));
            }
        } else {
            conv_send(&a.convs, a.find(id), "older-1");
        }
        auto settled = [&](Side& s) {
            return s.texts(id).size() == want.size() && s.convs.outbox.empty() &&
                   room_copy(svc, id).messages.size() == want.size();
        };
        ASSERT_TRUE(both(a, b,
                         [&] {
                             svc.advance(1);
                             return settled(a) && settled(b);
                         }))
            << testing::PrintToString(a.texts(id)) << " / " << testing::PrintToString(b.texts(id));
        EXPECT_EQ(a.texts(id), b.texts(id));
        std::vector<std::string> got = b.texts(id);
        std::sort(got.begin(), got.end());
        std::sort(want.begin(), want.end());
        EXPECT_EQ(got, want);
        EXPECT_EQ(b.convs.error, "history_lost");
        // Each side reads the lost text where its writer wrote it or marked as sent again (a
        // text its writer posted before it found out goes ahead of it); its writer's own copy,
        // taken back from the service, is marked. Nothing else is.
        for (Side* s : {&a, &b}) {
            const std::vector<std::string> t = s->texts(id);
            auto at = [&](std::string_view x) { return std::find(t.begin(), t.end(), x); };
            const Message* lost = nullptr;
            for (const Message& m : s->find(id)->messages) {
                if (m.text == "bob-lost") lost = &m;
                else EXPECT_FALSE(m.again) << m.text;
            }
            ASSERT_TRUE(lost);
            if (s == &b) { EXPECT_TRUE(lost->again); }
            if (k.sender_too && !lost->again) { EXPECT_LT(at("bob-lost"), at("bob-2")); }
        }
    }
}

} // namespace
} // namespace kivocloud
