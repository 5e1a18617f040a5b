// The deep-sea world: everything that moves in the deep-sea scene. A camera drifting along a
// course over the floor, up to 48 creatures that swim, drift, walk and pass by, special
// encounters and far giants on their schedules, and the slow moods of the water; each drawn
// frame advances it and writes it into the scene block the deep-sea program reads. Every day
// is another dive (the world is seeded by the UTC day), the place itself always the same.
// The world knows the place only through the three procedures it is made with, so the camera
// and the creatures keep clear of exactly the floor and the rocks the picture shows.
// Entry points: make_world, destroy_world, step_world, fill_block, course_camera,
// next_waypoint, region_weights, noise1, rand, mix64, hash2, spawn, steer (creatures in
// src/deepsea/creatures.cpp). Covered by src/deepsea/test/world_test.cpp.
#pragma once

#include <cstdint>
#include <vector>

#include "render/fx/glsl_cpu.h"

namespace deepsea {

using fx::glsl::vec3;

enum class Kind : uint8_t {
    Lanternfish = 0,
    School_Fish = 1,
    Anglerfish = 2,
    Jellyfish = 3,
    Crab = 4,
    Gulper_Eel = 5,
    Dragonfish = 6,
    Siphonophore = 7,
    Squid = 8,
    Comb_Jelly = 9,
    Shrimp_Swarm = 10,
    Leviathan = 11,
    Great_Siphonophore = 12,
};
inline constexpr int kind_count = 13;
inline constexpr int creature_slots = 48;

struct Creature {
    bool alive = false;
    Kind kind = Kind::Lanternfish;
    vec3 pos, vel;
    float length = 0; // metres (a shrimp swarm: its width)
    float phase = 0;  // radians, kept below 1000 turns
    float bend = 0;   // -1..1
    float glow = 0;   // its own light 0..1
    float seed = 0;   // 0..1, its individual variation
    float dart = 0;   // seconds left of a dart
    float age = 0;    // seconds since it appeared
    vec3 goal;
};

// The place as the world asks it: (x, z, the raw seed value).
using Height_At = float (*)(float x, float z, float seed);
struct Weights {
    float plain, rock, vent, trench;
};
using Region_At = Weights (*)(float x, float z, float seed);

// Where the world's time comes from: the wall clock (for the day) and the raw monotonic clock,
// in nanoseconds. Tests give fixed ones.
struct Clock {
    int64_t (*wall_ns)() = nullptr;
    int64_t (*monotonic_ns)() = nullptr;
};
// The system's clocks.
Clock system_clock();

struct World {
    uint16_t program = 0; // the deep-sea program's slot (0: not registered); kept when destroyed
    Creature creatures[creature_slots];
    double clock = 0; // seconds since made, advanced only by steps
    uint64_t day = 0; // UTC day number when made
    uint64_t rng = 0;
    Height_At floor_at = nullptr;
    Height_At clearance_at = nullptr;
    Region_At region_at = nullptr;
    float place_seed = 5.0f;
    float cruise = 0;         // m/s along the course
    std::vector<vec3> course; // waypoints 40 m apart on y = 0; at least 4 once made
    float along = 0;          // 0..1 between waypoints 1 and 2
    vec3 eye, forward, up;
    float fov = 42;
    float height = 0; // the camera's smoothed y
    vec3 heading;     // the smoothed forward (unit)
    double travelled = 0;
    int64_t special_slot = -1;
    double next_special = 0;
    int64_t giant_slot = -1;
    double next_giant = 0;
    uint64_t specials = 0;
    uint64_t giants = 0;
    float mood[2] = {0, 0}; // bioluminescence level, lamp factor
    bool made = false;
    int64_t made_at = 0;    // monotonic ns
    int64_t stepped_at = 0; // monotonic ns of the last step or skipped step
    Clock time;             // where made_at, stepped_at and the day come from
};

// The cruise speed of a `deep_sea_travel` choice (hover, slow, faster; clamped to 0..2).
float cruise_of(int travel);

// Makes the world: seeded by today, the camera over the origin, no creatures yet. The place
// procedures are the deep-sea program's (render/fx/deepsea.h).
void make_world(World& w, Clock time, int travel);
// Gives the course's memory back; the next make resets everything but the program.
void destroy_world(World& w);
// Advances the world by h seconds, 0 < h <= 0.1.
void step_world(World& w, float h);
// Moves the camera along the course by h seconds.
void course_camera(World& w, float h);
// The waypoint that follows the course's last two.
vec3 next_waypoint(const World& w);

// What fill_block needs besides the world.
struct Block_Inputs {
    float fb_width = 0;           // the framebuffer's width in pixels
    float wx = 0, wy = 0, ww = 0; // the window's place and width on the desktop
    float desk[4] = {0, 0, 0, 0}; // the desktop: x, y, width, height
    bool reduced = false;         // motion is reduced: the still flag
    float detail = 1;             // 0.05..1
    int darkness = 75;            // percent
    int exposure = 100;           // percent
    int lamps = 2;                // off, soft, on, strong
    int porthole = 0;             // none, round, wide
    int64_t now = 0;              // monotonic ns, for the block's time
};
// Writes slots 0 to 154 of a block of four-float slots (at least 155 * 4 floats).
void fill_block(const World& w, float* block, const Block_Inputs& in);

// The kind of a special encounter from its hash (0..1; a float may round up to 1).
Kind special_kind(float hash);

// ---- the generators and the place's kinds ----
float rand(World& w);
float mix64(uint64_t x);
float hash2(uint64_t a, uint64_t b);
float noise1(uint64_t salt, double t, double period);
Weights region_weights(float x, float z, float seed_value);

// ---- the creatures (src/deepsea/creatures.cpp) ----
// Places a swimming creature in the first free slot; nothing when none is free.
void spawn(World& w, Kind kind, vec3 pos, float length);
// The cruise-and-dart motion of lanternfish and squid.
void steer(World& w, Creature& c, float h, float cruise_speed, float dart_speed);
// One creature's motion and phase for a step of h seconds.
void creature_step(World& w, Creature& c, float h);
// A new goal within 12 m of the point ahead of the camera, 1.5 to 6.5 m over the floor.
vec3 new_goal(World& w);

} // namespace deepsea
