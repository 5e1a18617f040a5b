// The cloud account against the loopback service with the clock moved by hand, two homes (cloud
// folders) at once: sign-in to a new account with private and easy recovery, a second computer
// joining (with the recovery code, or opened at once), the device list, removing a computer,
// sign-out and "unbind.pending", "keys.reset", error notes, the key files as keys_load finds
// them, the inbox and its catch-up; and that the recovery code and the account key never reach
// a file in the clear; account file rounds between two computers (first upload, nothing to do,
// download and merge, an upload that survives the service dropping the connection half-way, a
// damaged download, commits refused in a row) and the sealed stream's layout.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "base/base64.h"
#include "base/clock.h"
#include "base/file.h"
#include "kivocloud/account.h"
#include "kivocloud/accountfile.h"
#include "kivocloud/crypto.h"
#include "kivocloud/recovery.h"
#include "kivocloud/test/home.h"
#include "kivocloud/testserver/server.h"
#include "test/support/scratch.h"

namespace kivocloud {
namespace {

using testserver::Server;
using namespace test_home;

TEST(AccountTest, PrivateRecoveryAndASecondComputerWithTheCode) {
    Service svc;
    Home a(svc.server, &svc.clock, "alpha"), b(svc.server, &svc.clock, "beta");
    a.start();
    b.start();
    EXPECT_TRUE(exists(a.file("device.key")));
    struct stat st;
    ASSERT_EQ(::stat(a.file("device.key").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    sign_in_to_code(a, svc.server, "  Ann@Example.ORG ", "ann@example.org");
    ASSERT_TRUE(a.pump([&] { return a.account.step == Step::Choose && !a.account.busy; }));
    EXPECT_TRUE(a.account.easy_available);

    a.account.choice = 2;
    account_keys_check(&a.account);
    ASSERT_EQ(a.account.step, Step::Sheet);
    std::string shown = a.account.recovery_code;
    ASSERT_EQ(shown.size(), 29u);
    EXPECT_GE(a.account.group_a, 1);
    EXPECT_LT(a.account.group_a, a.account.group_b);
    EXPECT_LE(a.account.group_b, 6);
    std::string_view groups[6];
    ASSERT_TRUE(recovery_code_groups(shown, groups));

    // A wrong pair keeps the sheet; the right pair, typed in lower case, makes the account.
    account_groups_check(&a.account, "AAAA", "BBBB");
    EXPECT_EQ(a.account.note, Note::Groups_Wrong);
    EXPECT_EQ(a.account.step, Step::Sheet);
    std::string ga(groups[a.account.group_a - 1]), gb(groups[a.account.group_b - 1]);
    for (char& c : ga) c = char(std::tolower(c));
    account_groups_check(&a.account, ga, " " + gb);
    ASSERT_TRUE(a.note_is(Note::Made));
    EXPECT_TRUE(a.account.keys.has_account);
    EXPECT_TRUE(signed_in(&a.account));
    EXPECT_EQ(a.account.step, Step::Email);
    EXPECT_TRUE(a.account.recovery_code.empty());
    EXPECT_EQ(a.account.recovery_mode, "private");
    ASSERT_TRUE(a.pump([&] { return a.account.record_received; }));
    ASSERT_EQ(a.account.devices.size(), 1u);
    EXPECT_TRUE(a.account.devices[0].this_device);
    EXPECT_EQ(a.account.devices[0].name, "alpha");

    // Computer b signs in: the key comes locked; the code typed loosely opens it.
    sign_in_to_code(b, svc.server, "ann@example.org", "ann@example.org");
    ASSERT_TRUE(b.note_is(Note::Signed_In));
    EXPECT_TRUE(b.account.keys.locked);
    EXPECT_FALSE(b.account.keys.has_account);
    EXPECT_TRUE(exists(b.file("account.locked")));
    std::string loose;
    for (char c : shown) loose += c == '-' ? ' ' : char(std::tolower(c));
    account_unlock(&b.account, loose.substr(0, 28)); // one character short
    EXPECT_EQ(b.account.note, Note::Recovery_Format);
    account_unlock(&b.account, loose);
    EXPECT_EQ(b.account.note, Note::Unlocking);
    ASSERT_TRUE(b.note_is(Note::Unlocked));
    EXPECT_TRUE(b.account.keys.has_account);
    EXPECT_FALSE(b.account.keys.locked);
    // The opened key is kept, sealed, in place of the locked one.
    EXPECT_FALSE(exists(b.file("account.locked")));
    std::string kept;
    ASSERT_TRUE(read_secret(b.store, "account.key", &kept));
    X25519_Key held;
    ASSERT_TRUE(x25519_from_private(&held, bytes_of(kept)));
    EXPECT_EQ(std::string(view_of(x25519_public(held), 32)),
              std::string(view_of(a.account.keys.account_pub, 32)));
    x25519_free(&held);
    wipe(kept);
    EXPECT_EQ(std::string(view_of(b.account.keys.account_pub, 32)),
              std::string(view_of(a.account.keys.account_pub, 32)));

    // a heard of b through a notification and lists both computers.
    ASSERT_TRUE(a.pump([&] { return a.account.devices.size() == 2; }));
    ASSERT_EQ(a.account.inbox.items.size(), 1u);
    EXPECT_EQ(a.account.inbox.items[0].kind, "device_added");
    EXPECT_NE(a.account.inbox.items[0].data.find(b.fingerprint()), std::string::npos);
    EXPECT_FALSE(a.account.devices[1].this_device);
    EXPECT_EQ(a.account.devices[1].fingerprint, b.fingerprint());

    // The recovery code never reached a file, in any form.
    std::string canonical = recovery_code_normalise(shown, nullptr);
    for (Home* h : {&a, &b}) {
        std::string bytes = all_bytes(h->store.folder);
        EXPECT_EQ(bytes.find(canonical), std::string::npos);
        EXPECT_EQ(bytes.find(shown), std::string::npos);
    }

    // a removes b, which learns it at its next refresh and then asks for nothing more.
    device_remove_other(&a.account, a.fingerprint()); // this computer: nothing is sent
    device_remove_other(&a.account, b.fingerprint());
    ASSERT_TRUE(a.pump([&] { return a.account.devices.size() == 1; }));
    svc.advance(901);
    ASSERT_TRUE(b.note_is(Note::Device_Removed));
    EXPECT_FALSE(has_account(&b.account));
    EXPECT_EQ(b.account.email, "ann@example.org");
    for (const char* f : {"account.key", "account.locked", "account.tsv", "unbind.pending"})
        EXPECT_FALSE(exists(b.file(f))) << f;
    EXPECT_TRUE(exists(b.file("device.key")));
    auto sent_by_b = [&] {
        std::lock_guard<std::mutex> g(svc.server.lock);
        size_t n = 0;
        for (auto& r : svc.server.requests) n += r.device == b.fingerprint();
        return n;
    };
    size_t before = sent_by_b();
    for (int i = 0; i < 3; ++i) {
        svc.advance(901);
        account_ask_me(&b.account);
        account_unlock(&b.account, shown);
        device_remove_other(&b.account, a.fingerprint());
        b.pump([] { return false; }, 100);
    }
    EXPECT_EQ(sent_by_b(), before);
    EXPECT_EQ(b.client.want.load(), 0);
}

TEST(AccountTest, EasyRecoverySignOutAndKeysReset) {
    Service svc;
    Home a(svc.server, &svc.clock, "alpha"), b(svc.server, &svc.clock, "beta");
    a.start();
    b.start();
    sign_in_to_code(a, svc.server, "bo@example.net", "bo@example.net");
    ASSERT_TRUE(a.pump([&] { return a.account.step == Step::Choose && !a.account.busy; }));
    a.account.choice = 1;
    account_keys_check(&a.account);
    ASSERT_TRUE(a.note_is(Note::Made));
    EXPECT_EQ(a.account.recovery_mode, "easy");

    // The second computer gets the key in the clear at once.
    sign_in_to_code(b, svc.server, "bo@example.net", "bo@example.net");
    ASSERT_TRUE(b.note_is(Note::Signed_In_Open));
    EXPECT_TRUE(b.account.keys.has_account);
    std::string device_before = *base::read_file(b.file("device.key"), 4096);
    std::string account_key_sealed = *base::read_file(b.file("account.key"), 4096);
    EXPECT_EQ(account_key_sealed.size(), 32 + rest_overhead);
    EXPECT_EQ(account_key_sealed.find(std::string(view_of(b.account.keys.account_pub, 32))),
              std::string::npos);

    // Signing out forgets at once and owes the service an unbinding until it answers.
    account_sign_out(&b.account);
    EXPECT_EQ(b.account.note, Note::Signed_Out);
    EXPECT_FALSE(has_account(&b.account));
    EXPECT_TRUE(b.account.keys.unbind_pending);
    EXPECT_FALSE(exists(b.file("account.key")));
    ASSERT_TRUE(b.pump([&] { return !b.account.keys.unbind_pending; }));
    EXPECT_FALSE(exists(b.file("unbind.pending")));
    EXPECT_EQ(*base::read_file(b.file("device.key"), 4096), device_before);
    ASSERT_TRUE(a.pump([&] {
        account_ask_me(&a.account);
        return a.account.devices.size() == 1;
    }));
    // Signed out, a second sign-out does nothing.
    account_sign_out(&b.account);
    EXPECT_EQ(b.account.note, Note::Signed_Out);

    testserver::server_account_event(&svc.server, "bo@example.net", "keys.reset", "null");
    ASSERT_TRUE(a.note_is(Note::Keys_Reset));
    EXPECT_FALSE(has_account(&a.account));
    EXPECT_EQ(a.account.email, "bo@example.net");
    EXPECT_FALSE(exists(a.file("unbind.pending")));
    EXPECT_FALSE(exists(a.file("account.key")));
}

TEST(AccountTest, AnUnlockOvertakenBySignOutChangesNothing) {
    Service svc;
    std::string code;
    ASSERT_TRUE(testserver::server_add_private_account(&svc.server, "lee@example.org", &code));
    Home h(svc.server, &svc.clock, "delta");
    h.start();
    // Signed out, "keys.reset" changes nothing.
    account_event(&h.account, "keys.reset", "null");
    EXPECT_EQ(h.account.note, Note::None);
    EXPECT_FALSE(h.account.keys.unbind_pending);

    sign_in_to_code(h, svc.server, "lee@example.org", "lee@example.org");
    ASSERT_TRUE(h.note_is(Note::Signed_In));
    ASSERT_TRUE(h.account.keys.locked);
    account_unlock(&h.account, code);
    ASSERT_EQ(h.account.note, Note::Unlocking);
    account_sign_out(&h.account); // waits for the job; its key is dropped unread
    EXPECT_EQ(h.account.unlock, nullptr);
    h.pump([] { return false; }, 200);
    EXPECT_EQ(h.account.note, Note::Signed_Out);
    EXPECT_FALSE(h.account.keys.has_account);
    EXPECT_FALSE(h.account.keys.locked);
    EXPECT_EQ(std::string(view_of(h.account.keys.account_pub, 32)), std::string(32, '\0'));
    for (const char* f : {"account.key", "account.locked", "account.tsv"})
        EXPECT_FALSE(exists(h.file(f))) << f;

    // Signed in again, the right code opens the key, kept in place of the locked one.
    sign_in_to_code(h, svc.server, "lee@example.org", "lee@example.org");
    ASSERT_TRUE(h.note_is(Note::Signed_In));
    account_unlock(&h.account, code);
    ASSERT_TRUE(h.note_is(Note::Unlocked));
    EXPECT_TRUE(h.account.keys.has_account);
    EXPECT_TRUE(exists(h.file("account.key")));
    EXPECT_FALSE(exists(h.file("account.locked")));
}

TEST(AccountTest, ErrorsAndLocalChecksBecomeNotes) {
    Service svc;
    Home h(svc.server, &svc.clock, "gamma");
    h.start();
    struct Case {
        const char* typed;
        Note note;
    };
    const Case addresses[] = {
        {"@example.org", Note::Type_Email},
        {"ann@example", Note::Type_Email},
        {"ann.example.org", Note::Type_Email},
        {"", Note::Type_Email},
    };
    for (const Case& c : addresses) {
        SCOPED_TRACE(c.typed);
        account_ask_code(&h.account, c.typed);
        EXPECT_EQ(h.account.note, c.note);
        EXPECT_FALSE(h.account.busy);
    }
    EXPECT_EQ(requests_from(svc.server, "auth.start"), 0u);

    struct Fault {
        const char* code;
        Note note;
    };
    const Fault faults[] = {
        {"offline", Note::Offline},           {"update_required", Note::Update_Required},
        {"rate_limited", Note::Rate_Limited}, {"limit_reached", Note::Limit_Reached},
        {"conflict", Note::Conflict},         {"bad_request", Note::Bad_Request},
        {"gone_fishing", Note::Failed},
    };
    for (const Fault& f : faults) {
        SCOPED_TRACE(f.code);
        testserver::server_fail_next(&svc.server, "auth.start", f.code);
        account_ask_code(&h.account, "a.b@example.org"); // the "." before the "@" is enough
        ASSERT_TRUE(h.note_is(f.note));
        EXPECT_EQ(h.account.note_text, f.code);
        EXPECT_EQ(h.account.step, Step::Email);
    }
    EXPECT_EQ(note_sentence(Note::Failed, "gone_fishing"), "That did not work (gone_fishing).");

    // A wrong code is the service's "invalid_code"; the form stays at Code.
    account_ask_code(&h.account, "cy@example.org");
    ASSERT_TRUE(h.note_is(Note::Code_Sent));
    account_check_code(&h.account, "000000x");
    ASSERT_TRUE(h.note_is(Note::Invalid_Code));
    EXPECT_EQ(h.account.step, Step::Code);

    // The code runs out while choosing: a new one is mailed and, once typed, makes the account
    // without asking again.
    account_check_code(&h.account, mailed(svc.server, "cy@example.org"));
    ASSERT_TRUE(h.pump([&] { return h.account.step == Step::Choose && !h.account.busy; }));
    h.account.choice = 1;
    testserver::server_fail_next(&svc.server, "auth.verify", "invalid_code");
    account_keys_check(&h.account);
    ASSERT_TRUE(h.note_is(Note::Code_Ran_Out));
    EXPECT_EQ(h.account.step, Step::Code);
    ASSERT_TRUE(svc.server.mail.count("cy@example.org"));
    ASSERT_TRUE(h.pump([&] { return requests_from(svc.server, "auth.start") == 9u; }));
    account_check_code(&h.account, mailed(svc.server, "cy@example.org"));
    ASSERT_TRUE(h.note_is(Note::Made));

    // Without a client nothing is sent.
    Account none;
    none.keys_read = true;
    account_ask_code(&none, "dee@example.org");
    EXPECT_EQ(none.note, Note::Not_Configured);
}

TEST(AccountTest, KeyFilesAsLoaded) {
    struct Case {
        const char* name;
        size_t device_len;  // 0: no file
        size_t account_len; // 0: no file
        size_t locked_len;  // 0: no file
        const char* tsv;    // null: no file
        bool device_kept, has_account, locked;
        const char* email;
        int64_t quota;
    };
    const Case cases[] = {
        {"empty folder", 0, 0, 0, nullptr, false, false, false, "", 0},
        {"short device key", 31, 0, 0, nullptr, false, false, false, "", 0},
        {"long device key", 33, 0, 0, nullptr, false, false, false, "", 0},
        {"locked, no secret", 32, 0, 32, "e@x.org\tid1", true, false, true, "e@x.org", 0},
        {"locked of 50 bytes", 32, 0, 50, "e@x.org\tid1\t5\t6\n", true, false, false, "e@x.org", 5},
        {"locked, full", 32, 0, 104, "e@x.org\tid1\t7\t1\r\n", true, false, true, "e@x.org", 7},
        {"key and locked", 32, 32, 104, "e@x.org\tid1\tx\t1", true, true, false, "e@x.org", 0},
        {"quota not whole", 32, 32, 0, "e@x.org\tid1\t12x\t1", true, true, false, "e@x.org", 0},
        {"quota negative", 32, 32, 0, "e@x.org\tid1\t-3\t1", true, true, false, "e@x.org", -3},
        {"one field", 32, 32, 0, "e@x.org", true, true, false, "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kivo_test::Temp_Dir dir;
        Key_Store store = key_store_make(dir.path + "/cloud");
        ::mkdir(store.folder.c_str(), 0700);
        auto put = [&](const char* name, size_t n) {
            std::string bytes(n, '\0');
            random_bytes(reinterpret_cast<uint8_t*>(bytes.data()), n);
            EXPECT_TRUE(write_key_file(store, store.folder + "/" + name, bytes, true));
            return bytes;
        };
        std::string device = c.device_len ? put("device.key", c.device_len) : std::string();
        if (c.account_len) put("account.key", c.account_len);
        if (c.locked_len) put("account.locked", c.locked_len);
        if (c.tsv) {
            ASSERT_TRUE(base::write_file_atomic(store.folder + "/account.tsv", c.tsv, 0600));
        }
        Account a;
        a.files = &store;
        uint8_t key[32];
        bool have = false;
        bool has = keys_load(&a, key, &have);
        EXPECT_TRUE(have);
        EXPECT_EQ(has, c.has_account || c.locked);
        EXPECT_EQ(a.keys.has_account, c.has_account);
        EXPECT_EQ(a.keys.locked, c.locked);
        if (c.locked) { EXPECT_EQ(a.keys.wrapped.size(), c.locked_len - 32); }
        EXPECT_EQ(a.keys.email, c.email);
        EXPECT_EQ(a.keys.quota_bytes, c.quota);
        EXPECT_EQ(std::string(view_of(key, 32)) == device, c.device_kept);
        std::string reread;
        ASSERT_TRUE(read_secret(store, "device.key", &reread));
        EXPECT_EQ(reread, std::string(view_of(key, 32)));
        account_free(&a);
    }
}

TEST(AccountTest, FingerprintsAndInbox) {
    uint8_t pub[32] = {};
    std::string fp = key_fingerprint(pub);
    ASSERT_EQ(fp.size(), 19u);
    uint8_t d[32];
    ASSERT_TRUE(blake2s(view_of(pub, 32), {}, d));
    char want[20];
    std::snprintf(want, sizeof want, "%02X%02X %02X%02X %02X%02X %02X%02X", d[0], d[1], d[2], d[3],
                  d[4], d[5], d[6], d[7]);
    EXPECT_EQ(fp, want);

    Inbox in;
    int shown = 0, quiet = 0;
    in.notice_data = &shown;
    in.notice = [](Inbox*, const Inbox_Item&, bool show, void* n) {
        if (show) ++*static_cast<int*>(n);
    };
    const char* items[] = {
        R"({"id":7,"kind":"device_added","data":{"device_name":"x"},"created":5})",
        R"({"id":7,"kind":"device_added","data":{"device_name":"x"},"created":5})",
        R"({"id":0,"kind":"zero"})",
        R"({"id":9,"kind":""})",
        R"({"id":3,"kind":"conv_added"})",
        R"([1])",
    };
    for (const char* t : items) {
        Json v;
        ASSERT_TRUE(json_parse(t, &v));
        inbox_take(&in, v, true);
    }
    (void)quiet;
    ASSERT_EQ(in.items.size(), 2u);
    EXPECT_EQ(shown, 2);
    EXPECT_EQ(in.since, 7);
    EXPECT_EQ(in.items[0].data, R"({"device_name":"x"})");
    EXPECT_EQ(in.items[1].data, "");
}

TEST(AccountTest, CatchUpPagesAndAcknowledging) {
    Service svc;
    Home a(svc.server, &svc.clock, "alpha");
    a.start();
    sign_in_to_code(a, svc.server, "dee@example.org", "dee@example.org");
    ASSERT_TRUE(a.pump([&] { return a.account.step == Step::Choose && !a.account.busy; }));
    a.account.choice = 1;
    account_keys_check(&a.account);
    ASSERT_TRUE(a.note_is(Note::Made));
    ASSERT_TRUE(a.pump([&] { return a.account.record_received; }));
    for (int i = 0; i < 3; ++i)
        testserver::server_notify(&svc.server, "dee@example.org", "conv_added", "{}");
    ASSERT_TRUE(a.pump([&] { return a.account.inbox.items.size() == 3; }));
    // A fresh start of the same home: the catch-up brings the three back, then an empty page.
    size_t lists = requests_from(svc.server, "notify.list");
    a.account.inbox.items.clear();
    a.account.inbox.since = 0;
    inbox_fetch(&a.account);
    ASSERT_TRUE(
        a.pump([&] { return !a.account.inbox.fetching && a.account.inbox.items.size() == 3; }));
    ASSERT_TRUE(a.pump([&] { return requests_from(svc.server, "notify.list") == lists + 2; }));

    size_t acks = requests_from(svc.server, "notify.ack");
    EXPECT_FALSE(inbox_ack(&a.account, 99)); // not held here, acknowledged all the same
    ASSERT_TRUE(a.pump([&] { return requests_from(svc.server, "notify.ack") == acks + 1; }));
    int64_t first = a.account.inbox.items[0].id;
    EXPECT_TRUE(inbox_ack(&a.account, first));
    EXPECT_EQ(a.account.inbox.items.size(), 2u);
    inbox_ack_all(&a.account);
    EXPECT_TRUE(a.account.inbox.items.empty());
    ASSERT_TRUE(testserver::server_wait(&svc.server, 3000, [&] {
        return svc.server.accounts["dee@example.org"].notifications.empty();
    }));

    // 2500 items go in three requests of 1000, 1000 and 500 ids; an empty inbox sends none.
    for (int64_t id = 1; id <= 2500; ++id) {
        Json item;
        ASSERT_TRUE(json_parse("{\"id\":" + std::to_string(id) + ",\"kind\":\"k\"}", &item));
        inbox_take(&a.account.inbox, item, false);
    }
    acks = requests_from(svc.server, "notify.ack");
    inbox_ack_all(&a.account);
    inbox_ack_all(&a.account);
    ASSERT_TRUE(a.pump([&] { return requests_from(svc.server, "notify.ack") == acks + 3; }));
    std::vector<size_t> batches;
    {
        std::lock_guard<std::mutex> g(svc.server.lock);
        for (auto& r : svc.server.requests) {
            if (r.op != "notify.ack") continue;
            Json v;
            ASSERT_TRUE(json_parse(r.text, &v));
            batches.push_back(v.member("args")->member("ids")->items.size());
        }
    }
    ASSERT_GE(batches.size(), 3u);
    EXPECT_EQ(std::vector<size_t>(batches.end() - 3, batches.end()),
              (std::vector<size_t>{1000, 1000, 500}));
}

size_t count(Service& svc, const std::string& op) { return requests_from(svc.server, op); }

TEST(AccountFileTest, SealedStreamLayout) {
    uint8_t key[32];
    random_bytes(key, 32);
    struct Case {
        size_t plain, sealed;
    };
    const Case cases[] = {{0, 33}, {1, 34}, {65536, 65569}, {65537, 65586}, {200000, 200081}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.plain);
        std::string plain(c.plain, 'x');
        for (size_t i = 0; i < c.plain; ++i) plain[i] = char(i * 7 + i / 251);
        std::string s = seal_stream(key, plain);
        ASSERT_EQ(s.size(), c.sealed);
        EXPECT_EQ(s[0], 1);
        std::string back;
        ASSERT_TRUE(open_stream(key, s, &back));
        EXPECT_EQ(back, plain);
        std::string bad = s;
        bad.back() ^= 1; // the last tag
        EXPECT_FALSE(open_stream(key, bad, &back));
        if (c.plain > 65536) {
            // Chunks in another order, or the last chunk cut off, do not open.
            std::string cut = s.substr(0, 17 + 65536 + 16);
            EXPECT_FALSE(open_stream(key, cut, &back));
        }
        bad = s;
        bad[0] = 2;
        EXPECT_FALSE(open_stream(key, bad, &back));
        // Bound to a document's version: version byte 2, the same length; it opens only for
        // that document and version, and a stream made before streams were bound still opens.
        uint8_t doc[16] = {7};
        std::string bound = seal_stream(key, plain, doc_stream_bind(doc, 4));
        ASSERT_EQ(bound.size(), c.sealed);
        EXPECT_EQ(bound[0], 2);
        EXPECT_TRUE(open_stream(key, bound, &back, doc_stream_bind(doc, 4)));
        EXPECT_EQ(back, plain);
        EXPECT_FALSE(open_stream(key, bound, &back, doc_stream_bind(doc, 3)));
        EXPECT_FALSE(open_stream(key, bound, &back));
        doc[15] = 1;
        EXPECT_FALSE(open_stream(key, bound, &back, doc_stream_bind(doc, 4)));
        EXPECT_TRUE(open_stream(key, s, &back, doc_stream_bind(doc, 4)));
    }
    EXPECT_EQ(fnv1a64(""), 0xcbf29ce484222325ull);
    EXPECT_EQ(fnv1a64("a"), 0xaf63dc4c8601ec8cull);
}

TEST(AccountFileTest, RoundsBetweenTwoComputers) {
    Service svc;
    Home a(svc.server, &svc.clock, "alpha"), b(svc.server, &svc.clock, "beta");
    shared_account(svc, a, b, "files@example.org");
    Notes na(a), nb(b);

    // Both derive the same document; the first round creates it.
    uint8_t ida[16], ka[32], idb[16], kb[32];
    ASSERT_TRUE(file_derive(a.account, "kivoterm/notepad", ida, ka));
    ASSERT_TRUE(file_derive(b.account, "kivoterm/notepad", idb, kb));
    EXPECT_EQ(std::string(view_of(ida, 16)), std::string(view_of(idb, 16)));
    EXPECT_EQ(std::string(view_of(ka, 32)), std::string(view_of(kb, 32)));
    ASSERT_TRUE(file_derive(a.account, "kivoterm/othernt", idb, kb));
    EXPECT_NE(std::string(view_of(ida, 16)), std::string(view_of(idb, 16)));

    ASSERT_TRUE(na.round(a, "first line\n"));
    EXPECT_EQ(na.file.status, "");
    EXPECT_EQ(na.file.rounds, 1);
    std::map<std::string, testserver::Document> first;
    {
        std::lock_guard<std::mutex> g(svc.server.lock);
        first = svc.server.documents;
    }
    EXPECT_GE(na.file.known_version, 1);
    EXPECT_EQ(count(svc, "doc.create"), 1u);
    EXPECT_TRUE(exists(b.dir.path + "/spool/kivoterm-notepad.up") ||
                exists(a.dir.path + "/spool/kivoterm-notepad.up"));
    {
        // The upload spool is the sealed stream alone, so it is written 0644.
        struct stat st {};
        ASSERT_EQ(stat((a.dir.path + "/spool/kivoterm-notepad.up").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0644u);
    }

    // Nothing changed: no upload.
    ASSERT_TRUE(na.round(a, "first line\n"));
    EXPECT_EQ(na.file.rounds, 2);
    EXPECT_EQ(count(svc, "doc.create") + count(svc, "doc.update"), 1u);

    // b has nothing: it downloads, merges and takes the text without uploading.
    ASSERT_TRUE(nb.round(b, ""));
    EXPECT_EQ(nb.applied, "first line\n");
    EXPECT_EQ(nb.file.known_version, na.file.known_version);
    EXPECT_EQ(count(svc, "doc.update"), 0u);

    // A large incompressible text uploaded in chunks; the service drops the connection half-way
    // and the upload still arrives whole.
    std::string big(3 << 20, '\0');
    random_bytes(reinterpret_cast<uint8_t*>(big.data()), big.size());
    ++na.file.local_version;
    ASSERT_TRUE(file_round_begin(&na.file, big));
    ASSERT_TRUE(a.pump([&] {
        file_tick(&na.file);
        std::lock_guard<std::mutex> g(svc.server.lock);
        return svc.server.chunks.size() >= 10;
    }));
    int handshakes_before = 0;
    {
        std::lock_guard<std::mutex> g(svc.server.lock);
        handshakes_before = svc.server.handshakes;
    }
    testserver::server_drop(&svc.server);
    ASSERT_TRUE(a.pump(
        [&] {
            file_tick(&na.file);
            svc.advance(1); // past the back-off before reconnecting
            client_wake_thread(&a.client);
            return !na.file.run;
        },
        60000));
    {
        std::lock_guard<std::mutex> g(svc.server.lock);
        EXPECT_GT(svc.server.handshakes, handshakes_before); // a reconnected after the drop
    }
    EXPECT_EQ(na.file.status, "");
    EXPECT_EQ(na.file.known_version, 2);
    EXPECT_EQ(na.file.synced_version, na.file.local_version);
    ASSERT_TRUE(nb.round(b, "first line\n"));
    EXPECT_EQ(nb.applied.size(), big.size() + std::string("first line\n").size());
    EXPECT_EQ(nb.applied.substr(0, big.size()), big);
    EXPECT_EQ(nb.file.status, "");

    // A stored document damaged on the service: b's round fails as "local", nothing applied.
    {
        std::lock_guard<std::mutex> g(svc.server.lock);
        for (auto& [id, doc] : svc.server.documents) {
            doc.bytes[doc.bytes.size() / 2] ^= 1;
            ++doc.version;
        }
    }
    nb.applied.clear();
    ASSERT_TRUE(nb.round(b, "first line\n"));
    EXPECT_EQ(nb.file.status, "local");
    EXPECT_TRUE(nb.applied.empty());
    EXPECT_GT(nb.file.not_before, testserver::fake_now(&svc.clock));

    // The document as an earlier build stored it, its stream bound to its id and version
    // (version byte 2), is still read; bound to another version it is not.
    for (const int64_t bound_to : {0, 1}) {
        SCOPED_TRACE(bound_to);
        {
            std::lock_guard<std::mutex> g(svc.server.lock);
            for (auto& [id, doc] : svc.server.documents) {
                std::string z;
                ASSERT_TRUE(open_stream(ka, first[id].bytes, &z));
                ++doc.version;
                doc.bytes = seal_stream(ka, z, doc_stream_bind(ida, doc.version + bound_to));
                ASSERT_EQ(doc.bytes[0], 2);
            }
        }
        svc.advance(100);
        nb.applied.clear();
        ASSERT_TRUE(nb.round(b, "first line\n"));
        EXPECT_EQ(nb.file.status, bound_to == 0 ? "" : "local");
        EXPECT_EQ(nb.applied, bound_to == 0 ? "first line\n" : "");
    }
}

TEST(AccountFileTest, SignedInToAnotherAccountTheRoundFetchesItsDocument) {
    Service svc;
    Home a(svc.server, &svc.clock, "alpha"), c(svc.server, &svc.clock, "gamma");
    sign_up(svc, a, "first@example.org");
    sign_up(svc, c, "second@example.org");
    Notes na(a), nc(c);
    ASSERT_TRUE(na.round(a, "mine\n"));
    ASSERT_TRUE(nc.round(c, "theirs\n"));
    ASSERT_EQ(na.file.known_version, nc.file.known_version);

    // The same version number and the same local text, but another account's document: what
    // the first account had in step says nothing about it.
    account_sign_out(&a.account);
    ASSERT_TRUE(a.pump([&] { return !a.account.keys.unbind_pending; }));
    sign_in_to_code(a, svc.server, "second@example.org", "second@example.org");
    ASSERT_TRUE(a.note_is(Note::Signed_In_Open));
    const size_t gets = count(svc, "doc.get");
    ASSERT_TRUE(na.round(a, "mine\n"));
    EXPECT_EQ(na.file.status, "");
    EXPECT_EQ(count(svc, "doc.get"), gets + 1);
    EXPECT_EQ(na.applied, "theirs\nmine\n");
}

TEST(AccountFileTest, CommitsRefusedInARow) {
    Service svc;
    Home a(svc.server, &svc.clock, "alpha"), b(svc.server, &svc.clock, "beta");
    shared_account(svc, a, b, "conflict@example.org");
    Notes na(a);
    ASSERT_TRUE(na.round(a, "one\n"));
    for (int i = 1; i <= 3; ++i) {
        SCOPED_TRACE(i);
        testserver::server_fail_next(&svc.server, "doc.commit", "conflict",
                                     "{\"current_version\":9}");
        ++na.file.local_version;
        ASSERT_TRUE(na.round(a, "one\ntwo " + std::to_string(i) + "\n"));
        EXPECT_EQ(na.file.conflicts, i);
        EXPECT_EQ(na.file.known_version, 0);
        EXPECT_EQ(na.file.changed, i <= 2);
        EXPECT_EQ(na.file.not_before > testserver::fake_now(&svc.clock), i == 3);
    }
    // A "doc.updated" event for this document with a new version asks for a round.
    na.file.changed = false;
    uint8_t id[16], key[32];
    ASSERT_TRUE(file_derive(a.account, na.file.kind_of, id, key));
    std::string ev = "{\"doc_id\":\"" + base::base64_encode(view_of(id, 16)) + "\",\"version\":4}";
    account_file_event(&na.file, "doc.updated", "{\"doc_id\":\"other\",\"version\":4}");
    EXPECT_FALSE(na.file.changed);
    account_file_event(&na.file, "doc.updated", ev);
    EXPECT_TRUE(na.file.changed);
}

} // namespace
} // namespace kivocloud
