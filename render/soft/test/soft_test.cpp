// The CPU renderer without a window: the raster pool and when its threads start, the drawing
// thread with an offscreen target (tiles, damage, captures), CPU textures and their jobs and
// row writes, and starting and stopping the renderer repeatedly.
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>
#include <vector>

#include "render/soft/renderer.h"
#include "render/soft/soft.h"
#include "render/soft/soft_pixels.h"
#include "render/soft/test/draw_support.h"
#include "test/support/scratch.h"

using namespace render;

namespace {

using Env = kivo_test::Env_Scope;

struct Started {
    Renderer r;
    explicit Started(const char* threads = "3") {
        Env e("KA_SOFT_THREADS", threads);
        EXPECT_TRUE(soft_init(r));
    }
    ~Started() { renderer_destroy(r); }
};

// Draws one batch of a frame into the target and waits for it.
Frame_Stats draw(Renderer& r, Render_Target* t, const UI_Batch& b, int64_t w, int64_t h,
                 Capture* capture = nullptr) {
    Soft_Frame* f = soft_frame_make(r, t, b, w, h, soft_clear_word({1, 1, 1, 1}));
    f->capture = capture;
    soft_frame_submit(r, f);
    soft_flush(r);
    soft_wait_idle(r);
    return t->stats;
}

} // namespace

TEST(SoftPool, ThreadCountAndParallelTasks) {
    struct Case {
        const char* value;
        int64_t want; // -1: the processor count rule
    } cases[] = {{"0", 0},     {"-4", 0},    {"200", 63},   {"0x10", 16}, {"1_0", 10},
                 {"0z10", 12}, {"0b101", 5}, {"seven", -1}, {"", -1},     {nullptr, -1}};
    for (auto& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(unset)");
        Env e("KA_SOFT_THREADS", c.value);
        int64_t n = soft_thread_count();
        if (c.want >= 0) EXPECT_EQ(n, c.want);
        else EXPECT_TRUE(n >= 1 && n <= 15);
    }
    for (const char* threads : {"0", "1", "5"}) {
        SCOPED_TRACE(threads);
        Started s(threads);
        std::vector<std::atomic<int>> hits(1000);
        auto task = [](void* data, int64_t i) {
            (*static_cast<std::vector<std::atomic<int>>*>(data))[(size_t)i].fetch_add(1);
        };
        for (int round = 0; round < 20; ++round) soft_parallel(s.r, 1000, &hits, task);
        for (auto& h : hits) ASSERT_EQ(h.load(), 20);
        soft_parallel(s.r, 0, &hits, task);
        EXPECT_EQ(s.r.cpu->pool.threads.len, std::atoi(threads)) << "all started with the renderer";
    }
    // With no raster thread, and with a single task, the tasks run on the caller in index order.
    for (const char* threads : {"0", "-4", "4"}) {
        SCOPED_TRACE(threads);
        Started s(threads);
        struct Seen {
            std::thread::id caller = std::this_thread::get_id();
            std::vector<int64_t> order;
            bool elsewhere = false;
        } seen;
        auto note = [](void* data, int64_t i) {
            auto* v = static_cast<Seen*>(data);
            v->order.push_back(i);
            if (std::this_thread::get_id() != v->caller) v->elsewhere = true;
        };
        if (s.r.cpu->pool.threads.len == 0) {
            soft_parallel(s.r, 5, &seen, note);
            EXPECT_EQ(seen.order, (std::vector<int64_t>{0, 1, 2, 3, 4}));
        }
        seen.order.clear();
        soft_parallel(s.r, 1, &seen, note);
        EXPECT_EQ(seen.order, (std::vector<int64_t>{0}));
        EXPECT_FALSE(seen.elsewhere);
    }
}

// Every task of a group has finished when the call returns, also when a raster thread claimed
// the last one, and groups from several callers at once are all run whole.
TEST(SoftPool, GroupsReturnOnlyWhenEveryTaskFinished) {
    Started s("6");
    for (int round = 0; round < 50; ++round) {
        std::atomic<int> done{0};
        soft_parallel(s.r, 7, &done, [](void* data, int64_t i) {
            if (i == 6) std::this_thread::yield();
            static_cast<std::atomic<int>*>(data)->fetch_add(1);
        });
        ASSERT_EQ(done.load(), 7);
    }
    std::atomic<int> hits{0};
    auto call = [&] {
        for (int round = 0; round < 20; ++round)
            soft_parallel(s.r, 32, &hits, [](void* data, int64_t) {
                static_cast<std::atomic<int>*>(data)->fetch_add(1);
            });
    };
    std::thread a(call), b(call);
    a.join();
    b.join();
    EXPECT_EQ(hits.load(), 2 * 20 * 32);
}

