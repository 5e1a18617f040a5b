// Compiling a parse tree into a program of fixed-size instructions (backtracking form with Lit
// runs and loop checks, automaton form with one Char per character), and the analyses behind
// the prefilters: literal prefix, required literals, first bytes, anchoring, automaton
// eligibility, ASCII-only programs. Covered by regex/test/compile_test.cpp.
//
// Why two forms of one tree: the backtracker runs fastest on runs of literal bytes compared at
// once (Lit) and is the only engine for back-references, look-around and atomic groups; the
// automata need every position to stand for one character, so that a set of instructions is a
// state, and can hold only what a finite automaton can decide. Counted repeats are written out
// copy by copy in both, since each copy is a different place in the match; max_insts keeps that
// from growing without bound. The exception is a repeat of a one-byte character with a large
// bound: the backtracker counts the run (Count) and gives it back a byte at a time, and past
// auto_max_copies the pattern gets no automata at all, only the Pike VM's copy of the
// automaton program for the searches the backtracker gives up on. A loop whose body can match
// empty gets a check that ends it after an empty pass, in both forms, so that the Pike VM
// prefers what the backtracker prefers. The third form, the automaton program read right to left,
// lets a search find where the leftmost match begins by reading back from where the forward
// automaton saw it end.
#include "regex/compile.h"

#include <algorithm>
#include <cstdio>
#include <iterator>

#include "base/text_rows.h"
#include "regex/chars.h"
#include "regex/unicode.h"

