// The notes sync through the account's self conversation: the worker thread that scans the
// notes folder and applies what arrives, the queue the history worker posts its commands to,
// and the frame's tick that carries both ways between the queues and the conversation.
// Covered by kivocloud/test/self_sync_window_test.py.
#include "src/app/account/notes_sync.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "base/file.h"
#include "base/json.h"
#include "base/json_read.h"
#include "base/text.h"
#include "kivocloud/conv.h"
#include "kivocloud/crypto.h"
#include "kivocloud/notesync.h"
#include "kivocloud/rest.h"
#include "src/app/account/account.h"
#include "src/app/core/app.h"
#include "src/app/history/recorder.h"
#include "src/app/platform/folders.h"
#include "src/app/platform/platform.h"
#include "src/notecloud/notecloud.h"

namespace app {

namespace {

namespace ns = kivocloud::notesync;

// The folder is looked at this often for notes that changed.
constexpr int64_t scan_every_ns = 2'000'000'000;
// Messages waiting to go out (the account offline for long): past this the oldest are dropped.
constexpr size_t queue_max = 512;
// A self conversation asked for and not known yet holds the messages back this long, so that
// one computer does not make two.
constexpr int64_t self_wait_ns = 10'000'000'000;

struct Sync_Shared {
    std::mutex lock;
    std::condition_variable wake;
    std::thread thread;
    bool started = false, stop = false;
    std::vector<std::string> out; // messages to send, without the sync prefix; wiped when sent
    int64_t posted = 0;
    std::vector<std::string> in; // payloads taken from the self conversation
    std::string device;          // this computer's device id
    std::string folder;          // the notes folder
    std::string state;           // where the sync keeps the notes' versions it has seen
    std::atomic<bool> ready{false}, notes_on{false}, hist_on{false};
    std::atomic<int64_t> conflict_copies{0}; // copies made for notes changed on both at once
    // Main thread: when a self conversation was last asked for.
    int64_t self_asked_ns = 0;
    App* app = nullptr; // whose history the received commands go to
};

Sync_Shared sync;

void queue_out(std::string text) {
    // What is too long for one message of the conversation stays here (a long note still goes
    // through the notepad's own sync).
    if (text.size() + kivocloud::sync_prefix.size() > kivocloud::max_text_bytes) {
        kivocloud::wipe(text);
        return;
    }
    {
        std::lock_guard<std::mutex> hold(sync.lock);
        if (sync.out.size() >= queue_max) {
            kivocloud::wipe(sync.out.front());
            sync.out.erase(sync.out.begin());
        }
        sync.out.push_back(std::move(text));
        ++sync.posted;
    }
    main_wake();
}

// The conversation store's hook: a sync payload arrived in the self conversation.
void on_sync(kivocloud::Convs*, int64_t, std::string_view payload, void*) {
    {
        std::lock_guard<std::mutex> hold(sync.lock);
        if (sync.in.size() >= queue_max) {
            kivocloud::wipe(sync.in.front());
            sync.in.erase(sync.in.begin());
        }
        sync.in.emplace_back(payload);
    }
    sync.wake.notify_one();
}

// "n:" and {"d": this computer, "r": the note's record line, "b": the version it was edited
// from (a hash of that text; empty for a new note)}.
std::string note_message(const std::string& device, std::string_view line, std::string_view base) {
    std::string out = "n:{\"d\":";
    base::json_quote(out, device);
    out += ",\"r\":";
    base::json_quote(out, line);
    out += ",\"b\":";
    base::json_quote(out, base);
    out += "}";
    return out;
}

// A version of a note, as messages name it: the first 16 bytes of its SHA-256 in hexadecimal.
std::string version_of(std::string_view text) {
    uint8_t d[32];
    kivocloud::sha256(text, d);
    std::string out;
    for (int i = 0; i < 16; ++i) out += base::str_printf("%02x", d[i]);
    return out;
}

// The notes' versions this computer has had or taken, newest last, by name: an edit that
// arrives of a version seen here is an old one, not an edit of its own. Kept (sealed) across
// starts, since a start takes the conversation's messages again.
using Versions = std::map<std::string, std::vector<std::string>>;
constexpr size_t versions_per_note = 64;

void versions_add(Versions& v, const std::string& name, const std::string& version) {
    std::vector<std::string>& list = v[name];
    if (std::find(list.begin(), list.end(), version) != list.end()) return;
    list.push_back(version);
    if (list.size() > versions_per_note) list.erase(list.begin());
}

bool versions_have(const Versions& v, const std::string& name, const std::string& version) {
    auto it = v.find(name);
    return it != v.end() &&
           std::find(it->second.begin(), it->second.end(), version) != it->second.end();
}

std::string versions_path(const std::string& folder) { return folder + "/versions"; }

Versions versions_read(const std::string& folder) {
    Versions v;
    auto raw = base::read_file(versions_path(folder), 8u << 20);
    std::string plain;
    if (!raw || !kivocloud::rest_open(folder, *raw, &plain)) return v;
    std::string_view rest = plain;
    while (!rest.empty()) {
        size_t nl = rest.find('\n');
        std::string_view line = rest.substr(0, nl);
        rest.remove_prefix(nl == std::string_view::npos ? rest.size() : nl + 1);
        size_t tab = line.find('\t');
        if (tab == std::string_view::npos) continue;
        std::string name(line.substr(0, tab));
        std::string_view hashes = line.substr(tab + 1);
        while (!hashes.empty()) {
            size_t sp = hashes.find(' ');
            if (sp) versions_add(v, name, std::string(hashes.substr(0, sp)));
            hashes.remove_prefix(sp == std::string_view::npos ? hashes.size() : sp + 1);
        }
    }
    kivocloud::wipe(plain);
    return v;
}

void versions_write(const std::string& folder, const Versions& v) {
    std::string plain, sealed;
    for (const auto& [name, list] : v) {
        plain += name + "\t";
        for (const std::string& h : list) plain += h + " ";
        plain += "\n";
    }
    if (kivocloud::rest_seal(folder, plain, &sealed))
        (void)base::write_file_atomic(versions_path(folder), sealed, 0600);
}

// A note record's text; false for a deletion or a record without one.
bool record_text(const ns::Sync_Record& r, std::string* text) {
    kivocloud::Json v;
    if (r.del || !kivocloud::json_parse(r.line, &v)) return false;
    const kivocloud::Json* t = v.member("text");
    if (!t || t->kind != kivocloud::Json::Kind::String) return false;
    *text = t->text;
    return true;
}

// The records of a document by kind and key.
std::map<std::string, ns::Sync_Record> records_of(std::string_view doc) {
    std::map<std::string, ns::Sync_Record> out;
    for (const ns::Sync_Record& r : ns::parse(doc)) out[r.kind + ":" + r.key] = r;
    return out;
}

struct Worker {
    std::string folder, device, state; // the notes folder, this computer, the sync's folder
    std::string last;                  // the notes as the last scan found them
    Versions versions;
    bool versions_changed = false;
};

void remember(Worker& w, const std::string& name, const std::string& version) {
    if (!versions_have(w.versions, name, version)) {
        versions_add(w.versions, name, version);
        w.versions_changed = true;
    }
}

// The notes that changed since the last scan, posted, each naming the version it was edited
// from; `last` becomes the new scan.
void scan_and_post(Worker& w) {
    std::string doc = notecloud::nc_scan(w.folder, w.last);
    if (doc == w.last) {
        kivocloud::wipe(doc);
        return;
    }
    std::map<std::string, ns::Sync_Record> before = records_of(w.last);
    for (const ns::Sync_Record& r : ns::parse(doc)) {
        if (r.kind != "n") continue;
        auto it = before.find(r.kind + ":" + r.key);
        if (it != before.end() && it->second.line == r.line) continue;
        std::string was, now;
        std::string base =
            it != before.end() && record_text(it->second, &was) ? version_of(was) : "";
        if (record_text(r, &now)) remember(w, r.key, version_of(now));
        queue_out(note_message(w.device, r.line, base));
        kivocloud::wipe(was);
        kivocloud::wipe(now);
    }
    kivocloud::wipe(w.last);
    w.last = std::move(doc);
}

int64_t mtime_ms(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return -1;
    return int64_t(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
}

bool write_note(const std::string& folder, const std::string& name, std::string_view text,
                int64_t t) {
    const std::string path = folder + "/" + name + ".md";
    if (!notecloud::note_write(folder, path, text)) return false;
    struct timespec ts[2];
    ts[0].tv_sec = ts[1].tv_sec = t / 1000;
    ts[0].tv_nsec = ts[1].tv_nsec = (t % 1000) * 1000000;
    ::utimensat(AT_FDCWD, path.c_str(), ts, 0);
    return true;
}

std::string free_copy_name(const std::string& folder, const std::string& name) {
    std::string n = name + " (conflict)";
    for (int i = 2; mtime_ms(folder + "/" + n + ".md") >= 0 && i < 1000; i++)
        n = name + " (conflict " + std::to_string(i) + ")";
    return n;
}

// Whether the merge keeps b over a: the later edit, equal times to the line that sorts higher
// (the notepad sync's rule, so both computers choose alike).
bool wins_over(const ns::Sync_Record& b, const ns::Sync_Record& a) {
    return b.t > a.t || (b.t == a.t && b.line.compare(a.line) > 0);
}

// A note from another computer of the account, against the folder as it is now (edits made
// here since the last scan are posted first). The edit goes in when it was made over the
// version here; an edit of a version seen before is old; otherwise both computers changed the
// note at once, and both texts are kept: the later edit under its name, the other as
// "NAME (conflict)" (the other computer, given ours, keeps the same two). False when the note
// changed while this ran: it is taken again at the next pass.
bool note_incoming(Worker& w, std::string_view json) {
    base::Json v;
    if (!base::json_read(json, &v) || v.kind != base::Json::Kind::Object) return true;
    const base::Json* d = v.member("d");
    const base::Json* r = v.member("r");
    const base::Json* b = v.member("b");
    if (!d || !r || d->kind != base::Json::Kind::String || r->kind != base::Json::Kind::String)
        return true;
    if (d->text == w.device) return true; // this computer's own, back from the conversation
    const std::string base_version = b && b->kind == base::Json::Kind::String ? b->text : "";
    std::vector<ns::Sync_Record> records = ns::parse(r->text);
    if (records.size() != 1 || records[0].kind != "n" || !notecloud::name_ok(records[0].key))
        return true;
    const ns::Sync_Record& there = records[0];
    scan_and_post(w);
    std::map<std::string, ns::Sync_Record> here_all = records_of(w.last);
    auto here_it = here_all.find("n:" + there.key);
    const ns::Sync_Record* here = here_it == here_all.end() ? nullptr : &here_it->second;
    std::string mine, theirs;
    const bool have = here && record_text(*here, &mine);
    const bool given = record_text(there, &theirs);
    const std::string path = w.folder + "/" + there.key + ".md";
    // The file as the scan read it: its time is the record's (a deleted note has none).
    const int64_t seen_at = have ? here->t : -1;
    bool ok = true;
    auto done = [&] {
        kivocloud::wipe(mine);
        kivocloud::wipe(theirs);
        std::string now = notecloud::nc_scan(w.folder, w.last);
        kivocloud::wipe(w.last);
        w.last = std::move(now);
        return ok;
    };
    // Something typed since the scan: this waits for the next pass.
    auto unchanged = [&] { return mtime_ms(path) == seen_at; };
    if (!given) {
        // A deletion goes in only over the version it deleted; a note edited here meanwhile
        // stays (and reaches the other computer as an edit).
        if (have && version_of(mine) == base_version) {
            if (!unchanged()) return ok = false, done();
            ::unlink(path.c_str());
        }
        return done();
    }
    const std::string version = version_of(theirs);
    if (have && mine == theirs) {
        remember(w, there.key, version);
        return done();
    }
    if (versions_have(w.versions, there.key, version)) return done(); // an old version
    remember(w, there.key, version);
    if (!have || version_of(mine) == base_version) {
        if (!unchanged()) return ok = false, done();
        if (!write_note(w.folder, there.key, theirs, there.t)) ok = false;
        return done();
    }
    // Both changed the note at once: both texts stay.
    if (!unchanged()) return ok = false, done();
    const bool they_win = wins_over(there, *here);
    const std::string copy = free_copy_name(w.folder, there.key);
    bool written = they_win ? write_note(w.folder, copy, mine, here->t) &&
                                  write_note(w.folder, there.key, theirs, there.t)
                            : write_note(w.folder, copy, theirs, there.t);
    if (!written) ok = false;
    else sync.conflict_copies.fetch_add(1);
    std::string now = notecloud::nc_scan(w.folder, w.last);
    // The copy counts as new here, so it goes to the other computer at the next scan.
    std::string kept;
    for (const ns::Sync_Record& rec : ns::parse(now))
        if (!(rec.kind == "n" && rec.key == copy)) kept += std::string(rec.line) + "\n";
    kivocloud::wipe(now);
    kivocloud::wipe(mine);
    kivocloud::wipe(theirs);
    kivocloud::wipe(w.last);
    w.last = ns::canonical(ns::parse(kept));
    kivocloud::wipe(kept);
    return ok;
}

void worker_main() {
    Thread_Start started("notes sync");
    Worker w;
    bool scanned = false;
    int64_t next_scan = 0;
    std::unique_lock<std::mutex> hold(sync.lock);
    for (;;) {
        sync.wake.wait_for(hold, std::chrono::nanoseconds(scan_every_ns),
                           [] { return sync.stop || !sync.in.empty(); });
        if (sync.stop) break;
        std::vector<std::string> in = std::move(sync.in);
        sync.in.clear();
        w.device = sync.device;
        w.folder = sync.folder;
        w.state = sync.state;
        hold.unlock();
        const bool notes = sync.notes_on.load() && !w.folder.empty();
        // The first scan is where changes count from; what arrived before it merges with it.
        if (notes && !scanned && sync.ready.load()) {
            w.last = notecloud::nc_scan(w.folder, "");
            if (!w.state.empty()) w.versions = versions_read(w.state);
            std::string text;
            for (const ns::Sync_Record& r : ns::parse(w.last))
                if (r.kind == "n" && record_text(r, &text)) remember(w, r.key, version_of(text));
            kivocloud::wipe(text);
            scanned = true;
            next_scan = base::monotonic_ns() + scan_every_ns;
        }
        std::vector<std::string> again;
        for (std::string& payload : in) {
            std::string_view p(payload);
            if (p.starts_with("h:")) {
                if (sync.hist_on.load() && sync.app) history_share_incoming(*sync.app, p.substr(2));
            } else if (p.starts_with("n:") && notes && scanned && !w.device.empty()) {
                if (!note_incoming(w, p.substr(2))) {
                    again.push_back(std::move(payload));
                    continue;
                }
            }
            kivocloud::wipe(payload);
        }
        if (notes && scanned && sync.ready.load() && !w.device.empty() &&
            base::monotonic_ns() >= next_scan) {
            next_scan = base::monotonic_ns() + scan_every_ns;
            scan_and_post(w);
        }
        if (w.versions_changed && !w.state.empty()) {
            versions_write(w.state, w.versions);
            w.versions_changed = false;
        }
        if (!notes && scanned) {
            kivocloud::wipe(w.last);
            w.last.clear();
            scanned = false; // turned on again, it counts from a new scan
        }
        hold.lock();
        // What changed while it was being taken waits for the next pass, in its order.
        sync.in.insert(sync.in.begin(), std::make_move_iterator(again.begin()),
                       std::make_move_iterator(again.end()));
    }
    hold.unlock();
    kivocloud::wipe(w.last);
}

// The account's own self conversation, when it is known.
kivocloud::Conversation* self_conversation(kivocloud::Convs& convs) {
    for (kivocloud::Conversation* conv : convs.convs)
        if (conv->is_self && !conv->gone) return conv;
    return nullptr;
}

} // namespace

void notes_sync_tick(App& app, Cloud_State& c) {
    const Setting_Vars& v = app.settings.vars;
    const std::string device = c.account.keys_read ? kivocloud::this_fingerprint(&c.account) : "";
    const bool online = c.started && c.convs.online && kivocloud::signed_in(&c.account);
    const bool unlocked = online && kivocloud::has_account(&c.account);
    history_share_set(app, v.hist_share, unlocked, device, queue_out);
    sync.notes_on = v.notes_sync;
    sync.hist_on = v.hist_share;
    if (!v.notes_sync && !v.hist_share) {
        sync.ready = false;
        return;
    }
    if (!sync.started) {
        const std::string data = app_dir_parts(App_Dir_Kind::Data);
        {
            std::lock_guard<std::mutex> hold(sync.lock);
            sync.folder = data.empty() ? std::string() : data + "/notes";
            sync.state = data.empty() ? std::string() : data + "/notes-sync";
            sync.app = &app;
            sync.stop = false;
        }
        if (!data.empty()) {
            kivocloud::private_folder(sync.folder);
            kivocloud::private_folder(sync.state);
        }
        try {
            sync.thread = std::thread(worker_main);
            sync.started = true;
        } catch (...) {
            return; // no thread: nothing is synced this run
        }
    }
    c.convs.on_sync = on_sync;
    {
        std::lock_guard<std::mutex> hold(sync.lock);
        sync.device = device;
    }
    sync.ready = unlocked && !device.empty();
    if (!sync.ready) return;
    std::vector<std::string> out;
    {
        std::lock_guard<std::mutex> hold(sync.lock);
        out = std::move(sync.out);
        sync.out.clear();
    }
    const int64_t now = base::monotonic_ns();
    for (size_t i = 0; i < out.size(); ++i) {
        std::string text = std::string(kivocloud::sync_prefix) + out[i];
        if (kivocloud::Conversation* self = self_conversation(c.convs)) {
            kivocloud::conv_send(&c.convs, self, text);
        } else if (sync.self_asked_ns == 0 || now - sync.self_asked_ns > self_wait_ns) {
            // The first message makes the conversation and goes in once it exists.
            sync.self_asked_ns = now;
            kivocloud::conv_start_self(&c.convs, text);
        } else {
            // The conversation asked for is on its way: the rest wait for it.
            std::lock_guard<std::mutex> hold(sync.lock);
            sync.out.insert(sync.out.begin(), std::make_move_iterator(out.begin() + long(i)),
                            std::make_move_iterator(out.end()));
            kivocloud::wipe(text);
            break;
        }
        kivocloud::wipe(text);
        kivocloud::wipe(out[i]);
    }
}

int64_t notes_sync_conflict_copies() { return sync.conflict_copies.load(); }

void notes_sync_end() {
    {
        std::lock_guard<std::mutex> hold(sync.lock);
        sync.stop = true;
    }
    sync.wake.notify_one();
    if (sync.thread.joinable()) sync.thread.join();
    sync.started = false;
    std::lock_guard<std::mutex> hold(sync.lock);
    for (std::string& s : sync.out) kivocloud::wipe(s);
    for (std::string& s : sync.in) kivocloud::wipe(s);
    sync.out.clear();
    sync.in.clear();
}

} // namespace app
