// The formatter of `zerk fmt`: script text laid out in the house style, token texts unchanged.
// Defined in fmt.cpp; covered by tools/zerk/core/test/fmt_test.cpp.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zerk_core {

struct Fmt_Result {
    bool ok = false;
    std::string text;       // the formatted text, when ok
    int32_t error_line = 0; // else the line and the message
    std::string error;
};

// The text formatted, or the lexer's error, or a refusal when the result would lex otherwise.
Fmt_Result format_text(std::string_view text);

// `zerk fmt [--check] FILE...` and `zerk fmt -`: the exit status (0, 1 when --check found a file
// to change, 2 when a file failed).
int format_files(const std::vector<std::string>& args);

} // namespace zerk_core
