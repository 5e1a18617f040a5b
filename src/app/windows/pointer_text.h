// What the pointer's actions hand on as text, and what menus, hints and the history panel use of
// it too: the clipboard (private in test runs) and copying a selection, opening links with
// xdg-open after checking local files, the smart span under a cell and the country it is read
// for, the window title and the text a drop pastes. Entry points: clip_set, clip_get,
// clipboard_from, clip_answer, copy_selection, open_link, safe_to_open, smart_pick, smart_country,
// title_clean, title_for, drop_text. Covered by src/app/input/test/mouse_test.cpp and
// src/app/program/test/kivoterm_window_input_test.cpp.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace term {
struct Snapshot;
}

namespace app {

struct App;
struct Window;
struct Pane;

// The clipboard; private to the process in test runs (KIVO_TEST and KIVOTERM_HOME set).
void clip_set(App& app, const std::string& text);
std::string clip_get(App& app);
// A program's request to set the clipboard (OSC 52), taken from the split's session once a
// frame: program_clipboard "allow" sets it, "deny" drops it, "ask" keeps the text for the
// split's question (a newer request replaces the text waiting).
void clipboard_from(App& app, Pane& p);
// The person's answer to the split's clipboard question: 1 allow this time, 2 always allow
// (program_clipboard becomes "allow"), 3 never (it becomes "deny"), 0 not this time.
void clip_answer(App& app, Pane& p, int answer);
// The split's clipboard question's button (1 Allow, 2 Always, 3 Deny) at a point of the current
// tab's splits, with the split; 0 when none is there.
int clip_ask_button_at(App& app, Window& w, float x, float y, Pane** split);
// The focused split's selection to the clipboard; an empty selection leaves it as it was.
// True when something was copied.
bool copy_selection(App& app, Window& w);

// The address opened with xdg-open: web and mail addresses, and local files that are safe.
void open_link(std::string_view address);
// The local path may be opened by a click (not a program or script, nor a network path).
bool safe_to_open(std::string_view path);

// One cell of a row as the smart span finder reads it.
struct Row_Cell {
    std::string text;    // empty: nothing there (read as one space)
    bool spacer = false; // the right half of a wide character
};
struct Smart_Hit {
    bool found = false;
    int64_t first = 0, last = 0;
};
// The best smart span of the row covering the column.
Smart_Hit smart_pick(const std::vector<Row_Cell>& row, int64_t column, std::string_view country);
// The country the spans are read for: KIVOTERM_COUNTRY, else the locale's (computed once).
std::string smart_country();
// The same, from the given variables (for tests).
std::string smart_country_from(std::string_view kivoterm_country, std::string_view lc_all,
                               std::string_view lc_messages, std::string_view lang);
// A row of the view as cells.
std::vector<Row_Cell> snapshot_row_cells(const term::Snapshot& snap, int64_t row);

// A program's title as it may be shown: controls replaced, cut at a character boundary.
inline constexpr size_t shown_title_max = 256;
std::string title_clean(std::string_view text);
// The window's name: the current tab's name, else the focused split's program title, cleaned,
// else "KivoTerm".
std::string window_name(App& app, const Window& w);
// The window's title: its name and the items that fit the window's width.
std::string title_for(App& app, Window& w);
// `ctl title-bar`: the composed title, "set" and the title last set on the window, then each
// item's word, its state (off, empty, dropped or shown) and its words.
std::string title_bar_text(App& app, Window& w);

// The items the title bar shows after the window's name, in this order.
enum class Title_Item : uint8_t { Mark = 0, Program = 1, Folder = 2, Git = 3, Counts = 4 };
inline constexpr int title_item_count = 5;
struct Title_Compose {
    std::string title;
    std::string words[title_item_count]; // what each would show; empty when off or nothing
    uint8_t dropped = 0;                 // bits of the items that did not fit
};
// The name, then " · " and each item's words while they fit the budget; from the first item
// that does not fit, every later one with words is dropped too. Words that already stand in
// the name are left out (the program, folder and repository).
Title_Compose title_compose(std::string_view name, const std::string (&words)[title_item_count],
                            const bool (&on)[title_item_count], float budget,
                            float (*width)(const void* user, std::string_view), const void* user);
// What each item of the window's focused split says.
void title_item_words(App& app, Window& w, std::string (&words)[title_item_count]);
// "3 splits", "1 kept", "2 splits, 1 kept"; empty for one split that is not kept.
std::string title_counts(int64_t splits, int64_t kept);

// Dropped paths as one line for a POSIX shell: each quoted, one space apart, no newline.
std::string drop_text(const std::vector<std::string>& paths);

} // namespace app
