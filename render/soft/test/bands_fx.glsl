// A scene program of the back ends' tests: four bands across the region in the colours of its
// block's first four values, times the red of scene image 5 (an empty slot reads as white); its
// CPU twin is render_test::bands_scene_soft (render/soft/test/draw_support.cpp).
vec4 fx_test_bands(Fx_In i) {
    float k = clamp(floor(i.pos.x / i.size.x * 4.0), 0.0, 3.0);
    return scn_v(k) * scn_map(5.0, vec2(0.5, 0.5), 0.0).r;
}
