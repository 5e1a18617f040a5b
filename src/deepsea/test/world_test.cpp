// The deep-sea world on fixed clocks: its state right after making, the same dive for the same
// day and another the next day, the course held clear and bent home, hovering and cruising,
// the creatures' behaviour by kind (goals, darts, specials that leave, crabs, lone school fish,
// giants that keep their distance, the phase's wrap), the encounter table's index, and the
// scene block it writes.
#include <cmath>
#include <gtest/gtest.h>
#include <vector>

#include "render/fx/deepsea.h"
#include "src/deepsea/world.h"

using namespace deepsea;

namespace {

constexpr int64_t day_ns = 86'400'000'000'000;
// The clock's functions take no arguments, so the time they report lives in these globals. A test
// that changes one leaves it changed for the tests after it.
int64_t fixed_day = 20'000;
int64_t into_day = 3'600'000'000'000; // the wall clock's time within the fixed day
int64_t mono = 5'000'000'000;
int64_t wall() { return fixed_day * day_ns + into_day; }
int64_t monotonic() { return mono; }
constexpr Clock test_clock{wall, monotonic};

// Sets the fixed day for the whole program, not just for this world. Travel 0 makes a hovering
// world, 1 a cruising one.
World made(int64_t day = 20'000, int travel = 1) {
    fixed_day = day;
    World w;
    make_world(w, test_clock, travel);
    return w;
}

int alive(const World& w) {
    int n = 0;
    for (const Creature& c : w.creatures) n += c.alive;
    return n;
}

// Fills the slot directly instead of through spawn, so no random number is drawn and velocity,
// goal, age and dart start at their defaults. The fixed seed makes the time windows of a behaviour
// repeatable.
Creature& put(World& w, int slot, Kind kind, vec3 pos, float length) {
    Creature& c = w.creatures[slot];
    c = Creature{};
    c.alive = true;
    c.kind = kind;
    c.pos = pos;
    c.length = length;
    c.seed = 0.37f;
    return c;
}

float len(vec3 v) { return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z); }

} // namespace

