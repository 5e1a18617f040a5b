// The black-hole scene program: a Schwarzschild hole (horizon radius 1) with its disk of falling
// matter, every pixel a ray of the one desktop-wide camera bent round the hole (u'' + u = 1.5 u^2
// in the angle the ray sweeps, fourth-order Runge-Kutta), the disk's light shifted by gravity
// and motion, a haze about the disk, a small rocky planet, and a sky of hash stars, the Milky
// Way, nebulae and a spiral galaxy. All noise comes from an integer-exact hash, so every GPU and
// the CPU agree. This text is both the GPU program and, included by
// render/fx/blackhole_twin.cpp, its CPU twin; it keeps to what render/fx/glsl_cpu.h can
// compile. Covered by render/fx/test/programs_gpu_test.cpp and render/fx/test/blackhole_test.cpp.

const float FX_BH_PI = 3.14159265;

vec3 fx_blackhole_cross(vec3 a, vec3 b) { return cross(a, b); }

float fx_blackhole_hash2(vec2 p) {
    vec3 q = fract(vec3(p.x, p.y, p.x) * 0.1031);
    q = q + dot(q, vec3(q.y, q.z, q.x) + 33.33);
    return fract((q.x + q.y) * q.z);
}

float fx_blackhole_wrap(float x, float m, float r) { return x - m * floor((x + 0.5) * r); }

float fx_blackhole_mixed(float x, float y, float salt) {
    float a = fx_blackhole_wrap(57.0 * x + 113.0 * y + 211.0 * salt + 71.0, 1021.0, 0.00097943193);
    a = fx_blackhole_wrap(a * (a + 157.0), 1021.0, 0.00097943193);
    a = fx_blackhole_wrap(a + 7.0 * x + 3.0 * y, 1021.0, 0.00097943193);
    return fx_blackhole_wrap(a * (a + 43.0), 1021.0, 0.00097943193);
}

// The quick hash from its two sums, s = 57x + 113y + 211 salt + 71 and t = 7x + 3y: whole
// numbers below 2^24, so they come out the same in any order and the corners of a noise cell
// share their terms.
float fx_blackhole_quick2(float s, float t) {
    float a = fx_blackhole_wrap(s, 1021.0, 0.00097943193);
    return fx_blackhole_wrap(a * (a + 157.0) + t, 1021.0, 0.00097943193);
}

float fx_blackhole_quick(float x, float y, float salt) {
    return fx_blackhole_quick2(57.0 * x + 113.0 * y + 211.0 * salt + 71.0, 7.0 * x + 3.0 * y);
}

float fx_blackhole_cell(vec2 c, float salt) {
    return fx_blackhole_mixed(fx_blackhole_wrap(c.x, 509.0, 0.0019646365), fx_blackhole_wrap(c.y, 503.0, 0.0019880716),
                              salt);
}

float fx_blackhole_more(float a, float k) {
    return fx_blackhole_wrap(a * (2.0 * k + 37.0) + 101.0 * k + 11.0, 1021.0, 0.00097943193) / 1021.0;
}

float fx_blackhole_noise3(vec3 p) {
    vec3 c = floor(p);
    vec3 f = p - c;
    vec3 u = f * f * (3.0 - 2.0 * f);
    float x0 = fx_blackhole_wrap(c.x, 509.0, 0.0019646365);
    float y0 = fx_blackhole_wrap(c.y, 503.0, 0.0019880716);
    float z0 = fx_blackhole_wrap(c.z, 499.0, 0.0020040080);
    float x1 = x0 > 507.5 ? 0.0 : x0 + 1.0;
    float y1 = y0 > 501.5 ? 0.0 : y0 + 1.0;
    float z1 = z0 > 497.5 ? 0.0 : z0 + 1.0;
    vec2 sx = vec2(57.0 * x0, 57.0 * x1);
    vec4 sy = vec4(113.0 * y0, 113.0 * y1, 3.0 * y0, 3.0 * y1);
    vec2 sz = vec2(211.0 * z0 + 71.0, 211.0 * z1 + 71.0);
    vec2 tx = vec2(7.0 * x0, 7.0 * x1);
    float a = mix(fx_blackhole_quick2(sx.x + sy.x + sz.x, tx.x + sy.z), fx_blackhole_quick2(sx.y + sy.x + sz.x, tx.y + sy.z), u.x);
    float b = mix(fx_blackhole_quick2(sx.x + sy.y + sz.x, tx.x + sy.w), fx_blackhole_quick2(sx.y + sy.y + sz.x, tx.y + sy.w), u.x);
    float c0 = mix(fx_blackhole_quick2(sx.x + sy.x + sz.y, tx.x + sy.z), fx_blackhole_quick2(sx.y + sy.x + sz.y, tx.y + sy.z), u.x);
    float d = mix(fx_blackhole_quick2(sx.x + sy.y + sz.y, tx.x + sy.w), fx_blackhole_quick2(sx.y + sy.y + sz.y, tx.y + sy.w), u.x);
    return mix(mix(a, b, u.y), mix(c0, d, u.y), u.z) * 0.00097943193;
}

