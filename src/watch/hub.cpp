// The watch worker and the lists it shares with the main thread: sealing and delivering
// messages, the catch-up of lines, the relay folder's joins, declines and invitations, and
// the passes over the watched views. Lock order: the watch lock, then a view's lock or the
// send lock; the send lock is never held while sealing. Covered by
// src/watch/test/relay_test.cpp.
#include "src/watch/hub.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/base64.h"
#include "base/clock.h"
#include "base/file.h"
#include "base/utf8.h"
#include "history/secrets.h"
#include "kivocloud/seal.h"
#include "term/session/session.h"

namespace watch {

namespace {

// Messages to send wait in a queue that each worker pass empties first: link_send seals an item
// and either writes it as a numbered file in the relay folder or puts it on the network list for
// the main thread. Unless a stop was seen, the pass then sends catch-up lines, looks for joined
// and declined files, and lets view_pass open, decode and paint what the watched views have
// received. Invitations are looked for last and less often. The main thread reaches the worker
// through the queues, atomic fields and worker_wake, and hears of changes through the hub's wake
// callback.
bool exists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

// Written under "<path>.tmp" and renamed into place, so a reader never sees half a message.
bool write_then_rename(const std::string& path, std::string_view bytes, mode_t mode) {
    std::string tmp = path + ".tmp";
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0) return false;
    // The umask can take bits from the mode given to open, and a .tmp that already exists keeps
    // its old mode; fchmod sets the exact one.
    fchmod(fd, mode);
    bool ok = base::write_all(fd, bytes).has_value();
    // close stands first so that it runs after a failed write too, and an error it reports also
    // stops the rename.
    ok = ::close(fd) == 0 && ok;
    if (ok && ::rename(tmp.c_str(), path.c_str()) == 0) return true;
    ::unlink(tmp.c_str());
    return false;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// Splits at commas and drops empty words: "foo, ,bar" gives foo and bar.
history::Patterns words_of(std::string_view text) {
    history::Patterns out;
    while (!text.empty()) {
        size_t comma = text.find(',');
        std::string_view w = trim(text.substr(0, comma));
        if (!w.empty()) out.emplace_back(w);
        if (comma == std::string_view::npos) break;
        text.remove_prefix(comma + 1);
    }
    return out;
}

bool blank_line(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return c == ' ' || c == '\t'; });
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A sharer's name as another program wrote it: valid UTF-8 without controls, at most 64 bytes
// (cut at a character's start).
std::string name_of(std::string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size() && out.size() < 64;) {
        base::Utf8_Decoded d = base::utf8_decode(text, i);
        if (d.valid && d.cp >= 0x20 && !(d.cp >= 0x7F && d.cp <= 0x9F)) {
            // A character that would cross the limit ends the name: with 63 bytes held, a 2-byte
            // one is not added.
            if (out.size() + d.len > 64) break;
            out.append(text.substr(i, d.len));
        }
        i += d.len;
    }
    return out.empty() ? "A friend" : out;
}

// The room becomes part of file names in link_path; 32 hexadecimal digits leave no place for a
// slash or a dot.
bool room_ok(std::string_view room) {
    return room.size() == 32 &&
           std::all_of(room.begin(), room.end(), [](char c) { return hex_digit(c) >= 0; });
}

} // namespace

std::string hex_of(const uint8_t* bytes, size_t n) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < n; i++) {
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
    }
    return out;
}

// The pair "3f" becomes 3 << 4 | 15 = 63. On false the key may already hold the bytes read before
// the bad digit.
bool key_of_hex(std::string_view hex, uint8_t key[key_len]) {
    if (hex.size() != key_len * 2) return false;
    for (size_t i = 0; i < key_len; i++) {
        int hi = hex_digit(hex[2 * i]), lo = hex_digit(hex[2 * i + 1]);
        if (hi < 0 || lo < 0) return false;
        key[i] = (uint8_t)(hi << 4 | lo);
    }
    return true;
}

