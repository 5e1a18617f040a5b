// The parse tree: node constructors shared by both parsers, widths for look-behind checks,
// and dump_node, the text form tests compare. Covered by regex/test/parse_test.cpp.
#include <cstdio>
#include <cstdlib>
#include <new>

#include "base/text_rows.h"
#include "regex/chars.h"
#include "regex/parse.h"
#include "regex/unicode.h"

namespace regex {
namespace {

// Widths saturate here; anything this long never fits a text anyway.
constexpr int64_t width_cap = int64_t(1) << 40;

// Both arguments must be at most width_cap (2^40), as every width built here is, so the sum stays
// below 2^42 and cannot overflow before it is compared.
int64_t sat_add(int64_t a, int64_t b) { return a + b > width_cap ? width_cap : a + b; }
int64_t sat_mul(int64_t a, int64_t b) {
    // Zero must leave first because the next test divides by b. That division also has to precede
    // the product: with a = 2^30 and b = 2^20, width_cap / b is 2^20, so the answer is width_cap
    // and nothing is multiplied.
    if (a == 0 || b == 0) return 0;
    if (a > width_cap / b) return width_cap;
    int64_t r = a * b;
    return r > width_cap ? width_cap : r;
}

} // namespace

// The first error is kept and later calls change nothing, so errors raised while the parsers
// unwind cannot hide the cause.
void set_err(Parser& p, Error_Kind kind, int64_t off, std::string_view msg) {
    if (p.has_err) return;
    p.has_err = true;
    p.err_kind = kind;
    p.err_off = off;
    p.err_msg.assign(msg);
}

bool peek_str(const Parser& p, std::string_view s) {
    // The start is clamped because substr throws when it lies past the end. At the end of the
    // pattern only an empty s matches.
    return p.src.substr(size_t(p.pos < int64_t(p.src.size()) ? p.pos : p.src.size()))
        .starts_with(s);
}

void out_of_memory(Parser& p) {
    // Set apart from the error because set_err does nothing when one is already recorded; oom is
    // then the one trace of the failed allocation.
    p.oom = true;
    set_err(p, Error_Kind::Too_Big, 0, "out of memory");
}

Node* onew(Parser& p, Node_Kind kind) {
    Node* n = static_cast<Node*>(base::mem_alloc(p.temp, sizeof(Node)));
    if (!n) {
        // The error ends the parse; until the parsers unwind they may write into this node.
        out_of_memory(p);
        n = &p.spare;
    }
    // Construction resets every field, which matters for p.spare: a second failed allocation gets
    // the same node, still holding what was written into it before.
    new (n) Node();
    n->kind = kind;
    // Has to follow the construction, which would clear it. From here array_push grows the list
    // out of the parse's own allocator.
    n->kids.alloc = p.temp;
    return n;
}

void add_kid(Parser& p, Node* parent, Node* kid) {
    if (!base::array_push(parent->kids, kid)) out_of_memory(p);
    // Height moves up one level per call, from kid to parent, so a kid must have its own kids
    // before it is added; growth below it later would not reach the parent. A Char has height 1, a
    // Repeat over it 2, a Group around that 3. The limit bounds the recursion of the tree walks
    // below.
    if (kid->height + 1 > parent->height) {
        parent->height = kid->height + 1;
        if (parent->height > max_tree_height)
            set_err(p, Error_Kind::Too_Big, clamp_len(p, p.pos), "too deep nesting");
    }
}

// Under icase only a character that has another case gets the fold flag, and ch then holds its
// folded form. Two spellings such as A and a thus give equal nodes, which same_char relies on.
Node* char_node(Parser& p, int32_t c) {
    Node* n = onew(p, Node_Kind::Char);
    n->ch = c;
    if (!p.icase) return n;
    if (p.bytes) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) {
            n->fold = true;
            // ASCII upper and lower case differ in bit 0x20 alone: 'A' is 0x41 and becomes 0x61.
            // Byte mode folds nothing but these letters, so bytes of 128 and above stay exact.
            n->ch = c | 0x20;
        }
        return n;
    }
    if (has_case_variant(c)) {
        n->fold = true;
        n->ch = fold(c);
    }
    return n;
}

