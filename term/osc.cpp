// Operating-system commands: titles, working folder, hyperlinks, palette and dynamic colours
// with their queries, clipboard writes, progress, shell-integration marks and the typed
// command line. Tests: term/test/osc_test.cpp.
#include <algorithm>

#include "base/number.h"
#include "term/parser.h"

namespace term {

// Clipboard data longer than Base64 of 1 MiB is refused rather than cut into a wrong text.
constexpr size_t clipboard_b64_max = 1398106;
// A larger state is stored as this one, so 7 becomes 4.
constexpr int64_t progress_state_max = 4; // none, normal, error, indeterminate, paused
constexpr int64_t progress_value_max = 100;

// Digits only, below 256.
static bool parse_index(std::string_view s, int* out) {
    // Three digits keep v at 999 or below, so it cannot overflow. "007" gives 7, and "256" fails
    // the range test; *out is written only on success.
    if (s.empty() || s.size() > 3) return false;
    int v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    if (v > 255) return false;
    *out = v;
    return true;
}

// Leading digits of s as a number (0 when there are none).
static int64_t leading_number(std::string_view s) {
    int64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') break;
        v = v * 10 + (c - '0');
        // "99999" stops here at 9999 with the fifth digit unread, and the caller lowers that to
        // its own maximum.
        if (v > progress_value_max * 10) break; // clamped by the caller; stop before overflow
    }
    return v;
}

// Calls f on each ';'-separated item of s.
template <class F>
static void for_each_item(std::string_view s, F f) {
    // An empty s still gives one empty item, and "a;;b" gives three, so f must accept empty views.
    size_t start = 0;
    while (true) {
        size_t semi = s.find(';', start);
        f(s.substr(start, semi == std::string_view::npos ? std::string_view::npos : semi - start));
        if (semi == std::string_view::npos) return;
        start = semi + 1;
    }
}

// A reply ends the way its request did, with BEL or with ESC and a backslash.
static const char* terminator(const Terminal& t) { return t.parser.bel_ended ? "\a" : "\033\\"; }

static std::string title_text(std::string_view a) {
    std::string s = sanitize(a);
    // The cap is applied after sanitizing, so it bounds the bytes that are really kept.
    if (s.size() > title_max) s.resize(title_max);
    return s;
}

static void palette_command(Terminal& t, std::string_view a) {
    std::vector<std::string_view> items;
    for_each_item(a, [&](std::string_view item) { items.push_back(item); });
    // Items are read as pairs of index and colour, and an odd last item is ignored. A bad index
    // skips its whole pair, so in "300;?;2;?" entry 2 is still answered.
    for (size_t i = 0; i + 1 < items.size(); i += 2) {
        int index;
        if (!parse_index(items[i], &index)) continue;
        if (items[i + 1] == "?") {
            std::string spec = color_spec_text(palette_resolve(t, index));
            reply_printf(t, "\033]4;%d;%s%s", index, spec.c_str(), terminator(t));
        } else {
            uint32_t rgb;
            if (parse_color(items[i + 1], &rgb)) {
                // The flag tells an entry set to black, with rgb 0, from one reset to plain 0.
                t.colors.palette[index] = palette_override | rgb;
                t.changes.dirty = true;
            }
        }
    }
}

// Each further item belongs to the next number: 10 with three items covers 10, 11 and 12, and 11
// with "?;?" answers for 11 and 12. Items past 12 are ignored.
static void dynamic_colors(Terminal& t, int64_t number, std::string_view a) {
    for_each_item(a, [&](std::string_view item) {
        if (number > 12) return;
        int entry = palette_fg + (int)(number - 10);
        if (item == "?") {
            std::string spec = color_spec_text(palette_resolve(t, entry));
            reply_printf(t, "\033]%d;%s%s", (int)number, spec.c_str(), terminator(t));
        } else {
            uint32_t rgb;
            if (parse_color(item, &rgb)) {
                t.colors.palette[entry] = palette_override | rgb;
                t.changes.dirty = true;
            }
        }
        // Counts up even when the item was no valid colour, so the following items keep their
        // places.
        ++number;
    });
}

