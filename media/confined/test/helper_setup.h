// Once per test run: a GStreamer registry made in the one cache folder a media helper may read
// (else each helper would scan every plugin again), the locale it is given, and the helper
// settings for a helper program built beside the tests. Used by
// media/confined/test/helper_test.cpp, media/confined/test/pump_test.cpp and
// media/confined/test/sound_test.cpp.
#pragma once

#include <cstdlib>
#include <string>
#include <sys/stat.h>

#include "media/confined/fetch.h"

namespace confined_test {

inline void helper_environment_setup() {
    const std::string cache = std::string(KIVO_BIN_DIR) + "/../media-gst-cache";
    mkdir(cache.c_str(), 0700);
    setenv("XDG_CACHE_HOME", cache.c_str(), 1);
    setenv("LANG", "C.UTF-8", 1);
    unsetenv("GST_REGISTRY");
    std::system("gst-inspect-1.0 playbin > /dev/null 2>&1");
}

// The settings for the helper program of that name in the build's bin folder.
inline void use_helper(const char* program) {
    confined::config_fill(std::string(KIVO_BIN_DIR) + "/" + program);
}

} // namespace confined_test
