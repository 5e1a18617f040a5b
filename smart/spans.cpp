// The span finder: one pass per detector over a single line (links and e-mail addresses,
// dates, digit runs, IBANs, street addresses), each appending what it finds. Entry points:
// spans, add, country_of_locale. Covered by smart/test/spans_test.cpp.
#include "smart/smart.h"

#include <array>
#include <cstring>

#include "base/utf8.h"
#include "regex/unicode.h"

namespace smart {

namespace {

using Text = std::string_view;

bool digit(char c) { return c >= '0' && c <= '9'; }
bool upper(char c) { return c >= 'A' && c <= 'Z'; }
bool alpha(char c) { return (c >= 'a' && c <= 'z') || upper(c); }
bool alnum(char c) { return alpha(c) || digit(c); }
char lower(char c) { return upper(c) ? char(c - 'A' + 'a') : c; }

// Lower-cased: ASCII letters, and the capitals of Latin-1 (U+00C0 to U+00DE but the
// multiplication sign), which hold every letter beyond ASCII of the month and street tables
// ("MÄRZ" is März, "STORVÄGEN" ends in vägen).
std::string lowered(Text t) {
    // Works on a copy of the same byte length, since each capital it changes has a lower-case form
    // of equal size. Table words must therefore be stored in lower case to match.
    std::string s(t);
    for (size_t i = 0; i < s.size(); ++i) {
        s[i] = lower(s[i]);
        const unsigned char c = (unsigned char)s[i];
        const unsigned char next = i + 1 < s.size() ? (unsigned char)s[i + 1] : 0;
        // In UTF-8 these capitals are 0xC3 followed by 0x80 to 0x9E, and the small letter lies
        // 0x20 higher: Ä is C3 84, ä is C3 A4. Advancing i here steps over the byte just written.
        // At the end of the text next is 0, so a lone 0xC3 is left as it is.
        if (c == 0xC3 && next >= 0x80 && next <= 0x9E && next != 0x97) s[++i] = char(next + 0x20);
    }
    return s;
}

// Any index is allowed, also one before or past the text, which gives false. The readers below
// rely on this when they look at the byte after a number or word that may end the line.
bool at(Text t, int64_t i, char c) { return i >= 0 && i < (int64_t)t.size() && t[i] == c; }
bool digit_at(Text t, int64_t i) { return i >= 0 && i < (int64_t)t.size() && digit(t[i]); }

// ---- links and e-mail addresses ----

// The words of the text between single spaces, as [start, end) pairs.
std::vector<std::pair<int64_t, int64_t>> words_of(Text t) {
    std::vector<std::pair<int64_t, int64_t>> out;
    int64_t start = 0, n = (int64_t)t.size();
    // Running to i == n closes the last word without a special case. Two spaces in a row give an
    // empty word, and an empty text gives one empty pair, so callers must cope with a == b.
    for (int64_t i = 0; i <= n; ++i)
        if (i == n || t[i] == ' ') {
            out.emplace_back(start, i);
            start = i + 1;
        }
    return out;
}

void find_links(Text t, std::vector<Span>& out) {
    for (auto [a, b] : words_of(t)) {
        while (a < b && std::strchr("\"'(<[{", t[a])) ++a;
        while (b > a && std::strchr("!\"'),.:;?]}", t[b - 1])) --b;
        Text w = t.substr(a, b - a);
        if (w.empty()) continue;
        std::string low = lowered(w);
        if ((low.starts_with("http://") || low.starts_with("https://") ||
             low.starts_with("www.")) &&
            w.size() >= 5) {
            out.push_back({Span_Kind::Link, a, b});
            continue;
        }
        size_t at_sign = w.find('@');
        if (at_sign == Text::npos || at_sign == 0) continue;
        size_t dot = w.find('.', at_sign);
        if (dot != Text::npos && dot != at_sign + 1) out.push_back({Span_Kind::Email, a, b});
    }
}

// ---- dates ----

struct Month_Name {
    // Lower case in UTF-8, compared with the whole lowered word, so a short name such as "mar"
    // cannot match inside "march" and the table's order doesn't matter.
    const char* name;
    int month;
};
constexpr Month_Name month_names[] = {
    {"january", 1},   {"jan", 1},      {"januari", 1},   {"januar", 1},    {"jänner", 1},
    {"february", 2},  {"feb", 2},      {"februari", 2},  {"februar", 2},   {"march", 3},
    {"mar", 3},       {"mars", 3},     {"märz", 3},      {"maerz", 3},     {"april", 4},
    {"apr", 4},       {"may", 5},      {"maj", 5},       {"mai", 5},       {"june", 6},
    {"jun", 6},       {"juni", 6},     {"july", 7},      {"jul", 7},       {"juli", 7},
    {"august", 8},    {"aug", 8},      {"augusti", 8},   {"september", 9}, {"sep", 9},
    {"sept", 9},      {"october", 10}, {"oct", 10},      {"oktober", 10},  {"okt", 10},
    {"november", 11}, {"nov", 11},     {"december", 12}, {"dec", 12},      {"dez", 12},
    {"dezember", 12},
};
// February has 29 days whatever the year, so 29.02.2023 is accepted while 30 February is refused.
constexpr int month_days[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

// Takes short and full years: 24 counts as 2024, while 100 to 999 fall below the lower bound and
// fail. The month is checked before it indexes month_days, so any parsed value may be passed.
bool date_ok(int64_t year, int64_t month, int64_t day) {
    if (year < 100) year += 2000;
    return month >= 1 && month <= 12 && day >= 1 && day <= month_days[month - 1] && year >= 1000 &&
           year <= 2999;
}

// A number of at most `most` digits at i (one more digit fails), with an ordinal ending
// ("st", "nd", "rd", "th") taken along. Gives the value, the digit count and the end.
struct Number_Read {
    bool ok = false;
    int64_t value = 0, digits = 0, end = 0;
};
Number_Read read_number(Text t, int64_t i, int most) {
    Number_Read r;
    int64_t j = i;
    while (digit_at(t, j)) {
        // Failing outright, instead of stopping after the digits allowed, keeps the "20" of "2024"
        // from being read as a day. The limit also keeps value far from overflow.
        if (r.digits == most) return {};
        r.value = r.value * 10 + (t[j] - '0');
        ++r.digits;
        ++j;
    }
    if (r.digits == 0) return {};
    // The ending moves end but not digits, so "3rd" has value 3, one digit and an end three bytes
    // on. Callers that refuse an ending compare end with the digit count.
    if (j + 2 <= (int64_t)t.size()) {
        Text tail = t.substr(j, 2);
        if (tail == "st" || tail == "nd" || tail == "rd" || tail == "th") j += 2;
    }
    r.ok = true;
    r.end = j;
    return r;
}

// May skip nothing, so the separators between the parts of a written date are optional.
int64_t skip_commas_spaces(Text t, int64_t i) {
    while (at(t, i, ',') || at(t, i, ' ')) ++i;
    return i;
}

// A month word at i: its month (0 when it names none) and its end.
std::pair<int, int64_t> read_month(Text t, int64_t i) {
    // Bytes from 0x80 up are taken as part of the word, which keeps the two bytes of the "ä" in
    // "März" together.
    int64_t j = i;
    while (j < (int64_t)t.size() && (alpha(t[j]) || (unsigned char)t[j] >= 0x80)) ++j;
    if (j == i) return {0, i};
    std::string word = lowered(t.substr(i, j - i));
    // The dot of an abbreviation such as "Jan." belongs to the end returned, but not to the word
    // looked up.
    if (at(t, j, '.')) ++j;
    for (const Month_Name& m : month_names)
        if (word == m.name) return {m.month, j};
    return {0, i};
}

void find_dates(Text t, std::string_view country, std::vector<Span>& out) {
    bool month_first = country == "US" || country == "PH";
    for (int64_t p = 0; p < (int64_t)t.size(); ++p) {
        // A date must not begin inside a word or number. Without this, "2024-03-04" would be tried
        // again from each of its later digits.
        if (p > 0 && alnum(t[p - 1])) continue;
        if (digit(t[p])) {
            // ISO: 2024-03-04.
            Number_Read y = read_number(t, p, 4);
            // Comparing the end with p + 4 refuses an ordinal ending after the year. The three
            // readings in this branch are independent attempts from the same p, and add drops
            // whichever gives no real day.
            if (y.ok && y.digits == 4 && y.end == p + 4 && at(t, y.end, '-')) {
                Number_Read m = read_number(t, y.end + 1, 2);
                if (m.ok && at(t, m.end, '-')) {
                    Number_Read d = read_number(t, m.end + 1, 2);
                    if (d.ok) add(out, p, d.end, y.value, m.value, d.value);
                }
            }
            // Numeric: 03/04/2024, the order of day and month by country.
            Number_Read a = read_number(t, p, 2);
            // strchr also finds the terminator of its list, so a zero byte in the text would pass
            // for a separator without the second test.
            if (a.ok && a.end < (int64_t)t.size() && std::strchr("-./", t[a.end]) &&
                t[a.end] != 0) {
                char sep = t[a.end];
                Number_Read b = read_number(t, a.end + 1, 2);
                // The second separator must be the same as the first, so 03/04-2024 is not read as
                // a date here.
                if (b.ok && at(t, b.end, sep)) {
                    Number_Read yr = read_number(t, b.end + 1, 4);
                    if (yr.ok && (yr.digits == 2 || yr.digits == 4)) {
                        int64_t day = month_first ? b.value : a.value;
                        int64_t month = month_first ? a.value : b.value;
                        // When the country's order gives no real day the other is tried:
                        // 13/04/2024 with US starts as month 13, day 4 and becomes 13 April. If
                        // both orders fail, add refuses the swapped values too.
                        if (!date_ok(yr.value, month, day)) std::swap(day, month);
                        add(out, p, yr.end, yr.value, month, day);
                    }
                }
            }
            // Day first: 3. März 2024, 3rd of March, 2024.
            Number_Read d = read_number(t, p, 2);
            if (d.ok) {
                int64_t i = d.end;
                if (at(t, i, '.')) ++i;
                i = skip_commas_spaces(t, i);
                // i is at most the text's length here, because the skips above stop at its end, so
                // substr cannot throw.
                if (t.substr(i).starts_with("of ")) i += 3;
                auto [month, after] = read_month(t, i);
                if (month) {
                    Number_Read yr = read_number(t, skip_commas_spaces(t, after), 4);
                    // Written months need a four-digit year, so "3 March 24" gives nothing,
                    // although the numeric form accepts two digits.
                    if (yr.ok && yr.digits == 4) add(out, p, yr.end, yr.value, month, d.value);
                }
            }
        } else if (alpha(t[p])) {
            // Month first: March 3, 2024.
            auto [month, after] = read_month(t, p);
            if (!month) continue;
            // The limit of two digits makes "March 2024" fail here, so the year is not mistaken
            // for a day.
            Number_Read d = read_number(t, skip_commas_spaces(t, after), 2);
            if (!d.ok) continue;
            Number_Read yr = read_number(t, skip_commas_spaces(t, d.end), 4);
            if (yr.ok && yr.digits == 4) add(out, p, yr.end, yr.value, month, d.value);
        }
    }
}

// ---- digit runs: phone numbers, card numbers, grouped numbers ----

struct Phone_Rule {
    // Two letters and the terminator, which the comparison in phone_rule needs.
    char country[3];
    char trunk; // 0: none
    // Both ends are included and count every digit of the run, the leading trunk digit too:
    // 0701234567 has ten for SE.
    int fewest, most;
};
constexpr Phone_Rule phone_rules[] = {
    {"SE", '0', 7, 10},  {"NO", 0, 8, 8},     {"DK", 0, 8, 8},     {"FI", '0', 7, 11},
    {"IS", 0, 7, 7},     {"DE", '0', 6, 13},  {"AT", '0', 6, 13},  {"CH", '0', 10, 10},
    {"NL", '0', 10, 10}, {"LU", 0, 6, 9},     {"FR", '0', 10, 10}, {"ES", 0, 9, 9},
    {"PT", 0, 9, 9},     {"IT", 0, 6, 11},    {"PL", 0, 9, 9},     {"CZ", 0, 9, 9},
    {"GB", '0', 10, 11}, {"BE", '0', 9, 10},  {"IE", '0', 8, 10},  {"US", 0, 10, 11},
    {"CA", 0, 10, 11},   {"AU", '0', 10, 10}, {"NZ", '0', 8, 10},  {"IN", 0, 10, 10},
    {"JP", '0', 10, 11}, {"BR", '0', 10, 11}, {"MX", 0, 10, 10},
};

// Null for an empty or unlisted country. find_digit_runs then judges a number by its shape alone.
// The pointer leads into the constant table, so it stays valid.
const Phone_Rule* phone_rule(std::string_view country) {
    for (const Phone_Rule& r : phone_rules)
        if (country == r.country) return &r;
    return nullptr;
}

bool luhn(const std::string& digits) {
    int sum = 0;
    bool twice = false;
    // Counts from the last digit, which is not doubled, then doubles every second one. For 4111
    // 1111 1111 1111 the doubled digits give 8 + 7 × 2 = 22 and the others 8, together 30, which
    // passes; a final 2 gives 31 and fails. The string must hold digits and nothing else.
    for (size_t i = digits.size(); i-- > 0;) {
        int d = digits[i] - '0';
        // The doubling happens inside the condition. Taking 9 off adds up the two digits of the
        // result: 7 becomes 14, then 5.
        if (twice && (d *= 2) > 9) d -= 9;
        sum += d;
        twice = !twice;
    }
    return sum % 10 == 0;
}

// Groups of digits cut at spaces, commas, dots and apostrophes: 1 234 567, 12,345.67.
bool spaced_thousands(Text run) {
    std::vector<Text> groups;
    size_t start = 0;
    for (size_t i = 0; i <= run.size(); ++i)
        if (i == run.size() || std::strchr(" ,.'", run[i])) {
            groups.push_back(run.substr(start, i - start));
            start = i + 1;
        }
    if (groups.size() < 2) return false;
    for (size_t g = 0; g < groups.size(); ++g) {
        Text s = groups[g];
        if (s.empty()) return false;
        // Dashes, slashes and brackets do not cut groups, so a run holding one is refused here.
        for (char c : s)
            if (!digit(c)) return false;
        if (g == 0 ? s.size() > 3 : g + 1 == groups.size() ? s.size() > 3 : s.size() != 3)
            return false;
    }
    return true;
}

// Reads t[i] unchecked, so i must lie within the text. The digit required after "(" or "+" means
// that a run begun here holds at least one digit.
bool run_start(Text t, int64_t i) {
    return digit(t[i]) || ((t[i] == '(' || t[i] == '+') && digit_at(t, i + 1));
}

// A digit, or a "(" with a digit after it, at i.
bool digit_ahead(Text t, int64_t i) {
    return digit_at(t, i) || (at(t, i, '(') && digit_at(t, i + 1));
}

void find_digit_runs(Text t, std::string_view country, std::vector<Span>& out) {
    const Phone_Rule* rule = phone_rule(country);
    int64_t n = (int64_t)t.size();
    for (int64_t i = 0; i < n;) {
        if (!run_start(t, i)) {
            ++i;
            continue;
        }
        if (i > 0 && alnum(t[i - 1])) {
            // A digit inside a word such as "id42" rules out the rest up to the next space, so
            // "id42-5551234" gives nothing from its tail either.
            size_t space = t.find(' ', i);
            if (space == Text::npos) break;
            i = (int64_t)space;
            continue;
        }
        // j reads ahead while end stays just after the last digit, so the span closes on a digit.
        int64_t start = i, j = i, end = i;
        std::string digits;
        int separators = 0, commas_dots = 0;
        bool plus = t[i] == '+';
        if (t[j] == '(' || t[j] == '+') ++j;
        while (j < n) {
            char c = t[j];
            if (digit(c)) {
                digits += c;
                end = ++j;
            } else if (std::strchr(" (-./,", c) && digit_ahead(t, j + 1)) {
                // A separator counts when a digit, or "(" and a digit, follows directly. In "12,
                // 111 22" the comma is followed by a space, so the run stops after 12 and "111 22"
                // becomes a run of its own.
                ++separators;
                if (c == ',' || c == '.') ++commas_dots;
                ++j;
            } else if (c == ')' && digit_ahead(t, j + 1)) {
                ++separators;
                ++j;
            } else if (c == ')' && at(t, j + 1, ' ') && digit_ahead(t, j + 2)) {
                ++separators;
                // Handles the ") " of "(555) 123-4567", stepping over both bytes but counting one
                // separator.
                j += 2;
            } else {
                break;
            }
        }
        Text run = t.substr(start, end - start);
        // An opening bracket never closed within the run belongs to the sentence around it:
        // "(12,345" becomes "12,345". start and run must move together, as the span is built from
        // one and judged by the other.
        if (run[0] == '(' && run.find(')') == Text::npos) {
            ++start;
            run.remove_prefix(1);
        }
        int64_t count = (int64_t)digits.size();
        bool national = false;
        if (rule && count >= rule->fewest && count <= rule->most) {
            // The table allows 10 or 11 digits for these two countries, and the longer form must
            // also begin with 1. Elsewhere the first digit must be the trunk digit, if the rule
            // has one.
            if (country == "US" || country == "CA")
                national = count == 10 || (count == 11 && digits[0] == '1');
            else national = !rule->trunk || digits[0] == rule->trunk;
        }
        // Cards are tried before phone numbers because the lengths can meet: with DE, 13 digits
        // starting with 0 fit both. A plus, dot, slash or bracket rules a card out.
        if (!plus && count >= 13 && count <= 19 && luhn(digits) &&
            run.find_first_of("./()") == Text::npos) {
            out.push_back({Span_Kind::Card, start, end});
        } else if ((plus && count >= 7) || (national && (separators > 0 || count >= 8)) ||
                   (!rule && separators > 0 && commas_dots == 0 && count >= 7 && count <= 15)) {
            // Three ways lead here: a plus and seven digits; a fit with the country's rule, where
            // an unbroken run needs eight digits; or, without a rule, 7 to 15 digits with
            // separators but no comma or dot, so that grouped numbers are left to the next branch.
            out.push_back({Span_Kind::Phone, start, end});
        } else if (separators > 0 && spaced_thousands(run)) {
            out.push_back({Span_Kind::Number, start, end});
        }
        // Goes on behind the run, so one digit run gives at most one span from this detector.
        i = std::max(end, i + 1);
    }
}

// ---- IBANs ----

void find_ibans(Text t, std::vector<Span>& out) {
    int64_t n = (int64_t)t.size();
    // The bound keeps the four reads below inside the text.
    for (int64_t i = 0; i + 4 <= n; ++i) {
        if (!upper(t[i]) || !upper(t[i + 1]) || !digit(t[i + 2]) || !digit(t[i + 3])) continue;
        if (i > 0 && alnum(t[i - 1])) continue;
        std::string got;
        int64_t j = i, end = i;
        // Collects capitals and digits, dropping single spaces between groups, up to 34
        // characters. end follows the last character kept, so a trailing space stays out of the
        // span.
        while (j < n && got.size() < 34) {
            if (upper(t[j]) || digit(t[j])) {
                got += t[j++];
                end = j;
            } else if (t[j] == ' ' && j + 1 < n && (upper(t[j + 1]) || digit(t[j + 1]))) {
                ++j;
            } else {
                break;
            }
        }
        if (got.size() < 15) continue;
        // The check is made on the number with country and check digits moved to the end:
        // GB82WEST... becomes WEST...GB82.
        std::string moved = got.substr(4) + got.substr(0, 4);
        int rest = 0;
        for (char c : moved) {
            if (digit(c)) {
                rest = (rest * 10 + (c - '0')) % 97;
            } else {
                // Letters count 10 to 35, so W is 32 and shifts the remainder by two decimal
                // places where a digit shifts it by one. Reducing at each step keeps it below 97,
                // so the long number never has to fit in an int.
                int v = c - 'A' + 10;
                rest = (rest * 100 + v) % 97;
            }
        }
        if (rest == 1) out.push_back({Span_Kind::Iban, i, end});
    }
}

// ---- street addresses ----

constexpr const char* street_endings[] = {
    "gatan", "vägen", "gränd", "torget", "backen", "stigen", "allén",   "platsen", "leden",
    "gata",  "vei",   "veien", "gade",   "vej",    "straße", "strasse", "weg",     "gasse",
    "platz", "allee", "damm",  "ufer",   "ring",   "straat", "laan",    "plein",   "gracht",
};
constexpr const char* street_words[] = {
    "street",    "st",      "road",  "rd",       "avenue",  "ave", "lane",    "ln",    "way",
    "boulevard", "blvd",    "drive", "dr",       "court",   "ct",  "place",   "pl",    "square",
    "sq",        "terrace", "close", "crescent", "gardens", "row", "parkway", "plaza", "highway",
};

// Whether the word starts with an upper-case letter: ASCII A to Z, or any code point beyond
// ASCII that Unicode's general category marks upper-case (Lu).
bool starts_upper(Text w) {
    if (w.empty()) return false;
    const base::Utf8_Decoded d = base::utf8_decode(w, 0);
    if (d.cp < 0x80) return upper(char(d.cp));
    return d.valid && regex::prop_has(regex::Prop::Lu, int32_t(d.cp));
}

struct Words {
    Text t;
    // Positions in this list are the word numbers that the matchers below take and return.
    std::vector<std::pair<int64_t, int64_t>> at; // without trailing ",.:;"
    Text word(size_t i) const {
        // A word past the end is empty, and capital, all_digits and house_number are false for it.
        // The matchers can therefore look several words ahead without checking the count.
        return i < at.size() ? t.substr(at[i].first, at[i].second - at[i].first) : Text{};
    }
    bool capital(size_t i) const { return starts_upper(word(i)); }
};

bool all_digits(Text w) {
    if (w.empty()) return false;
    for (char c : w)
        if (!digit(c)) return false;
    return true;
}

bool house_number(Text w) {
    if (w.empty() || !digit(w[0])) return false;
    // The dash may stand anywhere before the word's last byte, also before its letter (12-A).
    const size_t whole = w.size();
    // Takes off one closing letter, so 12A is judged as 12. whole keeps the earlier length: in
    // "12-A" the dash is then last in w but still passes, while in "12-" it fails.
    if (w.size() > 1 && alpha(w.back())) w.remove_suffix(1);
    int digits = 0, dashes = 0;
    for (size_t i = 0; i < w.size(); ++i) {
        if (digit(w[i])) {
            ++digits;
        } else if (w[i] == '-' && i + 1 < whole) {
            ++dashes;
        } else {
            return false;
        }
    }
    // The digits on both sides of the dash are counted together, so 12-14 has four.
    return digits >= 1 && digits <= 5 && dashes <= 1;
}

bool street_word(const Words& ws, size_t i) {
    // The capital is required before lowering, so "Baker street" does not match although the table
    // is in lower case.
    if (!ws.capital(i)) return false;
    std::string low = lowered(ws.word(i));
    for (const char* s : street_words)
        if (low == s) return true;
    return false;
}

bool street_ending(const Words& ws, size_t i) {
    if (!ws.capital(i)) return false;
    std::string low = lowered(ws.word(i));
    for (const char* e : street_endings) {
        size_t len = std::strlen(e);
        // At least two bytes must stand before the ending, so "Storgatan" matches and "Platz"
        // alone does not. Lengths are in bytes, so a single two-byte letter is enough.
        if (low.size() >= len + 2 && low.ends_with(e)) return true;
    }
    return false;
}

bool british_outward(Text w) {
    if (w.size() < 2 || w.size() > 4) return false;
    size_t i = 0;
    while (i < w.size() && i < 2 && upper(w[i])) ++i;
    // One or two capitals, a digit, then perhaps one more digit or capital. SW1A passes; ABC1
    // fails, as its third byte is no digit.
    if (i == 0 || i >= w.size() || !digit(w[i])) return false;
    ++i;
    if (i < w.size() && (digit(w[i]) || upper(w[i]))) ++i;
    return i == w.size();
}

// The last word of a postal code and town starting at word i, or -1.
int64_t postal_end(const Words& ws, size_t i, bool five_digits) {
    Text a = ws.word(i), b = ws.word(i + 1);
    if (a.size() == 3 && all_digits(a) && b.size() == 2 && all_digits(b) && ws.capital(i + 2))
        return (int64_t)i + 2;
    // Five digits and a capitalised word are weak evidence alone, so callers allow this form just
    // behind a street match.
    if (five_digits && a.size() == 5 && all_digits(a) && ws.capital(i + 1)) return (int64_t)i + 1;
    if (british_outward(a) && b.size() == 3 && digit(b[0]) && upper(b[1]) && upper(b[2]))
        return (int64_t)i + 1;
    // Tries towns of one to three capitalised words before a two-letter code and a number, as in
    // "Washington DC 20500". Only the first five bytes of the last word must be digits, so it may
    // carry a suffix.
    for (size_t k = 1; k <= 3; ++k) {
        if (!ws.capital(i + k - 1)) break;
        Text st = ws.word(i + k), zip = ws.word(i + k + 1);
        if (st.size() == 2 && upper(st[0]) && upper(st[1]) && zip.size() >= 5 &&
            all_digits(zip.substr(0, 5)))
            return (int64_t)(i + k + 1);
    }
    return -1;
}

// The last word of a street match at word i, or -1.
int64_t street_match(const Words& ws, size_t i) {
    // Three shapes are tried in turn: "Storgatan 12", "221 Baker Street" and "Baker Street 221".
    // In the second, one to three capitalised words must stand between number and street word, so
    // "12 Street" fails.
    if (street_ending(ws, i) && house_number(ws.word(i + 1))) return (int64_t)i + 1;
    if (house_number(ws.word(i)))
        for (size_t k = 1; k <= 3; ++k) {
            if (!ws.capital(i + k)) break;
            if (street_word(ws, i + k + 1)) return (int64_t)(i + k + 1);
        }
    if (ws.capital(i)) {
        if (street_word(ws, i + 1) && house_number(ws.word(i + 2))) return (int64_t)i + 2;
        // One further word may stand between the capitalised name and the street word, and it
        // needs no capital.
        if (i + 1 < ws.at.size() && street_word(ws, i + 2) && house_number(ws.word(i + 3)))
            return (int64_t)i + 3;
    }
    return -1;
}

void find_addresses(Text t, std::vector<Span>& out) {
    Words ws{t, words_of(t)};
    // Binds by reference, so the trimmed ends stay in ws. "Street," must lose its comma to match
    // street_words, and the span's end comes from the same pairs.
    for (auto& [a, b] : ws.at)
        while (b > a && std::strchr(",.:;", t[b - 1])) --b;
    for (size_t i = 0; i < ws.at.size(); ++i) {
        int64_t last = street_match(ws, i);
        if (last >= 0) {
            int64_t more = postal_end(ws, (size_t)last + 1, true);
            // If no postal code follows directly, one capitalised word may be passed over: in "10
            // Downing Street, London SW1A 2AA" the second try starts at SW1A.
            if (more < 0 && ws.capital((size_t)last + 1))
                more = postal_end(ws, (size_t)last + 2, false);
            if (more >= 0) last = more;
        } else {
            // A postal code with its town counts as an address without a street, but not in the
            // five-digit form.
            last = postal_end(ws, i, false);
        }
        if (last < 0) continue;
        out.push_back({Span_Kind::Address, ws.at[i].first, ws.at[(size_t)last].second});
        // Continues after the last word used, so addresses do not overlap one another.
        i = (size_t)last;
    }
}

} // namespace

void add(std::vector<Span>& out, int64_t start, int64_t end, int64_t year, int64_t month,
         int64_t day) {
    // date_ok completes a short year in its own copy, so it must be done here too for the span to
    // hold 2024 and not 24.
    if (year < 100) year += 2000;
    if (!date_ok(year, month, day)) return;
    out.push_back({Span_Kind::Date, start, end, year, month, day});
}

std::vector<Span> spans(std::string_view text, std::string_view country) {
    std::vector<Span> out;
    // The detectors append to out without reading it, so none suppresses another's find: "111 22"
    // can be a number and also part of an address.
    find_links(text, out);
    find_dates(text, country, out);
    find_digit_runs(text, country, out);
    find_ibans(text, out);
    find_addresses(text, out);
    return out;
}

std::string country_of_locale(std::string_view locale) {
    // The encoding must go before the separator is chosen, as the dash in "UTF-8" would otherwise
    // win over the underscore of "en_US".
    locale = locale.substr(0, locale.find_first_of(".@"));
    char cut = locale.find('-') != std::string_view::npos ? '-' : '_';
    bool first = true;
    for (size_t start = 0; start <= locale.size();) {
        size_t end = locale.find(cut, start);
        if (end == std::string_view::npos) end = locale.size();
        std::string_view part = locale.substr(start, end - start);
        // The first part is the language and is passed over. Parts of another length are too, so
        // "zh-Hant-TW" reaches TW. Lower case is not accepted: "en_us" gives an empty string.
        if (!first && part.size() == 2 && upper(part[0]) && upper(part[1]))
            return std::string(part);
        first = false;
        // After the last part start becomes size + 1, which ends the loop; an empty locale takes
        // one pass.
        start = end + 1;
    }
    return {};
}

} // namespace smart
