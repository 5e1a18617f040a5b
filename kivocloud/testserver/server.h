// A loopback stand-in for the cloud service, for tests and for running the terminal against
// (127.0.0.1 only): the Noise IK responder, frames, requests answered in order from a table of
// operations, document uploads and downloads in chunks, keepalives, and what tests need to
// drive the client into every corner: an injectable clock, replies held back, faults given to
// the next request of an operation, events, bad frames and dropped connections on demand, and a
// record of what the client sent. Entry points: server_start, server_stop, the server_* knobs
// and observations; operations are rows of `ops` (ops.cpp), `conv_ops` (conv_ops.cpp) and
// `people_ops` (people_ops.cpp) over reply_ok, reply_error, emit_event and emit_chunk; the
// conversations it keeps hold only sealed keys, titles and payloads, and an adversary's knob
// hands out other keys for accounts.
// Covered by kivocloud/test/client_test.cpp and the conversation and people tests; the program
// is kivocloud/testserver/main.cpp.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "kivocloud/conn.h"
#include "kivocloud/json.h"

namespace kivocloud::testserver {

// A clock moved by hand, shared by a test's client and server (Client_Hooks::now_ns).
struct Fake_Clock {
    std::atomic<int64_t> ns{1'000'000'000'000};
};
int64_t fake_now(void* clock);
void fake_advance(Fake_Clock* clock, int64_t ns);

struct Session;
struct Server;

// One request being answered. What an operation emits (its reply and any frames after it) goes
// out together, after every earlier answer.
struct Op_Call {
    Server* server = nullptr;
    Session* session = nullptr;
    int64_t id = 0;
    std::string op;
    const Json* args = nullptr;   // an object, or null when the request had none
    std::string op_id;            // Base64, empty when the request had none
    std::vector<std::string> out; // plaintext frames: type byte, then payload
};
using Op_Proc = void (*)(Op_Call& call);
struct Op {
    std::string_view name;
    Op_Proc proc;
};
extern const Op ops[];
extern const size_t ops_count;
// The conversation and people operations (conv_ops.cpp).
extern const Op conv_ops[];
extern const size_t conv_ops_count;
// The contact, presence and invitation operations (people_ops.cpp).
extern const Op people_ops[];
extern const size_t people_ops_count;
// The watch rooms' operations (watch_ops.cpp).
extern const Op watch_ops[];
extern const size_t watch_ops_count;
const Op* op_find(std::string_view name);

// What a page of a list may hold, so that its answer fits one frame with room to spare.
inline constexpr size_t page_bytes = 48 * 1024;
// `more_members` (",\"next\":...") goes into the reply beside "result".
void reply_ok(Op_Call& call, std::string_view result_json, std::string_view more_members = {});
void reply_error(Op_Call& call, std::string_view code, std::string_view data_json = "null");
void emit_event(Op_Call& call, std::string_view name, std::string_view data_json);
void emit_chunk(Op_Call& call, const uint8_t transfer_id[16], int64_t offset,
                std::string_view data);

// What the client sent, in order.
struct Seen_Request {
    int64_t id = 0;
    std::string op;
    std::string text;   // the whole JSON text
    std::string device; // the fingerprint of the sender's device key
};
struct Seen_Chunk {
    std::string transfer_id; // 16 bytes
    int64_t offset = 0;
    size_t size = 0;
};

struct Document {
    std::string bytes;
    int64_t version = 0;
};
struct Transfer {
    std::string doc_id;
    std::string bytes;
    // An attachment's upload: finished by "transfer.done" once this many bytes with this hash
    // have come, then kept under att_id.
    int64_t size = -1;
    std::string sha256, att_id, conv_id;
};

// A conversation as the service keeps it: only sealed keys, titles and payloads.
struct Conv_Message {
    int64_t seq = 0;
    std::string from;
    int64_t created = 0;
    int64_t gen = 0;
    std::string payload_ct;
    bool deleted = false;
};
struct Conv_Room {
    std::string id, kind;
    std::vector<std::string> members; // account ids, the creator first
    int64_t gen = 1;
    bool ended = false; // a member left or was removed: the generation takes no more posts
    std::map<std::pair<int64_t, std::string>, std::string> keys; // (gen, account) -> Base64 box
    std::map<std::pair<int64_t, std::string>, std::string> key_by;
    std::vector<Conv_Message> messages;
    std::string title_ct;
    int64_t title_gen = 0;
    std::map<std::string, int64_t> read; // account id -> how far it has read
};
struct Attachment {
    std::string conv_id;
    std::string bytes;
};

// One account's view of another: "contact", "asked" (it asked), "asked_you".
struct Relation {
    std::string state;
    bool friend_ = false;
    std::string nickname;
    int64_t muted_until = 0;
    int64_t since = 0;
};
struct Cloud_Invite {
    std::string id, kind, token, owner; // owner: an account id
    int64_t created = 0, expires = 0;
};

// The service's accounts, for the sign-in and account operations.
struct Cloud_Device {
    std::string fingerprint; // of the device key the handshake proved
    std::string name;
    int64_t last_seen = 0; // seconds
    bool has_key = false;  // "device.key_state" last said so
};
struct Notification {
    int64_t id = 0;
    std::string kind;
    std::string data; // JSON text
    int64_t created = 0;
};
struct Cloud_Account {
    std::string id;
    std::string email;
    std::string kivo_name; // the address's local part
    std::string name;
    std::string public_key; // 32 bytes
    std::string recovery_mode;
    std::string easy_secret; // "easy": the account secret the service keeps
    std::string wrapped;     // "private": the secret wrapped with the recovery key
    std::vector<Cloud_Device> devices;
    std::vector<Notification> notifications;
    int64_t quota_bytes = 1 << 30;
    int64_t used_bytes = 0;
};

struct Session {
    Server* server = nullptr;
    std::unique_ptr<Cloud_Conn> conn = std::make_unique<Cloud_Conn>();
    std::thread thread;
    std::atomic<bool> done{false};
    std::string hello;
    uint8_t peer_static[32] = {}; // the client's device key, as the handshake proved it
    std::vector<std::vector<std::string>> held; // answers held back, each a run of frames
    int64_t last_keepalive = 0;
    // From the test's thread: frames to send, raw bytes to write, a drop.
    std::mutex lock;
    std::vector<std::string> out_frames;
    std::vector<std::string> out_raw;
    bool drop = false;
    // The account this session made present (its contacts were told it is online).
    std::string present;
    int64_t last_frame = 0; // server clock: the client's last frame
    // Written when a frame is queued for this session: its thread sends it at once rather than
    // after its wait for the client's next frame runs out.
    int wake_fd = -1;
    ~Session();
};

// Queued frames wait no longer: the session's thread is woken to send them.
void session_wake(Session* ss);

struct Fault {
    std::string op;
    std::string code;
    std::string data; // JSON text
};

// The watch rooms (watch_ops.cpp): the sharer's and the watcher's sessions of each, and what
// went through them.
struct Watch_Room {
    Session* sharer = nullptr;
    Session* watcher = nullptr;
};
struct Watch_Rooms {
    std::mutex lock;
    std::map<std::string, Watch_Room> rooms;
    int64_t sends = 0;      // "watch.send" requests served
    int64_t send_bytes = 0; // the Base64 text of their payloads
    // What the watchers received of them on the wire: each event frame with its type byte,
    // length and tag.
    int64_t msg_wire_bytes = 0;
};

struct Server;
void server_stop(Server* s);

// Stopped when it goes out of scope (server_stop may also be called before).
struct Server {
    uint8_t private_key[32] = {};
    std::string public_key_b64;
    int port = 0;
    int listen_socket = -1;
    Fake_Clock* clock = nullptr; // null: the system's monotonic clock
    // Where the service keeps its key and state between runs (state.cpp); empty: nowhere.
    std::string state_dir;
    bool state_owed = false; // serving from the state folder: saved there when it stops
    // What was last written there: the state without the messages, and how many messages of
    // each conversation the message log holds (state.cpp).
    std::mutex state_lock;
    std::string state_written;
    std::map<std::string, size_t> messages_logged;
    std::thread acceptor;
    std::atomic<bool> stopping{false};

