// Simple commands: expanding the words and the prefix assignments, deciding what the first word
// names (special built-in, function, built-in, tool command, program) in POSIX and bash rules,
// and running it with its redirections and assignments.
// Entry point: exec_simple. Covered by tools/sh/test/exec_test.cpp and the differential table.
#include "tools/sh/exec.h"
#include "tools/sh/expand.h"
#include "tools/sh/parse.h"

namespace kivosh {

namespace {

// Prefix assignments of a command, expanded left to right: each value is made visible
// (temporarily) before the next is expanded, so `x=1 y=$x cmd` gives y the new x.
struct Prefix {
    std::vector<std::string> list; // NAME=value, values expanded
    std::vector<Saved_Var> held;   // what the temporary visibility replaced
};

void release(Shell& sh, Prefix& p) {
    if (!p.held.empty()) vars_restore(sh, p.held);
}

// Runs a built-in handler with the command's redirections saved around it; false when the
// redirections failed (the slots are put back in either case).
bool run_builtin(Shell& sh, Builtin handler, std::vector<std::string>& args, Seq<Redir> redirs,
                 const std::vector<bool>* literal_flags, int64_t* status) {
    Save_List saved;
    if (!redirs_apply(sh, redirs, true, &saved)) {
        redirs_restore(sh, saved);
        return false;
    }
    std::vector<uint8_t> flags;
    if (literal_flags) {
        flags.assign(literal_flags->begin(), literal_flags->end());
        sh.builtin_arg_flags = reinterpret_cast<const bool*>(flags.data());
        sh.builtin_arg_count = flags.size();
    }
    *status = handler(sh, args);
    sh.builtin_arg_flags = nullptr;
    sh.builtin_arg_count = 0;
    redirs_restore(sh, saved);
    return true;
}

// Redirections of a command without a command word: applied for their side effects and put
// back at once.
bool redirs_only(Shell& sh, Seq<Redir> redirs) {
    Save_List saved;
    bool ok = redirs_apply(sh, redirs, true, &saved);
    redirs_restore(sh, saved);
    return ok;
}

int64_t exec_simple_posix(Shell& sh, const Syntax_Node* n) {
    std::vector<std::string> args;
    int64_t last_subst = -1;
    for (std::string_view w : n->words) {
        int64_t before = sh.subst_count;
        if (!brace_expand(sh, w, args) || sh.expand_error) return sh.expand_error ? sh.status : 1;
        if (sh.subst_count != before) last_subst = sh.status;
    }

    // No command word: each assignment is expanded and made in turn.
    if (args.empty()) {
        if (!redirs_only(sh, n->redirs)) return 2;
        std::vector<std::string> traced;
        std::string prefix = sh.opt_x ? xtrace_prefix(sh) : std::string();
        for (std::string_view a : n->assignments) {
            size_t eq = a.find('=');
            std::string value;
            int64_t before = sh.subst_count;
            if (!expand_single(sh, a.substr(eq + 1), true, &value) || sh.expand_error)
                return sh.status;
            if (sh.subst_count != before) last_subst = sh.status;
            if (sh.opt_x) traced.push_back(std::string(a.substr(0, eq + 1)) + value);
            if (!var_set(sh, a.substr(0, eq), value, false)) {
                if (!sh.interactive) sh.ctl = Ctl_Exit;
                return 2;
            }
        }
        if (sh.opt_x && !traced.empty()) xtrace_with(sh, prefix, traced, {});
        return last_subst > 0 ? last_subst : 0;
    }

    std::string_view first = args[0];
    Builtin_Found found = builtin_find(first);
    bool special = found.handler && found.special;
    // `NAME=value exec program` hands the assignment to the program's environment too.
    bool exec_program = special && first == "exec" && args.size() > 1;

    // Prefix assignments: permanent for special built-ins, temporary otherwise.
    Prefix pre;
    for (std::string_view a : n->assignments) {
        size_t eq = a.find('=');
        std::string value;
        if (!expand_single(sh, a.substr(eq + 1), true, &value) || sh.expand_error) {
            release(sh, pre);
            return sh.status;
        }
        std::string entry = std::string(a.substr(0, eq + 1)) + value;
        if (special) {
            if (!var_set(sh, a.substr(0, eq), value, exec_program)) {
                if (!sh.interactive) sh.ctl = Ctl_Exit;
                return 2;
            }
        } else {
            std::vector<Saved_Var> one = temp_assign(sh, std::span<const std::string>(&entry, 1));
            for (Saved_Var& s : one) pre.held.push_back(std::move(s));
        }
        pre.list.push_back(std::move(entry));
    }
    if (sh.opt_x) xtrace(sh, pre.list, args);

    if (args.size() == 1 && args[0] == "exec" && special) {
        Save_List saved;
        if (!redirs_apply(sh, n->redirs, false, &saved)) {
            if (!sh.interactive) sh.ctl = Ctl_Exit;
            return 2;
        }
        return 0;
    }
    if (special) {
        Save_List saved;
        if (!redirs_apply(sh, n->redirs, true, &saved)) {
            redirs_restore(sh, saved);
            if (!sh.interactive) sh.ctl = Ctl_Exit;
            return 2;
        }
        int64_t st = found.handler(sh, args);
        redirs_restore(sh, saved);
        return st;
    }
    if (const Func_Def* fn = sh.functions.find(first)) {
        Func_Def def = *fn;
        // call_function makes the assignments itself.
        release(sh, pre);
        return call_function(sh, def, args, pre.list, n->redirs);
    }
    Builtin handler = found.handler ? found.handler : bash_builtin_find(sh, first);
    if (handler) {
        int64_t st = 2;
        run_builtin(sh, handler, args, n->redirs, nullptr, &st);
        release(sh, pre);
        return st;
    }
    int64_t st;
    if (tool_command_lookup(sh, first)) {
        release(sh, pre);
        st = run_hosted_command(sh, args, pre.list, n->redirs);
    } else {
        st = run_program(sh, args, pre.list, n->redirs);
        release(sh, pre);
    }
    return st;
}

bool is_declaration(const Shell& sh, std::string_view w) {
    if (w == "local" || w == "export" || w == "declare" || w == "typeset" || w == "readonly")
        return true;
    return sh.ksh_mode && (w == "float" || w == "integer" || w == "nameref" || w == "compound");
}

int64_t exec_simple_bash(Shell& sh, const Syntax_Node* n) {
    std::vector<std::string> args;
    std::vector<bool> literal;
    int64_t last_subst = -1;
    bool decl = !n->words.empty() && is_declaration(sh, n->words[0]);
    for (size_t i = 0; i < n->words.size(); ++i) {
        std::string_view w = n->words[i];
        int64_t before = sh.subst_count;
        if (decl && i > 0 &&
            (is_posix_assignment(w, sh.ksh_mode) || is_assignment(w, sh.ksh_mode))) {
            Assign_Parts parts = assign_split(w);
            std::string_view v = parts.value;
            if (v.size() >= 2 && v.front() == '(' && v.back() == ')') {
                args.emplace_back(w);
                literal.push_back(true);
                continue;
            }
            std::string value;
            if (!expand_single(sh, v, true, &value)) return sh.expand_error ? sh.status : 1;
            size_t eq = w.find('=');
            args.push_back(std::string(w.substr(0, eq + 1)) + value);
            literal.push_back(false);
        } else {
            size_t had = args.size();
            if (!brace_expand(sh, w, args) || sh.expand_error)
                return sh.expand_error ? sh.status : 1;
            literal.resize(literal.size() + (args.size() - had), false);
        }
        if (sh.subst_count != before) last_subst = sh.status;
    }

    if (args.empty()) {
        Save_List saved;
        bool ok = redirs_apply(sh, n->redirs, true, &saved);
        redirs_restore(sh, saved);
        if (!ok) return 1;
        for (std::string_view a : n->assignments) {
            Assign_Parts parts = assign_split(a);
            int64_t before = sh.subst_count;
            std::string value;
            bool done = false;
            if (parts.value.size() >= 2 && parts.value.front() == '(' &&
                parts.value.back() == ')' && !parts.has_subscript) {
                // List assignments are a bash array form that comes with the array words.
                shell_error(sh, "%.*s: array assignment is not available in this build",
                            int(parts.name.size()), parts.name.data());
                done = false;
            } else if (expand_single(sh, parts.value, true, &value) && !sh.expand_error) {
                if (sh.opt_x) {
                    std::string t = std::string(a.substr(0, a.find('=') + 1)) + value;
                    xtrace(sh, std::span<const std::string>(&t, 1), {});
                }
                if (parts.has_subscript) {
                    done = elem_assign(sh, parts.name, parts.subscript, parts.append, value);
                } else if (parts.append) {
                    const Var* v = sh.vars.find(parts.name);
                    if (v && v->integer) {
                        std::string cur;
                        var_lookup(sh, parts.name, &cur);
                        int64_t r = 0;
                        done = arith_eval(sh, (cur.empty() ? "0" : cur) + "+(" + value + ")", "",
                                          &r) &&
                               var_set(sh, parts.name, int_text(r), false);
                    } else if (v && v->arr) {
                        done = v->kind == Var_Kind::Assoc
                                   ? assoc_set(sh, parts.name, "0", value, true)
                                   : index_set(sh, parts.name, 0, value, true);
                    } else {
                        std::string cur;
                        var_lookup(sh, parts.name, &cur);
                        done = var_set(sh, parts.name, cur + value, false);
                    }
                } else {
                    done = var_set(sh, parts.name, value, false);
                }
            }
            if (!done) {
                if (sh.expand_error) return sh.status;
                if (!sh.interactive) sh.ctl = Ctl_Exit;
                return 1;
            }
            if (sh.subst_count != before) last_subst = sh.status;
        }
        return last_subst > 0 ? last_subst : 0;
    }

    std::string_view first = args[0];
    Builtin_Found found = builtin_find(first);
    const Func_Def* fn = sh.functions.find(first);
    bool special = found.handler && found.special && !fn;
    bool exec_program = special && first == "exec" && args.size() > 1;

    Prefix pre;
    for (std::string_view a : n->assignments) {
        Assign_Parts parts = assign_split(a);
        if (parts.has_subscript || (!parts.value.empty() && parts.value.front() == '(')) continue;
        std::string value;
        if (!expand_single(sh, parts.value, true, &value) || sh.expand_error) {
            release(sh, pre);
            return sh.status;
        }
        if (parts.append) {
            std::string cur;
            var_lookup(sh, parts.name, &cur);
            value = cur + value;
        }
        std::string entry = std::string(parts.name) + "=" + value;
        if (special) {
            if (!var_set(sh, parts.name, value, exec_program)) return 1;
        } else {
            std::vector<Saved_Var> one = temp_assign(sh, std::span<const std::string>(&entry, 1));
            for (Saved_Var& s : one) pre.held.push_back(std::move(s));
        }
        pre.list.push_back(std::move(entry));
    }
    if (sh.opt_x) xtrace(sh, pre.list, args);

    if (args.size() == 1 && args[0] == "exec" && special) {
        Save_List saved;
        if (!redirs_apply(sh, n->redirs, false, &saved)) {
            if (!sh.interactive) sh.ctl = Ctl_Exit;
            return 1;
        }
        return 0;
    }
    if (special) {
        Builtin h = bash_builtin_find(sh, first);
        if (!h) h = found.handler;
        int64_t st = 1;
        run_builtin(sh, h, args, n->redirs, &literal, &st);
        return st;
    }
    if (fn) {
        Func_Def def = *fn;
        release(sh, pre);
        return call_function(sh, def, args, pre.list, n->redirs);
    }
    Builtin handler = bash_builtin_find(sh, first);
    if (!handler) handler = found.handler;
    if (handler) {
        int64_t st = 1;
        run_builtin(sh, handler, args, n->redirs, &literal, &st);
        release(sh, pre);
        return st;
    }
    int64_t st;
    if (tool_command_lookup(sh, first)) {
        release(sh, pre);
        st = run_hosted_command(sh, args, pre.list, n->redirs);
    } else {
        st = run_program(sh, args, pre.list, n->redirs);
        release(sh, pre);
    }
    return st;
}

} // namespace

int64_t exec_simple(Shell& sh, const Syntax_Node* n) {
    sh.lineno = n->line;
    sh.expand_error = false;
    return sh.bash_mode ? exec_simple_bash(sh, n) : exec_simple_posix(sh, n);
}

} // namespace kivosh
