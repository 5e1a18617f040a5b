// The deep-sea scene program: the bottom of the deep sea as a camera drifting over it sees it,
// every pixel a ray of the one desktop-wide camera of the scene block. The place (an exact
// whole-number hash, the floor's height field, the formations in 40 m cells with their glows,
// the brittle stars), the light (the vehicle's two spot lamps, the creatures' own lights, the
// glows, the dusk) and the water between (extinction, murk, closed-form scattering), the marine
// snow, the camera's tone curve and grain, and the porthole's ring, wall and glass.
// This text is both the GPU program and, included by render/fx/deepsea_twin.cpp, its CPU twin;
// it keeps to what render/fx/glsl_cpu.h can compile. Covered by render/fx/test/deepsea_test.cpp
// and render/fx/test/programs_gpu_test.cpp.

const float FX_DS_BODY = 8.0;
const float FX_DS_HEAD = 56.0;
const float FX_DS_MOVE = 104.0;
const float FX_DS_LIGHT = 152.0;
const float FX_DS_LAMP = 153.0;
const float FX_DS_PORT = 154.0;
const float FX_DS_FAR = 90.0;
const float FX_DS_TOP = 2.2;
const float FX_DS_DEEP = 8.0;
const float FX_DS_CELL = 40.0;
const float FX_DS_SCAT = 0.004;
const float FX_DS_FARSCAT = 0.05;
const float FX_DS_BEAMSCAT = 0.00028;
const float FX_DS_PI = 3.14159265;

// ---- the hash: whole numbers below 2^23, the same on every GPU and the CPU ----

float fx_deepsea_wrap(float x, float m, float r) { return x - m * floor((x + 0.5) * r); }

float fx_deepsea_mixed(float x, float y, float salt) {
    float a = fx_deepsea_wrap(57.0 * x + 113.0 * y + 211.0 * salt + 71.0, 1021.0, 0.00097943193);
    a = fx_deepsea_wrap(a * (a + 157.0), 1021.0, 0.00097943193);
    a = fx_deepsea_wrap(a + 7.0 * x + 3.0 * y, 1021.0, 0.00097943193);
    return fx_deepsea_wrap(a * (a + 43.0), 1021.0, 0.00097943193);
}

float fx_deepsea_cell(vec2 c, float salt) {
    return fx_deepsea_mixed(fx_deepsea_wrap(c.x, 509.0, 0.0019646365),
                            fx_deepsea_wrap(c.y, 503.0, 0.0019880716), salt);
}

float fx_deepsea_more(float a, float k) {
    return fx_deepsea_wrap(a * (2.0 * k + 37.0) + 101.0 * k + 11.0, 1021.0, 0.00097943193) /
           1021.0;
}

// Value noise on the hash: (value, d/dx, d/dy), all 0..1 scaled.
vec3 fx_deepsea_noise2d(vec2 p) {
    vec2 c = floor(p);
    vec2 f = p - c;
    vec2 u = f * f * (3.0 - 2.0 * f);
    vec2 du = 6.0 * f * (1.0 - f);
    float x0 = fx_deepsea_wrap(c.x, 509.0, 0.0019646365);
    float y0 = fx_deepsea_wrap(c.y, 503.0, 0.0019880716);
    float x1 = x0 > 507.5 ? 0.0 : x0 + 1.0;
    float y1 = y0 > 501.5 ? 0.0 : y0 + 1.0;
    float corner = fx_deepsea_mixed(x0, y0, 0.0);
    float kx = fx_deepsea_mixed(x1, y0, 0.0) - corner;
    float ky = fx_deepsea_mixed(x0, y1, 0.0) - corner;
    float kk = fx_deepsea_mixed(x1, y1, 0.0) - corner - kx - ky;
    float value = corner + kx * u.x + ky * u.y + kk * u.x * u.y;
    return vec3(value, du.x * (kx + kk * u.y), du.y * (ky + kk * u.x)) * 0.00097943193;
}

float fx_deepsea_noise2(vec2 p) { return fx_deepsea_noise2d(p).x; }

float fx_deepsea_noise1(float x, float lane) {
    float c = floor(x);
    float f = x - c;
    float x0 = fx_deepsea_wrap(c, 509.0, 0.0019646365);
    float x1 = x0 > 507.5 ? 0.0 : x0 + 1.0;
    float y = fx_deepsea_wrap(lane, 503.0, 0.0019880716);
    return mix(fx_deepsea_mixed(x0, y, 0.0), fx_deepsea_mixed(x1, y, 0.0), f * f * (3.0 - 2.0 * f)) *
           0.00097943193;
}

// The grain's hash (no sine), for the grain only.
float fx_deepsea_hash2(vec2 p) {
    vec3 q = fract(vec3(p.x, p.y, p.x) * 0.1031);
    float s = dot(q, vec3(q.y, q.z, q.x) + 33.33);
    q = q + s;
    return fract((q.x + q.y) * q.z);
}

// ---- the place ----

// The slow wave the trench and the vent fields follow.
float fx_deepsea_wave(vec2 p, float seed) {
    return sin(0.0131 * p.x + 1.3 * seed) + sin(0.0117 * p.y + 2.1 * seed + 0.8 * sin(0.0071 * p.x + seed));
}

// (rock field, vent field, trench), each 0..1.
vec3 fx_deepsea_region(vec2 p, float seed) {
    float a = fx_deepsea_wave(p, seed);
    float b = sin(0.0173 * p.x - 0.0091 * p.y + 0.7 * seed) + sin(0.0193 * p.y + 0.0057 * p.x + 1.9 * seed);
    float trench = smoothstep(0.6, 1.6, a);
    float vent = smoothstep(0.6, 1.4, -a);
    float rock = smoothstep(0.2, 1.0, b) * (1.0 - trench) * (1.0 - vent);
    return vec3(rock, vent, trench);
}

float fx_deepsea_rocky(vec2 p, float a, float seed) {
    vec3 w = fx_deepsea_region(p, seed);
    return clamp((1021.0 * (0.12 + 0.78 * w.x + 0.3 * w.y) - a) * 0.0125, 0.0, 1.0);
}

float fx_deepsea_floor(vec2 p, float seed) {
    float mound = max(sin(0.9 * p.x + 0.6 * seed) * sin(0.8 * p.y), 0.0);
    float h = 0.22 * sin(0.35 * p.x + seed) + 0.18 * sin(0.5 * p.y + 0.2 * p.x + 1.7 * seed) +
              0.4 * mound * mound;
    float tt = clamp(fx_deepsea_wave(p, seed) - 0.6, 0.0, 1.0);
    h -= FX_DS_DEEP * tt * tt * (3.0 - 2.0 * tt);
    vec2 c = floor(p * 0.2);
    float a = fx_deepsea_cell(c, seed + 1.0);
    vec2 o = (c + 0.3 + 0.4 * vec2(fx_deepsea_more(a, 1.0), fx_deepsea_more(a, 2.0))) * 5.0;
    float r = 0.45 + 1.3 * a * 0.00097943193;
    vec2 q = (p - o) / r;
    float m = max(1.0 - dot(q, q), 0.0);
    if (m > 0.0) h += 0.8 * r * m * sqrt(m) * fx_deepsea_rocky(p, a, seed);
    return h;
}

