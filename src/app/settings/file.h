// The settings file "kivorc" as people read and edit it: every setting grouped as Preferences
// groups it, with its label, what it takes and its default; a setting at its default written as
// a commented line; the person's own comments kept above the setting they precede; lines no
// setting reads kept in a section of their own; the key bindings last. Entry points:
// settings_bridge_text, rc_text, rc_own_comments, rc_values_line.
// Covered by src/app/settings/test/file_test.cpp.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "settings/settings.h"
#include "src/app/settings/desc.h"

namespace app {

// The comments of the person in a previous text, by the key of the setting they precede; the
// empty key holds the block at the top, end_comments_key the comments after the last setting.
using Own_Comments = std::map<std::string, std::vector<std::string>>;
inline const std::string end_comments_key = std::string(1, '\0') + "end";
Own_Comments rc_own_comments(settings::Registry& r, std::string_view previous);

// "on or off", the range, the choices or "text", with the default.
std::string rc_values_line(settings::Registry& r, const settings::Setting& s);

// The whole text from the registry, the previous text (for the comments) and the key lines.
// The key lines of the settings file as last read, read into keymaps and written back.
std::string file_key_lines(const Settings_Ctx& s);
std::string rc_text(settings::Registry& r, std::string_view previous, std::string_view key_lines);

// The text of "kivorc" for the program's settings now.
std::string settings_bridge_text(Settings_Ctx& s);

} // namespace app

namespace app {

// "shell.ini" with its [shell] section's key line set to "keys = VALUE": the first key line of
// that section (the header matched ignoring case) replaced and any later one dropped, else the
// line added at the section's end, else the section and the line appended; every other line
// copied, each ended by a line feed.
std::string shell_ini_keys_text(std::string_view old_text, std::string_view value);

} // namespace app
