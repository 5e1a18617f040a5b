// fold: wraps input lines at a width counted in columns, characters or bytes, optionally
// after the last blank that fits. Rows in tools/cmd/test/filters_test.cpp.
#include <cstring>
#include <string>

#include "base/utf8.h"
#include "tools/cmd/kt/common.h"
#include "tools/cmd/kt/filters.h"
#include "tools/cmd/kt/fs.h"
#include "tools/cmd/kt/line_reader.h"
#include "tools/cmd/kt/opt.h"
#include "tools/cmd/kt/out.h"
#include "tools/cmd/kt/table.h"
#include "tools/cmd/kt/text_io.h"

namespace kt {

namespace {

enum class Count { Columns, Chars, Bytes };

enum Fold_Opt { Opt_Bytes = 1, Opt_Chars = 2, Opt_Spaces = 3, Opt_Width = 4 };

constexpr Opt_Spec fold_opts[] = {
    {'b', "bytes", Opt_Arg::None, Opt_Bytes},   {'c', "characters", Opt_Arg::None, Opt_Chars},
    {'s', "spaces", Opt_Arg::None, Opt_Spaces}, {'w', "width", Opt_Arg::Required, Opt_Width},
    {0, "help", Opt_Arg::None, Opt_Help},       {0, "version", Opt_Arg::None, Opt_Version},
};

constexpr std::string_view fold_help =
    "Usage: fold [OPTION]... [FILE]...\n"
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

// The largest width taken: a few below 2^64, so that column arithmetic cannot wrap.
constexpr uint64_t Max_Width = 18446744073709551606ull;

struct Fold {
    Count count = Count::Columns;
    bool spaces = false;
    int64_t width = 80;
    bool utf8 = false;
    Byte_Buf piece{4096};
    Byte_Buf carry{4096};
};

bool blank(char c) { return c == ' ' || c == '\t'; }

int64_t advance(const Fold& f, int64_t col, unsigned char first) {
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

void fold_bytes(const Fold& f, std::string_view line) {
    size_t w = size_t(f.width);
    while (line.size() > w) {
        size_t cut = w;
        if (f.spaces) {
            for (size_t k = w; k > 0; k--)
                if (blank(line[k - 1])) {
                    cut = k;
                    break;
                }
        }
        out_bytes(line.substr(0, cut));
        out_byte('\n');
        line.remove_prefix(cut);
        if (t_out.write_failed) return;
    }
    out_bytes(line);
}

void fold_general(Fold& f, std::string_view line) {
    Byte_Buf& piece = f.piece;
    piece.clear();
    int64_t col = 0;
    size_t i = 0;
    while (i < line.size()) {
        size_t len = step_len(f, line, i);
        auto first = (unsigned char)line[i];
        for (;;) {
            int64_t next = advance(f, col, first);
            if (next <= f.width || first == '\b' || first == '\r' || piece.empty()) {
                piece.append(line.substr(i, len));
                col = next;
                break;
            }
            size_t blank_at = std::string_view::npos;
            if (f.spaces) {
                std::string_view p = piece.view();
                size_t k = p.find_last_of(" \t");
                if (k != std::string_view::npos) blank_at = k;
            }
            if (blank_at == std::string_view::npos) {
                out_bytes(piece.view());
                out_byte('\n');
                piece.clear();
                col = 0;
            } else {
                out_bytes(piece.view().substr(0, blank_at + 1));
                out_byte('\n');
                f.carry.clear();
                f.carry.append(piece.view().substr(blank_at + 1));
                piece.clear();
                piece.append(f.carry.view());
                col = 0;
                std::string_view c = f.carry.view();
                for (size_t k = 0; k < c.size(); k += step_len(f, c, k))
                    col = advance(f, col, (unsigned char)c[k]);
            }
        }
        i += len;
    }
    out_bytes(piece.view());
}

// Whether the line folds the same by the bytes rules.
bool bytes_rules_apply(const Fold& f, std::string_view line) {
    for (unsigned char c : line) {
        if (c == '\t' || c == '\b' || c == '\r') return false;
        if (c == '\0' && f.count == Count::Columns) return false;
        if (c >= 0x80 && f.utf8) return false;
    }
    return true;
}

void fold_line(Fold& f, std::string_view line) {
    if (f.count == Count::Bytes) {
        if (line.size() <= size_t(f.width)) out_bytes(line);
        else fold_bytes(f, line);
        return;
    }
    if (!f.utf8 && line.size() <= size_t(f.width) && !std::memchr(line.data(), '\t', line.size())) {
        out_bytes(line);
        return;
    }
    if (bytes_rules_apply(f, line)) fold_bytes(f, line);
    else fold_general(f, line);
}

int fold_main(std::span<const std::string_view> args) {
    Opt_Result r = opts_parse(args, {fold_opts, Opt_Width});
    if (!r.ok) return 1;
    Fold f;
    for (const Opt_Found& o : r.found) {
        switch (o.id) {
        case Opt_Help: print_help(fold_help); return 0;
        case Opt_Version: print_version(); return 0;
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
                fail("invalid number of columns: %s%s", quote(o.value).data(), "");
                return 1;
            }
            if (big || w == 0 || w > Max_Width) {
                fail("invalid number of columns: %s%s", quote(o.value).data(),
                     ": Numerical result out of range");
                return 1;
            }
            f.width = w > uint64_t(INT64_MAX) ? INT64_MAX : int64_t(w);
            break;
        }
        }
    }
    if (f.count != Count::Bytes) f.utf8 = locale_is_utf8();
    return each_record(r.operands, '\n', [&](std::string_view rec, bool had) {
        fold_line(f, rec);
        if (had) out_byte('\n');
    });
}

} // namespace

constexpr Tool_Cmd fold_cmd = {"fold", fold_main, "wrap lines at a width", false, fold_help};

} // namespace kt