float fx_blackhole_fbm3(vec3 p, float octs, float foot) {
    float sum = 0.0;
    float wsum = 0.0;
    float weight = 0.5;
    vec3 q = p;
    float ft = foot;
    for (int i = 0; i < 4; i++) {
        if (float(i) >= octs) break;
        float fade = clamp(2.0 - 2.0 * ft, 0.0, 1.0);
        float v = fade > 0.0 ? 0.5 + (fx_blackhole_noise3(q) - 0.5) * fade : 0.5;
        sum += weight * v;
        wsum += weight;
        weight *= 0.5;
        ft *= 2.0;
        q = vec3(1.6 * q.y + 1.2 * q.z, 1.6 * q.z - 1.2 * q.y, 2.0 * q.x) + vec3(17.0, 31.0, 53.0);
    }
    return sum / wsum;
}

float fx_blackhole_ring(vec2 p, float period, float salt) {
    vec2 c = floor(p);
    vec2 f = p - c;
    vec2 u = f * f * (3.0 - 2.0 * f);
    float x0 = fx_blackhole_wrap(c.x, 509.0, 0.0019646365);
    float y0 = fx_blackhole_wrap(c.y, period, 1.0 / period);
    float x1 = x0 > 507.5 ? 0.0 : x0 + 1.0;
    float y1 = y0 > period - 1.5 ? 0.0 : y0 + 1.0;
    vec2 sx = vec2(57.0 * x0, 57.0 * x1);
    vec4 sy = vec4(113.0 * y0 + 211.0 * salt + 71.0, 113.0 * y1 + 211.0 * salt + 71.0, 3.0 * y0, 3.0 * y1);
    vec2 tx = vec2(7.0 * x0, 7.0 * x1);
    float a = mix(fx_blackhole_quick2(sx.x + sy.x, tx.x + sy.z), fx_blackhole_quick2(sx.y + sy.x, tx.y + sy.z), u.x);
    float b = mix(fx_blackhole_quick2(sx.x + sy.y, tx.x + sy.w), fx_blackhole_quick2(sx.y + sy.y, tx.y + sy.w), u.x);
    return mix(a, b, u.y) * 0.00097943193;
}

float fx_blackhole_rfbm(vec2 p, float period, float salt, float foot, float octs) {
    float sum = 0.0;
    float wsum = 0.0;
    float weight = 0.5;
    float per = period;
    float ft = foot;
    vec2 q = p;
    for (int n = 0; n < 4; n++) {
        if (float(n) >= octs) break;
        float fade = clamp(2.0 - 2.0 * ft, 0.0, 1.0);
        if (fade > 0.0) sum += weight * (fx_blackhole_ring(q, per, salt + float(n)) - 0.5) * fade;
        wsum += weight;
        weight *= 0.5;
        per *= 2.0;
        ft *= 2.0;
        q = 2.0 * q + vec2(13.0, 0.0);
    }
    return sum / wsum;
}

float fx_blackhole_two(vec2 p0, vec2 p1, float period, vec2 salts, float add, vec3 wt, float foot, float octs) {
    float s = 0.0;
    if (wt.x > 0.0) s += fx_blackhole_rfbm(p0, period, salts.x + add, foot, octs) * wt.x;
    if (wt.y > 0.0) s += fx_blackhole_rfbm(p1, period, salts.y + add, foot, octs) * wt.y;
    return clamp(0.5 + s * wt.z, 0.0, 1.0);
}

