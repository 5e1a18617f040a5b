// readlink: prints the target of symbolic links or, with -f/-e/-m, the canonical absolute name of
// each operand. Entry point readlink_main; rows in tools/cmd/test/files_test.cpp.
#include <string>

#include "tools/cmd/kt/lib/canon.h"
#include "tools/cmd/kt/lib/fs.h"
#include "tools/cmd/kt/lib/opt.h"
#include "tools/cmd/kt/lib/out.h"
#include "tools/cmd/kt/lib/run.h"
#include "tools/cmd/kt/lib/text_io.h"
#include "tools/cmd/kt/table.h"

namespace kt {

namespace {

constexpr char readlink_help[] = "Usage: readlink [OPTION]... FILE...\n"
                                 "Print value of a symbolic link or canonical file name\n"
                                 "\n"
                                 "  -f, --canonicalize\n"
                                 "         canonicalize by following every symlink\n"
                                 "         in every component of the given name recursively;\n"
                                 "         all but the last component must exist\n"
                                 "  -e, --canonicalize-existing\n"
                                 "         canonicalize by following every symlink\n"
                                 "         in every component of the given name recursively,\n"
                                 "         all components must exist\n"
                                 "  -m, --canonicalize-missing\n"
                                 "         canonicalize by following every symlink\n"
                                 "         in every component of the given name recursively,\n"
                                 "         without requirements on components existence\n"
                                 "  -n, --no-newline\n"
                                 "         do not output the trailing delimiter\n"
                                 "  -q, --quiet\n"
                                 "         suppress most error messages\n"
                                 "  -s, --silent\n"
                                 "         suppress most error messages\n"
                                 "         (on by default if POSIXLY_CORRECT is not set)\n"
                                 "  -v, --verbose\n"
                                 "         report error messages\n"
                                 "         (on by default if POSIXLY_CORRECT is set)\n"
                                 "  -z, --zero\n"
                                 "         end each output line with NUL, not newline\n";

enum Readlink_Opt : int { L_F = 1, L_E, L_M, L_N, L_Q, L_S, L_V, L_Z };

constexpr Opt_Spec readlink_opts[] = {
    {'f', "canonicalize", Opt_Arg::None, L_F},
    {'e', "canonicalize-existing", Opt_Arg::None, L_E},
    {'m', "canonicalize-missing", Opt_Arg::None, L_M},
    {'n', "no-newline", Opt_Arg::None, L_N},
    {'q', "quiet", Opt_Arg::None, L_Q},
    {'s', "silent", Opt_Arg::None, L_S},
    {'v', "verbose", Opt_Arg::None, L_V},
    {'z', "zero", Opt_Arg::None, L_Z},
    {0, "help", Opt_Arg::None, Opt_Help},
    {0, "version", Opt_Arg::None, Opt_Version},
};

int readlink_main(Tool_Ctx& cx, std::span<const std::string_view> args) {
    Opt_Result parsed = opts_parse(cx, args, Opt_Set{readlink_opts, 0, false});
    if (!parsed.ok) return 1;
    auto posix = run_lookup_env(cx, "POSIXLY_CORRECT");
    bool posixly = posix && !posix->empty();
    bool verbose = posixly, canonical = false, no_newline = false;
    Canon_Mode mode = Canon_Mode::All_But_Last;
    char delim = '\n';
    for (const Opt_Found& f : parsed.found) {
        switch (f.id) {
        case Opt_Help: print_help(cx, readlink_help); return 0;
        case Opt_Version: print_version(cx); return 0;
        case L_F: canonical = true, mode = Canon_Mode::All_But_Last; break;
        case L_E: canonical = true, mode = Canon_Mode::Existing; break;
        case L_M: canonical = true, mode = Canon_Mode::Missing; break;
        case L_N: no_newline = true; break;
        case L_Q:
        case L_S: verbose = false; break;
        case L_V: verbose = true; break;
        case L_Z: delim = '\0'; break;
        }
    }
    if (parsed.operands.empty()) {
        fail_usage(cx, "missing operand");
        return 1;
    }
    if (no_newline && parsed.operands.size() > 1) {
        fail(cx, "ignoring --no-newline with multiple arguments");
        no_newline = false;
    }
    int status = 0;
    for (std::string_view name : parsed.operands) {
        base::Result<std::string, Error> r = base::err(sys_err(EINVAL));
        if (canonical) {
            r = canon_path(cx, name, mode, false);
        } else {
            auto st = fs_stat_at(fs_dir_fd(cx), name, false);
            if (!st) r = base::err(st.error());
            else if (st->kind == File_Kind::Symlink) r = fs_read_link(cx, name);
        }
        if (!r) {
            if (verbose || posixly)
                fail(cx, "%s: %s", quotef(cx, name).data(), err_text(r.error()).data());
            status = 1;
            continue;
        }
        out_bytes(cx, *r);
        if (!no_newline) out_byte(cx, delim);
    }
    return status;
}

} // namespace

Tool_Cmd readlink_cmd() {
    return {"readlink", readlink_main, "print what a symbolic link says, or a canonical name",
            false, readlink_help};
}

} // namespace kt
