// The renderer record's parts every back end shares: the window system's native handles, the
// end of a renderer, textures and the glyph atlas table (see renderer.h).
#include "render/soft/renderer.h"

#include <cstdarg>
#include <cstdio>
#include <dlfcn.h>
#include <new>

#include "render/glfw/glfw.h"
#include "render/glyph/glyph_cache.h"
#include "render/soft/page_prep.h"
#include "render/soft/soft_internal.h"

namespace render {

// With no log_line set it returns before formatting. A longer message is cut to the 1023
// characters that fit before the terminating zero.
void log_f(const char* format, ...) {
    if (!log_line) return;
    char line[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    log_line(line);
}

// A non-null Wayland display decides the platform; otherwise X11 is asked.
Native_Window native_window_of(GLFWwindow* window) {
    Native_Window n;
    if (void* wl = glfw::wayland_display()) {
        n.wayland = true;
        n.display = wl;
        n.surface = reinterpret_cast<uintptr_t>(glfw::wayland_surface(window));
        return n;
    }
    n.display = glfw::x11_display();
    // Without an X11 display either, the window is not queried, and the caller gets a null display
    // and surface 0.
    n.surface = n.display ? glfw::x11_window(window) : 0;
    return n;
}

// The order matters: borrowers let go first, then drawing goes idle, and only then are the targets
// freed that frames were drawn into.
void renderer_destroy(Renderer& r) {
    teardown_wait(r);
    if (r.cpu) soft_wait_idle(r);
    for (Gfx_Target* g : r.targets) {
        soft_target_free(g->soft);
        delete g;
    }
    base::array_free(r.targets);
    soft_stop(r);
    {
        std::unique_lock hold(r.atlas_lock);
        // This frees the table's own storage; the Glyph_Atlas records it points to are deleted by
        // the destroy operation in renderer_glyph_ops.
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
    // Four bytes a pixel are required, so a 256 x 256 texture needs at least 262144 bytes; a
    // shorter upload leaves the old pixels.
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
    // soft_job_retire returning false means no job took the texture, so it is freed here. Either
    // way the caller gives up the pointer.
    if (t && !soft_job_retire(r, t)) texture_destroy(r, t);
}

void scene_image_set(Renderer& r, int index, Texture* t) {
    if (index < 0 || index >= scene_image_count) return;
    std::lock_guard hold(r.scene_images.lock);
    // Setting the same pointer again keeps the version, which spares the back ends a rebind.
    if (r.scene_images.images[index] == t) return;
    r.scene_images.images[index] = t;
    ++r.scene_images.version;
}

// Pointers and version are read under one lock, so the returned version belongs to exactly these
// images.
uint64_t scene_images_of(Renderer& r, Soft_Texture* out[scene_image_count]) {
    std::lock_guard hold(r.scene_images.lock);
    for (int i = 0; i < scene_image_count; ++i) {
        Texture* t = r.scene_images.images[i];
        out[i] = t ? t->cpu : nullptr;
    }
    return r.scene_images.version;
}

bool atlas_add(Renderer& r, Glyph_Atlas* atlas) {
    std::unique_lock hold(r.atlas_lock);
    return base::array_push(r.atlases, atlas);
}

// The lambdas capture nothing and reach the renderer through the pointer stored here, so it must
// outlive the operations.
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
        // The atlas enters the table only with a texture. If either step fails, nothing refers to
        // the record, and both parts can be freed at once.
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
            // The entry is nulled, not removed, to keep the other pages' indices: dropping page 1
            // of 0 to 2 leaves page 2 at index 2. Readers of the table must expect nulls.
            for (Glyph_Atlas*& g : r.atlases)
                if (g == a) g = nullptr;
        }
        texture_destroy(r, a->texture);
        delete a;
    };
    return ops;
}

} // namespace render
