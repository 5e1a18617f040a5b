// awk: scan and process text with patterns and actions. The command line (options, program
// sources, -v assignments), the set-up of ENVIRON, ARGV, ARGC and PROCINFO, and the hand-over
// to the run. Rows in tools/cmd/test/awk_test.cpp.
#include <csignal>
#include <pthread.h>
#include <unistd.h>

#include "tools/cmd/kt/awk/awk.h"
#include "tools/cmd/kt/lib/common.h"
#include "tools/cmd/kt/lib/out.h"
#include "tools/cmd/kt/table.h"

namespace kt {

namespace awk {

namespace {

// Room kept below the deepest recursion for the frames of a message and its unwinding.
constexpr uintptr_t Stack_Reserve = 256 * 1024;

constexpr std::string_view usage_text =
    "Usage: awk [POSIX or GNU style options] -f progfile [--] file ...\n"
    "Usage: awk [POSIX or GNU style options] [--] 'program' file ...\n"
    "POSIX options:\t\tGNU long options: (standard)\n"
    "\t-f progfile\t\t--file=progfile\n"
    "\t-F fs\t\t\t--field-separator=fs\n"
    "\t-v var=val\t\t--assign=var=val\n"
    "Short options:\t\tGNU long options: (extensions)\n"
    "\t-e 'program-text'\t--source='program-text'\n"
    "\t-P\t\t\t--posix\n"
    "\t-c\t\t\t--traditional\n"
    "\t-h\t\t\t--help\n"
    "\t-V\t\t\t--version\n"
    "\n"
    "To report bugs, see node 'Bugs' in 'gawk.info'.\n";

// Flushes pending output first, so the message lands after what was already written. The return
// value is the exit status 2, which awk_options passes straight on.
int usage_error(Tool_Ctx& cx, const std::string& msg) {
    out_flush(cx);
    err_write(cx, "awk: " + msg + "\n" + std::string(usage_text));
    return 2;
}

// Takes the whole line, "awk: " prefix included, and adds only the newline, where usage_error adds
// the prefix and the usage text itself.
int error_line(Tool_Ctx& cx, const std::string& msg) {
    out_flush(cx);
    err_write(cx, msg + "\n");
    return 2;
}

// Compares against ASCII ranges, so the locale has no say in what a name is. Digits are allowed
// after the first character: "a9" passes, "9a" and empty text do not.
bool legal_name(std::string_view t) {
    if (t.empty()) return false;
    auto alpha = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
    };
    if (!alpha(t[0])) return false;
    for (char c : t)
        if (!alpha(c) && !(c >= '0' && c <= '9')) return false;
    return true;
}

// The lowest address recursion may come down to: the bottom of this thread's stack plus the
// reserve. An 8 MiB stack starting at A gives A + 262144. The result is 0 when the bounds can't be
// read or when the stack is 512 KiB or less, which would leave no more than the reserve to work
// with.
uintptr_t stack_floor() {
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) != 0) return 0;
    void* addr = nullptr;
    size_t size = 0;
    // The result is kept rather than tested at once, because the attributes must be destroyed
    // whether or not this call succeeds.
    int ok = pthread_attr_getstack(&attr, &addr, &size);
    pthread_attr_destroy(&attr);
    if (ok != 0 || size <= Stack_Reserve * 2) return 0;
    return uintptr_t(addr) + Stack_Reserve;
}

// One piece of program text. The name is the path given to -f, or the fixed text "cmd. line" for
// -e and for a program given as an operand; awk_run compares against that text.
struct Source {
    std::string name;
    std::string text;
};

// A broken standard output ends the command at once: what the program wrote to its own files
// and commands is written out and they are closed first.
void close_streams_on_sigpipe(Tool_Ctx& cx) {
    // The State must still hang from cx, since it is what holds the open streams; with none there
    // is nothing to close.
    if (cx.cmd_run) close_all(cx);
}

// A handler that does nothing turns the signal of a broken pipe into a failed write, which the
// output layer reports after the hook above; commands started by the run get the default back
// at exec, as they would not with an ignored signal.
void note_sigpipe(int) {}

