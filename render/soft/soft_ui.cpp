// UI items on the CPU: the frame's commands become hashed items (one-colour triangles merged
// and reduced to their outline, so a shape made of many triangles has no seams), and each dirty
// tile draws its items with the rasteriser their kind needs. The items of runs of commands
// appended unchanged, and the outlines of shapes drawn again, are copied from the last frame's.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/clock.h"
#include "render/glyph/glyph_cache.h"
#include "render/soft/page_tiles.h"
#include "render/soft/renderer.h"
#include "render/soft/scene_soft.h"
#include "render/soft/soft_glyph.h"
#include "render/soft/soft_image.h"
#include "render/soft/soft_ui.h"

namespace render {

uint64_t hash_bytes(uint64_t s, const void* data, int64_t n) {
    const auto* p = static_cast<const uint8_t*>(data);
    int64_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t w;
        std::memcpy(&w, p + i, 8);
        s = hash_fold(s, w);
    }
    if (i < n) {
        uint64_t t = 0;
        for (; i < n; ++i) t = t << 8 | p[i];
        return hash_fold(s, t ^ (uint64_t)n);
    }
    return hash_fold(s, (uint64_t)n);
}

namespace {

bool same_colour(const UI_Vertex& a, const UI_Vertex& b) {
    return std::memcmp(&a.color, &b.color, sizeof a.color) == 0;
}

// Coordinates the rasterisers accept: a NaN, or one as far out as the accumulator refuses,
// makes its item draw nothing (instead of filling the target from a shape that is mostly
// beyond it, or feeding NaN to the samplers).
bool sane(const Vec2* p, int n) {
    for (int i = 0; i < n; ++i)
        if (!(std::fabs(p[i].x) < acc_max_coordinate && std::fabs(p[i].y) < acc_max_coordinate))
            return false;
    return true;
}

// Bounds of points through the pixel rule.
Pixel_Rect bounds_of(const Vec2* p, int n) {
    if (!sane(p, n)) return Pixel_Rect{0, 0, 0, 0};
    // Plain comparisons (no NaN is left to order), which compile to single instructions.
    float lx = p[0].x, ly = p[0].y, hx = p[0].x, hy = p[0].y;
    for (int i = 1; i < n; ++i) {
        lx = p[i].x < lx ? p[i].x : lx, ly = p[i].y < ly ? p[i].y : ly;
        hx = p[i].x > hx ? p[i].x : hx, hy = p[i].y > hy ? p[i].y : hy;
    }
    return pixel_bounds(lx, ly, hx, hy);
}

// bounds_of for the four corners of a glyph, four lanes at a time where the processor has
// them: every glyph of a screen of text comes through here (the scalar form, with its call of
// pixel_bounds, was a tenth of the items' making). The same rule: coordinates sane() refuses
// give the empty rectangle; the rest lie within the accumulator's limit, far inside the pixel
// limits, so floor and ceiling by conversion to whole numbers are exact.
Pixel_Rect quad_bounds(const Vec2 p[4]) {
#if defined(__SSE2__)
    static_assert(sizeof(Vec2) == 8);
    const __m128 a = _mm_loadu_ps(&p[0].x), b = _mm_loadu_ps(&p[2].x); // x0 y0 x1 y1, x2 y2 x3 y3
    const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
    const __m128 limit = _mm_set1_ps(acc_max_coordinate);
    // NaN compares false, as in sane().
    const __m128 ok = _mm_and_ps(_mm_cmplt_ps(_mm_and_ps(a, magnitude), limit),
                                 _mm_cmplt_ps(_mm_and_ps(b, magnitude), limit));
    if (_mm_movemask_ps(ok) != 15) return Pixel_Rect{0, 0, 0, 0};
    __m128 lo = _mm_min_ps(a, b), hi = _mm_max_ps(a, b);
    lo = _mm_min_ps(lo, _mm_movehl_ps(lo, lo)); // lanes 0, 1: least x and y
    hi = _mm_max_ps(hi, _mm_movehl_ps(hi, hi));
    __m128i l = _mm_cvttps_epi32(lo), h = _mm_cvttps_epi32(hi); // toward zero
    // Down where truncation went up (negative fractions), up where it went down.
    l = _mm_add_epi32(l, _mm_castps_si128(_mm_cmpgt_ps(_mm_cvtepi32_ps(l), lo)));
    h = _mm_sub_epi32(h, _mm_castps_si128(_mm_cmplt_ps(_mm_cvtepi32_ps(h), hi)));
    return Pixel_Rect{_mm_cvtsi128_si32(l), _mm_cvtsi128_si32(_mm_srli_si128(l, 4)),
                      _mm_cvtsi128_si32(h), _mm_cvtsi128_si32(_mm_srli_si128(h, 4))};
#else
    return bounds_of(p, 4);
#endif
}

// The edge map of one Flat item: directed edge (bit patterns of its four floats) to index.
struct Edge_Key {
    uint32_t v[4];
    bool operator==(const Edge_Key& o) const { return std::memcmp(v, o.v, sizeof v) == 0; }
};
struct Edge_Slot {
    Edge_Key key;
    int32_t index; // -1: cancelled
    bool used;
};
struct Edge_Map {
    base::Array<Edge_Slot> slots;
    int64_t size = 0; // slots in use for the item at hand, a power of two
    int64_t count = 0;
    ~Edge_Map() { base::array_free(slots); }
};
thread_local Edge_Map t_edges;

Edge_Key key_of(Vec2 a, Vec2 b) {
    Edge_Key k;
    std::memcpy(&k.v[0], &a.x, 4), std::memcpy(&k.v[1], &a.y, 4);
    std::memcpy(&k.v[2], &b.x, 4), std::memcpy(&k.v[3], &b.y, 4);
    return k;
}

uint64_t key_hash(const Edge_Key& k) {
    uint64_t h = 0;
    for (uint32_t v : k.v) h = hash_fold(h, v);
    return h;
}

bool map_clear(Edge_Map& m, int64_t want) {
    int64_t n = 16;
    while (n < want * 2) n *= 2;
    if (m.slots.len < n && !base::array_resize(m.slots, n)) return false;
    // Sized for this item alone: cleared whole, the slots one large shape once needed were
    // cleared again for every rectangle of every frame after it (a window's 40 one-colour
    // items cleared a megabyte a frame).
    m.size = n;
    std::memset(m.slots.data, 0, (size_t)n * sizeof(Edge_Slot));
    m.count = 0;
    return true;
}

Edge_Slot* map_find(Edge_Map& m, const Edge_Key& k, bool insert) {
    uint64_t mask = (uint64_t)m.size - 1;
    for (uint64_t i = key_hash(k) & mask;; i = (i + 1) & mask) {
        Edge_Slot& s = m.slots[(int64_t)i];
        if (!s.used) {
            if (!insert) return nullptr;
            s.used = true;
            s.key = k;
            ++m.count;
            return &s;
        }
        if (s.key == k) return &s;
    }
}

// The outline of a Flat item: every triangle turned the same way, shared inner edges cancel.
// False when memory ran out on the way (the outline may miss edges).
bool outline(Soft_UI& ui, UI_Item& it) {
    it.first_edge = (uint32_t)ui.edges.len;
    // Each triangle gives at most three edges; the map stays at most half full.
    if (!map_clear(t_edges, 3 * (int64_t)it.triangles)) {
        it.edge_count = 0;
        return false;
    }
    bool whole = true;
    for (int32_t k = 0; k < it.triangles; ++k) {
        const UI_Vertex* v = &ui.verts[it.first + 3 * (uint32_t)k];
        Vec2 p0 = v[0].pos, p1 = v[1].pos, p2 = v[2].pos;
        float area = (p1.x - p0.x) * (p2.y - p0.y) - (p1.y - p0.y) * (p2.x - p0.x);
        if (area == 0) continue;
        if (area < 0) std::swap(p1, p2);
        Vec2 e[3][2] = {{p0, p1}, {p1, p2}, {p2, p0}};
        for (auto& edge : e) {
            Edge_Slot* rev = map_find(t_edges, key_of(edge[1], edge[0]), false);
            if (rev && rev->index >= 0) {
                ui.edges[it.first_edge + rev->index] = UI_Edge{{0, 0}, {0, 0}};
                rev->index = -1;
                continue;
            }
            Edge_Slot* s = map_find(t_edges, key_of(edge[0], edge[1]), true);
            if (!base::array_push(ui.edges, UI_Edge{edge[0], edge[1]})) {
                whole = false;
                continue;
            }
            s->index = (int32_t)(ui.edges.len - 1 - it.first_edge);
        }
    }
    int64_t kept = it.first_edge;
    for (int64_t i = it.first_edge; i < ui.edges.len; ++i) {
        const UI_Edge& e = ui.edges[i];
        if (e.from.x == e.to.x && e.from.y == e.to.y) continue;
        ui.edges[kept++] = e;
    }
    ui.edges.len = kept;
    it.edge_count = (uint32_t)(kept - it.first_edge);
    return whole;
}

// A scene rectangle's block is refreshed at most once a second; otherwise the stored one stays,
// so the tile hash (and the drawing) change only then.
void scene_cache(Scene_Cache& cache, uint16_t program, const float key[4], UI_Vec4* block) {
    std::lock_guard hold(cache.lock);
    int64_t now = base::monotonic_ns();
    const size_t bytes = sizeof cache.blocks[0];
    for (int i = 0; i < scene_cache_slots; ++i) {
        Scene_Slot& s = cache.slots[i];
        if (!s.in_use || s.program != program || std::memcmp(s.key, key, sizeof s.key) != 0)
            continue;
        if (now - s.stamp >= scene_refresh_ns) {
            std::memcpy(cache.blocks[i], block, bytes);
            s.stamp = now;
        } else {
            std::memcpy(block, cache.blocks[i], bytes);
        }
        return;
    }
    int pick = -1;
    for (int i = 0; i < scene_cache_slots; ++i)
        if (!cache.slots[i].in_use) {
            pick = i;
            break;
        }
    if (pick < 0) {
        pick = 0;
        for (int i = 0; i < scene_cache_slots; ++i)
            if (cache.slots[i].stamp < cache.slots[pick].stamp) pick = i;
    }
    Scene_Slot& s = cache.slots[pick];
    s.in_use = 1;
    s.program = program;
    std::memcpy(s.key, key, sizeof s.key);
    s.stamp = now;
    std::memcpy(cache.blocks[pick], block, bytes);
}

// The items of one glyph command, each from its six vertices: out[k] from the vertices at
// first + 6 k, in runs of glyph_item_run.
struct Glyph_Items {
    const Soft_UI* ui;
    UI_Item* out;
    uint32_t first;
    int64_t count;
    Pixel_Rect clip;
    uint64_t seed;
    int32_t cmd;
};
constexpr int64_t glyph_item_run = 1024;

void glyph_items_run(void* data, int64_t run) {
    const auto& j = *static_cast<const Glyph_Items*>(data);
    const int64_t end = std::min(j.count, (run + 1) * glyph_item_run);
    for (int64_t k = run * glyph_item_run; k < end; ++k) {
        const uint32_t v = j.first + (uint32_t)(6 * k);
        const UI_Glyph_Vertex* q = &j.ui->glyph_verts[v];
        Vec2 corners[4] = {q[0].pos, q[1].pos, q[2].pos, q[5].pos};
        // The four vertices a glyph is drawn from (the other two repeat two of them): their
        // places and atlas points, and the colour.
        uint64_t g = j.seed;
        for (int i : {0, 1, 2, 5}) {
            uint64_t pos, uv;
            std::memcpy(&pos, &q[i].pos, 8);
            std::memcpy(&uv, &q[i].uv, 8);
            g = hash_fold(hash_fold(g, pos), uv);
        }
        uint32_t colour;
        std::memcpy(&colour, &q[0].color, 4);
        Pixel_Rect in = rect_intersect(quad_bounds(corners), j.clip);
        j.out[k] =
            UI_Item{UI_Item_Kind::Glyph,  j.cmd, v, 0, in.x0, in.y0, in.x1, in.y1, {0, 0, 0, 0},
                    hash_fold(g, colour), 0,     0};
    }
}

// The part of every item's hash that comes from its command: blend, ink and clip.
uint64_t command_seed(const UI_Cmd& cmd) {
    return hash_bytes(((uint64_t)cmd.blend << 8 | cmd.ink) + 1, cmd.clip, 16);
}

// With the page or picture drawn from, and its version: rewritten atlas space must not keep
// old glyphs on screen.
uint64_t with_page(uint64_t seed, const Soft_Texture* t) {
    return hash_fold(hash_fold(seed, (uint64_t)t->id), (uint64_t)t->version.load());
}

// A command's part of its items' hashes as command_items makes them; false for one whose
// items cannot be kept (effects, whose scene blocks change with time; a missing page).
bool command_key(const UI_Cmd& cmd, const base::Array<Atlas_Entry>& atlases, uint64_t& key) {
    switch (ui_cmd_kind(cmd)) {
    case UI_Cmd_Kind::Effect: return false;
    case UI_Cmd_Kind::Image:
        if (!cmd.texture->cpu) return false;
        key = with_page(command_seed(cmd), cmd.texture->cpu);
        return true;
    case UI_Cmd_Kind::Glyph:
        if (cmd.atlas >= (uint64_t)atlases.len || !atlases[cmd.atlas].texture) return false;
        key = with_page(command_seed(cmd), atlases[cmd.atlas].texture);
        return true;
    case UI_Cmd_Kind::Mesh: key = command_seed(cmd); return true;
    }
    return false;
}

// Everything but where its vertices begin.
bool same_command(const UI_Cmd& a, const UI_Cmd& b) {
    return a.glyph == b.glyph && a.texture == b.texture && a.count == b.count &&
           a.atlas == b.atlas && std::memcmp(a.clip, b.clip, sizeof a.clip) == 0 &&
           a.ink == b.ink && a.push == b.push && std::memcmp(&a.fade, &b.fade, 4) == 0 &&
           a.blend == b.blend && a.effect == b.effect;
}

// A command's part of its run's fingerprint: what same_command compares, and its key.
uint64_t command_print(uint64_t h, const UI_Cmd& c, uint64_t key) {
    uint32_t clip[4], fade;
    std::memcpy(clip, c.clip, sizeof clip);
    std::memcpy(&fade, &c.fade, 4);
    h = hash_fold(h, (uint64_t)c.glyph | (uint64_t)c.ink << 8 | (uint64_t)c.blend << 16 |
                         (uint64_t)c.push << 24 | (uint64_t)c.effect << 40);
    h = hash_fold(h, (uint64_t)(uintptr_t)c.texture);
    h = hash_fold(h, (uint64_t)c.count | (uint64_t)c.atlas << 32);
    h = hash_fold(h, (uint64_t)clip[0] | (uint64_t)clip[1] << 32);
    h = hash_fold(h, (uint64_t)clip[2] | (uint64_t)clip[3] << 32);
    return hash_fold(hash_fold(h, fade), key);
}

// Vertices of the command's kind in the frame's lists.
int64_t vertices_of(const Soft_UI& ui, const UI_Cmd& cmd) {
    switch (ui_cmd_kind(cmd)) {
    case UI_Cmd_Kind::Glyph: return ui.glyph_verts.len;
    case UI_Cmd_Kind::Image: return ui.image_verts.len;
    default: return ui.verts.len;
    }
}

void kept_run_free(Kept_Run& k) {
    base::array_free(k.cmds);
    base::array_free(k.seeds);
    base::array_free(k.items);
    base::array_free(k.edges);
    base::array_free(k.tile_from);
    base::array_free(k.tile_to);
    base::array_free(k.verts);
    base::array_free(k.glyph_verts);
    base::array_free(k.image_verts);
    base::array_free(k.vert_from);
}

void kept_run_empty(Kept_Run& k) {
    k.cmds.len = k.seeds.len = k.items.len = k.edges.len = 0;
    k.tile_from.len = k.tile_to.len = 0;
    k.verts.len = k.glyph_verts.len = k.image_verts.len = k.vert_from.len = 0;
}

// The lists of the frame and of a kept run that hold a command's vertices.
template <class F>
bool with_lists(Soft_UI& ui, Kept_Run& k, UI_Cmd_Kind kind, F&& f) {
    switch (kind) {
    case UI_Cmd_Kind::Glyph: return f(ui.glyph_verts, k.glyph_verts);
    case UI_Cmd_Kind::Image: return f(ui.image_verts, k.image_verts);
    default: return f(ui.verts, k.verts);
    }
}

// A bare run's vertices put back into the frame's lists, its commands pointed at them, so that
// it can be made or placed as a run appended whole; false when its commands are not the
// kept run's or memory ran out.
bool kept_unbare(Soft_UI& ui, Kept_Run& k, int64_t first_cmd, int64_t end_cmd) {
    if (k.cmds.len != end_cmd - first_cmd || k.vert_from.len != k.cmds.len) return false;
    for (int64_t j = 0; j < k.cmds.len; ++j) {
        UI_Cmd& cmd = ui.cmds[first_cmd + j];
        if (!same_command(cmd, k.cmds[j])) return false;
        const uint32_t from = k.vert_from[j];
        const bool ok = with_lists(ui, k, ui_cmd_kind(cmd), [&](auto& to, const auto& have) {
            if ((int64_t)from + cmd.count > have.len || to.len + (int64_t)cmd.count > UINT32_MAX)
                return false;
            cmd.first = (uint32_t)to.len;
            return base::array_append(to, have.data + from, cmd.count);
        });
        if (!ok) return false;
    }
    return true;
}

// The item's vertices, of a bare run, appended to the frame's lists: where they begin there,
// or -1.
int64_t item_unbare(Soft_UI& ui, Kept_Run& k, const UI_Item& it) {
    if (it.cmd < 0 || it.cmd >= k.vert_from.len) return -1;
    const int64_t from = (int64_t)k.vert_from[it.cmd] + it.first;
    int64_t n = 0;
    UI_Cmd_Kind kind = UI_Cmd_Kind::Mesh;
    switch (it.kind) {
    case UI_Item_Kind::Glyph: n = 6, kind = UI_Cmd_Kind::Glyph; break;
    case UI_Item_Kind::Image: n = 6, kind = UI_Cmd_Kind::Image; break;
    case UI_Item_Kind::Flat: n = 3 * (int64_t)it.triangles; break;
    case UI_Item_Kind::Shaded: n = 3; break;
    case UI_Item_Kind::Effect: return -1; // never kept
    }
    int64_t at = -1;
    with_lists(ui, k, kind, [&](auto& to, const auto& have) {
        if (from + n > have.len || to.len + n > UINT32_MAX) return false;
        at = to.len;
        if (!base::array_append(to, have.data + from, n)) at = -1;
        return at >= 0;
    });
    return at;
}

// Runs come in the order of the last frame: the search starts after the run found last.
Kept_Run* kept_find(Kept_Items* kept, uint64_t serial, int64_t& hint) {
    const int64_t n = kept->runs.len;
    for (int64_t i = 0; i < n; ++i) {
        int64_t j = hint + i;
        if (j >= n) j -= n;
        if (kept->runs[j].serial == serial) {
            hint = j + 1 < n ? j + 1 : 0;
            return &kept->runs[j];
        }
    }
    return nullptr;
}

// The outline of a one-colour item the last frame had (the same hash: the same triangles,
// clip and colour), copied into the frame's edges; false when it had none such.
bool outline_from_memo(Kept_Items* kept, Soft_UI& ui, UI_Item& it) {
    const Outline_Memo& last = kept->outlines[(kept->frame & 1) ^ 1];
    if (last.slots.empty()) return false;
    const uint64_t mask = (uint64_t)last.slots.len - 1;
    for (uint64_t i = hash_fold(0, it.hash) & mask;; i = (i + 1) & mask) {
        const int32_t e = last.slots[(int64_t)i];
        if (e < 0) return false;
        const Outline_Entry& o = last.entries[e];
        if (o.hash != it.hash || o.triangles != it.triangles) continue;
        const int64_t at = ui.edges.len;
        if (!base::array_append(ui.edges, last.edges.data + o.first_edge, o.edge_count)) {
            ui.edges.len = at;
            return false;
        }
        it.first_edge = (uint32_t)at;
        it.edge_count = o.edge_count;
        return true;
    }
}

// The item's outline, for the next frame.
void outline_remember(Kept_Items* kept, const Soft_UI& ui, const UI_Item& it) {
    Outline_Memo& now = kept->outlines[kept->frame & 1];
    const Outline_Entry o{it.hash, it.triangles, (uint32_t)now.edges.len, it.edge_count};
    if (!base::array_append(now.edges, ui.edges.data + it.first_edge, it.edge_count)) return;
    if (!base::array_push(now.entries, o)) now.edges.len = o.first_edge;
}

// The frame's outlines made findable by the next frame, and the table of the frame before
// emptied for this frame's successor to fill.
void outline_memo_turn(Kept_Items* kept) {
    Outline_Memo& now = kept->outlines[kept->frame & 1];
    int64_t n = 16;
    while (n < 2 * now.entries.len) n *= 2;
    if (!base::array_resize(now.slots, n)) {
        now.slots.len = 0; // found by nothing: the next frame outlines every item
    } else {
        std::fill(now.slots.data, now.slots.data + n, -1);
        const uint64_t mask = (uint64_t)n - 1;
        for (int64_t e = 0; e < now.entries.len; ++e) {
            uint64_t i = hash_fold(0, now.entries[e].hash) & mask;
            while (now.slots[(int64_t)i] >= 0) i = (i + 1) & mask;
            now.slots[(int64_t)i] = (int32_t)e;
        }
    }
    Outline_Memo& next = kept->outlines[(kept->frame & 1) ^ 1];
    next.entries.len = next.edges.len = next.slots.len = 0;
}

// Serials of runs known by their content have the top bit set; ui_kept_serial's count never
// reaches it.
constexpr uint64_t content_serial = 1ull << 63;

// Shapes of fewer vertices are hashed as they come: a look through the runs for their like
// costs more than the hash.
constexpr uint32_t compare_min_vertices = 48;

// The serial of a shape command known by its content: the hash of its vertices under its
// command's seed. A run of one such command whose seed's fields and vertex bytes are the same
// has that serial already: the window's borders and tab strip, the same triangles every frame,
// are compared with the last frame's (a fraction of the hash's work a byte), not hashed again.
uint64_t content_run_serial(const Kept_Items* kept, const Soft_UI& ui, const UI_Cmd& cmd,
                            int64_t hint) {
    static_assert(sizeof(UI_Vertex) == 12, "a shape's vertices are compared as bytes");
    const UI_Vertex* verts = ui.verts.data + cmd.first;
    const int64_t n = kept->runs.len;
    for (int64_t i = 0; cmd.count >= compare_min_vertices && i < n; ++i) {
        int64_t j = hint + i;
        if (j >= n) j -= n;
        const Kept_Run& k = kept->runs[j];
        if (!(k.serial & content_serial) || k.cmds.len != 1 || k.vert_from.len != 1) continue;
        const UI_Cmd& was = k.cmds[0];
        const int64_t from = k.vert_from[0];
        if (was.count == cmd.count && was.blend == cmd.blend && was.ink == cmd.ink &&
            std::memcmp(was.clip, cmd.clip, sizeof cmd.clip) == 0 &&
            from + (int64_t)cmd.count <= k.verts.len &&
            std::memcmp(k.verts.data + from, verts, (size_t)cmd.count * 12) == 0)
            return k.serial;
    }
    return content_serial | hash_bytes(command_seed(cmd), verts, (int64_t)cmd.count * 12);
}

// The last frame's record of the run when its commands and pages are as they were (its items
// then stand for this frame's), else null.
Kept_Run* kept_match(Kept_Items* kept, Soft_UI& ui, const UI_Kept& run,
                     const base::Array<Atlas_Entry>& atlases, int64_t& hint) {
    Kept_Run* k = kept_find(kept, run.serial, hint);
    if (!k || k->cmds.len != run.end_cmd - run.first_cmd) return nullptr;
    if (run.bare && k->vert_from.len != k->cmds.len) return nullptr;
    uint64_t print = 0;
    for (int64_t j = run.first_cmd; j < run.end_cmd; ++j) {
        const UI_Cmd& now = ui.cmds[j];
        uint64_t key;
        if (!command_key(now, atlases, key) ||
            (!run.bare && (int64_t)now.first + now.count > vertices_of(ui, now)))
            return nullptr;
        print = command_print(print, now, key);
    }
    return print == k->fingerprint ? k : nullptr;
}

// The run's tiles go into the map (clamped to it).
void mark_box(base::Array<uint8_t>& map, int64_t columns, int64_t rows, const int32_t* box) {
    for (int64_t ty = std::max(box[1], 0); ty <= std::min<int64_t>(box[3], rows - 1); ++ty)
        for (int64_t tx = std::max(box[0], 0); tx <= std::min<int64_t>(box[2], columns - 1); ++tx)
            map.data[ty * columns + tx] = 1;
}

// The record the run's items go to once made (null when they cannot be kept). The tiles its
// items covered in the last frame go into `gone` (their items change).
Kept_Run* kept_start(Kept_Items* kept, const Soft_UI& ui, const UI_Kept& run,
                     const base::Array<Atlas_Entry>& atlases, int64_t& hint,
                     base::Array<uint8_t>* gone) {
    Kept_Run* k = kept_find(kept, run.serial, hint);
    if (!k) {
        Kept_Run fresh;
        if (!kept->spare.empty()) {
            const Kept_Run& old = kept->spare[--kept->spare.len];
            fresh.cmds = old.cmds, fresh.seeds = old.seeds;
            fresh.items = old.items, fresh.edges = old.edges;
            fresh.tile_from = old.tile_from, fresh.tile_to = old.tile_to;
            fresh.verts = old.verts, fresh.glyph_verts = old.glyph_verts;
            fresh.image_verts = old.image_verts, fresh.vert_from = old.vert_from;
        }
        if (!base::array_push(kept->runs, fresh)) {
            kept_run_free(fresh);
            return nullptr;
        }
        k = &kept->runs[kept->runs.len - 1];
        k->serial = run.serial;
    } else if (gone) {
        mark_box(*gone, kept->columns, kept->tile_rows, k->box);
    }
    k->frame = kept->frame;
    k->box[0] = k->box[1] = 0, k->box[2] = k->box[3] = -1;
    kept_run_empty(*k);
    k->fingerprint = 0;
    for (int64_t c = run.first_cmd; c < run.end_cmd; ++c) {
        uint64_t key;
        if (!command_key(ui.cmds[c], atlases, key) || !base::array_push(k->cmds, ui.cmds[c]) ||
            !base::array_push(k->seeds, key)) {
            k->cmds.len = 0; // not kept: never matches a run of commands
            return nullptr;
        }
        k->fingerprint = command_print(k->fingerprint, ui.cmds[c], key);
    }
    return k;
}

void kept_store(Kept_Run& k, Soft_UI& ui, const base::Array<UI_Item>& items, int64_t from,
                int64_t edges_from, int64_t first_cmd) {
    const base::Array<UI_Edge>& edges = ui.edges;
    if (!base::array_append(k.items, items.data + from, items.len - from) ||
        !base::array_append(k.edges, edges.data + edges_from, edges.len - edges_from)) {
        k.cmds.len = 0;
        return;
    }
    // The vertices too, for frames that append the run bare.
    if (base::array_resize(k.vert_from, k.cmds.len)) {
        for (int64_t j = 0; j < k.cmds.len; ++j) {
            const UI_Cmd& cmd = ui.cmds[first_cmd + j];
            const bool ok = with_lists(ui, k, ui_cmd_kind(cmd), [&](auto& have, auto& to) {
                if ((int64_t)cmd.first + cmd.count > have.len) return false;
                k.vert_from[j] = (uint32_t)to.len;
                return base::array_append(to, have.data + cmd.first, cmd.count);
            });
            if (!ok) {
                k.vert_from.len = 0;
                break;
            }
        }
    }
    int32_t box[4] = {INT32_MAX, INT32_MAX, -1, -1};
    for (UI_Item& it : k.items) {
        it.cmd -= (int32_t)first_cmd;
        it.first -= k.cmds[it.cmd].first;
        it.first_edge -= (uint32_t)edges_from;
        box[0] = std::min(box[0], int32_t(it.x0 / tile_size));
        box[1] = std::min(box[1], int32_t(it.y0 / tile_size));
        box[2] = std::max(box[2], int32_t((it.x1 - 1) / tile_size));
        box[3] = std::max(box[3], int32_t((it.y1 - 1) / tile_size));
    }
    std::memcpy(k.box, box, sizeof box);
    // Each tile's range of items, in one more pass.
    k.tile_from.len = k.tile_to.len = 0;
    const int64_t bw = (int64_t)box[2] - box[0] + 1, bh = (int64_t)box[3] - box[1] + 1;
    if (bw <= 0 || bh <= 0 || !base::array_resize(k.tile_from, bw * bh) ||
        !base::array_resize(k.tile_to, bw * bh)) {
        k.tile_from.len = k.tile_to.len = 0;
        return;
    }
    std::fill(k.tile_from.data, k.tile_from.data + bw * bh, UINT32_MAX);
    std::fill(k.tile_to.data, k.tile_to.data + bw * bh, 0u);
    for (int64_t i = 0; i < k.items.len; ++i) {
        const UI_Item& it = k.items[i];
        for (int64_t ty = it.y0 / tile_size; ty <= (it.y1 - 1) / tile_size; ++ty)
            for (int64_t tx = it.x0 / tile_size; tx <= (it.x1 - 1) / tile_size; ++tx) {
                const int64_t at = (ty - box[1]) * bw + (tx - box[0]);
                k.tile_from.data[at] = std::min(k.tile_from.data[at], (uint32_t)i);
                k.tile_to.data[at] = (uint32_t)i + 1;
            }
    }
}

// Runs this frame did not have are dropped.
// Their storage is kept for the runs of the next frames (a typed row drops one and makes one).
void kept_trim(Kept_Items* kept) {
    int64_t at = 0;
    for (int64_t i = 0; i < kept->runs.len; ++i) {
        if (kept->runs[i].frame != kept->frame) {
            Kept_Run& gone = kept->runs[i];
            if (kept->spare.len < Kept_Items::spare_max && base::array_push(kept->spare, gone)) {
                kept_run_empty(kept->spare[kept->spare.len - 1]);
            } else {
                kept_run_free(gone);
            }
            continue;
        }
        if (at != i) kept->runs[at] = kept->runs[i];
        ++at;
    }
    kept->runs.len = at;
}

// The items of command c, appended to `items`; `lost` set when one did not fit.
void command_items(Renderer& r, Soft_UI& ui, int64_t c, int64_t width, int64_t height,
                   base::Array<UI_Item>& items, const base::Array<Atlas_Entry>& atlases,
                   bool& lost) {
    const UI_Cmd cmd = ui.cmds[c];
    // Whole-pixel clip; NaN in x0 counts as 0, in x1 as the width (the same for y).
    auto axis = [](float lo, float hi, int64_t size, int64_t& a0, int64_t& a1) {
        double l = lo == lo ? std::max((double)lo, 0.0) : 0.0;
        double h = hi == hi ? std::min((double)hi, (double)size) : (double)size;
        double span = std::max(h - l, 0.0);
        a0 = (int64_t)std::min(l, (double)size);
        a1 = std::min(a0 + (int64_t)std::min(span, (double)size), size);
    };
    Pixel_Rect clip;
    axis(cmd.clip[0], cmd.clip[2], width, clip.x0, clip.x1);
    axis(cmd.clip[1], cmd.clip[3], height, clip.y0, clip.y1);
    if (rect_empty(clip)) return;
    const uint64_t seed = command_seed(cmd);
    auto add = [&](UI_Item_Kind kind, uint32_t first, int32_t tris, Pixel_Rect b, uint64_t h) {
        Pixel_Rect in = rect_intersect(b, clip);
        UI_Item it{kind,  (int32_t)c, first,        tris, in.x0, in.y0,
                   in.x1, in.y1,      {0, 0, 0, 0}, h,    0,     0};
        if (!base::array_push(items, it)) lost = true;
    };
    uint64_t first = cmd.first, count = cmd.count;
    if (cmd.push) {
        if (cmd.push > ui.blocks.len || first + count > (uint64_t)ui.verts.len) return;
        Pixel_Block& block = ui.blocks[cmd.push - 1];
        const Program_Slot* program = program_slot(block.slot);
        uint64_t h = hash_fold(seed, block.slot);
        h = hash_bytes(h, block.region, 16);
        h = hash_bytes(h, &block.radius, 20);
        h = hash_bytes(h, block.color, 16);
        h = hash_bytes(h, block.p0, 64);
        if (program && program->scene) {
            UI_Vec4 values[scene_block_max] = {};
            if (block.scene_count <= scene_block_max && block.scene_first >= 1 &&
                block.scene_first - 1 + (int64_t)block.scene_count <= ui.scene_data.len)
                std::memcpy(values, &ui.scene_data[block.scene_first - 1],
                            block.scene_count * sizeof(UI_Vec4));
            scene_cache(r.scenes, block.slot, block.region, values);
            if (base::array_append(ui.scene_data, values, scene_block_max)) {
                block.scene_first = (uint32_t)(ui.scene_data.len - scene_block_max + 1);
                block.scene_count = scene_block_max;
            }
            h = hash_bytes(h, values, sizeof values);
        }
        for (uint64_t v = first; v + 6 <= first + count; v += 6) {
            const UI_Vertex* q = &ui.verts[(int64_t)v];
            Vec2 corners[4] = {q[0].pos, q[1].pos, q[2].pos, q[5].pos};
            add(UI_Item_Kind::Effect, (uint32_t)v, 0, bounds_of(corners, 4), hash_bytes(h, q, 72));
        }
    } else if (cmd.texture) {
        if (first + count > (uint64_t)ui.image_verts.len || !cmd.texture->cpu) return;
        const uint64_t h = with_page(seed, cmd.texture->cpu);
        for (uint64_t v = first; v + 6 <= first + count; v += 6) {
            const UI_Image_Vertex* q = &ui.image_verts[(int64_t)v];
            Vec2 corners[4] = {q[0].pos, q[1].pos, q[2].pos, q[5].pos};
            add(UI_Item_Kind::Image, (uint32_t)v, 0, bounds_of(corners, 4), hash_bytes(h, q, 96));
        }
    } else if (cmd.glyph) {
        if (cmd.atlas >= (uint64_t)atlases.len || !atlases[cmd.atlas].texture) return;
        if (first + count > (uint64_t)ui.glyph_verts.len) return;
        const uint64_t h = with_page(seed, atlases[cmd.atlas].texture);
        const int64_t glyphs = (int64_t)(count / 6);
        if (!base::array_reserve(items, items.len + glyphs)) return;
        Glyph_Items job{&ui, items.data + items.len, (uint32_t)first, glyphs, clip, h, (int32_t)c};
        items.len += glyphs;
        // A screen of text is thousands of glyphs: made by the raster pool in runs.
        const int64_t runs = (glyphs + glyph_item_run - 1) / glyph_item_run;
        if (runs > 1 && r.cpu && r.cpu->pool.live.load(std::memory_order_acquire) > 0)
            soft_parallel(r, runs, &job, glyph_items_run);
        else
            for (int64_t k = 0; k < runs; ++k) glyph_items_run(&job, k);
    } else {
        if (first + count > (uint64_t)ui.verts.len) return;
        int64_t last_flat = -1;
        for (uint64_t v = first; v + 3 <= first + count; v += 3) {
            const UI_Vertex* q = &ui.verts[(int64_t)v];
            Vec2 pts[3] = {q[0].pos, q[1].pos, q[2].pos};
            if (!sane(pts, 3)) {
                // Left out; it ends the run, whose triangles are one run of vertices.
                last_flat = -1;
                continue;
            }
            Pixel_Rect b = bounds_of(pts, 3);
            if (same_colour(q[0], q[1]) && same_colour(q[0], q[2])) {
                if (last_flat >= 0) {
                    UI_Item& it = items[last_flat];
                    if (same_colour(ui.verts[it.first], q[0]) && b.x1 >= it.x0 && it.x1 >= b.x0 &&
                        b.y1 >= it.y0 && it.y1 >= b.y0 && it.triangles < flat_max_triangles) {
                        ++it.triangles;
                        Pixel_Rect u{std::min(it.x0, b.x0), std::min(it.y0, b.y0),
                                     std::max(it.x1, b.x1), std::max(it.y1, b.y1)};
                        u = rect_intersect(u, clip);
                        it.x0 = u.x0, it.y0 = u.y0, it.x1 = u.x1, it.y1 = u.y1;
                        it.hash = hash_bytes(it.hash, q, 36);
                        continue;
                    }
                }
                UI_Rgba8 col = q[0].color;
                float a = col.a / 255.0f;
                Pixel_Rect in = rect_intersect(b, clip);
                UI_Item it{UI_Item_Kind::Flat,
                           (int32_t)c,
                           (uint32_t)v,
                           1,
                           in.x0,
                           in.y0,
                           in.x1,
                           in.y1,
                           {col.r / 255.0f * a, col.g / 255.0f * a, col.b / 255.0f * a, a},
                           hash_bytes(seed, q, 36),
                           0,
                           0};
                if (base::array_push(items, it)) last_flat = items.len - 1;
                else lost = true;
            } else {
                if (!rect_empty(rect_intersect(b, clip)))
                    add(UI_Item_Kind::Shaded, (uint32_t)v, 1, b, hash_bytes(seed, q, 36));
                last_flat = -1;
            }
        }
    }
}

} // namespace

