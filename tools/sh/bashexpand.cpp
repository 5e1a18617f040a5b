// The ${...} forms of the bash and ksh rules: the dispatcher with its recognition order, the
// parameter lookup with arrays, the POSIX operators, removal, length, indirection and name
// lists, substrings, case changes, the @ transformations, pattern substitution (with ksh's
// \N group references) and ksh's ${ cmd;} that runs in the current shell.
// Entry point: expand_brace_bash. Covered by tools/sh/test/bashexpand_test.cpp and the bash and
// ksh case tables.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <ctime>
#include <pwd.h>
#include <sys/mman.h>
#include <unistd.h>

#include "base/text.h"
#include "base/unicode.h"
#include "base/utf8.h"
#include "regex/regex.h"
#include "regex/unicode.h"
#include "tools/sh/exec.h"
#include "tools/sh/expand.h"
#include "tools/sh/parse.h"
#include "tools/sh/run.h"

namespace kivosh {

namespace {

// Indirection through values that are themselves indirections (`${!x}` where x holds `!`)
// takes one level per byte of the text; this bounds it for hostile texts.
constexpr int kMax_Indirection = 100;
// The marker byte that stands for a ksh group reference (\N) inside a prepared replacement.
constexpr char kGroup_Marker = '\x01';

// `dots` is passed as true under the ksh rules, so a name may begin with a dot, as `.sh.match`
// does. Digits and signs are refused, which is how param_values tells `1`, `?` or `#` from a
// variable name.
bool is_ident_start(char c, bool dots) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || (dots && c == '.');
}

// What one parameter reference yields.
struct Param_Values {
    // A reference that is no list has at most one entry here, and none when it is unset;
    // put_values and substring read values[0] on that footing.
    std::vector<std::string> values;
    // Filled for `name[@]` and `name[*]` alone, and in step with values: substring takes values[i]
    // as the value of keys[i].
    std::vector<std::string> keys;
    bool is_list = false;
    bool star = false;
    // `$@` and `$*` count as set even with no parameters, while `a[@]` counts as set when it has
    // at least one value. So `${a[@]-w}` on an empty array takes the word, but `${@-w}` does not.
    bool is_set = false;
    // A view into the text being expanded, as is subscript. That text must stay alive as long as
    // this struct is used.
    std::string_view name;
    std::string_view subscript;
    bool has_subscript = false;
};

// `[...]` at the start of t: bytes consumed (brackets included) and the inside.
size_t scan_subscript(std::string_view t, std::string_view* inside, Dialect mode) {
    // Returns 0 both when there is no bracket and when the bracket is never closed, and then
    // leaves *inside alone. Nested brackets are counted: for `[a[1]]-x` the result is 6 and the
    // inside is `a[1]`.
    if (t.empty() || t[0] != '[') return 0;
    int depth = 0;
    for (size_t i = 0; i < t.size(); ++i) {
        char c = t[i];
        if (c == '\\') {
            ++i;
        } else if (c == '\'') {
            // A single quote without a partner is an ordinary byte here, and the scan goes on
            // after it.
            size_t e = t.find('\'', i + 1);
            if (e != std::string_view::npos) i = e;
        } else if (c == '"') {
            i = dquote_end(t, i + 1, mode);
        } else if (c == '$') {
            // dollar_end gives the position after the expansion, so i is set one short of it and
            // the loop's own step lands there. Brackets inside `$(...)` or `${...}` are thus not
            // counted.
            size_t e = dollar_end(t, i, mode);
            if (e > i + 1) i = e - 1;
        } else if (c == '[') {
            ++depth;
        } else if (c == ']' && --depth == 0) {
            *inside = t.substr(1, i - 1);
            return i + 1;
        }
    }
    return 0;
}

// The first `byte` outside quotes and expansions, or npos.
size_t find_unquoted(std::string_view t, char byte, Dialect mode) {
    // Bytes are tested before quotes are looked at, but a quoted stretch is jumped over whole.
    // Looking for `/` in `"a/b"/c` gives 5, the slash after the closing quote.
    for (size_t i = 0; i < t.size();) {
        char c = t[i];
        if (c == byte) return i;
        if (c == '"') {
            size_t e = dquote_end(t, i + 1, mode);
            i = e < t.size() ? e + 1 : e;
        } else if (c == '$') {
            size_t e = dollar_end(t, i, mode);
            // The scan must move by at least one byte, else a `$` that starts no expansion would
            // hold the loop in place.
            i = e > i ? e : i + 1;
        } else if (c == '\'' || c == '`') {
            size_t e = t.find(c, i + 1);
            // An unclosed quote takes in the rest of the text, so nothing after it can count as
            // unquoted.
            if (e == std::string_view::npos) return std::string_view::npos;
            i = e + 1;
        } else if (c == '\\') {
            // A backslash as the last byte carries i one past the end; the loop test is `<`, so
            // that just ends the scan.
            i += 2;
        } else {
            ++i;
        }
    }
    return std::string_view::npos;
}

// Tries the sources in order: the parameter lists, special and positional parameters, dynamic
// variables, then the variable table. The name must not be empty, since name[0] is read. False
// means either a form that makes no sense or a failed element read; callers look at expand_error
// to tell which, and print the bad substitution message just for the first.
bool param_values(Shell& sh, std::string_view name, std::string_view sub, bool has_sub,
                  Param_Values* pv) {
    pv->name = name;
    pv->subscript = sub;
    pv->has_subscript = has_sub;
    if (name == "@" || name == "*") {
        // The parameter lists take no subscript: `${@[0]}` is refused here and reported by the
        // caller.
        if (has_sub) return false;
        pv->is_list = true;
        pv->star = name == "*";
        pv->is_set = true;
        pv->values.reserve(sh.params.size());
        for (const Str& p : sh.params) pv->values.emplace_back(p.view());
        return true;
    }
    if (!is_ident_start(name[0], ksh_rules(sh))) {
        if (has_sub) return false;
        pv->is_set = param_is_set(sh, name);
        if (pv->is_set) pv->values.push_back(param_text(sh, name));
        return true;
    }
    if (!has_sub) {
        std::string v;
        // Asked only for a bare name. With a subscript the reference goes on to the array code
        // below.
        if (dynamic_var(sh, name, &v)) {
            pv->is_set = true;
            pv->values.push_back(std::move(v));
            return true;
        }
    }
    // Comes before the plain read and the subscripted ones, so that both see the array after the
    // refresh.
    refresh_bash_array(sh, name);
    if (!has_sub) {
        std::string v;
        pv->is_set = var_lookup(sh, name, &v);
        if (pv->is_set) pv->values.push_back(std::move(v));
        return true;
    }
    if (sub == "@" || sub == "*") {
        pv->is_list = true;
        pv->star = sub == "*";
        pv->values = arr_values(sh, name);
        pv->keys = arr_keys(sh, name);
        pv->is_set = !pv->values.empty();
        return true;
    }
    std::string v;
    // The flag is cleared around elem_get so that a true value afterwards can only come from this
    // read, and not from an earlier part of the word. On success the old state is put back; on
    // failure the flag stays set, which keeps callers from adding a second message.
    bool was_error = sh.flow.expand_error;
    sh.flow.expand_error = false;
    pv->is_set = elem_get(sh, name, sub, &v);
    if (sh.flow.expand_error) return false;
    sh.flow.expand_error = was_error;
    if (pv->is_set) pv->values.push_back(std::move(v));
    return true;
}

// (Values as strings, or as parts of the strings of pv.)
template <class Text>
void put_values(Shell& sh, const Param_Values& pv, const std::vector<Text>& values, Exp_Buf& buf,
                bool quoted, Expand_Mode mode) {
    // The texts come in apart from pv because the operators pass changed ones; pv then tells just
    // whether they form a list and of which sort.
    uint8_t flag = result_flag(quoted);
    if (!pv.is_list) {
        // An unset parameter puts nothing at all, which differs from putting an empty value.
        if (!values.empty()) buf.put(values[0], flag);
        return;
    }
    if (mode != Expand_Mode::Fields || (quoted && pv.star)) {
        // The `*` forms join with IFS's first byte wherever they make one string, quoted or
        // not (`x=${*}` is `x=$*`); the `@` forms with a space.
        std::string sep = " ";
        if (pv.star) {
            std::string ifs;
            // With IFS unset the separator stays a space, and with IFS empty it becomes empty. For
            // the values a and b, IFS=`:,` gives `a:b` and an empty IFS gives `ab`.
            if (var_lookup(sh, "IFS", &ifs)) sep = ifs.substr(0, 1);
        }
        for (size_t i = 0; i < values.size(); ++i) {
            if (i) buf.put(sep, flag);
            buf.put(values[i], flag);
        }
        return;
    }
    if (!values.empty()) {
        for (size_t i = 0; i < values.size(); ++i) {
            if (i) {
                // For "$@" a zero byte flagged as a field break parts the values, so blanks inside
                // a value cannot be mistaken for a boundary. Unquoted values are parted by a space
                // that is itself open to splitting. The flag carries the meaning here, not the
                // byte.
                if (quoted) buf.put_byte(0, Exp_Field_Break);
                else buf.put_byte(' ', Exp_Splittable | Exp_Param_Break);
            }
            buf.put(values[i], flag);
        }
        // Set when there was at least one value, even an empty one. Together with empty_at below
        // this keeps "$@" with one empty parameter apart from "$@" with none.
        if (quoted) buf.had_quote = true;
        return;
    }
    if (quoted && !pv.star) buf.empty_at = true;
}

// `text` is everything between the braces and `word` must be its tail, since `=` works out the
// target from their sizes. The word is expanded only in the branch that uses it, so assignments or
// commands inside an unused word do not run.
bool posix_op(Shell& sh, std::string_view text, const Param_Values& pv, char op, bool colon,
              std::string_view word, Exp_Buf& buf, bool quoted, Expand_Mode mode) {
    // Two empty parameters are two values and so not null here; a single empty value is.
    bool null = pv.values.empty() || (pv.values.size() == 1 && pv.values[0].empty());
    if (!null && pv.is_list && pv.star && (quoted || mode != Expand_Mode::Fields)) {
        // Where `*` makes one string ("$*", `x=${*}`) it is null when the values and the
        // separators joining them are empty ("${*:-w}" with IFS empty and every parameter
        // empty takes the word).
        std::string ifs;
        // An unset IFS joins with a space, so the joined string would hold at least that space;
        // hence the lookup must succeed and give an empty text.
        bool empty_sep = var_lookup(sh, "IFS", &ifs) && ifs.empty();
        null = empty_sep && std::all_of(pv.values.begin(), pv.values.end(),
                                        [](const std::string& v) { return v.empty(); });
    }
    // With x set to the empty string, `${x-w}` gives nothing and `${x:-w}` gives `w`: without the
    // colon just being unset counts.
    bool use_word = !pv.is_set || (colon && null);
    switch (op) {
    case '-':
        if (!use_word) {
            put_values(sh, pv, pv.values, buf, quoted, mode);
            return true;
        }
        return expand_word_into(sh, word, buf, quoted, mode);
    case '+':
        // The reverse of the `-` case: the word stands in for a value that is there, and otherwise
        // nothing is put.
        if (!use_word) return expand_word_into(sh, word, buf, quoted, mode);
        return true;
    case '=': {
        if (!use_word) {
            put_values(sh, pv, pv.values, buf, quoted, mode);
            return true;
        }
        // The target is what stands before the operator, subscript included. For `x:=ab` that is 5
        // - 2 - 2 = 1 byte, `x`.
        size_t before = text.size() - word.size() - (colon ? 2 : 1);
        std::string_view target = text.substr(0, before);
        // A list has no single place to store to, and neither `1` nor `?` is a name that can be
        // assigned.
        if (pv.is_list || (!pv.has_subscript && !is_name(pv.name, ksh_rules(sh)))) {
            command_error(sh, "%.*s: cannot assign in this way", int(target.size()), target.data());
            return false;
        }
        std::string value;
        if (!expand_single_in(sh, word, quoted, &value)) return false;
        bool ok = pv.has_subscript ? elem_assign(sh, pv.name, pv.subscript, false, value)
                                   : var_set(sh, pv.name, value, false);
        if (!ok) return false;
        buf.put(value, result_flag(quoted));
        return true;
    }
    case '?': {
        if (!use_word) {
            put_values(sh, pv, pv.values, buf, quoted, mode);
            return true;
        }
        std::string msg;
        if (!expand_single_in(sh, word, quoted, &msg)) return false;
        // The test is on the word as written. A word that is there but expands to nothing keeps
        // its empty message.
        if (word.empty()) msg = colon ? "parameter null or not set" : "parameter not set";
        std::string who(pv.name);
        if (pv.has_subscript) who += "[" + std::string(pv.subscript) + "]";
        exit_error(sh, "%s: %s", who.c_str(), msg.c_str());
        return false;
    }
    default: bad_subst(sh, text); return false;
    }
}

// True means the error has been reported and the caller must give up by returning false. Lists are
// exempt, so `"$@"` without parameters passes under nounset. The POSIX operators do not call this,
// because an unset parameter is the very case they handle.
bool unbound(Shell& sh, const Param_Values& pv) {
    if (!sh.opt.nounset || pv.is_list || pv.is_set) return false;
    exit_error(sh, "%.*s: unbound variable", int(pv.name.size()), pv.name.data());
    return true;
}

// ---- removal ----

bool removal(Shell& sh, const Param_Values& pv, std::string_view rest, Exp_Buf& buf, bool quoted,
             Expand_Mode mode) {
    // `rest` starts with the operator, and a second copy of it asks for the longest match. With
    // the value `a.b.c`, `%.*` leaves `a.b` and `%%.*` leaves `a`. The pattern is expanded once
    // and used for every value of a list.
    if (unbound(sh, pv)) return false;
    char op = rest[0];
    bool longest = rest.size() > 1 && rest[1] == op;
    std::string pat, flags;
    if (!expand_pattern(sh, rest.substr(longest ? 2 : 1), &pat, &flags)) return false;
    // A pattern without wildcards can match in one length only, so `longest` plays no part on the
    // literal path.
    bool literal = literal_pattern(sh, pat, flags);
    // These are views into the strings of pv, so pv must not change before put_values has copied
    // them out.
    std::vector<std::string_view> out;
    out.reserve(pv.values.size());
    for (const std::string& v : pv.values) {
        if (pat.empty()) out.push_back(v);
        else if (literal) out.push_back(remove_literal(v, pat, op == '#'));
        else out.push_back(remove_affix(v, pat, flags, op == '#', longest, match_rules(sh)));
    }
    if (sh.ksh.uses_sh_match) {
        // ksh match recording: the removed part of the last value.
        std::string removed;
        if (!pv.values.empty()) {
            const std::string& v = pv.values.back();
            std::string_view r = out.back();
            // What was cut is worked out from the sizes. For `abc` shortened to `c` by `#`, it is
            // the first 3 - 1 = 2 bytes, `ab`; for `%` it is everything past the part that was
            // kept.
            removed = op == '#' ? v.substr(0, v.size() - r.size()) : v.substr(r.size());
        }
        if (Var* m = arr_clear(sh, "BASH_REMATCH", Var_Kind::Indexed))
            arr_index_put(*m->arr, 0, removed);
    }
    // pv holds copies of its own, so the reset of BASH_REMATCH above leaves this output alone even
    // when the value was read from that array.
    put_values(sh, pv, out, buf, quoted, mode);
    return true;
}

// ---- substrings ----

// An offset or length text: empty or white space is 0, anything else is arithmetic.
bool substring_number(Shell& sh, std::string_view text, int64_t* out) {
    // Blankness is judged after expansion, so `${x:$n}` with n empty starts at 0 and never reaches
    // the arithmetic parser. False means that the expansion or the evaluation failed.
    std::string expanded;
    if (!expand_arith_text(sh, text, &expanded)) return false;
    bool blank = true;
    for (size_t i = 0; i < expanded.size() && blank;) {
        base::Utf8_Decoded d = base::utf8_decode(expanded, i);
        blank = base::is_white_space(d.cp);
        i += d.len;
    }
    *out = 0;
    return blank || arith_eval(sh, expanded, "", out);
}

// Where each character of a UTF-8 text starts, and the text's length last. A byte that is not
// part of a well-formed character is a character of its own and is kept as it is.
std::vector<size_t> char_starts(std::string_view s) {
    // A text of n characters gives n + 1 entries, so an end position of n can be looked up like
    // any other. `aéb` gives 0, 1, 3, 4.
    std::vector<size_t> at;
    at.reserve(s.size() + 1);
    for (size_t i = 0; i < s.size();) {
        at.push_back(i);
        base::Utf8_Decoded d = base::utf8_decode(s, i);
        i += d.valid ? d.len : 1;
    }
    at.push_back(s.size());
    return at;
}

bool substring(Shell& sh, const Param_Values& pv, std::string_view text, Exp_Buf& buf, bool quoted,
               Expand_Mode mode) {
    // `text` is what follows the first colon: in `${x:1:2}` it is `1:2`. Without a second colon
    // the substr below takes all of it as the offset.
    size_t colon = find_unquoted(text, ':', sh.dialect);
    std::string_view off_text = text.substr(0, colon);
    bool has_len = colon != std::string_view::npos;
    std::string_view len_text = has_len ? text.substr(colon + 1) : std::string_view();
    int64_t offset = 0, length = 0;
    // Offset and length are both evaluated before the nounset test, so any assignments in them
    // take effect even when the parameter turns out to be unbound.
    if (!substring_number(sh, off_text, &offset)) return false;
    if (has_len && !substring_number(sh, len_text, &length)) return false;
    if (unbound(sh, pv)) return false;
    auto negative_length = [&] {
        command_error(sh, "%.*s: substring expression < 0", int(len_text.size()), len_text.data());
        return false;
    };
    if (pv.is_list && !pv.has_subscript) {
        // Positional parameters: the list starts with $0.
        std::vector<std::string> all;
        all.reserve(pv.values.size() + 1);
        all.emplace_back(sh.dollar0.view());
        for (const std::string& v : pv.values) all.push_back(v);
        int64_t c = int64_t(all.size());
        // $0 is counted, so with the parameters a b c the list has 4 entries and an offset of -1
        // starts at 3, the `c`. Offset 0 starts with $0 itself.
        int64_t start = offset < 0 ? c + offset : offset;
        // A start outside the list is no error: the expansion succeeds and puts nothing.
        if (start < 0 || start > c) return true;
        int64_t count = c - start;
        if (has_len) {
            if (length < 0) return negative_length();
            count = std::min(count, length);
        }
        std::vector<std::string> slice(all.begin() + start, all.begin() + start + count);
        put_values(sh, pv, slice, buf, quoted, mode);
        return true;
    }
    // Arrays are cut by key, not by position. With the keys 0, 5 and 9, an offset of 5 and a
    // length of 1 give the value at key 5.
    if (pv.is_list) {
        std::vector<int64_t> keys;
        keys.reserve(pv.keys.size());
        for (const std::string& k : pv.keys) {
            int64_t n = 0;
            arith_parse_int(k, &n);
            keys.push_back(n);
        }
        if (keys.empty()) return true;
        // A negative offset counts back from one past the last key: with the last key at 9, -1
        // becomes 9. An offset still negative after that gives nothing.
        if (offset < 0) offset += keys.back() + 1;
        if (offset < 0) return true;
        if (has_len && length < 0) return negative_length();
        std::vector<std::string> slice;
        for (size_t i = 0; i < keys.size(); ++i) {
            if (keys[i] < offset) continue;
            // The length counts values taken, so gaps between the keys do not use it up.
            if (has_len && int64_t(slice.size()) >= length) break;
            slice.push_back(pv.values[i]);
        }
        put_values(sh, pv, slice, buf, quoted, mode);
        return true;
    }
    std::string_view v = pv.values.empty() ? std::string_view() : pv.values[0];
    // In a value of ASCII bytes alone, character and byte positions are the same, so the table of
    // starts is built only when a high byte is present.
    bool chars = sh.utf8_locale &&
                 std::any_of(v.begin(), v.end(), [](char c) { return (unsigned char)c >= 0x80; });
    std::vector<size_t> at;
    if (chars) at = char_starts(v);
    // The last entry of the table is the text's length and not a character, hence the - 1.
    int64_t n = chars ? int64_t(at.size()) - 1 : int64_t(v.size());
    int64_t start = offset < 0 ? n + offset : offset;
    if (start < 0 || start > n) return true;
    int64_t end = n;
    if (has_len) {
        if (length >= 0) {
            end = start + length;
        } else {
            // A negative length is an end position counted from the end of the value. For `abcdef`
            // with offset 1 and length -2 the end is 6 - 2 = 4, and the result is `bcd`.
            end = n + length;
            if (end < start) return negative_length();
        }
    }
    // Cuts a length that runs past the end: `abc` with offset 1 and length 9 gives an end of 10,
    // brought back to 3. The test above has made sure that start is at most n, which clamp needs.
    end = std::clamp(end, start, n);
    size_t from = chars ? at[size_t(start)] : size_t(start);
    size_t to = chars ? at[size_t(end)] : size_t(end);
    buf.put(v.substr(from, to - from), result_flag(quoted));
    return true;
}

// ---- case changes ----

std::string case_change(Shell& sh, std::string_view value, bool upper, bool all,
                        std::string_view pat, std::string_view flags) {
    std::string out;
    out.reserve(value.size());
    bool first = true;
    Match_Rules rules = match_rules(sh);
    // The slower extended matcher is picked once for the whole value, and only when the pattern
    // really holds such a group.
    bool ext = rules.extended && has_extglob(pat, flags, rules.ksh);
    // Characters are UTF-8 ones only in a UTF-8 locale; elsewhere each byte is one, and only
    // ASCII letters change. Bytes that are no character pass through unchanged.
    for (size_t i = 0; i < value.size();) {
        base::Utf8_Decoded d = base::utf8_decode(value, i);
        bool whole = sh.utf8_locale && d.valid;
        size_t len = whole ? d.len : 1;
        std::string_view ch = value.substr(i, len);
        // Without a doubled operator just the first character is a candidate.
        bool hit = first || all;
        if (hit && !pat.empty())
            hit = ext ? ext_match(pat, flags, ch, rules) : glob_match(pat, flags, ch);
        // Cleared whether or not the character matched: `${x^b}` on `abc` changes nothing, as the
        // search does not move on to the `b`.
        first = false;
        i += len;
        unsigned char b = static_cast<unsigned char>(ch[0]);
        // A high byte outside a valid character has no case, so it is copied before either mapping
        // can touch it.
        if (!hit || (!whole && b >= 0x80)) {
            out += ch;
        } else if (!whole || d.cp < 0x80) {
            out += char(upper ? (b >= 'a' && b <= 'z' ? b - 32 : b)
                              : (b >= 'A' && b <= 'Z' ? b + 32 : b));
        } else {
            // One code point goes in and one comes out, but its UTF-8 form may have another
            // length, so the result can differ in size from the value.
            base::utf8_append(out, uint32_t(upper ? regex::simple_upper(int32_t(d.cp))
                                                  : regex::simple_lower(int32_t(d.cp))));
        }
    }
    return out;
}

bool case_op(Shell& sh, const Param_Values& pv, std::string_view rest, Exp_Buf& buf, bool quoted,
             Expand_Mode mode) {
    // A doubled operator, `^^` or `,,`, covers every character. The pattern after it is held
    // against one character at a time, so `${x^^[ab]}` turns `abc` into `ABc`; without a pattern
    // every candidate is changed.
    bool upper = rest[0] == '^';
    bool all = rest.size() > 1 && rest[1] == rest[0];
    if (unbound(sh, pv)) return false;
    std::string pat, flags;
    std::string_view pattern = rest.substr(all ? 2 : 1);
    if (!pattern.empty() && !expand_pattern(sh, pattern, &pat, &flags)) return false;
    std::vector<std::string> out;
    out.reserve(pv.values.size());
    for (const std::string& v : pv.values)
        out.push_back(case_change(sh, v, upper, all, pat, flags));
    put_values(sh, pv, out, buf, quoted, mode);
    return true;
}

// ---- transformations ----

// Quoting for re-input: $'...' when the value holds control bytes, else single quotes.
std::string quote_value(std::string_view v) {
    // The casts matter where char is signed: bytes from 0x80 up would compare as negative and
    // count as control bytes, sending every UTF-8 text to the $'...' form.
    bool control = std::any_of(v.begin(), v.end(), [](char c) {
        return (unsigned char)c < 0x20 || (unsigned char)c == 0x7F;
    });
    return control ? shell_quote_q(v) : shell_quote(v);
}

// The letters come in a fixed order, whatever order the attributes were set in: a readonly
// exported variable gives `rx`. A plain scalar gives an empty text.
std::string attribute_letters(const Var& v) {
    std::string s;
    if (v.kind == Var_Kind::Indexed) s += 'a';
    if (v.kind == Var_Kind::Assoc) s += 'A';
    if (v.integer) s += 'i';
    if (v.case_conv == Case_Conv::Lower) s += 'l';
    if (v.nameref) s += 'n';
    if (v.readonly) s += 'r';
    if (v.case_conv == Case_Conv::Upper) s += 'u';
    if (v.exported) s += 'x';
    return s;
}

// Arrays keep the text of declare_line as it is. A scalar without attributes becomes a bare `x='a
// b'`, and one with attributes keeps the part of the line up to the first `=` and gets its value
// quoted anew by quote_value.
std::string assignment_text(Shell& sh, std::string_view name, const Var& v) {
    std::string line = declare_line(sh, name, v);
    if (!line.empty()) line.pop_back();
    if (v.kind != Var_Kind::Scalar) return line;
    bool plain =
        !v.exported && !v.readonly && !v.integer && !v.nameref && v.case_conv == Case_Conv::None;
    if (plain) return std::string(name) + "=" + quote_value(v.value.view());
    size_t eq = line.find('=');
    // A line without `=` has no value to quote again and is returned as it stands.
    if (eq == std::string::npos) return line;
    return line.substr(0, eq + 1) + quote_value(v.value.view());
}

// Two kinds of letters share the switch. Q, E, L, U and u change each value and leave the joining
// to put_values at the end; A, a, K and k look at the variable itself, write straight to the
// buffer and return.
bool transform(Shell& sh, std::string_view text, const Param_Values& pv, char letter, Exp_Buf& buf,
               bool quoted, Expand_Mode mode) {
    std::vector<std::string> out;
    out.reserve(pv.values.size());
    switch (letter) {
    case 'Q':
        for (const std::string& v : pv.values) out.push_back(quote_value(v));
        break;
    case 'E':
        for (const std::string& v : pv.values) out.push_back(ansi_c(v));
        break;
    case 'L':
    case 'U':
        for (const std::string& v : pv.values)
            out.push_back(case_change(sh, v, letter == 'U', true, {}, {}));
        break;
    case 'u':
        for (const std::string& v : pv.values)
            out.push_back(case_change(sh, v, true, false, {}, {}));
        break;
    case 'A':
    case 'a':
    case 'K':
    case 'k': {
        // The lookup goes by the name alone, without the subscript, so `${a[1]@a}` reports the
        // attributes of the whole array. A name that is not in the table makes `A` and `a` put
        // nothing.
        const Var* v = sh.vars.find(pv.name);
        if (letter == 'A' || letter == 'a') {
            if (v)
                buf.put(letter == 'A' ? assignment_text(sh, pv.name, *v) : attribute_letters(*v),
                        result_flag(quoted));
            return true;
        }
        if (v && v->kind != Var_Kind::Scalar && v->arr) {
            // Each key, a blank, its value in double quotes and a blank.
            std::string s;
            const Arr& a = *v->arr;
            bool assoc = v->kind == Var_Kind::Assoc;
            for (size_t i = 0; i < a.values.size(); ++i) {
                // Indexed arrays keep slots for their gaps; `present` tells which hold a value.
                // Skipping them while i still counts keeps the printed index right: with only 0
                // and 2 set, the keys shown are 0 and 2.
                if (!a.present[i]) continue;
                s += assoc ? std::string(a.keys[i].view()) : int_text(int64_t(i));
                s += ' ';
                write_dquoted(s, a.values[i].view());
                s += ' ';
            }
            buf.put(s, result_flag(quoted));
            return true;
        }
        for (const std::string& val : pv.values) buf.put(quote_value(val), result_flag(quoted));
        return true;
    }
    default: bad_subst(sh, text); return false;
    }
    put_values(sh, pv, out, buf, quoted, mode);
    return true;
}

// ---- pattern substitution ----

enum class Anchor : uint8_t { First, All, Start, End };

struct Substitution {
    Anchor anchor = Anchor::First;
    // Each flags string runs byte for byte beside its text, and the matchers and write_rep index
    // both with the same i. Code that drops a byte from one has to drop it from the other.
    std::string pat, pat_flags;
    std::string rep, rep_flags;
    bool amp = false;    // an unquoted & in the replacement stands for the match
    bool groups = false; // ksh: the replacement refers to groups (\N)
};

// Without `&` the text is ready as it is, since pattern_subst has already taken out its unquoted
// backslashes. With it they are resolved here: for the match `ab`, `[&]` writes `[ab]` and `[\&]`
// with nothing quoted writes `[&]`.
void write_rep(const Substitution& s, std::string_view matched, std::string& out) {
    if (!s.amp) {
        out += s.rep;
        return;
    }
    for (size_t i = 0; i < s.rep.size(); ++i) {
        char c = s.rep[i];
        bool q = s.rep_flags[i] & Exp_Quoted;
        if (!q && c == '\\' && i + 1 < s.rep.size()) {
            out += s.rep[++i];
        } else if (!q && c == '&') {
            out += matched;
        } else {
            out += c;
        }
    }
}

// The pattern has to cover the whole piece. Finding where a match starts and ends is the work of
// subst_pattern, which offers the pieces one by one.
bool pattern_matches(const Shell& sh, const Substitution& s, std::string_view piece, bool ext) {
    return ext ? ext_match(s.pat, s.pat_flags, piece, match_rules(sh))
               : glob_match(s.pat, s.pat_flags, piece);
}

// A replacement prepared for the pattern form: group references are not known there, so the
// marker and its digit are dropped rather than shown.
std::string drop_group_marks(const Substitution& s, Substitution* plain) {
    *plain = s;
    // Text and flags are rebuilt side by side so that they stay in step; the rest of *plain is a
    // copy of s.
    plain->rep.clear();
    plain->rep_flags.clear();
    for (size_t i = 0; i < s.rep.size(); ++i) {
        if (s.rep[i] == kGroup_Marker && i + 1 < s.rep.size()) {
            ++i;
            continue;
        }
        plain->rep += s.rep[i];
        plain->rep_flags += s.rep_flags[i];
    }
    return plain->rep;
}

std::string subst_pattern(const Shell& sh, const Substitution& s, std::string_view v) {
    // An empty pattern counts as literal. With the anchors it matches the empty text at that end,
    // so `${x/#/ab}` puts `ab` in front of the value and `${x/%/ab}` puts it behind.
    bool literal = s.pat.empty() || literal_pattern(sh, s.pat, s.pat_flags);
    Match_Rules rules = match_rules(sh);
    bool ext = !literal && rules.extended && has_extglob(s.pat, s.pat_flags, rules.ksh);
    std::string out;
    if (s.anchor == Anchor::Start) {
        size_t len = std::string_view::npos;
        if (literal) {
            if (v.starts_with(s.pat)) len = s.pat.size();
        } else {
            // Goes from the whole value down to the empty prefix, so the first hit is the longest.
            for (size_t k = v.size() + 1; k-- > 0;)
                if (pattern_matches(sh, s, v.substr(0, k), ext)) {
                    len = k;
                    break;
                }
        }
        if (len == std::string_view::npos) return std::string(v);
        write_rep(s, v.substr(0, len), out);
        out += v.substr(len);
        return out;
    }
    if (s.anchor == Anchor::End) {
        size_t at = std::string_view::npos;
        if (literal) {
            if (v.ends_with(s.pat)) at = v.size() - s.pat.size();
        } else {
            // Goes from the whole value towards the empty suffix, so here too the first hit is the
            // longest.
            for (size_t k = 0; k <= v.size(); ++k)
                if (pattern_matches(sh, s, v.substr(k), ext)) {
                    at = k;
                    break;
                }
        }
        if (at == std::string_view::npos) return std::string(v);
        out += v.substr(0, at);
        write_rep(s, v.substr(at), out);
        return out;
    }
    // Without an anchor an empty pattern has no place to match, and the value comes back
    // unchanged.
    if (s.pat.empty()) return std::string(v);
    size_t pos = 0;
    bool replaced = false;
    // The end of the value is a position of its own, so that a pattern able to match nothing is
    // tried there too.
    while (pos <= v.size()) {
        size_t start = std::string_view::npos, end = 0;
        if (literal) {
            start = v.find(s.pat, pos);
            end = start == std::string_view::npos ? 0 : start + s.pat.size();
        } else {
            // Takes the leftmost start and, for it, the longest end; the last piece tried at each
            // start is the empty one. Each pair of ends may cost a match, so long values are slow
            // here, which the literal branch avoids.
            for (size_t a = pos; a <= v.size() && start == std::string_view::npos; ++a) {
                for (size_t b = v.size() + 1; b-- > a;)
                    if (pattern_matches(sh, s, v.substr(a, b - a), ext)) {
                        start = a;
                        end = b;
                        break;
                    }
            }
        }
        if (start == std::string_view::npos) break;
        out += v.substr(pos, start - pos);
        write_rep(s, v.substr(start, end - start), out);
        replaced = true;
        pos = end;
        // Without this step the same empty match would be found for ever. Replacing all of `*(x)`
        // by `-` in `ab` goes through positions 0, 1 and 2 and gives `-a-b-`.
        if (end == start) {
            // An empty match: the byte after it is kept and the search goes on past it.
            if (pos < v.size()) out += v[pos];
            ++pos;
        }
        if (s.anchor == Anchor::First) break;
    }
    if (!replaced) return std::string(v);
    // After an empty match at the end pos is one past the size, and substr would throw on it;
    // hence the test.
    if (pos < v.size()) out += v.substr(pos);
    return out;
}

// The ksh pattern as a POSIX extended regular expression, or false when it has no such form
// (`!(...)`). A byte that must match only itself is written with a backslash when the
// extended form gives it a meaning, and as it is otherwise (a backslash before a letter, a
// digit, `<`, `>` or a quote would make it an anchor, a class or a back-reference).
bool ksh_pattern_regex(const Substitution& s, std::string* out) {
    std::string& re = *out;
    // ksh writes the operator before its group and a regular expression after it, so it waits here
    // until the group closes: `+(ab)` becomes `(ab)+`. A stack is needed because groups nest.
    std::vector<char> ops;
    const std::string& p = s.pat;
    auto literal = [&](unsigned char c) {
        if (std::string_view(".[]()*+?{}|^$\\").find(char(c)) != std::string_view::npos) re += '\\';
        re += char(c);
    };
    for (size_t i = 0; i < p.size(); ++i) {
        unsigned char c = (unsigned char)p[i];
        if (s.pat_flags[i] & Exp_Quoted) {
            literal(c);
            continue;
        }
        bool group = i + 1 < p.size() && p[i + 1] == '(' && !(s.pat_flags[i + 1] & Exp_Quoted);
        if (group && (c == '*' || c == '+' || c == '?' || c == '@')) {
            ops.push_back(char(c));
            re += '(';
            ++i;
            continue;
        }
        // There is no regular expression for "anything but this", so the caller falls back to the
        // pattern matcher, without group references.
        if (group && c == '!') return false;
        switch (c) {
        case '(':
            // A bare group is entered as `@`, which writes no operator. The entry is still needed,
            // or its `)` would take the operator of the group around it.
            ops.push_back('@');
            re += '(';
            break;
        case ')': {
            re += ')';
            char op = ops.empty() ? '@' : ops.back();
            if (!ops.empty()) ops.pop_back();
            if (op != '@') re += op;
            break;
        }
        case '*': re += ".*"; break;
        case '?': re += '.'; break;
        case '|': re += '|'; break;
        case '[': {
            size_t j = i + 1;
            // A `]` that comes first in a set, or right after its negation, is a member and does
            // not close it, so the search for the end starts behind it: `[!]a]` becomes `[^]a]`.
            if (j < p.size() && (p[j] == '!' || p[j] == '^')) ++j;
            if (j < p.size() && p[j] == ']') ++j;
            size_t close = p.find(']', j);
            // A `[` that is never closed matches itself.
            if (close == std::string::npos) {
                re += "\\[";
                break;
            }
            std::string_view body(p.data() + i + 1, close - i - 1);
            re += '[';
            if (!body.empty() && body[0] == '!') {
                re += '^';
                body.remove_prefix(1);
            }
            re.append(body);
            re += ']';
            i = close;
            break;
        }
        case '$':
        case '+':
        case '.':
        case '\\':
        case '^':
        case '{':
        case '}': literal(c); break;
        default: re += char(c); break;
        }
    }
    return true;
}

// The regular-expression form: the replacement's \N take the text of group N.
bool subst_groups(const Substitution& s, std::string_view v, std::string* result) {
    // False means that no regular expression could be made and *result is untouched; pattern_subst
    // then uses subst_pattern. A value in which nothing matches is still a success and comes back
    // as it was.
    std::string re;
    if (!ksh_pattern_regex(s, &re)) return false;
    // An anchored pattern is held in an outer group, so an alternation inside it stays
    // anchored as a whole; the pattern's own groups then come one number later.
    int shift = 0;
    // With the pattern `@(a)@(b)` held at the end, the expression is `((a)(b))$`, and `\1` has to
    // read group 2.
    if (s.anchor == Anchor::Start) re = "^(" + re + ")", shift = 1;
    else if (s.anchor == Anchor::End) re = "(" + re + ")$", shift = 1;
    regex::Regex_Options opts;
    opts.syntax = regex::Syntax::Extended;
    // Asks for the longest match, the same choice subst_pattern makes, so a replacement does not
    // cover a different stretch just because it refers to a group.
    opts.flags = regex::Longest;
    regex::Compiled c = regex::compile(re, opts);
    if (!c.regex) return false;
    regex::Matcher m;
    regex::matcher_init(m, c.regex);
    // A start and an end for each group, plus a pair for the whole match at 0 and 1. A negative
    // start marks a group that took no part.
    std::vector<int64_t> slots(size_t(2 * (c.regex->ngroups + 1)), -1);
    std::string out;
    int64_t pos = 0, n = int64_t(v.size());
    while (pos <= n) {
        regex::Find f = regex::find_at(m, v, pos, slots);
        if (!f.found) break;
        out += v.substr(size_t(pos), size_t(f.start - pos));
        for (size_t i = 0; i < s.rep.size(); ++i) {
            char ch = s.rep[i];
            if (ch == kGroup_Marker && i + 1 < s.rep.size()) {
                int g = s.rep[++i] - '0';
                // `\0` is the whole match and keeps its number. A reference to a group that does
                // not exist or took no part writes nothing.
                if (g > 0) g += shift;
                if (g >= 0 && g <= c.regex->ngroups && slots[size_t(2 * g)] >= 0)
                    out += v.substr(size_t(slots[size_t(2 * g)]),
                                    size_t(slots[size_t(2 * g + 1)] - slots[size_t(2 * g)]));
                continue;
            }
            out += ch;
        }
        pos = f.end;
        // Steps over one byte after an empty match, as in subst_pattern, so that the loop moves
        // on.
        if (f.end == f.start) {
            if (pos < n) out += v[size_t(pos)];
            ++pos;
        }
        if (s.anchor != Anchor::All) break;
    }
    // Also covers the case of no match at all: pos is still 0 and the whole value is copied.
    if (pos < n) out += v.substr(size_t(pos));
    regex::matcher_destroy(m);
    regex::destroy(c.regex);
    *result = std::move(out);
    return true;
}

// ksh: a raw replacement with its \N group references marked (outside single quotes).
std::string mark_groups(std::string_view rep) {
    // Works on the raw text, while its quotes can still be told apart: `<\1>` becomes `<`, the
    // marker, then `1>`, but inside single quotes `\1` stays as written.
    std::string out;
    bool single = false;
    for (size_t i = 0; i < rep.size(); ++i) {
        char c = rep[i];
        if (c == '\'') single = !single;
        if (!single && c == '\\' && i + 1 < rep.size()) {
            // Taking the byte after a backslash here also keeps `\'` from being read as the start
            // of a single-quoted stretch. For anything but a digit the backslash is kept.
            char n = rep[++i];
            if (n >= '0' && n <= '9') out += kGroup_Marker;
            else out += '\\';
            out += n;
            continue;
        }
        out += c;
    }
    return out;
}

bool pattern_subst(Shell& sh, const Param_Values& pv, std::string_view text, Exp_Buf& buf,
                   bool quoted, Expand_Mode mode) {
    Substitution s;
    // `text` starts after the first slash of the operator. For `${x//a/b}` it is `/a/b`: the
    // leading slash selects All and is dropped, leaving the pattern `a` and the replacement `b`.
    if (!text.empty() && (text[0] == '/' || text[0] == '#' || text[0] == '%')) {
        s.anchor = text[0] == '/' ? Anchor::All : text[0] == '#' ? Anchor::Start : Anchor::End;
        text.remove_prefix(1);
    }
    // A slash in quotes or after a backslash does not end the pattern. With no second slash the
    // replacement is empty, and the matches are deleted.
    size_t slash = find_unquoted(text, '/', sh.dialect);
    std::string_view pat = text.substr(0, slash);
    std::string_view rep =
        slash == std::string_view::npos ? std::string_view() : text.substr(slash + 1);
    if (unbound(sh, pv)) return false;
    if (!expand_pattern(sh, pat, &s.pat, &s.pat_flags)) return false;
    // Declared out here because rep becomes a view into it and is read after the block below.
    std::string marked;
    if (ksh_rules(sh) && pat.find('(') != std::string_view::npos) {
        marked = mark_groups(rep);
        rep = marked;
    }
    if (!expand_pattern(sh, rep, &s.rep, &s.rep_flags)) return false;
    for (size_t i = 0; i < s.rep.size() && !s.amp; ++i)
        s.amp = s.rep[i] == '&' && !(s.rep_flags[i] & Exp_Quoted);
    // Takes out unquoted backslashes once for all values. With `&` present this is left to
    // write_rep, which needs them to see `\&`; doing it in both places would strip two levels.
    if (!s.amp && s.rep.find('\\') != std::string::npos) {
        std::string r, f;
        for (size_t i = 0; i < s.rep.size(); ++i) {
            // A lone backslash at the very end has nothing to escape and stays.
            if (s.rep[i] == '\\' && !(s.rep_flags[i] & Exp_Quoted) && i + 1 < s.rep.size()) ++i;
            r += s.rep[i];
            f += s.rep_flags[i];
        }
        s.rep = std::move(r);
        s.rep_flags = std::move(f);
    }
    s.groups = ksh_rules(sh) && s.pat.find('(') != std::string::npos &&
               s.rep.find(kGroup_Marker) != std::string::npos;
    Substitution plain;
    // Prepared once, before the loop, as the form to use for any value on which subst_groups gives
    // up.
    if (s.groups) drop_group_marks(s, &plain);
    std::vector<std::string> out;
    out.reserve(pv.values.size());
    for (const std::string& v : pv.values) {
        std::string r;
        if (s.groups && subst_groups(s, v, &r)) out.push_back(std::move(r));
        else out.push_back(subst_pattern(sh, s.groups ? plain : s, v));
    }
    put_values(sh, pv, out, buf, quoted, mode);
    return true;
}

// ---- indirection and name lists ----

thread_local int t_indirection_depth = 0;

// Four forms are told apart in this order: names by prefix (`${!ab*}`), keys of an array
// (`${!a[@]}`), the target of a name reference, and true indirection. The first two must be looked
// for before the name is read as a variable, for there the value of that variable does not matter.
bool indirection(Shell& sh, std::string_view text, Exp_Buf& buf, bool quoted, Expand_Mode mode) {
    std::string_view rest = text.substr(1);
    size_t n = scan_param_name(rest, ksh_rules(sh));
    std::string_view name = rest.substr(0, n);
    std::string_view after = rest.substr(n);
    if (after.size() == 1 && (after[0] == '*' || after[0] == '@') && is_name(name, ksh_rules(sh))) {
        Param_Values pv;
        pv.is_list = true;
        pv.star = after[0] == '*';
        pv.is_set = true;
        for (const std::string& v : sorted_names(sh)) {
            const Var* var = sh.vars.find(v);
            // A variable that is declared but has no value is left out of the list.
            if (var && var->set && v.starts_with(name)) pv.values.push_back(v);
        }
        put_values(sh, pv, pv.values, buf, quoted, mode);
        return true;
    }
    std::string_view inside;
    size_t s = scan_subscript(after, &inside, sh.dialect);
    if (s > 0 && s == after.size() && (inside == "@" || inside == "*")) {
        Param_Values pv;
        pv.is_list = true;
        pv.star = inside == "*";
        pv.is_set = true;
        pv.values = arr_keys(sh, name);
        put_values(sh, pv, pv.values, buf, quoted, mode);
        return true;
    }
    // For a name reference the result is the name it points to, not the value found there. With a
    // subscript or an operator behind it, the reference goes on to the general path.
    if (s == 0 && after.empty()) {
        const Var* var = sh.vars.find(name);
        if (var && var->nameref) {
            buf.put(var->value.view(), result_flag(quoted));
            return true;
        }
    }
    Param_Values pv;
    if (!param_values(sh, name, inside, s > 0, &pv)) {
        if (!sh.flow.expand_error) bad_subst(sh, text);
        return false;
    }
    std::string v = pv.values.empty() ? std::string() : pv.values[0];
    std::string_view ops = after.substr(s);
    std::string next;
    if (!v.empty()) {
        // The value has to be a parameter name, alone or followed by a subscript: `y` and `a[1]`
        // pass, `a b` is refused. This also keeps an operator held in the value from being run as
        // part of the new text.
        size_t k = scan_param_name(v, ksh_rules(sh));
        if (k == 0 || (k < v.size() && v[k] != '[')) {
            command_error(sh, "%s: invalid variable name", v.c_str());
            return false;
        }
        // The operators of the outer form move to the new name: with x holding `y`, `${!x:-w}` is
        // expanded as `y:-w`.
        next = v + std::string(ops);
    } else if (sh.opt.nounset) {
        command_error(sh, "%.*s: invalid indirect expansion", int(name.size()), name.data());
        return false;
    } else if (ops.empty()) {
        return true;
    } else {
        // An empty or unset value names nothing, so the operators are applied to a name that
        // stands for an unset variable; `${!x:-w}` then gives `w`.
        next = "__kivosh_unset_" + std::string(ops);
    }
    if (t_indirection_depth >= kMax_Indirection) {
        bad_subst(sh, text);
        return false;
    }
    // The call can come back here when the new text begins with `!` itself. No return may be put
    // between the two counter steps, or the depth would stay raised for later expansions.
    ++t_indirection_depth;
    bool ok = expand_brace_bash(sh, next, buf, quoted, mode);
    --t_indirection_depth;
    return ok;
}

// ---- ksh ${ cmd;} ----

// Runs the text in the current shell (its assignments and `cd` stay) with its output going to
// an anonymous memory file: no name any other user could guess or replace.
bool ksh_brace_command(Shell& sh, std::string_view text, Exp_Buf& buf, bool quoted) {
    int fd = memfd_create("kivosh-subst", MFD_CLOEXEC);
    if (fd < 0) {
        shell_error(sh, "cannot make a file for ${ ...;}");
        return true;
    }
    Save_List saved;
    saved.push_back(Saved_Slot{1, sh.slots.fd[1], sh.slots.owned[1]});
    // The saved entry now carries the ownership of the old descriptor, so the slot gives it up
    // before the new one is stored; otherwise both would claim it.
    sh.slots.owned[1] = false;
    slot_store(sh, 1, fd);
    // The first byte, a blank or `|`, only marks the form and is not part of the command.
    run_text(sh, text.substr(1), sh.lineno, "");
    sh.slots.owned[1] = false; // the descriptor is closed below
    redirs_restore(sh, saved);
    std::string out;
    char chunk[8192];
    // Writing has moved the file's own offset to its end, so the output is read back by explicit
    // positions from 0.
    off_t at = 0;
    for (ssize_t r; (r = pread(fd, chunk, sizeof chunk, at)) > 0; at += r)
        out.append(chunk, size_t(r));
    close(fd);
    while (!out.empty() && out.back() == '\n') out.pop_back();
    buf.put(out, result_flag(quoted));
    return true;
}

} // namespace