// The disk's matter where the path passes: (light times its cover, cover).
vec4 fx_blackhole_disk(vec3 p, float thick, float ly, float foot, vec4 disk, float tau, float bright) {
    float r = length(vec2(p.x, p.z));
    float rin = disk.x;
    float rm = disk.y;
    float rag = clamp(disk.w, 0.0, 1.0);
    float sc = rm / 14.5;
    if (r < rin || r > rm * (1.0 + 0.32 * rag) + (1.0 + 11.0 * rag) * sc) return vec4(0.0);
    float turn = fx_atan2(p.z, p.x) / (2.0 * FX_BH_PI);
    float shear = 0.9 / (r * sqrt(r)) * 48.0 / (2.0 * FX_BH_PI);
    float ph = tau / 48.0;
    float c0 = floor(ph);
    float f0 = ph - c0;
    float c1 = floor(ph + 0.5);
    float f1 = ph + 0.5 - c1;
    float w0 = smoothstep(0.175, 0.325, 0.5 - abs(f0 - 0.5));
    float w1 = smoothstep(0.175, 0.325, 0.5 - abs(f1 - 0.5));
    vec3 wt = vec3(w0, w1, 1.0 / sqrt(max(w0 * w0 + w1 * w1, 1e-6)));
    float t0 = turn + shear * (f0 - 0.5);
    float t1 = turn + shear * (f1 - 0.5);
    vec2 salts = 64.0 * vec2(fx_blackhole_wrap(2.0 * c0, 13.0, 0.07692308), fx_blackhole_wrap(2.0 * c1 + 1.0, 13.0, 0.07692308));
    float rim = fx_blackhole_two(vec2(0.5, 8.0 * t0), vec2(0.5, 8.0 * t1), 8.0, salts, 32.0, wt, 0.0, 2.0);
    float rout = rm * (1.0 + 0.62 * rag * (rim - 0.5));
    float edge = smoothstep(rin, rin + 0.5, r) * (1.0 - smoothstep(rout - 5.0 * sc, rout + sc, r));
    float wisp = 0.0;
    if (edge < 1.0 && rag > 0.0 && r > rout - 5.0 * sc) {
        float wn = fx_blackhole_two(vec2(1.1 * r, 22.0 * t0), vec2(1.1 * r, 22.0 * t1), 22.0, salts, 40.0, wt, 1.1 * foot, 2.0);
        wisp = 2.2 * wn * wn * wn * (1.0 - smoothstep(rout, rout + 11.0 * sc, r)) * (1.0 - edge) * rag;
    }
    if (edge + wisp < 1e-3) return vec4(0.0);
    float cl = edge > 0.0 ? fx_blackhole_two(vec2(0.45 * r, 14.0 * t0), vec2(0.45 * r, 14.0 * t1), 14.0, salts, 16.0, wt,
                                             0.45 * foot, 2.0)
                          : 0.5;
    edge = edge * mix(0.66, 0.25 + 1.5 * cl * cl, rag) + wisp;
    float lanes = mix(0.5, smoothstep(0.25, 0.75, fx_blackhole_two(vec2(1.7 * r, 3.0 * t0), vec2(1.7 * r, 3.0 * t1), 3.0,
                                                                  salts, 24.0, wt, 1.7 * foot, 2.0)),
                      rag);
    float s = 0.65 * fx_blackhole_two(vec2(3.2 * r, 14.0 * t0), vec2(3.2 * r, 14.0 * t1), 14.0, salts, 0.0, wt, 3.2 * foot, 4.0) +
              0.35 * fx_blackhole_two(vec2(11.0 * r, 8.0 * t0), vec2(11.0 * r, 8.0 * t1), 8.0, salts, 8.0, wt, 11.0 * foot, 2.0);
    float temp = pow(rin / r, 0.85);
    float grav = sqrt(max(1.0 - 1.5 / r, 0.04));
    float dop = 1.0 / max(1.0 + sqrt(0.5 / r) / r * ly, 0.3);
    float shift = grav * dop;
    float beaming = min(1.5 * shift * shift * shift, 3.5);
    float lum = temp * edge * (0.12 + 1.6 * s * s * s) * (0.35 + 0.9 * lanes) * beaming * (1.0 + 2.5 * temp * temp);
    float tc = temp * mix(1.0, 1.15 * shift, 0.6);
    vec3 colour = mix(vec3(0.85, 0.26, 0.06), vec3(1.0, 0.72, 0.44), clamp(1.3 * tc, 0.0, 1.0));
    colour = mix(colour, vec3(1.0, 0.95, 0.88), smoothstep(0.8, 1.0, tc));
    float density = edge * (0.35 + 0.65 * s) * (0.35 + temp) * (0.5 + 0.5 * lanes);
    float cover = 1.0 - exp(-0.35 * density * thick);
    return vec4(colour * lum * 3.6 * bright * cover, cover);
}

