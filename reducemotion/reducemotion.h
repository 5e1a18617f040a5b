// Whether the desktop asks applications to avoid animation: KDE's "AnimationDurationFactor"
// in kdeglobals at 0.01 or below, read once per process. Entry points: platform_reduced,
// reduced_in_text, config_folder. Covered by reducemotion/test/reduced_test.cpp.
#pragma once

#include <string>
#include <string_view>

namespace reducemotion {

// The desktop asks for reduced motion (the first answer is kept for the process).
bool platform_reduced();
// The answer a kdeglobals text gives: its first "AnimationDurationFactor" line decides.
bool reduced_in_text(std::string_view kdeglobals);
// Where kdeglobals lies: XDG_CONFIG_HOME when set and not empty, else HOME/.config.
std::string config_folder(const char* xdg_config_home, const char* home);

} // namespace reducemotion
