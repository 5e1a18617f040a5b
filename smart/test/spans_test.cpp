// The span finder over one line: which spans of which kinds it gives for links, e-mail
// addresses, dates in each order, phone, card and grouped numbers by country, IBANs and street
// addresses; and the country of a locale name.
#include <gtest/gtest.h>

#include "smart/smart.h"

namespace {

using smart::Span_Kind;

// The spans as "kind:text" words, in the order found.
std::string found(std::string_view text, std::string_view country) {
    static const char* names[] = {"email", "link", "date",   "phone",
                                  "iban",  "card", "number", "address"};
    std::string out;
    for (const smart::Span& s : smart::spans(text, country)) {
        if (!out.empty()) out += " | ";
        out += names[(int)s.kind];
        out += ":";
        out += text.substr(s.start, s.end - s.start);
    }
    return out;
}

TEST(SmartSpans, Table) {
    struct Case {
        const char* text;
        const char* country;
        const char* want;
    };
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
        {"Baker Street 221", "", "address:Baker Street 221"},
        {"1600 Pennsylvania Avenue Washington DC 20500", "",
         "address:1600 Pennsylvania Avenue Washington DC 20500"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(found(c.text, c.country), c.want);
    }
}

TEST(SmartSpans, DateOrderByCountry) {
    struct Case {
        const char* text;
        const char* country;
        int64_t year, month, day;
    };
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
