// xargs: reads items from its input and runs a command with as many of them as fit, or once per
// input line with -I. Reading (xa_read), gathering items into command lines (xa_add), and running
// and reaping the commands (xa_exec, xa_wait), all on one Xa_State on the handler's stack.
// Entry point xargs_main; rows in tools/cmd/test/xargs_test.cpp.
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <vector>

#include "tools/cmd/kt/lib/common.h"
#include "tools/cmd/kt/lib/fs.h"
#include "tools/cmd/kt/lib/opt.h"
#include "tools/cmd/kt/lib/out.h"
#include "tools/cmd/kt/lib/run.h"
#include "tools/cmd/kt/lib/text_io.h"
#include "tools/cmd/kt/table.h"

namespace kt {

namespace {

constexpr char xargs_help[] =
    "Usage: xargs [OPTION]... COMMAND [INITIAL-ARGS]...\n"
    "Run COMMAND with arguments INITIAL-ARGS and more arguments read from input.\n"
    "\n"
    "Mandatory and optional arguments to long options are also\n"
    "mandatory or optional for the corresponding short option.\n"
    "  -0, --null                   items are separated by a null, not whitespace;\n"
    "                                 disables quote and backslash processing and\n"
    "                                 logical EOF processing\n"
    "  -a, --arg-file=FILE          read arguments from FILE, not standard input\n"
    "  -d, --delimiter=CHARACTER    items in input stream are separated by CHARACTER,\n"
    "                                 not by whitespace; disables quote and backslash\n"
    "                                 processing and logical EOF processing\n"
    "  -E END                       set logical EOF string; if END occurs as a line\n"
    "                                 of input, the rest of the input is ignored\n"
    "  -e, --eof[=END]              equivalent to -E END if END is specified;\n"
    "                                 otherwise, there is no end-of-file string\n"
    "  -I R                         same as --replace=R\n"
    "  -i, --replace[=R]            replace R in INITIAL-ARGS with names read\n"
    "                                 from standard input, split at newlines;\n"
    "                                 if R is unspecified, assume {}\n"
    "  -L MAX-LINES                 use at most MAX-LINES non-blank input lines per\n"
    "                                 command line\n"
    "  -l, --max-lines[=MAX-LINES]  similar to -L but defaults to at most one non-\n"
    "                                 blank input line if MAX-LINES is not specified\n"
    "  -n, --max-args=MAX-ARGS      use at most MAX-ARGS arguments per command line\n"
    "  -o, --open-tty               Reopen stdin as /dev/tty in the child process\n"
    "                                 before executing the command; useful to run an\n"
    "                                 interactive application.\n"
    "  -P, --max-procs=MAX-PROCS    run at most MAX-PROCS processes at a time\n"
    "  -p, --interactive            prompt before running commands\n"
    "      --process-slot-var=VAR   set environment variable VAR in child processes\n"
    "  -r, --no-run-if-empty        if there are no arguments, then do not run COMMAND;\n"
    "                                 if this option is not given, COMMAND will be\n"
    "                                 run at least once\n"
    "  -s, --max-chars=MAX-CHARS    limit length of command line to MAX-CHARS\n"
    "      --show-limits            show limits on command-line length\n"
    "  -t, --verbose                print commands before executing them\n"
    "  -x, --exit                   exit if the size (see -s) is exceeded\n"
    "      --help                   display this help and exit\n"
    "      --version                output version information and exit\n";

enum Xa_Opt : int {
    O_Null = 1,
    O_Arg_File,
    O_Delim,
    O_Eof_E,
    O_Eof_e,
    O_Replace_I,
    O_Replace_i,
    O_Lines_L,
    O_Lines_l,
    O_Args,
    O_Open_Tty,
    O_Procs,
    O_Interactive,
    O_Slot_Var,
    O_No_Run,
    O_Chars,
    O_Show_Limits,
    O_Verbose,
    O_Exit,
};

constexpr Opt_Spec xargs_opts[] = {
    {'0', "null", Opt_Arg::None, O_Null},
    {'a', "arg-file", Opt_Arg::Required, O_Arg_File},
    {'d', "delimiter", Opt_Arg::Required, O_Delim},
    {'E', "", Opt_Arg::Required, O_Eof_E},
    {'e', "eof", Opt_Arg::Optional, O_Eof_e},
    {'I', "", Opt_Arg::Required, O_Replace_I},
    {'i', "replace", Opt_Arg::Optional, O_Replace_i},
    {'L', "", Opt_Arg::Required, O_Lines_L},
    {'l', "max-lines", Opt_Arg::Optional, O_Lines_l},
    {'n', "max-args", Opt_Arg::Required, O_Args},
    {'o', "open-tty", Opt_Arg::None, O_Open_Tty},
    {'P', "max-procs", Opt_Arg::Required, O_Procs},
    {'p', "interactive", Opt_Arg::None, O_Interactive},
    {0, "process-slot-var", Opt_Arg::Required, O_Slot_Var},
    {'r', "no-run-if-empty", Opt_Arg::None, O_No_Run},
    {'s', "max-chars", Opt_Arg::Required, O_Chars},
    {0, "show-limits", Opt_Arg::None, O_Show_Limits},
    {'t', "verbose", Opt_Arg::None, O_Verbose},
    {'x', "exit", Opt_Arg::None, O_Exit},
    {0, "help", Opt_Arg::None, Opt_Help},
    {0, "version", Opt_Arg::None, Opt_Version},
};

constexpr int64_t Default_Max_Chars = 131072;
// The largest buffer the options may ask for.
constexpr int64_t Max_Chars_Cap = 8388608;
// The kernel refuses any one argument of this many bytes or more (its NUL included).
constexpr int64_t Max_Arg_Len = 131072;
// Room exec keeps for itself beyond the arguments and the environment.
constexpr int64_t Exec_Headroom = 2048;
constexpr size_t Read_Chunk = 65536;
// The child poll's pause grows from the first to the last.
constexpr long Poll_First_Us = 50;
constexpr long Poll_Last_Us = 2000;

struct Xa_State {
    int64_t delimiter = -1;
    std::string eof_string;
    bool eof_set = false;
    std::string replace_string;
    bool replace = false;
    int64_t max_args = 0, max_lines = 0, max_chars = Default_Max_Chars, max_procs = 1;
    bool verbose = false, interactive = false, no_run_if_empty = false, exit = false,
         open_tty = false;
    std::string slot_var;
    std::string child_stdin = "/dev/null";
    std::vector<std::string> command;
    int64_t base_size = 0;
    std::vector<std::string> args;
    int64_t current_size = 0;
    int64_t line_count = 0;
    bool ran = false;
    int status = 0;
    bool stop = false;
    int64_t running = 0;
    // One free slot to begin with; a start finding every slot taken adds the next one, so a
    // large -P costs nothing until that many commands run at once.
    std::vector<pid_t> slots = {0};
    std::vector<pid_t> children;
    File_Handle tty;
    bool tty_open = false;
    int stdin_fd = -1; // the opened child stdin path, once opened
    bool env_built = false;
    std::vector<std::string> env;
    int64_t env_size = 0;   // bytes and pointers the environment takes in exec
    int64_t exec_limit = 0; // what exec accepts for arguments and environment together
    int64_t item_limit = 0;
};

void usage_try(Tool_Ctx& cx) {
    err_write(cx, "Try '" + std::string(cx.prog) + " --help' for more information.\n");
}

bool xa_parse_count(Tool_Ctx& cx, std::string_view text, std::string_view option, int64_t minimum,
                    int64_t* out) {
    std::string t(text);
    size_t i = 0;
    while (i < t.size() && (t[i] == ' ' || (t[i] >= '\t' && t[i] <= '\r'))) i++;
    bool neg = false;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) neg = t[i++] == '-';
    size_t digits = i;
    int64_t v = 0;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') {
        if (v <= INT_MAX) v = v * 10 + (t[i] - '0');
        i++;
    }
    if (i == digits || i != t.size()) {
        fail(cx, "invalid number \"%s\" for %.*s option", t.c_str(), int(option.size()),
             option.data());
        usage_try(cx);
        return false;
    }
    if (neg) v = -v;
    if (v < minimum) {
        fail(cx, "value %s for %.*s option should be >= %lld", t.c_str(), int(option.size()),
             option.data(), (long long)minimum);
        usage_try(cx);
        return false;
    }
    *out = std::min<int64_t>(v, INT_MAX);
    return true;
}

