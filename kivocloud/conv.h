// The signed-in account's end-to-end encrypted conversations (direct, group and the account's
// own "self" conversation): the store and its records, the paged list, messages, the outbox and
// sending, keys per generation, groups and titles, and new conversations. The service only ever
// sees sealed keys, titles and payloads. Main thread only: requests go through the cloud client
// and their answers come back through its poll.
//
// How to use it (the views and the notes sync):
//   Convs convs; convs.account = &account;          // once the account exists
//   convs.on_message = ...; convs.on_sync = ...;    // optional hooks, run on the main thread
//   per frame:        convs_tick(&convs);           // a list when the client becomes ready, jobs
//   each event:       convs_event(&convs, name, data);  // from the account's event hook
//   on sign-out:      convs_reset(&convs);
//   read:             convs.convs (first-seen order), each Conversation's messages (opened ones
//                     have `text`), title, members; convs.outbox (sending or failed items);
//                     convs.error (the last error code) and convs.changed (redraw, then clear)
//   send:             conv_send(&convs, conv, text), conv_start_try(&convs, peer id, peer pub,
//                     text) for a contact without a conversation, conv_start_self(&convs, text),
//                     group_try(&convs, title, members, 0, first text); conv_out_retry,
//                     out_drop for failed items; files: conv_file_send, conv_file_fetch
//                     (conv_files.h)
// In the terminal the store is cloud_state(app).convs (src/app/account), already ticked, fed the
// events and reset on sign-out, with the new-message notice as on_message.
// Entry points: convs_refresh, convs_event, convs_tick, convs_reset, conv_send, conv_out_retry,
// out_drop, conv_start_try, conv_start_self, conv_msgs_fetch, conv_ask_key, conv_fetch_gen,
// conv_rekey_direct, group_try, conv_group_rekey, conv_member_add, conv_member_remove,
// conv_leave, conv_set_title; the sealing building blocks are in conv_crypto.cpp, groups in
// conv_group.cpp, files in conv_files.cpp.
// Covered by kivocloud/test/conv_test.cpp (against the loopback service) and
// kivocloud/test/conv_crypto_test.cpp.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "kivocloud/account.h"

namespace spawn {
struct Thread;
}

