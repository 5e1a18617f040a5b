// SHA-256 of bytes in memory, for the control keys' and split tokens' digests: every split a
// window starts derives its token, and reaching libcrypto for that loaded its 3 MB of code and
// tables into every window with a shell. Entry point: sha256.
// Covered by ctl/test/keys_test.cpp.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace ctl {

std::array<uint8_t, 32> sha256(std::string_view bytes);

} // namespace ctl
