// The screenshot writer: a captured frame becomes a PNG file on a thread of its own (one per
// shot, freeing itself), so that compression and the file write never hold up drawing; when it
// ends it tells the control port's listeners with a "shot" event. Entry points (frame.h):
// shot_write_start, shot_writers_wait. Covered by
// src/app/program/test/kivoterm_window_pictures_test.cpp (the PNG's layout, the event).
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <sys/stat.h>
#include <thread>

#include "base/json.h"
#include "base/mem.h"
#include "base/text.h"
#include "ctl/events.h"
#include "image/image.h"
#include "src/app/frame/frame.h"
#include "src/app/platform/platform.h"
#include "src/app/windows/session_file.h"

namespace app {

namespace {

std::atomic<int> writers_running{0};

struct Shot_Job {
    std::vector<uint8_t> pixels; // BGRA, top row first; RGBA after the conversion
    int w = 0, h = 0;
    std::string file;
    std::shared_ptr<std::atomic<int>> outcome; // 0 writing, 1 written, 2 failed
    ctl::Event_Hub* hub = nullptr;
};

void png_write(std::unique_ptr<Shot_Job> job) {
    Thread_Start started("shot writer");
    for (size_t i = 0; i + 3 < job->pixels.size(); i += 4) {
        std::swap(job->pixels[i], job->pixels[i + 2]);
        job->pixels[i + 3] = 255;
    }
    auto png = image::png_encode_rgba(job->pixels, job->w, job->h, base::heap_allocator(),
                                      image::Png_Filter::Up);
    job->pixels = {};
    std::string why;
    if (!png) {
        why = "the picture could not be encoded";
    } else {
        why = write_file_whole(job->file, {(const char*)png->data, (size_t)png->len});
        base::array_free(*png);
    }
    const bool ok = why.empty();
    if (!ok)
        std::fprintf(stderr, "kivoterm: could not write the shot %s: %s\n", job->file.c_str(),
                     why.c_str());
    job->outcome->store(ok ? 1 : 2);
    if (job->hub && ctl::events_listened(*job->hub)) {
        struct stat st;
        long long bytes = ::stat(job->file.c_str(), &st) == 0 ? (long long)st.st_size : 0;
        ctl::event(*job->hub, ctl::Event_Kind::Shot, 0,
                   base::str_printf("\"file\":%s,\"bytes\":%lld,\"ok\":%s",
                                    base::json_quote(job->file).c_str(), bytes,
                                    ok ? "true" : "false"));
    }
    writers_running.fetch_sub(1);
}

} // namespace

bool shot_write_start(App& app, Shot& shot) {
    auto job = std::make_unique<Shot_Job>();
    job->pixels = std::move(shot.pixels);
    job->w = shot.w;
    job->h = shot.h;
    job->file = shot.file;
    job->outcome = std::make_shared<std::atomic<int>>(0);
    job->hub = &app.ctl.hub;
    shot.pixels = {};
    shot.writing = job->outcome;
    writers_running.fetch_add(1);
    try {
        std::thread(png_write, std::move(job)).detach();
    } catch (...) {
        writers_running.fetch_sub(1);
        shot.writing.reset();
        return false;
    }
    return true;
}

void shot_writers_wait(int64_t ms) {
    for (int64_t waited = 0; writers_running.load() > 0 && waited < ms; waited += 5)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

} // namespace app
