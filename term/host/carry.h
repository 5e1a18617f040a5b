// The carry file of a hand-over: every session a host hands to a new version of the program,
// with its configuration, pseudo-terminal and child, unwritten input and terminal state; its
// encoder and decoder, and the resume check the new version runs on it first.
// Entry points: carry_encode, carry_decode, carry_check, carry_write.
// Covered by term/host/test/carry_test.cpp.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "term/session/session.h"

namespace term {

inline constexpr std::string_view carry_magic = "kivoterm-carry\n";
inline constexpr uint32_t carry_version = 2;
// Larger files are refused unread (each session's state holds its whole scroll-back).
inline constexpr size_t carry_file_max = (size_t)1 << 34;

struct Carry {
    int32_t id = 0;
    bool keep = false;
    Session_Config config; // without procedures or user data
    int64_t master = -1;
    int64_t pid = 0;
    int64_t reserved_number = 0; // written as 0, read and not used
    std::string reserved_text;
    bool child_exited = false;
    int64_t exit_status = 0;
    std::string pending_input;
    std::string state; // the terminal's state
};

std::string carry_encode(std::span<const Carry> carries);

struct Carry_Decoded {
    std::vector<Carry> carries; // also those read before a failure
    std::string error;          // empty on success
};
Carry_Decoded carry_decode(std::string_view bytes);

// The resume check: 0 when the file decodes and every session's state reads back, else 1.
int carry_check(const std::string& path);

// Writes a carry file the way a hand-over must: a new file only (never through a link or over
// something already there), readable by this user alone, removed again when writing fails.
// The bytes hold typed input that may be secret.
bool carry_write(const std::string& path, std::string_view bytes);

} // namespace term
