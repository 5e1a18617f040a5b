// join: merges two inputs sorted on a key field, writing for each pair of lines with equal keys
// the key and the other fields of both, and on request the lines that have no partner. Both
// inputs are streamed: only the current group of lines with equal keys of each is held.
// Covered by tools/cmd/test/sort_test.cpp.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/number.h"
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

// The separator value that makes each line a single field.
constexpr int Tab_Whole_Line = 256;
// Field numbers from this on all give the same (last) index.
constexpr uint64_t Field_Max = 2147483647;

enum Join_Opt {
    Opt_A = 1,
    Opt_E,
    Opt_I,
    Opt_J,
    Opt_O,
    Opt_T,
    Opt_V,
    Opt_1,
    Opt_2,
    Opt_Check_Order,
    Opt_No_Check_Order,
    Opt_Header,
    Opt_Zero,
};

constexpr Opt_Spec join_opts[] = {
    {'a', {}, Opt_Arg::Required, Opt_A},
    {'e', {}, Opt_Arg::Required, Opt_E},
    {'i', "ignore-case", Opt_Arg::None, Opt_I},
    {'j', {}, Opt_Arg::Required, Opt_J},
    {'o', {}, Opt_Arg::Required, Opt_O},
    {'t', {}, Opt_Arg::Required, Opt_T},
    {'v', {}, Opt_Arg::Required, Opt_V},
    {'1', {}, Opt_Arg::Required, Opt_1},
    {'2', {}, Opt_Arg::Required, Opt_2},
    {0, "check-order", Opt_Arg::None, Opt_Check_Order},
    {0, "nocheck-order", Opt_Arg::None, Opt_No_Check_Order},
    {0, "header", Opt_Arg::None, Opt_Header},
    {'z', "zero-terminated", Opt_Arg::None, Opt_Zero},
    {0, "help", Opt_Arg::None, Opt_Help},
    {0, "version", Opt_Arg::None, Opt_Version},
};

constexpr char join_help[] =
    "Usage: join [OPTION]... FILE1 FILE2\n"
    "For each pair of input lines with identical join fields, write a line to\n"
    "standard output.  The default join field is the first, delimited by blanks.\n"
    "\n"
    "  -a FILENUM        also print unpairable lines from file FILENUM\n"
    "  -e STRING         replace missing (empty) input fields with STRING\n"
    "  -i, --ignore-case  ignore differences in case when comparing fields\n"
    "  -j FIELD          equivalent to '-1 FIELD -2 FIELD'\n"
    "  -o FORMAT         obey FORMAT while constructing output line\n"
    "  -t CHAR           use CHAR as input and output field separator\n"
    "  -v FILENUM        like -a FILENUM, but suppress joined output lines\n"
    "  -1 FIELD          join on this FIELD of file 1\n"
    "  -2 FIELD          join on this FIELD of file 2\n"
    "      --check-order   check that the input is correctly sorted\n"
    "      --nocheck-order  do not check that the input is correctly sorted\n"
    "      --header      treat the first line in each file as field headers\n"
    "  -z, --zero-terminated     line delimiter is NUL, not newline\n"
    "      --help        show this help and exit\n"
    "      --version     show the version and exit\n";

struct Join_Out_Field {
    int file;     // 0: the join field; 1 or 2: that input
    size_t field; // 0-based
};

// One input line: its text, its fields (split when printed) and its key.
struct Jline {
    Byte_Buf text;
    // fields and key are views into text, so they go stale when text changes; join_get refills
    // text and splits again in one go. Lines change place by swapping the pointers in group, which
    // leaves the views valid.
    std::vector<std::string_view> fields;
    std::string_view key;
    bool split = false;
    explicit Jline(Tool_Ctx& cx) : text(cx) {}
};

struct Join_File {
    std::string_view name;
    std::unique_ptr<Line_Reader_Scope> lr;
    int64_t lines = 0;
    // A copy of the key, not a view, as the slot it was read into is reused by later reads.
    Byte_Buf prev_key;
    bool has_prev = false;
    bool reported = false;
    // While a group is gathered, slots 0 to n - 1 hold the lines with the same key and slot n the
    // first line after them. Slots are kept for reuse, so the vector grows with the largest group
    // met.
    std::vector<std::unique_ptr<Jline>> group; // slot 0: the current line
    explicit Join_File(Tool_Ctx& cx) : prev_key(cx) {}
};

