// What chmod, chown and chgrp share: the options for reports, links, -R with its traversal,
// --reference and the root guard (their rows, their help blocks and their state), the reference
// file's status and the run over the file operands. Covered by tools/cmd/test/owner_test.cpp.
#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "tools/cmd/kt/lib/fs.h"
#include "tools/cmd/kt/lib/opt.h"

namespace kt {

struct Tool_Ctx;

// Ids of the shared options; a command's own start at Attr_Own.
enum Attr_Opt : int {
    Attr_Changes = 1,
    Attr_Silent,
    Attr_Verbose,
    Attr_Deref,
    Attr_No_Deref,
    Attr_No_Preserve,
    Attr_Preserve,
    Attr_Recursive,
    Attr_Reference,
    Attr_H,
    Attr_L,
    Attr_P,
    Attr_Own,
};

inline constexpr Opt_Spec attr_opt_rows[] = {
    {'c', "changes", Opt_Arg::None, Attr_Changes},
    {'f', "silent", Opt_Arg::None, Attr_Silent},
    {0, "quiet", Opt_Arg::None, Attr_Silent},
    {'v', "verbose", Opt_Arg::None, Attr_Verbose},
    {0, "dereference", Opt_Arg::None, Attr_Deref},
    {'h', "no-dereference", Opt_Arg::None, Attr_No_Deref},
    {0, "no-preserve-root", Opt_Arg::None, Attr_No_Preserve},
    {0, "preserve-root", Opt_Arg::None, Attr_Preserve},
    {'R', "recursive", Opt_Arg::None, Attr_Recursive},
    {0, "reference", Opt_Arg::Required, Attr_Reference},
    {'H', "", Opt_Arg::None, Attr_H},
    {'L', "", Opt_Arg::None, Attr_L},
    {'P', "", Opt_Arg::None, Attr_P},
    {0, "help", Opt_Arg::None, Opt_Help},
    {0, "version", Opt_Arg::None, Opt_Version},
};

// The help's blocks in the order the commands print them: the report and link options, the
// root guard's, and the traversal section around its "-X is the default." line.
inline constexpr char attr_help_reports[] =
    "  -c, --changes\n"
    "         like verbose but report only when a change is made\n"
    "  -f, --silent, --quiet\n"
    "         suppress most error messages\n"
    "  -v, --verbose\n"
    "         output a diagnostic for every file processed\n"
    "  --dereference\n"
    "         affect the referent of each symbolic link,\n"
    "         rather than the symbolic link itself\n"
    "  -h, --no-dereference\n"
    "         affect each symbolic link, rather than the referent\n";
inline constexpr char attr_help_root[] = "  --no-preserve-root\n"
                                         "         do not treat '/' specially (the default)\n"
                                         "  --preserve-root\n"
                                         "         fail to operate recursively on '/'\n";
inline constexpr char attr_help_traversal_head[] =
    "\n"
    "The following options modify how a hierarchy is traversed when the -R\n"
    "option is also specified.  If more than one is specified, only the final\n"
    "one takes effect.  ";
inline constexpr char attr_help_traversal_tail[] =
    "\n"
    "  -H\n"
    "         if a command line argument is a symlink to a directory, traverse it\n"
    "  -L\n"
    "         traverse every symbolic link to a directory encountered\n"
    "  -P\n"
    "         do not traverse any symbolic links\n";

// The shared options as given, and the run's status. `traversal` starts as the command's default.
struct Attr_Opts {
    bool verbose = false, changes = false, silent = false, recursive = false, dereference = false,
         no_dereference = false, preserve = false;
    char traversal = 'P';
    bool has_reference = false;
    std::string reference;
    int status = 0;
};

// Takes `f` into `o` when it is a shared option other than --help and --version; false otherwise.
bool attr_opt_take(Attr_Opts& o, const Opt_Found& f);

// The status of --reference's file (links followed), or false after reporting why not.
bool attr_reference_stat(Tool_Ctx& cx, const Attr_Opts& o, Stat_Info* out);

// A walk's folder that cannot be read: said unless silent, and the status becomes 1.
void attr_walk_failed(Tool_Ctx& cx, Attr_Opts& o, const std::string& path, int err);

// Hands each operand from `first` on to `one`, but for those -R --preserve-root refuses.
void attr_each_file(Tool_Ctx& cx, Attr_Opts& o, std::span<const std::string_view> operands,
                    size_t first, const std::function<void(const std::string& path)>& one);

} // namespace kt
