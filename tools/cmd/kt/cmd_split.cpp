// split: copies its input into output files PREFIXaa, PREFIXab, ... by records, bytes, bytes of
// whole records, or into N chunks (one of which can go to standard output). An output file is
// checked not to be the input (named or standard input) before it is truncated. Entry point
// split_main; rows in tools/cmd/test/split_test.cpp.
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "tools/cmd/kt/lib/common.h"
#include "tools/cmd/kt/lib/fs.h"
#include "tools/cmd/kt/lib/line_reader.h"
#include "tools/cmd/kt/lib/opt.h"
#include "tools/cmd/kt/lib/out.h"
#include "tools/cmd/kt/lib/text_io.h"
#include "tools/cmd/kt/table.h"

namespace kt {

namespace {

constexpr char split_help[] =
    "Usage: split [OPTION]... [FILE [PREFIX]]\n"
    "Output pieces of FILE to PREFIXaa, PREFIXab, ...;\n"
    "default size is 1000 lines, and default PREFIX is 'x'.\n"
    "\n"
    "With no FILE, or when FILE is -, read standard input.\n"
    "\n"
    "Mandatory arguments to long options are mandatory for short options too.\n"
    "  -a, --suffix-length=N\n"
    "         generate suffixes of length N (default 2)\n"
    "  --additional-suffix=SUFFIX\n"
    "         append an additional SUFFIX to file names\n"
    "  -b, --bytes=SIZE\n"
    "         put SIZE bytes per output file\n"
    "  -C, --line-bytes=SIZE\n"
    "         put at most SIZE bytes of records per output file\n"
    "  -d\n"
    "         use numeric suffixes starting at 0, not alphabetic\n"
    "  --numeric-suffixes[=FROM]\n"
    "         same as -d, but allow setting the start value\n"
    "  -x\n"
    "         use hex suffixes starting at 0, not alphabetic\n"
    "  --hex-suffixes[=FROM]\n"
    "         same as -x, but allow setting the start value\n"
    "  -e, --elide-empty-files\n"
    "         do not generate empty output files with '-n'\n"
    "  --filter=COMMAND\n"
    "         write to shell COMMAND; file name is $FILE\n"
    "  -l, --lines=NUMBER\n"
    "         put NUMBER lines/records per output file\n"
    "  -n, --number=CHUNKS\n"
    "         generate CHUNKS output files; see explanation below\n"
    "  -t, --separator=SEP\n"
    "         use SEP instead of newline as the record separator;\n"
    "         '\\0' (zero) specifies the NUL character\n"
    "  -u, --unbuffered\n"
    "         immediately copy input to output with '-n r/...'\n"
    "  --verbose\n"
    "         print a diagnostic just before each\n"
    "         output file is opened\n"
    "\n"
    "The SIZE argument is an integer and optional unit (example: 10K is 10*1024).\n"
    "Units are K,M,G,T,P,E,Z,Y,R,Q (powers of 1024) or KB,MB,... (powers of 1000).\n"
    "Binary prefixes can be used, too: KiB=K, MiB=M, and so on.\n"
    "\n"
    "CHUNKS may be:\n"
    "  N       split into N files based on size of input\n"
    "  K/N     output Kth of N to stdout\n"
    "  l/N     split into N files without splitting lines/records\n"
    "  l/K/N   output Kth of N to stdout without splitting lines/records\n"
    "  r/N     like 'l' but use round robin distribution\n"
    "  r/K/N   likewise but only output Kth of N to stdout\n";

enum Split_Opt : int {
    S_Suffix_Len = 1,
    S_Additional,
    S_Bytes,
    S_Line_Bytes,
    S_D,
    S_Numeric,
    S_X,
    S_Hex,
    S_Elide,
    S_Filter,
    S_Lines,
    S_Number,
    S_Sep,
    S_Unbuffered,
    S_Verbose,
    S_Num, // -NUM
};

constexpr Opt_Spec split_opts[] = {
    {'a', "suffix-length", Opt_Arg::Required, S_Suffix_Len},
    {0, "additional-suffix", Opt_Arg::Required, S_Additional},
    {'b', "bytes", Opt_Arg::Required, S_Bytes},
    {'C', "line-bytes", Opt_Arg::Required, S_Line_Bytes},
    {'d', "", Opt_Arg::None, S_D},
    {0, "numeric-suffixes", Opt_Arg::Optional, S_Numeric},
    {'x', "", Opt_Arg::None, S_X},
    {0, "hex-suffixes", Opt_Arg::Optional, S_Hex},
    {'e', "elide-empty-files", Opt_Arg::None, S_Elide},
    {0, "filter", Opt_Arg::Required, S_Filter},
    {'l', "lines", Opt_Arg::Required, S_Lines},
    {'n', "number", Opt_Arg::Required, S_Number},
    {'t', "separator", Opt_Arg::Required, S_Sep},
    {'u', "unbuffered", Opt_Arg::None, S_Unbuffered},
    {0, "verbose", Opt_Arg::None, S_Verbose},
    {0, "help", Opt_Arg::None, Opt_Help},
    {0, "version", Opt_Arg::None, Opt_Version},
};

enum class Split_Kind : uint8_t { None = 0, Lines = 1, Bytes = 2, Line_Bytes = 3, Chunks = 4 };
enum class Chunk_Mode : uint8_t { Bytes = 0, Lines = 1, Round_Robin = 2 };

constexpr size_t Out_Buffer = 262144;   // each output file's write buffer
constexpr size_t Direct_Write = 131072; // pieces this long bypass the buffer
// Byte modes read this much at a time: with the kernel's pages on both sides of the copy a
// buffer past the processor's second-level cache (1 MiB here) halves the speed.
constexpr size_t Read_Chunk = 262144;
constexpr int Max_Widen_Groups = 16;

struct Split_State {
    std::string prefix = "x", additional;
    uint64_t radix = 26;
    std::string_view alphabet = "abcdefghijklmnopqrstuvwxyz";
    int64_t suffix_length = 2;
    bool auto_widen = true;
    uint64_t counter = 0;
    bool verbose = false, elide = false;
    char sep = '\n';
    bool input_known = false;
    uint64_t input_dev = 0, input_ino = 0;
    std::string input_name;
    bool error = false;
};

struct Out_File {
    File_Handle h;
    bool open = false;
    std::string name;
    std::string buf;
    uint64_t count = 0; // records or bytes in the file, as the mode counts
};

uint64_t sat_pow(uint64_t base, int64_t exp) {
    uint64_t r = 1;
    for (int64_t i = 0; i < exp; i++)
        if (__builtin_mul_overflow(r, base, &r)) return UINT64_MAX;
    return r;
}

void digits(std::string& out, const Split_State& s, uint64_t value, int64_t width) {
    // A suffix longer than any text can hold is memory that cannot be had, and is reported so.
    if (uint64_t(width) > out.max_size() - out.size()) throw std::bad_alloc();
    size_t at = out.size();
    out.append(size_t(width), s.alphabet[0]);
    for (int64_t i = width - 1; i >= 0 && value; i--) {
        out[at + size_t(i)] = s.alphabet[value % s.radix];
        value /= s.radix;
    }
}

// The next file name, or false when the names are used up.
bool split_name(Split_State& s, std::string& name) {
    uint64_t n = s.counter++;
    name = s.prefix;
    if (!s.auto_widen) {
        if (n >= sat_pow(s.radix, s.suffix_length)) return false;
        digits(name, s, n, s.suffix_length);
    } else {
        int w = 1;
        for (;; w++) {
            if (w > Max_Widen_Groups) return false;
            uint64_t group;
            if (__builtin_mul_overflow(s.radix - 1, sat_pow(s.radix, w), &group))
                group = UINT64_MAX;
            if (n < group) break;
            n -= group;
        }
        uint64_t p = sat_pow(s.radix, w);
        name.append(size_t(w - 1), s.alphabet[s.radix - 1]);
        name.push_back(s.alphabet[n / p]);
        digits(name, s, n % p, w);
    }
    name += s.additional;
    return true;
}

bool write_fd(Tool_Ctx& cx, Split_State& s, Out_File& f, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = write(f.h.fd(), bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            fail(cx, "%s: write error: %s", quotef(cx, f.name).data(),
                 err_text(sys_err(errno)).data());
            s.error = true;
            return false;
        }
        bytes.remove_prefix(size_t(n));
    }
    return true;
}

bool of_flush(Tool_Ctx& cx, Split_State& s, Out_File& f) {
    bool ok = write_fd(cx, s, f, f.buf);
    f.buf.clear();
    return ok;
}

bool of_write(Tool_Ctx& cx, Split_State& s, Out_File& f, std::string_view bytes) {
    if (bytes.size() >= Direct_Write) return of_flush(cx, s, f) && write_fd(cx, s, f, bytes);
    if (f.buf.size() + bytes.size() > Out_Buffer && !of_flush(cx, s, f)) return false;
    // Reserved at the first write, so that many round-robin files cost nothing until used.
    if (f.buf.capacity() < Out_Buffer) f.buf.reserve(Out_Buffer);
    f.buf.append(bytes);
    return true;
}

bool of_free(Tool_Ctx& cx, Split_State& s, Out_File& f) {
    if (!f.open) return true;
    bool ok = of_flush(cx, s, f);
    f.h.close();
    f.open = false;
    return ok;
}

// Opens the next output file. It is opened without truncation and checked against the input
// first: a name that leads to the input (also standard input) must not empty it. Only a regular
// file is then emptied: a FIFO or a device (/dev/null, a terminal) has nothing to cut, as an
// opening with truncation leaves it alone.
bool split_open(Tool_Ctx& cx, Split_State& s, Out_File& f) {
    if (!split_name(s, f.name)) {
        fail(cx, "output file suffixes exhausted");
        s.error = true;
        return false;
    }
    if (s.verbose) out_printf(cx, "creating file %s\n", quote(f.name).data());
    auto h = fs_open(cx, f.name, Open_Write | Open_Create, 0666);
    if (!h) {
        fail(cx, "%s: %s", quotef(cx, f.name).data(), err_text(h.error()).data());
        s.error = true;
        return false;
    }
    auto st = stream_stat(h->stream());
    if (s.input_known && st && st->dev == s.input_dev && st->ino == s.input_ino) {
        fail(cx, "%s would overwrite input; aborting", quote(f.name).data());
        s.error = true;
        return false;
    }
    if ((!st || st->kind == File_Kind::Regular) && ftruncate(h->fd(), 0) != 0) {
        fail(cx, "%s: %s", quotef(cx, f.name).data(), err_text(sys_err(errno)).data());
        s.error = true;
        return false;
    }
    f.h = std::move(*h);
    f.open = true;
    f.count = 0;
    return true;
}

// Reads up to `n` bytes; false after reporting a read failure.
bool read_some(Tool_Ctx& cx, Split_State& s, Stream* in, char* buf, size_t n, int64_t* got) {
    Io_Result r = in_read(cx, in, buf, n);
    if (r.err) {
        fail(cx, "%s: %s", quotef(cx, s.input_name).data(), err_text(r.err).data());
        s.error = true;
        return false;
    }
    *got = r.count;
    return true;
}

bool split_bytes(Tool_Ctx& cx, Split_State& s, Stream* in, uint64_t size) {
    std::vector<char> buf(Read_Chunk);
    Out_File f;
    for (;;) {
        int64_t got = 0;
        if (!read_some(cx, s, in, buf.data(), buf.size(), &got)) break;
        if (got <= 0) break;
        std::string_view rest(buf.data(), size_t(got));
        while (!rest.empty()) {
            if (!f.open && !split_open(cx, s, f)) return of_free(cx, s, f), false;
            size_t take = size_t(std::min<uint64_t>(rest.size(), size - f.count));
            if (!of_write(cx, s, f, rest.substr(0, take))) return of_free(cx, s, f), false;
            f.count += take;
            rest.remove_prefix(take);
            if (f.count == size && !of_free(cx, s, f)) return false;
        }
    }
    return of_free(cx, s, f) && !s.error;
}

bool split_lines(Tool_Ctx& cx, Split_State& s, Stream* in, Split_Kind kind, uint64_t size) {
    Out_File f;
    if (kind != Split_Kind::Line_Bytes) {
        // Whole chunks, cut at the NUMBERth separator of each file.
        std::vector<char> buf(Read_Chunk);
        for (;;) {
            int64_t got = 0;
            if (!read_some(cx, s, in, buf.data(), buf.size(), &got)) break;
            if (got <= 0) break;
            const char* p = buf.data();
            const char* end = p + got;
            while (p < end) {
                if (!f.open && !split_open(cx, s, f)) return of_free(cx, s, f), false;
                const char* q = p;
                while (f.count < size) {
                    const void* hit = memchr(q, s.sep, size_t(end - q));
                    if (!hit) {
                        q = end;
                        break;
                    }
                    q = static_cast<const char*>(hit) + 1;
                    f.count++;
                }
                if (!of_write(cx, s, f, std::string_view(p, size_t(q - p))))
                    return of_free(cx, s, f), false;
                p = q;
                if (f.count == size && !of_free(cx, s, f)) return false;
            }
        }
        return of_free(cx, s, f) && !s.error;
    }
    Line_Reader_Scope lr(cx, in);
    std::string_view rec;
    bool had = false;
    while (lr_next(cx, lr.r, s.sep, &rec, &had)) {
        uint64_t rec_size = rec.size() + (had ? 1 : 0);
        std::string whole(rec);
        if (had) whole.push_back(s.sep);
        std::string_view piece = whole;
        if (f.open && f.count + rec_size > size && !of_free(cx, s, f)) return false;
        if (rec_size > size) {
            while (piece.size() > size) {
                if (!split_open(cx, s, f) || !of_write(cx, s, f, piece.substr(0, size_t(size))) ||
                    !of_free(cx, s, f))
                    return of_free(cx, s, f), false;
                piece.remove_prefix(size_t(size));
            }
            if (!split_open(cx, s, f)) return false;
            f.count = 0;
        } else if (!f.open) {
            if (!split_open(cx, s, f)) return false;
        }
        if (!of_write(cx, s, f, piece)) return of_free(cx, s, f), false;
        f.count += piece.size();
    }
    if (lr.r.read_error) {
        fail(cx, "%s: %s", quotef(cx, s.input_name).data(), err_text(lr.r.read_error).data());
        s.error = true;
    }
    return of_free(cx, s, f) && !s.error;
}

struct Chunker {
    Split_State& s;
    uint64_t n, k; // k 0: every chunk to its file; else only chunk k to standard output
    uint64_t total;
    uint64_t start_counter;
    Out_File f;
    int64_t current = -1; // the chunk being written
    uint64_t next = 0;    // the first chunk whose file is not yet made or skipped

