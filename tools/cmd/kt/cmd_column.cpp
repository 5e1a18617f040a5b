// column: lays out input lines as a list in as many tab-aligned columns as fit the output width,
// or with -t splits them into cells and prints an aligned table (-J: a JSON document). Entry
// point column_main; rows in tools/cmd/test/column_test.cpp.
#include <cstdint>
#include <locale.h>
#include <string>
#include <string_view>
#include <vector>
#include <wctype.h>

#include "base/number.h"
#include "regex/unicode.h"
#include "tools/cmd/kt/lib/common.h"
#include "tools/cmd/kt/lib/fs.h"
#include "tools/cmd/kt/lib/line_reader.h"
#include "tools/cmd/kt/lib/opt.h"
#include "tools/cmd/kt/lib/out.h"
#include "tools/cmd/kt/lib/run.h"
#include "tools/cmd/kt/lib/text_io.h"
#include "tools/cmd/kt/table.h"

namespace kt {

namespace {

constexpr char column_help[] =
    "Usage:\n"
    " column [options] [<file>...]\n"
    "\n"
    "Columnate lists.\n"
    "\n"
    "Options:\n"
    " -t, --table                      create a table\n"
    " -n, --table-name <name>          table name for JSON output\n"
    " -O, --table-order <columns>      specify order of output columns\n"
    " -C, --table-column <properties>  define column\n"
    " -N, --table-columns <names>      comma separated columns names\n"
    " -l, --table-columns-limit <num>  most input columns\n"
    " -E, --table-noextreme <columns>  don't count long text from the columns to\n"
    "                                  column width\n"
    " -d, --table-noheadings           don't print header\n"
    " -m, --table-maxout               fill all available space\n"
    " -e, --table-header-repeat        repeat header for each page\n"
    " -H, --table-hide <columns>       don't print the columns\n"
    " -R, --table-right <columns>      right align text in these columns\n"
    " -T, --table-truncate <columns>   truncate text in the columns when necessary\n"
    " -W, --table-wrap <columns>       wrap text in the columns when necessary\n"
    " -L, --keep-empty-lines           don't ignore empty lines\n"
    " -J, --json                       use JSON output format for table\n"
    "\n"
    " -c, --output-width <width>       width of output in number of characters\n"
    " -o, --output-separator <string>  columns separator for table output (default is\n"
    "                                  two spaces)\n"
    " -s, --separator <string>         possible table delimiters\n"
    " -x, --fillrows                   fill rows before columns\n"
    "\n"
    " -h, --help                       show this help\n"
    " -V, --version                    show the version\n";

// The ids share one switch in column_main with Opt_Help and Opt_Version, so no id here may take
// either of those values. A new option needs an id here, a row in column_opts and a case in that
// switch.
enum Column_Opt : int {
    C_Table = 1,
    C_Name,
    C_Order,
    C_Column,
    C_Columns,
    C_Limit,
    C_Noextreme,
    C_Noheadings,
    C_Maxout,
    C_Repeat,
    C_Hide,
    C_Right,
    C_Truncate,
    C_Wrap,
    C_Keep,
    C_Json,
    C_Tree,
    C_Width,
    C_Out_Sep,
    C_Sep,
    C_Fillrows,
};

constexpr Opt_Spec column_opts[] = {
    {'t', "table", Opt_Arg::None, C_Table},
    {'n', "table-name", Opt_Arg::Required, C_Name},
    {'O', "table-order", Opt_Arg::Required, C_Order},
    {'C', "table-column", Opt_Arg::Required, C_Column},
    {'N', "table-columns", Opt_Arg::Required, C_Columns},
    {'l', "table-columns-limit", Opt_Arg::Required, C_Limit},
    {'E', "table-noextreme", Opt_Arg::Required, C_Noextreme},
    {'d', "table-noheadings", Opt_Arg::None, C_Noheadings},
    {'m', "table-maxout", Opt_Arg::None, C_Maxout},
    {'e', "table-header-repeat", Opt_Arg::None, C_Repeat},
    {'H', "table-hide", Opt_Arg::Required, C_Hide},
    {'R', "table-right", Opt_Arg::Required, C_Right},
    {'T', "table-truncate", Opt_Arg::Required, C_Truncate},
    {'W', "table-wrap", Opt_Arg::Required, C_Wrap},
    {'L', "keep-empty-lines", Opt_Arg::None, C_Keep},
    {'J', "json", Opt_Arg::None, C_Json},
    {'r', "tree", Opt_Arg::Required, C_Tree},
    {'i', "tree-id", Opt_Arg::Required, C_Tree},
    {'p', "tree-parent", Opt_Arg::Required, C_Tree},
    {'c', "output-width", Opt_Arg::Required, C_Width},
    {'o', "output-separator", Opt_Arg::Required, C_Out_Sep},
    {'s', "separator", Opt_Arg::Required, C_Sep},
    {'x', "fillrows", Opt_Arg::None, C_Fillrows},
    {'h', "help", Opt_Arg::None, Opt_Help},
    {'V', "version", Opt_Arg::None, Opt_Version},
};

// What the command line asks for, filled by column_main and read-only to everything below it. The
// defaults are the behaviour when an option is absent, so a changed default changes the plain run
// too.
struct Column_Opts {
    bool table = false;
    bool fillrows = false;
    bool json = false;
    bool noheadings = false;
    bool keep_empty = false;
    // A negative width means that -c was not given, which lets column_main tell it from an
    // explicit 0 and look for a width elsewhere.
    int64_t width = -1;
    std::string out_sep = "  ";
    // A set of single characters, not one multi-character delimiter: with "ab" either letter alone
    // ends a cell.
    std::string sep = " \t";
    // While true, a run of separators counts as one and those at the line's ends vanish. Giving -s
    // turns it off, and then each separator ends a cell, so empty cells can occur.
    bool greedy = true;
    std::vector<std::string> names;
    // The highest number of cells a line is split into; 0 means no limit. The last permitted cell
    // takes the rest of the line unsplit.
    int64_t limit = 0;
    // Kept as raw text because the column names they mention may come later on the command line.
    // column_table resolves them through col_list once all names are known.
    std::string order, hide, right, truncate, wrap;
    std::string table_name = "table";
    bool utf8 = false;
};

// Gives the sequence length a lead byte announces, leaving *len alone when it returns false. C0
// and C1 are refused because they could only start overlong two-byte forms, and bytes above F4
// because they would pass U+10FFFF.
bool utf8_lead(unsigned char c, size_t* len) {
    if (c >= 0xC2 && c <= 0xDF) *len = 2;
    else if (c >= 0xE0 && c <= 0xEF) *len = 3;
    else if (c >= 0xF0 && c <= 0xF4) *len = 4;
    else return false;
    return true;
}

// The byte length of the code point starting at `i`: a byte that does not start a valid,
// complete sequence stands alone.
size_t cp_len(std::string_view t, size_t i) {
    size_t n = 0;
    unsigned char c = static_cast<unsigned char>(t[i]);
    // The size check must precede the read of t[i + 1] below: a lead byte at the very end of the
    // text has no second byte to look at. The caller guarantees i < t.size().
    if (c < 0x80 || !utf8_lead(c, &n) || i + n > t.size()) return 1;
    unsigned char c1 = static_cast<unsigned char>(t[i + 1]);
    // These four lead bytes narrow the range of the second byte: E0 and F0 would otherwise admit
    // overlong forms, ED the surrogates, and F4 values above U+10FFFF. The loop below still checks
    // that each following byte is a continuation byte.
    if ((c == 0xE0 && c1 < 0xA0) || (c == 0xED && c1 > 0x9F) || (c == 0xF0 && c1 < 0x90) ||
        (c == 0xF4 && c1 > 0x8F))
        return 1;
    for (size_t k = 1; k < n; k++)
        if ((static_cast<unsigned char>(t[i + k]) & 0xC0) != 0x80) return 1;
    return n;
}

// Counts code points in a UTF-8 locale and bytes otherwise. For text from input, measure what
// col_show returned, since escaping lengthens it. An invalid byte counts as one, so the three
// bytes E2 82 AC have width 1 but a cut-off E2 82 has width 2.
int64_t disp_width(const Column_Opts& o, std::string_view t) {
    if (!o.utf8) return int64_t(t.size());
    int64_t w = 0;
    for (size_t i = 0; i < t.size(); i += cp_len(t, i)) w++;
    return w;
}

// The first `w` characters of `t`, as a byte length.
size_t prefix_bytes(const Column_Opts& o, std::string_view t, int64_t w) {
    if (!o.utf8) return size_t(std::min<int64_t>(w, int64_t(t.size())));
    size_t i = 0;
    for (int64_t k = 0; k < w && i < t.size(); k++) i += cp_len(t, i);
    return i;
}

// Outside UTF-8 each byte from 80 up becomes four visible characters, so byte E9 turns into \xe9.
// In a UTF-8 locale the text passes unchanged, invalid bytes included.
std::string col_show(const Column_Opts& o, std::string_view t) {
    std::string s;
    s.reserve(t.size());
    for (char ch : t) {
        unsigned char c = static_cast<unsigned char>(ch);
        if (o.utf8 || c < 0x80) {
            s.push_back(ch);
        } else {
            static constexpr char hex[] = "0123456789abcdef";
            s += "\\x";
            s.push_back(hex[c >> 4]);
            s.push_back(hex[c & 15]);
        }
    }
    return s;
}

// The case mappings of Unicode, whatever locale the process runs in (made once, never freed).
locale_t unicode_locale() {
    // newlocale returns a null handle when the locale is not available; lower_text tests for that
    // and then leaves non-ASCII characters as they are when lower-casing.
    static locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t(0));
    return loc;
}

// The text with every code point lower-cased, or with `fold` case-folded for comparing (a byte
// that is not valid UTF-8 stays as it is); in a locale that is not UTF-8 only A to Z change.
std::string lower_text(const Column_Opts& o, std::string_view t, bool fold = false) {
    std::string s;
    for (size_t i = 0; i < t.size();) {
        size_t n = o.utf8 ? cp_len(t, i) : 1;
        unsigned char c = static_cast<unsigned char>(t[i]);
        uint32_t cp = c;
        // A lone high byte is either invalid UTF-8 or text in another locale. It is copied raw,
        // because going through the encoder below would turn it into a two-byte character.
        if (n == 1 && c >= 0x80) {
            s.push_back(t[i]);
            i++;
            continue;
        }
        if (n > 1) {
            // The mask strips the length marker from the lead byte: 0x1F for two bytes, 0x0F for
            // three, 0x07 for four. For C3 89 this gives 3, and the loop makes it (3 << 6) | 9 =
            // 0xC9.
            cp = c & (0xFF >> (n + 1));
            for (size_t k = 1; k < n; k++)
                cp = (cp << 6) | (static_cast<unsigned char>(t[i + k]) & 0x3F);
        }
        // ASCII is mapped by hand so the result doesn't depend on any locale, in both modes.
        if (cp < 0x80) cp = c >= 'A' && c <= 'Z' ? c + 32u : c;
        else if (fold) cp = uint32_t(regex::fold(int32_t(cp)));
        else if (unicode_locale()) cp = uint32_t(towlower_l(wint_t(cp), unicode_locale()));
        // The mapped value is encoded afresh, as it may need a different number of bytes than the
        // source did. 0xC9 lower-cased to 0xE9 comes out as C3 A9. The input index still advances
        // by the source length n.
        if (cp < 0x80) {
            s.push_back(char(cp));
        } else if (cp < 0x800) {
            s.push_back(char(0xC0 | (cp >> 6)));
            s.push_back(char(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            s.push_back(char(0xE0 | (cp >> 12)));
            s.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
            s.push_back(char(0x80 | (cp & 0x3F)));
        } else {
            s.push_back(char(0xF0 | (cp >> 18)));
            s.push_back(char(0x80 | ((cp >> 12) & 0x3F)));
            s.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
            s.push_back(char(0x80 | (cp & 0x3F)));
        }
        i += n;
    }
    return s;
}

// Appends to lines, so several files run on into one list. Each line is copied out of the reader's
// view. The loop ends both at end of input and on a failure, and the returned error tells the two
// apart; lines read before a failure stay in the list.
Error read_all_column(Tool_Ctx& cx, Stream* s, std::vector<std::string>& lines) {
    Line_Reader_Scope lr(cx, s);
    std::string_view line;
    bool had = false;
    while (lr_next(cx, lr.r, '\n', &line, &had)) lines.emplace_back(line);
    return lr.r.read_error;
}

// Prints the list layout. It measures all entries first, since one column width serves the entire
// list, and then emits each output line through the lambda with a function that maps a column to
// an entry index.
void column_fill(Tool_Ctx& cx, const Column_Opts& o, int64_t width,
                 const std::vector<std::string>& lines) {
    std::vector<std::string> entries;
    std::vector<int64_t> widths;
    int64_t widest = 0;
    for (const std::string& l : lines) {
        if (l.empty() && !o.keep_empty) continue;
        entries.push_back(col_show(o, l));
        widths.push_back(disp_width(o, entries.back()));
        widest = std::max(widest, widths.back());
    }
    if (entries.empty()) return;
    // When the widest entry fills the line there is no room for a second column, so entries go out
    // one per line. An output width of 0 always ends up here.
    if (widest >= width) {
        for (const std::string& e : entries) {
            out_bytes(cx, e);
            out_byte(cx, '\n');
        }
        return;
    }
    // Rounds up to the next tab stop strictly beyond the widest entry, so a gap always remains:
    // widest 5 gives 8, but widest 8 gives 16.
    int64_t colw = (widest + 8) & ~int64_t(7);
    // The rounding can push colw past the width: widest 78 with width 79 gives colw 80 and a
    // quotient of 0. The minimum of 1 keeps the division for rows below valid.
    int64_t cols = std::max<int64_t>(1, width / colw);
    int64_t count = int64_t(entries.size());
    // Rounds up so the remainder gets a row: 7 entries in 5 columns give (7 + 4) / 5 = 2 rows.
    int64_t rows = (count + cols - 1) / cols;
    auto line = [&](auto index_of, int64_t per_line) {
        int64_t pos = 0, target = colw;
        for (int64_t c = 0; c < per_line; c++) {
            int64_t i = index_of(c);
            out_bytes(cx, entries[size_t(i)]);
            // In column order the later lines can run short. With 7 entries in 2 rows, the second
            // line holds 1, 3 and 5, and index 7 would be past the end. Stopping here also keeps
            // tabs off the end of the line.
            bool last = c + 1 == per_line || index_of(c + 1) >= count;
            if (last) break;
            pos += widths[size_t(i)];
            // Emits tabs until the cursor reaches the next column's start. With colw 16, an entry
            // of width 3 needs two tabs (to 8, then 16) and one of width 8 needs one. An entry is
            // narrower than colw and colw is a multiple of 8, so pos lands exactly on target.
            while ((pos & ~int64_t(7)) + 8 <= target) {
                out_byte(cx, '\t');
                pos = (pos & ~int64_t(7)) + 8;
            }
            target += colw;
        }
        out_byte(cx, '\n');
    };
    if (o.fillrows) {
        // Consecutive entries go side by side, and the last line takes only what is left. The
        // other branch steps by rows instead, so entries read downwards.
        for (int64_t start = 0; start < count; start += cols)
            line([&](int64_t c) { return start + c; }, std::min(cols, count - start));
    } else {
        for (int64_t r = 0; r < rows; r++) line([&](int64_t c) { return r + c * rows; }, cols);
    }
}

// Cuts a line into cells by one of two rules, chosen by greedy. Only the greedy rule can return no
// cells at all, for a line that is empty or holds nothing but separators; column_table relies on
// that to recognise blank lines.
std::vector<std::string> col_split(const Column_Opts& o, std::string_view line) {
    std::vector<std::string> cells;
    // With no separators the line is a single cell, even when the line is empty.
    if (o.sep.empty()) {
        cells.emplace_back(line);
        return cells;
    }
    auto is_sep = [&](char c) { return o.sep.find(c) != std::string::npos; };
    size_t i = 0;
    if (o.greedy) {
        for (;;) {
            while (i < line.size() && is_sep(line[i])) i++;
            if (i == line.size()) break;
            // Checked after leading separators are skipped, so the final cell starts at text but
            // keeps the separators within and after it. With limit 2, "a b c" becomes "a" and "b
            // c".
            if (o.limit > 0 && int64_t(cells.size()) == o.limit - 1) {
                cells.emplace_back(line.substr(i));
                break;
            }
            size_t start = i;
            while (i < line.size() && !is_sep(line[i])) i++;
            cells.emplace_back(line.substr(start, i - start));
        }
        return cells;
    }
    // Every separator ends a cell, so "a,,b" split on a comma gives "a", "" and "b", while "a,"
    // gives "a" and "". An empty line gives one empty cell.
    for (;;) {
        if (o.limit > 0 && int64_t(cells.size()) == o.limit - 1) {
            cells.emplace_back(line.substr(i));
            break;
        }
        size_t start = i;
        while (i < line.size() && !is_sep(line[i])) i++;
        cells.emplace_back(line.substr(start, i - start));
        if (i == line.size()) break;
        i++;
    }
    return cells;
}

// Turns a comma-separated list of column names or 1-based numbers into 0-based indexes. With names
// "a,b", the list "b,1" gives 1 and 0. An empty text is a valid empty list. Numbers aren't checked
// against the column count, so a caller that indexes with the result must do that itself.
bool col_list(Tool_Ctx& cx, const Column_Opts& o, std::string_view text,
              std::vector<int64_t>& out) {
    out.clear();
    if (text.empty()) return true;
    bool ok = true;
    size_t at = 0;
    for (;;) {
        size_t comma = text.find(',', at);
        std::string_view piece =
            text.substr(at, comma == std::string_view::npos ? std::string_view::npos : comma - at);
        int64_t found = -1;
        std::string folded = lower_text(o, piece, true);
        // Names are compared case-folded and win over numbers, so a column named "2" is found by
        // name first. The scan doesn't stop at a match, which makes the last of several equal
        // names count.
        for (size_t n = 0; n < o.names.size(); n++)
            if (lower_text(o, o.names[n], true) == folded) found = int64_t(n);
        int64_t num = 0;
        if (found >= 0) {
            out.push_back(found);
        } else if (base::parse_int(piece, &num) && num >= 1) {
            out.push_back(num - 1);
        } else {
            // The loop carries on after a bad name, so one run reports all of them.
            fail(cx, "undefined column name %s", quote(piece).data());
            ok = false;
        }
        if (comma == std::string_view::npos) break;
        at = comma + 1;
    }
    return ok;
}

bool in_list(const std::vector<int64_t>& l, int64_t c) {
    for (int64_t v : l)
        if (v == c) return true;
    return false;
}

void out_spaces(Tool_Ctx& cx, int64_t n) {
    for (int64_t k = 0; k < n; k++) out_byte(cx, ' ');
}

// Prints one table row, which takes several output lines when a wrapped cell is wider than its
// column. widths is indexed by column number, not by position in visible, and a row with too few
// cells is filled up with empty ones.
void print_row(Tool_Ctx& cx, const Column_Opts& o, const std::vector<std::string>& cells,
               const std::vector<int64_t>& visible, const std::vector<int64_t>& right,
               const std::vector<int64_t>& widths, const std::vector<int64_t>& wrap) {
    // What each visible column still has to print. The views point into cells, which must stay
    // unchanged until the row is done.
    std::vector<std::string_view> pending;
    for (int64_t c : visible)
        pending.push_back(size_t(c) < cells.size() ? std::string_view(cells[size_t(c)]) : "");
    for (;;) {
        bool more = false;
        for (size_t k = 0; k < visible.size(); k++) {
            int64_t c = visible[k];
            bool last = k + 1 == visible.size();
            if (k > 0) out_bytes(cx, o.out_sep);
            std::string_view text = pending[k];
            int64_t w = widths[size_t(c)];
            std::string_view shown = text;
            // Only columns that column_table narrowed can get here, as the others are as wide as
            // their longest text. In a wrap column the rest waits for the next line, so "abcdefgh"
            // at width 3 prints as "abc", "def", "gh"; otherwise the rest is dropped. Each pass
            // consumes text only because no narrowed width falls below 1.
            if (disp_width(o, text) > w) {
                shown = text.substr(0, prefix_bytes(o, text, w));
                pending[k] = in_list(wrap, c) ? text.substr(shown.size()) : std::string_view();
            } else {
                pending[k] = {};
            }
            if (!pending[k].empty()) more = true;
            int64_t pad = w - disp_width(o, shown);
            if (in_list(right, c)) {
                // Padding is left out where it would only put blanks at the end of the line: for
                // an empty last cell here, and for any left-aligned last cell below. Finished
                // cells in other columns are still padded, which keeps continuation lines aligned.
                if (!(shown.empty() && last)) out_spaces(cx, pad);
                out_bytes(cx, shown);
            } else {
                out_bytes(cx, shown);
                if (!last) out_spaces(cx, pad);
            }
        }
        out_byte(cx, '\n');
        if (!more) break;
    }
}

// Splits all lines first, then resolves the column lists, and prints only after both succeed, so a
// rejected table leaves no partial output. The incoming status is returned on success, which lets
// a failed read still show in the exit code.
int column_table(Tool_Ctx& cx, const Column_Opts& o, int64_t width,
                 const std::vector<std::string>& lines, int status) {
    std::vector<std::vector<std::string>> rows;
    std::vector<bool> empty_row;
    size_t ncols = o.names.size();
    int64_t number = 0;
    for (const std::string& l : lines) {
        // Counts each input line from 1, blank ones too, and runs on across files because the
        // lines arrive as one list.
        number++;
        std::vector<std::string> cells = col_split(o, l);
        // A JSON member needs a key, so a row may not have more cells than there are names. This
        // also makes the number of names the column count in JSON mode.
        if (o.json && cells.size() > o.names.size()) {
            fail(cx, "line %lld: for JSON the name of the column %zu is required",
                 (long long)number, o.names.size() + 1);
            return 1;
        }
        if (cells.empty()) {
            // The two vectors grow together and must stay the same length, since the print loop
            // looks up empty_row by row index.
            if (o.keep_empty) {
                rows.emplace_back();
                empty_row.push_back(true);
            }
            continue;
        }
        // Escaping happens after splitting, so separators match the original bytes, and before
        // measuring, so widths match what is printed.
        for (std::string& c : cells) c = col_show(o, c);
        ncols = std::max(ncols, cells.size());
        rows.push_back(std::move(cells));
        empty_row.push_back(false);
    }
    if (ncols == 0) return status;
    std::vector<int64_t> hide, right, order, trunc, wrap;
    bool ok = col_list(cx, o, o.hide, hide);
    // The call stands before && ok so that every list is examined and its errors reported even
    // after an earlier one failed.
    ok = col_list(cx, o, o.right, right) && ok;
    ok = col_list(cx, o, o.order, order) && ok;
    ok = col_list(cx, o, o.truncate, trunc) && ok;
    ok = col_list(cx, o, o.wrap, wrap) && ok;
    if (!ok) return 1;
    std::vector<int64_t> visible;
    std::vector<bool> placed(ncols, false);
    // Ordered columns come first, each once, and those not mentioned follow in input order: with
    // three columns, -O 3,1 gives 2, 0, 1. The range test is needed because col_list lets through
    // numbers beyond the last column.
    for (int64_t c : order)
        if (c < int64_t(ncols) && !placed[size_t(c)]) {
            placed[size_t(c)] = true;
            visible.push_back(c);
        }
    for (size_t c = 0; c < ncols; c++)
        if (!placed[c]) visible.push_back(int64_t(c));
    // Hiding comes last, so it also removes a column that the order list placed explicitly.
    std::erase_if(visible, [&](int64_t c) { return in_list(hide, c); });

    if (o.json) {
        out_bytes(cx, "{\n   ");
        json_put_string(cx, o.table_name);
        out_bytes(cx, ": [\n");
        for (size_t r = 0; r < rows.size(); r++) {
            // Only the first row opens its own brace. Each later one is opened by the "},{" that
            // closes the row before it, so the two strings must be changed together.
            out_bytes(cx, r == 0 ? "      {\n" : "");
            for (size_t k = 0; k < visible.size(); k++) {
                size_t c = size_t(visible[k]);
                out_bytes(cx, "         ");
                json_put_string(cx, c < o.names.size() ? lower_text(o, o.names[c]) : "");
                out_bytes(cx, ": ");
                // Absent and empty cells are both written as null, never as an empty string.
                if (c < rows[r].size() && !rows[r][c].empty()) json_put_string(cx, rows[r][c]);
                else out_bytes(cx, "null");
                out_bytes(cx, k + 1 < visible.size() ? ",\n" : "\n");
            }
            out_bytes(cx, r + 1 < rows.size() ? "      },{\n" : "      }\n");
        }
        out_bytes(cx, "   ]\n}\n");
        return status;
    }

    bool header = !o.noheadings && !o.names.empty();
    std::vector<int64_t> widths(ncols, 0);
    std::vector<std::string> head;
    if (header) {
        // Columns without a name get an empty heading, so head has an entry for every column.
        // Headings count towards the widths, but only when they are going to be printed.
        for (size_t c = 0; c < ncols; c++) {
            head.push_back(c < o.names.size() ? o.names[c] : "");
            widths[c] = disp_width(o, head[c]);
        }
    }
    for (const auto& row : rows)
        for (size_t c = 0; c < row.size(); c++)
            widths[c] = std::max(widths[c], disp_width(o, row[c]));
    // Narrowing happens only if some column may be truncated or wrapped; otherwise a table wider
    // than the output is printed in full. The check for visible columns also protects the unsigned
    // size() - 1 below from wrapping around.
    if ((!trunc.empty() || !wrap.empty()) && !visible.empty()) {
        int64_t total = int64_t(o.out_sep.size()) * int64_t(visible.size() - 1);
        for (int64_t c : visible) total += widths[size_t(c)];
        bool narrowed = true;
        // Takes one character per pass from each eligible column until the table fits, so the loss
        // is shared. Wrap columns of 10 and 15 with a 2-character separator at width 20 start at
        // 27 and end at 6 and 12. When all eligible columns are down to 1, a pass changes nothing
        // and the loop ends with the table still too wide.
        while (total > width && narrowed) {
            narrowed = false;
            for (int64_t c : visible) {
                if (total <= width) break;
                if ((in_list(trunc, c) || in_list(wrap, c)) && widths[size_t(c)] > 1) {
                    widths[size_t(c)]--;
                    total--;
                    narrowed = true;
                }
            }
        }
    }
    if (header) print_row(cx, o, head, visible, right, widths, wrap);
    for (size_t r = 0; r < rows.size(); r++) {
        // A kept blank line is printed bare, without the separators and padding that print_row
        // would give it.
        if (empty_row[r]) out_byte(cx, '\n');
        else print_row(cx, o, rows[r], visible, right, widths, wrap);
    }
    return status;
}

// Appends to names, so repeated options add further columns. With only_named set, a list such as
// "name=ID,right" contributes just "ID"; otherwise each piece is a name, including an empty one.
void split_names(std::string_view v, bool only_named, std::vector<std::string>& names) {
    size_t at = 0;
    for (;;) {
        size_t comma = v.find(',', at);
        std::string_view piece =
            v.substr(at, comma == std::string_view::npos ? std::string_view::npos : comma - at);
        if (!only_named) names.emplace_back(piece);
        else if (piece.starts_with("name=")) names.emplace_back(piece.substr(5));
        if (comma == std::string_view::npos) break;
        at = comma + 1;
    }
}

int column_main(Tool_Ctx& cx, std::span<const std::string_view> args) {
    Opt_Result parsed = opts_parse(cx, args, Opt_Set{column_opts, 0, false});
    if (!parsed.ok) return 1;
    Column_Opts o;
    o.utf8 = locale_is_utf8(cx);
    bool tree = false, named = false;
    for (const Opt_Found& f : parsed.found) {
        switch (f.id) {
        case Opt_Help: print_help(cx, column_help); return 0;
        case Opt_Version: print_version(cx); return 0;
        case C_Table: o.table = true; break;
        case C_Name: o.table_name = std::string(f.value); break;
        case C_Order: o.order = std::string(f.value); break;
        case C_Column:
            // Records that the option was given at all, because -C without a "name=" property
            // leaves the list of names empty.
            named = true;
            split_names(f.value, true, o.names);
            break;
        case C_Columns:
            named = true;
            split_names(f.value, false, o.names);
            break;
        case C_Limit: {
            auto v = base::parse_int(f.value);
            if (!v && v.error() != base::Number_Error::Out_Of_Range) {
                fail(cx, "invalid columns limit argument: %s", quote(f.value).data());
                return 1;
            }
            // A number too large to represent is taken as the highest limit, while one too far
            // below zero gets the same message as 0 or -1.
            if (!v || *v <= 0) {
                if (!v && !f.value.starts_with('-')) {
                    o.limit = INT64_MAX;
                    break;
                }
                fail(cx, "columns limit must be greater than zero");
                return 1;
            }
            o.limit = *v;
            break;
        }
        // Accepted, but without effect on the output.
        case C_Noextreme:
        case C_Maxout:
        case C_Repeat: break;
        case C_Noheadings: o.noheadings = true; break;
        case C_Hide: o.hide = std::string(f.value); break;
        case C_Right: o.right = std::string(f.value); break;
        case C_Truncate: o.truncate = std::string(f.value); break;
        case C_Wrap: o.wrap = std::string(f.value); break;
        case C_Keep: o.keep_empty = true; break;
        // JSON output is a form of the table, so -J works without -t.
        case C_Json: o.json = o.table = true; break;
        case C_Tree: tree = true; break;
        case C_Width: {
            auto v = base::parse_int(f.value);
            if (!v && v.error() != base::Number_Error::Out_Of_Range) {
                fail(cx, "invalid columns argument: %s", quote(f.value).data());
                return 1;
            }
            if (!v || *v < 0) {
                fail(cx, "invalid columns argument: %s: Numerical result out of range",
                     quote(f.value).data());
                return 1;
            }
            o.width = *v;
            break;
        }
        case C_Out_Sep: o.out_sep = std::string(f.value); break;
        case C_Sep:
            o.sep = std::string(f.value);
            o.greedy = false;
            break;
        case C_Fillrows: o.fillrows = true; break;
        }
    }
    if (tree) {
        fail(cx, "options --tree-id and --tree-parent are required for tree formatting");
        return 1;
    }
    if (o.json && !named) {
        fail(cx, "option --table-columns or --table-column required for --json");
        return 1;
    }
    int64_t width = o.width;
    if (width < 0) {
        width = 80;
        std::optional<std::string> env = run_lookup_env(cx, "COLUMNS");
        int64_t v = 0;
        // A non-empty COLUMNS settles the matter: if it isn't a positive number the width stays
        // 80, and the terminal is not asked.
        if (env && !env->empty()) {
            if (base::parse_int(*env, &v) && v > 0) width = v;
        } else if (stdout_is_tty(cx)) {
            width = term_columns(cx);
        }
    }
    std::vector<std::string> lines;
    int status = 0;
    if (parsed.operands.empty()) {
        Error e = read_all_column(cx, &cx.in, lines);
        if (e.kind != Err_Kind::None) {
            fail(cx, "read error: %s", err_text(e).data());
            status = 1;
        }
    } else {
        for (std::string_view name : parsed.operands) {
            auto f = fs_open(cx, name, Open_Read, 0777);
            if (!f) {
                fail(cx, "%s: %s", std::string(name).c_str(), err_text(f.error()).data());
                status = 1;
                // A file that can't be opened doesn't stop the run: the others are still read and
                // laid out, and the exit status becomes 1.
                continue;
            }
            Error e = read_all_column(cx, f->stream(), lines);
            if (e.kind != Err_Kind::None) {
                fail(cx, "%s: %s", std::string(name).c_str(), err_text(e).data());
                status = 1;
            }
        }
    }
    if (!o.table) {
        column_fill(cx, o, width, lines);
        return status;
    }
    return column_table(cx, o, width, lines, status);
}

} // namespace

// The one function here outside the unnamed namespace, through which the rest of the program gets
// the command's name, entry point and help.
Tool_Cmd column_cmd() {
    return {"column", column_main, "lay out text in columns or a table", false, column_help};
}

} // namespace kt
