// What the notes sync's files share: messages in pieces (notes_pieces.cpp), the worker's view
// of the notes folder (the last scan, the versions this computer has had with the texts of the
// newest, kept sealed in the sync's folder) and the steps that post the notes changed here and
// take a note that arrived (notes_sync_apply.cpp). Not for other folders; see notes_sync.h.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "src/notecloud/notecloud.h"

namespace app::notes_sync_detail {

// Puts a message (without the sync prefix) on the queue the frame's tick sends from, in pieces
// when it is larger than one message of the conversation.
void queue_out(std::string text);

// A piece carries this many bytes of its message (Base64 in its text): with its header and the
// sync prefix it fits one message of the conversation.
inline constexpr size_t piece_bytes = 24000;
// A message in pieces holds at most this much (a note as large as the notepad opens, quoted
// twice over).
inline constexpr size_t joined_max = 4 * notecloud::note_max;

// The message in pieces: "p:" and {"d": this computer, "i": the message's id, "k": the piece's
// number from 0, "n": how many, "x": its bytes in Base64}.
std::vector<std::string> pieces_of(std::string_view text, const std::string& device);

// Other computers' messages in pieces, put together as their pieces come.
struct Piece_Set {
    std::string id;
    std::vector<std::string> parts;
    size_t have = 0, bytes = 0;
    uint64_t touched = 0;
};
struct Pieces {
    std::vector<Piece_Set> sets;
    uint64_t clock = 0;
    ~Pieces();
};
// Takes a piece (the JSON after "p:"); true with the whole message in `whole` once its last
// piece is in. Pieces of this computer, repeats, malformed ones and sets past joined_max are
// dropped; past a few sets at once the one touched longest ago goes.
bool piece_take(Pieces& ps, std::string_view json, const std::string& device, std::string* whole);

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
    int64_t texts_saved_ns = 0;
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
// The versions and texts written back when they changed (sealed, in the sync's folder); the
// texts at most every 30 s unless `now`.
void worker_save(Worker& w, bool now = false);

} // namespace app::notes_sync_detail
