// Notes edited on two computers at once, put together line by line: a three-way merge over the
// text both started from (lines changed on one side only, or the same way on both, go in; lines
// added at one place by both go in, the two runs in byte order, so every computer makes the same
// text whichever side it calls its own; other lines changed on both sides do not merge), and
// the two-way union that keeps every line of two texts in order (what a conflict copy grows
// into when another clash comes). Lines are the pieces between line feeds, so a text without a
// final line feed merges like one with it. Entry points: merge_lines, union_lines.
// Covered by kivocloud/test/textmerge_test.cpp.
#pragma once

#include <string>
#include <string_view>

namespace kivocloud {

// The merge of `a` and `b`, both edited from `base`; false (out untouched) when the same lines
// were changed both ways, or the texts differ too much to compare.
bool merge_lines(std::string_view base, std::string_view a, std::string_view b, std::string* out);

// Every line of `a` and of `b`, the lines they share once, in the order of both (the shortest
// text holding each as a subsequence of its lines); `a` then `b` when they differ too much to
// compare.
std::string union_lines(std::string_view a, std::string_view b);

} // namespace kivocloud
