// Text helpers of the file commands: quoting styles and widths, sizes, times and zones, shell
// patterns, mode text, user and group names. Covered by tools/cmd/test/ls_test.cpp.
#include "tools/cmd/kt/ls/ls_text.h"

#include <cstdint>
#include <cstring>
#include <grp.h>
#include <iterator>
#include <new>
#include <pwd.h>
#include <vector>

#include "base/text_rows.h"
#include "base/utf8.h"
#include "tools/cmd/kt/lib/common.h"
#include "tools/cmd/kt/ls/ls_unicode.h"

namespace kt {

namespace {

// Combining and other zero-width characters.
constexpr base::Unicode_Range zero_width[] = {
    {0x300, 0x36F},     {0x483, 0x489},     {0x591, 0x5BD},     {0x5BF, 0x5BF},
    {0x5C1, 0x5C2},     {0x5C4, 0x5C5},     {0x5C7, 0x5C7},     {0x610, 0x61A},
    {0x64B, 0x65F},     {0x670, 0x670},     {0x6D6, 0x6DC},     {0x6DF, 0x6E4},
    {0x6E7, 0x6E8},     {0x6EA, 0x6ED},     {0x711, 0x711},     {0x730, 0x74A},
    {0x7A6, 0x7B0},     {0x7EB, 0x7F3},     {0x816, 0x819},     {0x81B, 0x823},
    {0x825, 0x827},     {0x829, 0x82D},     {0x859, 0x85B},     {0x8D3, 0x8E1},
    {0x8E3, 0x902},     {0x93A, 0x93A},     {0x93C, 0x93C},     {0x941, 0x948},
    {0x94D, 0x94D},     {0x951, 0x957},     {0x962, 0x963},     {0x981, 0x981},
    {0x9BC, 0x9BC},     {0x9C1, 0x9C4},     {0x9CD, 0x9CD},     {0xA01, 0xA02},
    {0xA3C, 0xA3C},     {0xA41, 0xA51},     {0xA70, 0xA71},     {0xA75, 0xA75},
    {0xA81, 0xA82},     {0xABC, 0xABC},     {0xAC1, 0xAC8},     {0xACD, 0xACD},
    {0xB01, 0xB01},     {0xB3C, 0xB3C},     {0xB3F, 0xB3F},     {0xB41, 0xB44},
    {0xB4D, 0xB4D},     {0xBC0, 0xBC0},     {0xBCD, 0xBCD},     {0xC00, 0xC00},
    {0xC3E, 0xC40},     {0xC46, 0xC56},     {0xCBC, 0xCBC},     {0xCCC, 0xCCD},
    {0xD00, 0xD01},     {0xD41, 0xD44},     {0xD4D, 0xD4D},     {0xDCA, 0xDCA},
    {0xDD2, 0xDD6},     {0xE31, 0xE31},     {0xE34, 0xE3A},     {0xE47, 0xE4E},
    {0xEB1, 0xEB1},     {0xEB4, 0xEBC},     {0xEC8, 0xECD},     {0xF18, 0xF19},
    {0xF35, 0xF35},     {0xF37, 0xF37},     {0xF39, 0xF39},     {0xF71, 0xF7E},
    {0xF80, 0xF84},     {0xF86, 0xF87},     {0xF8D, 0xFBC},     {0x102D, 0x1030},
    {0x1032, 0x1037},   {0x1039, 0x103A},   {0x135D, 0x135F},   {0x1712, 0x1714},
    {0x17B4, 0x17B5},   {0x17B7, 0x17BD},   {0x17C6, 0x17C6},   {0x17C9, 0x17D3},
    {0x180B, 0x180E},   {0x1AB0, 0x1AFF},   {0x1DC0, 0x1DFF},   {0x200B, 0x200F},
    {0x202A, 0x202E},   {0x2060, 0x2064},   {0x20D0, 0x20FF},   {0x302A, 0x302D},
    {0x3099, 0x309A},   {0xA66F, 0xA672},   {0xA674, 0xA67D},   {0xA69E, 0xA69F},
    {0xA6F0, 0xA6F1},   {0xA802, 0xA802},   {0xA806, 0xA806},   {0xA80B, 0xA80B},
    {0xA825, 0xA826},   {0xFB1E, 0xFB1E},   {0xFE00, 0xFE0F},   {0xFE20, 0xFE2F},
    {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},   {0x1D167, 0x1D169}, {0xE0001, 0xE0001},
    {0xE0020, 0xE007F}, {0xE0100, 0xE01EF},
};
// Pins the number of rows, so one lost or doubled in an edit stops the build. The ranges ascend
// and do not overlap; new ones should keep to that.
static_assert(std::size(zero_width) == 110);

// Characters that take two columns.
constexpr base::Unicode_Range wide[] = {
    {0x1100, 0x115F},   {0x231A, 0x231B},   {0x2329, 0x232A},   {0x23E9, 0x23EC},
    {0x23F0, 0x23F0},   {0x23F3, 0x23F3},   {0x25FD, 0x25FE},   {0x2614, 0x2615},
    {0x2648, 0x2653},   {0x267F, 0x267F},   {0x2693, 0x2693},   {0x26A1, 0x26A1},
    {0x26AA, 0x26AB},   {0x26BD, 0x26BE},   {0x26C4, 0x26C5},   {0x26CE, 0x26CE},
    {0x26D4, 0x26D4},   {0x26EA, 0x26EA},   {0x26F2, 0x26F3},   {0x26F5, 0x26F5},
    {0x26FA, 0x26FA},   {0x26FD, 0x26FD},   {0x2705, 0x2705},   {0x270A, 0x270B},
    {0x2728, 0x2728},   {0x274C, 0x274C},   {0x274E, 0x274E},   {0x2753, 0x2755},
    {0x2757, 0x2757},   {0x2795, 0x2797},   {0x27B0, 0x27B0},   {0x27BF, 0x27BF},
    {0x2B1B, 0x2B1C},   {0x2B50, 0x2B50},   {0x2B55, 0x2B55},   {0x2E80, 0x303E},
    {0x3041, 0x33FF},   {0x3400, 0x4DBF},   {0x4E00, 0xA4CF},   {0xA960, 0xA97F},
    {0xAC00, 0xD7A3},   {0xF900, 0xFAFF},   {0xFE10, 0xFE19},   {0xFE30, 0xFE6F},
    {0xFF00, 0xFF60},   {0xFFE0, 0xFFE6},   {0x16FE0, 0x16FE4}, {0x17000, 0x18CD5},
    {0x1B000, 0x1B2FF}, {0x1F004, 0x1F004}, {0x1F0CF, 0x1F0CF}, {0x1F18E, 0x1F18E},
    {0x1F191, 0x1F19A}, {0x1F200, 0x1F320}, {0x1F32D, 0x1F335}, {0x1F337, 0x1F37C},
    {0x1F37E, 0x1F393}, {0x1F3A0, 0x1F3CA}, {0x1F3CF, 0x1F3D3}, {0x1F3E0, 0x1F3F0},
    {0x1F3F4, 0x1F3F4}, {0x1F3F8, 0x1F43E}, {0x1F440, 0x1F440}, {0x1F442, 0x1F4FC},
    {0x1F4FF, 0x1F53D}, {0x1F54B, 0x1F54E}, {0x1F550, 0x1F567}, {0x1F57A, 0x1F57A},
    {0x1F595, 0x1F596}, {0x1F5A4, 0x1F5A4}, {0x1F5FB, 0x1F64F}, {0x1F680, 0x1F6C5},
    {0x1F6CC, 0x1F6CC}, {0x1F6D0, 0x1F6D2}, {0x1F6D5, 0x1F6D7}, {0x1F6EB, 0x1F6EC},
    {0x1F6F4, 0x1F6FC}, {0x1F7E0, 0x1F7EB}, {0x1F90C, 0x1F93A}, {0x1F93C, 0x1F945},
    {0x1F947, 0x1F9FF}, {0x1FA70, 0x1FAFF}, {0x20000, 0x2FFFD}, {0x30000, 0x3FFFD},
};
// Some of these ranges enclose zero-width characters: 0x3099 lies within 0x3041 to 0x33FF. The
// order of the lookups in char_info settles which table wins.
static_assert(std::size(wide) == 84);

// The first code point whose width the tables decide (below it, printable means one column).
constexpr uint32_t Combining_Start = 0x300;
// Code points below this are the C0 and C1 controls and DEL.
constexpr uint32_t Controls_End = 0xA0;

// Writes one byte as a backslash escape for both quote_shell and quote_c. Quote characters are not
// treated here, so the callers deal with them first.
void dollar_escape(std::string& out, unsigned char b) {
    static constexpr char letters[] = "abtnvfr";
    if (b >= 7 && b <= 13) {
        out.push_back('\\');
        // The letters stand in the order of the codes 7 to 13, so newline, 10, takes index 3 and
        // gives \n.
        out.push_back(letters[b - 7]);
    } else if (b == '\\') {
        out.append("\\\\");
    } else {
        out.push_back('\\');
        // Three octal digits are written even for small values, so that a digit following in the
        // name cannot be read as part of the escape: byte 27 gives \033.
        out.push_back(char('0' + (b >> 6)));
        out.push_back(char('0' + ((b >> 3) & 7)));
        out.push_back(char('0' + (b & 7)));
    }
}

// Goes over the name twice: the first pass finds out whether quotes are needed and which kind will
// do, the second writes them. The result tells whether quotes were put around the name.
bool quote_shell(std::string& out, std::string_view name, const Quote_Opts& o) {
    bool escape = o.style == Ls_Quote::Shell_Escape || o.style == Ls_Quote::Shell_Escape_Always;
    bool always = o.style == Ls_Quote::Shell_Always || o.style == Ls_Quote::Shell_Escape_Always;
    bool need = always, double_ok = true, single = false;
    for (size_t i = 0; i < name.size();) {
        Char_Info c = char_info(name, i, o.utf8);
        unsigned char b = name[i];
        if (!c.printable) {
            // In the styles without escapes, only tab, newline and carriage return force quotes;
            // other control characters leave need as it was. None of them may go between double
            // quotes.
            if (escape || b == '\t' || b == '\n' || b == '\r') need = true;
            double_ok = false;
        } else if (c.len == 1) {
            switch (b) {
            case ' ': need = true; break;
            case '\'':
                need = true;
                single = true;
                break;
            case '!':
            case '"':
            case '$':
            case '&':
            case '(':
            case ')':
            case '*':
            case ';':
            case '<':
            case '=':
            case '>':
            case '?':
            case '[':
            case '\\':
            case '^':
            case '`':
            case '|':
                need = true;
                double_ok = false;
                break;
            case '#':
            case '~':
                // These two are special to a shell at the start of a word, so ~a is quoted and a~
                // is not.
                if (i == 0) need = true;
                double_ok = false;
                break;
            case '{':
            // Braces do not ask for quotes themselves, but a name that also has an apostrophe then
            // gets single quotes.
            case '}': double_ok = false; break;
            default: break;
            }
        }
        i += c.len;
    }
    if (!need) {
        raw_text(out, name, o);
        return false;
    }
    // For a name whose only troublesome characters are apostrophes and spaces, double quotes read
    // better: it's becomes "it's" and not 'it'\''s'. Everything that would need care between
    // double quotes has cleared double_ok, so the name can be copied unchanged.
    if (single && double_ok) {
        out.push_back('"');
        out.append(name);
        out.push_back('"');
        return true;
    }
    out.push_back('\'');
    // True while the text being written is inside a $'...' part. Neighbouring escaped characters
    // share one such part, and a plain character after it closes it and opens ordinary quotes: a,
    // newline, b gives 'a'$'\n''b'.
    bool dollar = false;
    for (size_t i = 0; i < name.size();) {
        Char_Info c = char_info(name, i, o.utf8);
        if (name[i] == '\'') {
            // Closes the current quotes, adds an escaped apostrophe and opens plain ones. That
            // also ends a $'...' part, hence the reset.
            out.append("'\\''");
            dollar = false;
        } else if (escape && !c.printable) {
            if (!dollar) out.append("'$'");
            // Escapes every byte of the character, because an unprintable character may be several
            // bytes long.
            for (size_t k = 0; k < c.len; k++) dollar_escape(out, (unsigned char)name[i + k]);
            dollar = true;
        } else {
            if (dollar) out.append("''");
            if (!c.printable && o.hide_control) out.push_back('?');
            else out.append(name.substr(i, c.len));
            dollar = false;
        }
        i += c.len;
    }
    out.push_back('\'');
    return true;
}

// Covers the styles that escape with backslashes. Only the quotes, and what is escaped between
// them, differ: open and close surround the text, and quote_text is the sequence that needs a
// backslash inside it. The result is false when no quotes were added, as with Escape.
bool quote_c(std::string& out, std::string_view name, const Quote_Opts& o) {
    std::string_view open, close, quote_text;
    bool result = true;
    // The curly quotes are multi-byte characters, so they are used only when the output is UTF-8;
    // otherwise Locale falls back to ' and Clocale to ".
    bool curly = o.utf8 && (o.style == Ls_Quote::Locale || o.style == Ls_Quote::Clocale);
    switch (o.style) {
    case Ls_Quote::C: open = close = quote_text = "\""; break;
    case Ls_Quote::C_Maybe: {
        bool needs = false;
        for (size_t i = 0; i < name.size() && !needs;) {
            Char_Info c = char_info(name, i, o.utf8);
            // A backslash alone does not count here, so a\b comes out unchanged and without
            // quotes, whereas the C style gives "a\\b".
            needs = !c.printable || name[i] == '"';
            i += c.len;
        }
        if (!needs) {
            out.append(name);
            return false;
        }
        open = close = quote_text = "\"";
        break;
    }
    case Ls_Quote::Escape: result = false; break;
    case Ls_Quote::Locale:
        if (curly) {
            open = "\xe2\x80\x98";
            close = quote_text = "\xe2\x80\x99";
        } else {
            open = close = quote_text = "'";
        }
        break;
    default: // Clocale
        if (curly) {
            open = "\xe2\x80\x98";
            close = quote_text = "\xe2\x80\x99";
        } else {
            open = close = quote_text = "\"";
        }
        break;
    }
    out.append(open);
    for (size_t i = 0; i < name.size();) {
        Char_Info c = char_info(name, i, o.utf8);
        std::string_view ch = name.substr(i, c.len);
        if (ch == "\\") out.append("\\\\");
        else if (o.style == Ls_Quote::Escape && ch == " ") out.append("\\ ");
        else if (!quote_text.empty() && name.substr(i, quote_text.size()) == quote_text) {
            // Only the closing quote needs this, as the opening curly one cannot end the text. The
            // test for an empty quote_text above is essential: in the Escape style an empty text
            // would match at every place and i would not move on.
            out.push_back('\\');
            out.append(quote_text);
            i += quote_text.size();
            continue;
        } else if (c.printable) out.append(ch);
        else
            for (char b : ch) dollar_escape(out, (unsigned char)b);
        i += c.len;
    }
    out.append(close);
    return result;
}

// Kept as one block of texts: the shell links ls, and an array of views would be rewritten by
// the loader at every start.
constexpr std::string_view quoting_style_source[] = {
    "literal", "shell",   "shell-always", "shell-escape", "shell-escape-always",
    "c",       "c-maybe", "escape",       "locale",       "clocale",
};
// Ties the list to the constant declared for it. The order of the rows is the numbering that
// quoting_style_name uses.
static_assert(std::size(quoting_style_source) == Quoting_Styles);
constexpr auto quoting_styles = base::text_rows<quoting_style_source, base::whole_row>();

} // namespace

// Expects an index from 0 to Quoting_Styles - 1; the cast would turn a negative one into a huge
// number.
std::string_view quoting_style_name(int i) { return quoting_styles[size_t(i)]; }

// Gives the columns, the length in bytes and whether the character can be shown as it is. The
// index must lie inside the name. Callers step forward by the length, so a byte that cannot be
// decoded still counts as one byte, and reading resumes at the next one.
Char_Info char_info(std::string_view name, size_t at, bool utf8) {
    auto b = (unsigned char)name[at];
    if (b < 0x80) return b >= 0x20 && b != 0x7F ? Char_Info{1, 1, true} : Char_Info{0, 1, false};
    // Without UTF-8 no byte from 0x80 up counts as printable, so such bytes are escaped or
    // replaced where the style does so.
    if (!utf8) return {0, 1, false};
    base::Utf8_Decoded d = base::utf8_decode(name, at);
    if (!d.valid) return {0, 1, false};
    uint32_t cp = d.cp;
    if (cp < Controls_End || base::in_ranges(ls_unprintable, ls_unprintable_count, cp))
        return {0, d.len, false};
    if (cp < Combining_Start) return {1, d.len, true};
    // Must come before the wide table, which also covers some combining characters: 0x3099 would
    // otherwise take two columns instead of none.
    if (base::in_ranges(zero_width, cp)) return {0, d.len, true};
    if (base::in_ranges(wide, cp)) return {2, d.len, true};
    return {1, d.len, true};
}

// Unprintable characters add nothing. If they are to appear as ? or as escapes, the text has to be
// measured after that change: a, newline, b measures 2, and a?b measures 3.
int64_t name_width(std::string_view name, bool utf8) {
    int64_t w = 0;
    for (size_t i = 0; i < name.size();) {
        auto b = (unsigned char)name[i];
        // Printable ASCII takes one column each and skips the lookup in char_info.
        if (b >= 0x20 && b < 0x7F) {
            w++;
            i++;
            continue;
        }
        Char_Info c = char_info(name, i, utf8);
        w += c.width;
        i += c.len;
    }
    return w;
}

// Appends the name without quotes. With hide_control each unprintable character becomes a single
// ?, however many bytes it has, while each byte of invalid UTF-8 gets a ? of its own.
void raw_text(std::string& out, std::string_view name, const Quote_Opts& o) {
    if (!o.hide_control) {
        out.append(name);
        return;
    }
    for (size_t i = 0; i < name.size();) {
        auto b = (unsigned char)name[i];
        if (b >= 0x20 && b < 0x7F) {
            out.push_back(char(b));
            i++;
            continue;
        }
        Char_Info c = char_info(name, i, o.utf8);
        if (c.printable) out.append(name.substr(i, c.len));
        else out.push_back('?');
        i += c.len;
    }
}

// Appends to out and returns whether quotes now surround the name, which a caller needs to know to
// line up quoted and unquoted names.
bool quote_name(std::string& out, std::string_view name, const Quote_Opts& o) {
    switch (o.style) {
    case Ls_Quote::Literal: raw_text(out, name, o); return false;
    case Ls_Quote::Shell:
    case Ls_Quote::Shell_Always:
    case Ls_Quote::Shell_Escape:
    case Ls_Quote::Shell_Escape_Always: return quote_shell(out, name, o);
    case Ls_Quote::C:
    case Ls_Quote::C_Maybe:
    case Ls_Quote::Escape:
    case Ls_Quote::Locale:
    case Ls_Quote::Clocale: return quote_c(out, name, o);
    }
    // Reached only with a value that is none of the enumerators above; nothing is appended then.
    return false;
}

// ---- Sizes -----------------------------------------------------------------------------------

void put_num(std::string& out, int64_t value, int64_t width, char pad) {
    char digits[24];
    int n = 0;
    // Negating in unsigned arithmetic also works for INT64_MIN, whose magnitude does not fit in
    // int64_t. It has 19 digits, well within the buffer.
    uint64_t mag = value < 0 ? uint64_t(0) - uint64_t(value) : uint64_t(value);
    // The body runs at least once, so zero gives the digit 0. Digits are collected from the lowest
    // up and written out in reverse at the end.
    do {
        digits[n++] = char('0' + mag % 10);
        mag /= 10;
    } while (mag);
    int64_t len = n + (value < 0);
    // Zeros go between sign and digits, other padding goes before the sign: -5 in width 4 gives
    // -005 or two spaces and -5. A number longer than the width is written in full.
    if (pad == '0') {
        if (value < 0) out.push_back('-');
        for (int64_t k = len; k < width; k++) out.push_back('0');
    } else {
        for (int64_t k = len; k < width; k++) out.push_back(pad);
        if (value < 0) out.push_back('-');
    }
    while (n) out.push_back(digits[--n]);
}

// Both forms round up, so a size is not shown smaller than it is.
void format_size(std::string& out, uint64_t bytes, const Size_Spec& spec) {
    if (spec.mode == Size_Mode::Block) {
        // A block of 0, which parse_size_spec leaves behind on failure, counts as 1 and so avoids
        // a division by zero.
        uint64_t block = spec.block ? spec.block : 1;
        // Adding the remainder test separately avoids the overflow that bytes + block - 1 could
        // have: 1025 bytes in blocks of 1024 are 2.
        uint64_t count = bytes / block + (bytes % block != 0);
        out.append(uint_str(count));
        out.append(spec.suffix);
        return;
    }
    // Products such as bytes * 10 can exceed 64 bits, so the arithmetic is done in 128.
    unsigned __int128 base = spec.mode == Size_Mode::Human ? 1024 : 1000;
    if (bytes < base) {
        out.append(uint_str(bytes));
        return;
    }
    int index = 0;
    unsigned __int128 divisor = base;
    while (index < 5 && bytes >= divisor * base) {
        divisor *= base;
        index++;
    }
    auto ceil_div = [](unsigned __int128 a, unsigned __int128 b) { return a / b + (a % b != 0); };
    unsigned __int128 q = ceil_div(bytes, divisor);
    // Rounding up can reach the next unit. For 1048575 bytes the quotient in K rounds up to 1024,
    // so the divisor moves on and the result is 1.0M instead of 1024K.
    while (q >= base && index < 9) {
        divisor *= base;
        index++;
        q = ceil_div(bytes, divisor);
    }
    // The size in tenths of the unit, rounded up; up to 99 it is shown with one decimal. 1536
    // bytes give 15 and so 1.5K, while 10200 bytes give 100 and so 10K.
    unsigned __int128 t = ceil_div((unsigned __int128)bytes * 10, divisor);
    if (t <= 99) {
        out.append(uint_str(uint64_t(t / 10)));
        out.push_back('.');
        out.push_back(char('0' + int(t % 10)));
    } else {
        out.append(uint_str(uint64_t(q)));
    }
    // Only the first decimal unit has a small letter: 1000 bytes give 1.0kB's short form 1.0k, and
    // 1024 bytes in the binary mode give 1.0K.
    out.push_back(spec.mode == Size_Mode::Si && index == 0 ? 'k' : "KMGTPEZYRQ"[index]);
}

// Reads an optional sign and number, then an optional unit. *out is reset first, and block stays 0
// unless the result is Ok. An empty text has no digits and is Invalid.
Spec_Error parse_size_spec(std::string_view t, bool allow_words, Size_Spec* out) {
    *out = Size_Spec{};
    out->block = 0;
    if (allow_words && (t == "si" || t == "human-readable")) {
        out->mode = t == "si" ? Size_Mode::Si : Size_Mode::Human;
        out->block = 1;
        return Spec_Error::Ok;
    }
    size_t i = 0;
    // A leading apostrophe is skipped and leaves no trace in the result; by itself it is an error.
    if (i < t.size() && t[i] == '\'') {
        i++;
        if (i == t.size()) return Spec_Error::Invalid;
    }
    if (i < t.size() && t[i] == '-') return Spec_Error::Invalid;
    if (i < t.size() && t[i] == '+') i++;
    unsigned base = 10;
    auto hex = [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    };
    // The prefix counts only with a hex digit after it. So 0x alone is read as the number 0 with
    // the unknown suffix x.
    if (i + 2 < t.size() + 0 && t[i] == '0' && (t[i + 1] == 'x' || t[i + 1] == 'X') &&
        hex(t[i + 2])) {
        base = 16;
        i += 2;
    } else if (i + 1 < t.size() && t[i] == '0' && t[i + 1] >= '0' && t[i + 1] <= '7') {
        base = 8;
    }
    uint64_t n = 0;
    bool digits = false, over = false;
    for (; i < t.size(); i++) {
        char c = t[i];
        unsigned d;
        if (c >= '0' && c <= '9') d = unsigned(c - '0');
        else if (base == 16 && c >= 'a' && c <= 'f') d = unsigned(c - 'a' + 10);
        else if (base == 16 && c >= 'A' && c <= 'F') d = unsigned(c - 'A' + 10);
        else break;
        // In octal an 8 or 9 ends the number and is then examined as a suffix. In hex the letters
        // A to F belong to the number, so 0x1E is 30 and not one exbibyte.
        if (d >= base) break;
        digits = true;
        // Overflow is only noted and the digits are read to their end, so that an unknown suffix
        // is reported as such before the size is found too large.
        if (__builtin_mul_overflow(n, uint64_t(base), &n) ||
            __builtin_add_overflow(n, uint64_t(d), &n))
            over = true;
    }
    std::string_view rest = t.substr(i);
    uint64_t mult = 1;
    if (rest.empty()) {
        if (!digits) return Spec_Error::Invalid;
        if (over) return Spec_Error::Too_Large;
    } else {
        // Accepts a letter alone, with B, or with iB: K and KiB mean 1024, KB means 1000.
        bool shape = rest.size() == 1 || (rest.size() == 2 && rest[1] == 'B') ||
                     (rest.size() == 3 && rest.substr(1) == "iB");
        if (!shape) return Spec_Error::Invalid_Suffix;
        static constexpr std::string_view letters = "KMGTPEZY";
        char up = rest[0] >= 'a' && rest[0] <= 'z' ? char(rest[0] - 32) : rest[0];
        size_t e = letters.find(up);
        if (e == std::string_view::npos)
            return digits ? Spec_Error::Invalid_Suffix : Spec_Error::Invalid;
        uint64_t unit = rest.size() == 2 ? 1000 : 1024;
        // One multiplication for each step up the letters: M is at index 1, so 1024 is multiplied
        // in twice and gives 1048576. Z and Y are known letters, but their units exceed 64 bits
        // and give Too_Large here.
        for (size_t k = 0; k <= e; k++)
            if (__builtin_mul_overflow(mult, unit, &mult)) return Spec_Error::Too_Large;
        // A unit without a number stands for one of it, and its name is kept to be printed after
        // each count: M gives a block of 1048576 and counts such as 3M, while 1M leaves the suffix
        // empty. The decimal kilobyte is spelt kB.
        if (!digits) {
            n = 1;
            out->suffix = std::string(1, up);
            if (rest.size() == 3) out->suffix += "iB";
            else if (rest.size() == 2) out->suffix = up == 'K' ? "kB" : out->suffix + "B";
        }
    }
    // Must be tested before n == 0, because a number that overflowed may have wrapped round to 0.
    if (over) return Spec_Error::Too_Large;
    // A block of zero bytes cannot divide a size, so 0 and 0K are refused.
    if (n == 0) {
        out->suffix.clear();
        return Spec_Error::Invalid;
    }
    uint64_t block;
    if (__builtin_mul_overflow(n, mult, &block)) {
        out->suffix.clear();
        return Spec_Error::Too_Large;
    }
    out->mode = Size_Mode::Block;
    out->block = block;
    return Spec_Error::Ok;
}

// Accepts leading white space, a sign and decimal, octal or hex digits, and needs the text to end
// there. A number out of range still has ok set, together with too_large and the nearest value
// that fits.
Int_Value parse_int(std::string_view t) {
    size_t i = 0;
    while (i < t.size() && (t[i] == ' ' || (t[i] >= 9 && t[i] <= 13))) i++;
    bool neg = false;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) neg = t[i++] == '-';
    unsigned base = 10;
    auto hex = [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    };
    if (i + 2 < t.size() + 1 && i + 1 < t.size() && t[i] == '0' &&
        (t[i + 1] == 'x' || t[i + 1] == 'X') && i + 2 < t.size() && hex(t[i + 2])) {
        base = 16;
        // Skips the 0x. A leading zero without a hex number after it selects octal and stays in
        // the text as a digit, so 0 alone is still a number, and 010 is 8.
        i += 2;
    } else if (i < t.size() && t[i] == '0') {
        base = 8;
    }
    unsigned __int128 mag = 0;
    bool any = false;
    for (; i < t.size(); i++) {
        char c = t[i];
        unsigned d;
        if (c >= '0' && c <= '9') d = unsigned(c - '0');
        else if (c >= 'a' && c <= 'f') d = unsigned(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F') d = unsigned(c - 'A' + 10);
        else break;
        if (d >= base) break;
        any = true;
        // Stops growing once past 2^100, far beyond the limit below, so the 128 bits cannot
        // overflow. The remaining digits are still read, so that junk after them is noticed.
        if (mag < ((unsigned __int128)1 << 100)) mag = mag * base + d;
    }
    Int_Value r;
    // Leaves r in its default state when there were no digits or something follows them, as in 12a
    // or 08.
    if (!any || i < t.size()) return r;
    r.ok = true;
    // The negative side reaches one further: -9223372036854775808 fits, the same number without
    // the sign does not.
    unsigned __int128 limit = neg ? (unsigned __int128)1 << 63 : ((unsigned __int128)1 << 63) - 1;
    if (mag > limit) {
        r.too_large = true;
        r.value = neg ? INT64_MIN : INT64_MAX;
        return r;
    }
    r.value = neg ? int64_t(0 - uint64_t(mag)) : int64_t(uint64_t(mag));
    return r;
}

// ---- Time zones ------------------------------------------------------------------------------

namespace {

// Reads n bytes, highest first. Four bytes pass through int32_t to carry the sign into the upper
// half, which offsets west of Greenwich need; eight fill the whole value.
int64_t load_be(const unsigned char* p, int n) {
    uint64_t v = 0;
    for (int i = 0; i < n; i++) v = v << 8 | p[i];
    if (n == 4) return int64_t(int32_t(uint32_t(v)));
    return int64_t(v);
}

using base::floor_div;

} // namespace

// Reads a compiled zone file: a header of 44 bytes, the change times, one type index for each, the
// types, then the abbreviations. From version 2 on the same data follows once more with 8-byte
// times, and that second part is the one used.
bool Time_Zone::load_file(Tool_Ctx& cx, const std::string& path) {
    auto text = read_file_all(cx, path);
    if (!text) return false;
    const auto* p = reinterpret_cast<const unsigned char*>(text->data());
    size_t n = text->size();
    auto header = [&](size_t at, int64_t c[6]) {
        if (at + 44 > n || std::memcmp(p + at, "TZif", 4) != 0) return false;
        for (int k = 0; k < 6; k++) c[k] = load_be(p + at + 20 + 4 * k, 4);
        return true;
    };
    int64_t c[6]; // isutcnt, isstdcnt, leapcnt, timecnt, typecnt, charcnt
    if (!header(0, c)) return false;
    int version = p[4];
    int time_size = 4;
    size_t at = 44;
    if (version >= '2') {
        // The length of the first part: 4 + 1 bytes for each change, 6 for each type, 8 for each
        // leap second, and single bytes for the rest. The second header starts right after it and
        // replaces the counts in c.
        size_t skip = size_t(c[3]) * 5 + size_t(c[4]) * 6 + size_t(c[5]) + size_t(c[2]) * 8 +
                      size_t(c[1]) + size_t(c[0]);
        if (!header(44 + skip, c)) return false;
        at = 44 + skip + 44;
        time_size = 8;
    }
    size_t need = size_t(c[3]) * (time_size + 1) + size_t(c[4]) * 6 + size_t(c[5]);
    // At least one type is needed, since offset falls back on type 0. The old tables are cleared
    // only after this check.
    if (c[4] < 1 || at + need > n) return false;
    transitions_.clear();
    types_.clear();
    // The times stand together, followed by all the type indices, so entry k takes its parts from
    // two places.
    for (int64_t k = 0; k < c[3]; k++)
        transitions_.push_back({load_be(p + at + size_t(k) * time_size, time_size),
                                p[at + size_t(c[3]) * time_size + size_t(k)]});
    size_t types_at = at + size_t(c[3]) * (time_size + 1);
    size_t chars_at = types_at + size_t(c[4]) * 6;
    for (int64_t k = 0; k < c[4]; k++) {
        const unsigned char* t = p + types_at + size_t(k) * 6;
        // The last of a type's six bytes is the start of its abbreviation in a shared block of
        // texts, each ended by a zero byte. The loop also stops at the end of that block.
        size_t idx = t[5];
        std::string abbrev;
        for (size_t j = idx; j < size_t(c[5]) && p[chars_at + j]; j++)
            abbrev.push_back(char(p[chars_at + j]));
        types_.push_back({load_be(t, 4), t[4] != 0, abbrev});
    }
    for (const Transition& tr : transitions_)
        if (tr.type >= int(types_.size())) return false;
    // The footer's rule covers the times after the last transition.
    if (time_size == 8) {
        // The rule comes after the leap seconds, now 12 bytes each, and the two lists of flags. It
        // stands between two newlines, as in CET-1CEST,M3.5.0,M10.5.0/3.
        size_t footer = at + need + size_t(c[2]) * 12 + size_t(c[1]) + size_t(c[0]);
        if (footer < n && p[footer] == '\n') {
            size_t end = footer + 1;
            while (end < n && p[end] != '\n') end++;
            std::string_view rule(text->data() + footer + 1, end - footer - 1);
            // If the text is no valid rule, offset goes on using the type of the last change for
            // later times.
            if (!rule.empty()) have_rule_ = parse_rule(rule);
        }
    }
    return true;
}

namespace {

// A zone name: letters, or anything between '<' and '>'.
bool rule_name(std::string_view& t, std::string* out) {
    out->clear();
    // Angle brackets allow names with digits and signs: <+03>-3 has the name +03.
    if (!t.empty() && t[0] == '<') {
        size_t close = t.find('>');
        if (close == std::string_view::npos) return false;
        *out = std::string(t.substr(1, close - 1));
        t.remove_prefix(close + 1);
        return true;
    }
    size_t i = 0;
    while (i < t.size() && ((t[i] >= 'A' && t[i] <= 'Z') || (t[i] >= 'a' && t[i] <= 'z'))) i++;
    // Shorter names are refused, so the text AB5 is no rule. The digits after the letters are left
    // in t for rule_time.
    if (i < 3) return false;
    *out = std::string(t.substr(0, i));
    t.remove_prefix(i);
    return true;
}

// [+-]hh[:mm[:ss]] as seconds; `west` flips the sign (POSIX offsets count west).
bool rule_time(std::string_view& t, int64_t* out) {
    int sign = 1;
    if (!t.empty() && (t[0] == '+' || t[0] == '-')) {
        sign = t[0] == '-' ? -1 : 1;
        t.remove_prefix(1);
    }
    // Missing minutes and seconds count as 0, but a colon must be followed by a digit. The sign is
    // applied to the whole sum: -3:30 gives -12600, not -3 hours plus 30 minutes.
    int64_t parts[3] = {0, 0, 0};
    for (int k = 0; k < 3; k++) {
        if (k > 0) {
            if (t.empty() || t[0] != ':') break;
            t.remove_prefix(1);
        }
        size_t i = 0;
        while (i < t.size() && t[i] >= '0' && t[i] <= '9' && i < 3)
            parts[k] = parts[k] * 10 + (t[i++] - '0');
        if (i == 0) return false;
        t.remove_prefix(i);
    }
    *out = sign * (parts[0] * 3600 + parts[1] * 60 + parts[2]);
    return true;
}

} // namespace

// Reads from the front of t, each helper removing what it has used. Fields are set along the way,
// so after a false return some of them may already be changed.
bool Time_Zone::parse_rule(std::string_view t) {
    int64_t off;
    if (!rule_name(t, &std_name_) || !rule_time(t, &off)) return false;
    // The rule counts west as positive, the class counts east as positive: EST5 gives -18000.
    std_offset_ = -off;
    has_dst_ = false;
    if (t.empty()) return true;
    if (!rule_name(t, &dst_name_)) return false;
    has_dst_ = true;
    // Summer time is one hour ahead unless the rule states an offset of its own after the name.
    dst_offset_ = std_offset_ + 3600;
    if (!t.empty() && t[0] != ',') {
        if (!rule_time(t, &off)) return false;
        dst_offset_ = -off;
    }
    // Reads one date such as ,M3.2.0/2, which means month 3, second week, Sunday, at 2:00. J1
    // counts days from 1 without 29 February; a bare number counts from 0 and includes it.
    auto change = [&](Change& ch) {
        if (t.empty() || t[0] != ',') return false;
        t.remove_prefix(1);
        auto num = [&](int* v) {
            size_t i = 0;
            *v = 0;
            while (i < t.size() && t[i] >= '0' && t[i] <= '9') *v = *v * 10 + (t[i++] - '0');
            t.remove_prefix(i);
            return i > 0;
        };
        if (!t.empty() && t[0] == 'M') {
            ch.kind = 'M';
            t.remove_prefix(1);
            if (!num(&ch.a) || t.empty() || t[0] != '.') return false;
            t.remove_prefix(1);
            if (!num(&ch.b) || t.empty() || t[0] != '.') return false;
            t.remove_prefix(1);
            if (!num(&ch.c)) return false;
        } else if (!t.empty() && t[0] == 'J') {
            ch.kind = 'J';
            t.remove_prefix(1);
            if (!num(&ch.a)) return false;
        } else {
            ch.kind = 'N';
            if (!num(&ch.a)) return false;
        }
        // The change happens at 2:00 unless a time follows. rule_time also accepts a sign and
        // hours past 24, so the moment may fall on a neighbouring day.
        ch.time = 7200;
        if (!t.empty() && t[0] == '/') {
            t.remove_prefix(1);
            if (!rule_time(t, &ch.time)) return false;
        }
        return true;
    };
    // If either date cannot be read, both are replaced, so a given start is not paired with a
    // default end.
    if (!change(start_) || !change(end_)) {
        // Without dates: the usual North American ones.
        start_ = {'M', 3, 2, 0, 7200};
        end_ = {'M', 11, 1, 0, 7200};
    }
    return true;
}

// Works out both changes of the year that contains the moment and checks on which side of them it
// falls. abbrev may be null when only the offset is wanted.
int64_t Time_Zone::rule_offset(int64_t epoch, std::string* abbrev) const {
    if (!has_dst_) {
        if (abbrev) *abbrev = std_name_;
        return std_offset_;
    }
    // The change moments of the year `epoch` falls in (local standard time).
    int64_t days = floor_div(epoch + std_offset_, 86400);
    // Civil year of that day.
    const int64_t y = base::civil_from_days(days).year;
    auto day_of = [&](const Change& ch) -> int64_t {
        int64_t jan1 = days_from_civil(y, 1, 1);
        // J days skip 29 February: in a leap year everything from J60 on moves by one, so J60 is 1
        // March in every year.
        if (ch.kind == 'J') return jan1 + ch.a - 1 + (leap_year(y) && ch.a >= 60);
        if (ch.kind == 'N') return jan1 + ch.a;
        int64_t first = days_from_civil(y, ch.a, 1);
        int64_t wd = (first + 4) % 7; // 1970-01-01 was a Thursday
        if (wd < 0) wd += 7;
        // Goes to the first wanted weekday of the month, then on by whole weeks. For M3.2.0 in
        // 2024, 1 March is a Friday, so 2 days lead to Sunday the 3rd and one week more to the
        // 10th.
        int64_t d = first + (ch.c - wd + 7) % 7 + (ch.b - 1) * 7;
        // Week 5 means the last one, so a day past the end of the month is taken back by weeks:
        // M10.5.0 in 2024 first gives day 34 and then 27 October. December is measured against 1
        // January of the next year.
        int64_t month_days =
            days_from_civil(ch.a == 12 ? y + 1 : y, ch.a == 12 ? 1 : ch.a + 1, 1) - first;
        while (d - first >= month_days) d -= 7;
        return d;
    };
    // Each change is given in the local time in force just before it, so the start is converted
    // with the standard offset and the end with the summer one. For New York, 2:00 becomes 7:00
    // UTC in March and 6:00 UTC in November.
    int64_t start = day_of(start_) * 86400 + start_.time - std_offset_;
    int64_t end = day_of(end_) * 86400 + end_.time - dst_offset_;
    // South of the equator summer time runs over the new year and start lies after end. Then it
    // holds everywhere except between end and start.
    bool dst = start < end ? (epoch >= start && epoch < end) : !(epoch >= end && epoch < start);
    if (abbrev) *abbrev = dst ? dst_name_ : std_name_;
    return dst ? dst_offset_ : std_offset_;
}

// Starts from plain UTC, so a source that gives nothing leaves usable values. Without TZ the
// system's zone file is read; an empty TZ, or one with just a colon, means UTC.
void Time_Zone::load(Tool_Ctx& cx) {
    transitions_.clear();
    types_.clear();
    have_rule_ = false;
    has_dst_ = false;
    std_name_ = "UTC";
    std_offset_ = 0;
    auto tz = run_lookup_env(cx, "TZ");
    if (!tz) {
        if (!load_file(cx, "/etc/localtime")) have_rule_ = true;
        return;
    }
    std::string_view name = *tz;
    if (!name.empty() && name[0] == ':') name.remove_prefix(1);
    if (name.empty()) {
        have_rule_ = true;
        return;
    }
    std::string path =
        name[0] == '/' ? std::string(name) : "/usr/share/zoneinfo/" + std::string(name);
    // A name with .. in it is not opened as a file. Files come before rules, so a text such as
    // EST5EDT uses the zone file of that name if there is one and is parsed as a rule otherwise.
    if (name.find("..") == std::string_view::npos && load_file(cx, path)) return;
    if (parse_rule(*tz)) {
        have_rule_ = true;
        return;
    }
    // An unknown zone is UTC, as the C library takes it.
    have_rule_ = true;
    // These are set again because the failed parse_rule may have stored a name, an offset or the
    // summer flag already.
    has_dst_ = false;
    std_name_ = "UTC";
    std_offset_ = 0;
}

// With no types and has_dst_ off, offset goes straight to rule_offset, which answers with the
// standard name and offset set here.
void Time_Zone::load_utc() {
    transitions_.clear();
    types_.clear();
    have_rule_ = true;
    has_dst_ = false;
    std_name_ = "UTC";
    std_offset_ = 0;
}

// Takes the answer from the file's table up to the last change and from the rule after it. Without
// a rule, or without any changes, the table serves for all times.
int64_t Time_Zone::offset(int64_t epoch, std::string* abbrev) const {
    if (!types_.empty() &&
        (transitions_.empty() || epoch < transitions_.back().at || !have_rule_)) {
        size_t type = 0;
        if (!transitions_.empty() && epoch >= transitions_[0].at) {
            // Binary search that needs the changes in ascending order. At every step the change at
            // lo is not after epoch, and hi is either the end or a change after it, so lo ends on
            // the last change that has taken effect.
            size_t lo = 0, hi = transitions_.size();
            while (hi - lo > 1) {
                size_t mid = (lo + hi) / 2;
                if (transitions_[mid].at <= epoch) lo = mid;
                else hi = mid;
            }
            type = size_t(transitions_[lo].type);
        } else {
            // Before the first recorded change the first standard-time type applies; if every type
            // is summer time, type 0 does.
            for (size_t k = 0; k < types_.size(); k++)
                if (!types_[k].dst) {
                    type = k;
                    break;
                }
        }
        if (abbrev) *abbrev = types_[type].abbrev;
        return types_[type].offset;
    }
    return rule_offset(epoch, abbrev);
}

// Adds the offset to the moment and then splits the sum as if it were UTC, so no further zone work
// is needed for any field.
Time_Fields time_fields(int64_t epoch, int64_t nsec, const Time_Zone& tz) {
    Time_Fields f{};
    f.utc_offset = tz.offset(epoch, &f.zone);
    f.epoch = epoch;
    f.nsec = nsec;
    int64_t local = epoch + f.utc_offset;
    // Rounding down keeps secs between 0 and 86399 before 1970 too: a local time of -1 gives day
    // -1 and 23:59:59.
    int64_t days = floor_div(local, 86400);
    int64_t secs = local - days * 86400;
    f.hour = secs / 3600;
    f.minute = secs / 60 % 60;
    f.second = secs % 60;
    // The remainder can be negative, down to -6; adding 11, which is 4 + 7, keeps the sum
    // positive. Day -1 gives 10 % 7 = 3, a Wednesday.
    f.weekday = (days % 7 + 11) % 7; // 1970-01-01 was a Thursday (4)
    const base::Civil_Date c = base::civil_from_days(days);
    f.day = c.day;
    f.month = c.month;
    f.year = c.year;
    // Counts from 0, so 1 January is 0; %j adds the one.
    f.yday = days - days_from_civil(f.year, 1, 1);
    return f;
}

// ---- strftime --------------------------------------------------------------------------------

namespace {

constexpr std::string_view weekdays_source[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                "Thursday", "Friday", "Saturday"};
// Indexed by the weekday of Time_Fields, with Sunday as 0. The short names are the first three
// letters, as for the months.
constexpr auto weekdays = base::text_rows<weekdays_source, base::whole_row>();
constexpr std::string_view months_source[] = {"January",   "February", "March",    "April",
                                              "May",       "June",     "July",     "August",
                                              "September", "October",  "November", "December"};
constexpr auto months = base::text_rows<months_source, base::whole_row>();

// ISO 8601 week-based year and week number.
void iso_week(const Time_Fields& t, int64_t* year, int64_t* week) {
    int64_t wday = (t.weekday + 6) % 7; // Monday 0
    // A week belongs to the year that holds its Thursday, so the Thursday of t's week is looked
    // for and may fall outside t's year. For Friday, 1 January 2021, it is day -1; counted in 2020
    // that is day 365, which gives week 53 of 2020.
    int64_t thursday_yday = t.yday - wday + 3;
    int64_t y = t.year;
    int64_t year_days = leap_year(y) ? 366 : 365;
    if (thursday_yday < 0) {
        y--;
        thursday_yday += leap_year(y) ? 366 : 365;
    } else if (thursday_yday >= year_days) {
        thursday_yday -= year_days;
        y++;
    }
    *year = y;
    *week = thursday_yday / 7 + 1;
}

} // namespace

// strftime of the C locale, written out here rather than called: the C library's needs the
// process's time zone and locale, while ls formats each file's time in the zone the command
// carries and must give the same text whatever locale it runs under. Each directive is read as
// GNU date and ls read it: flags (- no padding, _ spaces, 0 zeros, ^ upper case, # swapped
// case), a width, the E and O modifiers (accepted and ignored, as the C locale has no
// alternatives), colons (for %z only), then the conversion, one case each. Numbers go through
// number with their default width and padding, names through text, and the composite forms
// (%c, %D, %F, %R, %r, %T) through the same function on their expansion. A directive it does
// not know, or one cut off by the end of the format, is copied as written.
void ls_strftime(std::string& out, std::string_view fmt, const Time_Fields& t) {
    size_t i = 0;
    while (i < fmt.size()) {
        if (fmt[i] != '%') {
            out.push_back(fmt[i++]);
            continue;
        }
        size_t start = i++;
        char pad = 0;
        bool upper = false, change = false;
        // Of the flags -, _ and 0 the last one counts. A zero in front of the width is taken here
        // as a flag, so %05d has the pad 0 and the width 5.
        while (i < fmt.size() && std::strchr("-_0^#", fmt[i])) {
            char f = fmt[i++];
            if (f == '^') upper = true;
            else if (f == '#') change = true;
            else pad = f;
        }
        int64_t width = -1;
        if (i < fmt.size() && fmt[i] >= '0' && fmt[i] <= '9') {
            width = 0;
            while (i < fmt.size() && fmt[i] >= '0' && fmt[i] <= '9') {
                int d = fmt[i++] - '0';
                // A width too large for the type stays at the maximum instead of overflowing, and
                // room then refuses it.
                width = width > (INT64_MAX - d) / 10 ? INT64_MAX : width * 10 + d;
            }
        }
        while (i < fmt.size() && (fmt[i] == 'E' || fmt[i] == 'O')) i++;
        int colons = 0;
        while (i < fmt.size() && fmt[i] == ':') {
            colons++;
            i++;
        }
        if (i >= fmt.size()) {
            out.append(fmt.substr(start));
            return;
        }
        char conv = fmt[i++];
        std::string_view directive = fmt.substr(start, i - start);
        if (colons && (conv != 'z' || colons > 3)) {
            out.append(directive);
            continue;
        }
        // A field of a tebibyte or more is memory that cannot be had, and is reported so.
        auto room = [](int64_t w) {
            if (w >= int64_t(1) << 40) throw std::bad_alloc();
        };
        // A width in the directive replaces the default one, and the - flag drops both: for day 7,
        // %d gives 07, %-d gives 7, %_d gives a space and 7, and %4d gives 0007.
        auto number = [&](int64_t v, int64_t def_width, char def_pad) {
            char p = pad == '-' ? def_pad : pad ? pad : def_pad;
            if (p == '_') p = ' ';
            int64_t w = pad == '-' ? 0 : width >= 0 ? width : def_width;
            room(w);
            put_num(out, v, w, p);
        };
        // With # most names turn to upper case, but those passed with lower_on_change turn to
        // lower case, since they are usually capitals already: %#a gives SUN and %#p gives pm. The
        // width counts bytes and pads on the left.
        auto text = [&](std::string_view s, bool lower_on_change) {
            std::string v(s);
            if (change && lower_on_change) {
                for (char& ch : v)
                    if (ch >= 'A' && ch <= 'Z') ch = char(ch + 32);
            } else if (upper || change) {
                for (char& ch : v)
                    if (ch >= 'a' && ch <= 'z') ch = char(ch - 32);
            }
            room(width);
            if (width > 0 && int64_t(v.size()) < width)
                out.append(size_t(width) - v.size(), pad == '0' ? '0' : ' ');
            out.append(v);
        };
        // Flags and width apply to the finished text and not to its parts: %12F puts two spaces
        // before 2024-03-10. The expansions hold only simple directives, so the call goes one
        // level deep.
        auto composite = [&](std::string_view sub) {
            std::string s;
            ls_strftime(s, sub, t);
            text(s, false);
        };
        // Midnight and noon are both 12, and 13 becomes 1.
        int64_t hour12 = t.hour % 12 == 0 ? 12 : t.hour % 12;
        switch (conv) {
        case 'C': number(floor_div(t.year, 100), 2, '0'); break;
        case 'd': number(t.day, 2, '0'); break;
        case 'e': number(t.day, 2, ' '); break;
        case 'G': {
            int64_t y, w;
            iso_week(t, &y, &w);
            number(y, 1, '0');
            break;
        }
        case 'g': {
            int64_t y, w;
            iso_week(t, &y, &w);
            // The second step makes the remainder positive for years before 0: -1 gives 99.
            number((y % 100 + 100) % 100, 2, '0');
            break;
        }
        case 'H': number(t.hour, 2, '0'); break;
        case 'I': number(hour12, 2, '0'); break;
        case 'j': number(t.yday + 1, 3, '0'); break;
        case 'k': number(t.hour, 2, ' '); break;
        case 'l': number(hour12, 2, ' '); break;
        case 'M': number(t.minute, 2, '0'); break;
        case 'm': number(t.month, 2, '0'); break;
        case 'q': number((t.month + 2) / 3, 1, '0'); break;
        case 'S': number(t.second, 2, '0'); break;
        // Seconds since 1970 are padded with spaces unless the 0 flag is given, and so do not go
        // through number.
        case 's': {
            char p = pad == '0' ? '0' : ' ';
            put_num(out, t.epoch, width >= 0 ? width : 1, p);
            break;
        }
        // Counts the Sundays up to this day: if 1 January is a Monday it is in week 0, and the
        // following Sunday, day 6, gives (6 - 0 + 7) / 7 = 1. %W does the same with Mondays.
        case 'U': number((t.yday - t.weekday + 7) / 7, 2, '0'); break;
        case 'u': number(t.weekday == 0 ? 7 : t.weekday, 1, '0'); break;
        case 'V': {
            int64_t y, w;
            iso_week(t, &y, &w);
            number(w, 2, '0');
            break;
        }
        case 'W': number((t.yday + 7 - (t.weekday + 6) % 7) / 7, 2, '0'); break;
        case 'w': number(t.weekday, 1, '0'); break;
        case 'Y': number(t.year, 1, '0'); break; // 99 for the year 99: no padding of its own
        case 'y': number((t.year % 100 + 100) % 100, 2, '0'); break;
        // The width works as a number of decimals here: %3N cuts 123456789 to 123 without
        // rounding. A width of 0, or of 9 and more, gives all nine digits.
        case 'N': {
            char digits[10];
            std::snprintf(digits, sizeof digits, "%09lld", (long long)t.nsec);
            out.append(digits, width >= 1 && width <= 8 ? size_t(width) : 9);
            break;
        }
        case 'z': {
            int64_t off = t.utc_offset;
            // The sign is kept apart from the hours, which may be 0: an offset of -1800 has to
            // give -0030.
            char sign = off < 0 ? '-' : '+';
            int64_t a = off < 0 ? -off : off;
            int64_t h = a / 3600, m = a / 60 % 60, s = a % 60;
            char buf[32];
            // For an offset of 19800, %z gives +0530, %:z +05:30 and %::z +05:30:00. Three colons
            // give the shortest exact form, +05:30 here and +05 for 18000.
            if (colons == 0)
                std::snprintf(buf, sizeof buf, "%c%02lld%02lld", sign, (long long)h, (long long)m);
            else if (colons == 1)
                std::snprintf(buf, sizeof buf, "%c%02lld:%02lld", sign, (long long)h, (long long)m);
            else if (colons == 2)
                std::snprintf(buf, sizeof buf, "%c%02lld:%02lld:%02lld", sign, (long long)h,
                              (long long)m, (long long)s);
            else if (s)
                std::snprintf(buf, sizeof buf, "%c%02lld:%02lld:%02lld", sign, (long long)h,
                              (long long)m, (long long)s);
            else if (m)
                std::snprintf(buf, sizeof buf, "%c%02lld:%02lld", sign, (long long)h, (long long)m);
            else std::snprintf(buf, sizeof buf, "%c%02lld", sign, (long long)h);
            out.append(buf);
            break;
        }
        case 'n': out.push_back('\n'); break;
        case 't': out.push_back('\t'); break;
        case '%': out.push_back('%'); break;
        case 'A': text(weekdays[t.weekday], false); break;
        case 'a': text(weekdays[t.weekday].substr(0, 3), false); break;
        case 'B': text(months[t.month - 1], false); break;
        case 'b':
        case 'h': text(months[t.month - 1].substr(0, 3), false); break;
        case 'p': text(t.hour >= 12 ? "PM" : "AM", true); break;
        case 'P': text(t.hour >= 12 ? "pm" : "am", false); break;
        case 'Z': text(t.zone, true); break;
        case 'c': composite("%a %b %e %H:%M:%S %Y"); break;
        case 'D':
        case 'x': composite("%m/%d/%y"); break;
        case 'F': composite("%Y-%m-%d"); break;
        case 'R': composite("%H:%M"); break;
        case 'r': composite("%I:%M:%S %p"); break;
        case 'T':
        case 'X': composite("%H:%M:%S"); break;
        default: out.append(directive); break;
        }
    }
}

// ---- Patterns --------------------------------------------------------------------------------

namespace {

struct Glob_Char {
    uint32_t cp;
    size_t len;
};

// Reads one character, or one byte when utf8 is off. Invalid bytes have length 1, so callers keep
// moving; in a name they count as the replacement character, in a pattern as their own value.
Glob_Char glob_char(std::string_view s, size_t at, bool utf8, bool name) {
    auto b = (unsigned char)s[at];
    if (!utf8 || b < 0x80) return {b, 1};
    base::Utf8_Decoded d = base::utf8_decode(s, at);
    if (!d.valid) return {name ? base::replacement_char : b, 1};
    return {d.cp, d.len};
}

bool in_class(std::string_view cls, uint32_t c) {
    // Every character beyond ASCII counts as a letter but as neither upper nor lower case: ä is in
    // alpha and alnum, not in lower.
    bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c > 0x7F;
    bool digit = c >= '0' && c <= '9';
    if (cls == "alpha") return alpha;
    if (cls == "digit") return digit;
    if (cls == "alnum") return alpha || digit;
    if (cls == "upper") return c >= 'A' && c <= 'Z';
    if (cls == "lower") return c >= 'a' && c <= 'z';
    if (cls == "space") return c == ' ' || (c >= 9 && c <= 13);
    if (cls == "blank") return c == ' ' || c == '\t';
    if (cls == "punct")
        return c > 0x20 && c < 0x7F && !((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || digit);
    if (cls == "print") return c >= 0x20 && c != 0x7F;
    if (cls == "graph") return c >= 0x21 && c != 0x7F;
    if (cls == "cntrl") return c < 0x20 || c == 0x7F;
    if (cls == "xdigit") return digit || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    return false;
}

// Matches a bracket set at p[i] (just after '[') against c; sets *end past the ']' and returns
// whether it matched. False with *end = npos when the set is not closed.
bool glob_set(std::string_view p, size_t i, uint32_t c, bool utf8, size_t* end) {
    // Reads the set to its end even after a match, because the caller needs to know where the
    // pattern goes on.
    bool negate = false, matched = false;
    if (i < p.size() && (p[i] == '!' || p[i] == '^')) {
        negate = true;
        i++;
    }
    // A ']' in first place, also after a '!' or '^', is a member and does not close the set: []a]
    // holds ']' and 'a'.
    bool first = true;
    while (i < p.size()) {
        if (p[i] == ']' && !first) {
            *end = i + 1;
            return matched != negate;
        }
        first = false;
        if (p[i] == '[' && i + 1 < p.size() && p[i + 1] == ':') {
            size_t close = p.find(":]", i + 2);
            // Without a closing :] the '[' is treated as an ordinary member of the set.
            if (close != std::string_view::npos) {
                if (in_class(p.substr(i + 2, close - i - 2), c)) matched = true;
                i = close + 2;
                continue;
            }
        }
        if (p[i] == '\\' && i + 1 < p.size()) i++;
        Glob_Char lo = glob_char(p, i, utf8, false);
        i += lo.len;
        uint32_t hi = lo.cp;
        // A '-' right before the ']' stands for itself, so [a-] holds 'a' and '-'. A range written
        // backwards, such as [z-a], matches nothing.
        if (i + 1 < p.size() && p[i] == '-' && p[i + 1] != ']') {
            i++;
            if (p[i] == '\\' && i + 1 < p.size()) i++;
            Glob_Char h = glob_char(p, i, utf8, false);
            i += h.len;
            hi = h.cp;
        }
        if (c >= lo.cp && c <= hi) matched = true;
    }
    *end = std::string_view::npos;
    return false;
}

} // namespace

bool glob_match(std::string_view p, std::string_view n, bool utf8) {
    size_t pi = 0, ni = 0;
    size_t star_p = std::string_view::npos, star_n = 0;
    while (true) {
        if (pi < p.size() && p[pi] == '*') {
            while (pi < p.size() && p[pi] == '*') pi++;
            // A star at the end takes whatever is left, even nothing.
            if (pi == p.size()) return true;
            star_p = pi;
            star_n = ni;
            continue;
        }
        if (pi == p.size() && ni == n.size()) return true;
        bool ok = false;
        size_t next_p = pi, next_n = ni;
        if (pi < p.size() && ni < n.size()) {
            Glob_Char nc = glob_char(n, ni, utf8, true);
            if (p[pi] == '?') {
                ok = true;
                next_p = pi + 1;
                next_n = ni + nc.len;
            } else if (p[pi] == '[') {
                size_t end;
                bool m = glob_set(p, pi + 1, nc.cp, utf8, &end);
                // An unclosed '[' is an ordinary character, so [ab matches the name [ab.
                if (end == std::string_view::npos) {
                    ok = n[ni] == '[';
                    next_p = pi + 1;
                    next_n = ni + 1;
                } else {
                    ok = m;
                    next_p = end;
                    next_n = ni + nc.len;
                }
            } else {
                // Literal text is compared byte by byte, which works for multi-byte characters too
                // since equal characters have equal bytes. A backslash makes the next byte
                // literal; one at the end of the pattern stands for itself.
                size_t at = pi;
                if (p[at] == '\\') {
                    if (at + 1 < p.size()) at++;
                }
                ok = p[at] == n[ni];
                next_p = at + 1;
                next_n = ni + 1;
            }
        }
        if (ok) {
            pi = next_p;
            ni = next_n;
            continue;
        }
        // Without a star, or with one that already reaches the end of the name, there is nothing
        // left to try. The star grows by whole characters, so that '?' and sets do not start in
        // the middle of one.
        if (star_p == std::string_view::npos || star_n >= n.size()) return false;
        star_n += glob_char(n, star_n, utf8, true).len;
        pi = star_p;
        ni = star_n;
    }
}

// ---- Modes and names -------------------------------------------------------------------------

char kind_letter(File_Kind k) {
    switch (k) {
    case File_Kind::Regular: return '-';
    case File_Kind::Directory: return 'd';
    case File_Kind::Symlink: return 'l';
    case File_Kind::Fifo: return 'p';
    case File_Kind::Socket: return 's';
    case File_Kind::Char_Device: return 'c';
    case File_Kind::Block_Device: return 'b';
    default: return '?';
    }
}

// Builds the ten characters of a long listing, the kind letter first and then three groups of rwx.
// The bit tested starts at 0400 and moves right once for each place.
std::string mode_string(const Stat_Info& st) {
    std::string s(10, '-');
    s[0] = kind_letter(st.kind);
    uint32_t m = st.perm;
    const char* rwx = "rwxrwxrwx";
    for (int i = 0; i < 9; i++)
        if (m & (0400u >> i)) s[size_t(i) + 1] = rwx[i];
    // The special bits share the place of an x, so the letter's case tells whether execution is
    // allowed: 04755 gives -rwsr-xr-x and 04644 gives -rwSr--r--. This has to follow the loop,
    // which would overwrite it.
    if (m & 04000) s[3] = (m & 0100) ? 's' : 'S';
    if (m & 02000) s[6] = (m & 010) ? 's' : 'S';
    if (m & 01000) s[9] = (m & 01) ? 't' : 'T';
    return s;
}

namespace {

// Buffers of the reentrant lookups: as the system suggests, at least this, doubled on ERANGE up
// to a bound.
constexpr size_t Pw_Buf_First = 1024;
// This size itself is still tried. If even it is too small, the numeric id serves as the name.
constexpr size_t Pw_Buf_Max = size_t(1) << 20;

} // namespace

// Looks through the ids seen so far before asking the system, so a listing with many files of one
// owner costs a single lookup. Ids without a name are stored too, with their number as text. The
// view returned points into the stored entry.
std::string_view Id_Names::user(uint32_t uid) {
    for (auto& [id, name] : users_)
        if (id == uid) return name;
    std::string name = std::string(uint_str(uid));
    for (size_t size = Pw_Buf_First; size <= Pw_Buf_Max; size *= 2) {
        std::vector<char> buf(size);
        passwd pw{}, *found = nullptr;
        int e = getpwuid_r(uid, &pw, buf.data(), buf.size(), &found);
        if (e == ERANGE) continue;
        // The name is copied out here because pw points into buf, which is gone after this round
        // of the loop.
        if (e == 0 && found) name = pw.pw_name;
        break;
    }
    users_.emplace_back(uid, name);
    return users_.back().second;
}

// Works as user does, with a list of its own, since the same number may be both a user and a
// group.
std::string_view Id_Names::group(uint32_t gid) {
    for (auto& [id, name] : groups_)
        if (id == gid) return name;
    std::string name = std::string(uint_str(gid));
    for (size_t size = Pw_Buf_First; size <= Pw_Buf_Max; size *= 2) {
        std::vector<char> buf(size);
        // The word struct is needed: inside this method, group alone would mean the method itself.
        struct group gr {
        }, *found = nullptr;
        int e = getgrgid_r(gid, &gr, buf.data(), buf.size(), &found);
        if (e == ERANGE) continue;
        if (e == 0 && found) name = gr.gr_name;
        break;
    }
    groups_.emplace_back(gid, name);
    return groups_.back().second;
}

} // namespace kt