void key_wipe(uint8_t key[key_len]) {
    // Writes through a volatile pointer have to be carried out, so the compiler cannot drop them
    // as dead stores.
    volatile uint8_t* p = key;
    for (size_t i = 0; i < key_len; i++) p[i] = 0;
}

void hub_init(Hub& h, std::string relay) { h.relay = std::move(relay); }

std::string link_path(const Hub& h, std::string_view room, std::string_view name) {
    if (h.relay.empty()) return {};
    std::string p = h.relay;
    if (p.back() != '/') p += '/';
    p += room;
    p += '.';
    p += name;
    return p;
}

std::string msg_path(const Hub& h, std::string_view room, uint64_t seq) {
    char name[32];
    // Seq 7 gives 0000000000000007.msg. The largest 64-bit value has 20 digits, so with .msg and
    // the terminator it takes 25 of the 32 bytes.
    std::snprintf(name, sizeof name, "%016llu.msg", (unsigned long long)seq);
    return link_path(h, room, name);
}

// The item gets its own copy of the room and key, so link_send can seal it later without touching
// the share.
void out_add(Hub& h, Watch_Share& s, std::string_view bytes) {
    std::unique_lock<std::mutex> hold(h.send_lock);
    Out_Item item;
    item.room = s.room;
    std::copy(s.key, s.key + key_len, item.key);
    // Numbering and queueing happen under one hold of the send lock, so queue order and seq order
    // agree. The first message gets 1, which is what a view with taken at 0 looks for.
    item.seq = ++s.sent;
    item.data.assign(bytes);
    s.frames++;
    s.bytes += (int64_t)bytes.size();
    h.out_queue.push_back(std::move(item));
    hold.unlock();
    worker_wake(h);
}

void out_leave(Hub& h, std::string_view room) {
    {
        std::lock_guard<std::mutex> hold(h.send_lock);
        Out_Item item;
        item.room.assign(room);
        // A leave waits in the same queue as the messages, so those queued before it go out first.
        item.leave = true;
        h.out_queue.push_back(std::move(item));
    }
    worker_wake(h);
}

void link_send(Hub& h, Out_Item& item) {
    if (item.leave) {
        // The relay folder has no rooms to leave: the End message and the files say it all.
        if (h.relay.empty()) {
            std::lock_guard<std::mutex> hold(h.send_lock);
            // The empty payload is what net_tick turns into a watch.leave call.
            h.net.push_back({std::move(item.room), {}});
        }
        return;
    }
    std::string sealed = kivocloud::seal(item.key, watch_ad(item.room), item.data);
    // Wiped before the result is looked at, so the early return below leaves no key in the item
    // either.
    key_wipe(item.key);
    if (sealed.empty()) return;
    if (!h.relay.empty()) {
        write_then_rename(msg_path(h, item.room, item.seq), sealed, 0644);
        return;
    }
    Net_Item n{std::move(item.room), base::base64_encode(sealed)};
    {
        std::lock_guard<std::mutex> hold(h.send_lock);
        h.net.push_back(std::move(n));
    }
    if (h.wake) h.wake(h.wake_user);
}

// Sends the lines above the screen: it asks for the count plus the screen's rows, then cuts the
// screen's own lines off the end. If 120 lines come back and tail_skip is 20, the first 100 go
// out. The worker calls it with the watch lock held, and out_add takes the send lock inside.
void send_tail(Hub& h, Watch_Share& s) {
    int64_t count = s.tail_count.load();
    if (!s.tail_session || count < 1) return;
    std::string text = term::remote_tail_text(*s.tail_session, count + s.tail_rows);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    // These are views into text, so text must stay unchanged until the last encode_lines call.
    std::vector<std::string_view> lines;
    std::string_view rest = text;
    while (!rest.empty() || lines.empty()) {
        size_t lf = rest.find('\n');
        std::string_view line = rest.substr(0, lf);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        if (lf == std::string_view::npos) break;
        rest.remove_prefix(lf + 1);
    }
    // With fewer lines than tail_skip, the subtraction below would wrap around to a huge size.
    if (text.empty() || (int64_t)lines.size() <= s.tail_skip) return;
    lines.resize(lines.size() - (size_t)s.tail_skip);

    std::vector<uint8_t> masked(lines.size(), 0);
    if (s.mask) {
        history::Patterns words = words_of(s.mask_words);
        // Lives outside the loop so that a secret spanning several lines is followed from one to
        // the next; a blank line is passed over only outside such a block.
        bool in_block = false;
        for (size_t i = 0; i < lines.size(); i++)
            if (!blank_line(lines[i]) || in_block)
                masked[i] = history::secret_line(lines[i], in_block, words);
    }
    std::string msg;
    // encode_lines returns how many lines it put in this message, and the next message starts
    // after them.
    for (size_t at = 0; at < lines.size();) {
        size_t took =
            encode_lines(std::span(lines).subspan(at), std::span(masked).subspan(at), at == 0, msg);
        out_add(h, s, msg);
        at += took;
    }
}

