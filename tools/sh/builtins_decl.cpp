// Built-ins of the bash and ksh rules that declare and list variables and options: declare,
// typeset and local (with ksh's integer, float, nameref, functions, autoload and compound),
// export and readonly in bash rules, unset of array elements, shopt, mapfile and readarray,
// and read with its bash options. Also the listing line of a variable and the two quotings
// listings use. Covered by tools/sh/test/builtins_test.cpp and the bash and ksh case tables.
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <csignal>
#include <mutex>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include "base/text.h"
#include "base/text_rows.h"
#include "tools/sh/exec.h"
#include "tools/sh/expand.h"
#include "tools/sh/options.h"
#include "tools/sh/parse.h"
#include "tools/sh/run.h"

namespace kivosh {

namespace {

// The attribute letters of declare, in Decl_Attr order.
constexpr std::string_view kAttr_Letters = "aAilnrux";

using Attr_Set = uint8_t;
// The enumerator's value is the bit number and also the index of its letter in kAttr_Letters, so
// the option parser can go from letter to bit with a plain search. For example 'i' is at index 2
// and gives the bit 1 << 2 = 4. The eight letters fill the eight bits of Attr_Set, so a ninth
// attribute needs a wider type.
constexpr Attr_Set bit(Decl_Attr a) { return Attr_Set(1u << unsigned(a)); }

// Reads a variable's attributes back into the same bit set that the options use. declare_run
// compares the two sets to filter a listing, and declare_line turns this one into letters.
Attr_Set attrs_of(const Var& v) {
    Attr_Set s = 0;
    if (v.kind == Var_Kind::Indexed) s |= bit(Decl_Attr::Indexed);
    if (v.kind == Var_Kind::Assoc) s |= bit(Decl_Attr::Assoc);
    if (v.integer) s |= bit(Decl_Attr::Integer);
    if (v.case_conv == Case_Conv::Lower) s |= bit(Decl_Attr::Lower);
    if (v.nameref) s |= bit(Decl_Attr::Nameref);
    if (v.readonly) s |= bit(Decl_Attr::Readonly);
    if (v.case_conv == Case_Conv::Upper) s |= bit(Decl_Attr::Upper);
    if (v.exported) s |= bit(Decl_Attr::Export);
    return s;
}

// What a declaration command starts from and its options add.
struct Decl_Opts {
    // Two sets are needed because a letter that is not given must leave the attribute as it is,
    // which differs from "+x" taking it away.
    Attr_Set set_attrs = 0, clear_attrs = 0;
    bool show = false, global = false, func_mode = false, names_only = false;
    Justify justify = Justify::None;
    Float_Kind float_kind = Float_Kind::None;
    // Zero means that no number was given, and declare_one then leaves the integer base alone. A
    // precision of -1 is what -F without digits attached stores.
    int64_t width = 0, precision = 0, base = 0;
    bool clear_justify = false, clear_float = false, mark_autoload = false, compound = false;
};

void write_out(Shell& sh, std::string_view s) { fd_write(sh, 1, s); }

} // namespace

// The test is on ASCII bytes and does not depend on the locale. Under ksh rules a dot is allowed
// anywhere, which is how the member x of a compound c is named as "c.x"; in bash rules the same
// text is refused. A subscript must be cut off by the caller first, since '[' is not accepted.
bool is_decl_name(std::string_view s, bool ksh) {
    if (s.empty() || (s[0] >= '0' && s[0] <= '9')) return false;
    for (char c : s)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '_' || (ksh && c == '.')))
            return false;
    return true;
}

namespace {

// Tells whether a value can be listed without quotes under ksh rules. Characters outside the list
// send the value to shell_quote: "a/b:c" stays bare, while "a b" and "~" do not.
bool plain_ksh_value(std::string_view v) {
    // An empty value has to be quoted, or the listing would show nothing after the "=".
    if (v.empty()) return false;
    for (char c : v)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              std::string_view("%+-./:=_").find(c) != std::string_view::npos))
            return false;
    return true;
}

// Writes the message and the usage line but decides no status: parse_decl_options returns false
// after it and declare_run turns that into 2.
void usage_error(Shell& sh, std::string_view cmd, char letter) {
    shell_error(sh, "%.*s: -%c: invalid option", int(cmd.size()), cmd.data(), letter);
    std::string c(cmd);
    fd_write(sh, 2,
             base::str_printf("%s: usage: %s [-aAfFgiIlnrtux] [name[=value] ...] or %s -p "
                              "[-aAfFilnrtux] [name ...]\n",
                              c.c_str(), c.c_str(), c.c_str()));
}

// The number after a ksh option letter: digits in the same word, else the next argument when
// it is a decimal integer. `*used_next` tells the caller the next argument was taken.
int64_t ksh_opt_number(const std::string& word, size_t* k, const std::vector<std::string>& args,
                       size_t next, bool* used_next, bool* found) {
    *found = false;
    // `*k` stands on the option letter. On success it is moved to the last digit and not past it,
    // because the caller's loop adds one itself: in "-Z5L" it goes from 1 to 2, and the loop goes
    // on with the L at 3.
    size_t j = *k + 1;
    if (j < word.size() && word[j] >= '0' && word[j] <= '9') {
        int64_t v = 0;
        // Capping at each digit keeps the multiplication far from overflow however long the digits
        // are, and the result still fits the int32_t fields it is stored in.
        while (j < word.size() && word[j] >= '0' && word[j] <= '9')
            v = std::min<int64_t>(v * 10 + (word[j++] - '0'), INT32_MAX);
        *k = j - 1;
        *found = true;
        return v;
    }
    // The next argument is looked at only when the letter ends its word. In "-Zx" the x is another
    // option letter, so no number is sought further on.
    if (j == word.size() && next < args.size()) {
        int64_t v = 0;
        // The second test narrows what arith_parse_int may accept to signs and decimal digits, so
        // a word such as "0x10" is left in place as an operand.
        if (arith_parse_int(args[next], &v) &&
            args[next].find_first_not_of("+-0123456789") == std::string::npos) {
            *used_next = true;
            return v;
        }
    }
    // Zero serves as "no number": the width is taken only when above zero and the base only when
    // not zero.
    return 0;
}