namespace kivocloud {

inline constexpr size_t max_text_bytes = 32768;
inline constexpr size_t max_title_bytes = 512;
inline constexpr size_t outbox_soft_limit = 128;
inline constexpr size_t key_entry_len = 84;
// The prefix of a notes-sync payload in the self conversation.
inline constexpr std::string_view sync_prefix = "\x01kivo-sync\x01";

// What a text's payload carries besides it when its writer sends it again after the service
// lost it.
inline constexpr std::string_view again_member = ",\"again\":true";

using Pub_Key = std::array<uint8_t, 32>;

struct Message_File {
    std::string att_id;
    std::string name; // as the sender gave it; conv_file_safe_name before showing or saving
    int64_t size = 0;
    uint8_t key_id[16] = {};
};

struct Message {
    int64_t seq = 0;
    std::string from;
    std::string text; // wiped before it is freed
    int64_t created = -1;
    bool opened = false;
    bool deleted = false;
    bool mine = false;
    uint32_t gen = 0;
    std::string payload; // the sealed payload, kept only while its key is missing
    std::vector<Message_File> files;
    // What the service gave under this number (a hash of its sender and sealed payload): the
    // same number given to another message later means the service lost what it held.
    uint64_t body = 0;
    // Its writer sent it again after the service lost it: it may stand after texts written
    // later.
    bool again = false;
};

struct Member {
    std::string account_id, kivo_name, name;
    bool admin = false;
    int64_t read_seq = -1; // how far this member has read, as listed; -1 when not given
};

struct Gen_Key {
    uint32_t gen = 0;
    uint8_t key[32] = {};
};

inline constexpr uint32_t no_gen = 0xffffffffu;

struct Lost_Text {
    uint64_t body = 0;
    std::string text; // wiped before freed
};

// A text on its way out, with the outbox item it belongs to (0: none).
struct Out_Text {
    int64_t item = 0;
    std::string text; // wiped before freed
};

struct Conversation {
    std::string conv_id; // 32 hexadecimal digits
    uint8_t id[16] = {};
    bool is_direct = false, is_self = false, is_request = false;
    std::string peer, peer_name;
    uint8_t peer_pub[32] = {};
    bool peer_pub_known = false;
    uint32_t gen = no_gen;
    uint8_t key[32] = {};
    bool has_key = false;
    bool key_asked = false;
    bool made_here = false;
    std::vector<Message> messages;
    int64_t last_seq = -1, read_seq = -1, max_seq = 0;
    // Every number up to fetched_seq has been taken (or a page showed there is none); `ahead`
    // holds numbers taken past it, from events. Pages are asked for after fetched_seq, so a
    // message that came by event cannot make the ones before it be skipped.
    int64_t fetched_seq = 0;
    // The highest number a post of ours has asked for. Posts go one at a time, so that one
    // sealed again under a later number is not overtaken: `posts` wait for the one out.
    int64_t asked_seq = 0;
    bool posting = false;
    std::vector<Out_Text> posts;
    std::vector<int64_t> ahead;
    bool msgs_asked = false;
    bool taking_page = false; // a page's messages are being taken
    // The service's history is being compared with ours from this number on (0: not); posts
    // wait for the answer.
    int64_t checking_from = 0;
    // The newest message taken (kept or handed on, as a sync message is) and its body, which a
    // page bringing another under its number is compared with.
    int64_t body_seq = 0;
    uint64_t body_hash = 0;
    // After a new connection the newest messages are asked for again, so a service that lost
    // them and gave their numbers to other messages meanwhile is found out even though its list
    // is as long as ours: a page from this number is still to come (0: none is).
    int64_t verify_seq = 0;
    // Our own texts taken at or after where the service's history was found to differ, by the
    // body we took them with: the pages fetched after it strike those the service still has,
    // and the rest are sent again once the fetch has come to the service's end.
    std::vector<Lost_Text> lost_own;
    // Texts waiting for the key; while any wait, those written after them wait behind them.
    std::vector<Out_Text> held;
    std::vector<Member> members;
    std::string title, title_ct;
    uint32_t title_gen = 0;
    std::string pending_title;
    bool admins_only = false;
    std::vector<Gen_Key> gen_keys;
    std::vector<uint32_t> gens_asked;
    bool needs_rekey = false;
    int64_t rekey_tries = 0;
    bool retitle = false;
    bool listed = false;
    int64_t list_pass = 0;
    bool gone = false;
    bool leaving = false; // this device asked to leave it
};

struct Outbox_Item {
    int64_t id = 0;
    std::string conv_id; // empty while the conversation is still to be made or found
    std::string text;    // wiped before freed
    bool failed = false;
    std::string error;
    // Who it goes to before its conversation is known: a contact's account and key, or only
    // the handle typed (`to`), which the people model turns into a contact.
    std::string peer, to;
    uint8_t peer_pub[32] = {};
    // Every post of the item carries this op id, so one repeated after a restart, or after an
    // answer lost with the connection, is stored once.
    uint8_t op_id[16] = {};
    // Kept in the outbox file but not yet handed to a post, a creation or the key's wait (read
    // back after a start, or waiting for its conversation).
    bool queued = false;
    // Sent again after the service lost it: its payload says so.
    bool again = false;
};

struct Transfer_Job;
struct Convs;
using Message_Hook = void (*)(Convs* c, Conversation* conv, const Message& m, void* data);
using Sync_Hook = void (*)(Convs* c, int64_t seq, std::string_view payload, void* data);
using Job_Hook = void (*)(Convs* c, Transfer_Job* job, void* data);
using Gone_Hook = void (*)(Convs* c, Conversation* conv, void* data);

struct Convs {
    std::vector<Outbox_Item> outbox;
    int64_t out_next_id = 0;
    Account* account = nullptr;
    std::vector<Conversation*> convs; // owned, first-seen order
    bool list_in_flight = false, list_again = false;
    int64_t list_pass = 0;
    bool list_done = false;              // a pass ended since the client last became ready
    std::map<std::string, Pub_Key> pubs; // pinned: the key each account was first seen with
    std::map<std::string, bool> lookups; // account.find under way (true) or failed (false)
    // Direct conversations asked for and not answered yet: how many, by peer.
    std::map<std::string, int, std::less<>> starting;
    int64_t epoch = 0;
    std::string error;
    bool changed = false;
    bool online = false;            // the client was ready at the last tick
    uint32_t listed_connection = 0; // the client's connection count at the last list
    Message_Hook on_message = nullptr;
    Sync_Hook on_sync = nullptr;
    Job_Hook on_job_end = nullptr;
    // A conversation the account was in is gone from its list, not by leaving it here (another
    // member took the account out of a group).
    Gone_Hook on_gone = nullptr;
    void* hook_data = nullptr;
    std::vector<Transfer_Job*> jobs;
    std::string spool_dir; // where file transfers keep their sealed spools
    int64_t job_serial = 0;
    // The outbox on disk, sealed at rest in `outbox_folder` (empty: kept in memory only); read
    // once the account is known, written at every change.
    std::string outbox_path, outbox_folder;
    bool outbox_loaded = false;
    std::string outbox_error; // the last failure to write it

