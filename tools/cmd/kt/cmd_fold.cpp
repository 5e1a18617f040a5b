// fold: wraps input lines at a width counted in columns, characters or bytes, optionally
// after the last blank that fits; runs of one-column bytes are placed whole. Rows in
// tools/cmd/test/filters_test.cpp.
#include <cstring>
#include <string>

#include "base/utf8.h"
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

enum class Count { Columns, Chars, Bytes };

enum Fold_Opt { Opt_Bytes = 1, Opt_Chars = 2, Opt_Spaces = 3, Opt_Width = 4 };

constexpr Opt_Spec fold_opts[] = {
    {'b', "bytes", Opt_Arg::None, Opt_Bytes},   {'c', "characters", Opt_Arg::None, Opt_Chars},
    {'s', "spaces", Opt_Arg::None, Opt_Spaces}, {'w', "width", Opt_Arg::Required, Opt_Width},
    {0, "help", Opt_Arg::None, Opt_Help},       {0, "version", Opt_Arg::None, Opt_Version},
};

constexpr char fold_help[] = "Usage: fold [OPTION]... [FILE]...\n"
                             "Wrap input lines in each FILE, writing to standard output.\n"
                             "\n"
                             "With no FILE, or when FILE is -, read standard input.\n"
                             "\n"
                             "  -b, --bytes         count bytes rather than columns\n"
                             "  -c, --characters    count characters rather than columns\n"
                             "  -s, --spaces        break after the last blank that fits\n"
                             "  -w, --width=WIDTH   use WIDTH columns instead of 80\n"
                             "      --help     display this help and exit\n"
                             "      --version  output version information and exit\n";

// A line of ordinary text fits the -s buffers as they start; longer ones grow them.
constexpr size_t First_Buf = 4096;

// The largest width taken: a few below 2^64, so that column arithmetic cannot wrap.
constexpr uint64_t Max_Width = 18446744073709551606ull;

// Lines are folded piece by piece as the line reader hands them out, so a line of any length takes
// no more memory than one output line (and, without -s, not even that: bytes are written as soon
// as they are placed).
struct Fold {
    Count count = Count::Columns;
    bool spaces = false;
    int64_t width = 80;
    bool utf8 = false;
    // Bytes that take exactly one column (or count as one step) and are one step long, placed in
    // runs without looking at them one by one.
    bool plain[256] = {};
    int64_t col = 0;        // the column the output line has reached
    bool line_empty = true; // nothing placed on the output line yet
    Byte_Buf piece;         // -s: the output line, kept until its blank is known
    Byte_Buf carry;         // -s: what follows the blank, moved to the next line
    explicit Fold(Tool_Ctx& cx) : piece(cx, First_Buf), carry(cx, First_Buf) {}
};

int64_t advance(const Fold& f, int64_t col, unsigned char first) {
    if (f.count == Count::Bytes) return col + 1;
    switch (first) {
    case '\b': return col > 0 ? col - 1 : 0;
    case '\t': return (col / 8 + 1) * 8;
    case '\r': return 0;
    case '\0': return f.count == Count::Chars ? col + 1 : col;
    default: return col + 1;
    }
}

size_t step_len(const Fold& f, std::string_view line, size_t i) {
    auto b = (unsigned char)line[i];
    if (!f.utf8 || b < 0xC0) return 1;
    base::Utf8_Decoded d = base::utf8_decode(line, i);
    return d.valid ? d.len : 1;
}

void place(Tool_Ctx& cx, Fold& f, std::string_view bytes) {
    if (f.spaces) f.piece.append(bytes);
    else out_bytes(cx, bytes);
    f.line_empty = false;
}

// Ends the output line: with -s after its last blank, the rest moving on to the next line.
void break_line(Tool_Ctx& cx, Fold& f) {
    if (!f.spaces) {
        out_byte(cx, '\n');
        f.col = 0;
        f.line_empty = true;
        return;
    }
    std::string_view p = f.piece.view();
    size_t k = p.find_last_of(" \t");
    if (k == std::string_view::npos) {
        out_bytes(cx, p);
        out_byte(cx, '\n');
        f.piece.clear();
        f.col = 0;
        f.line_empty = true;
        return;
    }
    out_bytes(cx, p.substr(0, k + 1));
    out_byte(cx, '\n');
    f.carry.clear();
    f.carry.append(p.substr(k + 1));
    f.piece.clear();
    f.piece.append(f.carry.view());
    std::string_view c = f.carry.view();
    f.col = 0;
    for (size_t i = 0; i < c.size(); i += step_len(f, c, i))
        f.col = advance(f, f.col, (unsigned char)c[i]);
    f.line_empty = f.piece.empty();
}

