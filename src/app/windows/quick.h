// The quick terminal and its global key. quick.cpp: the window dropped down and hidden, the
// setting's key applied each frame; quick_x11.cpp: the thread that grabs the key on X11's root
// window. Entry points: quick_tick, quick_toggle, quick_alone_tick, quick_text, quick_end,
// hot_key_symbol, hot_key_thread. Covered by src/app/windows/test/quick_test.cpp and
// src/app/program/test/windows_window_test.py.
#pragma once

#include <cstdint>
#include <string>

#include "keymap/keymap.h"
#include "src/app/core/app.h"

namespace app {

// The frame's step: a press of the global key shows or hides the quick terminal; a changed
// quick_key stops the old key's thread and grabs the new key (its refusal is kept as `why`).
void quick_tick(App& app);
// Drops the quick terminal down (made at the top of the screen the first time) or hides it.
void quick_toggle(App& app);
// The quick terminal hidden and left as the only window while no global key is set: it is
// closed, which ends the program.
void quick_alone_tick(App& app);
// "key %s\nregistered %v\nwhy %s\nshown %v\nwindow %s\n".
std::string quick_text(App& app);
// Stops the global key's thread (at the end of the program).
void quick_end(App& app);
// The X11 key symbol and modifier mask (Shift 1, Control 4, Alt 8) of a chord; false for a key
// that cannot be a global key.
bool hot_key_symbol(const keymap::Chord& c, uint64_t* keysym, uint32_t* mask);
// The thread's body: grabs the key on the root window (with Caps Lock and Num Lock either way),
// raises the ready count, then sets the pressed flag on each press until told to stop.
void hot_key_thread(Hot_Key& k);

} // namespace app