// The byte -d names: one byte, or a backslash escape; -1 when it names none.
int parse_delimiter(std::string_view a) {
    if (a.size() == 1) return (unsigned char)a[0];
    if (a.size() < 2 || a[0] != '\\') return -1;
    if (a.size() == 2) {
        switch (a[1]) {
        case '\\': return '\\';
        case 'a': return 7;
        case 'b': return 8;
        case 'f': return 12;
        case 'n': return 10;
        case 'r': return 13;
        case 't': return 9;
        case 'v': return 11;
        }
    }
    int base = 8;
    size_t i = 1;
    if (a[1] == 'x') {
        base = 16;
        i = 2;
    }
    if (i >= a.size()) return -1;
    int v = 0;
    for (; i < a.size(); i++) {
        char c = a[i];
        int d = c >= '0' && c <= '9'   ? c - '0'
                : c >= 'a' && c <= 'f' ? c - 'a' + 10
                : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                       : 99;
        if (d >= base) return -1;
        v = v * base + d;
        if (v > 255) return -1;
    }
    return v;
}

void mutually_exclusive(Tool_Ctx& cx, const char* earlier, const char* later) {
    fail(cx, "warning: options %s and %s are mutually exclusive, ignoring previous %s value",
         earlier, later, earlier);
}

// ---- Running -----------------------------------------------------------------------------------