// Frames drawn with the whole pool give the pixels of a renderer without any raster thread.
TEST(SoftPool, PoolDrawsAsTheCallerAlone) {
    const int64_t w = 1000, h = 700;
    UI_Batch b;
    ui_batch_reset(b, w, h);
    for (int y = 0; y < h; y += 7)
        for (int x = 0; x < w; x += 9)
            ui_rect(b, (float)x + 1, (float)y + 1, (float)x + 8, (float)y + 5,
                    {(float)(x % 11) / 11, (float)(y % 13) / 13, 0.5f, 0.7f});
    auto shot = [&](Renderer& r) {
        Render_Target* t = soft_target_offscreen();
        std::vector<uint8_t> px((size_t)(w * h * 4));
        Capture c{px.data(), (int64_t)px.size()};
        draw(r, t, b, w, h, &c);
        soft_target_free(t);
        return px;
    };
    Started alone("0");
    const std::vector<uint8_t> want = shot(alone.r);
    Started s("6");
    EXPECT_EQ(shot(s.r), want) << "with the whole pool";
    EXPECT_EQ(shot(s.r), want) << "drawn again";
    ui_batch_free(b);
}

// A frame that shows nothing new draws no tile, unless the window's pixels were lost since the
// last one: then it draws them all, also when a frame being drawn as the loss was told ended
// after it (once, its end marked the old tiles good again and the window showed holes).
TEST(SoftFrames, LostPixelsAreDrawnWhole) {
    const int64_t w = 130, h = 70, tiles = ((w + 63) / 64) * ((h + 63) / 64);
    struct Case {
        const char* what;
        bool lost, frame_ended_after; // the loss told; a frame in flight ended after it
        int64_t dirty;
    } cases[] = {
        {"nothing lost", false, false, 0},
        {"lost", true, false, tiles},
        {"lost while a frame was drawn", true, true, tiles},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Started s("0");
        Render_Target* t = soft_target_offscreen();
        UI_Batch b;
        ui_batch_reset(b, w, h);
        ui_rect(b, 10, 10, 120, 60, {0.2f, 0.4f, 0.6f, 1});
        draw(s.r, t, b, w, h);
        ASSERT_TRUE(t->hashes_valid.load());
        if (c.lost) t->pixels_lost.store(true);
        if (c.frame_ended_after) t->hashes_valid.store(true); // as that frame's end does
        EXPECT_EQ(draw(s.r, t, b, w, h).dirty_tiles, c.dirty);
        EXPECT_EQ(draw(s.r, t, b, w, h).dirty_tiles, 0) << "and once only";
        ui_batch_free(b);
        soft_target_free(t);
    }
}

// The CPU renderer's copy of a frame keeps the layer start within the commands and stands on
// its own once the batch is reset.
TEST(SoftFrames, CopyKeepsTheLayerStart) {
    const UI_Color white = {1, 1, 1, 1};
    UI_Batch b{};
    ui_batch_reset(b, 800, 600);
    ui_rect(b, 0, 0, 1, 1, white);
    ui_glyph_quad(b, 0, 0, 0, 1, 1, {0, 0}, {1, 1}, white);
    b.split = (int64_t)b.cmds.len;
    ui_rect(b, 0, 0, 1, 1, white);
    b.weight = 0.5f;
    // A split past the end: Under is everything.
    b.split = 99;
    Renderer renderer;
    Soft_Frame* f = soft_frame_make(renderer, nullptr, b, 10, 10, 0);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->ui.over_start, 3);
    EXPECT_EQ(f->ui.cmds.len, 3);
    EXPECT_EQ(f->ui.verts.len, 12);
    EXPECT_EQ(f->ui.glyph_weight, 0.5f);
    ui_batch_reset(b, 10, 10); // the copy stands on its own
    EXPECT_EQ(f->ui.verts.len, 12);
    soft_frame_free(f);
    ui_batch_free(b);
}

TEST(SoftFrames, TilesDamageAndCaptures) {
    Started s;
    Render_Target* t = soft_target_offscreen();
    UI_Batch b;
    ui_batch_reset(b, 200, 150);
    ui_rect(b, 10, 10, 20, 20, {1, 0, 0, 1});
    Frame_Stats first = draw(s.r, t, b, 200, 150);
    EXPECT_EQ(first.dirty_tiles, 4 * 3);
    ASSERT_EQ(first.damage_count, 1);
    EXPECT_EQ(first.damage[0][2], 200); // cut at the frame's edge
    EXPECT_EQ(first.damage[0][3], 150);
    EXPECT_EQ(draw(s.r, t, b, 200, 150).dirty_tiles, 0);
    // Four tiles in a square give one rectangle.
    ui_batch_reset(b, 200, 150);
    ui_rect(b, 10, 10, 20, 20, {1, 0, 0, 1});
    ui_rect(b, 40, 40, 90, 90, {0, 0, 1, 1});
    Frame_Stats square = draw(s.r, t, b, 200, 150);
    EXPECT_EQ(square.dirty_tiles, 4);
    ASSERT_EQ(square.damage_count, 1);
    EXPECT_EQ(std::vector<int64_t>(square.damage[0], square.damage[0] + 4),
              (std::vector<int64_t>{0, 0, 128, 128}));
    // A width of 65 is two tile columns, the second one pixel wide.
    Frame_Stats narrow = draw(s.r, t, b, 65, 64);
    EXPECT_EQ(narrow.dirty_tiles, 2);
    EXPECT_EQ(narrow.damage[0][2], 65);
    // The captured frame is the target's pixels, BGRA bytes.
    std::vector<uint8_t> shot(65 * 64 * 4);
    Capture c{shot.data(), (int64_t)shot.size()};
    draw(s.r, t, b, 65, 64, &c);
    EXPECT_EQ(shot[(15 * 65 + 15) * 4 + 2], 255); // red inside the first rectangle
    EXPECT_EQ(shot[(15 * 65 + 15) * 4 + 0], 0);
    EXPECT_EQ(shot[0], 255); // white clear
    // The same frames with no raster thread give the same pixels.
    Started alone("0");
    Render_Target* t2 = soft_target_offscreen();
    std::vector<uint8_t> shot2(65 * 64 * 4);
    Capture c2{shot2.data(), (int64_t)shot2.size()};
    draw(alone.r, t2, b, 65, 64, &c2);
    EXPECT_EQ(shot, shot2);
    ui_batch_free(b);
    soft_target_free(t);
    soft_target_free(t2);
}

