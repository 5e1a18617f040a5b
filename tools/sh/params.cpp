// Parameters as word expansion sees them: special and positional parameters, "$@" and "$*",
// the `${...}` forms in POSIX rules, set -u checks, dynamic variables, the value lookup every
// reader uses, prefix and suffix removal, and the errors every expansion reports.
// Entry points: param_value, expand_brace_param, var_lookup, dynamic_var, remove_affix.
// Covered by tools/sh/test/expand_test.cpp.
#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <sys/random.h>
#include <unistd.h>

#include "base/clock.h"
#include "base/text.h"
#include "tools/sh/exec.h"
#include "tools/sh/expand.h"
#include "tools/sh/parse.h"

namespace kivosh {

namespace {

// Plain ASCII comparison: the locale has no say, and a byte with its high bit set is not a digit.
bool is_digit(char c) { return c >= '0' && c <= '9'; }
// The digits are absent here on purpose of order: `0` and the positional parameters take the
// numeric path in param_text and param_is_set.
bool is_special(char c) {
    return c == '!' || c == '#' || c == '$' || c == '*' || c == '-' || c == '?' || c == '@';
}
// `dots` also admits '.', even as the first character, which is what names such as `.sh.pid` need.
// posix_brace scans with it off.
bool is_ident_start(char c, bool dots) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || (dots && c == '.');
}
bool is_ident_char(char c, bool dots) { return is_ident_start(c, dots) || is_digit(c); }

// The scalar value of an array or a name reference.
bool nameref_resolve(Shell& sh, std::string_view name, const Var& v, std::string* out) {
    // Follows the reference. A target equal to the name itself means there is nothing further to
    // follow, so the text stored in the variable is the answer; going on would recurse on the same
    // variable for ever.
    if (v.nameref) {
        Nameref_Target t = nameref_target(sh.vars, name);
        std::string target(t.name);
        if (target == name) {
            if (!v.set) return false;
            out->assign(v.value.view());
            return true;
        }
        size_t open = target.find('[');
        // The target is an element, `a[3]` say: `open` is 1 and the size 4, so the name is `a` and
        // the subscript is the 4 - 1 - 2 = 1 byte after the bracket, `3`.
        if (open != std::string::npos && open > 0 && target.back() == ']')
            return elem_get(sh, target.substr(0, open),
                            std::string_view(target).substr(open + 1, target.size() - open - 2),
                            out);
        const Var* tv = sh.vars.find(target);
        if (!tv || !tv->set) return false;
        // A target that is an array goes round once more, so it too is read through its element 0
        // or its key "0".
        if (tv->arr || tv->kind != Var_Kind::Scalar) return nameref_resolve(sh, target, *tv, out);
        out->assign(tv->value.view());
        return true;
    }
    if (!v.arr) {
        if (!v.set) return false;
        out->assign(v.value.view());
        return true;
    }
    const Arr& a = *v.arr;
    if (v.kind == Var_Kind::Assoc) {
        // An associative array read without a subscript gives the element whose key is the text
        // "0". The index maps the key to a slot, and `present` tells whether that slot still holds
        // an element.
        const int64_t* slot = a.index.find("0");
        if (!slot || !a.present[size_t(*slot)]) return false;
        out->assign(a.values[size_t(*slot)].view());
        return true;
    }
    // An indexed array read without a subscript is its element 0. If that element is missing the
    // array reads as unset, even when later elements exist.
    if (a.present.empty() || !a.present[0]) return false;
    out->assign(a.values[0].view());
    return true;
}

} // namespace

// For errors that end a script. The message is formatted first and then passed on through "%s", so
// a percent sign from the user's text is not read as a format. An interactive shell keeps its flow
// but still has expand_error and the status set: 1 in bash rules, else 2.
void exit_error(Shell& sh, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::string msg = base::str_vprintf(fmt, ap);
    va_end(ap);
    shell_error(sh, "%s", msg.c_str());
    sh.flow.expand_error = true;
    sh.status = bash_rules(sh) ? 1 : 2;
    if (!sh.interactive) sh.flow.ctl = Ctl_Exit;
}

