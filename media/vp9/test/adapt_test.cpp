// Backward adaptation: the merge arithmetic's edge values, tree merging, the coefficient update
// factor after key frames, and which members an inter frame leaves as its header set them.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "media/vp9/internal.h"
#include "media/vp9/trees.h"

namespace vp9 {
namespace {

TEST(Adapt, MergeProb) {
    struct Case {
        uint8_t pre;
        uint32_t ct0, ct1, sat, factor;
        uint8_t want;
    };
    const Case cases[] = {
        {77, 0, 0, 24, 112, 77},    // nothing seen: unchanged
        {128, 24, 0, 24, 112, 184}, // (128*144 + 255*112 + 128) >> 8
        {128, 24, 0, 24, 128, 192}, // the factor after a key frame
        {128, 0, 24, 24, 112, 72},  // probability floored at 1
        {200, 5, 5, 20, 128, 182},  // half the factor: (200*192 + 128*64 + 128) >> 8
        {10, 1000, 1000, 20, 128, 69}, {255, 1, 0, 20, 128, 255},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.pre));
        EXPECT_EQ(merge_prob(c.pre, c.ct0, c.ct1, c.sat, c.factor), c.want);
    }
}

TEST(Adapt, MergeProbsWalksTheTree) {
    // Partition tree: NONE | (HORZ | (VERT | SPLIT)).
    const uint32_t counts[4] = {10, 20, 0, 30};
    const uint8_t pre[3] = {128, 128, 128};
    uint8_t probs[3] = {};
    EXPECT_EQ(merge_probs(partition_tree, 0, probs, pre, counts, 20, 128), 60u);
    EXPECT_EQ(probs[0], merge_prob(128, 10, 50, 20, 128));
    EXPECT_EQ(probs[1], merge_prob(128, 20, 30, 20, 128));
    EXPECT_EQ(probs[2], merge_prob(128, 0, 30, 20, 128));
}

struct Adapted {
    std::unique_ptr<Vp9_Decoder> d = std::make_unique<Vp9_Decoder>();
    Adapted() {
        init(*d, base::heap_allocator());
        std::memset(&d->saved_probs[1], 128, sizeof(Vp9_Probs));
        std::memset(&d->probs, 99, sizeof(Vp9_Probs));
        d->header.frame_context_idx = 1;
        // The same counts everywhere: every zero branch taken 24 times, nothing else.
        uint32_t* c = reinterpret_cast<uint32_t*>(&d->counts);
        std::memset(c, 0, sizeof d->counts);
        for (auto& t : d->counts.token)
            for (auto& a : t)
                for (auto& b : a)
                    for (auto& e : b)
                        for (auto& l : e) l[0] = 24;
        for (auto& t : d->counts.more_coefs)
            for (auto& a : t)
                for (auto& b : a)
                    for (auto& e : b)
                        for (auto& l : e) l[0] = 24;
        d->counts.skip[0][0] = 24;
        d->counts.interp_filter[0][0] = 24;
        d->counts.tx_8x8[0][0] = 24;
        d->counts.mv_class0_hp[0][0] = 24;
    }
    ~Adapted() { destroy(*d); }
};

TEST(Adapt, CoefficientFactorFollowsTheLastKeyFrame) {
    struct Case {
        uint8_t intra, last_key;
        uint8_t want;
    };
    const Case cases[] = {{0, 0, 184}, {0, 1, 192}, {1, 1, 184}};
    for (const Case& c : cases) {
        Adapted a;
        a.d->header.frame_is_intra = c.intra;
        a.d->last_key_frame = c.last_key;
        adapt_coef_probs(*a.d);
        EXPECT_EQ(a.d->probs.coef_probs[3][1][1][5][5][0], c.want);
        EXPECT_EQ(a.d->probs.coef_probs[0][0][0][0][2][1], c.want);
        // Node 2 saw nothing (one against two-or-more): it keeps its pre-probability.
        EXPECT_EQ(a.d->probs.coef_probs[2][0][1][3][4][2], 128);
        // Band 0 has three contexts: the others are left as they were.
        EXPECT_EQ(a.d->probs.coef_probs[1][0][0][0][3][0], 99);
    }
}

TEST(Adapt, ConditionalMembersKeepTheirHeaderValues) {
    struct Case {
        int64_t interp_filter, tx_mode;
        uint8_t hp;
        uint8_t want_filter, want_tx, want_hp;
    };
    const Case cases[] = {
        {Filter_Switchable, Tx_Mode_Select, 1, 192, 192, 192},
        {Filter_Regular, Allow_32x32, 0, 99, 99, 99},
    };
    for (const Case& c : cases) {
        Adapted a;
        a.d->header.interp_filter = c.interp_filter;
        a.d->header.tx_mode = c.tx_mode;
        a.d->header.allow_high_precision_mv = c.hp;
        adapt_noncoef_probs(*a.d);
        EXPECT_EQ(a.d->probs.interp_filter_probs[0][0], c.want_filter);
        EXPECT_EQ(a.d->probs.tx_probs_8x8[0][0], c.want_tx);
        EXPECT_EQ(a.d->probs.mv_class0_hp_prob[0], c.want_hp);
        EXPECT_EQ(a.d->probs.skip_prob[0], 192);
        EXPECT_EQ(a.d->probs.skip_prob[1], 128);                // no counts: the pre-probability
        EXPECT_EQ(a.d->probs.coef_probs[0][0][0][0][0][0], 99); // not a mode member
    }
}

} // namespace
} // namespace vp9