    // Chunk i starts at v * i + min(i, w), with v = T / N and w = T mod N: the first w chunks
    // hold one byte more than the others.
    uint64_t chunk_start(uint64_t i) const {
        uint64_t v = total / n, w = total % n;
        return v * i + std::min(i, w);
    }
    // The chunk that covers a byte offset below T.
    uint64_t chunk_of(uint64_t offset) const {
        uint64_t v = total / n, w = total % n, long_part = w * (v + 1);
        if (offset < long_part) return offset / (v + 1);
        return v ? std::min(n - 1, w + (offset - long_part) / v) : n - 1;
    }
    bool open_chunk(Tool_Ctx& cx, uint64_t c) {
        s.counter = start_counter + c;
        return split_open(cx, s, f);
    }
    bool go_to(Tool_Ctx& cx, uint64_t c) {
        if (current == int64_t(c)) return true;
        if (!of_free(cx, s, f)) return false;
        for (uint64_t j = next; j < c; j++)
            if (!s.elide && (!open_chunk(cx, j) || !of_free(cx, s, f))) return false;
        next = c + 1;
        current = int64_t(c);
        return open_chunk(cx, c);
    }
    bool write(Tool_Ctx& cx, uint64_t c, std::string_view bytes) {
        if (k) {
            if (c + 1 == k) out_bytes(cx, bytes);
            return true;
        }
        return go_to(cx, c) && of_write(cx, s, f, bytes);
    }
    bool finish(Tool_Ctx& cx) {
        if (k) return true;
        if (!of_free(cx, s, f)) return false;
        for (uint64_t j = next; j < n; j++)
            if (!s.elide && (!open_chunk(cx, j) || !of_free(cx, s, f))) return false;
        return true;
    }
};

bool split_chunks(Tool_Ctx& cx, Split_State& s, Stream* in, Chunk_Mode mode, uint64_t n, uint64_t k,
                  bool size_known, uint64_t size) {
    if (mode == Chunk_Mode::Round_Robin) {
        std::vector<Out_File> files(k ? 0 : size_t(std::min<uint64_t>(n, 1u << 20)));
        uint64_t start = s.counter;
        if (!k && !s.elide)
            for (Out_File& f : files)
                if (!split_open(cx, s, f)) {
                    for (Out_File& g : files) of_free(cx, s, g);
                    return false;
                }
        Line_Reader_Scope lr(cx, in);
        std::string_view rec;
        bool had = false;
        bool ok = true;
        for (uint64_t r = 0; ok && lr_next(cx, lr.r, s.sep, &rec, &had); r++) {
            uint64_t c = r % n;
            if (k) {
                if (c + 1 == k) {
                    out_bytes(cx, rec);
                    if (had) out_byte(cx, s.sep);
                }
                continue;
            }
            Out_File& f = files[c];
            if (!f.open) {
                uint64_t keep = s.counter;
                s.counter = start + c;
                ok = split_open(cx, s, f);
                s.counter = keep;
                if (!ok) break;
            }
            ok = of_write(cx, s, f, rec) &&
                 (!had || of_write(cx, s, f, std::string_view(&s.sep, 1)));
        }
        if (lr.r.read_error) {
            fail(cx, "%s: read error: %s", quotef(cx, s.input_name).data(),
                 err_text(lr.r.read_error).data());
            s.error = true;
        }
        for (Out_File& f : files) ok = of_free(cx, s, f) && ok;
        return ok && !s.error;
    }
    // The size must be known before the first chunk: a file's, or what a pipe holds.
    std::string held;
    if (!size_known) {
        auto whole = read_whole(cx, in, {});
        if (!whole) {
            fail(cx, "%s: read error: %s", quotef(cx, s.input_name).data(),
                 err_text(whole.error()).data());
            s.error = true;
            return false;
        }
        held.assign(*whole);
        base::mem_free({}, const_cast<char*>(whole->data()), whole->size());
        size = held.size();
    }
    Chunker ch{s, n, k, size, s.counter, {}, -1, 0};
    bool ok = true;
    uint64_t offset = 0;
    if (mode == Chunk_Mode::Bytes) {
        auto feed = [&](std::string_view bytes) {
            while (ok && !bytes.empty()) {
                uint64_t c = ch.chunk_of(offset);
                uint64_t end = c + 1 < n ? ch.chunk_start(c + 1) : size;
                size_t take = size_t(std::min<uint64_t>(bytes.size(), end - offset));
                ok = ch.write(cx, c, bytes.substr(0, take));
                bytes.remove_prefix(take);
                offset += take;
            }
        };
        if (!size_known) {
            feed(held);
        } else {
            std::vector<char> buf(Read_Chunk);
            while (ok && offset < size) {
                int64_t got = 0;
                if (!read_some(cx, s, in, buf.data(),
                               size_t(std::min<uint64_t>(buf.size(), size - offset)), &got)) {
                    ok = false;
                    break;
                }
                if (got <= 0) break;
                feed(std::string_view(buf.data(), size_t(got)));
            }
        }
    } else {
        uint64_t chunk = 0;
        auto record = [&](std::string_view rec, bool had) {
            if (size)
                chunk =
                    std::max(chunk, std::min(n - 1, offset < size ? ch.chunk_of(offset) : n - 1));
            ok = ch.write(cx, chunk, rec) &&
                 (!had || ch.write(cx, chunk, std::string_view(&s.sep, 1)));
            offset += rec.size() + (had ? 1 : 0);
        };
        if (!size_known) {
            size_t at = 0;
            while (ok && at < held.size()) {
                const void* hit = memchr(held.data() + at, s.sep, held.size() - at);
                size_t end =
                    hit ? size_t(static_cast<const char*>(hit) - held.data()) : held.size();
                record(std::string_view(held).substr(at, end - at), hit != nullptr);
                at = end + 1;
            }
        } else {
            Line_Reader_Scope lr(cx, in);
            std::string_view rec;
            bool had = false;
            while (ok && lr_next(cx, lr.r, s.sep, &rec, &had)) record(rec, had);
            if (lr.r.read_error) {
                fail(cx, "%s: read error: %s", quotef(cx, s.input_name).data(),
                     err_text(lr.r.read_error).data());
                s.error = true;
                ok = false;
            }
        }
    }
    if (ok) ok = ch.finish(cx);
    else of_free(cx, s, ch.f);
    return ok && !s.error;
}

enum class Num_Read : uint8_t { Ok, Bad, Big };

// Decimal digits only, at least one; past 64 bits the value is 2^64 - 1.
Num_Read read_digits(std::string_view t, uint64_t* out, uint64_t radix = 10) {
    if (t.empty()) return Num_Read::Bad;
    uint64_t v = 0;
    bool big = false;
    for (char c : t) {
        uint64_t d;
        if (c >= '0' && c <= '9') d = uint64_t(c - '0');
        else if (radix == 16 && c >= 'a' && c <= 'f') d = uint64_t(c - 'a' + 10);
        else return Num_Read::Bad;
        if (__builtin_mul_overflow(v, radix, &v) || __builtin_add_overflow(v, d, &v)) big = true;
    }
    *out = big ? UINT64_MAX : v;
    return big ? Num_Read::Big : Num_Read::Ok;
}

// SIZE of -b and -C: digits (maybe none) and an optional unit.
bool read_size(std::string_view t, uint64_t* out) {
    size_t i = 0;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') i++;
    uint64_t v = 1;
    if (i > 0) read_digits(t.substr(0, i), &v);
    std::string_view unit = t.substr(i);
    uint64_t mult = 1;
    if (unit == "b") mult = 512;
    else if (!unit.empty()) {
        static constexpr std::string_view letters = "KMGTPEZYRQ";
        char c = unit[0] == 'k' ? 'K' : unit[0] == 'm' ? 'M' : unit[0];
        size_t power = letters.find(c);
        if (power == std::string_view::npos) return false;
        std::string_view rest = unit.substr(1);
        uint64_t base;
        if (rest.empty() || rest == "iB") base = 1024;
        else if (rest == "B") base = 1000;
        else return false;
        mult = sat_pow(base, int64_t(power + 1));
    }
    if (__builtin_mul_overflow(v, mult, out)) *out = UINT64_MAX;
    return true;
}

// How the input is cut: the way, and its size, count or chunk.
struct Split_Way {
    Split_Kind kind = Split_Kind::None;
    Chunk_Mode mode = Chunk_Mode::Bytes;
    uint64_t amount = 1000, chunks = 0, chunk_k = 0;
};

// The options into `s` and `w`, with the suffix checks they need; -1 to go on, otherwise the
// exit status. The options are applied in order, each value checked where it stands with GNU
// split's words for it, and only one way of cutting may be chosen (one_way). The suffix is
// settled after them, since it depends on several: a suffix grows as files are made
// (auto_widen) only when neither its length nor its start was given; N chunks need a suffix
// wide enough to name all N (a length given too short is refused, one not given widened once
// it would reach three letters); and a numeric start must fit the suffix's length.
int split_options(Tool_Ctx& cx, const Opt_Result& parsed, Split_State& s, Split_Way& w) {
    bool has_length = false, has_from = false, hex_from = false, has_sep = false;
    uint64_t from = 0;
    std::string from_text;
    auto one_way = [&](Split_Kind k) {
        if (w.kind != Split_Kind::None) {
            fail_usage(cx, "cannot split in more than one way");
            return false;
        }
        w.kind = k;
        return true;
    };
    for (const Opt_Found& f : parsed.found) {
        std::string_view v = f.value;
        switch (f.id) {
        case Opt_Help: print_help(cx, split_help); return 0;
        case Opt_Version: print_version(cx); return 0;
        case S_Suffix_Len: {
            if (!v.empty() && v[0] == '-') {
                fail(cx, "invalid suffix length: %s: Numerical result out of range",
                     quote(v).data());
                return 1;
            }
            uint64_t n = 0;
            Num_Read r = read_digits(v, &n);
            if (r == Num_Read::Bad) {
                fail(cx, "invalid suffix length: %s", quote(v).data());
                return 1;
            }
            if (r == Num_Read::Big || n > uint64_t(INT64_MAX)) {
                fail(cx, "invalid suffix length: %s: Value too large for defined data type",
                     quote(v).data());
                return 1;
            }
            has_length = n != 0;
            if (n) s.suffix_length = int64_t(n);
            break;
        }
        case S_Additional:
            if (v.find('/') != std::string_view::npos) {
                fail_usage(cx, "invalid suffix %s, contains directory separator", quote(v).data());
                return 1;
            }
            s.additional = std::string(v);
            break;
        case S_Bytes:
        case S_Line_Bytes:
            if (!one_way(f.id == S_Bytes ? Split_Kind::Bytes : Split_Kind::Line_Bytes)) return 1;
            if (!read_size(v, &w.amount) || w.amount == 0) {
                fail(cx, "invalid number of %s: %s", f.id == S_Bytes ? "bytes" : "lines",
                     quote(v).data());
                return 1;
            }
            break;
        case S_Lines:
        case S_Num:
            if (!one_way(Split_Kind::Lines)) return 1;
            if (read_digits(v, &w.amount) == Num_Read::Bad || w.amount == 0) {
                fail(cx, "invalid number of lines: %s", quote(v).data());
                return 1;
            }
            break;
        case S_D:
        case S_X:
        case S_Numeric:
        case S_Hex: {
            bool hex = f.id == S_X || f.id == S_Hex;
            s.radix = hex ? 16 : 10;
            s.alphabet = hex ? "0123456789abcdef" : "0123456789";
            has_from = false;
            if (f.has_value) {
                if (read_digits(v, &from, hex ? 16 : 10) == Num_Read::Bad) {
                    fail_usage(cx, "%s: invalid start value for %s suffix", quote(v).data(),
                               hex ? "hexadecimal" : "numerical");
                    return 1;
                }
                has_from = true;
                hex_from = hex;
                from_text = std::string(v);
            }
            break;
        }
        case S_Elide: s.elide = true; break;
        case S_Filter: fail(cx, "--filter is not supported"); return 1;
        case S_Number: {
            if (!one_way(Split_Kind::Chunks)) return 1;
            std::vector<std::string_view> parts;
            for (size_t at = 0;;) {
                size_t slash = v.find('/', at);
                parts.push_back(
                    v.substr(at, slash == std::string_view::npos ? v.npos : slash - at));
                if (slash == std::string_view::npos) break;
                at = slash + 1;
            }
            if (parts.size() > 1 && (parts[0] == "l" || parts[0] == "r")) {
                w.mode = parts[0] == "l" ? Chunk_Mode::Lines : Chunk_Mode::Round_Robin;
                parts.erase(parts.begin());
            }
            if (parts.size() > 2) {
                fail(cx, "invalid number of chunks: %s", quote(v).data());
                return 1;
            }
            std::string_view n_text = parts.back();
            if (read_digits(n_text, &w.chunks) == Num_Read::Bad || w.chunks == 0) {
                fail(cx, "invalid number of chunks: %s", quote(n_text).data());
                return 1;
            }
            if (parts.size() == 2 && (read_digits(parts[0], &w.chunk_k) == Num_Read::Bad ||
                                      w.chunk_k == 0 || w.chunk_k > w.chunks)) {
                fail(cx, "invalid chunk number: %s", quote(parts[0]).data());
                return 1;
            }
            break;
        }
        case S_Sep: {
            char sep;
            if (v == "\\0") sep = '\0';
            else if (v.empty()) {
                fail(cx, "empty record separator");
                return 1;
            } else if (v.size() > 1) {
                fail(cx, "multi-character separator %s", quote(v).data());
                return 1;
            } else sep = v[0];
            if (has_sep && sep != s.sep) {
                fail(cx, "multiple separator characters specified");
                return 1;
            }
            s.sep = sep;
            has_sep = true;
            break;
        }
        case S_Unbuffered: break;
        case S_Verbose: s.verbose = true; break;
        }
    }
    const auto& ops = parsed.operands;
    if (ops.size() > 2) {
        fail_usage(cx, "extra operand %s", quote(ops[2]).data());
        return 1;
    }
    s.auto_widen = !has_length && !has_from;
    if (w.kind == Split_Kind::Chunks) {
        s.auto_widen = false;
        int64_t width = 1;
        while (sat_pow(s.radix, width) < w.chunks) width++;
        if (has_length && s.suffix_length < width) {
            fail(cx, "the suffix length needs to be at least %lld", (long long)width);
            return 1;
        }
        if (!has_length && width >= 3) s.suffix_length = width;
    }
    if (has_from) {
        uint64_t limit = sat_pow(s.radix, s.suffix_length);
        if (from >= limit) {
            fail_usage(cx, "%s start value is too large for the suffix length",
                       hex_from ? "hexadecimal suffix" : "numerical suffix");
            return 1;
        }
        s.counter = from;
    }
    return -1;
}

// The input opened and cut the way `w` says.
int split_run(Tool_Ctx& cx, Split_State& s, const Split_Way& w,
              std::span<const std::string_view> ops) {
    std::string_view name = ops.empty() ? "-" : ops[0];
    if (ops.size() > 1) s.prefix = std::string(ops[1]);
    s.input_name = std::string(name);
    File_Handle file;
    Stream* in = &cx.in;
    if (name != "-") {
        auto h = fs_open(cx, name, Open_Read, 0);
        if (!h) {
            fail(cx, "cannot open %s for reading: %s", quote(name).data(),
                 err_text(h.error()).data());
            return 1;
        }
        file = std::move(*h);
        in = file.stream();
    }
    bool size_known = false;
    uint64_t size = 0;
    if (auto st = stream_stat(in); st && st->kind == File_Kind::Regular) {
        s.input_known = true;
        s.input_dev = st->dev;
        s.input_ino = st->ino;
        size_known = true;
        size = uint64_t(std::max<int64_t>(st->size, 0));
    }
    bool ok;
    switch (w.kind) {
    case Split_Kind::Bytes: ok = split_bytes(cx, s, in, w.amount); break;
    case Split_Kind::Chunks:
        ok = split_chunks(cx, s, in, w.mode, w.chunks, w.chunk_k, size_known, size);
        break;
    default: ok = split_lines(cx, s, in, w.kind, w.amount); break;
    }
    return ok && !s.error ? 0 : 1;
}

int split_main(Tool_Ctx& cx, std::span<const std::string_view> args) {
    Opt_Result parsed = opts_parse(cx, args, Opt_Set{split_opts, S_Num, false});
    if (!parsed.ok) return 1;
    Split_State s;
    Split_Way w;
    int status = split_options(cx, parsed, s, w);
    if (status >= 0) return status;
    return split_run(cx, s, w, parsed.operands);
}

} // namespace

Tool_Cmd split_cmd() {
    return {"split", split_main, "split a file into pieces", false, split_help};
}

} // namespace kt
