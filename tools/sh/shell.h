// The state of one running shell (`Shell`), its variables (`Var`, `Arr`) and the small views of
// it handed to the outside world (environment block, `$-`, error lines).
// shell.cpp: the record, copies, descriptor-slot writes, errors, environment, option tables.
// vars.cpp: assignment, removal, name references, justification.
// kshmode.cpp: switching bash and ksh rules on.
// Covered by tools/sh/test/state_test.cpp and vars_test.cpp.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tools/sh/str.h"
#include "tools/sh/syntax.h"

namespace kivosh {

enum class Var_Kind : uint8_t { Scalar, Indexed, Assoc };

// Case change on assignment (declare -l / -u); the values are the option letters.
enum class Case_Conv : uint8_t { None = 0, Lower = 'l', Upper = 'u' };
// ksh justification (typeset -L, -R, -Z; `l` is -L with leading zeros removed, `z` is -R that
// pads with blanks only); the values are the letters `declare -p` shows.
enum class Justify : uint8_t {
    None = 0,
    Left = 'L',
    Left_No_Zeros = 'l',
    Right = 'R',
    Zero_Fill = 'Z',
    Right_Blanks = 'z',
};
// ksh floating attribute: fixed notation (typeset -F) or general notation (typeset -E).
enum class Float_Kind : uint8_t { None = 0, Fixed = 'F', General = 'E' };

// What the declaration built-ins collect from their options; letters "aAilnrux" in this order.
enum class Decl_Attr : uint8_t { Indexed, Assoc, Integer, Lower, Nameref, Readonly, Upper, Export };

// Elements of an indexed or associative array. Indexed: the slot is the index, holes have
// `present` clear. Associative: slots in insertion order, `index` maps live keys to slots.
struct Arr {
    std::vector<Str> values;
    std::vector<uint8_t> present;
    std::vector<Str> keys;
    Name_Map<int64_t> index;
    int64_t count = 0;
};

// Highest index an indexed array may hold (2 to the power 24, inclusive): arrays are stored
// densely, so an index costs that many slots, and past it a stray subscript would take
// gigabytes.
constexpr int64_t kMax_Array_Index = int64_t(1) << 24;

struct Var {
    Str value;
    bool exported = false;
    bool readonly = false;
    bool set = false; // a value has been assigned
    Var_Kind kind = Var_Kind::Scalar;
    bool integer = false;
    bool nameref = false;
    Case_Conv case_conv = Case_Conv::None;
    bool compound = false;
    Justify justify = Justify::None;
    Float_Kind float_kind = Float_Kind::None;
    uint8_t base = 0; // 0 or 10 decimal, else 2 to 64
    int32_t width = 0;
    int32_t precision = 0;
    std::unique_ptr<Arr> arr; // elements of an array, none for scalars

