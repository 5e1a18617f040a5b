// The screen model beside libvterm (used here only as an oracle): generated streams of text,
// cursor motion, erases, inserts and deletes, scroll regions, wide characters, tab stops and
// resizes go to both, and after every step the screens (text of every row) and the cursors
// must agree. Where this terminal does something else on purpose, the generator avoids the
// case, and the list of differences below says which and why.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

extern "C" {
#include <vterm.h>
}

#include "base/utf8.h"
#include "term/test/helpers.h"

using namespace term;
using namespace term_test;

namespace {

// Differences, each decided by how this terminal is specified:
//
// 1. Resizing reflows: narrowing breaks a line that no longer fits into several rows and
//    widening joins soft-wrapped rows, where libvterm (0.1) cuts and pads rows. The width
//    changes only when no row's text reaches past the new width and no row is soft-wrapped.
//    Growing pulls no lines back from the scroll-back here, so libvterm is given none to pull.
// 2. A pending wrap (the last column printed) is cleared by backspace without moving the
//    cursor here, as xterm does, where libvterm moves the cursor one column left; line feeds
//    and erasing in the line or the display clear it here and not in libvterm. While a wrap
//    is pending only text and carriage returns are sent.
// 3. Writing or erasing over one half of a wide character erases the other half here (a half
//    is never left alone); libvterm keeps or moves halves differently. Streams with wide
//    characters print them in a band of columns on a grid of two, keep every other write and
//    partial erase left of the band, and shift no row that holds a wide character.
// 4. A combining mark joins the character printed last even when the cursor has moved since
//    then (the terminal remembers where that character went); libvterm joins it to the cell
//    left of the cursor. Marks are sent only right after a letter.
// 5. IL and DL return the cursor to the first column, as in xterm; libvterm leaves it where
//    it was. Each of them is followed by a carriage return.
// 6. A scroll region whose bottom is not below its top is ignored, as in xterm; libvterm
//    still moves the cursor home. Only regions of two rows or more are sent.
// 7. ICH and DCH change the cursor's row also when it lies outside the scroll region, as in
//    xterm; libvterm ignores them there. They are sent only while the region is the whole
//    screen.
// 8. A resize makes the scroll region the whole screen, as in xterm; libvterm keeps the old
//    region. After each resize libvterm alone is given a region reset (and its cursor put
//    back where it was).
// 9. A lower screen keeps the cursor's row and the rows above it that still fit, and drops
//    the rows below the cursor, as in xterm; libvterm drops empty rows at the bottom first and
//    then pushes rows out at the top, keeping text below the cursor. Heights shrink only while
//    the rows below the cursor are empty.
// 10. A resize clamps the saved cursors to the new size here; libvterm clamps only when one is
//    restored. No DECRC follows a resize before the next DECSC.
// 11. Cursor up and down stop at the region's edge whenever the cursor starts on the near side
//    of it (above its bottom for down, below its top for up), as in xterm; libvterm stops only
//    inside the region. Vertical moves by a count are sent only while the region is the
//    whole screen.

constexpr int band_first = 40; // columns where wide characters are printed (difference 3)
constexpr int band_width = 12;

struct Oracle {
    VTerm* vt = nullptr;
    VTermScreen* screen = nullptr;
    int rows, cols;
    static int push(int, const VTermScreenCell*, void*) { return 1; }
    Oracle(int r, int c) : rows(r), cols(c) {
        vt = vterm_new(rows, cols);
        vterm_set_utf8(vt, 1);
        screen = vterm_obtain_screen(vt);
        static VTermScreenCallbacks cb = {};
        cb.sb_pushline = push;
        vterm_screen_set_callbacks(screen, &cb, this);
        vterm_screen_reset(screen, 1);
    }
    ~Oracle() { vterm_free(vt); }
    void feed(const std::string& s) { vterm_input_write(vt, s.data(), s.size()); }
    void resize(int r, int c) {
        rows = r;
        cols = c;
        vterm_set_size(vt, r, c);
    }
    std::string text() const {
        std::string out;
        for (int y = 0; y < rows; ++y) {
            std::string line;
            for (int x = 0; x < cols; ++x) {
                VTermScreenCell cell;
                vterm_screen_get_cell(screen, VTermPos{y, x}, &cell);
                if (cell.chars[0] == (uint32_t)-1) continue; // right half of a wide character
                if (cell.chars[0] == 0) {
                    line.push_back(' ');
                    continue;
                }
                for (int k = 0; k < VTERM_MAX_CHARS_PER_CELL && cell.chars[k]; ++k)
                    base::utf8_append(line, cell.chars[k]);
                if (cell.width == 2) ++x;
            }
            while (!line.empty() && line.back() == ' ') line.pop_back();
            out += line + "\n";
        }
        return out;
    }
    std::pair<int, int> cursor() const {
        VTermPos pos;
        vterm_state_get_cursorpos(vterm_obtain_state(vt), &pos);
        return {pos.col, pos.row};
    }
};

struct Step {
    std::string bytes;
    int resize_rows = 0, resize_cols = 0; // a resize instead of bytes
    std::string name;
};

// What the generator remembers, to keep clear of the differences above.
struct Model {
    bool wide = false; // a stream with wide characters (difference 3)
    bool last_was_letter = false;
    bool resized_since_save = false; // difference 10
};

std::string csi(int a, char final) { return "\033[" + std::to_string(a) + final; }

// The next step; `t` (this terminal, as it stands) tells where the cursor is.
Step random_step(std::mt19937& rng, Model& m, const Terminal& t) {
    auto pick = [&](int n) { return (int)(rng() % (uint32_t)n); };
    int rows = (int)t.rows;
    // In a stream with wide characters, writes and partial erases start left of the band.
    bool in_band = m.wide && t.cursor.x >= band_first - 1;
    std::string home_first = in_band ? "\r" : "";
    Step s;
    bool letter = false;
    // A pending wrap is cleared by different steps here and in libvterm (difference 2): while
    // one is pending only text and carriage returns follow.
    static const int after_wrap[] = {0, 1, 2, 5};
    switch (t.cursor.wrap_pending ? after_wrap[pick(4)] : pick(24)) {
    case 0:
    case 1:
    case 2: { // words
        int room = m.wide ? band_first - 1 - (in_band ? 0 : (int)t.cursor.x) : 30;
        int n = 1 + pick(std::max(1, std::min(30, room)));
        s.bytes = home_first;
        for (int i = 0; i < n; ++i) s.bytes.push_back(pick(5) == 0 ? ' ' : (char)('a' + pick(26)));
        s.name = "text";
        letter = s.bytes.back() != ' ';
        break;
    }
    case 3: { // wide characters, on a grid of two in their band
        if (!m.wide) return random_step(rng, m, t);
        int slot = pick(band_width / 2);
        int n = 1 + pick(band_width / 2 - slot);
        s.bytes = "\033[" + std::to_string(1 + pick(rows)) + ";" +
                  std::to_string(band_first + 2 * slot + 1) + "H";
        for (int i = 0; i < n; ++i) base::utf8_append(s.bytes, 0x4E00 + (uint32_t)pick(200));
        s.name = "wide";
        break;
    }
    case 4:
        // At the last column the cursor does not stand after the letter (difference 4).
        if (!m.last_was_letter || t.cursor.x >= t.cols - 1) return random_step(rng, m, t);
        base::utf8_append(s.bytes, 0x301);
        s.name = "combining mark";
        letter = true;
        break;
    case 5: s.bytes = "\r", s.name = "CR"; break;
    case 6:
    case 7: s.bytes = pick(2) ? "\r\n" : "\n", s.name = "LF"; break;
    case 8: s.bytes = "\b", s.name = "BS"; break;
    case 9: s.bytes = "\t", s.name = "HT"; break;
    case 10:
        s.bytes = "\033[" + std::to_string(pick(rows + 3)) + ";" +
                  std::to_string(pick((int)t.cols + 3)) + "H";
        s.name = "CUP";
        break;
    case 11: {
        static const char moves[] = "ABCDEFGd`";
        char move = moves[pick(9)];
        if ((t.region.top != 0 || t.region.bottom != rows - 1) && strchr("ABEF", move))
            move = 'd'; // difference 11
        s.bytes = csi(pick(6), move);
        s.name = "cursor motion";
        break;
    }
    case 12: {
        int mode = pick(3);
        s.bytes = (mode == 2 ? "" : home_first) + csi(mode, 'J');
        s.name = "ED";
        break;
    }
    case 13: {
        int mode = pick(3);
        s.bytes = (mode == 2 ? "" : home_first) + csi(mode, 'K');
        s.name = "EL";
        break;
    }
    case 14:
    case 15: { // left of the band, and no shifting of rows that hold wide characters
        static const char edits[] = "X@P";
        char e = edits[pick(3)];
        int y = pick(rows);
        if (t.region.top != 0 || t.region.bottom != rows - 1) e = 'X'; // difference 7
        if (t.screen->rows[y].has_wide) e = 'X';                       // difference 3
        s.bytes = "\033[" + std::to_string(1 + y) + ";" + std::to_string(1 + pick(band_first - 8)) +
                  "H" + csi(pick(5), e);
        s.name = "ECH/ICH/DCH";
        break;
    }
    case 16: s.bytes = csi(pick(4), pick(2) ? 'L' : 'M') + "\r", s.name = "IL/DL"; break;
    case 17: {
        int top = 1 + pick(rows - 1), bottom = top + 1 + pick(rows - top);
        s.bytes = pick(4) == 0 ? "\033[r"
                               : "\033[" + std::to_string(top) + ";" + std::to_string(bottom) + "r";
        s.name = "DECSTBM";
        break;
    }
    case 18: s.bytes = csi(pick(4), pick(2) ? 'S' : 'T'), s.name = "SU/SD"; break;
    case 19: {
        static const char* escs[] = {"\033D", "\033M", "\033E", "\0337", "\0338"};
        s.bytes = escs[pick(5)];
        if (s.bytes == "\0338" && m.resized_since_save) return random_step(rng, m, t);
        if (s.bytes == "\0337") m.resized_since_save = false;
        s.name = "IND/RI/NEL/DECSC/DECRC";
        break;
    }
    case 20: {
        static const char* tabs[] = {"\033H", "\033[g", "\033[3g", "\033[2I", "\033[Z"};
        s.bytes = tabs[pick(5)];
        s.name = "tab stops";
        break;
    }
    case 21: s.bytes = pick(2) ? "\033[?7l" : "\033[?7h", s.name = "DECAWM"; break;
    case 22:
    case 23: {
        s.resize_rows = 4 + pick(12);
        // A lower screen only while nothing is below the cursor (difference 9).
        for (int64_t y = t.cursor.y + 1; y < t.rows && s.resize_rows < rows; ++y)
            if (t.main.rows[y].used > 0) s.resize_rows = rows;
        s.name = "resize";
        m.resized_since_save = true;
        break;
    }
    }
    m.last_was_letter = letter;
    return s;
}

// A new width that reflow cannot change anything at: nothing reaches past it, nothing wraps.
int safe_width(std::mt19937& rng, Terminal& t) {
    int64_t widest = 0;
    for (const Row& r : t.main.rows) {
        if (r.wrapped) return (int)t.cols;
        std::vector<Cell> cells((size_t)t.cols);
        row_expand(r, cells.data(), t.cols);
        for (int64_t x = t.cols; x > widest; --x)
            if (!(cells[(size_t)x - 1] == Cell{})) {
                widest = x;
                break;
            }
    }
    int64_t lo = std::max<int64_t>({widest + 1, t.cursor.x + 1, band_first + band_width + 8});
    return (int)(lo + (int64_t)(rng() % 30));
}

} // namespace

