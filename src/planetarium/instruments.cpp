// The planetarium's instruments (see instruments.h): orbits, labels, the reticle and the readout.
#include "src/planetarium/instruments.h"

#include <array>
#include <cmath>

#include "base/civil.h"
#include "base/text.h"

namespace planetarium {

namespace {

// Turns one frame's camera, date and target into an ordered list of marks in framebuffer pixels.
// instruments() adds the orbits first, then each body's bracket and label, the reticle and finally
// the readout panel, and that order is the drawing order. Everything placed in the sky goes
// through project(), which also rejects points behind the camera. Labels share a list of occupied
// boxes that starts with the panel's corner, so a later label gives way to earlier ones. Nothing
// is kept from one frame to the next.
struct Listed {
    Thing thing;
    int row; // the element set
    bool orbit;
};
// The order decides which label keeps its place, as later bodies move out of the way of earlier
// ones. The Moon shares the Earth's row and has its orbit off, or that ellipse would be drawn
// twice.
constexpr Listed listed[thing_count] = {
    {Thing::Mercury, 0, true}, {Thing::Venus, 1, true},  {Thing::Earth, 2, true},
    {Thing::Moon, 2, false},   {Thing::Mars, 3, true},   {Thing::Jupiter, 4, true},
    {Thing::Saturn, 5, true},  {Thing::Uranus, 6, true}, {Thing::Neptune, 7, true},
};

// The panel and nine bodies fill 10 places at most; a longer body list would need this raised for
// its last labels to be avoided.
constexpr int boxes_max = 16;

double dot(Vec3 a, Vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
Vec3 sub(Vec3 a, Vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
double length(Vec3 a) { return std::sqrt(dot(a, a)); }

std::string capitals(const char* name) {
    std::string out(name);
    // Changes ASCII letters alone, so the bytes of a UTF-8 name pass through whole.
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = (char)(c - 'a' + 'A');
    return out;
}

struct Box {
    double x0, y0, x1, y1;
};
// Boxes that merely share an edge do not overlap.
bool overlaps(const Box& a, const Box& b) {
    return a.x0 < b.x1 && a.x1 > b.x0 && a.y0 < b.y1 && a.y1 > b.y0;
}

struct Pen {
    // The pen borrows the drawing and must not outlive it.
    Instrument_Drawing& d;
    void line(Ink ink, std::vector<Point> points) {
        d.marks.push_back({Instrument_Mark::Kind::Line, ink, std::move(points), {}});
    }
    void text(Ink ink, Point at, std::string text) {
        d.marks.push_back({Instrument_Mark::Kind::Text, ink, {at}, std::move(text)});
    }
    void fill(Ink ink, Point a, Point b) {
        d.marks.push_back({Instrument_Mark::Kind::Fill, ink, {a, b}, {}});
    }
};

// The orbit of an element set, as runs of the samples that are in front and near the screen.
void orbit(const Instrument_Inputs& in, int row, Pen& pen) {
    const double w = in.width, h = in.height;
    const double period = orbit_period_days(row);
    std::vector<Point> run;
    // Ends the current polyline. A single point makes no line and is dropped.
    auto flush = [&] {
        if (run.size() >= 2) pen.line(Ink::Orbit, run);
        run.clear();
    };
    // 129 samples, the last one a full period after the first, so the ring closes. For the Earth
    // they are about 2.9 days apart.
    for (int n = 0; n <= 128; ++n) {
        Point p;
        const bool front = project(in, kepler_position(row, in.jd + n / 128.0 * period), p);
        // The margin of width plus height on every side lets lines run off the screen, yet drops
        // the huge coordinates of points near the camera's plane. In a 1000 x 500 window x may run
        // from -1500 to 2500.
        if (front && -(w + h) < p.x && p.x < 2 * w + h && -(w + h) < p.y && p.y < w + 2 * h)
            run.push_back(p);
        else flush();
    }
    flush();
}

// "%04d-%02d-%02d %02d:%02d" of a Julian date as universal time.
std::string date_text(double jd) {
    // 2440587.5 is the Julian date of 1970-01-01 00:00. J2000 (2451545.0) lies 10957.5 days later:
    // day 10957 and 43200 s, shown as 2000-01-01 12:00. The floor division keeps the time of day
    // positive before 1970.
    const int64_t secs = (int64_t)((jd - 2440587.5) * 86400);
    const int64_t days = base::floor_div(secs, 86400), in_day = secs - days * 86400;
    const base::Civil_Date c = base::civil_from_days(days);
    return base::str_printf("%04lld-%02d-%02d %02d:%02d", (long long)c.year, c.month, c.day,
                            (int)(in_day / 3600), (int)(in_day / 60 % 60));
}

} // namespace

Ink_Colour ink_colour(Ink ink) {
    // Indexed by Ink, so the rows must follow its enumerators and a new ink needs its row in the
    // same place.
    static constexpr Ink_Colour colours[] = {
        {0.62f, 0.85f, 1.0f, 0.16f}, {0.62f, 0.85f, 1.0f, 0.55f}, {0.82f, 0.93f, 1.0f, 0.92f},
        {0.62f, 0.85f, 1.0f, 0.6f},  {0.94f, 0.64f, 0.37f, 0.8f}, {0.02f, 0.04f, 0.06f, 0.55f},
        {0.62f, 0.85f, 1.0f, 0.35f}, {0.82f, 0.93f, 1.0f, 0.85f},
    };
    return colours[(int)ink];
}

bool project(const Instrument_Inputs& in, Vec3 p, Point& out, double* depth) {
    const Vec3 d = sub(p, in.cam.pos);
    const double z = dot(d, in.cam.fwd);
    // Set even when the point is rejected, whereas out is left untouched then.
    if (depth) *depth = z;
    // Written as a negation so that a NaN depth is rejected too.
    if (!(z > 0)) return false;
    const double k = 2 * std::tan(in.cam.fov / 2);
    // Both axes are later multiplied by the desktop's height, so the field of view is the vertical
    // one: a point half the field above the centre has sy = 0.5 and lands on the desktop's top
    // edge.
    const double sx = dot(d, in.right) / z / k, sy = dot(d, in.cam.up) / z / k;
    const double cx = in.desk[0] + in.desk[2] / 2, cy = in.desk[1] + in.desk[3] / 2;
    out.x = (sx * in.desk[3] + cx - in.win_x) * in.fb_scale;
    // Screen y grows downwards, hence the subtraction. Taking off the window's origin lets several
    // windows show parts of one view.
    out.y = (cy - sy * in.desk[3] - in.win_y) * in.fb_scale;
    return true;
}

Instrument_Drawing instruments(const Instrument_Inputs& in) {
    Instrument_Drawing d;
    Pen pen{d};
    const double s = in.ui, w = in.width, h = in.height;
    const double k = 2 * std::tan(in.cam.fov / 2);
    d.line_width = std::max(s, 1.0);
    d.text_size = 10.5 * s;

    for (const Listed& l : listed)
        if (l.orbit) orbit(in, l.row, pen);

    // Reserves the readout panel's corner with a margin, so labels move away from it.
    std::vector<Box> boxes{{w - 196 * s, 0, w, 121 * s}};
    Point earth;
    const bool earth_front = project(in, kepler_position(2, in.jd), earth);
    for (const Listed& l : listed) {
        const Vec3 at = body_position(l.thing, in.jd, in.scale);
        Point p;
        double z = 0;
        if (!project(in, at, p, &z)) continue;
        // Close to the Earth the two labels would crowd each other, so the Moon's is left out.
        // earth holds a position just when earth_front is true.
        if (l.thing == Thing::Moon && earth_front &&
            std::hypot(p.x - earth.x, p.y - earth.y) <= 24 * s)
            continue;
        if (!(-120 * s < p.x && p.x < w + 120 * s && -120 * s < p.y && p.y < h + 120 * s)) continue;
        // Apparent radius in pixels, by the same scaling as project(). The floor below keeps the
        // bracket clear of bodies that shrink to a dot.
        double r = body_radius(l.thing, in.scale) / z / k * in.desk[3] * in.fb_scale;
        if (!(r >= 2.5 * s)) r = 2.5 * s;
        const double R = r + 5 * s;
        std::vector<Point> arc;
        for (int i = 0; i <= 12; ++i) {
            const double a = -0.6 + i * 1.2 / 12;
            arc.push_back({p.x + R * std::cos(a), p.y + R * std::sin(a)});
        }
        pen.line(Ink::Bracket, std::move(arc));
        // u is the height of the label's underline: the name sits above it, the distance below. It
        // must move together with the box.
        double u = p.y - 16 * s;
        Box box{p.x + r + 22 * s, u - 20 * s, p.x + r + 92 * s, u + 10 * s + 10.5 * s};
        // Climbs 34 units at a time until the box is free. After eight moves the label is drawn
        // where it stands.
        for (int tries = 0; tries < 8; ++tries) {
            bool hit = false;
            for (const Box& b : boxes) hit = hit || overlaps(box, b);
            if (!hit) break;
            box.y0 -= 34 * s, box.y1 -= 34 * s, u -= 34 * s;
        }
        if ((int)boxes.size() < boxes_max) boxes.push_back(box);
        pen.line(Ink::Bracket, {{p.x + r + 6 * s, p.y - 4 * s}, {box.x0, u}, {box.x0 + 60 * s, u}});
        pen.text(Ink::Name, {box.x0 + 2 * s, u - 4 * s}, capitals(thing_name(l.thing)));
        // The Moon shows its true distance from the Earth, unaffected by the illustrated stretch;
        // other bodies show their distance from the Sun, not from the camera.
        const std::string far =
            l.thing == Thing::Moon
                ? base::str_printf("%.0f km", length(moon_position(in.jd)) * au_km)
                : base::str_printf("%.2f AU", length(at));
        pen.text(Ink::Distance, {box.x0 + 2 * s, u + 10 * s + 10.5 * s}, far);
    }

    // The target: a body, the Sun or the first comet.
    const bool sun = in.camera == Camera_Choice::Drift || in.camera == Camera_Choice::Sun;
    const bool comet_ride = in.camera == Camera_Choice::Comet_Ride;
    // The origin is the Sun, so these defaults already describe it for the Drift and Sun cameras.
    Vec3 target{};
    double target_radius = sun_radius_au;
    std::string target_name = "SUN";
    if (comet_ride) {
        target = comet_position(comet(0), in.jd);
        target_radius = 0;
        target_name = capitals(comet(0).name);
    } else if (!sun) {
        target = body_position(in.target, in.jd, in.scale);
        target_radius = body_radius(in.target, in.scale);
        target_name = capitals(thing_name(in.target));
    }
    Point tp;
    // Hidden while the camera is bound for another body, when the readout shows BOUND instead.
    if (in.bound_fraction == 0 && project(in, target, tp) && 0 < tp.x && tp.x < w && 0 < tp.y &&
        tp.y < h) {
        for (int q = 0; q < 4; ++q) {
            std::vector<Point> arc;
            for (int j = 0; j <= 8; ++j) {
                // Four arcs of 0.9 radians start a quarter turn (1.57) apart, leaving gaps of
                // 0.67. At 0.2 radians a second the reticle turns once in about 31 s.
                const double a = j * 0.9 / 8 + q * M_PI / 2 + 0.2 * in.t;
                arc.push_back({tp.x + 46 * s * std::cos(a), tp.y + 46 * s * std::sin(a)});
            }
            pen.line(Ink::Reticle, std::move(arc));
        }
    }

    std::array<std::string, 5> lines;
    lines[0] = base::str_printf("TARGET  %s", target_name.c_str());
    if (in.bound_fraction > 0 && !comet_ride)
        lines[0] = base::str_printf("BOUND   %s %.0f %%", capitals(thing_name(in.bound)).c_str(),
                                    in.bound_fraction * 100);
    // Measured to the surface, except for a comet, whose radius is 0. Below 0.01 AU, about 1.5
    // million km, kilometres take over, since the third decimal of an AU is already 150,000 km.
    const double range = length(sub(target, in.cam.pos)) - target_radius;
    lines[1] = range > 0.01 ? base::str_printf("RANGE   %.3f AU", range)
                            : base::str_printf("RANGE   %.0f km", range * au_km);
    // For the Sun itself this is the camera's distance; otherwise it is the target's.
    lines[2] = base::str_printf("SUN     %.3f AU", length(sun ? in.cam.pos : target));
    lines[3] = base::str_printf("FIELD   %.1f\u00b0", in.cam.fov * 180 / M_PI);
    lines[4] = "DATE    " + date_text(in.jd);
    const double x0 = w - 180 * s, y0 = 16 * s, x1 = x0 + 164 * s, y1 = y0 + 87 * s;
    pen.fill(Ink::Panel, {x0, y0}, {x1, y1});
    pen.line(Ink::Border, {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}, {x0, y0}});
    // Baselines start at 32.5 units and step by 15, so the fifth is at 92.5, inside the panel's
    // bottom edge at 103. More lines need a taller panel and a larger reserved box above.
    for (int i = 0; i < 5; ++i)
        pen.text(Ink::Readout, {x0 + 10 * s, 16 * s + 6 * s + 10.5 * s + i * 15 * s}, lines[i]);
    return d;
}

} // namespace planetarium
