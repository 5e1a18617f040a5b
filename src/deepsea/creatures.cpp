// How each kind of deep-sea creature moves and glows within a step of the world: lanternfish
// and squid cruise and dart, schools flock and flee, jellyfish and comb jellies pulse and
// drift, crabs walk and stop, shrimp swarms hover, the special encounters cross the view and
// the giants pass far off; then every creature's swimming phase.
// Covered by src/deepsea/test/world_test.cpp.
#include <cmath>

#include "src/deepsea/world.h"

namespace deepsea {

using namespace fx::glsl;

namespace {

// Window numbers are multiplied by this before the xor, so neighbouring windows give mix64 inputs
// that differ in many bits. The unsigned product wraps modulo 2^64.
constexpr uint64_t golden = 0x9E3779B97F4A7C15ull;

// A creature sitting exactly on its goal gets no direction from this, so its wanted velocity
// becomes zero instead of NaN.
vec3 unit_or_zero(vec3 v) {
    const float n = length(v);
    return n > 0 ? v / n : vec3(0.0f);
}
// A horizontal perpendicular: (0, 0, -1) gives (-1, 0, 0). The dot product of a steering force
// with it tells how hard the creature turns sideways, which sets the bend.
vec3 side(vec3 n) { return vec3(n.z, 0.0f, -n.x); }
float floor_under(const World& w, vec3 p) { return w.floor_at(p.x, p.z, w.place_seed); }

// The point 8 m ahead of the camera on the horizontal plane (x, z).
vec3 anchor(const World& w) {
    // The forward vector is not stretched to horizontal length, so a camera looking down brings
    // the point nearer than 8 m. Callers use x and z; y is a filler.
    return vec3(w.eye.x + 8 * w.forward.x, 0.0f, w.eye.z + 8 * w.forward.z);
}

// The pull that holds a creature near the camera's view, times gain; g the floor under it.
vec3 keep(const World& w, vec3 pos, float g, float gain) {
    const vec3 a = anchor(w);
    // Within 16 m of the anchor on an axis there is no pull; beyond that it grows with the excess,
    // so an offset of 20 gives -4 and -20 gives 4.
    auto axis = [](float o) { return std::fabs(o) > 16 ? -(std::fabs(o) - 16) * sign(o) : 0.0f; };
    // The push off the floor is twice as steep as the pull from above: 0.5 m under the lower edge
    // gives 1, 2 m over the upper edge gives -2.
    float y = 0;
    if (pos.y < g + 0.8f) y = 2 * (g + 0.8f - pos.y);
    else if (pos.y > g + 9) y = -(pos.y - (g + 9));
    return vec3(axis(pos.x - a.x), y, axis(pos.z - a.z)) * gain;
}

void cap_speed(vec3& v, float most) {
    const float s = length(v);
    if (s > most) v = v * (most / s);
}

// The upward push acts in the half of the phase where the sine is positive; otherwise the creature
// sinks. With the drag of 0.8 the vertical speed tends to 0.25 at the peak of the pulse and
// -0.0625 between pulses.
void drift(World& w, Creature& c, float h, float t) {
    c.vel.y += (std::max(std::sin(c.phase), 0.0f) * 0.25f - 0.05f - 0.8f * c.vel.y) * h;
    c.vel.x += (0.05f * std::sin(9 * c.seed + 0.05f * t) - c.vel.x) * 0.3f * h;
    c.vel.z += (0.05f * std::cos(7 * c.seed + 0.04f * t) - c.vel.z) * 0.3f * h;
    c.vel += keep(w, c.pos, floor_under(w, c.pos), 0.05f) * h;
    c.pos += c.vel * h;
    // The floor is looked up again because x and z have moved. The clamp lies inside the vertical
    // band of keep, so from then on keep pulls a drifter sideways alone.
    const float g = floor_under(w, c.pos);
    c.pos.y = clamp(c.pos.y, g + 2, g + 8);
    c.bend = 0;
    c.glow = c.kind == Kind::Jellyfish ? 0.35f + 0.25f * std::sin(6 * c.seed + 0.3f * t) : 0.15f;
}

void special(World& w, Creature& c, float h, float t) {
    float speed = 0.3f, glow = 0;
    switch (c.kind) {
    case Kind::Anglerfish: {
        // The speed is drawn from a 20 s window number rather than stored, so it holds for the
        // whole window. Seed 0.5 at clock 25 gives floor((15 + 25) / 20) = 2; the seed shifts the
        // window edges between creatures.
        const uint64_t n = (uint64_t)std::floor((30.0 * (double)c.seed + w.clock) / 20.0);
        speed = mix64(n * golden ^ 0xA5237079A0A8CAA1ull) < 0.6f ? 0.03f : 0.22f;
        glow = 0.8f + 0.2f * std::sin(4 * c.seed + 1.7f * t);
        break;
    }
    case Kind::Gulper_Eel:
        speed = 0.35f;
        glow = 0.6f + 0.4f * std::sin(0.9f * t);
        break;
    case Kind::Dragonfish: {
        speed = 0.3f;
        const uint64_t n = (uint64_t)std::floor((13.0 * (double)c.seed + w.clock) / 9.0);
        glow = mix64(n * golden ^ 0x23D3FF53DA729613ull) < 0.5f ? 1.0f : 0.1f;
        break;
    }
    default: // the siphonophore
        speed = 0.08f;
        glow = 0.5f + 0.3f * std::sin(3 * c.seed + 0.4f * t);
        break;
    }
    // This raises the slow kinds, such as the siphonophore from 0.08 to 0.3, and leaves the gulper
    // eel at its 0.35.
    if (c.age > 240) speed = std::max(speed, 0.3f); // long enough: it leaves
    const vec3 steer_v = (speed * unit_or_zero(c.goal - c.pos) - c.vel) * 0.4f;
    c.vel += steer_v * h;
    cap_speed(c.vel, std::max(speed, 0.05f));
    c.pos += c.vel * h;
    c.pos.y = std::max(c.pos.y, floor_under(w, c.pos) + 0.9f);
    c.bend = clamp(2 * dot(steer_v, side(unit_or_zero(c.vel))), -1.0f, 1.0f);
    c.glow = glow;
}

// Walking or resting is decided per 7 s window from the clock and the seed. A heading is drawn
// just when the crab is nearly still, so a walk keeps its line, even across two walking windows in
// a row.
void crab(World& w, Creature& c, float h) {
    const uint64_t n = (uint64_t)std::floor((50.0 * (double)c.seed + w.clock) / 7.0);
    const uint64_t salt = (uint64_t)(777 * c.seed);
    if (hash2(n, salt) < 0.4f) {
        if (length(c.vel) < 0.01f) {
            const float th = 6.283f * rand(w);
            c.vel = vec3(0.12f * std::cos(th), 0.0f, 0.12f * std::sin(th));
        }
    } else {
        // The factor is held at zero so that a step longer than 0.25 s stops the crab instead of
        // reversing it.
        c.vel *= std::max(1 - 4 * h, 0.0f);
    }
    c.pos.x += c.vel.x * h;
    c.pos.z += c.vel.z * h;
    c.pos.y = 0;
    c.bend = c.glow = 0;
}

void shrimp(World& w, Creature& c, float h, float t) {
    const vec3 want(0.12f * std::sin(5 * c.seed + 0.07f * t), 0.0f,
                    0.12f * std::cos(3 * c.seed + 0.06f * t));
    c.vel += 0.5f * h * (want - c.vel) + keep(w, c.pos, floor_under(w, c.pos), 0.05f) * h;
    c.pos += c.vel * h;
    const float g = floor_under(w, c.pos);
    c.pos.y = clamp(c.pos.y, g + 1, g + 4);
    c.bend = 0;
    c.glow = 0.1f;
}

// The giant heads for its goal at 0.6 but is pushed away horizontally by 0.3 per metre inside 48
// m. Against a goal straight behind the camera the two balance at 46 m, since 0.3 * 2 = 0.6.
void giant(World& w, Creature& c, float h, float t) {
    vec3 desired = 0.6f * unit_or_zero(c.goal - c.pos);
    const float d = length(c.pos - w.eye);
    if (d < 48)
        desired += (48 - d) * 0.3f * unit_or_zero(vec3(c.pos.x - w.eye.x, 0.0f, c.pos.z - w.eye.z));
    c.vel += (desired - c.vel) * 0.2f * h;
    c.pos += c.vel * h;
    // The push acts through the velocity and may come too late, so the position itself is put back
    // on the 40 m sphere.
    if (length(c.pos - w.eye) < 40) c.pos = w.eye + 40.0f * unit_or_zero(c.pos - w.eye);
    c.glow = c.kind == Kind::Leviathan ? 0.6f : 0.3f;
    c.bend = 0.15f * std::sin(5 * c.seed + 0.1f * t);
}

bool predator(Kind k) {
    return k == Kind::Anglerfish || k == Kind::Gulper_Eel || k == Kind::Dragonfish ||
           k == Kind::Squid;
}

// The creature must be the element of w.creatures itself: the address test keeps it from counting
// as its own neighbour, which a copy would not.
void school_fish(World& w, Creature& c, float h) {
    int n = 0;
    vec3 vsum, psum, sep;
    for (const Creature& o : w.creatures) {
        if (&o == &c || !o.alive || o.kind != Kind::School_Fish) continue;
        const float d = length(o.pos - c.pos);
        if (d > 2.2f) continue;
        n += 1;
        vsum += o.vel;
        psum += o.pos;
        // The push away is 1 / d, so 5 at 0.2 m; the lower bound on the divisor covers fish at the
        // same spot.
        if (d < 0.45f) sep -= (o.pos - c.pos) / std::max(d * d, 0.01f);
    }
    vec3 acc;
    if (n > 0)
        acc = (vsum / (float)n - c.vel) * 0.8f + (psum / (float)n - c.pos) * 0.35f + sep * 0.12f;
    const vec3 a = anchor(w);
    // The goal follows from the clock, the camera and the floor and draws nothing from rand, so
    // all school fish stepped at the same clock and camera share it. It changes every 25 s.
    const uint64_t m = (uint64_t)std::floor(w.clock / 25);
    vec3 goal(a.x + 16 * mix64(m * golden ^ 0x38CB11B03DD5DEF3ull) - 8, 0.0f,
              a.z + 16 * mix64(m * golden ^ 0xB77BA08A779FAA65ull) - 8);
    goal.y = w.floor_at(goal.x, goal.z, w.place_seed) + 2.5f +
             3 * mix64(m * golden ^ 0xF823591D5ABAC4ACull);
    c.goal = goal;
    acc += 0.25f * unit_or_zero(goal - c.pos);
    acc += keep(w, c.pos, floor_under(w, c.pos), 0.8f);
    for (const Creature& o : w.creatures) {
        if (!o.alive || !predator(o.kind)) continue;
        const float d = length(c.pos - o.pos);
        // The flight force is 1.5 / d, for example 0.75 at 2 m.
        if (d < 3) acc += 1.5f * (c.pos - o.pos) / std::max(d * d, 0.05f);
    }
    c.vel += acc * h;
    cap_speed(c.vel, 1.1f);
    // The minimum speed keeps a lone fish moving. The vertical damping comes after it, so the
    // final speed can fall to 0.35 * 0.9 = 0.315.
    const float s = length(c.vel);
    if (s > 0 && s < 0.35f) c.vel = c.vel * (0.35f / s);
    c.vel.y *= 0.9f;
    c.pos += c.vel * h;
    c.bend = clamp(0.6f * dot(acc, side(unit_or_zero(c.vel))), -1.0f, 1.0f);
    c.glow = 0;
}

// Swimmers beat faster the more body lengths they cover in a second: 0.5 m long at 0.45 m/s gives
// 1.2 + 8.1 = 9.3. The length is held to at least 0.1 to bound the quotient.
float phase_rate(const Creature& c) {
    const float s = length(c.vel), L = std::max(c.length, 0.1f);
    switch (c.kind) {
    case Kind::Lanternfish:
    case Kind::School_Fish:
    case Kind::Anglerfish:
    case Kind::Gulper_Eel:
    case Kind::Dragonfish:
    case Kind::Squid: return 1.2f + 9 * s / L;
    case Kind::Jellyfish:
    case Kind::Comb_Jelly: return 1.4f;
    case Kind::Crab: return 3 * s / L;
    case Kind::Siphonophore:
    case Kind::Great_Siphonophore: return 0.6f;
    case Kind::Shrimp_Swarm: return 4.0f;
    case Kind::Leviathan: return 0.25f;
    }
    return 0;
}

} // namespace

// The draws are separate statements in the order x, z, y; reordering them would change the goals
// that a given random state yields. The height is 1.5 m or more above the floor at the goal, not
// under the creature.
vec3 new_goal(World& w) {
    const vec3 a = anchor(w);
    vec3 g;
    g.x = a.x + (rand(w) - 0.5f) * 24;
    g.z = a.z + (rand(w) - 0.5f) * 24;
    g.y = w.floor_at(g.x, g.z, w.place_seed) + 1.5f + 5 * rand(w);
    return g;
}

void spawn(World& w, Kind kind, vec3 pos, float length) {
    int slot = -1;
    for (int i = 0; i < creature_slots && slot < 0; ++i)
        if (!w.creatures[i].alive) slot = i;
    // A full table drops the newcomer before any random number is drawn.
    if (slot < 0) return;
    Creature& c = w.creatures[slot];
    // The reset clears the age and dart left by the slot's last occupant.
    c = Creature{};
    c.seed = rand(w);
    c.phase = 6.283f * rand(w);
    const float th = 6.283f * rand(w);
    c.vel = vec3(0.3f * std::cos(th), 0.0f, 0.3f * std::sin(th));
    c.goal = new_goal(w);
    c.alive = true;
    c.kind = kind;
    c.pos = pos;
    c.length = length;
}

void steer(World& w, Creature& c, float h, float cruise_speed, float dart_speed) {
    if (length(c.goal - c.pos) < 1) c.goal = new_goal(w);
    else if (rand(w) < 0.05f * h) c.goal = new_goal(w);
    if (c.dart <= 0 && rand(w) < 0.04f * h) c.dart = 0.6f + 0.6f * rand(w);
    float speed = cruise_speed;
    // The speed is chosen before the dart can run out, so its last step still allows dart speed,
    // while the gain below already reads the reduced timer.
    if (c.dart > 0) {
        c.dart -= h;
        speed = dart_speed;
    }
    const vec3 desired = speed * unit_or_zero(c.goal - c.pos);
    const float k = c.dart > 0 ? 3.0f : 0.6f;
    const vec3 steer_v = (desired - c.vel) * k + keep(w, c.pos, floor_under(w, c.pos), 1);
    c.vel += steer_v * h;
    cap_speed(c.vel, speed);
    c.pos += c.vel * h;
    c.bend = clamp(0.4f * dot(steer_v, side(unit_or_zero(c.vel))), -1.0f, 1.0f);
    if (c.kind == Kind::Squid) {
        c.glow = 0;
        return;
    }
    const double n = std::floor((97.0 * (double)c.seed + w.clock) / 18.0);
    const uint64_t salt = (uint64_t)(1000 * c.seed);
    const float target = hash2((uint64_t)n, salt) < 0.55f ? 1.0f : 0.05f;
    // The glow eases toward its target; the bound of 1 prevents overshoot on steps longer than 2/3
    // s.
    c.glow += (target - c.glow) * std::min(1.5f * h, 1.0f);
}

// Moves the creature first, so the phase advances by the new speed. The world's clock and the
// creature's age are read here but not advanced; the caller does that.
void creature_step(World& w, Creature& c, float h) {
    const float t = (float)w.clock;
    switch (c.kind) {
    case Kind::Lanternfish: steer(w, c, h, 0.45f, 2.4f); break;
    case Kind::Squid: steer(w, c, h, 0.35f, 1.8f); break;
    case Kind::Jellyfish:
    case Kind::Comb_Jelly: drift(w, c, h, t); break;
    case Kind::Anglerfish:
    case Kind::Gulper_Eel:
    case Kind::Dragonfish:
    case Kind::Siphonophore: special(w, c, h, t); break;
    case Kind::Crab: crab(w, c, h); break;
    case Kind::Shrimp_Swarm: shrimp(w, c, h, t); break;
    case Kind::Leviathan:
    case Kind::Great_Siphonophore: giant(w, c, h, t); break;
    case Kind::School_Fish: school_fish(w, c, h); break;
    }
    // The divisor is 1000 whole turns, so the wrap leaves the sine of the phase unbroken and keeps
    // the float small enough for fine steps.
    const double p = std::fmod((double)c.phase + (double)(phase_rate(c) * h), 6283.185307179587);
    c.phase = (float)p;
}

} // namespace deepsea
