// A scene program of the tests: a sky seen along each pixel's ray of the shared camera, with
// waves that move with the block's time unless its flags say still; the same as its CPU twin in
// programs_gpu_test.cpp.
vec4 fx_test_sky(Fx_In i) {
    vec4 right = scn_v(1.0);
    vec4 up = scn_v(2.0);
    vec4 fwd = scn_v(3.0);
    vec4 desk = scn_v(4.0);
    vec4 view = scn_v(5.0);
    float fbs = 1.0;
    if (view.z > 0.0) fbs = view.z;
    float k = 2.0 * right.w;
    vec2 sp = (view.xy + i.pos / fbs - (desk.xy + desk.zw * 0.5)) / desk.w;
    vec3 ray = normalize(fwd.xyz + right.xyz * (sp.x * k) - up.xyz * (sp.y * k));
    float still = step(1.0, fx_mod(fwd.w, 2.0));
    float t = up.w * (1.0 - still);
    float h = clamp(ray.y * 0.5 + 0.5, 0.0, 1.0);
    vec3 sky = mix(vec3(0.9, 0.6, 0.4), vec3(0.1, 0.2, 0.5), h);
    float waves = 0.5 + 0.5 * sin(ray.x * 12.0 + t * 2.0);
    sky = sky + vec3(0.08, 0.06, 0.0) * waves;
    float glow = pow(max(dot(ray, vec3(0.2800, 0.1867, 0.9417)), 0.0), 16.0);
    sky = sky + vec3(0.5, 0.4, 0.2) * glow;
    return vec4(min(sky, vec3(1.0, 1.0, 1.0)), 1.0) * i.amount;
}
