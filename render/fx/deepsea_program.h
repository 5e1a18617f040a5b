// The deep-sea program as C++: render/fx/deepsea.glsl compiled inside a struct whose scn_v reads
// the CPU renderer's scene block, with the answers of its per-cell functions kept per drawing
// thread. Included by the twin's two builds only (render/fx/deepsea_twin.cpp, and
// deepsea_twin_sse41.cpp for processors with SSE4.1), each with its own copy in an unnamed
// namespace; both are compiled with their constants as floats. Covered by
// render/fx/test/deepsea_test.cpp and render/fx/test/programs_gpu_test.cpp.
// It includes nothing beyond the vector layer: a header's inline code compiled here would
// differ from the same code compiled elsewhere.
#pragma once

#include <cstdint>
#include <cstring>
#include <new>

#include "render/fx/glsl_cpu.h"

namespace fx {

namespace {

using namespace glsl;

// The answers of a noise cell's corners, a speck cell and a cell's rock, cluster and glow, the same
// for every pixel of a frame: each drawing thread keeps the last ones by cell, keyed by every
// argument bit for bit, so a kept answer is the very one the function gives.
struct Cell_Answer {
    uint32_t key[8];
    vec4 value;
    bool kept;
};
constexpr uint32_t cell_answers = 512;
enum Cell_Table { Corners, Speck, Mound, Cluster, Glow, Cell_Tables };
struct Cell_Answers {
    Cell_Answer at[Cell_Tables][cell_answers];
};

uint32_t bits_of(float v) {
    uint32_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

struct Deepsea_Program {
    struct Fx_In {
        vec2 pos, size;
        float amount;
    };
    const float* block;    // 256 slots of four floats
    Cell_Answers* answers; // none: every cell is asked afresh

    // The answer kept in the table for the arguments, else ask's, then kept.
    template <int N, class Ask>
    vec4 kept(Cell_Table table, const float (&args)[N], Ask ask) {
        static_assert(N <= 8);
        if (!answers) return ask();
        uint32_t key[8] = {}, h = 0;
        for (int k = 0; k < N; ++k) key[k] = bits_of(args[k]), h = (h ^ key[k]) * 0x9E3779B1u;
        Cell_Answer& a = answers->at[table][h >> 23 & (cell_answers - 1)];
        if (a.kept && std::memcmp(a.key, key, sizeof key) == 0) return a.value;
        std::memcpy(a.key, key, sizeof key);
        a.value = ask();
        a.kept = true;
        return a.value;
    }
    vec4 fx_deepsea_corners(vec2 c) {
        return kept(Corners, {c.x, c.y}, [&] { return fx_deepsea_corners_at(c); });
    }
    vec4 fx_deepsea_speck(vec3 c, float salt) {
        return kept(Speck, {c.x, c.y, c.z, salt}, [&] { return fx_deepsea_speck_at(c, salt); });
    }
    vec4 fx_deepsea_mound(vec2 c, float seed) {
        return kept(Mound, {c.x, c.y, seed}, [&] { return fx_deepsea_mound_at(c, seed); });
    }
    vec4 fx_deepsea_cluster(vec2 c, float ah, float seed) {
        return kept(Cluster, {c.x, c.y, ah, seed},
                    [&] { return fx_deepsea_cluster_at(c, ah, seed); });
    }
    vec4 fx_deepsea_glow(vec2 c, float seed, float flick, float bio, vec3 ro) {
        return kept(Glow, {c.x, c.y, seed, flick, bio, ro.x, ro.y, ro.z},
                    [&] { return fx_deepsea_glow_at(c, seed, flick, bio, ro); });
    }

    vec4 scn_v(float k) {
        if (!block) return vec4(0.0f);
        const float* v = block + 4 * (int)clamp(k, 0.0f, 255.0f);
        return vec4(v[0], v[1], v[2], v[3]);
    }
    static float fx_mod(float x, float y) { return x - y * floor(x / y); } // as the prelude's
    static float fx_atan2(float y, float x) { return render::fx_atan2(y, x); }

#define FX_DEEPSEA_TWIN
#include "render/fx/deepsea.glsl"
#undef FX_DEEPSEA_TWIN
};

// One pixel (see deepsea_pixel in deepsea_pixel.h).
// A thread's kept answers, made when it first draws (about 100 KB: not every thread of the
// program should carry them); without them every cell is asked afresh.
struct Kept_Answers {
    Cell_Answers* answers = nullptr;
    bool tried = false;
    ~Kept_Answers() { delete answers; }
};

void deepsea_pixel_here(const float pos[2], const float size[2], float amount, const float* block,
                        float out[4]) {
    thread_local Kept_Answers kept;
    if (!kept.tried) kept.answers = new (std::nothrow) Cell_Answers(), kept.tried = true;
    Deepsea_Program p{block, kept.answers};
    Deepsea_Program::Fx_In i{vec2(pos[0], pos[1]), vec2(size[0], size[1]), amount};
    const vec4 c = p.fx_deepsea(i);
    out[0] = c.x, out[1] = c.y, out[2] = c.z, out[3] = c.w;
}

} // namespace

} // namespace fx
