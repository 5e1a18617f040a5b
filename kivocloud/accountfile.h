// An account file: one document of the signed-in account kept end-to-end encrypted by the
// service and in step between the account's computers, its id and key derived from the account
// key. A round asks "doc.info", downloads a newer version ("doc.get") and merges it on a worker,
// seals local changes on a worker as a chunked XChaCha20-Poly1305 stream and uploads them
// ("doc.create" or "doc.update", finished by the client's "doc.commit"), or finds nothing to do.
// Entry points: file_round_begin, file_tick, file_round_due, account_file_event, seal_stream,
// open_stream, fnv1a64. Covered by kivocloud/test/account_test.cpp.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "kivocloud/account.h"

namespace spawn {
struct Thread;
}

namespace kivocloud {

inline constexpr size_t stream_chunk = 65536;
inline constexpr int64_t inflate_limit = 64 << 20;

struct Account_File;

// One round; the worker owns it while it runs, the main thread after joining.
struct File_Run {
    Account_File* state = nullptr;
    uint64_t generation = 0;
    std::string account_id;
    uint8_t doc_id[16] = {};
    uint8_t doc_key[32] = {};
    uint8_t account_pub[32] = {};
    int64_t local_version = 0;
    std::string local; // the content at the start (the merged content once merged)
    std::string base;  // what the owner last had in step with the service (for the merge)
    bool remote_missing = false;
    int64_t base_version = 0;
    std::string down_path, up_path;
    int64_t remote_version = -1;
    uint64_t remote_hash = 0;
    std::string merged;
    std::string name;
    int64_t sealed_size = 0;
    uint8_t sha256[32] = {};
    std::string name_ct, meta_ct, wrapped_key;
    uint8_t op_id[16] = {};
    std::string error; // a worker's failure word
    std::atomic<uint8_t> done{0};
};

// The remote version merged into the local content; base is what both last had in common.
using Merge = std::string (*)(std::string_view local, std::string_view remote,
                              std::string_view base);

struct Account_File {
    Account* account = nullptr;
    std::string kind_of; // 16 ASCII bytes, "product/feature": seeds the id, key and spool names
    std::string name;
    std::string spool_folder;
    // Hands merged content to the owner, which takes or refuses it.
    bool (*apply)(Account_File* f, std::string_view merged, void* data) = nullptr;
    void* data = nullptr;
    Merge merge = nullptr;
    int64_t last_ok = 0, edited_at = 0;
    std::string status; // the failure word of the last failed round
    int64_t rounds = 0;
    int64_t local_version = 0, synced_version = 0;
    // The version and the content hash last in step with the service: the account's, so they
    // are forgotten when a round begins for another account than the one they came from.
    int64_t known_version = 0;
    uint64_t last_hash = 0;
    std::string account_id;
    int64_t next_round = 0, not_before = 0;
    int64_t conflicts = 0;
    bool changed = false;
    uint64_t generation = 0;
    File_Run* run = nullptr;
    spawn::Thread* worker = nullptr;
    void (*on_done)(Account_File* f, File_Run* r) = nullptr;
    uint8_t mode = 1; // 1 while the sync is on
};

// FNV-1a, 64 bits.
uint64_t fnv1a64(std::string_view bytes);
// The sealed stream of plain: a version byte, a 16-byte random nonce prefix, then chunks of at
// most 65536 plain bytes each followed by its tag (each chunk's number in its nonce; the last
// chunk's associated byte is 1): version 1, what the program writes. With `bind`, version 2, each
// chunk's associated data that byte followed by bind (a document's id and version), as earlier
// builds wrote the notepad document.
std::string seal_stream(const uint8_t key[32], std::string_view plain, std::string_view bind = {});
// False for a stream too short, of another version, or with a chunk that does not open. With
// bind, a version 2 stream opens only for it, and a version 1 stream opens too.
bool open_stream(const uint8_t key[32], std::string_view sealed, std::string* plain,
                 std::string_view bind = {});
// What a document's stream is bound to: its 16-byte id and its version (64-bit little-endian).
std::string doc_stream_bind(const uint8_t doc_id[16], int64_t version);

// The document's id (16 bytes) and key (32 bytes) from the account key and the kind text.
bool file_derive(const Account& a, std::string_view kind_of, uint8_t id[16], uint8_t key[32]);
// Begins a round over the given content ("doc.info"), base handed to the merge; false without
// the account key or while a round runs.
bool file_round_begin(Account_File* f, std::string_view content, std::string_view base = {});
// Whether a round should begin now (the note sync's rule): none runs, connected, past not
// before, and the regular time has come, local edits are 5 s old, or a round was asked for.
bool file_round_due(const Account_File* f);
// Joins a finished worker and carries its round on.
void file_tick(Account_File* f);
// "doc.updated" for this document with another version asks for a round.
void account_file_event(Account_File* f, std::string_view name, std::string_view data);
void file_run_free(File_Run* r);

} // namespace kivocloud
