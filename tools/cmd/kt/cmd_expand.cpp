// expand: tabs to spaces; and the tab-stop model, tab-list grammar and option reader that
// unexpand shares. Rows in tools/cmd/test/filters_test.cpp.
#include <cstring>
#include <string>

#include "tools/cmd/kt/lib/common.h"
#include "tools/cmd/kt/lib/filters.h"
#include "tools/cmd/kt/lib/fs.h"
#include "tools/cmd/kt/lib/line_reader.h"
#include "tools/cmd/kt/lib/opt.h"
#include "tools/cmd/kt/lib/out.h"
#include "tools/cmd/kt/lib/tabs.h"
#include "tools/cmd/kt/lib/text_io.h"
#include "tools/cmd/kt/table.h"

namespace kt {

// Replaces tabs with runs of spaces while tracking the output column, and supplies the tab-stop
// lookup and parsing that sit under it. The option reader joins the tab settings it meets into one
// comma-separated text, and the parser turns that text into a sorted list of stops plus a rule for
// columns past the last one. The lookup scans for the first stop beyond the column, then falls
// back on that rule, which divides by a size the parser keeps above zero. Column state outlives a
// single piece of input and is reset at each line end.
bool next_tab_stop(const Tab_Stops& t, uint64_t c, uint64_t* stop) {
    for (uint64_t s : t.stops)
        if (s > c) {
            *stop = s;
            return true;
        }
    switch (t.mode) {
    case 1: *stop = (c / t.size + 1) * t.size; return true;
    case 2: {
        uint64_t last = t.stops.empty() ? 0 : t.stops.back();
        *stop = last + ((c - last) / t.size + 1) * t.size;
        return true;
    }
    default: return false;
    }
}

// Writes n spaces in blocks of up to 64, so 150 goes out as 64, 64 and 22. A stop may be any
// 64-bit number, so n can be enormous; testing write_failed on each round ends the loop soon after
// output breaks.
void put_spaces(Tool_Ctx& cx, uint64_t n) {
    static constexpr char spaces[64] = {
        ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',
        ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',
        ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',
        ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',
    };
    while (n > 0 && !cx.write_failed) {
        size_t k = n < 64 ? size_t(n) : 64;
        out_bytes(cx, {spaces, k});
        n -= k;
    }
}

namespace {

// Repeated settings accumulate instead of replacing one another: "-t 3 -t 5" becomes "3,5", which
// tab_parse then reads as one list.
void add_tabs(std::string& collected, std::string_view text) {
    if (!collected.empty()) collected.push_back(',');
    collected.append(text);
}

bool digit_or_comma(char c) { return (c >= '0' && c <= '9') || c == ','; }

} // namespace

// Reads the options for both tools; unexpand picks the flag letter and the set of long names. A
// failure prints its message and returns with ok false, while help and version return with done
// true, so a caller tests both before using the rest. The tab text is only collected here, and its
// errors surface later in tab_parse.
Tab_Options tab_options(Tool_Ctx& cx, std::span<const std::string_view> args, bool unexpand,
                        std::string_view help) {
    Tab_Options o;
    auto posix = run_lookup_env(cx, "POSIXLY_CORRECT");
    // With POSIXLY_CORRECT set to a non-empty value, the first operand ends option reading, and
    // whatever follows it is an operand even if it starts with a dash.
    bool stop_at_operand = posix && !posix->empty();
    const char flag_letter = unexpand ? 'a' : 'i';
    const std::string_view expand_longs[] = {"initial", "tabs", "help", "version"};
    const std::string_view unexpand_longs[] = {"all", "first-only", "tabs", "help", "version"};
    std::span<const std::string_view> longs =
        unexpand ? std::span<const std::string_view>(unexpand_longs)
                 : std::span<const std::string_view>(expand_longs);
    for (size_t i = 0; i < args.size(); i++) {
        std::string_view a = args[i];
        if (a == "--") {
            for (size_t j = i + 1; j < args.size(); j++) o.operands.push_back(args[j]);
            break;
        }
        // A lone "-" and an empty argument are shorter than two characters, so they count as
        // operands and not as options.
        if (a.size() < 2 || a[0] != '-') {
            if (stop_at_operand) {
                for (size_t j = i; j < args.size(); j++) o.operands.push_back(args[j]);
                break;
            }
            o.operands.push_back(a);
            continue;
        }
        if (a[1] == '-') {
            std::string_view text = a.substr(2);
            size_t eq = text.find('=');
            std::string_view name = text.substr(0, eq);
            bool has_value = eq != std::string_view::npos;
            std::string_view value = has_value ? text.substr(eq + 1) : std::string_view();
            std::string_view match;
            int found = 0;
            // A long name may be shortened to any prefix that fits one entry: "--t" finds "tabs".
            // An exact name wins at once, whatever prefix hits were counted before it. An empty
            // name, as in "--=4", is a prefix of all entries and so ends up ambiguous.
            for (std::string_view l : longs) {
                if (l == name) {
                    match = l;
                    found = 1;
                    break;
                }
                if (l.substr(0, name.size()) == name) {
                    match = l;
                    found++;
                }
            }
            if (found == 0) {
                fail_usage(cx, "unrecognized option '--%s'", std::string(text).c_str());
                o.ok = false;
                return o;
            }
            if (found > 1) {
                fail_usage(cx, "option '--%s' is ambiguous", std::string(name).c_str());
                o.ok = false;
                return o;
            }
            // Acted on as soon as it is met, so arguments further along are never examined.
            if (match == "help" || match == "version") {
                if (match == "help") print_help(cx, help);
                else print_version(cx);
                o.done = true;
                return o;
            }
            if (match == "tabs") {
                if (!has_value) {
                    if (i + 1 >= args.size()) {
                        fail_usage(cx, "option '--tabs' requires an argument");
                        o.ok = false;
                        return o;
                    }
                    // The next argument is taken as the value whatever it looks like, even with a
                    // leading dash; advancing i keeps the outer loop from reading it again.
                    value = args[++i];
                }
                add_tabs(o.tabs, value);
                // For unexpand, giving tab stops this way also turns on the flag that "-a" sets.
                // In expand the same flag means "-i", so it must stay untouched there.
                if (unexpand) o.flag = true;
                continue;
            }
            if (has_value) {
                fail_usage(cx, "option '--%s' doesn't allow an argument",
                           std::string(match).c_str());
                o.ok = false;
                return o;
            }
            if (match == "first-only") o.first_only = true;
            else o.flag = true;
            continue;
        }
        std::string_view cluster = a.substr(1);
        // A dash followed by a digit or comma is a tab list by itself: "-4,8" adds "4,8". Unlike
        // "-t", this form leaves the flag alone for unexpand too.
        if (digit_or_comma(cluster[0])) {
            add_tabs(o.tabs, cluster);
            continue;
        }
        for (size_t k = 0; k < cluster.size(); k++) {
            char c = cluster[k];
            if (c == flag_letter) {
                o.flag = true;
                // Digits right after the flag letter take the rest of the cluster as a tab list,
                // so "-i4" sets the flag and adds "4".
                if (k + 1 < cluster.size() && digit_or_comma(cluster[k + 1])) {
                    add_tabs(o.tabs, cluster.substr(k + 1));
                    break;
                }
                continue;
            }
            if (c == 't') {
                std::string_view value;
                // The value is the remainder of the cluster if there is one, otherwise the next
                // argument: "-it4" and "-it 4" are equal. Either way the cluster is finished,
                // hence the break below.
                if (k + 1 < cluster.size()) {
                    value = cluster.substr(k + 1);
                } else if (i + 1 < args.size()) {
                    value = args[++i];
                } else {
                    fail_usage(cx, "option requires an argument -- 't'");
                    o.ok = false;
                    return o;
                }
                add_tabs(o.tabs, value);
                if (unexpand) o.flag = true;
                break;
            }
            fail_usage(cx, "invalid option -- '%c'", c);
            o.ok = false;
            return o;
        }
    }
    return o;
}

// Builds the stops and the rule for columns after them: mode 0 has no further stops, mode 1 uses
// multiples of size, mode 2 steps by size from the last stop. On false a message has been printed
// and out may be partly filled, so it must not be used.
bool tab_parse(Tool_Ctx& cx, std::string_view text, Tab_Stops& out) {
    out = Tab_Stops{};
    std::vector<std::string_view> pieces;
    size_t at = 0;
    // Splits on commas and blanks, dropping empty pieces, so "3,,5" equals "3 5" and every piece
    // has a first character to test. When no separator remains, end is the text size and at moves
    // one past it, which stops the loop.
    while (at <= text.size()) {
        size_t end = text.find_first_of(", \t\n", at);
        if (end == std::string_view::npos) end = text.size();
        if (end > at) pieces.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    char spec = 0;
    uint64_t spec_value = 0;
    for (std::string_view piece : pieces) {
        char this_spec = 0;
        std::string_view digits = piece;
        if (piece[0] == '/' || piece[0] == '+') {
            this_spec = piece[0];
            digits.remove_prefix(1);
        }
        if (digits.empty()) continue; // a specifier alone
        // A prefixed number must be the last one, so any number after it is an error; which
        // message appears depends on whether the two prefixes differ.
        if (spec) {
            if (this_spec && this_spec != spec)
                fail(cx, "'/' specifier is mutually exclusive with '+'");
            else fail(cx, "'%c' specifier only allowed with the last value", spec);
            return false;
        }
        uint64_t v = 0;
        // Overflow is noted but scanning goes on, so a bad character later in the same number is
        // reported in preference to the size.
        bool big = false;
        for (size_t k = 0; k < digits.size(); k++) {
            char c = digits[k];
            if (c == '/' || c == '+') {
                fail(cx, "'%c' specifier not at start of number: %s", c,
                     quote(digits.substr(k)).data());
                return false;
            }
            if (c < '0' || c > '9') {
                fail(cx, "tab size contains invalid character(s): %s",
                     quote(digits.substr(k)).data());
                return false;
            }
            if (__builtin_mul_overflow(v, 10u, &v) ||
                __builtin_add_overflow(v, uint64_t(c - '0'), &v))
                big = true;
        }
        if (big) {
            fail(cx, "tab stop is too large %s", quote(digits).data());
            return false;
        }
        // The prefixed value is held apart from the stops, so it skips the zero and ascending
        // checks that plain numbers must pass.
        if (this_spec) {
            spec = this_spec;
            spec_value = v;
            continue;
        }
        if (v == 0) {
            fail(cx, "tab size cannot be 0");
            return false;
        }
        // Strict ascent lets next_tab_stop take the first larger stop as the nearest, and lets it
        // treat back() as the highest.
        if (!out.stops.empty() && v <= out.stops.back()) {
            fail(cx, "tab sizes must be ascending");
            return false;
        }
        out.stops.push_back(v);
    }
    // "4,/8" gives stops at 4, 8, 16, whereas "4,+8" gives 4, 12, 20. A zero value is treated as
    // if the prefix were absent: "3,/0" ends up as a plain size of 3.
    if (spec && spec_value != 0) {
        out.size = spec_value;
        out.mode = spec == '/' ? 1 : 2;
        return true;
    }
    if (out.stops.empty()) {
        out.mode = 1;
        out.size = 8;
    } else if (out.stops.size() == 1) {
        // One plain number is an interval and not a position, so it moves from the list into size:
        // "4" means 4, 8, 12 and so on.
        out.mode = 1;
        out.size = out.stops[0];
        out.stops.clear();
    } else {
        out.mode = 0;
    }
    return true;
}

namespace {

constexpr char expand_help[] =
    "Usage: expand [OPTION]... [FILE]...\n"
    "Convert tabs in each FILE to spaces, writing to standard output.\n"
    "\n"
    "With no FILE, or when FILE is -, read standard input.\n"
    "\n"
    "  -i, --initial    do not convert tabs after non blanks\n"
    "  -t, --tabs=N     have tabs N characters apart, not 8\n"
    "  -t, --tabs=LIST  use comma separated list of tab positions.\n"
    "                     The last specified position can be prefixed with '/'\n"
    "                     to specify a tab size to use after the last\n"
    "                     explicitly specified tab stop.  Also a prefix of '+'\n"
    "                     can be used to align remaining tab stops relative to\n"
    "                     the last specified tab stop instead of the first column\n"
    "      --help     display this help and exit\n"
    "      --version  output version information and exit\n";

// One line's progress; lines are expanded piece by piece, so their length costs no memory.
struct Expand_Line {
    // Zero-based output column where the next byte will land.
    uint64_t col = 0;
    bool blanks_only = true; // -i: only blanks seen so far
};

// Copies a piece in runs, flushing before each tab it replaces; seg marks the first byte not yet
// written. The early exit leaves the column stale, which is fine solely because the caller resets
// it when ended is true.
void expand_piece(Tool_Ctx& cx, Expand_Line& e, std::string_view line, bool ended,
                  const Tab_Stops& t, bool initial, bool utf8) {
    // The line's last piece without a tab needs no columns.
    if (ended && !std::memchr(line.data(), '\t', line.size())) {
        out_bytes(cx, line);
        return;
    }
    size_t seg = 0;
    for (size_t i = 0; i < line.size(); i++) {
        auto b = (unsigned char)line[i];
        if (b == '\t') {
            uint64_t stop;
            bool has = next_tab_stop(t, e.col, &stop);
            // Past the last stop of a plain list, a tab becomes a single space.
            uint64_t next = has ? stop : e.col + 1;
            // Under -i, a tab after a non-blank stays in the pending run and is copied as it is,
            // yet the column still advances to the stop.
            if (!initial || e.blanks_only) {
                out_bytes(cx, line.substr(seg, i - seg));
                put_spaces(cx, next - e.col);
                seg = i + 1;
            }
            e.col = next;
        } else if (b == ' ') {
            e.col++;
        } else if (b == '\b') {
            // A backspace moves one column left, stopping at 0 since col is unsigned, and counts
            // as a non-blank for -i.
            e.col = e.col ? e.col - 1 : 0;
            e.blanks_only = false;
        } else {
            // UTF-8 continuation bytes take no column, so a two-byte letter counts once. Judging
            // each byte alone also works when a character is split between two pieces.
            if (!(utf8 && b >= 0x80 && b <= 0xBF)) e.col++;
            e.blanks_only = false;
        }
    }
    out_bytes(cx, line.substr(seg));
}

int expand_main(Tool_Ctx& cx, std::span<const std::string_view> args) {
    Tab_Options o = tab_options(cx, args, false, expand_help);
    if (!o.ok) return 1;
    if (o.done) return 0;
    Tab_Stops t;
    if (!tab_parse(cx, o.tabs, t)) return 1;
    bool utf8 = locale_is_utf8(cx);
    Expand_Line e;
    // The state lives outside the callback so that a line arriving in several pieces keeps its
    // column. The newline is written only when had is true, and the reset starts the next line at
    // column 0.
    return each_piece(cx, o.operands, '\n', [&](std::string_view piece, bool ended, bool had) {
        expand_piece(cx, e, piece, ended, t, o.flag, utf8);
        if (!ended) return;
        if (had) out_byte(cx, '\n');
        e = Expand_Line{};
    });
}

} // namespace

Tool_Cmd expand_cmd() {
    return {"expand", expand_main, "turn tabs into spaces", false, expand_help};
}

} // namespace kt
