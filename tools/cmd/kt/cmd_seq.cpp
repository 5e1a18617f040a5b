// seq: prints a sequence of numbers. Numbers are x86-64 extended doubles (64 significant bits,
// long double here), read exactly rounded from decimal and hexadecimal text and printed with
// exact digits; plain integer operands take 64-bit, 128-bit or digit-string paths that give the
// same text faster. Entry point seq_main; rows in tools/cmd/test/seq_test.cpp.
#include <cfloat>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <locale.h>
#include <string>
#include <vector>

#include "base/text_rows.h"
#include "tools/cmd/kt/lib/out.h"
#include "tools/cmd/kt/lib/seq.h"
#include "tools/cmd/kt/lib/text_io.h"
#include "tools/cmd/kt/table.h"

namespace kt {

namespace {

constexpr char seq_help[] =
    "Usage: seq [OPTION]... LAST\n"
    "  or:  seq [OPTION]... FIRST LAST\n"
    "  or:  seq [OPTION]... FIRST INCREMENT LAST\n"
    "Print numbers from FIRST to LAST, in steps of INCREMENT.\n"
    "\n"
    "Mandatory arguments to long options are mandatory for short options too.\n"
    "  -f, --format=FORMAT      use printf style floating-point FORMAT\n"
    "  -s, --separator=STRING   use STRING to separate numbers (default: \\n)\n"
    "  -w, --equal-width        equalize width by padding with leading zeroes\n"
    "      --help        show this help and exit\n"
    "      --version     show the version and exit\n"
    "\n"
    "If FIRST or INCREMENT is omitted, it defaults to 1.  That is, an\n"
    "omitted INCREMENT defaults to 1 even when LAST is smaller than FIRST.\n"
    "The sequence of numbers ends when the sum of the current number and\n"
    "INCREMENT would become greater than LAST.\n"
    "FIRST, INCREMENT, and LAST are interpreted as floating point values.\n"
    "INCREMENT is usually positive if FIRST is smaller than LAST, and\n"
    "INCREMENT is usually negative if FIRST is greater than LAST.\n"
    "INCREMENT must not be 0; none of FIRST, INCREMENT and LAST may be NaN.\n"
    "FORMAT must be suitable for printing one argument of type 'double';\n"
    "it defaults to %.PRECf if FIRST, INCREMENT, and LAST are all fixed point\n"
    "decimal numbers with maximum precision PREC, and to %g otherwise.\n";

// Text blocks are handed to the output layer once they hold more than this.
constexpr size_t Block_Flush = 65535;
// The 64-bit path's block.
constexpr size_t U64_Block = size_t(1) << 20;

// Counting and printing run in the C locale whatever the hosting shell chose.
struct C_Numeric {
    locale_t old;
    C_Numeric() { old = uselocale(seq_c_locale()); }
    ~C_Numeric() { uselocale(old); }
};

struct Seq_Run {
    std::string sep = "\n";
    std::string block;
    bool any = false;
    bool failed = false;
    // Hands the block on; false once a write failed.
    bool flush(Tool_Ctx& cx) {
        out_bytes(cx, block);
        block.clear();
        if (cx.write_failed) failed = true;
        return !failed;
    }
    void put_sep() {
        if (any) block += sep;
        any = true;
    }
    int end(Tool_Ctx& cx) {
        if (any) block.push_back('\n');
        flush(cx);
        return failed ? 1 : 0;
    }
};

// ---- the general loop ------------------------------------------------------------------------

int general_loop(Tool_Ctx& cx, Seq_Run& run, const Seq_Format& f, const Seq_Operand& first,
                 const Seq_Operand& inc, const Seq_Operand& last) {
    const long double a = first.value, step = inc.value, end = last.value;
    const bool up = step > 0;
    const int64_t need_prec = std::max(first.precision, inc.precision);
    long double x = a;
    char spec[Seq_Spec_Size];
    fmt_spec(f, spec);
    run.block.reserve(Block_Flush + 4096);
    for (uint64_t j = 1;; j++) {
        // A number just past LAST that prints as LAST (0.9 of `seq 0 0.3 0.9`, a little above)
        // stands for LAST, unless the number before it already printed so: it is printed once,
        // as the last one (the next ones may print alike too, 1e+06 of `seq -f %g 1e6 1e6`).
        const bool past = up ? x > end : x < end;
        if (past) {
            if (!seq_reads_as(cx, f, x, end, need_prec)) break;
            if (j > 1) {
                std::string before, now;
                long double prev = a + static_cast<long double>(j - 2) * step;
                if (!fmt_value_spec(cx, f, spec, prev, before) ||
                    !fmt_value_spec(cx, f, spec, x, now))
                    return 1;
                if (before == now) break;
            }
        }
        run.put_sep();
        if (!fmt_value_spec(cx, f, spec, x, run.block)) return 1;
        if (run.block.size() > Block_Flush && !run.flush(cx)) return 1;
        // After LAST itself nothing follows: a step that rounding swallows (1 onto 1e40) would
        // otherwise print LAST again for as long as the count runs.
        if (past || x == end) break;
        if (std::isinf(a)) {
            x = a;
        } else {
            long double product = static_cast<long double>(j) * step;
            x = a + product;
        }
        if (j == UINT64_MAX) break;
    }
    return run.end(cx);
}

// ---- 128-bit integers ------------------------------------------------------------------------

void put_i128(std::string& out, __int128 v, int64_t width) {
    char digits[48];
    char* e = digits + sizeof digits;
    char* p = e;
    using U128 = unsigned __int128;
    U128 m = v < 0 ? U128(0) - U128(v) : U128(v);
    do {
        *--p = char('0' + int(m % 10));
        m /= 10;
    } while (m);
    int64_t shown = (e - p) + (v < 0 ? 1 : 0);
    if (v < 0) out.push_back('-');
    if (width > shown) out.append(size_t(width - shown), '0');
    out.append(p, size_t(e - p));
}

int int128_loop(Tool_Ctx& cx, Seq_Run& run, __int128 x, __int128 step, bool has_end, __int128 end,
                int64_t width) {
    const bool up = step > 0;
    constexpr __int128 max = static_cast<__int128>(~static_cast<unsigned __int128>(0) >> 1);
    constexpr __int128 min = -max - 1;
    for (;;) {
        if (has_end && (up ? x > end : x < end)) break;
        run.put_sep();
        put_i128(run.block, x, width);
        if (run.block.size() > Block_Flush && !run.flush(cx)) return 1;
        if (up ? x > max - step : x < min - step) break;
        x += step;
    }
    return run.end(cx);
}

// Counts from `x` to `end` by `step` (all below 2^62) in a block of its own. The number is kept
// as decimal text and the step added to it digit by digit (divisions per number cost twice the
// time), then copied with one fixed 32-byte move into a block with a margin for it.
int u64_loop(Tool_Ctx& cx, Seq_Run& run, uint64_t x, uint64_t step, uint64_t end) {
    if (end < x) return 0;
    std::string block;
    // Room past the limit for ten numbers with their separators and the 32-byte moves.
    const size_t margin = 10 * (run.sep.size() + 24) + 64;
    block.resize(U64_Block + margin);
    char* base = block.data();
    size_t len = 0;
    const size_t limit = U64_Block;
    const std::string& sep = run.sep;
    char num[72]; // the text ends at num + 40; the 32-byte moves read up to num + 71
    char* const num_end = num + 40;
    int nlen = 0;
    for (uint64_t v = x; nlen == 0 || v; v /= 10) num_end[-1 - nlen++] = char('0' + v % 10);
    char steps[24];
    int slen = 0;
    for (uint64_t v = step; v; v /= 10) steps[slen++] = char(v % 10); // lowest digit first
    // The blocks go straight to the output stream, past the output layer's buffer.
    out_flush(cx);
    bool first = true;
    for (;;) {
        // Counting by one from a multiple of ten: ten numbers share all digits but the last, so
        // the text is read once for them (reading it right after changing single digits stalls
        // the processor for each number).
        if (step == 1 && num_end[-1] == '0' && end - x >= 9 && !first) {
            for (int d = 0; d < 10; d++) {
                if (sep.size() == 1) {
                    base[len++] = sep[0];
                } else {
                    std::memcpy(base + len, sep.data(), sep.size());
                    len += sep.size();
                }
                std::memcpy(base + len, num_end - nlen, 32);
                base[len + size_t(nlen) - 1] = char('0' + d);
                len += size_t(nlen);
            }
            x += 10;
            int i = 1;
            while (i < nlen && num_end[-1 - i] == '9') num_end[-1 - i++] = '0';
            if (i < nlen) num_end[-1 - i]++;
            else num_end[-1 - nlen++] = '1';
            if (len > limit) {
                out_write_all(cx, &cx.out, {base, len});
                len = 0;
                if (cx.write_failed) break;
            }
            if (x > end) break;
            continue;
        }
        if (!first) {
            if (sep.size() == 1) {
                base[len++] = sep[0];
            } else {
                std::memcpy(base + len, sep.data(), sep.size());
                len += sep.size();
            }
        }
        first = false;
        std::memcpy(base + len, num_end - nlen, 32);
        len += size_t(nlen);
        if (len > limit) {
            out_write_all(cx, &cx.out, {base, len});
            len = 0;
            if (cx.write_failed) break;
        }
        if (step > end - x) break;
        x += step;
        int carry = 0;
        for (int i = 0; i < slen || carry; i++) {
            int d = (i < nlen ? num_end[-1 - i] - '0' : 0) + (i < slen ? steps[i] : 0) + carry;
            carry = d >= 10;
            num_end[-1 - i] = char('0' + (carry ? d - 10 : d));
            if (i >= nlen) nlen = i + 1;
        }
    }
    base[len++] = '\n';
    if (!cx.write_failed) out_write_all(cx, &cx.out, {base, len});
    return cx.write_failed ? 1 : 0;
}

// ---- digit strings ---------------------------------------------------------------------------

std::string_view trim_zeros(std::string_view s) {
    while (s.size() > 1 && s[0] == '0') s.remove_prefix(1);
    return s;
}

bool digits_only(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

// Whether a > b as numbers written without leading zeros.
bool digits_greater(std::string_view a, std::string_view b) {
    return a.size() != b.size() ? a.size() > b.size() : a > b;
}

int digit_strings(Tool_Ctx& cx, Seq_Run& run, std::string_view first, std::string_view inc,
                  std::string_view last) {
    if (digits_greater(first, last)) return 0;
    std::string cur(first);
    std::string block;
    block.reserve(65536 + 10 * (cur.size() + run.sep.size() + 2));
    const bool by_one = inc == "1";
    for (;;) {
        // Counting by one from a number ending in 0 with nine more to go: the ten numbers differ
        // only in their last digit.
        if (by_one && cur.back() == '0') {
            cur.back() = '9';
            bool fits = !digits_greater(cur, last);
            cur.back() = '0';
            if (fits) {
                for (char d = '0'; d < '9'; d++) {
                    cur.back() = d;
                    block += cur;
                    block += run.sep;
                }
                cur.back() = '9';
            }
        }
        block += cur;
        if (block.size() >= 61440) {
            out_bytes(cx, block);
            block.clear();
            if (cx.write_failed) return 1;
        }
        // cur += inc, schoolbook from the last digit.
        int carry = 0;
        size_t i = cur.size(), k = inc.size();
        while (k > 0 || carry) {
            int d = carry + (k > 0 ? inc[--k] - '0' : 0);
            if (i > 0) {
                d += cur[i - 1] - '0';
                cur[i - 1] = char('0' + d % 10);
                i--;
            } else {
                cur.insert(cur.begin(), char('0' + d % 10));
            }
            carry = d / 10;
        }
        if (digits_greater(cur, last)) {
            block.push_back('\n');
            break;
        }
        block += run.sep;
    }
    out_bytes(cx, block);
    return cx.write_failed ? 1 : 0;
}

// ---- options ---------------------------------------------------------------------------------

struct Seq_Options {
    bool equal_width = false;
    bool has_format = false;
    std::string_view format;
    std::string sep = "\n";
    std::vector<std::string_view> operands;
};

// Reads the options at the front of the list; false after a message (status 1) or when help or
// version was printed (status in *status).
bool read_options(Tool_Ctx& cx, std::span<const std::string_view> args, Seq_Options& o,
                  int* status) {
    static constexpr std::string_view longs_source[] = {"equal-width", "format", "separator",
                                                        "help", "version"};
    static constexpr auto longs = base::text_rows<longs_source, base::whole_row>();
    size_t i = 0;
    for (; i < args.size(); i++) {
        std::string_view a = args[i];
        if (a == "--") {
            i++;
            break;
        }
        if (a.size() < 2 || a[0] != '-') break;
        if ((a[1] >= '0' && a[1] <= '9') || a[1] == '.') break;
        if (a[1] == '-') {
            std::string_view body = a.substr(2);
            size_t eq = body.find('=');
            std::string_view name = body.substr(0, eq);
            int hit = -1;
            for (int k = 0; k < 5; k++)
                if (!name.empty() && longs[k].starts_with(name)) hit = k;
            if (hit < 0) {
                fail_usage(cx, "unrecognized option '--%s'", std::string(body).c_str());
                *status = 1;
                return false;
            }
            std::string full(longs[hit]);
            if (hit == 3) {
                print_help(cx, seq_help);
                *status = 0;
                return false;
            }
            if (hit == 4) {
                print_version(cx);
                *status = 0;
                return false;
            }
            if (hit == 0) {
                if (eq != std::string_view::npos) {
                    fail_usage(cx, "option '--equal-width' doesn't allow an argument");
                    *status = 1;
                    return false;
                }
                o.equal_width = true;
                continue;
            }
            std::string_view value;
            if (eq != std::string_view::npos) {
                value = body.substr(eq + 1);
            } else if (i + 1 < args.size()) {
                value = args[++i];
            } else {
                fail_usage(cx, "option '--%s' requires an argument", full.c_str());
                *status = 1;
                return false;
            }
            if (hit == 1) {
                o.has_format = true;
                o.format = value;
            } else {
                o.sep = std::string(value);
            }
            continue;
        }
        for (size_t k = 1; k < a.size(); k++) {
            char c = a[k];
            if (c == 'w') {
                o.equal_width = true;
                continue;
            }
            if (c == 'f' || c == 's') {
                std::string_view value;
                if (k + 1 < a.size()) {
                    value = a.substr(k + 1);
                } else if (i + 1 < args.size()) {
                    value = args[++i];
                } else {
                    fail_usage(cx, "option requires an argument -- '%c'", c);
                    *status = 1;
                    return false;
                }
                if (c == 'f') {
                    o.has_format = true;
                    o.format = value;
                } else {
                    o.sep = std::string(value);
                }
                break;
            }
            fail_usage(cx, "invalid option -- '%c'", c);
            *status = 1;
            return false;
        }
    }
    for (; i < args.size(); i++) o.operands.push_back(args[i]);
    return true;
}

int seq_main(Tool_Ctx& cx, std::span<const std::string_view> args) {
    C_Numeric numeric;
    Seq_Options o;
    int status = 1;
    if (!read_options(cx, args, o, &status)) return status;
    if (o.operands.empty()) {
        fail_usage(cx, "missing operand");
        return 1;
    }
    if (o.operands.size() > 3) {
        fail_usage(cx, "extra operand %s", quote(o.operands[3]).data());
        return 1;
    }
    if (o.has_format && o.equal_width) {
        fail_usage(cx, "format string may not be specified when printing equal width strings");
        return 1;
    }
    const size_t n = o.operands.size();
    std::string_view texts[3] = {"1", "1", o.operands[n - 1]};
    if (n >= 2) texts[0] = o.operands[0];
    if (n == 3) texts[1] = o.operands[1];
    Seq_Operand ops[3];
    const int order[3] = {0, 1, 2};
    for (int k : order) {
        if ((k == 0 && n < 2) || (k == 1 && n < 3)) {
            ops[k] = seq_parse("1");
            continue;
        }
        ops[k] = seq_parse(texts[k]);
        if (ops[k].is_nan) {
            fail_usage(cx, "invalid %s argument: %s", quote("not-a-number").data(),
                       quote(texts[k]).data());
            return 1;
        }
        if (!ops[k].ok) {
            fail_usage(cx, "invalid floating point argument: %s", quote(texts[k]).data());
            return 1;
        }
    }
    const Seq_Operand &first = ops[0], &inc = ops[1], &last = ops[2];
    if (inc.value == 0) {
        fail_usage(cx, "invalid Zero increment value: %s", quote(texts[1]).data());
        return 1;
    }
    Seq_Format f;
    const bool hex = first.hex_form || inc.hex_form || last.hex_form;
    if (o.has_format) {
        if (!fmt_parse(cx, o.format, f)) return 1;
    } else if (hex) {
        f.conv = 'g';
    } else {
        f.conv = 'f';
        f.precision = std::max(first.precision, inc.precision);
    }
    int64_t width = 0;
    if (o.equal_width) {
        std::string a, b;
        if (!fmt_value(cx, f, first.value, a) || !fmt_value(cx, f, last.value, b)) return 1;
        width = std::max(int64_t(a.size()) + first.lead_zeros, int64_t(b.size()) + last.lead_zeros);
        f.width = width;
        f.zero = true;
    }

    Seq_Run run;
    run.sep = o.sep;
    const bool ints = !o.has_format && !hex && f.precision == 0 && !std::isinf(inc.value);
    if (ints && !o.equal_width && digits_only(texts[0]) && digits_only(texts[2]) &&
        (n < 3 || (digits_only(texts[1]) && texts[1].size() < 20))) {
        std::string_view a = trim_zeros(texts[0]), e = trim_zeros(texts[2]);
        if (a.size() > 18 || e.size() > 18)
            return digit_strings(cx, run, a, trim_zeros(texts[1]), e);
    }
    __int128 a128, step128;
    if (ints && !std::isinf(first.value) && !(first.value == 0 && std::signbit(first.value)) &&
        seq_exact_int(first.value, &a128) && seq_exact_int(inc.value, &step128) &&
        step128 < (__int128(1) << 64) && step128 > -(__int128(1) << 64)) {
        Seq_Bound b = seq_bound_int(last.value, step128 > 0);
        if (b.side == Seq_Side::Behind) return 0;
        constexpr __int128 Two62 = __int128(1) << 62;
        if (b.side == Seq_Side::Formed && step128 >= 1 && step128 < Two62 && a128 >= 0 &&
            b.value >= 0 && b.value < Two62 && !o.equal_width)
            return u64_loop(cx, run, uint64_t(a128), uint64_t(step128), uint64_t(b.value));
        return int128_loop(cx, run, a128, step128, b.side == Seq_Side::Formed, b.value, width);
    }
    return general_loop(cx, run, f, first, inc, last);
}

} // namespace

Tool_Cmd seq_cmd() { return {"seq", seq_main, "print a sequence of numbers", false, seq_help}; }

} // namespace kt