TEST(AgainstLibvterm, GeneratedStreams) {
    std::mt19937 rng(2024);
    const int streams = 60, steps = 200; // a few seconds under the sanitizers
    int steps_checked = 0;
    for (int stream = 0; stream < streams; ++stream) {
        int rows = 4 + (int)(rng() % 10), cols = band_first + band_width + 8 + (int)(rng() % 30);
        auto t = make_term(cols, rows, 100);
        Oracle o(rows, cols);
        Model m;
        m.wide = stream % 2 == 1;
        std::string log;
        for (int i = 0; i < steps; ++i) {
            Step s = random_step(rng, m, *t);
            if (!s.resize_rows) {
                feed(*t, s.bytes);
                o.feed(s.bytes);
                log += s.name + " " + hex(s.bytes) + "\n";
            } else {
                int w = rng() % 3 == 0 ? safe_width(rng, *t) : (int)t->cols;
                bool changed = terminal_resize(*t, w, s.resize_rows, 8, 16);
                o.resize(s.resize_rows, w);
                // The region becomes the whole screen here (difference 8).
                auto at = o.cursor();
                if (changed)
                    o.feed("\033[r\033[" + std::to_string(at.second + 1) + ";" +
                           std::to_string(at.first + 1) + "H");
                log += "resize " + std::to_string(w) + "x" + std::to_string(s.resize_rows) + "\n";
            }
            std::string ours = screen(*t), theirs = o.text();
            auto c = o.cursor();
            if (ours != theirs || t->cursor.x != c.first || t->cursor.y != c.second) {
                ADD_FAILURE() << "stream " << stream << " step " << i << " (" << s.name
                              << ")\nours (cursor " << t->cursor.x << "," << t->cursor.y << "):\n"
                              << ours << "libvterm (cursor " << c.first << "," << c.second << "):\n"
                              << theirs << "steps:\n"
                              << log;
                return;
            }
            ++steps_checked;
        }
    }
    EXPECT_EQ(steps_checked, streams * steps);
}
