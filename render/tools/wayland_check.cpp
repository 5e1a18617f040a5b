// The Wayland half of render_window_check: a toplevel surface of its own on the compositor
// named by WAYLAND_DISPLAY (the window library here is built for X11), drawn into through the
// CPU presenter, with what the presenter did printed at the end; or drawn into by the OpenGL
// back end through an EGL surface, with the last frame captured and checked.
#include <wayland-client.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kivopdf/present/present.h"
#include "render/gl/backend.h"
#include "render/soft/renderer.h"
#include "render/soft/soft.h"
#include "render/ui/ui_draw.h"

// The few xdg-shell messages used here (version 1), written out as the protocol defines them.
namespace {

// Declared ahead because the tables form a circle: the type list names these interfaces, and their
// own message tables point back into that list.
extern const wl_interface xdg_surface_interface_v1;
extern const wl_interface xdg_toplevel_interface_v1;

// Argument types shared by all the messages below, each pointing at the slot of its first
// argument. The four leading nulls serve messages with no typed object and cover the longest
// signatures, such as "ouii"; a message with five arguments would run into the typed slots.
// get_xdg_surface starts at slot 4 (new xdg_surface, then wl_surface) and get_toplevel at slot 6.
const wl_interface* xdg_types[] = {nullptr,
                                   nullptr,
                                   nullptr,
                                   nullptr,
                                   &xdg_surface_interface_v1,
                                   &wl_surface_interface,
                                   &xdg_toplevel_interface_v1};
// A message's place in its table is its opcode on the wire, and the calls below send bare numbers:
// here 0 is destroy, 2 get_xdg_surface and 3 pong. Requests that are not sent must stay so that
// the later ones keep their numbers.
const wl_message wm_base_requests[] = {{"destroy", "", xdg_types},
                                       {"create_positioner", "n", xdg_types},
                                       {"get_xdg_surface", "no", xdg_types + 4},
                                       {"pong", "u", xdg_types}};
const wl_message wm_base_events[] = {{"ping", "u", xdg_types}};
// The fields are name, version, request count, requests, event count and events. The counts are
// written by hand and must match the arrays.
const wl_interface xdg_wm_base_interface_v1 = {"xdg_wm_base",    1, 4,
                                               wm_base_requests, 1, wm_base_events};
// Sent from here: 0 destroy, 1 get_toplevel and 4 ack_configure.
const wl_message surface_requests[] = {{"destroy", "", xdg_types},
                                       {"get_toplevel", "n", xdg_types + 6},
                                       {"get_popup", "n?oo", xdg_types},
                                       {"set_window_geometry", "iiii", xdg_types},
                                       {"ack_configure", "u", xdg_types}};
const wl_message surface_events[] = {{"configure", "u", xdg_types}};
const wl_interface xdg_surface_interface_v1 = {"xdg_surface",    1, 5,
                                               surface_requests, 1, surface_events};
const wl_message toplevel_requests[] = {{"destroy", "", xdg_types},
                                        {"set_parent", "?o", xdg_types},
                                        {"set_title", "s", xdg_types},
                                        {"set_app_id", "s", xdg_types},
                                        {"show_window_menu", "ouii", xdg_types},
                                        {"move", "ou", xdg_types},
                                        {"resize", "ouu", xdg_types},
                                        {"set_max_size", "ii", xdg_types},
                                        {"set_min_size", "ii", xdg_types},
                                        {"set_maximized", "", xdg_types},
                                        {"unset_maximized", "", xdg_types},
                                        {"set_fullscreen", "?o", xdg_types},
                                        {"unset_fullscreen", "", xdg_types},
                                        {"set_minimized", "", xdg_types}};
// Events are numbered by position as well, so toplevel_listener must hold its functions in this
// order: configure, then close.
const wl_message toplevel_events[] = {{"configure", "iia", xdg_types}, {"close", "", xdg_types}};
const wl_interface xdg_toplevel_interface_v1 = {"xdg_toplevel",    1, 14,
                                                toplevel_requests, 2, toplevel_events};

// What the callbacks learn, for wayland_check to read. It lives on that function's stack and the
// listeners hold its address, so it must outlast the dispatching.
struct State {
    wl_compositor* compositor = nullptr;
    wl_proxy* wm_base = nullptr;
    bool configured = false;
    uint32_t serial = 0;
};

// Runs once for each global the compositor announces, while wayland_check waits in its first
// roundtrip. Both are bound at version 1, the version the tables above describe; a global that is
// not announced leaves its pointer null, which the caller tests.
void global(void* data, wl_registry* reg, uint32_t name, const char* interface, uint32_t) {
    auto* s = static_cast<State*>(data);
    if (std::strcmp(interface, "wl_compositor") == 0)
        s->compositor =
            static_cast<wl_compositor*>(wl_registry_bind(reg, name, &wl_compositor_interface, 1));
    else if (std::strcmp(interface, "xdg_wm_base") == 0)
        s->wm_base =
            static_cast<wl_proxy*>(wl_registry_bind(reg, name, &xdg_wm_base_interface_v1, 1));
}
// Does nothing, but the slot has to be filled: libwayland aborts when an event arrives for a null
// listener function.
void global_remove(void*, wl_registry*, uint32_t) {}
const wl_registry_listener registry_listener = {global, global_remove};

// Answers with pong (opcode 3), handing back the same serial, by which the compositor knows the
// client still responds.
void ping(void*, wl_proxy* base, uint32_t serial) { wl_proxy_marshal(base, 3, serial); }
// libwayland treats a listener as a plain array of function pointers indexed by event opcode, so a
// struct of nothing but such pointers can be cast to one.
const struct { void (*ping)(void*, wl_proxy*, uint32_t); } wm_base_listener = {ping};

// Only records the event; wayland_check sends the acknowledgement after its loop. Should several
// arrive before that, the last serial is the one kept.
void configure(void* data, wl_proxy*, uint32_t serial) {
    auto* s = static_cast<State*>(data);
    s->configured = true;
    s->serial = serial;
}
const struct { void (*configure)(void*, wl_proxy*, uint32_t); } surface_listener = {configure};

// The suggested size is ignored: the picture keeps the width and height the caller asked for. A
// close request is ignored too, as the run ends after its frames.
void top_configure(void*, wl_proxy*, int32_t, int32_t, wl_array*) {}
void top_close(void*, wl_proxy*) {}
const struct {
    void (*configure)(void*, wl_proxy*, int32_t, int32_t, wl_array*);
    void (*close)(void*, wl_proxy*);
} toplevel_listener = {top_configure, top_close};

// Frames of a bar moving over a ground, drawn by the OpenGL back end into the surface; the
// last one captured. Prints what it drew and whether the capture shows the bar and the ground.
int opengl_frames(wl_display* display, wl_surface* surface, int64_t width, int64_t height,
                  int frames) {
    render::Renderer r;
    render::Native_Window n{true, display, (uintptr_t)surface};
    const char* api = std::getenv("KA_GL_API");
    // An empty string means success, here and for the other uses of why below.
    std::string why = render::gl::renderer_init_gl(r, n, api && std::strcmp(api, "es") == 0);
    if (!why.empty()) {
        std::fprintf(stderr, "render_window_check: OpenGL: %s\n", why.c_str());
        return 1;
    }
    render::Render_Target* t = nullptr;
    // A failure here does not return at once: why stops the loop from starting, and the clean-up
    // and the failing status follow below.
    why = render::soft_target_make(r, &t, true, display, (uintptr_t)surface, nullptr);
    std::printf("opengl: %s, %lld x %lld\n", r.device_name.c_str(), (long long)width,
                (long long)height);
    // Starts as zeros, so if no frame reaches the capture both pixel comparisons below fail.
    std::vector<uint8_t> shot((size_t)(width * height * 4));
    render::Capture capture{shot.data(), (int64_t)shot.size()};
    render::UI_Batch b;
    int64_t bar = 0;
    for (int f = 0; f < frames && why.empty(); ++f) {
        ui_batch_reset(b, (float)width, (float)height);
        // Seven pixels a frame, wrapped so that the 16 pixel bar stays whole inside the surface.
        // At width 640 the last of 60 frames has 59 * 7 = 413, below the wrap at 624.
        bar = (f * 7) % (width - 16);
        ui_rect(b, (float)bar, 0, (float)bar + 16, (float)height, {1, 1, 1, 1});
        render::Soft_Frame* fr = render::soft_frame_make(r, t, b, width, height, 0xFF102030);
        if (!fr) break;
        // Only the last frame is captured; its bar position is the one left in bar for the check
        // after the loop.
        if (f + 1 == frames) fr->capture = &capture;
        render::soft_frame_submit(r, fr);
        render::soft_flush(r);
        // One frame at a time, as the frame loop keeps it.
        render::soft_wait_idle(r);
        if (render::gl::gl_failed(r, why)) break;
    }
    auto at = [&](int64_t x, int64_t y) {
        uint32_t px;
        std::memcpy(&px, &shot[(size_t)((y * width + x) * 4)], 4);
        return px;
    };
    // Samples the middle of the bar and a point 24 pixels past its right edge, wrapped round the
    // width. With bar at 413 and width 640 these are x = 421 and x = 453. The ground must equal
    // the clear word given to soft_frame_make.
    bool shows = why.empty() && at(bar + 8, height / 2) == 0xFFFFFFFFu &&
                 at((bar + 40) % width, height / 2) == 0xFF102030u;
    std::printf("opengl: %lld frames drawn, the capture %s\n", (long long)r.cpu->done.load(),
                shows ? "shows the last frame" : "does not show the last frame");
    if (!why.empty()) std::printf("opengl: failed: %s\n", why.c_str());
    std::fflush(stdout);
    // The target goes before the renderer it was made with, and both before the caller destroys
    // the surface they draw into.
    render::ui_batch_free(b);
    render::soft_target_free(t);
    render::renderer_destroy(r);
    return why.empty() && shows ? 0 : 1;
}

} // namespace

