// Key, text, paste, focus and mouse encoding by the modes a program asked for.
// Covered by term/session/test/input_test.cpp.
#include "term/session/input.h"

#include <cstdarg>
#include <cstdio>

#include "base/utf8.h"

namespace term {

// Each field is loaded on its own with no ordering between them, so a load that races with
// input_modes_store can return some old modes and some new ones. The result is a plain copy, which
// stays fixed while one event is encoded.
Input_Modes input_modes_load(const Shared_Input_Modes& s) {
    Input_Modes m;
    m.modes = s.modes.load(std::memory_order_relaxed);
    m.mouse_mode = (Mouse_Mode)s.mouse_mode.load(std::memory_order_relaxed);
    m.mouse_encoding = (Mouse_Encoding)s.mouse_encoding.load(std::memory_order_relaxed);
    m.kitty_flags = s.kitty_flags.load(std::memory_order_relaxed);
    m.modify_other_keys = s.modify_other_keys.load(std::memory_order_relaxed);
    return m;
}

// The previous values that exchange returns are discarded. The five fields are replaced one after
// another, not as a unit.
void input_modes_store(Shared_Input_Modes& s, const Input_Modes& m) {
    s.modes.exchange(m.modes);
    s.mouse_mode.exchange((uint8_t)m.mouse_mode);
    s.mouse_encoding.exchange((uint8_t)m.mouse_encoding);
    s.kitty_flags.exchange(m.kitty_flags);
    s.modify_other_keys.exchange(m.modify_other_keys);
}

// Reads the terminal directly rather than through atomics, so the caller must keep it from
// changing during the call.
Input_Modes input_modes_of(const Terminal& t) {
    Input_Modes m;
    m.modes = t.modes.bits;
    m.mouse_mode = t.modes.mouse;
    m.mouse_encoding = t.modes.mouse_encoding;
    m.kitty_flags = kitty_key_flags(t);
    m.modify_other_keys = t.modes.modify_other_keys;
    return m;
}

namespace {

// The xterm forms have no place for Super, so it is masked out; the kitty forms keep it.
constexpr uint8_t mods_xterm = Mod_Shift | Mod_Alt | Mod_Ctrl;
constexpr uint8_t mods_kitty = Mod_Shift | Mod_Alt | Mod_Ctrl | Mod_Super;

void append_printf(std::string& out, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void append_printf(std::string& out, const char* fmt, ...) {
    char buf[96];
    va_list ap;
    va_start(ap, fmt);
    int n = std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    // vsnprintf returns the length it wanted, not what it wrote, so a longer result is cut to the
    // 95 characters that fit before the terminator. A negative result appends nothing.
    if (n > 0) out.append(buf, (size_t)n < sizeof buf ? (size_t)n : sizeof buf - 1);
}

// The parameter is the bit mask plus one, so the Mod_ values must themselves be the protocol's
// weights. modify_other spells the weights out instead.
int xterm_mod(uint8_t bits) { return (bits & mods_xterm) + 1; }

// The control byte for Ctrl with a character, or -1 when it has none.
int control_byte(int32_t ch) {
    // Both cases of a letter give the same byte: 'c' is 0x63 - 0x60 = 3 and 'C' is 0x43 - 0x40 =
    // 3.
    if (ch >= 'a' && ch <= 'z') return ch - 0x60;
    if (ch >= 'A' && ch <= 'Z') return ch - 0x40;
    switch (ch) {
    case ' ':
    case '2':
    case '@': return 0x00;
    case '3':
    case '[': return 0x1B;
    case '4':
    case '\\': return 0x1C;
    case '5':
    case ']': return 0x1D;
    case '6':
    case '^':
    case '~': return 0x1E;
    case '-':
    case '/':
    case '7':
    case '_': return 0x1F;
    case '8':
    case '?': return 0x7F;
    default: return -1;
    }
}

// Characters that Ctrl alone sends as their control byte under modifyOtherKeys level 1.
bool level1_legacy(int32_t ch) {
    // Narrower than control_byte: capitals, digits, '-', '/' and '~' are left out, so at level 1
    // Ctrl+3 goes out as "\033[27;5;51~" and not as 0x1B.
    if (ch >= 'a' && ch <= 'z') return true;
    switch (ch) {
    case ' ':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '_': return true;
    default: return false;
    }
}

void modify_other(std::string& out, uint8_t bits, int32_t ch) {
    int mod =
        1 + ((bits & Mod_Shift) ? 1 : 0) + ((bits & Mod_Alt) ? 2 : 0) + ((bits & Mod_Ctrl) ? 4 : 0);
    append_printf(out, "\033[27;%d;%d~", mod, (int)ch);
}

// Final letter of the cursor-like keys and F1..F4, or 0.
char cursor_letter(Key k) {
    switch (k) {
    case Key::Up: return 'A';
    case Key::Down: return 'B';
    case Key::Right: return 'C';
    case Key::Left: return 'D';
    case Key::Home: return 'H';
    case Key::End: return 'F';
    default: return 0;
    }
}

// Indexed by distance from F5, so the Key values F5 to F20 must be consecutive. The codes have
// gaps (16, 22, 27 and 30 are skipped), hence a table: F12 is index 7, which gives 24.
constexpr int f5_to_f20[16] = {15, 17, 18, 19, 20, 21, 23, 24, 25, 26, 28, 29, 31, 32, 33, 34};

// Returns false with `out` untouched when the key has no legacy form, which includes a character
// without Ctrl or Alt.
bool encode_legacy(const Input_Modes& m, Key_Event ev, uint8_t bits, std::string& out) {
    bits &= mods_xterm; // Super takes no part here
    bool alt = bits & Mod_Alt, ctrl = bits & Mod_Ctrl, shift = bits & Mod_Shift;
    switch (ev.key) {
    case Key::None: return false;
    case Key::Char: {
        if (ctrl) {
            // Looked up before the Alt prefix goes out, so a refused key leaves no stray ESC
            // behind. Ctrl+Space yields a zero byte, so `out` must be handled by its size and not
            // as a C string.
            int b = control_byte(ev.ch);
            if (b < 0) return false;
            alt_prefix(out, bits);
            out.push_back((char)b);
            return true;
        }
        // The range check keeps the encoding within the four bytes of `u`.
        if (!alt || ev.ch < 0 || ev.ch > 0x10FFFF) return false;
        out.push_back('\033');
        char u[4];
        out.append(u, base::utf8_encode((uint32_t)ev.ch, u));
        return true;
    }
    case Key::KP_Enter:
        // In application keypad mode the sequence carries no modifiers, so Alt adds no prefix
        // here.
        if (m.modes & Mode_App_Keypad) {
            out += "\033OM";
            return true;
        }
        [[fallthrough]];
    case Key::Enter:
        alt_prefix(out, bits);
        out += (m.modes & Mode_Newline) ? "\r\n" : "\r";
        return true;
    case Key::Tab:
        if (shift) {
            out += "\033[Z";
        } else {
            alt_prefix(out, bits);
            out.push_back('\t');
        }
        return true;
    case Key::Backspace:
        alt_prefix(out, bits);
        out.push_back(ctrl ? '\x08' : '\x7f');
        return true;
    case Key::Escape:
        alt_prefix(out, bits);
        out.push_back('\033');
        return true;
    case Key::Up:
    case Key::Down:
    case Key::Left:
    case Key::Right:
    case Key::Home:
    case Key::End: {
        char c = cursor_letter(ev.key);
        // A modifier forces the "\033[1;" form even in application cursor mode, because the
        // "\033O" form has no room for the parameter. Ctrl+Left gives "\033[1;5D".
        if (bits) {
            append_printf(out, "\033[1;%d%c", xterm_mod(bits), c);
        } else {
            out += (m.modes & Mode_App_Cursor) ? "\033O" : "\033[";
            out.push_back(c);
        }
        return true;
    }
    case Key::F1:
    case Key::F2:
    case Key::F3:
    case Key::F4: {
        // F1 to F4 must be consecutive in Key: F3 is 'P' + 2 = 'R'.
        char c = (char)('P' + ((int)ev.key - (int)Key::F1));
        if (bits) {
            append_printf(out, "\033[1;%d%c", xterm_mod(bits), c);
        } else {
            out += "\033O";
            out.push_back(c);
        }
        return true;
    }
    case Key::Insert: tilde(out, 2, bits); return true;
    case Key::Delete: tilde(out, 3, bits); return true;
    case Key::Page_Up: tilde(out, 5, bits); return true;
    case Key::Page_Down: tilde(out, 6, bits); return true;
    default:
        if (ev.key >= Key::F5 && ev.key <= Key::F20) {
            tilde(out, f5_to_f20[(int)ev.key - (int)Key::F5], bits);
            return true;
        }
        return false;
    }
}

} // namespace

// The modifier field is left out when no modifier is held: Enter is "\033[13u", and with Shift
// "\033[13;2u".
void encode_kitty(std::string& out, int64_t code, uint8_t bits) {
    bits &= mods_kitty;
    if (bits) append_printf(out, "\033[%lld;%du", (long long)code, bits + 1);
    else append_printf(out, "\033[%lldu", (long long)code);
}

void tilde(std::string& out, int n, uint8_t bits) {
    bits &= mods_xterm;
    if (bits) append_printf(out, "\033[%d;%d~", n, bits + 1);
    else append_printf(out, "\033[%d~", n);
}

// Must be called before the key's own bytes are appended, since the ESC has to come first.
void alt_prefix(std::string& out, uint8_t bits) {
    if (bits & Mod_Alt) out.push_back('\033');
}

// Tries the kitty protocol, then modifyOtherKeys, then the legacy bytes; the first that applies
// wins. False means that nothing was appended.
bool encode_key_ex(const Input_Modes& m, Key_Event ev, Key_Mods mods, std::string& out) {
    uint8_t bits = mods.bits;
    if (ev.key == Key::Char && mods.altgr) return false; // the character arrives as text

    if (m.kitty_flags) {
        bool all = m.kitty_flags & kitty_all_as_escapes;
        switch (ev.key) {
        case Key::Char:
            // Shift alone does not count here, so a capital letter is not escaped unless every key
            // is to be.
            if ((all || (bits & (Mod_Alt | Mod_Ctrl | Mod_Super))) && ev.ch >= 0) {
                encode_kitty(out, ev.ch, bits);
                return true;
            }
            break;
        case Key::Enter:
        case Key::KP_Enter:
        case Key::Tab:
        case Key::Backspace:
            // Unlike for characters, Shift alone is enough here. Without modifiers these keys fall
            // through to their legacy bytes, so a plain Enter still sends a carriage return.
            if (all || (bits & mods_kitty)) {
                int code = ev.key == Key::Tab ? 9 : ev.key == Key::Backspace ? 127 : 13;
                encode_kitty(out, code, bits);
                return true;
            }
            break;
        // Escaped under any kitty flag, as a bare ESC byte could be taken for the start of a
        // sequence.
        case Key::Escape: encode_kitty(out, 27, bits); return true;
        default: break;
        }
    }

    if (ev.key == Key::Char && (m.modify_other_keys == 1 || m.modify_other_keys == 2)) {
        bool alt = bits & Mod_Alt, ctrl = bits & Mod_Ctrl, shift = bits & Mod_Shift;
        if (!alt && !ctrl) return false;
        if (m.modify_other_keys == 2) {
            modify_other(out, bits, ev.ch);
            return true;
        }
        // Shift rules out the control byte because it would be lost there: Ctrl+a sends 0x01, but
        // Ctrl+Shift with 'a' sends "\033[27;6;97~".
        if (ctrl && (shift || !level1_legacy(ev.ch))) {
            modify_other(out, bits, ev.ch);
            return true;
        }
        // Alt without Ctrl, or Ctrl with a character that has its control byte: legacy.
    }
    return encode_legacy(m, ev, bits, out);
}

void encode_text_kitty(uint8_t flags, std::string_view text, std::string& out) {
    out.reserve(out.size() + text.size() * 8);
    size_t at = 0;
    while (at < text.size()) {
        base::Utf8_Decoded d = base::utf8_decode(text, at);
        uint32_t cp = d.valid ? d.cp : base::replacement_char;
        at += d.valid ? d.len : 1; // each bad byte is one U+FFFD
        // Only ASCII capitals are turned into their key plus Shift: 'A' becomes "\033[97;2u", or
        // "\033[97;2;65u" with associated text. Other characters, such as '!', go out under their
        // own code without a modifier.
        bool upper = cp >= 'A' && cp <= 'Z';
        uint32_t code = upper ? cp + 32 : cp;
        if (flags & kitty_associated_text)
            append_printf(out, "\033[%u;%d;%uu", code, upper ? 2 : 1, cp);
        else if (upper) append_printf(out, "\033[%u;2u", code);
        else append_printf(out, "\033[%uu", cp);
    }
}

void encode_paste(uint32_t modes, std::string_view text, std::string& out) {
    static constexpr std::string_view end_marker = "\033[201~";
    bool bracketed = modes & Mode_Bracketed_Paste;
    std::string cleaned;
    if (bracketed) {
        // Removing every end marker until none is left: the marker has no border (ESC occurs
        // once in it), so dropping each one as it completes at the end of the output gives
        // the same text as repeated removal, in one pass.
        cleaned.reserve(text.size());
        // Checking the output rather than the input also catches a marker formed by a removal: in
        // "\033[20\033[201~1~" the inner marker goes first, then the joined remains complete
        // another, which goes too.
        for (char c : text) {
            cleaned.push_back(c);
            if (c == '~' && cleaned.size() >= end_marker.size() &&
                std::string_view(cleaned).substr(cleaned.size() - end_marker.size()) == end_marker)
                cleaned.resize(cleaned.size() - end_marker.size());
        }
        // `text` now views `cleaned`, which is why that string is declared outside this block.
        text = cleaned;
        out += "\033[200~";
    }
    out.reserve(out.size() + text.size() + 16);
    for (size_t i = 0; i < text.size(); i++) {
        char c = text[i];
        // Line ends become what Enter sends, with "\r\n" counted once: "a\r\nb\n" gives "a\rb\r".
        if (c == '\n') {
            out.push_back('\r');
        } else if (c == '\r') {
            out.push_back('\r');
            if (i + 1 < text.size() && text[i + 1] == '\n') i++;
        } else if (c == '\033') {
            // Outside brackets just the ESC byte is dropped and what follows it stays, so "\033[A"
            // arrives as "[A".
            if (bracketed) out.push_back(c);
        } else {
            out.push_back(c);
        }
    }
    if (bracketed) out += end_marker;
}

// Appends without looking at any mode, so the caller decides whether a report is wanted.
void encode_focus(bool focused, std::string& out) { out += focused ? "\033[I" : "\033[O"; }

// Returns false, appending nothing, when the event is not to be reported. The range tests on the
// button rely on the order of Mouse_Button, with the wheel values last.
bool encode_mouse(const Input_Modes& m, const Mouse_Event& ev, std::string& out) {
    if ((ev.mods & Mod_Shift) || m.mouse_mode == Mouse_Mode::Off) return false;
    int button = (int)ev.button;
    if (button > (int)Mouse_Button::Wheel_Right) return false;
    bool motion = ev.action == Mouse_Action::Motion;
    bool release = ev.action == Mouse_Action::Release;
    switch (m.mouse_mode) {
    case Mouse_Mode::X10:
        if (ev.action != Mouse_Action::Press || button > (int)Mouse_Button::None) return false;
        break;
    case Mouse_Mode::Normal:
        if (motion) return false;
        break;
    case Mouse_Mode::Button:
        // Motion is reported in this mode while a button is held.
        if (motion && ev.button == Mouse_Button::None) return false;
        break;
    default: break;
    }
    bool wheel = button >= (int)Mouse_Button::Wheel_Up;
    if (wheel && release) return false;
    // Wheel directions count up from 64, and motion adds 32 to whatever the code is.
    int code = wheel ? 64 + (button - (int)Mouse_Button::Wheel_Up) : button;
    if (motion) code += 32;
    if (m.mouse_mode != Mouse_Mode::X10)
        code += ((ev.mods & Mod_Shift) ? 4 : 0) + ((ev.mods & Mod_Alt) ? 8 : 0) +
                ((ev.mods & Mod_Ctrl) ? 16 : 0);
    // Cells count from 0 in the event and from 1 in the report; negative positions are clamped to
    // the first cell.
    long long col = (ev.column > 0 ? ev.column : 0) + 1;
    long long row = (ev.row > 0 ? ev.row : 0) + 1;
    // The older encodings mark a release by setting both low bits, which loses the button but
    // keeps the modifiers: button 2 with Ctrl is 18, released 19. SGR keeps the real code and ends
    // in 'm' instead.
    int legacy_code = release ? (code | 3) : code;

    switch (m.mouse_encoding) {
    case Mouse_Encoding::Default:
    case Mouse_Encoding::UTF8: {
        bool utf8 = m.mouse_encoding == Mouse_Encoding::UTF8;
        // The largest values that still fit after adding 32: 223 gives 255, one byte, and 2015
        // gives 2047, the last two-byte UTF-8 code. Events beyond that are not reported.
        long long limit = utf8 ? 2015 : 223;
        if (col > limit || row > limit) return false;
        out += "\033[M";
        for (long long v : {(long long)legacy_code + 32, col + 32, row + 32}) {
            if (!utf8) {
                out.push_back((char)(v > 255 ? 255 : v));
            } else if (v < 128) {
                out.push_back((char)v);
            } else {
                // Two-byte UTF-8 by hand: column 268 is sent as 300, which gives 0xC4 0xAC.
                out.push_back((char)(0xC0 | (v >> 6)));
                out.push_back((char)(0x80 | (v & 0x3F)));
            }
        }
        return true;
    }
    case Mouse_Encoding::SGR:
        append_printf(out, "\033[<%d;%lld;%lld%c", code, col, row, release ? 'm' : 'M');
        return true;
    case Mouse_Encoding::URXVT:
        // The code keeps the offset of 32, but the numbers are decimal, so columns and rows need
        // no limit.
        append_printf(out, "\033[%d;%lld;%lldM", legacy_code + 32, col, row);
        return true;
    }
    return false;
}

} // namespace term
