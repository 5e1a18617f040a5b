// compile and destroy: parse (Perl-style or POSIX), wrap for whole-text or whole-word
// matching, emit the backtracking program and the automaton program, and work out the literal
// prefilters; everything temporary lives in an arena released before returning.
// Covered by regex/test/compile_test.cpp.
#include "regex/regex.h"

#include <cstdlib>
#include <new>

#include "base/arena.h"
#include "regex/chars.h"
#include "regex/compile.h"
#include "regex/litset.h"
#include "regex/needle.h"
#include "regex/parse.h"

namespace regex {
namespace {

Regex_Error make_error(Error_Kind kind, int64_t offset, std::string_view msg) {
    Regex_Error e;
    e.kind = kind;
    e.offset = offset;
    size_t n = msg.size() < size_t(regex_msg_cap) ? msg.size() : size_t(regex_msg_cap);
    std::memcpy(e.msg, msg.data(), n);
    e.msg_len = uint8_t(n);
    return e;
}

int64_t or_default(int64_t v, int64_t d) { return v > 0 ? v : d; }

// Exact-size copy of a program; the Lit texts move over.
Inst* copy_prog(const base::Array<Inst>& v, const base::Allocator& a) {
    auto* p = base::mem_alloc_array<Inst>(a, size_t(v.len));
    if (p) std::memcpy(static_cast<void*>(p), v.data, size_t(v.len) * sizeof(Inst));
    return p;
}

Needle make_needle(const std::string& s, const base::Allocator& a, bool* oom) {
    Needle n = needle_make(reinterpret_cast<const uint8_t*>(s.data()), int64_t(s.size()), a);
    if (!s.empty() && n.len == 0) *oom = true;
    return n;
}

// Whether a whole pattern is one literal, exact or under ASCII case folding.
Lit_Kind pure_literal(const Node* root, bool bytes, std::string& lit) {
    // (?flags) at the front leaves a non-capturing group around the rest.
    while (root->kind == Node_Kind::Group && root->num == 0) root = root->kids[0];
    if (root->kind == Node_Kind::Empty) return Lit_Kind::Exact;
    const Node* const* kids = &root;
    int64_t nk = 1;
    if (root->kind == Node_Kind::Cat) {
        kids = root->kids.data;
        nk = root->kids.len;
    }
    if (nk == 0) return Lit_Kind::None;
    bool any_fold = false;
    for (int64_t i = 0; i < nk; i++) {
        if (kids[i]->kind != Node_Kind::Char) return Lit_Kind::None;
        any_fold = any_fold || kids[i]->fold;
    }
    if (!any_fold) {
        for (int64_t i = 0; i < nk; i++) char_text(kids[i], bytes, lit);
        return Lit_Kind::Exact;
    }
    for (int64_t i = 0; i < nk; i++) {
        const Node* k = kids[i];
        if (k->ch >= 128 || k->raw) return Lit_Kind::None;
        bool letter = (k->ch | 0x20) >= 'a' && (k->ch | 0x20) <= 'z';
        // "k" and "s" also fold to the Kelvin sign and the long s, outside ASCII.
        if (k->fold ? (k->ch == 'k' || k->ch == 's') : letter) return Lit_Kind::None;
        lit += char(k->ch);
    }
    return Lit_Kind::Fold;
}

// Alternations of fewer literals than this stay with the other engines, whose literal
// prefilters find a handful of words as fast.
constexpr int64_t pure_set_min = 3;

// Whether a whole pattern is an alternation of literals, each exact or each under ASCII case
// folding (the conditions of pure_literal), inside groups of which at most one captures;
// `lits` gets the literals in order. A literal may not begin with a continuation byte outside
// byte mode, so that every place a literal begins is the start of a character.
Lit_Kind pure_literal_set(const Node* root, bool bytes, std::string* lits, int64_t max,
                          int64_t* count) {
    const Node* n = root;
    while (n->kind == Node_Kind::Group) n = n->kids[0];
    if (n->kind != Node_Kind::Alt || n->kids.len < pure_set_min || n->kids.len > max)
        return Lit_Kind::None;
    Lit_Kind kind = Lit_Kind::None;
    for (int64_t i = 0; i < n->kids.len; i++) {
        const Node* kid = n->kids[i];
        while (kid->kind == Node_Kind::Group && kid->num == 0) kid = kid->kids[0];
        if (kid->kind != Node_Kind::Char && kid->kind != Node_Kind::Cat) return Lit_Kind::None;
        lits[i].clear();
        Lit_Kind k = pure_literal(kid, bytes, lits[i]);
        if (k == Lit_Kind::None || lits[i].empty()) return Lit_Kind::None;
        if (k == Lit_Kind::Fold) {
            if (kind == Lit_Kind::Exact) {
                // An earlier literal without letters may join a folded set.
                for (int64_t j = 0; j < i; j++)
                    for (char ch : lits[j])
                        if (((ch | 0x20) >= 'a' && (ch | 0x20) <= 'z')) return Lit_Kind::None;
            }
            kind = Lit_Kind::Fold;
        } else if (kind == Lit_Kind::Fold) {
            for (char ch : lits[i])
                if (((ch | 0x20) >= 'a' && (ch | 0x20) <= 'z')) return Lit_Kind::None;
        } else {
            kind = Lit_Kind::Exact;
        }
        if (!bytes && is_cont(uint8_t(lits[i][0]))) return Lit_Kind::None;
    }
    *count = n->kids.len;
    return kind;
}

Node* wrap_whole(Parser& p, Node* tree, Whole whole) {
    bool text = whole == Whole::Text;
    Node* cat = onew(p, Node_Kind::Cat);
    Node* g = onew(p, Node_Kind::Group);
    add_kid(p, g, tree);
    add_kid(p, cat, assert_node(p, text ? Assert_Kind::Text_Start : Assert_Kind::No_Word_Before));
    add_kid(p, cat, g);
    add_kid(p, cat, assert_node(p, text ? Assert_Kind::Text_End : Assert_Kind::No_Word_After));
    return cat;
}

void free_needles(Regex* re) {
    needle_free(re->lead, re->allocator);
    needle_free(re->lit_exact, re->allocator);
    needle_free(re->lit_fold, re->allocator);
    needle_free(re->lit_last, re->allocator);
}

std::string needle_text(const Needle& n) {
    return std::string(reinterpret_cast<const char*>(n.bytes), size_t(n.len));
}

std::string lower_ascii(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = char(c + 32);
    return s;
}

// The parse both compile and dump_pattern run: the parser of the pattern's syntax over the
// whole pattern, with its classes made with `alloc` and everything else on `temp`. The tree is
// valid when p.has_err is false.
Node* parse(Parser& p, std::string_view pattern, const Regex_Options& opts, int64_t max_depth,
            base::Allocator alloc, base::Allocator temp) {
    p.src = pattern;
    p.icase = opts.flags & Icase;
    p.extended = opts.flags & Extended;
    p.dotall = opts.flags & Dotall;
    p.multiline = opts.flags & Multiline;
    p.bytes = opts.flags & Bytes;
    p.ascii = (opts.flags & Ascii) || (opts.flags & Bytes);
    p.syntax = opts.syntax;
    p.gnu_ops = opts.flags & Gnu_Ops;
    p.max_depth = max_depth;
    p.allocator = alloc;
    p.temp = temp;
    p.classes.alloc = alloc;
    p.names.alloc = temp;
    p.closed.alloc = temp;
    p.expand = opts.expand;
    p.expand_ctx = opts.expand_ctx;
    if (!base::array_push(p.names, std::string_view())) out_of_memory(p);
    bool perl = opts.syntax == Syntax::Perl;
    Node* tree = perl ? op_alt(p) : px_alt(p, 0);
    if (!p.has_err && !at_end(p)) {
        if (perl) set_err(p, Error_Kind::Syntax, p.pos, "unmatched close parenthesis");
        else set_err(p, Error_Kind::Rparen, p.pos, "Unmatched ) or \\)");
    }
    return tree;
}

} // namespace

std::string_view fixed_text(const Regex_Error& err) { return {err.msg, err.msg_len}; }

// A pattern into a Regex holding every form the search engines take, made from one parsed tree
// so they cannot disagree. The stages: the limits from the options (the pattern's length is
// refused before parsing); the tree parsed in a scratch arena, wrapped for whole-line or
// whole-word matching and its repeats simplified; the backtracking program, which every
// pattern gets and which is the reference every other form must match; the forward automaton
// program when the tree has nothing an automaton cannot do (backreferences, look-arounds,
// Not_Empty), and its backward twin for finding where a match begins, unless a loop whose body
// can match empty could make the two prefer different matches; the group names; then the
// prefilters a search tries before any engine: the leading literal, the first bytes, the pure
// literal or set of literals (an alternation of words is searched by one automaton of them),
// and the literals every match must contain, exact or folded, with the last of them when it is
// another. A prefilter that cannot be made is left out rather than failing the compile; only
// running out of memory or past max_insts fails it (Too_Big).
Compiled compile(std::string_view pattern, const Regex_Options& opts, base::Allocator a) {
    Compiled out;
    int64_t max_steps = or_default(opts.max_steps, default_max_steps);
    int64_t max_stack = or_default(opts.max_stack, default_max_stack);
    int64_t max_pattern = or_default(opts.max_pattern, default_max_pattern);
    int64_t max_insts = or_default(opts.max_insts, default_max_insts);
    int64_t max_depth = or_default(opts.max_depth, default_max_depth);
    if (int64_t(pattern.size()) > max_pattern) {
        out.error = make_error(Error_Kind::Too_Big, 0, "pattern is too long");
        return out;
    }

    base::Arena arena;
    Parser p;
    Node* tree = parse(p, pattern, opts, max_depth, a, base::arena_allocator(arena));
    if (!p.has_err && opts.whole != Whole::None) tree = wrap_whole(p, tree, opts.whole);
    if (!p.has_err) tree = simplify_repeats(p, tree, (opts.flags & Longest) || has_backref(tree));
    if (p.has_err) {
        out.error = make_error(p.err_kind, p.err_off, p.err_msg);
        free_classes(p.classes);
        return out;
    }

    auto* re = static_cast<Regex*>(base::mem_alloc(a, sizeof(Regex)));
    if (!re) {
        out.error = make_error(Error_Kind::Too_Big, 0, "out of memory");
        free_classes(p.classes);
        return out;
    }
    new (re) Regex();
    re->allocator = a;
    re->ngroups = p.ngroups;
    re->flags = opts.flags;
    re->syntax = opts.syntax;
    re->whole = opts.whole;
    re->max_steps = max_steps;
    re->max_stack = max_stack;
    re->max_pattern = max_pattern;
    re->max_insts = max_insts;
    re->max_depth = max_depth;
    re->px_notes = p.px_notes;
    re->byte_mode = p.bytes;
    re->ascii_word = p.ascii;
    re->classes = p.classes;
    p.classes = base::Array<Cls*>{};

    auto fail = [&](std::string_view msg) {
        out.error = make_error(Error_Kind::Too_Big, 0, msg);
        destroy(re);
        return out;
    };

    // The backtracking program.
    Compiler c;
    c.regex = re;
    c.parser = &p;
    c.max_insts = max_insts;
    c.prog.alloc = a;
    o_emit_node(c, tree);
    o_emit(c, Inst{});
    if (!c.err.empty()) {
        free_prog_building(c.prog);
        return fail(c.err);
    }
    re->keep_slot = c.loops + 2 * p.ngroups + 2;
    re->slot_len = re->keep_slot + 1;
    re->prog = copy_prog(c.prog, a);
    if (!re->prog) {
        free_prog_building(c.prog);
        return fail("out of memory");
    }
    re->prog_len = c.prog.len;
    base::array_free(c.prog); // the Lit texts now belong to re->prog

    // The automaton program, when the pattern and the options allow one.
    bool end_nl = false;
    const bool automata = node_dfa_ok(tree, &end_nl);
    // A pattern refused the automata only for the length of its repeats still gets the
    // program for the Pike VM, which answers where the backtracker runs out of steps.
    if ((automata || node_dfa_ok(tree, &end_nl, -1)) &&
        !(opts.flags & (Not_Empty | No_Automaton))) {
        Compiler ac;
        ac.regex = re;
        ac.parser = &p;
        ac.automaton = true;
        ac.max_insts = max_insts;
        ac.prog.alloc = a;
        o_emit_node(ac, tree);
        o_emit(ac, Inst{});
        if (ac.err.empty()) {
            re->pike_prog = copy_prog(ac.prog, a);
            if (re->pike_prog) re->pike_len = ac.prog.len;
            if (re->pike_prog && automata) {
                re->auto_prog = re->pike_prog, re->auto_len = re->pike_len;
                re->auto_ascii = prog_is_ascii(re->auto_prog, re->auto_len, *re);
            }
        }
        base::array_free(ac.prog); // automaton programs hold no Lit
        // The same read right to left, for finding where a match begins from where it ends.
        // Assertions stay as they are: the backward automaton swaps what they look at. Loops
        // whose body can match empty are left out: the automata pass over their checks, which
        // can change which of two matches is preferred.
        bool empty_loops = false;
        for (int64_t i = 0; i < re->auto_len; i++)
            empty_loops = empty_loops || re->auto_prog[i].op == Op::Loop_Check;
        if (re->auto_prog && !empty_loops) {
            Compiler bc;
            bc.regex = re;
            bc.parser = &p;
            bc.automaton = true;
            bc.backward = true;
            bc.max_insts = max_insts;
            bc.prog.alloc = a;
            o_emit_node(bc, tree);
            o_emit(bc, Inst{});
            if (bc.err.empty()) {
                re->back_prog = copy_prog(bc.prog, a);
                if (re->back_prog) re->back_len = bc.prog.len;
            }
            base::array_free(bc.prog);
        }
    }
    re->end_nl = end_nl;

    // Group names.
    re->group_names = base::mem_alloc_array<Owned_Text>(a, size_t(p.ngroups + 1));
    if (!re->group_names) return fail("out of memory");
    for (int64_t g = 0; g <= p.ngroups; g++) re->group_names[g] = Owned_Text{};
    for (int64_t g = 1; g <= p.ngroups && g < p.names.len; g++) {
        std::string_view name = p.names[g];
        if (name.empty()) continue;
        char* t = static_cast<char*>(base::mem_alloc(a, name.size()));
        if (!t) return fail("out of memory");
        std::memcpy(t, name.data(), name.size());
        re->group_names[g] = Owned_Text{t, int64_t(name.size())};
    }

    // Prefilters.
    bool oom = false;
    std::string lead = leading_literal(tree, p.bytes);
    re->lead = make_needle(lead, a, &oom);
    if (lead.empty()) re->first_ok = !node_first_bytes(tree, p.bytes, re->first_bytes);
    re->anchored = node_anchored_start(tree);
    re->min_bytes = node_min_bytes(tree, p.bytes);
    std::string lit;
    Lit_Kind pure = (opts.flags & Not_Empty) ? Lit_Kind::None : pure_literal(tree, p.bytes, lit);
    re->pure = pure;
    if (pure == Lit_Kind::None && !(opts.flags & Not_Empty) && p.ngroups <= 1) {
        // An alternation of literals: one automaton of all of them.
        const Node* top = tree;
        while (top->kind == Node_Kind::Group) top = top->kids[0];
        int64_t kids = top->kind == Node_Kind::Alt ? top->kids.len : 0;
        std::string* lits =
            kids >= pure_set_min ? new (std::nothrow) std::string[size_t(kids)] : nullptr;
        int64_t count = 0;
        Lit_Kind kind = lits ? pure_literal_set(tree, p.bytes, lits, kids, &count) : Lit_Kind::None;
        if (kind != Lit_Kind::None) {
            std::string_view* views = new (std::nothrow) std::string_view[size_t(count)];
            if (views) {
                for (int64_t i = 0; i < count; i++) views[i] = lits[i];
                Lit_Set_Options so;
                so.fold = kind == Lit_Kind::Fold;
                so.longest = opts.flags & Longest;
                re->pure_set = lit_set_new(views, count, so, a);
                delete[] views;
            }
        }
        delete[] lits;
    }
    if (pure == Lit_Kind::None && !re->pure_set && lead.empty()) {
        std::vector<std::string> leads;
        if (leading_literal_set(tree, p.bytes, &leads)) {
            std::vector<std::string_view> views(leads.begin(), leads.end());
            re->lead_set = lit_set_new(views.data(), int64_t(views.size()), Lit_Set_Options{}, a);
        }
    }
    if (pure == Lit_Kind::Exact) {
        re->lit_exact = make_needle(lit, a, &oom);
    } else if (pure == Lit_Kind::Fold) {
        re->lit_fold = make_needle(lit, a, &oom);
    } else {
        Required exact = required_literal(tree, p.bytes, false, false);
        bool usable = exact.lit.size() >= 2 ||
                      (exact.lit.size() == 1 && byte_rank[uint8_t(exact.lit[0])] < rare_rank);
        if (usable && (lead.empty() || exact.lit.size() > lead.size())) {
            re->lit_exact = make_needle(exact.lit, a, &oom);
            re->inner = Lit_Kind::Exact;
            re->inner_dist = exact.dist;
        }
        Required folded = required_literal(tree, p.bytes, true, opts.expand != nullptr);
        if (int64_t(folded.lit.size()) > re->lit_exact.len &&
            !(folded.lit.size() == 1 && byte_rank[uint8_t(folded.lit[0])] >= rare_rank)) {
            re->lit_fold = make_needle(folded.lit, a, &oom);
            needle_free(re->lit_exact, a);
            re->inner = Lit_Kind::Fold;
            re->inner_dist = folded.dist;
        }
        // A literal behind an unbounded prefix, or one that lead already covers, is no skip.
        if (re->inner_dist < 0 || re->lead.len) re->inner = Lit_Kind::None;
        // The literal that comes last, when it is another: a text without it holds no match
        // either, which a search learns at once instead of trying every place the first
        // literal stands (a run of "x" before a required "y").
        const bool exact_last = !exact.last.empty();
        const std::string& last = exact_last ? exact.last : folded.last;
        bool known = last.empty();
        for (const Needle* nd : {&re->lead, &re->lit_exact, &re->lit_fold})
            known = known || lower_ascii(needle_text(*nd)) == lower_ascii(last);
        if (!known) {
            re->lit_last = make_needle(last, a, &oom);
            re->last_fold = !exact_last;
        }
    }
    if (re->first_ok) {
        int32_t k = 0;
        for (int b = 0; b < 256 && k <= 8; b++)
            if (re->first_bytes[b]) {
                if (k < 8) re->first_list[k] = uint8_t(b);
                k++;
            }
        re->first_count = k <= 8 ? k : 0;
    }
    if (oom) return fail("out of memory");
    out.regex = re;
    return out;
}

void destroy(Regex* re) {
    if (!re) return;
    const base::Allocator a = re->allocator;
    if (re->scratch) {
        matcher_destroy(*re->scratch);
        base::mem_free(a, re->scratch, sizeof(Matcher));
    }
    free_prog(re->prog, re->prog_len, a);
    free_prog(re->pike_prog, re->pike_len, a); // auto_prog, when there is one
    free_prog(re->back_prog, re->back_len, a);
    if (re->group_names) {
        for (int64_t g = 0; g <= re->ngroups; g++)
            base::mem_free(a, re->group_names[g].data, size_t(re->group_names[g].len));
        base::mem_free_array(a, re->group_names, size_t(re->ngroups + 1));
    }
    free_needles(re);
    lit_set_free(re->pure_set);
    lit_set_free(re->lead_set);
    free_classes(re->classes);
    re->~Regex();
    base::mem_free(a, re, sizeof(Regex));
}

std::string dump_prog(const Regex& re, bool automaton) {
    std::string out;
    if (automaton) dump_insts(re.auto_prog, re.auto_len, out);
    else dump_insts(re.prog, re.prog_len, out);
    return out;
}

std::string dump_pattern(std::string_view pattern, const Regex_Options& opts) {
    base::Arena arena;
    Parser p;
    Node* tree = parse(p, pattern, opts, or_default(opts.max_depth, default_max_depth),
                       base::heap_allocator(), base::arena_allocator(arena));
    std::string out;
    if (p.has_err) out = "error: " + p.err_msg;
    else dump_node(tree, out);
    free_classes(p.classes);
    return out;
}

} // namespace regex
