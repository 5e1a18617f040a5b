// Pictures placed in a split: a process-wide cache of picture textures (one per picture and
// renderer, at most two made per split and pass), the placements drawn as textured rectangles
// below the cell backgrounds, between backgrounds and text, or over the text by their z index,
// and the ageing that retires textures unused for a while.
// Covered by term/draw/test/pictures_test.cpp and src/app/program/test/kivoterm_pictures_test.cpp.
#include "term/draw/pictures.h"

#include <vector>

#include "render/soft/renderer.h"

namespace termdraw {

namespace {

struct Picture_Entry {
    term::Picture* picture; // a counted reference
    render::Renderer* renderer;
    render::Texture* texture;
    int64_t last_use;
};

// The main thread's: every pass and ageing runs on it.
std::vector<Picture_Entry> g_entries;
int64_t g_counter = 0;

void retire(Picture_Entry& e) {
    render::texture_retire(*e.renderer, e.texture);
    term::picture_release(e.picture);
}

// The texture of a picture on this renderer, made (and counted in `made`) when new and fewer
// than picture_textures_per_pass were made in this pass; null when it must wait.
render::Texture* texture_of(render::Renderer& r, term::Picture* p, int* made) {
    for (Picture_Entry& e : g_entries)
        if (e.picture == p && e.renderer == &r) {
            e.last_use = g_counter;
            return e.texture;
        }
    if (*made >= picture_textures_per_pass || !p->pixels || p->width < 1 || p->height < 1)
        return nullptr;
    ++*made;
    render::Texture* t =
        render::texture_create(r, p->width, p->height, 1, render::format_r8g8b8a8_unorm);
    if (!t) return nullptr;
    render::texture_upload(r, t, p->pixels, p->width * p->height * 4);
    term::picture_acquire(p);
    g_entries.push_back(Picture_Entry{p, &r, t, g_counter});
    return t;
}

bool in_layer(int32_t z, Picture_Layer layer) {
    switch (layer) {
    case Picture_Layer::Under_Backgrounds: return z < picture_z_under_backgrounds;
    case Picture_Layer::Under_Text: return z >= picture_z_under_backgrounds && z < 0;
    case Picture_Layer::Over_Text: return z >= 0;
    }
    return false;
}

} // namespace

Picture_Rect picture_rect(const term::Snapshot_Picture& p, float cell_w, float cell_h) {
    // The placement was measured with the cell size of its time; a new text size scales it.
    float sx = p.cell_w > 0 ? cell_w / float(p.cell_w) : 1;
    float sy = p.cell_h > 0 ? cell_h / float(p.cell_h) : 1;
    Picture_Rect r;
    r.x0 = float(p.column) * cell_w + float(p.offset_x) * sx;
    r.y0 = float(p.row) * cell_h + float(p.offset_y) * sy;
    float w = p.display_w > 0 ? float(p.display_w) * sx : float(p.columns) * cell_w;
    float h = p.display_h > 0 ? float(p.display_h) * sy : float(p.rows) * cell_h;
    r.x1 = r.x0 + w;
    r.y1 = r.y0 + h;
    const term::Picture* pic = p.picture;
    float pw = pic && pic->width > 0 ? float(pic->width) : 1;
    float ph = pic && pic->height > 0 ? float(pic->height) : 1;
    // Source rectangles are in the picture's own pixels; a stored picture may be smaller.
    float kx = pic && pic->source_width > 0 ? pw / float(pic->source_width) : 1;
    float ky = pic && pic->source_height > 0 ? ph / float(pic->source_height) : 1;
    float sw = p.source_w > 0 ? float(p.source_w) * kx : pw;
    float sh = p.source_h > 0 ? float(p.source_h) * ky : ph;
    r.u0 = float(p.source_x) * kx / pw;
    r.v0 = float(p.source_y) * ky / ph;
    r.u1 = r.u0 + sw / pw;
    r.v1 = r.v0 + sh / ph;
    return r;
}

bool pictures_draw(render::Renderer* r, render::UI_Batch& out, const term::Snapshot& snap, float ox,
                   float oy, float cell_w, float cell_h, Picture_Layer layer, int* made) {
    bool waiting = false;
    if (!r) return false;
    for (const term::Snapshot_Picture& p : snap.pictures) {
        if (!p.picture || !in_layer(p.z, layer)) continue;
        render::Texture* t = texture_of(*r, p.picture, made);
        if (!t) {
            waiting = true; // made on a later pass
            continue;
        }
        Picture_Rect pr = picture_rect(p, cell_w, cell_h);
        render::ui_image_rect(out, t, ox + pr.x0, oy + pr.y0, ox + pr.x1, oy + pr.y1,
                              {pr.u0, pr.v0}, {pr.u1, pr.v1});
    }
    return waiting;
}

void pictures_age(render::Renderer& r) {
    ++g_counter;
    for (int64_t i = int64_t(g_entries.size()) - 1; i >= 0; --i) {
        Picture_Entry& e = g_entries[size_t(i)];
        if (e.renderer != &r) continue;
        if (int64_t(g_entries.size()) >= picture_textures_max ||
            g_counter - e.last_use >= picture_texture_passes) {
            retire(e);
            g_entries.erase(g_entries.begin() + i);
        }
    }
}

void pictures_textures_drop(render::Renderer& r) {
    for (int64_t i = int64_t(g_entries.size()) - 1; i >= 0; --i)
        if (g_entries[size_t(i)].renderer == &r) {
            retire(g_entries[size_t(i)]);
            g_entries.erase(g_entries.begin() + i);
        }
    if (g_entries.empty()) std::vector<Picture_Entry>().swap(g_entries);
}

int64_t picture_textures() { return int64_t(g_entries.size()); }

} // namespace termdraw
