// Permission modes as people write them: octal (755) or symbolic clauses (u+rwx,go-w, a=rX),
// parsed once into a change list and applied to any file's mode, with the rules for folders,
// X and the umask. Covered by tools/cmd/test/mode_test.cpp.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace kt {

struct Mode_Change {
    uint32_t who = 0;   // mode bits of the who letters; 0: none given (the umask decides)
    char op = '+';      // '+', '-' or '='
    uint32_t perms = 0; // r 4, w 2, x 1: one class's worth
    bool x_if = false, s = false, t = false;
    char copy = 0; // 'u', 'g' or 'o': the bits of that class
    uint32_t octal = 0;
    bool is_octal = false;
};

struct Mode_Spec {
    bool is_octal = false;
    uint32_t octal = 0;
    int64_t digits = 0;
    std::vector<Mode_Change> changes;
};

// False for a text that is no mode (no message: the callers say it their way).
bool mode_parse(std::string_view text, Mode_Spec* out);
// The 12 mode bits after the spec: `mode` the file's, `umask` the process's.
uint32_t mode_apply(const Mode_Spec& spec, uint32_t mode, bool is_folder, uint32_t umask);

} // namespace kt
