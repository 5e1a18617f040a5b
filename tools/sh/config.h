// shell.ini: where it is, its sections, applying it to an interactive shell and running its
// start-up lines; the settings other parts read from it. Covered by tools/sh/test/config_test.py.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "tools/sh/shell.h"

namespace kivosh {

// Each section's lines, trimmed.
using Config_Sections = std::map<std::string, std::vector<std::string>>;

// $KIVOTERM_HOME/config/shell.ini, else ($XDG_CONFIG_HOME or $HOME/.config)/kivoterm/shell.ini;
// empty when none can be told.
std::string config_path();
// The lines of each section (lower-cased names, sections of other programs left out); false when
// the file cannot be read.
bool config_sections(const std::string& path, Config_Sections* out);
// Applies the file; unless forced only when its modification time changed since last time.
void config_apply(Shell& sh, bool force);
// Runs each [startup] line as a text of its own.
void config_run_startup(Shell& sh);

// [shell] builtins: the tool's commands run in the shell when KIVOTERM_OUR_COMMANDS is not set.
bool config_tool_commands();
// [shell] keys as last given, for the line editor.
std::string config_keys();
// [prompt] PS1 was given: the interactive loop keeps it.
bool config_gave_ps1();

} // namespace kivosh
