// The settings bridge: fills a context's registry from the descriptor table once (the records
// register as they stand; their procedures reach the context through the registry's `user`),
// registers the old keys of border_width and copies the variables into the registry before
// anything reads it. Covered by src/app/settings/test/bridge_test.cpp.
#pragma once

#include <string>
#include <string_view>

#include "settings/settings.h"
#include "src/app/settings/desc.h"

namespace app {

// Fills the registry once per context; later calls return at once.
void settings_bridge_init(Settings_Ctx& s);
// Empties the registry and lowers bridge_ready, so the next init fills it again.
void settings_bridge_end(Settings_Ctx& s);
// Makes every registry value equal to its variable's text (saved where a record has it),
// logging nothing and putting nothing into effect.
void values_refresh(Settings_Ctx& s);

// The context a registry filled by the bridge belongs to.
Settings_Ctx& ctx_of(settings::Registry& r);

} // namespace app
