// clear: clear the terminal's screen and, unless -x, its scroll-back. Differential rows in
// tools/cmd/test/small_cmds_test.cpp.
#include <string>

#include "tools/cmd/kt/lib/out.h"
#include "tools/cmd/kt/table.h"

namespace kt {

namespace {

// Reads its arguments in order and then writes fixed escape sequences to the output: one string
// clears the screen, and a second clears the scroll-back unless -x was given.
constexpr char clear_help[] = "Usage: clear [OPTION]...\n"
                              "Clear the terminal's screen.\n"
                              "\n"
                              "  -x         keep the scroll-back\n"
                              "  --help     show this help and stop\n"
                              "  --version  show the version and stop\n";

int clear_main(Tool_Ctx& cx, std::span<const std::string_view> args) {
    bool keep_scrollback = false;
    for (std::string_view a : args) {
        if (a == "-x") {
            keep_scrollback = true;
        } else if (a == "-T" || a == "-V") {
            // accepted for compatibility; no effect
        } else if (a == "--version") {
            print_version(cx);
            return 0;
        } else if (a == "--help") {
            print_help(cx, clear_help);
            return 0;
        } else {
            // Returns before any escape sequence is written, so a bad option leaves the screen as
            // it was.
            fail_usage(cx, "invalid option -- '%s'", std::string(a).c_str());
            return 2;
        }
    }
    // Clearing with 2J does not move the cursor, so H first puts it at the top left.
    out_bytes(cx, "\x1b[H\x1b[2J");
    // 3J clears just the saved lines, hence its own write.
    if (!keep_scrollback) out_bytes(cx, "\x1b[3J");
    return 0;
}

} // namespace

Tool_Cmd clear_cmd() { return {"clear", clear_main, "clear the screen", false, clear_help}; }

} // namespace kt
