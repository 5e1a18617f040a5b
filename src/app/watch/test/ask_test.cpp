// The share sheet's keys: the focus and its order with and without friends, the switches, the
// choice lists (open, move, pick, leave), the buttons, and the choices a sheet opens with; the
// control command's minute counts.
#include <gtest/gtest.h>

#include "keymap/keymap.h"
#include "src/app/settings/key_bindings.h"
#include "src/app/watch/ask.h"
#include "src/app/watch/watch.h"
#include "src/app/windows/test/windows_fixture.h"
#include "src/arrange/layout.h"

using app::Ask_Do;
using app::Watch_Ask;

namespace {

Watch_Ask opened(std::vector<std::string> friends, int64_t minutes = 60) {
    Watch_Ask a;
    app::ask_open(a, std::move(friends), true, true, false, minutes);
    return a;
}

} // namespace

TEST(WatchAsk, OpensWithTheSettingsChoices) {
    static const struct {
        int64_t minutes;
        int stop_after;
    } cases[] = {{0, 0}, {15, 1}, {60, 2}, {240, 3}, {480, 4}, {30, 2}, {-5, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.minutes);
        EXPECT_EQ(opened({"Ann"}, c.minutes).stop_after, c.stop_after);
    }
    EXPECT_EQ(opened({}).focus, app::Cancel);
    EXPECT_EQ(opened({"Ann"}).focus, app::Share);
    EXPECT_EQ(opened({"Ann", "Bob"}).focus, app::With);

    Watch_Ask a;
    a.remembered = "Bob";
    app::ask_open(a, {"Bob", "Ann", "Bob"}, true, true, false, 60);
    EXPECT_EQ(a.selected, 2); // the last one of that name
    EXPECT_EQ(a.remembered, "Bob");
}

TEST(WatchAsk, FocusOrder) {
    Watch_Ask none = opened({});
    std::vector<int> seen;
    for (int i = 0; i < 7; i++) {
        app::ask_key(none, keymap::key_tab, 0);
        seen.push_back(none.focus);
    }
    EXPECT_EQ(seen, (std::vector<int>{0, 1, 2, 3, 4, 6, 0})); // Share is passed over
    none.focus = app::With;
    app::ask_key(none, keymap::key_tab, app::glfw_mod_shift);
    EXPECT_EQ(none.focus, app::Cancel);
    EXPECT_EQ(app::ask_key(none, keymap::key_enter, 0), Ask_Do::Close);
    none.focus = app::With; // Enter elsewhere shares with nobody: the sheet stays open
    EXPECT_EQ(app::ask_key(none, keymap::key_enter, 0), Ask_Do::None);

    Watch_Ask two = opened({"Ann", "Bob"});
    app::ask_key(two, keymap::key_up, 0);
    EXPECT_EQ(two.focus, app::Cancel);
    app::ask_key(two, keymap::key_left, 0);
    EXPECT_EQ(two.focus, app::Share);
    app::ask_key(two, keymap::key_right, 0);
    EXPECT_EQ(two.focus, app::Cancel);
    app::ask_key(two, keymap::key_down, 0);
    EXPECT_EQ(two.focus, app::With);
}

TEST(WatchAsk, KeysOnEachPlace) {
    Watch_Ask one = opened({"Ann"});
    EXPECT_EQ(app::ask_key(one, keymap::key_enter, 0), Ask_Do::Share);
    EXPECT_EQ(app::ask_key(one, keymap::key_escape, 0), Ask_Do::Close);

    Watch_Ask a = opened({"Ann", "Bob"});
    a.focus = app::Hide;
    a.hide = false;
    app::ask_key(a, keymap::key_right, 0);
    EXPECT_TRUE(a.hide);
    app::ask_key(a, keymap::key_right, 0);
    EXPECT_TRUE(a.hide);
    app::ask_key(a, keymap::key_left, 0);
    EXPECT_FALSE(a.hide);
    app::ask_key(a, keymap::key_space, 0);
    EXPECT_TRUE(a.hide);

    a.focus = app::With;
    app::ask_key(a, keymap::key_right, 0);
    EXPECT_EQ(a.selected, 1);
    app::ask_key(a, keymap::key_right, 0); // past the last: ignored
    EXPECT_EQ(a.selected, 1);
    a.focus = app::Earlier;
    app::ask_key(a, keymap::key_right, 0);
    EXPECT_TRUE(a.earlier);
    a.focus = app::Cancel;
    EXPECT_EQ(app::ask_key(a, keymap::key_enter, 0), Ask_Do::Close);
    EXPECT_EQ(app::ask_key(a, keymap::key_space, 0), Ask_Do::Close);
}

