// The awk interpreter: expressions (eval, assign), the record and its fields, arrays, user
// function calls, statements (exec) and the run over BEGIN, the records of the operands and
// END. Covered by tools/cmd/test/awk_test.cpp.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "tools/cmd/kt/awk/awk.h"
#include "tools/cmd/kt/lib/float_text.h"
#include "tools/cmd/kt/lib/out.h"

namespace kt::awk {

namespace {

// Calls in progress at once; one more is refused with a message.
constexpr int64_t Max_Call_Depth = 10000;
// Fields a record may grow to by assignment (NF or $n); beyond it the run stops with a message.
constexpr int64_t Max_Fields = 10000000;

// Relies on the special variables having the lowest slots, V_PROCINFO last. Ordinary globals come
// after them and may be written in place.
bool is_special(int64_t slot) { return slot <= V_PROCINFO; }

// Field i (1 to NF) of a record split but not yet written to.
std::string_view lazy_field(Tool_Ctx& cx, int64_t i) {
    // The view points into s.record, so it holds until the next record is taken. There is no range
    // check: the caller has made sure that i lies in 1 to NF and that the fields are still lazy.
    const State& s = st(cx);
    const State::Field_Span& sp = s.spans[size_t(i)];
    return std::string_view(s.record).substr(sp.at, sp.len);
}

// Fields past NF up to `n` become empty text: the slots there may hold an earlier record's.
void grow_fields(Tool_Ctx& cx, int64_t n) {
    // s.nf is left for the caller to set afterwards, because the loop needs the old count: with NF
    // 2 and n 5, slots 3, 4 and 5 are emptied. Slot 0 is not used.
    State& s = st(cx);
    if (s.fields.size() < size_t(n) + 1) s.fields.resize(size_t(n) + 1);
    for (int64_t k = s.nf + 1; k <= n; k++) s.fields[size_t(k)] = str_value("");
}

[[noreturn]] void array_in_scalar(Tool_Ctx& cx, Node* n) {
    fatal(cx, "attempt to use array `%s' in a scalar context", n->text.c_str());
}

Value copy_or_fatal(Tool_Ctx& cx, Node* n, Var& v) {
    if (v.array) array_in_scalar(cx, n);
    return v.value;
}

double num_of(Tool_Ctx& cx, Node* n);

// The fraction is cut off, so $2.9 is $2. NaN gives 0, the record itself. Values outside the range
// of int64_t are clamped, since converting them would be undefined, and then fail the callers'
// range checks or lie past NF.
int64_t field_index(Tool_Ctx& cx, Node* n) {
    double d = num_of(cx, n);
    if (std::isnan(d)) return 0;
    if (d > 9.2e18) return INT64_MAX;
    if (d < -9.2e18) return INT64_MIN;
    return int64_t(d);
}

// True when RS is empty text. Records are then paragraphs, and a newline separates fields whatever
// FS is.
bool rs_paragraph(Tool_Ctx& cx) {
    Value& v = st(cx).globals[V_RS].value;
    return (v.flags & F_Str) && v.str.empty();
}

// Bytes that need a backslash to stand for themselves in a pattern. The backslash is not in the
// list; callers test for it separately.
bool is_meta(char c) {
    switch (c) {
    case '.':
    case '[':
    case ']':
    case '(':
    case ')':
    case '*':
    case '+':
    case '?':
    case '^':
    case '$':
    case '|':
    case '{':
    case '}': return true;
    default: return false;
    }
}

// The i-th piece of the record without splitting it, for a one-byte FS: `*out` is its text
// where it lies, and `*past` tells a field past the last one (an empty text, not input).
bool field_shortcut_text(Tool_Ctx& cx, int64_t i, std::string_view* out, bool* past) {
    // False means that the record must really be split. It uses record_fs, the separator in force
    // when the record was taken, and not the present FS. Nothing is stored, so NF stays unset and
    // the next call walks the text again.
    State& s = st(cx);
    if (s.split_done || s.record_fs.size() != 1) return false;
    char fs = s.record_fs[0];
    std::string_view r = s.record;
    *past = false;
    if (fs == ' ') {
        if (rs_paragraph(cx)) return false;
        size_t p = 0;
        int64_t k = 0;
        // With " a b" and i 2, the leading blank is skipped, "a" makes k 1 and "b" makes it 2, so
        // "b" is returned. The same three bytes separate in split_to, and the two must agree.
        while (p < r.size()) {
            while (p < r.size() && (r[p] == ' ' || r[p] == '\t' || r[p] == '\n')) p++;
            if (p >= r.size()) break;
            size_t b = p;
            while (p < r.size() && r[p] != ' ' && r[p] != '\t' && r[p] != '\n') p++;
            if (++k == i) {
                *out = r.substr(b, p - b);
                return true;
            }
        }
        *out = {};
        *past = true;
        return true;
    }
    // These cases need split_to. An empty record has no fields at all, while the loop below would
    // report one empty field.
    if (fs == '\\' || is_meta(fs) || rs_paragraph(cx) || r.empty()) return false;
    // The search below is exact, so a letter as separator can't be used when case is ignored.
    bool letter = (fs >= 'a' && fs <= 'z') || (fs >= 'A' && fs <= 'Z');
    if (letter && truth(s.globals[V_IGNORECASE].value)) return false;
    size_t p = 0;
    // Each separator ends a field, so "a::b" with ":" has an empty second field and "b" as the
    // third; a fourth is past the end.
    for (int64_t k = 1;; k++) {
        size_t q = r.find(fs, p);
        if (k == i) {
            *out = r.substr(p, (q == std::string_view::npos ? r.size() : q) - p);
            return true;
        }
        if (q == std::string_view::npos) break;
        p = q + 1;
    }
    *out = {};
    *past = true;
    return true;
}

bool field_shortcut(Tool_Ctx& cx, int64_t i, Value* out) {
    std::string_view t;
    bool past;
    // Until this call succeeds, `t` and `past` hold nothing usable. A field past the end becomes a
    // plain empty string instead of input text.
    if (!field_shortcut_text(cx, i, &t, &past)) return false;
    *out = past ? str_value("") : input_value(t);
    return true;
}

// Field i (1 or more) as a number read where its text lies, when it is still the input's text.
bool field_number(Tool_Ctx& cx, int64_t i, double* out) {
    State& s = st(cx);
    std::string_view t;
    if (s.split_done) {
        // Once the fields have been copied out, one may have been assigned, so its own value must
        // be read instead of the record's text.
        if (!s.fields_lazy) return false;
        // Past NF the view stays empty and is parsed as empty text.
        if (i <= s.nf) t = lazy_field(cx, i);
    } else {
        bool past;
        if (!field_shortcut_text(cx, i, &t, &past)) return false;
    }
    *out = aw_parse_num(t).value;
    return true;
}

Value read_field(Tool_Ctx& cx, int64_t i) {
    State& s = st(cx);
    // $0 goes through record_text, which first joins the fields again if one of them was changed.
    if (i == 0) return input_value(record_text(cx));
    if (i < 0) fatal(cx, "attempt to access field %lld", (long long)i);
    Value v;
    // Tried before split_fields, so a program that reads just $1 need not have the whole record
    // split.
    if (field_shortcut(cx, i, &v)) return v;
    split_fields(cx);
    if (i > s.nf) return str_value("");
    if (s.fields_lazy) return input_value(lazy_field(cx, i));
    return s.fields[size_t(i)];
}

// Serves both the binary operators and the compound assignments. `compound` changes nothing but
// the wording of the division messages.
double arith(Tool_Ctx& cx, uint8_t op, double x, double y, bool compound) {
    switch (op) {
    case T_Plus:
    case T_Add_Assign: return x + y;
    case T_Minus:
    case T_Sub_Assign: return x - y;
    case T_Star:
    case T_Mul_Assign: return x * y;
    case T_Slash:
    case T_Div_Assign:
        if (y == 0)
            error(cx,
                  compound ? "division by zero attempted in `/='" : "division by zero attempted");
        return x / y;
    case T_Percent:
    case T_Mod_Assign:
        if (y == 0)
            error(cx, compound ? "division by zero attempted in `%%='"
                               : "division by zero attempted in `%%'");
        // fmod takes the sign of the dividend: -7 % 3 is -1.
        return std::fmod(x, y);
    default: {
        // Integral exponents up to 1024 multiply by squaring, so small powers are exact.
        if (y == std::trunc(y) && std::fabs(y) <= 1024) {
            uint64_t n = uint64_t(std::fabs(y));
            double r = 1, b = x;
            // For 3^5, n is 101 in binary: r becomes 3, b goes to 9 and then 81, and r ends as 3 *
            // 81 = 243. An exponent of 0 skips the loop and gives 1.
            while (n) {
                if (n & 1) r *= b;
                b *= b;
                n >>= 1;
            }
            return y < 0 ? 1 / r : r;
        }
        return std::pow(x, y);
    }
    }
}

// A direct slot for in-place updates: elements, locals and ordinary globals.
// The element of an array subscripted by one field ($i): once the record is split, a field
// holding text is looked up in place and its key copied only when new (word counts copied
// every word twice).
Value* field_element(Tool_Ctx& cx, Array* a, Node* sub) {
    // `sub` is the Field node and sub->a its index expression, evaluated once here.
    int64_t i = field_index(cx, sub->a);
    State& s = st(cx);
    // $0, a field past NF and a record not yet split go through read_field below.
    if (i > 0 && s.split_done && i <= s.nf) {
        if (s.fields_lazy) return &a->map[lazy_field(cx, i)];
        // A field without text falls through as well, since its key must come from to_str.
        if (s.fields[size_t(i)].flags & F_Str) return &a->map[s.fields[size_t(i)].str];
    }
    std::string key = to_str(cx, read_field(cx, i));
    return &a->map[key];
}

// A plain variable's value in place: a local, or a global other than the special ones (their
// stores do more). Null for anything else and for arrays.
[[gnu::always_inline]] inline Value* plain_slot(Tool_Ctx& cx, Node* n) {
    State& s = st(cx);
    Var* v;
    if (n->kind == Kind::Local) v = &(*s.frames.back())[size_t(n->slot)];
    else if (n->kind == Kind::Var && !is_special(n->slot)) v = &s.globals[size_t(n->slot)];
    else return nullptr;
    // Null for an array sends the caller to the slow path, which reports the misuse by name.
    return v->array ? nullptr : &v->value;
}

Value* lvalue_ptr_slow(Tool_Ctx& cx, Node* n);

// Plain variables inline: a loop's i++ and s += x go through here each step.
[[gnu::always_inline]] inline Value* lvalue_ptr(Tool_Ctx& cx, Node* n) {
    if (Value* v = plain_slot(cx, n)) return v;
    return lvalue_ptr_slow(cx, n);
}

[[gnu::noinline]] Value* lvalue_ptr_slow(Tool_Ctx& cx, Node* n) {
    // Null means that a plain write is not enough, as for fields and special variables; callers
    // then use eval and assign, so that set_field or special_set runs. A returned pointer must be
    // used before anything else is evaluated.
    State& s = st(cx);
    switch (n->kind) {
    case Kind::Index: {
        Array* a = array_of(cx, n->a);
        if (n->list.size() == 1 && n->list[0]->kind == Kind::Field)
            return field_element(cx, a, n->list[0]);
        std::string key = subscript(cx, n->list);
        // Looking up the element creates it when it is missing, with an uninitialized value.
        return &a->map[key];
    }
    case Kind::Local: {
        Var& v = (*s.frames.back())[size_t(n->slot)];
        if (v.array) array_in_scalar(cx, n);
        return &v.value;
    }
    case Kind::Var:
        if (is_special(n->slot)) return nullptr;
        {
            Var& v = s.globals[size_t(n->slot)];
            if (v.array) array_in_scalar(cx, n);
            return &v.value;
        }
    default: return nullptr;
    }
}

bool num_fast(Tool_Ctx& cx, Node* n, double* out, bool strict);

// num_fast with constants and plain variables inline, the leaves of most loop arithmetic.
[[gnu::always_inline]] inline bool num_quick(Tool_Ctx& cx, Node* n, double* out, bool strict) {
    if (n->kind == Kind::Num) {
        *out = n->num;
        return true;
    }
    const Value* v = plain_slot(cx, n);
    // After the split NF's slot is current and can be read here, although plain_slot refuses it as
    // special. Before the split num_fast has to do the counting.
    if (!v && n->kind == Kind::Var && n->slot == V_NF && st(cx).split_done)
        v = &st(cx).globals[V_NF].value;
    if (v) {
        // Strict wants F_Num as the sole flag. Otherwise a value that also carries text, such as
        // the uninitialized one, will do as long as it has a number.
        if (!(v->flags & F_Num) || (strict && v->flags != F_Num)) return false;
        *out = v->num;
        return true;
    }
    return num_fast(cx, n, out, strict);
}

// Numbers read without making values: constants, numeric variables and arithmetic on them.
// `strict`: only values that compare as numbers (not the uninitialized value). A loop such as
// for (i = 0; i < n; i++) s += i * 2 spent half its time making and dropping values.
bool num_fast(Tool_Ctx& cx, Node* n, double* out, bool strict) {
    // False means that the caller evaluates the node again with eval, so a partial success must do
    // no harm. That holds because what succeeds here is reading constants, variables and fields
    // and doing arithmetic on them; calls, assignments and increments are refused.
    switch (n->kind) {
    case Kind::Num: *out = n->num; return true;
    case Kind::Var:
    case Kind::Local: {
        // Reading a special variable is reading its slot; NF first splits the record.
        if (n->kind == Kind::Var && n->slot == V_NF) split_fields(cx);
        State& s = st(cx);
        const Var& v =
            n->kind == Kind::Var ? s.globals[size_t(n->slot)] : (*s.frames.back())[size_t(n->slot)];
        if (v.array || !(v.value.flags & F_Num) || (strict && v.value.flags != F_Num)) return false;
        *out = v.value.num;
        return true;
    }
    case Kind::Group: return num_fast(cx, n->a, out, strict);
    case Kind::Field: {
        // Input text as a number: not for comparisons, which ask whether it looks numeric.
        double d;
        // Written as a negated range so that NaN fails too. $0 and negative indexes are left to
        // read_field.
        if (strict || !num_quick(cx, n->a, &d, false) || !(d >= 1 && d < 9.2e18)) return false;
        return field_number(cx, int64_t(d), out);
    }
    case Kind::Binary: {
        // The arithmetic operators lie together from T_Plus to T_Pow. Comparisons share the Binary
        // kind and are refused here.
        if (n->op < T_Plus || n->op > T_Pow) return false;
        double x, y;
        if (!num_quick(cx, n->a, &x, false) || !num_quick(cx, n->b, &y, false)) return false;
        *out = arith(cx, n->op, x, y, false);
        return true;
    }
    default: return false;
    }
}

double num_of(Tool_Ctx& cx, Node* n) {
    double d;
    if (num_quick(cx, n, &d, false)) return d;
    // The node is evaluated from the start, even if num_quick got through part of it.
    return to_num(eval(cx, n));
}

// A comparison of two numbers without making values; false when it is not one.
[[gnu::always_inline]] inline bool compare_fast(Tool_Ctx& cx, Node* n, int* c) {
    // Both sides must be pure numbers; with text on either side the comparison may have to be by
    // text, which compare decides. NaN has no place in the three-way result and goes there as
    // well.
    double x, y;
    if (!num_quick(cx, n->a, &x, true) || !num_quick(cx, n->b, &y, true) || std::isnan(x) ||
        std::isnan(y))
        return false;
    *c = x < y ? -1 : x > y ? 1 : 0;
    return true;
}

bool compare_result(uint8_t op, int c) {
    switch (op) {
    case T_Lt: return c < 0;
    case T_Le: return c <= 0;
    case T_Gt: return c > 0;
    case T_Ge: return c >= 0;
    case T_Eq: return c == 0;
    case T_Ne: return c != 0;
    }
    return false;
}

// Whether the node is the record itself, "$0" with a constant index.
bool is_record(const Node* n) {
    // The index must be the constant 0. "$x" with x at 0 takes the general path.
    return n->kind == Kind::Field && n->a->kind == Kind::Num && n->a->num == 0;
}

// The pattern literal that the node matches against the record: "/re/" and "$0 ~ /re/" alike;
// null for anything else.
Node* record_pattern(Node* n) {
    if (n->kind == Kind::Regex) return n;
    // Only T_Match qualifies: "$0 !~ /re/" must not be taken for the plain pattern.
    if (n->kind == Kind::Match && n->op == T_Match && is_record(n->a) && n->b->kind == Kind::Regex)
        return n->b;
    return nullptr;
}

// A condition's truth, comparisons of numbers and a pattern on the record without making
// values.
bool test(Tool_Ctx& cx, Node* n) {
    // The match is made on the record's own text, with no Value built for $0.
    if (Node* re = record_pattern(n)) return re_match(node_regex(cx, re), record_text(cx));
    if (n->kind == Kind::Binary && (n->op < T_Plus || n->op > T_Pow)) {
        int c;
        if (compare_fast(cx, n, &c)) return compare_result(n->op, c);
    }
    return truth(eval(cx, n));
}

Value incr(Tool_Ctx& cx, Node* n, double step, bool post) {
    if (Value* p = lvalue_ptr(cx, n->a)) {
        // The old number is read before the slot is overwritten. An uninitialized x counts as 0,
        // so x++ returns 0 and leaves 1.
        double old = to_num(*p);
        p->flags = F_Num;
        p->str.clear();
        p->num = old + step;
        return num_value(post ? old : p->num);
    }
    double old = to_num(eval(cx, n->a));
    // A special variable or a field is stored through assign, which does the extra work that a
    // write in place would miss.
    Value r = assign(cx, n->a, num_value(old + step));
    return post ? num_value(old) : r;
}

Value call(Tool_Ctx& cx, Node* n);

bool key_less_info(const std::string& a, bool an, double av, const std::string& b, bool bn,
                   double bv) {
    // Numeric subscripts come first, by value, and then the rest byte by byte: "10", "b", "9", "a"
    // sort as 9, 10, a, b. Equal numbers fall back to their text, so "01" comes before "1" and the
    // order does not depend on the table.
    if (an && bn && av != bv) return av < bv;
    if (an != bn) return an;
    return a < b;
}

} // namespace

// ---- Variables -------------------------------------------------------------------------------

Var& var_slot(Tool_Ctx& cx, Node* n) {
    // The reference into globals holds until cmdline_assign grows that vector, which can happen
    // during a run when an operand assigns a new variable. Take it after evaluating anything else.
    State& s = st(cx);
    if (n->kind == Kind::Local) return (*s.frames.back())[size_t(n->slot)];
    return s.globals[size_t(n->slot)];
}

void store_global(Tool_Ctx& cx, int64_t slot, Value v) {
    State& s = st(cx);
    // No test for an array is made here, so the caller must know that the slot holds none.
    Var& g = s.globals[size_t(slot)];
    g.value = std::move(v);
    if (is_special(slot)) special_set(cx, slot);
}

void special_set(Tool_Ctx& cx, int64_t slot) {
    State& s = st(cx);
    switch (slot) {
    case V_NF: {
        // The wanted count is read before split_fields runs, because splitting overwrites this
        // slot with the record's own count.
        double d = to_num(s.globals[V_NF].value);
        int64_t n = std::isnan(d) ? 0 : d > 9e18 ? INT64_MAX : d < -9e18 ? INT64_MIN : int64_t(d);
        split_fields(cx);
        // Fields must be real values before NF changes, since $0 will be joined from them: "a b c"
        // with NF set to 2 becomes "a b".
        materialize_fields(cx);
        if (n < 0) fatal(cx, "NF set to negative value");
        // Checked before grow_fields, so that an absurd count doesn't first allocate its slots.
        if (n > Max_Fields) fatal(cx, "NF set to too large a value");
        grow_fields(cx, n);
        s.nf = n;
        // Stores the whole number that was used: NF = 2.7 reads back as 2.
        s.globals[V_NF].value = num_value(double(n));
        s.rebuild_needed = true;
        break;
    }
    // run_program counts in s.nr and copies it to the slot, so an assignment must reach s.nr too:
    // after NR = 10 the next record is 11.
    case V_NR: s.nr = to_num(s.globals[V_NR].value); break;
    case V_FNR: s.fnr = to_num(s.globals[V_FNR].value); break;
    default: break;
    }
}

void cmdline_assign(Tool_Ctx& cx, std::string_view text) {
    State& s = st(cx);
    // The text must contain "="; both callers have checked the name before it.
    size_t eq = text.find('=');
    std::string name(text.substr(0, eq));
    std::string value = aw_unescape(text.substr(eq + 1));
    // The name may be new to the program and get a slot beyond the present vector, hence the
    // resize below, which makes earlier references into globals stale.
    int64_t slot = global_slot(s.prog, name);
    if (s.globals.size() < s.prog.global_names.size())
        s.globals.resize(s.prog.global_names.size() + 16);
    if (s.globals[size_t(slot)].array) fatal(cx, "cannot use array `%s' as a scalar", name.c_str());
    // Stored as input text, so that n=10 on the command line can compare as a number.
    store_global(cx, slot, input_value(value));
}

// ---- Records and fields ----------------------------------------------------------------------

void set_record(Tool_Ctx& cx, std::string_view text) {
    // Copied first, because take_record swaps the buffers and the text may lie in the record being
    // replaced.
    std::string copy(text);
    take_record(cx, copy);
}

void take_record(Tool_Ctx& cx, std::string& text) {
    State& s = st(cx);
    // A swap costs no copy and gives the caller the old record's buffer to read the next one into.
    // Spans, NF and fields still describe the old record until split_fields runs.
    s.record.swap(text);
    s.split_done = false;
    s.rebuild_needed = false;
    s.rebuilt_valid = false;
    // FS is captured as the record arrives, so a later change to it affects the next record and
    // not this one, even if the fields are split afterwards.
    Value& fs = s.globals[V_FS].value;
    if (fs.flags & F_Str) {
        if (fs.str != s.record_fs) s.record_fs = fs.str;
    } else {
        s.record_fs = to_str(cx, fs);
    }
}

namespace {

// Where the pieces of a split go: slots already in `v` from `n` on are reused (their text keeps
// its buffer, so a record's fields cost no allocation once the first records have grown them),
// the rest are appended.
struct Field_Sink {
    std::vector<Value>& v;
    // The index the next piece goes to; after the split it is one past the last piece.
    size_t n;
    // Set for the record: pieces are noted as places in the text starting at `base`.
    std::vector<State::Field_Span>* spans = nullptr;
    const char* base = nullptr;
    void add(std::string_view text) {
        if (spans) {
            // Places are offsets from `base`, so with spans set the pieces must be views into that
            // same text.
            spans->push_back({size_t(text.data() - base), text.size()});
            n++;
            return;
        }
        if (n < v.size()) {
            Value& x = v[n];
            // Flags and number are reset because the slot may hold an assigned value from an
            // earlier record; the result matches the input_value made below.
            x.flags = F_Str | F_Maybe;
            x.num = 0;
            set_text(x.str, text);
        } else {
            v.push_back(input_value(text));
        }
        n++;
    }
};

void split_regex_to(std::string_view text, Regex* r, Field_Sink& out,
                    std::vector<std::string>* seps) {
    // Empty text has no pieces at all, whereas text without a separator is one piece.
    if (text.empty()) return;
    // b is where the current piece starts and c where the search goes on; they differ only after
    // an empty match.
    size_t b = 0, c = 0;
    for (;;) {
        size_t ms, me;
        if (!re_find(r, text, c, &ms, &me)) break;
        // An empty match separates nothing: the search moves one byte on and the piece keeps its
        // start.
        if (me == ms) {
            c = ms + 1;
            if (c > text.size()) break;
            continue;
        }
        out.add(text.substr(b, ms - b));
        if (seps) seps->emplace_back(text.substr(ms, me - ms));
        b = c = me;
    }
    // The rest is added even when empty: "a1b22c" split on [0-9]+ gives a, b, c, and "a1" gives
    // "a" and an empty piece. There is one separator fewer than there are pieces.
    out.add(text.substr(b));
}

void split_to(Tool_Ctx& cx, std::string_view text, std::string_view fs, Field_Sink& out,
              bool record_mode) {
    if (text.empty()) return;
    State& s = st(cx);
    if (fs == " ") {
        // Blank, tab and newline separate; one comparison settles most bytes (all above blank).
        constexpr uint64_t Sep = 1ull << ' ' | 1ull << '\t' | 1ull << '\n';
        // The comparison also guards the shift, which would be undefined for counts of 64 and
        // more.
        auto sep = [](char c) { return uint8_t(c) <= ' ' && (Sep >> uint8_t(c) & 1); };
        const char* p = text.data();
        const char* e = p + text.size();
        if (out.spans) {
            // The record: places noted straight into the list.
            auto& spans = *out.spans;
            while (p < e) {
                while (p < e && sep(*p)) p++;
                if (p >= e) break;
                const char* b = p;
                while (p < e && !sep(*p)) p++;
                spans.push_back({size_t(b - out.base), size_t(p - b)});
            }
            // The list already holds the unused entry 0, so its size is the index of the next
            // field: "a b" gives 3, from which split_fields takes NF 2.
            out.n = spans.size();
            return;
        }
        while (p < e) {
            while (p < e && sep(*p)) p++;
            if (p >= e) break;
            const char* b = p;
            while (p < e && !sep(*p)) p++;
            out.add(std::string_view(b, size_t(p - b)));
        }
        return;
    }
    // An empty separator makes a piece of each character, or of each byte when utf8 is off.
    if (fs.empty()) {
        for (size_t p = 0; p < text.size();) {
            // At least one byte is taken, so the loop moves on even if no character length is
            // found.
            size_t n = s.utf8 ? std::max<size_t>(char_offset(cx, text.substr(p), 1), 1) : 1;
            out.add(text.substr(p, n));
            p += n;
        }
        return;
    }
    // The newline rule is for records; text split on request keeps to its own separator.
    bool para = record_mode && rs_paragraph(cx);
    std::string pattern;
    if (fs.size() == 1) {
        char c = fs[0];
        bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        // Any other single byte can be searched for directly. Runs are not merged: "a,,b" gives
        // "a", an empty piece and "b".
        if (!para && c != '\\' && !is_meta(c) &&
            !(letter && truth(s.globals[V_IGNORECASE].value))) {
            size_t p = 0;
            for (;;) {
                size_t q = text.find(c, p);
                if (q == std::string_view::npos) {
                    out.add(text.substr(p));
                    return;
                }
                out.add(text.substr(p, q - p));
                p = q + 1;
            }
        }
        // A single byte stands for itself, so one with a meaning in patterns is quoted: "|"
        // becomes "\|". Longer separators are patterns as they are.
        if (c == '\\') pattern = "\\\\";
        else if (is_meta(c)) pattern = std::string("\\") + c;
        else pattern = std::string(1, c);
    } else {
        pattern.assign(fs);
    }
    // FS ":" becomes "(:)|\n"; the group keeps alternatives inside FS together.
    if (para) pattern = "(" + pattern + ")|\n";
    split_regex_to(text, dyn_regex(cx, pattern), out, nullptr);
}

} // namespace

void split_fields(Tool_Ctx& cx) {
    // Needed before s.nf, the NF slot or a field is used. It costs nothing the second time, so
    // callers need not test first.
    State& s = st(cx);
    if (s.split_done) return;
    s.split_done = true;
    s.spans.clear();
    // Entry 0 is a filler that lets field i sit at index i, as in s.fields.
    s.spans.push_back({0, 0});
    Field_Sink sink{s.fields, 1, &s.spans, s.record.data()};
    split_to(cx, s.record, s.record_fs, sink, true);
    // Only places have been noted so far. s.fields still holds older values until
    // materialize_fields copies the text.
    s.fields_lazy = true;
    s.nf = int64_t(sink.n) - 1;
    // Goes straight to the slot; store_global would treat the count as an assignment and mark $0
    // for rebuilding.
    s.globals[V_NF].value = num_value(double(s.nf));
}

void materialize_fields(Tool_Ctx& cx) {
    State& s = st(cx);
    // Call split_fields first: the spans must be those of the present record, and this flag may
    // still be set from the one before.
    if (!s.fields_lazy) return;
    s.fields_lazy = false;
    // Slots past NF are kept for the next record's fields; they are never read.
    if (s.fields.size() < size_t(s.nf) + 1) s.fields.resize(size_t(s.nf) + 1);
    for (int64_t k = 1; k <= s.nf; k++) {
        Value& x = s.fields[size_t(k)];
        x.flags = F_Str | F_Maybe;
        x.num = 0;
        const State::Field_Span& sp = s.spans[size_t(k)];
        set_text(x.str, std::string_view(s.record).substr(sp.at, sp.len));
    }
}

void split_into(Tool_Ctx& cx, std::string_view text, std::string_view fs, std::vector<Value>& out,
                bool record_mode) {
    // Starting at the vector's present size makes the sink append; entries already there are kept.
    Field_Sink sink{out, out.size()};
    split_to(cx, text, fs, sink, record_mode);
}

void split_regex(std::string_view text, Regex* r, std::vector<Value>& out,
                 std::vector<std::string>* seps) {
    Field_Sink sink{out, out.size()};
    split_regex_to(text, r, sink, seps);
}

void set_field(Tool_Ctx& cx, int64_t i, const Value& v) {
    State& s = st(cx);
    if (i == 0) {
        // The text is made before the record is replaced, then taken like a record read from
        // input, so fields and NF are worked out again from it.
        std::string t = to_str(cx, v);
        set_record(cx, t);
        return;
    }
    if (i < 0) fatal(cx, "attempt to access field %lld", (long long)i);
    if (i > Max_Fields) fatal(cx, "attempt to access field %lld", (long long)i);
    // The fields not being assigned must be copied out before one is changed, because $0 will be
    // joined from all of them.
    split_fields(cx);
    materialize_fields(cx);
    // Assigning $5 to the record "a b" empties $3 and $4 and makes NF 5.
    if (s.nf < i) {
        grow_fields(cx, i);
        s.nf = i;
    }
    Value& f = s.fields[size_t(i)];
    f.str = to_str(cx, v);
    // The value's other flags are kept beside the text, so a field assigned a number still counts
    // as one.
    f.flags = uint8_t(v.flags | F_Str);
    f.num = v.num;
    s.globals[V_NF].value = num_value(double(s.nf));
    // The join is put off until $0 is read, so several assignments in a row cost one join.
    s.rebuild_needed = true;
}

const std::string& record_text(Tool_Ctx& cx) {
    State& s = st(cx);
    // OFS is taken as it stands when $0 is first read after a change, not when the field was
    // assigned. For "a b c" with $2 set to x and OFS "-", the text is "a-x-c".
    if (s.rebuild_needed) {
        s.rebuild_needed = false;
        std::string ofs = global_str(cx, V_OFS);
        s.rebuilt.clear();
        for (int64_t i = 1; i <= s.nf; i++) {
            if (i > 1) s.rebuilt += ofs;
            const Value& f = s.fields[size_t(i)];
            if (f.flags & F_Str) s.rebuilt += f.str;
            else s.rebuilt += to_str(cx, f);
        }
        s.rebuilt_valid = true;
        return s.rebuilt;
    }
    // With no field changed the input text is returned as it came, spacing included. The reference
    // holds until the record or a field changes.
    return s.rebuilt_valid ? s.rebuilt : s.record;
}

// ---- Arrays ----------------------------------------------------------------------------------

namespace {

uint64_t fold(uint64_t a, uint64_t b) {
    // The high half of the product is mixed into the low half, so the upper input bits also reach
    // the low bits that pick a slot.
    unsigned __int128 r = (unsigned __int128)a * b;
    return uint64_t(r) ^ uint64_t(r >> 64);
}

// Eight bytes at a time, each folded in by one wide multiply: subscripts are mostly short.
uint64_t key_hash(std::string_view key) {
    const char* p = key.data();
    size_t n = key.size();
    // The length is part of the hash, so short keys whose words below come out equal, such as "a"
    // and "aa", start from different values.
    uint64_t h = 0x9E3779B97F4A7C15ull ^ n;
    if (n >= 8) {
        // For 20 bytes the loop takes words at 0 and 8 and the final read starts at 12, so four
        // bytes are read twice and none beyond the end. With exactly 8 the loop does not run.
        const char* last = p + n - 8;
        for (; p < last; p += 8) {
            uint64_t w;
            // memcpy reads a word at any alignment.
            std::memcpy(&w, p, 8);
            h = fold(h ^ w, 0xBF58476D1CE4E5B9ull);
        }
        // The last eight bytes, overlapping the ones before when the length is no multiple.
        uint64_t w;
        std::memcpy(&w, last, 8);
        return fold(h ^ w, 0x94D049BB133111EBull);
    }
    uint64_t w;
    // Two reads of four cover 4 to 7 bytes; for 5 they start at 0 and 1.
    if (n >= 4) {
        uint32_t lo, hi;
        std::memcpy(&lo, p, 4);
        std::memcpy(&hi, p + n - 4, 4);
        w = uint64_t(lo) << 32 | hi;
    } else if (n) {
        // First, middle and last byte cover 1 to 3 bytes: for 2 the second byte is taken twice.
        w = uint64_t(uint8_t(p[0])) << 16 | uint64_t(uint8_t(p[n / 2])) << 8 | uint8_t(p[n - 1]);
    } else {
        w = 0;
    }
    return fold(h ^ w, 0x94D049BB133111EBull);
}

// Whether a key equals a subscript, short ones compared in registers.
[[gnu::always_inline]] inline bool same_key(const std::string& a, std::string_view b) {
    size_t n = b.size();
    if (a.size() != n) return false;
    const char* p = a.data();
    const char* q = b.data();
    // The first and last eight bytes cover lengths up to 16; a longer key compares the middle
    // separately, for 20 bytes the four from offset 8.
    if (n >= 8) {
        uint64_t x, y, u, v;
        std::memcpy(&x, p, 8);
        std::memcpy(&y, q, 8);
        std::memcpy(&u, p + n - 8, 8);
        std::memcpy(&v, q + n - 8, 8);
        if (x != y || u != v) return false;
        return n <= 16 || std::memcmp(p + 8, q + 8, n - 16) == 0;
    }
    if (n >= 4) {
        uint32_t x, y, u, v;
        std::memcpy(&x, p, 4);
        std::memcpy(&y, q, 4);
        std::memcpy(&u, p + n - 4, 4);
        std::memcpy(&v, q + n - 4, 4);
        return x == y && u == v;
    }
    // Up to three bytes; two empty keys are equal.
    for (size_t i = 0; i < n; i++)
        if (p[i] != q[i]) return false;
    return true;
}

} // namespace

Elem* Table::find(std::string_view key) const {
    // An empty table may have no slots at all, and the mask cap_ - 1 is good only for a real
    // capacity.
    if (!count_) return nullptr;
    uint64_t h = key_hash(key);
    // Linear probing over a power-of-two table, wrapping at the end. It stops because growth keeps
    // at least half of the slots null.
    for (size_t i = h & (cap_ - 1);; i = (i + 1) & (cap_ - 1)) {
        const Slot& s = slots_[i];
        if (!s.elem) return nullptr;
        // An erased slot is stepped over and not taken as the end, since the key may have been
        // placed beyond it. The stored hash rules out most other keys before their text is
        // compared.
        if (s.hash == h && s.elem != gone() && same_key(s.elem->first, key)) return s.elem;
    }
}

Value& Table::operator[](std::string_view key) {
    // Done before probing, so a null slot always exists and no slot pointer goes stale. From
    // capacity 0 it makes the first 16 slots; with 8 in use, 18 > 16 makes the table grow.
    if ((used_ + 1) * 2 > cap_) grow();
    uint64_t h = key_hash(key);
    Slot* free_slot = nullptr;
    for (size_t i = h & (cap_ - 1);; i = (i + 1) & (cap_ - 1)) {
        Slot& s = slots_[i];
        if (!s.elem) {
            if (!free_slot) {
                free_slot = &s;
                // Counts slots that are no longer null. Reusing an erased one adds nothing, as it
                // is still counted.
                used_++;
            }
            break;
        }
        if (s.elem == gone()) {
            // The first erased slot is remembered, but the search goes on, because the key may
            // still sit further along and must not be entered twice.
            if (!free_slot) free_slot = &s;
            continue;
        }
        if (s.hash == h && same_key(s.elem->first, key)) return s.elem->second;
    }
    free_slot->hash = h;
    // Elements are allocated one by one and the slots hold pointers, so a reference to a value
    // survives growth and ends only with erase or clear.
    free_slot->elem = new Elem{std::string(key), Value{}};
    count_++;
    return free_slot->elem->second;
}

void Table::erase(std::string_view key) {
    if (!count_) return;
    uint64_t h = key_hash(key);
    for (size_t i = h & (cap_ - 1);; i = (i + 1) & (cap_ - 1)) {
        Slot& s = slots_[i];
        if (!s.elem) return;
        if (s.hash == h && s.elem != gone() && same_key(s.elem->first, key)) {
            delete s.elem;
            // A marker takes the place of null so that keys further along the probe path can still
            // be found. used_ stays as it is, since the slot still lengthens searches.
            s.elem = gone();
            count_--;
            return;
        }
    }
}

void Table::clear() {
    for (size_t i = 0; i < cap_; i++)
        if (slots_[i].elem && slots_[i].elem != gone()) delete slots_[i].elem;
    // Everything goes back to the state of a new table, and the next operator[] starts again at 16
    // slots.
    delete[] slots_;
    slots_ = nullptr;
    cap_ = count_ = used_ = 0;
}

// At most half the slots in use, erased ones counted; they are dropped here.
void Table::grow() {
    // The size follows the live elements: 8 of them ask for at least 36 slots and get 64. If most
    // were erased, the new table may be no larger than the old one.
    size_t cap = 16;
    while (cap < (count_ + 1) * 4) cap *= 2;
    Slot* old = slots_;
    size_t old_cap = cap_;
    slots_ = new Slot[cap]();
    cap_ = cap;
    // The markers are left behind, so used and live slots are equal again.
    used_ = count_;
    for (size_t k = 0; k < old_cap; k++) {
        Elem* e = old[k].elem;
        if (!e || e == gone()) continue;
        // The stored hash is reused, and no keys are compared because they are known to differ.
        size_t i = old[k].hash & (cap - 1);
        while (slots_[i].elem) i = (i + 1) & (cap - 1);
        slots_[i] = old[k];
    }
    delete[] old;
}

namespace {

// A new array in the variable `v`, which holds no scalar. A parameter that was given a variable
// still untyped makes it in that variable (and so on up the calls), so a function that only
// hands its parameter on to one that fills it still fills the caller's array.
Array* make_array(State& s, Var& v, bool local) {
    if (is_uninit(v.value) && (v.from_local || v.from_global >= 0)) {
        bool from_is_local = v.from_local != nullptr;
        Var& from = from_is_local ? *v.from_local : s.globals[size_t(v.from_global)];
        // The origin may have been given a scalar since the call began; the parameter then gets an
        // array of its own.
        if (from.array || is_uninit(from.value)) {
            // The parameter only borrows the array; the variable at the start of the chain, or
            // s.arrays for a global, owns it.
            v.array = from.array ? from.array : make_array(s, from, from_is_local);
            return v.array;
        }
    }
    // An array made in a local is deleted by call when the function ends. One made for a global
    // lives in s.arrays as long as the State.
    if (local) {
        v.array = new Array;
        v.owns_array = true;
    } else {
        s.arrays.push_back(std::make_unique<Array>());
        v.array = s.arrays.back().get();
    }
    return v.array;
}

} // namespace

Array* array_of(Tool_Ctx& cx, Node* n) {
    // The node has to name a variable; it is not evaluated.
    if (n->kind != Kind::Var && n->kind != Kind::Local) fatal(cx, "attempt to use scalar as array");
    Var& v = var_slot(cx, n);
    if (v.array) return v.array;
    const Value& x = v.value;
    // A number or text that isn't empty stops the run. An uninitialized variable gets through and
    // becomes an array here, at first use.
    if (((x.flags & F_Str) && !x.str.empty()) || (x.flags & (F_Num | F_Str)) == F_Num)
        fatal(cx, "attempt to use scalar `%s' as an array", n->text.c_str());
    return make_array(st(cx), v, n->kind == Kind::Local);
}

std::string subscript(Tool_Ctx& cx, const std::vector<Node*>& list) {
    if (list.size() == 1) return to_str(cx, eval(cx, list[0]));
    // SUBSEP is read once, before the parts are evaluated from left to right. With the default,
    // a[1,2] has the key "1\x1c2".
    std::string sep = global_str(cx, V_SUBSEP);
    std::string key;
    for (size_t i = 0; i < list.size(); i++) {
        if (i) key += sep;
        key += to_str(cx, eval(cx, list[i]));
    }
    return key;
}

void clear_array(Array* a) { a->map.clear(); }

// A missing element is created by being read, as with any reference to an element other than `in`.
Value array_get(Array* a, const std::string& key) { return a->map[key]; }

// ---- Expressions -----------------------------------------------------------------------------

Regex* node_regex(Tool_Ctx& cx, Node* n) {
    if (n->kind == Kind::Regex) {
        // The copy kept on the node is compiled while case counts, so it can't be used when
        // IGNORECASE is set.
        if (truth(st(cx).globals[V_IGNORECASE].value)) return dyn_regex(cx, n->text);
        if (!n->re) {
            n->re = compile_re(cx, n->text, false);
            // The cache owns the compiled pattern and the node only points to it. The node's
            // address in the key keeps two nodes with the same text apart.
            st(cx).re_cache.emplace(std::string("\0l", 2) + std::to_string(uintptr_t(n)),
                                    std::unique_ptr<Regex>(n->re));
        }
        return n->re;
    }
    // Any other node is evaluated and its text taken as the pattern, so the text may differ from
    // one call to the next.
    return dyn_regex(cx, to_str(cx, eval(cx, n)));
}

Value eval(Tool_Ctx& cx, Node* n) {
    // The general path: it works for each kind of expression and returns a Value of its own, which
    // the shortcuts above exist to avoid.
    State& s = st(cx);
    switch (n->kind) {
    case Kind::Num: return num_value(n->num);
    case Kind::Str: {
        Value v;
        v.flags = F_Str;
        v.str = n->text;
        return v;
    }
    case Kind::Regex: return num_value(re_match(node_regex(cx, n), record_text(cx)) ? 1 : 0);
    case Kind::Var:
        // The slot is out of date until the record has been split.
        if (n->slot == V_NF) split_fields(cx);
        return copy_or_fatal(cx, n, s.globals[size_t(n->slot)]);
    case Kind::Local: return copy_or_fatal(cx, n, (*s.frames.back())[size_t(n->slot)]);
    case Kind::Field: return read_field(cx, field_index(cx, n->a));
    case Kind::Index: {
        Array* a = array_of(cx, n->a);
        std::string key = subscript(cx, n->list);
        return a->map[key];
    }
    case Kind::Assign: {
        if (n->op == T_Assign) {
            Node* t = n->a;
            Node* b = n->b;
            // "s = s x" is turned into an append, so text built up in a loop isn't copied whole at
            // each step. Special variables are left out because their stores must go through
            // special_set.
            if (b->kind == Kind::Concat && b->a->kind == t->kind && b->a->slot == t->slot &&
                (t->kind == Kind::Local || (t->kind == Kind::Var && !is_special(t->slot)))) {
                // The added text is evaluated before the variable is looked up, as evaluating it
                // may move the globals.
                std::string more = to_str(cx, eval(cx, b->b));
                Var& v = var_slot(cx, t);
                if (v.array) array_in_scalar(cx, t);
                // A number is turned into its text first: x at 5 followed by x = x "a" gives "5a".
                if (!(v.value.flags & F_Str)) v.value.str = to_str(cx, v.value);
                v.value.flags = F_Str;
                v.value.num = 0;
                v.value.str += more;
                return v.value;
            }
            Value v = eval(cx, b);
            return assign(cx, t, std::move(v));
        }
        // The right side comes before lvalue_ptr, so nothing runs between taking the pointer and
        // writing through it.
        double y = num_of(cx, n->b);
        if (Value* p = lvalue_ptr(cx, n->a)) {
            double r = arith(cx, n->op, to_num(*p), y, true);
            p->flags = F_Num;
            p->str.clear();
            p->num = r;
            return num_value(r);
        }
        // No slot to write in: a field or a special variable is read and then stored through
        // assign.
        double x = to_num(eval(cx, n->a));
        return assign(cx, n->a, num_value(arith(cx, n->op, x, y, true)));
    }
    case Kind::Cond: return truth(eval(cx, n->a)) ? eval(cx, n->b) : eval(cx, n->c);
    // The second operand is evaluated only when the first is true; for Or below, only when it is
    // false.
    case Kind::And: return num_value(truth(eval(cx, n->a)) && truth(eval(cx, n->b)) ? 1 : 0);
    case Kind::Or: return num_value(truth(eval(cx, n->a)) || truth(eval(cx, n->b)) ? 1 : 0);
    case Kind::Not: return num_value(truth(eval(cx, n->a)) ? 0 : 1);
    case Kind::Neg: return num_value(-to_num(eval(cx, n->a)));
    case Kind::Uplus: return num_value(to_num(eval(cx, n->a)));
    case Kind::Binary: {
        if (n->op >= T_Plus && n->op <= T_Pow) {
            double x = num_of(cx, n->a);
            double y = num_of(cx, n->b);
            return num_value(arith(cx, n->op, x, y, false));
        }
        int c;
        // When the fast comparison declines, both sides are evaluated here and compare settles
        // whether they compare as numbers or as text.
        if (!compare_fast(cx, n, &c)) {
            Value a = eval(cx, n->a);
            Value b = eval(cx, n->b);
            c = compare(cx, a, b);
        }
        return num_value(compare_result(n->op, c) ? 1 : 0);
    }
    case Kind::Concat: {
        Value v;
        v.flags = F_Str;
        // The left side is text before the right one runs, so a change the right side makes to a
        // variable doesn't reach it.
        v.str = to_str(cx, eval(cx, n->a));
        v.str += to_str(cx, eval(cx, n->b));
        return v;
    }
    case Kind::Match: {
        // The record against a literal pattern is matched where it lies, without a copy.
        if (is_record(n->a) && n->b->kind == Kind::Regex)
            return num_value((n->op == T_Match) == re_match(node_regex(cx, n->b), record_text(cx)));
        // Copied, because evaluating the pattern expression may replace the record or the variable
        // this text came from.
        std::string text = to_str(cx, eval(cx, n->a));
        bool m = re_match(node_regex(cx, n->b), text);
        // Serves both operators: for !~ the first comparison is false, so the result is 1 when
        // there is no match.
        return num_value((n->op == T_Match) == m ? 1 : 0);
    }
    case Kind::In: {
        Array* a = array_of(cx, n->a);
        std::string key = subscript(cx, n->list);
        // count does not create the element, so asking whether a key is there leaves the array as
        // it was.
        return num_value(a->map.count(key) ? 1 : 0);
    }
    case Kind::Pre_Incr: return incr(cx, n, 1, false);
    case Kind::Pre_Decr: return incr(cx, n, -1, false);
    case Kind::Post_Incr: return incr(cx, n, 1, true);
    case Kind::Post_Decr: return incr(cx, n, -1, true);
    case Kind::Call: return call(cx, n);
    case Kind::Builtin: return call_builtin(cx, n);
    case Kind::Getline:
    case Kind::Getline_Cmd: return do_getline(cx, n);
    case Kind::Group: return eval(cx, n->a);
    default: return Value{};
    }
}

Value assign(Tool_Ctx& cx, Node* t, Value v) {
    State& s = st(cx);
    switch (t->kind) {
    case Kind::Var: {
        Var& g = s.globals[size_t(t->slot)];
        if (g.array) array_in_scalar(cx, t);
        g.value = std::move(v);
        if (is_special(t->slot)) special_set(cx, t->slot);
        // Read again from the slot, because special_set may have changed it: NF = 2.7 has the
        // value 2.
        return s.globals[size_t(t->slot)].value;
    }
    case Kind::Local: {
        Var& l = (*s.frames.back())[size_t(t->slot)];
        if (l.array) array_in_scalar(cx, t);
        l.value = std::move(v);
        return l.value;
    }
    case Kind::Field: {
        // The value was evaluated by the caller, so the right side of an assignment runs before
        // the index on the left.
        int64_t i = field_index(cx, t->a);
        set_field(cx, i, v);
        return v;
    }
    case Kind::Index: {
        Array* a = array_of(cx, t->a);
        std::string key = subscript(cx, t->list);
        Value& e = a->map[key];
        e = std::move(v);
        return e;
    }
    case Kind::Group: return assign(cx, t->a, std::move(v));
    default: fatal(cx, "assignment to a non-variable");
    }
}

namespace {

Value call(Tool_Ctx& cx, Node* n) {
    State& s = st(cx);
    Func* f = n->func;
    if (!f->defined) fatal(cx, "function `%s' not defined", f->name.c_str());
    if (n->list.size() > f->params.size())
        fatal(cx, "function `%s' called with more arguments than declared", f->name.c_str());
    // Each awk call also nests several C++ frames, so the native stack may run low before the
    // depth limit is reached.
    if (s.call_depth >= Max_Call_Depth || stack_low(cx))
        fatal(cx, "function call nesting is too deep");
    s.call_depth++;
    // Built aside and pushed only after the arguments are done, so these are evaluated in the
    // caller's frame. Its size is fixed, which keeps pointers to its variables good for the whole
    // call.
    std::vector<Var> frame(f->params.size());
    for (size_t k = 0; k < n->list.size(); k++) {
        Node* a = n->list[k];
        if (a->kind == Kind::Var || a->kind == Kind::Local) {
            Var& v = var_slot(cx, a);
            // Arrays go by reference and the caller keeps ownership; scalars are copied below.
            if (v.array) {
                frame[k].array = v.array;
                continue;
            }
            // The function uses this parameter as an array, so an untyped variable becomes one
            // now, in the caller. A variable holding a number goes the same way and is refused by
            // array_of.
            if (f->param_is_array[k] && (!(v.value.flags & F_Str) || is_uninit(v.value))) {
                frame[k].array = array_of(cx, a);
                continue;
            }
            // It is not known yet whether the function will fill this one as an array, so its
            // origin is noted for make_array. A global is noted by slot number, since the vector
            // may move; a local's frame stays where it is.
            if (is_uninit(v.value)) {
                if (a->kind == Kind::Local) frame[k].from_local = &v;
                else frame[k].from_global = a->slot;
            }
        }
        frame[k].value = eval(cx, a);
    }
    // Parameters without an argument serve as local variables; those used as arrays start empty
    // and belong to this call.
    for (size_t k = n->list.size(); k < f->params.size(); k++)
        if (f->param_is_array[k]) {
            frame[k].array = new Array;
            frame[k].owns_array = true;
        }
    s.frames.push_back(&frame);
    s.ret = Value{};
    Status st_ = exec(cx, f->body);
    // Running off the end of the body gives the uninitialized value.
    Value result = st_ == Status::Return ? std::move(s.ret) : Value{};
    s.frames.pop_back();
    // Also frees the arrays that make_array gave to locals during the call; borrowed ones are left
    // alone.
    for (Var& v : frame)
        if (v.owns_array) delete v.array;
    s.call_depth--;
    // An expression yields a Value and can't carry a status. So next and nextfile are left in
    // s.pending, which run_program reads after its rules, and exit in s.exiting, which exec tests
    // after each statement of a block.
    if (st_ == Status::Next || st_ == Status::Nextfile) s.pending = st_;
    if (st_ == Status::Exit) s.exiting = true;
    return result;
}

Status loop_status(Status b, bool* stop) {
    *stop = false;
    // Continue ends the body, not the loop. Break ends the loop and is used up by it, while next,
    // return and exit stop it and are handed outward.
    if (b == Status::Normal || b == Status::Continue) return Status::Normal;
    *stop = true;
    return b == Status::Break ? Status::Normal : b;
}

} // namespace

// ---- Statements ------------------------------------------------------------------------------

namespace {

// Out of line: their locals made every statement's frame larger (a loop's body runs through
// exec once per step).
[[gnu::noinline]] Status exec_for_in(Tool_Ctx& cx, Node* n) {
    Array* a = array_of(cx, n->b);
    struct Key {
        std::string text;
        bool numeric;
        double value;
    };
    // The keys are copied before the body runs, since it may add or delete elements and so rebuild
    // the table being walked.
    std::vector<Key> keys;
    keys.reserve(a->map.size());
    for (auto& [k, v] : a->map) {
        Key key{k, false, 0};
        key.numeric = looks_numeric(k, &key.value);
        keys.push_back(std::move(key));
    }
    if (keys.size() > 1)
        std::sort(keys.begin(), keys.end(), [](const Key& x, const Key& y) {
            return key_less_info(x.text, x.numeric, x.value, y.text, y.numeric, y.value);
        });
    for (Key& k : keys) {
        // An element the body has deleted is not visited any more; one it has added is not in the
        // list.
        if (!a->map.count(k.text)) continue;
        assign(cx, n->a, input_value(k.text));
        bool stop;
        Status r = loop_status(exec(cx, n->c), &stop);
        if (stop) return r;
    }
    return Status::Normal;
}

[[gnu::noinline]] Status exec_rare(Tool_Ctx& cx, Node* n) {
    State& s = st(cx);
    switch (n->kind) {
    case Kind::Exit:
        // Without an expression an earlier status stands: `exit 3` in a rule and then a plain
        // `exit` in END still gives 3.
        if (n->a) {
            double d = to_num(eval(cx, n->a));
            s.exit_status = std::isnan(d)  ? 0
                            : d >= 9.2e18  ? INT64_MAX
                            : d <= -9.2e18 ? INT64_MIN
                                           : int64_t(d);
        }
        s.exiting = true;
        return Status::Exit;
    case Kind::Return:
        // Cleared first, so a plain return doesn't hand on an old value.
        s.ret = Value{};
        if (n->a) s.ret = eval(cx, n->a);
        return Status::Return;
    default: {
        // Delete is the one other kind exec sends here. Without subscripts the array is emptied
        // but stays an array; with them one element goes.
        Array* a = array_of(cx, n->a);
        if (n->list.empty()) clear_array(a);
        else a->map.erase(subscript(cx, n->list));
        return Status::Normal;
    }
    }
}

// A statement run in place when it is i++, i-- or a compound assignment (s += x) of a plain
// variable holding a number, by a number read in place; false sends it through exec.
[[gnu::always_inline]] inline bool step_quick(Tool_Ctx& cx, Node* n) {
    // False must leave everything unchanged, because the caller then runs the whole statement
    // again through exec.
    if (n->kind != Kind::Expr_Stmt) return false;
    Node* e = n->a;
    double step;
    if (e->kind == Kind::Post_Incr || e->kind == Kind::Pre_Incr) step = 1;
    else if (e->kind == Kind::Post_Decr || e->kind == Kind::Pre_Decr) step = -1;
    else if (e->kind == Kind::Assign && e->op != T_Assign) {
        Value* p = plain_slot(cx, e->a);
        double y;
        // F_Num as the sole flag means there is no text to clear and no flag to change, so writing
        // the number is enough.
        if (!p || p->flags != F_Num || !num_quick(cx, e->b, &y, false)) return false;
        st(cx).line = n->line; // as exec keeps it, for messages
        p->num = arith(cx, e->op, p->num, y, true);
        return true;
    } else return false;
    Value* p = plain_slot(cx, e->a);
    if (!p || p->flags != F_Num) return false;
    st(cx).line = n->line;
    p->num += step;
    return true;
}

} // namespace

Status exec(Tool_Ctx& cx, Node* n) {
    State& s = st(cx);
    // A block keeps the line of the statement before it, so messages name a real statement.
    if (n->kind != Kind::Block) s.line = n->line;
    switch (n->kind) {
    case Kind::Block:
        for (Node* c : n->list) {
            if (step_quick(cx, c)) continue;
            Status r = exec(cx, c);
            if (r != Status::Normal) return r;
            // An exit inside a called function comes back as a normal status, so the flag has to
            // be tested as well.
            if (s.exiting) return Status::Exit;
        }
        return Status::Normal;
    case Kind::Expr_Stmt: {
        // Increments and compound assignments as statements make no value: a loop's i++ and
        // s += x went through eval's whole frame for a result nobody reads.
        Node* e = n->a;
        // The slot is updated as in incr, without building a result. Fields and special variables
        // give no slot and go on to eval.
        if (e->kind == Kind::Post_Incr || e->kind == Kind::Pre_Incr || e->kind == Kind::Post_Decr ||
            e->kind == Kind::Pre_Decr) {
            if (Value* p = lvalue_ptr(cx, e->a)) {
                double old = to_num(*p);
                p->flags = F_Num;
                p->str.clear();
                p->num = old + (e->kind == Kind::Post_Incr || e->kind == Kind::Pre_Incr ? 1 : -1);
                return Status::Normal;
            }
        } else if (e->kind == Kind::Assign && e->op != T_Assign &&
                   (e->a->kind == Kind::Local ||
                    (e->a->kind == Kind::Var && !is_special(e->a->slot)))) {
            // Evaluated before the slot is taken, since it may move the globals.
            double y = num_of(cx, e->b);
            if (Value* p = lvalue_ptr(cx, e->a)) {
                double r = arith(cx, e->op, to_num(*p), y, true);
                p->flags = F_Num;
                p->str.clear();
                p->num = r;
                return Status::Normal;
            }
        }
        eval(cx, e);
        return Status::Normal;
    }
    case Kind::Print: do_print(cx, n); return Status::Normal;
    case Kind::Printf: do_printf(cx, n); return Status::Normal;
    case Kind::If:
        if (test(cx, n->a)) return exec(cx, n->b);
        return n->c ? exec(cx, n->c) : Status::Normal;
    case Kind::While:
        for (;;) {
            if (!test(cx, n->a)) return Status::Normal;
            bool stop;
            Status r = loop_status(exec(cx, n->b), &stop);
            if (stop) return r;
        }
    case Kind::Do:
        for (;;) {
            // The body runs once before the first test. A continue comes back as Normal, so it
            // still reaches the test.
            bool stop;
            Status r = loop_status(exec(cx, n->b), &stop);
            if (stop) return r;
            if (!test(cx, n->a)) return Status::Normal;
        }
    case Kind::For:
        // n->a is the start, n->b the test, n->c the step and n->d the body; each of the first
        // three may be null, and no test means true.
        if (n->a) exec(cx, n->a);
        for (;;) {
            if (n->b && !test(cx, n->b)) return Status::Normal;
            // A body that is one simple step skips exec and can't end the loop, so no status has
            // to be looked at.
            if (!step_quick(cx, n->d)) {
                bool stop;
                Status r = loop_status(exec(cx, n->d), &stop);
                if (stop) return r;
            }
            // Reached after continue as well, so a continue can't skip the step.
            if (n->c && !step_quick(cx, n->c)) exec(cx, n->c);
        }
    case Kind::For_In: return exec_for_in(cx, n);
    case Kind::Break: return Status::Break;
    case Kind::Continue: return Status::Continue;
    case Kind::Next: return Status::Next;
    case Kind::Nextfile: return Status::Nextfile;
    case Kind::Exit:
    case Kind::Return:
    case Kind::Delete: return exec_rare(cx, n);
    default: eval(cx, n); return Status::Normal;
    }
}

// ---- The run ---------------------------------------------------------------------------------

namespace {

void begin_main(Tool_Ctx& cx, Stream* stream, std::string_view name) {
    State& s = st(cx);
    s.have_main = true;
    s.main_in.stream = stream;
    // Whatever was left of the previous input is dropped, so its bytes can't run into this one.
    s.main_in.buf.clear();
    s.main_in.pos = 0;
    s.main_in.eof = false;
    s.fnr = 0;
    // FNR is kept in s.fnr and in the slot, and both start again with each input.
    s.globals[V_FNR].value = num_value(0);
    // Set before the BEGINFILE rules run, so they see the new name.
    store_global(cx, V_FILENAME, str_value(name));
    if (!s.prog.has_beginfile) return;
    for (Rule& r : s.prog.rules) {
        if (r.kind != Rule_Kind::Beginfile) continue;
        Status x = exec(cx, r.action);
        if (s.exiting || x == Status::Nextfile) break;
    }
}

void run_endfile(Tool_Ctx& cx) {
    State& s = st(cx);
    // Called after close_main; FILENAME and FNR are still those of the input that has just ended.
    if (!s.prog.has_endfile) return;
    for (Rule& r : s.prog.rules) {
        if (r.kind != Rule_Kind::Endfile) continue;
        exec(cx, r.action);
        if (s.exiting) break;
    }
}

void close_main(Tool_Ctx& cx) {
    State& s = st(cx);
    // Only a file opened by next_file is closed. Standard input is let go but stays open.
    if (s.main_is_file) s.main_file.close();
    s.main_is_file = false;
    // This is what makes main_record ask next_file for the next input.
    s.have_main = false;
    s.main_in.stream = nullptr;
}

bool is_name(std::string_view t) {
    // Tells an operand such as "x=1" from a file name: "./x=1" is a file, because "." can't be in
    // a variable name.
    if (t.empty() || !((t[0] >= 'a' && t[0] <= 'z') || (t[0] >= 'A' && t[0] <= 'Z') || t[0] == '_'))
        return false;
    for (char c : t)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' ||
              (c >= '0' && c <= '9')))
            return false;
    return true;
}

