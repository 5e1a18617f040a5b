// Pixel program registry stand-in: a fixed table of slots filled by registration.
#include "render/ui/pixel_programs.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string_view>

#include "base/utf8.h"

namespace render {

namespace {
// Registers pixel programs in a fixed table, builds their OpenGL text and converts effect commands
// between raw bytes, a typed record and the shader block. Registration fills a slot under g_lock
// and then raises g_count, which is what pixel_slot checks before handing out a pointer without
// locking. Build counts and failure marks are atomic, so they can change after that without the
// lock.
std::mutex g_lock;
Pixel_Slot g_slots[pixel_max_slots + 1]; // slot 0 is none
std::atomic<int> g_count{0};
} // namespace

bool pixel_refused(const char* list, const char* name) {
    // Lets the result of getenv be passed straight in: an unset variable refuses nothing.
    if (!list || !name) return false;
    for (std::string_view rest = list;;) {
        size_t comma = rest.find(',');
        if (base::utf8_trim_white_space(rest.substr(0, comma)) == name) return true;
        if (comma == std::string_view::npos) return false;
        rest.remove_prefix(comma + 1);
    }
}

int pixel_register(const char* name, bool uses_scene, Pixel_Fn cpu_pixel, Scene_Fn cpu_scene,
                   const char* body, const uint32_t* spirv, size_t spirv_bytes) {
    if (!name || !*name) return 0;
    std::unique_lock hold(g_lock);
    int n = g_count.load();
    // A repeated name returns here, so the callback does not run for it and the new arguments are
    // dropped.
    for (int i = 1; i <= n; ++i)
        if (std::strcmp(g_slots[i].name, name) == 0) return i;
    if (n >= pixel_max_slots) return 0;
    Pixel_Slot& s = g_slots[n + 1];
    // The pointer is kept, not the text, and later registrations compare against it, so the string
    // must outlive the table's use. The body and the SPIR-V are held in the same way.
    s.name = name;
    s.uses_scene = uses_scene;
    s.cpu_pixel = cpu_pixel;
    s.cpu_scene = cpu_scene;
    s.body = body;
    s.spirv = spirv;
    // A null pointer forces the size to 0, so the two cannot disagree.
    s.spirv_bytes = spirv ? spirv_bytes : 0;
    s.failed = pixel_refused(std::getenv("KL_FX_REFUSE"), name) ? 1 : 0;
    s.pending_builds = 0;
    g_count.store(n + 1);
    hold.unlock();
    // Runs after the unlock, so it may register programs itself. It is called for refused slots
    // too, so the callback has to look at failed.
    if (pixel_registered) pixel_registered(n + 1);
    return n + 1;
}

Pixel_Slot* pixel_slot(int slot) {
    if (slot < 1 || slot > g_count.load()) return nullptr;
    return &g_slots[slot];
}

int pixel_count() { return g_count.load(); }

void pixel_uses_add(int slot, int n) {
    // A negative n takes finished builds off the count.
    if (Pixel_Slot* s = pixel_slot(slot)) s->pending_builds.fetch_add(n);
}

void pixel_mark_dirty(int slot) {
    if (Pixel_Slot* s = pixel_slot(slot)) s->failed.exchange(1);
}

// The body after the shared prelude, which holds main (calling the body's fx_main through its
// declaration); the OpenGL back end resolves the includes from its built-in texts.
constexpr const char* fx_prelude =
    "#version 450\n#extension GL_GOOGLE_include_directive : require\n#include \"fx.glsl\"\n";

// A scene program's 256 slots and 16 images (uniform blocks are std140 in both APIs).
constexpr const char* scene_prelude = R"glsl(layout(std140) uniform;
layout(set = 0, binding = 1) uniform Scene { vec4 scn[256]; };
layout(set = 0, binding = 0) uniform sampler2D scn_img[16];
)glsl";

std::string fx_frag_source(const Pixel_Slot& s) {
    if (!s.body || !*s.body) return {};
    // The order matters: #version has to lead, and the scene declarations must precede the body
    // that uses them.
    return std::string(fx_prelude) + (s.uses_scene ? scene_prelude : "") + s.body;
}

Fx_Block fx_block(const Effect_Push& e, int64_t frame_width, int64_t frame_height) {
    // view1[3] has no source field and stays 0 from this initialisation.
    Fx_Block b{};
    b.view0[0] = 2.0f / (float)frame_width, b.view0[1] = 2.0f / (float)frame_height;
    b.view0[2] = e.region[0], b.view0[3] = e.region[1];
    b.view1[0] = e.region[2], b.view1[1] = e.region[3], b.view1[2] = e.radius;
    std::memcpy(b.color, e.color, sizeof b.color);
    std::memcpy(b.p0, e.p0, sizeof b.p0);
    std::memcpy(b.p1, e.p1, sizeof b.p1);
    std::memcpy(b.p2, e.p2, sizeof b.p2);
    std::memcpy(b.p3, e.p3, sizeof b.p3);
    b.p4[0] = e.progress, b.p4[1] = e.amount, b.p4[2] = e.scale, b.p4[3] = e.flags;
    return b;
}

Effect_Push effect_push_read(const UI_Push& p) {
    Effect_Push e;
    // Copying bytes avoids alignment and aliasing trouble; the static_assert on the two sizes
    // keeps the copy within both objects.
    std::memcpy(&e, p.bytes, sizeof e);
    return e;
}

UI_Push effect_push_write(const Effect_Push& e) {
    UI_Push p;
    std::memcpy(p.bytes, &e, sizeof e);
    return p;
}

} // namespace render
