// The prelude of every pixel effect's fragment program: the effect's input built from the push
// block as the Vulkan back end fills it for an effect command, the same input its CPU twin
// gets (the pixel centre relative to the region), and the program's body, fx_pixel, giving
// the premultiplied colour of the pixel.
//   view0: 2 / frame width, 2 / frame height, region x, region y
//   view1: region width, region height, radius, progress
//   p4: amount, scale, flags
#include "common.glsl"

struct Fx_In {
    vec2 pos;
    vec2 size;
    float radius, progress, amount, scale, flags;
    vec4 color;
    vec4 p0, p1, p2, p3;
};

vec4 fx_pixel(Fx_In i);

layout(location = 0) out vec4 out_color;

void main() {
    Fx_In i;
    i.pos = gl_FragCoord.xy - pc.view0.zw;
    i.size = pc.view1.xy;
    i.radius = pc.view1.z;
    i.progress = pc.view1.w;
    i.amount = pc.p4.x;
    i.scale = pc.p4.y;
    i.flags = pc.p4.z;
    i.color = pc.color;
    i.p0 = pc.p0;
    i.p1 = pc.p1;
    i.p2 = pc.p2;
    i.p3 = pc.p3;
    out_color = fx_pixel(i);
}
