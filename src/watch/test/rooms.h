// The service's side of watching for the tests: the loopback cloud service's own watch rooms
// (kivocloud/testserver/watch_ops.cpp), handed a record of the test's to count what went
// through them. Entry point: rooms_install.
#pragma once

#include "kivocloud/testserver/server.h"

namespace watch_test {

using Room = kivocloud::testserver::Watch_Room;
using Rooms = kivocloud::testserver::Watch_Rooms;

// The service keeps its rooms in `rooms` (set before the first connection).
inline void rooms_install(kivocloud::testserver::Server& s, Rooms& rooms) { s.rooms = &rooms; }

} // namespace watch_test
