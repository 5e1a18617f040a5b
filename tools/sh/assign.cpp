// Assignment words of the bash and ksh rules: NAME+=value, NAME[sub]=value, list assignments
// NAME=(...) into indexed and associative arrays, and ksh compound variables c=(x=1 y=2).
// Entry points: assign_bash, assign_list. Covered by tools/sh/test/arrays_test.cpp and the bash
// and ksh case tables.
#include "tools/sh/exec.h"
#include "tools/sh/expand.h"
#include "tools/sh/parse.h"

namespace kivosh {

namespace {

bool is_list_value(std::string_view v) {
    return v.size() >= 2 && v.front() == '(' && v.back() == ')';
}

// The words of a list, cut as command words are (quotes, `$(...)`, comments); operators are
// words too.
std::vector<std::string_view> list_words(const Shell& sh, std::string_view text,
                                         Node_Arena& arena) {
    std::vector<std::string_view> words;
    Parse_Ctx ctx;
    ctx.arena = &arena;
    Lexer lx;
    lexer_init(lx, ctx, text, sh.lineno, sh.dialect);
    for (;;) {
        Token t = next_token(lx);
        if (t.kind == Token_Kind::Eof || !lx.err.empty()) break;
        if (t.kind != Token_Kind::Newline) words.push_back(t.text);
    }
    return words;
}

// NAME+=value without a subscript, by what NAME is now.
bool append_value(Shell& sh, std::string_view name, const std::string& value) {
    if (var_append_in_place(sh, name, value)) return true;
    const Var* v = sh.vars.find(name);
    if (v && v->arr)
        return v->kind == Var_Kind::Assoc ? assoc_set(sh, name, "0", value, true)
                                          : index_set(sh, name, 0, value, true);
    std::string cur;
    var_lookup(sh, name, &cur);
    if (v && v->integer) {
        int64_t r = 0;
        return arith_append(sh, cur, value, &r) && var_set(sh, name, int_text(r), false);
    }
    return var_set(sh, name, cur + value, false);
}

// ksh: words of a compound value, cut at unquoted blanks and `;` outside parentheses.
std::vector<std::string> ksh_words(std::string_view t) {
    std::vector<std::string> out;
    std::string cur;
    int depth = 0;
    char quote = 0;
    for (size_t i = 0; i < t.size(); ++i) {
        char c = t[i];
        if (quote) {
            cur += c;
            if (c == '\\' && quote == '"' && i + 1 < t.size()) cur += t[++i];
            else if (c == quote) quote = 0;
            continue;
        }
        if (c == '\'' || c == '"') {
            quote = c;
            cur += c;
        } else if (c == '\\' && i + 1 < t.size()) {
            cur += c;
            cur += t[++i];
        } else if (c == '(') {
            ++depth;
            cur += c;
        } else if (c == ')') {
            --depth;
            cur += c;
        } else if (depth == 0 && (c == ' ' || c == '\t' || c == '\n' || c == ';')) {
            if (!cur.empty()) out.push_back(std::move(cur));
            cur.clear();
        } else {
            cur += c;
        }
    }
    if (!cur.empty()) out.push_back(std::move(cur));
    return out;
}

// ksh c=(x=1 y=(z=2)): the members become c.x and c.y.z. False when the value is no compound
// value (then it is an ordinary list).
bool compound_assign(Shell& sh, std::string_view name, std::string_view inner, bool* ok) {
    std::vector<std::string> words = ksh_words(inner);
    if (words.empty() || !(words[0] == "typeset" || is_assignment(words[0], true))) return false;
    ksh_compound_clear(sh.vars, name);
    Var v;
    if (const Var* cur = sh.vars.find(name)) v = *cur;
    v.set = true;
    v.compound = true;
    var_put(sh.vars, name, std::move(v));
    *ok = true;
    for (const std::string& w : words) {
        if (w.find('=') == std::string::npos) continue; // `typeset` and its options
        if (!assign_bash(sh, std::string(name) + "." + w, nullptr)) {
            *ok = false;
            return true;
        }
    }
    return true;
}

// A value that starts with the variable's own value, `$NAME` or `${NAME}` (in double quotes or
// not): the rest of the value's text, to expand and append; false for any other value. A rest
// that starts with `~` is left to the general path (alone it would be a tilde expansion).
bool self_prefix(std::string_view value, std::string_view name, std::string* rest) {
    bool quoted = !value.empty() && value[0] == '"';
    std::string_view t = value.substr(quoted ? 1 : 0);
    if (t.size() < 2 || t[0] != '$') return false;
    size_t after;
    if (t[1] == '{') {
        if (t.substr(2, name.size()) != name || t.size() < 3 + name.size() ||
            t[2 + name.size()] != '}')
            return false;
        after = 3 + name.size();
    } else {
        if (t.substr(1, name.size()) != name) return false;
        after = 1 + name.size();
        if (after < t.size()) {
            char c = t[after];
            if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                c == '_')
                return false; // `$NAMEx` names another variable
        }
    }
    std::string_view tail = t.substr(after);
    if (!quoted && !tail.empty() && tail[0] == '~') return false;
    rest->assign(quoted ? "\"" : "");
    rest->append(tail);
    return true;
}

// NAME=$NAME... grows the value where it lies when the variable is a plain scalar: a loop that
// builds a string appends in linear time, not copying the string at every pass. False when the
// general path must do it (nothing was done then).
bool assign_appending(Shell& sh, std::string_view name, std::string_view value, bool* ok) {
    std::string rest;
    if (!self_prefix(value, name, &rest)) return false;
    // Values the table does not hold as they read: dynamic ones, ksh disciplines.
    std::string dynamic;
    if (ksh_rules(sh) && sh.ksh.disc_defined) return false;
    if ((bash_rules(sh) || name == "LINENO") && dynamic_var(sh, name, &dynamic)) return false;
    const Var* v = sh.vars.find(name);
    if (!v || !v->set || v->arr || v->nameref || v->compound) return false;
    // The rest may change the variable (`${NAME:=...}`, `$((NAME=1))`): the value it started
    // with is kept until then, and the append happens only where it is still the same.
    Str start = v->value;
    std::string more;
    *ok = expand_single(sh, rest, true, &more) && !sh.flow.expand_error;
    if (!*ok) return true;
    const Var* now = sh.vars.find(name);
    bool same = now && now->value.same_buffer(start);
    if (same) start = Str();
    if (same && var_append_in_place(sh, name, more)) return true;
    std::string whole(same ? now->value.view() : start.view());
    whole += more;
    *ok = var_set(sh, name, whole, false);
    return true;
}

// NAME=${OTHER%PATTERN} (and %%, #, ##; in double quotes or not) of a plain scalar: the part
// of OTHER's value is copied into NAME once, not built up as a word first (a loop that trims
// a growing string copies it once a pass, not twice). False when the general path must do it
// (nothing was done then).
bool assign_affix(Shell& sh, std::string_view name, std::string_view value, bool* ok) {
    bool quoted = value.size() >= 2 && value.front() == '"' && value.back() == '"';
    std::string_view t = quoted ? value.substr(1, value.size() - 2) : value;
    if (t.size() < 4 || t[0] != '$' || t[1] != '{' || dollar_end(t, 0, sh.dialect) != t.size())
        return false;
    std::string_view inner = t.substr(2, t.size() - 3);
    size_t n = scan_param_name(inner, false);
    if (n == 0 || n >= inner.size() || (inner[n] != '%' && inner[n] != '#')) return false;
    std::string_view other = inner.substr(0, n);
    if (!is_name(other, false) || (ksh_rules(sh) && (sh.ksh.disc_defined || sh.ksh.uses_sh_match)))
        return false;
    std::string dynamic;
    if ((bash_rules(sh) || other == "LINENO") && dynamic_var(sh, other, &dynamic)) return false;
    const Var* v = sh.vars.find(other);
    if (!v || !v->set || v->arr || v->nameref || v->compound) return false;
    char op = inner[n];
    std::string_view word = inner.substr(n + 1);
    bool longest = !word.empty() && word[0] == op;
    if (longest) word.remove_prefix(1);
    // The pattern's expansion may assign: the value it started with is kept until the copy.
    Str start = v->value;
    std::string pat, flags;
    *ok = expand_pattern(sh, word, &pat, &flags) && !sh.flow.expand_error;
    if (!*ok) return true;
    std::string_view part =
        literal_pattern(sh, pat, flags)
            ? remove_literal(start.view(), pat, op == '#')
            : remove_affix(start.view(), pat, flags, op == '#', longest, match_rules(sh));
    *ok = var_set(sh, name, part, false);
    return true;
}

} // namespace

