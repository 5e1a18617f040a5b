// The rules editor's list on the AI page of Preferences: the card of rules (header with "Add a
// trigger" and "Pause all", the introduction, one row per rule with its grip, switch, name,
// summary and last firing, the hint) and the card of outcomes, "What fired"; the rules' keys
// (Space, Delete twice, Alt+Up and Alt+Down) and clicks. Entry points: trig_page_draw,
// trig_key, trig_hit_act, ago_text. Covered by src/app/prefs/test/prefs_test.cpp.

#include <algorithm>
#include <cmath>
#include <ctime>

#include "base/clock.h"
#include "base/text.h"
#include "src/app/core/app.h"
#include "src/app/prefs/prefs.h"
#include "src/app/settings/change.h"

namespace app {

// The first call creates the editor and installs the forget hook; later calls return at the first
// test, so the hook is set once. The closure keeps a reference to the app, which holds the editor
// itself.
Rules_Editor& rules_editor(App& app) {
    if (app.rules.p) return *app.rules.p;
    Rules_Editor& ed = held_get(app.rules);
    // A rule removed here or by a control command leaves no fires or every timers behind.
    ed.list.forget = [&app](int64_t id) {
        // Each split keeps its own rates and every_started entries under rule ids, so the removed
        // id is erased from all of them, not only from the split in front.
        for (auto& sc : app.ctl.splits.splits) {
            sc->trig.rates.erase(id);
            sc->trig.every_started.erase(id);
        }
    };
    return ed;
}

// Works on elapsed time, cut down to whole minutes, not on calendar days: 90 seconds gives "1 min
// ago", 150 minutes "2 h ago", and anything from 1440 to 2879 minutes "Yesterday". Day counts
// therefore start at 2. A time later than now gives zero or less and reads "Just now".
std::string ago_text(int64_t t_ns, int64_t now_ns) {
    int64_t m = (int64_t)((double)(now_ns - t_ns) / 60'000'000'000.0);
    if (m <= 0) return "Just now";
    if (m < 60) return base::str_printf("%lld min ago", (long long)m);
    if (m < 1440) return base::str_printf("%lld h ago", (long long)(m / 60));
    if (m < 2880) return "Yesterday";
    return base::str_printf("%lld days ago", (long long)(m / 1440));
}

namespace {

constexpr std::string_view intro =
    "Your own rules. When something happens or text appears, the rule types a prompt, asks an "
    "agent, runs a command or sends you a notice. Top to bottom; the first rule that fires on a "
    "line ends the search for that line.";
constexpr std::string_view hint =
    "Up and Down choose \xC2\xB7 Space turns it on or off \xC2\xB7 Enter edits \xC2\xB7 Alt+Up "
    "moves it \xC2\xB7 Delete removes it \xC2\xB7 Command line: kivoterm ctl trigger";

render::UI_Color ui(Colour c) { return {c.r, c.g, c.b, c.a}; }

// Kind, key and index must all agree, because the header button, the rows and other parts share
// the Trigger kind and several use index 0.
bool focused_on(const Pref_Focus& f, std::string_view key, int64_t index) {
    return f.kind == Pref_Hit_Kind::Trigger && f.key == key && f.index == index;
}

// Being held back wins over the last firing: a rule with both shows its hourly limit, not its age.
// fired_at is read only when fired is not zero.
std::string last_fired_text(const Trig& r, int64_t now) {
    if (r.held) return base::str_printf("Held back: limit of %lld an hour", (long long)r.per_hour);
    if (r.fired != 0) return ago_text(r.fired_at, now);
    return "Never";
}

} // namespace

// Builds the row's summary as trigger, arrow, action and scope, for example "no words yet → types
// a prompt · Any terminal". The page wraps this text to find the row's height, so a longer wording
// can make the row taller.
std::string row_how(const Trig& r) {
    std::vector<std::string> labels = event_labels();
    std::string what;
    switch (r.kind) {
    case Trig_Kind::Pattern:
        what =
            r.match.empty() ? "no pattern yet" : "pattern \xE2\x80\x9C" + r.match + "\xE2\x80\x9D";
        break;
    case Trig_Kind::Event:
        // Bit i of events selects label i: the value 5 has bits 0 and 2 set, so labels 0 and 2 are
        // joined with a comma. The first five characters of each label are dropped, so
        // event_labels must give at least six labels, none shorter than five characters, or substr
        // throws.
        for (int i = 0; i < 6; ++i)
            if (r.events & (1 << i))
                what += (what.empty() ? "" : ", ") + labels[(size_t)i].substr(5);
        break;
    case Trig_Kind::Context:
        what = base::str_printf("context %lld %% full", (long long)r.context);
        break;
    default:
        what = r.match.empty() ? "no words yet" : "\xE2\x80\x9C" + r.match + "\xE2\x80\x9D";
        break;
    }
    std::string how;
    switch (r.act) {
    case Trig_Act::Type: how = "types a prompt"; break;
    case Trig_Act::Ask: {
        using termagent::Agent;
        const char* name = r.agent == Agent::Claude   ? "Claude Code"
                           : r.agent == Agent::Codex  ? "Codex"
                           : r.agent == Agent::Gemini ? "Gemini CLI"
                           : r.agent == Agent::Test   ? "the test agent"
                                                      : "";
        how = std::string("asks ") + name;
        break;
    }
    case Trig_Act::Run: how = "runs a command"; break;
    case Trig_Act::Notify: how = "notifies you"; break;
    }
    // Event and context rules are shown as "Agents" whatever listen says; for the other kinds
    // listen alone decides.
    bool agents = r.listen || r.kind == Trig_Kind::Event || r.kind == Trig_Kind::Context;
    return what + " \xE2\x86\x92 " + how + " \xC2\xB7 " + (agents ? "Agents" : "Any terminal");
}

// The Triggers page from y down; returns the y below it. The page is measured before it is drawn,
// as a list of items (header, introduction, one row a rule with the open rule's form parts
// after it, the hint) whose heights come from their wrapped text, because the card behind them
// must be painted before any item on it and needs the total. At rest only the span of items in
// view gets its card (a long list is mostly out of view); while the page scrolls the whole card
// is painted, so no cut edge shows moving. Each item between hide_begin and hide_end draws only
// where it shows but always records its hit regions, so presses and keys find rows off screen
// too; row_extents keeps each row's span for dragging rules by their grip. The "What fired"
// card below lists the last eight outcomes, newest first, each reason cut to fit beside its
// outcome.
float trig_page_draw(Prefs_Ctx& p, float y, float left, float right) {
    Rules_Editor& ed = rules_editor(p);
    Trig_List& list = ed.list;
    // Emptied on each pass and refilled by the row branch below in list order, so entry i is the
    // span of rule i. Skipping the push for a hidden row would shift every later entry.
    ed.row_extents.clear();
    // Content sits 2 of border and 16 of padding inside the card: with left at 0 and px giving its
    // argument unchanged, cl is 18. cw is the width that wrapping uses.
    float cl = left + px(p, 2) + px(p, 16), cr = right - px(p, 2) - px(p, 16), cw = cr - cl;
    // A nonzero now_wall_ns replaces the clock. One reading serves the whole pass, so the "ago"
    // text measured for wrapping is the same text that is drawn later.
    int64_t now = ed.now_wall_ns ? ed.now_wall_ns : base::wall_ns();
    trig_field_load(p);
    // Items and their heights.
    using K = Trig_Item_Kind;
    // index is the rule's position for a row and for the form's buttons, and -1 for the rest.
    // lines keeps the wrapped text from measuring, so drawing uses the very breaks the height was
    // counted from; form parts leave it empty.
    struct Item {
        K kind;
        int64_t index;
        float height;
        std::vector<std::string> lines;
    };
    std::vector<Item> items;
    items.push_back({K::Header, -1, px(p, 40), {}});
    {
        auto l = wrap(p, intro, px(p, 12.5f), cw);
        items.push_back({K::Intro, -1, px(p, 8) + px(p, 18) * (float)l.size(), l});
    }
    for (size_t i = 0; i < list.rules.size(); ++i) {
        const Trig& r = *list.rules[i];
        // The summary wraps short of the last firing text on the right. It starts 66 in from cl,
        // so taking off 90, that text's width and 16 more leaves a gap of at least 40 between the
        // two.
        float w =
            cw - px(p, 90) - prefs_text_width(p, px(p, 12), last_fired_text(r, now)) - px(p, 16);
        auto l = wrap(p, row_how(r), px(p, 12.5f), w);
        // At a scale where px changes nothing, one summary line makes a row of 38 + 18 = 56 and
        // two lines make 74. An empty wrap still counts as one line. The baselines in the row
        // branch below rely on this sum, so change both together.
        items.push_back({K::Row, (int64_t)i,
                         px(p, 4) + px(p, 8) + px(p, 8) + px(p, 18) +
                             px(p, 18) * (float)std::max<size_t>(l.size(), 1),
                         l});
        // Rules are matched by id, not position, so the form stays with its rule when the list is
        // reordered. An open_id of 0 means that no rule is open.
        if (r.id == ed.open_id)
            for (auto [k, h] : form_items(p, r, cw))
                items.push_back({k, k == K::Buttons ? (int64_t)i : -1, h, {}});
    }
    {
        auto l = wrap(p, hint, px(p, 12), cw);
        items.push_back({K::Hint, -1, px(p, 16) + px(p, 18) * (float)l.size(), l});
    }
    // The two 16s are the padding above the first item and below the last; the drawing loop starts
    // after the first of them.
    float total = px(p, 16) + px(p, 16);
    for (const Item& it : items) total += it.height;
    float b = px(p, 2);
    // At rest the card is painted only over the items in view (a long list of rules is mostly
    // out of it); while it moves, whole, so no edge shows mid-scroll.
    float c0 = y, c1 = y + total;
    // Starts true so that a moving page skips the search below and paints the whole card. It turns
    // false only at rest with no item in view, and then no card is painted.
    bool any = true;
    if (p.st.scroll.resting) {
        float v0 = p.st.scroll.view[1], v1 = p.st.scroll.view[3], it0 = y + px(p, 16);
        int64_t first = -1, last = -1;
        float first_top = 0, last_bottom = 0;
        // Finds the first and last items that overlap the view. With y at 0, the header spans 16
        // to 56; if the view starts at 60, the header is out, the introduction becomes the first
        // item and the card starts at 56.
        for (size_t n = 0; n < items.size(); ++n) {
            float it1 = it0 + items[n].height;
            if (it1 > v0 && it0 < v1) {
                if (first < 0) first = (int64_t)n, first_top = it0;
                last = (int64_t)n, last_bottom = it1;
            }
            it0 = it1;
        }
        any = first >= 0;
        // When the first item is in view, c0 stays at y so the top padding and border are kept;
        // likewise c1 keeps the card's true end when the last item is in view.
        if (first > 0) c0 = first_top;
        if (any && last + 1 < (int64_t)items.size()) c1 = last_bottom;
    }
    if (any) {
        // A span cut at an item has no border line across the card there.
        float i0 = c0 == y ? c0 + b : c0, i1 = c1 == y + total ? c1 - b : c1;
        // The border is a full rectangle in the border colour with the card colour laid over it,
        // inset by b, so the order of these two calls matters.
        prefs_rrect(p, left, c0, right, c1, px(p, 10), p.c.border);
        prefs_rrect(p, left + b, i0, right - b, i1, px(p, 10) - b, p.c.card);
    }
    Colour strong = ink_strong(p, p.c.card), muted = ink_muted(p, p.c.card);
    bool paused = false;
    // paused stays false if the setting is not found. It chooses both the "Paused" note and the
    // button's label, "Resume all" or "Pause all".
    if (const Setting_Desc* d = setting_find("triggers_paused"))
        paused = setting_get(*p.env.s, *d) == "on";
    float t = y + px(p, 16);
    for (size_t n = 0; n < items.size(); ++n) {
        const Item& it = items[n];
        Hide_Mark m = hide_begin(p, t, t + it.height);
        if (it.kind == K::Header) {
            prefs_text(p, cl, t + px(p, 22), px(p, 14.5f), "Triggers", strong);
            if (paused)
                prefs_text(p, cl + prefs_text_width(p, px(p, 14.5f), "Triggers") + px(p, 12),
                           t + px(p, 21), px(p, 12), "Paused", muted);
            float aw = prefs_text_width(p, px(p, 13), "Add a trigger") + px(p, 28);
            float ax0 = cr - aw;
            Hit_State st = hit_state(p, Pref_Hit_Kind::Trigger, "add", 0, false, false, ax0, t, cr,
                                     t + px(p, 32));
            Colour fill = p.c.accent;
            if (st == Hit_State::Hovered) fill = colour_mix(fill, p.c.text, 0.10f);
            else if (st == Hit_State::Pressed) fill = colour_mix(fill, p.c.text, 0.20f);
            if (focused_on(p.st.focus, "add", 0))
                focus_ring_draw(p, ax0, t, cr, t + px(p, 32), px(p, 8), p.c.card);
            prefs_rrect(p, ax0, t, cr, t + px(p, 32), px(p, 8), fill);
            // The baseline is the button's middle plus 0.36 of the text size, rounded to a whole
            // pixel: with t at 0 and no scaling, 16 + 4.68 gives 21.
            prefs_text(p, ax0 + px(p, 14), std::round(t + px(p, 16) + 0.36f * px(p, 13)), px(p, 13),
                       "Add a trigger", ink_strong(p, fill));
            hit_add(p, {ax0, t, cr, t + px(p, 32), Pref_Hit_Kind::Trigger, "add", 0, true, false});
            // The button is sized from the label in use and placed 8 to the left of "Add a
            // trigger", so its left edge moves when the label changes.
            std::string_view pl = paused ? "Resume all" : "Pause all";
            float pw = prefs_text_width(p, px(p, 13), pl) + px(p, 28);
            button_draw(p, pl, Pref_Hit_Kind::Trigger, "pause", 0, ax0 - px(p, 8) - pw, t,
                        ax0 - px(p, 8), t + px(p, 32), p.c.card, false);
        } else if (it.kind == K::Intro || it.kind == K::Hint) {
            // These offsets match the measured heights: the introduction has its 8 of spare space
            // below its lines, while the hint has 16 above, hence the later first baseline.
            float first = it.kind == K::Intro ? px(p, 13) : px(p, 16) + px(p, 12);
            for (size_t k = 0; k < it.lines.size(); ++k)
                prefs_text(p, cl, t + first + (float)k * px(p, 18),
                           it.kind == K::Intro ? px(p, 12.5f) : px(p, 12), it.lines[k], muted);
        } else if (it.kind != K::Row) {
            // Most form items carry no index, so the open rule is looked up again by id; if it is
            // not in the list, nothing is drawn for the part.
            int64_t at = -1;
            for (size_t i = 0; i < list.rules.size(); ++i)
                if (list.rules[i]->id == ed.open_id) at = (int64_t)i;
            if (at >= 0) form_part(p, it.kind, *list.rules[(size_t)at], cl, cr, t, it.height);
        } else {
            const Trig& r = *list.rules[(size_t)it.index];
            bool open = ed.open_id == r.id;
            float x0 = cl - px(p, 8), x1 = cr + px(p, 8), y1 = t + it.height;
            // A separator is drawn only between two closed rows. With rule 2 open, the lines above
            // rows 2 and 3 are left out, and the first row never has one.
            if (it.index > 0 && !open && ed.open_id != list.rules[(size_t)it.index - 1]->id)
                if (prefs_drawing(p))
                    render::ui_rect(*p.b, cl + px(p, 54), std::round(t), cr, std::round(t) + 1,
                                    ui(hairline(p.c.border, p.c.card, p.c.card)));
            Hit_State st =
                hit_state(p, Pref_Hit_Kind::Trigger, "row", it.index, open, false, x0, t, x1, y1);
            Colour fill = p.c.card;
            if (open) fill = colour_mix(p.c.card, p.c.accent, 0.14f);
            else if (st == Hit_State::Hovered) fill = colour_mix(p.c.card, p.c.text, 0.05f);
            // The open row stands lifted off the card, by as much as the marks' shadow.
            if (open && prefs_drawing(p))
                render::ui_elevation_shadow(*p.b, p.env.s->vars.mark_shadow, p.c.dark, {x0, t},
                                            {x1, y1}, px(p, 9), p.env.scale);
            if (focused_on(p.st.focus, "row", it.index))
                focus_ring_draw(p, x0, t, x1, y1, px(p, 9), p.c.card);
            // A plain row has the card's own colour and needs no rectangle; only open, hovered or
            // otherwise tinted rows paint one. It comes after the shadow and focus ring, which lie
            // beneath it.
            if (fill.r != p.c.card.r || fill.g != p.c.card.g || fill.b != p.c.card.b)
                prefs_rrect(p, x0, t, x1, y1, px(p, 9), fill);
            hit_add(p, {x0, t, x1, y1, Pref_Hit_Kind::Trigger, "row", it.index, true, false});
            ed.row_extents.push_back({t, y1});
            float c = t + px(p, 8) + px(p, 11);
            Colour g = ink_muted(p, fill);
            // Six dots in two columns of three, centred near the name's line. The region recorded
            // after them is wider and runs the full height of the row, so the grip can be taken
            // beside or below the dots.
            for (int col = 0; col < 2; ++col)
                for (int row = 0; row < 3; ++row) {
                    float gx = cl + px(p, 5) * (float)col,
                          gy = c - px(p, 6) + px(p, 5) * (float)row;
                    prefs_rrect(p, gx, gy, gx + px(p, 2.5f), gy + px(p, 2.5f), px(p, 1), g);
                }
            hit_add(p, {cl - px(p, 4), t, cl + px(p, 14), y1, Pref_Hit_Kind::Trigger, "grip",
                        it.index, false, false});
            trig_switch(p, r.on, "sw", it.index, cl + px(p, 18), c - px(p, 10),
                        cl + px(p, 18) + px(p, 36), c + px(p, 10));
            Colour name_c = ink_strong(p, fill), how_c = ink_muted(p, fill);
            // A rule that is off has its name and summary mixed 40% towards the row's fill. The
            // last firing text is not faded, so a held rule keeps its amber warning.
            if (!r.on) {
                name_c = colour_mix(name_c, fill, 0.4f);
                how_c = colour_mix(how_c, fill, 0.4f);
            }
            float nx = cl + px(p, 18) + px(p, 48);
            prefs_text(p, nx, t + px(p, 8) + px(p, 16), px(p, 13.5f),
                       r.name.empty() ? std::string_view("Unnamed") : std::string_view(r.name),
                       name_c, true);
            std::string last = last_fired_text(r, now);
            Colour lc =
                r.held ? colour_fixed(p, colour_mix({0.85f, 0.6f, 0.2f, 1}, fill, 0.06f), fill, 8)
                       : ink_muted(p, fill);
            prefs_text(p, cr - prefs_text_width(p, px(p, 12), last), c + px(p, 4), px(p, 12), last,
                       lc);
            for (size_t k = 0; k < it.lines.size(); ++k)
                prefs_text(p, nx, t + px(p, 8) + px(p, 36) + (float)k * px(p, 18), px(p, 12.5f),
                           it.lines[k], how_c);
        }
        hide_end(p, m);
        t += it.height;
    }
    // What fired.
    float y0 = y + total + px(p, 16);
    // Outcomes are appended at the end of the log, so the loop below counts back from there: with
    // 20 entries, k = 0 reads entry 19 and k = 7 reads entry 12.
    size_t n = ed.log.size(), shown = std::min<size_t>(n, 8);
    // An empty log still gets the height of one row, which holds "Nothing has fired yet." Without
    // scaling the card is 104 high with no entries or one, and 356 with eight.
    float h = px(p, 16) + px(p, 16) + px(p, 36) + px(p, 36) * (float)std::max<size_t>(shown, 1);
    Hide_Mark m = hide_begin(p, y0, y0 + h);
    prefs_rrect(p, left, y0, right, y0 + h, px(p, 10), p.c.border);
    prefs_rrect(p, left + b, y0 + b, right - b, y0 + h - b, px(p, 10) - b, p.c.card);
    prefs_text(p, cl, y0 + px(p, 16) + px(p, 20), px(p, 14.5f), "What fired", strong);
    if (n > 0) {
        float w = prefs_text_width(p, px(p, 13), "Clear") + px(p, 28);
        button_draw(p, "Clear", Pref_Hit_Kind::Trigger, "clear", 0, cr - w, y0 + px(p, 16), cr,
                    y0 + px(p, 16) + px(p, 32), p.c.card, false);
    }
    for (size_t k = 0; k < shown; ++k) {
        const Trig_Out& o = ed.log[n - 1 - k];
        float rt = y0 + px(p, 16) + px(p, 36) + px(p, 36) * (float)k;
        if (k > 0 && prefs_drawing(p))
            render::ui_rect(*p.b, cl, std::round(rt), cr, std::round(rt) + 1,
                            ui(hairline(p.c.border, p.c.card, p.c.card)));
        float base = rt + px(p, 23), size = px(p, 12.5f);
        prefs_text(p, cl, base, size, ago_text(o.at, now), muted);
        prefs_text(p, cl + px(p, 90), base, size, o.rule, strong, true);
        float ow = prefs_text_width(p, size, o.outcome);
        Colour oc = o.held ? colour_fixed(p, colour_mix({0.85f, 0.6f, 0.2f, 1}, p.c.card, 0.06f),
                                          p.c.card, 8)
                           : muted;
        prefs_text(p, cr - ow, base, size, o.outcome, oc);
        float rx = cl + px(p, 90) + prefs_text_width(p, size, o.rule);
        std::string why = o.where_.empty() ? " " + o.reason : " " + o.reason + ", in " + o.where_;
        // The reason loses text from its end until it stops 12 short of the outcome. With a long
        // rule name it can shrink to nothing, which also ends the loop.
        while (!why.empty() && rx + prefs_text_width(p, size, why) > cr - ow - px(p, 12))
            why.pop_back();
        prefs_text(p, rx, base, size, why, muted);
    }
    if (n == 0)
        prefs_text(p, cl, y0 + px(p, 16) + px(p, 36) + px(p, 22), px(p, 13),
                   "Nothing has fired yet.", muted);
    hide_end(p, m);
    // Includes a gap of 16 below the card, so the caller can place what follows straight at the
    // returned y.
    return y0 + h + px(p, 16);
}

// Acts only while a row of the list has the focus, and returns true when the key was used. The
// index is checked against the current list first, since the focus may outlast the rule it pointed
// at.
bool trig_key(Prefs_Ctx& p, int key, int mods, int64_t now_ns) {
    Rules_Editor& ed = rules_editor(p);
    Trig_List& list = ed.list;
    Pref_Focus& f = p.st.focus;
    if (f.kind != Pref_Hit_Kind::Trigger || f.key != "row" || f.index < 0 ||
        f.index >= (int64_t)list.rules.size())
        return false;
    Trig& r = *list.rules[(size_t)f.index];
    if ((key == 264 || key == 265) && (mods & 4)) {
        // 264 moves the rule one place down and 265 one place up. At either end nothing moves, but
        // the key still counts as used.
        int64_t to = f.index + (key == 264 ? 1 : -1);
        if (to >= 0 && to < (int64_t)list.rules.size()) {
            trig_move(list, (size_t)f.index, (size_t)to, now_ns);
            // The focus follows the moved rule, so repeated presses keep carrying the same one.
            f.index = to;
        }
        return true;
    }
    if (key == 261) {
        // The first press only records the rule's id and the second removes it. Since the id is
        // compared, arming rule 7 and then pressing Delete on rule 9 arms 9 and removes nothing.
        if (ed.delete_armed != r.id) {
            ed.delete_armed = r.id;
            return true;
        }
        if (ed.open_id == r.id) ed.open_id = 0;
        ed.delete_armed = 0;
        // The position is copied before the focus is reset, because f refers to that same focus. r
        // is last read above, before trig_remove takes its rule out of the list.
        size_t at = (size_t)f.index;
        p.st.focus = {};
        trig_remove(list, at, now_ns);
        return true;
    }
    if (key == 32) {
        // The opposite word is parsed back into r.on, and trig_changed then reports the edit, as
        // it does for a click on the switch.
        bool on = r.on;
        (void)parse_on_off(on ? "off" : "on", &r.on);
        trig_changed(list, now_ns);
        return true;
    }
    return false;
}

// Returns false only for hits of other kinds. A Trigger hit counts as handled even when its index
// no longer fits the list or its key matches no branch, and then nothing changes.
bool trig_hit_act(Prefs_Ctx& p, const Pref_Hit& h, int64_t now_ns) {
    Rules_Editor& ed = rules_editor(p);
    if (h.kind == Pref_Hit_Kind::Trigger_Field) {
        ed.delete_armed = 0; // the field itself was focused by the press
        return true;
    }
    if (h.kind != Pref_Hit_Kind::Trigger) return false;
    Trig_List& list = ed.list;
    // Any other click on the page withdraws a pending delete; a click on "delete" leaves it armed
    // so that form_hit_act can see it.
    if (h.key != "delete") ed.delete_armed = 0;
    // The form gets the hit before the list does, so a key it handles never reaches the branches
    // below.
    if (form_hit_act(p, h, now_ns)) return true;
    bool in_list = h.index >= 0 && h.index < (int64_t)list.rules.size();
    if (h.key == "row" && in_list) {
        int64_t id = list.rules[(size_t)h.index]->id;
        // Clicking the open row closes it, and clicking another row moves the form there, so at
        // most one rule is open at a time.
        ed.open_id = ed.open_id == id ? 0 : id;
    } else if (h.key == "sw" && in_list) {
        Trig& r = *list.rules[(size_t)h.index];
        r.on = !r.on;
        trig_changed(list, now_ns);
    } else if (h.key == "add") {
        Trig& r = trig_new(list, now_ns);
        r.name = "New trigger";
        ed.open_id = r.id;
        // The new rule's name field takes the focus at once; for Trigger_Field hits the index
        // holds the field's number, not a rule's position.
        p.st.focus = {Pref_Hit_Kind::Trigger_Field, {}, (int64_t)TF::Name};
        p.st.focus_reveal = true; // its form is drawn below the list, maybe out of view
    } else if (h.key == "pause") {
        // Reads the stored value and writes its opposite. The page reads the same setting when it
        // draws, so the label and the "Paused" note need no state of their own.
        if (const Setting_Desc* d = setting_find("triggers_paused"))
            (void)setting_change(*p.env.s, d->key, setting_get(*p.env.s, *d) == "on" ? "off" : "on",
                                 Change_By::Preferences);
    } else if (h.key == "clear") {
        ed.log.clear();
    }
    return true;
}

} // namespace app
