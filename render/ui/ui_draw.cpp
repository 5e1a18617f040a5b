// Draw list records, growable arrays and the rules that open or extend commands.
#include "render/ui/ui_draw.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

#include "base/fastmath.h"
#include "base/utf8.h"

namespace render {

namespace {

// The two branches decode one sRGB channel to linear light, so 0.5 becomes about 0.214. Negative
// values take the division branch, which keeps powf away from a negative base.
float linear(float c) {
    return c <= 0.04045f ? c / 12.92f : base::fastmath::powf((c + 0.055f) / 1.055f, 2.4f);
}

// Alpha stays that of `c`, so mixing towards black or white changes the tint but not the opacity.
// k = 0 gives `c` and k = 1 gives `t`'s colour.
UI_Color toward(UI_Color c, UI_Color t, float k) {
    return UI_Color{c.r + (t.r - c.r) * k, c.g + (t.g - c.g) * k, c.b + (t.b - c.b) * k, c.a};
}

} // namespace

// The weights add up to 1, so black gives 0 and white 1. Alpha is ignored: a translucent colour is
// rated as if it were opaque.
float luminance(UI_Color c) {
    return 0.2126f * linear(c.r) + 0.7152f * linear(c.g) + 0.0722f * linear(c.b);
}

// The lighter colour goes on top, so argument order doesn't matter and the result is at least 1
// for channels in 0..1. The 0.05 keeps the divisor above zero for black; black against white gives
// 1.05 / 0.05 = 21.
float contrast_ratio(UI_Color a, UI_Color b) {
    float x = luminance(a), y = luminance(b);
    return (std::max(x, y) + 0.05f) / (std::min(x, y) + 0.05f);
}

UI_Color contrast_fix_2(UI_Color c, UI_Color bg, float ratio) {
    if (contrast_ratio(c, bg) >= ratio) return c;
    // Near luminance 0.18 black and white contrast about equally with the background (0.23 / 0.05
    // = 4.6 against 1.05 / 0.23 = 4.57), so this picks the end with more room.
    UI_Color target = luminance(bg) > 0.18f ? UI_Color{0, 0, 0, c.a} : UI_Color{1, 1, 1, c.a};
    // The target is the strongest contrast on this path; when even it falls short it is the best
    // answer, and the search below would have no passing end to start from.
    if (contrast_ratio(target, bg) < ratio) return target;
    // Bisection keeps `hi` at a mix that passes and `lo` at one that fails. Contrast crosses the
    // ratio once on the way to the target, even when the colour starts on the other side of the
    // background. Sixteen halvings narrow the gap to 1/65536.
    float lo = 0, hi = 1;
    for (int i = 0; i < 16; ++i) {
        float mid = (lo + hi) / 2;
        if (contrast_ratio(toward(c, target, mid), bg) >= ratio) hi = mid;
        else lo = mid;
    }
    // Return `hi`, not `lo` or the middle: it is the end known to meet the ratio.
    return toward(c, target, hi);
}

// Walks to the target in steps of 1/20 and takes the first that passes, so it may overshoot where
// contrast_fix_2 lands close to the limit. Grey 0.5 on white at ratio 4.5 gives 4.35 at 0.475 and
// 4.76 at 0.45, so 0.45 is returned; bisection stops near 0.465. An unreachable ratio gives plain
// black or white.
UI_Color contrast_fix(UI_Color c, UI_Color bg, float ratio) {
    if (contrast_ratio(c, bg) >= ratio) return c;
    const UI_Color target = luminance(bg) > 0.18f ? UI_Color{0, 0, 0, c.a} : UI_Color{1, 1, 1, c.a};
    for (int i = 1; i < 20; ++i) {
        const UI_Color step = toward(c, target, float(i) / 20);
        if (contrast_ratio(step, bg) >= ratio) return step;
    }
    return target;
}

UI_Rgba8 ui_pack_color(UI_Color c) {
    auto pack = [](float v) -> uint8_t {
        if (!(v > 0)) return 0; // also NaN
        if (v > 1) v = 1;
        // Adding 0.5 rounds to nearest: 0.5 packs to 128. The clamp above keeps 1 at 255.5, which
        // truncates to 255 and still fits the byte.
        return (uint8_t)(v * 255.0f + 0.5f);
    };
    return UI_Rgba8{pack(c.r), pack(c.g), pack(c.b), pack(c.a)};
}

UI_Cmd_Kind ui_cmd_kind(const UI_Cmd& c) {
    // The order of the tests decides: a push value makes an effect whatever the other fields hold,
    // and a command with none of the three set is a mesh.
    if (c.push != 0) return UI_Cmd_Kind::Effect;
    if (c.texture) return UI_Cmd_Kind::Image;
    if (c.glyph) return UI_Cmd_Kind::Glyph;
    return UI_Cmd_Kind::Mesh;
}

// ---- batch life ----

void ui_batch_reset(UI_Batch& b, float width, float height) {
    // Only the lengths go to zero; the storage stays for the next frame. `held` is left as it was,
    // so ui_batch_holds still answers after a reset.
    b.image_verts.len = b.verts.len = b.glyph_verts.len = b.cmds.len = 0;
    b.glyph_reqs.len = b.blocks.len = b.scene_data.len = b.emoji_reqs.len = 0;
    b.emoji_text.len = 0;
    b.kept.len = 0;
    // Both are compared with the command count, so a value left from a longer frame would stop
    // open_last from extending commands in this one.
    b.split = b.seal = 0;
    b.fonts_pending = false;
    b.ink = b.blend = 0;
    b.effect = 0;
    b.clip[0] = b.clip[1] = 0;
    b.clip[2] = width;
    b.clip[3] = height;
}

void ui_clip_axis(float lo, float hi, int64_t size, int64_t& a0, int64_t& a1) {
    // A value unequal to itself is NaN: a NaN `lo` reads as 0 and a NaN `hi` as `size`, leaving
    // that side unclipped.
    double l = lo == lo ? std::max((double)lo, 0.0) : 0.0;
    double h = hi == hi ? std::min((double)hi, (double)size) : (double)size;
    // An inverted or fully outside range gets span 0 and so comes out empty, with a0 == a1.
    double span = std::max(h - l, 0.0);
    a0 = (int64_t)std::min(l, (double)size);
    // Start and length are truncated separately: 10.75 to 20.5 within 100 gives a0 = 10 and a
    // length of 9, so a1 = 19, not 20. Limiting to `size` before the cast keeps huge or infinite
    // values out of the integer conversion.
    a1 = std::min(a0 + (int64_t)std::min(span, (double)size), size);
}

void ui_batch_free(UI_Batch& b) {
    base::array_free(b.image_verts);
    base::array_free(b.verts);
    base::array_free(b.glyph_verts);
    base::array_free(b.cmds);
    base::array_free(b.blocks);
    base::array_free(b.scene_data);
    base::array_free(b.glyph_reqs);
    base::array_free(b.emoji_reqs);
    base::array_free(b.emoji_text);
    base::array_free(b.kept);
    base::array_free(b.held);
    // Must come after the frees, since it drops the array pointers. It also puts default
    // allocators back, so a custom one has to be set again before reuse.
    b = UI_Batch{};
}

// This only swaps the allocators and moves no existing storage, so call it before the arrays have
// grown.
void ui_batch_use_allocator(UI_Batch& b, const base::Allocator& a) {
    b.image_verts.alloc = a;
    b.verts.alloc = a;
    b.glyph_verts.alloc = a;
    b.cmds.alloc = a;
    b.glyph_reqs.alloc = a;
    b.blocks.alloc = a;
    b.scene_data.alloc = a;
    b.emoji_reqs.alloc = a;
    b.emoji_text.alloc = a;
    b.kept.alloc = a;
    b.held.alloc = a;
}

uint64_t ui_kept_serial() {
    static std::atomic<uint64_t> last{0};
    // Serials start at 1, leaving 0 free. Relaxed order is enough because callers on several
    // threads need distinct numbers, not ordering of other memory.
    return last.fetch_add(1, std::memory_order_relaxed) + 1;
}

bool ui_batch_kept(UI_Batch& b, int64_t first_cmd, int64_t end_cmd, uint64_t serial, bool bare) {
    if (first_cmd < 0 || end_cmd < first_cmd || end_cmd > b.cmds.len) return false;
    // Runs are half-open and must come in order without overlap: after 2..5, a run starting at 5
    // is taken and one starting at 4 is refused.
    if (!b.kept.empty() && b.kept[b.kept.len - 1].end_cmd > first_cmd) return false;
    return base::array_push(b.kept, UI_Kept{first_cmd, end_cmd, serial, bare});
}

// Runs come in about the last frame's order: the look starts after the serial found last.
bool ui_batch_holds(UI_Batch& b, uint64_t serial) {
    const int64_t n = b.held.len;
    if (n == 0) return false;
    // The hint may equal the length after a match on the last entry, or exceed it if the list has
    // shrunk; both restart at 0.
    int64_t j = b.held_hint < n ? b.held_hint : 0;
    for (int64_t i = 0; i < n; ++i, ++j) {
        if (j == n) j = 0;
        if (b.held.data[j] == serial) {
            b.held_hint = j + 1;
            return true;
        }
    }
    return false;
}

// ---- command rules ----

// Clips compare equal only when all four components are equal numbers (NaN never matches).
bool same_clip(const float a[4], const float b[4]) {
    return a[0] == b[0] && a[1] == b[1] && a[2] == b[2] && a[3] == b[3];
}

// The last command, when the split and the seal allow extending it.
UI_Cmd* open_last(UI_Batch& b) {
    int64_t n = (int64_t)b.cmds.len;
    // `split` and `seal` are command counts: with split at 3, command 2 is closed and only a
    // fourth command can be extended.
    if (n == 0 || n <= b.split || n <= b.seal) return nullptr;
    return &b.cmds[n - 1];
}

static UI_Cmd* new_cmd(UI_Batch& b) {
    UI_Cmd* c = base::array_extend(b.cmds, 1);
    if (!c) return nullptr;
    // Callers rely on the zeroed fields: count starts at 0, and a kind sets only the fields it
    // uses.
    std::memset(c, 0, sizeof *c);
    std::memcpy(c->clip, b.clip, sizeof c->clip);
    c->ink = b.ink;
    return c;
}

bool mesh_cmd(UI_Batch& b) {
    UI_Cmd* last = open_last(b);
    // Besides matching state, the command's vertices must end exactly where the next ones will go,
    // since it stores a single first and count.
    if (last && !last->glyph && !last->texture && !last->push && same_clip(last->clip, b.clip) &&
        last->ink == b.ink && last->blend == b.blend && last->effect == b.effect &&
        (int64_t)last->first + last->count == b.verts.len)
        return true;
    UI_Cmd* c = new_cmd(b);
    if (!c) return false;
    c->first = (uint32_t)b.verts.len;
    c->blend = b.blend;
    c->effect = b.effect;
    return true;
}

void ui_triangle(UI_Batch& b, Vec2 p0, Vec2 p1, Vec2 p2, UI_Color color) {
    // mesh_cmd has to run before the array grows, because a new command takes its `first` from the
    // current length. The count is raised last, so a failed allocation leaves the command's range
    // valid.
    if (!mesh_cmd(b)) return;
    UI_Vertex* v = base::array_extend(b.verts, 3);
    if (!v) return;
    UI_Rgba8 c = ui_pack_color(color);
    v[0] = {p0, c};
    v[1] = {p1, c};
    v[2] = {p2, c};
    b.cmds[b.cmds.len - 1].count += 3;
}

void ui_triangle_gradient(UI_Batch& b, Vec2 p0, Vec2 p1, Vec2 p2, UI_Color c0, UI_Color c1,
                          UI_Color c2) {
    if (!mesh_cmd(b)) return;
    UI_Vertex* v = base::array_extend(b.verts, 3);
    if (!v) return;
    v[0] = {p0, ui_pack_color(c0)};
    v[1] = {p1, ui_pack_color(c1)};
    v[2] = {p2, ui_pack_color(c2)};
    b.cmds[b.cmds.len - 1].count += 3;
}

// Corners in the order top-left, top-right, bottom-right, top-left, bottom-right, bottom-left.
static void quad_corners(float x0, float y0, float x1, float y1, Vec2 uv0, Vec2 uv1, Vec2 pos[6],
                         Vec2 uv[6]) {
    const Vec2 p[4] = {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
    const Vec2 t[4] = {{uv0.x, uv0.y}, {uv1.x, uv0.y}, {uv1.x, uv1.y}, {uv0.x, uv1.y}};
    // Both triangles share the top-left to bottom-right diagonal and turn the same way.
    static const int order[6] = {0, 1, 2, 0, 2, 3};
    for (int i = 0; i < 6; ++i) pos[i] = p[order[i]], uv[i] = t[order[i]];
}

void ui_image_rect(UI_Batch& b, Texture* texture, float x0, float y0, float x1, float y1, Vec2 uv0,
                   Vec2 uv1) {
    uint32_t first = (uint32_t)b.image_verts.len;
    // Each image opens its own command, though ui_emoji_quad may extend it when texture, clip and
    // ink match and its fade is 0.
    UI_Cmd* c = new_cmd(b);
    if (!c) return;
    c->texture = texture;
    c->first = first;
    UI_Image_Vertex* v = base::array_extend(b.image_verts, 6);
    if (!v) return;
    Vec2 pos[6], uv[6];
    quad_corners(x0, y0, x1, y1, uv0, uv1, pos, uv);
    for (int i = 0; i < 6; ++i) v[i] = {pos[i], uv[i]};
    c = &b.cmds[b.cmds.len - 1];
    c->count = 6;
}

void ui_glyph_quad(UI_Batch& b, uint32_t atlas, float x0, float y0, float x1, float y1, Vec2 uv0,
                   Vec2 uv1, UI_Color color) {
    UI_Cmd* last = open_last(b);
    // Blend and effect are not compared because glyph commands leave them at zero.
    bool extend = last && last->glyph && last->atlas == atlas && same_clip(last->clip, b.clip) &&
                  last->ink == b.ink && (int64_t)last->first + last->count == b.glyph_verts.len;
    if (!extend) {
        UI_Cmd* c = new_cmd(b);
        if (!c) return;
        c->glyph = 1;
        c->first = (uint32_t)b.glyph_verts.len;
        c->atlas = atlas;
    }
    UI_Glyph_Vertex* v = base::array_extend(b.glyph_verts, 6);
    if (!v) return;
    Vec2 pos[6], uv[6];
    quad_corners(x0, y0, x1, y1, uv0, uv1, pos, uv);
    UI_Rgba8 c = ui_pack_color(color);
    for (int i = 0; i < 6; ++i) v[i] = {pos[i], uv[i], c};
    b.cmds[b.cmds.len - 1].count += 6;
}

void ui_emoji_quad(UI_Batch& b, Texture* atlas, float x0, float y0, float x1, float y1, Vec2 uv0,
                   Vec2 uv1, float opacity) {
    // Stored as the complement so that a zeroed command means fully opaque.
    float fade = 1 - opacity;
    // Emoji rectangles are folded across the seal (only the layer split stops them).
    int64_t n = (int64_t)b.cmds.len;
    UI_Cmd* last = n > 0 && n > b.split ? &b.cmds[n - 1] : nullptr;
    bool extend = last && last->texture == atlas && same_clip(last->clip, b.clip) &&
                  last->ink == b.ink && last->fade == fade &&
                  (int64_t)last->first + last->count == b.image_verts.len;
    if (!extend) {
        UI_Cmd* c = new_cmd(b);
        if (!c) return;
        c->texture = atlas;
        c->first = (uint32_t)b.image_verts.len;
        c->fade = fade;
    }
    UI_Image_Vertex* v = base::array_extend(b.image_verts, 6);
    if (!v) return;
    Vec2 pos[6], uv[6];
    quad_corners(x0, y0, x1, y1, uv0, uv1, pos, uv);
    for (int i = 0; i < 6; ++i) v[i] = {pos[i], uv[i]};
    b.cmds[b.cmds.len - 1].count += 6;
}

bool ui_text_simple(std::string_view text) {
    static const uint32_t complex_ranges[][2] = {
        {0x0600, 0x07FF}, {0x0840, 0x0DFF}, {0x0F00, 0x0FFF}, {0x1000, 0x109F},
        {0x1780, 0x18AF}, {0xFB50, 0xFDFF}, {0xFE70, 0xFEFF},
    };
    const auto* p = reinterpret_cast<const uint8_t*>(text.data());
    size_t n = text.size();
    for (size_t i = 0; i < n;) {
        // Bytes up to 0xD7 cover ASCII, continuation bytes and two-byte sequences through
        // U+05FF: nothing there needs shaping.
        if (p[i] <= 0xD7) {
            ++i;
            continue;
        }
        // Lead byte 0xD8 starts at U+0600, the first listed range, so decoding begins just where a
        // match becomes possible.
        base::Utf8_Decoded d = base::utf8_decode(p + i, n - i);
        for (auto& r : complex_ranges)
            if (d.cp >= r[0] && d.cp <= r[1]) return false;
        // A zero length from the decoder still moves on one byte, so the loop ends on malformed
        // text.
        i += d.len ? d.len : 1;
    }
    return true;
}

} // namespace render