vec3 fx_blackhole_haze(float r, vec4 disk) {
    float rin = disk.x;
    float rm = disk.y;
    float q = rin / max(r, rin);
    float grav = sqrt(max(1.0 - 1.5 / max(r, 1.5), 0.04));
    float k = q * q * grav * grav * grav * smoothstep(1.6, max(rin, 1.1) + 0.6, r) * (1.0 - smoothstep(0.5 * rm, 1.5 * rm, r));
    return mix(vec3(1.0, 0.42, 0.14), vec3(1.0, 0.78, 0.56), q) * k;
}

vec3 fx_blackhole_sky(vec3 d, float pix, float sq, float seed, vec4 galaxy, bool on) {
    float cl = sqrt(max(1.0 - d.y * d.y, 0.0));
    float lat = fx_atan2(d.y, cl);
    float lon = fx_atan2(d.z, d.x);
    float pe = pix * sq;
    vec3 sum = vec3(0.0);
    for (int k = 0; k < 2; k++) {
        float fk = float(k);
        float n = k == 0 ? 180.0 : 520.0;
        vec2 g = vec2(lon, lat) * n / FX_BH_PI;
        vec2 cell = floor(g);
        float a = fx_blackhole_cell(cell, seed + 7.0 * fk);
        if (a > (k == 0 ? 985.5 : 1010.5)) {
            float b = fx_blackhole_cell(cell, seed + 7.0 * fk + 3.0);
            if (fx_blackhole_more(b, 3.0) < cl) {
                vec2 sp = cell + 0.2 + 0.6 * vec2(fx_blackhole_more(b, 1.0), fx_blackhole_more(b, 2.0));
                vec2 dd = (g - sp) * FX_BH_PI / n;
                dd.x *= cl;
                float s = exp(-dot(dd, dd) / (0.5 * pe * pe)) / sq;
                float h = fx_blackhole_more(b, 5.0);
                float h2 = h * h;
                float h8 = h2 * h2 * h2 * h2;
                float bright = k == 0 ? 0.9 + 3.0 * h8 : 0.25;
                sum += mix(vec3(1.0, 0.80, 0.60), vec3(0.78, 0.86, 1.0), fx_blackhole_more(b, 4.0)) * s * bright;
            }
        }
    }
    vec3 so = seed * vec3(3.0, 5.0, 7.0);
    float bd = dot(d, vec3(-0.62025, 0.78031, -0.08003));
    float band = exp(-bd * bd / 0.018);
    float toc = max(dot(d, vec3(-0.62112, -0.42076, 0.66119)), 0.0);
    float toc3 = toc * toc * toc;
    if (band > 0.004) {
        float body = band * (0.35 + 0.65 * fx_blackhole_fbm3(9.0 * d + so + vec3(4.0), 4.0, 9.0 * pe)) * (0.4 + 1.6 * toc3 * toc3);
        float dust = smoothstep(0.42, 0.72, fx_blackhole_fbm3(7.0 * d + so + vec3(101.0, 60.0, 207.0), 4.0, 7.0 * pe)) *
                     exp(-bd * bd / 0.004);
        sum += mix(vec3(0.20, 0.22, 0.30), vec3(0.42, 0.30, 0.20), toc3) * body * (1.0 - 0.85 * dust) * 0.22;
        vec2 gq = vec2(lon, lat) * 900.0 / FX_BH_PI;
        vec2 gc = floor(gq);
        if (fx_blackhole_cell(gc, seed + 20.0) > 1020.5 - 61.0 * band) {
            vec2 dd = (gq - gc - 0.5) * FX_BH_PI / 900.0;
            dd.x *= cl;
            sum += vec3(0.95, 0.90, 0.85) * exp(-dot(dd, dd) / (0.4 * pe * pe)) * 0.35 / sq;
        }
    }
    float neb = fx_blackhole_fbm3(3.1 * d + so + vec3(208.0, 102.0, 300.0), 3.0, 3.1 * pe);
    float mask = smoothstep(0.52, 0.85, neb) * (0.25 + band);
    if (mask > 0.0)
        sum += mix(vec3(0.30, 0.05, 0.06), vec3(0.04, 0.16, 0.18),
                   smoothstep(0.35, 0.7, fx_blackhole_fbm3(5.7 * d + so + vec3(51.0, 406.0, 163.0), 3.0, 5.7 * pe))) *
               mask * 0.30;
    vec3 gv = vec3(galaxy.x, galaxy.y, galaxy.z);
    float cz = dot(d, gv);
    if (on && cz > 0.2) {
        vec3 axis = abs(galaxy.y) > 0.99 ? vec3(1.0, 0.0, 0.0) : vec3(0.0, 1.0, 0.0);
        vec3 gx = normalize(fx_blackhole_cross(gv, axis));
        vec3 gy = fx_blackhole_cross(gx, gv);
        float size = max(galaxy.w, 1e-4);
        vec2 gp = vec2(-dot(d, gx), dot(d, gy)) / cz;
        vec2 q = vec2(0.8253356 * gp.x - 0.5646425 * gp.y, (0.5646425 * gp.x + 0.8253356 * gp.y) / 0.55) / size;
        float rr = length(q);
        if (rr < 4.0) {
            float th = fx_atan2(q.y, q.x);
            float arm = 0.5 + 0.5 * cos(2.0 * (th - 2.2 * log(rr + 0.05)));
            float arms = arm * arm * arm;
            float gf = pe / size;
            float fine = fx_blackhole_fbm3(vec3(6.4 * q.x, 6.4 * q.y, 2.0) + so, 4.0, 6.4 * gf);
            float glow = exp(-2.4 * rr) * (0.25 + 1.4 * arms * (0.5 + fine)) + 2.5 * exp(-60.0 * rr * rr);
            float lanes = smoothstep(0.55, 0.8, arms) * smoothstep(0.15, 0.6, rr) *
                          smoothstep(0.55, 0.75, fx_blackhole_fbm3(vec3(4.0 * q.x, 4.0 * q.y, 5.0) + so, 3.0, 4.0 * gf));
            sum += mix(vec3(1.0, 0.86, 0.66), vec3(0.62, 0.74, 1.0), smoothstep(0.1, 0.6, rr)) * glow * (1.0 - 0.6 * lanes) * 0.34;
        }
    }
    return sum;
}

