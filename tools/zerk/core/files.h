// Whole-file writes that a crash never leaves half done, shared by write_file, move and the
// writers of whole files. Defined in builtins_files.cpp; covered by
// tools/zerk/test/files_test.cpp.
#pragma once

#include <string>
#include <string_view>

namespace zerk_core {

// Writes the bytes to "<path>.zerk-tmp-<pid>-<n>" beside the path, syncs it to disk and renames
// it over the path; the permission bits are those of the file it replaces (0600 when
// owner_only). False, with the path as it was and no temporary file left, when a step fails.
bool write_file_atomic(const std::string& path, std::string_view bytes, bool owner_only);

} // namespace zerk_core
