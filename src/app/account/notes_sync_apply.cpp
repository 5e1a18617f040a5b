// The notes sync's worker steps on the notes folder: the versions and texts it keeps, the scan
// that posts what changed here, and a note from another computer taken in: an edit of the
// version here goes in, an old version is left, and two edits made at once are merged line by
// line over the text both started from; edits that do not merge leave the later one under the
// note's name and the other in one conflict copy, "NAME (conflict)", which later clashes of the
// note add their lines to. Nothing counts as taken until it is written.
// Covered by kivocloud/test/self_sync_window_test.py.
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>

#include "base/base64.h"
#include "base/clock.h"
#include "base/file.h"
#include "base/json.h"
#include "base/json_read.h"
#include "base/text.h"
#include "kivocloud/crypto.h"
#include "kivocloud/json.h"
#include "kivocloud/notesync.h"
#include "kivocloud/rest.h"
#include "kivocloud/textmerge.h"
#include "src/app/account/notes_sync_internal.h"
#include "src/notecloud/notecloud.h"

namespace app::notes_sync_detail {

namespace {

namespace ns = kivocloud::notesync;

constexpr size_t versions_per_note = 64;
// The texts kept for merging: the newest ones, within these bounds.
constexpr size_t texts_max = 512;
constexpr size_t texts_max_bytes = size_t(64) << 20;
constexpr int64_t texts_save_every_ns = 30'000'000'000;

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

// The newest version of the note this computer had: what an edit found here was made from.
std::string versions_newest(const Versions& v, const std::string& name) {
    auto it = v.find(name);
    return it == v.end() || it->second.empty() ? std::string() : it->second.back();
}

std::string versions_path(const std::string& folder) { return folder + "/versions"; }
std::string texts_path(const std::string& folder) { return folder + "/texts"; }

// A sealed file of the sync's folder, opened; empty when it is not there or does not open.
std::string read_sealed(const std::string& folder, const std::string& path, size_t max) {
    auto raw = base::read_file(path, max);
    std::string plain;
    if (!raw || !kivocloud::rest_open(folder, *raw, &plain)) plain.clear();
    if (raw) kivocloud::wipe(*raw);
    return plain;
}

bool write_sealed(const std::string& folder, const std::string& path, std::string& plain) {
    std::string sealed;
    const bool ok = kivocloud::rest_seal(folder, plain, &sealed) &&
                    bool(base::write_file_atomic(path, sealed, 0600));
    kivocloud::wipe(plain);
    return ok;
}

template <class Each>
void each_line(std::string_view text, Each each) {
    while (!text.empty()) {
        size_t nl = text.find('\n');
        each(text.substr(0, nl));
        text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
    }
}

Versions versions_read(const std::string& folder) {
    Versions v;
    std::string plain = read_sealed(folder, versions_path(folder), 8u << 20);
    each_line(plain, [&](std::string_view line) {
        size_t tab = line.find('\t');
        if (tab == std::string_view::npos) return;
        std::string name(line.substr(0, tab));
        std::string_view hashes = line.substr(tab + 1);
        while (!hashes.empty()) {
            size_t sp = hashes.find(' ');
            if (sp) versions_add(v, name, std::string(hashes.substr(0, sp)));
            hashes.remove_prefix(sp == std::string_view::npos ? hashes.size() : sp + 1);
        }
    });
    kivocloud::wipe(plain);
    return v;
}

void text_keep(Known_Texts& k, const std::string& version, std::string_view text) {
    if (k.by_version.count(version) || text.size() > texts_max_bytes / 2) return;
    k.by_version.emplace(version, std::string(text));
    k.order.push_back(version);
    k.bytes += text.size();
    while (k.order.size() > texts_max || k.bytes > texts_max_bytes) {
        auto it = k.by_version.find(k.order.front());
        k.bytes -= it->second.size();
        kivocloud::wipe(it->second);
        k.by_version.erase(it);
        k.order.pop_front();
    }
}

void texts_clear(Known_Texts& k) {
    for (auto& [v, t] : k.by_version) kivocloud::wipe(t);
    k.by_version.clear();
    k.order.clear();
    k.bytes = 0;
}

// One line a text: its version, a tab, the text in Base64; oldest first.
void texts_read(const std::string& folder, Known_Texts& k) {
    std::string plain = read_sealed(folder, texts_path(folder), texts_max_bytes * 2);
    each_line(plain, [&](std::string_view line) {
        size_t tab = line.find('\t');
        std::string text;
        if (tab == std::string_view::npos ||
            !base::base64_decode(text, line.substr(tab + 1), base::Base64_Mode::Strict))
            return;
        text_keep(k, std::string(line.substr(0, tab)), text);
        kivocloud::wipe(text);
    });
    kivocloud::wipe(plain);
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

// "n:" and {"d": this computer, "r": the note's record line, "b": the version it was edited
// from (empty for a new note)}.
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

void remember(Worker& w, const std::string& name, const std::string& version,
              std::string_view text) {
    if (!versions_have(w.versions, name, version)) {
        versions_add(w.versions, name, version);
        w.versions_changed = true;
    }
    if (!w.texts.by_version.count(version)) {
        text_keep(w.texts, version, text);
        w.texts_changed = true;
    }
}

int64_t mtime_ms(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return -1;
    return int64_t(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
}

bool write_note(const std::string& folder, const std::string& name, std::string_view text,
                int64_t t, bool held) {
    const std::string path = folder + "/" + name + ".md";
    if (!notecloud::note_write(folder, path, text, held)) return false;
    struct timespec ts[2];
    ts[0].tv_sec = ts[1].tv_sec = t / 1000;
    ts[0].tv_nsec = ts[1].tv_nsec = (t % 1000) * 1000000;
    ::utimensat(AT_FDCWD, path.c_str(), ts, 0);
    return true;
}

// Whether the merge keeps b over a: the later edit, equal times to the line that sorts higher
// (the notepad sync's rule, so both computers choose alike).
bool wins_over(const ns::Sync_Record& b, const ns::Sync_Record& a) {
    return b.t > a.t || (b.t == a.t && b.line.compare(a.line) > 0);
}

// The note's record in `last` as it now is on disk: written here with its text and time, or
// gone. The records of other notes stay as they were, so edits made to them meanwhile are still
// posted by the next scan.
void set_record(Worker& w, const std::string& key, const std::string* text, int64_t t) {
    std::string lines;
    for (const ns::Sync_Record& r : ns::parse(w.last)) {
        if (r.kind == "n" && r.key == key) continue;
        lines.append(r.line);
        lines += '\n';
    }
    if (text) {
        std::string v;
        ns::quote(v, *text);
        lines += ns::line("n", key, t, false, {{"text", v}}) + "\n";
        kivocloud::wipe(v);
    }
    std::string out = ns::canonical(ns::parse(lines));
    kivocloud::wipe(lines);
    kivocloud::wipe(w.last);
    w.last = std::move(out);
}

} // namespace

Worker::~Worker() {
    kivocloud::wipe(last);
    texts_clear(texts);
}

std::string version_of(std::string_view text) {
    uint8_t d[32];
    kivocloud::sha256(text, d);
    std::string out;
    for (int i = 0; i < 16; ++i) out += base::str_printf("%02x", d[i]);
    return out;
}

void worker_save(Worker& w, bool now) {
    if (w.state.empty()) return;
    if (w.versions_changed) {
        std::string plain;
        for (const auto& [name, list] : w.versions) {
            plain += name + "\t";
            for (const std::string& h : list) plain += h + " ";
            plain += "\n";
        }
        // Written again at the next pass when the disk would not take it.
        w.versions_changed = !write_sealed(w.state, versions_path(w.state), plain);
    }
    // The texts can be large: written at most every so often, and at the end.
    const int64_t t = base::monotonic_ns();
    if (w.texts_changed && (now || t - w.texts_saved_ns >= texts_save_every_ns)) {
        w.texts_saved_ns = t;
        std::string plain;
        for (const std::string& v : w.texts.order) {
            plain += v + "\t";
            base::base64_encode(plain, w.texts.by_version[v]);
            plain += "\n";
        }
        w.texts_changed = !write_sealed(w.state, texts_path(w.state), plain);
    }
}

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
        if (record_text(r, &now)) remember(w, r.key, version_of(now), now);
        queue_out(note_message(w.device, r.line, base));
        kivocloud::wipe(was);
        kivocloud::wipe(now);
    }
    kivocloud::wipe(w.last);
    w.last = std::move(doc);
}

void first_scan(Worker& w) {
    w.last = notecloud::nc_scan(w.folder, "");
    if (!w.state.empty()) {
        w.versions = versions_read(w.state);
        texts_read(w.state, w.texts);
    }
    std::string text;
    for (const ns::Sync_Record& r : ns::parse(w.last)) {
        if (r.kind != "n" || !record_text(r, &text)) continue;
        const std::string version = version_of(text);
        if (!versions_have(w.versions, r.key, version))
            queue_out(note_message(w.device, r.line, versions_newest(w.versions, r.key)));
        remember(w, r.key, version, text);
    }
    kivocloud::wipe(text);
}

Taken note_incoming(Worker& w, std::string_view json) {
    base::Json v;
    if (!base::json_read(json, &v) || v.kind != base::Json::Kind::Object) return Taken::Done;
    const base::Json* d = v.member("d");
    const base::Json* r = v.member("r");
    const base::Json* b = v.member("b");
    if (!d || !r || d->kind != base::Json::Kind::String || r->kind != base::Json::Kind::String)
        return Taken::Done;
    if (d->text == w.device) return Taken::Done; // this computer's own, back from the conversation
    const std::string base_version = b && b->kind == base::Json::Kind::String ? b->text : "";
    std::vector<ns::Sync_Record> records = ns::parse(r->text);
    if (records.size() != 1 || records[0].kind != "n" || !notecloud::name_ok(records[0].key))
        return Taken::Done;
    const ns::Sync_Record& there = records[0];
    // Edits made here since the last scan go out first, so the other computer has them too.
    scan_and_post(w);
    std::map<std::string, ns::Sync_Record> here_all = records_of(w.last);
    auto here_it = here_all.find("n:" + there.key);
    const ns::Sync_Record* here = here_it == here_all.end() ? nullptr : &here_it->second;
    std::string mine, theirs, merged, copy_text;
    const bool have = here && record_text(*here, &mine);
    const bool given = record_text(there, &theirs);
    const std::string path = w.folder + "/" + there.key + ".md";
    // The file as the scan read it: its time is the record's (a deleted note has none).
    const int64_t seen_at = have ? here->t : -1;
    auto finish = [&](Taken t) {
        kivocloud::wipe(mine);
        kivocloud::wipe(theirs);
        kivocloud::wipe(merged);
        kivocloud::wipe(copy_text);
        return t;
    };
    // The notepad saves under this lock, so nothing is saved between the look at the file's
    // time and the write over it.
    base::File_Lock held(path);
    if (held.fd < 0) {
        w.write_failed = true;
        return finish(Taken::Again);
    }
    // Something typed since the scan: this waits for the next pass.
    if (mtime_ms(path) != seen_at) return finish(Taken::Again);
    auto failed = [&] {
        w.write_failed = true;
        return finish(Taken::Again);
    };
    if (!given) {
        // A deletion goes in only over the version it deleted; a note edited here meanwhile
        // stays (and reaches the other computer as an edit).
        if (have && version_of(mine) == base_version) {
            if (::unlink(path.c_str()) != 0) return failed();
            set_record(w, there.key, nullptr, 0);
        }
        return finish(Taken::Done);
    }
    const std::string version = version_of(theirs);
    if (have && mine == theirs) {
        remember(w, there.key, version, theirs);
        return finish(Taken::Done);
    }
    if (versions_have(w.versions, there.key, version)) return finish(Taken::Done); // an old one
    if (!have || version_of(mine) == base_version) {
        if (!write_note(w.folder, there.key, theirs, there.t, true)) return failed();
        remember(w, there.key, version, theirs);
        set_record(w, there.key, &theirs, there.t);
        return finish(Taken::Done);
    }
    // Both changed the note at once. Over the text both started from, the two edits merge when
    // they changed different lines; both computers make the same text, and post it.
    auto base_text = w.texts.by_version.find(base_version);
    const bool base_known = base_version.empty() || base_text != w.texts.by_version.end();
    if (base_known &&
        kivocloud::merge_lines(base_version.empty() ? std::string() : base_text->second, mine,
                               theirs, &merged)) {
        if (merged != mine &&
            !write_note(w.folder, there.key, merged, std::max(here->t, there.t), true))
            return failed();
        // The record stays this computer's own, so the next scan posts the merge as an edit of it.
        remember(w, there.key, version, theirs);
        remember(w, there.key, version_of(merged), merged);
        ++w.merges;
        return finish(Taken::Done);
    }
    // They do not merge: the later edit keeps the name, the other goes into the note's one
    // conflict copy, which gathers the lines of every such clash.
    const bool they_win = wins_over(there, *here);
    const std::string& loser = they_win ? mine : theirs;
    const std::string copy = there.key + " (conflict)";
    const std::string copy_path = w.folder + "/" + copy + ".md";
    const bool had_copy = mtime_ms(copy_path) >= 0;
    // A loser whose every line the winner has (the same lines put in another order) needs none.
    const bool lossless = kivocloud::lines_within(loser, they_win ? theirs : mine);
    if (had_copy && !lossless && !notecloud::note_read(w.folder, copy_path, &copy_text))
        return failed();
    std::string grown = lossless   ? copy_text
                        : had_copy ? kivocloud::union_lines(copy_text, loser)
                                   : loser;
    const bool copy_changed = !lossless && (!had_copy || grown != copy_text);
    const bool written =
        (!copy_changed || write_note(w.folder, copy, grown,
                                     std::max(they_win ? here->t : there.t, int64_t(0)), false)) &&
        (!they_win || write_note(w.folder, there.key, theirs, there.t, true));
    kivocloud::wipe(grown);
    if (!written) return failed();
    remember(w, there.key, version, theirs);
    if (they_win) set_record(w, there.key, &theirs, there.t);
    if (copy_changed) ++w.conflict_copies;
    // The copy's record stays as it was, so the copy goes to the other computer at the next scan.
    return finish(Taken::Done);
}

} // namespace app::notes_sync_detail
