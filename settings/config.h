// The config verbs for people and AI assistants: list, get, describe, set, add, remove and
// reset, each with a JSON form, over a registry, with the exit codes the help text promises
// (0 done, 1 unknown key, 2 bad value or usage, 3 file not written, 4 waiting for the
// person's answer). Entry points: run_config, json_strings. Covered by
// settings/test/config_test.cpp.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "settings/settings.h"

namespace settings {

// Where the verbs write: the two builders, or (when absent) standard output and error.
struct Config_Output {
    std::string* out = nullptr;
    std::string* err = nullptr;
};

// args are the words after "config"; the exit code is the result.
int run_config(Registry& r, const std::vector<std::string>& args, Config_Output* output);
// Appends text and a line feed to the output (to_error false) or error text.
void say(Config_Output* output, bool to_error, std::string_view text);
// A JSON array of strings; false for anything else.
bool json_strings(std::string_view text, Text_List* out);

} // namespace settings
