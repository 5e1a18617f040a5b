// The scene prelude, included after "fx.glsl" for scene programs: the scene block (256 vec4, the
// camera in slots 0 to 5, render/ui/scene_fx.h) and the 16 scene images, with the helpers a body
// reads them through; render/ui/scene_fx.cpp is the same arithmetic for the CPU twins.
layout(std140, set = 0, binding = 0) uniform Scene {
    vec4 v[256];
} scn;
layout(set = 0, binding = 1) uniform sampler2D scn_img[16];

// The block's k-th value, k a whole number given as a float.
vec4 scn_v(float k) { return scn.v[int(clamp(k, 0.0, 255.0))]; }

// sRGB to linear light, within 0.002 of the exact curve.
float scn_linear(float c) { return c * (c * (c * 0.305306011 + 0.682171111) + 0.012522878); }

// One image at uv, the level of detail from the pixel's footprint du (a fraction of the width).
vec4 scn_tap(sampler2D t, vec2 uv, float du) {
    float lod = log2(max(du * float(textureSize(t, 0).x), 1.0));
    vec4 c = textureLod(t, uv, lod);
    return vec4(scn_linear(c.r), scn_linear(c.g), scn_linear(c.b), c.a);
}

// Image i (0 to 15) at uv in linear light, alpha as stored; opaque black for any other index.
// Sampler arrays take constant indexes only in GLSL 330 and ES 300, hence the chain.
vec4 scn_map(float i, vec2 uv, float du) {
    if (!(i > -0.5 && i < 15.5)) return vec4(0.0, 0.0, 0.0, 1.0);
    int k = int(i + 0.5);
    if (k == 0) return scn_tap(scn_img[0], uv, du);
    if (k == 1) return scn_tap(scn_img[1], uv, du);
    if (k == 2) return scn_tap(scn_img[2], uv, du);
    if (k == 3) return scn_tap(scn_img[3], uv, du);
    if (k == 4) return scn_tap(scn_img[4], uv, du);
    if (k == 5) return scn_tap(scn_img[5], uv, du);
    if (k == 6) return scn_tap(scn_img[6], uv, du);
    if (k == 7) return scn_tap(scn_img[7], uv, du);
    if (k == 8) return scn_tap(scn_img[8], uv, du);
    if (k == 9) return scn_tap(scn_img[9], uv, du);
    if (k == 10) return scn_tap(scn_img[10], uv, du);
    if (k == 11) return scn_tap(scn_img[11], uv, du);
    if (k == 12) return scn_tap(scn_img[12], uv, du);
    if (k == 13) return scn_tap(scn_img[13], uv, du);
    if (k == 14) return scn_tap(scn_img[14], uv, du);
    return scn_tap(scn_img[15], uv, du);
}
