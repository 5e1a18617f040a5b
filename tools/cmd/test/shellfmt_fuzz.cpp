// Fuzz target for the shell history parsers: the first byte picks bash, zsh or fish, the rest is
// the file. Parsing must end and every command it gives must be non-empty and no longer than the
// file.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "tools/cmd/kt/history/shellfmt.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    auto f = kt::hist::Shell_Format(data[0] % 3);
    std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    const int64_t base = int64_t(1700000000) * 1000000000;
    auto cmds = kt::hist::parse_shell_history(text, f, base);
    for (const auto& c : cmds) {
        if (c.command.empty()) std::abort();
        if (c.command.size() > text.size()) std::abort();
    }
    return 0;
}
