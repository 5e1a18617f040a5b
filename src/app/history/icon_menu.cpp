// The icon's menu: the fixed actions, the recent folders from the jump table, their quoting and
// the `ctl icon` text, and the refresh thread. Covered by src/app/history/test/icon_menu_test.cpp.
#include "src/app/history/icon_menu.h"

#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <mutex>
#include <thread>

#include "base/text.h"
#include "history/jump.h"
#include "src/app/core/app.h"
#include "src/app/platform/folders.h"
#include "src/app/platform/platform.h"

namespace app {

namespace {

// One table for icon_actions, the `ctl icon` text and the refresh thread; its order is the order
// in which they list the actions.
constexpr Icon_Action actions[] = {
    {"new_window", "New window"},
    {"new_tab", "New tab"},
    {"arrange_windows", "Arrange windows"},
    {"preferences", "Preferences"},
};
// The limit given to the jump query itself. Folders skipped afterwards are not replaced, so the
// list can be shorter.
constexpr size_t recent_max = 8;

// Held across both the join and the start of the next thread, so that two callers cannot touch the
// thread object at once.
std::mutex refresh_lock;
std::thread refresher;

} // namespace

std::span<const Icon_Action> icon_actions() { return actions; }

std::optional<std::string> quote_arg(std::string_view text) {
    for (char c : text)
        if (c == '"' || (unsigned char)c < 0x20) return std::nullopt;
    size_t n = 0;
    while (n < text.size() && text[text.size() - 1 - n] == '\\') ++n;
    std::string out;
    out.reserve(text.size() + n + 2);
    out += '"';
    out += text;
    out.append(n, '\\');
    out += '"';
    return out;
}

std::vector<Recent_Item> recent_items(bool enabled, const std::string& data_dir, int64_t now_s) {
    std::vector<Recent_Item> out;
    if (!enabled || data_dir.empty()) return out;
    jump::Jump_DB db = jump::load(data_dir);
    for (const jump::Jump_Entry& e : jump::query(db, {}, "", now_s, recent_max, true)) {
        if (e.path.empty()) continue;
        std::optional<std::string> q = quote_arg(e.path);
        if (!q) continue;
        // The label is what follows the last slash: "/home/u/src" shows as "src".
        size_t slash = e.path.rfind('/');
        out.push_back({slash == std::string::npos ? e.path : e.path.substr(slash + 1),
                       "--tab --dir " + *q, e.path});
    }
    return out;
}

std::string icon_text(const std::vector<Recent_Item>& recent) {
    std::string out;
    for (const Icon_Action& a : actions)
        out += base::str_printf("task\t%.*s\t--action %.*s\n", int(a.label.size()), a.label.data(),
                                int(a.name.size()), a.name.data());
    // Items from recent_items hold no tab or line break, since quote_arg refuses control bytes, so
    // each stays one line of three fields.
    for (const Recent_Item& r : recent)
        out += base::str_printf("recent\t%s\t%s\n", r.label.c_str(), r.args.c_str());
    return out;
}

// Reads the jump table anew at each request and does not wait for the refresh thread.
std::string ctl_icon(App& app) {
    return icon_text(
        recent_items(app.settings.vars.icon_recent_folders, data_dir(), int64_t(time(nullptr))));
}

void icon_menu_update(App& app) {
    if (test_run()) return; // a test run with a home of its own
    // The setting and the folder are copied before the thread starts, so the thread never reaches
    // into the App.
    bool enabled = app.settings.vars.icon_recent_folders;
    std::string dir = data_dir();
    std::lock_guard<std::mutex> hold(refresh_lock);
    // Assigning to a std::thread that is still joinable ends the program, so the earlier refresh
    // is waited for first.
    if (refresher.joinable()) refresher.join();
    try {
        refresher = std::thread([enabled, dir] {
            Thread_Start started("icon menu");
            char exe[4096];
            ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
            if (n <= 0) return;
            // The entries a desktop's taskbar list would be given; this desktop takes none.
            std::vector<std::string> entries;
            for (const Icon_Action& a : actions)
                entries.push_back(std::string(a.label) + "\t--action " + std::string(a.name));
            for (const Recent_Item& r : recent_items(enabled, dir, int64_t(time(nullptr))))
                entries.push_back(r.label + "\t" + r.args);
        });
    } catch (...) {
        // no thread: the menu keeps what it had
    }
}

// Must run before the static thread object is destroyed, because destroying a joinable std::thread
// ends the program.
void icon_menu_stop() {
    std::lock_guard<std::mutex> hold(refresh_lock);
    if (refresher.joinable()) refresher.join();
}

} // namespace app
