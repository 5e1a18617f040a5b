// The built-ins ksh mode adds or reshapes: print (with -f through printf -v), and read, set,
// alias, type and builtin, which turn ksh options into the words of the shell's own built-ins
// (read -A, read 'name?prompt', set -A/+A/-s, type as whence -v).
// Entry points: bi_print, bi_read_ksh, bi_set_ksh, bi_alias_ksh, bi_type_ksh, bi_builtin.
// Covered by tools/sh/test/ksh_test.cpp.
#include <algorithm>

#include "base/text_rows.h"
#include "tools/sh/exec.h"
#include "tools/sh/expand.h"

namespace kivosh {

namespace {

// The names `builtin` lists.
constexpr std::string_view kListed_source[] = {
    ":",        ".",      "alias",   "bg",    "break",  "builtin", "cd",     "command", "continue",
    "echo",     "eval",   "exec",    "exit",  "export", "false",   "fc",     "fg",      "getopts",
    "hash",     "hist",   "jobs",    "kill",  "let",    "print",   "printf", "pwd",     "read",
    "readonly", "return", "set",     "shift", "test",   "times",   "trap",   "true",    "typeset",
    "ulimit",   "umask",  "unalias", "unset", "wait",   "whence"};
// bi_builtin prints these names in table order when it gets no operands. Names given as operands
// are not checked against this table but looked up through the three finders, so adding a row here
// changes the listing and nothing else.
constexpr auto kListed = base::text_rows<kListed_source, base::whole_row>();

// With `to_history` the text goes to the history list (its final newlines dropped) and
// nothing is written.
bool print_emit(Shell& sh, int64_t unit, std::string_view text, bool to_history) {
    // History wins over the unit: with -s the unit is never checked, so print -s -u7 succeeds even
    // when slot 7 is closed. When no history_add hook is set the text is dropped and the result is
    // still true.
    if (to_history) {
        while (!text.empty() && text.back() == '\n') text.remove_suffix(1);
        if (sh.services.history_add) sh.services.history_add(sh, text);
        return true;
    }
    // The range test must come before the index into sh.slots.fd. A slot holding 0 counts as not
    // open. Unit 1 skips the test and goes straight to fd_write.
    if (unit != 1 && (unit < 0 || unit >= kSlot_Table || sh.slots.fd[unit] == 0)) {
        shell_error(sh, "print: %lld: bad file unit number", (long long)unit);
        return false;
    }
    return fd_write(sh, int(unit), text);
}

// An option word of read, alias and builtin: at least two bytes and a leading "-".
bool option_word(std::string_view w) { return w.size() >= 2 && w[0] == '-'; }

} // namespace

// Works in two phases: the option words set the flags, the unit and the format, then the operands
// from index i become one text that print_emit delivers in a single call. Returns 2 for a bad
// option or missing argument, and 1 for a bad unit, a missing coprocess or a failed write.
int64_t bi_print(Shell& sh, std::vector<std::string>& args) {
    bool raw = false, newline = true, has_format = false, to_history = false;
    int64_t unit = 1;
    std::string format;
    size_t i = 1;
    for (; i < args.size(); ++i) {
        const std::string& w = args[i];
        // Both words end the options and are dropped, so print - -n writes "-n" as text.
        if (w == "--" || w == "-") {
            ++i;
            break;
        }
        if (!option_word(w)) break;
        bool stop = false, next_word = false;
        for (size_t k = 1; k < w.size() && !stop && !next_word; ++k) {
            char c = w[k];
            switch (c) {
            // C and v are accepted and have no effect.
            case 'C':
            case 'v': break;
            // e and r set the same flag, so the later one wins: -re expands escapes, -er does not.
            case 'e': raw = false; break;
            case 'r': raw = true; break;
            // R ends option parsing for good. Just the "-n" words directly after it are still
            // taken, so print -R -n -e x writes "-e x" with no newline.
            case 'R':
                raw = true;
                stop = true;
                if (i + 1 < args.size() && args[i + 1] == "-n") {
                    newline = false;
                    while (i + 1 < args.size() && args[i + 1] == "-n") ++i;
                }
                break;
            case 'n': newline = false; break;
            case 's': to_history = true; break;
            case 'f':
            case 'u': {
                std::string value;
                // The argument is the rest of the word if there is any, otherwise the next word:
                // -nu2 and -nu 2 both give "2". Taking the next word advances i, so the outer loop
                // does not read it again as an option.
                if (k + 1 < w.size()) value = w.substr(k + 1);
                else if (i + 1 < args.size()) value = args[++i];
                else {
                    shell_error(sh, "print: -%c: argument expected", c);
                    return 2;
                }
                // Ends the scan of this word, whose remaining letters were the argument and not
                // more options.
                next_word = true;
                if (c == 'f') {
                    format = value;
                    has_format = true;
                    break;
                }
                // One decimal digit is required, so units 0 to 9 can be named here and -u10 is
                // refused. Whether the slot is open is left to print_emit.
                if (value.size() != 1 || value[0] < '0' || value[0] > '9') {
                    shell_error(sh, "print: %s: bad file unit number", value.c_str());
                    return 1;
                }
                unit = value[0] - '0';
                break;
            }
            case 'p':
                if (sh.ksh.coproc_write_slot < 0) {
                    shell_error(sh, "print: no query process");
                    return 1;
                }
                // A slot number like the one -u gives, and both write to unit, so the last of -p
                // and -u decides.
                unit = sh.ksh.coproc_write_slot;
                break;
            default:
                shell_error(sh, "print: -%c: unknown option", c);
                fd_write(sh, 2, "Usage: print [-enprsvC] [-f format] [-u fd] [string ...]\n");
                return 2;
            }
        }
        if (stop) {
            ++i;
            break;
        }
    }
    // printf formats into a scratch variable instead of writing, which lets the result go to any
    // unit or to the history. The variable is unset before the text is emitted. The newline and
    // raw flags play no part here: the format alone decides the newline and the escapes.
    if (has_format) {
        std::vector<std::string> words = {"printf", "-v", "__ksh_print", format};
        words.insert(words.end(), args.begin() + std::ptrdiff_t(i), args.end());
        int64_t status = bi_printf_bash(sh, words);
        std::string text;
        if (const Var* v = sh.vars.find("__ksh_print")) text.assign(v->value.view());
        var_unset(sh, "__ksh_print");
        // A printf failure still emits what was formatted and passes on its status; a failed write
        // turns the result into 1.
        return print_emit(sh, unit, text, to_history) ? status : 1;
    }
    std::string text;
    bool go_on = true;
    for (size_t k = i; k < args.size() && go_on; ++k) {
        if (k > i) text += ' ';
        // When escapes returns false the output ends at that point: the remaining operands and the
        // final newline are both left out.
        if (raw) text += args[k];
        else go_on = escapes(text, args[k], true);
    }
    if (go_on && newline) text += '\n';
    return print_emit(sh, unit, text, to_history) ? 0 : 1;
}

// Rebuilds the command line in the form bi_read_bash takes. For example, read -rA list becomes
// read -ra list --, and read 'name?Who: ' becomes read -p 'Who: ' -- name.
int64_t bi_read_ksh(Shell& sh, std::vector<std::string>& args) {
    std::vector<std::string> words = {args[0]};
    size_t i = 1;
    for (; i < args.size(); ++i) {
        const std::string& w = args[i];
        if (w == "--") {
            ++i;
            break;
        }
        if (!option_word(w)) break;
        // Collects the flag letters of one word that need no argument. They are pushed when a
        // letter with an argument closes the group, or at the end of the word.
        std::string built = "-";
        bool rest_used = false;
        for (size_t k = 1; k < w.size() && !rest_used; ++k) {
            char c = w[k];
            if (c == 'C' || c == 's' || c == 'v') continue;
            // The coprocess slot goes out as its own pair of words and leaves built alone, so -rp
            // with slot 5 gives -u 5 -r.
            if (c == 'p') {
                if (sh.ksh.coproc_read_slot < 0) {
                    shell_error(sh, "read: no query process");
                    return 1;
                }
                words.push_back("-u");
                words.push_back(int_text(sh.ksh.coproc_read_slot));
                continue;
            }
            // These letters take an argument, which ends the word. It is pushed as a separate
            // word, so -u3 becomes -u 3, and A is renamed to a on the way.
            if (std::string_view("ANadntu").find(c) != std::string_view::npos) {
                built += c == 'A' ? 'a' : c;
                words.push_back(built);
                built = "-";
                if (k + 1 < w.size()) words.push_back(w.substr(k + 1));
                else if (i + 1 < args.size()) words.push_back(args[++i]);
                else {
                    shell_error(sh, "read: -%c: argument expected", c);
                    return 2;
                }
                rest_used = true;
                continue;
            }
            built += c;
        }
        // A lone "-" means no letters are pending, as after -p by itself, and must not be passed
        // on as a word.
        if (built.size() > 1) words.push_back(built);
    }
    std::vector<std::string> operands(args.begin() + std::ptrdiff_t(i), args.end());
    if (!operands.empty()) {
        // Just the first operand can carry a prompt, split at its first '?', so a later '?' stays
        // in the prompt text.
        size_t q = operands[0].find('?');
        if (q != std::string::npos) {
            words.push_back("-p");
            words.push_back(operands[0].substr(q + 1));
            operands[0].resize(q);
        }
    }
    // Keeps bi_read_bash from reading an operand that starts with '-' as an option.
    words.push_back("--");
    words.insert(words.end(), operands.begin(), operands.end());
    return bi_read_bash(sh, words);
}

// Handles a leading -s and the array forms -A and +A itself; everything else goes to bi_set. The
// letters must be separate words with -s first, since the tests compare whole words.
int64_t bi_set_ksh(Shell& sh, std::vector<std::string>& args) {
    if (args.size() < 2) return bi_set(sh, args);
    size_t i = 1;
    bool sort = false;
    while (i < args.size() && args[i] == "-s") {
        sort = true;
        ++i;
    }
    if (i < args.size() && (args[i] == "-A" || args[i] == "+A")) {
        bool keep = args[i] == "+A";
        ++i;
        if (i < args.size() && args[i] == "--") ++i;
        if (i >= args.size()) {
            shell_error(sh, "set: -A: argument expected");
            return 2;
        }
        const std::string& name = args[i++];
        if (!is_decl_name(name, true)) {
            shell_error(sh, "set: %s: invalid variable name", name.c_str());
            return 1;
        }
        std::vector<std::string> values(args.begin() + std::ptrdiff_t(i), args.end());
        if (sort) std::sort(values.begin(), values.end());
        // -A empties the array first, while +A keeps it and overwrites from index 0: with (a b c),
        // set +A arr x gives (x b c). Sorting covers the new values, not elements already there.
        if (!(keep ? arr_of(sh, name, Var_Kind::Indexed) : arr_clear(sh, name, Var_Kind::Indexed)))
            return 1;
        for (size_t k = 0; k < values.size(); ++k)
            if (!index_set(sh, name, int64_t(k), values[k], false)) return 1;
        return 0;
    }
    if (!sort) return bi_set(sh, args);
    int64_t status = 0;
    // A bare set -s skips bi_set and sorts the current parameters. With more words bi_set applies
    // them first, so set -s c a b ends with a b c.
    if (i < args.size()) {
        std::vector<std::string> words = {args[0]};
        words.insert(words.end(), args.begin() + std::ptrdiff_t(i), args.end());
        status = bi_set(sh, words);
    }
    std::vector<std::string> params;
    // Copies the parameters out so that they can be sorted by byte value before set_params
    // replaces them.
    for (const Str& p : sh.params) params.emplace_back(p.view());
    if (params.size() >= 2) {
        std::sort(params.begin(), params.end());
        set_params(sh, params);
    }
    return status;
}

int64_t bi_type_ksh(Shell& sh, std::vector<std::string>& args) {
    std::vector<std::string> words = {"whence", "-v"};
    words.insert(words.end(), args.begin() + 1, args.end());
    return bi_whence(sh, words);
}

// The letters p, t and x are checked and dropped, because bi_alias reads no options and would look
// them up as alias names. So alias -p arrives there with no operands and lists everything.
int64_t bi_alias_ksh(Shell& sh, std::vector<std::string>& args) {
    size_t i = 1;
    for (; i < args.size(); ++i) {
        const std::string& w = args[i];
        if (w == "--") {
            ++i;
            break;
        }
        if (!option_word(w)) break;
        for (size_t k = 1; k < w.size(); ++k)
            if (w[k] != 'p' && w[k] != 't' && w[k] != 'x') {
                shell_error(sh, "alias: -%c: unknown option", w[k]);
                return 2;
            }
    }
    std::vector<std::string> words = {args[0]};
    words.insert(words.end(), args.begin() + std::ptrdiff_t(i), args.end());
    return bi_alias(sh, words);
}

// Loads and changes nothing: it lists the names or tests whether each operand is a known built-in.
// The letter s is accepted without effect. An unknown name is reported and the rest are still
// tested, with 1 as the result.
int64_t bi_builtin(Shell& sh, std::vector<std::string>& args) {
    size_t i = 1;
    for (; i < args.size(); ++i) {
        const std::string& w = args[i];
        if (w == "--") {
            ++i;
            break;
        }
        if (!option_word(w)) break;
        for (size_t k = 1; k < w.size(); ++k)
            if (w[k] != 's') {
                shell_error(sh, "builtin: -%c: not supported", w[k]);
                return 2;
            }
    }
    if (i >= args.size()) {
        for (std::string_view n : kListed) fd_write(sh, 1, std::string(n) + "\n");
        return 0;
    }
    int64_t status = 0;
    for (; i < args.size(); ++i) {
        const std::string& n = args[i];
        if (ksh_builtin_find(n) || builtin_find(sh, n).handler || bash_builtin_find(sh, n))
            continue;
        shell_error(sh, "builtin: %s: not found", n.c_str());
        status = 1;
    }
    return status;
}

} // namespace kivosh