TEST(DeepseaWorld, TheDayTurnsAtMidnight) {
    // A wall clock beyond 2^53 ns is not exact as a double: the last nanoseconds of a day
    // still belong to it.
    const struct {
        // Offsets from the midnight that starts day 20,100. Doubles of this size are 256 ns apart,
        // so -1 and -100 would both round to midnight and land on the wrong day.
        int64_t into;
        uint64_t day;
    } cases[] = {{-1, 20'099}, {-100, 20'099}, {-day_ns + 1, 20'099}, {0, 20'100}, {1, 20'100}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.into);
        into_day = c.into;
        EXPECT_EQ(made(20'100).day, c.day);
    }
    // Put back for the tests that follow, which share the clock.
    into_day = 3'600'000'000'000;
}

TEST(DeepseaWorld, RightAfterMaking) {
    World w = made();
    ASSERT_TRUE(w.made);
    EXPECT_EQ(w.day, 20'000u);
    ASSERT_EQ(w.course.size(), 4u);
    // The course begins 40 m behind the camera, which stands on its second point and looks along
    // -z.
    EXPECT_EQ(w.course[0].z, 40);
    EXPECT_EQ(w.course[1].z, 0);
    for (size_t i = 1; i < 4; ++i) {
        EXPECT_FLOAT_EQ(len(w.course[i] - w.course[i - 1]), 40);
        EXPECT_EQ(w.course[i].y, 0);
    }
    EXPECT_EQ(w.eye.x, 0);
    EXPECT_EQ(w.eye.z, 0);
    EXPECT_FLOAT_EQ(w.eye.y, fx::deepsea_floor_height(0, 0, 5) + 2.6f);
    // Together the two bounds ask for a slight downward look: for a unit vector, y lies between
    // about -0.141 and -0.1.
    EXPECT_LT(w.forward.z, -0.99f);
    EXPECT_LT(w.forward.y, -0.1f);
    EXPECT_EQ(alive(w), 0);
    EXPECT_EQ(w.special_slot, -1);
    EXPECT_EQ(w.giant_slot, -1);
    EXPECT_GE(w.next_special, 30);
    EXPECT_LT(w.next_special, 90);
    EXPECT_GE(w.next_giant, 70);
    EXPECT_LT(w.next_giant, 160);
    EXPECT_EQ(w.made_at, mono);
    EXPECT_FLOAT_EQ(w.cruise, 0.3f);
    destroy_world(w);
    EXPECT_FALSE(w.made);
    EXPECT_TRUE(w.course.empty());
}

// A dive of ten simulated minutes: its course and the kinds of its encounters.
struct Dive {
    // Each waypoint is folded into one number, x + 7 z, so that two courses can be compared as
    // plain lists.
    std::vector<float> course;
    std::vector<int> encounters;
    int most_alive = 0;
};
Dive dive(int64_t day) {
    World w = made(day);
    Dive d;
    // The slot of the last step is remembered, -1 included, so an encounter is noted once when it
    // appears, and a later one in the same slot counts again after a step without any.
    int64_t last_special = -1;
    for (int i = 0; i < 6000; ++i) {
        step_world(w, 0.1f);
        if (w.special_slot >= 0 && w.special_slot != last_special)
            d.encounters.push_back((int)w.creatures[w.special_slot].kind);
        last_special = w.special_slot;
        d.most_alive = std::max(d.most_alive, alive(w));
        for (const vec3& p : w.course) {
            // The test looks at the last entry alone, so the waypoints are logged again as the
            // steps go by. Comparing two dives thus also compares when their courses changed.
            if (d.course.empty() || d.course.back() != p.x + 7 * p.z)
                d.course.push_back(p.x + 7 * p.z);
        }
    }
    return d;
}

TEST(DeepseaWorld, SameDaySameDiveNextDayAnother) {
    // The comparisons are exact, without tolerance: the same day must give the same floats through
    // all 6000 steps.
    const Dive a = dive(20'000), b = dive(20'000), c = dive(20'001);
    EXPECT_EQ(a.course, b.course);
    EXPECT_EQ(a.encounters, b.encounters);
    EXPECT_FALSE(a.encounters.empty()) << "encounters come within ten minutes";
    // A difference in either the course or the encounters is enough.
    EXPECT_TRUE(a.course != c.course || a.encounters != c.encounters);
    EXPECT_GT(a.most_alive, 14) << "the population arrives";
    EXPECT_LE(a.most_alive, creature_slots);
}

TEST(DeepseaWorld, CourseKeepsClearAndComesHome) {
    World w = made();
    // Each waypoint is appended before the next is asked for, because the course so far decides
    // where it continues.
    for (int i = 0; i < 12; ++i) w.course.push_back(next_waypoint(w));
    for (size_t i = 1; i < w.course.size(); ++i) {
        const vec3 a = w.course[i - 1], b = w.course[i];
        EXPECT_FLOAT_EQ(len(b - a), 40);
        // Eleven samples per segment, 4 m apart, ends included. A segment that leads back to the
        // point before its start is let off the clearance check.
        for (int s = 0; s <= 10; ++s) {
            const float t = (float)s / 10;
            const float cl = fx::deepsea_clearance(a.x + (b.x - a.x) * t, a.z + (b.z - a.z) * t, 5);
            // The way back (when nothing is clear) is the only segment allowed through.
            if (!(len(b - w.course[i > 1 ? i - 2 : 0]) < 1)) { EXPECT_GE(cl, 6) << i << " " << s; }
        }
    }
    // Heading away (along +x) beyond 3 km the course turns home (toward -z) where that is clear.
    int home_clear = 0;
    // Forty starting points, with x from 3107 to 3380, so that some have a clear way home whatever
    // the terrain does at a single spot.
    for (int i = 1; i <= 40; ++i) {
        const float x = 3100 + 7.0f * (float)i, z = 37.0f * (float)i;
        // Two points are enough to give the position and the heading, here along +x.
        w.course = {vec3(x - 40, 0, z), vec3(x, 0, z)};
        bool clear = true;
        for (int k = 0; k <= 10; ++k)
            clear &= fx::deepsea_clearance(x, z - 4.0f * (float)k, 5) >= 6;
        // Where the way home is blocked the course may turn elsewhere, so nothing is expected
        // there.
        if (!clear) continue;
        ++home_clear;
        const vec3 next = next_waypoint(w);
        EXPECT_EQ(next.x, x) << i;
        EXPECT_EQ(next.z, z - 40) << i;
    }
    // Keeps the loop from passing with next to no starting point checked.
    EXPECT_GT(home_clear, 5);
}

TEST(DeepseaWorld, HoverAndCruise) {
    World hover = made(20'000, 0);
    // 150 s of steps, long enough for creatures to arrive while the camera stays over its starting
    // point.
    for (int i = 0; i < 1500; ++i) step_world(hover, 0.1f);
    EXPECT_EQ(hover.eye.x, 0);
    EXPECT_EQ(hover.eye.z, 0);
    EXPECT_GT(alive(hover), 0) << "creatures still come";

    World slow = made(20'000, 1);
    // A copy, since stepping changes the course.
    const vec3 second = slow.course[2];
    // 1334 steps of 0.1 s at 0.3 m/s make 40.02 m, just past the first 40 m segment. The passed
    // waypoint is dropped and a new one added, so the old third point becomes the second and the
    // count stays four.
    for (int i = 0; i < 1334; ++i) step_world(slow, 0.1f);
    EXPECT_NEAR(slow.travelled, 40.02, 0.05);
    EXPECT_EQ(slow.course[1].x, second.x) << "one segment of 40 m took 133.3 s";
    EXPECT_EQ(slow.course[1].z, second.z);
    EXPECT_EQ(slow.course.size(), 4u);
}

TEST(DeepseaBehaviour, LanternfishAndDarts) {
    World w = made();
    // Within 1 m of its goal a lanternfish takes a new one at once.
    Creature& f = put(w, 0, Kind::Lanternfish, vec3(0, -1, -8), 0.5f);
    f.goal = f.pos + vec3(0.5f, 0, 0);
    const vec3 old = f.goal;
    creature_step(w, f, 0.05f);
    EXPECT_TRUE(f.goal.x != old.x || f.goal.z != old.z);
    // On a dart's last step the speed is still the dart's.
    f.goal = f.pos + vec3(0, 0, -20);
    // Starts at full dart speed with less dart time left than the step is long, so the timer runs
    // out within the step. A cap at cruise speed would leave 0.45 and fail the lower bound.
    f.vel = vec3(0, 0, -2.4f);
    f.dart = 0.05f;
    creature_step(w, f, 0.1f);
    EXPECT_LE(f.dart, 0);
    EXPECT_GT(len(f.vel), 2.0f);
    EXPECT_LE(len(f.vel), 2.4f + 1e-4f);
    // A started dart lasts 0.6 to 1.2 s.
    for (int i = 0; i < 20000 && f.dart <= 0; ++i) {
        // The timer ends below zero after a dart, so it is cleared before each try. A dart starts
        // with a chance of 0.004 per step, about once in 250 tries, which 20,000 tries cover
        // amply.
        f.dart = 0;
        steer(w, f, 0.1f, 0.45f, 2.4f);
    }
    // The step that starts a dart also takes its own 0.1 s off the timer, so that is added back
    // before comparing.
    EXPECT_GE(f.dart + 0.1f, 0.6f - 1e-5f);
    EXPECT_LE(f.dart + 0.1f, 1.2f + 1e-5f);
}

TEST(DeepseaBehaviour, SpecialsLeaveAfterTheirTime) {
    struct Case {
        float age, least, most;
    };
    // The same siphonophore before and after the 240 s limit: its cruise of 0.08 m/s, then the
    // leaving speed of 0.3. creature_step does not advance the age, so each case holds it for all
    // 200 steps.
    const Case cases[] = {{0, 0, 0.0801f}, {250, 0.25f, 0.3001f}};
    for (const Case& c : cases) {
        World w = made();
        Creature& s = put(w, 0, Kind::Siphonophore, vec3(0, 0, -25), 4);
        s.pos.y = fx::deepsea_floor_height(0, -25, 5) + 3;
        // 80 m is out of reach in 20 s at 0.3 m/s, so arrival cannot slow it down.
        s.goal = s.pos + vec3(-80, 0, 0);
        s.age = c.age;
        for (int i = 0; i < 200; ++i) creature_step(w, s, 0.1f);
        EXPECT_GE(len(s.vel), c.least) << c.age;
        EXPECT_LE(len(s.vel), c.most) << c.age;
    }
    // One that reached its goal stands still.
    World w = made();
    Creature& a = put(w, 0, Kind::Gulper_Eel, vec3(0, 0, -25), 2.5f);
    a.pos.y = fx::deepsea_floor_height(0, -25, 5) + 3;
    a.goal = a.pos;
    for (int i = 0; i < 50; ++i) creature_step(w, a, 0.1f);
    // Exactly zero: the velocity starts at zero, a goal equal to the position gives no direction,
    // and 3 m above the floor the height correction does not move it.
    EXPECT_EQ(len(a.vel), 0);
}

TEST(DeepseaBehaviour, CrabsWalkStraightOnTheFloor) {
    World w = made();
    Creature& c = put(w, 0, Kind::Crab, vec3(2, 0, -6), 0.4f);
    int walked = 0;
    for (int i = 0; i < 3000; ++i) {
        const vec3 before = c.vel;
        // The clock is advanced by hand because creature_step leaves it alone; without this the
        // crab would stay in one 7 s window.
        w.clock += 0.1;
        creature_step(w, c, 0.1f);
        EXPECT_EQ(c.pos.y, 0);
        // Looks at steps where the crab was already moving and still walks at full pace. A start
        // from rest may take a new heading, and one braking step brings 0.12 down to 0.072, under
        // the bound.
        if (len(before) >= 0.01f && len(c.vel) >= 0.1f) {
            ++walked;
            // The cross product of the old and new velocity is zero when the direction is
            // unchanged.
            EXPECT_FLOAT_EQ(before.x * c.vel.z - before.z * c.vel.x, 0) << "no turn while walking";
        }
    }
    EXPECT_GT(walked, 100);
}

TEST(DeepseaBehaviour, LoneSchoolFishKeepsMoving) {
    World w = made();
    Creature& f = put(w, 0, Kind::School_Fish, vec3(0, -1, -8), 0.25f);
    f.vel = vec3(0.4f, 0, 0);
    // 50 s of clock, so the shared goal changes at least once on the way.
    for (int i = 0; i < 500; ++i) {
        w.clock += 0.1;
        creature_step(w, f, 0.1f);
        ASSERT_GE(len(f.vel), 0.35f * 0.9f - 1e-4f) << i; // y is damped after the floor
        ASSERT_LE(len(f.vel), 1.1f + 1e-4f);
    }
}

TEST(DeepseaBehaviour, GiantsKeepTheirDistance) {
    World w = made();
    // Starts 45 m out, already inside the 48 m where the push begins, with the camera on the
    // straight line to its goal.
    Creature& g = put(w, 0, Kind::Leviathan, w.eye + vec3(0, 0, -45), 30);
    g.goal = g.pos + vec3(0, 0, 200); // toward the camera and past it
    for (int i = 0; i < 600; ++i) {
        creature_step(w, g, 0.1f);
        ASSERT_GE(len(g.pos - w.eye), 40 - 1e-3f) << i;
    }
    // Push and pull balance at 46 m, since 0.3 * (48 - 46) equals the cruise speed of 0.6; the
    // bounds leave room for swinging around that.
    EXPECT_GT(len(g.pos - w.eye), 45) << "it turned away";
    EXPECT_LT(len(g.pos - w.eye), 48);
    EXPECT_FLOAT_EQ(g.glow, 0.6f);
}

TEST(DeepseaBehaviour, PhaseWrapsWholeTurns) {
    World w = made();
    Creature& j = put(w, 0, Kind::Shrimp_Swarm, vec3(0, 0, -8), 3);
    // A shrimp swarm's phase runs at 4 per second, so one step adds 0.4 and crosses the wrap:
    // 6283.4 becomes about 0.215.
    j.phase = 6283.0f;
    creature_step(w, j, 0.1f);
    EXPECT_NEAR(j.phase, 6283.4f - 6283.185307f, 1e-3);
}

TEST(DeepseaWorld, EncounterKindsAndTheIndexHeldToTheTable) {
    struct Case {
        float hash;
        Kind kind;
    };
    // A hash of 1.0 is the edge case: it must still land on a table entry and gives the same kind
    // as 0.9.
    const Case cases[] = {{0, Kind::Anglerfish},      {0.16f, Kind::Anglerfish},
                          {0.2f, Kind::Gulper_Eel},   {0.34f, Kind::Dragonfish},
                          {0.5f, Kind::Siphonophore}, {0.7f, Kind::Anglerfish},
                          {0.9f, Kind::Dragonfish},   {1.0f, Kind::Dragonfish}};
    for (const Case& c : cases) EXPECT_EQ(special_kind(c.hash), c.kind) << c.hash;
}

TEST(DeepseaWorld, FillsTheBlock) {
    World w = made();
    // Slots 3, 7 and 9 leave gaps on purpose: the block must list the three creatures as entries
    // 0, 1 and 2, in slot order.
    put(w, 3, Kind::Crab, vec3(1, 0.7f, -6), 0.4f);
    Creature& j = put(w, 7, Kind::Jellyfish, vec3(0, 1, -7), 1.5f);
    j.glow = 0.4f;
    put(w, 9, Kind::Squid, vec3(0, 1, -9), 0.9f); // standing still
    // Filled with 9 so that a lane set to zero can be told from one that was not written.
    std::vector<float> b(4 * 256, 9.0f);
    Block_Inputs in;
    in.fb_width = 2000, in.wx = 100, in.wy = 50, in.ww = 1000;
    in.desk[2] = 1920, in.desk[3] = 1080;
    in.reduced = true, in.porthole = 2, in.lamps = 3, in.detail = 0.4f;
    in.now = mono + 2'500'000'000;
    fill_block(w, b.data(), in);
    // The block is a run of slots of four floats each; lane picks one of the four.
    auto at = [&](int slot, int lane) { return b[4 * slot + lane]; };
    EXPECT_EQ(at(fx::deepsea_count, 0), 3);
    EXPECT_EQ(at(fx::deepsea_count, 1), 5);
    EXPECT_EQ(at(fx::deepsea_body + 0, 1), 0.7f) << "a crab is written as it is";
    EXPECT_EQ(at(fx::deepsea_head + 0, 3), 4);
    EXPECT_EQ(at(fx::deepsea_head + 1, 1), 1) << "a drifting jellyfish faces up";
    EXPECT_EQ(at(fx::deepsea_head + 2, 0), 1) << "standing still: (1, 0, 0)";
    EXPECT_EQ(at(fx::deepsea_move + 1, 2), 0.4f);
    // Entries after the last creature must be cleared, or creatures of an earlier frame would
    // linger in the block.
    for (int slot : {fx::deepsea_body + 3, fx::deepsea_head + 47, fx::deepsea_move + 3})
        for (int lane = 0; lane < 4; ++lane) EXPECT_EQ(at(slot, lane), 0) << slot;
    EXPECT_EQ(at(3, 3), 3) << "still and the porthole";
    // The seconds since the world was made, from the 2.5 s added to the monotonic clock above.
    EXPECT_FLOAT_EQ(at(2, 3), 2.5f);
    EXPECT_NEAR(at(1, 3), 0.38386f, 1e-5);
    EXPECT_EQ(at(5, 2), 2);
    EXPECT_EQ(at(fx::deepsea_port, 0), 1);
    EXPECT_FLOAT_EQ(at(fx::deepsea_light, 1), 1.7f * w.mood[1]);
    EXPECT_EQ(at(fx::deepsea_light, 3), 0.4f);
    EXPECT_EQ(at(fx::deepsea_water, 0), 0.75f);
    EXPECT_EQ(at(200, 0), 9) << "slots past 154 are left alone";
    // 48 creatures fill every slot; nothing more is placed.
    for (int i = 0; i < creature_slots; ++i) put(w, i, Kind::Comb_Jelly, vec3(0, 1, -7), 0.4f);
    // Written over the earlier block without clearing it, as successive frames would be.
    fill_block(w, b.data(), in);
    EXPECT_EQ(at(fx::deepsea_count, 0), 48);
}
