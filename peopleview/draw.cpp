// Drawing the people panel: header, search, chips, the list of requests, friends and groups,
// the selected person's or group's card, the open sheet with the Add sheet's link, code, QR code
// and Kivo name tabs, and the list of what waits for an answer. Every press target goes to the
// host's hit hook. Covered by peopleview/test/peopleview_test.cpp.
#include <algorithm>
#include <cmath>

#include "base/unicode.h"
#include "base/utf8.h"
#include "peopleview/peopleview.h"
#include "regex/unicode.h"
#include "uikit/paint.h"

namespace peopleview {
namespace {

using render::Vec2;

constexpr UI_Color black(float a) { return {0, 0, 0, a}; }

// Mixes the alpha along with the colours. t runs from 0, giving a, to 1, giving b, and is not
// clamped.
UI_Color mix(UI_Color a, UI_Color b, float t) {
    return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t,
            a.a + (b.a - a.a) * t};
}

// What the drawing helpers share during one call of build_rows. Positions and widths passed to its
// methods are in pixels, while text sizes and corner radii are in unscaled units that the methods
// scale themselves. Passing a radius through u() first would scale it twice.
struct Pen {
    People_View& v;
    Host& h;
    float s;
    // Border width, already in pixels, so it is not passed through u().
    float bw;
    float u(float n) const { return n * s; }
    // y is the baseline. The return value is the advance, which callers add to x to place what
    // follows; without a draw hook it is 0. Callers set `other` for text holding people's names or
    // titles, such as a row's label.
    float text(std::string_view t, float x, float y, float size, UI_Color c, bool bold = false,
               bool other = false) {
        return h.draw_text ? h.draw_text(h.user, t, x, y, u(size), c, bold, other) : 0;
    }
    float width(std::string_view t, float size, bool bold = false) {
        return h.measure ? h.measure(h.user, t, u(size), bold) : 0;
    }
    // The text cut with "…" to fit the width (a few measurements, however long it is).
    std::string fit(std::string_view t, float size, float max_w, bool bold = false) {
        if (width(t, size, bold) <= max_w) return std::string(t);
        // Steps back from a UTF-8 continuation byte to the start of its character, so a cut never
        // splits one. The end of the text counts as a valid cut.
        auto start = [&](size_t i) {
            while (i > 0 && i < t.size() && (uint8_t(t[i]) & 0xC0) == 0x80) --i;
            return i;
        };
        // Measures with the "…" included, since that is what gets drawn after a cut.
        auto fits = [&](size_t n) {
            return width(std::string(t.substr(0, n)) + "…", size, bold) <= max_w;
        };
        // Past this many bytes nothing more could show on one line.
        size_t lo = 0, hi = start(std::min<size_t>(t.size(), 4096));
        // Binary search over byte counts. lo is 0 or a cut known to fit, and hi is the longest cut
        // still possible. If not even one character fits, lo stays 0 and the result is "…" alone.
        while (lo < hi) {
            size_t mid = start(lo + (hi - lo + 1) / 2);
            // Snapping back to a character start can land on lo again, which would loop forever.
            // With a two-byte character at lo 0 and hi 2, the middle 1 snaps to 0, so the whole
            // character is tried instead and mid becomes 2.
            if (mid <= lo) mid = lo + std::max<size_t>(1, base::utf8_decode(t, lo).len);
            if (mid > hi) break;
            if (fits(mid)) lo = mid;
            else hi = start(mid - 1);
        }
        // Spaces before the cut are dropped, so "Anna Maria" cut after "Anna " reads "Anna…".
        std::string_view kept = t.substr(0, lo);
        while (!kept.empty() && kept.back() == ' ') kept.remove_suffix(1);
        return std::string(kept) + "…";
    }
    void rect(float x0, float y0, float x1, float y1, UI_Color c) {
        render::ui_rect(*h.batch, x0, y0, x1, y1, c);
    }
    void rrect(float x0, float y0, float x1, float y1, float r, UI_Color c) {
        render::ui_round_rect(*h.batch, x0, y0, x1, y1, u(r), c);
    }
    // An outline and a fill inset by the border width.
    void framed(float x0, float y0, float x1, float y1, float r, UI_Color outline, UI_Color fill) {
        render::ui_round_rect(*h.batch, x0, y0, x1, y1, u(r), outline);
        // The fill is painted over the outline's full shape, so what shows as the border is the
        // uncovered rim. The inner radius shrinks by the same width to keep the rim even round the
        // corners, and stops at 0.
        render::ui_round_rect(*h.batch, x0 + bw, y0 + bw, x1 - bw, y1 - bw,
                              std::max(0.0f, u(r) - bw), fill);
    }
    void hit(int64_t code, Rect r) {
        if (h.on_hit) h.on_hit(h.user, code, r);
    }
    bool hovered(Rect r) const {
        return h.mouse_in && r.contains((float)h.mouse_x, (float)h.mouse_y);
    }
    // Overwrites the batch's clip; nothing is stacked. Code that narrows it for one item has to
    // put the old values back, as the link box in add_sheet does.
    void clip(float x0, float y0, float x1, float y1) {
        float* c = h.batch->clip;
        c[0] = x0, c[1] = y0, c[2] = x1, c[3] = y1;
    }
};

// Indexes the table without a range check. Some callers compute the index, such as T(5 + f) for
// the chips and T(72 + i) for the tabs, so those texts must stay next to each other and in the
// order of their enums.
const char* T(int n) { return texts[n]; }

void button(Pen& p, std::string_view label, int64_t code, bool primary, bool danger, Rect r,
            bool other = false) {
    // Hovering raises the face by one unit and darkens the shadow. The hovered and pressed
    // rectangle stays where it was, so the lift can't move the button out from under the pointer
    // and make it flicker.
    bool hov = p.hovered(r);
    float lift = hov ? p.u(1) : 0;
    p.rrect(r.x0, r.y0 + p.u(1), r.x1, r.y1 + p.u(1), 9, black(hov ? 0.3f : 0.18f));
    UI_Color outline, fill, ink;
    // Danger with primary fills the whole button in the busy colour; danger alone colours just the
    // label.
    if (primary && danger)
        outline = mix(p.h.busy, black(1), 0.2f), fill = p.h.busy, ink = p.h.on_accent;
    else if (primary)
        outline = mix(p.h.accent, black(1), 0.2f), fill = p.h.accent, ink = p.h.on_accent;
    else
        outline = hov ? mix(p.h.line, p.h.accent, 0.5f) : p.h.line, fill = p.h.field,
        ink = danger ? p.h.busy : p.h.text;
    p.framed(r.x0, r.y0 - lift, r.x1, r.y1 - lift, 9, outline, fill);
    // Measured in the same size and weight as it is drawn, or the label would sit off centre. The
    // baseline goes 0.34 of the text size below the middle, which centres the letters by eye.
    float w = p.width(label, 13, true);
    p.text(label, (r.x0 + r.x1 - w) / 2, (r.y0 + r.y1) / 2 - lift + 0.34f * p.u(13), 13, ink, true,
           other);
    p.hit(code, r);
}

// `extra` is the padding of both sides together. The size and weight must match those in button,
// which centres the label in whatever rectangle it gets and doesn't cut it.
float button_w(Pen& p, std::string_view label, float extra = 28) {
    return p.u(extra) + p.width(label, 13, true);
}

// y is the baseline, so the press area reaches further up than down. The returned width leaves out
// the press area's margin, so callers add their own gap before the next item.
float link(Pen& p, std::string_view label, int64_t code, float x, float y, UI_Color c) {
    float w = p.width(label, 12.5f);
    Rect r{x - p.u(2), y - p.u(12.5f), x + w + p.u(2), y + p.u(6)};
    p.text(label, x, y, 12.5f, c);
    if (p.hovered(r)) p.rect(x, y + p.u(2), x + w, y + p.u(3), c);
    p.hit(code, r);
    return w;
}

// A link right-aligned at x.
float link_right(Pen& p, std::string_view label, int64_t code, float right, float y, UI_Color c) {
    float w = p.width(label, 12.5f);
    link(p, label, code, right - w, y, c);
    return w;
}

// 32-bit FNV-1a; the unsigned product wraps on purpose. Going through unsigned char keeps bytes
// from 0x80 up from being sign-extended. The same id hashes alike in every run, which std::hash
// does not promise.
uint32_t fnv32(std::string_view s) {
    uint32_t h = 2166136261u;
    for (unsigned char c : s) h = (h ^ c) * 16777619u;
    return h;
}

void initials(Pen& p, std::string_view id, std::string_view name, bool group, float cx, float cy,
              float r) {
    // A host that draws the avatar itself returns true, and the letters are skipped.
    if (p.h.draw_avatar && p.h.draw_avatar(p.h.user, name, group, cx, cy, r)) return;
    static const UI_Color pastel[5] = {{0.86f, 0.93f, 0.95f, 1},
                                       {0.97f, 0.88f, 0.93f, 1},
                                       {0.89f, 0.95f, 0.89f, 1},
                                       {0.98f, 0.94f, 0.82f, 1},
                                       {0.93f, 0.90f, 0.98f, 1}};
    static const UI_Color ink[5] = {{0.05f, 0.40f, 0.50f, 1},
                                    {0.64f, 0.20f, 0.42f, 1},
                                    {0.18f, 0.42f, 0.23f, 1},
                                    {0.54f, 0.37f, 0.03f, 1},
                                    {0.36f, 0.25f, 0.66f, 1}};
    // The colour follows the id and not the name, so it survives a rename. An empty id takes a
    // fixed entry.
    size_t i = id.empty() ? 1 : fnv32(id) % 5;
    // In the dark theme the pairs swap roles: the darkened ink becomes the fill and the pastel
    // becomes the letters.
    UI_Color fill = p.h.dark ? mix(ink[i], black(1), 0.55f) : pastel[i];
    UI_Color letters = p.h.dark ? mix(pastel[i], {1, 1, 1, 1}, 0.1f) : ink[i];
    render::ui_round_rect(*p.h.batch, cx - r, cy - r, cx + r, cy + r, group ? 0.3f * r : r, fill);
    // The first character of the first two words, upper-cased; words end at Unicode white space.
    std::string t;
    size_t at = 0;
    int words = 0;
    bool in_word = false;
    // Each change from white space to a character starts a word and adds its upper-cased first
    // letter: "anna maria lee" gives "AM", and "  bob" gives "B". A name of white space leaves no
    // letters on the disc.
    while (at < name.size() && words < 2) {
        base::Utf8_Decoded d = base::utf8_decode(name, at);
        at += d.len;
        bool white = base::is_white_space(d.cp);
        if (!white && !in_word) {
            base::utf8_append(t, uint32_t(regex::simple_upper(int32_t(d.cp))));
            words++;
        }
        in_word = !white;
    }
    // r is in pixels, so this size is too. The host hooks are called directly because Pen::text
    // would scale it again.
    float size = 0.78f * r;
    float w = p.h.measure ? p.h.measure(p.h.user, t, size, true) : 0;
    if (p.h.draw_text)
        p.h.draw_text(p.h.user, t, cx - w / 2, cy + 0.36f * size, size, letters, true, true);
}

// The name a person's avatar takes its letters from, in its own order: the nickname is only
// the user's, so the person's own names come first.
std::string_view avatar_of(const Person& who) {
    // The result is a view into `who`, so it must not outlive that person's record.
    for (const std::string* s : {&who.name, &who.kivo_name, &who.nickname, &who.email})
        if (!s->empty()) return *s;
    return {};
}

// `ring` has to be the colour actually behind the avatar, since it is painted as a wider disc to
// cut the dot free from the picture. The dot has a smallest size, so it stays visible on small
// avatars.
void presence_dot(Pen& p, Presence pr, float cx, float cy, float r, UI_Color ring) {
    float x = cx + 0.72f * r, y = cy + 0.72f * r, d = std::max(p.u(5), 0.32f * r);
    render::ui_circle(*p.h.batch, {x, y}, d + p.u(2), ring);
    switch (pr) {
    case Presence::Offline:
        // Offline is a hollow circle: a muted disc with its middle painted over in the background
        // colour.
        render::ui_circle(*p.h.batch, {x, y}, d, p.h.muted);
        render::ui_circle(*p.h.batch, {x, y}, d - p.u(2), ring);
        break;
    case Presence::Online: render::ui_circle(*p.h.batch, {x, y}, d, p.h.online); break;
    case Presence::Away: render::ui_circle(*p.h.batch, {x, y}, d, p.h.away); break;
    case Presence::Busy: render::ui_circle(*p.h.batch, {x, y}, d, p.h.busy); break;
    }
}

// A card: outline and fill; a title; the top of its content.
float card(Pen& p, std::string_view title, float left, float top, float right, float height) {
    // `height` is in pixels and includes the heading. A list of rows usually passes its rows plus
    // 48 units: 40 above the first row and 8 below the last.
    p.framed(left, top, right, top + height, 10, p.h.line, p.h.surface);
    if (!title.empty()) p.text(title, left + p.u(16), top + p.u(26), 11.5f, p.h.muted, true);
    return top + p.u(40);
}

void field(Pen& p, Field f, std::string_view placeholder, Rect r) {
    const std::string& t = p.v.fields[(size_t)f];
    bool focused = p.v.field == f && p.v.focused;
    // The host may draw the field itself, for instance with a real text input. If it has no hook
    // or declines, a plain frame with the text or placeholder is drawn. The press target is
    // reported either way.
    if (!p.h.draw_field || !p.h.draw_field(p.h.user, f, t, placeholder, focused, r)) {
        p.framed(r.x0, r.y0, r.x1, r.y1, 9, focused ? p.h.accent : p.h.line, p.h.field);
        float y = (r.y0 + r.y1) / 2 + p.u(4.5f);
        if (t.empty()) p.text(placeholder, r.x0 + p.u(12), y, 13, p.h.muted);
        else p.text(t, r.x0 + p.u(12), y, 13, p.h.text);
    }
    p.hit(hit_code(Hit::Field_Focus, (int64_t)f), r);
}

// Words joined by one space while they fit; a word wider than the width stands alone.
void wrap(Pen& p, std::string_view text, float x, float y, float width, float size, UI_Color c) {
    // The words are views into `text`. A newline counts as a gap like a space and does not force a
    // new line.
    std::vector<std::string_view> words;
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n')) i++;
        size_t j = i;
        while (j < text.size() && text[j] != ' ' && text[j] != '\t' && text[j] != '\n') j++;
        if (j > i) words.push_back(text.substr(i, j - i));
        i = j;
    }
    std::string line;
    // y is the top of the first line, not its baseline. Callers that think in baselines subtract
    // the text size first.
    float baseline = y + p.u(size);
    for (std::string_view w : words) {
        std::string joined = line.empty() ? std::string(w) : line + " " + std::string(w);
        // The check for an empty line keeps an overlong first word from flushing a blank line
        // before it.
        if (!line.empty() && p.width(joined, size) > width) {
            p.text(line, x, baseline, size, c);
            baseline += 1.45f * p.u(size);
            line = w;
        } else {
            line = joined;
        }
    }
    if (!line.empty()) p.text(line, x, baseline, size, c);
}

