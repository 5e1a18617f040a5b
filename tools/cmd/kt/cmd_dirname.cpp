// dirname: strip the last component from a name. Differential rows in
// tools/cmd/test/small_cmds_test.cpp.
#include "tools/cmd/kt/lib/opt.h"
#include "tools/cmd/kt/lib/out.h"
#include "tools/cmd/kt/table.h"

namespace kt {

namespace {

// Works out the folder part of each operand from its text alone, without looking at the file
// system. The option table drives the parse, dirname_main settles the line end, and folder_of then
// cuts each name in turn.
constexpr Opt_Spec dirname_opts[] = {
    {'z', "zero", Opt_Arg::None, 'z'},
    {0, "help", Opt_Arg::None, Opt_Help},
    {0, "version", Opt_Arg::None, Opt_Version},
};

constexpr char dirname_help[] =
    "Usage: dirname [OPTION] NAME...\n"
    "Print each NAME without its last non-slash component and the slashes after it;\n"
    "a NAME without a slash gives '.' (the current folder).\n"
    "\n"
    "  -z, --zero     end each output line with NUL instead of newline\n"
    "      --help     show this help and stop\n"
    "      --version  show the version and stop\n"
    "\n"
    "Examples:\n"
    "  dirname /usr/bin/          gives \"/usr\"\n"
    "  dirname dir1/str dir2/str  gives \"dir1\" and then \"dir2\"\n"
    "  dirname stdio.h            gives \".\"\n";

// The result views either name's own bytes or a literal, so it must not outlive name.
std::string_view folder_of(std::string_view name) {
    size_t end = name.size();
    while (end > 0 && name[end - 1] == '/') end--;
    // Nothing but slashes, or nothing at all: "///" gives "/", while "" gives ".".
    if (end == 0) return name.empty() ? "." : "/";
    // Searching only before the trailing slashes keeps them from counting as the separator:
    // "/usr/bin/" has end 8, finds the slash at 4 and yields "/usr".
    size_t slash = name.substr(0, end).rfind('/');
    if (slash == std::string_view::npos) return ".";
    while (slash > 0 && name[slash - 1] == '/') slash--;
    // The slashes reach back to the start, as in "//a", so the root remains rather than an empty
    // string.
    if (slash == 0) return "/";
    return name.substr(0, slash);
}

int dirname_main(Tool_Ctx& cx, std::span<const std::string_view> args) {
    Opt_Result r = opts_parse(cx, args, {dirname_opts});
    if (!r.ok) return 1;
    char end = '\n';
    // Help and version return from here, before the operand check, so neither needs a NAME.
    for (const Opt_Found& f : r.found) {
        switch (f.id) {
        case 'z': end = '\0'; break;
        case Opt_Help: print_help(cx, dirname_help); return 0;
        case Opt_Version: print_version(cx); return 0;
        }
    }
    if (r.operands.empty()) {
        fail_usage(cx, "missing operand");
        return 1;
    }
    for (std::string_view name : r.operands) {
        out_bytes(cx, folder_of(name));
        out_byte(cx, end);
    }
    return 0;
}

} // namespace

Tool_Cmd dirname_cmd() {
    return {"dirname", dirname_main, "strip the last component from a name", false, dirname_help};
}

} // namespace kt