    Var() = default;
    Var(const Var& o); // deep copy: the array payload too
    Var& operator=(const Var& o);
    Var(Var&&) noexcept = default;
    Var& operator=(Var&&) noexcept = default;
};

using Var_Table = Name_Map<Var>;

enum class Shopt : uint16_t {
    Nullglob,
    Failglob,
    Dotglob,
    Nocaseglob,
    Extglob,
    Globstar,
    Lastpipe,
    Nocasematch,
    Expand_Aliases,
    Inherit_Errexit,
};

// A shell copy's own current folder; closed in the main shell, which uses the process's.
struct Folder_Handle {
    bool open = false;
    int fd = 0;
    std::string path;
};

// A defined function: its body node and the parsed text that holds it.
struct Func_Def {
    const Syntax_Node* body = nullptr;
    Tree_Ref tree;
    Str file; // the script or sourced file that defined it (BASH_SOURCE); empty for -c texts
    std::string_view body_text; // the body as written, for the environment of `export -f`
    bool exported = false;      // `export -f`: child shells get it (BASH_FUNC_name%%)
};

struct Pgroup;
struct Pjob;
struct Shell;

// An entry of the job table.
struct Shell_Job {
    int64_t pgid = 0;
    std::vector<int64_t> pids;
    Str text;
    bool stopped = false;
    Pjob* pjob = nullptr;
    int64_t status = 0;
    bool waited = false; // collected by `wait`
    // A job of processes only (a single stopped program, or one restored after a restart),
    // still to be reaped; `gone` marks its processes that have ended.
    bool processes = false;
    std::vector<bool> gone;
};

// A resource limit that a shell copy set with ulimit: the copy's programs get it, the process
// (shared with the main shell and the other copies) does not.
struct Copy_Limit {
    int resource = 0;
    bool set_soft = false, set_hard = false;
    uint64_t soft = 0, hard = 0;
};

// Descriptor slots a script names by number: 0 to 9.
constexpr int kSlots = 10;
// Past them, the slots `{name}>file` redirections take for themselves (10 up), which no
// explicit number reaches: as many named descriptors as a script keeps open at once.
constexpr int kSlot_Table = 128;
// Highest signal number traps, `kill` and the child set-up know: Linux's last real-time signal.
constexpr int kMax_Signal = 64;
// Trap slots: 0 EXIT, 1 to 64 the signals, then ERR and DEBUG.
constexpr int kTrap_Exit = 0;
constexpr int kTrap_Err = kMax_Signal + 1;
constexpr int kTrap_Debug = kMax_Signal + 2;
constexpr int kTrap_Slots = kMax_Signal + 3;

// Exit statuses with a meaning of their own.
constexpr int64_t kStatus_Cannot_Run = 126;  // found but not executable
constexpr int64_t kStatus_Not_Found = 127;   // no such command
constexpr int64_t kStatus_Signal_Base = 128; // 128 + n: ended by signal n
constexpr int64_t kStatus_Broken_Pipe = 141; // 128 + SIGPIPE
// A process's exit status keeps only its low eight bits.
constexpr int64_t kStatus_Mask = 0xff;

// The RANDOM generator: seeds are spread by the 64-bit golden-ratio multiplier (2^64 / phi), and
// each draw steps a 64-bit linear congruential generator (Knuth's MMIX constants).
constexpr uint64_t kRandom_Seed_Spread = 0x9E3779B97F4A7C15ull;
constexpr uint64_t kRandom_Multiplier = 6364136223846793005ull;
constexpr uint64_t kRandom_Increment = 1442695040888963407ull;
constexpr int64_t kNs_Per_Second = 1000000000;

// `$KSH_VERSION` and `${.sh.version}` of ksh mode.
inline constexpr const char* kKsh_Version = "Version AJM 93u+ 2012-08-01 kivosh";

// Pending control flow (`Shell::ctl`), the only way commands unwind.
enum Ctl : uint8_t {
    Ctl_None = 0,
    Ctl_Break = 1,
    Ctl_Continue = 2,
    Ctl_Return = 3,
    Ctl_Exit = 4,
    Ctl_Abandon = 5
};

// A built-in command: it gets the shell and its expanded words (the name first), and gives
// its status.
using Builtin = int64_t (*)(Shell& sh, std::vector<std::string>& args);
struct Builtin_Found {
    Builtin handler = nullptr;
    bool special = false;
};

// What the state and the text runner call of the executor, the arithmetic and the arrays. Each
// shell carries its own table (copies inherit it), so shells of one process may be served
// differently; a missing entry means the service is not part of this program.
struct Shell_Services {
    // Runs one parsed top-level command line and gives its status.
    int64_t (*exec_node)(Shell& sh, const Syntax_Node* node) = nullptr;
    // Calls the shell function of that name without arguments (ksh `.set` disciplines).
    void (*call_function)(Shell& sh, std::string_view name) = nullptr;
    // Integer arithmetic; false after the evaluator has reported the error.
    bool (*arith_int)(Shell& sh, std::string_view expr, int64_t* out) = nullptr;
    // ksh arithmetic: an integer or, with `is_float` set, a floating result.
    bool (*arith_ksh)(Shell& sh, std::string_view expr, int64_t* i, double* f,
                      bool* is_float) = nullptr;
    // Array element assignment with the integer attribute and `+=` rules.
    bool (*index_set)(Shell& sh, std::string_view name, int64_t index, std::string_view value,
                      bool append) = nullptr;
    bool (*assoc_set)(Shell& sh, std::string_view name, std::string_view key,
                      std::string_view value, bool append) = nullptr;
    // NAME[SUB]=value as assignment words write it (subscript still raw).
    bool (*elem_assign)(Shell& sh, std::string_view name, std::string_view subscript, bool append,
                        std::string_view value) = nullptr;
    // The interactive side, when the program has one: the loop a person types into, and the
    // built-ins that belong to it (history, bind), by name.
    void (*interactive_loop)(Shell& sh) = nullptr;
    Builtin_Found (*interactive_builtin)(std::string_view name) = nullptr;
    // cd reports the folder it changed to (absolute), for folder jumping.
    void (*folder_visited)(Shell& sh, const std::string& folder) = nullptr;
    // The number of the history's newest entry (HISTCMD).
    int64_t (*history_count)(Shell& sh) = nullptr;
    // Adds a line to the history list (ksh's `print -s`).
    void (*history_add)(Shell& sh, std::string_view line) = nullptr;
};

// Options of `set -o` and `shopt`, each shell's own (a copy gets the values with the record).
struct Shell_Options {
    bool errexit = false;    // e
    bool nounset = false;    // u
    bool xtrace = false;     // x
    bool noglob = false;     // f
    bool noexec = false;     // n
    bool verbose = false;    // v
    bool noclobber = false;  // C
    bool allexport = false;  // a: every assignment also exports
    bool monitor = false;    // m
    bool notify = false;     // b
    bool histexpand = false; // H
    bool pipefail = false;
    bool vi = false; // emacs reads as its negation
    // Accepted and listed by `set -o`, acted on by nothing.
    bool history = false;
    bool ignoreeof = false;
    bool nolog = false;
    bool debug = false;
    uint16_t shopt = 0; // one bit per Shopt
    bool login_shell = false;
    // shopt names that are accepted and kept but change nothing, once set.
    Name_Map<bool> inert_shopts;
};

// Pending control flow and the depths it is measured against.
struct Flow_State {
    Ctl ctl = Ctl_None;
    int64_t ctl_count = 0; // levels still to leave for `break N` or `continue N`
    int64_t loop_depth = 0;
    int64_t func_depth = 0;
    int64_t cond_depth = 0; // inside conditions: errexit and the ERR trap are off
    int64_t run_depth = 0;  // top-level commands being run by the text runner
    int64_t source_depth = 0;
    bool expand_error = false;  // a word expansion of the current command failed
    bool runaway = false;       // a recursion without end was stopped here
    bool sigpipe = false;       // a broken pipe was met: the exit status becomes 141
    bool out_of_memory = false; // a command was torn down when memory ran out
};

// What kind of record this is: the main shell or a copy, and where a copy runs.
// A copy's own process id as `$BASHPID` shows it (a copy runs on a thread, in its parent's
// process): given on the first look, from the job ids' range past every real process id.
// `kill` with it leaves the signal here, and the copy takes it between commands as a process
// of its own would. The table `kill` looks in drops the id with the record.
struct Copy_Signals {
    int64_t id = 0;
    std::atomic<uint64_t> pending{0}; // bit s-1 for signal s
    ~Copy_Signals();
};

struct Copy_Info {
    // A copy: traps are not run here, `trap` installs no handler, relative paths use the copy's
    // own folder handle, a broken pipe ends it, and a hosted crash offers no restart.
    bool is_copy = false;
    bool in_task = false;              // runs on a task thread: no job control
    bool background = false;           // runs an `&` job
    Pgroup* pgroup = nullptr;          // not owned
    int64_t depth = 0;                 // each copy is one deeper (`.sh.subshell`)
    std::vector<Copy_Limit> limits;    // set by ulimit in a copy
    std::shared_ptr<Copy_Signals> own; // a copy's `$BASHPID`, once looked at; never inherited
};

// Trap texts by slot (0 EXIT, 1 to 64 the signals, then ERR and DEBUG). A set slot with an
// empty text ignores the signal.
struct Trap_State {
    Str text[kTrap_Slots];
    bool set[kTrap_Slots] = {};
    bool running = false; // a trap text is running
};

// ksh's co-process, disciplines, match groups and autoload marks.
struct Ksh_State {
    int64_t coproc_read_slot = -1;  // `read -p` and `<&p`; -1 none
    int64_t coproc_write_slot = -1; // `print -p` and `>&p`
    bool disc_defined = false;      // a function with "." in its name exists: look for disciplines
    bool in_discipline = false;
    bool uses_sh_match = false; // a text using `.sh.match` ran: record match groups
    Name_Map<bool> autoload;
};

// The descriptor slots the shell's code writes through (descriptor + 1; 0 = closed): 0 to 9,
// then the named ones.
struct Slot_Table {
    int fd[kSlot_Table] = {1, 2, 3};
    bool owned[kSlot_Table] = {}; // closed when the record is released
    // Where slot 1's writes go instead of a descriptor: a command substitution run on the
    // shell's own thread (see command_subst). Not owned, and never passed to a copy.
    std::string* capture = nullptr;
    // The error number of the running built-in's first failed write (to any slot but 2, where
    // its report would go); 0 while none failed.
    int write_error = 0;
};

// The logical folder (PWD) and a copy's own folder handle.
struct Folder_State {
    Str pwd;
    Folder_Handle cwd; // closed in the main shell, which uses the process's folder
};

// The state behind SECONDS, RANDOM and the status of assignment-only commands.
struct Dynamic_State {
    int64_t seconds_base = 0; // real-time clock seconds when bash mode came on
    int64_t seconds_offset = 0;
    uint64_t random_state = 0;
    int64_t subst_count = 0;  // command substitutions run so far
    std::string bash_command; // `$BASH_COMMAND`: the command the DEBUG trap last ran before
};

struct Getopts_State {
    int64_t pos = 0;    // inside the current option word
    int64_t optind = 0; // the OPTIND value last seen or set
};

// What a running built-in is given beside its words: per argument, whether the word is an
// unexpanded list assignment kept raw for a declaration built-in.
struct Builtin_Call {
    const bool* raw_flags = nullptr;
    size_t raw_count = 0;
};

// The interactive side's state (key maps, history, kill ring, prompt figures), shared by a
// shell and its copies until one of them changes it. The line editor defines what it holds
// and how it is released; the shell only counts its users.
struct Edit_Shared {
    Edit_Shared() = default;
    Edit_Shared(const Edit_Shared& o) : release(o.release) {} // a copy starts with one user
    Edit_Shared& operator=(const Edit_Shared&) = delete;
    std::atomic<uint32_t> refs{1};
    void (*release)(Edit_Shared* self) = nullptr;
};

class Edit_Ref {
public:
    Edit_Ref() = default;
    explicit Edit_Ref(Edit_Shared* p) : p_(p) {}
    Edit_Ref(const Edit_Ref& o) : p_(o.p_) {
        if (p_) p_->refs.fetch_add(1, std::memory_order_relaxed);
    }
    Edit_Ref& operator=(const Edit_Ref& o) {
        Edit_Ref copy(o);
        std::swap(p_, copy.p_);
        return *this;
    }
    ~Edit_Ref() { drop(); }
    Edit_Shared* get() const { return p_; }
    // No other record holds it: it may be changed in place.
    bool sole() const { return p_ && p_->refs.load(std::memory_order_acquire) == 1; }
    void reset(Edit_Shared* p) {
        drop();
        p_ = p;
    }

private:
    void drop() {
        if (p_ && p_->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) p_->release(p_);
        p_ = nullptr;
    }
    Edit_Shared* p_ = nullptr;
};

// The whole state of one running shell. Touched only by the thread that owns it; copies for
// task threads are made by shell_clone. Values are shared strings, so a copy costs little.
struct Shell {
    // The tables.
    Var_Table vars;
    std::vector<Var_Table> scopes; // saved outer variables, one map per function call
    Name_Map<Func_Def> functions;
    Name_Map<Str> aliases;
    Name_Map<Str> cmd_hash; // remembered command paths
    std::vector<Shell_Job> jobs;