const std::vector<std::string>& child_env(Tool_Ctx& cx, Xa_State& s) {
    if (!s.env_built) {
        s.env = run_environ(cx);
        s.env_built = true;
    }
    return s.env;
}

// A child's result: its exit code, or minus the signal that ended it.
int wait_code(int st) {
    if (WIFEXITED(st)) return WEXITSTATUS(st);
    if (WIFSIGNALED(st)) return -WTERMSIG(st);
    return 0;
}

// Reaps one finished command and accounts for its result.
void xa_wait(Tool_Ctx& cx, Xa_State& s) {
    if (s.children.empty()) {
        s.running = 0;
        return;
    }
    long pause_us = Poll_First_Us;
    pid_t done = -1;
    int code = 0;
    while (done < 0) {
        if (cx.own_process && !cx.hosted) {
            // As its own process every child is ours: block until one ends.
            int st = 0;
            pid_t r = waitpid(-1, &st, 0);
            if (r < 0 && errno == EINTR) continue;
            if (r < 0) {
                done = s.children.back();
                break;
            }
            if (std::find(s.children.begin(), s.children.end(), r) == s.children.end()) continue;
            done = r;
            code = wait_code(st);
            break;
        }
        for (pid_t pid : s.children) {
            int st = 0;
            pid_t r = waitpid(pid, &st, WNOHANG);
            if (r == 0 || (r < 0 && errno == EINTR)) continue;
            done = pid;
            // A child that cannot be waited for counts as having exited with 0.
            if (r > 0) code = wait_code(st);
            break;
        }
        if (done >= 0) break;
        if (job_cancelled(cx)) tool_exit(cx, Exit_Interrupted);
        timespec ts{0, pause_us * 1000};
        while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {}
        pause_us = std::min(pause_us * 2, Poll_Last_Us);
    }
    auto it = std::find(s.children.begin(), s.children.end(), done);
    if (it != s.children.end()) {
        *it = s.children.back();
        s.children.pop_back();
    }
    s.running--;
    for (pid_t& slot : s.slots)
        if (slot == done) slot = 0;
    if (code == 0) return;
    const char* prog = s.command[0].c_str();
    if (code < 0) {
        fail(cx, "%s: terminated by signal %d", prog, -code);
        s.status = 125;
        s.stop = true;
    } else if (code == 255) {
        fail(cx, "%s: exited with status 255; aborting", prog);
        s.status = 124;
        s.stop = true;
    } else if (s.status == 0) {
        s.status = 123;
    }
}

// Asks on the terminal whether to run the line; false skips it (or stops, when there is none).
bool xa_ask(Tool_Ctx& cx, Xa_State& s, const std::string& text) {
    err_write(cx, text + "?...");
    if (!s.tty_open) {
        auto f = fs_open(cx, "/dev/tty", Open_Read, 0);
        if (!f) {
            fail(cx, "cannot open /dev/tty: %s", err_text(f.error()).data());
            s.status = 1;
            s.stop = true;
            return false;
        }
        s.tty = std::move(*f);
        s.tty_open = true;
    }
    std::string answer;
    for (;;) {
        char c;
        Io_Result r = in_read(cx, s.tty.stream(), &c, 1);
        if (r.err || r.count <= 0 || c == '\n') break;
        answer.push_back(c);
    }
    return !answer.empty() && (answer[0] == 'y' || answer[0] == 'Y');
}

