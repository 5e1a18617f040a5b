// A helper process's side of the pool: lock in, send the handshake, serve requests one at a
// time, and fetch ranges of the caller's input through the parent while a request is served.
// Entry points: helper_serve, fetch_range, remote_size. Covered by sandbox/test/sandbox_test.cpp.
#pragma once

#include <cstdint>
#include <span>

#include "sandbox/confine.h"
#include "sandbox/wire.h"

namespace sandbox {

// Answers one request; status Ok to Encrypted.
using Request_Handler = Answer (*)(void* ctx, const Request& request);

// Which requests may fetch while they are served, and the input size their fetches are
// clipped to: true lets the request fetch, with *size set. (The media helper lets only some
// kinds fetch, and keeps the size of the file its last open named.)
using Fetch_Rule = bool (*)(void* ctx, const Request& request, uint64_t* size);

// Enters the sandbox with the options, sends the handshake on standard output and serves the
// requests of standard input until it ends or a request breaks a rule; the process's exit
// status (0). Answer data above the request's max answer is answered Too_Large. Without a
// rule every request may fetch, up to the size its "size" field names.
int helper_serve(const Confine_Options& options, const Request_Caps& caps, uint32_t version,
                 Request_Handler handler, void* ctx, Fetch_Rule rule = nullptr);

// While a request is served (on any thread of the helper): reads up to buf.size() bytes of the
// caller's input at offset through the parent. *eof is set when the input ended, the parent
// refused, or no request is being served any more.
uint64_t fetch_range(uint64_t offset, std::span<uint8_t> buf, bool* eof);
// The input's total size, from the request's "size" field.
uint64_t remote_size();

} // namespace sandbox
