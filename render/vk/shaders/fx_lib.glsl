// Helpers of the Pixel programs written in the subset every body keeps, so that they read the
// same in GLSL 450, its OpenGL port and the CPU twins (render/ui/fx_lib.cpp follows them line
// for line).
#define FX_PI 3.14159265
#define FX_HALF_PI 1.57079633

// The error function by Abramowitz and Stegun 7.1.27 (error below 5e-4), odd in x.
float fx_erf(float x) {
    float a = abs(x);
    float t = 1.0 + a * (0.278393 + a * (0.230389 + a * (0.000972 + a * 0.078108)));
    float t2 = t * t;
    return sign(x) * (1.0 - 1.0 / (t2 * t2));
}

// The signed distance in px from p to the rounded rectangle of `size` whose top left is (0, 0):
// negative inside; the radius at most half the smaller side.
float fx_sdf_round_rect(vec2 p, vec2 size, float r) {
    vec2 h = size * 0.5;
    float rr = clamp(r, 0.0, min(h.x, h.y));
    vec2 q = abs(p - h) - (h - vec2(rr, rr));
    return length(max(q, vec2(0.0, 0.0))) + min(max(q.x, q.y), 0.0) - rr;
}

// Where along that rectangle's outline the point nearest p lies, 0..1 clockwise from the middle
// of the top edge, in arc length, so that a light moved by it runs evenly along sides and
// corners alike.
float fx_perimeter_pos(vec2 p, vec2 size, float r) {
    vec2 h = size * 0.5;
    float rr = clamp(r, 0.0, min(h.x, h.y));
    vec2 e = h - vec2(rr, rr);
    vec2 c = p - h;
    vec2 q = abs(c);
    vec2 d = q - e;
    float quarter = max(e.x + FX_HALF_PI * rr + e.y, 0.0001);
    // The way from the middle of the top edge to the middle of the side, in the quarter that
    // holds q: the top edge, the corner's arc, the side.
    float s = 0.0;
    if (d.x > 0.0 && d.y > 0.0) {
        s = e.x + rr * fx_atan2(d.x, d.y);
    } else if (d.y > 0.0 || (d.x <= 0.0 && h.y - q.y <= h.x - q.x)) {
        s = q.x;
    } else {
        s = e.x + FX_HALF_PI * rr + (e.y - q.y);
    }
    float at = 0.0;
    if (c.x >= 0.0) {
        at = c.y < 0.0 ? s : 2.0 * quarter - s;
    } else {
        at = c.y >= 0.0 ? 2.0 * quarter + s : 4.0 * quarter - s;
    }
    return at / (4.0 * quarter);
}

// Both at once, for programs drawn on a ring: x the signed distance, y the position.
vec2 fx_frame_pos(vec2 p, vec2 size, float r) {
    return vec2(fx_sdf_round_rect(p, size, r), fx_perimeter_pos(p, size, r));
}