void kept_items_free(Kept_Items* k) {
    if (!k) return;
    for (Kept_Run& run : k->runs) kept_run_free(run);
    base::array_free(k->runs);
    for (Kept_Run& run : k->spare) kept_run_free(run);
    base::array_free(k->spare);
    base::array_free(k->made_last);
    base::array_free(k->touched);
    base::array_free(k->made);
    base::array_free(k->uses);
    base::array_free(k->made_now);
    base::array_free(k->steps);
    base::array_free(k->by_order);
    base::array_free(k->ranges);
    base::array_free(k->fold_then);
    base::array_free(k->fold_now);
    for (Outline_Memo& m : k->outlines) {
        base::array_free(m.entries);
        base::array_free(m.edges);
        base::array_free(m.slots);
    }
    delete k;
}

void kept_held_publish(Render_Target* t) {
    const Kept_Items* k = t->kept;
    if (k && k->missed) t->held_missed.store(true);
    std::lock_guard hold(t->held_lock);
    t->held_serials.len = 0;
    if (!k || !base::array_reserve(t->held_serials, k->runs.len)) return;
    for (const Kept_Run& run : k->runs)
        if (run.frame == k->frame && run.cmds.len > 0 && run.vert_from.len == run.cmds.len)
            t->held_serials.data[t->held_serials.len++] = run.serial;
}

