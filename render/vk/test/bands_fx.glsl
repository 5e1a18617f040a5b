// A scene program of the tests: four bands across the region in the colours of its block's first
// four values, times the red of scene image 5 (an empty slot reads as white); the same as its CPU
// twin in vk_test.cpp.
vec4 fx_vk_bands(Fx_In i) {
    float k = clamp(floor(i.pos.x / i.size.x * 4.0), 0.0, 3.0);
    return scn_v(k) * scn_map(5.0, vec2(0.5, 0.5), 0.0).r;
}
