// The splitting of env's -S string into words: blanks, single and double quotes, the escapes,
// ${NAME} expansion from the process environment, comments and \c. Used by cmd_env.cpp; covered
// by tools/cmd/test/env_test.cpp and fuzzed by tools/cmd/test/env_split_fuzz.cpp.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kt {

struct Split_Result {
    std::vector<std::string> words;
    std::string message; // empty on success; then words holds the result
};

Split_Result env_split_string(std::string_view text);

} // namespace kt
