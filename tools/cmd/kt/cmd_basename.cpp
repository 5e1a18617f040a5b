// basename: strip the folders and a suffix from a name. Differential rows in
// tools/cmd/test/small_cmds_test.cpp.
#include "tools/cmd/kt/lib/opt.h"
#include "tools/cmd/kt/lib/out.h"
#include "tools/cmd/kt/lib/text_io.h"
#include "tools/cmd/kt/table.h"

namespace kt {

namespace {

// The last field of each row is the id that the switch in basename_main tests, so a new option
// needs a row here and a case there.
constexpr Opt_Spec basename_opts[] = {
    {'a', "multiple", Opt_Arg::None, 'a'},      {'s', "suffix", Opt_Arg::Required, 's'},
    {'z', "zero", Opt_Arg::None, 'z'},          {0, "help", Opt_Arg::None, Opt_Help},
    {0, "version", Opt_Arg::None, Opt_Version},
};

constexpr char basename_help[] =
    "Usage: basename NAME [SUFFIX]\n"
    "  or:  basename OPTION... NAME...\n"
    "Print each NAME without its leading folders; if a SUFFIX is given, remove it from the end\n"
    "as well.\n"
    "\n"
    "Mandatory arguments to long options are mandatory for short options too.\n"
    "  -a, --multiple       take every argument as a NAME\n"
    "  -s, --suffix=SUFFIX  remove a trailing SUFFIX; implies -a\n"
    "  -z, --zero           end each output line with NUL instead of newline\n"
    "      --help           show this help and stop\n"
    "      --version        show the version and stop\n"
    "\n"
    "Examples:\n"
    "  basename /usr/bin/sort          gives \"sort\"\n"
    "  basename include/stdio.h .h     gives \"stdio\"\n"
    "  basename -s .h include/stdio.h  gives \"stdio\"\n"
    "  basename -a any/str1 any/str2   gives \"str1\" and then \"str2\"\n";

// The result is a view into the name or a constant, so nothing is copied. With the suffix ".h",
// "include/stdio.h/" loses its last slash, then "include/", then ".h", leaving "stdio".
std::string_view last_component(std::string_view name, std::string_view suffix) {
    size_t end = name.size();
    while (end > 0 && name[end - 1] == '/') end--;
    // Only slashes, as in "///", gives "/"; an empty name gives an empty result, printed as a bare
    // line end.
    if (end == 0) return name.empty() ? std::string_view{} : std::string_view("/");
    std::string_view part = name.substr(0, end);
    size_t slash = part.rfind('/');
    if (slash != std::string_view::npos) part = part.substr(slash + 1);
    // The strict comparison keeps a name that equals the suffix: ".h" with suffix ".h" stays ".h",
    // never empty. It also keeps the size subtraction below from wrapping.
    if (!suffix.empty() && suffix.size() < part.size() &&
        part.substr(part.size() - suffix.size()) == suffix)
        part = part.substr(0, part.size() - suffix.size());
    return part;
}

int basename_main(Tool_Ctx& cx, std::span<const std::string_view> args) {
    Opt_Result r = opts_parse(cx, args, {basename_opts});
    if (!r.ok) return 1;
    bool multiple = false;
    std::string_view suffix;
    char end = '\n';
    // Of several -s options the last one found wins, and help or version returns before the
    // operands are checked.
    for (const Opt_Found& f : r.found) {
        switch (f.id) {
        case 'a': multiple = true; break;
        case 's':
            multiple = true;
            suffix = f.value;
            break;
        case 'z': end = '\0'; break;
        case Opt_Help: print_help(cx, basename_help); return 0;
        case Opt_Version: print_version(cx); return 0;
        }
    }
    std::span<const std::string_view> names = r.operands;
    if (names.empty()) {
        fail_usage(cx, "missing operand");
        return 1;
    }
    // Without -a or -s, a second operand is the suffix, not a name, and a third is an error.
    if (!multiple) {
        if (names.size() >= 3) {
            fail_usage(cx, "extra operand %s", quote(names[2]).data());
            return 1;
        }
        if (names.size() == 2) suffix = names[1];
        // Drops the suffix operand so that the loop does not print it; the empty check above
        // ensures there is a first name.
        names = names.first(1);
    }
    for (std::string_view name : names) {
        out_bytes(cx, last_component(name, suffix));
        out_byte(cx, end);
    }
    return 0;
}

} // namespace

Tool_Cmd basename_cmd() {
    return {"basename", basename_main, "strip the folders and a suffix from a name", false,
            basename_help};
}

} // namespace kt
