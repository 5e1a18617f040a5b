// `kivoterm config`: the settings from a terminal. It loads "kivorc", runs the config verbs,
// prints what they said, and writes "kivorc" after a change; a running terminal picks the file
// up. A setting that needs the person's consent is asked for at the terminal first (and a
// running terminal asks again on its card before it takes the value from the file).
// Entry points: settings_config_run, config_ask_yes, settings_file_read. Covered by
// src/app/program/test/kivoterm_test.cpp.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace app {

struct Settings_Ctx;

int settings_config_run(const std::vector<std::string>& words);
// "<title> needs your yes. Set it to <value>? Type yes to confirm: " on standard output, one
// read of standard input: true for "yes" (white space round it allowed), else "kivoterm: left
// as it was" on standard error and false; false for a key no setting has.
bool config_ask_yes(std::string_view key, std::string_view value);
// The settings file as it stands, read into a fresh context (the help page's settings).
void settings_file_read(Settings_Ctx& s);

} // namespace app
