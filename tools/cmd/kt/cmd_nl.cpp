// nl: copies its inputs with line numbers in front of selected lines. Input falls into logical
// pages of header, body and footer sections, marked by delimiter lines; each section has its
// own numbering style. Rows in tools/cmd/test/tac_nl_test.cpp.
#include <cerrno>
#include <cstring>
#include <limits>
#include <string>

#include "tools/cmd/kt/lib/common.h"
#include "tools/cmd/kt/lib/fs.h"
#include "tools/cmd/kt/lib/line_reader.h"
#include "tools/cmd/kt/lib/opt.h"
#include "tools/cmd/kt/lib/out.h"
#include "tools/cmd/kt/lib/text_io.h"
#include "tools/cmd/kt/rx/rx.h"
#include "tools/cmd/kt/table.h"

namespace kt {

namespace {

// Numbers the lines of its inputs as one continuous stream. The section, the last number and the
// count of blank lines live in one Nl, which nl_main sets up from the options and nl_stream
// updates input after input, so a second file goes on where the first stopped. The delimiter lines
// and the padding are derived after the options are read and before the first input. For a text
// line, nl_stream asks the current section's style whether to number it, and nl_put_number lays
// out the field. An input that fails sets status 1 and the run goes on; a number overflow ends it.
constexpr Opt_Spec nl_opts[] = {
    {'b', "body-numbering", Opt_Arg::Required, 1},
    {'d', "section-delimiter", Opt_Arg::Required, 2},
    {'f', "footer-numbering", Opt_Arg::Required, 3},
    {'h', "header-numbering", Opt_Arg::Required, 4},
    {'i', "line-increment", Opt_Arg::Required, 5},
    {'l', "join-blank-lines", Opt_Arg::Required, 6},
    {'n', "number-format", Opt_Arg::Required, 7},
    {'p', "no-renumber", Opt_Arg::None, 8},
    {'s', "number-separator", Opt_Arg::Required, 9},
    {'v', "starting-line-number", Opt_Arg::Required, 10},
    {'w', "number-width", Opt_Arg::Required, 11},
    {0, "help", Opt_Arg::None, Opt_Help},
    {0, "version", Opt_Arg::None, Opt_Version},
};

constexpr char nl_help[] =
    "Usage: nl [OPTION]... [FILE]...\n"
    "Write each FILE to standard output with line numbers added.\n"
    "\n"
    "With no FILE, or when FILE is -, read standard input.\n"
    "\n"
    "  -b, --body-numbering=STYLE         how body lines are numbered\n"
    "  -d, --section-delimiter=CC         the characters of section delimiter lines\n"
    "  -f, --footer-numbering=STYLE       how footer lines are numbered\n"
    "  -h, --header-numbering=STYLE       how header lines are numbered\n"
    "  -i, --line-increment=NUMBER        step from one number to the next\n"
    "  -l, --join-blank-lines=NUMBER      with -ba, number every NUMBER-th empty line\n"
    "  -n, --number-format=FORMAT         how numbers are laid out\n"
    "  -p, --no-renumber                  keep counting across sections\n"
    "  -s, --number-separator=STRING      written after each number\n"
    "  -v, --starting-line-number=NUMBER  first number of each section\n"
    "  -w, --number-width=NUMBER          columns of the number field\n"
    "      --help                         show this help\n"
    "      --version                      show the version\n"
    "\n"
    "Defaults: -bt -d'\\:' -fn -hn -i1 -l1 -n rn -s<TAB> -v1 -w6\n"
    "\n"
    "A one-character CC means that character and ':'; longer delimiters are allowed,\n"
    "and an empty one (-d '') turns sections off. A line of CC three times starts a\n"
    "header, twice a body, once a footer.\n"
    "\n"
    "STYLE: a (all lines), t (lines that are not empty), n (no lines), pBRE (lines\n"
    "matching the basic regular expression BRE).\n"
    "FORMAT: ln (left, no zeros), rn (right, no zeros), rz (right, leading zeros).\n";

enum class Nl_Format : uint8_t { Rn = 0, Ln = 1, Rz = 2 };

// With kind 'p', an empty rx stands for a pattern that matches every line; the other kinds leave
// rx unused.
struct Nl_Style {
    char kind = 'n';
    rx::Rx_Owner rx;
};

// 0 valid, 1 not a number, 2 too large, 3 too small.
int nl_parse_int(std::string_view t, int64_t lo, int64_t hi, int64_t* out) {
    size_t i = 0;
    while (i < t.size() && (t[i] == ' ' || (t[i] >= '\t' && t[i] <= '\r'))) i++;
    if (i == t.size()) return 1;
    bool neg = false;
    // Either sign is consumed, but only '-' sets neg. A sign with nothing after it is then refused
    // as not a number.
    if (t[i] == '+' || t[i] == '-') neg = t[i++] == '-';
    if (i == t.size()) return 1;
    unsigned __int128 v = 0;
    bool big = false;
    for (; i < t.size(); i++) {
        if (t[i] < '0' || t[i] > '9') return 1;
        v = v * 10 + unsigned(t[i] - '0');
        // Holding v at 2^64 keeps the next v * 10 + 9 well inside 128 bits, however long the text.
        // The loop still runs to the end, so twenty 9s followed by an 'x' give 1 (not a number),
        // not 2.
        if (v > (unsigned __int128)1 << 64) big = true, v = (unsigned __int128)1 << 64;
    }
    __int128 s = neg ? -(__int128)v : (__int128)v;
    // Exactly 2^64 does not set big, but the comparison with the int64_t maximum catches it. The
    // out value is written only on success, so a refused option leaves the earlier value in place.
    if (big || s > std::numeric_limits<int64_t>::max()) return neg ? 3 : 2;
    if (s < std::numeric_limits<int64_t>::min()) return 3;
    // The caller's range gives the same codes as the type's: for a width of 1 to 2147483647, "0"
    // returns 3 and "2147483648" returns 2.
    if (s < lo) return 3;
    if (s > hi) return 2;
    *out = int64_t(s);
    return 0;
}

// Replaces out with the number field. For -5 in width 6, Rn gives four spaces and "-5", Ln gives
// "-5" and four spaces, and Rz gives "-00005".
void nl_put_number(std::string& out, int64_t v, int64_t width, Nl_Format f) {
    // Negating as unsigned gives the right magnitude even for the smallest int64_t, whose positive
    // value does not fit the signed type.
    std::string_view digits = uint_str(v < 0 ? 0 - uint64_t(v) : uint64_t(v));
    std::string_view m = v < 0 ? "-" : "";
    int64_t fill = width - int64_t(digits.size()) - int64_t(m.size());
    // A number wider than the field is written whole and pushes its line to the right; digits are
    // not cut.
    if (fill < 0) fill = 0;
    out.clear();
    switch (f) {
    case Nl_Format::Rn:
        out.append(size_t(fill), ' ');
        out += m;
        out += digits;
        break;
    case Nl_Format::Ln:
        out += m;
        out += digits;
        out.append(size_t(fill), ' ');
        break;
    case Nl_Format::Rz:
        out += m;
        out.append(size_t(fill), '0');
        out += digits;
        break;
    }
}

// The options and the running state together. The strings header, body, footer and pad depend on
// delim, width and sep, so they must be rebuilt if those change.
struct Nl {
    Nl_Style styles[3]; // header, body, footer
    std::string delim = "\\:";
    int64_t incr = 1, blank_join = 1, start = 1, width = 6;
    Nl_Format format = Nl_Format::Rn;
    bool renumber = true;
    std::string sep = "\t";
    // Running state, carried from one input to the next.
    int section = 1;
    int64_t number = 0;
    // True until a number is written after the start or a renumbering; that number is then used as
    // it is, without the increment.
    bool first = true;
    int64_t blanks = 0;
    std::string pad, header, body, footer, numbuf;
};

// Takes a STYLE argument for one section; false after reporting it.
bool set_style(Tool_Ctx& cx, Nl_Style& st, std::string_view arg, const char* section) {
    // A lone "p" is accepted here and clears any earlier expression, so it selects all lines.
    if (arg.size() == 1 && std::string_view("atnp").find(arg[0]) != std::string_view::npos) {
        st.kind = arg[0];
        st.rx = {};
        return true;
    }
    if (arg.size() > 1 && arg[0] == 'p') {
        rx::Compiled c = rx::compile(arg.substr(1), rx::Syntax::Basic, false, locale_is_utf8(cx),
                                     rx::Whole::Any, 0, cx.alloc);
        // The style is changed only after the expression compiled, so a failure leaves st as it
        // was.
        if (!c.rx) {
            fail(cx, "%s",
                 c.error == 1 ? "Invalid regular expression"
                              : std::string(rx::error_text(c.error)).c_str());
            return false;
        }
        st.kind = 'p';
        st.rx = rx::Rx_Owner(c.rx);
        return true;
    }
    fail_usage(cx, "invalid %s numbering style: %s", section, quote(arg).data());
    return false;
}

// Parses into out and words the failure by the parser's code; code 1 (not a number) gets no
// explanation after the quoted text.
bool set_number(Tool_Ctx& cx, std::string_view arg, const char* what, int64_t lo, int64_t hi,
                int64_t* out) {
    int code = nl_parse_int(arg, lo, hi, out);
    if (code == 0) return true;
    const char* tail = code == 2   ? ": Value too large for defined data type"
                       : code == 3 ? ": Numerical result out of range"
                                   : "";
    fail(cx, "invalid %s: %s%s", what, quote(arg).data(), tail);
    return false;
}

// Numbers one input's lines; false when numbering must stop everything (overflow).
bool nl_stream(Tool_Ctx& cx, Nl& n, Stream* s, std::string_view name, int* status) {
    Line_Reader_Scope lr(cx, s);
    std::string_view line;
    bool had = false;
    while (lr_next(cx, lr.r, '\n', &line, &had)) {
        // With an empty delim the three delimiter lines are empty too, and without the first test
        // each blank line would count as a header.
        if (!n.delim.empty() && line.size() >= n.delim.size() &&
            (line == n.header || line == n.body || line == n.footer)) {
            // By default "\:\:\:" selects section 0, "\:\:" section 1 and "\:" section 2, the
            // order of the styles array. The delimiter line itself comes out as an empty line.
            n.section = line == n.header ? 0 : line == n.body ? 1 : 2;
            if (n.renumber) {
                n.number = n.start;
                n.first = true;
            }
            out_byte(cx, '\n');
        } else {
            const Nl_Style& st = n.styles[n.section];
            bool numbered = false;
            switch (st.kind) {
            case 't': numbered = !line.empty(); break;
            case 'p': numbered = !st.rx || rx::is_match(*st.rx, line); break;
            case 'a':
                if (!line.empty()) {
                    // With a blank_join of 3, the first two empty lines of a run stay unnumbered,
                    // the third gets a number and the count starts again.
                    numbered = true;
                } else if (++n.blanks >= n.blank_join) {
                    numbered = true;
                    n.blanks = 0;
                }
                break;
            default: break;
            }
            // Text ends a run of empty lines, so only adjacent ones add up. A delimiter line does
            // not pass here and leaves the count alone.
            if (!line.empty()) n.blanks = 0;
            if (numbered) {
                // The increment is added just before a number is needed, not after one is written.
                // A start of 9223372036854775807 can therefore number one line, and the overflow
                // is reported at the next numbered line.
                if (!n.first && __builtin_add_overflow(n.number, n.incr, &n.number)) {
                    fail(cx, "line number overflow");
                    *status = 1;
                    return false;
                }
                n.first = false;
                nl_put_number(n.numbuf, n.number, n.width, n.format);
                out_bytes(cx, n.numbuf);
                out_bytes(cx, n.sep);
            } else {
                out_bytes(cx, n.pad);
            }
            out_bytes(cx, line);
            out_byte(cx, '\n');
        }
        // Returning true leaves the stop to nl_main, which tests write_failed before it takes the
        // next input.
        if (cx.write_failed) return true;
    }
    if (lr.r.read_error) {
        fail(cx, "%s: read error: %s", quote(name).data(),
             std::string(err_text(lr.r.read_error)).c_str());
        *status = 1;
    }
    // A read error also returns true, so later inputs are still numbered while status stays 1.
    return true;
}

int nl_main(Tool_Ctx& cx, std::span<const std::string_view> args) {
    Opt_Result r = opts_parse(cx, args, {nl_opts});
    if (!r.ok) return 1;
    Nl n;
    // Body lines default to 't'; header and footer keep the 'n' of Nl_Style.
    n.styles[1].kind = 't';
    constexpr int64_t Max = std::numeric_limits<int64_t>::max();
    constexpr int64_t Min = std::numeric_limits<int64_t>::min();
    for (const Opt_Found& f : r.found) {
        bool ok = true;
        switch (f.id) {
        // Reached by the long option only, since -h sets the header style.
        case Opt_Help: print_help(cx, nl_help); return 0;
        case Opt_Version: print_version(cx); return 0;
        case 1: ok = set_style(cx, n.styles[1], f.value, "body"); break;
        case 2:
            n.delim = std::string(f.value);
            // "-d x" becomes "x:", while an empty value stays empty and turns sections off.
            if (n.delim.size() == 1) n.delim += ':';
            break;
        case 3: ok = set_style(cx, n.styles[2], f.value, "footer"); break;
        case 4: ok = set_style(cx, n.styles[0], f.value, "header"); break;
        // Zero and negative increments are allowed: the same number repeats, or the count goes
        // down.
        case 5: ok = set_number(cx, f.value, "line number increment", Min, Max, &n.incr); break;
        case 6:
            ok = set_number(cx, f.value, "line number of blank lines", 1, Max, &n.blank_join);
            break;
        case 7:
            if (f.value == "ln") n.format = Nl_Format::Ln;
            else if (f.value == "rn") n.format = Nl_Format::Rn;
            else if (f.value == "rz") n.format = Nl_Format::Rz;
            else {
                fail_usage(cx, "invalid line numbering format: %s", quote(f.value).data());
                ok = false;
            }
            break;
        case 8: n.renumber = false; break;
        case 9: n.sep = std::string(f.value); break;
        case 10: ok = set_number(cx, f.value, "starting line number", Min, Max, &n.start); break;
        case 11:
            ok = set_number(cx, f.value, "line number field width", 1, 2147483647, &n.width);
            break;
        }
        if (!ok) return 1;
    }
    // Unnumbered lines get spaces for the number field and the separator, so their text lines up
    // with numbered ones: 6 + 1 = 7 by default. The separator is counted in bytes.
    n.pad.assign(size_t(n.width) + n.sep.size(), ' ');
    n.footer = n.delim;
    n.body = n.delim + n.delim;
    n.header = n.body + n.delim;
    n.number = n.start;
    std::vector<std::string_view> names(r.operands.begin(), r.operands.end());
    if (names.empty()) names.push_back("-");
    int status = 0;
    for (std::string_view name : names) {
        if (cx.write_failed) break;
        if (name == "-") {
            // False means an overflow, which ends the command at once; the remaining operands are
            // not opened.
            if (!nl_stream(cx, n, &cx.in, name, &status)) return 1;
            continue;
        }
        auto f = fs_open(cx, name, Open_Read, 0777);
        if (!f) {
            fail(cx, "%s: %s", quotef(cx, name).data(), std::string(err_text(f.error())).c_str());
            status = 1;
            continue;
        }
        if (!nl_stream(cx, n, f->stream(), name, &status)) return 1;
    }
    return status;
}

} // namespace

Tool_Cmd nl_cmd() { return {"nl", nl_main, "number lines", false, nl_help}; }

} // namespace kt
