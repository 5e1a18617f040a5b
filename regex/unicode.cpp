// Property tests of character classes (prop_has) and the case fold, from the generated category
// tables plus the engine's own fixed lists (white space, scripts, currency, mathematical
// symbols, connector punctuation). Covered by regex/test/class_test.cpp.
#include "regex/unicode.h"

#include <cstddef>

#include "base/text_rows.h"

namespace regex {
namespace {

// Both ends belong to the range.
struct Range {
    int32_t lo, hi;
};

// Binary search over the half-open index span from lo to hi. The ranges must ascend and not
// overlap, or characters are silently missed. For 456 in the ten entries of titlecase_list, mid
// goes 5, 2, 1 and hits.
template <size_t N>
bool in_list(const Range (&r)[N], int32_t c) {
    size_t lo = 0, hi = N;
    while (lo < hi) {
        size_t mid = (lo + hi) / 2;
        if (c < r[mid].lo) hi = mid;
        else if (c > r[mid].hi) lo = mid + 1;
        else return true;
    }
    return false;
}

// White space of \s and [:space:]: Unicode White_Space plus U+200B, U+200E, U+200F, U+FEFF.
const Range space_list[] = {
    {0x09, 0x0D},     {0x20, 0x20},     {0x85, 0x85},     {0xA0, 0xA0},
    {0x1680, 0x1680}, {0x2000, 0x200B}, {0x200E, 0x200F}, {0x2028, 0x2029},
    {0x202F, 0x202F}, {0x205F, 0x205F}, {0x3000, 0x3000}, {0xFEFF, 0xFEFF},
};

// prop_has takes these out of Upper, Lower and Lo, leaving them to Lt. Decimal and hexadecimal are
// mixed, but the values still have to ascend.
const Range titlecase_list[] = {
    {453, 453},       {456, 456},       {459, 459},   {498, 498},   {0x1F88, 0x1F8F},
    {0x1F98, 0x1F9F}, {0x1FA8, 0x1FAF}, {8124, 8124}, {8140, 8140}, {8188, 8188},
};

// The whole of Lm; prop_has also takes these out of Lo.
const Range modifier_list[] = {
    {688, 705},     {710, 721},     {736, 740},     {748, 748},     {750, 750},
    {884, 884},     {890, 890},     {1369, 1369},   {1600, 1600},   {12337, 12341},
    {12445, 12446}, {12540, 12542}, {65392, 65392}, {65438, 65439},
};

// The whole of Sc. Like math_list, it is subtracted from the table's symbols to leave Sk_So, so an
// entry added here leaves that property.
const Range currency_list[] = {
    {0x24, 0x24},     {0xA2, 0xA5},     {0x58F, 0x58F},   {0x60B, 0x60B},   {0x9F2, 0x9F3},
    {0x9FB, 0x9FB},   {0xE3F, 0xE3F},   {0x17DB, 0x17DB}, {0x20A0, 0x20C0}, {0xFDFC, 0xFDFC},
    {0xFE69, 0xFE69}, {0xFF04, 0xFF04}, {0xFFE0, 0xFFE1}, {0xFFE5, 0xFFE6},
};

const Range math_list[] = {
    {'+', '+'},       {'<', '>'},       {'|', '|'},       {'~', '~'},       {0xAC, 0xAC},
    {0xB1, 0xB1},     {0xD7, 0xD7},     {0xF7, 0xF7},     {0x3F6, 0x3F6},   {0x2044, 0x2044},
    {0x2052, 0x2052}, {0x207A, 0x207C}, {0x208A, 0x208C}, {0x2190, 0x2194}, {0x2200, 0x22FF},
    {0x27C0, 0x27FF}, {0x2900, 0x2AFF},
};

// The underscore is absent because prop_has tests it directly among the ASCII word characters.
const Range connector_list[] = {
    {0x203F, 0x2040}, {0x2054, 0x2054}, {0xFE33, 0xFE34}, {0xFE4D, 0xFE4F}, {0xFF3F, 0xFF3F},
};

// Combining marks counted as word characters and as the Mark property.
const Range mark_list[] = {
    {0x300, 0x36F}, {0x1AB0, 0x1AFF}, {0x1DC0, 0x1DFF}, {0x20D0, 0x20FF}, {0xFE20, 0xFE2F},
};

// Equal to zs_list plus 8232 and 8233, the line and paragraph separators. A space character added
// to one list belongs in the other too.
const Range sep_list[] = {
    {32, 32},     {160, 160},   {5760, 5760}, {8192, 8202},
    {8232, 8233}, {8239, 8239}, {8287, 8287}, {12288, 12288},
};
const Range zs_list[] = {
    {32, 32}, {160, 160}, {5760, 5760}, {8192, 8202}, {8239, 8239}, {8287, 8287}, {12288, 12288},
};

// Gaps are deliberate parts of the data: 0x37E is punctuation shared between scripts, and 0x3E2 to
// 0x3EF are Coptic letters.
const Range greek[] = {
    {0x370, 0x373},   {0x375, 0x377},   {0x37A, 0x37D},   {0x37F, 0x37F},
    {0x384, 0x384},   {0x386, 0x386},   {0x388, 0x3E1},   {0x3F0, 0x3FF},
    {0x1D26, 0x1D2A}, {0x1F00, 0x1FFE}, {0x2126, 0x2126},
};
// The multiplication sign 0xD7 and the division sign 0xF7 split the accented letters into separate
// ranges.
const Range latin[] = {
    {0x41, 0x5A},     {0x61, 0x7A},     {0xAA, 0xAA},     {0xBA, 0xBA},
    {0xC0, 0xD6},     {0xD8, 0xF6},     {0xF8, 0x2B8},    {0x1E00, 0x1EFF},
    {0x2C60, 0x2C7F}, {0xA720, 0xA7FF}, {0xFF21, 0xFF3A}, {0xFF41, 0xFF5A},
};
const Range cyrillic[] = {
    {0x400, 0x484},   {0x487, 0x52F},   {0x1C80, 0x1C88},
    {0x1D2B, 0x1D2B}, {0x2DE0, 0x2DFF}, {0xA640, 0xA69F},
};
const Range han[] = {
    {0x2E80, 0x2FD5}, {0x3005, 0x3005}, {0x3007, 0x3007}, {0x3021, 0x3029},   {0x3038, 0x303B},
    {0x3400, 0x4DBF}, {0x4E00, 0x9FFF}, {0xF900, 0xFAD9}, {0x20000, 0x323AF},
};
// The voicing marks from 0x3099 to 0x309C serve both kana scripts and are in neither list.
const Range hiragana[] = {
    {0x3041, 0x3096},
    {0x309D, 0x309F},
    {0x1B001, 0x1B11F},
    {0x1F200, 0x1F200},
};
// The long vowel mark 0x30FC and its half-width form 0xFF70 are left out, so a class of Katakana
// alone does not match them.
const Range katakana[] = {
    {0x30A1, 0x30FA}, {0x30FD, 0x30FF}, {0x31F0, 0x31FF}, {0x32D0, 0x32FE},
    {0x3300, 0x3357}, {0xFF66, 0xFF6F}, {0xFF71, 0xFF9D},
};
const Range hangul[] = {
    {0x1100, 0x11FF}, {0x3131, 0x318E}, {0xA960, 0xA97C},
    {0xAC00, 0xD7A3}, {0xD7B0, 0xD7FB}, {0xFFA0, 0xFFDC},
};
// The comma 0x60C, semicolon 0x61B, question mark 0x61F and tatweel 0x640 are shared with other
// scripts and fall in the gaps.
const Range arabic[] = {
    {0x600, 0x604}, {0x606, 0x60B}, {0x60D, 0x61A},   {0x61C, 0x61E},
    {0x620, 0x63F}, {0x641, 0x64A}, {0x656, 0x66F},   {0x671, 0x6DC},
    {0x6DE, 0x6FF}, {0x750, 0x77F}, {0xFB50, 0xFDFF}, {0xFE70, 0xFEFC},
};
const Range hebrew[] = {{0x591, 0x5C7}, {0x5D0, 0x5EA}, {0x5EF, 0x5F4}, {0xFB1D, 0xFB4F}};
// The gap holds the baht sign 0xE3F, which is in currency_list instead.
const Range thai[] = {{0xE01, 0xE3A}, {0xE40, 0xE5B}};
const Range armenian[] = {{0x531, 0x556}, {0x559, 0x58A}, {0x58D, 0x58F}, {0xFB13, 0xFB17}};
const Range georgian[] = {
    {0x10A0, 0x10C5}, {0x10C7, 0x10C7}, {0x10CD, 0x10CD}, {0x10D0, 0x10FA},
    {0x10FC, 0x10FF}, {0x1C90, 0x1CBF}, {0x2D00, 0x2D2D},
};
// The dandas 0x964 and 0x965 are used by several Indic scripts and are left out.
const Range devanagari[] = {{0x900, 0x950}, {0x955, 0x963}, {0x966, 0x97F}, {0xA8E0, 0xA8FF}};

// The bound is the first entry of the list and spares smaller characters the search. An entry
// added below it needs a lower bound as well; the same holds for is_modifier, is_mark and
// is_connector.
bool is_titlecase(int32_t c) { return c >= 453 && in_list(titlecase_list, c); }
bool is_modifier(int32_t c) { return c >= 688 && in_list(modifier_list, c); }
bool is_mark(int32_t c) { return c >= 0x300 && in_list(mark_list, c); }
// Setting bit 0x20 maps upper case onto lower case. The neighbours stay outside: '@' becomes 0x60,
// just below 'a', and '[' becomes 0x7B, just above 'z'.
bool is_alpha_ascii(int32_t c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }
bool is_digit_ascii(int32_t c) { return c >= '0' && c <= '9'; }

// Indexed by the value of Prop, so the order must follow the enum. The assertion below checks the
// count alone; two names swapped would still compile.
constexpr const char* prop_names_source[] = {
    "Word",   "Digit",  "Space",  "Alpha", "Alnum",    "Upper",    "Lower",      "Punct",
    "Cntrl",  "Graph",  "Print",  "Blank", "Xdigit",   "Ascii",    "Any",        "Letter",
    "Lu",     "Ll",     "Lt",     "Lm",    "Lo",       "Number",   "Nd",         "Nl_No",
    "P",      "Symbol", "Sc",     "Sm",    "Sk_So",    "Sep",      "Zs",         "Other",
    "Cc",     "Mark",   "Greek",  "Latin", "Cyrillic", "Han",      "Hiragana",   "Katakana",
    "Hangul", "Arabic", "Hebrew", "Thai",  "Armenian", "Georgian", "Devanagari",
};
constexpr auto prop_names = base::text_rows<prop_names_source, base::whole_row>();
static_assert(prop_names.size() == size_t(prop_count), "one name per property");

} // namespace

const char* prop_name(Prop p) {
    // Prop is stored in a uint8_t, so the index cannot be negative and the upper bound is enough.
    int i = int(p);
    return i < prop_count ? prop_names[i] : "?";
}

// Picks one representative for characters that differ only in case. Going up and then down brings
// both 'A' and 'a' to 97. The listed cases name their result directly, such as the Kelvin sign
// 8490, which becomes 'k', 107.
int32_t fold_slow(int32_t c) {
    switch (c) {
    case 181: return 956;
    case 304:
    case 305: return c;
    case 837:
    case 8126: return 953;
    case 962: return 963;
    case 7835: return 7777;
    case 8486: return 969;
    case 8490: return 107;
    case 8491: return 229;
    default: return simple_lower(simple_upper(c));
    }
}

// When this is false, fold_slow leaves c unchanged: both simple mappings return c, so the default
// does too, and the other cases that change a character are repeated here. A case added to
// fold_slow must be added here, or char_node would keep the character exact.
bool has_case_variant(int32_t c) {
    if (c != simple_lower(c) || c != simple_upper(c)) return true;
    switch (c) {
    case 181:
    case 837:
    case 962:
    case 7835:
    case 8126:
    case 8486:
    case 8490:
    case 8491: return true;
    default: return false;
    }
}

bool is_space(int32_t c) {
    // Repeats the entries of space_list below 256, which are therefore never searched; a change
    // there has to be made here too.
    if (c <= 255) return (c >= 9 && c <= 13) || c == 32 || c == 0x85 || c == 0xA0;
    return in_list(space_list, c);
}

// This list and math_list begin with ASCII characters, so there is no lower bound to test first.
bool is_currency(int32_t c) { return in_list(currency_list, c); }
bool is_math(int32_t c) { return in_list(math_list, c); }
bool is_connector(int32_t c) { return c >= 0x203F && in_list(connector_list, c); }

// Meant for 128 and above: '_' is not accepted here. Marks and connectors make Word wider than
// Alnum.
bool is_word_char_slow(int32_t c) {
    uint8_t b = ucd_bits(c);
    return (b & (Ucd_Letter | Ucd_Nd)) || is_mark(c) || is_connector(c);
}

bool prop_has(Prop p, int32_t c) {
    // Must come first: a negative value would pass tests such as c <= 127 and c < 32 below.
    if (c < 0) return false;
    switch (p) {
    case Prop::Word:
        if (c < 128) return is_alpha_ascii(c) || is_digit_ascii(c) || c == '_';
        return is_word_char_slow(c);
    case Prop::Digit:
    case Prop::Nd:
        if (c < 128) return is_digit_ascii(c);
        return ucd_bits(c) & Ucd_Nd;
    case Prop::Space: return is_space(c);
    case Prop::Alpha:
    case Prop::Letter: return ucd_bits(c) & Ucd_Letter;
    case Prop::Alnum: return ucd_bits(c) & (Ucd_Letter | Ucd_Nd);
    case Prop::Upper:
    case Prop::Lu: return (ucd_bits(c) & Ucd_Upper) && !is_titlecase(c);
    case Prop::Lower:
    // The ordinal indicators 170 and 186 are kept out here and accepted under Lo; the two places
    // must agree.
    case Prop::Ll: return (ucd_bits(c) & Ucd_Lower) && !is_titlecase(c) && c != 170 && c != 186;
    case Prop::Punct:
        // Below 128 this is every visible character that is no letter or digit, so '$' and '+'
        // count. The property P asks the table even for ASCII, where Unicode classes those two as
        // symbols.
        if (c < 128) return c > 32 && c < 127 && !is_alpha_ascii(c) && !is_digit_ascii(c);
        return ucd_bits(c) & Ucd_Punct;
    case Prop::Cntrl:
    case Prop::Cc: return c < 32 || (c >= 127 && c <= 159);
    // Graph takes the spaces away from the table's graphic characters, while Print keeps those and
    // adds the plain space.
    case Prop::Graph: return (ucd_bits(c) & Ucd_Graphic) && !is_space(c);
    case Prop::Print: return c == 32 || (ucd_bits(c) & Ucd_Graphic);
    case Prop::Blank:
        if (c == 9 || c == 32) return true;
        // Only spacing within a line counts, so next line (133) and the two separators are
        // refused. Starting above 127 shuts out 10 to 13, which is_space would accept.
        return c > 127 && c != 133 && c != 0x2028 && c != 0x2029 && is_space(c);
    case Prop::Xdigit: return is_digit_ascii(c) || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f');
    case Prop::Ascii: return c <= 127;
    case Prop::Any: return true;
    case Prop::Lt: return is_titlecase(c);
    case Prop::Lm: return is_modifier(c);
    case Prop::Lo: {
        if (c == 170 || c == 186) return true;
        uint8_t b = ucd_bits(c);
        // What is left of the letters: no case bit, not a modifier, not titlecase.
        return (b & Ucd_Letter) && !(b & (Ucd_Upper | Ucd_Lower)) && !is_modifier(c) &&
               !is_titlecase(c);
    }
    case Prop::Number: return ucd_bits(c) & Ucd_Number;
    // Numbers that are not decimal digits, such as the fraction one half, U+00BD.
    case Prop::Nl_No: {
        uint8_t b = ucd_bits(c);
        return (b & Ucd_Number) && !(b & Ucd_Nd);
    }
    case Prop::P: return ucd_bits(c) & Ucd_Punct;
    case Prop::Symbol: return ucd_bits(c) & Ucd_Symbol;
    case Prop::Sc: return is_currency(c);
    case Prop::Sm: return is_math(c);
    case Prop::Sk_So: return (ucd_bits(c) & Ucd_Symbol) && !is_currency(c) && !is_math(c);
    case Prop::Sep: return in_list(sep_list, c);
    case Prop::Zs: return in_list(zs_list, c);
    // Controls and the surrogate range only; format and unassigned characters are not included.
    case Prop::Other: return c < 32 || (c >= 127 && c <= 159) || (c >= 0xD800 && c <= 0xDFFF);
    case Prop::Mark: return is_mark(c);
    case Prop::Greek: return in_list(greek, c);
    case Prop::Latin: return in_list(latin, c);
    case Prop::Cyrillic: return in_list(cyrillic, c);
    case Prop::Han: return in_list(han, c);
    case Prop::Hiragana: return in_list(hiragana, c);
    case Prop::Katakana: return in_list(katakana, c);
    case Prop::Hangul: return in_list(hangul, c);
    case Prop::Arabic: return in_list(arabic, c);
    case Prop::Hebrew: return in_list(hebrew, c);
    case Prop::Thai: return in_list(thai, c);
    case Prop::Armenian: return in_list(armenian, c);
    case Prop::Georgian: return in_list(georgian, c);
    case Prop::Devanagari: return in_list(devanagari, c);
    }
    // Reached only by a value outside the enumerators, since each of them returns above. Without a
    // default label, a compiler can warn when a new property has no case.
    return false;
}

} // namespace regex
