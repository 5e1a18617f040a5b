// The texture cache (see textures.h).
#include "render/gl/textures.h"

#include <algorithm>
#include <mutex>
#include <vector>

namespace render::gl {

namespace {

constexpr GLenum swizzle_r = 0x8E42, swizzle_b = 0x8E44, unpack_row_length = 0x0CF2;

// Pixels are 0xAARRGGBB words: BGRA bytes, which desktop GL takes as such; ES takes only RGBA,
// so red and blue are swapped back by the texture's swizzle.
GLenum pixel_format(bool es) { return es ? GL_RGBA : gl_bgra; }

// Works on the texture the caller has bound, with the row length at 0 so that rows are read
// without gaps. `whole_new` allocates each level's storage; without it the pixels go into existing
// storage, so the levels must still have the sizes they were created with.
void upload_levels(const Gl_Api& gl, bool es, const Soft_Texture& t, bool whole_new) {
    for (int64_t l = 0; l < t.levels.len; ++l) {
        const Soft_Level& lv = t.levels[l];
        // GL reads width * height pixels from the bare pointer and cannot know where the buffer
        // ends, so a level holding fewer is passed over.
        if (!lv.pixels || lv.count < lv.width * lv.height) continue;
        if (whole_new)
            gl.TexImage2D(GL_TEXTURE_2D, (GLint)l, GL_RGBA8, (GLsizei)lv.width, (GLsizei)lv.height,
                          0, pixel_format(es), GL_UNSIGNED_BYTE, lv.pixels);
        else
            gl.TexSubImage2D(GL_TEXTURE_2D, (GLint)l, 0, 0, (GLsizei)lv.width, (GLsizei)lv.height,
                             pixel_format(es), GL_UNSIGNED_BYTE, lv.pixels);
    }
}

} // namespace

// Creates, updates or simply finds the entry for the texture's id, so ids must be unique among
// live textures. A plain hit binds nothing, while the other two paths leave the texture bound:
// callers have to bind the returned name themselves and expect the current binding to change.
GLuint gl_texture(const Gl_Api& gl, bool es, Gl_Textures& cache, Soft_Texture* t) {
    if (!t) return 0;
    int64_t version;
    int32_t dirty[4];
    {
        // Version and rectangle are taken together, before any pixel is read. If the version moves
        // on during the upload, the entry is stamped with the older one and the next call uploads
        // again.
        std::lock_guard<std::mutex> hold(t->lock);
        version = t->version.load();
        std::copy(t->dirty, t->dirty + 4, dirty);
        std::fill(t->dirty, t->dirty + 4, 0);
    }
    auto found = cache.entries.find(t->id);
    // Unpack settings belong to the context and outlast the call, so they are set here instead of
    // relying on what earlier uploads left.
    gl.PixelStorei(GL_UNPACK_ALIGNMENT, 4);
    gl.PixelStorei(unpack_row_length, 0);
    if (found == cache.entries.end()) {
        Gl_Texture_Entry e;
        gl.GenTextures(1, &e.name);
        gl.BindTexture(GL_TEXTURE_2D, e.name);
        // A texture without levels counts as one, which keeps the maximum level below from
        // becoming -1.
        int64_t levels = std::max<int64_t>(1, t->levels.len);
        gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER,
                         levels >= 2 ? GL_LINEAR_MIPMAP_LINEAR : GL_LINEAR);
        // GL's default maximum is 1000, so a mipmapped texture would need a chain down to 1 x 1 to
        // be complete. Three levels of a 16 x 16 texture end at 4 x 4; a maximum of 2 makes that
        // enough.
        gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, (GLint)(levels - 1));
        if (es) {
            gl.TexParameteri(GL_TEXTURE_2D, swizzle_r, GL_BLUE);
            gl.TexParameteri(GL_TEXTURE_2D, swizzle_b, GL_RED);
        }
        upload_levels(gl, es, *t, true);
        e.width = t->width;
        e.height = t->height;
        e.levels = levels;
        e.version = version;
        found = cache.entries.emplace(t->id, e).first;
    } else if (found->second.version != version) {
        Gl_Texture_Entry& e = found->second;
        gl.BindTexture(GL_TEXTURE_2D, e.name);
        // The rectangle is left, top, right, bottom, the last two exclusive, cut to the texture.
        // On an 8 x 8 texture, 2, 2, 99, 5 becomes 6 x 3 pixels, starting at pixel 2 * 8 + 2 = 18.
        int64_t x0 = std::max<int64_t>(dirty[0], 0), y0 = std::max<int64_t>(dirty[1], 0);
        int64_t x1 = std::min<int64_t>(dirty[2], t->width),
                y1 = std::min<int64_t>(dirty[3], t->height);
        const Soft_Level* top = t->levels.len ? &t->levels[0] : nullptr;
        // The short path needs a single level, since smaller levels would keep their old pixels.
        // An empty rectangle with a new version means the extent of the change is unknown, so
        // everything is sent.
        if (x1 > x0 && y1 > y0 && e.levels == 1 && top && top->pixels &&
            top->count >= top->width * top->height) {
            // The rectangle's rows lie a full texture width apart in memory; without this GL would
            // read them as if packed together.
            gl.PixelStorei(unpack_row_length, (GLint)t->width);
            gl.TexSubImage2D(GL_TEXTURE_2D, 0, (GLint)x0, (GLint)y0, (GLsizei)(x1 - x0),
                             (GLsizei)(y1 - y0), pixel_format(es), GL_UNSIGNED_BYTE,
                             top->pixels + y0 * t->width + x0);
            gl.PixelStorei(unpack_row_length, 0);
        } else {
            upload_levels(gl, es, *t, false);
        }
        e.version = version;
    }
    // Stamped on a plain hit too, so use alone, without any change, keeps a texture from eviction.
    found->second.last_use = cache.frame_count;
    return found->second.name;
}