// Counts straight from the conversations and people, so the search text has no effect on the
// chips. A source that is null counts as zero.
int64_t chip_count(const People_View& v, Filter f) {
    int64_t groups = 0, contacts = 0, online = 0, muted_n = 0;
    if (v.convs)
        for (const Conversation& c : v.convs->list) groups += !c.direct && !c.is_self && !c.gone;
    if (v.people)
        for (const Person& p : v.people->people)
            if (p.state == Person_State::Contact) {
                contacts++;
                // Away and Busy count as online too; just Offline doesn't. One Away and one
                // Offline contact give 1.
                online += p.presence != Presence::Offline;
                muted_n += muted(p, v.host.now);
            }
    switch (f) {
    case Filter::All: return groups + contacts;
    case Filter::Online: return online;
    case Filter::Groups: return groups;
    case Filter::Muted: return muted_n;
    }
    return 0;
}

// `right` is the row's right edge. The sign spans 28 to 16 units left of it, which fits in the 32
// units list_draw keeps free of the name.
void muted_sign(Pen& p, float right, float cy) {
    float x = right - p.u(22), w = p.u(1.5f);
    UI_Color c = p.h.muted;
    p.rect(x - p.u(6), cy - p.u(2), x - p.u(4), cy + p.u(2), c);
    Vec2 cone[] = {{x - p.u(4), cy - p.u(2)},
                   {x - p.u(1), cy - p.u(5)},
                   {x - p.u(1), cy + p.u(5)},
                   {x - p.u(4), cy + p.u(2)}};
    render::ui_line(*p.h.batch, cone, false, 0, w, c);
    Vec2 a[] = {{x + p.u(1), cy - p.u(3)}, {x + p.u(6), cy + p.u(3)}};
    Vec2 b[] = {{x + p.u(1), cy + p.u(3)}, {x + p.u(6), cy - p.u(3)}};
    render::ui_line(*p.h.batch, a, false, 0, w, c);
    render::ui_line(*p.h.batch, b, false, 0, w, c);
}

