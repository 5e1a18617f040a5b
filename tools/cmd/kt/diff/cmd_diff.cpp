// diff: compares two files, or two folder trees, line by line and prints the changes in the
// normal, unified or context format. The command line, reading and splitting inputs, the binary
// check, folder walks and the writers are here; diff_match.cpp finds the changes. Entry point
// diff_main; rows in tools/cmd/test/diff_test.cpp.
#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "base/clock.h"
#include "tools/cmd/kt/diff/diff.h"
#include "tools/cmd/kt/lib/common.h"
#include "tools/cmd/kt/lib/fs.h"
#include "tools/cmd/kt/lib/opt.h"
#include "tools/cmd/kt/lib/out.h"
#include "tools/cmd/kt/lib/text_io.h"
#include "tools/cmd/kt/ls/ls_text.h"
#include "tools/cmd/kt/table.h"

namespace kt {

namespace {

// Compares two inputs in stages that go from cheap to costly. diff_main turns the arguments into
// one Diff_Run, and diff_paths settles what the two operands are, then hands them to diff_files
// or, for two folders, to diff_dirs, which merges sorted listings and comes back to diff_files for
// each pair of files. A file pair is read whole, tested for equal bytes and for NULs, and only
// then split into lines, matched and printed by the writer of the chosen format. The shared
// Diff_State carries the settings and an exit status that goes up from 0 (same) to 1 (different)
// or 2 (trouble), so the helpers return no status of their own. Line positions are zero-based and
// half-open until a writer prints them.
constexpr char diff_help[] =
    "Usage: diff [OPTION]... FILES\n"
    "Compare FILES line by line.\n"
    "\n"
    "  -q, --brief                   report only when files differ\n"
    "  -s, --report-identical-files  report when two files are the same\n"
    "  -c, -C NUM, --context[=NUM]   output NUM (default 3) lines of copied context\n"
    "  -u, -U NUM, --unified[=NUM]   output NUM (default 3) lines of unified context\n"
    "  -r, --recursive               recursively compare any subdirectories found\n"
    "  -N, --new-file                treat absent files as empty\n"
    "  -x, --exclude=PAT             exclude files that match PAT\n"
    "  -i, --ignore-case             ignore case differences in file contents\n"
    "  -E, --ignore-tab-expansion    ignore changes due to tab expansion\n"
    "  -Z, --ignore-trailing-space   ignore white space at line end\n"
    "  -b, --ignore-space-change     ignore changes in the amount of white space\n"
    "  -w, --ignore-all-space        ignore all white space\n"
    "  -B, --ignore-blank-lines      ignore changes where lines are all blank\n"
    "      --strip-trailing-cr       strip trailing carriage return on input\n"
    "  -a, --text                    treat all files as text\n"
    "      --label LABEL             use LABEL instead of file name and timestamp\n"
    "  -t, --expand-tabs             expand tabs to spaces in output\n"
    "  -T, --initial-tab             make tabs line up by prepending a tab\n"
    "      --help               show this help and exit\n"
    "  -v, --version            show the version and exit\n";

// The short and long spellings of the context options have ids of their own because they take
// their number differently: D_c has none, D_C must have one and D_Context may have one. diff_main
// brings them together again.
enum Diff_Opt : int {
    D_Brief = 1,
    D_Identical,
    D_c,
    D_C,
    D_Context,
    D_u,
    D_U,
    D_Unified,
    D_Normal,
    D_Recursive,
    D_New_File,
    D_Exclude,
    D_Case,
    D_Tabs,
    D_Trailing,
    D_Space_Change,
    D_All_Space,
    D_Blank_Lines,
    D_Strip_Cr,
    D_Text,
    D_Label,
    D_Expand,
    D_Initial_Tab,
};

// A first field of 0 means there is no short letter, and an empty name means there is no long one.
// Each id used here needs a case in diff_main, whose switch has no default and would pass over a
// forgotten one in silence.
constexpr Opt_Spec diff_opts[] = {
    {'q', "brief", Opt_Arg::None, D_Brief},
    {'s', "report-identical-files", Opt_Arg::None, D_Identical},
    {'c', "", Opt_Arg::None, D_c},
    {'C', "", Opt_Arg::Required, D_C},
    {0, "context", Opt_Arg::Optional, D_Context},
    {'u', "", Opt_Arg::None, D_u},
    {'U', "", Opt_Arg::Required, D_U},
    {0, "unified", Opt_Arg::Optional, D_Unified},
    {0, "normal", Opt_Arg::None, D_Normal},
    {'r', "recursive", Opt_Arg::None, D_Recursive},
    {'N', "new-file", Opt_Arg::None, D_New_File},
    {'x', "exclude", Opt_Arg::Required, D_Exclude},
    {'i', "ignore-case", Opt_Arg::None, D_Case},
    {'E', "ignore-tab-expansion", Opt_Arg::None, D_Tabs},
    {'Z', "ignore-trailing-space", Opt_Arg::None, D_Trailing},
    {'b', "ignore-space-change", Opt_Arg::None, D_Space_Change},
    {'w', "ignore-all-space", Opt_Arg::None, D_All_Space},
    {'B', "ignore-blank-lines", Opt_Arg::None, D_Blank_Lines},
    {0, "strip-trailing-cr", Opt_Arg::None, D_Strip_Cr},
    {'a', "text", Opt_Arg::None, D_Text},
    {0, "label", Opt_Arg::Required, D_Label},
    {'t', "expand-tabs", Opt_Arg::None, D_Expand},
    {'T', "initial-tab", Opt_Arg::None, D_Initial_Tab},
    {0, "help", Opt_Arg::None, Opt_Help},
    {'v', "version", Opt_Arg::None, Opt_Version},
};

// Bytes looked at for a NUL when deciding that a file is binary.
constexpr size_t Binary_Probe = 32768;
// Upper bound that context_number clamps to. It keeps the sums of a line index and the context in
// hunk_lines far from overflowing 64 bits.
constexpr int64_t Max_Context = 1073741824;
// Follows the newline that put_line has already written, so the marker stands on a line of its
// own.
constexpr char No_Newline[] = "\\ No newline at end of file\n";

void usage_try_diff(Tool_Ctx& cx) {
    std::string p(cx.prog);
    err_write(cx, p + ": Try '" + p + " --help' for more information.\n");
}

// Sets the status outright, since 2 is the highest value in use. The caller then gives up the pair
// at hand, while a folder walk goes on with the next name.
void diff_report(Tool_Ctx& cx, Diff_State& s, std::string_view path, Error e) {
    fail(cx, "%s: %s", std::string(path).c_str(), err_text(e).data());
    s.status = 2;
}

// Taking the maximum keeps an earlier 2: after an unreadable file, a later difference leaves the
// status at 2 and does not lower it to 1.
void differ(Diff_State& s) { s.status = std::max(s.status, 1); }

// Adds a slash only where one is missing, so "a" and "a/" joined with "b" both give "a/b". The
// emptiness check must come first because back() on an empty string is undefined.
std::string diff_join(std::string_view dir, std::string_view name) {
    if (dir.empty()) std::abort(); // callers never join onto an empty folder
    std::string p(dir);
    if (p.back() != '/') p.push_back('/');
    p.append(name);
    return p;
}

// Trailing slashes go first, so "a/b//" gives "b" and not an empty name. The size test keeps the
// last character, which leaves "/" as it is; its base name then comes out empty.
std::string diff_base_name(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    // Without a slash the whole path is the name.
    size_t slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// ---- Reading -----------------------------------------------------------------------------------

bool diff_read(Tool_Ctx& cx, Diff_State& s, Diff_File& f, const std::string& path, bool absent) {
    // The name is set before the early return because an absent file still appears in headers and
    // messages.
    f.name = path;
    f.absent = absent;
    // An absent file counts as read, with empty data, which is how it later compares as a file of
    // no lines.
    if (absent) return true;
    if (path == "-") {
        // Tells diff_stamp to use the clock, as there is no file called "-" to ask for a time.
        f.is_stdin = true;
        std::vector<char> buf(65536);
        for (;;) {
            Io_Result r = in_read(cx, &cx.in, buf.data(), buf.size());
            // The error is tested before the count, so a failed read is never mistaken for the end
            // of the input.
            if (r.err) {
                diff_report(cx, s, "-", r.err);
                return false;
            }
            if (r.count <= 0) break;
            f.data.append(buf.data(), size_t(r.count));
        }
        return true;
    }
    auto text = read_file_all(cx, path);
    if (!text) {
        diff_report(cx, s, path, text.error());
        return false;
    }
    f.data = std::move(*text);
    return true;
}

// Cuts the data at newlines, which are not kept in the lines. "a\nb" gives "a" and "b" with
// no_final_newline set, "a\nb\n" gives the same two lines without the flag, and empty data gives
// no lines and no flag.
void diff_split(const Diff_State& s, Diff_File& f) {
    std::string_view d = f.data;
    // One line per newline, plus one for a last line that lacks it, so the vector does not grow
    // during the loop.
    f.lines.reserve(size_t(std::count(d.begin(), d.end(), '\n')) + 1);
    size_t at = 0;
    while (at < d.size()) {
        size_t nl = d.find('\n', at);
        size_t end = nl == std::string_view::npos ? d.size() : nl;
        std::string_view line = d.substr(at, end - at);
        // Takes off a single carriage return, so "x\r\r" keeps one. The shortened line is also
        // what gets printed, not just what gets compared.
        if (s.strip_trailing_cr && !line.empty() && line.back() == '\r') line.remove_suffix(1);
        f.lines.push_back(line);
        if (nl == std::string_view::npos) {
            f.no_final_newline = true;
            break;
        }
        at = nl + 1;
    }
}

// ---- Output ------------------------------------------------------------------------------------

void put_line(Tool_Ctx& cx, const Diff_State& s, std::string_view prefix, std::string_view line) {
    // The blanks at the end of the prefix give way to the tab: "< " is written as "<" and a tab,
    // and the lone space of a unified context line as just the tab.
    if (s.initial_tab) {
        while (!prefix.empty() && prefix.back() == ' ') prefix.remove_suffix(1);
        out_bytes(cx, prefix);
        out_byte(cx, '\t');
    } else {
        out_bytes(cx, prefix);
    }
    if (s.expand_tabs && line.find('\t') != std::string_view::npos) {
        // Columns count the bytes of the line alone, from 0, without the prefix, so the text lines
        // up as it does in the file.
        int64_t column = 0;
        for (char c : line) {
            if (c == '\t') {
                // The next multiple of 8 beyond the column. In "ab\tc" the tab is met at column 2,
                // so next is 8 and six spaces are written; at column 8 it would be 16, so a tab
                // gives at least one space.
                int64_t next = (column / 8 + 1) * 8;
                for (; column < next; column++) out_byte(cx, ' ');
            } else {
                out_byte(cx, c);
                column++;
            }
        }
    } else {
        out_bytes(cx, line);
    }
    out_byte(cx, '\n');
}

// A line of file f with its prefix, and the marker after a last line without a newline.
void put_file_line(Tool_Ctx& cx, const Diff_State& s, std::string_view prefix, const Diff_File& f,
                   int64_t i) {
    put_line(cx, s, prefix, f.lines[size_t(i)]);
    // The flag speaks for the whole file, so the index must also be that of the last line. Both
    // files can show the marker in one change.
    if (f.no_final_newline && size_t(i) + 1 == f.lines.size()) out_bytes(cx, No_Newline);
}

void put_num(Tool_Ctx& cx, int64_t v) { out_bytes(cx, int_str(v)); }

// Takes one-based, inclusive numbers and shortens a range of one line: 3 and 5 print "3,5", 3 and
// 3 print "3".
void range_text(Tool_Ctx& cx, int64_t a, int64_t b) {
    put_num(cx, a);
    if (a != b) {
        out_byte(cx, ',');
        put_num(cx, b);
    }
}

// Prints each change as a command line followed by its lines. An empty side prints the number of
// the line before it, which in zero-based terms is its start unchanged. Removing a_start 2 to
// a_end 4 with b_start and b_end at 2 prints "3,4d2"; adding b_start 2 to b_end 3 after two old
// lines prints "2a3".
void diff_normal(Tool_Ctx& cx, const Diff_State& s, const Diff_File& f1, const Diff_File& f2,
                 const std::vector<Diff_Change>& changes) {
    for (const Diff_Change& c : changes) {
        // This format shows no context, so a change marked ignorable can simply be left out. The
        // other two formats choose what to show through diff_hunks.
        if (c.ignorable) continue;
        bool del = c.a_start < c.a_end, ins = c.b_start < c.b_end;
        if (del) range_text(cx, c.a_start + 1, c.a_end);
        else range_text(cx, c.a_start, c.a_start);
        out_byte(cx, !del ? 'a' : !ins ? 'd' : 'c');
        if (ins) range_text(cx, c.b_start + 1, c.b_end);
        else range_text(cx, c.b_start, c.b_start);
        out_byte(cx, '\n');
        for (int64_t i = c.a_start; i < c.a_end; i++) put_file_line(cx, s, "< ", f1, i);
        // The divider is needed only when old and new lines both follow.
        if (del && ins) out_bytes(cx, "---\n");
        for (int64_t i = c.b_start; i < c.b_end; i++) put_file_line(cx, s, "> ", f2, i);
    }
}

std::string diff_stamp(Tool_Ctx& cx, const Diff_File& f, bool use_label, bool context_style,
                       const Time_Zone& tz) {
    // With a label, diff_files has already put it in f.name, so it is returned without a tab or a
    // time. Looking up the time of that name would ask for a file that need not exist.
    if (use_label) return f.name;
    // Looked up only here: most files of a large folder pair are equal and need no header.
    int64_t ns_total = 0;
    if (!f.absent && !f.is_stdin)
        if (auto st = fs_stat(cx, f.name, true)) ns_total = st->mtime;
    // An absent file, or one whose status cannot be read, keeps 0 and so shows the start of the
    // epoch.
    if (f.is_stdin) ns_total = base::wall_ns();
    int64_t sec = ns_total / Nanos_Per_Sec, ns = ns_total % Nanos_Per_Sec;
    // C++ division rounds toward zero, so a time before 1970 leaves a negative remainder. For -1.5
    // seconds the division gives -1 and -500000000; this step makes it -2 and 500000000, the same
    // moment with a fraction that can be printed.
    if (ns < 0) {
        sec--;
        ns += Nanos_Per_Sec;
    }
    Time_Fields t = time_fields(sec, ns, tz);
    std::string out = f.name + "\t";
    ls_strftime(out, context_style ? "%a %b %e %T %Y" : "%Y-%m-%d %H:%M:%S.%N %z", t);
    return out;
}

// The range of a unified hunk header, from a zero-based start and a count. Start 4 prints "5,3"
// for three lines and "5" for one; for none it prints "4,0", naming the line before the gap.
void put_range(Tool_Ctx& cx, int64_t start, int64_t count) {
    if (count == 0) {
        put_num(cx, start);
        out_bytes(cx, ",0");
    } else if (count == 1) {
        put_num(cx, start + 1);
    } else {
        put_num(cx, start + 1);
        out_byte(cx, ',');
        put_num(cx, count);
    }
}

// The context format prints first and last line, not a count. From 4 to 7 gives "5,7" and from 4
// to 5 gives "5"; an empty range from 4 to 4 gives "4", the line before it, and an empty file
// gives "0".
void ctx_range(Tool_Ctx& cx, int64_t a, int64_t b) {
    if (b - a <= 1) {
        put_num(cx, b);
    } else {
        put_num(cx, a + 1);
        out_byte(cx, ',');
        put_num(cx, b);
    }
}

// The lines of each file a hunk shows: from its first change to its last, with the context
// lines around them.
struct Hunk_Lines {
    // Zero-based and half-open, so end minus start is the count that put_range takes.
    int64_t start1, end1, start2, end2;
};
// Both indexes of the group are inclusive. The result is clamped to the files: with a context of
// 3, a change from 1 to 2 in a file of 10 lines gives start 0 (not -2) and end 5.
Hunk_Lines hunk_lines(const Diff_State& s, const Diff_File& f1, const Diff_File& f2,
                      const std::vector<Diff_Change>& changes, const Diff_Group& g) {
    const Diff_Change& f = changes[g.first];
    const Diff_Change& l = changes[g.last];
    return {std::max<int64_t>(f.a_start - s.context, 0),
            std::min(l.a_end + s.context, int64_t(f1.lines.size())),
            std::max<int64_t>(f.b_start - s.context, 0),
            std::min(l.b_end + s.context, int64_t(f2.lines.size()))};
}

void diff_unified(Tool_Ctx& cx, const Diff_State& s, const Diff_File& f1, const Diff_File& f2,
                  const std::vector<Diff_Change>& changes, const Time_Zone& tz) {
    // A single label replaces only the old file's header; the new file keeps its name and time
    // until a second label is given.
    out_bytes(cx, "--- " + diff_stamp(cx, f1, !s.labels.empty(), false, tz) + "\n");
    out_bytes(cx, "+++ " + diff_stamp(cx, f2, s.labels.size() > 1, false, tz) + "\n");
    for (const Diff_Group& g : diff_hunks(s, changes)) {
        auto [start1, end1, start2, end2] = hunk_lines(s, f1, f2, changes, g);
        out_bytes(cx, "@@ -");
        put_range(cx, start1, end1 - start1);
        out_bytes(cx, " +");
        put_range(cx, start2, end2 - start2);
        out_bytes(cx, " @@\n");
        // One cursor for each file. They move together over unchanged lines and apart over changed
        // ones, which brings c2 to b_start whenever c1 reaches a_start.
        int64_t c1 = start1, c2 = start2;
        for (size_t k = g.first; k <= g.last; k++) {
            const Diff_Change& c = changes[k];
            // Unchanged lines are printed from the old file. Under the options that ignore
            // differences, the new file's bytes for the same line may not be equal to these.
            for (; c1 < c.a_start; c1++, c2++) put_file_line(cx, s, " ", f1, c1);
            // Every change of the group is written, ignorable or not, since a hunk must account
            // for all the lines that its header counts.
            for (; c1 < c.a_end; c1++) put_file_line(cx, s, "-", f1, c1);
            for (; c2 < c.b_end; c2++) put_file_line(cx, s, "+", f2, c2);
        }
        // After the last change only old lines are printed, so c2 no longer has to keep up.
        for (; c1 < end1; c1++) put_file_line(cx, s, " ", f1, c1);
    }
}

// One file's lines of a context hunk, from `start` to `end`: its own changed lines marked "- "
// (the old file) or "+ " (the new), or "! " where the other file changes there too.
void ctx_side(Tool_Ctx& cx, const Diff_State& s, const Diff_File& f,
              const std::vector<Diff_Change>& changes, const Diff_Group& g, int64_t start,
              int64_t end, bool old_file) {
    int64_t i = start;
    for (size_t k = g.first; k <= g.last; k++) {
        const Diff_Change& c = changes[k];
        int64_t from = old_file ? c.a_start : c.b_start, to = old_file ? c.a_end : c.b_end;
        // True when the other file has lines in the same change, which makes it a replacement. A
        // pure insertion has from equal to to on the old side, so it prints nothing there and the
        // context runs on.
        bool both = old_file ? c.b_start < c.b_end : c.a_start < c.a_end;
        for (; i < from; i++) put_file_line(cx, s, "  ", f, i);
        for (; i < to; i++) put_file_line(cx, s, both ? "! " : old_file ? "- " : "+ ", f, i);
    }
    for (; i < end; i++) put_file_line(cx, s, "  ", f, i);
}

void diff_context(Tool_Ctx& cx, const Diff_State& s, const Diff_File& f1, const Diff_File& f2,
                  const std::vector<Diff_Change>& changes, const Time_Zone& tz) {
    out_bytes(cx, "*** " + diff_stamp(cx, f1, !s.labels.empty(), true, tz) + "\n");
    out_bytes(cx, "--- " + diff_stamp(cx, f2, s.labels.size() > 1, true, tz) + "\n");
    for (const Diff_Group& g : diff_hunks(s, changes)) {
        auto [start1, end1, start2, end2] = hunk_lines(s, f1, f2, changes, g);
        // Noted for the whole hunk before anything is printed, because each side's lines depend on
        // it. A side without changed lines gets only its range: its lines would all be context,
        // which the other side shows already.
        bool any_del = false, any_ins = false;
        for (size_t k = g.first; k <= g.last; k++) {
            any_del = any_del || changes[k].a_start < changes[k].a_end;
            any_ins = any_ins || changes[k].b_start < changes[k].b_end;
        }
        out_bytes(cx, "***************\n*** ");
        ctx_range(cx, start1, end1);
        out_bytes(cx, " ****\n");
        if (any_del) ctx_side(cx, s, f1, changes, g, start1, end1, true);
        out_bytes(cx, "--- ");
        ctx_range(cx, start2, end2);
        out_bytes(cx, " ----\n");
        if (any_ins) ctx_side(cx, s, f2, changes, g, start2, end2, false);
    }
}

// ---- Files and folders -------------------------------------------------------------------------

struct Diff_Run {
    // One state for the whole run, so the status gathers over every pair of a folder walk.
    Diff_State s;
    // Loaded by diff_main once the command line has proved good, and before the first header needs
    // it.
    Time_Zone tz;
    // The folders being compared, from the top down, to notice a link back to one of them.
    std::vector<std::pair<uint64_t, uint64_t>> open_dirs;
};

void identical(Tool_Ctx& cx, const Diff_File& a, const Diff_File& b) {
    out_bytes(cx, "Files " + a.name + " and " + b.name + " are identical\n");
}
void differ_message(Tool_Ctx& cx, const Diff_File& a, const Diff_File& b) {
    out_bytes(cx, "Files " + a.name + " and " + b.name + " differ\n");
}

// Tells whether files with different bytes could still compare as equal. An option that makes
// lines match more loosely must be listed here, or --brief would report a difference without
// looking at the lines. Stripping carriage returns belongs here because it happens only in
// diff_split.
bool ignores_something(const Diff_State& s) {
    return s.ignore_case || s.ignore_tab_expansion || s.ignore_trailing_space ||
           s.ignore_space_change || s.ignore_all_space || s.ignore_blank_lines ||
           s.strip_trailing_cr;
}

void diff_files(Tool_Ctx& cx, Diff_Run& run, const std::string& p1, const std::string& p2,
                bool absent1, bool absent2, bool top) {
    Diff_State& s = run.s;
    Diff_File f1, f2;
    // The first failure ends the pair with the status already set by diff_read, and the second
    // file is then not read.
    if (!diff_read(cx, s, f1, p1, absent1) || !diff_read(cx, s, f2, p2, absent2)) return;
    // Labels go in after reading because diff_read sets the name to the path.
    if (!s.labels.empty()) f1.name = s.labels[0];
    if (s.labels.size() > 1) f2.name = s.labels[1];
    // Equal bytes are equal under every option, so this saves splitting and matching for what is
    // the common case in large trees.
    if (!absent1 && !absent2 && f1.data == f2.data) {
        if (s.report_identical) identical(cx, f1, f2);
        return;
    }
    // Pairs found in a folder walk need a line saying which files follow; the two operands
    // themselves do not. opts_text has a space before each word, giving for example "diff -r a/x
    // b/x".
    auto header = [&] {
        if (!top) out_bytes(cx, "diff" + s.opts_text + " " + p1 + " " + p2 + "\n");
    };
    if (!s.text) {
        auto has_nul = [](const std::string& d) {
            // Only the start of the data is searched, which bounds the cost for large files. A NUL
            // further on leaves the file treated as text.
            return std::string_view(d).substr(0, Binary_Probe).find('\0') != std::string::npos;
        };
        if (has_nul(f1.data) || has_nul(f2.data)) {
            if (s.brief) {
                differ_message(cx, f1, f2);
            } else {
                header();
                out_bytes(cx, "Binary files " + f1.name + " and " + f2.name + " differ\n");
            }
            differ(s);
            return;
        }
    }
    // The bytes are not known to be equal at this point, so without an ignoring option the answer
    // is settled and no lines are needed.
    if (s.brief && !ignores_something(s)) {
        differ_message(cx, f1, f2);
        differ(s);
        return;
    }
    diff_split(s, f1);
    diff_split(s, f2);
    for (const Diff_File* f : {&f1, &f2})
        if (f->lines.size() > Diff_Max_Lines) fail(cx, "%s: too many lines", f->name.c_str());
    std::vector<Diff_Change> changes = diff_compute(s, f1, f2);
    if (!diff_any_change(changes)) {
        if (s.report_identical) identical(cx, f1, f2);
        return;
    }
    // Raised only after diff_any_change has spoken, so a pair it finds equal under the options
    // leaves the status alone and counts as identical for -s.
    differ(s);
    if (s.brief) {
        differ_message(cx, f1, f2);
        return;
    }
    header();
    switch (s.format) {
    case Diff_Format::Normal: diff_normal(cx, s, f1, f2, changes); break;
    case Diff_Format::Unified: diff_unified(cx, s, f1, f2, changes, run.tz); break;
    case Diff_Format::Context: diff_context(cx, s, f1, f2, changes, run.tz); break;
    }
}

// Both vectors have the same length and order: diff_dirs uses one index for the name and for the
// kind.
struct Listing {
    std::vector<std::string> names;
    std::vector<Dir_Entry> entries;
};

bool diff_list(Tool_Ctx& cx, Diff_Run& run, const std::string& dir, Listing& out) {
    auto r = ls_read_dir(cx, dir);
    if (!r) {
        diff_report(cx, run.s, dir, r.error());
        return false;
    }
    for (Dir_Entry& e : *r) {
        // These two entries would lead the walk back into the folder itself or to its parent.
        if (e.name == "." || e.name == "..") continue;
        bool excluded = false;
        for (const std::string& pat : run.s.excludes)
            if (glob_match(pat, e.name, false)) excluded = true;
        // Excluded names are dropped before the two listings are merged, so they are not even
        // reported as being on one side only. The operands do not pass through here and are not
        // matched against the patterns.
        if (excluded) continue;
        // The kind of what a link leads to, when it leads anywhere; other kinds come with the
        // listing, which saves a status call per file on large trees.
        if (e.kind == File_Kind::Symlink || e.kind == File_Kind::Unknown)
            if (auto st = fs_stat(cx, diff_join(dir, e.name), true)) e.kind = st->kind;
        // A link that leads nowhere keeps the kind Symlink, since the failed status call changes
        // nothing.
        out.entries.push_back(std::move(e));
    }
    // The merge in diff_dirs relies on this order and must compare names in the same way, by
    // bytes. Sorting comes before the names are copied so that both vectors agree.
    std::sort(out.entries.begin(), out.entries.end(),
              [](const Dir_Entry& a, const Dir_Entry& b) { return a.name < b.name; });
    for (const Dir_Entry& e : out.entries) out.names.push_back(e.name);
    return true;
}

bool special_kind(File_Kind k) {
    return k == File_Kind::Fifo || k == File_Kind::Socket || k == File_Kind::Char_Device ||
           k == File_Kind::Block_Device;
}

std::string_view kind_word(File_Kind k) {
    switch (k) {
    case File_Kind::Regular: return "regular file";
    case File_Kind::Directory: return "directory";
    case File_Kind::Symlink: return "symbolic link";
    case File_Kind::Fifo: return "fifo";
    case File_Kind::Socket: return "socket";
    case File_Kind::Char_Device: return "character special file";
    case File_Kind::Block_Device: return "block special file";
    default: return "weird file";
    }
}

void diff_dirs(Tool_Ctx& cx, Diff_Run& run, const std::string& d1, const std::string& d2);

// Walks a folder that exists on one side only, as happens with -r and -N together, and compares
// each file in it with an absent one. The paths of the missing side are built all the same, so
// that headers can name them.
void diff_one_side(Tool_Ctx& cx, Diff_Run& run, const std::string& p1, const std::string& p2,
                   bool in1) {
    Listing l;
    // Only the side that exists can be listed; in1 says which one that is.
    if (!diff_list(cx, run, in1 ? p1 : p2, l)) return;
    for (const std::string& name : l.names) {
        std::string q1 = diff_join(p1, name), q2 = diff_join(p2, name);
        auto st = fs_stat(cx, in1 ? q1 : q2, true);
        if (st && st->kind == File_Kind::Directory) diff_one_side(cx, run, q1, q2, in1);
        else diff_files(cx, run, q1, q2, !in1, in1, false);
    }
}

// Enters a folder pair unless one of them is already being compared further up (a link back to
// an ancestor); false after reporting the loop.
bool enter_dirs(Tool_Ctx& cx, Diff_Run& run, const std::string& d1, const std::string& d2) {
    // Both folders are checked before either is recorded. A refused pair therefore leaves
    // open_dirs as it was, and the two sides are not compared with each other.
    const std::string* paths[2] = {&d1, &d2};
    for (const std::string* p : paths) {
        auto st = fs_stat(cx, *p, true);
        if (!st) continue;
        for (const auto& [dev, ino] : run.open_dirs)
            if (dev == st->dev && ino == st->ino) {
                fail(cx, "%s: recursive directory loop", p->c_str());
                run.s.status = 2;
                return false;
            }
    }
    // Exactly two entries are added, with zeros standing in for a folder whose status cannot be
    // read, because diff_dirs takes two off without asking.
    for (const std::string* p : paths)
        if (auto st = fs_stat(cx, *p, true)) run.open_dirs.push_back({st->dev, st->ino});
        else run.open_dirs.push_back({0, 0});
    return true;
}

// Walks two sorted listings in step. With "a", "c" on the left and "b", "c" on the right, "a" is
// found only on the left, "b" only on the right, and "c" on both.
void diff_dirs(Tool_Ctx& cx, Diff_Run& run, const std::string& d1, const std::string& d2) {
    Diff_State& s = run.s;
    Listing l1, l2;
    // The returns above the loop come before enter_dirs has recorded anything, or after it has
    // refused, so they have nothing to take off open_dirs.
    if (!diff_list(cx, run, d1, l1) || !diff_list(cx, run, d2, l2)) return;
    if (l1.names.empty() && l2.names.empty()) return;
    if (!enter_dirs(cx, run, d1, d2)) return;
    size_t i = 0, j = 0;
    while (i < l1.names.size() || j < l2.names.size()) {
        // The size tests come before the names are compared, so an index that has reached its end
        // is not used. When one listing runs out, all that is left belongs to the other.
        bool only1 = j == l2.names.size() || (i < l1.names.size() && l1.names[i] < l2.names[j]);
        bool only2 = !only1 && (i == l1.names.size() || l2.names[j] < l1.names[i]);
        const std::string& name = only1 ? l1.names[i] : l2.names[j];
        // Without -N a name on one side is only reported and never opened.
        if ((only1 || only2) && !s.new_file) {
            out_bytes(cx, "Only in " + (only1 ? d1 : d2) + ": " + name + "\n");
            differ(s);
            (only1 ? i : j)++;
            continue;
        }
        std::string p1 = diff_join(d1, name), p2 = diff_join(d2, name);
        // Read before the indexes move on. The missing side must not be looked up, since its index
        // may already stand at the end of its listing.
        File_Kind k1 = only2 ? File_Kind::Unknown : l1.entries[i].kind;
        File_Kind k2 = only1 ? File_Kind::Unknown : l2.entries[j].kind;
        if (!only1 && !only2) {
            i++;
            j++;
            bool dir1 = k1 == File_Kind::Directory, dir2 = k2 == File_Kind::Directory;
            if (dir1 && dir2) {
                // The recursion reports through the shared status. Without -r a folder found on
                // both sides is only named, and the status stays as it is.
                if (s.recursive) diff_dirs(cx, run, p1, p2);
                else out_bytes(cx, "Common subdirectories: " + p1 + " and " + p2 + "\n");
            } else if (dir1 != dir2 || special_kind(k1) || special_kind(k2)) {
                // A pipe or a device is never read in a folder walk: one with no writer would
                // hold the walk for ever.
                out_bytes(cx, "File " + p1 + " is a " + std::string(kind_word(k1)) +
                                  " while file " + p2 + " is a " + std::string(kind_word(k2)) +
                                  "\n");
                differ(s);
            } else {
                diff_files(cx, run, p1, p2, false, false, false);
            }
            continue;
        }
        (only1 ? i : j)++;
        // Reached only with -N, for a name that one side lacks.
        File_Kind present = only1 ? k1 : k2;
        if (present == File_Kind::Directory) {
            // -N alone does not go into folders, so one without a counterpart is still reported as
            // being on one side.
            if (!s.recursive) {
                out_bytes(cx, "Only in " + (only1 ? d1 : d2) + ": " + name + "\n");
                differ(s);
            } else {
                diff_one_side(cx, run, p1, p2, only1);
            }
        } else {
            // The flags swap places here: a name found only on the right means that the left file
            // is the absent one.
            diff_files(cx, run, p1, p2, only2, only1, false);
        }
    }
    // Takes off the pair that enter_dirs added. Nothing in the loop returns early, so this is
    // always reached and a folder stays listed only while it is being walked; otherwise meeting it
    // again in another branch would pass for a loop.
    run.open_dirs.resize(run.open_dirs.size() - 2);
}

// The paths are taken by value because a folder operand may be rewritten below to name a file
// inside it.
void diff_paths(Tool_Ctx& cx, Diff_Run& run, std::string p1, std::string p2) {
    Diff_State& s = run.s;
    bool std1 = p1 == "-", std2 = p2 == "-";
    Stat_Info st1, st2;
    bool absent1 = false, absent2 = false;
    // Fills the result only on success, so after an error the kind and identity must not be relied
    // on; the absent flags guard the uses below.
    auto take = [&](const std::string& p, Stat_Info& st) -> Error {
        auto r = fs_stat(cx, p, true);
        if (!r) return r.error();
        st = *r;
        return no_error;
    };
    Error e1 = std1 ? no_error : take(p1, st1);
    Error e2 = std2 ? no_error : take(p2, st2);
    // Standard input is not looked up, so it is given the kind of a plain file.
    if (std1) st1.kind = File_Kind::Regular;
    if (std2) st2.kind = File_Kind::Regular;
    if (e1) {
        // -N excuses one missing operand, not two: when both are missing, the first is reported.
        if (s.new_file && !e2) absent1 = true;
        else return diff_report(cx, s, p1, e1);
    } else if (e2) {
        if (s.new_file) absent2 = true;
        else return diff_report(cx, s, p2, e2);
    }
    bool dir1 = !absent1 && !std1 && st1.kind == File_Kind::Directory;
    bool dir2 = !absent2 && !std2 && st2.kind == File_Kind::Directory;
    // A folder against a file means the file of the same name in that folder: "dir" and "x/f"
    // become "dir/f" and "x/f". This needs a name, which standard input and an absent operand
    // cannot give.
    if (dir1 && !std2 && !absent2 && !dir2) {
        p1 = diff_join(p1, diff_base_name(p2));
        if (Error e = take(p1, st1)) {
            if (s.new_file) absent1 = true;
            else return diff_report(cx, s, p1, e);
        }
        // Looked at again because the joined path may itself be a folder, or be absent under -N.
        dir1 = !absent1 && st1.kind == File_Kind::Directory;
    } else if (!dir1 && !std1 && !absent1 && dir2) {
        p2 = diff_join(p2, diff_base_name(p1));
        if (Error e = take(p2, st2)) {
            if (s.new_file) absent2 = true;
            else return diff_report(cx, s, p2, e);
        }
        dir2 = !absent2 && st2.kind == File_Kind::Directory;
    }
    // Both standard input, or one file under two names: the same bytes on both sides.
    if ((std1 && std2) || (!std1 && !std2 && !absent1 && !absent2 && st1.dev == st2.dev &&
                           st1.ino != 0 && st1.ino == st2.ino)) {
        // Nothing is read in this case and the status stays 0. One folder given under two names
        // ends here too, without a message.
        if (s.report_identical && !dir1)
            out_bytes(cx, "Files " + p1 + " and " + p2 + " are identical\n");
        return;
    }
    if (dir1 && dir2) return diff_dirs(cx, run, p1, p2);
    if ((absent1 && dir2) || (absent2 && dir1)) return differ(s);
    diff_files(cx, run, p1, p2, absent1, absent2, true);
}

// Accepts digits only, so an empty word, "+3" and "-1" are all refused, and then *out is left
// untouched.
bool context_number(std::string_view v, int64_t* out) {
    if (v.empty()) return false;
    int64_t n = 0;
    for (char c : v) {
        if (c < '0' || c > '9') return false;
        // Clamped at every digit, so a long number cannot overflow: "99999999999" ends as
        // 1073741824.
        n = std::min(n * 10 + (c - '0'), Max_Context);
    }
    *out = n;
    return true;
}

int diff_main(Tool_Ctx& cx, std::span<const std::string_view> args) {
    Opt_Set set{diff_opts, 0, false};
    Opt_Result parsed = opts_parse(cx, args, set);
    if (!parsed.ok) return 2;
    Diff_Run run;
    Diff_State& s = run.s;
    // Options apply in the order given, so the last one that sets a format decides. Help and
    // version return at once, before the operands are checked.
    for (const Opt_Found& f : parsed.found) {
        switch (f.id) {
        case Opt_Help: print_help(cx, diff_help); return 0;
        case Opt_Version: print_version(cx); return 0;
        case D_Brief: s.brief = true; break;
        case D_Identical: s.report_identical = true; break;
        case D_c:
        case D_u:
            s.format = f.id == D_c ? Diff_Format::Context : Diff_Format::Unified;
            // The count is set anew along with the format, so "-U 5 -c" ends in the context format
            // with 3 lines.
            s.context = 3;
            break;
        case D_C:
        case D_U:
        case D_Context:
        case D_Unified: {
            s.format =
                f.id == D_C || f.id == D_Context ? Diff_Format::Context : Diff_Format::Unified;
            // The default must be in place first, because --context and --unified without a value
            // skip the parsing below.
            s.context = 3;
            if ((f.id == D_C || f.id == D_U || f.has_value) &&
                !context_number(f.value, &s.context)) {
                fail(cx, "invalid context length %s", quote(f.value).data());
                usage_try_diff(cx);
                return 2;
            }
            break;
        }
        case D_Normal: s.format = Diff_Format::Normal; break;
        case D_Recursive: s.recursive = true; break;
        case D_New_File: s.new_file = true; break;
        case D_Exclude: s.excludes.emplace_back(f.value); break;
        case D_Case: s.ignore_case = true; break;
        case D_Tabs: s.ignore_tab_expansion = true; break;
        case D_Trailing: s.ignore_trailing_space = true; break;
        case D_Space_Change: s.ignore_space_change = true; break;
        case D_All_Space: s.ignore_all_space = true; break;
        case D_Blank_Lines: s.ignore_blank_lines = true; break;
        case D_Strip_Cr: s.strip_trailing_cr = true; break;
        case D_Text: s.text = true; break;
        // All labels are kept, but only the first two are ever used.
        case D_Label: s.labels.emplace_back(f.value); break;
        case D_Expand: s.expand_tabs = true; break;
        case D_Initial_Tab: s.initial_tab = true; break;
        }
    }
    // The options as written, for the header lines of folder comparisons: every argument
    // before "--" that did not become an operand.
    std::vector<bool> operand(args.size(), false);
    {
        // Operands are recognised by the address of their text, not by its content, which relies
        // on the parser handing back views of args in their order. In "-x foo foo bar" the first
        // "foo" is the value of -x; comparing the text would take it for the operand.
        size_t k = 0;
        for (size_t i = 0; i < args.size() && k < parsed.operands.size(); i++)
            if (args[i].data() == parsed.operands[k].data()) {
                operand[i] = true;
                k++;
            }
    }
    // Builds the words that come before "--" into one string, each with a space before it and
    // without quoting. The values of options, such as the pattern after -x, are included.
    for (size_t i = 0; i < args.size() && args[i] != "--"; i++)
        if (!operand[i]) s.opts_text += " " + std::string(args[i]);
    const auto& ops = parsed.operands;
    // Checked after all the options, so a bad context length is reported before a missing operand.
    if (ops.size() < 2) {
        if (ops.empty()) fail(cx, "%s", "missing operand after 'diff'");
        else fail(cx, "missing operand after %s", quote(ops[0]).data());
        usage_try_diff(cx);
        return 2;
    }
    if (ops.size() > 2) {
        fail(cx, "extra operand %s", quote(ops[2]).data());
        usage_try_diff(cx);
        return 2;
    }
    run.tz.load(cx);
    diff_paths(cx, run, std::string(ops[0]), std::string(ops[1]));
    // The highest status that any part of the run has set.
    return s.status;
}

} // namespace

// The one function here visible outside this file, as the rest is in the unnamed namespace. The
// command table reaches diff_main through the pointer it returns.
Tool_Cmd diff_cmd() {
    return {"diff", diff_main, "show how two files differ", false, diff_help, 2};
}

} // namespace kt
