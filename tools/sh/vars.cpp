// Variables: assignment with its side effects and attributes, removal, name references, ksh
// justification, array payload stores and the integer literal reader.
// Entry points: var_set, var_put, var_unset, nameref_target, arith_parse_int,
// parse_int_in_range.
// Covered by tools/sh/test/vars_test.cpp.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>

#include "base/clock.h"
#include "base/text.h"
#include "base/utf8.h"
#include "regex/unicode.h"
#include "tools/sh/shell.h"

namespace kivosh {

namespace {

// References followed by one assignment or removal before the chain counts as a cycle; a
// chain of three or more names that loops would otherwise recurse without end.
constexpr int kMax_Nameref_Hops = 10;

// The blanks that ksh number reading and justification strip; is_space further down accepts more
// characters.
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n'; }

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }
char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; }

// A value in its variable's declared case: by character in a UTF-8 locale (bytes that are no
// UTF-8 unchanged), elsewhere only ASCII letters.
std::string declared_case(std::string_view text, bool upper, bool utf8) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        unsigned char b = static_cast<unsigned char>(text[i]);
        base::Utf8_Decoded d = base::utf8_decode(text, i);
        // All three cases go on byte by byte. The ASCII mapping leaves bytes of 0x80 and above as
        // they are, so text that is not valid UTF-8 passes through unharmed.
        if (b < 0x80 || !utf8 || !d.valid) {
            out += upper ? ascii_upper(char(b)) : ascii_lower(char(b));
            ++i;
            continue;
        }
        int32_t cp = int32_t(d.cp);
        // The converted character may take a different number of bytes, which is why the result is
        // built apart and the input is advanced by the decoded length.
        base::utf8_append(out, uint32_t(upper ? regex::simple_upper(cp) : regex::simple_lower(cp)));
        i += d.len;
    }
    return out;
}

// Number of characters: bytes, or UTF-8 code points (continuation bytes not counted).
size_t char_count(std::string_view s, bool utf8) {
    if (!utf8) return s.size();
    size_t n = 0;
    for (unsigned char c : s) n += (c & 0xC0) != 0x80;
    return n;
}

// Byte offset of the character with index k.
size_t char_offset(std::string_view s, size_t k, bool utf8) {
    // An index at or past the end gives the size of the text. In UTF-8 only bytes that start a
    // character are counted, so a cut made at the result does not split one: in a text of two-byte
    // characters, k = 2 gives offset 4.
    if (!utf8) return std::min(k, s.size());
    size_t i = 0, seen = 0;
    for (; i < s.size(); ++i) {
        if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
            if (seen == k) return i;
            ++seen;
        }
    }
    return s.size();
}

// Assigning one of these makes var_set_depth work out utf8_locale again, so the list must name the
// same variables as locale_is_utf8.
bool is_locale_name(std::string_view n) { return n == "LC_ALL" || n == "LC_CTYPE" || n == "LANG"; }

// Writes ksh's base#digits form; base 0, meaning none declared, and base 10 give a plain number.
// The digit table has 64 entries, so the base must lie between 2 and 64: 63 in base 64 is "64#_".
std::string int_in_base(int64_t v, int base) {
    if (base == 0 || base == 10) return std::to_string(v);
    static const char digits[] = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ@_";
    // The magnitude is taken in unsigned arithmetic because the positive counterpart of INT64_MIN
    // does not fit in int64_t.
    uint64_t mag = v < 0 ? uint64_t(0) - uint64_t(v) : uint64_t(v);
    std::string d;
    // Digits come out lowest first and are put in front. 255 in base 16 gives f and then f; zero
    // still gets its one digit because the test comes last.
    do {
        d.insert(d.begin(), digits[mag % uint64_t(base)]);
        mag /= uint64_t(base);
    } while (mag);
    return base::str_printf("%s%d#%s", v < 0 ? "-" : "", base, d.c_str());
}