// Parses options from args[1]; false after an invalid option (reported). `first` gets the
// index of the first operand.
bool parse_decl_options(Shell& sh, std::vector<std::string>& args, Decl_Opts& o, size_t* first) {
    // Starts at 1 because args[0] is the command's name, which the messages use.
    size_t i = 1;
    for (; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--") {
            ++i;
            break;
        }
        // raw_flags runs parallel to the arguments and marks the words whose list value is still
        // unexpanded text. Such a word is an operand by its mark, so it ends the options whatever
        // its first character is.
        bool raw_list = sh.builtin.raw_flags && i < sh.builtin.raw_count && sh.builtin.raw_flags[i];
        // A lone "-" or "+" is too short to hold a letter and becomes the first operand.
        if (a.size() < 2 || (a[0] != '-' && a[0] != '+') || raw_list) break;
        // The sign holds for the whole word: "-ix" sets both attributes and "+ix" clears both.
        bool on = a[0] == '-';
        bool used_next = false;
        for (size_t k = 1; k < a.size(); ++k) {
            char c = a[k];
            // Under ksh rules the letters that mean something else there are tried first. Those
            // left with `handled` false fall through to the attribute table and the switch shared
            // with bash rules, so the two sets of letters stay in one loop.
            if (ksh_rules(sh)) {
                bool handled = true;
                bool found = false;
                switch (c) {
                case 'C': o.compound = on; break;
                // These letters are accepted and have no effect.
                case 'H':
                case 'S':
                case 'T':
                case 'b':
                case 's': break;
                case 'E':
                case 'F':
                case 'G':
                case 'X': {
                    // The number is read for "+F3" as well, although it is not used there, because
                    // otherwise the loop would take the digit for an option letter.
                    int64_t n = ksh_opt_number(a, &k, args, i + 1, &used_next, &found);
                    if (on) {
                        // F selects the fixed form, and E, G and X share the general one.
                        o.float_kind = c == 'F' ? Float_Kind::Fixed : Float_Kind::General;
                        o.precision = found ? n : (c == 'F' ? -1 : 0);
                    } else {
                        o.clear_float = true;
                    }
                    break;
                }
                case 'L':
                case 'R':
                case 'Z': {
                    int64_t n = ksh_opt_number(a, &k, args, i + 1, &used_next, &found);
                    if (on) {
                        // L and Z together mean left justified with leading zeros dropped, and R
                        // and Z together mean zero filled. Each letter looks at what the earlier
                        // ones chose, so "-LZ" and "-ZL" end in the same state.
                        if (c == 'L')
                            o.justify = o.justify == Justify::Zero_Fill ? Justify::Left_No_Zeros
                                                                        : Justify::Left;
                        else if (c == 'R')
                            o.justify = o.justify == Justify::Zero_Fill ? Justify::Zero_Fill
                                                                        : Justify::Right;
                        else
                            o.justify = o.justify == Justify::Left ? Justify::Left_No_Zeros
                                                                   : Justify::Zero_Fill;
                        // A letter without a number keeps the width given before: "-L5Z" stores 5
                        // at the L, gets 0 at the Z and ends with width 5.
                        if (n > 0) o.width = n;
                    } else {
                        o.clear_justify = true;
                    }
                    break;
                }
                case 'h':
                    // -h takes an argument that is not used; it has to be skipped, or it would be
                    // declared as a variable.
                    if (k + 1 == a.size() && i + 1 < args.size()) used_next = true;
                    break;
                case 'i': {
                    int64_t n = ksh_opt_number(a, &k, args, i + 1, &used_next, &found);
                    if (on) {
                        o.set_attrs |= bit(Decl_Attr::Integer);
                        o.base = n;
                    } else {
                        o.clear_attrs |= bit(Decl_Attr::Integer);
                    }
                    break;
                }
                case 'l':
                    // Beside a numeric type, l is a size modifier with nothing to do here. The
                    // whole word is searched, so "-li" and "-il" are alike, and a type from an
                    // earlier word or from the command's preset counts too, as in "integer -l n".
                    // With "-l -i" the l comes first in a word of its own and still means lower
                    // case.
                    if (a.find_first_of("EFGXi", 1) != std::string::npos ||
                        o.float_kind != Float_Kind::None || (o.set_attrs & bit(Decl_Attr::Integer)))
                        break;
                    handled = false;
                    break;
                case 'u':
                    // With f in the same word, u asks for autoloading, and with i it is accepted
                    // without effect. Otherwise it goes on to the table below as the upper case
                    // attribute.
                    if (a.find('f', 1) != std::string::npos) o.mark_autoload = true;
                    else if (a.find('i', 1) == std::string::npos) handled = false;
                    break;
                default: handled = false; break;
                }
                if (handled) continue;
            }
            // The position in the string is the bit number, so this search stands in for a case
            // per attribute letter.
            size_t at = kAttr_Letters.find(c);
            if (at != std::string_view::npos) {
                if (on) o.set_attrs |= Attr_Set(1u << at);
                else o.clear_attrs |= Attr_Set(1u << at);
                continue;
            }
            switch (c) {
            case 'f':
                o.func_mode = true;
                // Under ksh rules "+f" lists names and "-f" prints definitions.
                o.names_only = ksh_rules(sh) && !on;
                break;
            // Reached only in bash rules, since under ksh rules the switch above has already taken
            // F as a float format.
            case 'F': o.names_only = true; break;
            case 'g': o.global = true; break;
            case 'p': o.show = true; break;
            // Accepted without effect.
            case 'I':
            case 't': break;
            default: usage_error(sh, args[0], c); return false;
            }
        }
        // The skip waits until the whole word is parsed, because `a` refers to the current
        // argument and the letters after the number still have to be read from it.
        if (used_next) ++i;
    }
    *first = i;
    return true;
}

// An unknown name prints nothing and is not reported here; list_functions looks the name up itself
// to set the status. The text is the source kept with the body, so a function without kept source
// prints nothing.
void print_function(Shell& sh, std::string_view name, bool names_only) {
    const Func_Def* f = sh.functions.find(name);
    if (!f) return;
    if (names_only) {
        write_out(sh, std::string(name) + "\n");
        return;
    }
    if (f->body && !f->body->source_text.empty())
        write_out(sh, std::string(f->body->source_text) + "\n");
}

// `definitions`: declare and typeset print them; export -f and readonly -f only check the names.
// With -x (export -f) the named functions go to the environment of child shells, with +x
// (export -fn) no longer.
int64_t list_functions(Shell& sh, const Decl_Opts& o, const std::vector<std::string>& names,
                       bool definitions) {
    bool export_them = o.set_attrs & bit(Decl_Attr::Export);
    // The export change needs names. Without them, -x and +x fall through to the listings below.
    // An unknown name gives status 1 without a message, and the names after it are still handled.
    if ((export_them || (o.clear_attrs & bit(Decl_Attr::Export))) && !names.empty()) {
        int64_t status = 0;
        for (const std::string& n : names) {
            if (Func_Def* f = sh.functions.find(n)) f->exported = export_them;
            else status = 1;
        }
        return status;
    }
    std::vector<std::string> all;
    if (names.empty()) {
        for (const auto& e : sh.functions) all.emplace_back(e.key.view());
        // Sorted by name, so the listing does not depend on the order of the table.
        std::sort(all.begin(), all.end());
    }
    int64_t status = 0;
    if (ksh_rules(sh)) {
        if (o.mark_autoload) {
            // The name is only recorded in the autoload table. It need not be a function yet, so
            // the status is 0 without a lookup.
            for (const std::string& n : names) sh.ksh.autoload.put(n, true);
            return 0;
        }
        for (const std::string& n : names.empty() ? all : names) {
            if (!sh.functions.find(n)) status = 1;
            else print_function(sh, n, o.names_only);
        }
        return status;
    }
    // bash rules: each definition as it was written (it reads back as the same function), or
    // with -F the names.
    if (names.empty()) {
        for (const std::string& n : all) {
            // Without operands the names come out as "declare -f NAME" lines, while a name given
            // as an operand is printed bare by print_function. For export and readonly
            // `definitions` is false, so this loop prints nothing unless names_only is set.
            if (o.names_only) write_out(sh, "declare -f " + n + "\n");
            else if (definitions) print_function(sh, n, false);
        }
        return 0;
    }
    for (const std::string& n : names) {
        if (!sh.functions.find(n)) status = 1;
        else if (o.names_only || definitions) print_function(sh, n, o.names_only);
    }
    return status;
}

// Makes a name local to the running function (once per call): the outer record is saved in the
// innermost scope and the name starts afresh, keeping only its export mark.
void make_local(Shell& sh, std::string_view name) {
    // Outside a function there is no scope to save into, and the declaration then works on the
    // global variable.
    if (sh.scopes.empty()) return;
    Var_Table& scope = sh.scopes.back();
    // The name was already saved in this scope. Saving again would put the local value over the
    // outer one: after "local x=1; local x=2" the scope must still hold the caller's x.
    if (scope.find(name)) return;
    Var saved;
    bool had = false;
    if (const Var* cur = sh.vars.find(name)) {
        // Copied by value, because var_put below replaces the record that `cur` points to.
        saved = *cur;
        had = true;
    }
    Var fresh;
    // Has to be read before `saved` is moved into the scope on the next line.
    fresh.exported = had && saved.exported;
    // When no outer variable exists, an empty record is saved all the same. It marks the name as
    // local, which is what the test at the top of this function looks for.
    scope.put(name, std::move(saved));
    var_put(sh.vars, name, std::move(fresh));
}

