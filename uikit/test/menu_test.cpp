// Menus flattened into rows (headings only for long menus or when asked, separators between
// groups, empty groups included) and keyboard steps over them (wrapping, skipping what cannot
// be chosen).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "uikit/menu.h"

namespace {

using namespace uikit;

// One letter a row: H heading, - separator, i item, x disabled item.
std::string shape(const std::vector<Menu_Row>& rows) {
    std::string out;
    for (const Menu_Row& r : rows)
        out += r.kind == Menu_Row_Kind::Heading     ? 'H'
               : r.kind == Menu_Row_Kind::Separator ? '-'
               : r.item.disabled                    ? 'x'
                                                    : 'i';
    return out;
}

// Groups given as strings of 'i' and 'x'; a group's heading is "G<n>" unless `untitled`.
Menu menu_of(std::vector<std::string> groups, bool always = false, bool untitled = false) {
    Menu m;
    m.always_headings = always;
    for (size_t g = 0; g < groups.size(); ++g) {
        menu_group(m, untitled ? "" : "G" + std::to_string(g));
        for (char c : groups[g]) {
            Menu_Item it;
            it.label = std::string(1, c);
            it.disabled = c == 'x';
            menu_item(m, it);
        }
    }
    return m;
}

TEST(Menu, Rows) {
    struct Case {
        const char* what;
        std::vector<std::string> groups;
        bool always, untitled;
        const char* rows;
    } cases[] = {
        {"twelve items: no headings", {"iiiiii", "iiiiii"}, false, false, "iiiiii-iiiiii"},
        {"thirteen items: headings", {"iiiiii", "iiiiiii"}, false, false, "Hiiiiii-Hiiiiiii"},
        {"asked for on a short menu", {"iii"}, true, false, "Hiii"},
        {"untitled groups never head", {"ii", "ii"}, true, true, "ii-ii"},
        {"an empty group keeps its separator", {"i", "", "i"}, false, false, "i--i"},
        {"empty menu", {}, true, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(shape(menu_rows(menu_of(c.groups, c.always, c.untitled))), c.rows);
    }
    // Items before any group form one untitled group.
    Menu m;
    m.always_headings = true;
    menu_item(m, {});
    menu_item(m, {});
    EXPECT_EQ(shape(menu_rows(m)), "ii");
    EXPECT_EQ(menu_rows(m)[1].item.label, "");
    menu_free(m);
    EXPECT_TRUE(menu_rows(m).empty());
}

TEST(Menu, Steps) {
    // Rows: H i x - H x i i (index 0..7) with headings asked for.
    const std::vector<Menu_Row> rows = menu_rows(menu_of({"ix", "xii"}, true));
    ASSERT_EQ(shape(rows), "Hix-Hxii");
    struct Case {
        int64_t from;
        int direction;
        int64_t to;
    } cases[] = {
        {-1, 1, 1},             // down from none: the first choosable row
        {-1, -1, 7},            // up from none: the last
        {1, 1, 6},              // the disabled item, separator and heading are passed over
        {6, -1, 1},  {7, 1, 1}, // down from the last wraps
        {1, -1, 7},             // up from the first wraps
        {3, 1, 6},              // from a row that cannot be chosen
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.from << " by " << c.direction);
        EXPECT_EQ(menu_step(rows, c.from, c.direction), c.to);
    }
    EXPECT_EQ(menu_first(rows), 1);
    EXPECT_EQ(menu_last(rows), 7);
    // Nothing to choose: -1 everywhere.
    const std::vector<Menu_Row> none = menu_rows(menu_of({"xx", "x"}));
    EXPECT_EQ(menu_first(none), -1);
    EXPECT_EQ(menu_last(none), -1);
    for (int64_t from : {-1, 0, 3})
        for (int d : {1, -1}) EXPECT_EQ(menu_step(none, from, d), -1);
    EXPECT_EQ(menu_step({}, -1, 1), -1);
}

} // namespace
