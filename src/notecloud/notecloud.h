// The notepad kept in step between the account's computers through the account file "KivoTerm
// notepad": the notes folder read into the sync document (a record per note keyed by its name,
// with its file's time in milliseconds and its text; a note gone since the last round as a
// deletion), the merged document written back into the folder (sealed at rest, each file's time
// set to its record's), and the rounds that carry it. Entry points: note_read, note_write,
// nc_scan, nc_apply, nc_begin, nc_tick, nc_event, nc_end.
// Covered by src/notecloud/test/notecloud_test.cpp (two computers against the loopback service).
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <thread>

#include "kivocloud/accountfile.h"

namespace notecloud {

// The account file's kind (16 bytes: it seeds the document's id and key).
inline constexpr std::string_view doc_kind = "kivoterm/notepad";
// A note larger than this is neither opened nor taken from another computer.
inline constexpr size_t note_max = 8u << 20;

// A note's text: opened at rest with the folder's key, or, for a file put there by hand, the
// plain text it holds. False when the file cannot be read.
bool note_read(const std::string& folder, const std::string& path, std::string* text);
// Writes the note sealed at rest (mode 0600, through a temporary file); nothing is written when
// sealing fails. `held`: the caller holds the file's lock (base::File_Lock) already, taken
// before it read what it writes over, so an edit saved meanwhile is not written over.
bool note_write(const std::string& folder, const std::string& path, std::string_view text,
                bool held = false);
// Whether a record's key may name a note file of the folder: a plain name, no folder in it.
bool name_ok(std::string_view name);

// The folder's notes as a document over the last one: a note's record from its file; a note of
// the last document that is gone, deleted just after its last time; every other record of the
// last document (deletions, messages) as it was.
std::string nc_scan(const std::string& folder, std::string_view last);

// The local and remote documents merged record by record (the later edit wins); a note that
// both changed since base, in different ways, is merged line by line over its text in base
// (edits of different lines), and where that cannot be, the losing text goes into the note's one
// conflict copy, "NAME (conflict)", with the lines it held already: so no text is lost and the
// copy spreads with the merged document.
std::string nc_merge(std::string_view local, std::string_view remote, std::string_view base);

struct Apply_Result {
    int written = 0, removed = 0;
    bool ok = true;     // false when a note could not be written or removed
    bool stale = false; // a note changed here since the round's look (left as it is)
};
// Writes the merged document into the folder: a note whose record differs from its file and is
// newer (or has no file) is written with the record's time; a newer deletion removes the file.
// A note the record would change that differs here from `carried` (the look at the folder the
// round began with: edited, made or removed since) is left as it is, and the result is `stale`:
// the merge was made without that edit, so the round is not taken, and the next one carries the
// edit into a merge of its own, where the edits' own times decide a clash.
Apply_Result nc_apply(const std::string& folder, std::string_view merged, std::string_view carried);

// One scan of the folder on a thread of its own; the main thread reads it after joining.
struct Note_Scan {
    std::thread thread;
    std::string last, doc; // the last document it scanned over; what it made
    uint64_t generation = 0;
    uint64_t serial = 0; // the scans begun before it and it
    std::atomic<uint8_t> done{0};
};

struct Note_Cloud {
    kivocloud::Account_File file;
    std::string notes, state; // the notes folder; the folder that keeps the last document
    std::string last;         // the document of the last finished round
    std::string pending;      // what the running round leaves when it ends well
    bool started = false, in_round = false;
    // Counted up whenever a round writes into the folder or a new last document comes: a scan
    // made before that no longer stands for the folder and is dropped.
    uint64_t generation = 0;
    Note_Scan* scan = nullptr;
    std::string fresh; // the last scan taken, while its generation holds
    bool fresh_ok = false;
    // A round carries a scan begun once it was due, so every edit made before it asked (a
    // take, another computer's news, an edit settled) is in it: the serial that scan needs, 0
    // while no round is due.
    uint64_t scans_begun = 0, fresh_serial = 0, round_needs = 0;
    int64_t last_scan_ns = 0;
    uint64_t scanned_hash = 0;
    int64_t rounds_seen = 0;
    std::string error; // the last failure to write into the folder
    // Notes the merge kept as conflict copies since the start.
    int64_t conflict_copies = 0;
};

// Prepares the sync for the account: the document's name and spool folder, the last document
// read back from the state folder. The caller makes both folders.
void nc_begin(Note_Cloud& nc, kivocloud::Account* a, std::string notes, std::string state);
// Once a frame (now on the monotonic clock): a finished round taken, the folder scanned on a
// thread at most every 3 s (a change counts as an edit) and at once when a round is due, and a
// due round begun over a scan begun since it came due.
void nc_tick(Note_Cloud& nc, int64_t now_ns);
// A service event: another computer's new version of the document asks for a round.
void nc_event(Note_Cloud& nc, std::string_view name, std::string_view data);
// Waits for a running worker and frees the round; the last document is wiped.
void nc_end(Note_Cloud& nc);

} // namespace notecloud