// Draws the rows from top to bottom with y as the running top edge, and notes where the selected
// row landed so the scroll can be corrected afterwards. It leaves the clip set to the list area,
// so the caller has to set its own again.
void list_draw(Pen& p, float x0, float y0, float xL, float y1) {
    People_View& v = p.v;
    Host& h = p.h;
    float yT = y0 + p.u(152), yB = y1 - p.u(44);
    p.clip(x0, yT, xL, yB);
    float y = yT - v.scroll;
    // Wrapped to the column, its first line where one line would stand: drawn whole, the
    // sentence ran past the column's edge and was cut there.
    if (v.rows.empty())
        wrap(p, T(v.fields[0].empty() ? 112 : 113), x0 + p.u(16), y + p.u(24 - 12.5f),
             xL - x0 - p.u(32), 12.5f, h.muted);
    float sel_top = 0, sel_bottom = 0;
    bool sel_drawn = false;
    // A selected group takes precedence over a selected person, as it does for the card on the
    // right.
    std::string sel = !v.group.empty() ? v.group : v.person;
    int64_t online_n = chip_count(v, Filter::Online);
    for (size_t i = 0; i < v.rows.size(); i++) {
        const Row& r = v.rows[i];
        // True while the next row belongs to the same card. It decides on the separator and on the
        // gap that closes the card.
        bool next_row = i + 1 < v.rows.size() && v.rows[i + 1].kind != Row_Kind::Heading;
        if (r.kind == Row_Kind::Heading) {
            if (i > 0) y += p.u(12);
            // The card lies under its rows and so must be drawn first, which means summing their
            // heights ahead. Two people give 48 + 2 × 56 = 160 units, matching the steps of y
            // below: 40 for the heading, 112 for the rows, 8 to close. Change the row heights in
            // both places.
            float hgt = p.u(48);
            for (size_t j = i + 1; j < v.rows.size() && v.rows[j].kind != Row_Kind::Heading; j++)
                hgt += p.u(v.rows[j].kind == Row_Kind::Request ? 92 : 56);
            card(p, r.label, x0 + p.u(16), y, xL - p.u(16), hgt);
            // This heading is recognised by its text, so whatever makes the rows has to label it
            // with the same entry.
            if (r.label == T(10)) {
                std::string n = fill_n(T(11), online_n);
                p.text(n, xL - p.u(32) - p.width(n, 11), y + p.u(26), 11, h.muted);
            }
            y += p.u(40);
            continue;
        }
        // Null for a group, and also for an id that isn't among the people; the uses below check
        // for it.
        const Person* person = r.kind == Row_Kind::Group ? nullptr : find_person(v.people, r.id);
        if (r.kind == Row_Kind::Request) {
            float top = y;
            initials(p, r.id, r.label, false, x0 + p.u(51), top + p.u(23), p.u(19));
            p.text(r.label, x0 + p.u(78), top + p.u(20), 13.5f, h.text, true, true);
            p.text(T(17), x0 + p.u(78), top + p.u(38), 12, h.muted);
            float bx = x0 + p.u(32);
            const int labels[3] = {14, 15, 16};
            const Hit hits[3] = {Hit::Accept, Hit::Decline, Hit::Block_Request};
            // The codes carry the row's index in v.rows and not an id, so they hold just until the
            // rows are made again.
            for (int k = 0; k < 3; k++) {
                float w = button_w(p, T(labels[k]), 22);
                button(p, T(labels[k]), hit_code(hits[k], (int64_t)i), k == 0, false,
                       {bx, top + p.u(50), bx + w, top + p.u(80)});
                bx += w + p.u(8);
            }
            if (sel == r.id) sel_drawn = true, sel_top = top, sel_bottom = top + p.u(92);
            y += p.u(92);
            // y is already past this row, so the line falls in the gap above the next request.
            if (i + 1 < v.rows.size() && v.rows[i + 1].kind == Row_Kind::Request)
                p.rect(x0 + p.u(32), y - p.u(6), xL - p.u(32), y - p.u(5), h.separator);
        } else {
            Rect row{x0 + p.u(24), y, xL - p.u(24), y + p.u(54)};
            bool selected = r.kind == Row_Kind::Group ? v.group == r.id : v.person == r.id;
            // Follows the row's background through the branches below, because presence_dot paints
            // its rim in this colour. A new background needs its ring set too.
            UI_Color ring = h.surface;
            if (selected) {
                p.rrect(row.x0, row.y0 + p.u(2), row.x1, row.y1 + p.u(3), 9, black(0.12f));
                p.rrect(row.x0, row.y0, row.x1, row.y1, 9, h.accent_soft);
                ring = h.accent_soft;
                // Written only when a selected row is drawn, in pixels and with the scroll already
                // applied.
                v.last_row = row;
            } else if (p.hovered(row)) {
                ring = mix(h.surface, h.field, 0.6f);
                p.rrect(row.x0, row.y0, row.x1, row.y1, 9, ring);
            }
            float cy = (row.y0 + row.y1) / 2;
            std::string_view avatar_name = person ? avatar_of(*person) : r.label;
            initials(p, r.id, avatar_name, r.kind == Row_Kind::Group, row.x0 + p.u(29), cy,
                     p.u(19));
            if (person) presence_dot(p, person->presence, row.x0 + p.u(29), cy, p.u(19), ring);
            // Names and titles are cut to the row, short of the muted sign.
            const float name_end = row.x1 - p.u(person && muted(*person, h.now) ? 32 : 12);
            // The name starts 60 units in, past the avatar, and gets the room up to name_end. Its
            // advance places the person's own name after it.
            float adv = p.text(p.fit(r.label, 13.5f, name_end - row.x0 - p.u(60), true),
                               row.x0 + p.u(60), row.y0 + p.u(23), 13.5f, h.text, true, true);
            // Adds the person's own name behind a nickname, provided both exist and differ. It
            // gets just the room the nickname left over.
            if (person && !person->nickname.empty() && !person->name.empty() &&
                person->nickname != person->name)
                p.text(p.fit(fill(" · %s", person->name), 13,
                             std::max(0.0f, name_end - row.x0 - p.u(60) - adv)),
                       row.x0 + p.u(60) + adv, row.y0 + p.u(23), 13, h.muted, false, true);
            if (person && muted(*person, h.now)) muted_sign(p, row.x1, cy);
            std::string second;
            // A group that is no longer found leaves the second line empty.
            if (person) second = status_text(v, *person);
            else if (const Conversation* c = find_conv(v.convs, r.id))
                second = fill_n(T(41), (int64_t)c->members.size());
            p.text(second, row.x0 + p.u(60), row.y0 + p.u(41), 12, h.muted);
            // No line is drawn under the selected row, where its shadow lies, or under the last
            // row of a card.
            if (!selected && next_row)
                p.rect(row.x0 + p.u(60), row.y1, xL - p.u(32), row.y1 + p.u(1), h.separator);
            p.hit(hit_code(Hit::Row, (int64_t)i), row);
            if (sel == r.id) sel_drawn = true, sel_top = row.y0, sel_bottom = row.y1;
            // Rows are 54 units high but step by 56; the separator falls into the gap.
            y += p.u(56);
        }
        if (!next_row) y += p.u(8);
    }
    // Runs once for each change of selection. Remembering the id keeps later draws from pulling
    // the list back after the user scrolls away from the selected row.
    if (sel != v.scrolled_to) {
        v.scrolled_to = sel;
        if (sel_drawn) {
            // The positions are those of this draw, and the corrected scroll shows in the next,
            // hence the call to on_changed. With scale 1 and yB at 600, a row ending at 650 adds
            // 650 - 592 = 58, leaving 8 units below it.
            if (sel_bottom > yB - p.u(8)) v.scroll += sel_bottom - (yB - p.u(8));
            if (sel_top < yT + p.u(8)) v.scroll -= (yT + p.u(8)) - sel_top;
            if (v.scroll < 0) v.scroll = 0;
            if (h.on_changed) h.on_changed(h.user);
        }
    }
    float content_bottom = y;
    // y was counted with the scroll taken off, so adding it back gives the true end of the
    // content. With scale 1, an unchanged scroll of 50, an end at 700 and yB at 600, the limit is
    // 700 + 50 - 600 + 8 = 158. A list that fits has the limit 0.
    v.scroll = std::clamp(v.scroll, 0.0f, std::max(0.0f, content_bottom + v.scroll - yB + p.u(8)));
    // The surface colour with no alpha, so the fades change in opacity alone and don't pass
    // through another colour. Each fade appears only when rows are hidden on its side.
    UI_Color clear = h.surface;
    clear.a = 0;
    if (content_bottom > yB)
        render::ui_gradient_rect(*h.batch, x0, yB - p.u(28), xL, yB, clear, clear, h.surface,
                                 h.surface);
    if (v.scroll > 0)
        render::ui_gradient_rect(*h.batch, x0, yT, xL, yT + p.u(28), h.surface, h.surface, clear,
                                 clear);
}

