// The background picture (see background.h): its key, the worker that prepares it, the frame's
// collection and texture, the drawing that covers the window, the control port's text.
// Covered by src/app/effects/test/background_test.cpp.
#include "src/app/effects/background.h"

#include <algorithm>
#include <cstring>
#include <thread>

#include "base/file.h"
#include "base/text.h"
#include "image/webp/webp.h"
#include "render/soft/renderer.h"
#include "sandbox/picture.h"
#include "src/app/effects/effects.h"

namespace app {

namespace {

constexpr size_t picture_file_max = 268435456;
// Counts pixels, not bytes: at four bytes each the limit stands for 160 MB of RGBA. A picture of
// 8000 x 5000 is exactly at the limit and still passes.
constexpr int64_t decoded_pixels_max = 40'000'000;
constexpr const char* undecodable =
    "the picture could not be decoded (PNG, JPEG, WebP, GIF or BMP)";

Bg_State& bg(App& app) { return held_get(app.effects).background; }

render::Renderer* gfx_renderer_of(App& app) {
    return app.wins.gfx.renderer ? app.wins.gfx.renderer(app) : nullptr;
}

void mark_windows(App& app) {
    for (Window* w : app.wins.windows) w->dirty = true;
}

// Clears the texture and its renderer together, but leaves the shown key alone. Callers clear that
// too, or background_tick would take the picture as still present and start no job.
void drop(Bg_State& s) {
    if (s.texture && s.renderer) render::texture_retire(*s.renderer, s.texture);
    s.texture = nullptr, s.renderer = nullptr;
}

// Runs on the worker. The result is stored and the pending key cleared under one lock, so the
// frame can't see one without the other; the wake comes after the lock is released and gets the
// main thread to collect.
void publish(const std::shared_ptr<Bg_Slot>& slot, std::unique_ptr<Bg_Job> job) {
    {
        std::lock_guard<std::mutex> held(slot->lock);
        slot->done = std::move(job); // a job still waiting is freed unseen
        slot->pending.clear();
    }
    main_wake();
}

// Decodes in the picture helper's sandbox; false with the job's error set.
// A built-in picture by its exact name: a WebP file decoded into RGBA.
bool builtin_decode(std::string_view name, std::vector<uint8_t>& rgba, int64_t* w, int64_t* h) {
    for (const Bg_Builtin& b : bg_builtins()) {
        if (b.name != name) continue;
        std::span<const uint8_t> d = b.webp;
        // The length is tested first because the two comparisons read up to byte 12 of the file.
        if (d.size() < 20 || std::memcmp(d.data(), "RIFF", 4) != 0 ||
            std::memcmp(d.data() + 8, "WEBP", 4) != 0)
            return false;
        // The decoded pixels belong to this function, so both the failing and the succeeding path
        // free them; the success path copies them into rgba first.
        image::Image_Result r = image::webp_decode(d, base::heap_allocator());
        if (!r || r->width <= 0 || r->height <= 0) {
            if (r) base::array_free(r->pixels);
            return false;
        }
        rgba.assign(r->pixels.begin(), r->pixels.end());
        *w = r->width, *h = r->height;
        base::array_free(r->pixels);
        return true;
    }
    return false;
}

bool decode_file(Bg_Job& job, std::vector<uint8_t>& rgba, int64_t* w, int64_t* h) {
    auto bytes = base::read_file(job.path, picture_file_max);
    if (!bytes) {
        job.error = "the picture could not be read: " + job.path;
        return false;
    }
    uint8_t* px = nullptr;
    const base::Allocator alloc = base::heap_allocator();
    // Without the sandboxed helper the decoder isn't called at all and the job fails. There is no
    // fallback that decodes a person's file in this process.
    if (!job.sandboxed ||
        !sandbox::picture_decode(std::span((const uint8_t*)bytes->data(), bytes->size()), alloc,
                                 &px, w, h) ||
        !px || *w <= 0 || *h <= 0 || *w * *h > decoded_pixels_max) {
        // A picture over the pixel limit arrives here already decoded, so its buffer has to be
        // freed before the job is refused.
        if (px) base::mem_free(alloc, px, (size_t)(*w * *h * 4));
        job.error = undecodable;
        return false;
    }
    rgba.assign(px, px + *w * *h * 4);
    base::mem_free(alloc, px, (size_t)(*w * *h * 4));
    return true;
}

} // namespace

// A custom file /a.png with blur 12 and colour 40 gives "file:/a.png|12|40". A change to any of
// these parts makes a new key and so a new preparation. The fade is left out because it is applied
// while drawing and needs no new pixels.
std::string bg_key_text(const Setting_Vars& v) {
    if (v.background.empty() || v.background == "none") return {};
    if (v.background == "custom" && v.background_file.empty()) return {};
    const std::string name = v.background == "custom" ? "file:" + v.background_file : v.background;
    return base::str_printf("%s|%lld|%lld", name.c_str(), (long long)v.background_blur,
                            (long long)v.background_colour);
}

Bg_Job bg_job_of(std::string_view key) {
    Bg_Job job;
    job.key.assign(key);
    // The blur and the colour are the last two parts: a file's name may hold a "|" of its own.
    const size_t colour_at = key.rfind('|');
    // For "file:/a|b.png|12|40" the last bar is at 16 and the one before it at 13, which leaves
    // "/a|b.png" whole as the path. A bar at 0 is handled apart, since 0 - 1 would wrap and search
    // from the end again.
    const size_t blur_at = colour_at == std::string_view::npos || colour_at == 0
                               ? std::string_view::npos
                               : key.rfind('|', colour_at - 1);
    if (blur_at == std::string_view::npos) {
        job.name.assign(key);
        return job;
    }
    // Characters that aren't digits are skipped. The limit is tested before the multiplication, so
    // the largest result is 9,999,999 and nothing overflows.
    auto number = [](std::string_view part) {
        int64_t n = 0;
        for (char c : part)
            if (c >= '0' && c <= '9' && n < 1'000'000) n = n * 10 + (c - '0');
        return n;
    };
    const std::string_view name = key.substr(0, blur_at);
    job.blur = number(key.substr(blur_at + 1, colour_at - blur_at - 1));
    job.colour = number(key.substr(colour_at + 1));
    if (name.starts_with("file:")) job.path.assign(name.substr(5));
    else job.name.assign(name);
    return job;
}

void bg_scale(const uint8_t* src, int64_t w, int64_t h, std::vector<uint8_t>& out, int64_t* ow,
              int64_t* oh) {
    // The 1.0 keeps small pictures from being enlarged. 3840 x 1600 gives the smallest of 0.5,
    // 0.675 and 1, so the result is 1920 x 800. Width and height must be above zero.
    const float s = std::min({1920.0f / (float)w, 1080.0f / (float)h, 1.0f});
    const int64_t W = std::max<int64_t>(1, (int64_t)((float)w * s));
    const int64_t H = std::max<int64_t>(1, (int64_t)((float)h * s));
    out.assign((size_t)(W * H * 4), 0);
    for (int64_t y = 0; y < H; ++y) {
        // Each output pixel averages the block of source pixels it covers. Going from 1620 rows to
        // 1080, row 0 reads source row 0 and row 1 reads rows 1 and 2. The y0 + 1 guarantees at
        // least one row, so the division by n below can't be by zero.
        const int64_t y0 = y * h / H, y1 = std::min(std::max((y + 1) * h / H, y0 + 1), h);
        for (int64_t x = 0; x < W; ++x) {
            const int64_t x0 = x * w / W, x1 = std::min(std::max((x + 1) * w / W, x0 + 1), w);
            uint64_t sum[3] = {0, 0, 0};
            for (int64_t sy = y0; sy < y1; ++sy)
                for (int64_t sx = x0; sx < x1; ++sx)
                    for (int c = 0; c < 3; ++c) sum[c] += src[(sy * w + sx) * 4 + c];
            const uint64_t n = (uint64_t)((x1 - x0) * (y1 - y0));
            uint8_t* d = &out[(size_t)((y * W + x) * 4)];
            for (int c = 0; c < 3; ++c) d[c] = (uint8_t)(sum[c] / n);
            // The source's alpha is ignored and the result is opaque.
            d[3] = 255;
        }
    }
    *ow = W, *oh = H;
}

// Keeps a running sum along each line, so the cost per pixel doesn't grow with the radius.
// Positions past an end repeat the edge pixel: 10, 20, 30 with radius 1 starts at 10+10+20 and
// gives 13, 20, 26. src and dst must be different buffers, because pixels already passed are read
// again when they leave the sum.
void box_blur(const uint8_t* src, uint8_t* dst, int64_t w, int64_t h, int64_t r, bool horizontal) {
    const int64_t lines = horizontal ? h : w, n = horizontal ? w : h;
    const int64_t step = horizontal ? 4 : w * 4;
    const int64_t span = 2 * r + 1;
    for (int64_t line = 0; line < lines; ++line) {
        const int64_t base = horizontal ? line * w * 4 : line * 4;
        auto at = [&](int64_t i) { return base + std::min(std::max(i, (int64_t)0), n - 1) * step; };
        int64_t sum[4] = {0, 0, 0, 0};
        for (int64_t i = -r; i <= r; ++i)
            for (int c = 0; c < 4; ++c) sum[c] += src[at(i) + c];
        for (int64_t j = 0; j < n; ++j) {
            for (int c = 0; c < 4; ++c) dst[base + j * step + c] = (uint8_t)(sum[c] / span);
            for (int c = 0; c < 4; ++c) sum[c] += src[at(j + r + 1) + c] - src[at(j - r) + c];
        }
    }
}

// On failure it returns with the error set and pixels empty, which is how background_tick tells a
// failed job from a finished one.
void bg_prepare(Bg_Job& job) {
    std::vector<uint8_t> rgba;
    int64_t w = 0, h = 0;
    if (!job.path.empty()) {
        if (!decode_file(job, rgba, &w, &h)) return;
    } else if (!builtin_decode(job.name, rgba, &w, &h)) {
        job.error = "no such background";
        return;
    }
    bg_scale(rgba.data(), w, h, job.pixels, &job.width, &job.height);
    const int64_t W = job.width, H = job.height;
    if (job.blur > 0) {
        // The radius is meant for a picture 1920 wide and shrinks with it, so blur 20 on a width
        // of 960 becomes 10 and looks equally strong.
        const int64_t r = std::max<int64_t>(1, job.blur * W / 1920);
        std::vector<uint8_t> scratch(job.pixels.size());
        // Three box blurs in a row come close to a Gaussian. Each round goes through scratch and
        // back, so the result ends in job.pixels.
        for (int round = 0; round < 3; ++round) {
            box_blur(job.pixels.data(), scratch.data(), W, H, r, true);
            box_blur(scratch.data(), job.pixels.data(), W, H, r, false);
        }
    }
    if (job.colour < 100) {
        const float k = (float)job.colour / 100;
        for (size_t i = 0; i + 3 < job.pixels.size(); i += 4) {
            uint8_t* p = &job.pixels[i];
            // Each channel moves towards the pixel's luminance. At colour 50, (200, 100, 50) has
            // luminance 117.65 and becomes (158, 108, 83); at 0 all three channels are equal, a
            // grey.
            const float y = 0.2126f * p[0] + 0.7152f * p[1] + 0.0722f * p[2];
            for (int c = 0; c < 3; ++c)
                p[c] = (uint8_t)std::clamp(y + ((float)p[c] - y) * k, 0.0f, 255.0f);
        }
    }
}

void background_tick(App& app) {
    Bg_State& s = bg(app);
    const std::string key = bg_key_text(app.settings.vars);
    std::unique_ptr<Bg_Job> job;
    bool pending_same;
    {
        std::lock_guard<std::mutex> held(s.slot->lock);
        job = std::move(s.slot->done);
        pending_same = s.slot->pending == key;
    }
    if (job) {
        render::Renderer* r = gfx_renderer_of(app);
        // A job whose key is no longer wanted is not shown. The old texture goes before the new
        // one is made, so if creation fails no picture is shown.
        if (job->key == key && !job->pixels.empty() && r) {
            drop(s);
            s.shown.clear();
            s.texture = render::texture_create(*r, job->width, job->height, 1,
                                               render::format_r8g8b8a8_unorm);
            if (s.texture) {
                render::texture_upload(*r, s.texture, job->pixels.data(),
                                       (int64_t)job->pixels.size());
                s.renderer = r;
                s.width = job->width, s.height = job->height;
                s.shown = job->key;
                s.error.clear();
            }
        } else if (!job->error.empty()) {
            s.error = job->error;
        }
        mark_windows(app);
    }
    if (key.empty()) {
        if (s.texture || !s.shown.empty()) {
            drop(s);
            s.shown.clear();
            mark_windows(app);
        }
        return;
    }
    if (key == s.shown || pending_same) return;
    auto next = std::make_unique<Bg_Job>(bg_job_of(key));
    // Copied on the main thread, so the worker needs only its job and the slot and never touches
    // the app.
    next->sandboxed = app.wins.pictures_sandboxed;
    {
        // Must be set before the thread starts: a quick worker could otherwise clear it first, and
        // the key would then stay pending with no job behind it.
        std::lock_guard<std::mutex> held(s.slot->lock);
        s.slot->pending = key;
    }
    // The detached thread holds its own share of the slot, which therefore outlives the state if
    // the worker finishes late.
    std::shared_ptr<Bg_Slot> slot = s.slot;
    try {
        std::thread([slot, job = std::move(next)]() mutable {
            bg_prepare(*job);
            if (job->error.empty() && (job->pixels.empty() || job->width <= 0))
                job->error = "no such background";
            publish(slot, std::move(job));
        }).detach();
    } catch (...) {
        std::lock_guard<std::mutex> held(s.slot->lock);
        s.slot->pending.clear();
    }
}

bool background_draw(App& app, Window& w, render::UI_Batch& b) {
    Bg_State& s = bg(app);
    if (!s.texture || s.renderer != gfx_renderer_of(app) || s.width <= 0 || s.height <= 0 ||
        bg_key_text(app.settings.vars).empty())
        return false;
    const float W = b.clip[2], H = b.clip[3];
    // The larger ratio covers the window, and the overhang is split evenly. A 1920 x 1080 picture
    // in a 1000 x 1000 window is scaled by 0.926 to about 1778 wide and starts at x = -389.
    const float scale = std::max(W / (float)s.width, H / (float)s.height);
    const float dw = (float)s.width * scale, dh = (float)s.height * scale;
    const float x0 = (W - dw) / 2, y0 = (H - dh) / 2;
    render::ui_image_rect(b, s.texture, x0, y0, x0 + dw, y0 + dh, {0, 0}, {1, 1});
    (void)w;
    return true;
}

float background_ground_alpha(App& app) {
    Bg_State& s = bg(app);
    if (!s.texture || bg_key_text(app.settings.vars).empty()) return 1;
    return (float)app.settings.vars.background_fade / 100;
}

std::string background_text(App& app) {
    Bg_State& s = bg(app);
    return base::str_printf("wanted %s\nshown %s\nsize %lldx%lld\nfade %lld\nwhy %s",
                            bg_key_text(app.settings.vars).c_str(), s.shown.c_str(),
                            (long long)s.width, (long long)s.height,
                            (long long)app.settings.vars.background_fade, s.error.c_str());
}

// Clearing the shown key makes the next background_tick prepare the picture again, for whichever
// renderer is then in use.
void background_textures_drop(App& app, render::Renderer& r) {
    Bg_State& s = bg(app);
    if (s.renderer != &r) return;
    if (s.texture) render::texture_destroy(r, s.texture);
    s.texture = nullptr, s.renderer = nullptr;
    s.shown.clear();
}

} // namespace app
