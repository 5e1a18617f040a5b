// Perl-style syntax: op_alt and op_cat with groups, escapes and repeat operators, building the
// tree of regex/types.h. Bracket expressions and \p names are read by classes.cpp.
// Covered by regex/test/parse_test.cpp.
#include <string>

#include "regex/parse.h"

namespace regex {
namespace {

// Largest counted repeat bound a pattern may write.
constexpr int64_t max_repeat = 100000;
// read_interval saturates its digits here.
constexpr int64_t interval_saturation = int64_t(1) << 30;

// Takes an int rather than a char so that the -1 read_interval uses for "past the end" can be
// passed to these helpers and simply fails every test. The range 9 to 13 is tab, line feed,
// vertical tab, form feed and carriage return.
bool is_space_byte(int c) { return c == ' ' || (c >= 9 && c <= 13); }
bool is_digit(int c) { return c >= '0' && c <= '9'; }
// Gives 0 to 15, or -1 for anything else; read_hex relies on the sign alone to see where the
// digits stop.
int hex_value(int c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The inner loop stops on the newline without taking it; the outer loop then consumes it as white
// space. A # comment on the last line may therefore end with the pattern instead of a newline.
void skip_space_and_comments(Parser& p) {
    while (!at_end(p)) {
        int c = peek(p);
        if (is_space_byte(c)) {
            p.pos++;
        } else if (c == '#') {
            while (!at_end(p) && peek(p) != '\n') p.pos++;
        } else {
            // The first byte that is neither white space nor # stays unread, so callers must test
            // at_end again before they look at it.
            break;
        }
    }
}

// Comment groups "(?#...)" and, in free-spacing mode, white space and # comments: none of them
// stands between an atom and its repeat operator, nor between that operator and its lazy or
// possessive mark. An unterminated comment is left for op_group to report.
struct Interval {
    // The other fields mean something only when ok is true. A max of -1 stands for no upper bound,
    // and after is the index just behind the closing brace, which op_repeats copies into pos.
    bool ok = false;
    int64_t min = 0, max = 0, after = 0;
};

// A counted repeat {n}, {n,} or {n,m} starting at the `{` at `at`; does not move pos.
Interval read_interval(const Parser& p, int64_t at) {
    // Only the shape is judged here: "{2,}" gives min 2, max -1, while "{,5}" and "{2" come back
    // with ok false and end up as literal text. Size and order of the bounds are left to
    // op_repeats, so ok does not mean that the bounds are acceptable.
    Interval r;
    int64_t n = int64_t(p.src.size());
    int64_t i = at + 1;
    // Reading past the end yields -1, which is no digit, comma or brace, so every loop and test
    // below stops there without its own length check.
    auto byte = [&](int64_t k) { return k < n ? uint8_t(p.src[size_t(k)]) : -1; };
    if (!is_digit(byte(i))) return r;
    int64_t lo = 0;
    while (is_digit(byte(i))) {
        lo = lo * 10 + (byte(i) - '0');
        // Clamping after each digit keeps lo * 10 far from overflowing, however many digits are
        // written. The clamped value is still above max_repeat, so op_repeats goes on to refuse
        // it.
        if (lo > interval_saturation) lo = interval_saturation;
        i++;
    }
    // With no comma the upper bound equals the lower one, so {3} means exactly three.
    int64_t hi = lo;
    if (byte(i) == ',') {
        i++;
        if (byte(i) == '}') {
            hi = -1;
        } else {
            if (!is_digit(byte(i))) return r;
            hi = 0;
            while (is_digit(byte(i))) {
                hi = hi * 10 + (byte(i) - '0');
                if (hi > interval_saturation) hi = interval_saturation;
                i++;
            }
        }
    }
    if (byte(i) != '}') return r;
    r.ok = true;
    r.min = lo;
    r.max = hi;
    r.after = i + 1;
    return r;
}

Node* op_group(Parser& p);

// The number op_group gives the group that holds the rest of a sequence after (?flags).
constexpr int64_t flags_rest = -7;
Node* op_escape(Parser& p);

// Wraps the atom from the inside out, one Repeat node per operator: a+* becomes a Repeat of 0 or
// more over a Repeat of 1 or more over a. Without an operator the atom comes back unchanged. After
// an error the tree built so far is returned, so the caller has to look at has_err.
Node* op_repeats(Parser& p, Node* atom) {
    int64_t attempts = 0;
    for (;;) {
        if (p.extended) skip_space_and_comments(p);
        if (at_end(p) || p.has_err) break;
        attempts++;
        if (attempts > p.max_depth && peek(p) != '{') {
            set_err(p, Error_Kind::Too_Big, p.pos, "too deep nesting");
            break;
        }
        int c = peek(p);
        int64_t op_at = p.pos;
        int64_t mn, mx;
        bool counted = false;
        if (c == '*') {
            mn = 0, mx = -1;
            p.pos++;
        } else if (c == '+') {
            mn = 1, mx = -1;
            p.pos++;
        } else if (c == '?') {
            mn = 0, mx = 1;
            p.pos++;
        } else if (c == '{') {
            Interval iv = read_interval(p, p.pos);
            // A brace that starts no valid interval is left unread. op_cat meets it on its next
            // pass and takes it as a literal, so a{,5} matches those very characters.
            if (!iv.ok) break;
            mn = iv.min, mx = iv.max;
            counted = true;
            // The test for -1 has to come first, since otherwise {2,} would look like an upper
            // bound below its lower one.
            if (mx != -1 && mx < mn) {
                set_err(p, Error_Kind::Syntax, op_at,
                        "upper is smaller than lower in repeat range");
                break;
            }
            if (mn > max_repeat || mx > max_repeat) {
                set_err(p, Error_Kind::Syntax, op_at, "too big number for repeat range");
                break;
            }
            p.pos = iv.after;
        } else {
            break;
        }
        // Anchors and \K cannot be repeated, so ^* is an error, but look-arounds are not in this
        // test and (?=a)* passes. The operator has already been consumed, which places the
        // reported position behind it.
        if (atom->kind == Node_Kind::Assert || atom->kind == Node_Kind::Keep) {
            set_err(p, Error_Kind::Syntax, clamp_len(p, p.pos),
                    "target of repeat operator is invalid");
            break;
        }
        Node* r = onew(p, Node_Kind::Repeat);
        r->min = mn;
        r->max = mx;
        // The mark stands right after its operator: "a+ ?" under x is a repeat repeated.
        if (peek(p) == '?') {
            r->lazy = true;
            p.pos++;
        } else if (peek(p) == '+' && !counted) {
            // After a counted repeat the plus is not a mark but one more operator: a{2}+ becomes
            // "one or more" over "exactly two", while a++ is a single possessive Repeat.
            r->possessive = true;
            p.pos++;
        }
        add_kid(p, r, atom);
        atom = r;
    }
    return atom;
}

// Reads one alternative and stops in front of | or ) without consuming it: op_alt handles the bar
// and group_body the parenthesis. The result is a usable node even when nothing was read.
Node* op_cat(Parser& p) {
    Node* cat = onew(p, Node_Kind::Cat);
    for (;;) {
        if (p.extended) skip_space_and_comments(p);
        if (at_end(p) || p.has_err) break;
        int c = peek(p);
        if (c == '|') break;
        if (c == ')') {
            // op_alt has already raised depth on the way here, so 2 or more means that this
            // sequence is nested in an outer op_alt call and the parenthesis is left for the code
            // that opened it.
            if (p.depth >= 2) break;
            set_err(p, Error_Kind::Syntax, p.pos, "unmatched close parenthesis");
            break;
        }
        Node* atom = nullptr;
        switch (c) {
        case '^':
            p.pos++;
            // The flag is consulted while parsing and decides the node kind, so a later (?m) has
            // no effect on anchors already read. The dot works the same way by copying p.dotall
            // into its node.
            atom = assert_node(p, p.multiline ? Assert_Kind::Line_Start : Assert_Kind::Text_Start);
            break;
        case '$':
            p.pos++;
            atom = assert_node(p, p.multiline ? Assert_Kind::Line_End : Assert_Kind::Text_End_Nl);
            break;
        case '.':
            p.pos++;
            atom = onew(p, Node_Kind::Any);
            atom->dotall = p.dotall;
            break;
        case '[': atom = op_bracket(p); break;
        case '(': atom = op_group(p); break;
        case '\\': atom = op_escape(p); break;
        case '*':
        case '+':
        case '?':
            // op_repeats consumes the operators that follow an atom, so one that turns up here has
            // nothing before it to repeat, as in *a or a|*b.
            set_err(p, Error_Kind::Syntax, p.pos, "target of repeat operator is not specified");
            break;
        case '{':
            // Only a well-formed interval is an error in this place: {2}a is refused, whereas {a
            // starts with a literal brace. This branch also receives the braces that op_repeats
            // left unread.
            if (read_interval(p, p.pos).ok) {
                set_err(p, Error_Kind::Syntax, clamp_len(p, p.pos),
                        "target of repeat operator is not specified");
                break;
            }
            p.pos++;
            atom = op_char(p, '{');
            break;
        default: atom = op_char(p, next_char(p)); break;
        }
        if (p.has_err) break;
        // Null without an error means that the item matches nothing and needs no node, as for a
        // comment group or an empty \Q\E.
        if (!atom) continue;
        if (atom->kind == Node_Kind::Group && atom->num == flags_rest) {
            // (?flags) took the rest of the enclosing group: this sequence ends with it, and
            // no repeat operator applies to it.
            atom->num = 0;
            add_kid(p, cat, atom);
            break;
        }
        atom = op_repeats(p, atom);
        add_kid(p, cat, atom);
    }
    // Callers get the simplest node that fits: Empty for no items, the item itself for one, and a
    // Cat from two upwards.
    if (cat->kids.len == 0) return onew(p, Node_Kind::Empty);
    if (cat->kids.len == 1) return cat->kids[0];
    return cat;
}

// Reads option letters after "(?"; returns ':' or ')' when they end well, 0 on error.
int read_flags(Parser& p) {
    // The flags are written straight into the parser so that they hold for whatever is read next,
    // which is why op_group saves the old ones first. A minus switches every letter after it off:
    // (?im-s) sets i and m and clears s.
    bool on = true;
    while (!at_end(p)) {
        int c = peek(p);
        p.pos++;
        switch (c) {
        case 'i': p.icase = on; break;
        case 'm': p.multiline = on; break;
        case 's': p.dotall = on; break;
        case 'x': p.extended = on; break;
        case '-': on = false; break;
        case ':':
        // The character returned tells op_group whether the flags cover a body of their own, as in
        // (?i:a), or the rest of the enclosing group, as in (?i).
        case ')': return c;
        default: set_err(p, Error_Kind::Syntax, p.pos, "undefined group option"); return 0;
        }
    }
    set_err(p, Error_Kind::Syntax, int64_t(p.src.size()), "end pattern in group");
    return 0;
}

// Bytes from 128 up are accepted without decoding, which lets names in other scripts through. A
// leading digit passes this test too; op_group rejects it separately.
bool is_name_byte(uint8_t c) {
    return c == '_' || is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c >= 128;
}

// Holds exactly the flags read_flags can change. A new option letter needs a field here and a line
// in both functions below, or its effect would leak out of its group.
struct Saved_Flags {
    bool icase, extended, dotall, multiline;
};
Saved_Flags save_flags(const Parser& p) { return {p.icase, p.extended, p.dotall, p.multiline}; }
void restore_flags(Parser& p, Saved_Flags f) {
    p.icase = f.icase;
    p.extended = f.extended;
    p.dotall = f.dotall;
    p.multiline = f.multiline;
}

// The body of a group and its closing parenthesis.
Node* group_body(Parser& p, Node* g, bool clamp) {
    // Expects pos just behind the group's opening syntax. Flags changed inside end with the body:
    // in (a(?i)b)c the c is read under the flags that held before the group.
    Saved_Flags f = save_flags(p);
    Node* body = op_alt(p);
    restore_flags(p, f);
    // On error g comes back without its body, since the body is attached only once the closing
    // parenthesis has been seen. Code that looks into the kids must check for that first, as the
    // look-behind branch does.
    if (p.has_err) return g;
    if (peek(p) != ')') {
        set_err(p, Error_Kind::Syntax, clamp ? clamp_len(p, p.pos) : p.pos,
                "end pattern with unmatched parenthesis");
        return g;
    }
    p.pos++;
    add_kid(p, g, body);
    return g;
}

Node* capture_group(Parser& p, std::string_view name) {
    Node* g = onew(p, Node_Kind::Group);
    // The number is taken before the body is read, so groups count by their opening parenthesis:
    // in ((a)b) the outer group gets the lower number. The names array is indexed by that number,
    // hence the size of number plus one.
    g->num = ++p.ngroups;
    if (!base::array_resize(p.names, g->num + 1)) {
        out_of_memory(p);
        return g;
    }
    p.names[g->num] = name;
    return group_body(p, g, false);
}

// Chooses the group type from the characters after the parenthesis and lets group_body read the
// inside. It returns null both on error and for a comment group; op_cat tells the two apart by
// has_err.
Node* op_group(Parser& p) {
    p.pos++; // (
    int64_t len = int64_t(p.src.size());
    if (peek(p) == '*') {
        set_err(p, Error_Kind::Syntax, p.pos, "invalid callout name");
        return nullptr;
    }
    if (peek(p) != '?') return capture_group(p, {});
    p.pos++; // ?
    if (at_end(p)) {
        set_err(p, Error_Kind::Syntax, len, "end pattern in group");
        return nullptr;
    }
    int c = peek(p);
    if (c == '#') {
        while (!at_end(p) && peek(p) != ')') p.pos++;
        if (at_end(p)) {
            set_err(p, Error_Kind::Syntax, len, "end pattern in group");
            return nullptr;
        }
        p.pos++;
        // The comment ended at the first closing parenthesis, and a backslash before it makes no
        // difference, so (?#a\)b) leaves b) to be parsed as pattern text.
        return nullptr;
    }
    if (c == ':') {
        p.pos++;
        return group_body(p, onew(p, Node_Kind::Group), false);
    }
    if (c == '=' || c == '!') {
        p.pos++;
        Node* look = onew(p, Node_Kind::Look);
        look->negate = c == '!';
        return group_body(p, look, false);
    }
    // This test has to stand before the one for named groups, because (?<=a) and (?<n>a) share
    // their first three characters.
    if (c == '<' && (peek(p, 1) == '=' || peek(p, 1) == '!')) {
        Node* look = onew(p, Node_Kind::Look);
        look->behind = true;
        look->negate = peek(p, 1) == '!';
        p.pos += 2;
        group_body(p, look, false);
        // The restriction on look-behind bodies applies to the finished tree, so it can be tested
        // only after group_body has attached it.
        if (!p.has_err && look->kids.len == 1 && !lookbehind_ok(look->kids[0]))
            set_err(p, Error_Kind::Syntax, clamp_len(p, p.pos), "invalid pattern in look-behind");
        return look;
    }
    if (c == '>') {
        p.pos++;
        return group_body(p, onew(p, Node_Kind::Atomic), false);
    }
    if (c == '<' || c == '\'') {
        char term = c == '<' ? '>' : '\'';
        int64_t start = p.pos + 1;
        size_t end = p.src.find(term, size_t(start));
        if (end == std::string_view::npos) {
            set_err(p, Error_Kind::Syntax, len, "invalid group name <>");
            return nullptr;
        }
        std::string_view name = p.src.substr(size_t(start), end - size_t(start));
        p.pos = int64_t(end) + 1;
        // pos already stands behind the terminator, so the errors about the name are reported
        // after the whole name and not at its start.
        if (name.empty()) {
            set_err(p, Error_Kind::Syntax, clamp_len(p, p.pos), "group name is empty");
            return nullptr;
        }
        // A name such as n1 is accepted and 1n is not. Since \k<12> is read as a group number, a
        // group named 12 could not be reached by its name.
        bool ok = !is_digit(uint8_t(name[0]));
        for (char ch : name) ok = ok && is_name_byte(uint8_t(ch));
        if (!ok) {
            std::string msg = "invalid group name <";
            msg += name;
            msg += '>';
            set_err(p, Error_Kind::Syntax, clamp_len(p, p.pos), msg);
            return nullptr;
        }
        return capture_group(p, name);
    }
    // Option letters.
    Saved_Flags outer = save_flags(p);
    // The outer flags must be saved before this call, because read_flags changes them as it goes.
    int end = read_flags(p);
    if (end == 0) return nullptr;
    if (end == ':') {
        Node* r = group_body(p, onew(p, Node_Kind::Group), true);
        // group_body puts back the flags it found on entry, which are already the new ones, so the
        // outer set has to be restored separately: in (?i:a)b only the a ignores case.
        restore_flags(p, outer);
        return r;
    }
    // (?flags): the rest of the enclosing group, its later alternatives included, is read here
    // under the new flags and becomes the last item of this sequence, so a(?i)b|c is a followed
    // by b or c. The group's number marks it for op_cat until then.
    Node* rest = op_alt(p);
    // op_alt stopped in front of the enclosing group's parenthesis, or at the end of the pattern,
    // so the enclosing group_body still finds its own. For a(?i)b|c the result is a Cat of a and a
    // Group over the alternatives b and c.
    restore_flags(p, outer);
    Node* g = onew(p, Node_Kind::Group);
    add_kid(p, g, rest);
    g->num = flags_rest;
    return g;
}

// A back-reference by number, first digit at pos.
Node* backref_number(Parser& p) {
    int64_t v = peek(p) - '0';
    p.pos++;
    // With fewer than ten groups opened so far, a reference takes one digit, so \10 is group 1
    // followed by a literal 0. With twelve groups \12 is group 12, but \13 is group 1 and then a
    // 3. Keeping v at or below the limit also rules out overflow.
    int64_t limit = p.ngroups < 10 ? 9 : p.ngroups;
    while (is_digit(peek(p))) {
        int64_t nv = v * 10 + (peek(p) - '0');
        if (nv > limit) break;
        v = nv;
        p.pos++;
    }
    Node* n = onew(p, Node_Kind::Backref);
    n->num = v;
    n->fold = p.icase;
    return n;
}

// \R: a line break, CR LF as one.
Node* line_break(Parser& p) {
    Node* crlf = onew(p, Node_Kind::Cat);
    Node* cr = onew(p, Node_Kind::Char);
    cr->ch = 13;
    Node* lf = onew(p, Node_Kind::Char);
    lf->ch = 10;
    add_kid(p, crlf, cr);
    add_kid(p, crlf, lf);
    Cls* cls = new_cls(p);
    if (!cls) return nullptr;
    // 10 to 13 are the ASCII line breaks, 0x85 is the Unicode next-line character, and 0x2028 and
    // 0x2029 are the line and paragraph separators.
    cls_add(p, cls, Cls_Item{10, 13, Prop::Word, false, false});
    cls_add(p, cls, Cls_Item{0x85, 0x85, Prop::Word, false, false});
    cls_add(p, cls, Cls_Item{0x2028, 0x2029, Prop::Word, false, false});
    Node* alt = onew(p, Node_Kind::Alt);
    // The pair goes first because the class also contains CR and would otherwise match it alone.
    add_kid(p, alt, crlf);
    add_kid(p, alt, class_node(p, cls, false));
    // Being atomic, the node does not give the LF back later: \R\n fails on a lone CR LF instead
    // of splitting it.
    Node* atomic = onew(p, Node_Kind::Atomic);
    add_kid(p, atomic, alt);
    return atomic;
}

// \X: an extended grapheme cluster, approximately: CR LF, a non-mark and its marks, or marks.
Node* grapheme(Parser& p) {
    Node* crlf = onew(p, Node_Kind::Cat);
    Node* cr = onew(p, Node_Kind::Char);
    cr->ch = 13;
    Node* lf = onew(p, Node_Kind::Char);
    lf->ch = 10;
    add_kid(p, crlf, cr);
    add_kid(p, crlf, lf);
    // One character that is not a mark followed by any number of marks, so an e and a combining
    // accent after it are taken together.
    Node* base_marks = onew(p, Node_Kind::Cat);
    add_kid(p, base_marks, op_prop_class(p, Prop::Mark, true));
    Node* marks = onew(p, Node_Kind::Repeat);
    marks->min = 0;
    marks->max = -1;
    add_kid(p, marks, op_prop_class(p, Prop::Mark, false));
    add_kid(p, base_marks, marks);
    // Covers marks with no base character before them, for instance when the match starts in the
    // middle of a cluster; base_marks cannot match there.
    Node* only_marks = onew(p, Node_Kind::Repeat);
    only_marks->min = 1;
    only_marks->max = -1;
    add_kid(p, only_marks, op_prop_class(p, Prop::Mark, false));
    Node* alt = onew(p, Node_Kind::Alt);
    // CR is itself a non-mark, so base_marks would accept it without the LF if it were tried
    // before this pair.
    add_kid(p, alt, crlf);
    add_kid(p, alt, base_marks);
    add_kid(p, alt, only_marks);
    Node* atomic = onew(p, Node_Kind::Atomic);
    add_kid(p, atomic, alt);
    return atomic;
}

// Expects pos on the backslash and leaves it behind the whole escape. Null without an error
// happens for a \Q that quotes nothing.
Node* op_escape(Parser& p) {
    int64_t len = int64_t(p.src.size());
    p.pos++; // backslash
    if (at_end(p)) {
        set_err(p, Error_Kind::Syntax, len, "end pattern at escape");
        return nullptr;
    }
    int c = peek(p);
    switch (c) {
    case 't': p.pos++; return char_node(p, 9);
    case 'n': p.pos++; return char_node(p, 10);
    case 'v': p.pos++; return char_node(p, 11);
    case 'f': p.pos++; return char_node(p, 12);
    case 'r': p.pos++; return char_node(p, 13);
    case 'a': p.pos++; return char_node(p, 7);
    case 'e': p.pos++; return char_node(p, 27);
    case '0': {
        p.pos++;
        int32_t v = 0;
        // At most two octal digits follow the zero, so \012 is character 10 and \0123 is that
        // character and a literal 3. A plain \0, or one before an 8, gives character 0.
        for (int i = 0; i < 2 && peek(p) >= '0' && peek(p) <= '7'; i++) {
            v = v * 8 + (peek(p) - '0');
            p.pos++;
        }
        return op_char(p, v);
    }
    case 'x': {
        p.pos++;
        int32_t v = 0;
        if (!read_hex(p, &v)) return nullptr;
        return op_char(p, v);
    }
    case 'd':
    case 'D': p.pos++; return op_prop_class(p, Prop::Digit, c == 'D');
    case 'w':
    case 'W': p.pos++; return op_prop_class(p, Prop::Word, c == 'W');
    case 's':
    case 'S': p.pos++; return op_prop_class(p, Prop::Space, c == 'S');
    case 'p':
    case 'P': {
        p.pos++;
        Prop prop;
        bool neg;
        if (!op_prop(p, c == 'P', &prop, &neg)) return nullptr;
        return op_prop_class(p, prop, neg);
    }
    // These anchors ignore p.multiline, unlike ^ and $. \Z builds the same node that $ gives
    // outside multiline mode.
    case 'A': p.pos++; return assert_node(p, Assert_Kind::Text_Start);
    case 'z': p.pos++; return assert_node(p, Assert_Kind::Text_End);
    case 'Z': p.pos++; return assert_node(p, Assert_Kind::Text_End_Nl);
    case 'b': p.pos++; return assert_node(p, Assert_Kind::Word_Boundary);
    case 'B': p.pos++; return assert_node(p, Assert_Kind::Not_Word_Boundary);
    case 'G': p.pos++; return assert_node(p, Assert_Kind::Search_Start);
    case 'K': p.pos++; return onew(p, Node_Kind::Keep);
    case 'R': p.pos++; return line_break(p);
    case 'X': p.pos++; return grapheme(p);
    case 'Q': {
        p.pos++;
        Node* cat = onew(p, Node_Kind::Cat);
        // Everything up to \E is literal, including spaces and # in free-spacing mode, since
        // nothing is skipped here. If \E is absent, the quotation runs to the end of the pattern
        // without an error.
        while (!at_end(p)) {
            if (peek_str(p, "\\E")) {
                p.pos += 2;
                break;
            }
            add_kid(p, cat, op_char(p, next_char(p)));
        }
        return cat->kids.len ? cat : nullptr;
    }
    case 'k': {
        int t = peek(p, 1);
        if (t != '<' && t != '\'') {
            p.pos++;
            return op_char(p, 'k');
        }
        int64_t after_k = p.pos + 1;
        char term = t == '<' ? '>' : '\'';
        // A delimiter was just seen at pos + 1, so pos + 2 is at most the length of the pattern,
        // and both find and substr stay in range.
        size_t end = p.src.find(term, size_t(p.pos + 2));
        if (end == std::string_view::npos) {
            set_err(p, Error_Kind::Syntax, after_k, "invalid backref number/name");
            return nullptr;
        }
        std::string_view name = p.src.substr(size_t(p.pos + 2), end - size_t(p.pos + 2));
        p.pos = int64_t(end) + 1;
        Node* n = onew(p, Node_Kind::Backref);
        n->fold = p.icase;
        // All digits make a reference by number, anything else one by name, including the empty
        // \k<>. Whether such a group exists is not checked here.
        bool digits = !name.empty();
        for (char ch : name) digits = digits && is_digit(uint8_t(ch));
        if (digits) {
            // Saturates far above any group count, so a huge number stays an unknown group.
            int64_t v = 0;
            for (char ch : name) {
                v = v * 10 + (ch - '0');
                if (v > interval_saturation) v = interval_saturation;
            }
            n->num = v;
        } else {
            n->name = name;
        }
        return n;
    }
    default:
        if (c >= '1' && c <= '9') return backref_number(p);
        // A byte from 128 up begins a longer character, which next_char has to read whole; taking
        // one byte would cut it apart. The ASCII characters that remain stand for themselves, so
        // \. is a dot and \q is a q.
        if (c >= 128) return op_char(p, next_char(p));
        p.pos++;
        return op_char(p, c);
    }
}

} // namespace

// Expects pos behind the x. Without braces up to two digits are read and none is allowed too:
// \x414 is A and then 4, and \xg is character 0 and then g.
bool read_hex(Parser& p, int32_t* value) {
    int64_t len = int64_t(p.src.size());
    *value = 0;
    if (at_end(p)) return true;
    if (peek(p) == '{') {
        p.pos++;
        int64_t v = 0;
        int digits = 0;
        for (;;) {
            if (at_end(p)) {
                set_err(p, Error_Kind::Syntax, len, "invalid code point value");
                return false;
            }
            int c = peek(p);
            // The brace closes the number only after at least one digit. For \x{} it falls through
            // to hex_value, gets -1 and is reported as an invalid code point.
            if (c == '}' && digits > 0) {
                p.pos++;
                break;
            }
            int h = hex_value(c);
            if (h < 0) {
                set_err(p, Error_Kind::Syntax, clamp_len(p, p.pos), "invalid code point value");
                return false;
            }
            v = v * 16 + h;
            digits++;
            p.pos++;
            // Testing after every digit means v never exceeds 0x10FFFF * 16 + 15, so it cannot
            // overflow, and any number of leading zeros is fine.
            if (v > 0x10FFFF) {
                set_err(p, Error_Kind::Syntax, p.pos, "too big wide-char value");
                return false;
            }
        }
        *value = int32_t(v);
        return true;
    }
    int32_t v = 0;
    for (int i = 0; i < 2 && hex_value(peek(p)) >= 0; i++) {
        v = v * 16 + hex_value(peek(p));
        p.pos++;
    }
    *value = v;
    return true;
}

Node* op_alt(Parser& p) {
    // depth bounds the recursion from here through op_cat and op_group and back. Each way out has
    // to lower it again, because op_cat also uses it to decide whether a closing parenthesis is
    // expected.
    p.depth++;
    if (p.depth > p.max_depth) {
        set_err(p, Error_Kind::Too_Big, clamp_len(p, p.pos), "too deep nesting");
        p.depth--;
        // An Empty node rather than null, since callers attach the result without testing it.
        return onew(p, Node_Kind::Empty);
    }
    Node* first = op_cat(p);
    Node* result = first;
    if (!p.has_err && peek(p) == '|') {
        Node* alt = onew(p, Node_Kind::Alt);
        add_kid(p, alt, first);
        while (peek(p) == '|' && !p.has_err) {
            p.pos++;
            // An empty side is legal: for a| op_cat finds nothing and returns Empty, so the
            // pattern matches a or nothing.
            add_kid(p, alt, op_cat(p));
        }
        result = alt;
    }
    p.depth--;
    return result;
}

} // namespace regex
