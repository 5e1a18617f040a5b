// The tab strip's kit layer with a stand-in face measuring 7 px a byte (bold 8 px): natural
// widths and their clamps, fit, squeeze and scroll as tabs are added, the minimum widths of the
// current, pinned and other tabs, the cap's bisection and spring, the hold after a close by
// mouse, hit kinds, presses (double presses, the drag armed only on the current tab) and drags
// (the 6 px start, pinned tabs never crossing unpinned ones, tearing 40 px away), names made
// one line; the tab list's folding and matching (labels first), and the one-line editor's keys.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "uikit/tabs.h"

namespace {

using uikit::Box;
using uikit::Tab_Event_Kind;
using uikit::Tab_Hit_Kind;
using uikit::Tab_Item;
using uikit::Tab_Mode;
using uikit::Tab_Strip;

float measure(void*, std::string_view text, float size, bool bold) {
    return (bold ? 8.0f : 7.0f) * (float)text.size() * size / 13;
}

std::vector<Tab_Item> items_of(int n, const std::string& title = "title") {
    std::vector<Tab_Item> v(n);
    for (int i = 0; i < n; ++i) v[i].title = title;
    return v;
}

void lay(Tab_Strip& s, const std::vector<Tab_Item>& items, int64_t current, float width,
         float scale = 1) {
    uikit::tabs_layout(s, items, current, {0, 0, width, 40 * scale}, scale, measure, nullptr);
}

TEST(Tabs, NaturalWidths) {
    struct Case {
        const char* name;
        Tab_Item item;
        float scale;
        float natural;
    };
    Tab_Item tagged{0, "abcdefghij"};
    tagged.tag = 3;
    Tab_Item marked{0, "abcdefghij", "", "", 0, true, uikit::Tab_Mark::Alarm};
    Tab_Item badged{0, "abcdefghij"};
    badged.badge = "agent"; // 5 × 7 × 11/13 + 20
    const Case cases[] = {
        {"short titles take 90", {0, "a"}, 1, 90},
        {"bold width decides, plus 48", {0, "abcdefghij"}, 1, 128},
        {"a subtitle adds its width", {0, "abcdefghij", " · src"}, 1, 128 + 49},
        {"a colour tag adds 18", tagged, 1, 146},
        {"a pin and a mark add 18 and 22", marked, 1, 168},
        {"a badge adds its width at 11 and 20", badged, 1, 128 + 35 * 11.0f / 13 + 20},
        {"long titles are held to 420", {0, std::string(100, 'x')}, 1, 420},
        {"at scale 2", {0, "a"}, 2, 180},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Tab_Strip s;
        lay(s, {c.item}, -1, 2000 * c.scale, c.scale);
        EXPECT_NEAR(s.natural[0], c.natural, 0.01f);
    }
}

TEST(Tabs, ModesAsTabsAreAdded) {
    // Tabs of natural width 200 in a 1000 px strip: 984 px for tabs, gaps and the new button;
    // 912 px for tabs and gaps once the new-tab and list buttons stand at the right.
    struct Case {
        int tabs;
        int64_t current;
        Tab_Mode mode;
        float width0; // the first tab's width
        float current_width;
    };
    const Case cases[] = {
        {4, 0, Tab_Mode::Fit, 200, 200},        // 800 + 6 + 36 = 842
        {5, 0, Tab_Mode::Squeeze, 200, 200},    // the current one keeps min(natural, 240)
        {5, 4, Tab_Mode::Squeeze, 176, 200},    // 200 + 4 × 176 + 8 = 912
        {6, 2, Tab_Mode::Squeeze, 140.4f, 200}, // 200 + 5 × 140.4 + 10
        {7, 2, Tab_Mode::Scroll, 120, 200},     // 200 + 6 × 120 + 12 > 912
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tabs);
        Tab_Strip s;
        lay(s, items_of(c.tabs, std::string(19, 'x')), c.current, 1000);
        EXPECT_EQ(s.mode, c.mode);
        EXPECT_NEAR(s.widths[0], c.width0, 0.01f);
        EXPECT_NEAR(s.widths[c.current], c.current_width, 0.01f);
        if (c.mode == Tab_Mode::Fit) {
            EXPECT_NEAR(s.new_rect.x0, s.tabs.back().x1 + 8, 0.01f);
            EXPECT_TRUE(s.list_rect.empty());
        } else {
            EXPECT_EQ(s.list_rect.x0, 964);
            EXPECT_EQ(s.new_rect.x0, 928);
        }
        EXPECT_EQ(s.left_rect.empty(), c.mode != Tab_Mode::Scroll);
    }
}

