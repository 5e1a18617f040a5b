// Reading an answer at the terminal without showing it, for secret_ask: echo, line editing and
// signals off while it is typed, the terminal given back as it was found. Defined in
// secret_ask_posix.cpp; covered by tools/zerk/test/zerk_test.cpp (through a pseudo-terminal).
#pragma once

#include <cstddef>
#include <string>

namespace zerk_core {

// The outside secrets program that secret_op runs ("<program> read op://..."), and how long it
// may take.
inline constexpr const char* k_secrets_program = "op";
inline constexpr double k_secret_op_seconds = 60;

// The most bytes an answer keeps; more typed are dropped.
inline constexpr size_t k_answer_room = 4096;

enum class Ask_Result { Answered, Cancelled, Closed, No_Terminal };

// Writes the prompt (when not empty) to /dev/tty and reads the answer into answer (room for
// k_answer_room bytes), its length in *len. The caller clears the answer when done with it.
Ask_Result ask_hidden(const std::string& prompt, char* answer, size_t* len);

} // namespace zerk_core
