// The planetarium scene program: the solar system as a camera in space sees it, every pixel a
// ray of the one desktop-wide camera of the scene block. The sky (three layers of stars on a
// cube, the Milky Way where the galactic plane lies, the illustrated style's dust clouds), the
// Sun's face and corona, the bodies (ground and cloud tops from their maps, soft terminators,
// eclipses, single scattering in their air, Saturn's rings as a slab), the comets' comas and
// tails, the lens's glare, flare and ghosts, the tone curve and grain.
// This text is both the GPU program and, included by render/fx/planetarium_twin.cpp, its CPU
// twin; it keeps to what render/fx/glsl_cpu.h can compile. Covered by
// render/fx/test/programs_gpu_test.cpp and render/fx/test/planetarium_test.cpp.

const float FX_PL_PI = 3.14159265;

// ---- hashes and noise ----

float fx_planetarium_hash2(vec2 p) {
    vec3 q = fract(vec3(p.x, p.y, p.x) * 0.1031);
    q = q + dot(q, vec3(q.y, q.z, q.x) + 33.33);
    return fract((q.x + q.y) * q.z);
}

// The 3-to-1 hash from its input already scaled and reduced, fract(p * 0.1031): the corners
// of a noise cell and the keys of a star share those components, so each is reduced once.
float fx_planetarium_hash3q(vec3 q) {
    q = q + dot(q, vec3(q.z, q.y, q.x) + 31.32);
    return fract((q.x + q.y) * q.z);
}

float fx_planetarium_hash3(vec3 p) { return fx_planetarium_hash3q(fract(p * 0.1031)); }

float fx_planetarium_noise(vec3 p) {
    vec3 i = floor(p);
    vec3 f = p - i;
    vec3 u = f * f * (3.0 - 2.0 * f);
    vec3 q0 = fract(i * 0.1031);
    vec3 q1 = fract((i + 1.0) * 0.1031);
    float a = fx_planetarium_hash3q(q0);
    float b = fx_planetarium_hash3q(vec3(q1.x, q0.y, q0.z));
    float c = fx_planetarium_hash3q(vec3(q0.x, q1.y, q0.z));
    float d = fx_planetarium_hash3q(vec3(q1.x, q1.y, q0.z));
    float e = fx_planetarium_hash3q(vec3(q0.x, q0.y, q1.z));
    float g = fx_planetarium_hash3q(vec3(q1.x, q0.y, q1.z));
    float h = fx_planetarium_hash3q(vec3(q0.x, q1.y, q1.z));
    float k = fx_planetarium_hash3q(q1);
    float lo = mix(mix(a, b, u.x), mix(c, d, u.x), u.y);
    float hi = mix(mix(e, g, u.x), mix(h, k, u.x), u.y);
    return mix(lo, hi, u.z);
}

float fx_planetarium_fbm(vec3 p) {
    return (0.5 * fx_planetarium_noise(p) + 0.25 * fx_planetarium_noise(2.03 * p + vec3(17.1, 3.7, 9.2)) +
            0.125 * fx_planetarium_noise(4.01 * p + vec3(5.3, 21.9, 1.4)) +
            0.0625 * fx_planetarium_noise(8.05 * p + vec3(11.8, 6.1, 29.5))) *
           1.0666667;
}

// ---- the sky ----

vec3 fx_planetarium_stars(vec3 d, float cells, float fill, float gain, float sigma) {
    vec3 a = abs(d);
    vec3 u;
    float face;
    if (a.x >= a.y && a.x >= a.z) {
        u = vec3(d.y, d.z, d.x);
        face = d.x > 0.0 ? 0.0 : 1.0;
    } else if (a.y >= a.z) {
        u = vec3(d.z, d.x, d.y);
        face = d.y > 0.0 ? 2.0 : 3.0;
    } else {
        u = vec3(d.x, d.y, d.z);
        face = d.z > 0.0 ? 4.0 : 5.0;
    }
    float m = abs(u.z);
    vec2 st = vec2(u.x, u.y) / m * 0.5 + 0.5;
    vec2 cell = floor(st * cells);
    vec3 key = vec3(cell.x, cell.y, 7.0 * face + cells);
    vec3 kq = fract(key * 0.1031);
    float h0 = fx_planetarium_hash3q(kq);
    if (h0 > fill) return vec3(0.0);
    float h1 = fx_planetarium_hash3q(vec3(fract((key.x + 13.0) * 0.1031), kq.y, kq.z));
    float h2 = fx_planetarium_hash3q(vec3(kq.x, fract((key.y + 29.0) * 0.1031), kq.z));
    float h3 = fx_planetarium_hash3q(vec3(kq.x, kq.y, fract((key.z + 41.0) * 0.1031)));
    vec2 sp = (cell + 0.18 + 0.64 * vec2(h1, h2)) / cells * 2.0 - 1.0;
    vec3 sd = normalize(vec3(sp.x, sp.y, 1.0));
    vec3 pd = vec3(u.x, u.y, m);
    float x = length(pd - sd) / min(sigma, 0.1 / cells);
    if (x > 6.0) return vec3(0.0);
    float flux = gain * pow(max(h0 / fill, 0.004), -0.62);
    float t = h3 * h3 * (0.55 + 0.45 * min(flux / (6.0 * gain), 1.0));
    vec3 warm = mix(vec3(1.0, 0.56, 0.32), vec3(1.0, 0.93, 0.84), smoothstep(0.0, 0.25, t));
    vec3 colour = mix(warm, vec3(0.72, 0.82, 1.0), smoothstep(0.3, 0.9, t));
    return colour * flux * (exp(-x * x * 0.5) + 0.012 / (1.0 + x * x));
}

