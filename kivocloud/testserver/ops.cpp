// The loopback service's operations, one row each: what a request of that name does and
// answers. Conversations are rows of conv_ops.cpp, contacts of people_ops.cpp; op_find looks in
// all three tables.
//   "echo"                      answers its args as its result
//   "doc.create", "doc.update"  open an upload transfer: {"transfer_id", "received_bytes"}
//   "doc.commit"                stores the transfer's bytes when their SHA-256 is the one sent
//                               ("incomplete" with "received_bytes" otherwise; an unknown
//                               transfer is "unknown_transfer"): {"version"}
//   "doc.info"                  {"version"}, or "not_found"
//   "doc.get"                   {"transfer_id", "sha256", "size", "version"}, then the bytes from
//                               "offset" in chunks of 60,000, then the event "transfer.done"
//   "auth.start"                mails a six-digit code to the address (kept in `mail`): {}
//   "auth.check"                "invalid_code" unless it is the code mailed:
//                               {"new_account", "easy_available"}
//   "auth.verify"               uses the code up; makes the account (its public key and the
//                               easy or wrapped secret) or adds this device to it (telling the
//                               others with a "device_added" notification): the keys
//   "device.key_state", "me", "device.remove", "notify.list", "notify.ack"
//                               on the account of the session's device, "unauthorized" when the
//                               device belongs to none
//   "account.name_set"          {"kivo_name"}: the account's handle (lower case letters, digits,
//                               ".", "_" and "-", 1 to 32 of them; "bad_request" otherwise,
//                               "taken" when another account has it): {"kivo_name"}
// A commit tells the account's other sessions "doc.updated" {"doc_id", "version"}.
// Covered by kivocloud/test/client_test.cpp.
#include <algorithm>
#include <cstdio>
#include <ctime>

#include "base/base64.h"
#include "base/text.h"
#include "kivocloud/account.h"
#include "kivocloud/recovery.h"
#include "kivocloud/seal.h"
#include "kivocloud/testserver/server.h"

