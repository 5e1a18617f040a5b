// The Preferences panel's drawing: the scrolled content column with its hiding of items outside
// the view and the scroll check, the page (sidebar or tabs, search box, groups, search results,
// reset button), the setting rows and their controls, and the open dropdown list. Each control
// records its hit region as it is drawn. Entry point: page_draw.
// Covered by src/app/prefs/test/prefs_test.cpp.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <new>
#include <set>
#include <unistd.h>
#include <unordered_map>

#include "base/text.h"
#include "base/unicode.h"
#include "base/utf8.h"
#include "regex/unicode.h"
#include "settings/casefold.h"
#include "src/app/prefs/prefs.h"
#include "uikit/paint.h"

namespace app {

namespace {

using render::UI_Color;
using render::Vec2;

// Hands the file's Colour to the drawing library's own colour type, channel by channel with no
// conversion, so both sides must use the same scale for r, g, b and a.
UI_Color ui(Colour c) { return {c.r, c.g, c.b, c.a}; }
Colour mixc(Colour a, Colour b, float t) { return colour_mix(a, b, t); }

// Without a width callback each text measures 0. Layout still works then: wrap finds that the
// whole text fits and keeps it on one line, and row heights come out finite.
float text_w(const Prefs_Ctx& p, float size, std::string_view t) {
    return p.env.width ? p.env.width(p.env.user, size, t) : 0;
}
// Whether drawing shows anything: an item outside the view is drawn into an empty clip, whose
// geometry the draw list would only throw away, so it is not made at all.
bool drawing(const Prefs_Ctx& p) {
    // The comparisons are strict, so the all-zero clip that hide_begin sets counts as nothing to
    // draw. With no draw list at all a pass still lays the page out and records hit regions. The
    // helpers below test this themselves; the control functions test it early to skip their own
    // work.
    return p.b && p.b->clip[2] > p.b->clip[0] && p.b->clip[3] > p.b->clip[1];
}
void text_at(Prefs_Ctx& p, float x, float baseline, float size, std::string_view t, Colour c,
             bool bold = false) {
    if (p.env.label && drawing(p)) p.env.label(p.env.user, *p.b, x, baseline, size, t, ui(c), bold);
}
void rrect(Prefs_Ctx& p, float x0, float y0, float x1, float y1, float r, Colour c) {
    if (drawing(p)) render::ui_round_rect(*p.b, x0, y0, x1, y1, r, ui(c));
}
void rect(Prefs_Ctx& p, float x0, float y0, float x1, float y1, Colour c) {
    if (drawing(p)) render::ui_rect(*p.b, x0, y0, x1, y1, ui(c));
}
void line(Prefs_Ctx& p, std::span<const Vec2> pts, bool closed, float width, Colour c) {
    if (drawing(p)) render::ui_line(*p.b, pts, closed, 0, width, ui(c));
}
void circle(Prefs_Ctx& p, float cx, float cy, float r, Colour c) {
    if (drawing(p)) render::ui_circle(*p.b, {cx, cy}, r, ui(c));
}
// The text's middle sits above its baseline, so the baseline goes 0.36 of the size below the
// centre, on a whole pixel. For a box from 10 to 44 and size 13: 27 + 4.68 = 31.68, so 32. Callers
// that know just the centre pass it as both edges.
float baseline_mid(float y0, float y1, float size) {
    return std::round((y0 + y1) / 2 + 0.36f * size);
}
bool same_colour(Colour a, Colour b) {
    return a.r == b.r && a.g == b.g && a.b == b.b && a.a == b.a;
}

// Colours worked out from others (text on a surface, a contrast fix, a divider's line) depend
// on nothing else, and a panel asks for the same few hundred every frame: they are kept for
// the process (each drawing thread its own), by what they were made from.
enum class Derived : uint8_t { Strong, Muted, Fixed };
// Holds everything make_derived reads. An input added there must also go into this key, its
// comparison and its hash, or a colour made for other inputs would be handed back.
struct Derived_Key {
    Colour a, b;
    float ratio;
    Derived kind;
    bool operator==(const Derived_Key& o) const {
        return kind == o.kind && ratio == o.ratio && same_colour(a, o.a) && same_colour(b, o.b);
    }
};
struct Derived_Hash {
    // Mixes the bits of the nine floats and the kind. The last step folds high bits into the low
    // ones, because derived picks its slot from the lowest six bits alone.
    size_t operator()(const Derived_Key& k) const {
        const float f[9] = {k.a.r, k.a.g, k.a.b, k.a.a, k.b.r, k.b.g, k.b.b, k.b.a, k.ratio};
        uint64_t h = 1469598103934665603ull ^ (uint64_t)k.kind;
        for (float x : f) {
            uint32_t u;
            std::memcpy(&u, &x, sizeof u);
            h = (h ^ u) * 1099511628211ull;
        }
        return (size_t)(h ^ (h >> 29));
    }
};

// Works a colour out from the key and nothing else, which is what lets derived keep the answer for
// good. Strong and Muted return inside the switch; Fixed leaves it for the code below.
Colour make_derived(const Derived_Key& k) {
    switch (k.kind) {
    case Derived::Strong: return strong_text(k.a, k.b);
    case Derived::Muted: return muted_text(k.a, k.b);
    case Derived::Fixed: break;
    }
    // The colour raised to the ratio against the ground (ratio 0: the divider's line colour).
    Colour c = k.a, ground = k.b, out = c;
    if (k.ratio > 0) {
        out = contrast_fix(c, ground, k.ratio);
    } else {
        // Tries mixes of 0.60, 0.55 and so on down to 0.05 and takes the first whose contrast with
        // the ground is at least 1.15. A candidate is made opaque before it is measured. If none
        // gets there, the colour comes back as it was given, its own alpha included.
        for (int i = 0; i < 13; ++i) {
            float r = 0.6f - 0.05f * (float)i;
            if (r <= 0) break;
            Colour cand = colour_mix(c, ground, r);
            cand.a = 1;
            if (contrast_ratio(cand, ground) >= 1.15f) {
                out = cand;
                break;
            }
        }
    }
    return out;
}

// Looks in the 64-slot table first, then in the map, and makes the colour when both miss. Two keys
// with the same low six bits push each other out of the slot, yet both stay in the map, so a clash
// costs a lookup and not a new contrast fix. The result is a copy, so clearing the map later
// cannot affect a caller.
Colour derived(Derived kind, Colour a, Colour b, float ratio) {
    // The colours asked for most sit in a small table by their hash, in front of the rest.
    struct Near {
        Derived_Key k;
        Colour c;
        bool used = false;
    };
    // Made at a thread's first ask: in the thread's static storage the table was 3.8 KB of
    // every thread's start, most of which never draw Preferences.
    thread_local std::unique_ptr<Near[]> near;
    thread_local std::unordered_map<Derived_Key, Colour, Derived_Hash> kept;
    Derived_Key k{a, b, ratio, kind};
    size_t h = Derived_Hash{}(k);
    // If this allocation fails, `near` stays null, the map alone serves the call, and the next
    // call tries again.
    if (!near) near.reset(new (std::nothrow) Near[64]);
    Near* n = near ? &near[h & 63] : nullptr;
    if (n && n->used && n->k == k) return n->c;
    auto it = kept.find(k);
    if (it == kept.end()) {
        // The map is emptied before the new entry goes in, and `it` is set again from emplace,
        // since clearing ends old iterators. Table slots filled earlier remain right, because a
        // colour depends on its key alone.
        if (kept.size() > 8192) kept.clear(); // themes edited by hand for hours
        it = kept.emplace(k, make_derived(k)).first;
    }
    if (n) *n = {k, it->second, true};
    return it->second;
}

// A ratio above 0 asks for at least a contrast fix to that ratio; a ratio of 0 selects the faint
// line colour that divider uses.
Colour fixed(Prefs_Ctx&, Colour c, Colour ground, float ratio) {
    return derived(Derived::Fixed, c, ground, ratio);
}

Colour strong(Prefs_Ctx& p, Colour surface) {
    return derived(Derived::Strong, p.c.text, surface, 0);
}
Colour muted(Prefs_Ctx& p, Colour surface) { return derived(Derived::Muted, p.c.text, surface, 0); }

// `any_index` is for controls that show one ring around a whole set, such as segments and cards:
// focus on item 3 must light the same ring as focus on item 0.
bool focused_on(const Prefs_Ctx& p, Pref_Hit_Kind k, std::string_view key, int64_t index,
                bool any_index = false) {
    const Pref_Focus& f = p.st.focus;
    return f.kind == k && f.key == key && (any_index || f.index == index);
}
const Setting_Desc* find_desc(std::string_view key) { return setting_find(key); }

// Paints two filled shapes, the accent one first and the inner colour over it, which leaves a 3 px
// band standing 2 px off the control. Both cover the control's own area, so the ring has to be
// drawn before the control itself. At scale 1 it reaches 5 px beyond the given box.
void focus_ring(Prefs_Ctx& p, float x0, float y0, float x1, float y1, float r, Colour inner) {
    float g = px(p, 2), w = px(p, 3);
    rrect(p, x0 - g - w, y0 - g - w, x1 + g + w, y1 + g + w, r + g + w, p.c.accent);
    rrect(p, x0 - g, y0 - g, x1 + g, y1 + g, r + g, inner);
}

// One device pixel thick at any scale. Rounding y keeps the line on a single pixel row instead of
// spreading it faintly over two.
void divider(Prefs_Ctx& p, float x0, float x1, float y, Colour line_c, Colour bg) {
    if (!drawing(p)) return;
    y = std::round(y);
    rect(p, x0, y, x1, y + 1, fixed(p, line_c, bg, 0));
}

// Unicode simple lower case, which the search compares in.
std::string lower(std::string_view t) {
    std::string out;
    out.reserve(t.size());
    for (size_t i = 0; i < t.size();) {
        base::Utf8_Decoded d = base::utf8_decode(t, i);
        // Bytes that do not decode are copied as they stand, so damaged text still matches the
        // same damaged bytes in a query. The loop moves on by the decoder's length in both cases.
        if (!d.valid) out.append(t.substr(i, d.len));
        else base::utf8_append(out, (uint32_t)regex::simple_lower((int32_t)d.cp));
        i += d.len;
    }
    return out;
}

// A setting with no `shown` callback is listed without condition. With one, the registry is asked
// at each call, so a row can come and go between frames.
bool row_listed(Settings_Ctx& s, const Setting_Desc& d) { return !d.shown || d.shown(s.registry); }

} // namespace

// Indexed by the enum's number, so a new kind needs its name at the same position. A number past
// the end gives an empty text.
const char* hit_kind_name(Pref_Hit_Kind k) {
    static const char* names[] = {
        "None",       "Account_Field", "Account_Button", "Swallow",       "Backdrop",
        "Close",      "Page",          "Search",         "Toggle",        "Segment",
        "Slider",     "Text_Field",    "Dropdown",       "Dropdown_Item", "Reset_Row",
        "Reset_Page", "Confirm_Yes",   "Confirm_No",     "Trigger",       "Trigger_Field"};
    return (size_t)k < sizeof names / sizeof names[0] ? names[(int)k] : "";
}

// The array is sized by pref_page_count: a surplus name does not compile, but a missing one leaves
// a null pointer at the end, which page_by_name would then turn into a text. Keep the names in the
// enum's order.
const char* page_enum_name(Pref_Page p) {
    static const char* names[pref_page_count] = {
        "Appearance", "Text",        "Splits",        "Effects",  "Shells",  "Keyboard",
        "Mouse",      "Scrollback",  "Sessions",      "Commands", "History", "AI",
        "Privacy",    "Performance", "Notifications", "Account"};
    return (int)p < pref_page_count ? names[(int)p] : "";
}

// Leaves *out untouched when no name matches. page_named_or_first depends on that: it starts from
// Appearance and ignores the result, so an unknown name yields Appearance.
bool page_by_name(std::string_view name, Pref_Page* out) {
    for (int i = 0; i < pref_page_count; ++i)
        if (settings::fold_equal(name, page_enum_name((Pref_Page)i))) {
            *out = (Pref_Page)i;
            return true;
        }
    return false;
}

Pref_Page page_named_or_first(std::string_view name) {
    Pref_Page page = Pref_Page::Appearance;
    (void)page_by_name(name, &page);
    return page;
}

// Design lengths become whole device pixels one at a time, so a sum of rounded parts can differ
// from the rounded sum. At scale 1.25, px(2) + px(2) is 3 + 3 = 6 while px(4) is 5. Code that
// measures and code that draws must therefore add the same parts.
float px_at(float scale, float x) { return std::round(x * scale); }
float px(const Prefs_Ctx& p, float x) { return px_at(p.env.scale, x); }

// A page whose table is empty is left out, except Account, which is drawn by its own code and
// needs no table.
std::vector<Pref_Page> pages_listed() {
    std::vector<Pref_Page> out;
    for (int i = 0; i < pref_page_count; ++i)
        if ((Pref_Page)i == Pref_Page::Account || !page_table((Pref_Page)i).empty())
            out.push_back((Pref_Page)i);
    return out;
}

// Regions are kept in drawing order. hide_begin uses the list's length as a mark, so nothing may
// be removed or moved between it and hide_end.
void hit_add(Prefs_Ctx& p, const Pref_Hit& h) { p.st.hits.push_back(h); }

// ---- Scrolled column ----

float scroll_max(const Prefs_State& st) {
    const Prefs_Scroll& s = st.scroll;
    // The distance the column can travel: content 900 high in a view from 100 to 600 gives 400,
    // and content shorter than the view gives 0. `content` is written at the end of a frame, so
    // before that point the answer rests on the previous frame's height.
    return std::max(s.content - (s.view[3] - s.view[1]), 0.0f);
}

// Ends a glide and a touch scroll as well, because scroll_begin_ would otherwise overwrite the
// position at the next frame. Just the lower limit is applied here; the upper one is applied in
// scroll_begin_, which sets the view first.
void scroll_set(Prefs_State& st, float pos) {
    st.scroll.pos = std::max(pos, 0.0f);
    st.scroll.glide_ms = -1;
    st.scroll.touch_on = false;
    st.scroll.stretch = 0;
}

// Records just the start, the target and the time; scroll_begin_ works out the position frame by
// frame. Starting from the present position means a new target given during a glide carries on
// without a jump. The target may lie past the end, since scroll_begin_ clamps what comes out.
void scroll_glide_to(Prefs_Ctx& p, float target) {
    // With smooth scrolling off, or the desktop asking for less motion, it lands at once.
    if ((p.env.s && !p.env.s->vars.smooth_scroll) || p.env.reduced_motion)
        return scroll_set(p.st, target);
    Prefs_Scroll& s = p.st.scroll;
    s.touch_on = false;
    s.stretch = 0;
    s.glide_from = s.pos;
    s.glide_to = target;
    s.glide_ms = p.env.now_ms;
}

namespace {

// Settles the position for this frame before anything is placed: touch, then glide, then the
// limits, then whether the column rests. The view must be set before scroll_max is asked, and the
// position must be final before y_start is worked out from it.
void scroll_begin_(Prefs_Ctx& p, float x0, float x1, float top, float H) {
    Prefs_Scroll& s = p.st.scroll;
    // The touch scroller's output includes the pull past an end. Taking `band` off leaves a
    // position within range, and the band is kept apart, rounded, as `stretch`. Frames are asked
    // for until the movement has stopped and the stretch is back to 0; then touch is switched off.
    if (s.touch_on) {
        double out = s.pos;
        bool moving = touchscroll::tick(s.touch, &out, nullptr, p.env.now_ms / 1000);
        s.stretch = std::round((float)s.touch.band);
        s.pos = (float)(out - s.touch.band);
        if (moving || s.stretch != 0) p.st.redraws++;
        else s.touch_on = false;
    }
    if (s.glide_ms >= 0) {
        // A glide lasts 160 ms and slows towards its end. Halfway, at 80 ms, t is 0.5 and e is 1 -
        // 0.125 = 0.875, so a glide from 0 to 400 is already at 350. A clock earlier than the
        // start is clamped to t = 0.
        double t = std::clamp((p.env.now_ms - s.glide_ms) / 160.0, 0.0, 1.0);
        double e = 1 - (1 - t) * (1 - t) * (1 - t);
        s.pos = (float)(s.glide_from + (s.glide_to - s.glide_from) * e);
        if (t >= 1) s.glide_ms = -1;
        else p.st.redraws++;
    }
    // The view is 8 px wider than the column on both sides, so a focus ring reaching 5 px beyond a
    // card or button at the column's edge is not clipped.
    s.view[0] = x0 - px(p, 8), s.view[1] = top, s.view[2] = x1 + px(p, 8), s.view[3] = H - px(p, 8);
    float m = scroll_max(p.st);
    s.pos = std::clamp(s.pos, 0.0f, m);
    s.resting = true;
    // The column rests once its position has been the same for 120 ms: a move seen at 1000 counts
    // as over from 1120. At either end it rests at once, provided no glide or touch is running.
    // Until the wait is over more frames are requested, or no frame might come to notice the rest.
    // A column that cannot scroll rests straight away.
    if (m > 0.5f) {
        double now = p.env.now_ms;
        bool rest;
        if (std::fabs(s.pos - s.last_pos) > 0.01f) {
            s.moved_at = now, s.last_pos = s.pos;
            rest = false;
        } else {
            rest = now - s.moved_at >= 120;
        }
        if (!rest) p.st.redraws++;
        s.resting = rest || (s.glide_ms < 0 && !s.touch_on &&
                             (s.last_pos >= m - 0.5f || s.last_pos <= 0.5f));
    } else {
        s.last_pos = 0, s.moved_at = 0;
    }
    // A column pulled past its end is still in motion even when its position is at the limit.
    if (s.stretch != 0) s.resting = false;
    // From here to scroll_end_ drawing is held to the view, and the lists below collect this
    // frame's items afresh.
    if (p.b) std::copy(s.view, s.view + 4, p.b->clip);
    p.st.extents.clear();
    p.st.scroll_faults.clear();
    p.st.scroll_notes.clear();
    // The content starts 8 px below the view's top, moved up by the scroll. With top 64 and
    // position 100 at scale 1 that is 64 + 8 - 100 = -28. Everything on the page is placed
    // downwards from here.
    p.st.y_start = top + px(p, 8) - s.pos - s.stretch;
}

// Looks for items cut at rest where no fade explains it. It needs this frame's content height, so
// scroll_end_ sets that first, and it must run before the notes are cleared.
void scroll_check_eval(Prefs_Ctx& p) {
    const Prefs_Scroll& s = p.st.scroll;
    float T = s.view[1], B = s.view[3], M = scroll_max(p.st), f = 8 * p.env.scale;
    bool top_fade = M > 0.5f && s.pos > 0.5f, bottom_fade = M > 0.5f && s.pos < M - 0.5f;
    for (const Scroll_Note& n : p.st.scroll_notes) {
        float y0 = n.top, y1 = n.bottom;
        if (!(T < y1 && B > y0)) continue;
        bool clear = y0 >= T + f && y1 <= B - f;
        // An item is judged if it stands clear of both edge bands, or reaches into a band whose
        // fade is not showing. One that reaches into just a faded band is passed over, as the fade
        // shows there is more to scroll to.
        bool look = clear || (T + f > y0 && !top_fade) || (y1 > B - f && !bottom_fade);
        if (!look) continue;
        // The top is tested at the start of the column and the bottom at its end, with half a
        // pixel allowed. With the view's top at 64, scale 1 and an item at 68, the fault says 4 px
        // clear where 8 are needed.
        if (s.pos <= 0.5f && y0 < T + f - 0.5f)
            p.st.scroll_faults.push_back({n.name, y0, y1, true, (y0 - T) / p.env.scale});
        if (s.pos >= M - 0.5f && y1 > B - f + 0.5f)
            p.st.scroll_faults.push_back({n.name, y0, y1, false, (B - y1) / p.env.scale});
    }
}

// Works only when the environment variable named in the context holds a path, and only for a frame
// at rest. The result goes to that file as text.
void scroll_check_report(Prefs_Ctx& p) {
    const char* path = p.env.scroll_check_env ? getenv(p.env.scroll_check_env) : nullptr;
    if (!path || !*path || !p.st.scroll.resting) return;
    std::string tag = base::str_printf("prefs %s%s, scrolled %.0f", page_enum_name(p.st.page),
                                       p.st.search.empty() ? "" : " search", p.st.scroll.pos);
    // The key joins page, search, scroll position, scale and number of faults, so an unchanged
    // view is reported once per process and again when its count of faults changes. It is noted
    // before the file is opened, so a failed open is not tried again for the same key.
    std::string key =
        base::str_printf("%s@%.2f#%d", tag.c_str(), p.env.scale, (int)p.st.scroll_faults.size());
    static std::set<std::string> reported;
    if (!reported.insert(key).second) return;
    // Append mode lets several runs add to one file, and the report is built in full first and
    // sent with a single write. A new file is readable and writable by its owner alone.
    int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return;
    int pc = (int)(p.env.scale * 100 + 0.5f);
    std::string out;
    for (const Scroll_Fault& f : p.st.scroll_faults)
        out += base::str_printf(
            "FAIL %s at %d%%: %s is cut by the %s edge at rest (%.1f px clear, needs %d)\n",
            tag.c_str(), pc, f.name, f.top_edge ? "top" : "bottom", f.clear, 8);
    if (p.st.scroll_faults.empty())
        out = base::str_printf("ok   %s at %d%%: nothing cut at rest\n", tag.c_str(), pc);
    ssize_t wr = write(fd, out.data(), out.size());
    (void)wr;
    close(fd);
}

// Closes what scroll_begin_ opened: measures the content, checks the notes, draws the fades, gives
// the clip back and draws the scroll bar. It must follow the last item of the column.
void scroll_end_(Prefs_Ctx& p, float y_end, float W, float H) {
    Prefs_Scroll& s = p.st.scroll;
    // Both y_end and y_start move with the scroll, so their difference does not depend on it. The
    // 8 px are the lead above the content that y_start left out, the 16 px the space below it.
    s.content = y_end - p.st.y_start + px(p, 8) + px(p, 16);
    // The finished frame's extents become extents_prev, which stays whole while the next frame
    // clears and refills the other list.
    std::swap(p.st.extents, p.st.extents_prev);
    scroll_check_eval(p);
    p.st.scroll_notes.clear();
    float M = scroll_max(p.st);
    float L = s.view[3] - s.view[1];
    if (p.b) {
        // M + L is the content height, or the view's height when the content is shorter. The fades
        // are drawn while the clip is still the view; after them it is opened to the whole panel
        // for the scroll bar and the dropdown.
        uikit::scroll_fades(*p.b, p.env.scale, {s.view[0], s.view[1]}, {s.view[2], s.view[3]},
                            M + L, s.pos, ui(p.c.panel));
        p.b->clip[0] = 0, p.b->clip[1] = 0, p.b->clip[2] = W, p.b->clip[3] = H;
    }
    // The content may have become shorter than the height scroll_begin_ clamped against, say after
    // a search. The position is pulled back, and another frame is asked for because this one was
    // laid out from the old position.
    if (s.pos > M) {
        s.pos = M;
        p.st.redraws++;
    }
    if (M > 0.5f) {
        // The thumb's length is the view's share of the content: with L 500 and M 400 it is 250000
        // / 900, about 278, and it does not go below 32 px. It travels over the remaining L - len,
        // so it touches both ends exactly.
        float len = std::max(px(p, 32), L * L / (L + M));
        float top = s.view[1] + std::clamp(s.pos / M, 0.0f, 1.0f) * (L - len);
        rrect(p, W - px(p, 8), top, W - px(p, 4), top + len, px(p, 2),
              mixc(p.c.border, p.c.text, 0.25f));
    }
    if (s.resting) p.st.rest_draws++;
    scroll_check_report(p);
}

} // namespace

float prefs_scroll_begin(Prefs_Ctx& p, float x0, float x1, float top, float H) {
    scroll_begin_(p, x0, x1, top, H);
    return p.st.y_start;
}
void prefs_scroll_end(Prefs_Ctx& p, float y_end, float W, float H) { scroll_end_(p, y_end, W, H); }

// Brackets one item of the column, with hide_end as its partner. Marks nest, as card rows do
// inside a setting's row: each keeps the clip it found, so they have to be ended in reverse order.
Hide_Mark hide_begin(Prefs_Ctx& p, float y0, float y1) {
    const Prefs_Scroll& s = p.st.scroll;
    // Extents are stored from the content's top and not the screen's, so they hold at any scroll
    // position. With the view's top at 64 and position 100, `off` is -36, and an item drawn at -28
    // is stored as 8.
    float off = s.view[1] - s.pos;
    p.st.extents.push_back({y0 - off, y1 - off});
    Hide_Mark m;
    // An item that just touches an edge counts as outside. Its clip is emptied, so drawing() is
    // false and the control code does little beyond recording its regions.
    if (y1 <= s.view[1] || y0 >= s.view[3]) {
        m.hit_count = (int64_t)p.st.hits.size();
        m.hidden = true;
        if (p.b) {
            std::copy(p.b->clip, p.b->clip + 4, m.clip);
            std::fill(p.b->clip, p.b->clip + 4, 0.0f);
        }
        return m;
    }
    // Notes feed the cut check, which means something at rest only; items without height are
    // skipped.
    if (s.resting && y0 < y1) p.st.scroll_notes.push_back({"page item", y0, y1});
    return m;
}

// Regions added since the mark are flagged and not removed, because page_draw must still find a
// focused control that has been scrolled out of view in order to bring it back.
void hide_end(Prefs_Ctx& p, const Hide_Mark& m) {
    if (!m.hidden) return;
    if (p.b) std::copy(m.clip, m.clip + 4, p.b->clip);
    for (size_t i = (size_t)m.hit_count; i < p.st.hits.size(); ++i) p.st.hits[i].hidden = true;
}

// ---- Controls kit ----

void focus_ring_draw(Prefs_Ctx& p, float x0, float y0, float x1, float y1, float r, Colour inner) {
    focus_ring(p, x0, y0, x1, y1, r, inner);
}
bool prefs_drawing(const Prefs_Ctx& p) { return drawing(p); }
float prefs_text_width(const Prefs_Ctx& p, float size, std::string_view t) {
    return text_w(p, size, t);
}
void prefs_text(Prefs_Ctx& p, float x, float baseline, float size, std::string_view t, Colour c,
                bool bold) {
    text_at(p, x, baseline, size, t, c, bold);
}
void prefs_rrect(Prefs_Ctx& p, float x0, float y0, float x1, float y1, float r, Colour c) {
    rrect(p, x0, y0, x1, y1, r, c);
}
Colour ink_strong(Prefs_Ctx& p, Colour surface) { return strong(p, surface); }
Colour ink_muted(Prefs_Ctx& p, Colour surface) { return muted(p, surface); }
Colour colour_fixed(Prefs_Ctx& p, Colour c, Colour ground, float ratio) {
    return fixed(p, c, ground, ratio);
}

// Disabled comes first, then whether the pointer is over the box, then pressed before selected.
// The right and bottom edges are left out, so two neighbours sharing an edge are not both hovered.
// An open confirmation keeps the controls from showing hover or press. Pressed needs the button
// still down and the pointer still on the control it went down on.
Hit_State hit_state(const Prefs_Ctx& p, Pref_Hit_Kind kind, std::string_view key, int64_t index,
                    bool selected, bool disabled, float x0, float y0, float x1, float y1) {
    if (disabled) return Hit_State::Disabled;
    float x = p.env.pointer_x, y = p.env.pointer_y;
    bool over = x0 <= x && x < x1 && y0 <= y && y < y1;
    if (!over || p.env.confirm_up) return selected ? Hit_State::Selected : Hit_State::Idle;
    const Pref_Hit& pr = p.st.pressed;
    if (pr.kind == kind && pr.key == key && pr.index == index && p.env.left_down)
        return Hit_State::Pressed;
    return selected ? Hit_State::Selected_Hovered : Hit_State::Hovered;
}

namespace {
// The share of accent mixed into a control's fill. Idle and disabled give 0, which callers take as
// leave the fill alone.
float state_mix(Hit_State s) {
    switch (s) {
    case Hit_State::Hovered: return 0.10f;
    case Hit_State::Pressed: return 0.24f;
    case Hit_State::Selected: return 0.16f;
    case Hit_State::Selected_Hovered: return 0.20f;
    default: return 0;
    }
}
} // namespace

// The ring goes first, then the fill, then the label, whose colour is chosen against the final
// fill. A disabled button has its label mixed 55% into the fill and records no region, so it can
// be neither clicked nor found as a focus target.
void button_draw(Prefs_Ctx& p, std::string_view label, Pref_Hit_Kind kind, std::string_view key,
                 int64_t index, float x0, float y0, float x1, float y1, Colour surface,
                 bool disabled) {
    Hit_State st = hit_state(p, kind, key, index, false, disabled, x0, y0, x1, y1);
    Colour fill = mixc(surface, p.c.text, 0.06f);
    if (float t = state_mix(st); t > 0) fill = mixc(fill, p.c.accent, t);
    if (focused_on(p, kind, key, index, kind == Pref_Hit_Kind::Segment))
        focus_ring(p, x0, y0, x1, y1, px(p, 8), surface);
    rrect(p, x0, y0, x1, y1, px(p, 8), fill);
    Colour lc = strong(p, fill);
    if (disabled) lc = mixc(lc, fill, 0.55f);
    float size = px(p, 13);
    float w = text_w(p, size, label);
    text_at(p, x0 + ((x1 - x0) - w) / 2, baseline_mid(y0, y1, size), size, label, lc);
    if (!disabled) hit_add(p, {x0, y0, x1, y1, kind, key, index, true, false});
}

// ---- Texts ----

namespace {
// The length of the white space character at i, 0 when there is none there.
size_t space_at(std::string_view t, size_t i) {
    // ASCII is settled without decoding: the space and codes 9 to 13, tab to carriage return.
    // Bytes that do not decode are not white space, so they stay part of a word.
    uint8_t c = (uint8_t)t[i];
    if (c < 0x80) return c == ' ' || (c >= 9 && c <= 13) ? 1 : 0;
    base::Utf8_Decoded d = base::utf8_decode(t, i);
    return d.valid && base::is_white_space(d.cp) ? d.len : 0;
}
} // namespace

// Fills lines greedily. A text that fits whole is returned untouched, with its inner spacing; once
// it has to be split, runs of white space, line breaks included, become a single space or a line
// end. Empty text gives no lines, which row_layout counts as no height.
std::vector<std::string> wrap(const Prefs_Ctx& p, std::string_view text, float size, float width) {
    std::vector<std::string> out;
    if (text.empty()) return out;
    if (text_w(p, size, text) <= width) {
        out.emplace_back(text);
        return out;
    }
    std::vector<std::string_view> words;
    for (size_t i = 0; i < text.size();) {
        if (size_t n = space_at(text, i)) {
            i += n;
            continue;
        }
        size_t start = i;
        while (i < text.size() && !space_at(text, i))
            i += (uint8_t)text[i] < 0x80 ? 1 : base::utf8_decode(text, i).len;
        words.push_back(text.substr(start, i - start));
    }
    std::string cur, cand; // kept between words: their storage is reused
    for (std::string_view w : words) {
        // Tries the current line with the next word added. If it fits, the two strings are swapped
        // and the loop goes on; if not, the line is stored and the word starts a new one.
        cand.assign(cur);
        if (!cand.empty()) cand += ' ';
        cand += w;
        if (text_w(p, size, cand) <= width) {
            cur.swap(cand);
            continue;
        }
        if (!cur.empty()) out.push_back(cur);
        std::string_view rest = w;
        // A word wider than the line is cut between characters. `cut > 0` lets the first character
        // through even when it is too wide, so every pass takes something off and the loop ends.
        // The piece left over becomes the current line, and the next word may join it.
        while (rest.size() >= 2 && text_w(p, size, rest) > width) {
            size_t cut = 0;
            for (size_t i = 0; i < rest.size();) {
                size_t next = i + base::utf8_decode(rest, i).len;
                if (cut > 0 && text_w(p, size, rest.substr(0, next)) > width) break;
                cut = next;
                i = next;
            }
            out.emplace_back(rest.substr(0, cut));
            rest.remove_prefix(cut);
        }
        cur = std::string(rest);
    }
    if (!cur.empty()) out.push_back(cur);
    return out;
}

// Gives two lists of equal length, from the record's callback or from its fixed tables. Callers
// index labels by a value's position and rely on that length.
void choice_list(Settings_Ctx& s, const Setting_Desc& d, std::vector<std::string>* values,
                 std::vector<std::string>* labels) {
    values->clear(), labels->clear();
    if (d.choices_of) {
        *labels = d.choices_of(s.registry, values);
    } else {
        values->reserve(d.choices.size()), labels->reserve(d.choices.size());
        for (std::string_view v : d.choices) values->emplace_back(v);
        for (std::string_view l : d.labels) labels->emplace_back(l);
    }
    // A value without a label is shown as itself, and surplus labels are dropped: values a, b, c
    // with the one label A give A, b, c.
    for (size_t i = labels->size(); i < values->size(); ++i) labels->push_back((*values)[i]);
    labels->resize(values->size());
}

namespace {

// The record's place in the page tables, -1 for a record of no table (its texts may not live
// as long as the layout).
int64_t kept_id(const Setting_Desc& d) {
    // The tables are gathered once, and a record is recognised by its address, so a copy of a
    // listed record counts as belonging to no table. The id is the page number shifted by 16 bits
    // plus the place in the page: page 2, record 5 is 131077.
    static const auto tables = [] {
        std::array<std::span<const Setting_Desc>, pref_page_count> t;
        for (int i = 0; i < pref_page_count; ++i) t[(size_t)i] = page_table((Pref_Page)i);
        return t;
    }();
    for (size_t i = 0; i < tables.size(); ++i) {
        std::span<const Setting_Desc> t = tables[i];
        if (!t.empty() && &d >= t.data() && &d < t.data() + t.size())
            return (int64_t)i << 16 | (int64_t)(&d - t.data());
    }
    return -1;
}

// Once a frame: the kept layouts stay while the scale and the text measure are the same.
void kept_begin(Prefs_Ctx& p) {
    // The callback and its pointer can stay the same while the font behind them changes, so a
    // sample text is also measured at three of the text sizes that rows use. Any difference drops
    // the kept layouts. The limit of 4096 rows matters while the panel is being resized, as every
    // new width adds entries.
    Row_Layouts_Kept& k = p.st.kept;
    static constexpr std::string_view probe = "Aa Bb Mm Ww 0123 il, The quick brown fox";
    float now[3] = {text_w(p, px(p, 13.5f), probe), text_w(p, px(p, 11.5f), probe),
                    text_w(p, px(p, 12.5f), probe)};
    const void* fn = reinterpret_cast<const void*>(p.env.width);
    if (k.scale != p.env.scale || k.width_fn != fn || k.user != p.env.user ||
        !std::equal(now, now + 3, k.probe) || k.rows.size() > 4096) {
        k.rows.clear();
        k.choices.clear();
        k.scale = p.env.scale, k.width_fn = fn, k.user = p.env.user;
        std::copy(now, now + 3, k.probe);
    }
}

// Whether the kept layouts were made with this frame's scale and text measure.
bool kept_ok(const Prefs_Ctx& p) {
    // Leaves the sample widths out, being asked for row after row. When it is false, callers build
    // layouts for themselves and leave the kept ones alone.
    const Row_Layouts_Kept& k = p.st.kept;
    return k.scale == p.env.scale && k.width_fn == reinterpret_cast<const void*>(p.env.width) &&
           k.user == p.env.user;
}

// Fixed choices of a table's record are kept between frames; those read from a callback go into
// the frame's memo, which page_draw empties, so they are read again next frame. The entry also
// holds the widths control_width measures, which is why it may be kept only while scale and text
// measure hold.
Prefs_Memo::Choices& memo_choices(Prefs_Ctx& p, const Setting_Desc& d) {
    bool own = !d.choices_of && kept_ok(p) && kept_id(d) >= 0;
    auto [it, made] = (own ? p.st.kept.choices : p.memo.choices).try_emplace(&d);
    if (made) choice_list(*p.env.s, d, &it->second.values, &it->second.labels);
    return it->second;
}

// Comparing with the default builds texts, and both row_draw and page_draw ask for it, so the
// answer is kept for the frame.
bool memo_default(Prefs_Ctx& p, const Setting_Desc& d) {
    auto [it, made] = p.memo.is_default.try_emplace(&d, false);
    if (made) it->second = setting_is_default(*p.env.s, d);
    return it->second;
}

} // namespace

// Gives the width a control wants beside its text. For choices, a negative `widest` or `segments`
// means not measured yet, and the sum is stored on first use. Two segments with labels 40 and 50
// wide give 6 + 60 + 70 = 136 at scale 1. The parts must match those segments_draw adds up.
float control_width(Prefs_Ctx& p, const Setting_Desc& d, float left, float right) {
    using settings::Control;
    switch (d.control) {
    case Control::On_Off: return px(p, 40);
    case Control::Number: return px(p, 220);
    case Control::Text: return std::min(px(p, 300), 0.55f * (right - left));
    case Control::Choice: {
        Prefs_Memo::Choices& c = memo_choices(p, d);
        float size = px(p, 12.5f);
        if (d.dropdown) {
            if (c.widest < 0) {
                c.widest = 0;
                for (const std::string& l : c.labels)
                    c.widest = std::max(c.widest, text_w(p, size, l));
            }
            return c.widest + 44 * p.env.scale;
        }
        if (c.segments < 0) {
            c.segments = px(p, 6);
            for (const std::string& l : c.labels)
                c.segments += text_w(p, size, l) + px(p, 16) + px(p, 4);
        }
        return std::min(c.segments, right - left - 2 * px(p, 16));
    }
    }
    return 0;
}

// The control goes under the text when less than 170 px would be left for it. The 40 px hold the
// 28 px reset button and its 8 px gap. With a 220 px slider, a row 500 wide leaves 500 - 32 - 220
// - 40 = 208 and stays on one line; a row 450 wide leaves 158 and is stacked. Swatch cards are
// stacked at any width.
bool row_stacked(Prefs_Ctx& p, const Setting_Desc& d, float left, float right) {
    if (d.swatch) return true;
    return right - left - 2 * px(p, 16) - control_width(p, d, left, right) - px(p, 40) < px(p, 170);
}

// Cells are at least 140 px wide where the row allows. One gap is added to the width because n
// cells have n - 1 gaps: a row of 500 gives W = 468, 476 / 148 makes 3 columns, and each cell is
// (468 - 16) / 3, about 150.7 wide. Eight values then take (8 + 2) / 3 = 3 rows.
Choice_Grid choice_grid(Prefs_Ctx& p, const Setting_Desc& d, float left, float right) {
    const std::vector<std::string>& values = memo_choices(p, d).values;
    Choice_Grid g;
    g.gap = px(p, 8);
    float W = right - left - 2 * px(p, 16);
    g.columns = std::max(1, (int)std::floor((W + px(p, 8)) / (px(p, 140) + px(p, 8))));
    g.cell_w = (W - (float)(g.columns - 1) * g.gap) / (float)g.columns;
    g.cell_h = px(p, 64);
    g.rows = ((int)values.size() + g.columns - 1) / g.columns;
    return g;
}

void row_hint(Prefs_Ctx& p, const Setting_Desc& d, float x0, float x1,
              std::vector<std::string>* title, std::vector<std::string>* hint) {
    // The 36 px for the reset button are held back even when it is not shown, so the text does not
    // wrap anew when a setting is changed or reset. The width does not go below 40 px, however
    // narrow the row is.
    float w = (x1 - x0) - 2 * px(p, 16) - px(p, 36);
    if (!row_stacked(p, d, x0, x1)) w -= control_width(p, d, x0, x1) + px(p, 12);
    float ww = std::isnan(w) ? px(p, 40) : std::max(px(p, 40), w);
    *title = wrap(p, d.title, px(p, 13.5f), ww);
    std::string text(d.description);
    // The note is joined as a sentence of its own: a full stop is added if the description lacks
    // one, and an empty description gives way to the note. The remark about the next start is
    // added when there is no note and the text does not already say it.
    std::string n = d.note ? d.note(p.env.s->registry, d) : std::string();
    if (!n.empty()) {
        if (text.empty()) text = n;
        else if (text.back() == '.') text += " " + n;
        else text += ". " + n;
    } else if (d.next_start && text.find("next start") == std::string::npos) {
        text += " (from the next start)";
    }
    *hint = wrap(p, text, px(p, 11.5f), ww);
}

// Everything row_draw needs to place a row is worked out here, so measuring and drawing agree. One
// title line and two hint lines at scale 1 make 24 + 18 + 32 = 74. Beside its control the row is
// the larger of 48 and 74; stacked over an ordinary control it is 74 + 36 + 8 = 118. Swatch cards
// replace the 36 with the height of their grid.
Row_Layout row_layout(Prefs_Ctx& p, const Setting_Desc& d, float x0, float x1) {
    Row_Layout r;
    r.stacked = row_stacked(p, d, x0, x1);
    r.control_w = control_width(p, d, x0, x1);
    row_hint(p, d, x0, x1, &r.title, &r.hint);
    float text_h =
        2 * px(p, 12) + (float)r.title.size() * px(p, 18) + (float)r.hint.size() * px(p, 16);
    r.control_area = px(p, 36);
    if (d.swatch) {
        Choice_Grid g = choice_grid(p, d, x0, x1);
        r.control_area = (float)g.rows * g.cell_h + (float)std::max(g.rows - 1, 0) * g.gap;
    }
    float hgt = r.stacked ? text_h + r.control_area + px(p, 8) : std::max(px(p, 48), text_h);
    r.height = std::ceil(hgt);
    return r;
}

float row_height(Prefs_Ctx& p, const Setting_Desc& d, float x0, float x1) {
    return row_layout(p, d, x0, x1).height;
}

namespace {

// The row's layout, kept from an earlier frame where it can be; else made into `own`, which
// has room for two layouts a row so that earlier ones stay in place.
const Row_Layout& layout_of(Prefs_Ctx& p, const Setting_Desc& d, float x0, float x1,
                            std::vector<Row_Layout>& own, size_t rows) {
    // The key joins the record's id with the bits of the width, so the width a row is measured at
    // and the slightly smaller one it is drawn at have entries of their own.
    Row_Layouts_Kept& k = p.st.kept;
    int64_t id = kept_id(d);
    if (id >= 0 && kept_ok(p)) {
        float w = x1 - x0;
        uint32_t wb;
        std::memcpy(&wb, &w, sizeof wb);
        auto [it, made] = k.rows.try_emplace((uint64_t)id << 32 | wb);
        Row_Kept& r = it->second;
        // The note and callback-made choices can change while the key stays the same. They are
        // read on each call and compared with those the layout was made from, and a difference
        // makes the layout anew.
        std::string note = d.note ? d.note(p.env.s->registry, d) : std::string();
        const Prefs_Memo::Choices* c = d.choices_of ? &memo_choices(p, d) : nullptr;
        if (made || note != r.note ||
            (c && (c->labels != r.labels || c->values.size() != r.values))) {
            r.lay = row_layout(p, d, x0, x1);
            r.note = std::move(note);
            if (c) r.labels = c->labels, r.values = c->values.size();
        }
        return r.lay;
    }
    // group_draw holds pointers into this vector while adding to it. A row adds at most one layout
    // when measured and one when drawn, so room for twice the rows means it does not grow and move
    // them.
    if (own.capacity() == 0) own.reserve(2 * rows);
    own.push_back(row_layout(p, d, x0, x1));
    return own.back();
}

} // namespace

// Numbers are compared as numbers, so two spellings of one value count as equal. Other settings
// compare the text from the `saved` callback where there is one, and the current value otherwise,
// with the default's text.
bool setting_is_default(Settings_Ctx& s, const Setting_Desc& d) {
    std::string def = setting_default_text(s, d);
    std::string cur = setting_get(s, d);
    if (d.control == settings::Control::Number) {
        double a, b;
        if (parse_fraction(cur, &a) && parse_fraction(def, &b)) return std::fabs(a - b) < 1e-9;
    }
    return (d.saved ? d.saved(s.registry, d) : cur) == def;
}

// ---- Row and controls ----

namespace {

struct Row_Box {
    float left, top, right, bottom;
};

// The region reaches 8 px beyond the switch on all sides, while hover is shown over the switch
// itself. At scale 1 the track is 40 by 24 and the knob 18 across with a 3 px inset, so the knob's
// centre is 12 px from the left end when off and 12 px from the right end when on.
void switch_draw(Prefs_Ctx& p, const Setting_Desc& d, float end, float mid) {
    float x1 = end, x0 = end - px(p, 40), y0 = mid - px(p, 12), y1 = mid + px(p, 12);
    float g = px(p, 8);
    Pref_Hit hit{x0 - g, y0 - g, x1 + g, y1 + g, Pref_Hit_Kind::Toggle, d.key, 0, true, false};
    if (!drawing(p)) return hit_add(p, hit); // out of view: only the region
    bool on = setting_get(*p.env.s, d) == "on";
    Hit_State st = hit_state(p, Pref_Hit_Kind::Toggle, d.key, 0, false, false, x0, y0, x1, y1);
    float r = (y1 - y0) / 2;
    if (focused_on(p, Pref_Hit_Kind::Toggle, d.key, 0)) focus_ring(p, x0, y0, x1, y1, r, p.c.card);
    Colour track = on ? p.c.accent : mixc(p.c.control, p.c.text, 0.28f);
    if (st == Hit_State::Hovered || st == Hit_State::Selected_Hovered)
        track = mixc(track, p.c.text, 0.08f);
    else if (st == Hit_State::Pressed) track = mixc(track, p.c.text, 0.18f);
    rrect(p, x0, y0, x1, y1, r, track);
    float kd = (y1 - y0) - px(p, 6), in = px(p, 3);
    float kx = on ? x1 - in - kd / 2 : x0 + in + kd / 2;
    Colour knob = on ? fixed(p, mixc(p.c.text, track, 0.06f), track, 3) : p.c.panel;
    circle(p, kx, mid, kd / 2, knob);
    hit_add(p, hit);
}

void chevron(Prefs_Ctx& p, float cx, float cy, bool up, Colour c) {
    float a = 4 * p.env.scale, h = 2.5f * p.env.scale * (up ? -1 : 1);
    Vec2 pts[3] = {{cx - a, cy - h}, {cx, cy + h}, {cx + a, cy - h}};
    line(p, pts, false, px(p, 1.6f), c);
}

void dropdown_box_draw(Prefs_Ctx& p, const Setting_Desc& d, float start, float end, float mid) {
    float s = p.env.scale, h = 34 * s;
    float x0 = start, x1 = end, y0 = mid - h / 2, y1 = mid + h / 2;
    bool open = p.st.dropdown_key == d.key;
    // The anchor is set before the test for drawing, so an open list keeps following its box when
    // the box is scrolled out of view. dropdown_list_draw reads it at the end of the same frame.
    if (open) {
        p.st.dropdown_anchor[0] = x0, p.st.dropdown_anchor[1] = y0;
        p.st.dropdown_anchor[2] = x1, p.st.dropdown_anchor[3] = y1;
    }
    if (!drawing(p))
        return hit_add(p, {x0, y0, x1, y1, Pref_Hit_Kind::Dropdown, d.key, 0, true, false});
    Hit_State st = hit_state(p, Pref_Hit_Kind::Dropdown, d.key, 0, open, false, x0, y0, x1, y1);
    float r = 8 * s;
    if (focused_on(p, Pref_Hit_Kind::Dropdown, d.key, 0))
        rrect(p, x0 - 3 * s, y0 - 3 * s, x1 + 3 * s, y1 + 3 * s, r + 3 * s, p.c.accent);
    Colour fill = mixc(p.c.card, p.c.text, p.c.dark ? 0.07f : 0.05f);
    if (open) fill = mixc(fill, p.c.accent, 0.14f);
    else if (st == Hit_State::Pressed) fill = mixc(fill, p.c.text, 0.10f);
    else if (st == Hit_State::Hovered || st == Hit_State::Selected_Hovered)
        fill = mixc(fill, p.c.text, 0.05f);
    rrect(p, x0, y0, x1, y1, r, fill);
    const Prefs_Memo::Choices& memo = memo_choices(p, d);
    const std::vector<std::string>&values = memo.values, &labels = memo.labels;
    // A value that is not among the choices is shown as its own text instead of leaving the box
    // empty.
    std::string cur = setting_get(*p.env.s, d), shown = cur;
    for (size_t i = 0; i < values.size(); ++i)
        if (values[i] == cur) shown = labels[i];
    float size = px(p, 12.5f);
    text_at(p, x0 + 12 * s, baseline_mid(mid, mid, size), size, shown, strong(p, fill));
    chevron(p, x1 - 16 * s, mid, open, muted(p, fill));
    hit_add(p, {x0, y0, x1, y1, Pref_Hit_Kind::Dropdown, d.key, 0, true, false});
}

// A choice's preview colours. They come from the fixed list of themes, whose colours take
// some seventeen contrast fixes each to work out: they are worked out once per process.
const settings::Swatch& swatch_of(Prefs_Ctx& p, const Setting_Desc& d, int k) {
    static std::unordered_map<const Setting_Desc*, std::vector<settings::Swatch>> kept;
    // The list grows in order up to k, so the callback runs once for each index. The reference
    // holds until a later call for the same record makes the list grow.
    std::vector<settings::Swatch>& list = kept[&d];
    while ((int)list.size() <= k) list.push_back(d.swatch(p.env.s->registry, (int)list.size()));
    return list[(size_t)k];
}

// Places the grid upwards from the row's bottom edge, using the same height sum that row_layout
// put into control_area. The two have to stay alike, or the cards would run into the text above.
void cards_draw(Prefs_Ctx& p, const Setting_Desc& d, const Row_Box& r) {
    Choice_Grid g = choice_grid(p, d, r.left, r.right);
    const Prefs_Memo::Choices& memo = memo_choices(p, d);
    const std::vector<std::string>&values = memo.values, &labels = memo.labels;
    std::string cur = setting_get(*p.env.s, d);
    int64_t current = -1;
    for (size_t i = 0; i < values.size(); ++i)
        if (values[i] == cur) current = (int64_t)i;
    float gx = r.left + px(p, 16);
    float gh = (float)g.rows * g.cell_h + (float)std::max(g.rows - 1, 0) * g.gap;
    float gy = r.bottom - px(p, 8) - gh;
    // One ring surrounds the whole grid whichever card has the focus. The cards are drawn over it
    // afterwards.
    if (focused_on(p, Pref_Hit_Kind::Segment, d.key, 0, true)) {
        float o = px(p, 4);
        float gw = (float)g.columns * g.cell_w + (float)(g.columns - 1) * g.gap;
        focus_ring(p, gx - o, gy - o, gx + gw + o, gy + gh + o, px(p, 12), p.c.card);
    }
    for (int row = 0; row < g.rows; ++row) {
        float cy0 = gy + (float)row * (g.cell_h + g.gap), cy1 = cy0 + g.cell_h;
        // Card rows are hidden one by one, so a tall grid partly in view makes geometry for its
        // visible rows only. The regions of the others are still recorded.
        Hide_Mark m = hide_begin(p, cy0, cy1);
        for (int col = 0; col < g.columns; ++col) {
            int64_t k = (int64_t)row * g.columns + col;
            if (k >= (int64_t)values.size()) break;
            float cx0 = gx + (float)col * (g.cell_w + g.gap), cx1 = cx0 + g.cell_w;
            // Just one card can be a focus target: the current one, or the first when the value
            // matches none. Keyboard focus thus meets the set as a single stop. segments_draw
            // follows the same rule.
            bool focusable = k == current || (current < 0 && k == 0);
            Pref_Hit hit{cx0, cy0, cx1, cy1, Pref_Hit_Kind::Segment, d.key, k, focusable, false};
            if (!drawing(p)) {
                hit_add(p, hit);
                continue;
            }
            bool sel = k == current;
            Hit_State st =
                hit_state(p, Pref_Hit_Kind::Segment, d.key, k, sel, false, cx0, cy0, cx1, cy1);
            const settings::Swatch& sw = swatch_of(p, d, (int)k);
            // The first swatch colour is the card's ground and the second its text; those after
            // them are the dots, and a swatch with fewer colours repeats the text colour. Sample
            // and label get their own contrast fix, since a theme's colours need not be readable
            // on their own ground.
            Colour bg = unpack(sw.colours[0]), fg = unpack(sw.colours[1]);
            float bw = sel ? px(p, 3) : px(p, 2), rr = px(p, 10);
            Colour border = sel ? p.c.accent : p.c.border;
            if (!sel && (st == Hit_State::Hovered || st == Hit_State::Pressed))
                border = mixc(border, p.c.text, 0.45f);
            if (sel && drawing(p))
                render::ui_elevation_shadow(*p.b, 1, luminance(p.c.panel) < 0.3f, {cx0, cy0},
                                            {cx1, cy1}, rr, 1.0f);
            rrect(p, cx0, cy0, cx1, cy1, rr, border);
            rrect(p, cx0 + bw, cy0 + bw, cx1 - bw, cy1 - bw, rr - bw, bg);
            text_at(p, cx0 + px(p, 8) + px(p, 4), cy0 + px(p, 26), px(p, 17), "Aa",
                    fixed(p, mixc(fg, bg, 0.06f), bg, 8));
            for (int j = 0; j < 4; ++j) {
                // The four dots are set from the right edge: at scale 1 the last is centred 17 px
                // inside it and the others stand 14 px apart, so the first is 59 px in.
                float dx =
                    cx1 - px(p, 8) - px(p, 4) - px(p, 5) - (px(p, 4) + px(p, 10)) * (float)(3 - j);
                circle(p, dx, cy0 + px(p, 16), px(p, 5),
                       unpack(sw.count > 2 + j ? sw.colours[2 + j] : sw.colours[1]));
            }
            text_at(p, cx0 + px(p, 12), cy1 - px(p, 12), px(p, 11.5f), labels[(size_t)k],
                    fixed(p, mixc(mixc(fg, bg, 0.35f), bg, 0.06f), bg, 5));
            hit_add(p, hit);
        }
        hide_end(p, m);
    }
}

void segments_draw(Prefs_Ctx& p, const Setting_Desc& d, float start, float end, float mid) {
    const Prefs_Memo::Choices& memo = memo_choices(p, d);
    const std::vector<std::string>&values = memo.values, &labels = memo.labels;
    float size = px(p, 12.5f), sum = 0;
    std::vector<float> widths;
    for (const std::string& l : labels) {
        widths.push_back(text_w(p, size, l) + px(p, 16) + px(p, 4));
        sum += widths.back();
    }
    // The strip ends at the right edge and is as wide as its segments need, but does not start
    // left of `start`.
    float bx0 = std::max(start, end - (px(p, 6) + sum)), by0 = mid - px(p, 14) - px(p, 3),
          by1 = mid + px(p, 14) + px(p, 3);
    std::string cur = setting_get(*p.env.s, d);
    int64_t current = -1;
    for (size_t i = 0; i < values.size(); ++i)
        if (values[i] == cur) current = (int64_t)i;
    if (focused_on(p, Pref_Hit_Kind::Segment, d.key, 0, true))
        focus_ring(p, bx0, by0, end, by1, px(p, 9), p.c.card);
    rrect(p, bx0, by0, end, by1, px(p, 9), p.c.control);
    float x = bx0 + px(p, 3);
    for (size_t k = 0; k < values.size(); ++k) {
        float x1 = x + widths[k];
        // When the strip had to be narrowed, segments that would overrun it are left out, drawing
        // and region alike. The first is kept however narrow the strip is.
        if (k > 0 && x1 > end - px(p, 2)) break;
        bool sel = (int64_t)k == current;
        float sy0 = mid - px(p, 14), sy1 = mid + px(p, 14);
        bool focusable = (int64_t)k == current || (current < 0 && k == 0);
        Pref_Hit hit{x, sy0, x1, sy1, Pref_Hit_Kind::Segment, d.key, (int64_t)k, focusable, false};
        if (!drawing(p)) {
            hit_add(p, hit);
            x = x1;
            continue;
        }
        Hit_State st =
            hit_state(p, Pref_Hit_Kind::Segment, d.key, (int64_t)k, sel, false, x, sy0, x1, sy1);
        // With no fill `chip` stays the strip's own colour, so the label's colour is still worked
        // out against what lies behind it.
        Colour chip = p.c.control;
        bool fill = true;
        if (st == Hit_State::Selected || st == Hit_State::Selected_Hovered) chip = p.c.panel;
        else if (st == Hit_State::Hovered) chip = mixc(p.c.control, p.c.panel, 0.5f);
        else if (st == Hit_State::Pressed) chip = mixc(p.c.panel, p.c.accent, 0.2f);
        else fill = false;
        if (fill) rrect(p, x, sy0, x1, sy1, px(p, 7), chip);
        float lw = text_w(p, size, labels[k]);
        text_at(p, x + (widths[k] - lw) / 2, baseline_mid(mid, mid, size), size, labels[k],
                sel ? strong(p, chip) : muted(p, chip));
        hit_add(p, hit);
        x = x1;
    }
}

void slider_draw(Prefs_Ctx& p, const Setting_Desc& d, float start, float end, float mid) {
    // The right 64 px belong to the value text, with 12 px between it and the track. In the usual
    // 220 px at scale 1 the track runs from 8 to 144, and the region reaches 8 px past both ends.
    float t0 = start + px(p, 8), t1 = end - px(p, 64) - px(p, 12);
    float hx0 = t0 - px(p, 8), hx1 = t1 + px(p, 8), hy0 = mid - px(p, 14), hy1 = mid + px(p, 14);
    Pref_Hit hit{hx0, hy0, hx1, hy1, Pref_Hit_Kind::Slider, d.key, 0, true, false};
    if (!drawing(p)) return hit_add(p, hit);
    std::string cur = setting_get(*p.env.s, d);
    // A text that is no number is taken as 0 and then clamped into the range. The 1e-9 keeps the
    // division defined when min and max are equal. With range 0.5 to 2 and value 1.25, t is 0.5
    // and the knob stands in the middle.
    double v = 0;
    if (!parse_fraction(cur, &v)) v = 0;
    float t = (float)std::clamp((v - d.min) / std::max(d.max - d.min, 1e-9), 0.0, 1.0);
    Colour track = mixc(p.c.control, p.c.text, 0.18f);
    rrect(p, t0, mid - px(p, 2), t1, mid + px(p, 2), px(p, 2), track);
    float kx = t0 + (t1 - t0) * t;
    rrect(p, t0, mid - px(p, 2), kx, mid + px(p, 2), px(p, 2), p.c.accent);
    Hit_State st = hit_state(p, Pref_Hit_Kind::Slider, d.key, 0, false, false, hx0, hy0, hx1, hy1);
    float kr = px(p, 9);
    if (focused_on(p, Pref_Hit_Kind::Slider, d.key, 0))
        focus_ring(p, kx - kr, mid - kr, kx + kr, mid + kr, kr, p.c.card);
    Colour knob = p.c.accent;
    // While slider_key names this setting the knob stays lit even when the pointer has left the
    // region.
    if (p.st.slider_key == d.key || st == Hit_State::Hovered) knob = mixc(knob, p.c.text, 0.12f);
    circle(p, kx, mid, kr, knob);
    circle(p, kx, mid, kr - px(p, 5), p.c.panel);
    std::string label = value_label(*p.env.s, d);
    float size = px(p, 12.5f);
    text_at(p, end - text_w(p, size, label), baseline_mid(mid, mid, size), size, label,
            strong(p, p.c.card));
    hit_add(p, hit);
}

// Whole characters only: a trailing piece of a character goes one byte at a time.
std::string_view drop_last_char(std::string_view t) {
    if (t.empty()) return t;
    // Steps back over continuation bytes, at most three, to the start of the last character. For
    // the letter a followed by a two-byte character it moves from byte 2 to byte 1, the decoded
    // length of 2 reaches the end exactly, and the a remains.
    size_t i = t.size() - 1;
    while (i > 0 && ((uint8_t)t[i] & 0xC0) == 0x80 && t.size() - i < 4) --i;
    base::Utf8_Decoded d = base::utf8_decode(t, i);
    if (d.valid && i + d.len == t.size()) return t.substr(0, i);
    return t.substr(0, t.size() - 1);
}

void text_field_draw(Prefs_Ctx& p, const Setting_Desc& d, float start, float end, float mid) {
    float s = p.env.scale, h = 34 * s;
    float x0 = start, x1 = end, y0 = mid - h / 2, y1 = mid + h / 2;
    if (!drawing(p))
        return hit_add(p, {x0, y0, x1, y1, Pref_Hit_Kind::Text_Field, d.key, 0, true, false});
    bool focused = focused_on(p, Pref_Hit_Kind::Text_Field, d.key, 0);
    Hit_State st = hit_state(p, Pref_Hit_Kind::Text_Field, d.key, 0, false, false, x0, y0, x1, y1);
    if (focused)
        rrect(p, x0 - 3 * s, y0 - 3 * s, x1 + 3 * s, y1 + 3 * s, 8 * s + 3 * s, p.c.accent);
    Colour fill = mixc(p.c.card, p.c.text, p.c.dark ? 0.07f : 0.05f);
    if (st == Hit_State::Hovered && !focused) fill = mixc(fill, p.c.text, 0.05f);
    rrect(p, x0, y0, x1, y1, 8 * s, fill);
    std::string cur = setting_get(*p.env.s, d);
    std::string_view shown = cur;
    float size = px(p, 12.5f), room = (x1 - x0) - 2 * px(p, 12);
    // A value too wide for the field is shortened by characters until it fits. With the focus the
    // front goes, so the end with the caret stays in sight; without it the end goes, and the start
    // can be read. The stored value is not changed.
    while (!shown.empty() && text_w(p, size, shown) > room) {
        if (focused) {
            size_t n = base::utf8_decode(shown, 0).len;
            shown.remove_prefix(std::min<size_t>(n, shown.size()));
        } else {
            shown = drop_last_char(shown);
        }
    }
    Colour ink = strong(p, fill);
    float tx = x0 + px(p, 12);
    text_at(p, tx, baseline_mid(mid, mid, size), size, shown, ink);
    if (focused && p.env.caret_on) {
        float cx = tx + text_w(p, size, shown) + px(p, 1);
        rect(p, cx, y0 + px(p, 8), cx + px(p, 1.5f), y1 - px(p, 8), ink);
    }
    hit_add(p, {x0, y0, x1, y1, Pref_Hit_Kind::Text_Field, d.key, 0, true, false});
}

// Draws a round arrow. The fill appears just when the button is hovered, pressed or focused; with
// the focus it also covers the inside of the ring.
void reset_draw(Prefs_Ctx& p, const Setting_Desc& d, float right_edge, float cy) {
    float sz = px(p, 28);
    float x1 = right_edge, x0 = x1 - sz, y0 = std::round(cy - sz / 2), y1 = y0 + sz;
    if (!drawing(p))
        return hit_add(p, {x0, y0, x1, y1, Pref_Hit_Kind::Reset_Row, d.key, 0, true, false});
    Hit_State st = hit_state(p, Pref_Hit_Kind::Reset_Row, d.key, 0, false, false, x0, y0, x1, y1);
    Colour bg = p.c.card;
    if (float t = state_mix(st); t > 0) bg = mixc(bg, p.c.accent, t);
    bool focused = focused_on(p, Pref_Hit_Kind::Reset_Row, d.key, 0);
    if (focused) focus_ring(p, x0, y0, x1, y1, px(p, 8), p.c.card);
    if (st != Hit_State::Idle || focused) rrect(p, x0, y0, x1, y1, px(p, 8), bg);
    Colour ink = st != Hit_State::Idle ? strong(p, bg) : muted(p, bg);
    float mx = (x0 + x1) / 2, my = (y0 + y1) / 2, r = px(p, 5.5f), lw = px(p, 1.5f);
    Vec2 arc[15];
    for (int i = 0; i < 15; ++i) {
        // Fifteen points run from -36 to 234 degrees, three quarters of a circle, clockwise on the
        // screen because y grows downwards. The head is set at the first point, at the upper
        // right.
        float a = ((float)i * 1.5f / 14 - 0.2f) * 3.14159265f;
        arc[i] = {mx + r * std::cos(a), my + r * std::sin(a)};
    }
    line(p, arc, false, lw, ink);
    Vec2 q = arc[0];
    float a = px(p, 3.5f), b = px(p, 0.5f);
    Vec2 head[3] = {{q.x - a, q.y - b}, q, {q.x + b, q.y - a}};
    line(p, head, false, lw, ink);
    hit_add(p, {x0, y0, x1, y1, Pref_Hit_Kind::Reset_Row, d.key, 0, true, false});
}

// Places the texts and the control from the layout and the row's box, then leaves the rest to the
// control's own function. The box may be slightly narrower than the width the layout was measured
// for.
void row_draw(Prefs_Ctx& p, const Setting_Desc& d, const Row_Layout& lay, const Row_Box& r) {
    using settings::Control;
    const std::vector<std::string>&title = lay.title, &hint = lay.hint;
    float block = (float)title.size() * px(p, 18) + (float)hint.size() * px(p, 16);
    bool stacked = lay.stacked;
    float ctl_area = lay.control_area;
    float text_mid, mid, start, end = r.right - px(p, 16);
    if (stacked) {
        // The control takes the bottom control_area + 8 px and the text is centred in what is
        // above. In a row from 0 to 118 with an area of 36 the text's middle is 37 and the
        // control's 96.
        text_mid = (r.top + (r.bottom - ctl_area - px(p, 8))) / 2;
        mid = std::round(r.bottom - ctl_area / 2 - px(p, 8) / 2);
        start = r.left + px(p, 16);
    } else {
        text_mid = (r.top + r.bottom) / 2;
        mid = std::round((r.top + r.bottom) / 2);
        start = end - lay.control_w;
    }
    float bt = std::round(text_mid - block / 2), x = r.left + px(p, 16);
    for (size_t j = 0; drawing(p) && j < title.size(); ++j)
        text_at(p, x, bt + px(p, 13) + (float)j * px(p, 18), px(p, 13.5f), title[j],
                strong(p, p.c.card));
    for (size_t i = 0; drawing(p) && i < hint.size(); ++i)
        text_at(p, x,
                bt + px(p, 13) + (float)title.size() * px(p, 18) + (float)i * px(p, 16) - px(p, 1),
                px(p, 11.5f), hint[i], muted(p, p.c.card));
    switch (d.control) {
    case Control::On_Off: switch_draw(p, d, end, mid); break;
    case Control::Number: slider_draw(p, d, start, end, mid); break;
    case Control::Text: text_field_draw(p, d, start, end, mid); break;
    case Control::Choice:
        if (d.dropdown) dropdown_box_draw(p, d, start, end, mid);
        else if (d.swatch) cards_draw(p, d, r);
        else segments_draw(p, d, start, end, mid);
        break;
    }
    // The reset button exists just for settings that differ from their default. It stands 8 px
    // left of the control, or at the right end of the text when the row is stacked, and its region
    // comes after the control's.
    if (!memo_default(p, d)) {
        if (stacked) reset_draw(p, d, r.right - px(p, 16), text_mid);
        else reset_draw(p, d, start - px(p, 8), mid);
    }
}

} // namespace

// Measures all rows first, because the card is painted under them and must know its height, then
// draws them from top to bottom. Returns where the next group starts, 16 px below the card.
float group_draw(Prefs_Ctx& p, std::string_view title, const std::vector<const Setting_Desc*>& rows,
                 float x0, float x1, float y) {
    std::vector<const Row_Layout*> lays;
    std::vector<Row_Layout> own;
    std::vector<float> heights;
    lays.reserve(rows.size());
    heights.reserve(rows.size());
    float head = px(p, 16) + px(p, 16) + px(p, 4), total = head;
    float b = px(p, 2), r = px(p, 10);
    for (const Setting_Desc* d : rows) {
        lays.push_back(&layout_of(p, *d, x0, x1, own, rows.size()));
        heights.push_back(lays.back()->height);
        total += heights.back();
    }
    const Prefs_Scroll& s = p.st.scroll;
    // A group that can stand in the view with 8 px to spare above and below is hidden or shown as
    // one item. A taller one is treated row by row, as it could not be wholly visible at any
    // scroll position.
    bool fits = s.view[3] - s.view[1] >= total + 2 * px(p, 8);
    Hide_Mark m0;
    float top = y, bottom = y + total;
    bool draw_card = true;
    if (fits) {
        m0 = hide_begin(p, y, y + total);
    } else if (s.resting) {
        // At rest a tall group's frame is drawn around its visible rows only, so rounded ends show
        // instead of cut sides. With the view from 64 to 600, y = -200, a 36 px head and rows of
        // 100, rows 2 to 7 are visible and the frame runs from 36 to 636. While the column moves,
        // the whole frame is drawn and the clip cuts it.
        int first = -1, last = -1;
        float rt = y + head;
        for (size_t j = 0; j < rows.size(); ++j) {
            // The first row's span starts at the group's top, so the heading belongs to it here
            // and in the hide_begin call below.
            float t = j == 0 ? y : rt, bt = rt + heights[j];
            if (s.view[3] > t && bt > s.view[1]) {
                if (first < 0) first = (int)j;
                last = (int)j;
            }
            rt += heights[j];
        }
        if (rows.empty()) {
            draw_card = y + total > s.view[1] && y < s.view[3];
        } else if (first < 0) {
            draw_card = false;
        } else {
            float rt2 = y + head;
            for (int j = 0; j < first; ++j) rt2 += heights[(size_t)j];
            top = first == 0 ? y : rt2;
            float rb = y + head;
            for (int j = 0; j <= last; ++j) rb += heights[(size_t)j];
            bottom = rb;
            Scroll_Note n{"a tall group's frame", top, bottom};
            p.st.scroll_notes.push_back(n);
        }
    }
    if (draw_card) {
        rrect(p, x0, top, x1, bottom, r, p.c.border);
        rrect(p, x0 + b, top + b, x1 - b, bottom - b, r - b, p.c.card);
    }
    float rt = y + head;
    // A group without rows still shows its title on an empty card. Otherwise the title is drawn
    // along with the first row and is hidden with it.
    if (rows.empty())
        text_at(p, x0 + px(p, 16), y + px(p, 16) + px(p, 12), px(p, 12), title, muted(p, p.c.card));
    for (size_t j = 0; j < rows.size(); ++j) {
        Hide_Mark m;
        if (!fits) m = hide_begin(p, j == 0 ? y : rt, rt + heights[j]);
        if (j > 0) divider(p, x0 + b + px(p, 16), x1 - b - px(p, 16), rt, p.c.border, p.c.card);
        else
            text_at(p, x0 + px(p, 16), y + px(p, 16) + px(p, 12), px(p, 12), title,
                    muted(p, p.c.card));
        // The row's own text column is the card's inside, 2 px narrower on each side than the
        // width its height was worked out for.
        // A row outside the view keeps the lines it was measured with: only its hit regions
        // are recorded.
        Row_Box box{x0 + b, rt, x1 - b, rt + heights[j]};
        if (drawing(p))
            row_draw(p, *rows[j], layout_of(p, *rows[j], x0 + b, x1 - b, own, rows.size()), box);
        else row_draw(p, *rows[j], *lays[j], box);
        if (!fits) hide_end(p, m);
        rt += heights[j];
    }
    if (fits) hide_end(p, m0);
    return y + total + px(p, 16);
}

namespace {

// What a query finds in the table's own texts, which never change: for each page the records
// whose texts hold it, and those whose choices are read while the program runs (looked at on
// every search). Kept for the last query, as the panel searches for it every frame.
struct Search_Kept {
    std::string q;
    bool made = false;
    struct Entry {
        const Setting_Desc* d;
        // False for a record that is here just because its choices are read at run time;
        // search_results looks through those itself.
        bool hit;
    };
    std::vector<Entry> pages[pref_page_count];
};

// Expects a query already in lower case, since the texts are lowered before the comparison. The
// result is the thread's single copy and is overwritten by the next call with another query, so a
// caller must be done with it by then.
const Search_Kept& search_kept(const std::string& q) {
    thread_local Search_Kept k;
    if (k.made && k.q == q) return k;
    k.q = q, k.made = true;
    for (int i = 0; i < pref_page_count; ++i) {
        Pref_Page pg = (Pref_Page)i;
        std::vector<Search_Kept::Entry>& list = k.pages[i];
        list.clear();
        // A match in the page's name brings in all settings of that page. An empty query would
        // match everything; page_draw shows the ordinary page in that case and does not search.
        bool page_hit = lower(page_name(pg)).find(q) != std::string::npos;
        for (const Setting_Desc& d : page_table(pg)) {
            // A text is searched on its own, so a query never matches across two of them.
            bool hit = page_hit;
            for (std::string_view t : {d.title, d.description, d.group, d.key})
                hit = hit || lower(t).find(q) != std::string::npos;
            if (!hit && d.control == settings::Control::Choice && !d.choices_of) {
                for (std::string_view l : d.labels)
                    if (lower(l).find(q) != std::string::npos) hit = true;
                // Choices beyond the last label are shown by their value, so the value is what
                // gets searched.
                for (size_t j = d.labels.size(); j < d.choices.size(); ++j)
                    if (lower(d.choices[j]).find(q) != std::string::npos) hit = true;
            }
            if (hit || (d.control == settings::Control::Choice && d.choices_of))
                list.push_back({&d, hit});
        }
    }
    return k;
}

} // namespace

// Results follow the order of the pages and of their tables, and pages with nothing found are left
// out. Whether a setting is listed is asked here and not kept with the query, since the answer can
// change while the same query stands.
std::vector<std::pair<Pref_Page, std::vector<const Setting_Desc*>>>
search_results(Settings_Ctx& s, std::string_view query) {
    const Search_Kept& k = search_kept(lower(query));
    std::vector<std::pair<Pref_Page, std::vector<const Setting_Desc*>>> out;
    std::vector<std::string> values, labels;
    for (int i = 0; i < pref_page_count; ++i) {
        std::vector<const Setting_Desc*> found;
        for (const Search_Kept::Entry& e : k.pages[i]) {
            const Setting_Desc& d = *e.d;
            if (!row_listed(s, d)) continue;
            bool hit = e.hit;
            if (!hit) {
                choice_list(s, d, &values, &labels);
                for (const std::string& l : labels)
                    if (lower(l).find(k.q) != std::string::npos) hit = true;
            }
            if (hit) found.push_back(&d);
        }
        if (!found.empty()) out.emplace_back((Pref_Page)i, std::move(found));
    }
    return out;
}

// ---- Dropdown list ----

Dropdown_Place dropdown_place(float scale, int64_t n, float w, const float a[4], float H) {
    auto q = [scale](float x) { return px_at(scale, x); };
    float pad = q(8), r = q(32);
    // The room below the box and above it, keeping 8 px from the panel's edge and 4 px from the
    // box. The larger one decides row height and columns.
    float below = H - q(8) - (a[3] + q(4)), above = a[1] - q(4) - q(8);
    float room = std::max(below, above);
    int64_t c = 1;
    // If one column at 32 px does not fit, rows shrink to 24 px at the least and the fewest
    // columns that fit are taken, up to four. With H 600, a box from 100 to 134 and 30 rows, there
    // are 454 px below: one column needs 736, two need 15 * 24 + 16 = 376, so two are used. Four
    // are used even if they do not fit.
    if (!((float)n * r + 2 * pad <= room)) {
        r = std::max(q(24), std::floor((room - 2 * pad) / (float)std::max<int64_t>(n, 1)));
        c = 4;
        for (int64_t k = 1; k <= 3; ++k)
            if ((float)((n + k - 1) / k) * r + 2 * pad <= room) {
                c = k;
                break;
            }
    }
    Dropdown_Place pl;
    pl.columns = c;
    pl.rows_per = std::max<int64_t>((n + c - 1) / c, 1);
    pl.row_h = r;
    float lw = (float)c * (w - 2 * pad) + 2 * pad, lh = (float)pl.rows_per * r + 2 * pad;
    // The right edge lines up with the box's, unless the list would then start closer than 8 px to
    // the panel's left. It opens upwards when it is too tall for the space below.
    pl.x0 = std::max(q(8), a[2] - lw);
    pl.y0 = lh > below ? std::max(q(8), a[1] - q(4) - lh) : a[3] + q(4);
    pl.x1 = pl.x0 + lw, pl.y1 = pl.y0 + lh;
    return pl;
}

// Drawn after the page, so both the list and its regions lie over the controls. An unknown setting
// or an anchor that is still all zero closes the dropdown instead.
void dropdown_list_draw(Prefs_Ctx& p, float W, float H) {
    const Setting_Desc* d = find_desc(p.st.dropdown_key);
    const float* a = p.st.dropdown_anchor;
    if (!d || (a[0] == 0 && a[1] == 0 && a[2] == 0 && a[3] == 0)) {
        p.st.dropdown_key.clear();
        return;
    }
    const Prefs_Memo::Choices& memo = memo_choices(p, *d);
    const std::vector<std::string>&values = memo.values, &labels = memo.labels;
    std::string cur = setting_get(*p.env.s, *d);
    // Rows: a heading for each titled section, then its items.
    struct Row {
        bool heading;
        std::string_view text;
        int64_t item;
    };
    std::vector<Row> rows;
    size_t next = 0;
    for (size_t si = 0; si < d->sections.size(); ++si) {
        // A section takes its count of values or what is left; the last one takes everything that
        // remains. Ten values in sections of 3, 4 and a last one give 3, 4 and 3. With no sections
        // the loop after this one lists all the values.
        const settings::Choice_Section& sec = d->sections[si];
        if (!sec.title.empty()) rows.push_back({true, sec.title, -1});
        size_t n = si + 1 == d->sections.size()
                       ? values.size() - next
                       : std::min<size_t>((size_t)sec.count, values.size() - next);
        for (size_t k = 0; k < n; ++k, ++next) rows.push_back({false, labels[next], (int64_t)next});
    }
    for (; next < values.size(); ++next) rows.push_back({false, labels[next], (int64_t)next});
    float size = px(p, 12.5f), pad = px(p, 8);
    float w = a[2] - a[0];
    // The list is at least as wide as its box and at least 120 px. Headings are not measured, so a
    // long one does not widen it.
    for (const Row& row : rows)
        if (!row.heading)
            w = std::max(w,
                         px(p, 12) + px(p, 22) + text_w(p, size, row.text) + px(p, 12) + 2 * pad);
    w = std::max(px(p, 120), w);
    Dropdown_Place pl = dropdown_place(p.env.scale, (int64_t)rows.size(), w, a, H);
    int64_t n = (int64_t)rows.size(), rows_per = pl.rows_per;
    float x0 = pl.x0, y0 = pl.y0, x1 = pl.x1, y1 = pl.y1, r = pl.row_h;
    p.st.dropdown_rect[0] = x0, p.st.dropdown_rect[1] = y0;
    p.st.dropdown_rect[2] = x1, p.st.dropdown_rect[3] = y1;
    p.st.dropdown_columns = pl.columns;
    // The shadow is four rounded shapes laid over each other, spreading 2, 5, 8 and 11 px, with
    // the wider ones fainter. It has to come before the border and the fill.
    for (int i = 1; i <= 4; ++i) {
        float dd = px(p, (float)(3 * i - 1));
        rrect(p, x0 - dd / 2, y0 - 0.2f * dd, x1 + dd / 2, y1 + dd, px(p, 8) + dd,
              {0, 0, 0, (p.c.dark ? 0.14f : 0.06f) / (float)i});
    }
    float b = px(p, 2);
    rrect(p, x0, y0, x1, y1, px(p, 8), p.c.border);
    rrect(p, x0 + b, y0 + b, x1 - b, y1 - b, px(p, 8) - b, p.c.panel);
    // Goes in ahead of the items, in the same back-to-front order as the drawing, to cover
    // headings and padding, which have no region of their own.
    hit_add(p, {x0, y0, x1, y1, Pref_Hit_Kind::Swallow, {}, 0, false, false});
    for (int64_t m = 0; m < n; ++m) {
        const Row& row = rows[(size_t)m];
        int64_t col = m / rows_per, ln = m % rows_per;
        float rx0 = x0 + pad + (float)col * (w - 2 * pad), rx1 = rx0 + (w - 2 * pad);
        float ry0 = y0 + pad + (float)ln * r, ry1 = ry0 + r;
        if (row.heading) {
            if (ln > 0)
                divider(p, rx0 + px(p, 12), rx1 - px(p, 12), std::round(ry0 + px(p, 4)), p.c.border,
                        p.c.panel);
            text_at(p, rx0 + px(p, 12), std::round(ry1 - 0.32f * (r - px(p, 11.5f))), px(p, 11.5f),
                    row.text, muted(p, p.c.panel), true);
            continue;
        }
        int64_t i = row.item;
        // The highlight and the current value are separate: the highlighted item gets the selected
        // fill, the current one the tick.
        bool sel = p.st.dropdown_highlight == i;
        Hit_State st =
            hit_state(p, Pref_Hit_Kind::Dropdown_Item, d->key, i, sel, false, rx0, ry0, rx1, ry1);
        Colour fill = p.c.panel;
        if (float t = state_mix(st); t > 0) {
            fill = mixc(p.c.panel, p.c.accent, t);
            rrect(p, rx0, ry0, rx1, ry1, px(p, 6), fill);
        }
        if (values[(size_t)i] == cur) {
            float cc = rx0 + px(p, 12) + px(p, 6), aa = px(p, 4.5f), mm = (ry0 + ry1) / 2;
            Vec2 pts[3] = {
                {cc - aa, mm}, {cc - 0.35f * aa, mm + 0.8f * aa}, {cc + aa, mm - 0.8f * aa}};
            line(p, pts, false, px(p, 1.7f), fixed(p, p.c.accent, fill, 4.5f));
        }
        text_at(p, rx0 + px(p, 12) + px(p, 22), baseline_mid(ry0, ry1, size), size, row.text,
                strong(p, fill));
        hit_add(p, {rx0, ry0, rx1, ry1, Pref_Hit_Kind::Dropdown_Item, d->key, i, false, false});
    }
}

// ---- The page ----

namespace {

// The first point is not repeated at the end, so the outline has to be drawn as closed.
std::vector<Vec2> circle_pts(float cx, float cy, float r, int n) {
    std::vector<Vec2> out;
    for (int i = 0; i < n; ++i) {
        float a = 2 * 3.14159265f * (float)i / (float)n;
        out.push_back({cx + r * std::cos(a), cy + r * std::sin(a)});
    }
    return out;
}

void search_box_draw(Prefs_Ctx& p, float x0, float y0, float x1, float y1, Colour surface) {
    Colour field = mixc(surface, p.c.text, p.c.dark ? 0.09f : 0.06f);
    if (hit_state(p, Pref_Hit_Kind::Search, {}, 0, false, false, x0, y0, x1, y1) ==
        Hit_State::Hovered)
        field = mixc(field, p.c.accent, 0.06f);
    bool focused = focused_on(p, Pref_Hit_Kind::Search, {}, 0);
    if (focused) focus_ring(p, x0, y0, x1, y1, px(p, 8), surface);
    rrect(p, x0, y0, x1, y1, px(p, 8), field);
    Colour quiet = muted(p, field);
    float cx = x0 + px(p, 12) + px(p, 5), cy = (y0 + y1) / 2 - px(p, 1);
    std::vector<Vec2> ring = circle_pts(cx, cy, px(p, 5), 20);
    float lw = px(p, 1.5f), h0 = px(p, 3.5f), h1 = px(p, 7);
    line(p, ring, true, lw, quiet);
    Vec2 handle[2] = {{cx + h0, cy + h0}, {cx + h1, cy + h1}};
    line(p, handle, false, lw, quiet);
    float tx = x0 + px(p, 12) + px(p, 18), size = px(p, 13);
    Colour ink = strong(p, field);
    // The text and its caret stay inside the field, 12 px short of its right edge as they start
    // past its left one: a search wider than the field is cut there, not drawn over what lies
    // beside it.
    float kept[4] = {};
    if (p.b) {
        // The new clip is the overlap with the present one, so it cannot open up an area that was
        // shut before. The old clip is put back after the caret, because the caret too may lie
        // beyond the edge.
        std::copy(p.b->clip, p.b->clip + 4, kept);
        p.b->clip[0] = std::max(kept[0], x0), p.b->clip[1] = std::max(kept[1], y0);
        p.b->clip[2] = std::min(kept[2], x1 - px(p, 12)), p.b->clip[3] = std::min(kept[3], y1);
    }
    if (p.st.search.empty())
        text_at(p, tx, baseline_mid(y0, y1, size), size, "Search settings", quiet);
    else text_at(p, tx, baseline_mid(y0, y1, size), size, p.st.search, ink);
    if (focused && p.env.caret_on) {
        float cxx = tx + text_w(p, size, p.st.search) + px(p, 1);
        rect(p, cxx, y0 + px(p, 8), cxx + px(p, 1.5f), y1 - px(p, 8), ink);
    }
    if (p.b) std::copy(kept, kept + 4, p.b->clip);
    hit_add(p, {x0, y0, x1, y1, Pref_Hit_Kind::Search, {}, 0, true, false});
}

void page_item_draw(Prefs_Ctx& p, Pref_Page page, float x0, float y0, float x1, float y1,
                    Colour surface) {
    // While a search is on, no page is marked, since the results come from several pages.
    bool selected = p.st.search.empty() && p.st.page == page;
    Hit_State st =
        hit_state(p, Pref_Hit_Kind::Page, {}, (int64_t)page, selected, false, x0, y0, x1, y1);
    Colour fill = surface;
    if (float t = state_mix(st); t > 0) fill = mixc(surface, p.c.accent, t);
    bool focused = focused_on(p, Pref_Hit_Kind::Page, {}, (int64_t)page);
    if (focused) focus_ring(p, x0, y0, x1, y1, px(p, 8), surface);
    if (st != Hit_State::Idle || focused) rrect(p, x0, y0, x1, y1, px(p, 8), fill);
    float size = px(p, 13.5f);
    text_at(p, x0 + px(p, 12), baseline_mid(y0, y1, px(p, 13)), size, page_name(page),
            selected || st != Hit_State::Idle ? strong(p, fill) : muted(p, fill));
    hit_add(p, {x0, y0, x1, y1, Pref_Hit_Kind::Page, {}, (int64_t)page, true, false});
}

float page_groups(Prefs_Ctx& p, Pref_Page page, float x0, float x1, float y) {
    std::span<const Setting_Desc> table = page_table(page);
    std::vector<std::string_view> groups;
    // Groups appear in the order their names first occur, and rows with the same group name are
    // gathered even when they stand apart in the table. A group whose settings are all unlisted
    // still gets its titled card.
    for (const Setting_Desc& d : table)
        if (std::find(groups.begin(), groups.end(), d.group) == groups.end())
            groups.push_back(d.group);
    for (std::string_view g : groups) {
        std::vector<const Setting_Desc*> rows;
        for (const Setting_Desc& d : table)
            if (d.group == g && row_listed(*p.env.s, d)) rows.push_back(&d);
        y = group_draw(p, g, rows, x0, x1, y);
    }
    return y;
}

// The account page while no one is signed in: what signing in gives, and the way to it.
float account_page(Prefs_Ctx& p, float x0, float x1, float y) {
    if (p.env.cloud) return account_page_draw(p, *p.env.cloud, x0, x1, y);
    float total = px(p, 16) + px(p, 16) + px(p, 4) + px(p, 64);
    Hide_Mark m = hide_begin(p, y, y + total);
    float b = px(p, 2);
    rrect(p, x0, y, x1, y + total, px(p, 10), p.c.border);
    rrect(p, x0 + b, y + b, x1 - b, y + total - b, px(p, 10) - b, p.c.card);
    text_at(p, x0 + px(p, 16), y + px(p, 28), px(p, 12), "Account", muted(p, p.c.card));
    text_at(p, x0 + px(p, 16), y + px(p, 58), px(p, 13.5f), "Not signed in", strong(p, p.c.card));
    text_at(p, x0 + px(p, 16), y + px(p, 78), px(p, 11.5f),
            "Sign in to keep notes and history in step between your computers.",
            muted(p, p.c.card));
    hide_end(p, m);
    return y + total + px(p, 16);
}

} // namespace

void page_draw(Prefs_Ctx& p, float W, float H) {
    Prefs_State& st = p.st;
    // The regions and the memo belong to one frame and are emptied before anything is measured.
    // kept_begin follows, so layouts made for another scale or font are gone before the first row
    // asks for one.
    st.hits.clear();
    p.memo = {};
    p.memo.is_default.reserve(256); // a search finds up to every setting
    kept_begin(p);
    rect(p, 0, 0, W, H, p.c.panel);
    // The panel's own region comes first and lies under the ones the controls add later.
    hit_add(p, {0, 0, W, H, Pref_Hit_Kind::Swallow, {}, 0, false, false});
    std::vector<Pref_Page> pages = pages_listed();
    // Below 636 px at scale 1 there is no room for the 216 px sidebar beside 420 px of content,
    // and the pages become tabs above it.
    bool narrow = px(p, 420) + px(p, 216) > W;
    float x0, x1 = W - px(p, 24), top, list_end = 0;
    if (narrow) {
        text_at(p, px(p, 24), px(p, 40), px(p, 18), "Preferences", strong(p, p.c.panel));
        search_box_draw(p, px(p, 24), px(p, 56), W - px(p, 24), px(p, 56) + px(p, 32), p.c.panel);
        float row_top = px(p, 56) + px(p, 44), x = px(p, 24);
        for (Pref_Page pg : pages) {
            float w = text_w(p, px(p, 13), page_name(pg)) + 2 * px(p, 12);
            // A tab that would pass the right margin starts a new line, unless it is already the
            // first on its line, so a very long name cannot cause an empty one.
            if (x > px(p, 24) && x + w > W - px(p, 24)) {
                row_top += px(p, 36);
                x = px(p, 24);
            }
            page_item_draw(p, pg, x, row_top, x + w, row_top + px(p, 30), p.c.panel);
            x += w + px(p, 4);
        }
        top = row_top + px(p, 42);
        x0 = px(p, 24);
    } else {
        float side = px(p, 216);
        rrect(p, 0, 0, side, H, 0, p.c.shade);
        rect(p, side - 1, 0, side, H, hairline(p.c.border, p.c.shade, p.c.shade));
        text_at(p, px(p, 24), px(p, 40), px(p, 18), "Preferences", strong(p, p.c.shade));
        search_box_draw(p, px(p, 16), px(p, 56), side - px(p, 16), px(p, 56) + px(p, 32),
                        p.c.shade);
        float ltop = px(p, 56) + px(p, 48), room = H - px(p, 16) - ltop;
        float n = (float)pages.size(), pitch = px(p, 36), eh = px(p, 32);
        // On a low panel the entries move closer, to 24 px at the least. With H 500 and scale 1
        // the room is 500 - 16 - 104 = 380; 16 pages at 36 need 576, 380 / 16 rounds down to 23,
        // and the pitch becomes 24 with entries 22 high.
        if (n * pitch > room) {
            pitch = std::max(px(p, 24), std::floor(room / n));
            eh = pitch - px(p, 2);
        }
        for (size_t i = 0; i < pages.size(); ++i) {
            float ey = ltop + (float)i * pitch;
            page_item_draw(p, pages[i], px(p, 12), ey, side - px(p, 12), ey + eh, p.c.shade);
        }
        list_end = ltop + n * pitch;
        text_at(p, side + px(p, 24), px(p, 40), px(p, 18),
                st.search.empty() ? page_name(st.page) : std::string_view("Search"),
                strong(p, p.c.panel));
        x0 = side + px(p, 24);
        top = px(p, 64);
    }
    prefs_scroll_begin(p, x0, x1, top, H);
    float y = st.y_start, y_end;
    if (!st.search.empty()) {
        auto results = search_results(*p.env.s, st.search);
        if (results.empty()) {
            text_at(p, x0, y + px(p, 20), px(p, 13.5f), "No setting matches these words",
                    muted(p, p.c.panel));
            y_end = y + px(p, 40);
        } else {
            for (auto& [pg, rows] : results) y = group_draw(p, page_name(pg), rows, x0, x1, y);
            y_end = y;
        }
    } else if (st.page == Pref_Page::Account) {
        y_end = account_page(p, x0, x1, y);
    } else {
        if (st.page == Pref_Page::AI) y = trig_page_draw(p, y, x0, x1);
        y = page_groups(p, st.page, x0, x1, y);
        // Goes over the page's whole table, including settings that are not listed at the moment,
        // so a hidden but changed one still enables the button.
        bool changed = false;
        for (const Setting_Desc& d : page_table(st.page))
            if (!memo_default(p, d)) changed = true;
        float bw = text_w(p, px(p, 13), "Reset this page") + 2 * px(p, 16);
        Hide_Mark m = hide_begin(p, y, y + px(p, 32));
        button_draw(p, "Reset this page", Pref_Hit_Kind::Reset_Page, {}, (int64_t)st.page, x1 - bw,
                    y, x1, y + px(p, 32), p.c.panel, !changed);
        hide_end(p, m);
        y_end = y + px(p, 48);
    }
    prefs_scroll_end(p, y_end, W, H);
    // Waits until the column is finished, because it searches this frame's regions, those flagged
    // as hidden included. The flag is cleared first, so one request leads to one attempt even if
    // no region matches.
    if (st.focus_reveal) {
        st.focus_reveal = false;
        for (const Pref_Hit& h : st.hits)
            if (h.focusable && h.kind == st.focus.kind && h.key == st.focus.key &&
                h.index == st.focus.index) {
                focus_into_view(p, h);
                break;
            }
    }
    // The hint appears only if the page list ends at least 16 px above it.
    if (!narrow && list_end + px(p, 16) < H - px(p, 24) - px(p, 12))
        text_at(p, px(p, 24), H - px(p, 24), px(p, 11.5f), "Esc closes", muted(p, p.c.shade));
    // Last, so that the list covers everything else. By now the clip is the whole panel again and
    // the rows have set the anchor.
    if (!st.dropdown_key.empty()) dropdown_list_draw(p, W, H);
}

// Asking for the page already showing changes nothing, so scroll position, search and focus
// survive. Otherwise all three are cleared, and scroll_set also ends a running glide or touch. A
// null page keeps the one shown last.
void prefs_open_at(Prefs_State& st, const Pref_Page* page) {
    if (st.shown && (!page || *page == st.page)) return;
    scroll_set(st, 0);
    st.scroll.resting = true, st.scroll.last_pos = 0, st.scroll.moved_at = 0;
    st.search.clear();
    st.focus = {};
    st.shown = true;
    if (page) st.page = *page;
}

} // namespace app