namespace {

// Whether any tile of columns x0 .. x1, rows y0 .. y1 is marked.
bool any_marked(const uint8_t* map, int64_t columns, int64_t x0, int64_t y0, int64_t x1,
                int64_t y1) {
    if (x1 < x0) return false;
    for (int64_t ty = y0; ty <= y1; ++ty)
        if (std::memchr(map + ty * columns + x0, 1, (size_t)(x1 - x0 + 1))) return true;
    return false;
}

bool item_marked(const uint8_t* map, int64_t columns, const UI_Item& it) {
    return any_marked(map, columns, it.x0 / tile_size, it.y0 / tile_size, (it.x1 - 1) / tile_size,
                      (it.y1 - 1) / tile_size);
}

// Each tile of the box (clamped to the map) gets the fold of the items' hashes on it.
void fold_items(base::Array<uint64_t>& fold, int64_t columns, const int32_t* box,
                const base::Array<UI_Item>& items) {
    for (const UI_Item& it : items) {
        const int64_t x0 = std::max<int64_t>(it.x0 / tile_size, box[0]);
        const int64_t x1 = std::min<int64_t>((it.x1 - 1) / tile_size, box[2]);
        const int64_t y0 = std::max<int64_t>(it.y0 / tile_size, box[1]);
        const int64_t y1 = std::min<int64_t>((it.y1 - 1) / tile_size, box[3]);
        for (int64_t ty = y0; ty <= y1; ++ty)
            for (int64_t tx = x0; tx <= x1; ++tx) {
                uint64_t& h = fold.data[ty * columns + tx];
                h = hash_fold(h, it.hash);
            }
    }
}

// Marks the tiles the frame's runs made anew and the last frame's runs that went may have
// changed. A run made anew where exactly one run went (between the same two runs taken, as a
// rebuilt row or a moved cursor is) marks only the tiles where its items differ from those of
// the run it took the place of; any other made or gone run marks all its tiles. False when
// memory ran out.
bool mark_changed_runs(Kept_Items& kept, int64_t columns, int64_t rows) {
    const int64_t tiles = columns * rows;
    int64_t most = -1;
    for (const Kept_Run& run : kept.runs) most = std::max(most, run.order);
    if (!base::array_resize(kept.by_order, most + 1) ||
        !base::array_resize(kept.fold_then, tiles) || !base::array_resize(kept.fold_now, tiles))
        return false;
    std::fill(kept.by_order.data, kept.by_order.data + kept.by_order.len, int64_t(-1));
    for (int64_t i = 0; i < kept.runs.len; ++i)
        if (kept.runs[i].order >= 0) kept.by_order[kept.runs[i].order] = i;
    int64_t before = -1; // the last taken run's place in the last frame
    int64_t group = 0;   // where the made runs since it begin in steps
    for (int64_t s = 0; s <= kept.steps.len; ++s) {
        const bool end = s == kept.steps.len;
        if (!end && kept.steps[s].made) continue;
        const int64_t after = end ? kept.by_order.len : kept.runs[kept.steps[s].run].order;
        const int64_t made_n = s - group;
        // The one run of the last frame between the two, when it went.
        Kept_Run* gone = nullptr;
        if (made_n == 1 && after - before == 2) {
            const int64_t g = kept.by_order[before + 1];
            if (g >= 0 && kept.runs[g].frame != kept.frame) gone = &kept.runs[g];
        }
        for (int64_t m = group; m < s; ++m) {
            const Kept_Step& st = kept.steps[m];
            Kept_Run& run = kept.runs[st.run];
            if (st.made_to < 0) continue; // its items are marked as made items of no run
            if (gone && gone->over == run.over_now && gone->box[0] <= gone->box[2] &&
                run.box[0] <= run.box[2]) {
                const int32_t box[4] = {
                    std::min(gone->box[0], run.box[0]), std::min(gone->box[1], run.box[1]),
                    std::min<int32_t>(std::max(gone->box[2], run.box[2]), int32_t(columns - 1)),
                    std::min<int32_t>(std::max(gone->box[3], run.box[3]), int32_t(rows - 1))};
                for (int64_t ty = box[1]; ty <= box[3]; ++ty)
                    for (int64_t tx = box[0]; tx <= box[2]; ++tx)
                        kept.fold_then.data[ty * columns + tx] =
                            kept.fold_now.data[ty * columns + tx] = 0;
                fold_items(kept.fold_then, columns, box, gone->items);
                fold_items(kept.fold_now, columns, box, run.items);
                for (int64_t ty = box[1]; ty <= box[3]; ++ty)
                    for (int64_t tx = box[0]; tx <= box[2]; ++tx) {
                        const int64_t t = ty * columns + tx;
                        if (kept.fold_then.data[t] != kept.fold_now.data[t])
                            kept.touched.data[t] = 1;
                    }
                gone->box[0] = 1, gone->box[2] = 0; // marked: the loop below passes it over
            } else {
                mark_box(kept.touched, columns, rows, run.box);
            }
        }
        if (!end) before = after;
        group = s + 1;
    }
    for (const Kept_Run& run : kept.runs)
        if (run.frame != kept.frame) mark_box(kept.touched, columns, rows, run.box);
    return true;
}

// The frame's list in drawing order: the made items with the kept runs' items between them
// where the runs' commands stood (only those on touched tiles when `partial`), each kept item
// moved to its command's place in this frame's lists. Returns the first item over the pages.
int64_t place_items(Soft_UI& ui, Kept_Items& kept, base::Array<UI_Item>& items, int64_t over_uses,
                    int64_t over_made, bool partial, int64_t columns, bool& lost) {
    const base::Array<UI_Item>& made = kept.made;
    items.len = 0;
    if (kept.uses.empty() && !partial) {
        std::swap(items, kept.made); // nothing to place between: the made list is the frame's
        return over_made >= 0 ? over_made : items.len;
    }
    const uint8_t* touched = kept.touched.data;
    int64_t split = -1, m = 0;
    auto take_made = [&](int64_t upto) {
        if (upto > m && !base::array_append(items, made.data + m, upto - m)) lost = true;
        m = std::max(m, upto);
    };
    for (int64_t u = 0; u <= kept.uses.len && !lost; ++u) {
        if (u == over_uses && split < 0) {
            take_made(over_made);
            split = items.len;
        }
        if (u == kept.uses.len) break;
        const Kept_Use& use = kept.uses[u];
        take_made(use.at);
        Kept_Run& k = kept.runs[use.run];
        if (partial && (k.box[0] > k.box[2] ||
                        !any_marked(touched, columns, k.box[0], k.box[1], k.box[2], k.box[3])))
            continue;
        // Every item of a bare run placed: its vertices go back into the frame's lists whole.
        const bool bare = use.bare && partial;
        if (use.bare && !partial &&
            !kept_unbare(ui, k, use.first_cmd, use.first_cmd + k.cmds.len)) {
            lost = true;
            break;
        }
        if (!base::array_reserve(items, items.len + k.items.len)) {
            lost = true;
            break;
        }
        // The item ranges to look at: the whole run, or with its tiles indexed, those of its
        // touched tiles, sorted and merged so that every item is placed once and in order.
        kept.ranges.len = 0;
        const int64_t bw = (int64_t)k.box[2] - k.box[0] + 1, bh = (int64_t)k.box[3] - k.box[1] + 1;
        if (partial && bw > 0 && bh > 0 && k.tile_from.len == bw * bh) {
            for (int64_t ty = k.box[1]; ty <= k.box[3] && !lost; ++ty)
                for (int64_t tx = k.box[0]; tx <= k.box[2]; ++tx) {
                    const int64_t at = (ty - k.box[1]) * bw + (tx - k.box[0]);
                    if (!touched[ty * columns + tx] || k.tile_from[at] >= k.tile_to[at]) continue;
                    if (!base::array_push(kept.ranges,
                                          Item_Range{k.tile_from[at], k.tile_to[at]})) {
                        lost = true;
                        break;
                    }
                }
            if (lost) break;
            Item_Range* rs = kept.ranges.data;
            std::sort(rs, rs + kept.ranges.len,
                      [](const Item_Range& a, const Item_Range& b) { return a.from < b.from; });
            int64_t merged = 0;
            for (int64_t i = 0; i < kept.ranges.len; ++i) {
                if (merged > 0 && rs[i].from <= rs[merged - 1].to)
                    rs[merged - 1].to = std::max(rs[merged - 1].to, rs[i].to);
                else rs[merged++] = rs[i];
            }
            kept.ranges.len = merged;
        } else if (!base::array_push(kept.ranges, Item_Range{0, k.items.len})) {
            lost = true;
            break;
        }
        // Every item placed takes the run's outlines in one copy; a few of them take their own
        // alone (a run of many shapes beside a changed cell copied them all every frame).
        int64_t edges_at = -1;
        for (int64_t g = 0; g < kept.ranges.len && !lost; ++g)
            for (int64_t i = kept.ranges[g].from; i < kept.ranges[g].to; ++i) {
                const UI_Item& it = k.items[i];
                if (partial && !item_marked(touched, columns, it)) continue;
                if (!partial && edges_at < 0) {
                    edges_at = ui.edges.len;
                    if (!base::array_append(ui.edges, k.edges.data, k.edges.len)) {
                        lost = true;
                        break;
                    }
                }
                UI_Item& at = items.data[items.len++]; // reserved above
                at = it;
                if (bare) {
                    const int64_t v = item_unbare(ui, k, it);
                    if (v < 0) {
                        lost = true;
                        break;
                    }
                    at.first = (uint32_t)v;
                } else {
                    at.first += ui.cmds[use.first_cmd + it.cmd].first;
                }
                at.cmd += (int32_t)use.first_cmd;
                if (!partial) {
                    at.first_edge += (uint32_t)edges_at;
                    continue;
                }
                at.first_edge = (uint32_t)ui.edges.len;
                if (it.edge_count > 0 &&
                    ((int64_t)it.first_edge + it.edge_count > k.edges.len ||
                     !base::array_append(ui.edges, k.edges.data + it.first_edge, it.edge_count))) {
                    lost = true;
                    break;
                }
            }
    }
    take_made(made.len);
    return split >= 0 ? split : items.len;
}

} // namespace

