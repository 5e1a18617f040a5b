// Frames put together by the test's writer (media/vp8/test/writer.h): the frame tag and key-frame
// header checks, picture slots and reference roles, probability saving, the header's
// segmentation, quantiser and partition rules, the damage rule, and the filter worker's choices.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "media/vp8/internal.h"
#include "media/vp8/test/writer.h"

namespace {

using vp8_test::Header;
using vp8_test::write_frame;

struct Dec {
    vp8::Decoder d;
    vp8::Picture_View view;
    explicit Dec(bool worker = true, const base::Allocator& a = base::heap_allocator()) {
        vp8::init(d, a);
        d.worker_allowed = worker;
    }
    Dec(const Dec&) = delete;
    ~Dec() { vp8::destroy(d); }
    bool decode(const std::vector<uint8_t>& f) { return vp8::decode(d, f, view); }
};

Header key(int w = 16, int h = 16) {
    Header k;
    k.width = w;
    k.height = h;
    return k;
}
Header inter() {
    Header i;
    i.key = false;
    return i;
}

TEST(Vp8Frame, TagAndKeyFrameHeader) {
    struct Case {
        const char* name;
        std::vector<uint8_t> frame;
        bool shown;
    };
    auto with = [](std::vector<uint8_t> f, size_t at, uint8_t v) {
        f[at] = v;
        return f;
    };
    Header big = key(8192, 4352), too_big = key(8192, 4353), zero = key(0, 16);
    const std::vector<uint8_t> good = write_frame(key());
    std::vector<uint8_t> scaled = good;
    scaled[7] |= 0xC0; // the scale bits of the width
    scaled[9] |= 0x40;
    std::vector<Case> cases = {
        {"plain key frame", good, true},
        {"two bytes", {good[0], good[1]}, false},
        {"start code wrong", with(good, 4, 0x02), false},
        {"key frame of 9 bytes", std::vector<uint8_t>(good.begin(), good.begin() + 9), false},
        {"first partition past the block", std::vector<uint8_t>(good.begin(), good.begin() + 12),
         false},
        {"8192 x 4352", write_frame(big), true},
        {"8192 x 4353", write_frame(too_big), false},
        {"width 0", write_frame(zero), false},
        {"scaling bits ignored", scaled, true},
    };
    for (int version = 0; version < 8; ++version) {
        Header h = key();
        h.version = version;
        cases.push_back(
            {version < 4 ? "versions 0 to 3" : "versions 4 to 7", write_frame(h), version < 4});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Dec dec;
        EXPECT_EQ(dec.decode(c.frame), c.shown);
        if (c.shown) {
            EXPECT_EQ(dec.view.width, c.frame[6] | (c.frame[7] & 0x3F) << 8);
            EXPECT_EQ(dec.view.y[0], 128); // DC prediction without edges
        }
    }
}

TEST(Vp8Frame, EmptyBlockRepeatsTheLastPicture) {
    Dec dec;
    EXPECT_FALSE(dec.decode({}));
    ASSERT_TRUE(dec.decode(write_frame(key(32, 16))));
    const vp8::Picture_View first = dec.view;
    ASSERT_TRUE(dec.decode({}));
    EXPECT_EQ(dec.view.y.data(), first.y.data());
    EXPECT_EQ(dec.view.width, 32);
}

TEST(Vp8Frame, SlotsAreKeptForOneSizeAndFreedForAnother) {
    Dec dec;
    ASSERT_TRUE(dec.decode(write_frame(key(32, 32))));
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(dec.decode(write_frame(inter())));
    const uint8_t* planes[5];
    for (int i = 0; i < 5; ++i) planes[i] = dec.d.pictures[i].y.bytes;
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(dec.decode(write_frame(key(32, 32))));
        ASSERT_TRUE(dec.decode(write_frame(inter())));
    }
    for (int i = 0; i < 5; ++i) {
        if (planes[i]) { EXPECT_EQ(dec.d.pictures[i].y.bytes, planes[i]) << "slot " << i; }
    }
    ASSERT_TRUE(dec.decode(write_frame(key(48, 32))));
    EXPECT_EQ(dec.d.width, 48);
    EXPECT_EQ(dec.d.mb_cols, 3);
    // Only the slot of the new frame is allocated; every role names it.
    int allocated = 0;
    for (const vp8::Picture& p : dec.d.pictures) allocated += p.y.bytes != nullptr;
    EXPECT_EQ(allocated, 1);
    EXPECT_EQ(dec.d.last, dec.d.current);
    EXPECT_EQ(dec.d.pictures[dec.d.current].refs, 3);
}