// A tile whose first item is an opaque rectangle is cleared only around the pixels it covers
// wholly; any other first item is drawn over the clear. Each frame follows one that left another
// colour in the drawing thread's tile block, so a clear left out shows as that colour, not as
// white.
TEST(SoftFrames, TilesUnderAFirstRectangleShowTheClearWhereItLeavesAny) {
    struct Case {
        const char* name;
        float x0, y0, x1, y1;
        float alpha;
        uint8_t blend;
        float clip_x1; // of the rectangle's command
        int64_t width; // of the frame (100: a second tile column 36 pixels wide)
    };
    const Case cases[] = {
        {"over the whole tile", 0, 0, 64, 64, 1, 0, 200, 64},
        {"over the frame", -5, -5, 105, 70, 1, 0, 200, 100},
        {"half a pixel short at the right", 0, 0, 63.5f, 64, 1, 0, 200, 64},
        {"half a pixel short at the top", 0, 0.5f, 64, 64, 1, 0, 200, 64},
        {"nearly opaque", 0, 0, 64, 64, 0.99f, 0, 200, 64},
        {"multiplied", 0, 0, 64, 64, 1, 1, 200, 64},
        {"clipped short of the tile", 0, 0, 64, 64, 1, 0, 60, 64},
        {"a pixel in from the top and left", 1, 1, 64, 64, 1, 0, 200, 64},
        {"inside the tile", 3, 5, 40, 30, 1, 0, 200, 64},
        {"inside by fractions", 2.5f, 1.25f, 61.75f, 62.5f, 1, 0, 200, 64},
        {"a pixel in from every edge of the frame", 1, 1, 99, 63, 1, 0, 200, 100},
        {"inside and clipped", 3, 5, 64, 30, 1, 0, 50, 64},
        {"nearly opaque, inside", 3, 5, 40, 30, 0.99f, 0, 200, 64},
    };
    const uint32_t leftovers[2] = {0xFFFF00FF, 0xFF00FF00};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> shots[2];
        for (int k = 0; k < 2; ++k) {
            Started s("0");
            Render_Target* t = soft_target_offscreen();
            UI_Batch b;
            ui_batch_reset(b, c.width, 64);
            const uint32_t v = leftovers[k];
            ui_rect(b, 0, 0, (float)c.width, 64,
                    {(v >> 16 & 255) / 255.0f, (v >> 8 & 255) / 255.0f, (v & 255) / 255.0f, 1});
            draw(s.r, t, b, c.width, 64);
            ui_batch_reset(b, c.width, 64);
            b.blend = c.blend;
            b.clip[2] = c.clip_x1;
            ui_rect(b, c.x0, c.y0, c.x1, c.y1, {0.2f, 0.4f, 0.6f, c.alpha});
            shots[k].resize((size_t)c.width * 64 * 4);
            Capture cap{shots[k].data(), (int64_t)shots[k].size()};
            t->hashes_valid.store(false);
            draw(s.r, t, b, c.width, 64, &cap);
            ui_batch_free(b);
            soft_target_free(t);
        }
        EXPECT_EQ(shots[0], shots[1]);
        // A pixel the rectangle leaves (the clip's, the half pixel's) is the white clear.
        if (c.clip_x1 < 64) { EXPECT_EQ(shots[0][(10 * c.width + 62) * 4 + 1], 255); }
        if (c.x1 == 63.5f) {
            // Half white.
            EXPECT_NEAR(shots[0][(10 * c.width + 63) * 4 + 1], 178, 3);
        }
    }
}

