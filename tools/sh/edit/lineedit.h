// The interactive side of the shell: the line editor with its key maps and init file, the
// history list and file, `!` expansion, the prompt renderer and the interactive loop.
// lineedit.cpp: edit_line, raw mode, layout and redraw. readline.cpp: key reading, key maps,
// the function table, the init file and the default bindings. rlcommands.cpp: editing
// commands. histnav.cpp: history movement and searches. history.cpp: the history list, file
// and built-in. histexpand.cpp: `!` expansion. prompt.cpp: prompts. interactive.cpp: the loop.
// complete.cpp: completion. vimode.cpp: the vi commands. external.cpp: the external editor.
// Covered by tools/sh/edit/test/lineedit_test.cpp, tools/sh/edit/test/interactive_test.py and
// tools/sh/edit/test/keys_test.py.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tools/sh/shell.h"

namespace kivosh {

// ---- the line editor ----

enum class Edit_Result : uint8_t { Line = 0, Eof = 1, Interrupt = 2 };

// Reads one line at the terminal in raw mode, drawing prompt and line. The line is always
// filled (empty when raw mode cannot be entered, which gives Eof at once).
Edit_Result edit_line(Shell& sh, std::string_view prompt, std::string* line);

// Raw mode on the shell's terminal (kept settings restored by tty_raw_off); true when on.
bool tty_raw_on(Shell& sh);
void tty_raw_off(Shell& sh);
// Every byte to the shell's terminal, retrying after interrupts; other errors drop the rest.
void tty_write(Shell& sh, std::string_view bytes);

// Display columns of one code point on the terminal (0, 1 or 2).
int char_width(uint32_t cp);
struct Text_Pos {
    int64_t row = 0;
    int64_t col = 0;
};
// Screen position after drawing text from start on a terminal `width` columns wide: escape
// sequences take no room, a character that does not fit moves whole to the next row, and a
// row filled to the last column leaves the column equal to the width (the wrap is pending).
Text_Pos text_advance(std::string_view text, Text_Pos start, int64_t width);

// Builds the shell's key maps and reads the init file, once per shell.
void rl_init(Shell& sh);
// Obeys one init-file line; the message of a bad line, else empty.
std::string rl_parse_line(Shell& sh, std::string_view line, bool as_command);
// Init-file backslash notation to bytes.
std::string rl_unescape(std::string_view text);
// A stored editor variable of the shell, or empty.
std::string rl_var(Shell& sh, std::string_view name);

// ---- history ----

// The shell's history list, oldest first (to change: a copy makes it its own first).
const std::vector<std::string>& hist_list(Shell& sh);
std::vector<std::string>& hist_list_own(Shell& sh);
// Entries at or past this index were added by this shell.
int64_t hist_start_mark(Shell& sh);
// Loads the history file once per shell (trimming it when it grew past twice the limit).
void history_load(Shell& sh);
// Adds a typed line (not blank, not starting with a blank, not a repeat of the newest) to the
// list and, unless the terminal records history, to the file.
void history_add(Shell& sh, std::string_view line);
std::string history_encode(std::string_view entry);
std::string history_decode(std::string_view file_line);
void history_clear(Shell& sh);
void history_forget_text(Shell& sh, std::string_view pattern);
// The path of the history file, empty when there is none (valid after history_load).
std::string history_file(Shell& sh);
int64_t bi_history(Shell& sh, std::vector<std::string>& args);

// Whether the terminal records this shell's commands in its shared history
// (KIVOTERM_RECORDS_HISTORY set and not empty).
bool records_history(Shell& sh);
// At each prompt while the terminal records history: shared_begin for the shell's folder, its
// repository and its split (KIVOTERM_SPLIT).
void shared_prompt(Shell& sh);
// Starts suggestions from the terminal's shared history (the log at log_path) for a prompt
// in that folder, repository and split; the first call starts the worker that reads it.
void shared_begin(const std::string& log_path, const std::string& folder,
                  const std::string& repository, uint32_t split);
// The rest of the best shared-history command that begins with the typed text (empty when
// none); false when the shared history cannot answer now (not open yet, or busy).
bool shared_suggest(std::string_view typed, std::string* tail);

// The terminal program's data folder (its history and jump database live there), created when
// missing; empty when there is no home.
std::string terminal_data_dir();

// ---- folder jumping ----

// j, jc and jo.
int64_t bi_jump(Shell& sh, std::vector<std::string>& args);
// Records a folder cd changed to in the jump database, in an interactive shell whose terminal
// does not record visits itself (KIVOTERM_RECORDS_JUMP).
void jump_record_visit(Shell& sh, const std::string& folder);
// The jump database's folders for a word being completed after j, jc or jo, best first.
std::vector<std::string> jump_completions(Shell& sh, std::string_view word);
// A number as `j --stat` and `j --purge` print it: with `fraction`, fixed notation cut (not
// rounded) one digit after the point; otherwise the integer part.
std::string jump_num(bool fraction, double value);

// ---- key bindings from the shell ----

int64_t bi_bind(Shell& sh, std::vector<std::string>& args);

// ---- history expansion ----

struct Hist_Expansion {
    std::string text;
    bool changed = false;
    bool print_only = false;
    std::string error; // empty on success
};
Hist_Expansion hist_expand(Shell& sh, std::string_view line);
// A command line cut into shell words and operators, quotes kept.
std::vector<std::string_view> hist_words(std::string_view text);

// ---- prompts ----

// PS1 or PS2 with its backslash escapes decoded and, when it then holds "$", expanded once
// as a here-document body. Control bytes that come from values rather than from the prompt
// text itself are shown as visible escapes.
std::string prompt_render(Shell& sh, std::string_view text);
std::string took_text(int64_t ns);
std::string prompt_dir(Shell& sh, bool base_only);
std::string git_branch(Shell& sh);

// ---- the interactive loop ----

// Values the loop keeps for the prompt: status, duration and count of the last command line.
struct Loop_Stats {
    int64_t last_status = 0;
    int64_t last_duration_ns = 0;
    int64_t commands_run = 0;
};
Loop_Stats& loop_stats(Shell& sh);

// The folder as the terminal's folder report wants it: drive paths rooted, backslashes as
// "/", blanks, "%" and control bytes percent-escaped.
std::string osc7_path(std::string_view pwd);

// The shell a person types into; returns when the shell is to end.
void interactive_loop(Shell& sh);

// Adds the interactive side to a shell's services: the loop and its built-ins.
void interactive_services(Shell_Services& services);

} // namespace kivosh
