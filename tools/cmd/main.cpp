// The kivotool program. Covered by tools/cmd/test/entry_test.cpp.
#include "tools/cmd/entry.h"

int main(int argc, char** argv) { return kt::tool_main(argc, argv); }
