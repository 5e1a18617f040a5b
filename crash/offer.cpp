// The crash-report offer, its markers, ledger and outbox. Covered by crash/test/offer_test.cpp.
#include "crash/offer.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "base/file.h"
#include "base/json_read.h"
#include "crash/send.h"
#include "kivopdf/spawn/spawn.h"

namespace crashreport {

using base::Json;
using base::json_read;

namespace {

// Decides which saved report to offer and keeps that decision on disk. offer_start spawns a thread
// for offer_run, which finalizes raw records, lets offer_scan pick a report, then retries earlier
// sends in outbox_flush. The pick is published through offer.state: the other fields are filled
// before Ready is stored, and offer_shown and offer_send rely on them. Marker files beside a
// report settle that one file, while the ledger settles its signature across files. All threads
// start in offer_spawn and are joined by offer_stop.
constexpr int64_t offer_window_s = 14 * 86400, ledger_keep_s = 56 * 86400,
                  outbox_window_s = 30 * 86400, outbox_pause_s = 3600;
constexpr int outbox_tries_max = 3;
constexpr size_t report_max = 1 << 20;

// Written whole, replacing what was there, readable by all (as the reports are).
void write_whole(const std::string& path, std::string_view text) {
    // With O_NOFOLLOW a symbolic link at this path makes the open fail, so nothing is written
    // through it.
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    // Failure is silent. A marker that could not be written simply does not exist for the next
    // scan or flush.
    if (fd < 0) return;
    (void)fchmod(fd, 0644);
    (void)base::write_all(fd, text);
    close(fd);
}

bool exists(const std::string& path) {
    // lstat looks at the name itself, so a dangling link counts as existing.
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// The modification time, or -1 when the file is not there.
int64_t mtime_of(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? int64_t(st.st_mtime) : -1;
}

std::vector<std::string> list(const std::string& folder) {
    std::vector<std::string> names;
    DIR* d = opendir(folder.c_str());
    // A folder that cannot be opened reads as empty. Otherwise the names come in no set order and
    // include "." and "..", which the callers' suffix tests drop.
    if (!d) return names;
    while (dirent* e = readdir(d)) names.emplace_back(e->d_name);
    closedir(d);
    return names;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && std::strchr(" \t\r\n\v\f", s.front())) s.remove_prefix(1);
    while (!s.empty() && std::strchr(" \t\r\n\v\f", s.back())) s.remove_suffix(1);
    return s;
}

// A ledger line's time: the part after its first space, trimmed, as a decimal integer.
bool ledger_line(std::string_view line, std::string_view* signature, int64_t* t) {
    // The first space ends the signature, so "ab12 1700000000" gives "ab12" and 1700000000. A
    // signature holding a space would leave a non-digit in the time, and its line would be
    // refused.
    const size_t sp = line.find(' ');
    if (sp == std::string_view::npos) return false;
    std::string_view rest = trim(line.substr(sp + 1));
    bool negative = false;
    if (!rest.empty() && rest[0] == '-') {
        negative = true;
        rest.remove_prefix(1);
    }
    // Eighteen digits reach at most 999,999,999,999,999,999, which fits int64_t, so the sum below
    // cannot overflow.
    if (rest.empty() || rest.size() > 18) return false;
    int64_t v = 0;
    for (char c : rest) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    *signature = line.substr(0, sp);
    *t = negative ? -v : v;
    return true;
}

bool offered_lately(const std::string& folder, std::string_view signature, int64_t now) {
    auto text = base::read_file(ledger_path(folder), report_max);
    if (!text) return false;
    std::string_view rest = *text;
    while (!rest.empty()) {
        const size_t nl = rest.find('\n');
        const std::string_view line = rest.substr(0, nl);
        // A last line without a line break takes the rest of the text and ends the loop.
        rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
        std::string_view sig;
        int64_t t = 0;
        // A time ahead of now gives a negative age and counts as recent, as after a clock set
        // back.
        if (ledger_line(line, &sig, &t) && sig == signature && now - t < offer_window_s)
            return true;
    }
    return false;
}

std::string stem_of(const std::string& json_path) {
    // The path must end in ".json", because five characters are cut unchecked: "d/crash-1.json"
    // becomes "d/crash-1", to which the marker suffixes are added.
    return json_path.substr(0, json_path.size() - 5); // ".json"
}

std::string text_of(const Json* v) {
    // A missing member and one of another type both give an empty string, so report_parse cannot
    // tell them apart.
    return v && v->kind == Json::Kind::String ? v->text : std::string();
}

// Linux allows 15 characters and a terminator here; a longer name is refused and the thread keeps
// its old one.
void name_thread(const char* name) { pthread_setname_np(pthread_self(), name); }

} // namespace

Offer_Texts rep(std::string_view product) {
    // One pass from left to right: the inserted product name is not searched again, so a name
    // containing "{product}" cannot loop.
    auto fill = [&](std::string_view text) {
        std::string out;
        for (size_t i = 0; i < text.size();) {
            if (text.substr(i, 9) == "{product}") {
                out += product;
                i += 9;
            } else {
                out += text[i++];
            }
        }
        return out;
    };
    Offer_Texts t;
    t.title = fill("Crash report");
    t.heading = fill("{product} closed unexpectedly last time");
    t.body = fill("We are sorry about that. A report of what happened was saved on this computer. "
                  "If you send it, we can find the fault and fix it.");
    t.contents = fill("The report holds the versions of {product} and of this system, the kind of "
                      "error, and the place in the program where it stopped. It holds no "
                      "documents, no mail, no addresses, and no file or folder names. All of it is "
                      "shown below, exactly as it would be sent. Nothing is sent unless you press "
                      "the button.");
    t.report_label = fill("The report");
    t.send_label = fill("Send the report");
    t.sending_label = fill("Sending…");
    t.later_label = fill("Not now");
    t.send_hint = fill("Send this report to Dun Marrow so the fault can be fixed.");
    t.later_hint = fill("Close this without sending. The report stays on this computer.");
    t.sending_status = fill("Sending the report…");
    t.sent_status = fill("Sent. Thank you, it helps us fix this.");
    t.failed_status =
        fill("The report could not be sent just now. You can try again from this page.");
    // offer_scan puts this pair in place of heading and body when the chosen report's kind is
    // "watchdog".
    t.stuck_heading = fill("{product} found a part of itself stuck last time");
    t.stuck_body = fill("It did not crash, but one of its parts kept a processor core busy for a "
                        "long time. A report of where it was busy was saved on this computer. If "
                        "you send it, we can find the cause and fix it.");
    return t;
}

bool report_parse(std::string_view json, Report* out) {
    Json v;
    if (!json_read(json, &v) || v.kind != Json::Kind::Object) return false;
    // Filled apart and moved at the end, so *out is untouched when the text is refused.
    Report r;
    // A schema that is absent or not a whole number leaves the field at its default. Nothing here
    // is mandatory: even "{}" parses, which is why offer_scan tests the signature itself.
    if (const Json* s = v.member("schema"); s && s->integral) r.schema = s->integer;
    r.signature = text_of(v.member("signature"));
    r.product = text_of(v.member("product"));
    r.version = text_of(v.member("version"));
    r.program = text_of(v.member("program"));
    r.platform = text_of(v.member("platform"));
    r.os = text_of(v.member("os"));
    r.arch = text_of(v.member("arch"));
    r.renderer = text_of(v.member("renderer"));
    r.time = text_of(v.member("time"));
    r.kind = text_of(v.member("kind"));
    r.exception = text_of(v.member("exception"));
    r.code = text_of(v.member("code"));
    r.detail = text_of(v.member("detail"));
    r.message = text_of(v.member("message"));
    if (const Json* f = v.member("frames"); f && f->kind == Json::Kind::Array)
        for (const Json& e : f->items)
            r.frames.push_back({text_of(e.member("module")), text_of(e.member("offset")),
                                text_of(e.member("function"))});
    // An entry that is not a string becomes an empty line, so the others keep their positions.
    if (const Json* l = v.member("log"); l && l->kind == Json::Kind::Array)
        for (const Json& e : l->items) r.log.push_back(text_of(&e));
    *out = std::move(r);
    return true;
}

std::string ledger_path(const std::string& folder) { return folder + "/asked.log"; }

void ledger_add(const std::string& folder, std::string_view signature, int64_t now) {
    std::string kept;
    if (auto text = base::read_file(ledger_path(folder), report_max)) {
        std::string_view rest = *text;
        while (!rest.empty()) {
            const size_t nl = rest.find('\n');
            const std::string_view line = rest.substr(0, nl);
            rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
            std::string_view sig;
            int64_t t = 0;
            // ledger_keep_s must not be shorter than offer_window_s, or lines that offered_lately
            // still needs would be dropped here. Malformed lines go too.
            if (ledger_line(line, &sig, &t) && now - t < ledger_keep_s) {
                kept += line;
                kept += '\n';
            }
        }
    }
    // Added without looking for an earlier line of the same signature; duplicates are harmless
    // because offered_lately accepts any recent match.
    kept += signature;
    kept += ' ';
    kept += std::to_string(now);
    kept += '\n';
    write_whole(ledger_path(folder), kept);
}

void offer_scan(Offer& offer, int64_t now) {
    struct Candidate {
        std::string path;
        int64_t mtime;
    };
    std::vector<Candidate> candidates;
    for (const std::string& name : list(offer.dir)) {
        if (!name.starts_with("crash-") || !name.ends_with(".json")) continue;
        const std::string path = offer.dir + "/" + name;
        const int64_t m = mtime_of(path);
        // A report exactly 14 days old still passes. An ".asked" file rules one out whatever its
        // content; the words in it serve only a reader.
        if (m < 0 || now - m > offer_window_s || exists(stem_of(path) + ".asked")) continue;
        candidates.push_back({path, m});
    }
    // Takes the newest remaining candidate each round, so older reports are opened only when the
    // newer ones were passed over. On equal times the first one listed wins.
    while (!candidates.empty()) {
        size_t best = 0;
        for (size_t i = 1; i < candidates.size(); ++i)
            if (candidates[i].mtime > candidates[best].mtime) best = i;
        const std::string path = candidates[best].path;
        candidates.erase(candidates.begin() + ptrdiff_t(best));
        const std::string stem = stem_of(path);
        auto json = base::read_file(path, report_max);
        Report r;
        if (!json || !report_parse(*json, &r) || r.signature.empty()) {
            // Marked so that later scans do not open a broken report again.
            write_whole(stem + ".asked", "unreadable\n");
            continue;
        }
        // Left unmarked so that the program it belongs to can still offer it from a shared folder.
        if (r.product != offer.product) continue; // another program's: no marker
        if (offered_lately(offer.dir, r.signature, now)) {
            write_whole(stem + ".asked", "same signature\n");
            continue;
        }
        auto again = base::read_file(path, report_max);
        if (!again) continue;
        auto text = base::read_file(stem + ".txt", report_max);
        offer.json_path = path;
        offer.json = std::move(*again);
        // Without a ".txt" beside the report, the readable text is built from the parsed fields.
        offer.text = text ? std::move(*text) : report_text(r);
        offer.signature = r.signature;
        if (r.kind == "watchdog") {
            offer.kind = "watchdog";
            offer.texts.heading = offer.texts.stuck_heading;
            offer.texts.body = offer.texts.stuck_body;
        } else {
            offer.kind.clear();
            // crash_heading and crash_body must be set before a scan, since they overwrite the
            // texts shown.
            offer.texts.heading = offer.crash_heading;
            offer.texts.body = offer.crash_body;
        }
        // Stored last: a thread that sees Ready may read the fields filled above.
        offer.state.store(Offer_State::Ready);
        return;
    }
    offer.state.store(Offer_State::None);
}

void outbox_flush(Offer& offer, int64_t now) {
    const std::string stamp = offer.dir + "/outbox.stamp";
    // The stamp's modification time is the clock and its content means nothing. With no stamp,
    // mtime_of gives -1 and the flush goes ahead.
    if (const int64_t m = mtime_of(stamp); m >= 0 && now - m < outbox_pause_s) return;
    const Offer_Sender send = offer.sender ? offer.sender : send_report;
    int tried = 0;
    for (const std::string& name : list(offer.dir)) {
        if (!name.ends_with(".send")) continue;
        const std::string stem = offer.dir + "/" + name.substr(0, name.size() - 5);
        // The age counts from the ".send" marker, the time of the person's yes, not from the
        // crash.
        const int64_t m = mtime_of(offer.dir + "/" + name);
        if (exists(stem + ".sent") || m < 0 || now - m > outbox_window_s) continue;
        auto json = base::read_file(stem + ".json", report_max);
        if (!json) continue;
        // Tested after the filters, so reports already sent, too old or unreadable use up none of
        // the three tries.
        if (tried == outbox_tries_max || offer.stopping.load()) break;
        ++tried;
        // A failed send leaves only ".send" behind, which keeps the report in the outbox for a
        // later flush.
        if (send(offer, *json)) write_whole(stem + ".sent", "sent\n");
    }
    // Failed tries start the pause as well, so an unreachable server is not asked again within the
    // hour. A flush with nothing to try leaves the stamp alone.
    if (tried > 0) write_whole(stamp, "x\n");
}

void offer_run(Offer& offer, int64_t now) {
    // Comes before the scan so that a raw record left by the last run is already a report when
    // offer_scan lists the folder.
    finalize(offer.dir, &offer.stopping);
    if (offer.stopping.load()) return;
    offer.state.store(Offer_State::Scanning);
    offer_scan(offer, now);
    // Follows the scan so that slow sends do not hold back the offer.
    outbox_flush(offer, now);
}

void offer_start(Offer& offer) {
    Offer_State none = Offer_State::None;
    // Only the caller that moves None to Scanning goes on, so simultaneous calls start one thread.
    // A scan that finds nothing returns to None, and a later call may then scan again.
    if (!offer.state.compare_exchange_strong(none, Offer_State::Scanning)) return;
    if (!offer_spawn(offer, "crash offer", [](Offer& o) { offer_run(o, time(nullptr)); }))
        offer.state.store(Offer_State::None);
}

void offer_shown_run(Offer& offer, int64_t now) {
    // Needs the json_path that offer_scan set. The marker retires this file; the ledger line holds
    // back other reports with the same signature for 14 days.
    write_whole(stem_of(offer.json_path) + ".asked", "shown\n");
    ledger_add(offer.dir, offer.signature, now);
}

void offer_send_run(Offer& offer) {
    // The person's yes is kept before the attempt, so a failed send is tried again later.
    const std::string stem = stem_of(offer.json_path);
    write_whole(stem + ".send", "yes\n");
    const Offer_Sender send = offer.sender ? offer.sender : send_report;
    if (send(offer, offer.json)) {
        // Written before the state changes, so whoever sees Sent finds the marker step already
        // done.
        write_whole(stem + ".sent", "sent\n");
        offer.state.store(Offer_State::Sent);
    } else {
        offer.state.store(Offer_State::Failed);
    }
}

void offer_shown(Offer& offer) {
    // The result is ignored: with no thread, neither marker nor ledger line is written, and a
    // later scan may offer the report again.
    offer_spawn(offer, "crash shown", [](Offer& o) { offer_shown_run(o, time(nullptr)); });
}

void offer_send(Offer& offer) {
    if (!offer_spawn(offer, "crash send", offer_send_run)) offer.state.store(Offer_State::Failed);
}

bool offer_spawn(Offer& offer, const char* name, void (*body)(Offer&)) {
    struct Job {
        Offer* offer;
        const char* name;
        void (*body)(Offer&);
    };
    // Held from the test of stopping until the thread is in the list. offer_stop sets stopping
    // under the same lock, so it either finds the thread listed or prevents its start.
    std::lock_guard<std::mutex> hold(offer.threads_lock);
    if (offer.stopping.load()) return false;
    auto* job = new Job{&offer, name, body};
    spawn::Thread* t = spawn::rec_new(job, [](void* data) {
        // The new thread owns the job: it copies the fields and frees it before the body runs. The
        // name is kept as a pointer, so it must outlive the call, as a string literal does.
        const Job j = *static_cast<Job*>(data);
        delete static_cast<Job*>(data);
        name_thread(j.name);
        j.body(*j.offer);
    });
    if (!t) {
        // No thread took the job over, so it is freed here.
        delete job;
        return false;
    }
    offer.threads.push_back(t);
    return true;
}

void offer_stop(Offer& offer) {
    {
        std::lock_guard<std::mutex> hold(offer.threads_lock);
        offer.stopping.store(true);
    }
    // A thread being joined may start the next one (the folder's starts the offer's), which the
    // list then holds: joined until none is left.
    for (;;) {
        spawn::Thread* t;
        {
            std::lock_guard<std::mutex> hold(offer.threads_lock);
            if (offer.threads.empty()) return;
            t = offer.threads.back();
            offer.threads.pop_back();
        }
        // Joined with the lock released, because the thread may be waiting for it in offer_spawn.
        // For the same reason offer_stop must not run on one of the offer's own threads, which
        // would join itself.
        spawn::thread_join(t);
    }
}

} // namespace crashreport
