// The notes sync through the account's self conversation: the worker thread that scans the
// notes folder and applies what arrives, the queue the history worker posts its commands to,
// and the frame's tick that carries both ways between the queues and the conversation.
// Covered by kivocloud/test/self_sync_window_test.py.
#include "src/app/account/notes_sync.h"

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
#include "base/json.h"
#include "base/json_read.h"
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
    std::atomic<bool> ready{false}, notes_on{false}, hist_on{false};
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

// "n:" and {"d": this computer, "r": the note's record line}.
std::string note_message(const std::string& device, std::string_view line) {
    std::string out = "n:{\"d\":";
    base::json_quote(out, device);
    out += ",\"r\":";
    base::json_quote(out, line);
    out += "}";
    return out;
}

// The records of a document by kind and key, their lines.
std::map<std::string, std::string> lines_of(std::string_view doc) {
    std::map<std::string, std::string> out;
    for (const ns::Sync_Record& r : ns::parse(doc)) out[r.kind + ":" + r.key] = std::string(r.line);
    return out;
}

// The notes that changed since the last scan, posted; `last` becomes the new scan.
void scan_and_post(const std::string& folder, const std::string& device, std::string& last) {
    std::string doc = notecloud::nc_scan(folder, last);
    if (doc == last) {
        kivocloud::wipe(doc);
        return;
    }
    std::map<std::string, std::string> before = lines_of(last);
    for (const ns::Sync_Record& r : ns::parse(doc)) {
        if (r.kind != "n") continue;
        auto it = before.find(r.kind + ":" + r.key);
        if (it != before.end() && it->second == r.line) continue;
        queue_out(note_message(device, r.line));
    }
    for (auto& [key, line] : before) kivocloud::wipe(line);
    kivocloud::wipe(last);
    last = std::move(doc);
}

// A note from another computer of the account: merged with the folder as it is now (the newer
// edit wins; a note changed here since the last scan keeps its text as a note of its own).
void note_incoming(const std::string& folder, const std::string& device, std::string_view json,
                   std::string& last) {
    base::Json v;
    if (!base::json_read(json, &v) || v.kind != base::Json::Kind::Object) return;
    const base::Json* d = v.member("d");
    const base::Json* r = v.member("r");
    if (!d || !r || d->kind != base::Json::Kind::String || r->kind != base::Json::Kind::String)
        return;
    if (d->text == device) return; // this computer's own, back from the conversation
    std::vector<ns::Sync_Record> records = ns::parse(r->text);
    if (records.size() != 1 || records[0].kind != "n" || !notecloud::name_ok(records[0].key))
        return;
    std::string here = notecloud::nc_scan(folder, last);
    std::string merged = ns::merge(here, r->text);
    (void)notecloud::nc_apply(folder, merged, last);
    kivocloud::wipe(here);
    kivocloud::wipe(merged);
    // What it wrote is the folder's now, not a change of this computer's to send back.
    std::string now = notecloud::nc_scan(folder, last);
    kivocloud::wipe(last);
    last = std::move(now);
}

void worker_main() {
    Thread_Start started("notes sync");
    std::string last; // the notes as the last scan found them
    bool scanned = false;
    int64_t next_scan = 0;
    std::unique_lock<std::mutex> hold(sync.lock);
    for (;;) {
        sync.wake.wait_for(hold, std::chrono::nanoseconds(scan_every_ns),
                           [] { return sync.stop || !sync.in.empty(); });
        if (sync.stop) break;
        std::vector<std::string> in = std::move(sync.in);
        sync.in.clear();
        const std::string device = sync.device, folder = sync.folder;
        hold.unlock();
        const bool notes = sync.notes_on.load() && !folder.empty();
        // The first scan is where changes count from; what arrived before it merges with it.
        if (notes && !scanned && sync.ready.load()) {
            last = notecloud::nc_scan(folder, "");
            scanned = true;
            next_scan = base::monotonic_ns() + scan_every_ns;
        }
        for (std::string& payload : in) {
            std::string_view p(payload);
            if (p.starts_with("h:")) {
                if (sync.hist_on.load() && sync.app) history_share_incoming(*sync.app, p.substr(2));
            } else if (p.starts_with("n:") && notes && scanned && !device.empty()) {
                note_incoming(folder, device, p.substr(2), last);
            }
            kivocloud::wipe(payload);
        }
        if (notes && scanned && sync.ready.load() && !device.empty() &&
            base::monotonic_ns() >= next_scan) {
            next_scan = base::monotonic_ns() + scan_every_ns;
            scan_and_post(folder, device, last);
        }
        if (!notes && scanned) {
            kivocloud::wipe(last);
            last.clear();
            scanned = false; // turned on again, it counts from a new scan
        }
        hold.lock();
    }
    hold.unlock();
    kivocloud::wipe(last);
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
            sync.app = &app;
            sync.stop = false;
        }
        if (!data.empty()) kivocloud::private_folder(sync.folder);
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
