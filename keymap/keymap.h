// Key bindings: a chord (one key with Ctrl, Shift and Alt), its token in the settings file,
// and a keymap that binds up to four chords to each action, with the built-in chords and the
// ones in force. Entry points: token, parse, keymap_init, key_lines_parse, chords_settle,
// actions_of_chord. Covered by keymap/test/keymap_test.cpp.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace keymap {

// Key codes of the window-system library (GLFW): the one table the program names keys by.
// Letters and digits are their upper-case ASCII codes ('A', '0').
inline constexpr int32_t key_space = 32, key_apostrophe = 39, key_comma = 44, key_minus = 45,
                         key_period = 46, key_slash = 47, key_semicolon = 59, key_equal = 61,
                         key_left_bracket = 91, key_backslash = 92, key_right_bracket = 93,
                         key_grave = 96;
inline constexpr int32_t key_escape = 256, key_enter = 257, key_tab = 258, key_backspace = 259,
                         key_insert = 260, key_delete = 261, key_right = 262, key_left = 263,
                         key_down = 264, key_up = 265, key_page_up = 266, key_page_down = 267,
                         key_home = 268, key_end = 269;
inline constexpr int32_t key_f1 = 290, key_f2 = 291, key_f6 = 295, key_f10 = 299, key_f20 = 309,
                         key_f25 = 314;
inline constexpr int32_t key_kp_0 = 320, key_kp_9 = 329, key_kp_decimal = 330, key_kp_divide = 331,
                         key_kp_multiply = 332, key_kp_subtract = 333, key_kp_add = 334,
                         key_kp_enter = 335;
inline constexpr int32_t key_left_shift = 340, key_left_control = 341, key_left_alt = 342,
                         key_left_super = 343, key_right_shift = 344, key_right_control = 345,
                         key_right_alt = 346, key_right_super = 347, key_menu = 348;

struct Chord {
    int32_t key = 0; // 0: no chord
    bool ctrl = false, shift = false, alt = false;
    bool operator==(const Chord&) const = default;
};

// Up to four chords; the filled ones first.
using Chords = std::array<Chord, 4>;

// The settings file's form: "Ctrl+", "Alt+", "Shift+" (those held, in that order) and the
// key's token; empty for a key without one.
std::string token(const Chord& c);
// The key's token alone ("A", "F5", "Num3", "PageUp", "Menu", ...); empty when it has none.
std::string key_token(int32_t key);
// The on-screen form: the same modifier words, then the key's label ("Ctrl+" and "+" for
// Ctrl with Equal); empty for a key without one.
std::string label(const Chord& c);
std::string key_label(int32_t key);

struct Parsed {
    Chord chord;
    bool ok = false;
};
// The inverse of token: modifier words in any order and case-sensitive, then one token.
Parsed parse(std::string_view text);

// The bindings of one set of actions, indexed by action (index 0 is never used).
struct Keymap {
    std::vector<std::string> names; // empty: the action cannot be bound from the file
    std::vector<Chords> defaults;
    std::vector<Chords> current;
};

// A keymap of `count` actions with the given names and built-in chords; the chords in force
// are a copy of the built-in ones.
Keymap keymap_init(std::vector<std::string> names, std::vector<Chords> defaults);

// Applies one line of the settings file: a key "key.<name>" naming an action rebinds it to
// the value's chords (split at ",", at most four, repeated ones left out); an empty value, or
// "none", leaves the action without a chord. A value none of whose parts is a key is refused and
// the action keeps its chords; an unreadable part beside readable ones is left out. Any other key
// changes nothing. The answer says what was refused or left out; empty when nothing was.
std::string key_lines_parse(Keymap& k, std::string_view key, std::string_view value);

// Takes every chord the person bound to an action away from the actions still at their
// built-in chords.
void chords_settle(Keymap& k);

// The actions (lowest index first, at most four) whose chords in force hold the chord; the
// number of them. None for an empty chord.
int actions_of_chord(const Keymap& k, const Chord& c, int out[4]);

} // namespace keymap
