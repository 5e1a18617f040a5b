// uniq: filters runs of adjacent lines that compare equal over a span chosen by fields, bytes
// and a width, printing one line per run, only repeated or only single lines, every line of
// repeated runs, or all lines with groups separated. Only the current line and the one it is
// compared with are held. Covered by tools/cmd/test/sort_test.cpp.
#include <cstdint>
#include <cstring>
#include <string>

#include "tools/cmd/kt/lib/common.h"
#include "tools/cmd/kt/lib/filters.h"
#include "tools/cmd/kt/lib/fs.h"
#include "tools/cmd/kt/lib/line_reader.h"
#include "tools/cmd/kt/lib/opt.h"
#include "tools/cmd/kt/lib/out.h"
#include "tools/cmd/kt/lib/text_io.h"
#include "tools/cmd/kt/table.h"

namespace kt {

namespace {

// Compares each line with the one held before it and decides what to print as runs go on or end.
// uniq_options turns the parsed options into Uniq_Opts and refuses conflicts, then uniq_run opens
// the files and loops over the lines. Outside group mode the held line is printed late, through
// uniq_emit, because only the next line or the end of input shows whether its run is over. Group
// mode prints each line as it arrives. A named output file is reached by redirecting the context's
// standard output while uniq_run is active.
enum Uniq_Opt {
    Opt_Count = 1,
    Opt_Repeated,
    Opt_All_D,
    Opt_All_Repeated,
    Opt_Skip_Fields,
    Opt_Group,
    Opt_Ignore_Case,
    Opt_Skip_Chars,
    Opt_Unique,
    Opt_Zero,
    Opt_Check_Chars,
};

// -D and --all-repeated have separate ids because only the long form takes a method; uniq_options
// looks at the id before it reads the value.
constexpr Opt_Spec uniq_opts[] = {
    {'c', "count", Opt_Arg::None, Opt_Count},
    {'d', "repeated", Opt_Arg::None, Opt_Repeated},
    {'D', {}, Opt_Arg::None, Opt_All_D},
    {0, "all-repeated", Opt_Arg::Optional, Opt_All_Repeated},
    {'f', "skip-fields", Opt_Arg::Required, Opt_Skip_Fields},
    {0, "group", Opt_Arg::Optional, Opt_Group},
    {'i', "ignore-case", Opt_Arg::None, Opt_Ignore_Case},
    {'s', "skip-chars", Opt_Arg::Required, Opt_Skip_Chars},
    {'u', "unique", Opt_Arg::None, Opt_Unique},
    {'z', "zero-terminated", Opt_Arg::None, Opt_Zero},
    {'w', "check-chars", Opt_Arg::Required, Opt_Check_Chars},
    {0, "help", Opt_Arg::None, Opt_Help},
    {0, "version", Opt_Arg::None, Opt_Version},
};

constexpr char uniq_help[] =
    "Usage: uniq [OPTION]... [INPUT [OUTPUT]]\n"
    "Filter adjacent matching lines from INPUT (or standard input),\n"
    "writing to OUTPUT (or standard output).\n"
    "\n"
    "  -c, --count           prefix lines by the number of occurrences\n"
    "  -d, --repeated        only print duplicate lines, one for each group\n"
    "  -D                    print all duplicate lines\n"
    "      --all-repeated[=METHOD]  like -D, but allow separating groups\n"
    "  -f, --skip-fields=N   avoid comparing the first N fields\n"
    "      --group[=METHOD]  show all items, separating groups with an empty line\n"
    "  -i, --ignore-case     ignore differences in case when comparing\n"
    "  -s, --skip-chars=N    avoid comparing the first N characters\n"
    "  -u, --unique          only print unique lines\n"
    "  -z, --zero-terminated     line delimiter is NUL, not newline\n"
    "  -w, --check-chars=N   compare no more than N characters in lines\n"
    "      --help        show this help and exit\n"
    "      --version     show the version and exit\n";

// Where the empty separator lines go. In group mode one is written between groups whatever the
// method, which only adds one before the first group (Prepend, Both) or after the last (Append,
// Both). For repeated runs, Prepend puts one before each run and Separate before each but the
// first.
enum class Group_Method : uint8_t { None, Prepend, Separate, Append, Both };

struct Uniq_Opts {
    bool count = false, repeated = false, unique = false, all_repeated = false, group = false;
    bool ignore_case = false;
    Group_Method method = Group_Method::None;
    int64_t skip_fields = 0, skip_chars = 0, check_chars = INT64_MAX;
    char terminator = '\n';
    // out_unique lets through a line without repeats, out_later a line whose next line matches it,
    // and out_first the line held when a repeated run ends. -d clears the first and -u clears
    // out_first, so -d with -u prints nothing.
    bool out_unique = true, out_first = true, out_later = false;
};

bool blank(char c) { return c == ' ' || c == '\t'; }

// The part of a line that is compared.
std::string_view uniq_span(const Uniq_Opts& o, std::string_view l) {
    size_t i = 0;
    // A field is its leading blanks plus the non-blanks after them, so the blanks before the next
    // field stay in the span: skipping one field of "a b" leaves " b". The loop ends with the
    // line, however large the count.
    for (int64_t f = 0; f < o.skip_fields && i < l.size(); f++) {
        while (i < l.size() && blank(l[i])) i++;
        while (i < l.size() && !blank(l[i])) i++;
    }
    // Comparing with what is left avoids adding a skip that may be as large as INT64_MAX. When the
    // skip covers the whole rest the span is empty, and lines with empty spans compare equal.
    i = uint64_t(o.skip_chars) < l.size() - i ? i + size_t(o.skip_chars) : l.size();
    std::string_view s = l.substr(i);
    // A width of 0 makes every span empty, which turns the whole input into one run.
    if (uint64_t(o.check_chars) < s.size()) s = s.substr(0, size_t(o.check_chars));
    return s;
}

bool uniq_same(const Uniq_Opts& o, std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    if (!o.ignore_case) return std::memcmp(a.data(), b.data(), a.size()) == 0;
    for (size_t i = 0; i < a.size(); i++) {
        unsigned char x = a[i], y = b[i];
        // Only ASCII letters are folded, by adding 32: 'A' is 65 and becomes 97, 'a'. Other bytes,
        // including those of multi-byte characters, must match exactly.
        if (x >= 'A' && x <= 'Z') x += 32;
        if (y >= 'A' && y <= 'Z') y += 32;
        if (x != y) return false;
    }
    return true;
}

void uniq_emit(Tool_Ctx& cx, const Uniq_Opts& o, std::string_view line, bool next_matches,
               int64_t count) {
    // The count is the number of repeats seen, without the line that began the run. It is 0 for a
    // single line, hence the one added when it is printed.
    bool show = count == 0 ? o.out_unique : next_matches ? o.out_later : o.out_first;
    if (!show) return;
    if (o.count) out_printf(cx, "%7lld ", (long long)count + 1);
    out_bytes(cx, line);
    out_byte(cx, o.terminator);
}

// -f, -s and -w: an optional '+' and digits; too large a value becomes the largest.
bool uniq_number(Tool_Ctx& cx, std::string_view v, const char* what, int64_t* out) {
    std::string_view d = v;
    // Only one plus is dropped; a second sign or a minus fails the digit check.
    if (!d.empty() && d[0] == '+') d.remove_prefix(1);
    if (d.empty() || d.find_first_not_of("0123456789") != std::string_view::npos) {
        fail(cx, "%s: invalid number of %s", std::string(v).c_str(), what);
        return false;
    }
    int64_t n = 0;
    for (char c : d) {
        // The test comes before the multiplication so that nothing overflows. After
        // 922337203685477580 a final 7 still fits and gives INT64_MAX, while an 8 saturates.
        if (n > (INT64_MAX - (c - '0')) / 10) {
            n = INT64_MAX;
            break;
        }
        n = n * 10 + (c - '0');
    }
    *out = n;
    return true;
}

// The options into `o`, with their checks against each other and the operands; -1 to go on,
// otherwise the exit status.
int uniq_options(Tool_Ctx& cx, const Opt_Result& r, Uniq_Opts& o) {
    for (const Opt_Found& f : r.found) {
        switch (f.id) {
        case Opt_Help: print_help(cx, uniq_help); return 0;
        case Opt_Version: print_version(cx); return 0;
        case Opt_Count: o.count = true; break;
        case Opt_Repeated:
            o.repeated = true;
            o.out_unique = false;
            break;
        case Opt_All_D:
        case Opt_All_Repeated:
            o.all_repeated = true;
            // The method is reset each time, so a -D after --all-repeated=prepend drops the
            // separators again.
            o.method = Group_Method::None;
            o.out_unique = false;
            o.out_later = true;
            if (f.id == Opt_All_Repeated && f.has_value) {
                const std::string_view words[] = {"none", "prepend", "separate"};
                static constexpr Group_Method methods[] = {
                    Group_Method::None, Group_Method::Prepend, Group_Method::Separate};
                // The choice is used as an index into methods, so both arrays must keep the same
                // order.
                int w = arg_choice(cx, f.value, "--all-repeated", words);
                if (w < 0) return 1;
                o.method = methods[w];
            }
            break;
        case Opt_Group:
            o.group = true;
            o.method = Group_Method::Separate;
            if (f.has_value) {
                const std::string_view words[] = {"prepend", "append", "separate", "both"};
                static constexpr Group_Method methods[] = {
                    Group_Method::Prepend, Group_Method::Append, Group_Method::Separate,
                    Group_Method::Both};
                int w = arg_choice(cx, f.value, "--group", words);
                if (w < 0) return 1;
                o.method = methods[w];
            }
            break;
        case Opt_Ignore_Case: o.ignore_case = true; break;
        case Opt_Skip_Fields:
            if (!uniq_number(cx, f.value, "fields to skip", &o.skip_fields)) return 1;
            break;
        case Opt_Skip_Chars:
            if (!uniq_number(cx, f.value, "bytes to skip", &o.skip_chars)) return 1;
            break;
        case Opt_Check_Chars:
            if (!uniq_number(cx, f.value, "bytes to compare", &o.check_chars)) return 1;
            break;
        case Opt_Unique:
            o.unique = true;
            o.out_first = false;
            break;
        case Opt_Zero: o.terminator = '\0'; break;
        }
    }
    if (r.operands.size() >= 3) {
        fail_usage(cx, "extra operand %s", quote(r.operands[2]).data());
        return 1;
    }
    // Conflicts are checked once all options are read, so their order on the command line does not
    // matter. Group mode also shares the method field with all_repeated and never looks at the
    // out_ flags.
    if (o.group && (o.count || o.repeated || o.unique || o.all_repeated)) {
        fail_usage(cx, "--group is mutually exclusive with -c/-d/-D/-u");
        return 1;
    }
    if (o.count && o.all_repeated) {
        fail_usage(cx, "printing all duplicated lines and repeat counts is meaningless");
        return 1;
    }
    return -1;
}

// The input and output opened and the lines compared and written as `o` says.
int uniq_run(Tool_Ctx& cx, Uniq_Opts& o, std::span<const std::string_view> operands) {
    std::string_view in_name = operands.empty() ? "-" : operands[0];
    // Both handles live until the function returns, because the reader and the redirected output
    // use streams that belong to them.
    File_Handle in_file, out_file;
    Stream* in = &cx.in;
    if (in_name != "-") {
        auto f = fs_open(cx, in_name, Open_Read, 0);
        if (!f) {
            fail(cx, "%s: %s", quotef(cx, in_name).data(),
                 std::string(err_text(f.error())).c_str());
            return 1;
        }
        in_file = std::move(*f);
        in = in_file.stream();
    }
    // Undoes the redirection on every way out. It is declared after out_file and so destroyed
    // before it, which means the context never keeps a pointer into a closed handle.
    struct Override {
        Tool_Ctx& cx;
        bool on = false;
        ~Override() {
            if (on) cx.stdout_override = nullptr;
        }
    } override_{cx};
    // The output is opened after the input, so an input that cannot be opened leaves an existing
    // output file untruncated.
    if (operands.size() == 2 && operands[1] != "-") {
        auto f = fs_open(cx, operands[1], Open_Write | Open_Create | Open_Truncate, 0666);
        if (!f) {
            fail(cx, "%s: %s", quotef(cx, operands[1]).data(),
                 std::string(err_text(f.error())).c_str());
            return 1;
        }
        out_file = std::move(*f);
        // Pending output is flushed before the switch, so that it goes to standard output and not
        // into the file.
        out_flush(cx);
        cx.stdout_override = out_file.stream();
        override_.on = true;
    }

    Line_Reader_Scope lr(cx, in);
    Byte_Buf prev(cx);
    std::string_view line;
    bool had, have_prev = false, first_repeated_run = true;
    int64_t matches = 0;
    const char term[1] = {o.terminator};
    while (lr_next(cx, lr.r, o.terminator, &line, &had)) {
        // The first line has nothing to be compared with. In group mode it is printed right away,
        // after a leading separator if the method asks for one; otherwise it is just held.
        if (!have_prev) {
            if (o.group && (o.method == Group_Method::Prepend || o.method == Group_Method::Both))
                out_bytes(cx, {term, 1});
            if (o.group) {
                out_bytes(cx, line);
                out_byte(cx, o.terminator);
            }
            prev.append(line);
            have_prev = true;
            continue;
        }
        bool same = uniq_same(o, uniq_span(o, prev.view()), uniq_span(o, line));
        if (o.group) {
            if (!same) out_bytes(cx, {term, 1});
            out_bytes(cx, line);
            out_byte(cx, o.terminator);
        } else {
            if (same) matches++;
            // The first match is the moment a run is known to repeat, and its first line is not
            // printed yet, so a separator written here lands ahead of the whole run. With
            // Separate, the lines a a b c c give a a, an empty line, c c.
            if (o.all_repeated && same && matches == 1 && o.method != Group_Method::None) {
                if (o.method == Group_Method::Prepend ||
                    (o.method == Group_Method::Separate && !first_repeated_run))
                    out_bytes(cx, {term, 1});
                first_repeated_run = false;
            }
            // The held line stays the first of its run, and later matches are compared with it and
            // dropped. Ignoring case, "A" followed by "a" prints "A".
            if (same && !o.out_later) continue;
            uniq_emit(cx, o, prev.view(), same, matches);
            // Reset only after the emit above, which needs the count of the run that just ended.
            if (!same) matches = 0;
        }
        prev.clear();
        prev.append(line);
        if (cx.write_failed) break;
    }
    // The last held line has no successor, so it closes its run here. Empty input holds no line
    // and prints nothing, not even the separators of group mode.
    if (have_prev && !o.group) uniq_emit(cx, o, prev.view(), false, matches);
    if (have_prev && o.group &&
        (o.method == Group_Method::Append || o.method == Group_Method::Both))
        out_bytes(cx, {term, 1});
    int status = 0;
    if (lr.r.read_error) {
        fail(cx, "error reading %s: %s", quote(in_name).data(),
             std::string(err_text(lr.r.read_error)).c_str());
        status = 1;
    }
    // The flush has to happen while the output still points at the file, before the redirection is
    // undone on return.
    if (override_.on) out_flush(cx);
    return status;
}

int uniq_main(Tool_Ctx& cx, std::span<const std::string_view> args) {
    Opt_Result r = opts_parse(cx, args, {uniq_opts});
    if (!r.ok) return 1;
    Uniq_Opts o;
    int status = uniq_options(cx, r, o);
    if (status >= 0) return status;
    return uniq_run(cx, o, r.operands);
}

} // namespace

Tool_Cmd uniq_cmd() {
    return {"uniq", uniq_main, "report or leave out repeated lines", false, uniq_help};
}

} // namespace kt
