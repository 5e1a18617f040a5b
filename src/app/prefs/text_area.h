// A small editable text area for the interface's own fields: the text with a caret and a
// selection anchor (byte offsets at character starts), one-line or wrapped over several lines,
// optionally taking digits only. It knows no font: widths and text drawing come from the
// caller. Entry points: ta_insert, ta_key, ta_caret_pos, ta_lines, ta_draw.
// Covered by src/app/prefs/test/text_area_test.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "render/ui/ui_draw.h"

namespace app {

struct Text_Area {
    std::string text;
    size_t caret = 0, anchor = 0;
    bool multi_line = false, digits_only = false;
    float scroll = 0; // how far a one-line area is scrolled left to keep the caret in sight
};

// What the area needs of the interface face.
struct Ta_Face {
    float (*width)(void* user, float px, std::string_view text) = nullptr;
    float (*label)(void* user, render::UI_Batch& b, float x, float baseline, float px,
                   std::string_view text, render::UI_Color colour, bool bold) = nullptr;
    void* user = nullptr;
};

// Answers of ta_key.
enum : int { Ta_Not_Taken = 0, Ta_Taken = 1, Ta_Commit = 2, Ta_Leave = 3 };

void ta_set(Text_Area& a, std::string_view text);
// Inserts at the caret over the selection; carriage returns dropped, line feeds made blanks
// in a one-line area, the whole insert refused in a digits-only area when any byte is not a
// digit. True when the text changed.
bool ta_insert(Text_Area& a, std::string_view text);
// A key with the window system's key code and modifier bits (shift 1, ctrl 2, alt 4).
int ta_key(Text_Area& a, int key, int mods, const Ta_Face& f, const float rect[4], float size);
// Caret at the pointer within the text rectangle; without extend the anchor follows it.
void ta_caret_pos(Text_Area& a, bool extend, const Ta_Face& f, float x, float y,
                  const float rect[4], float size, float line_h);
// The lines the text shows at that width: byte ranges, a line feed ending a line, long lines
// broken after blanks, over-wide words cut at characters. At least one line.
std::vector<std::pair<size_t, size_t>> ta_layout(std::string_view text, bool multi_line,
                                                 const Ta_Face& f, float size, float width);
int64_t ta_lines(std::string_view text, const Ta_Face& f, float size, float width);

struct Ta_Look {
    float size = 13, line_h = 20;
    render::UI_Color text, placeholder, selection;
    bool focused = false, caret_on = true;
};
// Draws the text (or the placeholder while it is empty) inside the rectangle, clipped to it;
// a focused area shows its selection and caret.
void ta_draw(render::UI_Batch& b, Text_Area& a, std::string_view placeholder, const float rect[4],
             const Ta_Face& f, const Ta_Look& look);

} // namespace app
