// Character classes: Perl-style and POSIX bracket expressions, \p{...} names, the shorthand
// classes, and class_has, the membership test every matcher uses.
// Covered by regex/test/parse_test.cpp (syntax) and regex/test/class_test.cpp (membership).
#include <cstring>
#include <string>

#include "base/text_rows.h"
#include "regex/chars.h"
#include "regex/parse.h"
#include "regex/unicode.h"

namespace regex {
namespace {

struct Prop_Name {
    std::string_view name;
    Prop prop;
};

// Names \p{...} accepts, lower case without spaces, "-" and "_".
constexpr Prop_Name escape_names_source[] = {
    {"word", Prop::Word},
    {"digit", Prop::Digit},
    {"space", Prop::Space},
    {"alpha", Prop::Alpha},
    {"alnum", Prop::Alnum},
    {"upper", Prop::Upper},
    {"lower", Prop::Lower},
    {"punct", Prop::Punct},
    {"cntrl", Prop::Cntrl},
    {"graph", Prop::Graph},
    {"print", Prop::Print},
    {"blank", Prop::Blank},
    {"xdigit", Prop::Xdigit},
    {"ascii", Prop::Ascii},
    {"any", Prop::Any},
    {"l", Prop::Letter},
    {"letter", Prop::Letter},
    {"lu", Prop::Lu},
    {"uppercaseletter", Prop::Lu},
    {"ll", Prop::Ll},
    {"lowercaseletter", Prop::Ll},
    {"lt", Prop::Lt},
    {"titlecaseletter", Prop::Lt},
    {"lm", Prop::Lm},
    {"modifierletter", Prop::Lm},
    {"lo", Prop::Lo},
    {"otherletter", Prop::Lo},
    {"n", Prop::Number},
    {"number", Prop::Number},
    {"nd", Prop::Nd},
    {"decimalnumber", Prop::Nd},
    {"nl", Prop::Nl_No},
    {"letternumber", Prop::Nl_No},
    {"no", Prop::Nl_No},
    {"othernumber", Prop::Nl_No},
    {"p", Prop::P},
    {"punctuation", Prop::P},
    {"s", Prop::Symbol},
    {"symbol", Prop::Symbol},
    {"sc", Prop::Sc},
    {"currencysymbol", Prop::Sc},
    {"sm", Prop::Sm},
    {"mathsymbol", Prop::Sm},
    {"sk", Prop::Sk_So},
    {"modifiersymbol", Prop::Sk_So},
    {"so", Prop::Sk_So},
    {"othersymbol", Prop::Sk_So},
    {"z", Prop::Sep},
    {"separator", Prop::Sep},
    {"zs", Prop::Zs},
    {"spaceseparator", Prop::Zs},
    {"c", Prop::Other},
    {"other", Prop::Other},
    {"cc", Prop::Cc},
    {"control", Prop::Cc},
    {"m", Prop::Mark},
    {"mark", Prop::Mark},
    {"mn", Prop::Mark},
    {"nonspacingmark", Prop::Mark},
    {"mc", Prop::Mark},
    {"spacingmark", Prop::Mark},
    {"me", Prop::Mark},
    {"enclosingmark", Prop::Mark},
    {"greek", Prop::Greek},
    {"latin", Prop::Latin},
    {"cyrillic", Prop::Cyrillic},
    {"han", Prop::Han},
    {"hiragana", Prop::Hiragana},
    {"katakana", Prop::Katakana},
    {"hangul", Prop::Hangul},
    {"arabic", Prop::Arabic},
    {"hebrew", Prop::Hebrew},
    {"thai", Prop::Thai},
    {"armenian", Prop::Armenian},
    {"georgian", Prop::Georgian},
    {"devanagari", Prop::Devanagari},
};
constexpr auto escape_names = base::text_rows<escape_names_source, &Prop_Name::name>();

// [:name:] in Perl-style brackets.
constexpr Prop_Name perl_bracket_names_source[] = {
    {"word", Prop::Word},     {"digit", Prop::Digit}, {"space", Prop::Space},
    {"alpha", Prop::Alpha},   {"alnum", Prop::Alnum}, {"upper", Prop::Upper},
    {"lower", Prop::Lower},   {"punct", Prop::Punct}, {"cntrl", Prop::Cntrl},
    {"graph", Prop::Graph},   {"print", Prop::Print}, {"blank", Prop::Blank},
    {"xdigit", Prop::Xdigit}, {"ascii", Prop::Ascii},
};
constexpr auto perl_bracket_names = base::text_rows<perl_bracket_names_source, &Prop_Name::name>();

// [:name:] in POSIX brackets.
constexpr Prop_Name posix_bracket_names_source[] = {
    {"digit", Prop::Digit}, {"space", Prop::Space}, {"alpha", Prop::Alpha},
    {"alnum", Prop::Alnum}, {"upper", Prop::Upper}, {"lower", Prop::Lower},
    {"punct", Prop::Punct}, {"cntrl", Prop::Cntrl}, {"graph", Prop::Graph},
    {"print", Prop::Print}, {"blank", Prop::Blank}, {"xdigit", Prop::Xdigit},
};
constexpr auto posix_bracket_names =
    base::text_rows<posix_bracket_names_source, &Prop_Name::name>();

template <class Table>
bool lookup(const Table& table, std::string_view name, Prop* out) {
    for (const Prop_Name& e : table) {
        if (name == e.name) {
            *out = e.prop;
            return true;
        }
    }
    return false;
}

Cls_Item range_item(int32_t lo, int32_t hi) { return Cls_Item{lo, hi, Prop::Word, false, false}; }
Cls_Item prop_item(Prop prop, bool negated) { return Cls_Item{0, 0, prop, true, negated}; }

bool items_hold(const Cls* c, int32_t x) {
    for (int64_t i = 0; i < c->items.len; i++) {
        const Cls_Item& it = c->items[i];
        if (!it.is_prop) {
            if (it.lo <= x && x <= it.hi) return true;
        } else if (c->ascii_props && x >= 128) {
            if (it.negated) return true;
        } else if (prop_has(it.prop, x) != it.negated) {
            return true;
        }
    }
    return false;
}

// The single character of an escape inside Perl-style brackets, after the backslash.
bool bracket_escape_char(Parser& p, int e, int32_t* out) {
    // The one-letter control escapes, each with its character.
    static constexpr char k_letters[] = "feartnvb";
    static constexpr int32_t k_chars[] = {12, 27, 7, 13, 9, 10, 11, 8};
    if (e > 0 && e < 128)
        if (const char* at = std::strchr(k_letters, e)) {
            p.pos++;
            *out = k_chars[at - k_letters];
            return true;
        }
    switch (e) {
    case '0': {
        // Octal: \0 and up to two more digits, as outside brackets. \1 to \7 are the digits
        // themselves.
        int32_t v = 0;
        for (int i = 0; i < 3 && peek(p) >= '0' && peek(p) <= '7'; i++) {
            v = v * 8 + (peek(p) - '0');
            p.pos++;
        }
        *out = v;
        return true;
    }
    case 'x': p.pos++; return read_hex(p, out);
    default:
        if (e >= 128) {
            *out = next_char(p);
        } else {
            p.pos++;
            *out = e;
        }
        return true;
    }
}

bool is_shorthand(int e) {
    return e == 'd' || e == 'D' || e == 's' || e == 'S' || e == 'w' || e == 'W' || e == 'p' ||
           e == 'P';
}

} // namespace

Cls* new_cls(Parser& p) {
    Cls* c = static_cast<Cls*>(base::mem_alloc(p.allocator, sizeof(Cls)));
    if (!c) {
        out_of_memory(p);
        return nullptr;
    }
    new (c) Cls();
    c->ascii_fold = p.bytes;
    c->ascii_props = p.ascii;
    c->items.alloc = p.allocator;
    if (!base::array_push(p.classes, c)) {
        base::mem_free(p.allocator, c, sizeof(Cls));
        out_of_memory(p);
        return nullptr;
    }
    return c;
}

bool cls_add(Parser& p, Cls* c, Cls_Item item) {
    if (base::array_push(c->items, item)) return true;
    out_of_memory(p);
    return false;
}

Node* class_node(Parser& p, Cls* c, bool fold) {
    c->fold = fold;
    for (int32_t i = 0; i < 128; i++) c->ascii[i] = class_has(c, i);
    Node* n = onew(p, Node_Kind::Class);
    n->cls = c;
    return n;
}

Node* op_prop_class(Parser& p, Prop prop, bool negated) {
    Cls* c = new_cls(p);
    if (!c || !cls_add(p, c, prop_item(prop, false))) return onew(p, Node_Kind::Empty);
    c->negated = negated;
    return class_node(p, c, false);
}

Node* px_class_node(Parser& p, Prop prop, bool negated) {
    Cls* c = new_cls(p);
    if (!c) return onew(p, Node_Kind::Empty);
    if (!negated || p.dotall) {
        cls_add(p, c, prop_item(prop, negated));
    } else {
        // A negated class never matches a newline unless . does.
        c->negated = true;
        cls_add(p, c, prop_item(prop, false));
        cls_add(p, c, range_item(10, 10));
    }
    return class_node(p, c, false);
}

bool op_prop(Parser& p, bool negated, Prop* out, bool* out_negated) {
    size_t close = p.src.find('}', size_t(p.pos));
    if (peek(p) != '{' || close == std::string_view::npos) {
        set_err(p, Error_Kind::Syntax, clamp_len(p, p.pos), "invalid character property name {}");
        return false;
    }
    std::string_view written = p.src.substr(size_t(p.pos + 1), close - size_t(p.pos + 1));
    p.pos = int64_t(close) + 1;
    std::string_view name = written;
    if (!name.empty() && name[0] == '^') {
        negated = !negated;
        name.remove_prefix(1);
    }
    std::string norm;
    for (char ch : name) {
        if (ch == ' ' || ch == '-' || ch == '_') continue;
        norm += (ch >= 'A' && ch <= 'Z') ? char(ch + 32) : ch;
    }
    if (!lookup(escape_names, norm, out)) {
        std::string msg = "invalid character property name {";
        msg += written;
        msg += '}';
        set_err(p, Error_Kind::Syntax, clamp_len(p, p.pos), msg);
        return false;
    }
    *out_negated = negated;
    return true;
}

Node* op_bracket(Parser& p) {
    int64_t len = int64_t(p.src.size());
    p.pos++; // [
    Cls* c = new_cls(p);
    if (!c) return nullptr;
    if (peek(p) == '^') {
        c->negated = true;
        p.pos++;
    }
    bool first = true;
    for (;;) {
        if (p.has_err) return nullptr;
        if (at_end(p)) {
            bool empty = c->items.len == 1 && !c->items[0].is_prop && c->items[0].lo == ']';
            set_err(p, Error_Kind::Syntax, len,
                    empty ? "empty char-class" : "premature end of char-class");
            return nullptr;
        }
        int b = peek(p);
        if (b == ']' && !first) {
            p.pos++;
            break;
        }
        first = false;
        int32_t lo = 0;
        if (b == '\\') {
            p.pos++;
            if (at_end(p)) {
                set_err(p, Error_Kind::Syntax, len, "end pattern at escape");
                return nullptr;
            }
            int e = peek(p);
            if (e == 'd' || e == 'D' || e == 's' || e == 'S' || e == 'w' || e == 'W') {
                p.pos++;
                Prop prop = (e == 'd' || e == 'D')   ? Prop::Digit
                            : (e == 's' || e == 'S') ? Prop::Space
                                                     : Prop::Word;
                cls_add(p, c, prop_item(prop, e < 'a'));
                continue;
            }
            if (e == 'p' || e == 'P') {
                p.pos++;
                Prop prop;
                bool neg;
                if (!op_prop(p, e == 'P', &prop, &neg)) return nullptr;
                cls_add(p, c, prop_item(prop, neg));
                continue;
            }
            if (!bracket_escape_char(p, e, &lo)) return nullptr;
        } else if (b == '[' && peek(p, 1) == ':') {
            size_t close = p.src.find(":]", size_t(p.pos + 2));
            if (close != std::string_view::npos) {
                std::string_view name = p.src.substr(size_t(p.pos + 2), close - size_t(p.pos + 2));
                bool neg = false;
                if (!name.empty() && name[0] == '^') {
                    neg = true;
                    name.remove_prefix(1);
                }
                Prop prop;
                if (!lookup(perl_bracket_names, name, &prop)) {
                    set_err(p, Error_Kind::Syntax, p.pos, "invalid POSIX bracket type");
                    return nullptr;
                }
                cls_add(p, c, prop_item(prop, neg));
                p.pos = int64_t(close) + 2;
                continue;
            }
            lo = next_char(p);
        } else {
            lo = next_char(p);
        }
        // A range?
        if (peek(p) == '-' && peek(p, 1) != ']' && peek(p, 1) != -1) {
            int64_t dash = p.pos;
            p.pos++;
            int32_t hi = 0;
            int e = peek(p);
            if ((e == '\\' && is_shorthand(peek(p, 1))) || (e == '[' && peek(p, 1) == ':')) {
                // No range: the - is read next as a literal.
                p.pos = dash;
                cls_add(p, c, range_item(lo, lo));
                continue;
            }
            if (e == '\\') {
                // The end is read like a member, octal, hex and control escapes included, so an
                // escape names the same character at either end of a range.
                p.pos++;
                if (at_end(p)) {
                    set_err(p, Error_Kind::Syntax, len, "end pattern at escape");
                    return nullptr;
                }
                if (!bracket_escape_char(p, peek(p), &hi)) return nullptr;
            } else {
                hi = next_char(p);
            }
            if (hi < lo) {
                set_err(p, Error_Kind::Syntax, clamp_len(p, p.pos), "empty range in char class");
                return nullptr;
            }
            cls_add(p, c, range_item(lo, hi));
        } else {
            cls_add(p, c, range_item(lo, lo));
        }
    }
    if (p.has_err) return nullptr;
    return class_node(p, c, p.icase);
}

Node* px_bracket(Parser& p) {
    int64_t len = int64_t(p.src.size());
    int64_t open = p.pos;
    p.pos++; // [
    Cls* c = new_cls(p);
    if (!c) return nullptr;
    if (peek(p) == '^') {
        c->negated = true;
        p.pos++;
    }
    // "[:]" is a bracket of one colon: the colon after "[" is not also the one of ":]".
    if (open == 0 && peek(p) == ':' && p.src.ends_with(":]") && len - 2 > p.pos &&
        p.src.find('[', 1) == std::string_view::npos) {
        set_err(p, Error_Kind::Class_Syntax, p.pos,
                "character class syntax is [[:space:]], not [:space:]");
        return nullptr;
    }
    auto unmatched = [&] {
        set_err(p, Error_Kind::Brack, clamp_len(p, open), "Unmatched [, [^, [:, [., or [=");
        return nullptr;
    };
    // One character: a byte in byte mode, else one UTF-8 sequence.
    auto one_char = [&](std::string_view s, int32_t* out) {
        if (s.empty()) return false;
        const uint8_t* b = reinterpret_cast<const uint8_t*>(s.data());
        if (p.bytes || b[0] < 0x80) {
            *out = b[0];
            return s.size() == 1;
        }
        Decoded d = decode_multi(b, int64_t(s.size()));
        *out = d.cp < 0 ? 0xFFFD : d.cp;
        return size_t(d.len) == s.size();
    };
    // [.c.] or [=c=] at pos; false after recording an error.
    auto collating = [&](int32_t* out) {
        char d = char(peek(p, 1));
        char end_mark[3] = {d, ']', 0};
        size_t close = p.src.find(end_mark, size_t(p.pos + 2));
        if (close == std::string_view::npos) return false;
        std::string_view content = p.src.substr(size_t(p.pos + 2), close - size_t(p.pos + 2));
        p.pos = int64_t(close) + 2;
        return one_char(content, out);
    };
    bool first = true;
    for (;;) {
        if (at_end(p)) return unmatched();
        int b = peek(p);
        if (b == ']' && !first) {
            p.pos++;
            break;
        }
        first = false;
        int32_t lo = 0;
        if (b == '[' && (peek(p, 1) == '.' || peek(p, 1) == ':' || peek(p, 1) == '=')) {
            if (peek(p, 1) == ':') {
                size_t close = p.src.find(":]", size_t(p.pos + 2));
                if (close == std::string_view::npos) return unmatched();
                std::string_view name = p.src.substr(size_t(p.pos + 2), close - size_t(p.pos + 2));
                p.pos = int64_t(close) + 2;
                Prop prop;
                if (!lookup(posix_bracket_names, name, &prop)) {
                    set_err(p, Error_Kind::Ctype, clamp_len(p, p.pos),
                            "Invalid character class name");
                    return nullptr;
                }
                cls_add(p, c, prop_item(prop, false));
                continue;
            }
            if (!collating(&lo)) return unmatched();
        } else {
            lo = next_char(p);
        }
        if (peek(p) == '-' && peek(p, 1) != ']' && peek(p, 1) != -1) {
            p.pos++;
            int32_t hi = 0;
            if (peek(p) == '[' && peek(p, 1) == '.') {
                if (!collating(&hi)) return unmatched();
            } else {
                hi = next_char(p);
            }
            if (hi < lo) {
                set_err(p, Error_Kind::Range, clamp_len(p, p.pos), "Invalid range end");
                return nullptr;
            }
            cls_add(p, c, range_item(lo, hi));
        } else {
            cls_add(p, c, range_item(lo, lo));
        }
        if (p.has_err) return nullptr;
    }
    if (c->negated && !p.dotall) cls_add(p, c, range_item(10, 10));
    if (p.has_err) return nullptr;
    (void)len;
    return class_node(p, c, p.icase);
}

bool class_has(const Cls* c, int32_t cp) {
    if (items_hold(c, cp)) return !c->negated;
    if (c->fold && (cp < 128 || !c->ascii_fold)) {
        int32_t variants[3] = {simple_lower(cp), simple_upper(cp), fold(cp)};
        for (int32_t v : variants)
            if (v != cp && items_hold(c, v)) return !c->negated;
    }
    return c->negated;
}

void free_classes(base::Array<Cls*>& classes) {
    for (Cls* c : classes) {
        base::array_free(c->items);
        base::mem_free(classes.alloc, c, sizeof(Cls));
    }
    base::array_free(classes);
}

} // namespace regex
