// The Messages and Notes panel without a display: its rectangle by mode, outline and width;
// the header's squares; the Messages tab's choice of reader, empty state, card and list with
// its day headers and hits; the undo line's eight seconds; and presses and keys that open,
// delete and undo through what the drawing left.
#include "src/app/notepanel/notepanel.h"
#include "src/app/notepanel/te_ops.h"

#include <cstdlib>
#include <ctime>

#include <gtest/gtest.h>

#include "base/clock.h"
#include "base/file.h"
#include "keymap/keymap.h"
#include "src/app/core/app.h"
#include "src/app/platform/folders.h"
#include "src/app/platform/platform.h"
#include "src/app/settings/themes.h"
#include "src/app/windows/manage.h"

namespace app {
namespace {

int fb_w = 1000, fb_h = 700, handle_token;

struct Panel_Window {
    App app;
    Window* w = nullptr;
    std::string home;
    Panel_Window() {
        char t[] = "/tmp/kivo-panel-XXXXXX";
        home = mkdtemp(t);
        setenv("KIVOTERM_HOME", home.c_str(), 1);
        setenv("KIVO_TEST", "1", 1);
        unsetenv("KIVOTERM_KIVOMAIL_CTL");
        fb_w = 1000, fb_h = 700;
        app.wins.sys.create = [](int, int, const char*, bool) -> void* { return &handle_token; };
        app.wins.sys.framebuffer_size = [](void*, int* x, int* y) { *x = fb_w, *y = fb_h; };
        app.wins.start_sessions = false;
        Win_New a;
        a.folder = "/tmp";
        EXPECT_EQ(win_new(app, a, &w), "");
        app.wins.focused = w;
        app.settings.vars.messages_kivomail = false;
    }
    ~Panel_Window() {
        windows_free_all(app);
        std::string cmd = "rm -rf '" + home + "'";
        (void)std::system(cmd.c_str());
    }
    Notes_Panel& np() { return notepanel_state(app); }
    // Draws the panel as the frame would, with a fixed-width face.
    // The texts drawn go to `drawn` when given.
    void draw(int64_t now_raw = 0, bool* again = nullptr,
              std::vector<std::string>* drawn = nullptr) {
        render::ui_batch_reset(w->batch, float(fb_w), float(fb_h));
        Np_Painter p;
        p.b = &w->batch;
        p.scale = w->ui_scale;
        p.text = [drawn](float, float, float px, std::string_view t, render::UI_Color, bool) {
            if (drawn) drawn->emplace_back(t);
            return 0.6f * px * float(t.size());
        };
        p.width = [](float px, std::string_view t, bool) { return 0.6f * px * float(t.size()); };
        bool a = false;
        messages_draw_with(np(), panel_win(app, *w), p, panel_colours(theme_ui_colours(0)),
                           notes_panel_rect(app, *w), w->pointer_x, w->pointer_y, false, 2,
                           base::wall_ns(), now_raw ? now_raw : base::monotonic_raw_ns(), &a);
        if (again) *again = a;
    }
    // The list alone over (0, 0) to (width, 600), as the Messages tab draws it; the texts drawn.
    std::vector<std::string> list_texts(float width, bool kivomail, int64_t now_wall) {
        std::vector<std::string> drawn;
        Np_Painter p;
        p.b = &w->batch;
        p.text = [&](float, float, float px, std::string_view t, render::UI_Color, bool) {
            drawn.emplace_back(t);
            return 0.6f * px * float(t.size());
        };
        p.width = [](float px, std::string_view t, bool) { return 0.6f * px * float(t.size()); };
        render::ui_batch_reset(w->batch, 1000, 700);
        list_draw(np(), p, panel_colours(theme_ui_colours(0)), {0, 0, width, 600}, -1, -1, kivomail,
                  2, now_wall);
        return drawn;
    }
    void add(std::string id, int64_t at, std::string title = "Build done") {
        Msg m;
        m.id = std::move(id);
        m.at = at;
        m.title = std::move(title);
        m.job = "nightly";
        m.markdown = "All green.";
        ASSERT_TRUE(msg_add(np().msgs.folder, m));
    }
    void list() {
        messages_settle(np().msgs);
        msgs_list(np().msgs, true, 1);
    }
    int rows(bool headers) const {
        int n = 0;
        for (const Row_Hit& h : app.notepanel.p->hits) n += (h.index < 0) == headers;
        return n;
    }
};

TEST(NotePanel, Rectangle) {
    Panel_Window pw;
    EXPECT_TRUE(notes_panel_rect(pw.app, *pw.w).empty()); // no panel yet
    notes_open(pw.app, *pw.w);
    Panel_Win& mode = panel_win(pw.app, *pw.w);
    EXPECT_EQ(mode.mode, 1);
    Np_Box r = notes_panel_rect(pw.app, *pw.w);
    const float strip =
        std::round(std::round(tab_strip_height * pw.w->ui_scale) * strip_visibility(pw.app, *pw.w));
    EXPECT_FLOAT_EQ(r.x1 - r.x0, 420); // min(0.6 x 1000, 420)
    EXPECT_FLOAT_EQ(r.x1, 1000 - 1);
    EXPECT_FLOAT_EQ(r.y0, 1 + strip);
    EXPECT_FLOAT_EQ(notes_panel_reserve(pw.app, *pw.w), 420);
    fb_w = 500;
    EXPECT_FLOAT_EQ(notes_panel_rect(pw.app, *pw.w).x1 - notes_panel_rect(pw.app, *pw.w).x0, 300);
    // The outline off: the panel meets the edges; three pixels wide at scale 2: six.
    pw.app.settings.vars.window_outline = 0;
    EXPECT_FLOAT_EQ(notes_panel_rect(pw.app, *pw.w).x1, 500);
    pw.app.settings.vars.window_outline = 1;
    pw.app.settings.vars.border_width = 3;
    pw.w->ui_scale = 2;
    EXPECT_FLOAT_EQ(notes_panel_rect(pw.app, *pw.w).x1, 500 - 6);
    mode.mode = 2;
    EXPECT_FLOAT_EQ(notes_panel_rect(pw.app, *pw.w).x0, 6);
    EXPECT_FLOAT_EQ(notes_panel_reserve(pw.app, *pw.w), 0);
    // Closing and opening again comes back wide.
    notes_open(pw.app, *pw.w);
    EXPECT_EQ(mode.mode, 0);
    notes_open(pw.app, *pw.w);
    EXPECT_EQ(mode.mode, 2);
    // The header's squares at scale 1: 26 wide, 4 apart, 12 from the right.
    Np_Box a, b;
    list_hit_row(100, 50, 500, 1, &a, &b);
    EXPECT_FLOAT_EQ(b.x1, 488);
    EXPECT_FLOAT_EQ(b.x0, 462);
    EXPECT_FLOAT_EQ(a.x1, 458);
    EXPECT_FLOAT_EQ(a.y0, 50 + 16 + 6.5f - 0.6f * 26);
}

TEST(NotePanel, ListHeadersRowsAndChoices) {
    Panel_Window pw;
    notes_open(pw.app, *pw.w);
    Messages& m = pw.np().msgs;
    m.tab_messages = true;
    // Empty: the empty state and no list.
    pw.draw();
    EXPECT_TRUE(pw.np().list_view.empty());
    const int64_t now = base::wall_ns() / base::ns_per_s;
    struct tm lt;
    time_t tt = now;
    localtime_r(&tt, &lt);
    const int64_t noon = now - (lt.tm_hour * 3600 + lt.tm_min * 60 + lt.tm_sec) + 12 * 3600;
    pw.add("a", noon - 60, "Today one");
    pw.add("b", noon - 120, "Today two");
    pw.add("c", noon - 180, "Today three");
    pw.add("d", noon - 86400, "Yesterday's");
    pw.list();
    pw.draw();
    EXPECT_EQ(pw.rows(true), 2);
    EXPECT_EQ(pw.rows(false), 4);
    EXPECT_FALSE(pw.np().list_view.empty());
    // Away with messages: the card pushes the list down.
    const float top = pw.np().list_view.y0;
    {
        std::lock_guard<std::mutex> l(m.lock);
        m.source = Msg_Source::Away;
    }
    pw.app.settings.vars.messages_kivomail = true;
    render::ui_batch_reset(pw.w->batch, 1000, 700);
    Np_Painter p;
    p.b = &pw.w->batch;
    p.text = [](float, float, float px, std::string_view t, render::UI_Color, bool) {
        return 0.6f * px * float(t.size());
    };
    p.width = [](float px, std::string_view t, bool) { return 0.6f * px * float(t.size()); };
    bool again = false;
    messages_draw_with(pw.np(), panel_win(pw.app, *pw.w), p, panel_colours(theme_ui_colours(0)),
                       notes_panel_rect(pw.app, *pw.w), 0, 0, true, 2, base::wall_ns(),
                       base::monotonic_raw_ns(), &again);
    EXPECT_GT(pw.np().list_view.y0, top + 60);
    // An open message shows the reader instead of the list; one past the end shows the list.
    messages_open(m, 0);
    pw.draw();
    EXPECT_TRUE(pw.np().list_view.empty());
    m.open_index = 99;
    pw.draw();
    EXPECT_FALSE(pw.np().list_view.empty());
}

// The status line under the list says how KivoMail stands, and the key hint shows only where
// it fits beside it.
TEST(NotePanel, StatusLineWords) {
    Panel_Window pw;
    pw.add("a", 1700000000);
    pw.list();
    Notes_Panel& np = pw.np();
    Messages& m = np.msgs;
    struct Case {
        Msg_Source source;
        bool kivomail, fetching;
        float width;
        const char* status;
        bool hint;
    } cases[] = {
        {Msg_Source::Setup, true, false, 600, "No messages from KivoMail yet", true},
        {Msg_Source::Ok, true, false, 600, "Messages from KivoMail's jobs", true},
        {Msg_Source::Ok, true, true, 600, "Asking KivoMail\u2026", true},
        {Msg_Source::Away, true, false, 600, "KivoMail isn't answering; trying again", true},
        {Msg_Source::Ok, false, false, 800, "KivoMail is turned off for messages (Preferences)",
         true},
        {Msg_Source::Setup, true, false, 360, "No messages from KivoMail yet", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        {
            std::lock_guard<std::mutex> l(m.lock);
            m.source = c.source;
        }
        m.fetch_running.store(c.fetching ? 1 : 0);
        const std::vector<std::string> drawn = pw.list_texts(c.width, c.kivomail, base::wall_ns());
        auto has = [&](std::string_view t) {
            return std::find(drawn.begin(), drawn.end(), t) != drawn.end();
        };
        EXPECT_TRUE(has(c.status));
        EXPECT_EQ(has("/ finds \u00b7 Del deletes \u00b7 Enter opens"), c.hint);
    }
    m.fetch_running.store(0);
}

// The day headers turn over at local midnight, also where the clock is half an hour off UTC's
// hours: the frames just before and after midnight there fall in one UTC hour.
TEST(NotePanel, DayHeadersTurnAtLocalMidnight) {
    const char* tz = std::getenv("TZ");
    const std::string kept = tz ? tz : "";
    setenv("TZ", "XST-5:30", 1); // UTC + 5:30
    tzset();
    {
        Panel_Window pw;
        const int64_t midnight = 1773081000; // 2026-03-10 00:00 there, 18:30 UTC the day before
        pw.add("a", midnight - 600);
        pw.list();
        struct Case {
            int64_t now;
            const char* header;
        } cases[] = {
            {midnight - 300, "TODAY"},
            {midnight + 300, "YESTERDAY"},
            {midnight + 86400 + 300, "MONDAY 9 MARCH"},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.header);
            const std::vector<std::string> drawn =
                pw.list_texts(420, false, c.now * base::ns_per_s);
            EXPECT_NE(std::find(drawn.begin(), drawn.end(), c.header), drawn.end());
        }
    }
    if (tz) setenv("TZ", kept.c_str(), 1);
    else unsetenv("TZ");
    tzset();
}

TEST(NotePanel, UndoLineLastsEightSeconds) {
    Panel_Window pw;
    notes_open(pw.app, *pw.w);
    Messages& m = pw.np().msgs;
    m.tab_messages = true;
    pw.add("a", 1700000000, "First");
    pw.add("b", 1700000100, "Second");
    pw.list();
    const int64_t t0 = 1'000'000'000'000;
    messages_delete(m, 0, t0);
    struct Case {
        int64_t age_ns;
        bool shown;
    } cases[] = {{0, true}, {7'900'000'000, true}, {7'999'999'999, true}, {8'000'000'000, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.age_ns);
        bool again = false;
        pw.draw(t0 + c.age_ns, &again);
        EXPECT_EQ(!pw.np().undo_button.empty(), c.shown);
        EXPECT_EQ(again, c.shown);
    }
    messages_undo(m);
    pw.draw(t0 + 1);
    EXPECT_TRUE(pw.np().undo_button.empty());
}

TEST(NotePanel, PressesAndKeys) {
    Panel_Window pw;
    pw.add("a", 1700000000, "Older");
    pw.add("b", 1700000100, "Newer");
    notes_open(pw.app, *pw.w);
    Notes_Panel& np = pw.np();
    Messages& m = np.msgs;
    pw.list();
    pw.draw();
    // The Messages tab by a press.
    auto centre = [](const Np_Box& b, float* x, float* y) {
        *x = (b.x0 + b.x1) / 2, *y = (b.y0 + b.y1) / 2;
    };
    float x, y;
    centre(np.tabs[1], &x, &y);
    ASSERT_TRUE(note_card_click(pw.app, *pw.w, x, y));
    EXPECT_TRUE(m.tab_messages);
    pw.draw();
    // A press on the second row moves the cursor; a second one opens it.
    const Row_Hit* second = nullptr;
    for (const Row_Hit& h : np.hits)
        if (h.index == 1) second = &h;
    ASSERT_NE(second, nullptr);
    centre(second->box, &x, &y);
    ASSERT_TRUE(note_card_click(pw.app, *pw.w, x, y));
    EXPECT_EQ(m.cursor, 1);
    EXPECT_EQ(m.open_index, -1);
    ASSERT_TRUE(note_card_click(pw.app, *pw.w, x, y));
    EXPECT_EQ(m.open_index, 1);
    EXPECT_TRUE(m.list[1].read);
    // Escape closes the reader; Del deletes the cursor's row; the undo button brings it back.
    EXPECT_TRUE(messages_key(pw.app, *pw.w, keymap::key_escape, 0));
    EXPECT_EQ(m.open_index, -1);
    EXPECT_TRUE(messages_key(pw.app, *pw.w, keymap::key_delete, 0));
    EXPECT_EQ(m.list.size(), 1u);
    pw.draw();
    ASSERT_FALSE(np.undo_button.empty());
    centre(np.undo_button, &x, &y);
    ASSERT_TRUE(note_card_click(pw.app, *pw.w, x, y));
    pw.list();
    EXPECT_EQ(m.list.size(), 2u);
    // "/" starts the find field; typed text narrows the list; Escape ends it.
    EXPECT_TRUE(messages_char(pw.app, *pw.w, '/'));
    for (char c : std::string("newer")) messages_char(pw.app, *pw.w, uint32_t(c));
    pw.draw();
    EXPECT_EQ(pw.rows(false), 1);
    EXPECT_TRUE(messages_key(pw.app, *pw.w, keymap::key_escape, 0));
    EXPECT_FALSE(m.find_active);
    // Down and Enter open the second row; Ctrl+Z undoes a deletion.
    m.cursor = 0;
    pw.draw();
    messages_key(pw.app, *pw.w, keymap::key_down, 0);
    EXPECT_EQ(m.cursor, 1);
    messages_key(pw.app, *pw.w, keymap::key_enter, 0);
    EXPECT_EQ(m.open_index, 1);
    // The window's own chords pass; a press outside takes the keyboard away.
    EXPECT_FALSE(messages_key(pw.app, *pw.w, 'M', 3));
    EXPECT_FALSE(note_card_click(pw.app, *pw.w, 5, 300));
    EXPECT_FALSE(panel_win(pw.app, *pw.w).focus);
    EXPECT_FALSE(messages_key(pw.app, *pw.w, keymap::key_down, 0));
    // The close button.
    Np_Box a, b;
    Np_Box r = notes_panel_rect(pw.app, *pw.w);
    list_hit_row(r.x0, r.y0, r.x1, pw.w->ui_scale, &a, &b);
    centre(b, &x, &y);
    ASSERT_TRUE(note_card_click(pw.app, *pw.w, x, y));
    EXPECT_EQ(panel_win(pw.app, *pw.w).mode, 0);
}

// A long list is laid out whole in the frame that shows it: every row's height is its own, the
// content height their sum and the last row's hit where the rows above it end.
TEST(NotePanel, LongListLaidOutWhole) {
    Panel_Window pw;
    notes_open(pw.app, *pw.w);
    Notes_Panel& np = pw.np();
    Messages& m = np.msgs;
    m.tab_messages = true;
    for (int i = 0; i < 3000; i++) {
        Msg x;
        x.id = "m" + std::to_string(i);
        x.at = 1700000000 - int64_t(i) * 600;
        // Titles of one, two and three lines.
        x.title = "Build " + std::to_string(i) + std::string(size_t(i % 3) * 60, 'x');
        x.markdown = "All green, and a preview long enough to wrap onto a second line or more.";
        m.list.push_back(std::move(x));
    }
    m.version++;
    pw.draw();
    float sum = 0;
    size_t messages = 0;
    for (const List_Row& r : np.layout) {
        sum += r.height;
        if (r.index < 0) continue;
        messages++;
        ASSERT_NE(r.cache, nullptr);
        EXPECT_FLOAT_EQ(r.height, r.cache->height);
    }
    EXPECT_EQ(messages, 3000u);
    EXPECT_FLOAT_EQ(np.content_height, sum);
    ASSERT_FALSE(np.hits.empty());
    const Row_Hit& last = np.hits.back();
    EXPECT_EQ(last.index, 2999);
    EXPECT_NEAR(last.box.y1 - np.hits.front().box.y0, sum, 0.5f); // a hit for every row
}

// The Messages list's row heights of two messages, a minute and two minutes old, with the
// bodies "All green.".
std::vector<float> row_heights(Panel_Window& pw, Msg first, Msg second) {
    notes_open(pw.app, *pw.w);
    Notes_Panel& np = pw.np();
    np.msgs.tab_messages = true;
    const int64_t now = base::wall_ns() / base::ns_per_s;
    first.at = now - 60, second.at = now - 120;
    for (Msg* m : {&first, &second}) {
        m->markdown = "All green.";
        EXPECT_TRUE(msg_add(np.msgs.folder, *m));
    }
    pw.list();
    render::ui_batch_reset(pw.w->batch, float(fb_w), float(fb_h));
    messages_draw(pw.app, *pw.w, pw.w->batch, theme_ui_colours(0));
    std::vector<float> heights;
    for (const List_Row& r : np.layout)
        if (r.index >= 0) heights.push_back(r.height);
    return heights;
}

// An unread title is drawn in the bold face, so it wraps by the bold face's widths: a title that
// fits on one line in the regular face takes two when unread and the bold face is wider.
TEST(NotePanel, UnreadTitlesWrapInTheBoldFace) {
    Panel_Window pw;
    auto& v = pw.app.wins.view;
    v.label = [](App&, render::UI_Batch&, float, float, float px, std::string_view t,
                 render::UI_Color) { return 0.6f * px * float(t.size()); };
    v.label_bold = [](App&, render::UI_Batch&, float, float, float px, std::string_view t,
                      render::UI_Color) { return 1.2f * px * float(t.size()); };
    v.label_width = [](App&, float px, std::string_view t) { return 0.6f * px * float(t.size()); };
    v.label_width_bold = [](App&, float px, std::string_view t) {
        return 1.2f * px * float(t.size());
    };
    Msg read, unread;
    read.id = "read", read.read = true, read.title = "aaaa bbbb cccc dddd eeee ffff";
    unread.id = "unread", unread.read = false, unread.title = read.title;
    std::vector<float> heights = row_heights(pw, read, unread);
    ASSERT_EQ(heights.size(), 2u);
    EXPECT_FLOAT_EQ(heights[1] - heights[0], std::round(13.5f) * 1.4f); // one more title line
}

// A message without a title (added with none, from a job without a name) takes no title line:
// its row is one title line shorter than a row whose title fits on one line.
TEST(NotePanel, AnEmptyTitleTakesNoLine) {
    Panel_Window pw;
    Msg titled, untitled;
    titled.id = "titled", titled.read = true, titled.title = "Nightly";
    untitled.id = "untitled", untitled.read = true;
    std::vector<float> heights = row_heights(pw, titled, untitled);
    ASSERT_EQ(heights.size(), 2u);
    EXPECT_FLOAT_EQ(heights[0] - heights[1], std::round(13.5f) * 1.4f);
}

// End glides the list to its last row over 160 ms; with smooth scrolling off it jumps.
TEST(NotePanel, CursorGlidesIntoView) {
    for (bool smooth : {true, false}) {
        SCOPED_TRACE(smooth);
        Panel_Window pw;
        pw.app.settings.vars.smooth_scroll = smooth;
        for (int i = 0; i < 30; i++) pw.add("m" + std::to_string(i), 1700000000 + i * 60);
        notes_open(pw.app, *pw.w);
        Notes_Panel& np = pw.np();
        np.msgs.tab_messages = true;
        pw.list();
        const Theme t = theme_ui_colours(0);
        render::ui_batch_reset(pw.w->batch, 1000, 700);
        messages_draw(pw.app, *pw.w, pw.w->batch, t);
        messages_key(pw.app, *pw.w, keymap::key_end, 0);
        EXPECT_EQ(np.msgs.cursor, 29);
        render::ui_batch_reset(pw.w->batch, 1000, 700);
        pw.w->redraw_again = false;
        messages_draw(pw.app, *pw.w, pw.w->batch, t);
        // The last row's bottom meets the view's bottom.
        const float end = np.content_height - (np.list_view.y1 - np.list_view.y0);
        ASSERT_GT(end, 100);
        if (smooth) {
            EXPECT_LT(np.msgs.list_scroll, end); // on its way
            EXPECT_TRUE(pw.w->redraw_again);
            struct timespec ts = {0, 250 * 1000 * 1000};
            nanosleep(&ts, nullptr);
            render::ui_batch_reset(pw.w->batch, 1000, 700);
            messages_draw(pw.app, *pw.w, pw.w->batch, t);
        }
        EXPECT_NEAR(np.msgs.list_scroll, end, 1.0f);
    }
}

// A caret moved below the editor's last row: the view glides until the caret row's bottom meets
// the text area's bottom (over 160 ms; at once with smooth scrolling off).
TEST(NotePanel, CaretGlidesIntoView) {
    for (bool smooth : {true, false}) {
        SCOPED_TRACE(smooth);
        Panel_Window pw;
        pw.app.settings.vars.smooth_scroll = smooth;
        notes_open(pw.app, *pw.w);
        Notes_Panel& np = pw.np();
        std::string text;
        for (int i = 0; i < 200; i++) text += "line " + std::to_string(i) + "\n";
        notes_insert(np.pad, text, 1);
        const Theme t = theme_ui_colours(0);
        auto draw = [&] {
            render::ui_batch_reset(pw.w->batch, 1000, 700);
            pw.w->redraw_again = false;
            messages_draw(pw.app, *pw.w, pw.w->batch, t);
        };
        draw();
        const float view = np.pad.text_area[3] - np.pad.text_area[1];
        const float end = np.pad.content_height - view;
        ASSERT_GT(end, 100);
        if (smooth) {
            EXPECT_LT(np.pad.scroll, end); // on its way
            EXPECT_TRUE(pw.w->redraw_again);
            const int64_t until = base::monotonic_ns() + 10 * base::ns_per_s;
            while (!np.glides.slots.empty() && base::monotonic_ns() < until) draw();
        }
        EXPECT_NEAR(np.pad.scroll, end, 1.0f);
    }
}

// Presses in the notes card's wide panel: one in the editor's text puts the caret and the
// anchor under the pointer, with Shift the selection grows from the anchor, and a drag moves the
// caret until the release; one on a heading of the sidebar puts both at the start of its line
// and glides that line to the top of the editor (and ends a drag left open); the close button
// saves the open note at once.
TEST(NotePanel, TheNotesCardsPresses) {
    enum Act { Press, Shift_Press, Drag, Release, Heading, Close };
    struct Step {
        Act act;
        int64_t row = 0, col = 0; // of the editor's text, for the presses and the drag
    };
    struct Case {
        const char* what;
        std::vector<Step> steps;
        int64_t caret, anchor; // offsets into the text; -1: the heading's line start
        bool dragging;
    };
    // Forty lines "line N", then the heading; each line 7 or 8 bytes with its line feed.
    std::string text = "# First\n";
    for (int i = 0; i < 40; i++) text += "line " + std::to_string(i) + "\n";
    const int64_t head = int64_t(text.size());
    text += "## Second\n";
    for (int i = 0; i < 40; i++) text += "more " + std::to_string(i) + "\n";
    const int64_t row1 = 8, row2 = row1 + 7; // the starts of "line 0" and "line 1"
    const Case cases[] = {
        {"a press", {{Press, 1, 3}}, row1 + 3, row1 + 3, true},
        {"a press, then one with Shift",
         {{Press, 1, 3}, {Shift_Press, 2, 5}},
         row2 + 5,
         row1 + 3,
         true},
        {"a drag", {{Press, 1, 3}, {Drag, 2, 5}}, row2 + 5, row1 + 3, true},
        {"a drag after the release",
         {{Press, 1, 3}, {Release}, {Drag, 2, 5}},
         row1 + 3,
         row1 + 3,
         false},
        {"a heading", {{Press, 1, 3}, {Heading}}, -1, -1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Panel_Window pw;
        notes_open(pw.app, *pw.w);
        Panel_Win& win = panel_win(pw.app, *pw.w);
        win.mode = 2;
        pw.app.settings.vars.smooth_scroll = false; // the heading's glide at once
        Notes_Panel& np = pw.np();
        notes_insert(np.pad, text, 1);
        np.pad.caret = np.pad.anchor = 0;
        pw.draw();
        pw.draw();
        const Notepad& n = np.pad;
        ASSERT_GT(n.line_height, 0);
        auto at = [&](const Step& s, float* x, float* y) {
            *x = n.text_area[0] + (float(s.col) + 0.2f) * n.cell_width;
            *y = n.text_area[1] + (float(s.row) + 0.5f) * n.line_height - std::max(n.scroll, 0.f);
        };
        for (const Step& s : c.steps) {
            float x = 0, y = 0;
            at(s, &x, &y);
            switch (s.act) {
            case Press: ASSERT_TRUE(note_card_click(pw.app, *pw.w, x, y)); break;
            case Shift_Press: ASSERT_TRUE(note_card_click(pw.app, *pw.w, x, y, true)); break;
            case Drag: note_card_drag(pw.app, *pw.w, x, y); break;
            case Release: EXPECT_TRUE(note_card_release(pw.app, *pw.w, x, y)); break;
            case Heading: {
                ASSERT_EQ(np.head_boxes.size(), 2u);
                const Np_Box& b = np.head_boxes[1].box;
                ASSERT_TRUE(note_card_click(pw.app, *pw.w, (b.x0 + b.x1) / 2, (b.y0 + b.y1) / 2));
                break;
            }
            case Close: break;
            }
        }
        EXPECT_EQ(n.caret, c.caret < 0 ? head : c.caret);
        EXPECT_EQ(n.anchor, c.anchor < 0 ? head : c.anchor);
        EXPECT_EQ(win.text_drag, c.dragging);
        if (c.caret < 0) {
            // The heading's line at the top: 41 rows above it.
            pw.draw();
            EXPECT_NEAR(n.scroll, 41 * n.line_height, 0.5f);
        }
    }
    // The close button saves what was typed at once.
    Panel_Window pw;
    notes_open(pw.app, *pw.w);
    Notes_Panel& np = pw.np();
    for (char ch : std::string("eggs")) messages_char(pw.app, *pw.w, uint32_t(ch));
    pw.draw();
    Np_Box a, b;
    const Np_Box r = notes_panel_rect(pw.app, *pw.w);
    list_hit_row(np.sidebar.empty() ? r.x0 : np.sidebar.x1, r.y0, r.x1, pw.w->ui_scale, &a, &b);
    ASSERT_NE(np.pad.saved, np.pad.edits); // typed just now: not saved yet
    ASSERT_TRUE(note_card_click(pw.app, *pw.w, (b.x0 + b.x1) / 2, (b.y0 + b.y1) / 2));
    EXPECT_EQ(panel_win(pw.app, *pw.w).mode, 0);
    EXPECT_EQ(np.pad.saved, np.pad.edits);
    // Read back from the file (it is sealed at rest), the text is there.
    ASSERT_TRUE(notes_open_file(np.pad, np.pad.open));
    EXPECT_EQ(textedit::contents(np.pad.buf), "eggs");
}

// The wheel over the Messages tab: the list moves 40 px a notch whatever `wheel_lines` says,
// held to its ends; an open message scrolls no further than its last line.
TEST(NotePanel, TheWheelOverTheListAndAMessage) {
    Panel_Window pw;
    pw.app.settings.vars.smooth_scroll = false; // each notch lands at once
    pw.app.settings.vars.wheel_lines = 5;
    for (int i = 0; i < 30; i++) pw.add("m" + std::to_string(i), 1700000000 + i * 60);
    Msg long_one;
    long_one.id = "long";
    long_one.at = 1700009000;
    long_one.title = "Build log";
    for (int i = 0; i < 80; i++) long_one.markdown += "Step " + std::to_string(i) + " passed.\n\n";
    ASSERT_TRUE(msg_add(pw.np().msgs.folder, long_one));
    notes_open(pw.app, *pw.w);
    Notes_Panel& np = pw.np();
    np.msgs.tab_messages = true;
    pw.list();
    const Theme t = theme_ui_colours(0);
    auto draw = [&] {
        render::ui_batch_reset(pw.w->batch, 1000, 700);
        messages_draw(pw.app, *pw.w, pw.w->batch, t);
    };
    draw();
    auto wheel = [&](float x, float y, double notches) {
        touchscroll::Scroll_Event e;
        e.dy = notches * 5 * 16; // 16 px lines: no split
        e.t = (double)monotonic_ns() / 1e9;
        return messages_scroll(pw.app, *pw.w, x, y, e, notches * 5);
    };
    const float x = (np.list_view.x0 + np.list_view.x1) / 2,
                y = (np.list_view.y0 + np.list_view.y1) / 2;
    const struct {
        double notches;
        float want;
    } steps[] = {{-1, 40}, {-2, 120}, {5, 0}};
    for (const auto& c : steps) {
        ASSERT_TRUE(wheel(x, y, c.notches));
        EXPECT_FLOAT_EQ(np.msgs.list_scroll, c.want) << c.notches;
    }
    const float list_end = np.content_height - (np.list_view.y1 - np.list_view.y0);
    ASSERT_TRUE(wheel(x, y, -1000));
    EXPECT_LE(np.msgs.list_scroll, list_end + 8 * pw.w->ui_scale + 0.5f);
    // The long message open: its end is where its text ends.
    int64_t at = -1;
    for (size_t i = 0; i < np.msgs.list.size(); ++i)
        if (np.msgs.list[i].id == "long") at = (int64_t)i;
    ASSERT_GE(at, 0);
    messages_open(np.msgs, at);
    draw();
    ASSERT_GT(np.reader_extent, 0);
    ASSERT_TRUE(wheel(x, y, -1));
    EXPECT_FLOAT_EQ(np.msgs.reader.scroll, 40);
    ASSERT_TRUE(wheel(x, y, -1000));
    EXPECT_FLOAT_EQ(np.msgs.reader.scroll, np.reader_extent);
    draw();
    EXPECT_NEAR(np.reader_extent, np.msgs.reader.scroll, 1.0f); // the same end, drawn there
}

// The Notes tab through the panel: typed text goes into a new note, saved sealed once the
// typing rests for half a second; Ctrl+F and Enter open the best match of the fuzzy search.
TEST(NotePanel, NotesTabTypingSaveAndSearch) {
    Panel_Window pw;
    notes_open(pw.app, *pw.w);
    Notes_Panel& np = pw.np();
    EXPECT_FALSE(np.msgs.tab_messages);
    for (char c : std::string("# Plan")) messages_char(pw.app, *pw.w, uint32_t(c));
    messages_key(pw.app, *pw.w, keymap::key_enter, 0);
    for (char c : std::string("milk")) messages_char(pw.app, *pw.w, uint32_t(c));
    EXPECT_EQ(textedit::contents(np.pad.buf), "# Plan\nmilk");
    pw.draw();
    EXPECT_GE(np.pad.columns, 8);
    EXPECT_EQ(np.pad.last_caret, np.pad.caret);
    notes_tick_pad(np.pad, np.pad.last_edit_ns + 100'000'000); // still typing
    EXPECT_NE(np.pad.saved, np.pad.edits);
    notes_tick_pad(np.pad, np.pad.last_edit_ns + 600'000'000);
    EXPECT_EQ(np.pad.saved, np.pad.edits);
    auto raw = base::read_file(np.pad.folder + "/Notes.md", 1 << 16);
    ASSERT_TRUE(raw);
    EXPECT_EQ(raw->find("milk"), std::string::npos);
    // Another note by hand, then found by a few of its letters.
    ASSERT_TRUE(base::write_file_atomic(np.pad.folder + "/Trip.md", "passport\ntickets", 0600));
    notes_list(np.pad);
    messages_key(pw.app, *pw.w, 'F', 2);
    EXPECT_TRUE(np.pad.find_active);
    for (char c : std::string("tckts")) messages_char(pw.app, *pw.w, uint32_t(c));
    EXPECT_EQ(np.pad.find_status, "1 note matches");
    messages_key(pw.app, *pw.w, keymap::key_enter, 0);
    EXPECT_FALSE(np.pad.find_active);
    ASSERT_GE(np.pad.open, 0);
    EXPECT_EQ(np.pad.list[size_t(np.pad.open)].title, "Trip");
}

// The status line's notepad button: lit while the window shows the panel; its badge for notes
// another program changed while no window showed them (until one does), and for unread
// messages; the window is drawn again when the badge comes or goes.
TEST(NotePanel, NotepadBadge) {
    Panel_Window pw;
    Notes_Panel& np = pw.np();
    notepanel_tick(pw.app); // the first list of notes is what was seen
    EXPECT_FALSE(notepad_badge(pw.app));
    EXPECT_FALSE(notepad_shown(pw.app, *pw.w));
    auto relist = [&] {
        np.pad.last_list_ns = 0;
        pw.w->dirty = false;
        notepanel_tick(pw.app);
    };
    ASSERT_TRUE(make_folders(np.pad.folder));
    ASSERT_TRUE(base::write_file_atomic(np.pad.folder + "/Trip.md", "passport", 0600));
    relist();
    EXPECT_TRUE(notepad_badge(pw.app));
    EXPECT_TRUE(pw.w->dirty);
    relist(); // nothing new: the badge stays until the notes are seen
    EXPECT_TRUE(notepad_badge(pw.app));
    notes_open(pw.app, *pw.w);
    EXPECT_TRUE(notepad_shown(pw.app, *pw.w));
    relist();
    EXPECT_FALSE(notepad_badge(pw.app));
    EXPECT_TRUE(pw.w->dirty);
    // Typed here and saved as the panel closes: seen, so no badge.
    for (char c : std::string("milk")) messages_char(pw.app, *pw.w, uint32_t(c));
    notes_open(pw.app, *pw.w);
    EXPECT_FALSE(notepad_shown(pw.app, *pw.w));
    relist();
    relist();
    EXPECT_FALSE(notepad_badge(pw.app));
    // An unread message lights it until it is read.
    pw.add("m1", 1700000000);
    pw.list();
    EXPECT_TRUE(notepad_badge(pw.app));
    msg_set_read(np.msgs, 0, true);
    EXPECT_FALSE(notepad_badge(pw.app));
}

// Line lookup over typed and loaded text and after edits that split pieces, and range deletes
// that clamp and undo as one edit.
TEST(NotePanel, TextBufferLinesAndDeletes) {
    textedit::Buffer typed, loaded;
    textedit::load(loaded, "ab\ncd\n\nef");
    textedit::insert(typed, 0, "ab\ncd\n\nef");
    struct Case {
        int64_t offset, line;
    } cases[] = {{-5, 0}, {0, 0}, {2, 0}, {3, 1}, {6, 2}, {7, 3}, {9, 3}, {100, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.offset);
        EXPECT_EQ(te_line_of(loaded, c.offset), c.line);
        EXPECT_EQ(te_line_of(typed, c.offset), c.line);
    }
    textedit::Buffer empty;
    EXPECT_EQ(te_line_of(empty, 3), 0);
    // Pieces split by edits in the middle.
    textedit::insert(loaded, 1, "X\nY");
    textedit::insert(loaded, 8, "\n");
    EXPECT_EQ(textedit::contents(loaded), "aX\nYb\ncd\n\n\nef");
    EXPECT_EQ(te_line_of(loaded, 4), 1);
    EXPECT_EQ(te_line_of(loaded, 7), 2);
    EXPECT_EQ(te_line_of(loaded, loaded.length), 5);
    struct Del {
        int64_t start, count;
        const char* left;
        bool recorded;
    } dels[] = {{-3, 4, "X\nYb\ncd\n\n\nef", true},   {-3, 2, "aX\nYb\ncd\n\n\nef", false},
                {10, 99, "aX\nYb\ncd\n\n", true},     {2, 0, "aX\nYb\ncd\n\n\nef", false},
                {2, -4, "aX\nYb\ncd\n\n\nef", false}, {1, 3, "ab\ncd\n\n\nef", true}};
    for (const Del& d : dels) {
        SCOPED_TRACE(d.left);
        textedit::Buffer b = loaded;
        const std::string before = textedit::contents(b);
        EXPECT_EQ(te_delete(b, d.start, d.count), d.recorded);
        EXPECT_EQ(textedit::contents(b), d.left);
        if (d.recorded) {
            ASSERT_TRUE(textedit::undo(b));
            EXPECT_EQ(textedit::contents(b), before);
        }
    }
}

} // namespace
} // namespace app
