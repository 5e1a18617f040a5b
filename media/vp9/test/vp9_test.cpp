// The frame driver, headers, buffers, references and the tile pool on frames built by the
// test's own writer: each hostile field gives its result, every prefix of a frame fails
// cleanly, superframes and empty packets pick the right picture, buffers are sized, reused and
// counted, references are scaled or refused, and the pool runs the jobs it should.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <sys/resource.h>

#include "media/vp9/internal.h"
#include "media/vp9/test/frames.h"

namespace vp9 {
namespace {

using test::Frame_Plan;
using test::make_frame;

struct Decoder {
    std::unique_ptr<Vp9_Decoder> d = std::make_unique<Vp9_Decoder>();
    explicit Decoder(int64_t threads = 3) {
        init(*d, base::heap_allocator());
        d->thread_count = threads;
    }
    ~Decoder() { destroy(*d); }
    Vp9_Result decode(const std::vector<uint8_t>& packet, Vp9_Picture* out = nullptr) {
        Vp9_Picture pic;
        Vp9_Result r = decode_frame(*d, packet.data(), int64_t(packet.size()), pic);
        if (out) *out = pic;
        return r;
    }
};

Frame_Plan inter_frame() {
    Frame_Plan s;
    s.key = false;
    s.refresh_frame_flags = 0x01;
    return s;
}

TEST(Headers, HostileFieldsGiveTheirResults) {
    struct Case {
        const char* what;
        Frame_Plan plan;
        Vp9_Result want;
    };
    std::vector<Case> cases;
    auto add = [&](const char* what, auto edit, Vp9_Result want) {
        Frame_Plan s;
        edit(s);
        cases.push_back({what, s, want});
    };
    add(
        "frame marker 1", [](Frame_Plan& s) { s.frame_marker = 1; }, Vp9_Result::Invalid);
    add(
        "profile 3 reserved bit",
        [](Frame_Plan& s) {
            s.profile = 3;
            s.reserved_zero = 1;
        },
        Vp9_Result::Unsupported);
    add(
        "profile 3 key frame",
        [](Frame_Plan& s) {
            s.profile = 3;
            s.subsampling_y = 0;
        },
        Vp9_Result::Unsupported);
    add(
        "profile 3 with 4:2:0", [](Frame_Plan& s) { s.profile = 3; }, Vp9_Result::Unsupported);
    add(
        "profile 2 key frame", [](Frame_Plan& s) { s.profile = 2; }, Vp9_Result::Unsupported);
    add(
        "profile 1 with 4:2:0", [](Frame_Plan& s) { s.profile = 1; }, Vp9_Result::Invalid);
    add(
        "profile 1 reserved bit",
        [](Frame_Plan& s) {
            s.profile = 1;
            s.subsampling_y = 0;
            s.color_reserved = 1;
        },
        Vp9_Result::Unsupported);
    add(
        "profile 0 RGB", [](Frame_Plan& s) { s.color_space = 7; }, Vp9_Result::Invalid);
    add(
        "profile 1 RGB reserved bit",
        [](Frame_Plan& s) {
            s.profile = 1;
            s.color_space = 7;
            s.color_reserved = 1;
        },
        Vp9_Result::Unsupported);
    add(
        "wrong sync code", [](Frame_Plan& s) { s.sync = 0x498343; }, Vp9_Result::Invalid);
    add(
        "compressed header size 0", [](Frame_Plan& s) { s.header_size = 0; }, Vp9_Result::Invalid);
    add(
        "compressed header marker bit", [](Frame_Plan& s) { s.compressed_first = 0x80; },
        Vp9_Result::Invalid);
    add(
        "show existing empty slot", [](Frame_Plan& s) { s.show_existing = true; },
        Vp9_Result::Missing_Reference);
    add(
        "inter frame before any key frame", [](Frame_Plan& s) { s = inter_frame(); },
        Vp9_Result::Missing_Reference);
    add(
        "8192 x 4353",
        [](Frame_Plan& s) {
            s.width = 8192;
            s.height = 4353;
        },
        Vp9_Result::Too_Large);
    add(
        "65536 x 545",
        [](Frame_Plan& s) {
            s.width = 65536;
            s.height = 545;
        },
        Vp9_Result::Too_Large);
    add(
        "65536 wide with 7 tile column bits",
        [](Frame_Plan& s) {
            s.width = 65536;
            s.height = 16;
            s.tile_col_increments = 3;
        },
        Vp9_Result::Invalid);
    add(
        "two tile columns, tiles of 0 bytes",
        [](Frame_Plan& s) {
            s.width = 512;
            s.tile_col_increments = 1;
            s.tile_bytes = 0;
        },
        Vp9_Result::Truncated);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Decoder dec;
        Vp9_Picture pic;
        EXPECT_EQ(dec.decode(make_frame(c.plan), &pic), c.want);
        EXPECT_EQ(pic.shown, 0);
        EXPECT_EQ(dec.d->current, -1);
    }
    // A first byte of 0x40 (frame marker 1) and 0xB8 (profile 3 with its reserved bit).
    for (auto [byte, want] :
         {std::pair{0x40, Vp9_Result::Invalid}, std::pair{0xB8, Vp9_Result::Unsupported}}) {
        Decoder dec;
        EXPECT_EQ(dec.decode({uint8_t(byte), 0, 0, 0}), want);
    }
}

TEST(Headers, SizeLimitsAndTileColumnBits) {
    struct Case {
        int64_t width, height;
        int increments;
        Vp9_Result want;
        int64_t cols_log2;
    };
    const Case cases[] = {
        {8192, 4352, 0, Vp9_Result::Ok, 1},
        {65536, 544, 0, Vp9_Result::Ok, 4},
        {65536, 16, 2, Vp9_Result::Ok, 6},
        {65536, 16, 4, Vp9_Result::Invalid, 0},
        {16384, 16, 0, Vp9_Result::Ok, 2},
        {16384, 16, 4, Vp9_Result::Ok, 6}, // the maximum: no further bit is read
        {4096, 16, 4, Vp9_Result::Ok, 4},
        {1, 1, 0, Vp9_Result::Ok, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " +" +
                     std::to_string(c.increments));
        Frame_Plan s;
        s.width = c.width;
        s.height = c.height;
        s.tile_col_increments = c.increments;
        std::vector<uint8_t> f = make_frame(s);
        Decoder dec;
        Bit_Reader r{f.data(), int64_t(f.size()), 0, 0};
        EXPECT_EQ(read_uncompressed_header(*dec.d, r), c.want);
        EXPECT_EQ(r.overrun, 0);
        if (c.want == Vp9_Result::Ok) {
            EXPECT_EQ(dec.d->header.tile_cols_log2, c.cols_log2);
            EXPECT_EQ(dec.d->header.header_size_in_bytes, s.header_size);
        }
    }
}

TEST(Headers, ColourConfiguration) {
    Decoder dec;
    Frame_Plan rgb;
    rgb.profile = 1;
    rgb.color_space = 7;
    ASSERT_EQ(dec.decode(make_frame(rgb)), Vp9_Result::Ok);
    EXPECT_EQ(dec.d->header.subsampling_x, 0);
    EXPECT_EQ(dec.d->header.subsampling_y, 0);
    EXPECT_EQ(dec.d->header.color_range, 1);

    // A profile 0 intra-only frame reads no colour bits: BT.601, studio range, 4:2:0.
    Decoder intra;
    Frame_Plan key;
    key.color_space = 2;
    key.color_range = 1;
    ASSERT_EQ(intra.decode(make_frame(key)), Vp9_Result::Ok);
    Frame_Plan io = inter_frame();
    io.show = false;
    io.intra_only = true;
    io.refresh_frame_flags = 0x02;
    Vp9_Picture pic;
    ASSERT_EQ(intra.decode(make_frame(io), &pic), Vp9_Result::Ok);
    EXPECT_EQ(intra.d->header.color_space, 1);
    EXPECT_EQ(intra.d->header.color_range, 0);
    EXPECT_EQ(pic.intra_only, 1);
    EXPECT_EQ(pic.shown, 0);

    // An inter frame takes its colour from the buffer of its LAST reference only.
    Frame_Plan inter = inter_frame();
    inter.refresh_frame_flags = 0;
    inter.ref_frame_idx[0] = 1; // the intra-only frame
    inter.ref_frame_idx[1] = 0; // the key frame
    ASSERT_EQ(intra.decode(make_frame(inter)), Vp9_Result::Ok);
    EXPECT_EQ(intra.d->header.color_space, 1);
    inter.ref_frame_idx[0] = 0;
    inter.ref_frame_idx[1] = 1;
    ASSERT_EQ(intra.decode(make_frame(inter)), Vp9_Result::Ok);
    EXPECT_EQ(intra.d->header.color_space, 2);
    EXPECT_EQ(intra.d->header.color_range, 1);
}

TEST(Headers, ErrorResilientFrameResetsEveryContext) {
    Decoder dec;
    ASSERT_EQ(dec.decode(make_frame(Frame_Plan{})), Vp9_Result::Ok);
    Vp9_Probs defaults;
    default_probs(defaults);
    for (Vp9_Probs& p : dec.d->saved_probs) p.skip_prob[0] = 7;
    Frame_Plan er = inter_frame();
    er.error_resilient = true;
    er.sign_bias[1] = 1;
    ASSERT_EQ(dec.decode(make_frame(er)), Vp9_Result::Ok);
    for (const Vp9_Probs& p : dec.d->saved_probs)
        EXPECT_EQ(std::memcmp(&p, &defaults, sizeof p), 0);
    EXPECT_EQ(dec.d->keep_counts, 0);
    EXPECT_EQ(dec.d->header.refresh_frame_context, 0);
    // The resets clear the sign biases read just before them.
    EXPECT_EQ(dec.d->header.ref_frame_sign_bias[Golden_Frame], 0);

    // Without error resilience an inter frame needs its saved context.
    Decoder fresh;
    ASSERT_EQ(fresh.decode(make_frame(Frame_Plan{})), Vp9_Result::Ok);
    fresh.d->context_valid[2] = 0;
    Frame_Plan need = inter_frame();
    need.frame_context_idx = 2;
    EXPECT_EQ(fresh.decode(make_frame(need)), Vp9_Result::Missing_Reference);
    need.frame_context_idx = 1;
    need.frame_parallel = false;
    EXPECT_EQ(fresh.decode(make_frame(need)), Vp9_Result::Ok);
    EXPECT_EQ(fresh.d->keep_counts, 1);
}

TEST(Frames, EveryPrefixFailsCleanly) {
    Frame_Plan big;
    big.width = 512;
    big.height = 200;
    big.tile_col_increments = 1;
    big.tile_rows_log2 = 2;
    big.tile_bytes = 128;
    for (const Frame_Plan& s : {Frame_Plan{}, big}) {
        std::vector<uint8_t> f = make_frame(s);
        for (size_t n = 1; n <= f.size(); ++n) {
            SCOPED_TRACE(n);
            Decoder dec(n % 2 ? 0 : 3);
            std::vector<uint8_t> prefix(f.begin(), f.begin() + long(n));
            Vp9_Result r = dec.decode(prefix);
            EXPECT_TRUE(r == Vp9_Result::Truncated || r == Vp9_Result::Invalid ||
                        r == Vp9_Result::Damaged || r == Vp9_Result::Ok)
                << result_name(r);
            if (n == f.size()) { EXPECT_EQ(r, Vp9_Result::Ok); }
        }
    }
}

TEST(Frames, HugeKeyFrameFromTwentyBytes) {
    Frame_Plan s;
    s.width = 8192;
    s.height = 4352;
    s.header_size = 1;
    std::vector<uint8_t> f = make_frame(s);
    f.resize(20);
    Decoder dec;
    Vp9_Result r = dec.decode(f);
    EXPECT_TRUE(r == Vp9_Result::Truncated || r == Vp9_Result::Ok || r == Vp9_Result::Damaged)
        << result_name(r);
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    EXPECT_LT(ru.ru_maxrss, 1024L * 1024); // kilobytes
}

TEST(Packets, SuperframesAndEmptyPackets) {
    Decoder dec;
    Vp9_Picture pic;
    EXPECT_EQ(dec.decode({}, &pic), Vp9_Result::Truncated);
    EXPECT_EQ(pic.width, 0);

    Frame_Plan hidden;
    hidden.show = false;
    hidden.width = 80;
    Frame_Plan shown = inter_frame();
    shown.width = 96;
    // A hidden key frame and a shown inter frame: the shown one is the packet's picture.
    ASSERT_EQ(dec.decode(test::make_superframe({make_frame(hidden), make_frame(shown)}), &pic),
              Vp9_Result::Ok);
    EXPECT_EQ(pic.width, 96);
    EXPECT_EQ(pic.shown, 1);
    EXPECT_EQ(pic.repeated, 0);

    EXPECT_EQ(dec.decode({}, &pic), Vp9_Result::Ok);
    EXPECT_EQ(pic.width, 96);
    EXPECT_EQ(pic.shown, 1);
    EXPECT_EQ(pic.repeated, 1);

    // Only a hidden frame: its picture, not shown.
    ASSERT_EQ(dec.decode(test::make_superframe({make_frame(hidden)}), &pic), Vp9_Result::Ok);
    EXPECT_EQ(pic.width, 80);
    EXPECT_EQ(pic.shown, 0);

    // The second frame fails: its failure, with the first frame's picture.
    Frame_Plan bad;
    bad.sync = 1;
    ASSERT_EQ(dec.decode(test::make_superframe({make_frame(shown), make_frame(bad)}), &pic),
              Vp9_Result::Invalid);
    EXPECT_EQ(pic.width, 96);

    // Show an existing frame: slot 1 still holds the hidden key frame.
    Frame_Plan again;
    again.show_existing = true;
    again.frame_to_show = 1;
    ASSERT_EQ(dec.decode(make_frame(again), &pic), Vp9_Result::Ok);
    EXPECT_EQ(pic.width, 80);
    EXPECT_EQ(pic.repeated, 1);
    EXPECT_EQ(dec.d->last_shown, dec.d->slots[1]);

    // An index whose first byte differs from its last is no index: one frame, whose last
    // tile then ends in those bytes instead of the zeros an encoder pads with (damaged).
    std::vector<uint8_t> one = test::make_superframe({make_frame(shown)});
    one[one.size() - 6] ^= 1;
    EXPECT_EQ(dec.decode(one, &pic), Vp9_Result::Damaged);
    EXPECT_EQ(pic.width, 96);
}

TEST(Buffers, GeometryReuseAndCounts) {
    Decoder dec;
    Frame_Plan tiny;
    tiny.width = 1;
    tiny.height = 1;
    Vp9_Picture pic;
    ASSERT_EQ(dec.decode(make_frame(tiny), &pic), Vp9_Result::Ok);
    const Picture_Buffer& b = dec.d->buffers[dec.d->current];
    EXPECT_EQ(b.planes[0].alloc_width, 64);
    EXPECT_EQ(b.planes[0].stride, 128);
    EXPECT_EQ(b.planes[0].size, 16384);
    EXPECT_EQ(b.planes[0].origin, 4128);
    EXPECT_EQ(b.planes[1].alloc_width, 32);
    EXPECT_EQ(b.planes[1].stride, 96);
    EXPECT_EQ(b.planes[1].size, 96 * 96);
    EXPECT_EQ(b.planes[1].origin, 3104);
    EXPECT_EQ(pic.chroma_width, 1);
    EXPECT_EQ(pic.chroma_height, 1);
    EXPECT_EQ(b.slot_count, 8);

    // 640 and 600 wide share a superblock grid: buffers are reused as they stand.
    Decoder reuse;
    Frame_Plan a;
    a.width = 640;
    a.height = 360;
    a.tile_bytes = 4096;
    Frame_Plan c = a;
    c.width = 600;
    ASSERT_EQ(reuse.decode(make_frame(a)), Vp9_Result::Ok);
    ASSERT_EQ(reuse.decode(make_frame(a)), Vp9_Result::Ok); // the second buffer
    uint8_t* planes[2] = {reuse.d->buffers[0].planes[0].data, reuse.d->buffers[1].planes[0].data};
    for (int i = 0; i < 4; ++i) ASSERT_EQ(reuse.decode(make_frame(i % 2 ? a : c)), Vp9_Result::Ok);
    EXPECT_EQ(reuse.d->buffers[0].planes[0].data, planes[0]);
    EXPECT_EQ(reuse.d->buffers[1].planes[0].data, planes[1]);
    EXPECT_EQ(reuse.d->buffers[2].planes[0].data, nullptr);

    // A 4:4:4 frame landing in a 4:2:0 buffer of the same size gets new planes.
    Frame_Plan full = a;
    full.profile = 1;
    full.subsampling_x = 0;
    full.subsampling_y = 0;
    full.tile_bytes = 8192;
    ASSERT_EQ(reuse.decode(make_frame(full)), Vp9_Result::Ok);
    const Picture_Buffer& f = reuse.d->buffers[reuse.d->current];
    EXPECT_EQ(f.planes[1].alloc_width, f.planes[0].alloc_width);
    EXPECT_EQ(f.subsampling_x, 0);
}

TEST(References, ScalingTable) {
    struct Case {
        int64_t ref_width, frame_width;
        int64_t x_scale; // -1: unusable
    };
    const Case cases[] = {
        {64, 64, 16384}, {128, 64, 32768}, {129, 64, -1},   {4, 64, 1024},
        {3, 64, -1},     {256, 64, -1},    {48, 64, 12288},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.ref_width) + " -> " + std::to_string(c.frame_width));
        Decoder dec;
        Frame_Plan key;
        key.width = 64;
        ASSERT_EQ(dec.decode(make_frame(key)), Vp9_Result::Ok);
        Frame_Plan io = inter_frame();
        io.show = false;
        io.intra_only = true;
        io.width = c.ref_width;
        io.refresh_frame_flags = 0x02;
        ASSERT_EQ(dec.decode(make_frame(io)), Vp9_Result::Ok);
        Frame_Plan inter = inter_frame();
        inter.width = c.frame_width;
        inter.ref_frame_idx[0] = 1; // LAST: the intra-only frame
        inter.ref_frame_idx[1] = 0;
        inter.ref_frame_idx[2] = 0;
        ASSERT_EQ(dec.decode(make_frame(inter)), Vp9_Result::Ok);
        const Ref_Scale& s = dec.d->ref_scale[Last_Frame];
        if (c.x_scale < 0) {
            EXPECT_EQ(s.buffer, -1);
        } else {
            EXPECT_GE(s.buffer, 0);
            EXPECT_EQ(s.x_scale, c.x_scale);
            EXPECT_EQ(s.y_scale, 16384);
            EXPECT_EQ(s.x_step, (c.x_scale * 16) >> 14);
            EXPECT_EQ(s.scaled, c.ref_width != c.frame_width);
        }
        EXPECT_EQ(dec.d->ref_scale[Golden_Frame].x_scale, 16384);
    }

    // Every reference unusable, or one of another subsampling: Bad_Reference.
    Decoder dec;
    Frame_Plan key;
    key.width = 256;
    key.tile_bytes = 256;
    ASSERT_EQ(dec.decode(make_frame(key)), Vp9_Result::Ok);
    Frame_Plan small = inter_frame();
    small.width = 64;
    EXPECT_EQ(dec.decode(make_frame(small)), Vp9_Result::Bad_Reference);
    Frame_Plan io = inter_frame();
    io.show = false;
    io.intra_only = true;
    io.profile = 1;
    io.subsampling_x = 0;
    io.subsampling_y = 0;
    io.width = 256;
    io.tile_bytes = 512;
    io.refresh_frame_flags = 0x04;
    ASSERT_EQ(dec.decode(make_frame(io)), Vp9_Result::Ok);
    Frame_Plan mixed = inter_frame();
    mixed.width = 256;
    mixed.tile_bytes = 256;
    mixed.ref_frame_idx[1] = 2;
    mixed.ref_frame_idx[2] = 0;
    EXPECT_EQ(dec.decode(make_frame(mixed)), Vp9_Result::Bad_Reference);
    mixed.ref_frame_idx[1] = 0;
    EXPECT_EQ(dec.decode(make_frame(mixed)), Vp9_Result::Ok);
}

