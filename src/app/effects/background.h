// A picture behind a window's splits: the background key named by the settings, the picture
// prepared on a worker thread of its own (read, decoded in the sandboxed picture helper, scaled
// down to at most 1920 x 1080, blurred, its colour taken out), collected by the frame, made a
// texture of the renderer and drawn to cover the window; the splits' ground then lies over it,
// partly transparent. Main thread apart from the worker.
// Entry points: bg_key_text, bg_job_of, background_tick, background_draw, background_text,
// bg_prepare, box_blur, bg_scale. Covered by src/app/effects/test/background_test.cpp.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "src/app/core/app.h"

namespace render {
struct Texture;
}

namespace app {

// One preparation: the worker fills pixels (RGBA8) and its size, or an error.
// A built-in picture: its name (the background setting's value), its label and its WebP file.
struct Bg_Builtin {
    std::string_view name, label;
    std::span<const uint8_t> webp;
};
std::span<const Bg_Builtin> bg_builtins();

struct Bg_Job {
    std::string key;
    std::string path; // a person's picture file; empty for a built-in name
    std::string name; // the built-in name
    int64_t blur = 0, colour = 100;
    bool sandboxed = false; // the picture helper can decode it
    std::vector<uint8_t> pixels;
    int64_t width = 0, height = 0;
    std::string error;
};

// What the worker and the frame share.
struct Bg_Slot {
    std::mutex lock;
    std::unique_ptr<Bg_Job> done; // finished, waiting to be collected
    std::string pending;          // the key of the newest job started
};

struct Bg_State {
    std::shared_ptr<Bg_Slot> slot = std::make_shared<Bg_Slot>();
    std::string shown; // the key of the picture in the texture
    render::Texture* texture = nullptr;
    render::Renderer* renderer = nullptr;
    int64_t width = 0, height = 0;
    std::string error;
};

// The key of the picture the settings ask for; empty for none.
std::string bg_key_text(const Setting_Vars& v);
// The job a key asks for: "file:PATH" or a built-in name, then the blur and the colour.
Bg_Job bg_job_of(std::string_view key);
// Once per frame: collects a finished job, drops or starts pictures as the key asks.
void background_tick(App& app);
// The picture over the whole window (cover, centred); false when none is shown.
bool background_draw(App& app, Window& w, render::UI_Batch& b);
// The opacity of the splits' ground: background_fade while a picture is shown, else 1.
float background_ground_alpha(App& app);
// The control port's `background`.
std::string background_text(App& app);
// The texture goes with a renderer that stops.
void background_textures_drop(App& app, render::Renderer& r);

// The worker's steps, also for tests: read and decode, scale, blur, take colour out.
void bg_prepare(Bg_Job& job);
void bg_scale(const uint8_t* src, int64_t w, int64_t h, std::vector<uint8_t>& out, int64_t* ow,
              int64_t* oh);
void box_blur(const uint8_t* src, uint8_t* dst, int64_t w, int64_t h, int64_t radius,
              bool horizontal);

} // namespace app
