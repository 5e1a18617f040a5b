// `kivoterm config`: the settings from a terminal. It loads "kivorc", runs the config verbs,
// prints what they said, and writes "kivorc" after a change; a running terminal picks the file
// up. A setting that needs the person's consent is asked for on the running terminal's card.
// Entry points: settings_config_run, settings_file_read. Covered by
// src/app/program/test/kivoterm_test.cpp.
#pragma once

#include <string>
#include <vector>

namespace app {

struct Settings_Ctx;

int settings_config_run(const std::vector<std::string>& words);
// The settings file as it stands, read into a fresh context (the help page's settings).
void settings_file_read(Settings_Ctx& s);

} // namespace app
