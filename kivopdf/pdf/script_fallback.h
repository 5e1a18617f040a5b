// Fallback faces per script, found without ever waiting: the first character of a script that
// the main fonts lack starts a scan of the installed faces on a thread of its own and answers
// "being looked for"; later characters use the face the scan found, or learn there is none.
// When a scan ends the installed wake procedure runs (layouts redone, a frame drawn).
// Entry points: script_font_look, script_font_look_job, script_fonts_set_wake,
// script_fonts_generation, script_fonts_start. Covered by kivopdf/pdf/test/font_scan_test.cpp.
#pragma once

#include <cstdint>
#include <string_view>

#include "kivopdf/pdf/font.h"
#include "kivopdf/pdf/font_subst.h"

namespace pdf {

enum class Script_Status : uint8_t {
    None = 0,    // no fallback applies
    Found = 1,   // the script's face draws the character
    Looking = 2, // the script's face is being looked for
    Missing = 3, // the script has no face, or its face lacks the character
};

struct Script_Answer {
    Script_Status status = Script_Status::None;
    Font* face = nullptr;
    uint32_t glyph = 0;
    double advance = 0;    // em units
    std::string_view name; // the script's name when Missing
};

inline constexpr int script_slots = 64;
// The 17 key symbols measured when a face is chosen for the "symbols" script.
inline constexpr char32_t key_symbols[] = U"⌘⇧⌥⌃⇥⌫⌦↩⎋←→↑↓⇞⇟↖↘";

Script_Answer script_font_look(uint32_t cp);
// The scan of one script (run on its own thread by script_font_look).
void script_font_look_job(const Script_Entry* script, uint32_t cp);
// Called after every finished scan (from the scan's thread).
void script_fonts_set_wake(void (*wake)());
// Raised whenever a scan published a face; cached layouts keyed on it are redone.
uint64_t script_fonts_generation();
// At the program's start: the scan for the first key symbol a script covers begins now, so the
// symbols' face is found before a text shows one.
void script_fonts_start();

} // namespace pdf
