// The notes sync through the account's self conversation: the queue that the worker and the
// history worker post to (a message larger than one of the conversation goes in pieces,
// notes_pieces.cpp, joined again on the other side), the worker thread that scans the notes
// folder and takes what arrives (notes_sync_apply.cpp), and the frame's tick that carries both
// ways between the queues and the conversation.
// Covered by kivocloud/test/self_sync_window_test.py.
#include "src/app/account/notes_sync.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "kivocloud/conv.h"
#include "kivocloud/crypto.h"
#include "src/app/account/account.h"
#include "src/app/account/notes_sync_internal.h"
#include "src/app/core/app.h"
#include "src/app/history/recorder.h"
#include "src/app/platform/folders.h"
#include "src/app/platform/platform.h"

namespace app {

namespace {

using namespace notes_sync_detail;

// The folder is looked at this often for notes that changed; notes that could not be taken yet
// are offered again as often.
constexpr int64_t scan_every_ns = 2'000'000'000;
// Messages waiting to go out (the account offline for long): past these the oldest are dropped,
// and the sync says so.
constexpr size_t queue_max = 4096;
constexpr size_t queue_max_bytes = size_t(64) << 20;
// Payloads that arrived and wait to be taken (before the first scan, or a disk that is full).
constexpr size_t waiting_max = 4096;
// A self conversation asked for and not known yet holds the messages back this long, so that
// one computer does not make two.
constexpr int64_t self_wait_ns = 10'000'000'000;
// At most this many sync messages wait in the outbox at once: each outbox change writes the
// whole outbox to disk, and the conversation posts one at a time anyway.
constexpr size_t sending_max = 4;

const char* const sent_error = "Some notes could not be sent to your other computers";
const char* const written_error = "Some notes from your other computers could not be written";

struct Sync_Shared {
    std::mutex lock;
    std::condition_variable wake;
    std::thread thread;
    bool started = false, stop = false;
    std::vector<std::string> out; // messages to send, without the sync prefix; wiped when sent
    size_t out_bytes = 0;
    std::vector<std::string> in; // payloads taken from the self conversation
    std::string device;          // this computer's device id
    std::string folder;          // the notes folder
    std::string state;           // where the sync keeps the notes' versions it has seen
    // What the sync could not do: send (the queue overflowed, the conversation refused a
    // message) or write what came; empty when all went.
    std::string send_error, write_error;
    std::atomic<bool> ready{false}, notes_on{false}, hist_on{false};
    std::atomic<int64_t> conflict_copies{0}; // copies made or grown for clashes that did not merge
    // Main thread: when a self conversation was last asked for.
    int64_t self_asked_ns = 0;
    App* app = nullptr; // whose history the received commands go to
};

Sync_Shared sync;

bool fits_one_message(std::string_view text) {
    const size_t whole = text.size() + kivocloud::sync_prefix.size();
    return whole <= kivocloud::max_text_bytes &&
           kivocloud::post_fits(std::string(kivocloud::sync_prefix) + std::string(text));
}

} // namespace

namespace notes_sync_detail {

void queue_out(std::string text) {
    std::vector<std::string> messages;
    std::string device;
    {
        std::lock_guard<std::mutex> hold(sync.lock);
        device = sync.device;
    }
    if (fits_one_message(text)) messages.push_back(std::move(text));
    else if (text.size() <= joined_max) messages = pieces_of(text, device);
    kivocloud::wipe(text);
    {
        std::lock_guard<std::mutex> hold(sync.lock);
        if (messages.empty())
            sync.send_error = sent_error; // larger than any note the notepad opens
        for (std::string& m : messages) {
            sync.out_bytes += m.size();
            sync.out.push_back(std::move(m));
        }
        while (!sync.out.empty() &&
               (sync.out.size() > queue_max || sync.out_bytes > queue_max_bytes)) {
            sync.out_bytes -= sync.out.front().size();
            kivocloud::wipe(sync.out.front());
            sync.out.erase(sync.out.begin());
            sync.send_error = sent_error;
        }
    }
    main_wake();
}

} // namespace notes_sync_detail

namespace {

// The conversation store's hook: a sync payload arrived in the self conversation.
void on_sync(kivocloud::Convs*, int64_t, std::string_view payload, void*) {
    {
        std::lock_guard<std::mutex> hold(sync.lock);
        if (sync.in.size() >= waiting_max) {
            kivocloud::wipe(sync.in.front());
            sync.in.erase(sync.in.begin());
        }
        sync.in.emplace_back(payload);
    }
    sync.wake.notify_one();
}

// Payloads waiting to be taken, kept within bounds (the oldest go first).
void waiting_push(std::vector<std::string>& waiting, std::string payload) {
    if (waiting.size() >= waiting_max) {
        kivocloud::wipe(waiting.front());
        waiting.erase(waiting.begin());
    }
    waiting.push_back(std::move(payload));
}

// One pass over what arrived, in order: commands go to the history, notes to the folder once
// the first scan is made; what cannot be taken yet waits for the next pass.
void take_payloads(Worker& w, Pieces& pieces, std::vector<std::string>& work,
                   std::vector<std::string>& waiting, bool notes, bool scanned) {
    // Once a note waits, the notes after it wait behind it: an edit is taken after the one it
    // was made over.
    bool behind = false;
    for (size_t i = 0; i < work.size(); ++i) {
        std::string& payload = work[i];
        std::string_view p(payload);
        if (p.starts_with("p:")) {
            // The last piece of a message brings it whole: it is taken next, in its place.
            std::string whole;
            const bool complete = piece_take(pieces, p.substr(2), w.device, &whole);
            kivocloud::wipe(payload);
            if (complete) work.insert(work.begin() + long(i) + 1, std::move(whole));
            continue;
        }
        if (p.starts_with("h:")) {
            if (sync.hist_on.load() && sync.app) history_share_incoming(*sync.app, p.substr(2));
        } else if (p.starts_with("n:") && notes) {
            if (behind || !scanned || w.device.empty() ||
                note_incoming(w, p.substr(2)) == Taken::Again) {
                behind = true;
                waiting_push(waiting, std::move(payload));
                continue;
            }
        }
        kivocloud::wipe(payload);
    }
}

void worker_main() {
    Thread_Start started("notes sync");
    Worker w;
    Pieces pieces;
    std::vector<std::string> waiting;
    bool scanned = false;
    int64_t next_scan = 0;
    std::unique_lock<std::mutex> hold(sync.lock);
    for (;;) {
        sync.wake.wait_for(hold, std::chrono::nanoseconds(scan_every_ns),
                           [] { return sync.stop || !sync.in.empty(); });
        if (sync.stop) break;
        std::vector<std::string> work = std::move(waiting);
        waiting.clear();
        for (std::string& p : sync.in) work.push_back(std::move(p));
        sync.in.clear();
        w.device = sync.device;
        w.folder = sync.folder;
        w.state = sync.state;
        hold.unlock();
        const bool notes = sync.notes_on.load() && !w.folder.empty();
        if (notes && !scanned && sync.ready.load() && !w.device.empty()) {
            first_scan(w);
            scanned = true;
            next_scan = base::monotonic_ns() + scan_every_ns;
        }
        w.write_failed = false;
        take_payloads(w, pieces, work, waiting, notes, scanned);
        if (notes && scanned && sync.ready.load() && !w.device.empty() &&
            base::monotonic_ns() >= next_scan) {
            next_scan = base::monotonic_ns() + scan_every_ns;
            scan_and_post(w);
        }
        worker_save(w);
        sync.conflict_copies.store(w.conflict_copies);
        if (!notes && scanned) {
            kivocloud::wipe(w.last);
            w.last.clear();
            scanned = false; // turned on again, it counts from a new scan
        }
        hold.lock();
        // A note that could not be written is said until it is.
        bool unwritten = w.write_failed ||
                         (!sync.write_error.empty() &&
                          std::any_of(waiting.begin(), waiting.end(),
                                      [](const std::string& p) { return p.starts_with("n:"); }));
        sync.write_error = unwritten ? written_error : "";
    }
    hold.unlock();
    worker_save(w, true);
    for (std::string& p : waiting) kivocloud::wipe(p);
}

// The account's own self conversation, when it is known.
kivocloud::Conversation* self_conversation(kivocloud::Convs& convs) {
    for (kivocloud::Conversation* conv : convs.convs)
        if (conv->is_self && !conv->gone) return conv;
    return nullptr;
}

// The sync messages of the self conversation still in the outbox.
size_t sending(const kivocloud::Convs& convs, const kivocloud::Conversation* self) {
    size_t n = 0;
    for (const kivocloud::Outbox_Item& it : convs.outbox)
        if (!it.failed && (self ? it.conv_id == self->conv_id : it.conv_id.empty()) &&
            std::string_view(it.text).starts_with(kivocloud::sync_prefix))
            ++n;
    return n;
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
    kivocloud::Conversation* self = self_conversation(c.convs);
    size_t busy = sending(c.convs, self);
    const int64_t now = base::monotonic_ns();
    while (busy < sending_max) {
        std::string message;
        {
            std::lock_guard<std::mutex> hold(sync.lock);
            if (sync.out.empty()) break;
            if (!self && sync.self_asked_ns != 0 && now - sync.self_asked_ns <= self_wait_ns)
                break; // the conversation asked for is on its way: the rest wait for it
            message = std::move(sync.out.front());
            sync.out.erase(sync.out.begin());
            sync.out_bytes -= message.size();
        }
        std::string text = std::string(kivocloud::sync_prefix) + message;
        kivocloud::wipe(message);
        if (self) {
            const bool went = kivocloud::conv_send(&c.convs, self, text) != 0;
            std::lock_guard<std::mutex> hold(sync.lock);
            if (!went) sync.send_error = sent_error;
            else if (sync.out.empty()) sync.send_error.clear();
        } else {
            // The first message makes the conversation and goes in once it exists.
            sync.self_asked_ns = now;
            kivocloud::conv_start_self(&c.convs, text);
        }
        kivocloud::wipe(text);
        ++busy;
    }
}

int64_t notes_sync_conflict_copies() { return sync.conflict_copies.load(); }

std::string notes_sync_error() {
    std::lock_guard<std::mutex> hold(sync.lock);
    return sync.write_error.empty() ? sync.send_error : sync.write_error;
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
    sync.out_bytes = 0;
    sync.in.clear();
}

} // namespace app