TEST(WatchAsk, ChoiceLists) {
    Watch_Ask a = opened({"Ann", "Bob"});
    a.focus = app::Stop_After;
    app::ask_key(a, keymap::key_space, 0);
    ASSERT_EQ(a.open_list, app::Stop_After);
    EXPECT_EQ(a.highlight, 2);
    app::ask_key(a, keymap::key_end, 0);
    EXPECT_EQ(a.highlight, 4);
    app::ask_key(a, keymap::key_down, 0); // stays on the last
    EXPECT_EQ(a.highlight, 4);
    app::ask_key(a, keymap::key_escape, 0);
    EXPECT_EQ(a.open_list, -1);
    EXPECT_EQ(a.stop_after, 2); // Escape picks nothing

    app::ask_key(a, keymap::key_space, 0);
    a.visible = 2;
    app::ask_key(a, keymap::key_home, 0);
    EXPECT_EQ(a.scroll, 0);
    app::ask_key(a, keymap::key_down, 0);
    app::ask_key(a, keymap::key_down, 0);
    EXPECT_EQ(a.highlight, 2);
    EXPECT_EQ(a.scroll, 1); // the highlight stays among the visible items
    app::ask_key(a, keymap::key_enter, 0);
    EXPECT_EQ(a.open_list, -1);
    EXPECT_EQ(a.stop_after, 2);

    Watch_Ask none = opened({});
    none.focus = app::With;
    app::ask_key(none, keymap::key_space, 0); // no friends: no list
    EXPECT_EQ(none.open_list, -1);
}

// An open list goes under its box when its rows fit there or more room is below; a tie puts it
// over the box.
TEST(WatchAsk, ListUnderOrOverItsBox) {
    struct Row {
        int rows;
        float below, above;
        bool under;
    } rows[] = {
        {3, 90, 500, true},    // fits below exactly
        {10, 200, 100, true},  // more room below
        {10, 150, 150, false}, // as much room above
        {10, 100, 200, false},
    };
    for (const Row& r : rows)
        EXPECT_EQ(app::ask_list_below(r.rows, 30, r.below, r.above), r.under)
            << r.rows << " rows, " << r.below << " below, " << r.above << " above";
}

// A friend's terminal opens on the side of the split that watch_side names.
TEST(WatchAsk, TheWatchingSplitsSide) {
    static const struct {
        uint8_t side;
        const char* layout;
        int watching; // the leaf it is
    } cases[] = {
        {0, "R0.500(L,L)", 1}, {1, "R0.500(L,L)", 0}, {2, "D0.500(L,L)", 0}, {3, "D0.500(L,L)", 1}};
    int mine = 0, theirs = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE((int)c.side);
        arrange::Layout_Node* root = arrange::leaf_new(&mine);
        ASSERT_TRUE(app::watch_split_beside(root, c.side, &theirs));
        EXPECT_EQ(arrange::layout_text(root), c.layout);
        std::vector<arrange::Layout_Node*> leaves = arrange::leaves(root);
        ASSERT_EQ(leaves.size(), 2u);
        EXPECT_EQ(leaves[(size_t)c.watching]->pane, &theirs);
        EXPECT_EQ(leaves[(size_t)(1 - c.watching)]->pane, &mine);
        arrange::tree_free(root);
    }
}

// `watch SPLIT share --minutes N` takes a number of minutes, 1 or more; anything else is refused
// before a share is asked for (one that never ends would be the choice of leaving it out).
TEST(WatchAsk, ShareMinutesBelowOneRefused) {
    kivo_test::One_Window o;
    ASSERT_TRUE(o.w->focused);
    for (const char* m : {"-5", "0", "0.5", "ten", "", "1e400", "nan"}) {
        SCOPED_TRACE(m);
        ctl::Answer a = app::ctl_watch(o.app, *o.w->focused,
                                       {"watch", "1", "share", "--to", "bob", "--minutes", m});
        EXPECT_FALSE(a.ok);
        EXPECT_TRUE(a.text.starts_with("--minutes takes a number of minutes, 1 or more")) << a.text;
    }
}