TEST(Vp8Frame, InterFramesNeedAGoodKeyFrame) {
    Dec dec;
    EXPECT_FALSE(dec.decode(write_frame(inter())));
    EXPECT_EQ(dec.d.last, -1);
    ASSERT_TRUE(dec.decode(write_frame(key())));
    ASSERT_TRUE(dec.decode(write_frame(inter())));
    // A key frame whose header fails (8 partitions, no size table) stops inter frames.
    Header cut = key();
    cut.partitions_log2 = 3;
    std::vector<uint8_t> f = write_frame(cut);
    const uint32_t first = uint32_t(f[0] | f[1] << 8 | f[2] << 16) >> 5;
    f.resize(10 + first + 20); // 21 bytes of sizes are needed
    EXPECT_FALSE(dec.decode(f));
    EXPECT_FALSE(dec.d.key_frame_seen);
    const int64_t last = dec.d.last;
    EXPECT_FALSE(dec.decode(write_frame(inter())));
    EXPECT_EQ(dec.d.last, last);
    EXPECT_TRUE(dec.decode(write_frame(key())));
    EXPECT_TRUE(dec.decode(write_frame(inter())));
}

TEST(Vp8Frame, HiddenFrameUpdatesReferencesOnly) {
    Dec dec;
    ASSERT_TRUE(dec.decode(write_frame(key())));
    const int64_t shown = dec.d.shown;
    Header hidden = inter();
    hidden.show = false;
    hidden.refresh_last = false;
    hidden.refresh_altref = true;
    EXPECT_FALSE(dec.decode(write_frame(hidden)));
    EXPECT_EQ(dec.d.shown, shown);
    EXPECT_NE(dec.d.altref, dec.d.last);
    EXPECT_EQ(dec.d.last, shown);
    ASSERT_TRUE(dec.decode({}));
    EXPECT_EQ(dec.view.y.data(), dec.d.pictures[shown].y.bytes + dec.d.pictures[shown].y.origin);
}

TEST(Vp8Frame, ReferenceUpdates) {
    struct Case {
        const char* name;
        bool refresh_golden, refresh_altref, refresh_last;
        int copy_golden, copy_altref;
        // The roles afterwards: 'c' the frame just decoded, 'l' the old last, 'g' the old golden,
        // 'a' the old altref.
        char last, golden, altref;
    };
    const Case cases[] = {
        {"refresh last only", false, false, true, 0, 0, 'c', 'g', 'a'},
        {"refresh all", true, true, true, 0, 0, 'c', 'c', 'c'},
        {"golden from last", false, false, false, 1, 0, 'l', 'l', 'a'},
        {"altref from golden", false, false, false, 0, 2, 'l', 'g', 'g'},
        {"golden from altref", false, false, false, 2, 0, 'l', 'a', 'a'},
        {"altref from last, golden from the new altref", false, false, false, 2, 1, 'l', 'l', 'l'},
        {"refresh golden skips its copy", true, false, false, 2, 1, 'l', 'c', 'l'},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Dec dec;
        // Three different slots in the three roles: key frame (all), then refresh golden, then
        // refresh altref... with last left on the key frame's slot.
        ASSERT_TRUE(dec.decode(write_frame(key())));
        Header g = inter();
        g.refresh_last = false;
        g.refresh_golden = true;
        ASSERT_TRUE(dec.decode(write_frame(g)));
        Header a = inter();
        a.refresh_last = false;
        a.refresh_altref = true;
        ASSERT_TRUE(dec.decode(write_frame(a)));
        const int64_t l = dec.d.last, go = dec.d.golden, al = dec.d.altref;
        ASSERT_TRUE(l != go && go != al && l != al);
        Header h = inter();
        h.refresh_golden = c.refresh_golden;
        h.refresh_altref = c.refresh_altref;
        h.refresh_last = c.refresh_last;
        h.copy_golden = c.copy_golden;
        h.copy_altref = c.copy_altref;
        ASSERT_TRUE(dec.decode(write_frame(h)));
        auto role = [&](char r) {
            return r == 'c' ? dec.d.current : r == 'l' ? l : r == 'g' ? go : al;
        };
        EXPECT_EQ(dec.d.last, role(c.last));
        EXPECT_EQ(dec.d.golden, role(c.golden));
        EXPECT_EQ(dec.d.altref, role(c.altref));
        int64_t refs = 0;
        for (const vp8::Picture& p : dec.d.pictures) refs += p.refs;
        EXPECT_EQ(refs, 3);
        // The next frame never goes into a slot a role names or the shown one.
        const int64_t shown = dec.d.shown;
        ASSERT_TRUE(dec.decode(write_frame(inter())));
        EXPECT_NE(dec.d.current, shown);
        EXPECT_NE(dec.d.current, dec.d.golden);
        EXPECT_NE(dec.d.current, dec.d.altref);
    }
}

