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

#include "tools/zerk/core/value.h"
#include "tools/zerk/core/vm.h"

namespace zerk_core {

// Files a script keeps open (open_file): the file side of write, read_all and close, which the
// connection side hands a map with the key "$file" (files_open.cpp).
bool is_file_handle(Value v);
// A failed file operation's errno as one word: "Not_Exist", "Permission_Denied", ... or the
// system's name for it ("EISDIR") (builtins_files.cpp).
const char* failure_word(int err);
Value file_write(Vm* vm, Value* args, int n);
Value file_read_all(Vm* vm, Value* args, int n);
Value file_close(Vm* vm, Value* args, int n);

} // namespace zerk_core
