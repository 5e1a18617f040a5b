// The runtime's crash reporter: installed first thing at start, it rotates the session log of
// the crash folder and, on a fatal signal, writes a raw crash record ("crash-*.raw") there
// before the signal ends the process. Covered by tools/zerk/test/zerk_test.cpp (--crash-test).
#pragma once

#include <string>

namespace zerk {

struct Crash_Setup {
    std::string folder; // empty: the product's default folder
    std::string product;
    std::string version;
    std::string program;
    std::string platform;
    std::string arch;
    bool test_mode = false;
};

// XDG_STATE_HOME (or HOME/.local/state), then "/", the product in lower case and "/crashes".
std::string crash_default_dir(const std::string& product);

// Acts only the first time in a process; reports nothing and never stops the program. When the
// folder can't be made or is not a folder, nothing is installed.
void crash_install(const Crash_Setup& setup);

} // namespace zerk