// (height, how far inside a rock 0..1, dh/dx, dh/dz).
vec4 fx_deepsea_slope(vec2 p, float seed) {
    float a1 = 0.35 * p.x + seed;
    float a2 = 0.5 * p.y + 0.2 * p.x + 1.7 * seed;
    float b1 = 0.9 * p.x + 0.6 * seed;
    float b2 = 0.8 * p.y;
    float mound = max(sin(b1) * sin(b2), 0.0);
    float h = 0.22 * sin(a1) + 0.18 * sin(a2) + 0.4 * mound * mound;
    vec2 g = vec2(0.077 * cos(a1) + 0.036 * cos(a2) + 0.72 * mound * cos(b1) * sin(b2),
                  0.09 * cos(a2) + 0.64 * mound * sin(b1) * cos(b2));
    float u1 = 0.0131 * p.x + 1.3 * seed;
    float u3 = 0.0071 * p.x + seed;
    float u2 = 0.0117 * p.y + 2.1 * seed + 0.8 * sin(u3);
    float tt = clamp(sin(u1) + sin(u2) - 0.6, 0.0, 1.0);
    h -= FX_DS_DEEP * tt * tt * (3.0 - 2.0 * tt);
    g -= vec2(0.0131 * cos(u1) + 0.00568 * cos(u2) * cos(u3), 0.0117 * cos(u2)) * 8.0 * 6.0 * tt *
         (1.0 - tt);
    vec2 c = floor(p * 0.2);
    float a = fx_deepsea_cell(c, seed + 1.0);
    vec2 o = (c + 0.3 + 0.4 * vec2(fx_deepsea_more(a, 1.0), fx_deepsea_more(a, 2.0))) * 5.0;
    float r = 0.45 + 1.3 * a * 0.00097943193;
    vec2 q = (p - o) / r;
    float m = max(1.0 - dot(q, q), 0.0);
    float inside = 0.0;
    if (m > 0.0) {
        float s = fx_deepsea_rocky(p, a, seed);
        float sm = sqrt(m);
        h += 0.8 * r * m * sm * s;
        g -= q * 2.4 * sm * s;
        inside = m * s;
    }
    return vec4(h, inside, g.x, g.y);
}

// The fine relief for the normal and the colour: (slope x, slope z, lumps, pebbles).
vec4 fx_deepsea_silt(vec2 p, float rock, float foot) {
    float soft = 1.0 - smoothstep(0.0, 0.6, rock);
    vec3 l = fx_deepsea_noise2d(3.1 * p);
    vec2 slope = vec2(l.y, l.z) * 0.1085 * (1.0 - smoothstep(0.1, 0.4, foot));
    if (foot < 0.16) {
        float bend = 1.7 * p.y + 0.6 * p.x;
        float turn = 3.0 * cos(bend);
        slope += vec2(26.0 + 0.6 * turn, 5.0 + 1.7 * turn) * cos(26.0 * p.x + 5.0 * p.y + 3.0 * sin(bend)) *
                 0.006 * soft * (1.0 - smoothstep(0.05, 0.16, foot));
    }
    float pebbles = 0.0;
    if (foot < 0.05) {
        vec3 pb = fx_deepsea_noise2d(23.0 * p);
        if (pb.x > 0.62) {
            float fade = 1.0 - smoothstep(0.015, 0.05, foot);
            pebbles = (pb.x - 0.62) * fade;
            slope += vec2(pb.y, pb.z) * 1.38 * fade;
        }
    }
    if (rock > 0.0) {
        vec3 cr = fx_deepsea_noise2d(6.0 * p + vec2(31.0, 17.0));
        slope += vec2(cr.y, cr.z) * (cr.x > 0.5 ? 1.5 : -1.5) * (1.0 - soft);
    }
    return vec4(slope.x, slope.y, l.x, pebbles);
}

// (distance to the floor, distance where the ray first comes within 1.5 m of it).
vec2 fx_deepsea_ground(vec3 ro, vec3 d, float seed, float pix) {
    float t = 0.0;
    float tz = FX_DS_FAR;
    if (ro.y > FX_DS_TOP) {
        if (d.y >= 0.0) return vec2(FX_DS_FAR, FX_DS_FAR);
        t = (FX_DS_TOP - ro.y) / d.y;
    }
    float den = 0.7 * length(vec2(d.x, d.z)) - d.y;
    if (den <= 0.0001) return vec2(FX_DS_FAR, FX_DS_FAR);
    float tp = t;
    float gp = 0.0;
    float gap = 0.0;
    bool found = false;
    bool near = false;
    for (int i = 0; i < 14; i++) {
        vec3 p = ro + d * t;
        if (t > FX_DS_FAR || (d.y > 0.0 && p.y > FX_DS_TOP)) return vec2(FX_DS_FAR, tz);
        gap = p.y - fx_deepsea_floor(vec2(p.x, p.z), seed);
        if (!near && gap < 1.5) {
            near = true;
            tz = (i > 0 && gp > 1.5) ? tp + (t - tp) * 0.9 * (gp - 1.5) / (gp - gap) : t;
        }
        if (abs(gap) < 0.001 + pix * t) {
            found = true;
            break;
        }
        float stp = gap / den;
        if (i > 0 && gp != gap) {
            float sec = gap * (t - tp) / (gp - gap);
            if ((gap < 0.0) != (gp < 0.0)) stp = sec;
            else if (gap > 0.0 && gp > gap) stp = min(sec, 6.0 * stp);
        }
        tp = t;
        gp = gap;
        t += stp;
    }
    if (t >= FX_DS_FAR) return vec2(FX_DS_FAR, tz);
    if (!found && abs(gap) > 0.05 + 0.02 * t) {
        if (d.y >= -0.0001) return vec2(FX_DS_FAR, tz);
        t = max(t, t + (gap - 0.1) / (-d.y));
    }
    return vec2(min(t, FX_DS_FAR), tz);
}

// What stands in a 40 m cell: (middle x, middle z, base height, size + 2 kind).
vec4 fx_deepsea_cluster(vec2 c, float ah, float seed) {
    vec2 o = (c + 0.35 + 0.3 * vec2(fx_deepsea_more(ah, 1.0), fx_deepsea_more(ah, 2.0))) * FX_DS_CELL;
    vec3 w = fx_deepsea_region(o, seed);
    float size = clamp((1021.0 * clamp(0.62 + 0.3 * w.x + 0.3 * w.y + 0.05 * w.z, 0.0, 0.92) - ah) * 0.01,
                       0.0, 1.0);
    float kind = 0.0;
    if (fx_deepsea_more(ah, 5.0) < 1.2 * w.y) kind = 2.0;
    else if (fx_deepsea_more(ah, 6.0) < 0.16) kind = 1.0;
    return vec4(o.x, o.y, -8.0 * w.z, size + 2.0 * kind);
}