// Records of the main input that no rule can match are passed over in bulk when every main
// rule is a lone regular expression ("/re/" or "$0 ~ /re/"): one search of the read buffer finds
// the first line any of them matches, where a record at a time paid for reading, splitting and
// testing each line.
struct Skipper {
    std::vector<Regex*> patterns; // empty: the rules are not all of that form
    int64_t wait = 0;             // records to read before the next try
    int64_t backoff = 16;
};

Skipper make_skipper(Tool_Ctx& cx) {
    Skipper k;
    for (Rule& r : st(cx).prog.rules) {
        // A range needs to see each record to know where it starts and ends.
        if (r.kind == Rule_Kind::Range) return {};
        if (r.kind != Rule_Kind::Pattern) continue;
        // A rule without a pattern matches each record, so nothing could be passed over.
        if (!r.pattern || !record_pattern(r.pattern)) return {};
        // Entries keep the order of the pattern rules, and skip_unmatched counts through the rules
        // in the same way.
        k.patterns.push_back(nullptr); // compiled at the first try
    }
    return k;
}

// Passes over the buffered lines before the first one a rule matches, counting them in NR and
// FNR, and leaves the last of them to be read as usual, so $0, NF and RT after the run are the
// last record's. Needs RS to be a newline and IGNORECASE off.
void skip_unmatched(Tool_Ctx& cx, Skipper& k) {
    State& s = st(cx);
    if (k.patterns.empty() || !s.have_main || s.exiting) return;
    if (k.wait > 0) {
        k.wait--;
        return;
    }
    const Value& rs = s.globals[V_RS].value;
    // Asked at each try, because the program may change RS or IGNORECASE while it runs.
    if (!(rs.flags & F_Str) || rs.str != "\n" || truth(s.globals[V_IGNORECASE].value)) return;
    Reader& in = s.main_in;
    std::string_view data(in.buf.data() + in.pos, in.buf.size() - in.pos);
    // Only whole lines count: what follows the last newline may go on in the next read.
    size_t last = data.rfind('\n');
    if (last == std::string_view::npos) return;
    // Starts after the last whole line, meaning no match, and moves back as the patterns find
    // lines. Each later pattern then searches only the part before the best line so far.
    size_t first = last + 1; // where the first line a rule matches starts
    size_t i = 0;
    for (Rule& r : s.prog.rules) {
        if (r.kind != Rule_Kind::Pattern) continue;
        if (!k.patterns[i]) k.patterns[i] = node_regex(cx, record_pattern(r.pattern));
        rx::Rx& re = *k.patterns[i++]->re;
        regex::Line l = rx::next_line_match(re, data.substr(0, first), 0, '\n');
        if (re.matcher.stopped) return; // the engine gave up: read line by line
        if (l.found && size_t(l.start) < first) first = size_t(l.start);
    }
    // The lines wholly before `first`; all but the last are passed over.
    int64_t lines = 0;
    size_t keep = 0; // where the last of them starts
    // With "a\nb\nc\nhit\n" and a match on the fourth line, first is 6, lines ends at 3 and keep
    // at 4. The reader moves to "c" and NR rises by 2; run_program reads and counts "c" itself.
    for (size_t p = 0; p < first;) {
        const void* nl = std::memchr(data.data() + p, '\n', first - p);
        if (!nl) break;
        keep = p;
        p = size_t(static_cast<const char*>(nl) - data.data()) + 1;
        lines++;
    }
    if (lines < 8) {
        // Matches lie close together: trying again soon would cost more than it saves.
        k.wait = k.backoff;
        // Poor tries wait for 16 records, then 32 and so on up to 4096. One good run sets the wait
        // back to 16.
        if (k.backoff < 4096) k.backoff *= 2;
    } else {
        k.backoff = 16;
    }
    // The last unmatched line is read as usual, so with one line or none there is nothing to pass
    // over.
    if (lines < 2) return;
    in.pos += keep;
    // The NR and FNR slots are not touched here; run_program sets them once the next record is
    // read.
    s.nr += double(lines - 1);
    s.fnr += double(lines - 1);
}

} // namespace