// The milder sibling of exit_error: in bash rules it abandons the current command, interactive or
// not, instead of leaving the shell. In the other rules the two have the same effect.
void command_error(Shell& sh, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::string msg = base::str_vprintf(fmt, ap);
    va_end(ap);
    shell_error(sh, "%s", msg.c_str());
    sh.flow.expand_error = true;
    if (bash_rules(sh)) {
        sh.status = 1;
        sh.flow.ctl = Ctl_Abandon;
    } else {
        sh.status = 2;
        if (!sh.interactive) sh.flow.ctl = Ctl_Exit;
    }
}

// The text is a view with no terminating null, so it is printed with an explicit length. The other
// rules word the message without it.
void bad_subst(Shell& sh, std::string_view text) {
    if (bash_rules(sh))
        command_error(sh, "${%.*s}: bad substitution", int(text.size()), text.data());
    else command_error(sh, "Bad substitution");
}

std::string int_text(int64_t v) { return std::to_string(v); }

// The top bit of each of eight bytes. A word that shares no bit with it holds eight ASCII
// characters.
constexpr uint64_t kHigh_Bits = 0x8080808080808080u;

// Counts characters, not bytes. A value of ten ASCII letters takes one step of eight, then two
// single steps, because fewer than eight bytes are left.
size_t char_count(std::string_view s) {
    size_t n = 0;
    for (size_t i = 0; i < s.size();) {
        // Runs of ASCII eight bytes at a time: `${#s}` of a long value in a loop.
        uint64_t word;
        // The size test comes first, so the copy stays inside the string. memcpy allows any
        // alignment, and byte order does not matter because all eight top bits are tested
        // together.
        if (i + 8 <= s.size() && (std::memcpy(&word, s.data() + i, 8), !(word & kHigh_Bits))) {
            n += 8;
            i += 8;
            continue;
        }
        // The loop ends only if char_len returns at least 1 for whatever byte stands at `i`,
        // malformed sequences included.
        i += char_len(s, i);
        ++n;
    }
    return n;
}

// The lookup that returns false for an unset variable and true for an empty one. The order
// matters: a ksh `get` discipline answers first, then compounds, then references and arrays, and
// last the plain value.
bool var_lookup(Shell& sh, std::string_view name, std::string* out) {
    // A ksh function called `name.get` computes the value. The in_discipline flag stops the lookup
    // just below, and the reads made inside the function, from calling disciplines again without
    // end.
    if (ksh_rules(sh) && sh.ksh.disc_defined && !sh.ksh.in_discipline) {
        std::string fname = std::string(name) + ".get";
        auto call = sh.services.call_function;
        if (call && sh.functions.find(fname)) {
            sh.ksh.in_discipline = true; // the current value is read without the discipline
            // `cur` stays empty when the variable is unset. The function is called all the same
            // and the lookup returns true, so a variable with a `get` discipline counts as set.
            std::string cur;
            var_lookup(sh, name, &cur);
            var_set(sh, ".sh.name", name, false);
            var_set(sh, ".sh.value", cur, false);
            call(sh, fname);
            // Looked up after the call, because the function may have assigned or unset
            // `.sh.value`; unset gives an empty result.
            const Var* v = sh.vars.find(".sh.value");
            if (v && v->set) out->assign(v->value.view());
            else out->clear();
            sh.ksh.in_discipline = false;
            return true;
        }
    }
    const Var* v = sh.vars.find(name);
    if (!v) return false;
    if (v->compound) {
        *out = ksh_compound_text(sh, name, 0);
        return true;
    }
    // `set` is not consulted before this: for a reference or an array it is the target or the
    // element that decides.
    if (v->nameref || v->arr) return nameref_resolve(sh, name, *v, out);
    if (!v->set) return false;
    out->assign(v->value.view());
    return true;
}

// Keeps unset and empty apart: an unset IFS gives the default space, tab and newline, while an
// empty one is returned empty, which in shell rules means no splitting at all.
std::string ifs_value(Shell& sh) {
    std::string v;
    if (!var_lookup(sh, "IFS", &v)) return " \t\n";
    return v;
}