// ksh numeric attributes: evaluates and formats the value; false when evaluation failed.
bool ksh_numeric(Shell& sh, const Var& v, std::string_view value, std::string* out) {
    size_t b = 0, e = value.size();
    while (b < e && is_blank(value[b])) ++b;
    while (e > b && is_blank(value[e - 1])) --e;
    int64_t i = 0;
    double f = 0;
    bool is_float = false;
    // Blank text counts as 0 and does not need the evaluator. The trimmed bounds serve only this
    // test; the evaluator receives the value as it was given.
    if (b < e) {
        auto eval = sh.services.arith_ksh;
        if (!eval) {
            shell_error(sh, "%.*s: arithmetic is not available", int(value.size()), value.data());
            return false;
        }
        if (!eval(sh, value, &i, &f, &is_float)) return false;
    }
    if (v.float_kind == Float_Kind::None) {
        // The range is tested before the cast, because converting a double outside the range of
        // int64_t is undefined. The bound is 2^63 as a double, one more than INT64_MAX.
        if (is_float) {
            // Truncate toward zero; NaN and infinities give 0.
            if (std::isnan(f) || std::isinf(f)) i = 0;
            else if (f >= 9.2233720368547758e18) i = INT64_MAX;
            else if (f <= -9.2233720368547758e18) i = INT64_MIN;
            else i = int64_t(f);
        }
        *out = int_in_base(i, v.base);
        return true;
    }
    double x = is_float ? f : double(i);
    int digits;
    char fmt[16];
    // Precision 0 is a real choice here and prints no decimals; only a negative one falls back to
    // six.
    if (v.float_kind == Float_Kind::Fixed) {
        digits = v.precision < 0 ? 6 : v.precision;
        std::snprintf(fmt, sizeof fmt, "%%.%df", std::min(digits, 100));
    } else {
        // The precision counts significant digits in this format, and 0 means the default of ten
        // as well.
        digits = v.precision <= 0 ? 10 : v.precision;
        std::snprintf(fmt, sizeof fmt, "%%.%dg", std::min(digits, 100));
    }
    *out = base::str_printf(fmt, x);
    return true;
}

// The integer attribute outside ksh mode: the result is plain decimal, without a base. On false
// nothing has been stored, so the variable keeps its old value.
bool integer_value(Shell& sh, std::string_view value, std::string* out) {
    auto eval = sh.services.arith_int;
    if (!eval) {
        shell_error(sh, "%.*s: arithmetic is not available", int(value.size()), value.data());
        return false;
    }
    int64_t i = 0;
    if (!eval(sh, value, &i)) return false;
    *out = std::to_string(i);
    return true;
}

// The export flag is only raised here, so a plain assignment to an exported variable leaves it
// exported. State that follows certain names, such as the locale, is updated by the caller.
void store_scalar(Shell& sh, std::string_view name, Var& v, std::string_view text, bool export_it) {
    v.value = Str(text);
    v.set = true;
    if (export_it || sh.opt.allexport) v.exported = true;
}

// Declared ahead because it and set_nameref call each other; hops counts the references already
// followed and bounds that recursion.
bool var_set_depth(Shell& sh, std::string_view name, std::string_view value, bool export_it,
                   int hops);

// A set scalar whose assignment has no effect beyond its value (the path store_scalar takes
// in var_set_depth, with no name that other state follows).
bool plain_scalar(const Shell& sh, std::string_view name, const Var* v) {
    // Must rule out everything var_set_depth treats specially. An attribute or a name with a side
    // effect that is added there but not here would be skipped by var_append_in_place.
    return v && v->set && !v->readonly && !v->compound && !v->nameref &&
           v->kind == Var_Kind::Scalar && !v->integer && v->case_conv == Case_Conv::None &&
           v->justify == Justify::None && v->float_kind == Float_Kind::None &&
           !is_locale_name(name) && name != "PWD" && name != "BASH_ARGV0" &&
           !(ksh_rules(sh) && sh.ksh.disc_defined) &&
           !(ksh_rules(sh) && (name == "SECONDS" || name == "RANDOM"));
}