// One operand of the assignment loop; false after a reported failure.
bool declare_one(Shell& sh, std::string_view cmd, const std::string& operand, bool raw_list,
                 const Decl_Opts& o, bool make_locals) {
    // The first "=" separates name and value, so a value may hold more of them: "x+=a=b" gives the
    // name part "x+", which becomes x with `append` set, and the value "a=b".
    size_t eq = operand.find('=');
    std::string_view name_part = std::string_view(operand).substr(0, eq);
    bool has_value = eq != std::string::npos;
    std::string_view value =
        has_value ? std::string_view(operand).substr(eq + 1) : std::string_view();
    bool append = !name_part.empty() && name_part.back() == '+';
    if (append) name_part.remove_suffix(1);
    // For "a[1]=5" `base` becomes "a", and name_part keeps "a[1]", from which the subscript is cut
    // later. A bracket in the first position leaves no name and is refused by the check that
    // follows.
    size_t bracket = name_part.find('[');
    bool subscripted = bracket != std::string_view::npos && bracket > 0;
    std::string base(subscripted ? name_part.substr(0, bracket) : name_part);
    if (!is_decl_name(base, ksh_rules(sh))) {
        shell_error(sh, "%.*s: `%s': not a valid identifier", int(cmd.size()), cmd.data(),
                    operand.c_str());
        return false;
    }
    // An element cannot be declared without a value, since attributes belong to the whole
    // variable; -n is the exception.
    if (subscripted && !has_value && !(o.set_attrs & bit(Decl_Attr::Nameref))) {
        shell_error(sh, "%.*s: `%s': not a valid identifier", int(cmd.size()), cmd.data(),
                    operand.c_str());
        return false;
    }
    // This comes before the lookup so that the checks below, for readonly and for the kind of
    // array, see the fresh local record instead of the outer variable.
    if (make_locals) make_local(sh, base);
    const Var* cur = sh.vars.find(base);
    Attr_Set harmless = bit(Decl_Attr::Readonly) | bit(Decl_Attr::Export);
    // On a readonly variable, -r and -x without a value still pass, so "readonly x" can be
    // repeated and "export x" works. A value, an option with "+" or another attribute is refused
    // before anything is changed.
    if (cur && cur->readonly && (has_value || o.clear_attrs || (o.set_attrs & ~harmless))) {
        shell_error(sh, "%s: readonly variable", base.c_str());
        return false;
    }
    // Noted before arr_of runs, because that call may change the record and the answer is needed
    // further down.
    bool was_set = cur && cur->set;
    if (o.set_attrs & bit(Decl_Attr::Assoc)) {
        // The two array kinds do not convert into each other. A variable that is not an array yet
        // is handed to arr_of to be made one.
        if (cur && cur->kind == Var_Kind::Indexed) {
            shell_error(sh, "%s: cannot convert indexed to associative array", base.c_str());
            return false;
        }
        if (!arr_of(sh, base, Var_Kind::Assoc)) return false;
    } else if (o.set_attrs & bit(Decl_Attr::Indexed)) {
        if (cur && cur->kind == Var_Kind::Assoc) {
            shell_error(sh, "%s: cannot convert associative to indexed array", base.c_str());
            return false;
        }
        if (!arr_of(sh, base, Var_Kind::Indexed)) return false;
    }
    // The pointer is fetched after arr_of and again after the later calls that change sh.vars,
    // because a record may move or be replaced when the table changes. Code added here should do
    // the same after such a call.
    Var* v = &sh.vars.slot(base);
    // "declare -a x" makes x declared but not set, so declare_line lists it without "=()". A
    // variable that was already set, even as an empty array, keeps its state because of was_set.
    if (!has_value && !was_set &&
        (o.set_attrs & (bit(Decl_Attr::Indexed) | bit(Decl_Attr::Assoc))) && v->arr &&
        v->arr->count == 0)
        v->set = false;
    // `on` runs before `off`, so an attribute named with both signs ends up cleared, whatever the
    // order of the words.
    auto apply = [&](Decl_Attr a, auto on, auto off) {
        if (o.set_attrs & bit(a)) on();
        if (o.clear_attrs & bit(a)) off();
    };
    apply(
        Decl_Attr::Integer, [&] { v->integer = true; }, [&] { v->integer = false; });
    // Only a scalar can become a name reference, because its value holds the target's name; on an
    // array -n leaves the mark off.
    apply(
        Decl_Attr::Nameref, [&] { v->nameref = v->kind == Var_Kind::Scalar; },
        [&] { v->nameref = false; });
    // Both letters work on the single case_conv field. Upper is applied after lower, so with "-lu"
    // upper wins, and "+l" also takes away an earlier upper conversion.
    apply(
        Decl_Attr::Lower, [&] { v->case_conv = Case_Conv::Lower; },
        [&] { v->case_conv = Case_Conv::None; });
    apply(
        Decl_Attr::Upper, [&] { v->case_conv = Case_Conv::Upper; },
        [&] { v->case_conv = Case_Conv::None; });
    apply(
        Decl_Attr::Export, [&] { v->exported = true; }, [&] { v->exported = false; });
    if (ksh_rules(sh)) {
        // Set when an option changes how the value is written, so that a value already present is
        // brought into the new form below.
        bool reformat = false;
        if (o.justify != Justify::None) {
            v->justify = o.justify;
            v->width = int32_t(o.width);
            reformat = true;
        } else if (o.clear_justify) {
            v->justify = Justify::None;
            v->width = 0;
        }
        if (o.float_kind != Float_Kind::None) {
            v->float_kind = o.float_kind;
            v->precision = int32_t(o.precision);
            reformat = true;
        } else if (o.clear_float) {
            v->float_kind = Float_Kind::None;
            v->precision = 0;
        }
        if (o.set_attrs & bit(Decl_Attr::Integer)) {
            // The base is held between 2 and 64: "-i1" gives 2 and "-i100" gives 64. Zero means no
            // base was given, so the variable keeps the one it had.
            if (o.base) v->base = uint8_t(std::clamp<int64_t>(o.base, 2, 64));
            reformat = true;
        } else if (o.clear_attrs & bit(Decl_Attr::Integer)) {
            v->base = 0;
        }
        // Setting the variable to its own value passes the value through the assignment code under
        // the new attributes. With a new value this is not needed, as the assignment below does
        // it.
        if (!has_value && reformat && v->set && v->kind == Var_Kind::Scalar) {
            // A copy is needed, since var_set writes to the same record that the view reads from.
            std::string now(v->value.view());
            if (!var_set(sh, base, now, false)) return false;
            v = &sh.vars.slot(base);
        }
    }
    // Turning a scalar into a compound drops its old value and what ksh_compound_clear removes
    // under its name. An existing compound is left alone, so declaring it again keeps its members.
    if (o.compound && v->kind == Var_Kind::Scalar && !v->compound) {
        ksh_compound_clear(sh.vars, base);
        v = &sh.vars.slot(base);
        v->compound = v->set = true;
        v->value = Str();
    }
    bool ok = true;
    if (has_value) {
        if (v->compound && !subscripted && !append) {
            // c=(x=1 ...) gives members; any other value makes a plain variable again.
            if (!value.empty() && value[0] == '(') return assign_bash(sh, operand, nullptr);
            v->compound = false;
            ksh_compound_clear(sh.vars, base);
            v = &sh.vars.slot(base);
        }
        if (raw_list && !value.empty() && value[0] == '(') {
            // The list is still raw text: its words are expanded here.
            std::string_view inner = value.substr(1, value.size() >= 2 ? value.size() - 2 : 0);
            // Only an associative variable stays associative; otherwise the list makes an indexed
            // array, so "declare x=(a b)" needs no -a.
            Var_Kind kind = v->kind == Var_Kind::Assoc ? Var_Kind::Assoc : Var_Kind::Indexed;
            ok = assign_list(sh, base, inner, append, kind);
        } else if (subscripted) {
            // Cuts the subscript out of "a[12]": the text after the bracket is "12]", and dropping
            // the last character leaves "12".
            std::string_view sub = name_part.substr(bracket + 1);
            if (!sub.empty()) sub.remove_suffix(1);
            ok = elem_assign(sh, base, sub, append, value);
        } else if (v->nameref) {
            // The value is the name of the target. It is stored straight into this record, so the
            // declaration changes the reference itself and not the variable it names.
            v->value = Str(value);
            v->set = true;
        } else if (append) {
            std::string now;
            if (v->arr) {
                // Appending to an array without a subscript goes to its element 0, or to the key
                // "0" of an associative one.
                ok = v->kind == Var_Kind::Assoc ? assoc_set(sh, base, "0", value, true)
                                                : index_set(sh, base, 0, value, true);
            } else if (v->integer) {
                // For an integer variable the append is arithmetic: 5 with "+=3" becomes 8, where
                // the text branch below would give "53".
                var_lookup(sh, base, &now);
                int64_t r = 0;
                ok = arith_append(sh, now, value, &r) && var_set(sh, base, int_text(r), false);
            } else {
                var_lookup(sh, base, &now);
                ok = var_set(sh, base, now + std::string(value), false);
            }
        } else {
            ok = var_set(sh, base, value, false);
        }
    }
    // Readonly comes last, since setting it earlier would block the very value being given in
    // "declare -r x=1". The slot is fetched anew because the assignments above may have changed
    // the table.
    if (o.set_attrs & bit(Decl_Attr::Readonly)) sh.vars.slot(base).readonly = true;
    return ok;
}

} // namespace

// Escapes the four characters that stay special inside double quotes. Everything else, line breaks
// included, goes in as it is: a$b becomes "a\$b".
void write_dquoted(std::string& out, std::string_view value) {
    out += '"';
    for (char c : value) {
        if (c == '"' || c == '$' || c == '\\' || c == '`') out += '\\';
        out += c;
    }
    out += '"';
}

