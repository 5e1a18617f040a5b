// Notes edited on two computers at once, put together line by line: a three-way merge over the
// text both started from (lines changed on one side only, or the same way on both, go in; where
// both added lines at one place, or put the same lines in other orders, every line of both goes
// in once, the two runs in byte order, so every computer makes the same text whichever side it
// calls its own; a line of the base that both changed, or one changed and one removed, does not
// merge), and
// the two-way union that keeps every line of two texts in order (what a conflict copy grows
// into when another clash comes), and whether a text's lines are all in another. Lines are the
// pieces between line feeds, so a text without a final line feed merges like one with it. Entry
// points: merge_lines, union_lines, lines_within.
// Covered by kivocloud/test/textmerge_test.cpp.
#pragma once

#include <string>
#include <string_view>

namespace kivocloud {

// The merge of `a` and `b`, both edited from `base`; false (out untouched) when lines of the
// base were changed on both sides, or the texts differ too much to compare.
bool merge_lines(std::string_view base, std::string_view a, std::string_view b, std::string* out);

// Every line of `a` and of `b`, the lines they share once, in the order of both (the shortest
// text holding each as a subsequence of its lines); `a` then `b` when they differ too much to
// compare.
std::string union_lines(std::string_view a, std::string_view b);

// Whether every line of `part` is in `whole` (as often as in `part`, in any order): a text
// that loses to `whole` loses nothing then, and needs no conflict copy.
bool lines_within(std::string_view part, std::string_view whole);

} // namespace kivocloud
