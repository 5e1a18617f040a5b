// realpath: prints the canonical absolute name of each operand, physically or logically, or
// relative to a folder. Entry point realpath_main; rows in tools/cmd/test/files_test.cpp.
#include <string>

#include "tools/cmd/kt/lib/canon.h"
#include "tools/cmd/kt/lib/opt.h"
#include "tools/cmd/kt/lib/out.h"
#include "tools/cmd/kt/lib/text_io.h"
#include "tools/cmd/kt/table.h"

namespace kt {

namespace {

constexpr char realpath_help[] = "Usage: realpath [OPTION]... FILE...\n"
                                 "Print the resolved absolute file name.\n"
                                 "\n"
                                 "  -E, --canonicalize\n"
                                 "         all but the last component must exist (default)\n"
                                 "  -e, --canonicalize-existing\n"
                                 "         all components of the path must exist\n"
                                 "  -m, --canonicalize-missing\n"
                                 "         no path components need exist or be a directory\n"
                                 "  -L, --logical\n"
                                 "         resolve '..' components before symlinks\n"
                                 "  -P, --physical\n"
                                 "         resolve symlinks as encountered (default)\n"
                                 "  -q, --quiet\n"
                                 "         suppress most error messages\n"
                                 "  --relative-to=DIR\n"
                                 "         print the resolved path relative to DIR\n"
                                 "  --relative-base=DIR\n"
                                 "         print absolute paths unless paths below DIR\n"
                                 "  -s, --strip, --no-symlinks\n"
                                 "         don't expand symlinks\n"
                                 "  -z, --zero\n"
                                 "         end each output line with NUL, not newline\n";

enum Realpath_Opt : int { P_E = 1, P_Existing, P_M, P_L, P_P, P_Q, P_To, P_Base, P_S, P_Z };

constexpr Opt_Spec realpath_opts[] = {
    {'E', "canonicalize", Opt_Arg::None, P_E},
    {'e', "canonicalize-existing", Opt_Arg::None, P_Existing},
    {'m', "canonicalize-missing", Opt_Arg::None, P_M},
    {'L', "logical", Opt_Arg::None, P_L},
    {'P', "physical", Opt_Arg::None, P_P},
    {'q', "quiet", Opt_Arg::None, P_Q},
    {0, "relative-to", Opt_Arg::Required, P_To},
    {0, "relative-base", Opt_Arg::Required, P_Base},
    {'s', "strip", Opt_Arg::None, P_S},
    {0, "no-symlinks", Opt_Arg::None, P_S},
    {'z', "zero", Opt_Arg::None, P_Z},
    {0, "help", Opt_Arg::None, Opt_Help},
    {0, "version", Opt_Arg::None, Opt_Version},
};

struct Resolve_Settings {
    Canon_Mode mode = Canon_Mode::All_But_Last;
    bool logical = false, no_symlinks = false;
};

// -L takes ".." out lexically first, then (unless -s) resolves the links of what is left.
base::Result<std::string, Error> realpath_resolve(Tool_Ctx& cx, std::string_view name,
                                                  const Resolve_Settings& s) {
    if (!s.logical) return canon_path(cx, name, s.mode, s.no_symlinks);
    auto lexical = canon_path(cx, name, s.mode, true);
    if (!lexical || s.no_symlinks) return lexical;
    return canon_path(cx, *lexical, s.mode, false);
}

int realpath_main(Tool_Ctx& cx, std::span<const std::string_view> args) {
    Opt_Result parsed = opts_parse(cx, args, Opt_Set{realpath_opts, 0, false});
    if (!parsed.ok) return 1;
    Resolve_Settings s;
    bool quiet = false, has_to = false, has_base = false;
    std::string to, base_dir;
    char delim = '\n';
    for (const Opt_Found& f : parsed.found) {
        switch (f.id) {
        case Opt_Help: print_help(cx, realpath_help); return 0;
        case Opt_Version: print_version(cx); return 0;
        case P_E: s.mode = Canon_Mode::All_But_Last; break;
        case P_Existing: s.mode = Canon_Mode::Existing; break;
        case P_M: s.mode = Canon_Mode::Missing; break;
        case P_L: s.logical = true; break;
        case P_P: s.logical = false; break;
        case P_Q: quiet = true; break;
        case P_S: s.no_symlinks = true; break;
        case P_Z: delim = '\0'; break;
        case P_To:
            to = std::string(f.value);
            has_to = true;
            break;
        case P_Base:
            base_dir = std::string(f.value);
            has_base = true;
            break;
        }
    }
    if (parsed.operands.empty()) {
        fail_usage(cx, "missing operand");
        return 1;
    }
    auto resolve_option = [&](std::string& dir) {
        auto r = realpath_resolve(cx, dir, s);
        if (!r) {
            if (!quiet) fail(cx, "%s: %s", quotef(cx, dir).data(), err_text(r.error()).data());
            return false;
        }
        dir = std::move(*r);
        return true;
    };
    if (has_base && !resolve_option(base_dir)) return 1;
    if (has_to && !resolve_option(to)) return 1;
    // With both, DIR outside BASE means every result is printed absolute.
    if (has_to && has_base && !canon_has_prefix(base_dir, to)) has_to = has_base = false;
    int status = 0;
    for (std::string_view name : parsed.operands) {
        auto r = realpath_resolve(cx, name, s);
        if (!r) {
            if (!quiet) fail(cx, "%s: %s", quotef(cx, name).data(), err_text(r.error()).data());
            status = 1;
            continue;
        }
        std::string shown = std::move(*r);
        if (has_base && !canon_has_prefix(base_dir, shown)) {
            // outside BASE: absolute
        } else if (has_to) {
            shown = canon_relative(shown, to);
        } else if (has_base) {
            shown = canon_relative(shown, base_dir);
        }
        out_bytes(cx, shown);
        out_byte(cx, delim);
    }
    return status;
}

} // namespace

Tool_Cmd realpath_cmd() {
    return {"realpath", realpath_main, "print the resolved absolute name", false, realpath_help};
}

} // namespace kt
