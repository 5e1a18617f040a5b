// The planetarium's astronomy and camera geometry: where each planet and the Moon are at a
// Julian date (the planets from JPL's Keplerian elements for 1800-2050, the Moon from the
// Astronomical Almanac's low-precision formulae), the planets' rotation (IAU 2015), how big each
// body is drawn, where the camera stands to look at a body, and the seeded plan of each leg of
// the flyby tour. Positions are heliocentric AU in the J2000 ecliptic frame (z to the north
// ecliptic pole); all arithmetic in doubles; nothing here draws.
// Entry points: kepler_position, body_position, moon_position, rotation_elements, scene_step,
// flyby_plan, body_radius, mean_anomaly_degrees, orbit_period_days. Covered by
// src/planetarium/test/ephem_test.cpp (against python3-erfa).
#pragma once

#include <cstdint>

namespace planetarium {

enum class Thing : uint8_t {
    Mercury = 0,
    Venus = 1,
    Earth = 2,
    Moon = 3,
    Mars = 4,
    Jupiter = 5,
    Saturn = 6,
    Uranus = 7,
    Neptune = 8
};
inline constexpr int thing_count = 9;
const char* thing_name(Thing t);

enum class Map : int8_t {
    None = -1,
    Earth_Day = 0,
    Earth_Clouds = 1,
    Earth_Night = 2,
    Moon = 3,
    Mars = 4,
    Venus = 5,
    Mercury = 6,
    Jupiter = 7,
    Saturn = 8,
    Uranus = 9,
    Neptune = 10
};
inline constexpr int map_count = 11;

struct Vec3 {
    double x = 0, y = 0, z = 0;
};

inline constexpr double au_km = 149597870.7;
inline constexpr double sun_radius_au = 0.004650467260962157;
inline constexpr double j2000 = 2451545.0;

// The sizes of the "illustrated" look ("realistic": all 1).
struct Scene_Scale {
    double body = 1, moon = 1, sun = 1;
    bool illustrated = false;
};
Scene_Scale scale_of_style(bool illustrated);

// Row 0..7 of the element table (Mercury, Venus, the Earth-Moon barycentre, Mars .. Neptune).
Vec3 kepler_position(int row, double jd);
// The element row's mean anomaly in degrees, in [-180, 180).
double mean_anomaly_degrees(int row, double jd);
// The row's orbital period in days, from its mean longitude's rate.
double orbit_period_days(int row);
// A body's position; (0, 0, 0) for a value outside the enumeration.
Vec3 body_position(Thing t, double jd, const Scene_Scale& s);
// The Moon from the Earth, AU, ecliptic and equinox of J2000.
Vec3 moon_position(double jd);
// A planet's north pole (unit, this frame) and prime meridian angle (radians, 0..2 pi);
// index 0..7 Mercury, Venus, Earth, Mars, Jupiter, Saturn, Uranus, Neptune.
struct Rotation {
    Vec3 pole;
    double w = 0;
};
Rotation rotation_elements(int index, double jd);
// A body's drawn radius in AU.
double body_radius(Thing t, const Scene_Scale& s);

// Where to look (the body's centre) and where to stand for the tour and stay views.
struct Visit {
    Vec3 target, camera;
};
Visit scene_step(Thing t, double jd, bool stay, double dist, double sweep, const Scene_Scale& s);

struct Flyby_Leg {
    Thing thing = Thing::Jupiter;
    Vec3 course;         // unit: where the camera travels
    Vec3 side;           // unit, across the course: the side it passes on
    double miss = 0;     // closest approach from the body's centre, AU
    double half_len = 0; // 7 x miss
};
// The plan of leg `leg`: the same number always gives the same plan.
Flyby_Leg flyby_plan(int64_t leg, const Scene_Scale& s);

} // namespace planetarium