vec3 fx_planetarium_galaxy(vec3 d) {
    vec3 gn = vec3(-0.867666, -0.000352, 0.497150);
    vec3 gc = vec3(-0.054874, -0.993821, -0.096477);
    vec3 gy = cross(gn, gc);
    float sb = dot(d, gn);
    float cl = dot(d, gc);
    float sl = dot(d, gy);
    float toward = 0.5 + 0.5 * cl;
    float disc = exp(-abs(sb) / (0.085 + 0.075 * toward * toward)) * (0.22 + 0.78 * toward * toward);
    float bulge = cl > 0.0 ? exp(-(sl * sl / 0.075 + sb * sb / 0.034)) : 0.0;
    float glow = disc + 1.4 * bulge;
    if (glow < 0.004) return vec3(0.0);
    float clouds = fx_planetarium_fbm(7.0 * d + vec3(3.1, 8.2, 1.7));
    float fine = fx_planetarium_fbm(23.0 * d + vec3(9.4, 2.2, 6.3));
    float lane = fx_planetarium_fbm(vec3(5.0 * sl, 16.0 * sb, 5.0 * cl) + vec3(4.4, 1.9, 7.7));
    float dust = smoothstep(0.42, 0.66, lane) * exp(-sb * sb / 0.012) * (0.35 + 0.65 * toward);
    float light = glow * (0.35 + 1.3 * clouds * clouds) * (0.7 + 0.6 * fine);
    vec3 colour = mix(vec3(0.62, 0.74, 1.0), vec3(1.0, 0.82, 0.58), clamp(1.3 * bulge + 0.25 * toward, 0.0, 1.0));
    colour = mix(colour, vec3(1.0, 0.62, 0.42), 0.5 * dust);
    return colour * light * (1.0 - 0.88 * dust) * 0.32;
}

vec3 fx_planetarium_dustclouds(vec3 d) {
    float a = fx_planetarium_fbm(2.2 * d + vec3(5.1, 1.3, 8.8));
    float b = fx_planetarium_fbm(5.3 * d + vec3(2.7, 9.1, 0.4));
    float warm = smoothstep(0.38, 0.78, a) * (0.55 + 0.45 * b);
    float blue = smoothstep(0.62, 0.85, fx_planetarium_fbm(3.4 * d + vec3(7.7, 3.3, 1.1))) * (1.0 - warm);
    return vec3(0.55, 0.36, 0.17) * 0.16 * warm + vec3(0.10, 0.16, 0.30) * 0.10 * blue;
}

vec3 fx_planetarium_sky(vec3 d, float pix) {
    float sigma = 0.6 * pix;
    return fx_planetarium_galaxy(d) + fx_planetarium_stars(d, 22.0, 0.14, 0.8, 1.2 * sigma) +
           fx_planetarium_stars(d, 78.0, 0.22, 0.1, sigma) + fx_planetarium_stars(d, 250.0, 0.3, 0.018, sigma);
}

// ---- the Sun and the lens ----

vec3 fx_planetarium_sunface(vec3 n, float mu, float time, float foot, float grain, float level) {
    vec3 f = time * vec3(0.004, 0.0027, 0.0033);
    float g1 = fx_planetarium_noise(14.0 * n + f);
    float g2 = fx_planetarium_noise(55.0 * n + 3.0 * f);
    float g3 = fx_planetarium_noise(210.0 * n + 9.0 * f);
    float w2 = 1.0 - smoothstep(0.25, 1.0, 55.0 * foot);
    float w3 = 1.0 - smoothstep(0.25, 1.0, 210.0 * foot);
    float cells = 0.35 * (g1 - 0.5) + 0.5 * w2 * (0.5 - abs(2.0 * g2 - 1.0)) + 0.6 * w3 * (0.5 - abs(2.0 * g3 - 1.0));
    float lat = abs(n.z);
    float band = smoothstep(0.06, 0.18, lat) * (1.0 - smoothstep(0.42, 0.58, lat));
    float sn = fx_planetarium_noise(7.0 * n + vec3(11.3, 4.1, 7.7));
    float penumbra = smoothstep(0.72, 0.78, sn) * band;
    float umbra = smoothstep(0.79, 0.84, sn) * band;
    vec3 limb = 1.0 - vec3(0.5, 0.66, 0.84) * (1.0 - mu);
    return vec3(1.0, 0.9, 0.74) * limb * (1.0 + grain * cells) * (1.0 - 0.5 * penumbra) * (1.0 - 0.7 * umbra) * level;
}

vec3 fx_planetarium_corona(float x, vec3 pn, float time, float strength) {
    if (x > 16.0 || strength <= 0.0) return vec3(0.0);
    float xx = max(x, 1.0);
    float k = 0.02 / pow(xx, 2.2) + 0.5 / pow(xx, 6.5);
    float eq = 1.0 - pn.z * pn.z;
    float st = fx_planetarium_noise(2.6 * pn + vec3(5.1, 2.4, 0.002 * time));
    float rays = fx_planetarium_noise(19.0 * pn + vec3(1.7, 8.8, 0.004 * time));
    float shape = (0.35 + 1.5 * st * st * (0.35 + 0.65 * eq)) * (0.75 + 0.5 * rays);
    return vec3(0.96, 0.97, 1.0) * k * shape * strength * 9.0;
}

float fx_planetarium_ghost1(float d, float hollow) {
    float soft = 1.0 - smoothstep(0.45, 1.0, d);
    float ring = 0.16 * (1.0 - smoothstep(0.85, 1.0, d)) + smoothstep(0.68, 0.92, d) * (1.0 - smoothstep(0.92, 1.05, d));
    return mix(soft, ring, hollow);
}

vec3 fx_planetarium_ghost(vec2 q, vec2 r, float bar, float hollow) {
    vec2 e = vec2(max(abs(q.x) - bar, 0.0) / r.x, q.y / r.y);
    if (dot(e, e) >= 1.3) return vec3(0.0);
    float d = length(e);
    float thin = q.x / (bar + r.x);
    return vec3(fx_planetarium_ghost1(1.07 * d, hollow), fx_planetarium_ghost1(d, hollow),
                fx_planetarium_ghost1(0.93 * d, hollow)) * (1.0 - 0.45 * thin * thin);
}

