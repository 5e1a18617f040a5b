// The handlers of the built-in table's rows, one declaration each, grouped by the file that
// defines them. Every handler follows the contract of Builtin_Fn (builtins.h).
#pragma once

#include "tools/zerk/core/value.h"
#include "tools/zerk/core/vm.h"

namespace zerk_core {

// write.cpp: printing and the text form.
Value b_print(Vm* vm, Value* args, int n);
Value b_eprint(Vm* vm, Value* args, int n);
Value b_str(Vm* vm, Value* args, int n);

// text.cpp: texts and the few that also take lists.
Value b_len(Vm* vm, Value* args, int n);
Value b_byte_len(Vm* vm, Value* args, int n);
Value b_bytes(Vm* vm, Value* args, int n);
Value b_chars(Vm* vm, Value* args, int n);
Value b_find(Vm* vm, Value* args, int n);
Value b_rfind(Vm* vm, Value* args, int n);
Value b_index_of(Vm* vm, Value* args, int n);
Value b_contains(Vm* vm, Value* args, int n);
Value b_starts_with(Vm* vm, Value* args, int n);
Value b_ends_with(Vm* vm, Value* args, int n);
Value b_count(Vm* vm, Value* args, int n);
Value b_split(Vm* vm, Value* args, int n);
Value b_lines(Vm* vm, Value* args, int n);
Value b_join(Vm* vm, Value* args, int n);
Value b_replace(Vm* vm, Value* args, int n);
Value b_repeat(Vm* vm, Value* args, int n);
Value b_trim(Vm* vm, Value* args, int n);
Value b_trim_start(Vm* vm, Value* args, int n);
Value b_trim_end(Vm* vm, Value* args, int n);
Value b_pad_start(Vm* vm, Value* args, int n);
Value b_pad_end(Vm* vm, Value* args, int n);
Value b_slice(Vm* vm, Value* args, int n);
Value b_upper(Vm* vm, Value* args, int n);
Value b_lower(Vm* vm, Value* args, int n);
Value b_reverse(Vm* vm, Value* args, int n);
Value b_ord(Vm* vm, Value* args, int n);
Value b_chr(Vm* vm, Value* args, int n);
Value b_graphemes(Vm* vm, Value* args, int n);
Value b_width(Vm* vm, Value* args, int n);

// env.cpp: the environment, arguments, exit, sleep and waiting, fail.
Value b_env(Vm* vm, Value* args, int n);
Value b_set_env(Vm* vm, Value* args, int n);
Value b_unset_env(Vm* vm, Value* args, int n);
Value b_env_all(Vm* vm, Value* args, int n);
Value b_env_list(Vm* vm, Value* args, int n);
Value b_set_env_list(Vm* vm, Value* args, int n);
Value b_args(Vm* vm, Value* args, int n);
Value b_script_path(Vm* vm, Value* args, int n);
Value b_zerk_path(Vm* vm, Value* args, int n);
Value b_stdin_text(Vm* vm, Value* args, int n);
Value b_exit(Vm* vm, Value* args, int n);
Value b_sleep(Vm* vm, Value* args, int n);
Value b_wait_until(Vm* vm, Value* args, int n);
Value b_fail(Vm* vm, Value* args, int n);

// sys.cpp: the rows compiled commands and events reach.
Value b_run(Vm* vm, Value* args, int n);
Value b_word(Vm* vm, Value* args, int n);
Value b_on(Vm* vm, Value* args, int n);
Value b_wait_for(Vm* vm, Value* args, int n);

} // namespace zerk_core
