// What the people folder's files share among themselves: the panels' colours from the theme,
// the people view's style, the store operations of the signed-in account or of the demo, and
// redraw requests. Not for other folders.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/clock.h"
#include "peopleview/peopleview.h"
#include "render/ui/ui_draw.h"
#include "uikit/paint.h"

namespace app {

struct App;
struct Window;

using uikit::mix;

struct Panel_Colours {
    bool dark = true;
    render::UI_Color bg, theme_bg, text, dim, on_accent, card, hover, selected, line, accent, error,
        ok, warn, accent2;
};
Panel_Colours panel_colours(App& app, Window* w);
render::UI_Color ui_contrast(render::UI_Color c, render::UI_Color bg, float ratio);

// Refreshes the people view's style and hooks (a batch while drawing; none keeps the last).
void people_style(App& app, render::UI_Batch* b);
// The person card's list of what the account shares with a person: one item per conversation
// with them ("Your chat" for the direct one, else the group's title or "A group"), its detail
// the last message in quotes after a middle dot, cut after 40 characters.
std::vector<peopleview::Shared_Item> shared_items(const peopleview::Convs& convs,
                                                  std::string_view account_id);
void people_field_draw(App& app, std::string_view text, std::string_view placeholder, bool focused,
                       peopleview::Rect r);
// The operations the people view's actions go through: the demo's edits in place, else the
// account's.
peopleview::Store_Ops store_ops(App& app);
peopleview::Store_Ops demo_ops(App& app);
// The signed-in account's people and conversations copied into the views' stores.
void people_live_sync(App& app);
// The account's people hooks (invitations made and used, the account forgotten), installed by
// the program once the account exists.
void people_hooks_install(App& app);
// Both panel windows and the current window drawn again, the loop woken.
void people_redraw(App& app);
bool account_ready(App& app);
inline int64_t wall_seconds() { return base::wall_ns() / 1'000'000'000; }

} // namespace app

namespace app {
void people_panel_show(App& app, bool chat);
// Enter and row steps: 0 saves or confirms the sheet (or opens the chosen contact's chat), 2 and
// 3 press the previous or next row that is not a heading.
void people_sheet_enter(App& app, int action);
bool row_menu(App& app, int64_t n, peopleview::Rect anchor);
void people_menu_open(App& app, std::string_view account_id, peopleview::Rect anchor);
void menu_for_chosen(App& app);
void people_notice_tick(App& app);
// The chat list's chosen conversation moved `step` rows, held to the list.
void chat_select_step(App& app, int step);
// The chosen conversation moved by `lines` wrapped lines (below 0 toward the older ones).
void chat_scroll(App& app, int64_t lines);
} // namespace app