// Values computed at the moment of reading. False means the name is not dynamic under the current
// rules and `out` is untouched, so the caller goes on to the variable table. Reading RANDOM moves
// the generator on, and param_is_set comes through here too, so a mere test of it draws a number.
bool dynamic_var(Shell& sh, std::string_view name, std::string* out) {
    if (name.empty()) return false;
    // An unlisted dotted name returns false, which leaves names such as `.sh.name` and `.sh.value`
    // to the table, where var_lookup stores them.
    if (name[0] == '.') {
        if (!ksh_rules(sh)) return false;
        if (name == ".sh.fun") {
            *out = sh.func_names.empty() ? std::string() : std::string(sh.func_names.back().view());
        } else if (name == ".sh.pid") {
            *out = int_text(sh.pid); // ksh93's subshells stay in its process too
        } else if (name == ".sh.file") {
            *out = std::string(sh.err_name.view());
        } else if (name == ".sh.level") {
            *out = int_text(sh.flow.func_depth);
        } else if (name == ".sh.lineno") {
            *out = int_text(sh.lineno);
        } else if (name == ".sh.version") {
            *out = kKsh_Version;
        } else if (name == ".sh.subshell") {
            *out = int_text(sh.copy.depth);
        } else {
            return false;
        }
        return true;
    }
    // bash's own (not ksh's) read their values from the running shell.
    const bool bash_own = bash_rules(sh) && !ksh_rules(sh);
    // Dispatching on the first letter lets an ordinary name drop out after a comparison or two. A
    // new dynamic name must go under the case of its own first letter to be found.
    switch (name[0]) {
    case 'B':
        // Tested ahead of `bash_own`, so ksh rules get this one too, unlike the names after it.
        if (name == "BASHPID") {
            *out = int_text(copy_pid(sh));
            return true;
        }
        if (!bash_own) return false;
        if (name == "BASH_COMMAND") *out = sh.dyn.bash_command;
        else if (name == "BASH_SUBSHELL") *out = int_text(sh.copy.depth);
        else if (name == "BASH_ARGV0") *out = std::string(sh.dollar0.view());
        else if (name == "BASHOPTS") *out = shopts_on_text(sh);
        else return false;
        return true;
    case 'E':
        if (name == "EPOCHSECONDS") {
            *out = int_text(base::wall_ns() / kNs_Per_Second);
            return true;
        }
        if (name == "EPOCHREALTIME") {
            // One clock reading serves both halves, so seconds and fraction agree. 2000045000 ns
            // gives 2 and 45000 / 1000 = 45, padded to six digits: "2.000045".
            int64_t ns = base::wall_ns();
            *out = base::str_printf("%lld.%06lld", (long long)(ns / kNs_Per_Second),
                                    (long long)(ns % kNs_Per_Second / 1000));
            return true;
        }
        return false;
    case 'L':
        // Callers ask for this name in POSIX rules as well, which is why no dialect is tested.
        if (name != "LINENO") return false;
        *out = int_text(sh.lineno);
        return true;
    case 'P':
        // A PPID variable in the table wins; the system is asked only when there is none.
        if (name != "PPID" || sh.vars.find("PPID")) return false;
        *out = int_text(getppid());
        return true;
    case 'R':
        if (name != "RANDOM") return false;
        // One step of a linear congruential generator. Bits 33 to 47 of the new state form the
        // result, 0 to 32767; the low bits of such a generator repeat much sooner, so they are not
        // used.
        sh.dyn.random_state = sh.dyn.random_state * kRandom_Multiplier + kRandom_Increment;
        *out = int_text(int64_t((sh.dyn.random_state >> 33) & 32767));
        return true;
    case 'H':
        // Without an interactive shell, or without a history service plugged in, the number is 0.
        if (name != "HISTCMD" || !bash_own) return false;
        *out = int_text(sh.interactive && sh.services.history_count ? sh.services.history_count(sh)
                                                                    : 0);
        return true;
    case 'S':
        // Whole seconds since the base, plus the offset: with base 100, offset 5 and a clock at
        // 130 the value is 130 - 100 + 5 = 35.
        if (name == "SECONDS") {
            *out = int_text(base::wall_ns() / kNs_Per_Second - sh.dyn.seconds_base +
                            sh.dyn.seconds_offset);
            return true;
        }
        if (!bash_own) return false;
        if (name == "SRANDOM") {
            // 32 bits from the system's generator: not repeatable, not shared with RANDOM.
            uint32_t r = 0;
            // A failed or short read falls back to the RANDOM state, taking its upper 32 bits, so
            // the variable still has a value. That step also moves the RANDOM sequence on.
            if (getrandom(&r, sizeof r, 0) != ssize_t(sizeof r)) {
                sh.dyn.random_state = sh.dyn.random_state * kRandom_Multiplier + kRandom_Increment;
                r = uint32_t(sh.dyn.random_state >> 32);
            }
            *out = int_text(int64_t(r));
        } else if (name == "SHELLOPTS") {
            *out = set_options_on_text(sh);
        } else {
            return false;
        }
        return true;
    default: return false;
    }
}

