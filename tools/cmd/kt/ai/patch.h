// The pieces of ai patch: the records of a parsed unified diff, its reader, the split of a
// file into lines with their line ends, and the test of a hunk's position. Implemented in
// patch.cpp; covered by tools/cmd/test/ai_diff_test.cpp.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kt {

struct Hunk_Line {
    char kind;             // ' ' context, '-' removed, '+' added
    std::string_view text; // a view into the diff's text, without its line end
    bool cr = false;       // the diff's line ended in "\r\n"
};

struct Hunk {
    int64_t old_start = 0, old_count = 0, new_start = 0, new_count = 0;
    std::vector<Hunk_Line> lines;
    bool old_no_newline = false, new_no_newline = false;
};

struct Patch_File {
    std::string old_path, new_path; // "/dev/null" for a side that does not exist
    std::vector<Hunk> hunks;
    bool any_cr = false;    // some line of the hunks ended in "\r\n"
    bool crlf_diff = false; // its "---" and "+++" lines end in "\r\n": the diff was saved so
};

struct File_Line {
    std::string_view text; // a view into the file's text or the diff's
    bool cr = false;       // the line ended in "\r\n"
};

struct File_State {
    std::vector<File_Line> lines;
    bool final_lf = true; // the text ends in a line feed
    bool crlf = false;    // more than half of the lines end in "\r\n"
};

// The files and hunks of a diff; false with the message (naming the diff's line) in error.
bool parse_diff(std::string_view text, std::vector<Patch_File>& files, std::string& error);
// The lines are views into text.
File_State split_file(std::string_view text);
// Whether texts equal the file's lines from pos on.
bool lines_match_at(std::span<const File_Line> lines, int64_t pos,
                    const std::vector<std::string_view>& texts);

} // namespace kt