vec3 fx_planetarium_lens(vec2 p, vec2 s, float aspect, float rs, vec4 look, bool glare_on, bool flare_on,
                         float time, float px) {
    vec3 out_c = vec3(0.0);
    vec2 q = p - s;
    float d = length(q);
    float de = length(vec2(0.33 * q.x, q.y));
    if (glare_on && look.z > 0.0) {
        float s1 = max(1.6 * rs, 0.011);
        float x1 = length(vec2(0.5 * q.x, q.y)) / s1;
        float big = smoothstep(0.02, 0.08, rs);
        float core = 3.0 / pow(1.0 + x1 * x1, 1.5) * mix(1.0, 0.06, big);
        float x2 = de / 0.042;
        float veil = (0.1 / (1.0 + x2 * x2) + 0.004 / (1.0 + de / 0.3)) * mix(1.0, 0.35, big);
        float rays = 0.0;
        if (de < 0.45) {
            float a = fx_atan2(q.y, 0.33 * q.x);
            float r1 = fx_planetarium_noise(vec3(9.0 * a, 1.3, 4.2));
            float r2 = fx_planetarium_noise(vec3(41.0 * a, 7.7, 0.6));
            float spikes = pow(abs(cos(3.0 * a + 0.4)), 48.0);
            rays = (0.1 * r1 * r1 + 0.05 * r2 + 0.2 * spikes) * exp(-de / 0.1) / (1.0 + 0.25 * x1) *
                   (1.0 - smoothstep(0.3, 0.45, de));
        }
        out_c += (vec3(1.0, 0.9, 0.74) * (core + veil) + vec3(0.86, 0.92, 1.0) * rays) * look.z;
    }
    if (flare_on && look.w > 0.0) {
        float len = max(look.w, 0.01) * aspect;
        float ax = abs(q.x) / len;
        float ay = abs(q.y);
        float breath = 1.0 + 0.16 * cos(7.0 * s.x + 0.4 * time) * cos(5.0 * s.y - 0.23 * time);
        float beads = 1.0 + 0.2 * cos(23.0 * q.x + 31.0 * s.x + 0.25 * time) * cos(9.1 * q.x - 4.0 * s.x - 0.17 * time);
        float w1 = max(0.001, px);
        float line = 0.0;
        float side = 0.0;
        if (ay < 0.09) {
            float w0 = max(0.0012 + 0.008 / (1.0 + 50.0 * ax * ax), px);
            line = exp(-ay / w0) * (0.75 / (1.0 + 90.0 * ax * ax) + 0.25 / (1.0 + 3.0 * ax * ax));
            side = 0.11 * exp(-abs(q.y + 0.0115) / w1) / (1.0 + 10.0 * ax * ax) +
                   0.075 * exp(-abs(q.y - 0.019) / w1) / (1.0 + 24.0 * ax * ax) +
                   0.04 * exp(-abs(q.y + 0.031) / w1) / (1.0 + 60.0 * ax * ax);
        }
        float haze = 0.08 * exp(-ay / 0.012) / (1.0 + 8.0 * ax * ax) + 0.02 * exp(-ay / 0.06) / (1.0 + 5.0 * ax * ax);
        float bt = 1.0 + (q.x / 0.2) * (q.x / 0.2) + (q.y / 0.04) * (q.y / 0.04);
        float bloom = 0.1 / pow(bt, 1.5);
        vec3 blue = vec3(0.035, 0.23, 1.0);
        vec3 flare = mix(blue, vec3(0.5, 0.78, 1.0), exp(-d / 0.16)) * line * beads * 12.0 +
                     blue * (side * beads + haze + bloom) * 9.0;
        float ls = length(s);
        float gz = 0.8 + 0.45 * min(ls, 1.2);
        bool nearline = abs(p.x * s.y - p.y * s.x) < 0.1 * gz * max(ls, 0.0001);
        if (nearline) {
            flare += vec3(0.1, 1.0, 0.7) * 0.13 * fx_planetarium_ghost(p - 0.3 * s, vec2(0.016, 0.007) * gz, 0.0, 0.0);
            flare += vec3(0.08, 0.4, 1.0) * 0.2 * fx_planetarium_ghost(p - 0.58 * s, vec2(0.05, 0.017) * gz, 0.0, 1.0);
            flare += vec3(0.2, 0.6, 1.0) * 0.18 * fx_planetarium_ghost(p + 0.26 * s, vec2(0.03, 0.011) * gz, 0.0, 0.3);
            flare += vec3(0.12, 0.65, 1.0) * 0.13 *
                     fx_planetarium_ghost(p + 0.4 * s, vec2(0.008, 0.004) * gz, 0.035 * gz, 0.0);
            flare += vec3(0.06, 0.3, 1.0) * 0.15 * fx_planetarium_ghost(p + 0.52 * s, vec2(0.085, 0.03) * gz, 0.0, 1.0);
            flare += vec3(0.2, 0.55, 1.0) * 0.15 *
                     fx_planetarium_ghost(p + 0.78 * s, vec2(0.012, 0.006) * gz, 0.07 * gz, 0.0);
            flare += vec3(1.0, 0.6, 0.22) * 0.1 * fx_planetarium_ghost(p + s, vec2(0.024, 0.01) * gz, 0.0, 0.5);
        }
        flare += vec3(0.22, 0.18, 1.0) * 0.07 * fx_planetarium_ghost(p + 1.36 * s, vec2(0.21, 0.075) * gz, 0.0, 1.0);
        flare += vec3(0.04, 0.3, 1.0) * 0.045 * fx_planetarium_ghost(p + 1.75 * s, vec2(0.3, 0.1) * gz, 0.05, 0.0);
        vec2 g = p + 0.52 * s;
        if (abs(g.y) < 0.02) flare += blue * 0.3 * exp(-abs(g.y) / w1) / (1.0 + 150.0 * g.x * g.x);
        float inside = min(0.5 * aspect - abs(s.x), 0.5 - abs(s.y));
        float wash = (1.0 - smoothstep(-0.05, 0.3, inside)) * 0.05 / (1.0 + de * de / 0.3);
        flare += vec3(0.3, 0.52, 1.0) * wash;
        out_c += flare * breath * min(2.0 * look.w, 1.0);
    }
    return out_c;
}