// A rough column: (distance, coverage, normal x, normal z); coverage 0 for nothing.
vec4 fx_deepsea_column(vec3 ro, vec3 d, vec2 axis, float base, float height, float w, float key,
                       float seed, float pix, bool chimney) {
    vec4 none = vec4(FX_DS_FAR, 0.0, 0.0, 0.0);
    vec2 dd = vec2(d.x, d.z);
    float a = dot(dd, dd);
    if (a < 0.000001) return none;
    vec2 o = vec2(ro.x, ro.z) - axis;
    float tc = -dot(o, dd) / a;
    if (tc <= 0.0) return none;
    float sa = sqrt(a);
    float rho = abs(o.x * dd.y - o.y * dd.x) / sa;
    if (rho > 1.4 * w) return none;
    float t = tc;
    float radius = 0.0;
    for (int k = 0; k < 2; k++) {
        float y = ro.y + d.y * t - base;
        float v = y / height;
        if (v > 1.0 || y < -2.0) return none;
        float nz = 0.65 * fx_deepsea_noise1(0.8 * y + 13.0 * key, 3.0 + seed) +
                   0.35 * fx_deepsea_noise1(3.3 * y + 5.0 * key, 23.0 + seed);
        if (chimney) radius = w * (1.0 - 0.3 * v) * (0.75 + 0.5 * nz) * min(9.0 * (1.0 - v), 1.0);
        else radius = w * (1.0 - 0.65 * v) * (0.65 + 0.7 * nz) * min(6.0 * (1.0 - v), 1.0);
        if (rho >= radius) return none;
        t = tc - sqrt(radius * radius - rho * rho) / sa;
    }
    if (t <= 0.0) return none;
    vec2 n = normalize(o + dd * t) * 0.95;
    float cov = clamp((radius - rho) / max(pix * t, 0.000001), 0.0, 1.0);
    return vec4(t, cov, n.x, n.y);
}

// Half a rough ring standing on the floor, as a column.
vec4 fx_deepsea_arch(vec3 ro, vec3 d, vec2 o, float base, float big, float key, float seed,
                     float pix) {
    vec4 none = vec4(FX_DS_FAR, 0.0, 0.0, 0.0);
    vec3 c = vec3(o.x, base - 0.3, o.y);
    float rs = big + 1.15;
    vec3 oc = c - ro;
    float tb = dot(oc, d);
    float h2 = dot(oc, oc) - tb * tb;
    if (h2 > rs * rs || tb + rs < 0.0) return none;
    float hs = sqrt(rs * rs - h2);
    vec2 dir = vec2(cos(0.7 * key), sin(0.7 * key));
    float t = max(tb - hs, 0.0);
    float t1 = tb + hs;
    float near = 1000.0;
    for (int i = 0; i < 20; i++) {
        if (t > t1) break;
        vec3 p = ro + d * t - c;
        float lx = p.x * dir.x + p.z * dir.y;
        float lz = p.z * dir.x - p.x * dir.y;
        float rl = length(vec2(lx, p.y));
        float tube = 0.55 + 0.5 * fx_deepsea_noise1(2.4 * fx_atan2(p.y, lx) + 3.0 * key, seed + 50.0);
        vec2 q = vec2(rl - big, lz);
        float ds = length(q) - tube;
        float wp = max(pix * t, 0.000001);
        if (ds < 0.5 * wp) {
            vec2 qn = q / max(length(q), 0.0001);
            float rx = qn.x * lx / max(rl, 0.0001);
            return vec4(t, 1.0, (rx * dir.x - qn.y * dir.y) * 0.95, (rx * dir.y + qn.y * dir.x) * 0.95);
        }
        near = min(near, ds / wp);
        t += 0.8 * ds;
    }
    if (near < 1.5) return vec4(tb, clamp(1.5 - near, 0.0, 1.0), 0.0, 0.0);
    return none;
}

// The nearest formation along the ray, nearer than tg.
vec4 fx_deepsea_formation(vec3 ro, vec3 d, float seed, float pix, float tg) {
    vec4 best = vec4(FX_DS_FAR, 0.0, 0.0, 0.0);
    vec2 dd = vec2(d.x, d.z);
    float sa = length(dd);
    if (sa < 0.000001) return best;
    vec2 p = vec2(ro.x, ro.z) / FX_DS_CELL;
    vec2 c = floor(p);
    vec2 dn = dd / sa;
    float sx = dd.x > 0.0 ? 1.0 : -1.0;
    float sz = dd.y > 0.0 ? 1.0 : -1.0;
    // Ray distances (along d) to the next x and z boundaries, and per cell.
    float ix = abs(dd.x) > 0.000001 ? FX_DS_CELL / abs(dd.x) : 1e9;
    float iz = abs(dd.y) > 0.000001 ? FX_DS_CELL / abs(dd.y) : 1e9;
    float nx = abs(dd.x) > 0.000001 ? ((sx > 0.0 ? c.x + 1.0 - p.x : p.x - c.x) * ix) : 1e9;
    float nz = abs(dd.y) > 0.000001 ? ((sz > 0.0 ? c.y + 1.0 - p.y : p.y - c.y) * iz) : 1e9;
    float enter = 0.0;
    for (int i = 0; i < 6; i++) {
        if (enter > min(tg, best.x)) break;
        float ah = fx_deepsea_cell(c, seed + 6.0);
        if (ah < 940.0) {
            vec4 cl = fx_deepsea_cluster(c, ah, seed);
            float kind = floor(cl.w / 2.0);
            float size = cl.w - 2.0 * kind;
            vec2 mid = vec2(cl.x, cl.y);
            vec2 om = mid - vec2(ro.x, ro.z);
            if (size > 0.0 && abs(om.x * dn.y - om.y * dn.x) < 8.5) {
                float key = fx_deepsea_wrap(3.0 * c.x + 7.0 * c.y, 97.0, 0.010309278);
                float grow = sqrt(size);
                if (kind > 0.5 && kind < 1.5) {
                    vec4 h = fx_deepsea_arch(ro, d, mid, cl.z, (2.6 + 1.7 * fx_deepsea_more(ah, 3.0)) * grow,
                                             key, seed, pix);
                    if (h.y > 0.0 && h.x < best.x) best = h;
                } else {
                    for (int j = 0; j < 3; j++) {
                        float fj = float(j);
                        float hj = fx_deepsea_more(ah, 3.0 + fj);
                        if (j > 0 && hj > 0.7) continue;
                        float hk = fx_deepsea_more(ah, 6.0 + fj);
                        float an = 3.0 * hj + 2.1 * fj + key;
                        vec2 axis = mid + vec2(cos(an), sin(an)) * fj * (1.5 + 1.2 * hk);
                        vec4 h;
                        if (kind > 1.5)
                            h = fx_deepsea_column(ro, d, axis, cl.z, (2.2 + 2.6 * hk) * grow,
                                                  (0.4 + 0.5 * hj) * grow, key + 5.0 * fj, seed, pix, true);
                        else
                            h = fx_deepsea_column(ro, d, axis, cl.z, (5.0 + 9.0 * hk) * (j == 0 ? 1.0 : 0.6) * grow,
                                                  (0.9 + 1.3 * hj) * grow, key + 5.0 * fj, seed, pix, false);
                        if (h.y > 0.0 && h.x < best.x) best = h;
                    }
                }
            }
        }
        if (nx < nz) {
            enter = nx;
            nx += ix;
            c.x += sx;
        } else {
            enter = nz;
            nz += iz;
            c.y += sz;
        }
    }
    if (best.x >= tg) return vec4(FX_DS_FAR, 0.0, 0.0, 0.0);
    best.y *= 1.0 - smoothstep(68.0, 86.0, best.x);
    return best;
}

