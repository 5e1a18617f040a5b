// Recovery codes: 15 random bytes as 24 base32 characters (RFC 4648 alphabet, no padding),
// shown as six groups of four joined by "-"; what the user types back, normalised so that small
// typing differences do not matter; one typed group checked against a shown code; and the
// Argon2id recovery key of a code. Entry points: recovery_code_text, recovery_code_make,
// recovery_code_normalise, recovery_code_groups, recovery_group_matches, recovery_key.
// Covered by kivocloud/test/recovery_test.cpp.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kivocloud {

inline constexpr size_t recovery_code_bytes = 15;
inline constexpr size_t recovery_code_chars = 24;
// The Argon2id salt is this label, then the account's e-mail address in lower case.
inline constexpr std::string_view recovery_salt_label = "zephyrs/wrapkeys:";
static_assert(recovery_salt_label.size() == 17);

// The shown form (29 characters) of 15 bytes.
std::string recovery_code_text(const uint8_t bytes[15]);
// A new code from the secure random source; false when it fails.
bool recovery_code_make(std::string* shown);
// Drops TAB, space and "-"; upper-cases a to z; reads 0, 1 and 8 as O, I and B; keeps the rest.
// *valid: exactly 24 characters, each A to Z or 2 to 7.
std::string recovery_code_normalise(std::string_view typed, bool* valid);
// The six groups of a shown code; false unless it splits at "-" into six parts of 4 bytes.
bool recovery_code_groups(std::string_view code, std::string_view groups[6]);
// Whether the typed text, normalised, is group n (1 to 6) of the shown code.
bool recovery_group_matches(std::string_view code, int n, std::string_view typed);
// Unicode lower case of each well-formed character; ill-formed bytes as they are.
std::string lower_text(std::string_view s);
// Argon2id (version 0x13, 3 passes, 256 MiB, one lane, 32 bytes) of the normalised code with
// the label and the e-mail address as salt. False, with the key all zeros, when the work memory
// cannot be had.
bool recovery_key(std::string_view code, std::string_view email, uint8_t key[32]);

} // namespace kivocloud