// The frame's UI commands into items (see soft_ui.h for what it returns), one walk over the
// commands that at each step either takes a kept run whole or makes the command's items. A run
// the drawing code marked (or an unmarked shape command, known by a hash of its vertices: the
// tab strip, borders and cards are the same triangles every frame) is looked up among the last
// frame's; where its commands, pages and the frame's size are as they were, its items are taken
// as they stand and placed after the walk, else they are made and stored for the next frame.
// Made items are cleaned while still in the near caches: empty ones dropped, one-colour ones
// reduced to their outline. Then the tiles that may differ from the last frame are worked out:
// those of items made now or last time that no kept run holds, and those of runs that went or
// came back changed; when the runs came in the same order and nothing was lost, only those
// tiles are drawn again (kept->partial), which is what makes an idle or echoing frame cheap.
// Memory running out at any point makes the frame whole again next time (-1 now), never a frame
// missing an item.
int64_t ui_items(Renderer& r, Soft_UI& ui, int64_t width, int64_t height,
                 base::Array<UI_Item>& items, const base::Array<Atlas_Entry>& atlases,
                 Kept_Items* kept, uint64_t seed, bool partial_ok) {
    bool lost = false;   // an item did not fit: the frame would miss it
    bool remake = false; // no kept run's items stand for this frame's
    items.len = 0;
    if (!kept)
        for (const UI_Kept& run : ui.kept)
            if (run.bare) return -1; // its vertices are nowhere
    ui.edges.len = 0;
    const int64_t columns = (width + tile_size - 1) / tile_size;
    const int64_t tile_rows = (height + tile_size - 1) / tile_size;
    const int64_t tiles = columns * tile_rows;
    bool tracking = false; // the maps of touched and made tiles are had
    if (kept) {
        kept->partial = false;
        kept->missed = false;
        // Items are clipped to the frame: made for another size, none is taken (the runs stay
        // for their vertices, which a bare run is made from).
        if (kept->width != width || kept->height != height) {
            remake = true;
            kept->width = width, kept->height = height;
            partial_ok = false;
        }
        if (kept->columns != columns || kept->tile_rows != tile_rows ||
            kept->made_last.len != tiles || kept->seed != seed)
            partial_ok = false;
        tracking =
            base::array_resize(kept->touched, tiles) && base::array_resize(kept->made_now, tiles);
        if (tracking) std::fill(kept->touched.data, kept->touched.data + tiles, 0);
        kept->columns = columns, kept->tile_rows = tile_rows; // for mark_box while making
        kept->uses.len = 0;
        kept->made.len = 0;
        kept->steps.len = 0;
        ++kept->frame;
    }
    base::Array<UI_Item>& made = kept ? kept->made : items;
    base::Array<uint8_t>* gone = tracking ? &kept->touched : nullptr;
    int64_t over_made = -1, over_uses = -1; // where the over-pages layer begins
    bool ordered = true;                    // kept runs came in the last frame's order
    int64_t last_order = -1, order_now = 0, hint = 0;
    int64_t next_run = 0; // of ui.kept
    int64_t making = -1;  // the kept record whose run's items are being made
    int64_t making_first = 0, making_end = 0, making_items = 0, making_edges = 0;
    // A kept run taken as the last frame made it: its items are placed after making.
    auto use = [&](Kept_Run* k, int64_t c, bool bare) {
        if (!base::array_push(kept->uses, Kept_Use{k - kept->runs.data, c, made.len, bare}))
            lost = true;
        const bool over = c >= ui.over_start;
        if (k->order <= last_order || k->over != over) ordered = false;
        last_order = k->order;
        k->frame = kept->frame;
        k->order_now = order_now++, k->over_now = over;
        if (!base::array_push(kept->steps, Kept_Step{k - kept->runs.data})) lost = true;
    };
    auto start = [&](const UI_Kept& run, int64_t c) {
        Kept_Run* k = kept_start(kept, ui, run, atlases, hint, gone);
        making = k ? k - kept->runs.data : -1;
        if (k) {
            k->order_now = order_now++, k->over_now = c >= ui.over_start;
            if (!base::array_push(kept->steps, Kept_Step{making, made.len, -1, true})) lost = true;
        }
        making_first = c, making_end = run.end_cmd;
        making_items = made.len, making_edges = ui.edges.len;
    };
    for (int64_t c = 0; c < ui.cmds.len; ++c) {
        if (c == ui.over_start) over_made = made.len, over_uses = kept ? kept->uses.len : 0;
        while (kept && next_run < ui.kept.len && ui.kept[next_run].first_cmd < c) ++next_run;
        if (kept && making < 0 && next_run < ui.kept.len && ui.kept[next_run].first_cmd == c) {
            const UI_Kept run = ui.kept[next_run++];
            // A run across the layer split, or beyond the list, is made as it comes.
            const bool usable = run.end_cmd > c && run.end_cmd <= ui.cmds.len &&
                                (run.end_cmd <= ui.over_start || c >= ui.over_start);
            if (Kept_Run* k =
                    usable && !remake ? kept_match(kept, ui, run, atlases, hint) : nullptr) {
                use(k, c, run.bare);
                c = run.end_cmd - 1;
                continue;
            }
            // A bare run not taken as it was (its pages changed, the frame's size did) is made
            // from the vertices kept of it; one the renderer does not hold cannot be drawn.
            if (run.bare) {
                Kept_Run* k = run.end_cmd > c && run.end_cmd <= ui.cmds.len
                                  ? kept_find(kept, run.serial, hint)
                                  : nullptr;
                if (!k || !kept_unbare(ui, *k, c, run.end_cmd)) {
                    kept->missed = true;
                    lost = true;
                    break;
                }
            }
            if (usable) start(run, c);
            else making = -1;
        } else if (kept && making < 0) {
            // A shape command nobody marked is known by its content: the window's tab strip,
            // borders and cards are drawn anew every frame, the same triangles, and merging and
            // hashing them again was most of an echo's item making (hashing their vertices is a
            // tenth of that).
            const UI_Cmd& cmd = ui.cmds[c];
            if (ui_cmd_kind(cmd) == UI_Cmd_Kind::Mesh &&
                (int64_t)cmd.first + cmd.count <= ui.verts.len && cmd.count > 0) {
                const UI_Kept run{c, c + 1, content_run_serial(kept, ui, cmd, hint)};
                if (Kept_Run* k = remake ? nullptr : kept_match(kept, ui, run, atlases, hint)) {
                    use(k, c, false);
                    continue;
                }
                start(run, c);
            }
        }
        const int64_t cmd_items = made.len;
        command_items(r, ui, c, width, height, made, atlases, lost);
        // Empty items dropped and the one-colour ones outlined while the command's items are
        // still in the nearer caches: a screen of text is a megabyte of them.
        int64_t at = cmd_items;
        for (int64_t i = cmd_items; i < made.len; ++i) {
            const UI_Item& it = made[i];
            if (it.x0 >= it.x1 || it.y0 >= it.y1) continue;
            if (at != i) made[at] = it;
            if (made[at].kind == UI_Item_Kind::Flat &&
                ((kept && outline_from_memo(kept, ui, made[at])) || outline(ui, made[at])) && kept)
                outline_remember(kept, ui, made[at]);
            ++at;
        }
        made.len = at;
        if (making >= 0 && c == making_end - 1) {
            Kept_Run& k = kept->runs[making];
            if (lost) k.cmds.len = 0;
            else kept_store(k, ui, made, making_items, making_edges, making_first);
            // Its items are known by the run from now on, unless they could not be kept.
            if (k.cmds.len > 0 && !kept->steps.empty())
                kept->steps[kept->steps.len - 1].made_to = made.len;
            making = -1;
        }
    }
    if (!kept) {
        if (lost) return -1;
        return over_made >= 0 ? over_made : items.len;
    }
    // Which tiles may differ from the last frame's: those of made items, now and then, and
    // those of runs that went or were made again. The others hold the same kept items in the
    // same order.
    bool partial = partial_ok && ordered && tracking && !lost;
    if (tracking) {
        // The made items no kept run holds: nothing tells the next frame where they went.
        uint8_t* now = kept->made_now.data;
        std::fill(now, now + tiles, 0);
        int64_t step = 0;
        for (int64_t i = 0; i < made.len; ++i) {
            while (step < kept->steps.len &&
                   (!kept->steps[step].made || kept->steps[step].made_to < 0 ||
                    kept->steps[step].made_to <= i))
                ++step;
            if (step < kept->steps.len && kept->steps[step].made_from <= i) continue;
            const UI_Item& it = made[i];
            for (int64_t ty = it.y0 / tile_size; ty <= (it.y1 - 1) / tile_size; ++ty)
                for (int64_t tx = it.x0 / tile_size; tx <= (it.x1 - 1) / tile_size; ++tx)
                    now[ty * columns + tx] = 1;
        }
        if (partial && !mark_changed_runs(*kept, columns, tile_rows)) partial = false;
        if (partial) {
            uint8_t* touched = kept->touched.data;
            const uint8_t* then = kept->made_last.data;
            // Eight tiles a step: byte by byte, the compiler kept to one a step (the maps
            // may overlap for all it knows).
            int64_t t = 0;
            for (; t + 8 <= tiles; t += 8) {
                uint64_t a, b, c;
                std::memcpy(&a, touched + t, 8);
                std::memcpy(&b, now + t, 8);
                std::memcpy(&c, then + t, 8);
                a |= b | c;
                std::memcpy(touched + t, &a, 8);
            }
            for (; t < tiles; ++t) touched[t] |= now[t] | then[t];
        }
    }
    int64_t split = -1;
    if (!lost) split = place_items(ui, *kept, items, over_uses, over_made, partial, columns, lost);
    for (Kept_Run& run : kept->runs)
        if (run.frame == kept->frame) run.order = run.order_now, run.over = run.over_now;
    kept_trim(kept), outline_memo_turn(kept);
    if (lost || !tracking) {
        kept->columns = 0; // the next frame cannot tell what changed since this one
        return lost ? -1 : split;
    }
    std::swap(kept->made_last, kept->made_now);
    kept->seed = seed;
    kept->partial = partial;
    return split;
}

