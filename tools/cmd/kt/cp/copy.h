// The copying engine behind cp, and behind mv when a rename cannot be done: the operand driver,
// one transfer, and the walk that copies files, links, special files and folder trees. Every
// folder is opened relative to its parent without following links (unless the settings say
// to) and checked to be the folder that was looked at; the walk keeps an explicit stack, so a
// link swapped in mid-walk never leads it out of the tree and no depth is too deep. A new or
// replaced file is written under a temporary name in its folder and renamed into place, so a
// failed copy never leaves a partial file under the final name. Covered by
// tools/cmd/test/cp_test.cpp.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "tools/cmd/kt/lib/cp_settings.h"

namespace kt {

struct Tool_Ctx;

enum class Deref_Mode : uint8_t { Never = 0, Command_Line = 1, Always = 2 };
enum class Update_Mode : uint8_t { All = 0, None = 1, Older = 2 };

using Dev_Ino = std::pair<uint64_t, uint64_t>;

// The settings of cp and mv and the engine's run state; one per run of a command.
struct Cp_Options {
    bool recursive = false;
    Deref_Mode deref = Deref_Mode::Command_Line;
    bool preserve_mode = false, preserve_ownership = false, preserve_timestamps = false;
    bool preserve_links = false;
    bool no_preserve_mode = false; // --no-preserve=mode: new files get the default mode
    bool force = false;            // cp: remove a destination that cannot be opened and try again
    bool interactive = false, no_clobber = false;
    Update_Mode update = Update_Mode::All;
    bool verbose = false, debug = false;
    bool hard_link = false, symbolic = false, parents = false;
    bool remove_destination = false, attributes_only = false, copy_contents = false;
    bool one_file_system = false;
    bool move_force = false; // mv -f: no question for unwritable destinations
    Backup_Settings backup;
    uint32_t umask = 0;

    // Run state.
    int failed = 0;
    std::map<Dev_Ino, std::string> link_map; // multiply-linked source -> destination made
    std::set<Dev_Ino> made_dirs;             // folders this run created
    uint64_t top_device = 0;
    std::string top_source, top_dest;
    bool stop = false;
};

// The process umask, read without changing it for good.
uint32_t current_umask(Tool_Ctx& cx);

// Copies or moves the operands as cp and mv do; returns the command's status.
int copy_operands(Tool_Ctx& cx, Cp_Options& o, std::span<const std::string_view> operands,
                  const Place_Opts& place, bool is_move);

// --update[=UPDATE] as cp and mv read it (none given: older); false after a bad word.
bool update_option(Tool_Ctx& cx, const Opt_Found& f, Update_Mode* out);

// The index of the word the argument is, or -1 after reporting it with the valid words. The
// words of cp's and mv's options are taken only as written, never by their beginning.
int exact_word(Tool_Ctx& cx, std::string_view arg, std::string_view option,
               std::span<const std::string_view> words);

} // namespace kt
