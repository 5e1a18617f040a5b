// unexpand: runs of blanks to tabs, at the start of lines or (with -a or -t) anywhere.
// Rows in tools/cmd/test/filters_test.cpp.
#include <cstring>
#include <string>

#include "tools/cmd/kt/lib/common.h"
#include "tools/cmd/kt/lib/filters.h"
#include "tools/cmd/kt/lib/fs.h"
#include "tools/cmd/kt/lib/line_reader.h"
#include "tools/cmd/kt/lib/out.h"
#include "tools/cmd/kt/lib/tabs.h"
#include "tools/cmd/kt/lib/text_io.h"
#include "tools/cmd/kt/table.h"

namespace kt {

namespace {

// Rewrites each line by following the display column and replacing a run of two or more blanks
// with tabs up to the last stop the run reaches, then spaces for the rest. unexpand_main settles
// the options and tab stops, and each_record passes the lines one by one to unexpand_line, which
// starts again at column 0 and carries nothing from one line to the next.
constexpr char unexpand_help[] =
    "Usage: unexpand [OPTION]... [FILE]...\n"
    "Convert blanks in each FILE to tabs, writing to standard output.\n"
    "\n"
    "With no FILE, or when FILE is -, read standard input.\n"
    "\n"
    "  -a, --all        convert all blanks, instead of just initial blanks\n"
    "      --first-only  convert only leading sequences of blanks (overrides -a)\n"
    "  -t, --tabs=N     have tabs N characters apart instead of 8 (enables -a)\n"
    "  -t, --tabs=LIST  use comma separated list of tab positions.\n"
    "                     The last specified position can be prefixed with '/'\n"
    "                     to specify a tab size to use after the last\n"
    "                     explicitly specified tab stop.  Also a prefix of '+'\n"
    "                     can be used to align remaining tab stops relative to\n"
    "                     the last specified tab stop instead of the first column\n"
    "      --help     display this help and exit\n"
    "      --version  output version information and exit\n";

// Where no further stop exists a tab counts as one column, so the column still moves forward.
uint64_t tab_from(const Tab_Stops& t, uint64_t col) {
    uint64_t stop;
    return next_tab_stop(t, col, &stop) ? stop : col + 1;
}

bool blank(char c) { return c == ' ' || c == '\t'; }

void unexpand_line(Tool_Ctx& cx, std::string_view line, const Tab_Stops& t, bool everywhere,
                   bool utf8) {
    size_t n = line.size();
    if (n == 0 || (!everywhere && !blank(line[0]))) {
        out_bytes(cx, line);
        return;
    }
    // Without a tab or two spaces in a row, each run of blanks is one space, which the loop below
    // would copy unchanged.
    if (!std::memchr(line.data(), '\t', n) && line.find("  ") == std::string_view::npos) {
        out_bytes(cx, line);
        return;
    }
    uint64_t col = 0;
    bool converting = true;
    size_t i = 0;
    while (i < n) {
        char b = line[i];
        if (converting && blank(b)) {
            size_t j = i;
            uint64_t end_col = col;
            // The run is measured before anything is written, as tabs in it move the column by
            // varying amounts. With stops every 8, seven spaces from column 2 end at column 9: one
            // tab to 8, then one space.
            while (j < n && blank(line[j])) {
                end_col = line[j] == ' ' ? end_col + 1 : tab_from(t, end_col);
                j++;
            }
            // A lone blank is kept as it is, even a space that ends exactly on a stop.
            if (j - i == 1) {
                out_byte(cx, b);
            } else {
                uint64_t c = col, stop;
                while (next_tab_stop(t, c, &stop) && stop <= end_col) {
                    out_byte(cx, '\t');
                    c = stop;
                }
                // The loop takes no stop beyond end_col, so this difference cannot wrap below
                // zero.
                put_spaces(cx, end_col - c);
            }
            col = end_col;
            i = j;
            continue;
        }
        out_byte(cx, b);
        auto u = (unsigned char)b;
        // The column follows what a terminal shows: a backspace steps back but not past 0, and
        // UTF-8 continuation bytes add nothing, so a character of several bytes counts as one
        // column.
        if (b == ' ') col++;
        else if (b == '\b') col = col ? col - 1 : 0;
        else if (b == '\t') col = tab_from(t, col);
        else if (!(utf8 && u >= 0x80 && u <= 0xBF)) col++;
        // Outside the everywhere mode, the first byte that is not a blank ends conversion for the
        // rest of the line.
        if (!everywhere && b != '\t') converting = false;
        i++;
    }
}

int unexpand_main(Tool_Ctx& cx, std::span<const std::string_view> args) {
    Tab_Options o = tab_options(cx, args, true, unexpand_help);
    if (!o.ok) return 1;
    if (o.done) return 0;
    Tab_Stops t;
    if (!tab_parse(cx, o.tabs, t)) return 1;
    // first_only wins when both are set.
    bool everywhere = o.flag && !o.first_only;
    bool utf8 = locale_is_utf8(cx);
    return each_record(cx, o.operands, '\n', [&](std::string_view rec, bool had) {
        unexpand_line(cx, rec, t, everywhere, utf8);
        if (had) out_byte(cx, '\n');
    });
}

} // namespace

Tool_Cmd unexpand_cmd() {
    return {"unexpand", unexpand_main, "turn spaces into tabs", false, unexpand_help};
}

} // namespace kt
