// The CSS tokenizer: a sheet's bytes into a flat token list (kinds, flags and byte offsets in
// parallel arrays, numbers beside them), with every opening bracket and function linked to its
// closing token; and the token values, where escapes, NUL bytes and newline forms are resolved
// (a token without escapes is a view into the text). Entry points tokenize, token_value,
// url_value, decode, token_is, number_value. Covered by svg/test/css_test.cpp.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace css {

enum class Token_Kind : uint8_t {
    Eof,
    Ident,
    Function,
    At_Keyword,
    Hash,
    String,
    Bad_String,
    Url,
    Bad_Url,
    Delim,
    Number,
    Percentage,
    Dimension,
    Whitespace,
    Cdo,
    Cdc,
    Colon,
    Semicolon,
    Comma,
    Open_Square,
    Close_Square,
    Open_Paren,
    Close_Paren,
    Open_Curly,
    Close_Curly,
};

enum Token_Flags : uint8_t {
    Needs_Decode = 0x01, // the value holds an escape, a NUL or a line continuation
    Hash_Id = 0x02,      // a hash whose name would start an identifier
    Integer = 0x04,      // a number without fraction or exponent
    Signed = 0x08,       // a number written with "+" or "-"
    Unterminated = 0x10, // a string that the end of the text ended
};

struct Number_Value {
    double value = 0;
    uint32_t unit_start = 0; // just past the numeric part
};

// Token i is the i-th element of kinds, flags, starts, ends and extra. extra holds a Delim's
// byte, a numeric token's index in nums, or an opener's matching closing token (the Eof token
// when never closed).
struct Tokens {
    std::vector<Token_Kind> kinds;
    std::vector<uint8_t> flags;
    std::vector<uint32_t> starts;
    std::vector<uint32_t> ends;
    std::vector<uint32_t> extra;
    std::vector<Number_Value> nums;
    size_t size() const { return kinds.size(); }
};

// Every byte sequence tokenizes; the list always ends with Eof. The text must be shorter than
// 4 GiB and outlive the tokens.
Tokens tokenize(std::string_view text);

// The value of token i: the name of an identifier, function, at-keyword or hash, a string's
// contents, a URL, a dimension's unit; the raw text of every other kind. Decoded into `store`
// when it needs decoding, else a view into the text.
std::string_view token_value(std::string_view text, const Tokens& t, size_t i, std::string& store);
// The URL of a Url token without surrounding whitespace.
std::string_view url_value(std::string_view text, const Tokens& t, size_t i, std::string& store);
// Escapes, NUL and newline forms resolved; in_string: the bytes come from a string token.
std::string decode(std::string_view raw, bool in_string);
// Whether token i is an identifier, function, at-keyword or hash whose value equals keyword
// (given in lower case) ignoring ASCII case.
bool token_is(std::string_view text, const Tokens& t, size_t i, std::string_view keyword);
double number_value(const Tokens& t, size_t i);

} // namespace css
