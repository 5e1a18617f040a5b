// History search: ranks the unique commands of the index against a typed query by match score
// times a base score (recency, frequency, this folder / repository / split, pinned, failures),
// with filters, chunked scans (in parallel on large histories) that keep bounded best lists,
// the demotion of failed commands a later command fixed, and the run that stands for each
// command. Entry points: search, search_rows. Covered by history/test/search_test.cpp.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "history/index.h"

namespace history {

// Filter bits of the history panel.
enum : uint8_t {
    Filter_Folder = 1,
    Filter_Repo = 2,
    Filter_Split = 4,
    Filter_Succeeded = 8,
    Filter_Today = 16,
};

// Commands in one scan job.
inline constexpr uint32_t search_chunk = 4096;
// Rows one search returns at most (a larger limit is taken as this).
inline constexpr size_t search_limit_max = 10000;
// From this many unique commands on, the jobs run on the worker pool.
inline constexpr size_t search_parallel_min = 50001;

struct Search_Context {
    std::string folder, repository;
    uint32_t split = 0;
    int64_t now = 0; // wall-clock nanoseconds
};

struct Result_Record {
    uint32_t unique = 0;
    int32_t row = -1; // the run that stands for the command
    float total = 0, match = 0;
    uint32_t pos_offset = 0, pos_count = 0; // into Search_Result::positions
    uint32_t runs = 0;
};

struct Search_Result {
    std::vector<Result_Record> records;
    std::vector<uint16_t> positions;
    uint64_t total = 0; // matching commands, which may exceed the records
};

// One row of the history panel.
struct Result_Row {
    std::string command, folder;
    int64_t start = 0;
    int64_t duration = 0; // -1 while running
    int32_t status = 0;
    bool pinned = false;
    std::vector<uint16_t> positions;
    uint32_t runs = 0;
    uint64_t run_id = 0;
    std::string snippet;
    std::vector<std::pair<int64_t, int64_t>> spans;
};

struct Search_Pool;

// What searches of one index keep between them: the base scores for a context and minute, and
// the worker pool. Searches of one state must not overlap.
struct Search_State {
    bool valid = false;
    uint64_t version = 0, resets = 0;
    int64_t minute = 0;
    int32_t folder_id = -1, repository_id = -1;
    uint32_t split = 0;
    std::vector<uint8_t> place;
    std::vector<uint16_t> recent;
    std::vector<float> base;
    // The commands' masks (0 for forgotten ones) and lower-cased texts side by side, so a scan
    // reads memory in order rather than one record and one text block per command.
    std::vector<uint64_t> masks;
    std::string lower_all;
    std::vector<size_t> lower_at; // one more than the commands
    bool pool_disabled = false;
    std::unique_ptr<Search_Pool> pool;
    Search_State();
    ~Search_State();
};

Search_Result search(const History_Index& x, Search_State& st, std::string_view query,
                     const Search_Context& ctx, uint8_t filters, size_t limit);
// The same, as panel rows (copies of the standing run's texts).
std::vector<Result_Row> search_rows(const History_Index& x, Search_State& st,
                                    std::string_view query, const Search_Context& ctx,
                                    uint8_t filters, size_t limit, uint64_t* total);

} // namespace history
