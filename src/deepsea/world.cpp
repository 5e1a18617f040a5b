// The deep-sea world's making, its course and camera, its step (moods, culling, population,
// special encounters, giants) and the scene block it writes; the creatures' own motions are
// src/deepsea/creatures.cpp. All chance comes from the world's three generators, drawn in a
// fixed order, so a day and a sequence of steps always give the same dive.
// Covered by src/deepsea/test/world_test.cpp.
#include "src/deepsea/world.h"

#include <algorithm>
#include <cmath>

#include "base/clock.h"
#include "render/fx/deepsea.h"

namespace deepsea {

using namespace fx::glsl;

namespace {

// Neighbouring multiples differ by exactly this constant, so noise1 reaches the hash input of the
// next lattice point by adding it once.
constexpr uint64_t golden = 0x9E3779B97F4A7C15ull;
constexpr uint64_t ns_per_day = 86'400'000'000'000;
constexpr float waypoint_gap = 40;   // metres between waypoints
constexpr float over_floor = 2.6f;   // the camera's height over the floor
constexpr float course_range = 3000; // beyond it the course bends back to the origin

float place_floor(float x, float z, float seed) { return fx::deepsea_floor_height(x, z, seed); }
float place_clearance(float x, float z, float seed) { return fx::deepsea_clearance(x, z, seed); }

vec3 flat(vec3 v) { return vec3(v.x, 0.0f, v.z); }
// The unit vector, or zero for one without length.
vec3 unit_or_zero(vec3 v) {
    // A NaN length fails n > 0 as well, so such a vector also comes back as zero instead of
    // spreading NaN.
    const float n = length(v);
    return n > 0 ? v / n : vec3(0.0f);
}
// The curve passes through b at u = 0 and c at u = 1; a and e only shape the tangents, which is (c
// - a) / 2 at b. Consecutive segments therefore join without a kink.
vec3 catmull_rom(vec3 a, vec3 b, vec3 c, vec3 e, float u) {
    return 0.5f * (2.0f * b + (c - a) * u + (2.0f * a - 5.0f * b + 4.0f * c - e) * (u * u) +
                   (-a + 3.0f * b - 3.0f * c + e) * (u * u * u));
}
// The higher of two heights; a NaN first one yields the second.
float higher(float a, float b) { return std::isnan(a) ? b : std::max(a, b); }

// Gives the lowest dead slot, or -1 when all 48 are alive; callers must test for -1 before
// indexing.
int free_slot(const World& w) {
    for (int i = 0; i < creature_slots; ++i)
        if (!w.creatures[i].alive) return i;
    return -1;
}

bool clear_segment(const World& w, vec3 from, vec3 to) {
    // Eleven samples include both ends, so a 40 m segment is probed every 4 m.
    for (int i = 0; i <= 10; ++i) {
        const float s = (float)i / 10.0f;
        const float x = to.x * s + from.x * (1 - s), z = to.z * s + from.z * (1 - s);
        // The comparison is negated so that a NaN clearance counts as blocked.
        if (!(w.clearance_at(x, z, w.place_seed) >= 6)) return false;
    }
    return true;
}

// The moods depend only on the day and the clock and draw nothing from w.rng, so calling this more
// or less often does not disturb the other chances.
void moods(World& w) {
    const float u1 = noise1(w.day ^ 31, w.clock, 150);
    const float u2 = noise1(w.day ^ 32, w.clock, 110);
    const float u3 = noise1(w.day ^ 33, w.clock, 280);
    // q stays 0 until u3 passes 0.72 and is full near 0.887. For u3 = 0.80 it is 0.48, which
    // raises the first mood by a factor of 1.24 and lowers the second to 0.688 of its value.
    const float q = clamp(6 * (u3 - 0.72f), 0.0f, 1.0f);
    w.mood[0] = (0.7f + 0.7f * u1) * (1 + 0.5f * q);
    w.mood[1] = (0.8f + 0.4f * u2) * (1 - 0.65f * q);
}

void cull(World& w) {
    for (int i = 0; i < creature_slots; ++i) {
        Creature& c = w.creatures[i];
        if (!c.alive) continue;
        const vec3 to = c.pos - w.eye;
        const float d = length(to);
        bool gone;
        // Giants need the wider limit: they are placed up to 60 m ahead and 50 m aside, about 78 m
        // away on the level, and the 62 m rule would remove them at once.
        if (c.kind == Kind::Leviathan || c.kind == Kind::Great_Siphonophore) gone = d > 95;
        else gone = d > 62 || (d >= 20 && dot(to / d, w.forward) < -0.15f);
        if (!gone) continue;
        c.alive = false;
        if (w.special_slot == i) {
            w.special_slot = -1;
            // The counter rises before the hash is taken, so the pause of 50 to 200 s belongs to
            // the coming encounter's number, the same number special_encounter hashes for its
            // kind.
            w.specials += 1;
            w.next_special = w.clock + 50 + (double)(150.0f * hash2(w.specials, w.day ^ 3));
        }
        // Only the slot is released here; the time of the next giant was already fixed when this
        // one was placed.
        if (w.giant_slot == i) w.giant_slot = -1;
    }
}

// A place 36 to 52 m ahead within 50 degrees of the view, from two draws.
vec3 ahead(World& w) {
    float fx = w.forward.x, fz = w.forward.z;
    const float n = std::sqrt(fx * fx + fz * fz);
    // A view straight up or down has no horizontal direction, so -z stands in for it.
    if (n > 0) fx /= n, fz /= n;
    else fx = 0, fz = -1;
    // The angle is drawn before the distance; swapping the two would change every later draw of
    // the dive. The result has y = 0 and the caller sets the height.
    const float a = (rand(w) - 0.5f) * 1.7453293f;
    const float dx = fx * std::cos(a) - fz * std::sin(a), dz = fx * std::sin(a) + fz * std::cos(a);
    const float dist = 36 + 16 * rand(w);
    return vec3(w.eye.x + dx * dist, 0.0f, w.eye.z + dz * dist);
}

void place_school(World& w) {
    vec3 centre = ahead(w);
    centre.y = w.floor_at(centre.x, centre.z, w.place_seed) + 2.5f + 2.5f * rand(w);
    const vec3 toward = 0.4f * unit_or_zero(w.eye - centre);
    for (int f = 0; f < 14; ++f) {
        // Each draw has its own declarator because those are evaluated left to right; as arguments
        // of one vec3 call their order would be up to the compiler, and the dive would no longer
        // repeat.
        const float ox = (rand(w) - 0.5f) * 3, oy = (rand(w) - 0.5f) * 1.4f,
                    oz = (rand(w) - 0.5f) * 3;
        const float len = 0.22f + 0.08f * rand(w);
        const int slot = free_slot(w);
        // Going on instead of leaving the loop keeps the four draws above for each remaining fish;
        // the seed and phase draws happen only for a fish that gets a slot.
        if (slot < 0) continue;
        Creature& c = w.creatures[slot];
        // The reset clears what the slot's former occupant left behind, such as its age, bend,
        // glow and dart.
        c = Creature{};
        c.alive = true;
        c.kind = Kind::School_Fish;
        c.pos = centre + vec3(ox, oy, oz);
        c.length = len;
        c.seed = rand(w);
        c.phase = 6.283f * rand(w);
        c.goal = c.pos;
        c.vel = toward;
    }
}

void place_one(World& w, Kind kind) {
    if (kind == Kind::School_Fish) return place_school(w);
    struct Look {
        float base, span, lbase, lspan;
    };
    // base and span give the height over the floor, lbase and lspan the length: a lanternfish
    // starts 1.5 to 6 m up and is 0.45 to 0.65 m long. A kind without a row returns before any
    // draw.
    Look look{};
    switch (kind) {
    case Kind::Lanternfish: look = {1.5f, 4.5f, 0.45f, 0.2f}; break;
    case Kind::Jellyfish: look = {3, 4, 1.2f, 0.8f}; break;
    case Kind::Crab: look = {0, 0, 0.35f, 0.15f}; break;
    case Kind::Squid: look = {1.2f, 3.3f, 0.7f, 0.5f}; break;
    case Kind::Comb_Jelly: look = {2, 4, 0.35f, 0.25f}; break;
    case Kind::Shrimp_Swarm: look = {1.2f, 2.3f, 2.5f, 1.5f}; break;
    default: return;
    }
    vec3 p = ahead(w);
    // Drawn for a crab too, although its y is simply 0, so the draws up to the length are the same
    // in number for each kind in the table.
    const float r3 = rand(w);
    p.y =
        kind == Kind::Crab ? 0.0f : w.floor_at(p.x, p.z, w.place_seed) + look.base + look.span * r3;
    const float len = look.lbase + look.lspan * rand(w);
    if (kind == Kind::Lanternfish || kind == Kind::Squid) return spawn(w, kind, p, len);
    const int slot = free_slot(w);
    if (slot < 0) return;
    Creature& c = w.creatures[slot];
    c = Creature{};
    c.alive = true;
    c.kind = kind;
    c.pos = p;
    c.length = len;
    c.seed = rand(w);
    c.phase = 6.283f * rand(w);
    c.vel = kind == Kind::Crab ? vec3(0.0f) : vec3(0.0f, 0.02f, 0.0f);
    c.goal = kind == Kind::Crab ? vec3(p.x, 0.0f, p.z) : p;
}

void population(World& w, float h) {
    int counts[kind_count] = {};
    for (const Creature& c : w.creatures) {
        if (!c.alive) continue;
        // The kind indexes counts, so a value outside the enum must stop here before it writes
        // past the array.
        if ((int)c.kind >= kind_count) abort(); // a broken slot
        counts[(int)c.kind] += 1;
    }
    const Weights r = w.region_at(w.eye.x, w.eye.z, w.place_seed);
    // Kinds left at 0, the encounters and the giants, are never below target and so are skipped
    // below without a draw.
    int target[kind_count] = {};
    target[(int)Kind::Lanternfish] = 5;
    target[(int)Kind::School_Fish] = 14;
    target[(int)Kind::Jellyfish] = (int)std::round(2 * r.plain + 1);
    // std::round takes halves away from zero: without vents 1.5 gives 2 crabs, and at full vent
    // weight 4.5 gives 5.
    target[(int)Kind::Crab] = (int)std::round(3 * r.vent + 1.5f);
    target[(int)Kind::Squid] = (int)std::round(1.6f * r.rock + 0.6f);
    target[(int)Kind::Comb_Jelly] = (int)std::round(1.5f * r.plain + 1);
    target[(int)Kind::Shrimp_Swarm] = (int)std::round(3 * r.vent + 0.3f);
    for (int k = 0; k < kind_count; ++k) {
        if (counts[k] >= target[k]) continue;
        // Scaling by h makes the rate independent of the step length: a kind short of its target
        // gets a placement about every 4 s on average. The draw is made only for kinds that are
        // short, so the population itself affects the sequence.
        if (rand(w) > 0.25f * h) continue;
        // A school is placed whole, so a thinned one is not topped up; a new one comes only after
        // its last fish is gone. The test follows the draw, and moving it ahead would shift the
        // sequence.
        if (k == (int)Kind::School_Fish && counts[k] > 0) continue;
        place_one(w, (Kind)k);
    }
}

void special_encounter(World& w) {
    if (w.special_slot >= 0 || w.clock < w.next_special) return;
    // Kind and side come from hashes of the encounter's number and the day, while size, distance
    // and height come from rand.
    const Kind kind = special_kind(hash2(w.specials, w.day ^ 1));
    const float r = rand(w);
    float len = 0;
    switch (kind) {
    case Kind::Anglerfish: len = 1.1f + 0.4f * r; break;
    case Kind::Gulper_Eel: len = 2.2f + 0.8f * r; break;
    case Kind::Dragonfish: len = 0.9f + 0.3f * r; break;
    default: len = 3 + 2 * r; break;
    }
    const vec3 f = unit_or_zero(flat(w.forward));
    const float sigma = hash2(w.specials, w.day ^ 2) < 0.5f ? 1.0f : -1.0f;
    // The horizontal perpendicular of the view; sigma picks the side the creature enters from.
    const vec3 s = sigma * vec3(f.z, 0.0f, -f.x);
    vec3 start = w.eye + f * (22 + 8 * rand(w)) + 34.0f * s;
    start.y = w.floor_at(start.x, start.z, w.place_seed) + 1.6f + 3.5f * rand(w);
    const int slot = free_slot(w);
    // Neither next_special nor specials has changed, so the same encounter is tried again on the
    // next step, after three further draws.
    if (slot < 0) return;
    Creature& c = w.creatures[slot];
    c = Creature{};
    c.alive = true;
    c.kind = kind;
    c.seed = rand(w);
    c.phase = 6.283f * rand(w);
    c.pos = start;
    c.length = len;
    // The start is 34 m to one side and the goal 80 m back across, so the path crosses in front of
    // the camera and ends 46 m out on the other side.
    c.goal = start - 80.0f * s;
    c.vel = 0.2f * unit_or_zero(c.goal - c.pos);
    w.special_slot = slot;
}

void giant(World& w) {
    if (w.giant_slot >= 0 || w.clock < w.next_giant) return;
    const float trench = w.region_at(w.eye.x, w.eye.z, w.place_seed).trench;
    const Kind kind =
        hash2(w.giants, w.day ^ 5) < 0.55f ? Kind::Leviathan : Kind::Great_Siphonophore;
    const float len = 22 + 30 * rand(w);
    const vec3 f = unit_or_zero(flat(w.forward));
    const float sigma = rand(w) < 0.5f ? 1.0f : -1.0f;
    const vec3 s = sigma * vec3(f.z, 0.0f, -f.x);
    const float ahead_m = 45 + 15 * rand(w);
    const float aside_m = 35 + 15 * rand(w);
    vec3 p = w.eye + f * ahead_m + s * aside_m;
    p.y = w.floor_at(p.x, p.z, w.place_seed) + 6 + 10 * rand(w);
    const int slot = free_slot(w);
    if (slot >= 0) {
        Creature& c = w.creatures[slot];
        c = Creature{};
        c.alive = true;
        c.kind = kind;
        c.seed = rand(w);
        c.phase = 6.283f * rand(w);
        c.pos = p;
        c.length = len;
        c.goal = p;
    }
    // Unlike a special encounter, a giant is counted and rescheduled even when no slot was free,
    // so that one is passed over. The wait is 120 to 360 s, halved where the trench weight is 1.
    w.giants += 1;
    w.next_giant =
        w.clock + (double)((120 + 240 * hash2(w.giants, w.day ^ 6)) * (1 - 0.5f * trench));
    if (slot >= 0) {
        Creature& c = w.creatures[slot];
        c.goal = c.pos - 140.0f * s;
        c.vel = 0.5f * unit_or_zero(flat(c.goal - c.pos));
        w.giant_slot = slot;
    }
}

int64_t wall_now() { return base::wall_ns(); }
int64_t raw_now() { return base::monotonic_raw_ns(); }

} // namespace

Clock system_clock() { return Clock{wall_now, raw_now}; }

Kind special_kind(float hash) {
    // Anglerfish and dragonfish hold two entries each, so they come twice as often as the other
    // two. A hash of 0.6 gives index 3, the siphonophore.
    static const Kind kinds[6] = {Kind::Anglerfish,   Kind::Gulper_Eel, Kind::Dragonfish,
                                  Kind::Siphonophore, Kind::Anglerfish, Kind::Dragonfish};
    // The hash is below 1 but may round to 1 as a float: the index is held to the table.
    return kinds[std::clamp((int)(6 * hash), 0, 5)];
}

float rand(World& w) {
    w.rng = w.rng * 0x5851F42D4C957F2Dull + 0x14057B7EF767814Full;
    // The top 53 bits give a double below 1, but the cast to float may round up to exactly 1, so
    // callers must accept that value.
    return (float)((double)(w.rng >> 11) * 0x1p-53);
}

float mix64(uint64_t x) {
    uint64_t y = x ^ (x >> 31);
    y *= 0x94D049BB133111EBull;
    return (float)((double)((y >> 11) ^ (y >> 40)) * 0x1p-53);
}

float hash2(uint64_t a, uint64_t b) { return mix64(a * golden ^ b * 0xBF58476D1CE4E5B9ull); }

float noise1(uint64_t salt, double t, double period) {
    const double x = t / period;
    // floor, not truncation, keeps f within 0 to 1 for negative times too.
    const int64_t i = (int64_t)std::floor(x);
    const float f = (float)(x - (double)i);
    const float s = (3 - 2 * f) * f * f;
    const uint64_t a = (uint64_t)i * golden, k = salt * 0xBF58476D1CE4E5B9ull;
    // hi is the lo of the following interval, which makes the noise continuous. With t = 165 and
    // period = 110, x is 1.5 and the result is the mean of the values at points 1 and 2.
    const float lo = mix64(a ^ k), hi = mix64((a + golden) ^ k);
    return hi * s + (1 - s) * lo;
}

Weights region_weights(float x, float z, float value) {
    const float seed = fx::deepsea_seed(value);
    const float a = std::sin(1.3f * seed + 0.0131f * x) +
                    std::sin(2.1f * seed + 0.0117f * z + 0.8f * std::sin(0.0071f * x + seed));
    const float b = std::sin(0.7f * seed + 0.0173f * x - 0.0091f * z) +
                    std::sin(1.9f * seed + 0.0057f * x + 0.0193f * z);
    auto S = [](float u) {
        const float c = clamp(u, 0.0f, 1.0f);
        return c * c * (3 - 2 * c);
    };
    Weights r;
    // Vent rises as a falls from -0.6 to -1.4, and trench as a climbs from 0.6 to 1.6, so the two
    // never overlap. Rock is scaled by what they leave and plain takes the rest, so the weights
    // sum to 1 apart from rounding; the max keeps plain from slipping below 0.
    r.vent = S((-0.6f - a) / (1.4f - 0.6f));
    r.trench = S(a - 0.6f);
    r.rock = S((b - 0.2f) / 0.8f) * (1 - r.trench) * (1 - r.vent);
    r.plain = std::max(1 - r.rock - r.vent - r.trench, 0.0f);
    return r;
}

float cruise_of(int travel) {
    static const float speeds[3] = {0, 0.3f, 0.7f};
    return speeds[std::clamp(travel, 0, 2)];
}

void make_world(World& w, Clock time, int travel) {
    // One missing function replaces both, so the two clocks are never mixed from different
    // sources.
    if (!time.wall_ns || !time.monotonic_ns) time = system_clock();
    const uint64_t day = (uint64_t)time.wall_ns() / ns_per_day;
    const uint16_t program = w.program;
    w = World{};
    w.program = program;
    w.time = time;
    w.day = day;
    w.floor_at = place_floor;
    w.clearance_at = place_clearance;
    w.region_at = region_weights;
    w.place_seed = 5.0f;
    w.cruise = cruise_of(travel);
    w.rng = day + 0x2545F4914F6CDD1Eull;
    w.special_slot = w.giant_slot = -1;
    w.course.reserve(5);
    // The point behind the origin gives next_waypoint a direction, -z, and gives the curve its
    // first tangent; the camera starts on the second point. The day and the place procedures must
    // be set by now because next_waypoint uses them.
    w.course.push_back(vec3(0.0f, 0.0f, 40.0f));
    w.course.push_back(vec3(0.0f));
    while (w.course.size() < 4) w.course.push_back(next_waypoint(w));
    w.height = w.floor_at(0, 0, w.place_seed) + over_floor;
    w.heading = vec3(0.0f, -0.12f, -1.0f);
    // A step of 0 moves and smooths nothing but fills in eye, forward and up. It needs the height
    // and heading set just before; otherwise the camera would start at y = 0.
    course_camera(w, 0);
    w.next_special = 30 + (double)(60.0f * hash2(0, day));
    w.next_giant = 70 + (double)(90.0f * hash2(0, day ^ 9));
    moods(w);
    w.made = true;
    w.made_at = w.stepped_at = time.monotonic_ns();
}

void destroy_world(World& w) {
    if (!w.made) return;
    // Swapping with an empty vector releases the capacity, which clear() would keep.
    std::vector<vec3>().swap(w.course);
    w.made = false;
}

vec3 next_waypoint(const World& w) {
    const size_t n = w.course.size();
    if (n < 2) abort(); // cannot arise after making
    const vec3 last = w.course[n - 1], prev = w.course[n - 2];
    const vec3 d = unit_or_zero(last - prev);
    const uint64_t h = ((w.day % 1000) * 7919 + (uint64_t)n) * golden;
    const float r1 = mix64(h ^ 0xB23DDBF35EC6D82Dull), r2 = mix64(h ^ 0x719623607BABBDE6ull);
    const vec3 side = (r2 < 0.5f ? 1.0f : -1.0f) * vec3(d.z, 0.0f, -d.x);
    vec3 c[3];
    // Straight on is tried first in 62 of 100 cases, otherwise a turn. Turns are right angles and
    // steps are 40 m, so the waypoints lie on a square grid.
    if (r1 < 0.62f) c[0] = d, c[1] = side, c[2] = -side;
    else c[0] = side, c[1] = d, c[2] = -side;
    if (length(last) > course_range) {
        const vec3 home = -last;
        int best = 0;
        if (dot(c[1], home) > dot(c[0], home)) best = 1;
        if (dot(c[2], home) > dot(c[best], home)) best = 2;
        // Only the order changes: the direction that leads home best is tried first, and the
        // others remain as fallbacks if it is blocked.
        std::swap(c[0], c[best]);
    }
    for (const vec3& cand : c) {
        const vec3 next = last + waypoint_gap * cand;
        if (clear_segment(w, last, next)) return next;
    }
    // With all three ways blocked the course turns round; as waypoints are 40 m apart, this is the
    // previous waypoint again.
    return last - waypoint_gap * d;
}

void course_camera(World& w, float h) {
    // along is a share of one gap: at 0.7 m/s a step of 0.1 s adds 0.00175.
    w.along += w.cruise * h / waypoint_gap;
    while (w.along >= 1) {
        w.along -= 1;
        w.course.erase(w.course.begin());
        while (w.course.size() < 4) w.course.push_back(next_waypoint(w));
    }
    if (w.course.size() < 4) abort(); // cannot arise after making
    const vec3 p0 = w.course[0], p1 = w.course[1], p2 = w.course[2], p3 = w.course[3];
    const vec3 pos = catmull_rom(p0, p1, p2, p3, w.along);
    // The look point lies 0.04 of a gap ahead. Near the segment's end it falls in the next one,
    // whose missing fourth point is extended in a straight line from p2 through p3.
    const vec3 look = w.along < 0.96f
                          ? catmull_rom(p0, p1, p2, p3, std::min(w.along + 0.04f, 1.0f))
                          : catmull_rom(p1, p2, p3, 2.0f * p3 - p2, w.along + 0.04f - 1);
    vec3 d = unit_or_zero(flat(look - pos));
    if (length(d) == 0) d = unit_or_zero(flat(p2 - p1));
    // Taking the higher of the floor here and 6 m ahead lets the camera start climbing before it
    // reaches a rise.
    const float ground = higher(w.floor_at(pos.x, pos.z, w.place_seed),
                                w.floor_at(pos.x + 6 * d.x, pos.z + 6 * d.z, w.place_seed));
    // The exponential form closes the same share of the gap per second whatever the step length,
    // with a time constant of 4 s.
    w.height += (ground + over_floor - w.height) * (1 - std::exp(-0.25f * h));
    const float t = (float)w.clock;
    const float sway = 0.12f * std::sin(t / 23) + 0.05f * std::sin(t / 9.7f);
    const vec3 v = normalize(d + sway * vec3(d.z, 0.0f, -d.x) +
                             vec3(0.0f, 0.04f * std::sin(t / 31) - 0.12f, 0.0f));
    w.heading = normalize(w.heading + (v - w.heading) * (1 - std::exp(-h / 3)));
    const vec3 right = normalize(cross(w.heading, vec3(0.0f, 1.0f, 0.0f)));
    w.up = cross(right, w.heading);
    w.eye = vec3(pos.x, w.height, pos.z);
    w.forward = w.heading;
    w.fov = 42;
    w.travelled += (double)(w.cruise * h);
}

void step_world(World& w, float h) {
    // The order matters: the clock comes first because moods and schedules read it, the camera
    // before culling and placing because both measure from it, and culling before placing so that
    // freed slots can be used in the same step.
    w.clock += (double)h;
    course_camera(w, h);
    moods(w);
    cull(w);
    population(w, h);
    special_encounter(w);
    giant(w);
    for (Creature& c : w.creatures) {
        if (!c.alive) continue;
        c.age += h;
        creature_step(w, c, h);
    }
}

void fill_block(const World& w, float* block, const Block_Inputs& in) {
    // Rows of creatures that have since gone would otherwise keep their old values, as the loop
    // below writes only as many rows as there are live creatures.
    for (int i = 4 * 7; i < 4 * fx::deepsea_slots; ++i) block[i] = 0;
    auto set = [&](int slot, float x, float y, float z, float v) {
        float* s = block + 4 * slot;
        s[0] = x, s[1] = y, s[2] = z, s[3] = v;
    };
    const vec3 right = normalize(cross(w.forward, w.up));
    const float exposure = in.exposure > 0 ? (float)in.exposure / 100 : 1;
    const float half = w.fov * 0.017453292f * 0.5f;
    // The time stays a double until it is wrapped at 12 hours; a float below 43200 still resolves
    // about 4 ms.
    const double since = (double)(in.now - w.made_at) / 1e9;
    const float flags = (in.reduced ? 1.0f : 0.0f) + (in.porthole != 0 ? 2.0f : 0.0f);
    set(0, w.eye.x, w.eye.y, w.eye.z, exposure);
    set(1, right.x, right.y, right.z, std::sin(half) / std::cos(half));
    set(2, w.up.x, w.up.y, w.up.z, (float)std::fmod(since, 43200.0));
    set(3, w.forward.x, w.forward.y, w.forward.z, flags);
    set(4, in.desk[0], in.desk[1], in.desk[2], in.desk[3]);
    set(5, in.wx, in.wy, in.fb_width / std::max(in.ww, 1.0f), 0);
    set(fx::deepsea_water, (float)in.darkness / 100, 0.38f, 0.5f, 1);
    int k = 0;
    // Live creatures are packed without gaps, so a row number in the block is not the creature's
    // slot in the world.
    for (const Creature& c : w.creatures) {
        if (!c.alive) continue;
        // These two point upward and lean with their sideways drift, instead of facing along their
        // velocity.
        vec3 facing = c.kind == Kind::Jellyfish || c.kind == Kind::Comb_Jelly
                          ? vec3(2 * c.vel.x, 1.0f, 2 * c.vel.z)
                          : c.vel;
        const float n = length(facing);
        facing = n > 0 ? facing / n : vec3(0.0f);
        // A creature at rest has no direction and gets +x; the negated test also catches NaN.
        if (!(length(facing) >= 0.5f)) facing = vec3(1.0f, 0.0f, 0.0f);
        set(fx::deepsea_body + k, c.pos.x, c.pos.y, c.pos.z, c.length);
        set(fx::deepsea_head + k, facing.x, facing.y, facing.z, (float)(int)c.kind);
        set(fx::deepsea_move + k, c.phase, c.bend, c.glow, c.seed);
        ++k;
    }
    set(fx::deepsea_count, (float)k, w.place_seed, 0, 0);
    static const float lamp_strength[4] = {0, 0.55f, 1.0f, 1.7f};
    // The clamp keeps an out-of-range setting inside the table. Below, a mood that is not above 0
    // counts as 1, which covers a world whose moods have not been computed yet.
    const float lamps = lamp_strength[std::clamp(in.lamps, 0, 3)];
    set(fx::deepsea_light, w.mood[0] > 0 ? w.mood[0] : 1, lamps * (w.mood[1] > 0 ? w.mood[1] : 1),
        0.55f, in.detail);
    set(fx::deepsea_lamp, 0, -0.08f, 0, 0);
    set(fx::deepsea_port, in.porthole == 2 ? 1.0f : 0.0f, 0.45f, 0.35f, 0);
}

} // namespace deepsea