// Rebuilds one of bash's state arrays in the variable table from the shell's own records; any
// other name is ignored. The entry is replaced whole, so elements a script assigned are lost at
// the next refresh, but a readonly entry is left as it stands.
void refresh_bash_array(Shell& sh, std::string_view name) {
    if (name == "FUNCNAME") {
        // Outside every function FUNCNAME is unset, not an empty array.
        if (sh.func_names.empty()) {
            if (sh.vars.find("FUNCNAME")) var_unset(sh, "FUNCNAME");
            return;
        }
        Var* old = sh.vars.find("FUNCNAME");
        if (old && old->readonly) return;
        Var v;
        v.kind = Var_Kind::Indexed;
        v.set = true;
        v.arr = std::make_unique<Arr>();
        int64_t i = 0;
        // The vector has the innermost call last, so it is walked backwards to put the running
        // function at index 0. With g called from f, the array reads g, f, main.
        for (auto it = sh.func_names.rbegin(); it != sh.func_names.rend(); ++it)
            arr_index_put(*v.arr, i++, it->view());
        // The outermost level, below every function, is "main".
        arr_index_put(*v.arr, i, "main");
        var_put(sh.vars, "FUNCNAME", std::move(v));
    } else if (name == "BASH_SOURCE" || name == "BASH_LINENO" || name == "DIRSTACK") {
        // ksh rules leave these three names as ordinary variables; FUNCNAME and PIPESTATUS have no
        // such test.
        if (ksh_rules(sh)) return;
        Var* old = sh.vars.find(name);
        if (old && old->readonly) return;
        Var v;
        v.kind = Var_Kind::Indexed;
        v.set = true;
        v.arr = std::make_unique<Arr>();
        if (name == "DIRSTACK") {
            // No folder stack is kept: its only entry is the current folder.
            arr_index_put(*v.arr, 0, sh.dir.pwd.view());
        } else if (name == "BASH_LINENO") {
            // Beside BASH_SOURCE: the line each function or sourced file was entered from.
            int64_t i = 0;
            // Walked in the same direction as source_files, so that index i here and in
            // BASH_SOURCE speak of the same level. Both add a last entry for the script file under
            // the same condition, its line being 0; change one and the other must follow.
            for (auto it = sh.source_lines.rbegin(); it != sh.source_lines.rend(); ++it)
                arr_index_put(*v.arr, i++, int_text(*it));
            if (sh.script_file) arr_index_put(*v.arr, i, "0");
        } else {
            int64_t i = 0;
            for (auto it = sh.source_files.rbegin(); it != sh.source_files.rend(); ++it)
                arr_index_put(*v.arr, i++, it->view());
            if (sh.script_file) arr_index_put(*v.arr, i, sh.script_name.view());
        }
        var_put(sh.vars, name, std::move(v));
    } else if (name == "PIPESTATUS") {
        Var* old = sh.vars.find("PIPESTATUS");
        if (old && old->readonly) return;
        Var v;
        v.kind = Var_Kind::Indexed;
        v.set = true;
        v.arr = std::make_unique<Arr>();
        // Copied in order, so index 0 is the first recorded status.
        for (size_t i = 0; i < sh.pipestatus.size(); ++i)
            arr_index_put(*v.arr, int64_t(i), int_text(sh.pipestatus[i]));
        var_put(sh.vars, "PIPESTATUS", std::move(v));
    }
}

// ---- special and positional parameters ----