void xa_exec(Tool_Ctx& cx, Xa_State& s, std::vector<std::string>& argv) {
    s.ran = true;
    if (s.stop) return;
    if (s.verbose) {
        std::string text;
        for (size_t i = 0; i < argv.size(); i++) {
            if (i) text.push_back(' ');
            text += argv[i];
        }
        if (s.interactive) {
            if (!xa_ask(cx, s, text)) return;
        } else {
            err_write(cx, text + "\n");
        }
    }
    while (s.max_procs >= 1 && s.running >= s.max_procs) xa_wait(cx, s);
    if (s.stop) return;
    size_t slot = 0;
    while (slot < s.slots.size() && s.slots[slot] != 0) slot++;
    out_flush(cx);

    Process_Desc d;
    d.command = std::move(argv);
    if (s.slot_var.empty()) {
        d.env = child_env(cx, s);
    } else {
        std::string prefix = s.slot_var + "=";
        for (const std::string& e : child_env(cx, s))
            if (!e.starts_with(prefix)) d.env.push_back(e);
        d.env.push_back(prefix + std::string(uint_str(slot)));
    }
    if (!s.child_stdin.empty()) {
        if (s.stdin_fd < 0) s.stdin_fd = open(s.child_stdin.c_str(), O_RDONLY | O_CLOEXEC);
        d.stdin_fd = s.stdin_fd;
    } else {
        d.stdin_fd = cx.in.fd >= 0 ? cx.in.fd : 0;
    }
    d.stdout_fd = cx.out.fd >= 0 ? cx.out.fd : 1;
    d.stderr_fd = cx.err.fd >= 0 ? cx.err.fd : 2;
    auto pid = (s.child_stdin.empty() || s.stdin_fd >= 0)
                   ? fs_process_start(cx, d)
                   : base::Result<pid_t, Error>(base::err(sys_err(errno)));
    if (!pid) {
        fail(cx, "%s: %s", d.command[0].c_str(), err_text(pid.error()).data());
        s.status = is_not_found(pid.error()) ? 127 : 126;
        while (!s.children.empty()) xa_wait(cx, s);
        s.stop = true;
        return;
    }
    s.children.push_back(*pid);
    if (slot == s.slots.size()) s.slots.push_back(*pid);
    else s.slots[slot] = *pid;
    s.running++;
    if (s.max_procs == 1) xa_wait(cx, s);
}

void xa_run(Tool_Ctx& cx, Xa_State& s) {
    std::vector<std::string> argv;
    argv.reserve(s.command.size() + s.args.size());
    argv.insert(argv.end(), s.command.begin(), s.command.end());
    for (std::string& a : s.args) argv.push_back(std::move(a));
    s.args.clear();
    s.current_size = 0;
    s.line_count = 0;
    xa_exec(cx, s, argv);
}

void xa_line(Tool_Ctx& cx, Xa_State& s, std::string_view item) {
    // A line is never refused for its size: a command exec will not take fails to start.
    std::vector<std::string> argv;
    argv.reserve(s.command.size());
    argv.push_back(s.command[0]);
    for (size_t i = 1; i < s.command.size(); i++) {
        const std::string& w = s.command[i];
        std::string out;
        size_t at = 0;
        for (;;) {
            size_t hit = w.find(s.replace_string, at);
            if (hit == std::string::npos) break;
            out.append(w, at, hit - at);
            out.append(item);
            at = hit + s.replace_string.size();
        }
        out.append(w, at, std::string::npos);
        argv.push_back(std::move(out));
    }
    xa_exec(cx, s, argv);
}

void xa_add(Tool_Ctx& cx, Xa_State& s, std::string_view item) {
    int64_t n = int64_t(item.size());
    if (s.max_chars < s.base_size) {
        fail(cx, "cannot fit single argument within argument list size limit");
        s.status = 1;
        s.stop = true;
        return;
    }
    if (n + 1 > s.max_chars - s.base_size || n + 1 > Max_Arg_Len) {
        fail(cx, "argument line too long");
        s.status = 1;
        s.stop = true;
        return;
    }
    // What exec counts: the strings, a pointer to each, and the environment.
    int64_t exec_size = s.base_size + s.current_size + n + 1 +
                        int64_t(sizeof(char*)) * int64_t(s.command.size() + s.args.size() + 2) +
                        s.env_size;
    if ((s.base_size + s.current_size + n + 1 > s.max_chars || exec_size > s.exec_limit) &&
        !s.args.empty()) {
        if (s.exit && s.max_lines > 0) {
            fail(cx, "argument list too long");
            s.status = 1;
            s.stop = true;
            return;
        }
        xa_run(cx, s);
        if (s.stop) return;
    }
    s.args.emplace_back(item);
    s.current_size += n + 1;
    if (s.max_args > 0 && int64_t(s.args.size()) >= s.max_args) xa_run(cx, s);
}