TEST(Tabs, SqueezeCapAndMinimums) {
    // Four wide tabs in 800 px: room 712 − 6 of gaps; the current tab stops at 240, pinned ones
    // at 160, others at 120.
    std::vector<Tab_Item> items = items_of(4, std::string(40, 'x')); // natural 368
    items[1].pinned = true;
    Tab_Strip s;
    lay(s, items, 0, 800);
    ASSERT_EQ(s.mode, Tab_Mode::Squeeze);
    float total = 0;
    for (float w : s.widths) total += w;
    EXPECT_LE(total, 712 - 6);
    EXPECT_GT(total, 712 - 6 - 0.01f);
    EXPECT_EQ(s.widths[0], 240);
    EXPECT_EQ(s.widths[1], 160);
    EXPECT_NEAR(s.widths[2], 153, 0.01f);
    EXPECT_EQ(s.squeezed, 4);
    // The same strip one tab fuller no longer fits at the minimums: it scrolls, the current
    // tab brought wholly into view.
    items.resize(5, items[2]);
    lay(s, items, 4, 800);
    ASSERT_EQ(s.mode, Tab_Mode::Scroll);
    // The cap glides down to 0 over a few frames.
    EXPECT_NEAR(s.widths[2], 153, 0.01f);
    while (uikit::tabs_glide_step(s, 1.0 / 60)) {}
    lay(s, items, 4, 800);
    EXPECT_EQ(s.widths[2], 120);
    EXPECT_EQ(s.widths[4], 240);
    EXPECT_GE(s.tabs[4].x0, s.viewport.x0 - 0.01f);
    EXPECT_NEAR(s.tabs[4].x1, s.viewport.x1, 0.01f);
    EXPECT_TRUE(s.can_left);
    EXPECT_FALSE(s.can_right);
}

TEST(Tabs, CapSpringAndHold) {
    Tab_Strip s;
    std::vector<Tab_Item> items = items_of(4, std::string(40, 'x'));
    lay(s, items, 0, 800);
    const double cap4 = s.cap;
    // One tab closed by mouse with the pointer in the strip: the others keep their width.
    s.pointer = {300, 20};
    s.pointer_in = true;
    s.hold = true;
    s.held_cap = (float)s.cap;
    items.pop_back();
    lay(s, items, 0, 800);
    EXPECT_EQ(s.cap_target, cap4);
    // The pointer leaves: the cap springs to its new target and settles.
    s.pointer = {300, 100};
    lay(s, items, 0, 800);
    EXPECT_FALSE(s.hold);
    EXPECT_GT(s.cap_target, cap4);
    EXPECT_TRUE(uikit::tabs_glide_step(s, 1.0 / 60));
    EXPECT_GT(s.cap, cap4);
    EXPECT_LT(s.cap, s.cap_target);
    int frames = 0;
    while (uikit::tabs_glide_step(s, 1.0 / 60) && frames < 100) ++frames;
    EXPECT_LT(frames, 30);
    EXPECT_EQ(s.cap, s.cap_target);
}