// The $'...' form keeps a value with control characters on one line. The loop takes unsigned
// bytes, so those from 0x80 up are not mistaken for control characters and UTF-8 text passes
// through unchanged.
std::string shell_quote_q(std::string_view value) {
    std::string out = "$'";
    for (unsigned char c : value) {
        switch (c) {
        case '\a': out += "\\a"; break;
        case '\b': out += "\\b"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\v': out += "\\v"; break;
        case '\f': out += "\\f"; break;
        case '\r': out += "\\r"; break;
        case 0x1b: out += "\\E"; break;
        case '\'': out += "\\'"; break;
        case '\\': out += "\\\\"; break;
        default:
            // Three octal digits are written in every case, so a digit that follows cannot join
            // the escape: byte 1 and then "2" gives "\0012", which reads back as byte 1 and "2".
            if (c < 0x20 || c == 0x7F) out += base::str_printf("\\%03o", unsigned(c));
            else out += char(c);
            break;
        }
    }
    out += '\'';
    return out;
}

namespace {

// The text form; `one_line` writes the members separated by ";" without line breaks or tabs,
// as the declaration listing does.
std::string compound_text(Shell& sh, std::string_view name, int depth, bool one_line) {
    // The members of a compound are ordinary variables with dotted names, so they are found by
    // scanning the whole table for this prefix.
    std::string prefix = std::string(name) + ".";
    std::vector<std::string> members;
    for (const auto& e : sh.vars) {
        std::string_view k = e.key.view();
        // Only direct members qualify. For "c", the variable "c.x" is taken, while "c.x.y" has a
        // further dot and is written by the recursive call for "c.x".
        if (k.size() > prefix.size() && k.substr(0, prefix.size()) == prefix &&
            k.find('.', prefix.size()) == std::string_view::npos)
            members.emplace_back(k);
    }
    std::sort(members.begin(), members.end());
    std::string out = one_line ? "(" : "(\n";
    for (size_t i = 0; i < members.size(); ++i) {
        const std::string& m = members[i];
        if (one_line && i > 0) out += ';';
        // Members stand one tab deeper than their closing bracket, and a nested compound is called
        // with depth + 1. At depth 0, c with x=1 gives "(", then a tab and "x=1", then ")" on a
        // line of its own.
        if (!one_line) out.append(size_t(depth) + 1, '\t');
        // The number is a start position in `m`, not a length, so "c.x" is written as "x".
        out.append(m, prefix.size());
        out += '=';
        const Var* v = sh.vars.find(m);
        std::string value;
        if (v && v->compound) {
            out += compound_text(sh, m, depth + 1, one_line);
        } else {
            var_lookup(sh, m, &value);
            out += plain_ksh_value(value) ? value : shell_quote(value);
        }
        if (!one_line) out += '\n';
    }
    if (!one_line) out.append(size_t(depth), '\t');
    out += ')';
    return out;
}

// A key that reads back as itself between [ and ] without quotes.
bool plain_key(std::string_view key) {
    for (char c : key)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              std::string_view("%+,-./:=@^_").find(c) != std::string_view::npos))
            return false;
    return !key.empty();
}

} // namespace

// Gives the form with line breaks. The result has no line break at its end, since compound_text
// puts nested results straight into the text around them.
std::string ksh_compound_text(Shell& sh, std::string_view name, int depth) {
    return compound_text(sh, name, depth, false);
}

// Builds the complete line, line break included, and writes nothing itself, so callers can join
// many lines into one write. The record is passed in by the caller; only a compound goes back to
// sh.vars, for its members.
std::string declare_line(Shell& sh, std::string_view name, const Var& v) {
    std::string out;
    if (ksh_rules(sh) && v.compound)
        return "typeset -C " + std::string(name) + "=" + compound_text(sh, name, 0, true) + "\n";
    if (ksh_rules(sh)) {
        out = "typeset ";
        if (v.integer) out += "-i ";
        if (v.float_kind == Float_Kind::General) out += "-E ";
        if (v.float_kind == Float_Kind::Fixed) out += "-F ";
        if (v.readonly) out += "-r ";
        if (v.exported) out += "-x ";
        if (v.kind == Var_Kind::Assoc) out += "-A ";
        if (v.kind == Var_Kind::Indexed) out += "-a ";
        out.append(name);
        // Under ksh rules an array is listed with its attributes and name only; values are written
        // for set scalars.
        if (v.set && v.kind == Var_Kind::Scalar) {
            out += '=';
            out += plain_ksh_value(v.value.view()) ? std::string(v.value.view())
                                                   : shell_quote(v.value.view());
        }
        out += '\n';
        return out;
    }
    out = "declare -";
    // The letters follow the order of kAttr_Letters: an exported integer n with the value 5 gives
    // declare -ix n="5". Without attributes a second dash stands in for the letters, as in
    // "declare -- x".
    Attr_Set attrs = attrs_of(v);
    for (size_t i = 0; i < kAttr_Letters.size(); ++i)
        if (attrs & (1u << i)) out += kAttr_Letters[i];
    if (!attrs) out += '-';
    out += ' ';
    out.append(name);
    if (v.kind != Var_Kind::Scalar) {
        // An array that is declared but not set is listed by name alone, while one set to an empty
        // list shows its brackets.
        if (v.arr && (v.arr->count > 0 || v.set)) {
            out += "=(";
            const Arr& a = *v.arr;
            bool first = true;
            for (size_t i = 0; i < a.values.size(); ++i) {
                // Indexed arrays may have holes. The slot number is written as the index, so after
                // unsetting element 1 of three the listing shows [0] and [2].
                if (!a.present[i]) continue;
                if (!first) out += ' ';
                first = false;
                out += '[';
                if (v.kind != Var_Kind::Assoc) out += int_text(int64_t(i));
                else if (plain_key(a.keys[i].view())) out.append(a.keys[i].view());
                else write_dquoted(out, a.keys[i].view());
                out += "]=";
                write_dquoted(out, a.values[i].view());
            }
            // An associative list has a space before its closing bracket, as bash writes it:
            // ([k]="v" ).
            if (v.kind == Var_Kind::Assoc) out += ' ';
            out += ')';
        }
    } else if (v.set) {
        out += '=';
        write_dquoted(out, v.value.view());
    }
    out += '\n';
    return out;
}

// Shared by the declaration commands. The preset holds what the command's name implies, and the
// options add to it. The result is 2 for a bad option and 1 when an operand failed or local was
// used outside a function.
int64_t declare_run(Shell& sh, std::vector<std::string>& args, bool local_mode,
                    const Decl_Options_Preset& preset) {
    Decl_Opts o;
    o.set_attrs = preset.set_attrs;
    o.func_mode = preset.func_mode;
    o.mark_autoload = preset.mark_autoload;
    o.float_kind = preset.float_kind;
    o.compound = preset.compound;
    std::string_view cmd = args[0];
    if (local_mode && sh.scopes.empty()) {
        shell_error(sh, "%.*s: can only be used in a function", int(cmd.size()), cmd.data());
        return 1;
    }
    size_t first = 1;
    if (!parse_decl_options(sh, args, o, &first)) return 2;
    std::vector<std::string> operands(args.begin() + std::ptrdiff_t(first), args.end());
    // The marks are indexed by position in args, so the operand number is shifted by the options
    // before it: with `first` at 2, operand 0 looks at mark 2.
    auto raw_list = [&](size_t k) {
        size_t i = first + k;
        return sh.builtin.raw_flags && i < sh.builtin.raw_count && sh.builtin.raw_flags[i];
    };
    // export and readonly keep their own name in args[0], which is how -f is told to check names
    // instead of printing bodies.
    if (o.func_mode || o.names_only)
        return list_functions(sh, o, operands, cmd != "export" && cmd != "readonly");
    if (o.show && !operands.empty()) {
        int64_t status = 0;
        std::string out;
        for (const std::string& n : operands) {
            // Has to run before the lookup, so that the record found is the refreshed one.
            if (bash_rules(sh)) refresh_bash_array(sh, n);
            const Var* v = sh.vars.find(n);
            // A missing name is reported and gives status 1, but the remaining names are still
            // listed.
            if (!v) {
                shell_error(sh, "%.*s: %s: not found", int(cmd.size()), cmd.data(), n.c_str());
                status = 1;
                continue;
            }
            out += declare_line(sh, n, *v);
        }
        write_out(sh, out);
        return status;
    }
    if (operands.empty()) {
        std::string out;
        // With only "+" options there is no attribute to filter by, and nothing is listed.
        if (!o.show && !o.set_attrs && o.clear_attrs) return 0;
        for (const std::string& n : sorted_names(sh)) {
            const Var* v = sh.vars.find(n);
            // A variable must have every attribute asked for: "-ix" lists the exported integers
            // and not the variables with just one of the two. An empty set matches each variable.
            if (!v || (attrs_of(*v) & o.set_attrs) != o.set_attrs) continue;
            out += declare_line(sh, n, *v);
        }
        write_out(sh, out);
        return 0;
    }
    // Inside a function a declaration makes locals unless -g is given. The `local` command does so
    // even with -g, because local_mode is tested first.
    bool make_locals = local_mode || (!sh.scopes.empty() && !o.global);
    int64_t status = 0;
    for (size_t k = 0; k < operands.size(); ++k) {
        // A failed operand does not stop the ones after it; it only makes the final status 1.
        if (!declare_one(sh, cmd, operands[k], raw_list(k), o, make_locals)) status = 1;
    }
    return status;
}