void xa_line_end(Tool_Ctx& cx, Xa_State& s) {
    if (s.max_lines == 0 || s.stop) return;
    s.line_count++;
    if (s.line_count >= s.max_lines) xa_run(cx, s);
}

void xa_unmatched_quote(Tool_Ctx& cx, Xa_State& s, char quote_byte) {
    fail(cx,
         "unmatched %s quote; by default quotes are special to xargs unless you use the -0 option",
         quote_byte == '\'' ? "single" : "double");
    s.status = 1;
    s.stop = true;
}

// ---- Reading -----------------------------------------------------------------------------------

struct Reader {
    std::string item;
    char quote = 0;
    bool escape = false, started = false, trailing_blank = false;
    int64_t items_on_line = 0;
};

bool is_eof_word(const Xa_State& s, const std::string& item) {
    return s.eof_set && item == s.eof_string;
}

// Hands on a finished item; false when the eof string ended the input.
bool take_item(Tool_Ctx& cx, Xa_State& s, Reader& r) {
    if (is_eof_word(s, r.item)) return false;
    if (s.replace) {
        xa_line(cx, s, r.item);
    } else {
        xa_add(cx, s, r.item);
        r.items_on_line++;
    }
    r.item.clear();
    r.started = false;
    return true;
}

// Blank-separated items with quotes and backslashes (also the replacement mode's lines). False
// once reading must end.
bool read_blank(Tool_Ctx& cx, Xa_State& s, Reader& r, const char* p, size_t n) {
    size_t i = 0;
    while (i < n) {
        if (s.stop) return false;
        if (!s.replace && int64_t(r.item.size()) >= s.item_limit) {
            xa_add(cx, s, r.item);
            return false;
        }
        char c = p[i];
        if (r.quote) {
            if (c == r.quote) r.quote = 0;
            else if (c == '\n') {
                xa_unmatched_quote(cx, s, r.quote);
                return false;
            } else r.item.push_back(c);
            i++;
            continue;
        }
        if (r.escape) {
            r.item.push_back(c);
            r.started = true;
            r.escape = false;
            i++;
            continue;
        }
        // A replacement line starts after its leading white space, \v, \f and \r included.
        if (s.replace && r.item.empty() && !r.started && c != '\n' &&
            (c == ' ' || (c >= '\t' && c <= '\r'))) {
            i++;
            continue;
        }
        switch (c) {
        case '"':
        case '\'':
            r.quote = c;
            r.started = true;
            r.trailing_blank = false;
            i++;
            continue;
        case '\\':
            r.escape = true;
            r.trailing_blank = false;
            i++;
            continue;
        case ' ':
        case '\t':
            if (s.replace) {
                if (!r.item.empty() || r.started) r.item.push_back(c);
                i++;
                continue;
            }
            if (!r.item.empty() || r.started) {
                if (!take_item(cx, s, r)) return false;
            }
            r.trailing_blank = true;
            i++;
            continue;
        case '\n':
            if (!r.item.empty() || r.started) {
                if (!take_item(cx, s, r)) return false;
            }
            r.started = false;
            if (!s.replace) {
                if (r.items_on_line > 0 && !r.trailing_blank) xa_line_end(cx, s);
                if (!r.trailing_blank) r.items_on_line = 0;
                r.trailing_blank = false;
            }
            i++;
            continue;
        default: break;
        }
        // A run of ordinary bytes at once, up to the item limit.
        size_t j = i + 1;
        while (j < n && p[j] != ' ' && p[j] != '\t' && p[j] != '\n' && p[j] != '"' &&
               p[j] != '\'' && p[j] != '\\')
            j++;
        if (!s.replace) {
            size_t room = size_t(std::max<int64_t>(s.item_limit - int64_t(r.item.size()), 1));
            j = std::min(j, i + room);
        }
        r.item.append(p + i, j - i);
        r.trailing_blank = false;
        i = j;
    }
    return true;
}