TEST(SoftFrames, ChangedTilesOfALargeFrame) {
    // A frame of many tiles: drawn again unchanged it has no dirty tile; one change marks just
    // the tiles it touches, in the first tile, the middle and the last one, under and over the
    // layer split, an item over many tiles, and one its clip keeps to one tile.
    const int64_t w = 1000, h = 700; // 16 x 11 tiles, the last column and row cut
    auto scene = [&](UI_Batch& b, int changed) {
        ui_batch_reset(b, w, h);
        for (int y = 0; y < 700; y += 35)
            for (int x = 0; x < 1000; x += 50)
                ui_rect(b, (float)x + 2, (float)y + 2, (float)x + 40, (float)y + 30,
                        {(float)(x % 7) / 7, (float)(y % 5) / 5, 0.5f, 1});
        if (changed == 1) ui_rect(b, 3, 3, 6, 6, {1, 1, 1, 1});            // tile 0
        if (changed == 2) ui_rect(b, 500, 330, 530, 340, {0, 0, 0, 1});    // two tiles
        if (changed == 3) ui_rect(b, 990, 690, 999, 699, {1, 0, 0, 1});    // the last tile
        if (changed == 5) ui_rect(b, 100, 100, 900, 600, {0, 0, 1, 0.3f}); // 14 x 9 tiles
        b.clip[2] = 510; // case 2's two tiles cut to the first
        if (changed == 6) ui_rect(b, 500, 330, 530, 340, {0, 0, 0, 1});
        b.clip[2] = (float)w;
        b.split = b.cmds.len;
        if (changed == 4) ui_rect(b, 130, 10, 140, 20, {0, 1, 0, 0.5f}); // over the split
    };
    const struct {
        int changed;
        int64_t dirty;
    } cases[] = {{0, 0}, {1, 1}, {2, 2}, {3, 1}, {4, 1}, {5, 14 * 9}, {6, 1}};
    for (const char* threads : {"0", "3"}) {
        SCOPED_TRACE(threads);
        Started s(threads);
        Render_Target* t = soft_target_offscreen();
        UI_Batch b;
        scene(b, 0);
        EXPECT_EQ(draw(s.r, t, b, w, h).dirty_tiles, 16 * 11);
        for (auto c : cases) {
            SCOPED_TRACE(c.changed);
            scene(b, c.changed);
            EXPECT_EQ(draw(s.r, t, b, w, h).dirty_tiles, c.dirty);
            scene(b, 0);
            EXPECT_EQ(draw(s.r, t, b, w, h).dirty_tiles, c.dirty); // and back
        }
        ui_batch_free(b);
        soft_target_free(t);
    }
}

// A shape command nobody marked is known by its content from one frame to the next: drawn
// again the same it changes no tile, and one of as many vertices whose colour, corner or clip
// differs draws its tiles again, as a target that never had the frame before draws them.
TEST(SoftFrames, UnmarkedShapesChangeWithTheirContent) {
    const int64_t w = 320, h = 128; // 5 x 2 tiles
    struct Change {
        const char* what;
        bool colour, moved, clipped;
        int64_t dirty;
    };
    auto scene = [&](UI_Batch& b, const Change& c) {
        ui_batch_reset(b, w, h);
        if (c.clipped) b.clip[2] = 250; // the last rectangle's tile loses it
        for (int i = 0; i < 10; ++i) {
            const float x = 8 + 30.0f * (float)i, y = i % 2 ? 70.0f : 6.0f;
            const float dx = c.moved && i == 0 ? 1.0f : 0.0f;
            ui_rect(b, x + dx, y, x + 20, y + 40,
                    {c.colour && i == 0 ? 1.0f : 0.0f, 0.3f, 0.6f, 1});
        }
        b.clip[2] = (float)w;
    };
    const Change same{"same", false, false, false, 0};
    const Change cases[] = {
        same,
        {"colour", true, false, false, 1},
        {"corner", false, true, false, 1},
        {"clip", false, false, true, 5 * 2}}; // every item's hash holds its command's clip
    Started s;
    Render_Target* t = soft_target_offscreen();
    UI_Batch b;
    scene(b, same);
    ASSERT_EQ(b.cmds.len, 1); // one command of many vertices
    ASSERT_GE(b.cmds[0].count, 48u);
    EXPECT_EQ(draw(s.r, t, b, w, h).dirty_tiles, 5 * 2);
    std::vector<uint8_t> shot(w * h * 4), fresh(w * h * 4);
    for (const Change& c : cases) {
        SCOPED_TRACE(c.what);
        for (const Change& now : {c, same}) { // the change, and back
            scene(b, now);
            Capture into{shot.data(), (int64_t)shot.size()};
            EXPECT_EQ(draw(s.r, t, b, w, h, &into).dirty_tiles, c.dirty);
            Render_Target* whole = soft_target_offscreen();
            Capture whole_into{fresh.data(), (int64_t)fresh.size()};
            draw(s.r, whole, b, w, h, &whole_into);
            soft_target_free(whole);
            EXPECT_EQ(shot, fresh);
        }
    }
    ui_batch_free(b);
    soft_target_free(t);
}

