// Handing a consent question from the config command (in any shell) to the running terminal's
// card, through the control port: the client side asks, the terminal's main thread queues the
// ask on the card. Only the person at the window can answer it there. Entry points:
// ask_terminal_consent, serve_consent. Covered by src/app/port/test/port_test.cpp.
#pragma once

#include <string>
#include <string_view>

#include "src/app/port/port.h"
#include "src/app/settings/desc.h"

namespace app {

// The config command's side: asks the terminal at path (the "ctl" port when empty) to raise
// the card for key and value. Refused answers leave their text in *answer.
Ask_Elsewhere ask_terminal_consent(std::string_view key, std::string_view value,
                                   std::string* answer, const std::string& path = {});
// The terminal's side, on the main thread: the words "consent KEY VALUE" become an ask on the
// card, named by the asker's own description (quoted and escaped wherever it is shown).
void serve_consent(Settings_Ctx& s, Ctl_Request& r);
// The config command's side after it wrote the settings file: tells a running terminal (the
// "ctl" port when path is empty), which reads the file at once; nothing when none runs.
void tell_terminal_settings_written(const std::string& path = {});
// The terminal's side of "settings-written": the file read and applied as written.
void serve_settings_written(Settings_Ctx& s, Ctl_Request& r);

} // namespace app