bool read_delimited(Tool_Ctx& cx, Xa_State& s, Reader& r, const char* p, size_t n) {
    char delim = char(s.delimiter);
    size_t i = 0;
    while (i < n) {
        if (s.stop) return false;
        const char* hit = static_cast<const char*>(std::memchr(p + i, delim, n - i));
        size_t end = hit ? size_t(hit - p) : n;
        if (!s.replace) {
            size_t room = size_t(std::max<int64_t>(s.item_limit - int64_t(r.item.size()), 0));
            if (end - i > room) {
                r.item.append(p + i, room);
                xa_add(cx, s, r.item);
                return false;
            }
        }
        r.item.append(p + i, end - i);
        if (!hit) break;
        if (s.replace) xa_line(cx, s, r.item);
        else xa_add(cx, s, r.item);
        r.item.clear();
        i = end + 1;
    }
    return true;
}

void xa_read(Tool_Ctx& cx, Xa_State& s, Stream* in) {
    Reader r;
    std::vector<char> buf(Read_Chunk);
    bool going = true;
    while (going && !s.stop) {
        Io_Result got = in_read(cx, in, buf.data(), buf.size());
        if (got.err) {
            fail(cx, "read error: %s", err_text(got.err).data());
            s.status = 1;
            break;
        }
        if (got.count <= 0) {
            if (r.quote) {
                xa_unmatched_quote(cx, s, r.quote);
                return;
            }
            if (s.stop) return;
            if (s.delimiter >= 0) {
                if (!r.item.empty()) {
                    if (s.replace) xa_line(cx, s, r.item);
                    else xa_add(cx, s, r.item);
                }
                return;
            }
            if (!r.item.empty() || r.started) {
                if (!take_item(cx, s, r)) return;
            }
            if (!s.replace && r.items_on_line > 0) xa_line_end(cx, s);
            return;
        }
        const char* p = buf.data();
        size_t n = size_t(got.count);
        going = s.delimiter >= 0 ? read_delimited(cx, s, r, p, n) : read_blank(cx, s, r, p, n);
    }
}

// ---- The command -------------------------------------------------------------------------------

