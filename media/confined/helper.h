// The media helper: the terminal program run with "--media-helper" alone. It locks itself in,
// says hello, and serves the media requests of standard input one at a time, reading the
// media file only through byte-range fetches to the main process, and only while it serves a
// request that may fetch. Entry points: helper_main, media_request. Covered by
// media/confined/test/helper_test.py (the helper as a black box) and
// media/confined/test/helper_test.cpp (through the pool, under the real confinement).
#pragma once

#include "media/video/video_worker.h"
#include "sandbox/wire.h"

namespace confined {

// Runs the helper until its input ends or breaks the framing; the process's exit status, to
// be ended at once (a locked-in process cannot run exit handlers). `worker` plays the videos
// it is asked to open; without one a video fails as a kind not played here yet.
int helper_main(video::Worker_Proc worker = nullptr);

// One request as the helper serves it (the helper's own state is process-wide).
sandbox::Answer media_request(const sandbox::Request& request);

// The sentence a video shows when no worker plays it.
inline constexpr const char* why_not_played = "This kind of video is not played here yet.";

} // namespace confined
