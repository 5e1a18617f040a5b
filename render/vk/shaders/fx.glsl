// The prelude of every pixel effect's fragment program, on both GPU back ends (the OpenGL back
// end ports it with the program at run time): the effect's input built from the push block as
// render::fx_block fills it for an effect command, the same input its CPU twin gets (the pixel
// centre relative to the region), and the program's body, fx_main, giving the premultiplied
// colour of the pixel.
//   view0: 2 / frame width, 2 / frame height, region x, region y
//   view1: region width, region height, radius
//   p4: progress, amount, scale, flags
#include "common.glsl"

struct Fx_In {
    vec2 pos;
    vec2 size;
    float radius, progress, amount, scale, flags;
    vec4 color;
    vec4 p0, p1, p2, p3;
};

vec4 fx_main(Fx_In i);

layout(location = 0) out vec4 out_color;

void main() {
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
    out_color = fx_main(i);
}