TEST(Pool, JobsWakeUpsAndFallback) {
    struct Case {
        int64_t threads;
        int64_t width;
        int increments;
        int filter_level;
        Pool_Stats want;
    };
    const Case cases[] = {
        {3, 256, 0, 10, {3, 2, 1, 1}}, // one column and the loop filter
        {3, 1024, 2, 0, {3, 4, 3, 0}}, // four columns, no loop filter
        {3, 64, 0, 0, {3, 1, 0, 0}},   // one job: the calling thread alone
        {1, 1024, 2, 20, {1, 5, 1, 1}},  {0, 1024, 2, 20, {0, 0, 0, 0}}, // no pool at all
        {3, 16384, 4, 5, {3, 65, 3, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.threads) + " threads, width " + std::to_string(c.width));
        Decoder dec(c.threads);
        Frame_Plan s;
        s.width = c.width;
        s.height = 16;
        s.tile_col_increments = c.increments;
        s.filter_level = c.filter_level;
        Vp9_Picture pic;
        ASSERT_EQ(dec.decode(make_frame(s), &pic), Vp9_Result::Ok);
        Pool_Stats st = pool_stats(*dec.d);
        EXPECT_EQ(st.threads, c.want.threads);
        EXPECT_EQ(st.jobs, c.want.jobs);
        EXPECT_EQ(st.woken, c.want.woken);
        EXPECT_EQ(st.lf_job, c.want.lf_job);
        EXPECT_EQ(dec.d->filtered_in_pool, c.want.lf_job);
        // Every tile column painted its own superblocks: the whole picture is written.
        for (int64_t y = 0; y < pic.height; ++y)
            for (int64_t x = 0; x < pic.width; ++x)
                ASSERT_EQ(pic.y[y * pic.y_stride + x], 128) << x << "," << y;
    }
    // 64 tile columns take 64 scratch areas; a later frame of 4 columns reuses four.
    Decoder dec;
    Frame_Plan wide;
    wide.width = 16384;
    wide.height = 16;
    wide.tile_col_increments = 4;
    ASSERT_EQ(dec.decode(make_frame(wide)), Vp9_Result::Ok);
    for (const Tile_Context& t : dec.d->tiles) EXPECT_NE(t.scratch, nullptr);
    Tile_Scratch* first = dec.d->tiles[0].scratch;
    Frame_Plan four = wide;
    four.width = 1024;
    four.tile_col_increments = 2;
    ASSERT_EQ(dec.decode(make_frame(four)), Vp9_Result::Ok);
    EXPECT_EQ(dec.d->tiles[0].scratch, first);
}

