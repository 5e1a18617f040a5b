// Mode-information readers: symbols written by the test's boolean encoder with the
// probability each context selects, read back by the decoder's readers, which must land on the
// same values and counts. Every probability of the context is different, so a reader that
// takes the wrong one loses step with the data at once.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <vector>

#include "media/vp9/blocks.h"
#include "media/vp9/internal.h"
#include "media/vp9/test/writer.h"
#include "media/vp9/trees.h"

namespace vp9 {
namespace {

struct Reader {
    std::unique_ptr<Vp9_Decoder> d = std::make_unique<Vp9_Decoder>();
    std::unique_ptr<Tile_Scratch> scratch = std::make_unique<Tile_Scratch>();
    Tile_Context t{};
    std::vector<uint8_t> bytes;
    explicit Reader(uint32_t seed) {
        init(*d, base::heap_allocator());
        std::mt19937 rng(seed);
        uint8_t* p = reinterpret_cast<uint8_t*>(&d->probs);
        for (size_t i = 0; i < sizeof(Vp9_Probs); ++i) p[i] = uint8_t(1 + rng() % 255);
        t.decoder = d.get();
        t.scratch = scratch.get();
    }
    ~Reader() { destroy(*d); }
    void start(test::Bool_Writer& w) {
        bytes = w.finish();
        ASSERT_TRUE(bool_init(t.bool_decoder, bytes.data(), int64_t(bytes.size())));
    }
};

// Writes `leaf` of a tree the way the decoder's tree reader walks it.
void put_tree(test::Bool_Writer& w, const int8_t* tree, const uint8_t* probs, int leaf) {
    // Find the path to the leaf by search (trees are tiny).
    std::vector<int> path;
    auto find = [&](auto&& self, int node) -> bool {
        for (int bit = 0; bit < 2; ++bit) {
            path.push_back(node * 2 + bit);
            int next = tree[node + bit];
            if (next <= 0 ? -next == leaf : self(self, next)) return true;
            path.pop_back();
        }
        return false;
    };
    ASSERT_TRUE(find(find, 0));
    for (int step : path) w.put(step & 1, probs[(step >> 1) >> 1]);
}

TEST(Mode_Info_Readers, SkipAndTransformSize) {
    std::mt19937 rng(3);
    Reader r(11);
    r.d->header.tx_mode = Tx_Mode_Select;
    struct Item {
        Block b;
        Mode_Info above, left;
        int skip, tx;
        bool allow;
    };
    std::vector<Item> items(300);
    test::Bool_Writer w;
    w.put(0, 128);
    for (Item& it : items) {
        it.b = Block{};
        it.above = Mode_Info{};
        it.left = Mode_Info{};
        it.b.mi.size = uint8_t(rng() % 13);
        it.b.have_above = rng() % 2;
        it.b.have_left = rng() % 2;
        it.above.skip = rng() % 2;
        it.left.skip = rng() % 2;
        it.above.tx_size = uint8_t(rng() % 4);
        it.left.tx_size = uint8_t(rng() % 4);
        it.allow = rng() % 4 != 0;
        int ctx = (it.b.have_above && it.above.skip) + (it.b.have_left && it.left.skip);
        it.skip = rng() % 2;
        w.put(it.skip, r.d->probs.skip_prob[ctx]);
        int max = max_txsize_lookup[it.b.mi.size];
        it.tx = max;
        if (it.allow && it.b.mi.size >= Block_8x8) {
            int a = it.b.have_above ? (it.above.skip ? max : it.above.tx_size) : -1;
            int l = it.b.have_left ? (it.left.skip ? max : it.left.tx_size) : -1;
            if (a < 0) a = l < 0 ? max : l;
            if (l < 0) l = a;
            int tctx = a + l > max;
            it.tx = int(rng() % (max + 1));
            if (max == 3) put_tree(w, tx_size_32_tree, r.d->probs.tx_probs_32x32[tctx], it.tx);
            if (max == 2) put_tree(w, tx_size_16_tree, r.d->probs.tx_probs_16x16[tctx], it.tx);
            if (max == 1) w.put(it.tx, r.d->probs.tx_probs_8x8[tctx][0]);
        }
    }
    r.start(w);
    for (size_t i = 0; i < items.size(); ++i) {
        Item& it = items[i];
        it.b.above = &it.above;
        it.b.left = &it.left;
        read_skip(r.t, it.b);
        ASSERT_EQ(it.b.mi.skip, it.skip) << i;
        read_tx_size(r.t, it.b, it.allow);
        ASSERT_EQ(it.b.mi.tx_size, it.tx) << i;
    }
    uint32_t skips = 0;
    for (auto& c : r.scratch->counts.skip) skips += c[0] + c[1];
    EXPECT_EQ(skips, items.size());

    // A segment with the skip feature reads nothing and counts nothing.
    Reader s(12);
    s.d->header.segmentation_enabled = 1;
    s.d->seg_feature_enabled[3][Seg_Skip] = 1;
    test::Bool_Writer none;
    none.put(0, 128);
    s.start(none);
    Block b{};
    b.mi.segment_id = 3;
    read_skip(s.t, b);
    EXPECT_EQ(b.mi.skip, 1);
    EXPECT_EQ(s.scratch->counts.skip[0][1], 0u);
    // Without select the size is the largest the mode allows.
    s.d->header.tx_mode = Allow_16x16;
    b.mi.size = Block_64x64;
    read_tx_size(s.t, b, true);
    EXPECT_EQ(b.mi.tx_size, Tx_16x16);
}

TEST(Mode_Info_Readers, MotionVectorDifferences) {
    std::mt19937 rng(5);
    Reader r(21);
    struct Item {
        int joint;
        int value[2];
        bool hp;
    };
    std::vector<Item> items(400);
    test::Bool_Writer w;
    w.put(0, 128);
    const Vp9_Probs& p = r.d->probs;
    for (Item& it : items) {
        it.hp = rng() % 2;
        it.joint = int(rng() % 4);
        put_tree(w, mv_joint_tree, p.mv_joint_probs, it.joint);
        for (int c : {0, 1}) {
            it.value[c] = 0;
            if (c == 0 ? it.joint < 2 : !(it.joint & 1)) continue;
            int sign = rng() % 2, cls = int(rng() % 11), fr = int(rng() % 4);
            int hp = it.hp ? int(rng() % 2) : 1;
            w.put(sign, p.mv_sign_prob[c]);
            put_tree(w, mv_class_tree, p.mv_class_probs[c], cls);
            int mag;
            if (cls == 0) {
                int bit = rng() % 2;
                w.put(bit, p.mv_class0_bit_prob[c]);
                put_tree(w, mv_fr_tree, p.mv_class0_fr_probs[c][bit], fr);
                if (it.hp) w.put(hp, p.mv_class0_hp_prob[c]);
                mag = ((bit << 3) | (fr << 1) | hp) + 1;
            } else {
                int bits = 0;
                for (int i = 0; i < cls; ++i) {
                    int bit = rng() % 2;
                    w.put(bit, p.mv_bits_prob[c][i]);
                    bits |= bit << i;
                }
                put_tree(w, mv_fr_tree, p.mv_fr_probs[c], fr);
                if (it.hp) w.put(hp, p.mv_hp_prob[c]);
                mag = (8 << cls) + ((bits << 3) | (fr << 1) | hp) + 1;
            }
            it.value[c] = sign ? -mag : mag;
        }
    }
    r.start(w);
    for (size_t i = 0; i < items.size(); ++i) {
        const Item& it = items[i];
        r.d->header.allow_high_precision_mv = it.hp;
        // A best vector of 64 or more turns high precision off: keep it small when wanted.
        Mv best = it.hp ? Mv{10, -20} : Mv{int16_t(rng() % 2 ? 64 : 0), 0};
        if (!it.hp) r.d->header.allow_high_precision_mv = best.row != 0;
        Mv got = read_new_mv(r.t, best);
        ASSERT_EQ(got.row, int16_t(best.row + it.value[0])) << i;
        ASSERT_EQ(got.col, int16_t(best.col + it.value[1])) << i;
    }
    uint32_t joints = 0, hp_counted = 0;
    for (uint32_t j : r.scratch->counts.mv_joint) joints += j;
    for (auto& c : r.scratch->counts.mv_hp) hp_counted += c[0] + c[1];
    for (auto& c : r.scratch->counts.mv_class0_hp) hp_counted += c[0] + c[1];
    EXPECT_EQ(joints, items.size());
    // Every component counts its high-precision bit, read or not.
    uint32_t components = 0;
    for (const Item& it : items) components += (it.joint >= 2) + (it.joint & 1);
    EXPECT_EQ(hp_counted, components);
}

TEST(Mode_Info_Readers, InterpolationFilterContext) {
    struct Case {
        bool have_left, left_inter;
        int left_filter;
        bool have_above, above_inter;
        int above_filter;
        int ctx;
    };
    const Case cases[] = {
        {true, true, 1, true, true, 1, 1},     {true, true, 2, true, false, 0, 2},
        {false, false, 0, true, true, 0, 0},   {true, true, 0, true, true, 2, 3},
        {false, false, 0, false, false, 0, 3},
    };
    for (const Case& c : cases) {
        Reader r(31);
        r.d->header.interp_filter = Filter_Switchable;
        test::Bool_Writer w;
        w.put(0, 128);
        put_tree(w, interp_filter_tree, r.d->probs.interp_filter_probs[c.ctx], 2);
        r.start(w);
        Mode_Info left{}, above{};
        left.is_inter = c.left_inter;
        left.interp_filter = uint8_t(c.left_filter);
        above.is_inter = c.above_inter;
        above.interp_filter = uint8_t(c.above_filter);
        Block b{};
        b.have_left = c.have_left;
        b.have_above = c.have_above;
        b.left = &left;
        b.above = &above;
        read_interp_filter(r.t, b);
        EXPECT_EQ(b.mi.interp_filter, 2);
        EXPECT_EQ(r.scratch->counts.interp_filter[c.ctx][2], 1u);
    }
}

TEST(Mode_Info_Readers, SegmentIds) {
    Reader r(41);
    Vp9_Decoder& d = *r.d;
    d.header.segmentation_enabled = 1;
    d.mi_cols = 10; // 80 × 48 pixels: the second superblock column is cut at column 10
    d.mi_rows = 6;
    d.mi_stride = 16;
    std::vector<uint8_t> prev(16 * 8, 7), above_ctx(16 + 8, 0);
    d.prev_segment_ids = prev.data();
    d.above_seg_pred_ctx = above_ctx.data();
    prev[2 * 16 + 9] = 4;  // inside the block below
    prev[2 * 16 + 11] = 1; // beyond the frame's right edge: ignored
    for (uint8_t& p : d.header.segmentation_tree_probs) p = 90;
    d.header.segmentation_pred_probs[0] = 200;
    d.header.segmentation_pred_probs[1] = 60;

    // Inter frame, no map update: the minimum of the previous map over the positions inside.
    Block b{};
    b.mi.size = Block_32x32;
    b.mi_row = 0;
    b.mi_col = 8;
    test::Bool_Writer none;
    none.put(0, 128);
    r.start(none);
    read_segment_id(r.t, b);
    EXPECT_EQ(b.mi.segment_id, 4);

    // With temporal update: a miss reads the tree, and the flag covers the block's full width.
    d.header.segmentation_update_map = 1;
    d.header.segmentation_temporal_update = 1;
    test::Bool_Writer w;
    w.put(0, 128);
    w.put(0, 200); // context 0: predicted? no
    put_tree(w, segment_tree, d.header.segmentation_tree_probs, 6);
    w.put(1, 60); // context 1 (the above flag of the first block... see below): predicted
    r.start(w);
    read_segment_id(r.t, b);
    EXPECT_EQ(b.mi.segment_id, 6);
    for (int i = 8; i < 12; ++i) EXPECT_EQ(above_ctx[size_t(i)], 0);
    b.mi_col = 0;
    above_ctx[0] = 1;
    read_segment_id(r.t, b);
    EXPECT_EQ(b.mi.segment_id, 7); // the previous map holds 7 there
    for (int i = 0; i < 4; ++i) EXPECT_EQ(above_ctx[size_t(i)], 1);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(r.t.left_seg_pred_ctx[i], 1);

    // Intra frame with a map update: the tree alone.
    d.header.frame_is_intra = 1;
    test::Bool_Writer k;
    k.put(0, 128);
    put_tree(k, segment_tree, d.header.segmentation_tree_probs, 5);
    r.start(k);
    read_segment_id(r.t, b);
    EXPECT_EQ(b.mi.segment_id, 5);
    d.prev_segment_ids = nullptr; // the test's own arrays
    d.above_seg_pred_ctx = nullptr;
}

} // namespace
} // namespace vp9
