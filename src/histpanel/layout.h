// The history panel's layout: every rectangle and positioned text the view draws and hit-tests,
// rebuilt from the model and the text metrics on each draw: the frame over the split, the
// title row with mode tabs and filter chips (or the "Filters" button and its menu), the query
// field, the rows with their scrollbar, the empty state and the foot; then the rows themselves
// (one line or several), text wrapping, folder, time and duration texts, and the row under a
// point, and the scroll bar's pointer logic. Entry points: layout_make, layout_rows, wrap_spans,
// row_at, scroll_update, dump_layout.
// Covered by src/histpanel/test/histpanel_test.cpp (with layout goldens).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "src/histpanel/state.h"

namespace histpanel {

struct Text_Size {
    float w = 0, h = 0;
};

// (text size in pixels, user data, text, monospace, bold) -> width and height.
using Measure_Fn = Text_Size (*)(float size, void* user, std::string_view text, bool mono,
                                 bool bold);

struct Panel_Metrics {
    float scale = 1;
    Measure_Fn measure = nullptr;
    void* user = nullptr;
    std::string home;
    int64_t now = 0;        // wall clock, ns
    int64_t utc_offset = 0; // ns
    int64_t rows_hint = 0;  // 0 or less: 10
    uint8_t flag = 0;       // copied into the layout for the view
    bool glide = false;     // the view animates scrolling
};

struct Rect {
    float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

enum Text_Role : uint8_t {
    Role_Title = 0,
    Role_Query = 1,
    Role_Chip = 2,
    Role_Chip_Key = 3,
    Role_Command = 4,
    Role_Folder = 5,
    Role_Time = 6,
    Role_Duration = 7,
    Role_Success = 8,
    Role_Status = 9,
    Role_Pin = 10,
    Role_Key_Cap = 11,
    Role_Key_Label = 12,
    Role_More = 13,
    Role_Undo = 14,
    Role_Empty = 15,
    Role_Menu_Label = 16,
    Role_Menu_Key = 17,
    Role_Snippet = 18,
    Role_Tab = 19,
};

struct Panel_Text {
    uint8_t role = 0;
    Rect rect;
    float extra = 0;
    std::string text;
    Rect cap; // key caps: the cap's box
};

struct Chip {
    int64_t bit = 0;
    float w = 0, h = 0;
    Rect rect;
    bool on = false;
    Panel_Text label, hint; // hint: role 0 and no text when not shown
    std::string tooltip, name;
};

struct Mode_Tab {
    uint8_t mode = 0;
    float w = 0, h = 0;
    bool on = false;
    Panel_Text label;
    std::string tooltip, name;
    Rect rect;
};

enum : uint8_t { Menu_Heading = 0, Menu_Separator = 1, Menu_Entry = 2 };

struct Menu_Row {
    uint8_t kind = Menu_Entry;
    int64_t filter = -1; // the entry's filter bit
    bool checked = false;
    std::string label, key;
    Rect rect;
};

struct Row_Box {
    float top = 0, height = 0;
    bool multi = false;
    std::vector<Panel_Text> texts; // relative to the row's top and the rows' text start
};

struct Pad_Box {
    int32_t kind = 0;
    Rect rect;
    int64_t parent = -1;
    std::string name;
};

struct Clip_Check {
    std::string name;
    Rect row, rows;
    int edge = 0; // 1: cut by the top, 0: by the bottom
    float clearance = 0;
};

struct Panel_Layout {
    float scale = 1, cell = 0;
    Rect panel, inner;
    bool opens_below = false;
    Panel_Text title, query;
    int64_t query_start = 0;
    float caret_x = 0;
    std::vector<Chip> chips;
    std::vector<Mode_Tab> tabs;
    bool chips_hidden = false;
    Chip filters;
    bool menu_shown = false;
    Rect menu;
    std::vector<Menu_Row> menu_rows;
    std::vector<Panel_Text> menu_texts;
    Rect rows_rect;
    float text_x0 = 0, text_x1 = 0;
    std::vector<Row_Box> rows;
    float content = 0;
    bool scrollbar = false;
    Rect scrollbar_rect;
    std::vector<Panel_Text> empty;
    Rect foot;
    std::vector<Panel_Text> foot_texts;
    int64_t last_visible = -1, rows_per_page = 1;
    float row_margin = 0;
    std::vector<std::pair<float, float>> spans;
    uint8_t flag = 0;
    std::vector<Pad_Box> boxes;
    std::vector<Clip_Check> clips;
    Panel_Metrics metrics;
};

// The scroll bar under the pointer: the thumb being dragged (and where it was taken), the
// pointer over the bar, and paging after a press on the track (-1 toward the start, +1 toward
// the end, 0 none).
struct Scroll_Grip {
    bool drag = false, hover = false;
    float grab = 0;
    int paging = 0;
};

// The bar's pointer logic along its axis: `pointer` is the pointer's coordinate, `on_track`
// whether it lies in the track, `grab` a press on the bar, `held` the left button. A press on
// the thumb starts a drag, one beside it pages by 0.9 of the visible extent (and holding it
// goes on by a tenth of that while the pointer stays beyond the thumb). Returns the offset,
// within 0 .. content - visible.
float scroll_update(Scroll_Grip& g, const Rect& track, float visible, float content, float offset,
                    float pointer, bool on_track, bool grab, bool held, float scale);

struct Wrap_Span {
    int64_t start = 0, end = 0;
};

// Lays the panel out over the area (the split's text area) next to the anchor line; writes
// the scroll and paging values back into the model.
Panel_Layout layout_make(Panel_State& st, const Panel_Metrics& m, float ax0, float ay0, float ax1,
                         float ay1, float anchor_top, float anchor_bottom);
// The rows for the layout's text span.
void layout_rows(const Panel_State& st, Panel_Layout& l, const Panel_Metrics& m);
// The foot's height; with emit, its texts are appended below top.
float foot_block(const Panel_State& st, Panel_Layout& l, const Panel_Metrics& m, bool emit,
                 float width, float top);
std::vector<Wrap_Span> wrap_spans(const Panel_Metrics& m, std::string_view text, bool mono,
                                  float width, float size, float cell);
// The row under a window point, or -1.
int64_t row_at(const Panel_State& st, const Panel_Layout& l, float x, float y);

// Display columns: wide East Asian, Hangul, CJK, fullwidth and emoji characters count two.
int64_t columns(std::string_view text);
std::string folder_text(std::string_view folder, std::string_view home);
std::vector<std::string_view> wrap_path(const Panel_Metrics& m, std::string_view text, float width);
std::string time_text(int64_t now, int64_t start, int64_t utc_offset);
// Empty when the row shows no duration.
std::string duration_text(int64_t duration, int32_t status);

// The layout as text, one record a line, for golden files.
std::string dump_layout(const Panel_Layout& l);

} // namespace histpanel