TEST(Vp8Frame, ProbabilitiesRestoredAfterAFrameThatDoesNotKeepThem) {
    Dec dec;
    ASSERT_TRUE(dec.decode(write_frame(key())));
    const vp8::Probs before = dec.d.probs;
    Header h = inter();
    h.refresh_entropy = false;
    h.coeff_updates = {{{1, 2, 0, 3, 77}}};
    h.y_mode_probs = {1, 2, 3, 4};
    h.mv_updates = {{{0, 5, 0}}, {{1, 6, 64}}};
    ASSERT_TRUE(dec.decode(write_frame(h)));
    EXPECT_EQ(std::memcmp(&dec.d.probs, &before, sizeof before), 0);
    // Kept: the updates stay, a motion-vector probability of 0 stands for 1, 64 for 128.
    h.refresh_entropy = true;
    ASSERT_TRUE(dec.decode(write_frame(h)));
    EXPECT_EQ(dec.d.probs.coeff[1][2][0][3], 77);
    EXPECT_EQ(dec.d.probs.y_mode[3], 4);
    EXPECT_EQ(dec.d.probs.mv[0][5], 1);
    EXPECT_EQ(dec.d.probs.mv[1][6], 128);
    // A key frame starts again from the defaults.
    ASSERT_TRUE(dec.decode(write_frame(key())));
    EXPECT_EQ(dec.d.probs.coeff[1][2][0][3], vp8::default_coeff_prob[1][2][0][3]);
    EXPECT_EQ(dec.d.probs.mv[0][5], vp8::default_mv_prob[0][5]);
}

TEST(Vp8Frame, ColourSpaceAndClampingBitsChangeNothing) {
    std::vector<uint8_t> want;
    for (int bits = 0; bits < 4; ++bits) {
        Header h = key(32, 32);
        h.color_space = bits & 1;
        h.clamping = bits >> 1;
        Dec dec;
        ASSERT_TRUE(dec.decode(write_frame(h)));
        std::vector<uint8_t> y(dec.view.y.begin(), dec.view.y.end());
        if (bits == 0) want = y;
        else EXPECT_EQ(y, want);
    }
}

