// The notepad of the Notes tab: the notes folder's ".md" notes ("Notes.md" first), each kept
// sealed at rest with the folder's own key; the open note in the undoable text buffer with its
// caret and selection; its visual rows at a column count, its outline of headings, autosave,
// and the fuzzy search over every note. Entry points: notes_folder, notes_list,
// notes_open_file, notes_open_path, notes_save_now, notes_insert, notes_key_edit, notes_rows,
// notes_heads_read, notes_find, notes_tick_pad, note_main. Covered by
// src/app/notepanel/test/notepad_test.cpp.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "src/textedit/textedit.h"

namespace app {

struct Note_Entry {
    std::string path, title;
    int64_t size = 0; // bytes of its text
    // A file of its own opened by path (a settings file): read and saved as it stands, never
    // sealed, and kept in the list when the notes folder is listed again.
    bool plain = false;
};

struct Note_Row {
    int64_t line = 0, start = 0, end = 0; // end exclusive
};

struct Note_Head {
    int64_t line = 0;
    int level = 1;
    std::string text;
};

struct Notepad {
    std::string folder;
    std::vector<Note_Entry> list;
    int64_t open = -1;
    textedit::Buffer buf;
    int64_t caret = 0, anchor = 0;
    int64_t edits = 0, saved = 0, last_edit_ns = 0, last_list_ns = 0;
    // What the drawing writes back.
    float scroll = 0, content_height = 0;
    int64_t last_caret = -1, first_line = 0;
    int64_t columns = 8, rows = 1;
    float text_area[4] = {0, 0, 0, 0};
    float cell_width = 8, line_height = 20;
    // The outline, rebuilt when the buffer's version changes.
    std::vector<Note_Head> heads;
    int64_t heads_version = -1;
    // The flash of found lines and the find field.
    int64_t flash_first = -1, flash_last = -1, flash_ns = 0;
    bool find_active = false;
    std::string query, find_status;
    std::string error; // the last failure to read or save, for the status line
    // The open note's file as last read or written here: another program's change shows.
    int64_t seen_mtime = 0, seen_size = -1, last_check_ns = 0;
    // The open note's text as last read or written here (its length and a hash): a save finds
    // what another program changed in the file meanwhile and keeps it.
    int64_t base_len = 0;
    uint64_t base_hash = 0;
};

// The notes folder: the data folder joined with "notes".
std::string notes_folder();
void notes_list(Notepad& n);
// Opens the note; a file that does not open at rest is read as the plain text it holds.
bool notes_open_file(Notepad& n, int64_t index);
// Opens a file by its path: a note of the notes folder as such, any other file as plain text.
// False (with n.error) when it cannot be read.
bool notes_open_path(Notepad& n, const std::string& path);
// A new note "Notes.md" when there is none, opened.
void notes_open_new(Notepad& n);
// Writes the open note sealed; false (with n.error) when that fails. Under the file's writers'
// lock it reads the file first: lines another program added at its end since it was read here
// (`kivoterm note add`) are added to the open note too, and any other change is kept as a note
// "NAME (conflict)", so two writers at once lose nothing.
bool notes_save_now(Notepad& n);

// Typing into the open note over the selection.
void notes_insert(Notepad& n, std::string_view text, int64_t now_ns);
// An editing key (window-system key code and modifier bits); true when it was one.
bool notes_key_edit(Notepad& n, int key, int mods, int64_t now_ns);
// The open note's visual rows at that many columns (a code point a column).
std::vector<Note_Row> notes_rows(const Notepad& n, int64_t columns);
void notes_heads_read(Notepad& n);
// The fuzzy search over the notes' names and lines: the notes that match, best first.
std::vector<int64_t> notes_find(const Notepad& n, std::string_view query);
// Autosave 500 ms after the last edit, the folder listed again every 3 s, and once a second
// the open note read again when another program changed its file and nothing is unsaved.
void notes_tick_pad(Notepad& n, int64_t now_ns);

// `kivoterm note [list | show [NAME] | add WORDS...]`.
int note_main(const std::vector<std::string>& args);

} // namespace app
