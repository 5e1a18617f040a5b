// The glyph store: the folder of glyph files shared by every run, kept under 1 GiB, and the
// prebuilding that fills it with about 4,455 common characters of the main fonts soon after
// start, so later frames read glyphs instead of generating them.
// Entry points: glyph_store_dir, glyph_store_prune, glyph_store_open_fonts,
// glyph_prebuild_start, glyph_prebuild_end, collect, glyph_store_trace.
// Covered by render/glyph/test/glyph_store_test.cpp.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "render/glyph/glyph_disk.h"
#include "render/ui/ui_draw.h"

namespace render {

// Where glyph files live: KL_MSDF_DIR, else the user's cache folder (shared by every program
// and every run); `fallback` + "/msdf" when none gives one (not ours: names without the
// settings hash).
struct Store_Dir {
    std::string folder;
    bool own = false;
};
Store_Dir glyph_store_dir(const std::string& fallback);

inline constexpr int64_t glyph_store_limit = int64_t(1) << 30;
void glyph_store_prune(Disk_Store* store);

struct Prebuild_Range {
    int32_t first, last;
};
extern const Prebuild_Range prebuild_ranges[16];

struct Prebuild_Job {
    std::thread thread;
    std::string folder;
    bool own = false;
    std::vector<pdf::Font*> faces; // chain heads
    int64_t threads = 1;
    std::atomic<bool> stop{false};
    std::atomic<int64_t> total{0};
    std::atomic<int64_t> done{0};
    std::atomic<int64_t> generated{0};
    std::atomic<bool> finished{false};
    int64_t elapsed = 0; // ns
};

// Raises the store generation and opens (indexes, touches) the files of every font of the
// chains; prunes the own folder. The first half of the store thread's work.
void glyph_store_open_fonts(Disk_Store* store, const std::vector<pdf::Font*>& chains);
// nil when the store has no folder.
Prebuild_Job* glyph_prebuild_start(Disk_Store* store, const std::vector<pdf::Font*>& faces);
// Stops and frees the job; nil is allowed.
void glyph_prebuild_end(Prebuild_Job* job);
void prebuild_run(Prebuild_Job* job);

// Copies every job whose glyph id is not in the file's index into `missing`; how many were.
int64_t collect(const Disk_Font* df, const std::vector<Glyph_Job>& jobs,
                std::vector<Glyph_Job>* missing);

// "glyphs: %d made for frames, %d of %d built ahead (%d made, %s, %.0f ms), store %s\n"
std::string glyph_store_trace(int64_t made_for_frames, const Prebuild_Job* job,
                              const std::string& folder);

} // namespace render
