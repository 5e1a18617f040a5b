// The span finder over one line: which spans of which kinds it gives for links, e-mail
// addresses, dates in each order, phone, card and grouped numbers by country, IBANs and street
// addresses; and the country of a locale name.
#include <cstdio>
#include <gtest/gtest.h>
#include <string>
#include <utility>
#include <vector>

#include "smart/smart.h"
#include "test/support/run.h"
#include "test/support/scratch.h"

namespace {

using smart::Span_Kind;

// The spans as "kind:text" words, in the order found.
std::string found(std::string_view text, std::string_view country) {
    // Indexed by the value of Span_Kind, so the names must stay in the order of that enum.
    static const char* names[] = {"email", "link", "date",   "phone",
                                  "iban",  "card", "number", "address"};
    std::string out;
    for (const smart::Span& s : smart::spans(text, country)) {
        if (!out.empty()) out += " | ";
        out += names[(int)s.kind];
        out += ":";
        // start and end are used as byte offsets, so a wrong offset in a text such as "3. März
        // 2024" shows up as a cut or shifted string.
        out += text.substr(s.start, s.end - s.start);
    }
    return out;
}

// Compares the complete list of spans, so an extra find fails a case just as a lost one does.
// Where detectors overlap, the expected text follows the order in which spans runs them: the
// number "111 22" stands before the address that contains it.
TEST(SmartSpans, Table) {
    struct Case {
        const char* text;
        const char* country;
        // Empty when the text must give no span of any kind.
        const char* want;
    };
    // Many cases come in pairs on either side of a rule: 29 and 30 February, a card number with a
    // right and a wrong last digit, "12-A" and "12-". The country matters even for dates, because
    // the digit-run detector sees them too.
    const Case cases[] = {
        // links and e-mail addresses
        {"see (https://example.org/a), now", "", "link:https://example.org/a"},
        {"www.", "", ""},
        {"www.x", "", "link:www.x"},
        {"<http://x.org/a>", "", "link:http://x.org/a>"},
        {"x@y.z", "", "email:x@y.z"},
        {"x@.z", "", ""},
        {"@y.z", "", ""},
        {"x@y.", "", ""},
        {"mail me@host.org.", "", "email:me@host.org"},
        // dates
        // (eight digits with separators read as a phone number where the country is unknown)
        {"2024-02-30", "SE", ""},
        {"2024-02-29", "SE", "date:2024-02-29"},
        {"29.02.2023", "SE", "date:29.02.2023"},
        {"3rd of March, 2024", "", "date:3rd of March, 2024"},
        {"March 3, 2024", "", "date:March 3, 2024"},
        {"3. März 2024", "DE", "date:3. März 2024"},
        {"3 March 24", "", ""},
        // month words are lower-cased beyond ASCII too
        {"3. MÄRZ 2024", "DE", "date:3. MÄRZ 2024"},
        // digit runs
        {"070-123 45 67", "SE", "phone:070-123 45 67"},
        {"1 234 567", "SE", "number:1 234 567"},
        {"4111 1111 1111 1111", "SE", "card:4111 1111 1111 1111"},
        {"4111 1111 1111 1112", "SE", ""},
        {"555 123 4567", "", "phone:555 123 4567"},
        {"12,345", "", "number:12,345"},
        {"+46 70 123 45 67", "US", "phone:+46 70 123 45 67"},
        {"call (555) 123-4567", "US", "phone:(555) 123-4567"},
        {"id42 123", "", ""},
        // IBANs
        {"GB82 WEST 1234 5698 7654 32", "SE", "iban:GB82 WEST 1234 5698 7654 32"},
        {"GB83 WEST 1234 5698 7654 32", "SE", ""},
        {"DE89370400440532013000", "", "iban:DE89370400440532013000"},
        // street addresses
        {"Storgatan 12, 111 22 Stockholm", "SE",
         "number:111 22 | address:Storgatan 12, 111 22 Stockholm"},
        {"221 Baker Street", "", "address:221 Baker Street"},
        {"10 Downing Street, London SW1A 2AA", "GB", "address:10 Downing Street, London SW1A 2AA"},
        {"12 Street", "", ""},
        // a house number's dash may come before its letter, never last
        {"Storgatan 12-A", "SE", "address:Storgatan 12-A"},
        {"Storgatan 12-14", "SE", "address:Storgatan 12-14"},
        {"Storgatan 12-", "SE", ""},
        {"STORVÄGEN 3", "SE", "address:STORVÄGEN 3"},
        // capitals beyond Latin-1 start a name: Greek with tonos, Ukrainian, Romanian, Vietnamese
        {"Άγιος Road 5", "", "address:Άγιος Road 5"},
        {"Ґрушевського Road 5", "", "address:Ґрушевського Road 5"},
        {"Ștefan Road 5", "", "address:Ștefan Road 5"},
        {"Ở Road 5", "", "address:Ở Road 5"},
        {"άγιος Road 5", "", ""},
        {"Baker Street 221", "", "address:Baker Street 221"},
        {"1600 Pennsylvania Avenue Washington DC 20500", "",
         "address:1600 Pennsylvania Avenue Washington DC 20500"},
    };
    for (const Case& c : cases) {
        // Names the text in a failure message, since every case shares the one comparison below.
        SCOPED_TRACE(c.text);
        EXPECT_EQ(found(c.text, c.country), c.want);
    }
}

// Checks the parsed year, month and day, which the table above cannot see because it compares just
// the text covered.
TEST(SmartSpans, DateOrderByCountry) {
    struct Case {
        const char* text;
        const char* country;
        int64_t year, month, day;
    };
    // The same text gives 3 April for SE and 4 March for US. 13/04/2024 shows the fallback to the
    // other order, as there is no month 13, and "1.2.24" the completed two-digit year.
    const Case cases[] = {
        {"03/04/2024", "SE", 2024, 4, 3},  {"03/04/2024", "US", 2024, 3, 4},
        {"13/04/2024", "US", 2024, 4, 13}, {"1.2.24", "SE", 2024, 2, 1},
        {"3. März 2024", "", 2024, 3, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " " + c.country);
        std::vector<smart::Span> got;
        for (const smart::Span& s : smart::spans(c.text, c.country))
            if (s.kind == Span_Kind::Date) got.push_back(s);
        // Stops the test when the count is wrong, so that got[0] below is never read from an empty
        // list.
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].kind, Span_Kind::Date);
        EXPECT_EQ(got[0].year, c.year);
        EXPECT_EQ(got[0].month, c.month);
        EXPECT_EQ(got[0].day, c.day);
    }
}