    // Knobs.
    std::atomic<bool> refuse{false};            // close each connection before the handshake
    std::atomic<bool> mute{false};              // take connections but say nothing while set
    std::atomic<bool> hold{false};              // keep answers back until released
    std::atomic<int> release{0};                // answers to let go of while holding
    std::atomic<bool> quiet{false};             // send no keepalives
    std::atomic<bool> bad_download_hash{false}; // a download's answer names a wrong SHA-256
    std::atomic<bool> print_mail{false};        // each mailed code on stdout: "mail EMAIL CODE"
    // A session the client has sent nothing on for this long is ended, as the client ends a
    // silent service (0: never; the program uses the client's 75 s).
    std::atomic<int64_t> silence_ns{0};
    // The watch rooms: the server's own unless a test hands it others to count.
    Watch_Rooms own_rooms;
    Watch_Rooms* rooms = &own_rooms;
    // Operations a feature's tests serve beyond the table, tried when `ops` has no row for a
    // request; set before the first connection.
    const Op* extra_ops = nullptr;
    size_t extra_ops_count = 0;
    void* extra_data = nullptr;

    std::mutex lock; // everything below
    std::condition_variable changed;
    std::vector<std::unique_ptr<Session>> sessions;
    std::vector<Fault> faults;
    std::map<std::string, Document> documents;
    std::map<std::string, Transfer> transfers; // by transfer id
    int accepts = 0;
    int handshakes = 0;
    int keepalives = 0;
    std::vector<std::string> hellos;
    std::vector<Seen_Request> requests;
    std::vector<Seen_Chunk> chunks;
    std::map<std::string, Cloud_Account> accounts; // by e-mail
    std::map<std::string, Conv_Room> convs;        // by conv_id
    std::map<std::string, Attachment> attachments; // by att_id
    std::map<std::string, std::string> replies;    // by op id: an operation carried out once
    // An adversary's knob: the public key the service hands out for an account instead of its
    // own (account id -> 32 bytes).
    std::map<std::string, std::string> swapped_pubs;
    std::map<std::string, std::map<std::string, Relation>> relations; // account -> other -> view
    std::vector<std::pair<std::string, std::string>> blocks;          // (who, whom)
    std::vector<Cloud_Invite> invites;
    std::map<std::string, std::string> presence; // online accounts and their status ("", "away")
    int next_invite = 1;
    int list_page = 50;  // conversations per "conv.list" page
    int msgs_page = 200; // messages per "conv.msgs" answer
    int next_attachment = 1;
    std::map<std::string, std::string> mail; // the last code mailed to each address
    int64_t next_notification = 1;
    int accounts_made = 0;