// ---- drawing ----

namespace {

// One source pixel over one destination pixel.
inline uint32_t pixel_over(uint32_t d, uint32_t s) {
    const uint32_t a = s >> 24;
    if (a == 255) return s;
    if (s == 0) return d;
    const uint32_t inv = 255 - a;
    uint32_t rb = (d & 0x00FF00FF) * inv + 0x00800080;
    rb = ((rb + ((rb >> 8) & 0x00FF00FF)) >> 8) & 0x00FF00FF;
    uint32_t ag = ((d >> 8) & 0x00FF00FF) * inv + 0x00800080;
    ag = (ag + ((ag >> 8) & 0x00FF00FF)) & 0xFF00FF00;
    const uint32_t under = rb | ag;
    // Channel-wise sum with a ceiling (a source brighter than its alpha cannot carry).
    uint32_t out = 0;
    for (int shift = 0; shift < 32; shift += 8) {
        const uint32_t v = (under >> shift & 255) + (s >> shift & 255);
        out |= (v > 255 ? 255 : v) << shift;
    }
    return out;
}

} // namespace

void row_over(uint32_t* dst, const uint32_t* src, int64_t count) {
    int64_t i = 0;
#if defined(__SSE2__)
    // Four opaque pixels at a time are copied as they are (an opaque picture's rows, a film's
    // above all, go at the speed of a copy); a group with any other alpha goes pixel by pixel.
    const __m128i alpha = _mm_set1_epi32(int(0xff000000u));
    for (; i + 4 <= count; i += 4) {
        const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
        if (_mm_movemask_epi8(_mm_cmpeq_epi32(_mm_and_si128(s, alpha), alpha)) == 0xffff) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), s);
            continue;
        }
        for (int64_t k = i; k < i + 4; ++k) dst[k] = pixel_over(dst[k], src[k]);
    }
