// Simple commands: expanding the words and the prefix assignments, deciding what the first word
// names (special built-in, function, built-in, tool command, program) and running it with its
// redirections and assignments. One runner serves every rule set; what POSIX and bash rules do
// differently is gathered in `Simple_Rules`.
// Entry point: exec_simple. Covered by tools/sh/test/exec_test.cpp and the differential table.
#include <cstring>

#include "tools/sh/exec.h"
#include "tools/sh/expand.h"
#include "tools/sh/parse.h"

namespace kivosh {

namespace {

// Where the POSIX and bash rules part ways in a simple command.
struct Simple_Rules {
    int64_t fail_status;       // failed redirections and assignments: 2 in POSIX rules, 1 in bash
    bool failed_special_exits; // a special built-in's failure ends a script (POSIX)
    bool function_before_special; // a function hides a special built-in of its name (bash)
    bool trace_each_assignment;   // set -x: one line per assignment of an assignment-only command
};

Simple_Rules rules_of(const Shell& sh) {
    if (bash_rules(sh)) return Simple_Rules{1, false, true, true};
    return Simple_Rules{2, true, false, false};
}

void stop_script(Shell& sh) {
    if (!sh.interactive) sh.flow.ctl = Ctl_Exit;
}

// Declaration utilities: their NAME=value arguments are assignments, expanded as one string with
// tildes after `=` and `:`, never split or globbed.
bool is_declaration(const Shell& sh, std::string_view w) {
    if (w == "export" || w == "readonly" || w == "local" || w == "declare" || w == "typeset")
        return true;
    if (!bash_rules(sh)) return false;
    return ksh_rules(sh) && (w == "float" || w == "integer" || w == "nameref" || w == "compound");
}

bool is_list_value(std::string_view v) {
    return v.size() >= 2 && v.front() == '(' && v.back() == ')';
}

// The expanded command words; for a declaration command `literal` marks the list assignments
// kept raw for the built-in (NAME=(...)), and stays empty otherwise.
struct Command_Words {
    std::vector<std::string> args;
    std::vector<uint8_t> literal;
    int64_t last_subst = -1; // status of the last command substitution met, -1 for none
};

bool expand_words(Shell& sh, const Syntax_Node* n, Command_Words& w) {
    bool decl = !n->words.empty() && is_declaration(sh, n->words[0]);
    w.args.reserve(n->words.size());
    for (size_t i = 0; i < n->words.size(); ++i) {
        std::string_view word = n->words[i];
        int64_t before = sh.dyn.subst_count;
        if (decl && i > 0 &&
            (bash_rules(sh) ? is_assignment(word, ksh_rules(sh))
                            : is_posix_assignment(word, false))) {
            Assign_Parts parts = assign_split(word);
            w.literal.resize(w.args.size(), 0);
            if (bash_rules(sh) && is_list_value(parts.value)) {
                w.args.emplace_back(word);
                w.literal.push_back(1);
                continue;
            }
            std::string value;
            if (!expand_single(sh, parts.value, true, &value) || sh.flow.expand_error) return false;
            size_t eq = word.find('=');
            w.args.push_back(std::string(word.substr(0, eq + 1)) + value);
        } else {
            if (!brace_expand(sh, word, w.args) || sh.flow.expand_error) return false;
        }
        if (sh.dyn.subst_count != before) w.last_subst = sh.status;
    }
    return true;
}

// A command without a command word: the redirections for their side effects, then each
// assignment, permanently and in turn.
int64_t assignments_only(Shell& sh, const Syntax_Node* n, const Simple_Rules& rules,
                         int64_t last_subst) {
    Save_List saved;
    bool ok = redirs_apply(sh, n->redirs, true, &saved);
    redirs_restore(sh, saved);
    if (!ok) return rules.fail_status;
    std::vector<std::string> traced;
    std::string prefix = sh.opt.xtrace ? xtrace_prefix(sh) : std::string();
    for (std::string_view a : n->assignments) {
        int64_t before = sh.dyn.subst_count;
        std::string trace;
        if (!assign_bash(sh, a, sh.opt.xtrace ? &trace : nullptr)) {
            if (sh.flow.expand_error) return sh.status;
            stop_script(sh);
            return rules.fail_status;
        }
        if (sh.dyn.subst_count != before) last_subst = sh.status;
        if (!sh.opt.xtrace) continue;
        if (rules.trace_each_assignment) xtrace_with(sh, prefix, {&trace, 1}, {});
        else traced.push_back(std::move(trace));
    }
    if (!traced.empty()) xtrace_with(sh, prefix, traced, {});
    return last_subst > 0 ? last_subst : 0;
}

// Prefix assignments of a command, expanded left to right: each value is made visible
// (temporarily, or for good before a special built-in) before the next is expanded, so
// `x=1 y=$x cmd` gives y the new x. Subscripted and list assignments are not passed on.
struct Prefix {
    std::vector<std::string> list; // NAME=value, values expanded
    std::vector<Saved_Var> held;   // what the temporary visibility replaced
};

void release(Shell& sh, Prefix& p) {
    if (!p.held.empty()) vars_restore(sh, p.held);
}

// False when a value failed to expand (reported) or a permanent assignment was refused
// (`*refused` set).
bool prefix_assign(Shell& sh, const Syntax_Node* n, bool permanent, bool export_them, Prefix& pre,
                   bool* refused) {
    for (std::string_view a : n->assignments) {
        Assign_Parts parts = assign_split(a);
        if (parts.has_subscript || (!parts.value.empty() && parts.value.front() == '(')) continue;
        std::string value;
        if (!expand_single(sh, parts.value, true, &value) || sh.flow.expand_error) return false;
        if (parts.append) {
            std::string cur;
            var_lookup(sh, parts.name, &cur);
            value = cur + value;
        }
        std::string entry = std::string(parts.name) + "=" + value;
        if (permanent) {
            if (!var_set(sh, parts.name, value, export_them)) {
                *refused = true;
                return false;
            }
        } else {
            for (Saved_Var& s : temp_assign(sh, {&entry, 1})) pre.held.push_back(std::move(s));
        }
        pre.list.push_back(std::move(entry));
    }
    return true;
}

// "NAME: write error: TEXT" for a built-in whose output was lost; `command` and `builtin` name
// the built-in they ran.
[[gnu::cold]] void write_error_report(Shell& sh, const std::vector<std::string>& args, int err) {
    std::string_view name = args[0];
    if ((name == "command" || name == "builtin") && args.size() > 1)
        for (size_t i = 1; i < args.size(); ++i)
            if (args[i].empty() || args[i][0] != '-') {
                name = args[i];
                break;
            }
    const char* text = strerrordesc_np(err);
    shell_error(sh, "%.*s: write error: %s", int(name.size()), name.data(), text ? text : "failed");
}

// Runs a built-in handler with the command's redirections saved around it and the literal-list
// flags of its arguments visible; false when the redirections failed (the slots are put back in
// either case).
bool run_builtin(Shell& sh, Builtin handler, Command_Words& w, Seq<Redir> redirs, int64_t* status) {
    Save_List saved;
    if (!redirs_apply(sh, redirs, true, &saved)) {
        redirs_restore(sh, saved);
        return false;
    }
    w.literal.resize(w.literal.empty() ? 0 : w.args.size(), 0);
    sh.builtin.raw_flags = reinterpret_cast<const bool*>(w.literal.data());
    sh.builtin.raw_count = w.literal.size();
    int outer_error = sh.slots.write_error;
    sh.slots.write_error = 0;
    *status = handler(sh, w.args);
    sh.builtin.raw_flags = nullptr;
    sh.builtin.raw_count = 0;
    if (sh.slots.write_error != 0) {
        // Output that was lost fails the command, and says so (before the slots go back,
        // so the message goes where the command's errors went).
        write_error_report(sh, w.args, sh.slots.write_error);
        if (*status == 0) *status = 1;
    }
    sh.slots.write_error = outer_error;
    redirs_restore(sh, saved);
    return true;
}

} // namespace

int64_t exec_simple(Shell& sh, const Syntax_Node* n) {
    sh.lineno = n->line;
    sh.flow.expand_error = false;
    const Simple_Rules rules = rules_of(sh);

    Command_Words w;
    if (!expand_words(sh, n, w)) return sh.flow.expand_error ? sh.status : 1;
    if (w.args.empty()) return assignments_only(sh, n, rules, w.last_subst);

    // The arguments stay put until the command runs.
    std::string_view first = w.args[0];
    Builtin_Found found = builtin_find(sh, first);
    const Func_Def* fn = sh.functions.find(first);
    // ksh: a name marked by autoload is loaded from FPATH when first run.
    if (!fn && ksh_rules(sh) && sh.ksh.autoload.find(first) && ksh_autoload(sh, first))
        fn = sh.functions.find(first);
    bool special = found.handler && found.special && !(rules.function_before_special && fn);
    // `NAME=value exec program` hands the assignment to the program's environment too.
    bool exec_program = special && first == "exec" && w.args.size() > 1;

    Prefix pre;
    bool refused = false;
    if (!prefix_assign(sh, n, special, exec_program, pre, &refused)) {
        release(sh, pre);
        if (!refused) return sh.status;
        if (rules.failed_special_exits) stop_script(sh);
        return rules.fail_status;
    }
    if (sh.opt.xtrace) xtrace(sh, pre.list, w.args);

    if (special && w.args.size() == 1 && first == "exec") {
        Save_List saved;
        if (!redirs_apply(sh, n->redirs, false, &saved)) {
            stop_script(sh);
            return rules.fail_status;
        }
        return 0;
    }
    if (special) {
        Builtin h = bash_rules(sh) ? bash_builtin_find(sh, first) : nullptr;
        int64_t st = 0;
        if (!run_builtin(sh, h ? h : found.handler, w, n->redirs, &st)) {
            if (rules.failed_special_exits) stop_script(sh);
            return rules.fail_status;
        }
        return st;
    }
    if (fn) {
        Func_Def def = *fn;
        // call_function makes the assignments itself.
        release(sh, pre);
        return call_function(sh, def, w.args, pre.list, n->redirs);
    }
    // The extended table is consulted in every mode (`declare` works in POSIX rules too);
    // there the common table's own POSIX forms of read, printf, export and the rest come first.
    Builtin handler = bash_rules(sh) || !found.handler ? bash_builtin_find(sh, first) : nullptr;
    if (!handler) handler = found.handler;
    if (handler) {
        int64_t st = 0;
        if (!run_builtin(sh, handler, w, n->redirs, &st)) st = rules.fail_status;
        release(sh, pre);
        return st;
    }
    int64_t st;
    if (tool_command_lookup(sh, first)) {
        release(sh, pre);
        st = run_hosted_command(sh, w.args, pre.list, n->redirs);
    } else if (ksh_rules(sh) && first.find('/') == std::string_view::npos &&
               command_path(sh, first).empty() && ksh_autoload(sh, first)) {
        // ksh: a command that PATH does not find may be a function in FPATH's folders.
        Func_Def def = *sh.functions.find(first);
        release(sh, pre);
        st = call_function(sh, def, w.args, pre.list, n->redirs);
    } else {
        st = run_program(sh, w.args, pre.list, n->redirs);
        release(sh, pre);
    }
    return st;
}

} // namespace kivosh
