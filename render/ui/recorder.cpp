// Recording back end: walks a batch's commands the way the real back ends do.
#include "render/ui/recorder.h"

#include <algorithm>
#include <cstring>

namespace render {

// Turns each command of the chosen layer into a Draw_Call, in batch order, and appends it to the
// recorder's calls without clearing earlier ones. The command's kind decides which fields are
// copied and which vertex array bounds it.
void recorder_draw(Recording_Renderer& r, const UI_Batch& b, UI_Layer layer) {
    int64_t n = (int64_t)b.cmds.len;
    // Clamped so that a split outside the commands still gives valid loop bounds.
    int64_t split = std::clamp<int64_t>(b.split, 0, n);
    int64_t from = layer == UI_Layer::Over ? split : 0;
    int64_t to = layer == UI_Layer::Under ? split : n;
    for (int64_t i = from; i < to; ++i) {
        const UI_Cmd& c = b.cmds[i];
        // Fields that do not belong to the kind stay zero or null.
        Draw_Call d{};
        d.kind = ui_cmd_kind(c);
        d.first = c.first;
        d.count = c.count;
        std::memcpy(d.clip, c.clip, sizeof d.clip);
        d.ink = c.ink;
        int64_t limit = 0;
        switch (d.kind) {
        case UI_Cmd_Kind::Effect:
            d.push = c.push;
            d.blend = c.blend;
            d.effect = c.effect;
            limit = b.verts.len;
            break;
        case UI_Cmd_Kind::Image:
            d.texture = c.texture;
            d.opacity = 1 - c.fade;
            limit = b.image_verts.len;
            break;
        case UI_Cmd_Kind::Glyph:
            d.atlas = c.atlas;
            d.weight = b.weight;
            limit = b.glyph_verts.len;
            break;
        case UI_Cmd_Kind::Mesh:
            d.blend = c.blend;
            d.effect = c.effect;
            limit = b.verts.len;
            break;
        }
        // Widened to 64 bits so that first + count cannot wrap. First 6 and count 6 against a
        // limit of 10 give 12, out of range; a count that is not whole triangles fails too.
        d.in_range = (int64_t)c.first + c.count <= limit && c.count % 3 == 0 &&
                     (d.kind != UI_Cmd_Kind::Effect || c.push <= b.blocks.len);
        r.calls.push_back(d);
    }
}

} // namespace render
