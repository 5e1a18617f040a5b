// The compound commands of the bash and ksh rules that have logic of their own: the
// conditional command [[ ]] with its operators and =~ (POSIX extended regular expressions with
// a per-thread cache), the arithmetic for loop and `time`.
// Entry points: exec_cond, exec_for_arith, exec_time. Covered by tools/sh/test/cond_test.cpp
// and the bash case table.
#include <memory>
#include <sys/resource.h>
#include <unistd.h>

#include "base/arena.h"
#include "base/clock.h"
#include "base/text.h"
#include "regex/regex.h"
#include "tools/sh/exec.h"
#include "tools/sh/expand.h"

namespace kivosh {

namespace {

// Compiled =~ expressions kept per thread; a full cache is emptied as a whole.
constexpr size_t kMax_Cached_Regexes = 257;

// The matcher is set up from `re`, so it is only usable, and only destroyed, when `re` is not
// null.
struct Cached_Regex {
    regex::Regex* re = nullptr; // null: the text does not compile
    regex::Matcher matcher{};
};

// The map holds plain owning pointers, so entries have to leave through clear(), which also runs
// when the thread ends. Each matcher is destroyed before the expression it was initialised with.
struct Regex_Cache {
    Name_Map<Cached_Regex*> map;
    void clear() {
        for (auto& e : map) {
            if (!e.value) continue;
            if (e.value->re) {
                regex::matcher_destroy(e.value->matcher);
                regex::destroy(e.value->re);
            }
            delete e.value;
        }
        map.clear();
    }
    ~Regex_Cache() { clear(); }
};

// Finds the compiled form of a text or makes it. A text that does not compile is stored too, with
// a null `re`, so asking again costs a lookup and not another compilation. The entry belongs to
// the cache: a later call with a new text may empty the cache and free it, so the pointer must not
// be kept beyond the match at hand.
Cached_Regex* cached_regex(std::string_view text) {
    thread_local Regex_Cache cache;
    if (Cached_Regex** hit = cache.map.find(text)) return *hit;
    // With 257 entries held, the next new text empties the map before it is added, so the size
    // never passes 257.
    if (cache.map.size() >= kMax_Cached_Regexes) cache.clear();
    auto* c = new Cached_Regex();
    regex::Regex_Options opts;
    opts.syntax = regex::Syntax::Extended;
    // POSIX wants the longest of the leftmost matches: `a|ab` on "ab" has to take "ab", not "a".
    opts.flags = regex::Longest;
    regex::Compiled compiled = regex::compile(text, opts);
    c->re = compiled.regex;
    if (c->re) regex::matcher_init(c->matcher, c->re);
    cache.map.put(text, c);
    return c;
}

// `value` is false whenever `error` is true; each return below keeps to this, so a failed test can
// never count as a true one.
struct Cond_Result {
    bool value = false;
    bool error = false;
};

bool operand(Shell& sh, std::string_view word, std::string* out) {
    return expand_single(sh, word, false, out) && !sh.flow.expand_error;
}

// Answers `-v` for a plain name or for one element. "a[3]" has its bracket at 1, which gives base
// "a" and a subscript of 4 - 1 - 2 = 1 byte, "3". With "@" or "*" the array counts as set once it
// has a value. An empty name finds no bracket, so back() is not called on it.
bool var_is_set(Shell& sh, std::string_view name) {
    size_t open = name.find('[');
    if (open != std::string_view::npos && open > 0 && name.back() == ']') {
        std::string_view base = name.substr(0, open),
                         sub = name.substr(open + 1, name.size() - open - 2);
        if (sub == "@" || sub == "*") return !arr_values(sh, base).empty();
        std::string v;
        return elem_get(sh, base, sub, &v);
    }
    return param_is_set(sh, name);
}

// An operand of the integer comparisons: blank is 0, anything else arithmetic.
bool arith_operand(Shell& sh, const std::string& text, int64_t* out) {
    // Makes `[[ "" -eq 0 ]]` true instead of handing arith_eval an empty expression.
    if (text.find_first_not_of(" \t\n") == std::string::npos) {
        *out = 0;
        return true;
    }
    return arith_eval(sh, text, "", out);
}

// Matches `left` against the expanded right side and fills BASH_REMATCH. An expansion failure or a
// pattern that does not compile is an error, which is not the same as no match.
Cond_Result cond_regex(Shell& sh, const std::string& left, std::string_view right) {
    std::string pat, flags;
    if (!expand_pattern(sh, right, &pat, &flags) || sh.flow.expand_error) return {false, true};
    // Quoted parts match themselves: their special characters are escaped.
    std::string text;
    text.reserve(pat.size());
    for (size_t i = 0; i < pat.size(); ++i) {
        // `flags` runs parallel to `pat`, one entry per byte. With the first part quoted, "a.b"c.
        // becomes a\.bc. and only the last dot still matches any character.
        if ((flags[i] & Exp_Quoted) &&
            std::string_view("$()*+.?[\\]^{|}").find(pat[i]) != std::string_view::npos)
            text += '\\';
        text += pat[i];
    }
    Cached_Regex* c = cached_regex(text);
    if (!c->re) return {false, true};
    // Two slots, start and end, for the whole match and for each group: 2 groups need 2 * (2 + 1)
    // = 6. They start at -1, which the copy below reads as a group that took no part.
    std::vector<int64_t> slots(size_t(2 * (c->re->ngroups + 1)), -1);
    regex::Find f = regex::find_at(c->matcher, left, 0, slots);
    // Cleared before the outcome is looked at, so a failed match leaves no groups of an earlier
    // one. A pattern that does not compile has returned by now and leaves the array as it was.
    Var* m = arr_clear(sh, "BASH_REMATCH", Var_Kind::Indexed);
    if (!f.found) return {false, false};
    // A null `m` only means there is nowhere to store the groups; the match still counts.
    if (m) {
        for (int64_t g = 0; g <= c->re->ngroups; ++g) {
            int64_t a = slots[size_t(2 * g)], b = slots[size_t(2 * g + 1)];
            // Index 0 is the whole match and index g the g-th group. A group that took no part is
            // stored as an empty string, so later groups keep their numbers.
            arr_index_put(*m->arr, g,
                          a >= 0 ? std::string_view(left).substr(size_t(a), size_t(b - a))
                                 : std::string_view());
        }
    }
    return {true, false};
}

// Walks the expression tree recursively. The right side of And and Or is evaluated only when the
// left has not settled the result, so its expansions, and any assignments they make, do not happen
// otherwise.
Cond_Result cond_eval(Shell& sh, const Cond_Expr* e) {
    switch (e->kind) {
    case Cond_Kind::Word: {
        std::string w;
        if (!operand(sh, e->word, &w)) return {false, true};
        return {!w.empty(), false};
    }
    case Cond_Kind::Not: {
        Cond_Result r = cond_eval(sh, e->left);
        // Without the error check, negating a failed test would turn its false value into true.
        return {!r.value && !r.error, r.error};
    }
    case Cond_Kind::And: {
        Cond_Result l = cond_eval(sh, e->left);
        if (l.error || !l.value) return {false, l.error};
        return cond_eval(sh, e->right_expr);
    }
    case Cond_Kind::Or: {
        Cond_Result l = cond_eval(sh, e->left);
        if (l.error || l.value) return l;
        return cond_eval(sh, e->right_expr);
    }
    case Cond_Kind::Unary: {
        std::string w;
        if (!operand(sh, e->word, &w)) return {false, true};
        std::string_view op = e->op;
        if (op == "-n") return {!w.empty(), false};
        if (op == "-z") return {w.empty(), false};
        // `w` is the name of a variable here, not its value.
        if (op == "-v") return {var_is_set(sh, w), false};
        if (op == "-R") {
            const Var* v = sh.vars.find(w);
            return {v && v->set && v->nameref, false};
        }
        if (op == "-o") {
            Option_Flag f = set_option_flag(sh, w);
            // An unknown option name gives a null flag and so false. A negated name reads the
            // opposite of the flag it points to.
            return {f.flag && (f.negated ? !*f.flag : *f.flag), false};
        }
        if (op == "-t") {
            int64_t n = 0;
            // The range checks have to come before `fd[n]`, since `n` is whatever number the user
            // wrote. `isatty` is asked about the descriptor behind the shell's slot, not about the
            // slot number.
            bool ok = arith_parse_int(w, &n) && n >= 0 && n < kSlot_Table && sh.slots.fd[n] > 0;
            return {ok && isatty(slot_fd(sh, int(n))), false};
        }
        return {file_test(op == "-a" ? "-e" : op, sh_path(sh, w)), false};
    }
    case Cond_Kind::Compare: {
        std::string left;
        if (!operand(sh, e->word, &left)) return {false, true};
        std::string_view op = e->op;
        // The pattern operators and `=~` come before the plain expansion of the right word: they
        // need to know which of its bytes were quoted, which operand() does not report.
        if (op == "=" || op == "==" || op == "!=") {
            std::string pat, flags;
            if (!expand_pattern(sh, e->right, &pat, &flags) || sh.flow.expand_error)
                return {false, true};
            // The plain matcher takes no rules, so ignoring case or having an extended pattern
            // sends the match to ext_match.
            bool nocase = shopt_on(sh, Shopt::Nocasematch);
            bool m = nocase || has_extglob(pat, flags, ksh_rules(sh))
                         ? ext_match(pat, flags, left, Match_Rules{true, ksh_rules(sh), nocase})
                         : glob_match(pat, flags, left);
            // For `!=` the comparison flips the match: matched gives true != true, which is false.
            return {m != (op == "!="), false};
        }
        if (op == "=~") return cond_regex(sh, left, e->right);
        std::string right;
        if (!operand(sh, e->right, &right)) return {false, true};
        // Strings compare byte by byte, not as numbers or by locale: `[[ 10 < 9 ]]` is true
        // because '1' sorts before '9'.
        if (op == "<") return {left < right, false};
        if (op == ">") return {left > right, false};
        if (op == "-nt" || op == "-ot" || op == "-ef")
            return {file_compare(op, sh_path(sh, left), sh_path(sh, right)), false};
        int64_t a = 0, b = 0;
        if (!arith_operand(sh, left, &a) || !arith_operand(sh, right, &b)) return {false, true};
        if (op == "-eq") return {a == b, false};
        if (op == "-ne") return {a != b, false};
        if (op == "-lt") return {a < b, false};
        if (op == "-le") return {a <= b, false};
        if (op == "-gt") return {a > b, false};
        // The operator left over is `-ge`; a new integer operator must be tested above this line.
        return {a >= b, false};
    }
    }
    return {false, true};
}

// An arithmetic part of `for (( ))`: blank is no expression; false after a failure.
bool arith_part(Shell& sh, std::string_view text, bool* has, int64_t* value) {
    size_t first = text.find_first_not_of(" \t\n");
    *has = first != std::string_view::npos;
    // `value` is left untouched for a blank part, so callers have to look at `has` before they use
    // it.
    if (!*has) return true;
    std::string expr;
    return expand_arith_text(sh, text, &expr) &&
           arith_eval(sh, expr, bash_rules(sh) ? kArith_Cond : "", value) && !sh.flow.expand_error;
}

} // namespace

int64_t exec_cond(Shell& sh, const Syntax_Node* n) {
    sh.lineno = n->line;
    // Cleared first so that a flag left by an earlier command is not taken for a failure of this
    // one.
    sh.flow.expand_error = false;
    Cond_Result r = cond_eval(sh, n->cond_expr);
    // Must be tested before `r.error`, which an expansion failure sets as well: in that case the
    // status already in the shell is kept instead of 2.
    if (sh.flow.expand_error) return sh.status;
    if (r.error) return 2;
    return r.value ? 0 : 1;
}

// For `((i=0; i<3; i++))` the condition gives 1, 1, 1 and 0, so the body runs three times. The
// status is that of the last body run, 0 if there was none, and 1 when an arithmetic part fails.
int64_t exec_for_arith(Shell& sh, const Syntax_Node* n) {
    sh.lineno = n->line;
    bool has = false;
    int64_t v = 0;
    if (!arith_part(sh, n->for_init, &has, &v)) return 1;
    // Raised only after the first part has succeeded; each way out from here on has to lower it
    // again.
    ++sh.flow.loop_depth;
    int64_t result = 0;
    for (;;) {
        if (!arith_part(sh, n->for_cond, &has, &v)) {
            --sh.flow.loop_depth;
            return 1;
        }
        // A blank condition has `has` false and never ends the loop.
        if (has && v == 0) break;
        result = exec_node(sh, n->body);
        // Gives back the scratch memory used by this turn, so a long loop does not grow. Nothing
        // taken from the scratch arena may be used past this point; `result` is a plain number.
        base::arena_reset(base::scratch());
        if (sh.flow.ctl == Ctl_Continue) {
            // `continue 2` arrives with count 2: it drops to 1 and this loop ends with the control
            // still set, so the enclosing loop sees 1, clears it and goes on to its own step.
            if (sh.flow.ctl_count-- >= 2) break;
            sh.flow.ctl = Ctl_None;
        } else if (sh.flow.ctl == Ctl_Break) {
            // `break 2` lowers the count to 1 and stays pending for the enclosing loop; `break 1`
            // is used up here.
            if (sh.flow.ctl_count-- <= 1) sh.flow.ctl = Ctl_None;
            break;
        } else if (sh.flow.ctl != Ctl_None) {
            // Any other control, such as an exit, stays set for the callers to act on.
            break;
        }
        if (!arith_part(sh, n->for_step, &has, &v)) {
            --sh.flow.loop_depth;
            return 1;
        }
    }
    --sh.flow.loop_depth;
    return result;
}

int64_t exec_time(Shell& sh, const Syntax_Node* n) {
    // The report has one form; a TIMEFORMAT asking for another is refused, not ignored.
    std::string format;
    if (bash_rules(sh) && var_lookup(sh, "TIMEFORMAT", &format) &&
        format != "\nreal\t%3lR\nuser\t%3lU\nsys\t%3lS")
        shell_error(sh, "time: TIMEFORMAT is not supported: the report keeps its one form");
    const int64_t start = base::monotonic_ns();
    struct rusage self0, kids0;
    getrusage(RUSAGE_SELF, &self0);
    // The children's figures cover only processes that have ended and been waited for.
    getrusage(RUSAGE_CHILDREN, &kids0);
    int64_t st = n->body ? exec_node(sh, n->body) : 0;
    struct rusage self1, kids1;
    getrusage(RUSAGE_SELF, &self1);
    getrusage(RUSAGE_CHILDREN, &kids1);
    auto seconds = [](const timeval& a, const timeval& b) {
        // The microsecond part may be negative and still adds up: from 1.9 s to 2.1 s is 1 +
        // (-800000 / 1e6) = 0.2.
        return double(b.tv_sec - a.tv_sec) + double(b.tv_usec - a.tv_usec) / 1e6;
    };
    double real = double(base::monotonic_ns() - start) / 1e9;
    double user = seconds(self0.ru_utime, self1.ru_utime) + seconds(kids0.ru_utime, kids1.ru_utime);
    double sys = seconds(self0.ru_stime, self1.ru_stime) + seconds(kids0.ru_stime, kids1.ru_stime);
    int decimals = ksh_rules(sh) ? 2 : 3; // as ksh93 and bash write them
    auto fmt = [decimals](double s) {
        // 75.5 seconds gives m = 1 and a rest of 15.5, written 1m15.500s with three decimals and
        // 1m15.50s with two.
        int m = int(s / 60);
        return base::str_printf("%dm%.*fs", m, decimals, s - m * 60.0);
    };
    fd_write(sh, 2, "\nreal\t" + fmt(real) + "\nuser\t" + fmt(user) + "\nsys\t" + fmt(sys) + "\n");
    // The report does not change the status: `time` returns that of its body, or 0 when it has
    // none.
    return st;
}

} // namespace kivosh