namespace regex {

namespace {

// In Op order.
constexpr Op_Info op_source[] = {
    {"lit", "text", "the bytes of text must follow (backtracking program)"},
    {"char", "a", "one character equal to a; a < 0: the raw byte ~a (automaton program)"},
    {"char_fold", "c", "one character whose fold equals c"},
    {"any_no_nl", "", "any character but a newline"},
    {"any", "", "any character"},
    {"class", "cls", "one character of the class"},
    {"split", "a b", "try a first, then b"},
    {"jmp", "a", "continue at a"},
    {"save", "a", "store the position in slot a"},
    {"assert", "a", "zero-width test of kind a"},
    {"backref", "a b c", "text of the highest set group of a..a+b-1 (c: ignoring case)"},
    {"look", "a b c d",
     "look-around body at pc+1, continue at a; b: 1 negative, 2 behind; widths c..d"},
    {"atomic", "a", "atomic body at pc+1, continue at a"},
    {"sub_end", "", "end of a look-around or atomic body"},
    {"loop_mark", "a", "remember the position of loop a"},
    {"loop_check", "a b", "if loop a consumed nothing, continue at b"},
    {"keep", "", "the reported match starts here"},
    {"count", "a b c",
     "as many of the one-byte character at pc+1 as follow, from a to b (-1: no limit), then "
     "fewer on backtracking; continue at pc+2 (backtracking program)"},
    {"match", "", "accept"},
};
// dump_insts indexes op_table by the opcode's number, so a missing row would misname the later
// opcodes or read past the end. These asserts check the row count and that Match stays last; they
// don't notice two rows in the wrong order.
static_assert(std::size(op_source) == op_count);
static_assert(int(Op::Match) + 1 == op_count);
// Kept as one block of texts: the shell links the engine, and a table of pointers would be
// rewritten by the loader at every start.
constexpr auto op_table =
    base::text_rows<op_source, &Op_Info::name, &Op_Info::operands, &Op_Info::meaning>();

// The first error wins: an earlier message is kept, since later failures are often only a
// consequence of it.
void out_of_memory(Compiler& c) {
    if (c.err.empty()) c.err = "out of memory";
}

} // namespace

// Appends one instruction and returns its index, which callers keep to patch jump targets later.
// When the push fails the result is the index of an older instruction, or 0 for an empty program,
// so a caller has to look at c.err before it writes through the index.
int64_t o_emit(Compiler& c, const Inst& inst) {
    if (!base::array_push(c.prog, inst)) {
        out_of_memory(c);
        return c.prog.len > 0 ? c.prog.len - 1 : 0;
    }
    // counted_extra adds the instructions that Count stands in for, so a counted repeat meets the
    // same limit as one written out. The instruction that crosses the limit is already in the
    // program at this point; only c.err tells that compilation failed.
    if (c.prog.len + c.counted_extra > c.max_insts && c.err.empty())
        c.err = "too big number for repeat range";
    return c.prog.len - 1;
}

// Appends the bytes n has to match. A raw character, or one from 128 up in byte mode, is a single
// byte; others are written as UTF-8. So 0xE9 gives the byte E9 in byte mode and C3 A9 otherwise.
void char_text(const Node* n, bool bytes, std::string& out) {
    if (n->raw || (bytes && n->ch >= 128)) {
        out += char(uint8_t(n->ch));
        return;
    }
    uint8_t buf[4];
    int k = utf8_put(n->ch, buf);
    out.append(reinterpret_cast<const char*>(buf), size_t(k));
}

namespace {

bool bytes_of(const Compiler& c) { return c.regex->byte_mode; }

// The program owns the text of a Lit: it is copied with the program's own allocator and released
// by free_prog or free_prog_building.
void emit_lit(Compiler& c, const std::string& text) {
    uint8_t* t = static_cast<uint8_t*>(base::mem_alloc(c.prog.alloc, text.size()));
    if (!t) {
        out_of_memory(c);
        return;
    }
    std::memcpy(t, text.data(), text.size());
    Inst in;
    in.op = Op::Lit;
    in.text = t;
    in.text_len = int64_t(text.size());
    int64_t before = c.prog.len;
    o_emit(c, in);
    // An unchanged length means the push failed and no instruction took the text over, so it is
    // freed here. After a limit error the length has grown, and the text stays with the program;
    // freeing it on c.err instead would free it twice.
    if (c.prog.len == before) base::mem_free(c.prog.alloc, t, text.size());
}

void emit_char(Compiler& c, const Node* n) {
    Inst in;
    // A folded character has the same instruction in both forms, as it can't be compared as fixed
    // bytes. The match is against the fold of the input, so n->ch has to be a folded character
    // already.
    if (n->fold) {
        in.op = Op::Char_Fold;
        in.c = n->ch;
        o_emit(c, in);
    } else if (c.automaton) {
        in.op = Op::Char;
        if (n->raw || (bytes_of(c) && n->ch >= 128)) {
            // The complement keeps raw bytes apart from code points, which are never negative:
            // byte 0xE9 (233) becomes -234, byte 0 becomes -1, and applying ~ again gives the byte
            // back.
            in.a = ~int64_t(n->ch);
        } else if ((n->ch >= 0xD800 && n->ch <= 0xDFFF) || n->ch > 0x10FFFF) {
            // Such a character is written as U+FFFD in the backtracking program; match the same.
            in.a = 0xFFFD;
        } else {
            in.a = n->ch;
        }
        o_emit(c, in);
    } else {
        std::string text;
        char_text(n, bytes_of(c), text);
        emit_lit(c, text);
    }
}

bool plain_char(const Node* n) { return n->kind == Node_Kind::Char && !n->fold; }

} // namespace

// Emits the code for n at the end of the program, so that a match of n runs off its last
// instruction into whatever is emitted next. Targets not yet known are patched once the code they
// skip exists. After an error each call returns at once, which unwinds the recursion without
// emitting more.
void o_emit_node(Compiler& c, const Node* n) {
    if (!c.err.empty()) return;
    Inst in;
    switch (n->kind) {
    case Node_Kind::Empty: break;
    case Node_Kind::Char: emit_char(c, n); break;
    case Node_Kind::Any:
        in.op = n->dotall ? Op::Any : Op::Any_No_Nl;
        o_emit(c, in);
        break;
    case Node_Kind::Class:
        in.op = Op::Class;
        in.cls = n->cls;
        o_emit(c, in);
        break;
    case Node_Kind::Cat:
        // A program read right to left meets the last part of a concatenation first, so the kids
        // are emitted in reverse order.
        if (c.backward) {
            for (int64_t i = n->kids.len - 1; i >= 0; i--) o_emit_node(c, n->kids[i]);
            break;
        }
        for (int64_t i = 0; i < n->kids.len; i++) {
            const Node* k = n->kids[i];
            // Neighbouring plain characters merge into one Lit, so "abc" costs one instruction and
            // one comparison. A folded character or any other kind of node ends the run.
            if (!c.automaton && plain_char(k)) {
                std::string text;
                while (i < n->kids.len && plain_char(n->kids[i]))
                    char_text(n->kids[i++], bytes_of(c), text);
                // The inner loop stops one past the run, and the outer loop is about to add one
                // more; without this step the node after the run would be skipped.
                i--;
                emit_lit(c, text);
            } else {
                o_emit_node(c, k);
            }
        }
        break;
    // Each alternative but the last is a Split, its body and a Jmp to the common end. With
    // one-instruction bodies, three alternatives give Split 1 3, body, Jmp 7, Split 4 6, body, Jmp
    // 7, body, and the end is at 7. Split tries a first, so earlier alternatives are preferred.
    case Node_Kind::Alt: {
        if (n->kids.len == 0) break;
        base::Array<int64_t> jumps;
        jumps.alloc = c.prog.alloc;
        for (int64_t i = 0; i + 1 < n->kids.len; i++) {
            in = Inst{};
            in.op = Op::Split;
            int64_t l = o_emit(c, in);
            // After a failed emit, l may name an older instruction or none, so nothing may be
            // patched through it. Leaving by break rather than return still reaches the array_free
            // below.
            if (!c.err.empty()) break;
            c.prog[l].a = l + 1;
            o_emit_node(c, n->kids[i]);
            in = Inst{};
            in.op = Op::Jmp;
            int64_t j = o_emit(c, in);
            if (!c.err.empty()) break;
            if (!base::array_push(jumps, j)) out_of_memory(c);
            c.prog[l].b = j + 1;
        }
        if (c.err.empty()) o_emit_node(c, n->kids[n->kids.len - 1]);
        if (c.err.empty())
            for (int64_t i = 0; i < jumps.len; i++) c.prog[jumps[i]].a = c.prog.len;
        base::array_free(jumps);
        break;
    }
    case Node_Kind::Repeat: o_emit_repeat(c, n); break;
    case Node_Kind::Group:
        // Group n stores its start in slot 2n and its end in 2n+1, so group 3 uses slots 6 and 7.
        // A group with a number below 1 captures nothing and leaves only its body.
        if (n->num >= 1) {
            in.op = Op::Save;
            in.a = 2 * n->num;
            o_emit(c, in);
            o_emit_node(c, n->kids[0]);
            in.a = 2 * n->num + 1;
            o_emit(c, in);
        } else {
            o_emit_node(c, n->kids[0]);
        }
        break;
    case Node_Kind::Backref: {
        // Names and numbers are resolved against the parser's full group list, so a reference may
        // stand before its group. Several groups can share a name: with the name on groups 2 and
        // 3, first is 2 and count is 2, and the instruction covers both.
        const Parser& p = *c.parser;
        int64_t first = 0, count = 0;
        if (!n->name.empty()) {
            for (int64_t g = 1; g < p.names.len && g <= p.ngroups; g++) {
                if (p.names[g] == n->name) {
                    if (count == 0) first = g;
                    count = g - first + 1;
                }
            }
            if (count == 0) {
                c.err = "undefined name <";
                c.err += n->name;
                c.err += "> reference";
                return;
            }
        } else {
            if (n->num > p.ngroups || n->num < 0) {
                c.err = "invalid backref number/name";
                return;
            }
            first = n->num;
            count = 1;
        }
        c.regex->has_backrefs = true;
        in.op = Op::Backref;
        in.a = first;
        in.b = count;
        in.c = n->fold ? 1 : 0;
        o_emit(c, in);
        break;
    }
    case Node_Kind::Assert:
        in.op = Op::Assert;
        in.a = n->num;
        o_emit(c, in);
        break;
    case Node_Kind::Look: {
        // The body's width goes into the instruction, so the matcher has the range of widths at
        // hand without the tree. The flags in b are bits and add up: a negative look-behind has 1
        // and 2 set, that is 3.
        Width w = node_width(n->kids[0]);
        in.op = Op::Look;
        in.b = (n->negate ? int64_t(Look_Negative) : 0) | (n->behind ? int64_t(Look_Behind) : 0);
        in.c = w.min;
        in.d = w.max;
        int64_t l = o_emit(c, in);
        o_emit_node(c, n->kids[0]);
        Inst end;
        end.op = Op::Sub_End;
        o_emit(c, end);
        // The body starts right after the Look and ends with Sub_End, so the place to continue is
        // known only now: the instruction after Sub_End.
        if (c.err.empty()) c.prog[l].a = c.prog.len;
        break;
    }
    case Node_Kind::Atomic: {
        in.op = Op::Atomic;
        int64_t l = o_emit(c, in);
        o_emit_node(c, n->kids[0]);
        Inst end;
        end.op = Op::Sub_End;
        o_emit(c, end);
        if (c.err.empty()) c.prog[l].a = c.prog.len;
        break;
    }
    case Node_Kind::Keep:
        in.op = Op::Keep;
        o_emit(c, in);
        break;
    }
}

// Whether every character n matches is one byte (so a run of them can be counted and given
// back byte by byte).
bool one_byte_char(const Node* n, bool bytes) {
    switch (n->kind) {
    case Node_Kind::Char:
        if (bytes || n->raw) return true;
        // A folded k or s also matches the Kelvin sign or the long s.
        return n->ch < 0x80 && !(n->fold && (n->ch == 'k' || n->ch == 's'));
    // Outside byte mode a character may take up to four bytes, and giving back one byte could stop
    // in the middle of it.
    case Node_Kind::Any: return bytes;
    case Node_Kind::Class: {
        if (bytes) return true;
        const Cls* cls = n->cls;
        // A negated class takes in characters beyond ASCII, and a fold not limited to ASCII can
        // reach them from an ASCII item, so neither has a fixed width of one byte. Properties are
        // refused below without a closer look; that costs only the counted form, not correctness.
        if (cls->negated || (cls->fold && !cls->ascii_fold)) return false;
        for (int64_t i = 0; i < cls->items.len; i++)
            if (cls->items[i].is_prop || cls->items[i].hi >= 0x80) return false;
        return true;
    }
    default: return false;
    }
}

// Writes a repeat in one of four shapes: a Count, an Atomic around the plain repeat, required
// copies followed by a loop, or required copies followed by optional ones. The order of the tests
// matters, since the possessive case calls back in with the flag cleared.
void o_emit_repeat(Compiler& c, const Node* n) {
    if (!c.err.empty()) return;
    const Node* x = n->kids[0];
    Inst in;
    if (!c.automaton && counted_repeat(n, bytes_of(c))) {
        // Counted, not written out copy by copy: min copies of the one instruction, then a loop
        // of three (Split, the copy, Jmp) or a Split and a copy for each optional one.
        in.op = Op::Count;
        in.a = n->min;
        in.b = n->max;
        // The counter takes its number from the same sequence as the loop marks, so no two of them
        // share a slot.
        in.c = c.loops++;
        // The charge is the size of the written-out form less the two instructions really emitted.
        // {100} adds 100 + 0 - 2 = 98 and {10,200} adds 10 + 380 - 2 = 388, so with Count and its
        // character they weigh 100 and 390.
        c.counted_extra += n->min + (n->max < 0 ? 3 : 2 * (n->max - n->min)) - 2;
        o_emit(c, in);
        o_emit_node(c, x);
        return;
    }
    if (n->possessive) {
        in.op = Op::Atomic;
        int64_t l = o_emit(c, in);
        // Works on a local copy so that the tree keeps its flag, as it may be compiled again for
        // another form. The cleared flag ends the recursion and also lets the inner repeat become
        // a Count, which counted_repeat denies to a possessive one.
        Node plain = *n;
        plain.possessive = false;
        o_emit_repeat(c, &plain);
        Inst end;
        end.op = Op::Sub_End;
        o_emit(c, end);
        if (c.err.empty()) c.prog[l].a = c.prog.len;
        return;
    }
    // An unbounded repeat of a body that can match empty checks its optional passes in both
    // programs: a pass that consumed nothing ends the repeat there, so the Pike VM follows the
    // backtracker's order of choices. The required passes are plain copies.
    const bool checked = n->max < 0 && node_width(x).min == 0;
    // The mark and the check of one loop share this number. A loop nested in a body that is copied
    // gets a new number with each copy, because the copy is emitted anew.
    const int64_t k = checked ? c.loops++ : -1;
    // Emits Loop_Mark, the body and Loop_Check, and returns the index of the check, whose exit is
    // patched when the end of the loop is known.
    auto checked_pass = [&] {
        Inst mark;
        mark.op = Op::Loop_Mark;
        mark.a = k;
        o_emit(c, mark);
        o_emit_node(c, x);
        Inst chk;
        chk.op = Op::Loop_Check;
        chk.a = k;
        return o_emit(c, chk);
    };
    for (int64_t i = 0; i < n->min && c.err.empty(); i++) o_emit_node(c, x);
    if (!c.err.empty()) return;
    // A greedy loop is Split, body and a Jmp back to the Split: at index 0 with a one-instruction
    // body that is Split 1 3, body, Jmp 0, and the end is at 3. A lazy one swaps the Split's
    // targets to 3 1, so that leaving is tried first.
    if (n->max < 0) {
        in = Inst{};
        in.op = Op::Split;
        int64_t s = o_emit(c, in);
        int64_t check = checked ? checked_pass() : -1;
        if (!checked) o_emit_node(c, x);
        Inst jmp;
        jmp.op = Op::Jmp;
        jmp.a = s;
        o_emit(c, jmp);
        if (!c.err.empty()) return;
        int64_t e = c.prog.len;
        if (n->lazy) {
            c.prog[s].a = e;
            c.prog[s].b = s + 1;
        } else {
            c.prog[s].a = s + 1;
            c.prog[s].b = e;
        }
        // An empty pass leaves for the same end as the Split; going back to the Split instead
        // would repeat the empty pass forever.
        if (check >= 0) c.prog[check].b = e;
        return;
    }
    // An exact count is finished after its required copies, and {0} emits nothing at all.
    if (n->min >= n->max) return;
    base::Array<int64_t> splits;
    splits.alloc = c.prog.alloc;
    // Each optional copy sits behind its own Split, and all the Splits leave for the same end. For
    // {2,4} of a one-instruction body this gives copies at 0 and 1, Split 3 6, a copy, Split 5 6,
    // a copy. Leaving for the next copy instead would offer the same match along several paths.
    for (int64_t i = 0; i < n->max - n->min && c.err.empty(); i++) {
        in = Inst{};
        in.op = Op::Split;
        int64_t s = o_emit(c, in);
        if (!base::array_push(splits, s)) out_of_memory(c);
        o_emit_node(c, x);
    }
    if (c.err.empty()) {
        int64_t e = c.prog.len;
        for (int64_t i = 0; i < splits.len; i++) {
            int64_t s = splits[i];
            if (n->lazy) {
                c.prog[s].a = e;
                c.prog[s].b = s + 1;
            } else {
                c.prog[s].a = s + 1;
                c.prog[s].b = e;
            }
        }
    }
    base::array_free(splits);
}

// Accepts null. Only the texts of Lit are released with the array; the classes that instructions
// point to are not owned by the program. len is also the size handed to the allocator, so it has
// to be the length the array was allocated with.
void free_prog(Inst* prog, int64_t len, const base::Allocator& a) {
    if (!prog) return;
    for (int64_t i = 0; i < len; i++)
        if (prog[i].op == Op::Lit) base::mem_free(a, prog[i].text, size_t(prog[i].text_len));
    base::mem_free_array(a, prog, size_t(len));
}

// The counterpart of free_prog for a program still being built, whose array may have more room
// than instructions; array_free takes care of that.
void free_prog_building(base::Array<Inst>& prog) {
    for (const Inst& in : prog)
        if (in.op == Op::Lit) base::mem_free(prog.alloc, in.text, size_t(in.text_len));
    base::array_free(prog);
}

// ---- analyses -------------------------------------------------------------------------------

namespace {

// Groups stand for their only kid here.
const Node* skip_groups(const Node* n) {
    while (n->kind == Node_Kind::Group) n = n->kids[0];
    return n;
}

// Appends the literal prefix of n; false when the scan must end after n.
void scan_lead(const Node* n, bool bytes, std::string& buf) {
    n = skip_groups(n);
    if (n->kind == Node_Kind::Char) {
        if (!n->fold) char_text(n, bytes, buf);
        return;
    }
    if (n->kind != Node_Kind::Cat) return;
    for (int64_t i = 0; i < n->kids.len; i++) {
        const Node* k = n->kids[i];
        if (k->kind == Node_Kind::Char && !k->fold) {
            char_text(k, bytes, buf);
        } else if (k->kind == Node_Kind::Group && buf.empty()) {
            scan_lead(k, bytes, buf);
            return;
        } else {
            return;
        }
    }
}

// Most bytes a node can match; -1 when unbounded.
constexpr int64_t bytes_cap = int64_t(1) << 40;

// An upper bound over all the variants a character can match: an ASCII letter such as a stays at
// one byte when folded, while a folded character beyond ASCII is given the UTF-8 maximum of 4
// without looking up its variants.
int64_t char_bytes(const Node* n, bool bytes) {
    if (n->raw || bytes) return 1;
    if (n->fold) {
        if (n->ch == 'k') return 3; // the Kelvin sign
        if (n->ch == 's') return 2; // the long s
        if (n->ch < 128) return 1;
        return 4;
    }
    uint8_t buf[4];
    return utf8_put(n->ch, buf);
}

int64_t class_bytes(const Cls* c, bool bytes) {
    if (bytes) return 1;
    if (c->negated || (c->fold && !c->ascii_fold)) return 4;
    for (int64_t i = 0; i < c->items.len; i++) {
        const Cls_Item& it = c->items[i];
        // A property stays within one byte only when properties are limited to ASCII and it isn't
        // negated. [a-z] gives 1, and a range that ends at 0xE9 gives 4.
        if (it.is_prop ? (!c->ascii_props || it.negated) : it.hi >= 128) return 4;
    }
    return 1;
}

int64_t node_bytes(const Node* n, bool bytes) {
    // -1 absorbs everything added to it, and a sum that reaches the cap turns into -1, so the
    // totals can't overflow however deep the tree is.
    auto add = [](int64_t a, int64_t b) {
        return (a < 0 || b < 0 || a + b >= bytes_cap) ? -1 : a + b;
    };
    switch (n->kind) {
    case Node_Kind::Char: return char_bytes(n, bytes);
    case Node_Kind::Any: return bytes ? 1 : 4;
    case Node_Kind::Class: return class_bytes(n->cls, bytes);
    case Node_Kind::Cat: {
        int64_t w = 0;
        for (int64_t i = 0; i < n->kids.len && w >= 0; i++)
            w = add(w, node_bytes(n->kids[i], bytes));
        return w;
    }
    case Node_Kind::Alt: {
        int64_t w = 0;
        for (int64_t i = 0; i < n->kids.len; i++) {
            int64_t k = node_bytes(n->kids[i], bytes);
            if (k < 0) return -1;
            if (k > w) w = k;
        }
        return w;
    }
    case Node_Kind::Repeat: {
        // This has to come first: it keeps the division below away from zero, and a body repeated
        // zero times reads nothing even when the body itself is unbounded.
        if (n->max == 0) return 0;
        int64_t k = node_bytes(n->kids[0], bytes);
        // A body that reads nothing still reads nothing when repeated without limit, so this is
        // tested before the unbounded case.
        if (k == 0) return 0;
        if (k < 0 || n->max < 0 || k > bytes_cap / n->max) return -1;
        return k * n->max;
    }
    case Node_Kind::Group:
    case Node_Kind::Atomic: return node_bytes(n->kids[0], bytes);
    case Node_Kind::Backref: return -1;
    default: return 0;
    }
}

// Collects the runs of literal text that every match has to contain: cur is the run being built,
// best the longest finished one and last the latest. offset follows the walk as an upper bound.
// For a?bcd the optional a moves offset to 1, then "bcd" is collected with cur_start 1.
struct Req_Walk {
    bool bytes, folded, has_expand;
    std::string best, cur, last;
    int64_t offset = 0; // most bytes read before the walk's position; -1 unbounded
    int64_t cur_start = 0, best_start = -1;
    void flush() {
        // The strict comparison keeps the earliest of equally long runs.
        if (cur.size() > best.size()) {
            best = cur;
            best_start = cur_start;
        }
        // An empty run doesn't replace last, so repeated flushes do no harm.
        if (!cur.empty()) last = cur;
        cur.clear();
    }
    void advance(int64_t w) {
        offset = (offset < 0 || w < 0 || offset + w >= bytes_cap) ? -1 : offset + w;
    }
    void walk(const Node* n) {
        n = skip_groups(n);
        switch (n->kind) {
        case Node_Kind::Char:
            if (cur.empty()) cur_start = offset;
            if (!folded) {
                if (!n->fold) char_text(n, bytes, cur);
                else flush();
            } else {
                // In folded mode the run is kept in lower-case ASCII, so AbC is collected as
                // "abc". A folded k or s also matches a character outside ASCII, which such text
                // can't stand for, so it ends the run unless has_expand is set.
                bool ks = n->fold && (n->ch == 'k' || n->ch == 's') && !has_expand;
                if (!n->raw && n->ch < 128 && !ks) {
                    int32_t ch = n->ch;
                    cur += char((ch >= 'A' && ch <= 'Z') ? ch + 32 : ch);
                } else {
                    flush();
                }
            }
            advance(char_bytes(n, bytes));
            break;
        case Node_Kind::Cat:
            for (int64_t i = 0; i < n->kids.len; i++) walk(n->kids[i]);
            break;
        case Node_Kind::Repeat: {
            int64_t before = offset;
            // A body needed at least once is walked once, and its text joins the run before it:
            // a(bc)+d collects "abc". The flush then ends the run, because another pass may come
            // before d.
            if (n->min >= 1) walk(n->kids[0]);
            flush();
            // The walk of one pass has moved offset already. It is put back so that the whole
            // repeat, all passes included, is counted once.
            offset = before;
            advance(node_bytes(n, bytes));
            break;
        }
        // These read nothing, so the characters on both sides remain neighbours and the run goes
        // on. The body of a look-around isn't walked: its text may lie outside the match or be
        // forbidden.
        case Node_Kind::Assert:
        case Node_Kind::Look:
        case Node_Kind::Empty:
        case Node_Kind::Keep: break;
        // Alternatives, classes and the other kinds left here give no text that is sure to occur;
        // they end the run and only move the offset.
        default:
            flush();
            advance(node_bytes(n, bytes));
            break;
        }
    }
};

void add_first_byte(int32_t c, bool set[256]) {
    uint8_t buf[4];
    utf8_put(c, buf);
    set[buf[0]] = true;
}

} // namespace

std::string leading_literal(const Node* root, bool bytes) {
    std::string buf;
    scan_lead(root, bytes, buf);
    return buf;
}

namespace {

// The literals a node's matches begin with: `complete` when each match of the node is exactly
// one of them (so what follows the node extends them).
struct Lead_Lits {
    // False means no set is known; lits then says nothing.
    bool ok = false;
    bool complete = false;
    std::vector<std::string> lits;
};

constexpr size_t lead_lit_max = 64; // bytes a literal of the set grows to

// Works out the set bottom up: alternatives join their sets, a concatenation forms every
// combination. The limits on the number and length of literals are tested before the strings are
// built, so a large pattern can't make the set explode.
Lead_Lits lead_lits(const Node* n, bool bytes) {
    Lead_Lits none;
    switch (n->kind) {
    case Node_Kind::Empty:
    case Node_Kind::Assert: return {true, true, {std::string()}}; // reads nothing
    case Node_Kind::Char: {
        if (n->fold) return none;
        std::string t;
        char_text(n, bytes, t);
        return {true, true, {t}};
    }
    case Node_Kind::Group:
    case Node_Kind::Atomic: return lead_lits(n->kids[0], bytes);
    case Node_Kind::Repeat: {
        // A body that may be skipped doesn't have to begin the match, so its literals prove
        // nothing.
        if (n->min < 1) return none;
        Lead_Lits k = lead_lits(n->kids[0], bytes);
        // One pass is known to begin the match, but only an exact {1} is nothing more than that
        // pass: (ab){2} gives "ab" as incomplete.
        k.complete = k.complete && n->min == 1 && n->max == 1;
        return k;
    }
    case Node_Kind::Alt: {
        Lead_Lits r{true, true, {}};
        for (int64_t i = 0; i < n->kids.len; i++) {
            Lead_Lits k = lead_lits(n->kids[i], bytes);
            // One alternative with an unknown beginning spoils the whole set, since a match
            // through it would be missed.
            if (!k.ok || r.lits.size() + k.lits.size() > lead_set_max) return none;
            r.complete = r.complete && k.complete;
            for (std::string& l : k.lits) r.lits.push_back(std::move(l));
        }
        return r;
    }
    case Node_Kind::Cat: {
        // The single empty literal is the neutral start of the product: (a|b)(c|d) grows from it
        // to a, b and then to ac, ad, bc, bd. The loop ends after an incomplete kid, because the
        // text of the next one need not follow its literal directly.
        Lead_Lits r{true, true, {std::string()}};
        for (int64_t i = 0; i < n->kids.len && r.complete; i++) {
            Lead_Lits k = lead_lits(n->kids[i], bytes);
            bool fits = k.ok && r.lits.size() * k.lits.size() <= lead_set_max;
            for (const std::string& a : r.lits)
                for (const std::string& b : k.lits)
                    fits = fits && a.size() + b.size() <= lead_lit_max;
            if (!fits) {
                // What is known so far still begins every match, unless it is nothing.
                r.complete = false;
                break;
            }
            std::vector<std::string> grown;
            for (const std::string& a : r.lits)
                for (const std::string& b : k.lits) grown.push_back(a + b);
            r.lits = std::move(grown);
            // The loop runs only while r is complete, so the result is complete exactly when this
            // kid is.
            r.complete = k.complete;
        }
        return r;
    }
    default: return none;
    }
}

} // namespace

// Writes to out only on success. A single literal is refused here, as are literals under two
// bytes; that also drops the lone empty literal that lead_lits leaves when nothing is known.
bool leading_literal_set(const Node* root, bool bytes, std::vector<std::string>* out) {
    Lead_Lits l = lead_lits(root, bytes);
    if (!l.ok || l.lits.size() < 2 || l.lits.size() > lead_set_max) return false;
    // Outside byte mode a literal may not start with a UTF-8 continuation byte, which a raw byte
    // can produce: a hit on it could lie inside a character.
    for (const std::string& s : l.lits)
        if (s.size() < 2 || (!bytes && is_cont(uint8_t(s[0])))) return false;
    *out = std::move(l.lits);
    return true;
}

Required required_literal(const Node* root, bool bytes, bool folded, bool has_expand) {
    Req_Walk w{bytes, folded, has_expand, {}, {}};
    w.walk(root);
    // A run that reaches the end of the pattern is still in cur and would be lost without this
    // flush.
    w.flush();
    // A start of -1 has two causes: no literal was found, or the text before it is unbounded. The
    // empty literal tells them apart.
    return Required{w.best, w.best.empty() ? -1 : w.best_start, w.last};
}

// Adds to set the bytes a match of n can begin with, and returns whether n may match without
// reading, so that the next node counts too. Bits are only added, never cleared, so the caller
// supplies a cleared set. The set may hold too many bytes, but a missing one would lose matches.
bool node_first_bytes(const Node* n, bool bytes, bool set[256]) {
    switch (n->kind) {
    case Node_Kind::Char:
        if (n->raw || (bytes && n->ch >= 128)) {
            set[uint8_t(n->ch)] = true;
            return false;
        }
        add_first_byte(n->ch, set);
        if (n->fold) {
            add_first_byte(simple_lower(n->ch), set);
            add_first_byte(simple_upper(n->ch), set);
            add_first_byte(fold(n->ch), set);
            // A variant may lie outside ASCII even for an ASCII letter, as with k and the Kelvin
            // sign, so every high byte is admitted rather than working out each variant.
            if (!bytes)
                for (int b = 0x80; b < 256; b++) set[b] = true;
        }
        return false;
    case Node_Kind::Any:
        for (int b = 0; b < 256; b++) set[b] = true;
        return false;
    case Node_Kind::Class: {
        const Cls* c = n->cls;
        for (int b = 0; b < 128; b++)
            if (c->ascii[b]) set[b] = true;
        bool high = c->negated || (c->fold && !c->ascii_fold);
        for (int64_t i = 0; i < c->items.len && !high; i++) {
            const Cls_Item& it = c->items[i];
            if (!it.is_prop && it.hi >= 128) high = true;
            if (it.is_prop && (!c->ascii_props || it.negated)) high = true;
        }
        if (high)
            for (int b = 0x80; b < 256; b++) set[b] = true;
        return false;
    }
    case Node_Kind::Cat:
        // Stops at the first kid that has to read something: for a?b both a and b are set, and
        // nothing after b is looked at.
        for (int64_t i = 0; i < n->kids.len; i++)
            if (!node_first_bytes(n->kids[i], bytes, set)) return false;
        return true;
    case Node_Kind::Alt: {
        bool any = false;
        // Every alternative is visited even after one can be empty, since each adds its own bytes.
        for (int64_t i = 0; i < n->kids.len; i++)
            if (node_first_bytes(n->kids[i], bytes, set)) any = true;
        return any;
    }
    // The call has to stand on the left: with min == 0 first, the short circuit would leave out
    // the bytes of an optional body.
    case Node_Kind::Repeat: return node_first_bytes(n->kids[0], bytes, set) || n->min == 0;
    case Node_Kind::Group:
    case Node_Kind::Atomic: return node_first_bytes(n->kids[0], bytes, set);
    case Node_Kind::Backref:
        for (int b = 0; b < 256; b++) set[b] = true;
        return true;
    default: return true;
    }
}

// A lower bound, so doubtful cases round down: a back-reference counts 0, as its group may have
// matched empty text. Sums and products stop at bytes_cap, which keeps the arithmetic from
// overflowing.
int64_t node_min_bytes(const Node* n, bool bytes) {
    switch (n->kind) {
    case Node_Kind::Char:
        // A folded character may match a shorter variant (the long s folds to "s").
        if (n->fold || n->raw || bytes) return 1;
        return char_bytes(n, bytes);
    case Node_Kind::Any:
    case Node_Kind::Class: return 1;
    case Node_Kind::Cat: {
        int64_t w = 0;
        for (int64_t i = 0; i < n->kids.len; i++)
            w = std::min(bytes_cap, w + node_min_bytes(n->kids[i], bytes));
        return w;
    }
    case Node_Kind::Alt: {
        int64_t w = bytes_cap;
        for (int64_t i = 0; i < n->kids.len; i++)
            w = std::min(w, node_min_bytes(n->kids[i], bytes));
        return n->kids.len ? w : 0;
    }
    case Node_Kind::Repeat: {
        int64_t k = node_min_bytes(n->kids[0], bytes);
        // The test on min guards the division, and the division guards the product: k = 3 with min
        // = 4 gives 12, while a product above the cap becomes the cap.
        return n->min > 0 && k > bytes_cap / n->min ? bytes_cap : k * n->min;
    }
    case Node_Kind::Group:
    case Node_Kind::Atomic: return node_min_bytes(n->kids[0], bytes);
    default: return 0;
    }
}

// True only when the tree shows that every match starts with the text-start test; false means not
// proven. A concatenation is judged by its first kid alone, and one unanchored alternative is
// enough for false.
bool node_anchored_start(const Node* n) {
    switch (n->kind) {
    case Node_Kind::Cat: return n->kids.len > 0 && node_anchored_start(n->kids[0]);
    case Node_Kind::Alt:
        if (n->kids.len == 0) return false;
        for (int64_t i = 0; i < n->kids.len; i++)
            if (!node_anchored_start(n->kids[i])) return false;
        return true;
    case Node_Kind::Group: return node_anchored_start(n->kids[0]);
    case Node_Kind::Assert: return n->num == int64_t(Assert_Kind::Text_Start);
    default: return false;
    }
}

// Lazy repeats are left out because Count takes as much as it can first. An unbounded max is -1
// and never passes the second comparison, so a* is counted only if min alone is large enough.
bool counted_repeat(const Node* n, bool bytes) {
    return !n->lazy && !n->possessive && one_byte_char(n->kids[0], bytes) &&
           (n->min >= count_min_copies || n->max >= count_min_copies);
}

// Says whether an automaton can decide the tree. A negative max_copies lifts the limit on repeats,
// which is applied to each repeat alone and not to the product of nested ones. end_nl is only ever
// set to true, so the caller clears it first, and it may be set even when the result is false.
bool node_dfa_ok(const Node* n, bool* end_nl, int64_t max_copies) {
    switch (n->kind) {
    case Node_Kind::Backref:
    case Node_Kind::Look:
    case Node_Kind::Atomic:
    case Node_Kind::Keep: return false;
    case Node_Kind::Repeat:
        if (n->possessive) return false;
        if (max_copies >= 0 && (n->min > max_copies || n->max > max_copies)) return false;
        break;
    case Node_Kind::Assert:
        if (n->num == int64_t(Assert_Kind::Search_Start)) return false;
        if (n->num == int64_t(Assert_Kind::Text_End_Nl)) *end_nl = true;
        break;
    default: break;
    }
    for (int64_t i = 0; i < n->kids.len; i++)
        if (!node_dfa_ok(n->kids[i], end_nl, max_copies)) return false;
    return true;
}

// True when the program treats all characters beyond ASCII alike. That is why Any and a negated
// class with ASCII items pass: they accept every such character. Lit isn't examined, so the answer
// holds for the automaton form only.
bool prog_is_ascii(const Inst* prog, int64_t len, const Regex& re) {
    for (int64_t i = 0; i < len; i++) {
        const Inst& in = prog[i];
        switch (in.op) {
        case Op::Char:
            // The negative values are raw bytes, which fail here along with the code points above
            // 127.
            if (in.a > 127 || in.a < 0) return false;
            break;
        case Op::Char_Fold:
            if (in.c > 127) return false;
            if ((in.c == 'k' || in.c == 's') && !re.byte_mode) return false;
            break;
        case Op::Class: {
            const Cls* c = in.cls;
            if (c->fold && !c->ascii_fold) return false;
            for (int64_t j = 0; j < c->items.len; j++) {
                const Cls_Item& it = c->items[j];
                if (!it.is_prop && it.hi > 127) return false;
                if (it.is_prop && !c->ascii_props) return false;
            }
            break;
        }
        case Op::Assert:
            switch (Assert_Kind(in.a)) {
            case Assert_Kind::Word_Boundary:
            case Assert_Kind::Not_Word_Boundary:
            case Assert_Kind::Word_Start:
            case Assert_Kind::Word_End:
            case Assert_Kind::No_Word_Before:
            case Assert_Kind::No_Word_After:
                // With word characters beyond ASCII, a boundary depends on which character stands
                // next to it.
                if (!re.ascii_word) return false;
                break;
            default: break;
            }
            break;
        default: break;
        }
    }
    return true;
}

void dump_insts(const Inst* prog, int64_t len, std::string& out) {
    char buf[128];
    for (int64_t i = 0; i < len; i++) {
        const Inst& in = prog[i];
        snprintf(buf, sizeof buf, "%lld %s", (long long)i, op_table[size_t(in.op)].name);
        out += buf;
        switch (in.op) {
        case Op::Lit:
            out += " \"";
            for (int64_t k = 0; k < in.text_len; k++) {
                uint8_t b = in.text[k];
                // The quote and the backslash are written in hex as well, so the quoted text can
                // be read back in only one way.
                if (b >= 32 && b < 127 && b != '"' && b != '\\') {
                    out += char(b);
                } else {
                    snprintf(buf, sizeof buf, "\\x%02X", b);
                    out += buf;
                }
            }
            out += '"';
            break;
        case Op::Char:
            // Blanks, control characters and code points beyond ASCII are shown as numbers, and a
            // raw byte as its negative form: 0xFF prints as -256.
            if (in.a >= 33 && in.a < 127) snprintf(buf, sizeof buf, " '%c'", char(in.a));
            else snprintf(buf, sizeof buf, " %lld", (long long)in.a);
            out += buf;
            break;
        case Op::Char_Fold:
            if (in.c >= 33 && in.c < 127) snprintf(buf, sizeof buf, " '%c'", char(in.c));
            else snprintf(buf, sizeof buf, " %lld", (long long)in.c);
            out += buf;
            break;
        case Op::Split:
        case Op::Loop_Check:
            snprintf(buf, sizeof buf, " %lld %lld", (long long)in.a, (long long)in.b);
            out += buf;
            break;
        case Op::Count:
            snprintf(buf, sizeof buf, " %lld %lld %lld", (long long)in.a, (long long)in.b,
                     (long long)in.c);
            out += buf;
            break;
        case Op::Jmp:
        case Op::Save:
        case Op::Atomic:
        case Op::Loop_Mark:
            snprintf(buf, sizeof buf, " %lld", (long long)in.a);
            out += buf;
            break;
        case Op::Assert:
            out += ' ';
            out += assert_name(in.a);
            break;
        case Op::Backref:
            snprintf(buf, sizeof buf, " %lld %lld%s", (long long)in.a, (long long)in.b,
                     in.c ? " i" : "");
            out += buf;
            break;
        case Op::Look:
            snprintf(buf, sizeof buf, " %lld %s%s %lld %lld", (long long)in.a,
                     (in.b & Look_Behind) ? "behind" : "ahead",
                     (in.b & Look_Negative) ? " negative" : "", (long long)in.c, (long long)in.d);
            out += buf;
            break;
        default: break;
        }
        out += '\n';
    }
}

} // namespace regex