bool next_file(Tool_Ctx& cx) {
    State& s = st(cx);
    for (;;) {
        // ARGC and ARGV are read afresh each time, so changes the program makes to them take
        // effect for the inputs still to come.
        double argc = to_num(s.globals[V_ARGC].value);
        int64_t n = std::isnan(argc) ? 0 : int64_t(argc);
        if (s.argv_pos >= n) {
            // Standard input is the default when no operand named a file; assignments alone don't
            // count. stdin_used keeps it from being started a second time.
            if (!s.operand_seen && !s.stdin_used) {
                s.stdin_used = true;
                begin_main(cx, &cx.in, "");
                return true;
            }
            return false;
        }
        std::string key = num_str(cx, "%.6g", double(s.argv_pos));
        s.argv_pos++;
        Array* argv = s.globals[V_ARGV].array;
        if (!argv) continue;
        // find is used so that a deleted element is passed over and not created again.
        Elem* it = argv->map.find(key);
        if (!it) continue;
        std::string text = to_str(cx, it->second);
        if (text.empty()) continue;
        size_t eq = text.find('=');
        if (eq != std::string::npos && eq > 0 && is_name(std::string_view(text).substr(0, eq))) {
            // Made when its turn comes, so it holds for the files after it and not for those
            // before.
            cmdline_assign(cx, text);
            continue;
        }
        // Set before the file is opened, so an operand that turns out to be a directory still
        // keeps the command from falling back to standard input.
        s.operand_seen = true;
        if (text == "-" || text == "/dev/stdin") {
            begin_main(cx, &cx.in, text);
            return true;
        }
        auto f = fs_open(cx, text, Open_Read, 0);
        if (!f) fatal_plain(cx, text, err_text(f.error()));
        auto info = fs_stat_at(fs_dir_fd(cx), text, true);
        // A directory can be opened for reading, so it is recognized only now; the opened handle
        // is dropped as the loop goes on.
        if (info && info->kind == File_Kind::Directory) {
            warn(cx, "command line argument `%s' is a directory: skipped", text.c_str());
            continue;
        }
        // Moved into the State before the stream is taken, since the reader keeps a pointer to the
        // stream.
        s.main_file = std::move(*f);
        s.main_is_file = true;
        begin_main(cx, s.main_file.stream(), text);
        return true;
    }
}

