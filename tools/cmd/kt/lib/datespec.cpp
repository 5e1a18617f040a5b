// The free-form date reader: ds_lex cuts the text into tokens, the rule loop fills date, time,
// weekday, zone and relative items, and resolve combines them with the reference time. Pure: no
// environment, no output, no state between calls. Covered by tools/cmd/test/date_test.cpp.
#include "tools/cmd/kt/lib/datespec.h"

#include <string>
#include <vector>

#include "base/text_rows.h"
#include "tools/cmd/kt/ls/ls_text.h"

namespace kt {

namespace {

// Turns a date written in words and numbers into UTC seconds and nanoseconds, or into an invalid
// point when some part cannot be read. Parser walks the token list once, choosing a rule by the
// kind of the current token and the few after it, and each rule that succeeds moves the index past
// what it used. The rules store values nearly as written in one Ds_State; calendar checks wait for
// resolve, because a missing year is known only from the reference time. Date, time, weekday and
// zone may each be set once, while relative items pile up in the order given. A refusal at any
// stage ends the whole parse.
enum class Ds_Kind : uint8_t { Number, Signed, Word, Colon, Slash, Dash, Comma, Dot, At };

struct Ds_Token {
    Ds_Kind kind = Ds_Kind::Word;
    std::string text;
    // Holds the magnitude, also for Signed; the sign is in negative. Date rules can thus take the
    // "-03" of "2024-03-05" as month 3.
    int64_t value = 0;
    // Digits as written, leading zeros included: "0930" has 4 and reads as a time, "05" has 2.
    int64_t digits = 0;
    bool negative = false;
    // Set when no blank or comment separates the token from the one before it.
    bool glued = false;
    // Set when the digits follow the sign directly, so "- 3" can be told from "-3".
    bool sign_adjacent = false;
};

enum class Ds_Unit : uint8_t { Year, Month, Fortnight, Week, Day, Hour, Minute, Second };

// Years and months have no fixed length, so the unit is kept until resolve knows the date they
// apply to.
struct Ds_Rel {
    Ds_Unit unit;
    int64_t count;
};

// A run of digits may not grow past this; larger values cannot be any date.
constexpr int64_t Digits_Limit = 100000000000000000; // 10^17
constexpr int64_t Sec_Per_Day = 86400;

struct Ds_State {
    bool has_date = false, has_year = false;
    // year_digits decides whether a century is added: "24" means 2024, "0024" means year 24.
    int64_t year = 0, year_digits = 0, month = 0, day = 0;
    bool has_time = false;
    int64_t hour = 0, minute = 0, second = 0, nanosecond = 0;
    bool has_weekday = false;
    // The weekday counts from 0 for Sunday. The ordinal is 0 for a bare name, 1 for "next" and -1
    // for "last".
    int64_t weekday = -1, weekday_ordinal = 0;
    bool has_zone = false;
    int64_t zone_offset = 0;
    bool is_epoch = false;
    int64_t epoch_seconds = 0, epoch_nanoseconds = 0;
    // True only for the token right after a time of day, where a signed number is a zone offset
    // instead of a relative count.
    bool after_time = false;
    std::vector<Ds_Rel> rels;
};

bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Reads a run of digits at t[i]; false when it grows past the limit.
bool read_number(std::string_view t, size_t& i, Ds_Token& tok) {
    size_t start = i;
    int64_t v = 0;
    while (i < t.size() && is_digit(t[i])) {
        // Tested before a digit is added, so the value can reach 10^18 + 9 at most. That fits in
        // int64_t and can be negated without overflow.
        if (i > start && v > Digits_Limit) return false;
        v = v * 10 + (t[i] - '0');
        i++;
    }
    tok.value = v;
    tok.digits = int64_t(i - start);
    tok.text = std::string(t.substr(start, i - start));
    return true;
}

// False on a character no token can start with, on a "+" without digits, or on a number that is
// too long. Words come out in lower case, which the word tables rely on.
bool ds_lex(std::string_view t, std::vector<Ds_Token>& out) {
    bool glued = false;
    size_t i = 0;
    while (i < t.size()) {
        char c = t[i];
        if (c == ' ' || (c >= '\t' && c <= '\r')) {
            glued = false;
            i++;
            continue;
        }
        if (c == '(') {
            // Comments nest: "(a (b) c)" is skipped as one.
            int depth = 0;
            while (i < t.size()) {
                if (t[i] == '(') depth++;
                else if (t[i] == ')' && --depth == 0) break;
                i++;
            }
            if (i >= t.size()) return true; // an open comment ends the text
            i++;
            glued = false;
            continue;
        }
        Ds_Token tok;
        tok.glued = glued;
        if (is_digit(c)) {
            tok.kind = Ds_Kind::Number;
            if (!read_number(t, i, tok)) return false;
        } else if (c == '+' || c == '-') {
            // Blanks may stand between sign and digits, as in "+ 3 days". A "-" without digits
            // becomes a Dash, which "5-mar" needs.
            size_t j = i + 1;
            while (j < t.size() && (t[j] == ' ' || t[j] == '\t')) j++;
            if (j < t.size() && is_digit(t[j])) {
                tok.kind = Ds_Kind::Signed;
                tok.negative = c == '-';
                tok.sign_adjacent = j == i + 1;
                i = j;
                if (!read_number(t, i, tok)) return false;
            } else if (c == '-') {
                tok.kind = Ds_Kind::Dash;
                i++;
            } else {
                return false;
            }
        } else if (is_letter(c)) {
            tok.kind = Ds_Kind::Word;
            size_t start = i;
            while (i < t.size() && is_letter(t[i])) {
                char l = t[i++];
                tok.text.push_back(l >= 'A' && l <= 'Z' ? char(l + 32) : l);
            }
            // Joins "a.m." and "p.m." into "am" and "pm", with or without the last dot. After
            // other words a dot is dropped as an abbreviation mark, as in "Sept. 5", unless a
            // digit follows it.
            bool one = i - start == 1 && (tok.text == "a" || tok.text == "p");
            if (one && i + 1 < t.size() && t[i] == '.' && (t[i + 1] == 'm' || t[i + 1] == 'M')) {
                tok.text += "m";
                i += 2;
                if (i < t.size() && t[i] == '.') i++;
            } else if (i < t.size() && t[i] == '.' && (i + 1 == t.size() || !is_digit(t[i + 1]))) {
                i++;
            }
        } else {
            switch (c) {
            case ',': tok.kind = Ds_Kind::Comma; break;
            case '.': tok.kind = Ds_Kind::Dot; break;
            case '/': tok.kind = Ds_Kind::Slash; break;
            case ':': tok.kind = Ds_Kind::Colon; break;
            case '@': tok.kind = Ds_Kind::At; break;
            default: return false;
            }
            i++;
        }
        out.push_back(std::move(tok));
        glued = true;
    }
    return true;
}

// Month 1 to 12 from a full name or its first three letters, or 0 for another word, so the result
// doubles as a test.
int ds_month(std::string_view w) {
    static constexpr std::string_view names_source[] = {
        "january", "february", "march",     "april",   "may",      "june",
        "july",    "august",   "september", "october", "november", "december"};
    static constexpr auto names = base::text_rows<names_source, base::whole_row>();
    for (int m = 0; m < 12; m++)
        if (w == names[m] || w == names[m].substr(0, 3)) return m + 1;
    return w == "sept" ? 9 : 0;
}

// Sunday is 0, so a word that is no weekday gives -1 and callers test for >= 0.
int ds_weekday(std::string_view w) {
    static constexpr std::string_view names_source[] = {
        "sunday", "monday", "tuesday", "wednesday", "thursday", "friday", "saturday"};
    static constexpr auto names = base::text_rows<names_source, base::whole_row>();
    for (int d = 0; d < 7; d++)
        if (w == names[d] || w == names[d].substr(0, 3)) return d;
    if (w == "tues") return 2;
    if (w == "wednes") return 3;
    if (w == "thur" || w == "thurs") return 4;
    return -1;
}

// One plural "s" is dropped first, so "days", "mins" and "secs" match the singular rows.
bool ds_unit(std::string_view w, Ds_Unit* u) {
    if (w.size() > 1 && w.back() == 's') w.remove_suffix(1);
    struct Unit_Word {
        std::string_view name;
        Ds_Unit unit;
    };
    static constexpr Unit_Word units_source[] = {
        {"year", Ds_Unit::Year},     {"month", Ds_Unit::Month}, {"fortnight", Ds_Unit::Fortnight},
        {"week", Ds_Unit::Week},     {"day", Ds_Unit::Day},     {"hour", Ds_Unit::Hour},
        {"minute", Ds_Unit::Minute}, {"min", Ds_Unit::Minute},  {"second", Ds_Unit::Second},
        {"sec", Ds_Unit::Second}};
    static constexpr auto units = base::text_rows<units_source, &Unit_Word::name>();
    for (const auto& e : units)
        if (w == e.name) {
            *u = e.unit;
            return true;
        }
    return false;
}

// "second" has no row here: that word is read as the unit of time.
bool ds_ordinal(std::string_view w, int64_t* n) {
    struct Ordinal_Word {
        std::string_view name;
        int64_t n;
    };
    static constexpr Ordinal_Word words_source[] = {
        {"last", -1},  {"this", 0},   {"first", 1},     {"next", 1},    {"third", 3},
        {"fourth", 4}, {"fifth", 5},  {"sixth", 6},     {"seventh", 7}, {"eighth", 8},
        {"ninth", 9},  {"tenth", 10}, {"eleventh", 11}, {"twelfth", 12}};
    static constexpr auto words = base::text_rows<words_source, &Ordinal_Word::name>();
    for (const auto& e : words)
        if (w == e.name) {
            *n = e.n;
            return true;
        }
    return false;
}

// Pads or cuts to nine digits: "5" gives 500000000 and "1234567891" gives 123456789, without
// rounding.
int64_t ds_fraction(std::string_view digits) {
    int64_t ns = 0;
    for (size_t k = 0; k < 9; k++) ns = ns * 10 + (k < digits.size() ? digits[k] - '0' : 0);
    return ns;
}

// ---- The rule loop -----------------------------------------------------------------------------

struct Parser {
    // Only a reference, so the token vector must outlive the parser.
    const std::vector<Ds_Token>& t;
    size_t i = 0;
    Ds_State s;
    bool time_rule = false; // the current rule read a time of day

