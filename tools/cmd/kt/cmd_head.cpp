// head: the first lines or bytes of each input, or all but the last ones; a seekable standard
// input is left just after what was printed. Rows in tools/cmd/test/head_tail_test.cpp.
#include <cstring>
#include <string>
#include <vector>

#include "tools/cmd/kt/lib/common.h"
#include "tools/cmd/kt/lib/filters.h"
#include "tools/cmd/kt/lib/fs.h"
#include "tools/cmd/kt/lib/opt.h"
#include "tools/cmd/kt/lib/out.h"
#include "tools/cmd/kt/lib/text_io.h"
#include "tools/cmd/kt/table.h"

namespace kt {

namespace {

enum Head_Mode { Lines = 0, Bytes = 1 };

enum Head_Opt {
    Opt_C = 1,
    Opt_N = 2,
    Opt_Quiet = 3,
    Opt_Verbose = 4,
    Opt_Zero = 5,
    Opt_Number = 6
};

constexpr Opt_Spec head_opts[] = {
    {'c', "bytes", Opt_Arg::Required, Opt_C},     {'n', "lines", Opt_Arg::Required, Opt_N},
    {'q', "quiet", Opt_Arg::None, Opt_Quiet},     {0, "silent", Opt_Arg::None, Opt_Quiet},
    {'v', "verbose", Opt_Arg::None, Opt_Verbose}, {'z', "zero-terminated", Opt_Arg::None, Opt_Zero},
    {0, "help", Opt_Arg::None, Opt_Help},         {0, "version", Opt_Arg::None, Opt_Version},
};

constexpr char head_help[] =
    "Usage: head [OPTION]... [FILE]...\n"
    "Print the first 10 lines of each FILE to standard output.\n"
    "With more than one FILE, precede each with a header giving the file name.\n"
    "\n"
    "With no FILE, or when FILE is -, read standard input.\n"
    "\n"
    "  -c, --bytes=[-]NUM       print the first NUM bytes of each file;\n"
    "                             with the leading '-', print all but the last\n"
    "                             NUM bytes of each file\n"
    "  -n, --lines=[-]NUM       print the first NUM lines instead of the first 10;\n"
    "                             with the leading '-', print all but the last\n"
    "                             NUM lines of each file\n"
    "  -q, --quiet, --silent    never print headers giving file names\n"
    "  -v, --verbose            always print headers giving file names\n"
    "  -z, --zero-terminated    line delimiter is NUL, not newline\n"
    "      --help     display this help and exit\n"
    "      --version  output version information and exit\n"
    "\n"
    "NUM may have a multiplier suffix:\n"
    "b 512, kB 1000, K 1024, MB 1000*1000, M 1024*1024,\n"
    "GB 1000*1000*1000, G 1024*1024*1024, and so on for T, P, E, Z, Y, R, Q.\n"
    "Binary prefixes can be used, too: KiB=K, MiB=M, and so on.\n";

constexpr size_t Small_Buf = 65536;
constexpr size_t Large_Buf = 262144;
constexpr size_t Copy_Piece = 1048576;

struct Head_Run {
    uint64_t count = 10;
    Head_Mode mode = Lines;
    // Set by a leading '-' in the number; count is then what to withhold at the end, not what to
    // print.
    bool all_but = false;
    // -1 leaves the choice to the number of inputs (headers from two on), 0 is -q and 1 is -v. The
    // later of -q and -v wins, as each overwrites this field.
    int headers = -1;
    char delim = '\n';
};

std::string err_string(Error e) { return std::string(err_text(e)); }

// The historic first argument (-20, -3c, -2kq): false after a usage error.
bool head_obsolete(Tool_Ctx& cx, std::vector<std::string>& args) {
    if (args.empty()) return true;
    const std::string a = args[0];
    // Only a '-' followed by a digit is the old form. Another first argument is left for
    // opts_parse, with args unchanged.
    if (a.size() < 2 || a[0] != '-' || a[1] < '0' || a[1] > '9') return true;
    size_t i = 1;
    while (i < a.size() && a[i] >= '0' && a[i] <= '9') i++;
    std::string digits = a.substr(1, i - 1);
    bool bytes = false;
    std::string suffix;
    char verbosity = 0;
    for (; i < a.size(); i++) {
        // A later unit letter replaces an earlier one: "-2kc" becomes "-c 2", since c clears the
        // suffix. b, k and m also switch to bytes, so "-2k" means "-c 2K", not 2K lines.
        switch (a[i]) {
        case 'b':
            bytes = true;
            suffix = "b";
            break;
        case 'k':
            bytes = true;
            suffix = "K";
            break;
        case 'm':
            bytes = true;
            suffix = "M";
            break;
        case 'c':
            bytes = true;
            suffix.clear();
            break;
        case 'q':
        case 'v': verbosity = a[i]; break;
        default: fail_usage(cx, "invalid trailing option -- %c", a[i]); return false;
        }
    }
    // Built in a new vector, as the rest of args still has to be copied from the old one: "-2kq f"
    // becomes "-c" "2K" "-q" "f". The rewritten options come first, so a later -n or -c on the
    // command line overrides them.
    std::vector<std::string> out;
    out.push_back(bytes ? "-c" : "-n");
    out.push_back(digits + suffix);
    if (verbosity) out.push_back(verbosity == 'q' ? "-q" : "-v");
    out.insert(out.end(), args.begin() + 1, args.end());
    args = std::move(out);
    return true;
}

// The first count units. Returns the bytes written, or -1 after a read error (reported).
int64_t head_first(Tool_Ctx& cx, const Head_Run& run, Stream* s, std::string_view shown,
                   Mem_Buf& buf) {
    int64_t written = 0;
    uint64_t remain = run.count;
    while (remain > 0) {
        Io_Result r = in_read(cx, s, buf.data(), buf.size());
        if (r.err) {
            fail(cx, "error reading %s: %s", quote(shown).data(), err_string(r.err).c_str());
            return -1;
        }
        if (r.count == 0) break;
        std::string_view piece(buf.data(), size_t(r.count));
        if (run.mode == Bytes) {
            // A read may return more than is wanted: with remain 100 and a piece of 4096 bytes,
            // take is 100 and the loop ends.
            size_t take = remain < piece.size() ? size_t(remain) : piece.size();
            out_bytes(cx, piece.substr(0, take));
            written += int64_t(take);
            remain -= take;
        } else {
            uint64_t n = count_byte(piece.data(), piece.size(), (unsigned char)run.delim);
            if (n < remain) {
                out_bytes(cx, piece);
                written += int64_t(piece.size());
                remain -= n;
            } else {
                size_t at = 0;
                // n >= remain here, so the piece holds enough delimiters and memchr cannot return
                // null. With remain 2 and "a\nb\nc\n", at goes 0, 2, 4 and "a\nb\n" is printed.
                while (remain > 0) {
                    const void* hit =
                        std::memchr(piece.data() + at, (unsigned char)run.delim, piece.size() - at);
                    at = size_t(static_cast<const char*>(hit) - piece.data()) + 1;
                    remain--;
                }
                out_bytes(cx, piece.substr(0, at));
                written += int64_t(at);
            }
        }
        // A failed write is not a read error: the count so far is returned, and head_main stops at
        // its own test of write_failed.
        if (cx.write_failed) break;
    }
    return written;
}

// All but the last count units of a regular file: the tail to withhold is found from the end
// and the rest is copied in pieces, never held whole.
bool head_all_but_seekable(Tool_Ctx& cx, const Head_Run& run, Stream* s, std::string_view shown,
                           int64_t at, int64_t size, Mem_Buf& buf) {
    int64_t end;
    if (run.mode == Bytes) {
        // The caller makes sure that size >= at. The comparison comes before count is cast to
        // int64_t, so a huge count cannot turn negative; it gives end == at and nothing is
        // printed. From at 0 and size 100, a count of 30 gives end 70.
        end = run.count < uint64_t(size - at) ? size - int64_t(run.count) : at;
    } else {
        end = tail_seek_lines(s, size, run.count, run.delim, buf.data(), buf.size(), at);
    }
    if (end > at) {
        Mem_Buf piece(cx, Copy_Piece);
        while (at < end) {
            size_t want = end - at < int64_t(Copy_Piece) ? size_t(end - at) : Copy_Piece;
            Io_Result r = stream_pread(s, piece.data(), want, at);
            if (r.err) {
                fail(cx, "error reading %s: %s", quote(shown).data(), err_string(r.err).c_str());
                return false;
            }
            // The file may have shrunk since its size was taken; without this stop the loop would
            // not end, as at no longer grows.
            if (r.count <= 0) break;
            out_bytes(cx, {piece.data(), size_t(r.count)});
            at += r.count;
            if (cx.write_failed) return true;
        }
    }
    stream_seek(s, size);
    return true;
}

// All but the last count units of a stream: only the withheld tail stays pending.
bool head_all_but_stream(Tool_Ctx& cx, const Head_Run& run, Stream* s, std::string_view shown,
                         Mem_Buf& buf) {
    // pending holds input in order: the bytes before written are already printed, the rest is
    // withheld. delims counts the delimiters in the withheld part and stays 0 in byte mode.
    Byte_Buf pending(cx, buf.size() * 2);
    size_t written = 0;
    uint64_t delims = 0;
    for (;;) {
        Io_Result r = in_read(cx, s, buf.data(), buf.size());
        if (r.err) {
            fail(cx, "error reading %s: %s", quote(shown).data(), err_string(r.err).c_str());
            return false;
        }
        if (r.count == 0) break;
        std::string_view piece(buf.data(), size_t(r.count));
        pending.append(piece);
        if (run.mode == Bytes) {
            // With count 10, 4 bytes withheld and a piece of 20, have is 24: 14 bytes go out and
            // 10 stay. The test comes before the subtraction, which would wrap if have were
            // smaller.
            size_t have = pending.size() - written;
            if (have > run.count) {
                size_t give = have - size_t(run.count);
                out_bytes(cx, {pending.data() + written, give});
                written += give;
            }
        } else {
            delims += count_byte(piece.data(), piece.size(), (unsigned char)run.delim);
            // The oldest delims - count lines can go. With count 2 and "a\nb\nc\n" withheld, k is
            // 1, "a\n" is printed and delims falls back to 2. The withheld part has at least k
            // delimiters, so memchr finds one each time.
            if (delims > run.count) {
                uint64_t k = delims - run.count;
                size_t at = written;
                while (k > 0) {
                    const void* hit = std::memchr(pending.data() + at, (unsigned char)run.delim,
                                                  pending.size() - at);
                    at = size_t(static_cast<const char*>(hit) - pending.data()) + 1;
                    k--;
                }
                out_bytes(cx, {pending.data() + written, at - written});
                written = at;
                delims = run.count;
            }
        }
        // Dropping the printed front keeps pending from growing with the input. Waiting until
        // about half is printed means that what is kept is no more than about what is freed.
        // written > 0 matters for a one-byte pending, where size / 2 is 0.
        if (written >= pending.size() / 2 && written > 0) {
            pending.drop_front(written);
            written = 0;
            pending.shrink_to(pending.size() + buf.size() * 2);
        }
        if (cx.write_failed) return true;
    }
    // Until here only delimiters were counted, so a last line without one is not yet taken into
    // account. With count 2, "a\nb\nc\nd" leaves "b\nc\nd" withheld, and tail_lines_start tells
    // how much of that still has to be printed. Byte mode needs no such step, as it already holds
    // back no more than count bytes.
    if (run.mode == Lines) {
        std::string_view rest(pending.data() + written, pending.size() - written);
        out_bytes(cx, rest.substr(0, tail_lines_start(rest, run.count, run.delim)));
    }
    return true;
}

int head_main(Tool_Ctx& cx, std::span<const std::string_view> raw) {
    // The parsed views point into these strings, so argv must outlive args, r and names and must
    // not change once head_obsolete has rewritten it.
    std::vector<std::string> argv(raw.begin(), raw.end());
    if (!head_obsolete(cx, argv)) return 1;
    std::vector<std::string_view> args(argv.begin(), argv.end());
    Opt_Result r = opts_parse(cx, args, {head_opts, Opt_Number});
    if (!r.ok) return 1;
    Head_Run run;
    for (const Opt_Found& f : r.found) {
        switch (f.id) {
        case Opt_Help: print_help(cx, head_help); return 0;
        case Opt_Version: print_version(cx); return 0;
        case Opt_Number:
            fail_usage(cx, "invalid trailing option -- %c", f.value.empty() ? '0' : f.value[0]);
            return 1;
        case Opt_C:
        case Opt_N: {
            // mode, all_but and count are set together, so the last -c or -n wins as a whole: "-c
            // 5 -n -3" is all but the last 3 lines.
            run.mode = f.id == Opt_C ? Bytes : Lines;
            std::string_view v = f.value;
            run.all_but = !v.empty() && v[0] == '-';
            if (run.all_but) v.remove_prefix(1);
            Size_Value sv = parse_size_suffix(v);
            if (sv.bad) {
                fail(cx, "invalid number of %s: %s", run.mode == Bytes ? "bytes" : "lines",
                     quote(v).data());
                return 1;
            }
            run.count = sv.value;
            break;
        }
        case Opt_Quiet: run.headers = 0; break;
        case Opt_Verbose: run.headers = 1; break;
        case Opt_Zero: run.delim = '\0'; break;
        }
    }
    std::vector<std::string_view> names(r.operands.begin(), r.operands.end());
    if (names.empty()) names.push_back("-");
    bool headers = run.headers == 1 || (run.headers == -1 && names.size() > 1);

    size_t buf_size = Small_Buf;
    // A byte count sizes its own buffer so that little is read beyond it: -c 100 gives 4096, -c
    // 10000 gives 10000, and from 262144 on it is Large_Buf. Up to 1000 lines use Small_Buf.
    if (run.all_but) buf_size = Large_Buf;
    else if (run.mode == Bytes)
        buf_size = run.count < Large_Buf ? std::max<size_t>(run.count, 4096) : Large_Buf;
    else if (run.count >= 1001) buf_size = Large_Buf;
    Mem_Buf buf(cx, buf_size);

    bool error = false, first_header = true;
    for (std::string_view name : names) {
        if (cx.write_failed) break;
        bool is_stdin = name == "-";
        File_Handle fh;
        Stream* s = &cx.in;
        if (!is_stdin) {
            auto f = fs_open(cx, name, Open_Read, 0);
            if (!f) {
                fail(cx, "cannot open %s for reading: %s", quote(name).data(),
                     err_string(f.error()).c_str());
                error = true;
                continue;
            }
            fh = std::move(*f);
            s = fh.stream();
        }
        // Comes after the open, so a file that fails to open gets no header, and before the test
        // for a zero count, so -n 0 still prints headers.
        if (headers) {
            put_file_header(cx, name, first_header);
            first_header = false;
        }
        std::string_view shown = is_stdin ? std::string_view("standard input") : name;
        auto st = stream_stat(s);
        // -1 means no usable offset, as for a pipe. A regular file handed over as standard input
        // may already stand past its start, so the offset is asked for, not taken to be 0.
        int64_t at = -1;
        if (st && st->kind == File_Kind::Regular) at = stream_tell(s);
        bool seekable = at >= 0;
        if (!run.all_but) {
            if (run.count == 0) continue;
            int64_t written = head_first(cx, run, s, shown, buf);
            if (written < 0) {
                error = true;
                continue;
            }
            // Reads fill a buffer and may go past what was printed. If at was 10 and 25 bytes were
            // written, the offset goes back to 35 for the next reader of the same input.
            if (is_stdin && seekable) stream_seek(s, at + written);
        } else if (seekable && st->size >= at && size_is_reliable(s, st->size)) {
            // st is valid here because at is set only after st was tested. A size below at, or one
            // that size_is_reliable rejects, goes to the stream version, which needs no size.
            if (!head_all_but_seekable(cx, run, s, shown, at, st->size, buf)) error = true;
        } else {
            if (!head_all_but_stream(cx, run, s, shown, buf)) error = true;
        }
    }
    return error ? 1 : 0;
}

} // namespace

Tool_Cmd head_cmd() {
    return {"head", head_main, "print the first part of files", false, head_help};
}

} // namespace kt