// The frame loop's hand-over: a taken batch draws what a copied one draws, through frames of
// changing size whose lists are storage kept from earlier frames (a list not emptied before it
// is handed back would draw last frame's items again), and a batch whose lists have their own
// allocator is copied, not taken.
TEST(SoftFrames, TakenBatchesDrawAsCopiedOnes) {
    Started s;
    Render_Target* taken_t = soft_target_offscreen();
    Render_Target* copied_t = soft_target_offscreen();
    const int64_t w = 130, h = 70;
    UI_Batch b;
    auto fill = [&](int frame) {
        ui_batch_reset(b, w, h);
        int n = frame % 3 == 0 ? 40 : frame % 3 == 1 ? 3 : 0; // large, small, empty
        for (int i = 0; i < n; ++i) {
            float x = (float)((i * 37 + frame * 11) % 110), y = (float)((i * 23) % 50);
            ui_round_rect(b, x, y, x + 18, y + 15, 4, {(float)(i % 3) / 2, 0.5f, 1, 0.8f});
        }
        Vec2 line[3] = {{5, 60}, {60, 40 + (float)frame}, {125, 65}};
        ui_line(b, line, false, 1, 2, {0, 0, 0, 1});
        ui_rect(b, 0, 0, 10 + (float)frame, 5, {0, 1, 0, 1});
    };
    auto capture = [&](Render_Target* t, Soft_Frame* f) {
        std::vector<uint8_t> shot((size_t)(w * h * 4));
        Capture c{shot.data(), (int64_t)shot.size()};
        f->capture = &c;
        t->hashes_valid.store(false);
        soft_frame_submit(s.r, f);
        soft_flush(s.r);
        soft_wait_idle(s.r);
        return shot;
    };
    for (int frame = 0; frame < 9; ++frame) {
        SCOPED_TRACE(frame);
        fill(frame);
        auto copied = capture(copied_t, soft_frame_make(s.r, copied_t, b, w, h, 0xFFFFFFFF));
        auto taken = capture(taken_t, soft_frame_take(s.r, taken_t, b, w, h, 0xFFFFFFFF));
        EXPECT_EQ(copied, taken);
        EXPECT_EQ(b.cmds.len + b.verts.len + b.glyph_verts.len + b.image_verts.len, 0);
    }
    // The batch is still a batch after the last take: drawn into and freed as usual.
    fill(0);
    EXPECT_GT(b.cmds.len, 0);
    ui_batch_free(b);

    struct Own {
        int frees = 0;
        static void* resize(void* state, void* old, size_t, size_t size, size_t) {
            if (size == 0) {
                ++static_cast<Own*>(state)->frees;
                std::free(old);
                return nullptr;
            }
            return std::realloc(old, size);
        }
    } own;
    UI_Batch mine;
    ui_batch_use_allocator(mine, {&Own::resize, &own});
    ui_batch_reset(mine, w, h);
    ui_rect(mine, 20, 20, 40, 40, {1, 0, 0, 1});
    int64_t cmds = mine.cmds.len;
    auto from_own = capture(taken_t, soft_frame_take(s.r, taken_t, mine, w, h, 0xFFFFFFFF));
    EXPECT_EQ(mine.cmds.len, cmds); // copied: the batch keeps its lists
    EXPECT_EQ(own.frees, 0);        // and the renderer freed none of its storage
    EXPECT_EQ(from_own, capture(copied_t, soft_frame_make(s.r, copied_t, mine, w, h, 0xFFFFFFFF)));
    ui_batch_free(mine);
    EXPECT_GT(own.frees, 0);
    soft_target_free(taken_t);
    soft_target_free(copied_t);
}

// A typed key's frames, handed over as the frame loop does and drawn by the flushing thread:
// once the first few have made the lists, frame records and batch storage, the next ones ask
// the renderer's allocator for nothing.
TEST(SoftFrames, SteadyFramesAllocateNothing) {
    struct Counted {
        int64_t asks = 0;
        static void* resize(void* state, void* old, size_t, size_t size, size_t) {
            if (size == 0) {
                std::free(old);
                return nullptr;
            }
            ++static_cast<Counted*>(state)->asks;
            return std::realloc(old, size);
        }
    } counted;
    const base::Allocator a{&Counted::resize, &counted};
    Started s; // after the allocator's state, which its lists are freed through
    s.r.cpu->allocator = a;
    Render_Target* t = soft_target_offscreen();
    const int64_t w = 320, h = 200;
    UI_Batch b;
    ui_batch_use_allocator(b, a);
    auto frame = [&](int k) {
        ui_batch_reset(b, w, h);
        ui_rect(b, 0, 0, (float)w, (float)h, {0.1f, 0.1f, 0.1f, 1});
        for (int row = 0; row < 10; ++row)
            ui_rect(b, 4, 4 + 18 * (float)row, 4 + 9 * (float)(row == 3 ? k % 30 : 20),
                    18 + 18 * (float)row, {0.8f, 0.8f, 0.7f, 1});
        ui_rect(b, 4 + 9 * (float)(k % 30), 58, 13 + 9 * (float)(k % 30), 72, {1, 1, 1, 1});
        soft_frame_submit(s.r, soft_frame_take(s.r, t, b, w, h, 0xFF101010));
        soft_flush(s.r);
        soft_wait_idle(s.r);
    };
    for (int k = 0; k < 8; ++k) frame(k);
    counted.asks = 0;
    for (int k = 8; k < 40; ++k) frame(k);
    EXPECT_EQ(counted.asks, 32) << "each flush's list of frames, and nothing else";
    ui_batch_free(b);
    soft_wait_idle(s.r);
    soft_target_free(t);
}

