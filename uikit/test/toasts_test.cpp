// The toast stack: toasts pushed, replaced, aged (not under the pointer, not while none was
// shown), wrapped into lines and laid out with their "more" card and hit regions, drawn through
// a painter whose text procedure records what it is asked to write.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/utf8.h"
#include "uikit/toasts.h"

namespace {

using namespace uikit;

// Every character 7 px wide at size 13, in proportion at other sizes; the texts written kept.
struct Recorder {
    render::UI_Batch batch;
    std::vector<std::string> texts;
    std::vector<UI_Color> inks; // beside texts
    Recorder() { render::ui_batch_reset(batch, 1000, 700); }
    ~Recorder() { render::ui_batch_free(batch); }
};

Painter recording(Recorder& r) {
    Painter p;
    p.batch = &r.batch;
    p.user = &r;
    p.colours.background = {0.1f, 0.1f, 0.1f, 1};
    p.colours.foreground = {0.9f, 0.9f, 0.9f, 1};
    p.measure = [](void*, std::string_view t, float size) {
        return (float)base::utf8_count(t) * 7 * size / 13;
    };
    p.text = [](void* u, render::UI_Batch&, std::string_view t, float, float, float size,
                UI_Color c) {
        static_cast<Recorder*>(u)->texts.emplace_back(t);
        static_cast<Recorder*>(u)->inks.push_back(c);
        return (float)base::utf8_count(t) * 7 * size / 13;
    };
    return p;
}

TEST(Toasts, PushReplaceAndAge) {
    Toast_Stack st;
    const Toast_Action none[2] = {}, show[2] = {{"Show", 1, true}, {}};
    toast_push(st, "a", "A", none, "body", "");
    toast_push(st, "b", "B", show, "body", "");
    toast_push(st, "c", "C", none, "body", "");
    EXPECT_EQ(st.toasts[0].remaining, toast_life_ms);
    EXPECT_EQ(st.toasts[1].remaining, toast_life_buttons_ms);
    // An equal key replaces the oldest: on top, a new id, a full lifetime.
    toast_push(st, "a", "A2", none, "body", "");
    ASSERT_EQ(st.toasts.size(), 3u);
    EXPECT_EQ(st.toasts.back().title, "A2");
    EXPECT_EQ(st.toasts.back().id, 4);
    // Ageing: the first tick counts nothing; a toast under the pointer keeps its time.
    st.hover_id = st.toasts[2].id;
    EXPECT_FALSE(toasts_tick(st, 1000));
    EXPECT_FALSE(toasts_tick(st, 6000));
    ASSERT_EQ(st.toasts.size(), 2u); // C went after 5 s; B (12 s) stays; A2 is under the pointer
    EXPECT_EQ(st.toasts[0].title, "B");
    EXPECT_EQ(st.toasts[1].remaining, toast_life_ms);
    st.hover_id = 0;
    toast_dismiss(st, 999);
    toast_dismiss(st, st.toasts[0].id);
    EXPECT_TRUE(toasts_tick(st, 12000));
    EXPECT_TRUE(st.toasts.empty());
    // A minute with nothing shown does not count against the next toast.
    toast_push(st, "d", "D", none, "body", "");
    EXPECT_FALSE(toasts_tick(st, 72000));
    EXPECT_FALSE(toasts_tick(st, 72100));
    EXPECT_DOUBLE_EQ(st.toasts[0].remaining, toast_life_ms - 100);
    toasts_clear(st);
    EXPECT_TRUE(st.toasts.empty());
}

TEST(Toasts, Lines) {
    Recorder r;
    Painter p = recording(r);
    const struct {
        std::string text;
        float width;
        std::vector<std::string> lines;
    } cases[] = {
        {"supercalifragilistic", 50, {"supercalifragilistic"}},
        {"One. Two. Three. Four. Five.", 70, {"One. Two.", "Three.", "Four.\xe2\x80\xa6"}},
        {"aaaa bbbb eeee f gg", 42, {"aaaa", "bbbb", "eeee\xe2\x80\xa6"}},
        {" \t\n\xe2\x80\x83 ", 100, {}},
        {"a\xc2\xa0"
         "b\xe3\x80\x80"
         "c",
         100,
         {"a b c"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(toast_lines(p, c.text, 13, c.width), c.lines);
    }
}

TEST(Toasts, StackLaidOut) {
    const Toast_Action none[2] = {}, two[2] = {{"Watch", 1, true}, {"Decline", 2, false}};
    Toast_Place place;
    place.width = 1000;
    place.height = 700;
    const struct {
        int count;
        size_t cards, more_hits;
    } cases[] = {{3, 3, 0}, {4, 2, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.count);
        Toast_Stack st;
        for (int i = 0; i < c.count; ++i)
            toast_push(st, std::to_string(i), "T" + std::to_string(i),
                       i == c.count - 1 ? two : none, "", "");
        Recorder r;
        Painter p = recording(r);
        toasts_draw(st, p, place);
        size_t bodies = 0, more = 0, buttons = 0;
        for (const Toast_Hit_Rect& h : st.hits) {
            bodies += h.hit == Toast_Hit::Body;
            more += h.hit == Toast_Hit::More;
            buttons += h.hit == Toast_Hit::Action_0 || h.hit == Toast_Hit::Action_1;
        }
        EXPECT_EQ(bodies, c.cards);
        EXPECT_EQ(more, c.more_hits);
        EXPECT_EQ(buttons, 2u);
        EXPECT_NE(std::find(r.texts.begin(), r.texts.end(), "Decline"), r.texts.end());
        // The newest on top; its card is 24 + 40 + 38 high with the buttons.
        EXPECT_EQ(st.hits[0].id, st.toasts.back().id);
        EXPECT_FLOAT_EQ(st.hits[0].y1 - st.hits[0].y0, 24 + 20 + 18 + 38);
        if (c.more_hits) {
            EXPECT_NE(std::find(r.texts.begin(), r.texts.end(), "2 more"), r.texts.end());
        }
        // The stack ends 16 px above the status row.
        EXPECT_FLOAT_EQ(st.hits.back().y1, 700 - 24 - 16);
    }
    // Under the pointer: the close mark and its region, and the card keeps its time.
    Toast_Stack st;
    toast_push(st, "k", "T", none, "hello", "");
    Recorder r;
    Painter p = recording(r);
    p.pointer = {900, 640};
    toasts_draw(st, p, place);
    EXPECT_EQ(st.hover_id, st.toasts[0].id);
    EXPECT_EQ(st.hits.back().hit, Toast_Hit::Close);
    (void)toasts_tick(st, 100);
    (void)toasts_tick(st, 60100);
    EXPECT_EQ(st.toasts.size(), 1u);
}

// The body is written in the text moved 45% toward the card, made to stand out from the card
// by a contrast of 5 at least: on a black ground with white text that needs no more.
TEST(Toasts, BodyInk) {
    const Toast_Action none[2] = {};
    Toast_Place place;
    place.width = 1000;
    place.height = 700;
    Toast_Stack st;
    toast_push(st, "k", "T", none, "hello", "");
    Recorder r;
    Painter p = recording(r);
    p.colours.background = {0, 0, 0, 1};
    p.colours.foreground = {1, 1, 1, 1};
    toasts_draw(st, p, place);
    const UI_Color card = mix(p.colours.background, p.colours.foreground, 0.08f);
    const UI_Color want = mix(p.colours.foreground, card, 0.45f);
    auto at = std::find(r.texts.begin(), r.texts.end(), "hello");
    ASSERT_NE(at, r.texts.end());
    const UI_Color got = r.inks[size_t(at - r.texts.begin())];
    EXPECT_NEAR(got.r, want.r, 0.002f);
    EXPECT_NEAR(got.g, want.g, 0.002f);
    EXPECT_NEAR(got.b, want.b, 0.002f);
}

// Every card shows its time left as an accent bar under its text, under the pointer or not:
// as long as the text's room times the share of its life left (12 s with a button, 5 s
// without).
TEST(Toasts, TimeLeftBar) {
    const Toast_Action none[2] = {}, show[2] = {{"Show", 1, false}, {}};
    Toast_Place place;
    place.width = 1000;
    place.height = 700;
    // The avatar disc is the program's, drawn elsewhere: the accent below is the bar's alone.
    place.avatar = [](void*, render::UI_Batch&, std::string_view, float, float, float) {};
    const float tx = 1000 - 16 - 360 + 68, room = 360 - 84;
    const struct {
        bool button, under;
        double remaining;
        float share;
    } cases[] = {
        {true, false, 6000, 0.5f},   {true, true, 6000, 0.5f}, {false, false, 5000, 1.0f},
        {false, false, 1250, 0.25f}, {false, false, 0, 0.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.button << " " << c.under << " " << c.remaining);
        Toast_Stack st;
        toast_push(st, "k", "T", c.button ? show : none, "hello", "");
        st.toasts[0].remaining = c.remaining;
        Recorder r;
        Painter p = recording(r);
        p.colours.accent = {1, 0, 1, 1};
        p.pointer = c.under ? Vec2{900, 640} : Vec2{10, 10};
        toasts_draw(st, p, place);
        float lo = 1e9f, hi = -1e9f;
        for (int64_t i = 0; i < r.batch.verts.len; ++i) {
            const render::UI_Vertex& v = r.batch.verts.data[i];
            if (v.color.r != 255 || v.color.g != 0 || v.color.b != 255 || v.color.a == 0) continue;
            lo = std::min(lo, v.pos.x);
            hi = std::max(hi, v.pos.x);
        }
        if (c.share == 0) {
            EXPECT_GT(lo, hi); // nothing left, no bar
            continue;
        }
        EXPECT_NEAR(lo, tx, 1.5f);
        EXPECT_NEAR(hi, tx + room * c.share, 1.5f);
    }
}

} // namespace