void person_card(Pen& p, const Person& who, float dx0, float dy0, float dx1) {
    People_View& v = p.v;
    Host& h = p.h;
    bool contact = who.state == Person_State::Contact;
    // A contact's card is 156 units high, to hold the row of buttons; the others take 142, with
    // one line saying how the request stands.
    p.framed(dx0, dy0, dx1, dy0 + p.u(120 + (contact ? 36 : 22)), 10, h.line, h.surface);
    std::string_view name = display_name(who);
    initials(p, who.account_id, avatar_of(who), false, dx0 + p.u(52), dy0 + p.u(52), p.u(36));
    presence_dot(p, who.presence, dx0 + p.u(52), dy0 + p.u(52), p.u(36), h.surface);
    p.text(p.fit(name, 20, dx1 - p.u(16) - dx0 - p.u(106), true), dx0 + p.u(106), dy0 + p.u(44), 20,
           h.text, true, true);
    std::string second = status_text(v, who);
    // A nickname takes the place of the name in the heading, so the person's own name moves down
    // here.
    if (!who.nickname.empty() && !who.name.empty()) second = who.name + " · " + second;
    p.text(second, dx0 + p.u(106), dy0 + p.u(66), 13, h.muted, false, true);
    float lx = dx0 + p.u(106);
    lx += link(p, T(who.nickname.empty() ? 32 : 31), hit_code(Hit::Nick_Edit), lx, dy0 + p.u(88),
               h.accent);
    link(p, T(33), hit_code(Hit::Verify), lx + p.u(16), dy0 + p.u(88), h.accent);
    if (who.state == Person_State::Asked_You)
        p.text(T(17), dx0 + p.u(16), dy0 + p.u(120), 13, h.muted);
    if (who.state == Person_State::Asked)
        p.text(fill(T(90), ""), dx0 + p.u(16), dy0 + p.u(120), 13, h.muted);
    // The buttons and the shared items below are for contacts alone.
    if (!contact) return;
    float bx = dx0 + p.u(16), top = dy0 + p.u(104);
    struct B {
        int text;
        Hit hit;
        bool primary;
    } bs[] = {{26, Hit::Message, true}, {27, Hit::Share, false}, {28, Hit::Start_Group, false}};
    // Buttons are laid from left to right, each moving bx by its width and a gap. A hidden Share
    // is skipped before that, so it leaves no hole.
    for (const B& b : bs) {
        if (b.hit == Hit::Share && h.hide_share) continue;
        float w = button_w(p, T(b.text));
        if (bx + w > dx1 - p.u(16)) break; // this one and those after it; the card goes on
        button(p, T(b.text), hit_code(b.hit), b.primary, false, {bx, top, bx + w, top + p.u(36)});
        bx += w + p.u(8);
    }
    // bx stands after the last button drawn, so this one takes the place of the first that didn't
    // fit if its 36 units do. The anchor is stored in the view and keeps its old value when the
    // button is not drawn.
    if (bx + p.u(36) <= dx1 - p.u(16)) {
        v.more_anchor = {bx, top, bx + p.u(36), top + p.u(36)};
        button(p, "⋯", hit_code(Hit::More), false, false, v.more_anchor);
    }
    std::vector<Shared_Item> shared;
    // The hook fills the list afresh on each draw. Without one it stays empty and the card shows
    // its placeholder text.
    if (h.shared_with) h.shared_with(h.user, who.account_id, shared);
    const size_t n = shared.size();
    // No items still count as one row, so the placeholder has room: 36 + 48 = 84 units. The card
    // starts 12 units under the 156-unit header.
    float ct =
        card(p, T(37), dx0, dy0 + p.u(168), dx1, p.u(36) * (float)std::max<size_t>(n, 1) + p.u(48));
    if (n == 0) p.text(T(38), dx0 + p.u(16), ct + p.u(18), 13, h.muted);
    for (size_t i = 0; i < n; i++) {
        const Shared_Item& it = shared[i];
        float row = ct + p.u(36) * (float)i;
        float adv = p.text(it.title, dx0 + p.u(16), row + p.u(18), 13, h.text, false, true);
        const float dx = dx0 + p.u(16) + adv + p.u(8);
        p.text(p.fit(it.detail, 12, std::max(0.0f, dx1 - p.u(16) - dx)), dx, row + p.u(18), 12,
               h.muted, false, true);
        if (!it.right.empty())
            p.text(it.right, dx1 - p.u(16) - p.width(it.right, 12), row + p.u(18), 12, h.muted);
        if (i + 1 < n)
            p.rect(dx0 + p.u(16), row + p.u(30), dx1 - p.u(16), row + p.u(31), h.separator);
    }
}

