// The shell-integration scripts built into the program: each file's name in the prompt folder
// ("kivoterm.bash", "zsh/.zshrc", ...) and its text. The texts are the files of this folder,
// turned into a source file when the build is configured. Entry point: scripts.
// Covered by src/app/prompt/test/prompt_test.cpp.
#pragma once

#include <string_view>

namespace shellint {

struct Script {
    std::string_view name, text;
};
inline constexpr int script_count = 8;
extern const Script scripts[script_count];

} // namespace shellint