// ---- the bodies ----

vec2 fx_planetarium_sphere(vec3 c, vec3 d, float r) {
    float b = dot(c, d);
    vec3 gap = c - d * b;
    float h = r * r - dot(gap, gap);
    if (h < 0.0) return vec2(-1.0, -1.0);
    float sq = sqrt(h);
    return vec2(b - sq, b + sq);
}

float fx_planetarium_lit(float ndl, float s) {
    if (ndl >= s) return ndl;
    if (ndl <= -s) return 0.0;
    return (ndl + s) * (ndl + s) / (4.0 * s);
}

float fx_planetarium_eclipse(vec3 c, float r, vec3 l, float ds, float sunr) {
    float t = dot(c, l);
    if (!(t > 0.0 && t < ds)) return 0.0;
    float sep = length(c - l * t) / t;
    float ab = r / t;
    float sa = sunr / ds;
    float full = min(ab * ab / max(sa * sa, 1e-12), 1.0);
    return (1.0 - smoothstep(ab - sa - 1e-6, ab + sa + 1e-6, sep)) * full;
}

float fx_planetarium_chapman(float x, float mu) {
    float c = sqrt(1.57079633 * x);
    if (mu >= 0.0) return c / ((c - 1.0) * mu + 1.0);
    float xs = x * sqrt(max(1.0 - mu * mu, 0.0));
    float cg = sqrt(1.57079633 * xs);
    return 2.0 * cg * exp(min(x - xs, 30.0)) - c / ((c - 1.0) * (-mu) + 1.0);
}

// Single scattering from ta to tb along d in body radii: (light, the Rayleigh column).
vec4 fx_planetarium_air(vec3 ro, vec3 d, float ta, float tb, vec3 l, vec3 tr, float a, float shim) {
    float hr = 0.16 * a;
    float hm = 0.05 * a;
    vec3 br = tr / hr;
    float bm = 0.04 * max(max(tr.x, tr.y), tr.z) / (0.3 * hm);
    float ds = (tb - ta) / 8.0;
    float odr = 0.0;
    float odm = 0.0;
    vec3 sr = vec3(0.0);
    vec3 sm = vec3(0.0);
    for (int i = 0; i < 8; i++) {
        vec3 p = ro + d * (ta + (float(i) + 0.5) * ds);
        float r = length(p);
        float h = max(r - 1.0, 0.0);
        float er = exp(-h / hr);
        float em = exp(-h / hm);
        odr += 0.5 * er * ds;
        odm += 0.5 * em * ds;
        float mu = dot(p, l) / r;
        float graze = r * sqrt(max(1.0 - mu * mu, 0.0));
        float open = mu >= 0.0 ? 1.0 : smoothstep(1.0, 1.0 + 0.5 * hr, graze);
        if (open > 0.0) {
            float sunr = hr * er * fx_planetarium_chapman(r / hr, mu);
            float sunm = hm * em * fx_planetarium_chapman(r / hm, mu);
            vec3 t = exp(-(br * (odr + sunr) + bm * 1.1 * (odm + sunm))) * open;
            sr += t * er * ds;
            sm += t * em * ds;
        }
        odr += 0.5 * er * ds;
        odm += 0.5 * em * ds;
    }
    float cs = dot(d, l);
    float rayleigh = 0.0596831 * (1.0 + cs * cs);
    float mie = 0.0795775 * 0.4224 / pow(1.5776 - 1.52 * cs, 1.5);
    vec3 light = (br * sr * rayleigh + bm * mie * sm) * 3.2 * FX_PL_PI * shim;
    return vec4(light, odr);
}

vec3 fx_planetarium_through(vec3 tr, float a, float odr) { return exp(-(tr / (0.16 * a)) * odr * 1.12); }

vec3 fx_planetarium_sunset(vec3 tr, float a, float mu) {
    float m = max(mu, 0.0);
    return exp(-(tr * fx_planetarium_chapman(1.0 / (0.16 * a), m) +
                 0.044 * max(max(tr.x, tr.y), tr.z) / 0.3 * fx_planetarium_chapman(1.0 / (0.05 * a), m)));
}

vec2 fx_planetarium_uv(vec3 n, vec3 pole, float w) {
    vec3 q = cross(vec3(0.0, 0.39777716, 0.91748206), pole);
    float ql = length(q);
    q = ql < 1e-4 ? vec3(1.0, 0.0, 0.0) : q / ql;
    vec3 e = cross(pole, q);
    vec3 x = q * cos(w) + e * sin(w);
    vec3 y = cross(pole, x);
    float s = clamp(dot(n, pole), -1.0, 1.0);
    float lon = fx_atan2(dot(n, y), dot(n, x));
    float lat = fx_atan2(s, sqrt(1.0 - s * s));
    return vec2(lon / (2.0 * FX_PL_PI) + 0.5, 0.5 - lat / FX_PL_PI);
}

vec2 fx_planetarium_turned(vec2 uv, float angle) { return vec2(uv.x - angle / (2.0 * FX_PL_PI), uv.y); }

