// The tool's pattern layer: engine options from the classic choices, error texts, warnings, and
// the facts behind the commands' fast paths. Covered by tools/cmd/test/rx_test.cpp.
#include "tools/cmd/kt/rx/rx.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>

#include "base/text_rows.h"
#include "regex/parse.h"

namespace kt::rx {

namespace {

// The engine's words for the last failed compile on this thread.
thread_local char t_last_msg[regex::regex_msg_cap];
// Written by a failed compile and read by error_text for Error_Engine, so the words must be
// fetched before this thread's next failing compile replaces them. A successful compile leaves
// them alone.
thread_local size_t t_last_len = 0;

// An error code is an index into this table, so the order is tied to the numbers error_code
// returns: 3 is the unmatched "(" text. Insert nothing in the middle without renumbering there.
constexpr std::string_view texts_source[] = {
    "",
    "Unmatched [, [^, [:, [., or [=",
    "character class syntax is [[:space:]], not [:space:]",
    "Unmatched ( or \\(",
    "Unmatched ) or \\)",
    "Unmatched \\{",
    "Invalid content of \\{\\}",
    "Invalid back reference",
    "Trailing backslash",
    "Invalid range end",
    "Invalid character class name",
    "Invalid preceding regular expression",
    "Regular expression too big",
};
constexpr auto texts = base::text_rows<texts_source, base::whole_row>();
// Lies past the table's last index, 12, and past Error_Engine, 13, so error_text falls through to
// its general message.
constexpr uint8_t Error_Generic = 14;

uint8_t error_code(regex::Error_Kind k, bool perl) {
    using regex::Error_Kind;
    switch (k) {
    case Error_Kind::None:
    case Error_Kind::Syntax: return perl ? Error_Engine : 12;
    case Error_Kind::Brack: return 1;
    case Error_Kind::Class_Syntax: return 2;
    case Error_Kind::Paren: return 3;
    case Error_Kind::Rparen: return 4;
    case Error_Kind::Brace: return 5;
    case Error_Kind::Badbr: return 6;
    case Error_Kind::Subreg: return 7;
    case Error_Kind::Escape: return 8;
    case Error_Kind::Range: return 9;
    case Error_Kind::Ctype: return 10;
    case Error_Kind::Badrpt: return 11;
    case Error_Kind::Esize:
    case Error_Kind::Too_Big: return 12;
    }
    return Error_Generic;
}

// The end of the bracket expression that starts at p[i] ("["), or p.size() when it is not closed.
size_t bracket_end(std::string_view p, size_t i) {
    // A "]" directly after "[" or "[^" is a member and not the end, so both are stepped over
    // first: in "[]a]" the search starts at "a" and the result is 4.
    size_t j = i + 1;
    if (j < p.size() && p[j] == '^') j++;
    if (j < p.size() && p[j] == ']') j++;
    while (j < p.size() && p[j] != ']') {
        if (p[j] == '[' && j + 1 < p.size() &&
            (p[j + 1] == ':' || p[j + 1] == '.' || p[j + 1] == '=')) {
            // An inner item ends at its own character followed by "]", so that "]" must not close
            // the bracket. In "[[:alpha:]]" the ":]" is found at 8, the scan resumes at 10 and the
            // result is 11. An inner item left open runs to the end of the pattern.
            size_t k = p.find(std::string{p[j + 1], ']'}, j + 2);
            j = k == std::string_view::npos ? p.size() : k + 2;
            continue;
        }
        j++;
    }
    return j < p.size() ? j + 1 : p.size();
}

// The 256 bits lie in four words: the byte's top two bits pick the word, the low six the bit. "a"
// (97) is bit 33 of word 1.
void set_byte(Rx_Step& s, unsigned b) { s.set[b >> 6] |= uint64_t(1) << (b & 63); }

// The single-step form of a program that is one item: its first instruction, then Match.
void find_steps(Rx& rx) {
    // The steps are stored at the very end, so a return before that leaves nsteps at 0, meaning no
    // single-step form. A case that cannot be shown to take exactly one byte can therefore just
    // return. Groups rule the form out because a step has no place for their positions.
    const regex::Regex& re = *rx.program;
    if (re.ngroups != 0 || re.prog_len != 2 || re.prog[1].op != regex::Op::Match) return;
    const regex::Inst& in = re.prog[0];
    Rx_Step s;
    switch (in.op) {
    case regex::Op::Lit:
        if (in.text_len != 1) return;
        s.kind = Step_Kind::Byte_Set;
        set_byte(s, in.text[0]);
        break;
    case regex::Op::Char_Fold: {
        int64_t c = in.c;
        if (c < 0 || c > 127) return;
        // "k" and "s" also fold to characters outside ASCII unless the program reads bytes.
        if ((c == 'k' || c == 's' || c == 'K' || c == 'S') && !re.byte_mode) return;
        s.kind = Step_Kind::Byte_Set;
        set_byte(s, unsigned(c));
        // Both cases of a letter enter the set: "q" (113) also sets "Q" (81). A digit sets just
        // its own bit.
        if (c >= 'a' && c <= 'z') set_byte(s, unsigned(c - 32));
        if (c >= 'A' && c <= 'Z') set_byte(s, unsigned(c + 32));
        break;
    }
    case regex::Op::Any:
    case regex::Op::Any_No_Nl:
        // Read as UTF-8, "." can take a character of several bytes, which a one-byte step cannot
        // express.
        if (!re.byte_mode) return;
        s.kind = Step_Kind::Byte_Set;
        for (unsigned b = 0; b < 256; b++)
            if (in.op == regex::Op::Any || b != '\n') set_byte(s, b);
        break;
    case regex::Op::Class: {
        const regex::Cls* c = in.cls;
        if (!re.byte_mode) {
            // Read as UTF-8, a class is one byte only when it cannot take any other character.
            if (c->negated || (c->fold && !c->ascii_fold)) return;
            for (const regex::Cls_Item& it : c->items)
                if (it.is_prop ? !c->ascii_props : it.hi > 127) return;
        }
        s.kind = Step_Kind::Byte_Set;
        // Outside byte mode the tests above let through just classes confined to ASCII, so 0 to
        // 127 covers them; in byte mode all 256 values are asked of class_has.
        unsigned top = re.byte_mode ? 256 : 128;
        for (unsigned b = 0; b < top; b++)
            if (regex::class_has(c, int32_t(b))) set_byte(s, b);
        break;
    }
    case regex::Op::Assert:
        switch (regex::Assert_Kind(in.a)) {
        case regex::Assert_Kind::Text_Start:
        case regex::Assert_Kind::Line_Start:
        case regex::Assert_Kind::Line_Start_Any: s.kind = Step_Kind::Start_Anchor; break;
        case regex::Assert_Kind::Text_End:
        case regex::Assert_Kind::Line_End: s.kind = Step_Kind::End_Anchor; break;
        default: return;
        }
        break;
    default: return;
    }
    rx.steps[0] = s;
    rx.steps[1] = Rx_Step{};
    rx.nsteps = 2;
}

// Copies nothing: Rx::literal built from it points at the needle's bytes and must not be used
// after destroy releases the program.
std::string_view needle_view(const regex::Needle& n) {
    return {reinterpret_cast<const char*>(n.bytes), size_t(n.len)};
}

} // namespace

Compiled compile(std::string_view pattern, Syntax syntax, bool icase, bool utf8, Whole whole,
                 uint8_t mode, base::Allocator a) {
    regex::Regex_Options o;
    o.syntax = syntax == Syntax::Basic      ? regex::Syntax::Basic
               : syntax == Syntax::Extended ? regex::Syntax::Extended
                                            : regex::Syntax::Perl;
    const bool perl = syntax == Syntax::Perl;
    uint16_t f = 0;
    if (icase) f |= regex::Icase;
    if (mode & Mode_Dot_Newline) f |= regex::Dotall;
    if (mode & Mode_Multiline) f |= regex::Multiline;
    // The classic dialects follow POSIX, where the longest of the leftmost matches wins, while
    // Perl takes the first alternative that succeeds. On "ab" the pattern "a|ab" matches "ab" in
    // the extended dialect and "a" in Perl's.
    if (!perl) f |= regex::Longest;
    if (!utf8) f |= regex::Bytes;
    if (mode & Mode_Gnu_Escapes) f |= regex::Gnu_Ops;
    o.flags = f;
    o.whole = whole == Whole::Line   ? regex::Whole::Text
              : whole == Whole::Word ? regex::Whole::Word
                                     : regex::Whole::None;

    Compiled out;
    regex::Compiled c = regex::compile(pattern, o, a);
    if (!c.regex) {
        t_last_len = c.error.msg_len;
        std::memcpy(t_last_msg, c.error.msg, t_last_len);
        out.error = error_code(c.error.kind, perl);
        // The engine's program step reports a reference to a group that does not exist with
        // the kind of an oversized pattern: its own words say what is wrong, "too big" would not.
        std::string_view msg(c.error.msg, c.error.msg_len);
        if (perl && (msg == "invalid backref number/name" || msg.starts_with("undefined name <")))
            out.error = Error_Engine;
        return out;
    }
    auto* rx = static_cast<Rx*>(base::mem_alloc(a, sizeof(Rx)));
    if (!rx) {
        // No Rx exists yet for destroy to work on, so the compiled program has to be released
        // here.
        regex::destroy(c.regex);
        out.error = 12;
        return out;
    }
    // mem_alloc hands out raw storage, so the object is constructed in place; destroy mirrors this
    // with an explicit destructor call before mem_free.
    new (rx) Rx();
    rx->alloc = a;
    rx->program = c.regex;
    regex::matcher_init(rx->matcher, c.regex, a);
    rx->groups = c.regex->ngroups;
    rx->backrefs = c.regex->has_backrefs;
    rx->perl = perl;
    rx->icase = icase;
    rx->utf8 = utf8;
    find_steps(*rx);
    const regex::Regex& re = *c.regex;
    // A whole mode adds a condition that the literal's bytes do not check: under Whole::Word "cat"
    // must not be found in "concat".
    if (re.pure != regex::Lit_Kind::None && whole == Whole::Any) {
        rx->pure_literal = true;
        rx->literal = needle_view(re.pure == regex::Lit_Kind::Exact ? re.lit_exact : re.lit_fold);
    } else if (!icase) {
        // A longer required literal rules out more text before the engine has to run: with lead
        // "foo" and inner "barbaz" the latter is kept, and a tie keeps the lead. A folded inner
        // literal is dropped because a byte-for-byte search would miss its other spellings.
        std::string_view lead = needle_view(re.lead);
        std::string_view inner =
            re.inner == regex::Lit_Kind::Fold ? std::string_view() : needle_view(re.lit_exact);
        rx->literal = inner.size() > lead.size() ? inner : lead;
    }
    uint8_t n = re.px_notes;
    out.warnings = uint8_t((n & regex::Note_Star ? Star_At_Start : 0) |
                           (n & regex::Note_Plus ? Plus_At_Start : 0) |
                           (n & regex::Note_Question ? Quest_At_Start : 0) |
                           (n & regex::Note_Interval ? Brace_At_Start : 0));
    out.rx = rx;
    return out;
}

std::string_view error_text(uint8_t code) {
    if (code == Error_Engine) return {t_last_msg, t_last_len};
    if (code < std::size(texts)) return texts[code];
    return "Invalid regular expression";
}

bool is_match(Rx& rx, std::string_view text) { return regex::rx_is_match(rx.matcher, text); }

bool find_caps(Rx& rx, std::string_view text, int64_t start, std::span<int64_t> slots) {
    // The whole match and each group take two slots, so 3 groups need 8. The sed substitution
    // passes at most 20, which for 12 groups, needing 26, goes through the copy below.
    const size_t want = size_t(2 * (rx.groups + 1));
    if (slots.size() >= want) return regex::find_at(rx.matcher, text, start, slots).found;
    // The matcher's own slots serve a shorter array.
    regex::Find f = regex::find_at(rx.matcher, text, start);
    if (!f.found) return false;
    // The copy stops where the shorter of the two arrays ends; slots past the matcher's own count
    // keep their old values.
    for (size_t i = 0; i < slots.size() && i < size_t(rx.matcher.ncaps); i++)
        slots[i] = rx.matcher.caps[i];
    return true;
}

regex::Line next_line_match(Rx& rx, std::string_view text, int64_t start, uint8_t eol) {
    return regex::rx_find_line(rx.matcher, text, start, eol);
}

bool automaton_ok(const Rx& rx) { return rx.program->auto_prog != nullptr; }

// Counts open parentheses, ignoring escaped characters and bracket contents: "a(b))" is back at 0
// after the first ")" and returns true at the second, while "[)]" returns false. Parentheses left
// open are not reported.
bool stray_close_paren(std::string_view p) {
    int depth = 0;
    for (size_t i = 0; i < p.size(); i++) {
        char c = p[i];
        if (c == '\\') {
            i++;
        } else if (c == '[') {
            // One less, since the loop's own i++ then lands on the byte after the bracket. An
            // unclosed bracket gives p.size(), which ends the loop.
            i = bracket_end(p, i) - 1;
        } else if (c == '(') {
            depth++;
        } else if (c == ')') {
            if (depth == 0) return true;
            depth--;
        }
    }
    return false;
}

void destroy(Rx* rx) {
    if (!rx) return;
    // The allocator is stored inside the block being freed, so it is copied out first. The matcher
    // goes before the program it was initialised with. A null argument is accepted, which Rx_Owner
    // relies on after being moved from.
    base::Allocator a = rx->alloc;
    regex::matcher_destroy(rx->matcher);
    regex::destroy(rx->program);
    rx->~Rx();
    base::mem_free(a, rx, sizeof(Rx));
}

} // namespace kt::rx
