// What cp, mv and ln share: their backup and target folder options, the backup control word,
// making backups beside a file, and the yes/no question with its answer read from the job's
// standard input. Covered by tools/cmd/test/ln_test.cpp.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kt {

struct Tool_Ctx;
struct Opt_Found;

enum class Backup_Type : uint8_t { None = 0, Simple = 1, Numbered = 2, Existing = 3 };

struct Backup_Settings {
    Backup_Type type = Backup_Type::None;
    std::string suffix = "~";
    std::string note; // " (backup: NAME)" after a backup, for the next verbose line
    std::string path; // the last backup's name
};

// Ids of the options cp, mv and ln take alike in their tables, past each command's own.
enum Place_Opt : int {
    Place_Backup = 64, // --backup[=CONTROL]
    Place_B,           // -b
    Place_Suffix,      // -S, --suffix=SUFFIX
    Place_Target,      // -t, --target-directory=FOLDER
    Place_No_Target,   // -T, --no-target-directory
};

// Those options as given (the views point into the arguments).
struct Place_Opts {
    bool backups = false, has_target = false, no_target = false;
    std::string_view backup_word, target_dir;
};

// Takes `f` into `p` (a suffix into `b`) when it is one of them; false for any other.
bool place_opt_take(Place_Opts& p, Backup_Settings& b, const Opt_Found& f);

// The suffix from SIMPLE_BACKUP_SUFFIX ("~" when unset, empty or holding a "/").
std::string backup_suffix_from_env(Tool_Ctx& cx);
// Reads a control word (empty: VERSION_CONTROL, else Existing); false after reporting a bad one.
bool backup_type_parse(Tool_Ctx& cx, std::string_view word, Backup_Type* out);
// Moves the existing `name` aside as its backup; false after reporting a failure.
bool backup_name(Tool_Ctx& cx, Backup_Settings& b, std::string_view name);

// Writes "prog: " and the question to standard error (after pending output), then reads one
// line of standard input a byte at a time: yes when its first byte is "y" or "Y".
bool ask_yes(Tool_Ctx& cx, std::string_view question);

} // namespace kt
