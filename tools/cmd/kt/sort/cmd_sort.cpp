// sort: the command line (options, key definitions, input names), reading every input whole
// into memory, sorting it there on every core, merging sorted inputs (-m), the check mode, and
// writing the result (-o through a temporary file renamed over the output, so a failed write
// never truncates it).
// Covered by tools/cmd/test/sort_test.cpp.
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sched.h>
#include <string>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "base/mem.h"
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

constexpr int Status_Error = 2;
constexpr int Status_Disorder = 1;

// Field numbers and character offsets saturate here instead of overflowing.
constexpr int64_t Count_Max = int64_t(1) << 30;
// Threads by default: the processors this process may run on, at most this many.
constexpr int Default_Threads_Max = 8;
constexpr int Threads_Max = 64;
// The buffer grows by a chunk before each read of input of unknown size: the first chunk is
// this, and each next one twice the last, up to Read_Max.
constexpr size_t Read_First = size_t(1) << 20;
constexpr size_t Read_Max = size_t(64) << 20;
// Output to a file goes out in pieces of this size.
constexpr size_t Write_Buf = size_t(256) << 10;
enum Sort_Opt {
    Opt_Blanks = 1,
    Opt_Dict,
    Opt_Fold,
    Opt_General,
    Opt_Printable,
    Opt_Month,
    Opt_Human,
    Opt_Numeric,
    Opt_Random,
    Opt_Random_Source,
    Opt_Reverse,
    Opt_Version_Sort,
    Opt_Sort_Word,
    Opt_Batch,
    Opt_Check_c,
    Opt_Check_C,
    Opt_Check,
    Opt_Compress,
    Opt_Debug,
    Opt_Files0,
    Opt_Key,
    Opt_Merge,
    Opt_Output,
    Opt_Stable,
    Opt_Buffer,
    Opt_Tab,
    Opt_Temp,
    Opt_Parallel,
    Opt_Unique,
    Opt_Zero,
};

constexpr Opt_Spec sort_opts[] = {
    {'b', "ignore-leading-blanks", Opt_Arg::None, Opt_Blanks},
    {'d', "dictionary-order", Opt_Arg::None, Opt_Dict},
    {'f', "ignore-case", Opt_Arg::None, Opt_Fold},
    {'g', "general-numeric-sort", Opt_Arg::None, Opt_General},
    {'i', "ignore-nonprinting", Opt_Arg::None, Opt_Printable},
    {'M', "month-sort", Opt_Arg::None, Opt_Month},
    {'h', "human-numeric-sort", Opt_Arg::None, Opt_Human},
    {'n', "numeric-sort", Opt_Arg::None, Opt_Numeric},
    {'R', "random-sort", Opt_Arg::None, Opt_Random},
    {0, "random-source", Opt_Arg::Required, Opt_Random_Source},
    {'r', "reverse", Opt_Arg::None, Opt_Reverse},
    {'V', "version-sort", Opt_Arg::None, Opt_Version_Sort},
    {0, "sort", Opt_Arg::Required, Opt_Sort_Word},
    {0, "batch-size", Opt_Arg::Required, Opt_Batch},
    {'c', {}, Opt_Arg::None, Opt_Check_c},
    {'C', {}, Opt_Arg::None, Opt_Check_C},
    {0, "check", Opt_Arg::Optional, Opt_Check},
    {0, "compress-program", Opt_Arg::Required, Opt_Compress},
    {0, "debug", Opt_Arg::None, Opt_Debug},
    {0, "files0-from", Opt_Arg::Required, Opt_Files0},
    {'k', "key", Opt_Arg::Required, Opt_Key},
    {'m', "merge", Opt_Arg::None, Opt_Merge},
    {'o', "output", Opt_Arg::Required, Opt_Output},
    {'s', "stable", Opt_Arg::None, Opt_Stable},
    {'S', "buffer-size", Opt_Arg::Required, Opt_Buffer},
    {'t', "field-separator", Opt_Arg::Required, Opt_Tab},
    {'T', "temporary-directory", Opt_Arg::Required, Opt_Temp},
    {0, "parallel", Opt_Arg::Required, Opt_Parallel},
    {'u', "unique", Opt_Arg::None, Opt_Unique},
    {'z', "zero-terminated", Opt_Arg::None, Opt_Zero},
    {0, "help", Opt_Arg::None, Opt_Help},
    {0, "version", Opt_Arg::None, Opt_Version},
};