// Saturn's ring profile at x (0 inner edge, 1 outer): (opacity, brightness, warmth).
vec3 fx_planetarium_ring(float x) {
    float fine = fx_planetarium_noise(vec3(310.0 * x, 3.3, 7.1));
    float mid = fx_planetarium_noise(vec3(70.0 * x, 9.1, 2.7));
    float coarse = fx_planetarium_noise(vec3(18.0 * x, 5.2, 1.9));
    float o;
    float b;
    float w;
    if (x < 0.283) {
        o = 0.08 + 0.16 * x / 0.283 + 0.12 * smoothstep(0.55, 0.75, mid);
        b = 0.45;
        w = 0.3;
    } else if (x < 0.683) {
        o = 0.78 + 0.2 * smoothstep(0.283, 0.5, x) - 0.25 * smoothstep(0.6, 0.9, fine) * (1.0 - smoothstep(0.283, 0.4, x));
        b = 0.95;
        w = 1.0;
    } else if (x < 0.767) {
        o = 0.06 + 0.08 * mid;
        b = 0.4;
        w = 0.2;
    } else {
        float t = clamp((abs(x - 0.946) - 0.006) / (0.002 - 0.006), 0.0, 1.0);
        float g = t * t * (3.0 - 2.0 * t);
        o = (0.62 - 0.2 * (x - 0.767) / 0.233) * (1.0 - g);
        b = 0.8;
        w = 0.8;
    }
    o = clamp(o * (0.82 + 0.36 * fine) * (0.9 + 0.2 * mid), 0.0, 1.0);
    b = b * (0.62 + 0.3 * coarse + 0.28 * mid + 0.2 * fine);
    return vec3(o, b, w);
}

vec3 fx_planetarium_rgb(vec4 c) { return vec3(c.x, c.y, c.z); }

vec3 fx_planetarium_surface(float k, vec3 n, vec3 v, vec3 l, float ds, vec3 c, float pix, float t, float time,
                            float sunr, float count) {
    vec4 body = scn_v(8.0 + k);
    vec4 pole = scn_v(24.0 + k);
    vec4 look = scn_v(40.0 + k);
    vec4 air = scn_v(56.0 + k);
    vec4 ring = scn_v(72.0 + k);
    vec3 pv = vec3(pole.x, pole.y, pole.z);
    float r = body.w;
    float ndl = dot(n, l);
    float ndv = max(dot(n, v), 0.0);
    float ss = clamp(sunr / ds, 1e-5, 1.0);
    float lit = fx_planetarium_lit(ndl, ss);
    float sun = 1.0;
    for (int j = 0; j < 16; j++) {
        float fj = float(j);
        if (fj >= count) break;
        if (fj == k) continue;
        vec4 other = scn_v(8.0 + fj);
        if (scn_v(40.0 + fj).w > 3.5 || other.w <= 0.0) continue;
        vec3 oc = c + vec3(other.x, other.y, other.z) - vec3(body.x, body.y, body.z);
        sun *= 1.0 - fx_planetarium_eclipse(oc, other.w, l, ds, sunr);
    }
    float lp = dot(l, pv);
    if (ring.y > 0.0 && ring.w > 0.0 && abs(lp) > 1e-4) {
        float tp = dot(c, pv) / lp;
        if (tp > 0.0) {
            float rho = length(-c + l * tp) / r;
            float x = (rho - ring.x) / max(ring.y - ring.x, 1e-4);
            if (x > 0.0 && x < 1.0) sun *= exp(-3.0 * fx_planetarium_ring(x).x * ring.w / max(abs(lp), 0.08));
        }
    }
    vec2 uv = fx_planetarium_uv(n, pv, pole.w);
    float du = pix * t / (r * 2.0 * FX_PL_PI) / max(ndv, 0.35);
    float light = 3.2 * sun;
    vec3 airc = vec3(air.x, air.y, air.z);
    if (look.w > 0.5 && look.w < 2.5) {
        vec3 albedo = airc * 0.6 + 0.2;
        if (look.x >= 0.0) {
            float jet = sin((uv.y - 0.5) * 44.0) * (0.3 + 0.7 * smoothstep(0.08, 0.3, min(uv.y, 1.0 - uv.y)));
            float ph = fract(0.004 * time);
            float ph2 = fract(0.004 * time + 0.5);
            vec3 s1 = fx_planetarium_rgb(scn_map(look.x, fx_planetarium_turned(uv, jet * 0.05 * (ph - 0.5)), du));
            vec3 s2 = fx_planetarium_rgb(scn_map(look.x, fx_planetarium_turned(uv, jet * 0.05 * (ph2 - 0.5)), du));
            albedo = mix(s1, s2, abs(2.0 * ph - 1.0));
        }
        return albedo * light * lit * (0.72 + 0.28 * ndv);
    }
    vec3 albedo = look.x >= 0.0 ? fx_planetarium_rgb(scn_map(look.x, uv, du)) : vec3(0.3);
    if (air.w <= 0.0) {
        float ls = 2.0 * lit / max(lit + ndv, 1e-3);
        float w = look.w > 2.5 ? 0.8 : 0.55;
        float surge = 1.0 + 0.25 * pow(max(dot(l, v), 0.0), 24.0);
        return albedo * light * mix(lit, ls * 0.5 * (0.6 + 0.4 * ndv) + 0.5 * lit, w) * surge;
    }
    vec3 tr = airc * 0.2;
    vec3 sunset = fx_planetarium_sunset(tr, air.w, ndl);
    float cov = 0.0;
    float cov_sun = 0.0;
    if (look.y >= 0.0) {
        float drift = scn_v(88.0).y * time;
        vec3 ns = normalize(n + (l - n * ndl) * (0.12 * air.w / max(ndl, 0.25)));
        float morph = 0.85 + 0.3 * fx_planetarium_noise(5.0 * n + vec3(0.004 * time, 2.0, 7.0));
        cov = clamp(sqrt(scn_map(look.y, fx_planetarium_turned(uv, drift), du).x) * 1.15 * morph, 0.0, 1.0);
        vec2 uvs = fx_planetarium_uv(ns, pv, pole.w);
        cov_sun = clamp(sqrt(scn_map(look.y, fx_planetarium_turned(uvs, drift), du).x) * 1.15 * morph, 0.0, 1.0);
    }
    float glint = 0.0;
    if (look.w < 0.5 && ndl >= 0.0) {
        float water = clamp((albedo.z - 1.05 * max(albedo.x, albedo.y)) / max(albedo.z, 1e-3) * 3.0, 0.0, 1.0);
        vec3 h = normalize(l + v);
        float ndh = max(dot(n, h), 0.0);
        float fres = 0.02 + 0.98 * pow(1.0 - ndv, 5.0);
        glint = (0.25 * pow(ndh, 140.0) + 3.0 * pow(ndh, 900.0)) * (0.35 + 4.0 * fres) * water;
    }
    vec3 skyl = airc * 0.06 * smoothstep(-0.15, 0.4, ndl);
    vec3 ground = albedo * (light * sunset * lit * (1.0 - 0.75 * cov_sun) + 3.2 * skyl) + light * sunset * glint * (1.0 - cov_sun);
    float relief = clamp(1.0 + 1.6 * (cov - cov_sun), 0.5, 1.4);
    vec3 clouds = 0.92 * (light * sunset * fx_planetarium_lit(ndl + 0.04, ss) * relief + 3.2 * skyl);
    vec3 colour = mix(ground, clouds, cov);
    if (look.z >= 0.0) {
        vec4 night = scn_map(look.z, uv, du);
        float g = max(max(night.x, night.y) - 0.035, 0.0);
        colour += vec3(1.0, 0.74, 0.42) * 14.0 * g * g * (1.0 - smoothstep(-0.18, 0.02, ndl)) * (1.0 - 0.85 * cov);
    }
    return colour;
}

