// The layout tree alone: layout texts read and written back, dividing a rectangle, moving
// dividers, unlinking and the nearest split in a direction.
#include <gtest/gtest.h>

#include <cstdint>

#include "src/arrange/layout.h"

namespace {

using arrange::Layout_Node;
using arrange::Rect;

// Splits are numbers here: the n-th split made is (void*)n.
struct Maker {
    intptr_t made = 0;
    static void* make(void* user) { return (void*)++static_cast<Maker*>(user)->made; }
};

Layout_Node* read(std::string_view text, Maker* m, size_t* end = nullptr) {
    size_t pos = 0;
    Layout_Node* n = arrange::layout_parse(text, &pos, nullptr, Maker::make, m);
    if (end) *end = pos;
    return n;
}

TEST(Layout, TextsReadBack) {
    struct Case {
        const char* text;
        const char* back; // nullptr: does not read
        intptr_t splits;
    };
    const Case cases[] = {
        {"L", "L", 1},
        {"R0.500(L,L)", "R0.500(L,L)", 2},
        {"R0.900(L,D0.500(L,L))", "R0.900(L,D0.500(L,L))", 3},
        {"D0.990(L,L)", "D0.950(L,L)", 2},
        {"D0.01(L,L)", "D0.050(L,L)", 2},
        {"Rabc(L,L)", "R0.500(L,L)", 2},
        {"Rnan(L,L)", "R0.500(L,L)", 2},
        {"R(L,L)", "R0.500(L,L)", 2},
        {"D0.3333(R0.25(L,L),L)", "D0.333(R0.250(L,L),L)", 3},
        {"X", nullptr, 0},
        {"", nullptr, 0},
        {"R0.5(L", nullptr, 1},
        {"R0.5(L,L", nullptr, 2},
        {"R0.5(L;L)", nullptr, 1},
        {"R0.5L,L)", nullptr, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Maker m;
        Layout_Node* n = read(c.text, &m);
        EXPECT_EQ(n != nullptr, c.back != nullptr);
        if (n) { EXPECT_EQ(arrange::layout_text(n), c.back); }
        EXPECT_EQ(m.made, c.splits);
        arrange::tree_free(n);
    }
}

TEST(Layout, HostileTextsStopAtTheLimit) {
    // 256 leaves read; 257 do not, and no more splits are made than the limit allows.
    std::string ok = "L", over;
    for (int i = 1; i < 256; ++i) ok = "R0.5(L," + ok + ")";
    over = "R0.5(L," + ok + ")";
    Maker m;
    Layout_Node* n = read(ok, &m);
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(arrange::leaves(n).size(), 256u);
    arrange::tree_free(n);
    Maker m2;
    EXPECT_EQ(read(over, &m2), nullptr);
    EXPECT_LE(m2.made, 256);
    // Deep nesting without leaves ends without a deep recursion.
    Maker m3;
    EXPECT_EQ(read(std::string(100000, 'R') + "(", &m3), nullptr);
    std::string deep;
    for (int i = 0; i < 100000; ++i) deep += "D(";
    EXPECT_EQ(read(deep, &m3), nullptr);
    EXPECT_EQ(m3.made, 0);
}

struct Given {
    std::vector<std::pair<intptr_t, Rect>> parts;
    static void give(void* user, void* pane, Rect r) {
        static_cast<Given*>(user)->parts.push_back({(intptr_t)pane, r});
    }
};

TEST(Layout, DividesWithTheGap) {
    Maker m;
    Layout_Node* n = read("R0.500(L,D0.250(L,L))", &m);
    Given g;
    arrange::divide(n, {0, 0, 1000, 600}, 8, Given::give, &g);
    ASSERT_EQ(g.parts.size(), 3u);
    // d = round(992 * 0.5 + 0) = 496; the second part starts 8 later.
    EXPECT_EQ(g.parts[0].second, (Rect{0, 0, 496, 600}));
    // d = round(592 * 0.25) = 148.
    EXPECT_EQ(g.parts[1].second, (Rect{504, 0, 1000, 148}));
    EXPECT_EQ(g.parts[2].second, (Rect{504, 156, 1000, 600}));
    arrange::tree_free(n);
}

TEST(Layout, GrowStopsAtTheBand) {
    Maker m;
    Layout_Node* n = read("R0.500(L,L)", &m);
    Given g;
    arrange::divide(n, {0, 0, 1000, 600}, 8, Given::give, &g);
    Layout_Node* right = n->second;
    for (int i = 0; i < 12; ++i) ASSERT_TRUE(arrange::grow(right, 1, 0, 32));
    EXPECT_EQ(arrange::layout_text(n), "R0.884(L,L)");
    arrange::grow(right, 1, 0, 32);
    EXPECT_EQ(arrange::layout_text(n), "R0.900(L,L)");
    // No division one above the other: nothing to move.
    EXPECT_FALSE(arrange::grow(right, 0, 1, 32));
    for (int i = 0; i < 40; ++i) arrange::grow(n->first, -1, 0, 32);
    EXPECT_EQ(arrange::layout_text(n), "R0.100(L,L)");
    arrange::tree_free(n);
}

TEST(Layout, SplitUnlinkAndEqualize) {
    Maker m;
    Layout_Node* root = read("L", &m);
    ASSERT_TRUE(arrange::split_leaf(root, arrange::Split::Right, (void*)2));
    ASSERT_TRUE(arrange::split_leaf(root->second, arrange::Split::Down, (void*)3));
    EXPECT_EQ(arrange::layout_text(root), "R0.500(L,D0.500(L,L))");
    EXPECT_EQ(arrange::equalize(root), 3);
    EXPECT_EQ(arrange::layout_text(root), "R0.333(L,D0.500(L,L))");
    // Unlinking the first leaf: the root takes the down node's place, its children follow.
    EXPECT_FALSE(arrange::unlink(&root, arrange::find_leaf(root, (void*)1)));
    EXPECT_EQ(arrange::layout_text(root), "D0.500(L,L)");
    EXPECT_EQ(root->first->parent, root);
    EXPECT_EQ(root->second->pane, (void*)3);
    EXPECT_FALSE(arrange::unlink(&root, arrange::find_leaf(root, (void*)3)));
    EXPECT_EQ(arrange::layout_text(root), "L");
    EXPECT_TRUE(arrange::unlink(&root, root));
    EXPECT_EQ(root, nullptr);
}

TEST(Layout, FocusPick) {
    // Two columns; the right one in two rows; a third column far right.
    const Rect r[] = {
        {0, 0, 100, 200}, {108, 0, 200, 96}, {108, 104, 200, 200}, {300, 0, 400, 200}};
    EXPECT_EQ(arrange::focus_pick(r, 0, 1, 0), 1); // same distance: the earlier one
    EXPECT_EQ(arrange::focus_pick(r, 2, -1, 0), 0);
    EXPECT_EQ(arrange::focus_pick(r, 1, 0, 1), 2);
    EXPECT_EQ(arrange::focus_pick(r, 1, 0, -1), -1);
    EXPECT_EQ(arrange::focus_pick(r, 2, 1, 0), 3);
    EXPECT_EQ(arrange::focus_pick(r, 3, 1, 0), -1);
}

} // namespace
