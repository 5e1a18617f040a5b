// The watching side: each opened watch message is checked whole, then applied to a Decoder
// that keeps the friend's screen as rows of ready VT text, and the VT text that paints the
// friend's screen into the watcher's own terminal is appended to an output buffer. Frames
// scroll the watcher's terminal with line feeds at its bottom row, so its scroll-back fills
// with the friend's lines. Nothing the friend sends can reach the watcher's terminal as a
// control: text goes through put_clean. Entry points: decode, decoder_resize, repaint,
// paint_row, put_cursor, sgr, sgr_color, put_clean, decoder_free.
// Covered by src/watch/test/decode_test.cpp.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "src/watch/message.h"

namespace watch {

struct Decoded_Row {
    std::string text;    // VT text ready to print
    int64_t width = 0;   // columns it covers on the friend's screen
    bool hidden = false; // masked as a secret
    bool dirty = false;
};

struct Decoder {
    int64_t cols = 0, rows = 0;
    std::vector<Decoded_Row> rows_text;
    int64_t view_cols = 0, view_rows = 0;
    int64_t top = 0;
    int64_t cursor_x = 0, cursor_y = 0;
    bool cursor_visible = false, alt = false;
    uint32_t frame_no = 0;
    Held_Reason held = Held_Reason::None;
    bool ended = false;
    bool ready = false;
    int64_t applied = 0; // messages applied (and well-formed frames dropped as old)
};

// Checks one opened message and, when it is sound, applies it; VT text goes to `out`. False
// when the message was ignored as malformed.
bool decode(Decoder& d, std::string_view msg, std::string& out);
// A new size of the watcher's split (both at least 1): repaints when a frame is there.
void decoder_resize(Decoder& d, int64_t view_cols, int64_t view_rows, std::string& out);
void repaint(Decoder& d, std::string& out);
void paint_row(const Decoder& d, int64_t row, std::string& out);
void put_cursor(const Decoder& d, std::string& out);
void sgr(uint16_t attrs, uint32_t fg, uint32_t bg, std::string& out);
void sgr_color(uint32_t colour, int base, std::string& out);
// Copies UTF-8 text with a space for each C0 or C1 control, DEL and invalid byte.
void put_clean(std::string_view text, std::string& out);
void put_int(int64_t v, std::string& out);
void decoder_free(Decoder& d);

} // namespace watch