// Flushed while the drawing thread still has a large frame, the next one is drawn after it, so
// the last frame flushed is the one left on the screen.
TEST(SoftFrames, BatchesAreDrawnInFlushOrder) {
    Started caller;
    // A large frame on the drawing thread, then a small one flushed behind it.
    Render_Target* big = soft_target_offscreen();
    const int64_t bw = 3000, bh = 2000;
    UI_Batch large;
    ui_batch_reset(large, bw, bh);
    for (int i = 0; i < 400; ++i)
        ui_round_rect(large, (float)(i * 7 % 2900), (float)(i * 13 % 1900),
                      (float)(i * 7 % 2900 + 90), (float)(i * 13 % 1900 + 80), 9,
                      {0.2f, (float)(i % 3) / 2, 0.7f, 0.6f});
    soft_frame_submit(caller.r, soft_frame_make(caller.r, big, large, bw, bh, 0xFFFFFFFF));
    soft_flush(caller.r);
    ui_batch_reset(large, bw, bh);
    ui_rect(large, 0, 0, 50, 50, {1, 0, 0, 1});
    soft_frame_submit(caller.r, soft_frame_make(caller.r, big, large, bw, bh, 0xFFFFFFFF));
    soft_flush(caller.r);
    soft_wait_idle(caller.r);
    const uint32_t* px = big->draw_pixels;
    EXPECT_EQ(px[10 * bw + 10] & 0xFFFFFF, 0xFF0000u) << "the small frame's red square";
    EXPECT_EQ(px[60 * bw + 60], 0xFFFFFFFFu) << "nothing left of the large frame";
    ui_batch_free(large);
    soft_target_free(big);
}

// A frame the drawing thread takes and cannot draw (planted here: a run named bare that the
// renderer never held, as a frame handed over just before the renderer dropped it) leaves the
// window behind its content: the window is told once per run of such frames, and its next
// hand-over names no run as held, so that the frame after it comes whole and draws right.
TEST(SoftFrames, LostFramesAskForAWholeOne) {
    struct Case {
        const char* name;
        int lost; // planted frames in a row
    } cases[] = {{"drawn", 0}, {"lost", 1}, {"lost twice in a row", 2}};
    const int64_t w = 200, h = 140;
    const uint32_t clear = 0xFF202020;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Started s;
        Render_Target* t = soft_target_offscreen();
        const uint64_t serial = ui_kept_serial();
        UI_Batch b;
        ui_batch_use_allocator(b, s.r.cpu->allocator);
        auto build = [&](UI_Batch& into, int typed, bool planted) {
            ui_batch_reset(into, w, h);
            const int64_t first = into.cmds.len;
            into.clip[2] = 100;
            ui_rect(into, 0, 0, 100, (float)h, {0.2f, 0.3f, 0.6f, 1});
            ui_round_rect(into, 10, 10, 90, 60, 6, {0.9f, 0.5f, 0.1f, 0.8f});
            into.clip[2] = (float)w;
            EXPECT_TRUE(ui_batch_kept(into, first, into.cmds.len,
                                      planted ? ui_kept_serial() : serial, planted));
            ui_rect(into, 110 + (float)typed * 9, 20, 118 + (float)typed * 9, 36, {1, 1, 1, 1});
        };
        auto hand_over = [&](Soft_Frame* f) {
            ASSERT_TRUE(f);
            soft_frame_submit(s.r, f);
            soft_flush(s.r);
            soft_wait_idle(s.r);
        };
        for (int k = 0; k < 2; ++k) {
            build(b, k, false);
            hand_over(soft_frame_take(s.r, t, b, w, h, clear));
        }
        EXPECT_EQ(b.held.len, 1) << "the run is held after two frames";
        UI_Batch planted;
        for (int k = 0; k < c.lost; ++k) {
            build(planted, 2 + k, true);
            hand_over(soft_frame_make(s.r, t, planted, w, h, clear));
            EXPECT_FALSE(t->stats.drawn);
        }
        ui_batch_free(planted);
        EXPECT_EQ(soft_frame_lost(t), c.lost > 0);
        EXPECT_FALSE(soft_frame_lost(t)) << "told once";
        build(b, 5, false);
        const std::vector<uint32_t> want = render_test::draw_items(s.r, b, w, h, clear);
        std::vector<uint8_t> shot((size_t)(w * h * 4));
        Capture cap{shot.data(), (int64_t)shot.size()};
        Soft_Frame* f = soft_frame_take(s.r, t, b, w, h, clear);
        EXPECT_EQ(b.held.len, c.lost > 0 ? 0 : 1);
        f->capture = &cap;
        hand_over(f);
        EXPECT_TRUE(t->stats.drawn);
        EXPECT_EQ(std::memcmp(shot.data(), want.data(), shot.size()), 0);
        EXPECT_FALSE(soft_frame_lost(t));
        // Lost again after a drawn frame: told again.
        if (c.lost > 0) {
            build(planted, 6, true);
            hand_over(soft_frame_make(s.r, t, planted, w, h, clear));
            ui_batch_free(planted);
            EXPECT_TRUE(soft_frame_lost(t));
        }
        ui_batch_free(b);
        soft_target_free(t);
    }
}

