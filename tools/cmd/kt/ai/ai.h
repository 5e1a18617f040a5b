// The `ai` command's sub-commands, for coding agents: the dispatcher and its shared services
// (option parsing with --json and --help, JSON helpers, whole-file reads, program lookup, size
// text) and the text-file layer the editing commands share (encodings, CRLF, atomic writes).
// Sub-commands: run (run.cpp), edit (edit.cpp), lock, unlock, locks and the ones the terminal
// answers (lock.cpp), checkpoint and since (checkpoint.cpp), outline, slice and around
// (outline.cpp), symbol (symbol.cpp), env (env.cpp), wait-for and tokens (wait_tokens.cpp), tree
// and brief (tree.cpp), patch (patch.cpp); the line differ is line_diff.h.
// Covered by tools/cmd/test/ai_test.cpp, ai_diff_test.cpp (since, patch, the differ) and
// ai_tree_test.cpp (tree, brief).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "tools/cmd/kt/lib/io.h"
#include "tools/cmd/kt/lib/opt.h"

namespace kt {

struct Tool_Ctx;

struct Ai_Cmd {
    std::string_view name;
    std::string_view prog; // "kivotool ai <name>": the name in the sub-command's messages
    std::string_view summary;
    std::string_view usage;
    std::string_view options; // lines "option|meaning"
    std::string_view fields;  // lines "key|meaning": the members of the JSON result
    int (*handler)(Tool_Ctx& cx, std::span<const std::string_view> args);
};

int ai_main(Tool_Ctx& cx, std::span<const std::string_view> args);
// The sub-command rows in listing order, by value (the table keeps their texts in one block).
size_t ai_count();
Ai_Cmd ai_row(size_t i); // i < ai_count()

// ---- Shared services ----

struct Ai_Parsed {
    std::vector<Opt_Found> found; // the sub-command's own options, in command-line order
    std::vector<std::string_view> operands;
    bool json = false;
    bool help = false;
};

// Parses with the sub-command's options plus --json and -h/--help. False after a usage
// error (already reported). With --help the help has been printed and `help` is set.
bool ai_parse(Tool_Ctx& cx, std::string_view name, std::span<const std::string_view> args,
              std::span<const Opt_Spec> specs, bool stop_at_operand, Ai_Parsed& out);

// The agent commands' JSON strings: control bytes and DEL as \u00XX, each bad UTF-8 byte as
// \ufffd.
inline constexpr unsigned Ai_Json = base::Json_Escape_Del | base::Json_Bad_Byte_Each;
void jbool(std::string& b, bool v);
void jstr(std::string& b, std::string_view text);
// The number right-aligned in width.
void ai_write_num(std::string& b, int64_t value, int width);
// The line at pos (to the next line feed, a carriage return before its end dropped) and the
// position after it: the text's length + 1 when the text ended.
std::string_view ai_next_line(std::string_view text, size_t pos, size_t& next);
// A value of 1 to 15 decimal digits (so it cannot overflow), as a number; false otherwise.
bool ai_digits(std::string_view text, int64_t& out);
// Line feeds, plus one for a last line without one; 0 for an empty text.
int64_t count_lines(std::string_view text);

// The whole file at path (relative to the command's folder). On failure the message has been
// reported and the result is false.
bool ai_read(Tool_Ctx& cx, std::string_view path, std::string& bytes);

// Looks a command word up: a word with "/" or "\" is a path that must exist; any other is
// sought along PATH (the job's environment when hosted). Empty when not found.
std::string ai_find_program(Tool_Ctx& cx, std::string_view name);
// Whether folder holds a runnable regular file called name; its path in `path`.
bool ai_program_in(Tool_Ctx& cx, std::string_view folder, std::string_view name, std::string& path);

// Runs a program (args[0] looked up as ai_find_program does) with standard input and, unless
// merged into the output, standard error on /dev/null, and collects all it writes. A program
// still running after limit_ms is killed (status 137, in_time false). status: the exit code,
// 128 + the signal, or -1 when it could not be run or waited for.
struct Capture {
    std::string output;
    bool in_time = false;
    int status = -1;
};
Capture ai_capture(Tool_Ctx& cx, const std::vector<std::string>& args, int64_t limit_ms,
                   bool merge_stderr);

// "512 B", "1.5 KB", "5.0 GB", ... up to TB.
std::string ai_size_text(int64_t bytes);

// ---- Text files ----

enum class Ai_Encoding : uint8_t { Plain = 0, UTF16_LE = 1, UTF16_BE = 2 };

struct Ai_Text {
    std::string text; // UTF-8 (for Plain the file's own bytes)
    Ai_Encoding encoding = Ai_Encoding::Plain;
};

Ai_Text ai_load_text(std::string_view bytes);
std::string ai_store_text(const Ai_Text& like, std::string_view content);
// A carriage return before every line feed that has none.
std::string to_crlf(std::string_view text);

// The "START" or "START,COUNT" of a unified diff's hunk header (COUNT 1 when absent); false
// unless each part is 1 to 15 digits.
bool hunk_range(std::string_view text, int64_t& start, int64_t& count);
// The file path of a diff's "--- " or "+++ " line (what follows those four bytes): blanks
// trimmed, cut at the first tab (a time stamp follows it), surrounding double quotes removed.
std::string diff_path(std::string_view rest);

// Replaces the file at path with bytes through a temporary file in the same folder and a
// rename, keeping the old file's permission bits, owner and group (where allowed) and access
// list. A path that is a symbolic link is written through to its target, and only when that
// target lies inside the command's folder. Returns the failed step's error.
Error ai_write_file(Tool_Ctx& cx, std::string_view path, std::string_view bytes);

// The 64-bit hash that names claim files.
uint64_t ai_hash(std::string_view bytes);
// The terminal's data folder (made when missing), or empty when there is none.
std::string app_data_dir(Tool_Ctx& cx);

// The sub-commands.
int ai_run_main(Tool_Ctx& cx, std::span<const std::string_view> args);
int ai_edit_main(Tool_Ctx& cx, std::span<const std::string_view> args);
int ai_lock_main(Tool_Ctx& cx, std::span<const std::string_view> args);
int ai_checkpoint_main(Tool_Ctx& cx, std::span<const std::string_view> args);
int ai_since_main(Tool_Ctx& cx, std::span<const std::string_view> args);
int ai_unlock_main(Tool_Ctx& cx, std::span<const std::string_view> args);
int ai_locks_main(Tool_Ctx& cx, std::span<const std::string_view> args);
int ai_last_main(Tool_Ctx& cx, std::span<const std::string_view> args);
int ai_errors_main(Tool_Ctx& cx, std::span<const std::string_view> args);
int ai_agents_main(Tool_Ctx& cx, std::span<const std::string_view> args);
int ai_outline_main(Tool_Ctx& cx, std::span<const std::string_view> args);
int ai_slice_main(Tool_Ctx& cx, std::span<const std::string_view> args);
int ai_around_main(Tool_Ctx& cx, std::span<const std::string_view> args);
int ai_symbol_main(Tool_Ctx& cx, std::span<const std::string_view> args);
int ai_env_main(Tool_Ctx& cx, std::span<const std::string_view> args);
int ai_wait_for_main(Tool_Ctx& cx, std::span<const std::string_view> args);
int ai_tokens_main(Tool_Ctx& cx, std::span<const std::string_view> args);
int ai_tree_main(Tool_Ctx& cx, std::span<const std::string_view> args);
int ai_brief_main(Tool_Ctx& cx, std::span<const std::string_view> args);
int ai_patch_main(Tool_Ctx& cx, std::span<const std::string_view> args);

struct Token_Estimate {
    int64_t tokens = 0, bytes = 0, lines = 0;
    int64_t error = 15; // typical error in percent
};
// ai tokens' estimate of one text for the family "claude", "gpt" or "gemini".
Token_Estimate estimate_tokens(std::string_view text, std::string_view family);

// The terminal program beside the tool (kivoterm_d, then kivoterm, in the tool's folder and the
// one above it), else the name "kivoterm" for PATH. In cmd_term.cpp.
std::string term_program(Tool_Ctx& cx);

} // namespace kt