#endif
    for (; i < count; ++i) dst[i] = pixel_over(dst[i], src[i]);
}

// Coverage of samples at k + (j + 0.5) / n for j = 0 .. n - 1 between lo and hi, for a pixel
// starting at k: (clamp(ceil((hi - k) n - 0.5), 0, n) - clamp(ceil((lo - k) n - 0.5), 0, n)) / n.
static inline float axis_cover(float lo, float hi, int64_t k, int n) {
    auto c = [&](float v) {
        float x = std::ceil((v - (float)k) * (float)n - 0.5f);
        return !(x > 0) ? 0.0f : x > (float)n ? (float)n : x;
    };
    return (c(hi) - c(lo)) / (float)n;
}

void rect_composite(const Pixel_Target& target, Pixel_Rect clip, uint8_t blend,
                    const Clip_Mask& clip_mask, Vec2 lo, Vec2 hi, Color4 colour) {
    Pixel_Rect r = rect_intersect(pixel_bounds(lo.x, lo.y, hi.x, hi.y), clip);
    if (rect_empty(r)) return;
    Soft_Scratch* s = soft_scratch();
    int64_t w = r.x1 - r.x0;
    if (!s || !base::array_resize(s->cover_row, 2 * w)) return;
    float* cx = s->cover_row.data;
    float* row = cx + w;
    bool full = true;
    for (int64_t i = 0; i < w; ++i) {
        // A column between the sides is covered wholly, as for rows below: a panel's columns
        // across a tile took their two roundings each, in every tile it lies on.
        const float k = (float)(r.x0 + i);
        cx[i] = k >= lo.x && hi.x - k >= 1.0f
                    ? 1.0f
                    : axis_cover(lo.x, hi.x, r.x0 + i, acc_columns_per_pixel);
        full &= cx[i] >= 1;
    }
    for (int64_t y = r.y0; y < r.y1; ++y) {
        // A row between the top and bottom sides is covered wholly, as axis_cover says of it
        // (and NaN fails the test): its two roundings a row were most of a panel's cost.
        const bool between = (float)y >= lo.y && hi.y - (float)y >= 1.0f;
        float cy = between ? 1.0f : axis_cover(lo.y, hi.y, y, acc_rows_per_pixel);
        if (!(cy > 0)) continue;
        const float* m = clip_mask.data ? clip_mask.data + (y - clip_mask.y) * clip_mask.stride +
                                              (r.x0 - clip_mask.x)
                                        : nullptr;
        uint32_t* px = target_at(target, r.x0, y);
        if (full && between && !m && colour.a >= 1 && (Blend)blend == Blend::Normal) {
            // An opaque panel: its rows between the sides filled as span_composite fills each,
            // across the whole tile as one run of pixels.
            int64_t end = y + 1;
            while (end < r.y1 && (float)end >= lo.y && hi.y - (float)end >= 1.0f) ++end;
            const uint32_t p = pack_pixel(colour);
            if (w == target.stride) fill_pixels(px, w * (end - y), p);
            else
                for (int64_t k = y; k < end; ++k) fill_pixels(target_at(target, r.x0, k), w, p);
            y = end - 1;
        } else if (full && cy >= 1) {
            span_composite(px, w, nullptr, m, blend, colour);
        } else {
            for (int64_t i = 0; i < w; ++i) row[i] = cx[i] * cy;
            span_composite(px, w, row, m, blend, colour);
        }
    }
}