bool main_record(Tool_Ctx& cx, std::string& out, bool run_endfile_rules) {
    State& s = st(cx);
    // The loop passes over empty inputs: each is opened, found at its end and closed, with its
    // BEGINFILE and ENDFILE rules run on the way.
    for (;;) {
        if (!s.have_main && !next_file(cx)) return false;
        // A BEGINFILE rule may have called exit while next_file was starting the input.
        if (s.exiting) return false;
        if (read_record(cx, s.main_in, out)) return true;
        close_main(cx);
        if (run_endfile_rules) run_endfile(cx);
        if (s.exiting) return false;
    }
}

void run_program(Tool_Ctx& cx) {
    State& s = st(cx);
    for (Rule& r : s.prog.rules) {
        if (r.kind != Rule_Kind::Begin) continue;
        exec(cx, r.action);
        if (s.exiting) break;
    }
    // A program with nothing but BEGIN rules doesn't touch its operands or standard input. An exit
    // in BEGIN skips the input too, but not the END rules below.
    if (!s.exiting &&
        (s.prog.has_main || s.prog.has_end || s.prog.has_beginfile || s.prog.has_endfile)) {
        std::string rec;
        Skipper skipper = make_skipper(cx);
        while (!s.exiting) {
            // Comes before the read and before the counters rise, since it leaves one unmatched
            // line to be read here.
            skip_unmatched(cx, skipper);
            if (!main_record(cx, rec, true)) break;
            // After this rec holds the previous record's buffer, ready for the next read.
            take_record(cx, rec);
            s.nr++;
            s.fnr++;
            // The counts run in the State, and the slots the program sees are brought up to date
            // before the first rule.
            set_num(s.globals[V_NR].value, s.nr);
            set_num(s.globals[V_FNR].value, s.fnr);
            Status status = Status::Normal;
            for (Rule& r : s.prog.rules) {
                if (r.kind != Rule_Kind::Pattern && r.kind != Rule_Kind::Range) continue;
                bool matched;
                if (r.pattern) s.line = r.pattern->line;
                if (r.kind == Rule_Kind::Pattern) {
                    matched = !r.pattern || test(cx, r.pattern);
                } else if (r.in_range) {
                    // The end pattern is tested on each record inside the range, and the one that
                    // matches still belongs to it.
                    if (truth(eval(cx, r.end_pattern))) r.in_range = false;
                    matched = true;
                } else if (truth(eval(cx, r.pattern))) {
                    // The end is tested on the starting record too: with /a/,/b/ the record "ab"
                    // is a range by itself.
                    r.in_range = !truth(eval(cx, r.end_pattern));
                    matched = true;
                } else {
                    matched = false;
                }
                // A function called in the pattern may have called exit, in which case the action
                // must not run.
                if (s.exiting) {
                    status = Status::Exit;
                    break;
                }
                if (!matched) continue;
                if (r.action) {
                    Status x = exec(cx, r.action);
                    if (x == Status::Next || x == Status::Nextfile || x == Status::Exit) {
                        status = x;
                        break;
                    }
                    if (s.exiting) {
                        status = Status::Exit;
                        break;
                    }
                } else {
                    // A rule without an action prints the record, with ORS after it.
                    const std::string& t = record_text(cx);
                    out_bytes(cx, t);
                    out_bytes(cx, global_str(cx, V_ORS));
                }
            }
            // A next or nextfile from inside a function takes the place of the loop's own status
            // and is cleared for the next record.
            if (s.pending != Status::Normal) {
                status = s.pending;
                s.pending = Status::Normal;
            }
            if (status == Status::Nextfile) {
                // The rest of the input is dropped and its ENDFILE rules run; the next read then
                // moves on. Status::Next needs nothing here, since the rule loop has already been
                // left.
                close_main(cx);
                run_endfile(cx);
            } else if (status == Status::Exit) {
                break;
            }
        }
    }
    if (!s.end_done) {
        s.end_done = true;
        // Cleared so that the END rules can run after an exit in BEGIN or in a rule; end_done was
        // set first, so they run once. An exit inside END sets the flag again and stops the rest.
        s.exiting = false;
        for (Rule& r : s.prog.rules) {
            if (r.kind != Rule_Kind::End) continue;
            exec(cx, r.action);
            if (s.exiting) break;
        }
    }
}

} // namespace kt::awk