    Convs() = default;
    Convs(const Convs&) = delete;
    Convs& operator=(const Convs&) = delete;
    ~Convs();
};

// The record every conversation request carries to its answer; freed after the answer.
struct Ask;
using Ask_Answer = void (*)(Convs* c, Ask* ask, Request* r);
struct Ask {
    Convs* store = nullptr;
    int64_t epoch = 0;
    std::string data;  // mostly the conv_id
    std::string extra; // handler context; wiped before freed
    std::string peer;
    uint8_t peer_pub[32] = {};
    bool has_peer_pub = false;
    uint8_t key[32] = {}; // a new conversation key travelling to the answer; wiped
    int64_t attempt = 0;
    int64_t resealed = 0; // a post's: how often its number was taken first
    int64_t item = 0;     // a post's or a creation's outbox item
    Transfer_Job* job = nullptr;
    Ask_Answer answer = nullptr;
};

struct Member_Key {
    std::string account_id;
    uint8_t pub[32] = {};
};

// Common pieces.
Ask* ask_new(Convs* c, std::string_view data, std::string_view extra);
void ask_free(Ask* a);
// Sends a request whose answer reaches `answer` only while the store's epoch is the ask's; the
// ask is freed afterwards either way. False (and the ask freed) without a client.
bool conv_call(Convs* c, std::string_view op, std::string_view args, Ask* ask, Ask_Answer answer,
               bool with_op_id);
// The same for a request built by hand (a transfer's, with its Upload or Download).
bool conv_submit(Convs* c, Request* r, Ask* ask, Ask_Answer answer);
void say_error(Convs* c, std::string_view code);
Conversation* conv_add(Convs* c, std::string_view conv_id);
Conversation* conv_find(Convs* c, std::string_view conv_id);
void conv_free(Conversation* conv);
void convs_reset(Convs* c);
bool has_key_pair(const Convs* c);
const std::string& own_id(const Convs* c);
// The "data" object of an error reply; false when it has none.
bool error_data(const Request* r, Json* out);
void pub_keep(Convs* c, const std::string& account_id, const uint8_t pub[32]);
// Marks the conversation gone: keys and held texts wiped; its texts still sending fail.
void conv_is_gone(Convs* c, Conversation* conv);

// Records a message number taken; `page_end` (a page's last number) counts every number up to
// it as seen.
void conv_seq_taken(Conversation* conv, int64_t seq);
void conv_page_taken(Conversation* conv, int64_t page_end);

// The list and events.
void convs_refresh(Convs* c);
void convs_event(Convs* c, std::string_view name, std::string_view data);
// Once per frame: a list when the client has just become ready, finished file jobs.
void convs_tick(Convs* c);

// Messages.
void conv_msgs_fetch(Convs* c, Conversation* conv);
void conv_take_message(Convs* c, Conversation* conv, const Json& m);
bool conv_sync_take_held(Convs* c, Conversation* conv);
// The service may have lost messages from `from` on (its list or its next number is below ours):
// its messages from there are asked for and compared with ours, and at the first that differs
// or is missing ours are dropped from there on, our own sent again.
void conv_history_check(Convs* c, Conversation* conv, int64_t from);
// Drops the messages from `seq` on (the service no longer has them): our own opened ones wait
// in lost_own to be sent again unless the pages after it bring them back; the error
// "history_lost" tells the views.
void conv_history_cut(Convs* c, Conversation* conv, int64_t seq);
// A page came back empty (the service has shown all it holds): what is left of lost_own goes
// back into the outbox.
void conv_lost_resend(Convs* c, Conversation* conv);
// The "text" of a payload; false when the plain text is no JSON object.
bool conv_plain_text(std::string_view plain, std::string* text);
// The hash kept as a message's body; never 0.
uint64_t message_body(std::string_view from, std::string_view payload_ct);
// Wipes a message's text and payload.
void message_wipe(Message& m);
// Opens a kept payload with the key of its generation; true when it opened.
bool conv_open_message(Convs* c, Conversation* conv, Message* m, const uint8_t key[32]);

// The outbox and sending (conv_outbox.cpp keeps it on disk and drives what waits).
// Queues and sends; the item's id, or 0 when nothing was queued (an empty text, a gone
// conversation, or a text too long: Convs.error says which).
int64_t conv_send(Convs* c, Conversation* conv, std::string_view text);
// An item's text goes out under the current key, or, without it or behind texts already held,
// is held and the key asked for.
void conv_post_in_turn(Convs* c, Conversation* conv, std::string_view text, int64_t item);
// Appends an item (a new op id; written to the outbox file) and gives it; null when the text
// cannot be queued.
Outbox_Item* out_add(Convs* c, Conversation* conv, std::string_view text);
// An item for a contact without a conversation yet (peer), or for a handle still to be looked
// up (to); it waits, queued, until convs_tick or out_resolve hands it on. With a conv_id it is
// that conversation's, handed on by the caller.
Outbox_Item* out_add_for(Convs* c, std::string_view peer, const uint8_t peer_pub[32],
                         std::string_view to, std::string_view text, std::string_view conv_id = {});
// The handle of a queued item turned into a contact: the item goes on to that contact.
void out_resolve(Convs* c, int64_t id, std::string_view peer, const uint8_t peer_pub[32]);
Outbox_Item* out_find(Convs* c, int64_t id);
// Texts for the peer wait in the outbox for their conversation (one asked for, or items before
// `before` still to go): a text for the peer goes behind them.
bool out_waits_for(const Convs* c, std::string_view peer, int64_t before = INT64_MAX);
// Seals the text under the next message number and posts it asking for that number (sealed
// again under the service's next one when another message took it first), after the post out.
void conv_plain(Convs* c, Conversation* conv, std::string_view text, int64_t item = 0);
void out_answer(Convs* c, std::string_view conv_id, std::string_view text, bool ok,
                std::string_view code);
// The post out of the conversation has its answer: the next waiting one goes.
void conv_post_next(Convs* c, Conversation* conv);
// Settles the item with that id: removed when ok, else failed with the code.
void out_settle(Convs* c, int64_t id, bool ok, std::string_view code);
// The outbox file: read back once the account is known (items of another account are left
// out), and written whole, sealed, after every change (`durable`: synced to the disk first, as
// for a text just taken; a lost removal only makes a text go again, stored once by its op id).
// The write's failure is kept in outbox_error.
void outbox_load(Convs* c);
bool outbox_save(Convs* c, bool durable = false);
// Hands on what waits in the outbox once the list is known: items of known conversations are
// posted, items for a contact start the conversation; an item whose conversation the list does
// not have fails ("not_found").
void outbox_drive(Convs* c);
// Whether a sealed post of the text fits what one request may carry.
bool post_fits(std::string_view text);
bool conv_out_retry(Convs* c, int64_t id);
void out_drop(Convs* c, int64_t id);
void out_free(Outbox_Item* item);
void held_clear(Conversation* conv);

// Keys.
const uint8_t* conv_key_for_gen(const Conversation* conv, uint32_t gen);
void conv_hold_key(Conversation* conv, uint32_t gen, const uint8_t key[32]);
// The key becomes the current one of that generation, and is held.
void conv_adopt_key(Conversation* conv, uint32_t gen, const uint8_t key[32]);
void conv_ask_key(Convs* c, Conversation* conv);
void conv_fetch_gen(Convs* c, Conversation* conv, uint32_t gen);
void conv_take_key(Convs* c, Conversation* conv, const Json* result);
void conv_rekey_direct(Convs* c, Conversation* conv);

// New conversations.
// With an outbox item already made for the text (item), that item is the one sent. Gives the
// text's outbox item (0: none was queued; Convs.error may say why).
int64_t conv_start_try(Convs* c, std::string_view peer, const uint8_t peer_pub[32],
                       std::string_view text, int64_t item = 0);
void conv_start_self(Convs* c, std::string_view text);
std::string hex_lower(const uint8_t* bytes, size_t n);

// Groups (conv_group.cpp).
void group_try(Convs* c, std::string_view title, const std::vector<Member_Key>& members,
               int64_t attempt, std::string_view first_text);
void conv_group_rekey(Convs* c, Conversation* conv);
void conv_member_add(Convs* c, Conversation* conv, std::string_view account_id,
                     const uint8_t pub[32]);
void conv_member_remove(Convs* c, Conversation* conv, std::string_view account_id);
void conv_leave(Convs* c, Conversation* conv);
void conv_set_title(Convs* c, Conversation* conv, std::string_view title);
void conv_group_key_came(Convs* c, Conversation* conv);
void conv_open_title(Conversation* conv);

// The sealing building blocks (conv_crypto.cpp); keys and ids are raw bytes.
std::string conv_self_ad(const uint8_t id[16]);
std::string key_entry(uint32_t gen, const uint8_t key[32], const uint8_t id[16],
                      const uint8_t sealer_pub[32]);
// The self copy: false when sealing fails.
bool conv_self_seal(const X25519_Key& account, const uint8_t id[16], uint32_t gen,
                    const uint8_t key[32], std::string* box);
bool conv_self_open(const X25519_Key& account, const uint8_t id[16], std::string_view box,
                    std::string* entry);
bool conv_seal_to(const uint8_t member_pub[32], const uint8_t own_pub[32], const uint8_t id[16],
                  uint32_t gen, const uint8_t key[32], std::string* box);
// The 84-byte entry checked against the generation and the conversation; the key and the
// sealer's public key out of it.
bool key_box_read(std::string_view entry, uint32_t gen, const uint8_t id[16], uint8_t key[32],
                  uint8_t sealer[32]);
bool conv_tag(const X25519_Key& account, const uint8_t id[16], uint32_t gen,
              const uint8_t member_pub[32], uint8_t tag[32]);
bool conv_msg_key(const uint8_t key[32], uint8_t out[32]);
std::string conv_msg_ad(const uint8_t id[16], uint32_t gen, std::string_view name);
// The name a message body is sealed under: "msg", then the message's number (unsigned 64-bit
// little-endian) and the sender's account id, so that a body the service moves to another
// number, copies over another message or gives another sender does not open.
std::string conv_body_name(int64_t seq, std::string_view from);
// The number a new message of the conversation asks for: one past the newest known or asked
// for (taken as asked for).
int64_t conv_next_seq(Conversation* conv);
// A post's number was taken first: the next post asks for `next`, the service's next number.
void conv_seq_taken_first(Conversation* conv, int64_t next);
// How many times a post whose number was taken meanwhile is sealed again under the next one.
inline constexpr int64_t post_attempts = 8;
std::string conv_msg_seal(const uint8_t key[32], const uint8_t id[16], uint32_t gen,
                          std::string_view name, std::string_view plain);
bool conv_msg_open(const uint8_t key[32], const uint8_t id[16], uint32_t gen, std::string_view name,
                   std::string_view sealed, std::string* plain);
// The keys array of one generation: the self copy, then each member's copy with its tag.
bool keys_json(const Convs* c, const uint8_t id[16], uint32_t gen, const uint8_t key[32],
               const std::vector<Member_Key>& members, std::string* out);

} // namespace kivocloud