Node* assert_node(Parser& p, Assert_Kind kind) {
    Node* n = onew(p, Node_Kind::Assert);
    // dump_node passes this number to assert_name as an index, so Assert_Kind and the name table
    // must keep the same order.
    n->num = int64_t(kind);
    return n;
}

// Gives one node whatever the length of the expansion. ASCII characters and byte mode never reach
// the callback.
Node* op_char(Parser& p, int32_t c) {
    if (p.expand && c >= 128 && !p.bytes) {
        int32_t buf[8] = {};
        int k = p.expand(p.expand_ctx, c, buf);
        // Keeps the loop below inside buf if the callback reports more than it has room for.
        if (k > 8) k = 8;
        if (k == 1) return char_node(p, buf[0]);
        if (k == 0) return onew(p, Node_Kind::Empty);
        Node* cat = onew(p, Node_Kind::Cat);
        // Going through char_node applies icase to the expanded characters as well.
        for (int i = 0; i < k; i++) add_kid(p, cat, char_node(p, buf[i]));
        return cat;
    }
    return char_node(p, c);
}

// The caller makes sure that p.pos is before the end; the first byte is read without a test. Byte
// mode returns the byte itself, 0 to 255.
int32_t next_char(Parser& p) {
    const uint8_t* s = reinterpret_cast<const uint8_t*>(p.src.data());
    int64_t n = int64_t(p.src.size());
    uint8_t b = s[p.pos];
    if (p.bytes || b < 0x80) {
        p.pos++;
        return b;
    }
    Decoded d = decode_multi(s + p.pos, n - p.pos);
    p.pos += d.len;
    // A malformed sequence counts as U+FFFD. The position has already moved by the length the
    // decoder reported.
    return d.cp < 0 ? 0xFFFD : d.cp;
}

// Widths count characters, not bytes, and a max of -1 means unbounded. A Cat adds its kids, an Alt
// takes the extremes and a Repeat multiplies by its bounds: x{2,5} over a two-character Cat gives
// min 4, max 10.
Width node_width(const Node* n) {
    switch (n->kind) {
    case Node_Kind::Char:
    case Node_Kind::Any:
    case Node_Kind::Class: return {1, 1};
    case Node_Kind::Cat: {
        Width w{0, 0};
        for (int64_t i = 0; i < n->kids.len; i++) {
            Width k = node_width(n->kids[i]);
            // One unbounded kid makes the whole Cat unbounded; -1 must never enter the sum.
            w.max = (w.max < 0 || k.max < 0) ? -1 : sat_add(w.max, k.max);
            w.min = sat_add(w.min, k.min);
        }
        return w;
    }
    case Node_Kind::Alt: {
        if (n->kids.len == 0) return {0, 0};
        Width w = node_width(n->kids[0]);
        for (int64_t i = 1; i < n->kids.len; i++) {
            Width k = node_width(n->kids[i]);
            // As a plain number -1 would look smaller than any width, so it is tested apart, and
            // once w.max is -1 it stays. Branches of 1 and 3 characters give min 1, max 3.
            if (w.max >= 0 && (k.max < 0 || k.max > w.max)) w.max = k.max;
            if (k.min < w.min) w.min = k.min;
        }
        return w;
    }
    case Node_Kind::Repeat: {
        Width k = node_width(n->kids[0]);
        Width w;
        w.min = sat_mul(n->min, k.min);
        // Repeating something of no width, such as an assertion, without limit still has width 0;
        // otherwise an unbounded count or an unbounded kid makes the result unbounded.
        if (n->max < 0 || k.max < 0) w.max = k.max == 0 ? 0 : -1;
        else w.max = sat_mul(n->max, k.max);
        return w;
    }
    case Node_Kind::Group:
    case Node_Kind::Atomic: return node_width(n->kids[0]);
    case Node_Kind::Backref: return {-1, 0};
    // Empty, Assert, Keep and Look consume nothing. A Look has kids, but their width does not
    // count.
    default: return {0, 0};
    }
}

