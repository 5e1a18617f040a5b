// `ctl account` in two homes (program contexts with cloud folders of their own) against the
// loopback service: usage texts, status as text and JSON before and after the client starts, an
// address queued before the keys are read, sign-in with easy recovery, the second computer,
// listing and acknowledging notifications ("007" is not 7), sign-out, "keys.reset" and a
// computer removed from elsewhere; the start only in a complete test set-up; the notice texts
// and the page's fields.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "base/clock.h"
#include "base/file.h"
#include "kivocloud/testserver/server.h"
#include "src/app/account/account.h"
#include "src/app/cards/notifications.h"
#include "src/app/cards/toasts.h"
#include "src/app/ctl/exec.h"
#include "src/app/notepanel/notepad.h"
#include "src/app/platform/folders.h"
#include "src/app/windows/test/windows_fixture.h"
#include "test/support/scratch.h"

namespace {

using namespace app;
using ctl::Words;
using kivocloud::Note;

struct Home {
    kivo_test::Temp_Dir dir;
    kivo_test::One_Window o;

    ctl::Answer run(Words words) {
        ctl::Ctl_Request r;
        r.caller = "test";
        r.words = std::move(words);
        Window* w = request_window(o.app, r.words);
        EXPECT_NE(w, nullptr);
        return ctl_do(o.app, *w, r);
    }
    std::string text(Words words) { return run(std::move(words)).text; }
    kivocloud::Account& account() { return cloud_state(o.app).account; }
    template <class Pred>
    bool pump(Pred pred, int ms = 20000) {
        int64_t end = base::monotonic_ns() + int64_t(ms) * base::ns_per_ms;
        for (;;) {
            account_poll(o.app);
            if (pred()) return true;
            if (base::monotonic_ns() > end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    bool note_is(Note n) {
        return pump([&] { return account().note == n && !account().busy; });
    }
};

// Reaching the loopback service from a test home.
struct Test_Setup {
    kivo_test::Env_Scope test{"KIVO_TEST", "1"};
    kivo_test::Env_Scope home{"KIVOTERM_HOME", nullptr};
    kivo_test::Env_Scope addr{"KIVOTERM_CLOUD_ADDR", nullptr};
    kivo_test::Env_Scope key{"KIVOTERM_CLOUD_KEY", nullptr};
    kivo_test::Env_Scope host{"HOSTNAME", ""}; // the device name is then "KivoTerm on Linux"
};

// Starts the loopback service and points the test set-up at it.
bool reach_service(kivocloud::testserver::Server& s) {
    if (!kivocloud::testserver::server_start(&s)) return false;
    setenv("KIVOTERM_CLOUD_ADDR", kivocloud::testserver::server_address(&s).c_str(), 1);
    setenv("KIVOTERM_CLOUD_KEY", s.public_key_b64.c_str(), 1);
    return true;
}

std::string mailed(kivocloud::testserver::Server& s, const std::string& email) {
    std::lock_guard<std::mutex> g(s.lock);
    auto it = s.mail.find(email);
    return it == s.mail.end() ? std::string() : it->second;
}

// Signs in with "email", "code" and, for a new account, "choose easy".
void sign_in(Home& h, kivocloud::testserver::Server& s, const std::string& email, bool fresh) {
    std::string asked = h.text({"account", "email", email});
    if (asked != "asked") { ASSERT_EQ(asked, "goes out when this computer's keys are read"); }
    ASSERT_TRUE(h.note_is(Note::Code_Sent));
    ctl::Answer busy_code = h.run({"account", "code", mailed(s, email)});
    ASSERT_EQ(busy_code.text, "asked");
    if (fresh) {
        ASSERT_TRUE(h.pump(
            [&] { return h.account().step == kivocloud::Step::Choose && !h.account().busy; }));
        ASSERT_EQ(h.text({"account", "choose", "easy"}), "asked");
        ASSERT_TRUE(h.note_is(Note::Made));
    } else {
        ASSERT_TRUE(h.note_is(Note::Signed_In_Open));
    }
}

TEST(AccountCtl, UsageAndStatusBeforeTheClientStarts) {
    Test_Setup env;
    Home h;
    setenv("KIVOTERM_HOME", h.dir.path.c_str(), 1);
    const std::string usage = "account status [--json] | email ADDRESS | code CODE | choose easy "
                              "| list [--json] | ack ID|all | signout";
    const struct {
        Words words;
        bool ok;
        std::string answer;
    } cases[] = {
        {{"account"},
         true,
         "running false\nsigned in false\nonline false\nstep Email\nnote None\nunread 0"},
        {{"account", "status", "--json"},
         true,
         "{\"running\":false,\"signed_in\":false,\"online\":false,\"step\":\"Email\","
         "\"busy\":false,\"note\":\"None\",\"unread\":0}"},
        // Any other words after status: its text form.
        {{"account", "status", "--xml", "x"},
         true,
         "running false\nsigned in false\nonline false\nstep Email\nnote None\nunread 0"},
        {{"account", "email"}, false, usage},
        {{"account", "email", "a@b.c", "d@e.f"}, false, usage},
        {{"account", "choose", "private"}, false, usage},
        {{"account", "ack"}, false, usage},
        {{"account", "nonsense"}, false, usage},
        {{"account", "code", "123456"}, false, "not signing in"},
        {{"account", "choose", "easy"}, false, "not signing in"},
        {{"account", "ack", "7"}, false, "not signed in"},
        {{"account", "signout", "now"}, false, "not signed in"},
        {{"account", "list"}, true, ""},
        {{"account", "list", "--json"}, true, "[]"},
        // The test set-up lacks the service's address and key: nothing starts.
        {{"account", "email", "a@b.c"}, false, "no service to sign in to"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.words.size() > 1 ? c.words[1] : c.words[0]);
        ctl::Answer a = h.run(c.words);
        EXPECT_EQ(a.ok, c.ok);
        EXPECT_EQ(a.text, c.answer);
    }
    EXPECT_FALSE(cloud_state(h.o.app).started);
    setenv("KIVOTERM_CLOUD_ADDR", "127.0.0.1:1", 1);
    EXPECT_EQ(h.text({"account", "email", "a@b.c"}), "no service to sign in to");
}

TEST(AccountCtl, TwoHomesSignInListAckAndLeave) {
    Test_Setup env;
    kivocloud::testserver::Server server;
    ASSERT_TRUE(reach_service(server));
    Home a, b;
    setenv("KIVOTERM_HOME", a.dir.path.c_str(), 1);

    // Given before this computer's keys are read, the address waits; a second one replaces it.
    ctl::Answer first = a.run({"account", "email", "old@example.org"});
    if (first.text == "goes out when this computer's keys are read") {
        EXPECT_EQ(a.text({"account", "email", "eve@example.org"}),
                  "goes out when this computer's keys are read");
        ASSERT_TRUE(a.note_is(Note::Code_Sent));
        EXPECT_EQ(a.account().email, "eve@example.org");
    } else {
        EXPECT_EQ(first.text, "asked"); // the keys were read at once
        ASSERT_TRUE(a.note_is(Note::Code_Sent));
        ASSERT_EQ(a.text({"account", "email", "eve@example.org"}), "asked");
        ASSERT_TRUE(a.note_is(Note::Code_Sent));
    }
    EXPECT_TRUE(mailed(server, "old@example.org").empty());
    ASSERT_EQ(a.text({"account", "code", mailed(server, "eve@example.org")}), "asked");
    EXPECT_EQ(a.run({"account", "code", "1"}).text, "still waiting for the service: try again");
    ASSERT_TRUE(
        a.pump([&] { return a.account().step == kivocloud::Step::Choose && !a.account().busy; }));
    EXPECT_EQ(a.text({"account", "status", "--json"}),
              "{\"running\":true,\"signed_in\":false,\"online\":true,\"step\":\"Choose\","
              "\"busy\":false,\"note\":\"None\",\"unread\":0}");
    ASSERT_EQ(a.text({"account", "choose", "easy"}), "asked");
    ASSERT_TRUE(a.note_is(Note::Made));
    ASSERT_TRUE(a.pump([&] { return a.account().record_received; }));
    EXPECT_EQ(a.text({"account"}),
              "running true\nsigned in true\nonline true\nstep Email\nnote Made\nunread 0");

    setenv("KIVOTERM_HOME", b.dir.path.c_str(), 1);
    sign_in(b, server, "eve@example.org", false);
    ASSERT_TRUE(a.pump([&] { return a.account().devices.size() == 2; }));
    ASSERT_TRUE(a.pump([&] { return a.account().inbox.items.size() == 1; }));

    // One notification from b's arrival and one from the service with no data.
    kivocloud::testserver::server_notify(&server, "eve@example.org", "conv_added", "");
    ASSERT_TRUE(a.pump([&] { return a.account().inbox.items.size() == 2; }));
    const kivocloud::Inbox_Item& added = a.account().inbox.items[0];
    const kivocloud::Inbox_Item& conv = a.account().inbox.items[1];
    std::string id0 = std::to_string(added.id), id1 = std::to_string(conv.id);
    EXPECT_EQ(a.text({"account", "list"}),
              id0 + "\tdevice_added\t" + added.data + "\n" + id1 + "\tconv_added\t\n");
    EXPECT_EQ(a.text({"account", "list", "--json"}),
              "[{\"id\":" + id0 + ",\"kind\":\"device_added\",\"created\":" +
                  std::to_string(added.created) + ",\"data\":" + added.data + "},{\"id\":" + id1 +
                  ",\"kind\":\"conv_added\",\"created\":" + std::to_string(conv.created) +
                  ",\"data\":null}]");
    EXPECT_NE(added.data.find("\"device_name\":\"KivoTerm on Linux\""), std::string::npos);
    // The status line counts them and its list shows them; one dismissed there is acknowledged.
    ASSERT_TRUE(a.pump([&] { return app::notif_items(a.o.app).size() == 2; }));
    EXPECT_EQ(app::notif_items(a.o.app)[1].kind, "conv_added");
    app::notif_drop(a.o.app, 1);
    ASSERT_TRUE(a.pump([&] { return a.account().inbox.items.size() == 1; }));
    EXPECT_EQ(app::notif_items(a.o.app).size(), 1u);
    ASSERT_TRUE(kivocloud::testserver::server_wait(&server, 10000, [&] {
        for (const auto& acc : server.accounts)
            if (acc.first == "eve@example.org") return acc.second.notifications.size() == 1;
        return false;
    }));
    // A data text with a quote and a backslash in its strings is listed as it came.
    const std::string data = R"({"note":"say \"hi\" \\ now"})";
    kivocloud::testserver::server_notify(&server, "eve@example.org", "conv_added", data);
    ASSERT_TRUE(a.pump([&] { return a.account().inbox.items.size() == 2; }));
    EXPECT_NE(a.text({"account", "list"}).find("\tconv_added\t" + data + "\n"), std::string::npos)
        << a.text({"account", "list"});
    EXPECT_EQ(a.text({"account", "status"}).substr(0, 13), "running true\n");
    ctl::Answer padded = a.run({"account", "ack", "00" + id0});
    EXPECT_FALSE(padded.ok);
    EXPECT_EQ(padded.text, "no notification 00" + id0);
    EXPECT_EQ(a.text({"account", "ack", id0}), "ok");
    EXPECT_EQ(a.account().inbox.items.size(), 1u);
    EXPECT_EQ(a.text({"account", "ack", "all"}), "ok");
    EXPECT_EQ(a.text({"account", "list", "--json"}), "[]");

    // b signs out; a's list loses it.
    EXPECT_EQ(b.text({"account", "signout"}), "signed out");
    EXPECT_EQ(b.account().note, Note::Signed_Out);
    ASSERT_TRUE(b.pump([&] { return !b.account().keys.unbind_pending; }));
    ASSERT_TRUE(a.pump([&] {
        if (a.account().devices.size() != 1) kivocloud::account_ask_me(&a.account());
        return a.account().devices.size() == 1;
    }));

    // b joins again; a removes it; the service's "unauthorized" makes b forget the account.
    sign_in(b, server, "eve@example.org", false);
    ASSERT_TRUE(a.pump([&] { return a.account().devices.size() == 2; }));
    size_t other = a.account().devices[0].this_device ? 1 : 0;
    account_act(a.o.app, 13, int64_t(a.account().devices.size())); // past the list: nothing
    account_act(a.o.app, 13, int64_t(other));
    ASSERT_TRUE(a.pump([&] { return a.account().devices.size() == 1; }));
    kivocloud::account_ask_me(&b.account());
    ASSERT_TRUE(b.note_is(Note::Device_Removed));
    EXPECT_EQ(b.text({"account"}),
              "running true\nsigned in false\nonline true\nstep Email\nnote Device_Removed\n"
              "unread 0");

    // The account started over elsewhere: a forgets it too.
    kivocloud::testserver::server_account_event(&server, "eve@example.org", "keys.reset", "null");
    ASSERT_TRUE(a.note_is(Note::Keys_Reset));
    EXPECT_NE(a.text({"account", "status", "--json"}).find("\"signed_in\":false"),
              std::string::npos);
    EXPECT_EQ(a.account().email, "eve@example.org");
    EXPECT_EQ(a.text({"account", "signout"}), "signed out"); // running: nothing more to forget
}

// Keys that cannot be written while signing in (a full disk, a damaged at-rest key): the account
// holds only until the program ends, and the status says so (signed in false, why, naming the
// file, and what mends it) instead of signed in true; once it is mended the writes are tried
// again and it is signed in.
TEST(AccountCtl, SignInWhileKeysCannotBeWritten) {
    struct Case {
        const char* name;
        void (*spoil)(const std::string& cloud);
        void (*mend)(const std::string& cloud);
        const char* why;    // in the trouble line's reason
        const char* remedy; // the trouble line's end
        int64_t key_bytes;  // of "secret.key" before it is mended; -1: none
    };
    const Case cases[] = {
        {"a full disk",
         [](const std::string&) {
             kivocloud::rest_key_writer([](const std::string&, std::string_view, std::string* why) {
                 *why = "No space left on device";
                 return false;
             });
         },
         [](const std::string&) { kivocloud::rest_key_writer(nullptr); },
         "/cloud/secret.key could not be had", "): free some space; KivoTerm tries again.", -1},
        {"a damaged key file",
         [](const std::string& cloud) {
             ASSERT_TRUE(make_folders(cloud));
             ASSERT_TRUE(
                 base::write_file_atomic(cloud + "/secret.key", std::string(31, 'x'), 0600));
         },
         [](const std::string& cloud) { ::unlink((cloud + "/secret.key").c_str()); },
         "/cloud/secret.key is damaged (not a key of 32 bytes)",
         "): remove the damaged key file; KivoTerm then makes a new one and tries again.", 31},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Test_Setup env;
        kivocloud::testserver::Server server;
        ASSERT_TRUE(reach_service(server));
        Home h;
        setenv("KIVOTERM_HOME", h.dir.path.c_str(), 1);
        const std::string cloud = h.dir.path + "/config/cloud";
        k.spoil(cloud);
        sign_in(h, server, "fay@example.org", true);
        auto status = [&] { return h.text({"account"}); };
        ASSERT_TRUE(h.pump([&] { return !keys_unsaved(cloud_state(h.o.app)).empty(); }));
        const std::string s = status();
        EXPECT_NE(s.find("signed in false"), std::string::npos) << s;
        EXPECT_NE(s.find("trouble This computer's keys could not be saved ("), std::string::npos)
            << s;
        EXPECT_NE(s.find(k.why), std::string::npos) << s;
        EXPECT_TRUE(s.ends_with(k.remedy)) << s;
        EXPECT_FALSE(base::read_file(cloud + "/account.key", 256));
        auto key = base::read_file(cloud + "/secret.key", 64); // a damaged one is never replaced
        EXPECT_EQ(key ? int64_t(key->size()) : -1, k.key_bytes);
        k.mend(cloud);
        ASSERT_TRUE(h.pump([&] { return keys_unsaved(cloud_state(h.o.app)).empty(); }, 30000));
        EXPECT_NE(status().find("signed in true"), std::string::npos) << status();
        ASSERT_TRUE(base::read_file(cloud + "/account.key", 256));
        EXPECT_EQ(base::read_file(cloud + "/secret.key", 64).value_or("").size(), 32u);
    }
}

// The notepad through the account: a note of the first computer reaches the second once it
// signs in, sealed at rest there too, and the panel's notepad lists it.
TEST(AccountCtl, NotesReachTheOtherComputer) {
    Test_Setup env;
    kivocloud::testserver::Server server;
    ASSERT_TRUE(reach_service(server));
    Home a, b;
    setenv("KIVOTERM_HOME", a.dir.path.c_str(), 1);
    const std::string a_notes = app_dir_parts(App_Dir_Kind::Data) + "/notes";
    ASSERT_TRUE(make_folders(a_notes));
    ASSERT_TRUE(notecloud::note_write(a_notes, a_notes + "/Plan.md", "# Plan\n- milk\n"));
    sign_in(a, server, "pad@example.org", true);
    ASSERT_TRUE(a.pump([&] { return cloud_state(a.o.app).notes.rounds_seen >= 1; }));
    EXPECT_EQ(cloud_state(a.o.app).notes.file.status, "");

    setenv("KIVOTERM_HOME", b.dir.path.c_str(), 1);
    const std::string b_notes = app_dir_parts(App_Dir_Kind::Data) + "/notes";
    sign_in(b, server, "pad@example.org", false);
    std::string text;
    ASSERT_TRUE(b.pump([&] {
        return notecloud::note_read(b_notes, b_notes + "/Plan.md", &text) &&
               text == "# Plan\n- milk\n";
    }));
    auto raw = base::read_file(b_notes + "/Plan.md", 1 << 16);
    ASSERT_TRUE(raw);
    EXPECT_EQ(raw->find("milk"), std::string::npos);
    Notepad pad;
    pad.folder = notes_folder();
    notes_list(pad);
    ASSERT_EQ(pad.list.size(), 1u);
    EXPECT_EQ(pad.list[0].title, "Plan");
}

// The notepad's sync follows the account online and off the plan "free": on that plan it stops
// looking at the notes; when the service goes away it stops too, and a program started again
// while the service is away does not start it, though the account's keys are here.
TEST(AccountCtl, NotepadSyncOnlyWhileOnline) {
    Test_Setup env;
    kivo_test::Env_Scope nc_test("KIVOTERM_NC_TEST", nullptr);
    kivocloud::testserver::Server server;
    ASSERT_TRUE(reach_service(server));
    Home h;
    setenv("KIVOTERM_HOME", h.dir.path.c_str(), 1);
    sign_in(h, server, "off@example.org", true);
    ASSERT_TRUE(h.pump([&] { return cloud_state(h.o.app).notes.rounds_seen >= 1; }));
    EXPECT_EQ(cloud_state(h.o.app).notes.file.mode, 1);
    for (const char* plan : {"free", "team", ""}) {
        SCOPED_TRACE(plan);
        cloud_state(h.o.app).plan = plan;
        account_poll(h.o.app);
        EXPECT_EQ(cloud_state(h.o.app).notes.file.mode, std::string(plan) == "free" ? 0 : 1);
    }

    kivocloud::testserver::server_stop(&server);
    ASSERT_TRUE(h.pump([&] { return !kivocloud::connected(&h.account()); }));
    account_poll(h.o.app);
    EXPECT_EQ(cloud_state(h.o.app).notes.file.mode, 0);
    EXPECT_TRUE(h.text({"account", "status"}).find("online false") != std::string::npos);

    account_end(h.o.app); // the program quits and starts again with its keys
    ASSERT_TRUE(h.pump([&] {
        const kivocloud::Account& a = h.account();
        return cloud_state(h.o.app).started && a.keys_read && kivocloud::has_account(&a);
    }));
    account_poll(h.o.app);
    EXPECT_FALSE(cloud_state(h.o.app).notes.started);
    EXPECT_TRUE(h.text({"notepad-cloud", "build"}).starts_with("the notepad sync has not"));
}

// The notepad's sync in a home that never signed in starts only in its test mode (KIVO_TEST and
// KIVOTERM_NC_TEST both set, notepad_cloud on): it then looks at the notes folder and counts an
// edit, with no round while no client is online.
TEST(AccountCtl, NotepadSyncTestModeWithoutAnAccount) {
    struct Case {
        const char *test, *nc_test;
        bool on, started;
    } cases[] = {
        {"1", "1", true, true},      {"1", "", true, false},   {"1", nullptr, true, false},
        {nullptr, "1", true, false}, {"1", "1", false, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(k.test ? k.test : "-") + " " + (k.nc_test ? k.nc_test : "-") +
                     (k.on ? " on" : " off"));
        Test_Setup env;
        Home h;
        setenv("KIVOTERM_HOME", h.dir.path.c_str(), 1);
        kivo_test::Env_Scope test("KIVO_TEST", k.test);
        kivo_test::Env_Scope nc_test("KIVOTERM_NC_TEST", k.nc_test);
        h.o.app.settings.vars.notepad_cloud = k.on;
        const std::string notes = app_dir_parts(App_Dir_Kind::Data) + "/notes";
        ASSERT_TRUE(make_folders(notes));
        ASSERT_TRUE(notecloud::note_write(notes, notes + "/Plan.md", "# Plan\n- milk\n"));
        notecloud::Note_Cloud& nc = cloud_state(h.o.app).notes;
        account_poll(h.o.app);
        EXPECT_EQ(nc.started, k.started);
        if (!k.started) {
            EXPECT_TRUE(h.text({"notepad-cloud", "build"}).starts_with("the notepad sync has not"));
            continue;
        }
        ASSERT_TRUE(h.pump([&] { return nc.file.local_version >= 1; }));
        EXPECT_NE(h.text({"notepad-cloud", "build"}).find("- milk"), std::string::npos);
        EXPECT_FALSE(nc.in_round);
    }
}

TEST(AccountCtl, NoticeTextsAndFields) {
    const struct {
        const char* kind;
        const char* data;
        const char* title;
        const char* body;
    } cases[] = {
        {"device_added", R"({"device_name":"box"})", "A new computer signed in to your account",
         "box"},
        {"key_granted", R"({"device_name":"box"})", "A computer was approved for your account",
         "box"},
        {"recovery_code", "{}", "Your account's recovery changed", ""},
        {"contact_request", R"({"name":"","kivo_name":"zed"})", "Someone wants to be your contact",
         "zed"},
        {"contact_accepted", R"({"name":"Zed"})", "Your contact request was accepted", "Zed"},
        {"conv_added", "not json", "You were added to a conversation", ""},
        {"something_else", "{}", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        std::string title, body;
        account_notice_text(c.kind, c.data, &title, &body);
        EXPECT_EQ(title, c.title);
        EXPECT_EQ(body, c.body);
    }

    kivo_test::One_Window o;
    std::string& code = cloud_state(o.app).fields[size_t(Account_Field::Code)];
    account_field_type(cloud_state(o.app), Account_Field::Code, 'a');
    account_field_type(cloud_state(o.app), Account_Field::Code, 0x20AC); // three bytes
    account_field_type(cloud_state(o.app), Account_Field::Code,
                       '\n'); // control characters are not kept
    account_field_type(cloud_state(o.app), Account_Field::None, 'x');
    EXPECT_EQ(code, "a\xE2\x82\xAC");
    account_field_backspace(cloud_state(o.app), Account_Field::Code);
    EXPECT_EQ(code, "a");
    code.assign(256, 'x');
    account_field_type(cloud_state(o.app), Account_Field::Code, 'y');
    EXPECT_EQ(code.size(), 256u);
    code.assign("\x80\x80");
    account_field_backspace(cloud_state(o.app),
                            Account_Field::Code); // a stray continuation byte: one byte
    EXPECT_EQ(code, "\x80");
}

// New-message notices: who a message is from, mutes, and what the toast says.
TEST(AccountCtl, NewMessageNotices) {
    kivocloud::People people;
    kivocloud::Person bob, quiet, done;
    bob.account_id = "b";
    bob.name = "Bob";
    bob.nickname = "Bobby";
    quiet.account_id = "q";
    quiet.muted_until = 2000; // muted for an hour
    done.account_id = "d";
    done.muted_until = 500; // a mute that has ended
    people.persons = {bob, quiet, done};
    kivocloud::Conversation direct, group;
    direct.peer = "b";
    direct.peer_name = "bob";
    group.peer_name = "";
    group.members = {{"x", "xena", "Xena X"}, {"y", "", "Yusuf"}, {"b", "bobcat", "Bob"}};
    kivocloud::Message_File file{"att-1", "../films/holiday?.mp4", 10, {}};
    struct Case {
        const char* what;
        const kivocloud::Conversation* conv;
        const char* from;
        bool mine, opened;
        std::vector<kivocloud::Message_File> files;
        bool shown;
        const char* body;
        const char* toast_title;
        const char* toast_body;
    } cases[] = {
        {"a contact's message",
         &direct,
         "b",
         false,
         true,
         {},
         true,
         "From Bobby",
         "Bobby",
         "hello"},
        {"with files",
         &direct,
         "b",
         false,
         true,
         {file, file},
         true,
         "From Bobby",
         "Bobby",
         "sent you holiday_.mp4"},
        {"in a group, a contact",
         &group,
         "b",
         false,
         true,
         {},
         true,
         "From Bobby",
         "Bobby",
         "hello"},
        {"in a group, by handle", &group, "x", false, true, {}, true, "From xena", "xena", "hello"},
        {"in a group, by name", &group, "y", false, true, {}, true, "From Yusuf", "Yusuf", "hello"},
        {"in a group, nameless",
         &group,
         "d",
         false,
         true,
         {},
         true,
         "From A contact",
         "A contact",
         "hello"},
        {"one's own", &direct, "me", true, true, {}, false, "", "", ""},
        {"not opened", &direct, "b", false, false, {}, false, "", "", ""},
        {"muted for an hour", &group, "q", false, true, {}, false, "", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        kivocloud::Message m;
        m.from = c.from;
        m.mine = c.mine;
        m.opened = c.opened;
        m.text = "hello";
        m.files = c.files;
        std::string title, body, toast_title, toast_body;
        EXPECT_EQ(
            conv_notice_text(people, *c.conv, m, 1000, &title, &body, &toast_title, &toast_body),
            c.shown);
        if (!c.shown) continue;
        EXPECT_EQ(title, "New message");
        EXPECT_EQ(body, c.body);
        EXPECT_EQ(toast_title, c.toast_title);
        EXPECT_EQ(toast_body, c.toast_body);
    }
}

// A new message's toast is pushed only while a window of this program has the input focus, and
// not while that window is the chat panel, which shows the message itself.
TEST(ConvNotice, ToastByFocus) {
    static Window chat_win, prefs_win;
    chat_win.panel = Panel_Kind::Chat;
    prefs_win.panel = Panel_Kind::Prefs;
    struct Case {
        const char* what;
        bool terminal, chat, prefs;
        size_t toasts;
    } cases[] = {
        {"the terminal window focused", true, false, false, 1},
        {"no window of the program focused", false, false, false, 0},
        {"the chat panel focused", false, true, false, 0},
        {"Preferences focused", false, false, true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        App app;
        Window term;
        term.has_focus = c.terminal;
        app.wins.focused = &term;
        chat_win.has_focus = c.chat;
        prefs_win.has_focus = c.prefs;
        app.hooks.panel_window = [](App&, Panel_Kind k) -> Window* {
            return k == Panel_Kind::Chat    ? &chat_win
                   : k == Panel_Kind::Prefs ? &prefs_win
                                            : nullptr;
        };
        kivocloud::Conversation conv;
        conv.conv_id = "c1";
        conv.peer = "b";
        conv.peer_name = "bob";
        kivocloud::Message m;
        m.from = "b";
        m.opened = true;
        m.text = "hello";
        conv_message_notice(nullptr, &conv, m, &app);
        EXPECT_EQ(toasts(app).toasts.size(), c.toasts);
    }
}

} // namespace
