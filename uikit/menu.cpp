// Drop-down menus: building, flattening into rows and keyboard steps. Entry points in menu.h;
// covered by uikit/test/menu_test.cpp.
#include "uikit/menu.h"

#include <utility>

namespace uikit {

namespace {

// Up to this many items a menu reads well without group titles.
constexpr size_t headings_from_items = 13;

} // namespace

void menu_group(Menu& m, std::string heading) { m.groups.push_back({std::move(heading), {}}); }

void menu_item(Menu& m, Menu_Item item) {
    if (m.groups.empty()) m.groups.emplace_back();
    m.groups.back().items.push_back(std::move(item));
}

void menu_free(Menu& m) { m.groups.clear(); }

std::vector<Menu_Row> menu_rows(const Menu& m) {
    size_t items = 0;
    for (const Menu_Group& g : m.groups) items += g.items.size();
    // Counted over the whole menu, so titled groups show their headings together or not at all.
    const bool headings = m.always_headings || items >= headings_from_items;
    std::vector<Menu_Row> rows;
    // Two groups of 3 and 2 items, without always_headings, make 6 rows: 3 items, a separator, 2
    // items.
    for (size_t i = 0; i < m.groups.size(); ++i) {
        const Menu_Group& g = m.groups[i];
        if (i > 0) rows.push_back({Menu_Row_Kind::Separator, {}, {}});
        if (headings && !g.heading.empty()) rows.push_back({Menu_Row_Kind::Heading, g.heading, {}});
        for (const Menu_Item& it : g.items) rows.push_back({Menu_Row_Kind::Item, {}, it});
    }
    return rows;
}

bool menu_row_choosable(const Menu_Row& r) {
    return r.kind == Menu_Row_Kind::Item && !r.item.disabled;
}

int64_t menu_first(const std::vector<Menu_Row>& rows) {
    for (size_t i = 0; i < rows.size(); ++i)
        if (menu_row_choosable(rows[i])) return (int64_t)i;
    return -1;
}

int64_t menu_last(const std::vector<Menu_Row>& rows) {
    for (size_t i = rows.size(); i-- > 0;)
        if (menu_row_choosable(rows[i])) return (int64_t)i;
    return -1;
}

// From no selection (-1), down starts at the first row and up at the last. At most n rows are
// tried, the last being the selected one, so a sole choosable row returns itself and an empty list
// gives -1.
int64_t menu_step(const std::vector<Menu_Row>& rows, int64_t selected, int direction) {
    const int64_t n = (int64_t)rows.size();
    int64_t at = selected;
    for (int64_t tried = 0; tried < n; ++tried) {
        if (direction > 0) at = at < 0 ? 0 : (at + 1) % n;
        else at = at < 0 ? n - 1 : (at + n - 1) % n;
        if (menu_row_choosable(rows[(size_t)at])) return at;
    }
    return -1;
}

} // namespace uikit
