// The planetarium's instruments: a thin technical overlay over the scene (the planets' orbits, a
// bracket and a label with name and distance beside each visible body, a turning reticle on the
// camera's target and a readout panel in the top-right corner), worked out as an ordered list of
// lines, one filled rectangle and texts in framebuffer pixels of one window. Nothing here draws:
// the scene drawing queues the list into the window's batch.
// Entry points: instruments, project, ink_colour. Covered by
// src/planetarium/test/instruments_test.cpp.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "src/planetarium/tour.h"

namespace planetarium {

// What a frame of the scene gives the overlay.
struct Instrument_Inputs {
    Scene_Camera cam;
    Vec3 right;                    // unit, forward x up
    double desk[4] = {0, 0, 1, 1}; // the desktop: x, y, width, height
    double win_x = 0, win_y = 0;   // the window's top-left on the desktop
    double fb_scale = 1;           // framebuffer pixels per desktop unit
    double width = 0, height = 0;  // the framebuffer, pixels
    double jd = j2000, t = 0;      // the sky's date and the scene time, s
    Thing target = Thing::Earth, bound = Thing::Earth;
    double bound_fraction = 0;
    Camera_Choice camera = Camera_Choice::Cruise;
    double ui = 1; // the window's UI scale
    Scene_Scale scale;
};

enum class Ink : uint8_t { Orbit, Bracket, Name, Distance, Reticle, Panel, Border, Readout };
// Straight RGBA, 0..1.
struct Ink_Colour {
    float r, g, b, a;
};
Ink_Colour ink_colour(Ink ink);

struct Point {
    double x = 0, y = 0;
};

// One step of the overlay, in drawing order: an open polyline (a closed shape repeats its first
// point), a filled rectangle (points[0] and points[1] its corners) or a text at points[0] (the
// baseline's start).
struct Instrument_Mark {
    enum class Kind : uint8_t { Line, Fill, Text } kind = Kind::Line;
    Ink ink = Ink::Orbit;
    std::vector<Point> points;
    std::string text;
};

struct Instrument_Drawing {
    std::vector<Instrument_Mark> marks;
    double line_width = 1, text_size = 10.5;
};

Instrument_Drawing instruments(const Instrument_Inputs& in);

// A point (AU) in framebuffer pixels by the exact inverse of the scene program's pixel mapping;
// false when it is not in front of the camera.
bool project(const Instrument_Inputs& in, Vec3 p, Point& out, double* depth = nullptr);

} // namespace planetarium
