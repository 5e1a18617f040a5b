// The settings bridge: fills the process's registry from the descriptor table once, gives
// every setting hooks that lead back to its descriptor, registers the old keys of border_width
// and copies the program's variables into the registry before anything reads it.
// Covered by settings/test/bridge_test.cpp.
#pragma once

#include <string>
#include <string_view>

#include "settings/desc.h"
#include "settings/settings.h"

namespace app {

// The one registry of the process.
extern settings::Registry settings_registry;
// Set by the first run of settings_bridge_init.
extern bool bridge_ready;
// While set, the apply hook stores values into the variables but puts nothing into effect.
extern bool bridge_refreshing;

// Fills the registry once per process; later calls return at once.
void settings_bridge_init();
// Empties the registry and lowers bridge_ready, so the next init fills it again.
void settings_bridge_end();
// Makes every registry value equal to its variable's text (saved where a record has it),
// logging nothing.
void values_refresh();

// "Appearance", "Text", ... "Account".
const char* page_name(Pref_Page page);

// Hooks installed in the registry's settings.
void bridge_apply(settings::Registry& r, std::string_view key);
std::string bridge_note(settings::Registry& r, std::string_view key);
bool bridge_effective(settings::Registry& r, std::string_view key, std::string* out);
settings::Text_List bridge_theme_choices(settings::Registry& r);
std::string bridge_validate(settings::Registry& r, std::string_view key, std::string_view text,
                            bool* ok);
std::string bridge_system_value(settings::Registry& r, std::string_view key);

} // namespace app