// At every depth, the branches of an Alt must agree in both min and max: ab|cd passes, ab|c does
// not. Unbounded widths compare like others, so ab*|cd* passes too, both being 1 to unbounded.
bool lookbehind_ok(const Node* n) {
    if (n->kind == Node_Kind::Alt && n->kids.len > 0) {
        Width first = node_width(n->kids[0]);
        for (int64_t i = 1; i < n->kids.len; i++) {
            Width w = node_width(n->kids[i]);
            if (w.max != first.max || w.min != first.min) return false;
        }
    }
    for (int64_t i = 0; i < n->kids.len; i++)
        if (!lookbehind_ok(n->kids[i])) return false;
    return true;
}

namespace {

// Indexed by the value of Assert_Kind. A new kind goes at the same place in both lists, and the
// bound in assert_name grows with them.
constexpr const char* assert_names_source[] = {
    "Text_Start",     "Text_End",          "Text_End_Nl",  "Line_Start", "Line_End",
    "Word_Boundary",  "Not_Word_Boundary", "Search_Start", "Word_Start", "Word_End",
    "No_Word_Before", "No_Word_After",     "Buf_Start",    "Buf_End",    "Line_Start_Any",
};
constexpr auto assert_names = base::text_rows<assert_names_source, base::whole_row>();

void put_char(int32_t c, std::string& out) {
    // Space is escaped too, so a bare space in a dump is a separator. A newline comes out as
    // \x{A}. The longest escape, with eight hex digits, takes 13 bytes with its terminator.
    if (c >= 33 && c < 127 && c != '\'' && c != '\\') {
        out += char(c);
    } else {
        char buf[16];
        snprintf(buf, sizeof buf, "\\x{%X}", unsigned(c));
        out += buf;
    }
}

// A negated, folding class of a to z and a negated Digit gives [^a-z !Digit]/i. The ascii_fold and
// ascii_props flags are not printed, so classes that same_class tells apart can have equal dumps.
void dump_cls(const Cls* c, std::string& out) {
    out += '[';
    if (c->negated) out += '^';
    for (int64_t i = 0; i < c->items.len; i++) {
        const Cls_Item& it = c->items[i];
        if (i) out += ' ';
        if (it.is_prop) {
            if (it.negated) out += '!';
            out += prop_name(it.prop);
        } else {
            put_char(it.lo, out);
            if (it.hi != it.lo) {
                out += '-';
                put_char(it.hi, out);
            }
        }
    }
    out += ']';
    if (c->fold) out += "/i";
}

} // namespace

const char* assert_name(int64_t kind) {
    return (kind >= 0 && kind < 15) ? assert_names[kind] : "?";
}

