// mkdir: makes each named folder, with -p also its missing parents, with -m a mode set after the
// umask. Entry point mkdir_main; scenarios in tools/cmd/test/files_test.cpp.
#include <string>
#include <vector>

#include "tools/cmd/kt/cp/copy.h"
#include "tools/cmd/kt/lib/fs.h"
#include "tools/cmd/kt/lib/mode.h"
#include "tools/cmd/kt/lib/opt.h"
#include "tools/cmd/kt/lib/out.h"
#include "tools/cmd/kt/lib/text_io.h"
#include "tools/cmd/kt/table.h"

namespace kt {

namespace {

constexpr char mkdir_help[] =
    "Usage: mkdir [OPTION]... DIRECTORY...\n"
    "Make each folder named, if it is not there yet.\n"
    "\n"
    "Mandatory arguments to long options are mandatory for short options too.\n"
    "  -m, --mode=MODE\n"
    "         the new folders' mode (as in chmod), not a=rwx less the\n"
    "         umask\n"
    "  -p, --parents\n"
    "         make missing parent folders too; no error when a folder is\n"
    "         there already\n"
    "  -v, --verbose\n"
    "         say each folder made\n"
    "  -Z\n"
    "         set the default security context (where the system has one)\n"
    "  --context[=CTX]\n"
    "         set this security context (where the system has one)\n";

enum Mkdir_Opt : int { M_Mode = 1, M_Parents, M_Verbose, M_Z, M_Context };

constexpr Opt_Spec mkdir_opts[] = {
    {'m', "mode", Opt_Arg::Required, M_Mode},     {'p', "parents", Opt_Arg::None, M_Parents},
    {'v', "verbose", Opt_Arg::None, M_Verbose},   {'Z', "", Opt_Arg::None, M_Z},
    {0, "context", Opt_Arg::Optional, M_Context}, {0, "help", Opt_Arg::None, Opt_Help},
    {0, "version", Opt_Arg::None, Opt_Version},
};

bool is_folder(Tool_Ctx& cx, std::string_view path) {
    auto st = fs_stat(cx, path, true);
    return st && st->kind == File_Kind::Directory;
}

void made(Tool_Ctx& cx, bool verbose, std::string_view path) {
    if (verbose) out_printf(cx, "mkdir: created directory %s\n", quote(path).data());
}

// Makes the missing parents of `path`; false after reporting one that cannot be made. The
// system narrows a new folder's mode by the umask, so a parent whose owner bits the umask takes
// away gets its mode set again: otherwise the next folder could not be made inside it.
bool make_parents(Tool_Ctx& cx, std::string_view path, uint32_t parent_mode, uint32_t mask,
                  bool verbose) {
    for (size_t slash = path.find('/', 1); slash != std::string_view::npos;
         slash = path.find('/', slash + 1)) {
        if (path.find_first_not_of('/', slash) == std::string_view::npos)
            break; // the folder itself
        std::string_view parent = path.substr(0, slash);
        while (!parent.empty() && (parent.back() == '/' || parent.back() == '\\'))
            parent.remove_suffix(1);
        if (parent.empty() || parent == "." || parent == ".." || parent.ends_with("/.") ||
            parent.ends_with("/.."))
            continue;
        if (auto st = fs_stat(cx, parent, true)) {
            if (st->kind == File_Kind::Directory) continue;
            fail(cx, "cannot create directory %s: %s", quote(parent).data(),
                 err_text(sys_err(ENOTDIR)).data());
            return false;
        }
        if (Error e = fs_mkdir(cx, parent, parent_mode)) {
            if (is_folder(cx, parent)) continue;
            fail(cx, "cannot create directory %s: %s", quote(parent).data(), err_text(e).data());
            return false;
        }
        if (mask & parent_mode) (void)fs_chmod(cx, parent, parent_mode);
        made(cx, verbose, parent);
    }
    return true;
}

int mkdir_main(Tool_Ctx& cx, std::span<const std::string_view> args) {
    Opt_Result parsed = opts_parse(cx, args, Opt_Set{mkdir_opts, 0, false});
    if (!parsed.ok) return 1;
    bool parents = false, verbose = false, has_mode = false;
    Mode_Spec spec;
    for (const Opt_Found& f : parsed.found) {
        switch (f.id) {
        case Opt_Help: print_help(cx, mkdir_help); return 0;
        case Opt_Version: print_version(cx); return 0;
        case M_Parents: parents = true; break;
        case M_Verbose: verbose = true; break;
        case M_Z:
        case M_Context: break;
        case M_Mode:
            if (!mode_parse(f.value, &spec)) {
                fail(cx, "invalid mode %s", quote(f.value).data());
                return 1;
            }
            has_mode = true;
            break;
        }
    }
    if (parsed.operands.empty()) {
        fail_usage(cx, "missing operand");
        return 1;
    }
    uint32_t mask = current_umask(cx);
    uint32_t mode = has_mode ? mode_apply(spec, 0777, true, mask) : 0777 & ~mask;
    // Parents always let their owner write and enter them, or the folder itself could not be
    // made inside.
    uint32_t parent_mode = (0777 & ~mask) | 0300;
    int status = 0;
    for (std::string_view path : parsed.operands) {
        if (parents) {
            if (!make_parents(cx, path, parent_mode, mask, verbose)) {
                status = 1;
                continue;
            }
            if (is_folder(cx, path)) continue;
        }
        if (Error e = fs_mkdir(cx, path, mode)) {
            fail(cx, "cannot create directory %s: %s", quote(path).data(), err_text(e).data());
            status = 1;
            continue;
        }
        if (has_mode) (void)fs_chmod(cx, path, mode);
        made(cx, verbose, path);
    }
    return status;
}

} // namespace

Tool_Cmd mkdir_cmd() { return {"mkdir", mkdir_main, "make folders", false, mkdir_help}; }

} // namespace kt