// A cell's glow: (position, power); 0 none, below 0 a vent's.
vec4 fx_deepsea_glow(vec2 c, float seed, float flick, float bio, vec3 ro) {
    float ah = fx_deepsea_cell(c, seed + 6.0);
    vec4 cl = fx_deepsea_cluster(c, ah, seed);
    float kind = floor(cl.w / 2.0);
    float size = cl.w - 2.0 * kind;
    float ph = 0.04 * ah;
    if (size <= 0.0) return vec4(0.0);
    if (kind > 1.5) {
        float top = (2.2 + 2.6 * fx_deepsea_more(ah, 6.0)) * sqrt(size);
        float power = -(0.7 + 1.1 * fx_deepsea_more(ah, 9.0)) * size *
                      (0.8 + 0.14 * sin(0.9 * flick + ph) + 0.08 * sin(4.3 * flick + 2.0 * ph));
        return vec4(cl.x, cl.z + top + 0.25, cl.y, power);
    }
    float h = fx_deepsea_more(ah, 9.0);
    if (h > 0.5) return vec4(0.0);
    vec3 gp = vec3(cl.x, cl.z + 2.0 + 5.0 * fx_deepsea_more(ah, 4.0), cl.y);
    float power = (1.0 + 3.4 * h) * size * bio * (0.75 + 0.25 * sin(0.25 * flick + ph)) *
                  smoothstep(7.0, 20.0, length(gp - ro));
    return vec4(gp, power);
}

vec3 fx_deepsea_glowcol(float power) {
    return power < 0.0 ? vec3(0.95, 0.2, 0.05) : vec3(0.16, 0.62, 0.9);
}

// A brittle star on the silt: (coverage, banding).
vec2 fx_deepsea_star(vec2 p, float seed, float foot) {
    if (foot > 0.03) return vec2(0.0);
    vec2 c = floor(p / 1.8);
    float a = fx_deepsea_cell(c, seed + 14.0);
    if (a > 300.0) return vec2(0.0);
    vec2 q = p - (c + 0.25 + 0.5 * vec2(fx_deepsea_more(a, 1.0), fx_deepsea_more(a, 2.0))) * 1.8;
    float r = length(q);
    float big = 0.13 + 0.1 * fx_deepsea_more(a, 3.0);
    if (r > big) return vec2(0.0);
    float ang = fx_atan2(q.y, q.x) + 0.1 * a + 0.6 * sin(28.0 * r + a) * r / big;
    float an = fx_mod(ang, 2.0 * FX_DS_PI / 5.0) - FX_DS_PI / 5.0;
    float e = min(max(mix(0.014, 0.004, r / big) - abs(an) * r, 0.022 - r), big - r);
    return vec2(clamp(e / max(foot, 0.0001) + 0.5, 0.0, 1.0) * (1.0 - smoothstep(0.012, 0.03, foot)),
                0.5 + 0.5 * sin(260.0 * r));
}

// ---- light ----

float fx_deepsea_detail() {
    float w = scn_v(FX_DS_LIGHT).w;
    return w > 0.0 ? clamp(w, 0.05, 1.0) : 1.0;
}

float fx_deepsea_lightcap() { return max(2.0, floor(8.0 * fx_deepsea_detail() + 0.5)); }

vec3 fx_deepsea_jellycol(float seed) {
    float h = 3.0 * fract(seed);
    if (h < 1.0) return vec3(1.0, 0.31, 0.72);
    if (h < 2.0) return vec3(0.4, 1.0, 0.66);
    return vec3(0.5, 0.45, 1.0);
}

vec3 fx_deepsea_lampcol(float kind, float seed) {
    if (kind < 0.5) return fract(7.0 * seed) < 0.7 ? vec3(0.3, 0.75, 1.0) : vec3(0.4, 1.0, 0.8);
    if (kind < 2.5) return vec3(0.48, 1.0, 0.86);
    if (kind < 3.5) return fx_deepsea_jellycol(seed);
    if (kind < 6.5 && kind > 3.5) return vec3(1.0, 0.13, 0.07);
    return vec3(0.5, 0.78, 1.0);
}

// A creature's own light: (position, power; 0 none). The glow in mv.z is already scaled.
vec4 fx_deepsea_lamp(vec4 body, vec4 head, vec4 mv) {
    float g = mv.z;
    float kind = head.w;
    float len = body.w;
    vec3 f = vec3(head.x, head.y, head.z);
    if (g <= 0.003 || len <= 0.0 || dot(f, f) < 0.25) return vec4(0.0);
    if ((kind > 0.5 && kind < 1.5) || (kind > 3.5 && kind < 4.5)) return vec4(0.0);
    vec3 c = vec3(body.x, body.y, body.z);
    vec3 u = abs(f.y) > 0.95 ? vec3(1.0, 0.0, 0.0) : vec3(0.0, 1.0, 0.0);
    vec3 r = normalize(cross(f, u));
    u = cross(r, f);
    if (kind < 0.5) return vec4(c, 0.06 * g);
    if (kind < 2.5) return vec4(c + f * 0.455 * len + u * 0.275 * len, 2.2 * g);
    if (kind < 3.5) return vec4(c + f * 0.32 * len, 0.5 * g);
    if (kind < 5.5) return vec4(c - f * 0.49 * len, 0.12 * g);
    if (kind < 6.5) return vec4(c + f * 0.38 * len, 0.15 * g);
    if (kind < 7.5) return vec4(c, 0.25 * g);
    if (kind < 8.5) return vec4(c - f * 0.06 * len, 0.05 * g);
    if (kind < 9.5) return vec4(0.0);
    if (kind < 10.5) return vec4(c, 0.04 * g);
    return vec4(0.0);
}

// The light the creatures send to the camera from a surface.
vec3 fx_deepsea_lights(vec3 p, vec3 n, vec3 v, vec3 colour, float gloss, float self, vec3 sig,
                       float count, float bio) {
    vec3 sum = vec3(0.0);
    float cap = fx_deepsea_lightcap();
    float taken = 0.0;
    for (int k = 0; k < 48; k++) {
        float fk = float(k);
        if (fk >= count || taken >= cap) break;
        vec4 mv = scn_v(FX_DS_MOVE + fk);
        if (mv.z <= 0.003) continue;
        mv.z *= bio;
        vec4 head = scn_v(FX_DS_HEAD + fk);
        if (fk == self && !(head.w > 1.5 && head.w < 2.5)) continue;
        vec4 lamp = fx_deepsea_lamp(scn_v(FX_DS_BODY + fk), head, mv);
        if (lamp.w <= 0.0) continue;
        vec3 l = vec3(lamp.x, lamp.y, lamp.z) - p;
        float d2 = dot(l, l);
        float reach = min(16.0 * sqrt(lamp.w), 14.0);
        if (d2 >= reach * reach) continue;
        float win = 1.0 - d2 / (reach * reach);
        float dl = sqrt(d2);
        vec3 ln = l / max(dl, 0.0001);
        float nl = dot(n, ln);
        float w = max((nl + 0.25) / 1.25, 0.0);
        float s = nl > 0.0 ? pow(max(dot(n, normalize(ln + v)), 0.0), 48.0) * gloss : 0.0;
        sum += fx_deepsea_lampcol(head.w, mv.w) * exp(-sig * dl) * lamp.w * win * win / (d2 + 0.01) *
               (colour * w * 0.3183 + s);
        taken += 1.0;
    }
    return sum;
}

