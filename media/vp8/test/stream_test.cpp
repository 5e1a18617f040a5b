// Streams made by ffmpeg's libvpx encoder (media/vp8/test/fixtures.txt): every shown picture
// equals ffmpeg's libvpx decode of the same file, with the loop-filter worker and the
// processor's later instructions, and with neither.
#include <gtest/gtest.h>

#include "media/vp8/test/support.h"

namespace {

using namespace vp8_test;

const char* const streams[] = {
    "vp8-alt-ref.ivf",  "vp8-slices8.ivf",    "vp8-profile1.ivf", "vp8-profile2.ivf",
    "vp8-profile3.ivf", "vp8-sharpness7.ivf", "vp8-q0.ivf",       "vp8-q63.ivf",
    "vp8-realtime.ivf", "vp8-intra.ivf",      "vp8-321x241.ivf",  "vp8-16x16.ivf",
    "vp8-352x48.ivf",   "vp8-352x64.ivf",     "vp8-noise.ivf",    "vp8-noise-rt.ivf",
};

class Vp8Stream : public testing::TestWithParam<const char*> {};

TEST_P(Vp8Stream, EveryShownPictureMatchesLibvpx) {
    const std::string path = fixture(GetParam());
    const std::vector<Ivf_Frame> frames = ivf_frames(path);
    ASSERT_FALSE(frames.empty());
    const std::vector<std::string> want = reference_md5s(path);
    ASSERT_FALSE(want.empty());
    for (bool worker : {true, false}) {
        SCOPED_TRACE(worker ? "with the filter worker and later instructions" : "without either");
        const std::vector<std::string> got = decode_md5s(frames, worker, worker);
        ASSERT_EQ(got.size(), want.size());
        for (size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], want[i]) << "picture " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Libvpx, Vp8Stream, testing::ValuesIn(streams));

} // namespace
