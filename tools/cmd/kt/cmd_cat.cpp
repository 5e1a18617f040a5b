// cat: copies files to standard output, handing plain copies to the kernel and running the
// others (numbering, squeezing, visible control bytes) through one table-driven pass.
// Rows in tools/cmd/test/filters_test.cpp.
#include <cstring>
#include <string>

#include "tools/cmd/kt/lib/common.h"
#include "tools/cmd/kt/lib/filters.h"
#include "tools/cmd/kt/lib/fs.h"
#include "tools/cmd/kt/lib/opt.h"
#include "tools/cmd/kt/lib/out.h"
#include "tools/cmd/kt/lib/text_io.h"
#include "tools/cmd/kt/table.h"

namespace kt {

namespace {

enum Cat_Opt {
    Show_All = 1,
    Number_Nonblank = 2,
    E_Short = 3,
    Show_Ends = 4,
    Number = 5,
    Squeeze = 6,
    T_Short = 7,
    Show_Tabs = 8,
    Unbuffered = 9,
    Show_Nonprinting = 10,
};

constexpr Opt_Spec cat_opts[] = {
    {'b', "number-nonblank", Opt_Arg::None, Number_Nonblank},
    {'n', "number", Opt_Arg::None, Number},
    {'s', "squeeze-blank", Opt_Arg::None, Squeeze},
    {'v', "show-nonprinting", Opt_Arg::None, Show_Nonprinting},
    {'E', "show-ends", Opt_Arg::None, Show_Ends},
    {'T', "show-tabs", Opt_Arg::None, Show_Tabs},
    {'A', "show-all", Opt_Arg::None, Show_All},
    {'e', {}, Opt_Arg::None, E_Short},
    {'t', {}, Opt_Arg::None, T_Short},
    {'u', {}, Opt_Arg::None, Unbuffered},
    {0, "help", Opt_Arg::None, Opt_Help},
    {0, "version", Opt_Arg::None, Opt_Version},
};

constexpr char cat_help[] =
    "Usage: cat [OPTION]... [FILE]...\n"
    "Concatenate FILE(s) to standard output.\n"
    "\n"
    "With no FILE, or when FILE is -, read standard input.\n"
    "\n"
    "  -A, --show-all           equivalent to -vET\n"
    "  -b, --number-nonblank    number nonempty output lines, overrides -n\n"
    "  -e                       equivalent to -vE\n"
    "  -E, --show-ends          display $ at end of each line\n"
    "  -n, --number             number all output lines\n"
    "  -s, --squeeze-blank      suppress repeated empty output lines\n"
    "  -t                       equivalent to -vT\n"
    "  -T, --show-tabs          display TAB characters as ^I\n"
    "  -u                       (ignored)\n"
    "  -v, --show-nonprinting   use ^ and M- notation, except for LFD and TAB\n"
    "      --help     display this help and exit\n"
    "      --version  output version information and exit\n";

constexpr size_t Cat_Read = 1048576;
constexpr size_t Cat_Out_First = 2097152;
constexpr size_t Cat_Out_Hand_Over = 1048576;

// Lives across all inputs of one call, so numbering, blank runs and a held carriage return
// continue from one file to the next: with -n, two one-line files get the numbers 1 and 2. After a
// file without a final line feed, the next file goes on in the same line.
struct Cat_State {
    bool number = false, number_nonblank = false, squeeze = false;
    bool show_ends = false, show_tabs = false, show_nonprinting = false;
    uint64_t line = 0;
    bool line_start = true;
    uint64_t blank_run = 0;
    bool pending_cr = false;
    bool special[256] = {};
    char repl[256][4] = {};
    // A special byte with length 0 has no replacement text and gets its own branch in cat_block:
    // the line feed and, with -E but not -v, the carriage return.
    uint8_t repl_len[256] = {};
    bool only_newline = true; // the line feed is the only special byte
    Byte_Buf out;
    explicit Cat_State(Tool_Ctx& cx) : out(cx, Cat_Out_First) {}
};

// Fills the tables from the option flags, so it must run after the flags are final and before
// cat_block. Under -v a high byte gets M- and is then shown like its low 7 bits: 0x01 gives ^A,
// 0x7F ^?, 0xE9 M-i and 0xFF M-^?. The longest forms take 4 bytes, which fills a row of repl.
void cat_setup(Cat_State& c) {
    auto set = [&](int b, const char* text, size_t n) {
        c.special[b] = true;
        std::memcpy(c.repl[b], text, n);
        c.repl_len[b] = uint8_t(n);
    };
    c.special['\n'] = true;
    // With -v a carriage return shows as ^M anyway. With -E alone just one right before a line
    // feed does, so cat_block has to stop at it.
    if (c.show_ends && !c.show_nonprinting) c.special['\r'] = true;
    for (int b = 0; b < 256; b++) {
        if (b == '\n') continue;
        if (b == '\t') {
            if (c.show_tabs) set(b, "^I", 2);
            continue;
        }
        if (!c.show_nonprinting) continue;
        char t[4];
        size_t n = 0;
        int v = b;
        if (v >= 128) {
            t[n++] = 'M';
            t[n++] = '-';
            v -= 128;
        }
        if (v < 32) {
            t[n++] = '^';
            t[n++] = char(v + 64);
        } else if (v == 127) {
            t[n++] = '^';
            t[n++] = '?';
        } else if (b >= 128) {
            t[n++] = char(v);
        } else {
            continue; // printable ASCII stays as it is
        }
        set(b, t, n);
    }
    // Stays true when -n, -b and -s are the only options, which lets cat_block find the end of a
    // run with memchr instead of testing byte by byte.
    for (int b = 0; b < 256; b++)
        if (b != '\n' && c.special[b]) c.only_newline = false;
}

void cat_number(Cat_State& c) {
    c.line++;
    char tmp[32];
    int n = std::snprintf(tmp, sizeof tmp, "%6llu\t", (unsigned long long)c.line);
    c.out.append({tmp, size_t(n)});
}

void hand_over(Tool_Ctx& cx, Cat_State& c) {
    out_bytes(cx, c.out.view());
    c.out.clear();
}

// Called before the first byte of a line that has content. Blank lines do not come through here,
// which is how -b leaves them unnumbered, and resetting blank_run lets the next blank line through
// under -s.
void line_start_actions(Cat_State& c) {
    c.blank_run = 0;
    if (c.number || c.number_nonblank) cat_number(c);
    c.line_start = false;
}

// Handles one block and keeps its state in c, so a line, or a carriage return and its line feed,
// may be split between blocks. Ordinary bytes are copied in runs, special ones are handled one at
// a time.
void cat_block(Tool_Ctx& cx, Cat_State& c, const char* p, size_t n) {
    size_t i = 0;
    while (i < n) {
        unsigned char b = (unsigned char)p[i];
        // Settles the carriage return held from the byte before, which may have been in an earlier
        // block. With -E, a\r\n becomes a^M$ and a\rb stays unchanged.
        if (c.pending_cr) {
            c.pending_cr = false;
            if (b == '\n') {
                c.out.append("^M");
            } else {
                c.out.push('\r');
            }
        }
        if (!c.special[b]) {
            size_t j = i + 1;
            if (c.only_newline) {
                const void* nl = std::memchr(p + j, '\n', n - j);
                j = nl ? size_t(static_cast<const char*>(nl) - p) : n;
            } else {
                while (j < n && !c.special[(unsigned char)p[j]]) j++;
            }
            if (c.line_start) line_start_actions(c);
            c.out.append({p + i, j - i});
            i = j;
            continue;
        }
        if (b == '\r' && c.repl_len[b] == 0) { // held back with -E and without -v
            // The line has begun even though nothing is written for this byte yet: the number has
            // to come before it, and a line feed that follows must not count as a blank line.
            if (c.line_start) line_start_actions(c);
            c.pending_cr = true;
            i++;
            continue;
        }
        if (b == '\n') {
            if (c.line_start) {
                // Blank lines after the first are dropped before they are numbered or written.
                // With -n and -s, a text line, three blank lines and another text line get the
                // numbers 1, 2 and 3.
                if (c.squeeze && c.blank_run > 0) {
                    i++;
                    continue;
                }
                c.blank_run++;
                if (c.number) cat_number(c);
            }
            if (c.show_ends) c.out.push('$');
            c.out.push('\n');
            c.line_start = true;
            // Tested inside the block too, because the output can be far larger than the input: a
            // block of line feeds under -n gives at least 8 bytes for each one.
            if (c.out.size() >= Cat_Out_Hand_Over) hand_over(cx, c);
            i++;
            continue;
        }
        if (c.line_start) line_start_actions(c);
        c.out.append({c.repl[b], c.repl_len[b]});
        i++;
    }
    if (c.out.size() >= Cat_Out_Hand_Over) hand_over(cx, c);
}

Stream* stdout_stream(Tool_Ctx& cx) { return cx.stdout_override ? cx.stdout_override : &cx.out; }

// Copies one input as it is; false after a read error (reported) or a failed kernel copy.
bool plain_copy(Tool_Ctx& cx, Stream* in, std::string_view shown, Mem_Buf& buf) {
    // The kernel copy goes around the output buffer, so what is buffered must leave first or it
    // would come out after this file.
    out_flush(cx);
    // True because the input is not at fault; cat_main sees write_failed and stops.
    if (cx.write_failed) return true;
    job_check_cancel(cx);
    if (!job_abandoned(cx)) {
        Copy_Result k = copy_fd_kernel(cx, in, stdout_stream(cx));
        if (k.done) return true;
        // With nothing copied, the read loop below can take over without repeating or losing a
        // byte. Once some bytes are out, the input is given up as failed instead.
        if (k.copied > 0) {
            if (is_broken_pipe(k.err)) die_sigpipe(cx);
            return false;
        }
    }
    if (!buf.data()) buf.reset(cx, Cat_Read);
    for (;;) {
        Io_Result r = in_read(cx, in, buf.data(), Cat_Read);
        if (r.err) {
            fail(cx, "%s: %s", quotef(cx, shown).data(), std::string(err_text(r.err)).c_str());
            return false;
        }
        if (r.count == 0) return true;
        // Each read goes on at once: a pipe's line is not held until more arrives.
        out_bytes(cx, {buf.data(), size_t(r.count)});
        out_flush(cx);
        if (cx.write_failed) return true;
    }
}

bool transformed_copy(Tool_Ctx& cx, Stream* in, std::string_view shown, Cat_State& c,
                      Mem_Buf& buf) {
    if (!buf.data()) buf.reset(cx, Cat_Read);
    for (;;) {
        Io_Result r = in_read(cx, in, buf.data(), Cat_Read);
        if (r.err) {
            fail(cx, "%s: %s", quotef(cx, shown).data(), std::string(err_text(r.err)).c_str());
            return false;
        }
        if (r.count == 0) return true;
        cat_block(cx, c, buf.data(), size_t(r.count));
        // A short read (a pipe, a terminal) is all there is for now: what it made goes on,
        // rather than waiting for 1 MiB that may come much later.
        if (size_t(r.count) < Cat_Read) {
            // The order matters: the new text is still in c.out, where out_flush alone would not
            // reach it.
            hand_over(cx, c);
            out_flush(cx);
        }
    }
}

// An input that cannot be opened or read sets the status to 1 and the next one is still tried; a
// failed write ends the loop over the inputs.
int cat_main(Tool_Ctx& cx, std::span<const std::string_view> args) {
    Opt_Result r = opts_parse(cx, args, {cat_opts});
    if (!r.ok) return 1;
    Cat_State c(cx);
    for (const Opt_Found& f : r.found) {
        switch (f.id) {
        case Opt_Help: print_help(cx, cat_help); return 0;
        case Opt_Version: print_version(cx); return 0;
        case Number_Nonblank: c.number_nonblank = true; break;
        case Number: c.number = true; break;
        case Squeeze: c.squeeze = true; break;
        case Show_Nonprinting: c.show_nonprinting = true; break;
        case Show_Ends: c.show_ends = true; break;
        case Show_Tabs: c.show_tabs = true; break;
        case Show_All: c.show_nonprinting = c.show_ends = c.show_tabs = true; break;
        case E_Short: c.show_nonprinting = c.show_ends = true; break;
        case T_Short: c.show_nonprinting = c.show_tabs = true; break;
        default: break;
        }
    }
    // Done after all options are read, so -b wins over -n in either order.
    if (c.number_nonblank) c.number = false;
    bool plain = !(c.number || c.number_nonblank || c.squeeze || c.show_nonprinting ||
                   c.show_ends || c.show_tabs);
    if (!plain) cat_setup(c);

    std::vector<std::string_view> names(r.operands.begin(), r.operands.end());
    if (names.empty()) names.push_back("-");

    // A regular file as standard output must not be read into itself: it would grow for ever.
    auto out_st = stream_stat(stdout_stream(cx));
    bool out_regular = out_st && out_st->kind == File_Kind::Regular;

    Mem_Buf buf;
    int status = 0;
    for (std::string_view name : names) {
        if (cx.write_failed) break;
        bool is_stdin = name == "-";
        File_Handle fh;
        Stream* in = &cx.in;
        if (!is_stdin) {
            auto st = fs_stat_at(fs_dir_fd(cx), name, true);
            if (st && st->kind == File_Kind::Directory) {
                fail(cx, "%s: Is a directory", quotef(cx, name).data());
                status = 1;
                continue;
            }
            auto f = fs_open(cx, name, Open_Read, 0777);
            if (!f) {
                fail(cx, "%s: %s", quotef(cx, name).data(),
                     std::string(err_text(f.error())).c_str());
                status = 1;
                continue;
            }
            fh = std::move(*f);
            in = fh.stream();
        }
        std::string_view shown = is_stdin ? std::string_view("standard input") : name;
        if (out_regular) {
            auto in_st = stream_stat(in);
            // The same device and inode mean the same file. The position test lets through an
            // input with nothing left to read, such as an empty file, since that adds nothing to
            // the output.
            if (in_st && in_st->kind == File_Kind::Regular && in_st->dev == out_st->dev &&
                in_st->ino == out_st->ino && stream_tell(in) < in_st->size) {
                fail(cx, "%s: input file is output file", quotef(cx, name).data());
                status = 1;
                continue;
            }
        }
        bool ok = plain ? plain_copy(cx, in, shown, buf) : transformed_copy(cx, in, shown, c, buf);
        if (!ok) status = 1;
    }
    if (!plain) {
        // No line feed came after the last carriage return, so it goes out as it is. This waits
        // until all inputs are done, since the next file could have begun with the line feed.
        if (c.pending_cr) c.out.push('\r');
        hand_over(cx, c);
    }
    return status;
}

} // namespace

Tool_Cmd cat_cmd() { return {"cat", cat_main, "join files and print them", false, cat_help}; }

} // namespace kt