constexpr char sort_help[] =
    "Usage: sort [OPTION]... [FILE]...\n"
    "  or:  sort [OPTION]... --files0-from=F\n"
    "Write the lines of the FILEs (standard input for none or -), sorted.\n"
    "\n"
    "Ordering:\n"
    "  -b, --ignore-leading-blanks  ignore blanks at the start of each key\n"
    "  -d, --dictionary-order       only blanks, letters and digits count\n"
    "  -f, --ignore-case            lower-case letters as upper-case\n"
    "  -g, --general-numeric-sort   numbers as floating-point values (1e3, 0x10, inf,\n"
    "                               nan)\n"
    "  -i, --ignore-nonprinting     only printable characters count\n"
    "  -M, --month-sort             JAN < ... < DEC (anything else first)\n"
    "  -h, --human-numeric-sort     sizes with suffixes (2K, 1G)\n"
    "  -n, --numeric-sort           numbers by their value\n"
    "  -R, --random-sort            shuffled, equal keys together\n"
    "      --random-source=FILE     random bytes from FILE\n"
    "  -r, --reverse                the other way round\n"
    "  -V, --version-sort           version numbers in the text\n"
    "      --sort=WORD              general-numeric -g, human-numeric -h, month -M,\n"
    "                               numeric -n, random -R, version -V\n"
    "\n"
    "Other:\n"
    "      --batch-size=NMERGE      merge at most NMERGE inputs at once\n"
    "  -c, --check, --check=diagnose-first   say whether the input is sorted (and the\n"
    "                                        first line that is not)\n"
    "  -C, --check=quiet, --check=silent     only the exit status says it\n"
    "      --compress-program=PROG  (accepted; temporary files are not needed here)\n"
    "      --debug                  show which part of each line was compared\n"
    "      --files0-from=F          read the input files' names from F, each ended by\n"
    "                               a NUL\n"
    "  -k, --key=KEYDEF             sort by a key (see below)\n"
    "  -m, --merge                  merge inputs that are sorted already\n"
    "  -o, --output=FILE            write to FILE (it may be an input)\n"
    "  -s, --stable                 keep lines with equal keys in their order\n"
    "  -S, --buffer-size=SIZE       (accepted: the input is held in memory)\n"
    "  -t, --field-separator=SEP    fields end at SEP instead of where blanks begin\n"
    "  -T, --temporary-directory=DIR  (accepted)\n"
    "      --parallel=N             sort with N threads\n"
    "  -u, --unique                 one line of each run of equal keys\n"
    "  -z, --zero-terminated        lines end with NUL, not newline\n"
    "      --help                   show this help and exit\n"
    "      --version                show the version and exit\n"
    "\n"
    "KEYDEF is F[.C][OPTS][,F[.C][OPTS]]: from field F (character C, 1 the first) to\n"
    "the end field (to the end of the\n"
    "line when there is none; C 0 or none: the field's end). OPTS are letters of\n"
    "[bdfgiMhnRrV] for this key only.\n";

struct Sort_Cmd {
    Sort_Settings s;
    std::vector<std::string_view> names;
    std::string_view output;
    bool output_set = false;
    bool check = false;
    bool quiet = false;
    bool merge = false;
    std::string_view files0;
    bool files0_set = false;
    std::vector<std::string> files0_names;
};

std::string err_string(Error e) { return std::string(err_text(e)); }

// ---- Key definitions -------------------------------------------------------------------------

// Digits saturating at Count_Max; `at` moves past them. False when there is no digit.
bool key_count(std::string_view d, size_t& at, int64_t* out) {
    size_t start = at;
    int64_t v = 0;
    while (at < d.size() && d[at] >= '0' && d[at] <= '9') {
        v = v * 10 + (d[at] - '0');
        if (v > Count_Max) v = Count_Max;
        at++;
    }
    *out = v;
    return at > start;
}

// Ordering letters of a key; false at any other byte before a ',' or the end.
bool key_letters(std::string_view d, size_t& at, Sort_Key& k, bool end) {
    for (; at < d.size() && d[at] != ','; at++) {
        switch (d[at]) {
        case 'b': (end ? k.skip_end_blanks : k.skip_start_blanks) = true; continue;
        case 'd': k.dictionary = true; break;
        case 'f': k.fold = true; break;
        case 'g': k.mode = Sort_Mode::General; break;
        case 'h': k.mode = Sort_Mode::Human; break;
        case 'M': k.mode = Sort_Mode::Month; break;
        case 'n': k.mode = Sort_Mode::Numeric; break;
        case 'R': k.mode = Sort_Mode::Random; break;
        case 'V': k.mode = Sort_Mode::Version; break;
        case 'i': k.printable = true; break;
        case 'r': k.reverse = true; break;
        default: return false;
        }
        k.own_options = true;
    }
    return true;
}

