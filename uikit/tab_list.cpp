// The tab list: folding, matching the filter's words against each tab's label, the panel's
// place and its rows; and the one-line editor its filter shares with the title editor (typing,
// the caret and erasing keys over whole UTF-8 characters). Declared in uikit/tabs.h; covered by
// uikit/test/tabs_test.cpp.
#include <algorithm>
#include <cmath>

#include "base/utf8.h"
#include "regex/unicode.h"
#include "uikit/tabs.h"

namespace uikit {

namespace {

// Shared by refresh, move and place, which must agree on it for the chosen row to stay in view.
constexpr int64_t rows_shown = 12;

// The base letter of an accented Latin small letter, 0 for any other.
char base_letter(uint32_t c) {
    // Only small letters are listed, so tab_fold lowers a character before asking: É becomes é,
    // then 'e'. Both ends of a range count.
    struct Range {
        uint32_t from, to;
        char letter;
    };
    static constexpr Range ranges[] = {
        {0xe0, 0xe5, 'a'},   {0x101, 0x101, 'a'}, {0x103, 0x103, 'a'}, {0x105, 0x105, 'a'},
        {0xe7, 0xe7, 'c'},   {0x107, 0x107, 'c'}, {0x109, 0x109, 'c'}, {0x10b, 0x10b, 'c'},
        {0x10d, 0x10d, 'c'}, {0x10f, 0x10f, 'd'}, {0x111, 0x111, 'd'}, {0xe8, 0xeb, 'e'},
        {0x113, 0x113, 'e'}, {0x115, 0x115, 'e'}, {0x117, 0x117, 'e'}, {0x119, 0x119, 'e'},
        {0x11b, 0x11b, 'e'}, {0x11d, 0x11d, 'g'}, {0x11f, 0x11f, 'g'}, {0x121, 0x121, 'g'},
        {0x123, 0x123, 'g'}, {0xec, 0xef, 'i'},   {0x129, 0x129, 'i'}, {0x12b, 0x12b, 'i'},
        {0x12d, 0x12d, 'i'}, {0x12f, 0x12f, 'i'}, {0x131, 0x131, 'i'}, {0x13a, 0x13a, 'l'},
        {0x13c, 0x13c, 'l'}, {0x13e, 0x13e, 'l'}, {0x142, 0x142, 'l'}, {0xf1, 0xf1, 'n'},
        {0x144, 0x144, 'n'}, {0x146, 0x146, 'n'}, {0x148, 0x148, 'n'}, {0xf2, 0xf6, 'o'},
        {0xf8, 0xf8, 'o'},   {0x14d, 0x14d, 'o'}, {0x14f, 0x14f, 'o'}, {0x151, 0x151, 'o'},
        {0x155, 0x155, 'r'}, {0x157, 0x157, 'r'}, {0x159, 0x159, 'r'}, {0x15b, 0x15b, 's'},
        {0x15d, 0x15d, 's'}, {0x15f, 0x15f, 's'}, {0x161, 0x161, 's'}, {0x163, 0x163, 't'},
        {0x165, 0x165, 't'}, {0xf9, 0xfc, 'u'},   {0x169, 0x169, 'u'}, {0x16b, 0x16b, 'u'},
        {0x16d, 0x16d, 'u'}, {0x16f, 0x16f, 'u'}, {0x171, 0x171, 'u'}, {0x173, 0x173, 'u'},
        {0xfd, 0xfd, 'y'},   {0xff, 0xff, 'y'},   {0x177, 0x177, 'y'}, {0x17a, 0x17a, 'z'},
        {0x17c, 0x17c, 'z'}, {0x17e, 0x17e, 'z'},
    };
    for (const Range& r : ranges)
        if (c >= r.from && c <= r.to) return r.letter;
    return 0;
}

bool white(uint32_t c) {
    // Unicode's White_Space characters, so a no-break space also parts words.
    return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f ||
           c == 0x205f || c == 0x3000;
}

// The filter's words, folded, split at white space.
std::vector<std::string> words_of(std::string_view filter) {
    // Starts with one empty word so back() is valid; runs of spaces add no more, and a trailing
    // empty word is removed below.
    std::vector<std::string> words(1);
    for (size_t at = 0; at < filter.size();) {
        base::Utf8_Decoded d = base::utf8_decode(filter, at);
        // Moves on at least one byte even if the decoder reports none, or the loop would not end.
        size_t len = d.len > 0 ? d.len : 1;
        if (white(d.cp)) {
            if (!words.back().empty()) words.emplace_back();
        } else {
            words.back().append(filter.substr(at, len));
        }
        at += len;
    }
    if (words.back().empty()) words.pop_back();
    // Must be the same folding as the labels get, or case and accents would prevent a match.
    for (std::string& w : words) w = tab_fold(w);
    return words;
}

} // namespace

// "Ñandú" becomes "nandu". The result may be shorter in bytes, so offsets in it do not apply to
// the original text. Separate combining marks are kept.
std::string tab_fold(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t at = 0; at < text.size();) {
        base::Utf8_Decoded d = base::utf8_decode(text, at);
        at += d.len > 0 ? d.len : 1;
        uint32_t c = (uint32_t)regex::simple_lower((int32_t)d.cp);
        if (char b = base_letter(c)) out.push_back(b);
        else base::utf8_append(out, c);
    }
    return out;
}

