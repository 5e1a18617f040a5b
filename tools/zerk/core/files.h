// How a script's whole-file writes (write_file, move, the writers of whole files) go through
// base::write_file_atomic. Defined in builtins_files.cpp; covered by
// tools/zerk/test/files_test.cpp.
#pragma once

#include <string>

#include "base/file.h"

namespace zerk_core {

// How one whole-file write goes: through "PATH.zerk-tmp-PID-N" (N counts the process's writes,
// from 1), the file synced but not its folder, without a lock file; the permission bits are
// those of the file it replaces, those a plain open(2) would give a new one, or 0600 when
// owner_only.
base::Atomic_Write script_write(const std::string& path, bool owner_only);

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
// The whole file at path, whatever it is (a pipe or /dev/stdin too), read to its end; false when
// it can't be opened or read (builtins_encode.cpp).
bool read_whole(const std::string& path, std::string* out);
Value file_write(Vm* vm, Value* args, int n);
Value file_read_all(Vm* vm, Value* args, int n);
Value file_close(Vm* vm, Value* args, int n);

} // namespace zerk_core