// Ties the State and the process-wide changes to the lifetime of awk_main, so each early return
// there puts back the signal action, the hook and cmd_run.
struct State_Scope {
    Tool_Ctx& cx;
    std::unique_ptr<State> state = std::make_unique<State>();
    // Filled by sigaction, and meaningful only while pipe_set is true.
    struct sigaction old_pipe {};
    bool pipe_set = false;
    void* before = nullptr;
    // The earlier cmd_run is saved in the initializer list, which runs before the body overwrites
    // it.
    explicit State_Scope(Tool_Ctx& cx) : cx(cx), before(cx.cmd_run) {
        cx.cmd_run = state.get();
        state->cx = &cx;
        cx.sigpipe_hook = close_streams_on_sigpipe;
        // Signal actions belong to the whole process, so they are left alone when the command
        // shares it with other work.
        if (cx.own_process) {
            struct sigaction sa {};
            sa.sa_handler = note_sigpipe;
            sigemptyset(&sa.sa_mask);
            pipe_set = sigaction(SIGPIPE, &sa, &old_pipe) == 0;
        }
    }
    // The hook is removed before the State is destroyed, so a broken pipe can't call close_all on
    // a State that is half gone. cmd_run still points at the State during its destruction and gets
    // its earlier value last.
    ~State_Scope() {
        if (pipe_set) sigaction(SIGPIPE, &old_pipe, nullptr);
        cx.sigpipe_hook = nullptr;
        state.reset();
        cx.cmd_run = before;
    }
};

// What the command line gives: the program's sources, -F's separator, the -v assignments and
// the operands (files and assignments, for ARGV).
struct Awk_Settings {
    std::vector<Source> sources;
    // Separate from the text because -F may be given an empty value, which differs from no -F at
    // all.
    bool have_fs = false;
    std::string fs_value;
    // Whole "name=value" texts whose names have already passed legal_name.
    std::vector<std::string> assigns;
    std::vector<std::string> operands;
};