bool parse_key(Tool_Ctx& cx, std::string_view d, Sort_Key& k) {
    size_t at = 0;
    auto bad = [&](const char* why, std::string_view shown) {
        fail(cx, "%s: invalid field specification %s", why, quote(shown).data());
        return false;
    };
    auto bad_count = [&](const char* where, size_t from) {
        fail(cx, "%s: invalid count at start of %s", where, quote(d.substr(from)).data());
        return false;
    };
    if (!key_count(d, at, &k.start_field)) return bad_count("invalid number at field start", 0);
    if (k.start_field == 0) return bad("field number is zero", d);
    if (at < d.size() && d[at] == '.') {
        at++;
        if (!key_count(d, at, &k.start_char)) return bad_count("invalid number after '.'", at);
        if (k.start_char == 0) return bad("character offset is zero", d);
    }
    if (!key_letters(d, at, k, false)) return bad("stray character in field spec", d);
    if (at < d.size()) { // ','
        at++;
        if (!key_count(d, at, &k.end_field)) return bad_count("invalid number after ','", at);
        if (k.end_field == 0) return bad("field number is zero", d);
        if (at < d.size() && d[at] == '.') {
            at++;
            if (!key_count(d, at, &k.end_char)) return bad_count("invalid number after '.'", at);
        }
        if (!key_letters(d, at, k, true) || at < d.size())
            return bad("stray character in field spec", d);
    }
    return true;
}

// ---- Threads -----------------------------------------------------------------------

int default_threads() {
    // A mask of 1024 bytes: machines with more processors than cpu_set_t holds still answer.
    constexpr size_t Mask_Bytes = 1024;
    alignas(cpu_set_t) unsigned char mask[Mask_Bytes] = {};
    auto* set = reinterpret_cast<cpu_set_t*>(mask);
    int n = sched_getaffinity(0, Mask_Bytes, set) == 0 ? CPU_COUNT_S(Mask_Bytes, set) : 1;
    if (n < 1) n = 1;
    return n > Default_Threads_Max ? Default_Threads_Max : n;
}

// Large buffers are backed by huge pages where the system allows it: touching gigabytes in 4 KiB
// pages costs a fault per page, which dominated reading a large input.
constexpr size_t Huge_Page = size_t(2) << 20;

template <class T>
void prefer_huge_pages(const base::Array<T>& a) {
    size_t bytes = size_t(a.cap) * sizeof(T);
    if (bytes < 2 * Huge_Page) return;
    uintptr_t lo =
        (reinterpret_cast<uintptr_t>(a.data) + Huge_Page - 1) & ~uintptr_t(Huge_Page - 1);
    uintptr_t hi = (reinterpret_cast<uintptr_t>(a.data) + bytes) & ~uintptr_t(Huge_Page - 1);
    if (hi > lo) madvise(reinterpret_cast<void*>(lo), hi - lo, MADV_HUGEPAGE);
}

// ---- Options ---------------------------------------------------------------------------------

