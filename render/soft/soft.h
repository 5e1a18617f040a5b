// The CPU renderer: its record, the raster pool that spreads tile work over threads, the
// drawing thread that takes batches of frames, window targets with their presenters, CPU
// textures with mip levels, and the frames and texture jobs handed from the frame loop.
// Entry points: soft_init, soft_stop, soft_parallel, soft_frame_make, soft_frame_submit,
// soft_flush, soft_target_make, soft_target_offscreen, soft_target_free, soft_texture_new,
// soft_texture_free, soft_texture_write_rows, texture jobs. Document pages are added to a
// frame with soft_frame_page (page_tiles.h).
// Covered by render/soft/test/soft_test.cpp and render/test/window_test.cpp.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <semaphore.h>
#include <string>

#include "base/mem.h"
#include "render/ui/ui_draw.h"

namespace spawn {
struct Thread;
}
namespace present {
struct Presenter;
}

namespace render {

struct Renderer;
struct Frame_Work;
struct Frame_Pages;
struct Page_Cache;
struct Page_GPU;
struct Soft_Backend;
struct Kept_Items;

// ---- CPU textures ----

struct Soft_Level {
    int64_t width, height;
    uint32_t* pixels; // 0xAARRGGBB, premultiplied where the content is
    int64_t count;    // width x height, 0 when the level could not be had
};

// Rows written from another thread wait here until the drawing thread applies them between
// frames, so raster threads never read pixels that are being rewritten.
struct Soft_Write {
    int64_t x, y, width, height;
    uint32_t* pixels; // width x height words, owned
    int64_t given;    // of them, the words the source held (from the first row on)
};

struct Soft_Texture {
    int64_t width = 0, height = 0;
    base::Array<Soft_Level> levels;
    int64_t id = 0;                  // process-wide, from 1
    std::atomic<int64_t> version{0}; // raised on every change of the pixels
    int32_t dirty[4] = {0, 0, 0, 0}; // union of changed rectangles; empty when x0 >= x1
    std::mutex lock;                 // guards dirty, version changes and writes
    base::Array<Soft_Write> writes;  // rows not yet applied
    Renderer* renderer = nullptr;    // whose drawing thread applies the writes
    // Level 0's last pixels, given back when an upload's took their place (guarded by lock):
    // the next upload writes into them, so a texture uploaded every frame (a film's picture)
    // takes no fresh memory, whose first touch of each page costs more than the copy.
    uint32_t* spare = nullptr;
};

// A texture of `levels` mip levels (0 counts as 1), each half the one above, all transparent.
Soft_Texture* soft_texture_new(int64_t width, int64_t height, int64_t levels);
void soft_texture_free(Soft_Texture* t);
// Rebuilds levels 1 and up from level 0 (2 x 2 averages, edge texels repeated).
void soft_texture_mips(Soft_Texture* t);
void soft_texture_dirty(Soft_Texture* t, int64_t x0, int64_t y0, int64_t x1, int64_t y1);
// Rows of RGBA (or BGRA, swap false) bytes into level 0 at (x, y), from any thread; applied
// by the drawing thread before the next frame (at once when the texture has no renderer).
void soft_texture_write_rows(Soft_Texture* t, int64_t x, int64_t y, int64_t width, int64_t height,
                             bool swap, const uint8_t* bytes, int64_t length);
// min(count, length / 4) pixels; with swap, bytes R, G, B, A become 0xAARRGGBB.
void soft_pixels_copy(uint32_t* dst, int64_t count, const uint8_t* src, int64_t length, bool swap);

// ---- window targets ----

struct Frame_Stats {
    int64_t dirty_tiles = 0;
    int64_t filled_tiles = 0; // drawn in bands all of one pixel value, shown as fills
    int64_t damage_count = 0;
    int64_t damage[64][4] = {}; // the first rectangles presented (x0, y0, x1, y1)
    bool drawn = false;
    bool presented = false;
};

struct Render_Target {
    present::Presenter* presenter = nullptr;
    int64_t wayland = 0;
    void* display = nullptr;
    uintptr_t surface = 0;
    void (*wake)() = nullptr;
    std::string present_mode; // last logged
    // Where the presenter's mode line goes ("present: X11 with MIT-SHM, 640 x 480"), given
    // `log_context`; the program points it at its session log. Null: nowhere.
    void (*log)(void* context, const char* line) = nullptr;
    void* log_context = nullptr;
    int64_t width = 0, height = 0;
    uint32_t* draw_pixels = nullptr; // the whole frame; null when it is drawn in bands
    // Drawn and presented a few tile rows at a time in the presenter's bands (X11), whose
    // server keeps the whole window's pixels; the half of the bands used last; and when a frame
    // last changed more tile rows than a half holds, and how many such frames came in a row.
    bool banded = false;
    int64_t last_half = 0;
    int64_t last_large_ns = INT64_MIN / 2, large_run = 0;
    base::Array<uint32_t> offscreen; // the pixels of a target without a window
    bool is_offscreen = false;
    base::Array<uint64_t> tile_hashes;
    std::atomic<bool> hashes_valid{false};
    // Set from any thread when the window's pixels were lost (an expose, a window mapped late):
    // the next frame the drawing thread begins is drawn whole. Unlike clearing hashes_valid, a
    // frame being drawn meanwhile cannot undo it when it ends.
    std::atomic<bool> pixels_lost{false};
    Kept_Items* kept = nullptr; // what the last frame made of its kept runs (drawing thread)
    // The serials of the kept runs whose vertices the renderer holds, as its last drawn frame
    // left them (in that frame's order), for the hand-over to tell the views which runs they
    // may append bare; and a frame that named a bare run the renderer did not hold (it was not
    // drawn, and the next frame is handed over whole).
    std::mutex held_lock;
    base::Array<uint64_t> held_serials; // under held_lock
    std::atomic<bool> held_missed{false};
    // A frame the drawing thread took and could not draw (a bare run it no longer held, memory
    // that ran out): the window shows less than its content until it hands over another, so it
    // takes this (soft_frame_lost) when woken and draws again, whole. Set once for a run of lost
    // frames (lost_last, drawing thread): a loss that keeps coming is not chased frame by frame.
    std::atomic<bool> frame_lost{false};
    bool lost_last = false;
    // With a GPU back end drawing on the drawing thread (OpenGL): the window's X11 visual (0
    // when not read) and its surface there, made and used by that thread only.
    uint32_t visual_id = 0;
    void* gpu_surface = nullptr;
    Soft_Backend* gpu_backend = nullptr; // which frees gpu_surface
    std::atomic<int64_t> last_serial{0};
    Frame_Stats stats; // of the last frame drawn (drawing thread)
    // The last frame drawn showed document pages: the tiles they covered are hashed again.
    bool had_pages = false;
};

// A target for a window; the error text is empty on success, else "the CPU renderer cannot
// draw into this window" (the target then exists without presenter and each frame tries again).
std::string soft_target_make(Renderer& r, Render_Target** out, bool wayland, void* display,
                             uintptr_t surface, void (*wake)());
// A target drawn into memory only (tests, benchmarks, screenshots).
Render_Target* soft_target_offscreen();
// After the drawing thread has finished every frame that names the target. A target with a GPU
// back end's surface returns once the drawing thread has destroyed that surface.
void soft_target_free(Render_Target* t);
// Main thread: whether the drawing thread lost a frame of the target since the last call (the
// window is then to draw again; its next hand-over names no bare runs). Clears the mark.
bool soft_frame_lost(Render_Target* t);

// ---- frames ----

struct UI_Edge {
    Vec2 from, to;
};

// A frame's copy of a window's UI draw list.
struct Soft_UI {
    base::Array<UI_Vertex> verts;
    base::Array<UI_Glyph_Vertex> glyph_verts;
    base::Array<UI_Image_Vertex> image_verts;
    base::Array<UI_Cmd> cmds;
    base::Array<Pixel_Block> blocks;
    base::Array<UI_Vec4> scene_data;
    int64_t over_start = 0; // first command of the layer over document pages
    float glyph_weight = 0;
    base::Array<UI_Edge> edges; // outlines of one-colour items, made while drawing
    base::Array<UI_Kept> kept;  // runs of commands appended unchanged (the batch's)
};

struct Atlas_Entry {
    Soft_Texture* texture; // null when the atlas is not ready
    float distance_range;
    uint8_t kind;
};

// Screenshots: BGRA bytes, top row first, copied when size >= width x height x 4.
struct Capture {
    uint8_t* data;
    int64_t size;
};

struct Texture;

struct Soft_Job {
    Soft_Texture* texture;
    uint32_t* pixels; // the new level 0, owned by the job
    int64_t count;
    base::Allocator allocator;
    // Set for a retirement: the texture and this record of it are freed when the job runs (or
    // is dropped), after every frame submitted before it.
    Texture* retired = nullptr;
    // Likewise a document page, freed with `owner`.
    Page_GPU* retired_page = nullptr;
    Renderer* owner = nullptr;
};

struct Soft_Frame {
    Render_Target* target = nullptr;
    int64_t width = 0, height = 0;
    uint32_t clear = 0; // premultiplied 0xAARRGGBB
    Soft_UI ui;
    Frame_Pages* pages = nullptr; // the document pages shown (page_tiles.h); null for none
    base::Array<Soft_Job> jobs;
    Capture* capture = nullptr;
    base::Array<Atlas_Entry> atlases;
    base::Allocator allocator;
};

// A frame for a target (null: a frame that only carries jobs) from a window's batch, copied so
// the batch can be reset at once; null when memory runs out.
Soft_Frame* soft_frame_make(Renderer& r, Render_Target* target, const UI_Batch& batch,
                            int64_t width, int64_t height, uint32_t clear);
// The same frame without the copy: the batch's drawing lists (vertices, commands, Pixel blocks and
// scene data) move into the frame, and the batch gets back empty lists, with the storage of a
// frame already drawn when the renderer kept one. For a batch that is rebuilt from empty
// before the next frame (as the frame loop's are). Lists with an allocator other than the
// renderer's are copied, as by soft_frame_make.
Soft_Frame* soft_frame_take(Renderer& r, Render_Target* target, UI_Batch& batch, int64_t width,
                            int64_t height, uint32_t clear);
void soft_frame_free(Soft_Frame* f);
// Drawing thread: frees a drawn frame, keeping its drawing lists' storage for soft_frame_take.
void soft_frame_retire(Renderer& r, Soft_Frame* f);
// Premultiplied clear word from a straight colour.
uint32_t soft_clear_word(UI_Color c);
// Main thread: attaches queued jobs and the atlas snapshot, queues the frame; never waits.
void soft_frame_submit(Renderer& r, Soft_Frame* f);
// Main thread: hands every submitted frame to the drawing thread as one batch; never waits.
void soft_flush(Renderer& r);
// Waits until the drawing thread has finished every flushed batch.
void soft_wait_idle(Renderer& r);

// Queues a whole-texture upload (RGBA bytes) as a job for the next submitted frame.
void soft_job_upload(Renderer& r, Soft_Texture* t, const uint8_t* bytes, int64_t length, bool swap);
// Queues the freeing of a texture for the next submitted frame; false when no job can be
// queued (the caller frees it then, or keeps it).
bool soft_job_retire(Renderer& r, Texture* t);
// The same for a document page (page_retire, page_prep.h).
bool soft_job_retire_page(Renderer& r, Page_GPU* page);

// ---- the renderer and its pool ----

struct Soft_Task_Group;

struct Soft_Pool {
    base::Array<spawn::Thread*> threads; // under lock once the starter runs
    std::mutex lock;
    std::condition_variable wake;
    base::Array<Soft_Task_Group*> groups;
    bool quit = false;
    // The raster threads started (all of them at the renderer's start); read by the work that
    // splits itself by the threads at hand.
    std::atomic<int64_t> live{0};
};

struct Soft_Batch {
    Soft_Frame** frames;
    int64_t count;
};

// A GPU back end that draws the frames on the drawing thread in place of the CPU (OpenGL,
// whose context is current on that thread alone). The thread calls start first, begin once per
// batch before its frames, draw for each frame (last: the batch's last window frame) and end
// when it stops; the others are called on the thread that names them.
struct Soft_Backend {
    void* data = nullptr;
    void (*start)(void* data) = nullptr;
    void (*begin)(void* data) = nullptr;
    void (*draw)(void* data, Soft_Frame* f, bool last) = nullptr;
    void (*end)(void* data) = nullptr;
    // Main thread, when a window target is made: its X11 visual (0 when unknown).
    uint32_t (*visual_of)(void* data, void* display, uintptr_t window) = nullptr;
    // Any thread: a window's surface or a CPU texture goes; freed on the drawing thread.
    void (*surface_dead)(void* data, void* surface) = nullptr;
    void (*texture_dead)(void* data, int64_t id) = nullptr;
    // After the drawing thread has ended.
    void (*destroy)(void* data) = nullptr;
    Renderer* renderer = nullptr; // whose drawing thread it draws on (set by soft_init)
};

struct Soft_Renderer {
    base::Allocator allocator;
    Soft_Backend* backend = nullptr; // null: the CPU draws
    Soft_Pool pool;
    base::Array<Soft_Job> jobs;      // main thread
    base::Array<Soft_Frame*> frames; // main thread
    spawn::Thread* thread = nullptr;
    std::mutex queue_lock;
    sem_t queue_sema;
    base::Array<Soft_Batch> batches; // under queue_lock
    std::atomic<int64_t> submitted{0};
    std::atomic<int64_t> done{0};
    bool quit = false; // under queue_lock
    Renderer* renderer = nullptr;
    std::mutex writes_lock;
    base::Array<Soft_Texture*> written; // textures with rows waiting (under writes_lock)
    Frame_Work* work = nullptr;         // the drawing thread's per-frame arrays
    Page_Cache* page_cache = nullptr;   // document page tiles (drawing thread)
    // Emptied drawing lists of drawn frames, given to batches by soft_frame_take so that a
    // window's next frame fills storage that is already there (under spare_lock).
    static constexpr int64_t spare_max = 4;
    std::mutex spare_lock;
    Soft_UI spares[spare_max];
    int64_t spare_count = 0;
    // Records of drawn frames (their job and atlas lists' storage kept), so that a steady
    // stream of frames allocates none (under spare_lock).
    Soft_Frame* frame_spares[spare_max] = {};
    int64_t frame_spare_count = 0;
};

// Raster threads: KA_SOFT_THREADS when it parses (clamped to 0..63), else the processors this
// process may use minus one, clamped to 1..15.
inline constexpr int64_t soft_max_threads = 63;
inline constexpr int64_t soft_default_max_threads = 15;
int64_t soft_thread_count();
// The glyph masks of every CPU renderer are let go after the next frame (the text size changed:
// masks of the old size are no use any more); those the next frames need are made again.
void soft_glyphs_forget();
// While no frame is being drawn (a window left idle): every glyph mask and every drawing
// thread's table of them are let go, and the heap's free pages go back to the system, so what
// a burst of text or of text sizes made is not held for as long as the program runs.
void soft_glyphs_idle();
// The bytes the glyph masks hold.
int64_t glyph_cache_bytes();
// Makes the CPU renderer (pool, white texture, drawing thread); false when it cannot. With a
// back end the drawing thread hands every frame to it; the renderer owns it from then on (its
// destroy runs in soft_stop, or here when the start fails).
bool soft_init(Renderer& r, Soft_Backend* backend = nullptr);
// Stops the drawing thread (after it finished what was flushed), the pool, and frees it all.
void soft_stop(Renderer& r);
// task(data, i) for every i in 0 .. count - 1 on the pool and the calling thread together;
// returns when all have finished.
void soft_parallel(Renderer& r, int64_t count, void* data, void (*task)(void* data, int64_t i));

// Frame times of the drawing thread (milliseconds, oldest first, at most 512).
inline constexpr int64_t frame_time_ring = 512;
int64_t soft_frame_times(float* out, int64_t max);

} // namespace render
