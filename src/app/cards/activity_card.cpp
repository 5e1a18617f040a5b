// The Activity card: its layout, its drawing (load graphs, per-processor bars, network and
// disk rates, the filter, the table, the footer with the end and priority buttons), and its
// keys, typing and presses. The card's rows and actions are the activity feature's; this file
// only shows them and turns input into them. Entry points in activity_card.h; covered by
// src/app/cards/test/activity_card_test.cpp and src/app/program/test/activity_ctl_test.py.
#include "src/app/cards/activity_card.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "base/clock.h"
#include "base/utf8.h"
#include "keymap/keymap.h"
#include "reducemotion/reducemotion.h"
#include "src/app/activity/activity.h"
#include "src/app/core/app.h"
#include "src/app/core/layer.h"
#include "src/app/core/panel_scroll.h"
#include "src/app/settings/change.h"
#include "src/app/settings/desc.h"
#include "src/app/settings/key_bindings.h"
#include "src/app/settings/themes.h"
#include "src/app/windows/pointer_text.h"
#include "src/app/windows/status_line.h"
#include "touchscroll/slots.h"
#include "uikit/paint.h"

namespace app {

namespace {

// Rounds a design length to whole framebuffer pixels, halves away from zero: 11 at scale 1.25 is
// 13.75 and becomes 14. Sums of separately rounded lengths can differ from the rounded sum, so a
// layout and its drawing have to add up the same pieces.
float px_of(float n, float s) { return std::round(n * s); }

render::UI_Color ui(Colour c) { return {c.r, c.g, c.b, c.a}; }

constexpr std::string_view ellipsis = "\u2026";
constexpr std::string_view dash = "\u2013";
constexpr std::string_view group_label = "One row per program";
// Index k means the same step here as in sysmon::priority_nice, sysmon::priority_names and the
// value of sysmon::priority_of, so the order of these labels cannot change alone.
constexpr std::string_view prio_labels[5] = {"Low", "Below", "Normal", "Above", "High"};
// How long an action's message stays in the footer, counted from message_at in nanoseconds.
constexpr int64_t status_ns = 6'000'000'000;

// Gives the layout a text measure tied to this app; the returned function holds app by reference
// and must not outlive it. Without a label_width function it assumes 0.6 of the size per byte, so
// "End" at 12 px counts as 21.6. Painter::width uses the same fallback, which keeps buttons and
// their labels in step.
Measure measure_of(App& app) {
    return [&app](float px, std::string_view t) {
        return app.wins.view.label_width ? app.wins.view.label_width(app, px, t)
                                         : 0.6f * px * (float)t.size();
    };
}

// A negative value is raised to 0 first, because converting a negative double to an unsigned
// integer is undefined.
std::string bytes_words(double b) { return bytes_text((uint64_t)std::max(b, 0.0)); }

// A negative rate stands for an unknown one and shows as a bare dash, without "/s".
std::string rate_words(double r) { return r < 0 ? std::string(dash) : bytes_words(r) + "/s"; }

} // namespace

// Places the card and its parts from the window size, the scale and the meters' rectangle m (left,
// top, right, bottom). It touches no state, so drawing, presses, the wheel and the geometry
// listing get the same boxes from the same input. Column and button positions here are also the
// hit areas.
Act_Layout act_layout(const float m[4], float W, float H, float s, const Measure& measure) {
    Act_Layout l;
    auto px = [s](float n) { return px_of(n, s); };
    const float width = std::min(px(940), W - px(32)), height = std::min(px(640), H - px(72));
    // An empty meters rectangle falls back to the window's own margins; otherwise the card lines
    // up with the meters' right edge and ends 8 px above them.
    float right = m[2] > m[0] ? m[2] : W - px(16);
    const float bottom = m[1] < m[3] ? m[1] - px(8) : H - px(48);
    // The left margin wins over the alignment, and the right edge is then worked out again to keep
    // the width. At scale 1 in a window 1000 wide with the meters ending at 900, the width is 940,
    // left would be -40 and becomes 16, and right moves to 956.
    const float left = std::max(right - width, px(16));
    right = left + width;
    // Here the height gives way instead: the bottom stays and a low window makes the card shorter.
    const float top = std::max(bottom - height, px(16));
    l.card = {left, top, right, bottom};
    const float p = px(16), ch = bottom - top;
    // The 186 is what stands between the paddings besides the graphs and the rows: title 28, gap
    // 12, filter 32, gap 8, header 28, gap 8, footer 70. The graphs are kept only if five rows
    // still fit, which at scale 1 takes a card of 32 + 186 + 112 + 150 = 480 px.
    const bool graphs = (ch - 2 * p - px(186) - px(112)) / px(30) >= 5;
    // Without graphs the box keeps its place with zero height, so the filter moves up and
    // activity_draw can tell from the height that there is nothing to draw.
    l.graphs = {left + p, top + p + px(28), right - p, top + p + px(28) + (graphs ? px(112) : 0)};
    l.filter = {left + p, l.graphs.y1 + px(12), left + p + px(280), l.graphs.y1 + px(12) + px(32)};
    const float gw = measure(px(12), group_label) + px(24);
    l.group = {right - p - gw, l.filter.y0, right - p, l.filter.y1};
    l.header = {left + p, l.filter.y0 + px(32) + px(8), right - p,
                l.filter.y0 + px(32) + px(8) + px(28)};
    l.footer = {left + p, bottom - p - px(70), right - p, bottom - p};
    // The body is never lower than one row, even when the window leaves less room than that.
    l.body = {left + p, l.header.y1, right - p,
              std::max(l.footer.y0 - px(8), l.header.y1 + px(30))};
    l.row_h = px(30);
    // Only whole rows count for a page, and a page is at least one row so that the page keys still
    // move. A card of 640 px with graphs leaves 310 px, hence 10 rows.
    int64_t rows = (int64_t)std::floor((l.body.y1 - l.body.y0) / l.row_h);
    l.page_rows = rows < 2 ? 1 : rows;
    // n is the left edge of the names; the other columns are right-aligned, so their x is the
    // right edge of their text.
    const float n = left + p + px(12), r = right - p - px(12);
    int c = 0;
    // The second value of a column is its sort key: it indexes sort_keys and picks the text in
    // cell_text. Key 3, the name, is the one drawn from the left.
    l.columns[c++] = {"Name", 3, n};
    l.columns[c++] = {"Priority", 6, r};
    float x = r - px(124);
    // A card narrower than 720 px drops Threads and GPU and lets Memory, CPU and PID move right
    // into their place. With a 940 px card whose left edge is 0, the right edges are Priority 912,
    // Threads 788, GPU 712, Memory 652, CPU 560 and PID 496.
    if (width >= px(720)) {
        l.columns[c++] = {"Threads", 5, x};
        l.columns[c++] = {"GPU", 2, x - px(76)};
        x -= px(76) + px(60);
    }
    l.columns[c++] = {"Memory", 1, x};
    l.columns[c++] = {"CPU", 0, x - px(92)};
    // PID has to stay the last entry: table_draw takes the room for the names from the last
    // column's x.
    l.columns[c++] = {"PID", 4, x - px(92) - px(64)};
    l.column_count = c;
    const float by1 = l.footer.y1, by0 = by1 - px(32);
    const float ew = measure(px(12), "End") + px(32);
    l.end_button = {l.footer.x0, by0, l.footer.x0 + ew, by1};
    const float fw = measure(px(12), "Force end") + px(32);
    l.force_button = {l.end_button.x1 + px(8), by0, l.end_button.x1 + px(8) + fw, by1};
    // The priority buttons are laid from the right edge leftwards, so High ends at the footer's
    // edge and prio_buttons[0] is the leftmost, which the key hint in activity_draw relies on.
    float bx = l.footer.x1;
    for (int k = 4; k >= 0; --k) {
        const float w = measure(px(12), prio_labels[k]) + px(24);
        l.prio_buttons[k] = {bx - w, by0, bx, by1};
        bx -= w + px(4);
    }
    return l;
}

// The layout for input handling, which is not given the window's size. It takes a.lock itself to
// copy the meters' rectangle, so a caller must not hold that lock: the mutex is not recursive.
// Without a window handle or a size function the framebuffer counts as 0 by 0.
Act_Layout act_layout_now(App& app, Window& w) {
    int fw = 0, fh = 0;
    if (app.wins.sys.framebuffer_size && w.handle)
        app.wins.sys.framebuffer_size(w.handle, &fw, &fh);
    Activity_State& a = activity_state(app);
    float m[4];
    {
        std::lock_guard<std::mutex> g(a.lock);
        std::copy(a.meters_rect, a.meters_rect + 4, m);
    }
    return act_layout(m, (float)fw, (float)fh, w.ui_scale, measure_of(app));
}

// Takes seconds and shows the two largest units: 90000 gives "up 1 d 1 h", 3700 gives "up 1 h 1
// min", 59 gives "up 0 min". The hour is left out when it is 0.
std::string uptime_words(uint64_t u) {
    char buf[48];
    if (u >= 86400)
        std::snprintf(buf, sizeof buf, "up %llu d %llu h", (unsigned long long)(u / 86400),
                      (unsigned long long)(u / 3600 % 24));
    else if (u / 3600 % 24 != 0)
        std::snprintf(buf, sizeof buf, "up %llu h %llu min", (unsigned long long)(u / 3600 % 24),
                      (unsigned long long)(u / 60 % 60));
    else std::snprintf(buf, sizeof buf, "up %llu min", (unsigned long long)(u / 60 % 60));
    return buf;
}

// Keeps the longest end of the text that fits behind an ellipsis, dropping one code point at a
// time from the front and measuring again. With the fallback measure at size 10 (6 px a byte, the
// ellipsis 18), "abcdef" in 30 px loses four letters and becomes the ellipsis and "ef". If nothing
// fits, the ellipsis alone comes back, even when it is wider than max_w.
std::string fit_tail(std::string_view text, float px, float max_w, const Measure& measure) {
    if (measure(px, text) <= max_w) return std::string(text);
    size_t at = 0;
    while (at < text.size()) {
        ++at;
        while (at < text.size() && ((uint8_t)text[at] & 0xC0) == 0x80) ++at;
        std::string t = std::string(ellipsis) + std::string(text.substr(at));
        if (measure(px, t) <= max_w) return t;
    }
    return std::string(ellipsis);
}

namespace {

// The card's colours for one drawing, from the interface colour table the status line uses.
struct Card_Ink {
    Colour ground, text, card, primary, secondary, accent, button, rule, red, green, amber;
    // load() does not look at this flag; whoever picks a colour checks it first and falls back to
    // the primary or accent colour.
    bool colour_load = true;
    Colour load(float v) const {
        // Both limits belong to the higher step: 60 is already amber and 85 already red.
        Colour c = v >= 85 ? red : v >= 60 ? amber : green;
        return contrast_fix(colour_mix(c, card, 0.06f), card, 8);
    }
};

// Derives the card's colours in a fixed order: ground and text first, then the card from them,
// then the text colours, which are set against the finished card colour.
Card_Ink ink_of(const Theme& t, bool colour_load) {
    const Status_Colours sc = status_colours(t);
    const Colour* slot = sc.slot;
    Card_Ink k;
    k.ground = slot[0];
    k.text = slot[1];
    k.card = colour_mix(k.ground, k.text, 0.05f);
    Colour p = k.text;
    // Moves each channel 6% of the way to the card, leaving alpha alone: 0.9 against a card of 0.1
    // becomes 0.852. contrast_fix runs after this softening, so it judges the colour that is
    // really drawn.
    p.r += (k.card.r - p.r) * 0.06f;
    p.g += (k.card.g - p.g) * 0.06f;
    p.b += (k.card.b - p.b) * 0.06f;
    k.primary = contrast_fix(p, k.card, 8);
    // Secondary text starts from a mix of text and card, gets the same 6% step, and is held to the
    // lower contrast figure of 5 where primary text uses 8.
    Colour q = colour_mix(k.text, k.card, 0.45f);
    q.r += (k.card.r - q.r) * 0.06f;
    q.g += (k.card.g - q.g) * 0.06f;
    q.b += (k.card.b - q.b) * 0.06f;
    k.secondary = contrast_fix(q, k.card, 5);
    k.accent = slot[2];
    k.button = slot[5];
    k.rule = slot[6];
    k.red = slot[8];
    k.green = slot[9];
    k.amber = slot[10];
    k.colour_load = colour_load;
    return k;
}

// The tools of one drawing: it refers to the app and the batch without owning them, so it lives no
// longer than the activity_draw call that makes it.
struct Painter {
    App& app;
    render::UI_Batch& b;
    float s;
    float px(float n) const { return px_of(n, s); }
    float width(float size, std::string_view t) const {
        return app.wins.view.label_width ? app.wins.view.label_width(app, size, t)
                                         : 0.6f * size * (float)t.size();
    }
    // x is the left edge and base the baseline. Without a label function nothing is drawn and the
    // width returned is 0.
    float text(float x, float base, float size, std::string_view t, Colour c) const {
        return app.wins.view.label ? app.wins.view.label(app, b, x, base, size, t, ui(c)) : 0;
    }
    void text_right(float x, float base, float size, std::string_view t, Colour c) const {
        text(x - width(size, t), base, size, t, c);
    }
};

// Draws one button from flags the caller works out; it keeps no state. A selected button does not
// react to the pointer, and a disabled one shows no hover.
void button(const Painter& p, const Card_Ink& k, const Act_Box& r, std::string_view label,
            bool selected, bool armed, bool disabled, float mx, float my) {
    const bool hover = !disabled && r.holds(mx, my);
    Colour fill = selected ? colour_mix(k.button, k.card, 0.25f)
                           : colour_mix(k.text, k.card, hover ? 0.86f : 0.93f);
    // Armed overrides the other fills. It has to be settled before the label's colour below, which
    // is corrected against the final fill.
    if (armed) fill = k.red;
    render::ui_round_rect(p.b, r.x0, r.y0, r.x1, r.y1, p.px(8), ui(fill));
    Colour c = disabled ? colour_mix(k.text, k.card, 0.55f) : k.text;
    c = contrast_fix(colour_mix(c, fill, 0.06f), fill, disabled ? 5.0f : 8.0f);
    const float tw = p.width(p.px(12), label);
    p.text(std::round((r.x0 + r.x1 - tw) / 2), std::round((r.y0 + r.y1) / 2 + p.px(4)), p.px(12),
           label, c);
}

// Draws four equal columns: processor, memory, GPU, and the network and disk rates. It reads the
// sample and the rings, so the caller holds a.lock. In a 940 px card at scale 1 the box is 908
// wide and each column (908 - 3 * 16) / 4 = 215.
void graphs_draw(const Painter& p, const Card_Ink& k, const Activity_State& a, const Act_Box& g) {
    const sysmon::Sample& sm = a.sample;
    const float gap = p.px(16), c = (g.x1 - g.x0 - 3 * gap) / 4, tb = g.y0 + p.px(12);
    // A total of 0 is taken as 1, so a sample without memory figures gives 0% and no division by
    // zero.
    const double memp = (double)sm.mem_used * 100 / (double)std::max<uint64_t>(sm.mem_total, 1);
    const float vals[3] = {sm.cpu, (float)memp, sm.gpu};
    const float* rings[3] = {a.cpu_ring, a.mem_ring, a.gpu_ring};
    char buf[96];
    for (int i = 0; i < 3; ++i) {
        const float x = g.x0 + (float)i * (c + gap), v = vals[i];
        if (i == 0) std::snprintf(buf, sizeof buf, "CPU  %.0f%%", (double)v);
        else if (i == 1) std::snprintf(buf, sizeof buf, "Memory  %.0f%%", (double)v);
        else if (v < 0) std::snprintf(buf, sizeof buf, "GPU");
        else std::snprintf(buf, sizeof buf, "GPU  %.0f%%", (double)v);
        p.text(x, tb, p.px(12), buf, k.colour_load && v >= 0 ? k.load(v) : k.primary);
        // A negative GPU load means it is not known: the heading has no number and a note takes
        // the graph's place.
        if (i == 2 && v < 0) {
            p.text(x, tb + p.px(24), p.px(11), "Not known on this computer", k.secondary);
            continue;
        }
        const float base = tb + p.px(58), top = tb + p.px(8);
        render::ui_rect(p.b, x, base, x + c, base + std::max(p.s, 1.0f),
                        ui(colour_mix(k.rule, k.card, 0.5f)));
        const int64_t n = a.ring_count;
        // A line needs two points, and n - 1 is the divisor below.
        if (n >= 2) {
            std::vector<render::Vec2> pts;
            for (int64_t j = 0; j < n; ++j) {
                // The values lie at the end of the ring, the newest in its last place, so the n
                // valid ones start at ring_size - n; ring_count must not exceed ring_size.
                // Whatever n is, the line spans the whole column, so it is stretched while the
                // ring fills. At scale 1 the graph is 50 px high, and a load of 50 lies 25 px
                // above the base line.
                float hv = std::clamp(rings[i][ring_size - n + j], 0.0f, 100.0f);
                pts.push_back({x + c * (float)j / (float)(n - 1), base - hv * (base - top) / 100});
            }
            render::ui_line(p.b, pts, false, 1, p.px(1.5f), ui(k.accent));
        }
        if (i == 1) {
            std::string t =
                bytes_words((double)sm.mem_used) + " of " + bytes_words((double)sm.mem_total);
            p.text(x, base + p.px(16), p.px(11), t, k.secondary);
            if (sm.swap_total)
                p.text(x, base + p.px(32), p.px(11),
                       "Swap " + bytes_words((double)sm.swap_used) + " of " +
                           bytes_words((double)sm.swap_total),
                       k.secondary);
        }
        if (i == 0) {
            // Held to max_cores, the bound of the per-processor figures. With 0 processors the
            // loop does not run, so the divisions by cores are not reached.
            const int64_t cores = std::min<int64_t>(sm.core_count, sysmon::max_cores);
            for (int64_t j = 0; j < cores; ++j) {
                const float bx = x + (float)j * c / (float)cores;
                // A bar is its share of the column less a gap, but at least a pixel wide. Eight
                // processors in 215 px get bars of 24.9; with 128 the share is 1.7, less than the
                // gap, so the least width applies and neighbouring bars touch.
                const float bw =
                    std::max(c / (float)cores - std::max(p.px(2), 1.0f), std::max(p.px(1), 1.0f));
                const float y0 = base + p.px(8), y1 = base + p.px(30);
                render::ui_rect(p.b, bx, y0, bx + bw, y1, ui(colour_mix(k.rule, k.card, 0.6f)));
                const float cv = std::clamp(sm.cores[j], 0.0f, 100.0f);
                render::ui_rect(p.b, bx, y1 - (y1 - y0) * cv / 100, bx + bw, y1,
                                ui(k.colour_load ? k.load(cv) : k.accent));
            }
        }
    }
    const float x = g.x0 + 3 * (c + gap);
    p.text(x, tb, p.px(12), "Network and disk", k.primary);
    const char* labels[4] = {"Down", "Up", "Read", "Write"};
    const double rates[4] = {sm.net_rx, sm.net_tx, sm.disk_read, sm.disk_write};
    for (int i = 0; i < 4; ++i) {
        const float yb = tb + p.px(22) + p.px(20) * (float)i;
        p.text(x, yb, p.px(11), labels[i], k.secondary);
        p.text_right(x + c, yb, p.px(11), rate_words(rates[i]), k.primary);
    }
}

// The text of a right-aligned cell by the column's key. The name (key 3) falls to the default and
// gives an empty string, since table_draw draws and trims names itself.
std::string cell_text(const Act_Row& r, int key) {
    char buf[64];
    switch (key) {
    case 0: std::snprintf(buf, sizeof buf, "%.1f%%", (double)r.cpu); return buf;
    case 1: return bytes_words((double)r.mem);
    case 2:
        if (r.gpu < 0) return std::string(dash);
        std::snprintf(buf, sizeof buf, "%.0f%%", (double)r.gpu);
        return buf;
    case 4:
        // A row with PID 0 stands for several processes and shows their count after a
        // multiplication sign.
        if (r.pid == 0) std::snprintf(buf, sizeof buf, "\u00d7%lld", (long long)r.count);
        else std::snprintf(buf, sizeof buf, "%lld", (long long)r.pid);
        return buf;
    case 5: std::snprintf(buf, sizeof buf, "%lld", (long long)r.threads); return buf;
    case 6:
        // When the nice value could not be read the cell is a dash; otherwise the word is followed
        // by the number, since one word covers a range of values.
        if (!r.nice_ok) return std::string(dash);
        std::snprintf(buf, sizeof buf, "%s (%lld)",
                      std::string(sysmon::priority_words[(int)sysmon::priority_of(r.nice)]).c_str(),
                      (long long)r.nice);
        return buf;
    default: return {};
    }
}

// Seconds for the glide. Start and ticks have to read this same clock; the footer's messages are
// timed by a different one, monotonic_raw_ns.
double glide_clock() { return (double)base::monotonic_ns() / 1e9; }

// Starts the table's glide toward `goal`, held to 0 ... the largest scroll, over 160 ms (a jump
// with smooth scrolling off or when the desktop asks for less motion). It takes over from the
// wheel's scrolling.
void act_glide_to(App& app, Activity_State& a, float goal, const Act_Layout& l) {
    // The wheel's scroller is found by the address of a.scroll, the same key that panel_scroll and
    // panel_band are given.
    touchscroll::set_drop(app.wins.scrollers, &a.scroll, a.scroll);
    const float view = l.body.y1 - l.body.y0;
    const float largest = std::max((float)a.view_rows.size() * l.row_h - view, 0.0f);
    touchscroll::Scroller& g = a.glide;
    g.lo = 0;
    // The range is kept at least 1 wide even if the rows all fit; the goal below is still clamped
    // to the true limit, which is then 0.
    g.hi = std::max(largest, 1.0f);
    g.g.extent = g.hi;
    // A new glide starts where the table stands. One already running keeps its own position, so a
    // second key press bends the movement and does not restart it.
    if (!a.gliding) g.g.pos = a.scroll;
    g.g.instant = !app.settings.vars.smooth_scroll || reducemotion::platform_reduced();
    touchscroll::glide_reset(g, std::clamp(goal, 0.0f, largest), glide_clock(), 160);
    a.gliding = true;
}

// One step of the glide; true while it goes on.
bool act_glide_tick(Activity_State& a) {
    // Without a glide a.scroll is left alone, so the wheel's position is not overwritten.
    if (!a.gliding) return false;
    double out = a.scroll;
    a.gliding = touchscroll::tick(a.glide, &out, nullptr, glide_clock());
    // Stored also on the step that ends the glide, so the table comes to rest where the glide did.
    a.scroll = (float)out;
    return a.gliding;
}

// `band`: how far the wheel's rubber band shifts the rows past an end.
void table_draw(const Painter& p, const Card_Ink& k, Activity_State& a, const Act_Layout& l,
                float band, float mx, float my, uint8_t mark_shadow, bool dark) {
    const Act_Box& hb = l.header;
    const float hmid = std::round((hb.y0 + hb.y1) / 2 + p.px(4));
    for (int64_t i = 0; i < l.column_count; ++i) {
        const Act_Column& c = l.columns[i];
        std::string t(c.title);
        const bool sorted = c.key == a.sort_index;
        if (sorted) t += a.sort_reversed ? " \u25b4" : " \u25be";
        if (c.key == 3) p.text(c.x, hmid, p.px(11), t, sorted ? k.primary : k.secondary);
        else p.text_right(c.x, hmid, p.px(11), t, sorted ? k.primary : k.secondary);
    }
    render::ui_rect(p.b, hb.x0, hb.y1 - std::max(p.px(1), 1.0f), hb.x1, hb.y1,
                    ui(colour_mix(k.rule, k.card, 0.6f)));
    const Act_Box& body = l.body;
    const float bh = body.y1 - body.y0;
    // The rows are cut at the body's edges: one scrolled partly out shows what stays in view.
    float kept[4];
    std::copy(p.b.clip, p.b.clip + 4, kept);
    // The body's box is intersected with the clip already set, never widened. The old clip is put
    // back at the end, so a return added in between would leave the rest of the card cut to the
    // table.
    p.b.clip[0] = std::max(kept[0], body.x0), p.b.clip[1] = std::max(kept[1], body.y0);
    p.b.clip[2] = std::min(kept[2], body.x1), p.b.clip[3] = std::min(kept[3], body.y1);
    // rows_at of 0 means no listing has arrived yet, which is told apart from a filter that leaves
    // no rows.
    if (a.rows_at == 0)
        p.text(body.x0 + p.px(12), body.y0 + p.px(20), p.px(12), "Looking\u2026", k.secondary);
    else if (a.view_rows.empty())
        p.text(body.x0 + p.px(12), body.y0 + p.px(20), p.px(12), "Nothing matches the filter",
               k.secondary);
    const int64_t n = (int64_t)a.view_rows.size();
    const float largest = std::max(0.0f, (float)n * l.row_h - bh);
    // The list can shrink under the scroll position. With 40 rows of 30 px in a 310 px body the
    // limit is 890; a filter leaving 12 rows lowers it to 50 and the scroll is pulled back. A
    // running glide is stopped, as its goal was set for the longer list.
    if (a.scroll > largest) {
        a.gliding = false;
        a.scroll = largest;
    }
    a.scroll = std::max(a.scroll, 0.0f);
    // Rounded so that rows move by whole pixels. The band is added for drawing only and is not
    // stored in a.scroll.
    const float off = std::round(a.scroll) + std::round(band);
    // The band can make the offset negative, hence the floor at 0. With an offset of 45, rows of
    // 30 and a body of 310, first is 1 and last is floor(355 / 30) + 1 = 12, so rows 1 to 11 are
    // drawn.
    const int64_t first = std::max<int64_t>(0, (int64_t)std::floor(off / l.row_h));
    const int64_t last = std::min<int64_t>(n, (int64_t)std::floor((off + bh) / l.row_h) + 1);
    const int64_t sel = act_selected_index(a);
    // The names end 8 px before a 64 px strip kept for the PID. With the PID's edge at 496 and the
    // names starting at 28 that leaves 396 px.
    const float name_w = l.columns[l.column_count - 1].x - p.px(64) - l.columns[0].x - p.px(8);
    for (int64_t i = first; i < last; ++i) {
        const Act_Row& r = a.view_rows[(size_t)i];
        const float y0 = body.y0 - off + (float)i * l.row_h, y1 = y0 + l.row_h;
        // last can include a row that begins exactly at the bottom edge, for example row 10 of 30
        // px in a 300 px body; it is dropped here.
        if (y1 <= body.y0 || y0 >= body.y1) continue;
        // A row cut by an edge reaches outside the body, so the pointer must be inside the body as
        // well as inside the row.
        const bool hover = body.holds(mx, my) && my >= y0 && my < y1;
        Colour fill = k.card;
        if (i == sel || hover) {
            fill =
                i == sel ? colour_mix(k.button, k.card, 0.25f) : colour_mix(k.text, k.card, 0.93f);
            const float ry0 = y0 + p.px(1), ry1 = y1 - p.px(1);
            if (i == sel)
                render::ui_elevation_shadow(p.b, mark_shadow, dark, {body.x0, ry0}, {body.x1, ry1},
                                            p.px(6), p.s);
            render::ui_round_rect(p.b, body.x0, ry0, body.x1, ry1, p.px(6), ui(fill));
        }
        // Text is corrected against the row's own fill, since a selected or hovered row has
        // another ground than the card.
        const Colour prim = contrast_fix(k.primary, fill, 8);
        const Colour sec = contrast_fix(colour_mix(k.primary, fill, 0.4f), fill, 5);
        const float base = std::round((y0 + y1) / 2 + p.px(4));
        for (int64_t c = 0; c < l.column_count; ++c) {
            const Act_Column& col = l.columns[c];
            if (col.key == 3) {
                std::string name(r.name);
                // One whole code point off its end at a time: its continuation bytes, then
                // the byte it starts with.
                while (!name.empty() && p.width(p.px(12), name) > name_w) {
                    uint8_t last;
                    do {
                        last = (uint8_t)name.back();
                        name.pop_back();
                    } while (!name.empty() && (last & 0xC0) == 0x80);
                }
                p.text(col.x, base, p.px(12), name, prim);
                continue;
            }
            // The load colour starts at 1% of processor time, so idle rows stay plain. CPU and
            // memory otherwise use the primary colour and the remaining figures the secondary one.
            Colour c2 = col.key == 0 && k.colour_load && r.cpu >= 1 ? k.load(r.cpu)
                        : col.key == 0 || col.key == 1              ? prim
                                                                    : sec;
            p.text_right(col.x, base, p.px(12), cell_text(r, col.key), c2);
        }
        // No rule is drawn beside the selected row, under the hovered one or after the last row
        // drawn, where it would meet a filled shape or the edge.
        if (i + 1 < last && i != sel && i + 1 != sel && !hover)
            render::ui_rect(p.b, l.columns[0].x, y1 - 1, body.x1 - p.px(12), y1,
                            ui(colour_mix(k.rule, k.card, 0.6f)));
    }
    // Fades where more rows lie beyond an edge, and the thumb while the table scrolls.
    const float content = (float)n * l.row_h;
    uikit::scroll_fades(p.b, p.s, {body.x0, body.y0}, {body.x1, body.y1}, content, a.scroll,
                        ui(k.card));
    // Drawn whenever the rows overflow; that also makes content larger than bh and keeps both
    // divisions off zero. A body of 310 px with 1200 px of rows gets a thumb of 310 * 310 / 1200,
    // about 80 px, and at the largest scroll it ends flush with the body.
    if (largest > 0) {
        const float th = std::max(p.px(24), bh * bh / content);
        const float ty = body.y0 + std::min(1.0f, a.scroll / largest) * (bh - th);
        render::ui_round_rect(p.b, body.x1 - p.px(4), ty, body.x1, ty + th, p.px(2),
                              ui(colour_mix(k.rule, k.card, 0.2f)));
    }
    // The batch is shared with the footer drawn next, which lies outside the body.
    std::copy(kept, kept + 4, p.b.clip);
}

// Picks one text by rank: a warning, then a message younger than status_ns, then the prompt to
// select, then the selected row. now must come from monotonic_raw_ns, the clock the callers use
// for end presses.
std::string footer_text(const Activity_State& a, int64_t now) {
    std::string warn = act_warning(a, now);
    if (!warn.empty()) return warn;
    if (!a.message.empty() && now - a.message_at < status_ns) return a.message;
    int64_t sel = act_selected_index(a);
    if (sel < 0) return "Select a process to end it or change its priority";
    const Act_Row& r = a.view_rows[(size_t)sel];
    char buf[160];
    if (r.count == 1) std::snprintf(buf, sizeof buf, "PID %lld", (long long)r.pid);
    else
        std::snprintf(buf, sizeof buf, "%s, %lld processes", std::string(r.name).c_str(),
                      (long long)r.count);
    return buf;
}

} // namespace

// Draws the open card and brings its state up to date on the way: the view's rows are refreshed
// and the glide advances one step per frame. a.lock is taken briefly for the layout, let go while
// the frame is painted, and then held to the end.
void activity_draw(App& app, Window& w, render::UI_Batch& b, const Theme& t, float W, float H) {
    if (!app.activity.p || !app.activity.p->open.load()) return;
    Activity_State& a = *app.activity.p;
    const Setting_Vars& v = app.settings.vars;
    const float s = w.ui_scale;
    Act_Layout l;
    {
        std::lock_guard<std::mutex> g(a.lock);
        l = act_layout(a.meters_rect, W, H, s, measure_of(app));
    }
    const Painter p{app, b, s};
    const Card_Ink k = ink_of(t, v.meters_colour);
    const Act_Box& c = l.card;
    const float r12 = p.px(12);
    // The shadow is four boxes, each larger and fainter than the one before (alpha 0.14, 0.07,
    // 0.047, 0.035). They overlap, so it is darkest near the card, and they reach further below
    // than above.
    const float offs[4] = {2, 5, 8, 11};
    for (int i = 0; i < 4; ++i) {
        const float e = p.px(offs[i]);
        render::ui_round_rect(b, c.x0 - e / 2, c.y0 - 0.2f * e, c.x1 + e / 2, c.y1 + e, r12 + e,
                              {0, 0, 0, 0.14f / (float)(i + 1)});
    }
    // A full box in the rule colour with the card's box laid 2 px inside it makes the border; the
    // filter field is framed the same way.
    render::ui_round_rect(b, c.x0, c.y0, c.x1, c.y1, r12, ui(k.rule));
    render::ui_round_rect(b, c.x0 + p.px(2), c.y0 + p.px(2), c.x1 - p.px(2), c.y1 - p.px(2),
                          r12 - p.px(2), ui(k.card));
    const float mx = w.pointer_x, my = w.pointer_y;
    const int64_t now = base::monotonic_raw_ns();
    std::lock_guard<std::mutex> g(a.lock);
    // Has to come before the rows or the selected index are read, as input only marks the view
    // stale.
    act_view_fresh(a, v);
    const float tb = c.y0 + p.px(16) + p.px(14);
    p.text(c.x0 + p.px(16), tb, p.px(14), "Activity", k.primary);
    // Until the first listing there is no process count or uptime to show.
    std::string sub = "Esc closes";
    if (a.rows_at != 0)
        sub = std::to_string(a.rows.size()) + " processes \u00b7 " + uptime_words(a.sample.uptime) +
              " \u00b7 Esc closes";
    p.text_right(c.x1 - p.px(16), tb, p.px(11), sub, k.secondary);
    if (l.graphs.y1 > l.graphs.y0) graphs_draw(p, k, a, l.graphs);
    // The filter field.
    const Act_Box& f = l.filter;
    render::ui_round_rect(b, f.x0, f.y0, f.x1, f.y1, p.px(8), ui(k.accent));
    render::ui_round_rect(b, f.x0 + p.px(2), f.y0 + p.px(2), f.x1 - p.px(2), f.y1 - p.px(2),
                          p.px(8) - p.px(2), ui(colour_mix(t.background, t.foreground, 0.02f)));
    const float fb = std::round((f.y0 + f.y1) / 2 + p.px(4));
    if (a.filter.empty())
        p.text(f.x0 + p.px(12), fb, p.px(12), "Type to filter by name or PID", k.secondary);
    else {
        // The end of a long filter is shown, because typing and Backspace work there and the caret
        // stands after it. The 26 px taken off cover the left padding, the caret and a margin.
        std::string shown = fit_tail(a.filter, p.px(12), f.x1 - f.x0 - p.px(26), measure_of(app));
        const float end = f.x0 + p.px(12) + p.width(p.px(12), shown);
        p.text(f.x0 + p.px(12), fb, p.px(12), shown, k.primary);
        render::ui_rect(b, end + s, f.y0 + p.px(8), end + s + std::max(p.px(1.5f), 1.0f),
                        f.y1 - p.px(8), ui(k.accent));
    }
    button(p, k, l.group, group_label, v.activity_group, false, false, mx, my);
    // Stepped before the table is drawn so this frame shows the new position; marking the window
    // dirty brings the next frame until the glide ends.
    if (act_glide_tick(a)) w.dirty = true;
    table_draw(p, k, a, l, panel_band(app, &a.scroll), mx, my, v.mark_shadow, t.dark);
    // The footer.
    const int64_t sel = act_selected_index(a);
    std::string foot = footer_text(a, now);
    const bool warned = !act_warning(a, now).empty();
    // The command line joins only the selected row's own text, so this test repeats the order of
    // footer_text. The 16 px held back leave room for the two spaces between them.
    if (sel >= 0 && !warned && !(!a.message.empty() && now - a.message_at < status_ns) &&
        !a.cmdline.empty())
        foot += "  " + fit_tail(a.cmdline, p.px(11),
                                l.footer.x1 - l.footer.x0 - p.width(p.px(11), foot) - p.px(16),
                                measure_of(app));
    p.text(l.footer.x0, l.footer.y0 + p.px(18), p.px(11), foot,
           warned ? contrast_fix(colour_mix(k.red, k.card, 0.06f), k.card, 8) : k.secondary);
    // The button turns red only while the warning is showing and the pending confirmation is of
    // its own kind, so End and Force end are not armed together.
    button(p, k, l.end_button, "End", false, warned && a.confirm == Act_Confirm::End, sel < 0, mx,
           my);
    button(p, k, l.force_button, "Force end", false, warned && a.confirm == Act_Confirm::Force,
           sel < 0, mx, my);
    // -1 matches no button: none is lit without a selection or when the nice value is unknown.
    const int prio = sel >= 0 && a.view_rows[(size_t)sel].nice_ok
                         ? (int)sysmon::priority_of(a.view_rows[(size_t)sel].nice)
                         : -1;
    for (int i = 0; i < 5; ++i)
        button(p, k, l.prio_buttons[i], prio_labels[i], i == prio, false, sel < 0, mx, my);
    const std::string_view hint = "Del end  \u00b7  F7 F8 priority";
    const float hx = l.force_button.x1 + p.px(16);
    // The hint is left out unless it fits with 16 px free on each side, between Force end and the
    // Low button.
    if (l.force_button.x1 + p.px(32) + p.width(p.px(11), hint) < l.prio_buttons[0].x0)
        p.text(hx, std::round((l.force_button.y0 + l.force_button.y1) / 2 + p.px(4)), p.px(11),
               hint, k.secondary);
}

namespace {

// Selects a row and glides just far enough to show it whole; a row already in view moves nothing.
// Needs a.lock held.
void select_visible(App& app, Activity_State& a, int64_t index, const Act_Layout& l) {
    act_select(a, index);
    // Callers pass indexes beyond either end, such as sel + 1 on the last row or a negative one
    // from Page Up, so the row is read back after act_select and not taken from index.
    const int64_t sel = std::max<int64_t>(act_selected_index(a), 0);
    const float top = (float)sel * l.row_h, view = l.body.y1 - l.body.y0;
    // During a glide the table is judged by where it is going. A held arrow key would otherwise
    // compare with a position that is already being left.
    const float at = a.gliding ? (float)a.glide.g.target : a.scroll;
    if (top < at) act_glide_to(app, a, top, l);
    else if (top + l.row_h > at + view) act_glide_to(app, a, top + l.row_h - view, l);
}

} // namespace

// Returns true for keys it has no use for as well, so they do not reach what lies under the card.
// Chords with Super or with Ctrl and Shift together are refused and go on to the window.
bool activity_key(App& app, Window& w, int key, int mods) {
    if (!app.activity.p || !app.activity.p->open.load()) return false;
    const bool shift = mods & glfw_mod_shift, ctrl = mods & glfw_mod_control;
    if ((mods & glfw_mod_super) || (shift && ctrl)) return false;
    Activity_State& a = *app.activity.p;
    Setting_Vars& v = app.settings.vars;
    // Must come before the lock below, which act_layout_now takes itself.
    const Act_Layout l = act_layout_now(app, w);
    // Only noted inside the locked block; the card is toggled after the lock is released, as
    // activity_click does too.
    bool close = false;
    {
        std::lock_guard<std::mutex> g(a.lock);
        act_view_fresh(a, v);
        const int64_t sel = act_selected_index(a), n = (int64_t)a.view_rows.size();
        w.dirty = true;
        switch (key) {
        case keymap::key_escape:
            // Escape undoes one thing per press: a pending confirmation, then the filter, then the
            // card. With both pending it takes three presses to close.
            if (a.confirm != Act_Confirm::None) a.confirm = Act_Confirm::None;
            else if (a.filter.empty()) close = true;
            else {
                a.filter.clear();
                a.view_stale = true;
            }
            break;
        case keymap::key_backspace:
            if (!a.filter.empty()) {
                // Removes one whole character: the continuation bytes first, then its first byte.
                // For a two-byte letter such as C3 A9, A9 goes here and C3 below.
                while (!a.filter.empty() && ((uint8_t)a.filter.back() & 0xC0) == 0x80)
                    a.filter.pop_back();
                if (!a.filter.empty()) a.filter.pop_back();
                a.view_stale = true;
                act_scroll_top(app, a);
            }
            break;
        case keymap::key_delete:
        case keymap::key_f1 + 8: // F9
            act_end_press(a, shift, base::monotonic_raw_ns());
            break;
        case keymap::key_down: select_visible(app, a, sel < 0 ? 0 : sel + 1, l); break;
        // Covers no selection (-1) as well as rows 0 and 1: each leads to row 0.
        case keymap::key_up: select_visible(app, a, sel <= 1 ? 0 : sel - 1, l); break;
        case keymap::key_page_up:
            // Without a selection a page is counted from row 0, and an empty list is left alone.
            if (n) select_visible(app, a, std::max<int64_t>(sel, 0) - l.page_rows, l);
            break;
        case keymap::key_page_down:
            if (n) select_visible(app, a, std::max<int64_t>(sel, 0) + l.page_rows, l);
            break;
        case keymap::key_home: select_visible(app, a, 0, l); break;
        case keymap::key_end: select_visible(app, a, n - 1, l); break;
        case keymap::key_f6:
            // Steps through the seven sort keys and wraps from 6 to 0. On a narrow card this can
            // reach GPU or Threads, whose columns are not shown, so no header then carries the
            // arrow.
            v.activity_sort = std::string(sort_keys[(sort_index_of(v.activity_sort) + 1) % 7]);
            a.sort_reversed = false;
            a.view_stale = true;
            settings_save(app.settings);
            break;
        case keymap::key_f6 + 1: act_priority_step(a, +1); break; // F7
        case keymap::key_f6 + 2: act_priority_step(a, -1); break; // F8
        case 'C':
            // Copies the PIDs of the selection separated by spaces, several for a grouped row. A
            // plain C does nothing here; the letter arrives through activity_char.
            if (ctrl && sel >= 0) {
                std::string pids;
                for (const Act_Target& t : act_targets(a)) {
                    if (!pids.empty()) pids += ' ';
                    pids += std::to_string(t.pid);
                }
                clip_set(app, pids);
            }
            break;
        default: break;
        }
    }
    if (close) activity_toggle(app);
    return true;
}

bool activity_char(App& app, Window& w, uint32_t cp) {
    if (!app.activity.p || !app.activity.p->open.load()) return false;
    Activity_State& a = *app.activity.p;
    std::lock_guard<std::mutex> g(a.lock);
    // The code point is stored as UTF-8, which Backspace and fit_tail count on when they step by
    // characters.
    base::utf8_append(a.filter, cp);
    a.view_stale = true;
    act_scroll_top(app, a);
    // Typing withdraws a pending end, so a confirmation given for the earlier selection is not
    // carried into a changed list.
    a.confirm = Act_Confirm::None;
    w.dirty = true;
    return true;
}

// Also handles presses while the card is closed, since a press on the meters opens it; that is why
// open is tested only after the meters. The lock is taken twice, with the toggles and
// act_layout_now in between, where it must be free.
bool activity_click(App& app, Window& w, float x, float y) {
    if (!app.activity.p) return false;
    Activity_State& a = *app.activity.p;
    float m[4];
    {
        std::lock_guard<std::mutex> g(a.lock);
        std::copy(a.meters_rect, a.meters_rect + 4, m);
    }
    // An empty rectangle means there are no meters to press.
    if (m[0] < m[2] && Act_Box{m[0], m[1], m[2], m[3]}.holds(x, y)) {
        activity_toggle(app);
        return true;
    }
    if (!a.open.load()) return false;
    const Act_Layout l = act_layout_now(app, w);
    // A press outside closes the card and is used up, so it does not also act on what lies there.
    if (!l.card.holds(x, y)) {
        activity_toggle(app);
        return true;
    }
    Setting_Vars& v = app.settings.vars;
    const float s = w.ui_scale;
    std::lock_guard<std::mutex> g(a.lock);
    // The press is matched to rows by index, so the view has to be current first.
    act_view_fresh(a, v);
    w.dirty = true;
    if (l.group.holds(x, y)) {
        v.activity_group = !v.activity_group;
        a.view_stale = true;
        act_scroll_top(app, a);
        a.confirm = Act_Confirm::None;
        settings_save(app.settings);
    } else if (l.header.holds(x, y)) {
        // Finds the column whose hit area holds x: 120 px to the right of the name's edge, 60 px
        // to the left of the others'. Where two meet, the nearer centre wins and a tie stays with
        // the earlier column. With GPU at 712 and Memory at 652, x = 652 is 30 from both centres
        // and picks GPU.
        int best = -1;
        float best_d = 0;
        for (int64_t i = 0; i < l.column_count; ++i) {
            const Act_Column& c = l.columns[i];
            const float x0 = c.key == 3 ? c.x : c.x - px_of(60, s);
            const float x1 = c.key == 3 ? c.x + px_of(120, s) : c.x;
            if (x < x0 || x > x1) continue;
            const float d = std::fabs(x - (x0 + x1) / 2);
            if (best < 0 || d < best_d) {
                best = (int)i;
                best_d = d;
            }
        }
        if (best >= 0) {
            const int key = l.columns[best].key;
            // Pressing the sorted column turns the order round; this lives in the card's state and
            // is not saved. A new column starts unreversed and is written to the settings.
            if (key == sort_index_of(v.activity_sort)) a.sort_reversed = !a.sort_reversed;
            else {
                v.activity_sort = std::string(sort_keys[key]);
                a.sort_reversed = false;
                settings_save(app.settings);
            }
            a.view_stale = true;
        }
    } else if (l.body.holds(x, y)) {
        // The scroll is added to turn a place in the body into one in the whole list: 100 px down
        // with a scroll of 45 and rows of 30 is row 4. Below the last row the index lies past the
        // end.
        act_select(a, (int64_t)((y - l.body.y0 + a.scroll) / l.row_h));
    } else if (l.end_button.holds(x, y)) {
        act_end_press(a, false, base::monotonic_raw_ns());
    } else if (l.force_button.holds(x, y)) {
        act_end_press(a, true, base::monotonic_raw_ns());
    } else {
        // These ask for no confirmation, but do nothing without a selection. The request is queued
        // with the targets as they are now.
        for (int k = 0; k < 5; ++k)
            if (l.prio_buttons[k].holds(x, y) && act_selected_index(a) >= 0)
                act_queue(a, Act_Op_Kind::Renice, sysmon::priority_nice[k], act_targets(a),
                          a.selected_name);
    }
    return true;
}

// Lists the card's controls as lines of a name and the centre in framebuffer pixels. row0 is the
// middle of the first row's place in the body, whatever row the scroll has put there.
std::string activity_geometry(App& app, Window& w) {
    const Act_Layout l = act_layout_now(app, w);
    const float s = w.ui_scale;
    std::string out;
    char buf[96];
    auto put = [&](const std::string& name, const Act_Box& r) {
        std::snprintf(buf, sizeof buf, "%s %.0f %.0f\n", name.c_str(), (double)(r.x0 + r.x1) / 2,
                      (double)(r.y0 + r.y1) / 2);
        out += buf;
    };
    put("card", l.card);
    put("group", l.group);
    put("end", l.end_button);
    put("force", l.force_button);
    for (int k = 0; k < 5; ++k)
        put("priority-" + std::string(sysmon::priority_names[k]), l.prio_buttons[k]);
    std::snprintf(buf, sizeof buf, "row0 %.0f %.0f\n", (double)(l.body.x0 + l.body.x1) / 2,
                  (double)(l.body.y0 + l.row_h / 2));
    out += buf;
    for (int64_t i = 0; i < l.column_count; ++i) {
        const Act_Column& c = l.columns[i];
        // 20 px inside the column's edge, on the side its text runs to, which falls within the hit
        // area activity_click uses for that header.
        const float hx = c.key == 3 ? c.x + px_of(20, s) : c.x - px_of(20, s);
        std::snprintf(buf, sizeof buf, "head-%s %.0f %.0f\n", std::string(sort_keys[c.key]).c_str(),
                      (double)hx, (double)(l.header.y0 + l.header.y1) / 2);
        out += buf;
    }
    return out;
}

// Refuses the wheel when the pointer is off the card, so what lies beneath can scroll. The limit
// handed on is the one table_draw clamps to.
bool activity_wheel(App& app, Window& w, const touchscroll::Scroll_Event& e) {
    if (!app.activity.p || !app.activity.p->open.load()) return false;
    const float x = w.pointer_x, y = w.pointer_y;
    const Act_Layout l = act_layout_now(app, w);
    if (!l.card.holds(x, y)) return false;
    Activity_State& a = *app.activity.p;
    std::lock_guard<std::mutex> g(a.lock);
    if (l.body.holds(x, y)) {
        a.gliding = false; // the wheel takes over from a glide to the chosen row
        const float view = l.body.y1 - l.body.y0;
        panel_scroll(app, w, &a.scroll, e, 3 * l.row_h,
                     std::max((float)a.view_rows.size() * l.row_h - view, 0.0f), view);
    }
    return true; // the card takes the wheel over its whole face
}

namespace {

// The Activity card, while open, takes every key but the window's own chords and every press;
// what it types arrives as characters.
void activity_layer_draw(App& app, Window& w, const Theme& t, float width, float height) {
    activity_draw(app, w, w.batch, t, width, height);
}
Take activity_layer_key(App& app, Window& w, int key, int mods) {
    return activity_key(app, w, key, mods) ? Take::Typed : Take::Pass;
}
bool activity_layer_char(App& app, Window& w, uint32_t cp) { return activity_char(app, w, cp); }
// Reacts to left presses alone and calls activity_click without testing whether the card is open,
// which lets the meters open it.
bool activity_layer_pointer(App& app, Window& w, int button, int action, int, float x, float y) {
    return is_left_press(button, action) && activity_click(app, w, x, y);
}
bool activity_layer_wheel(App& app, Window& w, float, float, double, double) {
    return activity_wheel(app, w, w.mouse.wheel_event);
}
// The state pointer is tested first, as it can be null.
bool activity_up(App& app) { return app.activity.p && app.activity.p->open.load(); }
// An empty box while the card is closed, so it covers nothing.
Layer_Box activity_layer_covers(App& app, Window& w) {
    if (!activity_up(app)) return {};
    const Act_Box c = act_layout_now(app, w).card;
    return {c.x0, c.y0, c.x1, c.y1};
}
bool activity_layer_modal(App& app, Window&) { return activity_up(app); }

} // namespace

constexpr Layer activity_layer = {.name = "activity",
                                  .draw = activity_layer_draw,
                                  .key = activity_layer_key,
                                  .character = activity_layer_char,
                                  .pointer = activity_layer_pointer,
                                  .motion = hover_redraw,
                                  .wheel = activity_layer_wheel,
                                  .covers = activity_layer_covers,
                                  .modal = activity_layer_modal};

} // namespace app