bool assign_list(Shell& sh, std::string_view name_in, std::string_view text, bool append,
                 Var_Kind kind) {
    std::string name(nameref_target(sh.vars, name_in).name);
    const Var* cur = sh.vars.find(name);
    bool assoc = kind == Var_Kind::Assoc ||
                 (kind == Var_Kind::Scalar && cur && cur->arr && cur->kind == Var_Kind::Assoc);
    if (cur && cur->readonly) {
        shell_error(sh, "%s: readonly variable", name.c_str());
        return false;
    }
    struct Element {
        std::string key, value;
        bool has_key = false, append = false;
    };
    std::vector<Element> elems;
    Node_Arena arena;
    for (std::string_view w : list_words(sh, text, arena)) {
        size_t close = w.size() >= 2 && w[0] == '[' ? w.find("]=", 1) : std::string_view::npos;
        size_t value_at = close + 2;
        bool plus = false;
        if (w.size() >= 2 && w[0] == '[' && close == std::string_view::npos) {
            close = w.find("]+=", 1);
            value_at = close + 3;
            plus = close != std::string_view::npos;
        }
        if (close != std::string_view::npos) {
            Element e;
            e.has_key = true;
            e.append = plus;
            std::string_view key = w.substr(1, close - 1);
            if (!expand_single(sh, w.substr(value_at), true, &e.value) || sh.flow.expand_error)
                return false;
            if (assoc) {
                if (!expand_single(sh, key, false, &e.key) || sh.flow.expand_error) return false;
            } else {
                e.key.assign(key);
            }
            elems.push_back(std::move(e));
            continue;
        }
        std::vector<std::string> fields;
        if (!brace_expand(sh, w, fields) || sh.flow.expand_error) return false;
        for (std::string& f : fields) elems.push_back(Element{{}, std::move(f)});
    }
    Var_Kind want = assoc ? Var_Kind::Assoc : Var_Kind::Indexed;
    Var* v = append ? arr_of(sh, name, want) : arr_clear(sh, name, want);
    if (!v) return false;
    if (!assoc) {
        int64_t next = int64_t(v->arr->present.size());
        for (const Element& e : elems) {
            if (e.has_key) {
                if (!index_eval(sh, name, e.key, &next)) return false;
                if (next < 0) {
                    shell_error(sh, "%s[%s]: bad array subscript", name.c_str(), e.key.c_str());
                    return false;
                }
            }
            if (!index_set(sh, name, next, e.value, e.append)) return false;
            ++next;
        }
        return true;
    }
    for (size_t i = 0; i < elems.size(); ++i) {
        const Element& e = elems[i];
        if (e.has_key) {
            if (e.key.empty()) {
                shell_error(sh, "%s[]: bad array subscript", name.c_str());
                return false;
            }
            if (!assoc_set(sh, name, e.key, e.value, e.append)) return false;
            continue;
        }
        // A word without a key is a key, and the word after it its value.
        std::string value = i + 1 < elems.size() ? elems[i + 1].value : std::string();
        if (!assoc_set(sh, name, e.value, value, false)) return false;
        ++i;
    }
    return true;
}

bool assign_bash(Shell& sh, std::string_view word, std::string* traced) {
    Assign_Parts parts = assign_split(word);
    if (is_list_value(parts.value) && !parts.has_subscript) {
        if (traced) traced->assign(word);
        std::string_view inner = parts.value.substr(1, parts.value.size() - 2);
        bool ok = false;
        if (ksh_rules(sh) && !parts.append && compound_assign(sh, parts.name, inner, &ok))
            return ok;
        return assign_list(sh, parts.name, inner, parts.append, Var_Kind::Scalar);
    }
    bool ok = true;
    if (!traced && !parts.has_subscript && !parts.append &&
        (assign_appending(sh, parts.name, parts.value, &ok) ||
         assign_affix(sh, parts.name, parts.value, &ok)))
        return ok;
    std::string value;
    if (!expand_single(sh, parts.value, true, &value) || sh.flow.expand_error) return false;
    if (traced) *traced = std::string(word.substr(0, word.find('=') + 1)) + value;
    if (parts.has_subscript)
        return elem_assign(sh, parts.name, parts.subscript, parts.append, value);
    if (parts.append) return append_value(sh, parts.name, value);
    return var_set(sh, parts.name, value, false);
}

} // namespace kivosh