TEST(SmartSpans, CountryOfLocale) {
    struct Case {
        const char* locale;
        const char* country;
    };
    // The first part is never the country, so "fr" and "C" give nothing. "zh-Hant-TW" has a part
    // between language and country, and "en_US.UTF-8@euro" has both an encoding and a modifier to
    // cut off.
    const Case cases[] = {
        {"en_US.UTF-8", "US"}, {"de-DE", "DE"}, {"en_US.UTF-8@euro", "US"},
        {"en_us", ""},         {"C", ""},       {"sv_SE", "SE"},
        {"zh-Hant-TW", "TW"},  {"", ""},        {"fr", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.locale);
        EXPECT_EQ(smart::country_of_locale(c.locale), c.country);
    }
}

} // namespace

namespace {

// Lines "text<TAB>0|1" from python3, the reference of the check digits.
std::vector<std::pair<std::string, bool>> python_cases(const char* script) {
    std::vector<std::pair<std::string, bool>> out;
    // The script is passed between single quotes, so it must not contain one itself; the scripts
    // below use double quotes throughout.
    std::string command = std::string("/usr/bin/python3 -c '") + script + "'";
    for (const std::string& line : kivo_test::lines_of(kivo_test::command_output(command))) {
        size_t tab = line.find('\t');
        // Lines without a tab are dropped silently. The caller's check on the number of cases
        // reveals it if any went missing.
        if (tab == std::string::npos) continue;
        out.emplace_back(line.substr(0, tab), line[tab + 1] == '1');
    }
    return out;
}

// True when one span of this kind covers the whole text; a match on part of it doesn't count. The
// country is fixed to SE, whose phone numbers end at 10 digits.
bool has_span(std::string_view text, Span_Kind kind) {
    for (const smart::Span& s : smart::spans(text, "SE"))
        if (s.kind == kind && s.start == 0 && s.end == (int64_t)text.size()) return true;
    return false;
}

// Random digit runs of 13 to 19 digits in groups of 4 (a quarter in other groupings), whose
// Luhn sum python computes.
constexpr char luhn_script[] = R"(
import random
random.seed(7)
def luhn(d):
    s = 0
    for i, c in enumerate(reversed(d)):
        v = int(c) * (2 if i % 2 else 1)
        s += v - 9 if v > 9 else v
    return s % 10 == 0
for n in range(2000):
    d = "".join(random.choice("0123456789") for _ in range(random.randint(13, 19)))
    if n % 2 == 0:
        d = d[:-1] + next(c for c in "0123456789" if luhn(d[:-1] + c))
    g = 4 if n % 4 else random.choice([3, 5, 6])
    print(" ".join(d[i:i + g] for i in range(0, len(d), g)) + "\t" + ("1" if luhn(d) else "0"))
)";

