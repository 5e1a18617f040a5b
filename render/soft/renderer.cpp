// Starting one back end for the first window, with the crash guard's marker around the attempt;
// a failed attempt destroys what it made. Textures and the glyph atlas table.
#include "render/renderer.h"

#include <GLFW/glfw3.h>
#include <dlfcn.h>
#include <new>

#include "render/glyph_cache.h"
#include "render/soft_internal.h"

namespace render {

Native_Window native_window_of(GLFWwindow* window) {
    Native_Window n;
    using Get_Display = void* (*)();
    using Get_Window_Ptr = void* (*)(GLFWwindow*);
    using Get_Window_Id = unsigned long (*)(GLFWwindow*);
    auto wl_display = reinterpret_cast<Get_Display>(dlsym(RTLD_DEFAULT, "glfwGetWaylandDisplay"));
    auto wl_window = reinterpret_cast<Get_Window_Ptr>(dlsym(RTLD_DEFAULT, "glfwGetWaylandWindow"));
    if (wl_display && wl_window && wl_display()) {
        n.wayland = true;
        n.display = wl_display();
        n.surface = reinterpret_cast<uintptr_t>(wl_window(window));
        return n;
    }
    auto x_display = reinterpret_cast<Get_Display>(dlsym(RTLD_DEFAULT, "glfwGetX11Display"));
    auto x_window = reinterpret_cast<Get_Window_Id>(dlsym(RTLD_DEFAULT, "glfwGetX11Window"));
    if (x_display && x_window) {
        n.display = x_display();
        n.surface = (uintptr_t)x_window(window);
    }
    return n;
}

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

void renderer_destroy(Renderer& r) {
    if (r.cpu) soft_wait_idle(r);
    for (Gfx_Target* g : r.targets) {
        soft_target_free(g->soft);
        delete g;
    }
    base::array_free(r.targets);
    soft_stop(r);
    {
        std::unique_lock hold(r.atlas_lock);
        base::array_free(r.atlases);
    }
    r.soft_path = false;
}

Texture* texture_create(Renderer& r, int64_t width, int64_t height, int64_t levels,
                        uint32_t format) {
    auto* t = new (std::nothrow) Texture;
    if (!t) return nullptr;
    t->cpu = soft_texture_new(width, height, levels);
    if (!t->cpu) {
        delete t;
        return nullptr;
    }
    t->cpu->renderer = &r;
    t->width = width;
    t->height = height;
    t->format = format;
    return t;
}

void texture_upload(Renderer& r, Texture* t, const uint8_t* bytes, int64_t length) {
    if (!t || !t->cpu || t->width < 1 || t->height < 1 || length < t->width * t->height * 4) return;
    bool bgra = t->format == format_b8g8r8a8_unorm || t->format == format_b8g8r8a8_srgb;
    // Without the CPU renderer's drawing thread (the Vulkan back end draws) the pixels go in
    // at once; the GPU copy follows the texture's version.
    if (!r.cpu) soft_texture_write_rows(t->cpu, 0, 0, t->width, t->height, !bgra, bytes, length);
    else soft_job_upload(r, t->cpu, bytes, length, !bgra);
}

void texture_destroy(Renderer& r, Texture* t) {
    (void)r;
    if (!t) return;
    soft_texture_free(t->cpu);
    delete t;
}

void texture_retire(Renderer& r, Texture* t) {
    if (t && !soft_job_retire(r, t)) texture_destroy(r, t);
}

bool atlas_add(Renderer& r, Glyph_Atlas* atlas) {
    std::unique_lock hold(r.atlas_lock);
    return base::array_push(r.atlases, atlas);
}

Glyph_Texture_Ops renderer_glyph_ops(Renderer& r) {
    Glyph_Texture_Ops ops;
    ops.renderer = &r;
    ops.create = [](void* rp, int64_t w, int64_t h, uint8_t kind) -> void* {
        Renderer& r = *static_cast<Renderer*>(rp);
        auto* a = new (std::nothrow) Glyph_Atlas;
        if (!a) return nullptr;
        a->texture = texture_create(r, w, h, 1, format_r8g8b8a8_unorm);
        a->kind = kind;
        a->distance_range = glyph_page_range;
        a->ready = a->texture != nullptr;
        if (!a->ready || !atlas_add(r, a)) {
            texture_destroy(r, a->texture);
            delete a;
            return nullptr;
        }
        return a;
    };
    ops.write = [](void*, void* page, const Upload_Region& region) {
        auto* a = static_cast<Glyph_Atlas*>(page);
        soft_texture_write_rows(a->texture->cpu, region.x, region.y, region.width, region.height,
                                true, region.pixels, region.width * region.height * 4);
    };
    ops.destroy = [](void* rp, void* page) {
        Renderer& r = *static_cast<Renderer*>(rp);
        auto* a = static_cast<Glyph_Atlas*>(page);
        {
            std::unique_lock hold(r.atlas_lock);
            for (Glyph_Atlas*& g : r.atlases)
                if (g == a) g = nullptr;
        }
        texture_destroy(r, a->texture);
        delete a;
    };
    return ops;
}

} // namespace render