bool set_nameref(Shell& sh, std::string_view name, std::string_view value, bool export_it,
                 int hops) {
    Nameref_Target t = nameref_target(sh.vars, name);
    // Copied because the name can be a view into the table, which the assignment below may change.
    std::string target(t.name);
    if (!t.followed || target == name || hops >= kMax_Nameref_Hops) {
        // No target yet, or the chain comes back: the reference itself takes the value.
        Var* v = sh.vars.find(name);
        if (!v) return false;
        v->value = Str(value);
        v->set = true;
        return true;
    }
    // A target such as "a[3]" refers to an array element: with the bracket at index 1 and a length
    // of 4, the subscript is the one character "3". A bracket in first place, or no closing one at
    // the end, makes it an ordinary name.
    size_t open = target.find('[');
    if (open != std::string::npos && open > 0 && target.back() == ']') {
        std::string arr_name = target.substr(0, open);
        std::string sub = target.substr(open + 1, target.size() - open - 2);
        auto assign = sh.services.elem_assign;
        if (!assign) {
            shell_error(sh, "%s: arrays are not available", target.c_str());
            return false;
        }
        return assign(sh, arr_name, sub, false, value);
    }
    // The target goes through the whole assignment again, so its own attributes and read-only flag
    // apply.
    return var_set_depth(sh, target, value, export_it, hops + 1);
}

