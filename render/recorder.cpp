// Recording back end: walks a batch's commands the way the real back ends do.
#include "render/recorder.h"

#include <algorithm>
#include <cstring>

namespace render {

void recorder_draw(Recording_Renderer& r, const UI_Batch& b, UI_Layer layer) {
    int64_t n = (int64_t)b.cmds.len;
    int64_t split = std::clamp<int64_t>(b.split, 0, n);
    int64_t from = layer == UI_Layer::Over ? split : 0;
    int64_t to = layer == UI_Layer::Under ? split : n;
    for (int64_t i = from; i < to; ++i) {
        const UI_Cmd& c = b.cmds[i];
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
        d.in_range = (int64_t)c.first + c.count <= limit && c.count % 3 == 0 &&
                     (d.kind != UI_Cmd_Kind::Effect || c.push <= b.pushes.len);
        r.calls.push_back(d);
    }
}

void recorder_copy_frame(Soft_Frame& f, const UI_Batch& b) {
    f.verts.assign(b.verts.begin(), b.verts.end());
    f.glyph_verts.assign(b.glyph_verts.begin(), b.glyph_verts.end());
    f.image_verts.assign(b.image_verts.begin(), b.image_verts.end());
    f.cmds.assign(b.cmds.begin(), b.cmds.end());
    f.pushes.assign(b.pushes.begin(), b.pushes.end());
    f.scene_data.assign(b.scene_data.begin(), b.scene_data.end());
    f.split = std::min<int64_t>((int64_t)b.cmds.len, b.split);
    f.weight = b.weight;
}

} // namespace render
