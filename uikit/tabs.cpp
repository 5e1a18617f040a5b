// The tab strip's layout, hit test, drag steps and presses. Declared in uikit/tabs.h; covered by
// uikit/test/tabs_test.cpp.
#include "uikit/tabs.h"

#include <algorithm>
#include <cmath>

#include "base/fastmath.h"
#include "base/utf8.h"

namespace uikit {

namespace {

// In seconds, and compared with <, so a second press exactly this long after the first starts a
// new pair.
constexpr double double_press_s = 0.4;

// Half open: the left and top edges belong to the box, the right and bottom ones do not. Boxes
// sharing an edge never both claim a point, and a box with x0 equal to x1 holds none.
bool holds(const Box& r, Vec2 p) { return p.x >= r.x0 && p.x < r.x1 && p.y >= r.y0 && p.y < r.y1; }

// The title counts at the wider of its two weights, so it fits in either. At scale 1 a pinned tab
// with a 100 px title and no subtitle, tag, mark or badge is 100 + 48 + 18 = 166 wide; a mark and
// a 20 px badge add 22 and 40. The clamp keeps long names from passing 420.
float natural_width(const Tab_Item& it, float s, Text_Measure measure, void* user) {
    float size = 13 * s;
    float w = std::max(measure(user, it.title, size, false), measure(user, it.title, size, true));
    if (!it.subtitle.empty()) w += measure(user, it.subtitle, size, false);
    w += 48 * s;
    if (it.tag != 0) w += 18 * s;
    if (it.pinned) w += 18 * s;
    if (it.mark != Tab_Mark::None) w += 22 * s;
    if (!it.badge.empty()) w += measure(user, it.badge, 11 * s, false) + 8 * s + 12 * s;
    return std::clamp(w, 90 * s, 420 * s);
}

// The press point, grab and drag_x keep their old values; they are read only while these flags say
// a drag is on.
void drag_clear(Tab_Strip& s) {
    s.drag_armed = s.drag_moved = false;
    s.drag_index = -1;
}

} // namespace

// Works in a fixed order: measure the tabs, choose the mode and the cap, take widths from the
// eased cap, settle the scroll, place the rectangles, and last shift the tabs that are dragged or
// sliding. Every rectangle is made anew on each call; the scroll, the cap and the slide offsets
// carry over.
void tabs_layout(Tab_Strip& s, const std::vector<Tab_Item>& items, int64_t current,
                 const Box& bounds, float scale, Text_Measure measure, void* user) {
    const float k = scale;
    const size_t n = items.size();
    s.scale = scale;
    s.bounds = bounds;
    s.natural.resize(n);
    s.min.resize(n);
    s.widths.resize(n);
    // Offsets go by index, so a changed tab count drops all slides rather than hand them to the
    // wrong tabs.
    if (s.offsets.size() != n) s.offsets.assign(n, 0);
    float sum_natural = 0, sum_min = 0, largest = 0;
    for (size_t j = 0; j < n; ++j) {
        s.natural[j] = natural_width(items[j], k, measure, user);
        float m = (int64_t)j == current ? 240 : items[j].pinned ? 160 : 120;
        // The minimum never exceeds the natural width: a 90 px tab stays 90 even when it is
        // current and could claim 240.
        s.min[j] = std::min(s.natural[j], m * k);
        sum_natural += s.natural[j];
        sum_min += s.min[j];
        largest = std::max(largest, s.natural[j]);
    }
    const float avail = bounds.x1 - bounds.x0 - 16 * k;
    const float gaps = n > 0 ? (float)(n - 1) * 2 * k : 0;
    // Sets aside 72 for the new and list buttons at the right end, with the space before them.
    const float room = avail - 72 * k;
    float cap = 0, view_w = 0;
    // Beside the tabs and gaps, 8 and 28 are the space before the new button and the button
    // itself, which follows the last tab in this mode.
    if (avail >= sum_natural + gaps + 8 * k + 28 * k) {
        s.mode = Tab_Mode::Fit;
        cap = 420 * k;
    } else if (room >= sum_min + gaps) {
        s.mode = Tab_Mode::Squeeze;
        // Bisects for the largest cap whose widths fit. A cap of 0 gives the minimums, which the
        // branch condition says fit, and lo only moves to caps that fit, so the result does not
        // overflow. With naturals 400 and 100, minimums 240 and 100, and 350 to share, it closes
        // in on 250.
        float lo = 0, hi = largest;
        for (int step = 0; step < 24; ++step) {
            float mid = (lo + hi) / 2, total = 0;
            for (size_t j = 0; j < n; ++j) total += std::min(s.natural[j], std::max(s.min[j], mid));
            if (total <= room - gaps) lo = mid;
            else hi = mid;
        }
        cap = lo;
    } else {
        s.mode = Tab_Mode::Scroll;
        // The arrows take 58 more: 8 of space, two buttons of 24 and 2 between them. The cap stays
        // 0, which brings every tab down to its minimum.
        view_w = room - 58 * k;
    }
    // After a close by mouse the tabs keep their width while the pointer stays in the strip.
    if (s.hold) {
        // Taking the smaller cap lets the tabs still shrink when the strip has less room. The
        // first layout that finds the pointer outside ends the hold, and the cap then eases to its
        // new target.
        if (s.pointer_in && holds(bounds, s.pointer)) cap = std::min(s.held_cap, cap);
        else s.hold = false;
    }
    s.cap_target = cap;
    // On the first layout, or when the scale changes, the cap jumps to its target, since a cap in
    // pixels of another scale is no place to ease from.
    if (!s.cap_ready || s.cap_scale != scale) {
        s.cap = cap;
        s.cap_velocity = 0;
        s.cap_ready = true;
        s.cap_scale = scale;
    }
    const float used_cap = (float)s.cap;
    std::vector<float> x(n + 1, 0);
    s.squeezed = 0;
    for (size_t j = 0; j < n; ++j) {
        s.widths[j] = std::min(s.natural[j], std::max(s.min[j], used_cap));
        x[j + 1] = x[j] + s.widths[j] + 2 * k;
        // Counts the tabs drawn more than half a pixel below their natural width.
        s.squeezed += s.widths[j] < s.natural[j] - 0.5f;
    }
    s.content_width = n > 0 ? x[n] - 2 * k : 0;
    if (s.mode == Tab_Mode::Scroll) {
        s.viewport = {bounds.x0 + 8 * k, bounds.y0, bounds.x0 + 8 * k + view_w, bounds.y1};
        // Scrolls only when the current tab differs from the one last brought into view, so
        // scrolling by hand is not undone on the next frame. A tab at 500, 240 wide, in a 400 view
        // moves a scroll of 0 to 340; for a tab wider than the view, the left edge wins.
        if (current != s.scrolled_for && current >= 0 && (size_t)current < n) {
            s.scroll =
                std::min(x[current], std::max(s.scroll, x[current] + s.widths[current] - view_w));
            s.scrolled_for = current;
        }
        s.scroll_max = std::max(0.0f, s.content_width - view_w);
        s.scroll = std::clamp(s.scroll, 0.0f, s.scroll_max);
    } else {
        s.viewport = {};
        s.scroll = s.scroll_max = 0;
        s.scrolled_for = current;
    }
    s.tabs.resize(n);
    s.homes.resize(n);
    for (size_t j = 0; j < n; ++j) {
        float x0 = bounds.x0 + 8 * k - s.scroll + x[j];
        s.tabs[j] = s.homes[j] = {x0, bounds.y0 + 6 * k, x0 + s.widths[j], bounds.y1};
    }
    const float by0 = bounds.y0 + 8 * k, by1 = bounds.y0 + 35 * k;
    s.new_rect = s.list_rect = s.left_rect = s.right_rect = {};
    if (s.mode == Tab_Mode::Fit) {
        // Read before drag and slides are applied below, so the new button stays still while the
        // last tab moves.
        float x0 = (n > 0 ? s.tabs[n - 1].x1 : bounds.x0) + 8 * k;
        s.new_rect = {x0, by0, x0 + 28 * k, by1};
    } else {
        s.list_rect = {bounds.x1 - 36 * k, by0, bounds.x1 - 8 * k, by1};
        s.new_rect = {bounds.x1 - 72 * k, by0, bounds.x1 - 44 * k, by1};
    }
    if (s.mode == Tab_Mode::Scroll) {
        float l = s.viewport.x1 + 8 * k;
        s.left_rect = {l, by0, l + 24 * k, by1};
        s.right_rect = {l + 26 * k, by0, l + 50 * k, by1};
    }
    // Half a pixel of slack keeps rounding from leaving an arrow enabled at the end of the range.
    s.can_left = s.mode == Tab_Mode::Scroll && s.scroll > 0.5f;
    s.can_right = s.mode == Tab_Mode::Scroll && s.scroll < s.scroll_max - 0.5f;
    const bool dragging = s.drag_moved && s.drag_index >= 0 && (size_t)s.drag_index < n;
    for (size_t j = 0; j < n; ++j) {
        if (dragging && (int64_t)j == s.drag_index) {
            float w = s.widths[j];
            // Keeps the grabbed point under the pointer and the tab inside the strip. The inner
            // max keeps the upper limit from falling below the lower one, as std::clamp requires,
            // when the tab is wider than the strip.
            float x0 = std::clamp(s.drag_x - s.grab, bounds.x0, std::max(bounds.x0, bounds.x1 - w));
            s.tabs[j].x0 = x0;
            s.tabs[j].x1 = x0 + w;
        } else if (s.offsets[j] != 0) {
            s.tabs[j].x0 += s.offsets[j];
            s.tabs[j].x1 += s.offsets[j];
        }
    }
}

// Changes only the cap and the offsets; the rectangles follow at the next tabs_layout.
bool tabs_glide_step(Tab_Strip& s, double dt) {
    // After a long pause the motion goes on from where it was instead of jumping to its end.
    dt = std::min(dt, 0.1);
    bool moving = false;
    if (s.cap_ready && (s.cap != s.cap_target || s.cap_velocity != 0)) {
        double x = s.cap - s.cap_target, v = s.cap_velocity;
        // The exact solution of a critically damped spring, so the path does not depend on the
        // frame rate. From rest 100 px away, 0.05 s leaves (100 + 140) * e^-1.4, about 59 px.
        double k = (28 * x + v) * dt, e = base::fastmath::exp(-28 * dt);
        s.cap = s.cap_target + (x + k) * e;
        s.cap_velocity = (v - 28 * k) * e;
        // Both must be small, as a cap passing its target at speed has not settled. Setting exact
        // values makes the test above false, so the animation ends.
        if (std::fabs(s.cap - s.cap_target) < 0.2 && std::fabs(s.cap_velocity) < 0.5) {
            s.cap = s.cap_target;
            s.cap_velocity = 0;
        } else {
            moving = true;
        }
    }
    const float decay = (float)base::fastmath::exp(-26 * dt);
    for (float& o : s.offsets) {
        if (o == 0) continue;
        o *= decay;
        // Decay alone would approach 0 without end and keep the caller animating.
        if (std::fabs(o) < 0.5f) o = 0;
        else moving = true;
    }
    return moving;
}

// The buttons are tested before the tabs. Tabs go from last to first, so where a drag or slide
// makes two overlap, the higher index wins; the gaps between tabs count as Empty.
Tab_Hit tabs_hit(const Tab_Strip& s, Vec2 p) {
    if (!holds(s.bounds, p)) return {Tab_Hit_Kind::Outside, 0};
    if (holds(s.new_rect, p)) return {Tab_Hit_Kind::New, 0};
    if (holds(s.list_rect, p)) return {Tab_Hit_Kind::List, 0};
    if (holds(s.left_rect, p)) return {Tab_Hit_Kind::Left, 0};
    if (holds(s.right_rect, p)) return {Tab_Hit_Kind::Right, 0};
    for (int64_t j = (int64_t)s.tabs.size() - 1; j >= 0; --j) {
        Box r = s.tabs[j];
        if (s.mode == Tab_Mode::Scroll) {
            // Only the part of a tab inside the viewport can be pressed, not what has scrolled
            // under the buttons.
            r = {std::max(r.x0, s.viewport.x0), std::max(r.y0, s.viewport.y0),
                 std::min(r.x1, s.viewport.x1), std::min(r.y1, s.viewport.y1)};
            if (r.empty()) continue;
        }
        if (!holds(r, p)) continue;
        return {holds(tab_close_rect(s, j), p) ? Tab_Hit_Kind::Close : Tab_Hit_Kind::Body, j};
    }
    return {Tab_Hit_Kind::Empty, 0};
}

Box tab_close_rect(const Tab_Strip& s, int64_t index) {
    if (index < 0 || (size_t)index >= s.tabs.size()) return {};
    const Box& r = s.tabs[index];
    float k = s.scale, cy = (r.y0 + r.y1) / 2, x1 = r.x1 - 8 * k;
    return {x1 - 20 * k, cy - 10 * k, x1, cy + 10 * k};
}

// Refreshes widths and boxes at once, so a hit test or another drag step before the next layout
// sees the new order.
void tabs_swap(Tab_Strip& s, int64_t i, bool moving_left) {
    const size_t j = (size_t)i + 1;
    if (i < 0 || j >= s.tabs.size() || j >= s.widths.size()) return;
    std::swap(s.widths[i], s.widths[j]);
    std::swap(s.natural[i], s.natural[j]);
    std::swap(s.min[i], s.min[j]);
    const float gap = 2 * s.scale;
    for (std::vector<Box>* v : {&s.tabs, &s.homes}) {
        Box& a = (*v)[i];
        Box& b = (*v)[j];
        a.x1 = a.x0 + s.widths[i];
        b.x0 = a.x1 + gap;
        b.x1 = b.x0 + s.widths[j];
    }
    // The tab jumped over is drawn where it was and slides to its new place.
    if (moving_left) {
        // Jumped over leftward, the neighbour now sits one dragged width plus a gap further right,
        // so this offset draws it where it was. The dragged tab follows the pointer and needs
        // none.
        s.offsets[j] = -(s.widths[i] + gap);
        s.offsets[i] = 0;
    } else {
        s.offsets[i] = s.widths[j] + gap;
        s.offsets[j] = 0;
    }
}

Tab_Event tabs_press(Tab_Strip& s, int button, double now, int64_t current, bool* taken) {
    const Tab_Hit hit = tabs_hit(s, s.pointer);
    *taken = hit.kind != Tab_Hit_Kind::Outside;
    if (!*taken) return {};
    s.pointer_in = s.pointer_down = true;
    const bool left = button == 0, right = button == 1, middle = button == 2;
    Tab_Event e;
    auto close = [&](int64_t index) {
        s.hold = true;
        // Holds the cap as drawn now, not its target, so a close in the middle of an animation
        // does not move the tabs.
        s.held_cap = (float)s.cap;
        e = {Tab_Event_Kind::Close, index};
    };
    switch (hit.kind) {
    case Tab_Hit_Kind::Empty:
        if (!left) break;
        if (s.last_click_target == -2 && now - s.last_click_time < double_press_s)
            e.kind = Tab_Event_Kind::Empty_Double;
        s.last_click_time = now;
        s.last_click_target = -2;
        break;
    case Tab_Hit_Kind::Body:
    case Tab_Hit_Kind::Close:
        if (middle || (left && hit.kind == Tab_Hit_Kind::Close)) {
            close(hit.index);
        } else if (right) {
            e = {Tab_Event_Kind::Menu, hit.index, 0, s.pointer};
        } else if (left) {
            if (s.last_click_target == hit.index && now - s.last_click_time < double_press_s) {
                // A rename must not start with a drag still armed, or the next motion could move
                // the tab.
                drag_clear(s);
                e = {Tab_Event_Kind::Rename_Begin, hit.index};
                break;
            }
            s.last_click_time = now;
            s.last_click_target = hit.index;
            // Only the tab already current can be dragged: the first press selects it.
            if (hit.index == current) {
                s.drag_armed = true;
                s.drag_moved = false;
                s.drag_index = hit.index;
                s.press = s.pointer;
                // Where in the tab it was gripped, so it does not jump to the pointer when the
                // drag starts.
                s.grab = s.pointer.x - s.tabs[hit.index].x0;
                s.drag_x = s.pointer.x;
            } else {
                drag_clear(s);
            }
            e = {Tab_Event_Kind::Open, hit.index};
        }
        break;
    case Tab_Hit_Kind::New:
        if (left) e.kind = Tab_Event_Kind::New;
        break;
    case Tab_Hit_Kind::List:
        if (left) e.kind = Tab_Event_Kind::List_Toggle;
        break;
    case Tab_Hit_Kind::Left:
    case Tab_Hit_Kind::Right:
        if (!left) break;
        // Moves by 0.6 of the view, 300 px for one of 500, so some of the tabs seen before stay in
        // sight.
        s.scroll +=
            (hit.kind == Tab_Hit_Kind::Left ? -0.6f : 0.6f) * (s.viewport.x1 - s.viewport.x0);
        s.scroll = std::clamp(s.scroll, 0.0f, s.scroll_max);
        // Marks the current tab as already shown; otherwise the next layout could pull the scroll
        // back to it.
        s.scrolled_for = current;
        break;
    case Tab_Hit_Kind::Outside: break;
    }
    return e;
}

Tab_Event tabs_motion(Tab_Strip& s, Vec2 p, const std::vector<Tab_Item>& items) {
    s.pointer = p;
    s.pointer_in = true;
    if (!s.drag_armed) return {};
    const float k = s.scale;
    // A drag starts once the pointer is 6 scaled pixels from the press on either axis; after that
    // the threshold no longer applies.
    if (!s.drag_moved && std::fabs(p.x - s.press.x) < 6 * k && std::fabs(p.y - s.press.y) < 6 * k)
        return {};
    s.drag_moved = true;
    s.drag_x = p.x;
    const int64_t d = s.drag_index, n = (int64_t)items.size();
    // The index is good only for the tabs last laid out, so a count that differs ends the drag.
    if (d < 0 || d >= n || (int64_t)s.tabs.size() != n) {
        drag_clear(s);
        return {};
    }
    if (p.y < s.bounds.y0 - 40 * k || p.y > s.bounds.y1 + 40 * k) {
        drag_clear(s);
        return {Tab_Event_Kind::Tear_Start, d};
    }
    // Measured on the homes, since the drawn boxes shift with the drag and the slides. A 100 px
    // tab at 0 passes a 300 px neighbour at 102 when the pointer goes beyond 252; the neighbour's
    // centre is then 150, so the same pointer does not swap them back.
    auto centre = [&](int64_t j) { return (s.homes[j].x0 + s.homes[j].x1) / 2; };
    // Pinned and unpinned tabs never cross; one step a motion.
    if (d > 0 && items[d - 1].pinned == items[d].pinned && p.x < centre(d - 1)) {
        // The strip has swapped its own records; the window must reorder its items to match before
        // the next layout, which measures them afresh.
        tabs_swap(s, d - 1, true);
        s.drag_index = d - 1;
        return {Tab_Event_Kind::Move, d, d - 1};
    }
    if (d + 1 < n && items[d + 1].pinned == items[d].pinned && p.x > centre(d + 1)) {
        tabs_swap(s, d, false);
        s.drag_index = d + 1;
        return {Tab_Event_Kind::Move, d, d + 1};
    }
    return {};
}

void tabs_release(Tab_Strip& s) {
    drag_clear(s);
    s.pointer_down = false;
}

namespace {

// The two Unicode line and paragraph separators count too, as they would break the line.
bool is_control(uint32_t c) { return c < 0x20 || c == 0x7f || c == 0x2028 || c == 0x2029; }

bool is_white(uint32_t c) {
    return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f ||
           c == 0x205f || c == 0x3000;
}

} // namespace

// Decodes the whole text first, as the way it is cleaned depends on whether it holds a control
// character. The result is copied from the source bytes, not encoded again.
std::string tabs_one_line(std::string_view text) {
    struct Char {
        uint32_t cp;
        size_t at, len;
    };
    std::vector<Char> chars;
    bool any_control = false;
    for (size_t at = 0; at < text.size();) {
        base::Utf8_Decoded d = base::utf8_decode(text, at);
        // A decoded length of 0 still moves on one byte, so the loop ends on any input.
        size_t len = d.len > 0 ? (size_t)d.len : 1;
        chars.push_back({d.cp, at, len});
        any_control = any_control || is_control(d.cp);
        at += len;
    }
    if (!any_control) {
        size_t a = 0, b = chars.size();
        while (a < b && is_white(chars[a].cp)) ++a;
        while (b > a && is_white(chars[b - 1].cp)) --b;
        if (a == b) return {};
        return std::string(
            text.substr(chars[a].at, chars[b - 1].at + chars[b - 1].len - chars[a].at));
    }
    std::string out;
    bool gap = false;
    for (const Char& c : chars) {
        if (is_control(c.cp) || c.cp == 0x20) {
            gap = true;
            continue;
        }
        // The space is written only when another character follows, so runs at either end leave
        // nothing: "\nx\r\ny\n" gives "x y".
        if (gap && !out.empty()) out += ' ';
        gap = false;
        out.append(text.substr(c.at, c.len));
    }
    return out;
}

} // namespace uikit