TEST(SoftTextures, LevelsDirtyAndWrites) {
    Soft_Texture* one = soft_texture_new(1, 1, 3);
    ASSERT_EQ(one->levels.len, 3);
    for (auto& l : one->levels) EXPECT_EQ(l.width * l.height, 1);
    soft_texture_free(one);
    // 5 x 3 with two levels: level 1 is 2 x 1; its pixel (1, 0) averages columns 2 and 3.
    Soft_Texture* t = soft_texture_new(5, 3, 2);
    ASSERT_EQ(t->levels[1].width, 2);
    ASSERT_EQ(t->levels[1].height, 1);
    uint32_t* p = t->levels[0].pixels;
    p[2] = 0x04040404, p[3] = 0x08080808, p[7] = 0x0C0C0C0C, p[8] = 0x10101010;
    soft_texture_mips(t);
    EXPECT_EQ(t->levels[1].pixels[1], 0x0A0A0A0Au);
    soft_texture_dirty(t, -10, -10, 5, 5);
    EXPECT_EQ(std::vector<int32_t>(t->dirty, t->dirty + 4), (std::vector<int32_t>{0, 0, 5, 3}));
    soft_texture_free(t);
    Soft_Texture* d = soft_texture_new(4, 4, 1);
    soft_texture_dirty(d, 0, 0, 2, 2);
    soft_texture_dirty(d, 3, 3, 4, 4);
    EXPECT_EQ(std::vector<int32_t>(d->dirty, d->dirty + 4), (std::vector<int32_t>{0, 0, 4, 4}));
    EXPECT_EQ(d->version.load(), 2);
    // Rows with x < 0 write nothing; rows past the right edge are cut.
    uint8_t red[16] = {255, 0, 0, 255, 255, 0, 0, 255, 255, 0, 0, 255, 255, 0, 0, 255};
    soft_texture_write_rows(d, -1, 0, 4, 1, true, red, 16);
    EXPECT_EQ(d->levels[0].pixels[0], 0u);
    soft_texture_write_rows(d, 2, 1, 4, 1, true, red, 16);
    EXPECT_EQ(d->levels[0].pixels[4 + 2], 0xFFFF0000u);
    EXPECT_EQ(d->levels[0].pixels[4 + 3], 0xFFFF0000u);
    EXPECT_EQ(d->levels[0].pixels[8], 0u);
    // A source shorter than the rows writes the pixels it holds; the rest keep theirs (whole
    // pixels only: 25 bytes are 6 pixels).
    for (int64_t bytes : {24, 25}) {
        for (int64_t i = 0; i < 16; ++i) d->levels[0].pixels[i] = 0xFF00FF00u;
        uint8_t reds[25];
        for (int i = 0; i < 25; ++i) reds[i] = red[i % 16];
        soft_texture_write_rows(d, 0, 1, 4, 2, true, reds, bytes);
        for (int64_t i = 0; i < 16; ++i)
            EXPECT_EQ(d->levels[0].pixels[i], i >= 4 && i < 10 ? 0xFFFF0000u : 0xFF00FF00u)
                << bytes << " bytes, pixel " << i;
    }
    soft_texture_free(d);
}

// RGBA bytes to the textures' B, G, R, A words, four pixels a step with a tail: every count
// around the step gives each pixel's own bytes, and a short source fills whole pixels only.
TEST(SoftTextures, PixelCopySwapsRedAndBlue) {
    struct Case {
        int64_t count, length;
    } cases[] = {{0, 0},  {1, 4},  {3, 12},  {4, 16},  {5, 20}, {7, 28},
                 {8, 32}, {9, 36}, {17, 68}, {16, 30}, {6, 100}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.count) + " pixels from " + std::to_string(c.length));
        std::vector<uint8_t> src((size_t)c.length);
        for (size_t i = 0; i < src.size(); ++i) src[i] = uint8_t(i * 37 + 11);
        std::vector<uint32_t> dst((size_t)c.count + 1, 0xDEADBEEFu);
        soft_pixels_copy(dst.data(), c.count, src.data(), c.length, true);
        const int64_t whole = std::min(c.count, c.length / 4);
        for (int64_t i = 0; i < c.count + 1; ++i) {
            const uint8_t* p = src.data() + 4 * i;
            const uint32_t want =
                i < whole ? uint32_t(p[3]) << 24 | uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2]
                          : 0xDEADBEEFu;
            EXPECT_EQ(dst[(size_t)i], want) << "pixel " << i;
        }
    }
}

