// The words of a control request: splitting the request line into words (double quotes group,
// backslash escapes inside them), undoing the escapes that typed texts carry, options among
// the words, whole numbers, the client's quoting that the splitting gives back, and quoting
// text for a regular expression. Pure functions over text, used on every thread.
// Entry points: split_args, quote_all, unescape, arg_value, args_has, whole_number,
// decimal_number, times_arg, regex_quote, trim_space, quoted. Covered by ctl/test/words_test.cpp.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ctl {

using Words = std::vector<std::string>;

// Splits a request text (trimmed by the caller) into words: a double quote toggles quoting and
// starts a word (so "" is an empty word); inside quotes a backslash keeps the next byte, alone
// when it is a backslash or a quote; outside quotes blanks and tabs end words.
Words split_args(std::string_view text);

// The client's side: a word without blank, tab, quote, CR, LF, VT or FF goes as it stands; any
// other (and the empty word) in double quotes with backslashes doubled and quotes escaped.
Words quote_all(const Words& words);
// The quoted words joined by single blanks.
std::string words_line(const Words& words);

// Undoes \\ \n \r \t \e and \xHH; any other pair, and a final backslash, stays as it is.
std::string unescape(std::string_view text);

// The word after the first occurrence of `option` that has a word after it.
std::optional<std::string> arg_value(const Words& words, std::string_view option);
bool args_has(const Words& words, std::string_view word);

// A word read as a whole number (sign, base prefixes, underscores); nothing when it is none.
std::optional<int64_t> whole_number(std::string_view word);

// A word read as a decimal number (strtod's forms, the whole word); nothing for none or NaN.
std::optional<double> decimal_number(std::string_view word);

// The number after the first "--times" that has a number behind it, within 1..200; else 1.
int64_t times_arg(const Words& words);

// Every one of $ ( ) * + . ? [ \ ] ^ { | } behind a backslash.
std::string regex_quote(std::string_view text);

// Unicode white space taken off both ends (UTF-8).
std::string_view trim_space(std::string_view text);

// A word as messages show it: in double quotes, with backslashes, quotes and control bytes
// escaped.
std::string quoted(std::string_view word);

} // namespace ctl