// IBANs of several countries with right check digits (ISO 13616, mod 97) and with wrong ones.
constexpr char iban_script[] = R"(
import random, string
random.seed(11)
lengths = {"GB": 22, "DE": 22, "SE": 24, "FR": 27, "NL": 18, "NO": 15, "CH": 21, "ES": 24}
def check(cc, bban):
    moved = bban + cc + "00"
    n = int("".join(str(int(c, 36)) for c in moved))
    return 98 - n % 97
for n in range(1000):
    cc = random.choice(sorted(lengths))
    alpha = string.digits + (string.ascii_uppercase if cc in ("GB", "NL") else "")
    bban = "".join(random.choice(alpha) for _ in range(lengths[cc] - 4))
    good = check(cc, bban)
    digits = good if n % 2 == 0 else (good + random.randint(1, 96)) % 97 + 2
    moved = bban + cc + "%02d" % digits
    valid = int("".join(str(int(c, 36)) for c in moved)) % 97 == 1
    iban = cc + "%02d" % digits + bban
    text = " ".join(iban[i:i + 4] for i in range(0, len(iban), 4)) if n % 3 else iban
    print(text + "\t" + ("1" if valid else "0"))
)";

TEST(SmartSpans, CheckDigitsBesidePython) {
    const struct {
        const char* what;
        const char* script;
        Span_Kind kind;
        // Must equal the number of rounds in the script, as each round prints one line.
        size_t count;
    } refs[] = {
        {"card numbers", luhn_script, Span_Kind::Card, 2000},
        {"IBANs", iban_script, Span_Kind::Iban, 1000},
    };
    for (const auto& r : refs) {
        SCOPED_TRACE(r.what);
        std::vector<std::pair<std::string, bool>> cases = python_cases(r.script);
        // Without this, a python3 that is absent or fails would give an empty list and the loop
        // below would pass without testing anything.
        ASSERT_EQ(cases.size(), r.count) << "python3 gave no cases";
        size_t valid = 0, wrong = 0;
        for (const auto& [text, ok] : cases) {
            valid += ok;
            // Counts mismatches both ways, a valid number not found and an invalid one found.
            // wrong goes up on a mismatch alone, and the first five are printed, so a broken rule
            // does not flood the output.
            if (has_span(text, r.kind) != ok && ++wrong <= 5) ADD_FAILURE() << text << " " << ok;
        }
        EXPECT_EQ(wrong, 0u);
        // Both scripts make every second case valid on purpose, and a few of the rest may be valid
        // by chance, so the share lies near a half. For 2000 card numbers the count must lie
        // between 666 and 1333, both excluded.
        EXPECT_GT(valid, r.count / 3); // both sides are well represented
        EXPECT_LT(valid, r.count * 2 / 3);
    }
}

} // namespace
