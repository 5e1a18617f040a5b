// The Preferences panel: an immediate-mode page of every setting, redrawn each frame from the
// settings and the panel's record, recording a hit region for every control it draws; keys and
// presses act on the regions of the last drawn frame and on the focus. The panel knows no
// window: what it needs of one (text drawing and widths, scale, pointer, clock) comes in a
// Prefs_Env, so the layout runs in tests with a stand-in text width.
// Pipeline: layout.cpp (state, scrolling, page, groups, rows, controls, dropdown list) ->
// input.cpp (keys, characters, pointer, slider drag, text-field edits) ->
// rules.cpp and rule_form.cpp (the rules editor on the AI page and a rule's form,
// its fields edited through text_area.cpp) -> consent.cpp (the consent card) ->
// window.cpp (the panel window).
// Covered by src/app/prefs/test/prefs_test.cpp.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "render/ui/ui_draw.h"
#include "src/app/core/layer.h"
#include "src/app/prefs/text_area.h"
#include "src/app/prefs/trig_store.h"
#include "src/app/settings/desc.h"
#include "src/app/settings/themes.h"
#include "touchscroll/touchscroll.h"

namespace app {

struct App;
struct Cloud_State;
struct Rules_Editor;

enum class Pref_Hit_Kind : uint8_t {
    None,
    Account_Field,
    Account_Button,
    Swallow,
    Backdrop,
    Close,
    Page,
    Search,
    Toggle,
    Segment,
    Slider,
    Text_Field,
    Dropdown,
    Dropdown_Item,
    Reset_Row,
    Reset_Page,
    Confirm_Yes,
    Confirm_No,
    Trigger,
    Trigger_Field
};
const char* hit_kind_name(Pref_Hit_Kind k);

struct Pref_Hit {
    float x0 = 0, y0 = 0, x1 = 0, y1 = 0; // x1 and y1 exclusive
    Pref_Hit_Kind kind = Pref_Hit_Kind::None;
    std::string_view key; // borrowed: a setting's key or a literal
    int64_t index = 0;
    bool focusable = false;
    bool hidden = false; // drawn outside the view: the pointer skips it, Tab does not
};

struct Pref_Focus {
    Pref_Hit_Kind kind = Pref_Hit_Kind::None;
    std::string key;
    int64_t index = 0;
};

struct Prefs_Scroll {
    float pos = 0, content = 0;
    float view[4] = {0, 0, 0, 0};
    bool resting = true;
    float last_pos = 0;
    double moved_at = 0;
    // A glide of the position towards `glide_to` over 160 ms (none while glide_ms is negative).
    float glide_from = 0, glide_to = 0;
    double glide_ms = -1;
    // A touchpad moving the content (fingers, then a fling or the spring back): the scroller
    // writes `pos`, and past either end the rubber band's stretch shifts the content further.
    touchscroll::Scroller touch;
    bool touch_on = false;
    float stretch = 0;
};

struct Scroll_Note {
    const char* name;
    float top, bottom;
};
struct Scroll_Fault {
    const char* name;
    float top, bottom;
    bool top_edge;
    float clear;
};

struct Hide_Mark {
    int64_t hit_count = 0;
    float clip[4] = {0, 0, 0, 0};
    bool hidden = false;
};

// A row's lines, control and height between x0 and x1.
struct Row_Layout {
    std::vector<std::string> title, hint;
    bool stacked = false;
    float control_w = 0, control_area = 0, height = 0;
};

// Row layouts kept from frame to frame. A table record's texts never change, so its lines
// follow from the row's width, the scale and the text measure, and from the note and the
// choices of a record whose note or choices are read while the program runs (kept beside the
// layout and compared). Layouts and label widths are dropped when the scale or the measure
// changes (widths of a probe text at the row sizes).
struct Row_Kept {
    Row_Layout lay;
    std::string note;
    std::vector<std::string> labels;
    size_t values = 0;
};
// A choice setting's values and labels, and the width its labels need.
struct Choice_Memo {
    std::vector<std::string> values, labels;
    float widest = -1, segments = -1; // label widths at the control's size; -1 not yet
};
struct Row_Layouts_Kept {
    float scale = 0;
    float probe[3] = {-1, -1, -1};
    const void* width_fn = nullptr;
    const void* user = nullptr;
    std::unordered_map<uint64_t, Row_Kept> rows; // by record and width
    // The choices of records whose choices are their own.
    std::unordered_map<const Setting_Desc*, Choice_Memo> choices;
};

enum class Hit_State : uint8_t { Idle, Hovered, Pressed, Selected, Selected_Hovered, Disabled };

struct Prefs_State {
    bool shown = false;
    Pref_Page page = Pref_Page::Appearance;
    std::string search;
    Prefs_Scroll scroll;
    std::vector<std::pair<float, float>> extents_prev, extents;
    std::vector<Scroll_Fault> scroll_faults;
    std::vector<Scroll_Note> scroll_notes;
    std::vector<Pref_Hit> hits;
    Pref_Focus focus;
    bool focus_reveal = false; // the focus was set to a control not drawn yet: scroll to it
    Pref_Hit pressed;
    std::string slider_key, slider_start;
    std::string dropdown_key;
    float dropdown_anchor[4] = {0, 0, 0, 0};
    int64_t dropdown_highlight = 0;
    float dropdown_rect[4] = {0, 0, 0, 0};
    int64_t dropdown_columns = 0;
    bool skip_char = false; // the next typed character was the key that focused the search
    float y_start = 0;      // the content's first y in the last draw
    int64_t redraws = 0;    // how often the panel asked to be drawn again
    int64_t rest_draws = 0; // draws made with the scroll at rest (the scripted walk waits for one)
    bool close_asked = false;
    float account_height = 0; // the Account page's card in the last draw
    Row_Layouts_Kept kept;
};

// What the panel needs of the window it is drawn in.
struct Prefs_Env {
    Settings_Ctx* s = nullptr;
    float scale = 1;
    float pointer_x = -1e9f, pointer_y = -1e9f;
    bool left_down = false;
    bool caret_on = true;
    bool confirm_up = false;     // a consent card covers the window
    double now_ms = 0;           // the frame clock
    bool reduced_motion = false; // the desktop asks for less motion: scrolls jump to their end
    // Text in the interface face, its baseline at y; the advance.
    float (*label)(void* user, render::UI_Batch& b, float x, float baseline, float px,
                   std::string_view text, render::UI_Color colour, bool bold) = nullptr;
    float (*width)(void* user, float px, std::string_view text) = nullptr;
    void* user = nullptr;
    // The terminal's cloud account the Account page shows (none: the page only says what signing
    // in gives), and its numbered actions.
    Cloud_State* cloud = nullptr;
    void (*account_act)(void* user, int action, int64_t index) = nullptr;
    // Fires a rule by hand in the window's current split (the rules editor's "Fire it now");
    // none, or no current split: nothing happens.
    void (*rule_fire)(void* user, Trig& rule) = nullptr;
    // The App's rules and their editor, which the AI page shows (rules_editor(App&)).
    Rules_Editor* rules = nullptr;
    // Where the scroll check writes (KIVOTERM_SCROLL_CHECK when empty and set).
    const char* scroll_check_env = "KIVOTERM_SCROLL_CHECK";
};

// What one frame works out once per setting: its choices, the width its labels need and
// whether it is at its default (emptied at the start of every draw).
struct Prefs_Memo {
    using Choices = Choice_Memo;
    std::unordered_map<const Setting_Desc*, Choices> choices;
    std::unordered_map<const Setting_Desc*, bool> is_default;
};

struct Prefs_Ctx {
    Prefs_State& st;
    Prefs_Env env;
    render::UI_Batch* b = nullptr;
    Control_Colours c{};
    Prefs_Memo memo{};
};

// Lengths at scale 1 scaled and rounded, halves away from zero.
float px(const Prefs_Ctx& p, float x);
float px_at(float scale, float x);

// The page list: Account and every page with at least one setting, in page order.
std::vector<Pref_Page> pages_listed();
// Page by its enumerator name ("Appearance", "Mouse", ...), ignoring case; false when none.
bool page_by_name(std::string_view name, Pref_Page* out);
// The page a scripted run's --prefs NAME opens at: the page of that name, else the first.
Pref_Page page_named_or_first(std::string_view name);
const char* page_enum_name(Pref_Page p);

// Drawing, every frame.
void page_draw(Prefs_Ctx& p, float W, float H);
void hit_add(Prefs_Ctx& p, const Pref_Hit& h);
Hide_Mark hide_begin(Prefs_Ctx& p, float y0, float y1);
void hide_end(Prefs_Ctx& p, const Hide_Mark& m);
Hit_State hit_state(const Prefs_Ctx& p, Pref_Hit_Kind kind, std::string_view key, int64_t index,
                    bool selected, bool disabled, float x0, float y0, float x1, float y1);
void button_draw(Prefs_Ctx& p, std::string_view label, Pref_Hit_Kind kind, std::string_view key,
                 int64_t index, float x0, float y0, float x1, float y1, Colour surface,
                 bool disabled);
// The keyboard focus ring round a control, over the surface it stands on.
void focus_ring_draw(Prefs_Ctx& p, float x0, float y0, float x1, float y1, float r, Colour inner);
// Whether what is drawn now shows: false for an item outside the view, which only records
// its hit regions.
bool prefs_drawing(const Prefs_Ctx& p);
// The panel's text and shapes, drawn only where they show.
float prefs_text_width(const Prefs_Ctx& p, float size, std::string_view t);
void prefs_text(Prefs_Ctx& p, float x, float baseline, float size, std::string_view t, Colour c,
                bool bold = false);
void prefs_rrect(Prefs_Ctx& p, float x0, float y0, float x1, float y1, float r, Colour c);
// Strong and muted text on a surface, and a colour raised to a contrast ratio against a ground,
// each worked out once for the process.
Colour ink_strong(Prefs_Ctx& p, Colour surface);
Colour ink_muted(Prefs_Ctx& p, Colour surface);
Colour colour_fixed(Prefs_Ctx& p, Colour c, Colour ground, float ratio);
// Text lines that fit the width: whole words, over-wide words cut at characters.
std::vector<std::string> wrap(const Prefs_Ctx& p, std::string_view text, float size, float width);
// Title and hint lines of a row between x0 and x1.
void row_hint(Prefs_Ctx& p, const Setting_Desc& d, float x0, float x1,
              std::vector<std::string>* title, std::vector<std::string>* hint);
float control_width(Prefs_Ctx& p, const Setting_Desc& d, float left, float right);
bool row_stacked(Prefs_Ctx& p, const Setting_Desc& d, float left, float right);
struct Choice_Grid {
    int rows = 0, columns = 1;
    float cell_w = 0, cell_h = 0, gap = 0;
};
Choice_Grid choice_grid(Prefs_Ctx& p, const Setting_Desc& d, float left, float right);
Row_Layout row_layout(Prefs_Ctx& p, const Setting_Desc& d, float x0, float x1);
float row_height(Prefs_Ctx& p, const Setting_Desc& d, float x0, float x1);
float group_draw(Prefs_Ctx& p, std::string_view title, const std::vector<const Setting_Desc*>& rows,
                 float x0, float x1, float y);
bool setting_is_default(Settings_Ctx& s, const Setting_Desc& d);
// Values and labels of a choice setting.
void choice_list(Settings_Ctx& s, const Setting_Desc& d, std::vector<std::string>* values,
                 std::vector<std::string>* labels);
// The settings a search finds, page by page.
std::vector<std::pair<Pref_Page, std::vector<const Setting_Desc*>>>
search_results(Settings_Ctx& s, std::string_view query);
void dropdown_list_draw(Prefs_Ctx& p, float W, float H);
// Where a list of n rows of width w opens under or over the anchor in a panel H high.
struct Dropdown_Place {
    float x0 = 0, y0 = 0, x1 = 0, y1 = 0, row_h = 0;
    int64_t columns = 1, rows_per = 0;
};
Dropdown_Place dropdown_place(float scale, int64_t n, float w, const float anchor[4], float H);
// The scrolled content column: the first y of its content, and its end.
float prefs_scroll_begin(Prefs_Ctx& p, float x0, float x1, float top, float H);
void prefs_scroll_end(Prefs_Ctx& p, float y_end, float W, float H);
// The largest scroll position of the last draw.
float scroll_max(const Prefs_State& st);
// The scroll position glided to (a running glide moves it on).
void scroll_glide_to(Prefs_Ctx& p, float target);
void scroll_set(Prefs_State& st, float pos); // at once, no glide

// The Account page's card from y; the y below it (account_page.cpp).
float account_page_draw(Prefs_Ctx& p, Cloud_State& c, float x0, float x1, float y);

// Opening at a page (none: keep the page), and closing.
void prefs_open_at(Prefs_State& st, const Pref_Page* page);
void prefs_closed(Prefs_State& st);

// Input.
void prefs_key(Prefs_Ctx& p, int key, int mods);
void prefs_char(Prefs_Ctx& p, uint32_t cp);
void prefs_button(Prefs_Ctx& p, int button, int action);
void prefs_pointer_move(Prefs_Ctx& p);
// The page's scrolling through the scroll physics: wheel notches (positive toward the start),
// 48 px a notch, or a touchpad's smooth scroll of dy pixels, at t seconds.
void prefs_wheel(Prefs_Ctx& p, double notches, double t);
void prefs_touch(Prefs_Ctx& p, double dy, double t);
void focus_step(Prefs_Ctx& p, int d);
// Scrolls the focused control into view (a control of a rule's form with the whole form).
void focus_into_view(Prefs_Ctx& p, const Pref_Hit& h);
bool value_step(Prefs_Ctx& p, int d, bool vertical);
void slider_drag(Prefs_Ctx& p);

// The rules editor: the rule list, the outcomes, the open and the delete-armed rule.
struct Trig_Out {
    int64_t at = 0; // wall clock, nanoseconds
    std::string rule, reason, where_, outcome;
    bool held = false;
};
// The editable fields of a rule's form.
enum class TF : uint8_t { None, Name, Match, Try, Folder, Text, Every, Pct, Per_Hour, Gap };
constexpr int tf_count = 10;
// The pieces of the rules card, top to bottom; Name to Ask are the open rule's form.
enum class Trig_Item_Kind : uint8_t {
    Header,
    Intro,
    Row,
    Name,
    Fires_On,
    Match,
    Try,
    Listen,
    Folder,
    Events,
    Every,
    Context,
    Then,
    Which_Agent,
    Where,
    Text,
    Quote,
    Limits,
    Wait,
    Ask,
    Buttons,
    Hint
};
struct Rules_Editor {
    Trig_List list;
    std::vector<Trig_Out> log; // newest last
    int64_t open_id = 0, delete_armed = 0;
    std::vector<std::pair<float, float>> row_extents;
    int64_t now_wall_ns = 0; // a fixed clock for tests; 0 reads the wall clock
    // The form: one edit area serves the focused field, loaded from the rule when the focus
    // or the open rule changes; the other fields are drawn through the display area.
    Text_Area edit, display;
    TF loaded_field = TF::None;
    int64_t loaded_rule = 0;
    std::string try_text; // one line to try every rule on, never saved
    float field_rect[tf_count][4] = {};
    bool field_drag = false; // the pointer button went down in a field
    int64_t drag_row = -1;   // the rule row being dragged by its grip
};
// The App's rules and their editor (made at the first use); the panel's, as its context has it.
Rules_Editor& rules_editor(App& app);
inline Rules_Editor& rules_editor(const Prefs_Ctx& p) { return *p.env.rules; }
// "Just now", "%d min ago", "%d h ago", "Yesterday", "%d days ago".
std::string ago_text(int64_t t_ns, int64_t now_ns);
std::string row_how(const Trig& r);
// The rules card and the outcomes card from y; the y below them.
float trig_page_draw(Prefs_Ctx& p, float y, float left, float right);
// A key on a focused rule row; true when taken.
bool trig_key(Prefs_Ctx& p, int key, int mods, int64_t now_ns);
bool trig_hit_act(Prefs_Ctx& p, const Pref_Hit& h, int64_t now_ns);

// The rule form: items, fields and their editing.
TF focused_field(const Prefs_State& st);
std::string tf_text(const Prefs_Ctx& p, const Trig& r, TF f);
// Fills the edit area from the focused field when the field or the open rule changed.
void trig_field_load(Prefs_Ctx& p);
// Stores the edit area's text into the open rule's focused field.
void tf_commit(Prefs_Ctx& p, int64_t now_ns);
// A key, typed text or a paste for the focused rule field; true when taken.
bool trig_field_key(Prefs_Ctx& p, int key, int mods, int64_t now_ns);
bool trig_field_insert(Prefs_Ctx& p, std::string_view text, int64_t now_ns);
// The caret of the focused rule field at the pointer.
void trig_field_point(Prefs_Ctx& p, bool extend);
// The open form's items after the rule's row (kinds and heights), and one item drawn.
std::vector<std::pair<Trig_Item_Kind, float>> form_items(Prefs_Ctx& p, const Trig& r, float cw);
void form_part(Prefs_Ctx& p, Trig_Item_Kind k, Trig& r, float cl, float cr, float top,
               float height);
std::vector<std::string> event_labels();
bool form_hit_act(Prefs_Ctx& p, const Pref_Hit& h, int64_t now_ns);
// The editor's controls.
void trig_switch(Prefs_Ctx& p, bool on, std::string_view key, int64_t index, float x0, float y0,
                 float x1, float y1);
struct Chip_Rect {
    float x0, y0, x1, y1;
};
float flow(Prefs_Ctx& p, const std::vector<std::string>& labels, float left, float right, float top,
           std::vector<Chip_Rect>* out);
void trig_segments(Prefs_Ctx& p, const std::vector<std::string>& labels,
                   const std::vector<Chip_Rect>& rects, int64_t selected, std::string_view key);
void trig_field(Prefs_Ctx& p, TF field, std::string_view text, std::string_view placeholder,
                float x0, float y0, float x1, float y1);
void trig_label(Prefs_Ctx& p, std::string_view text, float x, float y);

// The consent card, in any window: its text, drawing and answers.
std::string confirm_message(Settings_Ctx& s);
void prefs_confirm_draw(Prefs_Ctx& p, float W, float H);
// What a key does to the consent card: as on every question card, and Space answers as Enter
// does, with the focused button.
Answer_Key consent_answer_key(int key, int mods);
// Keys while the card is up; true when an answer was given.
bool confirm_key(Prefs_Ctx& p, int key, int mods);
void confirm_button(Prefs_Ctx& p, int button, int action);

} // namespace app
