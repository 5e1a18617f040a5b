// When a split works and is lit (play deadlines, agents' reports and status lines, long
// commands, the 0.3 s rule), the agent status line matcher, the fade-in of new tint bands, the
// timing ring and the control port's texts, and the waiting styles' drawing: still frames that
// do not depend on time, moving ones that do, nothing for an empty rectangle.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <set>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/file.h"
#include "render/fx/run.h"
#include "render/ui/fx_lib.h"
#include "render/ui/pixel_fx.h"
#include "src/app/core/app.h"
#include "src/app/effects/effects.h"
#include "src/app/effects/styles.h"
#include "src/app/settings/themes.h"
#include "src/app/windows/manage.h"
#include "src/app/windows/stamps.h"
#include "src/app/windows/test/windows_fixture.h"
#include "test/support/scratch.h"

namespace {

using namespace app;

constexpr int64_t ms = 1'000'000;
constexpr int64_t s = 1'000'000'000;

// The effects' palette roles in a theme: the accent for every role but the foreground (2), a
// muted foreground held readable on the background (3), the background (4) and the border (5).
TEST(Effects, ThemeRoleColours) {
    for (int64_t theme : {int64_t(0), int64_t(5)}) {
        const Theme t = theme_ui_colours(theme);
        auto same = [](render::UI_Color a, Colour b) {
            return a.r == b.r && a.g == b.g && a.b == b.b && a.a == b.a;
        };
        struct Case {
            uint8_t role;
            Colour want;
        } cases[] = {{0, t.accent}, {1, t.accent},  {2, t.foreground}, {4, t.background},
                     {5, t.faint},  {6, t.accent},  {7, t.accent},     {8, t.accent},
                     {9, t.accent}, {10, t.accent}, {11, t.accent}};
        for (const Case& c : cases)
            EXPECT_TRUE(same(theme_role_colour(t, c.role), c.want)) << theme << " " << (int)c.role;
        const render::UI_Color muted = theme_role_colour(t, 3);
        const Colour m{muted.r, muted.g, muted.b, muted.a};
        EXPECT_GE(contrast_ratio(m, t.background), 4.99f) << theme;
        EXPECT_FALSE(same(muted, t.foreground)) << theme;
    }
}

TEST(Effects, WhenASplitWorks) {
    struct Case {
        const char* what;
        Split_Fx f;
        bool agent_split;
        double command_age;
        bool long_command;
        bool media;
        bool busy;
    };
    auto fx_with = [](uint8_t state, int64_t play, bool attention, bool latch) {
        Split_Fx f;
        f.agent_state = state, f.play_until = play, f.attention = attention, f.hook_latch = latch;
        f.busy_candidate = 1; // the signal began long ago
        return f;
    };
    const int64_t now = 100 * s;
    const Case cases[] = {
        {"idle shell", fx_with(0, 0, false, false), false, -1, true, false, false},
        {"long command, setting on", fx_with(0, 0, false, false), false, 3, true, false, true},
        {"long command, setting off", fx_with(0, 0, false, false), false, 3, false, false, false},
        {"command under 2 s", fx_with(0, 0, false, false), false, 1.5, true, false, false},
        {"command in the media player", fx_with(0, 0, false, false), false, 3, true, true, false},
        {"play deadline ahead", fx_with(0, now + s, false, false), false, -1, false, false, true},
        {"play deadline passed", fx_with(0, now - s, false, false), false, -1, false, false, false},
        {"attention wins over play", fx_with(0, now + s, true, false), false, -1, false, false,
         false},
        {"agent reports work (1)", fx_with(1, 0, false, false), true, -1, false, false, true},
        {"agent reports work (4)", fx_with(4, 0, false, false), true, -1, false, false, true},
        {"agent state 2 is not work", fx_with(2, 0, false, true), true, -1, false, false, false},
        {"reporting agent's screen not read", fx_with(0, 0, false, true), true, -1, true, false,
         false},
    };
    for (const Case& c : cases) {
        Split_Fx f = c.f;
        Busy_In in;
        in.now = now;
        in.agent_split = c.agent_split;
        in.command_age = c.command_age;
        in.long_command = c.long_command;
        in.media_shown = c.media;
        EXPECT_EQ(agent_busy_line(f, in), c.busy) << c.what;
    }
}

// With every Pixel program slot taken, the sweep (the one Pixel effect) cannot register; the
// beacon, dimming, aurora and waiting effects still do, and the settings still reach them.
TEST(Effects, AnEffectThatFailsToRegisterLeavesTheOthers) {
    EXPECT_EXIT(
        {
            std::vector<uint32_t> spirv = {0x07230203};
            for (int i = 0; i < render::program_slots; ++i)
                render::fx_make_start({"taken" + std::to_string(i), spirv, "body"});
            App app;
            app.settings.vars.split_dim = true;
            effects_start(app);
            const Effects_State& e = held_get(app.effects);
            const bool others = e.beacon && e.dim && e.aurora && e.waiting;
            const fx::Effect_Entry* dim = fx::effect_at(e.dim);
            std::exit(e.sweep == 0 && others && dim && dim->on ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(Effects, BusySignalMustLast) {
    Split_Fx f;
    f.agent_state = 3;
    Busy_In in;
    in.agent_split = true;
    bool ask = false;
    in.ask_frame = &ask;
    in.now = 10 * s;
    EXPECT_FALSE(agent_busy_line(f, in));
    EXPECT_TRUE(ask); // asks for the frame that may answer yes
    EXPECT_TRUE(f.hook_latch);
    in.now = 10 * s + 250 * ms;
    EXPECT_FALSE(agent_busy_line(f, in));
    in.now = 10 * s + 301 * ms;
    EXPECT_TRUE(agent_busy_line(f, in));
    // The signal stops: the candidate time goes, and a short new one never lights.
    f.agent_state = 0, f.hook_latch = false;
    EXPECT_FALSE(agent_busy_line(f, in));
    EXPECT_EQ(f.busy_candidate, 0);
}

TEST(Effects, AgentScreenAndTyping) {
    const std::vector<std::string> markers = {"esc to interrupt"};
    std::vector<std::string> rows = {"some output", "✻ thinking… (12s · esc to interrupt)"};
    Split_Fx f;
    Busy_In in;
    in.agent_split = true, in.markers = markers, in.last_rows = rows, in.screen_gen = 1;
    in.now = 5 * s;
    EXPECT_FALSE(agent_busy_line(f, in)); // seen, the 0.3 s begin
    EXPECT_TRUE(f.status_seen);
    in.now = 5 * s + 400 * ms, in.screen_gen = 2;
    EXPECT_TRUE(agent_busy_line(f, in));
    // The line goes while the person types in the split: still working for 3 s.
    rows[1] = "> fix the";
    in.screen_gen = 3, in.now = 6 * s, in.focused = true, in.last_key_ns = 5 * s + 900 * ms;
    EXPECT_TRUE(agent_busy_line(f, in));
    in.screen_gen = 4, in.now = 9 * s;
    EXPECT_FALSE(agent_busy_line(f, in));
}

// An agent split is judged by the agent coach's status markers: its defaults while its file
// names none, else the file's, read at the first look.
TEST(Effects, AgentSplitsAreJudgedByTheCoachsMarkers) {
    static kivo_test::Temp_Dir config;
    const std::string file = config.path + "/agent-coach.ini";
    const char* own = "[markers]\nbusy = Ctrl+C to stop\n";
    const struct {
        const char* file; // nullptr: none, the coach's defaults
        const char* row;
        bool working;
    } cases[] = {
        {nullptr, "thinking (esc to cancel)", true},
        {nullptr, "thinking (esc to interrupt)", true},
        {nullptr, "thinking (ctrl+c to interrupt)", false},
        {own, "thinking (ctrl+c to stop)", true},
        {own, "thinking (esc to interrupt)", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.file ? "file " : "defaults ") + c.row);
        std::remove(file.c_str());
        if (c.file) { ASSERT_TRUE(base::write_file_atomic(file, c.file, 0644).has_value()); }
        kivo_test::One_Window o;
        o.app.settings.host.config_dir = [](Settings_Ctx&) { return config.path; };
        Pane& p = *o.w->focused;
        p.fx.agent_split = true;
        term::Snapshot snap;
        const int64_t cols = 40;
        ASSERT_TRUE(term::snapshot_resize(snap, cols, 1, 0, {}));
        for (int64_t i = 0; c.row[i]; ++i) snap.cells[(size_t)i].cp = c.row[i];
        bool ask = false;
        EXPECT_FALSE(split_busy_update(o.app, *o.w, p, &snap, 10 * s, 0, &ask)); // 0.3 s first
        EXPECT_EQ(p.fx.status_seen, c.working);
        term::snapshot_free(snap);
    }
}

// The sweep's band program is queued only over the pieces of the outline that its band and
// tail light: every pixel it lights is queued, none twice, and none outside the outline.
TEST(Effects, SweepQueuesTheLitPiecesOnly) {
    const struct {
        float w, h, radius, band, glow, head, tail;
        bool whole; // the whole outline is queued
    } cases[] = {
        {400, 300, 8, 3, 6, 0.1f, 0.26f, false},         // along the top edge
        {400, 300, 8, 3, 6, 0.02f, 0.26f, false},        // the tail back past the top's middle
        {400, 300, 8, 3, 6, 0.6f, 0.5f, false},          // round the bottom-left corner
        {401.5f, 251.25f, 30, 4, 0, 0.37f, 0.1f, false}, // a fractional frame, no glow
        {300, 400, 8, 2, 12, 0.999f, 0.3f, false},       // the head just before the middle
        {400, 300, 8, 3, 6, 0.5f, 0.999f, true},         // nearly all of it lit
        {24, 300, 8, 3, 6, 0.5f, 0.1f, true},            // too narrow for its corners
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " head " +
                     std::to_string(c.head) + " tail " + std::to_string(c.tail));
        const float x0 = 10.25f, y0 = 20.5f, x1 = x0 + c.w, y1 = y0 + c.h;
        render::Fx_Rect got[sweep_rects_max], all[sweep_rects_max];
        const int n = sweep_rects(x0, y0, x1, y1, c.radius, c.band, c.glow, c.head, c.tail, got);
        const int nall = sweep_rects(x0, y0, x1, y1, c.radius, c.band, c.glow, 0, 1, all);
        ASSERT_GT(n, 0);
        EXPECT_LE(n, 16);
        auto inside = [](const render::Fx_Rect* r, int k, float x, float y) {
            int hits = 0;
            for (int i = 0; i < k; ++i)
                hits += r[i].x0 <= x && x < r[i].x1 && r[i].y0 <= y && y < r[i].y1;
            return hits;
        };
        const float r = std::min(c.radius, std::min(c.w, c.h) / 2);
        int64_t twice = 0, outside = 0, missed = 0, queued = 0, whole = 0;
        for (float py = std::floor(y0) - 20; py < y1 + 20; ++py)
            for (float px = std::floor(x0) - 20; px < x1 + 20; ++px) {
                const float x = px + 0.5f, y = py + 0.5f;
                const int k = inside(got, n, x, y), in_all = inside(all, nall, x, y);
                twice += k > 1, outside += k > 0 && in_all == 0;
                queued += k > 0, whole += in_all > 0;
                const float along = render::fx_perimeter_pos(x - x0, y - y0, c.w, c.h, r);
                const float u = std::fmod(c.head - along + 2, 1.0f) / c.tail;
                missed += in_all > 0 && u > 0 && u < 1 && k == 0;
            }
        EXPECT_EQ(twice, 0);
        EXPECT_EQ(outside, 0);
        EXPECT_EQ(missed, 0);
        if (c.whole) EXPECT_EQ(queued, whole);
        else EXPECT_LT(queued, whole * (c.tail + 0.1f));
    }
}

TEST(Effects, StatusLineCounts) {
    struct Case {
        const char* row;
        const char* marker;
        bool counts;
    };
    const Case cases[] = {
        {"(12s · esc to interrupt)", "esc to interrupt", true},
        {"working (esc to interrupt, 3 tokens)", "esc to interrupt", true},
        {"esc to interrupt", "esc to interrupt", true},
        {"· esc to interrupt", "esc to interrupt", true},
        {"press esc to interrupt the build", "esc to interrupt", false},
        {"you may hit esc to interrupt it", "esc to interrupt", false},
        {"(running · thinking)", "thinking", true},
        {"· thinking", "thinking", false}, // no "(" in the row
        {"we are thinking about it", "thinking", false},
        {"anything", "", false},
    };
    for (const Case& c : cases) EXPECT_EQ(status_line_counts(c.row, c.marker), c.counts) << c.row;
}

TEST(Effects, WhenTheLightIsLit) {
    struct Case {
        const char* what;
        uint8_t agent_state;
        int64_t agent_since, play;
        bool agent_split, always;
        Waiting_Style style;
        double command_age;
        bool busy, lit, still;
    };
    const int64_t now = 100 * s;
    using W = Waiting_Style;
    const Case cases[] = {
        {"not busy", 1, now - s, 0, true, false, W::Sweep, -1, false, false, false},
        {"play", 0, 0, now + s, false, false, W::Sweep, -1, true, true, false},
        {"agent within 15 s", 1, now - 14 * s, 0, true, false, W::Sweep, -1, true, true, false},
        {"agent after 15 s", 1, now - 16 * s, 0, true, false, W::Sweep, -1, true, false, false},
        {"agent, no start time", 3, 0, 0, true, false, W::Sweep, -1, true, false, false},
        {"agent state 4 holds still", 4, now - s, 0, true, false, W::Sweep, -1, true, true, true},
        {"always with fireflies", 1, now - 60 * s, 0, true, true, W::Fireflies, -1, true, true,
         false},
        {"always with sweep does not count", 1, now - 60 * s, 0, true, true, W::Sweep, -1, true,
         false, false},
        {"always under automatic does not count", 1, now - 60 * s, 0, true, true, W::Automatic, -1,
         true, false, false},
        {"long command", 0, 0, 0, false, false, W::Sweep, 3, true, true, false},
        {"agent judged from its screen stays dark", 0, 0, 0, true, false, W::Sweep, 3, true, false,
         false},
    };
    for (const Case& c : cases) {
        Split_Fx f;
        f.agent_state = c.agent_state, f.agent_since = c.agent_since, f.play_until = c.play;
        Light_In in;
        in.now = now, in.agent_split = c.agent_split, in.waiting_always = c.always;
        in.stored = c.style, in.command_age = c.command_age;
        bool lit = true;
        EXPECT_EQ(progress_light_state(f, c.busy, in, &lit), c.still) << c.what;
        EXPECT_EQ(lit, c.lit) << c.what;
    }
}

TEST(Effects, TintFadeIn) {
    Split_Fx f;
    std::vector<uint8_t> marks = {0, 2, 0, 0};
    float level = -1;
    int64_t first = -1;
    // Marks already on the screen at the first look never fade.
    EXPECT_FALSE(split_tint_fade(f, marks, 100, 0.2, false, 1 * s, &level, &first));
    marks[3] = 1;
    EXPECT_TRUE(split_tint_fade(f, marks, 100, 0.2, false, 2 * s, &level, &first));
    EXPECT_EQ(first, 102);
    EXPECT_FLOAT_EQ(level, 0);
    // A mark arriving while it runs joins it.
    marks.push_back(2);
    EXPECT_TRUE(split_tint_fade(f, marks, 100, 0.2, false, 2 * s + 100 * ms, &level, &first));
    EXPECT_EQ(first, 102);
    EXPECT_NEAR(level, 0.5, 1e-3);
    EXPECT_FALSE(split_tint_fade(f, marks, 100, 0.2, false, 2 * s + 200 * ms, &level, &first));
    // No fade with a fade time of 0 or with reduced motion.
    for (auto [fade, reduced] : {std::pair{0.0, false}, std::pair{0.2, true}}) {
        marks.push_back(2);
        EXPECT_FALSE(split_tint_fade(f, marks, 100, fade, reduced, 3 * s, &level, &first));
    }
}

// The session host's follower of the settings file: read on the first pass and after each
// change of the file's time, the four keys by their rules, an unreadable file changing nothing.
TEST(Effects, TintFollowerPasses) {
    kivo_test::Temp_Dir d;
    const std::string rc = d.path + "/kivorc";
    Tint_Follow f;
    int64_t stamp = 1'000'000'000;
    auto write = [&](const char* text) {
        std::FILE* out = std::fopen(rc.c_str(), "w");
        ASSERT_NE(out, nullptr);
        std::fputs(text, out);
        std::fclose(out);
        stamp += 1'000'000'000; // a new time, however quick the writes
        timespec times[2] = {{stamp / 1'000'000'000, 0}, {stamp / 1'000'000'000, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, rc.c_str(), times, 0), 0);
    };
    EXPECT_FALSE(tint_follow_pass(f, rc)) << "no file: the words stay";
    struct Row {
        const char* text;
        bool on, builtin;
        size_t errors, warnings;
    };
    const Row rows[] = {
        {"scrollback_tint = off\n", false, false, 0, 0},
        {"scrollback_tint = OFF\ntint_builtin = no\n", true, true, 0, 0},
        {"tint_builtin = off\ntint_error_words = boom, ^fatal\ntint_warning_words = meh\n"
         "# tint_error_words = not this\nunknown = kept out\n",
         true, false, 2, 1},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.text);
        write(r.text);
        auto words = tint_follow_pass(f, rc);
        ASSERT_TRUE(words);
        ASSERT_EQ(*words != nullptr, r.on);
        if (!r.on) continue;
        EXPECT_EQ((*words)->builtin, r.builtin);
        EXPECT_EQ((*words)->errors.size(), r.errors);
        EXPECT_EQ((*words)->warnings.size(), r.warnings);
        EXPECT_FALSE(tint_follow_pass(f, rc)) << "an unchanged file is not read again";
    }
    // A file that cannot be read leaves the words as they are, and is tried again.
    std::remove(rc.c_str());
    ASSERT_EQ(::mkdir(rc.c_str(), 0700), 0);
    EXPECT_FALSE(tint_follow_pass(f, rc));
}

TEST(Effects, TimingText) {
    Fx_Timing t;
    EXPECT_EQ(effects_frame_stats_text(t), "no frames yet");
    effects_timing_note(t, 1.0f);
    effects_timing_note(t, 3.0f);
    EXPECT_EQ(effects_frame_stats_text(t), "avg 2.000 ms, max 3.000 ms over 2 frames");
    for (int i = 0; i < 300; ++i) effects_timing_note(t, 0.5f);
    EXPECT_EQ(effects_frame_stats_text(t), "avg 0.500 ms, max 0.500 ms over 240 frames");
}

TEST(Effects, MarksTexts) {
    const term::Mark_Run runs[] = {{10, 2, term::Mark_Error}, {40, 1, term::Mark_Warning}};
    EXPECT_EQ(effects_ticks_text(runs), "10\t2\terror\n40\t1\twarning\n");
    EXPECT_EQ(effects_ticks_text({}), "");

    term::Snapshot snap;
    const int64_t cols = 8, rows = 4;
    ASSERT_TRUE(term::snapshot_resize(snap, cols, rows, 0, {}));
    auto put = [&](int64_t r, const char* text) {
        for (int64_t c = 0; text[c]; ++c) snap.cells[(size_t)(r * cols + c)].cp = text[c];
    };
    put(0, "ok");
    put(1, "err x  ");
    put(2, "\t ");
    put(3, "warn");
    snap.row_mark[1] = term::Mark_Error;
    snap.row_mark[2] = term::Mark_Error; // blank: its number, the kind and the newline
    snap.row_mark[3] = term::Mark_Warning;
    EXPECT_EQ(effects_marks_text(snap), "1\terror\terr x\n2\terror\t\n3\twarning\twarn\n");
    term::snapshot_free(snap);
}

// Draws one frame of the waiting effect into a batch and gives its vertices as bytes.
std::string waiting_frame(Setting_Vars& v, Waiting_Style style, float time, bool still) {
    v.waiting_effect = style;
    Theme theme = theme_ui_colours(0);
    Style_Frame sf;
    sf.vars = &v, sf.theme = &theme, sf.theme_id = "dark";
    fx::registry().frame.user = &sf;
    render::UI_Batch b;
    render::ui_batch_reset(b, 400, 300);
    fx::Fx_Draw_Ctx c;
    c.batch = &b;
    c.rect[0] = 10, c.rect[1] = 20, c.rect[2] = 390, c.rect[3] = 280;
    c.amount = 1, c.phase = 3 / 7.0f, c.time = c.clock = time, c.still = still, c.scale = 1;
    c.colour_of = fx::fixed_palette;
    waiting_effect_draw(c);
    fx::registry().frame.user = nullptr;
    std::string bytes((const char*)b.verts.data, (size_t)b.verts.len * sizeof(render::UI_Vertex));
    render::ui_batch_free(b);
    return bytes;
}

TEST(Effects, WaitingStylesDraw) {
    Setting_Vars v;
    // Sparks need characters on the screen; without a screen they draw nothing.
    for (int i = (int)Waiting_Style::Lighthouse; i <= (int)Waiting_Style::Rainbow; ++i) {
        const Waiting_Style st = (Waiting_Style)i;
        const std::string a = waiting_frame(v, st, 1.0f, true),
                          b = waiting_frame(v, st, 2.0f, true);
        EXPECT_EQ(a, b) << "still frame moves, style " << i;
        if (st == Waiting_Style::Sparks) continue;
        const std::string m1 = waiting_frame(v, st, 1.0f, false),
                          m2 = waiting_frame(v, st, 2.0f, false);
        EXPECT_FALSE(m1.empty()) << "style " << i;
        EXPECT_NE(m1, m2) << "moving frame stands still, style " << i;
    }
    EXPECT_TRUE(waiting_frame(v, Waiting_Style::Sweep, 1.0f, false).empty());
}

// Rainbow's unicorn is the gold star until its emoji can be drawn: while the emoji's picture is
// still being made (nothing drawn), as before the colour emoji font is ready.
TEST(Effects, UnicornIsAStarUntilItsEmojiIsDrawn) {
    struct Case {
        const char* what;
        float (*emoji)(void*, render::UI_Batch&, std::string_view, float, float, float, float);
        bool star;
    };
    const Case cases[] = {
        {"emoji drawn",
         [](void*, render::UI_Batch&, std::string_view, float, float, float px, float) {
             return px;
         },
         false},
        {"emoji still being made",
         [](void*, render::UI_Batch&, std::string_view, float, float, float, float) {
             return 0.0f;
         },
         true},
        {"no emoji font yet", nullptr, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Setting_Vars v;
        v.waiting_effect = Waiting_Style::Rainbow;
        Theme theme = theme_ui_colours(0);
        Style_Frame sf;
        sf.vars = &v, sf.theme = &theme, sf.theme_id = "dark";
        sf.emoji = c.emoji;
        fx::registry().frame.user = &sf;
        render::UI_Batch b;
        render::ui_batch_reset(b, 400, 300);
        fx::Fx_Draw_Ctx d;
        d.batch = &b;
        d.rect[0] = 10, d.rect[1] = 20, d.rect[2] = 390, d.rect[3] = 280;
        d.amount = 1, d.phase = 3 / 7.0f, d.time = d.clock = 2.5f, d.scale = 1;
        d.colour_of = fx::fixed_palette;
        waiting_effect_draw(d);
        int64_t gold = 0; // the star's opaque gold; the glow round it is fainter
        for (int64_t i = 0; i < b.verts.len; ++i) {
            const render::UI_Rgba8 col = b.verts[i].color;
            gold += col.r == 255 && col.g == 209 && col.b == 64 && col.a == 255;
        }
        render::ui_batch_free(b);
        fx::registry().frame.user = nullptr;
        EXPECT_EQ(gold > 0, c.star);
    }
}

// The lighthouse's beam follows the outline: each piece of it runs along the edges, bent round
// every corner it passes, also round both ends of a side shorter than the piece, and is as long
// as the stretch of outline it covers.
TEST(Effects, BeamPiecesFollowTheOutline) {
    struct Case {
        const char* what;
        float x0, y0, x1, y1, piece;
    };
    const Case cases[] = {
        {"a square frame", 0, 0, 200, 200, 0.03f},
        {"a wide split of two rows: a piece longer than its short sides", 10, 20, 1910, 60, 0.03f},
        {"a piece longer than a long side", 0, 0, 100, 20, 0.3f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const float perimeter = 2 * ((c.x1 - c.x0) + (c.y1 - c.y0));
        for (int step = 0; step < 400; ++step) {
            const float head = step / 400.0f, tail = head - c.piece;
            render::Vec2 path[outline_path_max];
            const int n = outline_path(c.x0, c.y0, c.x1, c.y1, head, tail - std::floor(tail), path);
            ASSERT_GE(n, 2);
            float length = 0;
            for (int i = 0; i < n; ++i) {
                const render::Vec2 q = path[i];
                const bool on_outline =
                    ((q.x == c.x0 || q.x == c.x1) && q.y >= c.y0 && q.y <= c.y1) ||
                    ((q.y == c.y0 || q.y == c.y1) && q.x >= c.x0 && q.x <= c.x1);
                ASSERT_TRUE(on_outline) << "head " << head << " point " << i;
                if (i == 0) continue;
                const render::Vec2 p = path[i - 1];
                ASSERT_TRUE(p.x == q.x || p.y == q.y) << "head " << head << " crosses inside";
                length += std::fabs(q.x - p.x) + std::fabs(q.y - p.y);
            }
            EXPECT_NEAR(length, c.piece * perimeter, 0.05f) << "head " << head;
        }
    }
}

// A split's text origin, which the sparks measure their characters' cells from, is the grid's
// own: inside the padding at the window's scale and past the time column when it shows, not the
// split's corner.
TEST(Effects, SparksFindCellsFromTheTextOrigin) {
    struct Case {
        const char* what;
        int64_t padding;
        float scale;
        uint8_t timestamps;
        float x, y; // over the split's corner, without the time column
    };
    const Case cases[] = {
        {"default padding", 8, 1, 0, 8, 8},
        {"no padding", 0, 1, 0, 0, 0},
        {"padding at 150 %", 8, 1.5f, 0, 12, 12},
        {"time column", 8, 1, 2, 8, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        kivo_test::One_Window o;
        o.app.settings.vars.padding = c.padding;
        o.app.settings.vars.timestamps = c.timestamps;
        o.w->ui_scale = c.scale;
        Pane& p = *o.w->focused;
        p.rect = {30, 40, 630, 440};
        const float gutter = stamp_column_width(o.app, p, 19, c.scale);
        EXPECT_EQ(gutter > 0, c.timestamps == 2);
        const Text_Origin t = split_text_origin(o.app, *o.w, p, 19);
        EXPECT_EQ(t.x, 30 + gutter + c.x);
        EXPECT_EQ(t.y, 40 + c.y);
    }
}

// Rainbow's emoji, once the colour emoji font is ready: the unicorn is one, and with
// rainbow_emoji on so are some of the sparkles (the six sparkle emoji), each at its size; with it
// off only the unicorn is.
TEST(Effects, RainbowEmoji) {
    struct Drawn {
        std::string text;
        float px;
    };
    static std::vector<Drawn> drawn;
    const std::set<std::string> sparkles = {"\U0001F496", "\U0001F48E", "\u2728",
                                            "\U0001F308", "\U0001F434", "\u2B50"};
    for (bool on : {true, false}) {
        SCOPED_TRACE(on);
        Setting_Vars v;
        v.waiting_effect = Waiting_Style::Rainbow;
        v.rainbow_emoji = on;
        Theme theme = theme_ui_colours(0);
        Style_Frame sf;
        sf.vars = &v, sf.theme = &theme, sf.theme_id = "dark";
        sf.emoji = [](void*, render::UI_Batch&, std::string_view t, float, float, float px, float) {
            drawn.push_back({std::string(t), px});
            return px;
        };
        fx::registry().frame.user = &sf;
        size_t unicorns = 0, sparkled = 0, frames = 0;
        for (float time = 0.5f; time < 8; time += 0.25f, ++frames) {
            drawn.clear();
            render::UI_Batch b;
            render::ui_batch_reset(b, 400, 300);
            fx::Fx_Draw_Ctx c;
            c.batch = &b;
            c.rect[0] = 10, c.rect[1] = 20, c.rect[2] = 390, c.rect[3] = 280;
            c.amount = 1, c.phase = 3 / 7.0f, c.time = c.clock = time, c.scale = 1;
            c.colour_of = fx::fixed_palette;
            waiting_effect_draw(c);
            render::ui_batch_free(b);
            for (const Drawn& d : drawn) {
                if (d.text == "\U0001F984") {
                    ++unicorns;
                    EXPECT_EQ(d.px, 44);
                } else {
                    EXPECT_TRUE(sparkles.count(d.text)) << d.text;
                    EXPECT_GE(d.px, 9);
                    EXPECT_LE(d.px, 14);
                    ++sparkled;
                }
            }
        }
        fx::registry().frame.user = nullptr;
        EXPECT_EQ(unicorns, frames);
        if (on) EXPECT_GT(sparkled, 0u);
        else EXPECT_EQ(sparkled, 0u);
    }
}

} // namespace

namespace {

int16_t sample_at(const std::string& wav, int64_t i) {
    return (int16_t)((uint8_t)wav[(size_t)(44 + 2 * i)] | (uint8_t)wav[(size_t)(45 + 2 * i)] << 8);
}

TEST(Effects, StrobeSound) {
    const std::string loud = app::strobe_wav(100);
    ASSERT_EQ(loud.size(), 84716u);
    EXPECT_EQ(loud.substr(0, 4), "RIFF");
    EXPECT_EQ(loud.substr(8, 8), "WAVEfmt ");
    EXPECT_EQ(loud.substr(36, 4), "data");
    // Little-endian header fields: size less 8, rate, data length.
    auto u32 = [&](size_t at) {
        return (uint32_t)(uint8_t)loud[at] | (uint32_t)(uint8_t)loud[at + 1] << 8 |
               (uint32_t)(uint8_t)loud[at + 2] << 16 | (uint32_t)(uint8_t)loud[at + 3] << 24;
    };
    EXPECT_EQ(u32(4), 84708u);
    EXPECT_EQ(u32(24), 44100u);
    EXPECT_EQ(u32(40), 84672u);
    int most = 0;
    for (int64_t i = 0; i < 42336; ++i) most = std::max(most, std::abs((int)sample_at(loud, i)));
    EXPECT_LE(most, 19660);
    EXPECT_GT(most, 10000);
    // Each chirp begins at 0; the gap between chirps is silent.
    for (int64_t chirp : {0, 1, 2}) EXPECT_EQ(sample_at(loud, (int64_t)(chirp * 0.32 * 44100)), 0);
    EXPECT_EQ(sample_at(loud, (int64_t)(0.29 * 44100)), 0);
    const std::string silent = app::strobe_wav(0);
    for (int64_t i = 0; i < 42336; i += 97) ASSERT_EQ(sample_at(silent, i), 0);
}

} // namespace
