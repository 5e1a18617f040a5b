// The zerk program's entry, given the words after the program's name. A script run ends the
// process itself; the other roles return their exit code. Covered by
// tools/zerk/test/zerk_test.cpp.
#pragma once

#include <string>
#include <vector>

namespace zerk {

int zerk_main(const std::vector<std::string>& words);

} // namespace zerk