// ---- the built-ins ----

int64_t bi_declare(Shell& sh, std::vector<std::string>& args) {
    return declare_run(sh, args, false, {});
}

int64_t bi_local_bash(Shell& sh, std::vector<std::string>& args) {
    return declare_run(sh, args, true, {});
}

int64_t bi_ksh_declare(Shell& sh, std::vector<std::string>& args) {
    Decl_Options_Preset p;
    const std::string& n = args[0];
    // The command's own name picks the preset. Other names reach declare_run with an empty one and
    // depend on their options alone.
    if (n == "integer") p.set_attrs = bit(Decl_Attr::Integer);
    else if (n == "float") p.float_kind = Float_Kind::General;
    else if (n == "nameref") p.set_attrs = bit(Decl_Attr::Nameref);
    else if (n == "functions") p.func_mode = true;
    else if (n == "autoload") p.func_mode = p.mark_autoload = true;
    else if (n == "compound") p.compound = true;
    return declare_run(sh, args, false, p);
}

// bash `export` and `readonly`: declarations with -x or -r that never make locals.
int64_t bi_export_bash(Shell& sh, std::vector<std::string>& args) {
    std::string flag = args[0] == "readonly" ? "-r" : "-x";
    std::vector<std::string> rest;
    std::vector<uint8_t> marks;
    // The new argument list keeps the command's name first, for the messages. "-g" is what
    // prevents locals inside a function, and the attribute option stands at index 2, where "-n"
    // can replace it.
    rest.push_back(args[0]);
    rest.push_back("-g");
    rest.push_back(flag);
    // `marks` must stay parallel to `rest`; the three words put in here are not lists.
    marks.assign(3, 0);
    bool listing = true;
    for (size_t i = 1; i < args.size(); ++i) {
        if (args[i] == "-n" && flag == "-x") {
            // "export -n" takes the export mark away, which is the same as declaring with "+x".
            // The word itself is dropped and gets no mark.
            rest[2] = "+x";
            continue;
        }
        // Stays true when there was nothing but -p and -n, and the command then lists.
        if (args[i] != "-p") listing = false;
        rest.push_back(args[i]);
        marks.push_back(sh.builtin.raw_flags && i < sh.builtin.raw_count &&
                        sh.builtin.raw_flags[i]);
    }
    if (listing) {
        std::string out;
        for (const std::string& n : sorted_names(sh)) {
            const Var* v = sh.vars.find(n);
            if (v && (flag == "-r" ? v->readonly : v->exported)) out += declare_line(sh, n, *v);
        }
        write_out(sh, out);
        return 0;
    }
    // The marks of the outer call are numbered by `args`, but declare_run now gets `rest`, where
    // each word sits at another index. The shell's pointer is switched to the new marks for this
    // one call and then put back, because `marks` ends with this function.
    const bool* outer = sh.builtin.raw_flags;
    size_t outer_count = sh.builtin.raw_count;
    // The marks are kept as bytes because a std::vector<bool> packs its bits and has no array of
    // bool to point to.
    sh.builtin.raw_flags = reinterpret_cast<const bool*>(marks.data());
    sh.builtin.raw_count = marks.size();
    int64_t st = declare_run(sh, rest, false, {});
    sh.builtin.raw_flags = outer;
    sh.builtin.raw_count = outer_count;
    return st;
}

// bash `unset`: -f, -v, -n, array elements, and a function when no variable has the name.
int64_t bi_unset_bash(Shell& sh, std::vector<std::string>& args) {
    bool functions = false, vars_only = false, ref = false;
    // The result is the index of the first operand, or empty once the callback has refused a
    // letter, with the message already written.
    std::optional<size_t> first = option_letters(args, [&](char c, Option_Walk&) {
        if (c == 'f') functions = true;
        else if (c == 'v') vars_only = true;
        else if (c == 'n') ref = true;
        else {
            shell_error(sh, "unset: -%c: invalid option", c);
            fd_write(sh, 2, "unset: usage: unset [-f] [-v] [-n] [name ...]\n");
            return false;
        }
        return true;
    });
    if (!first) return 2;
    size_t i = *first;
    int64_t status = 0;
    for (; i < args.size(); ++i) {
        const std::string& n = args[i];
        if (functions) {
            // A name that is no function is passed over without a message, and the status stays 0.
            sh.functions.erase(n);
            continue;
        }
        size_t open = n.find('[');
        // An empty name holds no bracket, so the test stops before back() is called on it; the
        // name check below then refuses it.
        if (open != std::string::npos && open > 0 && n.back() == ']') {
            std::string name = n.substr(0, open);
            if (!is_decl_name(name, ksh_rules(sh))) {
                shell_error(sh, "unset: `%s': not a valid identifier", n.c_str());
                status = 1;
            } else if (!elem_unset(sh, name, n.substr(open + 1, n.size() - open - 2))) {
                status = 1;
            }
            continue;
        }
        if (!is_decl_name(n, ksh_rules(sh))) {
            shell_error(sh, "unset: `%s': not a valid identifier", n.c_str());
            status = 1;
            continue;
        }
        // With -n the record itself is erased, which removes a reference and leaves its target
        // alone. This path does not go through var_unset, so it has to test for readonly here.
        if (ref) {
            if (const Var* v = sh.vars.find(n); v && v->readonly) {
                shell_error(sh, "unset: %s: cannot unset: readonly variable", n.c_str());
                status = 1;
            } else {
                sh.vars.erase(n);
            }
            continue;
        }
        // A variable comes before a function of the same name: the first "unset f" removes the
        // variable and the second the function. With -v the function is left alone.
        if (!vars_only && !sh.vars.find(n) && sh.functions.find(n)) {
            sh.functions.erase(n);
            continue;
        }
        if (!var_unset(sh, n)) status = 1;
    }
    return status;
}

// ---- shopt ----

