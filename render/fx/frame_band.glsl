// The frame band: a band of light running once round a rounded frame, a white-hot head, a tail
// falling away behind it and a soft glow. render/fx/frame_band.cpp follows it line for line.
//   p0: band width px, glow width px, 1 / tail length (fraction of the perimeter), head start
//   p1: strength, white-hot amount, glow strength, 1 / (sigma sqrt 2) with sigma = glow / 2
// Tail profile (fractions of the tail): front 0.009, core 0.045, full 0.136, mid 0.4545.

// The band's level along the tail, u from 0 at the head to 1 at the tail's end.
float fx_frame_band_level(float u) {
    if (u <= 0.0 || u >= 1.0) return 0.0;
    if (u < 0.009) return u * 111.1111111;
    if (u < 0.136) return 1.0;
    if (u < 0.4545) return mix(1.0, 0.6, (u - 0.136) * 3.139717425);
    return mix(0.6, 0.0, (u - 0.4545) * 1.833180568);
}

// How white the core just behind the head is.
float fx_frame_band_hot(float u) {
    if (u <= 0.009 || u >= 0.136) return 0.0;
    if (u < 0.045) return (u - 0.009) * 27.77777778;
    return 1.0 - (u - 0.045) * 10.98901099;
}

vec4 fx_frame_band(Fx_In i) {
    float band = max(i.p0.x, 0.5);
    float glow = max(i.p0.y, 0.0);
    vec2 f = fx_frame_pos(i.pos, i.size, i.radius);
    float u = fx_mod(i.p0.w + i.progress - f.y, 1.0) * i.p0.z;
    float level = fx_frame_band_level(u);
    if (level <= 0.0) return vec4(0.0, 0.0, 0.0, 0.0);
    float white = fx_frame_band_hot(u) * i.p1.y;
    float ring = clamp(0.5 - f.x, 0.0, 1.0) * clamp(0.5 + f.x + band, 0.0, 1.0);
    float a = clamp(i.p1.x * level + 0.1 * white, 0.0, 1.0) * ring;
    vec3 col = mix(i.color.rgb, vec3(1.0, 1.0, 1.0), white);
    float x = -f.x;
    float blur = 0.5 * (fx_erf((band - x) * i.p1.w) + fx_erf(x * i.p1.w));
    float ga = 0.0;
    if (glow > 0.0) ga = clamp(i.p1.z * level, 0.0, 1.0) * blur;
    vec4 light = vec4(col * a, a);
    vec4 halo = vec4(i.color.rgb * ga, ga);
    return (light + halo * (1.0 - a)) * i.amount;
}