// The glow of the 40 m cell under p falling on a surface (the caller multiplies by colour/pi).
vec3 fx_deepsea_farlight(vec3 p, vec3 n, vec3 sig, float seed, float flick, float strength,
                         float bio, vec3 ro) {
    if (strength <= 0.0) return vec3(0.0);
    vec4 g = fx_deepsea_glow(floor(vec2(p.x, p.z) / FX_DS_CELL), seed, flick, bio, ro);
    if (g.w == 0.0) return vec3(0.0);
    vec3 l = vec3(g.x, g.y, g.z) - p;
    float d2 = dot(l, l);
    if (d2 >= 196.0) return vec3(0.0);
    float dl = sqrt(d2);
    float w = max((dot(n, l) / max(dl, 0.0001) + 0.3) / 1.3, 0.0);
    float win = 1.0 - d2 / 196.0;
    return fx_deepsea_glowcol(g.w) * exp(-0.45 * sig.y * dl) * abs(g.w) * w * win * win / (d2 + 1.0) *
           6.0 * strength;
}

// One lamp's light arriving at a point. lk = (power, cosine of the middle, cosine of the edge).
vec3 fx_deepsea_beam(vec3 p, vec3 lp, vec3 la, vec3 lk, vec3 sig) {
    vec3 l = p - lp;
    float dl = length(l);
    float c = dot(l, la) / max(dl, 0.0001);
    if (lk.x <= 0.0 || c <= lk.z || dl >= 30.0) return vec3(0.0);
    float spot = smoothstep(lk.z, lk.y, c) * (0.4 + 0.6 * smoothstep(lk.y, 1.0, c));
    float win = 1.0 - dl / 30.0;
    return vec3(1.0, 0.95, 0.86) * exp(-sig * dl) * lk.x * spot * win * win / (dl * dl + 0.04);
}

vec3 fx_deepsea_lamplit(vec3 p, vec3 n, vec3 v, vec3 colour, float gloss, vec3 lp, vec3 la,
                        vec3 lk, vec3 sig) {
    vec3 e = fx_deepsea_beam(p, lp, la, lk, sig);
    if (e.y <= 0.0) return vec3(0.0);
    vec3 ln = normalize(lp - p);
    float nl = dot(n, ln);
    float w = max((nl + 0.25) / 1.25, 0.0);
    float s = nl > 0.0 ? pow(max(dot(n, normalize(ln + v)), 0.0), 48.0) * gloss : 0.0;
    return e * (colour * w * 0.3183 + 0.3 * s);
}

// The creature lights scattered toward the camera along the ray's first T metres.
vec3 fx_deepsea_scatter(vec3 ro, vec3 d, float T, vec3 sig, float count, float bio) {
    vec3 sum = vec3(0.0);
    float cap = fx_deepsea_lightcap();
    float taken = 0.0;
    for (int k = 0; k < 48; k++) {
        float fk = float(k);
        if (fk >= count || taken >= cap) break;
        vec4 mv = scn_v(FX_DS_MOVE + fk);
        if (mv.z <= 0.003) continue;
        mv.z *= bio;
        vec4 head = scn_v(FX_DS_HEAD + fk);
        vec4 lamp = fx_deepsea_lamp(scn_v(FX_DS_BODY + fk), head, mv);
        if (lamp.w <= 0.0) continue;
        vec3 oc = vec3(lamp.x, lamp.y, lamp.z) - ro;
        float tm = dot(oc, d);
        float h2 = dot(oc, oc) - tm * tm;
        float reach = min(40.0 * lamp.w, 14.0);
        float before = max(-tm, 0.0);
        float after = max(tm - T, 0.0);
        float off = h2 + before * before + after * after;
        if (off >= reach * reach) continue;
        float win = 1.0 - off / (reach * reach);
        float h = sqrt(max(h2, 0.0) + 0.0025);
        float a = (T - tm) / h;
        float b = tm / h;
        float line = fx_atan2(a + b, 1.0 - a * b) / h;
        sum += fx_deepsea_lampcol(head.w, mv.w) * exp(-sig * (clamp(tm, 0.0, T) + h)) * lamp.w * line *
               win * win;
        taken += 1.0;
    }
    return sum * FX_DS_SCAT;
}

// The glows scattered toward the camera along the ray.
vec3 fx_deepsea_farscatter(vec3 ro, vec3 d, float T, vec3 sig, float seed, float flick,
                           float strength, float bio) {
    vec3 sum = vec3(0.0);
    if (strength <= 0.0) return sum;
    vec2 dd = vec2(d.x, d.z);
    float sa = length(dd);
    vec2 p = vec2(ro.x, ro.z) / FX_DS_CELL;
    vec2 c = floor(p);
    float sx = dd.x > 0.0 ? 1.0 : -1.0;
    float sz = dd.y > 0.0 ? 1.0 : -1.0;
    float ix = abs(dd.x) > 0.000001 ? FX_DS_CELL / abs(dd.x) : 1e9;
    float iz = abs(dd.y) > 0.000001 ? FX_DS_CELL / abs(dd.y) : 1e9;
    float nx = abs(dd.x) > 0.000001 ? ((sx > 0.0 ? c.x + 1.0 - p.x : p.x - c.x) * ix) : 1e9;
    float nz = abs(dd.y) > 0.000001 ? ((sz > 0.0 ? c.y + 1.0 - p.y : p.y - c.y) * iz) : 1e9;
    float enter = 0.0;
    float limit = min(FX_DS_FAR, T + 36.0);
    for (int i = 0; i < 6; i++) {
        if (enter > limit) break;
        vec4 g = fx_deepsea_glow(c, seed, flick, bio, ro);
        if (g.w != 0.0) {
            vec3 oc = vec3(g.x, g.y, g.z) - ro;
            float tm = dot(oc, d);
            float h2 = max(dot(oc, oc) - tm * tm, 0.0);
            if (h2 < 196.0) {
                float h = sqrt(h2 + 0.6);
                float a = (T - tm) / h;
                float b = tm / h;
                float line = fx_atan2(a + b, 1.0 - a * b) / h;
                float fade = (1.0 - smoothstep(6.0, 14.0, sqrt(h2))) *
                             (1.0 - smoothstep(70.0, 88.0, length(oc))) *
                             (1.0 - smoothstep(8.0, 20.0, tm - T));
                sum += fx_deepsea_glowcol(g.w) * exp(-0.45 * sig.y * (clamp(tm, 0.0, T) + h)) * abs(g.w) *
                       line * fade;
            }
        }
        if (sa < 0.000001) break;
        if (nx < nz) {
            enter = nx;
            nx += ix;
            c.x += sx;
        } else {
            enter = nz;
            nz += iz;
            c.y += sz;
        }
    }
    return sum * FX_DS_FARSCAT * strength;
}

