// A Pixel program of the tests: a disc of the command's colour at `amount` opacity, centred in
// the region, the same as its CPU twin in vk_test.cpp.
vec4 fx_vk_disc(Fx_In i) {
    vec2 d = i.pos - i.size * 0.5;
    float a = length(d) < i.radius ? i.amount : 0.0;
    return vec4(i.color.rgb * a, a);
}