    const Ds_Token* at(size_t k) const { return k < t.size() ? &t[k] : nullptr; }
    bool kind_at(size_t k, Ds_Kind kind) const { return k < t.size() && t[k].kind == kind; }
    bool word_at(size_t k, std::string_view w) const {
        return kind_at(k, Ds_Kind::Word) && t[k].text == w;
    }
    // Tells the "-03" inside "2024-03-05" from a separate item such as the "-3" of "2024 -3 days":
    // it must touch both the token before it and its own digits.
    bool dash_signed(size_t k) const {
        return kind_at(k, Ds_Kind::Signed) && t[k].negative && t[k].glued && t[k].sign_adjacent;
    }
    void skip_comma() {
        if (kind_at(i, Ds_Kind::Comma)) i++;
    }
    void set_year(const Ds_Token& y) {
        s.year = y.value;
        s.year_digits = y.digits;
        s.has_year = true;
    }
    // A second weekday is refused. The comma is dropped here because the rule loop accepts none
    // between items, as in "Mon, 5 Mar".
    bool set_weekday(int day, int64_t ordinal) {
        if (s.has_weekday) return false;
        s.has_weekday = true;
        s.weekday = day;
        s.weekday_ordinal = ordinal;
        skip_comma();
        return true;
    }
    // The values come from unsigned digit runs, so upper bounds are enough. A second of 60 is
    // refused.
    bool set_time(int64_t h, int64_t m, int64_t sec, int64_t ns) {
        if (h >= 24 || m >= 60 || sec >= 60) return false;
        s.has_time = true;
        s.hour = h;
        s.minute = m;
        s.second = sec;
        s.nanosecond = ns;
        time_rule = true;
        return true;
    }