// A Cat of 'a' and an unbounded greedy Repeat of group 1, which holds an Alt of b and c, comes out
// as cat{'a' rep{0,}{group1{alt{'b'|'c'}}}}.
void dump_node(const Node* n, std::string& out) {
    auto kids = [&](char sep) {
        out += '{';
        for (int64_t i = 0; i < n->kids.len; i++) {
            if (i) out += sep;
            dump_node(n->kids[i], out);
        }
        out += '}';
    };
    char buf[64];
    switch (n->kind) {
    case Node_Kind::Empty: out += "empty"; break;
    case Node_Kind::Char:
        out += n->raw ? "byte " : "";
        out += '\'';
        put_char(n->ch, out);
        out += '\'';
        if (n->fold) out += "/i";
        break;
    case Node_Kind::Any: out += n->dotall ? "any/s" : "any"; break;
    case Node_Kind::Class: dump_cls(n->cls, out); break;
    case Node_Kind::Cat:
        out += "cat";
        kids(' ');
        break;
    case Node_Kind::Alt:
        out += "alt";
        kids('|');
        break;
    case Node_Kind::Repeat:
        if (n->max < 0) snprintf(buf, sizeof buf, "rep{%lld,}", (long long)n->min);
        else snprintf(buf, sizeof buf, "rep{%lld,%lld}", (long long)n->min, (long long)n->max);
        out += buf;
        if (n->lazy) out += "?";
        if (n->possessive) out += "+";
        kids(' ');
        break;
    case Node_Kind::Group:
        // Index 0 marks a group that does not capture; it is printed without a number.
        if (n->num > 0) {
            snprintf(buf, sizeof buf, "group%lld", (long long)n->num);
            out += buf;
        } else {
            out += "group";
        }
        kids(' ');
        break;
    case Node_Kind::Backref:
        if (!n->name.empty()) {
            out += "ref<";
            out += n->name;
            out += '>';
        } else {
            snprintf(buf, sizeof buf, "ref%lld", (long long)n->num);
            out += buf;
        }
        if (n->fold) out += "/i";
        break;
    case Node_Kind::Assert: out += assert_name(n->num); break;
    case Node_Kind::Look:
        out += n->behind ? (n->negate ? "look<!" : "look<=") : (n->negate ? "look!" : "look=");
        kids(' ');
        break;
    case Node_Kind::Atomic:
        out += "atomic";
        kids(' ');
        break;
    case Node_Kind::Keep: out += "keep"; break;
    }
}

namespace {

// Items are compared in order, so the same set written in another order counts as different. That
// costs merge_runs a merge but never makes a wrong one.
bool same_class(const Cls* a, const Cls* b) {
    if (a == b) return true;
    if (a->negated != b->negated || a->fold != b->fold || a->ascii_fold != b->ascii_fold ||
        a->ascii_props != b->ascii_props || a->items.len != b->items.len)
        return false;
    for (int64_t i = 0; i < a->items.len; i++) {
        const Cls_Item &x = a->items[i], &y = b->items[i];
        if (x.lo != y.lo || x.hi != y.hi || x.prop != y.prop || x.is_prop != y.is_prop ||
            x.negated != y.negated)
            return false;
    }
    return true;
}

bool one_char(const Node* n) {
    return n->kind == Node_Kind::Char || n->kind == Node_Kind::Any || n->kind == Node_Kind::Class;
}

bool same_char(const Node* a, const Node* b) {
    if (a->kind != b->kind) return false;
    switch (a->kind) {
    case Node_Kind::Char: return a->ch == b->ch && a->fold == b->fold && a->raw == b->raw;
    case Node_Kind::Any: return a->dotall == b->dotall;
    case Node_Kind::Class: return same_class(a->cls, b->cls);
    default: return false;
    }
}

// A greedy, unbounded repeat of one character: its character, else null.
const Node* run_of(const Node* n) {
    if (n->kind != Node_Kind::Repeat || n->lazy || n->possessive || n->max >= 0) return nullptr;
    return one_char(n->kids[0]) ? n->kids[0] : nullptr;
}

// The atom is taken over, not copied: the old repeat and the new one point to the same node.
Node* repeat_of(Parser& p, Node* atom, int64_t min) {
    Node* r = onew(p, Node_Kind::Repeat);
    r->min = min;
    r->max = -1;
    add_kid(p, r, atom);
    return r;
}

// A Cat's neighbours x{m,} x{n,} become x{m+n,}: both take the longest run first. (A lone x
// beside x* stays as it is, so that literal prefixes keep it.)
void merge_runs(Parser& p, Node* cat) {
    int64_t w = 0;
    for (int64_t i = 0; i < cat->kids.len; i++) {
        Node* k = cat->kids[i];
        if (w > 0) {
            Node* prev = cat->kids[w - 1];
            const Node* pa = run_of(prev);
            const Node* ka = run_of(k);
            if (pa && ka && same_char(pa, ka) && prev->min + k->min <= int64_t(1) << 30) {
                // The merged run takes the place of the last kept kid, so the next neighbour is
                // compared with it and a chain collapses: x+ x+ x+ becomes x{2,}, then x{3,}.
                cat->kids[w - 1] = repeat_of(p, const_cast<Node*>(pa), prev->min + k->min);
                continue;
            }
        }
        cat->kids[w++] = k;
    }
    cat->kids.len = w;
}

} // namespace

