// The line differ behind ai since: two texts to a unified diff with three lines of context
// (a last line without its line feed marked "\\ No newline at end of file", as patch expects),
// by Myers's greedy shortest edit script over lines numbered by their text, after the common
// first and last lines are set aside; it gives up past 1500 inserted and deleted lines.
// Implemented in line_diff.cpp; covered by tools/cmd/test/ai_diff_test.cpp.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kt {

struct Tool_Ctx;

// The most inserted plus deleted lines a diff may need.
inline constexpr int64_t Diff_Edit_Limit = 1500;

// The lines of a text: a line feed ends a line, a carriage return before it (or at the very
// end) is dropped, and a final line feed starts no empty line.
std::vector<std::string_view> split_lines(std::string_view text);

// The edit script between two lists of line numbers: ' ' keep, '-' delete an old line, '+'
// insert a new one, in text order. False when more than Diff_Edit_Limit edits are needed.
bool myers(const std::vector<int64_t>& a, const std::vector<int64_t>& b, std::string& ops);

// "START" when count is 1, else "START,COUNT".
std::string range_text(int64_t start, int64_t count);

struct Unified_Diff {
    std::string text; // empty for equal texts
    bool ok = true;   // false when the texts need too many edits (text is then empty)
};
Unified_Diff ai_unified_diff(std::string_view old_text, std::string_view new_text,
                             std::string_view old_name, std::string_view new_name);

// The diff that makes the file at path (relative to the command's folder) from nothing; not ok
// when the file cannot be read, is larger than limit or holds a zero byte in its first 8192.
Unified_Diff new_file_diff(Tool_Ctx& cx, std::string_view path, int64_t limit);

} // namespace kt
