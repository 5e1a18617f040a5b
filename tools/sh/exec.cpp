// Node execution: the walk over the syntax tree with lists, and-or lists, negation, groups,
// if, loops, for, case, functions and subshells; pending control flow in `flow.ctl`; traps of
// caught signals between nodes, the ERR trap and errexit after commands; temporary prefix
// assignments, the `set -x` line and the signal names.
// Entry points: exec_node, call_function, exec_subshell, install_executor.
// Covered by tools/sh/test/exec_test.cpp and the differential table.
#include <algorithm>
#include <atomic>
#include <charconv>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <pthread.h>
#include <unistd.h>

#include "base/arena.h"
#include "base/text_rows.h"
#include "tools/sh/exec.h"
#include "tools/sh/expand.h"
#include "tools/sh/jobs.h"
#include "tools/sh/parse.h"
#include "tools/sh/run.h"
#include "tools/sh/stack.h"

namespace kivosh {

namespace {

// Caught-signal flags, written by the handler, read and cleared by the main shell.
std::atomic<uint8_t> g_caught[kMax_Signal + 1];
std::atomic<uint8_t> g_any_caught{0};
// A Ctrl+C reached the interactive shell: every shell state running the command line in the
// foreground leaves it (background jobs go on). Cleared by the interactive loop. 1: through a
// job it killed (which ended the terminal's line), 2: the shell itself took the signal.
std::atomic<int> g_interrupt{0};

// The interactive shell's Ctrl+C while no trap is set: its waits see it as a caught signal.
void on_interrupt(int sig) {
    g_interrupt.store(2, std::memory_order_relaxed);
    on_trapped_signal(sig);
}

constexpr const char* kSignal_Names_source[] = {
    "EXIT", "HUP",  "INT",  "QUIT", "ILL",    "TRAP",   "ABRT",  "BUS",  "FPE",  "KILL", "USR1",
    "SEGV", "USR2", "PIPE", "ALRM", "TERM",   "STKFLT", "CHLD",  "CONT", "STOP", "TSTP", "TTIN",
    "TTOU", "URG",  "XCPU", "XFSZ", "VTALRM", "PROF",   "WINCH", "IO",   "PWR",  "SYS",
};
constexpr auto kSignal_Names = base::text_rows<kSignal_Names_source, base::whole_row>();
static_assert(kSignal_Names.size() == 32, "a name for every signal number below 32");

} // namespace

void nesting_error(Shell& sh, bool report) {
    if (report) shell_error(sh, "commands nested too deeply (recursion without end?)");
    sh.flow.runaway = true;
    sh.flow.expand_error = true;
    if (bash_rules(sh)) {
        sh.status = 1;
        sh.flow.ctl = Ctl_Abandon;
    } else {
        sh.status = 2;
        sh.flow.ctl = sh.interactive ? Ctl_Abandon : Ctl_Exit;
    }
}

namespace {

// Keeps `cond_depth` raised for one scope.
struct Cond_Scope {
    Shell& sh;
    explicit Cond_Scope(Shell& s) : sh(s) { ++sh.flow.cond_depth; }
    ~Cond_Scope() { --sh.flow.cond_depth; }
};

// The scratch arena holds only short-lived texts (the `$-` letters); a loop gives them back
// after each pass so a long loop keeps a constant footprint.
void end_of_pass() { base::arena_reset(base::scratch()); }

// break/continue handling after a condition or a body: true when the loop must be left.
bool loop_control(Shell& sh) {
    if (sh.flow.ctl == Ctl_Continue) {
        int64_t before = sh.flow.ctl_count--;
        if (before >= 2) return true;
        sh.flow.ctl = Ctl_None;
        return false;
    }
    if (sh.flow.ctl == Ctl_Break) {
        int64_t before = sh.flow.ctl_count--;
        if (before <= 1) sh.flow.ctl = Ctl_None;
        return true;
    }
    return sh.flow.ctl != Ctl_None;
}

struct Loop_Scope {
    Shell& sh;
    explicit Loop_Scope(Shell& s) : sh(s) { ++sh.flow.loop_depth; }
    ~Loop_Scope() { --sh.flow.loop_depth; }
};

int64_t exec_list(Shell& sh, const Syntax_Node* n) {
    for (size_t i = 0; i < n->children.size(); ++i) {
        if (sh.flow.ctl != Ctl_None) break;
        const Syntax_Node* child = n->children[i];
        bool bg = i < n->background.size() && n->background[i];
        if (!bg) {
            sh.status = exec_node(sh, child);
        } else if (!child->coprocess) {
            sh.last_bg_pid = run_background(sh, child, -1, -1);
            sh.status = 0;
        } else {
            int to_co[2], from_co[2];
            if (pipe2(to_co, O_CLOEXEC) != 0) {
                shell_error(sh, "cannot make a pipe");
                sh.last_bg_pid = 0;
                sh.status = 0;
                continue;
            }
            if (pipe2(from_co, O_CLOEXEC) != 0) {
                close(to_co[0]);
                close(to_co[1]);
                shell_error(sh, "cannot make a pipe");
                sh.last_bg_pid = 0;
                sh.status = 0;
                continue;
            }
            sh.last_bg_pid = run_background(sh, child, to_co[0], from_co[1]);
            if (sh.ksh.coproc_write_slot < 0) {
                int pick = -1;
                for (int s = 9; s >= 4 && pick < 0; --s)
                    if (sh.slots.fd[s] == 0) pick = s;
                if (pick < 0) pick = sh.slots.fd[3] == 0 ? 3 : 9;
                sh.ksh.coproc_write_slot = pick;
            }
            slot_store(sh, int(sh.ksh.coproc_write_slot), to_co[1]);
            int rd = -1;
            for (int s = 9; s >= 3 && rd < 0; --s)
                if (sh.slots.fd[s] == 0 && s != sh.ksh.coproc_write_slot) rd = s;
            if (rd < 0) rd = 9;
            sh.ksh.coproc_read_slot = rd;
            slot_store(sh, rd, from_co[0]);
            sh.status = 0;
        }
    }
    return sh.status;
}

int64_t exec_and_or(Shell& sh, const Syntax_Node* n) {
    size_t count = n->children.size();
    for (size_t i = 0; i < count; ++i) {
        if (i > 0) {
            bool is_and = n->and_ops[i - 1] != 0;
            if (is_and != (sh.status == 0)) continue;
        }
        if (i + 1 < count) {
            Cond_Scope c(sh);
            sh.status = exec_node(sh, n->children[i]);
        } else {
            sh.status = exec_node(sh, n->children[i]);
        }
        if (sh.flow.ctl != Ctl_None) break;
    }
    return sh.status;
}

int64_t exec_pipeline(Shell& sh, const Syntax_Node* n) {
    if (n->children.size() == 1) {
        if (!n->negated) return exec_node(sh, n->children[0]);
        int64_t st;
        {
            Cond_Scope c(sh);
            st = exec_node(sh, n->children[0]);
        }
        return st == 0 ? 1 : 0;
    }
    int64_t st = run_pipeline(sh, n);
    if (n->negated) return st == 0 ? 1 : 0;
    after_command(sh, st);
    return st;
}

int64_t exec_if(Shell& sh, const Syntax_Node* n) {
    int64_t cond;
    {
        Cond_Scope c(sh);
        cond = exec_node(sh, n->cond);
    }
    if (sh.flow.ctl != Ctl_None) return sh.status;
    if (cond == 0) return n->body ? exec_node(sh, n->body) : 0;
    return n->else_part ? exec_node(sh, n->else_part) : 0;
}

// The status of a loop that `return`, `exit` or an abandoned command leaves: the status they set.
bool leaving(const Shell& sh) {
    return sh.flow.ctl == Ctl_Return || sh.flow.ctl == Ctl_Exit || sh.flow.ctl == Ctl_Abandon;
}

int64_t exec_loop(Shell& sh, const Syntax_Node* n) {
    Loop_Scope loop(sh);
    int64_t result = 0;
    bool until = n->kind == Node_Kind::Until;
    for (;;) {
        int64_t cond;
        {
            Cond_Scope c(sh);
            cond = exec_node(sh, n->cond);
        }
        if (leaving(sh)) return sh.status;
        if (loop_control(sh)) break;
        if ((cond == 0) == until) break;
        result = exec_node(sh, n->body);
        end_of_pass();
        if (loop_control(sh)) break;
    }
    return result;
}

int64_t exec_for(Shell& sh, const Syntax_Node* n) {
    // The head's errors (and `$LINENO` in its words) name the line of `for`.
    if (n->line > 0) sh.lineno = n->line;
    std::vector<std::string> items;
    if (n->has_in) {
        for (std::string_view w : n->in_words) {
            if (!brace_expand(sh, w, items)) return sh.flow.expand_error ? sh.status : 1;
            if (sh.flow.expand_error) return sh.status;
        }
    } else {
        for (const Str& p : sh.params) items.emplace_back(p.view());
    }
    if (items.empty()) return 0;
    Loop_Scope loop(sh);
    int64_t result = 0;
    for (const std::string& item : items) {
        if (n->line > 0) sh.lineno = n->line;
        if (!var_set(sh, n->name, item, false)) return 1;
        result = exec_node(sh, n->body);
        end_of_pass();
        if (loop_control(sh)) break;
    }
    return result;
}

void select_menu(Shell& sh, const std::vector<std::string>& items) {
    for (size_t i = 0; i < items.size(); ++i)
        fd_write(sh, 2, int_text(int64_t(i + 1)) + ") " + items[i] + "\n");
}

// select: a numbered menu on standard error, then the reply read into REPLY and the chosen
// word into the variable, until the input ends or the body breaks out.
int64_t exec_select(Shell& sh, const Syntax_Node* n) {
    if (n->line > 0) sh.lineno = n->line;
    std::vector<std::string> items;
    if (n->has_in) {
        for (std::string_view w : n->in_words)
            if (!brace_expand(sh, w, items) || sh.flow.expand_error) return 1;
    } else {
        for (const Str& p : sh.params) items.emplace_back(p.view());
    }
    if (items.empty()) return 0;
    select_menu(sh, items);
    Loop_Scope loop(sh);
    int64_t result = 0;
    for (;;) {
        std::string prompt;
        if (!var_lookup(sh, "PS3", &prompt)) prompt = "#? ";
        fd_write(sh, 2, prompt);
        std::vector<std::string> read_words = {"read", "-r", "--", "REPLY"};
        if (bi_read_bash(sh, read_words) != 0) break;
        std::string reply;
        var_lookup(sh, "REPLY", &reply);
        size_t b = reply.find_first_not_of(" \t\n"), e = reply.find_last_not_of(" \t\n");
        reply = b == std::string::npos ? std::string() : reply.substr(b, e - b + 1);
        if (reply.empty()) {
            select_menu(sh, items);
            continue;
        }
        // The reply counts in decimal: "010" is the tenth word, not an octal eight.
        int64_t choice = 0;
        std::string_view digits = reply[0] == '+' ? std::string_view(reply).substr(1) : reply;
        auto [end, err] = std::from_chars(digits.data(), digits.data() + digits.size(), choice);
        bool number = err == std::errc() && end == digits.data() + digits.size() && choice >= 1 &&
                      choice <= int64_t(items.size());
        if (!var_set(sh, n->name, number ? items[size_t(choice - 1)] : std::string(), false))
            return 1;
        result = exec_node(sh, n->body);
        end_of_pass();
        if (loop_control(sh)) break;
    }
    return result;
}

// A compound command with its redirections around it. When they fail the command does not
// run, its status is 2, and it fails as a command does: errexit and the ERR trap act on it
// (for `[[ ]]` and `(( ))` the caller's step after a command does that).
int64_t with_redirs(Shell& sh, const Syntax_Node* n, int64_t (*body)(Shell&, const Syntax_Node*)) {
    if (n->redirs.empty()) return body(sh, n);
    Save_List saved;
    if (!redirs_apply(sh, n->redirs, true, &saved)) {
        redirs_restore(sh, saved);
        sh.status = 2;
        if (n->kind != Node_Kind::Cond && n->kind != Node_Kind::Arith) after_command(sh, 2);
        return 2;
    }
    int64_t st = body(sh, n);
    redirs_restore(sh, saved);
    return st;
}

int64_t group_body(Shell& sh, const Syntax_Node* n) { return exec_node(sh, n->body); }

// The file whose text is running: the innermost function's or sourced file's, else the script.
Str current_source_file(const Shell& sh) {
    return sh.source_files.empty() ? sh.script_name : sh.source_files.back();
}

} // namespace

void function_put(Shell& sh, const Syntax_Node* def, Tree_Ref tree, Str file) {
    // A definition made again keeps the export mark, as it keeps its name.
    const Func_Def* old = sh.functions.find(def->name);
    bool exported = old && old->exported;
    sh.functions.put(def->name, Func_Def{def->body, std::move(tree), std::move(file),
                                         def->source_text, exported});
}

namespace {

int64_t define_function(Shell& sh, const Syntax_Node* n) {
    if (ksh_rules(sh) && n->name.find('.') != std::string_view::npos) sh.ksh.disc_defined = true;
    function_put(sh, n, sh.running_tree, current_source_file(sh));
    return 0;
}

// A signal trap's text runs between commands. It keeps `$?` unless it asks to leave: `exit`
// ends the shell and, in a function or a sourced file, `return` returns from it.
void run_trap_text(Shell& sh, Str text) {
    int64_t before = sh.status;
    Ctl ctl_before = sh.flow.ctl;
    bool outer_trap = sh.trap.running;
    sh.flow.ctl = Ctl_None;
    sh.trap.running = true;
    run_text(sh, text.view(), sh.lineno, "");
    sh.trap.running = outer_trap;
    if (sh.flow.ctl == Ctl_Exit) return;
    if (sh.flow.ctl == Ctl_Return && (sh.flow.func_depth > 0 || sh.flow.source_depth > 0)) return;
    sh.status = before;
    sh.flow.ctl = ctl_before;
}

// Signals `kill` left for this copy: its trap runs, an ignored one is passed over, and any
// other leaves as a killed process would (`only_fatal`: one whose default action ends a
// process; the others are passed over too).
void take_signals(Shell& sh, uint64_t bits, bool only_fatal) {
    for (int sig = 1; sig <= kMax_Signal && sh.flow.ctl == Ctl_None; ++sig) {
        if (!(bits & (uint64_t(1) << (sig - 1)))) continue;
        if (!sh.trap.set[sig]) {
            if (only_fatal && !signal_terminates(sig)) continue;
            sh.status = kStatus_Signal_Base + sig;
            sh.flow.ctl = Ctl_Exit;
        } else if (!sh.trap.text[sig].empty()) {
            run_trap_text(sh, sh.trap.text[sig]);
        }
    }
}

// Those sent to the job this copy runs for that the job's code traps.
void take_job_signals(Shell& sh) { take_signals(sh, sh.copy.pgroup->pending.exchange(0), false); }

// Those sent to this copy's `$BASHPID`.
void take_copy_signals(Shell& sh) { take_signals(sh, sh.copy.own->pending.exchange(0), true); }

} // namespace

std::string_view signal_name(int n) {
    return n >= 0 && n < 32 ? std::string_view(kSignal_Names[n]) : std::string_view();
}

int signal_number(std::string_view text) {
    std::string up;
    for (char c : text) up += c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c;
    std::string_view s = up;
    if (s.size() > 2 && s.starts_with("SIG")) s.remove_prefix(3);
    for (int i = 0; i < 32; ++i)
        if (s == kSignal_Names[i]) return i;
    int64_t n = 0;
    if (!parse_int_in_range(text, &n) || n < 0 || n > kMax_Signal) return -1;
    return int(n);
}

void on_trapped_signal(int sig) {
    if (sig < 1 || sig > kMax_Signal) return;
    g_caught[sig].store(1, std::memory_order_relaxed);
    g_any_caught.store(1, std::memory_order_release);
}

namespace {
// Signals whose disposition trap has set (bit s-1 for signal s): until then a signal's
// disposition is still the one the process started with (SIGPIPE aside, which start-up
// ignores and remembers).
std::atomic<uint64_t> g_trap_installed{0};
std::atomic<bool> g_pipe_ignored_at_start{false};
} // namespace

void note_pipe_ignored(bool ignored) {
    g_pipe_ignored_at_start.store(ignored, std::memory_order_relaxed);
}

bool ignored_at_entry(int slot) {
    if (slot < 1 || slot > kMax_Signal) return false;
    if (g_trap_installed.load(std::memory_order_relaxed) >> (slot - 1) & 1) return false;
    if (slot == SIGPIPE) return g_pipe_ignored_at_start.load(std::memory_order_relaxed);
    struct sigaction cur;
    return sigaction(slot, nullptr, &cur) == 0 && !(cur.sa_flags & SA_SIGINFO) &&
           cur.sa_handler == SIG_IGN;
}

void trap_signal_install(int sig, bool ignore, bool reset) {
    if (sig < 1 || sig > kMax_Signal || sig == SIGKILL || sig == SIGSTOP) return;
    g_trap_installed.fetch_or(uint64_t(1) << (sig - 1), std::memory_order_relaxed);
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sigemptyset(&sa.sa_mask);
    // The shell that took the terminal goes back to its own keyboard dispositions, not to
    // ones that would let Ctrl+C or Ctrl+Z end or stop it.
    bool keyboard =
        sig == SIGINT || sig == SIGQUIT || sig == SIGTSTP || sig == SIGTTIN || sig == SIGTTOU;
    if (reset && keyboard && jc_taken()) sa.sa_handler = sig == SIGINT ? on_interrupt : SIG_IGN;
    else if (!ignore && sig != SIGPIPE && signal_route_install(sig, !reset)) return;
    else if (reset) sa.sa_handler = sig == SIGPIPE ? SIG_IGN : SIG_DFL;
    else if (ignore) sa.sa_handler = SIG_IGN;
    else sa.sa_handler = on_trapped_signal;
    sigaction(sig, &sa, nullptr);
}

void run_exit_trap(Shell& sh) {
    if (!sh.trap.set[kTrap_Exit]) return;
    sh.trap.set[kTrap_Exit] = false;
    Str text = sh.trap.text[kTrap_Exit];
    if (text.empty()) return;
    int64_t before = sh.status;
    sh.flow.ctl = Ctl_None;
    bool outer_running = sh.trap.running;
    sh.trap.running = true;
    run_text(sh, text.view(), sh.lineno, "");
    sh.trap.running = outer_running;
    if (sh.flow.ctl != Ctl_Exit) sh.status = before;
}

int64_t shell_end_status(Shell& sh) {
    if (sh.copy.own && sh.copy.own->pending.load(std::memory_order_relaxed) &&
        sh.flow.ctl != Ctl_Exit)
        take_copy_signals(sh);
    // A copy's status is the one it ended with, whatever its EXIT trap does; the shell's own
    // is the trap's when the trap exits.
    int64_t copy_status = sh.flow.sigpipe ? kStatus_Broken_Pipe : sh.status;
    run_exit_trap(sh);
    if (sh.copy.is_copy) return copy_status;
    return sh.flow.sigpipe ? kStatus_Broken_Pipe : sh.status;
}

void run_pending_traps(Shell& sh) {
    if (sh.copy.is_copy || !g_any_caught.load(std::memory_order_acquire)) return;
    g_any_caught.store(0, std::memory_order_relaxed);
    for (int n = 1; n <= kMax_Signal; ++n) {
        if (!g_caught[n].exchange(0)) continue;
        if (!sh.trap.set[n] || sh.trap.text[n].empty()) continue;
        run_trap_text(sh, sh.trap.text[n]);
    }
}

// A simple command as written, for `$BASH_COMMAND`: the text from its first word to its last
// redirection's, when they lie in the text being run; else its assignments and words.
std::string command_text(const Shell& sh, const Syntax_Node* n) {
    const char *from = nullptr, *to = nullptr;
    auto take = [&](std::string_view w) {
        if (w.empty()) return;
        if (!from || w.data() < from) from = w.data();
        if (!to || w.data() + w.size() > to) to = w.data() + w.size();
    };
    for (std::string_view w : n->assignments) take(w);
    for (std::string_view w : n->words) take(w);
    for (const Redir& r : n->redirs) take(r.target);
    if (from && sh.running_tree) {
        std::string_view text = sh.running_tree->text;
        if (from >= text.data() && to <= text.data() + text.size()) return std::string(from, to);
    }
    std::string out;
    for (std::string_view w : n->assignments) out += std::string(w) + " ";
    for (std::string_view w : n->words) out += std::string(w) + " ";
    if (!out.empty()) out.pop_back();
    return out;
}

void run_shell_trap(Shell& sh, int slot) {
    sh.trap.running = true;
    Str text = sh.trap.text[slot];
    int64_t before = sh.status;
    run_text(sh, text.view(), 1, "");
    sh.status = before;
    sh.trap.running = false;
}

void debug_trap(Shell& sh, std::string command) {
    if (!sh.trap.set[kTrap_Debug] || sh.trap.running) return;
    sh.dyn.bash_command = std::move(command);
    run_shell_trap(sh, kTrap_Debug);
}

void after_command(Shell& sh, int64_t status) {
    if (status == 0) return;
    if (sh.trap.set[kTrap_Err] && sh.flow.cond_depth == 0 && sh.flow.ctl == Ctl_None &&
        !sh.trap.running) {
        // The trap sees the failed command's status as `$?`.
        int64_t before = sh.status;
        sh.status = status;
        run_shell_trap(sh, kTrap_Err);
        sh.status = before;
    }
    if (sh.opt.errexit && sh.flow.cond_depth == 0 && sh.flow.ctl == Ctl_None) {
        sh.flow.ctl = Ctl_Exit;
        sh.status = status;
    }
}

void pipestatus_one(Shell& sh, int64_t status) {
    sh.pipestatus.clear();
    sh.pipestatus.push_back(status);
}

void interrupt_install() {
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sigemptyset(&sa.sa_mask);
    sa.sa_handler = on_interrupt;
    sigaction(SIGINT, &sa, nullptr);
}

void interrupt_raise(Shell& sh) {
    if (!sh.trap.set[SIGINT]) g_interrupt.store(1, std::memory_order_relaxed);
    else if (!sh.trap.text[SIGINT].empty()) on_trapped_signal(SIGINT);
}

bool interrupted() { return g_interrupt.load(std::memory_order_relaxed) != 0; }

bool interrupt_clear() { return g_interrupt.exchange(0, std::memory_order_relaxed) == 2; }

int64_t trapped_signal_pending() {
    if (!g_any_caught.load(std::memory_order_acquire)) return 0;
    for (int n = 1; n <= kMax_Signal; ++n)
        if (g_caught[n].load(std::memory_order_relaxed)) return n;
    return 0;
}

int64_t exec_node(Shell& sh, const Syntax_Node* n) {
    if (!n) return 0;
    if (sh.flow.ctl != Ctl_None) return sh.status;
    if (sh.copy.own && sh.copy.own->pending.load(std::memory_order_relaxed)) {
        take_copy_signals(sh);
        if (sh.flow.ctl != Ctl_None) return sh.status;
    }
    if (sh.copy.pgroup) {
        if (sh.copy.pgroup->pending.load(std::memory_order_relaxed)) {
            take_job_signals(sh);
            if (sh.flow.ctl != Ctl_None) return sh.status;
        }
        // The job this copy runs for was killed: leave as its processes did.
        if (int sig = sh.copy.pgroup->cancel_signal.load(std::memory_order_relaxed)) {
            sh.status = kStatus_Signal_Base + sig;
            sh.flow.ctl = Ctl_Exit;
            return sh.status;
        }
    }
    if (g_interrupt.load(std::memory_order_relaxed) != 0 && !sh.copy.background) {
        // The main shell drops the rest of the line; a copy running part of it ends.
        sh.status = kStatus_Signal_Base + SIGINT;
        sh.flow.ctl = sh.copy.is_copy ? Ctl_Exit : Ctl_Abandon;
        return sh.status;
    }
    if (stack_nearly_full()) {
        // The error names this command's line: nothing may have set one yet.
        if (n->line > 0) sh.lineno = n->line;
        nesting_error(sh, true);
        return sh.status;
    }
    if (g_any_caught.load(std::memory_order_relaxed) && !sh.copy.is_copy) {
        run_pending_traps(sh);
        if (sh.flow.ctl != Ctl_None) return sh.status; // a trap may have asked to exit
    }
    int64_t st = 0;
    bool command = false; // a command that sets `$?` and meets errexit on its own
    switch (n->kind) {
    case Node_Kind::List: st = exec_list(sh, n); break;
    case Node_Kind::And_Or: st = exec_and_or(sh, n); break;
    case Node_Kind::Pipeline: st = exec_pipeline(sh, n); break;
    case Node_Kind::Simple:
        if (sh.trap.set[kTrap_Debug]) debug_trap(sh, command_text(sh, n));
        st = exec_simple(sh, n);
        command = true;
        break;
    case Node_Kind::Subshell:
        if (!n->redirs.empty()) {
            Save_List saved;
            if (!redirs_apply(sh, n->redirs, true, &saved)) {
                redirs_restore(sh, saved);
                st = 2;
            } else {
                st = exec_subshell(sh, n->body);
                redirs_restore(sh, saved);
            }
        } else {
            st = exec_subshell(sh, n->body);
        }
        command = true;
        break;
    case Node_Kind::Group: st = with_redirs(sh, n, group_body); break;
    case Node_Kind::If: st = with_redirs(sh, n, exec_if); break;
    case Node_Kind::While:
    case Node_Kind::Until:
        heap_keep_for_loops();
        st = with_redirs(sh, n, exec_loop);
        break;
    case Node_Kind::For:
        heap_keep_for_loops();
        st = with_redirs(sh, n, exec_for);
        break;
    case Node_Kind::Case: st = with_redirs(sh, n, exec_case); break;
    case Node_Kind::Function_Def: st = define_function(sh, n); break;
    case Node_Kind::Arith:
        st = with_redirs(sh, n, exec_arith);
        command = true;
        break;
    case Node_Kind::Cond:
        st = with_redirs(sh, n, exec_cond);
        command = true;
        break;
    case Node_Kind::Arith_For:
        heap_keep_for_loops();
        st = with_redirs(sh, n, exec_for_arith);
        break;
    case Node_Kind::Time: st = exec_time(sh, n); break;
    case Node_Kind::Select:
        heap_keep_for_loops();
        st = with_redirs(sh, n, exec_select);
        break;
    default: st = 0; break;
    }
    sh.status = st;
    if (command) {
        if (n->kind == Node_Kind::Subshell && n->line > 0) sh.lineno = n->line;
        after_command(sh, st);
        if (bash_rules(sh) && n->kind != Node_Kind::Subshell) pipestatus_one(sh, st);
    }
    // A trapped signal that came while the command ran is handled as soon as it is done (the
    // last command of a script included).
    if (g_any_caught.load(std::memory_order_relaxed) && !sh.copy.is_copy && sh.flow.ctl == Ctl_None)
        run_pending_traps(sh);
    return sh.status;
}

int64_t exec_subshell(Shell& sh, const Syntax_Node* body) {
    // The file-creation mask is the process's; what the subshell sets does not outlive it.
    Umask_Keeper keep_umask;
    Shell* copy = shell_clone(sh);
    copy_traps_reset(*copy);
    Shell* outer = current_shell();
    current_shell() = copy;
    int64_t result;
    try {
        result = exec_node(*copy, body);
    } catch (const std::bad_alloc&) {
        // The subshell ends as a process would; its parent goes on.
        out_of_memory(*copy);
        result = copy->status;
    }
    if (copy->flow.ctl != Ctl_Exit) copy->status = result;
    result = shell_end_status(*copy);
    current_shell() = outer;
    jobs_orphan(*copy);
    shell_free(copy);
    return result;
}

int64_t exec_case(Shell& sh, const Syntax_Node* n) {
    sh.lineno = n->line;
    std::string subject;
    if (!expand_single(sh, n->subject, false, &subject)) return sh.status;
    if (n->items.empty()) return 0;
    int64_t result = 0;
    bool testing = true;
    bool nocase = bash_rules(sh) && shopt_on(sh, Shopt::Nocasematch);
    for (size_t i = 0; i < n->items.size(); ++i) {
        const Case_Item& item = n->items[i];
        if (testing) {
            bool hit = false;
            for (std::string_view p : item.patterns) {
                std::string pat, flags;
                if (!expand_pattern(sh, p, &pat, &flags)) return sh.status;
                if (bash_rules(sh) ? pattern_match(sh, pat, flags, subject, nocase)
                                   : glob_match(pat, flags, subject)) {
                    hit = true;
                    break;
                }
            }
            if (!hit) continue;
        }
        result = item.body ? exec_node(sh, item.body) : 0;
        if (item.end == Case_End::Break || sh.flow.ctl != Ctl_None || i + 1 == n->items.size())
            break;
        testing = item.end == Case_End::Test_Next;
    }
    return result;
}

int64_t exec_arith(Shell& sh, const Syntax_Node* n) {
    sh.lineno = n->line;
    std::string_view t = n->arith_text;
    size_t b = t.find_first_not_of(" \t\n");
    if (b == std::string_view::npos) return 1;
    std::string expr;
    if (!expand_arith_text(sh, t, &expr)) return 1;
    int64_t v = 0;
    if (!arith_eval(sh, expr, bash_rules(sh) ? kArith_Cond : "", &v)) return 1;
    return v == 0 ? 1 : 0;
}

std::vector<Saved_Var> temp_assign(Shell& sh, std::span<const std::string> assignments) {
    std::vector<Saved_Var> saved;
    saved.reserve(assignments.size());
    for (const std::string& a : assignments) {
        size_t eq = a.find('=');
        std::string_view name = std::string_view(a).substr(0, eq);
        Saved_Var s;
        s.name.assign(name);
        if (const Var* v = sh.vars.find(name)) {
            s.existed = true;
            s.var = *v;
        }
        saved.push_back(std::move(s));
        var_set(sh, name, std::string_view(a).substr(eq + 1), true);
    }
    return saved;
}

void vars_restore(Shell& sh, std::vector<Saved_Var>& saved) {
    for (size_t i = saved.size(); i-- > 0;) {
        Saved_Var& s = saved[i];
        if (s.existed) {
            if (s.name == "PWD") sh.dir.pwd = s.var.value;
            var_put(sh.vars, s.name, std::move(s.var));
        } else {
            sh.vars.erase(s.name);
        }
        if (s.name == "LC_ALL" || s.name == "LC_CTYPE" || s.name == "LANG")
            sh.utf8_locale = locale_is_utf8(sh);
    }
    saved.clear();
}

std::string xtrace_prefix(Shell& sh) {
    std::string ps4;
    if (var_lookup(sh, "PS4", &ps4)) return ps4;
    return sh.vars.find("PS4") ? std::string() : std::string("+ ");
}

void xtrace_with(Shell& sh, const std::string& prefix, std::span<const std::string> assignments,
                 std::span<const std::string> fields) {
    std::string line = prefix;
    bool first = true;
    for (const std::string& a : assignments) {
        if (!first) line += ' ';
        line += a;
        first = false;
    }
    for (const std::string& f : fields) {
        if (!first) line += ' ';
        line += f;
        first = false;
    }
    line += '\n';
    fd_write(sh, 2, line);
}

void xtrace(Shell& sh, std::span<const std::string> assignments,
            std::span<const std::string> fields) {
    xtrace_with(sh, xtrace_prefix(sh), assignments, fields);
}

int64_t call_function(Shell& sh, const Func_Def& fn, std::vector<std::string>& args,
                      std::span<const std::string> assignments, Seq<Redir> redirs) {
    std::vector<Saved_Var> temps = temp_assign(sh, assignments);
    Save_List saved;
    if (!redirs_apply(sh, redirs, true, &saved)) {
        redirs_restore(sh, saved);
        vars_restore(sh, temps);
        return 2;
    }
    std::vector<Str> outer_params;
    outer_params.swap(sh.params);
    sh.params.reserve(args.size() > 0 ? args.size() - 1 : 0);
    for (size_t i = 1; i < args.size(); ++i) sh.params.emplace_back(args[i]);

    bool ksh_scope = ksh_rules(sh) && fn.body->ksh_function_form;
    bool pushed = !ksh_rules(sh) || ksh_scope;
    Str outer_dollar0;
    Str outer_exit_trap;
    bool outer_exit_set = false;
    if (ksh_scope) {
        ksh_scope_swap(sh); // a ksh function sees the globals, not its caller's locals
        outer_dollar0 = sh.dollar0;
        sh.dollar0 = Str(args[0]);
        outer_exit_trap = sh.trap.text[kTrap_Exit];
        outer_exit_set = sh.trap.set[kTrap_Exit];
        sh.trap.text[kTrap_Exit] = Str();
        sh.trap.set[kTrap_Exit] = false;
    }
    if (pushed) sh.scopes.emplace_back();
    ++sh.flow.func_depth;
    if (bash_rules(sh)) {
        sh.func_names.emplace_back(args[0]);
        sh.source_files.push_back(fn.file);
        sh.source_lines.push_back(sh.lineno);
    }
    Tree_Ref outer_tree = sh.running_tree;
    sh.running_tree = fn.tree;

    int64_t outer_line = sh.lineno; // the call's, for what follows it (the ERR trap among them)
    int64_t result = exec_node(sh, fn.body);

    sh.lineno = outer_line;
    sh.running_tree = outer_tree;
    if (bash_rules(sh) && !sh.func_names.empty()) {
        sh.func_names.pop_back();
        sh.source_files.pop_back();
        sh.source_lines.pop_back();
    }
    --sh.flow.func_depth;
    if (sh.flow.ctl == Ctl_Return) {
        sh.flow.ctl = Ctl_None;
        result = sh.status;
    }
    if (pushed && !sh.scopes.empty()) {
        Var_Table scope = std::move(sh.scopes.back());
        sh.scopes.pop_back();
        for (auto& e : scope) {
            Var& saved_var = e.value;
            if (saved_var.set || saved_var.exported || saved_var.readonly || saved_var.arr)
                var_put(sh.vars, e.key.view(), std::move(saved_var));
            else sh.vars.erase(e.key.view());
        }
    }
    if (ksh_scope) {
        if (sh.flow.ctl != Ctl_Exit) run_exit_trap(sh);
        sh.trap.text[kTrap_Exit] = outer_exit_trap;
        sh.trap.set[kTrap_Exit] = outer_exit_set;
        sh.dollar0 = outer_dollar0;
        ksh_scope_swap(sh);
    }
    sh.params.swap(outer_params);
    redirs_restore(sh, saved);
    vars_restore(sh, temps);
    return result;
}

Top_Level top_level_save(const Shell& sh) {
    return Top_Level{sh.params, sh.dollar0, sh.slots, sh.err_name, sh.err_file};
}

void top_level_restore(Shell& sh, const Top_Level& t) {
    // Every function the command was in returns: its locals give way to the outer values.
    while (!sh.scopes.empty()) {
        Var_Table scope = std::move(sh.scopes.back());
        sh.scopes.pop_back();
        for (auto& e : scope) {
            Var& saved = e.value;
            if (saved.set || saved.exported || saved.readonly || saved.arr)
                var_put(sh.vars, e.key.view(), std::move(saved));
            else sh.vars.erase(e.key.view());
        }
    }
    sh.params = t.params;
    sh.dollar0 = t.dollar0;
    sh.func_names.clear();
    sh.source_files.clear();
    sh.source_lines.clear();
    sh.slots = t.slots;
    sh.err_name = t.err_name;
    sh.err_file = t.err_file;
    sh.flow = Flow_State{};
    sh.trap.running = false;
}

void ksh_scope_swap(Shell& sh) {
    if (sh.scopes.empty()) return;
    for (auto& e : sh.scopes.back()) {
        Var current;
        if (Var* v = sh.vars.find(e.key.view())) current = std::move(*v);
        Var& saved = e.value;
        if (saved.set || saved.exported || saved.readonly || saved.arr)
            var_put(sh.vars, e.key.view(), std::move(saved));
        else sh.vars.erase(e.key.view());
        saved = std::move(current);
    }
}

namespace {

int64_t services_exec(Shell& sh, const Syntax_Node* n) { return exec_node(sh, n); }

void services_call(Shell& sh, std::string_view name) {
    const Func_Def* fn = sh.functions.find(name);
    if (!fn) return;
    Func_Def copy = *fn;
    std::vector<std::string> args{std::string(name)};
    call_function(sh, copy, args, {}, {});
}

bool services_arith(Shell& sh, std::string_view expr, int64_t* out) {
    return arith_integer_text(sh, expr, out);
}

bool services_arith_ksh(Shell& sh, std::string_view expr, int64_t* i, double* f, bool* is_float) {
    Ksh_Num n;
    if (!ksh_arith_eval(sh, expr, "", &n)) return false;
    *i = n.ival;
    *f = double(n.fval);
    *is_float = n.is_float;
    return true;
}

bool services_elem_assign(Shell& sh, std::string_view name, std::string_view sub, bool append,
                          std::string_view value) {
    return elem_assign(sh, name, sub, append, value);
}

} // namespace

Shell_Services executor_services() {
    Shell_Services s;
    s.exec_node = services_exec;
    s.call_function = services_call;
    s.arith_int = services_arith;
    s.arith_ksh = services_arith_ksh;
    s.index_set = index_set;
    s.assoc_set = assoc_set;
    s.elem_assign = services_elem_assign;
    return s;
}

} // namespace kivosh
