// `wait SPLIT --pattern RE [--timeout S]`, served on its connection's own thread: the split's
// screen is asked from the main thread like any request, and the thread sleeps on the event
// stream between looks, so the main thread never blocks for it.
// Entry points: wait_serve. Covered by ctl/test/server_test.cpp.
#pragma once

#include "ctl/keys.h"
#include "ctl/server.h"

namespace ctl {

// The wait command of a key request (its scope already checked).
Answer wait_serve(Port_Call& call);

} // namespace ctl
