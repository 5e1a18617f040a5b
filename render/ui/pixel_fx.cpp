// The program slot table, the OpenGL fragment text and the queueing of Pixel rectangles (see
// pixel_fx.h).
#include "render/ui/pixel_fx.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "base/utf8.h"

namespace render {

namespace {
// Keeps the table of programs, assembles their OpenGL text, and turns a Pixel_Block into shader
// constants, a twin's input or queued draw commands. A slot is filled under g_lock and becomes
// visible when g_count is raised, so lookups need no lock; afterwards the code here changes just
// its atomic flags. ui_pixel consults those flags through program_usable before it adds anything
// to a batch.
std::mutex g_lock;                       // making slots
Program_Slot g_slots[program_slots + 1]; // slot 0 is none
std::atomic<int> g_count{0};
} // namespace

bool fx_refused(std::string_view list, std::string_view name) {
    for (std::string_view rest = list;;) {
        size_t comma = rest.find(',');
        // Without a comma, npos makes substr take the whole remainder, so the last name is tested
        // too. "glow, rain" is tested as "glow" and then "rain", case and all.
        if (base::utf8_trim_white_space(rest.substr(0, comma)) == name) return true;
        if (comma == std::string_view::npos) return false;
        rest.remove_prefix(comma + 1);
    }
}

uint16_t fx_make_start(const Program_Desc& d) {
    if (d.name.empty() || d.spirv.empty() || d.glsl.empty()) return 0;
    std::unique_lock hold(g_lock);
    int n = g_count.load();
    // A known name returns its slot even if that slot has failed; the new description is ignored
    // and program_made is not called again.
    for (int i = 1; i <= n; ++i)
        if (g_slots[i].name == d.name) return (uint16_t)i;
    if (n >= program_slots) return 0;
    Program_Slot& s = g_slots[n + 1];
    s.name = d.name;
    s.spirv.assign(d.spirv.begin(), d.spirv.end());
    s.glsl = d.glsl;
    s.soft = d.soft;
    s.scene = d.scene;
    s.scene_soft = d.scene_soft;
    s.soft_row = d.soft_row;
    const char* refuse = std::getenv("KL_FX_REFUSE");
    // The variable is read when the slot is made. A refused program still takes up a slot, so its
    // name keeps resolving, but it is never usable.
    s.failed = refuse && fx_refused(refuse, d.name) ? 1 : 0;
    s.building = 0;
    // This must follow the filling of every field: program_slot admits readers by this count
    // alone.
    g_count.store(n + 1);
    // Released before the callback, since g_lock is not recursive and a callback that made another
    // program would deadlock.
    hold.unlock();
    if (program_made && !s.failed.load()) program_made(n + 1);
    return (uint16_t)(n + 1);
}

Program_Slot* program_slot(int slot) {
    if (slot < 1 || slot > g_count.load()) return nullptr;
    return &g_slots[slot];
}

int program_count() { return g_count.load(); }

bool program_usable(int slot) {
    const Program_Slot* s = program_slot(slot);
    return s && !s->failed.load() && s->building.load() == 0;
}

void pixel_building_add(int slot, int delta) {
    // Additions and subtractions must balance, because program_usable wants a count of exactly 0.
    if (Program_Slot* s = program_slot(slot)) s->building.fetch_add(delta);
}

void pixel_mark_failed(int slot) {
    if (Program_Slot* s = program_slot(slot)) s->failed.store(1);
}

std::string fx_frag_source(std::string_view name, std::string_view body, bool scene) {
    std::string out =
        "#version 450\n#extension GL_GOOGLE_include_directive : require\n#include \"fx.glsl\"\n";
    if (scene) out += "#include \"scene.glsl\"\n";
    out += body;
    // Without the newline, a body ending in a // comment would swallow the output declaration that
    // follows.
    if (body.empty() || body.back() != '\n') out += '\n';
    out += "layout(location = 0) out vec4 out_color;\nvoid main() { out_color = fx_";
    out += name;
    out += "(fx_in()); }\n";
    return out;
}

Fx_Block fx_block(const Pixel_Block& e, int64_t frame_width, int64_t frame_height) {
    // Zeroing settles view1[3], which nothing below sets.
    Fx_Block b{};
    // Both frame sizes must be non-zero. A width of 800 gives 0.0025, so the whole frame spans 2
    // units.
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

Fx_In fx_in_at(const Pixel_Block& b, float x, float y) {
    // Starts uninitialised, so a field added to Fx_In must also be filled here.
    Fx_In in;
    in.pos[0] = x - b.region[0], in.pos[1] = y - b.region[1];
    in.size[0] = b.region[2], in.size[1] = b.region[3];
    in.radius = b.radius, in.progress = b.progress, in.amount = b.amount;
    in.scale = b.scale, in.flags = b.flags;
    std::memcpy(in.color, b.color, sizeof in.color);
    std::memcpy(in.p0, b.p0, sizeof in.p0);
    std::memcpy(in.p1, b.p1, sizeof in.p1);
    std::memcpy(in.p2, b.p2, sizeof in.p2);
    std::memcpy(in.p3, b.p3, sizeof in.p3);
    return in;
}

bool pixel_block_equal(const Pixel_Block& a, const Pixel_Block& b) {
    auto same = [](const float* x, const float* y, int n) {
        for (int i = 0; i < n; ++i)
            if (!(x[i] == y[i])) return false;
        return true;
    };
    return a.slot == b.slot && same(a.region, b.region, 4) && a.radius == b.radius &&
           a.progress == b.progress && a.amount == b.amount && a.scale == b.scale &&
           a.flags == b.flags && same(a.color, b.color, 4) && same(a.p0, b.p0, 4) &&
           same(a.p1, b.p1, 4) && same(a.p2, b.p2, 4) && same(a.p3, b.p3, 4) &&
           a.scene_first == b.scene_first && a.scene_count == b.scene_count;
}

bool ui_pixel(UI_Batch& b, const Pixel_Block& block, std::span<const Fx_Rect> rects) {
    if (rects.empty() || !program_usable(block.slot)) return false;
    UI_Cmd* last = open_last(b);
    // A command draws one unbroken run of vertices, so its run must end exactly where the new ones
    // start: first 12 and count 6 join at length 18. push is the block's index plus one, with 0
    // for none.
    bool extend = last && last->push != 0 && last->push <= b.blocks.len &&
                  same_clip(last->clip, b.clip) && last->effect == b.effect &&
                  last->blend == b.blend && (int64_t)last->first + last->count == b.verts.len &&
                  pixel_block_equal(b.blocks[last->push - 1], block);
    const int64_t blocks_before = b.blocks.len, cmds_before = b.cmds.len;
    if (!extend) {
        // Commands name their block in 16 bits.
        if (b.blocks.len >= 0xFFFF || !base::array_push(b.blocks, block)) return false;
        UI_Cmd* c = base::array_extend(b.cmds, 1);
        if (!c) {
            // The block was already pushed, so it is taken back to leave no block without a
            // command.
            b.blocks.len = blocks_before;
            return false;
        }
        // Zeroing starts count at 0, which lets the addition at the end serve new and extended
        // commands alike.
        std::memset(c, 0, sizeof *c);
        std::memcpy(c->clip, b.clip, sizeof c->clip);
        c->first = (uint32_t)b.verts.len;
        // Taken after the push, the length is the new block's index plus one.
        c->push = (uint16_t)b.blocks.len;
        c->blend = b.blend;
        c->effect = b.effect;
    }
    UI_Vertex* v = base::array_extend(b.verts, (int64_t)rects.size() * 6);
    if (!v) {
        // Undoes a new block and command; when extending, both lengths are unchanged and this does
        // nothing.
        b.blocks.len = blocks_before;
        b.cmds.len = cmds_before;
        return false;
    }
    const UI_Rgba8 white{255, 255, 255, 255};
    for (const Fx_Rect& r : rects) {
        const Vec2 corners[6] = {{r.x0, r.y0}, {r.x1, r.y0}, {r.x1, r.y1},
                                 {r.x0, r.y0}, {r.x1, r.y1}, {r.x0, r.y1}};
        for (const Vec2& p : corners) *v++ = {p, white};
    }
    // Raised after the vertices are written, so a failed extension never leaves a command counting
    // vertices that do not exist. Two rectangles add 12.
    b.cmds[b.cmds.len - 1].count += (uint32_t)rects.size() * 6;
    return true;
}

} // namespace render