void group_card(Pen& p, const Conversation& c, float dx0, float dy0, float dx1) {
    People_View& v = p.v;
    Host& h = p.h;
    p.framed(dx0, dy0, dx1, dy0 + p.u(156), 10, h.line, h.surface);
    std::string label = group_label(v, c);
    initials(p, c.id, label, true, dx0 + p.u(52), dy0 + p.u(52), p.u(36));
    // The title is cut short of its Rename link.
    const float room = dx1 - p.u(16) - dx0 - p.u(106) - p.u(12) - p.width(T(46), 12.5f);
    // The title's room leaves out the measured Rename link and its gap, so the link drawn right
    // after the title stays inside the card. The floor of 0 covers very narrow panels.
    float adv = p.text(p.fit(label, 20, std::max(0.0f, room), true), dx0 + p.u(106), dy0 + p.u(44),
                       20, h.text, true, true);
    link(p, T(46), hit_code(Hit::Group_Rename), dx0 + p.u(106) + adv + p.u(12), dy0 + p.u(43),
         h.accent);
    p.text(fill_n(T(41), (int64_t)c.members.size()), dx0 + p.u(106), dy0 + p.u(66), 13, h.muted);
    float bx = dx0 + p.u(16), top = dy0 + p.u(104);
    struct B {
        int text;
        Hit hit;
        bool primary;
    } bs[] = {
        {43, Hit::Group_Message, true}, {44, Hit::Group_Share, false}, {45, Hit::Group_Add, false}};
    for (const B& b : bs) {
        if (b.hit == Hit::Group_Share && h.hide_share) continue;
        float w = button_w(p, T(b.text));
        if (bx + w > dx1 - p.u(16)) break;
        button(p, T(b.text), hit_code(b.hit), b.primary, false, {bx, top, bx + w, top + p.u(36)});
        bx += w + p.u(8);
    }
    float mt = dy0 + p.u(168);
    float ct = card(p, T(40), dx0, mt, dx1, p.u(40 * (float)c.members.size() + 48));
    std::string own = v.convs ? v.convs->own_id : std::string();
    // Whether the user is an admin of this group. It is settled before the rows because it decides
    // on the Remove link in each of them.
    bool admin = false;
    for (const Member& m : c.members) admin = admin || (m.account_id == own && m.admin);
    for (size_t i = 0; i < c.members.size(); i++) {
        const Member& m = c.members[i];
        float row = ct + p.u(40) * (float)i;
        bool me = m.account_id == own;
        std::string name = me ? T(50) : member_name(v, m);
        initials(p, m.account_id, name, false, dx0 + p.u(30), row + p.u(14), p.u(14));
        // The name keeps to the left half of the card, since the links are laid in from the right
        // edge.
        p.text(p.fit(name, 13, (dx1 - dx0) / 2 - p.u(52)), dx0 + p.u(52), row + p.u(19), 13, h.text,
               false, !me);
        if (me) continue;
        // Moves left past the Befriend link when there is one, so Remove stands beside it;
        // otherwise Remove takes the edge itself. Both codes carry the index in c.members, which
        // counts the user's own row too.
        float right = dx1 - p.u(16);
        if (!find_person(v.people, m.account_id))
            right -= link_right(p, T(49), hit_code(Hit::Member_Befriend, (int64_t)i), right,
                                row + p.u(19), h.accent) +
                     p.u(16);
        if (admin)
            link_right(p, T(48), hit_code(Hit::Member_Remove, (int64_t)i), right, row + p.u(19),
                       h.muted);
    }
    // The end of the member rows. The Leave link goes under the card, outside its frame.
    float end = ct + p.u(40) * (float)c.members.size();
    link_right(p, T(47), hit_code(Hit::Group_Leave), dx1, end + p.u(16), h.busy);
}

