// A film's captions on its picture: the caption the video pump handed over, taken without
// waiting, laid out over the fitted picture by each line's look (keypad alignment, margins,
// position and size in the play area's units; plain SRT and WebVTT lines at the bottom centre)
// and drawn through the interface text path with a shadow; picture captions (PGS) as a texture
// each, placed by their position in the caption's picture area scaled to the fitted picture.
// Entry points: media_caption_take, media_caption_layout, media_caption_pictures,
// media_caption_picture_rect, media_captions_draw. Covered by src/app/media/test/caption_test.cpp
// and src/app/program/test/media_window_test.py.
#include <algorithm>
#include <cmath>

#include "media/confined/pump.h"
#include "render/soft/renderer.h"
#include "src/app/core/app.h"
#include "src/app/media/view.h"

namespace app {

namespace {

render::UI_Color colour_of(const uint8_t c[4]) {
    return {c[0] / 255.0f, c[1] / 255.0f, c[2] / 255.0f, c[3] / 255.0f};
}

// One row of a line: its pieces' text and runs, cut at the line feeds of the text.
struct Row_Part {
    std::string text;
    const subtitle::Text_Run* run;
};
using Row = std::vector<Row_Part>;

std::vector<Row> rows_of(const video::Caption& c, const video::Caption_Line& line) {
    std::vector<Row> rows(1);
    for (int64_t i = line.first_run; i < line.first_run + line.run_count && i < c.runs.len; ++i) {
        const subtitle::Text_Run& run = c.runs.data[i];
        if (run.text_offset < 0 || run.text_len < 0 || run.text_offset + run.text_len > c.text.len)
            continue;
        std::string_view t(reinterpret_cast<const char*>(c.text.data) + run.text_offset,
                           (size_t)run.text_len);
        for (size_t at = 0;;) {
            size_t nl = t.find('\n', at);
            std::string piece(t.substr(at, nl == std::string_view::npos ? nl : nl - at));
            if (!piece.empty()) rows.back().push_back({media_shown_text(piece), &run});
            if (nl == std::string_view::npos) break;
            rows.emplace_back();
            at = nl + 1;
        }
    }
    return rows;
}

} // namespace

bool media_caption_take(confined::Video& v) {
    if (!v.picture_lock.try_lock()) return false;
    const bool changed = v.caption_changed;
    if (changed) {
        // The one shown before goes back to the pump's slot, which frees it with the next.
        std::swap(v.caption_new, v.caption_shown);
        v.caption_changed = false;
    }
    v.picture_lock.unlock();
    return changed;
}

std::vector<Caption_Piece> media_caption_layout(const video::Caption& c, float x0, float y0,
                                                float x1, float y1, float scale,
                                                const Text_Width& width) {
    std::vector<Caption_Piece> out;
    const float pw = x1 - x0, ph = y1 - y0;
    if (pw < 1 || ph < 1) return out;
    const float sx = pw / std::max(c.play_res_x, 1.0f), sy = ph / std::max(c.play_res_y, 1.0f);
    // The rows of the lines placed by alignment alone stack: bottom lines upwards from the
    // bottom margin, top lines downwards, middle lines around the centre.
    struct Placed {
        std::vector<Row> rows;
        const video::Caption_Line* line;
        float px;
    };
    std::vector<Placed> band[3];
    std::vector<Placed> positioned;
    for (int64_t i = 0; i < c.lines.len; ++i) {
        const video::Caption_Line& line = c.lines.data[i];
        const subtitle::Look& look = line.look;
        float px = look.styled && look.font_size > 0 ? look.font_size * sy
                                                     : std::max(std::round(14 * scale), ph / 16);
        px = std::clamp(std::round(px), 8.0f, std::max(8.0f, ph / 3));
        Placed p{rows_of(c, line), &line, px};
        int a = look.alignment >= 1 && look.alignment <= 9 ? look.alignment : 2;
        if (look.has_position) positioned.push_back(std::move(p));
        else band[(a - 1) / 3].push_back(std::move(p));
    }
    auto put = [&](const Placed& p, float left, float right, int column, float top) {
        const subtitle::Look& look = p.line->look;
        const float lh = std::round(p.px * 1.25f);
        for (const Row& row : p.rows) {
            float w = 0;
            for (const Row_Part& part : row) w += width(p.px, part.text);
            float x = column == 0 ? left : column == 2 ? right - w : (left + right - w) / 2;
            for (const Row_Part& part : row) {
                Caption_Piece piece;
                piece.text = part.text;
                piece.x = std::round(x), piece.baseline = std::round(top + p.px);
                piece.px = p.px;
                piece.bold = part.run->bold || look.bold;
                piece.italic = part.run->italic || look.italic;
                piece.colour = part.run->has_colour ? colour_of(part.run->colour)
                               : look.styled        ? colour_of(look.primary)
                                                    : render::UI_Color{1, 1, 1, 1};
                piece.shadow = look.styled && look.outline_colour[3] > 0
                                   ? colour_of(look.outline_colour)
                                   : render::UI_Color{0, 0, 0, 0.85f};
                x += width(p.px, part.text);
                out.push_back(std::move(piece));
            }
            top += lh;
        }
    };
    auto height = [](const Placed& p) { return std::round(p.px * 1.25f) * (float)p.rows.size(); };
    for (int b = 0; b < 3; ++b) {
        float total = 0;
        for (const Placed& p : band[b]) total += height(p);
        float top = 0;
        for (size_t k = 0; k < band[b].size(); ++k) {
            const Placed& p = band[b][k];
            const subtitle::Look& look = p.line->look;
            const float mv = look.styled ? look.margin_v * sy : std::round(ph * 0.05f);
            if (k == 0) top = b == 0 ? y1 - mv - total : b == 2 ? y0 + mv : (y0 + y1 - total) / 2;
            const float ml = look.styled ? look.margin_l * sx : std::round(pw * 0.05f);
            const float mr = look.styled ? look.margin_r * sx : std::round(pw * 0.05f);
            int a = look.alignment >= 1 && look.alignment <= 9 ? look.alignment : 2;
            put(p, x0 + ml, x1 - mr, (a - 1) % 3, top);
            top += height(p);
        }
    }
    // A line with a position: its alignment says which point of the block stands there.
    for (const Placed& p : positioned) {
        const subtitle::Look& look = p.line->look;
        int a = look.alignment >= 1 && look.alignment <= 9 ? look.alignment : 2;
        const float ax = x0 + look.pos_x * sx, ay = y0 + look.pos_y * sy, h = height(p);
        const float top = (a - 1) / 3 == 0 ? ay - h : (a - 1) / 3 == 2 ? ay : ay - h / 2;
        const int column = (a - 1) % 3;
        // The row is laid out against the anchor: from it, up to it, or around it.
        const float span = pw;
        const float left = column == 0 ? ax : column == 2 ? ax - span : ax - span / 2;
        put(p, left, left + span, column, top);
    }
    return out;
}

void media_caption_pictures_free(Media_View& v) {
    for (Caption_Texture& t : v.caption_textures)
        if (t.texture && v.caption_renderer) render::texture_retire(*v.caption_renderer, t.texture);
    v.caption_textures.clear();
    v.caption_renderer = nullptr;
}

void media_caption_pictures(Media_View& v, const video::Caption& c, render::Renderer* r,
                            bool changed) {
    if (!changed && v.caption_renderer == r) return;
    media_caption_pictures_free(v);
    if (!r) return;
    v.caption_renderer = r;
    std::vector<uint8_t> px;
    for (const subtitle::Caption_Picture& p : c.pictures) {
        if (!p.pixels || p.width < 1 || p.height < 1) continue;
        // The subtitle's colours are straight; the renderer's textures are premultiplied.
        px.assign(p.pixels, p.pixels + p.width * p.height * 4);
        for (size_t i = 0; i < px.size(); i += 4)
            for (size_t k = 0; k < 3; ++k)
                px[i + k] = (uint8_t)((px[i + k] * px[i + 3] + 127) / 255);
        render::Texture* t =
            render::texture_create(*r, p.width, p.height, 1, render::format_r8g8b8a8_unorm);
        if (!t) continue;
        render::texture_upload(*r, t, px.data(), (int64_t)px.size());
        v.caption_textures.push_back({t, p.x, p.y, p.width, p.height});
    }
}

Caption_Rect media_caption_picture_rect(const video::Caption& c, const Caption_Texture& t, float x0,
                                        float y0, float x1, float y1) {
    const float kx = c.picture_width > 0 ? (x1 - x0) / (float)c.picture_width : 0;
    const float ky = c.picture_height > 0 ? (y1 - y0) / (float)c.picture_height : 0;
    return {std::round(x0 + (float)t.x * kx), std::round(y0 + (float)t.y * ky),
            std::round(x0 + (float)(t.x + t.width) * kx),
            std::round(y0 + (float)(t.y + t.height) * ky)};
}

void media_slant_glyphs(render::UI_Batch& b, int64_t from, float baseline) {
    for (int64_t i = std::max<int64_t>(from, 0); i < b.glyph_verts.len; ++i) {
        render::Vec2& at = b.glyph_verts[i].pos;
        at.x += (baseline - at.y) * caption_slant;
    }
}

void media_captions_draw(App& app, render::UI_Batch& b, const Media_View& v, float x0, float y0,
                         float x1, float y1, float scale) {
    if (!v.video) return;
    const video::Caption& c = v.video->caption_shown;
    for (const Caption_Texture& t : v.caption_textures) {
        Caption_Rect at = media_caption_picture_rect(c, t, x0, y0, x1, y1);
        if (at.x1 > at.x0 && at.y1 > at.y0)
            render::ui_image_rect(b, t.texture, at.x0, at.y0, at.x1, at.y1, {0, 0}, {1, 1});
    }
    if (c.lines.len == 0 || !app.wins.view.label || !app.wins.view.label_width) return;
    Text_Width width = [&](float px, std::string_view t) {
        return app.wins.view.label_width(app, px, t);
    };
    for (const Caption_Piece& piece : media_caption_layout(c, x0, y0, x1, y1, scale, width)) {
        auto draw =
            piece.bold && app.wins.view.label_bold ? app.wins.view.label_bold : app.wins.view.label;
        const float d = std::max(1.0f, std::round(piece.px / 14));
        const int64_t first = b.glyph_verts.len;
        draw(app, b, piece.x + d, piece.baseline + d, piece.px, piece.text, piece.shadow);
        if (piece.italic) media_slant_glyphs(b, first, piece.baseline + d);
        const int64_t second = b.glyph_verts.len;
        draw(app, b, piece.x, piece.baseline, piece.px, piece.text, piece.colour);
        if (piece.italic) media_slant_glyphs(b, second, piece.baseline);
    }
}

} // namespace app