// The value of a set, plain variable read straight from the table (shared, not copied), for
// the POSIX rules when nothing but the table decides it: no dynamic variable, discipline,
// name reference, array or compound. Null when the full lookup must answer.
namespace {
// The pointer leads to the table's own entry: it must not be used after anything that may assign
// or unset a variable.
const Str* plain_var(Shell& sh, std::string_view name) {
    // LINENO is refused in every dialect because dynamic_var answers it even in POSIX rules.
    if (bash_rules(sh) || ksh_rules(sh) || name == "LINENO") return nullptr;
    const Var* v = sh.vars.find(name);
    if (!v || !v->set || v->nameref || v->arr || v->compound) return nullptr;
    return &v->value;
}
} // namespace

// Unset and empty both come back as an empty string; ask param_is_set to tell them apart.
std::string param_text(Shell& sh, std::string_view name) {
    if (name.empty()) return {};
    char c = name[0];
    if (name.size() == 1) {
        switch (c) {
        case '*': {
            std::string ifs;
            // The separator is a space when IFS is unset, nothing when IFS is empty, else its
            // first byte. With IFS=",:" the parameters a, b and c give "a,b,c".
            bool set = var_lookup(sh, "IFS", &ifs);
            std::string sep = !set ? " " : ifs.empty() ? "" : ifs.substr(0, 1);
            std::string out;
            for (size_t i = 0; i < sh.params.size(); ++i) {
                if (i) out += sep;
                out.append(sh.params[i].view());
            }
            return out;
        }
        // Flattened to one string, `@` is joined with spaces whatever IFS holds. The form that
        // keeps separate fields is made in param_value.
        case '@': {
            std::string out;
            for (size_t i = 0; i < sh.params.size(); ++i) {
                if (i) out += ' ';
                out.append(sh.params[i].view());
            }
            return out;
        }
        case '#': return int_text(int64_t(sh.params.size()));
        case '?': return int_text(sh.status);
        case '-': return std::string(opt_flags(sh));
        case '$': return int_text(sh.pid);
        // Empty until a background process has been recorded; param_is_set calls `!` unset under
        // the same condition.
        case '!': return sh.last_bg_pid ? int_text(sh.last_bg_pid) : std::string();
        default: break;
        }
    }
    if (is_digit(c)) {
        uint64_t n = 0;
        for (char d : name) {
            if (!is_digit(d)) return {};
            // The cap keeps a long run of digits from wrapping round to a small number that names
            // a real parameter. 2^40 times ten plus nine still fits in 64 bits.
            n = std::min<uint64_t>(n * 10 + uint64_t(d - '0'), uint64_t(1) << 40);
        }
        // Any run of zeros, `00` too, names the shell or script.
        if (n == 0) return std::string(sh.dollar0.view());
        return n <= sh.params.size() ? std::string(sh.params[n - 1].view()) : std::string();
    }
    std::string v;
    // Asked before the table, so a dynamic value hides a variable of the same name.
    if (bash_rules(sh) || name == "LINENO") {
        if (dynamic_var(sh, name, &v)) return v;
    }
    if (!var_lookup(sh, name, &v)) return {};
    return v;
}

// Tests in the same order as param_text; the two must agree, or `${x-word}` and `$x` would
// disagree on what is set. The special parameters count as set, `@` and `*` even with no
// positional parameters, except `!` before the first background process.
bool param_is_set(Shell& sh, std::string_view name) {
    if (name.empty()) return false;
    char c = name[0];
    if (name.size() == 1 && is_special(c)) return c != '!' || sh.last_bg_pid != 0;
    if (is_digit(c)) {
        uint64_t n = 0;
        for (char d : name) {
            if (!is_digit(d)) return false;
            n = std::min<uint64_t>(n * 10 + uint64_t(d - '0'), uint64_t(1) << 40);
        }
        // Only the count matters: a positional parameter that is an empty string is set.
        return n == 0 || n <= sh.params.size();
    }
    if (plain_var(sh, name)) return true;
    std::string v;
    // The value is computed in full and thrown away, so a `get` discipline runs here as well.
    if ((bash_rules(sh) || name == "LINENO") && dynamic_var(sh, name, &v)) return true;
    return var_lookup(sh, name, &v);
}

