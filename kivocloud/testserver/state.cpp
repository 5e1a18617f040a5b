// The loopback service's state kept in a folder, so that it can be stopped (or killed) and
// started again as the same service: "key" (its static private key, 32 bytes, 0600),
// "state.json" (accounts with their devices and notifications, documents, conversations with
// their keys, attachments, contacts, blocks, invitations, the replies of operations carried out
// once, and the counters) and "messages.log" (the conversations' messages, one line each,
// appended as they come). After every request, before its answer goes, new messages are
// appended and a changed state.json is written through a temporary file renamed over it; so a
// service killed at any moment has lost nothing it answered. Read when it starts (a torn last
// line of the log is left out). Bytes are kept in Base64.
// Entry points: state_load, state_save, state_checkpoint. Covered by
// kivocloud/test/client_test.cpp.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>

#include "base/base64.h"
#include "base/file.h"
#include "base/text.h"
#include "kivocloud/crypto.h"
#include "kivocloud/json.h"
#include "kivocloud/testserver/server.h"

namespace kivocloud::testserver {

namespace {

// One JSON object written member by member.
struct Obj {
    // Holds the text without its closing brace; done() adds that to what it returns, so an empty
    // object comes out as "{}".
    std::string out = "{";
    // A length above 1 means that a member already follows the opening brace. Each writer calls
    // this first, so commas fall between members and neither lead nor trail.
    void sep() {
        if (out.size() > 1) out += ',';
    }
    Obj& str(std::string_view k, std::string_view v) {
        sep();
        out += "\"" + json_escape(k) + "\":\"" + json_escape(v) + "\"";
        return *this;
    }
    // Raw bytes such as a public key need not be valid text, so they travel as Base64. A member
    // written with this has to be read back with text_of, and one written with str through
    // json_str.
    Obj& bytes(std::string_view k, std::string_view v) { return str(k, base::base64_encode(v)); }
    Obj& num(std::string_view k, int64_t v) {
        sep();
        out += "\"" + json_escape(k) + "\":" + std::to_string(v);
        return *this;
    }
    // Takes `json` as it is, without escaping or checking, so it must be one complete JSON value;
    // half a value here would spoil the whole state file.
    Obj& raw(std::string_view k, std::string_view json) {
        sep();
        out += "\"" + json_escape(k) + "\":" + std::string(json);
        return *this;
    }
    std::string done() { return out + "}"; }
};

// `item` turns one element into JSON text. Elements keep the container's order and an empty
// container gives "[]". For a map, `item` receives the key and value pair.
template <class List, class Fn>
std::string array_of(const List& list, Fn item) {
    std::string out = "[";
    for (const auto& x : list) {
        if (out.size() > 1) out += ',';
        out += item(x);
    }
    return out + "]";
}

// The reverse of Obj::bytes. Text that is not strict Base64 gives an empty string, which the
// caller cannot tell from a value that was saved empty.
std::string text_of(const Json* v, std::string_view k) {
    std::string b;
    return base::base64_decode(b, json_str(v, k), base::Base64_Mode::Strict) ? b : std::string();
}

// Lets the readers loop without checks: a null object, a missing member or one that is not an
// array gives the shared empty list. Otherwise the reference points into `v`, so it is good only
// while that JSON tree lives.
const std::vector<Json>& items_of(const Json* v, std::string_view k) {
    static const std::vector<Json> none;
    const Json* m = v ? v->member(k) : nullptr;
    return m && m->kind == Json::Kind::Array ? m->items : none;
}

// Member names and encodings here must match account_read one for one. A field added to
// Cloud_Account is lost at a restart unless both functions handle it.
std::string account_json(const Cloud_Account& a) {
    Obj o;
    o.str("id", a.id).str("email", a.email).str("kivo_name", a.kivo_name).str("name", a.name);
    o.bytes("public_key", a.public_key).str("recovery_mode", a.recovery_mode);
    o.bytes("easy_secret", a.easy_secret).bytes("wrapped", a.wrapped);
    o.num("quota_bytes", a.quota_bytes).num("used_bytes", a.used_bytes);
    // `has_key` goes through num as 0 or 1, and account_read compares it with 1 to get the bool
    // back.
    o.raw("devices", array_of(a.devices, [](const Cloud_Device& d) {
              return Obj()
                  .str("fingerprint", d.fingerprint)
                  .str("name", d.name)
                  .num("last_seen", d.last_seen)
                  .num("has_key", d.has_key)
                  .done();
          }));
    // The notification's data is JSON text already, but it is stored as Base64 of that text, so it
    // comes back byte for byte rather than as a parsed and rewritten value.
    o.raw("notifications", array_of(a.notifications, [](const Notification& n) {
              return Obj()
                  .num("id", n.id)
                  .str("kind", n.kind)
                  .bytes("data", n.data)
                  .num("created", n.created)
                  .done();
          }));
    return o.done();
}

// Every field written by account_json is assigned without a condition, so the struct's own
// defaults, such as the quota of 1 << 30, do not survive the read.
Cloud_Account account_read(const Json& v) {
    Cloud_Account a;
    a.id = json_str(&v, "id");
    a.email = json_str(&v, "email");
    a.kivo_name = json_str(&v, "kivo_name");
    a.name = json_str(&v, "name");
    a.public_key = text_of(&v, "public_key");
    a.recovery_mode = json_str(&v, "recovery_mode");
    a.easy_secret = text_of(&v, "easy_secret");
    a.wrapped = text_of(&v, "wrapped");
    a.quota_bytes = json_int(&v, "quota_bytes");
    a.used_bytes = json_int(&v, "used_bytes");
    // The braces fill Cloud_Device by position: reordering its fields, or putting a new one in the
    // middle, changes what lands where. The same goes for Notification below.
    for (const Json& d : items_of(&v, "devices"))
        a.devices.push_back({json_str(&d, "fingerprint"), json_str(&d, "name"),
                             json_int(&d, "last_seen"), json_int(&d, "has_key") == 1});
    for (const Json& n : items_of(&v, "notifications"))
        a.notifications.push_back({json_int(&n, "id"), json_str(&n, "kind"), text_of(&n, "data"),
                                   json_int(&n, "created")});
    return a;
}

// One message: a line of the log, with its conversation.
std::string message_line(const std::string& conv, const Conv_Message& m) {
    // messages_read splits the log at newlines, so this relies on json_escape leaving no raw
    // newline inside a value. The conversation id is added here because Conv_Message does not
    // carry it, and a line must find its room by itself.
    return Obj()
               .str("conv", conv)
               .num("seq", m.seq)
               .str("from", m.from)
               .num("created", m.created)
               .num("gen", m.gen)
               .str("payload_ct", m.payload_ct)
               .num("deleted", m.deleted)
               .done() +
           "\n";
}

// Reads a message both from a log line and from a "messages" array inside a room. The "conv"
// member is left to the caller.
Conv_Message message_read(const Json& m) {
    Conv_Message x;
    x.seq = json_int(&m, "seq");
    x.from = json_str(&m, "from");
    x.created = json_int(&m, "created");
    x.gen = json_int(&m, "gen");
    x.payload_ct = json_str(&m, "payload_ct");
    x.deleted = json_int(&m, "deleted") == 1;
    return x;
}

// The log's messages into their conversations: each in its place (a message written again
// replaces itself), a line that does not parse (torn by a kill) left out. Gives, by
// conversation, how far the log goes.
std::map<std::string, size_t> messages_read(Server* s, std::string_view text) {
    std::map<std::string, size_t> upto;
    while (!text.empty()) {
        // Without a newline `nl` is npos: substr then takes all that remains and the next line
        // empties `text`, which ends the loop. A last line that lost only its newline still parses
        // and counts.
        size_t nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
        Json v;
        if (!json_parse(line, &v) || v.kind != Json::Kind::Object) continue;
        auto room = s->convs.find(json_str(&v, "conv"));
        // The log is written before "state.json", so a kill between the two can leave messages of
        // a conversation that the saved state does not know yet. They are passed over.
        if (room == s->convs.end()) continue;
        Conv_Message m = message_read(v);
        auto& list = room->second.messages;
        // The message with number seq sits at index seq - 1. With two messages in the list, seq 3
        // is appended, seq 2 replaces index 1, and seq 5 or 0 is skipped, so the list has no gaps.
        const int64_t seq = m.seq;
        if (seq == int64_t(list.size()) + 1) list.push_back(std::move(m));
        else if (seq >= 1 && seq <= int64_t(list.size())) list[size_t(seq - 1)] = std::move(m);
        else continue;
        size_t& n = upto[room->first];
        n = std::max(n, size_t(seq));
    }
    return upto;
}

// Leaves the messages out on purpose: they belong to the log, and with them here each post would
// change the text that state_checkpoint compares and make it rewrite the whole state.
std::string room_json(const Conv_Room& r) {
    Obj o;
    o.str("id", r.id).str("kind", r.kind).num("gen", r.gen).num("ended", r.ended);
    o.raw("members",
          array_of(r.members, [](const std::string& m) { return "\"" + json_escape(m) + "\""; }));
    // A JSON object cannot have a pair as its key, so each map entry becomes a row: (2, "a1") ->
    // "K" is written as {"gen":2,"account":"a1","value":"K"}.
    auto boxes = [&](const std::map<std::pair<int64_t, std::string>, std::string>& m) {
        return array_of(m, [](const auto& kv) {
            return Obj()
                .num("gen", kv.first.first)
                .str("account", kv.first.second)
                .str("value", kv.second)
                .done();
        });
    };
    o.raw("keys", boxes(r.keys)).raw("key_by", boxes(r.key_by));
    o.str("title_ct", r.title_ct).num("title_gen", r.title_gen);
    o.raw("read", array_of(r.read, [](const auto& kv) {
              return Obj().str("account", kv.first).num("seq", kv.second).done();
          }));
    return o.done();
}

Conv_Room room_read(const Json& v) {
    Conv_Room r;
    r.id = json_str(&v, "id");
    r.kind = json_str(&v, "kind");
    r.gen = json_int(&v, "gen");
    r.ended = json_int(&v, "ended") == 1;
    // Members are plain strings in the array, hence `text` rather than a lookup by name. Their
    // order is kept, which matters because the creator comes first.
    for (const Json& m : items_of(&v, "members")) r.members.push_back(m.text);
    for (const Json& k : items_of(&v, "keys"))
        r.keys[{json_int(&k, "gen"), json_str(&k, "account")}] = json_str(&k, "value");
    for (const Json& k : items_of(&v, "key_by"))
        r.key_by[{json_int(&k, "gen"), json_str(&k, "account")}] = json_str(&k, "value");
    // room_json writes no such member, so this normally adds nothing. It takes in messages kept
    // inside the state file, and it runs before messages_read, which then sees them in the list.
    for (const Json& m : items_of(&v, "messages")) r.messages.push_back(message_read(m));
    r.title_ct = json_str(&v, "title_ct");
    r.title_gen = json_int(&v, "title_gen");
    for (const Json& x : items_of(&v, "read"))
        r.read[json_str(&x, "account")] = json_int(&x, "seq");
    return r;
}

// Call with s->lock held. The maps iterate in key order, so an unchanged state gives the same text
// each time, which state_checkpoint needs to see that nothing changed. Transfers, presence, faults
// and mailed codes are not included, so a restarted service begins without them.
std::string everything_json(const Server* s) {
    Obj o;
    o.raw("accounts",
          array_of(s->accounts, [](const auto& kv) { return account_json(kv.second); }));
    o.raw("documents", array_of(s->documents, [](const auto& kv) {
              return Obj()
                  .str("id", kv.first)
                  .bytes("bytes", kv.second.bytes)
                  .num("version", kv.second.version)
                  .done();
          }));
    o.raw("convs", array_of(s->convs, [](const auto& kv) { return room_json(kv.second); }));
    o.raw("attachments", array_of(s->attachments, [](const auto& kv) {
              return Obj()
                  .str("id", kv.first)
                  .str("conv_id", kv.second.conv_id)
                  .bytes("bytes", kv.second.bytes)
                  .done();
          }));
    o.raw("replies", array_of(s->replies, [](const auto& kv) {
              return Obj().str("op", kv.first).bytes("reply", kv.second).done();
          }));
    // The views are a map within a map, and array_of would give one item per account. The loops
    // flatten it to one row per pair: an account with views of two others gives two rows, and one
    // with no views gives none.
    std::string relations = "[";
    for (const auto& [who, views] : s->relations)
        for (const auto& [other, r] : views) {
            if (relations.size() > 1) relations += ',';
            relations += Obj()
                             .str("who", who)
                             .str("other", other)
                             .str("state", r.state)
                             .num("friend", r.friend_)
                             .str("nickname", r.nickname)
                             .num("muted_until", r.muted_until)
                             .num("since", r.since)
                             .done();
        }
    o.raw("relations", relations + "]");
    o.raw("blocks", array_of(s->blocks, [](const auto& b) {
              return Obj().str("who", b.first).str("whom", b.second).done();
          }));
    o.raw("invites", array_of(s->invites, [](const Cloud_Invite& i) {
              return Obj()
                  .str("id", i.id)
                  .str("kind", i.kind)
                  .str("token", i.token)
                  .str("owner", i.owner)
                  .num("created", i.created)
                  .num("expires", i.expires)
                  .done();
          }));
    // The counters are saved so that numbering goes on after a restart rather than beginning again
    // at ids that saved entries already hold.
    o.num("next_invite", s->next_invite).num("next_attachment", s->next_attachment);
    o.num("next_notification", s->next_notification).num("accounts_made", s->accounts_made);
    return o.done();
}

// Call with s->lock held and on a server that has no state yet: map entries are overwritten by
// key, but blocks and invitations are appended, so a second read would double them.
void everything_read(Server* s, const Json& v) {
    for (const Json& a : items_of(&v, "accounts")) {
        Cloud_Account acc = account_read(a);
        // std::move is only a cast here: the key is looked up with acc.email while it is still
        // whole, and the move takes place in the assignment afterwards. The rooms below rely on
        // the same order.
        s->accounts[acc.email] = std::move(acc);
    }
    for (const Json& d : items_of(&v, "documents"))
        s->documents[json_str(&d, "id")] = {text_of(&d, "bytes"), json_int(&d, "version")};
    for (const Json& r : items_of(&v, "convs")) {
        Conv_Room room = room_read(r);
        s->convs[room.id] = std::move(room);
    }
    for (const Json& a : items_of(&v, "attachments"))
        s->attachments[json_str(&a, "id")] = {json_str(&a, "conv_id"), text_of(&a, "bytes")};
    for (const Json& r : items_of(&v, "replies"))
        s->replies[json_str(&r, "op")] = text_of(&r, "reply");
    // The two subscripts rebuild the nested maps, making the outer entry when the first row of an
    // account comes.
    for (const Json& r : items_of(&v, "relations"))
        s->relations[json_str(&r, "who")][json_str(&r, "other")] =
            Relation{json_str(&r, "state"), json_int(&r, "friend") == 1, json_str(&r, "nickname"),
                     json_int(&r, "muted_until"), json_int(&r, "since")};
    for (const Json& b : items_of(&v, "blocks"))
        s->blocks.emplace_back(json_str(&b, "who"), json_str(&b, "whom"));
    for (const Json& i : items_of(&v, "invites"))
        s->invites.push_back({json_str(&i, "id"), json_str(&i, "kind"), json_str(&i, "token"),
                              json_str(&i, "owner"), json_int(&i, "created"),
                              json_int(&i, "expires")});
    // Ids start at 1, so a saved 0 or a negative value is raised to 1, while 7 stays 7.
    // accounts_made is a plain count and may be 0.
    s->next_invite = int(std::max<int64_t>(json_int(&v, "next_invite"), 1));
    s->next_attachment = int(std::max<int64_t>(json_int(&v, "next_attachment"), 1));
    s->next_notification = std::max<int64_t>(json_int(&v, "next_notification"), 1);
    s->accounts_made = int(std::max<int64_t>(json_int(&v, "accounts_made"), 0));
}

} // namespace

// Does not set s->state_dir, which is where state_checkpoint writes. The result of mkdir is not
// looked at, since it also fails when the folder exists. If "state.json" is damaged, false comes
// back with the key already copied and *have_key true, but with no state taken over.
bool state_load(Server* s, const std::string& dir, bool* have_key) {
    *have_key = false;
    ::mkdir(dir.c_str(), 0700);
    // The limit lies above the 32 bytes expected, so that a key file a little too long shows its
    // wrong size instead of being cut to fit.
    if (auto key = base::read_file(dir + "/key", 64)) {
        if (key->size() != 32) return false; // a damaged key file is not replaced
        std::memcpy(s->private_key, key->data(), 32);
        // Clears the temporary copy of the private key, so it has to come after the memcpy.
        wipe(*key);
        *have_key = true;
    }
    auto text = base::read_file(dir + "/state.json", size_t(1) << 31);
    // Returns before the log is read, as messages have no place without their conversations.
    // state_written stays empty, which no written state equals, so the first checkpoint writes the
    // file.
    if (!text) return true; // a first start
    Json v;
    if (!json_parse(*text, &v) || v.kind != Json::Kind::Object) return false;
    // Only s->lock is taken, though state_written and messages_logged are set below as well, so
    // this has to run before any thread can reach state_checkpoint.
    std::lock_guard<std::mutex> g(s->lock);
    // The conversations must be in place before the log is read, because messages_read looks each
    // one up and drops lines it cannot match.
    everything_read(s, v);
    std::map<std::string, size_t> logged;
    if (auto log = base::read_file(dir + "/messages.log", size_t(1) << 31))
        logged = messages_read(s, *log);
    // Messages a state of the earlier form kept in "state.json" go to the log at the next write.
    for (auto& [id, room] : s->convs) s->messages_logged[id] = logged[id];
    // The text as it stands on disk is kept for comparison; a file written in another form differs
    // from what everything_json gives and is replaced at the next checkpoint.
    s->state_written = std::move(*text);
    return true;
}

void state_checkpoint(Server* s) {
    // Held through the file writes, so that two sessions cannot write their snapshots in the wrong
    // order. s->lock is taken after it and only for the snapshot, so requests do not wait for the
    // disk. The caller must not hold s->lock, which is not recursive.
    std::lock_guard<std::mutex> w(s->state_lock);
    std::string text, appended;
    bool rewrite_log = false;
    {
        std::lock_guard<std::mutex> g(s->lock);
        text = everything_json(s);
        for (auto& [id, room] : s->convs) {
            // A conversation seen for the first time gets 0 here, so all its messages count as
            // new. With 3 logged and 5 present, indices 3 and 4 are appended and the count becomes
            // 5.
            size_t& logged = s->messages_logged[id];
            if (room.messages.size() < logged) rewrite_log = true; // a test took some away
            for (size_t i = logged; i < room.messages.size(); ++i)
                appended += message_line(id, room.messages[i]);
            logged = room.messages.size();
        }
        // Appending cannot take lines away, so the log is made anew from every conversation, not
        // just the one that shrank. The tails gathered above are dropped first, or they would
        // appear twice.
        if (rewrite_log) {
            appended.clear();
            for (auto& [id, room] : s->convs)
                for (const Conv_Message& m : room.messages) appended += message_line(id, m);
        }
    }
    const std::string& dir = s->state_dir;
    // The messages first: the state never names a reply whose message is not written.
    if (rewrite_log) {
        base::Atomic_Write how;
        how.lock = how.sync = false;
        (void)base::write_file_atomic(dir + "/messages.log", appended, how);
    } else if (!appended.empty()) {
        // The mode applies only when this call creates the file. O_APPEND puts the new lines after
        // those already there, so the cost of a post does not grow with the log.
        int fd = ::open((dir + "/messages.log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC,
                        0600);
        if (fd >= 0) {
            (void)base::write_all(fd, appended);
            ::close(fd);
        }
    }
    // Messages are not part of this text, so a change to them alone touches the log and leaves
    // "state.json" as it is.
    if (text == s->state_written) return;
    base::Atomic_Write how;
    how.lock = false;
    how.sync = false; // a kill loses nothing the system took; a power cut is not tested
    // The remembered text changes only when the write succeeded; after a failure the comparison
    // still differs and the next checkpoint tries again.
    if (base::write_file_atomic(dir + "/state.json", text, how)) s->state_written = std::move(text);
}

// Writes everything whole instead of adding to it, and unlike state_checkpoint tells the caller of
// a failure. When the key cannot be written, nothing else is. `dir` should be the folder that
// checkpoints use, since the counts and text remembered here describe its files.
bool state_save(Server* s, const std::string& dir, bool key_too) {
    if (key_too && !base::write_file_atomic(
                       dir + "/key", std::string_view((const char*)s->private_key, 32), 0600))
        return false;
    // The same lock order as in state_checkpoint; taking them the other way round could leave the
    // two waiting for each other.
    std::lock_guard<std::mutex> w(s->state_lock);
    std::string text, log;
    {
        std::lock_guard<std::mutex> g(s->lock);
        text = everything_json(s);
        for (auto& [id, room] : s->convs) {
            for (const Conv_Message& m : room.messages) log += message_line(id, m);
            // The log about to be written holds all these messages, so a later checkpoint appends
            // only what comes after them.
            s->messages_logged[id] = room.messages.size();
        }
    }
    // The log goes before the state here too: if the second write fails, the older state still
    // loads, and lines of conversations it does not know are skipped.
    if (!base::write_file_atomic(dir + "/messages.log", log, 0600)) return false;
    if (!base::write_file_atomic(dir + "/state.json", text, 0600)) return false;
    s->state_written = std::move(text);
    return true;
}

} // namespace kivocloud::testserver
