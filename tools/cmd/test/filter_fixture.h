// A folder of small fixture files shared by the filter tests, made once per test process and
// removed at its end: ab, nonl (no final newline), crlf, empty, nums (1 to 12), zero
// (NUL-terminated), utf (UTF-8 text), tabs, fields, and the folder dir (unreadable as a file).
#pragma once

#include <string>

namespace kt_test {

const std::string& fixture_dir();

} // namespace kt_test