TEST(Tabs, HitKinds) {
    Tab_Strip s;
    lay(s, items_of(3, "abcdefghij"), 0, 1000); // tabs at 8, 138, 268, each 128 wide
    struct Case {
        float x, y;
        Tab_Hit_Kind kind;
        int64_t index;
    };
    const Case cases[] = {
        {500, 50, Tab_Hit_Kind::Outside, 0}, {900, 20, Tab_Hit_Kind::Empty, 0},
        {4, 20, Tab_Hit_Kind::Empty, 0},     {8, 20, Tab_Hit_Kind::Body, 0},
        {136, 20, Tab_Hit_Kind::Empty, 0},   {138, 20, Tab_Hit_Kind::Body, 1},
        {120, 20, Tab_Hit_Kind::Close, 0},   {127.9f, 30, Tab_Hit_Kind::Close, 0},
        {405, 20, Tab_Hit_Kind::New, 0},     {20, 3, Tab_Hit_Kind::Empty, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << "," << c.y);
        uikit::Tab_Hit h = uikit::tabs_hit(s, {c.x, c.y});
        EXPECT_EQ(h.kind, c.kind);
        EXPECT_EQ(h.index, c.index);
    }
    // Squeezed: the list button, then scrolled: the scroll buttons; tabs outside the
    // viewport are not hit.
    lay(s, items_of(12, "abcdefghij"), 11, 1000);
    ASSERT_EQ(s.mode, Tab_Mode::Scroll);
    EXPECT_EQ(uikit::tabs_hit(s, {970, 20}).kind, Tab_Hit_Kind::List);
    EXPECT_EQ(uikit::tabs_hit(s, {s.left_rect.x0 + 1, 20}).kind, Tab_Hit_Kind::Left);
    EXPECT_EQ(uikit::tabs_hit(s, {s.right_rect.x0 + 1, 20}).kind, Tab_Hit_Kind::Right);
    EXPECT_EQ(uikit::tabs_hit(s, {s.viewport.x0 + 1, 20}).index, 11 - 6);
}

struct Press {
    float x;
    int button;
    double at;
    Tab_Event_Kind kind;
    int64_t index;
};

