// The line editor's own records and the procedures its parts share: each shell's editor state
// (key maps, editor variables, history, kill ring, the terminal's saved modes), the record of
// one line being edited with its buffer primitives, and the command table. Used only by the
// editor's source files and tests. Covered by tools/sh/edit/test/lineedit_test.cpp.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <termios.h>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/text_rows.h"
#include "tools/sh/edit/lineedit.h"

namespace kivosh {

enum class Rl_Map_Id : uint8_t { Emacs = 0, Vi_Insert = 1, Vi_Command = 2 };
enum class Rl_End : uint8_t { Go = 0, Line = 1, Eof = 2, Interrupt = 3 };
enum class Rl_Bind_Kind : uint8_t { Function = 0, Macro = 1, Shell_Command = 2 };

struct Rl_Binding {
    Rl_Bind_Kind kind = Rl_Bind_Kind::Function;
    int64_t function = 0;
    std::string text;
    bool implicit = false;
};

struct Rl_Keymap {
    std::unordered_map<std::string, Rl_Binding> binds;
    // Every proper prefix of a bound sequence with the number of sequences it starts.
    std::unordered_map<std::string, int64_t> prefixes;
};

struct Undo_Rec {
    std::string text;
    int64_t cursor = 0;
};

// The key map binding lines go to, with the bytes put before every sequence defined there.
struct Rl_Map_Ref {
    Rl_Map_Id map = Rl_Map_Id::Emacs;
    std::string prefix;
};

// The history list and its file.
struct History {
    std::vector<std::string> list;
    std::string file;       // empty when there is none
    int64_t start_mark = 0; // entries at or past it were added by this shell
    bool loaded = false;
};

// Texts `!` expansion remembers from one expansion to the next.
struct Hist_Remembered {
    std::string last_search, last_match, subst_old, subst_new;
};

// The terminal the editor draws on, and its modes kept while raw mode is on.
struct Tty_State {
    int in = 0;
    int out = 1;
    bool raw = false;
    struct termios saved = {};
};

// The entries of a PATH folder, and for each whether it is a program (-1 not yet known).
struct Program_Folder {
    std::vector<std::string> names;
    std::vector<int8_t> executable;
};

// Everything the interactive side keeps for one shell. Copies share it until one of them
// changes it (edit_own), so `history | grep` in a pipeline sees the list and a `bind` in a
// subshell leaves the shell's key maps alone.
struct Edit_State : Edit_Shared {
    bool maps_ready = false; // key maps built and the init file read
    Rl_Keymap maps[3];
    std::map<std::string, std::string> vars; // byte order of names, as the listings show
    Rl_Map_Ref cur;                          // where init-file and `bind` lines go
    std::vector<std::string> kill_ring;
    std::string last_macro;  // keys of the last keyboard macro defined
    std::string last_search; // of the non-incremental and incremental searches
    History hist;
    Hist_Remembered hist_rem;
    int64_t pending_history_index = -1; // operate-and-get-next's entry for the next line
    std::string host;                   // the prompt's host name, once read
    Loop_Stats stats;
    // Completion: the executables of each PATH folder and the options each command listed for
    // "--help", each learnt once.
    std::unordered_map<std::string, Program_Folder> program_cache;
    std::unordered_map<std::string, std::vector<std::string>> option_cache;
    // Vi mode's memory from line to line: the last change (the keys to replay it), the last
    // character search and the last history search.
    std::string vi_last_change;
    std::string vi_last_char;
    char vi_last_char_cmd = 0; // 'f', 'F', 't' or 'T'; 0 before the first search
    std::string vi_search_text;
    int64_t vi_search_dir = 0; // -1 for "/", +1 for "?"
    Tty_State tty;
    // Keys read from the terminal with a paste but typed after it: taken before the terminal,
    // as typed keys, also by the next line (a line's own queue goes with the line).
    std::string typeahead;
};

// The shell's editor state to read, made on first use.
const Edit_State& edit_view(Shell& sh);
// The shell's editor state to change: first made its own when a copy shares it. A reference
// stays valid until shell code runs again (which may copy the state).
Edit_State& edit_own(Shell& sh);

// Longest line the editor keeps: pasted or typed bytes past it are dropped with a bell, so a
// hostile paste costs bounded memory.
constexpr size_t kMax_Line = size_t(1) << 20;
constexpr int64_t kMax_Macro_Runs = 1000;
// Undo copies the whole line; past this total the oldest records go.
constexpr size_t kMax_Undo_Bytes = size_t(32) << 20;
// Longest key sequence read: an escape sequence that never ends is cut here.
constexpr size_t kMax_Keys = 64;

// A walk over the shared history, newest first: the runs of this split (pass 0), then of
// every split (pass 1), each command once, in batches sorted by start time.
struct Shared_Walk {
    uint64_t generation = 0; // the store's when the walk started
    uint32_t split = 0;
    std::string prefix;
    int64_t pass = 0; // 2: exhausted
    int64_t next_entry = -1;
    std::unordered_set<uint32_t> seen_ids;
    std::vector<uint32_t> batch;
    int64_t batch_pos = 0;
    bool valid = false;
};

struct Editor {
    Shell* shell = nullptr;
    std::string line;
    int64_t cursor = 0;
    std::string prompt;
    std::string base_prompt;
    // What the screen shows: the text drawn from the left edge of the row the prompt is on
    // (prompt and line, or a search's own line), the cursor's byte offset in it and the
    // cursor's row below the first.
    std::string shown;
    int64_t shown_cursor = 0;
    int64_t cursor_row = 0;

