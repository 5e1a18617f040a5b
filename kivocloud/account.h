// The terminal's one cloud account: the sign-in conversation by e-mail and a mailed code, the
// new account's key made in the background with its recovery code, the key files of this
// computer (device key, account key or the locked account secret), unlocking with the recovery
// code, signing out, the "me" record with the device list, the notifications inbox, the
// service's events and the per-frame account tick. Main thread only, except keys_load (the
// client thread, before its first connection) and the two background jobs.
// Entry points: account_ask_code, account_check_code, account_keys_check, account_create,
// account_groups_check, account_unlock, account_sign_out, account_ask_me, device_remove_other,
// account_tick, account_event, keys_load, key_fingerprint, inbox_ack, inbox_ack_all.
// Covered by kivocloud/test/account_test.cpp (against the loopback service).
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "kivocloud/client.h"
#include "kivocloud/rest.h"

namespace spawn {
struct Thread;
}

namespace kivocloud {

// Where the sign-in form stands.
enum class Step : uint8_t { Email = 0, Code = 1, Choose = 2, Sheet = 3, Enter_Recovery = 4 };

// The last outcome the account page shows and `ctl account` reports.
enum class Note : uint8_t {
    None = 0,
    Type_Email,
    Not_Configured,
    Code_Sent,
    Offline,
    Update_Required,
    Crypto_Failed,
    Rate_Limited,
    Invalid_Code,
    Limit_Reached,
    Conflict,
    Bad_Request,
    Failed,
    Keys_Failed,
    Keys_Not_Ready,
    Not_Made,
    Key_Missing,
    Code_Ran_Out,
    Easy_Unavailable,
    Made,
    Signed_In,
    Signed_In_Open,
    Unlocking,
    Recovery_Format,
    Recovery_Wrong,
    Unlocked,
    Groups_Wrong,
    Signed_Out,
    Keys_Reset,
    Device_Removed,
};

std::string_view step_name(Step s);
std::string_view note_name(Note n);
// The sentence shown for a note ("%s" of Failed filled with the note text); empty for notes that
// show nothing.
std::string note_sentence(Note n, std::string_view note_text);
// The note of a service error code.
Note note_of(std::string_view code);

// One computer of the account, as "me" reports it.
struct Device {
    std::string name;
    std::string fingerprint;
    int64_t last_seen = -1; // seconds since 1970
    bool this_device = false;
};

// The preparation of a possible new account: its key pair, recovery code and wrapped secret,
// made on a thread of its own while the user reads the mail. The thread writes only this record
// and sets finished last; the main thread reads it after joining.
struct Account_Prep {
    std::string email;
    uint8_t secret[32] = {};
    uint8_t pub[32] = {};
    std::string code;    // shown form, 29 characters
    std::string wrapped; // 72 bytes once made
    bool ok = false;
    std::atomic<uint8_t> finished{0};
    spawn::Thread* thread = nullptr;
};

// Unlocking a locked account key with a typed recovery code, on a thread of its own.
struct Unlock_Job {
    std::string code; // normalised
    std::string email;
    std::string account_id;
    std::string wrapped;
    uint8_t expected_pub[32] = {};
    uint8_t result[32] = {};
    bool ok = false;
    std::atomic<uint8_t> done{0};
    uint64_t generation = 0;
    spawn::Thread* thread = nullptr;
};

struct Inbox_Item {
    int64_t id = 0;
    std::string kind;
    std::string data; // JSON text, empty when the item had none
    int64_t created = 0;
};

struct Inbox;
// Called for every item taken; show is true for one that arrived live.
using Notice_Hook = void (*)(Inbox* inbox, const Inbox_Item& item, bool show, void* data);

struct Inbox {
    std::vector<Inbox_Item> items;
    int64_t since = 0;
    bool fetching = false;
    uint64_t generation = 0; // counted up when emptied; catch-up answers of older ones are dropped
    Notice_Hook notice = nullptr;
    void* notice_data = nullptr;
};

struct Account;
using Account_Hook = void (*)(Account* a, void* data);
// What the host sees of the service's events after the account's own handling (conversations,
// people, watching are the host's).
using Event_Hook = void (*)(Account* a, std::string_view name, std::string_view data, void* d);

struct Account {
    Client* client = nullptr;         // absent when no client was started
    const Key_Store* files = nullptr; // the cloud folder's file hooks
    Account_Keys keys;
    bool keys_read = false;
    std::string device_name;