// The stages run in a fixed order: discipline function, ksh's SECONDS and RANDOM, compound
// members, read-only check, plain store, reference, and last the attributes. A discipline function
// therefore runs even when the variable turns out to be read-only, and may change the value that
// the later stages see.
bool var_set_depth(Shell& sh, std::string_view name, std::string_view value_in, bool export_it,
                   int hops) {
    // Owns the text that value points to once a discipline function has run, so it has to live
    // until the function returns.
    std::string disc_value;
    std::string_view value = value_in;

    // ksh `.set` discipline: the function may change or drop the value.
    if (ksh_rules(sh) && sh.ksh.disc_defined && !sh.ksh.in_discipline) {
        std::string fname = std::string(name) + ".set";
        auto call = sh.services.call_function;
        if (call && sh.functions.find(fname)) {
            disc_value.assign(value_in);
            // Keeps the two assignments below, and those made by the function itself, from
            // starting a discipline in turn. It is cleared only after the result has been copied.
            sh.ksh.in_discipline = true;
            var_set(sh, ".sh.name", name, false);
            var_set(sh, ".sh.value", disc_value, false);
            call(sh, fname);
            const Var* out = sh.vars.find(".sh.value");
            // A function that unsets .sh.value drops the assignment; that counts as success and
            // the variable stays as it was.
            bool kept = out && out->set;
            if (kept) disc_value.assign(out->value.view());
            sh.ksh.in_discipline = false;
            if (!kept) return true;
            value = disc_value;
        }
    }

    // These two have no table entry in ksh mode; an assignment only adjusts the state behind them.
    // Text that is no integer changes nothing and still returns true.
    if (ksh_rules(sh) && (name == "SECONDS" || name == "RANDOM")) {
        int64_t n = 0;
        if (arith_parse_int(value, &n)) {
            if (name == "SECONDS") {
                // Chosen so that clock minus base plus offset equals n at this moment. With a base
                // of 100 and the clock at 130, assigning 5 stores -25.
                sh.dyn.seconds_offset = n + sh.dyn.seconds_base - base::wall_ns() / base::ns_per_s;
            } else {
                // The product wraps in unsigned arithmetic, and equal seeds give equal states.
                sh.dyn.random_state = uint64_t(n) * kRandom_Seed_Spread + 1;
            }
        }
        return true;
    }

    Var* found = sh.vars.find(name);
    // A read-only compound is left out, so the refusal further down finds its members still in
    // place.
    if (found && found->compound && !found->readonly) {
        // A plain value makes a compound variable plain again: its members go.
        found->compound = false;
        ksh_compound_clear(sh.vars, name);
        // Entries were erased from the table the pointer leads into, so it is looked up again.
        found = sh.vars.find(name);
    }
    // Stands in for a missing entry, so that the checks below can read attributes without a null
    // test; the entry itself is created by slot when there is a value to store.
    Var blank;
    const Var& cur = found ? *found : blank;
    if (cur.readonly) {
        if (bash_rules(sh))
            shell_error(sh, "%.*s: readonly variable", int(name.size()), name.data());
        else shell_error(sh, "%.*s: is read only", int(name.size()), name.data());
        return false;
    }

    // The common case: no attribute changes the text, so it is stored as given. plain_scalar
    // repeats these conditions.
    if (!cur.nameref && cur.kind == Var_Kind::Scalar && !cur.integer &&
        cur.case_conv == Case_Conv::None && cur.justify == Justify::None &&
        cur.float_kind == Float_Kind::None) {
        Var& v = found ? *found : sh.vars.slot(name);
        store_scalar(sh, name, v, value, export_it);
        // Has to follow the store, since locale_is_utf8 reads the table. Emptying LC_ALL, for
        // example, lets LC_CTYPE or LANG decide again.
        if (is_locale_name(name)) sh.utf8_locale = locale_is_utf8(sh);
        else if (name == "PWD") sh.dir.pwd = v.value;
        else if (name == "BASH_ARGV0" && bash_rules(sh) && !ksh_rules(sh)) sh.dollar0 = v.value;
        return true;
    }

    // Tested before the other attributes, so those of the reference itself are not applied to the
    // value; the target's are.
    if (cur.nameref) return set_nameref(sh, name, value, export_it, hops);

    std::string text;
    // In ksh mode both integer and float attributes evaluate the text. Elsewhere only the integer
    // attribute does, and a float attribute leaves the text as it is.
    if (ksh_rules(sh) && (cur.integer || cur.float_kind != Float_Kind::None)) {
        if (!ksh_numeric(sh, cur, value, &text)) return false;
    } else if (!ksh_rules(sh) && cur.integer) {
        if (!integer_value(sh, value, &text)) return false;
    } else {
        text.assign(value);
    }
    // Evaluation may have run code that changed the table.
    Var* v = sh.vars.find(name);
    if (!v) v = &sh.vars.slot(name);
    // Needs the table entry, not cur, because a width of 0 is replaced in the variable by the
    // length of this value and then holds for later ones.
    if (ksh_rules(sh) && v->justify != Justify::None) text = ksh_justify(*v, text, sh.utf8_locale);
    if (v->case_conv != Case_Conv::None)
        text = declared_case(text, v->case_conv == Case_Conv::Upper, sh.utf8_locale);

    // A scalar assigned to an array goes to element 0, or to the key "0" of an associative one.
    // The setter in services does the work when there is one; otherwise the payload is created
    // here on first use.
    switch (v->kind) {
    case Var_Kind::Scalar: store_scalar(sh, name, *v, text, export_it); return true;
    case Var_Kind::Indexed:
        if (auto set = sh.services.index_set) return set(sh, name, 0, text, false);
        if (!v->arr) v->arr = std::make_unique<Arr>();
        arr_index_put(*v->arr, 0, text);
        v->set = true;
        return true;
    case Var_Kind::Assoc:
        if (auto set = sh.services.assoc_set) return set(sh, name, "0", text, false);
        if (!v->arr) v->arr = std::make_unique<Arr>();
        arr_assoc_put(*v->arr, "0", text);
        v->set = true;
        return true;
    }
    return false;
}

} // namespace