    // The special parameters.
    std::vector<Str> params; // $1 to $N
    Str dollar0;
    int64_t status = 0;      // `$?`; also the exit status once flow.ctl is Ctl_Exit
    int64_t pid = 0;         // `$$`, the same in every copy
    int64_t last_bg_pid = 0; // `$!`; 0 none
    int64_t lineno = 0;
    std::vector<int64_t> pipestatus;
    std::vector<Str> func_names; // innermost last (FUNCNAME, `.sh.fun`)
    // bash: the defining file of each running function and each file `.` runs, innermost
    // last, above the script itself (BASH_SOURCE).
    std::vector<Str> source_files;
    std::vector<int64_t> source_lines; // the line each of them was entered from (BASH_LINENO)
    Str err_name = Str("sh");          // prefixes diagnostics
    Str err_file;                      // the file `.` runs, named after the line by the POSIX rules

    // What the shell is.
    Dialect dialect = Dialect::Posix;
    bool interactive = false; // errors that would end a script only abandon the command
    bool script_file = false; // runs a script named on the command line (BASH_SOURCE)
    Str script_name;          // that script's name as given (the foot of BASH_SOURCE)
    bool utf8_locale = false; // lengths and offsets count characters

    Shell_Options opt;
    Flow_State flow;
    Copy_Info copy;
    Trap_State trap;
    Ksh_State ksh;
    Slot_Table slots;
    Folder_State dir;
    Dynamic_State dyn;
    Getopts_State getopts;
    Builtin_Call builtin;
    Edit_Ref edit;