// Parses the command line into `c`; a status when the command ends here (help, an error), else
// -1. The ordering options (-b, -d, -f, -n, ...) set the global key, the one every -k without
// its own letters inherits, so they are gathered first and the keys copy them when sort begins;
// the -k keys keep their order, which is the order of comparison. Each value is checked where
// it stands, with GNU sort's message for it (and its exit status 2, Status_Error; a bad word for
// --sort or --check is 1, as there). Two letters of different ordering modes (-n with -M) are
// refused only once every option is read, since GNU sort names all the modes given, in its own
// order.
int sort_options(Tool_Ctx& cx, std::span<const std::string_view> args, Sort_Cmd& c) {
    Opt_Result r = opts_parse(cx, args, {sort_opts});
    if (!r.ok) return Status_Error;
    Sort_Key& g = c.s.global;
    c.s.threads = default_threads();
    std::string mode_letters;
    auto set_mode = [&](Sort_Mode m, char letter) {
        g.mode = m;
        if (mode_letters.find(letter) == std::string::npos) mode_letters.push_back(letter);
    };
    for (const Opt_Found& f : r.found) {
        switch (f.id) {
        case Opt_Help: print_help(cx, sort_help); return 0;
        case Opt_Version: print_version(cx); return 0;
        case Opt_Blanks: g.skip_start_blanks = g.skip_end_blanks = true; break;
        case Opt_Dict: g.dictionary = true; break;
        case Opt_Fold: g.fold = true; break;
        case Opt_General: set_mode(Sort_Mode::General, 'g'); break;
        case Opt_Printable: g.printable = true; break;
        case Opt_Month: set_mode(Sort_Mode::Month, 'M'); break;
        case Opt_Human: set_mode(Sort_Mode::Human, 'h'); break;
        case Opt_Numeric: set_mode(Sort_Mode::Numeric, 'n'); break;
        case Opt_Random: set_mode(Sort_Mode::Random, 'R'); break;
        case Opt_Version_Sort: set_mode(Sort_Mode::Version, 'V'); break;
        case Opt_Reverse: g.reverse = true; break;
        case Opt_Sort_Word: {
            const std::string_view words[] = {"general-numeric", "human-numeric", "month",
                                              "numeric",         "random",        "version"};
            static constexpr Sort_Mode modes[] = {Sort_Mode::General, Sort_Mode::Human,
                                                  Sort_Mode::Month,   Sort_Mode::Numeric,
                                                  Sort_Mode::Random,  Sort_Mode::Version};
            size_t w = 0;
            while (w < std::size(words) && words[w] != f.value) w++;
            if (w == std::size(words)) {
                bad_argument(cx, f.value, "--sort", words);
                return 1;
            }
            g.mode = modes[w];
            break;
        }
        case Opt_Check_c: c.check = true; break;
        case Opt_Check_C: c.check = c.quiet = true; break;
        case Opt_Check:
            c.check = true;
            if (f.has_value) {
                if (f.value == "quiet" || f.value == "silent") {
                    c.quiet = true;
                } else if (f.value != "diagnose-first") {
                    const std::string_view words[] = {"quiet|silent", "diagnose-first"};
                    bad_argument(cx, f.value, "--check", words);
                    return 1;
                }
            }
            break;
        // The whole input is held in memory and nothing goes to temporary files, so these have
        // nothing to set; the random order's seed comes from the clock and the process, not from a
        // file.
        case Opt_Random_Source:
        case Opt_Batch:
        case Opt_Compress:
        case Opt_Debug:
        case Opt_Buffer:
        case Opt_Temp: break;
        case Opt_Files0:
            c.files0 = f.value;
            c.files0_set = true;
            break;
        case Opt_Key: {
            Sort_Key k;
            if (!parse_key(cx, f.value, k)) return Status_Error;
            c.s.keys.push_back(k);
            break;
        }
        case Opt_Merge: c.merge = true; break;
        case Opt_Output:
            if (c.output_set && c.output != f.value) {
                fail(cx, "multiple output files specified");
                return Status_Error;
            }
            c.output = f.value;
            c.output_set = true;
            break;
        case Opt_Stable: c.s.stable = true; break;
        case Opt_Tab: {
            int tab;
            if (f.value.empty()) {
                fail(cx, "empty tab");
                return Status_Error;
            }
            if (f.value == "\\0") {
                c.s.tab = 0;
                break;
            }
            if (f.value.size() > 1) {
                fail(cx, "multi-character tab %s", quote(f.value).data());
                return Status_Error;
            }
            tab = (unsigned char)f.value[0];
            if (c.s.tab >= 0 && c.s.tab != tab) {
                fail(cx, "incompatible tabs");
                return Status_Error;
            }
            c.s.tab = tab;
            break;
        }
        case Opt_Parallel: {
            size_t i = 0;
            uint64_t n = 0;
            // Any count is taken, however many digits it has: it stops growing past the cap.
            for (; i < f.value.size() && f.value[i] >= '0' && f.value[i] <= '9'; i++)
                if (n <= uint64_t(Threads_Max)) n = n * 10 + uint64_t(f.value[i] - '0');
            if (i == 0 || i < f.value.size() || n < 1) {
                fail(cx, "invalid number of threads: %s", quote(f.value).data());
                return Status_Error;
            }
            c.s.threads = int(n > Threads_Max ? Threads_Max : n);
            break;
        }
        case Opt_Unique: c.s.unique = true; break;
        case Opt_Zero: c.s.eol = '\0'; break;
        }
    }
    if (mode_letters.size() >= 2) {
        std::string ordered;
        for (char l : std::string_view("ghMnRV"))
            if (mode_letters.find(l) != std::string::npos) ordered.push_back(l);
        fail(cx, "options '-%s' are incompatible", ordered.c_str());
        return Status_Error;
    }
    c.names.assign(r.operands.begin(), r.operands.end());
    return -1;
}

// --files0-from: the names in F, each ended by a NUL (empty names dropped).
int files0_names(Tool_Ctx& cx, Sort_Cmd& c) {
    if (!c.names.empty()) {
        fail(cx, "extra operand %s", quote(c.names[0]).data());
        err_write(cx, "file operands cannot be combined with --files0-from\n");
        err_write(cx, "Try '" + std::string(cx.prog) + " --help' for more information.\n");
        return Status_Error;
    }
    std::string list;
    if (c.files0 == "-") {
        char buf[65536];
        for (;;) {
            Io_Result r = in_read(cx, &cx.in, buf, sizeof buf);
            if (r.err || r.count <= 0) break;
            list.append(buf, size_t(r.count));
        }
    } else {
        auto all = read_file_all(cx, c.files0);
        if (!all) {
            fail(cx, "cannot open %s for reading: %s", quote(c.files0).data(),
                 err_string(all.error()).c_str());
            return Status_Error;
        }
        list = std::move(*all);
    }
    size_t at = 0;
    while (at < list.size()) {
        size_t nul = list.find('\0', at);
        if (nul == std::string::npos) nul = list.size();
        if (nul > at) c.files0_names.push_back(list.substr(at, nul - at));
        at = nul + 1;
    }
    if (c.files0_names.empty()) {
        fail(cx, "no input from %s", quote(c.files0).data());
        return Status_Error;
    }
    for (const std::string& n : c.files0_names) c.names.push_back(n);
    return -1;
}

