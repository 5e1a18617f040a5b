// tail: the end of each input (or everything from a line or byte on), reading regular files
// backwards from their end and streams through a bounded list of blocks, and the follow loop
// (-f, -F) that polls the files for growth, truncation, rotation and re-creation. Also
// tail_seek_lines and tail_lines_start, which head uses. Rows and follow tests in
// tools/cmd/test/head_tail_test.cpp.
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "base/clock.h"
#include "tools/cmd/kt/lib/common.h"
#include "tools/cmd/kt/lib/filters.h"
#include "tools/cmd/kt/lib/fs.h"
#include "tools/cmd/kt/lib/opt.h"
#include "tools/cmd/kt/lib/out.h"
#include "tools/cmd/kt/lib/text_io.h"
#include "tools/cmd/kt/table.h"

namespace kt {

// Returns the offset where the last n lines of the range from lower to end begin, or lower if the
// range holds fewer. It reads pieces of at most buf_size bytes from the end backwards with
// stream_pread and counts delimiters down, so only the tail of a large file is read. For
// "a\nb\nc\n" with end 6 and n 2, the delimiter at 5 is skipped, those at 3 and 1 are counted, and
// the result is 2, the start of "b".
int64_t tail_seek_lines(const Stream* s, int64_t end, uint64_t n, char delim, char* buf,
                        size_t buf_size, int64_t lower) {
    // Zero has to leave here: the countdown below decrements before it compares, so an unsigned 0
    // would wrap round and never match.
    if (n == 0) return end;
    if (end <= lower) return lower;
    int64_t piece_end = end;
    bool first = true;
    while (piece_end > lower) {
        int64_t piece_start =
            piece_end - int64_t(buf_size) > lower ? piece_end - int64_t(buf_size) : lower;
        size_t want = size_t(piece_end - piece_start), got = 0;
        // A read may return fewer bytes than asked for, so the piece is filled in a loop; end of
        // file or an error ends it with what has arrived.
        while (got < want) {
            Io_Result r = stream_pread(s, buf + got, want - got, piece_start + int64_t(got));
            if (r.count <= 0) break;
            got += size_t(r.count);
        }
        if (got == 0) return lower;
        size_t limit = got;
        // A delimiter that ends the input does not start another line.
        if (first && got == want && buf[got - 1] == delim) limit--;
        // Only the piece that touches the end may drop its last delimiter. In earlier pieces a
        // delimiter in the last byte does separate two lines and has to be counted.
        first = false;
        while (limit > 0) {
            const void* hit = memrchr(buf, (unsigned char)delim, limit);
            if (!hit) break;
            size_t at = size_t(static_cast<const char*>(hit) - buf);
            // The nth delimiter from the end belongs to the line before the wanted ones, so the
            // result is the byte after it.
            if (--n == 0) return piece_start + int64_t(at) + 1;
            limit = at;
        }
        piece_end = piece_start;
    }
    return lower;
}

// The same count as tail_seek_lines, over text already in memory. It gives an index into buf:
// buf.size() for no lines, 0 when buf holds n lines or fewer. "a\nb\nc" with n 2 gives 2; the
// missing final delimiter changes nothing.
size_t tail_lines_start(std::string_view buf, uint64_t n, char delim) {
    if (n == 0) return buf.size();
    size_t limit = buf.size();
    if (limit > 0 && buf[limit - 1] == delim) limit--;
    while (limit > 0) {
        const void* hit = memrchr(buf.data(), (unsigned char)delim, limit);
        if (!hit) break;
        size_t at = size_t(static_cast<const char*>(hit) - buf.data());
        if (--n == 0) return at + 1;
        limit = at;
    }
    return 0;
}

namespace {

// Size of the read buffer that tail_run lends to each input in turn and that tail_follow allocates
// for itself. It also bounds one block kept by tail_stream_end.
constexpr size_t Tail_Buf = 65536;
// The follow loop never polls more often than this, whatever -s says.
constexpr int64_t Min_Period_Ns = 10000000;
// A stop request of a hosted run is looked at this often while the loop sleeps.
constexpr int64_t Sleep_Slice_Ns = 50000000;

// Descriptor stays with the file that was opened, even if its name later points elsewhere. Name
// looks the path up again in each round and moves to whatever file it then names.
enum class Tail_Follow { None = 0, Descriptor = 1, Name = 2 };

// Ids that tail_options switches on. Spellings with the same effect share an id, and Opt_Number
// has no row in the table: it is handed to opts_parse separately.
enum Tail_Opt {
    Opt_C = 1,
    Opt_N = 2,
    Opt_F_Lower = 3,
    Opt_F_Upper = 4,
    Opt_Quiet = 5,
    Opt_Verbose = 6,
    Opt_Zero = 7,
    Opt_Sleep = 8,
    Opt_Pid = 9,
    Opt_Retry = 10,
    Opt_Max_Unchanged = 11,
    Opt_Number = 12,
    Opt_Until = 13,
    Opt_Timeout = 14,
};

// -f and --follow need separate rows because only the long form may carry a value; they share an
// id, and has_value tells them apart later.
constexpr Opt_Spec tail_opts[] = {
    {'c', "bytes", Opt_Arg::Required, Opt_C},
    {'n', "lines", Opt_Arg::Required, Opt_N},
    {'f', {}, Opt_Arg::None, Opt_F_Lower},
    {0, "follow", Opt_Arg::Optional, Opt_F_Lower},
    {'F', {}, Opt_Arg::None, Opt_F_Upper},
    {'q', "quiet", Opt_Arg::None, Opt_Quiet},
    {0, "silent", Opt_Arg::None, Opt_Quiet},
    {'v', "verbose", Opt_Arg::None, Opt_Verbose},
    {'z', "zero-terminated", Opt_Arg::None, Opt_Zero},
    {'s', "sleep-interval", Opt_Arg::Required, Opt_Sleep},
    {0, "pid", Opt_Arg::Required, Opt_Pid},
    {0, "retry", Opt_Arg::None, Opt_Retry},
    {0, "max-unchanged-stats", Opt_Arg::Required, Opt_Max_Unchanged},
    {0, "until", Opt_Arg::Required, Opt_Until},
    {0, "timeout", Opt_Arg::Required, Opt_Timeout},
    {0, "help", Opt_Arg::None, Opt_Help},
    {0, "version", Opt_Arg::None, Opt_Version},
};

constexpr char tail_help[] =
    "Usage: tail [OPTION]... [FILE]...\n"
    "Print the last 10 lines of each FILE to standard output.\n"
    "With more than one FILE, precede each with a header giving the file name.\n"
    "\n"
    "With no FILE, or when FILE is -, read standard input.\n"
    "\n"
    "  -c, --bytes=[+]NUM       output the last NUM bytes; or use -c +NUM to\n"
    "                             output starting with byte NUM of each file\n"
    "  -f, --follow[={name|descriptor}]\n"
    "                           output appended data as the file grows;\n"
    "                             an absent option argument means 'descriptor'\n"
    "  -F                       same as --follow=name --retry\n"
    "  -n, --lines=[+]NUM       output the last NUM lines, instead of the last 10;\n"
    "                             or use -n +NUM to skip NUM-1 lines at the start\n"
    "      --max-unchanged-stats=N  (accepted; following always checks the name)\n"
    "      --pid=PID            with -f, terminate after process ID, PID dies\n"
    "  -q, --quiet, --silent    never output headers giving file names\n"
    "      --retry              keep trying to open a file if it is inaccessible\n"
    "  -s, --sleep-interval=N   with -f, check the file every N seconds (default 0.1)\n"
    "      --until=TEXT         with -f, stop with status 0 after showing a line that\n"
    "                             contains TEXT (status 1 if --timeout ends it first)\n"
    "      --timeout=N          with -f, stop following after N seconds\n"
    "  -v, --verbose            always output headers giving file names\n"
    "  -z, --zero-terminated    line delimiter is NUL, not newline\n"
    "      --help     display this help and exit\n"
    "      --version  output version information and exit\n"
    "\n"
    "NUM may have a multiplier suffix:\n"
    "b 512, kB 1000, K 1024, MB 1000*1000, M 1024*1024,\n"
    "GB 1000*1000*1000, G 1024*1024*1024, and so on for T, P, E, Z, Y, R, Q.\n"
    "Binary prefixes can be used, too: KiB=K, MiB=M, and so on.\n";

// One input and what the follow loop has to remember about it. Standard input is borrowed from the
// context, while a named file is owned through its handle.
struct Tail_Entry {
    std::string name;
    File_Handle file;
    bool is_stdin = false;
    bool has_handle = false;
    // Offset of the next byte to show. The follow loop reads from here by position and compares it
    // with the current size to detect growth and truncation.
    int64_t position = 0;
    // Identity of the file last opened under this name; a change in either number means that the
    // name now leads to another file.
    uint64_t dev = 0, ino = 0;
    // Set while the name cannot be opened or looked up. It makes the follow loop try the name
    // again and limits the message about its loss to one.
    bool missing = false;
    // Read only by tail_run, to decide whether following is worth starting; the loop makes its own
    // check of the file kind in each round.
    bool followable = false;