    Step step = Step::Email;
    bool busy = false;
    Note note = Note::None;
    std::string note_text;
    std::string email;
    std::string code; // wiped when replaced
    bool easy_available = false;
    uint8_t choice = 0; // 0 none, 1 Easy, 2 Private
    bool auto_create = false;
    std::string recovery_code; // shown on the sheet; wiped when cleared
    int64_t group_a = 0, group_b = 0;

    std::string recovery_mode;
    std::string kivo_name; // the account's handle, as the "me" record gives it
    bool has_recovery_code = false;
    bool record_received = false;
    std::vector<Device> devices;
    int64_t me_asked_at = 0;

    bool changed = false;
    Account_Hook changed_hook = nullptr;
    Account_Hook on_forget = nullptr;
    Event_Hook event_hook = nullptr;
    void* hook_data = nullptr;

    Account_Prep* prep = nullptr;
    bool check_pending = false;
    Unlock_Job* unlock = nullptr;
    uint64_t generation = 0;
    bool was_connected = false;

    Inbox inbox;
    std::string queued_address; // given before the keys were read

    // The real-time clock in nanoseconds; tests give the fake clock of the service.
    int64_t (*now_ns)(void* data) = nullptr;
    void* now_data = nullptr;
};

// Wipes and frees everything the account holds, waiting for its background jobs.
void account_free(Account* a);
// The account key is held or a locked secret is.
bool has_account(const Account* a);
// The client, keys read and an account held.
bool signed_in(const Account* a);
bool connected(const Account* a);

// Common operations.
void say(Account* a, Note n, std::string_view text = {});
void set_text(std::string* field, std::string_view text, bool wipe_old);
using Answer = void (*)(Account* a, Request* r);
// Queues a request whose answer reaches `answer` only while the account's generation is the one
// of the call.
void acall(Account* a, std::string_view op, std::string_view args, Answer answer, bool fail_fast,
           bool with_op_id);

// Sign-in.
void account_ask_code(Account* a, std::string_view typed);
void prepare(Account* a, std::string_view email);
void prep_free(Account* a);
void account_check_code(Account* a, std::string_view typed);
void account_keys_check(Account* a);
void account_create(Account* a);
void account_signed_in(Account* a);
void device_key_state(Account* a, bool has_key);
// The body of the preparation thread.
void recovery_code_new(Account_Prep* p);

// The form's own steps: start over (back to the e-mail, nothing cancelled), back from the sheet
// to the choice, and the two typed groups checked against the shown code (both right: the
// account is made; else Groups_Wrong).
void account_start_over(Account* a);
void account_sheet_back(Account* a);
void account_groups_check(Account* a, std::string_view typed_a, std::string_view typed_b);

// Keys and their files.
// Runs on the client thread (Key_Loader of the client; data is the account): loads or makes the
// device key, the account key or locked secret and "account.tsv"; gives whether an account is
// held.
bool keys_load(void* account, uint8_t device_key[32], bool* have_key);
void keys_set_locked(Account* a, const Json* result);
void keys_forget_account(Account* a);
// The service no longer knows this computer ("unauthorized") or started the account over
// ("keys.reset"): forgets the account, owes the service no unbinding, keeps the e-mail for the
// form and says n.
void forget_from_service(Account* a, Note n);
// BLAKE2s-256 of the key, its first 8 bytes as "XXXX XXXX XXXX XXXX".
std::string key_fingerprint(const uint8_t pub[32]);
// This computer's fingerprint, empty without a device key.
std::string this_fingerprint(const Account* a);

// The account record and devices.
void account_ask_me(Account* a);
void device_remove(Account* a);
void device_remove_other(Account* a, std::string_view fingerprint);

// Unlock and sign-out.
void account_unlock(Account* a, std::string_view typed);
void unlock_free(Unlock_Job* j);
void account_sign_out(Account* a);

// The inbox.
inline constexpr size_t ack_batch = 1000; // ids in one "notify.ack"
void inbox_take(Inbox* in, const Json& item, bool live);
void inbox_fetch(Account* a);
// Removes the item (false when none has the id) and acknowledges the id either way.
bool inbox_ack(Account* a, int64_t id);
// Acknowledges every item, at most ack_batch ids a request, and empties the inbox.
void inbox_ack_all(Account* a);
void inbox_clear(Inbox* in);

// The service's events, in arrival order (the client's poll).
void account_event(Account* a, std::string_view name, std::string_view data);
// Once per frame: answers and events, keys read, the finished jobs, the record's freshness, a
// queued address.
void account_tick(Account* a);

// What keeps the service away, said for the person (the service reached but its key not the
// expected one); empty when nothing known does.
std::string_view service_trouble(const Account* a);

} // namespace kivocloud
