// Input encoding tables: keys in the legacy, modifyOtherKeys and kitty forms, kitty text,
// pastes, focus reports and mouse reports in every mode and encoding.
#include "term/session/input.h"

#include <gtest/gtest.h>

namespace {

using term::Input_Modes;
using term::Key;
using term::Key_Event;
using term::Key_Mods;
using term::Mouse_Action;
using term::Mouse_Button;
using term::Mouse_Encoding;
using term::Mouse_Mode;

// Modifier bits that rows combine with |. They must stay constant expressions: C | A has type int,
// and brace-initialising a uint8_t field from a non-constant int is a narrowing error.
constexpr uint8_t S = term::Mod_Shift, A = term::Mod_Alt, C = term::Mod_Ctrl, W = term::Mod_Super;

// Bytes made visible: ESC as "^[", other controls as ^X, the rest as they are.
std::string show(const std::string& s) {
    std::string out;
    // The element type must be unsigned: where char is signed, 0xc3 would be negative, pass the
    // test for being below 0x20 and be shown as a control character.
    for (unsigned char c : s) {
        if (c == 0x1b) out += "^[";
        else if (c < 0x20) out += "^" + std::string(1, (char)(c + 0x40));
        else if (c == 0x7f) out += "^?";
        else out.push_back((char)c);
    }
    return out;
}

// Builds the modes for a key test. Mind the argument order: kitty flags come before the
// modifyOtherKeys level, so modes(dm, 1) is kitty flag 1 while modes(dm, 0, 1) is level 1. The
// mouse fields are not set here; the mouse test fills in its own.
Input_Modes modes(uint32_t mode_bits = term::default_modes, uint8_t kitty = 0, uint8_t mok = 0) {
    Input_Modes m;
    m.modes = mode_bits;
    m.kitty_flags = kitty;
    m.modify_other_keys = mok;
    return m;
}

// One key press, the modes it is encoded under and the exact bytes expected. Rows are filled by
// position, so a new field has to go at the end or every row must change.
struct Key_Case {
    const char* what;
    Input_Modes m;
    Key key;
    // The code point when key is Key::Char; rows for other keys put 0 here.
    int32_t ch;
    uint8_t mods;
    // Set to 1 when the modifiers come from AltGr. Those rows still carry the Ctrl or Alt bits,
    // yet expect no output in the legacy, kitty and level 2 forms alike, because the character
    // itself is what was typed.
    uint8_t altgr;
    const char* want; // nullptr: nothing, and the encoder says so
};

// Besides the single forms, the table fixes which form wins. Level 1 leaves Ctrl+a as byte 0x01
// but reports Ctrl+1, which has no control byte here, as 27;5;49. Level 2 reports Ctrl+a as well.
// Kitty flags take precedence over either level. Kitty flag 1 keeps plain Enter as CR and cursor
// keys in their legacy form, while flag 8 turns even a plain q into a sequence.
TEST(EncodeKey, Table) {
    const uint32_t dm = term::default_modes;
    // Each of these three adds one bit to the defaults, so a row using it differs from its plain
    // neighbour in that mode alone.
    const uint32_t app_cursor = dm | term::Mode_App_Cursor;
    const uint32_t app_keypad = dm | term::Mode_App_Keypad;
    const uint32_t newline = dm | term::Mode_Newline;
    // The modifier number in a sequence is 1 plus Shift 1, Alt 2, Ctrl 4 and, in the kitty form
    // only, Super 8. So Ctrl+Up carries 5, Ctrl+Shift 6 and kitty Super+Enter 9, while legacy
    // Super+Up drops the modifier. Alt is an ESC prefix for characters, Enter, Tab, Backspace and
    // Escape, but a number for cursor keys. Application cursor mode affects unmodified keys only:
    // Ctrl+Up stays in the "[1;5A" form.
    const Key_Case cases[] = {
        // Legacy cursor keys and their modifiers.
        {"Up", modes(), Key::Up, 0, 0, 0, "\033[A"},
        {"Up, application cursor", modes(app_cursor), Key::Up, 0, 0, 0, "\033OA"},
        {"Ctrl+Up", modes(), Key::Up, 0, C, 0, "\033[1;5A"},
        {"Ctrl+Up, application cursor", modes(app_cursor), Key::Up, 0, C, 0, "\033[1;5A"},
        {"Alt+Up has no ESC prefix", modes(), Key::Up, 0, A, 0, "\033[1;3A"},
        {"Super+Up is plain Up", modes(), Key::Up, 0, W, 0, "\033[A"},
        {"Shift+End", modes(), Key::End, 0, S, 0, "\033[1;2F"},
        {"Home", modes(), Key::Home, 0, 0, 0, "\033[H"},
        {"Left, application cursor", modes(app_cursor), Key::Left, 0, 0, 0, "\033OD"},
        // Enter, Tab, Backspace, Escape.
        {"Enter", modes(), Key::Enter, 0, 0, 0, "\r"},
        {"Enter in newline mode", modes(newline), Key::Enter, 0, 0, 0, "\r\n"},
        {"Alt+Enter", modes(), Key::Enter, 0, A, 0, "\033\r"},
        {"KP_Enter, application keypad, Alt", modes(app_keypad), Key::KP_Enter, 0, A, 0, "\033OM"},
        {"KP_Enter, normal keypad", modes(), Key::KP_Enter, 0, 0, 0, "\r"},
        {"Shift+Tab", modes(), Key::Tab, 0, S, 0, "\033[Z"},
        {"Ctrl+Shift+Tab", modes(), Key::Tab, 0, S | C, 0, "\033[Z"},
        {"Alt+Tab", modes(), Key::Tab, 0, A, 0, "\033\t"},
        {"Backspace", modes(), Key::Backspace, 0, 0, 0, "\x7f"},
        {"Ctrl+Backspace", modes(), Key::Backspace, 0, C, 0, "\x08"},
        {"Alt+Backspace", modes(), Key::Backspace, 0, A, 0, "\033\x7f"},
        {"Escape", modes(), Key::Escape, 0, 0, 0, "\033"},
        {"Alt+Escape", modes(), Key::Escape, 0, A, 0, "\033\033"},
        // Function and editing keys.
        {"F1", modes(), Key::F1, 0, 0, 0, "\033OP"},
        {"Ctrl+F1", modes(), Key::F1, 0, C, 0, "\033[1;5P"},
        {"F4", modes(), Key::F4, 0, 0, 0, "\033OS"},
        {"F5", modes(), Key::F5, 0, 0, 0, "\033[15~"},
        {"Shift+F5", modes(), Key::F5, 0, S, 0, "\033[15;2~"},
        {"F6", modes(), Key::F6, 0, 0, 0, "\033[17~"},
        {"F12", modes(), Key::F12, 0, 0, 0, "\033[24~"},
        {"F20", modes(), Key::F20, 0, 0, 0, "\033[34~"},
        {"Insert", modes(), Key::Insert, 0, 0, 0, "\033[2~"},
        {"Ctrl+Delete", modes(), Key::Delete, 0, C, 0, "\033[3;5~"},
        {"Page_Up", modes(), Key::Page_Up, 0, 0, 0, "\033[5~"},
        {"Page_Down", modes(), Key::Page_Down, 0, 0, 0, "\033[6~"},
        {"None", modes(), Key::None, 0, 0, 0, nullptr},
        // Characters with Ctrl and Alt.
        {"Ctrl+a", modes(), Key::Char, 'a', C, 0, "\x01"},
        {"Ctrl+Z", modes(), Key::Char, 'Z', C, 0, "\x1a"},
        {"Ctrl+?", modes(), Key::Char, '?', C, 0, "\x7f"},
        {"Ctrl+[", modes(), Key::Char, '[', C, 0, "\033"},
        {"Ctrl+\\", modes(), Key::Char, '\\', C, 0, "\x1c"},
        {"Ctrl+~", modes(), Key::Char, '~', C, 0, "\x1e"},
        {"Ctrl+/", modes(), Key::Char, '/', C, 0, "\x1f"},
        {"Ctrl+Alt+a", modes(), Key::Char, 'a', C | A, 0, "\033\x01"},
        {"Ctrl+é gives nothing", modes(), Key::Char, 0xE9, C, 0, nullptr},
        {"Ctrl+! gives nothing", modes(), Key::Char, '!', C, 0, nullptr},
        {"Alt+x", modes(), Key::Char, 'x', A, 0, "\033x"},
        {"Alt+é as UTF-8", modes(), Key::Char, 0xE9, A, 0, "\033\xc3\xa9"},
        {"plain character", modes(), Key::Char, 'x', 0, 0, nullptr},
        {"Shift+a", modes(), Key::Char, 'a', S, 0, nullptr},
        {"AltGr character", modes(), Key::Char, 'a', C | A, 1, nullptr},
        {"AltGr character, kitty", modes(dm, 1), Key::Char, 'a', C | A, 1, nullptr},
        {"AltGr character, level 2", modes(dm, 0, 2), Key::Char, 'a', C, 1, nullptr},
        // modifyOtherKeys.
        {"level 2 Ctrl+a", modes(dm, 0, 2), Key::Char, 'a', C, 0, "\033[27;5;97~"},
        {"level 2 Alt+x", modes(dm, 0, 2), Key::Char, 'x', A, 0, "\033[27;3;120~"},
        {"level 2 Ctrl+Shift+A", modes(dm, 0, 2), Key::Char, 'A', C | S, 0, "\033[27;6;65~"},
        {"level 2 plain", modes(dm, 0, 2), Key::Char, 'a', S, 0, nullptr},
        {"level 2 Super takes no part", modes(dm, 0, 2), Key::Char, 'a', C | W, 0, "\033[27;5;97~"},
        {"level 1 Ctrl+a", modes(dm, 0, 1), Key::Char, 'a', C, 0, "\x01"},
        {"level 1 Ctrl+1", modes(dm, 0, 1), Key::Char, '1', C, 0, "\033[27;5;49~"},
        {"level 1 Ctrl+Shift+a", modes(dm, 0, 1), Key::Char, 'a', C | S, 0, "\033[27;6;97~"},
        {"level 1 Ctrl+]", modes(dm, 0, 1), Key::Char, ']', C, 0, "\x1d"},
        {"level 1 Alt+x", modes(dm, 0, 1), Key::Char, 'x', A, 0, "\033x"},
        {"level 1 Up is unaffected", modes(dm, 0, 1), Key::Up, 0, C, 0, "\033[1;5A"},
        // Kitty keyboard protocol.
        {"kitty 1 Escape", modes(dm, 1), Key::Escape, 0, 0, 0, "\033[27u"},
        {"kitty 1 Enter", modes(dm, 1), Key::Enter, 0, 0, 0, "\r"},
        {"kitty 1 Ctrl+Enter", modes(dm, 1), Key::Enter, 0, C, 0, "\033[13;5u"},
        {"kitty 1 Super+Enter", modes(dm, 1), Key::Enter, 0, W, 0, "\033[13;9u"},
        {"kitty 1 Ctrl+a", modes(dm, 1), Key::Char, 'a', C, 0, "\033[97;5u"},
        {"kitty 1 Shift+a gives nothing", modes(dm, 1), Key::Char, 'a', S, 0, nullptr},
        {"kitty 1 Shift+Tab", modes(dm, 1), Key::Tab, 0, S, 0, "\033[9;2u"},
        {"kitty 1 Up is legacy", modes(dm, 1), Key::Up, 0, C, 0, "\033[1;5A"},
        {"kitty 8 Enter", modes(dm, 8), Key::Enter, 0, 0, 0, "\033[13u"},
        {"kitty 8 Backspace", modes(dm, 8), Key::Backspace, 0, 0, 0, "\033[127u"},
        {"kitty 8 KP_Enter", modes(dm, 8), Key::KP_Enter, 0, 0, 0, "\033[13u"},
        {"kitty 8 plain char", modes(dm, 8), Key::Char, 'q', 0, 0, "\033[113u"},
        {"kitty beats modifyOtherKeys", modes(dm, 1, 2), Key::Char, 'a', C, 0, "\033[97;5u"},
    };
    for (const Key_Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh string for each row, since the encoders append to what they are given.
        std::string out;
        bool got = term::encode_key_ex(c.m, Key_Event{c.key, c.ch}, Key_Mods{c.mods, c.altgr}, out);
        // The null case has to branch off first: show takes a std::string, which must not be built
        // from a null pointer.
        if (!c.want) {
            EXPECT_FALSE(got);
            // Returning false is not enough; the encoder must also have written nothing.
            EXPECT_EQ(out, "");
        } else {
            EXPECT_TRUE(got);
            EXPECT_EQ(show(out), show(c.want));
        }
    }
}

// Kept out of the table because its want field is a C string, where an expected NUL byte would
// read as the empty string.
TEST(EncodeKey, CtrlSpaceAndAtGiveNul) {
    // Space (0x20) and @ (0x40) give 0 when cut to their low five bits, but 2 (0x32) would give
    // 0x12, so it needs a rule of its own.
    for (int32_t ch : {' ', '@', '2'}) {
        std::string out;
        EXPECT_TRUE(term::encode_key_ex(modes(), Key_Event{Key::Char, ch}, Key_Mods{C, 0}, out));
        // The length is spelled out because a std::string made from the literal "\0" would be
        // empty. The streamed character tells which of the three failed.
        EXPECT_EQ(out, std::string(1, '\0')) << (char)ch;
    }
}

// The key number is that of the unshifted key, so "A" gives 97 with modifier 2 (1 plus Shift).
// Flags 24 are 8 and 16 together, and 16 adds the text as a third field. For a plain "a" the
// modifier 1 is then written out, to keep the text in third place, where flag 8 alone leaves it
// off. Other characters go by code point: the bytes c3 a9 decode to 0xE9, which is 233.
TEST(EncodeTextKitty, Table) {
    struct Case {
        uint8_t flags;
        std::string text;
        const char* want;
    } cases[] = {
        {8, "A", "\033[97;2u"},
        {24, "A", "\033[97;2;65u"},
        {8, "1", "\033[49u"},
        {24, "a", "\033[97;1;97u"},
        {8, "\xc3\xa9", "\033[233u"}, // only ASCII capitals count as shifted
        {8, "\xc3\x89", "\033[201u"},
        {8, "a\xffz", "\033[97u\033[65533u\033[122u"},
        {8, "\xe2\x82", "\033[65533u\033[65533u"}, // each bad byte is one U+FFFD
        {8, "", ""},
    };
    for (const Case& c : cases) {
        // The input goes through show as well, since some rows hold bytes that are not valid
        // UTF-8.
        SCOPED_TRACE(show(c.text));
        std::string out;
        term::encode_text_kitty(c.flags, c.text, out);
        EXPECT_EQ(show(out), show(c.want));
    }
}

// Line ends become CR, with CR LF counted as one. Inside brackets, removing an end marker can join
// the text around it into a new one: taking the inner marker out of "^[[20^[[201~1~" leaves
// "^[[201~". The removal must therefore go on until none is left, or the receiver would see the
// paste end early and take the rest as typed. The row nested three deep needs three such removals
// to get down to "x".
TEST(EncodePaste, Table) {
    const uint32_t bp = term::default_modes | term::Mode_Bracketed_Paste;
    struct Case {
        const char* what;
        uint32_t modes;
        std::string text;
        std::string want;
    } cases[] = {
        {"line ends", term::default_modes, "a\r\nb\nc", "a\rb\rc"},
        {"lone CR kept", term::default_modes, "a\rb", "a\rb"},
        {"ESC dropped unbracketed", term::default_modes, "x\033[31my", "x[31my"},
        {"bracketed", bp, "ls\n", "\033[200~ls\r\033[201~"},
        {"bracketed keeps ESC", bp, "\033[31m", "\033[200~\033[31m\033[201~"},
        {"end marker removed", bp, "a\033[201~b", "\033[200~ab\033[201~"},
        {"joined markers removed too", bp, "\033[20\033[201~1~rm -rf ~\n",
         "\033[200~rm -rf ~\r\033[201~"},
        {"nested three deep", bp, "\033[2\033[20\033[201~1~01~x", "\033[200~x\033[201~"},
        {"empty bracketed", bp, "", "\033[200~\033[201~"},
        {"empty plain", term::default_modes, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string out;
        term::encode_paste(c.modes, c.text, out);
        EXPECT_EQ(show(out), show(c.want));
    }
}

// Both calls write to the same string, so this also checks that the second report is appended and
// does not replace the first.
TEST(EncodeFocus, InAndOut) {
    std::string out;
    term::encode_focus(true, out);
    term::encode_focus(false, out);
    EXPECT_EQ(out, "\033[I\033[O");
}

// One mouse event under one mode and encoding, with the report expected for it.
struct Mouse_Case {
    const char* what;
    Mouse_Mode mode;
    // The encoding sets how far a cell can be reported. Default sends 32 plus the 1-based cell as
    // one byte: column index 222 gives 223 + 32 = 255 and fits, 223 does not. UTF8 stops at two
    // bytes: index 2014 gives 2047, sent as df bf, and 2015 is not reported. SGR and URXVT write
    // decimal numbers, and the table takes SGR as far as row 70001.
    Mouse_Encoding enc;
    Mouse_Button button;
    Mouse_Action action;
    // Zero-based, while reports count from 1. Negative cells are allowed as input and are reported
    // as 1.
    int64_t col, row;
    uint8_t mods;
    const char* want; // nullptr: not reported
};

// The mode decides first whether an event is reported. X10 passes button presses only, with no
// wheel and no modifiers; Normal adds releases and the wheel; Button adds motion with a button
// held; Any adds bare motion. A wheel release is not reported even in Any, and Shift suppresses
// the report there too.
TEST(EncodeMouse, Table) {
    using MB = Mouse_Button;
    using MA = Mouse_Action;
    using MM = Mouse_Mode;
    using ME = Mouse_Encoding;
    // The button number is a sum: Left 0, Middle 1, Right 2, none 3, wheel from 64, plus 8 for
    // Alt, 16 for Ctrl and 32 for motion. Right with Ctrl+Alt is 2 + 8 + 16 = 26, and bare motion
    // is 3 + 32 = 35. SGR keeps the button on release and ends in "m"; the other forms send 3
    // instead. Default, UTF8 and URXVT add another 32, so a default release is 35, the character
    // #.
    const Mouse_Case cases[] = {
        {"off", MM::Off, ME::SGR, MB::Left, MA::Press, 0, 0, 0, nullptr},
        {"Shift hands the mouse back", MM::Any, ME::SGR, MB::Left, MA::Press, 0, 0, S, nullptr},
        {"SGR left press", MM::Normal, ME::SGR, MB::Left, MA::Press, 4, 9, 0, "\033[<0;5;10M"},
        {"SGR left release at 0,0", MM::Normal, ME::SGR, MB::Left, MA::Release, 0, 0, 0,
         "\033[<0;1;1m"},
        {"SGR right with Ctrl+Alt", MM::Normal, ME::SGR, MB::Right, MA::Press, 0, 0, C | A,
         "\033[<26;1;1M"},
        {"SGR wheel up", MM::Normal, ME::SGR, MB::Wheel_Up, MA::Press, 2, 3, 0, "\033[<64;3;4M"},
        {"SGR wheel right", MM::Normal, ME::SGR, MB::Wheel_Right, MA::Press, 0, 0, 0,
         "\033[<67;1;1M"},
        {"wheel release never", MM::Any, ME::SGR, MB::Wheel_Up, MA::Release, 0, 0, 0, nullptr},
        {"negative cell is 1", MM::Normal, ME::SGR, MB::Left, MA::Press, -5, -1, 0, "\033[<0;1;1M"},
        {"SGR large cell", MM::Normal, ME::SGR, MB::Left, MA::Press, 5000, 70000, 0,
         "\033[<0;5001;70001M"},
        // Mode filters.
        {"X10 press", MM::X10, ME::Default, MB::Left, MA::Press, 0, 0, 0, "\033[M !!"},
        {"X10 ignores modifiers", MM::X10, ME::SGR, MB::Middle, MA::Press, 0, 0, C, "\033[<1;1;1M"},
        {"X10 release", MM::X10, ME::SGR, MB::Left, MA::Release, 0, 0, 0, nullptr},
        {"X10 wheel", MM::X10, ME::SGR, MB::Wheel_Up, MA::Press, 0, 0, 0, nullptr},
        {"normal motion", MM::Normal, ME::SGR, MB::Left, MA::Motion, 0, 0, 0, nullptr},
        {"button drag", MM::Button, ME::SGR, MB::Left, MA::Motion, 1, 1, 0, "\033[<32;2;2M"},
        {"button bare motion", MM::Button, ME::SGR, MB::None, MA::Motion, 1, 1, 0, nullptr},
        {"any bare motion", MM::Any, ME::SGR, MB::None, MA::Motion, 1, 1, 0, "\033[<35;2;2M"},
        // Default and UTF-8 byte forms.
        {"default release", MM::Normal, ME::Default, MB::Left, MA::Release, 0, 0, 0, "\033[M#!!"},
        {"default column 223", MM::Normal, ME::Default, MB::Left, MA::Press, 222, 0, 0,
         "\033[M \xff!"},
        {"default column 224", MM::Normal, ME::Default, MB::Left, MA::Press, 223, 0, 0, nullptr},
        {"UTF-8 column 100", MM::Normal, ME::UTF8, MB::Left, MA::Press, 99, 0, 0,
         "\033[M \xc2\x84!"},
        {"UTF-8 column 2015", MM::Normal, ME::UTF8, MB::Left, MA::Press, 2014, 0, 0,
         "\033[M \xdf\xbf!"},
        {"UTF-8 column 2016", MM::Normal, ME::UTF8, MB::Left, MA::Press, 2015, 0, 0, nullptr},
        {"UTF-8 wheel", MM::Normal, ME::UTF8, MB::Wheel_Down, MA::Press, 0, 0, 0, "\033[Ma!!"},
        // URXVT.
        {"URXVT press", MM::Normal, ME::URXVT, MB::Left, MA::Press, 9, 19, 0, "\033[32;10;20M"},
        {"URXVT release", MM::Normal, ME::URXVT, MB::Right, MA::Release, 0, 0, 0, "\033[35;1;1M"},
    };
    for (const Mouse_Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Only the two mouse fields are set; no row here depends on the key modes.
        Input_Modes m;
        m.mouse_mode = c.mode;
        m.mouse_encoding = c.enc;
        term::Mouse_Event ev{c.button, c.action, c.col, c.row, c.mods};
        std::string out;
        bool got = term::encode_mouse(m, ev, out);
        if (!c.want) {
            EXPECT_FALSE(got);
            // This matters for cells out of range: the encoder may not leave the start of a
            // sequence behind when it finds that a column does not fit.
            EXPECT_EQ(out, "");
        } else {
            EXPECT_TRUE(got);
            EXPECT_EQ(show(out), show(c.want));
        }
    }
}

} // namespace
