// Sound decoded in a media helper: the opener the player's open hook calls, and the stream it
// makes, whose reads and seeks each become one request to the sound's own helper. Entry point:
// open_sound_decoder. Covered by media/confined/test/sound_test.cpp.
#pragma once

#include <string>
#include <vector>

#include "media/audio/audio.h"
#include "media/audio/source.h"
#include "sandbox/pool.h"

namespace confined {

// One sound: the stream head, then its helper's pool, the file's fetch slot and path.
struct Confined_Sound : audio::Audio_Stream {
    sandbox::Pool pool;
    int64_t slot = -1;
    std::string path;                         // names every request
    int64_t position = 0;                     // frames delivered since the open or the last seek
    audio::Error failed = audio::Error::None; // Corrupt for good once a read failed
    std::vector<uint8_t> room; // the last read's answer memory, handed to the next read
};

// Opens the file at path (or the Source given, which it takes over; the path then names the
// requests and gives the extension) in a helper of its own: Io when the file cannot be reached
// or no helper can start, Cloud_Only when only the cloud holds it, Corrupt when the helper's
// answer cannot be read, Bad_Header for a sound without a rate or channels, else the helper's
// error; *out is null on error. The player's open hook.
audio::Error open_sound_decoder(const char* path, audio::Source* source, audio::Audio_Stream** out);

} // namespace confined
