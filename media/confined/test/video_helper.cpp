// The media helper as the terminal program is with "--media-helper": its video worker is the
// real one, and the stand-in subtitle library of the tests reads its subtitle files
// (media/video/test/fake_subtitles.h). Used by media/confined/test/pump_test.cpp and
// media/confined/bench/pump_bench.cpp.
#include <cstring>
#include <unistd.h>

#include "media/confined/helper.h"
#include "media/video/test/fake_subtitles.h"
#include "media/video/worker.h"

int main(int argc, char** argv) {
    if (argc != 2 || std::strcmp(argv[1], "--media-helper") != 0) return 2;
    video::set_subtitle_ops(&video_test::fake_subtitle_ops());
    _exit(confined::helper_main(video::worker));
}
