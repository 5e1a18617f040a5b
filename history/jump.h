// Folder jumping: the table of visited folders in "jump.db" (read, written whole through a
// uniquely named temporary file), visits with ageing and eviction, the frecency ranking of
// folders against typed words, the choice `j`/`jc` go to, and the shell functions that call
// the tool. Shared by the terminal, the shell and the tool. Entry points: load, save, add,
// remove, purge, query, resolve, cd_target, init_script. Covered by history/test/jump_test.cpp.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace jump {

inline constexpr std::string_view file_header = "kivoterm-jump 1";
// The table never holds more folders than this; reading stops there too.
inline constexpr size_t entries_max = 20000;
// Ageing keeps the sum of all scores at or below this.
inline constexpr double score_sum_max = 10000;
// A file larger than this is not read (20,000 long paths fit many times over).
inline constexpr size_t file_max = 64u << 20;

struct Jump_Entry {
    std::string path;
    double score = 0;       // in a query result: the rank
    int64_t last_visit = 0; // Unix seconds; 0 in a query result
};

struct Jump_DB {
    std::vector<Jump_Entry> entries; // file order; new folders at the end
    std::string file_path;           // empty: the table is never saved
};

// The table of "jump.db" in data_dir (empty: no file, an empty table). Never fails: a
// missing, unreadable, oversized or foreign file gives an empty table.
Jump_DB load(const std::string& data_dir);
// The lines of a file's text appended to the table, as load reads them.
void parse_into(Jump_DB& db, std::string_view text);
std::string unescape(std::string_view field);
void escape_into(std::string& out, std::string_view path);
// Writes the whole table through a temporary file renamed over the file; false (the old file
// untouched, no temporary left) when that fails or there is no file path.
bool save(const Jump_DB& db);

// The path without trailing "/", keeping one when it is all slashes.
std::string_view trim(std::string_view path);
// 4.0 within an hour (or in the future), 2.0 within a day, 0.5 within a week, else 0.25.
double age_factor(int64_t last_visit, int64_t now);

// Records a visit at now (Unix seconds); false for a relative path or the home folder (home:
// $HOME as the caller's environment has it, empty for none; the three-argument form reads the
// process's).
bool add(Jump_DB& db, std::string_view path, int64_t now, std::string_view home);
bool add(Jump_DB& db, std::string_view path, int64_t now);
void age(Jump_DB& db);
void drop_lowest(Jump_DB& db, int64_t now);
bool remove(Jump_DB& db, std::string_view path);
// Forgets folders that no longer exist; returns how many.
size_t purge(Jump_DB& db);

// Every non-empty word in order, the last within the base name; smart case per word.
bool words_match(std::string_view path, std::span<const std::string> words);
// Higher score (rank) first, equal ones by path.
bool entry_less(const Jump_Entry& a, const Jump_Entry& b);
// The entries matching the words, best first, at most limit, never the current folder; with
// only_existing, folders that are gone are passed over. Scores are ranks.
std::vector<Jump_Entry> query(const Jump_DB& db, std::span<const std::string> words,
                              std::string_view current, int64_t now, size_t limit,
                              bool only_existing);

// Whether path lies strictly below folder ("/" holds every other folder; "" none).
bool below(std::string_view path, std::string_view folder);

// Asks the file-search service for up to `want` folders matching the words (below `under`
// when it is not empty); false when there is no valid answer.
using Index_Ask = std::function<bool(std::span<const std::string> words, size_t want,
                                     const std::string& under, std::vector<std::string>& answer)>;

// The folders for the words, best first, at most want: the table's existing folders (below the
// current one with child, looked for among the best child_scan), topped up from ask (may be
// null) when there are too few.
std::vector<std::string> resolve(const Jump_DB& db, std::span<const std::string> words,
                                 const std::string& current, bool child, size_t want, int64_t now,
                                 Index_Ask ask, size_t child_scan = 1000);
// The jump list's child asks look among this many of the table's best folders.
inline constexpr size_t list_child_scan = 50;

// The folder `j`/`jc` go to: one word that is ".", ".." or holds a "/" and names a folder is
// that folder; no words is HOME; otherwise the best resolved folder. Empty when none.
std::string cd_target(const std::string& data_dir, std::span<const std::string> words,
                      const std::string& current, bool child, int64_t now, Index_Ask ask);

enum class Jump_Shell : uint8_t { Posix = 0, Zsh = 1, Bash = 2, Fish = 3, Powershell = 4, Cmd = 5 };

// "sh", "dash", "ash", "ksh", "mksh", "kivosh", "zsh", "bash", "fish", "pwsh", "powershell",
// "cmd", matched exactly; false for any other name.
bool jump_shell_kind(std::string_view name, Jump_Shell& kind);
std::string sh_quote(std::string_view text);
std::string fish_quote(std::string_view text);
std::string ps_quote(std::string_view text);
// The j, jc and jo functions calling the tool at tool_path. With record, the shell also
// reports each folder change with `jump --add` (for shells started outside the terminal,
// which records visits itself).
std::string init_script(Jump_Shell kind, std::string_view tool_path, bool record);

} // namespace jump
