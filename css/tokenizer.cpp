// The CSS tokenizer and token values: one pass over the raw bytes with a class table, no
// preprocessing and no copies (tokens are offsets), strings and comments searched with the
// shared byte scanner, blocks linked afterwards; values decoded only on request. Entry points
// tokenize, token_value, url_value, decode, token_is, number_value. Covered by
// svg/test/css_test.cpp.
#include "css/tokenizer.h"

#include "base/utf8.h"
#include "simdscan/simdscan.h"

namespace css {
namespace {

// One byte can carry several of these bits, so they are tested with a mask: 'a' is C_Name_Start,
// C_Name and C_Hex together (0x2A), and a line feed is both C_Space and C_Newline (0x41).
enum : uint8_t {
    C_Space = 0x01,
    C_Name_Start = 0x02,
    C_Digit = 0x04,
    C_Name = 0x08,
    C_Non_Printable = 0x10,
    C_Hex = 0x20,
    C_Newline = 0x40,
};

struct Class_Table {
    uint8_t c[256] = {};
    constexpr Class_Table() {
        for (int b : {0x09, 0x0A, 0x0C, 0x0D, 0x20}) c[b] |= C_Space;
        for (int b = 0; b < 256; ++b) {
            // Bytes from 0x80 up count as name starts, so a multi-byte UTF-8 character passes
            // through a name without being decoded. NUL counts too, because it stands for U+FFFD
            // once the value is decoded.
            bool start =
                (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || b == '_' || b == 0 || b >= 0x80;
            bool digit = b >= '0' && b <= '9';
            if (start) c[b] |= C_Name_Start;
            if (digit) c[b] |= C_Digit;
            if (start || digit || b == '-') c[b] |= C_Name;
            if ((b >= 1 && b <= 8) || b == 0x0B || (b >= 0x0E && b <= 0x1F) || b == 0x7F)
                c[b] |= C_Non_Printable;
            if (digit || (b >= 'A' && b <= 'F') || (b >= 'a' && b <= 'f')) c[b] |= C_Hex;
        }
        for (int b : {0x0A, 0x0C, 0x0D}) c[b] |= C_Newline;
    }
};
constexpr Class_Table k_class;

// Cursor helpers over the text plus the token arrays being filled. Positions are byte offsets that
// the consume functions take and return; each of those emits one token and returns the offset
// where scanning resumes.
struct Scanner {
    std::string_view s;
    Tokens& t;
    size_t n() const { return s.size(); }
    // Unchecked, so the caller must know that p is below n(); is() does its own bounds check and
    // gives false past the end.
    uint8_t at(size_t p) const { return static_cast<uint8_t>(s[p]); }
    bool is(size_t p, uint8_t cls) const { return p < n() && (k_class.c[at(p)] & cls); }
    // Keeps the five arrays the same length, so one index addresses a token in all of them. What
    // extra holds depends on the kind: the byte of a Delim, an index into nums for numeric tokens,
    // and for an opening token the partner that link_blocks fills in later.
    void emit(Token_Kind k, uint8_t flags, size_t start, size_t end, uint32_t extra = 0) {
        t.kinds.push_back(k);
        t.flags.push_back(flags);
        t.starts.push_back(uint32_t(start));
        t.ends.push_back(uint32_t(end));
        t.extra.push_back(extra);
    }
};

// Past one newline (CR LF as one) at p.
size_t skip_newline(const Scanner& sc, size_t p) {
    // escape_end also calls this for a blank or tab after a hex escape, where it steps over that
    // single byte.
    if (sc.at(p) == '\r' && p + 1 < sc.n() && sc.at(p + 1) == '\n') return p + 2;
    return p + 1;
}

// A backslash as the very last byte counts as an escape; outside strings decode turns it into
// U+FFFD. A backslash before a newline does not count, and strings deal with that pair themselves.
bool valid_escape(const Scanner& sc, size_t p) {
    return p < sc.n() && sc.at(p) == '\\' && (p + 1 >= sc.n() || !sc.is(p + 1, C_Newline));
}

// Past the escape whose backslash is at p.
size_t escape_end(const Scanner& sc, size_t p) {
    if (p + 1 >= sc.n()) return p + 1;
    // For an escaped multi-byte character this lands after its lead byte. The continuation bytes
    // are C_Name bytes, so the caller's loop takes them as ordinary text.
    if (!sc.is(p + 1, C_Hex)) return p + 2;
    size_t q = p + 1;
    while (q < sc.n() && q - (p + 1) < 6 && sc.is(q, C_Hex)) ++q;
    // One whitespace after the hex digits belongs to the escape and ends it: in "\6e one" the
    // digits are 6e, the blank is swallowed, and the name reads "none".
    if (q < sc.n() && sc.is(q, C_Space)) q = skip_newline(sc, q);
    return q;
}

// Past the identifier sequence from p; sets Needs_Decode in flags for an escape or a NUL.
size_t ident_sequence(const Scanner& sc, size_t p, uint8_t& flags) {
    // Returns p unchanged when no name byte or escape is there. Flags are only added to, so a bit
    // the caller has already set, such as Hash_Id, survives.
    for (;;) {
        if (sc.is(p, C_Name)) {
            if (sc.at(p) == 0) flags |= Needs_Decode;
            ++p;
        } else if (valid_escape(sc, p)) {
            flags |= Needs_Decode;
            p = escape_end(sc, p);
        } else {
            return p;
        }
    }
}

// A lone "-" is not enough: it needs a second "-", a name start or an escape after it. So "--x"
// and "-a" start identifiers, while "-1" does not.
bool would_start_ident(const Scanner& sc, size_t p) {
    if (p >= sc.n()) return false;
    uint8_t b = sc.at(p);
    if (b == '-')
        return p + 1 < sc.n() &&
               (sc.at(p + 1) == '-' || sc.is(p + 1, C_Name_Start) || valid_escape(sc, p + 1));
    if (sc.is(p, C_Name_Start)) return true;
    return b == '\\' && valid_escape(sc, p);
}

// Accepts an optional sign, then a digit or a "." with a digit after it: "+.5" and "-3" pass, "+."
// and "." do not. Callers of consume_numeric depend on this check, or on a digit at p.
bool would_start_number(const Scanner& sc, size_t p) {
    if (p >= sc.n()) return false;
    uint8_t b = sc.at(p);
    if (b == '+' || b == '-') {
        if (sc.is(p + 1, C_Digit)) return true;
        return p + 1 < sc.n() && sc.at(p + 1) == '.' && sc.is(p + 2, C_Digit);
    }
    if (b == '.') return sc.is(p + 1, C_Digit);
    return sc.is(p, C_Digit);
}

// Powers of ten up to 1e22 are exact in a double, so scaling by one of them adds just a single
// rounding.
constexpr double k_pow10[23] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
constexpr double k_max_double = 1.7976931348623157e308;

// The value of the numeric text [p, q) (sign included).
double number_text_value(const Scanner& sc, size_t p, size_t q, bool integer) {
    bool negative = sc.at(p) == '-';
    size_t i = p + (sc.at(p) == '+' || sc.at(p) == '-');
    // At most 15 characters fit easily in int64_t and convert to double exactly, so plain integers
    // skip the scaling below.
    if (integer && q - p <= 15) {
        int64_t v = 0;
        for (; i < q; ++i) v = v * 10 + (sc.at(i) - '0');
        return double(negative ? -v : v);
    }
    // The value is gathered as m times ten to the power e. For "0.05" the zeros leave m at 0 while
    // the one after the point takes e to -1, then the 5 gives m = 5 and e = -2, and 5 / 100 is the
    // result.
    uint64_t m = 0;
    int64_t e = 0;
    int s = 0;
    bool point = false;
    for (; i < q; ++i) {
        uint8_t c = sc.at(i);
        if (c == '.') {
            point = true;
            continue;
        }
        if (c == 'e' || c == 'E') {
            ++i;
            bool neg_exp = false;
            // Reading past the "e" and its sign stays in range because consume_numeric includes an
            // exponent only when a digit follows.
            if (sc.at(i) == '+' || sc.at(i) == '-') neg_exp = sc.at(i++) == '-';
            int64_t x = 0;
            // Once x reaches 10000 further digits are skipped but still stepped over. That bounds
            // x at 99999, so a very long exponent cannot overflow, and such a size is far outside
            // double range anyway.
            for (; i < q; ++i)
                if (x < 10000) x = x * 10 + (sc.at(i) - '0');
            e += neg_exp ? -x : x;
            break;
        }
        // Up to 19 significant digits go into m, which fits since 9999999999999999999 is below
        // 2^64. Leading zeros are not counted. Later digits are dropped, but those before the
        // point still raise e to keep the magnitude.
        if (s <= 18) {
            m = m * 10 + (c - '0');
            if (m != 0) ++s;
            if (point) --e;
        } else if (!point) {
            ++e;
        }
    }
    // Zero leaves before any scaling, so "0e999" is 0 whatever its exponent says, and the sign is
    // kept.
    if (m == 0) return negative ? -0.0 : 0.0;
    double v = double(m);
    if (e > 0 && e <= 22) v *= k_pow10[e];
    else if (e < 0 && e >= -22) v /= k_pow10[-e];
    else if (e > 22) {
        // Scales in steps of 1e22, the largest table entry. Overflow gives the largest finite
        // double instead of infinity, so "1e999" ends as k_max_double; setting e to 0 skips the
        // last multiplication.
        while (e > 22) {
            v *= 1e22;
            e -= 22;
            if (v > 1e300) {
                v = k_max_double;
                e = 0;
                break;
            }
        }
        if (e > 0) v *= k_pow10[e];
        if (v > k_max_double) v = k_max_double;
    } else if (e < -22) {
        // The mirror of the branch above: a value that sinks below 1e-300 becomes 0, as "1e-999"
        // does.
        while (e < -22) {
            v /= 1e22;
            e += 22;
            if (v < 1e-300) {
                v = 0;
                e = 0;
                break;
            }
        }
        if (e < 0) v /= k_pow10[-e];
    }
    return negative ? -v : v;
}

// Needs a number to start at p. It measures the digits first, then stores the value, and last
// looks at what follows to choose Dimension, Percentage or Number.
size_t consume_numeric(Scanner& sc, size_t p) {
    uint8_t flags = 0;
    size_t q = p;
    if (sc.at(q) == '+' || sc.at(q) == '-') {
        flags |= Signed;
        ++q;
    }
    while (sc.is(q, C_Digit)) ++q;
    bool integer = true;
    // A point without a digit after it is left for the next token, so "1." is the number 1
    // followed by a Delim.
    if (q < sc.n() && sc.at(q) == '.' && sc.is(q + 1, C_Digit)) {
        integer = false;
        q += 1;
        while (sc.is(q, C_Digit)) ++q;
    }
    if (q < sc.n() && (sc.at(q) == 'e' || sc.at(q) == 'E')) {
        size_t d = q + 1;
        if (d < sc.n() && (sc.at(d) == '+' || sc.at(d) == '-')) ++d;
        // The "e" joins the number only if a digit follows, directly or after a sign. "1e3" is a
        // Number without the Integer flag, whereas in "1em" q stays at the "e" and "em" becomes
        // the unit.
        if (sc.is(d, C_Digit)) {
            integer = false;
            q = d;
            while (sc.is(q, C_Digit)) ++q;
        }
    }
    if (integer) flags |= Integer;
    uint32_t k = uint32_t(sc.t.nums.size());
    // The end of the numeric text is stored beside the value because it is also where a unit
    // starts; token_value reads it back as unit_start.
    sc.t.nums.push_back({number_text_value(sc, p, q, integer), uint32_t(q)});
    if (would_start_ident(sc, q)) {
        uint8_t unit_flags = 0;
        size_t u = ident_sequence(sc, q, unit_flags);
        sc.emit(Token_Kind::Dimension, flags | unit_flags, p, u, k);
        return u;
    }
    if (q < sc.n() && sc.at(q) == '%') {
        sc.emit(Token_Kind::Percentage, flags, p, q + 1, k);
        return q + 1;
    }
    sc.emit(Token_Kind::Number, flags, p, q, k);
    return q;
}

// p is where the token began and y where the search for the closing ")" resumes. Escapes are
// stepped over whole, so "\)" does not end the token; without a ")" it runs to the end of the
// text.
size_t consume_bad_url(Scanner& sc, size_t p, size_t y) {
    while (y < sc.n()) {
        if (sc.at(y) == ')') {
            ++y;
            break;
        }
        y = valid_escape(sc, y) ? escape_end(sc, y) : y + 1;
    }
    sc.emit(Token_Kind::Bad_Url, 0, p, y);
    return y;
}

// p is the start of "url" and i the offset just after "(". Running out of text still gives a Url
// token, not a Bad_Url.
size_t consume_url(Scanner& sc, size_t p, size_t i) {
    uint8_t flags = 0;
    size_t x = i;
    while (sc.is(x, C_Space)) ++x;
    if (x >= sc.n()) {
        sc.emit(Token_Kind::Url, 0, p, sc.n());
        return sc.n();
    }
    for (;;) {
        if (x >= sc.n()) {
            sc.emit(Token_Kind::Url, flags, p, sc.n());
            return sc.n();
        }
        uint8_t b = sc.at(x);
        if (b == ')') {
            sc.emit(Token_Kind::Url, flags, p, x + 1);
            return x + 1;
        }
        // Whitespace is allowed before the ")" or the end of the text, but not inside: "url(a )"
        // is a Url, "url(a b)" a Bad_Url.
        if (sc.is(x, C_Space)) {
            while (sc.is(x, C_Space)) ++x;
            if (x >= sc.n()) {
                sc.emit(Token_Kind::Url, flags, p, sc.n());
                return sc.n();
            }
            if (sc.at(x) == ')') {
                sc.emit(Token_Kind::Url, flags, p, x + 1);
                return x + 1;
            }
            return consume_bad_url(sc, p, x);
        }
        if (b == '"' || b == '\'' || b == '(' || sc.is(x, C_Non_Printable))
            return consume_bad_url(sc, p, x + 1);
        if (b == '\\') {
            // A trailing backslash is kept in the token and flagged for decoding; the next turn of
            // the loop then emits the Url at the end of the text.
            if (x + 1 >= sc.n()) {
                flags |= Needs_Decode;
                ++x;
                continue;
            }
            if (sc.is(x + 1, C_Newline)) return consume_bad_url(sc, p, x + 1);
            flags |= Needs_Decode;
            x = escape_end(sc, x);
            continue;
        }
        if (b == 0) flags |= Needs_Decode;
        ++x;
    }
}

size_t consume_ident_like(Scanner& sc, size_t p) {
    uint8_t flags = 0;
    size_t o = ident_sequence(sc, p, flags);
    if (o >= sc.n() || sc.at(o) != '(') {
        sc.emit(Token_Kind::Ident, flags, p, o);
        return o;
    }
    auto lower = [&](size_t k) { return uint8_t(sc.at(k) | 0x20); };
    // The length test is on raw bytes, so a "url" spelled with an escape is longer than three and
    // becomes a Function. It also lets url_value assume a four-byte "url(" prefix.
    if (o - p == 3 && lower(p) == 'u' && lower(p + 1) == 'r' && lower(p + 2) == 'l') {
        // Looks past the whitespace for a quote without consuming it. With a quote, as in url( "x"
        // ), the token is a Function ending at i, and the whitespace and the string become tokens
        // of their own.
        size_t i = o + 1, w = i;
        while (w + 1 < sc.n() && sc.is(w, C_Space) && sc.is(w + 1, C_Space)) ++w;
        if (w < sc.n() && sc.is(w, C_Space)) ++w;
        if (w < sc.n() && (sc.at(w) == '"' || sc.at(w) == '\'')) {
            sc.emit(Token_Kind::Function, flags, p, i);
            return i;
        }
        return consume_url(sc, p, i);
    }
    sc.emit(Token_Kind::Function, flags, p, o + 1);
    return o + 1;
}

// The first byte in [from, to) equal to a, b or c, or to.
size_t find_any3(const Scanner& sc, size_t from, size_t to, uint8_t a, uint8_t b, uint8_t c) {
    // The first eight bytes are compared here, so a nearby hit needs no call to the shared
    // scanner.
    size_t direct = std::min(to, from + 8);
    for (size_t k = from; k < direct; ++k) {
        uint8_t x = sc.at(k);
        if (x == a || x == b || x == c) return k;
    }
    if (direct >= to) return to;
    // The view is cut at its end only, so the offset found needs no shifting back.
    return size_t(simdscan::index_any3(sc.s.substr(0, to), int64_t(direct), a, b, c));
}

size_t consume_string(Scanner& sc, size_t p) {
    uint8_t q = sc.at(p);
    uint8_t escaped = 0;
    size_t c = p + 1;
    for (;;) {
        // Five bytes matter here but a search takes three, so there are two passes: t is the
        // nearest quote, line feed or backslash, and the second looks for a carriage return or
        // form feed before t.
        size_t t = find_any3(sc, c, sc.n(), q, '\n', '\\');
        size_t r = find_any3(sc, c, t, '\r', '\f', '\f');
        if (r < t) {
            // The newline stays out of the Bad_String and is read next as whitespace.
            sc.emit(Token_Kind::Bad_String, escaped, p, r);
            return r;
        }
        if (t >= sc.n()) {
            sc.emit(Token_Kind::String, escaped | Unterminated, p, sc.n());
            return sc.n();
        }
        if (sc.at(t) == q) {
            sc.emit(Token_Kind::String, escaped, p, t + 1);
            return t + 1;
        }
        if (sc.at(t) == '\n') {
            sc.emit(Token_Kind::Bad_String, escaped, p, t);
            return t;
        }
        // The text ends on a backslash. There is no closing quote to strip, hence Unterminated,
        // and decode drops the backslash.
        if (t + 1 >= sc.n()) {
            sc.emit(Token_Kind::String, Needs_Decode | Unterminated, p, sc.n());
            return sc.n();
        }
        escaped = Needs_Decode;
        // An escaped CR LF must be skipped as a pair, or its line feed would end the string as
        // bad. A hex escape also takes the whitespace after it, even a newline. Otherwise two
        // bytes are skipped, which is how an escaped quote fails to close the string.
        if (sc.is(t + 1, C_Newline)) c = skip_newline(sc, t + 1);
        else if (sc.is(t + 1, C_Hex)) c = escape_end(sc, t);
        else c = t + 2;
    }
}

// Sets extra of each opening token to the index of its closing token, letting a reader jump over a
// block in one step. Needs the Eof token to be in place already.
void link_blocks(Tokens& t) {
    std::vector<uint32_t> stack;
    uint32_t n = uint32_t(t.size());
    for (uint32_t i = 0; i < n; ++i) {
        Token_Kind k = t.kinds[i];
        if (k == Token_Kind::Function || k == Token_Kind::Open_Square ||
            k == Token_Kind::Open_Paren || k == Token_Kind::Open_Curly) {
            stack.push_back(i);
        } else if ((k == Token_Kind::Close_Square || k == Token_Kind::Close_Paren ||
                    k == Token_Kind::Close_Curly) &&
                   !stack.empty()) {
            Token_Kind open = t.kinds[stack.back()];
            Token_Kind want = open == Token_Kind::Open_Square  ? Token_Kind::Close_Square
                              : open == Token_Kind::Open_Curly ? Token_Kind::Close_Curly
                                                               : Token_Kind::Close_Paren;
            // A closer that does not match the innermost open block is ignored. In "(])" the "]"
            // is passed over and token 0 links to token 2.
            if (k == want) {
                t.extra[stack.back()] = i;
                stack.pop_back();
            }
        }
    }
    // Blocks still open run to the Eof token: in "{(}" the "}" cannot close the "(", so tokens 0
    // and 1 both link to 3.
    for (uint32_t i : stack) t.extra[i] = n - 1;
}

} // namespace

// The tokens hold offsets into text and no characters, so the same text must be passed again to
// token_value, url_value and token_is.
Tokens tokenize(std::string_view text) {
    Tokens t;
    size_t reserve = text.size() / 5 + 16;
    t.kinds.reserve(reserve);
    t.flags.reserve(reserve);
    t.starts.reserve(reserve);
    t.ends.reserve(reserve);
    t.extra.reserve(reserve);
    Scanner sc{text, t};
    size_t p = 0;
    // A UTF-8 byte order mark is skipped, yet offsets still count from the start of the text, mark
    // included.
    if (text.size() >= 3 && sc.at(0) == 0xEF && sc.at(1) == 0xBB && sc.at(2) == 0xBF) p = 3;
    while (p < sc.n()) {
        uint8_t b = sc.at(p);
        if (sc.is(p, C_Space)) {
            size_t q = p;
            while (sc.is(q, C_Space)) ++q;
            sc.emit(Token_Kind::Whitespace, 0, p, q);
            p = q;
            continue;
        }
        auto one = [&](Token_Kind k) {
            sc.emit(k, 0, p, p + 1);
            ++p;
        };
        auto delim = [&] {
            sc.emit(Token_Kind::Delim, 0, p, p + 1, b);
            ++p;
        };
        switch (b) {
        case '"':
        case '\'': p = consume_string(sc, p); continue;
        case '#':
            if (sc.is(p + 1, C_Name) || (p + 1 < sc.n() && sc.at(p + 1) == '\\' &&
                                         (p + 2 >= sc.n() || !sc.is(p + 2, C_Newline)))) {
                // Hash_Id tells whether the name after "#" is a proper identifier: "#a1" gets it,
                // "#1a" is a Hash without it.
                uint8_t flags = would_start_ident(sc, p + 1) ? Hash_Id : 0;
                size_t q = ident_sequence(sc, p + 1, flags);
                sc.emit(Token_Kind::Hash, flags, p, q);
                p = q;
            } else {
                delim();
            }
            continue;
        case '(': one(Token_Kind::Open_Paren); continue;
        case ')': one(Token_Kind::Close_Paren); continue;
        case ',': one(Token_Kind::Comma); continue;
        case ':': one(Token_Kind::Colon); continue;
        case ';': one(Token_Kind::Semicolon); continue;
        case '[': one(Token_Kind::Open_Square); continue;
        case ']': one(Token_Kind::Close_Square); continue;
        case '{': one(Token_Kind::Open_Curly); continue;
        case '}': one(Token_Kind::Close_Curly); continue;
        case '+':
        case '.':
            if (would_start_number(sc, p)) p = consume_numeric(sc, p);
            else delim();
            continue;
        case '-':
            // The order matters: "-->" also looks like an identifier because of its "--", so it
            // has to be tested before would_start_ident.
            if (would_start_number(sc, p)) p = consume_numeric(sc, p);
            else if (p + 2 < sc.n() && sc.at(p + 1) == '-' && sc.at(p + 2) == '>') {
                sc.emit(Token_Kind::Cdc, 0, p, p + 3);
                p += 3;
            } else if (would_start_ident(sc, p)) p = consume_ident_like(sc, p);
            else delim();
            continue;
        case '/':
            if (p + 1 < sc.n() && sc.at(p + 1) == '*') {
                size_t s = p + 2;
                for (;;) {
                    s = find_any3(sc, s, sc.n(), '*', '*', '*');
                    if (s >= sc.n()) {
                        p = sc.n();
                        break;
                    }
                    if (s + 1 < sc.n() && sc.at(s + 1) == '/') {
                        p = s + 2;
                        break;
                    }
                    ++s;
                }
            } else {
                delim();
            }
            continue;
        case '<':
            if (p + 3 < sc.n() && sc.s.substr(p + 1, 3) == "!--") {
                sc.emit(Token_Kind::Cdo, 0, p, p + 4);
                p += 4;
            } else {
                delim();
            }
            continue;
        case '@':
            if (would_start_ident(sc, p + 1)) {
                uint8_t flags = 0;
                size_t q = ident_sequence(sc, p + 1, flags);
                sc.emit(Token_Kind::At_Keyword, flags, p, q);
                p = q;
            } else {
                delim();
            }
            continue;
        case '\\':
            if (p + 1 < sc.n() && sc.is(p + 1, C_Newline)) delim();
            else p = consume_ident_like(sc, p);
            continue;
        default: break;
        }
        if (sc.is(p, C_Digit)) p = consume_numeric(sc, p);
        else if (sc.is(p, C_Name_Start)) p = consume_ident_like(sc, p);
        else delim();
    }
    // The empty Eof token is emitted even for empty text, and link_blocks uses it as the end of
    // unclosed blocks.
    sc.emit(Token_Kind::Eof, 0, sc.n(), sc.n());
    link_blocks(t);
    return t;
}

// Turns raw token text, already without quotes or prefix, into its value. in_string matters for a
// trailing backslash alone: dropped in a string, U+FFFD elsewhere.
std::string decode(std::string_view raw, bool in_string) {
    std::string out;
    out.reserve(raw.size());
    auto hex = [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    };
    auto space = [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
    };
    size_t i = 0, n = raw.size();
    while (i < n) {
        char c = raw[i];
        if (c == '\0') {
            base::utf8_append(out, base::replacement_char);
            ++i;
        } else if (c == '\r' || c == '\f') {
            out += '\n';
            i += (c == '\r' && i + 1 < n && raw[i + 1] == '\n') ? 2 : 1;
        } else if (c != '\\') {
            out += c;
            ++i;
        } else if (i + 1 >= n) {
            if (!in_string) base::utf8_append(out, base::replacement_char);
            ++i;
        } else if (raw[i + 1] == '\n' || raw[i + 1] == '\f' || raw[i + 1] == '\r') {
            // A backslash before a newline is a line continuation and adds nothing to the value;
            // CR LF after it counts as one newline.
            i += (raw[i + 1] == '\r' && i + 2 < n && raw[i + 2] == '\n') ? 3 : 2;
        } else if (hex(raw[i + 1])) {
            // Mirrors escape_end: up to six digits, then one optional whitespace. For "\6e " v is
            // 6 * 16 + 14 = 110, the letter n.
            uint32_t v = 0;
            size_t k = i + 1;
            for (; k < n && k - (i + 1) < 6 && hex(raw[k]); ++k) {
                char h = raw[k];
                v = v * 16 + uint32_t(h <= '9' ? h - '0' : (h | 0x20) - 'a' + 10);
            }
            if (k < n && space(raw[k]))
                k += (raw[k] == '\r' && k + 1 < n && raw[k + 1] == '\n') ? 2 : 1;
            // Zero, surrogates and values above 0x10FFFF are not characters that can be encoded,
            // so they become U+FFFD.
            if (v == 0 || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) v = base::replacement_char;
            base::utf8_append(out, v);
            i = k;
        } else {
            ++i; // the backslash
            if (raw[i] == '\0') {
                base::utf8_append(out, base::replacement_char);
                ++i;
                continue;
            }
            // The escaped character is copied here, not on the next turn, so that the second of
            // two backslashes is not taken for the start of another escape.
            out += raw[i];
            if (static_cast<unsigned char>(raw[i++]) >= 0x80)
                while (i < n && (static_cast<unsigned char>(raw[i]) & 0xC0) == 0x80)
                    out += raw[i++];
        }
    }
    return out;
}

std::string_view url_value(std::string_view text, const Tokens& t, size_t i, std::string& store) {
    size_t b = t.starts[i] + 4, e = t.ends[i];
    auto space = [&](size_t k) {
        char c = text[k];
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
    };
    while (b < e && space(b)) ++b;
    if (b >= e) return {};
    if (text[e - 1] == ')') --e;
    while (e > b && space(e - 1)) {
        if (e >= b + 2 && text[e - 2] == '\\') break;
        --e;
    }
    std::string_view raw = text.substr(b, e - b);
    if (!(t.flags[i] & Needs_Decode)) return raw;
    store = decode(raw, false);
    return store;
}

// The result points into text, or into store when decoding was needed. Both must outlive it, and
// reusing store for another token invalidates an earlier decoded result.
std::string_view token_value(std::string_view text, const Tokens& t, size_t i, std::string& store) {
    size_t s = t.starts[i], e = t.ends[i];
    Token_Kind k = t.kinds[i];
    bool in_string = false;
    switch (k) {
    case Token_Kind::Ident: break;
    case Token_Kind::At_Keyword:
    case Token_Kind::Hash: ++s; break;
    case Token_Kind::Function: --e; break;
    case Token_Kind::String:
        ++s;
        if (!(t.flags[i] & Unterminated)) --e;
        in_string = true;
        break;
    case Token_Kind::Bad_String:
        ++s;
        in_string = true;
        break;
    case Token_Kind::Url: return url_value(text, t, i, store);
    // The value of a dimension is its unit, "px" for "10px"; the number comes from number_value.
    case Token_Kind::Dimension: s = t.nums[t.extra[i]].unit_start; break;
    default: return text.substr(s, e - s);
    }
    std::string_view raw = text.substr(s, e - s);
    bool needs = t.flags[i] & Needs_Decode;
    // consume_string sets Needs_Decode for backslashes alone, so a bare NUL has to be looked for
    // here. The explicit length 3 is needed because the literal starts with a NUL.
    if (!needs && k == Token_Kind::String)
        needs = raw.find_first_of(std::string_view("\0\f\r", 3)) != std::string_view::npos;
    if (!needs) return raw;
    store = decode(raw, in_string);
    return store;
}

// Only the token's side is lowercased, and only for ASCII letters, so keyword must be given in
// lower case. Escapes are decoded first, and "@", "#" and the "(" of a function are not part of
// the comparison.
bool token_is(std::string_view text, const Tokens& t, size_t i, std::string_view keyword) {
    Token_Kind k = t.kinds[i];
    if (k != Token_Kind::Ident && k != Token_Kind::Function && k != Token_Kind::At_Keyword &&
        k != Token_Kind::Hash)
        return false;
    std::string store;
    std::string_view v = token_value(text, t, i, store);
    if (v.size() != keyword.size()) return false;
    for (size_t j = 0; j < v.size(); ++j) {
        char c = v[j];
        if (c >= 'A' && c <= 'Z') c = char(c + 32);
        if (c != keyword[j]) return false;
    }
    return true;
}

// Valid for Number, Percentage and Dimension tokens, since extra is an index into nums for those
// kinds alone. A percentage is returned as written: "50%" gives 50.
double number_value(const Tokens& t, size_t i) { return t.nums[t.extra[i]].value; }

} // namespace css