// ---- Output ----------------------------------------------------------------------------------

// Where sorted lines go: standard output through the output layer, or a descriptor (the -o
// file's temporary) through a buffer of its own.
struct Line_Out {
    int fd = -1;
    base::Array<char> buf;
    int error = 0; // the first write error

    explicit Line_Out(Tool_Ctx& cx, int f = -1) : fd(f) { buf.alloc = cx.alloc; }
    ~Line_Out() { base::array_free(buf); }
    Line_Out(const Line_Out&) = delete;
    Line_Out& operator=(const Line_Out&) = delete;

    void put(Tool_Ctx& cx, std::string_view line, char eol) {
        if (fd < 0) {
            out_bytes(cx, line);
            out_byte(cx, eol);
            return;
        }
        if (error) return;
        if (buf.cap - buf.len < int64_t(line.size()) + 1) {
            flush(cx);
            if (int64_t(line.size()) + 1 > buf.cap &&
                !base::array_reserve(buf, std::max<int64_t>(int64_t(line.size()) + 1, Write_Buf)))
                throw std::bad_alloc();
        }
        std::memcpy(buf.data + buf.len, line.data(), line.size());
        buf.len += int64_t(line.size());
        buf.data[buf.len++] = eol;
    }
    // False after a write error (kept in `error`).
    bool flush(Tool_Ctx& cx) {
        if (fd < 0) {
            out_flush(cx);
            return !cx.write_failed;
        }
        const char* p = buf.data;
        size_t left = size_t(buf.len);
        while (left > 0 && !error) {
            ssize_t n = write(fd, p, left);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                error = n < 0 ? errno : ENOSPC;
                break;
            }
            p += n;
            left -= size_t(n);
        }
        buf.len = 0;
        return !error;
    }
};

// Sorted lines lie anywhere in the buffer: reading them ahead of their turn hides the wait for
// memory that would otherwise come with every line.
constexpr size_t Prefetch_Ahead = 16;

void write_lines(Tool_Ctx& cx, const Sort_Settings& s, std::span<const Sort_Line> lines,
                 Line_Out& out) {
    for (size_t i = 0; i < lines.size(); i++) {
        if (i + Prefetch_Ahead < lines.size())
            __builtin_prefetch(s.buffer + lines[i + Prefetch_Ahead].offset);
        out.put(cx, line_text(s, lines[i]), s.eol);
        if (cx.write_failed || out.error) return;
    }
}

// ---- Names -------------------------------------------------------------------------

// A name no one can guess, for files made with O_EXCL beside others.
std::string random_name(std::string_view stem) {
    uint8_t r[8] = {};
    if (getrandom(r, sizeof r, 0) != ssize_t(sizeof r))
        for (size_t i = 0; i < sizeof r; i++) r[i] = uint8_t(uint64_t(getpid()) >> (i % 4 * 8) ^ i);
    std::string name(stem);
    static constexpr char hex[] = "0123456789abcdef";
    for (uint8_t b : r) name.append({hex[b >> 4], hex[b & 15]});
    return name;
}

// ---- Merging ---------------------------------------------------------------------------------

// Merges the inputs' runs of lines (input i is [starts[i], starts[i + 1])), each assumed sorted,
// into `out`: the smallest current line each time, ties going to the earliest input; with unique,
// a line whose keys equal the last one written is dropped.
void merge_runs(Tool_Ctx& cx, const Sort_Settings& s, std::span<const Sort_Line> lines,
                std::span<const size_t> starts, Line_Out& out) {
    std::vector<size_t> at(starts.begin(), starts.end() - 1);
    Sort_Line last{};
    bool any = false;
    for (;;) {
        size_t best = at.size();
        for (size_t i = 0; i < at.size(); i++)
            if (at[i] < starts[i + 1] &&
                (best == at.size() || line_compare(s, lines[at[i]], lines[at[best]]) < 0))
                best = i;
        if (best == at.size()) return;
        Sort_Line l = lines[at[best]++];
        if (!s.unique || !any || keys_compare(s, last, l) != 0) {
            out.put(cx, line_text(s, l), s.eol);
            last = l;
            any = true;
        }
        if (cx.write_failed || out.error) return;
    }
}

// ---- The sort --------------------------------------------------------------------------------