    Server() = default;
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;
    ~Server() { server_stop(this); }
};

// The responder's half of the handshake on c's socket: the client's first message (its payload
// into *hello), our reply with an empty payload, then Split; the responder seals with the
// second cipher state. *peer gets the client's static key as the handshake proved it.
bool accept_handshake(Cloud_Conn* c, const uint8_t private_key[32], std::string* hello,
                      uint8_t peer[32]);

// A listening TCP socket on 127.0.0.1 (port 0 picks one, told in *bound); -1 when it cannot.
int listen_loopback(int port, int* bound);

// The key and state kept in `dir` (state.cpp): read before serving (*have_key tells whether
// a key was there; false for a damaged key or state file), written when it stops.
bool state_load(Server* s, const std::string& dir, bool* have_key);
bool state_save(Server* s, const std::string& dir, bool key_too);
// After a request, before its answer goes: what changed written to the state folder (new
// messages appended to the message log, the rest through a temporary file renamed over
// "state.json"), so a killed service has lost nothing it answered.
void state_checkpoint(Server* s);
// Whether the account has a live session (lock held); its status ("" or "away") into *status.
bool account_online_locked(const Server* s, const std::string& account_id, std::string* status);
// The sessions' comings and goings: a signed-in session's first request makes its account
// present, its end (the last of the account's) absent, and its contacts hear "presence"; the
// watch rooms of an ended session close (lock held).
void presence_seen_locked(Server* s, Session* ss);
void session_gone_locked(Server* s, Session* ss);
void watch_session_gone(Server* s, Session* ss);

// Listens on 127.0.0.1 (port 0 picks one) with a fresh static key, or the one its state folder
// keeps (then with that state); false when it cannot.
bool server_start(Server* s, int port = 0, Fake_Clock* clock = nullptr);
std::string server_address(const Server* s); // "127.0.0.1:port"
int64_t server_now(const Server* s);

// The next request of `op` is answered with this error instead of being carried out.
void server_fail_next(Server* s, std::string_view op, std::string_view code,
                      std::string_view data_json = "null");
// An event to every connected client.
void server_event(Server* s, std::string_view name, std::string_view data_json);
// A frame of any type byte sealed to every connected client; `damage` flips a bit of its tag.
void server_frame(Server* s, uint8_t type, std::string_view payload, bool damage = false);
// Bytes written as they are to every connected client (a bad length, a short message).
void server_raw(Server* s, std::string_view bytes);
// An event to the live sessions of the account of that e-mail address.
void server_account_event(Server* s, std::string_view email, std::string_view name,
                          std::string_view data_json);
// Adds a notification to that account and sends it as the event "notify" to its live sessions.
void server_notify(Server* s, std::string_view email, std::string_view kind,
                   std::string_view data_json);
// Makes an account with private recovery: a fresh account key wrapped with a fresh recovery
// code (given in *code, shown form); false when the address has an account already.
bool server_add_private_account(Server* s, std::string_view email, std::string* code);
// The account whose device the session is, and that device (lock held); null when none.
Cloud_Account* account_of(Server* s, const Session* ss, Cloud_Device** device = nullptr);
Cloud_Account* account_by_id(Server* s, std::string_view id);
// An event to the account's live sessions but `except` (lock held).
void tell(Server* s, const Cloud_Account& acc, const Session* except, std::string_view name,
          std::string_view data);
// Adds a notification and sends it as "notify" to the account's sessions but `except` (lock
// held).
void notify_locked(Server* s, Cloud_Account& acc, const Session* except, std::string_view kind,
                   std::string_view data);
// An event to every member of a conversation (lock held).
void tell_members(Server* s, const Conv_Room& room, const Session* except, std::string_view name,
                  std::string_view data);
// A message object as "conv.msgs" and the event "conv.msg" carry it.
std::string conv_message_json(const Conv_Room& room, const Conv_Message& m, bool with_conv);
// The fingerprint of the device a session's handshake proved (call with the lock held).
std::string session_fingerprint(const Session* ss);
// Ends every connection.
void server_drop(Server* s);
// Waits (real time, at most `ms`) until pred() holds under the server's lock.
template <class Pred>
bool server_wait(Server* s, int ms, Pred pred);
// Connected sessions that are still running; call with the lock held (in a server_wait
// predicate).
int server_live_locked(const Server* s);

template <class Pred>
bool server_wait(Server* s, int ms, Pred pred) {
    std::unique_lock<std::mutex> g(s->lock);
    return s->changed.wait_for(g, std::chrono::milliseconds(ms), pred);
}

} // namespace kivocloud::testserver
