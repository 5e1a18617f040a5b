// cut: selected byte positions or fields of each line, from a range list parsed, sorted and
// merged once (cut_parse_list), cut piece by piece out of a chunked reader of its own.
// Rows in tools/cmd/test/filters_test.cpp.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "tools/cmd/kt/lib/common.h"
#include "tools/cmd/kt/lib/filters.h"
#include "tools/cmd/kt/lib/fs.h"
#include "tools/cmd/kt/lib/opt.h"
#include "tools/cmd/kt/lib/out.h"
#include "tools/cmd/kt/lib/text_io.h"
#include "tools/cmd/kt/table.h"

namespace kt {

namespace {

constexpr uint64_t To_End = UINT64_MAX;
// One read; also the most of a line that is held at once (a line with no separator aside).
constexpr size_t Cut_Chunk = 262144;

enum Cut_Opt {
    Opt_B = 1,
    Opt_Chars,
    Opt_D,
    Opt_F,
    Opt_No_Partial,
    Opt_F_Blank,
    Opt_W,
    Opt_Whitespace,
    Opt_O,
    Opt_Complement,
    Opt_S,
    Opt_Output_Delim,
    Opt_Z,
};

constexpr Opt_Spec cut_opts[] = {
    {'b', "bytes", Opt_Arg::Required, Opt_B},
    {'c', "characters", Opt_Arg::Required, Opt_Chars},
    {'d', "delimiter", Opt_Arg::Required, Opt_D},
    {'f', "fields", Opt_Arg::Required, Opt_F},
    {'n', "no-partial", Opt_Arg::None, Opt_No_Partial},
    {'F', {}, Opt_Arg::Required, Opt_F_Blank},
    {'w', {}, Opt_Arg::None, Opt_W},
    {0, "whitespace-delimited", Opt_Arg::Optional, Opt_Whitespace},
    {'O', {}, Opt_Arg::Required, Opt_O},
    {0, "complement", Opt_Arg::None, Opt_Complement},
    {'s', "only-delimited", Opt_Arg::None, Opt_S},
    {0, "output-delimiter", Opt_Arg::Required, Opt_Output_Delim},
    {'z', "zero-terminated", Opt_Arg::None, Opt_Z},
    {0, "help", Opt_Arg::None, Opt_Help},
    {0, "version", Opt_Arg::None, Opt_Version},
};

constexpr char cut_help[] =
    "Usage: cut OPTION... [FILE]...\n"
    "Print selected parts of lines from each FILE to standard output.\n"
    "\n"
    "With no FILE, or when FILE is -, read standard input.\n"
    "\n"
    "  -b, --bytes=LIST        select only these bytes\n"
    "  -c, --characters=LIST   select only these characters (bytes)\n"
    "  -d, --delimiter=DELIM   use DELIM instead of TAB for field delimiter\n"
    "  -f, --fields=LIST       select only these fields;  also print any line\n"
    "                            that contains no delimiter character, unless\n"
    "                            the -s option is specified\n"
    "  -F LIST                 select fields separated by runs of blanks, joined by\n"
    "                            a space (with -d, by that delimiter)\n"
    "  -n                      (ignored)\n"
    "      --complement        complement the set of selected bytes or fields\n"
    "  -O, --output-delimiter=STRING  use STRING as the output delimiter\n"
    "  -s, --only-delimited    do not print lines not containing delimiters\n"
    "  -w, --whitespace-delimited[=trimmed]\n"
    "                          fields are separated by runs of spaces and tabs;\n"
    "                            with trimmed, blanks at both ends are dropped first\n"
    "  -z, --zero-terminated   line delimiter is NUL, not newline\n"
    "      --help     display this help and exit\n"
    "      --version  output version information and exit\n"
    "\n"
    "Use one, and only one of -b, -c, -f or -F.  Each LIST is made up of one\n"
    "range, or many ranges separated by commas.  Selected input is written\n"
    "in the same order that it is read, and is written exactly once.\n"
    "Each range is one of:\n"
    "\n"
    "  N     N'th byte or field, counted from 1\n"
    "  N-    from N'th byte or field, to end of line\n"
    "  N-M   from N'th to M'th (included) byte or field\n"
    "  -M    from first to M'th (included) byte or field\n";

struct Cut_Range {
    uint64_t lo, hi;
};

struct Cut_Settings {
    bool fields = false;
    std::vector<Cut_Range> ranges;
    bool complement = false;
    bool only_delimited = false;
    char in_delim = '\t';
    std::string out_delim;
    bool out_delim_given = false;
    bool blank = false;
    bool trimmed = false;
    char line_delim = '\n';
    bool same_delim = false; // the output delimiter is the input delimiter byte
};

// One number of a list; false after a message.
bool cut_number(Tool_Ctx& cx, std::string_view text, std::string_view shown, bool fields,
                uint64_t* out) {
    if (text.empty()) {
        fail_usage(cx, "%s",
                   fields ? "fields are numbered from 1"
                          : "byte/character positions are numbered from 1");
        return false;
    }
    uint64_t v = 0;
    bool big = false;
    for (char c : text) {
        if (c < '0' || c > '9') {
            fail_usage(cx, "invalid %s %s", fields ? "field value" : "byte/character position",
                       quote(shown).data());
            return false;
        }
        if (__builtin_mul_overflow(v, 10u, &v) || __builtin_add_overflow(v, uint64_t(c - '0'), &v))
            big = true;
    }
    if (big) {
        fail_usage(cx, "%s %s is too large", fields ? "field number" : "byte/character offset",
                   quote(text).data());
        return false;
    }
    *out = v;
    return true;
}

bool cut_parse_list(Tool_Ctx& cx, std::string_view list, bool fields, std::vector<Cut_Range>& out) {
    const char* from1 =
        fields ? "fields are numbered from 1" : "byte/character positions are numbered from 1";
    size_t at = 0;
    for (;;) {
        size_t end = list.find_first_of(", \t", at);
        std::string_view piece =
            list.substr(at, end == std::string_view::npos ? list.npos : end - at);
        if (piece.empty()) {
            fail_usage(cx, "%s", from1);
            return false;
        }
        size_t dash = piece.find('-');
        if (dash == std::string_view::npos) {
            uint64_t n;
            if (!cut_number(cx, piece, piece, fields, &n)) return false;
            if (n == 0) {
                fail_usage(cx, "%s", from1);
                return false;
            }
            out.push_back({n, n});
        } else if (piece == "-") {
            fail_usage(cx, "invalid range with no endpoint: -");
            return false;
        } else if (piece.find('-', dash + 1) != std::string_view::npos) {
            fail_usage(cx, "%s",
                       fields ? "invalid field range" : "invalid byte or character range");
            return false;
        } else {
            std::string_view left = piece.substr(0, dash), right = piece.substr(dash + 1);
            uint64_t lo = 1, hi = To_End;
            if (!left.empty()) {
                if (!cut_number(cx, left, piece, fields, &lo)) return false;
                if (lo == 0) {
                    fail_usage(cx, "%s", from1);
                    return false;
                }
            }
            if (!right.empty() && !cut_number(cx, right, right, fields, &hi)) return false;
            if (hi < lo) {
                fail_usage(cx, "invalid decreasing range");
                return false;
            }
            out.push_back({lo, hi});
        }
        if (end == std::string_view::npos) break;
        at = end + 1;
    }
    std::sort(out.begin(), out.end(),
              [](const Cut_Range& a, const Cut_Range& b) { return a.lo < b.lo; });
    std::vector<Cut_Range> merged;
    for (const Cut_Range& r : out) {
        if (!merged.empty() && r.lo <= merged.back().hi)
            merged.back().hi = std::max(merged.back().hi, r.hi);
        else merged.push_back(r);
    }
    out = std::move(merged);
    return true;
}

void cut_complement(std::vector<Cut_Range>& ranges) {
    std::vector<Cut_Range> gaps;
    uint64_t next = 1;
    bool to_end = false;
    for (const Cut_Range& r : ranges) {
        if (r.lo > next) gaps.push_back({next, r.lo - 1});
        if (r.hi == To_End) {
            to_end = true;
            break;
        }
        next = r.hi + 1;
    }
    if (!to_end) gaps.push_back({next, To_End});
    ranges = std::move(gaps);
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// One line's progress, fed in pieces so that a line of any length is cut without being held: a
// line is held only while it shows no field separator yet (such a line is printed whole or, with
// -s, dropped), and only up to its first separator.
struct Cut_Line {
    uint64_t pos = 0;       // bytes mode: bytes of the line seen so far
    size_t ri = 0;          // the first range not yet finished
    uint64_t field = 1;     // fields mode: the field being read
    bool separated = false; // a separator was seen
    bool at_field_start = true;
    bool written = false;       // something was written for this line
    bool rest_as_is = false;    // the rest of the line is selected and written unchanged
    bool done = false;          // nothing more of this line is selected
    bool blank_pending = false; // blank fields: a run of blanks not yet known to separate
    bool line_start = true;     // blank fields: nothing but blanks seen yet
    Byte_Buf first;             // field 1 while no separator was seen
    explicit Cut_Line(Tool_Ctx& cx) : first(cx) {}
};

void cut_reset(Cut_Line& c) {
    c.pos = 0;
    c.ri = 0;
    c.field = 1;
    c.separated = c.written = c.rest_as_is = c.done = c.blank_pending = false;
    c.at_field_start = c.line_start = true;
    c.first.clear();
}

void cut_bytes_piece(Tool_Ctx& cx, const Cut_Settings& s, Cut_Line& c, std::string_view piece) {
    uint64_t from = c.pos + 1, to = c.pos + piece.size(); // positions of this piece, 1-based
    c.pos = to;
    while (c.ri < s.ranges.size()) {
        const Cut_Range& r = s.ranges[c.ri];
        if (r.lo > to) return;
        uint64_t lo = std::max(r.lo, from), hi = std::min(r.hi, to);
        if (r.lo >= from && c.written && !s.out_delim.empty()) out_bytes(cx, s.out_delim);
        out_bytes(cx, piece.substr(size_t(lo - from), size_t(hi - lo + 1)));
        c.written = true;
        if (r.hi > to) return;
        c.ri++;
    }
    c.done = true;
}

// Whether the field being read is selected; marks the line done past the last range.
bool cut_selected(const Cut_Settings& s, Cut_Line& c) {
    while (c.ri < s.ranges.size() && s.ranges[c.ri].hi < c.field) c.ri++;
    if (c.ri == s.ranges.size()) {
        c.done = true;
        return false;
    }
    return s.ranges[c.ri].lo <= c.field;
}

// Bytes of the field being read (after field 1 is known to end).
void cut_field_bytes(Tool_Ctx& cx, const Cut_Settings& s, Cut_Line& c, std::string_view bytes) {
    if (c.done || !cut_selected(s, c)) return;
    if (c.at_field_start) {
        if (c.written) out_bytes(cx, s.out_delim);
        c.written = true;
        c.at_field_start = false;
        if (s.same_delim && s.ranges[c.ri].hi == To_End) c.rest_as_is = true;
    }
    out_bytes(cx, bytes);
}

// A separator ends the field being read.
void cut_separator(Tool_Ctx& cx, const Cut_Settings& s, Cut_Line& c) {
    if (!c.separated) {
        c.separated = true;
        c.at_field_start = true;
        cut_field_bytes(cx, s, c, c.first.view());
        c.first.clear();
    } else if (c.at_field_start) {
        cut_field_bytes(cx, s, c, {}); // an empty field still takes its place
    }
    c.field++;
    c.at_field_start = true;
}

void cut_field_text(Tool_Ctx& cx, const Cut_Settings& s, Cut_Line& c, std::string_view bytes) {
    if (bytes.empty()) return;
    if (!c.separated) c.first.append(bytes);
    else cut_field_bytes(cx, s, c, bytes);
}

void cut_fields_piece(Tool_Ctx& cx, const Cut_Settings& s, Cut_Line& c, std::string_view piece) {
    const char* p = piece.data();
    size_t n = piece.size(), i = 0;
    while (i < n && !c.done) {
        if (c.rest_as_is) {
            out_bytes(cx, piece.substr(i));
            return;
        }
        const void* d = std::memchr(p + i, (unsigned char)s.in_delim, n - i);
        size_t end = d ? size_t(static_cast<const char*>(d) - p) : n;
        cut_field_text(cx, s, c, piece.substr(i, end - i));
        if (!d) return;
        if (!c.rest_as_is) cut_separator(cx, s, c);
        if (c.rest_as_is) { // from this separator on, the line is written as it is
            out_bytes(cx, piece.substr(end));
            return;
        }
        i = end + 1;
    }
}

// Fields separated by runs of blanks: a run separates only once a non-blank follows it (or, not
// trimmed, the line ends); with trimmed, runs at either end do not count.
void cut_blank_piece(Tool_Ctx& cx, const Cut_Settings& s, Cut_Line& c, std::string_view piece) {
    size_t i = 0, n = piece.size();
    while (i < n && !c.done) {
        if (is_blank(piece[i])) {
            while (i < n && is_blank(piece[i])) i++;
            if (!(c.line_start && s.trimmed)) c.blank_pending = true;
            continue;
        }
        if (c.blank_pending) {
            c.blank_pending = false;
            cut_separator(cx, s, c);
        }
        c.line_start = false;
        size_t j = i;
        while (j < n && !is_blank(piece[j])) j++;
        cut_field_text(cx, s, c, piece.substr(i, j - i));
        i = j;
    }
}

void cut_piece(Tool_Ctx& cx, const Cut_Settings& s, Cut_Line& c, std::string_view piece) {
    if (c.done) return;
    if (!s.fields) cut_bytes_piece(cx, s, c, piece);
    else if (s.blank) cut_blank_piece(cx, s, c, piece);
    else cut_fields_piece(cx, s, c, piece);
}

// Ends the line; false when it is dropped (and gets no line delimiter).
bool cut_end(Tool_Ctx& cx, const Cut_Settings& s, Cut_Line& c) {
    if (s.fields && s.blank && c.blank_pending && !s.trimmed && !c.done) cut_separator(cx, s, c);
    if (s.fields && c.separated && c.at_field_start && !c.rest_as_is)
        cut_field_bytes(cx, s, c, {}); // an empty last field
    bool keep = true;
    if (s.fields && !c.separated) {
        if (s.only_delimited) keep = false;
        else out_bytes(cx, c.first.view());
    }
    cut_reset(c);
    return keep;
}

// Lines are cut where they lie in the read buffer; a line longer than the buffer is cut piece by
// piece, so memory stays at Cut_Chunk whatever the line length.
bool cut_file(Tool_Ctx& cx, const Cut_Settings& s, Stream* in, std::string_view name) {
    Mem_Buf buf(cx, Cut_Chunk);
    Cut_Line c(cx);
    bool open_line = false; // part of a line was fed and its end not yet seen
    for (;;) {
        Io_Result r = in_read(cx, in, buf.data(), buf.size());
        if (r.err) {
            if (open_line && cut_end(cx, s, c)) out_byte(cx, s.line_delim);
            fail(cx, "%s: %s", quotef(cx, name).data(), std::string(err_text(r.err)).c_str());
            return false;
        }
        if (r.count == 0) break;
        const char* p = buf.data();
        size_t n = size_t(r.count), start = 0;
        for (;;) {
            const void* hit = std::memchr(p + start, (unsigned char)s.line_delim, n - start);
            if (!hit) break;
            size_t at = size_t(static_cast<const char*>(hit) - p);
            cut_piece(cx, s, c, {p + start, at - start});
            if (cut_end(cx, s, c)) out_byte(cx, s.line_delim);
            open_line = false;
            start = at + 1;
        }
        if (start < n) {
            cut_piece(cx, s, c, {p + start, n - start});
            open_line = true;
        }
        if (cx.write_failed) return true;
    }
    if (open_line && cut_end(cx, s, c)) out_byte(cx, s.line_delim);
    return true;
}

int cut_main(Tool_Ctx& cx, std::span<const std::string_view> args) {
    Opt_Result r = opts_parse(cx, args, {cut_opts});
    if (!r.ok) return 1;
    Cut_Settings s;
    std::string_view list;
    bool have_list = false, d_given = false, w_given = false, f_blank = false;
    for (const Opt_Found& f : r.found) {
        switch (f.id) {
        case Opt_Help: print_help(cx, cut_help); return 0;
        case Opt_Version: print_version(cx); return 0;
        case Opt_B:
        case Opt_Chars:
        case Opt_F:
        case Opt_F_Blank:
            if (have_list) {
                fail_usage(cx, "only one list may be specified");
                return 1;
            }
            have_list = true;
            list = f.value;
            s.fields = f.id == Opt_F || f.id == Opt_F_Blank;
            f_blank = f.id == Opt_F_Blank;
            break;
        case Opt_D:
            if (f.value.size() > 1) {
                fail_usage(cx, "the delimiter must be a single character");
                return 1;
            }
            s.in_delim = f.value.empty() ? '\0' : f.value[0];
            d_given = true;
            break;
        case Opt_No_Partial: break;
        case Opt_W: w_given = true; break;
        case Opt_Whitespace:
            w_given = true;
            if (f.has_value && !f.value.empty()) {
                const std::string_view words[] = {"trimmed"};
                if (arg_choice(cx, f.value, "--whitespace-delimited", words) < 0) return 1;
                s.trimmed = true;
            }
            break;
        case Opt_O:
        case Opt_Output_Delim:
            s.out_delim = f.value.empty() ? std::string(1, '\0') : std::string(f.value);
            s.out_delim_given = true;
            break;
        case Opt_Complement: s.complement = true; break;
        case Opt_S: s.only_delimited = true; break;
        case Opt_Z: s.line_delim = '\0'; break;
        }
    }
    if (!have_list) {
        fail_usage(cx, "you must specify a list of bytes, characters, or fields");
        return 1;
    }
    if (w_given && d_given) {
        fail_usage(cx, "-d and -w are mutually exclusive");
        return 1;
    }
    if ((d_given || w_given) && !s.fields) {
        fail_usage(cx, "an input delimiter makes sense\n\tonly when operating on fields");
        return 1;
    }
    if (s.only_delimited && !s.fields) {
        fail_usage(cx,
                   "suppressing non-delimited lines makes sense\n\tonly when operating on fields");
        return 1;
    }
    s.blank = w_given || (f_blank && !d_given);
    if (!cut_parse_list(cx, list, s.fields, s.ranges)) return 1;
    if (s.complement) cut_complement(s.ranges);
    if (!s.out_delim_given) {
        if (!s.fields) s.out_delim.clear();
        else if (f_blank) s.out_delim = " ";
        else if (s.blank) s.out_delim = "\t";
        else s.out_delim = std::string(1, s.in_delim);
    }
    s.same_delim = s.fields && !s.blank && s.out_delim.size() == 1 && s.out_delim[0] == s.in_delim;

    std::vector<std::string_view> names(r.operands.begin(), r.operands.end());
    if (names.empty()) names.push_back("-");
    int status = 0;
    for (std::string_view name : names) {
        if (cx.write_failed) break;
        if (name == "-") {
            if (!cut_file(cx, s, &cx.in, "-")) status = 1;
            continue;
        }
        auto f = fs_open(cx, name, Open_Read, 0);
        if (!f) {
            fail(cx, "%s: %s", quotef(cx, name).data(), std::string(err_text(f.error())).c_str());
            status = 1;
            continue;
        }
        if (!cut_file(cx, s, f->stream(), name)) status = 1;
    }
    return status;
}

} // namespace

Tool_Cmd cut_cmd() { return {"cut", cut_main, "print chosen parts of lines", false, cut_help}; }

} // namespace kt
