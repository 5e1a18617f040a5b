// The history index: the in-memory form of "history.log", one row per unique command text
// (with its runs' statistics) and one row per run, fed with every decoded record in file
// order. Forgetting marks rows dead; rows stay numbered until a reset. Entry points:
// index_apply, index_reset, run_row, run_command, index_trim_set, char_mask, near_text.
// Covered by history/test/index_test.cpp.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "history/records.h"

namespace history {

inline constexpr uint32_t no_row = 0xFFFFFFFF;
// A success this soon after a failure in the same split may be its fix.
inline constexpr int64_t fix_window_ns = 120000000000;

// Texts numbered densely in order of first appearance.
struct Intern_Table {
    std::vector<std::string> texts;
    std::unordered_map<std::string, uint32_t> ids;
};

struct Unique_Command {
    std::string text, lower; // lower: A-Z lowered, other bytes as they are
    uint64_t mask = 0;
    uint64_t hash = 0;
    bool pinned = false;
    bool live = true;
    uint32_t last_row = no_row;
    uint32_t runs = 0, fails = 0;
    int64_t last_start = 0;
    int32_t last_status = 0;
    int32_t fixed_by = -1;
};

struct Run_Row {
    uint64_t id = 0;
    uint32_t unique = 0;
    uint32_t previous = no_row;
    uint32_t folder = 0;
    int32_t repository = -1;
    uint32_t branch = 0;
    uint32_t split = 0, instance = 0;
    int64_t start = 0, duration = 0;
    int32_t status = status_running;
    uint32_t size = 0; // bytes of the log this run's record accounts for
    bool alive = true;
};

struct History_Index {
    uint64_t version = 0;
    uint64_t resets = 0;
    std::vector<Unique_Command> uniques;
    std::unordered_map<uint64_t, uint32_t> by_hash; // hash + k -> unique id
    std::vector<Run_Row> rows;
    std::unordered_map<uint64_t, uint32_t> by_id; // alive runs with an id
    Intern_Table folders, repositories, branches;
    // (unique << 32 | folder) -> live runs of that command there and the newest of them.
    std::unordered_map<uint64_t, std::pair<uint32_t, uint32_t>> places;
    std::unordered_map<uint32_t, uint32_t> failed_in_split; // split -> its last failed row
    std::unordered_map<uint64_t, int64_t> pins;             // hash -> size of the Pin record
    int64_t live_runs = 0, live_uniques = 0, dead_bytes = 0;
    bool collect_killed = false;
    std::vector<uint64_t> killed_ids; // drained by the owner
};

void index_apply(History_Index& x, const Decoded_Record& d);
void index_reset(History_Index& x);
// The run of a row, its texts borrowed from the index.
Run_Record run_row(const History_Index& x, uint32_t row);
// The command of the alive run with that id; empty when there is none.
std::string_view run_command(const History_Index& x, uint64_t id);
// The unique command of that text, or no_row.
uint32_t unique_of(const History_Index& x, std::string_view command);
// One flag per row: the runs a compaction down to `limit` live runs leaves out (oldest first,
// never those of pinned commands).
std::vector<uint8_t> index_trim_set(const History_Index& x, int64_t limit);

uint64_t char_mask(std::string_view text);
bool near_text(std::string_view a, std::string_view b);

} // namespace history