static void hyperlink(Terminal& t, std::string_view a) {
    size_t semi = a.find(';');
    // Without a ';' the current link stays, whereas an empty URI after it ends the link. Only the
    // first ';' splits, so later ones remain part of the URI.
    if (semi == std::string_view::npos) return;
    std::string_view params = a.substr(0, semi), uri = a.substr(semi + 1);
    std::string_view id;
    size_t start = 0;
    while (start <= params.size()) {
        size_t colon = params.find(':', start);
        std::string_view p = params.substr(
            start, colon == std::string_view::npos ? std::string_view::npos : colon - start);
        // Parameters other than the id are passed over, and the last id wins: "id=a:id=b" gives
        // "b".
        if (p.substr(0, 3) == "id=") id = p.substr(3);
        if (colon == std::string_view::npos) break;
        start = colon + 1;
    }
    // Links live as long as the terminal, so both parts of the key are bounded: an id as long
    // as a whole string would let a program pin gigabytes in 65,000 links.
    if (!uri.empty() && uri.size() <= link_text_max && id.size() <= link_text_max)
        t.cursor.pen.link = link_intern(t, uri, id);
    else t.cursor.pen.link = 0;
}

// The number before the first ';' selects the command and the rest is its argument, empty when
// there is no ';'. Both are views into the parser's string, so whatever must outlast the call has
// to be copied.
void osc_dispatch(Terminal& t) {
    std::string_view s = str_view(t.parser);
    size_t semi = s.find(';');
    std::string_view num = s.substr(0, semi);
    std::string_view a = semi == std::string_view::npos ? std::string_view() : s.substr(semi + 1);
    int64_t number;
    if (!base::parse_decimal(num, &number)) return;
    switch (number) {
    case 0:
        t.text.title = title_text(a);
        t.text.icon_title = t.text.title;
        t.text.title_changed = true;
        t.changes.dirty = true;
        break;
    case 1:
        t.text.icon_title = title_text(a);
        t.changes.dirty = true;
        break;
    case 2:
        t.text.title = title_text(a);
        t.text.title_changed = true;
        t.changes.dirty = true;
        break;
    case 4: palette_command(t, a); break;
    case 7:
        t.text.cwd.clear();
        // A path that is too long leaves the folder empty, neither cut short nor still naming the
        // previous one.
        if (a.size() < cwd_max) t.text.cwd.assign(a);
        break;
    case 8: hyperlink(t, a); break;
    case 9:
        if (a.substr(0, 2) == "4;") {
            std::string_view rest = a.substr(2);
            size_t k = rest.find(';');
            // "4;1;50" gives state 1 and value 50; "4;1" has no second part and gives value 0.
            // Both are clamped before the cast to uint8_t, which would otherwise wrap larger
            // numbers.
            int64_t state = leading_number(rest.substr(0, k));
            int64_t value = k == std::string_view::npos ? 0 : leading_number(rest.substr(k + 1));
            t.outbox.progress_state = (uint8_t)std::min(state, progress_state_max);
            t.outbox.progress_value = (uint8_t)std::min(value, progress_value_max);
            t.changes.dirty = true;
        } else if (a.substr(0, 2) == "9;") {
            // Quotes around the path are stripped before its length is checked, so they do not
            // count towards the limit.
            std::string_view path = a.substr(2);
            while (!path.empty() && path.front() == '"') path.remove_prefix(1);
            while (!path.empty() && path.back() == '"') path.remove_suffix(1);
            t.text.cwd.clear();
            if (path.size() < cwd_max) t.text.cwd.assign(path);
        }
        break;
    case 10:
    case 11:
    case 12: dynamic_colors(t, number, a); break;
    case 52: {
        size_t k = a.find(';');
        if (k == std::string_view::npos) break;
        // The part before this ';' is not looked at, so every selection name writes the same
        // clipboard.
        std::string_view data = a.substr(k + 1);
        if (data == "?" || data.size() >= clipboard_b64_max) break; // programs may not read it
        // Cleared first, so a new write replaces one that is still pending.
        t.outbox.clipboard.clear();
        base64_decode_into(t.outbox.clipboard, data);
        t.outbox.clipboard_pending = true;
        t.changes.dirty = true;
        break;
    }
    case 104:
        if (a.empty()) {
            // Without an argument, entries 0 to 255 are reset; otherwise only the listed ones are,
            // and items that are no valid index are skipped.
            for (int i = 0; i < 256; ++i) t.colors.palette[i] = 0;
        } else {
            for_each_item(a, [&](std::string_view item) {
                int index;
                if (parse_index(item, &index)) t.colors.palette[index] = 0;
            });
        }
        t.changes.dirty = true;
        break;
    case 110:
    case 111:
    case 112:
        // Resets the entry that the number 100 lower sets: 111 clears palette_fg + 1, which
        // dynamic_colors fills for 11.
        t.colors.palette[palette_fg + (number - 110)] = 0;
        t.changes.dirty = true;
        break;
    case 133: shell_mark(t, a); break;
    case 1337: iterm_dispatch(t, a); break;
    case 6973: command_report(t, a); break;
    default: break;
    }
}

} // namespace term