int wayland_check(int64_t width, int64_t height, int frames, bool opengl) {
    wl_display* display = wl_display_connect(nullptr);
    if (!display) {
        std::fprintf(stderr, "render_window_check: no Wayland compositor\n");
        return 1;
    }
    State s;
    wl_registry* reg = wl_display_get_registry(display);
    wl_registry_add_listener(reg, &registry_listener, &s);
    // The globals arrive as events answering the registry request; this waits until they have been
    // delivered and s is filled.
    wl_display_roundtrip(display);
    if (!s.compositor || !s.wm_base) {
        std::fprintf(stderr,
                     "render_window_check: the compositor lacks wl_compositor or xdg_wm_base\n");
        return 1;
    }
    wl_proxy_add_listener(s.wm_base, (void (**)(void)) & wm_base_listener, &s);
    wl_surface* surface = wl_compositor_create_surface(s.compositor);
    // Opcode 2, get_xdg_surface. The nullptr holds the place of the new object's id, which
    // libwayland fills in.
    wl_proxy* xdg =
        wl_proxy_marshal_constructor(s.wm_base, 2, &xdg_surface_interface_v1, nullptr, surface);
    wl_proxy_add_listener(xdg, (void (**)(void)) & surface_listener, &s);
    wl_proxy* top = wl_proxy_marshal_constructor(xdg, 1, &xdg_toplevel_interface_v1, nullptr);
    wl_proxy_add_listener(top, (void (**)(void)) & toplevel_listener, &s);
    // A commit with no buffer attached. xdg-shell asks for this first, and the compositor answers
    // with the configure event awaited below; a buffer may be attached only after that is
    // acknowledged.
    wl_surface_commit(surface);
    // Each dispatch blocks until events come; a negative result, a lost connection, also ends the
    // loop.
    while (!s.configured && wl_display_dispatch(display) >= 0) {}
    wl_proxy_marshal(xdg, 4, s.serial);

    // The window's objects in the reverse order of their making, then the connection.
    auto end = [&](int status) {
        // Opcode 0 is destroy in all three tables. Marshalling tells the compositor, while
        // wl_proxy_destroy frees only the client's side, so both are needed. The role object must
        // go before its xdg_surface, and that before the wl_surface.
        wl_proxy_marshal(top, 0);
        wl_proxy_destroy(top);
        wl_proxy_marshal(xdg, 0);
        wl_proxy_destroy(xdg);
        wl_surface_destroy(surface);
        wl_proxy_marshal(s.wm_base, 0);
        wl_proxy_destroy(s.wm_base);
        wl_compositor_destroy(s.compositor);
        wl_registry_destroy(reg);
        // Lets the compositor handle the destroy requests before the connection closes.
        wl_display_roundtrip(display);
        wl_display_disconnect(display);
        return status;
    };
    if (opengl) return end(opengl_frames(display, surface, width, height, frames));
    present::Presenter* p =
        present::open(present::Kind::Wayland, display, (uintptr_t)surface, nullptr);
    if (!p) {
        std::fprintf(stderr,
                     "render_window_check: the CPU renderer cannot draw into this window\n");
        return 1;
    }
    int status = 0;
    if (!present::resize(p, width, height)) {
        std::fprintf(stderr, "render_window_check: no buffers\n");
        status = 1;
    }
    std::printf("present: %s, %lld x %lld\n", p->name.c_str(), (long long)width, (long long)height);
    for (int f = 0; f < frames && status == 0; ++f) {
        // A bar that moves: each frame changes a column strip and a row strip.
        int64_t x = (f * 7) % width, y = (f * 5) % height;
        // The column's colour changes with the frame: the product wraps at 32 bits and the alpha
        // is forced to full, so frame 0 gives 0xFF000000 and frame 1 0xFF3779B1. The white row is
        // written afterwards and wins where they cross.
        for (int64_t i = 0; i < height; ++i)
            p->pixels[i * width + x] = 0xFF000000u | (uint32_t)(f * 2654435761u);
        for (int64_t i = 0; i < width; ++i) p->pixels[y * width + i] = 0xFFFFFFFFu;
        // The right and bottom edges are exclusive. At 640 x 480, frame 3 gives {21, 0, 22, 480}
        // and {0, 15, 640, 16}.
        present::Rect rects[2] = {{x, 0, x + 1, height}, {0, y, width, y + 1}};
        // Frame 0 passes a count of 0 here and then names the whole picture below, since nothing
        // has been shown yet; later frames name just their two strips.
        present::present_rects(p, rects, f == 0 ? 0 : 2);
        if (f == 0) {
            present::Rect all{0, 0, width, height};
            present::present_rects(p, &all, 1);
        }
        present::pace(p);
    }
    // Read before the presenter is closed. After a failed resize the loop is skipped, but the
    // counts are still printed.
    present::Wayland_Stats st = present::wayland_stats(p);
    std::printf(
        "wayland: %lld frames committed, %lld dropped, %lld waits, %lld buffers busy of 3\n",
        (long long)st.committed, (long long)st.dropped, (long long)st.waits,
        (long long)st.busy_buffers);
    std::fflush(stdout);
    // The presenter was opened on the display and surface that end destroys, so it is closed
    // first.
    present::close(p);
    return end(status);
}
