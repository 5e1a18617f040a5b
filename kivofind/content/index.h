// A content index folder: the MANIFEST that names the live segments, the segment files with
// their deletion and move files, and the LOCK that makes one writer exclusive. Readers open it
// without locking and see the state of the last MANIFEST they read; the writer adds and deletes
// documents in memory and publishes them by commit (a new segment, new deletion and move files,
// then a new MANIFEST renamed into place), and merges segments one step at a time.
// Entry points: index_open, index_open_writer, index_refresh, index_close, index_add,
// index_delete_name, index_replaced, name_is_live, index_commit, index_merge_once,
// read_manifest, pick_merge.
// Covered by kivofind/content/test/index_test.cpp.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "kivofind/content/fp.h"
#include "kivofind/content/memseg.h"
#include "kivofind/content/segment.h"

namespace content {

inline constexpr int64_t flush_budget_bytes = 33554432; // adders commit at 32 MiB in memory

// A writer's record of the names its segments hold, as the high 32 bits of each name's hash,
// so that a name no segment holds (that of nearly every new document) is known so without a
// look-up in each segment's name table: with hundreds of segments those look-ups touched a
// page of every one at every add. Entries are never removed; one left by a deleted or
// merged-away document only costs the look-ups it would have cost anyway.
struct Name_Filter {
    std::vector<uint32_t> slots; // 0 empty, else the hash's high half with bit 0 set
    size_t count = 0;
};
void name_filter_add(Name_Filter& f, uint64_t hash);
bool name_filter_may_hold(const Name_Filter& f, uint64_t hash);

struct Index {
    std::string dir;
    std::vector<Segment*> segs; // live segments in MANIFEST order
    int64_t gen = 0;
    int32_t next = 0;
    int32_t langs = 0;
    bool writer = false;
    int lock_fd = -1;
    Mem_Seg mem;
    std::mutex mutex; // adds, deletions, commits and merges of threads sharing a writer
    int64_t flush_budget = flush_budget_bytes;
    std::vector<std::string> obsolete; // file names to remove after the next MANIFEST
    bool merging = false;
    // The MANIFEST on disk is behind this writer: it names segments left out at open (whose
    // files the clean-up removed), or the last publication failed. The next commit publishes
    // even when nothing else changed.
    bool stale_manifest = false;
    Registry registry;
    Name_Filter names;      // writers only
    std::string last_error; // why the last commit or merge failed, for the caller's message
    int64_t untrimmed = 0;  // bytes of text added since the heap's free room last went back
};

// MANIFEST as read. Missing is the only state in which a new, empty index may start.
enum class Manifest_State { Ok, Missing, Unreadable, Newer, Corrupt };
struct Manifest {
    int64_t gen = 0;
    int32_t next = 0;
    int32_t langs = 0;
    struct Entry {
        int32_t id, del_gen, mov_gen;
    };
    std::vector<Entry> segs;
};
Manifest_State read_manifest(const std::string& dir, Manifest* out);
// "KFCIDX 3" ... "crc %08x\n" for the given list.
std::string manifest_text(int64_t gen, int32_t next, int32_t langs,
                          const std::vector<Segment*>& segs);

// A reader, or why the index cannot be read.
base::Result<Index*, std::string> index_open(const std::string& dir);
// The writer, after taking the folder's lock (tried for about 400 ms); null when the lock
// cannot be had, the folder does not belong to the user, or the MANIFEST exists but cannot be
// read now or was written by a newer version (which must not be wiped).
Index* index_open_writer(const std::string& dir);
// Brings a reader to the current MANIFEST; an error text, empty on success.
std::string index_refresh(Index& ix);
// Releases everything; a writer's uncommitted documents are dropped and its lock released.
void index_close(Index* ix);

// Adds a document under a name, replacing any older document of that name, and commits when
// the in-memory segment reaches the flush budget. False when that commit failed, or when the
// in-memory segment has no room for the document (last_error says so; the older one stays).
bool index_add(Index& ix, std::string_view name, std::string_view text, uint64_t value,
               uint64_t time, uint16_t flags, Lang lang);
// Deletes the document of a name (the caller holds ix.mutex).
void index_delete_name(Index& ix, std::string_view name);
// Once a document of a name is added to the in-memory segment: deletes the older ones, there
// the one ms_find_name gave before the add (older, or -1), and those in the segments (the
// caller holds ix.mutex).
void index_replaced(Index& ix, std::string_view name, int64_t older);
// Whether some live primary document carries the name key: one in memory, or one of the
// segments (the caller holds ix.mutex).
bool name_is_live(const Index& ix, Name_Key key);
bool index_commit(Index& ix);
bool commit_locked(Index& ix, bool forced);

// One merge step by the policy; nothing when the policy picks nothing or a merge runs.
void index_merge_once(Index& ix);
struct Merge_Info {
    int64_t size;
    uint32_t docs, live;
};
// The merge policy over segments' sizes and counts: indexes of the picked ones, pick order.
std::vector<size_t> pick_merge(const std::vector<Merge_Info>& segs);

std::string join_path(std::string_view dir, std::string_view name);
std::string seg_file_name(int32_t id);
std::string del_file_name(int32_t id, int32_t gen);
std::string mov_file_name(int32_t id, int32_t gen);

} // namespace content
