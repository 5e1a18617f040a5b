// What right-clicking the program's icon offers: four fixed actions and the folders used most
// (from "jump.db"), each with the command-line arguments that start kivoterm for it, as the
// control request `ctl icon` hands them out; and the refresh that builds them for the desktop.
// Entry points: icon_actions, quote_arg, recent_items, icon_text, ctl_icon, icon_menu_update,
// icon_menu_stop. Covered by src/app/history/test/icon_menu_test.cpp.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace app {

struct App;

struct Icon_Action {
    std::string_view name, label; // the word of --action and ctl action; the menu's label
};
std::span<const Icon_Action> icon_actions();

struct Recent_Item {
    std::string label, args, path; // the folder's last name; "--tab --dir" and the quoted folder
};

// One command-line argument in double quotes with its trailing backslashes doubled; nothing
// for a text holding a double quote or a control byte.
std::optional<std::string> quote_arg(std::string_view text);
// The eight folders ranked first in the jump table of `data_dir` at `now_s` (Unix seconds),
// leaving out those gone or that cannot be quoted; none when `enabled` is off.
std::vector<Recent_Item> recent_items(bool enabled, const std::string& data_dir, int64_t now_s);
// The answer of `ctl icon`: a "task" line per action, then a "recent" line per folder.
std::string icon_text(const std::vector<Recent_Item>& recent);
std::string ctl_icon(App& app);

// Builds the menu's entries on a short-lived thread (not in a test run with a home of its
// own); at start and when the recent-folders setting changes.
void icon_menu_update(App& app);
// Waits for that thread at exit.
void icon_menu_stop();

} // namespace app