void tab_list_refresh(Tab_List& l, const std::vector<Tab_Item>& items, int64_t current,
                      bool force) {
    const std::string& filter = l.filter.text;
    // Titles edited or tabs reordered without a change in count are not noticed here; such callers
    // pass force.
    if (!force && filter == l.last_filter && l.last_count == (int64_t)items.size()) return;
    const bool changed = force || filter != l.last_filter;
    const std::vector<std::string> words = words_of(filter);
    l.matches.clear();
    for (size_t i = 0; i < items.size(); ++i) {
        const Tab_Item& it = items[i];
        // A label replaces title and subtitle in the search, so a labelled tab is not found by its
        // title.
        const std::string text =
            tab_fold(it.label.empty() ? it.title + " " + it.subtitle : it.label);
        bool all = true;
        // Words match anywhere and in any order: "log ser" finds "server logs". No words match
        // every tab.
        for (const std::string& w : words) all = all && text.find(w) != std::string::npos;
        if (all) l.matches.push_back((int64_t)i);
    }
    l.last_filter = filter;
    l.last_count = (int64_t)items.size();
    if (changed) {
        // The chosen row shown with the rows scrolled no further than that needs, whatever the
        // wheel did before; once placed, the rows the window has room for keep it in view.
        int64_t row = 0;
        // An empty filter chooses the current tab's row; a typed one chooses the first match.
        if (filter.empty())
            for (size_t k = 0; k < l.matches.size(); ++k)
                if (l.matches[k] == current) row = (int64_t)k;
        l.row = row;
        const float h = l.row_height > 0 ? l.row_height : 48;
        const float shown = (float)std::min<int64_t>((int64_t)l.matches.size(), rows_shown) * h;
        // Row 20 of 30 at 48 px: 21 × 48 - 12 × 48 = 432 puts it last in view. Row 5 would give a
        // negative value, hence 0.
        l.scroll = std::max(0.0f, (float)(row + 1) * h - shown);
        l.bring_row = true;
    }
    // Needed even when only the count changed, since closed tabs may leave the row past the end;
    // with no matches it is 0.
    l.row = std::clamp<int64_t>(l.row, 0, std::max<int64_t>(0, (int64_t)l.matches.size() - 1));
}

namespace {

// Scrolls just enough that the chosen row stands inside rows `shown` pixels high.
void row_in_view(Tab_List& l, float h, float shown) {
    // A row above the view lowers the scroll to its top, one below raises it to show its bottom,
    // and one already in view changes nothing.
    float top = std::min(l.scroll, (float)l.row * h);
    top = std::max(top, (float)(l.row + 1) * h - shown);
    l.scroll = std::max(top, 0.0f);
}

} // namespace

// `to` is not checked here, so callers pass an index within matches.
void tab_list_move(Tab_List& l, int64_t to) {
    l.row = to;
    const float h = l.row_height > 0 ? l.row_height : 48;
    // Once placed, the rows that fit the window, which may be fewer than twelve.
    const float placed = l.rows.y1 - l.rows.y0;
    const float shown = l.row_height > 0 && placed > 0
                            ? placed
                            : (float)std::min<int64_t>((int64_t)l.matches.size(), rows_shown) * h;
    row_in_view(l, h, shown);
    // Asks tab_list_place to repeat this with the height it settles on.
    l.bring_row = true;
}

