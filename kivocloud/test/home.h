// What the cloud tests share: a home (a cloud folder with its client and account) against the
// loopback service with the clock moved by hand, signing in, and counting what the service was
// sent. Test code only. Used by kivocloud/test/account_test.cpp, conv_test.cpp and the others.
#pragma once

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <string>
#include <thread>

#include "base/clock.h"
#include "base/file.h"
#include "kivocloud/account.h"
#include "kivocloud/accountfile.h"
#include "kivocloud/testserver/server.h"
#include "test/support/scratch.h"

namespace kivocloud::test_home {

using testserver::Server;

inline bool exists(const std::string& p) {
    struct stat st;
    return ::stat(p.c_str(), &st) == 0;
}

// Every file of the folder, whole.
inline std::string all_bytes(const std::string& folder) {
    std::string out;
    if (DIR* d = opendir(folder.c_str())) {
        while (dirent* e = readdir(d)) {
            if (e->d_name[0] == '.') continue;
            if (auto b = base::read_file(folder + "/" + e->d_name, 1 << 20)) out += *b;
        }
        closedir(d);
    }
    return out;
}

struct Home {
    testserver::Fake_Clock* clock;
    kivo_test::Temp_Dir dir;
    Key_Store store;
    Client client;
    Account account;
    bool started = false;

    Home(Server& server, testserver::Fake_Clock* c, std::string name) : clock(c) {
        store = key_store_make(dir.path + "/cloud");
        client.address = testserver::server_address(&server);
        client.server_key = server.public_key_b64;
        client.build = "kivoterm-test-Linux";
        client.hooks.now_ns = testserver::fake_now;
        client.hooks.now_data = clock;
        client.key_loader = keys_load;
        client.key_loader_data = &account;
        account.client = &client;
        account.files = &store;
        account.device_name = std::move(name);
        account.now_ns = testserver::fake_now;
        account.now_data = clock;
    }
    ~Home() {
        if (started) client_stop(&client, nullptr);
        account_free(&account);
    }
    void start() {
        ASSERT_TRUE(client_start(&client));
        started = true;
        ASSERT_TRUE(pump([&] { return account.keys_read; }));
    }
    void account_tick_once() { account_tick(&account); }
    // Ticks until pred holds. The bound only keeps a lost event from hanging the test: making
    // an account's keys took over 20 s in the sanitizer build on two busy cores.
    template <class Pred>
    bool pump(Pred pred, int ms = 120000) {
        int64_t end = base::monotonic_ns() + int64_t(ms) * base::ns_per_ms;
        for (;;) {
            account_tick(&account);
            if (pred()) return true;
            if (base::monotonic_ns() > end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    bool note_is(Note n) {
        return pump([&] { return account.note == n && !account.busy; });
    }
    std::string file(std::string_view name) { return store.folder + "/" + std::string(name); }
    std::string fingerprint() { return this_fingerprint(&account); }
};

inline std::string mailed(Server& s, const std::string& email) {
    std::lock_guard<std::mutex> g(s.lock);
    auto it = s.mail.find(email);
    return it == s.mail.end() ? std::string() : it->second;
}

// From the address to the mailed code typed in: Choose for a new account.
inline void sign_in_to_code(Home& h, Server& s, const std::string& typed,
                            const std::string& email) {
    account_ask_code(&h.account, typed);
    ASSERT_TRUE(h.note_is(Note::Code_Sent));
    EXPECT_EQ(h.account.step, Step::Code);
    EXPECT_EQ(h.account.email, email);
    std::string code = mailed(s, email);
    ASSERT_EQ(code.size(), 6u);
    account_check_code(&h.account, " " + code + " ");
}

struct Service {
    testserver::Fake_Clock clock;
    Server server;
    Service() { EXPECT_TRUE(testserver::server_start(&server, 0, &clock)); }
    void advance(int64_t seconds) { testserver::fake_advance(&clock, seconds * base::ns_per_s); }
};

inline size_t requests_from(Server& s, const std::string& op) {
    std::lock_guard<std::mutex> g(s.lock);
    size_t n = 0;
    for (auto& r : s.requests) n += r.op == op;
    return n;
}

// The text of the last request of an operation, empty when none.
inline std::string last_op_text(Service& svc, const std::string& op) {
    std::lock_guard<std::mutex> g(svc.server.lock);
    for (size_t i = svc.server.requests.size(); i-- > 0;)
        if (svc.server.requests[i].op == op) return svc.server.requests[i].text;
    return {};
}

// Both homes signed in to one account with easy recovery, so both hold its key.
inline void shared_account(Service& svc, Home& a, Home& b, const std::string& email) {
    a.start();
    b.start();
    sign_in_to_code(a, svc.server, email, email);
    ASSERT_TRUE(a.pump([&] { return a.account.step == Step::Choose && !a.account.busy; }));
    a.account.choice = 1;
    account_keys_check(&a.account);
    ASSERT_TRUE(a.note_is(Note::Made));
    sign_in_to_code(b, svc.server, email, email);
    ASSERT_TRUE(b.note_is(Note::Signed_In_Open));
}

// A new account of its own for the home, with easy recovery, so it holds the account key.
inline void sign_up(Service& svc, Home& h, const std::string& email) {
    h.start();
    sign_in_to_code(h, svc.server, email, email);
    ASSERT_TRUE(h.pump([&] { return h.account.step == Step::Choose && !h.account.busy; }));
    h.account.choice = 1;
    account_keys_check(&h.account);
    ASSERT_TRUE(h.note_is(Note::Made));
}

// An account file of a home (the notepad's), its applied text kept, rounds run to their end.
struct Notes {
    Home& home;
    Account_File file;
    std::string applied;
    bool refuse = false;
    explicit Notes(Home& h, Merge merge = nullptr) : home(h) {
        file.account = &h.account;
        file.kind_of = "kivoterm/notepad";
        file.name = "KivoTerm notepad";
        file.spool_folder = h.dir.path + "/spool";
        file.data = this;
        file.apply = [](Account_File*, std::string_view merged, void* n) {
            auto* self = static_cast<Notes*>(n);
            if (self->refuse) return false;
            self->applied.assign(merged);
            return true;
        };
        // Without a merge of the caller's: the remote text, then the local one unless the
        // remote holds it.
        file.merge =
            merge ? merge : [](std::string_view local, std::string_view remote, std::string_view) {
                std::string out(remote);
                if (!local.empty() && remote.find(local) == std::string_view::npos) out += local;
                return out;
            };
    }
    ~Notes() {
        // Requests still carrying this state end with the client, before the state goes.
        if (home.started) client_stop(&home.client, nullptr);
        home.started = false;
        while (file.worker) file_tick(&file);
        if (file.run) file_run_free(file.run);
    }
    // One round over content, to its end.
    bool round(Home& h, std::string_view content) {
        if (!file_round_begin(&file, content)) return false;
        return h.pump([&] {
            file_tick(&file);
            return !file.run;
        });
    }
};

} // namespace kivocloud::test_home