    Stream* stream(Tool_Ctx& cx) { return is_stdin ? &cx.in : file.stream(); }
    // Closes a named file but leaves standard input open, as that stream belongs to the context.
    // Clearing has_handle makes the follow loop pass over the entry until the name is opened
    // again.
    void drop_handle() {
        if (!is_stdin) file.close();
        has_handle = false;
    }
};

// The search for the --until text in the output. The line buffer carries an unfinished line from
// one tail_out call to the next, so a text split between two reads is still found.
struct Until_State {
    bool active = false;
    std::string text;
    char delim = '\n';
    Byte_Buf line;
    bool seen = false;
    explicit Until_State(Tool_Ctx& cx) : line(cx) {}
};

// Settings and progress of one run: tail_options fills in the settings, tail_one adds the entries,
// and tail_follow works through them. A negative pid or timeout means that none was given.
struct Tail_Run {
    uint64_t count = 10;
    bool bytes = false;
    bool from_start = false;
    Tail_Follow follow = Tail_Follow::None;
    bool retry = false;
    int64_t pid = -1;
    double sleep = 0.1;
    double timeout = -1.0;
    bool until_given = false;
    std::string until;
    // -1 leaves the choice to the number of names, 0 suppresses headers and 1 forces them.
    int headers = -1;
    char delim = '\n';
    // Remembers that some input failed, so that the remaining ones are still handled and the exit
    // status becomes 1 at the end.
    bool error = false;
    bool any_header = false;
    Until_State until_state;
    std::vector<std::unique_ptr<Tail_Entry>> entries;
    explicit Tail_Run(Tool_Ctx& cx) : until_state(cx) {}
};

std::string concat2(std::string_view a, std::string_view b) {
    std::string s(a);
    s.append(b);
    return s;
}

// Makes an owned, NUL-terminated copy, so that the text can go to a %s conversion through c_str().
std::string err_string(Error e) { return std::string(err_text(e)); }

// Writes the bytes, then looks for the --until text in the lines they complete. The write comes
// first and is whole, so the matching line, and whatever followed it in the same block, is shown
// before the caller stops. With the text "done", a call with "do" only stores it; a later "ne\n"
// completes the line and sets seen.
void tail_out(Tool_Ctx& cx, Tail_Run& run, std::string_view bytes) {
    out_bytes(cx, bytes);
    Until_State& u = run.until_state;
    if (!u.active || u.seen) return;
    while (!bytes.empty()) {
        const void* hit = std::memchr(bytes.data(), (unsigned char)u.delim, bytes.size());
        if (!hit) {
            // No delimiter is left in this block, so the rest waits: a line is tested only once
            // its delimiter has arrived.
            u.line.append(bytes);
            return;
        }
        size_t at = size_t(static_cast<const char*>(hit) - bytes.data());
        u.line.append(bytes.substr(0, at));
        bytes.remove_prefix(at + 1);
        if (u.line.view().find(u.text) != std::string_view::npos) {
            u.seen = true;
            u.line.clear();
            return;
        }
        u.line.clear();
    }
}

// The rewrite of the historic form ("-20 file", "+3c", "-2bf file") into ordinary options.
std::vector<std::string> tail_obsolete(std::span<const std::string_view> args) {
    // Each way out before the end returns this plain copy, so arguments that do not fit the old
    // form exactly reach the option parser unchanged.
    std::vector<std::string> out(args.begin(), args.end());
    if (args.size() < 1 || args.size() > 2) return out;
    std::string_view a = args[0];
    if (a.size() < 2 || (a[0] != '-' && a[0] != '+')) return out;
    size_t i = 1;
    while (i < a.size() && a[i] >= '0' && a[i] <= '9') i++;
    // At least one digit is required, which leaves "-c", "-n" and "-f" to the ordinary parser.
    if (i == 1) return out;
    // The sign stays with the digits, so "+3c" becomes "-c" "+3" and still means a start position,
    // while "-2bf file" becomes "-c" "-2b" "-f" "file".
    std::string_view digits = a.substr(0, i);
    char letter = 0;
    if (i < a.size() && (a[i] == 'b' || a[i] == 'c' || a[i] == 'l')) letter = a[i++];
    bool follow = false;
    if (i < a.size() && a[i] == 'f') {
        follow = true;
        i++;
    }
    if (i != a.size()) return out;
    std::vector<std::string> r;
    r.push_back(letter == 'b' || letter == 'c' ? "-c" : "-n");
    // Only b is passed on as a suffix, since it multiplies by 512; c and l are already expressed
    // by the choice of -c or -n.
    r.push_back(concat2(digits, letter == 'b' ? "b" : ""));
    if (follow) r.push_back("-f");
    if (args.size() == 2) r.emplace_back(args[1]);
    return r;
}

// Accepts a number only if strtod consumes the whole text and the result is neither negative nor
// NaN. Infinity passes, and the users of the value cap it before converting it to nanoseconds. On
// failure out is left as it was.
bool parse_seconds(std::string_view v, double& out) {
    std::string s(v);
    if (s.empty()) return false;
    char* end = nullptr;
    errno = 0;
    double d = std::strtod(s.c_str(), &end);
    if (end != s.c_str() + s.size() || std::isnan(d) || d < 0) return false;
    out = d;
    return true;
}

std::string_view display_name(const Tail_Entry& e) {
    return e.name == "-" ? std::string_view("standard input") : std::string_view(e.name);
}

// Reports a failed read and marks the run as failed without ending it, so tail_run goes on to the
// next name.
void read_error(Tool_Ctx& cx, Tail_Run& run, const Tail_Entry& e, Error err) {
    fail(cx, "error reading %s: %s", quote(display_name(e)).data(), err_string(err).c_str());
    run.error = true;
}

// Last count units of a regular file, read backwards; the stream is left after what was shown.
void tail_seekable_end(Tool_Ctx& cx, Tail_Run& run, Tail_Entry& e, int64_t size, int64_t lower,
                       Mem_Buf& buf) {
    Stream* s = e.stream(cx);
    int64_t start;
    if (run.bytes) {
        // The cap keeps the conversion to a signed number valid. A count beyond the file size then
        // gives a start below lower, and the next line raises it to lower.
        uint64_t c = run.count > uint64_t(INT64_MAX) ? uint64_t(INT64_MAX) : run.count;
        start = size - int64_t(c) > lower ? size - int64_t(c) : lower;
    } else {
        // buf serves as scratch space for the search and is free again for the copy below.
        start = tail_seek_lines(s, size, run.count, run.delim, buf.data(), buf.size(), lower);
    }
    int64_t at = start;
    // The copy stops at the size measured by the caller. Bytes appended since then are left to the
    // follow loop, which continues from e.position.
    while (at < size) {
        size_t want = size - at < int64_t(buf.size()) ? size_t(size - at) : buf.size();
        Io_Result r = stream_pread(s, buf.data(), want, at);
        if (r.count <= 0) break;
        tail_out(cx, run, {buf.data(), size_t(r.count)});
        at += r.count;
    }
    stream_seek(s, at);
    e.position = at;
}

// Last count units of a stream: only as many read-sized blocks are kept as the count needs.
bool tail_stream_end(Tool_Ctx& cx, Tail_Run& run, Tail_Entry& e, Mem_Buf& buf) {
    // One read's worth of input with its delimiter count, so that a block can be dropped without
    // scanning it again.
    struct Block {
        Mem_Buf data;
        size_t bytes;
        uint64_t delims;
    };
    std::deque<std::unique_ptr<Block>> blocks;
    uint64_t total_bytes = 0, total_delims = 0;
    for (;;) {
        Io_Result r = in_read(cx, e.stream(cx), buf.data(), buf.size());
        if (r.err) {
            read_error(cx, run, e, r.err);
            return false;
        }
        if (r.count == 0) break;
        auto b = std::make_unique<Block>();
        b->data.reset(cx, size_t(r.count));
        std::memcpy(b->data.data(), buf.data(), size_t(r.count));
        b->bytes = size_t(r.count);
        b->delims =
            run.bytes ? 0 : count_byte(buf.data(), size_t(r.count), (unsigned char)run.delim);
        total_bytes += b->bytes;
        total_delims += b->delims;
        blocks.push_back(std::move(b));
        // Drops blocks from the front while the rest still covers the count; the newest block is
        // always kept. With blocks of 4, 4 and 4 bytes and a count of 5, the first goes because 8
        // bytes remain, and the second stays because 4 would be too few.
        while (blocks.size() > 1) {
            const Block& f = *blocks.front();
            // Lines need strictly more delimiters than the count, because the last one may only
            // end the input. For 2 lines, "b\nc\n" alone has 2 delimiters and its first line might
            // have begun in the dropped block; a third delimiter proves where it starts.
            bool enough = run.bytes ? total_bytes - f.bytes >= run.count
                                    : total_delims - f.delims > run.count;
            if (!enough) break;
            total_bytes -= f.bytes;
            total_delims -= f.delims;
            blocks.pop_front();
        }
    }
    // The kept blocks are joined because a line may cross from one into the next, and
    // tail_lines_start needs one continuous text.
    Mem_Buf joined{cx, size_t(total_bytes)};
    size_t at = 0;
    for (const auto& b : blocks) {
        std::memcpy(joined.data() + at, b->data.data(), b->bytes);
        at += b->bytes;
    }
    blocks.clear();
    std::string_view all(joined.data(), at);
    size_t start = run.bytes ? (total_bytes > run.count ? size_t(total_bytes - run.count) : 0)
                             : tail_lines_start(all, run.count, run.delim);
    if (start < all.size()) tail_out(cx, run, all.substr(start));
    e.position = 0;
    return true;
}

// Everything from line or byte count on.
bool tail_from_start(Tool_Ctx& cx, Tail_Run& run, Tail_Entry& e, bool seekable, int64_t lower,
                     Mem_Buf& buf) {
    // Positions count from 1, so +3 skips two units; +0 and +1 both show everything.
    uint64_t skip = run.count ? run.count - 1 : 0;
    e.position = 0;
    if (seekable && run.bytes) {
        // Limits the jump to below 2 to the power 62, so that a huge count does not overflow the
        // signed offset when lower is added.
        uint64_t jump = skip < (uint64_t(1) << 62) - 1 ? skip : (uint64_t(1) << 62) - 1;
        // If the seek fails, skip keeps its value and the loop below discards the bytes by reading
        // them.
        if (stream_seek(e.stream(cx), lower + int64_t(jump))) {
            skip = 0;
            e.position = lower + int64_t(jump);
        }
    }
    for (;;) {
        Io_Result r = in_read(cx, e.stream(cx), buf.data(), buf.size());
        if (r.err) {
            read_error(cx, run, e, r.err);
            return false;
        }
        if (r.count == 0) return true;
        std::string_view piece(buf.data(), size_t(r.count));
        // Added before the block is trimmed, so skipped bytes count as passed too.
        e.position += r.count;
        if (skip > 0) {
            if (run.bytes) {
                size_t drop = skip < piece.size() ? size_t(skip) : piece.size();
                piece.remove_prefix(drop);
                skip -= drop;
            } else {
                // Counting the whole block first settles two things: a block with fewer delimiters
                // than are left to skip is dropped at once, and otherwise the memchr calls below
                // are certain to find a hit.
                uint64_t n = count_byte(piece.data(), piece.size(), (unsigned char)run.delim);
                if (n < skip) {
                    skip -= n;
                    piece = {};
                } else {
                    // With two lines to skip in "a\nb\nc\n", at moves to 2 and then to 4, and
                    // "c\n" is shown. If the last skipped delimiter ends the block, the piece
                    // becomes empty and output starts with the next read.
                    size_t at = 0;
                    while (skip > 0) {
                        at = size_t(static_cast<const char*>(std::memchr(piece.data() + at,
                                                                         (unsigned char)run.delim,
                                                                         piece.size() - at)) -
                                    piece.data()) +
                             1;
                        skip--;
                    }
                    piece.remove_prefix(at);
                }
            }
        }
        if (!piece.empty()) tail_out(cx, run, piece);
    }
}

// Opens one name, prints its header and its tail, and adds an entry for the follow loop. A failure
// is reported and recorded in run.error. The way of reading depends on the request and on whether
// the input has a usable size and offset.
void tail_one(Tool_Ctx& cx, Tail_Run& run, std::string_view name, bool show_headers, Mem_Buf& buf) {
    auto e = std::make_unique<Tail_Entry>();
    e->name = std::string(name);
    e->is_stdin = name == "-";
    if (!e->is_stdin) {
        auto f = fs_open(cx, name, Open_Read, 0);
        if (!f) {
            fail(cx, "cannot open %s for reading: %s", quote(name).data(),
                 err_string(f.error()).c_str());
            run.error = true;
            // With --retry a name that cannot be opened is still kept. The missing mark makes the
            // follow loop try it, even when following by descriptor.
            if (run.follow != Tail_Follow::None && run.retry) {
                e->missing = true;
                e->followable = true;
                run.entries.push_back(std::move(e));
            }
            return;
        }
        e->file = std::move(*f);
    }
    e->has_handle = true;
    // The header waits until the open has succeeded, so a name that cannot be opened gets none.
    // any_header tells put_file_header whether an earlier header was printed.
    if (show_headers) {
        put_file_header(cx, name, !run.any_header);
        run.any_header = true;
    }
    auto st = stream_stat(e->stream(cx));
    if (st && st->kind == File_Kind::Directory) {
        fail(cx, "error reading %s: %s", quote(display_name(*e)).data(), "Is a directory");
        run.error = true;
        std::string bare(name);
        // By name, a directory is kept without a handle, since a file may later take its place. By
        // descriptor there is nothing to wait for, and no entry is added.
        if (run.follow == Tail_Follow::Name) {
            fail(cx, "%s: cannot follow end of this type of file", bare.c_str());
            e->drop_handle();
            e->followable = true;
            run.entries.push_back(std::move(e));
        } else if (run.follow == Tail_Follow::Descriptor) {
            fail(cx, "%s: cannot follow end of this type of file; giving up on this name",
                 bare.c_str());
        }
        return;
    }
    bool seekable = false;
    int64_t lower = 0;
    // Reading backwards needs a regular file whose reported size can be relied on; other inputs
    // are read through to their end as streams.
    if (st && st->kind == File_Kind::Regular && size_is_reliable(e->stream(cx), st->size)) {
        int64_t at = stream_tell(e->stream(cx));
        if (at >= 0) {
            seekable = true;
            // Standard input may already be partly consumed. Its current offset becomes the lower
            // bound, so the backward search does not show bytes from before it.
            lower = at;
        }
    }
    bool ok;
    if (run.from_start) {
        ok = tail_from_start(cx, run, *e, seekable, lower, buf);
    } else if (seekable) {
        tail_seekable_end(cx, run, *e, st->size, lower, buf);
        ok = true;
    } else {
        ok = tail_stream_end(cx, run, *e, buf);
    }
    // After a read error no entry is added, so this input is not followed.
    if (!ok) return;
    if (!e->is_stdin) {
        auto id = fs_stat_at(fs_dir_fd(cx), name, true);
        if (id) {
            e->dev = id->dev;
            e->ino = id->ino;
            e->followable = id->kind == File_Kind::Regular || id->kind == File_Kind::Char_Device ||
                            id->kind == File_Kind::Block_Device;
        }
    } else {
        // A pipe on standard input has been read to its end by now; only a regular file there can
        // still grow.
        e->followable = st && st->kind == File_Kind::Regular;
    }
    // Without following, the handle is closed at once, so a long list of names does not hold many
    // files open.
    if (run.follow == Tail_Follow::None) e->drop_handle();
    run.entries.push_back(std::move(e));
}

// Sleeps in slices of at most 50 ms and checks for a stop request after each: 120 ms becomes 50,
// 50 and 20.
void sleep_period(Tool_Ctx& cx, int64_t ns) {
    while (ns > 0) {
        int64_t slice = ns < Sleep_Slice_Ns ? ns : Sleep_Slice_Ns;
        timespec ts{time_t(slice / Nanos_Per_Sec), long(slice % Nanos_Per_Sec)};
        // nanosleep writes the time left back into ts, so a signal resumes the rest of the slice
        // and does not start it afresh.
        while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {}
        ns -= slice;
        job_check_cancel(cx);
    }
}

// Polls the entries in rounds until something ends the run. It returns true only when the --until
// text was shown, and false for a failed write, a vanished process or a passed deadline. The stop
// tests come after the reading, so even --timeout=0 gets one full round.
bool tail_follow(Tool_Ctx& cx, Tail_Run& run, bool headers, int64_t deadline) {
    double period_d = run.sleep * 1e9;
    // Capped before the cast, because converting a double outside the range of int64_t is
    // undefined; an interval of 0 is raised to 10 ms below.
    int64_t period = period_d > 9e18 ? int64_t(9e18) : int64_t(period_d);
    if (period < Min_Period_Ns) period = Min_Period_Ns;
    Mem_Buf buf(cx, Tail_Buf);
    auto& entries = run.entries;
    // The last entry is taken as the source of the latest output, so growth there continues
    // without a new header.
    ptrdiff_t last_header = entries.empty() ? -1 : ptrdiff_t(entries.size()) - 1;
    for (;;) {
        bool printed = false;
        for (size_t idx = 0; idx < entries.size(); idx++) {
            Tail_Entry& e = *entries[idx];
            // By name, the path is checked in each round. By descriptor this happens only for a
            // retried name that has not opened yet; success clears missing and ends the checks.
            bool check =
                e.name != "-" && (run.follow == Tail_Follow::Name || (run.retry && e.missing));
            if (check) {
                auto id = fs_stat_at(fs_dir_fd(cx), e.name, true);
                if (!id) {
                    if (!e.missing) {
                        fail(cx, "%s has become inaccessible: %s", quote(e.name).data(),
                             err_string(id.error()).c_str());
                        e.missing = true;
                        e.drop_handle();
                    }
                    continue;
                }
                // A name that was missing is opened again even if the device and inode numbers
                // match the old ones, because its handle was dropped.
                if (e.missing || id->dev != e.dev || id->ino != e.ino) {
                    auto f = fs_open(cx, e.name, Open_Read, 0);
                    // The name exists but does not open; nothing is changed, so the next round
                    // tries again.
                    if (!f) continue;
                    if (e.has_handle) {
                        fail(cx, "%s has been replaced;  following new file", quote(e.name).data());
                        e.drop_handle();
                    } else if (e.missing) {
                        fail(cx, "%s has appeared;  following new file", quote(e.name).data());
                    }
                    e.file = std::move(*f);
                    e.has_handle = true;
                    // The file is new to this entry, so all of it is shown, not only its last
                    // lines.
                    e.position = 0;
                    e.missing = false;
                    // The identity is taken from the opened handle, as the name may have moved
                    // between the lookup and the open; the lookup result is only the fallback.
                    auto now = stream_stat(e.file.stream());
                    e.dev = now ? now->dev : id->dev;
                    e.ino = now ? now->ino : id->ino;
                }
            }
            if (!e.has_handle) continue;
            auto st = stream_stat(e.stream(cx));
            if (!st || (st->kind != File_Kind::Regular && st->kind != File_Kind::Block_Device))
                continue;
            int64_t size = st->size;
            // A file shorter than what was already shown must have been cut, so reading starts
            // over: with position 500 and size 20, all 20 bytes are shown.
            if (size < e.position) {
                fail(cx, "%s: file truncated", quotef(cx, display_name(e)).data());
                e.position = 0;
            }
            // Reads only up to the size seen in this round, so a fast-growing file does not hold
            // up the others. Growth of 150000 bytes takes reads of 65536, 65536 and 18928.
            while (e.position < size) {
                size_t want =
                    size - e.position < int64_t(Tail_Buf) ? size_t(size - e.position) : Tail_Buf;
                Io_Result r = stream_pread(e.stream(cx), buf.data(), want, e.position);
                if (r.count < 1) break;
                // Tested after a successful read, so a header appears only with new bytes and only
                // when the output changes from one input to another.
                if (headers && last_header != ptrdiff_t(idx)) {
                    out_bytes(cx, "\n==> ");
                    out_bytes(cx, e.name == "-" ? std::string_view("'standard input'")
                                                : std::string_view(e.name));
                    out_bytes(cx, " <==\n");
                    last_header = ptrdiff_t(idx);
                }
                tail_out(cx, run, {buf.data(), size_t(r.count)});
                e.position += r.count;
                printed = true;
                if (run.until_state.seen) {
                    // This return bypasses the flush at the end of the round, so the matching line
                    // has to be flushed here.
                    out_flush(cx);
                    return true;
                }
            }
        }
        if (printed) out_flush(cx);
        if (cx.write_failed) return false;
        job_check_cancel(cx);
        // Signal 0 sends nothing and only tests whether the process exists; EPERM means that it
        // exists but belongs to someone else, so following goes on.
        if (run.pid >= 0 && kill(pid_t(run.pid), 0) != 0 && errno != EPERM) return false;
        if (deadline >= 0 && base::wall_ns() >= deadline) return false;
        sleep_period(cx, period);
    }
}

// A dash and a digit outside the historic form is not an option here: false after saying so.
bool tail_digits_in_context(Tool_Ctx& cx, std::span<const std::string_view> args) {
    for (size_t i = 0; i < args.size(); i++) {
        std::string_view a = args[i];
        if (a == "--") break;
        if (a.size() >= 2 && a[0] == '-' && a[1] >= '0' && a[1] <= '9') {
            bool value = false;
            if (i > 0) {
                std::string_view p = args[i - 1];
                if (p.size() >= 2 && p[0] == '-' && p[1] != '-') {
                    // The previous word takes a value from the next one only if its first c, n or
                    // s is its last letter. "-qn" does, "-n5" already has its value, and in "-cn"
                    // the n is the value of c.
                    size_t k = p.find_first_of("cns", 1);
                    value = k != std::string_view::npos && k == p.size() - 1;
                } else {
                    value = p == "--lines" || p == "--bytes" || p == "--until" || p == "--pid" ||
                            p == "--sleep-interval" || p == "--max-unchanged-stats" ||
                            p == "--timeout";
                }
            }
            if (!value) {
                fail(cx, "option used in invalid context -- %c", a[1]);
                return false;
            }
        }
    }
    return true;
}

// The options into `run`, with the warnings for those that only following uses; -1 to go on,
// otherwise the exit status.
int tail_options(Tool_Ctx& cx, const Opt_Result& r, Tail_Run& run) {
    bool timeout_given = false;
    for (const Opt_Found& f : r.found) {
        switch (f.id) {
        case Opt_Help: print_help(cx, tail_help); return 0;
        case Opt_Version: print_version(cx); return 0;
        case Opt_Number:
            fail(cx, "option used in invalid context -- %c", f.value.empty() ? '0' : f.value[0]);
            return 1;
        case Opt_C:
        case Opt_N: {
            run.bytes = f.id == Opt_C;
            std::string_view v = f.value;
            // A plus sign selects counting from the start; a minus sign is dropped, so "-n -20"
            // equals "-n 20". Each -c or -n sets unit, direction and count anew, so the last one
            // wins.
            run.from_start = !v.empty() && v[0] == '+';
            if (!v.empty() && (v[0] == '+' || v[0] == '-')) v.remove_prefix(1);
            Size_Value sv = parse_size_suffix(v);
            if (sv.bad) {
                fail(cx, "invalid number of %s: %s", run.bytes ? "bytes" : "lines",
                     quote(f.value).data());
                return 1;
            }
            run.count = sv.value;
            break;
        }
        case Opt_F_Lower:
            if (!f.has_value) {
                run.follow = Tail_Follow::Descriptor;
            } else {
                const std::string_view words[] = {"descriptor", "name"};
                int w = arg_choice(cx, f.value, "--follow", words);
                if (w < 0) return 1;
                // The index follows the order of words above, so the two have to change together.
                run.follow = w == 0 ? Tail_Follow::Descriptor : Tail_Follow::Name;
            }
            break;
        case Opt_F_Upper:
            // A later -f changes the mode back to Descriptor but leaves retry set.
            run.follow = Tail_Follow::Name;
            run.retry = true;
            break;
        case Opt_Quiet: run.headers = 0; break;
        case Opt_Verbose: run.headers = 1; break;
        case Opt_Zero: run.delim = '\0'; break;
        case Opt_Sleep:
        case Opt_Timeout: {
            double d;
            if (!parse_seconds(f.value, d)) {
                fail(cx, "invalid number of seconds: %s", quote(f.value).data());
                return 1;
            }
            if (f.id == Opt_Sleep) {
                run.sleep = d;
            } else {
                run.timeout = d;
                timeout_given = true;
            }
            break;
        }
        case Opt_Pid: {
            std::string v(f.value);
            char* end = nullptr;
            errno = 0;
            // Empty text skips strtoll and leaves end null, which is why the next line tests for
            // it first; errno catches numbers too large for the type.
            long long p = v.empty() ? -1 : std::strtoll(v.c_str(), &end, 10);
            if (v.empty() || end != v.c_str() + v.size() || errno || p < 0) {
                fail(cx, "invalid PID: %s", quote(f.value).data());
                return 1;
            }
            run.pid = p;
            break;
        }
        case Opt_Retry: run.retry = true; break;
        // The number is checked for form and then discarded, since following by name looks at the
        // path in each round anyway.
        case Opt_Max_Unchanged: {
            bool ok = !f.value.empty();
            for (char c : f.value) ok = ok && c >= '0' && c <= '9';
            if (!ok) {
                fail(cx, "invalid maximum number of unchanged stats between opens: %s",
                     quote(f.value).data());
                return 1;
            }
            break;
        }
        case Opt_Until:
            run.until_given = true;
            run.until = std::string(f.value);
            break;
        }
    }

    // These checks wait until all options are read, because --retry may come before or after -f.
    // Here retry stays on and still serves names that did not open at first.
    if (run.follow == Tail_Follow::Descriptor && run.retry)
        fail(cx, "warning: --retry only effective for the initial open");
    // Without following, each of these options is reported and then reset, so that it has no
    // effect on the run.
    if (run.follow == Tail_Follow::None) {
        if (run.retry) {
            fail(cx, "warning: --retry ignored; --retry is useful only when following");
            run.retry = false;
        }
        if (run.pid >= 0) {
            fail(cx, "warning: PID ignored; --pid=PID is useful only when following");
            run.pid = -1;
        }
        if (run.until_given) {
            fail(cx, "warning: --until ignored; --until is useful only when following");
            run.until_given = false;
        }
        if (timeout_given && run.timeout >= 0) {
            fail(cx, "warning: --timeout ignored; --timeout is useful only when following");
            run.timeout = -1;
        }
    }
    // Armed before any tail is printed, so the text may already be found in the initial output.
    // The delimiter is copied only now, so -z counts even when it comes after --until.
    if (run.follow != Tail_Follow::None && run.until_given) {
        run.until_state.active = true;
        run.until_state.text = run.until;
        run.until_state.delim = run.delim;
    }

    return -1;
}

// Each name's tail printed, then the inputs followed while any can still grow.
int tail_run(Tool_Ctx& cx, Tail_Run& run, std::span<const std::string_view> operands) {
    std::vector<std::string_view> names(operands.begin(), operands.end());
    if (names.empty()) names.push_back("-");

    // Standard input has no path to look up again, so this combination is refused before anything
    // is printed.
    if (run.follow == Tail_Follow::Name) {
        for (std::string_view n : names)
            if (n == "-") {
                fail(cx, "cannot follow %s by name", quote("-").data());
                return 1;
            }
    }

    bool show_headers = run.headers == 1 || (run.headers == -1 && names.size() >= 2);
    {
        // The inner scope frees this buffer before tail_follow allocates its own.
        Mem_Buf buf(cx, Tail_Buf);
        for (std::string_view n : names) {
            if (cx.write_failed) break;
            tail_one(cx, run, n, show_headers, buf);
        }
    }

    if (run.follow == Tail_Follow::None) return run.error ? 1 : 0;
    // The text was already in the initial tails, so no following is needed; the status is 0 even
    // if another input failed.
    if (run.until_state.seen) {
        out_flush(cx);
        return 0;
    }
    bool alive = false;
    for (const auto& e : run.entries)
        if (e->followable || (run.follow == Tail_Follow::Name && e->name != "-")) alive = true;
    // Nothing can grow, for example when the only input was a pipe. That is a normal end unless
    // some input failed.
    if (!alive) {
        if (!run.error) return 0;
        out_flush(cx);
        fail(cx, "no files remaining");
        return 1;
    }
    out_flush(cx);
    int64_t deadline = -1;
    if (run.timeout >= 0) {
        double ns = run.timeout * 1e9;
        int64_t now = base::wall_ns();
        // Compared as doubles before the cast, so that adding a huge timeout does not overflow;
        // such a timeout counts as no deadline.
        deadline = ns >= double(INT64_MAX - now) ? -1 : now + int64_t(ns);
    }
    bool seen = tail_follow(cx, run, show_headers, deadline);
    // With --until the status tells only whether the text was seen; failed inputs do not affect
    // it.
    if (run.until_given) return seen ? 0 : 1;
    return run.error ? 1 : 0;
}

int tail_main(Tool_Ctx& cx, std::span<const std::string_view> raw) {
    // args holds views into these strings, so rewritten has to live until the run is over. The
    // rewrite also has to precede the digit check, which would otherwise refuse the old "-20".
    std::vector<std::string> rewritten = tail_obsolete(raw);
    std::vector<std::string_view> args(rewritten.begin(), rewritten.end());
    if (!tail_digits_in_context(cx, args)) return 1;
    Opt_Result r = opts_parse(cx, args, {tail_opts, Opt_Number});
    if (!r.ok) return 1;
    // Lives for the whole call, so the entries and their open files are released on return,
    // whichever way the run ends.
    Tail_Run run(cx);
    int status = tail_options(cx, r, run);
    if (status >= 0) return status;
    return tail_run(cx, run, r.operands);
}

} // namespace

// The command's table row: its name, its entry point, a one-line summary and the same help text
// that --help prints.
Tool_Cmd tail_cmd() {
    return {"tail", tail_main, "print the last part of files, or follow them", false, tail_help};
}

} // namespace kt
