// The state of one running shell (`Shell`), its variables (`Var`, `Arr`) and the small views of
// it handed to the outside world (environment block, `$-`, error lines).
// shell.cpp: the record, copies, descriptor-slot writes, errors, environment, option tables.
// vars.cpp: assignment, removal, name references, justification.
// kshmode.cpp: switching bash and ksh rules on.
// Covered by tools/sh/test/state_test.cpp and vars_test.cpp.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tools/sh/str.h"
#include "tools/sh/syntax.h"

namespace kivosh {

enum class Var_Kind : uint8_t { Scalar, Indexed, Assoc };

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

// Highest index an indexed array may hold (2 to the power 24).
constexpr int64_t kMax_Array_Index = 16777216;

struct Var {
    Str value;
    bool exported = false;
    bool readonly = false;
    bool set = false; // a value has been assigned
    Var_Kind kind = Var_Kind::Scalar;
    bool integer = false;
    bool nameref = false;
    uint8_t case_conv = 0; // 0, 'l' or 'u'
    bool compound = false;
    uint8_t justify = 0;    // 0, 'L', 'l', 'R', 'Z' or 'z'
    uint8_t float_kind = 0; // 0, 'F' or 'E'
    uint8_t base = 0;       // 0 or 10 decimal, else 2 to 64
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
};

constexpr int kSlots = 10;
constexpr int kTrap_Slots = 67; // 0 EXIT, 1..64 signals, 65 ERR, 66 DEBUG
constexpr int kTrap_Exit = 0;
constexpr int kTrap_Err = 65;
constexpr int kTrap_Debug = 66;

// Pending control flow (`Shell::ctl`).
enum : uint8_t {
    Ctl_None = 0,
    Ctl_Break = 1,
    Ctl_Continue = 2,
    Ctl_Return = 3,
    Ctl_Exit = 4,
    Ctl_Abandon = 5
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
};

// The whole state of one running shell. Touched only by the thread that owns it; copies for
// task threads are made by shell_clone. Values are shared strings, so a copy costs little.
struct Shell {
    Var_Table vars;
    std::vector<Var_Table> scopes; // saved outer variables, one map per function call
    Name_Map<Func_Def> functions;
    std::vector<Str> params;
    Str dollar0;
    int64_t status = 0;
    int64_t pid = 0;
    int64_t last_bg_pid = 0;
    int64_t lineno = 0;
    Str err_name = Str("sh");
    bool opt_e = false; // errexit
    bool opt_u = false; // nounset
    bool opt_x = false; // xtrace
    bool opt_f = false; // noglob
    bool opt_n = false; // noexec
    bool opt_v = false; // verbose
    bool opt_C = false; // noclobber
    bool opt_a = false; // allexport
    bool opt_m = false; // monitor
    bool opt_b = false; // notify
    bool opt_H = false; // histexpand
    bool opt_pipefail = false;
    bool opt_vi = false;
    bool interactive = false;
    bool is_clone = false;
    bool in_task = false;
    bool background = false;
    Pgroup* pgroup = nullptr; // not owned
    int64_t coproc_read_slot = -1;
    int64_t coproc_write_slot = -1;
    bool disc_defined = false;
    bool in_discipline = false;
    bool uses_sh_match = false;
    int64_t clone_depth = 0;
    bool ksh_mode = false;
    bool bash_mode = false;
    uint16_t shopt = 0;
    bool login_shell = false; // shopt login_shell, reported by `shopt`
    std::vector<int64_t> pipestatus;
    std::vector<Str> func_names;
    int64_t seconds_base = 0;
    int64_t seconds_offset = 0;
    uint64_t random_state = 0;
    const bool* builtin_arg_flags = nullptr; // valid only while a built-in runs
    size_t builtin_arg_count = 0;
    int64_t run_depth = 0;
    uint8_t ctl = Ctl_None;
    int64_t ctl_count = 0;
    int64_t loop_depth = 0;
    int64_t func_depth = 0;
    int64_t cond_depth = 0;
    bool expand_error = false;
    bool is_copy = false;
    bool sigpipe = false;
    Str traps[kTrap_Slots];
    bool in_trap = false;
    bool trap_set[kTrap_Slots] = {};
    bool utf8_locale = false;
    Name_Map<Str> aliases;
    Name_Map<bool> autoload;
    std::vector<Shell_Job> jobs;
    Str pwd;
    Folder_Handle cwd;
    int64_t source_depth = 0;
    int64_t subst_count = 0;
    int64_t getopts_pos = 0;
    int64_t getopts_optind = 0;
    Name_Map<Str> cmd_hash;
    int slots[kSlots] = {1, 2, 3}; // descriptor + 1; 0 = closed
    bool slot_owned[kSlots] = {};
    // The parsed text being run: a function defined while running keeps it alive through
    // its Func_Def (set by the text runner and by function calls).
    Tree_Ref running_tree;
    Shell_Services services;
};

inline bool shopt_on(const Shell& sh, Shopt o) { return sh.shopt & (1u << unsigned(o)); }
inline void shopt_set(Shell& sh, Shopt o, bool on) {
    if (on) sh.shopt |= uint16_t(1u << unsigned(o));
    else sh.shopt &= uint16_t(~(1u << unsigned(o)));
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
inline Syntax_Mode syntax_mode(const Shell& sh) { return Syntax_Mode{sh.bash_mode, sh.ksh_mode}; }

// ---- variables ----

// Assignment with every side effect (disciplines, attributes, locale, PWD); false when refused.
bool var_set(Shell& sh, std::string_view name, std::string_view value, bool export_it);
// Stores a record under name; an existing entry keeps its key.
void var_put(Var_Table& table, std::string_view name, Var v);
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

// One error line "<name>: <line>: <message>" ("line <n>" in bash mode) on slot 2.
void shell_error(Shell& sh, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
// Writes every byte to the slot's descriptor; a broken pipe ends a non-interactive shell or a
// copy with status 141. False on failure.
bool fd_write(Shell& sh, int slot, std::string_view bytes);

// Largest script file the shell reads into memory (scripts and `.`); a bigger one is refused
// like an unreadable one.
inline constexpr size_t Max_Script_Bytes = size_t(1) << 30;
// Reads a whole script file (a pipe such as /dev/fd/N too, never a folder); false when it
// cannot be read.
bool script_file_read(const std::string& path, std::string* out);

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
void bash_mode_on(Shell& sh);
void ksh_mode_on(Shell& sh);

} // namespace kivosh
