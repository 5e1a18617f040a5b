// Carrying out what the parser found: C0 controls, ESC sequences, and the end of DCS, OSC and
// APC strings (DCS requests are answered here; OSC goes to osc.cpp).
// Tests: term/test/parser_test.cpp, term/test/reply_test.cpp.
#include <cstring>

#include "term/parser.h"

namespace term {

// Acts on what the parser recognises outside CSI. execute takes single control bytes, esc_dispatch
// takes finished ESC sequences, looking at intermediates before the final, and string_end takes a
// completed string and hands its text to the sixel, OSC or kitty graphics code or answers it. All
// work on the Terminal they are given and share its cursor, region and modes with the CSI code, so
// ESC 7 and CSI s fill the same saved cursor.
void execute(Terminal& t, uint8_t byte) {
    switch (byte) {
    case 0x07: t.outbox.bell_count++; break;
    case 0x08:
        // With a wrap pending the cursor is still on the last column, so the first backspace only
        // cancels the wrap and the next one moves.
        if (t.cursor.wrap_pending) t.cursor.wrap_pending = false;
        else if (t.cursor.x > 0) t.cursor.x--;
        break;
    case 0x09: {
        // The same search as tab_forward with a count of 1, ending at the last column when no stop
        // is found.
        int64_t x = t.cursor.x + 1;
        while (x <= t.cols - 2 && !t.tabs[x]) ++x;
        t.cursor.x = x <= t.cols - 2 ? x : t.cols - 1;
        t.cursor.wrap_pending = false;
        break;
    }
    case 0x0A:
    case 0x0B:
    case 0x0C: {
        mark_line(t); // the line that ends here is classified before the cursor moves
        t.cursor.wrap_pending = false;
        line_down(t);
        // Without either setting a line feed keeps its column, and the program must send a
        // carriage return itself.
        if ((t.modes.bits & Mode_Newline) || t.modes.lf_cr) t.cursor.x = 0;
        break;
    }
    case 0x0D:
        t.cursor.x = 0;
        t.cursor.wrap_pending = false;
        break;
    case 0x0E: t.cursor.gl = 1; break;
    case 0x0F: t.cursor.gl = 0; break;
    default: break;
    }
}

// A final that is not listed selects ASCII, so a designation always replaces what the slot held.
static Charset designation(uint8_t final) {
    if (final == '0') return Charset::DEC_Special;
    if (final == 'A') return Charset::UK;
    return Charset::ASCII;
}

// DECALN: the screen filled with E, for alignment.
static void screen_align(Terminal& t) {
    for (Row& r : t.screen->rows) {
        row_empty(r);
        std::memset(r.text, 'E', (size_t)t.cols);
        // The bytes are written straight into the row, so its used length must be set by hand to
        // cover all columns.
        r.used = t.cols;
        r.wrapped = false;
        row_mark_store(r, Mark_None);
        row_stamp(t, r);
    }
    t.region.top = 0;
    t.region.bottom = t.rows - 1;
    // Origin mode goes off along with the margins, so the home position is the corner of the
    // screen.
    t.modes.bits &= ~Mode_Origin;
    t.cursor.wrap_pending = false;
    t.cursor.x = t.cursor.y = 0;
}

void esc_dispatch(Terminal& t, uint8_t final) {
    const Parser& p = t.parser;
    // Must come before the switch on the final: in ESC ( 0 or ESC # 8 the last byte belongs to the
    // intermediate, and ESC # 8 would otherwise restore the cursor.
    if (p.intermediate_count > 0) {
        switch (p.intermediates[0]) {
        case '#':
            if (final == '8') screen_align(t);
            break;
        case '(': t.cursor.charsets[0] = designation(final); break;
        case ')':
        case '-': t.cursor.charsets[1] = designation(final); break;
        case '*':
        case '.': t.cursor.charsets[2] = designation(final); break;
        case '+':
        case '/': t.cursor.charsets[3] = designation(final); break;
        default: break;
        }
        return;
    }
    switch (final) {
    case '7': cursor_save(t); break;
    case '8': cursor_restore(t); break;
    case '=': t.modes.bits |= Mode_App_Keypad; break;
    case '>': t.modes.bits &= ~Mode_App_Keypad; break;
    case 'D':
        t.cursor.wrap_pending = false;
        line_down(t);
        break;
    case 'E':
        t.cursor.wrap_pending = false;
        line_down(t);
        t.cursor.x = 0;
        break;
    case 'H':
        if (t.cursor.x >= 0 && t.cursor.x < t.tabs.len) t.tabs[t.cursor.x] = 1;
        break;
    case 'M':
        t.cursor.wrap_pending = false;
        // At the region's top the region scrolls down one row and the cursor stays. Elsewhere the
        // cursor moves up, and above the region it stops at row 0 without scrolling.
        if (t.cursor.y == t.region.top) {
            lines_rotate(t, t.region.top, t.region.bottom, -1);
            t.last.valid = false;
        } else if (t.cursor.y > 0) {
            t.cursor.y--;
        }
        break;
    // Records a character set index for a single shift, with -1 for none, as soft_reset sets it;
    // finals 'n' and 'o' change gl itself and so last until the next change.
    case 'N': t.cursor.single_shift = 2; break;
    case 'O': t.cursor.single_shift = 3; break;
    case 'Z': reply(t, "\033[?62;4;22c"); break;
    case 'c': terminal_reset(t); break;
    case 'n': t.cursor.gl = 2; break;
    case 'o': t.cursor.gl = 3; break;
    default: break;
    }
}

// The reverse of set_cursor_style: a steady bar gives 6. A block set with 0 is reported as 1, the
// same blinking block.
static int cursor_style_number(const Terminal& t) {
    bool blink = (t.modes.bits & Mode_Cursor_Blink) != 0;
    switch (t.modes.cursor_style) {
    case Cursor_Style::Underline: return blink ? 3 : 4;
    case Cursor_Style::Bar: return blink ? 5 : 6;
    default: return blink ? 1 : 2;
    }
}

// DECRQSS: report a setting as the sequence that would set it.
static void request_status(Terminal& t, std::string_view what) {
    if (what == " q") {
        reply_printf(t, "\033P1$r%d q\033\\", cursor_style_number(t));
    } else if (what == "m") {
        // Held in a local so that the text behind c_str lives until the reply has been formatted.
        std::string sgr = sgr_string(t);
        reply_printf(t, "\033P1$r%sm\033\\", sgr.c_str());
    } else if (what == "r") {
        // Rows go back to the 1-based form set_region reads: 4 to 19 is reported as 5;20.
        reply_printf(t, "\033P1$r%lld;%lldr\033\\", (long long)(t.region.top + 1),
                     (long long)(t.region.bottom + 1));
    } else {
        reply(t, "\033P0$r\033\\");
    }
}

// The state is the one the string was collected in; it decides how the text is read.
void string_end(Terminal& t, uint8_t state, bool bel) {
    Parser& p = t.parser;
    switch (state) {
    case Dcs_Passthrough:
        // Sixel pictures; other finals without intermediates mean nothing here.
        if (p.intermediate_count == 0) {
            if (p.dcs_final == 'q') sixel_decode(t, p.params, param_n(p), str_view(p));
            break;
        }
        // Terminfo capability requests all get the reply for an unknown name, so the asking
        // program is not left waiting.
        if (p.intermediates[0] == '+' && p.dcs_final == 'q') reply(t, "\033P0+r\033\\");
        else if (p.intermediates[0] == '$' && p.dcs_final == 'q') request_status(t, str_view(p));
        break;
    case Osc_String:
        // Set before the call so that osc_dispatch can see how this string ended.
        p.bel_ended = bel;
        osc_dispatch(t);
        break;
    default:
        // APC strings starting with "G" carry kitty graphics; SOS and PM are never carried out.
        if (p.is_apc && p.str.len > 0 && p.str[0] == 'G') kitty_apc(t, str_view(p));
        break;
    }
}

} // namespace term
