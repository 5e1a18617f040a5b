// The one change path of the program: every change of a setting, wherever it starts, goes
// through setting_change, which checks and normalises the value, holds a program's change of a
// setting that needs consent for the person's answer, applies it, saves the settings file,
// logs it in "settings.log" and reports it as a "setting" event. Also the start-up load, the
// settings-file watcher's apply step, the consent card's state and the config command's
// terminal prompt. Covered by src/app/test/settings_change_test.cpp.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "settings/settings.h"
#include "src/app/settings_desc.h"

namespace app {

struct Change_Outcome {
    bool ok = false;    // the setting exists and the value was taken or is being asked about
    bool asked = false; // the person is being asked; nothing changed yet
    settings::Change_Status status = settings::Change_Status::Ok;
    std::string message; // the registry's sentence when not ok, "asked the person" when asked
};

// Changes one setting. why names who asks (shown on the consent card; may be empty).
Change_Outcome setting_change(Settings_Ctx& s, std::string_view key, std::string_view value,
                              Change_By by, std::string_view why = {});
// Preferences' reset of one setting to its default; nothing for an unknown key.
void setting_reset(Settings_Ctx& s, std::string_view key);

// Whether the consent card is up, and the ask it shows (only while it is up).
bool confirm_shown(const Settings_Ctx& s);
const Consent_Ask& confirm_front(const Settings_Ctx& s);

// Raises the card; a new ask replaces an unanswered one.
void prefs_confirm_ask(Settings_Ctx& s, const Setting_Desc& d, std::string_view value,
                       std::string_view who, Change_By by);
// The person's answer. Allowing makes the change as a Preferences change "asked by <who>";
// refusing appends a refusal line to "settings.log" and saves the settings.
void confirm_answer(Settings_Ctx& s, bool allow);

// The registry's allow hook of the config command: asks on the terminal. Only an answer typed
// at a real terminal counts; piped input never gives consent.
bool config_confirm(settings::Registry& r, const settings::Setting_Info& snapshot,
                    std::string_view shown);
bool config_confirm_io(int in_fd, int err_fd, const settings::Setting_Info& snapshot,
                       std::string_view shown);

// Start-up: fills the registry, reads the settings text into it with origin Code and nothing
// logged, hands every value to its variable without applying it, then sets the log path.
void settings_load(Settings_Ctx& s, std::string_view text);
// Saves the settings file ("kivorc", mode 0600) and remembers the text as an own write.
void settings_save(Settings_Ctx& s);
// The settings file's path and the change log's path; empty without a configuration folder.
std::string settings_file_path(Settings_Ctx& s);
std::string settings_log_path(Settings_Ctx& s);

// key = value pairs: lines split at line feeds (a trailing carriage return removed), "#"
// comments skipped, the first "=" not at the start splits, both sides trimmed; a later key
// replaces an earlier one in place.
std::vector<settings::Kept_Line> ini_read(std::string_view text);
// Applies a settings text the watcher found (import: a migrated older file).
void config_watch_tick(Settings_Ctx& s, std::string_view text, bool import);

// The text as a JSON string literal; control characters as \u00XX.
std::string json_quote(std::string_view text);

} // namespace app