    int64_t arg_value = 0;
    bool arg_given = false;
    bool arg_negative = false;
    int64_t arg_multiplier = 0;
    bool arg_for_command = false;
    bool arg_keep = false;

    std::string queued;
    std::string keys;
    int64_t keys_len = 0;
    Rl_Map_Id map = Rl_Map_Id::Emacs;
    int64_t mark = -1;
    bool overwrite = false;
    int64_t insert_run = 0;
    bool arrow_key = false;
    bool delete_char_cmd = false;
    // A keyboard macro being recorded: the keys read from the terminal since it started.
    bool macro_defining = false;
    std::string macro_keys;
    // Macros started since a byte last came from the terminal: a macro that types its own
    // key (or a ring of macros typing each other) stops at kMax_Macro_Runs with a bell.
    int64_t macro_runs = 0;

    bool inserted = false, prev_inserted = false;
    bool killed = false, prev_killed = false;
    bool yanked = false, prev_yanked = false;
    bool arg_yanked = false, prev_arg_yanked = false;
    bool hsearched = false, prev_hsearched = false;
    bool completed = false, prev_completed = false;           // a completing command ran
    bool menu_completed = false, prev_menu_completed = false; // a menu step ran

    // Vi mode (vimode.cpp): replace mode, the change being recorded or replayed for redo, the
    // line as command mode first found it, a motion of an operator running, the character
    // search being a repeat, and the marks (offset + 1; 0 unset).
    bool vi_replace = false;
    std::string vi_capture;
    bool vi_capturing = false, vi_replaying = false, vi_motion_pending = false;
    std::string vi_entry_line;
    bool vi_entry_saved = false;
    bool vi_in_motion = false;
    bool vi_char_repeat = false;
    int64_t vi_marks[26] = {};

    // The menu being stepped through (complete.cpp).
    std::vector<std::string> menu_items;
    int64_t menu_index = 0, menu_start = 0;
    std::string menu_word;

    // The grey tail drawn after the line (highlight.cpp), none on the last drawing of a line,
    // and whether each command word met on this line can be run.
    std::string suggestion;
    bool final_draw = false;
    std::unordered_map<std::string, bool> known_cache;

    int64_t hist_pos = 0;
    std::string hist_prefix;
    std::string saved_line;

    // The up and down arrows over the terminal's shared history (histshared.cpp): the
    // candidates offered so far (0 the first shown), the one on the line (-1: the typed line),
    // and the next entry of the shell's own list to look at. Any other command ends the walk.
    bool walk_active = false;
    Shared_Walk walk;
    std::vector<std::string> walk_list;
    std::unordered_set<std::string> walk_seen;
    int64_t walk_pos = -1;
    int64_t walk_local = -1;
    std::vector<Undo_Rec> undo;
    size_t undo_bytes = 0;

