// The colour emoji atlas: its worker (font loading with the font checks' messages, cluster
// drawing), placement in shelf-packed pages, uploads, stopping, and the drawing side
// (size snapping, keys, look-ups and requests).
// Entry points: emoji_font_set, emoji_upload, emoji_stop, emoji_place, ui_emoji,
// ui_emoji_request, emoji_cluster_info. Covered by render/ui/text/test/emoji_atlas_test.cpp.
#include "render/ui/text/emoji_atlas.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "base/arena.h"
#include "kivopdf/pdf/sysfont.h"
#include "kivopdf/spawn/spawn.h"
#include "render/soft/renderer.h"
#include "render/soft/soft.h"

namespace render {

namespace {

constexpr const char* could_not_read = "The colour emoji font could not be read from its folder.";
// The advance of an emoji is a little narrower than its em, as in the text around it.
constexpr double emoji_advance_factor = 0.94;

void page_reset(Emoji_Page& p) {
    msdf::atlas_destroy(&p.atlas);
    p.atlas = msdf::atlas_init(emoji_page_size, emoji_page_size, base::heap_allocator());
    p.regions.clear();
}

// Under the exclusive lock: every placement dropped.
void atlas_reset(Emoji_Atlas& a) {
    a.entries.clear();
    for (Emoji_Page* p : a.pages)
        if (p) page_reset(*p);
    ++a.generation;
}

void fail(Emoji_Atlas& a, const char* message) {
    {
        std::lock_guard<std::mutex> hold(a.req_lock);
        a.error = message;
        a.error_taken = false;
    }
    a.state.store(uint8_t(Emoji_State::Failed));
}

void load(Emoji_Atlas& a, const std::string& path) {
    a.state.store(uint8_t(Emoji_State::Loading));
    {
        // Loading is stored first: an asker that finds nothing due then finds the load.
        std::lock_guard<std::mutex> hold(a.req_lock);
        if (a.path == path) a.load_due.store(0); // not when another font was chosen meanwhile
    }
    {
        std::unique_lock hold(a.lock);
        if (a.face) a.retired_faces.push_back(a.face);
        if (a.font_data.data) a.retired_data.push_back(a.font_data);
        a.face = nullptr;
        a.font_data = {};
        atlas_reset(a);
    }
    {
        std::lock_guard<std::mutex> hold(a.info_lock);
        a.info_cache.clear();
    }
    if (path.empty()) {
        a.state.store(uint8_t(Emoji_State::None));
        return;
    }
    // Only a regular file within the font size cap is mapped; only the pictures drawn are
    // then read from it.
    auto mapped = pdf::font_file_map(path);
    if (!mapped) return fail(a, could_not_read);
    pdf::Font_Map data = *mapped;
    auto face = emoji::face_open(data.data, int64_t(data.size));
    if (!face) {
        pdf::font_file_unmap(data);
        return fail(a, emoji::open_error_text(face.error()));
    }
    {
        std::unique_lock hold(a.lock);
        a.face = *face;
        a.font_data = data;
    }
    a.state.store(uint8_t(Emoji_State::Ready));
    a.changed.store(1);
    if (a.owner_wake) a.owner_wake();
}

void worker(void* data) {
    Emoji_Atlas& a = *static_cast<Emoji_Atlas*>(data);
    std::vector<Emoji_Queued> taken;
    std::vector<uint16_t> glyphs;
    for (;;) {
        a.wake.acquire();
        if (a.stop.load()) break;
        std::string path;
        {
            std::lock_guard<std::mutex> hold(a.req_lock);
            taken.swap(a.requests);
            a.requests.clear();
            path = a.path;
        }
        if (a.state.load() == uint8_t(Emoji_State::None)) load(a, path);
        bool processed = false;
        for (Emoji_Queued& q : taken) {
            if (a.stop.load()) break;
            if (q.key == 0 || a.state.load() != uint8_t(Emoji_State::Ready)) continue;
            emoji::Emoji_Picture pic;
            if (emoji::cluster_glyphs(*a.face, q.text, glyphs))
                pic = emoji::cluster_render(*a.face, a.scratch, glyphs,
                                            std::clamp<int64_t>(q.px, 1, 1024), q.r, q.g, q.b);
            base::arena_reset(base::scratch()); // the picture decoders' intermediates
            std::unique_lock hold(a.lock);
            emoji_answer(a, q, pic);
            processed = true;
        }
        {
            std::lock_guard<std::mutex> hold(a.req_lock);
            for (const Emoji_Queued& q : taken) a.pending.erase(q.key);
        }
        taken.clear();
        if (processed) {
            a.changed.store(1);
            if (a.owner_wake) a.owner_wake();
        }
    }
}

Emoji_Entry place_pass(Emoji_Atlas& a, const emoji::Emoji_Picture& p) {
    const int64_t w = p.width, h = p.height;
    for (int i = 0; i < emoji_pages; ++i) {
        if (!a.pages[i]) {
            a.pages[i] = new Emoji_Page;
            a.pages[i]->atlas =
                msdf::atlas_init(emoji_page_size, emoji_page_size, base::heap_allocator());
        }
        Emoji_Page& page = *a.pages[i];
        // The packer keeps one free texel right and below: (w + 2) x (h + 2) in all, the
        // picture inside a transparent one-texel border.
        msdf::Atlas_Place at = msdf::atlas_alloc(&page.atlas, w + 1, h + 1);
        if (!at.ok) continue;
        Emoji_Region r{at.x, at.y, w + 2, h + 2, {}};
        r.pixels.assign(size_t((w + 2) * (h + 2) * 4), 0);
        for (int64_t y = 0; y < h; ++y)
            std::memcpy(r.pixels.data() + ((y + 1) * (w + 2) + 1) * 4, p.rgba.data() + y * w * 4,
                        size_t(w * 4));
        page.regions.push_back(std::move(r));
        const float s = p.ppem, n = float(emoji_page_size);
        Emoji_Entry e;
        e.page = i;
        e.uv0 = {float(at.x + 1) / n, float(at.y + 1) / n};
        e.uv1 = {float(at.x + 1 + w) / n, float(at.y + 1 + h) / n};
        e.left = p.bearing_x / s;
        e.top = p.bearing_y / s;
        e.right = (p.bearing_x + float(w)) / s;
        e.bottom = (p.bearing_y - float(h)) / s;
        return e;
    }
    return Emoji_Entry{};
}

} // namespace

Emoji_Entry emoji_place(Emoji_Atlas& a, const emoji::Emoji_Picture& p) {
    if (p.width + 2 > emoji_page_size || p.height + 2 > emoji_page_size) return Emoji_Entry{};
    Emoji_Entry e = place_pass(a, p);
    if (e.page >= 0) return e;
    atlas_reset(a); // all pages full: start again with empty ones
    return place_pass(a, p);
}

void emoji_answer(Emoji_Atlas& a, const Emoji_Queued& q, const emoji::Emoji_Picture& pic) {
    if (pic.width <= 0) {
        a.entries[q.key] = Emoji_Entry{};
        return;
    }
    // Placed first: placing may drop every entry (all pages full), the key's mark with them.
    Emoji_Entry placed = emoji_place(a, pic);
    if (!pic.foreground_used) {
        a.entries[q.key] = placed;
        return;
    }
    Emoji_Entry colour_dependent;
    colour_dependent.page = -2;
    a.entries[q.key] = colour_dependent;
    a.entries[emoji_colour_key(q.key, q.r, q.g, q.b)] = placed;
}

void emoji_font_set(Emoji_Atlas& a, const std::string& path) {
    std::lock_guard<std::mutex> hold(a.req_lock);
    if (a.thread && a.path == path) return;
    a.path = path;
    a.error.clear();
    a.load_due.store(path.empty() ? 0 : 1);
    a.state.store(uint8_t(Emoji_State::None));
    if (!a.thread) a.thread = spawn::rec_new(&a, worker);
    a.requests.push_back(Emoji_Queued{});
    a.wake.release();
}

std::string emoji_error(Emoji_Atlas& a) {
    std::lock_guard<std::mutex> hold(a.req_lock);
    return a.error;
}

std::string emoji_error_take(Emoji_Atlas& a) {
    std::lock_guard<std::mutex> hold(a.req_lock);
    if (a.error_taken) return {};
    a.error_taken = true;
    return a.error;
}

void emoji_upload(Emoji_Atlas& a, Renderer& r) {
    if (!a.thread) return;
    struct Taken {
        Emoji_Page* page;
        std::vector<Emoji_Region> regions;
    };
    std::vector<Taken> taken;
    {
        std::unique_lock hold(a.lock);
        for (Emoji_Page* p : a.pages)
            if (p && (!p->regions.empty() || !p->ready.load())) {
                taken.push_back({p, std::move(p->regions)});
                p->regions.clear();
            }
    }
    for (Taken& t : taken) {
        Emoji_Page& p = *t.page;
        if (!p.ready.load()) {
            p.texture =
                texture_create(r, emoji_page_size, emoji_page_size, 1, format_r8g8b8a8_unorm);
            if (!p.texture || !p.texture->cpu) {
                if (p.texture) texture_destroy(r, p.texture);
                p.texture = nullptr;
                std::unique_lock hold(a.lock);
                for (Emoji_Region& g : t.regions) p.regions.push_back(std::move(g));
                continue;
            }
            p.ready.store(1);
        }
        for (const Emoji_Region& g : t.regions)
            soft_texture_write_rows(p.texture->cpu, g.x, g.y, g.width, g.height, true,
                                    g.pixels.data(), int64_t(g.pixels.size()));
    }
    a.changed.store(1);
}

void emoji_stop(Emoji_Atlas& a, Renderer* r) {
    if (a.thread) {
        a.stop.store(1);
        a.wake.release();
        spawn::thread_join(a.thread);
        a.thread = nullptr;
    }
    a.requests.clear();
    a.pending.clear();
    for (Emoji_Page*& p : a.pages) {
        if (!p) continue;
        if (p->texture && r) texture_destroy(*r, p->texture);
        msdf::atlas_destroy(&p->atlas);
        delete p;
        p = nullptr;
    }
    a.entries.clear();
    a.state.store(uint8_t(Emoji_State::None));
    {
        std::lock_guard<std::mutex> hold(a.info_lock);
        a.info_cache.clear();
    }
    emoji::face_close(a.face);
    a.face = nullptr;
    for (emoji::Emoji_Face* f : a.retired_faces) emoji::face_close(f);
    a.retired_faces.clear();
    pdf::font_file_unmap(a.font_data);
    for (pdf::Font_Map& d : a.retired_data) pdf::font_file_unmap(d);
    a.retired_data.clear();
    a.path.clear();
    a.error.clear();
    a.load_due.store(0);
    a.stop.store(0);
}

int64_t emoji_px(float size) {
    float t = size * 0.94f;
    int64_t px = int64_t(std::lround(t));
    if (px >= 65) px = (px + 4) / 8 * 8;
    return std::clamp<int64_t>(px, 4, 256);
}

uint64_t emoji_key(std::string_view text, int64_t px) {
    uint64_t h = 0xcbf29ce484222325ull;
    for (char c : text) h = (h ^ uint8_t(c)) * 0x100000001b3ull;
    return h ^ (uint64_t(px) * 0x7c15000000000000ull);
}

uint64_t emoji_colour_key(uint64_t key, uint8_t r, uint8_t g, uint8_t b) {
    uint64_t c = uint64_t(r) | uint64_t(g) << 8 | uint64_t(b) << 16 | uint64_t(255) << 24;
    return (key ^ (c * 0xd6e8feb86659fd93ull)) | 1;
}

Emoji_Info emoji_cluster_info(Emoji_Atlas& a, std::string_view text) {
    auto state = Emoji_State(a.state.load());
    if (state != Emoji_State::Ready) {
        // Nothing due after the state was read: the worker may have just taken the load up,
        // so the state is read again.
        const bool due = a.load_due.load();
        if (!due) state = Emoji_State(a.state.load());
        if (state != Emoji_State::Ready) {
            if ((state != Emoji_State::Loading && !due) || !emoji::cluster_is_emoji(text))
                return {};
            Emoji_Info waiting; // drawn once the font is open
            waiting.pending = true;
            return waiting;
        }
    }
    if (!emoji::cluster_is_emoji(text)) return {};
    std::lock_guard<std::mutex> hold(a.info_lock);
    auto it = a.info_cache.find(std::string(text));
    if (it != a.info_cache.end()) return it->second;
    if (a.info_cache.size() > emoji_info_max) a.info_cache.clear();
    const emoji::Emoji_Face* face;
    {
        std::shared_lock lk(a.lock);
        face = a.face;
    }
    Emoji_Info info;
    std::vector<uint16_t> glyphs;
    if (face && emoji::cluster_glyphs(*face, text, glyphs)) {
        info.found = true;
        for (uint16_t g : glyphs)
            info.advance += emoji::glyph_advance(*face, g) / face->units_per_em;
        info.advance *= emoji_advance_factor;
    }
    a.info_cache.emplace(std::string(text), info);
    return info;
}

bool ui_emoji(UI_Batch& b, Emoji_Atlas& a, std::string_view text, float x, float y, float size,
              UI_Color color) {
    float t = size * 0.94f;
    int64_t px = emoji_px(size);
    uint64_t key = emoji_key(text, px);
    auto byte = [](float c) { return uint8_t(std::clamp(c, 0.0f, 1.0f) * 255 + 0.5f); };
    uint8_t r = byte(color.r), g = byte(color.g), bl = byte(color.b);
    float opacity = std::clamp(color.a, 0.0f, 1.0f);
    Emoji_Entry e;
    bool found = false;
    Texture* tex = nullptr;
    {
        std::shared_lock hold(a.lock);
        auto it = a.entries.find(key);
        if (it != a.entries.end() && it->second.page == -2)
            it = a.entries.find(emoji_colour_key(key, r, g, bl));
        if (it != a.entries.end()) {
            found = true;
            e = it->second;
            if (e.page >= 0 && a.pages[e.page] && a.pages[e.page]->ready.load())
                tex = a.pages[e.page]->texture;
        }
    }
    if (found && e.page == -1) return true;
    if (found && tex) {
        float left = std::round(x + t * e.left), top = std::round(y - t * e.top);
        float right = left + t * (e.right - e.left), bottom = top + t * (e.top - e.bottom);
        ui_emoji_quad(b, tex, left, top, right, bottom, e.uv0, e.uv1, opacity);
        return true;
    }
    if (found) return false; // placed, its page not uploaded yet
    for (int64_t i = 0; i < b.emoji_reqs.len; ++i)
        if (b.emoji_reqs[i].key == key) return false;
    // The bytes are kept in the batch, as the text drawn may be gone when the requests are
    // handed over; without memory the cluster is asked for next frame.
    const int64_t at = b.emoji_text.len, n = int64_t(text.size());
    char* bytes = base::array_extend(b.emoji_text, n);
    if (!bytes) return false;
    std::memcpy(bytes, text.data(), text.size());
    Emoji_Request q{};
    q.key = key;
    q.px = uint16_t(px);
    q.r = r, q.g = g, q.b = bl;
    q.text_at = at, q.text_len = n;
    if (!base::array_append(b.emoji_reqs, &q, 1)) b.emoji_text.len = at;
    return false;
}

bool ui_emoji_request(UI_Batch& b, Emoji_Atlas& a) {
    if (b.emoji_reqs.len == 0) return false;
    std::unique_lock<std::mutex> hold(a.req_lock, std::try_to_lock);
    if (!hold.owns_lock()) return false;
    bool added = false;
    // A request answered since the batch made it is not queued again: its key's picture, or
    // for a picture in the text colour the one in the request's colour, is there (the worker
    // holds the entries' lock only outside req_lock, so taking it here cannot deadlock). Another
    // colour of such a picture is asked for.
    std::shared_lock answered(a.lock);
    auto made = [&](const Emoji_Request& q) {
        auto it = a.entries.find(q.key);
        return it != a.entries.end() &&
               (it->second.page != -2 || a.entries.count(emoji_colour_key(q.key, q.r, q.g, q.b)));
    };
    for (int64_t i = 0; i < b.emoji_reqs.len; ++i) {
        const Emoji_Request& q = b.emoji_reqs[i];
        if (a.pending.count(q.key) || made(q)) continue;
        if (a.requests.size() >= emoji_queue_max) break;
        a.pending.insert(q.key);
        a.requests.push_back({q.key, std::string(b.emoji_text.data + q.text_at, size_t(q.text_len)),
                              q.px, q.r, q.g, q.b, 255});
        added = true;
    }
    if (added) a.wake.release();
    return added;
}

} // namespace render
