// The sharing side of watching: a split's screen becomes Frame messages that carry only the
// rows that changed (one hash per row, moved along when the screen scrolls), lines that went
// by too fast become Lines messages, pauses and the end become Held and End messages; and the
// password-prompt test that pauses a share. Pure procedures over the share's Encoder.
// Entry points: encode_frame, encode_row, encode_held, encode_end, encode_lines,
// password_prompt, encoder_free. Covered by src/watch/test/encode_test.cpp.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "src/watch/message.h"
#include "term/cell.h"

namespace watch {

// The screen as the encoder reads it: a split's view snapshot at the bottom of its history.
struct Screen {
    int64_t cols = 0, rows = 0;
    const term::Cell* cells = nullptr; // rows x cols, row-major
    size_t cell_count = 0;
    const term::Grapheme_Pool* graphemes = nullptr; // what pool cells refer to; may be null
    const uint8_t* wrapped = nullptr; // per row: its line goes on in the next row; may be null
    int64_t top_line = 0;             // absolute line of row 0: grows by one per line scrolled off
    int64_t cursor_x = 0, cursor_y = 0;
    bool cursor_visible = false;
    bool alt = false;
};

struct Encoder {
    uint32_t frame_no = 0; // the last Frame sent
    int64_t cols = 0, rows = 0;
    int64_t top_line = 0; // at the last frame encoded
    bool alt = false;
    bool has_previous = false;
    std::vector<uint64_t> row_hashes;   // 0: none yet, the row is sent
    int64_t cursor_x = 0, cursor_y = 0; // of the last frame sent, unclamped
    uint8_t flags = 0;                  // 0xFF: the next frame is sent whatever changed
    int64_t hide_before = 0;            // absolute line; rows above it go out empty; 0 = off
};

struct Frame_Result {
    bool built = false; // false: the screen is outside the limits, nothing was written
    bool full = false;
    int64_t scrolled = 0;
    int64_t rows = 0;  // row records written
    bool send = false; // worth sending: the encoder counted it; otherwise `out` is emptied
};

// Appends one Frame to `out` (emptied first). `masked` holds one flag per row (rows past its
// end are not masked).
Frame_Result encode_frame(Encoder& e, const Screen& s, std::span<const uint8_t> masked,
                          std::string& out);
// One row record into `out` (emptied first).
void encode_row(const Screen& s, int64_t row, bool masked, bool hidden, std::string& out);
void encode_held(Held_Reason reason, std::string& out);
void encode_end(std::string& out);
// One Lines message from the front of `lines` into `out` (emptied first); the number of lines
// it took (at least one while any are left).
size_t encode_lines(std::span<const std::string_view> lines, std::span<const uint8_t> masked,
                    bool first, std::string& out);

// Whether the text left of the cursor asks for a password, a passphrase, a PIN or a code.
bool password_prompt(std::string_view left_of_cursor);

void encoder_free(Encoder& e);

} // namespace watch