    // Kill ring positions of the last yank.
    int64_t yank_start = 0, yank_end = 0, yank_index = 0;
    // insert-last-argument runs and the history searches.
    int64_t last_arg_index = 0, last_arg_step = -1, last_arg_start = 0, last_arg_end = 0;
    std::string hsearch_text;
    int64_t hsearch_cursor = 0;
};

// ---- the shared history (histshared.cpp) ----

// Starts a walk over the shared history for the prefix; false when it cannot start now (busy
// or not open), the arrows then step through the shell's own list.
bool shared_walk_start(Shared_Walk& w, std::string_view prefix);
// The next command of the walk into *text; false when the walk is over or the history is busy
// (*busy then set, and the walk may go on later).
bool shared_walk_next(Shared_Walk& w, std::string* text, bool* busy);

// ---- edit buffer primitives (lineedit.cpp) ----

void ed_set(Editor& e, std::string_view text);
// False (with nothing inserted) when the line would grow past kMax_Line.
bool ed_insert(Editor& e, std::string_view text);
std::string ed_delete(Editor& e, int64_t a, int64_t b);
void ed_save_undo(Editor& e);
int64_t ed_next_char(std::string_view text, int64_t off);
int64_t ed_prev_char(std::string_view text, int64_t off);
int64_t ed_word_start(std::string_view text, int64_t off);
int64_t ed_next_word(std::string_view text, int64_t off);
bool is_word_byte(unsigned char c);
void rl_insert_text(Editor& e, std::string_view text, int64_t count);
void rl_expand_line(Editor& e);
std::string rl_search_ignore_case(Editor& e, std::string_view text);
void rl_history_search_step(Editor& e, int64_t step, std::string_view pattern);
Rl_End rl_char_search(Editor& e, int64_t count, bool forward);
void rl_newline_out(Editor& e, std::string_view text);
void ed_mode_changed(Editor& e);
// Draws the prompt and the line, or another text in its place, writing only what changed.
void ed_redraw(Editor& e);
void ed_draw_raw(Editor& e, std::string_view text, int64_t cursor_off);
// Moves the cursor to the start of the last row drawn.
void ed_finish(Editor& e);
// The cursor is at the start of an empty row (after output below the line, a cleared screen):
// the next draw starts afresh there.
void ed_fresh_row(Editor& e);
// The editor's state, its terminal's width, and bytes to its terminal.
inline Edit_State& ed_state(Editor& e) { return edit_own(*e.shell); }
int64_t term_width(Editor& e);
void ed_write(Editor& e, std::string_view bytes);
void bell(Editor& e);
// Puts back the modes of the terminal in raw mode, from the handler of a signal that ends the
// process.
void tty_restore_for_signal();

// ---- colours and suggestions (highlight.cpp) ----

// Starts indexing the programs of PATH on a thread when PATH changed since the last start.
void cmd_index_start(Shell& sh);
// The line with colour sequences; `cursor_out` gets the offset the cursor's byte has in it.
std::string highlight(Editor& e, int64_t* cursor_out);
// Whether a command word names something the shell can run (cached for the line).
bool command_known(Editor& e, std::string_view word);
// "~" or a leading "~/" replaced by HOME; the word without quotes and backslashes.
std::string expand_tilde(Shell& sh, std::string_view word);
std::string unquote_simple(std::string_view word);
// Sets the suggestion for the line as it stands (empty when none is to be shown).
void ed_suggest(Editor& e);
// At the end of the line, inserts the suggestion (or its first word); false when there is none.
bool rl_accept_suggestion(Editor& e, bool first_word_only);

// ---- key input and dispatch (readline.cpp) ----

struct Rl_Byte {
    unsigned char byte = 0;
    bool ok = false;
    bool timed_out = false;
};
Rl_Byte rl_byte(Editor& e, int64_t timeout_ms);
// Reads one key sequence into e.keys; `found` tells whether it is bound. False at end of input.
bool rl_read(Editor& e, Rl_Map_Id map, Rl_Binding* out, bool* found);
// Records a byte typed at the terminal for the keyboard macro and the vi change being recorded.
void rl_record_typed(Editor& e, char c);
void rl_push(Editor& e, std::string_view bytes);
Rl_End rl_run_binding(Editor& e, const Rl_Binding& b, int64_t count, unsigned char key);
inline Rl_Keymap& rl_map(Edit_State& st, Rl_Map_Id id) { return st.maps[int(id)]; }
void map_add(Rl_Keymap& m, const std::string& seq, Rl_Binding b);
void map_remove(Rl_Keymap& m, const std::string& seq);
// The function table in byte order of the names.
using Rl_Command = Rl_End (*)(Editor& e, int64_t count, unsigned char key);
struct Rl_Function {
    const char* name;
    Rl_Command proc;
};
const std::vector<Rl_Function>& rl_functions();
int64_t rl_function_index(std::string_view name);
// A stored editor variable, or empty; whether a switch is on.
std::string rl_var(const Edit_State& st, std::string_view name);
bool rl_var_on(const Edit_State& st, std::string_view name);

// ---- what `bind` and the listings need of the tables (readline.cpp) ----

bool rl_keymap_by_name(std::string_view name, Rl_Map_Ref* out);
// Obeys an init file; false when it cannot be read.
bool rl_read_init_file(Shell& sh, const std::string& path);
// The alias class of a function: names that share a class are listed with each other's keys.
int64_t rl_fn_class(int64_t index);
// The editor variables with their values, switches first, each group in byte order of names.
std::vector<std::pair<std::string, std::string>> rl_var_list(const Edit_State& st);

// ---- commands of the other files, by name ----

Rl_Command rl_edit_command(std::string_view name);     // rlcommands.cpp
Rl_Command rl_history_command(std::string_view name);  // histnav.cpp
Rl_Command rl_bind_command(std::string_view name);     // bind.cpp
Rl_Command rl_complete_command(std::string_view name); // complete.cpp
Rl_Command rl_vi_command(std::string_view name);       // vimode.cpp
Rl_Command rl_external_command(std::string_view name); // external.cpp

// The procedure a constant table of {name, proc} rows names so, or null. The names are kept as
// a block of texts and the procedure is picked by code, so the loader rewrites nothing of the
// table at start.
template <auto& Rows>
Rl_Command rl_find_named(std::string_view name) {
    static constexpr auto names_source = [] {
        std::array<std::string_view, std::size(Rows)> a{};
        for (size_t i = 0; i < a.size(); ++i) a[i] = Rows[i].name;
        return a;
    }();
    static constexpr auto names = base::text_rows<names_source, base::whole_row>();
    using Row = std::remove_cvref_t<decltype(Rows[0])>;
    for (size_t i = 0; i < names.size(); ++i)
        if (names[i] == name) return base::row_member<Rows, &Row::proc>(i);
    return nullptr;
}
// Whether a vi command is a change that redo repeats (vimode.cpp).
bool rl_vi_change(std::string_view name);

// Runs the shell command of a `bind -x` binding below the line (bind.cpp).
Rl_End rl_run_shell_binding(Editor& e, std::string_view command);
// A key sequence or macro in the backslash notation of the listings (bind.cpp).
std::string rl_show(std::string_view bytes);
// The listings of `bind` and the dump commands, appended to `out`: functions with their keys,
// editor variables, macros; `descriptive` for the sentence form.
void rl_dump_funcs(std::string& out, const Edit_State& st, Rl_Map_Id map, bool descriptive);
void rl_dump_vars(std::string& out, const Edit_State& st, bool descriptive);
void rl_dump_macros(std::string& out, const Edit_State& st, Rl_Map_Id map, bool descriptive);

// A shell variable as expansion reads it (a dynamic one, or the table's); empty when unset.
std::string ed_shell_var(Shell& sh, std::string_view name);

// Reads a short text after a prompt below the line; false when cancelled.
bool mini_read(Editor& e, std::string_view prompt, std::string* out);
// Loads history entry `index` (the typed line past the end) into the line.
void hist_save_then(Editor& e, int64_t index);
// One step of previous-history (-1) or next-history (+1).
void ed_history_move(Editor& e, int64_t dir, bool plain);

// Adds killed text to the kill ring (joined to the last kill when kills follow each other).
void kill_add(Editor& e, std::string_view text, bool prepend);

} // namespace kivosh
