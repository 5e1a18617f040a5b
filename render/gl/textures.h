// CPU textures mirrored as GL textures: uploaded when their version changes (a single dirty
// rectangle alone), stamped with the frame that used them, and deleted once no frame used them
// for a while; and document page tiles the CPU rasterised, uploaded when a tile was drawn again
// and deleted, oldest first, beyond a count the frames need. Drawing thread only. Tested by
// test/gl_test.cpp.
#pragma once
#include <cstdint>
#include <unordered_map>

#include "render/gl/api.h"
#include "render/soft/page_tiles.h"
#include "render/soft/soft.h"

namespace render::gl {

// A texture unused for more frames than this is deleted by the next eviction; evictions run
// every `gl_evict_every` frames, so an unused texture lives at most about ten seconds at 60 Hz.
inline constexpr uint64_t gl_texture_idle_frames = 600;
inline constexpr uint64_t gl_evict_every = 64;

struct Gl_Texture_Entry {
    GLuint name = 0;
    int64_t width = 0, height = 0, levels = 0;
    int64_t version = 0;
    uint64_t last_use = 0;
};

// Page tiles are kept past what the last frame drew up to this many, or twice the frame's.
inline constexpr int64_t gl_tiles_kept = 96;

struct Gl_Tile_Entry {
    GLuint name = 0;
    uint64_t serial = 0; // the tile's serial last uploaded
    uint64_t last_use = 0;
};

struct Gl_Textures {
    std::unordered_map<int64_t, Gl_Texture_Entry> entries; // by Soft_Texture id
    // By tile: a tile the CPU cache dropped and one made at its address differ in serial.
    std::unordered_map<const Page_Tile*, Gl_Tile_Entry> tiles;
    int64_t tile_draws = 0;   // of the last frame
    uint64_t frame_count = 0; // frames drawn; stamps use
};

// The GL texture of a CPU texture, made or brought up to date (0 for none).
GLuint gl_texture(const Gl_Api& gl, bool es, Gl_Textures& cache, Soft_Texture* t);
// The GL texture of a page tile (256 x 256, its used part uploaded when its serial changed).
GLuint gl_tile(const Gl_Api& gl, bool es, Gl_Textures& cache, const Page_Tile& tile);
// Deletes the textures unused for more than gl_texture_idle_frames, and the page tiles not used
// by the last frame, oldest first, while more than max(gl_tiles_kept, twice its tile draws)
// are kept.
void gl_evict(const Gl_Api& gl, Gl_Textures& cache);
// Deletes one entry (its owner freed the CPU texture); nothing when unknown.
void gl_texture_forget(const Gl_Api& gl, Gl_Textures& cache, int64_t id);
void gl_textures_clear(const Gl_Api& gl, Gl_Textures& cache);

} // namespace render::gl