TEST(Vp8Frame, QuantiserFactors) {
    struct Case {
        const char* name;
        int base;
        bool segmentation, absolute;
        int segment_quant; // of segment 0
        int deltas[5];     // Y DC, Y2 DC, Y2 AC, chroma DC, chroma AC
        int32_t want[6];   // dequant[0]
    };
    const Case cases[] = {
        {"q 0", 0, false, false, 0, {}, {4, 4, 8, 8, 4, 4}},
        {"q 127: chroma DC capped", 127, false, false, 0, {}, {157, 284, 314, 440, 132, 284}},
        {"delta -20 on base 10", 10, true, false, -20, {}, {4, 4, 8, 8, 4, 4}},
        {"delta +120 on base 30", 30, true, false, 120, {}, {157, 284, 314, 440, 132, 284}},
        {"absolute -5", 90, true, true, -5, {}, {4, 4, 8, 8, 4, 4}},
        {"deltas clamped high",
         125,
         false,
         false,
         0,
         {5, 7, 4, 3, 7},
         {157, 274, 314, 440, 132, 284}},
        {"deltas clamped low", 2, false, false, 0, {-8, -8, -8, -8, -8}, {4, 6, 8, 8, 4, 4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Header h = key();
        h.q_index = c.base;
        h.segmentation = c.segmentation;
        h.update_data = c.segmentation;
        h.segment_absolute = c.absolute;
        h.segment_quant[0] = c.segment_quant;
        for (int i = 0; i < 5; ++i) h.q_deltas[i] = c.deltas[i];
        Dec dec;
        ASSERT_TRUE(dec.decode(write_frame(h)));
        for (int i = 0; i < 6; ++i) EXPECT_EQ(dec.d.dequant[0][i], c.want[i]) << "factor " << i;
        // Every segment's row is filled.
        if (!c.segmentation) {
            for (int s = 1; s < 4; ++s)
                EXPECT_EQ(std::memcmp(dec.d.dequant[s], dec.d.dequant[0], 24), 0);
        }
    }
}

TEST(Vp8Frame, SegmentValuesPersistUntilAKeyFrame) {
    Dec dec;
    Header k = key();
    k.segmentation = true;
    k.update_data = true;
    k.segment_quant[2] = -7;
    k.segment_filter[3] = 9;
    ASSERT_TRUE(dec.decode(write_frame(k)));
    Header i = inter();
    i.segmentation = true; // no data update: the values stay
    ASSERT_TRUE(dec.decode(write_frame(i)));
    EXPECT_EQ(dec.d.segment_quant[2], -7);
    EXPECT_EQ(dec.d.segment_filter_level[3], 9);
    Header k2 = key();
    k2.segmentation = true;
    ASSERT_TRUE(dec.decode(write_frame(k2)));
    EXPECT_EQ(dec.d.segment_quant[2], 0);
    EXPECT_EQ(dec.d.segment_filter_level[3], 0);
}

TEST(Vp8Frame, TokenPartitionTables) {
    struct Case {
        const char* name;
        int log2;
        int64_t keep; // bytes kept after the first partition (-1: all)
        bool shown;
    };
    const Case cases[] = {
        {"8 partitions, 20 bytes after the first: no room for 21 bytes of sizes", 3, 20, false},
        {"8 partitions, 21 bytes of sizes", 3, 21, true},
        {"2 partitions, all there", 1, -1, true},
        {"4 partitions, a size past the end", 2, 7, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Header h = key(16, 64);
        h.partitions_log2 = c.log2;
        std::vector<uint8_t> f = write_frame(h);
        const uint32_t first = uint32_t(f[0] | f[1] << 8 | f[2] << 16) >> 5;
        if (c.keep >= 0) {
            f.resize(size_t(10 + first + c.keep));
            // Sizes of 0 for the listed partitions (the last takes what is left).
            for (int64_t i = 0; i < c.keep && i < 3 * ((1 << c.log2) - 1); ++i)
                f[10 + first + i] = 0;
            if (c.log2 == 2) f[10 + first] = 200; // a listed size past the bytes left
        }
        Dec dec;
        EXPECT_EQ(dec.decode(f), c.shown);
        if (c.shown) { EXPECT_EQ(dec.d.partition_count, 1 << c.log2); }
    }
    // 2 partitions whose size entry takes every byte after the table: the second is empty.
    Header h = key(16, 32);
    h.partitions_log2 = 1;
    std::vector<uint8_t> f = write_frame(h);
    const uint32_t first = uint32_t(f[0] | f[1] << 8 | f[2] << 16) >> 5;
    const size_t after = f.size() - (10 + first + 3);
    f[10 + first] = uint8_t(after);
    f[11 + first] = uint8_t(after >> 8);
    f[12 + first] = 0;
    Dec dec;
    EXPECT_TRUE(dec.decode(f));
    EXPECT_EQ(dec.d.token_partitions[1].end - dec.d.token_partitions[1].data, 0);
}

// Partitions read far past their ends: the frame is decoded and becomes a reference, but is
// not shown.
TEST(Vp8Frame, DamagedFramesAreDecodedButNotShown) {
    struct Case {
        const char* name;
        bool unlikely_ends; // every block's end-of-block made improbable
        bool shown;
    };
    const Case cases[] = {
        {"blocks end at once: a few bits past the end", false, true},
        {"blocks end at unlikely ends: hundreds of bits", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Header k = key();
        k.skip_enabled = false; // every macroblock reads its tokens, from an empty partition
        if (c.unlikely_ends)
            for (int t = 0; t < 4; ++t)
                for (int band = 0; band < 2; ++band)
                    for (int ctx = 0; ctx < 3; ++ctx)
                        k.coeff_updates.push_back({t, band, ctx, 0, 1});
        Dec dec;
        EXPECT_EQ(dec.decode(write_frame(k)), c.shown);
        EXPECT_TRUE(dec.d.key_frame_seen);
        EXPECT_EQ(dec.d.last, dec.d.current);
        EXPECT_EQ(dec.d.token_partitions[0].bits_past_end() > 64, !c.shown);
    }
    // The first partition cut short the same way.
    Header k = key(256, 256);
    std::vector<uint8_t> f = write_frame(k);
    f.resize(10 + 30);
    f[0] = uint8_t((f[0] & 0x1F) | 30 << 5);
    f[1] = uint8_t(30 >> 3);
    f[2] = 0;
    Dec dec;
    EXPECT_FALSE(dec.decode(f));
    EXPECT_GT(dec.d.first_partition.bits_past_end(), 64);
}

TEST(Vp8Rows, WhenTheFilterWorkerRuns) {
    struct Case {
        const char* name;
        int height, level;
        bool worker_allowed, worker;
    };
    const Case cases[] = {
        {"3 rows: filtered on the decoding thread", 48, 20, true, false},
        {"4 rows: the worker", 49, 20, true, true},
        {"4 rows, level 0: nothing to filter", 64, 0, true, false},
        {"4 rows, worker not allowed", 64, 20, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Header h = key(32, c.height);
        h.filter_level = c.level;
        Dec dec(c.worker_allowed);
        ASSERT_TRUE(dec.decode(write_frame(h)));
        EXPECT_EQ(dec.d.worker_active, c.worker);
        EXPECT_EQ(dec.d.worker != nullptr, c.worker);
    }
    // A worker that exists sits out a frame without filtering.
    Header h = key(32, 64);
    h.filter_level = 30;
    Dec dec;
    ASSERT_TRUE(dec.decode(write_frame(h)));
    ASSERT_NE(dec.d.worker, nullptr);
    h.filter_level = 0;
    ASSERT_TRUE(dec.decode(write_frame(h)));
    EXPECT_FALSE(dec.d.worker_active);
}

// An allocator that fails its nth call (counting from 0); -1 never.
struct Failing_Allocator {
    int64_t calls = 0, fail_at = -1;
    static void* resize(void* state, void* old, size_t old_size, size_t new_size, size_t align) {
        auto* f = static_cast<Failing_Allocator*>(state);
        if (new_size > 0 && f->calls++ == f->fail_at) return nullptr;
        return base::heap_allocator().resize(nullptr, old, old_size, new_size, align);
    }
    base::Allocator allocator() { return {resize, this}; }
};

// An allocator whose new blocks hold 0xa5 bytes rather than whatever the heap had.
struct Dirty_Allocator {
    static void* resize(void*, void* old, size_t old_size, size_t new_size, size_t align) {
        void* p = base::heap_allocator().resize(nullptr, old, old_size, new_size, align);
        if (p && new_size > old_size)
            std::memset(static_cast<uint8_t*>(p) + old_size, 0xa5, new_size - old_size);
        return p;
    }
    base::Allocator allocator() { return {resize, nullptr}; }
};

TEST(Vp8Frame, PlanesAreZeroWhenMade) {
    // Every plane of a new slot is zero, its coded area too, also when a frame fails before its
    // rows are decoded into the slot.
    Dirty_Allocator dirty;
    Dec dec(true, dirty.allocator());
    Header h = key(40, 24);
    h.partitions_log2 = 3;
    std::vector<uint8_t> frame = write_frame(h);
    const uint32_t first = uint32_t(frame[0] | frame[1] << 8 | frame[2] << 16) >> 5;
    frame.resize(size_t(10 + first + 20)); // 21 bytes of partition sizes are needed
    ASSERT_FALSE(dec.decode(frame));
    ASSERT_GE(dec.d.current, 0);
    const vp8::Picture& p = dec.d.pictures[dec.d.current];
    for (const vp8::Plane* plane : {&p.y, &p.u, &p.v}) {
        ASSERT_NE(plane->bytes, nullptr);
        int64_t nonzero = 0;
        for (int64_t i = 0; i < plane->size; ++i) nonzero += plane->bytes[i] != 0;
        EXPECT_EQ(nonzero, 0);
    }
}

TEST(Vp8Rows, AWorkerThatCannotStartLeavesTheFilteringToTheDecodingThread) {
    Header h = key(64, 64);
    h.filter_level = 40;
    h.skip_enabled = false;
    const std::vector<uint8_t> frame = write_frame(h);
    std::vector<uint8_t> want;
    {
        Dec plain(false);
        ASSERT_TRUE(plain.decode(frame));
        want.assign(plain.view.y.begin(), plain.view.y.end());
    }
    // The worker's record is the last allocation of the first frame.
    Failing_Allocator count;
    {
        Dec dec(true, count.allocator());
        ASSERT_TRUE(dec.decode(frame));
    }
    Failing_Allocator fail;
    fail.fail_at = count.calls - 1;
    Dec dec(true, fail.allocator());
    ASSERT_TRUE(dec.decode(frame));
    EXPECT_EQ(dec.d.worker, nullptr);
    EXPECT_EQ(std::vector<uint8_t>(dec.view.y.begin(), dec.view.y.end()), want);
    ASSERT_TRUE(dec.decode(frame));
    EXPECT_NE(dec.d.worker, nullptr);
    EXPECT_EQ(std::vector<uint8_t>(dec.view.y.begin(), dec.view.y.end()), want);
}

TEST(Vp8Rows, LastPixelOfEachLineAboveARowIsCopiedPastTheCodedWidth) {
    // Intra TM_PRED with no residual spreads the edges: lines above rows 1 to 3 end in varied
    // values, which the row start copies into columns 64 to 67.
    Header h = key(64, 64);
    vp8_test::Mb_Writer mb = [&](vp8_test::Bool_Encoder& m, vp8_test::Bool_Encoder&, int r, int c) {
        m.put(h.skip_prob, true);
        m.tree(vp8::kf_ymode_tree, vp8::kf_ymode_prob, (r + c) % 4);
        m.tree(vp8::uv_mode_tree, vp8::kf_uv_mode_prob, vp8::TM_Pred);
    };
    Dec dec;
    ASSERT_TRUE(dec.decode(write_frame(h, mb)));
    const vp8::Plane& y = dec.d.pictures[dec.d.current].y;
    for (int r = 1; r < 4; ++r) {
        const uint8_t* line = y.at(0, 16 * r - 1);
        for (int x = 64; x < 68; ++x) EXPECT_EQ(line[x], line[63]) << "row " << r;
    }
    // Above row 0: the top edge.
    for (int x = -1; x < 64 + 8; ++x) EXPECT_EQ(y.at(x, -1)[0], 127) << x;
}

} // namespace
