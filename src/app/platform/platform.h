// Small questions about the system the program runs on: the parent process's name, a folder
// made absolute, the monotonic clock, the memory trace of start-up, the environment tests
// (a development or test run), and the first line with which a client of the control port
// says who it is. Covered by src/app/platform/test/platform_test.cpp.
#pragma once

#include "ctl/client.h"
#include <cstdint>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/signal_stack.h"

namespace app {

using base::monotonic_ns;
// The short name of the parent process ("/proc/<ppid>/comm", trimmed); empty when unknown.
std::string parent_process_name();
// dir joined to the current folder when it is relative; as given when that fails.
std::string absolute_path(std::string_view dir);
// The value of an environment variable; empty when unset.
std::string env_text(const char* name);
// A variable that exists with a non-empty value.
bool env_set(const char* name);
// KIVO_TEST or KIVOTERM_HOME set.
bool dev_or_test_run();
// Both set.
bool test_run();
// The program runs on Wayland, where programs cannot place windows: KIVOTERM_PLATFORM says so
// ("wayland" or "x11"); a WSL session with DISPLAY, or XDG_SESSION_TYPE "x11", is X11;
// otherwise WAYLAND_DISPLAY decides.
bool on_wayland();
// "token <send token>" or "key <control key>" from the environment; empty when neither.
using ctl::port_header;

// What every thread the program starts does first: names itself (for /proc and debuggers) and
// installs a 64 KiB alternate signal stack, so a crash handler runs even on an exhausted stack.
// The stack is released when the object goes.
class Thread_Start {
public:
    explicit Thread_Start(const char* name);

private:
    base::Signal_Stack stack_;
};

// Hands back the whole pages of [begin, end) that hold only zeros, in private anonymous
// memory (zeroed data, the heap): they read as zero again, and take memory only when written.
// Only for memory no other thread writes meanwhile. The number of pages handed back.
size_t zero_pages_release(void* begin, void* end);
// The same for the zeroed data of the loaded library whose file name holds name_part.
size_t library_zeroes_release(const char* name_part);

// Start-up's reference time for the memory trace.
void memtrace_start(int64_t start_ns);
// One line "memtrace <label> <ms> rss <MB> virtual <MB>" on standard error when
// KIVOTERM_MEMTRACE is set.
void memtrace(const char* label);

} // namespace app
