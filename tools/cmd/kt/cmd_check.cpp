// check: runs a program under a leak checker (valgrind, heaptrack, leaks, or the allocation
// tracker built into the family's own programs) and passes its status on, turning the checkers'
// "problems found" status into a message. Entry point check_main; rows in
// tools/cmd/test/bench_test.cpp.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <string>
#include <sys/wait.h>
#include <vector>

#include "tools/cmd/kt/lib/fs.h"
#include "tools/cmd/kt/lib/out.h"
#include "tools/cmd/kt/lib/run.h"
#include "tools/cmd/kt/lib/text_io.h"
#include "tools/cmd/kt/table.h"

namespace kt {

namespace {

constexpr char check_help[] =
    "Usage: check [--tool leaks|valgrind|heaptrack|memtrack] -- PROGRAM [ARGS...]\n"
    "Run PROGRAM under a memory-leak checker and pass its exit status on.\n"
    "\n"
    "  --tool NAME   the checker to use\n"
    "  --help        display this help and exit\n"
    "  --version     output version information and exit\n"
    "\n"
    "Without --tool, the family's own programs (kivoterm, kivosh, kivotool) run with their\n"
    "built-in allocation tracker switched on; any other program runs under valgrind, or\n"
    "heaptrack when valgrind is not installed.\n";

// The status valgrind is told to give when it finds errors.
constexpr int Problems_Found = 70;
constexpr int Usage_Status = 2;
constexpr int Missing_Checker = 3;
constexpr int Cannot_Run = 127;

// Walks PATH from the tool's environment and skips empty entries, so /usr/bin::/bin tries two
// folders. The loop ends because the last entry moves at past the end of the string. An unset PATH
// finds nothing.
bool on_path(Tool_Ctx& cx, std::string_view name) {
    auto path = run_lookup_env(cx, "PATH");
    if (!path) return false;
    size_t at = 0;
    while (at <= path->size()) {
        size_t colon = path->find(':', at);
        if (colon == std::string::npos) colon = path->size();
        std::string dir = path->substr(at, colon - at);
        at = colon + 1;
        if (dir.empty()) continue;
        if (fs_stat_at(fs_dir_fd(cx), dir + "/" + std::string(name), true)) return true;
    }
    return false;
}

// Picks a checker, puts its words before the program's, runs the result on the tool's own streams
// and returns its status. Statuses 2, 3 and 127 also come from here: wrong usage, no checker, and
// a command that could not start.
int check_main(Tool_Ctx& cx, std::span<const std::string_view> args) {
    std::string tool;
    bool tool_given = false;
    size_t i = 0;
    for (; i < args.size() && args[i] != "--"; i++) {
        std::string_view a = args[i];
        if (a == "--help") {
            print_help(cx, check_help);
            return 0;
        }
        if (a == "--version") {
            print_version(cx);
            return 0;
        }
        if (a == "--tool") {
            if (i + 1 == args.size()) {
                fail(cx, "--tool needs a name");
                return Usage_Status;
            }
            tool = std::string(args[++i]);
            // Kept apart from the name so that --tool with an empty name is refused as unknown
            // rather than taken as no choice.
            tool_given = true;
            continue;
        }
        fail(cx, "unknown option: %s (the program goes after --)", quotef(cx, a).data());
        return Usage_Status;
    }
    if (i + 1 >= args.size()) {
        fail(cx, "which program? check -- PROGRAM [ARGS...]");
        return Usage_Status;
    }
    std::vector<std::string> program(args.begin() + long(i) + 1, args.end());
    if (!tool_given) {
        // Without a slash rfind gives npos, and adding 1 wraps it to 0, so the whole word is kept.
        // /opt/KivoTerm becomes kivoterm and selects the built-in tracker.
        std::string base = program[0].substr(program[0].rfind('/') + 1);
        std::transform(base.begin(), base.end(), base.begin(),
                       [](unsigned char c) { return char(std::tolower(c)); });
        if (base.size() > 3 && base.starts_with("kivo")) tool = "memtrack";
        else if (on_path(cx, "valgrind")) tool = "valgrind";
        else if (on_path(cx, "heaptrack")) tool = "heaptrack";
        else {
            fail(cx, "no leak checker found: install valgrind or heaptrack");
            return Missing_Checker;
        }
    }
    Process_Desc d;
    d.env = run_environ(cx);
    if (tool == "leaks") {
        d.command = {"leaks", "--atExit", "--"};
    } else if (tool == "valgrind") {
        // The 70 in these words has to match Problems_Found, or the closing message is not printed
        // for valgrind's findings. Blocks still reachable at exit are not among the leak kinds
        // listed.
        d.command = {"valgrind", "--leak-check=full", "--show-leak-kinds=definite,possible",
                     "--error-exitcode=70"};
    } else if (tool == "heaptrack") {
        d.command = {"heaptrack"};
    } else if (tool == "memtrack") {
        // Each program reads its own variable; the ones already set stay in front.
        d.env.push_back("KIVOTERM_MEMTRACK=1");
        d.env.push_back("KIVOSH_MEMTRACK=leaks");
        d.env.push_back("KIVOTOOL_MEMTRACK=leaks");
    } else {
        fail(cx, "unknown checker: %s", quotef(cx, tool).data());
        return Usage_Status;
    }
    // The memtrack tracker is inside the program itself, so there is no checker to look for. For
    // the rest this matters when --tool named it, as the automatic choice has already been found
    // on the path.
    if (tool != "memtrack" && !on_path(cx, tool)) {
        fail(cx, "%s is not installed", tool.c_str());
        return Missing_Checker;
    }
    d.command.insert(d.command.end(), program.begin(), program.end());
    // Text still buffered here could otherwise appear after the child's output.
    out_flush(cx);
    // A stream with a negative descriptor has none to pass on, and the child then gets the
    // standard number instead.
    d.stdin_fd = cx.in.fd >= 0 ? cx.in.fd : 0;
    d.stdout_fd = cx.out.fd >= 0 ? cx.out.fd : 1;
    d.stderr_fd = cx.err.fd >= 0 ? cx.err.fd : 2;
    auto pid = fs_process_start(cx, d);
    if (!pid) {
        fail(cx, "cannot run %s", quotef(cx, d.command[0]).data());
        return Cannot_Run;
    }
    int st = 0;
    for (;;) {
        if (waitpid(*pid, &st, 0) >= 0) break;
        // An interrupted wait is tried again; after another failure there is no status to pass on.
        if (errno != EINTR) return -1;
    }
    // A program killed by signal 11 gives 139, the way shells report it.
    int status = WIFEXITED(st) ? WEXITSTATUS(st) : WIFSIGNALED(st) ? 128 + WTERMSIG(st) : -1;
    if (status == Problems_Found) err_write(cx, "check: problems found (see above)\n");
    return status;
}

} // namespace

Tool_Cmd check_cmd() {
    return {"check", check_main, "run a program under a leak checker", false, check_help};
}

} // namespace kt
