// Pixel program registry stand-in: a fixed table of slots filled by registration.
#include "render/pixel_programs.h"

#include <cstdlib>
#include <cstring>
#include <string_view>

#include "base/utf8.h"
#include <mutex>

namespace render {

namespace {
std::mutex g_lock;
Pixel_Slot g_slots[pixel_max_slots + 1]; // slot 0 is none
std::atomic<int> g_count{0};
} // namespace

bool pixel_refused(const char* list, const char* name) {
    if (!list || !name) return false;
    for (std::string_view rest = list;;) {
        size_t comma = rest.find(',');
        if (base::utf8_trim_white_space(rest.substr(0, comma)) == name) return true;
        if (comma == std::string_view::npos) return false;
        rest.remove_prefix(comma + 1);
    }
}

int pixel_register(const char* name, bool uses_scene, Pixel_Fn cpu_pixel, Scene_Fn cpu_scene,
                   const uint32_t* spirv, size_t spirv_bytes) {
    if (!name || !*name) return 0;
    std::unique_lock hold(g_lock);
    int n = g_count.load();
    for (int i = 1; i <= n; ++i)
        if (std::strcmp(g_slots[i].name, name) == 0) return i;
    if (n >= pixel_max_slots) return 0;
    Pixel_Slot& s = g_slots[n + 1];
    s.name = name;
    s.uses_scene = uses_scene;
    s.cpu_pixel = cpu_pixel;
    s.cpu_scene = cpu_scene;
    s.spirv = spirv;
    s.spirv_bytes = spirv ? spirv_bytes : 0;
    s.failed = pixel_refused(std::getenv("KL_FX_REFUSE"), name) ? 1 : 0;
    s.pending_builds = 0;
    g_count.store(n + 1);
    hold.unlock();
    if (pixel_registered) pixel_registered(n + 1);
    return n + 1;
}

Pixel_Slot* pixel_slot(int slot) {
    if (slot < 1 || slot > g_count.load()) return nullptr;
    return &g_slots[slot];
}

int pixel_count() { return g_count.load(); }

Effect_Push effect_push_read(const UI_Push& p) {
    Effect_Push e;
    std::memcpy(&e, p.bytes, sizeof e);
    return e;
}

UI_Push effect_push_write(const Effect_Push& e) {
    UI_Push p;
    std::memcpy(p.bytes, &e, sizeof e);
    return p;
}

} // namespace render