TEST(Tiles, SizesAndDamage) {
    // Second of two tiles claims more bytes than remain.
    Frame_Plan s;
    s.width = 512;
    s.tile_col_increments = 1;
    s.tile_bytes = 1;
    std::vector<uint8_t> f = make_frame(s);
    std::vector<uint8_t> cut(f.begin(), f.end() - 1); // the last tile loses its byte
    Decoder a;
    EXPECT_EQ(a.decode(cut), Vp9_Result::Truncated);
    std::vector<uint8_t> big = f;
    big[big.size() - 3] = 9; // the first tile's size field (low byte) says 9 bytes
    Decoder b;
    EXPECT_EQ(b.decode(big), Vp9_Result::Truncated);

    // A tile whose marker bit is set decodes on but makes the frame Damaged, and it stays a
    // reference for the frames after it.
    Frame_Plan one;
    std::vector<uint8_t> g = make_frame(one);
    g[g.size() - size_t(one.tile_bytes)] = 0x80;
    Decoder c;
    Vp9_Picture pic;
    EXPECT_EQ(c.decode(g, &pic), Vp9_Result::Damaged);
    EXPECT_EQ(pic.width, 64);
    EXPECT_EQ(c.d->slots[0], 0);
    EXPECT_EQ(c.decode(make_frame(inter_frame())), Vp9_Result::Ok);

    // A tile whose data runs out many superblock rows before its end is decoded to its end
    // from zero bits: its picture is that of the same tile with those zeros in its data.
    Frame_Plan tall;
    tall.height = 4096;
    tall.tile_bytes = 4096;
    Frame_Plan cut_tall = tall;
    cut_tall.tile_bytes = 1;
    Decoder whole_dec, cut_dec;
    Vp9_Picture whole_pic, cut_pic;
    ASSERT_EQ(whole_dec.decode(make_frame(tall), &whole_pic), Vp9_Result::Ok);
    ASSERT_EQ(cut_dec.decode(make_frame(cut_tall), &cut_pic), Vp9_Result::Damaged);
    ASSERT_EQ(cut_pic.y_length, whole_pic.y_length);
    EXPECT_EQ(std::memcmp(cut_pic.y, whole_pic.y, size_t(whole_pic.y_length)), 0);

    // A partition whose booleans need bits past its bytes (a frame cut short, or a size that
    // is wrong) is Damaged, though far fewer than the 64 bits that stop a tile are missing:
    // this frame's zeros are read from a compressed header of 2 bytes and a tile of 19.
    struct Short_Case {
        const char* what;
        int header_size, tile_bytes;
    };
    for (const Short_Case& k : {Short_Case{"compressed header a byte short", 1, 64},
                                Short_Case{"tile a byte short", 2, 18}}) {
        SCOPED_TRACE(k.what);
        Frame_Plan p;
        p.header_size = k.header_size;
        p.tile_bytes = k.tile_bytes;
        Decoder e;
        EXPECT_EQ(e.decode(make_frame(p), &pic), Vp9_Result::Damaged);
        EXPECT_EQ(pic.width, 64);
    }
}

} // namespace
} // namespace vp9
