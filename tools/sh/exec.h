// Running commands: node execution, simple commands, redirections on the descriptor slots,
// programs, task threads (pipelines, `&` jobs and command substitutions on copies of the
// shell) and the built-in tables.
// exec.cpp: node execution, functions, traps. simple.cpp: simple commands.
// redir.cpp: redirections and here-documents. process_posix.cpp: programs and process groups.
// tasks.cpp: task threads, pipelines, background jobs, command substitution, the parse cache.
// builtins.cpp, builtins_core.cpp, builtins_vars.cpp, builtins_io.cpp: the built-ins.
// Covered by tools/sh/test/exec_test.cpp, redir_test.cpp, builtins_test.cpp, tasks_test.cpp
// and the differential table in diff_test.cpp.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <pthread.h>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tools/sh/shell.h"

namespace kivosh {

// ---- node execution ----

int64_t exec_node(Shell& sh, const Syntax_Node* node);
int64_t exec_simple(Shell& sh, const Syntax_Node* node);
int64_t exec_subshell(Shell& sh, const Syntax_Node* body);
int64_t exec_case(Shell& sh, const Syntax_Node* node);
int64_t exec_arith(Shell& sh, const Syntax_Node* node);
// [[ ]], for (( )) and time (cond.cpp).
int64_t exec_cond(Shell& sh, const Syntax_Node* node);
int64_t exec_for_arith(Shell& sh, const Syntax_Node* node);
int64_t exec_time(Shell& sh, const Syntax_Node* node);
// Calls a function: args[0] is its name, the rest become the positional parameters.
// Enters a parsed definition (a Function_Def node) into the function table.
void function_put(Shell& sh, const Syntax_Node* def, Tree_Ref tree, Str file);
// funcenv.cpp: the environment value of a function `export -f` marked ("() { ... }"), empty for
// one that is not marked; and the functions such values define, imported from an environment.
std::string exported_function_value(const Func_Def& f);
void functions_import(Shell& sh, char** envp);
int64_t call_function(Shell& sh, const Func_Def& fn, std::vector<std::string>& args,
                      std::span<const std::string> assignments, Seq<Redir> redirs);
// The service table of a shell that runs commands with this executor.
Shell_Services executor_services();

// One assignment word of the bash and ksh rules: NAME=value, NAME+=value, NAME[sub]=value,
// NAME=(list) and ksh compound values; `traced` (when given) gets the text set -x shows.
bool assign_bash(Shell& sh, std::string_view word, std::string* traced);
// The list of NAME=(list) into an array; kind Scalar keeps an associative array associative
// and makes everything else indexed. Appends with `append`.
bool assign_list(Shell& sh, std::string_view name, std::string_view list, bool append,
                 Var_Kind kind);

// What the shell is at the start of a top-level command: when memory runs out the command is
// torn down without its frames undoing their changes, and the interactive shell comes back to
// this (every function returned, the redirections and the positional parameters put back).
struct Top_Level {
    std::vector<Str> params;
    Str dollar0;
    Slot_Table slots;
    Str err_name, err_file;
};
Top_Level top_level_save(const Shell& sh);
void top_level_restore(Shell& sh, const Top_Level& t);

// Exchanges the variables saved in the innermost function scope with the table's own: before
// a ksh `function name` body it hides the caller's locals, and after it brings them back.
void ksh_scope_swap(Shell& sh);

// Prefix assignments held for one command and put back afterwards.
struct Saved_Var {
    std::string name;
    bool existed = false;
    Var var;
};
std::vector<Saved_Var> temp_assign(Shell& sh, std::span<const std::string> assignments);
void vars_restore(Shell& sh, std::vector<Saved_Var>& saved);
// The `set -x` line on slot 2: the PS4 prefix, the assignments and the fields.
void xtrace(Shell& sh, std::span<const std::string> assignments,
            std::span<const std::string> fields);
std::string xtrace_prefix(Shell& sh);
void xtrace_with(Shell& sh, const std::string& prefix, std::span<const std::string> assignments,
                 std::span<const std::string> fields);
// Signal number of a name (with or without SIG, any case) or a number 0 to 64; -1 for none.
int signal_number(std::string_view text);
// The name of a trap slot ("EXIT", "HUP", ...) for slots 0 to 31; empty otherwise.
std::string_view signal_name(int n);
// Task threads (pipelines, jobs and substitutions inside one another) nest this deep at most;
// deeper is a runaway recursion, which would otherwise make threads until the process can
// make no more. Subshells on the same thread are bounded by the stack check alone.
constexpr int64_t kMax_Copy_Depth = 1000;
// Ends a runaway recursion: the error (reported unless an inner copy already did), `runaway`
// set, and the command abandoned or the script ended.
void nesting_error(Shell& sh, bool report);
// The ERR trap and errexit after a command that failed.
void after_command(Shell& sh, int64_t status);
// Runs the EXIT trap once (its flag is cleared): `$?` stays unless the trap exits itself.
void run_exit_trap(Shell& sh);
// The status a shell or a copy ends with: the EXIT trap, then 141 after a broken pipe, else
// `$?`.
int64_t shell_end_status(Shell& sh);
// Runs a trap slot's text keeping `status`.
void run_shell_trap(Shell& sh, int slot);
// The DEBUG trap before a command, with `$BASH_COMMAND` set to its text (outside functions).
void debug_trap(Shell& sh, std::string command);
// Runs the traps of caught signals (main shell only).
void run_pending_traps(Shell& sh);
// The lowest trapped signal caught and not yet handled, or 0.
int64_t trapped_signal_pending();
// The signal handler of trapped signals: sets the caught flag of the signal.
void on_trapped_signal(int sig);
// Ctrl+C in the interactive shell that took the terminal: the handler that leaves the command
// line being run (installed while SIGINT has no trap); raising it from the main shell after a
// foreground job died of SIGINT (a set trap runs instead); whether it is pending; clearing it,
// true when the signal reached the shell itself (no job ended the terminal's line).
void interrupt_install();
void interrupt_raise(Shell& sh);
bool interrupted();
bool interrupt_clear();
// Installs or removes the handler of a trapped signal (main shell only).
void trap_signal_install(int sig, bool ignore, bool reset);
// Whether a signal was ignored when the process started (a non-interactive shell may not trap
// or reset those): its disposition as long as trap has not set one. Start-up tells whether
// SIGPIPE was, before it ignores SIGPIPE itself.
void note_pipe_ignored(bool ignored);
bool ignored_at_entry(int slot);
// The one-status rule of bash PIPESTATUS.
void pipestatus_one(Shell& sh, int64_t status);

// ---- redirections and descriptor slots ----

struct Saved_Slot {
    int slot = 0;
    int value = 0;
    bool owned = false;
};
using Save_List = std::vector<Saved_Slot>;

// Applies the redirections in order; with `save`, the first change of each slot is recorded so
// that redirs_restore can put it back. False at the first failure (reported); the caller
// restores the list in either case.
bool redirs_apply(Shell& sh, Seq<Redir> redirs, bool save, Save_List* saved);
void redirs_restore(Shell& sh, Save_List& saved);
// Stores a descriptor into a slot, closing the slot's own old descriptor.
void slot_store(Shell& sh, int slot, int fd);
// Closes a slot (and its descriptor when owned).
void slot_close(Shell& sh, int slot);
// Real descriptor of a slot, or -1 when closed.
inline int slot_fd(const Shell& sh, int slot) { return sh.slots.fd[slot] - 1; }

// The byte reader of read and mapfile, which take no more input than they use: a regular file
// is read in blocks and its offset put back past the bytes used when the reader ends (bash and
// dash make the same two calls a line); anything else one byte at a time, unless `greedy`
// (the caller reads to the end anyway).
class Slot_Reader {
public:
    explicit Slot_Reader(int fd, bool greedy = false);
    ~Slot_Reader() { give_back(); }
    // Puts the offset of a regular file back to the next unused byte (before shell code runs
    // that may read the same descriptor).
    void give_back();
    Slot_Reader(const Slot_Reader&) = delete;
    Slot_Reader& operator=(const Slot_Reader&) = delete;
    // The next byte; false at end of input, on an error or for a closed slot (fd -1).
    bool next(char* c) {
        if (pos_ < len_) {
            *c = buf_[pos_++];
            return true;
        }
        return refill(c);
    }

private:
    bool refill(char* c);
    int fd_;
    bool blocks_;
    bool seekable_ = false;
    size_t pos_ = 0, len_ = 0;
    char buf_[4096];
};

// ---- programs and process groups ----

struct Pgroup {
    std::mutex lock;
    std::condition_variable wake;
    int32_t pgid = 0;
    int32_t first_pid = 0;
    int64_t running = 0;
    int64_t stopped = 0;
    struct Member {
        int32_t pid;
        bool stopped;
    };
    std::vector<Member> members;
    bool job_control = false;
    bool foreground = false;
    // A tool command of the job reads the terminal in the shell's own process: the job's
    // programs leave the terminal with the shell.
    bool keep_terminal = false;
    std::atomic<bool> interrupted{false};
    // A signal `kill` sent to the whole job: its task threads cannot receive it, so the copies
    // they run on leave at their next command as its processes did.
    std::atomic<int> cancel_signal{0};
    // Signals the job's own shell code traps or ignores (its copies' `trap` marks them), and
    // those of them `kill` sent that no copy has taken yet: such a signal leaves the job's
    // programs alone and waits for the command running in the job to end, as in a subshell.
    std::atomic<uint64_t> trapped{0};
    std::atomic<uint64_t> pending{0};
    int64_t task_count = 0;
    int64_t tasks_done = 0;
};

struct Task;

// A pipeline or background job: its group, its tasks and the pipefail setting.
struct Pjob {
    Pgroup* group = nullptr;
    std::vector<Task*> tasks;
    bool pipefail = false;
};

Pgroup* pgroup_new();
void pgroup_free(Pgroup* g);
// Waits for a foreground job; true when it stopped.
bool pgroup_wait(Pgroup* g);
// Joins the job's tasks, fills `statuses` when given, frees the job; the job's status.
int64_t pjob_collect(Pjob* job, std::vector<int64_t>* statuses);
// True when every task started in the job's group has finished.
bool tasks_idle(const Pjob* job);

std::string command_path(Shell& sh, std::string_view name);
// The programs of that name in PATH's folders, in order: the first one, or with `all` every one.
std::vector<std::string> command_paths(Shell& sh, std::string_view name, bool all);
bool is_executable(const char* path);
// Runs args[0] as a program with the extra environment entries and the redirections.
int64_t run_program(Shell& sh, std::vector<std::string>& args,
                    std::span<const std::string> env_extra, Seq<Redir> redirs);
// The child side of a program start in this very process (the `exec` built-in); never returns.
[[noreturn]] void exec_in_place(Shell& sh, std::vector<std::string>& args);
// The shell program's own path ("" when unknown).
const std::string& self_path();

// Puts the process's file-creation mask back when a subshell, a command substitution or a
// pipeline that the caller waits for has changed it.
struct Umask_Keeper {
    unsigned mask;
    Umask_Keeper();
    ~Umask_Keeper();
};

// ---- tasks ----

struct Task {
    Shell* shell = nullptr; // the copy it runs on; owned
    const Syntax_Node* node = nullptr;
    Tree_Ref tree;    // keeps the node's text alive
    std::string text; // parsed and run when there is no node
    int64_t status = 0;
    pthread_t thread{};
    bool has_thread = false;
    std::atomic<bool> done{false};
    Pgroup* group = nullptr;
    bool runaway = false; // the copy ended in a runaway recursion
};

// A copy of the shell for a task: traps reset, `in_task` set.
Shell* task_copy(Shell& sh, Pgroup* group, bool background);
void task_thread_start(Task* t);
int64_t task_finish(Task* t);

int64_t run_pipeline(Shell& sh, const Syntax_Node* node);
// Starts a node as an `&` job; the value for `$!`. in_fd/out_fd: co-process pipe ends or -1.
int64_t run_background(Shell& sh, const Syntax_Node* node, int in_fd, int out_fd);
// Runs a `$( )` text and gives its output without trailing newlines; `status` is its status.
std::string command_subst(Shell& sh, std::string_view text);
// A substitution's NUL bytes can go into no value: they are dropped, as dash drops them, and
// bash's rules warn.
void subst_drop_nuls(Shell& sh, std::string& out);
// Collects jobs whose tasks have all finished (keeps their status for `wait`).
void jobs_reap_finished(Shell& sh);
// A copy of the shell ends: its jobs that still run are kept aside until they finish.
void jobs_orphan(Shell& sh);
// Joins the kept jobs that have finished (all of them, waiting, when `wait` is set).
void orphans_reap(bool wait);
// The status of one job, waiting for it when it still runs. With `interruptible`, a trapped
// signal ends the wait early: the result is then 128 + the signal and the job stays running.
int64_t job_wait(Shell& sh, Shell_Job& job, bool interruptible = false);
// The index in the job table of the job a word names ("%1", "%%", "%-", "%sl", "2"), or -1.
int64_t job_find(const Shell& sh, std::string_view name);
// Sends a signal to every process of a job and, when the signal ends a process, stops its task
// threads too. False when the job has nothing left to signal.
bool job_signal(Shell& sh, Shell_Job& job, int sig);

// ---- built-ins ----

// The common table, then the interactive side's built-ins.
Builtin_Found builtin_find(const Shell& sh, std::string_view name);
Builtin bash_builtin_find(Shell& sh, std::string_view name);
Builtin ksh_builtin_find(std::string_view name);
// A tool command that runs inside the shell process.
bool tool_command_lookup(Shell& sh, std::string_view word);
int64_t run_hosted_command(Shell& sh, std::vector<std::string>& args,
                           std::span<const std::string> assignments, Seq<Redir> redirs);
// Writes the `type` description of a name; false when not found.
bool describe(Shell& sh, std::string_view name, bool verbose);

// Quotes a value for re-input: 'text' with each ' written as '\''.
std::string shell_quote(std::string_view value);
// The $'...' form: control bytes as escapes (\t, \n, \E, octal), ' and \ escaped.
std::string shell_quote_q(std::string_view value);
// Appends the value in double quotes with a backslash before ", $, \ and `.
void write_dquoted(std::string& out, std::string_view value);
// A variable's line as `declare -p` (in ksh mode `typeset -p`) lists it, with its newline.
std::string declare_line(Shell& sh, std::string_view name, const Var& v);
// The text form of a ksh compound variable: "(", one line per member (sorted, indented by
// depth + 1 tabs, nested compounds in the same form), then ")" indented by depth tabs.
std::string ksh_compound_text(Shell& sh, std::string_view name, int depth);
// Variable names in byte order.
std::vector<std::string> sorted_names(const Shell& sh);
// Replaces the positional parameters.
void set_params(Shell& sh, std::span<const std::string> words);
// Appends text with echo/print escapes decoded; false when it met \c.
bool escapes(std::string& out, std::string_view text, bool zero_octal);
// The fields `read` assigns: the line cut at IFS bytes (`escaped` marks, byte for byte, those
// a backslash protected), one field per name with the rest of the line in the last one, or
// every field when `names` is 0 (read -a).
std::vector<std::string> read_fields(std::string_view line, std::string_view escaped,
                                     std::string_view ifs, size_t names);
// Changes the shell's folder (the process's for the main shell, a handle for a copy).
bool change_dir(Shell& sh, std::string_view path);
// The shell's physical current folder.
std::string physical_cwd(const Shell& sh);
// "/" and the path's components after dropping "." and resolving "..".
std::string canonical(std::string_view path);

// What a declaration built-in starts from: ksh's integer, float, nameref, functions and
// autoload are typeset with options already given.
struct Decl_Options_Preset {
    uint8_t set_attrs = 0; // bits of Decl_Attr
    Float_Kind float_kind = Float_Kind::None;
    bool func_mode = false;
    bool mark_autoload = false;
    bool compound = false; // ksh `compound`, typeset -C
};
// declare, typeset and local: options, then names with or without values.
int64_t declare_run(Shell& sh, std::vector<std::string>& args, bool local_mode,
                    const Decl_Options_Preset& preset);

// A name declare, read and printf -v accept: an identifier (with dots in ksh mode).
bool is_decl_name(std::string_view s, bool ksh);
// A float as printf's %e, %f and %g (and their capitals) write it under the directive text.
std::string cfmt_float(std::string_view directive, char conv, double value);

// Handlers named by the tables.
int64_t bi_printf(Shell& sh, std::vector<std::string>& args);
int64_t bi_printf_bash(Shell& sh, std::vector<std::string>& args);
int64_t bi_print(Shell& sh, std::vector<std::string>& args);
int64_t bi_read_ksh(Shell& sh, std::vector<std::string>& args);
int64_t bi_set_ksh(Shell& sh, std::vector<std::string>& args);
int64_t bi_alias_ksh(Shell& sh, std::vector<std::string>& args);
int64_t bi_builtin(Shell& sh, std::vector<std::string>& args);
int64_t bi_declare(Shell& sh, std::vector<std::string>& args);
int64_t bi_local_bash(Shell& sh, std::vector<std::string>& args);
int64_t bi_ksh_declare(Shell& sh, std::vector<std::string>& args);
int64_t bi_export_bash(Shell& sh, std::vector<std::string>& args);
int64_t bi_unset_bash(Shell& sh, std::vector<std::string>& args);
int64_t bi_shopt(Shell& sh, std::vector<std::string>& args);
int64_t bi_mapfile(Shell& sh, std::vector<std::string>& args);
int64_t bi_read_bash(Shell& sh, std::vector<std::string>& args);
int64_t bi_colon(Shell& sh, std::vector<std::string>& args);
int64_t bi_false(Shell& sh, std::vector<std::string>& args);
int64_t bi_exec(Shell& sh, std::vector<std::string>& args);
int64_t bi_command(Shell& sh, std::vector<std::string>& args);
int64_t bi_type(Shell& sh, std::vector<std::string>& args);
int64_t bi_whence(Shell& sh, std::vector<std::string>& args);
int64_t bi_type_ksh(Shell& sh, std::vector<std::string>& args);
int64_t bi_hist(Shell& sh, std::vector<std::string>& args);
// ksh mode: runs the file of that name in the first folder of FPATH that has one; whether a
// function of the name exists afterwards.
bool ksh_autoload(Shell& sh, std::string_view name);
int64_t bi_break(Shell& sh, std::vector<std::string>& args);
int64_t bi_return(Shell& sh, std::vector<std::string>& args);
int64_t bi_exit(Shell& sh, std::vector<std::string>& args);
int64_t bi_eval(Shell& sh, std::vector<std::string>& args);
int64_t bi_dot(Shell& sh, std::vector<std::string>& args);
int64_t bi_source(Shell& sh, std::vector<std::string>& args);
// The names of the `set -o` options that are on, and of the shopt options that are on, each
// joined with ':' in byte order (bash's SHELLOPTS and BASHOPTS).
std::string set_options_on_text(Shell& sh);
std::string shopts_on_text(const Shell& sh);
int64_t bi_shift(Shell& sh, std::vector<std::string>& args);
int64_t bi_set(Shell& sh, std::vector<std::string>& args);
int64_t bi_trap(Shell& sh, std::vector<std::string>& args);
// The `trap` listing of the set slots, or of one slot (only >= 0); with bash_names, as bash's
// `trap -p` names the slots.
std::string trap_listing(const Shell& sh);
// A copy of the shell (a subshell, a task) starts without the traps that run code (ignored
// signals stay ignored).
void copy_traps_reset(Shell& copy);
// `$BASHPID`: the shell's process id, or a copy's own id (see Copy_Signals).
int64_t copy_pid(Shell& sh);
// Leaves the signal (0 only asks) with the live copy of that id; false when none has it.
bool copy_signal(int64_t id, int sig);
// Whether a signal's default action ends a process.
bool signal_terminates(int sig);
// A copy starts a program and waits for it: signals that program sends to the shell go to the
// copy (see tasks.cpp). Begin before the start (the slot, or -1 for the main shell or an
// interactive one), tell the program's id once started, end when it has been waited for.
int child_route_begin(Shell& sh);
void child_route_started(int slot, int64_t pid);
void child_route_end(int slot);
// Installs the handler that passes signals on to copies for `sig` when copies' programs are
// watched, as the shell's default (or, `trapped`, its trap's) disposition; false otherwise.
bool signal_route_install(int sig, bool trapped);
int64_t bi_times(Shell& sh, std::vector<std::string>& args);
int64_t bi_let(Shell& sh, std::vector<std::string>& args);
int64_t bi_getopts(Shell& sh, std::vector<std::string>& args);
int64_t bi_export(Shell& sh, std::vector<std::string>& args);
int64_t bi_unset(Shell& sh, std::vector<std::string>& args);
int64_t bi_local(Shell& sh, std::vector<std::string>& args);
int64_t bi_alias(Shell& sh, std::vector<std::string>& args);
int64_t bi_unalias(Shell& sh, std::vector<std::string>& args);
int64_t bi_cd(Shell& sh, std::vector<std::string>& args);
int64_t bi_pwd(Shell& sh, std::vector<std::string>& args);
int64_t bi_echo(Shell& sh, std::vector<std::string>& args);
int64_t bi_read(Shell& sh, std::vector<std::string>& args);
int64_t bi_umask(Shell& sh, std::vector<std::string>& args);
int64_t bi_kill(Shell& sh, std::vector<std::string>& args);
int64_t bi_wait(Shell& sh, std::vector<std::string>& args);
int64_t bi_test(Shell& sh, std::vector<std::string>& args);

// `test` file checks, also used by `[[ ]]`.
bool file_test(std::string_view op, const std::string& path);
bool file_compare(std::string_view op, const std::string& a, const std::string& b);

} // namespace kivosh