namespace {

// The sign and base of an integer text as arith_parse_int reads them; the index of its digits.
[[gnu::always_inline]] inline size_t int_prefix(std::string_view s, bool* neg, int* base) {
    size_t i = 0;
    *neg = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) *neg = s[i++] == '-';
    *base = 10;
    // A prefix needs a second character, so "0" alone stays a decimal digit. "0x10" gives base 16
    // with its digits from index 2, "010" base 8 with its digits from index 1.
    if (s.size() - i > 1) {
        if (s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
            *base = 16;
            i += 2;
        } else if (s[i] == '0') {
            *base = 8;
            ++i;
        }
    }
    // One plus is skipped after the sign or prefix as well, so "-+5" reads as -5.
    if (i < s.size() && s[i] == '+') ++i;
    return i;
}

// The integer reader's loop; *fits tells whether the number stayed inside the signed range.
bool parse_int(std::string_view s, int64_t* out, bool* fits) {
    bool neg;
    int base;
    size_t i = int_prefix(s, &neg, &base);
    uint64_t v = 0;
    bool any = false;
    bool big = false;
    for (; i < s.size(); ++i) {
        char c = s[i];
        // Underscores are passed over wherever they stand and do not count as digits, so "_" alone
        // is refused.
        if (c == '_') continue;
        int d;
        if (c >= '0' && c <= '9') d = c - '0';
        else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
        else return false;
        // Letters up to f have a value in any base and are turned away here: a is 10, too large
        // for base 10, just as 8 is too large for base 8.
        if (d >= base) return false;
        // Tested before the multiplication, which wraps silently. Reading goes on afterwards,
        // because arith_parse_int wants the wrapped value and only parse_int_in_range looks at the
        // flag.
        if (v > (UINT64_MAX - uint64_t(d)) / uint64_t(base)) big = true;
        v = v * uint64_t(base) + uint64_t(d);
        any = true;
    }
    // A lone leading 0 followed by nothing else is the number 0 in base 8.
    if (!any && !(base == 8 && s.size() > 0)) return false;
    *fits = !big && v <= (neg ? uint64_t(INT64_MAX) + 1 : uint64_t(INT64_MAX));
    *out = int64_t(neg ? uint64_t(0) - v : v);
    return true;
}

} // namespace

// Too large a number is no error: it wraps modulo 2^64, so 2^64 + 1 gives 1. False means malformed
// text, blanks included, and leaves *out untouched.
bool arith_parse_int(std::string_view s, int64_t* out) {
    bool fits;
    return parse_int(s, out, &fits);
}

// Refuses what arith_parse_int would wrap. The negative side reaches one further, so
// -9223372036854775808 is accepted and the same digits without the sign are not. After a refusal
// for range *out already holds the wrapped value, so use it only on true.
bool parse_int_in_range(std::string_view s, int64_t* out) {
    bool fits = false;
    return parse_int(s, out, &fits) && fits;
}

namespace {

// Codes 9 to 13 are tab, line feed, vertical tab, form feed and carriage return.
bool is_space(unsigned char c) { return c == ' ' || (c >= 9 && c <= 13); }

} // namespace

// Strips ASCII white space and the UTF-8 forms of several wider spaces, among them U+00A0, U+2000
// to U+200A and U+3000. The result is a view into the caller's text and copies nothing.
std::string_view trim_space(std::string_view s) {
    // Byte length of the space at the front, or 0 when there is none, which ends the loop below.
    // Each size test guards the bytes read after it.
    auto lead = [](std::string_view t) -> size_t {
        if (t.empty()) return 0;
        unsigned char c = static_cast<unsigned char>(t[0]);
        if (is_space(c)) return 1;
        if (t.size() >= 2 && c == 0xC2 && (unsigned char)t[1] == 0xA0) return 2;
        if (t.size() >= 3 && c == 0xE2 && (unsigned char)t[1] == 0x80 &&
            (((unsigned char)t[2] >= 0x80 && (unsigned char)t[2] <= 0x8A) ||
             (unsigned char)t[2] == 0xA8 || (unsigned char)t[2] == 0xA9 ||
             (unsigned char)t[2] == 0xAF))
            return 3;
        if (t.size() >= 3 && c == 0xE3 && (unsigned char)t[1] == 0x80 &&
            (unsigned char)t[2] == 0x80)
            return 3;
        return 0;
    };
    while (size_t n = lead(s)) s.remove_prefix(n);
    for (;;) {
        if (!s.empty() && is_space(static_cast<unsigned char>(s.back()))) {
            s.remove_suffix(1);
            continue;
        }
        if (s.size() >= 2 && s.substr(s.size() - 2) == "\xC2\xA0") {
            s.remove_suffix(2);
            continue;
        }
        // The result must be exactly 3: for a text ending in " ab" the last three bytes merely
        // begin with a blank, lead gives 1, and nothing may be cut.
        if (s.size() >= 3 && lead(s.substr(s.size() - 3)) == 3) {
            s.remove_suffix(3);
            continue;
        }
        break;
    }
    return s;
}

