// tee: copies standard input to standard output and to every file named, each piece written
// to every output as soon as it has been read. Rows in tools/cmd/test/filters_test.cpp.
#include <csignal>
#include <string>
#include <unistd.h>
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

// What each mode does when a write fails, as the loop in tee_main applies it. Sigpipe, the
// default, hands a broken pipe to die_sigpipe, and reports other errors and drops that output.
// Warn reports and drops in both cases. Warn_Nopipe drops a broken pipe without a message and does
// not count it as an error. Exit reports and returns 1 on either kind. Exit_Nopipe drops a broken
// pipe silently but returns 1 on other errors.
enum class Tee_Mode { Sigpipe = 0, Warn = 1, Warn_Nopipe = 2, Exit = 3, Exit_Nopipe = 4 };

enum Tee_Opt { Opt_Append = 1, Opt_Ignore_Int = 2, Opt_P = 3, Opt_Output_Error = 4 };

constexpr Opt_Spec tee_opts[] = {
    {'a', "append", Opt_Arg::None, Opt_Append},
    {'i', "ignore-interrupts", Opt_Arg::None, Opt_Ignore_Int},
    {'p', {}, Opt_Arg::None, Opt_P},
    {0, "output-error", Opt_Arg::Optional, Opt_Output_Error},
    {0, "help", Opt_Arg::None, Opt_Help},
    {0, "version", Opt_Arg::None, Opt_Version},
};

constexpr char tee_help[] =
    "Usage: tee [OPTION]... [FILE]...\n"
    "Copy standard input to each FILE, and also to standard output.\n"
    "\n"
    "  -a, --append              append to the given FILEs, do not overwrite\n"
    "  -i, --ignore-interrupts   ignore interrupt signals\n"
    "  -p                        operate in a more appropriate MODE with pipes\n"
    "      --output-error[=MODE]   set behavior on write error.  See MODE below\n"
    "      --help     display this help and exit\n"
    "      --version  output version information and exit\n"
    "\n"
    "MODE determines behavior with write errors on the outputs:\n"
    "  warn           diagnose errors writing to any output\n"
    "  warn-nopipe    diagnose errors writing to any output not a pipe\n"
    "  exit           exit on error writing to any output\n"
    "  exit-nopipe    exit on error writing to any output not a pipe\n"
    "The default MODE for the -p option is 'warn-nopipe'.\n"
    "With \"nopipe\" MODEs, exit immediately if all outputs become broken pipes.\n"
    "The default operation when --output-error is not specified, is to\n"
    "exit immediately on error writing to a pipe, and diagnose errors\n"
    "writing to non pipe outputs.\n";

constexpr size_t Tee_Buf = 65536;

// One destination of the copy. The stream is borrowed from cx.out or from a handle in files, so it
// must not outlive them. The name is stored already quoted, ready for a message.
struct Tee_Output {
    Stream* stream;
    std::string name;
    bool active = true;
};

// Writes everything; the error of a failed write, or the broken-pipe error for a write that
// wrote nothing.
Error write_all(Stream* s, const char* p, size_t n) {
    // A write may take less than it was given: with 100 bytes asked and 60 taken, p moves on by 60
    // and the next round offers the other 40.
    while (n > 0) {
        if (!s->write) return stream_err(Stream_Error::Unsupported);
        Io_Result r = s->write(*s, p, n);
        if (r.err) return r.err;
        // A write that takes nothing without an error would repeat forever here, so it ends as a
        // broken pipe.
        if (r.count <= 0) return gen_err(General_Error::Broken_Pipe);
        p += r.count;
        n -= size_t(r.count);
    }
    return no_error;
}

