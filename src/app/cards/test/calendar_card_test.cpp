// The calendar card: its boxes at two scales and sizes, and its keys and typing against the
// calendar thread: A opens the field, typed words and Enter add an event, Del twice removes
// it, E puts its words back in the field, Esc closes, and events of other files are left alone;
// the status line's next-item chip read from the calendar's own rows, and a press on it.
#include "src/app/cards/calendar_card.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <ctime>

#include <gtest/gtest.h>

#include "base/file.h"
#include "keymap/keymap.h"
#include "src/app/calendar/calendar.h"
#include "src/app/cards/notice_post.h"
#include "src/app/cards/toasts.h"
#include "src/app/core/app.h"
#include "src/app/input/input.h"
#include "src/app/platform/folders.h"
#include "src/app/settings/themes.h"
#include "src/app/windows/manage.h"
#include "src/app/windows/scroll_bar.h"
#include "src/app/windows/status_line.h"

namespace app {
namespace {

int handle_token;

TEST(CalendarCard, Layout) {
    struct Case {
        float w, h, s;
        bool field;
        Act_Box card, list;
    } cases[] = {
        {1280, 800, 1, false, {360, 48, 920, 528}, {376, 100, 904, 484}},
        {1280, 800, 1, true, {360, 48, 920, 528}, {376, 100, 904, 436}},
        {400, 300, 1, false, {16, 48, 384, 252}, {32, 100, 368, 208}},
        {2560, 1600, 2, false, {720, 96, 1840, 1056}, {752, 200, 1808, 968}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.w);
        Cal_Card_Layout l = calendar_card_rect(c.w, c.h, c.s, c.field);
        EXPECT_FLOAT_EQ(l.card.x0, c.card.x0);
        EXPECT_FLOAT_EQ(l.card.y0, c.card.y0);
        EXPECT_FLOAT_EQ(l.card.x1, c.card.x1);
        EXPECT_FLOAT_EQ(l.card.y1, c.card.y1);
        EXPECT_FLOAT_EQ(l.list.y0, c.list.y0);
        EXPECT_FLOAT_EQ(l.list.y1, c.list.y1);
        EXPECT_FLOAT_EQ(l.head_h, std::round(28 * c.s));
        EXPECT_FLOAT_EQ(l.row_h, std::round(36 * c.s));
    }
}

struct Card_Window {
    App app;
    Window* w = nullptr;
    std::string home;
    Card_Window() {
        char t[] = "/tmp/kivo-calcard-XXXXXX";
        home = mkdtemp(t);
        setenv("KIVOTERM_HOME", home.c_str(), 1);
        app.wins.sys.create = [](int, int, const char*, bool) -> void* { return &handle_token; };
        app.wins.sys.framebuffer_size = [](void*, int* x, int* y) { *x = 1280, *y = 800; };
        app.wins.start_sessions = false;
        Win_New a;
        a.folder = "/tmp";
        EXPECT_EQ(win_new(app, a, &w), "");
        app.wins.focused = w;
    }
    ~Card_Window() {
        windows_free_all(app);
        (void)std::system(("rm -rf '" + home + "'").c_str());
    }
    void type(std::string_view s) {
        for (char c : s) calendar_char(app, *w, uint32_t(uint8_t(c)));
    }
    // Waits for the thread to publish rows that satisfy the probe.
    template <class F>
    bool until(F f) {
        for (int i = 0; i < 300; i++) {
            calendar_tick(app);
            {
                Calendar_State& c = calendar_state(app);
                std::lock_guard<std::mutex> l(c.lock);
                if (f(c)) return true;
            }
            struct timespec ts = {0, 10 * 1000 * 1000};
            nanosleep(&ts, nullptr);
        }
        return false;
    }
};

// What the card wrote, and where: the text with its left edge and baseline.
std::vector<std::pair<std::string, std::array<float, 2>>> card_texts;

// The card's lengths are its lengths at scale 1 times the window's scale: at scale 2 its texts
// stand twice as far in from its edges as at scale 1.
TEST(CalendarCard, TextsAtTheWindowScale) {
    Card_Window cw;
    cw.w->ui_scale = 2;
    cw.app.wins.view.label = [](App&, render::UI_Batch&, float x, float base, float,
                                std::string_view t, render::UI_Color) {
        card_texts.push_back({std::string(t), {x, base}});
        return 7.0f * (float)t.size();
    };
    calendar_toggle(cw.app);
    card_texts.clear();
    render::ui_batch_reset(cw.w->batch, 2560, 1600);
    calendar_draw(cw.app, *cw.w, cw.w->batch, theme_ui_colours_kept(cw.app.settings.vars.theme),
                  2560, 1600);
    const Cal_Card_Layout l = calendar_card_rect(2560, 1600, 2, false);
    auto at = [](std::string_view t) {
        for (const auto& [text, where] : card_texts)
            if (text == t) return where;
        ADD_FAILURE() << "not drawn: " << t;
        return std::array<float, 2>{};
    };
    using At = std::array<float, 2>;
    EXPECT_EQ(at("Upcoming"), (At{l.card.x0 + 32, l.card.y0 + 60}));
    EXPECT_EQ(at("Nothing coming in the next week"), (At{l.list.x0 + 24, l.list.y0 + 40}));
    EXPECT_EQ(at("A adds  \u00b7  E edits  \u00b7  Del removes  \u00b7  Esc closes"),
              (At{l.card.x0 + 32, l.card.y1 - 40}));
}

size_t events(const Calendar_State& c) {
    size_t n = 0;
    for (const Cal_Row& r : c.rows) n += r.heading.empty();
    return n;
}

// With the clock given: the first look sets where alarms begin; an alarm whose moment comes
// is told once to the desktop (a test home counts it) and shows as a toast in the window.
TEST(CalendarCard, AlarmsGoOffAsNoticesAndToasts) {
    Card_Window cw;
    Calendar_State& c = calendar_state(cw.app);
    const int64_t t0 = 1'800'000'000;
    {
        std::lock_guard<std::mutex> l(c.lock);
        Cal_Alarm a;
        a.key = "d1@1@" + std::to_string(t0 + 60);
        a.title = "Dentist";
        a.body = "14:00";
        a.fire_utc = t0 + 60;
        c.alarms = {a};
    }
    const uint64_t told = notices_told();
    calendar_alarms_fire(cw.app, t0);
    calendar_alarms_fire(cw.app, t0 + 59);
    EXPECT_EQ(notices_told(), told);
    EXPECT_TRUE(toasts(cw.app).toasts.empty());
    calendar_alarms_fire(cw.app, t0 + 61);
    EXPECT_EQ(notices_told(), told + 1);
    ASSERT_EQ(toasts(cw.app).toasts.size(), 1u);
    EXPECT_EQ(toasts(cw.app).toasts[0].title, "Dentist");
    EXPECT_EQ(toasts(cw.app).toasts[0].body, "14:00");
    calendar_alarms_fire(cw.app, t0 + 62);
    EXPECT_EQ(notices_told(), told + 1);
    EXPECT_EQ(toasts(cw.app).toasts.size(), 1u);
}

// Showing or hiding the card clears its selection: shown again, it starts from its first event.
TEST(CalendarCard, ShowingOrHidingClearsTheSelection) {
    Card_Window cw;
    Calendar_State& c = calendar_state(cw.app);
    for (int i = 0; i < 2; ++i) {
        {
            std::lock_guard<std::mutex> l(c.lock);
            c.selected = 3;
        }
        calendar_toggle(cw.app);
        std::lock_guard<std::mutex> l(c.lock);
        EXPECT_EQ(c.selected, -1) << (i == 0 ? "shown" : "hidden");
    }
}

TEST(CalendarCard, KeysAddEditAndRemove) {
    Card_Window cw;
    ASSERT_FALSE(calendar_key(cw.app, *cw.w, keymap::key_down, 0)); // closed: not taken
    calendar_toggle(cw.app);
    // Another program's file: shown, never changed here.
    std::string folder = cal_folder();
    ASSERT_FALSE(folder.empty());
    ASSERT_TRUE(make_folders(folder));
    ASSERT_TRUE(base::write_file_atomic(
        folder + "/work.ics",
        "BEGIN:VCALENDAR\nBEGIN:VEVENT\nUID:w1\nSUMMARY:Their event\n"
        "DTSTART;VALUE=DATE:" +
            [] {
                time_t t = time(nullptr) + 86400;
                struct tm m;
                localtime_r(&t, &m);
                char b[16];
                strftime(b, sizeof b, "%Y%m%d", &m);
                return std::string(b);
            }() +
            "\nEND:VEVENT\nEND:VCALENDAR\n",
        0644));
    calendar_char(cw.app, *cw.w, 'a');
    cw.type("Dentist tomorrow 14:00 1h");
    ASSERT_TRUE(calendar_key(cw.app, *cw.w, keymap::key_enter, 0));
    ASSERT_TRUE(cw.until([](const Calendar_State& c) { return events(c) == 2; }));
    Calendar_State& c = calendar_state(cw.app);
    int64_t dentist = -1, theirs = -1;
    {
        std::lock_guard<std::mutex> l(c.lock);
        EXPECT_FALSE(c.field_open);
        EXPECT_EQ(c.status.rfind("Added Dentist", 0), 0u) << c.status;
        for (size_t i = 0; i < c.rows.size(); i++) {
            if (c.rows[i].title == "Dentist") dentist = int64_t(i);
            if (c.rows[i].title == "Their event") theirs = int64_t(i);
        }
        ASSERT_GE(dentist, 0);
        ASSERT_GE(theirs, 0);
        EXPECT_EQ(c.rows[size_t(dentist)].time, "14:00");
        c.selected = theirs;
    }
    // Their event: Del says where it lives and removes nothing.
    calendar_key(cw.app, *cw.w, keymap::key_delete, 0);
    {
        std::lock_guard<std::mutex> l(c.lock);
        EXPECT_FALSE(c.delete_armed);
        EXPECT_NE(c.status.find("another calendar file"), std::string::npos);
        c.selected = dentist;
    }
    // E puts its words back; Enter puts the changed event in its place.
    calendar_char(cw.app, *cw.w, 'e');
    {
        std::lock_guard<std::mutex> l(c.lock);
        ASSERT_TRUE(c.field_open);
        EXPECT_EQ(c.field_text.rfind("Dentist ", 0), 0u);
        c.field_text.replace(0, 7, "Doctor");
    }
    calendar_key(cw.app, *cw.w, keymap::key_enter, 0);
    ASSERT_TRUE(cw.until([](const Calendar_State& s) {
        for (const Cal_Row& r : s.rows)
            if (r.title == "Dentist") return false;
        return events(s) == 2;
    }));
    {
        std::lock_guard<std::mutex> l(c.lock);
        for (size_t i = 0; i < c.rows.size(); i++)
            if (c.rows[i].title == "Doctor") c.selected = int64_t(i);
    }
    // Del arms, another key disarms, Del twice removes.
    calendar_key(cw.app, *cw.w, keymap::key_delete, 0);
    EXPECT_TRUE(c.delete_armed);
    calendar_key(cw.app, *cw.w, keymap::key_up, 0);
    EXPECT_FALSE(c.delete_armed);
    {
        std::lock_guard<std::mutex> l(c.lock);
        for (size_t i = 0; i < c.rows.size(); i++)
            if (c.rows[i].title == "Doctor") c.selected = int64_t(i);
    }
    calendar_key(cw.app, *cw.w, keymap::key_delete, 0);
    calendar_key(cw.app, *cw.w, keymap::key_delete, 0);
    ASSERT_TRUE(cw.until([](const Calendar_State& s) { return events(s) == 1; }));
    calendar_key(cw.app, *cw.w, keymap::key_escape, 0);
    EXPECT_FALSE(c.open.load());
}

std::vector<std::string> said;

TEST(CalendarCard, StatusLineChipFromTheCalendar) {
    Card_Window cw;
    App& app = cw.app;
    hooks_fill(app.hooks);
    app.settings.vars.status_line = true;
    app.settings.vars.calendar_chip = true;
    app.settings.vars.system_meters = false;
    app.settings.vars.split_memory = false;
    app.wins.view.label_width = [](App&, float px, std::string_view t) {
        return px / 2 * float(t.size());
    };
    app.wins.view.text_hook = [](App&, std::string_view t, float, float, float, float,
                                 render::UI_Color) { said.emplace_back(t); };
    // An event of another program's file, ten minutes from now.
    const int64_t start = int64_t(time(nullptr)) + 600;
    auto utc = [](int64_t t) {
        time_t tt = time_t(t);
        struct tm m;
        gmtime_r(&tt, &m);
        char b[20];
        strftime(b, sizeof b, "%Y%m%dT%H%M%SZ", &m);
        return std::string(b);
    };
    const std::string folder = cal_folder();
    ASSERT_TRUE(make_folders(folder));
    ASSERT_TRUE(base::write_file_atomic(folder + "/work.ics",
                                        "BEGIN:VCALENDAR\nBEGIN:VEVENT\nUID:r1\nSUMMARY:Review\n"
                                        "DTSTART:" +
                                            utc(start) + "\nDTEND:" + utc(start + 1800) +
                                            "\nEND:VEVENT\nEND:VCALENDAR\n",
                                        0644));
    ASSERT_TRUE(cw.until([](const Calendar_State& c) { return events(c) == 1; }));
    calendar_tick(app); // the rows reach the status line's record with the news
    Pane* p = cw.w->focused;
    p->rect = {0, 0, 1000, 200};
    const Theme t = theme_ui_colours(0);
    render::UI_Batch b;
    render::ui_batch_reset(b, 2000, 2000);
    said.clear();
    split_mem_draw(app, *cw.w, b, *p, t);
    render::ui_batch_free(b);
    EXPECT_NE(std::find(said.begin(), said.end(), "Review in 10 min"), said.end());
    const float* chip = app.wins.calendar.chip;
    ASSERT_LT(chip[0], chip[2]);
    // A press on the chip opens the card with an empty field; a second one closes it.
    {
        Calendar_State& c = calendar_state(app);
        std::lock_guard<std::mutex> l(c.lock);
        c.field_text = "half typed";
        c.editing_uid = "r1";
    }
    const float x = (chip[0] + chip[2]) / 2, y = (chip[1] + chip[3]) / 2;
    EXPECT_TRUE(status_row_press(app, *cw.w, x, y, app::button_left, app::action_press));
    EXPECT_TRUE(calendar_state(app).open.load());
    EXPECT_TRUE(app.wins.calendar.open);
    {
        Calendar_State& c = calendar_state(app);
        std::lock_guard<std::mutex> l(c.lock);
        EXPECT_EQ(c.field_text, "");
        EXPECT_EQ(c.editing_uid, "");
    }
    EXPECT_TRUE(status_row_press(app, *cw.w, x, y, app::button_left, app::action_press));
    EXPECT_FALSE(calendar_state(app).open.load());
}

} // namespace
} // namespace app
