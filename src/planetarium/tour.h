// The planetarium's camera: where it stands, where it looks and how wide it sees for each of the
// eighteen camera choices at the current moment; the clocks behind it (the tour's running time,
// the sky's Julian date with its speed-up); the six-second glide to a new camera; the comets'
// positions. Pure apart from its own state record: the caller gives the clocks and the settings.
// Entry points: tour_camera, tour_changed, comet_position, camera_mix, orbit_camera,
// flyby_pose. Covered by src/planetarium/test/tour_test.cpp.
#pragma once

#include <cstdint>

#include "src/planetarium/ephem.h"

namespace planetarium {

struct Scene_Camera {
    Vec3 pos, fwd, up;
    double fov = 0; // vertical, radians
};

struct Comet {
    const char* name;
    double e, q, i, node, peri, T; // eccentricity, perihelion AU, degrees, Julian date
};
inline constexpr int comet_count = 5;
const Comet& comet(int i);
Vec3 comet_position(const Comet& c, double jd);

// The camera choices of `scene_camera`, in their stored order.
enum class Camera_Choice : uint8_t {
    Cruise,
    Flyby,
    Inner,
    Outer,
    Tour,
    Drift,
    Earth_Ride,
    Comet_Ride,
    Sun,
    Mercury,
    Venus,
    Earth,
    Moon,
    Mars,
    Jupiter,
    Saturn,
    Uranus,
    Neptune
};
inline constexpr int camera_choices = 18;
const char* camera_name(Camera_Choice c);

struct Tour_State {
    int64_t scene_start = 0; // monotonic ns; 0 not started
    int64_t tour_start = 0;
    bool hold = false;
    double hold_s = 0;
    double sky_jd = 0;
    int64_t sky_at = 0; // monotonic ns of the last use; 0 before the first
    Scene_Camera glide_from;
    int64_t glide_start = 0; // 0: no glide
    Scene_Camera last;
    Scene_Scale scale;
};

struct Tour_Inputs {
    int64_t now = 0;      // monotonic ns
    int64_t wall_s = 0;   // real time, whole seconds since 1970
    int camera = 0;       // Camera_Choice, clamped
    int speed = 0;        // 0 as it is now, 1 an hour a second, 2 a day a second
    int64_t stay_s = 150; // time at each planet of the tour
    bool illustrated = false;
    bool reduced = false;
};

struct Tour_View {
    Scene_Camera cam;
    double t = 0; // the tour's running time, s
    Thing target = Thing::Earth, bound = Thing::Earth;
    double bound_fraction = 0;
    double jd = 0;
};

Tour_View tour_camera(Tour_State& s, const Tour_Inputs& in);
// The camera or the look was changed: a glide from the last camera starts (once the scene
// clock runs) and the tour's time begins again.
void tour_changed(Tour_State& s, int64_t now);

Scene_Camera camera_mix(const Scene_Camera& a, const Scene_Camera& b, double x);
Scene_Camera orbit_camera(double t, double radius, double period);
struct Pose {
    Vec3 pos, gaze;
};
Pose flyby_pose(int64_t leg, double f, double jd, const Scene_Scale& s);

} // namespace planetarium
