// Copying the overlays' part of a window's list aside and appending it again.
// Covered by src/app/test/overlay_kept_test.cpp.
#include "src/app/overlay_kept.h"

#include <algorithm>
#include <cstring>

namespace app {

namespace {

// The commands [from, b.cmds.len) hold only meshes and glyphs: pictures name textures that may
// go, and effects index push blocks and scene data of their frame.
bool plain_commands(const render::UI_Batch& b, int64_t from) {
    // An empty range passes, so a pass that drew no overlay can still be kept.
    for (int64_t i = from; i < b.cmds.len; ++i) {
        render::UI_Cmd_Kind kind = render::ui_cmd_kind(b.cmds[i]);
        if (kind != render::UI_Cmd_Kind::Mesh && kind != render::UI_Cmd_Kind::Glyph) return false;
    }
    return true;
}

template <class T>
bool copy_tail(base::Array<T>& dst, const base::Array<T>& src, int64_t from) {
    // The length is reset first, so the copy replaces what an earlier keep left instead of growing
    // behind it.
    dst.len = 0;
    return base::array_append(dst, src.data + from, src.len - from);
}

template <class T>
bool same_tail(const base::Array<T>& kept, const base::Array<T>& now, int64_t from) {
    // A list now shorter than `from` gives a negative n, which matches no kept length. The n == 0
    // test keeps memcmp away from arrays that may have no storage.
    const int64_t n = now.len - from;
    return n == kept.len && (n == 0 || std::memcmp(kept.data, now.data + from, sizeof(T) * n) == 0);
}

} // namespace

Overlay_Start overlays_begin(render::UI_Batch& b) {
    // The max keeps a seal that already lies further on from being pulled back.
    b.seal = std::max(b.seal, b.cmds.len);
    Overlay_Start s;
    // Lengths are noted rather than pointers, so they still hold after the arrays grow and move
    // while the overlays draw.
    s.cmds = b.cmds.len, s.verts = b.verts.len, s.glyph_verts = b.glyph_verts.len;
    s.image_verts = b.image_verts.len, s.pushes = b.pushes.len, s.scene = b.scene_data.len;
    s.glyph_reqs = b.glyph_reqs.len, s.emoji_reqs = b.emoji_reqs.len, s.kept = b.kept.len;
    s.split = b.split, s.fonts_pending = b.fonts_pending;
    return s;
}

bool overlays_keep(Kept_Overlays& k, render::UI_Batch& b, const Overlay_Start& s, uint64_t key) {
    // Cleared first, so each early return below leaves k unusable even when its arrays are already
    // partly overwritten.
    k.valid = false;
    if (b.glyph_reqs.len != s.glyph_reqs || b.emoji_reqs.len != s.emoji_reqs ||
        b.fonts_pending != s.fonts_pending || b.kept.len != s.kept || b.split != s.split ||
        b.image_verts.len != s.image_verts || b.pushes.len != s.pushes ||
        b.scene_data.len != s.scene || !plain_commands(b, s.cmds))
        return false;
    if (!copy_tail(k.batch.cmds, b.cmds, s.cmds) || !copy_tail(k.batch.verts, b.verts, s.verts) ||
        !copy_tail(k.batch.glyph_verts, b.glyph_verts, s.glyph_verts))
        return false;
    // Command firsts count from the copy's own arrays.
    for (render::UI_Cmd& c : k.batch.cmds) c.first -= uint32_t(c.glyph ? s.glyph_verts : s.verts);
    // The drawing state at the end of the pass is part of the copy, since whatever is drawn after
    // a replay starts from it.
    std::copy(b.clip, b.clip + 4, k.clip);
    k.weight = b.weight, k.ink = b.ink, k.blend = b.blend;
    k.key = key;
    k.serial = render::ui_kept_serial();
    // A pass without commands marks no run but is still valid: its replay appends no commands.
    if (b.cmds.len > s.cmds) {
        if (!render::ui_batch_kept(b, s.cmds, b.cmds.len, k.serial)) return false;
        // Sealed again at the end, so that a later command cannot fold into the kept run.
        b.seal = b.cmds.len;
    }
    k.valid = true;
    return true;
}

bool overlays_replay(const Kept_Overlays& k, render::UI_Batch& b) {
    // The key is not compared here: the caller has to know that it still stands.
    if (!k.valid) return false;
    // These lengths are what undo cuts back to. The seal, clip, weight, ink and blend are written
    // after the last step that can fail, so undo leaves them alone.
    const int64_t c0 = b.cmds.len, v0 = b.verts.len, g0 = b.glyph_verts.len, m0 = b.kept.len;
    auto undo = [&] {
        b.cmds.len = c0, b.verts.len = v0, b.glyph_verts.len = g0, b.kept.len = m0;
        return false;
    };
    if (!base::array_append(b.verts, k.batch.verts.data, k.batch.verts.len) ||
        !base::array_append(b.glyph_verts, k.batch.glyph_verts.data, k.batch.glyph_verts.len))
        return undo();
    render::UI_Cmd* c = base::array_extend(b.cmds, k.batch.cmds.len);
    // Null counts as a failure only when there were commands to add.
    if (!c && k.batch.cmds.len > 0) return undo();
    for (int64_t i = 0; i < k.batch.cmds.len; ++i) {
        c[i] = k.batch.cmds[i];
        // The reverse of the shift in overlays_keep: a stored first of 30 becomes 280 when the
        // list already held 250 vertices.
        c[i].first += uint32_t(c[i].glyph ? g0 : v0);
    }
    if (b.cmds.len > c0) {
        if (!render::ui_batch_kept(b, c0, b.cmds.len, k.serial)) return undo();
        b.seal = b.cmds.len;
    }
    std::copy(k.clip, k.clip + 4, b.clip);
    b.weight = k.weight, b.ink = k.ink, b.blend = k.blend;
    return true;
}

bool overlays_same(const Kept_Overlays& k, const render::UI_Batch& b, const Overlay_Start& s) {
    // Equal command counts are settled here, which keeps both indexes of the loop below in range.
    if (!k.valid || b.cmds.len - s.cmds != k.batch.cmds.len ||
        !same_tail(k.batch.verts, b.verts, s.verts) ||
        !same_tail(k.batch.glyph_verts, b.glyph_verts, s.glyph_verts))
        return false;
    for (int64_t i = 0; i < k.batch.cmds.len; ++i) {
        const render::UI_Cmd &c = b.cmds[s.cmds + i], &o = k.batch.cmds[i];
        // The live command counts from the whole list and the kept one from its own arrays, so the
        // start is taken off before they are compared.
        const uint32_t first = c.first - uint32_t(c.glyph ? s.glyph_verts : s.verts);
        // Field by field: the records' padding is not part of them.
        if (c.glyph != o.glyph || c.texture != o.texture || first != o.first ||
            c.count != o.count || c.atlas != o.atlas || !std::equal(c.clip, c.clip + 4, o.clip) ||
            c.ink != o.ink || c.push != o.push || c.fade != o.fade || c.blend != o.blend ||
            c.effect != o.effect)
            return false;
    }
    return std::equal(k.clip, k.clip + 4, b.clip) && k.weight == b.weight && k.ink == b.ink &&
           k.blend == b.blend;
}

} // namespace app