    // The parsed text being run: a function defined while running keeps it alive through
    // its Func_Def (set by the text runner and by function calls).
    Tree_Ref running_tree;
    Shell_Services services;
};

inline bool bash_rules(const Shell& sh) { return bash_rules(sh.dialect); }
inline bool ksh_rules(const Shell& sh) { return ksh_rules(sh.dialect); }

inline bool shopt_on(const Shell& sh, Shopt o) { return sh.opt.shopt & (1u << unsigned(o)); }
inline void shopt_set(Shell& sh, Shopt o, bool on) {
    if (on) sh.opt.shopt |= uint16_t(1u << unsigned(o));
    else sh.opt.shopt &= uint16_t(~(1u << unsigned(o)));
}

// ---- records and copies ----

// The main record: slots 0, 1, 2 bound to descriptors 0, 1, 2, `err_name` "sh", served by
// the given table.
Shell* shell_new(const Shell_Services& services = {});
// A copy for a task thread or a subshell: variables, functions, aliases and parameters copied,
// jobs and scopes empty, no slot owned, the folder handle duplicated.
Shell* shell_clone(const Shell& src);
// Releases a copy (and closes what it owns); never called on the main record.
void shell_free(Shell* sh);

// The shell this thread runs (start-up sets the main thread's, each task its own).
Shell*& current_shell();

// The rules this shell's text is parsed with.

// ---- variables ----

// Assignment with every side effect (disciplines, attributes, locale, PWD); false when refused.
bool var_set(Shell& sh, std::string_view name, std::string_view value, bool export_it);
// Stores a record under name; an existing entry keeps its key.
void var_put(Var_Table& table, std::string_view name, Var v);
// Appends to a plain scalar's value where it lies (`s="$s x"`, `s+=x`): false, with nothing
// done, when the variable is anything else (attributes, a reference, a name with side
// effects) or its value is shared with a copy.
bool var_append_in_place(Shell& sh, std::string_view name, std::string_view more);
// Removes a variable (following references); false only when a read-only variable blocks it.
bool var_unset(Shell& sh, std::string_view name);
struct Nameref_Target {
    std::string_view name; // the last name reached; valid while the table is unchanged
    bool followed = false;
};
Nameref_Target nameref_target(const Var_Table& table, std::string_view name);
// The value of a set scalar, else nullptr (arrays, namerefs and disciplines are the
// expander's business).
const Str* var_value(const Shell& sh, std::string_view name);
// ksh justification of a value by the record's `justify` and `width` (a zero width is fixed
// by the first value).
std::string ksh_justify(Var& v, std::string_view text, bool utf8);
// Integer literal: optional sign, 0x for base 16, a leading 0 for base 8, `_` skipped; wraps.
bool arith_parse_int(std::string_view text, int64_t* out);
// The same reader for counts, signal and job numbers: a number past the signed 64-bit range
// is no number (wrapped, it would name another count, signal or job).
bool parse_int_in_range(std::string_view text, int64_t* out);
// Trims Unicode white space (the ASCII kinds, NBSP and the U+2000 block included), as the
// built-ins that read numbers do.
std::string_view trim_space(std::string_view s);
// Removes every variable whose name begins with name followed by ".".
void ksh_compound_clear(Var_Table& table, std::string_view name);
// Stores element values in a payload (no attributes, no rules).
void arr_index_put(Arr& a, int64_t index, std::string_view value);
void arr_assoc_put(Arr& a, std::string_view key, std::string_view value);

// LC_ALL, LC_CTYPE, LANG: the first non-empty one names UTF-8.
bool locale_is_utf8(const Shell& sh);

// ---- views for the outside world ----

// A program's environment: the extra `NAME=value` entries first, then every exported, set
// scalar not hidden by them. NUL-terminated texts in the thread's scratch arena, with a null
// entry after the last, ready for execve.
struct Env_List {
    const char** items = nullptr;
    size_t count = 0;
};
Env_List env_block(const Var_Table& vars, const std::string_view* extra, size_t extra_count);
// The letters of `$-`, in the thread's scratch arena.
std::string_view opt_flags(const Shell& sh);
// The template with every "{cmd}" replaced by the word.
std::string word(std::string_view templ, std::string_view cmd);

// ---- errors and descriptor slots ----

// One error line "<name>: <line>: <message>" ("line <n>" in bash mode) on slot 2. Cold: the
// compiler moves the paths that report out of the hot functions that call it.
[[gnu::cold]] void shell_error(Shell& sh, const char* fmt, ...)
    __attribute__((format(printf, 2, 3)));
// Memory ran out while a command ran (the allocation's exception was caught at a boundary):
// "kivosh: out of memory", status 2, and the command abandoned in the interactive shell, the
// shell or copy ended otherwise.
[[gnu::cold]] void out_of_memory(Shell& sh);
// Writes every byte to the slot's descriptor; a broken pipe ends a non-interactive shell or a
// copy with status 141. False on failure.
bool fd_write(Shell& sh, int slot, std::string_view bytes);

// ---- options and modes ----

// The flag of a `set` letter (a b C e f H m n u v x), or nullptr.
bool* opt_flag_ptr(Shell& sh, char letter);
// The flag of a `set -o` name; `negated` for emacs (the negation of vi). flag is nullptr for
// names it does not know.
struct Option_Flag {
    bool* flag = nullptr;
    bool negated = false;
};
Option_Flag set_option_flag(Shell& sh, std::string_view name);
// Switches a `set -o` name on or off. emacs on switches vi off; emacs off changes nothing (it
// does not pick vi).
void option_flag_store(const Option_Flag& f, bool on);
void bash_mode_on(Shell& sh);
// bash's BASH_ARGV and BASH_ARGC from the positional parameters.
void bash_script_args(Shell& sh);
void ksh_mode_on(Shell& sh);

} // namespace kivosh