// Runs on the worker under the watch lock. The result follows the published fields only; applied
// messages are counted in v.applied.
bool view_pass(Hub& h, Watch_View& v) {
    std::string out;
    int64_t wc = v.want_cols.load(), wr = v.want_rows.load();
    // A view without a size yet (0) is left alone. Since a wanted width is at least 1, have_cols
    // set to 0 always differs from it and forces a resize.
    if (wc >= 1 && wr >= 1 && (wc != v.have_cols || wr != v.have_rows)) {
        v.have_cols = wc;
        v.have_rows = wr;
        decoder_resize(v.decoder, wc, wr, out);
    }
    std::string ad = watch_ad(v.room), sealed, plain;
    // The cap bounds how long one busy view keeps the watch lock; the rest waits for the next
    // pass.
    for (int i = 0; i < views_messages_per_pass; i++) {
        if (!h.relay.empty()) {
            // Files are taken strictly by number: after 5 only file 6 is looked for, even when 7
            // is already there.
            std::string path = msg_path(h, v.room, v.taken + 1);
            auto read = base::read_file(path, sealed_max);
            if (!read) {
                // Missing: it comes later. Too large to be a message: skipped for good.
                if (read.error().code != EFBIG) break;
                v.taken++;
                continue;
            }
            sealed = std::move(read.value());
        } else {
            std::lock_guard<std::mutex> hold(v.lock);
            if (v.inbox.empty()) break;
            sealed = std::move(v.inbox.front());
            v.inbox.erase(v.inbox.begin());
        }
        // Counted before opening, so a message that does not open is passed over instead of being
        // tried again on each pass.
        v.taken++;
        if (!kivocloud::open(v.key, ad, sealed, &plain)) continue;
        if (decode(v.decoder, plain, out)) v.applied.fetch_add(1);
        std::fill(plain.begin(), plain.end(), 0);
    }
    bool changed = false;
    // Only a differing value sets changed, so a pass that altered none of these fields does not
    // wake the main loop.
    auto publish = [&](auto& field, auto value) {
        if (field.load() != value) {
            field.exchange(value);
            changed = true;
        }
    };
    if (v.decoder.ready) publish(v.has_frame, true);
    publish(v.held, (uint8_t)v.decoder.held);
    // why is not written here; its initial 0 reads as Stopped.
    if (v.decoder.ended) publish(v.over, true);
    publish(v.shared_cols, v.decoder.cols);
    publish(v.shared_rows, v.decoder.rows);
    if (!out.empty()) {
        std::lock_guard<std::mutex> hold(v.lock);
        if (v.session) {
            term::parse(*v.session, out);
            term::wake(*v.session);
        } else {
            v.have_cols = 0; // repainted whole once a session is there
        }
    }
    return changed;
}

