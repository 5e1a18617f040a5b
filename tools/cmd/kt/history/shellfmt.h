// tools/cmd/kt/history/ is kivotool's `history` command; the log and its index it reads are
// in history/, the program's recorder and panel in src/app/history/, kivosh's history in
// tools/sh/edit/history.cpp.
// The history command's texts over the shared history index: the numbered listing, the four
// statistics tables, and the history files of bash, zsh and fish (parsed into runs, compared
// with the history on import, written on export). Pure over the index; no output of its own.
// Entry points: list_history, history_stats, parse_shell_history, history_import_shell,
// export_shell_history. Covered by tools/cmd/test/history_cmd_test.cpp.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "history/store.h"

namespace kt::hist {

enum class Shell_Format : uint8_t { Bash, Zsh, Fish };

struct Parsed_Command {
    std::string command;
    int64_t start = 0;    // nanoseconds since the epoch; 0 when the file gives none
    int64_t duration = 0; // nanoseconds (zsh only)
    bool made_up = false; // start invented just before the base time
};

struct Import_Counts {
    int64_t imported = 0, already = 0, skipped = 0;
};

// The text right-aligned in width bytes; never cut.
std::string pad_left(std::string_view text, size_t width);
// The text with every line feed made a space.
std::string one_line(std::string_view text);
// "0.4 s", "45 s", "1 m 1 s", "2 h 5 m".
std::string duration_text(int64_t ns);

// Live runs of live commands, by start time (equal starts by position).
std::vector<uint32_t> runs_in_order(const history::History_Index& x);
// The last n runs (n < 0: all) as "    k  command\n", k counting over the whole list.
std::string list_history(const history::History_Index& x, int64_t n);
// "Most run", "By folder", "Failures" and "Time spent", at most 10 rows each.
std::string history_stats(const history::History_Index& x);

// Lines split at "\n" (no empty piece after a final one), one trailing "\r" removed from each.
std::vector<std::string_view> lines_of(std::string_view text);
// The commands of a history file in file order; those without a time get made-up times just
// before base_ns, one second apart, in file order.
std::vector<Parsed_Command> parse_shell_history(std::string_view text, Shell_Format f,
                                                int64_t base_ns);
// Adds the commands the history does not hold yet and counts what happened to each.
// Commands that look secret (by the secret tests and the extra patterns the recorder uses) are
// skipped, as they would not have been recorded.
Import_Counts history_import_shell(history::History& h, const std::vector<Parsed_Command>& cmds,
                                   const std::vector<std::string>& patterns);
// Every live run, oldest first, in the shell's format.
std::string export_shell_history(const history::History_Index& x, Shell_Format f);

} // namespace kt::hist
