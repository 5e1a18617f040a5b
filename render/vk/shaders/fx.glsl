// The prelude of every Pixel program, on both GPU back ends (render::fx_frag_source puts it
// before the program's body; the OpenGL back end ports both at run time): the shared push block,
// the pixel's input built from it as render::fx_in_at builds it for the CPU twin, the helpers
// whose form differs between shading languages, then the helpers in the common subset.
//   view0: 2 / frame width, 2 / frame height, region x, region y
//   view1: region width, region height, corner radius, 0
//   p4: progress, amount, scale, flags
#include "common.glsl"

struct Fx_In {
    vec2 pos;
    vec2 size;
    float radius;
    float progress;
    float amount;
    float scale;
    float flags;
    vec4 color;
    vec4 p0;
    vec4 p1;
    vec4 p2;
    vec4 p3;
};

Fx_In fx_in() {
    Fx_In i;
    // Row 0 is the frame's top row with both back ends (the page-to-clip mapping puts y = 0
    // where the frame buffer's first row is).
    i.pos = gl_FragCoord.xy - pc.view0.zw;
    i.size = pc.view1.xy;
    i.radius = pc.view1.z;
    i.progress = pc.p4.x;
    i.amount = pc.p4.y;
    i.scale = pc.p4.z;
    i.flags = pc.p4.w;
    i.color = pc.color;
    i.p0 = pc.p0;
    i.p1 = pc.p1;
    i.p2 = pc.p2;
    i.p3 = pc.p3;
    return i;
}

// x − y × floor(x / y), not the C remainder.
float fx_mod(float x, float y) { return x - y * floor(x / y); }
float fx_atan2(float y, float x) { return atan(y, x); }
// The RGB of a colour packed into a float's bits, red in the lowest byte.
vec3 fx_rgb(float slot) { return unpackUnorm4x8(floatBitsToUint(slot)).rgb; }

#include "fx_lib.glsl"
