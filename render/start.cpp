// Starting one back end for the first window, with the crash guard's marker around the attempt;
// a failed attempt destroys what it made (see start.h).
#include "render/start.h"

#include <GLFW/glfw3.h>
#include <new>

#include "render/gl/backend.h"
#include "render/soft/soft.h"
#include "render/vk/probe.h"

namespace render {

// The CPU renderer with the window's target; a failure stops what it started.
static std::string start_software(Renderer& r, GLFWwindow* window) {
    auto* g = new (std::nothrow) Gfx_Target;
    std::string why = !g              ? "the renderer could not start"
                      : !soft_init(r) ? "the CPU renderer could not start"
                                      : std::string();
    if (why.empty()) {
        Native_Window n = native_window_of(window);
        why = soft_target_make(r, &g->soft, n.wayland, n.display, n.surface,
                               n.wayland ? glfwPostEmptyEvent : nullptr);
    }
    if (why.empty() && !base::array_push(r.targets, g)) why = "the renderer could not start";
    if (!why.empty()) {
        if (g) soft_target_free(g->soft);
        delete g;
        soft_stop(r);
        r.soft_path = false;
        return why;
    }
    int w = 0, h = 0;
    glfwGetFramebufferSize(window, &w, &h);
    g->format = format_b8g8r8a8_unorm;
    g->width = (uint32_t)(w < 1 ? 1 : w);
    g->height = (uint32_t)(h < 1 ? 1 : h);
    g->presentable = g->live = true;
    r.soft_path = true;
    return {};
}

std::string renderer_try(Renderer& r, GLFWwindow* window, renderchoice::Backend backend,
                         const std::string& config_dir) {
    renderchoice::mark_starting(config_dir, backend);
    std::string reason, device;
    switch (backend) {
    case renderchoice::Backend::Vulkan:
        reason = vulkan_probe(window, device);
        if (reason.empty()) reason = reason_vulkan_not_built;
        break;
    case renderchoice::Backend::OpenGL:
        // Its own window target; a failed start releases its context and drawing thread.
        reason = gl::renderer_start_gl(r, window);
        device = r.device_name;
        r.soft_path = reason.empty(); // its frames go through the CPU renderer's drawing thread
        break;
    case renderchoice::Backend::Software:
        reason = start_software(r, window);
        device = r.device_name;
        break;
    case renderchoice::Backend::Metal: reason = reason_metal; break;
    }
    renderchoice::clear_starting(config_dir);
    if (!reason.empty()) {
        renderchoice::failed(r.plan, backend, reason);
        return reason;
    }
    r.backend = backend;
    renderchoice::started(r.plan, backend, device);
    return {};
}

} // namespace render