// Reads every input whole into one buffer, then sorts its lines in memory. Input of known size
// (regular files) is read into a buffer of its exact size; other input grows the buffer by chunks
// that double up to Read_Max.
struct Sorter {
    Sort_Cmd& c;
    base::Array<char> bytes;
    base::Array<Sort_Line> lines; // every input's lines, in input order
    base::Array<Sort_Deco> deco;
    size_t count = 0; // terminators in `bytes`

    Sorter(Tool_Ctx& cx, Sort_Cmd& cmd) : c(cmd) {
        bytes.alloc = lines.alloc = deco.alloc = cx.alloc;
    }
    ~Sorter() {
        base::array_free(bytes);
        base::array_free(lines);
        base::array_free(deco);
    }

    std::span<Sort_Line> all() { return {lines.data, size_t(lines.len)}; }

    // The settings see the buffer where it lies now, and the lines' records.
    void decorate_lines(Tool_Ctx& cx) {
        c.s.buffer = bytes.data;
        Alloc_Site_Scope here;
        decorate(cx, c.s, all(), deco);
    }

    // Takes the buffer at once when every input is a regular file of known size.
    void prepare(Tool_Ctx& cx) {
        uint64_t total = 1; // the terminator added to a last line without one
        for (std::string_view n : c.names) {
            auto st = n == "-" ? stream_stat(&cx.in) : fs_stat(cx, n, true);
            if (!st || st->kind != File_Kind::Regular) return;
            total += uint64_t(st->size);
        }
        Alloc_Site_Scope here;
        if (!base::array_reserve(bytes, int64_t(total))) throw std::bad_alloc();
        prefer_huge_pages(bytes);
    }

    // Reads one input; false after a reported failure.
    bool read_input(Tool_Ctx& cx, std::string_view name) {
        File_Handle fh;
        Stream* s = &cx.in;
        if (name != "-") {
            auto f = fs_open(cx, name, Open_Read, 0);
            if (!f) {
                fail(cx, "cannot read: %s: %s", quotef(cx, name).data(),
                     err_string(f.error()).c_str());
                return false;
            }
            fh = std::move(*f);
            s = fh.stream();
        }
        int64_t first = bytes.len;
        size_t chunk = Read_First;
        for (;;) {
            if (bytes.cap == bytes.len) {
                Alloc_Site_Scope here;
                if (!base::array_reserve(bytes, bytes.len + int64_t(chunk))) throw std::bad_alloc();
                prefer_huge_pages(bytes);
                chunk = std::min(chunk * 2, Read_Max);
            }
            size_t take = std::min(size_t(bytes.cap - bytes.len), Read_Max);
            Io_Result r = in_read(cx, s, bytes.data + bytes.len, take);
            if (r.err) {
                fail(cx, "read failed: %s: %s", quotef(cx, name).data(), err_string(r.err).c_str());
                return false;
            }
            if (r.count == 0) break;
            count += count_byte(bytes.data + bytes.len, size_t(r.count), (unsigned char)c.s.eol);
            bytes.len += r.count;
        }
        // Every line of the buffer ends with the terminator, also an input's last.
        if (bytes.len > 0 && bytes.data[bytes.len - 1] != c.s.eol) {
            if (bytes.len == bytes.cap && !base::array_reserve(bytes, bytes.len + 1))
                throw std::bad_alloc();
            bytes.data[bytes.len++] = c.s.eol;
            count++;
        }
        return cut_lines(cx, name, first);
    }

    // Appends the lines of the bytes from `at` on, each ended by the terminator. A line or a count
    // of lines too large for a line record fails the read.
    bool cut_lines(Tool_Ctx& cx, std::string_view name, int64_t at) {
        if (count > size_t(Sort_Line_Max)) return too_large(cx, name);
        Alloc_Site_Scope here;
        if (!base::array_reserve(lines, int64_t(count))) throw std::bad_alloc();
        prefer_huge_pages(lines);
        const char* b = bytes.data;
        while (at < bytes.len) {
            const char* nl = static_cast<const char*>(rawmemchr(b + at, c.s.eol));
            int64_t len = nl - (b + at);
            if (len > Sort_Line_Max) return too_large(cx, name);
            lines.data[lines.len] = {at, int32_t(len), int32_t(lines.len)};
            lines.len++;
            at += len + 1;
        }
        return true;
    }

    bool too_large(Tool_Ctx& cx, std::string_view name) {
        fail(cx, "read failed: %s: %s", quotef(cx, name).data(), strerror(EFBIG));
        return false;
    }
};

// ---- -o --------------------------------------------------------------------------------------

