// The language guide inside the program and what is made from it: `zerk --llm` (all topics, one,
// or JSON) and `zerk --man`. Defined in guide.cpp; covered by tools/zerk/test/guide_test.cpp.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zerk {

// One topic of the guide.
struct Section {
    std::string topic;
    std::string text;
};

// The guide as the program carries it.
std::string_view guide_text();
// The guide's topics in order, then "functions_built_in", made from the built-in table.
std::vector<Section> llm_sections();
// `zerk --llm [TOPIC] [--json]`: the exit code.
int llm_main(const std::vector<std::string>& words, const char* version);
// `zerk --man`: the manual page in troff form on standard output; the exit code.
int man_page(const char* version, const char* web_address);

} // namespace zerk
