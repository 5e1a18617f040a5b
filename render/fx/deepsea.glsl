// The deep-sea scene program: the bottom of the deep sea as a camera drifting over it sees it,
// every pixel a ray of the one desktop-wide camera of the scene block. The place (an exact
// whole-number hash, the floor's height field, the formations in 40 m cells with their glows,
// the brittle stars), the light (the vehicle's two spot lamps, the creatures' own lights, the
// glows, the dusk) and the water between (extinction, murk, closed-form scattering), the marine
// snow, the camera's tone curve and grain, and the porthole's ring, wall and glass.
// This text is both the GPU program and, included by render/fx/deepsea_program.h, its CPU twin;
// it keeps to what render/fx/glsl_cpu.h can compile. The twin defines FX_DEEPSEA_TWIN and
// brings its own forms of the per-cell functions, which keep their answers for the frame's
// other pixels. Covered by render/fx/test/deepsea_test.cpp and
// render/fx/test/programs_gpu_test.cpp.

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

// The hashes at the corners of the noise's lattice cell c: (corner, x step, y step, cross term).
vec4 fx_deepsea_corners_at(vec2 c) {
    float x0 = fx_deepsea_wrap(c.x, 509.0, 0.0019646365);
    float y0 = fx_deepsea_wrap(c.y, 503.0, 0.0019880716);
    float x1 = x0 > 507.5 ? 0.0 : x0 + 1.0;
    float y1 = y0 > 501.5 ? 0.0 : y0 + 1.0;
    float corner = fx_deepsea_mixed(x0, y0, 0.0);
    float kx = fx_deepsea_mixed(x1, y0, 0.0) - corner;
    float ky = fx_deepsea_mixed(x0, y1, 0.0) - corner;
    return vec4(corner, kx, ky, fx_deepsea_mixed(x1, y1, 0.0) - corner - kx - ky);
}

// A lattice cell's corners are the same for every pixel of a frame: the CPU twin keeps the
// answers and brings its own function (render/fx/deepsea_program.h); the GPU asks.
#ifndef FX_DEEPSEA_TWIN
vec4 fx_deepsea_corners(vec2 c) { return fx_deepsea_corners_at(c); }
#endif

