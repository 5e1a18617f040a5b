// The planetarium behind the splits: its program registered, the surface pictures loaded (in
// the picture helper's sandbox) and handed to the renderer, the camera of the tour, the block
// of the bodies, the Sun and the comets queued as one scene rectangle, the instruments drawn over
// it, and its status text.
// Covered by src/app/scenes/test/scenes_test.cpp and src/app/program/test/kivoterm_scenes_test.cpp.
#include <algorithm>
#include <cmath>
#include <sys/stat.h>

#include "base/clock.h"
#include "base/file.h"
#include "base/text.h"
#include "reducemotion/reducemotion.h"
#include "render/fx/planetarium.h"
#include "render/soft/renderer.h"
#include "render/ui/scene_fx.h"
#include "render/ui/text/ui_text.h"
#include "sandbox/picture.h"
#include "src/app/platform/platform.h"
#include "src/app/scenes/scenes.h"
#include "src/planetarium/instruments.h"

namespace app {

namespace {

using planetarium::Map;
using planetarium::Thing;
using planetarium::Vec3;

// Passed to base::read_file as its size cap: 64 << 20 is 67,108,864 bytes.
constexpr int64_t map_file_max = 64 << 20;      // a map larger than this is not read
// Compared with width * height once the helper has answered; at four bytes a pixel the largest
// accepted picture takes 256 MiB.
constexpr int64_t map_pixels_max = 8192 * 8192; // nor decoded into more pixels
constexpr int64_t maps_kept_ns = 5'000'000'000; // decoded copies kept after an upload

// The order is that of planetarium::Map. The index is also the renderer's image slot and the
// number written in the looks table, where 6 for example means mercury.jpg, so the three must
// change together.
const char* const map_files[planetarium::map_count] = {
    "earth_day.jpg", "earth_with_clouds.jpg", "earth_night.jpg", "moon.jpg",   "mars.jpg",
    "venus.jpg",     "mercury.jpg",           "jupiter.jpg",     "saturn.jpg", "uranus.jpg",
    "neptune.jpg"};

// The body look table: day, cloud, night map, kind; air; ring.
struct Look {
    // Map numbers are indexes into map_files, kept as floats because they are copied into the
    // program's float block; -1 stands where a body has no such map. Only the Earth's row fills
    // all three.
    float maps[3], kind, air[4], ring[4];
};
// Rows are indexed by the value of Thing: row 2 is the Earth with maps 0, 1 and 2, row 3 the Moon
// with map 3. A Thing added or moved needs its row added or moved here.
const Look looks[planetarium::thing_count] = {
    {{6, -1, -1}, 0, {0, 0, 0, 0}, {0, 0, -1, 0}},
    {{5, -1, -1}, 0, {0.95f, 0.82f, 0.55f, 0.035f}, {0, 0, -1, 0}},
    {{0, 1, 2}, 0, {0.3f, 0.55f, 1.0f, 0.018f}, {0, 0, -1, 0}},
    {{3, -1, -1}, 3, {0, 0, 0, 0}, {0, 0, -1, 0}},
    {{4, -1, -1}, 0, {0.85f, 0.55f, 0.35f, 0.012f}, {0, 0, -1, 0}},
    {{7, -1, -1}, 1, {0.75f, 0.70f, 0.62f, 0.01f}, {0, 0, -1, 0}},
    {{8, -1, -1}, 1, {0.85f, 0.78f, 0.60f, 0.01f}, {1.239f, 2.27f, -1, 0.9f}},
    {{9, -1, -1}, 2, {0.55f, 0.85f, 0.90f, 0.015f}, {0, 0, -1, 0}},
    {{10, -1, -1}, 2, {0.35f, 0.55f, 1.0f, 0.015f}, {0, 0, -1, 0}},
};

Vec3 sub(Vec3 a, Vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
double len(Vec3 a) { return std::sqrt(a.x * a.x + a.y * a.y + a.z * a.z); }
Vec3 unit(Vec3 a) {
    const double n = len(a);
    // A zero vector gives a zero vector instead of a division by zero.
    return n > 0 ? Vec3{a.x / n, a.y / n, a.z / n} : Vec3{};
}
Vec3 cross(Vec3 a, Vec3 b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

// What the loader thread is given: nothing of the App.
struct Load_Job {
    std::string folder;
    std::string problem; // the folder's or the helper's, before the files are tried
    bool sandboxed = false;
    // Borrowed, not owned: the destructor of Scene_Maps joins the loader, so the object outlives
    // the thread that writes to it.
    Scene_Maps* maps = nullptr;
};

// Body of the loader thread. Reading, decoding and the cloud pass work on locals, and the shared
// Scene_Maps is touched only in the locked block at the end, so frames drawn meanwhile do not wait
// for a decode.
void scene_load(Load_Job job) {
    std::vector<uint8_t> px[planetarium::map_count];
    int64_t w[planetarium::map_count] = {}, h[planetarium::map_count] = {};
    std::string message = job.problem;
    int count = 0;
    // Appends to the message with "; " between entries, giving for example "no maps folder there;
    // earth_day.jpg not read; moon.jpg not read".
    auto problem = [&](const char* file, const char* what) {
        message =
            base::str_printf("%s%s%s %s", message.c_str(), message.empty() ? "" : "; ", file, what);
    };
    // A picture that fails is noted and left empty, and the others are still tried.
    for (int m = 0; m < planetarium::map_count; ++m) {
        auto bytes = base::read_file(job.folder + "/" + map_files[m], map_file_max);
        if (!bytes) {
            problem(map_files[m], "not read");
            continue;
        }
        uint8_t* rgba = nullptr;
        int64_t width = 0, height = 0;
        const base::Allocator alloc = base::heap_allocator();
        // The sandboxed test comes first, so without the helper no decode is attempted and each
        // file that was read is reported as not decoded.
        const bool ok =
            job.sandboxed &&
            sandbox::picture_decode(std::span((const uint8_t*)bytes->data(), bytes->size()), alloc,
                                    &rgba, &width, &height) &&
            rgba && width > 0 && height > 0 && width * height <= map_pixels_max;
        if (ok) {
            px[m].assign(rgba, rgba + width * height * 4);
            w[m] = width, h[m] = height;
            ++count;
        } else {
            problem(map_files[m], "not decoded");
        }
        // px[m] holds its own copy by now, and a picture refused for its size has to be released
        // here too.
        if (rgba) base::mem_free(alloc, rgba, (size_t)(width * height * 4));
    }
    // The cloud layer is what the clouded picture adds to the day map.
    const int day = (int)Map::Earth_Day, clouds = (int)Map::Earth_Clouds;
    // Needs both pictures at the same size, since pixels are compared one to one; otherwise the
    // cloud layer is given up.
    if (!px[clouds].empty()) {
        if (!px[day].empty() && w[day] == w[clouds] && h[day] == h[clouds]) {
            for (size_t i = 0; i < px[clouds].size(); i += 4) {
                int d = 255;
                // The smallest gain of the three channels counts, so only a brightening of red,
                // green and blue together is taken as cloud. Day (20, 60, 120) under (200, 210,
                // 220) gains 180, 150 and 100, so d is 100.
                for (int c = 0; c < 3; ++c) d = std::min(d, px[clouds][i + c] - px[day][i + c]);
                // Gains of 10 or less become 0 and the rest is stretched: 100 gives 90 * 1.6 =
                // 144, and from 170 upwards the result is held at 255.
                const int g = std::clamp((int)((float)(d - 10) * 1.6f), 0, 255);
                px[clouds][i] = px[clouds][i + 1] = px[clouds][i + 2] = (uint8_t)g;
                px[clouds][i + 3] = 255;
            }
        } else {
            // Swapping with an empty vector gives the memory back, which clear() would not. The
            // zero size makes maps_step skip this map, and the count loses the picture that was
            // added when it decoded.
            std::vector<uint8_t>().swap(px[clouds]);
            w[clouds] = h[clouds] = 0;
            --count;
        }
    }
    {
        // The same lock that maps_step holds, so a frame sees either none of the results or all of
        // them.
        std::lock_guard<std::mutex> held(job.maps->lock);
        for (int m = 0; m < planetarium::map_count; ++m) {
            job.maps->pixels[m] = std::move(px[m]);
            job.maps->width[m] = w[m], job.maps->height[m] = h[m];
        }
        job.maps->count = count;
        job.maps->message = message;
        job.maps->folder = job.folder;
        job.maps->loading = false;
        // Set even when no picture could be used. Otherwise maps_step would start a new load on
        // the next frame, again and again.
        job.maps->loaded = true;
    }
    // Comes after the block has released the lock, so whatever it wakes can take the lock at once.
    main_wake();
}

render::Renderer* renderer_of(App& app) {
    return app.wins.gfx.renderer ? app.wins.gfx.renderer(app) : nullptr;
}

std::string maps_folder(App& app) {
    const std::string env = env_text("KIVOTERM_PLANETARIUM_MAPS");
    if (!env.empty()) return env;
    // The folder sits beside the program: "/a/b/prog" gives "/a/b/planetarium", and a path without
    // a slash gives "./planetarium".
    const size_t slash = app.exe_path.rfind('/');
    return (slash == std::string::npos ? std::string(".") : app.exe_path.substr(0, slash)) +
           "/planetarium";
}

// Each frame: start the loader, upload to a renderer that lacks the maps, or drop the decoded
// copies a while after their upload.
void maps_step(App& app, Scene_Maps& m, int64_t now) {
    render::Renderer* r = renderer_of(app);
    std::lock_guard<std::mutex> held(m.lock);
    // A renderer is recognised by its address in the list. With no renderer this is false, so a
    // load can start before there is anything to upload to.
    const bool have =
        r && std::find(m.renderers.begin(), m.renderers.end(), r) != m.renderers.end();
    if (!have && !m.loaded && !m.loading) {
        // An earlier load may have ended without being joined, and assigning to a joinable
        // std::thread ends the program. Joining under the lock cannot deadlock: loading is false
        // only after the old thread has filled in its results, and it needs the lock no more once
        // we hold it.
        if (m.loader.joinable()) m.loader.join();
        Load_Job job;
        job.folder = maps_folder(app);
        job.sandboxed = app.wins.pictures_sandboxed;
        struct stat st {};
        // A problem found here does not cancel the load; it only becomes the start of the message,
        // and the thread still tries each file.
        if (stat(job.folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
            job.problem = "no maps folder there";
        else if (!job.sandboxed)
            job.problem = "no picture helper (kivotool) beside the program to read them";
        job.maps = &m;
        // Set while the lock is held, so the new thread cannot report its end before this is
        // written.
        m.loading = true;
        m.loader = std::thread(scene_load, std::move(job));
        return;
    }
    if (r && !have && m.loaded) {
        for (int k = 0; k < planetarium::map_count; ++k) {
            const int64_t w = m.width[k], h = m.height[k];
            // Skips maps that failed or were given up, and refuses a buffer shorter than its size
            // claims before the upload reads from it.
            if (w <= 0 || h <= 0 || (int64_t)m.pixels[k].size() < w * h * 4) continue;
            int64_t levels = 0;
            // Counts a full mip chain, halving the longer side down to 1: 4096 x 2048 gives 13
            // levels.
            for (int64_t side = std::max(w, h); side > 0; side >>= 1) ++levels;
            render::Texture* t =
                render::texture_create(*r, w, h, levels, render::format_r8g8b8a8_unorm);
            if (!t) continue;
            render::texture_upload(*r, t, m.pixels[k].data(), (int64_t)m.pixels[k].size());
            render::scene_image_set(*r, k, t);
            // Kept together with its renderer, because scene_switched must clear the image slots
            // and retire the texture on that same one.
            m.textures.push_back({r, t});
        }
        // Listed even if no texture could be made, so the upload is not repeated each frame. A
        // second renderer that arrives before the copies are dropped uploads from them and
        // restarts the wait.
        m.renderers.push_back(r);
        m.uploaded_at = now;
        return;
    }
    if (have && m.loaded && m.uploaded_at != 0 && now - m.uploaded_at > maps_kept_ns) {
        for (int k = 0; k < planetarium::map_count; ++k) {
            std::vector<uint8_t>().swap(m.pixels[k]);
            m.width[k] = m.height[k] = 0;
        }
        // A renderer that comes later finds nothing loaded and starts the loader again, while
        // those already listed keep their textures. The dropped flag lets the status still say
        // "ready".
        m.loaded = false;
        m.dropped = true;
    }
}

// The tour's inputs for this moment; the control port's hold goes into the tour's state.
planetarium::Tour_Inputs tour_inputs(App& app, int64_t now) {
    Scene_State& s = scene_state(app);
    s.tour.hold = s.hold;
    s.tour.hold_s = s.hold_s;
    const Setting_Vars& v = app.settings.vars;
    planetarium::Tour_Inputs in;
    in.now = now;
    in.wall_s = base::wall_ns() / base::ns_per_s;
    // A stored setting outside the known cameras is pulled to the nearest valid one before the
    // cast to Camera_Choice in planetarium_draw.
    in.camera = std::clamp((int)v.scene_camera, 0, planetarium::camera_choices - 1);
    in.speed = v.scene_time;
    in.stay_s = v.scene_stay;
    in.illustrated = v.scene_style == 1;
    in.reduced = reducemotion::platform_reduced();
    return in;
}

// The overlay's lines, panel and texts into the window's batch. The texts go through the
// views' interface text, which has their missing glyphs made, and then to the UI layer's text
// hook at whole pixels; without views (tests) they are plain labels.
void instruments_draw(App& app, render::UI_Batch& b, const planetarium::Instrument_Drawing& d) {
    using Kind = planetarium::Instrument_Mark::Kind;
    std::vector<render::Vec2> points;
    for (const planetarium::Instrument_Mark& m : d.marks) {
        const planetarium::Ink_Colour c = planetarium::ink_colour(m.ink);
        const render::UI_Color colour{c.r, c.g, c.b, c.a};
        points.clear();
        for (const planetarium::Point& p : m.points) points.push_back({(float)p.x, (float)p.y});
        switch (m.kind) {
        case Kind::Line: render::ui_line(b, points, false, 1, (float)d.line_width, colour); break;
        case Kind::Fill:
            // A fill mark must bring at least two points and a text mark at least one; neither is
            // checked here.
            render::ui_rect(b, points[0].x, points[0].y, points[1].x, points[1].y, colour);
            break;
        case Kind::Text: {
            const float x = points[0].x, y = points[0].y, size = (float)d.text_size;
            if (!app.wins.view.label) {
                render::ui_label(b, m.text, x, y, size, colour);
                break;
            }
            // Must run before the hook, which is given the advance it returns.
            const float advance = app.wins.view.label(app, b, x, y, size, m.text, colour);
            const render::Label_Host& h = render::ui_label_host();
            if (h.hook)
                h.hook(h.user, b, m.text, std::round(x), std::round(y), size, advance, colour);
            break;
        }
        }
    }
}

} // namespace

namespace {

// The box around every monitor (x, y, width, height), a 1920x1080 one when none is known.
void monitors_box(App& app, float desk[4]) {
    std::vector<Monitor> ms =
        app.wins.sys.monitors ? app.wins.sys.monitors() : std::vector<Monitor>{};
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    bool any = false;
    for (const Monitor& m : ms) {
        if (m.w <= 0 || m.h <= 0) continue;
        // The first usable monitor sets the box, so the origin is not included by accident.
        // 1920x1080 at (0, 0) with 1280x1024 at (-1280, 0) gives x -1280, y 0, width 3200, height
        // 1080.
        if (!any) x0 = m.x, y0 = m.y, x1 = m.x + m.w, y1 = m.y + m.h;
        x0 = std::min(x0, m.x), y0 = std::min(y0, m.y);
        x1 = std::max(x1, m.x + m.w), y1 = std::max(y1, m.y + m.h);
        any = true;
    }
    if (!any) x0 = 0, y0 = 0, x1 = 1920, y1 = 1080;
    desk[0] = (float)x0, desk[1] = (float)y0, desk[2] = (float)(x1 - x0),
    desk[3] = (float)(y1 - y0);
}

} // namespace

// Gives the rectangle the scene is spread over and the window's place in it, for sea_draw as well.
// out_view holds the window's x and y, the drawn pixels per window unit, and the drawn width.
void scene_desk_of(App& app, Window& w, float width, float out_desk[4], float out_view[4]) {
    float desk[4];
    monitors_box(app, desk);
    // These stand when there is no handle or no hook: a window at the origin, as wide as the
    // drawing, hence a scale of 1.
    int wx = 0, wy = 0, ww = (int)width, wh = 1;
    if (w.handle && app.wins.sys.pos) app.wins.sys.pos(w.handle, &wx, &wy);
    if (w.handle && app.wins.sys.size) app.wins.sys.size(w.handle, &ww, &wh);
    // A window that overlaps the box nowhere, touching edges included, becomes its own desktop.
    if (wx >= desk[0] + desk[2] || desk[0] >= wx + ww || wy >= desk[1] + desk[3] ||
        desk[1] >= wy + wh)
        desk[0] = (float)wx, desk[1] = (float)wy, desk[2] = (float)ww, desk[3] = (float)wh;
    std::copy(desk, desk + 4, out_desk);
    out_view[0] = (float)wx, out_view[1] = (float)wy;
    // A drawing 2400 wide in a window 1600 wide gives 1.5; the max keeps a window of width 0 from
    // dividing by zero.
    out_view[2] = width / (float)std::max(ww, 1), out_view[3] = width;
}

namespace {

void set(float* block, int slot, double x, double y, double z, double w) {
    // A slot is four floats, so slot 2 starts at block[8]. Doubles are narrowed here and not
    // earlier.
    float* s = block + 4 * slot;
    s[0] = (float)x, s[1] = (float)y, s[2] = (float)z, s[3] = (float)w;
}

} // namespace

Scene_Maps::~Scene_Maps() {
    // The loader writes into this object through a pointer, so destruction waits for a running
    // load to finish.
    if (loader.joinable()) loader.join();
}

void planetarium_view_changed(App& app) {
    Scene_State& s = scene_state(app);
    // Uses the same raw monotonic clock as planetarium_draw; times from another clock would not
    // compare with those in the tour's state.
    planetarium::tour_changed(s.tour, base::monotonic_raw_ns());
}

// Returns whether the scene wants further frames: false without a program or under reduced motion.
// The block is filled relative to the camera, queued as one rectangle, and only then are the
// instruments drawn.
bool planetarium_draw(App& app, Window& w, render::UI_Batch& b, float width, float height) {
    Scene_State& s = scene_state(app);
    const int64_t now = base::monotonic_raw_ns();
    if (s.tour.scene_start == 0) s.tour.scene_start = now;
    if (s.planetarium_program == 0)
        s.planetarium_program = render::fx_make_start(fx::planetarium_desc());
    // Zero means no program, and since it stays zero the next draw asks for it again.
    if (s.planetarium_program == 0) return false;
    maps_step(app, s.maps, now);
    const Setting_Vars& v = app.settings.vars;
    const planetarium::Tour_Inputs in = tour_inputs(app, now);
    const planetarium::Tour_View tv = planetarium::tour_camera(s.tour, in);
    const planetarium::Scene_Scale& sc = s.tour.scale;
    const planetarium::Scene_Camera& cam = tv.cam;
    // This order gives right and not left: forward (0, 0, -1) and up (0, 1, 0) make (1, 0, 0).
    const Vec3 right = unit(cross(cam.fwd, cam.up));
    // Zeroed because not every slot is written; the comets, for one, leave their air slot alone.
    float block[4 * fx::planetarium_slots] = {};
    double exposure = (double)v.scene_exposure / 100;
    if (v.scene_camera == Scene_Camera::Sun) exposure *= 0.3;
    // Zero, negative and NaN all fall back to 1, so a setting of 0 does not give a black scene.
    if (!(exposure > 0)) exposure = 1;
    // The value becomes a float in set(). Kept under 86400, its steps are no coarser than 1/128,
    // where an ever growing time would start to jerk.
    const double t = std::fmod(tv.t, 86400.0);
    // Bits in one float: flare sets 1 and 2, reduced motion 4, the illustrated scale 8. Flare with
    // the illustrated scale is 11.
    const double flags = (v.scene_flare ? 3 : 0) + (in.reduced ? 4 : 0) + (sc.illustrated ? 8 : 0);
    set(block, 0, 0, 0, 0, exposure); // the camera at the origin: every position is from it
    set(block, 1, right.x, right.y, right.z, std::tan(cam.fov / 2));
    set(block, 2, cam.up.x, cam.up.y, cam.up.z, t);
    set(block, 3, cam.fwd.x, cam.fwd.y, cam.fwd.z, flags);
    float desk[4], view[4];
    scene_desk_of(app, w, width, desk, view);
    set(block, 4, desk[0], desk[1], desk[2], desk[3]);
    set(block, 5, view[0], view[1], view[2], 0);
    set(block, fx::planetarium_sun, -cam.pos.x, -cam.pos.y, -cam.pos.z,
        planetarium::sun_radius_au * sc.sun);
    set(block, fx::planetarium_sun_look, 1.3, 2.0, 1.8, 1.1);
    // Runs on from the bodies into the comets, so it is both the next free place in each slot
    // group and the total written at the end.
    int count = 0;
    for (int k = 0; k < planetarium::thing_count; ++k, ++count) {
        const Thing th = (Thing)k;
        // Subtracted in double before the narrowing. A float just above 1 has steps of about
        // 1.2e-7, some 18 km when the unit is the astronomical unit, which would show on a body
        // seen from close by.
        const Vec3 p = sub(planetarium::body_position(th, tv.jd, sc), cam.pos);
        set(block, fx::planetarium_body + k, p.x, p.y, p.z, planetarium::body_radius(th, sc));
        if (th == Thing::Moon) {
            // A fixed pole, and the prime meridian (the middle of its map) toward the Earth.
            const Vec3 pole{-0.00003543751262843568, -0.0003753996676322813, 0.9999999289096336};
            const Vec3 A{0.9999999960384506, -0.00008166672223598795, 0.000035406857344750674};
            const Vec3 B{0.00008165342470779161, 0.9999999262028155, 0.0003754025602106175};
            // Negated below, so that e points from the Moon to the Earth.
            const Vec3 m = planetarium::moon_position(tv.jd);
            const Vec3 e{-m.x, -m.y, -m.z};
            const double ep = e.x * pole.x + e.y * pole.y + e.z * pole.z;
            // Takes away the part of e along the pole, which leaves its direction in the plane of
            // the Moon's equator.
            const Vec3 q{e.x - ep * pole.x, e.y - ep * pole.y, e.z - ep * pole.z};
            // The angle of q from A towards B, the two axes square to the pole. A q along B gives
            // pi / 2.
            double wm =
                std::atan2(q.x * B.x + q.y * B.y + q.z * B.z, q.x * A.x + q.y * A.y + q.z * A.z);
            // atan2 answers from -pi to pi; this moves it to 0 to 2 pi, so -0.5 becomes about
            // 5.783.
            if (wm < 0) wm += 2 * M_PI;
            set(block, fx::planetarium_pole + k, pole.x, pole.y, pole.z, wm);
        } else {
            // The rotation table has no Moon, which is Thing 3, so the bodies after it move down
            // by one: Mars, 4, reads entry 3.
            const int index = k < 3 ? k : k - 1;
            const planetarium::Rotation rot = planetarium::rotation_elements(index, tv.jd);
            set(block, fx::planetarium_pole + k, rot.pole.x, rot.pole.y, rot.pole.z, rot.w);
        }
        const Look& l = looks[k];
        set(block, fx::planetarium_look + k, l.maps[0], l.maps[1], l.maps[2], l.kind);
        set(block, fx::planetarium_air + k, l.air[0], l.air[1], l.air[2], l.air[3]);
        set(block, fx::planetarium_ring + k, l.ring[0], l.ring[1], l.ring[2], l.ring[3]);
    }
    if (v.scene_comets) {
        for (int c = 0; c < planetarium::comet_count; ++c, ++count) {
            const planetarium::Comet& co = planetarium::comet(c);
            const Vec3 at = planetarium::comet_position(co, tv.jd);
            const Vec3 p = sub(at, cam.pos);
            // The size falls steeply with the distance from the Sun: 0.0012 at 1, about 0.00026 at
            // 2. Below 0.25 it stops growing, at about 0.025.
            const double r = 0.0012 / std::pow(std::max(len(at), 0.25), 2.2);
            // Direction of travel, from the positions half a day before and after. It goes into
            // the pole slot, as a comet has no rotation here.
            const Vec3 dir = unit(sub(planetarium::comet_position(co, tv.jd + 0.5),
                                      planetarium::comet_position(co, tv.jd - 0.5)));
            set(block, fx::planetarium_body + count, p.x, p.y, p.z, r);
            set(block, fx::planetarium_pole + count, dir.x, dir.y, dir.z, 0);
            set(block, fx::planetarium_look + count, -1, -1, -1, 4);
            set(block, fx::planetarium_ring + count, 0, 0, -1, 0);
        }
    }
    set(block, fx::planetarium_count, count, 0.00004, 0, 0);
    // Remembered for planetarium_text, which reports what the last frame was drawn on.
    std::copy(desk, desk + 4, s.desk);
    std::copy(view, view + 4, s.view);
    render::Pixel_Block e{};
    e.slot = s.planetarium_program;
    e.region[2] = width, e.region[3] = height;
    e.amount = 1;
    e.scale = view[2];
    const render::Fx_Rect r{0, 0, width, height};
    render::ui_scene(b, e, reinterpret_cast<const render::UI_Vec4*>(block), fx::planetarium_slots,
                     {&r, 1});
    if (v.scene_instruments) {
        planetarium::Instrument_Inputs ii;
        // The camera, desktop and moment are those given to the block, so the marks fall on the
        // bodies as drawn.
        ii.cam = cam;
        ii.right = right;
        std::copy(desk, desk + 4, ii.desk);
        ii.win_x = view[0], ii.win_y = view[1], ii.fb_scale = view[2];
        ii.width = width, ii.height = height;
        ii.jd = tv.jd, ii.t = tv.t;
        ii.target = tv.target, ii.bound = tv.bound, ii.bound_fraction = tv.bound_fraction;
        ii.camera = (planetarium::Camera_Choice)in.camera;
        ii.ui = w.ui_scale;
        ii.scale = sc;
        instruments_draw(app, b, planetarium::instruments(ii));
    }
    return !in.reduced;
}

// sea_text calls this with the maps' lock held, which is why s.maps is read without locking.
// Taking that lock here, directly or through maps_step, would lock a std::mutex twice on one
// thread.
std::string planetarium_text(App& app) {
    Scene_State& s = scene_state(app);
    const int64_t now = base::monotonic_raw_ns();
    const planetarium::Tour_View tv = planetarium::tour_camera(s.tour, tour_inputs(app, now));
    std::string where =
        tv.bound_fraction != 0
            ? base::str_printf("travelling from %s to %s (%.0f %%)",
                               planetarium::thing_name(tv.target),
                               planetarium::thing_name(tv.bound), tv.bound_fraction * 100)
            : base::str_printf("at %s", planetarium::thing_name(tv.target));
    // The same clamp as in tour_inputs, so the name printed belongs to the camera in use.
    const planetarium::Camera_Choice choice = (planetarium::Camera_Choice)std::clamp(
        (int)app.settings.vars.scene_camera, 0, planetarium::camera_choices - 1);
    const char* name = planetarium::camera_name(choice);
    std::string line;
    switch (choice) {
    case planetarium::Camera_Choice::Cruise:
        line = base::str_printf("%s, past %s, then %s", name, planetarium::thing_name(tv.target),
                                planetarium::thing_name(tv.bound));
        break;
    case planetarium::Camera_Choice::Flyby:
    case planetarium::Camera_Choice::Inner:
    case planetarium::Camera_Choice::Outer:
    case planetarium::Camera_Choice::Earth_Ride:
    case planetarium::Camera_Choice::Comet_Ride:
        line = base::str_printf("%s, near %s", name, planetarium::thing_name(tv.target));
        break;
    case planetarium::Camera_Choice::Sun:
    case planetarium::Camera_Choice::Drift: line = name; break;
    // Only the remaining cameras use the travelling or resting text built above.
    default: line = where; break;
    }
    // A glide is counted over six seconds: 3 s after its start reads 50 %, and the min holds it at
    // 100 until glide_start returns to 0.
    if (s.tour.glide_start != 0)
        line = base::str_printf("%s, gliding %.0f %%", line.c_str(),
                                std::min((double)(now - s.tour.glide_start) / 1e9 / 6, 1.0) * 100);
    else line += ", settled";
    static const char* const speeds[3] = {"now", "hour", "day"};
    line = base::str_printf("%s, time %s, the moment %.4f", line.c_str(),
                            speeds[std::clamp((int)app.settings.vars.scene_time, 0, 2)], tv.jd);
    const Scene_Maps& m = s.maps;
    // Decoded copies that were dropped after their upload still count as ready; "waiting" is left
    // for when no load has ended yet.
    std::string maps = m.loading ? "loading" : (!m.loaded && !m.dropped ? "waiting" : "ready");
    if (!m.message.empty()) maps = base::str_printf("%s (%s)", maps.c_str(), m.message.c_str());
    // Nine digits: each float reads back as itself.
    auto vec = [](const float* f) {
        return base::str_printf("[%.9g, %.9g, %.9g, %.9g]", f[0], f[1], f[2], f[3]);
    };
    float all[4];
    // Worked out afresh, since s.desk may hold the window's own rectangle when it lay outside the
    // monitors.
    monitors_box(app, all);
    return base::str_printf("scene planetarium\nmaps %s, %d of %d from %s\ncamera %s\nprogram %d\n"
                            "desktop %s\ndrawn on %s at %s",
                            maps.c_str(), m.count, planetarium::map_count, m.folder.c_str(),
                            line.c_str(), (int)s.planetarium_program, vec(all).c_str(),
                            vec(s.desk).c_str(), vec(s.view).c_str());
}

} // namespace app
