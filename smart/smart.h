// The meaningful pieces of one line of text: links, e-mail addresses, dates, phone numbers,
// card numbers, grouped numbers, IBANs and street addresses, found with byte and word rules
// tuned for a handful of countries. Entry points: spans, add, country_of_locale.
// Covered by smart/test/spans_test.cpp.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace smart {

enum class Span_Kind : uint8_t {
    Email = 0,
    Link = 1,
    Date = 2,
    Phone = 3,
    Iban = 4,
    Card = 5,
    Number = 6,
    Address = 7,
};

struct Span {
    Span_Kind kind = Span_Kind::Link;
    int64_t start = 0; // byte offsets into the text, end excluded
    int64_t end = 0;
    int64_t year = 0, month = 0, day = 0; // a Date's day; 0 for the other kinds
};

// Every span of the text, in the detectors' order (links and e-mail addresses, dates, digit
// runs, IBANs, addresses); spans may overlap. Country: two upper-case letters or empty.
std::vector<Span> spans(std::string_view text, std::string_view country);

// Appends a Date span when the day exists (a two-digit year is taken as 20xx).
void add(std::vector<Span>& out, int64_t start, int64_t end, int64_t year, int64_t month,
         int64_t day);

// The two-letter country of a locale name ("en_US.UTF-8" gives "US"); empty when it has none.
std::string country_of_locale(std::string_view locale);

} // namespace smart
