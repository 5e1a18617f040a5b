// The media helper as the terminal program is with "--media-helper": the real video worker,
// with the subtitle library reading its subtitle files. Used by
// media/confined/test/pump_test.cpp and media/confined/bench/pump_bench.cpp.
#include <cstring>
#include <unistd.h>

#include "media/confined/helper.h"
#include "media/video/worker.h"

int main(int argc, char** argv) {
    if (argc != 2 || std::strcmp(argv[1], "--media-helper") != 0) return 2;
    _exit(confined::helper_main(video::worker));
}
