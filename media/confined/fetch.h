// The main process's side of the helper's byte fetching: a process-wide table of 32 slots,
// each an open media file or a Source, and the fetch procedure the media pools carry, which
// answers a helper's ranges from them. Also the settings the media pools are made with, and
// the pool itself. Entry points: config, config_fill, pool_make, slot_open, slot_close,
// media_fetch. Covered by media/confined/test/fetch_test.cpp.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "media/audio/audio.h"
#include "media/audio/source.h"
#include "sandbox/pool.h"

namespace confined {

// The process-wide settings of the media pools: filled once, before the first pool is made.
struct Confined_Config {
    std::vector<std::string> helper_args; // the program, then "--media-helper"
    std::vector<std::string> helper_env;  // the helper's whole environment
    int32_t protocol = 1;                 // what the helper's second hello must carry
    // The request kinds; 0 until filled.
    uint16_t sound_open = 0, sound_read = 0, sound_seek = 0;
    uint16_t video_open = 0, video_poll = 0, caption_get = 0;
    uint16_t fetch_kind = 0;
    // Optional: whether the path exists and whether only the cloud holds its bytes.
    void (*cloud_only_check)(const char* path, bool* exists, bool* cloud_only) = nullptr;
};
Confined_Config& config();

// The environment a media helper gets, each variable only when set and not empty: the locale
// (LANG, LC_ALL), and what GStreamer needs to find its plugin registry in the one cache folder
// the helper may read (HOME, XDG_CACHE_HOME, GST_REGISTRY). Nothing else of ours.
std::vector<std::string> helper_environment();
// Fills the settings for a helper that is `program`: its arguments, helper_environment(), the
// request kinds and protocol 1.
void config_fill(std::string_view program);

// A pool whose helper the settings name, with the media pools' limits (2048 MiB resident, up
// to 16,777,216 fetches and 1,048,576 MiB fetched a job) and media_fetch; false when there is
// no program, it does not exist, or the pool cannot be made.
bool pool_make(sandbox::Pool& pool);

inline constexpr int fetch_slots = 32;

struct Slot_Opened {
    audio::Error error = audio::Error::Io;
    int64_t slot = -1;
    int64_t size = 0;
};
// Registers a media file by path, or the Source given (which the slot then owns). Io for a
// path that is missing, unreadable or not a regular file (folders, FIFOs, devices), for a
// Source whose size cannot be learnt, and when all 32 slots are in use (a Source is then still
// the caller's); Cloud_Only when the cloud check says so.
Slot_Opened slot_open(const char* path, audio::Source* source);
// Closes the file or destroys the Source and frees the slot (0..31).
void slot_close(int64_t slot);

// The fetch procedure of the media pools: the bytes of the slot at the offset, at most the
// length asked (1 to 16 MiB) and what the file holds; found false for a kind other than the
// configured fetch kind, a slot past 31 or not in use, texts that are not decimal numbers, a
// negative offset or one at or past the end.
sandbox::Fetch_Result media_fetch(void* ctx, uint16_t slot, uint16_t kind, std::string_view offset,
                                  std::string_view length);

} // namespace confined