namespace kivocloud::testserver {

namespace {

std::string b64(std::string_view bytes) { return base::base64_encode(bytes); }

// A request without args is answered with an empty object, because json_text needs a value to
// dereference.
void op_echo(Op_Call& call) { reply_ok(call, call.args ? json_text(*call.args) : "{}"); }

// Serves both doc.create and doc.update: neither checks here whether the document exists, and
// nothing stored changes until op_commit. The map is keyed by the 16 raw bytes, while the client
// is given them in Base64, so op_commit has to decode the id before it looks it up.
void op_upload_open(Op_Call& call) {
    uint8_t tid[16];
    random_bytes(tid, sizeof tid);
    std::string id(view_of(tid, 16));
    {
        std::lock_guard<std::mutex> g(call.server->lock);
        call.server->transfers[id] = Transfer{json_str(call.args, "doc_id"), {}};
    }
    reply_ok(call, "{\"transfer_id\":\"" + b64(id) + "\",\"received_bytes\":0}");
}

// Holds the server's lock from lookup to notification, so the stored bytes, the version answered
// and the version told to other sessions belong together. tell relies on the caller holding it.
void op_commit(Op_Call& call) {
    Server* s = call.server;
    std::string tid = json_bytes(call.args, "transfer_id");
    std::string want = json_bytes(call.args, "sha256");
    std::lock_guard<std::mutex> g(s->lock);
    auto t = s->transfers.find(tid);
    if (t == s->transfers.end()) return reply_error(call, "unknown_transfer");
    uint8_t got[32];
    sha256(t->second.bytes, got);
    // A mismatch leaves the transfer in the map, so the client can send what is lacking and commit
    // again under the same id. A hash of any length other than 32 bytes ends here too.
    if (want != std::string_view(view_of(got, 32)))
        return reply_error(call, "incomplete",
                           base::str_printf("{\"received_bytes\":%zu}", t->second.bytes.size()));
    // Copied, not referenced: erasing the transfer below destroys its doc_id, which is still
    // needed for the event.
    const std::string doc_id = t->second.doc_id;
    // operator[] makes the document on its first commit, so a new document and a new version take
    // the same path.
    Document& d = s->documents[doc_id];
    d.bytes = std::move(t->second.bytes);
    ++d.version;
    s->transfers.erase(t);
    reply_ok(call, base::str_printf("{\"version\":%lld}", (long long)d.version));
    // The account's other computers learn of the new version at once.
    if (Cloud_Account* acc = account_of(s, call.session))
        tell(s, *acc, call.session, "doc.updated",
             base::str_printf("{\"doc_id\":\"%s\",\"version\":%lld}", json_escape(doc_id).c_str(),
                              (long long)d.version));
}

void op_doc_info(Op_Call& call) {
    std::lock_guard<std::mutex> g(call.server->lock);
    auto d = call.server->documents.find(json_str(call.args, "doc_id"));
    if (d == call.server->documents.end()) return reply_error(call, "not_found");
    reply_ok(call, base::str_printf("{\"version\":%lld}", (long long)d->second.version));
}

// Bytes and version are copied together under the lock, which is then released. Hash, size and
// chunks all come from that copy, so a commit arriving during the download cannot mix two
// versions.
void op_doc_get(Op_Call& call) {
    Server* s = call.server;
    std::string bytes;
    int64_t version = 0;
    {
        std::lock_guard<std::mutex> g(s->lock);
        auto d = s->documents.find(json_str(call.args, "doc_id"));
        if (d == s->documents.end()) return reply_error(call, "not_found");
        bytes = d->second.bytes;
        version = d->second.version;
    }
    // This id only ties the reply, the chunks and the final event together. It is not entered in
    // `transfers`, so op_commit would not find it.
    uint8_t tid[16], sha[32];
    random_bytes(tid, sizeof tid);
    sha256(bytes, sha);
    // With bad_download_hash set, one bit of the announced hash is flipped (a first byte of 0xa4
    // becomes 0xa5) while the bytes sent stay right, so a client that checks the hash sees a
    // mismatch.
    if (s->bad_download_hash.load()) sha[0] ^= 1;
    // Hash and size describe the whole document even when the request starts from a later offset;
    // a resuming client has to check them against its joined bytes, not against this download
    // alone.
    reply_ok(call, base::str_printf("{\"transfer_id\":\"%s\",\"sha256\":\"%s\",\"size\":%zu,"
                                    "\"version\":%lld}",
                                    b64(view_of(tid, 16)).c_str(), b64(view_of(sha, 32)).c_str(),
                                    bytes.size(), (long long)version));
    // A negative offset becomes 0 and one past the end becomes the size. In the latter case, as
    // for an empty document, no chunk follows, only the closing event.
    int64_t offset = std::clamp<int64_t>(json_int(call.args, "offset"), 0, int64_t(bytes.size()));
    // `at` is a position in the document, not in this download. For 150,000 bytes from offset 0
    // the chunks start at 0, 60,000 and 120,000, and substr cuts the last to 30,000; from offset
    // 100,000 there is a single chunk of 50,000.
    for (int64_t at = offset; at < int64_t(bytes.size()); at += int64_t(max_chunk_data))
        emit_chunk(call, tid, at, std::string_view(bytes).substr(size_t(at), max_chunk_data));
    emit_event(call, "transfer.done", "{\"transfer_id\":\"" + b64(view_of(tid, 16)) + "\"}");
}

// Makes a complete JSON string, quotes included, so callers place it in a format without quotes of
// their own. json_escape appends to q here.
std::string quoted(std::string_view text) {
    std::string q = "\"";
    json_escape(q, text);
    q += '"';
    return q;
}

// Only a JSON true counts: a missing member, a number or the text "true" all give false.
bool bool_arg(const Json* args, std::string_view key) {
    const Json* m = args ? args->member(key) : nullptr;
    return m && m->kind == Json::Kind::Bool && m->flag;
}

} // namespace

// The caller must hold the server's lock and keep it while it uses the result, since both pointers
// lead into the server's own containers; adding or removing a device can invalidate *device. When
// no account lists the session's fingerprint the result is null and *device is left untouched.
Cloud_Account* account_of(Server* s, const Session* ss, Cloud_Device** device) {
    std::string fp = session_fingerprint(ss);
    for (auto& [email, acc] : s->accounts)
        for (Cloud_Device& d : acc.devices)
            if (d.fingerprint == fp) {
                if (device) *device = &d;
                return &acc;
            }
    return nullptr;
}

// Queues one event for each live session whose device is in the account, apart from `except` (null
// leaves nobody out). The caller holds the server's lock; each session's own lock is taken inside
// it, so code holding a session's lock must not then wait for the server's. Sessions that are not
// connected miss the event, as nothing is kept for them here.
void tell(Server* s, const Cloud_Account& acc, const Session* except, std::string_view name,
          std::string_view data) {
    // A call used only as a container: emit_event puts the encoded frame in its `out`, and that
    // one frame is then copied to every recipient.
    Op_Call ev;
    emit_event(ev, name, data);
    for (auto& ss : s->sessions) {
        if (ss.get() == except || ss->done.load()) continue;
        std::string fp = session_fingerprint(ss.get());
        bool member = std::any_of(acc.devices.begin(), acc.devices.end(),
                                  [&](const Cloud_Device& d) { return d.fingerprint == fp; });
        if (!member) continue;
        std::lock_guard<std::mutex> g(ss->lock);
        // The frame is queued before the wake, so that the woken session finds it.
        ss->out_frames.push_back(ev.out[0]);
        session_wake(ss.get());
    }
}

namespace {

// An empty data text leaves "data" out.
std::string notification_json(const Notification& n) {
    // n.data is JSON text already and goes in as it is, while the kind is plain text and has to be
    // quoted. Quoting both would turn the data object into a string.
    std::string data = n.data.empty() ? "" : ",\"data\":" + n.data;
    return base::str_printf("{\"id\":%lld,\"kind\":%s%s,\"created\":%lld}", (long long)n.id,
                            quoted(n.kind).c_str(), data.c_str(), (long long)n.created);
}

} // namespace

// The caller holds the server's lock. The notification is stored as well as told, so a device that
// is offline now finds it later through notify.list. Ids come from one counter for the whole
// server: within an account they rise but may have gaps, and the list stays in id order.
void notify_locked(Server* s, Cloud_Account& acc, const Session* except, std::string_view kind,
                   std::string_view data) {
    Notification n{s->next_notification++, std::string(kind), std::string(data),
                   int64_t(::time(nullptr))};
    acc.notifications.push_back(n);
    tell(s, acc, except, "notify", notification_json(n));
}

namespace {

// The address needs only an "@" and may have no account yet. A second request replaces the first
// code, so just the latest one works.
void op_auth_start(Op_Call& call) {
    std::string email = json_str(call.args, "email");
    if (email.find('@') == std::string::npos) return reply_error(call, "bad_request");
    uint8_t r[4];
    random_bytes(r, sizeof r);
    // Three random bytes make a number up to 16,777,215, of which the last six digits are kept and
    // padded with zeros: bytes 0x12 0x34 0x56 are 1,193,046 and give "193046", while 0 1 2 are 258
    // and give "000258".
    std::string code =
        base::str_printf("%06u", unsigned((r[0] << 16 | r[1] << 8 | r[2]) % 1000000));
    {
        std::lock_guard<std::mutex> g(call.server->lock);
        call.server->mail[email] = code;
        // Wakes whoever waits on `changed` for the code to appear in `mail`.
        call.server->changed.notify_all();
    }
    if (call.server->print_mail.load()) {
        std::printf("mail %s %s\n", email.c_str(), code.c_str());
        // Flushed at once because stdout is fully buffered when it is a pipe, and a test reading
        // it would otherwise wait for the code.
        std::fflush(stdout);
    }
    reply_ok(call, "{}");
}

bool code_right(Server* s, const Json* args) {
    auto m = s->mail.find(json_str(args, "email"));
    return m != s->mail.end() && !m->second.empty() && m->second == json_str(args, "code");
}

void op_auth_check(Op_Call& call) {
    Server* s = call.server;
    std::lock_guard<std::mutex> g(s->lock);
    if (!code_right(s, call.args)) return reply_error(call, "invalid_code");
    bool fresh = !s->accounts.count(json_str(call.args, "email"));
    reply_ok(call, base::str_printf("{\"new_account\":%s,\"easy_available\":true}",
                                    fresh ? "true" : "false"));
}

// Everything happens under one lock, so two devices verifying the same new address cannot both
// make the account: the second finds it and joins, provided it has a fresh code.
void op_auth_verify(Op_Call& call) {
    Server* s = call.server;
    std::lock_guard<std::mutex> g(s->lock);
    if (!code_right(s, call.args)) return reply_error(call, "invalid_code");
    std::string email = json_str(call.args, "email");
    std::string fp = session_fingerprint(call.session);
    Cloud_Device device{fp, json_str(call.args, "device_name"), int64_t(::time(nullptr)), false};
    auto it = s->accounts.find(email);
    if (it == s->accounts.end()) {
        Cloud_Account acc;
        acc.email = email;
        acc.public_key = json_bytes(call.args, "account_public_key");
        acc.recovery_mode = json_str(call.args, "recovery_mode");
        acc.easy_secret = json_bytes(call.args, "easy_secret");
        acc.wrapped = json_bytes(call.args, "wrapped_account_secret");
        // The mode has to come with its own secret: exactly 32 bytes for "easy", any non-empty
        // wrapped secret for "private". Any other mode is refused.
        bool easy = acc.recovery_mode == "easy" && acc.easy_secret.size() == 32;
        bool priv = acc.recovery_mode == "private" && !acc.wrapped.empty();
        // Refused before the code is erased and the account counter moves, so the client can
        // correct its request and send it again with the same code.
        if (acc.public_key.size() != 32 || !(easy || priv)) return reply_error(call, "bad_request");
        acc.id = base::str_printf("acct-%d", ++s->accounts_made);
        acc.kivo_name = email.substr(0, email.find('@'));
        acc.devices.push_back(device);
        s->mail.erase(email);
        // Built before the account is moved into the map, since acc must not be read after that.
        std::string res = "{\"account_id\":" + quoted(acc.id) + ",\"account_public_key\":\"" +
                          b64(acc.public_key) + "\",\"new_account\":true}";
        s->accounts[email] = std::move(acc);
        s->changed.notify_all();
        return reply_ok(call, res);
    }
    // For an existing account the keys in the request are ignored; the device is answered with
    // those the account already has.
    Cloud_Account& acc = it->second;
    s->mail.erase(email);
    // Signing in again from a listed device adds no second entry and notifies nobody.
    if (std::none_of(acc.devices.begin(), acc.devices.end(),
                     [&](const Cloud_Device& d) { return d.fingerprint == fp; })) {
        acc.devices.push_back(device);
        notify_locked(s, acc, call.session, "device_added",
                      "{\"device_name\":" + quoted(device.name) +
                          ",\"device_fingerprint\":" + quoted(fp) + "}");
    }
    std::string res = "{\"account_id\":" + quoted(acc.id) + ",\"account_public_key\":\"" +
                      b64(acc.public_key) + "\",\"recovery_mode\":" + quoted(acc.recovery_mode);
    // Whether an easy secret is stored decides which of the two is sent, so the client gets one
    // secret, never both.
    if (!acc.easy_secret.empty()) res += ",\"easy_secret\":\"" + b64(acc.easy_secret) + "\"";
    else res += ",\"wrapped_account_secret\":\"" + b64(acc.wrapped) + "\"";
    res += '}';
    s->changed.notify_all();
    reply_ok(call, res);
}

// d is set whenever account_of finds an account, so the check on its result also covers the
// pointer.
void op_key_state(Op_Call& call) {
    std::lock_guard<std::mutex> g(call.server->lock);
    Cloud_Device* d = nullptr;
    if (!account_of(call.server, call.session, &d)) return reply_error(call, "unauthorized");
    d->has_key = bool_arg(call.args, "has_key");
    reply_ok(call, "{}");
}

void op_me(Op_Call& call) {
    std::lock_guard<std::mutex> g(call.server->lock);
    Cloud_Account* acc = account_of(call.server, call.session);
    if (!acc) return reply_error(call, "unauthorized");
    std::string fp = session_fingerprint(call.session);
    std::string devices;
    for (const Cloud_Device& d : acc->devices) {
        if (!devices.empty()) devices += ',';
        devices += base::str_printf(
            "{\"fingerprint\":%s,\"name\":%s,\"last_seen\":%lld,\"this_device\":%s}",
            quoted(d.fingerprint).c_str(), quoted(d.name).c_str(), (long long)d.last_seen,
            d.fingerprint == fp ? "true" : "false");
    }
    // has_recovery_code follows from a wrapped secret being stored, not from the recovery mode.
    reply_ok(call, base::str_printf("{\"account_id\":%s,\"kivo_name\":%s,\"quota_bytes\":%lld,"
                                    "\"used_bytes\":%lld,\"recovery_mode\":%s,"
                                    "\"has_recovery_code\":%s,\"devices\":[%s]}",
                                    quoted(acc->id).c_str(), quoted(acc->kivo_name).c_str(),
                                    (long long)acc->quota_bytes, (long long)acc->used_bytes,
                                    quoted(acc->recovery_mode).c_str(),
                                    acc->wrapped.empty() ? "false" : "true", devices.c_str()));
}

void op_name_set(Op_Call& call) {
    std::lock_guard<std::mutex> g(call.server->lock);
    Cloud_Account* acc = account_of(call.server, call.session);
    if (!acc) return reply_error(call, "unauthorized");
    std::string name = json_str(call.args, "kivo_name");
    // Lowered before the checks, so "Ann.B" is accepted as "ann.b" and handles differing only in
    // case count as the same. Bytes outside ASCII are left alone and fail the test below.
    for (char& ch : name)
        if (ch >= 'A' && ch <= 'Z') ch = char(ch - 'A' + 'a');
    bool ok = !name.empty() && name.size() <= 32;
    for (char ch : name)
        ok = ok && ((ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '.' ||
                    ch == '_' || ch == '-');
    if (!ok) return reply_error(call, "bad_request");
    // The account's own entry is skipped, so setting the handle it already has succeeds.
    for (const auto& [email, other] : call.server->accounts)
        if (other.id != acc->id && other.kivo_name == name) return reply_error(call, "taken");
    acc->kivo_name = name;
    call.server->changed.notify_all();
    reply_ok(call, "{\"kivo_name\":" + quoted(name) + "}");
}

void op_device_remove(Op_Call& call) {
    std::lock_guard<std::mutex> g(call.server->lock);
    Cloud_Account* acc = account_of(call.server, call.session);
    if (!acc) return reply_error(call, "not_found");
    std::string fp = json_str(call.args, "fingerprint");
    auto& ds = acc->devices;
    auto it = std::find_if(ds.begin(), ds.end(), [&](auto& d) { return d.fingerprint == fp; });
    if (it == ds.end()) return reply_error(call, "not_found");
    // Nothing else needs undoing: account_of and tell search this list each time, so the device's
    // sessions stop belonging to the account from here on. A device may remove itself and still
    // gets its answer.
    ds.erase(it);
    call.server->changed.notify_all();
    reply_ok(call, "{}");
}

// Answers at most 50 notifications, oldest first, with ids above "since". A client pages by
// sending the last id it got: 120 waiting come as 50, 50 and 20. Listing removes nothing; that is
// left to notify.ack.
void op_notify_list(Op_Call& call) {
    std::lock_guard<std::mutex> g(call.server->lock);
    Cloud_Account* acc = account_of(call.server, call.session);
    if (!acc) return reply_error(call, "unauthorized");
    int64_t since = json_int(call.args, "since");
    std::string items;
    int n = 0;
    for (const Notification& x : acc->notifications) {
        if (x.id <= since || n == 50) continue;
        // n++ yields the count before this item, so the first gets no comma and each later one
        // does.
        if (n++) items += ',';
        items += notification_json(x);
    }
    reply_ok(call, "[" + items + "]");
}

void op_notify_ack(Op_Call& call) {
    std::lock_guard<std::mutex> g(call.server->lock);
    Cloud_Account* acc = account_of(call.server, call.session);
    if (!acc) return reply_error(call, "unauthorized");
    const Json* ids = call.args ? call.args->member("ids") : nullptr;
    auto& ns = acc->notifications;
    // Ids that are unknown, repeated or not whole numbers remove nothing, and a missing or
    // non-array "ids" is still answered with success, so an acknowledgement can be sent twice.
    if (ids && ids->kind == Json::Kind::Array)
        for (const Json& id : ids->items)
            ns.erase(std::remove_if(ns.begin(), ns.end(),
                                    [&](auto& x) { return id.integral && x.id == id.integer; }),
                     ns.end());
    call.server->changed.notify_all();
    reply_ok(call, "{}");
}

} // namespace

// A device is known by its key alone, so it has the same fingerprint on every connection it makes
// with that key, and two connections at once count as one device.
std::string session_fingerprint(const Session* ss) { return key_fingerprint(ss->peer_static); }

// Takes the server's lock itself, so it must not be called with the lock held. The event goes to
// all the account's live sessions and is not stored; an unknown address does nothing.
void server_account_event(Server* s, std::string_view email, std::string_view name,
                          std::string_view data_json) {
    std::lock_guard<std::mutex> g(s->lock);
    auto it = s->accounts.find(std::string(email));
    if (it != s->accounts.end()) tell(s, it->second, nullptr, name, data_json);
}

// Does here what a client does when it signs up with private recovery: makes the secret, wraps it
// under a key derived from the code, and stores only the public key and the wrapped secret. The
// account starts without devices, so the first sign-in takes op_auth_verify's path for existing
// accounts and receives the wrapped secret. *code is meaningful only when the result is true, as
// it is written before the later steps can fail.
bool server_add_private_account(Server* s, std::string_view email, std::string* code) {
    uint8_t secret[32];
    X25519_Key k;
    bool valid = false;
    if (!random_bytes(secret, 32) || !x25519_from_private(&k, secret) || !recovery_code_make(code))
        return false;
    Cloud_Account acc;
    acc.email.assign(email);
    acc.public_key.assign(view_of(x25519_public(k), 32));
    x25519_free(&k);
    acc.recovery_mode = "private";
    uint8_t key[32];
    // The key is derived from the normalised code and the address, so both must be the same when
    // the secret is unwrapped.
    std::string canonical = recovery_code_normalise(*code, &valid);
    if (!valid || !recovery_key(canonical, email, key)) return false;
    acc.wrapped = seal(key, "kivopdf/account", view_of(secret, 32));
    wipe(key, 32);
    wipe(secret, 32);
    std::lock_guard<std::mutex> g(s->lock);
    // An address already in use is left as it is; the lock is needed only from here, as the work
    // above touches no shared state.
    if (s->accounts.count(acc.email)) return false;
    acc.id = base::str_printf("acct-%d", ++s->accounts_made);
    acc.kivo_name = acc.email.substr(0, acc.email.find('@'));
    s->accounts[acc.email] = std::move(acc);
    return true;
}

// Unlike server_account_event, this also stores the notification, so notify.list returns it until
// it is acknowledged. It takes the server's lock itself.
void server_notify(Server* s, std::string_view email, std::string_view kind,
                   std::string_view data_json) {
    std::lock_guard<std::mutex> g(s->lock);
    auto it = s->accounts.find(std::string(email));
    if (it != s->accounts.end()) notify_locked(s, it->second, nullptr, kind, data_json);
}

const Op ops[] = {
    {"echo", op_echo},
    {"doc.create", op_upload_open},
    {"doc.update", op_upload_open},
    {"doc.commit", op_commit},
    {"doc.get", op_doc_get},
    {"doc.info", op_doc_info},
    {"auth.start", op_auth_start},
    {"auth.check", op_auth_check},
    {"auth.verify", op_auth_verify},
    {"device.key_state", op_key_state},
    {"me", op_me},
    {"account.name_set", op_name_set},
    {"device.remove", op_device_remove},
    {"notify.list", op_notify_list},
    {"notify.ack", op_notify_ack},
};
const size_t ops_count = sizeof ops / sizeof ops[0];

// Tables are searched in this order and the first match wins, so a name repeated in a later table
// would never be reached. An unknown name gives null, which the caller has to handle.
const Op* op_find(std::string_view name) {
    for (size_t i = 0; i < ops_count; ++i)
        if (ops[i].name == name) return &ops[i];
    for (size_t i = 0; i < conv_ops_count; ++i)
        if (conv_ops[i].name == name) return &conv_ops[i];
    for (size_t i = 0; i < people_ops_count; ++i)
        if (people_ops[i].name == name) return &people_ops[i];
    for (size_t i = 0; i < watch_ops_count; ++i)
        if (watch_ops[i].name == name) return &watch_ops[i];
    return nullptr;
}

} // namespace kivocloud::testserver