namespace {

struct Shopt_Name {
    std::string_view name;
    Shopt option;
};
// These names are tied to a flag of the shell and go through shopt_on and shopt_set; the names in
// the two lists below have only a remembered value.
constexpr Shopt_Name kShopts_source[] = {
    {"nullglob", Shopt::Nullglob},
    {"failglob", Shopt::Failglob},
    {"dotglob", Shopt::Dotglob},
    {"nocaseglob", Shopt::Nocaseglob},
    {"extglob", Shopt::Extglob},
    {"globstar", Shopt::Globstar},
    {"lastpipe", Shopt::Lastpipe},
    {"nocasematch", Shopt::Nocasematch},
    {"expand_aliases", Shopt::Expand_Aliases},
    {"inherit_errexit", Shopt::Inherit_Errexit},
};
constexpr auto kShopts = base::text_rows<kShopts_source, &Shopt_Name::name>();

// Names accepted and remembered but acting on nothing, with their defaults.
constexpr std::string_view kInert_On_source[] = {"complete_fullquote",
                                                 "cmdhist",
                                                 "extquote",
                                                 "force_fignore",
                                                 "globasciiranges",
                                                 "globskipdots",
                                                 "interactive_comments",
                                                 "patsub_replacement",
                                                 "progcomp",
                                                 "promptvars",
                                                 "sourcepath",
                                                 "hostcomplete"};
constexpr auto kInert_On = base::text_rows<kInert_On_source, base::whole_row>();
constexpr std::string_view kInert_Off_source[] = {"autocd",
                                                  "assoc_expand_once",
                                                  "cdable_vars",
                                                  "cdspell",
                                                  "checkhash",
                                                  "checkjobs",
                                                  "checkwinsize",
                                                  "compat31",
                                                  "compat32",
                                                  "compat40",
                                                  "compat41",
                                                  "compat42",
                                                  "compat43",
                                                  "compat44",
                                                  "direxpand",
                                                  "dirspell",
                                                  "execfail",
                                                  "extdebug",
                                                  "gnu_errfmt",
                                                  "histappend",
                                                  "histreedit",
                                                  "histverify",
                                                  "huponexit",
                                                  "lithist",
                                                  "localvar_inherit",
                                                  "localvar_unset",
                                                  "login_shell",
                                                  "mailwarn",
                                                  "no_empty_cmd_completion",
                                                  "noexpand_translation",
                                                  "progcomp_alias",
                                                  "restricted_shell",
                                                  "shift_verbose",
                                                  "varredir_close",
                                                  "xpg_echo"};
constexpr auto kInert_Off = base::text_rows<kInert_Off_source, base::whole_row>();

// -1 when the name is unknown.
int shopt_get(const Shell& sh, std::string_view name) {
    // The order of the lookups matters. Options with a flag come first, then login_shell from the
    // shell's own state, then a value stored by shopt_put, and last the default given by the list
    // that holds the name. A stored value therefore hides the default.
    for (const Shopt_Name& s : kShopts)
        if (s.name == name) return shopt_on(sh, s.option);
    if (name == "login_shell") return sh.opt.login_shell;
    if (const bool* v = sh.opt.inert_shopts.find(name)) return *v;
    for (std::string_view n : kInert_On)
        if (n == name) return 1;
    for (std::string_view n : kInert_Off)
        if (n == name) return 0;
    return -1;
}

bool shopt_put(Shell& sh, std::string_view name, bool on) {
    for (const Shopt_Name& s : kShopts)
        if (s.name == name) {
            shopt_set(sh, s.option, on);
            return true;
        }
    // The name is checked before storing, so the table of remembered values never gets a name that
    // shopt_get would not otherwise know.
    if (shopt_get(sh, name) < 0) return false;
    sh.opt.inert_shopts.put(name, on);
    return true;
}

std::vector<std::string_view> all_shopt_names() {
    std::vector<std::string_view> names;
    for (const Shopt_Name& s : kShopts) names.push_back(s.name);
    for (std::string_view n : kInert_On) names.push_back(n);
    for (std::string_view n : kInert_Off) names.push_back(n);
    // The names come from three lists and are merged into one sorted order for the listings. The
    // views point to string literals, so they stay valid after the function returns.
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return names;
}

} // namespace

// Joins the names of the options that are on with colons, in sorted order, such as
// "cmdhist:extglob:sourcepath". It is empty when none is on.
std::string shopts_on_text(const Shell& sh) {
    std::string out;
    for (std::string_view n : all_shopt_names()) {
        if (shopt_get(sh, n) != 1) continue;
        if (!out.empty()) out += ':';
        out += n;
    }
    return out;
}

int64_t bi_shopt(Shell& sh, std::vector<std::string>& args) {
    bool set = false, unset = false, quiet = false, print = false, set_o = false;
    std::optional<size_t> first = option_letters(args, [&](char c, Option_Walk&) {
        switch (c) {
        case 's': set = true; break;
        case 'u': unset = true; break;
        case 'q': quiet = true; break;
        case 'p': print = true; break;
        case 'o': set_o = true; break;
        default:
            shell_error(sh, "shopt: -%c: invalid option", c);
            fd_write(sh, 2, "shopt: usage: shopt [-pqsu] [-o] [optname ...]\n");
            return false;
        }
        return true;
    });
    if (!first) return 2;
    size_t i = *first;
    if (set && unset) {
        shell_error(sh, "shopt: cannot set and unset shell options simultaneously");
        return 1;
    }
    std::vector<std::string> names(args.begin() + std::ptrdiff_t(i), args.end());
    // With -p each line is a command that restores the option when run, such as "shopt -s
    // extglob"; otherwise the name is padded to 20 columns and followed by on or off.
    auto line = [&](std::string_view n, bool on) {
        if (print) return std::string("shopt ") + (on ? "-s " : "-u ") + std::string(n) + "\n";
        return base::str_printf("%-20s\t%s\n", std::string(n).c_str(), on ? "on" : "off");
    };
    if (set_o) { // sets, clears or queries; prints nothing
        int64_t status = 0;
        for (const std::string& n : names) {
            Option_Flag f = set_option_flag(sh, n);
            if (!f.flag) {
                shell_error(sh, "shopt: %s: invalid option name", n.c_str());
                status = 1;
                continue;
            }
            // Giving both -s and -u was refused above, so `set` alone carries the value to store:
            // true for -s, false for -u.
            if (set || unset) option_flag_store(f, set);
            else if (!(f.negated ? !*f.flag : *f.flag)) status = 1;
        }
        return status;
    }
    if (names.empty()) {
        if (quiet) return 0;
        std::string out;
        for (std::string_view n : all_shopt_names()) {
            bool on = shopt_get(sh, n) > 0;
            // Without names, -s and -u change nothing and choose which options are listed.
            if ((set && !on) || (unset && on)) continue;
            out += line(n, on);
        }
        fd_write(sh, 1, out);
        return 0;
    }
    int64_t status = 0;
    std::string out;
    for (const std::string& n : names) {
        int v = shopt_get(sh, n);
        if (v < 0) {
            shell_error(sh, "shopt: %s: invalid shell option name", n.c_str());
            status = 1;
            continue;
        }
        if (set || unset) {
            // `set` is false when -u was given, so the one call serves both. Changing an option
            // prints nothing.
            shopt_put(sh, n, set);
            continue;
        }
        // A query answers through its status: 0 when the named options are all on, 1 when one is
        // off or unknown. -q leaves out just the lines.
        if (!v) status = 1;
        if (!quiet) out += line(n, v > 0);
    }
    fd_write(sh, 1, out);
    return status;
}

// ---- mapfile and read ----

namespace {

// A count or a descriptor number: decimal digits only, so "010" is ten, as users write it.
bool decimal(std::string_view t, int64_t* out) {
    // Signs and blanks are refused here. from_chars then reports a number too large for int64_t as
    // an error, so the caller gets false and not a wrapped value.
    if (t.empty() || t.find_first_not_of("0123456789") != std::string_view::npos) return false;
    auto [end, err] = std::from_chars(t.data(), t.data() + t.size(), *out);
    return err == std::errc() && end == t.data() + t.size();
}

// 0 to 9, or a named slot that is open.
bool slot_number(const Shell& sh, std::string_view t, int* out) {
    int64_t v = 0;
    // The upper bound is tested before the number is used as an index into the slot table. Above
    // the plain slots, an fd of 0 marks a slot that is not open.
    if (!decimal(t, &v) || v >= kSlot_Table || (v >= kSlots && sh.slots.fd[v] == 0)) return false;
    *out = int(v);
    return true;
}

} // namespace

