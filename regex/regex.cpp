// compile and destroy: parse (Perl-style or POSIX), wrap for whole-text or whole-word
// matching, emit the backtracking program and the automaton program, and work out the literal
// prefilters; everything temporary lives in an arena released before returning.
// Covered by regex/test/compile_test.cpp.
#include "regex/regex.h"

#include <cstdlib>
#include <new>

#include "base/arena.h"
#include "regex/compile.h"
#include "regex/needle.h"
#include "regex/parse.h"
#include "regex/rx.h"

namespace regex {
namespace {

void* heap_alloc(void*, size_t size) { return std::malloc(size ? size : 1); }
void heap_free(void*, void* p, size_t) { std::free(p); }
const Allocator heap = {heap_alloc, heap_free, nullptr};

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
Inst* copy_prog(const Vec<Inst>& v, const Allocator* a) {
    auto* p = static_cast<Inst*>(mem_alloc(a, size_t(v.len) * sizeof(Inst)));
    if (p) std::memcpy(static_cast<void*>(p), v.data, size_t(v.len) * sizeof(Inst));
    return p;
}

Needle make_needle(const std::string& s, const Allocator* a, bool* oom) {
    Needle n = needle_make(reinterpret_cast<const uint8_t*>(s.data()), int64_t(s.size()), a);
    if (!s.empty() && n.len == 0) *oom = true;
    return n;
}

// A whole pattern that is one literal: 1 exact, 2 ASCII-case-insensitive, 0 neither.
uint8_t pure_literal(const Node* root, bool bytes, std::string& lit) {
    // (?flags) at the front leaves a one-alternative Alt around the rest.
    while (root->kind == Node_Kind::Alt && root->kids.len == 1) root = root->kids[0];
    if (root->kind == Node_Kind::Empty) return 1;
    const Node* const* kids = &root;
    int64_t nk = 1;
    if (root->kind == Node_Kind::Cat) {
        kids = root->kids.data;
        nk = root->kids.len;
    }
    if (nk == 0) return 0;
    bool any_fold = false;
    for (int64_t i = 0; i < nk; i++) {
        if (kids[i]->kind != Node_Kind::Char) return 0;
        any_fold = any_fold || kids[i]->fold;
    }
    if (!any_fold) {
        for (int64_t i = 0; i < nk; i++) char_text(kids[i], bytes, lit);
        return 1;
    }
    for (int64_t i = 0; i < nk; i++) {
        const Node* k = kids[i];
        if (k->ch >= 128 || k->raw) return 0;
        bool letter = (k->ch | 0x20) >= 'a' && (k->ch | 0x20) <= 'z';
        if (k->fold ? (k->ch == 'k' || k->ch == 's') : letter) return 0;
        lit += char(k->ch);
    }
    return 2;
}

Node* wrap_whole(Parser& p, Node* tree, uint8_t whole) {
    bool text = whole == 1;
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
}

} // namespace

const Allocator* heap_allocator() { return &heap; }

std::string_view fixed_text(const Regex_Error& err) { return {err.msg, err.msg_len}; }

Compiled compile(std::string_view pattern, const Regex_Options& opts, const Allocator* alloc) {
    const Allocator* a = alloc ? alloc : heap_allocator();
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
    Allocator temp = arena_allocator(arena);
    Parser p;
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
    p.allocator = a;
    p.temp = &temp;
    p.expand = opts.expand;
    p.expand_ctx = opts.expand_ctx;
    vec_push(p.names, p.temp, std::string_view());

    Node* tree = opts.syntax == 0 ? op_alt(p) : px_alt(p, 0);
    if (!p.has_err && !at_end(p)) {
        if (opts.syntax == 0) set_err(p, Error_Kind::Syntax, p.pos, "unmatched close parenthesis");
        else set_err(p, Error_Kind::Rparen, p.pos, "Unmatched ) or \\)");
    }
    auto fail_classes = [&] {
        free_classes(p.classes.data, p.classes.len, a);
        vec_free(p.classes, a);
    };
    if (p.has_err) {
        out.error = make_error(p.err_kind, p.err_off, p.err_msg);
        fail_classes();
        return out;
    }
    if (opts.whole != 0) {
        tree = wrap_whole(p, tree, opts.whole);
        if (p.has_err) {
            out.error = make_error(p.err_kind, p.err_off, p.err_msg);
            fail_classes();
            return out;
        }
    }

    auto* re = static_cast<Regex*>(mem_alloc(a, sizeof(Regex)));
    if (!re) {
        out.error = make_error(Error_Kind::Too_Big, 0, "out of memory");
        fail_classes();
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
    re->classes = p.classes.data;
    re->nclasses = p.classes.len;
    re->classes_cap = p.classes.cap;
    p.classes = Vec<Cls*>{};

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
    c.allocator = a;
    o_emit_node(c, tree);
    o_emit(c, Inst{});
    if (!c.err.empty()) {
        free_prog(c.prog.data, c.prog.len, c.prog.cap, a);
        return fail(c.err);
    }
    re->keep_slot = c.loops + 2 * p.ngroups + 2;
    re->slot_len = re->keep_slot + 1;
    re->prog = copy_prog(c.prog, a);
    if (!re->prog) {
        free_prog(c.prog.data, c.prog.len, c.prog.cap, a);
        return fail("out of memory");
    }
    re->prog_len = c.prog.len;
    mem_free(a, c.prog.data, size_t(c.prog.cap) * sizeof(Inst));

    // The automaton program, when the pattern and the options allow one.
    bool end_nl = false;
    if (node_dfa_ok(tree, &end_nl) && !(opts.flags & (Not_Empty | No_Automaton))) {
        Compiler ac;
        ac.regex = re;
        ac.parser = &p;
        ac.automaton = true;
        ac.max_insts = max_insts;
        ac.allocator = a;
        o_emit_node(ac, tree);
        o_emit(ac, Inst{});
        if (ac.err.empty()) {
            re->auto_prog = copy_prog(ac.prog, a);
            if (re->auto_prog) {
                re->auto_len = ac.prog.len;
                re->auto_ascii = prog_is_ascii(re->auto_prog, re->auto_len, *re);
            }
        }
        mem_free(a, ac.prog.data, size_t(ac.prog.cap) * sizeof(Inst)); // automaton: no Lit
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
            bc.allocator = a;
            o_emit_node(bc, tree);
            o_emit(bc, Inst{});
            if (bc.err.empty()) {
                re->back_prog = copy_prog(bc.prog, a);
                if (re->back_prog) re->back_len = bc.prog.len;
            }
            mem_free(a, bc.prog.data, size_t(bc.prog.cap) * sizeof(Inst));
        }
    }
    re->end_nl = end_nl;

    // Group names.
    re->group_names =
        static_cast<Owned_Text*>(mem_alloc(a, size_t(p.ngroups + 1) * sizeof(Owned_Text)));
    if (!re->group_names) return fail("out of memory");
    for (int64_t g = 0; g <= p.ngroups; g++) re->group_names[g] = Owned_Text{};
    for (int64_t g = 1; g <= p.ngroups && g < p.names.len; g++) {
        std::string_view name = p.names[g];
        if (name.empty()) continue;
        char* t = static_cast<char*>(mem_alloc(a, name.size()));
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
    std::string lit;
    uint8_t pure = (opts.flags & Not_Empty) ? 0 : pure_literal(tree, p.bytes, lit);
    if (pure == 1) {
        re->pure = 1;
        re->lit_exact = make_needle(lit, a, &oom);
    } else if (pure == 2) {
        re->pure = 2;
        re->lit_fold = make_needle(lit, a, &oom);
    } else {
        Required exact = required_literal(tree, p.bytes, false, false);
        bool usable = exact.lit.size() >= 2 ||
                      (exact.lit.size() == 1 && byte_rank[uint8_t(exact.lit[0])] < rare_rank);
        if (usable && (lead.empty() || exact.lit.size() > lead.size())) {
            re->lit_exact = make_needle(exact.lit, a, &oom);
            re->inner = 1;
            re->inner_dist = exact.dist;
        }
        Required folded = required_literal(tree, p.bytes, true, opts.expand != nullptr);
        if (int64_t(folded.lit.size()) > re->lit_exact.len &&
            !(folded.lit.size() == 1 && byte_rank[uint8_t(folded.lit[0])] >= rare_rank)) {
            re->lit_fold = make_needle(folded.lit, a, &oom);
            needle_free(re->lit_exact, a);
            re->inner = 2;
            re->inner_dist = folded.dist;
        }
        // A literal behind an unbounded prefix, or one that lead already covers, is no skip.
        if (re->inner_dist < 0 || re->lead.len) re->inner = 0;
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
    const Allocator* a = re->allocator;
    if (re->scratch) {
        matcher_destroy(*re->scratch);
        mem_free(a, re->scratch, sizeof(Matcher));
    }
    free_prog(re->prog, re->prog_len, re->prog_len, a);
    free_prog(re->auto_prog, re->auto_len, re->auto_len, a);
    free_prog(re->back_prog, re->back_len, re->back_len, a);
    if (re->group_names) {
        for (int64_t g = 0; g <= re->ngroups; g++)
            mem_free(a, re->group_names[g].data, size_t(re->group_names[g].len));
        mem_free(a, re->group_names, size_t(re->ngroups + 1) * sizeof(Owned_Text));
    }
    free_needles(re);
    free_classes(re->classes, re->nclasses, a);
    mem_free(a, re->classes, size_t(re->classes_cap) * sizeof(Cls*));
    re->~Regex();
    mem_free(a, re, sizeof(Regex));
}

std::string dump_prog(const Regex& re, bool automaton) {
    std::string out;
    if (automaton) dump_insts(re.auto_prog, re.auto_len, out);
    else dump_insts(re.prog, re.prog_len, out);
    return out;
}

std::string dump_pattern(std::string_view pattern, const Regex_Options& opts) {
    base::Arena arena;
    Allocator temp = arena_allocator(arena);
    Parser p;
    p.src = pattern;
    p.icase = opts.flags & Icase;
    p.extended = opts.flags & Extended;
    p.dotall = opts.flags & Dotall;
    p.multiline = opts.flags & Multiline;
    p.bytes = opts.flags & Bytes;
    p.ascii = (opts.flags & Ascii) || (opts.flags & Bytes);
    p.syntax = opts.syntax;
    p.gnu_ops = opts.flags & Gnu_Ops;
    p.max_depth = or_default(opts.max_depth, default_max_depth);
    p.allocator = heap_allocator();
    p.temp = &temp;
    p.expand = opts.expand;
    p.expand_ctx = opts.expand_ctx;
    vec_push(p.names, p.temp, std::string_view());
    Node* tree = opts.syntax == 0 ? op_alt(p) : px_alt(p, 0);
    std::string out;
    if (p.has_err) out = "error: " + p.err_msg;
    else dump_node(tree, out);
    free_classes(p.classes.data, p.classes.len, heap_allocator());
    vec_free(p.classes, heap_allocator());
    return out;
}

Rx_Pattern* rx_compile(std::string_view pattern, const Regex_Options& opts, Regex_Error* err) {
    Compiled c = compile(pattern, opts);
    if (err) *err = c.error;
    if (!c.regex) return nullptr;
    auto* rx = new (std::nothrow) Rx_Pattern();
    if (!rx) {
        destroy(c.regex);
        return nullptr;
    }
    rx->regex = c.regex;
    matcher_init(rx->matcher, c.regex);
    return rx;
}

void rx_free(Rx_Pattern* rx) {
    if (!rx) return;
    matcher_destroy(rx->matcher);
    destroy(rx->regex);
    delete rx;
}

} // namespace regex
