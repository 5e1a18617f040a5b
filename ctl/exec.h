// `exec SPLIT [--timeout S] [--max-lines N] [--json] [--] COMMAND...`, served on its
// connection's own thread: the command is typed at the split's prompt through an "exec-start"
// request and its end is looked for with "exec-poll" requests, both carried out on the main
// thread, which never blocks for it. Entry points: exec_serve. Covered by
// ctl/test/server_test.cpp.
#pragma once

#include "ctl/keys.h"
#include "ctl/server.h"

namespace ctl {

// The exec command of a key request (its Run scope already checked; it needs Type as well).
Answer exec_serve(Port_Call& call);

} // namespace ctl
