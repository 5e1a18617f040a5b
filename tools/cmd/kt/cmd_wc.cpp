// wc: newline, word, character and byte counts and the widest line of each input; and
// count_byte, the vectorised byte counter that head, tail and grep use as well.
// Rows in tools/cmd/test/filters_test.cpp; count_byte in tools/cmd/test/filters_unit_test.cpp.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/utf8.h"
#include "tools/cmd/kt/lib/common.h"
#include "tools/cmd/kt/lib/filters.h"
#include "tools/cmd/kt/lib/fs.h"
#include "tools/cmd/kt/lib/opt.h"
#include "tools/cmd/kt/lib/out.h"
#include "tools/cmd/kt/lib/text_io.h"
#include "tools/cmd/kt/table.h"

namespace kt {

// Counts lines, words, characters, bytes and the widest line of each input, choosing a scan by
// which counts are wanted. wc_main reads the options and names, fixes one column width from the
// file sizes, then runs wc_count on each input and adds up the results. wc_count uses the file
// size alone where that is enough; otherwise it reads chunks into one shared buffer and carries
// word state, column and any split character between them. count_byte handles 32 bytes per step
// with SSE2 and the remainder, or everything without SSE2, byte by byte.
uint64_t count_byte(const char* p, size_t n, unsigned char value) {
    uint64_t total = 0;
    size_t i = 0;
#if defined(__SSE2__)
    const __m128i needle = _mm_set1_epi8(char(value));
    const __m128i zero = _mm_setzero_si128();
    while (n - i >= 32) {
        // Per-lane 8-bit counters take at most 255 steps before they are folded.
        size_t steps = std::min<size_t>((n - i) / 32, 255);
        __m128i acc0 = zero, acc1 = zero;
        for (size_t s = 0; s < steps; s++, i += 32) {
            __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
            __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 16));
            // A matching lane compares to all ones, which is -1, so subtracting it adds one. After
            // 255 steps a lane holds at most 255 and has not wrapped.
            acc0 = _mm_sub_epi8(acc0, _mm_cmpeq_epi8(a, needle));
            acc1 = _mm_sub_epi8(acc1, _mm_cmpeq_epi8(b, needle));
        }
        // The sum of absolute differences against zero adds each group of eight lanes into a
        // 64-bit half; the two halves are then added separately.
        __m128i sum = _mm_add_epi64(_mm_sad_epu8(acc0, zero), _mm_sad_epu8(acc1, zero));
        total += uint64_t(_mm_cvtsi128_si64(sum)) +
                 uint64_t(_mm_cvtsi128_si64(_mm_unpackhi_epi64(sum, sum)));
    }
#endif
    // A 70-byte input leaves its last 6 bytes to this loop. The cast matters where char is signed:
    // a byte such as 0xC3 would otherwise be negative and never equal value.
    for (; i < n; i++) total += (unsigned char)p[i] == value;
    return total;
}