vec3 fx_blackhole_world(vec3 pn, vec3 vd, vec3 lt, float seed) {
    float ndl = max(dot(pn, lt), 0.0);
    float e = 1.0 - max(-dot(pn, vd), 0.0);
    float e2 = e * e;
    float rim = e2 * e2;
    float n = fx_blackhole_fbm3(6.0 * pn + vec3(seed + 9.0, 77.0, 140.0), 3.0, 0.0);
    return vec3(0.55, 0.40, 0.30) * (0.04 + 0.5 * ndl * ndl) * (0.6 + 0.6 * n) * 0.35 + vec3(1.0, 0.7, 0.45) * rim * ndl * 0.6;
}

vec3 fx_blackhole_tone(vec3 x) {
    vec3 y = max(x, 0.0);
    return clamp(y * (2.51 * y + 0.03) / (y * (2.43 * y + 0.59) + 0.14), 0.0, 1.0);
}

vec2 fx_blackhole_slope(float u, float w) { return vec2(w, -u + 1.5 * u * u); }

vec4 fx_blackhole(Fx_In i) {
    vec4 cam_pos = scn_v(0.0);
    vec4 cam_right = scn_v(1.0);
    vec4 cam_up = scn_v(2.0);
    vec4 cam_fwd = scn_v(3.0);
    vec4 desk = scn_v(4.0);
    vec4 view = scn_v(5.0);
    vec4 disk = scn_v(6.0);
    vec4 look = scn_v(7.0);
    vec4 planet = scn_v(8.0);
    vec4 galaxy = scn_v(9.0);
    float seed = floor(fx_mod(scn_v(10.0).x, 1000.0));
    float exposure = cam_pos.w > 0.0 ? cam_pos.w : 1.0;
    float scale = view.z > 0.0 ? view.z : 1.0;
    float flags = floor(cam_fwd.w + 0.5);
    bool still = fx_mod(flags, 2.0) >= 1.0;
    bool planet_on = fx_mod(floor(flags / 2.0), 2.0) >= 1.0 && planet.w > 0.0;
    bool galaxy_on = fx_mod(floor(flags / 4.0), 2.0) >= 1.0;
    float time = still ? 0.0 : cam_up.w;
    float tau = time * disk.z;
    float dark = clamp(look.w, 0.0, 1.0);
    float rag = clamp(disk.w, 0.0, 1.0);
    float k2 = 2.0 * cam_right.w;
    float dh = max(desk.w, 1.0);
    vec2 sp = (vec2(view.x, view.y) + i.pos / scale - (vec2(desk.x, desk.y) + vec2(desk.z, desk.w) * 0.5)) / dh;
    vec3 fwd = vec3(cam_fwd.x, cam_fwd.y, cam_fwd.z);
    vec3 right = vec3(cam_right.x, cam_right.y, cam_right.z);
    vec3 up = vec3(cam_up.x, cam_up.y, cam_up.z);
    vec3 v = fwd + right * sp.x * k2 - up * sp.y * k2;
    if (dot(v, v) < 1e-12) return vec4(0.0, 0.0, 0.0, i.amount);
    vec3 d = normalize(v);
    float pix = k2 / (dh * scale);

    vec3 cp = vec3(cam_pos.x, cam_pos.y, cam_pos.z);
    float rc = length(cp);
    vec3 e1 = rc > 1e-6 ? cp / rc : vec3(0.0, 0.0, -1.0);
    float r0 = max(rc, 1.05);
    vec3 ro = e1 * r0;
    float cr = dot(d, e1);
    vec3 dp = d - e1 * cr;
    float sn = max(length(dp), 1e-5);
    vec3 e2 = dp / sn;
    float u = 1.0 / r0;
    float w = -u * (cr / sn) * sqrt(1.0 - u);
    float ly = (ro.z * d.x - ro.x * d.z) / sqrt(1.0 - u);
    float phi = 0.0;
    vec3 p0 = ro;
    vec3 acc = vec3(0.0);
    float trans = 1.0;
    bool gone = false;
    vec3 dir = d;
    vec3 pc = vec3(planet.x, planet.y, planet.z);
    float pdist = length(pc - ro);
    float reach = disk.y * (1.0 + 0.32 * rag) + (1.0 + 11.0 * rag) * disk.y / 14.5;
    float glow = 0.5 * look.y * look.x;
    for (int n = 0; n < 48; n++) {
        float h = min(0.28, 0.1 / max(abs(w), 1e-6));
        vec2 k1 = fx_blackhole_slope(u, w);
        vec2 ka = fx_blackhole_slope(u + 0.5 * h * k1.x, w + 0.5 * h * k1.y);
        vec2 kb = fx_blackhole_slope(u + 0.5 * h * ka.x, w + 0.5 * h * ka.y);
        vec2 kc = fx_blackhole_slope(u + h * kb.x, w + h * kb.y);
        float u1 = u + h / 6.0 * (k1.x + 2.0 * ka.x + 2.0 * kb.x + kc.x);
        float w1 = w + h / 6.0 * (k1.y + 2.0 * ka.y + 2.0 * kb.y + kc.y);
        float phi1 = phi + h;
        vec3 p1;
        if (u1 <= 0.0) {
            gone = true;
            phi1 += fx_atan2(u1, -w1);
            dir = e1 * cos(phi1) + e2 * sin(phi1);
            p1 = p0 + 400.0 * dir;
        } else {
            p1 = (e1 * cos(phi1) + e2 * sin(phi1)) / u1;
        }
        vec3 sg = p1 - p0;
        float qa = max(dot(sg, sg), 1e-12);
        float tp = 2.0;
        float cover = 0.0;
        if (planet_on) {
            vec3 oc = p0 - pc;
            float qb = dot(oc, sg);
            float tm = -qb / qa;
            if (tm >= 0.0 && tm < 1.0) {
                float d2 = max(dot(oc, oc) - qb * qb / qa, 0.0);
                cover = clamp(0.5 + (planet.w - sqrt(d2)) / (pix * pdist), 0.0, 1.0);
                if (cover > 0.0) tp = max(tm - sqrt(max(planet.w * planet.w - d2, 0.0) / qa), 0.0);
            }
        }
        float dy = p1.y - p0.y;
        float tc = abs(dy) > 1e-6 ? clamp(-p0.y / dy, 0.0, 1.0) : 0.5;
        vec3 ps = p0 + sg * tc;
        float rs = length(vec2(ps.x, ps.z));
        float hg = 0.07 * rs + 0.15;
        bool near = p0.y * p1.y <= 0.0 || abs(p0.y) < 3.5 * (0.07 / u + 0.15) ||
                    abs(p1.y) < 3.5 * (0.07 / max(u1, 1e-3) + 0.15);
        if (near && max(u, u1) * reach * 1.5 > 1.0 && tc <= tp) {
            float len = sqrt(qa);
            float hd = 0.01 * rs + 0.01;
            float sq = exp(max(phi - 4.0, 0.0));
            float plane = max(length(vec2(sg.x, sg.z)), 1e-6);
            float rise = 0.28 * abs(dy) / max(len, 1e-6);
            if (p0.y * p1.y <= 0.0) {
                float full = len / max(abs(dy), 1e-6);
                float thick = min(full, 12.0) * smoothstep(0.5 * hd, hd, rise * rs);
                if (thick > 1e-3 && disk.x < rs && rs < reach) {
                    float along = abs(sg.x * ps.x + sg.z * ps.z) / max(rs * plane, 1e-6);
                    float foot = pix * length(ps - ro) * mix(1.0, thick, along) * sq;
                    vec4 m = fx_blackhole_disk(ps, thick, ly, foot, disk, tau, look.x);
                    acc += vec3(m.x, m.y, m.z) * trans;
                    trans *= 1.0 - m.w;
                }
                if (glow > 0.0)
                    acc += fx_blackhole_haze(rs, disk) * hg * min(full, 8.0) * smoothstep(0.5 * hg, hg, rise * rs) * glow * trans;
            }
            if (rise < 0.07 + 0.3 * max(u, u1)) {
                for (int j = 0; j < 4; j++) {
                    vec3 pj = p0 + sg * (0.125 + 0.25 * float(j));
                    float rj = length(vec2(pj.x, pj.z));
                    if (rj > 1.5 * reach) continue;
                    float hj = 0.07 * rj + 0.15;
                    float aj = pj.y / hj;
                    if (glow > 0.0 && abs(aj) < 3.5)
                        acc += fx_blackhole_haze(rj, disk) * min(0.25 * len * exp(-aj * aj) * 0.5641896, 2.0 * hj) *
                               (1.0 - smoothstep(0.5 * hj, hj, rise * rj)) * glow * trans;
                    float hk = 0.01 * rj + 0.01;
                    float ak = pj.y / hk;
                    float skim = 1.0 - smoothstep(0.5 * hk, hk, rise * rj);
                    if (skim > 0.0 && abs(ak) < 3.5 && disk.x < rj && rj < reach) {
                        float thin = min(0.25 * len * exp(-ak * ak) * 0.5641896 / hk, 12.0) * skim;
                        if (thin > 1e-3) {
                            float along = abs(sg.x * pj.x + sg.z * pj.z) / max(rj * plane, 1e-6);
                            float foot = (pix * length(pj - ro) + 0.25 * len * along) * sq;
                            vec4 m = fx_blackhole_disk(pj, thin, ly, foot, disk, tau, look.x);
                            acc += vec3(m.x, m.y, m.z) * trans;
                            trans *= 1.0 - m.w;
                        }
                    }
                }
            }
        }
        if (cover > 0.0) {
            vec3 rock = fx_blackhole_world(normalize(p0 + sg * tp - pc), sg / sqrt(qa), normalize(-pc), seed) * look.x;
            acc += rock * trans * cover;
            trans *= 1.0 - cover;
        }
        if (gone || u1 >= 1.0 || trans < 0.01) break;
        u = u1;
        w = w1;
        phi = phi1;
        p0 = p1;
    }
    if (gone && trans >= 0.01 && look.z > 0.0)
        acc += fx_blackhole_sky(dir, pix, exp(clamp(phi - 4.2, 0.0, 9.0)), seed, galaxy, galaxy_on) * trans * look.z;
    vec3 o = fx_blackhole_tone(acc * exposure * 0.85 * pow(2.0, -5.0 * dark));
    vec2 vs = 0.9 * sp;
    o = o / (1.0 + 0.6 * dot(vs, vs));
    o = pow(o, vec3(0.4545455));
    float flick = still ? 0.0 : floor(24.0 * time);
    float g = fx_blackhole_hash2(floor(vec2(view.x, view.y) * scale + i.pos) +
                                 vec2(61.0 * fx_mod(flick, 289.0), 17.0 * fx_mod(flick, 173.0))) - 0.5;
    o = clamp(o + g * 0.008 * (0.25 + o.x), 0.0, 1.0);
    return vec4(o * i.amount, i.amount);
}