// Puts one parameter into the buffer. Only `$@` and unquoted `$*` in field context keep the
// parameters apart; everything else goes in as a single text. False means an unset name met `set
// -u` and the error has been reported.
bool param_value(Shell& sh, std::string_view name, Exp_Buf& buf, bool quoted, Expand_Mode mode) {
    bool star = name == "*";
    if ((name == "@" || (star && !quoted)) && mode == Expand_Mode::Fields) {
        // With no parameters nothing is put in. Quoted `"$@"` leaves a note in empty_at, since its
        // quotes must not yield an empty field as `""` does.
        if (sh.params.empty()) {
            if (!star && quoted) buf.empty_at = true;
            return true;
        }
        bool quoted_at = quoted && !star;
        for (size_t i = 0; i < sh.params.size(); ++i) {
            if (i) {
                // Quoted, a hard field break that no IFS value can undo; unquoted, a splittable
                // space. After `set -- "a b" c`, `"$@"` keeps "a b" whole, whereas the text of
                // `$@` stays open to splitting.
                if (quoted_at) buf.put_byte(0, Exp_Field_Break);
                else buf.put_byte(' ', Exp_Splittable | Exp_Param_Break);
            }
            buf.put(sh.params[i].view(), quoted_at ? Exp_Quoted : Exp_Splittable);
        }
        // Records that quotes were present even when every parameter is an empty string.
        if (quoted_at) buf.had_quote = true;
        return true;
    }
    // `@` and `*` are exempt from `set -u`, parameters or none.
    if (sh.opt.nounset && name != "@" && name != "*" && !param_is_set(sh, name)) {
        exit_error(sh, "%.*s: parameter not set", int(name.size()), name.data());
        return false;
    }
    if (const Str* v = plain_var(sh, name)) buf.put(v->view(), result_flag(quoted));
    else buf.put(param_text(sh, name), result_flag(quoted));
    return true;
}

// ---- removal of prefixes and suffixes ----

std::string_view remove_affix(std::string_view value, std::string_view pat, std::string_view flags,
                              bool prefix, bool longest, const Match_Rules& rules) {
    // The result is a view into `value`, which must outlive it, and is the whole value when
    // nothing matches. `flags` is either empty, for nothing quoted, or holds one byte for each
    // byte of `pat`.
    if (pat.empty()) return value;
    bool ext = rules.extended && has_extglob(pat, flags, rules.ksh);
    auto match = [&](std::string_view piece) {
        return ext ? ext_match(pat, flags, piece, rules) : glob_match(pat, flags, piece);
    };
    // A prefix can only match where it ends with the pattern's last byte when that byte is
    // literal (and a suffix only where it starts with the first): most candidates are passed
    // over without running the matcher, which turns ${p##*/} and ${p%.*} into one scan.
    auto literal_at = [&](size_t i, std::string_view specials) {
        // A quoted byte stands for itself, even a `*`.
        if (!flags.empty() && (static_cast<unsigned char>(flags[i]) & Exp_Quoted)) return true;
        return specials.find(pat[i]) == std::string_view::npos;
    };
    int last = prefix && literal_at(pat.size() - 1, "*?]\\)") ? (unsigned char)pat.back() : -1;
    // (ksh's counted groups begin with a brace.)
    int first = !prefix && literal_at(0, rules.ksh ? "*?[\\!+@({" : "*?[\\!+@(")
                    ? (unsigned char)pat.front()
                    : -1;
    auto try_prefix = [&](size_t len) {
        // An empty piece has no last byte, so it cannot match a pattern that ends in a literal
        // one.
        if (last >= 0 && (len == 0 || (unsigned char)value[len - 1] != last)) return false;
        return match(value.substr(0, len));
    };
    auto try_suffix = [&](size_t start) {
        if (first >= 0 && (start == value.size() || (unsigned char)value[start] != first))
            return false;
        return match(value.substr(start));
    };
    size_t n = value.size();
    if (prefix) {
        if (longest) {
            // The decrement inside the test lets the body see n down to 0 without the unsigned
            // counter wrapping. On "a.b.c" with the pattern `*.`, this order leaves "c" and the
            // shortest-first one "b.c".
            for (size_t len = n + 1; len-- > 0;)
                if (try_prefix(len)) return value.substr(len);
        } else {
            for (size_t len = 0; len <= n; ++len)
                if (try_prefix(len)) return value.substr(len);
        }
    } else {
        if (longest) {
            // For suffixes the smallest start is the longest piece, so the loops run the other way
            // round: "a.b.c" with `.*` gives "a" here and "a.b" below.
            for (size_t start = 0; start <= n; ++start)
                if (try_suffix(start)) return value.substr(0, start);
        } else {
            for (size_t start = n + 1; start-- > 0;)
                if (try_suffix(start)) return value.substr(0, start);
        }
    }
    return value;
}

