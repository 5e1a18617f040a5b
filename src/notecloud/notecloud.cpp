// The notes folder in and out of the sync document, and the account file's rounds over it (see
// notecloud.h). Covered by src/notecloud/test/notecloud_test.cpp.
#include "src/notecloud/notecloud.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <set>
#include <vector>

#include "base/clock.h"
#include "base/file.h"
#include "base/utf8.h"
#include "kivocloud/crypto.h"
#include "kivocloud/json.h"
#include "kivocloud/notesync.h"
#include "kivocloud/rest.h"
#include "kivocloud/textmerge.h"

namespace notecloud {

namespace {

namespace ns = kivocloud::notesync;

constexpr int64_t scan_every_ns = 3'000'000'000;
constexpr const char* last_name = "notes.sync";

// The file's modification time in milliseconds; -1 when there is no such file.
int64_t mtime_ms(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    return int64_t(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
}

void set_mtime_ms(const std::string& path, int64_t ms) {
    struct timespec t[2];
    t[0].tv_sec = t[1].tv_sec = ms / 1000;
    t[0].tv_nsec = t[1].tv_nsec = (ms % 1000) * 1000000;
    ::utimensat(AT_FDCWD, path.c_str(), t, 0);
}

std::string note_line(std::string_view name, int64_t t, std::string_view text) {
    std::string v;
    ns::quote(v, text);
    return ns::line("n", name, t, false, {{"text", v}});
}

// A note record's text; false when it has none that can be taken.
bool record_text(const ns::Sync_Record& r, std::string* text) {
    kivocloud::Json v;
    if (!kivocloud::json_parse(r.line, &v)) return false;
    const kivocloud::Json* t = v.member("text");
    if (!t || t->kind != kivocloud::Json::Kind::String || t->text.size() > note_max) return false;
    *text = t->text;
    return true;
}

// The notes of the last document by name, with their texts (deletions left out).
std::map<std::string, std::string> last_texts(std::string_view last) {
    std::map<std::string, std::string> out;
    for (const ns::Sync_Record& r : ns::parse(last)) {
        std::string text;
        if (r.kind == "n" && !r.del && record_text(r, &text)) out[r.key] = std::move(text);
    }
    return out;
}

std::string path_of(const std::string& folder, std::string_view name) {
    return folder + "/" + std::string(name) + ".md";
}

// Whether the merge keeps b over a (the same rule as the record merge).
bool wins_over(const ns::Sync_Record& b, const ns::Sync_Record& a) {
    return b.t > a.t || (b.t == a.t && b.line.compare(a.line) > 0);
}

int64_t account_now(const kivocloud::Account* a) {
    return a && a->now_ns ? a->now_ns(a->now_data) : base::wall_ns();
}

void save_last(Note_Cloud& nc) {
    std::string sealed;
    if (kivocloud::rest_seal(nc.state, nc.last, &sealed))
        (void)base::write_file_atomic(nc.state + "/" + last_name, sealed, 0600);
}

// Conflict copies the merge made: notes named as one that the round's own document lacks.
int64_t copies_made(std::string_view merged, std::string_view carried) {
    std::set<std::string> had;
    for (const ns::Sync_Record& r : ns::parse(carried))
        if (r.kind == "n") had.insert(r.key);
    int64_t n = 0;
    for (const ns::Sync_Record& r : ns::parse(merged))
        if (r.kind == "n" && !r.del && r.key.find(" (conflict") != std::string::npos &&
            r.key.back() == ')' && !had.count(r.key))
            ++n;
    return n;
}

bool apply_hook(kivocloud::Account_File*, std::string_view merged, void* data) {
    Note_Cloud& nc = *static_cast<Note_Cloud*>(data);
    const Apply_Result r = nc_apply(nc.notes, merged, nc.pending);
    // The folder may have changed under a scan that runs.
    nc.generation++;
    nc.fresh_ok = false;
    if (!r.ok) {
        nc.error = "Some notes from your other computers could not be written";
        return false;
    }
    if (r.stale) return false; // another round follows over a new look
    nc.conflict_copies += copies_made(merged, nc.pending);
    nc.error.clear();
    kivocloud::wipe(nc.pending);
    nc.pending.assign(merged);
    return true;
}

} // namespace

bool name_ok(std::string_view n) {
    if (n.empty() || n.size() > 200 || n[0] == '.') return false;
    for (char c : n)
        if (c == '/' || c == '\0' || uint8_t(c) < 0x20) return false;
    return base::utf8_valid(n);
}

bool note_read(const std::string& folder, const std::string& path, std::string* text) {
    auto raw = base::read_file(path, note_max + 64);
    if (!raw) return false;
    std::string plain;
    if (kivocloud::rest_open(folder, *raw, &plain)) *text = std::move(plain);
    else *text = base::utf8_sanitize(*raw); // put there by hand: sealed at its next save
    kivocloud::wipe(*raw);
    return true;
}

bool note_write(const std::string& folder, const std::string& path, std::string_view text,
                bool held) {
    std::string sealed;
    base::Atomic_Write how;
    how.lock = !held;
    return kivocloud::rest_seal(folder, text, &sealed) &&
           bool(base::write_file_atomic(path, sealed, how));
}

std::string nc_scan(const std::string& folder, std::string_view last) {
    std::vector<std::string> lines;
    std::set<std::string> here, unread; // notes that have a file; those that did not read
    if (DIR* d = opendir(folder.c_str())) {
        while (struct dirent* e = readdir(d)) {
            std::string file = e->d_name;
            if (file.size() <= 3 || file.compare(file.size() - 3, 3, ".md") != 0) continue;
            const std::string name = file.substr(0, file.size() - 3);
            if (!name_ok(name)) continue;
            const std::string path = folder + "/" + file;
            const int64_t t = mtime_ms(path);
            if (t < 0) continue;
            std::string text;
            if (!note_read(folder, path, &text) || text.size() > note_max) {
                unread.insert(name); // its last record stands until it reads again
                continue;
            }
            here.insert(name);
            lines.push_back(note_line(name, t, text));
            kivocloud::wipe(text);
        }
        closedir(d);
    }
    for (const ns::Sync_Record& r : ns::parse(last)) {
        if (r.kind != "n" || !name_ok(r.key)) {
            lines.emplace_back(r.line);
            continue;
        }
        if (here.count(r.key)) continue;
        if (r.del || unread.count(r.key)) lines.emplace_back(r.line);
        else lines.push_back(ns::line("n", r.key, r.t + 1, true, {}));
    }
    std::string joined;
    for (std::string& l : lines) {
        joined += l;
        joined += '\n';
        kivocloud::wipe(l);
    }
    std::string out = ns::canonical(ns::parse(joined));
    kivocloud::wipe(joined);
    return out;
}

std::string nc_merge(std::string_view local, std::string_view remote, std::string_view base) {
    const std::vector<ns::Sync_Record> mine = ns::parse(local), theirs = ns::parse(remote);
    std::map<std::string, std::string> before = last_texts(base);
    std::map<std::string_view, const ns::Sync_Record*> notes_here;
    // The record of each note that wins between the two sides (for the conflict copies).
    std::map<std::string_view, const ns::Sync_Record*> winning;
    for (const auto* list : {&mine, &theirs})
        for (const ns::Sync_Record& r : *list) {
            if (r.kind != "n") continue;
            auto& w = winning[r.key];
            if (!w || wins_over(r, *w)) w = &r;
        }
    for (const ns::Sync_Record& r : mine)
        if (r.kind == "n") notes_here[r.key] = &r;
    // Records that win over both sides': merged notes, and conflict copies grown by a clash.
    std::string extra;
    std::map<std::string, std::pair<int64_t, std::string>> grown;
    for (const ns::Sync_Record& there : theirs) {
        auto it = notes_here.find(there.key);
        if (there.kind != "n" || it == notes_here.end() || !name_ok(there.key)) continue;
        const ns::Sync_Record& here = *it->second;
        const ns::Sync_Record& loser = wins_over(there, here) ? here : there;
        const ns::Sync_Record& winner = &loser == &here ? there : here;
        std::string lost, kept, merged;
        if (loser.del || !record_text(loser, &lost)) continue; // a deletion loses no text
        const bool winner_text = !winner.del && record_text(winner, &kept);
        auto was = before.find(loser.key);
        // A text that was already in step is an older version, not an edit of its own.
        if ((winner_text && kept == lost) || (was != before.end() && was->second == lost)) {
            kivocloud::wipe(lost);
            kivocloud::wipe(kept);
            continue;
        }
        // Both edited the note: over the text of the last round (none for a note new on both)
        // edits of different lines merge.
        if (winner_text && kivocloud::merge_lines(was == before.end() ? std::string() : was->second,
                                                  kept, lost, &merged)) {
            extra += note_line(loser.key, std::max(here.t, there.t) + 1, merged) + "\n";
        } else if (!winner_text || !kivocloud::lines_within(lost, kept)) {
            // The losing text goes into the note's one conflict copy, which keeps the lines of
            // every clash (none is needed when the winner holds all its lines).
            const std::string copy = std::string(loser.key) + " (conflict)";
            auto& [t, text] = grown[copy];
            if (t == 0) {
                auto cw = winning.find(copy);
                if (cw != winning.end() && record_text(*cw->second, &text)) t = cw->second->t + 1;
                else t = loser.t;
            }
            std::string both = text.empty() ? lost : kivocloud::union_lines(text, lost);
            kivocloud::wipe(text);
            text = std::move(both);
        }
        kivocloud::wipe(lost);
        kivocloud::wipe(kept);
        kivocloud::wipe(merged);
    }
    for (auto& [copy, tt] : grown) {
        std::string had;
        auto cw = winning.find(copy);
        const bool same = cw != winning.end() && record_text(*cw->second, &had) && had == tt.second;
        if (!same) extra += note_line(copy, tt.first, tt.second) + "\n";
        kivocloud::wipe(had);
        kivocloud::wipe(tt.second);
    }
    for (auto& [k, v] : before) kivocloud::wipe(v);
    if (extra.empty()) return ns::merge(local, remote);
    std::string with = std::string(local) + "\n" + extra;
    kivocloud::wipe(extra);
    std::string out = ns::merge(with, remote);
    kivocloud::wipe(with);
    return out;
}

Apply_Result nc_apply(const std::string& folder, std::string_view merged,
                      std::string_view carried) {
    Apply_Result res;
    std::map<std::string, std::string> before = last_texts(carried);
    for (const ns::Sync_Record& r : ns::parse(merged)) {
        if (r.kind != "n" || !name_ok(r.key)) continue;
        std::string text, local;
        if (!r.del && !record_text(r, &text)) continue;
        const std::string path = path_of(folder, r.key);
        // The notepad saves under this lock: what is read here is what is written over.
        base::File_Lock held(path);
        if (held.fd < 0) {
            res.ok = false;
            continue;
        }
        const int64_t mt = mtime_ms(path);
        // As the scan reads it: a note too large for a record is not taken either.
        const bool read = mt >= 0 && note_read(folder, path, &local) && local.size() <= note_max;
        auto it = before.find(r.key);
        if (mt >= 0 && !read) {
            // A file that does not read is left alone.
        } else if (read ? !r.del && local == text : r.del) { // as the record has it already
            if (read && mt != r.t) set_mtime_ms(path, r.t);  // the next scan gives the same record
        } else if (read != (it != before.end()) || (read && it->second != local)) {
            res.stale = true; // changed here since the look the merge was made from
        } else if (r.del) {
            if (mt <= r.t) { // not changed after the deletion
                if (::unlink(path.c_str()) != 0) res.ok = false;
                else res.removed++;
            }
        } else if (mt < 0 || mt <= r.t) {
            if (!note_write(folder, path, text, true)) {
                res.ok = false;
            } else {
                set_mtime_ms(path, r.t);
                res.written++;
            }
        }
        kivocloud::wipe(text);
        kivocloud::wipe(local);
    }
    for (auto& [k, v] : before) kivocloud::wipe(v);
    return res;
}

void nc_begin(Note_Cloud& nc, kivocloud::Account* a, std::string notes, std::string state) {
    nc.file.account = a;
    nc.file.kind_of = std::string(doc_kind);
    nc.file.name = "KivoTerm notepad";
    nc.file.spool_folder = state;
    nc.file.apply = apply_hook;
    nc.file.data = &nc;
    nc.file.merge = nc_merge;
    nc.notes = std::move(notes);
    nc.state = std::move(state);
    kivocloud::wipe(nc.last);
    if (auto raw = base::read_file(nc.state + "/" + last_name, 64u << 20)) {
        std::string plain;
        if (kivocloud::rest_open(nc.state, *raw, &plain)) nc.last = std::move(plain);
    }
    nc.started = true;
}

void nc_tick(Note_Cloud& nc, int64_t now) {
    if (!nc.started) return;
    kivocloud::Account_File& f = nc.file;
    kivocloud::file_tick(&f);
    if (nc.in_round && !f.run) {
        nc.in_round = false;
        if (f.rounds != nc.rounds_seen) { // it ended well: what it left is the last document
            nc.rounds_seen = f.rounds;
            kivocloud::wipe(nc.last);
            nc.last = std::move(nc.pending);
            save_last(nc);
            nc.generation++;
            nc.fresh_ok = false;
        }
        kivocloud::wipe(nc.pending);
        nc.pending.clear();
    }
    if (nc.scan && nc.scan->done.load()) {
        Note_Scan* s = nc.scan;
        nc.scan = nullptr;
        s->thread.join();
        if (s->generation == nc.generation) {
            const uint64_t h = kivocloud::fnv1a64(s->doc);
            if (h != nc.scanned_hash) {
                nc.scanned_hash = h;
                f.local_version++;
                f.edited_at = account_now(f.account);
            }
            kivocloud::wipe(nc.fresh);
            nc.fresh = std::move(s->doc);
            nc.fresh_ok = true;
            nc.fresh_serial = s->serial;
        }
        kivocloud::wipe(s->doc);
        kivocloud::wipe(s->last);
        delete s;
    }
    // A round that comes due waits for a look begun from now on, taken at once.
    const bool due = !nc.in_round && kivocloud::file_round_due(&f);
    if (!due) nc.round_needs = 0;
    else if (nc.round_needs == 0) nc.round_needs = nc.scans_begun + 1;
    const bool looked = nc.fresh_ok && nc.round_needs != 0 && nc.fresh_serial >= nc.round_needs;
    if (!nc.scan &&
        ((due && !looked) || nc.last_scan_ns == 0 || now - nc.last_scan_ns >= scan_every_ns)) {
        nc.last_scan_ns = now;
        Note_Scan* s = new Note_Scan;
        s->last = nc.last;
        s->generation = nc.generation;
        s->serial = ++nc.scans_begun;
        s->thread = std::thread([s, folder = nc.notes] {
            s->doc = nc_scan(folder, s->last);
            s->done.store(1);
        });
        nc.scan = s;
    }
    if (due && looked && kivocloud::file_round_begin(&f, nc.fresh, nc.last)) {
        nc.in_round = true;
        nc.pending = nc.fresh;
        nc.fresh_ok = false;
        nc.round_needs = 0;
    }
}

void nc_event(Note_Cloud& nc, std::string_view name, std::string_view data) {
    if (nc.started) kivocloud::account_file_event(&nc.file, name, data);
}

void nc_end(Note_Cloud& nc) {
    if (nc.scan) {
        nc.scan->thread.join();
        kivocloud::wipe(nc.scan->doc);
        delete nc.scan;
        nc.scan = nullptr;
    }
    // A worker still running ends its round as an older one's: nothing more is asked of the
    // service (its client has stopped), and the round is freed.
    nc.file.generation++;
    while (nc.file.worker) {
        kivocloud::file_tick(&nc.file);
        struct timespec ts = {0, 1000000};
        nanosleep(&ts, nullptr);
    }
    if (nc.file.run) kivocloud::file_run_free(nc.file.run);
    nc.file.run = nullptr;
    kivocloud::wipe(nc.last);
    kivocloud::wipe(nc.pending);
    kivocloud::wipe(nc.fresh);
    nc.fresh_ok = false;
    nc.started = false;
}

} // namespace notecloud