// One lamp's beam scattered toward the camera: six samples as 1/r^2 falls from the lamp.
vec3 fx_deepsea_beams(vec3 ro, vec3 d, float T, vec3 lp, vec3 la, vec3 lk, vec3 sig) {
    vec3 sum = vec3(0.0);
    if (lk.x <= 0.0) return sum;
    vec3 o = ro - lp;
    float da = dot(d, la);
    float oa = dot(o, la);
    float od = dot(o, d);
    float oo = dot(o, o);
    float c2 = lk.z * lk.z;
    float qa = da * da - c2;
    float qb = da * oa - c2 * od;
    float qc = oa * oa - c2 * oo;
    float disc = qb * qb - qa * qc;
    if (abs(qa) < 0.00001) qa = 0.00001;
    float ta = 0.0;
    float tb = min(T, 30.0);
    if (disc > 0.0) {
        float sq = sqrt(disc);
        float r1 = (-qb - sq) / qa;
        float r2 = (-qb + sq) / qa;
        float lo = min(r1, r2);
        float hi = max(r1, r2);
        if (qa > 0.0) {
            if (da > 0.0) ta = max(ta, hi);
            else tb = min(tb, lo);
        } else {
            ta = max(ta, lo);
            tb = min(tb, hi);
        }
    } else if (qa < 0.0) {
        return sum;
    }
    if (tb <= ta || oa + da * (ta + tb) * 0.5 <= 0.0) return sum;
    float tm = -od;
    float h = sqrt(max(oo - od * od, 0.0) + 0.0004);
    float th0 = fx_atan2(ta - tm, h);
    float th1 = fx_atan2(tb - tm, h);
    for (int i = 0; i < 6; i++) {
        float t = tm + h * tan(mix(th0, th1, (float(i) + 0.5) / 6.0));
        sum += fx_deepsea_beam(ro + d * t, lp, la, lk, sig) * exp(-sig * t) * (h * h + (t - tm) * (t - tm) + 0.04);
    }
    return sum * (th1 - th0) / (6.0 * h);
}

// The specks along the ray: marine snow (len 0) in the world's lattice moved by o, or the shrimp
// of a swarm about its centre o. lp0, lp1 the lamps, la their aim, lk their record.
vec3 fx_deepsea_specks(vec3 ro, vec3 d, vec3 o, float cell, float t0, float tmax, float pix,
                       float amount, float len, vec4 mv, vec3 amb, vec3 sig, vec3 lp0, vec3 lp1,
                       vec3 la, vec3 lk) {
    vec3 sum = vec3(0.0);
    if (amount <= 0.0 || tmax <= t0) return sum;
    vec3 pos = (ro + d * t0 - o) / cell;
    vec3 c = floor(pos);
    vec3 st = vec3(d.x > 0.0 ? 1.0 : -1.0, d.y > 0.0 ? 1.0 : -1.0, d.z > 0.0 ? 1.0 : -1.0);
    vec3 inv = vec3(abs(d.x) > 0.000001 ? cell / abs(d.x) : 1e9, abs(d.y) > 0.000001 ? cell / abs(d.y) : 1e9,
                    abs(d.z) > 0.000001 ? cell / abs(d.z) : 1e9);
    vec3 nxt = vec3(t0 + (st.x > 0.0 ? c.x + 1.0 - pos.x : pos.x - c.x) * inv.x,
                    t0 + (st.y > 0.0 ? c.y + 1.0 - pos.y : pos.y - c.y) * inv.y,
                    t0 + (st.z > 0.0 ? c.z + 1.0 - pos.z : pos.z - c.z) * inv.z);
    float salt = len > 0.0 ? 500.0 + floor(fract(mv.w) * 99.0) : 0.0;
    float enter = t0;
    for (int i = 0; i < 12; i++) {
        if (enter > tmax) break;
        float a = fx_deepsea_cell(vec2(c.x + 37.0 * c.z, c.y + 59.0 * c.z),
                                  fx_deepsea_wrap(c.z, 97.0, 0.010309278) * 4.0 + salt);
        if (a <= 714.7 * amount) {
            vec3 hm = vec3(fx_deepsea_more(a, 1.0), fx_deepsea_more(a, 2.0), fx_deepsea_more(a, 3.0));
            vec3 fp = o + (c + 0.2 + 0.6 * hm) * cell;
            if (len > 0.0)
                fp += vec3(sin(mv.x * (1.0 + hm.x) + a), sin(mv.x * (1.3 + hm.y) + 1.7 * a),
                           sin(mv.x * (0.8 + hm.z) + 2.3 * a)) * 0.22 * cell;
            vec3 fo = fp - ro;
            float t = dot(fo, d);
            float h4 = fx_deepsea_more(a, 4.0);
            float r = len > 0.0 ? 0.005 * len * (0.6 + 0.8 * h4)
                                : 0.003 + 0.007 * h4 + 0.012 * (1.0 - smoothstep(0.4, 1.6, t));
            float rp = max(r, 0.7 * pix * t);
            float dist = length(fo - d * t);
            if (t > 0.25 && t < tmax && dist < rp) {
                float k = r > 0.012 ? 0.05 : 0.4;
                float cov = (1.0 - smoothstep(k * rp, rp, dist)) * r * r / (rp * rp) * smoothstep(0.25, 0.7, t);
                vec3 e = fx_deepsea_beam(fp, lp0, la, lk, sig) + fx_deepsea_beam(fp, lp1, la, lk, sig);
                if (len > 0.0) {
                    float tw = 0.5 + 0.5 * sin(3.0 * mv.x + 0.7 * a);
                    float tw2 = tw * tw;
                    cov *= 1.0 - smoothstep(0.25, 0.52, length(fp - o) / len);
                    sum += (vec3(0.6, 0.3, 0.24) * (4.0 * amb + e * (0.2 + 2.5 * tw2 * tw2)) +
                            vec3(0.3, 0.7, 1.0) * mv.z * 0.05 * tw) * exp(-sig * t) * cov;
                } else {
                    sum += vec3(0.8, 0.9, 0.95) * (5.0 * amb + e * 0.3 / (1.0 + 1.5 * e.y)) * exp(-sig * t) *
                           cov * (r > 0.012 ? 0.4 : 1.0) * (1.0 - smoothstep(7.0, 10.0, t));
                }
            }
        }
        if (nxt.x < nxt.y && nxt.x < nxt.z) {
            enter = nxt.x;
            nxt.x += inv.x;
            c.x += st.x;
        } else if (nxt.y < nxt.z) {
            enter = nxt.y;
            nxt.y += inv.y;
            c.y += st.y;
        } else {
            enter = nxt.z;
            nxt.z += inv.z;
            c.z += st.z;
        }
    }
    return sum;
}

// ---- the porthole ----

float fx_deepsea_portd(vec2 pc, vec2 size, float big, float shape) {
    vec2 q = abs(pc) - (mix(vec2(big), size * 0.5, shape) - vec2(big));
    return (length(max(q, 0.0)) + min(max(q.x, q.y), 0.0)) / big - 1.0;
}

