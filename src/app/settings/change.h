// src/app/settings/ is the program's side of settings; the registry, value checks, consent
// gate and kivorc reader and writer are in settings/.
// The one change path of the program: every change of a setting, wherever it starts, goes
// through setting_change, which checks and normalises the value, holds a program's change of a
// setting that needs consent for the person's answer, applies it, saves the settings file,
// logs it in "settings.log" and reports it as a "setting" event. Also the start-up load, the
// settings-file watcher's apply step, the consent card's queue and the config command's way of
// asking for consent. Covered by src/app/settings/test/change_test.cpp.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "settings/settings.h"
#include "src/app/settings/desc.h"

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

// The asker's own words as the card and the log show them: quoted, with control characters
// escaped, so no program can make its text look like the card's or the log's; "A program" when
// it gave none.
std::string asker_shown(std::string_view who);
// Queues an ask for the card (who_shown as the card shows it). The card shows the oldest ask;
// a newer one waits behind it and never takes its place. An ask for a key and value already
// waiting is not queued twice. False when too many asks wait already.
bool prefs_confirm_ask(Settings_Ctx& s, const Setting_Desc& d, std::string_view value,
                       std::string who_shown);

enum class Answer_Via : uint8_t { Key, Click };
// The person's answer to the ask on the card. Allowing makes the change as a Preferences change
// "asked by <who>"; refusing appends a refusal line to "settings.log" and saves the settings.
// A key or click before the card has been on screen half a second (confirm_drawn) answers
// nothing: it was aimed at what stood there before. True when the answer was taken.
bool confirm_answer(Settings_Ctx& s, bool allow, Answer_Via via);
// The card was drawn: the first time after it changed, its half second begins.
void confirm_drawn(Settings_Ctx& s);
// Whether the card has been on screen its half second: before that, keys are not its own but
// go on to what stood there before (the split they were typed into).
bool confirm_settled(Settings_Ctx& s);
// Whether Enter and Escape answer the card: it has settled, and the person has turned to it
// (moved its focus with Tab or the arrows, pressed on it) or typed nothing for a second since
// it came up. Before that they go on to the split, as the keys typed before them did.
bool confirm_takes_enter(Settings_Ctx& s);
// A key typed while the card is up went on to the split.
void confirm_typed_past(Settings_Ctx& s);

// The registry's ask hook of the config command. No terminal, pipe or typed word can give
// consent: the question goes to the running terminal's card (Pending), or, with no terminal
// running, the change is refused with a note on how to allow it in Preferences.
settings::Confirm config_consent(settings::Registry& r, const settings::Setting_Desc& snapshot,
                                 std::string_view shown);

// What loading does with a value of a setting that needs consent, read from the file, that
// differs from the value that needs nobody's: the window program holds it for the person (it
// asks, and keeps the consent-free value meanwhile); the config command keeps the file as
// written, since it only edits the file.
enum class Load_Consent : uint8_t { Hold_For_Person, As_Written };
// Start-up: fills the registry, reads the settings text into it with origin Code and nothing
// logged, hands every value to its variable without applying it, then sets the log path.
void settings_load(Settings_Ctx& s, std::string_view text, Load_Consent consent);
// Start-up's read of the settings file: "kivorc", or, when only an older "settings.ini" lies
// beside it, that file, which is then moved: "kivorc" is written with the loaded settings and
// the older file removed (it stays when the write fails, and the next start moves it again).
void settings_load_start(Settings_Ctx& s, Load_Consent consent);
// Saves the settings file ("kivorc", mode 0644) and remembers the text as an own write. An edit
// of the file on disk that the watcher has not brought in yet is merged in first: the keys it
// changed are taken, with its comments and unknown lines.
void settings_save(Settings_Ctx& s);
// The settings file's path and the change log's path; empty without a configuration folder.
std::string settings_file_path(Settings_Ctx& s);
std::string settings_log_path(Settings_Ctx& s);

// key = value pairs: lines split at line feeds (a trailing carriage return removed), "#"
// comments skipped, the first "=" not at the start splits, both sides trimmed; a later key
// replaces an earlier one in place.
std::vector<settings::Kept_Line> ini_read(std::string_view text);
// Applies a settings text the watcher found (import: a migrated older file). A key the text
// lacks changes nothing, unless the text was written whole (it ends with the section of keys
// that the program and the config command write last): then each setting it does not name
// (the config command leaves out what stands at its default) goes back to its default.
void config_watch_tick(Settings_Ctx& s, std::string_view text, bool import);
// Whether a settings text holds its last section: it was written to its end.
bool settings_text_whole(std::string_view text);
// The settings file read now and applied as the watcher applies a text, also when the text
// equals one the program wrote itself earlier (the config command said it wrote it).
void settings_file_reread(Settings_Ctx& s);

// The text as a JSON string literal (base/json.h).
using base::json_quote;

} // namespace app