// A pattern that needs no matcher: no unquoted pattern character.
bool literal_pattern(const Shell& sh, std::string_view pat, std::string_view flags) {
    // `flags` must hold a byte for each byte of `pat`; unlike remove_affix, this has no case for
    // empty flags.
    bool extglob = shopt_on(sh, Shopt::Extglob);
    for (size_t i = 0; i < pat.size(); ++i) {
        if (flags[i] & Exp_Quoted) continue;
        char c = pat[i];
        if (c == '*' || c == '?' || c == '[' || c == '\\') return false;
        // `?(` and `*(` need no mention, because their first character has already returned false.
        if (extglob && (c == '!' || c == '+' || c == '@') && i + 1 < pat.size() &&
            pat[i + 1] == '(')
            return false;
    }
    // ksh's counted groups, {2,3}(ab), hold none of the characters above.
    return !(ksh_rules(sh) && has_extglob(pat, flags, true));
}

// Literal text fits at one length only, so shortest and longest removal are the same thing:
// "file.txt" without ".txt" is the first 8 - 4 = 4 bytes.
std::string_view remove_literal(std::string_view value, std::string_view pat, bool prefix) {
    if (prefix && value.starts_with(pat)) return value.substr(pat.size());
    if (!prefix && value.ends_with(pat)) return value.substr(0, value.size() - pat.size());
    return value;
}

// ---- POSIX `${...}` ----

size_t scan_param_name(std::string_view t, bool dots) {
    // Gives the length of the name at the start of `t`, or 0 when there is none, which posix_brace
    // turns into a bad substitution.
    if (t.empty()) return 0;
    if (is_special(t[0])) return 1;
    // Digits are taken as a run, so `${10}` is the tenth parameter; `1a` stops after the 1.
    if (is_digit(t[0])) {
        size_t i = 0;
        while (i < t.size() && is_digit(t[i])) ++i;
        return i;
    }
    if (!is_ident_start(t[0], dots)) return 0;
    size_t i = 1;
    while (i < t.size() && is_ident_char(t[i], dots)) ++i;
    return i;
}

// The word of ${x-word} and ${x+word} goes into the same buffer; unquoted, its literal text is
// split and globbed like the rest of the unquoted expansion.
bool expand_word_into(Shell& sh, std::string_view word, Exp_Buf& buf, bool quoted,
                      Expand_Mode mode) {
    // The outer settings are kept and put back even when the expansion fails, since the word may
    // hold further `${...}` forms that change them and the text after this one still needs them.
    uint8_t outer = buf.literal_flag;
    bool outer_word = buf.operator_word;
    if (!quoted) buf.literal_flag = Exp_Splittable;
    buf.operator_word = quoted;
    bool ok = expand_into(sh, word, buf, quoted, mode, !quoted, false);
    buf.literal_flag = outer;
    buf.operator_word = outer_word;
    return ok;
}