int64_t bi_mapfile(Shell& sh, std::vector<std::string>& args) {
    std::string_view cmd = args[0];
    char delim = '\n';
    // An origin of -1 means -O was not given. That differs from "-O 0", which also starts at index
    // 0 but keeps the elements the array already has.
    int64_t count = 0, origin = -1, skip = 0, quantum = 5000;
    int slot = 0;
    bool strip = false;
    std::string callback; // -C: run every quantum lines with the next index and the line
    size_t i = 1;
    for (; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--") {
            ++i;
            break;
        }
        if (a.size() < 2 || a[0] != '-') break;
        char c = a[1];
        if (c == 't' && a.size() == 2) {
            strip = true;
            continue;
        }
        if (std::string_view("OnsucCd").find(c) == std::string_view::npos) {
            shell_error(sh, "%.*s: -%c: invalid option", int(cmd.size()), cmd.data(), c);
            return 2;
        }
        std::string arg;
        // The argument is the rest of the word or the next word, so "-n5" and "-n 5" mean the
        // same.
        if (a.size() > 2) arg = a.substr(2);
        else if (i + 1 < args.size()) arg = args[++i];
        else {
            shell_error(sh, "%.*s: -%c: option requires an argument", int(cmd.size()), cmd.data(),
                        c);
            return 2;
        }
        if (c == 'd') {
            // An empty argument selects the NUL byte, which suits input such as the output of find
            // -print0.
            delim = arg.empty() ? '\0' : arg[0];
            continue;
        }
        if (c == 'C') {
            callback = arg;
            continue;
        }
        int64_t v = 0;
        bool ok = decimal(arg, &v);
        // slot_number checks the range and that a named slot is open, and it stores the descriptor
        // in `slot`.
        if (c == 'u') ok = ok && slot_number(sh, arg, &slot);
        if (!ok) {
            const char* what = c == 'O'               ? "array origin"
                               : c == 'u' || c == 'c' ? "file descriptor specification"
                                                      : "line count";
            shell_error(sh, "%.*s: %s: invalid %s", int(cmd.size()), cmd.data(), arg.c_str(), what);
            return 1;
        }
        if (c == 'O') origin = v;
        else if (c == 'c') quantum = v;
        else if (c == 'n') count = v;
        else if (c == 's') skip = v;
    }
    // Only the first operand is used, and MAPFILE is the default array, as in bash.
    std::string name = i < args.size() ? args[i] : "MAPFILE";
    if (!is_decl_name(name, ksh_rules(sh))) {
        shell_error(sh, "%.*s: `%s': not a valid identifier", int(cmd.size()), cmd.data(),
                    name.c_str());
        return 1;
    }
    int64_t next = 0;
    // Without -O the array is emptied first. With it, elements outside the range written stay as
    // they were.
    if (origin < 0) {
        if (!arr_clear(sh, name, Var_Kind::Indexed)) return 1;
    } else {
        if (!arr_of(sh, name, Var_Kind::Indexed)) return 1;
        next = origin;
    }
    int64_t stored = 0, line_no = 0;
    std::string line;
    bool more = true;
    // Without a count everything is read, so a pipe may be read in blocks too.
    Slot_Reader in(slot_fd(sh, slot), count == 0);
    while (more && (count == 0 || stored < count)) {
        line.clear();
        char c;
        // Tells a last line without a delimiter, which is kept, from the end of the input, which
        // is not a line. "a", a line break and "b" give two elements; input that ends right after
        // a line break gives no empty extra one.
        bool got = false;
        while ((more = in.next(&c))) {
            got = true;
            if (c == delim) break;
            line += c;
        }
        if (!got) break;
        // The delimiter is put back only if it was really read, so an unfinished last line is
        // stored as it stood.
        if (more && !strip) line += delim;
        // Skipped lines are read and dropped. They count neither towards -n nor towards the
        // callback.
        if (line_no++ < skip) continue;
        // The callback runs before the line is stored and gets the index about to be filled. With
        // -c 2 and no origin it runs at the second line with index 1 and at the fourth with index
        // 3. A quantum of 0 has to be tested first, as the remainder would divide by zero.
        if (!callback.empty() && quantum > 0 && (stored + 1) % quantum == 0) {
            // The reader may hold input beyond this line, and the callback may read the same
            // descriptor, so this comes before it runs.
            in.give_back();
            run_text(sh, callback + " " + int_text(next) + " " + shell_quote(line), sh.lineno, "");
            // A return, break or exit inside the callback ends mapfile at once. The current line
            // is not stored, and the status is the one the callback left.
            if (sh.flow.ctl != Ctl_None) return sh.status;
        }
        if (!index_set(sh, name, next++, line, false)) return 1;
        ++stored;
    }
    return 0;
}

namespace {

// The terminal mode of read -s (no echo) and read -n/-N (each key at once), set for one read and
// put back on every way out: the return paths through the destructor, and the signals that end
// or stop the shell through a handler that puts it back before the signal goes on as before.
class Read_Tty_Mode {
public:
    Read_Tty_Mode(int fd, bool silent, bool by_key) {
        // A descriptor that is not a terminal is left alone, and active_ stays false, so the
        // destructor does nothing for it.
        if (fd < 0 || !(silent || by_key) || !isatty(fd) || tcgetattr(fd, &s_saved) != 0) return;
        termios mode = s_saved;
        if (silent) mode.c_lflag &= ~tcflag_t(ECHO | ECHOE | ECHOK | ECHONL);
        if (by_key) {
            // Without ICANON the terminal hands over keys before the line is finished. VMIN 1 with
            // VTIME 0 makes a read wait for one byte with no timer.
            mode.c_lflag &= ~tcflag_t(ICANON);
            mode.c_cc[VMIN] = 1;
            mode.c_cc[VTIME] = 0;
        }
        std::lock_guard<std::mutex> lock(s_mutex);
        if (s_fd >= 0) return; // another read holds the terminal
        // s_fd is set before the handlers are installed, because on_signal uses it, and the mode
        // is changed after them, so a signal arriving in between still finds a way to restore the
        // terminal.
        s_fd = fd;
        struct sigaction sa {};
        sa.sa_handler = on_signal;
        sigemptyset(&sa.sa_mask);
        for (size_t k = 0; k < std::size(kSignals); ++k) sigaction(kSignals[k], &sa, &s_old[k]);
        // TCSADRAIN lets output already written, such as the prompt, reach the terminal before the
        // mode changes.
        tcsetattr(fd, TCSADRAIN, &mode);
        active_ = true;
    }
    ~Read_Tty_Mode() {
        if (!active_) return;
        std::lock_guard<std::mutex> lock(s_mutex);
        // The terminal is restored while the handlers are still in place, and s_fd is released
        // last, so another read can take the terminal only once both are back to normal.
        tcsetattr(s_fd, TCSADRAIN, &s_saved);
        for (size_t k = 0; k < std::size(kSignals); ++k) sigaction(kSignals[k], &s_old[k], nullptr);
        s_fd = -1;
    }
    // A copy would restore the terminal and the signals a second time, perhaps while another read
    // holds them.
    Read_Tty_Mode(const Read_Tty_Mode&) = delete;
    Read_Tty_Mode& operator=(const Read_Tty_Mode&) = delete;

private:
    static constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP};
    static void on_signal(int sig) {
        // The handler does not take the mutex, since it may have interrupted the thread that holds
        // it. TCSANOW applies the mode without waiting for output to drain.
        tcsetattr(s_fd, TCSANOW, &s_saved);
        for (size_t k = 0; k < std::size(kSignals); ++k)
            if (kSignals[k] == sig) sigaction(sig, &s_old[k], nullptr);
        raise(sig); // delivered as the shell would have had it, once this handler returns
    }
    // The state is static because a signal handler gets no object to work on. That is also why one
    // read at a time can hold the terminal.
    static inline std::mutex s_mutex;
    static inline termios s_saved{};
    static inline int s_fd = -1;
    static inline struct sigaction s_old[std::size(kSignals)]{};
    bool active_ = false;
};

} // namespace

