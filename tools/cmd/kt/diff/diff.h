// The records diff's sources share: the run's settings, one input split into lines, and the
// change list. cmd_diff.cpp reads the command line, the files and folders and writes the three
// formats; diff_match.cpp numbers lines and finds the changes. Covered by
// tools/cmd/test/diff_test.cpp.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kt {

enum class Diff_Format : uint8_t { Normal = 0, Unified = 1, Context = 2 };

struct Diff_State {
    Diff_Format format = Diff_Format::Normal;
    int64_t context = 3;
    bool brief = false, report_identical = false, recursive = false, new_file = false;
    std::vector<std::string> excludes;
    bool ignore_case = false, ignore_tab_expansion = false, ignore_trailing_space = false,
         ignore_space_change = false, ignore_all_space = false, ignore_blank_lines = false,
         strip_trailing_cr = false, text = false;
    std::vector<std::string> labels;
    bool expand_tabs = false, initial_tab = false;
    std::string opts_text;
    int status = 0;
};

struct Diff_File {
    std::string name;
    std::string data;
    std::vector<std::string_view> lines;
    bool no_final_newline = false;
    std::vector<int32_t> ids; // equal lines (under the ignore options) have equal ids
    bool is_stdin = false;
    bool absent = false; // -N: compared as empty
};

struct Diff_Change {
    int64_t a_start, a_end, b_start, b_end;
    bool ignorable = false; // -B: every line of both sides is blank
};

struct Diff_Group {
    size_t first, last;
};

// The changes that turn file 1 into file 2, in order (empty when they match under the options).
std::vector<Diff_Change> diff_compute(const Diff_State& s, Diff_File& f1, Diff_File& f2);
// Groups changes into hunks for the unified and context formats; hunks made only of ignorable
// changes are left out.
std::vector<Diff_Group> diff_hunks(const Diff_State& s, const std::vector<Diff_Change>& changes);
// Whether a change list holds a change that is not ignorable.
bool diff_any_change(const std::vector<Diff_Change>& changes);

// Line numbers and ids are 32-bit; a file with more lines is refused.
inline constexpr size_t Diff_Max_Lines = 0x7ffffff0;

} // namespace kt