// Gathers room ids from the file names, drops those shared here, already listed or answered, then
// reads and checks the file of each one left. No lock is held during the folder and file access.
bool invites_scan(Hub& h) {
    if (h.relay.empty()) return false;
    DIR* dir = ::opendir(h.relay.c_str());
    if (!dir) return false;
    std::vector<std::string> rooms;
    while (dirent* e = ::readdir(dir)) {
        std::string_view name = e->d_name;
        if (name.size() == 32 + 7 && name.substr(32) == ".invite" && room_ok(name.substr(0, 32)))
            rooms.emplace_back(name.substr(0, 32));
    }
    ::closedir(dir);
    std::vector<std::string> own;
    {
        std::lock_guard<std::mutex> hold(h.list_lock);
        for (Watch_Share* s : h.shares) own.push_back(s->room);
    }
    bool changed = false;
    for (const std::string& room : rooms) {
        if (std::find(own.begin(), own.end(), room) != own.end()) continue;
        {
            std::lock_guard<std::mutex> hold(h.send_lock);
            if (std::any_of(h.invites.begin(), h.invites.end(),
                            [&](const Watch_Invite& i) { return i.room == room; }))
                continue;
        }
        // Either file means the invitation was answered, so it is not offered again even when the
        // list starts out empty.
        if (exists(link_path(h, room, "joined")) || exists(link_path(h, room, "declined")))
            continue;
        std::string path = link_path(h, room, "invite");
        auto text = base::read_file(path, 4096);
        if (!text) continue;
        // The room fills bytes 0 to 31, a space is at 32, and the key's digits run from 33 to 96.
        // If more follows, a space is at 97 and the name starts at 98. The shortest valid line is
        // therefore 97 bytes.
        std::string_view line = text.value();
        if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
        // "room key name"
        if (line.size() < 32 + 1 + 64 || line.substr(0, 32) != room || line[32] != ' ' ||
            (line.size() > 97 && line[97] != ' '))
            continue;
        Watch_Invite inv;
        if (!key_of_hex(line.substr(33, 64), inv.key)) continue;
        inv.path = path;
        inv.room = room;
        inv.from = name_of(line.size() > 98 ? line.substr(98) : std::string_view{});
        std::string& t = text.value();
        // The text holds the key in hexadecimal. line points into this buffer, so the name had to
        // be copied out first.
        std::fill(t.begin(), t.end(), 0);
        // The main thread may scan at the same time (ctl watch invites): looked at again here.
        std::lock_guard<std::mutex> hold(h.send_lock);
        if (std::any_of(h.invites.begin(), h.invites.end(),
                        [&](const Watch_Invite& i) { return i.room == room; })) {
            key_wipe(inv.key);
            continue;
        }
        h.invites.push_back(std::move(inv));
        changed = true;
    }
    return changed;
}

void invite_add(Hub& h, std::string_view room, std::string_view from, std::string_view key) {
    // Room ids are the sharer's 32 hexadecimal digits; anything else is no invitation of ours.
    if (!room_ok(room)) return;
    std::lock_guard<std::mutex> hold(h.send_lock);
    for (const Watch_Invite& i : h.invites)
        if (i.room == room) return;
    Watch_Invite inv;
    inv.room.assign(room);
    inv.from = name_of(from);
    std::copy_n(key.begin(), std::min(key.size(), key_len), inv.key);
    h.invites.push_back(std::move(inv));
}

// The payload is queued still sealed, and view_pass opens it on the worker. The view's lock is
// taken inside the watch lock, as the lock order asks.
bool view_take(Hub& h, std::string_view room, std::string payload) {
    std::lock_guard<std::mutex> hold(h.list_lock);
    for (Watch_View* v : h.views) {
        if (v->room != room) continue;
        {
            std::lock_guard<std::mutex> vh(v->lock);
            v->inbox.push_back(std::move(payload));
        }
        worker_wake(h);
        return true;
    }
    return false;
}

// Takes the watch lock and then the send lock, one after the other, so the caller must hold
// neither.
void room_closed(Hub& h, std::string_view room, Over_Why why) {
    {
        std::lock_guard<std::mutex> hold(h.list_lock);
        for (Watch_Share* s : h.shares) {
            if (s->room != room) continue;
            // A friend who had joined counts as having left; one who had not counts as having
            // declined.
            if (s->joined.load()) s->joined.exchange(false);
            else s->declined.exchange(true);
        }
        for (Watch_View* v : h.views)
            if (v->room == room && !v->over.load()) {
                // why goes first because a reader may look at it as soon as over is true. A view
                // already over keeps its first reason.
                v->why.exchange((uint8_t)why);
                v->over.exchange(true);
            }
    }
    std::lock_guard<std::mutex> hold(h.send_lock);
    for (auto it = h.invites.begin(); it != h.invites.end();) {
        if (it->room == room) {
            key_wipe(it->key);
            it = h.invites.erase(it);
        } else {
            ++it;
        }
    }
}

