// The process's renderer: the record every back end hangs off (under any of them textures are
// CPU textures, which the GPU back ends mirror), the window system's native handles, textures,
// the glyph atlas table and the scene block cache. Starting a back end is render/start.h.
// Entry points: native_window_of, log_f, renderer_destroy, texture_create, texture_upload,
// texture_destroy, scene_image_set, scene_images_of, atlas_add. Covered by
// render/soft/test/soft_test.cpp.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <shared_mutex>
#include <string>

#include "base/mem.h"
#include "render/choice/choice.h"
#include "render/soft/soft.h"
#include "render/ui/scene_fx.h"

struct GLFWwindow;

namespace render {

// Vulkan's format numbers, as the targets record them.
inline constexpr uint32_t format_b8g8r8a8_unorm = 44;
inline constexpr uint32_t format_r8g8b8a8_unorm = 37;
inline constexpr uint32_t format_b8g8r8a8_srgb = 50;

// A renderer texture; under the CPU renderer a CPU texture.
struct Texture {
    Soft_Texture* cpu = nullptr;
    int64_t width = 0, height = 0;
    uint32_t format = format_r8g8b8a8_unorm;
};

// One page of the glyph atlas, as the glyph cache keeps it.
struct Glyph_Atlas {
    bool ready = false;
    Texture* texture = nullptr;
    uint8_t kind = 0;
    float distance_range = 0; // atlas pixels; 4 is used when not above 0
};

// Scene programs' blocks, refreshed at most once a second per scene rectangle.
inline constexpr int scene_cache_slots = 8;
inline constexpr int64_t scene_refresh_ns = 1000000000;
struct Scene_Slot {
    uint16_t in_use = 0;
    uint16_t program = 0;
    float key[4] = {0, 0, 0, 0};
    int64_t stamp = 0;
};
// The blocks lie apart from the slots: a renderer's making sets the slots alone, and the 32 KB
// of blocks take memory only once a scene is drawn.
struct Scene_Cache {
    std::mutex lock;
    Scene_Slot slots[scene_cache_slots];
    UI_Vec4 blocks[scene_cache_slots][scene_block_max];
};

// The 16 images scene programs sample (render/ui/scene_fx.h), set by the scenes' owners (the
// textures stay theirs); every change raises the version, so the GPU back ends know when to
// bind them again. With full_quality the CPU renderer shades every pixel of a scene.
struct Scene_Images {
    std::mutex lock;
    Texture* images[scene_image_count] = {};
    uint64_t version = 0; // under lock
    std::atomic<bool> full_quality{false};
};

// The part of a window the renderer owns.
struct Gfx_Target {
    uint32_t format = 0;
    uint32_t width = 0, height = 0;
    bool presentable = false;
    bool live = false;
    Render_Target* soft = nullptr;
};

// Set by the program before a renderer starts: each renderer thread that has a name calls it
// first with that name (the drawing thread, which presents the frames: "present"), so the
// program's watchdog can tell it apart. Unset, the threads keep the name they inherit.
inline void (*thread_namer)(const char* name) = nullptr;

// Set by the program: called at the named points of a back end's start (its memory trace).
// Unset, nothing is marked.
inline void (*start_mark)(const char* label) = nullptr;
inline void mark(const char* label) {
    if (start_mark) start_mark(label);
}

// Set by the program: where the back ends' lines go (a failure, the device chosen, a shader
// that would not compile), each without its line feed. Unset, they go nowhere.
inline void (*log_line)(const char* line) = nullptr;
// Formats one line (at most 1 KiB) for log_line.
void log_f(const char* format, ...) __attribute__((format(printf, 1, 2)));

struct Renderer {
    renderchoice::Plan plan;
    renderchoice::Backend backend = renderchoice::Backend::Software;
    bool soft_path = false;
    Soft_Renderer* cpu = nullptr;
    std::string device_name;
    std::shared_mutex atlas_lock;
    base::Array<Glyph_Atlas*> atlases;
    Scene_Cache scenes;
    Scene_Images scene_images;
    Texture* white = nullptr;
    base::Array<Gfx_Target*> targets;
    void (*wake)() = nullptr; // wakes the main loop after a batch; safe from any thread
    // Threads and page preparations using the renderer, and whether it is being torn down
    // (renderer_hold, teardown_wait: page_prep.h).
    std::atomic<int64_t> holders{0};
    std::atomic<uint8_t> closing{0};
};

// The window system's native handles through whichever platform the loaded GLFW has (a
// library built for X11 lacks the Wayland calls and the other way round).
struct Native_Window {
    bool wayland = false;
    void* display = nullptr;
    uintptr_t surface = 0;
};
Native_Window native_window_of(GLFWwindow* window);

// Stops and frees everything of the renderer (its targets included), once its borrowers have
// let go; the record can be reused.
void renderer_destroy(Renderer& r);

// Why the CPU renderer cannot take a window.
inline constexpr const char* reason_soft_window = "the CPU renderer cannot draw into this window";

Texture* texture_create(Renderer& r, int64_t width, int64_t height, int64_t levels,
                        uint32_t format);
// Replaces the whole texture (width x height x 4 bytes of RGBA, or BGRA for B8G8R8A8 formats);
// fewer bytes or an empty texture are ignored. Applied before the next submitted frame.
void texture_upload(Renderer& r, Texture* t, const uint8_t* bytes, int64_t length);
void texture_destroy(Renderer& r, Texture* t);
// Frees a texture once every frame submitted before it has been drawn (those may still sample
// it); at once when the renderer draws no frames.
void texture_retire(Renderer& r, Texture* t);

// Puts a texture (or none) into scene image slot 0 to 15.
void scene_image_set(Renderer& r, int index, Texture* t);
// The CPU textures of the 16 scene images (null where a slot is empty), and their version.
uint64_t scene_images_of(Renderer& r, Soft_Texture* out[scene_image_count]);

// Adds a glyph atlas page to the table frames snapshot; false when memory runs out.
bool atlas_add(Renderer& r, Glyph_Atlas* atlas);

// How the glyph cache's pages become the renderer's atlas pages: each page a texture (made in
// page order, so a page's index is its place in the atlas table) written region by region.
struct Glyph_Texture_Ops;
Glyph_Texture_Ops renderer_glyph_ops(Renderer& r);
// The distance range of the glyph cache's pages, in texels.
inline constexpr float glyph_page_range = 4;

} // namespace render