vec3 fx_deepsea_frame(vec2 pc, vec2 size, float big, float sd, vec4 port) {
    float cabin = 0.3 + 0.7 * clamp(port.z, 0.0, 1.0);
    if (sd > -0.03) {
        float wall = fx_deepsea_noise2(pc * 9.0 / big);
        return vec3(0.014, 0.016, 0.019) * cabin * (0.5 + 0.5 * smoothstep(-0.03, 0.02, sd)) *
               (0.8 + 0.4 * wall) * (1.0 - 0.5 * smoothstep(0.0, 1.2, sd));
    }
    float shape = clamp(port.x, 0.0, 1.0);
    vec2 q = abs(pc) - (mix(vec2(big), size * 0.5, shape) - vec2(big));
    vec2 sg = vec2(pc.x < 0.0 ? -1.0 : 1.0, pc.y < 0.0 ? -1.0 : 1.0);
    vec2 g;
    if (q.x > 0.0 || q.y > 0.0) g = normalize(max(q, 0.0) + 0.00001) * sg;
    else if (q.x > q.y) g = vec2(sg.x, 0.0);
    else g = vec2(0.0, sg.y);
    float e = (sd + 0.19) / 0.16;
    float tilt = e < 0.16 ? -0.75 : (e > 0.86 ? 0.6 : 0.0);
    vec3 n = normalize(vec3(g * tilt, 1.0));
    float angle = fx_atan2(pc.y, pc.x);
    vec3 metal = vec3(0.05, 0.056, 0.062) * (0.85 + 0.3 * fx_deepsea_noise1(90.0 * angle, 7.0));
    float da = fx_mod(angle + FX_DS_PI / 16.0, FX_DS_PI / 8.0) - FX_DS_PI / 16.0;
    vec2 bl = vec2((e - 0.52) * 0.16 * big, da * length(pc)) / (0.034 * big);
    float bd = length(bl);
    if (bd < 1.0) {
        vec2 tangent = vec2(-g.y, g.x);
        n = normalize(vec3((g * bl.x + tangent * bl.y) * 0.8, sqrt(1.0 - bd * bd) + 0.25));
        metal = vec3(0.062, 0.068, 0.074);
    } else if (bd < 1.3) {
        metal = metal * 0.45;
    }
    vec3 lt = vec3(-0.45, -0.62, 0.64);
    float diffuse = max(dot(n, lt), 0.0);
    float specular = pow(max(dot(n, normalize(lt + vec3(0.0, 0.0, 1.0))), 0.0), 30.0);
    return (metal * (0.2 + 1.1 * diffuse) + vec3(0.2, 0.24, 0.27) * specular * 0.5) * cabin;
}

vec3 fx_deepsea_glass(vec3 out_c, vec2 pc, float big, float sd, vec4 port, vec3 frame, float glass) {
    float eg = clamp(1.0 + (sd + 0.19) / 0.81, 0.0, 1.0);
    float dirt = clamp(port.y, 0.0, 1.0);
    float na = fx_deepsea_noise2(pc * 11.0 / big + vec2(40.0, 60.0));
    float nb = fx_deepsea_noise2(pc * 70.0 / big + vec2(90.0, 20.0));
    vec3 o = out_c * (1.0 - 0.6 * smoothstep(0.7, 1.0, eg));
    o = mix(o, vec3(0.045, 0.06, 0.066), dirt * smoothstep(0.6, 1.0, eg) * (0.25 + 0.6 * na));
    o += vec3(0.035, 0.045, 0.05) * dirt * smoothstep(0.7, 0.82, nb) * smoothstep(0.72, 1.0, eg);
    float side = dot(pc / max(length(pc), 0.001), vec2(-0.6, -0.8));
    float arc = exp(-260.0 * (eg - 0.8) * (eg - 0.8)) * smoothstep(0.5, 0.98, side) +
                0.4 * exp(-500.0 * (eg - 0.9) * (eg - 0.9)) * smoothstep(0.7, 1.0, -side);
    o += vec3(0.5, 0.63, 0.7) * arc * (0.02 + 0.05 * clamp(port.z, 0.0, 1.0));
    return mix(frame, clamp(o, 0.0, 1.0), glass);
}

vec3 fx_deepsea_tone(vec3 x) {
    vec3 y = max(x, 0.0);
    vec3 t = y * (2.51 * y + 0.03) / (y * (2.43 * y + 0.59) + 0.14);
    return pow(clamp(t, 0.0, 1.0), vec3(0.4545455));
}

// ---- the pixel ----

