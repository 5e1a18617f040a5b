// The one guard of everything that nests on the thread's stack: the executor, the parser and
// lexer, and arithmetic stop before the stack runs out, with their own "nested too deeply"
// errors, instead of crashing. stack.cpp; covered by tools/sh/test/diff_test.cpp.
#pragma once

namespace kivosh {

// True when the thread's stack is nearly used up (a reserve is left for expansion and the
// matchers). Cheap: a comparison with a per-thread floor found once.
bool stack_nearly_full();

} // namespace kivosh