namespace {

// `text` is what stands between the braces. It splits into a name, an optional colon, an operator
// and a word, and the word stays unexpanded until a branch needs it. False means an error has been
// reported.
bool posix_brace(Shell& sh, std::string_view text, Exp_Buf& buf, bool quoted, Expand_Mode mode) {
    if (text.empty()) {
        bad_subst(sh, text);
        return false;
    }
    // Length form.
    if (text[0] == '#' && text.size() > 1) {
        // The length form needs a name that fills all the rest. `${#x}` is a length, but in
        // `${#-w}` the name `-` covers one byte of two, so the code falls through and reads
        // parameter `#` with the operator `-`.
        std::string_view rest = text.substr(1);
        size_t n = scan_param_name(rest, false);
        if (n == rest.size()) {
            if (sh.opt.nounset && !param_is_set(sh, rest)) {
                exit_error(sh, "%.*s: parameter not set", int(rest.size()), rest.data());
                return false;
            }
            const Str* plain = plain_var(sh, rest);
            std::string copy = plain ? std::string() : param_text(sh, rest);
            std::string_view v = plain ? plain->view() : std::string_view(copy);
            // Outside a UTF-8 locale the length is in bytes.
            size_t len = sh.utf8_locale ? char_count(v) : v.size();
            buf.put(int_text(int64_t(len)), result_flag(quoted));
            return true;
        }
    }
    size_t n = scan_param_name(text, false);
    if (n == 0) {
        bad_subst(sh, text);
        return false;
    }
    std::string_view name = text.substr(0, n);
    if (n == text.size()) return param_value(sh, name, buf, quoted, mode);
    std::string_view rest = text.substr(n);
    bool colon = false;
    // A colon with nothing after it is left as the operator and ends in the default case as a bad
    // substitution.
    if (rest[0] == ':' && rest.size() > 1) {
        colon = true;
        rest.remove_prefix(1);
    }
    char op = rest[0];
    std::string_view word = rest.substr(1);
    // A plain variable is looked up once for all the questions below (none assigns before
    // the last of them is asked).
    const Str* plain = plain_var(sh, name);
    bool is_set = plain || param_is_set(sh, name);
    // The colon makes an empty value count as missing: with x set to nothing, `${x-w}` is empty
    // and `${x:-w}` is w.
    auto unset_or_null = [&] {
        if (!is_set) return true;
        if (!colon) return false;
        return plain ? plain->view().empty() : param_text(sh, name).empty();
    };
    auto value_into = [&] {
        if (!plain) return param_value(sh, name, buf, quoted, mode);
        buf.put(plain->view(), result_flag(quoted));
        return true;
    };
    switch (op) {
    case '#':
    case '%': {
        if (colon) {
            bad_subst(sh, text);
            return false;
        }
        bool longest = !word.empty() && word[0] == op;
        if (longest) word.remove_prefix(1);
        if (sh.opt.nounset && !is_set) {
            exit_error(sh, "%.*s: parameter not set", int(name.size()), name.data());
            return false;
        }
        // A shared reference keeps the value as it was should the pattern's expansion assign.
        Str shared = plain ? *plain : Str();
        std::string copy = plain ? std::string() : param_text(sh, name);
        std::string_view value = plain ? shared.view() : std::string_view(copy);
        std::string pat, flags;
        if (!expand_pattern(sh, word, &pat, &flags)) return false;
        buf.put(remove_affix(value, pat, flags, op == '#', longest, match_rules(sh)),
                result_flag(quoted));
        return true;
    }
    // From here on an unset name is no error under `set -u`, because each of these operators gives
    // it a meaning. The word is expanded only if it is used, so an assignment within an unused
    // word does not happen.
    case '+':
        if (!unset_or_null()) return expand_word_into(sh, word, buf, quoted, mode);
        return true;
    case '-':
        if (unset_or_null()) return expand_word_into(sh, word, buf, quoted, mode);
        return value_into();
    case '=': {
        if (!unset_or_null()) return value_into();
        // Only a variable can be assigned: `${1=x}` without a first parameter ends here.
        if (!is_name(name, false)) {
            bad_subst(sh, text);
            return false;
        }
        std::string value;
        if (!expand_single_in(sh, word, quoted, &value)) return false;
        // A refused assignment gets the status and flow that exit_error would set in POSIX rules,
        // with no message from here.
        if (!var_set(sh, name, value, false)) {
            sh.flow.expand_error = true;
            sh.status = 2;
            if (!sh.interactive) sh.flow.ctl = Ctl_Exit;
            return false;
        }
        buf.put(value, result_flag(quoted));
        return true;
    }
    case '?': {
        if (!unset_or_null()) return value_into();
        std::string msg;
        if (!expand_single_in(sh, word, quoted, &msg)) return false;
        // A set name can get this far only through the colon form, with an empty value, hence the
        // longer wording.
        if (msg.empty()) msg = is_set ? "parameter not set or null" : "parameter not set";
        exit_error(sh, "%.*s: %s", int(name.size()), name.data(), msg.c_str());
        return false;
    }
    default: bad_subst(sh, text); return false;
    }
}

} // namespace

bool expand_brace_param(Shell& sh, std::string_view text, Exp_Buf& buf, bool quoted,
                        Expand_Mode mode) {
    if (bash_rules(sh)) return expand_brace_bash(sh, text, buf, quoted, mode);
    return posix_brace(sh, text, buf, quoted, mode);
}

} // namespace kivosh
