// The terminal's side of the cloud account: starting the cloud client once (server address and
// key, the cloud folder and its file hooks, the device name), the background writer of the
// cloud folder's files, desktop notices for the account's notifications, the account page's
// text fields and numbered actions, the per-frame account tick, and the control command
// `account`. Entry points: account_begin, account_act, account_poll, account_field_type,
// account_field_backspace, account_notice_text, ctl_account, cloud_state.
// Covered by src/app/account/test/account_ctl_test.cpp (two homes against the loopback service).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "ctl/answer.h"
#include "kivocloud/account.h"
#include "kivocloud/conv.h"
#include "kivocloud/people.h"
#include "src/notecloud/notecloud.h"

namespace app {

struct App;

// The account page's text inputs.
enum class Account_Field : uint8_t { None = 0, Email, Code, Recovery, Group_A, Group_B };
inline constexpr int account_field_count = 6;

// The cloud folder's writes, one at a time, and those that failed (a full disk): kept, with
// why, to be tried again, and told on the account's status meanwhile. Shared with the writer
// threads, which may outlive the App.
struct Cloud_Writes {
    std::mutex order;                       // one write at a time
    std::mutex lock;                        // what follows
    std::map<std::string, uint64_t> latest; // by path: the newest write asked for
    struct Failed {
        std::string bytes; // wiped when let go
        bool secret = false;
        std::string why;
        uint64_t serial = 0; // the write that failed
    };
    std::map<std::string, Failed> failed; // by path
    int running = 0;                      // writer threads not yet ended
    std::condition_variable ended;        // told when running went down
    ~Cloud_Writes();
};

struct Cloud_State {
    // The account's conversations and people, fed by its events and reset when it is forgotten;
    // the frame redraws when either changed (and clears their flags).
    kivocloud::Convs convs;
    kivocloud::People people;
    bool started = false;
    bool start_looked = false; // the start-up look for the cloud folder was made
    bool trouble_told = false; // the service's trouble was given as a notice
    // The account's notifications put in the status line's list (their ids), so that one the
    // list lets go of is acknowledged.
    std::vector<int64_t> listed;
    kivocloud::Account account;
    kivocloud::Client client;
    kivocloud::Key_Store files;
    std::shared_ptr<Cloud_Writes> writes = std::make_shared<Cloud_Writes>();
    int64_t writes_retried_ns = 0;
    std::string told; // the last trouble written to the session log
    std::string fields[account_field_count];
    Account_Field focus = Account_Field::None;
    bool copied = false;  // the recovery code was put on the clipboard
    uint64_t version = 0; // counted up whenever what the account page shows may have changed
    App* app = nullptr;
    // The notepad kept in step through the account while `notepad_cloud` is on.
    notecloud::Note_Cloud notes;
    // The account's plan name; on the plan "free" the notepad is not kept in step. The service's
    // "me" answer names no plan, so it stays empty.
    std::string plan;
    // The service's "watch." events go to the watching of terminals (set when it starts).
    void (*watch_event)(App&, std::string_view name, std::string_view data) = nullptr;
    // The account was forgotten (signed out, reset, this computer removed): the people and chat
    // panels let go of its people (set by them).
    void (*forgotten)(App&) = nullptr;
};

Cloud_State& cloud_state(App& app);
// The number of notifications the account holds while the cloud client runs; 0 otherwise.
int64_t account_unread(const App& app);

// Starts the cloud client once; true when it runs (now or already). In a test set-up (KIVO_TEST
// and KIVOTERM_HOME) KIVOTERM_CLOUD_ADDR and KIVOTERM_CLOUD_KEY replace the built-in service and
// both must be given.
bool account_begin(App& app);
// One action of the account page (1 to 15; index for the device and notification rows).
void account_act(App& app, int code, int64_t index = 0);
// Once per frame, before drawing: the client's answers and events, the account's jobs, the
// conversations' and people's ticks, the notepad's sync rounds, and a start when the cloud
// folder already exists.
void account_poll(App& app);
// Typing into and erasing from a field (at most 256 bytes; control characters ignored); the
// caller redraws its window.
void account_field_type(Cloud_State& c, Account_Field f, uint32_t cp);
void account_field_backspace(Cloud_State& c, Account_Field f);
// The title and body of a desktop notice for a notification; an empty title means none.
void account_notice_text(std::string_view kind, std::string_view data_json, std::string* title,
                         std::string* body);
// What a newly taken message makes: false when it makes no notice (the account's own, one that
// did not open, or one from a person muted at `now` seconds); else the notice's title and body
// (who wrote) and the toast's title and body.
bool conv_notice_text(const kivocloud::People& people, const kivocloud::Conversation& conv,
                      const kivocloud::Message& m, int64_t now, std::string* title,
                      std::string* body, std::string* toast_title, std::string* toast_body);
// The conversations' new-message hook: every window redrawn, a quiet notice (one a
// conversation in the notices list), and a toast keyed by the conversation while a window of
// the program other than the chat panel has the focus.
void conv_message_notice(kivocloud::Convs* c, kivocloud::Conversation* conv,
                         const kivocloud::Message& m, void* app);
// The control command `account`.
ctl::Answer ctl_account(App& app, const std::vector<std::string>& words);
// Stops the client, joins the account's threads (the notes' syncs, key files being written)
// and wipes what the account holds.
void cloud_free(Cloud_State* c);
// The program's end: cloud_free while everything the threads use is still there (the App's own
// end comes after the crypto library's).
void account_end(App& app);
// Why this computer's key files are not all on disk (the first failed write, naming its file);
// empty when they are.
std::string keys_unsaved(Cloud_State& c);

} // namespace app