// `text` is what stands between the braces. The order of the tests settles forms that look alike:
// ksh commands first, then `#` as length, then `!` as indirection, and what remains is a
// parameter, an optional subscript and an operator. False tells the caller that the expansion
// failed.
bool expand_brace_bash(Shell& sh, std::string_view text, Exp_Buf& buf, bool quoted,
                       Expand_Mode mode) {
    if (text.empty()) {
        bad_subst(sh, text);
        return false;
    }
    bool dots = ksh_rules(sh);
    if (ksh_rules(sh) && text.size() >= 2 &&
        (text[0] == ' ' || text[0] == '\t' || text[0] == '\n' || text[0] == '|'))
        return ksh_brace_command(sh, text, buf, quoted);
    // Lives until the function returns, because text and the views in pv may point into it.
    std::string rewritten;
    if (ksh_rules(sh) && text.starts_with(".sh.match")) {
        // The 9 is the length of `.sh.match`; what follows is kept, so `.sh.match[1]` reads
        // `BASH_REMATCH[1]`.
        rewritten = "BASH_REMATCH" + std::string(text.substr(9));
        text = rewritten;
    }
    // Length form.
    if (text.size() >= 2 && text[0] == '#') {
        std::string_view rest = text.substr(1);
        size_t n = scan_param_name(rest, dots);
        if (n > 0) {
            std::string_view inside;
            size_t s = scan_subscript(rest.substr(n), &inside, sh.dialect);
            // It is the length form only when the name and its subscript use up the text. If
            // anything is left over, the text is read again below from its start, with `#` no
            // longer taken as the length sign.
            if (n + s == rest.size()) {
                Param_Values pv;
                if (!param_values(sh, rest.substr(0, n), inside, s > 0, &pv)) {
                    // An element read that failed has told why; the text itself is sound.
                    if (!sh.flow.expand_error) bad_subst(sh, text);
                    return false;
                }
                if (sh.opt.nounset && !pv.is_set && !pv.is_list) {
                    exit_error(sh, "%.*s: unbound variable", int(pv.name.size()), pv.name.data());
                    return false;
                }
                size_t len;
                // For a list the length is the number of values. For one value it is characters in
                // a UTF-8 locale and bytes elsewhere: `é` gives 1 or 2.
                if (pv.is_list) len = pv.values.size();
                else if (pv.values.empty()) len = 0;
                else len = sh.utf8_locale ? char_count(pv.values[0]) : pv.values[0].size();
                buf.put(int_text(int64_t(len)), result_flag(quoted));
                return true;
            }
        }
    }
    if (text.size() >= 2 && text[0] == '!' && scan_param_name(text.substr(1), dots) > 0)
        return indirection(sh, text, buf, quoted, mode);
    size_t n = scan_param_name(text, dots);
    if (n == 0) {
        bad_subst(sh, text);
        return false;
    }
    std::string_view inside;
    // An unclosed bracket also gives 0 here. The `[` is then taken for the operator below, matches
    // no case and ends as a bad substitution.
    size_t s = scan_subscript(text.substr(n), &inside, sh.dialect);
    Param_Values pv;
    if (!param_values(sh, text.substr(0, n), inside, s > 0, &pv)) {
        if (!sh.flow.expand_error) bad_subst(sh, text);
        return false;
    }
    std::string_view rest = text.substr(n + s);
    if (rest.empty()) {
        // The plain form names the whole reference, subscript included: "a[1]: unbound variable".
        if (sh.opt.nounset && !pv.is_list && !pv.is_set) {
            exit_error(sh, "%.*s: unbound variable", int(text.size()), text.data());
            return false;
        }
        put_values(sh, pv, pv.values, buf, quoted, mode);
        return true;
    }
    char op = rest[0];
    switch (op) {
    case '-':
    case '=':
    case '?':
    case '+': return posix_op(sh, text, pv, op, false, rest.substr(1), buf, quoted, mode);
    case ':':
        // `${x:}` is a substring from the empty offset, 0: the whole value (bash calls it a
        // bad substitution, which no script that runs there can rely on).
        if (rest.size() >= 2 &&
            (rest[1] == '-' || rest[1] == '=' || rest[1] == '?' || rest[1] == '+'))
            return posix_op(sh, text, pv, rest[1], true, rest.substr(2), buf, quoted, mode);
        // Reached when the byte after the colon is none of the four above, so a negative offset
        // needs a blank: with x=abc, `${x:-1}` gives `abc` and `${x: -1}` gives `c`.
        return substring(sh, pv, rest.substr(1), buf, quoted, mode);
    case '#':
    case '%': return removal(sh, pv, rest, buf, quoted, mode);
    case '^':
    case ',': return case_op(sh, pv, rest, buf, quoted, mode);
    case '/': return pattern_subst(sh, pv, rest.substr(1), buf, quoted, mode);
    case '@':
        // Exactly one letter may follow the `@`; any other length falls out of the switch to the
        // error below.
        if (rest.size() == 2) return transform(sh, text, pv, rest[1], buf, quoted, mode);
        break;
    default: break;
    }
    bad_subst(sh, text);
    return false;
}

} // namespace kivosh
