// shuf: writes a random permutation of its input lines, its operands (-e) or a range of numbers
// (-i), or with -r random picks with repetition; a few records of a huge range are drawn in
// memory proportional to the sample. Entry point shuf_main; rows in tools/cmd/test/shuf_test.cpp.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <sys/random.h>
#include <unistd.h>
#include <unordered_map>
#include <vector>

#include "base/mem.h"
#include "tools/cmd/kt/lib/common.h"
#include "tools/cmd/kt/lib/fs.h"
#include "tools/cmd/kt/lib/opt.h"
#include "tools/cmd/kt/lib/out.h"
#include "tools/cmd/kt/lib/text_io.h"
#include "tools/cmd/kt/table.h"

namespace kt {

namespace {

constexpr char shuf_help[] =
    "Usage: shuf [OPTION]... [FILE]\n"
    "  or:  shuf -e [OPTION]... [ARG]...\n"
    "  or:  shuf -i LO-HI [OPTION]...\n"
    "Write a random permutation of the input lines to standard output.\n"
    "\n"
    "With no FILE, or when FILE is -, read standard input.\n"
    "\n"
    "Mandatory arguments to long options are mandatory for short options too.\n"
    "  -e, --echo                treat each ARG as an input line\n"
    "  -i, --input-range=LO-HI   treat each number LO through HI as an input line\n"
    "  -n, --head-count=COUNT    output at most COUNT lines\n"
    "  -o, --output=FILE         write result to FILE instead of standard output\n"
    "      --random-source=FILE  get random bytes from FILE\n"
    "  -r, --repeat              output lines can be repeated\n"
    "  -z, --zero-terminated     line delimiter is NUL, not newline\n";

enum Shuf_Opt : int { F_Echo = 1, F_Range, F_Count, F_Output, F_Source, F_Repeat, F_Zero };

constexpr Opt_Spec shuf_opts[] = {
    {'e', "echo", Opt_Arg::None, F_Echo},
    {'i', "input-range", Opt_Arg::Required, F_Range},
    {'n', "head-count", Opt_Arg::Required, F_Count},
    {'o', "output", Opt_Arg::Required, F_Output},
    {0, "random-source", Opt_Arg::Required, F_Source},
    {'r', "repeat", Opt_Arg::None, F_Repeat},
    {'z', "zero-terminated", Opt_Arg::None, F_Zero},
    {0, "help", Opt_Arg::None, Opt_Help},
    {0, "version", Opt_Arg::None, Opt_Version},
};

enum class Emit_Kind : uint8_t { Range_Number = 0, Operand = 1, Input_Line = 2 };

// Above this many records a small sample is drawn through a map instead of a full index array.
constexpr uint64_t Sparse_Min_Records = 0x400000;
// The output goes out in pieces of at least this size.
constexpr size_t Out_Piece = 0x20000;
constexpr size_t Sparse_Reserve_Max = 1048576;

struct Shuf_Random {
    uint64_t s[4] = {};
    File_Handle source;
    bool has_source = false;
    std::string name;
};

enum class Count_Read : uint8_t { Ok, Bad, Too_Large };

// Blanks, one optional "+", then digits only.
Count_Read read_count(std::string_view t, uint64_t* out) {
    size_t i = 0;
    while (i < t.size() && (t[i] == ' ' || (t[i] >= '\t' && t[i] <= '\r'))) i++;
    if (i < t.size() && t[i] == '+') i++;
    if (i == t.size()) return Count_Read::Bad;
    uint64_t v = 0;
    bool over = false;
    for (; i < t.size(); i++) {
        if (t[i] < '0' || t[i] > '9') return Count_Read::Bad;
        if (__builtin_mul_overflow(v, 10u, &v) ||
            __builtin_add_overflow(v, uint64_t(t[i] - '0'), &v))
            over = true;
    }
    if (over) return Count_Read::Too_Large;
    *out = v;
    return Count_Read::Ok;
}

uint64_t rotl(uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }

// The output built so far; written out (to standard output, or to the -o file when it streams)
// when it passes a piece.
struct Shuf_Out {
    std::string buf;
    int file_fd = -1; // streaming to the -o file
    std::string file_name;
    bool failed = false;
};

bool write_all_fd(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes.remove_prefix(size_t(n));
    }
    return true;
}

void flush_out(Tool_Ctx& cx, Shuf_Out& o, bool to_stdout) {
    if (to_stdout) {
        out_bytes(cx, o.buf);
        o.buf.clear();
        if (cx.write_failed) o.failed = true;
    } else if (o.file_fd >= 0) {
        if (!write_all_fd(o.file_fd, o.buf)) {
            int err = errno;
            o.buf.clear();
            fail(cx, "%s: write error: %s", quotef(cx, o.file_name).data(),
                 err_text(sys_err(err)).data());
            tool_exit(cx, 1);
        }
        o.buf.clear();
    }
}

uint64_t shuf_next_u64(Tool_Ctx& cx, Shuf_Random& r, Shuf_Out& o, bool to_stdout) {
    if (r.has_source) {
        unsigned char b[8];
        size_t have = 0;
        while (have < 8) {
            Io_Result got =
                in_read(cx, r.source.stream(), reinterpret_cast<char*>(b) + have, 8 - have);
            if (got.err || got.count <= 0) {
                if (to_stdout) flush_out(cx, o, true);
                if (got.err) fail(cx, "%s: %s", quote(r.name).data(), err_text(got.err).data());
                else fail(cx, "%s: end of file", quote(r.name).data());
                tool_exit(cx, 1);
            }
            have += size_t(got.count);
        }
        uint64_t v = 0;
        for (unsigned char c : b) v = v << 8 | c;
        return v;
    }
    uint64_t* s = r.s;
    uint64_t result = rotl(s[1] * 5, 7) * 9;
    uint64_t t = s[1] << 17;
    s[2] ^= s[0];
    s[3] ^= s[1];
    s[1] ^= s[2];
    s[0] ^= s[3];
    s[2] ^= t;
    s[3] = rotl(s[3], 45);
    return result;
}

// Rejections in a row that end the draw: a fair source rejects a number with a chance below
// range / 2^64, so this many come only from bytes that are not random (--random-source=/dev/zero
// would otherwise be drawn from for ever).
constexpr int Max_Rejections = 64;

// A number below `range`, each equally likely (multiply and reject).
uint64_t uniform_below(Tool_Ctx& cx, Shuf_Random& r, uint64_t range, Shuf_Out& o, bool to_stdout) {
    if (range < 2) return 0;
    unsigned __int128 m = (unsigned __int128)shuf_next_u64(cx, r, o, to_stdout) * range;
    uint64_t low = uint64_t(m);
    if (low < range) {
        uint64_t threshold = (0 - range) % range;
        for (int rejected = 0; low < threshold; rejected++) {
            if (rejected == Max_Rejections) {
                if (to_stdout) flush_out(cx, o, true);
                fail(cx, "%s: the bytes are not random enough to choose fairly",
                     quote(r.name).data());
                tool_exit(cx, 1);
            }
            m = (unsigned __int128)shuf_next_u64(cx, r, o, to_stdout) * range;
            low = uint64_t(m);
        }
    }
    return uint64_t(m >> 64);
}

// A line's place in the input. While the input is below 4 GiB both halves fit 32 bits, which
// halves the span array (10 M lines: 80 MB instead of 160 MB).
template <typename Off>
struct Line_Span {
    Off start, len;
};
using Narrow_Span = Line_Span<uint32_t>;
using Wide_Span = Line_Span<uint64_t>;

struct Records {
    Emit_Kind kind = Emit_Kind::Input_Line;
    uint64_t lo = 0;
    std::span<const std::string_view> operands;
    std::string_view input;
    std::vector<Narrow_Span> narrow;
    std::vector<Wide_Span> wide;
    bool is_wide = false;
    char delim = '\n';
};

// A line and the delimiter after it; the input's own delimiter is copied with the line when
// there is one, so the common case is one append.
template <typename Off>
void emit_line(std::string& buf, std::string_view input, Line_Span<Off> s, char delim) {
    size_t start = size_t(s.start), len = size_t(s.len);
    if (start + len < input.size()) {
        buf.append(input.data() + start, len + 1);
    } else {
        buf.append(input.data() + start, len);
        buf.push_back(delim);
    }
}

void emit_index(std::string& buf, const Records& r, uint64_t index) {
    switch (r.kind) {
    case Emit_Kind::Range_Number: buf.append(uint_str(r.lo + index)); break;
    case Emit_Kind::Operand: buf.append(r.operands[index]); break;
    case Emit_Kind::Input_Line:
        if (r.is_wide) emit_line(buf, r.input, r.wide[index], r.delim);
        else emit_line(buf, r.input, r.narrow[index], r.delim);
        return;
    }
    buf.push_back(r.delim);
}

// Cuts the input into spans: a count first, so the array is allocated once at its final size
// (growing by doubling peaked at 1.5 times it while copying).
template <typename Off>
void cut_lines(std::string_view in, char delim, std::vector<Line_Span<Off>>& out) {
    size_t count = size_t(std::count(in.begin(), in.end(), delim));
    if (!in.empty() && in.back() != delim) count++;
    out.resize(count);
    size_t at = 0, i = 0;
    while (at < in.size()) {
        const void* hit = memchr(in.data() + at, delim, in.size() - at);
        size_t end = hit ? size_t(static_cast<const char*>(hit) - in.data()) : in.size();
        out[i++] = {Off(at), Off(end - at)};
        at = end + 1;
    }
}

// The dense walk over the spans themselves rather than over an index array: no second array,
// and one cache miss less per record. Without a source file the draws cannot fail, so they are
// made Ahead steps early and the span, then the line it names, are prefetched: the walk waits
// on those two loads (10 M lines: 2.9 s without the prefetches, 2.0 s with them).
template <typename Off, typename After>
void shuffle_lines(Tool_Ctx& cx, std::vector<Line_Span<Off>>& spans, uint64_t k, const Records& rec,
                   Shuf_Random& rnd, Shuf_Out& o, bool to_stdout, After after_record) {
    constexpr uint64_t Ahead = 16;
    uint64_t n = spans.size();
    uint64_t ring[Ahead];
    bool ahead = !rnd.has_source;
    auto draw = [&](uint64_t f) {
        ring[f % Ahead] = uniform_below(cx, rnd, n - f, o, to_stdout);
        __builtin_prefetch(&spans[f + ring[f % Ahead]], 1);
    };
    if (ahead)
        for (uint64_t f = 0; f < Ahead && f < k; f++) draw(f);
    for (uint64_t j = 0; j < k; j++) {
        uint64_t r;
        if (ahead) {
            r = ring[j % Ahead];
            if (j + Ahead < k) draw(j + Ahead);
            uint64_t h = j + Ahead / 2;
            if (h < k)
                __builtin_prefetch(rec.input.data() + size_t(spans[h + ring[h % Ahead]].start));
        } else {
            r = uniform_below(cx, rnd, n - j, o, to_stdout);
        }
        std::swap(spans[j], spans[j + r]);
        emit_line(o.buf, rec.input, spans[j], rec.delim);
        if (!after_record()) break;
    }
}

// What the options ask for.
struct Shuf_Settings {
    bool echo = false, range = false, repeat = false, has_output = false, has_source = false;
    uint64_t lo = 0, hi = 0, head = UINT64_MAX;
    std::string output, source;
    char delim = '\n';
};

// The options into `set`, with their checks against each other and the operands; -1 to go on,
// otherwise the exit status.
int shuf_options(Tool_Ctx& cx, const Opt_Result& parsed, Shuf_Settings& set) {
    for (const Opt_Found& f : parsed.found) {
        switch (f.id) {
        case Opt_Help: print_help(cx, shuf_help); return 0;
        case Opt_Version: print_version(cx); return 0;
        case F_Echo: set.echo = true; break;
        case F_Repeat: set.repeat = true; break;
        case F_Zero: set.delim = '\0'; break;
        case F_Source:
            set.source = std::string(f.value);
            set.has_source = true;
            break;
        case F_Output:
            if (set.has_output) {
                fail(cx, "multiple output files specified");
                return 1;
            }
            set.output = std::string(f.value);
            set.has_output = true;
            break;
        case F_Count: {
            uint64_t n = 0;
            Count_Read c = read_count(f.value, &n);
            if (c == Count_Read::Bad) {
                fail(cx, "invalid line count: %s", quote(f.value).data());
                return 1;
            }
            if (c == Count_Read::Ok) set.head = std::min(set.head, n);
            break;
        }
        case F_Range: {
            if (set.range) {
                fail(cx, "multiple -i options specified");
                return 1;
            }
            set.range = true;
            std::string_view t = f.value;
            size_t dash = t.size() > 1 ? t.find('-', 1) : std::string_view::npos;
            if (dash == std::string_view::npos) {
                fail(cx, "invalid input range: %s", quote(t).data());
                return 1;
            }
            Count_Read a = read_count(t.substr(0, dash), &set.lo);
            Count_Read b = read_count(t.substr(dash + 1), &set.hi);
            if (a == Count_Read::Too_Large || (b == Count_Read::Too_Large && a == Count_Read::Ok)) {
                fail(cx, "invalid input range: %s: Value too large for defined data type",
                     quote(t).data());
                return 1;
            }
            if (a != Count_Read::Ok || b != Count_Read::Ok ||
                (set.hi != UINT64_MAX && set.lo > set.hi + 1) ||
                (set.lo == 0 && set.hi == UINT64_MAX)) {
                fail(cx, "invalid input range: %s", quote(t).data());
                return 1;
            }
            break;
        }
        }
    }
    const auto& ops = parsed.operands;
    if (set.echo && set.range) {
        fail_usage(cx, "cannot combine -e and -i options");
        return 1;
    }
    if (set.range && !ops.empty()) {
        fail_usage(cx, "extra operand %s", quote(ops[0]).data());
        return 1;
    }
    if (!set.echo && !set.range && ops.size() > 1) {
        fail_usage(cx, "extra operand %s", quote(ops[1]).data());
        return 1;
    }
    return -1;
}

// The settings carried out: the random source, the records (a range, the operands or an input's
// lines), the picks and their output.
int shuf_run(Tool_Ctx& cx, const Shuf_Settings& set, std::span<const std::string_view> ops) {
    Records rec;
    rec.delim = set.delim;
    Shuf_Random rnd;
    if (set.has_source) {
        auto f = fs_open(cx, set.source, Open_Read, 0);
        if (!f) {
            fail(cx, "%s: %s", quotef(cx, set.source).data(), err_text(f.error()).data());
            return 1;
        }
        rnd.source = std::move(*f);
        rnd.has_source = true;
        rnd.name = set.source;
    } else {
        unsigned char seed[32];
        size_t have = 0;
        while (have < sizeof seed) {
            ssize_t n = getrandom(seed + have, sizeof seed - have, 0);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                fail(cx, "getrandom: %s", err_text(sys_err(errno)).data());
                return 1;
            }
            have += size_t(n);
        }
        for (int w = 0; w < 4; w++)
            for (int k = 0; k < 8; k++) rnd.s[w] = rnd.s[w] << 8 | seed[w * 8 + k];
        if (!rnd.s[0] && !rnd.s[1] && !rnd.s[2] && !rnd.s[3]) rnd.s[0] = 1;
    }
    uint64_t n = 0;
    std::string_view whole;
    struct Whole_Free {
        std::string_view* w;
        ~Whole_Free() {
            if (!w->empty()) base::mem_free({}, const_cast<char*>(w->data()), w->size());
        }
    } whole_free{&whole};
    if (set.range) {
        rec.kind = Emit_Kind::Range_Number;
        rec.lo = set.lo;
        n = set.hi < set.lo ? 0 : set.hi - set.lo + 1;
    } else if (set.echo) {
        rec.kind = Emit_Kind::Operand;
        rec.operands = ops;
        n = ops.size();
    } else {
        std::string_view name = ops.empty() ? "-" : ops[0];
        File_Handle file;
        Stream* in = &cx.in;
        if (name != "-") {
            auto f = fs_open(cx, name, Open_Read, 0);
            if (!f) {
                fail(cx, "%s: %s", quotef(cx, name).data(), err_text(f.error()).data());
                return 1;
            }
            file = std::move(*f);
            in = file.stream();
        }
        auto r = read_whole(cx, in, {});
        if (!r) {
            fail(cx, "%s: read error: %s", quotef(cx, name).data(), err_text(r.error()).data());
            return 1;
        }
        whole = *r;
        rec.input = whole;
        rec.is_wide = whole.size() > UINT32_MAX;
        if (rec.is_wide) cut_lines(whole, rec.delim, rec.wide);
        else cut_lines(whole, rec.delim, rec.narrow);
        n = rec.is_wide ? rec.wide.size() : rec.narrow.size();
    }
    bool to_stdout = !set.has_output;
    Shuf_Out o;
    o.buf.reserve(262144);
    o.file_name = set.output;
    File_Handle out_file;
    auto open_output = [&] {
        auto f = fs_open(cx, set.output, Open_Write | Open_Create | Open_Truncate, 0666);
        if (!f) {
            fail(cx, "%s: %s", quotef(cx, set.output).data(), err_text(f.error()).data());
            return false;
        }
        out_file = std::move(*f);
        o.file_fd = out_file.fd();
        return true;
    };
    // Endless picks into a file are written as they are made rather than gathered for ever.
    if (set.has_output && set.repeat && set.head == UINT64_MAX && n > 0 && !open_output()) return 1;
    auto after_record = [&] {
        if (o.buf.size() >= Out_Piece) flush_out(cx, o, to_stdout);
        return !o.failed;
    };
    if (set.repeat) {
        if (n == 0 && set.head != 0) {
            fail(cx, "no lines to repeat");
            return 1;
        }
        for (uint64_t i = 0; i < set.head; i++) {
            emit_index(o.buf, rec, uniform_below(cx, rnd, n, o, to_stdout));
            if (!after_record()) break;
        }
    } else {
        uint64_t k = std::min(set.head, n);
        if (n > Sparse_Min_Records && set.head < n / 8) {
            std::unordered_map<uint64_t, uint64_t> map;
            map.reserve(size_t(std::min<uint64_t>(k, Sparse_Reserve_Max)));
            auto entry = [&](uint64_t p) {
                auto it = map.find(p);
                return it == map.end() ? p : it->second;
            };
            for (uint64_t j = 0; j < k; j++) {
                uint64_t t = j + uniform_below(cx, rnd, n - j, o, to_stdout);
                uint64_t a = entry(j), b = entry(t);
                map[t] = a;
                emit_index(o.buf, rec, b);
                if (!after_record()) break;
            }
        } else if (k > 0 && rec.kind == Emit_Kind::Input_Line) {
            if (rec.is_wide) shuffle_lines(cx, rec.wide, k, rec, rnd, o, to_stdout, after_record);
            else shuffle_lines(cx, rec.narrow, k, rec, rnd, o, to_stdout, after_record);
        } else if (k > 0) {
            std::vector<uint64_t> index;
            // More records than an index array can number is memory that cannot be had.
            if (n > index.max_size()) throw std::bad_alloc();
            index.resize(size_t(n));
            for (uint64_t i = 0; i < n; i++) index[i] = i;
            for (uint64_t j = 0; j < k; j++) {
                uint64_t r = uniform_below(cx, rnd, n - j, o, to_stdout);
                std::swap(index[j], index[j + r]);
                emit_index(o.buf, rec, index[j]);
                if (!after_record()) break;
            }
        }
    }
    if (to_stdout) {
        out_bytes(cx, o.buf);
        return 0;
    }
    if (o.file_fd < 0 && !open_output()) return 1;
    if (!write_all_fd(o.file_fd, o.buf)) {
        fail(cx, "%s: write error: %s", quotef(cx, set.output).data(),
             err_text(sys_err(errno)).data());
        return 1;
    }
    return 0;
}

int shuf_main(Tool_Ctx& cx, std::span<const std::string_view> args) {
    Opt_Result parsed = opts_parse(cx, args, Opt_Set{shuf_opts, 0, false});
    if (!parsed.ok) return 1;
    Shuf_Settings set;
    int status = shuf_options(cx, parsed, set);
    if (status >= 0) return status;
    return shuf_run(cx, set, parsed.operands);
}

} // namespace

Tool_Cmd shuf_cmd() { return {"shuf", shuf_main, "shuffle lines", false, shuf_help}; }

} // namespace kt
