// The video worker: the media helper's thread that plays one video. It finds out what the file
// holds (Matroska/WebM and AVI read here, anything else by the system decoder), decodes with
// the own decoders where it can, paces the pictures on its own clock (following the sound's
// clock when the main process sends it), and hands the newest picture and caption over
// through its record. Entry point: worker. Covered by media/video/test/worker_test.cpp and
// media/video/test/loop_test.cpp.
#pragma once

#include "media/video/video_worker.h"

namespace video {

// The thread procedure for a record made with new and filled (source, max_w, bgra,
// subtitle_text, seek_to -1) before the thread starts. Returns once `stop` is set, having
// freed everything, the record included.
void worker(Video_Worker* w);

} // namespace video