// Value noise on the hash: (value, d/dx, d/dy), all 0..1 scaled.
vec3 fx_deepsea_noise2d(vec2 p) {
    vec2 c = floor(p);
    vec2 f = p - c;
    vec2 u = f * f * (3.0 - 2.0 * f);
    vec2 du = 6.0 * f * (1.0 - f);
    vec4 k = fx_deepsea_corners(c);
    float value = k.x + k.y * u.x + k.z * u.y + k.w * u.x * u.y;
    return vec3(value, du.x * (k.y + k.w * u.y), du.y * (k.z + k.w * u.x)) * 0.00097943193;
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

// (rock field, vent field, trench), each 0..1, of a place whose slow wave is a.
vec3 fx_deepsea_region_of(vec2 p, float seed, float a) {
    float b = sin(0.0173 * p.x - 0.0091 * p.y + 0.7 * seed) + sin(0.0193 * p.y + 0.0057 * p.x + 1.9 * seed);
    float trench = smoothstep(0.6, 1.6, a);
    float vent = smoothstep(0.6, 1.4, -a);
    float rock = smoothstep(0.2, 1.0, b) * (1.0 - trench) * (1.0 - vent);
    return vec3(rock, vent, trench);
}

vec3 fx_deepsea_region(vec2 p, float seed) { return fx_deepsea_region_of(p, seed, fx_deepsea_wave(p, seed)); }

float fx_deepsea_rocky(vec2 p, float a, float seed, float wave) {
    vec3 w = fx_deepsea_region_of(p, seed, wave);
    return clamp((1021.0 * (0.12 + 0.78 * w.x + 0.3 * w.y) - a) * 0.0125, 0.0, 1.0);
}

// The rock of a 5 m cell of the floor: (middle x, middle z, radius, its hash).
vec4 fx_deepsea_mound_at(vec2 c, float seed) {
    float a = fx_deepsea_cell(c, seed + 1.0);
    vec2 o = (c + 0.3 + 0.4 * vec2(fx_deepsea_more(a, 1.0), fx_deepsea_more(a, 2.0))) * 5.0;
    return vec4(o.x, o.y, 0.45 + 1.3 * a * 0.00097943193, a);
}

// A cell's rock is the same for every pixel of a frame: the CPU twin keeps the answers and brings
// its own function (render/fx/deepsea_program.h); the GPU asks.
#ifndef FX_DEEPSEA_TWIN
vec4 fx_deepsea_mound(vec2 c, float seed) { return fx_deepsea_mound_at(c, seed); }
#endif

float fx_deepsea_floor(vec2 p, float seed) {
    float mound = max(sin(0.9 * p.x + 0.6 * seed) * sin(0.8 * p.y), 0.0);
    float h = 0.22 * sin(0.35 * p.x + seed) + 0.18 * sin(0.5 * p.y + 0.2 * p.x + 1.7 * seed) +
              0.4 * mound * mound;
    float wave = fx_deepsea_wave(p, seed);
    float tt = clamp(wave - 0.6, 0.0, 1.0);
    h -= FX_DS_DEEP * tt * tt * (3.0 - 2.0 * tt);
    vec4 rk = fx_deepsea_mound(floor(p * 0.2), seed);
    float r = rk.z;
    vec2 q = (p - vec2(rk.x, rk.y)) / r;
    float m = max(1.0 - dot(q, q), 0.0);
    if (m > 0.0) h += 0.8 * r * m * sqrt(m) * fx_deepsea_rocky(p, rk.w, seed, wave);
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
    float wave = sin(u1) + sin(u2);
    float tt = clamp(wave - 0.6, 0.0, 1.0);
    h -= FX_DS_DEEP * tt * tt * (3.0 - 2.0 * tt);
    g -= vec2(0.0131 * cos(u1) + 0.00568 * cos(u2) * cos(u3), 0.0117 * cos(u2)) * 8.0 * 6.0 * tt *
         (1.0 - tt);
    vec4 rk = fx_deepsea_mound(floor(p * 0.2), seed);
    float r = rk.z;
    vec2 q = (p - vec2(rk.x, rk.y)) / r;
    float m = max(1.0 - dot(q, q), 0.0);
    float inside = 0.0;
    if (m > 0.0) {
        float s = fx_deepsea_rocky(p, rk.w, seed, wave);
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
vec4 fx_deepsea_cluster_at(vec2 c, float ah, float seed) {
    vec2 o = (c + 0.35 + 0.3 * vec2(fx_deepsea_more(ah, 1.0), fx_deepsea_more(ah, 2.0))) * FX_DS_CELL;
    vec3 w = fx_deepsea_region(o, seed);
    float size = clamp((1021.0 * clamp(0.62 + 0.3 * w.x + 0.3 * w.y + 0.05 * w.z, 0.0, 0.92) - ah) * 0.01,
                       0.0, 1.0);
    float kind = 0.0;
    if (fx_deepsea_more(ah, 5.0) < 1.2 * w.y) kind = 2.0;
    else if (fx_deepsea_more(ah, 6.0) < 0.16) kind = 1.0;
    return vec4(o.x, o.y, -8.0 * w.z, size + 2.0 * kind);
}

// A cell's cluster (and below its glow) is the same for every pixel of a frame: the CPU twin
// keeps the answers and brings its own function (render/fx/deepsea_program.h); the GPU asks.
#ifndef FX_DEEPSEA_TWIN
vec4 fx_deepsea_cluster(vec2 c, float ah, float seed) { return fx_deepsea_cluster_at(c, ah, seed); }
#endif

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
vec4 fx_deepsea_glow_at(vec2 c, float seed, float flick, float bio, vec3 ro) {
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

#ifndef FX_DEEPSEA_TWIN
vec4 fx_deepsea_glow(vec2 c, float seed, float flick, float bio, vec3 ro) {
    return fx_deepsea_glow_at(c, seed, flick, bio, ro);
}
#endif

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

// One lamp's light arriving at a point, and what is left of it after a further path of water.
// lk = (power, cosine of the middle, cosine of the edge).
vec3 fx_deepsea_beam_on(vec3 p, vec3 lp, vec3 la, vec3 lk, vec3 sig, float further) {
    vec3 l = p - lp;
    float dl = length(l);
    float c = dot(l, la) / max(dl, 0.0001);
    if (lk.x <= 0.0 || c <= lk.z || dl >= 30.0) return vec3(0.0);
    float spot = smoothstep(lk.z, lk.y, c) * (0.4 + 0.6 * smoothstep(lk.y, 1.0, c));
    float win = 1.0 - dl / 30.0;
    return vec3(1.0, 0.95, 0.86) * exp(-sig * (dl + further)) * lk.x * spot * win * win / (dl * dl + 0.04);
}

vec3 fx_deepsea_beam(vec3 p, vec3 lp, vec3 la, vec3 lk, vec3 sig) {
    return fx_deepsea_beam_on(p, lp, la, lk, sig, 0.0);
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
    // The samples' tangents by the angle sum: tan(x + s) = (tan x + tan s) / (1 - tan x tan s).
    float ts = tan((th1 - th0) / 6.0);
    float tx = tan(th0 + (th1 - th0) / 12.0);
    for (int i = 0; i < 6; i++) {
        float t = tm + h * tx;
        sum += fx_deepsea_beam_on(ro + d * t, lp, la, lk, sig, t) * (h * h + (t - tm) * (t - tm) + 0.04);
        tx = (tx + ts) / (1.0 - tx * ts);
    }
    return sum * (th1 - th0) / (6.0 * h);
}

// A lattice cell of the specks: (its hash, three more of it for the place inside the cell).
vec4 fx_deepsea_speck_at(vec3 c, float salt) {
    float a = fx_deepsea_cell(vec2(c.x + 37.0 * c.z, c.y + 59.0 * c.z),
                              fx_deepsea_wrap(c.z, 97.0, 0.010309278) * 4.0 + salt);
    return vec4(a, fx_deepsea_more(a, 1.0), fx_deepsea_more(a, 2.0), fx_deepsea_more(a, 3.0));
}

// A speck cell is the same for every pixel of a frame: the CPU twin keeps the answers and brings
// its own function (render/fx/deepsea_program.h); the GPU asks.
#ifndef FX_DEEPSEA_TWIN
vec4 fx_deepsea_speck(vec3 c, float salt) { return fx_deepsea_speck_at(c, salt); }
#endif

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
        vec4 sk = fx_deepsea_speck(c, salt);
        float a = sk.x;
        if (a <= 714.7 * amount) {
            vec3 hm = vec3(sk.y, sk.z, sk.w);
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

// ---- the floor life ----

// What stands on the floor in a 2.5 m cell, a flat shape turned to the ray: (distance,
// coverage + 2 kind, across -1..1, part + tone).
vec4 fx_deepsea_card(vec3 ro, vec3 d, vec2 c, float seed, vec3 w, float pix, float time) {
    vec4 none = vec4(FX_DS_FAR, 0.0, 0.0, 0.0);
    float a = fx_deepsea_cell(c, seed + 12.0);
    float size = clamp((1021.0 * (0.16 + 0.3 * w.y + 0.12 * w.x - 0.08 * w.z) - a) * 0.02, 0.0, 1.0);
    if (size <= 0.0) return none;
    vec2 o = (c + 0.25 + 0.5 * vec2(fx_deepsea_more(a, 1.0), fx_deepsea_more(a, 2.0))) * 2.5;
    vec2 dd = vec2(d.x, d.z);
    float sa = length(dd);
    if (sa < 0.05) return none;
    vec2 dn = dd / sa;
    vec2 rel = o - vec2(ro.x, ro.z);
    float t = dot(rel, dn) / sa;
    float u = rel.x * dn.y - rel.y * dn.x;
    if (t <= 0.2 || t >= 14.0 || abs(u) > 0.5) return none;
    float v = ro.y + d.y * t - fx_deepsea_floor(o, seed);
    if (v < -0.05 || v > 1.35) return none;
    float kind = 0.0;
    if (fx_deepsea_more(a, 4.0) < 1.5 * w.y) kind = 2.0;
    else if (fx_deepsea_more(a, 5.0) < 0.3 + 0.5 * w.x) kind = 1.0;
    float h3 = fx_deepsea_more(a, 3.0);
    float grow = sqrt(size);
    float wp = max(pix * t, 0.00001);
    float edge = -1.0;
    float across = 0.0;
    float tone = 0.5;
    float part = 0.0;
    if (kind < 0.5) {
        float height = (0.4 + 0.35 * h3) * grow;
        float vn = v / height;
        float us = u - 0.05 * sin(0.6 * time + a) * vn * vn;
        float lv = clamp((vn - 0.32) / 0.68, 0.0, 1.0);
        float lw = 0.18 * height * sqrt(max(sin(FX_DS_PI * lv), 0.0));
        float stalk = 0.011 - abs(us);
        float leaf = lw - abs(us);
        if (vn < 1.0) {
            if (leaf > stalk) {
                float polyp = 0.5 + 0.5 * sin(46.0 * vn - 3.5 * abs(us) / max(lw, 0.0001));
                edge = leaf - (1.0 - polyp) * 0.35 * lw * (1.0 - smoothstep(0.5, 2.0, wp / max(lw, 0.0001)));
                across = 0.7 * us / max(lw, 0.0001);
                tone = 0.3 + 0.69 * polyp;
            } else {
                edge = stalk;
                across = us / 0.011;
                part = 1.0;
            }
        }
    } else if (kind < 1.5) {
        float height = (0.3 + 0.45 * h3) * grow;
        float vn = v / height;
        float sw = 0.34 * height * (0.3 + 0.7 * smoothstep(0.0, 0.85, vn));
        edge = min(sw - abs(u), (1.0 - vn) * height);
        across = u / max(sw, 0.0001);
        float mesh = sin(7.0 * across + 12.0 * vn) * sin(7.0 * across - 12.0 * vn);
        tone = clamp(0.5 + 0.45 * mesh - 0.3 * smoothstep(0.88, 1.0, vn) * (1.0 - abs(across)), 0.0, 0.99);
    } else {
        float height = (0.6 + 0.7 * h3) * grow;
        for (int j = 0; j < 4; j++) {
            float fj = float(j);
            float hj = fx_deepsea_more(a, 5.0 + fj);
            float th = height * (0.55 + 0.45 * hj);
            float vn = v / th;
            float uj = (fj - 1.5) * 0.06 + 0.02 * sin(a * (fj + 1.0)) + (fj - 1.5) * 0.05 * vn * vn;
            float plume = smoothstep(0.86, 0.9, vn);
            float hw = 0.019 + 0.012 * plume;
            float e = min(hw - abs(u - uj), (1.0 - vn) * th);
            if (e > edge) {
                edge = e;
                across = (u - uj) / hw;
                part = plume > 0.5 ? 1.0 : 0.0;
                tone = 0.3 + 0.6 * hj;
            }
        }
    }
    float cov = clamp(edge / wp + 0.5, 0.0, 1.0) * (1.0 - smoothstep(9.0, 14.0, t));
    if (v < 0.0) cov = 0.0;
    if (cov <= 0.0) return none;
    return vec4(t, cov + 2.0 * kind, clamp(across, -1.0, 1.0), part + clamp(tone, 0.0, 0.99));
}

// The nearest floor life along the ray from where it came within 1.5 m of the floor.
vec4 fx_deepsea_cards(vec3 ro, vec3 d, float tz, float tg, float seed, vec3 w, float pix, float time) {
    vec4 best = vec4(FX_DS_FAR, 0.0, 0.0, 0.0);
    vec2 dd = vec2(d.x, d.z);
    if (length(dd) < 0.000001) return best;
    vec2 p = (vec2(ro.x, ro.z) + dd * tz) / 2.5;
    vec2 c = floor(p);
    float sx = dd.x > 0.0 ? 1.0 : -1.0;
    float sz = dd.y > 0.0 ? 1.0 : -1.0;
    float ix = abs(dd.x) > 0.000001 ? 2.5 / abs(dd.x) : 1e9;
    float iz = abs(dd.y) > 0.000001 ? 2.5 / abs(dd.y) : 1e9;
    float nx = abs(dd.x) > 0.000001 ? tz + (sx > 0.0 ? c.x + 1.0 - p.x : p.x - c.x) * ix : 1e9;
    float nz = abs(dd.y) > 0.000001 ? tz + (sz > 0.0 ? c.y + 1.0 - p.y : p.y - c.y) * iz : 1e9;
    float enter = tz;
    float limit = min(tg, 14.0);
    for (int i = 0; i < 8; i++) {
        if (enter > limit || enter > best.x) break;
        vec4 h = fx_deepsea_card(ro, d, c, seed, w, pix, time);
        if (h.x < best.x && h.x < tg) best = h;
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
    return best;
}

// ---- the creatures ----

float fx_deepsea_cap(vec3 p, vec3 a, vec3 b, float r) {
    vec3 ba = b - a;
    vec3 pa = p - a;
    float h = clamp(dot(pa, ba) / dot(ba, ba), 0.0, 1.0);
    return length(pa - ba * h) - r;
}

float fx_deepsea_ell(vec3 p, vec3 r) {
    float k0 = length(p / r);
    float k1 = length(p / (r * r));
    return k0 * (k0 - 1.0) / max(k1, 0.000001);
}

float fx_deepsea_smin(float a, float b, float k) {
    float h = max(k - abs(a - b), 0.0) / k;
    return min(a, b) - h * h * k * 0.25;
}

// The body's outline along it (0 snout, 1 the tail's root); sh = (depth, width, stalk, fork).
float fx_deepsea_prof(float sb, vec4 sh) {
    float k1 = 1.6 * sh.z / sh.x;
    float o;
    if (sb < 0.3) o = sqrt(sin(0.5 * FX_DS_PI * sb / 0.3));
    else if (sb < 0.85) o = mix(1.0, k1, (sb - 0.3) / 0.55);
    else o = mix(k1, 0.625 * k1, (sb - 0.85) / 0.15);
    return max(o, 0.06);
}

float fx_deepsea_sway(float s, vec4 mv) {
    return 0.82 * (0.09 * (0.12 - 0.35 * s + 1.25 * s * s) * sin(mv.x - 6.0 * s) + 0.16 * mv.y * s * s -
                   0.007 * sin(mv.x + 1.2) * (1.0 - s));
}

vec4 fx_deepsea_fishsh(float kind) {
    if (kind < 0.5) return vec4(0.2, 0.11, 0.07, 0.25);
    if (kind < 1.5) return vec4(0.18, 0.08, 0.05, 0.35);
    return vec4(0.1, 0.07, 0.045, 0.12);
}

// A fish: (distance, part).
vec2 fx_deepsea_fish(vec3 q, vec4 mv, vec4 sh) {
    float s = (0.5 - q.x) * 1.22;
    float z = q.z - fx_deepsea_sway(clamp(s, 0.0, 1.22), mv);
    float sb = clamp(s, 0.0, 1.0);
    float outline = fx_deepsea_prof(sb, sh);
    float hh = 0.41 * sh.x * outline * (q.y > 0.0 ? 0.92 : 1.05);
    float hw = 0.41 * sh.y * outline;
    float body = max((length(vec2(q.y / hh, z / hw)) - 1.0) * min(hh, hw), max(-s, s - 1.0) * 0.82);
    float yd = q.y / (0.82 * sh.x);
    float ay = abs(yd);
    float u = (s - 1.0) / 0.22;
    float yo = u < 0.23 ? 0.1 + 0.65 * u : mix(0.25, 0.55 + sh.w, (u - 0.23) / 0.77);
    float yi = (u - 0.41) / 0.59 * (0.55 + sh.w);
    float fin = max(max(ay - yo, yi - ay) * 0.82 * sh.x * 0.6, max(-u - 0.3, u - 1.0) * 0.18);
    float top;
    if (sb < 0.42) top = mix(0.44, 0.78, (sb - 0.32) / 0.1);
    else if (sb < 0.6) top = mix(0.78, 0.62, (sb - 0.42) / 0.18);
    else top = mix(0.62, 0.3, (sb - 0.6) / 0.06);
    fin = min(fin, max(max(yd - top, 0.3 - yd) * 0.82 * sh.x * 0.5, max(0.32 - s, s - 0.66) * 0.82));
    float bot = 0.62 - 2.6 * abs(sb - 0.68);
    fin = min(fin, max(max(-yd - bot, 0.2 + yd) * 0.82 * sh.x * 0.4, max(0.58 - s, s - 0.82) * 0.82));
    fin = max(fin, abs(z) - 0.004);
    return fin < body ? vec2(fin, 1.0) : vec2(body, 0.0);
}

vec2 fx_deepsea_angler(vec3 q, vec4 mv) {
    vec3 m = 4.5 * q + vec3(0.05, 0.0, 0.0);
    float taper = 1.0 - 0.45 * clamp((-0.1 - m.x) / 1.1, 0.0, 1.0);
    float body = fx_deepsea_ell(vec3(m.x, m.y / taper, m.z / taper), vec3(1.35, 1.0, 0.8)) * taper;
    body = fx_deepsea_smin(body, fx_deepsea_ell(m - vec3(0.8, -0.52, 0.0), vec3(0.68, 0.24, 0.62)), 0.15);
    float mouth = fx_deepsea_ell(m - vec3(1.25, -0.1, 0.0), vec3(0.5, 0.25, 0.66));
    float dist = body;
    float part = 0.0;
    if (-mouth > body) {
        dist = -mouth;
        part = 4.0;
    }
    float tx = clamp((-0.9 - m.x) / 1.3, 0.0, 1.0);
    float tz = m.z - (0.45 * sin(mv.x) + 0.6 * mv.y) * tx * tx;
    float tail = max(max(abs(m.y) - (0.2 + 0.42 * tx), abs(tz) - (0.08 - 0.045 * tx)), max(-2.2 - m.x, m.x + 0.85)) * 0.8;
    if (tail < dist) {
        dist = fx_deepsea_smin(dist, tail, 0.1);
        part = 1.0;
    }
    float az = abs(m.z);
    float zi = clamp(floor(az / 0.15), 0.0, 3.0);
    float zc = (zi + 0.5) * 0.15;
    float tl = 0.2 + 0.1 * fx_mod(zi, 2.0);
    float fu = (0.12 - m.y) / tl;
    float up = max(length(vec2(m.x - (1.31 - 1.2 * zc * zc), az - zc)) - 0.045 * (1.0 - fu), max(-fu, fu - 1.0) * tl);
    float zj = clamp(floor(az / 0.15 + 0.5), 1.0, 3.0);
    float zd = 0.15 * zj;
    float tk = 0.16 + 0.08 * fx_mod(zj, 2.0);
    float fl = (m.y + 0.36) / tk;
    float lo = max(length(vec2(m.x - (1.22 - 1.3 * zd * zd), az - zd)) - 0.04 * (1.0 - fl), max(-fl, fl - 1.0) * tk);
    float teeth = min(up, lo) * 0.8;
    if (teeth < dist) {
        dist = teeth;
        part = 3.0;
    }
    float eye = length(vec3(m.x - 0.8, m.y - 0.45, az - 0.47)) - 0.07;
    if (eye < dist) {
        dist = eye;
        part = 2.0;
    }
    float sw = 0.08 * sin(0.5 * mv.x);
    vec3 a1 = vec3(1.0, 1.5, 0.4 * sw);
    vec3 a2 = vec3(1.65, 1.6, 0.8 * sw);
    vec3 a3 = vec3(2.0, 1.3, sw);
    float stalk = min(min(fx_deepsea_cap(m, vec3(0.5, 0.9, 0.0), a1, 0.035), fx_deepsea_cap(m, a1, a2, 0.03)),
                      fx_deepsea_cap(m, a2, a3, 0.025));
    if (stalk < dist) {
        dist = stalk;
        part = 6.0;
    }
    float bulb = length(m - a3) - 0.1;
    if (bulb < dist) {
        dist = bulb;
        part = 5.0;
    }
    return vec2(dist / 4.5, part);
}

vec2 fx_deepsea_crab(vec3 q, vec4 mv) {
    vec3 m = 1.15 * q;
    vec3 p = vec3(m.x, m.y, abs(m.z));
    float side = m.z < 0.0 ? FX_DS_PI : 0.0;
    float dist = fx_deepsea_ell(p - vec3(0.0, 0.02, 0.0), vec3(0.36, 0.14, 0.28));
    float part = 0.0;
    float legs = 1e9;
    for (int j = 0; j < 4; j++) {
        float fj = float(j);
        float w = mv.x - 1.2 * fj + side;
        float lift = 0.05 * max(cos(w), 0.0);
        float x0 = -0.2 + 0.13 * fj;
        vec3 knee = vec3(1.3 * x0, 0.1 + lift, 0.42);
        legs = min(legs, fx_deepsea_cap(p, vec3(x0, -0.02, 0.22), knee, 0.024));
        legs = min(legs, fx_deepsea_cap(p, knee, vec3(1.55 * x0 + 0.06 * sin(w), -0.3 + lift, 0.56), 0.016));
    }
    if (legs < dist) {
        dist = legs;
        part = 6.0;
    }
    float claws = min(fx_deepsea_cap(p, vec3(0.28, -0.01, 0.2), vec3(0.42, 0.0, 0.3), 0.03),
                      fx_deepsea_ell(p - vec3(0.5, 0.02, 0.24), vec3(0.13, 0.055, 0.075)));
    if (claws < dist) {
        dist = claws;
        part = 7.0;
    }
    float eye = length(p - vec3(0.34, 0.11, 0.07)) - 0.028;
    if (eye < dist) {
        dist = eye;
        part = 2.0;
    }
    return vec2(dist / 1.15, part);
}

vec2 fx_deepsea_eel(vec3 q, vec4 mv) {
    float s = 0.5 - q.x;
    float sc = clamp(s, 0.0, 1.0);
    float z = q.z - (0.05 * (0.2 + 0.8 * sc) * sin(mv.x - 9.0 * sc) + 0.2 * mv.y * sc * sc);
    vec3 p = vec3(s, q.y, z);
    float tube = max(length(vec2(q.y, z)) - mix(0.02, 0.0035, smoothstep(0.12, 0.9, sc)), max(0.08 - s, s - 1.0));
    float jaws = fx_deepsea_smin(fx_deepsea_ell(p - vec3(0.075, 0.012, 0.0), vec3(0.075, 0.03, 0.04)),
                                 fx_deepsea_ell(p - vec3(0.085, -0.035, 0.0), vec3(0.085, 0.04, 0.045)), 0.02);
    float gape = fx_deepsea_ell(p - vec3(0.02, -0.012, 0.0), vec3(0.09, 0.018, 0.06));
    float dist = jaws;
    float part = 0.0;
    if (-gape > jaws) {
        dist = -gape;
        part = 4.0;
    }
    if (tube < dist) part = 0.0;
    dist = fx_deepsea_smin(dist, tube, 0.02);
    float eye = length(vec3(s - 0.025, q.y - 0.032, abs(z) - 0.026)) - 0.007;
    if (eye < dist) {
        dist = eye;
        part = 2.0;
    }
    float lamp = length(vec3(s - 0.992, q.y, z)) - 0.009;
    if (lamp < dist) {
        dist = lamp;
        part = 5.0;
    }
    return vec2(dist, part);
}

vec2 fx_deepsea_squid(vec3 q, vec4 mv) {
    float pulse = 1.0 + 0.07 * sin(mv.x);
    float dist = fx_deepsea_smin(fx_deepsea_ell(q - vec3(0.2, 0.0, 0.0), vec3(0.3, 0.07 * pulse, 0.07 * pulse)),
                                 fx_deepsea_ell(q - vec3(-0.1, 0.0, 0.0), vec3(0.075, 0.05, 0.06)), 0.03);
    float part = 0.0;
    float fz = abs(q.z);
    float flap = 0.16 * (fz - 0.03) * sin(2.0 * mv.x - 14.0 * fz);
    float fin = max((length(vec2((q.x - 0.37) / 0.11, (fz - 0.07) / 0.075)) - 1.0) * 0.075, abs(q.y - flap) - 0.004) * 0.8;
    if (fin < dist) {
        dist = fin;
        part = 1.0;
    }
    float eye = length(vec3(q.x + 0.095, q.y - 0.004, fz - 0.05)) - 0.027;
    if (eye < dist) {
        dist = eye;
        part = 2.0;
    }
    float s = clamp((-0.13 - q.x) / 0.3, 0.0, 1.0);
    float bz = q.z - 0.16 * mv.y * s * s;
    float rho = length(vec2(q.y, bz));
    float an = fx_mod(fx_atan2(bz, q.y) + FX_DS_PI / 8.0, FX_DS_PI / 4.0) - FX_DS_PI / 8.0;
    vec2 pl = vec2(rho * cos(an) - (0.022 + 0.03 * s + 0.018 * s * sin(mv.x - 5.0 * s)), rho * sin(an));
    float arm = max(length(pl) - mix(0.013, 0.003, s), max(q.x + 0.12, -0.43 - q.x)) * 0.8;
    float s2 = clamp((-0.13 - q.x) / 0.36, 0.0, 1.0);
    vec2 tl = vec2(q.y + 0.012 + 0.02 * s2 * sin(0.8 * mv.x - 4.0 * s2), abs(bz) - (0.02 + 0.035 * s2));
    float tentacle = max(length(tl) - mix(0.006, 0.004 + 0.012 * smoothstep(0.8, 0.95, s2), s2),
                         max(q.x + 0.12, -0.49 - q.x)) * 0.8;
    arm = min(arm, tentacle);
    if (arm < dist) {
        dist = fx_deepsea_smin(dist, arm, 0.012);
        part = 6.0;
    }
    return vec2(dist, part);
}

vec2 fx_deepsea_sdf(vec3 q, float kind, vec4 mv) {
    if (kind < 1.5) return fx_deepsea_fish(q, mv, fx_deepsea_fishsh(kind));
    if (kind < 2.5) return fx_deepsea_angler(q, mv);
    if (kind < 4.5) return fx_deepsea_crab(q, mv);
    if (kind < 5.5) return fx_deepsea_eel(q, mv);
    if (kind < 7.5) return fx_deepsea_fish(q, mv, fx_deepsea_fishsh(kind));
    return fx_deepsea_squid(q, mv);
}

float fx_deepsea_rough(vec3 q, float kind) {
    if (kind > 1.5 && kind < 2.5)
        return 0.005 * fx_deepsea_noise2(vec2(42.0 * q.x + 31.0 * q.z, 42.0 * q.y - 17.0 * q.z)) +
               0.012 * fx_deepsea_noise2(vec2(13.0 * q.x + 9.0 * q.z, 13.0 * q.y - 6.0 * q.z));
    if (kind > 3.5 && kind < 4.5) return 0.006 * fx_deepsea_noise2(vec2(60.0 * q.x, 60.0 * q.z + 40.0 * q.y));
    return 0.0;
}

vec4 fx_deepsea_fishskin(vec3 q, vec4 sh, vec3 base, float part, float foot) {
    if (part > 0.5 && part < 1.5) return vec4(base * 0.3, 0.2);
    float s = clamp((0.5 - q.x) * 1.22, 0.0, 1.0);
    float yn = q.y / (0.41 * sh.x * fx_deepsea_prof(s, sh));
    float tone = mix(0.6, 0.06, smoothstep(-0.5, 0.6, yn));
    float su = 34.0 * s;
    float row = floor(su);
    float sv = 5.0 * yn + 0.5 * fx_mod(row, 2.0);
    float scale = max(1.0 - length(vec2(su - row - 0.5, (fract(sv) - 0.5) * 1.4)) * 2.1, 0.0) *
                  (1.0 - smoothstep(0.3, 1.0, 34.0 * foot));
    float lat = exp(-60.0 * (yn - 0.1) * (yn - 0.1));
    vec4 skin = vec4(base * vec3(0.88, 0.96, 1.08) * (tone * (0.75 + 0.4 * scale) + 0.1 * lat), 0.5 + 0.6 * scale);
    if (length(vec3(q.x - 0.426, q.y - 0.082 * sh.x, abs(q.z) - 0.27 * sh.y)) < 0.13 * sh.x)
        skin = vec4(0.004, 0.004, 0.005, 2.5);
    return skin;
}

vec4 fx_deepsea_skin(vec3 q, float kind, float part, float seed, float foot) {
    if (kind < 0.5) return fx_deepsea_fishskin(q, fx_deepsea_fishsh(kind), vec3(0.11, 0.14, 0.18), part, foot);
    if (kind < 1.5) return fx_deepsea_fishskin(q, fx_deepsea_fishsh(kind), vec3(0.5, 0.6, 0.68), part, foot);
    if (kind > 5.5 && kind < 6.5)
        return fx_deepsea_fishskin(q, fx_deepsea_fishsh(kind), vec3(0.03, 0.035, 0.045), part, foot);
    if (kind < 2.5) {
        if (part > 5.5 && part < 6.5) return vec4(0.05, 0.04, 0.035, 0.4);
        if (part > 4.5 && part < 5.5) return vec4(0.6, 0.9, 0.85, 1.0);
        if (part > 3.5 && part < 4.5) return vec4(0.003, 0.002, 0.002, 0.0);
        if (part > 2.5 && part < 3.5) return vec4(0.72, 0.68, 0.55, 1.4);
        if (part > 1.5 && part < 2.5) return vec4(0.2, 0.34, 0.28, 2.5);
        float blot = fx_deepsea_noise2(vec2(7.0 * q.x + 5.0 * q.z, 7.0 * q.y - 3.0 * q.z));
        float c = (0.03 + 0.06 * blot) * (part > 0.5 ? 0.7 : 1.0);
        return vec4(c * vec3(1.15, 0.95, 0.85), 0.35);
    }
    if (kind < 4.5) {
        if (part > 1.5 && part < 2.5) return vec4(0.004, 0.004, 0.004, 2.5);
        float n = fx_deepsea_noise2(vec2(11.0 * q.x + 9.0 * seed, 11.0 * q.z));
        float gran = 3.0 * max(fx_deepsea_noise2(vec2(55.0 * q.x, 55.0 * q.z)) - 0.55, 0.0);
        float pale = part > 5.5 ? 0.75 : 1.0;
        return vec4((0.42 + 0.22 * n - 0.15 * gran) * pale, (0.1 + 0.07 * n - 0.04 * gran) * pale, 0.035 + 0.02 * n, 0.8);
    }
    if (kind < 5.5) {
        if (part > 4.5 && part < 5.5) return vec4(0.8, 0.2, 0.12, 1.0);
        if (part > 3.5 && part < 4.5) return vec4(0.004, 0.002, 0.002, 0.0);
        if (part > 1.5 && part < 2.5) return vec4(0.004, 0.004, 0.005, 2.5);
        return vec4(0.014, 0.013, 0.017, 0.25);
    }
    if (part > 1.5 && part < 2.5) return vec4(0.004, 0.004, 0.006, 3.0);
    float blot = fx_deepsea_noise2(vec2(7.0 * q.x + 4.0 * q.z, 9.0 * q.y - 5.0 * q.z));
    vec3 base = vec3(0.2, 0.028, 0.022) * (0.6 + 0.7 * blot) * (part > 5.5 ? 0.8 : (part > 0.5 ? 0.6 : 1.0));
    float spots = smoothstep(0.55, 0.72, fx_deepsea_noise2(vec2(46.0 * q.x + 27.0 * q.z, 46.0 * q.y - 17.0 * q.z))) *
                  (1.0 - smoothstep(0.3, 1.0, 46.0 * foot));
    return vec4(mix(base, vec3(0.09, 0.012, 0.012), spots), 0.6 + 2.4 * spots);
}

// The light a skin gives off for a glow of 1.
vec3 fx_deepsea_shine(vec3 q, float kind, float part, float seed, float foot) {
    vec3 col = fx_deepsea_lampcol(kind, seed);
    if (kind < 0.5) {
        if (part > 0.5) return vec3(0.0);
        float s = 1.22 * (0.5 - q.x);
        float fs = (s - 0.15) / 0.065;
        if (fs < -0.5 || fs > 9.5) return vec3(0.0);
        float ds = (fract(fs + 0.5) - 0.5) * 0.065 * 0.82;
        float dy = q.y + 0.2 * 0.38 * 0.82 * (1.0 - 0.5 * s);
        float r = max(0.009, foot);
        return col * 2.2 * exp(-(ds * ds + dy * dy) / (r * r)) * 0.009 * 0.009 / (r * r);
    }
    if ((kind > 1.5 && kind < 2.5) || (kind > 4.5 && kind < 5.5))
        return part > 4.5 && part < 5.5 ? col * 3.0 : vec3(0.0);
    if (kind > 5.5 && kind < 6.5) {
        float r = max(0.012, foot);
        vec3 e = vec3(q.x - 0.41, q.y + 0.004, abs(q.z) - 0.018);
        return col * 3.0 * exp(-dot(e, e) / (r * r)) * 0.012 * 0.012 / (r * r);
    }
    if (kind > 7.5 && kind < 8.5) {
        float r = max(0.01, foot);
        vec3 e = vec3(q.x + 0.085, q.y + 0.03, abs(q.z) - 0.04);
        return col * 2.0 * exp(-dot(e, e) / (r * r)) * 0.01 * 0.01 / (r * r);
    }
    return vec3(0.0);
}

// The place along a line from p0 (from the camera) along sdir nearest the ray, 0..1.
float fx_deepsea_nearest(vec3 p0, vec3 sdir, vec3 d) {
    float b = dot(d, sdir);
    return clamp((b * dot(d, p0) - dot(sdir, p0)) / max(dot(sdir, sdir) - b * b, 0.000001), 0.0, 1.0);
}

// A jellyfish: premultiplied colour and coverage.
vec4 fx_deepsea_jelly(vec3 oc, vec3 d, float L, vec3 ax, vec4 mv, float tmax, float pix, vec3 light) {
    float sq = max(sin(mv.x), 0.0);
    sq = sq * sq;
    float rb = 0.21 * L * (1.0 - 0.26 * sq);
    float hb = 0.17 * L * (0.9 + 0.25 * sq);
    vec3 bc = oc + ax * (0.5 * L - hb);
    vec3 col = fx_deepsea_jellycol(mv.w);
    vec3 flesh = mix(vec3(0.75), col, 0.5);
    vec3 e1 = normalize(cross(ax, abs(ax.x) > 0.9 ? vec3(0.0, 1.0, 0.0) : vec3(1.0, 0.0, 0.0)));
    vec3 e2 = cross(ax, e1);
    vec3 acc = vec3(0.0);
    float cov = 0.0;
    for (int j = 0; j < 9; j++) {
        float fj = float(j);
        bool arms = j == 8;
        float ang = fj * FX_DS_PI / 4.0 + 6.28 * mv.w;
        vec3 rd = arms ? vec3(0.0) : e1 * cos(ang) + e2 * sin(ang);
        vec3 p0 = bc + rd * 0.9 * rb - ax * 0.15 * hb;
        vec3 sdir = (arms ? -ax * 0.34 * L : -ax * 0.7 * L - rd * 0.4 * rb) + e1 * mv.y * 0.18 * L;
        float v = fx_deepsea_nearest(p0, sdir, d);
        vec3 pt = p0 + sdir * v + cross(ax, rd) * 0.035 * L * v * sin(11.0 * v - mv.x + 1.9 * fj) +
                  rd * 0.02 * L * v * sin(7.0 * v - 0.7 * mv.x + fj);
        float t = dot(pt, d);
        if (t <= 0.0 || t > tmax) continue;
        float dist = length(pt - d * t);
        float wd = arms ? 0.035 * L * (1.1 - v) : 0.004 * L * (1.25 - v);
        float wp = max(wd, 0.8 * pix * t);
        float a = (1.0 - smoothstep(0.5 * wp, 1.3 * wp, dist)) * wd / wp * (arms ? 0.3 : 0.5) * (1.0 - 0.8 * v * v);
        acc += (flesh * light + col * mv.z * (arms ? 0.5 : 0.35)) * a * (1.0 - cov);
        cov += a * (1.0 - cov);
    }
    float da = dot(d, ax);
    float oa = dot(bc, ax);
    vec3 dp = d - ax * da;
    vec3 op = bc - ax * oa;
    float ir = 1.0 / (rb * rb);
    float ih = 1.0 / (hb * hb);
    float qa = dot(dp, dp) * ir + da * da * ih;
    float qb = dot(op, dp) * ir + oa * da * ih;
    float disc = qb * qb - qa * (dot(op, op) * ir + oa * oa * ih - 1.0);
    if (disc > 0.0) {
        float sd = sqrt(disc);
        for (int k = 0; k < 2; k++) {
            float t = (k == 0 ? qb + sd : qb - sd) / qa;
            if (t <= 0.0 || t > tmax) continue;
            vec3 p = d * t - bc;
            float ya = dot(p, ax) / hb;
            vec3 pr = p - ax * ya * hb;
            float ang = fx_atan2(dot(pr, e1), dot(pr, e2));
            if (ya < -0.22 + 0.05 * cos(16.0 * ang)) continue;
            vec3 n = normalize(pr * ir + ax * ya * hb * ih);
            float ndv = abs(dot(n, d));
            float rim = 1.0 - smoothstep(-0.2, 0.25, ya);
            float ribs = 0.5 + 0.5 * cos(16.0 * ang);
            float ring = exp(-30.0 * (ya - 0.55) * (ya - 0.55)) * (0.6 + 0.4 * cos(4.0 * ang));
            float thick = 0.06 + 0.07 * ribs * (1.0 - ya * ya) + 0.3 * rim + 0.25 * ring;
            float a = 1.0 - exp(-thick / max(ndv, 0.1));
            vec3 c = flesh * light + col * mv.z * (0.12 + 0.5 * rim + 0.16 * ribs + 0.3 * ring);
            acc = acc * (1.0 - a) + c * a;
            cov = cov * (1.0 - a) + a;
        }
    }
    return vec4(acc, cov);
}

// A siphonophore: a long chain of small bells.
vec4 fx_deepsea_chain(vec3 oc, vec3 d, float L, vec3 ax, vec4 mv, float tmax, float pix, vec3 light) {
    vec3 e1 = normalize(cross(ax, abs(ax.y) > 0.9 ? vec3(1.0, 0.0, 0.0) : vec3(0.0, 1.0, 0.0)));
    vec3 e2 = cross(ax, e1);
    vec3 p0 = oc + ax * 0.5 * L;
    vec3 sdir = -ax * L;
    float v = fx_deepsea_nearest(p0, sdir, d);
    vec3 off = vec3(0.0);
    float t = 0.0;
    for (int k = 0; k < 2; k++) {
        vec3 pt = p0 + sdir * v + e2 * 0.045 * L * sin(14.0 * v - mv.x) +
                  e1 * (0.03 * L * cos(10.0 * v - 0.75 * mv.x) + 0.15 * mv.y * L * v * v);
        t = dot(pt, d);
        off = pt - d * t;
        if (k == 0) v = clamp(v + dot(off, ax) / L, 0.0, 1.0);
    }
    if (t <= 0.0 || t > tmax) return vec4(0.0);
    float dist = length(off);
    float along = (fract(70.0 * v) - 0.5) * L / 70.0;
    float rb = 0.005 * L;
    float wp = max(rb, 0.8 * pix * t);
    float g = exp(-(dist * dist + along * along) / (wp * wp)) * rb / wp;
    float stem = (1.0 - smoothstep(0.3 * wp, 0.8 * wp, dist)) * rb / wp * 0.25;
    float on = 0.5 + 0.5 * sin(2.0 * mv.x - 24.0 * v);
    float ends = smoothstep(0.0, 0.03, v) * (1.0 - smoothstep(0.97, 1.0, v));
    float cov = clamp((0.5 * g + stem) * ends, 0.0, 1.0);
    vec3 c = (vec3(0.5, 0.6, 0.65) * light +
              vec3(0.5, 0.78, 1.0) * mv.z * (0.15 + 0.85 * on * on) * 1.6 * g / max(0.5 * g + stem, 0.0001)) * cov;
    return vec4(c, cov);
}

vec3 fx_deepsea_rainbow(float h) {
    float x = 6.0 * fract(h);
    return vec3(clamp(abs(x - 3.0) - 1.0, 0.0, 1.0), clamp(2.0 - abs(x - 2.0), 0.0, 1.0), clamp(2.0 - abs(x - 4.0), 0.0, 1.0));
}

// A comb jelly: a clear egg with eight rows of combs that break the lamps' light into colours.
vec4 fx_deepsea_comb(vec3 oc, vec3 d, float L, vec3 ax, vec4 mv, float tmax, vec3 ambient, vec3 lit) {
    float ra = 0.48 * L;
    float rb = 0.25 * L * (1.0 + 0.04 * sin(mv.x));
    vec3 e1 = normalize(cross(ax, abs(ax.x) > 0.9 ? vec3(0.0, 1.0, 0.0) : vec3(1.0, 0.0, 0.0)));
    vec3 e2 = cross(ax, e1);
    float da = dot(d, ax);
    float oa = dot(oc, ax);
    vec3 dp = d - ax * da;
    vec3 op = oc - ax * oa;
    float ir = 1.0 / (rb * rb);
    float ih = 1.0 / (ra * ra);
    float qa = dot(dp, dp) * ir + da * da * ih;
    float qb = dot(op, dp) * ir + oa * da * ih;
    float disc = qb * qb - qa * (dot(op, op) * ir + oa * oa * ih - 1.0);
    vec3 acc = vec3(0.0);
    float cov = 0.0;
    if (disc <= 0.0) return vec4(0.0);
    float sd = sqrt(disc);
    for (int k = 0; k < 2; k++) {
        float t = (k == 0 ? qb + sd : qb - sd) / qa;
        if (t <= 0.0 || t > tmax) continue;
        vec3 p = d * t - oc;
        float ya = dot(p, ax) / ra;
        vec3 pr = p - ax * ya * ra;
        float ang = fx_atan2(dot(pr, e1), dot(pr, e2));
        vec3 n = normalize(pr * ir + ax * ya * ra * ih);
        float ndv = abs(dot(n, d));
        float row = smoothstep(0.82, 1.0, cos(8.0 * ang)) * (1.0 - smoothstep(0.72, 0.9, abs(ya)));
        float beat = 0.6 + 0.4 * sin(70.0 * ya - 5.0 * mv.x);
        float a = 1.0 - exp(-(0.035 + 0.25 * row) / max(ndv, 0.12));
        vec3 c = vec3(0.7, 0.82, 0.88) * (ambient + 0.05 * lit) +
                 fx_deepsea_rainbow(2.2 * ya + 0.16 * ang - 0.3 * mv.x) * lit * 1.6 * row * beat +
                 vec3(0.25, 0.75, 0.9) * mv.z * 0.12 * row * beat;
        acc = acc * (1.0 - a) + c * a;
        cov = cov * (1.0 - a) + a;
    }
    return vec4(acc, cov);
}

// The leviathan, far off: (distance to its surface, coverage, place along it, its row of lights).
vec4 fx_deepsea_giant(vec3 oc, vec3 d, float L, vec3 ax, vec4 mv, float pix) {
    vec3 e1 = normalize(cross(ax, abs(ax.y) > 0.9 ? vec3(1.0, 0.0, 0.0) : vec3(0.0, 1.0, 0.0)));
    vec3 e2 = cross(ax, e1);
    vec3 p0 = oc + ax * 0.5 * L;
    vec3 sdir = -ax * L;
    float v = fx_deepsea_nearest(p0, sdir, d);
    vec3 off = vec3(0.0);
    float t = 0.0;
    for (int k = 0; k < 2; k++) {
        vec3 pt = p0 + sdir * v + e1 * L * (0.035 * v * sin(6.0 * v - mv.x) + 0.1 * mv.y * v * v);
        t = dot(pt, d);
        off = pt - d * t;
        if (k == 0) v = clamp(v + dot(off, ax) / L, 0.0, 1.0);
    }
    vec4 none = vec4(FX_DS_FAR, 0.0, 0.0, 0.0);
    if (t <= 0.0) return none;
    float dist = length(off);
    float hv = clamp(v / 0.1, 0.0, 1.0);
    float r = L * (0.05 * sqrt(hv * (2.0 - hv)) * mix(1.0, 0.1, smoothstep(0.22, 0.95, v)) +
                   0.03 * smoothstep(0.93, 0.97, v) * (1.0 - smoothstep(0.985, 1.0, v)));
    float wp = max(pix * t, 0.000001);
    float cov = clamp((r - dist) / wp + 0.5, 0.0, 1.0);
    if (cov <= 0.0) return none;
    float ts = t - sqrt(max(r * r - dist * dist, 0.0));
    cov *= smoothstep(26.0, 34.0, ts) * (1.0 - smoothstep(76.0, 88.0, ts));
    float along = (fract(34.0 * v) - 0.5) * L / 34.0;
    float dy = dot(off, e2) - 0.3 * r;
    float wl = max(0.004 * L, wp);
    float lights = exp(-(along * along + dy * dy) / (wl * wl)) * 0.004 * L / wl * smoothstep(0.06, 0.12, v) *
                   (1.0 - smoothstep(0.8, 0.92, v));
    return vec4(ts, cov, v, lights);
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

    // What the ray meets, nearest first: the floor, a formation nearer than it, the floor life
    // near the floor, the solid creatures (the leviathan met as a far silhouette).
    vec2 gr = fx_deepsea_ground(ro, d, seed, pix);
    float tg = gr.x;
    float tz = gr.y;
    vec4 fr = fx_deepsea_formation(ro, d, seed, pix, tg);
    float tbest = fr.y >= 1.0 ? fr.x : tg;
    vec4 card = vec4(FX_DS_FAR, 0.0, 0.0, 0.0);
    vec3 wr = vec3(0.0);
    bool looked = false;
    if (tz < 14.0 && dq > 0.45) {
        looked = true;
        vec3 pw = ro + d * min(tg, 14.0);
        wr = fx_deepsea_region(vec2(pw.x, pw.z), seed);
        card = fx_deepsea_cards(ro, d, tz, tbest, seed, wr, pix, time);
    }
    float kb = -1.0;
    float kg = -1.0;
    vec3 gem = vec3(0.0);
    float steps = max(10.0, floor(28.0 * dq + 0.5));
    for (int k = 0; k < 48; k++) {
        float fk = float(k);
        if (fk >= count) break;
        vec4 body = scn_v(FX_DS_BODY + fk);
        vec4 head = scn_v(FX_DS_HEAD + fk);
        float kind = head.w;
        if ((kind > 2.5 && kind < 3.5) || (kind > 6.5 && kind < 7.5) || (kind > 8.5 && kind < 10.5) || kind > 11.5)
            continue;
        vec3 f = vec3(head.x, head.y, head.z);
        float len = body.w;
        if (len <= 0.0 || dot(f, f) < 0.25) continue;
        vec3 c = vec3(body.x, body.y, body.z);
        if (kind > 3.5 && kind < 4.5) {
            vec2 ocx = vec2(c.x - ro.x, c.z - ro.z);
            vec2 dx = vec2(d.x, d.z);
            float cr = ocx.x * dx.y - ocx.y * dx.x;
            if (cr * cr > 0.36 * len * len * dot(dx, dx)) continue;
            c.y = fx_deepsea_floor(vec2(c.x, c.z), seed) + 0.27 * len;
        }
        float rs = 0.6 * len;
        vec3 oc = c - ro;
        float tb = dot(oc, d);
        float h2 = dot(oc, oc) - tb * tb;
        if (h2 > rs * rs || tb + rs < 0.0) continue;
        float hs = sqrt(rs * rs - h2);
        if (tb - hs > tbest) continue;
        vec4 mv = scn_v(FX_DS_MOVE + fk);
        if (kind > 10.5) {
            vec4 gi = fx_deepsea_giant(oc, d, len, f, mv, pix);
            if (gi.y > 0.0 && gi.x < tbest && gi.x < fr.x) {
                fr = vec4(gi.x, gi.y, 0.0, 0.0);
                kg = fk;
                float on = 0.5 + 0.5 * sin(1.5 * mv.x - 20.0 * gi.z);
                gem = vec3(0.4, 0.8, 1.0) * gi.w * mv.z * bio * (0.2 + 0.8 * on * on) * 0.5 *
                      exp(-0.45 * sig.y * gi.x);
                if (gi.y >= 1.0) {
                    tbest = gi.x;
                    kb = -1.0;
                }
            }
            continue;
        }
        bool long_one = kind < 1.5 || (kind > 4.5 && kind < 6.5) || kind > 7.5;
        if (long_one) {
            float fd = dot(f, d);
            float sx = clamp((fd * tb - dot(f, oc)) / max(1.0 - fd * fd, 0.0001), -len * 0.5, len * 0.5);
            vec3 ax = c + f * sx - ro;
            float near = (kind > 4.5 && kind < 5.5) ? 0.11 + 0.2 * abs(mv.y) : 0.19 + 0.13 * abs(mv.y);
            float along = dot(ax, d);
            vec3 miss = ax - d * along;
            if (dot(miss, miss) > near * near * len * len) continue;
        }
        vec3 upv = abs(f.y) > 0.95 ? vec3(1.0, 0.0, 0.0) : vec3(0.0, 1.0, 0.0);
        vec3 r = normalize(cross(f, upv));
        vec3 u = cross(r, f);
        vec3 rc = ro - c;
        vec3 lo = vec3(dot(rc, f), dot(rc, u), dot(rc, r)) / len;
        vec3 ld = vec3(dot(d, f), dot(d, u), dot(d, r));
        float t = max(tb - hs, 0.0) / len;
        float t1 = min(tb + hs, tbest) / len;
        for (int i = 0; i < 28; i++) {
            if (float(i) >= steps || t > t1) break;
            float ds = fx_deepsea_sdf(lo + ld * t, kind, mv).x;
            if (ds < max(0.0006, 0.6 * pix * t)) {
                tbest = t * len;
                kb = fk;
                break;
            }
            t += 0.85 * ds;
        }
    }
    bool veil = fr.y >= 1.0 && fr.x <= tbest;
    float ca = 0.0;
    if (card.x < tbest) {
        ca = fx_mod(card.y, 2.0);
        if (kb >= 0.0 || veil) ca = ca >= 0.5 ? 1.0 : 0.0;
        if (ca >= 0.5) {
            tbest = card.x;
            kb = -1.0;
        }
    }
    bool front = ca >= 0.5;

    // The surface.
    vec3 colour = vec3(0.0);
    vec3 sp = ro + d * tbest;
    vec3 sn = vec3(0.0, 1.0, 0.0);
    vec3 salb = vec3(0.0);
    float sgl = 0.0;
    if (kb >= 0.0) {
        vec4 body = scn_v(FX_DS_BODY + kb);
        vec4 head = scn_v(FX_DS_HEAD + kb);
        vec4 mv = scn_v(FX_DS_MOVE + kb);
        mv.z *= bio;
        float kind = head.w;
        float len = body.w;
        vec3 f = vec3(head.x, head.y, head.z);
        vec3 c = vec3(body.x, body.y, body.z);
        if (kind > 3.5 && kind < 4.5) c.y = fx_deepsea_floor(vec2(c.x, c.z), seed) + 0.27 * len;
        vec3 upv = abs(f.y) > 0.95 ? vec3(1.0, 0.0, 0.0) : vec3(0.0, 1.0, 0.0);
        vec3 r = normalize(cross(f, upv));
        vec3 u = cross(r, f);
        vec3 sc = sp - c;
        vec3 q = vec3(dot(sc, f), dot(sc, u), dot(sc, r)) / len;
        float foot = pix * tbest / len;
        float e = max(0.002, foot);
        vec2 here = fx_deepsea_sdf(q, kind, mv);
        float d0 = here.x + fx_deepsea_rough(q, kind);
        float dx = fx_deepsea_sdf(q + vec3(e, 0.0, 0.0), kind, mv).x + fx_deepsea_rough(q + vec3(e, 0.0, 0.0), kind);
        float dy = fx_deepsea_sdf(q + vec3(0.0, e, 0.0), kind, mv).x + fx_deepsea_rough(q + vec3(0.0, e, 0.0), kind);
        float dz = fx_deepsea_sdf(q + vec3(0.0, 0.0, e), kind, mv).x + fx_deepsea_rough(q + vec3(0.0, 0.0, e), kind);
        vec3 ln = vec3(dx - d0, dy - d0, dz - d0);
        ln = ln / max(length(ln), 0.000001);
        sn = normalize(f * ln.x + u * ln.y + r * ln.z);
        vec4 skin = fx_deepsea_skin(q, kind, here.y, mv.w, foot);
        salb = vec3(skin.x, skin.y, skin.z);
        sgl = skin.w;
        colour = salb * amb * (2.2 + 0.8 * sn.y) + fx_deepsea_lights(sp, sn, -d, salb, sgl, kb, sig, count, bio) +
                 salb * fx_deepsea_farlight(sp, sn, sig, seed, flick, water.w, bio, ro) * 0.3183 +
                 fx_deepsea_shine(q, kind, here.y, mv.w, foot) * mv.z;
    } else if (tbest < FX_DS_FAR) {
        vec3 emit = vec3(0.0);
        if (!front && veil && kg >= 0.0) {
            sn = -d;
            salb = vec3(0.012, 0.014, 0.018);
            emit = gem;
        } else if (!front && veil) {
            vec3 n = vec3(fr.z, sqrt(max(1.0 - fr.z * fr.z - fr.w * fr.w, 0.0)), fr.w);
            float crust = fx_deepsea_noise2(vec2(2.0 * sp.x + sp.z, 2.0 * sp.y));
            float grit = fx_deepsea_noise2(vec2(9.0 * sp.x - 7.0 * sp.z, 11.0 * sp.y));
            salb = vec3(0.06, 0.055, 0.05) * (0.5 + 0.6 * crust + 0.4 * grit);
            sn = normalize(n + vec3(grit - 0.5, 0.0, crust - 0.5) * 0.5);
        } else {
            if (ca < 1.0) {
                vec3 pf = ro + d * tg;
                vec2 pp = vec2(pf.x, pf.z);
                float wide = pix * tg / max(-d.y, 0.15);
                vec4 sl = fx_deepsea_slope(pp, seed);
                vec4 st = fx_deepsea_silt(pp, sl.y, wide);
                vec3 w = looked ? wr : fx_deepsea_region(pp, seed);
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
            if (ca > 0.0) {
                float ck = floor(card.y / 2.0);
                float cp = floor(card.w);
                float ct = card.w - cp;
                float across = card.z;
                vec2 dn = normalize(vec2(d.x, d.z));
                float rd = sqrt(max(1.0 - across * across, 0.0));
                vec3 cn = normalize(vec3(-dn.y * across - dn.x * rd, 0.25, dn.x * across - dn.y * rd));
                vec3 cc;
                float cg;
                vec3 ce = vec3(0.0);
                if (ck > 0.5 && ck < 1.5) {
                    cc = vec3(0.3, 0.35, 0.36) * (0.25 + 0.75 * ct);
                    cg = 0.5;
                } else if (ck < 0.5) {
                    if (cp > 0.5) {
                        cc = vec3(0.4, 0.32, 0.24);
                    } else {
                        cc = mix(vec3(0.45, 0.14, 0.07), vec3(0.75, 0.42, 0.26), ct);
                        ce = vec3(0.1, 0.75, 0.6) * ct * ct * 0.012 * bio * water.w *
                             (0.6 + 0.4 * sin(0.7 * flick + 3.0 * sp.x + 9.0 * sp.y));
                    }
                    cg = 0.3;
                } else if (cp > 0.5) {
                    cc = vec3(0.5, 0.03, 0.02);
                    cg = 0.3;
                } else {
                    cc = vec3(0.3, 0.28, 0.23) * (0.5 + 0.5 * ct);
                    cg = 0.25;
                }
                salb = mix(salb, cc, ca);
                sn = normalize(mix(sn, cn, ca));
                sgl = mix(sgl, cg, ca);
                emit = ce * ca;
            }
        }
        colour = salb * amb * (2.2 + 0.8 * sn.y) + fx_deepsea_lights(sp, sn, -d, salb, sgl, -1.0, sig, count, bio) +
                 salb * fx_deepsea_farlight(sp, sn, sig, seed, flick, water.w, bio, ro) * 0.3183 + emit;
    }
    if (tbest < FX_DS_FAR && lk.x > 0.0) {
        colour += fx_deepsea_lamplit(sp, sn, -d, salb, sgl, lp0, la, lk, sig);
        colour += fx_deepsea_lamplit(sp, sn, -d, salb, sgl, lp1, la, lk, sig);
    }
    float tsurf = tbest;

    // The water between the camera and the surface.
    vec2 mu = vec2(0.3 * ro.x + 0.2 * ro.z + 9.0 * d.x + 0.06 * time, 2.0 * ro.y + 18.0 * d.y);
    float murk = 1.0 + 0.2 * sin(0.9 * mu.x + 1.7 * sin(0.6 * mu.y)) + 0.2 * sin(1.3 * mu.y + 0.5 * mu.x);
    vec3 fog = amb * (0.5 + haze) * murk;
    vec3 thin = (kg >= 0.0 && veil && !front && kb < 0.0) ? vec3(0.3 * sig.y) : sig;
    colour = colour * exp(-sig * tsurf) + fog * (1.0 - exp(-thin * tsurf));
    vec3 lit = fx_deepsea_scatter(ro, d, tsurf, sig, count, bio) * (0.6 + 0.8 * haze) +
               fx_deepsea_farscatter(ro, d, tsurf, sig, seed, flick, water.w, bio) * (0.6 + 0.8 * haze) * murk;
    vec3 shafts = (fx_deepsea_beams(ro, d, tsurf, lp0, la, lk, sig) + fx_deepsea_beams(ro, d, tsurf, lp1, la, lk, sig)) *
                  FX_DS_BEAMSCAT * (0.5 + haze) * murk;
    colour += lit + shafts;
    if (fr.y > 0.0 && fr.y < 1.0 && fr.x < tsurf) {
        vec3 thick = kg >= 0.0 ? vec3(0.3 * sig.y) : sig;
        vec3 edge = fog * (1.0 - exp(-thick * fr.x)) + lit * fr.x / max(tsurf, 0.001) +
                    shafts * (1.0 - exp(-0.3 * fr.x));
        if (kg >= 0.0) edge += gem;
        colour = mix(colour, edge, fr.y);
    }

    // The soft creatures, laid over in block order; the shrimp swarms as specks.
    for (int k = 0; k < 48; k++) {
        float fk = float(k);
        if (fk >= count) break;
        vec4 head = scn_v(FX_DS_HEAD + fk);
        float kind = head.w;
        bool jelly = kind > 2.5 && kind < 3.5;
        bool chain = (kind > 6.5 && kind < 7.5) || kind > 11.5;
        bool comb = kind > 8.5 && kind < 9.5;
        bool swarm = kind > 9.5 && kind < 10.5;
        if (!(jelly || chain || comb || swarm)) continue;
        vec4 body = scn_v(FX_DS_BODY + fk);
        vec3 hf = vec3(head.x, head.y, head.z);
        float len = body.w;
        if (len <= 0.0 || dot(hf, hf) < 0.25) continue;
        vec3 c = vec3(body.x, body.y, body.z);
        vec3 oc = c - ro;
        float tb = dot(oc, d);
        float rs = 0.6 * len;
        float h2 = dot(oc, oc) - tb * tb;
        if (h2 > rs * rs || tb + rs < 0.0) continue;
        float hs = sqrt(rs * rs - h2);
        if (tb - hs > tsurf) continue;
        vec4 mv = scn_v(FX_DS_MOVE + fk);
        mv.z *= bio;
        if (swarm) {
            colour += fx_deepsea_specks(ro, d, c, 0.2 * len, max(tb - hs, 0.0), min(tb + hs, tsurf), pix, 1.43, len, mv,
                                        amb, sig, lp0, lp1, la, lk);
            continue;
        }
        float fd = dot(hf, d);
        float sx = clamp((fd * tb - dot(hf, oc)) / max(1.0 - fd * fd, 0.0001), -len * 0.5, len * 0.5);
        vec3 ax = oc + hf * sx;
        vec3 miss = ax - d * dot(ax, d);
        float near = jelly ? 0.3 + 0.18 * abs(mv.y) : (comb ? 0.3 : 0.08 + 0.16 * abs(mv.y));
        if (dot(miss, miss) > near * near * len * len) continue;
        vec3 lamps = fx_deepsea_beam(c, lp0, la, lk, sig) + fx_deepsea_beam(c, lp1, la, lk, sig);
        vec3 lt = 3.0 * amb + fx_deepsea_farlight(c, -d, sig, seed, flick, water.w, bio, ro) * 0.3 + 0.12 * lamps;
        vec3 tr = exp(-sig * max(tb, 0.0));
        vec4 soft;
        if (jelly) soft = fx_deepsea_jelly(oc, d, len, hf, mv, tsurf, pix, lt);
        else if (comb) soft = fx_deepsea_comb(oc, d, len, hf, mv, tsurf, 3.0 * amb, lamps);
        else soft = fx_deepsea_chain(oc, d, len, hf, mv, tsurf, pix, lt);
        if (kind > 11.5) {
            tr = exp(vec3(-0.45 * sig.y * max(tb, 0.0)));
            soft = soft * 0.3 * smoothstep(26.0, 34.0, tb) * (1.0 - smoothstep(76.0, 88.0, tb));
        }
        colour = colour * (1.0 - soft.w) + vec3(soft.x, soft.y, soft.z) * tr + fog * (1.0 - tr) * soft.w;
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
