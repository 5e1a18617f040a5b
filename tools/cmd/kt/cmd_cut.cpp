// cut: selected byte positions or fields of each line, from a range list parsed, sorted and
// merged once (cut_parse_list), cut line by line out of a chunked reader of its own.
// Rows in tools/cmd/test/filters_test.cpp.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "tools/cmd/kt/common.h"
#include "tools/cmd/kt/filters.h"
#include "tools/cmd/kt/fs.h"
#include "tools/cmd/kt/opt.h"
#include "tools/cmd/kt/out.h"
#include "tools/cmd/kt/table.h"
#include "tools/cmd/kt/text_io.h"

namespace kt {

namespace {

constexpr uint64_t To_End = UINT64_MAX;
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

constexpr std::string_view cut_help =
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
bool cut_number(std::string_view text, std::string_view shown, bool fields, uint64_t* out) {
    if (text.empty()) {
        fail_usage("%s", fields ? "fields are numbered from 1"
                                : "byte/character positions are numbered from 1");
        return false;
    }
    uint64_t v = 0;
    bool big = false;
    for (char c : text) {
        if (c < '0' || c > '9') {
            fail_usage("invalid %s %s", fields ? "field value" : "byte/character position",
                       quote(shown).data());
            return false;
        }
        if (__builtin_mul_overflow(v, 10u, &v) || __builtin_add_overflow(v, uint64_t(c - '0'), &v))
            big = true;
    }
    if (big) {
        fail_usage("%s %s is too large", fields ? "field number" : "byte/character offset",
                   quote(text).data());
        return false;
    }
    *out = v;
    return true;
}

bool cut_parse_list(std::string_view list, bool fields, std::vector<Cut_Range>& out) {
    const char* from1 =
        fields ? "fields are numbered from 1" : "byte/character positions are numbered from 1";
    size_t at = 0;
    for (;;) {
        size_t end = list.find_first_of(", \t", at);
        std::string_view piece =
            list.substr(at, end == std::string_view::npos ? list.npos : end - at);
        if (piece.empty()) {
            fail_usage("%s", from1);
            return false;
        }
        size_t dash = piece.find('-');
        if (dash == std::string_view::npos) {
            uint64_t n;
            if (!cut_number(piece, piece, fields, &n)) return false;
            if (n == 0) {
                fail_usage("%s", from1);
                return false;
            }
            out.push_back({n, n});
        } else if (piece == "-") {
            fail_usage("invalid range with no endpoint: -");
            return false;
        } else if (piece.find('-', dash + 1) != std::string_view::npos) {
            fail_usage("%s", fields ? "invalid field range" : "invalid byte or character range");
            return false;
        } else {
            std::string_view left = piece.substr(0, dash), right = piece.substr(dash + 1);
            uint64_t lo = 1, hi = To_End;
            if (!left.empty()) {
                if (!cut_number(left, piece, fields, &lo)) return false;
                if (lo == 0) {
                    fail_usage("%s", from1);
                    return false;
                }
            }
            if (!right.empty() && !cut_number(right, right, fields, &hi)) return false;
            if (hi < lo) {
                fail_usage("invalid decreasing range");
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

void cut_bytes(const Cut_Settings& s, std::string_view line) {
    bool first = true;
    for (const Cut_Range& r : s.ranges) {
        if (r.lo > line.size()) break;
        uint64_t hi = std::min<uint64_t>(r.hi, line.size());
        if (!first && !s.out_delim.empty()) out_bytes(s.out_delim);
        out_bytes(line.substr(size_t(r.lo - 1), size_t(hi - r.lo + 1)));
        first = false;
    }
}

// Fields split at one delimiter byte. The selected fields are written in order; consecutive
// ones as one span when the output delimiter is the input delimiter.
void cut_fields(const Cut_Settings& s, std::string_view line) {
    const char* p = line.data();
    size_t n = line.size(), pos = 0, ri = 0;
    uint64_t field = 1;
    bool written = false, open = false; // open: a span of selected fields is pending
    size_t ss = 0, se = 0;
    auto flush = [&] {
        if (!open) return;
        if (written) out_bytes(s.out_delim);
        out_bytes({p + ss, se - ss});
        written = true;
        open = false;
    };
    for (;;) {
        while (ri < s.ranges.size() && s.ranges[ri].hi < field) ri++;
        if (ri == s.ranges.size()) break;
        bool selected = s.ranges[ri].lo <= field;
        if (selected && s.same_delim && s.ranges[ri].hi == To_End) {
            if (!open) ss = pos;
            se = n;
            open = true;
            break;
        }
        const void* d = std::memchr(p + pos, (unsigned char)s.in_delim, n - pos);
        size_t end = d ? size_t(static_cast<const char*>(d) - p) : n;
        if (selected) {
            if (open && s.same_delim) {
                se = end;
            } else {
                flush();
                ss = pos;
                se = end;
                open = true;
            }
        } else {
            flush();
        }
        if (!d) break;
        pos = end + 1;
        field++;
    }
    flush();
}

void cut_blank_fields(const Cut_Settings& s, std::string_view line) {
    std::vector<std::string_view> parts;
    size_t i = 0, n = line.size();
    for (;;) {
        size_t j = i;
        while (j < n && !is_blank(line[j])) j++;
        parts.push_back(line.substr(i, j - i));
        if (j == n) break;
        while (j < n && is_blank(line[j])) j++;
        i = j;
        if (i == n) {
            parts.push_back({});
            break;
        }
    }
    bool written = false;
    size_t ri = 0;
    for (size_t k = 0; k < parts.size(); k++) {
        uint64_t field = k + 1;
        while (ri < s.ranges.size() && s.ranges[ri].hi < field) ri++;
        if (ri == s.ranges.size()) break;
        if (s.ranges[ri].lo > field) continue;
        if (written) out_bytes(s.out_delim);
        out_bytes(parts[k]);
        written = true;
    }
}

// Cuts one line; false when the line is dropped (and gets no line delimiter).
bool cut_line(const Cut_Settings& s, std::string_view line) {
    if (!s.fields) {
        cut_bytes(s, line);
        return true;
    }
    if (s.blank) {
        if (s.trimmed) {
            while (!line.empty() && is_blank(line.front())) line.remove_prefix(1);
            while (!line.empty() && is_blank(line.back())) line.remove_suffix(1);
        }
        if (line.find_first_of(" \t") == std::string_view::npos) {
            if (s.only_delimited) return false;
            out_bytes(line);
            return true;
        }
        cut_blank_fields(s, line);
        return true;
    }
    if (!std::memchr(line.data(), (unsigned char)s.in_delim, line.size())) {
        if (s.only_delimited) return false;
        out_bytes(line);
        return true;
    }
    cut_fields(s, line);
    return true;
}

bool cut_file(const Cut_Settings& s, Stream* in, std::string_view name) {
    Byte_Buf pending(Cut_Chunk * 2);
    for (;;) {
        char* tail = pending.reserve_tail(Cut_Chunk);
        Io_Result r = in_read(in, tail, Cut_Chunk);
        if (r.err) {
            if (!pending.empty() && cut_line(s, pending.view())) out_byte(s.line_delim);
            fail("%s: %s", quotef(name).data(), std::string(err_text(r.err)).c_str());
            return false;
        }
        if (r.count == 0) break;
        size_t from = pending.size();
        pending.added(size_t(r.count));
        const char* p = pending.data();
        size_t n = pending.size(), start = 0;
        const void* hit = std::memchr(p + from, (unsigned char)s.line_delim, n - from);
        while (hit) {
            size_t at = size_t(static_cast<const char*>(hit) - p);
            if (cut_line(s, {p + start, at - start})) out_byte(s.line_delim);
            start = at + 1;
            hit = std::memchr(p + start, (unsigned char)s.line_delim, n - start);
        }
        pending.drop_front(start);
        if (t_out.write_failed) return true;
    }
    if (!pending.empty() && cut_line(s, pending.view())) out_byte(s.line_delim);
    return true;
}

int cut_main(std::span<const std::string_view> args) {
    Opt_Result r = opts_parse(args, {cut_opts});
    if (!r.ok) return 1;
    Cut_Settings s;
    std::string_view list;
    bool have_list = false, d_given = false, w_given = false, f_blank = false;
    for (const Opt_Found& f : r.found) {
        switch (f.id) {
        case Opt_Help: print_help(cut_help); return 0;
        case Opt_Version: print_version(); return 0;
        case Opt_B:
        case Opt_Chars:
        case Opt_F:
        case Opt_F_Blank:
            if (have_list) {
                fail_usage("only one list may be specified");
                return 1;
            }
            have_list = true;
            list = f.value;
            s.fields = f.id == Opt_F || f.id == Opt_F_Blank;
            f_blank = f.id == Opt_F_Blank;
            break;
        case Opt_D:
            if (f.value.size() > 1) {
                fail_usage("the delimiter must be a single character");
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
                static constexpr std::string_view words[] = {"trimmed"};
                if (arg_choice(f.value, "--whitespace-delimited", words) < 0) return 1;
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
        fail_usage("you must specify a list of bytes, characters, or fields");
        return 1;
    }
    if (w_given && d_given) {
        fail_usage("-d and -w are mutually exclusive");
        return 1;
    }
    if ((d_given || w_given) && !s.fields) {
        fail_usage("an input delimiter makes sense\n\tonly when operating on fields");
        return 1;
    }
    if (s.only_delimited && !s.fields) {
        fail_usage("suppressing non-delimited lines makes sense\n\tonly when operating on fields");
        return 1;
    }
    s.blank = w_given || (f_blank && !d_given);
    if (!cut_parse_list(list, s.fields, s.ranges)) return 1;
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
        if (t_out.write_failed) break;
        if (name == "-") {
            if (!cut_file(s, &t_out.in, "-")) status = 1;
            continue;
        }
        auto f = fs_open(name, Open_Read, 0);
        if (!f) {
            fail("%s: %s", quotef(name).data(), std::string(err_text(f.error())).c_str());
            status = 1;
            continue;
        }
        if (!cut_file(s, f->stream(), name)) status = 1;
    }
    return status;
}

} // namespace

constexpr Tool_Cmd cut_cmd = {"cut", cut_main, "print chosen parts of lines", false, cut_help};

} // namespace kt
