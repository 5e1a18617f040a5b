// The sharing side of watching: Frame, Held, End and Lines messages and the password-prompt
// test. A row is resent only when its record's bytes change (FNV-1a per row); a scroll moves
// the kept hashes up instead of resending the moved rows. Covered by
// src/watch/test/encode_test.cpp.
#include "src/watch/encode.h"

#include <algorithm>

#include "base/unicode.h"
#include "base/utf8.h"
#include "regex/unicode.h"

namespace watch {

namespace {

// Negative values refer to the grapheme pool and so do not count as blank.
bool blank_cp(int32_t cp) { return cp == 0 || cp == ' '; }

// Starts at byte 2 to leave out the row number, so a line that scrolls from row 10 to row 7 keeps
// its hash. The lowest bit is forced on because 0 in row_hashes means that no hash is kept.
uint64_t row_hash(std::string_view record) {
    uint64_t h = 0xcbf29ce484222325ull;
    for (size_t i = 2; i < record.size(); i++) {
        h ^= (uint8_t)record[i];
        h *= 0x100000001b3ull;
    }
    return h | 1;
}

// Every row below the cursor row holds only blanks (true when there is none).
bool blank_below_cursor(const Screen& s) {
    for (int64_t r = s.cursor_y + 1; r < s.rows; r++)
        for (int64_t c = 0; c < s.cols; c++)
            if (!blank_cp(s.cells[r * s.cols + c].cp)) return false;
    return true;
}

} // namespace

// Writes the row number, a flag, the width and the run count, then the runs of cells that share
// colours and attributes. Masked and hidden rows return before any cell is read, so none of their
// text gets out. Hidden wins over masked: its flag stays 0 and the watcher sees an empty row, not
// bullets.
void encode_row(const Screen& s, int64_t row, bool masked, bool hidden, std::string& out) {
    out.clear();
    put_u16(out, (uint32_t)row);
    out += (char)(masked && !hidden ? 1 : 0);
    put_u16(out, 0); // width
    put_u16(out, 0); // runs
    if (masked || hidden) return;

    const term::Cell* cells = s.cells + row * s.cols;
    int64_t n = s.cols;
    // Drops blanks at the end of the row, but keeps those that show a background or are inverted.
    // A plain row holding "ls" in 80 columns ends with n = 2.
    while (n > 0) {
        const term::Cell& c = cells[n - 1];
        bool blank = blank_cp(c.cp) || (c.attrs & term::Hidden);
        if (!blank || c.bg != 0 || (c.attrs & term::Inverse)) break;
        n--;
    }

    int64_t width = 0, runs = 0;
    char buf[8];
    int64_t i = 0;
    bool row_ended = false;
    while (i < n && !row_ended) {
        // A row that reaches the record limit is sent cut short, with the runs written so far.
        if (out.size() + run_header_bytes > row_record_max) break;
        const term::Cell& first = cells[i];
        uint32_t fg = first.fg, bg = first.bg;
        uint16_t attrs = first.attrs & attrs_sent;
        size_t head = out.size();
        put_u32(out, fg);
        put_u32(out, bg);
        put_u16(out, attrs);
        put_u16(out, 0);
        size_t text = 0;
        for (; i < n; i++) {
            const term::Cell& c = cells[i];
            // The wide character before it already covers this column. Skipping comes before the
            // colour test, so a tail with other colours does not split the run.
            if (c.attrs & term::Wide_Tail) continue;
            if (c.cp == 0 && i > 0 && (cells[i - 1].attrs & term::Wide)) continue;
            // Leaves i on this cell, which then opens the next run.
            if (c.fg != fg || c.bg != bg || (c.attrs & attrs_sent) != attrs) break;
            std::string_view t;
            if (!(c.attrs & term::Hidden) && c.cp != 0) {
                if (c.cp < 0 && s.graphemes)
                    t = term::cell_text_utf8(c.cp, *s.graphemes, buf, sizeof buf);
                else if (c.cp > 0)
                    t = std::string_view(buf, base::utf8_encode((uint32_t)c.cp, buf));
            }
            // Concealed and empty cells go out as a space, which keeps the columns aligned without
            // sending the concealed character.
            if (t.empty()) t = " ";
            // Tested for the whole character, so the limit never cuts one in half.
            if (out.size() + t.size() > row_record_max) {
                row_ended = true;
                break;
            }
            out += t;
            text += t.size();
            // The column after the last one covered: a wide character at index 4 gives 6.
            width = std::min<int64_t>(i + 1 + ((c.attrs & term::Wide) ? 1 : 0), s.cols);
        }
        // The length stands 10 bytes into the run, after two 4-byte colours and the 2-byte
        // attributes.
        patch_u16(out, head + 10, (uint32_t)text);
        runs++;
    }
    patch_u16(out, 3, (uint32_t)width);
    patch_u16(out, 5, (uint32_t)runs);
}

// The hashes stand for the rows the watcher already has, so they must change only along with what
// is written to out.
Frame_Result encode_frame(Encoder& e, const Screen& s, std::span<const uint8_t> masked,
                          std::string& out) {
    Frame_Result res;
    out.clear();
    // Returns before the encoder is touched. The size limits are the ones frame_check applies on
    // the other side.
    if (s.cols < 1 || s.cols > cols_max || s.rows < 1 || s.rows > rows_max ||
        s.cell_count < (size_t)(s.cols * s.rows) || !s.cells)
        return res;
    res.built = true;

    if (e.hide_before > 0 && !s.alt && s.cursor_y + s.top_line < e.hide_before &&
        blank_below_cursor(s))
        e.hide_before = 0;

    bool full = !e.has_previous || e.cols != s.cols || e.rows != s.rows || e.alt != s.alt;
    int64_t scrolled = 0;
    if ((int64_t)e.row_hashes.size() != s.rows) {
        e.row_hashes.assign((size_t)s.rows, 0);
        full = true;
    } else if (full) {
        // No row hash is ever 0, so each row now counts as changed.
        std::fill(e.row_hashes.begin(), e.row_hashes.end(), 0);
    } else if (s.top_line > e.top_line) {
        // The hashes move up with the lines. If top_line goes from 100 to 103 on 24 rows, hashes 3
        // to 23 move to 0 to 20 and the last three are zeroed. A jump larger than the screen is
        // capped at rows and clears them all.
        scrolled = std::min(s.top_line - e.top_line, s.rows);
        std::move(e.row_hashes.begin() + scrolled, e.row_hashes.end(), e.row_hashes.begin());
        std::fill(e.row_hashes.end() - scrolled, e.row_hashes.end(), 0);
    }
    e.cols = s.cols;
    e.rows = s.rows;
    e.alt = s.alt;
    e.top_line = s.top_line;
    e.has_previous = true;

    // frame_check refuses a cursor outside the grid, so the message carries a clamped one.
    int64_t cx = std::clamp<int64_t>(s.cursor_x, 0, s.cols - 1);
    int64_t cy = std::clamp<int64_t>(s.cursor_y, 0, s.rows - 1);
    uint8_t flags = (s.cursor_visible ? 1 : 0) | (s.alt ? 2 : 0);
    out += (char)version;
    out += (char)Kind::Frame;
    // frame_no itself grows only when the frame is worth sending, so a dropped frame leaves no gap
    // in the numbers.
    put_u32(out, e.frame_no + 1);
    put_u16(out, (uint32_t)s.cols);
    put_u16(out, (uint32_t)s.rows);
    put_u16(out, (uint32_t)cx);
    put_u16(out, (uint32_t)cy);
    out += (char)flags;
    put_u16(out, (uint32_t)scrolled);
    size_t count_at = out.size();
    put_u16(out, 0);

    std::string record;
    int64_t written = 0;
    for (int64_t r = 0; r < s.rows; r++) {
        bool m = (size_t)r < masked.size() && masked[(size_t)r];
        bool hidden = e.hide_before > 0 && !s.alt && r + s.top_line < e.hide_before;
        encode_row(s, r, m, hidden, record);
        uint64_t h = row_hash(record);
        // A row that no longer fits keeps its old hash, so it still counts as changed at the next
        // frame. Shorter rows after it may still fit.
        if (h == e.row_hashes[(size_t)r] || out.size() + record.size() > message_max) continue;
        out += record;
        e.row_hashes[(size_t)r] = h;
        written++;
    }
    patch_u16(out, count_at, (uint32_t)written);

    res.full = full;
    res.scrolled = scrolled;
    res.rows = written;
    // A cursor move alone is enough to send. The flags built above are at most 3, so a kept value
    // of 0xFF always differs and forces a frame.
    res.send = written > 0 || s.cursor_x != e.cursor_x || s.cursor_y != e.cursor_y ||
               flags != e.flags || scrolled > 0 || full;
    if (res.send) {
        e.cursor_x = s.cursor_x;
        e.cursor_y = s.cursor_y;
        e.flags = flags;
        e.frame_no++;
    } else {
        // No row was written and nothing scrolled, so the kept hashes still match what was last
        // sent.
        out.clear();
    }
    return res;
}

void encode_held(Held_Reason reason, std::string& out) {
    out.clear();
    out += (char)version;
    out += (char)Kind::Held;
    out += (char)reason;
}

void encode_end(std::string& out) {
    out.clear();
    out += (char)version;
    out += (char)Kind::End;
}

// Takes as many lines as fit and returns that number, so the caller can go on from there. An empty
// list gives a message with count 0.
size_t encode_lines(std::span<const std::string_view> lines, std::span<const uint8_t> masked,
                    bool first, std::string& out) {
    out.clear();
    out += (char)version;
    out += (char)Kind::Lines;
    out += (char)(first ? 1 : 0);
    put_u16(out, 0);
    size_t taken = 0;
    for (; taken < lines.size(); taken++) {
        bool m = taken < masked.size() && masked[taken];
        // A masked line sends only its flag and a zero length, and the watcher draws bullets for
        // it.
        std::string_view text = m ? std::string_view{} : lines[taken].substr(0, line_text_max);
        // The first line is taken without this test, so a call with lines left always makes
        // progress. The 3 is the flag byte and the 2-byte length.
        if (taken > 0 && out.size() + 3 + text.size() > message_max) break;
        out += (char)(m ? 1 : 0);
        put_u16(out, (uint32_t)text.size());
        out += text;
    }
    patch_u16(out, 3, (uint32_t)taken);
    return taken;
}

// Two tests must pass: the last visible character ends a question, and a known word stands
// somewhere in the text. "Password: " passes with its colon and "password"; "Password changed."
// fails on the full stop.
bool password_prompt(std::string_view left) {
    std::string_view text = left;
    // The last character, decoded from the end, after the trailing white space (any of
    // Unicode's: a no-break or ideographic space after the colon too); an undecodable tail is
    // no prompt.
    base::Utf8_Decoded last{};
    for (;;) {
        if (text.empty()) return false;
        size_t start = text.size() - 1;
        // Steps back over continuation bytes to the start of the last character, which takes at
        // most 4 bytes.
        while (start > 0 && text.size() - start < 4 && ((uint8_t)text[start] & 0xC0) == 0x80)
            start--;
        last = base::utf8_decode(text, start);
        // The decoded character must end exactly where the text ends, or stray bytes follow it.
        if (!last.valid || start + last.len != text.size()) return false;
        if (!base::is_white_space(last.cp)) break;
        text.remove_suffix(last.len);
    }
    // 0xFF1A is the full-width colon used in Chinese and Japanese text.
    if (last.cp != ':' && last.cp != '>' && last.cp != '?' && last.cp != 0xFF1A) return false;

    std::string lower;
    for (size_t i = 0; i < text.size();) {
        base::Utf8_Decoded d = base::utf8_decode(text, i);
        // Undecodable bytes are copied as they are, so words around them can still be found.
        if (d.valid) base::utf8_append(lower, (uint32_t)regex::simple_lower((int32_t)d.cp));
        else lower.append(text.substr(i, d.len));
        i += d.len;
    }
    static constexpr std::string_view words[] = {
        "password",   "passphrase", "passcode",     "passwort",
        "lösenord",   "losenord",   "mot de passe", "contraseña",
        "contrasena", "senha",      "пароль",       "パスワード",
        "密码",       "密碼",       "비밀번호",     "verification code",
        "one-time",   "2fa code",   "pin"};
    // Bytes from 0x80 up count as letters, so "pin" next to an accented or non-Latin letter is not
    // a word of its own. Digits do not count.
    auto letter = [](uint8_t b) {
        return (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || b >= 0x80;
    };
    for (std::string_view w : words) {
        // "pin" only as a word of its own, wherever it stands ("PIN for the spinner:").
        for (size_t at = lower.find(w); at != std::string::npos; at = lower.find(w, at + 1)) {
            // The other words match inside longer ones too, as in "passwords?". For "pin" the
            // search goes on after a miss: "spinner:" alone fails because of the "s" before it.
            if (w != "pin") return true;
            bool before_ok = at == 0 || !letter((uint8_t)lower[at - 1]);
            size_t end = at + w.size();
            bool after_ok = end >= lower.size() || !letter((uint8_t)lower[end]);
            if (before_ok && after_ok) return true;
        }
    }
    return false;
}

// Gives the hashes' storage back and clears has_previous, so the next frame is full and numbering
// starts again at 1.
void encoder_free(Encoder& e) {
    std::vector<uint64_t>().swap(e.row_hashes);
    e = Encoder{};
}

} // namespace watch
