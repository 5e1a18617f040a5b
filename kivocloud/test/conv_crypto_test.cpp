// The conversation building blocks without a service: key entries and their checks; the
// entry, tag, message key and associated data beside an independent computation
// (conv_oracle.py); the associated data's byte order against the entry's; messages and titles
// bound to their conversation and generation; conversation ids and keys per generation;
// messages taken (sync payloads and the read mark, repeats, deletions, payloads that do not
// open); the outbox's limits and answers; attachments of a payload and safe file names.
#include <gtest/gtest.h>

#include <cstring>

#include "base/base64.h"
#include "kivocloud/conv.h"
#include "kivocloud/conv_files.h"
#include "kivocloud/seal.h"

namespace kivocloud {
namespace {

struct Keys {
    X25519_Key k;
    Keys() { EXPECT_TRUE(x25519_make(&k)); }
    ~Keys() { x25519_free(&k); }
};

TEST(ConvCryptoTest, KeyEntriesAndTheirChecks) {
    Keys own, member;
    uint8_t id[16], other[16], key[32], got[32], sealer[32];
    random_bytes(id, 16);
    std::memcpy(other, id, 16);
    other[15] ^= 1;
    random_bytes(key, 32);
    std::string entry = key_entry(7, key, id, x25519_public(own.k));
    ASSERT_EQ(entry.size(), 84u);
    EXPECT_EQ(std::string(entry, 0, 4), std::string("\0\0\0\x07", 4)); // big-endian

    struct Case {
        const char* what;
        std::string entry;
        uint32_t gen;
        const uint8_t* id;
        bool ok;
    } cases[] = {
        {"as made", entry, 7, id, true},
        {"83 bytes", entry.substr(0, 83), 7, id, false},
        {"85 bytes", entry + '\0', 7, id, false},
        {"another generation", entry, 8, id, false},
        {"another conversation", entry, 7, other, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(key_box_read(c.entry, c.gen, c.id, got, sealer), c.ok);
        if (c.ok) {
            EXPECT_EQ(std::memcmp(got, key, 32), 0);
            EXPECT_EQ(std::memcmp(sealer, x25519_public(own.k), 32), 0);
        }
    }

    // The self copy opens with the same account only; the member copy with the member's key.
    std::string self, opened;
    ASSERT_TRUE(conv_self_seal(own.k, id, 7, key, &self));
    EXPECT_EQ(self.size(), 124u);
    EXPECT_TRUE(conv_self_open(own.k, id, self, &opened));
    EXPECT_EQ(opened, entry);
    EXPECT_FALSE(conv_self_open(member.k, id, self, &opened));
    EXPECT_FALSE(conv_self_open(own.k, other, self, &opened));
    std::string box;
    ASSERT_TRUE(conv_seal_to(x25519_public(member.k), x25519_public(own.k), id, 7, key, &box));
    EXPECT_EQ(box.size(), 84u + 72u);
    EXPECT_TRUE(open_sealed(member.k, box, &opened));
    EXPECT_EQ(opened, entry);
    EXPECT_FALSE(open_sealed(own.k, box, &opened));

    // The tag depends on every input.
    uint8_t t1[32], t2[32], t3[32];
    ASSERT_TRUE(conv_tag(own.k, id, 7, x25519_public(member.k), t1));
    ASSERT_TRUE(conv_tag(own.k, id, 8, x25519_public(member.k), t2));
    ASSERT_TRUE(conv_tag(own.k, other, 7, x25519_public(member.k), t3));
    EXPECT_NE(std::memcmp(t1, t2, 32), 0);
    EXPECT_NE(std::memcmp(t1, t3, 32), 0);
}

std::string hex(std::string_view bytes) { return hex_lower(bytes_of(bytes), bytes.size()); }

// The entry, the tag, the message key and the associated data against an independent
// computation (kivocloud/test/conv_oracle.py).
TEST(ConvCryptoTest, DerivationsAgreeWithAnIndependentOracle) {
    Keys own, member;
    uint8_t priv[32], id[16], key[32], tag[32], mk[32];
    ASSERT_TRUE(x25519_private(own.k, priv));
    random_bytes(id, 16);
    random_bytes(key, 32);
    for (uint32_t gen : {1u, 7u, 0x01020304u}) {
        SCOPED_TRACE(gen);
        std::string cmd = "/usr/bin/python3 " KIVO_SOURCE_DIR "/kivocloud/test/conv_oracle.py " +
                          hex(view_of(priv, 32)) + " " + hex(view_of(id, 16)) + " " +
                          std::to_string(gen) + " " + hex(view_of(x25519_public(member.k), 32)) +
                          " " + hex(view_of(key, 32));
        FILE* p = popen(cmd.c_str(), "r");
        ASSERT_NE(p, nullptr);
        std::string out;
        char buf[4096];
        while (size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
        ASSERT_EQ(pclose(p), 0) << out;
        Json v;
        ASSERT_TRUE(json_parse(out, &v)) << out;
        ASSERT_TRUE(conv_tag(own.k, id, gen, x25519_public(member.k), tag));
        ASSERT_TRUE(conv_msg_key(key, mk));
        EXPECT_EQ(json_str(&v, "pub"), hex(view_of(x25519_public(own.k), 32)));
        EXPECT_EQ(json_str(&v, "entry"), hex(key_entry(gen, key, id, x25519_public(own.k))));
        EXPECT_EQ(json_str(&v, "tag"), hex(view_of(tag, 32)));
        EXPECT_EQ(json_str(&v, "msg_key"), hex(view_of(mk, 32)));
        EXPECT_EQ(json_str(&v, "msg_ad"), hex(conv_msg_ad(id, gen, "msg")));
        EXPECT_EQ(json_str(&v, "title_ad"), hex(conv_msg_ad(id, gen, "title")));
    }
}

TEST(ConvCryptoTest, MessagesAndTitlesBoundToConversationAndGeneration) {
    uint8_t id[16], other[16], key[32];
    random_bytes(id, 16);
    std::memcpy(other, id, 16);
    other[0] ^= 0x80;
    random_bytes(key, 32);
    std::string ad = conv_msg_ad(id, 1, "msg");
    ASSERT_EQ(ad.size(), 23u);
    EXPECT_EQ(ad.substr(16, 4), std::string("\x01\0\0\0", 4)); // little-endian, unlike the entry
    EXPECT_EQ(ad.substr(20), "msg");

    std::string sealed = conv_msg_seal(key, id, 3, "msg", "{\"text\":\"hi\"}"), plain;
    ASSERT_EQ(sealed.size(), 13u + 40u);
    struct Case {
        const char* what;
        const uint8_t* id;
        uint32_t gen;
        const char* name;
        bool ok;
    } cases[] = {
        {"as sealed", id, 3, "msg", true},
        {"another conversation", other, 3, "msg", false},
        {"another generation", id, 4, "msg", false},
        {"as a title", id, 3, "title", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(conv_msg_open(key, c.id, c.gen, c.name, sealed, &plain), c.ok);
    }

    // A title sealed under generation 3 still opens once 3 is only an old key.
    Conversation conv;
    std::memcpy(conv.id, id, 16);
    conv_hold_key(&conv, 3, key);
    uint8_t newer[32];
    random_bytes(newer, 32);
    std::memcpy(conv.key, newer, 32);
    conv.gen = 5;
    conv.has_key = true;
    conv_hold_key(&conv, 5, newer);
    conv.title_ct = base::base64_encode(conv_msg_seal(key, id, 3, "title", "Trip"));
    conv.title_gen = 3;
    conv_open_title(&conv);
    EXPECT_EQ(conv.title, "Trip");
    conv.title.clear();
    conv.title_gen = 0; // every held key is tried
    conv_open_title(&conv);
    EXPECT_EQ(conv.title, "Trip");
    conv.title_ct = "not base64!";
    conv_open_title(&conv);
    EXPECT_EQ(conv.title, "Trip");
}

TEST(ConvCryptoTest, ConversationIdsAndKeysPerGeneration) {
    Convs c;
    const std::string id(32, 'a');
    Conversation* first = conv_add(&c, id);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(conv_add(&c, id), first);
    EXPECT_EQ(first->id[0], 0xaa);
    for (std::string bad : {std::string(31, 'a'), std::string(33, 'a'), std::string(31, 'a') + "g"})
        EXPECT_EQ(conv_add(&c, bad), nullptr) << bad;
    EXPECT_NE(conv_add(&c, std::string(32, 'F')), nullptr);
    EXPECT_EQ(c.convs.size(), 2u);

    uint8_t k1[32], k2[32];
    std::memset(k1, 1, 32);
    std::memset(k2, 2, 32);
    EXPECT_EQ(conv_key_for_gen(first, 2), nullptr);
    conv_hold_key(first, 2, k1);
    conv_hold_key(first, 2, k2); // overwritten, not twice
    ASSERT_EQ(first->gen_keys.size(), 1u);
    EXPECT_EQ(conv_key_for_gen(first, 2)[0], 2);
    std::memcpy(first->key, k1, 32);
    first->gen = 2;
    first->has_key = true;
    EXPECT_EQ(conv_key_for_gen(first, 2), first->key); // the current key first
    EXPECT_EQ(hex_lower(first->id, 2), "aaaa");
}

TEST(ConvCryptoTest, AttachmentsOfAPayload) {
    const std::string k16 = base::base64_encode(std::string(16, 'k'));
    const std::string k15 = base::base64_encode(std::string(15, 'k'));
    struct Case {
        std::string plain;
        size_t files;
        int64_t size;
    } cases[] = {
        {"{\"text\":\"x\",\"files\":[{\"att_id\":\"a\",\"key_id\":\"" + k16 +
             "\",\"name\":\"n\",\"size\":12}]}",
         1, 12},
        {"{\"files\":[{\"att_id\":\"a\",\"key_id\":\"" + k16 + "\",\"size\":1024.0}]}", 1, 1024},
        {"{\"files\":[{\"att_id\":\"a\",\"key_id\":\"" + k15 + "\",\"size\":1}]}", 0, 0},
        {"{\"files\":[{\"att_id\":\"a\",\"key_id\":\"" + k16 + "\"}]}", 0, 0},
        {"{\"files\":[{\"att_id\":\"\",\"key_id\":\"" + k16 + "\",\"size\":1}]}", 0, 0},
        {"{\"files\":[1,{\"att_id\":\"b\",\"key_id\":\"" + k16 + "\",\"size\":0}]}", 1, 0},
        {"{\"text\":\"no files\"}", 0, 0},
        {"not json", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.plain);
        auto files = conv_plain_files(c.plain);
        ASSERT_EQ(files.size(), c.files);
        if (c.files) {
            EXPECT_EQ(files[0].size, c.size);
            EXPECT_EQ(files[0].key_id[0], 'k');
        }
    }
    std::string text;
    EXPECT_TRUE(conv_plain_text("{\"files\":[]}", &text));
    EXPECT_EQ(text, "");
    EXPECT_FALSE(conv_plain_text("[\"text\"]", &text));
}

// A message object as the service sends it, sealed under the key for that generation.
std::string message_json(int64_t seq, const uint8_t key[32], const uint8_t id[16], uint32_t gen,
                         std::string_view plain, std::string_view extra = {},
                         std::string_view from = "x") {
    std::string ct =
        base::base64_encode(conv_msg_seal(key, id, gen, conv_body_name(seq, from), plain));
    return "{\"seq\":" + std::to_string(seq) + ",\"from\":\"" + std::string(from) +
           "\",\"gen\":" + std::to_string(gen) + ",\"payload_ct\":\"" + ct + "\"" +
           std::string(extra) + "}";
}

// An older generation's key answered: beside a current key it is only kept for old messages;
// with no current key held it becomes the current one.
TEST(ConvCryptoTest, AnOlderGenerationsKeyWithAndWithoutACurrentKey) {
    Convs c;
    Account own;
    own.keys.account_id = "x";
    ASSERT_TRUE(x25519_make(&own.keys.account));
    std::memcpy(own.keys.account_pub, x25519_public(own.keys.account), 32);
    own.keys.has_account = true;
    c.account = &own;
    struct Case {
        const char* what;
        bool has_key;
        uint32_t current_gen;
        bool stays;
    } cases[] = {
        {"a current key held", true, 5, true},
        {"the listed generation's key not held", false, 5, false},
    };
    uint8_t old_key[32], cur_key[32];
    random_bytes(old_key, 32);
    random_bytes(cur_key, 32);
    for (const Case& t : cases) {
        SCOPED_TRACE(t.what);
        Conversation* conv = conv_add(&c, hex_lower(cur_key, 16));
        ASSERT_NE(conv, nullptr);
        conv->is_self = true;
        std::memcpy(conv->key, cur_key, 32);
        conv->gen = t.current_gen;
        conv->has_key = t.has_key;
        std::string box;
        ASSERT_TRUE(conv_self_seal(own.keys.account, conv->id, 3, old_key, &box));
        Json answer;
        ASSERT_TRUE(json_parse(
            "{\"gen\":3,\"key\":\"" + base::base64_encode(box) + "\",\"by\":\"x\"}", &answer));
        conv_take_key(&c, conv, &answer);
        ASSERT_NE(conv_key_for_gen(conv, 3), nullptr);
        EXPECT_EQ(std::memcmp(conv_key_for_gen(conv, 3), old_key, 32), 0);
        EXPECT_TRUE(conv->has_key);
        EXPECT_EQ(conv->gen, t.stays ? t.current_gen : 3u);
        EXPECT_EQ(std::memcmp(conv->key, t.stays ? cur_key : old_key, 32), 0);
        cur_key[0] ^= 1; // another conversation for the next case
    }
    x25519_free(&own.keys.account);
}

TEST(ConvCryptoTest, MessagesTakenWithoutAService) {
    Convs c;
    Account own; // the account "x"; its self conversation's sync payloads are its own
    own.keys.account_id = "x";
    c.account = &own;
    struct Seen {
        std::vector<std::string> messages;
        std::vector<std::pair<int64_t, std::string>> synced;
    } seen;
    c.hook_data = &seen;
    c.on_message = [](Convs*, Conversation*, const Message& m, void* d) {
        static_cast<Seen*>(d)->messages.push_back(m.deleted ? "deleted" : m.opened ? m.text : "?");
    };
    c.on_sync = [](Convs*, int64_t seq, std::string_view payload, void* d) {
        static_cast<Seen*>(d)->synced.emplace_back(seq, payload);
    };
    Conversation* conv = conv_add(&c, std::string(32, 'b'));
    uint8_t key[32];
    random_bytes(key, 32);
    conv_adopt_key(conv, 1, key);
    conv->is_self = true;
    conv->read_seq = 7;
    const std::string sync = json_escape(sync_prefix); // as a sender writes it
    struct Step {
        std::string json;
    } steps[] = {
        {message_json(8, key, conv->id, 1, "{\"text\":\"" + sync + "a\"}")},
        {message_json(9, key, conv->id, 1, "{\"text\":\"" + sync + "\"}")},
        // Another account's never feeds the notes: it stays a message.
        {message_json(10, key, conv->id, 1, "{\"text\":\"" + sync + "c\"}", {}, "y")},
        {message_json(12, key, conv->id, 1, "{\"text\":\"" + sync + "b\"}")},
        {message_json(13, key, conv->id, 1, "{\"text\":\"kept\"}")},
        {message_json(13, key, conv->id, 1, "{\"text\":\"not again\"}")},
        {message_json(14, key, conv->id, 1, "{\"files\":[]}")},
        {message_json(15, key, conv->id, 1, "[\"not an object\"]")},
        {"{\"seq\":16,\"deleted\":true}"},
        {"{\"seq\":13,\"deleted\":true}"},
        {"{\"seq\":0,\"gen\":1}"},
    };
    for (const Step& st : steps) {
        Json v;
        ASSERT_TRUE(json_parse(st.json, &v)) << st.json;
        conv_take_message(&c, conv, v);
    }
    EXPECT_EQ(seen.synced,
              (std::vector<std::pair<int64_t, std::string>>{{8, "a"}, {9, ""}, {12, "b"}}));
    EXPECT_EQ(conv->read_seq, 9);
    EXPECT_EQ(seen.messages, (std::vector<std::string>{std::string(sync_prefix) + "c", "kept", "",
                                                       "?", "deleted"}));
    ASSERT_EQ(conv->messages.size(), 5u);
    EXPECT_FALSE(conv->messages[0].mine);   // 10, from "y"
    EXPECT_TRUE(conv->messages[1].deleted); // 13, taken back later
    EXPECT_TRUE(conv->messages[1].text.empty());
    EXPECT_TRUE(conv->messages[2].opened);  // 14: no "text" is an empty text
    EXPECT_FALSE(conv->messages[3].opened); // 15: for good
    EXPECT_TRUE(conv->messages[3].payload.empty());
    EXPECT_EQ(conv->max_seq, 16);
}

// A sync message taken past a gap that a page under way will fill waits for it: the account's
// computers' edits and commands are handed on in the order they were sent.
TEST(ConvCryptoTest, SyncMessagesWaitForTheGapBeforeThem) {
    Convs c;
    Account own;
    own.keys.account_id = "x";
    c.account = &own;
    std::vector<int64_t> synced;
    c.hook_data = &synced;
    c.on_sync = [](Convs*, int64_t seq, std::string_view, void* d) {
        static_cast<std::vector<int64_t>*>(d)->push_back(seq);
    };
    Conversation* conv = conv_add(&c, std::string(32, 'c'));
    uint8_t key[32];
    random_bytes(key, 32);
    conv_adopt_key(conv, 1, key);
    conv->is_self = true;
    conv->msgs_asked = true; // the page with message 1 is on its way
    const std::string sync = json_escape(sync_prefix);
    for (int64_t seq : {2, 1}) {
        Json v;
        ASSERT_TRUE(
            json_parse(message_json(seq, key, conv->id, 1, "{\"text\":\"" + sync + "e\"}"), &v));
        conv_take_message(&c, conv, v);
        if (seq == 2) { EXPECT_TRUE(synced.empty()); }
    }
    EXPECT_EQ(synced, (std::vector<int64_t>{1, 2}));
    EXPECT_TRUE(conv->messages.empty());
}

TEST(ConvCryptoTest, OutboxLimitsAndAnswers) {
    Convs c;
    Conversation* conv = conv_add(&c, std::string(32, 'c'));
    conv->key_asked = true; // its key is on its way: texts wait for it
    for (int i = 0; i < 128; ++i) conv_send(&c, conv, "same");
    conv_send(&c, conv, "129th");
    EXPECT_EQ(c.outbox.size(), 129u); // none failed: it keeps growing
    EXPECT_EQ(conv->held.size(), 129u);
    out_answer(&c, conv->conv_id, "same", false, "rate_limited"); // the oldest of the equal ones
    EXPECT_TRUE(c.outbox[0].failed);
    EXPECT_FALSE(c.outbox[1].failed);
    EXPECT_FALSE(conv_out_retry(&c, c.outbox[1].id)); // not failed
    conv_send(&c, conv, "130th");
    EXPECT_EQ(c.outbox.size(), 129u); // the failed one made room
    EXPECT_EQ(c.outbox.front().id, 2);
    EXPECT_EQ(c.outbox.back().id, 130);
    out_answer(&c, conv->conv_id, "same", true, {});
    EXPECT_EQ(c.outbox.front().id, 3);
    out_drop(&c, 130);
    EXPECT_EQ(c.outbox.back().text, "129th");
    c.error.clear();
    conv_send(&c, conv, std::string(max_text_bytes, 'x'));
    EXPECT_TRUE(c.error.empty());
    conv_send(&c, conv, std::string(max_text_bytes + 1, 'x'));
    EXPECT_EQ(c.error, "too_long");
    EXPECT_EQ(c.outbox.size(), 128u); // 129, one answered, one dropped, one more sent
    // Within the byte limit but escaped past what one post may carry: it could never go, so it
    // is refused before it enters the outbox.
    for (char ch : {'\x01', '"', '\\'}) {
        c.error.clear();
        conv_send(&c, conv, std::string(max_text_bytes, ch));
        EXPECT_EQ(c.error, "too_long") << int(ch);
        EXPECT_EQ(c.outbox.size(), 128u) << int(ch);
    }
}

TEST(ConvCryptoTest, SafeFileNames) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"photos/2024/beach.jpg", "beach.jpg"},
        {"C:\\Users\\me\\notes.txt", "notes.txt"},
        {"a\\b/c.txt", "c.txt"},
        {"folder/name/", "name"},
        {"what?:now", "what__now"},
        {" ..hidden file.. ", "hidden file"},
        {"///", "file"},
        {"...", "file"},
        {"tab\there", "tab_here"},
        {std::string("bad\xff"
                     "byte"),
         "bad\xEF\xBF\xBD"
         "byte"},
        {std::string(300, 'x'), std::string(255, 'x')},
        {std::string(254, 'x') + "\xC3\xA9", std::string(254, 'x')}, // not cut inside a letter
    };
    for (const Case& c : cases) EXPECT_EQ(conv_file_safe_name(c.in), c.out) << c.in;
}

} // namespace
} // namespace kivocloud
