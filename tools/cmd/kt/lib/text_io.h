// Quoting and message helpers: names quoted for messages (quote always, quotef only when pasting
// the name into a shell would need it), JSON string literals, texts others chose made safe for a
// terminal, the colour decision and the output width. Covered by tools/cmd/test/text_io_test.cpp.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kt {

struct Tool_Ctx;

enum class Colour_When : uint8_t { Never = 0, Auto = 1, Always = 2 };

// Both return NUL-terminated texts in the thread's scratch arena.
std::string_view quote(std::string_view text);
std::string_view quotef(Tool_Ctx& cx, std::string_view text);

// Appends text to standard output as a JSON string literal: bytes past 0x7F as they are, a
// carriage return as \u000d.
void json_put_string(Tool_Ctx& cx, std::string_view text);

// A text others chose (a process's name, its program, user or folder) as a table writes it to a
// terminal: each byte below 32 and DEL as "?", so that it cannot move the cursor, colour the
// screen or set a title.
std::string shown_text(std::string_view text);

bool colour_enabled(Tool_Ctx& cx, Colour_When when);
int term_columns(Tool_Ctx& cx);
bool stdout_is_tty(Tool_Ctx& cx);
bool stdin_is_tty(Tool_Ctx& cx);

} // namespace kt