vec4 fx_deepsea(Fx_In i) {
    vec4 cam_pos = scn_v(0.0);
    vec4 cam_right = scn_v(1.0);
    vec4 cam_up = scn_v(2.0);
    vec4 cam_fwd = scn_v(3.0);
    vec4 desk = scn_v(4.0);
    vec4 view = scn_v(5.0);
    vec4 water = scn_v(6.0);
    vec4 cnt = scn_v(7.0);
    vec4 light = scn_v(FX_DS_LIGHT);
    vec4 lamp = scn_v(FX_DS_LAMP);
    vec4 port = scn_v(FX_DS_PORT);
    float count = min(cnt.x, 48.0);
    float seed = floor(fx_mod(cnt.y * 977.13, 1000.0));
    float exposure = cam_pos.w > 0.0 ? cam_pos.w : 1.0;
    float fbs = view.z > 0.0 ? view.z : 1.0;
    float bio = light.x > 0.0 ? light.x : 1.0;
    float flags = floor(cam_fwd.w + 0.5);
    bool still = fx_mod(flags, 2.0) >= 1.0;
    bool porthole = fx_mod(floor(flags / 2.0), 2.0) >= 1.0;
    float time = cam_up.w;
    float flick = still ? 0.0 : time;
    float dark = clamp(water.x, 0.0, 1.0);
    float haze = clamp(water.y, 0.0, 1.0);
    float dq = fx_deepsea_detail();

    // The porthole: a pixel outside the glass is the frame alone.
    float sd = -1.0;
    float glass = 1.0;
    vec3 frame = vec3(0.0);
    vec2 pc = i.pos - i.size * 0.5;
    float big = min(i.size.x, i.size.y) * 0.5;
    if (porthole) {
        sd = fx_deepsea_portd(pc, i.size, big, clamp(port.x, 0.0, 1.0));
        glass = clamp((-0.19 - sd) * big / 1.5 + 0.5, 0.0, 1.0);
        if (glass < 1.0) frame = fx_deepsea_frame(pc, i.size, big, sd, port);
        if (glass <= 0.0) return vec4(frame * i.amount, i.amount);
    }

    // The camera ray of this pixel of the one desktop-wide view.
    float k2 = 2.0 * cam_right.w;
    vec2 s = (vec2(view.x, view.y) + i.pos / fbs - (vec2(desk.x, desk.y) + vec2(desk.z, desk.w) * 0.5)) / desk.w;
    vec3 fwd = vec3(cam_fwd.x, cam_fwd.y, cam_fwd.z);
    vec3 right = vec3(cam_right.x, cam_right.y, cam_right.z);
    vec3 up = vec3(cam_up.x, cam_up.y, cam_up.z);
    vec3 d = normalize(fwd + right * s.x * k2 - up * s.y * k2);
    vec3 ro = vec3(cam_pos.x, cam_pos.y, cam_pos.z);
    float pix = k2 / (desk.w * fbs);

    // The vehicle's two lamps.
    float cone = light.z > 0.0 ? light.z : 0.4;
    vec3 lk = vec3(max(light.y, 0.0) * 320.0, cos(0.55 * cone), cos(cone));
    float tilt = 0.16 + lamp.y;
    vec3 la = normalize(fwd * cos(tilt) * cos(lamp.x) + right * cos(tilt) * sin(lamp.x) - up * sin(tilt));
    vec3 side = right * (lamp.z > 0.0 ? lamp.z : 1.0);
    vec3 middle = ro - up * (lamp.w > 0.0 ? lamp.w : 0.45);
    vec3 lp0 = middle - side;
    vec3 lp1 = middle + side;

    // The water.
    vec3 sig = vec3(0.11, 0.05, 0.042) * (0.7 + 0.6 * haze);
    float dusk = (1.0 - dark) * (1.0 - dark);
    vec3 amb = vec3(0.003, 0.0155, 0.021) * (0.02 + 0.98 * dusk) *
               (1.0 - 0.7 * fx_deepsea_region(vec2(ro.x, ro.z), seed).z);

    // What the ray meets: the floor, then a formation nearer than it.
    vec2 gr = fx_deepsea_ground(ro, d, seed, pix);
    float tg = gr.x;
    vec4 fr = fx_deepsea_formation(ro, d, seed, pix, tg);
    float tbest = fr.y >= 1.0 ? fr.x : tg;
    bool veil = fr.y >= 1.0 && fr.x <= tbest;

    // The surface.
    vec3 colour = vec3(0.0);
    vec3 sp = ro + d * tbest;
    vec3 sn = vec3(0.0, 1.0, 0.0);
    vec3 salb = vec3(0.0);
    float sgl = 0.0;
    if (tbest < FX_DS_FAR) {
        if (veil) {
            vec3 n = vec3(fr.z, sqrt(max(1.0 - fr.z * fr.z - fr.w * fr.w, 0.0)), fr.w);
            float crust = fx_deepsea_noise2(vec2(2.0 * sp.x + sp.z, 2.0 * sp.y));
            float grit = fx_deepsea_noise2(vec2(9.0 * sp.x - 7.0 * sp.z, 11.0 * sp.y));
            salb = vec3(0.06, 0.055, 0.05) * (0.5 + 0.6 * crust + 0.4 * grit);
            sn = normalize(n + vec3(grit - 0.5, 0.0, crust - 0.5) * 0.5);
        } else {
            vec3 pf = ro + d * tg;
            vec2 pp = vec2(pf.x, pf.z);
            float wide = pix * tg / max(-d.y, 0.15);
            vec4 sl = fx_deepsea_slope(pp, seed);
            vec4 st = fx_deepsea_silt(pp, sl.y, wide);
            vec3 w = fx_deepsea_region(pp, seed);
            sn = normalize(vec3(-sl.z - st.x, 1.0, -sl.w - st.y));
            float rock = smoothstep(0.0, 0.5, sl.y);
            float cs = 0.15 + 0.09 * st.z + 0.25 * st.w;
            salb = vec3(0.98, 0.97, 0.9) * cs;
            float crust = fx_deepsea_noise2(0.9 * pp + vec2(3.0, 11.0));
            salb = mix(salb,
                       vec3(0.035, 0.033, 0.034) + vec3(0.13, 0.125, 0.1) * smoothstep(0.62, 0.8, crust) +
                           vec3(0.1, 0.03, 0.01) * (1.0 - smoothstep(0.1, 0.3, crust)),
                       w.y);
            salb *= 1.0 - 0.35 * w.z;
            if (rock > 0.0) {
                float stain = max(fx_deepsea_noise2(1.7 * pp + vec2(9.0, 4.0)) - 0.5, 0.0);
                salb = mix(salb,
                           vec3(0.05 + 0.05 * st.z + 0.12 * stain, 0.048 + 0.045 * st.z + 0.04 * stain,
                                0.045 + 0.04 * st.z),
                           rock);
            } else {
                vec2 star = fx_deepsea_star(pp, seed, wide);
                salb = mix(salb, vec3(0.4, 0.17, 0.08) * (0.55 + 0.45 * star.y), star.x * (1.0 - w.y));
            }
            sgl = 0.08 * rock;
        }
        colour = salb * amb * (2.2 + 0.8 * sn.y) + fx_deepsea_lights(sp, sn, -d, salb, sgl, -1.0, sig, count, bio) +
                 salb * fx_deepsea_farlight(sp, sn, sig, seed, flick, water.w, bio, ro) * 0.3183;
        if (lk.x > 0.0) {
            colour += fx_deepsea_lamplit(sp, sn, -d, salb, sgl, lp0, la, lk, sig);
            colour += fx_deepsea_lamplit(sp, sn, -d, salb, sgl, lp1, la, lk, sig);
        }
    }
    float tsurf = tbest;

    // The water between the camera and the surface.
    vec2 mu = vec2(0.3 * ro.x + 0.2 * ro.z + 9.0 * d.x + 0.06 * time, 2.0 * ro.y + 18.0 * d.y);
    float murk = 1.0 + 0.2 * sin(0.9 * mu.x + 1.7 * sin(0.6 * mu.y)) + 0.2 * sin(1.3 * mu.y + 0.5 * mu.x);
    vec3 fog = amb * (0.5 + haze) * murk;
    colour = colour * exp(-sig * tsurf) + fog * (1.0 - exp(-sig * tsurf));
    vec3 lit = fx_deepsea_scatter(ro, d, tsurf, sig, count, bio) * (0.6 + 0.8 * haze) +
               fx_deepsea_farscatter(ro, d, tsurf, sig, seed, flick, water.w, bio) * (0.6 + 0.8 * haze) * murk;
    vec3 shafts = (fx_deepsea_beams(ro, d, tsurf, lp0, la, lk, sig) + fx_deepsea_beams(ro, d, tsurf, lp1, la, lk, sig)) *
                  FX_DS_BEAMSCAT * (0.5 + haze) * murk;
    colour += lit + shafts;
    if (fr.y > 0.0 && fr.y < 1.0 && fr.x < tsurf) {
        vec3 edge = fog * (1.0 - exp(-sig * fr.x)) + lit * fr.x / max(tsurf, 0.001) +
                    shafts * (1.0 - exp(-0.3 * fr.x));
        colour = mix(colour, edge, fr.y);
    }

    // The shrimp swarms, specks in their own lattice.
    for (int k = 0; k < 48; k++) {
        float fk = float(k);
        if (fk >= count) break;
        vec4 head = scn_v(FX_DS_HEAD + fk);
        if (!(head.w > 9.5 && head.w < 10.5)) continue;
        vec4 body = scn_v(FX_DS_BODY + fk);
        vec3 hf = vec3(head.x, head.y, head.z);
        if (body.w <= 0.0 || dot(hf, hf) < 0.25) continue;
        vec3 c = vec3(body.x, body.y, body.z);
        vec3 oc = c - ro;
        float tb = dot(oc, d);
        float rs = 0.6 * body.w;
        float h2 = dot(oc, oc) - tb * tb;
        if (h2 > rs * rs || tb + rs < 0.0) continue;
        float hs = sqrt(rs * rs - h2);
        if (tb - hs > tsurf) continue;
        vec4 mv = scn_v(FX_DS_MOVE + fk);
        mv.z *= bio;
        colour += fx_deepsea_specks(ro, d, c, 0.2 * body.w, max(tb - hs, 0.0), min(tb + hs, tsurf), pix, 1.43,
                                    body.w, mv, amb, sig, lp0, lp1, la, lk);
    }

    // The marine snow.
    float snow = clamp(water.z, 0.0, 1.0) * smoothstep(0.2, 0.45, dq);
    if (snow > 0.0)
        colour += fx_deepsea_specks(ro, d, vec3(0.03 * time, -0.035 * time, 0.012 * time), 1.4, 0.0,
                                    min(tsurf, 10.0), pix, snow, 0.0, vec4(0.0), amb, sig, lp0, lp1, la, lk);

    // The camera's response, then grain by the pixel's place on the desktop.
    vec3 o = fx_deepsea_tone(colour * vec3(0.9, 1.0, 1.1) * exposure * mix(1.5, 0.8, dark));
    float g = fx_deepsea_hash2(floor(vec2(view.x, view.y) * fbs + i.pos) + vec2(61.0 * flick, 17.0 * flick)) - 0.5;
    o = clamp(o + g * 0.012 * (0.3 + 0.7 * (1.0 - o.y)), 0.0, 1.0);
    if (porthole) o = fx_deepsea_glass(o, pc, big, sd, port, frame, glass);
    return vec4(o * i.amount, i.amount);
}