TEST(SoftTextures, UploadsAndWritesWaitForTheDrawingThread) {
    Started s;
    Texture* tex = texture_create(s.r, 2, 2, 1, format_r8g8b8a8_unorm);
    std::vector<uint8_t> green(16), blue(16);
    for (int i = 0; i < 4; ++i) green[4 * i + 1] = 255, green[4 * i + 3] = 255;
    for (int i = 0; i < 4; ++i) blue[4 * i + 2] = 255, blue[4 * i + 3] = 255;
    texture_upload(s.r, tex, green.data(), 15); // too short: ignored
    texture_upload(s.r, tex, green.data(), 16);
    texture_upload(s.r, tex, blue.data(), 16);
    // Nothing changes until a frame carries the jobs; then they run in order.
    EXPECT_EQ(tex->cpu->levels[0].pixels[0], 0u);
    Render_Target* t = soft_target_offscreen();
    UI_Batch b;
    ui_batch_reset(b, 8, 8);
    draw(s.r, t, b, 8, 8);
    EXPECT_EQ(tex->cpu->levels[0].pixels[0], 0xFF0000FFu);
    // Rows written from another thread are applied between frames, not while tiles draw.
    soft_texture_write_rows(tex->cpu, 0, 0, 1, 1, true, green.data(), 4);
    EXPECT_EQ(tex->cpu->levels[0].pixels[0], 0xFF0000FFu);
    draw(s.r, t, b, 8, 8);
    EXPECT_EQ(tex->cpu->levels[0].pixels[0], 0xFF00FF00u);
    texture_destroy(s.r, tex);
    ui_batch_free(b);
    soft_target_free(t);
}

// The CPU renderer stopped (another back end takes the windows) with uploads no frame took
// yet: they are applied, so the next back end draws the textures as they were last written.
TEST(SoftTextures, StopAppliesTheUploadsNoFrameTook) {
    Renderer r;
    ASSERT_TRUE(soft_init(r));
    Texture* tex = texture_create(r, 2, 2, 1, format_r8g8b8a8_unorm);
    Texture* old = texture_create(r, 2, 2, 1, format_r8g8b8a8_unorm);
    std::vector<uint8_t> blue(16);
    for (int i = 0; i < 4; ++i) blue[4 * i + 2] = 255, blue[4 * i + 3] = 255;
    texture_upload(r, tex, blue.data(), 16);
    texture_retire(r, old); // freed by the stop (the leak checker would tell)
    EXPECT_EQ(tex->cpu->levels[0].pixels[0], 0u);
    soft_stop(r);
    EXPECT_EQ(tex->cpu->levels[0].pixels[0], 0xFF0000FFu);
    EXPECT_EQ(tex->cpu->levels[0].pixels[3], 0xFF0000FFu);
    texture_destroy(r, tex);
    renderer_destroy(r);
}

TEST(SoftRenderer, StartsAndStopsWithoutLeftovers) {
    // Switching renderers many times leaves no thread, texture or frame behind (the sanitizer
    // build checks the memory).
    for (int i = 0; i < 10; ++i) {
        Started s(i % 2 ? "2" : "0");
        Render_Target* t = soft_target_offscreen();
        UI_Batch b;
        ui_batch_reset(b, 64, 64);
        ui_round_rect(b, 4, 4, 60, 60, 8, {0, 0, 0, 1});
        Soft_Frame* f = soft_frame_make(s.r, t, b, 64, 64, 0);
        soft_frame_submit(s.r, f);
        // Left unflushed on purpose: the stop hands it over and waits for it.
        soft_stop(s.r);
        ui_batch_free(b);
        soft_target_free(t);
    }
}

// A GPU back end on the drawing thread (as OpenGL is) frees a window's surface as a batch
// begins: freeing the window's target returns once that is done, so the surface never
// outlives the window it draws into.
TEST(SoftTargets, FreeingAWindowWaitsForItsGpuSurface) {
    struct Fake {
        std::mutex lock;
        std::vector<void*> dead, destroyed; // destroyed on the drawing thread
    } fake;
    Soft_Backend back;
    Soft_Backend* b = &back;
    b->data = &fake;
    b->start = b->end = [](void*) {};
    b->begin = [](void* d) {
        auto& f = *static_cast<Fake*>(d);
        std::lock_guard hold(f.lock);
        f.destroyed.insert(f.destroyed.end(), f.dead.begin(), f.dead.end());
        f.dead.clear();
    };
    b->draw = [](void*, Soft_Frame*, bool) {};
    b->surface_dead = [](void* d, void* surface) {
        auto& f = *static_cast<Fake*>(d);
        std::lock_guard hold(f.lock);
        f.dead.push_back(surface);
    };
    b->texture_dead = [](void*, int64_t) {};
    b->destroy = [](void*) {};
    Renderer r;
    ASSERT_TRUE(soft_init(r, b));
    int surface = 0;
    Render_Target* t = soft_target_offscreen();
    t->gpu_surface = &surface;
    t->gpu_backend = b;
    soft_target_free(t);
    {
        std::lock_guard hold(fake.lock);
        EXPECT_TRUE(fake.dead.empty());
        EXPECT_EQ(fake.destroyed, std::vector<void*>{&surface});
    }
    renderer_destroy(r);
}
