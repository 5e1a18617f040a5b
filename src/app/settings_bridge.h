// The settings bridge: fills a context's registry from the descriptor table once, gives every
// setting hooks that lead back to its descriptor (through the registry's `user`, which is the
// context), registers the old keys of border_width and copies the variables into the registry
// before anything reads it. Covered by src/app/test/settings_bridge_test.cpp.
#pragma once

#include <string>
#include <string_view>

#include "settings/settings.h"
#include "src/app/settings_desc.h"

namespace app {

// Fills the registry once per context; later calls return at once.
void settings_bridge_init(Settings_Ctx& s);
// Empties the registry and lowers bridge_ready, so the next init fills it again.
void settings_bridge_end(Settings_Ctx& s);
// Makes every registry value equal to its variable's text (saved where a record has it),
// logging nothing.
void values_refresh(Settings_Ctx& s);

// "Appearance", "Text", ... "Account".
const char* page_name(Pref_Page page);

// The context a registry filled by the bridge belongs to.
Settings_Ctx& ctx_of(settings::Registry& r);

// Hooks installed in the registry's settings.
void bridge_apply(settings::Registry& r, std::string_view key);
std::string bridge_note(settings::Registry& r, std::string_view key);
bool bridge_effective(settings::Registry& r, std::string_view key, std::string* out);
settings::Text_List bridge_theme_choices(settings::Registry& r);
std::string bridge_validate(settings::Registry& r, std::string_view key, std::string_view text,
                            bool* ok);
std::string bridge_system_value(settings::Registry& r, std::string_view key);

} // namespace app
