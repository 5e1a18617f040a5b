// What the notes sync's two files share: the worker's view of the notes folder (the last scan,
// the versions this computer has had with the texts of the newest, kept sealed in the sync's
// folder) and the steps that post the notes changed here and take a note that arrived. Not for
// other folders; see notes_sync.h.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace app::notes_sync_detail {

// Puts a message (without the sync prefix) on the queue the frame's tick sends from, in pieces
// when it is larger than one message of the conversation.
void queue_out(std::string text);

// The notes' versions this computer has had or taken, newest last, by name: an edit that
// arrives of a version seen here is an old one, not an edit of its own.
using Versions = std::map<std::string, std::vector<std::string>>;

// The texts of the newest versions, by version: the text two edits were both made from, for
// merging them.
struct Known_Texts {
    std::map<std::string, std::string> by_version;
    std::deque<std::string> order; // oldest first
    size_t bytes = 0;
};

struct Worker {
    std::string folder, device, state; // the notes folder, this computer, the sync's folder
    std::string last;                  // the notes as the last scan found them
    Versions versions;
    Known_Texts texts;
    bool versions_changed = false, texts_changed = false;
    bool write_failed = false; // a note that arrived could not be written in this pass
    int64_t conflict_copies = 0, merges = 0;
    ~Worker();
};

// A note's version as messages name it: the first 16 bytes of its SHA-256 in hexadecimal.
std::string version_of(std::string_view text);

// The first look at the folder: where changes count from. The versions and texts kept from
// earlier runs are read back, and notes whose version this computer never posted or took
// (written before the sync could see them: while it was off, or in the first moments after a
// sign-in) are posted.
void first_scan(Worker& w);
// The notes that changed since the last scan, posted, each naming the version it was edited
// from; `last` becomes the new scan.
void scan_and_post(Worker& w);

enum class Taken : uint8_t { Done, Again };
// A note from another computer of the account, against the folder as it is now. Again when it
// could not be taken yet (the note changed while it ran, or writing it failed: write_failed
// says which): it is offered again at the next pass.
Taken note_incoming(Worker& w, std::string_view json);
// The versions and texts written back when they changed (sealed, in the sync's folder).
void worker_save(Worker& w);

} // namespace app::notes_sync_detail
