// The history panel's tooltips: picking the element under the pointer, the timing rules and
// the placement beside the element.
// Covered by src/histpanel/test/histpanel_test.cpp.
#include "src/histpanel/tip.h"

#include <algorithm>
#include <cstring>

namespace histpanel {

namespace {

// Half-open: the left and top edges count, the right and bottom ones do not, so two elements that
// share an edge never both claim a point.
bool inside(const Rect& r, float x, float y) {
    return x >= r.x0 && x < r.x1 && y >= r.y0 && y < r.y1;
}

// Strict comparisons: rectangles that only touch along an edge do not overlap.
bool overlaps(const Rect& a, const Rect& b) {
    return a.x0 < b.x1 && b.x0 < a.x1 && a.y0 < b.y1 && b.y0 < a.y1;
}

// The id comes from the coordinates alone, so an element that moves or changes size counts as a
// new one and its hover starts again in tip_step.
uint64_t anchor_id(const Rect& r) {
    uint64_t h = 1469598103934665603ull;
    float v[4] = {r.x0, r.y0, r.x1, r.y1};
    unsigned char bytes[sizeof v];
    std::memcpy(bytes, v, sizeof v);
    for (unsigned char b : bytes) {
        h ^= b;
        h *= 1099511628211ull;
    }
    return h ? h : 1; // 0 means none
}

Tip_Pick picked(const Rect& r, std::string text, bool active) {
    Tip_Pick p;
    p.id = anchor_id(r);
    p.anchor = r;
    p.text = std::move(text);
    p.active = active;
    return p;
}

// A row part's rectangle in window coordinates.
Rect part_rect(const Panel_State& st, const Panel_Layout& l, const Row_Box& row,
               const Panel_Text& t) {
    // Row tops are measured from the start of the list, before scrolling: a row at 100 with a
    // scroll of 40 lies 60 below the top of the region.
    float top = l.rows_rect.y0 + row.top - st.scroll;
    return {l.rows_rect.x0 + t.rect.x0, top + t.rect.y0, l.rows_rect.x0 + t.rect.x1,
            top + t.rect.y1};
}

// An empty text means the role has no tooltip; tip_pick skips such parts.
std::string row_part_tip(const Panel_Text& t) {
    switch (t.role) {
    case Role_Folder: return "Folder the command ran in.";
    case Role_Success: return "Finished without error.";
    case Role_Status: return "Exited with " + t.text + ".";
    case Role_Pin: return "Pinned.";
    default: return {};
    }
}

} // namespace

Tip_Pick tip_pick(const Panel_State& st, const Panel_Layout& l, float x, float y,
                  std::string_view key) {
    if (!l.chips_hidden)
        for (const Chip& ch : l.chips)
            if (inside(ch.rect, x, y) && !ch.tooltip.empty())
                return picked(ch.rect, ch.tooltip, ch.on);
    for (const Mode_Tab& tab : l.tabs)
        if (inside(tab.rect, x, y) && !tab.tooltip.empty()) {
            std::string text = tab.tooltip;
            if (size_t at = text.find("{key}"); at != std::string::npos) text.replace(at, 5, key);
            return picked(tab.rect, text, tab.on);
        }
    // Parts of a row scrolled half out of view reach beyond the region, so a point outside it must
    // not be matched against them.
    if (!inside(l.rows_rect, x, y)) return {};
    for (size_t i = 0; i < l.rows.size(); ++i)
        for (const Panel_Text& t : l.rows[i].texts) {
            std::string text = row_part_tip(t);
            if (text.empty()) continue;
            Rect r = part_rect(st, l, l.rows[i], t);
            if (inside(r, x, y)) return picked(r, text, false);
        }
    return {};
}

bool tip_step(Tip_State& s, const Tip_Pick& pick, const Tip_Inputs& in) {
    if (pick.id == 0) {
        // Clearing both means that coming back to the same element starts a new rest, even after a
        // press dismissed its tip.
        s.hovered = s.dismissed = 0;
        s.redraw_at = 0;
        return false;
    }
    if (pick.id != s.hovered) {
        s.hovered = pick.id;
        s.since = in.now;
        if (s.dismissed != pick.id) s.dismissed = 0;
    }
    // An active chip is dismissed like a pressed one: if it turns inactive under a resting
    // pointer, its tip still waits until the pointer has left.
    if (in.button_held || pick.active) s.dismissed = pick.id;
    s.redraw_at = 0;
    // The menu and a scroll drag hide the tip without dismissing it; the rest time keeps counting
    // meanwhile.
    if (s.dismissed == pick.id || in.menu_open || in.scroll_drag) return false;
    double due = s.since + (in.placed_free ? tip_rest_s : tip_crowded_s);
    // The later limit wins: a hover from 10.0 is due at 10.6, but a key at 10.9 moves that to
    // 11.5.
    due = std::max(due, in.last_key + tip_after_key_s);
    if (in.now >= due) return true;
    s.redraw_at = due;
    return false;
}

Rect tip_place(const Rect& a, float w, float h, const Rect& bounds,
               const std::vector<Rect>& obstacles, float gap, bool* free) {
    float cx = (a.x0 + a.x1) / 2, cy = (a.y0 + a.y1) / 2;
    const Rect tries[4] = {
        {cx - w / 2, a.y1 + gap, cx + w / 2, a.y1 + gap + h},
        {cx - w / 2, a.y0 - gap - h, cx + w / 2, a.y0 - gap},
        {a.x1 + gap, cy - h / 2, a.x1 + gap + w, cy + h / 2},
        {a.x0 - gap - w, cy - h / 2, a.x0 - gap, cy + h / 2},
    };
    // Moves the box without resizing it: within bounds from 0 to 400, a box from 380 to 440 shifts
    // to 340 to 400. One too large for the bounds lines up with their left or top edge and sticks
    // out at the other.
    auto clamp_in = [&](Rect r) {
        float dx = std::max(0.0f, bounds.x0 - r.x0) - std::max(0.0f, r.x1 - bounds.x1);
        float dy = std::max(0.0f, bounds.y0 - r.y0) - std::max(0.0f, r.y1 - bounds.y1);
        if (w > bounds.x1 - bounds.x0) dx = bounds.x0 - r.x0;
        if (h > bounds.y1 - bounds.y0) dy = bounds.y0 - r.y0;
        return Rect{r.x0 + dx, r.y0 + dy, r.x1 + dx, r.y1 + dy};
    };
    // All four sides are tried unmoved before any is shifted, so an exact place beside the anchor
    // beats a shifted one below it.
    for (int pass = 0; pass < 2; ++pass)
        for (const Rect& t : tries) {
            // First as tried, then moved sideways into the bounds.
            Rect r = pass == 0 ? t : clamp_in(t);
            if (r.x0 < bounds.x0 || r.y0 < bounds.y0 || r.x1 > bounds.x1 || r.y1 > bounds.y1)
                continue;
            // Shifting into the bounds can push the box back over its own anchor.
            if (overlaps(r, a)) continue;
            if (std::any_of(obstacles.begin(), obstacles.end(),
                            [&](const Rect& o) { return overlaps(r, o); }))
                continue;
            *free = true;
            return r;
        }
    *free = false;
    // This place may cover obstacles or the anchor; passed on as placed_free, the false result
    // makes tip_step wait tip_crowded_s.
    return clamp_in(tries[0]);
}

std::vector<Rect> tip_obstacles(const Panel_State& st, const Panel_Layout& l) {
    std::vector<Rect> out;
    for (const Chip& ch : l.chips)
        if (!l.chips_hidden) out.push_back(ch.rect);
    if (l.chips_hidden) out.push_back(l.filters.rect);
    for (const Mode_Tab& t : l.tabs) out.push_back(t.rect);
    out.push_back(l.title.rect);
    out.push_back(l.query.rect);
    if (l.menu_shown) out.push_back(l.menu);
    for (const Panel_Text& t : l.foot_texts) out.push_back(t.rect);
    for (const Row_Box& row : l.rows)
        for (const Panel_Text& t : row.texts) {
            Rect r = part_rect(st, l, row, t);
            // Rows outside the visible region block nothing; a part that is partly visible counts
            // with its whole rectangle.
            if (overlaps(r, l.rows_rect)) out.push_back(r);
        }
    if (l.scrollbar) out.push_back(l.scrollbar_rect);
    return out;
}

} // namespace histpanel