// y runs down the sheet: the tabs, the open tab's content, the invite card, then the waiting list.
// The Close button is placed from the bottom instead. The steps of y are mirrored in sheet_height,
// so a change to one needs the other.
void add_sheet(Pen& p, float left, float top, float right, float bottom) {
    People_View& v = p.v;
    Host& h = p.h;
    p.text(T(70), left, top, 16, h.text, true);
    p.text(T(71), left, top + p.u(22), 12.5f, h.muted);
    float st = top + p.u(36), sb = st + p.u(34);
    p.framed(left, st, right, sb, 9, h.line, h.field);
    // A quarter of the frame's inside, after 3 units of padding on either side.
    float tw = (right - left - p.u(6)) / 4;
    for (int i = 0; i < 4; i++) {
        Rect r{left + p.u(3) + tw * (float)i, st + p.u(3), left + p.u(3) + tw * (float)(i + 1),
               sb - p.u(3)};
        bool on = (int)v.add_tab == i;
        if (on) {
            p.rrect(r.x0, r.y0 + p.u(1), r.x1, r.y1 + p.u(1), 7, black(0.25f));
            p.rrect(r.x0, r.y0, r.x1, r.y1, 7, h.accent_soft);
        }
        float w = p.width(T(72 + i), 12.5f, on);
        p.text(T(72 + i), (r.x0 + r.x1 - w) / 2, r.y0 + p.u(19), 12.5f, h.text, on);
        p.hit(hit_code(Hit::Tab, i), r);
    }
    float y = sb + p.u(16);
    switch (v.add_tab) {
    case Add_Tab::Link: {
        float bw = button_w(p, T(76));
        p.framed(left, y, right, y + p.u(40), 9, h.line, h.field);
        float* c = h.batch->clip;
        // A long link is cut by the clip and not by fit, so the sheet's clip is saved here and
        // restored before the button is drawn. Until there is a link, "…" gets the whole width and
        // there is no Copy button.
        float saved[4] = {c[0], c[1], c[2], c[3]};
        p.clip(left, y, v.link.empty() ? right : right - bw - p.u(8), y + p.u(40));
        p.text(v.link.empty() ? "…" : v.link, left + p.u(12), y + p.u(25), 12.5f, h.muted);
        p.clip(saved[0], saved[1], saved[2], saved[3]);
        if (!v.link.empty())
            button(p, T(76), hit_code(Hit::Copy_Link), true, false,
                   {right - p.u(4) - bw, y + p.u(4), right - p.u(4), y + p.u(36)});
        float ly = y + p.u(40) + p.u(20), lx = left;
        if (v.people)
            for (const Invite& inv : v.people->invites)
                if (inv.kind == "link" && !inv.token.empty() && v.link.ends_with(inv.token)) {
                    // Reached for the invite whose token ends the shown link, to say when it runs
                    // out. Empty tokens are ruled out first because ends_with is true for an empty
                    // string. The New link stands after this text, or at the left edge if no
                    // invite matched.
                    lx += p.text(fill(T(78), invite_ends(h.now, inv.expires)), left, ly, 12,
                                 h.muted) +
                          p.u(8);
                    break;
                }
        link(p, T(77), hit_code(Hit::New_Link), lx, ly, h.accent);
        y += p.u(40 + 36);
        break;
    }
    case Add_Tab::Code: {
        p.framed(left, y, right, y + p.u(64), 10, h.line, h.field);
        std::string_view t = v.code.empty() ? "…" : std::string_view(v.code);
        float w = p.width(t, 28, true);
        p.text(t, (left + right - w) / 2, y + p.u(43), 28, h.text, true);
        p.text(T(79), left, y + p.u(64 + 20), 12, h.muted);
        float adv = p.text(T(80), left, y + p.u(64 + 38), 12, h.muted);
        link(p, T(77), hit_code(Hit::New_Code), left + adv + p.u(8), y + p.u(64 + 38), h.accent);
        y += p.u(64 + 52);
        break;
    }
    case Add_Tab::QR: {
        // The code is encoded again only when the link changes, not on each draw. The view owns
        // it, so the old one is destroyed before it is replaced.
        if (!v.link.empty() && v.link != v.qr_for) {
            qr::destroy(v.qr);
            v.qr = qr::encode(v.link, qr::Ecc::M);
            v.qr_for = v.link;
        }
        float side = p.u(170), sx = std::round((left + right - side) / 2), sy = y;
        // Dark modules on white whatever the theme, since scanners expect that contrast.
        p.rrect(sx, sy, sx + side, sy + side, 10, {1, 1, 1, 1});
        if (v.qr.size > 0) {
            // Adds the quiet zone of 4 modules on each side that QR codes need, hence the + 4
            // offsets below. A code of 25 modules makes 33 across 170 units, about 5.2 each.
            float m = side / (float)(v.qr.size + 8);
            for (int64_t r = 0; r < v.qr.size; r++)
                for (int64_t c = 0; c < v.qr.size; c++) {
                    if (!v.qr.dark(r, c)) continue;
                    // Each edge on its own whole pixel, so neighbours meet without a seam.
                    p.rect(std::round(sx + (float)(c + 4) * m), std::round(sy + (float)(r + 4) * m),
                           std::round(sx + (float)(c + 5) * m), std::round(sy + (float)(r + 5) * m),
                           {0.07f, 0.07f, 0.07f, 1});
                }
        }
        float w = p.width(T(81), 12);
        p.text(T(81), (left + right - w) / 2, sy + side + p.u(20), 12, h.muted);
        // 170 for the square and 32 for its caption.
        y = sy + p.u(202);
        break;
    }
    case Add_Tab::Name: {
        float bw = button_w(p, T(83));
        field(p, Field::Kivo_Name, T(82), {left, y, right - bw - p.u(8), y + p.u(38)});
        button(p, T(83), hit_code(Hit::Ask_Name), true, false,
               {right - bw, y + p.u(2), right, y + p.u(36)});
        y += p.u(54);
        break;
    }
    }
    // This card follows whichever tab is open, starting from the y that tab left.
    float ct = card(p, T(84), left, y + p.u(8), right, p.u(92));
    float ubw = button_w(p, T(86));
    field(p, Field::Use_Invite, T(85),
          {left + p.u(16), ct, right - p.u(16) - ubw - p.u(8), ct + p.u(36)});
    button(p, T(86), hit_code(Hit::Use_Invite), false, false,
           {right - p.u(16) - ubw, ct + p.u(2), right - p.u(16), ct + p.u(34)});
    y += p.u(8 + 92);
    // The waiting card's height comes from the full count, while the loops below draw at most
    // three invites and five rows in all.
    int64_t n = waiting_count(v);
    if (n >= 1) {
        float wt = y + p.u(12);
        card(p, T(13), left, wt, right, p.u(26) * (float)n + p.u(48));
        float row = wt + p.u(32);
        int64_t drawn = 0;
        for (size_t i = 0; v.people && i < v.people->invites.size() && i < 3; i++) {
            // Stops short of the Close button, whose top is 48 units above the sheet's bottom.
            if (row > bottom - p.u(60)) break;
            const Invite& inv = v.people->invites[i];
            p.text(fill(T(inv.kind == "link" ? 88 : 89), invite_age(h.now, inv.created)),
                   left + p.u(16), row + p.u(16), 12.5f, h.text);
            link_right(p, T(87), hit_code(Hit::Revoke, (int64_t)i), right - p.u(16), row + p.u(16),
                       h.accent);
            row += p.u(26);
            drawn++;
        }
        // Take_Back carries the index within this filtered list, not within all people. Whoever
        // handles the press has to pick out the same people in the same order.
        std::vector<const Person*> asked;
        if (v.people)
            for (const Person& q : v.people->people)
                if (q.state == Person_State::Asked) asked.push_back(&q);
        // `drawn` carries on from the invites, so three of them leave room for two people.
        for (size_t i = 0; i < asked.size() && drawn < 5; i++, drawn++) {
            p.text(display_name(*asked[i]), left + p.u(16), row + p.u(16), 12.5f, h.text, false,
                   true);
            link_right(p, T(87), hit_code(Hit::Take_Back, (int64_t)i), right - p.u(16),
                       row + p.u(16), h.accent);
            row += p.u(26);
        }
    }
    float cw = button_w(p, T(110));
    button(p, T(110), hit_code(Hit::Sheet_Close), false, false,
           {right - cw, bottom - p.u(48), right, bottom - p.u(16)});
}

