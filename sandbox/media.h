// The media helper (the terminal program's "--media-helper" mode), the fetch procedure the
// sound and film pools carry, and those pools' settings. The decoders behind the media kinds
// are not in this build: the helper answers them Unsupported. Entry points: helper_main,
// media_fetch, media_pool_make. Covered by sandbox/test/sandbox_test.cpp and
// src/app/program/test/kivoterm_test.cpp (the built program as the helper).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "sandbox/pool.h"
#include "sandbox/wire.h"

namespace confined {

// The request kinds of the media helper.
inline constexpr uint16_t first_media_kind = 8, last_media_kind = 13;
// The fetch tag the media helper sends, and the one accepted while the helper switch is off.
inline constexpr uint16_t media_fetch_tag = 3, media_fetch_tag_off = 0;
// Source slots a job may name: 0 to 31.
inline constexpr uint16_t max_source_slot = 31;
// The most one fetch may ask for.
inline constexpr uint64_t max_fetch_count = uint64_t(16) << 20;
// The media error the helper answers for a kind this build cannot decode (Unsupported_Codec).
inline constexpr int media_error_unsupported_codec = 7;

// One source slot: its data's length and the stream it is read from. `read` gives at most n
// bytes at the offset, fewer when the stream stops early.
struct Source_Slot {
    bool used = false;
    uint64_t length = 0;
    void* ctx = nullptr;
    uint64_t (*read)(void* ctx, uint64_t offset, uint8_t* buf, uint64_t n) = nullptr;
};
// The slots a pool's fetches are served from; the fetcher's context.
struct Media_Sources {
    bool helper_on = true; // off: only tag 0 is accepted
    Source_Slot slots[max_source_slot + 1];
};

// Locks the process in (the media folders readable, an 8 GiB address-space ceiling, Unix
// socket pairs allowed), sends the handshake and serves requests until a read fails; the exit
// status.
int helper_main();
// One request as the media helper answers it.
sandbox::Answer media_request(const sandbox::Request& request);

// The fetch procedure; ctx is a Media_Sources. Refuses (ok false, no bytes) unless the tag is
// the accepted one, the slot is at most 31 and in use, both texts are unsigned decimal numbers,
// the count is 1 to 16 MiB and the offset lies before the slot's end.
sandbox::Fetch_Result media_fetch(void* ctx, uint16_t source, uint16_t tag, std::string_view offset,
                                  std::string_view count);

// The job deadline and the timeout of media requests.
inline constexpr int64_t media_deadline_ns = int64_t(35) * 1000000000;
inline constexpr uint32_t media_timeout_ms = 30000;

// Makes a pool whose helper is the program at exe started with "--media-helper", with the
// sound and film pools' settings (2048 MiB ceiling, LANG and LC_ALL passed on and nothing
// else of the environment, fetches from the sources); false when exe is empty.
bool media_pool_make(sandbox::Pool& pool, const std::string& exe, Media_Sources* sources);

} // namespace confined