int tee_main(Tool_Ctx& cx, std::span<const std::string_view> args) {
    Opt_Result r = opts_parse(cx, args, {tee_opts});
    if (!r.ok) return 1;
    bool append = false;
    Tee_Mode mode = Tee_Mode::Sigpipe;
    // Options apply in order and the last mode wins: "-p --output-error=exit" ends as Exit. The
    // SIGPIPE choice below therefore waits until the loop is over.
    for (const Opt_Found& f : r.found) {
        switch (f.id) {
        case Opt_Help: print_help(cx, tee_help); return 0;
        case Opt_Version: print_version(cx); return 0;
        case Opt_Append: append = true; break;
        case Opt_Ignore_Int:
            // Signal dispositions belong to the whole process: a hosted run leaves the shell's
            // own handling alone (the shell stops it through its job instead).
            if (!cx.hosted) std::signal(SIGINT, SIG_IGN);
            break;
        case Opt_P: mode = Tee_Mode::Warn_Nopipe; break;
        case Opt_Output_Error:
            if (!f.has_value) {
                mode = Tee_Mode::Warn_Nopipe;
            } else {
                const std::string_view words[] = {"warn", "warn-nopipe", "exit", "exit-nopipe"};
                // The result is used as an index into words, so the order of that list and the
                // chain of choices below must change together.
                int w = arg_choice(cx, f.value, "--output-error", words);
                if (w < 0) return 1;
                mode = w == 0   ? Tee_Mode::Warn
                       : w == 1 ? Tee_Mode::Warn_Nopipe
                       : w == 2 ? Tee_Mode::Exit
                                : Tee_Mode::Exit_Nopipe;
            }
            break;
        }
    }
    // With the default action of SIGPIPE, a write to a closed pipe would kill the process before
    // it could return an error for the chosen mode to judge.
    if (mode != Tee_Mode::Sigpipe && !cx.hosted) std::signal(SIGPIPE, SIG_IGN);

    bool error = false;
    std::vector<File_Handle> files;
    files.reserve(r.operands.size());
    std::vector<Tee_Output> outs;
    // Standard output is always entry 0, so the file in files[i] belongs to outs[i + 1]. A file
    // that cannot be opened enters neither list, which keeps the two in step, and the copy still
    // goes to the others.
    outs.push_back({&cx.out, "'standard output'"});
    for (std::string_view name : r.operands) {
        uint32_t flags = Open_Write | Open_Create | (append ? Open_Append : Open_Truncate);
        auto f = fs_open(cx, name, flags, 0666);
        if (!f) {
            fail(cx, "%s: %s", quotef(cx, name).data(), std::string(err_text(f.error())).c_str());
            error = true;
            continue;
        }
        files.push_back(std::move(*f));
        outs.push_back({nullptr, std::string(quotef(cx, name))});
    }
    // Streams are taken once files has stopped growing, so no later move of a handle can disturb
    // the pointers.
    for (size_t i = 1; i < outs.size(); i++) outs[i].stream = files[i - 1].stream();
    out_flush(cx);

    Mem_Buf buf(cx, Tee_Buf);
    size_t active = outs.size();
    // Reading also stops once no output is left, even if input remains.
    while (active > 0) {
        Io_Result rd = in_read(cx, &cx.in, buf.data(), Tee_Buf);
        if (rd.err) {
            fail(cx, "read error: %s", std::string(err_text(rd.err)).c_str());
            error = true;
            break;
        }
        if (rd.count == 0) break;
        job_check_cancel(cx);
        for (Tee_Output& o : outs) {
            if (!o.active) continue;
            // An abandoned job no longer writes to its standard output, but the files still get
            // the piece.
            Error e = job_abandoned(cx) && o.stream == &cx.out
                          ? no_error
                          : write_all(o.stream, buf.data(), size_t(rd.count));
            if (!e) continue;
            bool pipe = is_broken_pipe(e);
            if (pipe && mode == Tee_Mode::Sigpipe) die_sigpipe(cx);
            if (!pipe || mode == Tee_Mode::Warn || mode == Tee_Mode::Exit) {
                fail(cx, "%s: %s", o.name.c_str(), std::string(err_text(e)).c_str());
                error = true;
            }
            if (mode == Tee_Mode::Exit || (mode == Tee_Mode::Exit_Nopipe && !pipe)) return 1;
            o.active = false;
            active--;
        }
    }
    // Closing by hand rather than leaving it to the handle lets a close that fails reach the exit
    // status, since some systems report a lost write only then.
    for (size_t i = 0; i < files.size(); i++) {
        int fd = files[i].release();
        if (fd >= 0 && ::close(fd) != 0) {
            fail(cx, "%s: %s", outs[i + 1].name.c_str(), "Input/output error");
            error = true;
        }
    }
    return error ? 1 : 0;
}

} // namespace

Tool_Cmd tee_cmd() {
    return {"tee", tee_main, "copy its input to files and to the output", false, tee_help};
}

} // namespace kt