// Draws over the finished panel, so it has to come last. The sheet's size comes from sheet_height,
// and its contents are placed from L, R and Tb, the title's baseline.
void sheet_draw(Pen& p, Rect panel) {
    People_View& v = p.v;
    Host& h = p.h;
    p.rect(panel.x0, panel.y0, panel.x1, panel.y1, black(0.35f));
    // Code 0 covers the whole panel. It is reported after the panel's own targets and before the
    // sheet's.
    p.hit(0, panel);
    float w = std::min(panel.x1 - panel.x0 - p.u(32), p.u(470));
    float hgt = sheet_height(v, panel.y1 - panel.y0);
    // Whole pixels keep the sheet's edges sharp when the leftover space is odd.
    float sx = std::round((panel.x0 + panel.x1 - w) / 2),
          sy = std::round((panel.y0 + panel.y1 - hgt) / 2);
    Rect s{sx, sy, sx + w, sy + hgt};
    render::ui_shadow_blur(*h.batch, s.x0, s.y0, s.x1, s.y1, p.u(12), p.u(18),
                           black(h.dark ? 0.3f : 0.16f), p.u(6));
    p.framed(s.x0, s.y0, s.x1, s.y1, 12, h.line, h.surface);
    float L = s.x0 + p.u(20), R = s.x1 - p.u(20), Tb = s.y0 + p.u(34);
    auto title = [&](std::string_view t, bool other = false) {
        p.text(p.fit(t, 16, R - L, true), L, Tb, 16, h.text, true, other);
    };
    // wrap takes the top of the text, so the size is taken off to put the first baseline 24 units
    // under the title's.
    auto body = [&](std::string_view t) {
        wrap(p, t, L, Tb + p.u(24) - p.u(13), R - L, 13, h.muted);
    };
    // The confirming button stands at the right edge and the other to its left, so the widths of
    // both are needed first. The press codes differ only for the first; the second reports Hit::No
    // throughout.
    auto two = [&](std::string_view yes, Hit yes_hit, bool danger, std::string_view no) {
        float yw = button_w(p, yes), nw = button_w(p, no), bt = s.y1 - p.u(52);
        button(p, yes, hit_code(yes_hit), true, danger, {R - yw, bt, R, bt + p.u(34)});
        // "Keep %s" names the person.
        button(p, no, hit_code(Hit::No), false, false,
               {R - yw - p.u(8) - nw, bt, R - yw - p.u(8), bt + p.u(34)}, true);
    };
    // May be null, for instance when a group is selected; the name is then empty and the sheets
    // still draw.
    const Person* who = selected_person(v);
    std::string name = who ? std::string(display_name(*who)) : std::string();
    switch (v.sheet) {
    case Sheet::Add: add_sheet(p, L, Tb, R, s.y1); break;
    case Sheet::Remove:
        title(fill(T(64), name), true);
        body(T(65));
        two(T(48), Hit::Yes, true, fill(T(66), name));
        break;
    case Sheet::Leave: {
        // The conversation can be missing while the sheet is open, in which case the title is
        // filled with an empty name.
        const Conversation* c = selected_conv(v);
        title(fill(T(67), c ? group_label(v, *c) : std::string()), true);
        body(T(68));
        two(T(47), Hit::Yes, true, T(69));
        break;
    }
    case Sheet::Verify: {
        title(T(106));
        body(fill(T(107), name));
        // Two columns: the person's number from the left edge, the user's own from the middle. The
        // person's number needs both a known key and the host's hook; without them just its label
        // shows.
        float mid = (s.x0 + s.x1) / 2;
        p.text(fill(T(108), name), L, Tb + p.u(84), 12, h.muted, false, true);
        if (who && who->has_pub && h.safety_number)
            p.text(h.safety_number(h.user, who->pub), L, Tb + p.u(108), 18, h.text, true);
        p.text(T(109), mid, Tb + p.u(84), 12, h.muted);
        if (!h.own_safety.empty()) p.text(h.own_safety, mid, Tb + p.u(108), 18, h.text, true);
        float cw = button_w(p, T(110)), bt = s.y1 - p.u(52);
        button(p, T(110), hit_code(Hit::Sheet_Close), true, false, {R - cw, bt, R, bt + p.u(34)});
        break;
    }
    case Sheet::New_Group:
    case Sheet::Add_People: {
        bool make = v.sheet == Sheet::New_Group;
        title(T(make ? 100 : 104));
        float label_y = Tb + p.u(16) + p.u(12);
        // A new group also asks for a title, which pushes the list down: the label goes from 28 to
        // 78 units below Tb.
        if (make) {
            field(p, Field::Group_Title, T(101), {L, Tb + p.u(16), R, Tb + p.u(54)});
            label_y = Tb + p.u(16 + 50 + 12);
        }
        p.text(T(102), L, label_y, 11.5f, h.muted, true);
        // Pick carries the index in this list, so the press has to be looked up in the same
        // candidates. The limit of six rows matches the one in sheet_height.
        std::vector<const Person*> cs = candidates(v);
        float row = label_y + p.u(20) - p.u(12);
        for (size_t i = 0; i < cs.size() && i < 6; i++, row += p.u(40)) {
            Rect r{L, row, R, row + p.u(38)};
            if (p.hovered(r)) p.rrect(r.x0, r.y0, r.x1, r.y1, 8, mix(h.surface, h.field, 0.6f));
            // Picks are kept by account id, so they don't depend on a person's place in the list.
            bool on =
                std::find(v.picked.begin(), v.picked.end(), cs[i]->account_id) != v.picked.end();
            float bx = L + p.u(6), by = row + p.u(10);
            if (on) {
                p.rrect(bx, by, bx + p.u(18), by + p.u(18), 5, h.accent);
                Vec2 tick[] = {{L + p.u(10), row + p.u(19)},
                               {L + p.u(14), row + p.u(23)},
                               {L + p.u(20), row + p.u(15)}};
                render::ui_line(*h.batch, tick, false, 0, p.u(2), h.on_accent);
            } else {
                p.framed(bx, by, bx + p.u(18), by + p.u(18), 5, h.line, h.surface);
            }
            std::string_view n = display_name(*cs[i]);
            initials(p, cs[i]->account_id, n, false, L + p.u(44), row + p.u(19), p.u(13));
            p.text(n, L + p.u(64), row + p.u(24), 13, h.text, false, true);
            p.hit(hit_code(Hit::Pick, (int64_t)i), r);
        }
        // Save is the same code here as in the Nickname and Rename sheets; v.sheet tells which one
        // was meant.
        two(T(make ? 103 : 105), Hit::Save, false, T(97));
        break;
    }
    case Sheet::Nickname:
    case Sheet::Rename: {
        bool nick = v.sheet == Sheet::Nickname;
        title(T(nick ? 94 : 98));
        // Renaming uses the same stored text as the title of a new group.
        field(p, nick ? Field::Nickname : Field::Group_Title, T(nick ? 95 : 99),
              {L, Tb + p.u(18), R, Tb + p.u(56)});
        two(T(96), Hit::Save, false, T(97));
        break;
    }
    // Not reached, as build_rows draws a sheet only when one is open; it completes the switch.
    case Sheet::None: break;
    }
}

} // namespace

