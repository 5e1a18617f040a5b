// A renderer that records what it would draw from a UI_Batch: one draw call per command of the
// chosen layer, with the command-kind rule every back end uses. Stands in for the GPU back ends
// until they exist. Entry point: recorder_draw.
// Covered by render/ui/test/ui_draw_test.cpp.
#pragma once

#include <cstdint>
#include <vector>

#include "render/ui/ui_draw.h"

namespace render {

struct Draw_Call {
    UI_Cmd_Kind kind;
    uint32_t first, count; // vertices in the array of the command's kind
    float clip[4];
    uint32_t atlas;   // glyph calls
    Texture* texture; // image calls
    uint16_t push;    // effect calls
    float opacity;    // image calls: 1 − fade
    uint8_t blend;
    uint16_t effect;
    uint8_t ink;
    float weight;  // text weight handed to glyph calls
    bool in_range; // the vertices lie inside their array
};

struct Recording_Renderer {
    std::vector<Draw_Call> calls;
};

// Appends one call per command of `layer`: Under is the commands before the split, Over the
// rest, All every command.
void recorder_draw(Recording_Renderer& r, const UI_Batch& b, UI_Layer layer);

} // namespace render