struct Join_Opts {
    // -1 splits at runs of blanks, 0 to 255 is a separator byte, Tab_Whole_Line turns splitting
    // off.
    int tab = -1;
    char delim = '\n';
    size_t join_field[2] = {0, 0};
    bool ignore_case = false;
    bool unpaired[2] = {false, false};
    bool paired = true;
    std::string fill;
    bool fill_given = false;
    std::vector<Join_Out_Field> format;
    bool format_given = false, format_auto = false;
    bool header = false;
    Check_Order check = Check_Order::Default;
    bool unpaired_seen = false;
    bool error = false;
    Join_File file[2];
    explicit Join_Opts(Tool_Ctx& cx) : file{Join_File(cx), Join_File(cx)} {}
};

// Turns a 1-based field number into a 0-based index: "3" gives 2, and 2147483647 or more gives
// 2147483646. The '-' is tested on the text, so that a negative number out of range is not taken
// for a huge field. On failure *out is left as it was.
bool join_field_num(Tool_Ctx& cx, std::string_view t, size_t* out) {
    // A number past the 64-bit range is as large as any other past Field_Max.
    auto v = base::parse_int(t);
    bool huge = !v && v.error() == base::Number_Error::Out_Of_Range;
    if (t.starts_with('-') || (!v && !huge) || (v && *v == 0)) {
        fail(cx, "invalid field number: %s", quote(t).data());
        return false;
    }
    *out = size_t(huge || uint64_t(*v) >= Field_Max ? Field_Max - 1 : *v - 1);
    return true;
}

// A newline can occur inside a line only when lines end in NUL; it then counts as a blank.
bool join_blank(const Join_Opts& o, char c) {
    return c == ' ' || c == '\t' || (c == '\n' && o.delim == '\0');
}

void jline_split(const Join_Opts& o, Jline& l) {
    if (l.split) return;
    l.split = true;
    l.fields.clear();
    std::string_view t = l.text.view();
    if (o.tab == Tab_Whole_Line) {
        l.fields.push_back(t);
        return;
    }
    if (t.empty()) return;
    if (o.tab >= 0) {
        size_t at = 0;
        for (;;) {
            // Two separators in a row enclose an empty field, and one at the end is followed by an
            // empty field: with ',' "a,,b" gives "a", "", "b" and "a," gives "a", "".
            size_t sep = t.find(char(o.tab), at);
            if (sep == std::string_view::npos) {
                l.fields.push_back(t.substr(at));
                return;
            }
            l.fields.push_back(t.substr(at, sep - at));
            at = sep + 1;
        }
    }
    // Leading blanks are skipped and a run of them is one separator, but blanks at the end leave
    // an empty last field: "  a  b " gives "a", "b", "". A line of blanks alone has no fields.
    size_t i = 0;
    while (i < t.size() && join_blank(o, t[i])) i++;
    while (i < t.size()) {
        size_t s = i;
        while (i < t.size() && !join_blank(o, t[i])) i++;
        l.fields.push_back(t.substr(s, i - s));
        if (i == t.size()) break;
        while (i < t.size() && join_blank(o, t[i])) i++;
        if (i == t.size()) l.fields.push_back(t.substr(i));
    }
}