// Works in unscaled units and scales once at the end. The result leaves at least 16 units of the
// panel's height free, so on a low panel a sheet can be shorter than its contents ask for.
float sheet_height(const People_View& v, float panel_h) {
    float s = v.host.scale;
    float hgt = 200;
    int64_t n = waiting_count(v);
    switch (v.sheet) {
    case Sheet::Add: {
        // Where add_sheet's y ends for each tab, measured from the sheet's top. For the link tab
        // that is 34 to the title, 86 to the content, 76 for the tab and 100 for the invite card:
        // 296. The waiting card adds 12 + 48 + 26 per entry, and the Close button 72, so two
        // entries make 480.
        const float base[4] = {296, 336, 422, 274};
        hgt = base[std::min<int>((int)v.add_tab, 3)] + (n > 0 ? 26 * (float)n + 60 : 0) + 72;
        break;
    }
    case Sheet::Verify: hgt = 260; break;
    case Sheet::New_Group:
    case Sheet::Add_People:
        // Three candidates make 320 units; from six on it stays at 440.
        hgt = 200 + 40 * (float)std::min<size_t>(candidates(v).size(), 6);
        break;
    default: break;
    }
    return std::min(hgt * s, panel_h - 16 * s);
}

// Draws the whole panel, not just the rows. They are made first because the list and its press
// codes refer to them by index.
void build_rows(People_View& v, Rect panel) {
    rows_make(v);
    Host& h = v.host;
    // Without a batch the rows are still made, but nothing is drawn and no press targets are
    // reported.
    if (!h.batch) return;
    // The border is rounded to whole pixels and never thinner than 2: a scale of 1.25 gives 3, and
    // 0.5 gives 2.
    Pen p{v, h, h.scale, std::max(2.0f, std::round(h.scale * 2))};
    float x0 = panel.x0, y0 = panel.y0, x1 = panel.x1, y1 = panel.y1;
    // The list takes 40% of the panel, kept between 260 and 340 units. At scale 1 a panel 600 wide
    // gets 260, one of 800 gets 320 and one of 1000 gets 340.
    float xL = x0 + std::min(p.u(340), std::max(p.u(260), 0.4f * (x1 - x0)));
    p.clip(x0, y0, x1, y1);
    p.rect(x0, y0, x1, y1, h.background);
    p.rect(x0, y0, x1, y0 + p.u(56), h.surface);
    p.rect(x0, y0 + p.u(54), x1, y0 + p.u(56), h.line);
    p.text(T(0), x0 + p.u(16), y0 + p.u(34), 17, h.text, true);
    // Both widths are needed first because the buttons are laid in from the right edge, with 8
    // units between them.
    float ng = button_w(p, T(2)), ad = button_w(p, T(1));
    button(p, T(2), hit_code(Hit::New_Group), false, false,
           {x1 - p.u(16) - ng, y0 + p.u(11), x1 - p.u(16), y0 + p.u(45)});
    button(p, T(1), hit_code(Hit::Add), false, false,
           {x1 - p.u(24) - ng - ad, y0 + p.u(11), x1 - p.u(24) - ng, y0 + p.u(45)});
    p.clip(x0, y0 + p.u(56), xL, y1);
    p.rect(x0, y0 + p.u(56), xL, y1, h.surface);
    field(p, Field::Search, T(3), {x0 + p.u(16), y0 + p.u(72), xL - p.u(16), y0 + p.u(108)});
    float cx = x0 + p.u(16);
    // f serves as the Filter value, the text index and the press code, so all three must keep the
    // same order.
    for (int f = 0; f < 4; f++) {
        std::string label = std::string(T(5 + f)) + " " + std::to_string(chip_count(v, (Filter)f));
        bool on = (int)v.filter == f;
        float w = p.u(22) + p.width(label, 12.5f, true);
        // The first chip that doesn't fit ends the row, so the later ones are neither drawn nor
        // pressable.
        if (cx + w > xL - p.u(16)) break;
        Rect r{cx, y0 + p.u(116), cx + w, y0 + p.u(144)};
        UI_Color fill = on             ? h.accent_soft
                        : p.hovered(r) ? mix(h.surface, h.field, 0.5f)
                                       : h.surface;
        p.framed(r.x0, r.y0, r.x1, r.y1, 14, on ? h.accent : h.line, fill);
        p.text(label, cx + p.u(11), y0 + p.u(135), 12.5f, h.text, on);
        p.hit(hit_code(Hit::Chip, f), r);
        cx += w + p.u(6);
    }
    list_draw(p, x0, y0, xL, y1);
    // Undoes the narrower clip list_draw left behind, which would cut off the footer.
    p.clip(x0, y0 + p.u(56), xL, y1);
    p.rect(x0, y1 - p.u(44), xL, y1 - p.u(42), h.line);
    p.text(fill(T(4), h.own_name), x0 + p.u(16), y1 - p.u(16), 12.5f, h.muted, false, true);
    p.rect(xL, y0 + p.u(56), xL + p.u(2), y1, h.line);
    p.clip(xL + p.u(2), y0 + p.u(56), x1, y1);
    float dx0 = xL + p.u(2) + p.u(16), dx1 = x1 - p.u(16), dy0 = y0 + p.u(56) + p.u(16);
    // The hint with the Add button shows only when there are no people at all. With people but no
    // selection this side stays empty.
    if (const Conversation* c = selected_conv(v)) {
        group_card(p, *c, dx0, dy0, dx1);
    } else if (const Person* who = selected_person(v)) {
        person_card(p, *who, dx0, dy0, dx1);
    } else if (!v.people || v.people->people.empty()) {
        float mx = (xL + p.u(2) + x1) / 2, my = (y0 + p.u(56) + y1) / 2;
        float w = p.width(T(111), 17, true);
        p.text(T(111), mx - w / 2, my - p.u(10), 17, h.text, true);
        w = p.width(T(112), 13);
        p.text(T(112), mx - w / 2, my + p.u(16), 13, h.muted);
        float bw = button_w(p, T(1));
        button(p, T(1), hit_code(Hit::Add), true, false,
               {mx - bw / 2, my + p.u(34), mx + bw / 2, my + p.u(70)});
    }
    // Back to the whole panel, since the sheet spans both columns.
    p.clip(x0, y0, x1, y1);
    if (v.sheet != Sheet::None) sheet_draw(p, panel);
}

} // namespace peopleview
