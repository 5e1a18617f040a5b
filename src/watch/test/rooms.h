// The service's side of watching for the tests: watch rooms served by the loopback cloud
// service (kivocloud/testserver) as operations beyond its table. An account is named by its
// device's fingerprint here, or by its account once signed in. Entry point: rooms_install.
#pragma once

#include <map>
#include <mutex>
#include <string>

#include "kivocloud/testserver/server.h"

namespace watch_test {

struct Room {
    kivocloud::testserver::Session* sharer = nullptr;
    kivocloud::testserver::Session* watcher = nullptr;
};

struct Rooms {
    std::mutex lock;
    std::map<std::string, Room> rooms;
    int64_t sends = 0;      // "watch.send" requests served
    int64_t send_bytes = 0; // the Base64 text of their payloads
    // What the watchers received of them on the wire: each event frame with its type byte,
    // length and tag.
    int64_t msg_wire_bytes = 0;
};

// Serves "watch.open", "watch.join", "watch.decline", "watch.send" and "watch.leave".
void rooms_install(kivocloud::testserver::Server& s, Rooms& rooms);

} // namespace watch_test
