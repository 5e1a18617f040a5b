// mktemp: makes a file or folder with a unique random name from a template (the run of X's at its
// end replaced) and prints the name. Entry point mktemp_main; rows and scenarios in
// tools/cmd/test/files_test.cpp.
#include <cerrno>
#include <string>
#include <sys/random.h>

#include "tools/cmd/kt/lib/fs.h"
#include "tools/cmd/kt/lib/opt.h"
#include "tools/cmd/kt/lib/out.h"
#include "tools/cmd/kt/lib/run.h"
#include "tools/cmd/kt/lib/text_io.h"
#include "tools/cmd/kt/table.h"

namespace kt {

namespace {

constexpr char mktemp_help[] =
    "Usage: mktemp [OPTION]... [TEMPLATE]\n"
    "Create a temporary file or directory, safely, and print its name.\n"
    "TEMPLATE must contain at least 3 consecutive 'X's in last component.\n"
    "If TEMPLATE is not specified, use tmp.XXXXXXXXXX, and --tmpdir is implied.\n"
    "Files are created u+rw, and directories u+rwx, minus umask restrictions.\n"
    "\n"
    "  -d, --directory\n"
    "         create a directory, not a file\n"
    "  -u, --dry-run\n"
    "         do not create anything; merely print a name (unsafe)\n"
    "  -q, --quiet\n"
    "         suppress diagnostics about file/dir-creation failure\n"
    "  --suffix=SUFF\n"
    "         append SUFF to TEMPLATE; SUFF must not contain a slash.\n"
    "         This option is implied if TEMPLATE does not end in X\n"
    "  -p DIR, --tmpdir[=DIR]\n"
    "         interpret TEMPLATE relative to DIR;\n"
    "         if DIR is not specified, use $TMPDIR if set, else /tmp.\n"
    "         With this option, TEMPLATE must not be an absolute name;\n"
    "         unlike with -t, TEMPLATE may contain slashes,\n"
    "         but mktemp creates only the final component\n"
    "  -t\n"
    "         interpret TEMPLATE as a single file name component,\n"
    "         relative to a directory: $TMPDIR, if set;\n"
    "         else the directory specified via -p; else /tmp [deprecated]\n";

enum Mktemp_Opt : int { T_Dir = 1, T_Dry, T_Quiet, T_Suffix, T_P, T_Tmpdir, T_T };

// -p and --tmpdir are separate rows because one must have a value and the other may go without;
// mktemp_main handles both ids in the same way.
constexpr Opt_Spec mktemp_opts[] = {
    {'d', "directory", Opt_Arg::None, T_Dir},
    {'u', "dry-run", Opt_Arg::None, T_Dry},
    {'q', "quiet", Opt_Arg::None, T_Quiet},
    {0, "suffix", Opt_Arg::Required, T_Suffix},
    {'p', "", Opt_Arg::Required, T_P},
    {0, "tmpdir", Opt_Arg::Optional, T_Tmpdir},
    {'t', "", Opt_Arg::None, T_T},
    {0, "help", Opt_Arg::None, Opt_Help},
    {0, "version", Opt_Arg::None, Opt_Version},
};

// 26 + 26 + 10 = 62 characters. fill_random has 62 and 248 written into it, so a change of length
// here must be made there too.
constexpr std::string_view Name_Alphabet =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
// Names tried before giving up as if every one were taken.
constexpr int Max_Attempts = 100000;

// Fills `run` with characters of the alphabet, each equally likely: random bytes of 248 and more
// (4 x 62) are skipped.
bool fill_random(char* run, size_t n) {
    unsigned char pool[64];
    size_t have = 0, used = 0;
    for (size_t i = 0; i < n;) {
        // The pool starts out empty (0 of 0 used), so the first pass fills it. Later passes refill
        // it when long runs or skipped bytes use it up.
        if (used == have) {
            ssize_t got = getrandom(pool, sizeof pool, 0);
            if (got <= 0) {
                // A signal just means asking again; `i` has not moved, so no position is left
                // unfilled. On false the caller reads errno, so nothing may change it on the way
                // out.
                if (got < 0 && errno == EINTR) continue;
                return false;
            }
            have = size_t(got);
            used = 0;
        }
        unsigned char b = pool[used++];
        // 256 is 4 x 62 + 8, so if bytes 248 to 255 were kept, they would wrap to 0 to 7 and make
        // "a" to "h" come up five times in 256 where the others come up four.
        if (b >= 248) continue;
        run[i++] = Name_Alphabet[b % 62];
    }
    return true;
}

// Either slash at the start counts, and so does a drive with a slash, such as "C:/x". "C:x" does
// not. The size test comes first so that the three indexes stay in range.
bool absolute_template(std::string_view t) {
    if (!t.empty() && (t[0] == '/' || t[0] == '\\')) return true;
    return t.size() >= 3 && t[1] == ':' && (t[2] == '/' || t[2] == '\\') &&
           ((t[0] >= 'A' && t[0] <= 'Z') || (t[0] >= 'a' && t[0] <= 'z'));
}

// Splits the template into prefix, run of X's and suffix, puts a folder in front where one is
// wanted, then tries random names until one can be created. Just the first name that works is
// printed.
int mktemp_main(Tool_Ctx& cx, std::span<const std::string_view> args) {
    Opt_Result parsed = opts_parse(cx, args, Opt_Set{mktemp_opts, 0, false});
    if (!parsed.ok) return 1;
    bool folder = false, dry = false, quiet = false, has_suffix = false, t_mode = false;
    bool in_dir = false; // folder mode: the template lives in a temporary folder
    std::string suffix, dir;
    bool has_dir = false;
    for (const Opt_Found& f : parsed.found) {
        switch (f.id) {
        case Opt_Help: print_help(cx, mktemp_help); return 0;
        case Opt_Version: print_version(cx); return 0;
        case T_Dir: folder = true; break;
        case T_Dry: dry = true; break;
        case T_Quiet: quiet = true; break;
        case T_Suffix:
            suffix = std::string(f.value);
            has_suffix = true;
            break;
        case T_P:
        case T_Tmpdir:
            in_dir = true;
            // Without a value, or with an empty one, the option still asks for a temporary folder
            // but leaves the choice to TMPDIR or /tmp. A DIR given by an earlier option stays in
            // force.
            if (f.has_value && !f.value.empty()) {
                dir = std::string(f.value);
                has_dir = true;
            }
            break;
        case T_T:
            t_mode = true;
            in_dir = true;
            break;
        }
    }
    if (parsed.operands.size() > 1) {
        fail_usage(cx, "too many templates");
        return 1;
    }
    std::string tmpl = "tmp.XXXXXXXXXX";
    if (parsed.operands.empty()) in_dir = true;
    else tmpl = std::string(parsed.operands[0]);
    if (has_suffix) {
        // With --suffix the template may not carry an ending of its own, so the X's must come
        // last. This holds even when the suffix given is empty.
        if (tmpl.empty() || tmpl.back() != 'X') {
            fail(cx, "with --suffix, template %s must end in X", quote(tmpl).data());
            return 1;
        }
    } else {
        // Whatever follows the last X is the suffix: "fooXXXX.txt" splits into "fooXXXX" and
        // ".txt". With no X at all the template stays whole and the count below rejects it.
        size_t last_x = tmpl.rfind('X');
        size_t cut = last_x == std::string::npos ? tmpl.size() : last_x + 1;
        suffix = tmpl.substr(cut);
        tmpl.resize(cut);
    }
    // Just the run at the very end is counted and later replaced: "aXXXbXXXX" gives 4, and the
    // first three X's stay in the name.
    size_t run = 0;
    while (run < tmpl.size() && tmpl[tmpl.size() - 1 - run] == 'X') run++;
    if (run < 3) {
        fail(cx, "too few X's in template %s", quote(tmpl + suffix).data());
        return 1;
    }
    // This also catches a template like "fooXXXX/bar", whose implied suffix is "/bar", and so
    // keeps the random run in the last part of the path.
    if (suffix.find('/') != std::string::npos) {
        fail(cx, "invalid suffix %s, contains directory separator", quote(suffix).data());
        return 1;
    }
    std::string path = tmpl + suffix;
    if (in_dir) {
        auto env_dir = run_lookup_env(cx, "TMPDIR");
        bool env_set = env_dir && !env_dir->empty();
        std::string base;
        if (t_mode) {
            if (tmpl.find('/') != std::string::npos) {
                fail(cx, "invalid template, %s, contains directory separator",
                     quote(tmpl + suffix).data());
                return 1;
            }
            // With -t TMPDIR goes before the -p folder; without -t, below, the -p folder goes
            // before TMPDIR. An empty TMPDIR counts as not set in both.
            base = env_set ? *env_dir : has_dir ? dir : "/tmp";
        } else {
            if (absolute_template(tmpl)) {
                fail(cx, "invalid template, %s; with --tmpdir, it may not be absolute",
                     quote(tmpl + suffix).data());
                return 1;
            }
            base = has_dir ? dir : env_set ? *env_dir : "/tmp";
        }
        while (base.size() > 1 && base.back() == '/') base.pop_back();
        path = (base == "/" ? "" : base) + "/" + path;
    }
    // Counted from the end, since the folder in front may have any length. "/tmp/aXXXX.c" has 12
    // characters, so 12 - 2 - 4 = 6, the first X.
    size_t run_at = path.size() - suffix.size() - run;
    Error last = sys_err(EEXIST);
    for (int attempt = 0; attempt < Max_Attempts; attempt++) {
        // Writes into `path` in place: each try overwrites the characters of the one before, and
        // prefix and suffix stay as they are.
        if (!fill_random(path.data() + run_at, run)) {
            last = sys_err(errno);
            break;
        }
        Error e;
        if (dry) {
            // Nothing is created, so the name is free just at the moment of the look. Links are
            // not followed, so a dangling symbolic link counts as taken.
            auto st = fs_stat(cx, path, false);
            if (!st && is_not_found(st.error())) {
                out_bytes(cx, path);
                out_byte(cx, '\n');
                return 0;
            }
            e = st ? sys_err(EEXIST) : st.error();
        } else if (folder) {
            // The creation is itself the test for a free name: mkdir fails on an existing one, as
            // does the exclusive open below. A separate look beforehand would let another process
            // take the name in between.
            e = fs_mkdir(cx, path, 0700);
        } else {
            auto f = fs_open(cx, path, Open_Write | Open_Create | Open_Exclusive, 0600);
            e = f ? no_error : f.error();
        }
        if (!e && !dry) {
            out_bytes(cx, path);
            out_byte(cx, '\n');
            return 0;
        }
        last = e;
        // Just a taken name is worth another try. Other errors, such as a missing folder, would
        // come back for every random name.
        if (e != sys_err(EEXIST)) break;
    }
    // -q silences this message alone; errors in the options or the template are still reported,
    // and the exit status stays 1.
    if (!quiet) {
        std::string shown = path;
        // Puts the X's back so that the message shows the template and not the last random name
        // tried.
        shown.replace(run_at, run, std::string(run, 'X'));
        fail(cx, "failed to create %s via template %s: %s", folder ? "directory" : "file",
             quote(shown).data(), err_text(last).data());
    }
    return 1;
}

} // namespace

Tool_Cmd mktemp_cmd() {
    return {"mktemp", mktemp_main, "make a temporary file or folder and print its name", false,
            mktemp_help};
}

} // namespace kt
