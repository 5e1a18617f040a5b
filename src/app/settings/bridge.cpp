// The settings bridge between the descriptor table and the registry.
// Entry points: settings_bridge_init, settings_bridge_end, values_refresh.
// Covered by src/app/settings/test/bridge_test.cpp.
#include "src/app/settings/bridge.h"

#include <cstdio>
#include <cstdlib>

#include "base/text.h"
#include "src/app/platform/platform.h"

namespace app {

namespace {

// What "system" stands for (blink_ms): the desktop's blink time at this moment.
std::string system_value(settings::Registry& r, std::string_view) {
    return base::str_printf("%d", system_blink_ms(ctx_of(r)));
}

} // namespace

Settings_Ctx& ctx_of(settings::Registry& r) { return *static_cast<Settings_Ctx*>(r.user); }

void settings_bridge_init(Settings_Ctx& s) {
    if (s.bridge_ready) return;
    s.bridge_ready = true;
    settings::Registry& r = s.registry;
    settings::Registry_Lock held(r);
    settings::init(r, "kivoterm");
    r.user = &s;
    r.flat_keys = true;
    r.system_value = system_value;
    // Room for the whole table at once: grown a record at a time, the array took a third more
    // than it holds (some 30 KB of every window), besides the copies left behind.
    r.entries.reserve(r.entries.size() + setting_table().size());
    for (const Setting_Desc& d : setting_table()) {
        if (settings::register_setting(r, d)) continue;
        std::fprintf(stderr, "kivoterm: the settings registry refused %.*s\n", (int)d.key.size(),
                     d.key.data());
        if (test_run()) std::_Exit(70);
    }
    for (const char* old_key : {"window_outline_width", "split_outline_width"}) {
        settings::register_alias(
            r, old_key, "border_width", true,
            base::str_printf("%s is read-only now: it is an alias for border_width. Set "
                             "border_width instead.",
                             old_key));
    }
}

void settings_bridge_end(Settings_Ctx& s) {
    settings::Registry& r = s.registry;
    settings::Registry_Lock held(r);
    settings::init(r, "");
    r.refreshing = false;
    s.bridge_ready = false;
}

void values_refresh(Settings_Ctx& s) {
    settings::Registry& r = s.registry;
    // Held throughout so that no change from another thread runs while the log is off.
    settings::Registry_Lock held(r);
    bool was_refreshing = r.refreshing;
    r.refreshing = true;
    std::string log_path = std::move(r.log_path);
    r.log_path.clear();
    for (const Setting_Desc& d : setting_table()) {
        std::string text = settings::owner_text(r, d);
        settings::Found_Text now = settings::lookup(r, d.key);
        if (!now.found || now.text != text)
            (void)settings::set_text(r, d.key, text, settings::Origin::Code);
    }
    r.log_path = std::move(log_path);
    r.refreshing = was_refreshing;
}

} // namespace app
