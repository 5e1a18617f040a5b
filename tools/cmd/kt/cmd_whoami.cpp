// whoami: print the name of the effective user. Differential rows in
// tools/cmd/test/small_cmds_test.cpp.
#include <pwd.h>
#include <unistd.h>
#include <vector>

#include "tools/cmd/kt/lib/opt.h"
#include "tools/cmd/kt/lib/out.h"
#include "tools/cmd/kt/lib/text_io.h"
#include "tools/cmd/kt/table.h"

namespace kt {

namespace {

constexpr Opt_Spec whoami_opts[] = {
    {0, "help", Opt_Arg::None, Opt_Help},
    {0, "version", Opt_Arg::None, Opt_Version},
};

constexpr char whoami_help[] = "Usage: whoami [OPTION]...\n"
                               "Print the name of the user behind the effective user ID.\n"
                               "Same as id -un.\n"
                               "\n"
                               "      --help     show this help and stop\n"
                               "      --version  show the version and stop\n";

int whoami_main(Tool_Ctx& cx, std::span<const std::string_view> args) {
    Opt_Result r = opts_parse(cx, args, {whoami_opts});
    if (!r.ok) return 1;
    for (const Opt_Found& f : r.found) {
        if (f.id == Opt_Help) {
            print_help(cx, whoami_help);
            return 0;
        }
        if (f.id == Opt_Version) {
            print_version(cx);
            return 0;
        }
    }
    if (!r.operands.empty()) {
        fail_usage(cx, "extra operand %s", quote(r.operands[0]).data());
        return 1;
    }
    std::vector<char> buf(16384);
    passwd pw{}, *found = nullptr;
    if (getpwuid_r(geteuid(), &pw, buf.data(), buf.size(), &found) != 0 || !found) {
        fail(cx, "cannot find a name for this user ID");
        return 1;
    }
    out_bytes(cx, pw.pw_name);
    out_byte(cx, '\n');
    return 0;
}

} // namespace

Tool_Cmd whoami_cmd() {
    return {"whoami", whoami_main, "print the user's name", false, whoami_help};
}

} // namespace kt
