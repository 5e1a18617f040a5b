// true and false: do nothing, with a status that says success or failure. They take --help and
// --version only as the single argument. Differential rows in tools/cmd/test/small_cmds_test.cpp.
#include "tools/cmd/kt/lib/out.h"
#include "tools/cmd/kt/table.h"

namespace kt {

namespace {

constexpr char true_help[] = "Usage: true [ignored command line arguments]\n"
                             "  or:  true OPTION\n"
                             "Exit with a status code that means success.\n"
                             "\n"
                             "      --help     show this help and stop\n"
                             "      --version  show the version and stop\n";

constexpr char false_help[] = "Usage: false [ignored command line arguments]\n"
                              "  or:  false OPTION\n"
                              "Exit with a status code that means failure.\n"
                              "\n"
                              "      --help     show this help and stop\n"
                              "      --version  show the version and stop\n";

int true_main(Tool_Ctx& cx, std::span<const std::string_view> args) {
    help_or_version(cx, args, true_help);
    return 0;
}

int false_main(Tool_Ctx& cx, std::span<const std::string_view> args) {
    help_or_version(cx, args, false_help);
    return 1;
}

} // namespace

Tool_Cmd true_cmd() { return {"true", true_main, "do nothing, successfully", false, true_help}; }
Tool_Cmd false_cmd() {
    return {"false", false_main, "do nothing, unsuccessfully", false, false_help};
}

} // namespace kt