// Starts the count of followed references at zero. True can also mean that a discipline function
// dropped the value or that ksh ignored it; false means refused or failed.
bool var_set(Shell& sh, std::string_view name, std::string_view value, bool export_it) {
    return var_set_depth(sh, name, value, export_it, 0);
}

// Replaces the entry directly: no read-only check, no attributes, no reference followed, and
// neither the locale nor PWD is brought up to date.
void var_put(Var_Table& table, std::string_view name, Var v) { table.put(name, std::move(v)); }

// Gives the last name of a chain, or the name itself with followed false when it is no reference
// or has no target yet. The result is a view of the argument or of a value in the table, so copy
// it before changing either.
Nameref_Target nameref_target(const Var_Table& table, std::string_view name) {
    auto is_set_ref = [](const Var* v) { return v && v->set && v->nameref && !v->value.empty(); };
    const Var* v = table.find(name);
    if (!is_set_ref(v)) return Nameref_Target{name, false};
    std::string_view target = v->value.view();
    // With the reference read above these nine make ten, and a ring of references stops here too.
    // The name returned may then still be a reference.
    for (int i = 0; i < 9; ++i) {
        const Var* next = table.find(target);
        if (!is_set_ref(next)) break;
        target = next->value.view();
    }
    return Nameref_Target{target, true};
}

// A shortcut for appending. False means that nothing was changed and the caller has to go through
// a full assignment.
bool var_append_in_place(Shell& sh, std::string_view name, std::string_view more) {
    Var* v = sh.vars.find(name);
    if (!plain_scalar(sh, name, v) || !v->value.try_append(more)) return false;
    if (sh.opt.allexport) v->exported = true;
    return true;
}

bool var_unset(Shell& sh, std::string_view name_in) {
    // An owned copy, since the loop moves it along the chain and the argument may itself be a view
    // into the table.
    std::string name(name_in);
    for (int hop = 0;; ++hop) {
        Var* v = sh.vars.find(name);
        if (!v) return true;
        if (v->compound) {
            ksh_compound_clear(sh.vars, name);
            // Looked up again after the members were erased, as in var_set_depth.
            v = sh.vars.find(name);
            if (!v) return true;
        }
        // A reference to itself, one without a target, or the one reached after ten hops is not
        // followed further and is removed itself.
        if (v->nameref && hop < kMax_Nameref_Hops) {
            Nameref_Target t = nameref_target(sh.vars, name);
            if (t.followed && t.name != name) {
                name.assign(t.name);
                continue;
            }
        }
        if (v->readonly) {
            if (bash_rules(sh))
                shell_error(sh, "unset: %s: cannot unset: readonly variable", name.c_str());
            else shell_error(sh, "unset: %s: is read only", name.c_str());
            return false;
        }
        sh.vars.erase(name);
        return true;
    }
}

// Null for a missing or unset name, an array or a reference, which is not followed. The pointer
// leads into the table entry, so read it before the table changes.
const Str* var_value(const Shell& sh, std::string_view name) {
    const Var* v = sh.vars.find(name);
    if (!v || !v->set || v->kind != Var_Kind::Scalar || v->nameref) return nullptr;
    return &v->value;
}

