// The tab-stop model shared by expand and unexpand: the stops, the tab-list grammar
// (tab_parse) and the commands' own option reader (tab_options), defined in cmd_expand.cpp.
// Covered by tools/cmd/test/filters_test.cpp.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kt {

struct Tool_Ctx;

struct Tab_Stops {
    std::vector<uint64_t> stops; // explicit stops, strictly ascending, each at least 1
    uint8_t mode = 1;            // beyond the last stop: 0 none, 1 every multiple of size,
                                 // 2 every size columns from the last explicit stop
    uint64_t size = 8;
};

// The next stop after column c; false when there is none (mode 0 beyond the last stop).
bool next_tab_stop(const Tab_Stops& t, uint64_t c, uint64_t* stop);

struct Tab_Options {
    std::string tabs;        // every tab list given, joined with commas
    bool flag = false;       // expand -i, or unexpand -a
    bool first_only = false; // unexpand --first-only
    std::vector<std::string_view> operands;
    bool ok = true;    // false after a usage error
    bool done = false; // true after --help or --version
};

Tab_Options tab_options(Tool_Ctx& cx, std::span<const std::string_view> args, bool unexpand,
                        std::string_view help);
// Parses a tab list into stops; false after reporting the error.
bool tab_parse(Tool_Ctx& cx, std::string_view text, Tab_Stops& out);

// Spaces from a fixed run, in pieces of at most 64, stopping once a write has failed.
void put_spaces(Tool_Ctx& cx, uint64_t n);

} // namespace kt