bool has_backref(const Node* n) {
    if (n->kind == Node_Kind::Backref) return true;
    for (int64_t i = 0; i < n->kids.len; i++)
        if (has_backref(n->kids[i])) return true;
    return false;
}

// Returns the node that takes the place of n, which the caller must store. Kids go first, so a
// repeat sees its contents already reduced. With keep_groups, a repeat around a capturing group is
// left alone.
Node* simplify_repeats(Parser& p, Node* n, bool keep_groups) {
    for (int64_t i = 0; i < n->kids.len; i++)
        n->kids[i] = simplify_repeats(p, n->kids[i], keep_groups);
    if (p.has_err) return n;
    if (n->kind == Node_Kind::Cat) {
        merge_runs(p, n);
        // A Cat reduced to one kid gives way to it, so an enclosing repeat can recognise the run:
        // in (?:x+x*)+ the Cat becomes x{1,}, and the outer repeat then reduces to x{1,} as well.
        return n->kids.len == 1 ? n->kids[0] : n;
    }
    if (n->kind != Node_Kind::Repeat || n->lazy || n->possessive || n->max == 0) return n;
    Node* inner = n->kids[0];
    Node* group = nullptr;
    // Groups that do not capture are stepped through; one capturing group may stand between the
    // repeats, and it is remembered because its capture must come out the same.
    while (inner->kind == Node_Kind::Group) {
        if (inner->num > 0) {
            if (group) return n; // two groups to fill
            group = inner;
        }
        inner = inner->kids[0];
    }
    const Node* atom = run_of(inner);
    if (!atom) return n;
    const int64_t a = inner->min, b = n->min;
    // With b = 0 and a = 2 the repeat takes no characters or at least two, never exactly one. No
    // single x{m,} says that, so n stays; with a of 0 or 1 there is no such gap and x* serves.
    if (!group) {
        // (?:x{a,}){b,c}: at least a * b characters, as many as there are.
        if (a == 0 || b == 0) return a <= 1 ? repeat_of(p, const_cast<Node*>(atom), 0) : n;
        return repeat_of(p, const_cast<Node*>(atom), a * b > (int64_t(1) << 30) ? n->min : a * b);
    }
    // The group holds the last pass. With a pass of at least one character, the first way the
    // backtracker finds to end after k characters is one pass of k: (x{a,})+ is (x{a,}), and
    // (x{a,})* is (x{a,})?. A pass that can be empty ends with an empty pass after the run:
    // (x*)* and (x*)+ are x*(x*).
    if (keep_groups || n->max >= 0 || b > 1) return n;
    if (a >= 1) {
        if (b == 1) return group;
        Node* opt = onew(p, Node_Kind::Repeat);
        opt->min = 0;
        opt->max = 1;
        add_kid(p, opt, group);
        return opt;
    }
    Node* cat = onew(p, Node_Kind::Cat);
    // The atom now has two parents, this new repeat and the one inside the group, so a later pass
    // that changes nodes in place would change both. On xxx the run takes all three characters and
    // the group captures the empty string at 3.
    add_kid(p, cat, repeat_of(p, const_cast<Node*>(atom), 0));
    add_kid(p, cat, group);
    return cat;
}

} // namespace regex