namespace {

constexpr size_t Wc_Buffer = 262144;

enum Wc_Opt { Opt_Bytes = 1, Opt_Chars, Opt_Lines, Opt_Words, Opt_Max_Line, Opt_Files0, Opt_Total };

constexpr Opt_Spec wc_opts[] = {
    {'c', "bytes", Opt_Arg::None, Opt_Bytes},
    {'m', "chars", Opt_Arg::None, Opt_Chars},
    {'l', "lines", Opt_Arg::None, Opt_Lines},
    {'w', "words", Opt_Arg::None, Opt_Words},
    {'L', "max-line-length", Opt_Arg::None, Opt_Max_Line},
    {0, "files0-from", Opt_Arg::Required, Opt_Files0},
    {0, "total", Opt_Arg::Required, Opt_Total},
    {0, "help", Opt_Arg::None, Opt_Help},
    {0, "version", Opt_Arg::None, Opt_Version},
};

constexpr char wc_help[] =
    "Usage: wc [OPTION]... [FILE]...\n"
    "  or:  wc [OPTION]... --files0-from=F\n"
    "Print newline, word, and byte counts for each FILE, and a total line if\n"
    "more than one FILE is specified.  A word is a non-empty sequence of non white\n"
    "space delimited by white space characters or by start or end of input.\n"
    "\n"
    "With no FILE, or when FILE is -, read standard input.\n"
    "\n"
    "The options below may be used to select which counts are printed, always in\n"
    "the following order: newline, word, character, byte, maximum line length.\n"
    "  -c, --bytes            print the byte counts\n"
    "  -m, --chars            print the character counts\n"
    "  -l, --lines            print the newline counts\n"
    "      --files0-from=F    read input from the files specified by\n"
    "                           NUL-terminated names in file F;\n"
    "                           If F is - then read names from standard input\n"
    "  -L, --max-line-length  print the maximum display width\n"
    "  -w, --words            print the word counts\n"
    "      --total=WHEN       when to print a line with total counts;\n"
    "                           WHEN can be: auto, always, only, never\n"
    "      --help     display this help and exit\n"
    "      --version  output version information and exit\n";

struct Wc_Counts {
    uint64_t lines = 0, words = 0, chars = 0, bytes = 0, max_line = 0;
};

struct Wc_Flags {
    bool lines = false, words = false, chars = false, bytes = false, max_line = false;
    // Each flag adds 0 or 1. A result of 0 makes wc_main fall back to lines, words and bytes, and
    // a result of 1 allows unpadded output for a single input.
    int count() const { return lines + words + chars + bytes + max_line; }
};

enum class Total { Auto, Always, Only, Never };

// Both ends belong to the range.
struct Range {
    uint32_t lo, hi;
};

constexpr Range zero_width[] = {
    {0x0300, 0x036F}, {0x0483, 0x0489}, {0x0591, 0x05BD}, {0x0610, 0x061A},
    {0x064B, 0x065F}, {0x0E31, 0x0E31}, {0x0E34, 0x0E3A}, {0x200B, 0x200F},
    {0x20D0, 0x20FF}, {0xFE00, 0xFE0F}, {0xFE20, 0xFE2F},
};
constexpr Range double_width[] = {
    {0x1100, 0x115F}, {0x231A, 0x231B}, {0x2329, 0x232A},   {0x23E9, 0x23EC},   {0x2E80, 0x303E},
    {0x3041, 0x4DBF}, {0x4E00, 0xA4CF}, {0xAC00, 0xD7A3},   {0xF900, 0xFAFF},   {0xFE30, 0xFE4F},
    {0xFF00, 0xFF60}, {0xFFE0, 0xFFE6}, {0x1F300, 0x1F64F}, {0x1F900, 0x1F9FF}, {0x20000, 0x3FFFD},
};

bool in(const Range* r, size_t n, uint32_t c) {
    for (size_t i = 0; i < n; i++)
        if (c >= r[i].lo && c <= r[i].hi) return true;
    return false;
}

int char_width(uint32_t c) {
    // Neither table has an entry below 0x300, so these code points skip the search. A lower entry
    // added to a table would have no effect unless this limit moved too.
    if (c < 0x300) return 1;
    if (in(zero_width, std::size(zero_width), c)) return 0;
    if (in(double_width, std::size(double_width), c)) return 2;
    return 1;
}

// The no-break spaces 0xA0, 0x2007 and 0x202F are left out, so they do not split words.
bool unicode_space(uint32_t c) {
    if (c <= 32) return c == 32 || (c >= 9 && c <= 13);
    return c == 0x85 || c == 0x1680 || (c >= 0x2000 && c <= 0x2006) ||
           (c >= 0x2008 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x205F || c == 0x3000;
}

// Byte classes of the C locale: 0 starts a word, 1 ends one, 2 does neither.
struct Word_Table {
    // Class 2 covers control bytes and all bytes from 127 up: "a", 0x01, "b" is one word, and 0x01
    // alone is none.
    uint8_t cls[256];
    constexpr Word_Table() : cls() {
        for (int b = 0; b < 256; b++)
            cls[b] = (b >= 33 && b <= 126) ? 0 : (b == 32 || (b >= 9 && b <= 13)) ? 1 : 2;
    }
};
constexpr Word_Table word_table;

// State carried from chunk to chunk by the full count.
struct Scan {
    bool in_word = false;
    uint64_t width = 0;
};

// Runs at each newline, carriage return and form feed, and once more at the end of input, so a
// last line without a newline also counts towards the maximum.
void end_line(Wc_Counts& c, Scan& s) {
    c.max_line = std::max(c.max_line, s.width);
    s.width = 0;
}

// Words only, C locale: a branch-free walk over the byte classes.
void words_c(const unsigned char* p, size_t n, Wc_Counts& c, Scan& s) {
    uint64_t words = 0;
    unsigned in_word = s.in_word;
    for (size_t i = 0; i < n; i++) {
        unsigned cls = word_table.cls[p[i]];
        // Adds one only when a word byte arrives outside a word; the xor works because in_word is
        // always 0 or 1. In "ab c" the 'a' and the 'c' add one each.
        words += (cls == 0) & (in_word ^ 1);
        in_word = cls == 0 ? 1 : cls == 1 ? 0 : in_word;
    }
    c.words += words;
    s.in_word = in_word;
}

// Words and line width for the C locale. Newlines are left to count_byte, which wc_count runs over
// the same chunk.
void full_c(const unsigned char* p, size_t n, Wc_Counts& c, Scan& s) {
    for (size_t i = 0; i < n; i++) {
        unsigned b = p[i];
        unsigned cls = word_table.cls[b];
        if (cls == 0) {
            if (!s.in_word) c.words++;
            s.in_word = true;
        } else if (cls == 1) {
            s.in_word = false;
        }
        // Only printable ASCII widens the line. A tab moves to the next multiple of 8, so width 3
        // becomes 8 and width 8 becomes 16.
        if (b >= 32 && b <= 126) s.width++;
        else if (b == '\n' || b == '\r' || b == '\f') end_line(c, s);
        else if (b == '\t') s.width = (s.width / 8 + 1) * 8;
    }
}

void one_char_utf8(uint32_t ch, Wc_Counts& c, Scan& s) {
    c.chars++;
    // As in the C locale, control characters neither start a word nor end one, apart from those
    // that count as space.
    if (unicode_space(ch)) {
        s.in_word = false;
    } else if (!s.in_word && !(ch < 33 || ch == 127 || (ch >= 0x80 && ch <= 0x9F))) {
        c.words++;
        s.in_word = true;
    }
    // Combining marks add 0 columns and wide characters 2, while control characters below 32 other
    // than these four leave the width alone.
    if (ch == '\n' || ch == '\r' || ch == '\f') end_line(c, s);
    else if (ch == '\t') s.width = (s.width / 8 + 1) * 8;
    else if (ch >= 32) s.width += uint64_t(char_width(ch));
}

// Counts p[0..n) in a UTF-8 locale; returns how many bytes at the end form the start of a
// character that the next chunk completes (only when more input may follow).
size_t full_utf8(const unsigned char* p, size_t n, bool more, Wc_Counts& c, Scan& s) {
    size_t i = 0;
    while (i < n) {
        unsigned b = p[i];
        if (b < 0x80) {
            one_char_utf8(b, c, s);
            // Newlines are counted here because wc_count does not run count_byte over UTF-8
            // chunks.
            if (b == '\n') c.lines++;
            i++;
            continue;
        }
        // The lead byte tells how long the character should be. A stray continuation byte gets 1,
        // so it never waits for more input.
        size_t want = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
        // If a chunk ends in the bytes E2 82, three are wanted and two are there, so 2 is returned
        // and nothing of them is counted yet. At the end of input the check is off and the decoder
        // judges the cut sequence.
        if (more && want > 1 && n - i < want) return n - i;
        base::Utf8_Decoded d = base::utf8_decode(p + i, n - i);
        if (!d.valid) {
            i++; // a byte that does not decode counts as nothing
            continue;
        }
        one_char_utf8(d.cp, c, s);
        i += d.len;
    }
    return 0;
}

bool wc_count(Tool_Ctx& cx, Stream* s, std::string_view name, char* buf, const Wc_Flags& f,
              bool utf8, Wc_Counts& c) {
    auto st = stream_stat(s);
    if (st && st->kind == File_Kind::Directory) {
        fail(cx, "%s: Is a directory", quotef(cx, name).data());
        return false;
    }
    // Bytes can be had from the size alone, and so can characters outside UTF-8, where each byte
    // is one. Files of size 0 are still read, as some, such as those under /proc on Linux, report
    // 0 but have content.
    if (st && st->kind == File_Kind::Regular && st->size > 0 && !f.lines && !f.words &&
        !f.max_line && !(f.chars && utf8) && (f.bytes || f.chars)) {
        // Only what is left from the current offset counts: a standard input that an earlier
        // command read partly holds only its rest.
        int64_t at = stream_tell(s);
        if (at < 0) at = 0;
        // With size 100 and offset 40 this gives 60; an offset at or past the end gives 0.
        c.bytes = c.chars = at < st->size ? uint64_t(st->size - at) : 0;
        return true;
    }
    // Also true when only bytes are wanted but the size could not be used, as for a pipe. The
    // newlines are then counted but not printed.
    bool lines_only = !f.words && !f.chars && !f.max_line;
    // UTF-8 is excluded because its word rules work on code points, not bytes.
    bool words_only = !f.chars && !f.max_line && !utf8;
    Scan scan;
    size_t carry = 0;
    for (;;) {
        // New bytes go behind the carried ones. The carry is at most 3 bytes, since a character is
        // at most 4, so there is always room to read.
        Io_Result r = in_read(cx, s, buf + carry, Wc_Buffer - carry);
        if (r.err) {
            fail(cx, "%s: %s", quotef(cx, name).data(), std::string(err_text(r.err)).c_str());
            return false;
        }
        size_t n = size_t(r.count);
        // Only the newly read bytes are added; the carried ones were counted with the chunk they
        // came in.
        c.bytes += n;
        if (n == 0) {
            // A character cut off by the end of input is still waiting in the buffer and gets its
            // last chance to be counted.
            if (carry) full_utf8(reinterpret_cast<unsigned char*>(buf), carry, false, c, scan);
            break;
        }
        const auto* p = reinterpret_cast<const unsigned char*>(buf);
        if (lines_only) {
            c.lines += count_byte(buf, n, '\n');
        } else if (words_only) {
            c.lines += count_byte(buf, n, '\n');
            words_c(p, n, c, scan);
        } else if (!utf8) {
            c.lines += count_byte(buf, n, '\n');
            full_c(p, n, c, scan);
        } else {
            size_t total = carry + n;
            size_t keep = full_utf8(p, total, true, c, scan);
            // The unfinished tail moves to the front of the buffer for the next read. In a very
            // short chunk the two places can overlap, hence memmove.
            if (keep) std::memmove(buf, buf + total - keep, keep);
            carry = keep;
        }
    }
    if (!utf8) c.chars = c.bytes;
    end_line(c, scan);
    return true;
}

void wc_put_count(Tool_Ctx& cx, uint64_t n, int width, bool first) {
    char digits[24];
    int len = 0;
    // Digits come out lowest first and are written in reverse. The loop body runs at least once so
    // that 0 prints as "0", and 24 places are enough for the 20 digits of the largest value.
    do {
        digits[len++] = char('0' + n % 10);
        n /= 10;
    } while (n);
    if (!first) out_byte(cx, ' ');
    // The width is a minimum, so a longer number is printed in full.
    for (int k = len; k < width; k++) out_byte(cx, ' ');
    while (len) out_byte(cx, digits[--len]);
}

void wc_print(Tool_Ctx& cx, const Wc_Counts& c, const Wc_Flags& f, int width,
              std::string_view name) {
    bool first = true;
    // The first count printed, whichever it is, gets no separating space; the order of the calls
    // below fixes the order of the columns.
    auto put = [&](bool on, uint64_t v) {
        if (!on) return;
        wc_put_count(cx, v, width, first);
        first = false;
    };
    put(f.lines, c.lines);
    put(f.words, c.words);
    put(f.chars, c.chars);
    put(f.bytes, c.bytes);
    put(f.max_line, c.max_line);
    if (!name.empty()) {
        out_byte(cx, ' ');
        out_bytes(cx, name);
    }
    out_byte(cx, '\n');
}

int wc_main(Tool_Ctx& cx, std::span<const std::string_view> args) {
    Opt_Result r = opts_parse(cx, args, {wc_opts});
    if (!r.ok) return 1;
    Wc_Flags f;
    Total total = Total::Auto;
    bool files0 = false;
    std::string_view files0_name;
    for (const Opt_Found& o : r.found) {
        switch (o.id) {
        case Opt_Help: print_help(cx, wc_help); return 0;
        case Opt_Version: print_version(cx); return 0;
        case Opt_Bytes: f.bytes = true; break;
        case Opt_Chars: f.chars = true; break;
        case Opt_Lines: f.lines = true; break;
        case Opt_Words: f.words = true; break;
        case Opt_Max_Line: f.max_line = true; break;
        case Opt_Files0:
            files0 = true;
            files0_name = o.value;
            break;
        case Opt_Total:
            if (o.value == "auto") total = Total::Auto;
            else if (o.value == "always") total = Total::Always;
            else if (o.value == "only") total = Total::Only;
            else if (o.value == "never") total = Total::Never;
            else {
                fail(cx, "invalid argument %s for '--total'", quote(o.value).data());
                err_write(cx, "Valid arguments are:\n  - 'auto'\n  - 'always'\n  - 'only'\n"
                              "  - 'never'\nTry 'wc --help' for more information.\n");
                return 1;
            }
            break;
        }
    }
    if (f.count() == 0) f.lines = f.words = f.bytes = true;

    std::vector<std::string> list_names;
    std::vector<std::string_view> names;
    bool names_from_stdin = false;
    if (files0) {
        if (!r.operands.empty()) {
            fail(cx, "extra operand %s", quote(r.operands[0]).data());
            err_write(cx, "file operands cannot be combined with --files0-from\n"
                          "Try 'wc --help' for more information.\n");
            return 1;
        }
        std::string list;
        Error e;
        if (files0_name == "-") {
            names_from_stdin = true;
            auto all = read_whole(cx, &cx.in, {});
            if (all) {
                // The text is copied into list before its memory is handed back, with the same
                // size it came with.
                list.assign(*all);
                base::mem_free({}, const_cast<char*>(all->data()), all->size());
            } else {
                e = all.error();
            }
        } else {
            auto fh = fs_open(cx, files0_name, Open_Read, 0777);
            if (!fh) {
                e = fh.error();
            } else {
                auto all = read_whole(cx, fh->stream(), {});
                if (all) {
                    list.assign(*all);
                    base::mem_free({}, const_cast<char*>(all->data()), all->size());
                } else {
                    e = all.error();
                }
            }
        }
        if (e) {
            fail(cx, "cannot open %s for reading: %s", quote(files0_name).data(),
                 std::string(err_text(e)).c_str());
            return 1;
        }
        size_t at = 0;
        // Names end at a NUL or at the end of the text, and empty ones are skipped: "a", NUL, NUL,
        // "b" gives two names.
        while (at < list.size()) {
            size_t z = list.find('\0', at);
            if (z == std::string::npos) z = list.size();
            if (z > at) list_names.emplace_back(list.substr(at, z - at));
            at = z + 1;
        }
        // The views point into list_names, so they are taken only after it is complete; a later
        // growth of that vector could move the strings.
        for (const std::string& n : list_names) names.push_back(n);
    } else {
        names.assign(r.operands.begin(), r.operands.end());
    }
    bool implicit_stdin = !files0 && names.empty();
    // The flag remembers that nobody named this input, so its counts are printed without a name.
    if (implicit_stdin) names.push_back("-");

    // One width for every count: the digits of the summed sizes, at least 7 when some input's
    // size cannot be known in advance.
    int width = 1;
    {
        // Sizes 900 and 200 sum to 1100 and give a width of 4. A name that cannot be examined adds
        // nothing and does not raise the minimum, except for "-".
        uint64_t sum = 0;
        bool unknown = false;
        for (std::string_view n : names) {
            auto st = n == "-" ? stream_stat(&cx.in) : fs_stat_at(fs_dir_fd(cx), n, true);
            if (st && st->kind == File_Kind::Regular) sum += uint64_t(st->size);
            else if (n == "-" || st) unknown = true;
        }
        int digits = 1;
        for (uint64_t v = sum; v >= 10; v /= 10) digits++;
        width = unknown ? std::max(digits, 7) : digits;
        // A single number has nothing to line up with, so this overrides the minimum of 7.
        if (names.size() == 1 && f.count() == 1) width = 1;
        if (total == Total::Only || names_from_stdin) width = 1;
    }

    bool utf8 = locale_is_utf8(cx);
    Mem_Buf buf(cx, Wc_Buffer);
    Wc_Counts sum;
    int status = 0;
    for (std::string_view n : names) {
        if (cx.write_failed) break;
        Wc_Counts c;
        bool ok;
        if (n == "-") {
            ok = wc_count(cx, &cx.in, "standard input", buf.data(), f, utf8, c);
        } else {
            auto fh = fs_open(cx, n, Open_Read, 0777);
            if (!fh) {
                fail(cx, "%s: %s", quotef(cx, n).data(), std::string(err_text(fh.error())).c_str());
                status = 1;
                // An input that cannot be opened prints no counts, but still counts as a name when
                // the total line is decided.
                continue;
            }
            ok = wc_count(cx, fh->stream(), n, buf.data(), f, utf8, c);
        }
        // Even after a failure the counts gathered so far are added and printed, so a directory
        // gives its message and then a line of zeros.
        if (!ok) status = 1;
        sum.lines += c.lines;
        sum.words += c.words;
        sum.chars += c.chars;
        sum.bytes += c.bytes;
        // The total shows the widest line of all inputs, not a sum of widths.
        sum.max_line = std::max(sum.max_line, c.max_line);
        if (total != Total::Only)
            wc_print(cx, c, f, width, implicit_stdin ? std::string_view() : n);
    }
    // In the Auto case the number of names decides, not how many could be read. With Only, the
    // sums stand alone without the word "total".
    if (total == Total::Always || (total == Total::Auto && names.size() >= 2))
        wc_print(cx, sum, f, width, "total");
    else if (total == Total::Only) wc_print(cx, sum, f, width, {});
    return status;
}

} // namespace

Tool_Cmd wc_cmd() { return {"wc", wc_main, "count lines, words and bytes", false, wc_help}; }

} // namespace kt
