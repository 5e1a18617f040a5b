// The push block every program reads, the page-to-clip mapping and the page theming.
layout(push_constant) uniform PC {
    vec4 view0; // a, b, c, d: the linear part of page to clip
    vec4 view1; // e, f (translation), ink mode, unused
    vec4 color; // premultiplied
    vec4 p0;
    vec4 p1;
    vec4 p2;
    vec4 p3;
    vec4 p4; // theme mode, weight, paper and ink (RGBA8 bits)
} pc;

vec4 page_to_clip(vec2 p) {
    return vec4(pc.view0.x * p.x + pc.view0.z * p.y + pc.view1.x,
                pc.view0.y * p.x + pc.view0.w * p.y + pc.view1.y, 0.0, 1.0);
}

vec3 theme_paper() { return unpackUnorm4x8(floatBitsToUint(pc.p4.z)).rgb; }
vec3 theme_ink() { return unpackUnorm4x8(floatBitsToUint(pc.p4.w)).rgb; }

vec3 theme_rgb(vec3 c) {
    float mode = pc.p4.x;
    if (mode < 0.5) return c;
    if (mode < 1.5) return mix(theme_ink(), theme_paper(), c);
    float l = 0.2126 * c.r + 0.7152 * c.g + 0.0722 * c.b;
    return mix(theme_paper(), theme_ink(), clamp(c + (1.0 - 2.0 * l), 0.0, 1.0));
}

vec4 theme(vec4 c) {
    if (pc.p4.x < 0.5 || c.a <= 0.0) return c;
    return vec4(theme_rgb(c.rgb / c.a) * c.a, c.a);
}

vec4 theme_photo(vec4 c) {
    if (pc.p4.x < 0.5 || c.a <= 0.0) return c;
    vec3 s = c.rgb / c.a;
    if (pc.p4.x < 1.5) s *= mix(vec3(1.0), theme_paper(), 0.7);
    else s = mix(theme_paper(), s, 0.84);
    return vec4(s * c.a, c.a);
}
