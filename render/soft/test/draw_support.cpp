// Test support: item drawing without the pool, frames through it, and golden files; the back
// ends' lines go to stderr, as the programs send them, for the tests that read them there.
#include "render/soft/test/draw_support.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include "image/image.h"
#include "render/soft/soft_glyph.h"
#include "render/ui/scene_fx.h"

using namespace render;

namespace render_test {

// Builds pictures of a UI batch in memory and measures them against stored PNGs. One path makes a
// frame only to expand the batch into items and rasterises them on the calling thread; the other
// submits the frame and reads back what it captured. Both return w * h pixels in 0xAARRGGBB, row
// by row, which the golden comparison takes as they are. The comma expression below installs the
// log sink while this file's statics are initialised, and the constant exists only to carry that
// side effect.
[[maybe_unused]] const bool logged_to_stderr = (
    render::log_line = [](const char* line) { std::fprintf(stderr, "%s\n", line); }, true);

void pixel_cmd_raw(UI_Batch& b, const Pixel_Block& e, float x0, float y0, float x1, float y1) {
    UI_Cmd c{};
    std::memcpy(c.clip, b.clip, sizeof c.clip);
    // Taken before the vertices are pushed, so it is the index of this command's first vertex.
    c.first = (uint32_t)b.verts.len;
    c.count = 6;
    const Vec2 v[6] = {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y0}, {x1, y1}, {x0, y1}};
    bool ok = base::array_push(b.blocks, e);
    // Read after the push, so the number is one-based: the first block in a batch gets 1.
    c.push = (uint16_t)b.blocks.len;
    ok = ok && base::array_push(b.cmds, c);
    for (const Vec2& p : v)
        ok = ok && base::array_push(b.verts, UI_Vertex{p, {255, 255, 255, 255}});
    if (!ok) std::abort();
}

void bands_scene_soft(const Scene_In& in, const Scene_Env& env, float out[4]) {
    // With a width of 200, x = 150 gives band 3; x = 200 would give 4, and the clamp keeps it at
    // 3.
    float k = std::clamp(std::floor(in.pos[0] / in.size[0] * 4.0f), 0.0f, 3.0f);
    float image = 1;
    if (Soft_Texture* t = env.images[5])
        image = scn_linear((float)((t->levels[0].pixels[0] >> 16) & 255) / 255.0f);
    const UI_Vec4 v = scn_v(env, k);
    for (int c = 0; c < 4; ++c) out[c] = v.v[c] * image;
}

std::vector<uint32_t> draw_items(Renderer& r, const UI_Batch& b, int64_t w, int64_t h,
                                 uint32_t clear) {
    std::vector<uint32_t> px((size_t)(w * h), clear);
    Soft_Frame* f = soft_frame_make(r, nullptr, b, w, h, clear);
    base::Array<UI_Item> items;
    {
        // The lock covers only the copying of the entries; drawing below works from the frame's
        // own list. Pages that are not ready are passed over, but keep their index.
        std::shared_lock hold(r.atlas_lock);
        if (!base::array_resize(f->atlases, r.atlases.len)) std::abort();
        for (int64_t i = 0; i < r.atlases.len; ++i)
            if (r.atlases[i] && r.atlases[i]->ready)
                f->atlases[i] =
                    Atlas_Entry{r.atlases[i]->texture->cpu, r.atlases[i]->distance_range, 0};
    }
    ui_items(r, f->ui, w, h, items, f->atlases);
    Pixel_Target t{px.data(), w, 0, 0, w, h};
    glyph_cache_read_lock();
    for (const UI_Item& it : items) ui_item_draw(r, f->ui, it, t, *soft_scratch(), f->atlases);
    glyph_cache_read_unlock();
    base::array_free(items);
    soft_frame_free(f);
    return px;
}

std::vector<uint32_t> draw_frame(Renderer& r, const UI_Batch& b, int64_t w, int64_t h,
                                 uint32_t clear) {
    Render_Target* t = soft_target_offscreen();
    std::vector<uint8_t> shot((size_t)(w * h * 4));
    Capture c{shot.data(), (int64_t)shot.size()};
    Soft_Frame* f = soft_frame_make(r, t, b, w, h, clear);
    // The frame holds a pointer to this local, so it must be set before the submit, and the
    // function may not return until the renderer is idle.
    f->capture = &c;
    soft_frame_submit(r, f);
    soft_flush(r);
    soft_wait_idle(r);
    soft_target_free(t);
    std::vector<uint32_t> px((size_t)(w * h));
    std::memcpy(px.data(), shot.data(), shot.size());
    return px;
}

int golden_difference(const std::string& name, const std::vector<uint32_t>& pixels, int64_t w,
                      int64_t h, std::string& why) {
    std::string path = "test/golden/" + name + ".png";
    std::vector<uint8_t> rgba((size_t)(w * h * 4));
    for (int64_t i = 0; i < w * h; ++i) {
        uint32_t p = pixels[(size_t)i];
        uint8_t* q = &rgba[(size_t)(4 * i)];
        // PNG wants the bytes as R, G, B, A: 0xFF336699 becomes 33 66 99 FF.
        q[0] = (uint8_t)(p >> 16), q[1] = (uint8_t)(p >> 8), q[2] = (uint8_t)p,
        q[3] = (uint8_t)(p >> 24);
    }
    const char* write = std::getenv("KIVO_WRITE_GOLDEN");
    if (write && std::string(write) == "1") {
        image::Bytes_Result png = image::png_encode_rgba(rgba, w, h, base::Allocator{});
        if (png) {
            std::ofstream(path, std::ios::binary).write((const char*)png->data, png->len);
            base::array_free(*png);
        }
    }
    // Any nonzero status ends here, so a missing pngcheck fails just as a missing file does.
    if (std::system(("pngcheck -q " + path + " >/dev/null").c_str()) != 0) {
        why = "pngcheck refuses " + path;
        return -1;
    }
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
    image::Image_Result img = image::decode(bytes, base::Allocator{});
    // A picture of another size counts as unreadable, which also keeps the loop below inside both
    // buffers.
    if (!img || img->width != w || img->height != h) {
        why = "cannot read " + path;
        if (img) image::decoded_image_free(*img);
        return -1;
    }
    // The maximum, not a mean, with alpha included: one channel off by 3 gives 3.
    int worst = 0;
    for (int64_t i = 0; i < w * h * 4; ++i)
        worst = std::max(worst, std::abs((int)img->pixels[i] - (int)rgba[(size_t)i]));
    image::decoded_image_free(*img);
    return worst;
}

} // namespace render_test
