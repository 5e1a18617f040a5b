// sync: flushes cached writes, of the whole system or of the named files or their file systems.
// Entry point sync_main; rows in tools/cmd/test/files_test.cpp.
#include <unistd.h>

#include "tools/cmd/kt/lib/fs.h"
#include "tools/cmd/kt/lib/opt.h"
#include "tools/cmd/kt/lib/out.h"
#include "tools/cmd/kt/lib/text_io.h"
#include "tools/cmd/kt/table.h"

namespace kt {

namespace {

constexpr char sync_help[] = "Usage: sync [OPTION] [FILE]...\n"
                             "Synchronize cached writes to persistent storage\n"
                             "\n"
                             "If one or more files are specified, sync only them,\n"
                             "or their containing file systems.\n"
                             "\n"
                             "  -d, --data\n"
                             "         sync only file data, no unneeded metadata\n"
                             "  -f, --file-system\n"
                             "         sync the file systems that contain the files\n";

// These ids share a switch with Opt_Help and Opt_Version in sync_main and must differ from both.
enum Sync_Opt : int { S_Data = 1, S_Fs };

constexpr Opt_Spec sync_opts[] = {
    {'d', "data", Opt_Arg::None, S_Data},
    {'f', "file-system", Opt_Arg::None, S_Fs},
    {0, "help", Opt_Arg::None, Opt_Help},
    {0, "version", Opt_Arg::None, Opt_Version},
};

// Checks the options as a whole before anything is flushed, then either syncs the entire system or
// takes the operands one by one. Usage mistakes and failed files both return 1.
int sync_main(Tool_Ctx& cx, std::span<const std::string_view> args) {
    Opt_Result parsed = opts_parse(cx, args, Opt_Set{sync_opts, 0, false});
    if (!parsed.ok) return 1;
    bool data = false, file_system = false;
    for (const Opt_Found& f : parsed.found) {
        switch (f.id) {
        case Opt_Help: print_help(cx, sync_help); return 0;
        case Opt_Version: print_version(cx); return 0;
        case S_Data: data = true; break;
        case S_Fs: file_system = true; break;
        }
    }
    if (data && file_system) {
        fail(cx, "cannot specify both --data and --file-system");
        return 1;
    }
    // Data-only syncing works on a named file, so it is refused before the branch below can turn
    // it into a sync of the whole system.
    if (data && parsed.operands.empty()) {
        fail(cx, "--data needs at least one argument");
        return 1;
    }
    // --file-system without a file also ends up here. The system call returns no result, so the
    // status is 0.
    if (parsed.operands.empty()) {
        ::sync();
        return 0;
    }
    // The two flags cannot both be set at this point, so the order of the tests does not matter;
    // with neither, each file is synced in full.
    Sync_Kind kind = file_system ? Sync_Kind::File_System
                     : data      ? Sync_Kind::Data
                                 : Sync_Kind::Full;
    int status = 0;
    for (std::string_view name : parsed.operands) {
        // A true Error means failure. It is reported and remembered in the status, and the
        // remaining files are still synced.
        if (Error e = fs_sync_file(cx, name, kind)) {
            fail(cx, "error opening %s: %s", quote(name).data(), err_text(e).data());
            status = 1;
        }
    }
    return status;
}

} // namespace

Tool_Cmd sync_cmd() { return {"sync", sync_main, "write cached data to disk", false, sync_help}; }

} // namespace kt