std::string ksh_justify(Var& v, std::string_view text, bool utf8) {
    Justify j = v.justify;
    // The left kinds drop blanks in front, the others drop them at the end.
    bool left = j == Justify::Left || j == Justify::Left_No_Zeros;
    if (left) {
        while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
        if (j == Justify::Left_No_Zeros)
            while (text.size() > 1 && text.front() == '0') text.remove_prefix(1);
    } else {
        while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
    }
    size_t len = char_count(text, utf8);
    // The width is fixed after stripping and written back to the variable. An empty or blank first
    // value leaves it at 0, so the next one sets it.
    if (v.width == 0) v.width = int32_t(std::min<size_t>(len, INT32_MAX));
    size_t width = size_t(v.width < 0 ? 0 : v.width);
    // Too long a text keeps its start on the left and its end on the right: "abcd" at width 2 is
    // cut at offset 4 - 2 and gives "cd".
    if (len > width) {
        if (left) return std::string(text.substr(0, char_offset(text, width, utf8)));
        return std::string(text.substr(char_offset(text, len - width, utf8)));
    }
    size_t pad = width - len;
    if (left) return std::string(text) + std::string(pad, ' ');
    // Only a leading digit brings zeros: "42" at width 5 gets three of them, while "abc" or "-5"
    // is filled with blanks.
    char fill =
        (j == Justify::Zero_Fill && !text.empty() && text[0] >= '0' && text[0] <= '9') ? '0' : ' ';
    return std::string(pad, fill) + std::string(text);
}

// Removes the members at any depth, as "c.a.b" begins with "c." too, but not the variable itself;
// "cx" fails the dot test.
void ksh_compound_clear(Var_Table& table, std::string_view name) {
    // The keys are copied first and erased afterwards, so the table does not change while it is
    // being walked.
    std::vector<Str> doomed;
    for (const auto& e : table) {
        std::string_view k = e.key.view();
        if (k.size() > name.size() && k.substr(0, name.size()) == name && k[name.size()] == '.')
            doomed.push_back(e.key);
    }
    for (const Str& k : doomed) table.erase(k.view());
}

void arr_index_put(Arr& a, int64_t index, std::string_view value) {
    // An index out of range is dropped without a report, so a caller that wants a message has to
    // check beforehand.
    if (index < 0 || index > kMax_Array_Index) return;
    size_t i = size_t(index);
    // Growing leaves holes whose present flag is 0: index 5 in an empty array makes six slots but
    // a count of 1.
    if (i >= a.values.size()) {
        a.values.resize(i + 1);
        a.present.resize(i + 1, 0);
    }
    a.values[i] = Str(value);
    // Overwriting an element that is already there must not raise the count.
    if (!a.present[i]) {
        a.present[i] = 1;
        ++a.count;
    }
}

// The index gives a key's position, shared by keys, values and present, so these must grow
// together. An existing key keeps its position and the count stays.
void arr_assoc_put(Arr& a, std::string_view key, std::string_view value) {
    if (int64_t* slot = a.index.find(key)) {
        a.values[size_t(*slot)] = Str(value);
        return;
    }
    // Taken before values grows, so the size is the position the new element is about to get.
    a.index.put(key, int64_t(a.values.size()));
    a.keys.emplace_back(key);
    a.values.emplace_back(value);
    a.present.push_back(1);
    ++a.count;
}

// The first of the three that is not empty decides, even when it names no UTF-8 locale. A variable
// that is an array or a reference is passed over, because var_value gives null for it.
bool locale_is_utf8(const Shell& sh) {
    for (std::string_view n : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        const Str* v = var_value(sh, n);
        if (!v || v->empty()) continue;
        std::string low(v->view());
        // Lowering a copy lets "UTF-8", "utf-8", "UTF8" and "utf8" all match the two searches
        // below.
        for (char& c : low) c = ascii_lower(c);
        return low.find("utf-8") != std::string::npos || low.find("utf8") != std::string::npos;
    }
    return false;
}

} // namespace kivosh
