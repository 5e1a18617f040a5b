// film_fx: the player's vignette and film grain, over the picture: a vignette darker towards
// the corners and a grain of white and black specks, one value per whole pixel.
// render/fx/film_fx.cpp follows it line for line.
//   p0: vignette strength, grain strength, seed (a new one per film frame), unused
vec4 fx_film_fx(Fx_In i) {
    vec2 c = i.pos / i.size - vec2(0.5, 0.5);
    float v = smoothstep(0.30, 0.80, length(c)) * i.p0.x;
    float noise = fract(sin(dot(floor(i.pos), vec2(12.9898, 78.233)) + i.p0.z) * 43758.5453) - 0.5;
    float g = abs(noise) * 0.44 * i.p0.y;
    float white = 0.0;
    if (noise >= 0.0) white = g;
    float a = v + g - v * g;
    return vec4(white, white, white, a) * i.amount;
}
