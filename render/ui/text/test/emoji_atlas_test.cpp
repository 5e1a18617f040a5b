// The colour emoji atlas: size snapping and keys, the font checks' messages through the worker
// (given once), reloading only for a new path, requests asked once and answered by the worker
// on Noto Color Emoji (clusters of any length), emoji asked about while the font is being opened
// waiting for it, and page placement with its reset when the pages are full.
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "render/ui/text/emoji_atlas.h"

using namespace render;

namespace {

std::string fixture(const char* name) {
    return std::string(KIVO_SOURCE_DIR "/kivopdf/emoji/test/fonts/") + name;
}
const char* noto = "/usr/share/fonts/truetype/noto/NotoColorEmoji.ttf";

// Waits (at most 30 s) until the atlas has left None and Loading.
Emoji_State settle(Emoji_Atlas& a) {
    for (int i = 0; i < 3000; ++i) {
        auto s = Emoji_State(a.state.load());
        if (s != Emoji_State::None && s != Emoji_State::Loading) return s;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return Emoji_State(a.state.load());
}

// Waits (at most 30 s) until the worker has answered `key`; its entry then.
Emoji_Entry answered(Emoji_Atlas& a, uint64_t key) {
    for (int i = 0; i < 3000; ++i) {
        {
            std::shared_lock hold(a.lock);
            auto it = a.entries.find(key);
            if (it != a.entries.end()) return it->second;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return Emoji_Entry{.page = -3};
}

} // namespace

TEST(EmojiAtlas, SizeSnappingAndKeys) {
    struct Case {
        float size;
        int64_t px;
    };
    static const Case cases[] = {{17, 16}, {100, 96}, {300, 256}, {2, 4}, {64, 60}, {70, 64}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        EXPECT_EQ(emoji_px(c.size), c.px);
    }
    EXPECT_EQ(emoji_key("", 0), 0xcbf29ce484222325ull);
    EXPECT_NE(emoji_key("a", 16), emoji_key("a", 24));
    uint64_t k = emoji_key("x", 16);
    EXPECT_EQ(emoji_colour_key(k, 1, 2, 3) & 1, 1u);
    EXPECT_NE(emoji_colour_key(k, 1, 2, 3), emoji_colour_key(k, 3, 2, 1));
}

TEST(EmojiAtlas, FontChecksThroughTheWorker) {
    char tmpl[] = "/tmp/emojiatlas-XXXXXX";
    ASSERT_TRUE(mkdtemp(tmpl));
    struct Case {
        std::string path;
        Emoji_State state;
        const char* message;
    };
    const Case cases[] = {
        {fixture("colr0.ttf"), Emoji_State::Ready, ""},
        {std::string(tmpl) + "/missing.ttf", Emoji_State::Failed,
         "The colour emoji font could not be read from its folder."},
        {tmpl, Emoji_State::Failed, "The colour emoji font could not be read from its folder."},
        {fixture("colr0.woff"), Emoji_State::Failed,
         "The emoji font is packed as WOFF or WOFF2, which KivoPDF does not read for emoji."},
        {fixture("upem15.ttf"), Emoji_State::Failed,
         "The emoji font is damaged: a table it needs is missing or cut short."},
        {fixture("plain.ttf"), Emoji_State::Failed,
         "The font has no colour emoji tables (COLR, CBDT or sbix)."},
        {fixture("cff_colr.otf"), Emoji_State::Failed,
         "The emoji font draws its shapes with CFF outlines, which KivoPDF does not read for "
         "colour emoji."},
    };
    Emoji_Atlas a;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        emoji_font_set(a, c.path);
        EXPECT_EQ(settle(a), c.state);
        EXPECT_EQ(emoji_error_take(a), c.message);
        EXPECT_EQ(emoji_error_take(a), "") << "the message is given once";
    }
    // the same path again does not reload; another path does, dropping every entry
    emoji_font_set(a, fixture("colr0.ttf"));
    ASSERT_EQ(settle(a), Emoji_State::Ready);
    int64_t gen = a.generation;
    emoji_font_set(a, fixture("colr0.ttf"));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(a.generation, gen);
    emoji_font_set(a, fixture("cbdt.ttf"));
    ASSERT_EQ(settle(a), Emoji_State::Ready);
    EXPECT_EQ(a.generation, gen + 1);
    emoji_stop(a, nullptr);
    rmdir(tmpl);
}

TEST(EmojiAtlas, RequestsAskedOnceAndAnswered) {
    if (!std::ifstream(noto)) GTEST_SKIP() << "fonts-noto-color-emoji is not installed";
    Emoji_Atlas a;
    emoji_font_set(a, noto);
    ASSERT_EQ(settle(a), Emoji_State::Ready);
    const std::string family = "👨‍👩‍👧";
    Emoji_Info info = emoji_cluster_info(a, family);
    EXPECT_TRUE(info.found);
    EXPECT_NEAR(info.advance, 2550.0 / 2048 * 0.94, 0.001) << "Noto advances 2550 of 2048 units";
    EXPECT_FALSE(emoji_cluster_info(a, "A").found);
    UI_Batch b;
    ui_batch_reset(b, 100, 100);
    EXPECT_FALSE(ui_emoji(b, a, family, 0, 20, 17, {1, 1, 1, 1}));
    EXPECT_FALSE(ui_emoji(b, a, family, 30, 20, 17, {1, 1, 1, 1}));
    ASSERT_EQ(b.emoji_reqs.len, 1) << "drawn twice, asked once";
    EXPECT_EQ(b.emoji_reqs[0].px, 16);
    EXPECT_TRUE(ui_emoji_request(b, a));
    EXPECT_FALSE(ui_emoji_request(b, a)) << "already pending or answered";
    uint64_t key = emoji_key(family, 16);
    Emoji_Entry e;
    for (int i = 0; i < 3000; ++i) {
        {
            std::shared_lock hold(a.lock);
            auto it = a.entries.find(key);
            if (it != a.entries.end()) {
                e = it->second;
                break;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(e.page, 0);
    EXPECT_GT(e.top, 0.5f);
    EXPECT_LT(e.bottom, 0.0f);
    EXPECT_GT(e.right - e.left, 1.0f);
    ASSERT_TRUE(a.pages[0]);
    EXPECT_EQ(a.pages[0]->regions.size(), 1u);
    // placed, its page not uploaded: not drawable yet
    ui_batch_reset(b, 100, 100);
    EXPECT_FALSE(ui_emoji(b, a, family, 0, 20, 17, {1, 1, 1, 1}));
    EXPECT_EQ(b.emoji_reqs.len, 0);
    // a cluster the font cannot draw is answered with page -1 and then drawn as nothing
    ui_batch_reset(b, 100, 100);
    EXPECT_FALSE(ui_emoji(b, a, "A", 0, 20, 17, {1, 1, 1, 1}));
    EXPECT_TRUE(ui_emoji_request(b, a));
    for (int i = 0; i < 3000; ++i) {
        ui_batch_reset(b, 100, 100);
        if (ui_emoji(b, a, "A", 0, 20, 17, {1, 1, 1, 1})) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(b.cmds.len, 0);
    ui_batch_free(b);
    emoji_stop(a, nullptr);
}

// A cluster is asked for whatever its length: nine people joined by zero-width joiners take 60
// bytes, and the request holds them all although the text drawn is gone when it is handed over.
TEST(EmojiAtlas, LongClustersAreAskedForWhole) {
    if (!std::ifstream(noto)) GTEST_SKIP() << "fonts-noto-color-emoji is not installed";
    Emoji_Atlas a;
    emoji_font_set(a, noto);
    ASSERT_EQ(settle(a), Emoji_State::Ready);
    std::string chain = "👨";
    for (const char* p : {"👩", "👧", "👦", "👨", "👩", "👧", "👦", "👶"})
        chain += "\u200d" + std::string(p);
    ASSERT_EQ(chain.size(), 60u);
    UI_Batch b;
    ui_batch_reset(b, 100, 100);
    {
        std::string drawn = chain;
        EXPECT_FALSE(ui_emoji(b, a, drawn, 0, 20, 17, {1, 1, 1, 1}));
        drawn.assign(drawn.size(), 'x');
    }
    ASSERT_EQ(b.emoji_reqs.len, 1);
    const Emoji_Request& q = b.emoji_reqs[0];
    EXPECT_EQ(std::string(b.emoji_text.data + q.text_at, size_t(q.text_len)), chain);
    EXPECT_TRUE(ui_emoji_request(b, a));
    EXPECT_GE(answered(a, emoji_key(chain, 16)).page, 0) << "placed on a page";
    ui_batch_reset(b, 100, 100);
    EXPECT_EQ(b.emoji_text.len, 0);
    ui_batch_free(b);
    emoji_stop(a, nullptr);
}

// An emoji drawn in the text colour is made once for each colour it is drawn in: a second
// colour is asked for although the cluster's key already holds the colour mark, while a batch
// that asked for a colour before it was made queues nothing once it is.
TEST(EmojiAtlas, TextColouredEmojiIsMadeForEachColour) {
    Emoji_Atlas a;
    emoji_font_set(a, fixture("colr0.ttf"));
    ASSERT_EQ(settle(a), Emoji_State::Ready);
    const std::string fg = "\U0001F601"; // one layer in the text colour
    const uint64_t key = emoji_key(fg, emoji_px(17));
    const UI_Color white{1, 1, 1, 1}, red{1, 0, 0, 1};
    UI_Batch b, stale;
    ui_batch_reset(b, 100, 100);
    ui_batch_reset(stale, 100, 100);
    EXPECT_FALSE(ui_emoji(b, a, fg, 0, 20, 17, white));
    EXPECT_FALSE(ui_emoji(stale, a, fg, 0, 20, 17, white));
    EXPECT_TRUE(ui_emoji_request(b, a));
    EXPECT_EQ(answered(a, key).page, -2) << "the picture depends on the text colour";
    EXPECT_GE(answered(a, emoji_colour_key(key, 255, 255, 255)).page, 0);
    EXPECT_FALSE(ui_emoji_request(stale, a)) << "white is made already";

    ui_batch_reset(b, 100, 100);
    EXPECT_FALSE(ui_emoji(b, a, fg, 0, 20, 17, red));
    ASSERT_EQ(b.emoji_reqs.len, 1);
    EXPECT_TRUE(ui_emoji_request(b, a)) << "red is not made yet";
    EXPECT_GE(answered(a, emoji_colour_key(key, 255, 0, 0)).page, 0);
    ui_batch_free(b);
    ui_batch_free(stale);
    emoji_stop(a, nullptr);
}

TEST(EmojiAtlas, PagesFillThenReset) {
    Emoji_Atlas a;
    emoji::Emoji_Picture big;
    big.width = big.height = 1022;
    big.ppem = 1000;
    big.rgba.assign(size_t(1022 * 1022 * 4), 255);
    std::unique_lock hold(a.lock);
    for (int i = 0; i < emoji_pages; ++i) EXPECT_EQ(emoji_place(a, big).page, i);
    int64_t gen = a.generation;
    Emoji_Entry e = emoji_place(a, big);
    EXPECT_EQ(e.page, 0) << "the fifth page drops every picture";
    EXPECT_EQ(a.generation, gen + 1);
    EXPECT_FLOAT_EQ(e.uv0.x, 1.0f / 1024);
    ASSERT_EQ(a.pages[0]->regions.size(), 1u);
    EXPECT_EQ(a.pages[0]->regions[0].x, 0);
    EXPECT_EQ(a.pages[0]->regions[0].y, 0);
    // A picture in the text colour that needs the reset keeps its key's colour mark, so drawing
    // finds it instead of asking for it again.
    for (int i = 1; i < emoji_pages; ++i) EXPECT_EQ(emoji_place(a, big).page, i);
    Emoji_Queued q;
    q.key = emoji_key("\u2764", 32);
    q.r = 10, q.g = 20, q.b = 30;
    big.foreground_used = true;
    emoji_answer(a, q, big);
    EXPECT_EQ(a.generation, gen + 2);
    ASSERT_EQ(a.entries.count(q.key), 1u);
    EXPECT_EQ(a.entries[q.key].page, -2);
    EXPECT_EQ(a.entries[emoji_colour_key(q.key, 10, 20, 30)].page, 0);
    big.width = 1023;
    EXPECT_EQ(emoji_place(a, big).page, -1);
    hold.unlock();
    emoji_stop(a, nullptr);
}

TEST(EmojiAtlas, EmojiWaitAsLongAsTheFontIsBeingOpened) {
    const std::string family = "👨‍👩‍👧";
    struct Case {
        std::string path;
        Emoji_State settled;
    };
    std::vector<Case> cases = {{"/nonexistent/NotoColorEmoji.ttf", Emoji_State::Failed}};
    if (std::ifstream(noto)) cases.push_back({noto, Emoji_State::Ready});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        Emoji_Atlas a;
        emoji_font_set(a, c.path);
        // Asked right after the font is chosen, before the worker may have begun: an emoji
        // waits (its row would otherwise keep the text faces' glyph once the font is open).
        const Emoji_Info first = emoji_cluster_info(a, family);
        if (c.settled == Emoji_State::Ready) { EXPECT_TRUE(first.pending || first.found); }
        EXPECT_FALSE(emoji_cluster_info(a, "A").pending) << "not an emoji: nothing to wait for";
        ASSERT_EQ(settle(a), c.settled);
        // Over: found, or drawn from the text faces when the font failed; never waiting on.
        const Emoji_Info after = emoji_cluster_info(a, family);
        EXPECT_FALSE(after.pending);
        EXPECT_EQ(after.found, c.settled == Emoji_State::Ready);
        emoji_stop(a, nullptr);
    }
    Emoji_Atlas none;
    emoji_font_set(none, "");
    EXPECT_FALSE(emoji_cluster_info(none, family).pending) << "no font chosen";
    emoji_stop(none, nullptr);
}
