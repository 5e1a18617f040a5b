// Starting one back end for the first window, with the crash guard's marker around the attempt;
// a failed attempt destroys what it made (see start.h).
#include "render/start.h"

#include <GLFW/glfw3.h>
#include <new>

#include "render/gl/probe.h"
#include "render/soft/soft.h"
#include "render/vk/probe.h"

namespace render {

static std::string start_software(Renderer& r, GLFWwindow* window, Gfx_Target& g) {
    if (!soft_init(r)) return "the CPU renderer could not start";
    Native_Window n = native_window_of(window);
    std::string why = soft_target_make(r, &g.soft, n.wayland, n.display, n.surface,
                                       n.wayland ? glfwPostEmptyEvent : nullptr);
    if (!why.empty()) return why;
    int w = 0, h = 0;
    glfwGetFramebufferSize(window, &w, &h);
    g.format = format_b8g8r8a8_unorm;
    g.width = (uint32_t)(w < 1 ? 1 : w);
    g.height = (uint32_t)(h < 1 ? 1 : h);
    g.presentable = true;
    r.soft_path = true;
    return {};
}

std::string renderer_try(Renderer& r, GLFWwindow* window, renderchoice::Backend backend,
                         const std::string& config_dir) {
    renderchoice::mark_starting(config_dir, backend);
    auto* g = new (std::nothrow) Gfx_Target;
    std::string reason, device;
    if (!g) {
        reason = "the renderer could not start";
    } else {
        switch (backend) {
        case renderchoice::Backend::Vulkan:
            reason = vulkan_probe(window, device);
            if (reason.empty()) reason = reason_vulkan_not_built;
            break;
        case renderchoice::Backend::OpenGL:
            reason = opengl_probe(window, device);
            if (reason.empty()) reason = reason_opengl_not_built;
            break;
        case renderchoice::Backend::Software:
            reason = start_software(r, window, *g);
            device = r.device_name;
            break;
        case renderchoice::Backend::Metal: reason = reason_metal; break;
        }
    }
    renderchoice::clear_starting(config_dir);
    if (!reason.empty() || !base::array_push(r.targets, g)) {
        if (reason.empty()) reason = "the renderer could not start";
        renderchoice::failed(r.plan, backend, reason);
        // Nothing of a failed start keeps running: targets, threads and pool go.
        if (g) soft_target_free(g->soft);
        delete g;
        soft_stop(r);
        r.soft_path = false;
        return reason;
    }
    g->live = true;
    r.backend = backend;
    renderchoice::started(r.plan, backend, device);
    return {};
}

} // namespace render
