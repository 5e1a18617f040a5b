// The first start of the recorder on a data folder copies the shell's own history file
// ("kivosh_history", one command a line, backslash escapes) into the log, so that search starts
// with the user's past commands; a marker file makes it happen once. Entry points:
// history_import, import_kivosh, unescape_line. Covered by history/test/store_test.cpp.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "history/secrets.h"
#include "history/store.h"

namespace history {

// Commands longer than this are not imported (as the recorder cuts none this long).
inline constexpr size_t import_command_max = 48128;
// Imported runs are appended in batch records of about this size.
inline constexpr size_t import_batch_bytes = 262144;

// "\n" inside a line is a line break, a backslash before any other byte is that byte, a
// backslash at the very end stays.
std::string unescape_line(std::string_view line);
// Adds the runs in order as batch records, leaving out empty, too long and secret commands
// (by the built-in tests and the extra patterns, unless the caller already left them out:
// screened) and giving a run without an id a random one; stops at the first batch that cannot
// be written. Returns the runs written.
size_t history_import(History& h, std::vector<Run_Record>& runs, const Patterns& patterns,
                      bool screened = false);
// Imports "kivosh_history" of data_dir into the history unless "kivosh_history.imported" is
// there; writes the marker (empty when there was no file; not when the file exists but could
// not be read, so the next start tries again). Returns the commands imported.
size_t import_kivosh(History& h, const std::string& data_dir);

} // namespace history