namespace {

Color4 rgba8(UI_Rgba8 c) { return {c.r / 255.0f, c.g / 255.0f, c.b / 255.0f, c.a / 255.0f}; }

// A vertical edge of whole pixels, clipped to the rows being drawn.
struct Pixel_Edge {
    int64_t x, y0, y1;
    int32_t dir;
};

// Outlines whose edges all run along the pixel grid (the terminal's grounds and cell
// backgrounds, merged into one shape per colour) cover every pixel wholly or not at all: the
// spans between their vertical edges are filled band by band, with the same nonzero rule and
// the same pixels as the coverage accumulator gives them. An echo's tile crossed by the
// window's ground spent most of its drawing in the accumulator's sub-scanlines. False (nothing
// drawn) for any other outline.
bool draw_flat_grid(const UI_Edge* edges, int64_t ne, const UI_Cmd& cmd, const Pixel_Target& target,
                    Pixel_Rect r, Color4 colour) {
    thread_local std::vector<Pixel_Edge> verticals, band;
    thread_local std::vector<int64_t> cuts;
    verticals.clear(), cuts.clear();
    // Within half the accumulator's reach, so that no edge it would drop is drawn here.
    auto whole = [](float v) {
        return std::fabs(v) < acc_max_coordinate / 2 && v == std::floor(v); // NaN fails both
    };
    for (int64_t i = 0; i < ne; ++i) {
        const Vec2 a = edges[i].from, b = edges[i].to;
        if (!whole(a.x) || !whole(a.y) || !whole(b.x) || !whole(b.y)) return false;
        if (a.y == b.y) continue; // crosses no row
        if (a.x != b.x) return false;
        int64_t y0 = (int64_t)a.y, y1 = (int64_t)b.y;
        int32_t dir = 1;
        if (y0 > y1) std::swap(y0, y1), dir = -1;
        y0 = std::max(y0, r.y0), y1 = std::min(y1, r.y1);
        if (y0 >= y1) continue;
        verticals.push_back(Pixel_Edge{(int64_t)a.x, y0, y1, dir});
        cuts.push_back(y0), cuts.push_back(y1);
    }
    std::sort(cuts.begin(), cuts.end());
    const int64_t nc = std::unique(cuts.begin(), cuts.end()) - cuts.begin();
    for (int64_t k = 0; k + 1 < nc; ++k) {
        const int64_t ya = cuts[size_t(k)], yb = cuts[size_t(k + 1)];
        band.clear();
        for (const Pixel_Edge& e : verticals)
            if (e.y0 <= ya && e.y1 >= yb) band.push_back(e);
        std::stable_sort(band.begin(), band.end(),
                         [](const Pixel_Edge& p, const Pixel_Edge& q) { return p.x < q.x; });
        int32_t winding = 0;
        int64_t start = 0;
        for (const Pixel_Edge& e : band) {
            const bool before = winding != 0;
            winding += e.dir;
            const bool after = winding != 0;
            if (!before && after) start = e.x;
            if (!before || after) continue;
            const int64_t x0 = std::max(start, r.x0), x1 = std::min(e.x, r.x1);
            if (x0 >= x1) continue;
            for (int64_t y = ya; y < yb; ++y)
                span_composite(target_at(target, x0, y), x1 - x0, nullptr, nullptr, cmd.blend,
                               colour);
        }
    }
    return true;
}

void draw_flat(const Soft_UI& ui, const UI_Item& it, const UI_Cmd& cmd, const Pixel_Target& target,
               Pixel_Rect r, Soft_Scratch& scratch) {
    Color4 colour{it.colour[0], it.colour[1], it.colour[2], it.colour[3]};
    const UI_Vertex* v = &ui.verts[it.first];
    if (it.triangles == 2) {
        Vec2 p0 = v[0].pos, p1 = v[1].pos, p2 = v[2].pos, p3 = v[3].pos, p4 = v[4].pos,
             p5 = v[5].pos;
        auto eq = [](Vec2 a, Vec2 b) { return a.x == b.x && a.y == b.y; };
        if (eq(p3, p0) && eq(p4, p2) && eq(p1, Vec2{p2.x, p0.y}) && eq(p5, Vec2{p0.x, p2.y})) {
            Vec2 lo{std::fmin(p0.x, p2.x), std::fmin(p0.y, p2.y)};
            Vec2 hi{std::fmax(p0.x, p2.x), std::fmax(p0.y, p2.y)};
            rect_composite(target, r, cmd.blend, Clip_Mask{}, lo, hi, colour);
            return;
        }
    }
    const UI_Edge* edges = ui.edges.data + it.first_edge;
    int64_t ne = it.edge_count;
    bool crosses = false;
    for (int64_t i = 0; i < ne && !crosses; ++i) {
        Vec2 a = edges[i].from, b = edges[i].to;
        if ((float)r.x0 >= std::fmax(a.x, b.x) || (float)r.x1 <= std::fmin(a.x, b.x) ||
            (float)r.y0 >= std::fmax(a.y, b.y) || (float)r.y1 <= std::fmin(a.y, b.y))
            continue;
        bool above = false, below = false;
        for (int k = 0; k < 4; ++k) {
            double px = (double)(k & 1 ? r.x1 : r.x0), py = (double)(k & 2 ? r.y1 : r.y0);
            double cr = (px - a.x) * ((double)b.y - a.y) - (py - a.y) * ((double)b.x - a.x);
            above |= cr > 0, below |= cr < 0;
        }
        crosses = above && below;
    }
    if (!crosses) {
        double cx = (r.x0 + r.x1) * 0.5, cy = (r.y0 + r.y1) * 0.5;
        int winding = 0;
        for (int64_t i = 0; i < ne; ++i) {
            Vec2 a = edges[i].from, b = edges[i].to;
            if ((cy >= a.y) == (cy >= b.y)) continue;
            double x = a.x + ((double)b.x - a.x) * (cy - a.y) / ((double)b.y - a.y);
            if (cx > x) winding += a.y < b.y ? 1 : -1;
        }
        if (winding == 0) return;
        if (cmd.ink == 0) {
            for (int64_t y = r.y0; y < r.y1; ++y)
                span_composite(target_at(target, r.x0, y), r.x1 - r.x0, nullptr, nullptr, cmd.blend,
                               colour);
            return;
        }
    }
    if (cmd.ink == 0 && draw_flat_grid(edges, ne, cmd, target, r, colour)) return;
    Acc& acc = scratch.acc;
    acc_begin(acc, r);
    acc.closed = true; // the outline of whole triangles
    for (int64_t i = 0; i < ne; ++i) acc_line(acc, edges[i].from, edges[i].to);
    Row_Range rows = acc_rows(acc);
    int64_t w = r.x1 - r.x0;
    if (!base::array_resize(scratch.cover_row, w)) return;
    float* cov = scratch.cover_row.data;
    float a = colour.a;
    float straight[3] = {colour.r / std::fmax(a, 1e-6f), colour.g / std::fmax(a, 1e-6f),
                         colour.b / std::fmax(a, 1e-6f)};
    for (int64_t y = std::max(rows.first, r.y0); y < std::min(rows.end, r.y1); ++y) {
        const Row_Range cols = acc_row(acc, y, cov, false);
        uint32_t* px = target_at(target, r.x0, y);
        if (cmd.ink == 0) {
            if (cols.first < cols.end)
                span_composite(px + cols.first, cols.end - cols.first, cov + cols.first, nullptr,
                               cmd.blend, colour);
            continue;
        }
        for (int64_t i = 0; i < w; ++i) {
            if (!(cov[i] > 0)) continue;
            Color4 s = ink_over(cmd.ink, r.x0 + i, y, straight, a, cov[i]);
            px[i] = blend_pixel(cmd.blend, s, px[i], 1);
        }
    }
}

} // namespace

namespace {

// What a glyph item is drawn from: its corners, atlas points, colour and page.
struct Glyph_Source {
    Vec2 corners[4];
    Vec2 uvs[3];
    uint32_t colour;
    const Atlas_Entry* atlas;
    Glyph_Draw draw;
};

// The item's own part: its corners, atlas points and colour.
void glyph_corners(const Soft_UI& ui, const UI_Item& it, Glyph_Source& g) {
    const UI_Glyph_Vertex* q = &ui.glyph_verts[it.first];
    g.corners[0] = q[0].pos, g.corners[1] = q[1].pos, g.corners[2] = q[2].pos;
    g.corners[3] = q[5].pos;
    g.uvs[0] = q[0].uv, g.uvs[1] = q[1].uv, g.uvs[2] = q[5].uv;
    std::memcpy(&g.colour, &q[0].color, 4);
}

bool glyph_source(const Soft_UI& ui, const UI_Item& it, const base::Array<Atlas_Entry>& atlases,
                  Glyph_Source& g) {
    const UI_Cmd& cmd = ui.cmds[it.cmd];
    if (cmd.atlas >= (uint64_t)atlases.len || !atlases[cmd.atlas].texture) return false;
    g.atlas = &atlases[cmd.atlas];
    if (g.atlas->texture->levels.empty()) return false;
    glyph_corners(ui, it, g);
    static const Page_Theme no_theme{};
    g.draw = Glyph_Draw{g.atlas->distance_range > 0 ? g.atlas->distance_range : 4.0f,
                        0,
                        0,
                        1,
                        ui.glyph_weight,
                        &no_theme,
                        cmd.ink,
                        0,
                        uint8_t(g.atlas->kind == glyph_page_coverage)};
    return true;
}

} // namespace

void ui_item_draw(Renderer& r, const Soft_UI& ui, const UI_Item& it, const Pixel_Target& target,
                  Soft_Scratch& scratch, const base::Array<Atlas_Entry>& atlases) {
    Pixel_Rect rect = rect_intersect(Pixel_Rect{it.x0, it.y0, it.x1, it.y1}, target_rect(target));
    if (rect_empty(rect)) return;
    const UI_Cmd& cmd = ui.cmds[it.cmd];
    switch (it.kind) {
    case UI_Item_Kind::Flat: draw_flat(ui, it, cmd, target, rect, scratch); return;
    case UI_Item_Kind::Shaded: {
        const UI_Vertex* v = &ui.verts[it.first];
        Vec2 pts[3] = {v[0].pos, v[1].pos, v[2].pos};
        Color4 cols[3] = {rgba8(v[0].color), rgba8(v[1].color), rgba8(v[2].color)};
        if (cmd.ink == 0 && shade_triangle(target, pts, cols, rect, cmd.blend)) return;
        Plot_Context ctx{target, cmd.ink, cmd.blend};
        soft_triangle(pts, cols, rect, &ctx, pixel_plot);
        return;
    }
    case UI_Item_Kind::Glyph: {
        Glyph_Source g;
        if (!glyph_source(ui, it, atlases, g)) return;
        glyph_draw(target, rect, g.corners, g.uvs, g.colour, g.atlas->texture->levels[0], g.draw,
                   scratch, Clip_Mask{}, g.atlas->texture->id, g.atlas->texture->version.load());
        return;
    }
    case UI_Item_Kind::Image: {
        const UI_Image_Vertex* q = &ui.image_verts[it.first];
        Vec2 corners[4] = {q[0].pos, q[1].pos, q[2].pos, q[5].pos};
        Vec2 coords[3] = {q[0].uv, q[1].uv, q[5].uv};
        static const Page_Theme no_theme{};
        // Pictures and glyphs are laid over what is under them: the command's blend is for
        // one-colour shapes, shaded triangles and effects.
        Image_Options o{false,
                        false,
                        false,
                        false,
                        true,
                        true,
                        {1, 1, 1, 1 - cmd.fade},
                        &no_theme,
                        cmd.ink,
                        (uint8_t)Blend::Normal};
        image_draw(target, rect, corners, coords, *cmd.texture->cpu, o, scratch, Clip_Mask{});
        return;
    }
    case UI_Item_Kind::Effect: {
        const Pixel_Block& block = ui.blocks[cmd.push - 1];
        Program_Slot* program = program_slot(block.slot);
        if (!program) return;
        const UI_Vertex* q = &ui.verts[it.first];
        if (program->scene && program->scene_soft) {
            scene_soft_draw(r, ui, cmd, block, *program, it, target, rect);
        } else if (program->soft && !program->scene) {
            auto edge = [](float v) { return (int64_t)std::ceil(v - 0.5f); };
            Pixel_Rect er{edge(q[0].pos.x), edge(q[0].pos.y), edge(q[2].pos.x), edge(q[2].pos.y)};
            er = rect_intersect(er, rect);
            Fx_In in = fx_in_at(block, 0, 0);
            for (int64_t y = er.y0; y < er.y1; ++y) {
                in.pos[1] = (float)y + 0.5f - block.region[1];
                uint32_t* px = target_at(target, er.x0, y);
                if (program->soft_row) {
                    // A run of pixels at a time through the twin's row form.
                    constexpr int64_t run = 64;
                    float xs[run], out[4 * run];
                    for (int64_t x0 = er.x0; x0 < er.x1; x0 += run) {
                        const int64_t n = std::min(run, er.x1 - x0);
                        for (int64_t k = 0; k < n; ++k)
                            xs[k] = (float)(x0 + k) + 0.5f - block.region[0];
                        program->soft_row(in, xs, n, out);
                        if (cmd.blend == (uint8_t)Blend::Normal) {
                            over_row_rgba(px, out, n);
                            px += n;
                            continue;
                        }
                        for (int64_t k = 0; k < n; ++k, ++px) {
                            const float* o = out + 4 * k;
                            *px = blend_full(cmd.blend, Color4{o[0], o[1], o[2], o[3]}, *px);
                        }
                    }
                    continue;
                }
                for (int64_t x = er.x0; x < er.x1; ++x, ++px) {
                    in.pos[0] = (float)x + 0.5f - block.region[0];
                    float out[4];
                    program->soft(in, out);
                    *px = blend_full(cmd.blend, Color4{out[0], out[1], out[2], out[3]}, *px);
                }
            }
        } else {
            // Without the twin it needs the program cannot be drawn here: the views stop
            // queueing it.
            pixel_mark_failed(block.slot);
        }
        return;
    }
    }
}

