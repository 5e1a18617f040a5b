// comm: compares two sorted inputs line by line (bytes, no collation) and writes the lines only in
// the first, only in the second and in both as three columns, checking the inputs' order on the
// way. Only a few lines of each input are held. Covered by tools/cmd/test/sort_test.cpp.
#include <cstring>
#include <memory>
#include <string>

#include "tools/cmd/kt/lib/common.h"
#include "tools/cmd/kt/lib/filters.h"
#include "tools/cmd/kt/lib/fs.h"
#include "tools/cmd/kt/lib/line_reader.h"
#include "tools/cmd/kt/lib/opt.h"
#include "tools/cmd/kt/lib/out.h"
#include "tools/cmd/kt/lib/text_io.h"
#include "tools/cmd/kt/sort/sort.h"
#include "tools/cmd/kt/table.h"

namespace kt {

namespace {

// Merges two inputs by holding one current line from each in a Comm_State and writing the smaller,
// or the pair when they are equal. comm_main loads a first line from both inputs through
// comm_advance, then loops: bytes_order picks the column, put writes the line, and comm_advance
// replaces what was used. A line must be written before its input advances, because advancing
// overwrites it. comm_advance also checks order, and the unpaired flag set by the loop decides
// when that check starts in the default mode.
enum Comm_Opt {
    Opt_1 = 1,
    Opt_2,
    Opt_3,
    Opt_Check_Order,
    Opt_No_Check_Order,
    Opt_Output_Delim,
    Opt_Total,
    Opt_Zero,
};

// Opt_Help and Opt_Version are not in Comm_Opt but share one switch with its ids in comm_main, so
// their values must differ from those.
constexpr Opt_Spec comm_opts[] = {
    {'1', {}, Opt_Arg::None, Opt_1},
    {'2', {}, Opt_Arg::None, Opt_2},
    {'3', {}, Opt_Arg::None, Opt_3},
    {0, "check-order", Opt_Arg::None, Opt_Check_Order},
    {0, "nocheck-order", Opt_Arg::None, Opt_No_Check_Order},
    {0, "output-delimiter", Opt_Arg::Required, Opt_Output_Delim},
    {0, "total", Opt_Arg::None, Opt_Total},
    {'z', "zero-terminated", Opt_Arg::None, Opt_Zero},
    {0, "help", Opt_Arg::None, Opt_Help},
    {0, "version", Opt_Arg::None, Opt_Version},
};

constexpr char comm_help[] =
    "Usage: comm [OPTION]... FILE1 FILE2\n"
    "Compare sorted files FILE1 and FILE2 line by line.\n"
    "\n"
    "When FILE1 or FILE2 (not both) is -, read standard input.\n"
    "\n"
    "With no options, produce three-column output.  Column one contains\n"
    "lines unique to FILE1, column two contains lines unique to FILE2,\n"
    "and column three contains lines common to both files.\n"
    "\n"
    "  -1                      suppress column 1 (lines unique to FILE1)\n"
    "  -2                      suppress column 2 (lines unique to FILE2)\n"
    "  -3                      suppress column 3 (lines that appear in both files)\n"
    "\n"
    "      --check-order       check that the input is correctly sorted, even\n"
    "                            if all input lines are pairable\n"
    "      --nocheck-order     do not check that the input is correctly sorted\n"
    "      --output-delimiter=STR  separate columns with STR\n"
    "      --total             output a summary\n"
    "  -z, --zero-terminated   line delimiter is NUL, not newline\n"
    "      --help        show this help and exit\n"
    "      --version     show the version and exit\n"
    "\n"
    "Comparisons follow the rules of 'LC_COLLATE'.\n"
    "\n"
    "Examples:\n"
    "  comm -12 file1 file2  Print only lines present in both file1 and file2.\n"
    "  comm -3 file1 file2  Print lines in file1 not in file2, and vice versa.\n";

int bytes_order(std::string_view a, std::string_view b) {
    // The common prefix decides first, then the length: "ab" against "abc" compares two equal
    // bytes and gives -1. With n at 0 memcmp is skipped, since an empty view may hold a null
    // pointer.
    size_t n = a.size() < b.size() ? a.size() : b.size();
    int d = n ? std::memcmp(a.data(), b.data(), n) : 0;
    if (d) return d < 0 ? -1 : 1;
    return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

struct Comm_Input {
    // Borrowed from comm_main, which keeps the reader alive; with two "-" operands both inputs
    // point at the same one.
    Line_Reader* r = nullptr;
    std::string_view line;
    bool has_line = false;
    Byte_Buf saved, spare; // the line being left, and the one before it
    // An empty line is a real line, so these flags, not empty buffers, tell whether a line was
    // kept.
    bool saved_valid = false, spare_valid = false;
    bool reported = false;
    explicit Comm_Input(Tool_Ctx& cx) : saved(cx), spare(cx) {}
};

struct Comm_State {
    Check_Order mode = Check_Order::Default;
    char terminator = '\n';
    Comm_Input in[2];
    explicit Comm_State(Tool_Ctx& cx) : in{Comm_Input(cx), Comm_Input(cx)} {}
    // Both flags stay set once raised.
    bool unpaired = false, disorder = false;
    int64_t only1 = 0, only2 = 0, both = 0;
};

// Reads the input's next line and checks its order; true when a disorder must stop the run.
bool comm_advance(Tool_Ctx& cx, Comm_State& c, int i) {
    Comm_Input& in = c.in[i];
    bool had_line = in.has_line;
    if (c.mode != Check_Order::Disabled && in.has_line) {
        // The swap turns the older copy into spare without copying bytes. The current line must be
        // copied into saved before lr_next overwrites in.line.
        in.saved.swap(in.spare);
        in.spare_valid = in.saved_valid;
        in.saved.clear();
        in.saved.append(in.line);
        in.saved_valid = true;
    }
    bool had;
    in.has_line = lr_next(cx, *in.r, c.terminator, &in.line, &had);
    // By default, checking waits for the first unpaired line, so two identical files holding b, a
    // pass silently, while --check-order stops at a.
    bool verify = c.mode == Check_Order::Enabled || (c.mode == Check_Order::Default && c.unpaired);
    if (!verify) return false;
    bool out_of_order = false;
    // At the end of input the last two lines are compared again, because they may have been read
    // before unpaired was set. With b, a against b, the a is read unchecked, then counted as
    // unpaired; the next advance finds the end and compares spare b with saved a.
    if (in.has_line) out_of_order = in.saved_valid && bytes_order(in.saved.view(), in.line) > 0;
    else if (had_line && in.spare_valid)
        out_of_order = bytes_order(in.spare.view(), in.saved.view()) > 0;
    if (!out_of_order) return false;
    if (!in.reported) {
        fail(cx, "file %d is not in sorted order", i + 1);
        in.reported = true;
    }
    c.disorder = true;
    // Without --check-order the run goes on, and disorder only turns the exit status to 1 at the
    // end.
    return c.mode == Check_Order::Enabled;
}

int comm_main(Tool_Ctx& cx, std::span<const std::string_view> args) {
    Opt_Result r = opts_parse(cx, args, {comm_opts});
    if (!r.ok) return 1;
    bool show[3] = {true, true, true}, total = false;
    std::string delim = "\t";
    Comm_State c(cx);
    for (const Opt_Found& f : r.found) {
        switch (f.id) {
        case Opt_Help: print_help(cx, comm_help); return 0;
        case Opt_Version: print_version(cx); return 0;
        case Opt_1: show[0] = false; break;
        case Opt_2: show[1] = false; break;
        case Opt_3: show[2] = false; break;
        case Opt_Check_Order: c.mode = Check_Order::Enabled; break;
        case Opt_No_Check_Order: c.mode = Check_Order::Disabled; break;
        case Opt_Output_Delim:
            // An empty value selects a single NUL byte as the delimiter, not an absent one.
            delim = f.value.empty() ? std::string(1, '\0') : std::string(f.value);
            break;
        case Opt_Total: total = true; break;
        case Opt_Zero: c.terminator = '\0'; break;
        }
    }
    const auto& ops = r.operands;
    if (!two_operands(cx, ops)) return 1;
    File_Handle files[2];
    Stream* streams[2] = {&cx.in, &cx.in};
    for (int i = 0; i < 2; i++) {
        if (ops[size_t(i)] == "-") continue;
        auto f = fs_open(cx, ops[size_t(i)], Open_Read, 0);
        if (!f) {
            fail(cx, "%s: %s", quotef(cx, ops[size_t(i)]).data(),
                 std::string(err_text(f.error())).c_str());
            return 1;
        }
        // The stream is taken from files[i] after the move, so it belongs to the handle that
        // outlives the readers, not to the local f.
        files[i] = std::move(*f);
        streams[i] = files[i].stream();
    }
    bool both_stdin = ops[0] == "-" && ops[1] == "-";
    Line_Reader_Scope lr0(cx, streams[0]);
    std::unique_ptr<Line_Reader_Scope> lr1;
    c.in[0].r = &lr0.r;
    if (both_stdin) {
        c.in[1].r = &lr0.r;
    } else {
        lr1 = std::make_unique<Line_Reader_Scope>(cx, streams[1]);
        c.in[1].r = &lr1->r;
    }
    auto put = [&](int col, std::string_view line) {
        // One delimiter is written per shown column to the left. A common line has col 2, so it
        // gets two by default and one with -1.
        for (int k = 0; k < col; k++)
            if (show[k]) out_bytes(cx, delim);
        out_bytes(cx, line);
        out_byte(cx, c.terminator);
    };
    // Nothing is saved yet, so these first calls load lines but cannot report disorder.
    bool stopped = comm_advance(cx, c, 0) || comm_advance(cx, c, 1);
    while (!stopped && (c.in[0].has_line || c.in[1].has_line) && !cx.write_failed) {
        // Once one input has ended, the rest of the other goes to its own column.
        int order = !c.in[0].has_line   ? 1
                    : !c.in[1].has_line ? -1
                                        : bytes_order(c.in[0].line, c.in[1].line);
        if (order == 0) {
            // Counting ignores show, so --total includes suppressed columns. Duplicates pair one
            // to one: a, a against a gives one common line and one only in the first.
            c.both++;
            if (show[2]) put(2, c.in[0].line);
            stopped = comm_advance(cx, c, 0) || comm_advance(cx, c, 1);
        } else if (order < 0) {
            // Set before comm_advance so that the very next read is already checked.
            c.unpaired = true;
            c.only1++;
            if (show[0]) put(0, c.in[0].line);
            stopped = comm_advance(cx, c, 0);
        } else {
            c.unpaired = true;
            c.only2++;
            if (show[1]) put(1, c.in[1].line);
            stopped = comm_advance(cx, c, 1);
        }
    }
    // comm_advance has already given the message; the totals are skipped.
    if (stopped) return 1;
    if (total) {
        out_printf(cx, "%lld", (long long)c.only1);
        out_bytes(cx, delim);
        out_printf(cx, "%lld", (long long)c.only2);
        out_bytes(cx, delim);
        out_printf(cx, "%lld", (long long)c.both);
        out_bytes(cx, delim);
        out_bytes(cx, "total");
        out_byte(cx, c.terminator);
    }
    int status = 0;
    for (int i = 0; i < 2; i++) {
        // The loop sees only has_line, so read errors are collected here. A shared reader is
        // reported once.
        Error e = c.in[i].r->read_error;
        if (e && !(i == 1 && both_stdin)) {
            fail(cx, "%s: read error: %s", quotef(cx, ops[size_t(i)]).data(),
                 std::string(err_text(e)).c_str());
            status = 1;
        }
    }
    // Two "-" operands end with status 1 even though lines were compared and written.
    if (both_stdin) {
        fail(cx, "-: Bad file descriptor");
        status = 1;
    }
    // Reached with disorder set only in the default mode, since --check-order has returned above.
    if (c.disorder) {
        fail(cx, "input is not in sorted order");
        status = 1;
    }
    return status;
}

} // namespace

Tool_Cmd comm_cmd() {
    return {"comm", comm_main, "compare two sorted files line by line", false, comm_help};
}

} // namespace kt
