// crash-run: the options, the child's start and wait, and the two printed forms of its report.
// Covered by crash/test/crash_run_test.cpp.
#include "crash/crash_run.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <sys/wait.h>

#include "base/json.h"
#include "base/text.h"
#include "ctl/status_words.h"
#include "proc/proc.h"

// Runs a program as a child, waits for its end and turns the wait status into a Run_Report that is
// printed once, as text or as JSON. run drives it all: it reads its own options, starts the child
// with a copied environment, fills the report, hands it to report_text or report_json and returns
// the exit status. The two printers also handle threads and addresses, though run itself leaves
// both unset. Both take their crash words from words_for, and frame_text gives report_text its
// stack lines.
extern char** environ;

namespace crashrun {

namespace {

constexpr const char* usage_text =
    "kivoterm crash-run: a program run under KivoTerm's own small debugger, which says where it "
    "crashed\n"
    "  kivoterm crash-run [--json] [--] PROGRAM [ARGS...]\n"
    "On a crash or a fail-fast the program is stopped where it is: the code in words, the stack "
    "of the thread that crashed with its source\n"
    "lines (from the program's symbols, a .pdb beside it), and every other thread where it is in "
    "the program. Under the debugger the heap\n"
    "checks its tails and frees, so a bad free is caught nearer where it happens. Exit code: the "
    "program's, or the crash's.\n"
    "  --json   the report as data: crashed, code, why, detail, program, thread, address, "
    "exit_code, threads [{id, frames [{module, name,\n"
    "           offset, file, line, addr}]}]\n"
    "On Windows the stack comes from a debugger of its own; on macOS from the system's crash "
    "report for the program, with source lines from its debug-symbol bundle.\n"
    "On Linux only the signal is known: the crash is told in words, with no stack yet.";

constexpr const char* no_stack_linux = "not on Linux yet: the signal alone";

// The compiler's own library trees: a file under one is shown from the tree's root.
constexpr std::string_view toolchain_marks[] = {"/include/c++/", "/lib/gcc/"};

// The signals whose end of a program is a crash rather than a request to stop.
bool crash_signal(int sig) {
    // Other signals count as an end by request: SIGTERM gives exit code 143 with crashed false,
    // SIGSEGV gives 139 with crashed true.
    return sig == SIGILL || sig == SIGTRAP || sig == SIGABRT || sig == SIGBUS || sig == SIGFPE ||
           sig == SIGSEGV || sig == SIGSYS;
}

std::string words_for(int32_t code, bool signal_code) {
    return ctl::signal_words(code, signal_code);
}

// Folds only the ASCII letters, so other bytes must match exactly and the locale has no say.
bool same_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = char(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = char(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

bool ends_with(std::string_view s, std::string_view tail) {
    return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

// A thread's place: its first frame in the program, else its first frame.
std::string place_of(const Run_Thread& t, const std::string& program) {
    // Frames run innermost first, so this finds the program's own code nearest to where the thread
    // stands, past any library frames above it.
    for (const Run_Frame& f : t.frames)
        if (same_ignoring_case(f.module, program)) return frame_text(f);
    if (!t.frames.empty()) return frame_text(t.frames.front());
    return "(no frames)";
}

void print(std::FILE* to, const std::string& text) { std::fwrite(text.data(), 1, text.size(), to); }

} // namespace

bool has_toolchain_root(std::string_view path) {
    for (std::string_view m : toolchain_marks)
        if (path.find(m) != std::string_view::npos) return true;
    return false;
}

std::string frame_text(const Run_Frame& f) {
    std::string s;
    if (!f.module.empty()) s += f.module + "!";
    if (!f.name.empty()) {
        s += f.name;
        if (f.offset) s += base::str_printf("+0x%llx", (unsigned long long)f.offset);
    } else {
        s += base::str_printf("0x%llx", (unsigned long long)f.addr);
    }
    if (!f.file.empty()) {
        std::string_view file = f.file;
        for (std::string_view m : toolchain_marks)
            if (size_t at = file.find(m); at != std::string_view::npos) {
                // From the tree's root: "c++/12/bits/..." or "gcc/...".
                file = file.substr(at + m.find('/', 1) + 1);
                // The first mark in the table wins: a path holding both /lib/gcc/ and
                // /include/c++/ is shown from "c++/".
                break;
            }
        s += base::str_printf("  %.*s:%lld", int(file.size()), file.data(), (long long)f.line);
    }
    return s;
}

std::string report_text(const Run_Report& r) {
    if (!r.crashed) {
        std::string w = words_for(r.exit_code, r.signal_code);
        return base::str_printf("crash-run: %s ended with %d%s%s, no crash\n", r.program.c_str(),
                                r.exit_code, w.empty() ? "" : " ", w.c_str());
    }
    std::string s = base::str_printf("crash-run: %s crashed: %s\n", r.program.c_str(),
                                     words_for(r.code, r.signal_code).c_str());
    if (!r.detail.empty()) s += "  " + r.detail + "\n";
    if (r.address)
        s += base::str_printf("  at 0x%llx, in thread %d\n", (unsigned long long)r.address,
                              r.thread);
    if (r.threads.empty()) {
        if (!r.no_stack.empty()) s += "  (no stack: " + r.no_stack + ")\n";
    } else {
        // The crashed thread must come first in the list: r.thread is not consulted here, and the
        // grouping below treats the rest as the others.
        const Run_Thread& first = r.threads.front();
        s += base::str_printf("thread %d (the one that crashed):\n", first.id);
        for (size_t i = 0; i < first.frames.size(); ++i) {
            const Run_Frame& f = first.frames[i];
            s += same_ignoring_case(f.module, r.program) ? "  > " : "    ";
            s += base::str_printf("#%-2zu ", i) + frame_text(f) + "\n";
        }
        // A stack followed to its start would end in main or outside the program. When the
        // outermost frame is still in the program under another name, the walk stopped early and
        // the reader is told so. Comparing only the tail lets names such as "_main" pass as main.
        if (r.signal_code && !first.frames.empty()) {
            const Run_Frame& last = first.frames.back();
            if (same_ignoring_case(last.module, r.program) && !ends_with(last.name, "main"))
                s += "    (the stack ends here: the code above keeps no frame pointer for the "
                     "system's report to follow)\n";
        }
        if (r.threads.size() > 1) {
            s += "the other threads, where they are in the program:\n";
            // Grouped by place, in the order the places first come.
            std::vector<std::pair<std::string, std::vector<int32_t>>> groups;
            // Starts at 1 because the first entry is already printed in full. With threads 2, 3
            // and 4 at places A, B and A, the output is "threads 2, 4: A" and then "thread 3: B".
            for (size_t i = 1; i < r.threads.size(); ++i) {
                std::string place = place_of(r.threads[i], r.program);
                auto it = std::find_if(groups.begin(), groups.end(),
                                       [&](const auto& g) { return g.first == place; });
                if (it == groups.end()) groups.push_back({place, {r.threads[i].id}});
                else it->second.push_back(r.threads[i].id);
            }
            for (const auto& [place, ids] : groups) {
                if (ids.size() == 1) {
                    s += base::str_printf("  thread %d: %s\n", ids[0], place.c_str());
                    continue;
                }
                s += "  threads ";
                for (size_t k = 0; k < ids.size(); ++k)
                    s += (k ? ", " : "") + std::to_string(ids[k]);
                s += ": " + place + "\n";
            }
        }
    }
    if (r.heap_checks) s += "(the heap's debug checks were on)\n";
    return s;
}

// Writes the keys in a fixed order, with addresses and offsets in decimal where the text form uses
// hex. Strings from the report go through json_quote, and heap_checks, signal_code and no_stack
// are not carried over.
std::string report_json(const Run_Report& r) {
    std::string s = "{\"crashed\":";
    s += r.crashed ? "true" : "false";
    s += ",\"code\":" + std::to_string(r.code) + ",\"why\":";
    // Stays an empty string without a crash, even when a signal such as SIGTERM set a nonzero
    // code.
    base::json_quote(s, r.crashed ? words_for(r.code, r.signal_code) : std::string());
    s += ",\"detail\":";
    base::json_quote(s, r.detail);
    s += ",\"program\":";
    base::json_quote(s, r.program);
    s += ",\"thread\":" + std::to_string(r.thread) + ",\"address\":" + std::to_string(r.address) +
         ",\"exit_code\":" + std::to_string(r.exit_code) + ",\"threads\":[";
    for (size_t t = 0; t < r.threads.size(); ++t) {
        if (t) s += ",";
        s += "{\"id\":" + std::to_string(r.threads[t].id) + ",\"frames\":[";
        for (size_t i = 0; i < r.threads[t].frames.size(); ++i) {
            const Run_Frame& f = r.threads[t].frames[i];
            if (i) s += ",";
            s += "{\"module\":";
            base::json_quote(s, f.module);
            s += ",\"name\":";
            base::json_quote(s, f.name);
            s += ",\"offset\":" + std::to_string(f.offset) + ",\"file\":";
            base::json_quote(s, f.file);
            s +=
                ",\"line\":" + std::to_string(f.line) + ",\"addr\":" + std::to_string(f.addr) + "}";
        }
        s += "]}";
    }
    return s + "]}";
}

void report_free(Run_Report& r) { r = Run_Report{}; }

int run(std::span<const std::string> args, std::FILE* out, std::FILE* err) {
    if (args.empty()) {
        std::fprintf(err, "%s\n", usage_text);
        return 2;
    }
    bool json = false;
    size_t at = 0;
    // Options end at the first word that is empty or has no leading dash; what follows belongs to
    // the program. In "--json app --json" the first sets the output form and the second is passed
    // to app.
    for (; at < args.size() && !args[at].empty() && args[at][0] == '-'; ++at) {
        const std::string& a = args[at];
        if (a == "--json") {
            json = true;
        } else if (a == "-h" || a == "--help") {
            std::fprintf(out, "%s\n", usage_text);
            return 0;
        } else if (a == "--") {
            // Steps past the "--" itself, so that `at` lands on the program even if its name
            // begins with a dash.
            ++at;
            break;
        } else {
            std::fprintf(err,
                         "kivoterm crash-run: %s is not one of its options (kivoterm crash-run "
                         "--help)\n",
                         a.c_str());
            return 2;
        }
    }
    if (at >= args.size()) {
        std::fprintf(err, "%s\n", usage_text);
        return 2;
    }
    const std::string& program_arg = args[at];
    std::vector<std::string> argv(args.begin() + at, args.end());
    std::vector<std::string> env;
    // This list is what spawn is given, so the current variables are copied in before the extra
    // one; environ itself may be null after clearenv.
    for (char** e = environ; e && *e; ++e) env.emplace_back(*e);
    env.emplace_back("KL_CRASHRUN=1");

    Run_Report r;
    size_t slash = program_arg.rfind('/');
    r.program = slash == std::string::npos ? program_arg : program_arg.substr(slash + 1);
    r.signal_code = true;
    pid_t pid = 0;
    // Text still buffered here is written before the child can print, which keeps the order right
    // when they share a stream.
    std::fflush(out);
    std::fflush(err);
    if (!proc::spawn(argv, &env, "", -1, -1, -1, &pid)) {
        std::fprintf(err, "crash-run: %s could not be started\n", program_arg.c_str());
        return 2;
    }
    int status = 0;
    // A signal handled here can interrupt the wait, so it is resumed; otherwise status would be
    // read before the child has ended.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    if (WIFSIGNALED(status)) {
        const int sig = WTERMSIG(status);
        r.code = r.exit_code = 128 + sig;
        r.crashed = crash_signal(sig);
        if (r.crashed) r.no_stack = no_stack_linux;
    } else {
        r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 0;
    }
    if (json) {
        print(out, report_json(r) + "\n");
        std::fflush(out);
    } else {
        print(err, report_text(r));
    }
    std::fflush(err);
    // Saved first, because report_free resets exit_code to 0.
    const int code = r.exit_code;
    report_free(r);
    return code;
}

} // namespace crashrun
