// env: runs a program in a changed environment, or prints the environment. It always runs as a
// process of its own (never hosted): it changes its own environment, signal dispositions and
// folder, then replaces itself with the program. Entry point environment_main, with the -S
// splitter env_split_string; rows in tools/cmd/test/env_test.cpp.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "base/text_rows.h"
#include "tools/cmd/kt/lib/common.h"
#include "tools/cmd/kt/lib/env_split.h"
#include "tools/cmd/kt/lib/fs.h"
#include "tools/cmd/kt/lib/opt.h"
#include "tools/cmd/kt/lib/out.h"
#include "tools/cmd/kt/lib/run.h"
#include "tools/cmd/kt/table.h"

// The process's own list of variables. setenv and unsetenv edit it in place, and execvp passes it
// on to the program, so every change made here reaches the program with no separate copy to hand
// over.
extern char** environ;

namespace kt {

namespace {

// Shared by --help and the row that env_cmd returns, so a change to an option must be made both
// here and in env_opts.
constexpr char env_help[] =
    "Usage: env [OPTION]... [-] [NAME=VALUE]... [COMMAND [ARG]...]\n"
    "Set each NAME to VALUE in the environment and run COMMAND.\n"
    "\n"
    "Mandatory arguments to long options are mandatory for short options too.\n"
    "  -a, --argv0=ARG      pass ARG as the zeroth argument of COMMAND\n"
    "  -i, --ignore-environment  start with an empty environment\n"
    "      --env0-from=FILE  read NUL-delimited environment entries from FILE\n"
    "  -0, --null           end each output line with NUL, not newline\n"
    "  -u, --unset=NAME     remove variable from the environment\n"
    "  -C, --chdir=DIR      change working directory to DIR\n"
    "  -S, --split-string=S  process and split S into separate arguments;\n"
    "                        used to pass multiple arguments on shebang lines\n"
    "      --block-signal[=SIG]    block delivery of SIG signal(s) to COMMAND\n"
    "      --default-signal[=SIG]  reset handling of SIG signal(s) to the default\n"
    "      --ignore-signal[=SIG]   set handling of SIG signal(s) to do nothing\n"
    "      --list-signal-handling  list non default signal handling to standard error\n"
    "  -v, --debug          print verbose information for each processing step\n"
    "      --help           display this help and exit\n"
    "      --version        output version information and exit\n"
    "\n"
    "A mere - implies -i.  If no COMMAND, print the resulting environment.\n"
    "\n"
    "SIG may be a signal name like 'PIPE', or a signal number like '13'.\n"
    "Without SIG, all known signals are included.  Multiple signals can be\n"
    "comma-separated.  An empty SIG argument is a no-op.\n"
    "\n"
    "Exit status:\n"
    "  125  if the env command itself fails\n"
    "  126  if COMMAND is found but cannot be invoked\n"
    "  127  if COMMAND cannot be found\n"
    "  -    the exit status of COMMAND otherwise\n";

// Used for the failures of env itself, apart from the 126 and 127 that env_run returns when the
// program cannot be started.
constexpr int Env_Failed = 125;

// Each option's id is its letter; the long-only ones have letters of their own (E, B, D, G, L;
// h and V for --help and --version, which have no short form).
constexpr Opt_Spec env_opts[] = {
    {'a', "argv0", Opt_Arg::Required, 'a'},
    {'i', "ignore-environment", Opt_Arg::None, 'i'},
    {0, "env0-from", Opt_Arg::Required, 'E'},
    {'0', "null", Opt_Arg::None, '0'},
    {'u', "unset", Opt_Arg::Required, 'u'},
    {'C', "chdir", Opt_Arg::Required, 'C'},
    {'S', "split-string", Opt_Arg::Required, 'S'},
    {0, "block-signal", Opt_Arg::Optional, 'B'},
    {0, "default-signal", Opt_Arg::Optional, 'D'},
    {0, "ignore-signal", Opt_Arg::Optional, 'G'},
    {0, "list-signal-handling", Opt_Arg::None, 'L'},
    {'v', "debug", Opt_Arg::None, 'v'},
    {0, "help", Opt_Arg::None, 'h'},
    {0, "version", Opt_Arg::None, 'V'},
};

// One signal a user may ask for by name or number. The name has no SIG prefix, because signal_ask
// strips that before it compares.
struct Known_Signal {
    const char* name;
    int number;
};
// The numbers go straight to sigaction and sigaddset, so they must match the platform's own. A
// number without a row is refused even inside 1 to 31: 16 has none, so --ignore-signal=16 is an
// invalid signal.
constexpr Known_Signal signals_source[] = {
    {"HUP", 1},     {"INT", 2},   {"QUIT", 3},  {"ILL", 4},   {"TRAP", 5},  {"ABRT", 6},
    {"BUS", 7},     {"FPE", 8},   {"KILL", 9},  {"USR1", 10}, {"SEGV", 11}, {"USR2", 12},
    {"PIPE", 13},   {"ALRM", 14}, {"TERM", 15}, {"CHLD", 17}, {"CONT", 18}, {"STOP", 19},
    {"TSTP", 20},   {"TTIN", 21}, {"TTOU", 22}, {"URG", 23},  {"XCPU", 24}, {"XFSZ", 25},
    {"VTALRM", 26}, {"PROF", 27}, {"SYS", 31},
};
constexpr auto signals = base::text_rows<signals_source, &Known_Signal::name>();

// One step from -u or --env0-from. Both kinds share one list so that they run in the order given:
// with a file that sets A, "-u A --env0-from=f" leaves A set, and the reverse order removes it.
struct Env_Op {
    std::string unset, file; // a non-empty file is read; otherwise the name is unset
};
struct Sig_Op {
    char action;    // B block, D default, G ignore
    // Zero is free to mean all of them because signal_ask accepts nothing below 1.
    int64_t signal; // 0: every known signal
};

// Everything the options ask for, gathered before any of it is acted on. It outlives each round of
// read_options, so options found inside a -S string add to those read before it.
struct Env_Opts {
    bool ignore_env = false, nul = false, debug = false, list_signals = false;
    std::string argv0, chdir;
    // Kept beside the strings because an empty value is not the same as no option: -C with an
    // empty folder name must still be looked up and fail, not be ignored.
    bool has_argv0 = false, has_chdir = false;
    std::vector<Env_Op> env_ops;
    std::vector<Sig_Op> sig_ops;
};

// What apply tells read_options. The default value means carry on with the next option; with stop
// set, status becomes the exit status, 0 after --help and 125 after an error.
struct Stop {
    bool stop = false;
    int status = 0;
};

void trace(Tool_Ctx& cx, const Env_Opts& o, const std::string& line) {
    if (o.debug) err_write(cx, line);
}

std::string quoted(std::string_view s) { return "'" + std::string(s) + "'"; }

bool known_number(int64_t n) {
    for (const Known_Signal& s : signals)
        if (s.number == n) return true;
    return false;
}

// A signal number (an optional sign, base prefix and "_" between digits) or name.
bool signal_ask(std::string_view piece, int64_t* out) {
    // The sign and prefix are stripped from a copy. The name lookup further down goes back to the
    // whole piece, so "+PIPE" matches no name.
    std::string_view t = piece;
    bool neg = false;
    if (!t.empty() && (t[0] == '+' || t[0] == '-')) {
        neg = t[0] == '-';
        t.remove_prefix(1);
    }
    int base = 10;
    // A prefix needs at least one character after it. "0x" alone stays in base 10, where x is no
    // digit, so it falls through to the name lookup.
    if (t.size() > 2 && t[0] == '0') {
        // Setting bit 0x20 folds an upper-case letter to lower case, so 0X and 0x act alike. A
        // digit is unchanged by it and reaches the default: "013" is read in base 10 as 13, not as
        // octal.
        switch (t[1] | 0x20) {
        case 'b': base = 2; break;
        case 'o': base = 8; break;
        case 'd': base = 10; break;
        case 'z': base = 12; break;
        case 'x': base = 16; break;
        default: base = 0;
        }
        if (base) t.remove_prefix(2);
        else base = 10;
    }
    bool number = !t.empty();
    int64_t v = 0;
    bool last_digit = false;
    for (size_t i = 0; i < t.size() && number; i++) {
        char c = t[i];
        // Letters count as 10 and up, and the base check below rejects those too large. "0x1F"
        // gives 1 * 16 + 15 = 31, while the K of "KILL" is 20, too large for base 10, which sends
        // the piece to the name lookup.
        int d = c >= '0' && c <= '9'                     ? c - '0'
                : (c | 0x20) >= 'a' && (c | 0x20) <= 'z' ? (c | 0x20) - 'a' + 10
                                                         : -1;
        // An underscore must stand between two digits. "1_3" is 13, but "_13", "1__3" and "13_"
        // are not numbers.
        if (c == '_' && last_digit && i + 1 < t.size()) {
            last_digit = false;
            continue;
        }
        if (d < 0 || d >= base) {
            number = false;
            break;
        }
        last_digit = true;
        // Stops growing once v reaches 1000, so a long run of digits cannot overflow. The value is
        // then wrong but still far above 31, so it is refused all the same.
        if (v < 1000) v = v * base + d;
    }
    if (number && last_digit) {
        if (neg) v = -v;
        if (v >= 1 && v <= 31 && known_number(v)) {
            *out = v;
            return true;
        }
        // A well-formed number that is out of range, such as 0, 99 or -13, ends here and is never
        // tried as a name.
        return false;
    }
    std::string_view name = piece;
    // The prefix is optional, so "SIGPIPE" and "PIPE" both match. The comparison is exact, so
    // "pipe" does not.
    if (name.size() >= 3 && name.starts_with("SIG")) name.remove_prefix(3);
    for (const Known_Signal& s : signals)
        if (name == s.name) {
            *out = s.number;
            return true;
        }
    return false;
}

// One option taken; -S's words go to *split, to be read as arguments again.
Stop apply(Tool_Ctx& cx, Env_Opts& o, char byte, std::string_view value, bool has_value,
           std::vector<std::string>* split) {
    switch (byte) {
    case 'i': o.ignore_env = true; break;
    case '0': o.nul = true; break;
    case 'v': o.debug = true; break;
    case 'L': o.list_signals = true; break;
    case 'a':
        o.argv0 = std::string(value);
        o.has_argv0 = true;
        break;
    case 'C':
        o.chdir = std::string(value);
        o.has_chdir = true;
        break;
    case 'u': o.env_ops.push_back({std::string(value), {}}); break;
    case 'E': o.env_ops.push_back({{}, std::string(value)}); break;
    case 'S': {
        Split_Result r = env_split_string(value);
        if (!r.message.empty()) {
            fail(cx, "%s", r.message.c_str());
            return {true, Env_Failed};
        }
        // Shown only if -v was read earlier. With -S '-v cmd' the -v is found in the next round,
        // after this split has gone by.
        if (o.debug) {
            err_write(cx, "split -S:  " + quoted(value) + "\n");
            for (size_t i = 0; i < r.words.size(); i++)
                err_write(cx, (i ? "     &     " : " into:     ") + quoted(r.words[i]) + "\n");
        }
        split->insert(split->end(), r.words.begin(), r.words.end());
        break;
    }
    case 'B':
    case 'D':
    case 'G': {
        // No value at all means every known signal. An empty value, as in --block-signal=, goes on
        // to the loop below and adds nothing.
        if (!has_value) {
            o.sig_ops.push_back({byte, 0});
            break;
        }
        size_t from = 0;
        // The test allows from to equal the size, which happens after a trailing comma: for "INT,"
        // the second pass starts at 4, finds an empty piece and leaves the loop.
        while (from <= value.size()) {
            size_t comma = value.find(',', from);
            std::string_view piece = value.substr(
                from, comma == std::string_view::npos ? std::string_view::npos : comma - from);
            if (!piece.empty()) {
                int64_t n = 0;
                if (!signal_ask(piece, &n)) {
                    fail_usage(cx, "%s: invalid signal", quoted(piece).c_str());
                    return {true, Env_Failed};
                }
                o.sig_ops.push_back({byte, n});
            }
            if (comma == std::string_view::npos) break;
            from = comma + 1;
        }
        break;
    }
    case 'h': out_bytes(cx, env_help); return {true, 0};
    case 'V': print_version(cx); return {true, 0};
    }
    return {};
}

// Reads the options from the front of `args` and leaves the arguments after them there;
// false with *status set when the command ends. Each bad option is reported when its turn
// comes, as a bad signal before it is; the words -S splits its value into are read again in its
// place, options first.
bool read_options(Tool_Ctx& cx, Env_Opts& o, std::vector<std::string>& args, int* status) {
    for (;;) {
        // Views into args, and the parse result may point into the same strings. That is why what
        // is kept is copied into rest, and args is replaced only after the last use of the result.
        std::vector<std::string_view> words(args.begin(), args.end());
        Opt_Result r = opts_parse(cx, words, {env_opts, 0, true, Opt_Errors::In_Order, 'S'});
        std::vector<std::string> rest;
        for (const Opt_Found& f : r.found) {
            if (f.id == Opt_Bad) {
                fail_usage(cx, "%s", std::string(f.value).c_str());
                *status = Env_Failed;
                return false;
            }
            Stop s = apply(cx, o, char(f.id), f.value, f.has_value, &rest);
            if (s.stop) {
                *status = s.status;
                return false;
            }
        }
        // Only the last option found is checked, which relies on the parse ending at -S, as the
        // 'S' passed to opts_parse asks. Everything after -S is then among the operands and is
        // read again behind the split words: -S 'a b' c gives a, b, c.
        bool split = !r.found.empty() && r.found.back().id == 'S';
        rest.insert(rest.end(), r.operands.begin(), r.operands.end());
        args = std::move(rest);
        if (!split) return true;
    }
}

void clear_environment() {
    while (environ && environ[0]) {
        std::string entry = environ[0];
        // Cuts at the first "=", so "A=b=c" gives A and "=x" gives an empty name.
        std::string name = entry.substr(0, entry.find('='));
        if (name.empty() || unsetenv(name.c_str()) != 0) {
            // A nameless entry cannot be unset by name: empty the list itself.
            clearenv();
            break;
        }
    }
}

// Applies the signal options in the order given, so for one signal the later of ignore and default
// wins. Both an ignored signal and the blocked mask survive exec, which is how these settings
// reach the program. Blocking only adds to the mask; a later --default-signal does not unblock.
bool set_signals(Tool_Ctx& cx, const Env_Opts& o) {
    for (const Sig_Op& op : o.sig_ops) {
        for (const Known_Signal& s : signals) {
            if (op.signal != 0 && op.signal != s.number) continue;
            bool fixed = s.number == SIGKILL || s.number == SIGSTOP;
            // KILL and STOP can be neither blocked nor given another action. They are passed over
            // when all signals are meant, or when blocking, so that --ignore-signal without a
            // value works. Asking by name to ignore KILL still reaches sigaction, which refuses
            // it, and env ends with 125.
            if (fixed && (op.signal == 0 || op.action == 'B')) continue;
            if (op.action == 'B') {
                sigset_t set;
                sigemptyset(&set);
                sigaddset(&set, s.number);
                sigprocmask(SIG_BLOCK, &set, nullptr);
                continue;
            }
            struct sigaction sa {};
            sa.sa_handler = op.action == 'G' ? SIG_IGN : SIG_DFL;
            sigemptyset(&sa.sa_mask);
            if (sigaction(s.number, &sa, nullptr) != 0) {
                fail(cx, "failed to set signal action for signal %d: %s", s.number,
                     std::string(err_text(sys_err(errno))).c_str());
                return false;
            }
        }
    }
    return true;
}

// Reads the state back from the system, so it also shows what env inherited from its parent, not
// just what the options set.
void list_signals(Tool_Ctx& cx) {
    sigset_t blocked;
    // With a null new set, sigprocmask changes nothing and just reports the current mask.
    sigprocmask(SIG_BLOCK, nullptr, &blocked);
    std::string text;
    for (const Known_Signal& s : signals) {
        struct sigaction sa {};
        sigaction(s.number, nullptr, &sa);
        bool ignored = sa.sa_handler == SIG_IGN;
        bool block = sigismember(&blocked, s.number) == 1;
        if (!ignored && !block) continue;
        char line[64];
        // Pads single-digit numbers so the columns line up: "HUP" prints as "( 1)" and "PIPE" as
        // "(13)". The longest line is about 30 characters, well within the buffer.
        std::snprintf(line, sizeof line, "%-10s (%s%d): %s%s%s\n", s.name, s.number < 10 ? " " : "",
                      s.number, ignored ? "IGNORE" : "", ignored && block ? " " : "",
                      block ? "BLOCK" : "");
        text += line;
    }
    err_write(cx, text);
}

// Enters the folder and replaces the process with the program; returns only on failure.
int env_run(Tool_Ctx& cx, std::span<const std::string> prog, const std::string& argv0,
            const std::string& dir, bool has_dir, std::string* message) {
    if (has_dir) {
        int fd = openat(fs_dir_fd(cx), dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0 || fchdir(fd) != 0) {
            // Saved at once, because the close below may overwrite errno before the message is
            // built.
            int e = errno;
            if (fd >= 0) close(fd);
            fail(cx, "cannot change directory to %s: %s", quoted(dir).c_str(),
                 std::string(err_text(sys_err(e))).c_str());
            // The message is left empty here, since the failure has already been reported; the
            // caller prints only a non-empty one.
            return Env_Failed;
        }
        close(fd);
    }
    std::vector<char*> argv;
    // The pointers refer to the strings in prog, which must stay alive and unchanged until execvp.
    // The cast only satisfies its signature.
    for (const std::string& s : prog) argv.push_back(const_cast<char*>(s.c_str()));
    // Changes just the name the program sees. The search below still uses prog[0], so "-a foo sh"
    // runs sh with foo as its zeroth argument.
    if (!argv0.empty()) argv[0] = const_cast<char*>(argv0.c_str());
    argv.push_back(nullptr);
    // A name without a slash is looked up in PATH as it is now, so PATH=/x on the command line
    // also decides where the program is found. A relative path with a slash is taken from the new
    // folder.
    execvp(prog[0].c_str(), argv.data());
    int e = errno;
    *message = std::string(err_text(sys_err(e)));
    // ENOENT is the not-found case; other errors, such as a file without execute permission, give
    // 126.
    return e == ENOENT ? 127 : 126;
}

// Runs the steps in a fixed order, whatever order the options came in: clear, then unset and read
// files, then the NAME=VALUE arguments, then signals, then folder and program. So "-u A A=1"
// leaves A set to 1, and -i does not wipe entries from a --env0-from that came before it.
int environment_main(Tool_Ctx& cx, std::span<const std::string_view> in) {
    std::vector<std::string> args(in.begin(), in.end());
    Env_Opts o;
    int status = 0;
    if (!read_options(cx, o, args, &status)) return status;
    size_t i = 0;
    // Only the first argument left after the options is treated this way; a later "-" is an
    // ordinary argument.
    if (i < args.size() && args[i] == "-") {
        o.ignore_env = true;
        i++;
    }
    if (o.ignore_env) {
        trace(cx, o, "clearing environment\n");
        clear_environment();
    }
    for (const Env_Op& op : o.env_ops) {
        if (!op.file.empty()) {
            auto f = fs_open(cx, op.file, Open_Read, 0);
            // A failed open is turned into the same result type as a failed read, so the one check
            // below handles both.
            base::Result<std::string_view, Error> text =
                f ? read_whole(cx, f->stream(), cx.alloc)
                  : base::Result<std::string_view, Error>(base::err(f.error()));
            if (!text) {
                fail(cx, "cannot open %s for reading: %s", quoted(op.file).c_str(),
                     std::string(err_text(text.error())).c_str());
                return Env_Failed;
            }
            // Copied so the buffer can go back to its allocator at once, leaving the loop below
            // free to exit at any point.
            std::string content(*text);
            base::mem_free(cx.alloc, const_cast<char*>(text->data()), text->size());
            std::string_view rest = content;
            while (!rest.empty()) {
                // The last entry need not end in NUL: "A=1", NUL, "B=2" sets both. With no NUL
                // left, substr takes the whole rest and the loop ends after this piece.
                size_t nul = rest.find('\0');
                std::string_view piece = rest.substr(0, nul);
                size_t eq = piece.find('=');
                // Entries with no "=" or with nothing before it are skipped without a message,
                // unlike a "=x" argument on the command line, which is an error.
                if (eq != std::string_view::npos && eq > 0)
                    setenv(std::string(piece.substr(0, eq)).c_str(),
                           std::string(piece.substr(eq + 1)).c_str(), 1);
                if (nul == std::string_view::npos) break;
                rest.remove_prefix(nul + 1);
            }
            continue;
        }
        trace(cx, o, "unsetting: " + quoted(op.unset) + "\n");
        // unsetenv rejects such names, and no variable can have one, so there is nothing to
        // remove.
        if (op.unset.empty() || op.unset.find('=') != std::string::npos) continue;
        unsetenv(op.unset.c_str());
    }
    // The first argument without "=" is the program, and everything from there on belongs to it,
    // even later arguments that do contain "=".
    for (; i < args.size() && args[i].find('=') != std::string::npos; i++) {
        const std::string& a = args[i];
        trace(cx, o, "setting:   " + quoted(a) + "\n");
        size_t eq = a.find('=');
        if (eq == 0) {
            fail(cx, "cannot set '': Invalid argument");
            return Env_Failed;
        }
        setenv(a.substr(0, eq).c_str(), a.substr(eq + 1).c_str(), 1);
    }
    const bool has_program = i < args.size();
    if (!has_program && o.has_chdir) {
        fail_usage(cx, "must specify command with --chdir (-C)");
        return Env_Failed;
    }
    if (!has_program && o.has_argv0) {
        fail_usage(cx, "must specify command with --argv0 (-a)");
        return Env_Failed;
    }
    if (has_program && o.nul) {
        fail_usage(cx, "cannot specify --null (-0) with command");
        return Env_Failed;
    }
    // Must come before list_signals, so that the listing shows the state the program will start
    // with.
    if (!set_signals(cx, o)) return Env_Failed;
    if (o.list_signals) list_signals(cx);
    if (!has_program) {
        std::string text;
        // Reached after all the edits above, so the output is the environment a program would have
        // been given.
        for (const std::string& e : process_environ()) {
            if (e.empty()) continue;
            text += e;
            text.push_back(o.nul ? '\0' : '\n');
        }
        out_bytes(cx, text);
        return 0;
    }
    if (o.has_chdir) {
        trace(cx, o, "change dir: " + quoted(o.chdir) + "\n");
        // Checked ahead of env_run so a missing folder or a plain file is reported before the
        // executing trace. env_run can still fail to enter it, for example for lack of permission,
        // and reports that itself.
        auto st = fs_stat(cx, o.chdir, true);
        if (!st) {
            fail(cx, "cannot change directory to %s: %s", quoted(o.chdir).c_str(),
                 std::string(err_text(st.error())).c_str());
            return Env_Failed;
        }
        if (st->kind != File_Kind::Directory) {
            fail(cx, "cannot change directory to %s: Not a directory", quoted(o.chdir).c_str());
            return Env_Failed;
        }
    }
    // Points into args, which must not change from here on. At least one element is left because
    // has_program holds, so prog[0] is valid.
    std::span<const std::string> prog(args.data() + i, args.size() - i);
    if (o.debug) {
        std::string t;
        if (o.has_argv0) t += "argv0:     " + quoted(o.argv0) + "\n";
        t += "executing: " + quoted(prog[0]) + "\n";
        for (size_t k = 0; k < prog.size(); k++)
            t += "   arg[" + std::to_string(k) +
                 "]= " + quoted(k == 0 && o.has_argv0 ? o.argv0 : prog[k]) + "\n";
        err_write(cx, t);
    }
    // A successful exec replaces the process memory, and any output still buffered would be lost
    // with it.
    out_flush(cx);
    std::string message;
    // Coming back at all means the program did not start, so the result is always a failure
    // status.
    status = env_run(cx, prog, o.argv0, o.chdir, o.has_chdir, &message);
    if (!message.empty()) fail(cx, "%s: %s", quoted(prog[0]).c_str(), message.c_str());
    return status;
}

} // namespace

Tool_Cmd env_cmd() {
    return {"env", environment_main,
            "run a program in a changed environment, or print the environment", true, env_help};
}

} // namespace kt
