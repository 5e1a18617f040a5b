// Links on a split's screen: web addresses, paths, a compiler's file:line:col and a traceback's
// quoted file and line, found in the text of the screen's rows, and opened: web addresses by
// the system's opener at once, paths on a short worker thread (a folder or a safe file with the
// system's opener, a document with the viewer, a source file in the chosen editor or in a new
// split), whose outcome the frame takes back. Entry points: link_find, row_text, screen_rows,
// link_at, link_open, links_tick, ctl_links, ctl_open_link, shell_word.
// Covered by src/app/links/test/links_test.cpp, src/app/links/test/screen_rows_window_test.py
// and src/app/program/test/shell_marks_test.py.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ctl/answer.h"

namespace term {
struct Session;
struct Snapshot;
} // namespace term

namespace app {

struct App;
struct Pane;

enum class Link_Kind : uint8_t { Address = 0, Path = 1, Traceback = 2 };

struct Link {
    Link_Kind kind = Link_Kind::Address;
    size_t start = 0, end = 0; // byte offsets, end exclusive
    std::string text;          // the address, or the path
    int64_t line = 0, col = 0; // 0 when absent
};

// The links of a text, in order.
std::vector<Link> link_find(std::string_view text);

// One screen row's text and, for every byte, the screen column it came from: a character's
// bytes all carry the column of its first cell, so columns after a wide character stay right.
// A grapheme cluster reads as "?". Empty for a row outside the screen.
struct Row_Text {
    std::string text;
    std::vector<int64_t> cols;
};
Row_Text row_text(const term::Snapshot& screen, int64_t row);
// Every row of the split's screen as it shows now, hosted or not.
std::vector<Row_Text> screen_rows(term::Session& s);

// The link covering a cell, found in the cell's logical line: the rows that wrap into one
// another are searched as one text, so a link cut by the screen's edge is found whole from
// either row. Positions are screen rows and columns; `end_col` is one past the link's last byte.
struct Link_Hit {
    Link link;
    int64_t row = 0, col = 0, end_row = 0, end_col = 0;
};
std::optional<Link_Hit> link_at(const term::Snapshot& screen, int64_t col, int64_t row);

// The text in single quotes for a shell; nothing for a text holding CR, LF or NUL.
std::optional<std::string> shell_word(std::string_view text);

// The new split's command that opens a path in an editor, or the error told on the split. The
// editor's words and the line part ("" or " +N" and the like) go between the quoted program and
// the quoted path.
struct Link_Split {
    std::string command, error;
};
Link_Split link_split_command(const std::string& program, std::string_view extra,
                              std::string_view lines, const std::string& path);
// The "editor" choice: the editor text ($VISUAL or $EDITOR) split at blanks, its first word
// looked up on PATH; a text with no word is told as not set.
Link_Split link_editor_command(std::string_view editor_text, const std::string& path, int64_t line);

// The absolute path a path link names: "~/" (or "~" and a backslash) under home, an absolute
// path (a slash, two backslashes or a drive letter first) as it stands, anything else under the
// split's folder when it is known.
std::string link_path(const std::string& text, const std::string& home, const std::string& folder);
// Opens the link found in split p (a web address by the program's link opener, a path on a
// worker thread); with dry only describes it.
void link_open(App& app, Pane* p, const Link& link, bool dry);
// Once a frame: the workers' outcomes (a notice, or a new split running an editor).
void links_tick(App& app);

// `links SPLIT` and `open-link SPLIT ROW COL [--dry]`.
ctl::Answer ctl_links(App& app, Pane* p);
ctl::Answer ctl_open_link(App& app, Pane* p, const ctl::Words& words);

} // namespace app
