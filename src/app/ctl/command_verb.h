// The terminal's commands over the control port and the `kivoterm command` client. Entry
// points: ctl_command, command_from_split, command_main.
// Covered by src/app/ctl/test/exec_test.cpp and src/app/program/test/ctl_client_test.cpp.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "ctl/answer.h"
#include "src/app/core/app.h"

namespace ctl {
struct Ctl_Request;
}

namespace app {

// `command list [--json] | run NAME [--split N] [--times N] | menu [--json]`, in window w.
ctl::Answer ctl_command(App& app, Window& w, const ctl::Ctl_Request& r);
// Whether a program in a split may run it through its send token alone.
bool command_from_split(int command);
// The client: its arguments, the socket (empty: the port named "ctl"); the exit status.
int command_main(const std::vector<std::string>& args, const std::string& socket_path = {});

} // namespace app
