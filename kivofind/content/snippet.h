// Snippets: a short excerpt of a hit's text around the densest cluster of query matches, with
// the matches marked. The text is analysed again as indexing analysed it, so a match is any
// token with a term of the query's plan. Entry points: snippet_terms, make_snippet.
// Covered by kivofind/content/test/search_test.cpp.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "kivofind/content/qexec.h"

namespace content {

using Term_Set = std::unordered_set<std::string>;

struct Snippet {
    std::string text;
    struct Mark {
        int64_t start, end;
    };
    std::vector<Mark> highlights;
};

// Every alternative of every word of every leaf of the plan.
Term_Set snippet_terms(const Plan& plan);
Snippet make_snippet(std::string_view text, const Term_Set& set);
// The snippet's text with each highlight in brackets, for tests and the command line.
std::string dump_snippet(const Snippet& s);

} // namespace content