int xargs_main(Tool_Ctx& cx, std::span<const std::string_view> args) {
    Opt_Set set{xargs_opts, 0, true};
    Opt_Result parsed = opts_parse(cx, args, set);
    if (!parsed.ok) return 1;
    Xa_State s;
    bool show_limits = false, chars_given = false;
    std::string arg_file;
    bool has_arg_file = false;
    std::string chars_text;
    for (const Opt_Found& f : parsed.found) {
        int64_t v = 0;
        switch (f.id) {
        case Opt_Help: print_help(cx, xargs_help); return 0;
        case Opt_Version: print_version(cx); return 0;
        case O_Null: s.delimiter = 0; break;
        case O_Arg_File:
            arg_file = std::string(f.value);
            has_arg_file = true;
            break;
        case O_Delim: {
            int d = parse_delimiter(f.value);
            if (d < 0) {
                fail(cx,
                     "Invalid input delimiter specification %s: the delimiter must be "
                     "either a single character or an escape sequence starting with \\.",
                     std::string(f.value).c_str());
                return 1;
            }
            s.delimiter = d;
            break;
        }
        case O_Eof_E:
        case O_Eof_e:
            s.eof_string = std::string(f.value);
            s.eof_set = !f.value.empty();
            break;
        case O_Replace_I:
        case O_Replace_i:
            if (s.max_args > 0) mutually_exclusive(cx, "--max-args", "--replace/-I/-i");
            if (s.max_lines > 0) mutually_exclusive(cx, "--max-lines", "--replace/-I/-i");
            s.replace_string = f.id == O_Replace_i && !f.has_value ? "{}" : std::string(f.value);
            s.replace = !s.replace_string.empty();
            s.max_args = s.max_lines = 0;
            if (s.replace) s.exit = true;
            break;
        case O_Lines_L:
        case O_Lines_l:
            if (f.id == O_Lines_l && !f.has_value) v = 1;
            else if (!xa_parse_count(cx, f.value, f.id == O_Lines_L ? "-L" : "-l", 1, &v)) return 1;
            if (s.max_args > 0) mutually_exclusive(cx, "--max-args", "-L");
            if (s.replace) mutually_exclusive(cx, "--replace", "-L");
            s.max_lines = v;
            s.max_args = 0;
            s.replace = false;
            s.exit = true;
            break;
        case O_Args:
            if (!xa_parse_count(cx, f.value, "-n", 1, &v)) return 1;
            if (s.replace) mutually_exclusive(cx, "--replace", "--max-args/-n");
            if (s.max_lines > 0) mutually_exclusive(cx, "--max-lines", "--max-args/-n");
            s.max_args = v;
            s.max_lines = 0;
            s.replace = false;
            break;
        case O_Open_Tty: s.open_tty = true; break;
        case O_Procs:
            if (!xa_parse_count(cx, f.value, "-P", 0, &v)) return 1;
            s.max_procs = v;
            break;
        case O_Interactive: s.interactive = s.verbose = true; break;
        case O_Slot_Var: s.slot_var = std::string(f.value); break;
        case O_No_Run: s.no_run_if_empty = true; break;
        case O_Chars:
            if (!xa_parse_count(cx, f.value, "-s", INT64_MIN, &v)) return 1;
            if (v < 1) {
                fail(cx, "value %s for -s option should be >= 1", std::string(f.value).c_str());
                v = 1;
            }
            s.max_chars = v;
            chars_given = true;
            chars_text = std::string(f.value);
            break;
        case O_Show_Limits: show_limits = true; break;
        case O_Verbose: s.verbose = true; break;
        case O_Exit: s.exit = true; break;
        }
    }

    for (std::string_view w : parsed.operands) s.command.emplace_back(w);
    if (s.command.empty()) s.command.emplace_back("echo");
    for (const std::string& w : s.command) s.base_size += int64_t(w.size()) + 1;
    s.max_chars = std::min(s.max_chars, Max_Chars_Cap);

    // What exec takes: its limit less some headroom and the environment the children get, so
    // that a command line within -s never fails to start for its size.
    for (const std::string& e : child_env(cx, s)) s.env_size += int64_t(e.size()) + 1 + 8;
    long arg_max = sysconf(_SC_ARG_MAX);
    if (arg_max <= 0) arg_max = Default_Max_Chars;
    s.exec_limit = int64_t(arg_max) - Exec_Headroom;
    int64_t usable = std::max<int64_t>(s.exec_limit - s.env_size, 1);
    if (s.max_chars > usable) {
        if (chars_given)
            fail(cx, "value %s for -s option should be <= %lld", chars_text.c_str(),
                 (long long)usable);
        s.max_chars = usable;
    }

    if (show_limits) {
        out_flush(cx);
        char text[512];
        snprintf(text, sizeof text,
                 "POSIX upper limit on argument length (this system): %lld\n"
                 "POSIX smallest allowable upper limit on argument length (all systems): 4096\n"
                 "Maximum length of command we could actually use: %lld\n"
                 "Size of command buffer we are actually using: %lld\n"
                 "Maximum parallelism (--max-procs must be no greater): 2147483647\n\n",
                 (long long)Default_Max_Chars,
                 (long long)std::max<int64_t>(s.max_chars - s.base_size, 0),
                 (long long)s.max_chars);
        err_write(cx, text);
    }

    File_Handle file;
    Stream* in = &cx.in;
    if (has_arg_file) {
        auto f = fs_open(cx, arg_file, Open_Read, 0);
        if (!f) {
            fail(cx, "Cannot open input file %s: %s", quote(arg_file).data(),
                 err_text(f.error()).data());
            return 1;
        }
        file = std::move(*f);
        in = file.stream();
        s.child_stdin.clear();
    }
    if (s.open_tty) s.child_stdin = "/dev/tty";
    s.item_limit = std::min(std::max<int64_t>(s.max_chars - s.base_size, 0), Max_Arg_Len);

    xa_read(cx, s, in);

    if (!s.stop) {
        if (!s.args.empty()) xa_run(cx, s);
        else if (!s.ran && !s.no_run_if_empty && !s.replace) xa_run(cx, s);
    }
    while (!s.children.empty()) xa_wait(cx, s);
    if (s.stdin_fd >= 0) close(s.stdin_fd);
    return s.status;
}

} // namespace

Tool_Cmd xargs_cmd() {
    return {"xargs", xargs_main, "build and run commands from its input", false, xargs_help};
}

} // namespace kt
