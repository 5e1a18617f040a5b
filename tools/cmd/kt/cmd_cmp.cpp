// cmp: compares two inputs byte by byte and reports the first difference, every differing byte
// (-l), or the end of the shorter input, after skipping bytes at the start of each and up to a
// byte limit. Entry point cmp_main; rows in tools/cmd/test/cmp_test.cpp.
#include <algorithm>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "tools/cmd/kt/lib/common.h"
#include "tools/cmd/kt/lib/fs.h"
#include "tools/cmd/kt/lib/opt.h"
#include "tools/cmd/kt/lib/out.h"
#include "tools/cmd/kt/lib/text_io.h"
#include "tools/cmd/kt/table.h"

namespace kt {

namespace {

constexpr char cmp_help[] =
    "Usage: cmp [OPTION]... FILE1 [FILE2 [SKIP1 [SKIP2]]]\n"
    "Compare two files byte by byte.\n"
    "\n"
    "The optional SKIP1 and SKIP2 specify the number of bytes to skip\n"
    "at the beginning of each file (zero by default).\n"
    "\n"
    "Mandatory arguments to long options are mandatory for short options too.\n"
    "  -b, --print-bytes          print differing bytes\n"
    "  -i, --ignore-initial=SKIP         skip first SKIP bytes of both inputs\n"
    "  -i, --ignore-initial=SKIP1:SKIP2  skip first SKIP1 bytes of FILE1 and\n"
    "                                      first SKIP2 bytes of FILE2\n"
    "  -l, --verbose              output byte numbers and differing byte values\n"
    "  -n, --bytes=LIMIT          compare at most LIMIT bytes\n"
    "  -s, --quiet, --silent      suppress all normal output\n"
    "      --help                 show this help and exit\n"
    "  -v, --version              show the version and exit\n"
    "\n"
    "SKIP values may be followed by the following multiplicative suffixes:\n"
    "kB 1000, K 1024, MB 1,000,000, M 1,048,576,\n"
    "GB 1,000,000,000, G 1,073,741,824, and so on for T, P, E, Z, Y.\n"
    "\n"
    "If a FILE is '-' or missing, read standard input.\n"
    "Exit status is 0 if inputs are the same, 1 if different, 2 on trouble.\n";

constexpr size_t Piece = 262144;

enum { Print_Bytes = 1, Print_Chars, Ignore_Initial, Verbose, Bytes, Quiet };

// --print-chars does what --print-bytes does under an id of its own, so "--print" stays
// ambiguous between them.
constexpr Opt_Spec cmp_opts[] = {
    {'b', "print-bytes", Opt_Arg::None, Print_Bytes},
    {0, "print-chars", Opt_Arg::None, Print_Chars},
    {'i', "ignore-initial", Opt_Arg::Required, Ignore_Initial},
    {'l', "verbose", Opt_Arg::None, Verbose},
    {'n', "bytes", Opt_Arg::Required, Bytes},
    {'s', "quiet", Opt_Arg::None, Quiet},
    {0, "silent", Opt_Arg::None, Quiet},
    {0, "help", Opt_Arg::None, Opt_Help},
    {'v', "version", Opt_Arg::None, Opt_Version},
};

struct Cmp_Input {
    std::string name;
    File_Handle file;
    Stream* stream = nullptr;
    bool seekable = false;
    int64_t size = -1;
    uint64_t skip = 0;
    uint64_t dev = 0, ino = 0;
    std::vector<char> buf;
};

struct Cmp {
    bool print_bytes = false, verbose = false, quiet = false;
    int64_t limit = -1;
    uint64_t skip1 = 0, skip2 = 0;
};

int usage_error(Tool_Ctx& cx, const char* fmt, const std::string& arg) {
    fail(cx, fmt, arg.c_str());
    fail(cx, "Try 'cmp --help' for more information.");
    return 2;
}

// A byte count: an optional "+", base 16 ("0x"), 8 (a leading "0") or 10, and a suffix of
// 1024 powers (K, KiB) or 1000 powers (kB).
bool cmp_parse_count(std::string_view t, int64_t* out) {
    size_t i = 0;
    while (i < t.size() && (t[i] == ' ' || (t[i] >= '\t' && t[i] <= '\r'))) i++;
    if (i < t.size() && t[i] == '+') i++;
    if (i < t.size() && t[i] == '-') return false;
    int base = 10;
    if (i + 2 < t.size() && t[i] == '0' && (t[i + 1] | 0x20) == 'x') {
        base = 16;
        i += 2;
    } else if (i + 1 < t.size() && t[i] == '0' && t[i + 1] >= '0' && t[i + 1] <= '7') {
        base = 8;
        i++;
    }
    int64_t v = 0;
    bool digits = false;
    for (; i < t.size(); i++) {
        char c = t[i];
        int d = c >= '0' && c <= '9'                                   ? c - '0'
                : base == 16 && (c | 0x20) >= 'a' && (c | 0x20) <= 'f' ? (c | 0x20) - 'a' + 10
                                                                       : -1;
        if (d < 0 || d >= base) break;
        if (__builtin_mul_overflow(v, int64_t(base), &v) || __builtin_add_overflow(v, d, &v))
            return false;
        digits = true;
    }
    std::string_view rest = t.substr(i);
    if (rest.empty()) {
        *out = v;
        return digits;
    }
    static constexpr std::string_view letters = "KMGTPEZY";
    char s = rest[0] == 'k' ? 'K' : rest[0];
    size_t power = letters.find(s);
    if (power == std::string_view::npos) return false;
    rest.remove_prefix(1);
    int64_t unit = 1024;
    if (rest == "B") unit = 1000;
    else if (!rest.empty() && rest != "iB") return false;
    int64_t mult = 1;
    for (size_t k = 0; k <= power; k++)
        if (__builtin_mul_overflow(mult, unit, &mult)) return false;
    if (!digits) v = 1;
    return !__builtin_mul_overflow(v, mult, out);
}

bool parse_skip(Tool_Ctx& cx, Cmp& c, std::string_view value) {
    size_t colon = value.find(':');
    int64_t a = 0;
    if (!cmp_parse_count(value.substr(0, colon), &a)) {
        usage_error(cx, "invalid --ignore-initial value %s", std::string(quote(value)));
        return false;
    }
    c.skip1 = c.skip2 = uint64_t(a);
    if (colon != std::string_view::npos) {
        int64_t b = 0;
        std::string_view second = value.substr(colon + 1);
        if (!cmp_parse_count(second, &b)) {
            usage_error(cx, "invalid --ignore-initial value %s", std::string(quote(second)));
            return false;
        }
        c.skip2 = uint64_t(b);
    }
    return true;
}

std::string cmp_char(unsigned char b) {
    std::string s;
    if (b >= 128) {
        s = "M-";
        b &= 127;
    }
    if (b < 32) {
        s.push_back('^');
        s.push_back(char(b + 64));
    } else if (b == 127) {
        s += "^?";
    } else {
        s.push_back(char(b));
    }
    return s;
}

std::string cmp_octal(unsigned char b) {
    std::string s(3, ' ');
    if (b >= 64) s[0] = char('0' + (b >> 6));
    if (b >= 8) s[1] = char('0' + ((b >> 3) & 7));
    s[2] = char('0' + (b & 7));
    return s;
}

// Fills up to n bytes; returns the count, or -1 after a read error.
int64_t fill(Tool_Ctx& cx, Cmp_Input& in, char* p, size_t n, Error* err) {
    size_t got = 0;
    while (got < n) {
        Io_Result r = in_read(cx, in.stream, p + got, n - got);
        if (r.err) {
            *err = r.err;
            return -1;
        }
        if (r.count == 0) break;
        got += size_t(r.count);
    }
    return int64_t(got);
}

// The newlines among the first `count` bytes after the skip of a seekable input, read again with
// positioned reads (the comparison does not count them: most runs never need the number).
uint64_t lines_before(Cmp_Input& x, uint64_t count) {
    uint64_t lines = 0, done = 0;
    std::vector<char> buf(Piece);
    while (done < count && x.stream->fd >= 0) {
        size_t want = size_t(std::min<uint64_t>(Piece, count - done));
        ssize_t n = pread(x.stream->fd, buf.data(), want, off_t(x.skip + done));
        if (n <= 0) break;
        lines += uint64_t(std::count(buf.data(), buf.data() + n, '\n'));
        done += uint64_t(n);
    }
    return lines;
}

int digits_of(uint64_t v) {
    int d = 1;
    while (v >= 10) {
        v /= 10;
        d++;
    }
    return d;
}

// The options and the skips given as operands into `c`, with their checks; -1 to go on,
// otherwise the exit status.
int cmp_options(Tool_Ctx& cx, std::span<const std::string_view> args, const Opt_Result& r, Cmp& c) {
    const std::vector<std::string_view>& operands = r.operands;
    for (const Opt_Found& f : r.found) {
        switch (f.id) {
        case Opt_Bad: return usage_error(cx, "%s", std::string(f.value));
        case Opt_Help: print_help(cx, cmp_help); return 0;
        case Opt_Version: print_version(cx); return 0;
        case Print_Bytes:
        case Print_Chars: c.print_bytes = true; break;
        case Verbose: c.verbose = true; break;
        case Quiet: c.quiet = true; break;
        case Bytes: {
            int64_t v = 0;
            if (!cmp_parse_count(f.value, &v))
                return usage_error(cx, "invalid --bytes value %s", std::string(quote(f.value)));
            c.limit = v;
            break;
        }
        case Ignore_Initial:
            if (!parse_skip(cx, c, f.value)) return 2;
            break;
        default: break;
        }
    }
    if (c.verbose && c.quiet) {
        fail(cx, "options -l and -s are incompatible");
        fail(cx, "Try 'cmp --help' for more information.");
        return 2;
    }
    if (operands.empty())
        return usage_error(
            cx, "missing operand after %s",
            std::string(quote(args.empty() ? std::string_view("cmp") : args.back())));
    for (size_t k = 2; k < operands.size() && k < 4; k++) {
        int64_t v = 0;
        if (!cmp_parse_count(operands[k], &v))
            return usage_error(cx, "invalid --ignore-initial value %s",
                               std::string(quote(operands[k])));
        (k == 2 ? c.skip1 : c.skip2) = uint64_t(v);
    }
    if (operands.size() > 4)
        return usage_error(cx, "extra operand %s", std::string(quote(operands[4])));
    return -1;
}

// The two inputs opened (standard input for "-" or a missing second), skipped, and compared:
// 0 when they are equal, 1 when they differ, 2 on trouble. The same file twice (same device and
// inode, same skips) is equal without a read. Skips seek where the input allows, else read and
// drop. The comparison goes a Piece at a time from each input, equal stretches passed over by
// memcmp 4096 bytes at once, so only a difference costs byte work. The line of the first
// difference needs the newlines before it: counted while comparing when neither input can be
// read again, else counted afterwards only when a difference is reported (lines_before rereads
// the seekable one), so an equal comparison of two files never counts them. -l prints every
// difference; otherwise the first ends the run; the shorter input's end is reported as GNU cmp
// reports it (empty, after a byte, in or after a line).
int cmp_run(Tool_Ctx& cx, const Cmp& c, std::span<const std::string_view> operands) {
    Cmp_Input in[2];
    in[0].name = std::string(operands[0]);
    in[1].name = operands.size() > 1 ? std::string(operands[1]) : "-";
    in[0].skip = c.skip1;
    in[1].skip = c.skip2;
    for (Cmp_Input& x : in) {
        if (x.name == "-") {
            x.stream = &cx.in;
            auto st = stream_stat(x.stream);
            if (st && st->kind == File_Kind::Regular) {
                x.seekable = true;
                x.size = st->size;
            }
            continue;
        }
        auto st = fs_stat_at(fs_dir_fd(cx), x.name, true);
        auto f = st ? fs_open(cx, x.name, Open_Read, 0)
                    : base::Result<File_Handle, Error>(base::err(st.error()));
        if (!f) {
            if (!c.quiet)
                fail(cx, "%s: %s", x.name.c_str(), std::string(err_text(f.error())).c_str());
            return 2;
        }
        x.file = std::move(*f);
        x.stream = x.file.stream();
        x.dev = st->dev;
        x.ino = st->ino;
        if (st->kind == File_Kind::Regular) {
            x.seekable = true;
            x.size = st->size;
        }
    }
    if (c.skip1 == c.skip2 && ((in[0].name == "-" && in[1].name == "-") ||
                               (in[0].name != "-" && in[1].name != "-" && in[0].dev == in[1].dev &&
                                in[0].ino == in[1].ino && (in[0].dev || in[0].ino))))
        return 0;
    for (Cmp_Input& x : in) {
        x.buf.resize(Piece);
        if (x.skip == 0) continue;
        if (x.seekable && x.stream->fd >= 0 && lseek(x.stream->fd, off_t(x.skip), SEEK_SET) >= 0)
            continue;
        x.seekable = false;
        uint64_t left = x.skip;
        while (left > 0) {
            Error e;
            int64_t n = fill(cx, x, x.buf.data(), size_t(std::min<uint64_t>(left, Piece)), &e);
            if (n < 0) {
                if (!c.quiet) fail(cx, "%s: %s", x.name.c_str(), std::string(err_text(e)).c_str());
                return 2;
            }
            if (n == 0) break;
            left -= uint64_t(n);
        }
    }
    int width = 0;
    if (c.verbose) {
        uint64_t most = UINT64_MAX >> 1;
        for (const Cmp_Input& x : in)
            if (x.size >= 0)
                most = std::min(most, uint64_t(x.size) > x.skip ? uint64_t(x.size) - x.skip : 0);
        if (c.limit >= 0) most = std::min(most, uint64_t(c.limit));
        width = digits_of(most);
    }
    // Newlines are counted while comparing only when no input can be read again afterwards.
    Cmp_Input* recount = in[0].seekable ? &in[0] : in[1].seekable ? &in[1] : nullptr;
    const bool counting = !c.verbose && !recount;
    auto lines_upto = [&](uint64_t lines_so_far, uint64_t count) {
        return counting ? lines_so_far : lines_before(*recount, count);
    };
    uint64_t compared = 0, lines = 0;
    unsigned char last = '\n';
    bool differed = false;
    std::string out;
    for (;;) {
        if (c.limit >= 0 && compared >= uint64_t(c.limit)) break;
        size_t want = Piece;
        if (c.limit >= 0) want = size_t(std::min<uint64_t>(Piece, uint64_t(c.limit) - compared));
        int64_t len[2];
        for (int k = 0; k < 2; k++) {
            Error e;
            len[k] = fill(cx, in[k], in[k].buf.data(), want, &e);
            if (len[k] < 0) {
                if (!c.quiet)
                    fail(cx, "%s: %s", in[k].name.c_str(), std::string(err_text(e)).c_str());
                return 2;
            }
        }
        const auto* a = reinterpret_cast<const unsigned char*>(in[0].buf.data());
        const auto* b = reinterpret_cast<const unsigned char*>(in[1].buf.data());
        size_t n = size_t(std::min(len[0], len[1]));
        size_t at = 0;
        while (at < n) {
            // Equal stretches are passed over a whole comparison at a time.
            size_t step = std::min<size_t>(n - at, 4096);
            if (std::memcmp(a + at, b + at, step) == 0) {
                at += step;
                continue;
            }
            while (a[at] == b[at]) at++;
            if (!c.verbose) {
                if (c.quiet) return 1;
                uint64_t line = counting ? lines + uint64_t(std::count(a, a + at, '\n')) + 1
                                         : lines_before(*recount, compared + at) + 1;
                uint64_t off = compared + at + 1;
                if (c.print_bytes)
                    out_printf(cx, "%s %s differ: byte %llu, line %llu is %s %s %s %s\n",
                               in[0].name.c_str(), in[1].name.c_str(), (unsigned long long)off,
                               (unsigned long long)line, cmp_octal(a[at]).c_str(),
                               cmp_char(a[at]).c_str(), cmp_octal(b[at]).c_str(),
                               cmp_char(b[at]).c_str());
                else
                    out_printf(cx, "%s %s differ: char %llu, line %llu\n", in[0].name.c_str(),
                               in[1].name.c_str(), (unsigned long long)off,
                               (unsigned long long)line);
                return 1;
            }
            differed = true;
            out.clear();
            std::string num = std::to_string(compared + at + 1);
            if (int(num.size()) < width) out.append(size_t(width) - num.size(), ' ');
            out += num + " " + cmp_octal(a[at]) + " ";
            if (c.print_bytes) {
                std::string ch = cmp_char(a[at]);
                ch.resize(std::max<size_t>(ch.size(), 4), ' ');
                out += ch + " ";
            }
            out += cmp_octal(b[at]);
            if (c.print_bytes) out += " " + cmp_char(b[at]);
            out.push_back('\n');
            out_bytes(cx, out);
            at++;
        }
        if (counting) lines += uint64_t(std::count(a, a + n, '\n'));
        if (n > 0) last = a[n - 1];
        compared += n;
        if (len[0] == len[1]) {
            if (size_t(len[0]) == want) continue;
            break;
        }
        if (!c.quiet) {
            if (compared > 0 && !c.verbose) lines = lines_upto(lines, compared);
            const std::string& shorter = len[0] < len[1] ? in[0].name : in[1].name;
            if (compared == 0) fail(cx, "EOF on %s which is empty", shorter.c_str());
            else if (c.verbose)
                fail(cx, "EOF on %s after byte %llu", shorter.c_str(),
                     (unsigned long long)compared);
            else if (last == '\n')
                fail(cx, "EOF on %s after byte %llu, line %llu", shorter.c_str(),
                     (unsigned long long)compared, (unsigned long long)lines);
            else
                fail(cx, "EOF on %s after byte %llu, in line %llu", shorter.c_str(),
                     (unsigned long long)compared, (unsigned long long)lines + 1);
        }
        return 1;
    }
    return differed ? 1 : 0;
}

int cmp_main(Tool_Ctx& cx, std::span<const std::string_view> args) {
    // Each bad option is reported when its turn comes, as a bad count before it is, with cmp's
    // own Try line (the program named first).
    Opt_Result r = opts_parse(cx, args, {cmp_opts, 0, false, Opt_Errors::In_Order});
    Cmp c;
    int status = cmp_options(cx, args, r, c);
    if (status >= 0) return status;
    return cmp_run(cx, c, r.operands);
}

} // namespace

Tool_Cmd cmp_cmd() {
    return {"cmp", cmp_main, "compare two files byte by byte", false, cmp_help, 2};
}

} // namespace kt
