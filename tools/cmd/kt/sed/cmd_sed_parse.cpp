// The stream editor's script parser: addresses, ranges, negation, commands with their
// arguments, labels, blocks, the s and y commands, and every script error with its position.
// Rows in tools/cmd/test/sed_test.cpp.
#include <cstring>

#include "regex/chars.h"
#include "tools/cmd/kt/lib/out.h"
#include "tools/cmd/kt/sed/cmd_sed.h"

namespace kt::sed {

namespace {

// Yields 0 past the end of the script, which a zero byte in the script would also give, so code
// that must tell the two apart asks at_end as well.
char peek_char(const Sed& s, size_t ahead = 0) {
    return s.cursor + ahead < s.script.size() ? s.script[s.cursor + ahead] : 0;
}
bool at_end(const Sed& s) { return s.cursor >= s.script.size(); }

void skip_blanks(Sed& s) {
    while (!at_end(s) && (peek_char(s) == ' ' || peek_char(s) == '\t')) s.cursor++;
}

// Reads decimal digits at the cursor and tells whether there were any. With none, *v becomes 0 and
// the cursor stays, so a caller with an optional number can ignore the result and take 0.
bool read_number(Sed& s, int64_t* v) {
    bool any = false;
    int64_t n = 0;
    while (!at_end(s) && peek_char(s) >= '0' && peek_char(s) <= '9') {
        // Keeps n from overflowing: n is below 2^58 before the step, so n * 10 + 9 stays under
        // 2^62. Once n reaches that bound, further digits are still consumed but no longer change
        // the value, so they are not mistaken for a command.
        if (n < (int64_t(1) << 58)) n = n * 10 + (peek_char(s) - '0');
        s.cursor++;
        any = true;
    }
    *v = n;
    return any;
}

bool is_space_byte(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

std::string trim(std::string_view t) {
    size_t a = 0, b = t.size();
    while (a < b && is_space_byte(t[a])) a++;
    while (b > a && is_space_byte(t[b - 1])) b--;
    return std::string(t.substr(a, b - a));
}

// Up to ';' or a newline (consumed), trimmed.
// A label ends at ';' or a newline (consumed), or at a '}' (left to close its block).
std::string read_label(Sed& s) {
    size_t start = s.cursor;
    while (!at_end(s) && peek_char(s) != ';' && peek_char(s) != '\n') s.cursor++;
    // Blanks inside the label stay and those around it go: from "end ; p" the label is "end" and
    // the cursor lands on the blank before p.
    std::string l = trim(std::string_view(s.script).substr(start, s.cursor - start));
    // As the terminator is consumed here, the branch commands must skip end_of_command, which
    // would take the command that follows for extra characters.
    if (!at_end(s)) s.cursor++;
    return l;
}

// After blanks, to the end of the line (the newline consumed); trailing blanks are kept.
std::string read_filename(Sed& s) {
    skip_blanks(s);
    // A ';' or '}' does not end the name: "w out;p" writes to a file called "out;p", so the next
    // command has to start on a new line.
    size_t start = s.cursor;
    while (!at_end(s) && peek_char(s) != '\n') s.cursor++;
    std::string name = s.script.substr(start, s.cursor - start);
    if (!at_end(s)) s.cursor++;
    return name;
}

// Checks that nothing but a separator follows a command. A ';' or newline is consumed, while '#'
// and '}' are left in place because the parser must still read them as a comment and as the end of
// a block.
bool end_of_command(Tool_Ctx& cx, Sed& s) {
    skip_blanks(s);
    char c = peek_char(s);
    if (at_end(s) || c == ';' || c == '\n') {
        if (!at_end(s)) s.cursor++;
        return true;
    }
    if (c == '#' || c == '}') return true;
    // Stepping over the offending character first makes the reported position count it: in "pp"
    // the cursor moves to 2 and the message says char 2.
    s.cursor++;
    report_error(cx, s, "extra characters after command");
    return false;
}

// Tells whether a literal c needs a backslash in the chosen syntax. The second set counts in
// extended syntax alone, since in basic syntax a backslash before one of those characters can turn
// it into an operator instead of a literal.
bool pattern_special(char c, bool extended) {
    if (std::strchr("$*.[\\]^", c)) return true;
    return extended && std::strchr("()+?{|}", c);
}

// The bracket expression starting at text[i] ("["): the index just past its "]", or npos.
size_t bracket_span(std::string_view t, size_t i) {
    size_t j = i + 1;
    if (j < t.size() && t[j] == '^') j++;
    // A "]" directly after "[" or "[^" is a member of the set and does not close it.
    if (j < t.size() && t[j] == ']') j++;
    while (j < t.size() && t[j] != ']') {
        if (t[j] == '\n') return std::string_view::npos;
        // A class such as [:digit:] is skipped as a unit so that its own "]" does not end the set.
        // In "[[:digit:]x]" the search finds ":]" at 8, j goes on from 10, and the result is 12.
        // Without a closing pair the "[" counts as a plain member.
        if (t[j] == '[' && j + 1 < t.size() && std::strchr(".:=", t[j + 1])) {
            size_t k = t.find(std::string{t[j + 1], ']'}, j + 2);
            if (k != std::string_view::npos) {
                j = k + 2;
                continue;
            }
        }
        j++;
    }
    return j < t.size() ? j + 1 : std::string_view::npos;
}

// A pattern up to the unescaped delimiter, escapes left for the compiler.
bool read_delimited(Sed& s, char delim, std::string* out) {
    out->clear();
    std::string_view t = s.script;
    while (!at_end(s)) {
        char c = t[s.cursor];
        // A raw newline is refused before the delimiter test. The cursor stays on it, so the
        // caller's error points at the end of that line.
        if (c == '\n') return false;
        if (c == delim) {
            s.cursor++;
            return true;
        }
        // A delimiter inside a bracket expression does not end the pattern, so s/[/]/x/ has the
        // pattern "[/]". The span is copied untouched, backslashes included, and convert_escapes
        // looks into it later.
        if (c == '[') {
            size_t e = bracket_span(t, s.cursor);
            if (e == std::string_view::npos) {
                // No closing "]" on this line: the pattern cannot be terminated.
                while (!at_end(s) && peek_char(s) != '\n') s.cursor++;
                return false;
            }
            out->append(t.substr(s.cursor, e - s.cursor));
            s.cursor = e;
            continue;
        }
        if (c == '\\') {
            if (s.cursor + 1 >= t.size()) {
                s.cursor++;
                return false;
            }
            char n = t[s.cursor + 1];
            s.cursor += 2;
            if (n == delim) {
                // An escaped delimiter stands for the character itself. With '|' as the delimiter,
                // "a\|b" becomes "a|b" in basic syntax, where a bare '|' is literal, but keeps its
                // backslash in extended syntax, where a bare one would mean alternation.
                if (pattern_special(n, s.extended) && n != '\n') *out += '\\';
                *out += n;
            } else if (n == '\n') {
                *out += "\\n";
            } else {
                *out += '\\';
                *out += n;
            }
            // Other escapes pass through as two characters, so the second one is not examined
            // again: in "\\/" the pair "\\" is taken whole and the slash after it still ends the
            // pattern.
            continue;
        }
        *out += c;
        s.cursor++;
    }
    return false;
}

// Covers the digits of the smaller bases too: the caller compares the result with its base, and -1
// marks a character that is no digit at all.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

} // namespace

// \cX, \dNNN, \oNNN, \xHH starting at t[i] (the letter after the backslash): the byte and the
// length read (letter included), or 0 when they form no escape.
size_t numeric_escape(std::string_view t, size_t i, char* out) {
    if (i >= t.size()) return 0;
    char l = t[i];
    if (l == 'c') {
        if (i + 1 >= t.size()) return 0;
        char x = t[i + 1];
        // Lower case is folded first so that \ca and \cA give the same byte: 0x41 ^ 0x40 = 1.
        if (x >= 'a' && x <= 'z') x = char(x - 32);
        *out = char(x ^ 0x40);
        return 2;
    }
    int base = l == 'd' ? 10 : l == 'o' ? 8 : l == 'x' ? 16 : 0;
    if (!base) return 0;
    // Two digits at most for hexadecimal, three for decimal and octal. Reading also stops at the
    // first digit outside the base: "o18" gives the byte 1 with length 2 and leaves the 8 as
    // ordinary text. Values over 255 keep their low eight bits, so "d300" gives 44.
    int max = base == 16 ? 2 : 3;
    int v = 0, n = 0;
    while (n < max && i + 1 + size_t(n) < t.size()) {
        int d = hex_value(t[i + 1 + size_t(n)]);
        if (d < 0 || d >= base) break;
        v = v * base + d;
        n++;
    }
    // A letter without digits is no numeric escape, and the caller falls back to its own rule for
    // an unknown one.
    if (!n) return 0;
    *out = char(v & 0xFF);
    // The length covers the letter and the digits but not the backslash, so callers move on by one
    // more than this: "\x41" returns 3 and takes up 4 bytes.
    return size_t(1 + n);
}

// A position here is the number of bytes read so far, so the character it means lies at pos - 1.
// That is why many callers advance the cursor before reporting. The function only prints; the
// caller has to return false itself.
void report_error(Tool_Ctx& cx, Sed& s, std::string_view msg, int64_t pos) {
    if (pos < 0) pos = int64_t(s.cursor);
    size_t at = size_t(std::max<int64_t>(pos - 1, 0));
    // Needs at least one piece, and the pieces in order of their start: the last one that starts
    // at or before the character wins.
    const Script_Piece* piece = &s.pieces[0];
    for (const Script_Piece& p : s.pieces)
        if (p.start <= at) piece = &p;
    std::string m(msg);
    if (piece->file_name.empty()) {
        // The newline that ends each expression is not part of its text: a position past it
        // is the expression's end.
        size_t end =
            piece + 1 < s.pieces.data() + s.pieces.size() ? (piece + 1)->start : s.script.size();
        // For the script "p\npp\n" made of two expressions, position 4 falls in the second piece,
        // which starts at 2. There len is 5 - 2 - 1 = 2, and the message says char 2.
        int64_t len = int64_t(end - piece->start) - 1;
        fail(cx, "-e expression #%d, char %lld: %s", piece->expression_number,
             (long long)std::min(pos - int64_t(piece->start), len), m.c_str());
    } else {
        int64_t line = 1;
        // Lines are counted from the start of the piece, so each script file begins again at 1. A
        // newline at the reported character itself is not counted and belongs to the line it ends.
        for (size_t i = piece->start; i < at && i < s.script.size(); i++)
            line += s.script[i] == '\n';
        fail(cx, "file %s line %lld: %s", piece->file_name.c_str(), (long long)line, m.c_str());
    }
}

namespace {

// The pattern text with the stream editor's escapes decoded for the compiler.
std::string convert_escapes(std::string_view p, bool extended) {
    // Without a backslash there is nothing to decode, and the pattern is handed on as it is.
    if (p.find('\\') == std::string_view::npos) return std::string(p);
    std::string out;
    bool in_bracket = false;
    for (size_t i = 0; i < p.size(); i++) {
        char c = p[i];
        if (!in_bracket) {
            if (c == '\\') {
                if (i + 1 >= p.size()) {
                    out += c;
                    continue;
                }
                char b;
                if (size_t n = numeric_escape(p, i + 1, &b)) {
                    // A byte written as a number is meant literally, so one that is special gets a
                    // backslash: "\x2a" becomes "\*", which matches a star rather than repeating
                    // what stands before it.
                    if (pattern_special(b, extended)) out += '\\';
                    out += b;
                    i += n;
                } else {
                    out += c;
                    // Both characters are copied in one step, so "\[" does not open a bracket
                    // expression here and the second half of "\\" does not start a new escape.
                    out += p[++i];
                }
                continue;
            }
            out += c;
            if (c == '[') {
                in_bracket = true;
                // A leading "^" and a "]" right after it are copied at once; otherwise the "]"
                // would be taken for the end of the set. This must agree with bracket_span, which
                // found the same set earlier.
                if (i + 1 < p.size() && p[i + 1] == '^') out += p[++i];
                if (i + 1 < p.size() && p[i + 1] == ']') out += p[++i];
            }
            continue;
        }
        if (c == ']') {
            in_bracket = false;
            out += c;
        } else if (c == '[' && i + 1 < p.size() && std::strchr(".:=", p[i + 1])) {
            size_t k = p.find(std::string{p[i + 1], ']'}, i + 2);
            if (k == std::string_view::npos) {
                out += c;
            } else {
                // A whole class is copied, closing pair included, and i is left on its "]" for the
                // loop to step past.
                out.append(p.substr(i, k + 2 - i));
                i = k + 1;
            }
        } else if (c == '\\' && i + 1 < p.size()) {
            char n = p[i + 1];
            // Inside brackets a backslash is an ordinary member in POSIX syntax, so escapes like
            // "[\n]" are turned into their byte here. Outside brackets they are left to the
            // compiler, which is run with the GNU escapes enabled. The two strings pair up by
            // index.
            const char* from = "afnrtv";
            const char* to = "\a\f\n\r\t\v";
            char b;
            if (const char* f = n ? std::strchr(from, n) : nullptr) {
                out += to[f - from];
                i++;
            } else if (size_t len = numeric_escape(p, i + 1, &b)) {
                out += b;
                i += len;
            } else {
                // Only the backslash is copied, and the next character goes through the loop by
                // itself. In "[\]" the "]" therefore closes the set, which then holds a single
                // backslash.
                out += '\\';
            }
        } else {
            out += c;
        }
    }
    return out;
}

// A failed compile is reported at `err_pos` (-1: the cursor).
Sed_Regex* compile_re(Tool_Ctx& cx, Sed& s, std::string_view pattern, bool icase, bool multiline,
                      int64_t err_pos = -1) {
    // Builds the record the cycle matches with: the compiled pattern plus notes on simple shapes
    // that can be recognised without looking at the program again. Returns null after reporting an
    // error.
    uint8_t mode = rx::Mode_Dot_Newline | rx::Mode_Gnu_Escapes;
    if (multiline) mode |= rx::Mode_Multiline;
    rx::Compiled c = rx::compile(convert_escapes(pattern, s.extended),
                                 s.extended ? rx::Syntax::Extended : rx::Syntax::Basic, icase,
                                 s.utf8, rx::Whole::Any, mode, cx.alloc);
    if (!c.rx) {
        report_error(cx, s, rx::error_text(c.error), err_pos);
        return nullptr;
    }
    auto re = std::make_unique<Sed_Regex>();
    // The record takes ownership of the compiled program here; c.rx is still read below and stays
    // valid because re keeps it alive.
    re->rx = rx::Rx_Owner(c.rx);
    re->groups = c.rx->groups;
    // A pattern counts as a plain literal when its bytes are the entire condition, so case
    // folding, multiline mode and groups rule it out. An empty literal is left to the general
    // matcher.
    if (!icase && !multiline && c.rx->pure_literal && c.rx->groups == 0) {
        re->literal = std::string(c.rx->literal);
        re->is_literal = !re->literal.empty();
    }
    // Not set when case is ignored, since a match could then hold the same letters in another case
    // and a search for the exact bytes would miss it.
    if (!re->is_literal && !icase && !c.rx->literal.empty()) re->required = c.rx->literal;
    // Multiline patterns are kept out because their anchors also match at line breaks inside the
    // pattern space, while kinds 2 and 3 carry no such distinction.
    if (!multiline && !re->is_literal && c.rx->groups == 0 && c.rx->nsteps == 2) {
        switch (c.rx->steps[0].kind) {
        case rx::Step_Kind::Byte_Set:
            re->kind = 1;
            re->byteset = c.rx->steps[0];
            break;
        case rx::Step_Kind::Start_Anchor: re->kind = 2; break;
        case rx::Step_Kind::End_Anchor: re->kind = 3; break;
        default: break;
        }
    }
    // The Sed record owns the regex and commands hold bare pointers to it. They survive growth of
    // the vector because it stores unique_ptrs, so the records themselves do not move.
    s.regexes.push_back(std::move(re));
    return s.regexes.back().get();
}

// A pattern address after its opening delimiter has been found; false after an error.
bool parse_regex_addr(Tool_Ctx& cx, Sed& s, char delim, Sed_Addr* a) {
    std::string text;
    if (!read_delimited(s, delim, &text)) {
        report_error(cx, s, "unterminated address regex");
        return false;
    }
    bool icase = false, multi = false;
    // Upper case only, unlike the flags of s: in "/x/i" the i is already the insert command.
    while (peek_char(s) == 'I' || peek_char(s) == 'M') {
        (peek_char(s) == 'I' ? icase : multi) = true;
        s.cursor++;
    }
    a->kind = Addr_Kind::Regex;
    if (text.empty()) {
        // An empty pattern stands for the last one used, which was compiled with its own flags.
        // New ones cannot be applied to it, so "//I" is an error while "//" leaves the pointer
        // null for the run to resolve.
        if (icase || multi) {
            report_error(cx, s, "no previous regular expression");
            return false;
        }
        a->regex = nullptr;
        return true;
    }
    a->regex = compile_re(cx, s, text, icase, multi, int64_t(s.cursor));
    return a->regex != nullptr;
}

// Fills *a (kind None when there is no address); false after an error.
bool parse_address(Tool_Ctx& cx, Sed& s, Sed_Addr* a) {
    *a = Sed_Addr{};
    char c = peek_char(s);
    // No address is not an error here: the kind stays None, and the caller decides whether one was
    // required.
    if (at_end(s)) return true;
    if (c == '$') {
        s.cursor++;
        a->kind = Addr_Kind::Last;
        return true;
    }
    if (c == '/') {
        s.cursor++;
        return parse_regex_addr(cx, s, '/', a);
    }
    // "\cREc" takes any other character as the delimiter, so "\,/usr," matches "/usr" without
    // escaping the slash.
    if (c == '\\') {
        s.cursor++;
        if (at_end(s) || peek_char(s) == '\n') {
            report_error(cx, s, "unterminated address regex");
            return false;
        }
        char d = peek_char(s);
        s.cursor++;
        return parse_regex_addr(cx, s, d, a);
    }
    if (c >= '0' && c <= '9') {
        int64_t n;
        read_number(s, &n);
        // "first~step" has to be tested before the plain number, so that "0~4" becomes a Step and
        // escapes the limits on address 0. A missing step reads as 0.
        if (peek_char(s) == '~') {
            s.cursor++;
            int64_t step = 0;
            read_number(s, &step);
            a->kind = Addr_Kind::Step;
            a->n = n;
            a->step = step;
            return true;
        }
        // Zero has its own kind so that sed_parse can refuse it unless a pattern ends the range.
        a->kind = n == 0 ? Addr_Kind::Zero : Addr_Kind::Line;
        a->n = n;
    }
    return true;
}

// The text of a, i and c.
bool read_text(Tool_Ctx& cx, Sed& s, std::string* out) {
    skip_blanks(s);
    if (at_end(s) || peek_char(s) == '\n') {
        report_error(cx, s, "expected \\ after `a', `c' or `i'");
        return false;
    }
    if (peek_char(s) == '\\') {
        s.cursor++;
        if (peek_char(s) == '\n') s.cursor++;
    } else if (s.posix) {
        report_error(cx, s, "expected \\ after `a', `c' or `i'");
        return false;
    }
    out->clear();
    std::string_view t = s.script;
    while (!at_end(s)) {
        char c = t[s.cursor];
        // An unescaped newline ends the text. One after a backslash falls to the last branch below
        // and is added instead, which is how a text spans several lines; a ';' or '}' is plain
        // text.
        if (c == '\n') {
            s.cursor++;
            break;
        }
        if (c == '\\' && s.cursor + 1 < t.size()) {
            char n = t[s.cursor + 1];
            const char* from = "afnrtv";
            const char* to = "\a\f\n\r\t\v";
            char b;
            // The test of n matters because strchr also finds the terminating zero, which would
            // turn a zero byte into a match past the letters.
            if (const char* f = n ? std::strchr(from, n) : nullptr) {
                *out += to[f - from];
                s.cursor += 2;
            } else if (size_t len = numeric_escape(t, s.cursor + 1, &b)) {
                *out += b;
                s.cursor += 1 + len;
            } else {
                *out += n;
                s.cursor += 2;
            }
            continue;
        }
        // A lone backslash as the last byte of the script is dropped.
        if (c == '\\') {
            s.cursor++;
            continue;
        }
        *out += c;
        s.cursor++;
    }
    *out += '\n';
    return true;
}

// Reads one half of y and decodes it fully, as the characters are compared and counted directly
// and no compiler follows. An unknown escape such as "\q" stays as two characters and counts as
// two towards the length.
bool read_y_part(Sed& s, char delim, std::string* out) {
    out->clear();
    std::string_view t = s.script;
    while (!at_end(s)) {
        char c = t[s.cursor];
        if (c == '\n') return false;
        if (c == delim) {
            s.cursor++;
            return true;
        }
        if (c == '\\' && s.cursor + 1 < t.size()) {
            char n = t[s.cursor + 1];
            char b;
            if (n == '\n' || n == 'n') {
                *out += '\n';
            } else if (n == '\\') {
                *out += '\\';
            } else if (n == delim) {
                *out += delim;
            } else if (size_t len = numeric_escape(t, s.cursor + 1, &b)) {
                *out += b;
                s.cursor += 1 + len;
                // The numeric escape has its own length, so the fixed step of two below must be
                // skipped.
                continue;
            } else {
                *out += '\\';
                *out += n;
            }
            s.cursor += 2;
            continue;
        }
        *out += c;
        s.cursor++;
    }
    return false;
}

// Splits the text into code points, so that the two halves of y are paired by character and not by
// byte.
bool decode_all(std::string_view t, std::vector<int32_t>& out) {
    for (size_t i = 0; i < t.size();) {
        auto* p = reinterpret_cast<const uint8_t*>(t.data()) + i;
        regex::Decoded d = regex::char_at(p, int64_t(t.size() - i), false);
        out.push_back(d.cp);
        i += size_t(d.len);
    }
    return true;
}

bool parse_y(Tool_Ctx& cx, Sed& s, Sed_Cmd& c) {
    char delim = peek_char(s);
    std::string from, to;
    if (at_end(s) || delim == '\\' || delim == '\n') {
        report_error(cx, s, "unterminated `y' command");
        return false;
    }
    s.cursor++;
    if (!read_y_part(s, delim, &from) || !read_y_part(s, delim, &to)) {
        report_error(cx, s, "unterminated `y' command");
        return false;
    }
    // Starts as the identity, so bytes the command does not name map to themselves.
    for (int i = 0; i < 256; i++) c.ytable[i] = uint8_t(i);
    auto high = [](std::string_view t) {
        for (char ch : t)
            if ((unsigned char)ch >= 0x80) return true;
        return false;
    };
    // The byte table is enough unless a character takes several bytes. In UTF-8 "y/é/e/" has two
    // bytes against one but one code point on either side, so it is accepted through ymap, and
    // ytable stays the identity.
    if (s.utf8 && (high(from) || high(to))) {
        std::vector<int32_t> a, b;
        decode_all(from, a);
        decode_all(to, b);
        if (a.size() != b.size()) {
            report_error(cx, s, "strings for `y' command are different lengths");
            return false;
        }
        for (size_t i = 0; i < a.size(); i++) c.ymap[a[i]] = b[i];
        return true;
    }
    if (from.size() != to.size()) {
        report_error(cx, s, "strings for `y' command are different lengths");
        return false;
    }
    // With a character listed twice the later pair wins: y/aa/bc/ turns a into c. The map above
    // behaves alike.
    for (size_t i = 0; i < from.size(); i++) c.ytable[(unsigned char)from[i]] = uint8_t(to[i]);
    return true;
}

// s after its letter; *ended is set when the w flag consumed the rest of the line. The command
// is read in its three parts because each needs the one before: the pattern (any delimiter
// but a backslash or newline), then the replacement as a list of parts (literal text, & and
// \1 to \9, the case changes \U \L \u \l \E, escapes as GNU sed reads them), then the flags,
// whose I and M change how the pattern compiles, so it is compiled only after them. An empty
// pattern reuses the last regex at run time, which cannot take flags of its own. The errors
// found after the flags point where the flags end, and a reference past the pattern's groups is
// refused here rather than failing each line. e and w are refused in sandbox mode.
bool parse_s(Tool_Ctx& cx, Sed& s, Sed_Cmd& c, bool* ended) {
    char delim = peek_char(s);
    std::string pattern;
    if (at_end(s) || delim == '\\' || delim == '\n') {
        report_error(cx, s, "unterminated `s' command");
        return false;
    }
    s.cursor++;
    if (!read_delimited(s, delim, &pattern)) {
        report_error(cx, s, "unterminated `s' command");
        return false;
    }
    std::string lit;
    int max_group = 0;
    // Closes the literal run before a group or case part, so the parts stay in written order: the
    // replacement "x\1&" becomes Literal x, Group 1, Group 0. The clear puts the moved-from string
    // back into a known state.
    auto flush = [&] {
        if (!lit.empty()) c.parts.push_back({Repl_Part::Literal, std::move(lit), 0, 0});
        lit.clear();
    };
    std::string_view t = s.script;
    for (;;) {
        // A bare newline in the replacement is an error; a newline has to be written as \n or
        // follow a backslash.
        if (at_end(s) || t[s.cursor] == '\n') {
            report_error(cx, s, "unterminated `s' command");
            return false;
        }
        char ch = t[s.cursor];
        if (ch == delim) {
            s.cursor++;
            break;
        }
        if (ch == '&') {
            flush();
            c.parts.push_back({Repl_Part::Group, {}, 0, 0});
            s.cursor++;
            continue;
        }
        if (ch != '\\') {
            lit += ch;
            s.cursor++;
            continue;
        }
        if (s.cursor + 1 >= t.size()) {
            s.cursor++;
            report_error(cx, s, "unterminated `s' command");
            return false;
        }
        char n = t[s.cursor + 1];
        char b;
        // "\0" gives group 0, the same as &. The highest number is remembered because the group
        // count is unknown until the pattern has been compiled.
        if (n >= '0' && n <= '9') {
            flush();
            c.parts.push_back({Repl_Part::Group, {}, n - '0', 0});
            max_group = std::max(max_group, n - '0');
        } else if (std::strchr("ULulE", n) && n) {
            flush();
            c.parts.push_back({Repl_Part::Case, {}, 0, n});
        } else if (n == '\n') {
            lit += '\n';
        } else if (const char* f = n ? std::strchr("afnrtv", n) : nullptr) {
            lit += "\a\f\n\r\t\v"[f - "afnrtv"];
        } else if (size_t len = numeric_escape(t, s.cursor + 1, &b)) {
            lit += b;
            s.cursor += 1 + len;
            continue;
        } else {
            // The backslash is dropped and the character kept, which makes "\&" and an escaped
            // delimiter literal.
            lit += n;
        }
        s.cursor += 2;
    }
    flush();
    bool icase = false, multi = false, have_number = false;
    for (;;) {
        char f = peek_char(s);
        // The character that ends the flags is left unread for end_of_command to judge.
        if (at_end(s) || f == ' ' || f == '\t' || f == '\n' || f == ';' || f == '#' || f == '}')
            break;
        if (f == 'I' || f == 'i') {
            icase = true;
        } else if (f == 'M' || f == 'm') {
            multi = true;
        } else if (f == 'e') {
            if (s.sandbox) {
                s.cursor++;
                report_error(cx, s, "e/r/w commands disabled in sandbox mode");
                return false;
            }
            c.eval = true;
        } else if (f == 'g') {
            if (c.global) {
                s.cursor++;
                report_error(cx, s, "multiple `g' options to `s' command");
                return false;
            }
            c.global = true;
        } else if (f == 'p') {
            if (c.print_count && s.posix) {
                s.cursor++;
                report_error(cx, s, "multiple `p' options to `s' command");
                return false;
            }
            // A count rather than a switch, so that "pp" is kept as two outside POSIX mode.
            c.print_count++;
        } else if (f >= '0' && f <= '9') {
            if (have_number) {
                // The second number is read in full so that the error points past its last digit.
                read_number(s, &c.occurrence);
                report_error(cx, s, "multiple number options to `s' command");
                return false;
            }
            read_number(s, &c.occurrence);
            have_number = true;
            if (c.occurrence == 0) {
                report_error(cx, s, "number option to `s' command may not be zero");
                return false;
            }
            // read_number has already moved past the digits, and the step at the end of the loop
            // would swallow the next flag.
            continue;
        } else if (f == 'w') {
            s.cursor++;
            if (s.sandbox) {
                report_error(cx, s, "e/r/w commands disabled in sandbox mode");
                return false;
            }
            std::string name = read_filename(s);
            if (name.empty()) {
                report_error(cx, s, "missing filename in r/R/w/W commands");
                return false;
            }
            // The file is opened while parsing, so it is created or emptied even if no line is
            // ever substituted. Commands naming the same file share one Out_File and so write in
            // script order.
            c.out = open_out(cx, s, name);
            *ended = true;
            break;
        } else {
            s.cursor++;
            report_error(cx, s, "unknown option to `s'");
            return false;
        }
        s.cursor++;
    }
    // Errors found once the flags are read point where the flags ended.
    int64_t at = int64_t(s.cursor);
    if (pattern.empty()) {
        // With an empty pattern c.regex stays null. Group references cannot be checked against it
        // either, since which regex was last used is known only during the run.
        if (icase || multi) {
            report_error(cx, s, "no previous regular expression", at);
            return false;
        }
    } else {
        c.regex = compile_re(cx, s, pattern, icase, multi, at);
        if (!c.regex) return false;
        if (max_group > c.regex->groups) {
            report_error(
                cx, s, "invalid reference \\" + std::to_string(max_group) + " on `s' command's RHS",
                at);
            return false;
        }
    }
    return true;
}

// Reads one command whose addresses are already in c. The caller guarantees that the cursor is not
// at the end. Comments, labels and v return early and store nothing; the others are appended to
// s.commands, whose indexes serve as jump targets.
bool parse_command(Tool_Ctx& cx, Sed& s, Sed_Cmd c) {
    char cmd = s.script[s.cursor];
    if (cmd == '\n' || cmd == ';') {
        report_error(cx, s, "missing command");
        return false;
    }
    s.cursor++;
    c.cmd = cmd;
    bool has1 = c.addr1.kind != Addr_Kind::None, has2 = c.addr2.kind != Addr_Kind::None;
    bool check_end = true;
    switch (cmd) {
    case '#':
        if (has1) {
            report_error(cx, s, "comments don't accept any addresses");
            return false;
        }
        while (!at_end(s) && peek_char(s) != '\n') s.cursor++;
        return true;
    case ':': {
        if (has1) {
            report_error(cx, s, ": doesn't want any addresses");
            return false;
        }
        skip_blanks(s);
        size_t at = s.cursor;
        std::string label = read_label(s);
        if (label.empty()) {
            report_error(cx, s, "\":\" lacks a label", int64_t(at));
            return false;
        }
        // A label takes no slot of its own and points at the command that comes next, or one past
        // the last when nothing follows. If a name is repeated, the later place replaces the
        // earlier one.
        s.labels[label] = int64_t(s.commands.size());
        return true;
    }
    case '=':
    case 'D':
    case 'F':
    case 'G':
    case 'H':
    case 'N':
    case 'P':
    case 'd':
    case 'g':
    case 'h':
    case 'n':
    case 'p':
    case 'x':
    case 'z': break;
    case 'l':
    case 'L':
        skip_blanks(s);
        // The number is optional, and has_number keeps "l" apart from "l 0", as both leave number
        // at 0.
        c.has_number = read_number(s, &c.number);
        break;
    case 'q':
    case 'Q':
        if (has2) {
            report_error(cx, s, "command only uses one address");
            return false;
        }
        skip_blanks(s);
        c.has_number = read_number(s, &c.number);
        break;
    case 'r':
    case 'R':
    case 'w':
    case 'W': {
        if (s.sandbox) {
            report_error(cx, s, "e/r/w commands disabled in sandbox mode");
            return false;
        }
        c.arg = read_filename(s);
        if (c.arg.empty()) {
            report_error(cx, s, "missing filename in r/R/w/W commands");
            return false;
        }
        // Output files are opened and R files loaded whole during parsing, while r keeps just the
        // name in arg.
        if (cmd == 'w' || cmd == 'W') c.out = open_out(cx, s, c.arg);
        if (cmd == 'R') c.rfile = r_file(cx, s, c.arg);
        check_end = false;
        break;
    }
    case 'b':
    case 't':
    case 'T':
        skip_blanks(s);
        c.arg = read_label(s);
        check_end = false;
        break;
    case 'a':
    case 'i':
    case 'c':
        // read_text has consumed the newline that ends the text, so there is no separator left to
        // check.
        if (!read_text(cx, s, &c.arg)) return false;
        check_end = false;
        break;
    case 'e':
        if (s.sandbox) {
            report_error(cx, s, "e/r/w commands disabled in sandbox mode");
            return false;
        }
        skip_blanks(s);
        while (!at_end(s) && peek_char(s) != '\n') c.arg += s.script[s.cursor++];
        // The rest of the line belongs to the command, ';' included. The newline stays and is
        // skipped by sed_parse.
        check_end = false;
        break;
    case 's': {
        bool ended = false;
        if (!parse_s(cx, s, c, &ended)) return false;
        // After a w flag the newline is already consumed, and end_of_command would look at the
        // next line.
        check_end = !ended;
        break;
    }
    case 'y':
        if (!parse_y(cx, s, c)) return false;
        break;
    case '{':
        // Remembers the index this "{" is about to get, so its target can be filled in when the
        // block closes. Blocks nest because the list is used as a stack.
        s.blocks.push_back(int64_t(s.commands.size()));
        // A command may follow the brace directly, as in "{p", so no separator is required.
        check_end = false;
        break;
    case '}':
        if (has1) {
            report_error(cx, s, "} doesn't want any addresses");
            return false;
        }
        if (s.blocks.empty()) {
            report_error(cx, s, "unexpected `}'");
            return false;
        }
        // The "}" is stored as a command too, so the target lies one past it. In "2{p;d};x" the
        // "{" is 0 and the "}" is 3, which gives target 4, the x.
        s.commands[size_t(s.blocks.back())].target = int64_t(s.commands.size()) + 1;
        s.blocks.pop_back();
        break;
    case 'v':
        skip_blanks(s);
        while (!at_end(s) && peek_char(s) != ';' && peek_char(s) != '\n') s.cursor++;
        // The argument of v is skipped without being compared with anything.
        return end_of_command(cx, s);
    default: {
        std::string m = "unknown command: `";
        m += cmd;
        m += '\'';
        report_error(cx, s, m);
        return false;
    }
    }
    s.commands.push_back(std::move(c));
    return !check_end || end_of_command(cx, s);
}

} // namespace

bool sed_parse(Tool_Ctx& cx, Sed& s) {
    while (!at_end(s)) {
        char c = peek_char(s);
        if (c == ' ' || c == '\t' || c == '\n' || c == ';') {
            s.cursor++;
            continue;
        }
        // A comment without an address is dropped here. One with an address gets past this test
        // and is refused in parse_command.
        if (c == '#') {
            while (!at_end(s) && peek_char(s) != '\n') s.cursor++;
            continue;
        }
        Sed_Cmd cmd;
        if (!parse_address(cx, s, &cmd.addr1)) return false;
        if (cmd.addr1.kind != Addr_Kind::None) {
            skip_blanks(s);
            if (peek_char(s) == ',') {
                s.cursor++;
                skip_blanks(s);
                char d = peek_char(s);
                if (d == '+' || d == '~') {
                    s.cursor++;
                    int64_t n;
                    // Unlike the step in "first~step", the number after "+" or "~" is required.
                    if (!read_number(s, &n)) {
                        report_error(cx, s, "expected newer version of sed");
                        return false;
                    }
                    cmd.addr2.kind = d == '+' ? Addr_Kind::Plus : Addr_Kind::Multiple;
                    cmd.addr2.n = n;
                } else if (d >= '0' && d <= '9') {
                    // Read directly instead of through parse_address, so a second address of 0
                    // stays a Line and does not become the special Zero.
                    read_number(s, &cmd.addr2.n);
                    cmd.addr2.kind = Addr_Kind::Line;
                } else {
                    if (!parse_address(cx, s, &cmd.addr2)) return false;
                    if (cmd.addr2.kind == Addr_Kind::None) {
                        // The newline that ends an expression is not counted.
                        bool piece_end = peek_char(s) == '\n' && peek_char(s, 1) == 0;
                        // Points at the character found where the address should be: in "1,p" the
                        // cursor is 2 and the error says char 3, while for "1," with its final
                        // newline it says char 2.
                        report_error(cx, s, "unexpected `,'", int64_t(s.cursor) + !piece_end);
                        return false;
                    }
                }
            }
        }
        skip_blanks(s);
        while (peek_char(s) == '!') {
            s.cursor++;
            // Blanks may stand between the marks, so "! !" is caught as well as "!!".
            if (cmd.negate) {
                report_error(cx, s, "multiple `!'s");
                return false;
            }
            cmd.negate = true;
            skip_blanks(s);
        }
        if (at_end(s)) {
            report_error(cx, s, "missing command");
            return false;
        }
        // Address 0 only starts a range ended by a pattern.
        if (cmd.addr1.kind == Addr_Kind::Zero && cmd.addr2.kind != Addr_Kind::Regex) {
            s.cursor++;
            report_error(cx, s, "invalid usage of line address 0");
            return false;
        }
        if (!parse_command(cx, s, std::move(cmd))) return false;
    }
    if (!s.blocks.empty()) {
        // Position 0 is passed because the open brace may lie far back; the message then refers to
        // the start of the first piece.
        report_error(cx, s, "unmatched `{'", 0);
        return false;
    }
    // Branches are resolved after the whole script has been read, since a label may stand below
    // the jump to it.
    for (Sed_Cmd& c : s.commands) {
        if (c.cmd != 'b' && c.cmd != 't' && c.cmd != 'T') continue;
        if (c.arg.empty()) {
            // Without a label the jump goes one past the last command, which is the end of the
            // script.
            c.target = int64_t(s.commands.size());
            continue;
        }
        auto it = s.labels.find(c.arg);
        if (it == s.labels.end()) {
            fail(cx, "can't find label for jump to `%s'", c.arg.c_str());
            // The run has to end here: the iterator holds no label, and the line below would read
            // through it.
            finish(cx, 4);
        }
        c.target = it->second;
    }
    return true;
}

} // namespace kt::sed