// A new tile first gets full-size storage without pixels, then shares the upload below with tiles
// whose serial changed. Texels outside the used part are never written for the current serial, so
// drawing must stay within tile.width and tile.height.
GLuint gl_tile(const Gl_Api& gl, bool es, Gl_Textures& cache, const Page_Tile& tile) {
    auto [at, made] = cache.tiles.try_emplace(&tile);
    Gl_Tile_Entry& e = at->second;
    if (made) {
        gl.GenTextures(1, &e.name);
        gl.BindTexture(GL_TEXTURE_2D, e.name);
        gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
        if (es) {
            gl.TexParameteri(GL_TEXTURE_2D, swizzle_r, GL_BLUE);
            gl.TexParameteri(GL_TEXTURE_2D, swizzle_b, GL_RED);
        }
        gl.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, (GLsizei)page_tile_size, (GLsizei)page_tile_size,
                      0, pixel_format(es), GL_UNSIGNED_BYTE, nullptr);
    }
    // `made` is tested as well because a fresh entry's serial is 0 and could equal the tile's.
    if (made || e.serial != tile.serial) {
        if (!made) gl.BindTexture(GL_TEXTURE_2D, e.name);
        gl.PixelStorei(GL_UNPACK_ALIGNMENT, 4);
        // Tile rows are page_tile_size pixels apart however little is used: a 100 x 40 part is
        // sent as 40 rows of 100, stepping 256 each time.
        gl.PixelStorei(unpack_row_length, (GLint)page_tile_size);
        gl.TexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, (GLsizei)tile.width, (GLsizei)tile.height,
                         pixel_format(es), GL_UNSIGNED_BYTE, tile.pixels);
        gl.PixelStorei(unpack_row_length, 0);
        e.serial = tile.serial;
    }
    e.last_use = cache.frame_count;
    return e.name;
}

// Must run before frame_count moves on: tiles of the current frame are recognised by a stamp equal
// to it.
void gl_evict(const Gl_Api& gl, Gl_Textures& cache) {
    for (auto it = cache.entries.begin(); it != cache.entries.end();) {
        // The subtraction is unsigned, and stamps are copies of frame_count, so it cannot wrap as
        // long as the count never goes back.
        if (cache.frame_count - it->second.last_use > gl_texture_idle_frames) {
            gl.DeleteTextures(1, &it->second.name);
            it = cache.entries.erase(it);
        } else {
            ++it;
        }
    }
    // With 30 tile draws the limit is 96, with 70 it is 140.
    const size_t limit = (size_t)std::max(gl_tiles_kept, 2 * cache.tile_draws);
    if (cache.tiles.size() <= limit) return;
    std::vector<std::pair<uint64_t, const Page_Tile*>> old;
    // Tiles the current frame used are not candidates, even if the map then stays above the limit.
    for (const auto& [tile, e] : cache.tiles)
        if (e.last_use != cache.frame_count) old.emplace_back(e.last_use, tile);
    std::sort(old.begin(), old.end());
    for (const auto& [use, tile] : old) {
        if (cache.tiles.size() <= limit) break;
        // The pointer serves purely as a key and is not followed, so the tile itself may already
        // be gone.
        auto it = cache.tiles.find(tile);
        if (it->second.name) gl.DeleteTextures(1, &it->second.name);
        cache.tiles.erase(it);
    }
}

// Covers textures by id; page tiles have no such call and leave through gl_evict or
// gl_textures_clear.
void gl_texture_forget(const Gl_Api& gl, Gl_Textures& cache, int64_t id) {
    auto it = cache.entries.find(id);
    if (it == cache.entries.end()) return;
    if (it->second.name) gl.DeleteTextures(1, &it->second.name);
    cache.entries.erase(it);
}

// The context that made the names must still be current. The frame count is left as it is, and
// later calls build their entries anew.
void gl_textures_clear(const Gl_Api& gl, Gl_Textures& cache) {
    for (auto& [id, e] : cache.entries)
        if (e.name) gl.DeleteTextures(1, &e.name);
    cache.entries.clear();
    for (auto& [tile, e] : cache.tiles)
        if (e.name) gl.DeleteTextures(1, &e.name);
    cache.tiles.clear();
}

} // namespace render::gl
