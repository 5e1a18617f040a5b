// The history panel's layout: frame, title row, query field, filters menu, rows, scrollbar,
// empty state and foot; the rows' one-line and multi-line forms; wrapping; time, duration
// and folder texts; hit tests and the text dump the goldens compare.
// Covered by src/histpanel/test/histpanel_test.cpp.
#include "src/histpanel/layout.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "base/civil.h"
#include "keymap/keymap.h"

namespace histpanel {

namespace {

// A filter's index in the table below is its bit number in the model's filters, so index 4 is
// tested with 1 << 4. The same index sets the chip order and the menu order, and the loops and the
// mask 31 assume five entries.
struct Filter_Desc {
    // The menu starts a new heading when this text differs from the previous entry's, so entries
    // of one group have to stay next to each other in the table.
    const char* group;
    const char* label;
    const char* tooltip;
    // The letter shown with Alt in the key hint. For index 3 layout_make shows U instead of this
    // letter while output search is available.
    char key;
};

const Filter_Desc filter_table[5] = {
    {"Where", "This folder", "Show only commands run in this folder.", 'F'},
    {"Where", "This repo", "Show only commands run in this repo.", 'R'},
    {"Where", "This split", "Show only commands run in this split.", 'S'},
    {"What", "Succeeded", "Show only commands that finished without error.", 'O'},
    {"What", "Today", "Show only commands run today.", 'T'},
};

// Holds the metrics by reference, so a Ctx must not outlive the Panel_Metrics it was made from.
struct Ctx {
    const Panel_Metrics& m;
    // Rounds one design size to whole pixels. Sums of rounded parts can differ from a rounded sum:
    // at scale 1.3, 2 * r(8) is 20 but r(16) is 21. Places that have to agree, such as a measured
    // height and the positions inside it, must therefore add the same terms.
    float r(float k) const { return std::round(k * m.scale); }
    Text_Size measure(float size, std::string_view text, bool mono = false,
                      bool bold = false) const {
        return m.measure ? m.measure(size, m.user, text, mono, bold) : Text_Size{};
    }
    float width(float size, std::string_view text, bool bold = false) const {
        return measure(size, text, false, bold).w;
    }
};

// Decodes the UTF-8 character at byte i, which must be inside s. The lead byte gives the length:
// E2 82 AC is three bytes and yields 0x20AC. A stray continuation byte, or a sequence cut off by
// the end of s, is taken as one byte, so len is at least 1 and the loops that step by it make
// progress. Continuation bytes are not checked.
uint32_t decode_at(std::string_view s, size_t i, size_t* len) {
    uint8_t b = uint8_t(s[i]);
    int n = b < 0x80 ? 1 : b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
    if (i + size_t(n) > s.size()) n = 1;
    uint32_t c = n == 1 ? b : n == 2 ? b & 0x1F : n == 3 ? b & 0x0F : b & 0x07;
    for (int k = 1; k < n; k++) c = c << 6 | (uint8_t(s[i + size_t(k)]) & 0x3F);
    *len = size_t(n);
    return c;
}

// Cells a character takes in the monospaced font: two inside the wide ranges below, else one.
// Control characters and combining marks also count as one, since nothing here gives zero.
int char_columns(uint32_t c) {
    if (c < 0x1100) return 1;
    static const uint32_t wide[][2] = {{0x1100, 0x115F}, {0x2E80, 0xA4CE},   {0xAC00, 0xD7A3},
                                       {0xF900, 0xFAFF}, {0xFE30, 0xFE6F},   {0xFF00, 0xFF60},
                                       {0xFFE0, 0xFFE6}, {0x1F300, 0x1FAFF}, {0x20000, 0x3FFFD}};
    for (const auto& w : wide)
        if (c >= w[0] && c <= w[1]) return 2;
    return 1;
}

// Takes a size and stores corners. The text is copied into the Panel_Text, which lets callers pass
// views into strings that are local to them.
Panel_Text text_at(uint8_t role, float x, float y, float w, float h, std::string_view t) {
    Panel_Text p;
    p.role = role;
    p.rect = {x, y, x + w, y + h};
    p.text = t;
    return p;
}

// INT32_MIN marks a row with no known exit status. Zero is a real status, success, so it can't
// serve as the marker.
bool has_status(int32_t status) { return status != INT32_MIN; }

std::string hint_key(char letter) {
    keymap::Chord c;
    c.key = letter;
    c.alt = true;
    return keymap::label(c);
}

// One row at width w (the rows' text span).
Row_Box lay_row(const Ctx& c, const Panel_Layout& l, const Result_Row& row, float w) {
    // Rectangles in the box are relative to the row: x counts from the left of the text span and y
    // from the row's top. The caller sets b.top afterwards, so lay_row needs no knowledge of the
    // rows above.
    Row_Box b;
    const Panel_Metrics& m = c.m;
    float small = c.r(12), line = c.r(19.5f), meta = c.r(16.8f), pad = c.r(12), gap = c.r(16);
    std::string folder = folder_text(row.folder, m.home);
    std::string when = time_text(m.now, row.start, m.utc_offset);
    std::string took = duration_text(row.duration, row.status);
    // Only positive statuses get a number. A negative one still takes the status slot further
    // down, with an empty text.
    std::string exit = has_status(row.status) && row.status > 0 ? std::to_string(row.status) : "";
    float folder_w = c.width(small, folder), when_w = c.width(small, when);
    float took_w = took.empty() ? 0 : c.width(small, took);
    float pin_w = row.pinned ? c.r(6) + c.r(14) : 0;
    // Commands are monospaced, so the width is cells times the cell width and needs no call to the
    // measure callback.
    float command_w = float(columns(row.command)) * l.cell;
    // The width of the right-hand block, with the same gaps the one-line branch leaves. At scale
    // 1, with folder 40, time 30, duration 25 and a status, it is 40 + 16 + 30 + (25 + 16) + (16 +
    // 28) = 171.
    float right = folder_w + gap + when_w + (took.empty() ? 0 : took_w + gap) +
                  (has_status(row.status) ? gap + c.r(28) : 0);
    // One line needs a command without line breaks that fits beside the right-hand block. With the
    // 171 above, no pin and w = 600, the room is 576 - 16 - 171, so commands up to 389 wide stay
    // on one line.
    bool one_line = row.command.find('\n') == std::string::npos &&
                    pin_w + command_w + gap + right <= w - 2 * pad;
    float top = c.r(8);
    // The slot is 28 wide whatever the number's width, which keeps the columns to its left aligned
    // between rows. Success carries its role and no text.
    auto status_text = [&](float x, float y, float h) {
        if (!has_status(row.status)) return;
        b.texts.push_back(text_at(row.status == 0 ? Role_Success : Role_Status, x, y, c.r(28), h,
                                  row.status == 0 ? "" : exit));
    };
    auto pin_after = [&](float x, float y) {
        if (!row.pinned) return;
        b.texts.push_back(
            text_at(Role_Pin, x + c.r(6), y + (line - c.r(14)) / 2, c.r(14), c.r(14), ""));
    };
    float bottom;
    if (one_line) {
        b.texts.push_back(text_at(Role_Command, pad, top, command_w, line, row.command));
        pin_after(pad + command_w, top);
        // The small texts are centred on the taller command line: at scale 1 the heights are 20
        // and 17, so they start 1.5 below the row's top padding.
        float y = top + (line - meta) / 2;
        // Filled from the right edge leftwards: status, duration, time, folder. A missing part
        // moves x by neither its width nor its gap, so the remaining parts close up.
        float x = w - pad;
        if (has_status(row.status)) {
            x -= c.r(28);
            status_text(x, y, meta);
            x -= gap;
        }
        if (!took.empty()) {
            x -= took_w;
            b.texts.push_back(text_at(Role_Duration, x, y, took_w, meta, took));
            x -= gap;
        }
        x -= when_w;
        b.texts.push_back(text_at(Role_Time, x, y, when_w, meta, when));
        x -= gap + folder_w;
        b.texts.push_back(text_at(Role_Folder, x, y, folder_w, meta, folder));
        bottom = top + line;
    } else {
        b.multi = true;
        float y = top;
        float end_x = pad;
        // The pin's width is taken off the wrap width for all lines, because the pin follows the
        // last line and which line is last isn't known until the wrapping is done. At least one
        // span comes back, even for an empty command.
        for (const Wrap_Span& s :
             wrap_spans(m, row.command, true, w - 2 * pad - pin_w, c.r(13), l.cell)) {
            std::string_view part =
                std::string_view(row.command).substr(size_t(s.start), size_t(s.end - s.start));
            float pw = float(columns(part)) * l.cell;
            b.texts.push_back(text_at(Role_Command, pad, y, pw, line, part));
            end_x = pad + pw;
            y += line;
        }
        // The loop has already moved y past the last command line, so that line's top is y - line.
        pin_after(end_x, y - line);
        y += c.r(2);
        float last_end = pad;
        for (std::string_view part : wrap_path(m, folder, w - 2 * pad)) {
            float pw = c.width(small, part);
            b.texts.push_back(text_at(Role_Folder, pad, y, pw, meta, part));
            last_end = pad + pw;
            y += meta;
        }
        // The room for time, duration and status after the folder, including the gap before the
        // time. It has to match the steps of x below.
        float need = gap + when_w + (took.empty() ? 0 : gap + took_w) +
                     (has_status(row.status) ? gap + c.r(28) : 0);
        float x, ly;
        // The details share the folder's last line if they fit, else they get a line of their own.
        // At scale 1 with w = 300, time 30, duration 25 and a status, need is 131, so they stay
        // beside a folder line ending at 157 or earlier.
        if (last_end + need <= w - pad) {
            x = last_end + gap;
            ly = y - meta;
        } else {
            x = pad;
            ly = y;
            y += meta;
        }
        b.texts.push_back(text_at(Role_Time, x, ly, when_w, meta, when));
        x += when_w + gap;
        if (!took.empty()) {
            b.texts.push_back(text_at(Role_Duration, x, ly, took_w, meta, took));
            x += took_w + gap;
        }
        status_text(x, ly, meta);
        bottom = y;
    }
    // The snippet goes under either form of the row: both branches leave bottom at the end of what
    // they placed.
    if (!row.snippet.empty()) {
        float y = bottom + c.r(2);
        for (const Wrap_Span& s : wrap_spans(m, row.snippet, true, w - 2 * pad, c.r(13), l.cell)) {
            std::string_view part =
                std::string_view(row.snippet).substr(size_t(s.start), size_t(s.end - s.start));
            b.texts.push_back(
                text_at(Role_Snippet, pad, y, float(columns(part)) * l.cell, line, part));
            y += line;
        }
        bottom = y;
    }
    b.height = bottom + c.r(8);
    return b;
}

// The viewport for the laid-out rows and a target height.
float viewport_for(const Panel_Layout& l, float target) {
    // Cuts the viewport at a whole row. The first row counts even when it is taller than the
    // target. With margin 8, rows 36 high and tops at 8, 46 and 84, a target of 100 gives 90: the
    // second row ends at 82 plus the margin, while the third would need 128. The half pixel
    // absorbs rounding in the sums.
    if (l.rows.empty()) return 0;
    float bottom = l.rows[0].top + l.rows[0].height;
    for (const Row_Box& r : l.rows)
        if (r.top + r.height + l.row_margin <= target + 0.5f) bottom = r.top + r.height;
    return bottom + l.row_margin;
}

// The order of the tests decides the message. Missing shell integration comes first because it
// explains an empty list whatever the query and filters are, and output search has its own texts
// before the general ones.
std::vector<std::string> empty_lines(const Panel_State& st) {
    bool blank = st.query.find_first_not_of(" \t\r\n") == std::string::npos;
    if (st.integration_off)
        return {"History works once shell integration is on. Turn it on in Settings > Shell > "
                "Integration."};
    if (st.output_mode == 1 && blank)
        return {"Search what the commands printed.", "Type a word from the output you remember."};
    if (st.output_mode == 1)
        return {"No output matches.",
                "Output is kept only for commands run while Capture output is on."};
    // Tests for a truly empty query, not a blank one: a query of spaces in command mode gets the
    // "Nothing matches." text instead.
    if (st.query.empty() && st.filters == 0)
        return {"No history yet.", "Run a command and it shows up here."};
    std::vector<std::string> out = {"Nothing matches."};
    // Names the active filters in table order. Filters 17 has bits 0 and 4 set and gives "This
    // folder, Today".
    if (st.filters & 31) {
        std::string chips;
        for (int b = 0; b < 5; b++) {
            if (!(st.filters & (1 << b))) continue;
            if (!chips.empty()) chips += ", ";
            chips += filter_table[b].label;
        }
        out.push_back(
            fill("Filters hiding results: {chips}. Alt+0 clears them.", {"{chips}", chips}));
    }
    return out;
}

// The parent is an index into l.boxes, or -1 for the root, so a parent has to be added before its
// children.
void add_box(Panel_Layout& l, int32_t kind, Rect r, int64_t parent, std::string_view name) {
    l.boxes.push_back({kind, r, parent, std::string(name)});
}

} // namespace

// Width in cells, not bytes: a Latin letter followed by one three-byte CJK character is 4 bytes
// and 3 columns. A line break counts as one column, so callers measure text already split into
// lines.
int64_t columns(std::string_view text) {
    int64_t n = 0;
    for (size_t i = 0; i < text.size();) {
        size_t len;
        n += char_columns(decode_at(text, i, &len));
        i += len;
    }
    return n;
}

// Returns byte ranges into text. Line breaks belong to no span, and an empty paragraph gives an
// empty span: "ab\n" yields 0..2 and 3..3. Empty text yields 0..0, so the result has at least one
// span. Within a paragraph the spans join without holes.
std::vector<Wrap_Span> wrap_spans(const Panel_Metrics& m, std::string_view text, bool mono,
                                  float width, float size, float cell) {
    std::vector<Wrap_Span> out;
    // Monospaced text is measured from the cell width alone. Proportional text needs the callback;
    // without it widths are 0 and each paragraph stays on one line.
    auto measure = [&](std::string_view s) {
        if (mono) return float(columns(s)) * cell;
        return m.measure ? m.measure(size, m.user, s, false, false).w : 0.0f;
    };
    size_t p = 0;
    for (;;) {
        size_t nl = text.find('\n', p);
        size_t end = nl == std::string_view::npos ? text.size() : nl;
        std::string_view para = text.substr(p, end - p);
        // A paragraph that fits, or is too short to split, becomes one span without the character
        // walk.
        if (measure(para) <= width || para.size() < 2) {
            out.push_back({int64_t(p), int64_t(end)});
        } else {
            size_t start = p;
            while (start < end) {
                float sum = 0;
                size_t i = start, brk = 0;
                bool cut = false;
                while (i < end) {
                    size_t len;
                    uint32_t cp = decode_at(text, i, &len);
                    // Proportional characters are measured one by one, so the sum can differ
                    // slightly from the width of the whole run. If the sum never overflows, the
                    // rest of the paragraph goes out as one span below.
                    float cw = mono ? float(char_columns(cp)) * cell : measure(text.substr(i, len));
                    // Requiring i > start puts at least one character on a line, so a width
                    // narrower than a character can't loop forever.
                    if (sum + cw > width && i > start) {
                        // Prefers the position after the last space, else cuts before the
                        // character that overflows. With cells of 10 and a width of 50, "ls -la
                        // src" overflows at byte 5 and is cut at 3, then at 7, giving "ls ", "-la
                        // " and "src". The space stays at the end of its line.
                        size_t stop = brk > start ? brk : i;
                        out.push_back({int64_t(start), int64_t(stop)});
                        start = stop;
                        cut = true;
                        break;
                    }
                    sum += cw;
                    i += len;
                    if (cp == ' ') brk = i;
                }
                if (!cut) {
                    out.push_back({int64_t(start), int64_t(end)});
                    break;
                }
            }
        }
        if (nl == std::string_view::npos) break;
        p = nl + 1;
    }
    return out;
}

// Replaces a leading home folder with "~". Both slashes compare equal and ASCII letters ignore
// case: with home C:\Users\me, c:/users/me/src becomes ~/src. The rest keeps its own spelling. An
// empty home returns the folder unchanged; without that test an absolute path like /usr would turn
// into ~/usr.
std::string folder_text(std::string_view folder, std::string_view home) {
    if (home.empty() || folder.size() < home.size()) return std::string(folder);
    auto norm = [](char c) { return c == '\\' ? '/' : c >= 'A' && c <= 'Z' ? char(c + 32) : c; };
    for (size_t i = 0; i < home.size(); i++)
        if (norm(folder[i]) != norm(home[i])) return std::string(folder);
    // The match has to end at a separator or at the end of the folder, else C:\Users\meg would be
    // shortened for home C:\Users\me.
    if (folder.size() > home.size() && folder[home.size()] != '/' && folder[home.size()] != '\\')
        return std::string(folder);
    return "~" + std::string(folder.substr(home.size()));
}

// Like wrap_spans, but breaks after a slash or backslash and returns views into text, so the
// caller's string must outlive the result. The pieces joined together give text back. If
// characters are 10 wide and the width is 60, "~/src/app" becomes "~/src/" and "app".
std::vector<std::string_view> wrap_path(const Panel_Metrics& m, std::string_view text,
                                        float width) {
    Ctx c{m};
    float size = c.r(12);
    std::vector<std::string_view> out;
    if (c.width(size, text) <= width) {
        out.push_back(text);
        return out;
    }
    size_t start = 0;
    while (start < text.size()) {
        float sum = 0;
        size_t i = start, brk = 0;
        bool cut = false;
        while (i < text.size()) {
            size_t len;
            decode_at(text, i, &len);
            float cw = c.width(size, text.substr(i, len));
            if (sum + cw > width && i > start) {
                size_t stop = brk > start ? brk : i;
                out.push_back(text.substr(start, stop - start));
                start = stop;
                cut = true;
                break;
            }
            sum += cw;
            // Read before i moves on. Testing one byte is enough, since the bytes of a multi-byte
            // UTF-8 character are 0x80 or above and can't equal a separator.
            char ch = text[i];
            i += len;
            if (ch == '/' || ch == '\\') brk = i;
        }
        if (!cut) {
            out.push_back(text.substr(start));
            break;
        }
    }
    return out;
}

// The three arguments are nanoseconds. Under an hour the elapsed time decides, after that the
// local calendar day, so a command from 23:50 seen at 00:10 reads "20 m", not "yesterday".
std::string time_text(int64_t now, int64_t start, int64_t utc_offset) {
    constexpr int64_t sec = 1000000000, day = 86400 * sec;
    int64_t age = now - start;
    // A start later than now gives a negative age and also reads "now".
    if (age < 60 * sec) return "now";
    if (age < 3600 * sec) return fill("{n} m", {"{n}", std::to_string(age / (60 * sec))});
    // The local day number, rounded down. Plain division rounds toward zero and would put the last
    // day before the epoch into day 0; here v = -1 gives day -1.
    auto day_of = [&](int64_t t) {
        int64_t v = t + utc_offset;
        return v >= 0 ? v / day : (v - day + 1) / day;
    };
    // Counts midnights crossed, not spans of 24 hours: 23:00 seen at 01:00 is "yesterday" after
    // two hours.
    int64_t days = day_of(now) - day_of(start);
    if (days == 0) return fill("{n} h", {"{n}", std::to_string(age / (3600 * sec))});
    if (days == 1) return "yesterday";
    int64_t d = day_of(start);
    // Stops at six days because seven days back has today's weekday name and would be ambiguous.
    if (days <= 6) {
        // Starts with Thursday because day 0, 1 January 1970, was a Thursday. The double remainder
        // below keeps the index in 0..6 for days before that: -1 gives 6, Wed.
        static const char* names[] = {"Thu", "Fri", "Sat", "Sun", "Mon", "Tue", "Wed"};
        return names[((d % 7) + 7) % 7];
    }
    const base::Civil_Date date = base::civil_from_days(d);
    static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    char b[32];
    snprintf(b, sizeof b, "%d %s", date.day, months[date.month - 1]);
    return b;
}

// Empty for a negative duration or an unknown status. lay_row takes the empty text as the sign to
// leave the duration and its gap out.
std::string duration_text(int64_t duration, int32_t status) {
    if (duration < 0 || !has_status(status)) return {};
    constexpr int64_t sec = 1000000000;
    char b[48];
    if (duration < 10 * sec) {
        // Rounds to the nearest tenth in integers by adding half a tenth first: 1.26 s becomes 13
        // tenths, "1.3 s".
        int64_t tenths = (duration + sec / 20) / (sec / 10);
        snprintf(b, sizeof b, "%d.%d", int(tenths / 10), int(tenths % 10));
        return fill("{s} s", {"{s}", b});
    }
    if (duration < 60 * sec)
        return fill("{s} s", {"{s}", std::to_string((duration + sec / 2) / sec)});
    // Rounds to whole seconds before splitting, so a rounded-up second carries into the minutes:
    // 119.6 s becomes 120 and reads "2 m 0 s".
    int64_t whole = (duration + sec / 2) / sec;
    return fill("{m} m {s} s",
                {"{m}", std::to_string(whole / 60), "{s}", std::to_string(whole % 60)});
}

// Needs the text span, cell and row_margin set in l. It rebuilds the rows from nothing, so
// layout_make can call it again after changing text_x1.
void layout_rows(const Panel_State& st, Panel_Layout& l, const Panel_Metrics& m) {
    Ctx c{m};
    l.rows.clear();
    float w = l.text_x1 - l.text_x0;
    float top = l.row_margin;
    for (const Result_Row& row : st.results) {
        Row_Box b = lay_row(c, l, row, w);
        b.top = top;
        top += b.height + c.r(2);
        l.rows.push_back(std::move(b));
    }
    // The margin counts at both ends, as the first row starts at row_margin. The gap after the
    // last row is left out.
    l.content = l.rows.empty() ? 0 : l.rows.back().top + l.rows.back().height + l.row_margin;
}

float foot_block(const Panel_State& st, Panel_Layout& l, const Panel_Metrics& m, bool emit,
                 float width, float top) {
    // Runs twice per layout: once with emit false to learn the height before the panel has a
    // position, then with emit true at the real top. The line breaks must come out the same in
    // both, so nothing that changes in between may influence them.
    Ctx c{m};
    float x0 = l.inner.x0 + c.r(16);
    float first = top + c.r(2) + c.r(12), lh = c.r(16.8f);
    float cap_size = c.r(11), size = c.r(12);
    // The text plus 4 on each side and one unscaled pixel per side, which is why the cap's text
    // below starts at r(4) + 1.
    auto cap_width = [&](std::string_view key) { return c.width(cap_size, key) + 2 * c.r(4) + 2; };
    auto put_hint = [&](float x, float y, std::string_view key, std::string_view label) {
        float cw = cap_width(key);
        Panel_Text cap = text_at(Role_Key_Cap, x + c.r(4) + 1, y, c.width(cap_size, key), lh, key);
        cap.cap = {x, y, x + cw, y + lh};
        l.foot_texts.push_back(cap);
        float lw = c.width(size, label);
        l.foot_texts.push_back(text_at(Role_Key_Label, x + cw + c.r(4), y, lw, lh, label));
    };
    // While an undo is on offer, its message takes the place of the key hints and the count of
    // further rows.
    if (st.undo.present) {
        // Each message line leaves the width of the undo hint free, because the hint sits at the
        // right end of the last line, whichever that turns out to be.
        float room = width - (c.r(4) + cap_width("Ctrl+Z") + c.width(size, "undo"));
        std::string message = fill("Forgotten: {command}", {"{command}", st.undo.row.command});
        std::vector<Wrap_Span> spans = wrap_spans(m, message, false, room, size, l.cell);
        if (emit) {
            float y = first;
            for (const Wrap_Span& s : spans) {
                std::string_view part =
                    std::string_view(message).substr(size_t(s.start), size_t(s.end - s.start));
                l.foot_texts.push_back(text_at(Role_Undo, x0, y, c.width(size, part), lh, part));
                y += lh;
            }
            float hint_w = cap_width("Ctrl+Z") + c.r(4) + c.width(size, "undo");
            // y is already one line past the message, so y - lh puts the hint level with its last
            // line.
            put_hint(x0 + width - hint_w, y - lh, "Ctrl+Z", "undo");
        }
        return c.r(16) + c.r(2) + c.r(12) + float(spans.size()) * lh;
    }
    keymap::Chord alt_enter;
    alt_enter.key = keymap::key_enter;
    alt_enter.alt = true;
    std::vector<std::pair<std::string, std::string>> hints = {
        {"Enter", "run"}, {"Tab", "edit"}, {"Del", "forget"}, {"Ctrl+P", "pin"}};
    if (st.output_mode == 1) hints.push_back({"Ctrl+Shift+C", "copy output"});
    hints.push_back({"Esc", "close"});
    hints.push_back({keymap::label(alt_enter), "run in its folder"});
    float more_room = 0;
    std::string more;
    if (st.total > 1) {
        // Reserves room for the largest number this text could show, the total, rather than the
        // actual remainder. last_visible isn't final in the measuring pass, so using it here could
        // change the line breaks between the two passes.
        more_room = c.width(size, fill("{n} more", {"{n}", std::to_string(st.total)})) + c.r(16);
        // last_visible is an index: with 25 rows in total and index 9 the last one in view, 25 -
        // 10 leaves "15 more".
        int64_t n = st.total - (l.last_visible + 1);
        if (n > 0) more = fill("{n} more", {"{n}", std::to_string(n)});
    }
    int lines = 1;
    float x = 0;
    bool line_start = true;
    for (size_t i = 0; i < hints.size(); i++) {
        float hw = cap_width(hints[i].first) + c.r(4) + c.width(size, hints[i].second);
        float at = line_start ? 0 : x + c.r(16);
        bool last = i + 1 == hints.size(), second_last = i + 2 == hints.size();
        // The last two hints keep clear of the "more" text, which shares the bottom line with them
        // at its right end.
        float limit = last || second_last ? width - more_room : width;
        if (at + hw > limit) {
            // The final hint is dropped rather than given a line of its own. Earlier ones wrap,
            // and a hint too wide even for an empty line stays there, since another break would
            // gain nothing.
            if (last) break;
            if (!line_start) {
                lines++;
                at = 0;
            }
        }
        if (emit)
            put_hint(x0 + at, first + float(lines - 1) * (lh + c.r(4)), hints[i].first,
                     hints[i].second);
        x = at + hw;
        line_start = false;
    }
    if (emit && !more.empty()) {
        float mw = c.width(size, more);
        l.foot_texts.push_back(text_at(Role_More, x0 + width - mw,
                                       first + float(lines - 1) * (lh + c.r(4)), mw, lh, more));
    }
    return c.r(16) + c.r(2) + c.r(12) + float(lines) * lh + float(lines - 1) * c.r(4);
}

// The whole panel from the model in one pass, in the order the parts depend on each other. The
// rows come first: their wrapped heights decide the viewport, and when they overflow it the
// scrollbar narrows the text, so they are laid out again (and once more without the bar when the
// narrower rows fit after all). The frame then opens below its anchor when the anchor is in the
// top third of the area, else above it, clamped inside the area. The title row fills from both
// ends: the title from the left, the mode tabs and the five filter chips from the right, the chips
// folding into one Filters button when the row cannot hold them beside the title and five cells of
// query. The query field shows whole characters with the caret kept in view; then the filters
// menu, the rows' region with the empty state centred in it, and the foot. The scroll is written
// back to the model (clamped, and moved to reveal the chosen row, as a glide when the metrics ask
// for one), and the named boxes and clip records the text dump and the goldens compare come last,
// from the final rectangles. Every size is in design pixels through c.r, scaled and rounded, so
// the panel lands on whole pixels at any scale.
Panel_Layout layout_make(Panel_State& st, const Panel_Metrics& m, float ax0, float ay0, float ax1,
                         float ay1, float anchor_top, float anchor_bottom) {
    Ctx c{m};
    Panel_Layout l;
    l.metrics = m;
    l.scale = m.scale;
    l.flag = m.flag;
    // Monospaced widths throughout are multiples of this one digit's width, so it has to be set
    // before the first layout_rows.
    l.cell = c.measure(c.r(13), "0", true).w;
    l.row_margin = 8 * m.scale;
    float panel_w = std::max(c.r(240), (ax1 - ax0) - 2 * c.r(16));
    l.panel.x0 = ax0 + c.r(16);
    l.panel.x1 = l.panel.x0 + panel_w;
    float inner_w = panel_w - 2 * c.r(2);
    l.text_x0 = l.panel.x0 + c.r(2) + c.r(16);
    l.text_x1 = l.panel.x0 + c.r(2) + inner_w - c.r(16);
    l.inner.x0 = l.panel.x0 + c.r(2);
    l.inner.x1 = l.panel.x1 - c.r(2);

    // Rows and viewport.
    layout_rows(st, l, m);
    // The step from one single-line row to the next: at scale 1, 2 + 16 + 20 = 38.
    float one_line = c.r(2) + 2 * c.r(8) + c.r(19.5f);
    int64_t hint = m.rows_hint > 0 ? m.rows_hint : 10;
    float foot_h = foot_block(st, l, m, false, inner_w - 2 * c.r(16), 0);
    // The panel's height without the viewport. It has to use the same terms as height further
    // down, or the rows would be fitted to a space the frame doesn't leave.
    float rest = 2 * c.r(2) + c.r(16) + c.r(33) + c.r(8) + c.r(8) + foot_h;
    l.opens_below = anchor_top < ay0 + (ay1 - ay0) / 3;
    float space = l.opens_below ? ay1 - (anchor_bottom + c.r(8)) : (anchor_top - c.r(8)) - ay0;
    float available = space - c.r(8) - rest;
    float ideal = 2 * 8 * m.scale + float(hint) * one_line;
    // At scale 1 with ten rows, ideal is 16 + 380 = 396. Less space lowers the target, but not
    // below two rows (76); the frame is then moved by the clamp on top.
    float target = std::min(ideal, std::max(2 * one_line, available));
    // With integration on, the empty text waits for results_ready, so a search still running
    // doesn't claim that nothing was found. The viewport keeps its minimum height meanwhile.
    bool show_empty = st.results.empty() && (st.integration_off || st.results_ready);
    std::vector<std::string> lines_text = show_empty ? empty_lines(st) : std::vector<std::string>{};
    std::vector<std::pair<std::string, Wrap_Span>> empty_spans;
    for (const std::string& t : lines_text)
        for (const Wrap_Span& s : wrap_spans(m, t, false, l.text_x1 - l.text_x0, c.r(13), l.cell))
            empty_spans.push_back({t, s});
    float viewport;
    if (st.results.empty()) {
        viewport =
            std::max(2 * one_line, c.r(16) + float(empty_spans.size()) * c.r(18.8f) + c.r(16));
    } else {
        viewport = viewport_for(l, target);
        // The bar takes width from the text, which can wrap rows further and change their heights,
        // so the viewport is computed again after each layout_rows.
        if (l.content > viewport + 0.5f) {
            l.scrollbar = true;
            l.text_x1 = l.inner.x1 - 2 * c.r(12) - c.r(4);
            layout_rows(st, l, m);
            viewport = viewport_for(l, target);
            if (l.content <= viewport + 0.5f) {
                l.scrollbar = false;
                l.text_x1 = l.inner.x1 - c.r(16);
                layout_rows(st, l, m);
                viewport = viewport_for(l, target);
            }
        }
    }

    // Frame.
    float height = 2 * c.r(2) + c.r(16) + c.r(33) + c.r(8) + viewport + c.r(8) + foot_h;
    float top = l.opens_below ? anchor_bottom + c.r(8) : anchor_top - c.r(8) - height;
    // Keeps a margin of 8 inside the area. If the panel is taller than the area, the inner max
    // lifts the upper limit to the lower one, so the top edge stays in view and the bottom runs
    // over.
    top = std::min(std::max(top, ay0 + c.r(8)), std::max(ay0 + c.r(8), ay1 - c.r(8) - height));
    l.panel.y0 = top;
    l.panel.y1 = top + height;
    l.inner.y0 = top + c.r(2);
    l.inner.y1 = l.panel.y1 - c.r(2);

    // Title row: the title from the left, tabs and chips from the right.
    float row_top = l.inner.y0 + c.r(16), row_h = c.r(33), label_h = c.r(16.8f);
    float label_y = row_top + (row_h - label_h) / 2;
    float title_w = c.width(c.r(12), "History");
    l.title = text_at(Role_Title, l.inner.x0 + c.r(16), label_y, title_w, label_h, "History");
    float right = l.inner.x1 - c.r(16);
    if (st.output_available) {
        static const struct {
            const char* label;
            const char* tip;
        } tabs[2] = {{"Commands", "Search the commands you ran."},
                     {"Output", "Search what the commands printed. {key} switches."}};
        for (int i = 0; i < 2; i++) {
            Mode_Tab t;
            t.mode = uint8_t(i);
            // The active tab is measured in bold, so its width depends on the mode. Positions come
            // in a second loop because right alignment needs both widths first.
            float lw = c.width(c.r(12), tabs[i].label, st.output_mode == i);
            t.w = lw + c.r(12) + c.r(2) + c.r(12) + c.r(2);
            t.h = row_h;
            t.on = st.output_mode == i;
            t.label = text_at(Role_Tab, 0, label_y, lw, label_h, tabs[i].label);
            t.tooltip = tabs[i].tip;
            t.name = tabs[i].label;
            l.tabs.push_back(t);
        }
        float x = right - l.tabs[0].w - l.tabs[1].w;
        for (Mode_Tab& t : l.tabs) {
            t.rect = {x, row_top, x + t.w, row_top + row_h};
            float lw = t.label.rect.x1 - t.label.rect.x0;
            t.label.rect.x0 = x + c.r(12) + c.r(2);
            t.label.rect.x1 = t.label.rect.x0 + lw;
            x += t.w;
        }
        // Moves the right edge for whatever comes next, the chips or the Filters button. The room
        // computed below subtracts the same amount.
        right -= l.tabs[0].w + l.tabs[1].w + c.r(8);
    }
    // The chips are measured even if they end up hidden, because their total width decides that.
    std::vector<Chip> chips;
    float chips_w = 0;
    for (int b = 0; b < 5; b++) {
        Chip ch;
        ch.bit = b;
        ch.on = st.filters & (1 << b);
        char letter = b == 3 && st.output_available ? 'U' : filter_table[b].key;
        float lw = c.width(c.r(12), filter_table[b].label, ch.on);
        ch.label = text_at(Role_Chip, 0, label_y, lw, label_h, filter_table[b].label);
        ch.w = c.r(12) + c.r(2) + lw + c.r(12) + c.r(2);
        ch.h = row_h;
        if (st.key_hints) {
            std::string key = hint_key(letter);
            float kw = c.width(c.r(11), key);
            ch.hint =
                text_at(Role_Chip_Key, 0, row_top + (row_h - c.r(15.4f)) / 2, kw, c.r(15.4f), key);
            ch.w += kw + c.r(6);
        }
        ch.tooltip = filter_table[b].tooltip;
        ch.name = filter_table[b].label;
        chips_w += ch.w + (b ? c.r(8) : 0);
        chips.push_back(std::move(ch));
    }
    float room = inner_w - 2 * c.r(16) - (l.tabs.empty() ? 0 : l.tabs[0].w + l.tabs[1].w + c.r(8));
    // At scale 1 with a title of 50, chips of 480 and cells of 8, the chips fold when room is
    // under 50 + 8 + 480 + 8 + 40 = 586.
    l.chips_hidden = room < title_w + c.r(8) + chips_w + c.r(8) + 5 * l.cell;
    float field_x1;
    if (l.chips_hidden) {
        Chip& f = l.filters;
        float lw = c.width(c.r(12), "Filters");
        f.w = 44 * m.scale + lw;
        f.h = row_h;
        // The single button stands for the five chips, so it shows as on when at least one filter
        // is set.
        f.on = st.filters & 31;
        f.rect = {right - f.w, row_top, right, row_top + row_h};
        f.label = text_at(Role_Chip, f.rect.x0 + c.r(12), label_y, lw, label_h, "Filters");
        f.name = "Filters";
        field_x1 = f.rect.x0 - c.r(8);
    } else {
        float x = right;
        // Placed from the right edge backwards, so bit 0 ends up leftmost and the chips read in
        // table order. The label and hint were built at x = 0 and are moved here with their widths
        // kept.
        for (int b = 4; b >= 0; b--) {
            Chip& ch = chips[size_t(b)];
            ch.rect = {x - ch.w, row_top, x, row_top + row_h};
            float lx = ch.rect.x0 + c.r(12) + c.r(2);
            float lw = ch.label.rect.x1 - ch.label.rect.x0;
            ch.label.rect.x0 = lx;
            ch.label.rect.x1 = lx + lw;
            if (!ch.hint.text.empty()) {
                float kw = ch.hint.rect.x1 - ch.hint.rect.x0;
                ch.hint.rect.x0 = lx + lw + c.r(6);
                ch.hint.rect.x1 = ch.hint.rect.x0 + kw;
            }
            x = ch.rect.x0 - c.r(8);
        }
        field_x1 = chips[0].rect.x0 - c.r(8);
        l.chips = std::move(chips);
    }

    // Query field: whole characters, the caret kept in view.
    float field_x0 = l.title.rect.x1 + c.r(8);
    float field_w = std::max(c.r(40), field_x1 - field_x0);
    std::string_view q = st.query;
    auto cols_w = [&](size_t a, size_t b) { return float(columns(q.substr(a, b - a))) * l.cell; };
    size_t start = 0, end = q.size(),
           caret = size_t(std::clamp<int64_t>(st.caret, 0, int64_t(q.size())));
    // First drops characters from the front until the tail fits with 2 to spare for the caret, so
    // a long query shows its end. With cells of 10 and a field of 52, eight letters start at 3.
    while (start < q.size() && cols_w(start, q.size()) + c.r(2) > field_w)
        start = size_t(next_char_at(q, int64_t(start)));
    // Then goes back if the caret is before that start. With the caret at 1 in the example, the
    // view starts at 1 and the trim below ends it at 6.
    start = std::min(start, caret);
    while (start < caret && cols_w(start, caret) + c.r(2) > field_w)
        start = size_t(next_char_at(q, int64_t(start)));
    while (end > start && cols_w(start, end) > field_w - c.r(2))
        end = size_t(prev_char_at(q, int64_t(end)));
    float qh = c.r(19.5f);
    l.query = text_at(Role_Query, field_x0, row_top + (row_h - qh) / 2, cols_w(start, end), qh,
                      q.substr(start, end - start));
    l.query_start = int64_t(start);
    // cols_w subtracts unsigned offsets, so its second argument must not be below the first; the
    // max keeps to that.
    l.caret_x = field_x0 + cols_w(start, std::max(start, caret));

    // Filters menu.
    if (st.menu_open && l.chips_hidden) {
        l.menu_shown = true;
        // Starts empty so that the first entry gets a heading. The separator is skipped for it,
        // giving eight rows in all: two headings, one separator and five entries.
        const char* group = "";
        float widest = 0;
        for (int b = 0; b < 5; b++) {
            if (std::string_view(group) != filter_table[b].group) {
                if (b) l.menu_rows.push_back({Menu_Separator, -1, false, {}, {}, {}});
                group = filter_table[b].group;
                l.menu_rows.push_back({Menu_Heading, -1, false, group, {}, {}});
            }
            Menu_Row e{Menu_Entry, b, bool(st.filters & (1 << b)), filter_table[b].label, {}, {}};
            if (st.key_hints)
                e.key = hint_key(b == 3 && st.output_available ? 'U' : filter_table[b].key);
            float ew =
                c.width(c.r(13), e.label) + (e.key.empty() ? 0 : c.width(c.r(11), e.key) + c.r(24));
            widest = std::max(widest, ew);
            l.menu_rows.push_back(std::move(e));
        }
        // The widest entry plus the entry's padding of 12 on both sides, the indent of 24 before
        // its label and the menu's padding of 8 on both sides. The bottom edge is filled in after
        // the rows are placed.
        float mw = widest + 2 * c.r(12) + c.r(24) + 2 * c.r(8);
        l.menu = {l.filters.rect.x1 - mw, l.filters.rect.y1 + c.r(4), l.filters.rect.x1, 0};
        float y = l.menu.y0 + c.r(8);
        for (Menu_Row& r : l.menu_rows) {
            float h = r.kind == Menu_Heading     ? c.r(24)
                      : r.kind == Menu_Separator ? c.r(9)
                                                 : c.r(32);
            r.rect = {l.menu.x0 + c.r(8), y, l.menu.x1 - c.r(8), y + h};
            if (r.kind == Menu_Entry) {
                float lh = c.r(17.8f);
                l.menu_texts.push_back(text_at(Role_Menu_Label, r.rect.x0 + c.r(12) + c.r(24),
                                               y + (h - lh) / 2, c.width(c.r(13), r.label), lh,
                                               r.label));
                if (!r.key.empty()) {
                    float kw = c.width(c.r(11), r.key), kh = c.r(16.8f);
                    l.menu_texts.push_back(text_at(Role_Menu_Key, r.rect.x1 - c.r(12) - kw,
                                                   y + (h - kh) / 2, kw, kh, r.key));
                }
            }
            y += h;
        }
        l.menu.y1 = y + c.r(8);
    }

    // Rows region, scrollbar, empty state.
    l.rows_rect = {l.text_x0, l.inner.y0 + c.r(16) + c.r(33) + c.r(8), l.text_x1, 0};
    l.rows_rect.y1 = l.rows_rect.y0 + viewport;
    if (l.scrollbar)
        l.scrollbar_rect = {l.inner.x1 - c.r(12) - 12 * m.scale, l.rows_rect.y0,
                            l.inner.x1 - c.r(12), l.rows_rect.y1};
    // Counts the rows that fit from the top of the list, whatever the scroll is. This has to be
    // done before the second foot_block call, which uses last_visible for its count of further
    // rows.
    l.last_visible = -1;
    l.rows_per_page = 0;
    for (size_t i = 0; i < l.rows.size(); i++) {
        l.spans.push_back({l.rows[i].top, l.rows[i].top + l.rows[i].height});
        if (l.rows[i].top + l.rows[i].height + l.row_margin <= viewport + 0.5f) {
            l.last_visible = int64_t(i);
            l.rows_per_page++;
        }
    }
    // An empty list still reports one row per page.
    l.rows_per_page = std::max<int64_t>(1, l.rows_per_page);
    if (!empty_spans.empty()) {
        // The block has 16 above its lines and 16 below counted in the centring. At scale 1, one
        // line in a viewport of 76 has (76 - 51) / 2 = 12.5 over the block and starts at 28.5,
        // with 28.5 left beneath it.
        float block_h = c.r(16) + float(empty_spans.size()) * c.r(18.8f);
        float block_top = l.rows_rect.y0 + std::max(0.0f, (viewport - (c.r(16) + block_h)) / 2);
        float centre = (l.text_x0 + l.text_x1) / 2, y = block_top + c.r(16);
        for (const auto& [t, s] : empty_spans) {
            std::string_view part =
                std::string_view(t).substr(size_t(s.start), size_t(s.end - s.start));
            float w = c.width(c.r(13), part);
            l.empty.push_back(
                text_at(Role_Empty, std::round(centre - w / 2), y, w, c.r(18.8f), part));
            y += c.r(18.8f);
        }
    }

    // Foot.
    float foot_top = l.rows_rect.y1 + c.r(8);
    l.foot = {l.inner.x0, foot_top, l.inner.x1, l.inner.y1};
    foot_block(st, l, m, true, inner_w - 2 * c.r(16), foot_top);

    // Scroll, written back to the model.
    st.content_height = l.content;
    st.viewport_height = viewport;
    st.rows_per_page = l.rows_per_page;
    float max_scroll = std::max(0.0f, l.content - viewport);
    // Clamped on each layout, since fewer rows or a taller viewport can leave the old scroll
    // beyond the end.
    st.scroll = std::clamp(st.scroll, 0.0f, max_scroll);
    if (st.reveal_chosen && st.chosen >= 0 && st.chosen < int64_t(l.rows.size())) {
        const Row_Box& r = l.rows[size_t(st.chosen)];
        // Scrolls up just far enough if the chosen row begins above the view; otherwise the
        // current scroll stands.
        float offset = std::min(st.scroll, r.top - l.row_margin);
        float need = r.top + r.height + l.row_margin - viewport;
        if (r.top + r.height + l.row_margin > offset + viewport) {
            offset = need;
            // Going down, snaps to the first row whose top lies at or past the needed offset, so
            // the view begins with a whole row. With tops at 8, 46, 84 and 122, heights of 36 and
            // a viewport of 90, revealing the fourth row needs 76, which is the third row's top
            // less the margin.
            for (const Row_Box& o : l.rows) {
                if (o.top - l.row_margin >= need - 0.5f) {
                    offset = o.top - l.row_margin;
                    break;
                }
            }
        }
        offset = std::clamp(offset, 0.0f, max_scroll);
        // A glide leaves the scroll as it is and sets just the target, so the rest of this layout
        // still uses the old position.
        if (m.glide) {
            st.glide_target = offset;
            st.glide = true;
        } else {
            st.scroll = offset;
        }
    }
    // A reveal request lasts for one layout, even if the chosen index was out of range.
    st.reveal_chosen = false;

    // Named boxes and clipped rows.
    add_box(l, 0, l.inner, -1, "panel");
    add_box(l, 2, l.title.rect, 0, "title");
    add_box(l, 2, l.query.rect, 0, "query");
    if (l.chips_hidden) {
        add_box(l, 1, l.filters.rect, 0, "filters");
        add_box(l, 2, l.filters.label.rect, int64_t(l.boxes.size()) - 1, "filters label");
    } else {
        for (const Chip& ch : l.chips) {
            add_box(l, 1, ch.rect, 0, ch.name);
            // Saved before the label is added, since the size then no longer points at the chip.
            int64_t parent = int64_t(l.boxes.size()) - 1;
            add_box(l, 2, ch.label.rect, parent, ch.name + " label");
            if (!ch.hint.text.empty()) add_box(l, 2, ch.hint.rect, parent, ch.name + " key");
        }
    }
    for (const Mode_Tab& t : l.tabs) {
        add_box(l, 1, t.rect, 0, t.name);
        add_box(l, 2, t.label.rect, int64_t(l.boxes.size()) - 1, t.name + " label");
    }
    add_box(l, 4, l.rows_rect, 0, "rows");
    int64_t rows_box = int64_t(l.boxes.size()) - 1;
    if (l.scrollbar) add_box(l, 4, l.scrollbar_rect, 0, "scrollbar");
    // Turns a row's top in the content into a position on the panel. row_at uses the same sum, and
    // the two have to stay alike for hits to land on the rows as laid out.
    float shift = l.rows_rect.y0 - st.scroll - st.overscroll;
    for (const Row_Box& r : l.rows) {
        Rect sr{l.text_x0, shift + r.top, l.text_x1, shift + r.top + r.height};
        // Rows wholly outside the region get no box. Partly visible ones keep their full
        // rectangle, uncut.
        if (sr.y1 <= l.rows_rect.y0 || sr.y0 >= l.rows_rect.y1) continue;
        add_box(l, 5, sr, rows_box, "row");
        int64_t row_box = int64_t(l.boxes.size()) - 1;
        for (const Panel_Text& t : r.texts)
            add_box(l, 2,
                    {l.text_x0 + t.rect.x0, sr.y0 + t.rect.y0, l.text_x0 + t.rect.x1,
                     sr.y0 + t.rect.y1},
                    row_box, "row text");
        // At the top of the scroll range, records a row that sits closer to the region's edge than
        // the 8 margin; the check below does the same at the bottom. The last value is the
        // distance in design pixels, negative when the row crosses the edge.
        if (st.scroll <= 0.5f && sr.y0 < l.rows_rect.y0 + 8 * m.scale - 0.5f)
            l.clips.push_back({"row", sr, l.rows_rect, 1, (sr.y0 - l.rows_rect.y0) / m.scale});
        if (st.scroll >= max_scroll - 0.5f && sr.y1 > l.rows_rect.y1 - 8 * m.scale + 0.5f)
            l.clips.push_back({"row", sr, l.rows_rect, 0, (l.rows_rect.y1 - sr.y1) / m.scale});
    }
    for (const Panel_Text& t : l.empty) add_box(l, 2, t.rect, rows_box, "empty");
    for (const Panel_Text& t : l.foot_texts)
        add_box(l, 2, t.role == Role_Key_Cap ? t.cap : t.rect, 0, "foot");
    return l;
}

// Reads the scroll from the state, so a hit follows scrolling done since the layout was made. The
// left and top edges belong to a row, the right and bottom ones don't, and the gap between two
// rows gives -1.
int64_t row_at(const Panel_State& st, const Panel_Layout& l, float x, float y) {
    const Rect& r = l.rows_rect;
    if (x < r.x0 || x >= r.x1 || y < r.y0 || y >= r.y1) return -1;
    for (size_t i = 0; i < l.rows.size(); i++) {
        float top = r.y0 + l.rows[i].top - st.scroll - st.overscroll;
        if (y >= top && y < top + l.rows[i].height) return int64_t(i);
    }
    return -1;
}

std::string dump_layout(const Panel_Layout& l) {
    std::string out;
    char b[256];
    auto rect = [&](const char* what, const Rect& r) {
        snprintf(b, sizeof b, "%s %.1f %.1f %.1f %.1f\n", what, r.x0, r.y0, r.x1, r.y1);
        out += b;
    };
    auto text = [&](const char* what, const Panel_Text& t) {
        snprintf(b, sizeof b, "%s role=%d %.1f %.1f %.1f %.1f ", what, int(t.role), t.rect.x0,
                 t.rect.y0, t.rect.x1, t.rect.y1);
        out += b;
        // Appended directly instead of through the fixed buffer, so a long command isn't cut
        // short.
        out += "\"" + t.text + "\"\n";
    };
    snprintf(b, sizeof b, "scale %.2f cell %.1f below %d chips_hidden %d scrollbar %d\n", l.scale,
             l.cell, int(l.opens_below), int(l.chips_hidden), int(l.scrollbar));
    out += b;
    rect("panel", l.panel);
    rect("inner", l.inner);
    text("title", l.title);
    text("query", l.query);
    snprintf(b, sizeof b, "query_start %lld caret_x %.1f\n", (long long)l.query_start, l.caret_x);
    out += b;
    for (const Mode_Tab& t : l.tabs) {
        rect(t.on ? "tab on" : "tab", t.rect);
        text(" label", t.label);
    }
    for (const Chip& c : l.chips) {
        rect(c.on ? "chip on" : "chip", c.rect);
        text(" label", c.label);
        if (!c.hint.text.empty()) text(" key", c.hint);
    }
    if (l.chips_hidden) {
        rect(l.filters.on ? "filters on" : "filters", l.filters.rect);
        text(" label", l.filters.label);
    }
    if (l.menu_shown) {
        rect("menu", l.menu);
        for (const Menu_Row& r : l.menu_rows)
            rect(r.kind == Menu_Entry ? " entry" : " row", r.rect);
        for (const Panel_Text& t : l.menu_texts) text(" text", t);
    }
    rect("rows", l.rows_rect);
    snprintf(b, sizeof b, "content %.1f last_visible %lld per_page %lld\n", l.content,
             (long long)l.last_visible, (long long)l.rows_per_page);
    out += b;
    for (const Row_Box& r : l.rows) {
        snprintf(b, sizeof b, "row top %.1f height %.1f%s\n", r.top, r.height,
                 r.multi ? " multi" : "");
        out += b;
        for (const Panel_Text& t : r.texts) text(" text", t);
    }
    if (l.scrollbar) rect("scrollbar", l.scrollbar_rect);
    for (const Panel_Text& t : l.empty) text("empty", t);
    rect("foot", l.foot);
    for (const Panel_Text& t : l.foot_texts) text(" text", t);
    // Boxes and clips appear only as counts, so a moved box that keeps the count doesn't show
    // here.
    snprintf(b, sizeof b, "boxes %zu clips %zu\n", l.boxes.size(), l.clips.size());
    out += b;
    return out;
}

// Takes the current offset and returns the new one. The grip carries the drag or paging state from
// one call to the next, so the caller keeps the same one for a scrollbar.
float scroll_update(Scroll_Grip& g, const Rect& track, float visible, float content, float offset,
                    float pointer, bool on_track, bool grab, bool held, float scale) {
    // Written as negations so that a NaN size also ends up here. Content that fits clears the grip
    // and returns to the top.
    if (!(visible > 0) || !(content > visible + 0.5f)) {
        g = {};
        return 0;
    }
    g.hover = on_track;
    const float range = std::max(content - visible, 0.0f);
    const float fraction = range > 0 ? std::clamp(offset / range, 0.0f, 1.0f) : 0;
    const float length = track.y1 - track.y0;
    // The thumb's share of the track equals the visible share of the content, with a minimum of 28
    // design pixels and the track as its maximum. With 400 visible of 2000 and a track of 400 it
    // is 80, and an offset of 800 out of 1600 puts it 160 down.
    const float thumb =
        std::min(std::max(visible * length / std::max(content, 1.0f), 28 * scale), length);
    const float start = fraction * (length - thumb) + track.y0;
    if (grab && on_track) {
        if (pointer >= start && pointer < start + thumb) {
            g.drag = true;
            // Remembers where on the thumb the press landed, so the thumb doesn't jump to the
            // pointer when the drag begins.
            g.grab = pointer - start;
        } else {
            g.paging = pointer < start ? -1 : 1;
            // A press beside the thumb moves nine tenths of a view toward the pointer, leaving a
            // tenth of the old view visible.
            offset += float(g.paging) * 0.9f * visible;
        }
    }
    if (held) {
        if (g.drag) {
            // The reverse of the start computation above. In the same example, with the grab at 10
            // and the track starting at 0, a pointer at 202 gives 192 / 320 = 0.6 and an offset of
            // 960. A thumb that fills the track leaves no travel, so dividing is avoided.
            const float free = length - thumb;
            offset =
                free > 0 ? std::clamp((pointer - g.grab - track.y0) / free, 0.0f, 1.0f) * range : 0;
        } else if (!grab && g.paging != 0) {
            // On calls after the press, paging goes on in steps of 0.09 of a view until the thumb
            // reaches the pointer, then stops for good. The speed thus depends on how often this
            // is called.
            const bool beyond = g.paging < 0 ? pointer < start : pointer >= start + thumb;
            if (beyond) offset += float(g.paging) * 0.09f * visible;
            else g.paging = 0;
        }
    } else {
        g.drag = false;
        g.paging = 0;
    }
    return std::clamp(offset, 0.0f, range);
}

} // namespace histpanel
