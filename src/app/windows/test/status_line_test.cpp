// The status line: how its label is composed, the folder tail, and what it draws where, read
// through the view's text hook (labels, left-hand items, the fade before the lamp, the load
// meters' colours and `statusline`).
#include <gtest/gtest.h>

#include "base/clock.h"

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "src/app/activity/activity.h"
#include "src/app/core/app.h"
#include "src/app/settings/themes.h"
#include "src/app/windows/scroll_bar.h"
#include "src/app/windows/splitmem.h"
#include "src/app/windows/status_line.h"
#include "src/app/windows/status_prompt.h"
#include "src/app/windows/test/windows_fixture.h"

namespace {

using app::Status_Facts;

constexpr int64_t sec = 1'000'000'000;

TEST(StatusLine, Labels) {
    struct Case {
        const char* what;
        void (*set)(Status_Facts&);
        int64_t now;
        const char* want;
        bool timed;
    };
    const Case cases[] = {
        {"an unnamed program", [](Status_Facts&) {}, 0, "shell", false},
        {"the given name wins", [](Status_Facts& f) { f.program = "zsh", f.given_name = "build"; },
         0, "build", false},
        {"key mode with a line selection",
         [](Status_Facts& f) { f.key_mode = true, f.key_visual = 2; }, 0, "VISUAL LINE · shell",
         false},
        {"key mode scrolling", [](Status_Facts& f) { f.key_mode = true; }, 0, "SCROLL · shell",
         false},
        {"coach, no window known",
         [](Status_Facts& f) {
             f.program = "claude", f.agent = "claude", f.coach = true, f.tokens = 150000;
         },
         0, "claude · claude · ctx 75 %", false},
        {"coach, more than the window",
         [](Status_Facts& f) { f.agent = "a", f.coach = true, f.tokens = 300000; }, 0,
         "shell · a · ctx 100 %", false},
        {"the coach file's window first",
         [](Status_Facts& f) {
             f.coach = true, f.tokens = 500, f.coach_window = 1000, f.agent_window = 100;
         },
         0, "shell · ctx 50 %", false},
        {"coach off", [](Status_Facts& f) { f.tokens = 5000; }, 0, "shell", false},
        {"keeps going and ssh",
         [](Status_Facts& f) {
             f.keeps_going = true, f.sent = 3, f.ssh_target = "h", f.ssh_words = "box";
         },
         0, "shell · keeps going (3 sent) · ssh box", false},
        {"an ssh message within 6 s",
         [](Status_Facts& f) { f.ssh_message = "asks", f.ssh_set_ns = 1; }, 6 * sec + 1,
         "shell · asks", true},
        {"an ssh message after 6 s",
         [](Status_Facts& f) { f.ssh_message = "asks", f.ssh_set_ns = 1; }, 6 * sec + 2, "shell",
         false},
        {"a sticky ssh message", [](Status_Facts& f) { f.ssh_message = "m", f.ssh_sticky = true; },
         100 * sec, "shell · m", true},
        {"starting", [](Status_Facts& f) { f.starting = true, f.program = "x"; }, 0, "starting",
         false},
        {"a flash 2.9 s old", [](Status_Facts& f) { f.flash = "Copied", f.flash_set_ns = sec; },
         sec + 2'900'000'000, "Copied", true},
        {"a flash 3.0 s old", [](Status_Facts& f) { f.flash = "Copied", f.flash_set_ns = sec; },
         4 * sec, "shell", false},
        {"ended", [](Status_Facts& f) { f.program = "vim", f.ended = true; }, 0, "vim ended",
         false},
        {"end words", [](Status_Facts& f) { f.ended = true, f.end_words = "could not start"; }, 0,
         "could not start", false},
    };
    for (const Case& c : cases) {
        Status_Facts f;
        c.set(f);
        app::Status_Label l = app::status_label(f, c.now);
        EXPECT_EQ(l.text, c.want) << c.what;
        EXPECT_EQ(l.timed, c.timed) << c.what;
    }
}

TEST(StatusLine, FolderTailsAndWords) {
    struct Case {
        const char* path;
        const char* want;
    };
    const Case cases[] = {{"/home/ann/src/kivo", "src/kivo"},
                          {"/home", "/home"},
                          {"/home/ann//", "home/ann"},
                          {"///", "/"},
                          {"C:\\work\\site", "work\\site"},
                          {"a/b", "a/b"},
                          {"one", "one"}};
    for (const Case& c : cases) EXPECT_EQ(app::cwd_tail(c.path), c.want) << c.path;
    EXPECT_EQ(app::notifications_text(1), "1 notification");
    EXPECT_EQ(app::notifications_text(2), "2 notifications");
    EXPECT_EQ(app::at_work_text(0, 5 * sec), "Working");
    EXPECT_EQ(app::at_work_text(sec, 66 * sec), "at work 1:05");
    EXPECT_EQ(app::at_work_text(sec, 3726 * sec), "at work 1:02:05");
}

// What the hook saw.
struct Said {
    std::string text;
    float x, y, px, advance;
    render::UI_Color colour;
};
std::vector<Said> said;
Status_Facts extra; // what the features above would add

float six_per_byte(app::App&, float px, std::string_view t) { return px / 2 * (float)t.size(); }

struct Line_Fixture : kivo_test::One_Window {
    app::Pane* p = nullptr;
    app::Theme theme = app::theme_ui_colours(0);
    Line_Fixture() {
        said.clear();
        extra = Status_Facts();
        app.wins.view.label_width = six_per_byte;
        app.wins.view.label = [](app::App& a, render::UI_Batch&, float, float, float px,
                                 std::string_view t,
                                 render::UI_Color) { return six_per_byte(a, px, t); };
        app.wins.view.text_hook = [](app::App&, std::string_view t, float x, float y, float px,
                                     float adv, render::UI_Color c) {
            said.push_back({std::string(t), x, y, px, adv, c});
        };
        app.hooks.status_facts = [](app::App&, app::Pane&, Status_Facts& f) { f = extra; };
        app.settings.vars.padding = 8;
        app.settings.vars.status_line = true;
        app.settings.vars.split_memory = false;
        app.settings.vars.system_meters = false;
        w->ui_scale = 1;
        p = w->focused;
        p->folder.clear();
    }
    void draw(float x1) {
        said.clear();
        p->rect = {0, 0, x1, 200};
        render::UI_Batch b;
        render::ui_batch_reset(b, 2000, 2000);
        app::split_mem_draw(app, *w, b, *p, theme);
        render::ui_batch_free(b);
    }
    const Said* find(std::string_view t) {
        for (const Said& s : said)
            if (s.text == t) return &s;
        return nullptr;
    }
};

TEST(StatusLine, LeftHandItemsThroughTheHook) {
    // 6 px a byte at px(12) ("·" is two bytes); the lamp of a 1000 px split stands at 1000 - 8 - 24
    // - 128 = 840.
    Line_Fixture f;
    extra.program = "zsh";
    extra.notifications = 2;
    extra.working = true;
    extra.working_text = "at work 0:07";
    extra.folder_reported = true;
    extra.folder_path = "/home/ann/site";
    extra.disk = "Windows";
    extra.alarm_set = true;
    f.draw(1000);
    std::vector<std::string> order;
    for (const Said& s : said) order.push_back(s.text);
    const std::vector<std::string> want = {"zsh",   " · ",          "2 notifications",
                                           "  ·  ", "at work 0:07", "Alarm set",
                                           "  ·  ", "ann/site",     "  Windows disk"};
    EXPECT_EQ(order, want);
    const Said* label = f.find("zsh");
    ASSERT_TRUE(label);
    EXPECT_EQ(label->x, 8);
    EXPECT_EQ(label->y, 192); // round(188 + 12 x 0.35)
    EXPECT_EQ(label->px, 12);
    // The count's rectangle, 4 px around its text.
    EXPECT_EQ(f.p->notif_rect[0], 8 + 18 + 24 - 4);
    EXPECT_EQ(f.p->notif_rect[2], 8 + 18 + 24 + 90 + 4);
    // The alarm ends px(8) before the bound (the lamp less px(8)).
    const Said* alarm = f.find("Alarm set");
    ASSERT_TRUE(alarm);
    EXPECT_EQ(alarm->x + alarm->advance, 840 - 8 - 8);
    ctl::Answer a = app::ctl_statusline(f.app, f.p);
    EXPECT_EQ(a.text, "label_end 248\nmeters_at 840\nworking at work 0:07");
}

// A split that shows a film names the film's file where its folder stands, once its shell has
// told a folder; before that, neither shows.
TEST(StatusLine, FilmNameInTheFolderPlace) {
    for (bool told : {true, false}) {
        Line_Fixture f;
        extra.program = "bash";
        extra.folder_reported = told;
        extra.folder_path = told ? "/home/ann/site" : "";
        extra.media_name = "clip.webm";
        f.draw(1000);
        std::vector<std::string> order;
        for (const Said& s : said) order.push_back(s.text);
        const std::vector<std::string> want =
            told ? std::vector<std::string>{"bash", "  \xC2\xB7  ", "clip.webm"}
                 : std::vector<std::string>{"bash"};
        EXPECT_EQ(order, want) << told;
    }
}

// The alarm's words stand right-aligned against the bound however narrow the split: the reason
// after "Alarm: " in the accent once it rang, "Alarm set" before.
TEST(StatusLine, AlarmWordsOnNarrowSplits) {
    struct Case {
        float x1;
        bool rang;
        std::vector<std::string> want;
    };
    // 6 px a byte; the bound of a split x1 wide is x1 - 8 - 24 - 128 - 8.
    const Case cases[] = {
        {1000, true, {"sh", "Alarm: ", "build done"}},
        {200, true, {"sh", "Alarm: ", "build done"}},
        {200, false, {"sh", "Alarm set"}},
    };
    for (const Case& c : cases) {
        Line_Fixture f;
        extra.program = "sh";
        extra.alarm_set = true;
        extra.alarm_rang = c.rang;
        extra.alarm_reason = "build done";
        f.draw(c.x1);
        std::vector<std::string> got;
        for (const Said& s : said) got.push_back(s.text);
        EXPECT_EQ(got, c.want) << c.x1;
        const Said& last = said.back();
        EXPECT_EQ(last.x + last.advance, c.x1 - 8 - 24 - 128 - 8 - 8) << c.x1;
        if (c.rang) {
            app::Status_Colours colours = app::status_colours(f.theme);
            EXPECT_FLOAT_EQ(last.colour.r, colours.accent.r) << c.x1;
        }
    }
}

// A split's short message: drawn in place of its label, and told as a notice event of the split
// to whoever follows the stream.
TEST(StatusLine, FlashShownAndTold) {
    Line_Fixture f;
    f.app.hooks.status_facts = nullptr;
    ctl::Event_Hub& hub = f.app.ctl.hub;
    ctl::Event_Listener* l = ctl::events_listen(hub, 1u << (int)ctl::Event_Kind::Notice, 0);
    f.w->dirty = false;
    app::flash(f.app, *f.p, "Opened by \"tool\"");
    EXPECT_TRUE(f.w->dirty);
    f.draw(1000);
    EXPECT_TRUE(f.find("Opened by \"tool\""));
    ctl::Events_Taken t = ctl::events_take(*l, 0);
    ASSERT_EQ(t.lines.size(), 1u);
    const std::string& line = t.lines[0];
    EXPECT_NE(line.find("\"kind\":\"notice\",\"split\":" + std::to_string(f.p->id) +
                        ",\"text\":\"Opened by \\\"tool\\\"\"}"),
              std::string::npos)
        << line;
    ctl::events_stop(hub, l);
}

// The label names the split by the name its workspace gave it, else by its program, else
// "shell"; read from the split itself, not from a hook.
TEST(StatusLine, LabelFromTheSplitsOwnNames) {
    struct Case {
        const char *given, *program, *want;
    };
    const Case cases[] = {
        {"api", "bash", "api"},
        {"", "bash", "bash"},
        {"", "", "shell"},
        {"logs", "", "logs"},
    };
    for (const Case& c : cases) {
        Line_Fixture f;
        f.app.hooks.status_facts = nullptr;
        f.p->name = c.given;
        f.p->program_name = c.program;
        f.draw(1000);
        ASSERT_FALSE(said.empty()) << c.want;
        EXPECT_EQ(said.front().text, c.want) << c.given << "/" << c.program;
    }
}

TEST(StatusLine, WhatFitsOnNarrowSplits) {
    struct Case {
        const char* what;
        float x1;
        const char* program;
        bool repo_equals_folder;
        std::vector<std::string> want;
        float label_end;
    };
    const Case cases[] = {
        {"a folder equal to the repository's name keeps the disk words",
         1000,
         "sh",
         true,
         {"sh", "  ·  ", "site › main", "  Linux disk"},
         20},
        // lamp at 400 - 160 = 240; the folder item needs 5 + 8 bytes: 78 px.
        {"no room for the folder",
         400,
         "a-rather-long-program-name",
         false,
         {"a-rather-long-program-name"},
         164},
        // A label past lamp_x - px(12) fades, and the end is held there.
        {"a long label fades before the lamp",
         300,
         "a-program-name-that-runs-on",
         false,
         {"a-program-name-that-runs-on"},
         128},
    };
    for (const Case& c : cases) {
        Line_Fixture f;
        extra.program = c.program;
        extra.folder_reported = true;
        extra.folder_path = "/srv/www/site";
        extra.disk = "Linux";
        if (c.repo_equals_folder) {
            extra.repo = true;
            extra.repo_words = "site › main";
            extra.repo_name = "www/site";
        }
        f.draw(c.x1);
        std::vector<std::string> got;
        for (const Said& s : said) got.push_back(s.text);
        EXPECT_EQ(got, c.want) << c.what;
        EXPECT_EQ(f.p->status_left_end, c.label_end) << c.what;
    }
}

TEST(StatusLine, EmphasisOnlyOnTheFocusedOfTwo) {
    Line_Fixture f;
    app::Status_Colours c = app::status_colours(f.theme);
    f.draw(1000);
    ASSERT_FALSE(said.empty());
    EXPECT_FLOAT_EQ(said[0].colour.r, c.text.r); // one split: the status text colour
    EXPECT_GE(app::contrast_ratio(c.text, c.ground), 5.0f - 1e-3f);
    EXPECT_GE(app::contrast_ratio(c.accent, c.ground), 4.5f - 1e-3f);
}

TEST(StatusLine, MeterColours) {
    // CPU at the given load with the meters coloured: red from 85, amber from 60.
    struct Case {
        float cpu;
        int slot;
    };
    const Case cases[] = {{59.9f, 9}, {84.9f, 10}, {85, 8}, {0, 9}};
    for (const Case& k : cases) {
        Line_Fixture f;
        f.app.settings.vars.system_meters = true;
        f.app.settings.vars.meters_colour = true;
        f.app.settings.vars.meters_io = false;
        app::Activity_State& a = app::activity_state(f.app);
        {
            std::lock_guard<std::mutex> g(a.lock);
            a.sample.cpu = k.cpu;
            a.sample.mem_used = 1, a.sample.mem_total = 0; // against 1: 100 %
            a.sample.gpu = -1;
            a.sampled = true;
        }
        f.draw(1000);
        app::Status_Colours c = app::status_colours(f.theme);
        char want[16];
        std::snprintf(want, sizeof want, "%.0f%%", (double)k.cpu);
        const Said* v = f.find(want);
        ASSERT_TRUE(v) << k.cpu;
        app::Colour strong = app::status_strong(c.slot[k.slot], c.ground);
        EXPECT_FLOAT_EQ(v->colour.r, strong.r) << k.cpu;
        EXPECT_FLOAT_EQ(v->colour.g, strong.g) << k.cpu;
        // Memory total 0 counts as 1 byte; an unknown GPU shows "–" in the status text colour.
        const Said* mem = f.find("100%");
        ASSERT_TRUE(mem);
        const Said* gpu = f.find("–");
        ASSERT_TRUE(gpu);
        EXPECT_FLOAT_EQ(gpu->colour.r, c.text.r);
        EXPECT_FALSE(f.find("I/O")) << "I/O is off";
        EXPECT_EQ(a.meters_rect[2], 840 - 8); // next to the lamp
        EXPECT_EQ(f.p->status_meters_at, 840 - 8 - (a.meters_rect[2] - a.meters_rect[0]));
    }
}

// Opening the Activity card switches the meters on, since both read the same samples; once the
// focused split draws them no more (turned off, or no room), the card forgets where they were.
TEST(StatusLine, CardOpeningShowsTheMeters) {
    Line_Fixture f;
    app::Activity_State& a = app::activity_state(f.app);
    {
        std::lock_guard<std::mutex> g(a.lock);
        a.sample.cpu = 10, a.sample.mem_total = 100, a.sample.gpu = -1;
        a.sampled = true;
    }
    f.draw(1000);
    EXPECT_FALSE(f.find("CPU")) << "the meters are off";
    app::activity_toggle(f.app);
    EXPECT_TRUE(f.app.settings.vars.system_meters);
    f.draw(1000);
    EXPECT_TRUE(f.find("CPU"));
    float drawn[4];
    {
        std::lock_guard<std::mutex> g(a.lock);
        std::copy(a.meters_rect, a.meters_rect + 4, drawn);
    }
    EXPECT_EQ(drawn[2], 840 - 8);
    EXPECT_LT(drawn[0], drawn[2]);
    f.app.settings.vars.system_meters = false;
    f.draw(1000);
    EXPECT_FALSE(f.find("CPU"));
    std::lock_guard<std::mutex> g(a.lock);
    EXPECT_EQ(a.meters_rect[0], 0);
    EXPECT_EQ(a.meters_rect[2], 0);
}

TEST(StatusLine, Questions) {
    // "Allow" 5, "Always" 6 and "Deny" 4 bytes: 30, 36 and 24 px wide, 8 px more on each side.
    struct Case {
        int64_t padding;
        float deny_right;
    };
    const Case cases[] = {{0, 1000 - 24 - 8}, {8, 1000 - 8 - 24 - 8}};
    for (const Case& k : cases) {
        Line_Fixture f;
        f.app.settings.vars.padding = k.padding;
        f.p->rect = {0, 0, 1000, 200};
        app::Prompt_Buttons pb = app::prompt_buttons(f.app, *f.p, 1);
        EXPECT_EQ(pb.box[2][2], k.deny_right);
        EXPECT_EQ(pb.box[2][0], k.deny_right - 40);
        EXPECT_EQ(pb.box[1][2], k.deny_right - 40 - 4);
        EXPECT_EQ(pb.box[0][0], k.deny_right - 40 - 4 - 52 - 4 - 46);
        EXPECT_EQ(pb.box[0][1], 178);
        EXPECT_EQ(pb.box[0][3], 198);
        EXPECT_EQ(app::prompt_button_at(pb, pb.box[1][0], 190), 2);
        EXPECT_EQ(app::prompt_button_at(pb, pb.box[1][2], 190), 0); // the gap
        // The question at the padding; the chosen button on the accent colour.
        f.p->clip_asks = 1;
        f.p->prompt_choice = 3;
        f.app.settings.vars.status_line = k.padding != 0; // drawn with the line off too
        f.draw(1000);
        const Said* q = f.find("A program wants to set the clipboard");
        ASSERT_TRUE(q) << k.padding;
        EXPECT_EQ(q->x, k.padding);
        EXPECT_EQ(q->y, 193); // round(0.35 x 12 + (177 + 200) / 2)
        const Said* deny = f.find("Deny");
        ASSERT_TRUE(deny);
        EXPECT_EQ(deny->x, k.deny_right - 40 + 8);
        // Its label: the text 6 % towards the fill, then as far as 8:1 on it allows.
        const app::Colour want = app::status_strong(f.theme.foreground, f.theme.accent);
        EXPECT_FLOAT_EQ(deny->colour.r, want.r);
        EXPECT_FLOAT_EQ(deny->colour.b, want.b);
        const Said* allow = f.find("Allow");
        ASSERT_TRUE(allow);
        EXPECT_NE(allow->colour.r, want.r); // on the unchosen, paler fill
        // The bar, its first rectangle, ends 4 px before "Allow": the line's controls show
        // beside the buttons.
        render::UI_Batch b;
        render::ui_batch_reset(b, 2000, 2000);
        app::status_prompt_draw(f.app, *f.w, b, *f.p, f.theme, "q", 0);
        ASSERT_GE(b.verts.len, 6);
        float lo = 1e9f, hi = -1e9f;
        for (int i = 0; i < 6; ++i)
            lo = std::min(lo, b.verts.data[i].pos.x), hi = std::max(hi, b.verts.data[i].pos.x);
        EXPECT_EQ(lo, 0) << k.padding;
        EXPECT_EQ(hi, pb.box[0][0] - 4) << k.padding;
        render::ui_batch_free(b);
    }
    // A split lower than the line shows no question either.
    Line_Fixture f;
    f.p->clip_asks = 1;
    said.clear();
    f.p->rect = {0, 0, 1000, 20};
    render::UI_Batch b;
    render::ui_batch_reset(b, 2000, 2000);
    app::split_mem_draw(f.app, *f.w, b, *f.p, f.theme);
    render::ui_batch_free(b);
    EXPECT_TRUE(said.empty());
}

TEST(StatusLine, NextCalendarItem) {
    // An event from 10:00 to 11:00 (36000 to 39600), after a day heading.
    const std::vector<app::Calendar_Row> rows = {
        {0, 0, "Thursday", true}, {36000, 39600, "Standup", false}, {40000, 41000, "Lunch", false}};
    struct Case {
        int64_t now;
        const char* want;
    };
    const Case cases[] = {{37800, "Standup now"},      {32430, "Standup in 60 min"}, {32399, ""},
                          {35999, "Standup in 1 min"}, {39600, "Lunch in 7 min"},    {41000, ""}};
    for (const Case& c : cases) EXPECT_EQ(app::soon_text(rows, c.now), c.want) << c.now;
    // On the focused split the chip stands left of the lamp, in the accent colour.
    Line_Fixture f;
    const int64_t now = base::wall_ns() / base::ns_per_s;
    f.app.wins.calendar.rows = {{now + 600, now + 1200, "Demo", false}};
    f.draw(1000);
    const Said* chip = f.find("Demo in 10 min");
    ASSERT_TRUE(chip);
    EXPECT_EQ(chip->x + chip->advance, 840 - 8 - 8);
    EXPECT_EQ(f.app.wins.calendar.chip[2], 840 - 8);
    EXPECT_EQ(f.p->status_meters_at, 840 - 8 - (84 + 16));
    // A press on it runs the calendar's command; a release there is taken and does nothing.
    static std::vector<app::Command> ran;
    ran.clear();
    f.app.hooks.command_run = [](app::App&, app::Window&, app::Command c) { ran.push_back(c); };
    EXPECT_TRUE(app::status_row_press(f.app, *f.w, 800, 190, app::button_left, app::action_press));
    EXPECT_TRUE(
        app::status_row_press(f.app, *f.w, 800, 190, app::button_left, app::action_release));
    EXPECT_EQ(ran, std::vector<app::Command>{app::Command::Calendar});
}

TEST(StatusLine, LampPresses) {
    Line_Fixture f;
    f.p->rect = {0, 0, 1000, 200};
    render::UI_Batch b;
    render::ui_batch_reset(b, 2000, 2000);
    app::status_rows_draw(f.app, *f.w, b, f.theme);
    render::ui_batch_free(b);
    // The lamp's square: left edge 840, on the line.
    EXPECT_EQ(f.p->lamp_rect[0], 840);
    EXPECT_EQ(f.p->lamp_rect[2], 864);
    EXPECT_EQ(f.p->lamp_rect[1], 176);
    // A release over the idle lamp is taken without acting.
    const bool was = f.app.settings.vars.beacon_sound;
    EXPECT_TRUE(
        app::status_row_press(f.app, *f.w, 850, 190, app::button_left, app::action_release));
    EXPECT_EQ(f.app.settings.vars.beacon_sound, was);
    // Firing: a press quiets the split (its beacon and its alarm, with the alarm's notice) and
    // leaves the sound alone.
    f.app.hooks.split_quiet = [](app::App&, app::Pane* p) { p->notice = "quieted"; };
    f.p->fx.beacon = true;
    EXPECT_TRUE(app::status_row_press(f.app, *f.w, 850, 190, app::button_left, app::action_press));
    EXPECT_EQ(f.p->notice, "quieted");
    EXPECT_EQ(f.app.settings.vars.beacon_sound, was);
    f.p->fx.beacon = false;
    // A split whose shell does not live in the session host is not kept running by a press.
    EXPECT_TRUE(app::status_row_press(f.app, *f.w, 980, 190, app::button_left, app::action_press));
    EXPECT_FALSE(f.p->keep_running);
}

// The controls' grounds come from the interface colour table: a lit button on the selection
// tint (slot 5), a hovered one on the tint half way to the background.
TEST(StatusLine, ControlGroundsFromTheSelectionTint) {
    struct Case {
        const char* what;
        bool keep_running;
        float pointer_x;
        float x0, x1; // the square looked at
        float toward_ground;
    };
    // A 1000 px split: keep running at 968, the lamp at 840, both 24 px on the line's 176..200.
    const Case cases[] = {
        {"keep running, on", true, 0, 968, 992, 0},
        {"the lamp under the pointer", false, 850, 840, 864, 0.5f},
    };
    for (const Case& c : cases) {
        Line_Fixture f;
        f.p->rect = {0, 0, 1000, 200};
        f.p->keep_running = c.keep_running;
        f.w->pointer_x = c.pointer_x, f.w->pointer_y = 190;
        render::UI_Batch b;
        render::ui_batch_reset(b, 2000, 2000);
        app::status_rows_draw(f.app, *f.w, b, f.theme);
        const app::Colour g = app::colour_mix(f.theme.tint, f.theme.background, c.toward_ground);
        const render::UI_Rgba8 want = render::ui_pack_color({g.r, g.g, g.b, g.a});
        int64_t hits = 0;
        for (int64_t i = 0; i < b.verts.len; ++i) {
            const render::UI_Vertex& v = b.verts[i];
            if (v.pos.x >= c.x0 && v.pos.x <= c.x1 && v.pos.y >= 176 && v.pos.y <= 200 &&
                v.color.r == want.r && v.color.g == want.g && v.color.b == want.b)
                ++hits;
        }
        EXPECT_GT(hits, 0) << c.what;
        render::ui_batch_free(b);
    }
}

TEST(StatusLine, WatchBarWords) {
    using W = app::Status_Watch;
    struct Case {
        W w;
        bool focused;
        const char *text, *b1, *b2;
        int ground;
    };
    const Case cases[] = {
        {{.shared = true, .friend_name = "Ann", .joined = true},
         false,
         "Ann is watching this split",
         "Stop",
         "",
         8},
        {{.shared = true, .friend_name = "Ann", .joined = true, .held = 2},
         false,
         "Ann is watching. Paused while you scroll back.",
         "Stop",
         "",
         8},
        {{.shared = true, .friend_name = "Ann", .joined = true, .held = 1},
         false,
         "Ann is watching. Paused while a password is asked.",
         "Stop",
         "",
         8},
        {{.shared = true, .friend_name = "Ann"},
         false,
         "Waiting for Ann to accept",
         "Cancel",
         "",
         5},
        {{.watching = true, .friend_name = "Bo"}, false, "Waiting for Bo's screen", "Stop", "", 5},
        {{.watching = true, .friend_name = "Bo", .first_screen = true},
         false,
         "Watching Bo · look only",
         "Stop",
         "",
         5},
        {{.watching = true, .friend_name = "Bo", .held = 1, .first_screen = true},
         false,
         "Bo's terminal is asking for a password. Paused.",
         "Stop",
         "",
         5},
        {{.watching = true, .friend_name = "Bo", .held = 2, .first_screen = true},
         false,
         "Bo is scrolling back. Paused.",
         "Stop",
         "",
         5},
        {{.watching = true, .friend_name = "Bo", .ended = true, .first_screen = true},
         false,
         "Bo stopped sharing",
         "Close",
         "",
         5},
        // However the view ended, also before its first screen, the sharer stopped sharing.
        {{.watching = true, .friend_name = "Bo", .ended = true},
         false,
         "Bo stopped sharing",
         "Close",
         "",
         5},
        {{.invite_from = "Cy"},
         true,
         "Cy invites you to watch their terminal",
         "Watch",
         "Decline",
         5},
        {{.invite_from = "Cy"}, false, "", "", "", 5},
        {{.shared = true, .friend_name = "Ann", .invite_from = "Cy"},
         true,
         "Waiting for Ann to accept",
         "Cancel",
         "",
         5},
    };
    for (const Case& c : cases) {
        app::Watch_Bar_Words got = app::watch_bar_words(c.w, c.focused);
        EXPECT_EQ(got.text, c.text);
        EXPECT_EQ(got.button1, c.b1) << c.text;
        EXPECT_EQ(got.button2, c.b2) << c.text;
        EXPECT_EQ(got.ground, c.ground) << c.text;
    }
}

TEST(StatusLine, WatchBarFitsAndTakesPresses) {
    // "Ann invites you to watch their terminal" is 234 px, Watch 46 and Decline 58 with their
    // padding: the bar is 378 px; the short "Ann invites you" makes it 234.
    struct Case {
        float x1;
        bool focused;
        const char* text; // empty: no bar
        float label_x;
    };
    const Case cases[] = {
        {1000, true, "Ann invites you to watch their terminal", 394},
        {394, true, "Ann invites you to watch their terminal", 394},
        {393, true, "Ann invites you", 250},
        {249, true, "", 8},
        {1000, false, "", 8},
    };
    static std::vector<int> pressed;
    for (const Case& c : cases) {
        Line_Fixture f;
        extra.program = "zsh";
        extra.watch.invite_from = "Ann";
        if (!c.focused) f.w->focused = nullptr;
        f.draw(c.x1);
        const Said* label = f.find("zsh");
        ASSERT_TRUE(label);
        EXPECT_EQ(label->x, c.label_x) << c.x1;
        const bool shown = *c.text != 0;
        EXPECT_EQ(f.find(c.text) != nullptr, shown) << c.x1;
        EXPECT_EQ(f.find("Decline") != nullptr, shown) << c.x1;
        EXPECT_EQ(f.p->watch_rects[1][2] > 0, shown) << c.x1;
        if (c.x1 != 1000 || !shown) continue;
        // Watch from 262 to 308, Decline from 316 to 374, both from 180 to 196.
        EXPECT_EQ(f.p->watch_rects[0][0], 262);
        EXPECT_EQ(f.p->watch_rects[1][0], 316);
        EXPECT_EQ(f.p->watch_rects[1][2], 374);
        pressed.clear();
        f.app.hooks.watch_bar_press = [](app::App&, app::Pane&, int b) { pressed.push_back(b); };
        EXPECT_FALSE(app::status_row_press(f.app, *f.w, 340, 190, app::button_left,
                                           app::action_release)); // a release: not here
        EXPECT_TRUE(
            app::status_row_press(f.app, *f.w, 340, 190, app::button_left, app::action_press));
        EXPECT_TRUE(
            app::status_row_press(f.app, *f.w, 280, 190, app::button_left, app::action_press));
        EXPECT_FALSE(app::status_row_press(f.app, *f.w, 311, 190, app::button_left,
                                           app::action_press)); // between them
        EXPECT_EQ(pressed, (std::vector<int>{2, 1}));
        // Once the invitation is gone the next drawing clears the buttons.
        extra.watch = {};
        f.draw(c.x1);
        EXPECT_EQ(f.p->watch_rects[0][2], 0);
        EXPECT_EQ(f.find("zsh")->x, 8);
    }
}

} // namespace