    bool number();
    bool signed_token();
    bool word();
    bool epoch();
    bool run();
};

// The forms are tried from most to least specific, because the plain number at the end would
// accept the first part of the others: in "10:30" it would take 10 as a full hour.
bool Parser::number() {
    const Ds_Token& n = t[i];
    // a. hh:mm[:ss[.frac]] [am|pm]
    if (kind_at(i + 1, Ds_Kind::Colon) && kind_at(i + 2, Ds_Kind::Number)) {
        if (s.has_time) return false;
        int64_t hour = n.value, minute = t[i + 2].value, second = 0, ns = 0;
        i += 3;
        if (kind_at(i, Ds_Kind::Colon) && kind_at(i + 1, Ds_Kind::Number)) {
            second = t[i + 1].value;
            i += 2;
            // Both the mark and the digits must touch what comes before them to count as a
            // fraction, as in "10:30:15.25".
            if ((kind_at(i, Ds_Kind::Comma) || kind_at(i, Ds_Kind::Dot)) && t[i].glued &&
                kind_at(i + 1, Ds_Kind::Number) && t[i + 1].glued) {
                ns = ds_fraction(t[i + 1].text);
                i += 2;
            }
        }
        if (word_at(i, "am") || word_at(i, "pm")) {
            if (hour < 1 || hour > 12) return false;
            // 12 wraps to 0 before the afternoon is added: 12am is 0, 12pm is 12 and 5pm is 17.
            hour = hour % 12 + (t[i].text == "pm" ? 12 : 0);
            i++;
        }
        return set_time(hour, minute, second, ns);
    }
    // b. N am|pm
    if (word_at(i + 1, "am") || word_at(i + 1, "pm")) {
        if (s.has_time || n.digits >= 3 || n.value < 1 || n.value > 12) return false;
        int64_t hour = n.value % 12 + (t[i + 1].text == "pm" ? 12 : 0);
        i += 2;
        return set_time(hour, 0, 0, 0);
    }
    // c. yyyy-mm-dd
    if (dash_signed(i + 1) && dash_signed(i + 2)) {
        if (s.has_date) return false;
        s.has_date = true;
        set_year(n);
        s.month = t[i + 1].value;
        s.day = t[i + 2].value;
        i += 3;
        return true;
    }
    // d. dd-mon[-yyyy]
    if (kind_at(i + 1, Ds_Kind::Dash) && t[i + 1].glued && kind_at(i + 2, Ds_Kind::Word) &&
        t[i + 2].glued && ds_month(t[i + 2].text)) {
        if (s.has_date) return false;
        s.has_date = true;
        s.day = n.value;
        s.month = ds_month(t[i + 2].text);
        i += 3;
        // In "5-mar-2024" the year is lexed as a signed number. Without it the reference year is
        // used.
        if (dash_signed(i)) set_year(t[i++]);
        return true;
    }
    // e. mm/dd[/yyyy]
    if (kind_at(i + 1, Ds_Kind::Slash) && kind_at(i + 2, Ds_Kind::Number)) {
        if (s.has_date) return false;
        s.has_date = true;
        // Month first: "3/5" is 5 March. Ranges are checked in resolve.
        s.month = n.value;
        s.day = t[i + 2].value;
        i += 3;
        if (kind_at(i, Ds_Kind::Slash) && kind_at(i + 1, Ds_Kind::Number)) {
            set_year(t[i + 1]);
            i += 2;
        }
        return true;
    }
    // f. N followed by a word
    if (kind_at(i + 1, Ds_Kind::Word)) {
        // A word that is neither unit, month nor weekday falls through to the plain number rule
        // and is read on its own: in "20240305T1030" the number becomes a date, then "t" is
        // handled by word().
        const std::string& w = t[i + 1].text;
        Ds_Unit u;
        if (ds_unit(w, &u)) {
            s.rels.push_back({u, n.value});
            i += 2;
            return true;
        }
        if (int m = ds_month(w)) {
            if (s.has_date) return false;
            s.has_date = true;
            s.day = n.value;
            s.month = m;
            i += 2;
            skip_comma();
            // A number before a colon starts a time, so "5 March 10:30" keeps the reference year.
            if (kind_at(i, Ds_Kind::Number) && !kind_at(i + 1, Ds_Kind::Colon)) set_year(t[i++]);
            return true;
        }
        int d = ds_weekday(w);
        if (d >= 0) {
            i += 2;
            return set_weekday(d, n.value);
        }
    }
    // g. a plain number: a year, a compact date or a time of day
    i++;
    // Reads the year at the end of "Mar 5 10:30:00 UTC 2024". Before a time is known at least
    // three digits are needed, so that "Mar 5 10" means ten o'clock.
    if (s.has_date && !s.has_year && s.rels.empty() && (s.has_time || n.digits >= 3)) {
        set_year(n);
        return true;
    }
    if (!(s.has_date && !s.has_year && s.rels.empty()) && n.digits >= 5) {
        if (s.has_date) return false;
        s.has_date = true;
        s.has_year = true;
        // The last four digits are month and day: 20240305 gives 2024, 3, 5. 240305 gives year 24
        // with year_digits 2, which resolve makes 2024.
        s.year = n.value / 10000;
        s.year_digits = n.digits - 4;
        s.month = n.value / 100 % 100;
        s.day = n.value % 100;
        return true;
    }
    if (s.has_time) return false;
    // "930" is 9:30 and "1030" is 10:30; one or two digits are a full hour.
    if (n.digits >= 3) return set_time(n.value / 100, n.value % 100, 0, 0);
    return set_time(n.value, 0, 0, 0);
}

bool Parser::signed_token() {
    const Ds_Token& sg = t[i];
    int64_t v = sg.negative ? -sg.value : sg.value;
    // Away from a time of day the number needs a unit or a weekday after it, as in "+3 days".
    // Right after a time it is taken as a zone offset, whatever word follows.
    if (!s.after_time) {
        if (!kind_at(i + 1, Ds_Kind::Word)) return false;
        const std::string& w = t[i + 1].text;
        i += 2;
        Ds_Unit u;
        if (ds_unit(w, &u)) {
            s.rels.push_back({u, v});
            return true;
        }
        int d = ds_weekday(w);
        if (d >= 0) return set_weekday(d, v);
        return false;
    }
    if (s.has_zone || sg.digits >= 5) return false;
    // A zone offset of hh, hhmm or hh:mm, taken as written.
    int64_t off;
    i++;
    if (sg.digits >= 3) {
        // "+0530" gives 5 * 3600 + 30 * 60 = 19800 seconds.
        off = sg.value / 100 * 3600 + sg.value % 100 * 60;
    } else {
        off = sg.value * 3600;
        // The minutes must be two digits with no blanks around the colon: "+5:30" also gives
        // 19800.
        if (kind_at(i, Ds_Kind::Colon) && t[i].glued && kind_at(i + 1, Ds_Kind::Number) &&
            t[i + 1].glued && t[i + 1].digits == 2) {
            off += t[i + 1].value * 60;
            i += 2;
        }
    }
    s.has_zone = true;
    s.zone_offset = sg.negative ? -off : off;
    return true;
}

bool Parser::word() {
    const std::string& w = t[i].text;
    if (w == "ago") {
        if (s.rels.empty()) return false;
        // Only the last item is turned round: "1 day 2 hours ago" goes one day forward and two
        // hours back.
        s.rels.back().count = -s.rels.back().count;
        i++;
        return true;
    }
    // Nothing is stored, yet the word still counts as a token, so resolve keeps the reference time
    // of day; an empty text gives midnight instead.
    if (w == "now" || w == "today") {
        i++;
        return true;
    }
    if (w == "yesterday" || w == "tomorrow") {
        s.rels.push_back({Ds_Unit::Day, w == "tomorrow" ? 1 : -1});
        i++;
        return true;
    }
    // The separator in "2024-03-05T10:30". It has to be tested before the zones, where a single
    // "t" is an offset of -7 hours.
    if (w == "t" && i > 0 &&
        (t[i - 1].kind == Ds_Kind::Number || t[i - 1].kind == Ds_Kind::Signed) &&
        kind_at(i + 1, Ds_Kind::Number)) {
        i++;
        return true;
    }
    if (int m = ds_month(w)) {
        // "March 10:30" is refused, since 10 belongs to the time and no day is left.
        if (s.has_date || !kind_at(i + 1, Ds_Kind::Number) || kind_at(i + 2, Ds_Kind::Colon))
            return false;
        s.has_date = true;
        s.month = m;
        s.day = t[i + 1].value;
        i += 2;
        if (kind_at(i, Ds_Kind::Comma) && kind_at(i + 1, Ds_Kind::Number)) {
            // After "March 5," a number is the year unless a colon follows; then only the comma is
            // skipped and the number starts the time. A year without a comma is left to number().
            if (kind_at(i + 2, Ds_Kind::Colon)) {
                i++;
            } else {
                set_year(t[i + 1]);
                i += 2;
            }
        }
        return true;
    }
    int d = ds_weekday(w);
    if (d >= 0) {
        i++;
        return set_weekday(d, 0);
    }
    int64_t ord;
    if (ds_ordinal(w, &ord)) {
        if (!kind_at(i + 1, Ds_Kind::Word)) return false;
        const std::string& next = t[i + 1].text;
        i += 2;
        Ds_Unit u;
        if (ds_unit(next, &u)) {
            // "next week" stores one week, "last month" minus one and "this day" zero.
            s.rels.push_back({u, ord});
            return true;
        }
        int wd = ds_weekday(next);
        if (wd >= 0) return set_weekday(wd, ord);
        return false;
    }
    Ds_Unit u;
    if (ds_unit(w, &u)) {
        // A bare unit counts once, so "week ago" is one week back.
        s.rels.push_back({u, 1});
        i++;
        return true;
    }
    int64_t off;
    if (ds_zone(w, &off)) {
        if (s.has_zone) return false;
        s.has_zone = true;
        s.zone_offset = off;
        i++;
        return true;
    }
    return false;
}

bool Parser::epoch() {
    if (!kind_at(i + 1, Ds_Kind::Number) && !kind_at(i + 1, Ds_Kind::Signed)) return false;
    const Ds_Token& n = t[i + 1];
    s.is_epoch = true;
    s.epoch_seconds = n.negative ? -n.value : n.value;
    i += 2;
    if ((kind_at(i, Ds_Kind::Comma) || kind_at(i, Ds_Kind::Dot)) && t[i].glued &&
        kind_at(i + 1, Ds_Kind::Number) && t[i + 1].glued) {
        int64_t f = ds_fraction(t[i + 1].text);
        if (!n.negative) {
            // Nanoseconds are never negative here, so a negative fraction borrows a second:
            // "@-1.5" becomes -2 seconds and 500000000 nanoseconds.
            s.epoch_nanoseconds = f;
        } else if (f != 0) {
            s.epoch_seconds -= 1;
            s.epoch_nanoseconds = 1000000000 - f;
        }
        i += 2;
    }
    // Nothing may follow the seconds, not even a relative item.
    return i == t.size();
}

bool Parser::run() {
    while (i < t.size()) {
        time_rule = false;
        bool ok;
        switch (t[i].kind) {
        case Ds_Kind::Number: ok = number(); break;
        case Ds_Kind::Signed: ok = signed_token(); break;
        case Ds_Kind::Word: ok = word(); break;
        case Ds_Kind::At: ok = epoch(); break;
        // Commas, colons, slashes, dots and dashes are valid only inside a rule that consumes
        // them.
        default: ok = false; break;
        }
        if (!ok) return false;
        // Set after each rule from what that rule read, so the flag lasts for exactly one
        // following rule.
        s.after_time = time_rule;
    }
    return true;
}

// ---- Resolution --------------------------------------------------------------------------------

using base::floor_div;

// m must be 1 to 12, as it indexes the table; resolve checks that before calling.
int64_t month_length(int64_t y, int64_t m) {
    static constexpr int64_t lengths[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && leap_year(y) ? 29 : lengths[m - 1];
}

// Years the calendar arithmetic handles without overflow; beyond them the date is out of range.
constexpr int64_t Year_Limit = int64_t(1) << 33;

// A false result leaves the wrapped value in the target, so the caller must give up instead of
// using it.
bool add(int64_t& a, int64_t b) { return !__builtin_add_overflow(a, b, &a); }
bool mul(int64_t a, int64_t b, int64_t* out) { return !__builtin_mul_overflow(a, b, out); }

bool in_range(int64_t secs) {
    return secs >= -Datespec_Max_Seconds && secs <= Datespec_Max_Seconds;
}

Date_Point resolve(const Ds_State& s, bool no_tokens, int64_t ref_seconds, int64_t ref_ns,
                   const Time_Zone& zone) {
    Date_Point bad;
    if (!in_range(ref_seconds)) return bad;
    // 1. The reference wall clock.
    int64_t ref_wall;
    int64_t base_ns = ref_ns;
    if (s.is_epoch) {
        if (!in_range(s.epoch_seconds)) return bad;
        ref_wall = s.epoch_seconds;
        base_ns = s.epoch_nanoseconds;
    } else {
        // The reference is viewed in the zone named in the text, if there is one, so that "today"
        // and missing date parts mean the day there.
        ref_wall = ref_seconds + (s.has_zone ? s.zone_offset : zone.offset(ref_seconds, nullptr));
    }
    // Floor division keeps the time of day positive before 1970: -1 gives day -1 and 86399
    // seconds, where plain division would give day 0 and -1.
    int64_t ref_days = floor_div(ref_wall, Sec_Per_Day);
    int64_t ref_tod = ref_wall - ref_days * Sec_Per_Day;
    const base::Civil_Date ref = base::civil_from_days(ref_days);

    // 2. The date.
    int64_t year = ref.year, month = ref.month, day = ref.day;
    if (s.has_date) {
        if (s.has_year) {
            year = s.year;
            // Years of one or two digits: 68 becomes 2068 and 69 becomes 1969.
            if (s.year_digits <= 2) year += year < 69 ? 2000 : 1900;
        }
        month = s.month;
        day = s.day;
        // The range test on the month guards the table lookup after it. The day as written must
        // exist, so 30 February is refused, while days that overflow through relative items are
        // carried later.
        if (year > Year_Limit || month < 1 || month > 12 || day < 1 ||
            day > month_length(year, month))
            return bad;
    }
    // 3. The time of day.
    int64_t tod, ns;
    if (s.has_time) {
        tod = s.hour * 3600 + s.minute * 60 + s.second;
        // A date or weekday without a time means midnight, except with "@", which brings its own
        // time of day. Texts with just a zone or relative items keep the reference time.
        ns = s.nanosecond;
    } else if (s.has_date || s.has_weekday) {
        tod = s.is_epoch ? ref_tod : 0;
        ns = s.is_epoch ? base_ns : 0;
    } else if (no_tokens) {
        tod = 0;
        ns = 0;
    } else {
        tod = ref_tod;
        ns = base_ns;
    }
    // 4. Relative items.
    int64_t rel_seconds = 0;
    // Applied in the order written. Years to days change the calendar fields, so "1 day" keeps the
    // clock time across a daylight-saving change; hours, minutes and seconds are summed apart and
    // added once the time is in UTC.
    for (const Ds_Rel& r : s.rels) {
        int64_t step;
        bool ok = true;
        switch (r.unit) {
        case Ds_Unit::Year: ok = add(year, r.count); break;
        case Ds_Unit::Month: {
            int64_t months;
            ok = mul(year, 12, &months) && add(months, month - 1) && add(months, r.count);
            if (ok) {
                // Months are counted from year 0: January 2024 less one month is 2024 * 12 + 0 - 1
                // = 24287, which gives year 2023 and month 12.
                year = floor_div(months, 12);
                month = months - year * 12 + 1;
            }
            break;
        }
        case Ds_Unit::Fortnight: ok = mul(r.count, 14, &step) && add(day, step); break;
        case Ds_Unit::Week: ok = mul(r.count, 7, &step) && add(day, step); break;
        case Ds_Unit::Day: ok = add(day, r.count); break;
        case Ds_Unit::Hour: ok = mul(r.count, 3600, &step) && add(rel_seconds, step); break;
        case Ds_Unit::Minute: ok = mul(r.count, 60, &step) && add(rel_seconds, step); break;
        case Ds_Unit::Second: ok = add(rel_seconds, r.count); break;
        }
        if (!ok || year > Year_Limit || year < -Year_Limit) return bad;
    }
    // 5. Wall-clock seconds; days past the month's end carry into the next months.
    int64_t days = days_from_civil(year, month, 1);
    if (!add(days, day - 1)) return bad;
    int64_t wall;
    if (!mul(days, Sec_Per_Day, &wall) || !add(wall, tod) || !in_range(wall)) return bad;
    // 6. The weekday, when no date fixes the day.
    if (s.has_weekday && !s.has_date) {
        // Day 0 was a Thursday, and (0 + 11) % 7 is 4. Adding 11 instead of 4 keeps the sum
        // positive, since the remainder can be as low as -6.
        int64_t w = (floor_div(wall, Sec_Per_Day) % 7 + 11) % 7;
        int64_t target = s.weekday, k = s.weekday_ordinal;
        // The first coming weekday already counts as "next" unless it is today. On a Wednesday,
        // "next friday" is 2 days ahead, "next wednesday" 7 days ahead, and "last friday" -7 + 2 =
        // 5 days back.
        int64_t extra = (k > 0 && target != w) ? k - 1 : k;
        int64_t shift;
        if (!mul(extra, 7, &shift) || !add(shift, (target - w + 7) % 7) ||
            !mul(shift, Sec_Per_Day, &shift) || !add(wall, shift) || !in_range(wall))
            return bad;
    }
    // 7. To UTC.
    int64_t seconds;
    if (s.is_epoch || s.has_zone) {
        seconds = wall - (s.has_zone ? s.zone_offset : 0);
    } else {
        // The offset depends on the UTC time being sought, so it is guessed from the wall time
        // read as UTC, then looked up again at the time this guess gives.
        int64_t t1 = zone.offset(wall, nullptr);
        int64_t t2 = zone.offset(wall - t1, nullptr);
        int64_t r = wall - t2;
        // With offset 3600 changing to 7200 at UTC second 3600, wall time 9000 gives t1 = 7200, t2
        // = 3600 and r = 5400. The offset there is 7200, and 5400 + 7200 is not 9000: no such
        // clock time exists.
        if (r + zone.offset(r, nullptr) != wall) return bad; // in a daylight-saving gap
        seconds = r;
    }
    // 8. Elapsed hours, minutes and seconds.
    if (!add(seconds, rel_seconds) || !in_range(seconds)) return bad;
    return {seconds, ns, true};
}

} // namespace

// Expects lower case. Daylight names already contain their extra hour: "est" is -18000 and "edt"
// -14400. The offset is left untouched when the result is false.
bool ds_zone(std::string_view w, int64_t* offset) {
    // Names held in the rows, not pointed to: nothing to relocate at start.
    static constexpr struct {
        char name[5];
        int64_t offset;
    } zones[] = {
        {"utc", 0},      {"ut", 0},        {"gmt", 0},       {"wet", 0},       {"z", 0},
        {"west", 3600},  {"bst", 3600},    {"wat", 3600},    {"cet", 3600},    {"met", 3600},
        {"mez", 3600},   {"cest", 7200},   {"mest", 7200},   {"mesz", 7200},   {"eet", 7200},
        {"eest", 10800}, {"msk", 10800},   {"msd", 14400},   {"ast", -14400},  {"adt", -10800},
        {"est", -18000}, {"edt", -14400},  {"cst", -21600},  {"cdt", -18000},  {"mst", -25200},
        {"mdt", -21600}, {"pst", -28800},  {"pdt", -25200},  {"akst", -32400}, {"akdt", -28800},
        {"hst", -36000}, {"hast", -36000}, {"hadt", -32400}, {"sst", -43200},  {"jst", 32400},
        {"kst", 32400},
    };
    for (const auto& z : zones)
        if (w == std::string_view(z.name)) {
            *offset = z.offset;
            return true;
        }
    // Single letters: a to i are +1 to +9 hours, k to m +10 to +12, n to y -1 to -12. "j" is
    // refused, and "z" was found in the table above.
    if (w.size() == 1) {
        char c = w[0];
        if (c >= 'a' && c <= 'i') *offset = (c - 'a' + 1) * 3600;
        else if (c >= 'k' && c <= 'm') *offset = (c - 'k' + 10) * 3600;
        else if (c >= 'n' && c <= 'y') *offset = -(c - 'n' + 1) * 3600;
        else return false;
        return true;
    }
    return false;
}

// A text that is empty or holds just blanks and comments is valid and gives midnight at the start
// of the reference day.
Date_Point datespec_parse(std::string_view text, int64_t ref_seconds, int64_t ref_nanoseconds,
                          const Time_Zone& zone) {
    std::vector<Ds_Token> tokens;
    if (!ds_lex(text, tokens)) return {};
    Parser p{tokens};
    if (!p.run()) return {};
    return resolve(p.s, tokens.empty(), ref_seconds, ref_nanoseconds, zone);
}

} // namespace kt