void fold_piece(Tool_Ctx& cx, Fold& f, std::string_view line) {
    const char* p = line.data();
    size_t n = line.size(), i = 0;
    while (i < n) {
        size_t j = i;
        while (j < n && f.plain[(unsigned char)p[j]]) j++;
        while (i < j) { // a run of one-column bytes: as many as fit, then a break
            int64_t room = f.width - f.col;
            if (room > 0) {
                size_t take = size_t(std::min<uint64_t>(uint64_t(room), j - i));
                place(cx, f, {p + i, take});
                f.col += int64_t(take);
                i += take;
            }
            if (i < j) break_line(cx, f);
            if (cx.write_failed) return;
        }
        if (i == n) break;
        size_t len = step_len(f, line, i);
        auto first = (unsigned char)p[i];
        for (;;) {
            int64_t next = advance(f, f.col, first);
            // Backspace and carriage return never start a line; a step wider than the width is
            // placed alone.
            if (next <= f.width || first == '\b' || first == '\r' || f.line_empty) {
                place(cx, f, {p + i, len});
                f.col = next;
                break;
            }
            break_line(cx, f);
        }
        i += len;
    }
}

void fold_end(Tool_Ctx& cx, Fold& f, bool had_delim) {
    if (f.spaces) out_bytes(cx, f.piece.view());
    f.piece.clear();
    f.col = 0;
    f.line_empty = true;
    if (had_delim) out_byte(cx, '\n');
}

int fold_main(Tool_Ctx& cx, std::span<const std::string_view> args) {
    Opt_Result r = opts_parse(cx, args, {fold_opts, Opt_Width});
    if (!r.ok) return 1;
    Fold f(cx);
    for (const Opt_Found& o : r.found) {
        switch (o.id) {
        case Opt_Help: print_help(cx, fold_help); return 0;
        case Opt_Version: print_version(cx); return 0;
        case Opt_Bytes: f.count = Count::Bytes; break;
        case Opt_Chars: f.count = Count::Chars; break;
        case Opt_Spaces: f.spaces = true; break;
        case Opt_Width: {
            std::string_view v = o.value;
            size_t k = 0;
            while (k < v.size() && (v[k] == ' ' || (v[k] >= '\t' && v[k] <= '\r'))) k++;
            if (k < v.size() && v[k] == '+') k++;
            bool ok = k < v.size(), big = false;
            uint64_t w = 0;
            for (; ok && k < v.size(); k++) {
                if (v[k] < '0' || v[k] > '9') {
                    ok = false;
                    break;
                }
                if (__builtin_mul_overflow(w, 10u, &w) ||
                    __builtin_add_overflow(w, uint64_t(v[k] - '0'), &w))
                    big = true;
            }
            if (!ok) {
                fail(cx, "invalid number of columns: %s%s", quote(o.value).data(), "");
                return 1;
            }
            if (big || w == 0 || w > Max_Width) {
                fail(cx, "invalid number of columns: %s%s", quote(o.value).data(),
                     ": Numerical result out of range");
                return 1;
            }
            f.width = w > uint64_t(INT64_MAX) ? INT64_MAX : int64_t(w);
            break;
        }
        }
    }
    if (f.count != Count::Bytes) f.utf8 = locale_is_utf8(cx);
    for (int b = 0; b < 256; b++)
        f.plain[b] = f.count == Count::Bytes ||
                     !(b == '\b' || b == '\t' || b == '\r' ||
                       (b == 0 && f.count == Count::Columns) || (b >= 0x80 && f.utf8));
    return each_piece(cx, r.operands, '\n', [&](std::string_view piece, bool ended, bool had) {
        fold_piece(cx, f, piece);
        if (ended) fold_end(cx, f, had);
    });
}

} // namespace

Tool_Cmd fold_cmd() { return {"fold", fold_main, "wrap lines at a width", false, fold_help}; }

} // namespace kt