// The options into `o` (and -b into the run); the first operand is the program when no -f or
// -e gave one. -1 to go on, otherwise the exit status.
int awk_options(Tool_Ctx& cx, std::span<const std::string_view> args, State& s, Awk_Settings& o) {
    size_t i = 0;
    for (; i < args.size(); i++) {
        std::string_view a = args[i];
        // Whatever follows "--" is an operand, even with a leading dash.
        if (a == "--") {
            i++;
            break;
        }
        // The scan stops at the first operand, so in `awk 'prog' -v x=1` the last two words end up
        // in ARGV. A lone "-" is an operand too.
        if (a.empty() || a[0] != '-' || a == "-") break;
        char second = a.size() > 1 ? a[1] : 0;
        // Finds an option's value in one of three places: the rest of a short option ("-Ft" gives
        // "t"), the text after "=" in a long one, or the next argument, which moves i on. On false
        // the message is already out and the caller only returns 2.
        auto value = [&](char letter, std::string* out) -> bool {
            if (second != '-') {
                if (a.size() > 2) {
                    *out = std::string(a.substr(2));
                    return true;
                }
            } else {
                // Cut at the first "=", so "--assign=x=1" gives "x=1".
                size_t eq = a.find('=', 1);
                if (eq != std::string_view::npos) {
                    *out = std::string(a.substr(eq + 1));
                    return true;
                }
            }
            if (i + 1 >= args.size()) {
                usage_error(cx, std::string("option requires an argument -- '") + letter + "'");
                return false;
            }
            *out = std::string(args[++i]);
            return true;
        };
        std::string v;
        // In a long option the second character is "-", so the letter tests match short forms
        // only; starts_with lets the "=value" tail through.
        if (second == 'F' || a.starts_with("--field-separator")) {
            if (!value('F', &v)) return 2;
            o.have_fs = true;
            o.fs_value = v;
        } else if (second == 'v' || a.starts_with("--assign")) {
            if (!value('v', &v)) return 2;
            // Only the name is checked here; the assignment waits for awk_run. "1x=3" is reported
            // as "1x", while "x" and "=3" are reported in full.
            size_t eq = v.find('=');
            if (eq == std::string::npos || eq == 0 ||
                !legal_name(std::string_view(v).substr(0, eq)))
                return error_line(cx,
                                  "awk: fatal: `" +
                                      (eq == std::string::npos || eq == 0 ? v : v.substr(0, eq)) +
                                      "' is not a legal variable name");
            o.assigns.push_back(v);
        } else if (second == 'f' || a.starts_with("--file")) {
            if (!value('f', &v)) return 2;
            std::string text;
            if (v == "-") {
                auto r = read_whole(cx, &cx.in, base::Allocator{});
                if (!r)
                    return error_line(cx, "awk: fatal: can't open source file `-' for reading: " +
                                              std::string(err_text(r.error())));
                // The text is copied before its buffer goes back to the allocator it came from,
                // with the same size.
                text.assign(*r);
                base::mem_free(base::Allocator{}, const_cast<char*>(r->data()), r->size());
            } else {
                // Program files are read during option parsing, so one that can't be read ends the
                // command before anything is parsed or run.
                auto r = fs_open(cx, v, Open_Read, 0);
                if (!r)
                    return error_line(cx, "awk: fatal: can't open source file `" + v +
                                              "' for reading: " + std::string(err_text(r.error())));
                auto body = read_whole(cx, r->stream(), base::Allocator{});
                if (!body)
                    return error_line(cx,
                                      "awk: fatal: can't open source file `" + v +
                                          "' for reading: " + std::string(err_text(body.error())));
                text.assign(*body);
                base::mem_free(base::Allocator{}, const_cast<char*>(body->data()), body->size());
            }
            o.sources.push_back({v, std::move(text)});
        } else if (a.starts_with("-e") || a.starts_with("--source")) {
            if (!value('e', &v)) return 2;
            o.sources.push_back({"cmd. line", v});
        } else if (a == "--version" || a == "-V") {
            // Version and help end the scan with status 0, so later arguments are not looked at.
            print_version(cx);
            return 0;
        } else if (a == "--help" || a == "-h") {
            print_help(cx, usage_text);
            return 0;
        } else if (a == "-P" || a == "--posix" || a == "-c" || a == "--traditional" || a == "-S" ||
                   a == "--sandbox" || a == "-N" || a == "--use-lc-numeric" || a == "-s" ||
                   a == "--no-optimize" || a == "-O" || a == "--optimize") {
        } else if (a == "-b" || a == "--characters-as-bytes") {
            // Overrides the locale's answer, which awk_main must therefore store before it calls
            // this function.
            s.utf8 = false;
        } else if (a.starts_with("--")) {
            return usage_error(cx, "unrecognized option '" + std::string(a) + "'");
        } else {
            return usage_error(cx, std::string("invalid option -- '") + second + "'");
        }
    }
    for (; i < args.size(); i++) o.operands.emplace_back(args[i]);
    // With no -f or -e the first operand is the program, and it is taken out so that ARGV[1] is
    // the first file: `awk 'p' f` leaves just "f" in the operands.
    if (o.sources.empty()) {
        if (o.operands.empty()) {
            out_flush(cx);
            err_write(cx, usage_text);
            return 1;
        }
        o.sources.push_back({"cmd. line", o.operands.front()});
        o.operands.erase(o.operands.begin());
    }
    return -1;
}

