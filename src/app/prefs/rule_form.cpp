// The open rule's form in the rules editor of Preferences: its items (name, what it fires on
// with the fields that kind needs, what it does, the limits, two switches, the buttons), the
// editor's controls (switch, chip groups and their layout, text fields, captions), and how
// typing in a field reaches the rule: one shared edit area serves the focused field and each
// change of its text is stored at once, a refused number leaving the rule as it was.
// Entry points: form_items, form_part, trig_field_load, tf_commit, trig_field_key,
// trig_field_insert, trig_field_point, trig_switch, flow, trig_segments, trig_field.
// Covered by src/app/prefs/test/prefs_test.cpp.

#include <algorithm>
#include <cmath>

#include "base/text.h"
#include "src/app/prefs/prefs.h"

namespace app {

namespace {

// Wrapped twice with the same size and width: form_items counts its lines to set the height of the
// Quote item, form_part draws them. A change of font size or width must be made in both places, or
// the text leaves its box.
constexpr std::string_view quote_note =
    "Off: only your own words are sent, so nothing printed in a terminal can reach the agent as "
    "an instruction. On: the matching line goes in below your words, marked as quoted output "
    "that must not be followed.";
// The position of a label is the number of its kind: form_part casts r.kind to pick the selected
// chip, and form_hit_act uses the pressed chip's index in kind_words. The labels, the words and
// the enumerators of Trig_Kind must keep one order.
const std::vector<std::string> kind_labels = {"Word", "Sentence", "Pattern", "Event",
                                              "Context full"};
// Ordered like act_words and the enumerators of Trig_Act, for the same cast and lookup as the
// kinds.
const std::vector<std::string> act_labels = {"Type a prompt", "Ask an agent", "Run a command",
                                             "Notify me"};
// No cast here: form_part and form_hit_act each spell out which chip stands for which agent, so a
// new agent needs a label and a change in both.
const std::vector<std::string> agent_labels = {"Claude Code", "Codex", "Gemini CLI"};
const std::vector<std::string> where_labels = {"An agent in this folder, or a new one",
                                               "Its own Jobs window"};
// Chip 0 stands for r.listen being true, chip 1 for false.
const std::vector<std::string> listen_labels = {"Agents", "Any terminal"};
// The values handed to trig_set for "kind", by chip index. form_hit_act checks the index against a
// literal 5 (and 4 for act_words), so those bounds must change with the arrays.
constexpr const char* kind_words[] = {"word", "sentence", "pattern", "event", "context"};
constexpr const char* act_words[] = {"type", "ask", "run", "notify"};

render::UI_Color ui(Colour c) { return {c.r, c.g, c.b, c.a}; }

// Puts the baseline 0.36 of the text size below the middle, on a whole pixel. A 13 px text in a
// box from 0 to 32 gets 16 + 4.68 = 20.68, so 21.
float baseline_mid(float y0, float y1, float size) {
    return std::round((y0 + y1) / 2 + 0.36f * size);
}
bool focused_on(const Prefs_Ctx& p, Pref_Hit_Kind k, std::string_view key, int64_t index) {
    return p.st.focus.kind == k && p.st.focus.key == key && p.st.focus.index == index;
}
Ta_Face face_of(const Prefs_Ctx& p) { return {p.env.width, p.env.label, p.env.user}; }

// Looks the open rule up by id on each call, so a reordered or shortened list cannot leave a stale
// index behind. Returns null when no rule has the open id, and then `index` is left unwritten. The
// rule stays owned by the list.
Trig* open_rule(const Prefs_Ctx& p, int64_t* index = nullptr) {
    Rules_Editor& ed = rules_editor(p);
    for (size_t i = 0; i < ed.list.rules.size(); ++i)
        if (ed.list.rules[i]->id == ed.open_id) {
            if (index) *index = (int64_t)i;
            return ed.list.rules[i].get();
        }
    return nullptr;
}

// The kinds that fire on a line of text; only for these does the form offer to quote the matching
// line.
bool line_kind(Trig_Kind k) {
    return k == Trig_Kind::Word || k == Trig_Kind::Sentence || k == Trig_Kind::Pattern;
}

// A captioned one-line field: 22 px of caption, a 36 px box, 16 px below.
float captioned(Prefs_Ctx& p) { return px(p, 22) + px(p, 36) + px(p, 16); }

// Measures without placing anything. The 3 px taken off each side are the room for the tray that
// trig_segments draws round its chips.
float chips_height(Prefs_Ctx& p, const std::vector<std::string>& labels, float cl, float cr) {
    return flow(p, labels, cl + px(p, 3), cr - px(p, 3), 0, nullptr);
}

// Gives one line or none. The colour is set only along with a line, so a caller must check for an
// empty result before using it.
std::vector<std::string> try_message(Prefs_Ctx& p, const Trig& r, Colour* c) {
    Rules_Editor& ed = rules_editor(p);
    // Tested before the empty try text, so a broken pattern is reported even when there is no line
    // to try. A pattern that is still empty is not reported as invalid.
    if (r.kind == Trig_Kind::Pattern && !r.match.empty() && !r.pattern) {
        *c = colour_fixed(p, colour_mix({0.85f, 0.3f, 0.25f, 1}, p.c.card, 0.06f), p.c.card, 8);
        return {"Not a valid pattern"};
    }
    if (ed.try_text.empty()) return {};
    if (trig_matches(r, ed.try_text)) {
        *c = colour_fixed(p, colour_mix({0.3f, 0.7f, 0.4f, 1}, p.c.card, 0.06f), p.c.card, 8);
        return {"It fires"};
    }
    *c = ink_muted(p, p.c.card);
    return {"No match"};
}

// Unlike the chip groups of trig_segments, several of these can be on at once: chip e shows bit e
// of r.events. With events at 33 (bits 0 and 5), the first and the last box are ticked.
void event_chips(Prefs_Ctx& p, const Trig& r, float cl, float cr, float top) {
    std::vector<std::string> labels = event_labels();
    std::vector<Chip_Rect> rects;
    (void)flow(p, labels, cl + px(p, 3), cr - px(p, 3), top + px(p, 22) + px(p, 3), &rects);
    for (size_t e = 0; e < rects.size(); ++e) {
        const Chip_Rect& R = rects[e];
        // Passed as not selected even when ticked, since the box shows that; the hover tint then
        // works the same for ticked and unticked events.
        Hit_State st = hit_state(p, Pref_Hit_Kind::Trigger, "event", (int64_t)e, false, false, R.x0,
                                 R.y0, R.x1, R.y1);
        if (st == Hit_State::Hovered || st == Hit_State::Pressed)
            prefs_rrect(p, R.x0, R.y0, R.x1, R.y1, px(p, 8), colour_mix(p.c.card, p.c.text, 0.05f));
        if (focused_on(p, Pref_Hit_Kind::Trigger, "event", (int64_t)e))
            focus_ring_draw(p, R.x0, R.y0, R.x1, R.y1, px(p, 8), p.c.card);
        bool on = r.events & (1 << e);
        // The box takes 8 to 24 px from the chip's left edge and the label starts at 32, in the
        // room that the label's leading spaces made when flow measured it.
        float bx = R.x0 + px(p, 8), box = px(p, 16), cy = (R.y0 + R.y1) / 2;
        float by = std::round(cy - box / 2);
        prefs_rrect(p, bx, by, bx + box, by + box, px(p, 4), on ? p.c.accent : p.c.border);
        // Ticked, a small panel-coloured square sits in the accent box. Unticked, a 12 px
        // card-coloured square covers the middle of the 16 px box and leaves a 2 px outline.
        if (on)
            prefs_rrect(p, bx + px(p, 5), std::round(cy) - px(p, 3), bx + px(p, 11),
                        std::round(cy) + px(p, 3), px(p, 1.5f), p.c.panel);
        else
            prefs_rrect(p, bx + px(p, 2), by + px(p, 2), bx + px(p, 2) + px(p, 12),
                        by + px(p, 2) + px(p, 12), px(p, 2.5f), p.c.card);
        // Drops exactly the five leading spaces that event_labels puts before each label; a label
        // with fewer would lose letters here.
        std::string_view label = std::string_view(labels[e]).substr(5);
        prefs_text(p, R.x0 + px(p, 8) + px(p, 24), baseline_mid(R.y0, R.y1, px(p, 13)), px(p, 13),
                   label, ink_strong(p, p.c.card));
        hit_add(p,
                {R.x0, R.y0, R.x1, R.y1, Pref_Hit_Kind::Trigger, "event", (int64_t)e, true, false});
    }
}

void switch_row(Prefs_Ctx& p, bool on, std::string_view key, std::string_view caption, float cl,
                float top) {
    // The switch is 36 by 20 px and starts 4 px below the top; the caption starts 12 px after its
    // right edge.
    trig_switch(p, on, key, 0, cl, top + px(p, 4), cl + px(p, 36), top + px(p, 24));
    prefs_text(p, cl + px(p, 48), top + px(p, 19), px(p, 13), caption, ink_strong(p, p.c.card));
}

} // namespace

// A label's position is its bit in Trig::events, which event_chips reads and form_hit_act flips,
// so entries cannot be reordered alone. The last one has to stay at the number of
// Trig_Event::Every, whose bit form_items tests to show the minutes field. The five spaces widen
// the measured chip to hold its tick box.
std::vector<std::string> event_labels() {
    return {"     After a compact",
            "     After a commit",
            "     When the rules change",
            "     When the agent finishes",
            "     When the agent asks a question",
            "     Every few minutes"};
}

// The range check lets callers use the result as an index into field_rect and the names in
// tf_commit: a focus index of 0, or of tf_count and above, gives None.
TF focused_field(const Prefs_State& st) {
    if (st.focus.kind != Pref_Hit_Kind::Trigger_Field) return TF::None;
    if (st.focus.index < 1 || st.focus.index >= tf_count) return TF::None;
    return (TF)st.focus.index;
}

// Gives the stored value, not what is being typed. Try is the one field that comes from the editor
// and not from the rule.
std::string tf_text(const Prefs_Ctx& p, const Trig& r, TF f) {
    switch (f) {
    case TF::Name: return r.name;
    case TF::Match: return r.match;
    case TF::Try: return rules_editor(p).try_text;
    case TF::Folder: return r.folder;
    case TF::Text: return r.text;
    case TF::Every: return std::to_string(r.every);
    case TF::Pct: return std::to_string(r.context);
    case TF::Per_Hour: return std::to_string(r.per_hour);
    case TF::Gap: return std::to_string(r.gap);
    default: return {};
    }
}

void trig_field_load(Prefs_Ctx& p) {
    Rules_Editor& ed = rules_editor(p);
    TF f = focused_field(p.st);
    // Loading again for the same field and rule would throw away the caret, the selection and a
    // typed number that the rule refused. So the area is refilled only when the focus or the open
    // rule has moved.
    if (f == ed.loaded_field && ed.open_id == ed.loaded_rule) return;
    ed.edit = Text_Area{};
    // Recorded before the early returns below, so losing the focus also empties the area and marks
    // it as holding no field.
    ed.loaded_field = f;
    ed.loaded_rule = ed.open_id;
    if (f == TF::None) return;
    Trig* r = open_rule(p);
    if (!r) return;
    bool number = f == TF::Every || f == TF::Pct || f == TF::Per_Hour || f == TF::Gap;
    ed.edit.multi_line = f == TF::Text;
    ed.edit.digits_only = number;
    ed.edit.text = tf_text(p, *r, f);
    ed.edit.caret = ed.edit.text.size();
    // A number starts out fully selected, so typing replaces it: for "15" the anchor is 0 and the
    // caret 2. In a text field both stand at the end and typing appends.
    ed.edit.anchor = number ? 0 : ed.edit.caret;
}

void tf_commit(Prefs_Ctx& p, int64_t now_ns) {
    Rules_Editor& ed = rules_editor(p);
    TF f = focused_field(p.st);
    // The area has to be loaded for the focused field first, as trig_field_key and
    // trig_field_insert do. If it holds another field, the text taken here is empty, so that
    // field's text does not end up in this one.
    std::string t = ed.loaded_field == f && f != TF::None ? ed.edit.text : std::string();
    p.st.redraws++;
    // The try line belongs to the editor, so it returns before the rule is looked up and the list
    // is not marked as changed.
    if (f == TF::Try) {
        ed.try_text = std::move(t);
        return;
    }
    Trig* r = open_rule(p);
    if (!r) return;
    // Indexed by TF, so the order must follow that enum. The names are trig_set's and can differ
    // from the enumerator: Pct is "context". The slot of Try is blank because that field has
    // returned above.
    static constexpr const char* names[tf_count] = {
        "", "name", "match", "", "folder", "text", "every", "context", "per_hour", "gap"};
    // The name is written directly and cannot be refused; the other fields go through trig_set,
    // which can reject a value.
    if (f == TF::Name) {
        r->name = std::move(t);
        trig_changed(ed.list, now_ns);
    } else if (f != TF::None) {
        // A refused value leaves the rule as it was; the field keeps what was typed.
        (void)trig_set(ed.list, *r, names[(int)f], t, now_ns);
    }
}

bool trig_field_key(Prefs_Ctx& p, int key, int mods, int64_t now_ns) {
    if (p.st.focus.kind != Pref_Hit_Kind::Trigger_Field) return false;
    // The focus may have moved since the last key, so the area is brought up to date before the
    // key edits it.
    trig_field_load(p);
    TF f = focused_field(p.st);
    if (f == TF::None || !open_rule(p)) return false; // no form: the field is not there
    Rules_Editor& ed = rules_editor(p);
    // The text rectangle from the field's last draw, written by trig_field.
    const float* rect = ed.field_rect[(int)f];
    // Kept to notice an edit by comparing the text, since ta_key's result alone does not tell
    // whether it changed.
    std::string before = ed.edit.text;
    int a = ta_key(ed.edit, key, mods, face_of(p), rect, std::round(13 * p.env.scale));
    switch (a) {
    case Ta_Not_Taken: return false;
    // Nothing is stored on leaving, because each earlier change already was. A number the rule
    // refused is dropped: the next load reads the rule's value again.
    case Ta_Leave: p.st.focus = {}; break;
    default:
        // Every change of the text is stored, whatever key made it.
        if (a == Ta_Commit || ed.edit.text != before) tf_commit(p, now_ns);
        break;
    }
    p.st.redraws++;
    return true;
}

bool trig_field_insert(Prefs_Ctx& p, std::string_view t, int64_t now_ns) {
    // Without an open rule the form is not on the page, so the text is left for others to take.
    if (focused_field(p.st) == TF::None || !open_rule(p)) return false;
    trig_field_load(p);
    // Stored only when ta_insert reports a change, yet the function returns true either way: the
    // text was meant for this field and must not go on to another handler.
    if (ta_insert(rules_editor(p).edit, t)) tf_commit(p, now_ns);
    p.st.redraws++;
    return true;
}

void trig_field_point(Prefs_Ctx& p, bool extend) {
    TF f = focused_field(p.st);
    if (f == TF::None) return;
    // Does not load the field itself, so the edit area must already hold the focused one. The 13
    // px size and 20 px line height are those trig_field draws with; other values would put the
    // caret beside the pointed character.
    Rules_Editor& ed = rules_editor(p);
    ta_caret_pos(ed.edit, extend, face_of(p), p.env.pointer_x, p.env.pointer_y,
                 ed.field_rect[(int)f], std::round(13 * p.env.scale), std::round(20 * p.env.scale));
}

// ---- Controls ----

void trig_switch(Prefs_Ctx& p, bool on, std::string_view key, int64_t index, float x0, float y0,
                 float x1, float y1) {
    float h = y1 - y0;
    Hit_State st = hit_state(p, Pref_Hit_Kind::Trigger, key, index, false, false, x0, y0, x1, y1);
    if (focused_on(p, Pref_Hit_Kind::Trigger, key, index))
        focus_ring_draw(p, x0, y0, x1, y1, h / 2, p.c.card);
    Colour track = on ? p.c.accent : colour_mix(p.c.control, p.c.text, 0.28f);
    if (st == Hit_State::Hovered) track = colour_mix(track, p.c.text, 0.08f);
    else if (st == Hit_State::Pressed) track = colour_mix(track, p.c.text, 0.18f);
    prefs_rrect(p, x0, y0, x1, y1, h / 2, track);
    // The knob keeps 3 px from the track's edge. A switch from 0 to 36 that is 20 high has a knob
    // of radius 7, centred at 10 when off and at 26 when on.
    float r = (h - px(p, 6)) / 2, cy = (y0 + y1) / 2;
    float cx = on ? x1 - px(p, 3) - r : x0 + px(p, 3) + r;
    Colour knob = p.c.panel;
    // Off, the knob is made from the text colour and raised to a contrast of 3 against the track,
    // so it stays visible in every theme's greys.
    if (!on) {
        knob = colour_mix(p.c.text, track, 0.06f);
        knob.a = p.c.text.a;
        knob = colour_fixed(p, knob, track, 3);
    }
    // This draws straight into the batch, without the prefs_ helpers that leave out what is
    // outside the view, so it needs its own check.
    if (prefs_drawing(p)) render::ui_circle(*p.b, {cx, cy}, r, ui(knob));
    // The hit region reaches 4 px past the drawn switch on each side: 36 by 20 px drawn takes
    // presses over 44 by 28.
    float g = px(p, 4);
    hit_add(p, {x0 - g, y0 - g, x1 + g, y1 + g, Pref_Hit_Kind::Trigger, key, index, true, false});
}

// Lays chips out left to right, wrapping as words do, and returns the height used. With 200 px of
// room, chips 80, 90 and 70 wide go to 0, 84 and, as 178 + 70 passes 200, to 0 on a second row;
// the height is 32 + 4 + 32 = 68. An empty list still counts as one row.
float flow(Prefs_Ctx& p, const std::vector<std::string>& labels, float left, float right, float top,
           std::vector<Chip_Rect>* out) {
    float h = px(p, 32), gap = px(p, 4), x = left, y = top;
    if (out) out->clear();
    for (const std::string& l : labels) {
        float w = prefs_text_width(p, px(p, 13), l) + px(p, 28);
        // The second test keeps a chip wider than the whole line on the row it starts, instead of
        // leaving an empty row above it.
        if (x + w > right && x > left) {
            y += h + gap;
            x = left;
        }
        // Such an over-wide chip is cut at the right edge; its label is not shortened.
        if (out) out->push_back({x, y, std::min(x + w, right), y + h});
        x += w + gap;
    }
    return y + h - top;
}

// Draws a one-of-many group on rectangles that flow has placed. A `selected` outside the list
// highlights no chip. The key is only borrowed by the recorded hits, so it must outlive them; the
// callers here pass literals.
void trig_segments(Prefs_Ctx& p, const std::vector<std::string>& labels,
                   const std::vector<Chip_Rect>& rects, int64_t selected, std::string_view key) {
    if (rects.empty()) return;
    // The tray spans all rows of chips. Its left edge comes from the first chip, because each row
    // starts at the same x.
    float o = px(p, 3), x1 = rects[0].x1, y0 = rects[0].y0, y1 = rects[0].y1;
    for (const Chip_Rect& r : rects)
        x1 = std::max(x1, r.x1), y0 = std::min(y0, r.y0), y1 = std::max(y1, r.y1);
    prefs_rrect(p, rects[0].x0 - o, y0 - o, x1 + o, y1 + o, px(p, 10), p.c.control);
    for (size_t k = 0; k < rects.size() && k < labels.size(); ++k) {
        const Chip_Rect& R = rects[k];
        bool sel = (int64_t)k == selected;
        Hit_State st = hit_state(p, Pref_Hit_Kind::Trigger, key, (int64_t)k, sel, false, R.x0, R.y0,
                                 R.x1, R.y1);
        Colour fill = sel ? p.c.accent : p.c.control;
        if (st == Hit_State::Hovered) fill = colour_mix(fill, p.c.text, 0.10f);
        else if (st == Hit_State::Pressed) fill = colour_mix(fill, p.c.text, 0.16f);
        else if (st == Hit_State::Selected_Hovered) fill = colour_mix(fill, p.c.text, 0.08f);
        if (focused_on(p, Pref_Hit_Kind::Trigger, key, (int64_t)k))
            focus_ring_draw(p, R.x0, R.y0, R.x1, R.y1, px(p, 8), p.c.control);
        prefs_rrect(p, R.x0, R.y0, R.x1, R.y1, px(p, 8), fill);
        prefs_text(p, R.x0 + px(p, 14), baseline_mid(R.y0, R.y1, px(p, 13)), px(p, 13), labels[k],
                   ink_strong(p, fill));
        hit_add(p, {R.x0, R.y0, R.x1, R.y1, Pref_Hit_Kind::Trigger, key, (int64_t)k, true, false});
    }
}

void trig_field(Prefs_Ctx& p, TF field, std::string_view t, std::string_view placeholder, float x0,
                float y0, float x1, float y1) {
    Rules_Editor& ed = rules_editor(p);
    Hit_State st = hit_state(p, Pref_Hit_Kind::Trigger_Field, {}, (int64_t)field, false, false, x0,
                             y0, x1, y1);
    // Both tests are needed: when the focus has just moved, the area may still hold the former
    // field's text, and then this field shows the `t` it was given.
    bool focused = focused_field(p.st) == field && ed.loaded_field == field;
    Colour edge = p.c.border;
    if (focused) focus_ring_draw(p, x0, y0, x1, y1, px(p, 8), p.c.card);
    else if (st == Hit_State::Hovered) edge = colour_mix(edge, p.c.text, 0.25f);
    float b = px(p, 2);
    prefs_rrect(p, x0, y0, x1, y1, px(p, 8), edge);
    prefs_rrect(p, x0 + b, y0 + b, x1 - b, y1 - b, px(p, 8) - b, p.c.panel);
    // A one-line field centres its 20 px line: in a 36 px box the inset is 8. The multi-line text
    // starts 12 px from the top.
    float inset = field == TF::Text ? px(p, 12) : ((y1 - y0) - px(p, 20)) / 2;
    // Stored even when the field is outside the view, because keys and the pointer use this
    // rectangle between draws.
    float* rect = ed.field_rect[(int)field];
    rect[0] = x0 + px(p, 12), rect[1] = y0 + inset, rect[2] = x1 - px(p, 12), rect[3] = y1 - inset;
    if (prefs_drawing(p)) {
        Ta_Look look;
        look.size = px(p, 13), look.line_h = px(p, 20);
        look.text = ui(ink_strong(p, p.c.panel));
        look.placeholder = ui(ink_muted(p, p.c.panel));
        look.selection = ui(colour_mix(p.c.panel, p.c.accent, 0.35f));
        look.focused = focused;
        look.caret_on = p.env.caret_on;
        if (focused) {
            ta_draw(*p.b, ed.edit, placeholder, rect, face_of(p), look);
        } else {
            // One display area serves the unfocused fields in turn, so what the field before it
            // set is overwritten here.
            ed.display.text.assign(t);
            ed.display.caret = ed.display.anchor = 0;
            ed.display.scroll = 0;
            ed.display.multi_line = field == TF::Text;
            ta_draw(*p.b, ed.display, placeholder, rect, face_of(p), look);
        }
    }
    // The region is told apart by its index, the TF number that focused_field turns back into a
    // field.
    hit_add(p, {x0, y0, x1, y1, Pref_Hit_Kind::Trigger_Field, {}, (int64_t)field, true, false});
}

void trig_label(Prefs_Ctx& p, std::string_view t, float x, float y) {
    prefs_text(p, x, y + px(p, 13), px(p, 12.5f), t, ink_strong(p, p.c.card));
}

// ---- The form ----

std::vector<std::pair<Trig_Item_Kind, float>> form_items(Prefs_Ctx& p, const Trig& r, float cw) {
    using K = Trig_Item_Kind;
    // Only measures: each height must equal what form_part uses for the same kind, gap below
    // included, or the items overlap or drift apart.
    std::vector<std::pair<K, float>> out;
    float F = captioned(p), cl = 0, cr = cw;
    // Tray edges above and below (3 + 3), the chip rows, the caption and the gap. One row at scale
    // 1 takes 6 + 32 + 22 + 16 = 76 px.
    auto chips = [&](const std::vector<std::string>& l) {
        return px(p, 6) + chips_height(p, l, cl, cr) + px(p, 22) + px(p, 16);
    };
    // The same sum with the chips fixed at one row, for the short groups that are not measured.
    float one_row = px(p, 6) + px(p, 32) + px(p, 22) + px(p, 16);
    // The first item has 16 px more above its caption, which form_part adds as well: 16 + 74 = 90
    // px at scale 1.
    out.push_back({K::Name, px(p, 16) + F});
    out.push_back({K::Fires_On, chips(kind_labels)});
    if (r.kind == Trig_Kind::Event) {
        out.push_back({K::Events, chips(event_labels())});
        // The minutes field appears only while the "Every few minutes" event is ticked, so ticking
        // it changes the form's length.
        if (r.events & (1 << (int)Trig_Event::Every)) out.push_back({K::Every, F});
    } else if (r.kind == Trig_Kind::Context) {
        out.push_back({K::Context, F});
    } else {
        out.push_back({K::Match, F});
        out.push_back({K::Try, F});
        out.push_back({K::Listen, one_row});
        out.push_back({K::Folder, F});
    }
    out.push_back({K::Then, chips(act_labels)});
    if (r.act == Trig_Act::Ask) {
        out.push_back({K::Which_Agent, one_row});
        out.push_back({K::Where, one_row});
    }
    {
        Rules_Editor& ed = rules_editor(p);
        // While the text is being edited its lines are counted in the edit area, so the box
        // follows the typing. Below four lines it keeps the height of four: 24 + 80 + 22 + 16 =
        // 142 px at scale 1.
        bool editing = focused_field(p.st) == TF::Text && ed.loaded_field == TF::Text;
        int64_t L = ta_lines(editing ? ed.edit.text : r.text, face_of(p), px(p, 13),
                             cw - px(p, 24) - px(p, 12) - px(p, 12));
        out.push_back({K::Text, px(p, 12) + px(p, 12) + px(p, 20) * (float)std::max<int64_t>(L, 4) +
                                    px(p, 22) + px(p, 16)});
    }
    // Quoting needs both a matching line and a prompt or task to put it under, so events, context,
    // commands and notices have no such item.
    if ((r.act == Trig_Act::Type || r.act == Trig_Act::Ask) && line_kind(r.kind)) {
        auto l = wrap(p, quote_note, px(p, 12.5f), cw - px(p, 84));
        out.push_back({K::Quote, px(p, 18) * (float)l.size() + px(p, 20) + px(p, 12) + px(p, 12) +
                                     px(p, 16)});
    }
    out.push_back({K::Limits, F});
    float sw = px(p, 32) + px(p, 16) / 2;
    out.push_back({K::Wait, sw});
    if (r.act != Trig_Act::Notify) out.push_back({K::Ask, sw});
    out.push_back({K::Buttons, px(p, 16) + px(p, 36)});
    return out;
}

// Draws one item at the place and height that form_items gave it and records its hit regions. The
// rule is only read here: presses change it in form_hit_act and typing in tf_commit. Only the Text
// and Quote items use `height`; the others have fixed offsets.
void form_part(Prefs_Ctx& p, Trig_Item_Kind k, Trig& r, float cl, float cr, float top,
               float height) {
    using K = Trig_Item_Kind;
    Rules_Editor& ed = rules_editor(p);
    // f0 to f1 is the box of a captioned field, 22 px down and 36 px high, as captioned() counts
    // it.
    float cw = cr - cl, f0 = top + px(p, 22), f1 = f0 + px(p, 36), narrow = px(p, 90);
    std::vector<Chip_Rect> rects;
    auto chips = [&](const std::vector<std::string>& labels, std::string_view key, int64_t sel,
                     float right) {
        (void)flow(p, labels, cl + px(p, 3), right, top + px(p, 22) + px(p, 3), &rects);
        trig_segments(p, labels, rects, sel, key);
    };
    switch (k) {
    case K::Name:
        trig_label(p, "Name", cl, top + px(p, 16));
        trig_field(p, TF::Name, r.name, {}, cl, top + px(p, 16) + px(p, 22), cr,
                   top + px(p, 16) + px(p, 22) + px(p, 36));
        break;
    case K::Fires_On:
        trig_label(p, "Fires on", cl, top);
        chips(kind_labels, "kind", (int64_t)r.kind, cr - px(p, 3));
        break;
    case K::Events:
        trig_label(p, "When", cl, top);
        event_chips(p, r, cl, cr, top);
        break;
    case K::Every:
        trig_label(p, "Every (minutes)", cl, top);
        trig_field(p, TF::Every, tf_text(p, r, TF::Every), {}, cl, f0, cl + narrow, f1);
        break;
    case K::Context:
        trig_label(p, "When the context is this full (%) and the agent is idle", cl, top);
        trig_field(p, TF::Pct, tf_text(p, r, TF::Pct), {}, cl, f0, cl + narrow, f1);
        break;
    case K::Match:
        trig_label(p,
                   r.kind == Trig_Kind::Pattern    ? "Regular expression"
                   : r.kind == Trig_Kind::Sentence ? "The sentence"
                                                   : "The word",
                   cl, top);
        trig_field(p, TF::Match, r.match, {}, cl, f0, cr, f1);
        break;
    case K::Try: {
        trig_label(p, "Try it", cl, top);
        Colour mc{};
        std::vector<std::string> msg = try_message(p, r, &mc);
        float right = cr;
        // The verdict stands at the right edge and the field gives way to it: with cr at 600 and a
        // message 50 px wide, the field ends at 538.
        if (!msg.empty()) {
            float w = prefs_text_width(p, px(p, 12.5f), msg[0]);
            right = cr - w - px(p, 12);
            prefs_text(p, cr - w, top + px(p, 22) + px(p, 23), px(p, 12.5f), msg[0], mc);
        }
        trig_field(p, TF::Try, ed.try_text, "Paste a line of output", cl, f0, right, f1);
        break;
    }
    case K::Listen:
        trig_label(p, "Listen to", cl, top);
        chips(listen_labels, "listen", r.listen ? 0 : 1, cr);
        break;
    case K::Folder:
        trig_label(p, "Only in this folder", cl, top);
        trig_field(p, TF::Folder, r.folder, "Every folder", cl, f0, cr, f1);
        break;
    case K::Then:
        trig_label(p, "Then", cl, top);
        chips(act_labels, "act", (int64_t)r.act, cr - px(p, 3));
        break;
    case K::Which_Agent: {
        using termagent::Agent;
        trig_label(p, "Which agent", cl, top);
        chips(agent_labels, "agent",
              r.agent == Agent::Codex    ? 1
              : r.agent == Agent::Gemini ? 2
                                         : 0,
              cr);
        break;
    }
    case K::Where:
        trig_label(p, "Where", cl, top);
        chips(where_labels, "where", r.where == Trig_Where::Jobs ? 1 : 0, cr);
        break;
    case K::Text:
        trig_label(p,
                   r.act == Trig_Act::Type  ? "The prompt"
                   : r.act == Trig_Act::Ask ? "The task"
                   : r.act == Trig_Act::Run ? "The command"
                                            : "The notice",
                   cl, top);
        // Takes what is left between the caption and the 16 px gap: of 142 px, 104 remain, which
        // is four 20 px lines and 12 px of padding at each end.
        trig_field(p, TF::Text, r.text, {}, cl, top + px(p, 22), cr, top + height - px(p, 16));
        break;
    case K::Quote: {
        // The texts below take their ink from this tinted box and not from the card, so their
        // contrast fits what is behind them.
        Colour box = colour_mix(p.c.card, p.c.text, 0.05f);
        prefs_rrect(p, cl, top, cr, top + height - px(p, 16), px(p, 9), box);
        float sx = cl + px(p, 12), sy = top + px(p, 12);
        trig_switch(p, r.quote, "quote", 0, sx, sy, sx + px(p, 36), sy + px(p, 20));
        float x = cl + px(p, 12) + px(p, 48);
        prefs_text(p, x, top + px(p, 12) + px(p, 14), px(p, 13),
                   "Add the matching line below the prompt", ink_strong(p, box), true);
        auto lines = wrap(p, quote_note, px(p, 12.5f), cw - px(p, 84));
        for (size_t n = 0; n < lines.size(); ++n)
            prefs_text(p, x, top + px(p, 12) + px(p, 33) + (float)n * px(p, 18), px(p, 12.5f),
                       lines[n], ink_muted(p, box));
        break;
    }
    case K::Limits: {
        float half = cl + std::round(cw / 2);
        trig_label(p, "At most this many times an hour", cl, top);
        trig_field(p, TF::Per_Hour, tf_text(p, r, TF::Per_Hour), {}, cl, f0, cl + narrow, f1);
        trig_label(p, "And at least this many seconds apart", half, top);
        trig_field(p, TF::Gap, tf_text(p, r, TF::Gap), {}, half, f0, half + narrow, f1);
        break;
    }
    case K::Wait:
        switch_row(p, r.wait, "wait", "Wait until the agent is idle and you have stopped typing",
                   cl, top);
        break;
    case K::Ask: switch_row(p, r.ask, "ask", "Ask me before it fires", cl, top); break;
    case K::Buttons: {
        float y1 = top + px(p, 32);
        float fw = prefs_text_width(p, px(p, 13), "Fire it now") + px(p, 28);
        button_draw(p, "Fire it now", Pref_Hit_Kind::Trigger, "fire", 0, cl, top, cl + fw, y1,
                    p.c.card, false);
        float dx = cl + fw + px(p, 8), dw = prefs_text_width(p, px(p, 13), "Duplicate") + px(p, 28);
        button_draw(p, "Duplicate", Pref_Hit_Kind::Trigger, "duplicate", 0, dx, top, dx + dw, y1,
                    p.c.card, false);
        // After a first press the label asks again. The button is measured with the current label
        // and held at the right edge, so it grows to the left.
        std::string_view del = ed.delete_armed == r.id ? "Really delete?" : "Delete";
        float ww = prefs_text_width(p, px(p, 13), del) + px(p, 28);
        button_draw(p, del, Pref_Hit_Kind::Trigger, "delete", 0, cr - ww, top, cr, y1, p.c.card,
                    false);
        break;
    }
    default: break;
    }
}

// The form's clicks, on the open rule; false when the hit is not the form's.
bool form_hit_act(Prefs_Ctx& p, const Pref_Hit& h, int64_t now_ns) {
    Rules_Editor& ed = rules_editor(p);
    // The position in the list is needed besides the pointer, because trig_duplicate and
    // trig_remove take an index.
    int64_t at = -1;
    Trig* r = open_rule(p, &at);
    if (!r) return false;
    Trig_List& list = ed.list;
    // Guards the word lookups and the shift below against an index outside the group; such a hit
    // falls through to the final else and is not taken.
    auto chip_in = [&](size_t n) { return h.index >= 0 && h.index < (int64_t)n; };
    if (h.key == "kind" && chip_in(5)) {
        (void)trig_set(list, *r, "kind", kind_words[h.index], now_ns);
    } else if (h.key == "act" && chip_in(4)) {
        (void)trig_set(list, *r, "act", act_words[h.index], now_ns);
    } else if (h.key == "listen" && chip_in(2)) {
        r->listen = h.index == 0;
    } else if (h.key == "where" && chip_in(2)) {
        r->where = h.index == 1 ? Trig_Where::Jobs : Trig_Where::Folder;
    } else if (h.key == "agent" && chip_in(3)) {
        using termagent::Agent;
        r->agent = h.index == 1 ? Agent::Codex : h.index == 2 ? Agent::Gemini : Agent::Claude;
    } else if (h.key == "event" && chip_in(6)) {
        // Flips one event and leaves the others: with events at 5, pressing chip 2 (mask 4) leaves
        // 1.
        r->events ^= (uint8_t)(1 << h.index);
    } else if (h.key == "quote") {
        r->quote = !r->quote;
    } else if (h.key == "wait") {
        r->wait = !r->wait;
    } else if (h.key == "ask") {
        r->ask = !r->ask;
    } else if (h.key == "fire") {
        // With no callback set nothing fires, but the press still counts as taken.
        if (p.env.rule_fire) p.env.rule_fire(p.env.user, *r);
        return true; // the rule itself is not changed
    } else if (h.key == "duplicate") {
        // Opens the copy. The new open id makes the next trig_field_load refill the edit area, so
        // later typing goes to the copy and not to the rule it came from.
        ed.open_id = trig_duplicate(list, (size_t)at, now_ns).id;
    } else if (h.key == "delete") {
        // Deleting takes two presses on the same rule. The armed state is a rule's id, so a first
        // press on another rule arms that one instead of deleting it.
        if (ed.delete_armed != r->id) {
            ed.delete_armed = r->id;
        } else {
            ed.delete_armed = 0;
            ed.open_id = 0;
            // The focus was on a control of a form that is now gone. After trig_remove, `r` must
            // be taken as dangling, and nothing below reads it.
            p.st.focus = {};
            trig_remove(list, (size_t)at, now_ns);
        }
    } else {
        // Leaves the hit to the caller, with the list not marked as changed.
        return false;
    }
    // The branches that write a field directly rely on this one call to report the change, so a
    // new branch of that sort must reach it and not return early.
    trig_changed(list, now_ns);
    return true;
}

} // namespace app
