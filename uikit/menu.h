// Drop-down menus: groups of items with optional headings, flattened into rows for drawing and
// for moving through with the keyboard. The widget keeps no open, hover or selection state:
// each client keeps its own. Entry points: menu_group, menu_item, menu_free, menu_rows,
// menu_first, menu_last, menu_step. Covered by uikit/test/menu_test.cpp.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace uikit {

// The items of a tab's menu (the window's menu builds it).
enum Tab_Menu_Id : int64_t {
    Tab_Menu_None = 0,
    Tab_Menu_New = 1,
    Tab_Menu_Duplicate = 2,
    Tab_Menu_Rename = 3,
    Tab_Menu_Pin = 4,
    Tab_Menu_To_New_Window = 5,
    Tab_Menu_To_Another_Window = 6,
    Tab_Menu_Close = 7,
    Tab_Menu_Close_Others = 8,
    Tab_Menu_Close_Right = 9,
    Tab_Menu_Colour = 10,
    Tab_Menu_Colour_Base = 100,
};

struct Menu_Item {
    int64_t id = 0; // the client's code; never read here
    std::string label;
    char32_t key = 0;
    bool key_shown = false;
    bool checked = false;
    bool disabled = false;
    std::string note;
    bool danger = false;
    std::vector<Menu_Item> children; // a submenu
};

struct Menu_Group {
    std::string heading; // empty: no heading row
    std::vector<Menu_Item> items;
};

struct Menu {
    std::vector<Menu_Group> groups;
    bool always_headings = false;
};

enum class Menu_Row_Kind : uint8_t { Heading = 0, Separator = 1, Item = 2 };

// How a drop-down control that opens a menu is drawn: at rest, under the pointer, pressed, open
// or dimmed.
enum class Dropdown_State : uint8_t { Rest = 0, Hover = 1, Pressed = 2, Open = 3, Dimmed = 4 };

struct Menu_Row {
    Menu_Row_Kind kind = Menu_Row_Kind::Item;
    std::string heading;
    Menu_Item item;
};

void menu_group(Menu& m, std::string heading);
// Appends to the last group; the first item of a menu without groups opens an untitled one.
void menu_item(Menu& m, Menu_Item item);
void menu_free(Menu& m);
// Headings show with always_headings or with 13 items or more; groups after the first are
// set off by a separator, empty groups too.
std::vector<Menu_Row> menu_rows(const Menu& m);
bool menu_row_choosable(const Menu_Row& r);
// The first and last choosable rows, -1 for none.
int64_t menu_first(const std::vector<Menu_Row>& rows);
int64_t menu_last(const std::vector<Menu_Row>& rows);
// The next choosable row from `selected` in `direction` (+1 or -1), wrapping; -1 when none.
int64_t menu_step(const std::vector<Menu_Row>& rows, int64_t selected, int direction);

} // namespace uikit