void soft_glyphs_place(void* context, int64_t index) {
    auto& c = *static_cast<Tile_Context*>(context);
    const int64_t begin = index * place_chunk;
    const int64_t end = std::min(c.place_count, (index + 1) * place_chunk);
    // Left from an earlier frame until placed: nothing counts as placed before.
    for (int64_t k = begin; k < end; ++k) c.placed[k].done = 0;
    glyph_cache_read_lock();
    Soft_Scratch* scratch = soft_scratch();
    if (scratch && glyph_cache_generation() == c.generation) {
        // The glyphs of one command share its page and drawing setup: found once per run.
        int32_t cmd = -1;
        bool usable = false;
        Glyph_Source g;
        int64_t page_id = 0, version = 0;
        for (int64_t k = begin; k < end; ++k) {
            uint32_t i = c.to_place[k];
            const UI_Item& it = c.items[i];
            if (it.cmd != cmd) {
                cmd = it.cmd;
                usable = glyph_source(c.frame->ui, it, c.frame->atlases, g);
                if (usable)
                    page_id = g.atlas->texture->id, version = g.atlas->texture->version.load();
            } else if (usable) {
                glyph_corners(c.frame->ui, it, g);
            }
            Glyph_Placed& out = c.placed[k];
            out.clip[0] = (int32_t)it.x0, out.clip[1] = (int32_t)it.y0; // within the frame
            out.clip[2] = (int32_t)it.x1, out.clip[3] = (int32_t)it.y1;
            out.done = usable && glyph_place(g.corners, g.uvs, g.atlas->texture->levels[0], g.draw,
                                             g.colour, *scratch, page_id, version, out);
        }
    }
    glyph_cache_read_unlock();
}

namespace {

// One dirty tile, under the cache's shared lock.
// The pixels of the tile (in its own coordinates) that its first item covers wholly when that
// item is an opaque rectangle, drawn as a fill whatever lies under it (a split's or a panel's
// background); empty when it is not. The tile's clear under them is written over unread: 16 KiB
// of stores an echo's tile or two made for nothing, and along the window's outline, where the
// split's ground stops a pixel short of the tile's edge, all but one row and column of them.
Pixel_Rect opaque_box(const Soft_UI& ui, const Tile_Context& c, int64_t t, int64_t ox, int64_t oy,
                      int64_t w, int64_t h) {
    const Pixel_Rect none{0, 0, 0, 0};
    if (c.offsets[t] >= c.offsets[t + 1]) return none;
    const UI_Item& it = c.items[c.tile_items[c.offsets[t]]];
    if (it.kind != UI_Item_Kind::Flat || it.triangles != 2 || !(it.colour[3] >= 1)) return none;
    const UI_Cmd& cmd = ui.cmds[it.cmd];
    if (cmd.ink != 0 || (Blend)cmd.blend != Blend::Normal) return none;
    const UI_Vertex* v = &ui.verts[it.first];
    auto eq = [](Vec2 a, Vec2 b) { return a.x == b.x && a.y == b.y; };
    const Vec2 p0 = v[0].pos, p2 = v[2].pos;
    if (!(eq(v[3].pos, p0) && eq(v[4].pos, p2) && eq(v[1].pos, Vec2{p2.x, p0.y}) &&
          eq(v[5].pos, Vec2{p0.x, p2.y})))
        return none;
    // The whole pixels between the sides (NaN and coordinates far outside give none), within
    // the item's box (its clip) and the tile.
    const float x0 = std::fmin(p0.x, p2.x), x1 = std::fmax(p0.x, p2.x);
    const float y0 = std::fmin(p0.y, p2.y), y1 = std::fmax(p0.y, p2.y);
    const float near = (float)std::min(ox, oy) - 1, far = (float)std::max(ox + w, oy + h) + 1;
    auto whole = [&](float lo, float hi, int64_t item_lo, int64_t item_hi, int64_t at, int64_t size,
                     int64_t& a0, int64_t& a1) {
        if (!(lo <= hi)) return false;
        a0 = (int64_t)std::ceil(std::fmax(lo, near));
        a1 = (int64_t)std::floor(std::fmin(hi, far));
        a0 = std::max({a0, item_lo, at}) - at;
        a1 = std::min({a1, item_hi, at + size}) - at;
        return a0 < a1;
    };
    Pixel_Rect r;
    if (!whole(x0, x1, it.x0, it.x1, ox, w, r.x0, r.x1) ||
        !whole(y0, y1, it.y0, it.y1, oy, h, r.y0, r.y1))
        return none;
    return r;
}

void tile_draw(const Tile_Context& c, int64_t t, Soft_Scratch& scratch) {
    int64_t ox = (t % c.columns) * tile_size, oy = (t / c.columns) * tile_size;
    const int64_t w = std::min(tile_size, c.width - ox), h = std::min(tile_size, c.height - oy);
    // Drawn in the thread's own block, then copied out once: the frame's rows are far apart (a
    // tile's 64 rows touch 120 pages), and a frame of 8 MB does not stay in the caches, so
    // clearing and compositing in the frame itself paid for its misses twice.
    Pixel_Target target{scratch.tile, tile_size, ox, oy, w, h};
    const Soft_UI& ui = c.frame->ui;
    // Under document pages: the items of the lower layer, unless a page's opaque tiles cover
    // the whole tile (then neither they nor the clear are drawn).
    const bool pages = c.frame->pages;
    const int64_t cover = pages ? page_cover(*c.frame, target_rect(target)) : -1;
    uint32_t from = c.offsets[t], end = c.offsets[t + 1], upper = end;
    if (pages) {
        upper = from;
        while (upper < end && c.tile_items[upper] < c.split) ++upper;
    }
    // Cleared around the first item's opaque pixels.
    const Pixel_Rect o = cover >= 0 ? Pixel_Rect{0, 0, w, h} : opaque_box(ui, c, t, ox, oy, w, h);
    const uint32_t clear = c.frame->clear;
    if (cover >= 0) {
        from = upper;
    } else if (rect_empty(o)) {
        fill_pixels(scratch.tile, tile_size * h, clear);
    } else {
        fill_pixels(scratch.tile, tile_size * o.y0, clear);
        // The sides are a pixel or a few wide: stored one by one.
        for (int64_t y = o.y0; y < o.y1; ++y) {
            uint32_t* row = scratch.tile + y * tile_size;
            for (int64_t x = 0; x < o.x0; ++x) row[x] = clear;
            for (int64_t x = o.x1; x < w; ++x) row[x] = clear;
        }
        fill_pixels(scratch.tile + o.y1 * tile_size, tile_size * (h - o.y1), clear);
    }
    // Glyphs placed before the tiles were drawn, while the cache still holds their masks.
    const bool placed = c.place_slot && glyph_cache_generation() == c.generation;
    const Pixel_Rect whole = target_rect(target);
    for (uint32_t k = from; k < end; ++k) {
        if (k == upper) page_tiles_compose(*c.frame, cover, target);
        uint32_t i = c.tile_items[k];
        const uint32_t slot = placed ? c.place_slot[i] : 0;
        if (slot && c.placed[slot - 1].done) {
            // From the placement alone, which holds the item's rectangle: the items are not
            // read again while the tiles are drawn, so the masks' weights stay in the nearer
            // caches instead of a megabyte of items passing through them.
            const Glyph_Placed& g = c.placed[slot - 1];
            if (k + 1 < end) {
                // The next glyph's weights on their way while this one composites (its
                // placement says where they are; the tile's glyphs are of many shapes).
                const uint32_t next = c.place_slot[c.tile_items[k + 1]];
                if (next && c.placed[next - 1].done && c.placed[next - 1].weights) {
                    const Glyph_Placed& n = c.placed[next - 1];
                    const char* w = reinterpret_cast<const char*>(n.weights);
                    const int64_t bytes = (int64_t)n.width * n.height * 2;
                    for (int64_t b = 0; b < bytes; b += 64) __builtin_prefetch(w + b);
                }
            }
            glyph_placed_draw(
                target,
                rect_intersect(Pixel_Rect{g.clip[0], g.clip[1], g.clip[2], g.clip[3]}, whole), g,
                scratch);
            continue;
        }
        ui_item_draw(*c.renderer, ui, c.items[i], target, scratch, c.frame->atlases);
    }
    if (pages && upper == end) page_tiles_compose(*c.frame, cover, target);
    if (c.pieces) {
        tile_band_out(c, t, ox, oy, w, h, scratch.tile);
        return;
    }
    uint32_t* frame = c.pixels + oy * c.width + ox;
    if (c.stream_out) {
        for (int64_t y = 0; y < h; ++y)
            copy_pixels_out(frame + y * c.width, scratch.tile + y * tile_size, w);
        copy_pixels_out_done();
    } else {
        for (int64_t y = 0; y < h; ++y)
            std::memcpy(frame + y * c.width, scratch.tile + y * tile_size, (size_t)w * 4);
    }
}

} // namespace

int64_t soft_tiles_per_task(int64_t dirty, int64_t workers) {
    return dirty >= 64 * std::max<int64_t>(workers, 1) ? 4 : 1;
}

void soft_tile_draw(void* context, int64_t index) {
    auto& c = *static_cast<Tile_Context*>(context);
    const int64_t first = index * c.tiles_per_task;
    const int64_t end = std::min(c.dirty_count, first + c.tiles_per_task);
    glyph_cache_read_lock();
    if (Soft_Scratch* scratch = soft_scratch())
        for (int64_t d = first; d < end; ++d) tile_draw(c, c.dirty[d], *scratch);
    glyph_cache_read_unlock();
}

} // namespace render