// The -o file is written to a temporary file in its folder first, so that a failed sort leaves
// it as it was. A new file is then given its name; an existing one gets the bytes written back
// into it, so that its other names, owner and mode stay (as `sort -o f f` must). Files that are
// not regular (devices, pipes) are written directly.
struct Output_File {
    std::string path; // the file, with a symbolic link followed
    std::string folder;
    int fd = -1;
    bool in_place = false;
    bool existing = false;  // a regular file is there: the result goes into it at the end
    std::string temp;       // a named temporary, when the folder cannot hold an unnamed one
    Tool_Ctx* cx = nullptr; // the run whose folder `temp` is named in

    ~Output_File() {
        if (fd >= 0) ::close(fd);
        if (!temp.empty() && cx) unlinkat(fs_dir_fd(*cx), temp.c_str(), 0);
    }
};

// A named temporary of the process is removed if a signal ends the process.
char g_named_temp[4096];
void remove_named_temp(int sig) {
    if (g_named_temp[0]) unlink(g_named_temp);
    signal(sig, SIG_DFL);
    raise(sig);
}

bool open_output(Tool_Ctx& cx, std::string_view name, Output_File& o) {
    o.cx = &cx;
    o.path = std::string(name);
    auto lst = fs_stat(cx, o.path, false);
    if (lst && lst->kind == File_Kind::Symlink) {
        auto real = fs_realpath(cx, o.path);
        if (real) o.path = *real;
    }
    auto st = fs_stat(cx, o.path, true);
    if (st && st->kind != File_Kind::Regular) {
        auto f = fs_open(cx, o.path, Open_Write | Open_Create | Open_Truncate, 0666);
        if (!f) {
            fail(cx, "open failed: %s: %s", quotef(cx, name).data(), err_string(f.error()).c_str());
            return false;
        }
        o.fd = f->release();
        o.in_place = true;
        return true;
    }
    size_t slash = o.path.rfind('/');
    o.folder = slash == std::string::npos ? "." : slash == 0 ? "/" : o.path.substr(0, slash);
    o.existing = bool(st);
    o.fd = openat(fs_dir_fd(cx), o.folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
    if (o.fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
        for (int tries = 0; tries < 100 && o.fd < 0; tries++) {
            std::string t = o.path + "." + random_name("sort");
            o.fd = openat(fs_dir_fd(cx), t.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0666);
            if (o.fd >= 0) o.temp = t;
            else if (errno != EEXIST) break;
        }
        if (!o.temp.empty() && cx.own_process && o.temp[0] == '/' &&
            o.temp.size() < sizeof g_named_temp) {
            std::memcpy(g_named_temp, o.temp.c_str(), o.temp.size() + 1);
            for (int sig : {SIGINT, SIGTERM, SIGHUP}) signal(sig, remove_named_temp);
        }
    }
    if (o.fd < 0) {
        int e = errno;
        fail(cx, "open failed: %s: %s", quotef(cx, name).data(), strerror(e));
        return false;
    }
    if (st) fchmod(o.fd, st->perm & 07777); // the file keeps its permissions
    return true;
}

// Copies the finished temporary into the existing file, which keeps its inode.
bool write_back(Tool_Ctx& cx, std::string_view name, Output_File& o) {
    int to = openat(fs_dir_fd(cx), o.path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
    if (to < 0) {
        int e = errno;
        fail(cx, "open failed: %s: %s", quotef(cx, name).data(), strerror(e));
        return false;
    }
    off_t size = lseek(o.fd, 0, SEEK_END);
    off_t done = 0;
    int e = size < 0 ? errno : 0;
    while (!e && done < size) {
        loff_t in_at = done, out_at = done;
        ssize_t n = copy_file_range(o.fd, &in_at, to, &out_at, size_t(size - done), 0);
        if (n > 0) {
            done += n;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        // No kernel copy here (or it stopped): the rest through a buffer.
        char buf[65536];
        ssize_t r = pread(o.fd, buf, sizeof buf, done);
        if (r <= 0) {
            e = r < 0 ? errno : EIO;
            break;
        }
        for (ssize_t w = 0; w < r && !e;) {
            ssize_t k = pwrite(to, buf + w, size_t(r - w), done + w);
            if (k > 0) w += k;
            else if (k < 0 && errno != EINTR) e = errno;
            else if (k == 0) e = EIO;
        }
        done += r;
    }
    if (!e && ftruncate(to, size) != 0) e = errno;
    if (::close(to) != 0 && !e) e = errno;
    if (e) {
        fail(cx, "write failed: %s: %s", quotef(cx, name).data(), strerror(e));
        return false;
    }
    return true;
}

// Puts the written temporary in place of the file.
bool finish_output(Tool_Ctx& cx, std::string_view name, Output_File& o) {
    if (o.in_place) return true;
    if (o.existing) {
        if (!write_back(cx, name, o)) return false;
        g_named_temp[0] = 0;
        return true;
    }
    if (o.temp.empty()) {
        for (int tries = 0; tries < 100 && o.temp.empty(); tries++) {
            std::string t = o.path + "." + random_name("sort");
            std::string self = "/proc/self/fd/" + std::to_string(o.fd);
            if (linkat(AT_FDCWD, self.c_str(), fs_dir_fd(cx), t.c_str(), AT_SYMLINK_FOLLOW) == 0)
                o.temp = t;
            else if (errno != EEXIST) break;
        }
        if (o.temp.empty()) {
            int e = errno;
            fail(cx, "write failed: %s: %s", quotef(cx, name).data(), strerror(e));
            return false;
        }
    }
    if (renameat(fs_dir_fd(cx), o.temp.c_str(), fs_dir_fd(cx), o.path.c_str()) != 0) {
        int e = errno;
        fail(cx, "write failed: %s: %s", quotef(cx, name).data(), strerror(e));
        return false;
    }
    o.temp.clear();
    g_named_temp[0] = 0;
    return true;
}

// ---- Check -----------------------------------------------------------------------------------

int sort_check(Tool_Ctx& cx, Sort_Cmd& c) {
    if (c.names.size() > 1) {
        fail(cx, "extra operand %s not allowed with -%c", quote(c.names[1]).data(),
             c.quiet ? 'C' : 'c');
        return Status_Error;
    }
    std::string_view name = c.names.empty() ? "-" : c.names[0];
    Sorter sorter(cx, c);
    sorter.prepare(cx);
    if (!sorter.read_input(cx, name)) return Status_Error;
    sorter.decorate_lines(cx);
    std::span<const Sort_Line> lines = sorter.all();
    for (size_t i = 1; i < lines.size(); i++) {
        int d = line_compare(c.s, lines[i - 1], lines[i]);
        if (d > 0 || (c.s.unique && d == 0)) {
            if (!c.quiet) {
                out_flush(cx);
                std::string msg = std::string(cx.prog) + ": " + std::string(name) + ":" +
                                  std::to_string(i + 1) + ": disorder: ";
                msg.append(line_text(c.s, lines[i])).push_back('\n');
                err_write(cx, msg);
            }
            return Status_Disorder;
        }
    }
    return 0;
}

// ---- The command -----------------------------------------------------------------------------

// Ends the output: the -o file put in place, or standard output's write failure reported as
// sort reports failures (status 2).
int end_output(Tool_Ctx& cx, Sort_Cmd& c, Line_Out& out, Output_File* file) {
    bool ok = out.flush(cx);
    if (file) {
        if (!ok) {
            fail(cx, "write failed: %s: %s", quotef(cx, c.output).data(), strerror(out.error));
            return Status_Error;
        }
        return finish_output(cx, c.output, *file) ? 0 : Status_Error;
    }
    if (!ok && cx.write_error && !is_broken_pipe(cx.write_error)) {
        std::string text(err_text(cx.write_error));
        cx.write_error = {};
        fail(cx, "write failed: %s: %s", quotef(cx, "standard output").data(), text.c_str());
        return Status_Error;
    }
    return 0;
}

int sort_main(Tool_Ctx& cx, std::span<const std::string_view> args) {
    Sort_Cmd c;
    if (int st = sort_options(cx, args, c); st >= 0) return st;
    if (c.files0_set)
        if (int st = files0_names(cx, c); st >= 0) return st;
    if (c.names.empty()) c.names.push_back("-");
    sort_settings_finish(c.s);
    if (c.check) return sort_check(cx, c);

    // Every input is read before the -o file is touched, so it may be one of them.
    Sorter sorter(cx, c);
    sorter.prepare(cx);
    std::vector<size_t> starts; // the lines before each input, then every line
    for (std::string_view n : c.names) {
        starts.push_back(size_t(sorter.lines.len));
        if (!sorter.read_input(cx, n)) return Status_Error;
    }
    starts.push_back(size_t(sorter.lines.len));
    sorter.decorate_lines(cx);
    std::unique_ptr<Output_File> file;
    if (c.output_set) {
        file = std::make_unique<Output_File>();
        if (!open_output(cx, c.output, *file)) return Status_Error;
    }
    Line_Out out(cx, file ? file->fd : -1);
    if (c.merge) {
        merge_runs(cx, c.s, sorter.all(), starts, out);
    } else {
        size_t kept = sort_lines(cx, c.s, sorter.all());
        c.s.deco = nullptr; // the records are done with
        base::array_free(sorter.deco);
        write_lines(cx, c.s, sorter.all().first(kept), out);
    }
    return end_output(cx, c, out, file.get());
}

} // namespace

Tool_Cmd sort_cmd() { return {"sort", sort_main, "sort lines of text", false, sort_help, 2}; }

} // namespace kt
