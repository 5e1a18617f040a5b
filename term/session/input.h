// Input encoding: key presses, typed text, pastes, focus changes and mouse events become the
// bytes a program asked for with its modes (legacy xterm keys, modifyOtherKeys 1 and 2, the
// kitty keyboard protocol; X10/normal/button/any mouse reports in the default, UTF-8, SGR and
// URXVT forms). The encoders only append to a byte string; session_ops.cpp sends the result.
// Entry points: encode_key_ex, encode_text_kitty, encode_paste, encode_focus, encode_mouse.
// Covered by term/session/test/input_test.cpp.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "term/terminal.h"

namespace term {

enum class Key : uint8_t {
    None = 0,
    Char = 1,
    Enter = 2,
    Tab = 3,
    Backspace = 4,
    Escape = 5,
    Up = 6,
    Down = 7,
    Left = 8,
    Right = 9,
    Home = 10,
    End = 11,
    Page_Up = 12,
    Page_Down = 13,
    Insert = 14,
    Delete = 15,
    F1 = 16,
    F2,
    F3,
    F4,
    F5,
    F6,
    F7,
    F8,
    F9,
    F10,
    F11,
    F12,
    F13,
    F14,
    F15,
    F16,
    F17,
    F18,
    F19,
    F20 = 35,
    KP_Enter = 36,
};

struct Key_Event {
    Key key = Key::None;
    int32_t ch = 0; // code point, for Char only
};

// Modifier bits in the kitty protocol's order: its modifier number is the low four bits plus
// one, xterm's the low three plus one.
enum : uint8_t { Mod_Shift = 1, Mod_Alt = 2, Mod_Ctrl = 4, Mod_Super = 8 };
struct Key_Mods {
    uint8_t bits = 0;
    uint8_t altgr = 0; // non-zero while right Alt acts as AltGr
};

enum class Mouse_Button : uint8_t {
    Left = 0,
    Middle = 1,
    Right = 2,
    None = 3,
    Wheel_Up = 4,
    Wheel_Down = 5,
    Wheel_Left = 6,
    Wheel_Right = 7,
};
enum class Mouse_Action : uint8_t { Press = 0, Release = 1, Motion = 2 };

struct Mouse_Event {
    Mouse_Button button = Mouse_Button::Left;
    Mouse_Action action = Mouse_Action::Press;
    int64_t column = 0; // zero-based cell in the split
    int64_t row = 0;
    uint8_t mods = 0; // Mod_Shift, Mod_Alt, Mod_Ctrl
};

// What the encoders read of the terminal's modes.
struct Input_Modes {
    uint32_t modes = default_modes; // Terminal::modes
    Mouse_Mode mouse_mode = Mouse_Mode::Off;
    Mouse_Encoding mouse_encoding = Mouse_Encoding::Default;
    uint8_t kitty_flags = 0;       // top of the active screen's flag stack
    uint8_t modify_other_keys = 0; // 0, 1 or 2
};

// The session's copy, published by the reader after each parsed slice and read by the
// encoders on the window's thread without the terminal lock.
struct Shared_Input_Modes {
    std::atomic<uint32_t> modes{default_modes};
    std::atomic<uint8_t> mouse_mode{0};
    std::atomic<uint8_t> mouse_encoding{0};
    std::atomic<uint8_t> kitty_flags{0};
    std::atomic<uint8_t> modify_other_keys{0};
};
Input_Modes input_modes_load(const Shared_Input_Modes& shared);
void input_modes_store(Shared_Input_Modes& shared, const Input_Modes& m);
// The terminal's current input modes (call under its lock).
Input_Modes input_modes_of(const Terminal& t);

inline constexpr uint8_t kitty_all_as_escapes = 8;
inline constexpr uint8_t kitty_associated_text = 16;

// Appends one key press; false when the key gives nothing in these modes.
bool encode_key_ex(const Input_Modes& m, Key_Event ev, Key_Mods mods, std::string& out);
// The CSI-u form: "ESC[<code>u", or "ESC[<code>;<kitty modifier number>u" with modifiers.
void encode_kitty(std::string& out, int64_t code, uint8_t mod_bits);
// "ESC[<n>~", or "ESC[<n>;<xterm modifier number>~" with modifiers.
void tilde(std::string& out, int n, uint8_t mod_bits);
// One ESC when Alt is held.
void alt_prefix(std::string& out, uint8_t mod_bits);
// Typed text as kitty key codes (flag 8), with associated text under flag 16.
void encode_text_kitty(uint8_t kitty_flags, std::string_view text, std::string& out);
// A paste: line ends as CR, ESC only inside bracketed paste, end markers removed.
void encode_paste(uint32_t modes, std::string_view text, std::string& out);
void encode_focus(bool focused, std::string& out);
// Appends a mouse report; false when the event is not reported in these modes.
bool encode_mouse(const Input_Modes& m, const Mouse_Event& ev, std::string& out);

} // namespace term
