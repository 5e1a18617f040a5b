// POSIX basic and extended syntax: px_alt, px_cat, px_group and px_repeats build the same tree
// as the Perl-style parser, with the C library's error messages. Bracket expressions are read
// by classes.cpp. Covered by regex/test/parse_test.cpp.
#include "regex/chars.h"
#include "regex/parse.h"

namespace regex {
namespace {

// Largest interval bound; px_interval saturates one above it.
constexpr int64_t max_bound = 32767;

// Any syntax other than Basic follows the extended rules, so a value added to Syntax would be
// treated as extended too.
bool ere(const Parser& p) { return p.syntax != Syntax::Basic; }
bool is_digit(int c) { return c >= '0' && c <= '9'; }

Node* px_cat(Parser& p, int64_t depth);

// Covers the two kinds px_cat builds for ^. The Buf_Start made by \` is not among them and can
// take a repeat in basic syntax.
bool is_caret_anchor(const Node* n) {
    return n->kind == Node_Kind::Assert && (n->num == int64_t(Assert_Kind::Text_Start) ||
                                            n->num == int64_t(Assert_Kind::Line_Start_Any));
}

// Whether a whole interval {m}, {m,}, {m,n}, {,n} or {,} starts at pos (extended syntax).
bool px_is_interval(const Parser& p) {
    int64_t n = int64_t(p.src.size());
    if (p.pos + 1 >= n) return false;
    int64_t i = p.pos + 1;
    auto byte = [&](int64_t k) { return k < n ? uint8_t(p.src[size_t(k)]) : -1; };
    bool any = false;
    while (is_digit(byte(i))) i++, any = true;
    if (byte(i) == ',') {
        any = true;
        i++;
        while (is_digit(byte(i))) i++;
    }
    // The digits may be missing on either side of a comma, but {} has neither digit nor comma and
    // stays literal. Only the form is tested: {5,2} passes here and is refused by px_interval.
    return any && byte(i) == '}';
}

// Reads the bounds after the opening brace and the terminator; false on error.
bool px_interval(Parser& p, std::string_view term, int64_t* lo, int64_t* hi) {
    // Stopping at 32768 prevents overflow and still leaves the value above max_bound, so the size
    // check below catches it. The seen flag separates a missing bound from a written 0: {,5} gives
    // 0 to 5 and {2,} gives 2 to -1, meaning no limit.
    auto digits = [&](bool* seen) {
        int64_t v = 0;
        while (is_digit(peek(p))) {
            v = v * 10 + (peek(p) - '0');
            if (v > max_bound + 1) v = max_bound + 1;
            p.pos++;
            *seen = true;
        }
        return v;
    };
    bool have_lo = false;
    *lo = digits(&have_lo);
    if (peek(p) == ',') {
        p.pos++;
        bool have_hi = false;
        int64_t v = digits(&have_hi);
        *hi = have_hi ? v : -1;
    } else {
        if (!have_lo) {
            set_err(p, Error_Kind::Badbr, clamp_len(p, p.pos), "Invalid content of \\{\\}");
            return false;
        }
        *hi = *lo;
    }
    // The terminator is tested before the sizes, so an unclosed interval with a huge bound is
    // reported as unmatched and not as too big.
    if (!peek_str(p, term)) {
        set_err(p, Error_Kind::Brace, clamp_len(p, p.pos), "Unmatched \\{");
        return false;
    }
    p.pos += int64_t(term.size());
    if (*lo > max_bound || *hi > max_bound) {
        set_err(p, Error_Kind::Esize, clamp_len(p, p.pos), "Regular expression too big");
        return false;
    }
    if (*hi != -1 && *hi < *lo) {
        set_err(p, Error_Kind::Badbr, clamp_len(p, p.pos), "Invalid content of \\{\\}");
        return false;
    }
    return true;
}

// Each operator adds a Repeat around the tree so far, and counting the passes keeps that nesting
// within max_depth.
Node* px_repeats(Parser& p, Node* atom) {
    int64_t attempts = 0;
    for (;;) {
        attempts++;
        if (attempts > p.max_depth) {
            set_err(p, Error_Kind::Esize, p.pos, "Regular expression too big");
            break;
        }
        // In basic syntax a star right after a leading ^ is ordinary text. It is left unread, and
        // px_cat takes it as a literal on its next pass, so ^*a looks for "*a" at the start.
        if (!ere(p) && is_caret_anchor(atom)) break;
        int64_t lo, hi;
        int c = peek(p);
        if (c == '*') {
            lo = 0, hi = -1;
            p.pos++;
        } else if (ere(p) && c == '+') {
            lo = 1, hi = -1;
            p.pos++;
        } else if (ere(p) && c == '?') {
            lo = 0, hi = 1;
            p.pos++;
        } else if (ere(p) && c == '{' && px_is_interval(p)) {
            p.pos++;
            if (!px_interval(p, "}", &lo, &hi)) break;
        } else if (!ere(p) && peek_str(p, "\\+")) {
            lo = 1, hi = -1;
            p.pos += 2;
        } else if (!ere(p) && peek_str(p, "\\?")) {
            lo = 0, hi = 1;
            p.pos += 2;
        } else if (!ere(p) && peek_str(p, "\\{")) {
            p.pos += 2;
            if (!px_interval(p, "\\}", &lo, &hi)) break;
        } else {
            break;
        }
        Node* r = onew(p, Node_Kind::Repeat);
        r->min = lo;
        r->max = hi;
        add_kid(p, r, atom);
        atom = r;
        if (at_end(p) || p.has_err) break;
    }
    return atom;
}

// Must not be called at the end of the pattern, because the byte at pos is read without a check.
Node* px_literal(Parser& p) {
    const uint8_t* s = reinterpret_cast<const uint8_t*>(p.src.data());
    uint8_t b = s[p.pos];
    if (p.bytes || b < 0x80) {
        p.pos++;
        return op_char(p, b);
    }
    Decoded d = decode_multi(s + p.pos, int64_t(p.src.size()) - p.pos);
    if (d.cp >= 0) {
        p.pos += d.len;
        return op_char(p, d.cp);
    }
    // The bytes do not form a character, so just the first one is kept, marked raw to show that ch
    // holds a byte and not a code point. Parsing resumes at the next byte.
    Node* n = onew(p, Node_Kind::Char);
    n->raw = true;
    n->ch = b;
    p.pos++;
    return n;
}

// pos is already behind the opening parenthesis; open remembers where it stood, so that a missing
// close is reported there.
Node* px_group(Parser& p, int64_t depth, int64_t open) {
    Node* g = onew(p, Node_Kind::Group);
    g->num = ++p.ngroups;
    if (!base::array_resize(p.closed, g->num + 1)) out_of_memory(p);
    // px_cat reads p.depth to learn whether a group is open, while the depth argument limits the
    // recursion in px_alt.
    p.depth++;
    Node* body = px_alt(p, depth + 1);
    p.depth--;
    if (p.has_err) return g;
    std::string_view close = ere(p) ? ")" : "\\)";
    if (!peek_str(p, close)) {
        set_err(p, Error_Kind::Paren, clamp_len(p, open), "Unmatched ( or \\(");
        return g;
    }
    p.pos += int64_t(close.size());
    // Set only after the close has been read. Until then px_escape refuses a reference to this
    // group, so \1 inside group 1 is an error.
    p.closed[g->num] = true;
    add_kid(p, g, body);
    return g;
}

Node* px_escape(Parser& p, int64_t depth) {
    int64_t bs = p.pos;
    if (p.pos + 1 >= int64_t(p.src.size())) {
        set_err(p, Error_Kind::Escape, clamp_len(p, bs), "Trailing backslash");
        return nullptr;
    }
    int c = peek(p, 1);
    p.pos += 2;
    switch (c) {
    case '(':
        if (!ere(p)) return px_group(p, depth, bs);
        return op_char(p, '(');
    case '{':
        if (!ere(p)) {
            // After an atom px_repeats would have consumed this brace, so here it stands at the
            // start of a sequence or behind a leading ^ and has nothing to repeat.
            set_err(p, Error_Kind::Badrpt, bs, "Invalid preceding regular expression");
            return nullptr;
        }
        return op_char(p, '{');
    case '<': return assert_node(p, Assert_Kind::Word_Start);
    case '>': return assert_node(p, Assert_Kind::Word_End);
    case 'b': return assert_node(p, Assert_Kind::Word_Boundary);
    case 'B': return assert_node(p, Assert_Kind::Not_Word_Boundary);
    case '`': return assert_node(p, Assert_Kind::Buf_Start);
    case '\'': return assert_node(p, Assert_Kind::Buf_End);
    case 'w':
    case 'W': return px_class_node(p, Prop::Word, c == 'W');
    case 's':
    case 'S': return px_class_node(p, Prop::Space, c == 'S');
    case 'a':
    case 'f':
    case 'n':
    case 'r':
    case 't':
    case 'v':
        // The setting decides whether \n is a line feed or just the letter n.
        if (p.gnu_ops) {
            int32_t v = c == 'a'   ? 7
                        : c == 'f' ? 12
                        : c == 'n' ? 10
                        : c == 'r' ? 13
                        : c == 't' ? 9
                                   : 11;
            return char_node(p, v);
        }
        return op_char(p, c);
    default:
        if (c >= '1' && c <= '9') {
            int64_t g = c - '0';
            // The group must have been opened and closed already, so forward references are
            // refused as well.
            if (g > p.ngroups || g >= p.closed.len || !p.closed[g]) {
                set_err(p, Error_Kind::Subreg, clamp_len(p, bs), "Invalid back reference");
                return nullptr;
            }
            Node* n = onew(p, Node_Kind::Backref);
            n->num = g;
            n->fold = p.icase;
            return n;
        }
        // Steps back to the character after the backslash so that px_literal can decode it in full
        // if it is longer than one byte.
        p.pos = bs + 1;
        return px_literal(p);
    }
}

Node* px_cat(Parser& p, int64_t depth) {
    Node* cat = onew(p, Node_Kind::Cat);
    bool after_anchor = true;
    int64_t n = int64_t(p.src.size());
    while (!at_end(p) && !p.has_err) {
        int c = peek(p);
        if (ere(p)) {
            if (c == '|') break;
            // With no group open, a closing parenthesis in extended syntax is an ordinary
            // character and reaches px_literal. In basic syntax \) ends the sequence at any depth
            // and is left unread for the caller.
            if (c == ')' && p.depth >= 1) break;
        } else if (peek_str(p, "\\|") || peek_str(p, "\\)")) {
            break;
        }
        bool no_atom = cat->kids.len == 0;
        Node* atom = nullptr;
        switch (c) {
        case '^':
            // Extended syntax treats ^ as an anchor wherever it stands; basic syntax does so only
            // as the first item, so a^b contains a literal ^.
            if (ere(p) || no_atom) {
                p.pos++;
                atom = assert_node(p, p.multiline ? Assert_Kind::Line_Start_Any
                                                  : Assert_Kind::Text_Start);
            } else {
                atom = px_literal(p);
            }
            break;
        case '$':
            // In basic syntax $ is an anchor only at the end of the pattern or directly before \)
            // or \|, so the one in a$b is literal.
            if (ere(p) || p.pos + 1 == n || p.src.substr(size_t(p.pos + 1)).starts_with("\\)") ||
                p.src.substr(size_t(p.pos + 1)).starts_with("\\|")) {
                p.pos++;
                atom = assert_node(p, p.multiline ? Assert_Kind::Line_End : Assert_Kind::Text_End);
            } else {
                atom = px_literal(p);
            }
            break;
        case '.':
            p.pos++;
            atom = onew(p, Node_Kind::Any);
            atom->dotall = p.dotall;
            break;
        case '[': atom = px_bracket(p); break;
        case '*':
            if (ere(p)) {
                // A star with nothing before it is dropped and only recorded in px_notes, so *a
                // parses like a. No item was added, so no_atom stays true and a second star is
                // dropped too. The same holds for a leading + or ? and for a whole interval.
                if (no_atom) {
                    p.px_notes |= Note_Star;
                    p.pos++;
                    continue;
                }
                atom = px_literal(p);
            } else {
                // BRE: reached only at the start of a sequence or after ^; a literal either way.
                atom = px_literal(p);
            }
            break;
        case '+':
        case '?':
            if (ere(p) && no_atom) {
                p.px_notes |= c == '+' ? Note_Plus : Note_Question;
                p.pos++;
                continue;
            }
            atom = px_literal(p);
            break;
        case '{':
            // The skipped interval never reaches px_interval, so its bounds go unchecked: {5,2}a
            // is accepted here, while a{5,2} is an error.
            if (ere(p) && no_atom && px_is_interval(p)) {
                p.px_notes |= Note_Interval;
                while (peek(p) != '}') p.pos++;
                p.pos++;
                continue;
            }
            atom = px_literal(p);
            break;
        case '(':
            if (ere(p)) {
                int64_t open = p.pos;
                p.pos++;
                atom = px_group(p, depth, open);
            } else {
                atom = px_literal(p);
            }
            break;
        case '\\': atom = px_escape(p, depth); break;
        default: atom = px_literal(p); break;
        }
        if (p.has_err) break;
        if (!atom) continue;
        bool anchor = !ere(p) && is_caret_anchor(atom);
        atom = px_repeats(p, atom);
        add_kid(p, cat, atom);
        after_anchor = anchor;
    }
    (void)after_anchor;
    // An empty sequence still yields a node, so () and the middle of a||b become Empty.
    if (cat->kids.len == 0) return onew(p, Node_Kind::Empty);
    if (cat->kids.len == 1) return cat->kids[0];
    return cat;
}

} // namespace

// The depth argument grows by one per group. At the limit an Empty node is returned along with the
// error, so callers can go on without a null test.
Node* px_alt(Parser& p, int64_t depth) {
    if (depth > p.max_depth) {
        set_err(p, Error_Kind::Esize, clamp_len(p, p.pos), "Regular expression too big");
        return onew(p, Node_Kind::Empty);
    }
    Node* first = px_cat(p, depth);
    std::string_view sep = ere(p) ? "|" : "\\|";
    // A lone alternative is returned as it is; an Alt node therefore has at least two branches
    // unless an error cuts the parse short.
    if (p.has_err || !peek_str(p, sep)) return first;
    Node* alt = onew(p, Node_Kind::Alt);
    add_kid(p, alt, first);
    while (!p.has_err && peek_str(p, sep)) {
        p.pos += int64_t(sep.size());
        add_kid(p, alt, px_cat(p, depth));
    }
    return alt;
}

} // namespace regex