// The program parsed and checked, ENVIRON, ARGV and PROCINFO filled, the assignments made, and
// the program run.
int awk_run(Tool_Ctx& cx, State& s, const Awk_Settings& o) {
    for (const Source& src : o.sources) {
        // Each source adds to the same program, so a function in one file can be called from
        // another.
        Parse_Error e = parse_source(cx, s.prog, src.name, src.text);
        s.source_name = src.name == "cmd. line" ? "" : src.name;
        if (!e.message.empty()) {
            out_flush(cx);
            err_write(cx, syntax_report(src.name, src.text, e));
            return 1;
        }
    }
    // A call may come before its definition, even in another source, so missing functions can be
    // told only after the last one is parsed.
    for (const std::string& name : s.prog.func_order) {
        Func* f = s.prog.funcs[name].get();
        if (!f->defined)
            return error_line(cx, "awk: cmd. line:" + std::to_string(f->line) +
                                      ": fatal: function `" + name + "' not defined");
    }
    // Parsing may have added names, and each needs a slot before the run. Values already stored
    // for the special variables survive the resize.
    s.globals.resize(s.prog.global_names.size() + 16);

    s.prog.nodes.shrink_to_fit();
    // s.arrays owns the array; the variable holds a plain pointer to it.
    s.arrays.push_back(std::make_unique<Array>());
    s.globals[V_ENVIRON].array = s.arrays.back().get();
    for (const std::string& e : run_environ(cx)) {
        size_t eq = e.find('=');
        // Entries with no "=" or with an empty name are passed over. "A=b=c" becomes ENVIRON["A"]
        // with the value "b=c".
        if (eq == std::string::npos || eq == 0) continue;
        s.globals[V_ENVIRON].array->map[e.substr(0, eq)] =
            input_value(std::string_view(e).substr(eq + 1));
    }
    s.arrays.push_back(std::make_unique<Array>());
    Array* argv = s.arrays.back().get();
    s.globals[V_ARGV].array = argv;
    argv->map["0"] = str_value("awk");
    for (size_t k = 0; k < o.operands.size(); k++)
        argv->map[std::to_string(k + 1)] = input_value(o.operands[k]);
    // ARGC counts ARGV[0] as well: two operands give 3.
    store_global(cx, V_ARGC, num_value(double(o.operands.size() + 1)));
    s.arrays.push_back(std::make_unique<Array>());
    Array* pi = s.arrays.back().get();
    s.globals[V_PROCINFO].array = pi;
    pi->map["version"] = str_value("5.2.1");
    pi->map["pid"] = num_value(double(getpid()));
    // next_file starts here, past the command's own name in ARGV[0].
    s.argv_pos = 1;
    // -F is applied before the -v assignments, so `-F: -v FS=,` ends with a comma. Both come
    // before the run, so BEGIN already sees them.
    if (o.have_fs) store_global(cx, V_FS, str_value(aw_unescape(o.fs_value)));
    for (const std::string& a : o.assigns) cmdline_assign(cx, a);

    run_program(cx);
    out_flush(cx);
    // The program's own output is flushed before its files and commands are closed, and again
    // after, for whatever closing them added.
    close_all(cx);
    out_flush(cx);
    // The low eight bits are kept: `exit 256` gives 0 and `exit -1` gives 255.
    return int(s.exit_status & 0xFF);
}

int awk_main(Tool_Ctx& cx, std::span<const std::string_view> args) {
    State_Scope scope(cx);
    State& s = *scope.state;
    s.utf8 = locale_is_utf8(cx);
    s.stack_floor = stack_floor();
    // The special names are registered first, so that the resize below makes slots for them and
    // the defaults have somewhere to go.
    register_specials(s.prog);
    s.globals.resize(s.prog.global_names.size() + 16);
    // Defaults are stored before the options are read, so -F and -v can replace them.
    store_global(cx, V_FS, str_value(" "));
    store_global(cx, V_OFS, str_value(" "));
    store_global(cx, V_ORS, str_value("\n"));
    store_global(cx, V_RS, str_value("\n"));
    store_global(cx, V_SUBSEP, str_value("\x1c"));
    store_global(cx, V_CONVFMT, str_value("%.6g"));
    store_global(cx, V_OFMT, str_value("%.6g"));
    store_global(cx, V_RLENGTH, num_value(-1));
    store_global(cx, V_RSTART, num_value(0));
    store_global(cx, V_NR, num_value(0));
    store_global(cx, V_FNR, num_value(0));
    // Written straight to the slot: store_global would run special_set, which treats a store to NF
    // as an edit of the record and marks $0 for rebuilding.
    s.globals[V_NF].value = num_value(0);
    store_global(cx, V_IGNORECASE, num_value(0));
    store_global(cx, V_FILENAME, str_value(""));

    Awk_Settings o;
    int status = awk_options(cx, args, s, o);
    if (status >= 0) return status;
    return awk_run(cx, s, o);
}

} // namespace

} // namespace awk

constexpr Tool_Cmd awk_cmd = {
    "awk", awk::awk_main,   "scan and process text with patterns and actions",
    false, awk::usage_text, 2};

} // namespace kt
