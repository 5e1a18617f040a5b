// Built-ins over variables and aliases: export, readonly, unset, local, alias and unalias, with
// the quoting every listing uses and the sorted variable names.
// Covered by tools/sh/test/builtins_test.cpp.
#include <algorithm>

#include "tools/sh/exec.h"
#include "tools/sh/parse.h"

namespace kivosh {

namespace {

// Asks a non-interactive shell to exit after a failed declaration; an interactive one carries on.
// The caller still has to return its own status.
void stop_script(Shell& sh) {
    if (!sh.interactive) sh.flow.ctl = Ctl_Exit;
}

} // namespace

// Single quotes protect every byte but the quote itself, so each one closes the string, adds an
// escaped quote and reopens it: it's becomes 'it'\''s'. An empty value gives ''.
std::string shell_quote(std::string_view value) {
    std::string out = "'";
    for (char c : value) {
        if (c == '\'') out += "'\\''";
        else out += c;
    }
    out += '\'';
    return out;
}

// Returns copies in byte order, which callers use to look each variable up again.
std::vector<std::string> sorted_names(const Shell& sh) {
    std::vector<std::string> names;
    names.reserve(sh.vars.size());
    for (const auto& e : sh.vars) names.emplace_back(e.key.view());
    std::sort(names.begin(), names.end());
    return names;
}

// Serves both export and readonly; args[0] chooses the flag to set, the filter for the listing and
// the word that starts each line.
int64_t bi_export(Shell& sh, std::vector<std::string>& args) {
    bool readonly = args[0] == "readonly";
    const std::string& mode = args[0];
    size_t i = 1;
    // Skips one such word at most. With names after it, export -p x marks x just as export x does.
    if (i < args.size() && (args[i] == "-p" || args[i] == "--")) ++i;
    if (i >= args.size()) {
        std::string out;
        for (const std::string& name : sorted_names(sh)) {
            const Var* v = sh.vars.find(name);
            if (!v || !(readonly ? v->readonly : v->exported)) continue;
            // A variable without a value, or one that is not a scalar, is listed by name alone.
            if (v->set && v->kind == Var_Kind::Scalar)
                out += mode + " " + name + "=" + shell_quote(v->value.view()) + "\n";
            else out += mode + " " + name + "\n";
        }
        fd_write(sh, 1, out);
        return 0;
    }
    for (; i < args.size(); ++i) {
        const std::string& a = args[i];
        size_t eq = a.find('=');
        std::string name = a.substr(0, eq);
        if (!is_name(name, ksh_rules(sh))) {
            shell_error(sh, "%s: %s: bad variable name", mode.c_str(), name.c_str());
            stop_script(sh);
            return 2;
        }
        // The value is stored before the flag is set, so readonly x=1 assigns first and locks
        // afterwards.
        if (eq != std::string::npos &&
            !var_set(sh, name, std::string_view(a).substr(eq + 1), false)) {
            stop_script(sh);
            return 2;
        }
        // The lookup yields a const entry, so a copy is changed and put back. An unknown name
        // starts from a default Var and is thus marked without having been assigned.
        Var v;
        if (const Var* cur = sh.vars.find(name)) v = *cur;
        if (readonly) v.readonly = true;
        else v.exported = true;
        var_put(sh.vars, name, std::move(v));
    }
    return 0;
}

int64_t bi_unset(Shell& sh, std::vector<std::string>& args) {
    bool functions = false;
    size_t i = 1;
    for (; i < args.size(); ++i) {
        const std::string& a = args[i];
        // The last of -f and -v wins, and each must be a word of its own: -fv is refused.
        if (a == "-f") functions = true;
        else if (a == "-v") functions = false;
        else if (a == "--") {
            ++i;
            break;
        } else if (a.size() >= 2 && a[0] == '-') {
            shell_error(sh, "unset: Illegal option %s", a.c_str());
            return 2;
        } else {
            break;
        }
    }
    int64_t status = 0;
    for (; i < args.size(); ++i) {
        // The result of erase is ignored, so removing an unknown function is no error.
        if (functions) {
            sh.functions.erase(args[i]);
            continue;
        }
        // A script stops at the first variable that can't be unset, leaving later names untouched.
        // An interactive shell goes on and returns 1 at the end.
        if (!var_unset(sh, args[i])) {
            if (!sh.interactive) {
                sh.flow.ctl = Ctl_Exit;
                return 2;
            }
            status = 1;
        }
    }
    return status;
}

// The variable stays in sh.vars; the innermost scope keeps a copy of what it was before. Without
// an assignment, local x therefore leaves the present value visible.
int64_t bi_local(Shell& sh, std::vector<std::string>& args) {
    if (sh.scopes.empty()) {
        shell_error(sh, "local: not in a function");
        return 2;
    }
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        size_t eq = a.find('=');
        std::string name = a.substr(0, eq);
        if (!is_name(name, ksh_rules(sh))) {
            shell_error(sh, "local: %s: bad variable name", name.c_str());
            stop_script(sh);
            return 2;
        }
        Var_Table& scope = sh.scopes.back();
        // Saves once per scope. A second local x in the same function must not replace the saved
        // outer value with the local one. A name that did not exist is saved as a default Var.
        if (!scope.find(name)) {
            Var saved;
            if (const Var* cur = sh.vars.find(name)) saved = *cur;
            scope.put(name, std::move(saved));
        }
        if (eq != std::string::npos) {
            if (!var_set(sh, name, std::string_view(a).substr(eq + 1), false)) return 1;
        }
    }
    return 0;
}

// With no operands it lists all aliases, sorted and quoted. Otherwise each operand with '='
// defines one, split at the first '=', so a=b=c gives a the text b=c, and each operand without it
// prints that alias. A miss sets the status to 1 and the loop goes on.
int64_t bi_alias(Shell& sh, std::vector<std::string>& args) {
    if (args.size() == 1) {
        std::vector<std::string> names;
        for (const auto& e : sh.aliases) names.emplace_back(e.key.view());
        std::sort(names.begin(), names.end());
        std::string out;
        for (const std::string& n : names)
            out += n + "=" + shell_quote(sh.aliases.find(n)->view()) + "\n";
        fd_write(sh, 1, out);
        return 0;
    }
    int64_t status = 0;
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        size_t eq = a.find('=');
        if (eq != std::string::npos) {
            sh.aliases.put(a.substr(0, eq), Str(std::string_view(a).substr(eq + 1)));
            continue;
        }
        if (const Str* v = sh.aliases.find(a)) {
            fd_write(sh, 1, a + "=" + shell_quote(v->view()) + "\n");
        } else {
            shell_error(sh, "alias: %s not found", a.c_str());
            status = 1;
        }
    }
    return status;
}

int64_t bi_unalias(Shell& sh, std::vector<std::string>& args) {
    // -a is recognised as the first operand, and any words after it are ignored.
    if (args.size() > 1 && args[1] == "-a") {
        sh.aliases.clear();
        return 0;
    }
    int64_t status = 0;
    for (size_t i = 1; i < args.size(); ++i) {
        // erase returns false for a name that is not there, which is reported without stopping the
        // loop.
        if (!sh.aliases.erase(args[i])) {
            shell_error(sh, "unalias: %s not found", args[i].c_str());
            status = 1;
        }
    }
    return status;
}

} // namespace kivosh