TEST(Tabs, Presses) {
    const std::vector<Tab_Item> items = items_of(3, "abcdefghij");
    struct Case {
        const char* name;
        std::vector<Press> presses;
    };
    const Case cases[] = {
        {"a second press within 0.4 s renames",
         {{50, 0, 0.5, Tab_Event_Kind::Open, 0}, {50, 0, 0.89, Tab_Event_Kind::Rename_Begin, 0}}},
        {"at 0.4 s it opens again",
         {{50, 0, 0.5, Tab_Event_Kind::Open, 0}, {50, 0, 0.9, Tab_Event_Kind::Open, 0}}},
        {"a press on another tab is no double press",
         {{50, 0, 1.0, Tab_Event_Kind::Open, 0}, {150, 0, 1.1, Tab_Event_Kind::Open, 1}}},
        {"the empty strip twice",
         {{900, 0, 1.0, Tab_Event_Kind::None, 0}, {900, 0, 1.2, Tab_Event_Kind::Empty_Double, 0}}},
        {"middle and right buttons",
         {{150, 2, 1.0, Tab_Event_Kind::Close, 1}, {150, 1, 3.0, Tab_Event_Kind::Menu, 1}}},
        {"close and new buttons",
         {{250, 0, 1.0, Tab_Event_Kind::Close, 1}, {405, 0, 3.0, Tab_Event_Kind::New, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Tab_Strip s;
        lay(s, items, 0, 1000);
        for (const Press& p : c.presses) {
            s.pointer = {p.x, 20};
            bool taken = false;
            uikit::Tab_Event e = uikit::tabs_press(s, p.button, p.at, 0, &taken);
            EXPECT_TRUE(taken);
            EXPECT_EQ(e.kind, p.kind);
            EXPECT_EQ(e.index, p.index);
            if (e.kind == Tab_Event_Kind::Menu) { EXPECT_EQ(e.at.x, p.x); }
            if (e.kind == Tab_Event_Kind::Close) { EXPECT_TRUE(s.hold); }
        }
    }
    Tab_Strip s;
    lay(s, items, 0, 1000);
    s.pointer = {500, 60};
    bool taken = true;
    uikit::tabs_press(s, 0, 1, 0, &taken);
    EXPECT_FALSE(taken);
}

TEST(Tabs, Drags) {
    struct Case {
        const char* name;
        int64_t press_on;            // the current tab, pressed at its middle
        std::vector<uikit::Vec2> to; // motions, from the press
        Tab_Event_Kind last;         // the event of the last motion
        int64_t from, dest;
    };
    // Tabs 0 and 1 pinned (146 wide), 2 and 3 not (128): their middles at 81, 229, 368, 498.
    const Case cases[] = {
        {"5 px is no drag", 2, {{-5, 0}, {0, 5}}, Tab_Event_Kind::None, 0, 0},
        {"past the neighbour's middle", 2, {{6, 0}, {60, 0}, {131, 0}}, Tab_Event_Kind::Move, 2, 3},
        {"left over a pinned tab: nothing", 2, {{-6, 0}, {-200, 0}}, Tab_Event_Kind::None, 0, 0},
        {"pinned tabs swap among themselves", 1, {{-40, 0}, {-150, 0}}, Tab_Event_Kind::Move, 1, 0},
        {"40 px above stays, 41 tears", 2, {{0, -60}, {0, -61}}, Tab_Event_Kind::Tear_Start, 2, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Tab_Item> items = items_of(4, "abcdefghij");
        items[0].pinned = items[1].pinned = true;
        Tab_Strip s;
        lay(s, items, c.press_on, 1000);
        const uikit::Vec2 at{(s.tabs[c.press_on].x0 + s.tabs[c.press_on].x1) / 2, 20};
        s.pointer = at;
        bool taken = false;
        ASSERT_EQ(uikit::tabs_press(s, 0, 1, c.press_on, &taken).kind, Tab_Event_Kind::Open);
        uikit::Tab_Event e;
        for (uikit::Vec2 d : c.to) {
            e = uikit::tabs_motion(s, {at.x + d.x, at.y + d.y}, items);
            if (e.kind == Tab_Event_Kind::Move) std::swap(items[e.index], items[e.to]);
        }
        EXPECT_EQ(e.kind, c.last);
        if (c.last == Tab_Event_Kind::Move) {
            EXPECT_EQ(e.index, c.from);
            EXPECT_EQ(e.to, c.dest);
            // The tab jumped over slides back from where it was drawn.
            EXPECT_NE(s.offsets[c.from], 0);
        }
        if (c.last == Tab_Event_Kind::None) { EXPECT_EQ(s.drag_index, c.press_on); }
        if (c.last == Tab_Event_Kind::Tear_Start) {
            EXPECT_EQ(e.index, c.from);
            EXPECT_FALSE(s.drag_armed);
        }
    }
    // A press on a tab that is not current only opens it: no drag follows.
    std::vector<Tab_Item> items = items_of(4, "abcdefghij");
    Tab_Strip s;
    lay(s, items, 0, 1000);
    s.pointer = {332, 20};
    bool taken = false;
    uikit::tabs_press(s, 0, 1, 0, &taken);
    EXPECT_EQ(uikit::tabs_motion(s, {500, 20}, items).kind, Tab_Event_Kind::None);
}

TEST(Tabs, OneLine) {
    struct Case {
        const char* in;
        const char* out;
    };
    const Case cases[] = {
        {"a\n\tb ", "a b"},
        {"  plain  ", "plain"},
        {"\xc2\xa0nbsp\xe3\x80\x80", "nbsp"}, // other white space trimmed when nothing else
        {"x\r\n\r\ny", "x y"},
        {"tab\x7f"
         "del",
         "tab del"},
        {"line\xe2\x80\xa8sep", "line sep"},
        {"\n\n", ""},
        {"Caf\xc3\xa9 \xc3\x9cn\xc3\xaf"
         "code",
         "Caf\xc3\xa9 \xc3\x9cn\xc3\xaf"
         "code"},
    };
    for (const Case& c : cases) EXPECT_EQ(uikit::tabs_one_line(c.in), c.out) << c.in;
}

TEST(TabList, FoldAndMatch) {
    EXPECT_EQ(uikit::tab_fold("Caf\xc3\xa9 \xc3\x9cn\xc3\xaf"
                              "code"),
              "cafe unicode");
    EXPECT_EQ(uikit::tab_fold("STRASSE \xc3\x9f \xc5\x92"), "strasse \xc3\x9f \xc5\x93");
    std::vector<Tab_Item> items(5);
    items[0].title = "Caf\xc3\xa9 \xc3\x9cn\xc3\xaf"
                     "code";
    items[1].title = "buildlog";
    items[2].title = "build";
    items[3].title = "kivosh";
    items[3].subtitle = " \xc2\xb7 src";
    items[4].title = "notes";
    struct Case {
        const char* filter;
        std::vector<int64_t> matches;
        int64_t row;
    };
    const Case cases[] = {
        {"", {0, 1, 2, 3, 4}, 3}, // the current tab's row
        {"CAF\xc3\x89", {0}, 0},  {"cafe", {0}, 0},
        {"log build", {1}, 0},                     // words in any order, inside longer words
        {"  build  ", {1, 2}, 0}, {"src", {3}, 0}, // the subtitle is searched too
        {"nothing", {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.filter);
        uikit::Tab_List l;
        l.filter.text = c.filter;
        uikit::tab_list_refresh(l, items, 3, true);
        EXPECT_EQ(l.matches, c.matches);
        EXPECT_EQ(l.row, c.row);
    }
    // Unchanged filter and tabs: nothing is made again; a closed tab is seen and the row kept
    // within the matches.
    uikit::Tab_List l;
    uikit::tab_list_refresh(l, items, 4, true);
    EXPECT_EQ(l.row, 4);
    l.matches.clear();
    uikit::tab_list_refresh(l, items, 4, false);
    EXPECT_TRUE(l.matches.empty());
    items.pop_back();
    uikit::tab_list_refresh(l, items, 4, false);
    EXPECT_EQ(l.matches.size(), 4u);
    EXPECT_EQ(l.row, 3);
}

// A label, when the window gives one, is what the list searches.
TEST(TabList, SearchesTheLabel) {
    std::vector<Tab_Item> items(3);
    items[0].title = "Caf\xc3\xa9 noir";
    items[0].label = "Caf\xc3\xa9 noir shell /root ";
    items[1].title = "sh";
    items[1].label = "sh sh /home/u Leaf";
    items[2].title = "plain";
    items[2].subtitle = " \xc2\xb7 src";
    struct Case {
        const char* filter;
        std::vector<int64_t> matches;
    };
    const Case cases[] = {
        {"noir root", {0}}, {"leaf", {1}}, {"sh", {0, 1}}, {"src", {2}}, {"cafe", {0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.filter);
        uikit::Tab_List l;
        l.filter.text = c.filter;
        uikit::tab_list_refresh(l, items, 0, true);
        EXPECT_EQ(l.matches, c.matches);
    }
}

// The one-line editor: typing over a whole selection, the caret and erasing keys over whole
// UTF-8 characters, modifiers that make a key no editing key, refused characters.
TEST(TabEdit, KeysAndTyping) {
    constexpr int64_t bs = 259, del = 261, right = 262, left = 263, home = 268, end = 269;
    constexpr int64_t shift = uikit::tab_key_shift, ctrl = uikit::tab_key_command,
                      alt = uikit::tab_key_alt;
    struct Step {
        int64_t key; // < 0: the character -key typed
        bool taken;
    };
    struct Case {
        const char* what;
        const char* start;
        std::vector<Step> steps;
        const char* text;
        int64_t cursor;
        bool all;
    };
    const Case cases[] = {
        {"a letter replaces the selection", "build", {{-'x', true}}, "x", 1, false},
        {"Backspace empties the selection", "build", {{bs, true}}, "", 0, false},
        {"Left goes to the start, Right to the end", "build", {{left, true}}, "build", 0, false},
        {"Right with the selection", "build", {{right, true}}, "build", 5, false},
        {"Shift+Left moves like Left",
         "build",
         {{right, true}, {left | shift, true}},
         "build",
         4,
         false},
        {"a three-byte character goes at once",
         "a\xe2\x82\xac",
         {{end, true}, {bs, true}},
         "a",
         1,
         false},
        {"Delete over a two-byte character",
         "\xc3\xa9t\xc3\xa9",
         {{home, true}, {del, true}},
         "t\xc3\xa9",
         0,
         false},
        {"Delete at the end, Backspace at the start: nothing, still taken",
         "ab",
         {{end, true}, {del, true}, {home, true}, {bs, true}},
         "ab",
         0,
         false},
        {"Control+Backspace and Alt+Left are no editing keys",
         "build",
         {{bs | ctrl, false}, {left | alt, false}, {'A', false}},
         "build",
         5,
         true},
        {"control characters are refused", "", {{-'\n', false}, {-0x7f, false}}, "", 0, false},
        {"a surrogate is typed as U+FFFD", "", {{-0xd800, true}}, "\xef\xbf\xbd", 3, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        uikit::Tab_Edit e{c.start, (int64_t)std::string_view(c.start).size(), true};
        if (e.text.empty()) e.all = false;
        for (const Step& st : c.steps) {
            bool taken = st.key < 0 ? uikit::tab_edit_insert(e, (uint32_t)-st.key)
                                    : uikit::tab_edit_key(e, st.key);
            EXPECT_EQ(taken, st.taken) << st.key;
        }
        EXPECT_EQ(e.text, c.text);
        EXPECT_EQ(e.cursor, c.cursor);
        EXPECT_EQ(e.all, c.all);
    }
    EXPECT_EQ(uikit::tab_edit_prev("a\xe2\x82\xac", 4), 1);
    EXPECT_EQ(uikit::tab_edit_next("a\xe2\x82\xac", 1), 4);
    EXPECT_EQ(uikit::tab_edit_prev("ab", 0), 0);
    EXPECT_EQ(uikit::tab_edit_next("ab", 2), 2);
}

TEST(TabList, Place) {
    std::vector<Tab_Item> items(20);
    struct Case {
        const char* name;
        size_t tabs;
        Box anchor;
        float width, height;
        Box panel;
        float rows_h;
    };
    const Case cases[] = {
        {"by the list button", 20, {900, 8, 928, 35}, 1000, 900, {568, 44, 928, 0}, 12 * 48},
        {"without one: 8 from the right", 3, {}, 1000, 900, {632, 44, 992, 0}, 3 * 48},
        {"kept inside the window", 3, {200, 8, 228, 35}, 1000, 900, {8, 44, 368, 0}, 3 * 48},
        {"narrower than 376: all but 16", 3, {}, 300, 900, {8, 44, 292, 0}, 3 * 48},
        {"a short window shows one row", 3, {}, 1000, 150, {632, 44, 992, 0}, 48},
        {"no tabs match: 40 high", 0, {}, 1000, 900, {632, 44, 992, 0}, 40},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        uikit::Tab_List l;
        l.matches.resize(c.tabs);
        uikit::tab_list_place(l, c.anchor, c.width, c.height, 40, 1);
        EXPECT_EQ(l.panel.x0, c.panel.x0);
        EXPECT_EQ(l.panel.x1, c.panel.x1);
        EXPECT_EQ(l.panel.y0, c.panel.y0);
        EXPECT_EQ(l.field.y0, 60);
        EXPECT_EQ(l.rows.y0, 100);
        EXPECT_EQ(l.rows.y1 - l.rows.y0, c.rows_h);
        EXPECT_EQ(l.panel.y1, l.rows.y1 + 16);
    }
    // Rows under the pointer, scrolled; the last row chosen is scrolled into view.
    uikit::Tab_List l;
    l.matches.resize(20);
    uikit::tab_list_place(l, {}, 1000, 900, 40, 1);
    uikit::tab_list_move(l, 19);
    EXPECT_EQ(l.scroll, 8 * 48);
    EXPECT_EQ(uikit::tab_list_row_at(l, {700, 100}), 8);
    EXPECT_EQ(uikit::tab_list_row_at(l, {700, 100 + 12 * 48 - 1}), 19);
    EXPECT_EQ(uikit::tab_list_row_at(l, {700, 99}), -1);
    uikit::tab_list_move(l, 0);
    EXPECT_EQ(l.scroll, 0);

    // A window with room for nine rows: the chosen row stays in view when the list opens and
    // as the keys move it. Former fault: twelve rows were assumed, so row 14 stood out of view.
    uikit::Tab_List low;
    std::vector<Tab_Item> tabs(17);
    uikit::tab_list_refresh(low, tabs, 14, true);
    const float nine_rows = 100 + 9 * 48 + 24; // the rows' top, nine rows and the margins
    uikit::tab_list_place(low, {}, 1000, nine_rows, 40, 1);
    ASSERT_EQ(low.rows.y1 - low.rows.y0, 9 * 48);
    auto in_view = [&](int64_t row) {
        return (float)row * 48 >= low.scroll && (float)(row + 1) * 48 <= low.scroll + 9 * 48;
    };
    EXPECT_TRUE(in_view(14)) << low.scroll;
    for (int64_t to : {15, 16, 0, 16}) {
        uikit::tab_list_move(low, to);
        EXPECT_TRUE(in_view(to)) << to << " at " << low.scroll;
    }

    // The wheel's scroll stays where it put the rows, past the chosen row too, frame after
    // frame; a new filter then shows its chosen row from the top. Former fault: every placing
    // pulled the rows back to the chosen row, so the wheel could not scroll past it.
    struct Wheeled {
        const char* what;
        const char* filter; // typed after the wheel ("-" for none)
        float scroll;       // the wheel's scroll, then where the rows stand after two frames
        float kept;
    };
    const Wheeled wheeled[] = {
        {"past the chosen row", "-", 8 * 48, 8 * 48},
        {"a filter chooses its first row", " ", 8 * 48, 0},
        {"the filter emptied: the current tab's row at the bottom", "", 2 * 48, (15 - 9) * 48},
    };
    for (const Wheeled& c : wheeled) {
        SCOPED_TRACE(c.what);
        uikit::Tab_List l;
        uikit::tab_list_refresh(l, tabs, 14, true);
        if (std::string_view(c.filter) == "") {
            l.filter.text = "x";
            uikit::tab_list_refresh(l, tabs, 14, false);
        }
        uikit::tab_list_place(l, {}, 1000, nine_rows, 40, 1);
        uikit::tab_list_move(l, 0);
        uikit::tab_list_place(l, {}, 1000, nine_rows, 40, 1);
        l.scroll = c.scroll;
        if (std::string_view(c.filter) != "-") {
            l.filter.text = c.filter;
            uikit::tab_list_refresh(l, tabs, 14, false);
        }
        for (int frame = 0; frame < 2; ++frame) {
            uikit::tab_list_refresh(l, tabs, 14, false);
            uikit::tab_list_place(l, {}, 1000, nine_rows, 40, 1);
        }
        EXPECT_EQ(l.scroll, c.kept);
    }
}

} // namespace