// Bytes are compared as unsigned values, so 0x80 and up come after ASCII; a prefix sorts before
// the longer key, and an empty key before a non-empty one. Both inputs must be sorted in this same
// order, or pairs are missed.
int join_cmp(const Join_Opts& o, std::string_view a, std::string_view b) {
    if (a.empty() || b.empty()) return int(!a.empty()) - int(!b.empty());
    size_t n = a.size() < b.size() ? a.size() : b.size();
    for (size_t i = 0; i < n; i++) {
        unsigned char x = a[i], y = b[i];
        // Only ASCII letters are folded, to lower case: "B" against "a" is 66 < 97, but with -i it
        // is 98 > 97, so -i also changes the order expected of the inputs.
        if (o.ignore_case) {
            if (x >= 'A' && x <= 'Z') x += 32;
            if (y >= 'A' && y <= 'Z') y += 32;
        }
        if (x != y) return x < y ? -1 : 1;
    }
    return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

// Reads input i's next line into `l`; false at the end of the input or after a read error.
bool join_get(Tool_Ctx& cx, Join_Opts& o, int i, Jline& l) {
    Join_File& f = o.file[i];
    std::string_view line;
    bool had;
    if (!lr_next(cx, f.lr->r, o.delim, &line, &had)) {
        if (f.lr->r.read_error) {
            fail(cx, "%s: %s", quotef(cx, f.name).data(),
                 std::string(err_text(f.lr->r.read_error)).c_str());
            o.error = true;
        }
        return false;
    }
    f.lines++;
    l.text.clear();
    l.text.append(line);
    // Must come before jline_split, which would otherwise return at once with views of the slot's
    // former line.
    l.split = false;
    jline_split(o, l);
    size_t jf = o.join_field[i];
    // A line without the join field has an empty key: it sorts first and pairs with lines of the
    // other input whose key is empty.
    l.key = jf < l.fields.size() ? l.fields[jf] : std::string_view();
    // Equal neighbours are in order, as only > 0 counts. --check-order calls finish at the first
    // disorder; the default mode goes on reading and leaves the failure to the end of join_run.
    if (f.has_prev &&
        (o.check == Check_Order::Enabled || (o.check == Check_Order::Default && o.unpaired_seen)) &&
        join_cmp(o, f.prev_key.view(), l.key) > 0 && !f.reported) {
        std::string msg = std::string(f.name) + ":" + std::to_string(f.lines) +
                          ": is not sorted: " + std::string(line);
        fail(cx, "%s", msg.c_str());
        f.reported = true;
        if (o.check == Check_Order::Enabled) finish(cx, 1);
    }
    // Stored even while the check is off, so that there is a predecessor to compare with once
    // unpaired_seen turns it on.
    f.prev_key.clear();
    f.prev_key.append(l.key);
    f.has_prev = true;
    return true;
}

// a is a line of input 1, b one of input 2. Either may be null, for a line without a partner, but
// not both.
void join_print(Tool_Ctx& cx, Join_Opts& o, Jline* a, Jline* b) {
    char sep_byte = o.tab >= 0 && o.tab < Tab_Whole_Line ? char(o.tab) : ' ';
    std::string_view sep(&sep_byte, 1);
    Jline* l[2] = {a, b};
    for (Jline* x : l)
        if (x) jline_split(o, *x);
    auto field = [&](int i, size_t f, bool* present) -> std::string_view {
        *present = l[i] && f < l[i]->fields.size();
        return *present ? l[i]->fields[f] : std::string_view();
    };
    bool first = true;
    auto put = [&](std::string_view t) {
        if (!first) out_bytes(cx, sep);
        out_bytes(cx, t);
        first = false;
    };
    if (o.format_given) {
        for (const Join_Out_Field& of : o.format) {
            bool present;
            std::string_view t;
            if (of.file == 0) {
                // The key comes from input 1 when it has a line, else from input 2. With -i the
                // two may differ in case, and the spelling of input 1 is printed.
                int i = l[0] ? 0 : l[1] ? 1 : -1;
                present = false;
                if (i >= 0) t = field(i, o.join_field[i], &present);
            } else {
                t = field(of.file - 1, of.field, &present);
            }
            // With "-o 0,2.2 -e X", an unpaired "k v" of input 1 gives "k X". Without -e fill is
            // empty, and the separators still mark the column.
            put(present ? t : std::string_view(o.fill));
        }
    } else {
        int i = l[0] ? 0 : 1;
        bool present;
        std::string_view key = field(i, o.join_field[i], &present);
        if (present) put(key);
        else if (o.fill_given) put(o.fill);
        else first = false; // nothing, but later fields still get their separator
        for (int k = 0; k < 2; k++) {
            if (!l[k]) continue;
            for (size_t f = 0; f < l[k]->fields.size(); f++)
                if (f != o.join_field[k]) put(l[k]->fields[f]);
        }
    }
    out_byte(cx, o.delim);
}

int join_run(Tool_Ctx& cx, Join_Opts& o) {
    // Reads into a slot, adding it if needed. Growing group moves the pointers but not the Jlines,
    // so the references a, b and other in the loop below stay valid across reads.
    auto get = [&](int i, size_t slot) {
        auto& g = o.file[i].group;
        while (g.size() <= slot) g.push_back(std::make_unique<Jline>(cx));
        return join_get(cx, o, i, *g[slot]);
    };
    bool has[2] = {get(0, 0), get(1, 0)};
    // The first lines fix the columns, key first: "k a b" and "k c" joined on field 1 give 0, 1.2,
    // 1.3, 2.2. Later lines are cut or filled to that shape. This has to come before the header
    // step, which reads new lines into slot 0.
    if (o.format_auto) {
        o.format = {{0, 0}};
        for (int i = 0; i < 2; i++) {
            if (!has[i]) continue;
            Jline& l = *o.file[i].group[0];
            for (size_t f = 0; f < l.fields.size(); f++)
                if (f != o.join_field[i]) o.format.push_back({i + 1, f});
        }
    }
    // The header lines are printed as a pair without comparing their keys, also under -v; if one
    // input is empty, the header of the other goes out alone.
    if (o.header && (has[0] || has[1])) {
        join_print(cx, o, has[0] ? o.file[0].group[0].get() : nullptr,
                   has[1] ? o.file[1].group[0].get() : nullptr);
        for (int i = 0; i < 2; i++)
            if (has[i]) has[i] = get(i, 0);
    }
    while (has[0] && has[1] && !o.error && !cx.write_failed) {
        Jline& a = *o.file[0].group[0];
        Jline& b = *o.file[1].group[0];
        int d = join_cmp(o, a.key, b.key);
        if (d != 0) {
            // In sorted inputs the smaller key cannot turn up later in the other one, so its line
            // has no partner. unpaired_seen is set before the next read, so that line is already
            // checked.
            int i = d < 0 ? 0 : 1;
            if (o.unpaired[i]) join_print(cx, o, i == 0 ? &a : nullptr, i == 1 ? &b : nullptr);
            o.unpaired_seen = true;
            has[i] = get(i, 0);
            continue;
        }
        // n[i] counts the lines of input i in the group; reading goes on until a line with another
        // key lands in slot n[i]. Keys a, a, b against a, c give n = {2, 1} and leave b and c
        // waiting.
        size_t n[2] = {1, 1};
        bool more[2] = {true, true};
        for (int i = 0; i < 2; i++) {
            const Jline& other = *o.file[1 - i].group[0];
            for (;;) {
                if (!get(i, n[i])) {
                    more[i] = false;
                    break;
                }
                if (join_cmp(o, o.file[i].group[n[i]]->key, other.key) != 0) break;
                n[i]++;
            }
        }
        // Prints the cross product, the line of input 1 changing slowest: 2 lines against 3 give
        // 6. With -v the groups are still read, just not printed.
        if (o.paired)
            for (size_t x = 0; x < n[0]; x++)
                for (size_t y = 0; y < n[1]; y++)
                    join_print(cx, o, o.file[0].group[x].get(), o.file[1].group[y].get());
        for (int i = 0; i < 2; i++) {
            // The line read ahead becomes the current one, and the old Jline stays as a spare
            // slot. At the end of input i, slot n[i] holds no new line, so nothing is swapped and
            // has[i] goes false.
            if (more[i]) std::swap(o.file[i].group[0], o.file[i].group[n[i]]);
            has[i] = more[i];
        }
    }
    if (o.error) return 1;
    // The rest of each input: printed when asked, and read to the end in any case, also under
    // the default order check, so that a disorder there (which may have cost pairs) is reported
    // instead of passing as success.
    for (int i = 0; i < 2; i++) {
        if (!has[i]) continue;
        // Slot 0 already holds a line not yet handled, so the read comes last. An input whose
        // lines are not printed is left once its disorder has been reported.
        do {
            Jline* l = o.file[i].group[0].get();
            if (o.unpaired[i]) join_print(cx, o, i == 0 ? l : nullptr, i == 1 ? l : nullptr);
            else if (o.file[i].reported) break;
        } while (get(i, 0) && !cx.write_failed);
    }
    if (o.error) return 1;
    if (o.file[0].reported || o.file[1].reported) {
        fail(cx, "input is not in sorted order");
        return 1;
    }
    return 0;
}

int join_main(Tool_Ctx& cx, std::span<const std::string_view> args) {
    Opt_Result r = opts_parse(cx, args, {join_opts});
    if (!r.ok) return 1;
    Join_Opts o(cx);
    bool tab_set = false;
    for (const Opt_Found& f : r.found) {
        switch (f.id) {
        case Opt_Help: print_help(cx, join_help); return 0;
        case Opt_Version: print_version(cx); return 0;
        // -v turns paired off for good, so "-a 1 -v 2" prints the unpaired lines of both inputs
        // and no pairs.
        case Opt_A:
        case Opt_V: {
            int64_t v = 0;
            if (!base::parse_int(f.value, &v) || (v != 1 && v != 2)) {
                fail(cx, "invalid field number: %s", quote(f.value).data());
                return 1;
            }
            o.unpaired[v - 1] = true;
            if (f.id == Opt_V) o.paired = false;
            break;
        }
        case Opt_E:
            o.fill = std::string(f.value);
            o.fill_given = true;
            break;
        case Opt_I: o.ignore_case = true; break;
        // The options act in order: "-j 2 -1 3" joins field 3 of input 1 with field 2 of input 2,
        // while "-1 3 -j 2" uses field 2 in both.
        case Opt_J:
            if (!join_field_num(cx, f.value, &o.join_field[0])) return 1;
            o.join_field[1] = o.join_field[0];
            break;
        case Opt_1:
            if (!join_field_num(cx, f.value, &o.join_field[0])) return 1;
            break;
        case Opt_2:
            if (!join_field_num(cx, f.value, &o.join_field[1])) return 1;
            break;
        case Opt_O: {
            o.format_given = true;
            o.format.clear();
            o.format_auto = f.value == "auto";
            if (o.format_auto) break;
            std::string_view v = f.value;
            size_t at = 0;
            // Commas, spaces and tabs separate, and empty pieces are skipped: "1.2, 0" gives {1,
            // 1} and {0, 0}. For the last piece end is v.size(), so at becomes size + 1 and the
            // loop ends.
            while (at <= v.size()) {
                size_t end = v.find_first_of(", \t", at);
                if (end == std::string_view::npos) end = v.size();
                std::string_view piece = v.substr(at, end - at);
                at = end + 1;
                if (piece.empty()) continue;
                if (piece == "0") {
                    o.format.push_back({0, 0});
                    continue;
                }
                // A length of 3 or more makes piece[1] readable and leaves at least one character
                // for the field number.
                if (piece.size() < 3 || (piece[0] != '1' && piece[0] != '2') || piece[1] != '.') {
                    fail(cx, "invalid file number in field spec: %s", quote(piece).data());
                    return 1;
                }
                size_t field;
                if (!join_field_num(cx, piece.substr(2), &field)) return 1;
                o.format.push_back({piece[0] - '0', field});
            }
            break;
        }
        case Opt_T: {
            // The cast to unsigned char keeps bytes from 0x80 up from becoming negative where char
            // is signed; a negative tab means splitting at blanks. A multi-byte UTF-8 character is
            // refused, as size() counts bytes.
            int tab;
            if (f.value.empty()) tab = Tab_Whole_Line;
            else if (f.value == "\\0") tab = 0;
            else if (f.value.size() == 1) tab = (unsigned char)f.value[0];
            else {
                fail(cx, "multi-character tab %s", quote(f.value).data());
                return 1;
            }
            if (tab_set && tab != o.tab) {
                fail(cx, "incompatible tabs");
                return 1;
            }
            o.tab = tab;
            tab_set = true;
            break;
        }
        case Opt_Check_Order: o.check = Check_Order::Enabled; break;
        case Opt_No_Check_Order: o.check = Check_Order::Disabled; break;
        case Opt_Header: o.header = true; break;
        case Opt_Zero: o.delim = '\0'; break;
        }
    }
    const auto& ops = r.operands;
    if (!two_operands(cx, ops)) return 1;
    // Both inputs would read from the one stream cx.in and take lines from each other.
    if (ops[0] == "-" && ops[1] == "-") {
        fail(cx, "both files cannot be standard input");
        return 1;
    }
    // Declared outside the loop, as s points into these handles and join_run reads through them.
    File_Handle files[2];
    for (int i = 0; i < 2; i++) {
        Stream* s = &cx.in;
        o.file[i].name = ops[size_t(i)];
        if (ops[size_t(i)] != "-") {
            auto f = fs_open(cx, ops[size_t(i)], Open_Read, 0777);
            if (!f) {
                fail(cx, "%s: %s", quotef(cx, ops[size_t(i)]).data(),
                     std::string(err_text(f.error())).c_str());
                return 1;
            }
            files[i] = std::move(*f);
            s = files[i].stream();
        }
        o.file[i].lr = std::make_unique<Line_Reader_Scope>(cx, s);
    }
    return join_run(cx, o);
}

} // namespace

Tool_Cmd join_cmd() {
    return {"join", join_main, "join lines of two files on a common field", false, join_help};
}

} // namespace kt
