// The job environment: which variables a command sees and hands to its children. Hosted in the
// shell, a command sees its job's own list (complete: nothing falls back to the shell process's
// environment); as its own process, the process's environment. Covered by
// tools/cmd/test/common_test.cpp and tools/cmd/test/hosted_test.cpp.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kt {

struct Tool_Ctx;

// A variable: the first entry "NAME=value" of the job's list whose name is exactly `name`, or
// the process's (getenv). An entry without "=" or starting with "=" has no name; the empty name
// is never found.
std::optional<std::string> run_lookup_env(Tool_Ctx& cx, std::string_view name);
// run_lookup_env as a reader of values for code outside the tool: a variable's value, empty
// when unset. Holds `cx`, so it lives no longer than the run.
std::function<std::string(const char* name)> run_env_text(Tool_Ctx& cx);

// The environment for a child: a copy of the job's list (every entry, in order, nameless and
// repeated ones too), or of the process's.
std::vector<std::string> run_environ(Tool_Ctx& cx);

// The process's own environment (the C runtime's `environ`), copied in order.
std::vector<std::string> process_environ();

// A list as execve and posix_spawn take it: pointers into `list`, ending with a null.
std::vector<char*> environ_pointers(std::vector<std::string>& list);

} // namespace kt