// read with bash's options, in the order bash does its work, since its statuses and messages
// depend on which step fails: the options (a bad one is status 2 with the usage line, a bad
// number, timeout or descriptor 1), the names checked as identifiers or array elements, the
// prompt (only on a terminal), the terminal mode for -s and -n (put back on every way out by
// Read_Tty_Mode), the wait for -t (142 when it runs out; -t 0 only asks whether input waits),
// then the read itself byte by byte through Slot_Reader, which reads no further than the
// delimiter, so the next command reading the same descriptor starts where read stopped. The
// bytes are kept beside a mark of which came escaped, because an escaped IFS character does not
// split fields. -N stores the text as read; otherwise the fields are split by IFS into the names
// (the last taking the rest) or the -a array, or the whole line goes to REPLY. The status is 1
// when the input ended before the delimiter, even though what was read is stored.
int64_t bi_read_bash(Shell& sh, std::vector<std::string>& args) {
    bool raw = false, exact = false, silent = false;
    std::string array, prompt;
    char delim = '\n';
    // -1 stands for no limit. Zero is a real limit: the input is then not read at all and the
    // status is 0.
    int64_t limit = -1;
    double timeout = -1;
    int slot = 0;
    auto usage = [&] {
        fd_write(sh, 2,
                 "read: usage: read [-Eers] [-a array] [-d delim] [-i text] [-n nchars] "
                 "[-N nchars] [-p prompt] [-t timeout] [-u fd] [name ...]\n");
    };
    // The callback can only say that it failed, so the status to return, 1 or 2, is passed out
    // through this variable.
    int64_t fault = 0;
    std::optional<size_t> first = option_letters(args, [&](char c, Option_Walk& w) {
        if (c == 's') silent = true;
        // These three letters take no argument, and -E and -e have no effect here.
        if (c == 'E' || c == 'e' || c == 's') return true;
        if (c == 'r') {
            raw = true;
            return true;
        }
        if (std::string_view("Nadinptu").find(c) == std::string_view::npos) {
            shell_error(sh, "read: -%c: invalid option", c);
            usage();
            fault = 2;
            return false;
        }
        std::string arg;
        if (!w.argument(&arg)) {
            shell_error(sh, "read: -%c: option requires an argument", c);
            usage();
            fault = 2;
            return false;
        }
        switch (c) {
        case 'a': array = arg; break;
        case 'd': delim = arg.empty() ? '\0' : arg[0]; break;
        case 'p': prompt = arg; break;
        case 'i': break;
        case 'n':
        case 'N': {
            int64_t v = 0;
            if (!decimal(arg, &v)) {
                shell_error(sh, "read: %s: invalid number", arg.c_str());
                fault = 1;
                return false;
            }
            limit = v;
            // -n and -N share one limit, so the last one given decides both the number and whether
            // the delimiter counts.
            exact = c == 'N';
            break;
        }
        case 't': {
            // Decimal seconds, a fraction allowed: no sign, exponent, hexadecimal or "inf".
            size_t point = arg.find('.');
            // The text is split at the first point and both parts must be digits: "1.5", "2." and
            // ".5" pass, "." has no digits at all, and "1.2.3" leaves "2.3" as its fraction and is
            // refused.
            std::string_view whole = std::string_view(arg).substr(0, point);
            std::string_view frac = point == std::string::npos
                                        ? std::string_view()
                                        : std::string_view(arg).substr(point + 1);
            auto digits = [](std::string_view d) {
                return d.find_first_not_of("0123456789") == std::string_view::npos;
            };
            double v = std::strtod(arg.c_str(), nullptr);
            // The test for a finite value is still needed after the digit checks, because a very
            // long run of digits overflows to infinity.
            if (whole.size() + frac.size() == 0 || !digits(whole) || !digits(frac) ||
                !std::isfinite(v)) {
                shell_error(sh, "read: %s: invalid timeout specification", arg.c_str());
                fault = 1;
                return false;
            }
            timeout = v;
            break;
        }
        case 'u':
            if (!slot_number(sh, arg, &slot)) {
                shell_error(sh, "read: %s: invalid file descriptor specification", arg.c_str());
                fault = 1;
                return false;
            }
            break;
        }
        return true;
    });
    if (!first) return fault;
    size_t i = *first;
    std::vector<std::string> names(args.begin() + std::ptrdiff_t(i), args.end());
    // A name may be an array element, NAME[sub]; the name before the bracket.
    auto base_len = [](const std::string& name) {
        // back() is reached only when a bracket was found, so an empty name does not get that far.
        // For "a[12]" the result is 1, and for a plain name it is the whole length.
        size_t open = name.find('[');
        return open != std::string::npos && name.back() == ']' ? open : name.size();
    };
    auto store = [&](const std::string& name, const std::string& value) {
        size_t len = base_len(name);
        if (len == name.size()) return var_set(sh, name, value, false);
        // Without the name and the two brackets, "a[12]" leaves the two characters "12".
        std::string_view sub = std::string_view(name).substr(len + 1, name.size() - len - 2);
        return elem_assign(sh, std::string_view(name).substr(0, len), sub, false, value);
    };
    // The names are checked before any input is taken, so a mistake in one does not cost the user
    // a line.
    for (const std::string& n : names)
        if (!is_decl_name(n.substr(0, base_len(n)), ksh_rules(sh))) {
            shell_error(sh, "read: `%s': not a valid identifier", n.c_str());
            return 1;
        }
    // The array's name too: an array named "a b" could never be read back.
    if (!array.empty() && !is_decl_name(array, ksh_rules(sh))) {
        shell_error(sh, "read: `%s': not a valid identifier", array.c_str());
        return 1;
    }
    int fd = slot_fd(sh, slot);
    // The prompt goes to descriptor 2, so it does not end up in output that is captured or piped.
    if (!prompt.empty() && fd >= 0 && isatty(fd)) fd_write(sh, 2, prompt);
    // Declared at function level so that it lasts until the return; its destructor then also
    // covers the failures while storing.
    Read_Tty_Mode tty(fd, silent, limit > 0);
    if (timeout >= 0) {
        if (fd < 0) return 142;
        pollfd p{fd, POLLIN, 0};
        int r;
        // poll takes milliseconds, so 0.25 becomes 250. A signal that interrupts the wait starts
        // it again with the full time.
        do r = poll(&p, 1, int(timeout * 1000));
        while (r < 0 && errno == EINTR);
        if (r <= 0) return 142;
        // Nothing has been read or stored at this point, so the variables keep their values.
        if (timeout == 0) return 0;
    }
    // The two strings grow together, one mark per byte: \1 for an escaped byte and \0 for a plain
    // one. read_fields gets both, so a change that adds to one must add to the other.
    std::string text, escaped;
    // Starts as the status for input that ended early and becomes 0 when the delimiter or the
    // limit is reached.
    int64_t status = 1;
    if (limit == 0) status = 0;
    // NUL bytes are taken out of the input as if they were not there (unless one ends the read,
    // -d ''): a value cut at a NUL when it becomes a program's argument or a file name would
    // name another file. -n and -N count characters in a UTF-8 locale: the read ends once the
    // last one is whole.
    Slot_Reader in(fd);
    int64_t chars = 0;
    int pending = 0; // continuation bytes the last character still wants
    while (limit != 0) {
        char c;
        if (!in.next(&c)) break;
        // Tested before NUL bytes are dropped, so that with -d '' a NUL still ends the read. With
        // -N the delimiter is ordinary text.
        if (c == delim && !exact) {
            status = 0;
            break;
        }
        if (c == '\0') continue;
        if (c == '\\' && !raw) {
            char n;
            bool more;
            // Looks for the byte that the backslash escapes, passing over NUL bytes as the main
            // loop does. If the input ends first, the backslash is dropped.
            while ((more = in.next(&n)) && n == '\0') {}
            if (!more) break;
            if (n == '\n' && delim == '\n') continue; // a line continues; with -d it is text
            text += n;
            escaped += '\1';
        } else {
            text += c;
            escaped += '\0';
        }
        if (limit > 0) {
            // One byte was added just above, so back() is valid. Skipped NUL bytes and continued
            // lines do not reach this point and are not counted.
            unsigned char b = static_cast<unsigned char>(text.back());
            // A byte that is no continuation begins a new character even while some are still
            // wanted, so malformed UTF-8 cannot hold up the count.
            if (pending > 0 && (b & 0xC0) == 0x80) {
                --pending;
            } else {
                ++chars;
                // The lead byte tells how many bytes follow. With a limit of 1, the bytes C3 A9
                // give one character with 1 pending at C3 and 0 pending at A9, where the read
                // ends. Outside a UTF-8 locale each byte is a character.
                pending = !sh.utf8_locale || b < 0xC0 ? 0 : b < 0xE0 ? 1 : b < 0xF0 ? 2 : 3;
            }
            if (chars >= limit && pending == 0) {
                status = 0;
                break;
            }
        }
    }
    // A failed assignment turns the status into 1 even when the read itself went well.
    if (exact) return store(names.empty() ? "REPLY" : names[0], text) ? status : 1;
    // Without names the text is not split, so REPLY keeps its leading and trailing blanks.
    if (names.empty() && array.empty()) return var_set(sh, "REPLY", text, false) ? status : 1;
    std::vector<std::string> fields =
        read_fields(text, escaped, ifs_value(sh), array.empty() ? names.size() : 0);
    if (!array.empty()) {
        // A readonly array is reported before arr_clear is called, so its elements are still there
        // afterwards.
        if (const Var* v = sh.vars.find(array); v && v->readonly) {
            shell_error(sh, "%s: readonly variable", array.c_str());
            return 1;
        }
        // Old elements are removed first; otherwise a shorter line would leave the tail of the
        // previous one in the array.
        if (!arr_clear(sh, array, Var_Kind::Indexed)) return 1;
        for (size_t f = 0; f < fields.size(); ++f)
            if (!index_set(sh, array, int64_t(f), fields[f], false)) return 1;
        return status;
    }
    // The loop relies on read_fields returning a field for each name, since it was given their
    // number. Names are filled from left to right, and a failure stops the loop with the earlier
    // ones already stored.
    for (size_t v = 0; v < names.size(); ++v)
        if (!store(names[v], fields[v])) return 1;
    return status;
}

} // namespace kivosh