void tab_list_place(Tab_List& l, const Box& anchor, float width, float height, float strip_bottom,
                    float scale) {
    const float k = scale, row_h = 48 * k;
    l.row_height = row_h;
    const float w = std::min(360 * k, width - 16 * k);
    float right = anchor.empty() ? width - 8 * k : anchor.x1;
    float left = right - w;
    // The left margin goes first; as w leaves 8 px on both sides, the right-hand correction cannot
    // undo it.
    if (left < 8 * k) left = 8 * k;
    if (left + w > width - 8 * k) left = width - 8 * k - w;
    right = left + w;
    l.field = {left + 16 * k, strip_bottom + 20 * k, right - 16 * k, strip_bottom + 52 * k};
    const float rows_top = l.field.y1 + 8 * k;
    const int64_t n = (int64_t)l.matches.size();
    // Keeps 16 px of padding under the rows and 8 px below the panel. At scale 1, height 600 and
    // strip bottom 40, the rows start at 100, so 476 / 48 lets 9 fit.
    const int64_t fit = (int64_t)std::floor((height - 8 * k - 16 * k - rows_top) / row_h);
    // At least one row, even where fit is 0 or negative.
    const int64_t r = std::min<int64_t>(rows_shown, std::max<int64_t>(1, std::min(n, fit)));
    const float rows_h = n == 0 ? 40 * k : (float)r * row_h;
    l.rows = {left + 16 * k, rows_top, right - 16 * k, rows_top + rows_h};
    l.panel = {left, strip_bottom + 4 * k, right, l.rows.y1 + 16 * k};
    // A window too low for twelve rows still shows the row just chosen.
    if (n > 0 && l.bring_row) row_in_view(l, row_h, rows_h);
    // Cleared once used, so later wheel scrolling is not pulled back to the chosen row.
    l.bring_row = false;
    // A larger window or fewer matches may leave the scroll past the end: 30 rows with 9 showing
    // stop at 1440 - 432 = 1008.
    l.scroll = std::clamp(l.scroll, 0.0f, std::max(0.0f, row_h * (float)n - rows_h));
}

int64_t tab_list_row_at(const Tab_List& l, Vec2 p) {
    if (p.x < l.rows.x0 || p.x >= l.rows.x1 || p.y < l.rows.y0 || p.y >= l.rows.y1) return -1;
    // With a scroll of 432, a point 10 px down gives 442 / 48, row 9. This indexes matches, not
    // the tabs. The floor of 1 avoids dividing by an unset row height.
    int64_t k = (int64_t)std::floor((p.y - l.rows.y0 + l.scroll) / std::max(1.0f, l.row_height));
    return k >= 0 && k < (int64_t)l.matches.size() ? k : -1;
}

namespace {

bool continuation(char c) { return ((unsigned char)c & 0xC0) == 0x80; }

constexpr int64_t key_backspace = 259, key_delete = 261, key_right = 262, key_left = 263,
                  key_home = 268, key_end = 269;

} // namespace

// Indices are byte offsets: from the end of "aé", offset 3, this steps over both bytes of é to 1.
int64_t tab_edit_prev(std::string_view text, int64_t index) {
    int64_t at = std::min<int64_t>(index, (int64_t)text.size());
    if (at <= 0) return 0;
    --at;
    while (at > 0 && continuation(text[(size_t)at])) --at;
    return at;
}

int64_t tab_edit_next(std::string_view text, int64_t index) {
    const int64_t n = (int64_t)text.size();
    if (index >= n) return n;
    int64_t at = std::max<int64_t>(index, 0) + 1;
    while (at < n && continuation(text[(size_t)at])) ++at;
    return at;
}

bool tab_edit_insert(Tab_Edit& e, uint32_t cp) {
    if (cp < 0x20 || cp == 0x7f) return false;
    // Comes after the control character test, so a refused character does not wipe the selected
    // text.
    if (e.all) {
        e.text.clear();
        e.cursor = 0;
        e.all = false;
    }
    // Surrogates and values past the last code point have no valid UTF-8 form, so the replacement
    // character goes in.
    if ((cp >= 0xd800 && cp <= 0xdfff) || cp > 0x10ffff) cp = 0xfffd;
    std::string ch;
    base::utf8_append(ch, cp);
    const size_t at = (size_t)std::clamp<int64_t>(e.cursor, 0, (int64_t)e.text.size());
    e.text.insert(at, ch);
    e.cursor = (int64_t)(at + ch.size());
    return true;
}

bool tab_edit_key(Tab_Edit& e, int64_t key) {
    if (key & (tab_key_command | tab_key_alt)) return false;
    const int64_t code = key & 0xffffffff, n = (int64_t)e.text.size();
    e.cursor = std::clamp<int64_t>(e.cursor, 0, n);
    switch (code) {
    case key_backspace:
    case key_delete:
        if (e.all) {
            e.text.clear();
            e.cursor = 0;
        } else if (code == key_backspace) {
            const int64_t from = tab_edit_prev(e.text, e.cursor);
            e.text.erase((size_t)from, (size_t)(e.cursor - from));
            e.cursor = from;
        } else {
            // At the end of the text both offsets are equal and nothing is erased.
            e.text.erase((size_t)e.cursor, (size_t)(tab_edit_next(e.text, e.cursor) - e.cursor));
        }
        break;
    // With everything selected, right and left only drop the selection, at the end or the start.
    case key_right: e.cursor = e.all ? n : tab_edit_next(e.text, e.cursor); break;
    case key_left: e.cursor = e.all ? 0 : tab_edit_prev(e.text, e.cursor); break;
    case key_home: e.cursor = 0; break;
    case key_end: e.cursor = n; break;
    // Returns before the selection flag is cleared, so an unhandled key keeps the selection.
    default: return false;
    }
    e.all = false;
    return true;
}

} // namespace uikit
