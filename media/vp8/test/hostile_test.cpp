// Damaged input from a real stream (media/vp8/test/fixtures.txt, vp8-small.ivf): every prefix of
// a key frame and of an inter frame is taken or refused without harm and the next key frame
// decodes right; 20,000 frames with bits flipped, in stream order, decode under the sanitizers
// with the filter worker and without it alike.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "media/vp8/test/support.h"

namespace {

using namespace vp8_test;

struct Dec {
    vp8::Decoder d;
    explicit Dec(bool worker) {
        vp8::init(d, base::heap_allocator());
        d.worker_allowed = worker;
    }
    Dec(const Dec&) = delete;
    ~Dec() { vp8::destroy(d); }
    // The MD5 of the picture the frame shows, or "" when it shows none.
    std::string decode(const std::vector<uint8_t>& f) {
        vp8::Picture_View v;
        return vp8::decode(d, f, v) ? picture_md5(v) : std::string();
    }
};

TEST(Vp8Hostile, EveryPrefixOfAKeyAndAnInterFrame) {
    const std::vector<Ivf_Frame> frames = ivf_frames(fixture("vp8-small.ivf"));
    ASSERT_GE(frames.size(), 2u);
    const std::vector<std::string> want = decode_md5s(frames, false);
    ASSERT_EQ(want.size(), frames.size());
    const std::vector<uint8_t>& key = frames[0].data;
    const std::vector<uint8_t>& inter = frames[1].data;
    Dec dec(true);
    for (size_t n = 0; n < key.size(); ++n) {
        SCOPED_TRACE(testing::Message() << "key frame prefix of " << n << " bytes");
        dec.decode(std::vector<uint8_t>(key.begin(), key.begin() + long(n)));
        ASSERT_EQ(dec.decode(key), want[0]);
    }
    for (size_t n = 0; n < inter.size(); ++n) {
        SCOPED_TRACE(testing::Message() << "inter frame prefix of " << n << " bytes");
        dec.decode(std::vector<uint8_t>(inter.begin(), inter.begin() + long(n)));
        ASSERT_EQ(dec.decode(key), want[0]);
    }
    ASSERT_EQ(dec.decode(inter), want[1]);
}

// 20,000 frames in four parts of 5,000 (so that the test's shards share them), each with a seed
// of its own.
class Vp8Flips : public testing::TestWithParam<int> {};

TEST_P(Vp8Flips, BitFlippedFrames) {
    const std::vector<Ivf_Frame> frames = ivf_frames(fixture("vp8-small.ivf"));
    ASSERT_FALSE(frames.empty());
    const std::vector<std::string> want = decode_md5s(frames, false);
    uint64_t seed = 0xB5AD4ECEDA1CE2A9ull + uint64_t(GetParam());
    auto next = [&] {
        seed ^= seed << 13, seed ^= seed >> 7, seed ^= seed << 17;
        return seed;
    };
    Dec with(true), without(false);
    int64_t shown = 0;
    for (int i = 0; i < 5000; ++i) {
        std::vector<uint8_t> f = frames[size_t(i) % frames.size()].data;
        // One to eight flipped bits, most often in the headers at the front.
        const int flips = int(1 + next() % 8);
        for (int k = 0; k < flips && !f.empty(); ++k) {
            const size_t at =
                next() % 2 ? next() % std::min<size_t>(f.size(), 24) : next() % f.size();
            f[at] ^= uint8_t(1 << (next() % 8));
        }
        const std::string a = with.decode(f), b = without.decode(f);
        ASSERT_EQ(a, b) << "frame " << i;
        shown += !a.empty();
    }
    EXPECT_GT(shown, 0);
    // Afterwards the stream decodes right again from its key frame.
    for (size_t i = 0; i < frames.size(); ++i) {
        ASSERT_EQ(with.decode(frames[i].data), want[i]) << "frame " << i;
        ASSERT_EQ(without.decode(frames[i].data), want[i]) << "frame " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Parts, Vp8Flips, testing::Range(0, 4));

} // namespace
