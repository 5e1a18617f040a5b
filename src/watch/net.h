// The cloud service as the carrier of watch messages, on the main thread: the probe that tells
// whether the service offers watch rooms, the sealed messages of the network list sent as
// "watch.send" (at most 16 unanswered), rooms left, a share's invitation ("watch.open", its key
// sealed to the friend's public key), joining and declining, the service's "watch." events
// (invitations unsealed with the account's key, joins, messages for the views, closed rooms),
// and every room counted closed when the connection drops. Entry points: net_tick, net_open,
// net_join, net_decline, net_event. Covered by src/watch/test/cloud_test.cpp.
#pragma once

#include <string>
#include <string_view>

#include "kivocloud/crypto.h"
#include "src/watch/hub.h"

namespace kivocloud {
struct Client;
}

namespace watch {

// Once per frame. `client` may be null (no account): the service state is forgotten.
void net_tick(Hub& h, kivocloud::Client* client);
// Sends the share's invitation; false (with the text to show) when the key cannot be sealed.
bool net_open(Hub& h, kivocloud::Client* client, const Watch_Share& s,
              std::string_view peer_account_id, std::string_view peer_public_key,
              std::string* error);
void net_join(Hub& h, kivocloud::Client* client, std::string_view room);
void net_decline(Hub& h, kivocloud::Client* client, std::string_view room);
// A service event whose name begins with "watch."; `account` opens invitations. True when it
// was one of ours.
bool net_event(Hub& h, std::string_view name, std::string_view data,
               const kivocloud::X25519_Key* account);

} // namespace watch