vec3 fx_planetarium_tail(vec3 c, vec3 d, vec3 ax, float r, float len, float wbase, float wgrow, vec3 colour) {
    float da = dot(d, ax);
    float den = max(1.0 - da * da, 1e-4);
    float cd = dot(c, d);
    float ca = dot(c, ax);
    float s = (cd * da - ca) / den;
    float tr = (cd - ca * da) / den;
    if (s <= 0.0 || tr <= 0.0) return vec3(0.0);
    vec3 gapv = c + ax * s - d * tr;
    float width = r * (wbase + wgrow * s / r);
    return colour * exp(-s / len) * exp(-dot(gapv, gapv) / (width * width)) / (1.0 + 0.04 * s / r);
}

vec3 fx_planetarium_comet(vec3 c, vec3 d, vec3 away, float r, float near, vec3 orbit) {
    float b = dot(c, d);
    if (b <= 0.0) return vec3(0.0);
    float x = length(c - d * b) / r;
    vec3 sum = vec3(0.75, 0.95, 0.9) * (0.9 * exp(-2.2 * x) + 2.5 * exp(-14.0 * x));
    sum += fx_planetarium_tail(c, d, away, r, 70.0 * r, 0.35, 0.02, vec3(0.35, 0.6, 1.0) * 0.55);
    sum += fx_planetarium_tail(c, d, normalize(away + 0.45 * orbit), r, 38.0 * r, 0.8, 0.16, vec3(1.0, 0.86, 0.66) * 0.5);
    return sum * near;
}

// ---- the pixel ----