int64_t pipeline_count(Hub& h) {
    std::lock_guard<std::mutex> hold(h.send_lock);
    // Read under one hold, so an item that net_tick moves from the list to in flight is neither
    // missed nor counted twice.
    return (int64_t)h.out_queue.size() + (int64_t)h.net.size() + h.sends_in_flight;
}

bool worker_pass(Hub& h, bool* stop_seen) {
    // Read before the queue is emptied, so whatever was queued before the stop was set still goes
    // out in this pass.
    bool stop = h.stop.load();
    bool changed = false;
    for (;;) {
        Out_Item item;
        {
            std::lock_guard<std::mutex> hold(h.send_lock);
            if (h.out_queue.empty()) break;
            // The lock covers only the taking of one item, so sealing and file writes do not hold
            // up out_add.
            item = std::move(h.out_queue.front());
            h.out_queue.pop_front();
        }
        link_send(h, item);
    }
    if (stop_seen) *stop_seen = stop;
    if (stop) return changed;
    {
        std::lock_guard<std::mutex> hold(h.list_lock);
        for (Watch_Share* s : h.shares) {
            if (s->tail_count.load() >= 1) {
                send_tail(h, *s);
                // Cleared only after the lines are sent: while the count is above 0 the worker may
                // still be reading the tail fields.
                s->tail_count.exchange(0);
                changed = true;
            }
            if (h.relay.empty()) continue;
            // joined follows the file both ways, while declined is set here but not cleared.
            bool joined = exists(link_path(h, s->room, "joined"));
            if (joined != s->joined.load()) {
                s->joined.exchange(joined);
                changed = true;
            }
            if (!joined && !s->declined.load() && exists(link_path(h, s->room, "declined"))) {
                s->declined.exchange(true);
                changed = true;
            }
        }
        for (Watch_View* v : h.views)
            if (view_pass(h, *v)) changed = true;
    }
    // Placed after the block because invites_scan locks list_lock itself, and one thread must not
    // lock a std::mutex twice.
    int64_t now = base::monotonic_ns();
    if (now - h.last_scan_ns >= invites_scan_ns) {
        h.last_scan_ns = now;
        if (invites_scan(h)) changed = true;
    }
    return changed;
}

void worker_start(Hub& h) {
    if (h.running.load()) return;
    h.stop.store(false);
    h.running.store(true);
    h.worker = std::thread([&h] {
        for (;;) {
            bool stopped = false;
            bool changed = worker_pass(h, &stopped);
            if (changed && h.wake) h.wake(h.wake_user);
            if (stopped) break;
            std::unique_lock<std::mutex> hold(h.work_lock);
            // A wake that came during the pass has already set work, so there is no sleep. Without
            // one the wait ends after 15 ms, which is how new files in the relay folder get
            // noticed.
            h.work_cv.wait_for(hold, std::chrono::nanoseconds(worker_sleep_ns),
                               [&h] { return h.work; });
            h.work = false;
        }
    });
}

void worker_wake(Hub& h) {
    {
        std::lock_guard<std::mutex> hold(h.work_lock);
        // Set under the work lock, so it cannot fall between the worker's check of work and its
        // sleep, where the notification would be lost.
        h.work = true;
    }
    h.work_cv.notify_one();
}

void worker_stop(Hub& h) {
    if (!h.running.load()) return;
    // Set before the wake so that the woken pass sees it. The caller must not hold the watch or
    // send lock, since join waits for a pass that may need them.
    h.stop.store(true);
    worker_wake(h);
    if (h.worker.joinable()) h.worker.join();
    h.running.store(false);
}

} // namespace watch