vec4 fx_planetarium(Fx_In i) {
    vec4 cam_pos = scn_v(0.0);
    vec4 cam_right = scn_v(1.0);
    vec4 cam_up = scn_v(2.0);
    vec4 cam_fwd = scn_v(3.0);
    vec4 desk = scn_v(4.0);
    vec4 view = scn_v(5.0);
    vec4 sun = scn_v(6.0);
    vec4 sun_look = scn_v(7.0);
    float count = min(scn_v(88.0).x, 16.0);
    float exposure = cam_pos.w > 0.0 ? cam_pos.w : 1.0;
    float scale = view.z > 0.0 ? view.z : 1.0;
    float flags = floor(cam_fwd.w + 0.5);
    bool flare = fx_mod(flags, 2.0) >= 1.0;
    bool glare = fx_mod(floor(flags / 2.0), 2.0) >= 1.0;
    bool reduced = fx_mod(floor(flags / 4.0), 2.0) >= 1.0;
    bool illustrated = fx_mod(floor(flags / 8.0), 2.0) >= 1.0;
    float time = cam_up.w;
    float flick = reduced ? 0.0 : time;
    vec3 fwd = vec3(cam_fwd.x, cam_fwd.y, cam_fwd.z);
    vec3 right = vec3(cam_right.x, cam_right.y, cam_right.z);
    vec3 up = vec3(cam_up.x, cam_up.y, cam_up.z);
    if (dot(fwd, fwd) < 1e-12) return vec4(0.0, 0.0, 0.0, i.amount);

    float k2 = 2.0 * cam_right.w;
    vec2 sp = (vec2(view.x, view.y) + i.pos / scale - (vec2(desk.x, desk.y) + vec2(desk.z, desk.w) * 0.5)) / desk.w;
    vec3 dir = normalize(fwd + right * sp.x * k2 - up * sp.y * k2);
    float pix = k2 / (desk.w * scale);
    vec3 cam = vec3(cam_pos.x, cam_pos.y, cam_pos.z);
    vec3 so = vec3(sun.x, sun.y, sun.z) - cam;
    float sdist = length(so);
    vec3 sdir = so / max(sdist, 1e-9);
    float sunr = sun.w;

    float st = 1e30;
    float sk = -1.0;
    float scov = 1.0;
    float at = 1e30;
    float ak = -1.0;
    float rt = 1e30;
    float rk = -1.0;
    float rx = 0.0;
    float vis = 1.0;
    float tint = 0.0;
    for (int k = 0; k < 16; k++) {
        float fk = float(k);
        if (fk >= count) break;
        vec4 body = scn_v(8.0 + fk);
        vec4 look = scn_v(40.0 + fk);
        if (look.w > 3.5 || body.w <= 0.0) continue;
        float r = body.w;
        float a = scn_v(56.0 + fk).w;
        vec3 oc = vec3(body.x, body.y, body.z) - cam;
        float ra = r * (1.0 + a);
        if (dot(oc, dir) > 0.0 || dot(oc, oc) < ra * ra) {
            vec2 g = fx_planetarium_sphere(oc, dir, r);
            if (g.y > 0.0 && g.x < st) {
                st = max(g.x, 0.0);
                sk = fk;
                if (a > 0.0) {
                    scov = 1.0;
                } else {
                    vec3 gv = oc - dir * dot(oc, dir);
                    scov = clamp((r - length(gv)) / max(pix * st, 1e-12), 0.0, 1.0);
                }
            } else if (a > 0.0 && g.y <= 0.0) {
                vec2 h = fx_planetarium_sphere(oc, dir, ra);
                if (h.y > 0.0 && h.x < at) {
                    at = max(h.x, 0.0);
                    ak = fk;
                }
            }
        }
        vec4 ring = scn_v(72.0 + fk);
        vec3 pole = vec3(scn_v(24.0 + fk).x, scn_v(24.0 + fk).y, scn_v(24.0 + fk).z);
        float dp = dot(dir, pole);
        if (ring.y > 0.0 && ring.w > 0.0 && abs(dp) > 1e-5) {
            float tp = dot(oc, pole) / dp;
            if (tp > 0.0 && tp < rt) {
                float x = (length(dir * tp - oc) / r - ring.x) / max(ring.y - ring.x, 1e-4);
                if (x > 0.0 && x < 1.0) {
                    rt = tp;
                    rk = fk;
                    rx = x;
                }
            }
        }
        float ts = dot(oc, sdir);
        if (ts > 0.0 && ts < sdist) {
            float sep = length(oc - sdir * ts) / ts;
            float ab = r / ts;
            float sa = sunr / sdist;
            vis *= smoothstep(ab - sa - 1e-6, ab + sa + 1e-6, sep);
            if (a > 0.0) tint = max(tint, 1.0 - smoothstep(ab, ab * (1.0 + 2.0 * a) + sa, sep));
        }
    }
    if (at > st) ak = -1.0;

    float sb = dot(so, dir);
    float sgap = length(so - dir * sb);
    vec2 hs = fx_planetarium_sphere(so, dir, sunr);
    bool sun_first = sb > 0.0 && sb < st;
    bool sun_disc = sun_first && hs.x > 0.0 && hs.y > 0.0;

    vec3 colour = vec3(0.0);
    if (sk < 0.0 || scov < 1.0 || sun_first) {
        vec3 sd = dir;
        if (ak >= 0.0) {
            vec4 body = scn_v(8.0 + ak);
            float r = body.w;
            float a = scn_v(56.0 + ak).w;
            vec3 oc = vec3(body.x, body.y, body.z) - cam;
            float tb = dot(oc, dir);
            vec3 away = (dir * tb - oc) / r;
            float height = length(away) - 1.0;
            float density = exp(-height / (0.16 * a));
            vec3 on = away / max(length(away), 1e-6);
            float w1 = fx_planetarium_noise(160.0 * on + vec3(0.0, 0.0, 2.3 * flick)) - 0.5;
            float w2 = fx_planetarium_noise(160.0 * on + vec3(31.0, 0.0, 2.3 * flick)) - 0.5;
            vec3 side = cross(dir, on);
            sd = normalize(dir + (on * (0.0025 + 0.004 * w1) + side * 0.004 * w2) * density);
        }
        colour = fx_planetarium_sky(sd, pix);
        if (illustrated) colour = 2.6 * colour + fx_planetarium_dustclouds(sd);
    }
    if (sun_first) {
        float q = sunr / max(sb, 1e-9);
        float level = mix(9.0, 2.4, smoothstep(0.02, 0.3, q));
        if (hs.x > 0.0 && hs.y > 0.0) {
            vec3 n = (dir * hs.x - so) / sunr;
            float mu = max(dot(n, -dir), 0.0);
            float cov = clamp((sunr - sgap) / max(pix * sb, 1e-12) + 0.5, 0.0, 1.0);
            colour = mix(colour, fx_planetarium_sunface(n, mu, time, pix * sb / sunr, sun_look.x, level), cov);
        } else if (hs.y <= 0.0) {
            colour += fx_planetarium_corona(sgap / sunr, (dir * sb - so) / max(sgap, 1e-12), time, sun_look.y);
        }
    }
    if (sk >= 0.0 && !sun_disc) {
        vec4 body = scn_v(8.0 + sk);
        float r = body.w;
        vec4 air = scn_v(56.0 + sk);
        vec3 oc = vec3(body.x, body.y, body.z) - cam;
        vec3 p = dir * st;
        vec3 n = normalize(p - oc);
        vec3 lv = so - p;
        float ds = length(lv);
        vec3 l = lv / ds;
        vec3 surf = fx_planetarium_surface(sk, n, -dir, l, ds, oc - p, pix, st, time, sunr, count);
        if (air.w > 0.0) {
            vec3 ro = -oc / r;
            float ta = max(fx_planetarium_sphere(oc, dir, r * (1.0 + air.w)).x, 0.0) / r;
            float tb = st / r;
            float nearness = 1.0 - smoothstep(1.3, 4.0, length(ro));
            float ndv = max(dot(n, -dir), 0.0);
            float gr = 1.0 - ndv;
            float shim = 1.0 + nearness * 0.16 * gr * gr * gr * gr *
                                   (fx_planetarium_noise(240.0 * n + vec3(0.0, 0.0, 1.7 * flick)) - 0.5);
            vec3 tr = vec3(air.x, air.y, air.z) * 0.2;
            vec4 sc = fx_planetarium_air(ro, dir, ta, tb, l, tr, air.w, shim);
            surf = surf * fx_planetarium_through(tr, air.w, sc.w) + vec3(sc.x, sc.y, sc.z);
        }
        colour = mix(colour, surf, scov);
    }
    if (rk >= 0.0 && rt < st && !(sun_disc && hs.x < rt)) {
        vec4 body = scn_v(8.0 + rk);
        float r = body.w;
        vec4 ring = scn_v(72.0 + rk);
        vec3 pole = vec3(scn_v(24.0 + rk).x, scn_v(24.0 + rk).y, scn_v(24.0 + rk).z);
        vec3 oc = vec3(body.x, body.y, body.z) - cam;
        vec3 p = dir * rt;
        vec3 lv = so - p;
        float ds = length(lv);
        vec3 l = lv / ds;
        vec3 prof = fx_planetarium_ring(rx);
        vec3 grains = mix(vec3(0.52, 0.45, 0.37), vec3(0.95, 0.84, 0.66), prof.z) * prof.y;
        float opacity = prof.x;
        if (ring.z >= 0.0) {
            vec4 m = scn_map(ring.z, vec2(clamp(rx, 0.002, 0.998), 0.5), pix * rt / (r * (ring.y - ring.x)));
            grains = vec3(m.x, m.y, m.z);
            opacity = m.w;
        }
        float tau = 3.0 * opacity * ring.w;
        float mv = max(abs(dot(dir, pole)), 0.03);
        float ml = max(abs(dot(l, pole)), 0.03);
        float cover = 1.0 - exp(-tau / mv);
        float shade = 1.0 - fx_planetarium_eclipse(oc - p, r, l, ds, sunr);
        float same = dot(l, pole) * dot(-dir, pole);
        float forward = max(dot(dir, l), 0.0);
        float glow;
        if (same > 0.0) {
            glow = (1.0 - exp(-tau * (1.0 / ml + 1.0 / mv))) * ml / (ml + mv) * 1.1;
        } else {
            float f2 = forward * forward;
            float f10 = f2 * f2 * f2 * f2 * f2;
            glow = exp(-tau / ml) * (1.0 - exp(-tau / mv)) * 0.45 * (1.0 + 3.0 * f10);
        }
        vec3 litring = grains * 3.2 * shade * glow;
        float edge = clamp((0.5 - abs(rx - 0.5)) * (ring.y - ring.x) * r / max(pix * rt, 1e-12), 0.0, 1.0);
        colour = mix(colour, colour * (1.0 - cover) + litring, edge);
    }
    if (ak >= 0.0) {
        vec4 body = scn_v(8.0 + ak);
        float r = body.w;
        vec4 air = scn_v(56.0 + ak);
        vec3 oc = vec3(body.x, body.y, body.z) - cam;
        vec2 h = fx_planetarium_sphere(oc, dir, r * (1.0 + air.w));
        float ta = max(h.x, 0.0);
        vec3 mid = dir * (ta + h.y) * 0.5;
        vec3 l = normalize(so - mid);
        vec3 ro = -oc / r;
        float nearness = 1.0 - smoothstep(1.3, 4.0, length(ro));
        vec3 on = normalize(mid - oc);
        float shim = 1.0 + nearness * 0.16 * (fx_planetarium_noise(240.0 * on + vec3(0.0, 0.0, 1.7 * flick)) - 0.5);
        vec3 tr = vec3(air.x, air.y, air.z) * 0.2;
        vec4 sc = fx_planetarium_air(ro, dir, ta / r, h.y / r, l, tr, air.w, shim);
        colour = colour * fx_planetarium_through(tr, air.w, sc.w) + vec3(sc.x, sc.y, sc.z);
    }
    for (int k = 0; k < 16; k++) {
        float fk = float(k);
        if (fk >= count) break;
        vec4 body = scn_v(8.0 + fk);
        if (scn_v(40.0 + fk).w < 3.5 || body.w <= 0.0) continue;
        vec3 oc = vec3(body.x, body.y, body.z) - cam;
        if (dot(oc, dir) > st) continue;
        vec3 from = oc - so;
        float fd = max(length(from), 1e-9);
        vec4 pole = scn_v(24.0 + fk);
        colour += fx_planetarium_comet(oc, dir, from / fd, body.w, clamp(1.5 / (fd * fd + 0.5), 0.05, 3.0),
                                       vec3(pole.x, pole.y, pole.z));
    }
    float sz = dot(so, fwd);
    if (sz > 0.0 && vis > 0.0 && (flare || glare)) {
        vec2 ss = vec2(dot(so, right), -dot(so, up)) / (sz * k2);
        float rs = sunr / (sz * k2);
        float aspect = desk.z / desk.w;
        float outside = max(max(abs(ss.x) - 0.5 * aspect, abs(ss.y) - 0.5), 0.0);
        colour += fx_planetarium_lens(sp, ss, aspect, rs, sun_look, glare, flare, flick, 1.0 / (desk.w * scale)) * vis *
                  (1.0 - smoothstep(0.0, 0.4, outside)) * mix(vec3(1.0), vec3(1.0, 0.5, 0.22), tint * (1.0 - vis * vis));
    }
    if (illustrated) colour *= vec3(1.10, 1.0, 0.86);
    vec3 y = max(colour * exposure, 0.0);
    vec3 o = pow(clamp(y * (2.51 * y + 0.03) / (y * (2.43 * y + 0.59) + 0.14), 0.0, 1.0), vec3(0.4545455));
    float g = fx_planetarium_hash2(floor(vec2(view.x, view.y) * scale + i.pos) + vec2(61.0 * flick, 17.0 * flick)) - 0.5;
    o = clamp(o + g * 0.012 * (0.3 + 0.7 * (1.0 - o.y)), 0.0, 1.0);
    return vec4(o * i.amount, i.amount);
}
